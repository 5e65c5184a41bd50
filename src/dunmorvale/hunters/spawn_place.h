// Where new hunters appear: placement at a point, in lanes ahead of the pilot, a ring search
// around the pilot, and the ecology pressure that keeps the campaign's front busy.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/hunters/hunters_records.h"

// 1 when p is fit for a new hunter (a walker on the ground, or a flier with room to hover).
u32 spawn_point_free(const EncounterList* list, const KsCity* city, vec3 p, u32 flier);

// What the boss's approach reads: the run mode, the boss's kind and phase, the tick and the kills
// now and at the stage's start, and the pilot's place.
struct BossApproach {
  u32 mode;
  u32 boss_kind;
  u32 boss_phase;
  u32 tick;
  u32 kills;
  u32 stage_tick;
  u32 stage_kills;
  vec3 pilot_position;
};

// 1 when the stage's boss is about to come on: the front then holds its spawns back.
u32 boss_imminent(const BossApproach& approach);

// What spawn placement reads: the boss's approach (with the mode, tick, boss and pilot's place),
// the pilot's velocity and axes, the muzzle, the mission time, wave, seed and difficulty, and the
// signs of a hot fight (a kick hit or stomp within 12 s, the gun held without aiming, the pilot
// in the air).
struct SpawnReads {
  BossApproach approach;
  vec3 pilot_velocity;
  vec3 pilot_forward;  // motion.pilot_forward
  vec3 pilot_right;    // motion.pilot_right
  vec3 muzzle_point;   // camera.muzzle_point
  f32 mission_time;
  f32 air_time;        // loco.air_time
  u32 wave;
  u32 seed;
  u32 difficulty;
  u32 kick_hit_tick;   // shots.kick_hit_tick
  u32 stomp_tick;      // motion.stomp_tick
  u32 fire_held;       // controls.fire_held
  u32 aim;             // controls.aim
};

// Spawn placement and ecology pressure; new hunters take their serials from the hive.
u32 hive_spawn_at(KsHive* hive, const SpawnReads& in, EncounterList* list, KillTally* census, const KsCity* city,
                  vec3 point, u32 champion);
void hive_spawn_place(KsHive* hive, const SpawnReads& in, KsEnemy* hunter, const KsCity* city, u32 lane, u32 kind);
u32 spawn_ring_search(const SpawnReads& in, EncounterList* list, const KsCity* city, u32 index, u32 flier, vec3* out);
void ecology_pressure(KsHive* hive, KsEcology* ecology, const SpawnReads& in, EncounterList* list,
                      const KsCity* city);
