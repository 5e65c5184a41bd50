// The encounter tick: the stage of the sortie, the boss step, the hive, the hunter pass between
// the pilot and every hunter, the kill pass with its rewards, and the run's results.
#include <math.h>
#include <string.h>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/weapons/support.h"
#include "engine/ecs/ecs.h"
#include "lib/format.h"
#include "lib/log.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/bosses/vazer.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/game/combat6_reads.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/spawn_place.h"
#include "dunmorvale/modes/caches.h"
#include "dunmorvale/modes/convoy.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/modes/raid.h"
#include "dunmorvale/modes/survival.h"
#include "dunmorvale/modes/talon.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/saves/profile.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/hunters_reads.h"
#include "dunmorvale/game/raid_pass.h"
#include "dunmorvale/game/regent_result.h"


// ---- the list -------------------------------------------------------------------------------

u32 encounter_list_add(EncounterList* list, KsEnemy* hunter) {
  // The list holds pointers into the caller's hunter rows, not copies, so every later write lands
  // in the row itself. A full list refuses the hunter with 0, which both builders take as the
  // signal to stop.
  if (list->count >= KS_LIST_HUNTERS) return 0;
  list->hunters[list->count++] = hunter;
  return 1;
}

// A null table gives an empty list. No row is skipped, dead ones included, so here a list index
// equals the table row. Rows beyond KS_LIST_HUNTERS are left out of the tick.
void encounter_list_build(EncounterList* list, KsEnemy* table, u32 rows) {
  memset(list, 0, sizeof *list);
  for (u32 i = 0; i < rows && table; i++) {
    if (!encounter_list_add(list, &table[i])) break;
  }
}

// ---- the system -----------------------------------------------------------------------------

static const EcsTerm kEncounterColumns[] = {
    {sizeof(KsEnemy), 4, "KsEnemy", 3, 0, 0},
    {0, 0, "KsRun", 3, 0, 1},
    {0, 0, "KsCity", 3, 0, 1},
};

// Nothing runs unless the pilot was stepped, because the combat code reads the pilot's position,
// swing and touchdown state. A stress run takes the short branch and does not reach combat_tick.
void encounter_system(EcsIter* it) {
  void* columns[3] = {};
  ecs_iter_columns(it, kEncounterColumns, 3, columns);
  KsEnemy* hunters = (KsEnemy*)columns[0];
  KsRun* run = (KsRun*)columns[1];
  KsCity* city = (KsCity*)columns[2];
  if (!run || !city || !run->pilot_update.pilot_stepped) return;
  if (run->stress) {
    run->boss_phase = 1;
    run->attack.boss_hull = 12600.0f;
    run->encounter.live_hunters = 180;
    const BossBody boss_body = boss_body_of(*run);
    // The boss does not move in a stress run, so its current position also serves as the earlier
    // position that the legs compare against. The normal tick passes the position from before the
    // boss step.
    walker_legs_step(&run->walker, boss_body, run->boss_position, run->boss_stagger, run->boss_recoil,
                     run->boss_windup);
    run->gun.aim_target_point = vec3{0.0f, 9.0f, -19.0f};
    if (run->weapons.shot_fired) run->encounter.strike_end_point = run->gun.aim_target_point;
    return;
  }
  EncounterList list;
  encounter_list_build(&list, hunters, hunters ? it->count : 0);
  combat_tick(run, city, &list);
  if (it->count > 0) {
    // The flags follow the column order. Only the hunter column is reported as written, although
    // the run and city are reached through the same iterator.
    const i32 written[3] = {1, 0, 0};
    ecs_iter_mark_changed(it, kEncounterColumns, 3, written);
  }
}

// ---- stage rules ----------------------------------------------------------------------------

static u32 campaign_rank_threshold(u32 rank) { return (u32)lroundf(35.0f * powf((f32)rank, 1.25f)); }

// The bile, shell, missile and result state a new boss starts without.
static void clear_bile_fields(KsRun* run) {
  run->bile.glob_count = 0;
  memset(run->bile.bile_shots, 0, sizeof run->bile.bile_shots);
  run->bile.glob_events = 0;
  run->bile.bolt_hits = 0;
  run->bile.glob_warning = 0;
  run->bile.spit_warning_point = vec3{0, 0, 0};
  run->results.result_flags = 0;
  run->results.mires_charging = 0;
  run->hive.backlash_wave_tick = 0;
  run->weapons.shell_live = 0;
  run->weapons.blast_flash = 0.0f;
  // Zeroing the count alone is enough to drop the bullets in flight; their entries are left as
  // they are.
  run->shots.bullet_count = 0;
}

// Times and kills are measured from stage_tick and stage_kills, not from the start of the run.
// Both differences are unsigned, so the stage marks must not exceed the running values.
static void front_stage(KsRun* run) {
  const u32 stage_time = run->tick - run->stage_tick;
  const vec3 p = run->pilot_position;
  // One repair per flag, from 4500 ticks (75 s) into the stage, within 11 units of (0, 0, -70). It
  // adds a quarter of max_hull, capped: 90 of 100 becomes 100. The test for a damaged hull keeps a
  // pilot at full hull from using it up.
  if (stage_time >= 4500 && !run->encounter.front_repair_used && p.x * p.x + p.y * p.y + (p.z + 70.0f) * (p.z + 70.0f) < 121.0f &&
      run->hull < run->max_hull) {
    run->run_events |= KS_EVENT_MENU_CUE;
    run->encounter.front_repair_used = 1;
    run->hull = minf(run->hull + 0.25f * run->max_hull, run->max_hull);
  }
  // After 9000 ticks (150 s) and 25 stage kills, with the pilot inside the central box, the front
  // gives way to its boss. Survival is excluded because survival_stage picks its bosses by round.
  // The old stage's rifts, escorts and projectiles are cleared before the kind changes, so none
  // carry over into the boss fight.
  if (run->mode != RUN_SURVIVAL && stage_time >= 9000 && run->kills - run->stage_kills >= 25 && fabsf(p.x) < 54.0f &&
      fabsf(p.z) < 86.0f) {
    run->hive.rift_count = 0;
    run->hive.escorts_spawned = 0;
    clear_bile_fields(run);
    run->boss_kind = run->boss_kind == BOSS_HIVE_FRONT ? BOSS_EMPRESS : BOSS_STORM;
  }
}

