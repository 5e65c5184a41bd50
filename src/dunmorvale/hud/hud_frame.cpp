// The HUD frame: the frame's values gathered from the game state, the context from the UI's layout
// size, and the offscreen lens audit.
#include <math.h>
#include <string.h>

#include "dunmorvale/data/regent_types.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/hud/hud_game.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/modes/talon.h"
#include "dunmorvale/sound/sound_cost.h"
#include "dunmorvale/world/city.h"
#include "engine/ecs/ecs.h"
#include "engine/ui/ui.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/hud/menu_input.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/weapons/support.h"
#include "dunmorvale/weapons/weapons.h"

namespace {

const char* key_name(const HudGame* g, u32 action, u32 pad) {
  const char* n = pad ? controls_input_name(g->controls.pads[action], 1) : controls_input_name(g->controls.keys[action], 0);
  return n ? n : "--";
}

u64 enemy_component(EcsWorld* world) {
  return world ? ecs_component_register(world, sizeof(KsEnemy), 4, "KsEnemy") : 0;
}

const KsEnemy* hunter_record(EcsWorld* world, const EcsEntity* hunters, u64 component, u32 i) {
  if (!world || !component) return nullptr;
  return (const KsEnemy*)ecs_get_component(world, hunters[i], component);
}

}  // namespace

u32 hud_cover_ahead(const KsCity* city, vec3 p, u32 boss_phase, vec3 view_forward) {
  if (!hud_in_yard(p) || boss_phase || !(p.y < 6.8f)) return 0;
  const vec3 origin = p + vec3{0, 2.5f, 0}, delta = view_forward * 35.0f;
  const f32 f = city_line_of_fire(city, origin, delta);
  if (!(f < 1.0f)) return 0;
  const vec3 stop = origin + delta * f;
  for (u32 i = 0; i < city->gate_count && i < 6 && city->gate_first + i < 64; i++) {
    if (city->gates[i].breached_tick != 0) continue;
    const PhysicsVec3 c = city->blocks[city->gate_first + i].box.center;
    if (fabsf(stop.x - c.x) <= 6.6f && fabsf(stop.z - c.z) <= 1.65f) return 1;
  }
  return 0;
}

