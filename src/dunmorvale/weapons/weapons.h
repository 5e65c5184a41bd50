#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/weapons/presses.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/hunters/hunters_records.h"

struct EcsIter;
struct PilotPoseReads;

// What the weapons' hits write, handed in by the caller: the hit groups of a hunter's or the
// pilot's damage and of the boss's, the weapons' step (the gun's charge, the hit chain and streak,
// the shell and its blast flash), the shots, the support systems and the shared pilot state (a
// salvo's heat hold).
struct WeaponHitGroups {
  HitGroups hit;
  BossHitGroups boss;
  KsWeaponsStep& weapons;
  KsShots& shots;
  KsSupport& support;
  KsPilotShared& shared;
};
// What they read: the reads of a hit and of a hit on the boss, the boss's entrance clock, the
// aim's direction, the fitted Storm Core, and what the contacts read of the pilot's motion.
struct WeaponContactReads {
  u32 kick_tick;           // motion.kick_tick
  f32 landing_shake;       // motion.landing_shake
  f32 landing_strength;    // motion.landing_strength
  u32 stomping;            // motion.stomping
  u32 fall_tick;           // motion.fall_tick
};
struct WeaponHitReads {
  HitReads hit;
  BossHitReads boss;
  f32 entrance_time;
  vec3 aim_dir;
  u32 storm_core;
  WeaponContactReads motion;
};

// What the weapons read of the pilot's movement (pilot_motion_reads fills it): the facing, the dash
// clock, the tick of the last fall, and whether the frame stomps, skates or hovers.
struct PilotMotionReads {
  vec3 pilot_forward;
  f32 dash_timer;
  u32 fall_tick;
  u32 stomping;
  u32 skating;
  u32 hover_active;
};
// What a weapons step sets of the pilot's movement, as a result the caller applies to the pilot's
// groups right after the step (pilot_apply_weapon_moves): the action events it raises, the kick's
// dust, the thruster cooldown a lunge or a kick slash sets, the dash buffer a kick slash clears,
// the dash it starts at its cut, and the sword blend a shot clears.
struct WeaponMoves {
  u32 action_events;        // or-ed into the locomotion's
  f32 touchdown_dust;       // set when above 0
  f32 thruster_cooldown;    // set when above 0
  u32 dash_buffer_cleared;
  f32 dash_timer;           // set, with the dash's direction, when above 0
  vec3 dash_dir;
  u32 sword_blend_cleared;
  PressHandback presses;  // for the caller to write into the controls
};

// The blade's arc as the sword and the kick hold it, with the pilot's last fall and axes.
BladeArcReads blade_arc_of(const KsSword& sword, const KsKickSlash& kick_slash, u32 fall_tick, PilotAxes axes);
// The bile bolts in flight: their arcs, the cuts that send them back and their bursts; returns
// the bolts still flying at the pilot.
u32 bile_projectiles_step(const WeaponHitGroups& out, const WeaponHitReads& in, KsBile& bile, KsBladeSpecials& specials,
                          const KsSword& sword, const KsKickSlash& kick_slash, EncounterList* list, const KsCity* city);
// The kick-slash shockwave, 21 ticks after the shock was armed by a chain with kills.
void kick_slash_shockwave(const WeaponHitGroups& out, const WeaponHitReads& in, KsKickSlash& kick_slash,
                          EncounterList* list, KsCity* city);
// The kick's contact with the hunter (adds the pilot's kick dust and action event to moves) and the
// dash's or landing's contact with a ripper.
u32 kick_contact(const WeaponHitGroups& out, const WeaponHitReads& in, WeaponMoves* moves, const KsSword& sword,
                 KsEnemy* hunter, const KsCity* city);
u32 dash_landing_contact(const WeaponHitGroups& out, const WeaponHitReads& in, vec3 pilot_velocity, KsEnemy* hunter,
                         const KsCity* city);
