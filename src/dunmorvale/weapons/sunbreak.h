// Weapon selection and the Sunbreak beam.
#pragma once

#include "dunmorvale/combat/combat.h"

// Damage before multipliers of a target at `offset` from the beam origin along the unit `axis`
// (0 outside the beam).
f32 sunbreak_hit_weight(vec3 offset, vec3 axis);