namespace hud_gather {

// The pilot frame, its weapons and modules, and the ward.
void gather_pilot(HudGame* g, HudView* v) {
  KsRun* run = &g->run;
  v->pilot = run->pilot_position;
  v->pilot_forward = run->motion.pilot_forward;
  v->pilot_right = run->motion.pilot_right;
  v->hull = run->hull;
  v->max_hull = run->max_hull;
  v->boost = run->boost;
  v->heat = run->heat;
  v->overheated = run->shared.overheated;
  v->vent_timer = run->shared.vent_timer;
  v->kills = run->kills;
  v->mech_kit = run->frame_class;
  v->gun_kind = run->kit;
  v->overdrive_ticks = run->weapons.overdrive_ticks;
  v->overdrive_charge = run->weapons.overdrive_charge;
  v->sword_drawn = run->sword.sword_drawn;
  v->sunbreak_fitted = run->modes.sunbreak_equipped;
  // The named upgrades: Infinite Storm is the cooling matrix with the primary amplifier, Thunder
  // Lance the Storm core with the primary amplifier, the barrage the Swarm core's.
  const u32 amplifier = run->module_levels[MODULE_MASTERY] != 0;
  v->autocannon_upgrades = (run->module_levels[MODULE_COOLING] != 0) + amplifier;
  v->beam_upgrades = (run->storm_core != 0) + amplifier;
  v->barrage_owned = run->swarm_core != 0;
  v->lock_ready_tick = run->support.salvo_refused_until;
  v->missile_cooldown = (f32)run->support.missile_reload;
  v->drones_off = run->support.drones_off;
  v->drones_low = run->support.drones_low;
  v->reversals = run->blade_specials.reversal_count;
  v->missile_level = run->module_levels[MODULE_MISSILES];
  v->drone_level = run->module_levels[MODULE_DRONES];
  v->dash_cost_level = run->module_levels[MODULE_BOOST_ECONOMY];
  v->boost_level = run->module_levels[MODULE_BOOST];
  v->overdrive_level = run->module_levels[MODULE_OVERDRIVE];
  v->stomp = run->motion.stomping;
  // The campaign's directive cards (Encirclement 2, Redline 4) and the last Redline vent.
  v->marks = run->profile.directive_set;
  v->boost_recovery_tick = run->weapons.redline_vent_tick;
  // The ward: its generator level, the points it holds and the wait before it refills.
  v->ward_level = run->module_levels[MODULE_SHIELD];
  v->ward_charge = run->damage.ward_points;
  v->ward_timer = run->damage.ward_regen_delay;
  v->upgrade_bits = run->profile.modules_high;
  v->seed = run->seed;
  v->research_gained = run->progress.research_gain;
}

// The campaign stage and the boss: its hull, attack and weak points.
void gather_boss(HudGame* g, HudView* v) {
  KsRun* run = &g->run;
  v->stage = run->boss_kind;
  v->boss_phase = run->boss_phase;
  v->stage_tick = run->stage_tick;
  v->stage_kills = run->stage_kills;
  v->convoys_launched = run->cues.convoys_launched;
  v->convoys_cleared = run->cues.convoys_cleared;
  v->stress = run->stress;
  v->boss_hull = run->shared.boss_hull;
  v->boss_exposed = run->boss_stagger;
  v->boss_attack_timer = run->boss_windup;
  v->boss_attack_length = run->boss_windup_total;
  v->boss_attack_kind = run->attack.attack_kind;
  v->boss_breaks = run->attack.nodes_broken;
  v->boss_entrance = run->entrance_time;
  const BossDangerReads danger{.kind = run->boss_kind, .phase = run->boss_phase, .yaw = run->boss_yaw,
                               .windup = run->boss_windup, .recoil = run->boss_recoil, .attack = run->attack,
                               .behemoth = run->behemoth};
  v->boss_danger = boss_danger_test(danger, run->pilot_position);
  v->boss_windup = run->boss_windup;
  if (run->boss_phase && run->boss_kind != BOSS_REGENT && run->shared.boss_hull > 0.0f) {
    v->boss_present = 1;
    const BossBody boss_body = boss_body_of(*run);
    v->boss_core = boss_core_point(boss_body);
  }
  if (run->boss_phase && run->boss_kind != BOSS_REGENT) {
    for (u32 n = 0; n < 3; n++) {
      v->boss_weak_hp[n] = run->attack.node_hp[n];
      v->boss_weak_open[n] = boss_node_exposed(run->attack, run->boss_kind, run->boss_phase, run->boss_stagger,
                                               run->weapons.chamber_clock, n);
      const BossBody boss_body = boss_body_of(*run);
      v->boss_weak_point[n] = boss_hardpoint(boss_body, n);
    }
  }
}

// The blade's after-cues, the Sunbreak's cooldown, the Hollow Regent's wind-up and Stillwater's duel.
void gather_blade_and_duel(HudGame* g, HudView* v) {
  KsRun* run = &g->run;
  v->sunbreak_cooldown = run->weapons.sunbreak_cooldown;
  v->sunbreak_level = run->module_levels[MODULE_FIRE_RATE];  // the Cycle booster shortens the cooldown
  v->guard_timer = run->damage.armor_block_cooldown;
  v->wave = run->wave;
  v->next_pincer = run->director_clock;  // under Encirclement every wave after the first closes in
  // The venom shot about to hit the pilot's front and the earliest reversible melee strike.
  v->parry_window = run->bile.glob_warning;
  v->reversal_window = run->encounter.earliest_strike_phase;
  v->return_tick = run->blade_specials.bolt_cut_tick;
  v->return_landed_tick = run->blade_specials.bolt_hit_tick;
  v->reversal_tick = run->sword.reversal_tick;
  // the Hollow Regent: the wind-up's elapsed time while it winds up
  const RegentRig& regent = run->duel.regent_rig;
  v->regent_attack_kind = regent.attack_kind;
  v->regent_attack_state = regent.attack_phase;
  v->regent_windup = regent.phase_length;
  v->regent_progress = regent.attack_phase == 1 ? regent.phase_length - regent.phase_left : 0.0f;
  v->regent_position = run->boss_position;
  // The Regent staggered (its guard broken) and a chain running into the next attack.
  if (run->boss_kind == BOSS_REGENT) v->regent_guard_broken = run->boss_stagger;
  v->regent_follow_up = regent.chain_count != 0;
  // Stillwater: the fighter whose attack runs
  const RegentRig& duel = run->duel.attacker_rig;
  v->redirect_tick = run->shared.prompt_tick;
  v->guard_broken_tick = run->weapons.counter_tick;  // the counter window a stagger opened
  v->guard_tick = run->weapons.prompt_slash_tick;     // the slash that answered a window
  v->queued_cut = run->shared.slash_buffer;
  v->learned_tick = run->stillwater.learned_tick;
  v->duel_kind = duel.attack_kind;
  v->duel_state = duel.attack_phase;
  v->swing_timer = duel.phase_left;
  v->swing_duration = duel.phase_length;
  v->duel_position = run->boss_position;
  v->clashes = run->stillwater.blocks;
  v->deflects = run->stillwater.parries;
}

// The challenge modes' clear tick, returns, cuts and grade.
void gather_challenges(HudGame* g, HudView* v) {
  KsRun* run = &g->run;
  if (run->mode == RUN_BACKLASH) v->clear_tick = run->results.backlash_clear_tick;
  if (run->mode == RUN_TALON) v->clear_tick = run->results.talon_end_tick;
  v->returns = run->bile.bolt_hits;
  v->cuts = run->results.talon_cuts;
  v->dive_end_tick = run->strikes.dive_strike_tick;
  v->dive_point = run->strikes.dive_strike_target;
  v->diver = run->strikes.dive_strike_from;
  v->grade = run->mode == RUN_TALON ? talon_grade(run->results, run->hull, run->max_hull)
                                     : run_grade(run->results.backlash_clear_tick, run->hull, run->max_hull, run->bile.bolt_hits);
}

// The camera, the reticle and the hit, kill and hurt feedback.
void gather_camera_and_reticle(HudGame* g, HudView* v) {
  KsRun* run = &g->run;
  v->camera = &g->camera;
  v->camera_pos = vec3{g->camera.pos[0], g->camera.pos[1], g->camera.pos[2]};
  {
    const f32* q = g->camera.rot;
    v->camera_forward = vec3{-2 * (q[0] * q[2] + q[3] * q[1]), -2 * (q[1] * q[2] - q[3] * q[0]), -(1 - 2 * (q[0] * q[0] + q[1] * q[1]))};
  }
  // reticle and feedback
  v->lock_active = run->blade_specials.lunge_candidate;
  v->lock_point = run->shared.lunge_target;
  v->aim_valid = run->gun.has_aim_target;
  v->aim_point = run->gun.aim_target_point;
  v->aim_held = run->controls.aim;
  v->look_timer = run->camera.manual_look_timer;
  v->lunge_distance = run->shared.lunge_distance;
  v->hit_tick = run->damage.last_hit_tick;
  v->hit_point = run->damage.last_hit_point;
  v->kill_tick = run->results.last_kill_tick;
  v->kill_point = run->results.kill_focus_point;
  v->kill_combo = run->results.multi_kill_count;
  v->hurt_tick = run->pilot_hit.hit_tick;
  v->hurt_dir = run->pilot_hit.hit_dir;
  v->hurt_intensity = run->pilot_hit.hit_strength;
  const KsRecoveryCache& cache = run->campaign.cache;
  if (cache.cache_tick && !cache.picked_up) {
    v->cache_tick = cache.cache_tick;
    v->cache_pos = cache.cache_pos;
  }
  // The last pickup's notice: a pickup that also cut the support reload synced the rack.
  v->rack_tick = cache.pickup_tick;
  v->rack_hull = cache.gave_hull;
  v->rack_boost = cache.gave_boost;
  v->rack_argos = cache.gave_reload == 0;
  v->gun_charge = run->weapons.gun_charge;
  v->gun_cooldown = run->weapons.gun_cooldown;
  v->fire_interval = gun_fire_interval(run->kit, run->mode, run->scoring.weapon_rank, run->module_levels[MODULE_FIRE_RATE]);
  // The upper body's aim offsets and the drones' deploy swing move the aim mark off the centre.
  v->aim_offset[0] = run->motion.aim_yaw_offset;
  v->aim_offset[1] = run->motion.aim_pitch_offset;
  v->drone_envelope = drone_deploy_envelope(run->support, run->tick);
  v->cover_ahead = hud_cover_ahead(&g->city, run->pilot_position, run->boss_phase, v->camera_forward);
}

// The style meter, the lightning front and the champions' marks.
void gather_style_and_front(HudGame* g, HudView* v) {
  KsRun* run = &g->run;
  v->style_level = run->scoring.style_rank;
  v->style_tick = run->style.style_tick;
  v->style_end_tick = run->weapons.style_until;
  v->style_actions = run->weapons.style_actions;
  // lightning front
  const FrontStrike& fs = run->fronts.front_strike;
  v->front_active = fs.pending;
  v->front_strike_tick = fs.impact_tick;
  v->front_returned = fs.redirected;
  v->front_cx = fs.point.x;
  v->front_cz = fs.point.z;
  v->slash_tick = run->sword.slash_tick;
  v->front_exposed = city_line_of_fire(&g->city, run->pilot_position + vec3{0, 0.36f, 0}, vec3{0, 140, 0}) >= 1.0f;
  // champions: the marked hunters, and the last armour break
  v->lock_state = run->cues.lock_state;
  v->champion_break_tick = run->hive.champion_break_tick;
  v->champion_break_point = run->hive.champion_point;
  // An armour or guard break: its flash (1.2 s) and its kind (a guard's break interrupts a hatch).
  v->carapace_broken = run->encounter.break_flash;
  v->hatch_code = run->damage.boss_event_kind;
}

// The live hunters winding up, the marked champions and the bile in flight.
void gather_threats(HudGame* g, HudView* v) {
  KsRun* run = &g->run;
  // threats: the live hunters and the bile in flight
  if (run->screen == SCREEN_LIVE && run->hull > 0.0f) {
    const u64 component = g->hunter_count ? enemy_component(g->world) : 0;
    for (u32 i = 0; i < g->hunter_count && v->champion_count < HUD_MAX_CHAMPIONS; i++) {
      const KsEnemy* e = hunter_record(g->world, g->hunter_entities, component, i);
      if (!e || !e->champion_marked) continue;
      HudChampion& k = v->champions[v->champion_count++];
      hunter_aim_point(&k.marker, e);
      k.health = e->hit_points;
      k.alive = e->hit_points > 0.0f;
      k.armour_damage = e->armour_damage;
    }
    v->champion_feature = v->champion_count > 0 || v->champion_break_tick != 0;
    for (u32 i = 0; i < g->hunter_count && v->hunter_count < HUD_MAX_HUNTERS; i++) {
      const KsEnemy* e = hunter_record(g->world, g->hunter_entities, component, i);
      if (!e || !(e->hit_points > 0.0f) || !(e->windup > 0.0f)) continue;
      HudHunter& h = v->hunters[v->hunter_count++];
      h.position = e->position;
      hunter_aim_point(&h.aim_point, e);
      h.health = e->hit_points;
      h.windup = e->windup;
      h.kind = e->kind;
    }
    const u32 globs = run->bile.glob_count < HUD_MAX_PROJECTILES ? run->bile.glob_count : HUD_MAX_PROJECTILES;
    for (u32 i = 0; i < globs; i++) {
      const BileShot& b = run->bile.bile_shots[i];
      HudProjectile& p = v->projectiles[v->projectile_count++];
      const f32 age = b.flight_ticks ? clamp01((f32)((i64)run->tick - (i64)b.start_tick) / (f32)b.flight_ticks) : 1.0f;
      p.position = b.from + (b.target - b.from) * age;
      p.impact = b.target;
      p.launch_tick = b.start_tick;
      p.flight_ticks = b.flight_ticks;
      p.done = b.flag != 0;  // a bolt cut back flies at its owner
    }
  }
}

// Captions and the radio line playing.
void gather_radio(HudGame* g, HudView* v) {
  const CaptionList& cl = g->director.captions;
  v->caption_count = cl.count;
  for (u32 i = 0; i < 2; i++) v->captions[i] = HudCaption{cl.entries[i].text, cl.entries[i].urgency};
  const RadioState& r = g->director.radio;
  if (r.current && !r.paused) {
    const RadioLine line = radio_line(r.current);
    v->radio_on = 1;
    v->radio_speaker = line.speaker;
    v->radio_elapsed = r.elapsed;
    v->radio_duration = r.duration;
    v->radio_first = line.first;
    v->radio_second = line.second;
  }
}

// The raid: quota, pickup and the briefing card's buttons.
void gather_raid(HudGame* g, HudView* v) {
  KsRun* run = &g->run;
  const KsRaid& raid = run->modes.raid;
  v->raid_missed = raid.missed;
  v->raid_quota = raid.kill_goal;
  v->raid_called_tick = raid.pass_tick;
  v->raid_departed_tick = raid.missed_tick;
  v->raid_earliest_tick = raid.tick_goal;
  v->raid_hold = raid.hold_ticks;
  v->raid_zone = raid.pickup_point;
  v->raid_wave = run->modes.raid_wave;
  v->raid_cinematic = run->modes.raid_result_ticks;
  v->research_total = run->profile.research;
  if (run->overlays.raid_briefing_open) {
    // The buttons' reference rectangles, placed as the briefing card places them.
    const HudContext rc = hud_context_make(g->viewport_width, g->viewport_height, 0, -1);
    const f32 x0 = 0.071f * rc.ref_width, cy = 0.5f * rc.ref_height;
    v->pointer_over[0] = pointer_in_reference_rect(&g->input, g->viewport_width, g->viewport_height, x0, cy + 161, 296, 56);
    v->pointer_over[1] = pointer_in_reference_rect(&g->input, g->viewport_width, g->viewport_height, x0 + 310, cy + 161, 146, 56);
  }
}

// Survival's clock, shards, ranks and records, and the Gauntlet's splits.
void gather_survival_and_gauntlet(HudGame* g, HudView* v) {
  KsRun* run = &g->run;
  v->run_clock = run->mission_time;
  v->shard_count = run->scoring.shard_count < HUD_MAX_SHARDS ? run->scoring.shard_count : HUD_MAX_SHARDS;
  for (u32 i = 0; i < v->shard_count; i++) v->shards[i] = HudShard{run->scoring.shards[i].point, 0};
  v->weapon_level = run->scoring.weapon_rank;
  v->weapon_up_tick = run->scoring.survival.rank_up_tick;
  v->weapon_gain_tick = run->scoring.survival.last_pickup_tick;
  v->weapon_progress = (f32)run->scoring.survival.rank_progress;
  v->rank = run->rank;
  v->rank_xp = run->xp;
  v->manual_aim = run->scoring.survival_manual;
  v->survival_boss = run->boss_phase != 0;
  v->points = run->scoring.score;
  v->round = run->scoring.round;
  v->style_bonus = run->scoring.style_rank;
  v->style_points = run->scoring.streak_score;
  v->breaks = run->scoring.champion_kills;
  v->round_offset = run->scoring.survival.banked_ticks;
  v->best_points = run->best.survival_best;
  // The pack alert: a placed pack, until it arrives at the director's next tick (84 ticks on).
  if (run->scoring.pack_pending) {
    v->pack_active = 1;
    v->pack_end_tick = run->scoring.survival.next_director_tick;
    v->pack_kind = run->scoring.survival.pack_role;
    v->pack_position = run->scoring.survival.pack_anchor;
  }
  v->records_unavailable = run->mode == RUN_SURVIVAL ? run->best.survival_best_unavailable : g->gauntlet_unavailable;
  v->new_best = run->mode == RUN_SURVIVAL ? run->best.survival_new_best : g->gauntlet_new_record;
  // Gauntlet
  v->gauntlet_kit = run->overlays.gauntlet.kit;
  v->gauntlet_legs = run->results.gauntlet_leg;
  for (u32 i = 0; i < 3; i++) v->gauntlet_splits[i] = run->results.gauntlet_leg_ticks[i];
  if (run->mode == RUN_GAUNTLET) {
    const KsRecord* records[3] = {&g->gauntlet_records.bastion, &g->gauntlet_records.arc, &g->gauntlet_records.brood};
    const KsRecord* r = records[v->gauntlet_kit < 3 ? v->gauntlet_kit : 0];
    v->record_splits[0] = r->siege;
    v->record_splits[1] = r->storm;
    v->record_splits[2] = r->empress;
  }
}

}  // namespace hud_gather