static void survival_stage(KsRun* run) {
  // From tick 10800 (180 s) this body repeats on each tick until boss_phase leaves 0, so what it
  // does must stay harmless when repeated.
  if (run->boss_phase != 0 || run->tick < 10800) return;
  QN_LOG_INFO("dunmorvale", "Survival boss R% tick % score % weapon % hull %", run->scoring.round, run->tick, run->scoring.score,
              run->scoring.weapon_rank + 1, fa_f64(run->hull, 3));
  run->scoring.pack_pending = 0;
  // The boss cycles every three rounds: rounds 1, 2 and 3 give kinds 0, 2 and 4, and round 4
  // starts again at 0.
  run->boss_kind = ((run->scoring.round - 1) % 3) * 2;
  clear_bile_fields(run);
}

// Decides whether the boss counts as being fought, which gates its step, the rank-ups and the win
// check. The order matters: a raid with the Empress or Storm is engaged because that test comes
// before the raid's 0. For the Regent, combat_tick replaces this answer with its phase.
static u32 boss_engaged(const KsRun* run) {
  if (run->mode == RUN_SURVIVAL) return run->tick >= 10800;
  if (run->mode == RUN_GAUNTLET) return 1;
  if (run->boss_kind == BOSS_EMPRESS || run->boss_kind == BOSS_STORM) return 1;
  if (run->mode == RUN_RAID) return 0;
  if (run->boss_kind == BOSS_BEHEMOTH) return run->mission_time >= 185.0f && run->kills >= 16;
  return 0;
}

// ---- the hunter pass ------------------------------------------------------------------------

struct PassState {
  // The pilot's position raised by 5 units, used as the near end of most sight lines in the pass.
  vec3 head;
  // Index into the encounter list, not a slot number; -1 while no hunter qualifies as the aim
  // target.
  i32 best_index;
  // Lower is better. It starts at 0.57, so that value is also the worst score that is still
  // refused.
  f32 best_score;
  u32 boss_target_found;
  // Attacks under way, counting projectiles in flight, launches and windups. attack_start begins
  // nothing new at 3 or more.
  u32 threats;
  // Sum of the nearness weights of the close hunters. It can exceed 1 and is clamped only when it
  // feeds threat_meter.
  f32 threat_sum;
  u32 swing_hits_now;
  u32 piston;
};

// The direction passed is the whole span from a to b, so a result of 1 or more means nothing was
// met before b.
static bool line_clear(const KsCity* city, vec3 a, vec3 b) { return city_line_of_fire(city, a, b - a) >= 1.0f; }

// A pilot who has stayed in the air counts as high only in campaign and survival. This lengthens
// the reach of shriekers and mires and allows the mire's second shot.
static bool pilot_high_mode(const KsRun* run) { return (run->mode == RUN_CAMPAIGN || run->mode == RUN_SURVIVAL) && run->loco.air_time >= 0.6f; }

// Starts at most one attack for this hunter if the shared threat budget allows it. Because
// ps->threats rises at once, hunters later in the same pass see the new attack and the limit holds
// within a single tick.
static void attack_start(KsRun* run, const KsCity* city, KsEnemy* h, PassState* ps, vec3 a, f32 dist) {
  if (h->kind == HUNTER_SHRIEKER) {
    if (run->mode == RUN_TALON && h->strike_now) QN_LOG_INFO("dunmorvale", "KS rake tick % hull %", run->tick, (u32)run->hull);
    // Dives are also spaced in time: one begun at tick 1000 keeps every shrieker from diving until
    // tick 1057.
    if (ps->threats >= 3 || run->tick < run->encounter.next_dive_tick) return;
    const f32 range = pilot_high_mode(run) ? 50.0f : 32.0f;
    const DiveReads dive{.pilot_position = run->pilot_position, .pilot_right = run->motion.pilot_right,
                         .camera_eye = run->camera.camera_eye, .camera_side = run->camera_side, .mode = run->mode,
                         .loco = pilot_loco_reads(run->loco)};
    // flier_try_dive stands last because its success is what starts the dive; distance and sight
    // must already have passed.
    if (dist < range && line_clear(city, ps->head, a) && flier_try_dive(h, dive, city)) {
      ps->threats++;
      run->encounter.next_dive_tick = run->tick + 57;
      if (run->mode == RUN_TALON) QN_LOG_INFO("dunmorvale", "KS dive tick % slot %", run->tick, h->slot);
    }
    return;
  }
  if (h->rig_variant != 0 || h->kind == HUNTER_GUARD || ps->threats >= 3) return;
  // A hunter already winding up, attacking or held is left alone, so a running attack is not
  // restarted.
  if (h->windup > 0.0f || h->attack_time > 0.0f || h->hold > 0.0f) return;
  const vec3 pilot = run->pilot_position;
  // The comparison relies on the order of the kind values: everything up to HUNTER_STALKER is a
  // melee hunter here. These wait for the shared strike_tick and do not attack through a gate that
  // still stands.
  if (h->kind <= HUNTER_STALKER) {
    if (run->tick < run->strikes.strike_tick) return;
    if (block_segment_test(city, h->position, pilot, 1.28f) & city_standing_gate_mask(city)) return;
  }
  f32 range;
  // A kind without a case starts no attack, so a new attacking kind needs its range here as well
  // as a windup below.
  switch (h->kind) {
    case HUNTER_MIRE: range = pilot_high_mode(run) ? 82.0f : 48.0f; break;
    case HUNTER_STALKER: range = 14.0f; break;
    case HUNTER_RIPPER: range = 11.6f; break;
    case HUNTER_CHAMPION: range = 10.0f; break;
    default: return;
  }
  if (dist >= range || !line_clear(city, ps->head, a)) return;
  vec3 target = pilot;
  if (h->kind == HUNTER_MIRE) {
    vec3 p;
    // A mire leads its target by about 1.48 s, but only if the pilot is above 8 units and the
    // predicted point is within 86 units and in clear sight. Otherwise it aims at the pilot's
    // present position.
    pilot_predicted_position(&p, run->pilot_position, pilot_loco_reads(run->loco), run->mode, 1.4833334f);
    // Cleared for each new attack, since hunter_pass counts a windup with this mark as two
    // threats.
    h->bile_double = 0;
    const vec3 ap = p - a;
    if (pilot.y > 8.0f && dot(ap, ap) < 7396.0f && line_clear(city, a, p)) target = p;
    // The second shot aims lower, 18 units under a shorter prediction but not below the ground,
    // and must land more than 15 units from the first. Fewer than two threats are required so that
    // both fit: starting from 1, this raises the count to 2 and the end of the function to 3.
    if (pilot_high_mode(run) && pilot.y > 8.0f && run->difficulty != 2 && ps->threats < 2) {
      vec3 q;
      pilot_predicted_position(&q, run->pilot_position, pilot_loco_reads(run->loco), run->mode, 0.48f);
      q.y = maxf(q.y - 18.0f, 0.0f);
      const vec3 qt = q - target, aq = q - a;
      if (dot(qt, qt) > 225.0f && dot(aq, aq) < 6724.0f && line_clear(city, a, q)) {
        ps->threats++;
        h->bile_target2 = q;
        h->bile_double = 1;
      }
    }
    run->bile.glob_events |= 1u;
    run->bile.spit_point = a;  // the cue point of the attack's start
    run->bile.spit_warning_point = a;
  }
  // The target is fixed when the windup begins, so a pilot who moves afterwards can leave the
  // chosen point.
  h->target_point = target;
  if (h->kind == HUNTER_MIRE) {
    h->windup = 0.65f;
  } else if (h->kind == HUNTER_CHAMPION) {
    h->windup = 1.32f;
    run->run_events |= KS_EVENT_WARDEN_CALL;
    run->cues.hunter_call_tick = run->tick;
  } else {
    h->windup = hunter_attack_rate(h);
    hunter_strike_setup(&run->strikes, run->tick, h);
  }
  ps->threats++;
}

