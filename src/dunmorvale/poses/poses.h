// The procedural poses of the pilot frame, its arc sword, the hunters, guards, fliers and
// wrecks. Every function is pure apart from the gait steps, the foot contacts and the kill
// snapshot, which write only the record they are given; simulation and scene call the same
// functions, so what is drawn is what is hit.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses_records.h"
#include "dunmorvale/world/world_records.h"

// What the pilot frame's poses read, filled by the caller from the owners' fields: one record for
// each group the values come from, named as the group is, so that a pose reads `in.motion.gait_phase`.
// A step that writes one of those groups and then poses the frame again fills the record afresh.
struct MotionPoseReads {
  f32 aim_pitch_offset;
  f32 aim_yaw_offset;
  f32 air_weight;
  vec3 dash_dir;
  f32 descent_blend;
  u32 fall_tick;
  f32 flow_clock;
  f32 fore_speed;
  f32 gait_phase;
  f32 ground_speed;
  u32 hover_active;
  f32 kick_side;
  u32 kick_tick;
  f32 landing_shake;
  f32 landing_strength;
  vec3 move_dir;
  f32 move_weight;
  vec3 pilot_forward;
  vec3 pilot_right;
  f32 side_speed;
  f32 skate_weight;
  u32 skating;
  u32 skid_tick;
  u32 stomp_tick;
  u32 stomping;
  f32 sway_spring1;
  f32 sway_spring2;
  f32 sway_spring3;
  f32 sword_blend;
  f32 sword_hover_weight;
  u32 threat_near;
  f32 thrust_level;
  u32 touchdown_tick;
};
struct SwordPoseReads {
  vec3 blade_tips[12];    // sword.blade_history's tips
  vec3 blade_inners[12];  // and its points at 0.77 of the length
  u32 blade_history_count;
  u32 dash_slash;
  u32 lunge_tick;
  vec3 piston_dir;
  u32 piston_recoil;
  u32 piston_tick;
  u32 reversal_slash_tick;
  u32 reversal_tick;
  u32 second_swing;
  vec3 slash_end_offset;
  quat slash_end_rot;
  u32 slash_end_tick;
  f32 slash_follow;
  u32 slash_tick;
  f32 swing_phase;
  u32 sword_drawn;
  u32 third_swing_tick;
};
struct KickSlashPoseReads {
  u32 kick_slash_tick;
  f32 kick_slash_turn;
};
struct GunPoseReads {
  vec3 aim_dir;
  vec3 aim_point;
  vec3 aim_target_point;
  f32 gun_raise;
  f32 gun_ready;
  u32 has_aim_target;
  f32 shot_kick_time;
};
struct SharedPoseReads {
  vec3 lunge_target;
  vec3 prompt_direction;
  u32 prompt_tick;
  f32 sunbreak_flash;
  u32 sunbreak_selected;
  u32 sunbreak_toggle_tick;
};
struct WeaponsPoseReads {
  u32 prompt_slash_tick;
  u32 prompt_state;
};
struct ResultsPoseReads {
  f32 result_pose[4];  // the result screen's arms and head
};
struct StillwaterPoseReads {
  vec3 reaction_point;
  u32 reaction_tick;
  u32 reaction_kind;
};
struct PilotHitPoseReads {
  vec3 hit_dir;
  u32 hit_tick;
  f32 hit_strength;
};
struct LocoPoseReads {
  f32 stomp_fall_weight;
};
struct CameraPoseReads {
  f32 arm_pitch_offset;
  f32 arm_yaw_offset;
};
struct BladeSpecialsPoseReads {
  u32 lunge_candidate;
};

// What the pilot frame's poses read: the pilot's groups' values and the few values beside them.
// The steps that write the stance hand over the stance this record reads as well.
struct PilotPoseReads {
  MotionPoseReads motion;
  const KsPilotStance& stance;
  SwordPoseReads sword;
  KickSlashPoseReads kick_slash;
  GunPoseReads gun;
  SharedPoseReads shared;
  WeaponsPoseReads weapons;
  ResultsPoseReads results;
  StillwaterPoseReads stillwater;
  PilotHitPoseReads pilot_hit;
  LocoPoseReads loco;
  CameraPoseReads camera;
  BladeSpecialsPoseReads blade_specials;
  u32 tick;
  f32 mission_time;
  vec3 pilot_position;
  vec3 pilot_velocity;
  f32 pilot_yaw;
  f32 pilot_pitch;
  u32 kit;
  u32 frame_class;
  u32 boss_kind;
  u32 screen;
  f32 hangar_orbit;   // modes.hangar_orbit
  u32 fire_held;      // controls.fire_held
  u32 dampers_level;  // module_levels[MODULE_DAMPERS]
};


