#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"

struct EcsIter;

void step_system(EcsIter* it);
void pilot_update(KsRun* run, KsCity* city);
void pilot_locomotion(KsRun* run, KsCity* city);
// The piston thrust's recoil and the lock-on lunge move the frame this tick: 1 when one of them set
// the ground velocity.
u32 pilot_recoil_and_lunge(KsSword& sword, KsPilotShared& shared, vec3* pilot_velocity, const KsControls& controls,
                           const KsPilotMotion& motion, const KsLocomotion& loco, vec3 pilot_position, u32 kick_slash_tick,
                           u32 tick, u32 mode);
// 1 when a new slash is about to start: the last swing is over, the sword is in hand and SLASH was
// pressed or buffered.
u32 slash_start_due(const KsSword& sword, const KsPilotMotion& motion, const KsPilotShared& shared, const KsControls& controls);
// Keeps where the blade will be at the swing's end (grip rotation and offset in the body frame),
// from the frame's pose and the blade's pose at that point of the swing.
void slash_start_capture(KsSword& sword, const MechPose& pose, const BladePose& blade, u32 tick);
// What the look step reads besides the controls: the boss it may turn toward, the aim and the swing.
struct LookReads {
  u32 tick;
  u32 stage_tick;
  u32 boss_kind;
  u32 boss_phase;
  f32 boss_hull;
  vec3 boss_turn_target;  // the boss's exposed weak point (its core without one), or its position
  f32 camera_clear;
  vec3 pilot_position;
  u32 lunge_active;
  vec3 lunge_target;
  u32 has_aim_target;
  vec3 aim_target_point;
  u32 sword_drawn;
  f32 swing_phase;
  f32 dash_envelope;  // the kick slash's turn-back swing
};
// Look and facing steps before the movement; yaw at the start of the tick in, aim offsets out.
void pilot_look_step(KsPilotCamera& camera, KsPilotMotion& motion, f32* pilot_yaw, f32* pilot_pitch, const KsControls& controls,
                     const LookReads& in, f32 yaw_before);
// The aim direction from the facing and the pitch.
vec3 pilot_aim_dir(vec3 forward, f32 pitch);
// What the camera boom reads of the frame, the aim and the boss.
struct BoomReads {
  vec3 pilot_position;
  vec3 pilot_right;
  vec3 aim_dir;
  u32 boss_kind;
  u32 boss_phase;
  f32 entrance_time;
  u32 mode;
};
// The third-person boom behind the aim: the look point, the eye pulled in by walls (trying the
// other shoulder when blocked), the near fade and the lift of a pulled-in eye.
void pilot_camera_boom(KsPilotCamera& camera, f32* camera_clear, f32* camera_side, f32* camera_dist, const BoomReads& in,
                       const KsCity* city);
// The muzzle at the gun hand, out along the aim by the selected gun's barrel.
vec3 pilot_muzzle_point(vec3 gun_hand, vec3 aim_dir, u32 sunbreak_selected, u32 kit);
// What the camera step reads after the camera boom: the boss it may assist toward, the frame's
// state and the boom's clear fraction.
struct CameraReads {
  u32 boss_kind;
  u32 boss_phase;
  vec3 boss_position;
  f32 boss_charge_time;
  f32 boss_hull;
  f32 threat_meter;
  u32 sword_drawn;
  vec3 pilot_position;
  f32 camera_clear;
  f32 dash_timer;
};
// Ground assist, the Behemoth's aim assist, field of view and the aim ray, after the aim
// direction and the camera boom.
void pilot_camera_step(KsPilotCamera& camera, KsGunAim& gun, f32* camera_fov, const KsControls& controls,
                       const KsPilotMotion& motion, const CameraReads& in, const KsCity* city);