// hit: where the blade met the hunter (a rig-driven hunter's limb contact, else its aim point a).
static void blade_damage(KsRun* run, KsEnemy* h, PassState* ps, vec3 a, vec3 hit, u32 reversal) {
  // Taken before the damage call and put back below when the blade kills a light hunter or
  // shrieker, so the dead hunter keeps the windup and alarm it had when it was struck.
  const f32 saved_windup = h->windup, saved_alarm = h->alarm;
  // Marks the hunter with this slash. The contact tests refuse a matching slash_id, so one slash
  // cuts each hunter once.
  h->slash_id = run->sword.slash_tick;
  const f32 base = dash_slash_chain(run->kick_slash.kick_slash_tick, run->sword.slash_tick, run->sword.swing_phase) ? 255.0f : (run->sword.dash_slash ? 208.0f : 115.0f);
  const f32 S = run->mode == RUN_SURVIVAL ? 0.04f * (f32)run->scoring.weapon_rank : 0.0f;
  // Blade level and survival weapon rank add together, then the damage module multiplies. A plain
  // cut with blade level 2, weapon rank 5 and damage level 1 gives 115 * 1.5 * 1.1 = 189.75.
  f32 damage = base * (1.0f + 0.15f * (f32)run->module_levels[MODULE_BLADE] + S) * (1.0f + 0.1f * (f32)run->module_levels[MODULE_DAMAGE]);
  if (h->rig_variant != 0) damage *= run_stillwater_step(*run, h);
  // Reversal and piston share one factor: a cut that is both still gets 1.5, not 2.25.
  if (reversal || ps->piston) damage *= 1.5f;
  const f32 before = h->hit_points;
  hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), h, ps->head, damage, 0.6f);
  const u32 died = h->hit_points <= 0.0f;
  // Hit-stop, the cut record and style are given only when hit points really fell; a hit that was
  // fully absorbed earns none of them.
  if (h->hit_points < before) {
    const u32 third = run->sword.third_swing_tick != 0 && run->sword.third_swing_tick == run->sword.slash_tick;
    // Reversal or piston outranks a finisher, and a finisher needs a kill. A level of
    // HIT_LEVEL_BREAK already on the hunter is kept.
    const u32 level = (reversal || ps->piston) ? HIT_LEVEL_REVERSAL : (((third || run->sword.dash_slash) && died) ? HIT_LEVEL_FINISHER : HIT_LEVEL_BLADE);
    if (h->hit_level != HIT_LEVEL_BREAK) h->hit_level = (i16)level;
    if (reversal || ps->piston || third) {
      h->knockback = h->knockback * 1.44f;
      h->hold = maxf(h->hold, 0.89f);
    }
    const HitStopReads stop{.tick = run->tick, .second_swing = run->sword.second_swing,
                            .pilot_position = run->pilot_position, .pilot_right = run->motion.pilot_right};
    hit_stop_request(&run->hit_serial, &run->hit_level, &run->damage, stop, level, hit, 1.0f);
    blade_cut_record(run->shots, run->sword, run->tick, run->pilot_position, dash_slash_chain(run->kick_slash.kick_slash_tick, run->sword.slash_tick, run->sword.swing_phase), a, died);
    style_melee_hit(run_hit_groups(*run), run->shots, run_hit_reads(*run), run->sword, died);
  }
  if (dash_slash_chain(run->kick_slash.kick_slash_tick, run->sword.slash_tick, run->sword.swing_phase)) kick_slash_shock_arm(run->shots, run->tick, a, died, 0);
  if (died) {
    h->kill_type = KILL_BLADE;
    if (h->kind <= HUNTER_STALKER || h->kind == HUNTER_SHRIEKER) {
      h->windup = saved_windup;
      h->alarm = saved_alarm;
    }
  }
  // These are set even when no hit points were lost. kill_count later uses last_hit_point as its
  // reference if last_hit_tick is the current tick.
  run->run_events |= KS_EVENT_HIT;
  run->encounter.strike_end_point = a;
  run->damage.last_hit_point = a;
  run->damage.last_hit_tick = run->tick;
}

