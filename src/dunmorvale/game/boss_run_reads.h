// The boss records filled from the whole run record, for the frame driver and the tests.
#pragma once

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/pose_run_reads.h"
#include "dunmorvale/game/ks_run.h"

// What a hit on the boss may change, taken from a mutable run; the facts it only consults come
// from run_boss_hit_reads.
inline BossHitGroups run_boss_hit_groups(KsRun& run) {
  return {.stagger = run.boss_stagger, .windup = run.boss_windup, .recoil = run.boss_recoil,
          .charge_time = run.boss_charge_time, .wrecks = run.wrecks, .wreck_count = run.wreck_count, .hive = run.hive};
}

inline BossHitReads run_boss_hit_reads(const KsRun& run) {
  // The walker and the fronts are inputs here, while run_boss_down_groups hands the same fields
  // over as writable state. Designated initializers must keep the member order of the record.
  return {.kind = run.boss_kind, .phase = run.boss_phase, .position = run.boss_position, .yaw = run.boss_yaw,
          .down_ticks = run.down_ticks, .walker = run.walker, .fronts = run.boss_fronts, .max_hull = run.max_hull,
          .round = run.scoring.round, .aim_target_point = run.gun.aim_target_point,
          .chamber_clock = run.chambers.chamber_clock};
}

inline BossDownGroups run_boss_down_groups(KsRun& run) {
  // The hit and step reads also carry this count, but as an input.
  u32& down_ticks = run.down_ticks;  // counted by the sequence alone
  return {.down_ticks = down_ticks, .screen = run.screen, .boss_position = run.boss_position,
          .attack = run.attack, .walker = run.walker, .behemoth = run.behemoth, .fronts = run.boss_fronts,
          .wrecks = run.wrecks, .wreck_count = run.wreck_count, .run_events = run.run_events};
}

// Takes a const run, so filling the record cannot alter it.
inline BossDownReads run_boss_down_reads(const KsRun& run) {
  return {.boss_kind = run.boss_kind, .boss_yaw = run.boss_yaw, .tick = run.tick, .controls = run.controls};
}

// The weapons' counter tick is not among these groups: it comes back in StillwaterResult, and
// stillwater_result_apply writes it to the run after the step.
inline StillwaterGroups run_stillwater_groups(KsRun& run) {
  u32& dirty = run.profile_dirty;  // the learned counter marks the profile for saving
  // The parry prompt a blade hit opens; the pilot's pose of the same hit reads it back.
  u32& prompt_tick = run.shared.prompt_tick;
  // Tick and direction describe one prompt and both live in the run's shared group, so they are
  // passed together.
  vec3& prompt_direction = run.shared.prompt_direction;
  return {.stillwater = run.stillwater, .duel = run.duel, .prompt_tick = prompt_tick,
          .prompt_direction = prompt_direction, .profile = run.profile, .profile_dirty = dirty};
}

inline StillwaterReads run_stillwater_reads(const KsRun& run) {
  // The prompt's slash tick and state come from the weapons, unlike the prompt tick and direction
  // above. The pose part is filled by pilot_pose_reads from the same run, so both describe the
  // same moment.
  return {.tick = run.tick, .boss_kind = run.boss_kind, .pilot_position = run.pilot_position,
          .swing_phase = run.sword.swing_phase, .slash_tick = run.sword.slash_tick,
          .sword_drawn = run.sword.sword_drawn, .dash_timer = run.loco.dash_timer, .stomping = run.motion.stomping,
          .hover_active = run.motion.hover_active, .pilot_right = run.motion.pilot_right,
          .pilot_forward = run.motion.pilot_forward, .prompt_slash_tick = run.weapons.prompt_slash_tick,
          .prompt_state = run.weapons.prompt_state, .controls = run.controls, .pose = pilot_pose_reads(run)};
}