void hud_view_gather(HudGame* g, HudView* v) {
  memset(v, 0, sizeof *v);
  v->game = g;
  v->sheets = g->texture_slots;
  KsRun* run = &g->run;
  const i32* set = g->controls.settings;
  v->screen = run->screen;
  v->mode = run->mode;
  v->tick = run->tick;
  v->pad = g->input.last_device == QN_DEVICE_GAMEPAD;
  v->settings_open = g->settings.open || g->settings.quit_open;
  v->directives_open = run->overlays.directives_open;
  v->raid_briefing = run->overlays.raid_briefing_open;
  v->research_board_open = run->overlays.gauntlet_board_open;
  v->homecoming = run->modes.homecoming_result;
  v->profile_unavailable = g->profile_unavailable;
  v->save_retry = g->save_retry;
  v->minimal = set[12] != 0;
  v->flashes = set[8] > 0 ? (u32)set[8] : 0u;
  v->captions_on = set[SETTING_SOUND_CAPTIONS] != 0;
  v->threats_on = set[11] != 0;
  v->aim_assist = set[SETTING_AIM_MODE] != 0 && g->aim_latch;
  v->key_dash = key_name(g, ACTION_DASH, v->pad);
  v->key_lift = key_name(g, ACTION_LIFT, v->pad);
  v->key_slash = key_name(g, ACTION_SLASH, v->pad);
  v->key_kick = key_name(g, ACTION_KICK, v->pad);
  v->key_vent = key_name(g, ACTION_VENT, v->pad);
  v->key_draw = key_name(g, ACTION_DRAW_SWORD, v->pad);
  hud_gather::gather_pilot(g, v);
  hud_gather::gather_boss(g, v);
  hud_gather::gather_blade_and_duel(g, v);
  hud_gather::gather_challenges(g, v);
  hud_gather::gather_camera_and_reticle(g, v);
  hud_gather::gather_style_and_front(g, v);
  hud_gather::gather_threats(g, v);
  hud_gather::gather_radio(g, v);
  hud_gather::gather_raid(g, v);
  hud_gather::gather_survival_and_gauntlet(g, v);
  v->inputs_released = !g->menu_input.needs_release;
  v->location = g->hud_location;
  v->selection = g->menu_selection;
}