// Kept whole: the hunter pass reads as one loop over the list: each hunter's checks depend on the ones before.
static void hunter_pass(KsRun* run, KsCity* city, EncounterList* list, PassState* ps) {
  run->encounter.earliest_strike_phase = 0.0f;
  ps->best_index = -1;
  ps->best_score = 0.57f;
  ps->boss_target_found = 0;
  ps->threat_sum = 0.0f;
  ps->piston = run->sword.slash_tick != 0 && run->sword.slash_tick == run->sword.piston_tick;
  const f32 threshold = ps->piston ? 0.57f : 0.59f;
  // The window is one tick wide. With a threshold of 0.59 at 60 ticks a second it covers phases
  // above about 0.573 up to 0.59, so a swing passing through it lands on one tick.
  ps->swing_hits_now = run->sword.swing_phase > threshold - kTickSeconds && run->sword.swing_phase <= threshold;
  // A slash made while falling ignores the phase window and lands on the touchdown tick instead.
  if (run->motion.fall_tick != 0 && run->motion.fall_tick == run->sword.slash_tick) ps->swing_hits_now = run->motion.touchdown_tick == run->tick;
  const u32 gun_streak = (run->kit == 0 || run->kit == 1) && !run->shared.sunbreak_selected;
  ps->head = run->pilot_position + vec3{0.0f, 5.0f, 0.0f};
  // With a wall between head and muzzle no hunter can become the aim target this tick. It is
  // tested once, since neither point depends on the hunter.
  const u32 aim_blocked = !line_clear(city, ps->head, run->camera.muzzle_point);

  // Existing threats are counted over the whole list before any attack starts. Counting them in
  // the main loop would let early hunters attack before the later windups were known, and pass the
  // limit. A mire that launches now counts once, whatever its windup.
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    if (h->kind == HUNTER_MIRE && h->strike_now) {
      hunter_bile_launch(&run->bile, run->tick, h);
      ps->threats++;
    } else if (h->windup > 0.0f) {
      ps->threats += h->bile_double ? 2u : 1u;
    }
  }

  // Counts the hunters that were alive at their turn, including those killed during it. Every
  // early continue must add one first, because kill_count subtracts the dead from live_hunters
  // afterwards.
  u32 counted = 0;
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    const vec3 d = a - ps->head;
    const f32 dist = length(d);
    WeaponMoves kick_moves{};
    const u32 kicked = kick_contact(weapon_hit_groups(*run), weapon_hit_reads(*run), &kick_moves, run->sword, h, city);
    // Applied whether or not the kick connected, so the moves must be left empty when there is
    // nothing to change.
    pilot_apply_weapon_moves(run->loco, run->motion, kick_moves);
    if (kicked) {
      counted++;
      continue;
    }
    // The landing shock reaches 19 units, and less than 8 up or down. Damage level 2 gives 225 +
    // 45 = 270. The continue also drops the hunter's own strike for this tick.
    if (run->motion.touchdown_tick == run->tick && dot(d, d) < 361.0f && fabsf(d.y) < 8.0f && line_clear(city, ps->head, a)) {
      hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), h, ps->head,
                         225.0f + 22.5f * (f32)run->module_levels[MODULE_DAMAGE], 0.95f);
      const u32 killed = h->hit_points <= 0.0f;
      style_melee_hit(run_hit_groups(*run), run->shots, run_hit_reads(*run), run->sword, killed);
      if (killed) h->kill_type = KILL_DOWN_STRIKE;
      h->strike_now = 0;
      run->run_events |= KS_EVENT_HIT;
      run->damage.last_hit_point = a;
      run->damage.last_hit_tick = run->tick;
      counted++;
      continue;
    }
    if ((!run->sword.dash_slash || run->sword.swing_phase <= 0.42f) && h->rig_variant == 0 &&
        dash_landing_contact(weapon_hit_groups(*run), weapon_hit_reads(*run), run->pilot_velocity, h, city)) {
      counted++;
      continue;
    }
    if (h->kind <= HUNTER_STALKER && dot(d, d) < 1681.0f) {
      // A smooth falloff: full weight up to 10 units, none at 41. At 25.5 units t is 0.5 and the
      // weight is half, so a hunter winding up adds 0.18 and an idle one about 0.07.
      const f32 t = clamp01((dist - 10.0f) / 31.0f);
      ps->threat_sum += (1.0f - (3.0f * t * t - 2.0f * t * t * t)) * (h->windup > 0.0f ? 0.36f : 0.147f);
    }
    u32 contact = 0;
    vec3 contact_point = a;
    if (h->rig_variant != 0) {
      contact = h->slash_id != run->sword.slash_tick &&
                regent_blade_contact(run->sword, blade_contact_reads(run), city, regent_enemy_rig(h), h->position,
                                     h->rig_variant, &contact_point);
    } else if (ps->piston || dist < (run->sword.dash_slash ? 22.0f : 16.0f)) {
      // Shriekers add a height limit of 6.5 units to the arc and sight tests. Rig-driven hunters
      // go through the branch above, which may also move contact_point away from the aim point.
      contact = h->slash_id != run->sword.slash_tick && (h->kind != HUNTER_SHRIEKER || fabsf(d.y) <= 6.5f) && blade_arc_contains(blade_arc_reads(run->sword, run->kick_slash, run->motion), d) &&
                line_clear(city, ps->head, a);
    }
    u32 reversal = 0;
    if (contact) {
      if (run->sword.lunge_tick != 0 && run->sword.slash_tick == run->sword.lunge_tick && h->variant == run->blade_specials.lunge_target_id) {
        run->cues.lunge_hits++;
        run->cues.lunge_contact_tick = run->tick;
      }
      reversal = reversal_try(weapon_hit_groups(*run), weapon_hit_reads(*run), run->sword, run->blade_specials, run->strikes, h, a, 1);
    } else {
      reversal_try(weapon_hit_groups(*run), weapon_hit_reads(*run), run->sword, run->blade_specials, run->strikes, h, a, 0);
      // Keeps the shortest remaining windup among reversible attackers close in front of the
      // pilot. 0 means none, so it has to be tested apart from the comparison: 0.5 then 0.3 leaves
      // 0.3.
      if (h->kind <= HUNTER_STALKER && h->windup > 0.0f && h->windup <= 0.6f && dot(d, d) < 256.0f && dot(d, run->motion.pilot_forward) > 0.0f &&
          reversal_reach(run->pilot_position, h) && line_clear(city, ps->head, a)) {
        if (run->encounter.earliest_strike_phase == 0.0f || run->encounter.earliest_strike_phase > h->windup) run->encounter.earliest_strike_phase = h->windup;
      }
    }
    // A successful reversal cancels the hunter's strike, so the pilot takes no damage from it on
    // this tick.
    if (!reversal && h->strike_now) {
      if (h->kind <= HUNTER_STALKER) {
        run->encounter.strike_warn_point = a;
        run->strikes.strike_flags |= h->kind == HUNTER_RIPPER ? 2u : 10u;
      }
      const PilotTrack track{.position = run->pilot_position, .loco = pilot_loco_reads(run->loco), .tick = run->tick};
      if (hunter_attack_hits(track, city, h, a) && line_clear(city, ps->head, a)) {
        f32 damage = h->kind == HUNTER_CHAMPION ? 48.0f : (h->kind == HUNTER_STALKER ? 36.0f : 16.0f);
        // Marked escorts hit harder in the campaign's Empress fight: a champion's 48 becomes 60.
        if (run->mode == RUN_CAMPAIGN && run->boss_kind == BOSS_EMPRESS && (h->escort_mark_a || h->escort_mark_b)) damage *= 1.25f;
        pilot_take_damage(run_hit_groups(*run), run_hit_reads(*run), damage, d);
      }
    }
    // Runs before blade_damage, so the windup saved there can include an attack begun on this very
    // tick.
    attack_start(run, city, h, ps, a, dist);
    if (contact) blade_damage(run, h, ps, a, contact_point, reversal);
    const f32 radius = (h->kind == HUNTER_CHAMPION || h->kind == HUNTER_GUARD) ? 4.1f : (h->kind == HUNTER_STALKER ? 3.0f : 2.3f);
    f32 score = aim_score(aim_reads(run), a, radius);
    // A hunter that bullets in flight will already kill is pushed to the back of the choice: a
    // score of 0.30 becomes 0.563. That is still under the starting 0.57, so it can be aimed at
    // when nobody better is in view.
    if (gun_streak && score < 0.57f &&
        bullets_will_kill(run->shots, run->controls.aim, run->mode, run->scoring.survival_manual, h, (i32)i))
      score = 0.56f + 0.01f * score;
    // Tested after the blade, so a hunter just cut down is not picked. The strict comparison lets
    // the earlier hunter keep a tie.
    if (!aim_blocked && h->hit_points > 0.0f && score < ps->best_score && line_clear(city, run->camera.muzzle_point, a)) {
      run->gun.aim_target_point = a;
      ps->best_score = score;
      ps->best_index = (i32)i;
    }
    counted++;
  }
  run->encounter.live_hunters = counted;
}

