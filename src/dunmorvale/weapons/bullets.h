// The light guns' bullets, their sweep through hunters, boss weak points and the city, the shot
// log, the body contacts (kick, dash, landing) and the weapon resolution after the hunter pass.
#pragma once

#include "dunmorvale/combat/combat.h"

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

// Fires a light-gun bullet toward the aim (or logs it when the aim line is blocked). target may
// be null; boss_slot is 0..3 or −1.
void gun_bullet_fire(KsRun* run, const KsCity* city, const KsEnemy* target, i32 boss_slot, u32 aim_blocked);
// Advances one bullet by up to 11 m; 1 while it still flies, 0 once it is spent.
u32 bullet_sweep(KsRun* run, EncounterList* list, KsCity* city, GunBullet* bullet);
// Appends a log entry (dropping the oldest when full); returns the index used.
u32 shot_log_add(KsRun* run, const GunBullet* bullet, vec3 point, u32 code);
// Drops log entries 12 or more ticks old, keeping the order of the rest.
void shot_log_expire(KsRun* run);
// Advances every bullet in flight and drops the spent ones, keeping the order of the rest.
void bullets_step(KsRun* run, EncounterList* list, KsCity* city);

// Spawn hit points of a hunter kind (kind 0's 70 for an unknown kind).
f32 hunter_kind_score(u32 kind);

// The melee-hit rule: style events and the kill heat relief of a swing.
void style_melee_hit(KsRun* run, u32 killed);
// The boss target pass: boss slots compete with the hunters' best score for the aim.
void boss_target_pass(KsRun* run, const KsCity* city, u32 aim_blocked, i32* best_index, f32* best_score,
                      u32* boss_target_found);
// The blade cut record, written once per slash.
void blade_cut_record(KsRun* run, vec3 point, u32 killed);
// Arms the kick-slash shock at a blade hit during a kick-slash chain (a hunter; kill counts) or
// on the boss (arms only an unarmed shock, no kill).
void kick_slash_shock_arm(KsRun* run, vec3 point, u32 killed, u32 boss);
// Moves the Kinetic Cannon's shell and sets off its blast.
void shell_step(KsRun* run, KsCity* city, EncounterList* list, u32 engaged);

u32 bullets_will_kill(const KsRun* run, const KsEnemy* hunter, i32 slot);
f32 gun_fire_interval(const KsRun* run);
