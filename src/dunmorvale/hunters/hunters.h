#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"

struct EcsIter;

void hunter_step(KsEnemy* hunter, const KsRun* run, const KsCity* city);
void hunter_ai(KsEnemy* hunter, const KsRun* run, const KsCity* city);
vec3 hunter_collision(const KsCity* city, vec3 position, vec3 move);
void hunters_separate(EncounterList* list);
void hunter_locomotion(KsEnemy* hunter, vec3 previous_position, f32 previous_yaw, const KsCity* city);
void hunter_chase(KsEnemy* hunter, const KsRun* run, const KsCity* city);
void flier_step(KsEnemy* hunter, const KsRun* run, const KsCity* city);
vec3 flier_hover_target(KsEnemy* hunter, const KsRun* run, const KsCity* city);
f32 hunter_attack_rate(const KsEnemy* hunter);
u32 hunter_strike_setup(KsRun* run, KsEnemy* hunter);
u32 hunter_attack_hits(KsRun* run, const KsCity* city, const KsEnemy* hunter, vec3 aim);
u32 flier_try_dive(KsEnemy* hunter, const KsRun* run, const KsCity* city);
vec3 flier_dive_point(vec3 start, vec3 start_velocity, vec3 target, f32 side, f32 t, u32 climbing);
void hunter_bile_launch(KsRun* run, KsEnemy* hunter);
void hunter_threat_cues(KsRun* run, const KsEnemy* shrieker);
void hive_director(KsRun* run, EncounterList* list, const KsCity* city, u32 boss_on);
void guard_call_step(KsRun* run, EncounterList* list, KillTally* census, const KsCity* city, KsEnemy* guard);
void backlash_wave_step(KsRun* run, EncounterList* list, const KsCity* city);
void champion_break_step(KsRun* run, EncounterList* list, const KsCity* city);
WaveKind hive_wave_kind(KsRun* run, const KillTally* census, u32 j, u32 pincer, u32 budget_left, u32* first_placement);
// Fills an empty pool slot as a fresh hunter of `kind` at `at` (the spawn fields of the director).
void hunter_spawn_fill(KsRun* run, KsEnemy* hunter, vec3 at, u32 kind, u32 runner, f32 emergence);
void front_lightning_step(KsRun* run, EncounterList* list, const KsCity* city, u32 active);
void pursue_system(EcsIter* it);
void hunter_gait_step(KsEnemy* e, vec3 v, const KsCity* city);
