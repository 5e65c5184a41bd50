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

// Style meter: the tick of the last raise, the count of top-rank raises, the action bits
// landed since the rank began and the tick on which the rank lapses.
struct KsStyle {
  u32 style_tick;
  u32 style_max_count;
  u32 style_actions;
  u32 style_until;
};

// Overdrive: the charge hits earn, the ticks a running overdrive has left and its events (0x1
// charged, 0x2 started, 0x4 ended), which the sound takes.
struct KsOverdrive {
  f32 overdrive_charge;
  u32 overdrive_ticks;
  u32 overdrive_events;
};

// Damage and hit-stop: the calm clock, the last hit, the hit-stop's strength and side, the boss's
// last damage and event, the ward and the armour block's cooldown. The higher areas set theirs
// through combat/combat_marks.h.
struct KsDamage {
  u32 last_damage_tick;
  vec3 last_hit_point;
  u32 last_hit_tick;
  f32 hit_stop_strength;
  f32 hit_stop_side;
  u32 last_boss_damage_tick;
  u32 boss_event_kind;
  f32 ward_points;
  u32 ward_regen_delay;
  u32 ward_hit_tick;
  u32 ward_absorbed;
  u32 ward_bits;
  f32 armor_block_cooldown;
};
