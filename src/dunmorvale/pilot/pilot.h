#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/pilot/pilot_records.h"
#include "dunmorvale/poses/poses_records.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/world/world_records.h"
#include "dunmorvale/hunters/hunters_records.h"
#include "dunmorvale/bosses/bosses_records.h"

// The slab cues of breached yard gates: the debris event and the cue point, 26 and 48 ticks after
// a gate is breached.
void pilot_gate_cues(KsPilotUpdate& update, u32* run_events, const KsCity* city, u32 tick);
// What the movement of one live tick writes: the pilot's groups, the swing and gun groups its
// slash, lunge and kick-slash starts write, the presses it uses up, the stance of the foot
// contacts, the Gauntlet card's fade, the yard contact, the overheat lock a dash's heat sets, and
// the pilot's values beside them.
struct LocomotionGroups {
  KsPilotMotion& motion;
  KsLocomotion& loco;
  KsPilotCamera& camera;
  KsPilotStance& stance;
  KsSword& sword;
  KsPilotShared& shared;
  KsOverheat& overheat;
  KsKickSlash& kick_slash;
  KsShots& shots;
  KsWeaponsStep& weapons;
  KsGunAim& gun;
  KsKillResults& results;
  KsYardContact& yard;
  u32* tick;
  f32* mission_time;
  vec3* pilot_position;
  vec3* pilot_velocity;
  f32* pilot_yaw;
  f32* pilot_pitch;
  f32* boost;
  f32* heat;
  f32* camera_clear;
  f32* camera_side;
  f32* camera_dist;
  f32* camera_fov;
  u32* run_events;
};
// What the movement reads: the pose reads of the same groups (the values of the groups it writes
// and its tick values are taken afresh from them as the move goes), the boss it may turn toward or circle, the hunters' strikes,
// the mode and the frame's fit, the invulnerability after a hit and the threat meter.
struct LocomotionReads {
  const KsControls& controls;
  PilotPoseReads pose;
  const KsBossAttack& attack;
  const KsBossFronts& fronts;  // the Vazer Ovovezaru's body
  const KsStrikeCues& strikes;
  const KsPilotHit& pilot_hit;
  u32 boss_kind;
  vec3 boss_position;
  f32 boss_yaw;
  u32 boss_phase;
  f32 boss_stagger;
  f32 chamber_clock;  // chambers.chamber_clock
  f32 boss_charge_time;
  f32 entrance_time;
  u32 stage_tick;
  u32 mode;
  u32 screen;
  u32 frame_class;
  u32 kit;
  const u32 (&module_levels)[MODULE_COUNT];
  u32 directive_set;   // the profile's directives
  u32 profile_system;  // the profile's fitted system (2: the thrusters)
  f32 threat_meter;    // encounter.threat_meter
};
// The frame turns by the tick's look deltas, which the caller clears after the move. Returns the
// presses the move took (the dash, lift, kick and slash presses, and the kick slash's takes) and
// the slash it raised (a queued jump slash, the kick slash's cut), for the caller to write into
// the controls.
PressHandback pilot_locomotion(const LocomotionGroups& g, const LocomotionReads& in, KsCity* city);
// What the weapons read of the pilot's movement, as it stands.
PilotMotionReads pilot_motion_reads(const KsPilotMotion& motion, const KsLocomotion& loco);
// Applies what a weapons step set of the pilot's movement: its action events, the kick's dust,
// the thruster cooldown, the cleared dash buffer, the started dash and the cleared sword blend.
void pilot_apply_weapon_moves(KsLocomotion& loco, KsPilotMotion& motion, const WeaponMoves& moves);
// The piston thrust's recoil and the lock-on lunge move the frame this tick: 1 when one of them set
// the ground velocity.
u32 pilot_recoil_and_lunge(KsSword& sword, KsPilotShared& shared, vec3* pilot_velocity, const KsControls& controls,
                           const KsPilotHit& pilot_hit, const KsPilotMotion& motion, const KsLocomotion& loco,
                           vec3 pilot_position, u32 kick_slash_tick, u32 tick, u32 mode);
// 1 when a new slash is about to start: the last swing is over, the sword is in hand and SLASH was
// pressed or buffered.
u32 slash_start_due(const KsSword& sword, const KsPilotMotion& motion, const KsPilotShared& shared, const KsControls& controls);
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
