// The run groups the poses own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// Foot contacts and turning in place.
struct KsPilotStance {
  FootState feet[2];
  f32 torso_twist;
  u32 turn_stepping;
  u32 step_count;
  u32 step_side;
  f32 step_sway;
  vec3 foot_point;
  f32 foot_side;
  f32 foot_impact;
};

// Impacts and the weapon-kill chain.
struct KsImpacts {
  f32 impact_strength;  // spare: the value is damage.hit_stop_strength
  f32 impact_pulse;
  u32 kill_chain;
  u32 kill_chain_until;
};
