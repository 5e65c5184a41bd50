// The light guns' bullets, their sweep through hunters, boss weak points and the city, the shot
// log, the body contacts (kick, dash, landing) and the weapon resolution after the hunter pass.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/weapons/weapons_records.h"

#define KS_BULLETS_MAX 8u
#define KS_SHOT_LOG_MAX 16u
// Shot log codes; a heavy bullet adds KS_SHOT_HEAVY, a kill KS_SHOT_KILL.
#define KS_SHOT_HUNTER 1u
#define KS_SHOT_ARMOUR 2u
#define KS_SHOT_ARMOUR_BROKE 6u
#define KS_SHOT_KILL 8u
#define KS_SHOT_BURST 16u
#define KS_SHOT_HEAVY 0x20u
#define KS_SHOT_BOSS_HULL 65u
#define KS_SHOT_BOSS_NODE 69u

// What a light-gun shot reads of the pilot, the aim and the fitted weapon.
struct GunFireReads {
  u32 tick;
  u32 kit;
  u32 mode;
  u32 weapon_rank;
  u32 mastery_level;
  u32 damage_level;
  u32 cooling_level;
  vec3 pilot_position;
  vec3 muzzle_point;
  vec3 camera_eye;
  vec3 aim_dir;
  vec3 aim_target_point;
  u32 has_aim_target;
};

// Fires a light-gun bullet toward the aim (or logs it when the aim line is blocked). target may
// be null; boss_slot is 0..3 or −1. strike_end_point is where the shot's line ends, read and
// written.
void gun_bullet_fire(KsShots& shots, KsWeaponsStep& weapons, vec3* strike_end_point, const GunFireReads& in,
                     const KsCity* city, const KsEnemy* target, i32 boss_slot, u32 aim_blocked);
// Advances one bullet by up to 11 m; 1 while it still flies, 0 once it is spent.
u32 bullet_sweep(const WeaponHitGroups& out, const WeaponHitReads& in, EncounterList* list, KsCity* city, GunBullet* bullet);
// Appends a log entry (dropping the oldest when full); returns the index used.
u32 shot_log_add(KsShots& shots, u32 tick, const GunBullet* bullet, vec3 point, u32 code);
// Drops log entries 12 or more ticks old, keeping the order of the rest.
void shot_log_expire(KsShots& shots, u32 tick);
// Advances every bullet in flight and drops the spent ones, keeping the order of the rest.
void bullets_step(const WeaponHitGroups& out, const WeaponHitReads& in, EncounterList* list, KsCity* city);

// Spawn hit points of a hunter kind (kind 0's 70 for an unknown kind).
f32 hunter_kind_score(u32 kind);

// The melee-hit rule: style events and the kill heat relief of a swing.
void style_melee_hit(const HitGroups& out, KsShots& shots, const HitReads& in, const KsSword& sword, u32 killed);
// What the boss target pass reads of the boss: its phase and state and the points of its three
// weak points and its core.
struct BossTargetReads {
  f32 entrance_time;
  u32 boss_kind;
  u32 boss_phase;
  f32 boss_stagger;
  f32 chamber_clock;
  vec3 muzzle_point;
  vec3 hardpoints[3];
  vec3 core_point;
};
// The boss target pass: boss slots compete with the hunters' best score for the aim; the slot
// taken sets the gun's aim target point.
void boss_target_pass(KsGunAim& gun, const KsBossAttack& attack, const BossTargetReads& in, const AimReads& aim,
                      const KsCity* city, u32 aim_blocked, i32* best_index, f32* best_score, u32* boss_target_found);
// The blade cut record, written once per slash (never for the slash of a dash-slash chain).
void blade_cut_record(KsShots& shots, const KsSword& sword, u32 tick, vec3 pilot_position, u32 in_dash_slash_chain,
                      vec3 point, u32 killed);
// Arms the kick-slash shock at a blade hit during a kick-slash chain (a hunter; kill counts) or
// on the boss (arms only an unarmed shock, no kill).
void kick_slash_shock_arm(KsShots& shots, u32 tick, vec3 point, u32 killed, u32 boss);
// 1 when p lies within r of the segment a-b (the shell's and the beam's test).
u32 segment_passes(vec3 a, vec3 b, vec3 p, f32 r);
// Survival's weapon-rank bonus to the heavy shots' damage factor; 0 elsewhere.
f32 survival_bonus(u32 mode, u32 weapon_rank);
// Moves the Kinetic Cannon's shell and sets off its blast.
void shell_step(const WeaponHitGroups& out, const WeaponHitReads& in, KsCity* city, EncounterList* list, u32 engaged);

// 1 when the bullets in flight at the hunter carry its remaining hit points; only while aiming
// (or under the survival auto-aim, survival_manual 0).
u32 bullets_will_kill(const KsShots& shots, u32 aiming, u32 mode, u32 survival_manual, const KsEnemy* hunter, i32 slot);
// Seconds between light-gun shots for the kit, the fire-rate module and the survival weapon rank.
f32 gun_fire_interval(u32 kit, u32 mode, u32 weapon_rank, u32 fire_rate_level);
