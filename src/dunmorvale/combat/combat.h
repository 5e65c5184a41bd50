// The fight between the pilot frame and the hive: the hunters' step, chase, flight and attacks,
// targeting, damage and hit-stop, the encounter tick with its hunter pass and kill pass, the hive
// director and the weapons step. Everything works on KsRun, KsCity and KsEnemy records.
#pragma once

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/ks_game.h"

// The hunters of one encounter tick in table order; a hunter's index is its target slot.
#define KS_LIST_HUNTERS 32u
struct EncounterList {
  u32 count;
  KsEnemy* hunters[KS_LIST_HUNTERS];
};

// Appends a hunter; 0 when the list is full.
u32 encounter_list_add(EncounterList* list, KsEnemy* hunter);
// Fills the list from a hunter table of `rows` records: at most the first 32 take part.
void encounter_list_build(EncounterList* list, KsEnemy* table, u32 rows);
// The list the harnesses build from the game's hunter entities, marking each record changed:
// again at most the first 32.
void encounter_list_from_game(KsGame* game, EncounterList* list);

// The census of the hunters that belong this tick: weight sum and counts of champions, guards
// and brood hunters.
struct KillTally {
  u32 weight;
  u32 champions;
  u32 guards;
  u32 brood;
};
// Census weight of a hunter kind: 1, 2, 2, 2, 4, 6.
u32 hunter_kind_weight(u32 kind);
// A hunter's hit points at spawn, by kind.
inline constexpr f32 kHunterSpawnHitPoints[6] = {70.0f, 160.0f, 110.0f, 95.0f, 420.0f, 600.0f};

// ---- hunter step, chase and flight ----------------------------------------------------------
void hunter_step(KsEnemy* hunter, const KsRun* run, const KsCity* city);
void hunter_ai(KsEnemy* hunter, const KsRun* run, const KsCity* city);
vec3 hunter_collision(const KsCity* city, vec3 position, vec3 move);
void hunters_separate(EncounterList* list);
void hunter_locomotion(KsEnemy* hunter, vec3 previous_position, f32 previous_yaw, const KsCity* city);
void hunter_chase(KsEnemy* hunter, const KsRun* run, const KsCity* city);
void flier_step(KsEnemy* hunter, const KsRun* run, const KsCity* city);
vec3 flier_hover_target(KsEnemy* hunter, const KsRun* run, const KsCity* city);

// ---- hunter attacks -------------------------------------------------------------------------
f32 hunter_attack_rate(const KsEnemy* hunter);
u32 hunter_strike_setup(KsRun* run, KsEnemy* hunter);
u32 hunter_attack_hits(KsRun* run, const KsCity* city, const KsEnemy* hunter, vec3 aim);
u32 flier_try_dive(KsEnemy* hunter, const KsRun* run, const KsCity* city);
vec3 flier_dive_point(vec3 start, vec3 start_velocity, vec3 target, f32 side, f32 t, u32 climbing);
void hunter_bile_launch(KsRun* run, KsEnemy* hunter);
void hunter_threat_cues(KsRun* run, const KsEnemy* shrieker);

// ---- targeting ------------------------------------------------------------------------------
u32 target_slot_point(const KsRun* run, const EncounterList* list, i32 slot, vec3* out);
f32 aim_score(const KsRun* run, vec3 point, f32 radius);
i32 nearest_target_slot(KsRun* run, const EncounterList* list, const KsCity* city, vec3 origin, f32 range, i32 excluded,
                        i32 preferred, u32 facing_only, u32 missile);
vec3* boss_shot_endpoint(vec3* out, const KsCity* city, vec3 from, vec3 to);
vec3* pilot_predicted_position(vec3* out, const KsRun* run, f32 lead);

// ---- damage and hit-stop --------------------------------------------------------------------
void hunter_take_damage(KsRun* run, KsEnemy* hunter, vec3 source, f32 damage, f32 stagger);
void pilot_take_damage(KsRun* run, f32 damage, vec3 direction);
// Damage to boss slot 0..2 (a weak point) or 3 (the core); the part damage returns what it wrote
// (the hull, or the weak point's hit points).
void boss_take_damage(KsRun* run, u32 slot, f32 damage);
f32 boss_part_damage(KsRun* run, u32 slot, f32 damage);
void hit_stop_request(KsRun* run, u32 level, vec3 point, f32 strength);
u32 blade_arc_contains(const KsRun* run, vec3 offset);
void hunter_hit_mark(KsRun* run, KsEnemy* hunter, vec3 source, f32 damage, u32 kind);
void collapse_debris(KsRun* run, EncounterList* list, const KsCity* city);

// ---- encounter tick, hunter pass, kills -----------------------------------------------------
void combat_tick(KsRun* run, KsCity* city, EncounterList* list);
// The kill accounting of one dying hunter (counted once: its hit points become −1000).
void kill_count(KsRun* run, KsEnemy* hunter);

// ---- hive director --------------------------------------------------------------------------
void hive_director(KsRun* run, EncounterList* list, const KsCity* city, u32 boss_on);
void guard_call_step(KsRun* run, EncounterList* list, KillTally* census, const KsCity* city, KsEnemy* guard);
void backlash_wave_step(KsRun* run, EncounterList* list, const KsCity* city);
void champion_break_step(KsRun* run, EncounterList* list, const KsCity* city);
// The kind and placement index (lane) of spawn attempt j of a front wave; draws rng_a once per
// attempt from 45 s of mission time on. first_placement carries the first spawn's index.
struct WaveKind {
  u32 kind;
  u32 placement;
};
WaveKind hive_wave_kind(KsRun* run, const KillTally* census, u32 j, u32 pincer, u32 budget_left, u32* first_placement);
// Fills an empty pool slot as a fresh hunter of `kind` at `at` (the spawn fields of the director).
void hunter_spawn_fill(KsRun* run, KsEnemy* hunter, vec3 at, u32 kind, u32 runner, f32 emergence);

// ---- weapons step ---------------------------------------------------------------------------
void overdrive_charge(KsRun* run, f32 amount, u32 bonus);
