// The bosses' records filled from the run's fields, for the frame driver, the encounter and the
// studies that step a boss.
#pragma once

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/pose_run_reads.h"
#include "dunmorvale/game/ks_run.h"

inline BossStepGroups run_boss_step_groups(KsRun& run) {
  // Written by the boss's tick alone.
  f32& windup = run.boss_windup;
  f32& windup_total = run.boss_windup_total;
  f32& charge_time = run.boss_charge_time;
  f32& yaw = run.boss_yaw;
  f32& stagger = run.boss_stagger;  // the Regent's duel sets it from its stagger phase
  return {.boss_phase = run.boss_phase, .boss_windup = windup, .boss_windup_total = windup_total,
          .boss_recoil = run.boss_recoil, .boss_stagger = stagger, .boss_charge_time = charge_time,
          .entrance_time = run.entrance_time, .boss_position = run.boss_position, .boss_yaw = yaw,
          .walker = run.walker, .behemoth = run.behemoth, .fronts = run.boss_fronts, .bile = run.bile, .hive = run.hive,
          .chambers = run.chambers};
}

inline BossStepReads run_boss_step_reads(const KsRun& run) {
  return {.boss_kind = run.boss_kind, .down_ticks = run.down_ticks, .max_hull = run.max_hull,
          .pilot_yaw = run.pilot_yaw, .pilot_velocity = run.pilot_velocity, .mission_time = run.mission_time,
          .aim_target_point = run.gun.aim_target_point};
}

inline RegentDuelGroups run_regent_duel_groups(KsRun& run) {
  return {.duel = run.duel, .rng = run.rng_a};
}

// A boss tick's cues applied to the groups that own them: the entrance to the sound's cues, a
// finisher's burst to the blade effects.
inline void boss_cues_apply(KsRun& run, const BossCues& cues) {
  if (cues.entrance) run.cues.boss_entrance_tick = cues.entrance_tick;
  if (cues.burst) run.blade_specials.burst_point = cues.burst_point;
}

// The weapons' counter tick as a blade hit on a fighter left it.
inline void stillwater_result_apply(KsRun& run, const StillwaterResult& result) {
  if (result.counter) run.weapons.counter_tick = result.counter_tick;
}

// A pilot blade hit on a Regent-rigged fighter, its records filled from the run and its result
// applied to the weapons; the factor for the hit's damage.
inline f32 run_stillwater_step(KsRun& run, RegentRig* rig, vec3 body, RegentVariant variant) {
  StillwaterResult result{};
  const f32 factor = stillwater_step(run_stillwater_groups(run), run_stillwater_reads(run), &result, rig, body, variant);
  stillwater_result_apply(run, result);
  return factor;
}
inline f32 run_stillwater_step(KsRun& run, KsEnemy* hunter) {
  StillwaterResult result{};
  const f32 factor = stillwater_step(run_stillwater_groups(run), run_stillwater_reads(run), &result, hunter);
  stillwater_result_apply(run, result);
  return factor;
}
