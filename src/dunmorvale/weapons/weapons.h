#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"

struct EcsIter;

u32 bile_projectiles_step(KsRun* run, EncounterList* list, const KsCity* city);
// The boss targets, the Sunbreak beam, the gun shot and bullets, the heavy shots, the yard gates,
// the shell and the blade against the boss, after the hunter pass.
// The boss target pass may take the aim: best index and boss-target flag are updated in place.
void weapon_resolution(KsRun* run, KsCity* city, EncounterList* list, i32* best_index, f32 best_score,
                       u32* boss_target_found, u32 swing_hits_now, u32 engaged);
void kick_slash_shockwave(KsRun* run, EncounterList* list, KsCity* city);
u32 kick_contact(KsRun* run, KsEnemy* hunter, const KsCity* city);
u32 dash_landing_contact(KsRun* run, KsEnemy* hunter, const KsCity* city);
u32 reversal_try(KsRun* run, KsEnemy* hunter, vec3 aim, u32 allowed);
void lock_on_select(KsRun* run, EncounterList* list, KsCity* city);
// The Storm Core's arc after a bullet, beam or blast hit at point (hit_slot: list index or 32 + part).
void storm_core_arc(KsRun* run, EncounterList* list, KsCity* city, vec3 point, i32 hit_slot);
u32 volley_target_covered(const KsRun* run, const KsEnemy* hunter, i32 slot, u32 missile, vec3 origin);
void overdrive_step(KsRun* run);
void kick_slash_start(KsRun* run);
void kick_slash_steer(KsRun* run, KsCity* city);

u32 target_slot_point(const KsRun* run, const EncounterList* list, i32 slot, vec3* out);
f32 aim_score(const KsRun* run, vec3 point, f32 radius);
i32 nearest_target_slot(KsRun* run, const EncounterList* list, const KsCity* city, vec3 origin, f32 range, i32 excluded,
                        i32 preferred, u32 facing_only, u32 missile);
u32 lunge_gate(const KsRun* run);
