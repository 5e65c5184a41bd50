#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"

struct EcsIter;

// What a hunter's step reads of the run: the pilot's place and velocity and whether the pilot
// stepped this tick, the tick and the mission clock, and the stress pattern and run-start flags.
struct HunterReads {
  vec3 pilot_position;
  vec3 pilot_velocity;
  u32 pilot_stepped;
  u32 tick;
  f32 mission_time;
  u32 stress;
  u32 run_started;
};

void hunter_step(KsEnemy* hunter, const HunterReads& reads, const KsCity* city);
void hunter_ai(KsEnemy* hunter, const HunterReads& reads, const KsCity* city);
vec3 hunter_collision(const KsCity* city, vec3 position, vec3 move);
void hunters_separate(EncounterList* list);
void hunter_locomotion(KsEnemy* hunter, vec3 previous_position, f32 previous_yaw, const KsCity* city);
void hunter_chase(KsEnemy* hunter, vec3 pilot_position, vec3 pilot_velocity, u32 tick, const KsCity* city);
void flier_step(KsEnemy* hunter, const HunterReads& reads, const KsCity* city);
vec3 flier_hover_target(KsEnemy* hunter, vec3 pilot_position, const KsCity* city);
f32 hunter_attack_rate(const KsEnemy* hunter);
u32 hunter_strike_setup(KsStrikeCues* strikes, u32 tick, KsEnemy* hunter);
u32 hunter_attack_hits(const PilotTrack& pilot, const KsCity* city, const KsEnemy* hunter, vec3 aim);
// What a flier's dive choice reads: the pilot's place, right axis and locomotion (its air time
// and the motion the aim leads with), the camera's eye and side, and the run mode.
struct DiveReads {
  vec3 pilot_position;
  vec3 pilot_right;
  vec3 camera_eye;
  f32 camera_side;
  u32 mode;
  const KsLocomotion& loco;
};

u32 flier_try_dive(KsEnemy* hunter, const DiveReads& reads, const KsCity* city);
vec3 flier_dive_point(vec3 start, vec3 start_velocity, vec3 target, f32 side, f32 t, u32 climbing);
void hunter_bile_launch(KsBile* bile, u32 tick, KsEnemy* hunter);
void hunter_threat_cues(KsStrikeCues* strikes, vec3 pilot_position, u32 tick, const KsEnemy* shrieker);
void hive_director(KsRun* run, EncounterList* list, const KsCity* city, u32 boss_on);
void guard_call_step(KsRun* run, EncounterList* list, KillTally* census, const KsCity* city, KsEnemy* guard);
void backlash_wave_step(KsRun* run, EncounterList* list, const KsCity* city);
void champion_break_step(KsRun* run, EncounterList* list, const KsCity* city);
// What choosing a wave's hunter kinds reads: the mission clock and wave, the boss kind, the run's
// seed and mode, and how long the pilot has been airborne.
struct WaveKindReads {
  f32 mission_time;
  u32 wave;
  u32 boss_kind;
  u32 seed;
  u32 mode;
  f32 air_time;
};

// The kind and placement of the wave's j-th hunter; draws from the run's first random stream.
WaveKind hive_wave_kind(u32* rng_a, const WaveKindReads& reads, const KillTally* census, u32 j, u32 pincer,
                        u32 budget_left, u32* first_placement);
// Fills an empty pool slot as a fresh hunter of `kind` at `at`, facing the pilot (the spawn fields
// of the director; the hive's spawn serial numbers it).
void hunter_spawn_fill(KsHive* hive, KsEnemy* hunter, vec3 at, u32 kind, u32 runner, f32 emergence,
                       vec3 pilot_position);
void front_lightning_step(KsRun* run, EncounterList* list, const KsCity* city, u32 active);
void pursue_system(EcsIter* it);
void hunter_gait_step(KsEnemy* e, vec3 v, const KsCity* city);