// A reversal of the hunter's strike by the current swing; writes the sword's reversal marks, the
// specials' reversal record and the hunters' strike flags.
u32 reversal_try(const WeaponHitGroups& out, const WeaponHitReads& in, KsSword& sword, KsBladeSpecials& specials,
                 KsStrikeCues& strikes, KsEnemy* hunter, vec3 aim, u32 allowed);
// What the lock-on lunge reads besides the controls: the tick, the mode, the kick slash's start,
// the pilot's position and movement.
struct LockOnReads {
  u32 tick;
  u32 mode;
  u32 kick_slash_tick;
  vec3 pilot_position;
  PilotMotionReads move;
  u32 overheated;  // overheat.overheated
};
// Picks the hunter a lunge would lock on to (or keeps the running lunge's target point) and starts
// the lunge on a fresh slash, for 12 boost; returns the thruster cooldown the lunge sets.
WeaponMoves lock_on_select(KsBladeSpecials& specials, KsPilotShared& shared, KsSword& sword, f32* boost,
                           const KsControls& controls, const LockOnReads& in, const EncounterList* list, const KsCity* city);
// The Storm Core's arc after a bullet, beam or blast hit at point (hit_slot: list index or 32 + part).
void storm_core_arc(const WeaponHitGroups& out, const WeaponHitReads& in, EncounterList* list, KsCity* city, vec3 point,
                    i32 hit_slot);
// 1 when the volley's first `missile` missiles aimed at the slot carry the hunter's hit points.
u32 volley_target_covered(const KsSupport& support, u32 mode, u32 weapon_rank, u32 damage_level, const KsEnemy* hunter,
                          i32 slot, u32 missile, vec3 origin);
// What the weapons step writes: its own groups and the sword's, the ward and the calm clock, the
// overdrive's run, the presses it uses up or the Survival assist adds, the style rank's expiry,
// the pilot's sword blend and the run's hull, heat, boost, boss recoil clock and events, the
// invulnerability's count-down and the overheat lock (the pilot's sword blend and third-swing cue
// come back as the step's WeaponMoves).
struct WeaponsStepGroups {
  KsWeaponsStep& weapons;
  KsPilotShared& shared;
  KsSword& sword;
  KsDamage& damage;
  KsOverdrive& overdrive;
  KsStyle& style;
  KsSurvivalScore& scoring;
  KsPilotHit& pilot_hit;
  KsOverheat& overheat;
  f32* hull;
  f32* heat;
  f32* boost;
  f32* boss_recoil;
  u32* run_events;
};
// What the weapons step reads: the kick slash, the hunters' strikes, the aim, the fitted modules
// the pilot's movement and the run's mode, screen, frame and boss values.
struct WeaponsStepReads {
  const KsControls& controls;
  const KsKickSlash& kick_slash;
  const KsStrikeCues& strikes;
  const KsGunAim& gun;
  const u32 (&module_levels)[MODULE_COUNT];
  u32 tick;
  u32 mode;
  u32 screen;
  u32 kit;
  u32 frame_class;
  u32 boss_kind;
  u32 boss_phase;
  f32 entrance_time;
  f32 max_hull;
  u32 directive_set;  // the profile's directives
  vec3 pilot_position;
  PilotMotionReads move;
};
// Once per live tick: regeneration and overdrive, the weapon timers, heat and venting, the
// start of blade swings and the gun trigger; returns what it sets of the pilot's movement.
WeaponMoves overdrive_step(const WeaponsStepGroups& g, const WeaponsStepReads& in);
// The blade history of the current swing: the tip and inner points sampled each tick while the
// blade sweeps with weight, cleared when it does not.
void sword_blade_history_step(KsSword& sword, const PilotPoseReads& pose_in, u32 tick);
// Keeps where the blade will be at the swing's end (grip rotation and offset in the body frame),
// from the frame's pose and the blade's pose at that point of the swing.
void slash_start_capture(KsSword& sword, const MechPose& pose, const BladePose& blade, u32 tick);
// The piston's recoil is called off: the pilot moved, or the thrust no longer holds.
void sword_piston_recoil_cancel(KsSword& sword);
// The gun's aim as the pilot's look sets it each tick (the aim assist bends it after).
void gun_aim_set(KsGunAim& gun, vec3 aim_dir);
// The aim weight eased toward 1 while aiming or firing, and the gun arm's weight toward 1 while
// the gun is up, per tick; the pose layer reads them as gun_ready and gun_raise.
void gun_arm_ease(KsGunAim& gun, u32 aiming, u32 gun_up);
// What the kick slash's start reads of the pilot, the swing and the mode.
struct KickSlashStartReads {
  u32 tick;
  u32 mode;
  u32 boss_phase;
  f32 entrance_time;
  u32 boost_economy_level;
  f32 pilot_height;
  f32 swing_phase;
  PilotMotionReads move;
  u32 overheated;  // overheat.overheated
};
// Starts a kick slash on SLASH with HOVER held (for the dash's boost cost) and, while one runs,
// takes the movement presses and cuts at its 16th tick; returns the thruster cooldown and dash
// buffer its start sets, the dash its cut starts and the presses it took and raised.
WeaponMoves kick_slash_start(KsKickSlash& kick_slash, KsShots& shots, KsWeaponsStep& weapons, KsPilotShared& shared,
                             const KsControls& controls, f32* boost, f32* heat, const KickSlashStartReads& in);

