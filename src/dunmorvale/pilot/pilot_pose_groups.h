// The pose layer's records of the pilot's groups, filled from their owners' fields: by the frame
// driver before a pose, and by the pilot's movement afresh after each of its own writes.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/pilot/pilot_records.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/combat/combat_records.h"
#include "dunmorvale/modes/modes_records.h"

// Copies the values that poses need out of each owner's record into a small read record, one
// function per owner, so pose code such as blade_pose depends on the read records and not on the
// owners' full state. Nothing here scales, clamps or checks a value, and no function changes its
// source. A result holds the owner's state at the moment of the call, so it has to be built again
// after the owner writes. Fields left out are not passed on: the spare ones in KsPilotMotion have
// their live values in the locomotion, camera and results records, which have functions of their
// own below.
inline MotionPoseReads motion_pose_reads(const KsPilotMotion& motion) {
  return MotionPoseReads{.aim_pitch_offset = motion.aim_pitch_offset,
                         .aim_yaw_offset = motion.aim_yaw_offset,
                         .air_weight = motion.air_weight,
                         .dash_dir = motion.dash_dir,
                         .descent_blend = motion.descent_blend,
                         .fall_tick = motion.fall_tick,
                         .flow_clock = motion.flow_clock,
                         .fore_speed = motion.fore_speed,
                         .gait_phase = motion.gait_phase,
                         .ground_speed = motion.ground_speed,
                         .hover_active = motion.hover_active,
                         .kick_side = motion.kick_side,
                         .kick_tick = motion.kick_tick,
                         .landing_shake = motion.landing_shake,
                         .landing_strength = motion.landing_strength,
                         .move_dir = motion.move_dir,
                         .move_weight = motion.move_weight,
                         .pilot_forward = motion.pilot_forward,
                         .pilot_right = motion.pilot_right,
                         .side_speed = motion.side_speed,
                         .skate_weight = motion.skate_weight,
                         .skating = motion.skating,
                         .skid_tick = motion.skid_tick,
                         .stomp_tick = motion.stomp_tick,
                         .stomping = motion.stomping,
                         .sway_spring1 = motion.sway_spring1,
                         .sway_spring2 = motion.sway_spring2,
                         .sway_spring3 = motion.sway_spring3,
                         .sword_blend = motion.sword_blend,
                         .sword_hover_weight = motion.sword_hover_weight,
                         .threat_near = motion.threat_near,
                         .thrust_level = motion.thrust_level,
                         .touchdown_tick = motion.touchdown_tick};
}

// The ticks are passed raw because the blade pose compares them with each other, so they must all
// come from the same moment. With slash_end_tick 240, a slash_tick of 241 can count as a swing
// chained from the last one, while 242 can't. A third_swing_tick equal to a nonzero slash_tick
// marks the heavy swing, and a piston_tick equal to it marks a piston slash.
inline SwordPoseReads sword_pose_reads(const KsSword& sword) {
  SwordPoseReads r{.blade_tips = {},
                   .blade_inners = {},
                   .blade_history_count = sword.blade_history_count,
                   .dash_slash = sword.dash_slash,
                   .lunge_tick = sword.lunge_tick,
                   .piston_dir = sword.piston_dir,
                   .piston_recoil = sword.piston_recoil,
                   .piston_tick = sword.piston_tick,
                   .reversal_slash_tick = sword.reversal_slash_tick,
                   .reversal_tick = sword.reversal_tick,
                   .second_swing = sword.second_swing,
                   .slash_end_offset = sword.slash_end_offset,
                   .slash_end_rot = sword.slash_end_rot,
                   .slash_end_tick = sword.slash_end_tick,
                   .slash_follow = sword.slash_follow,
                   .slash_tick = sword.slash_tick,
                   .swing_phase = sword.swing_phase,
                   .sword_drawn = sword.sword_drawn,
                   .third_swing_tick = sword.third_swing_tick};
  // Splits the history's tip and inner pairs into two parallel arrays. All 12 slots are copied
  // whatever blade_history_count says, so a reader has to use the count to tell which entries are
  // filled. The bound must match the size of the arrays on both sides.
  for (u32 i = 0; i < 12; i++) {
    r.blade_tips[i] = sword.blade_history[i].tip;
    r.blade_inners[i] = sword.blade_history[i].inner;
  }
  return r;
}

