// The run groups the frame driver owns: it composes them into the run record, and every other
// area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// The encounter tick's own state: the hunters alive, the plaza's field repair, the shortest wind-up
// of a strike the blade could reverse, where the last strike came, where the last shot or hit
// ended, the next shrieker dive and the threat meter (how close the pack's strikes press the pilot,
// eased toward the tick's threat).
struct KsEncounter {
  u32 live_hunters;
  u32 front_repair_used;
  f32 earliest_strike_phase;
  vec3 strike_warn_point;
  u32 next_dive_tick;
  vec3 strike_end_point;
  f32 threat_meter;
};