// ---- Shared curves and timing ---------------------------------------------------------

// Ticks since an event tick as an unsigned difference converted to float.
static inline f32 ticks_since(u32 tick, u32 event_tick) { return (f32)(u32)(tick - event_tick); }
static inline f32 ticks_since(const PilotPoseReads& in, u32 event_tick) { return (f32)(u32)(in.tick - event_tick); }

f32 swing_sweep_curve(f32 x, i32 side);
// The flinch of the last hit taken (its tick and strength); the dampers' level shortens it.
f32 hit_flinch_curve(u32 hit_tick, f32 hit_strength, u32 tick, u32 dampers_level);
f32 dash_crouch_curve(u32 kick_slash_tick, u32 tick);
// The slash that follows a kick slash 16 ticks on, while it swings.
bool dash_slash_chain(u32 kick_slash_tick, u32 slash_tick, f32 swing_phase);
// The follow-through of the current slash: none for a fall or piston slash, a short one after a
// kick slash, and to the side of the swing otherwise.
f32 slash_follow_weight(u32 slash_tick, u32 piston_tick, u32 second_swing, u32 kick_slash_tick, u32 fall_tick, u32 tick);
f32 landing_dip_curve(f32 landing_shake, f32 landing_strength, f32 thrust_level, f32 air_weight);
// The blade's clash with the Regent after a block or parry (the Stillwater reaction's tick and
// kind) of the current slash.
f32 regent_clash_window(u32 reaction_tick, u32 reaction_kind, u32 slash_tick, u32 boss_kind, u32 tick);
// What the boss's action weights read: its attack timers and the last hit it took.
struct BossPoseReads {
  u32 boss_kind;
  u32 boss_phase;
  f32 boss_windup;
  f32 boss_windup_total;
  f32 boss_recoil;
  f32 boss_charge_time;
  f32 boss_stagger;
  f32 entrance_time;
  u32 down_ticks;
  u32 last_boss_damage_tick;  // damage.last_boss_damage_tick
  f32 hit_stop_strength;      // damage.hit_stop_strength
  u32 tick;
};
// Wind-up, release, recoil, hit flinch.
f32* boss_pose_weights(f32 out[4], const BossPoseReads& in);
f32 follow_smooth(f32* fast, f32* slow, f32 target, f32 lo, f32 hi, f32 rate);
GaitLegPhase* gait_leg_phase(GaitLegPhase* out, f32 time, f32 period, u32 leg);
vec3* ik_joint_point(vec3* out, vec3 root, vec3 target, f32 upper, f32 lower, f32 swing);

// Pilot envelopes and targets of the combat rules that the poses read.
f32 dash_envelope(u32 kick_slash_tick, f32 kick_slash_turn, u32 frame_class, u32 tick);
f32 lunge_envelope(u32 lunge_tick, u32 tick);
vec3* hunter_aim_point(vec3* out, const KsEnemy* e);

// ---- The pilot frame --------------------------------------------------------------------

void mech_action_weights(MechActionWeights* out, const PilotPoseReads& in, f32 x);
void mech_base_pose(MechPose* out, const PilotPoseReads& in, f32 x);
void mech_base_pose_now(MechPose* out, const PilotPoseReads& in);

MechPose mech_body_pose(const PilotPoseReads& in);
quat mech_hip_rotation(const MechPose* p);
vec3 mech_hip_point(const MechPose* p, f32 s);
vec3 mech_chest_point(const MechPose* p);
vec3 mech_shoulder_point(const MechPose* p, f32 s);
quat jet_rotation(const PilotPoseReads& in, quat q);
void slash_arc_sample(const PilotPoseReads& in, f32 age, vec3* tip, vec3* inner);

MechFootTarget mech_foot_home(const PilotPoseReads& in, f32 s);
MechFootTarget mech_foot_target(const PilotPoseReads& in, const MechPose* p, f32 s);
MechLegPose mech_leg_pose(const PilotPoseReads& in, const MechPose* p, f32 s, vec3 hip);
// The gait steps: they write the stance `in` reads, the footstep event bit and the turn-step timer.
MechPose mech_pose_lean(KsPilotStance* stance, u32* run_events, f32* turn_step_timer, const PilotPoseReads& in,
                        u32 unsettled, f32 previous_phase);
void mech_foot_contacts(KsPilotStance* stance, u32* run_events, const PilotPoseReads& in, u32 unsettled, f32 dy);

quat mech_upper_arm_rotation(const PilotPoseReads& in, const MechPose* p, f32 s);
MechArmPose mech_arm_solve(const PilotPoseReads& in, const MechPose* p, f32 s);
MechGunPose mech_gun_arm_pose(const PilotPoseReads& in, const MechPose* p);
MechArmPose mech_arm_pose(const PilotPoseReads& in, const MechPose* p, const BladePose* blade, f32 s);
vec3 mech_muzzle_point(const PilotPoseReads& in);