// ---- kills ----------------------------------------------------------------------------------

static void research_gain(KsRun* run, u32 k) {
  // Each module level adds a tenth of k, and the remainder is carried so that small gains are not
  // lost. With k 3, level 2 and a carry of 5, r is 11: 4 points are paid and 1 is carried.
  const u32 r = run->results.research_carry + k * run->module_levels[MODULE_RESEARCH];
  const u32 points = r / 10 + k;
  run->results.run_research += points;
  if (run->mode == RUN_SURVIVAL) run->scoring.score += points * run->scoring.round * 5;
  run->results.research_carry = r % 10;
}

void kill_count(KsRun* run, KsEnemy* h) {
  // A kill within 8 ticks of the previous one extends the multi-kill; a longer gap starts the
  // count again.
  if (run->results.last_kill_tick == 0 || run->tick - run->results.last_kill_tick > 8) run->results.multi_kill_count = 0;
  vec3 p;
  hunter_aim_point(&p, h);
  const vec3 ref = run->damage.last_hit_tick == run->tick ? run->damage.last_hit_point : run->pilot_position;
  // The first kill of a tick sets the focus point, and further kills on that tick replace it only
  // when they are nearer to the reference.
  if (run->results.last_kill_tick != run->tick || length(p - ref) < length(run->results.kill_focus_point - ref)) run->results.kill_focus_point = p;
  run->results.multi_kill_count++;
  run->results.last_kill_tick = run->tick;
  run->kills++;
  if (run->mode == RUN_SURVIVAL) {
    // The round scales the points and style adds quarters of them. A ripper in round 2 gives 200,
    // and at style rank 3 a bonus of 150. Only the bonus goes to streak_score.
    const u32 points = run->scoring.round * ((h->kind == HUNTER_CHAMPION || h->kind == HUNTER_GUARD) ? 500u : (h->runner ? 40u : (h->kind == HUNTER_RIPPER ? 100u : 180u)));
    const u32 bonus = points * run->scoring.style_rank / 4;
    run->scoring.score += points + bonus;
    run->scoring.streak_score += bonus;
  }
  if (run->mode == RUN_TALON && h->kill_type == KILL_BLADE) run->results.talon_cuts++;
  run->run_events |= KS_EVENT_KILL;
  if (h->rig_variant == 0) hunter_kill_snapshot(run->wrecks, &run->wreck_count, &run->impacts, kill_push_reads(*run), h);
  const u32 v = h->kind == HUNTER_GUARD ? 12u : (h->kind == HUNTER_CHAMPION ? 8u : (h->runner ? 1u : (h->kind == HUNTER_RIPPER ? 2u : (h->kind == HUNTER_STALKER ? 4u : 5u))));
  // Minor hunters pay on every second kill, with 1 xp and a smaller research gain, whatever their
  // kind. Others pay their full value, which in survival drops as a shard at the body to be
  // collected.
  if (h->minor) {
    run->results.minor_kills++;
    if (run->results.minor_kills % 2 == 0) {
      run->xp += 1;
      research_gain(run, 2);
    }
  } else {
    if (run->mode == RUN_SURVIVAL) {
      xp_shard_drop(&run->scoring, p, v, run->tick);
    } else {
      run->xp += v;
    }
    research_gain(run, 3);
  }
  recovery_cache_deploy(&run->campaign.cache, cache_reads(*run), run->hull, p);
  // The check keeps the unsigned count from wrapping below zero.
  if (run->encounter.live_hunters > 0) run->encounter.live_hunters--;
}

