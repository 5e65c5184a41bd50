// The pilot envelopes and the hunter aim point that the combat rules own and the poses read.
#include "dunmorvale/poses/poses.h"

// The ramp in spans ticks 32 to 41 after the kick. The ramp out spans 40 to 50 for frame_class 2
// and 48 to 58 otherwise, so class 2 starts to fade before it has fully risen.
f32 dash_envelope(u32 kick_slash_tick, f32 kick_slash_turn, u32 frame_class, u32 tick) {
  // Tick 0 means no kick; 1000 lies far beyond the ramp out, which zeroes the result.
  f32 tc = kick_slash_tick ? (f32)(u32)(tick - kick_slash_tick) : 1000.0f;
  f32 e = frame_class == 2 ? 40.0f : 48.0f;
  return (1.0f - sat_s((tc - e) / 10.0f)) * sat_s((tc - 32.0f) / 9.0f) * kick_slash_turn;
}

f32 lunge_envelope(u32 lunge_tick, u32 tick) {
  if (lunge_tick == 0) return 0.0f;
  f32 t = (f32)(u32)(tick - lunge_tick);
  return sat_s(t / 3.0f) * (1.0f - sat_s((t - 7.0f) / 7.0f));
}

// rig_variant outranks kind, so its test stays first. The last branch is reached on the same
// windup and attack_time limits as attack_clock, when a leap carries the body away from any fixed
// offset.
vec3* hunter_aim_point(vec3* out, const KsEnemy* e) {
  vec3 p = e->position;
  if (e->rig_variant != 0) {
    *out = p + vec3{0, 6.0f, 0};
  } else if (e->kind == HUNTER_MIRE) {
    *out = p + vec3{0, 2.8f, 0};
  } else if (e->kind == HUNTER_SHRIEKER) {
    *out = p + vec3{0, 1.65f, 0};
  } else if (e->kind == HUNTER_CHAMPION || e->kind == HUNTER_GUARD) {
    *out = vec3{p.x + 2.9f * sinf(e->yaw), p.y + 3.1f, p.z + 2.9f * cosf(e->yaw)};
  } else if (e->windup <= 0.0f && e->attack_time <= 2.0f) {
    *out = p + vec3{0, e->kind == HUNTER_STALKER ? 2.5f : 1.65f, 0};
  } else {
    *out = hunter_full_pose(e).position;
  }
  return out;
}
