// The run groups the combat own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// The census of the hunters that belong this tick: weight sum and counts of champions, guards
// and brood hunters. The hive builds it afresh each tick and its spawns add to it through
// kill_tally_add and kill_tally_add_kind.
struct KillTally {
  u32 weight;
  u32 champions;
  u32 guards;
  u32 brood;
};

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