// Collects the deaths of the whole tick in one place, so it must run after the weapons, support
// and boss steps that can kill. Kills are rewarded here and not where the damage is dealt.
static void post_pass(KsRun* run, EncounterList* list, const PassState* ps) {
  run->results.mires_charging = 0;
  run->strikes.dive_strike_tick = 0;
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    const bool live = h->hit_points > 0.0f;
    if (live && h->kind == HUNTER_MIRE && h->windup > 0.0f) run->results.mires_charging++;
    if (live && h->kind == HUNTER_SHRIEKER) hunter_threat_cues(&run->strikes, run->pilot_position, run->tick, h);
    if (live && h->call_time > 0.0f) {
      run->results.guard_call_time = h->call_time;
      vec3 aim;
      run->results.guard_call_point = *hunter_aim_point(&aim, h);
    }
    // The readout follows the aimed champion or guard, and gives way when weapon_resolution has
    // reported a boss target.
    if (live && (h->kind == HUNTER_CHAMPION || h->kind == HUNTER_GUARD) && ps->best_index == (i32)i && !ps->boss_target_found) {
      run->results.readout_kind = h->kind;
      run->results.readout_health = h->hit_points / kHunterSpawnHitPoints[h->kind];
      const f32 ox = run->camera.muzzle_point.x - h->position.x, oz = run->camera.muzzle_point.z - h->position.z;
      // True when the hunter's heading lies within about 65 degrees of the muzzle, measured flat
      // on the ground. The fill then shows armour damage out of 180, and otherwise a quarter of
      // the guard time.
      run->results.readout_facing = h->kind == HUNTER_CHAMPION && h->guard_time <= 0.0f &&
                            sinf(h->yaw) * ox + cosf(h->yaw) * oz > 0.42f * sqrtf(ox * ox + oz * oz);
      run->results.readout_fill = run->results.readout_facing ? h->armour_damage / 180.0f : h->guard_time * 0.25f;
    }
    // The value -1000 marks a death as already paid, so a body that stays in its row is not
    // counted twice. The age and attack tests pass over rows that were merely zeroed.
    if (h->hit_points <= 0.0f && h->hit_points > -1000.0f && (h->age > 0.0f || h->attack_time > 0.0f)) {
      kill_count(run, h);
      h->hit_points = -1000.0f;
    }
  }
}

// ---- results --------------------------------------------------------------------------------

static void rank_up_check(KsRun* run, u32 survival) {
  const u32 rank = run->rank;
  u32 need;
  if (survival) {
    // Survival needs 26 xp at rank 1 and 56 at rank 4, then 92 at rank 5, and stays at 488 from
    // rank 16. A pause of 8 s, or 16 s from rank 4, separates rank-ups even when the xp is there.
    need = rank <= 4 ? 10 * rank + 16 : 36 * (rank < 16 ? rank : 16) - 88;
    const u32 wait = rank < 4 ? 480u : 960u;
    if (run->results.rank_up_tick != 0 && run->tick - run->results.rank_up_tick < wait) return;
  } else {
    // The campaign's need grows as 35 * rank^1.25, rounded: 35 at rank 1, 83 at rank 2 and 198 at
    // rank 4.
    need = campaign_rank_threshold(rank);
  }
  if (run->xp >= need)
    rank_up_offers(&run->progress, &run->results, &run->scoring, &run->rng_b, &run->xp, &run->rank, &run->screen, refit_reads(*run),
                   run->profile.owned_kits);
}

