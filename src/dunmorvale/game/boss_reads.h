// The bosses' records filled from the run's fields, for the frame driver, the encounter and the
// studies that step a boss.
#pragma once

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/run_reads.h"
#include "dunmorvale/combat/run_reads.h"
#include "dunmorvale/game/pose_run_reads.h"

inline BossStepGroups run_boss_step_groups(KsRun& run) {
  // Written by the boss's tick alone.
  f32& windup = run.boss_windup;
  f32& windup_total = run.boss_windup_total;
  f32& charge_time = run.boss_charge_time;
  f32& yaw = run.boss_yaw;
  return {.boss_phase = run.boss_phase, .boss_windup = windup, .boss_windup_total = windup_total,
          .boss_recoil = run.boss_recoil, .boss_stagger = run.boss_stagger, .boss_charge_time = charge_time,
          .entrance_time = run.entrance_time, .boss_position = run.boss_position, .boss_yaw = yaw,
          .walker = run.walker, .behemoth = run.behemoth, .fronts = run.fronts, .cues = run.cues, .bile = run.bile,
          .hive = run.hive};
}

inline BossStepReads run_boss_step_reads(const KsRun& run) {
  return {.boss_kind = run.boss_kind, .down_ticks = run.down_ticks, .max_hull = run.max_hull,
          .pilot_yaw = run.pilot_yaw, .pilot_velocity = run.pilot_velocity, .mission_time = run.mission_time,
          .aim_target_point = run.gun.aim_target_point};
}

inline StillwaterReads run_stillwater_reads(const KsRun& run) {
  return {.tick = run.tick, .boss_kind = run.boss_kind, .pilot_position = run.pilot_position, .sword = run.sword,
          .loco = run.loco, .motion = run.motion, .controls = run.controls, .pose = pilot_pose_reads(run)};
}
