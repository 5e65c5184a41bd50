// The run groups the bosses own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// One body segment of the Vazer Ovovezaru; segment 0 is the head. The three springs are pose
// offsets its drawing applies.
struct StormPart {
  vec3 position;
  quat rotation;
  f32 bend;
  f32 turn;
  f32 roll;
};

// One leg of a six-legged boss walker: the current foot and the step it is taking.
struct WalkerLeg {
  vec3 foot;
  vec3 swing_from;
  vec3 swing_to;
  f32 swing;  // step progress 0..1; 0 = planted
};

// Boss attack cycle, weak points and hull. The wind-up, its full length, the active time and the
// charge time are the run's boss_windup, boss_windup_total, boss_recoil and boss_charge_time.
struct KsBossAttack {
  u32 attack_armed;
  f32 attack_cooldown;
  f32 attack_length;
  f32 node_fade[3];
  f32 boss_bob;
  f32 down_crouch;
  u32 attack_kind;
  u32 nodes_broken;
  f32 node_hp[3];
  f32 boss_crouch;
  vec3 attack_origin;
  vec3 attack_end;
  u32 attack_count;
  u32 dodge_count;
  vec3 attack_aim;
  f32 boss_hull;
};

// The Siege Behemoth: anti-air volley, side beam ends, charge contact and heading, and the
// ground impact point of its fall.
struct KsBehemoth {
  u32 air_volley;
  vec3 side_shot_end_left;
  vec3 side_shot_end_right;
  u32 attack_contact;
  vec3 boss_heading;
  vec3 impact_point;
};

// Walker legs of the six-legged bosses.
struct KsWalker {
  f32 boss_speed;
  f32 boss_gait;
  f32 boss_gait_phase;
  u32 walker_leg_count;
  WalkerLeg walker_legs[6];
  u32 walker_group;
  u32 walker_landed;
};

// The procedural rig of the Hollow Regent and its two wardens, and the pose solved from it. The
// rig is a plain record: the Regent's lives in the duel's group, a warden's in the spare bytes of
// its hunter record, so it must stay within those bytes (checked in regent.h).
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

// The Regent duel: the Regent's rig, the wardens' pacing, the events the effects read, the
// copy of the attacking fighter's rig and the ring of hazard points.
struct KsDuel {
  RegentRig regent_rig;
  u32 regent_slash_id;  // the slash that last touched the Regent
  u32 warden_busy_until;
  u32 duel_events;
  vec3 duel_event_point;
  u32 duel_event_warden;
  u32 wardens_ready;
  RegentRig attacker_rig;
  vec3 hazard_points[6];
  u32 hazard_ticks[6];
  u32 hazard_count;
};

// Stillwater: the prompt's use, the last reaction, blocks and parries.
struct KsStillwater {
  u32 prompt_used_tick;
  u32 learned_tick;
  vec3 prompt_point;
  vec3 reaction_point;
  u32 reaction_tick;
  u32 reaction_kind;
  u32 reaction_warden;
  u32 blocks;
  u32 parries;
  u32 parry_tick;
  u32 parry_slash_tick;
  vec3 parry_point;
  vec3 parry_heading;
};

// The Brood Empress's chambers: the clock that opens them one after another.
struct KsChambers {
  f32 chamber_clock;
};

// The bosses of the fronts: the Vazer Ovovezaru's flight (its place on the path, the dive and the
// rage it eases towards) and its body's parts (0 the head .. 4 the tail), the Brood Empress's
// four chamber glows.
struct KsBossFronts {
  f32 storm_path;
  f32 storm_dive;
  f32 storm_rage;
  StormPart storm_parts[5];
  f32 chamber_glow[4];
};
