// Where new hunters appear: placement at a point, in lanes ahead of the pilot, a ring search
// around the pilot, and the ecology pressure that keeps the campaign's front busy.
#pragma once

#include "dunmorvale/combat/combat.h"

// 1 when p is fit for a new hunter (a walker on the ground, or a flier with room to hover).
u32 spawn_point_free(const EncounterList* list, const KsCity* city, vec3 p, u32 flier);

// Spawn placement and ecology pressure.
u32 hive_spawn_at(KsRun* run, EncounterList* list, KillTally* census, const KsCity* city, vec3 point, u32 champion);
void hive_spawn_place(KsRun* run, KsEnemy* hunter, const KsCity* city, u32 lane, u32 kind);
u32 spawn_ring_search(KsRun* run, EncounterList* list, const KsCity* city, u32 index, u32 flier, vec3* out);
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
void ecology_pressure(KsRun* run, EncounterList* list, const KsCity* city);
