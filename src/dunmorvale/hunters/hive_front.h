// The hive front: rifts open ahead of the pilot shortly before each wave, and the wave crawls
// out of them. hive_breach_step (below) runs one tick of it.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/hunters_records.h"

// Bits of the fronts group's breach_state.
#define KS_BREACH_OPEN 1u
#define KS_BREACH_SPAWNED 2u
#define KS_BREACH_SEALED 4u

// The two bile shots thrown from the breaches on the tick their wave spawned: at the pilot's feet
// and ahead of the pilot's motion (along its right axis when it stands).
void breach_volley(KsBile* bile, const KsFronts& fronts, vec3 pilot_position, vec3 pilot_velocity, vec3 pilot_right,
                   u32 tick);

void hive_breach_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city,
                      KillTally* census);