static void boss_down(KsRun* run, EncounterList* list) {
  run->xp += 35;
  run->screen = run->mode == RUN_CAMPAIGN ? SCREEN_BOSS_DOWN : SCREEN_RESULT;
  // Captured after the boss's xp is added and before the screen changes again below, so the order
  // of these lines decides what the profile records.
  if (run->mode == RUN_CAMPAIGN) profile_capture_run(run);
  if (run->mode == RUN_GAUNTLET) {
    // Clamped to the three entries of the split table. State 3 marks the last leg done, and state
    // 2 that another follows.
    const u32 leg = run->results.gauntlet_leg < 3 ? run->results.gauntlet_leg : 2u;
    const u32 leg_time = run->tick - run->stage_tick;
    run->results.gauntlet_leg_ticks[leg] = leg_time;
    run->results.gauntlet_state = leg == 2 ? 3u : 2u;
    run->results.gauntlet_leg = leg + 1;
    run->results.gauntlet_leg_count = leg + 1;
    QN_LOG_INFO("dunmorvale", "KS Gauntlet split % ticks % hull %", run->results.gauntlet_leg_count, leg_time, (u32)run->hull);
  }
  if (run->mode == RUN_SURVIVAL) {
    const u32 bonus = run->scoring.round * run->scoring.style_rank * 5000 / 4;
    run->scoring.score += run->scoring.round * 5000 + bonus;
    run->scoring.streak_score += bonus;
  }
  if (run->mode == RUN_CAMPAIGN || run->mode == RUN_GAUNTLET || run->mode == RUN_SURVIVAL) {
    // Replaces the screen chosen at the top for these three modes, so the result screen set there
    // stands only for the remaining ones.
    run->screen = SCREEN_BOSS_FALLING;
    run->attack.down_crouch = run->attack.boss_crouch;
    run->boss_charge_time = 0.0f;
    if (run->boss_kind == BOSS_BEHEMOTH) {
      QN_LOG_INFO("dunmorvale", "KS Behemoth falling at % s", run->tick / 60);
    } else {
      run->run_events |= KS_EVENT_BOSS_CALL;
    }
  }
  run->run_started = 1;
  for (u32 i = 0; i < list->count; i++) {
    // Only the slot survives the wipe, as it ties the row to its place. The zeroed age and
    // attack_time keep post_pass from paying for these hunters as kills.
    const u32 slot = list->hunters[i]->slot;
    memset(list->hunters[i], 0, sizeof(KsEnemy));
    list->hunters[i]->slot = slot;
  }
  run->encounter.live_hunters = 0;
  run->weapons.gun_charge = 0.0f;
  run->weapons.blast_flash = 0.0f;
  run->run_events |= KS_EVENT_BOSS_KNOCKED;
  run->boss_windup = 0.0f;
  run->boss_recoil = 0.0f;
  run->sword.swing_phase = 0.0f;
  run->shared.gun_flash = 0.0f;
  run->shared.slash_buffer = 0.0f;
  run->weapons.blade_weight = 0.0f;
  run->sword.slash_tick = 0;
  run->kick_slash.kick_slash_dir = vec3{0, 0, 0};
  run->kick_slash.kick_slash_skew = 0.0f;
  run->kick_slash.kick_slash_turn = 0.0f;
  run->gun.has_aim_target = 0;
  run->weapons.shell_live = 0;
}

static void mode_results(KsRun* run, EncounterList* list, u32 engaged) {
  if (run->mode == RUN_BACKLASH) {
    // The fourth bolt hit fixes the win; the result screen follows 42 ticks later. Once the clear
    // tick is set the defeat branch is not reached, even if the hull or the 2700 ticks run out
    // meanwhile.
    if (run->bile.bolt_hits >= 4 && run->results.backlash_clear_tick == 0 && run->hull > 0.0f) run->results.backlash_clear_tick = run->tick;
    if (run->results.backlash_clear_tick != 0) {
      if (run->tick - run->results.backlash_clear_tick >= 42) {
        run->screen = SCREEN_RESULT;
        run->results.result_flags |= 4u;
      }
    } else if (run->tick >= 2700 || run->hull <= 0.0f) {
      run->screen = SCREEN_DEFEAT;
      run->results.result_flags |= 4u;
    }
    return;
  }
  if (run->mode == RUN_TALON) {
    talon_result_step(&run->results, &run->screen, &run->run_events, talon_reads(*run));
    return;
  }
  if (run->mode == RUN_RAID) {
    raid_pass_step(run);
    if (run->screen != SCREEN_LIVE) return;
  }
  // Compares the tick of the latest champion break with the one already paid, so each break scores
  // once.
  if (run->mode == RUN_SURVIVAL && run->hive.champion_break_tick != run->scoring.champion_kill_seen) {
    run->scoring.champion_kill_seen = run->hive.champion_break_tick;
    run->scoring.champion_kills++;
    const u32 bonus = run->scoring.round * run->scoring.style_rank * 800 / 4;
    run->scoring.score += run->scoring.round * 800 + bonus;
    run->scoring.streak_score += bonus;
  }
  if (run->boss_kind == BOSS_REGENT) {
    // The duel's own result: its event point, reward and log line.
    regent_duel_result(run, engaged);
    return;
  }
  if (run->hull > 0.0f) {
    // The convoy step receives the hull by address and can lower it, so the hull is tested again
    // before a win or a rank-up is granted.
    convoy_cues_apply(run->cues, convoy_step(&run->campaign.convoy, &run->hull, &run->run_events, convoy_step_reads(*run)));
    if (run->hull > 0.0f) {
      if (engaged && run->attack.boss_hull <= 0.0f) {
        boss_down(run, list);
        return;
      }
      if (run->mode == RUN_SURVIVAL) {
        if (!engaged) rank_up_check(run, 1);
      } else if (run->mode == RUN_CAMPAIGN) {
        rank_up_check(run, 0);
      }
      return;
    }
  }
  // Reached only with no hull left, in the modes that did not return above.
  run->screen = SCREEN_DEFEAT;
  if (run->mode == RUN_CAMPAIGN)
    profile_run_reward(&run->profile, &run->progress, &run->profile_dirty, reward_writes(*run), reward_reads(*run), 0);
  QN_LOG_INFO("dunmorvale", "KS defeat at % s, phase %, % avoided", run->tick / 60, run->boss_phase, run->attack.dodge_count);
}

// ---- the tick -------------------------------------------------------------------------------

