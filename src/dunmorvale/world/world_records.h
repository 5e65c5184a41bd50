// The run groups the world own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// City collision and yard gates: the pilot's knockback velocity (m/s, written by the damage
// code, decayed by the city move), the last gate hit and the centre of the last breached gate.
struct KsYardContact {
  vec3 pilot_knockback;
  u32 gate_hit_tick;
  vec3 gate_hit_point;
  vec3 gate_breach_point;
};
