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