void combat_tick(KsRun* run, KsCity* city, EncounterList* list) {
  // The bile's cues are this tick's; the frame's sound hears them as the mire word.
  run->bile.glob_events = 0;
  run->support.missile_reload -=
      recovery_cache_pickup(&run->campaign.cache, cache_reads(*run), &run->hull, &run->boost, run->support.missile_reload, city);
  // A single chance, on exactly tick 8580 of the stage, 7 s before front_stage can bring the boss.
  // A pilot with 25 kills and no rank-up in the last 2280 ticks has the xp raised to the
  // threshold, and rank_up_check in mode_results can then act on it.
  if (run->mode == RUN_CAMPAIGN && run->boss_phase == 0 && run->rank < 32 && run->boss_kind != BOSS_BEHEMOTH &&
      run->tick - run->stage_tick == 8580 && run->kills - run->stage_kills >= 25 &&
      (run->results.rank_up_tick == 0 || run->tick - run->results.rank_up_tick >= 2280)) {
    const u32 need = campaign_rank_threshold(run->rank);
    if (run->xp < need) run->xp = need;
  }
  // The stage rules come before boss_engaged and the switch, so a boss that arrives now is stepped
  // on this same tick.
  if (run->boss_kind == BOSS_STORM_FRONT || run->boss_kind == BOSS_HIVE_FRONT) front_stage(run);
  if (run->mode == RUN_SURVIVAL) {
    xp_shards_step(&run->scoring, &run->xp, &run->run_events, &run->storm_core, &run->swarm_core, run->module_levels, run->pilot_position,
                     run->boss_phase, run->tick);
    survival_stage(run);
  }
  u32 engaged = boss_engaged(run);
  switch (run->boss_kind) {
    case BOSS_REGENT:
      boss_cues_apply(*run, regent_duel_step(run_hit_groups(*run), run_boss_step_groups(*run), run_regent_duel_groups(*run),
                                             run->stillwater, run_hit_reads(*run), run_boss_step_reads(*run), city, list));
      engaged = run->boss_phase != 0;
      break;
    case BOSS_EMPRESS: boss_cues_apply(*run, empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), city)); break;
    case BOSS_STORM: boss_cues_apply(*run, storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), city)); break;
    default:
      if (engaged) {
        // Kept from before the step, because the legs need the distance the boss travels during
        // it.
        const vec3 before = run->boss_position;
        boss_cues_apply(*run, behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), city));
        const BossBody boss_body = boss_body_of(*run);
        walker_legs_step(&run->walker, boss_body, before, run->boss_stagger, run->boss_recoil, run->boss_windup);
      }
      break;
  }
  if (run->boss_kind != BOSS_REGENT) {
    hive_director(run, list, city, engaged);
    if (run->mode == RUN_CAMPAIGN && !engaged)
      ecology_pressure(&run->hive, &run->ecology, run_spawn_reads(*run), list, city);
    hunters_separate(list);
    kick_slash_shockwave(weapon_hit_groups(*run), weapon_hit_reads(*run), run->kick_slash, list, city);
    if (front_lightning_step(&run->fronts, run_hit_groups(*run), run_hit_reads(*run), run_lightning_reads(*run), list,
                             city, run->mode == RUN_CAMPAIGN && run->boss_kind == BOSS_STORM_FRONT)) {
      run->shared.heat_hold = 0.0f;
      run->shared.vent_timer = 0.0f;
    }
  }
  collapse_debris(run_hit_groups(*run), run_hit_reads(*run), run->boss_phase, list, city);
  run->break_event.break_flash = maxf(run->break_event.break_flash - kTickSeconds, 0.0f);
  // Cleared on each tick, since post_pass writes them only when a hunter qualifies.
  run->results.readout_kind = 0;
  run->results.guard_call_time = 0.0f;
  PassState ps{};
  // The bile still in flight opens the threat count, so hunter_pass holds back new attacks while
  // projectiles are on their way.
  ps.threats = bile_projectiles_step(weapon_hit_groups(*run), weapon_hit_reads(*run), run->bile, run->blade_specials, run->sword,
                                     run->kick_slash, list, city);
  hunter_pass(run, city, list, &ps);
  weapon_resolution(run, city, list, &ps.best_index, ps.best_score, &ps.boss_target_found, ps.swing_hits_now,
                    engaged);
  // The meter rises faster than it falls: at 60 ticks a second it closes about 17% of the gap per
  // tick going up and 5% coming down.
  const f32 rate = ps.threat_sum > run->encounter.threat_meter ? 11.0f : 3.0f;
  run->encounter.threat_meter += (1.0f - expf(-rate / kTicksPerSecond)) * (clamp01(ps.threat_sum) - run->encounter.threat_meter);
  run->cues.threat_level = ps.threats;
  controls_presses_apply(run->controls, support_step(weapon_hit_groups(*run), weapon_hit_reads(*run), run->controls,
                                                     support_reads(*run), pilot_pose_reads(*run), list, city,
                                                     run->gun.has_aim_target, ps.best_index));
  run_hive_step(run, [&](const HiveGroups& out, const HiveReads& in) { champion_break_step(out, in, list, city); });
  const WeaponMoves lunge_moves =
      lock_on_select(run->blade_specials, run->shared, run->sword, &run->boost, run->controls,
                     LockOnReads{.tick = run->tick,
                                 .mode = run->mode,
                                 .kick_slash_tick = run->kick_slash.kick_slash_tick,
                                 .pilot_position = run->pilot_position,
                                 .move = pilot_motion_reads(run->motion, run->loco),
                                 .overheated = run->overheat.overheated},
                     list, city);
  pilot_apply_weapon_moves(run->loco, run->motion, lunge_moves);
  post_pass(run, list, &ps);
  mode_results(run, list, engaged);
  // glob_events lasts one tick, but a frame may run several, so its bits are gathered into
  // mire_word before the next tick clears them.
  run->cues.mire_word |= run->bile.glob_events;
}

// ---- the harnesses' list --------------------------------------------------------------------

void encounter_list_from_game(KsGame* game, EncounterList* list) {
  memset(list, 0, sizeof *list);
  EcsWorld* w = game->world;
  // Without a world the list stays empty. Entities that lack the component are skipped, so unlike
  // encounter_list_build a list index need not match the hunter's position in hunter_entities.
  if (!w) return;
  const u64 component = ecs_component_register(w, sizeof(KsEnemy), 4, "KsEnemy");
  for (u32 i = 0; i < game->hunter_count; i++) {
    KsEnemy* h = (KsEnemy*)ecs_get_component(w, game->hunter_entities[i], component);
    if (!h) continue;
    if (!encounter_list_add(list, h)) break;
    // The caller will write through these pointers, so each listed hunter is marked changed in
    // advance. One that no longer fits ends the loop before it is marked.
    ecs_mark_changed(w, game->hunter_entities[i], component);
  }
}
