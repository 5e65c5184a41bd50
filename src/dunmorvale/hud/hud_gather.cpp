// The frame's view gathered from what the HUD reads of the game: the pilot, the boss, the blade
// and the duels, the challenges, the camera and reticle, the style meter and the front, the
// threats, the radio, the raid, Survival and the Gauntlet.
#include <string.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/modes/talon.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/sound/sound_cost.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/weapons/support.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/world/city.h"

namespace {

const char* key_name(const HudGatherReads& in, u32 action, u32 pad) {
  const char* n = pad ? controls_input_name(in.controls.pads[action], 1) : controls_input_name(in.controls.keys[action], 0);
  return n ? n : "--";
}

}  // namespace

namespace hud_gather {

// The pilot frame, its weapons and modules, and the ward.
void gather_pilot(const HudGatherReads& in, HudView* v) {
  v->pilot = in.pilot_position;
  v->pilot_forward = in.motion.pilot_forward;
  v->pilot_right = in.motion.pilot_right;
  v->hull = in.hull;
  v->max_hull = in.max_hull;
  v->boost = in.boost;
  v->heat = in.heat;
  v->overheated = in.overheat.overheated;
  v->vent_timer = in.shared.vent_timer;
  v->kills = in.kills;
  v->mech_kit = in.frame_class;
  v->gun_kind = in.kit;
  v->overdrive_ticks = in.overdrive.overdrive_ticks;
  v->overdrive_charge = in.overdrive.overdrive_charge;
  v->sword_drawn = in.sword.sword_drawn;
  v->sunbreak_fitted = in.modes.sunbreak_equipped;
  // The named upgrades: Infinite Storm is the cooling matrix with the primary amplifier, Thunder
  // Lance the Storm core with the primary amplifier, the barrage the Swarm core's.
  const u32 amplifier = in.module_levels[MODULE_MASTERY] != 0;
  v->autocannon_upgrades = (in.module_levels[MODULE_COOLING] != 0) + amplifier;
  v->beam_upgrades = (in.storm_core != 0) + amplifier;
  v->barrage_owned = in.swarm_core != 0;
  v->lock_ready_tick = in.support.salvo_refused_until;
  v->missile_cooldown = (f32)in.support.missile_reload;
  v->drones_off = in.support.drones_off;
  v->drones_low = in.support.drones_low;
  v->reversals = in.blade_specials.reversal_count;
  v->missile_level = in.module_levels[MODULE_MISSILES];
  v->drone_level = in.module_levels[MODULE_DRONES];
  v->dash_cost_level = in.module_levels[MODULE_BOOST_ECONOMY];
  v->boost_level = in.module_levels[MODULE_BOOST];
  v->overdrive_level = in.module_levels[MODULE_OVERDRIVE];
  v->stomp = in.motion.stomping;
  // The campaign's directive cards (Encirclement 2, Redline 4) and the last Redline vent.
  v->marks = in.profile.directive_set;
  v->boost_recovery_tick = in.weapons.redline_vent_tick;
  // The ward: its generator level, the points it holds and the wait before it refills.
  v->ward_level = in.module_levels[MODULE_SHIELD];
  v->ward_charge = in.damage.ward_points;
  v->ward_timer = in.damage.ward_regen_delay;
  v->upgrade_bits = in.profile.modules_high;
  v->seed = in.seed;
  v->research_gained = in.progress.research_gain;
}

// The campaign stage and the boss: its hull, attack and weak points.
void gather_boss(const HudGatherReads& in, HudView* v) {
  v->stage = in.boss_kind;
  v->boss_phase = in.boss_phase;
  v->stage_tick = in.stage_tick;
  v->stage_kills = in.stage_kills;
  v->convoys_launched = in.cues.convoys_launched;
  v->convoys_cleared = in.cues.convoys_cleared;
  v->stress = in.stress;
  v->boss_hull = in.attack.boss_hull;
  v->boss_exposed = in.boss_stagger;
  v->boss_attack_timer = in.boss_windup;
  v->boss_attack_length = in.boss_windup_total;
  v->boss_attack_kind = in.attack.attack_kind;
  v->boss_breaks = in.attack.nodes_broken;
  v->boss_entrance = in.entrance_time;
  v->boss_danger = boss_danger_test(in.boss_danger, in.pilot_position);
  v->boss_windup = in.boss_windup;
  if (in.boss_phase && in.boss_kind != BOSS_REGENT && in.attack.boss_hull > 0.0f) {
    v->boss_present = 1;
    v->boss_core = boss_core_point(in.boss_body);
  }
  if (in.boss_phase && in.boss_kind != BOSS_REGENT) {
    for (u32 n = 0; n < 3; n++) {
      v->boss_weak_hp[n] = in.attack.node_hp[n];
      v->boss_weak_open[n] = boss_node_exposed(in.attack.node_hp, in.boss_kind, in.boss_phase, in.boss_stagger,
                                               in.chambers.chamber_clock, n);
      v->boss_weak_point[n] = boss_hardpoint(in.boss_body, n);
    }
  }
}

// The blade's after-cues, the Sunbreak's cooldown, the Hollow Regent's wind-up and Stillwater's duel.
void gather_blade_and_duel(const HudGatherReads& in, HudView* v) {
  v->sunbreak_cooldown = in.weapons.sunbreak_cooldown;
  v->sunbreak_level = in.module_levels[MODULE_FIRE_RATE];  // the Cycle booster shortens the cooldown
  v->guard_timer = in.damage.armor_block_cooldown;
  v->wave = in.wave;
  v->next_pincer = in.director_clock;  // under Encirclement every wave after the first closes in
  // The venom shot about to hit the pilot's front and the earliest reversible melee strike.
  v->parry_window = in.bile.glob_warning;
  v->reversal_window = in.earliest_strike_phase;
  v->return_tick = in.blade_specials.bolt_cut_tick;
  v->return_landed_tick = in.blade_specials.bolt_hit_tick;
  v->reversal_tick = in.sword.reversal_tick;
  // the Hollow Regent: the wind-up's elapsed time while it winds up
  const RegentRig& regent = in.duel.regent_rig;
  v->regent_attack_kind = regent.attack_kind;
  v->regent_attack_state = regent.attack_phase;
  v->regent_windup = regent.phase_length;
  v->regent_progress = regent.attack_phase == 1 ? regent.phase_length - regent.phase_left : 0.0f;
  v->regent_position = in.boss_position;
  // The Regent staggered (its guard broken) and a chain running into the next attack.
  if (in.boss_kind == BOSS_REGENT) v->regent_guard_broken = in.boss_stagger;
  v->regent_follow_up = regent.chain_count != 0;
  // Stillwater: the fighter whose attack runs
  const RegentRig& duel = in.duel.attacker_rig;
  v->redirect_tick = in.shared.prompt_tick;
  v->guard_broken_tick = in.weapons.counter_tick;  // the counter window a stagger opened
  v->guard_tick = in.weapons.prompt_slash_tick;     // the slash that answered a window
  v->queued_cut = in.shared.slash_buffer;
  v->learned_tick = in.stillwater.learned_tick;
  v->duel_kind = duel.attack_kind;
  v->duel_state = duel.attack_phase;
  v->swing_timer = duel.phase_left;
  v->swing_duration = duel.phase_length;
  v->duel_position = in.boss_position;
  v->clashes = in.stillwater.blocks;
  v->deflects = in.stillwater.parries;
}

// The challenge modes' clear tick, returns, cuts and grade.
void gather_challenges(const HudGatherReads& in, HudView* v) {
  if (in.mode == RUN_BACKLASH) v->clear_tick = in.results.backlash_clear_tick;
  if (in.mode == RUN_TALON) v->clear_tick = in.results.talon_end_tick;
  v->returns = in.bile.bolt_hits;
  v->cuts = in.results.talon_cuts;
  v->dive_end_tick = in.strikes.dive_strike_tick;
  v->dive_point = in.strikes.dive_strike_target;
  v->diver = in.strikes.dive_strike_from;
  v->grade = in.mode == RUN_TALON ? talon_grade(in.results, in.hull, in.max_hull)
                                     : run_grade(in.results.backlash_clear_tick, in.hull, in.max_hull, in.bile.bolt_hits);
}

// The camera, the reticle and the hit, kill and hurt feedback.
void gather_camera_and_reticle(const HudGatherReads& in, HudView* v) {
  v->camera = &in.camera;
  v->camera_pos = vec3{in.camera.pos[0], in.camera.pos[1], in.camera.pos[2]};
  {
    const f32* q = in.camera.rot;
    v->camera_forward = vec3{-2 * (q[0] * q[2] + q[3] * q[1]), -2 * (q[1] * q[2] - q[3] * q[0]), -(1 - 2 * (q[0] * q[0] + q[1] * q[1]))};
  }
  // reticle and feedback
  v->lock_active = in.blade_specials.lunge_candidate;
  v->lock_point = in.shared.lunge_target;
  v->aim_valid = in.gun.has_aim_target;
  v->aim_point = in.gun.aim_target_point;
  v->aim_held = in.aim_held;
  v->look_timer = in.pilot_camera.manual_look_timer;
  v->lunge_distance = in.shared.lunge_distance;
  v->hit_tick = in.damage.last_hit_tick;
  v->hit_point = in.damage.last_hit_point;
  v->kill_tick = in.results.last_kill_tick;
  v->kill_point = in.results.kill_focus_point;
  v->kill_combo = in.results.multi_kill_count;
  v->hurt_tick = in.pilot_hit.hit_tick;
  v->hurt_dir = in.pilot_hit.hit_dir;
  v->hurt_intensity = in.pilot_hit.hit_strength;
  const KsRecoveryCache& cache = in.campaign.cache;
  if (cache.cache_tick && !cache.picked_up) {
    v->cache_tick = cache.cache_tick;
    v->cache_pos = cache.cache_pos;
  }
  // The last pickup's notice: a pickup that also cut the support reload synced the rack.
  v->rack_tick = cache.pickup_tick;
  v->rack_hull = cache.gave_hull;
  v->rack_boost = cache.gave_boost;
  v->rack_argos = cache.gave_reload == 0;
  v->gun_charge = in.weapons.gun_charge;
  v->gun_cooldown = in.weapons.gun_cooldown;
  v->fire_interval = gun_fire_interval(in.kit, in.mode, in.scoring.weapon_rank, in.module_levels[MODULE_FIRE_RATE]);
  // The upper body's aim offsets and the drones' deploy swing move the aim mark off the centre.
  v->aim_offset[0] = in.motion.aim_yaw_offset;
  v->aim_offset[1] = in.motion.aim_pitch_offset;
  v->drone_envelope = drone_deploy_envelope(in.support, in.tick);
  v->cover_ahead = hud_cover_ahead(&in.city, in.pilot_position, in.boss_phase, v->camera_forward);
}

// The style meter, the lightning front and the champions' marks.
void gather_style_and_front(const HudGatherReads& in, HudView* v) {
  v->style_level = in.scoring.style_rank;
  v->style_tick = in.style.style_tick;
  v->style_end_tick = in.style.style_until;
  v->style_actions = in.style.style_actions;
  // lightning front
  const FrontStrike& fs = in.fronts.front_strike;
  v->front_active = fs.pending;
  v->front_strike_tick = fs.impact_tick;
  v->front_returned = fs.redirected;
  v->front_cx = fs.point.x;
  v->front_cz = fs.point.z;
  v->slash_tick = in.sword.slash_tick;
  v->front_exposed = city_line_of_fire(&in.city, in.pilot_position + vec3{0, 0.36f, 0}, vec3{0, 140, 0}) >= 1.0f;
  // champions: the marked hunters, and the last armour break
  v->lock_state = in.cues.lock_state;
  v->champion_break_tick = in.hive.champion_break_tick;
  v->champion_break_point = in.hive.champion_point;
  // An armour or guard break: its flash (1.2 s) and its kind (a guard's break interrupts a hatch).
  v->carapace_broken = in.break_flash;
  v->hatch_code = in.damage.boss_event_kind;
}

// The live hunters winding up, the marked champions and the bile in flight.
void gather_threats(const HudGatherReads& in, HudView* v) {
  // threats: the live hunters and the bile in flight
  if (in.screen == SCREEN_LIVE && in.hull > 0.0f) {
    const u64 component = in.hunter_count ? hud_enemy_component(in.world) : 0;
    for (u32 i = 0; i < in.hunter_count && v->champion_count < HUD_MAX_CHAMPIONS; i++) {
      const KsEnemy* e = hud_hunter_record(in.world, in.hunter_entities, component, i);
      if (!e || !e->champion_marked) continue;
      HudChampion& k = v->champions[v->champion_count++];
      hunter_aim_point(&k.marker, e);
      k.health = e->hit_points;
      k.alive = e->hit_points > 0.0f;
      k.armour_damage = e->armour_damage;
    }
    v->champion_feature = v->champion_count > 0 || v->champion_break_tick != 0;
    for (u32 i = 0; i < in.hunter_count && v->hunter_count < HUD_MAX_HUNTERS; i++) {
      const KsEnemy* e = hud_hunter_record(in.world, in.hunter_entities, component, i);
      if (!e || !(e->hit_points > 0.0f) || !(e->windup > 0.0f)) continue;
      HudHunter& h = v->hunters[v->hunter_count++];
      h.position = e->position;
      hunter_aim_point(&h.aim_point, e);
      h.health = e->hit_points;
      h.windup = e->windup;
      h.kind = e->kind;
    }
    const u32 globs = in.bile.glob_count < HUD_MAX_PROJECTILES ? in.bile.glob_count : HUD_MAX_PROJECTILES;
    for (u32 i = 0; i < globs; i++) {
      const BileShot& b = in.bile.bile_shots[i];
      HudProjectile& p = v->projectiles[v->projectile_count++];
      const f32 age = b.flight_ticks ? clamp01((f32)((i64)in.tick - (i64)b.start_tick) / (f32)b.flight_ticks) : 1.0f;
      p.position = b.from + (b.target - b.from) * age;
      p.impact = b.target;
      p.launch_tick = b.start_tick;
      p.flight_ticks = b.flight_ticks;
      p.done = b.flag != 0;  // a bolt cut back flies at its owner
    }
  }
}

// Captions and the radio line playing.
void gather_radio(const HudGatherReads& in, HudView* v) {
  const CaptionList& cl = in.director.captions;
  v->caption_count = cl.count;
  for (u32 i = 0; i < 2; i++) v->captions[i] = HudCaption{cl.entries[i].text, cl.entries[i].urgency};
  const RadioState& r = in.director.radio;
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
void gather_raid(const HudGatherReads& in, HudView* v) {
  const KsRaid& raid = in.modes.raid;
  v->raid_missed = raid.missed;
  v->raid_quota = raid.kill_goal;
  v->raid_called_tick = raid.pass_tick;
  v->raid_departed_tick = raid.missed_tick;
  v->raid_earliest_tick = raid.tick_goal;
  v->raid_hold = raid.hold_ticks;
  v->raid_zone = raid.pickup_point;
  v->raid_wave = in.modes.raid_wave;
  v->raid_cinematic = in.modes.raid_result_ticks;
  v->research_total = in.profile.research;
  if (in.overlays.raid_briefing_open) {
    // The buttons' reference rectangles, placed as the briefing card places them.
    const HudContext rc = hud_context_make(in.viewport_width, in.viewport_height, 0, -1);
    const f32 x0 = 0.071f * rc.ref_width, cy = 0.5f * rc.ref_height;
    v->pointer_over[0] = pointer_in_reference_rect(&in.input, in.viewport_width, in.viewport_height, x0, cy + 161, 296, 56);
    v->pointer_over[1] = pointer_in_reference_rect(&in.input, in.viewport_width, in.viewport_height, x0 + 310, cy + 161, 146, 56);
  }
}

// Survival's clock, shards, ranks and records, and the Gauntlet's splits.
void gather_survival_and_gauntlet(const HudGatherReads& in, HudView* v) {
  v->run_clock = in.mission_time;
  v->shard_count = in.scoring.shard_count < HUD_MAX_SHARDS ? in.scoring.shard_count : HUD_MAX_SHARDS;
  for (u32 i = 0; i < v->shard_count; i++) v->shards[i] = HudShard{in.scoring.shards[i].point, 0};
  v->weapon_level = in.scoring.weapon_rank;
  v->weapon_up_tick = in.scoring.survival.rank_up_tick;
  v->weapon_gain_tick = in.scoring.survival.last_pickup_tick;
  v->weapon_progress = (f32)in.scoring.survival.rank_progress;
  v->rank = in.rank;
  v->rank_xp = in.xp;
  v->manual_aim = in.scoring.survival_manual;
  v->survival_boss = in.boss_phase != 0;
  v->points = in.scoring.score;
  v->round = in.scoring.round;
  v->style_bonus = in.scoring.style_rank;
  v->style_points = in.scoring.streak_score;
  v->breaks = in.scoring.champion_kills;
  v->round_offset = in.scoring.survival.banked_ticks;
  v->best_points = in.best.survival_best;
  // The pack alert: a placed pack, until it arrives at the director's next tick (84 ticks on).
  if (in.scoring.pack_pending) {
    v->pack_active = 1;
    v->pack_end_tick = in.scoring.survival.next_director_tick;
    v->pack_kind = in.scoring.survival.pack_role;
    v->pack_position = in.scoring.survival.pack_anchor;
  }
  v->records_unavailable = in.mode == RUN_SURVIVAL ? in.best.survival_best_unavailable : in.gauntlet_unavailable;
  v->new_best = in.mode == RUN_SURVIVAL ? in.best.survival_new_best : in.gauntlet_new_record;
  // Gauntlet
  v->gauntlet_kit = in.overlays.gauntlet.kit;
  v->gauntlet_legs = in.results.gauntlet_leg;
  for (u32 i = 0; i < 3; i++) v->gauntlet_splits[i] = in.results.gauntlet_leg_ticks[i];
  if (in.mode == RUN_GAUNTLET) {
    const KsRecord* records[3] = {&in.gauntlet_records.bastion, &in.gauntlet_records.arc, &in.gauntlet_records.brood};
    const KsRecord* r = records[v->gauntlet_kit < 3 ? v->gauntlet_kit : 0];
    v->record_splits[0] = r->siege;
    v->record_splits[1] = r->storm;
    v->record_splits[2] = r->empress;
  }
}

}  // namespace hud_gather

void hud_view_gather(const HudGatherReads& in, HudView* v) {
  memset(v, 0, sizeof *v);
  v->sheets = in.sheets;
  const i32* set = in.controls.settings;
  v->screen = in.screen;
  v->mode = in.mode;
  v->tick = in.tick;
  v->pad = in.input.last_device == QN_DEVICE_GAMEPAD;
  v->settings_open = in.settings.open || in.settings.quit_open;
  v->directives_open = in.overlays.directives_open;
  v->raid_briefing = in.overlays.raid_briefing_open;
  v->research_board_open = in.overlays.gauntlet_board_open;
  v->homecoming = in.modes.homecoming_result;
  v->profile_unavailable = in.profile_unavailable;
  v->save_retry = in.save_retry;
  v->minimal = set[12] != 0;
  v->flashes = set[8] > 0 ? (u32)set[8] : 0u;
  v->captions_on = set[SETTING_SOUND_CAPTIONS] != 0;
  v->threats_on = set[11] != 0;
  v->aim_assist = set[SETTING_AIM_MODE] != 0 && in.aim_latch;
  v->key_dash = key_name(in, ACTION_DASH, v->pad);
  v->key_lift = key_name(in, ACTION_LIFT, v->pad);
  v->key_slash = key_name(in, ACTION_SLASH, v->pad);
  v->key_kick = key_name(in, ACTION_KICK, v->pad);
  v->key_vent = key_name(in, ACTION_VENT, v->pad);
  v->key_draw = key_name(in, ACTION_DRAW_SWORD, v->pad);
  hud_gather::gather_pilot(in, v);
  hud_gather::gather_boss(in, v);
  hud_gather::gather_blade_and_duel(in, v);
  hud_gather::gather_challenges(in, v);
  hud_gather::gather_camera_and_reticle(in, v);
  hud_gather::gather_style_and_front(in, v);
  hud_gather::gather_threats(in, v);
  hud_gather::gather_radio(in, v);
  hud_gather::gather_raid(in, v);
  hud_gather::gather_survival_and_gauntlet(in, v);
  v->inputs_released = !in.menu_input.needs_release;
  v->location = in.hud_location;
  v->selection = in.menu_selection;
}

