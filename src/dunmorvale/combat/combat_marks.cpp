// The combat's setters that higher areas call.
#include "dunmorvale/combat/combat_marks.h"
#include "lib/scalar.h"

// Writes single facts about hits, breaks and boss damage into the combat records, and runs down
// the ward and armour block timers.
void damage_hit_mark(KsDamage& damage, u32 tick, vec3 point) {
  damage.last_hit_tick = tick;
  damage.last_hit_point = point;
}

void damage_hit_point_set(KsDamage& damage, vec3 point) { damage.last_hit_point = point; }

void damage_hit_tick_set(KsDamage& damage, u32 tick) { damage.last_hit_tick = tick; }

void damage_calm_break(KsDamage& damage, u32 tick) { damage.last_damage_tick = tick; }

void guard_break_mark(KsBreakEvent& event, KsDamage& damage, vec3 point, u32 kind) {
  event.boss_event_point = point;
  damage.boss_event_kind = kind;
  event.break_flash = 1.2f;
}

void boss_damage_mark(KsDamage& damage, u32 tick) { damage.last_boss_damage_tick = tick; }

u32 ward_regen_step(KsDamage& damage, f32 full_points) {
  // A delay of 0 means no countdown is running; testing it first keeps the unsigned value from
  // wrapping. A delay of 3 gives 0, 0, then 1 with the ward refilled, and 0 from then on.
  if (damage.ward_regen_delay == 0 || --damage.ward_regen_delay != 0) return 0;
  damage.ward_points = full_points;
  return 1;
}

void armor_block_cool(KsDamage& damage, f32 seconds) {
  damage.armor_block_cooldown = maxf(damage.armor_block_cooldown - seconds, 0.0f);
}
