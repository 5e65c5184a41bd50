// Where new hunters appear: placement at a point, in lanes ahead of the pilot, a ring search
// around the pilot, and the ecology pressure that keeps the campaign's front busy.
#pragma once

#include "dunmorvale/combat/combat.h"

// 1 when p is fit for a new hunter (a walker on the ground, or a flier with room to hover).
u32 spawn_point_free(const KsRun* run, const EncounterList* list, const KsCity* city, vec3 p, u32 flier);