// A kick_slash_tick of 0 means no kick slash, and the blade pose then takes 1000 ticks as elapsed.
// Started at 490 and read at tick 500, it gives 10, inside the 16-tick dash window.
inline KickSlashPoseReads kick_slash_pose_reads(const KsKickSlash& kick_slash) {
  return KickSlashPoseReads{.kick_slash_tick = kick_slash.kick_slash_tick, .kick_slash_turn = kick_slash.kick_slash_turn};
}

// aim_target_point is handed over even when has_aim_target is zero, so the flag has to be read
// along with it.
inline GunPoseReads gun_pose_reads(const KsGunAim& gun) {
  return GunPoseReads{.aim_dir = gun.aim_dir,
                      .aim_point = gun.aim_point,
                      .aim_target_point = gun.aim_target_point,
                      .gun_raise = gun.gun_raise,
                      .gun_ready = gun.gun_ready,
                      .has_aim_target = gun.has_aim_target,
                      .shot_kick_time = gun.shot_kick_time};
}

// The prompt's values have two owners: direction and tick come from here, state and slash tick
// from weapons_pose_reads.
inline SharedPoseReads shared_pose_reads(const KsPilotShared& shared) {
  return SharedPoseReads{.lunge_target = shared.lunge_target,
                         .prompt_direction = shared.prompt_direction,
                         .prompt_tick = shared.prompt_tick,
                         .sunbreak_flash = shared.sunbreak_flash,
                         .sunbreak_selected = shared.sunbreak_selected,
                         .sunbreak_toggle_tick = shared.sunbreak_toggle_tick};
}

// prompt_state shapes the blade's swing only while prompt_slash_tick equals the sword's nonzero
// slash_tick, so this record and the sword's must be filled for the same moment.
inline WeaponsPoseReads weapons_pose_reads(const KsWeaponsStep& weapons) {
  return WeaponsPoseReads{.prompt_slash_tick = weapons.prompt_slash_tick, .prompt_state = weapons.prompt_state};
}

inline ResultsPoseReads results_pose_reads(const KsKillResults& results) {
  ResultsPoseReads r{};
  // The order of the slots matters: the blade pose reads slots 2 and 3 by index. A value of 1 in
  // slot 2, for instance, lifts the grip centre by 0.93 in the hip frame and lowers the blade's
  // elevation by 0.94.
  for (u32 i = 0; i < 4; i++) r.result_pose[i] = results.result_pose[i];
  return r;
}

// reaction_point shares the space of the final grips: the blade pose takes its reach offset away
// before aiming at the point.
inline StillwaterPoseReads stillwater_pose_reads(const KsStillwater& stillwater) {
  return StillwaterPoseReads{.reaction_point = stillwater.reaction_point,
                             .reaction_tick = stillwater.reaction_tick,
                             .reaction_kind = stillwater.reaction_kind};
}

inline PilotHitPoseReads pilot_hit_pose_reads(const KsPilotHit& pilot_hit) {
  return PilotHitPoseReads{.hit_dir = pilot_hit.hit_dir, .hit_tick = pilot_hit.hit_tick, .hit_strength = pilot_hit.hit_strength};
}

inline LocoPoseReads loco_pose_reads(const KsLocomotion& loco) {
  return LocoPoseReads{.stomp_fall_weight = loco.stomp_fall_weight};
}

// Both offsets go over unfaded. The blade pose scales them by sword_blend and by how far the pilot
// is from airborne or skating, so fading them here would apply it twice.
inline CameraPoseReads camera_pose_reads(const KsPilotCamera& camera) {
  return CameraPoseReads{.arm_pitch_offset = camera.arm_pitch_offset, .arm_yaw_offset = camera.arm_yaw_offset};
}

inline BladeSpecialsPoseReads blade_specials_pose_reads(const KsBladeSpecials& blade_specials) {
  return BladeSpecialsPoseReads{.lunge_candidate = blade_specials.lunge_candidate};
}