// What the kick slash's steering reads of the pilot, the aim and the shock.
struct KickSlashSteerReads {
  u32 tick;
  vec3 pilot_position;
  vec3 pilot_forward;
  vec3 pilot_right;
  u32 has_aim_target;
  vec3 aim_target_point;
  f32 manual_look_timer;
  u32 sword_drawn;
  vec3 shock_centre;
  u32 shock_start_tick;
};
// The running kick slash's skew past its target and its turn back toward a hunter it passed; it
// reads the presses as the step has taken and raised them so far.
void kick_slash_steer(KsKickSlash& kick_slash, const KsControls& controls, const PressHandback& presses,
                      const KickSlashSteerReads& in, const KsCity* city);

// What the target choice reads: the boss's state and body, the gun's aim and the volley in flight.
struct TargetReads {
  BossBody boss;
  const f32 (&node_hp)[3];  // attack.node_hp
  u32 boss_phase;
  f32 entrance_time;
  f32 boss_hull;
  f32 boss_stagger;
  f32 chamber_clock;
  vec3 aim_dir;
  const KsSupport& support;
  u32 mode;
  u32 weapon_rank;
  u32 damage_level;
};
// The target choice's reads as the hits leave them: a hit between two choices moves the boss's
// hull and stagger.
TargetReads weapon_target_reads(const WeaponHitGroups& out, const WeaponHitReads& in);
// The aim point of target slot 0..31 (a live hunter of the list) or 32..35 (an exposed boss weak
// point, 35 the core); 0 when the slot holds nothing that can be aimed at.
u32 target_slot_point(const TargetReads& in, const EncounterList* list, i32 slot, vec3* out);

// What the aim score reads of the pilot, the camera and the aim.
struct AimReads {
  u32 aiming;
  u32 mode;
  u32 survival_manual;
  u32 sword_drawn;
  vec3 pilot_position;
  vec3 pilot_forward;
  vec3 camera_eye;
  vec3 camera_look;
  vec3 aim_dir;
};
// How far a point of the given radius lies off the aim (lower is better, 1000 when it cannot be aimed at).
f32 aim_score(const AimReads& in, vec3 point, f32 radius);
i32 nearest_target_slot(const TargetReads& in, const EncounterList* list, const KsCity* city, vec3 origin, f32 range,
                        i32 excluded, i32 preferred, u32 facing_only, u32 missile);
// 1 when the pilot may lunge: sword drawn and aiming, on the ground and out of a dash, no kick
// slash of the last 32 ticks, in a mode with lunges.
u32 lunge_gate(const KsControls& controls, const KsSword& sword, const PilotMotionReads& move, u32 kick_slash_tick, u32 tick,
               f32 pilot_height, u32 mode);
