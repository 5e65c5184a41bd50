// The run groups the combat own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// Hits taken by the pilot frame.
struct KsPilotHit {
  u32 hit_tick;
  f32 hit_strength;
  vec3 hit_dir;
  u32 flinch_level;  // spare: the value is module_levels[MODULE_DAMPERS]
};

// Style meter.
struct KsStyle {
  u32 style_tick;
  u32 style_max_count;
};
