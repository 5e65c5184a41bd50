// The run groups the combat own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// Hits taken by the pilot frame, and the short invulnerability after one (counted down by the
// weapons step through pilot_hit_count_down).
struct KsPilotHit {
  u32 hit_tick;
  f32 hit_strength;
  vec3 hit_dir;
  u32 flinch_level;  // spare: the value is module_levels[MODULE_DAMPERS]
  f32 invulnerable_time;
};

// The fight's last break: where a boss piece burst or a hunter's armour or call was broken (the
// bosses mark their pieces through break_event_mark), and the chamber panel's flash of a hunter's
// break, counted down by the encounter tick.
struct KsBreakEvent {
  vec3 boss_event_point;
  f32 break_flash;
};

// The frame's overheat lock: set when the heat reaches 100, lifted once it has cooled to 55 or
// below (or by a reversal or a strike turned back). The weapons, the pilot and the storm front set
// it through overheat_set and overheat_cool.
struct KsOverheat {
  u32 overheated;
};

// Style meter.
struct KsStyle {
  u32 style_tick;
  u32 style_max_count;
};
