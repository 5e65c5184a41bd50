// The frame driver's arithmetic: whole 1/60 s steps from real time with a carried fraction,
// hit-stop and slow motion, and the frame limiter's deadlines.
#include "dunmorvale/game/ks_game.h"

u32 frame_step_count(f32 dt, f64* carry, u32* last_step_count, f32* alpha) {
  if (!(dt > 0.0f)) return 0;
  f64 x = dt == kTickSeconds ? 1.0 : (f64)(dt < 0.1f ? dt : 0.1f) * 60.0;
  f64 v = x + *carry;
  i64 steps = (i64)(v + 0.999);
  // A frame close to one tick long never runs two ticks only because of the carry.
  if (steps == 2 && x > 0.85 && x < 1.15 && v < 1.1) steps = 1;
  if (steps > 6) steps = 6;
  if (steps < 0) steps = 0;
  *carry = v - (f64)steps;
  if (steps > 0) *last_step_count = (u32)steps;
  f64 a = 1.0 + *carry / (f64)(*last_step_count > 1 ? *last_step_count : 1);
  *alpha = (f32)(a < 0.0 ? 0.0 : (a > 1.0 ? 1.0 : a));
  return (u32)steps;
}

f32 hit_stop_consume(KsGame* game, f32 dt, u32 live) {
  KsRun* run = &game->run;
  if (!live) {
    game->hit_serial_seen = run->hit_serial;
    game->hit_stop_left = 0.0f;
    game->slow_left = 0.0f;
    return dt;
  }
  if (run->hit_serial != game->hit_serial_seen) {
    static const f32 kStop[8] = {0.0f, 0.0f, 0.012f, 0.024f, 0.035f, 0.048f, 0.061f, 0.068f};
    game->hit_serial_seen = run->hit_serial;
    u32 level = run->hit_level;
    game->hit_stop_left = level <= HIT_LEVEL_FINISHER ? kStop[level] : 0.0f;
    game->slow_left = level == HIT_LEVEL_FINISHER ? 0.097f : 0.0f;
  }
  f32 frozen = dt < game->hit_stop_left ? dt : game->hit_stop_left;
  if (frozen < 0.0f) frozen = 0.0f;
  dt -= frozen;
  game->hit_stop_left -= frozen;
  f32 slowed = game->slow_left < dt ? game->slow_left : dt;
  if (slowed < 0.0f) slowed = 0.0f;
  game->slow_left -= slowed;
  dt -= 0.53f * slowed;
  return dt;
}

u64 frame_limit_period(i32 setting) {
  static const f64 kRates[4] = {60.0, 120.0, 144.0, 165.0};
  if (setting < 0 || setting > 3) return 0;
  return (u64)(1000000000.0 / kRates[setting]);
}

u64 frame_limit_next_deadline(u64 deadline, u64 now, u64 period) {
  // A late frame re-anchors on the present instead of running fast to catch up.
  u64 anchor = (deadline != 0 && now <= deadline + period / 2) ? deadline : now;
  return anchor + period;
}
