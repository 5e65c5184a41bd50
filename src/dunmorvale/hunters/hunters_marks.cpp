// The writes higher areas make in the hunters' groups.
#include "dunmorvale/hunters/hunters_marks.h"

#include <string.h>

// Small setters through which other steps change the bile, hive, strike-cue and hunter records;
// each touches only the record it is handed. Event and cue bits are OR-ed in, so several raises
// add up until something else clears them. Within a flight step the warning is cleared, then noted
// per closing glob, while surviving shots are packed from slot 0 and the list is trimmed. Clearing
// the flight zeroes only the count and leaves old shots in their slots, so glob_count decides
// which are live.
void bile_flight_clear(KsBile& bile) { bile.glob_count = 0; }

void bile_glob_event(KsBile& bile, u32 event_bits) { bile.glob_events |= event_bits; }

void bile_spit_from(KsBile& bile, vec3 point, u32 event_bits) {
  bile.spit_point = point;
  bile.glob_events |= event_bits;
}

void hive_queen_timer_set(KsHive& hive, f32 seconds) { hive.queen_timer = seconds; }

void hive_queen_timer_delay(KsHive& hive, f32 seconds) { hive.queen_timer += seconds; }

// Counts up before returning, so a zeroed hive hands out 1 first.
u32 hive_spawn_serial_next(KsHive& hive) { return ++hive.spawn_serial; }

void bile_bolt_hit(KsBile& bile) { bile.bolt_hits++; }

void bile_warning_clear(KsBile& bile) { bile.glob_warning = 0.0f; }

void bile_warning_note(KsBile& bile, f32 seconds_left) {
  // Zero stands for no warning, so the first note is always taken; notes of 1.2, 0.8 and 1.0 leave
  // 0.8.
  if (bile.glob_warning == 0.0f || seconds_left < bile.glob_warning) bile.glob_warning = seconds_left;
}

void bile_shot_keep(KsBile& bile, u32 slot, const BileShot& shot) {
  if (slot < 6) bile.bile_shots[slot] = shot;
}

void bile_shots_trim(KsBile& bile, u32 kept) {
  if (kept > 6) kept = 6;
  for (u32 i = kept; i < 6; i++) bile.bile_shots[i] = BileShot{};
  bile.glob_count = kept;
}

void strike_cue_reversal(KsStrikeCues& strikes) { strikes.strike_flags |= 0x10u; }

void hive_champion_arrive(KsHive& hive, u32 tick, vec3 point) {
  hive.champion_arrive_tick = tick;
  hive.champion_point = point;
}

void hunter_kill_mark(KsEnemy& hunter, i16 kill_type) { hunter.kill_type = kill_type; }

void hunter_knockback_add(KsEnemy& hunter, vec3 push) { hunter.knockback = hunter.knockback + push; }

void hunter_kick_mark(KsEnemy& hunter, u32 kick_tick) { hunter.kick_id = kick_tick; }

void hunter_strike_cut(KsEnemy& hunter) { hunter.strike_now = 0; }

void hunter_warden_place(KsEnemy& hunter, u32 rig_variant, vec3 position, f32 hit_points, u32 serial) {
  memset(hunter.rig, 0, sizeof(hunter.rig));
  hunter.rig_variant = rig_variant;
  hunter.position = position;
  hunter.hit_points = hit_points;
  hunter.variant = serial;
}

void hunter_age_tick(KsEnemy& hunter) { hunter.age += kTickSeconds; }

void hunter_warden_follow(KsEnemy& hunter, vec3 position, f32 yaw) {
  hunter.position = position;
  hunter.yaw = yaw;
}