BladePose blade_pose(const PilotPoseReads& in, MechPose pose, f32 p);
void blade_finger_pose(const BladePose* b, u32 type, vec3* point, quat* rotation);

// ---- Hunters ------------------------------------------------------------------------------

HunterBodyPose hunter_full_pose(const KsEnemy* e);
HunterBodyPose hunter_body_pose(const KsEnemy* e);
void hunter_gait_pose(HunterBodyPose* pose, const KsEnemy* e, f32 g);
void hunter_gait_layer(HunterBodyPose* pose, const KsEnemy* e, f32 g);
HunterRig hunter_legs_pose(const KsEnemy* e, HunterBodyPose* pose);
HunterLimb hunter_limb_pose(const KsEnemy* e, const HunterBodyPose* pose, u32 i);
vec3 hunter_limb_anchor(const HunterBodyPose* pose, u32 i);
vec3 hunter_foot_rest(const KsEnemy* e, const HunterBodyPose* pose, u32 i);
vec3 hunter_strike_foot(const KsEnemy* e, const HunterBodyPose* pose, u32 i, vec3 foot);
vec3 hunter_mouth_point(const HunterBodyPose* pose);

HunterReaction hunter_hit_reaction(const KsEnemy* e, u32 tick);
HunterBodyPose hunter_apply_hit_reaction(const KsEnemy* e, HunterBodyPose* pose, u32 tick);

// ---- Guards and fliers ----------------------------------------------------------------------

vec3 guard_leg_anchor(const KsEnemy* e, u32 leg);
GuardBodyPose guard_body_pose(const KsEnemy* e, u32 tick);
HunterLimb guard_leg_pose(const KsEnemy* e, const GuardBodyPose* p, u32 leg);
ShriekerPose shrieker_pose(const KsEnemy* e);

// ---- Kill snapshots and wrecks ----------------------------------------------------------------

// What a kill snapshot reads of the pilot: the way the kill pushes the wreck, and the tick.
struct KillPushReads {
  MotionPoseReads motion;
  u32 second_swing;  // sword.second_swing: a backhand cut pushes to the left
  vec3 pilot_position;
  u32 tick;
};

// Keeps the dying hunter's pose as the next of the 32 wrecks (none when all are taken) and
// counts a weapon kill into the kill chain.
void hunter_kill_snapshot(WreckSnapshot wrecks[32], u32* wreck_count, KsImpacts* impacts, const KillPushReads& in,
                          const KsEnemy* e);
// Keeps a falling boss piece as the next of the 32 wrecks (none when all are taken): its point,
// size, stamp tick and part, every other field zero.
void debris_snapshot(WreckSnapshot wrecks[32], u32* wreck_count, u32 stamp_tick, vec3 point, f32 size, u32 part);
// The wreck as it comes to rest on a floor at this height.
WreckSnapshot wreck_on_floor(const WreckSnapshot& s, f32 floor_height);
WreckBodyPose* wreck_body_pose(WreckBodyPose* out, const WreckSnapshot* s, f32 t);
WreckBodyPose* wreck_topple_pose(WreckBodyPose* out, const WreckSnapshot* s, f32 t);
f32 wreck_limb_side(const WreckSnapshot* s);
vec3* snapshot_point_to_world(vec3* out, const WreckSnapshot* s, const WreckBodyPose* body, vec3 point);
HunterLimb* wreck_leg_pose(HunterLimb* out, const WreckSnapshot* s, const WreckBodyPose* body, u32 limb, f32 t);
HunterLimb* wreck_topple_leg_pose(HunterLimb* out, const WreckSnapshot* s, const WreckBodyPose* body, u32 leg, f32 t);
WreckBodyPose wreck_half_pose(const WreckSnapshot* s, f32 t, u32 half);
vec3 wreck_arc_point(const WreckSnapshot* s, f32 t, f32* out_age);

// ---- City queries the gait steps use --------------------------------------------------------

// Closest points a on p0-p1 and b on q0-q1, both parameters clamped to 0..1; a segment of
// squared length at most 1e-8 is a point, and parallel segments take the first one's start.
void segment_closest_points(vec3 p0, vec3 p1, vec3 q0, vec3 q1, vec3* a, vec3* b);
// Shortest-arc rotation from a to b (both normalised here).
quat quat_from_to(vec3 a, vec3 b);
// Rotation whose +z axis is d normalised, x axis normalise(up × d), y = z × x.
quat quat_look(vec3 d);
