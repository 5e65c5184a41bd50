// The poses' input records filled from the whole run record, for the steps in the weapons', bosses'
// and modes' folders that still hold the run, and (through game/pose_reads.h) for the frame driver
// and the tests. Once those steps take their records from the driver, these builders belong with
// the driver alone.
#pragma once

#include "dunmorvale/poses/poses.h"

inline PilotPoseReads pilot_pose_reads(const KsRun& run) {
  return PilotPoseReads{.motion = run.motion,
                        .stance = run.stance,
                        .sword = run.sword,
                        .kick_slash = run.kick_slash,
                        .gun = run.gun,
                        .shared = run.shared,
                        .weapons = run.weapons,
                        .results = run.results,
                        .stillwater = run.stillwater,
                        .pilot_hit = run.pilot_hit,
                        .loco = run.loco,
                        .camera = run.camera,
                        .blade_specials = run.blade_specials,
                        .tick = run.tick,
                        .mission_time = run.mission_time,
                        .pilot_position = run.pilot_position,
                        .pilot_velocity = run.pilot_velocity,
                        .pilot_yaw = run.pilot_yaw,
                        .pilot_pitch = run.pilot_pitch,
                        .kit = run.kit,
                        .frame_class = run.frame_class,
                        .boss_kind = run.boss_kind,
                        .screen = run.screen,
                        .hangar_orbit = run.modes.hangar_orbit,
                        .fire_held = run.controls.fire_held,
                        .dampers_level = run.module_levels[MODULE_DAMPERS]};
}

inline BossPoseReads boss_pose_reads(const KsRun& run) {
  return BossPoseReads{.boss_kind = run.boss_kind,
                       .boss_phase = run.boss_phase,
                       .boss_windup = run.boss_windup,
                       .boss_windup_total = run.boss_windup_total,
                       .boss_recoil = run.boss_recoil,
                       .boss_charge_time = run.boss_charge_time,
                       .boss_stagger = run.boss_stagger,
                       .entrance_time = run.entrance_time,
                       .down_ticks = run.down_ticks,
                       .last_boss_damage_tick = run.damage.last_boss_damage_tick,
                       .hit_stop_strength = run.damage.hit_stop_strength,
                       .tick = run.tick};
}
