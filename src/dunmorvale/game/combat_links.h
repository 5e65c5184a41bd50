// What the fight calls of the game's other modules: spawn placement, the run modes, the boss
// duels, the weapon resolution, contacts, style and rewards.
#pragma once

#include "dunmorvale/combat/combat.h"

// Spawn placement and ecology pressure.
u32 hive_spawn_at(KsRun* run, EncounterList* list, KillTally* census, const KsCity* city, vec3 point, u32 champion);
void hive_spawn_place(KsRun* run, KsEnemy* hunter, const KsCity* city, u32 lane, u32 kind);
u32 spawn_ring_search(KsRun* run, EncounterList* list, const KsCity* city, u32 index, u32 flier, vec3* out);
u32 boss_imminent(const KsRun* run);
void ecology_pressure(KsRun* run, EncounterList* list, const KsCity* city);
// Modes, duels, weapons and the world around the fight.
void recovery_cache_pickup(KsRun* run, KsCity* city);
void recovery_cache_deploy(KsRun* run, vec3 point);
void xp_shards_step(KsRun* run);
void regent_duel_step(KsRun* run, KsCity* city, EncounterList* list);
void empress_step(KsRun* run, KsCity* city);
f32 empress_chamber_damage(KsRun* run, u32 node, f32 amount);
void storm_step(KsRun* run, KsCity* city);
void hive_breach_step(KsRun* run, EncounterList* list, const KsCity* city, KillTally* census);
void survival_wave_step(KsRun* run, EncounterList* list, const KsCity* city, KillTally* census);
void raid_wave_step(KsRun* run, EncounterList* list, const KsCity* city, KillTally* census);
void talon_flights_step(KsRun* run, EncounterList* list, const KsCity* city);
u32 bile_projectiles_step(KsRun* run, EncounterList* list, const KsCity* city);
void front_lightning_step(KsRun* run, EncounterList* list, const KsCity* city, u32 active);
// The boss targets, the Sunbreak beam, the gun shot and bullets, the heavy shots, the yard gates,
// the shell and the blade against the boss, after the hunter pass.
// The boss target pass may take the aim: best index and boss-target flag are updated in place.
void weapon_resolution(KsRun* run, KsCity* city, EncounterList* list, i32* best_index, f32 best_score,
                       u32* boss_target_found, u32 swing_hits_now, u32 engaged);
void kick_slash_shockwave(KsRun* run, EncounterList* list, KsCity* city);
u32 kick_contact(KsRun* run, KsEnemy* hunter, const KsCity* city);
u32 dash_landing_contact(KsRun* run, KsEnemy* hunter, const KsCity* city);
u32 reversal_try(KsRun* run, KsEnemy* hunter, vec3 aim, u32 allowed);
f32 stillwater_step(KsRun* run, KsEnemy* hunter);
// The duel's result in the mode-results pass: 1 when the duel is over (screen 4 or 5 set).
u32 regent_duel_result(KsRun* run, u32 engaged);
void lock_on_select(KsRun* run, EncounterList* list, KsCity* city);
void talon_result_step(KsRun* run);
void raid_pass_step(KsRun* run);
void convoy_step(KsRun* run);
void profile_run_reward(KsRun* run, u32 stage);
void profile_capture_run(KsRun* run);
void rank_up_offers(KsRun* run);
void style_meter(KsRun* run, u32 event);
// The Storm Core's arc after a bullet, beam or blast hit at point (hit_slot: list index or 32 + part).
void storm_core_arc(KsRun* run, EncounterList* list, KsCity* city, vec3 point, i32 hit_slot);
// The Sunbreak beam of a shot fired this tick; part is the boss part aimed at or −1.
void sunbreak_step(KsRun* run, EncounterList* list, KsCity* city, u32 boss_target, i32 part, f32 reach);
u32 volley_target_covered(const KsRun* run, const KsEnemy* hunter, i32 slot, u32 missile, vec3 origin);
u32 bullets_will_kill(const KsRun* run, const KsEnemy* hunter, i32 slot);
f32 gun_fire_interval(const KsRun* run);
