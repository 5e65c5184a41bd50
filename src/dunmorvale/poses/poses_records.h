// The run groups the poses own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// A wreck: the pose a hunter died in (or a falling boss piece), which the scene's wreck drawing
// plays on from its kill tick. The floor height is where its pieces come to rest, which the
// scene finds in the city when it takes the wreck in (wreck_on_floor).
struct WreckSnapshot {
  i32 kind_code;
  i32 hit_level;
  ShriekerPose flier_pose;
  vec3 push_velocity;
  i32 is_flier;
  HunterRig rig;
  vec3 position;
  f32 scale;
  f32 floor_height;
  u32 tick;
  u32 variant;
  i32 four_leg_kind;
  quat body_rotation;
  i32 kill_type;
  vec3 push_dir;
};

// Foot contacts and turning in place.
struct KsPilotStance {
  FootState feet[2];
  f32 torso_twist;
  u32 turn_stepping;
  u32 step_count;
  u32 step_side;
  f32 step_sway;
  vec3 foot_point;
  f32 foot_side;
  f32 foot_impact;
};

// Impacts and the weapon-kill chain.
struct KsImpacts {
  f32 impact_strength;  // spare: the value is damage.hit_stop_strength
  f32 impact_pulse;
  u32 kill_chain;
  u32 kill_chain_until;
};
