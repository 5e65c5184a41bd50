// The procedural rig of the Hollow Regent and its two wardens, and the pose solved from it.
// The rig is a plain record: the Regent's lives in the run record, a warden's in the spare
// bytes of its hunter record, so it must stay within those bytes (checked below and in
// ks_records.h).
#pragma once

#include "dunmorvale/data/hunter_parts.h"
#include "dunmorvale/data/ks_math.h"

// 0 the Hollow Regent, 1 the swift warden, 2 the heavy warden.
typedef u32 RegentVariant;

struct RegentFoot {
  vec3 position;   // current foot point, world metres
  vec3 step_from;  // where the current step began
  vec3 step_to;    // landing point, re-aimed early in the step
  f32 foot_yaw;
  f32 step_time;
  f32 step_length;  // 0 or less: planted
};

struct RegentRig {
  // Written by the rig update.
  RegentFoot feet[2];  // [0] the side −1 foot, [1] the side +1 foot
  vec3 hand_offset;    // body units
  vec3 pelvis_offset;
  vec3 off_hand_offset;
  f32 chest_pitch;
  f32 chest_turn;
  f32 chest_roll;
  quat trunk_rotation;
  quat blade_rotation;
  f32 yaw;
  f32 pelvis_twist;
  f32 pelvis_lean;
  f32 head_nod;
  f32 gait_weight;
  f32 stride_phase;
  i32 last_step_foot;
  u32 rig_tick;  // 0: never updated

  // The duel's decision fields, only read by the rig update.
  vec3 velocity;
  vec3 attack_velocity;
  f32 reaction_timer;
  f32 recover_lock;
  f32 attack_advance;
  i32 reaction_kind;
  u32 death_tick;
  // The attack kind and the duel stage, the power-attack and attack counters are small
  // numbers held in 16 bits so that a warden's whole rig fits its hunter record.
  u16 attack_kind;
  u16 duel_stage;
  u32 attack_phase;
  u32 attack_count;
  u32 parried_slash;
  u32 hits_taken;
  u32 chain_count;
  u16 since_pressure;
  u16 since_finisher;
  f32 phase_left;
  f32 phase_length;
  f32 facing;
  f32 flinch_timer;
  f32 distance_walked;
  f32 guard_timer;
  f32 speed_weight;
  vec3 attack_origin;
  vec3 attack_target;
  vec3 previous_target;
  vec3 aim_point;
  vec3 beam_origin;
  vec3 beam_end;
  vec3 blade_prev_hand;
  vec3 blade_prev_tip;
  vec3 strike_contact;
  u32 strike_landed;
  f32 strafe;
  u16 last_power;
  u16 since_power;
  HunterRoute steer;  // the city's steering memory of the walk
};

// Result of the two-bone solve.
struct RegentLimb {
  vec3 root;
  vec3 joint;
  vec3 end;
  quat upper_rotation;
  quat lower_rotation;
  quat base_rotation;
};

struct RegentPose {
  vec3 pelvis;
  vec3 neck;
  vec3 grip;
  vec3 blade_base;
  vec3 blade_tip;
  vec3 waist;
  vec3 fist;
  vec3 head;
  vec3 breast;
  quat pelvis_rotation;
  quat grip_rotation;
  quat head_rotation;
  quat trunk_rotation;
  quat chest_rotation;
  quat blade_rotation;
  RegentLimb sword_arm;
  RegentLimb free_arm;
  RegentLimb legs[2];
  f32 scale;
};

// Bytes a hunter record keeps for a warden's rig.
static constexpr u32 REGENT_RIG_ROOM = 436;
static_assert(sizeof(RegentRig) <= REGENT_RIG_ROOM, "a warden's rig must fit its hunter record");
