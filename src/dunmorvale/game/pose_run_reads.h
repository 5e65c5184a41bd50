// The poses' input records filled from the run's owners' fields, for the frame driver and (through
// game/pose_reads.h) the tests.
#pragma once

#include "dunmorvale/pilot/pilot_pose_groups.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/game/ks_run.h"

// Most owners pass through their own pose_reads helper, so a new pose input from such a group is
// added in that helper; stance is handed over as it is. From modes, controls and module_levels
// just one value each is taken, the last picked by the MODULE_DAMPERS index. Being inline lets
// several sources include this header without duplicate definitions.
inline PilotPoseReads pilot_pose_reads(const KsRun& run) {
  return PilotPoseReads{.motion = motion_pose_reads(run.motion),
                        .stance = run.stance,
                        .sword = sword_pose_reads(run.sword),
                        .kick_slash = kick_slash_pose_reads(run.kick_slash),
                        .gun = gun_pose_reads(run.gun),
                        .shared = shared_pose_reads(run.shared),
                        .weapons = weapons_pose_reads(run.weapons),
                        .results = results_pose_reads(run.results),
                        .stillwater = stillwater_pose_reads(run.stillwater),
                        .pilot_hit = pilot_hit_pose_reads(run.pilot_hit),
                        .loco = loco_pose_reads(run.loco),
                        .camera = camera_pose_reads(run.camera),
                        .blade_specials = blade_specials_pose_reads(run.blade_specials),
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

// Last_boss_damage_tick, hit_stop_strength and boss_recoil lie in fields that weapons_step_groups
// opens for writing, so the record has to be built after the weapons step if the boss is to show
// that tick's hits. The other values are the run's own fields, with tick among them so that stored
// ticks can be set against the present one.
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
