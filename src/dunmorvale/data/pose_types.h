// Records produced by the pose functions. Several of them also live inside the run and
// enemy records (foot states, hunter feet, wreck snapshots), so they are plain and
// fixed-size, in the order their readers expect.
#pragma once

#include "dunmorvale/data/ks_math.h"

// One leg's sample of a four-step gait cycle.
struct GaitLegPhase {
  i32 step;  // 0..3
  f32 side;  // +1 or −1
  f32 w0, w1, w2, w3;
};

// The fifteen action weights of the pilot frame.
struct MechActionWeights {
  f32 skate_sword;
  f32 dash_crouch;
  f32 dash_land;
  f32 dash_turn;
  f32 dash_swerve;
  f32 slam_slash;
  f32 slam_strength;
  f32 slam_shudder;
  f32 reversal;
  f32 piston_thrust;
  f32 piston_follow;
  f32 kick_swing;
  f32 kick_plant;
  f32 stomp_impact;
  f32 stomp_strength;
};

// Pose of the pilot frame: 49 floats (the 15 weights, then the body, then the 8 gait values).
struct MechPose {
  MechActionWeights weights;
  vec3 pelvis;
  vec3 reach;
  quat body_rot;
  quat hip_rot;
  quat torso_rot;
  quat chest_rot;
  f32 recoil;
  f32 slash;
  f32 sweep;
  f32 ready;
  f32 gait[8];
};

// One planted or released foot of the pilot frame.
struct FootState {
  vec3 pos;
  vec3 offset;
  f32 yaw;
  f32 yaw_offset;
  u32 planted;
};

// Point, toe pitch and the foot's own gait phase.
struct MechFootTarget {
  vec3 point;
  f32 toe_pitch;
  f32 phase;
};

struct MechLegPose {
  vec3 knee;
  vec3 foot;
  quat thigh_rot;
  quat shin_rot;
  quat foot_rot;
};

struct MechArmPose {
  vec3 elbow;
  vec3 hand;
  quat upper_rot;
  quat fore_rot;
};

struct MechGunPose {
  vec3 grip;
  vec3 support;
  vec3 muzzle;
  quat rot;
  f32 weight;
};

struct BladePose {
  quat grip_rot;
  quat blade_rot;
  vec3 dir;
  vec3 right_grip;
  vec3 left_grip;
  f32 rest_weight;
  f32 weight;
  f32 length;
};

struct HunterBodyPose {
  vec3 position;
  vec3 neck;
  quat heading;
  quat body;
  quat head;
  quat fore;
  quat aft;
  f32 scale;
  f32 crouch;
  f32 strike;
  f32 arc;
  f32 windup;
  f32 bite;
  i32 mire_rig;
};

struct HunterLimb {
  vec3 hip;
  vec3 knee;
  vec3 foot;
};

struct HunterRig {
  vec3 head_position;
  vec3 head_scale;
  quat head_rotation;
  u32 fang_count;
  quat fangs[2];
  u32 limb_count;
  HunterLimb limbs[6];
};

// One foot of a hunter or guard, kept by the gait steps.
struct HunterFoot {
  vec3 pos;
  vec3 from;
  vec3 to;
  f32 progress;
};

struct GuardBodyPose {
  vec3 position;
  quat heading;
  quat body;
  f32 open;
  f32 strike;
  f32 windup;
  f32 sway;
  f32 step_pitch;
};

struct ShriekerPose {
  quat body;
  f32 wing_1, wing_2, wing_3;
  f32 bank;
  f32 wing_4, wing_5, wing_6;
};

struct HunterReaction {
  vec3 offset;
  quat rotation;
  f32 knock;
  f32 recoil;
};

struct WreckBodyPose {
  vec3 position;
  vec3 pivot;
  quat rotation;
  f32 land_time;
  f32 scale;
};

static_assert(sizeof(MechPose) == 49 * 4, "MechPose layout");
