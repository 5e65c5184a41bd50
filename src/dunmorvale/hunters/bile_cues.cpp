// What the blade does to the bile in flight and to a hunter's strike.
#include "dunmorvale/hunters/bile_cues.h"

void bile_bolt_hit(KsBile& bile) { bile.bolt_hits++; }

void bile_warning_clear(KsBile& bile) { bile.glob_warning = 0.0f; }

void bile_warning_note(KsBile& bile, f32 seconds_left) {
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