// The frame's drawing context: the layout size and the HUD family once its faces are in.
static HudContext hud_frame_context(UISystem* ui, u64 font_family) {
  i32 slot = -1;
  if (font_family) {
    const UIFontFamily* f = ui_family_get(ui, font_family);
    if (f && f->style_count > 0) slot = (i32)(f - ui->fonts.families.dense);
  }
  return hud_context_make(ui->layout_width, ui->layout_height, font_family, slot);
}

void hud_frame(HudGame* g) {
  if (!g->ui) return;
  HudContext c = hud_frame_context(g->ui, g->ui_font_family);
  if (!(c.scale > 0.0f)) return;
  const KsRun* run = &g->run;
  const LensAuditReads lens{.on = g->lens_audit,
                            .screen = run->screen,
                            .frame_steps = g->frame_steps,
                            .lunge_candidate = run->blade_specials.lunge_candidate,
                            .world = g->world,
                            .hunters = g->hunter_entities,
                            .hunter_count = g->hunter_count,
                            .camera = &g->camera};
  hud_lens_audit(lens, &c, &g->lens_rings_total, &g->lens_rings_visible);
  HudView v;
  hud_view_gather(g, &v);
  hud_draw(&c, &v);
}

void hud_glyph_labels(HudContext* c) {
  for (u32 size = 12; size <= 22; size++)
    hud_label(c, -1600.0f, -100.0f, (f32)size, kHudText, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 /.-+%");
}

void hud_glyph_warmup(UISystem* ui, u64 font_family) {
  if (!ui) return;
  HudContext c = hud_frame_context(ui, font_family);
  if (c.scale > 0.0f) hud_glyph_labels(&c);
}

void hud_lens_audit(const LensAuditReads& in, const HudContext* c, u32* rings_total, u32* rings_visible) {
  if (!in.on || in.screen != SCREEN_LIVE || in.frame_steps == 0 || !in.lunge_candidate || in.hunter_count == 0) return;
  const u32 n = in.hunter_count < 32 ? in.hunter_count : 32u;
  const u64 component = enemy_component(in.world);
  for (u32 i = 0; i < n; i++) {
    const KsEnemy* e = hunter_record(in.world, in.hunters, component, i);
    if (!e) continue;  // the hunter's record is gone: nothing to read
    if (!(e->hit_points > 0.0f) || e->kind > HUNTER_STALKER || !(e->hold > 0.0f)) continue;
    const f32 R = e->kind == HUNTER_RIPPER ? 7.0f : 10.0f;
    for (u32 j = 0; j < 16; j++) {
      const f32 a = (f32)j * 0.19634954f;
      const vec3 p{e->position.x + R * cosf(a), e->position.y + 0.15f, e->position.z + R * sinf(a)};
      f32 uv[2];
      (*rings_total)++;
      if (hud_project_point(c, in.camera, p, uv)) (*rings_visible)++;
    }
  }
}
