// The boss hit records filled from the whole run record, for the steps that still hold the run
// and for the frame driver and the tests. Once every caller takes its records from the driver,
// these builders belong with the driver alone.
#pragma once

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/run_reads.h"

inline BossHitGroups run_boss_hit_groups(KsRun& run) {
  return {.stagger = run.boss_stagger, .windup = run.boss_windup, .recoil = run.boss_recoil,
          .charge_time = run.boss_charge_time, .wrecks = run.wrecks, .wreck_count = run.wreck_count, .hive = run.hive};
}

inline BossHitReads run_boss_hit_reads(const KsRun& run) {
  return {.kind = run.boss_kind, .phase = run.boss_phase, .position = run.boss_position, .yaw = run.boss_yaw,
          .down_ticks = run.down_ticks, .walker = run.walker, .fronts = run.fronts, .max_hull = run.max_hull,
          .round = run.scoring.round, .aim_target_point = run.gun.aim_target_point,
          .chamber_clock = run.weapons.chamber_clock};
}

inline BossDownGroups run_boss_down_groups(KsRun& run) {
  u32& down_ticks = run.down_ticks;  // counted by the sequence alone
  return {.down_ticks = down_ticks, .screen = run.screen, .boss_position = run.boss_position,
          .attack = run.attack, .walker = run.walker, .behemoth = run.behemoth, .fronts = run.fronts,
          .wrecks = run.wrecks, .wreck_count = run.wreck_count, .run_events = run.run_events};
}

inline BossDownReads run_boss_down_reads(const KsRun& run) {
  return {.boss_kind = run.boss_kind, .boss_yaw = run.boss_yaw, .tick = run.tick, .controls = run.controls};
}

inline StillwaterGroups run_stillwater_groups(KsRun& run) {
  u32& dirty = run.profile_dirty;  // the learned counter marks the profile for saving
  return {.stillwater = run.stillwater, .duel = run.duel, .weapons = run.weapons, .shared = run.shared,
          .profile = run.profile, .profile_dirty = dirty};
}
