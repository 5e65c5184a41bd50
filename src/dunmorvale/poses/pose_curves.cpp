// Curves, envelopes and small solvers shared by every pose.
#include "dunmorvale/poses/poses.h"

quat quat_from_to(vec3 a, vec3 b) {
  f32 la = length(a), lb = length(b);
  // Written as a negated test so that a NaN length, like a zero one, returns the identity.
  if (!(la > 0.0f) || !(lb > 0.0f)) return quat_identity();
  a = a * (1.0f / la);
  b = b * (1.0f / lb);
  f32 d = dot(a, b);
  if (d >= 1.0f) return quat_identity();
  // For nearly opposite directions the cross product vanishes, so this makes a half turn about an
  // axis perpendicular to a; the first candidate collapses when a lies along z, hence the second.
  if (d <= -0.999999f) {
    vec3 axis{-a.y, a.x, 0.0f};
    if (dot(axis, axis) < 1e-6f) axis = vec3{0.0f, -a.z, a.y};
    axis = normalize_or_zero(axis);
    return quat{axis.x, axis.y, axis.z, -4.371139e-08f};
  }
  vec3 c = cross(a, b);
  // Normalising (cross, 1 + dot) yields the half-angle quaternion without trigonometry: x to y
  // gives (0, 0, 1, 1), a quarter turn about z.
  return qnormalize(quat{c.x, c.y, c.z, 1.0f + d});
}

quat quat_look(vec3 d) {
  vec3 z = normalize_or_zero(d);
  vec3 x = normalize_or_zero(cross(vec3{0, 1, 0}, z));
  vec3 y = cross(z, x);
  // Rotation matrix with columns x, y, z.
  f32 m00 = x.x, m01 = y.x, m02 = z.x;
  f32 m10 = x.y, m11 = y.y, m12 = z.y;
  f32 m20 = x.z, m21 = y.z, m22 = z.z;
  f32 tr = m00 + m11 + m22;
  quat q;
  // Each branch first solves a component that cannot be near zero, then divides by it: w for a
  // positive trace, otherwise the axis with the largest diagonal term.
  if (tr > 0.0f) {
    f32 s = sqrtf(tr + 1.0f) * 2.0f;
    q = quat{(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    f32 s = sqrtf(1.0f + m00 - m11 - m22) * 2.0f;
    q = quat{0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    f32 s = sqrtf(1.0f + m11 - m00 - m22) * 2.0f;
    q = quat{(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    f32 s = sqrtf(1.0f + m22 - m00 - m11) * 2.0f;
    q = quat{(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return q;
}

f32 swing_sweep_curve(f32 x, i32 side) {
  // The sweep covers 0.48 by x = 0.179, pauses until 0.191, then covers the remaining 0.52; the
  // weights must sum to 1 for the mirrored side to end at 0.
  f32 w = 0.52f * smoothstep(0.191f, 0.338f, x) + 0.48f * smoothstep(0.066f, 0.179f, x);
  return side == 0 ? w : 1.0f - w;
}

f32 hit_flinch_curve(u32 hit_tick, f32 hit_strength, u32 tick, u32 dampers_level) {
  if (hit_tick == 0) return 0.0f;
  u32 n = tick - hit_tick;
  if (n >= 21) return 0.0f;
  // Dampers speed up the curve's clock: level 2 divides by 0.84, so it runs about 1.19 times as
  // fast.
  f32 s = (f32)n / kTicksPerSecond / (1.0f - 0.08f * (f32)dampers_level);
  f32 jolt = (1.0f - smoothstep(0.05f, 0.19f, s)) * smoothstep(0.0f, 0.044f, s);
  // The rebound opposes the jolt, which is over by 0.19, so at s = 0.21 the result is -0.23 times
  // the strength.
  f32 rebound = 0.23f * (1.0f - smoothstep(0.21f, 0.34f, s)) * smoothstep(0.115f, 0.21f, s);
  return hit_strength * (jolt - rebound);
}

f32 dash_crouch_curve(u32 kick_slash_tick, u32 tick) {
  // With no kick slash, 1000 lies far beyond the window's last edge at 25.
  f32 t = kick_slash_tick ? (f32)(u32)(tick - kick_slash_tick) : 1000.0f;
  return window(0.0f, 8.0f, 15.0f, 25.0f, t);
}

bool dash_slash_chain(u32 kick_slash_tick, u32 slash_tick, f32 swing_phase) {
  return kick_slash_tick != 0 && slash_tick == kick_slash_tick + 16 && swing_phase > 0.0f;
}

f32 slash_follow_weight(u32 slash_tick, u32 piston_tick, u32 second_swing, u32 kick_slash_tick, u32 fall_tick, u32 tick) {
  // Equal ticks mean that the fall or the piston started this very slash.
  if (slash_tick == 0 || slash_tick == fall_tick || slash_tick == piston_tick) return 0.0f;
  f32 f = 1.0f - smoothstep(41.0f, 74.0f, (f32)(u32)(tick - slash_tick));
  if (kick_slash_tick != 0 && slash_tick == kick_slash_tick + 16) return 0.62f * f;
  return second_swing ? f : -f;
}

f32 landing_dip_curve(f32 landing_shake, f32 landing_strength, f32 thrust_level, f32 air_weight) {
  f32 a = landing_shake;
  // The dip deepens as landing_shake falls from 0.38 to 0.288, then recovers until 0.015; r adds a
  // small opposite bump over the last 0.15.
  f32 u1 = clamp01((0.38f - a) / 0.092f);
  f32 u2 = clamp01((0.288f - a) / 0.273f);
  f32 e = (1.0f - s01(u2)) * s01(u1);
  f32 r = sinf(KS_PI * clamp01((0.15f - a) / 0.15f));
  f32 dip = (e - 0.085f * r) * landing_strength;
  f32 j = 0.44f * sinf(KS_PI * clamp01((0.55f - thrust_level) / 0.26f)) * (1.0f - air_weight);
  return dip + j;
}

f32 regent_clash_window(u32 reaction_tick, u32 reaction_kind, u32 slash_tick, u32 boss_kind, u32 tick) {
  if (reaction_tick == 0 || boss_kind != BOSS_REGENT) return 0.0f;
  if (reaction_kind != REACTION_BLOCK && reaction_kind != REACTION_PARRY) return 0.0f;
  // A reaction older than the current slash belongs to an earlier one.
  if (reaction_tick < slash_tick) return 0.0f;
  return window(0.0f, 4.0f, 6.0f, 17.0f, (f32)(u32)(tick - reaction_tick));
}

f32* boss_pose_weights(f32 out[4], const BossPoseReads& in) {
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  if (in.down_ticks != 0 || in.boss_stagger > 0.0f || in.entrance_time > 0.0f) return out;
  if (in.boss_windup > 0.0f) {
    // Fraction of the wind-up left; at b = 0.08 release and wind-up each weigh 0.5.
    f32 b = in.boss_windup / maxf(in.boss_windup_total, 0.01f);
    f32 release = smoothstep(0.16f, 0.0f, b);
    out[1] = release;
    out[0] = (1.0f - release) * smoothstep(1.0f, 0.39f, b);
  } else if (in.boss_recoil > 0.0f || in.boss_charge_time > 0.0f) {
    f32 d;
    if (in.boss_charge_time > 0.0f) {
      d = 0.74f * in.boss_charge_time;
    } else {
      f32 l;
      if (in.boss_kind == BOSS_BEHEMOTH) l = 0.44f;
      else if (in.boss_kind == BOSS_STORM) l = 0.48f;
      else if (in.boss_phase == 7) l = 1.56f;
      else if (in.boss_phase == 8) l = 0.85f;
      else l = 0.47f;
      d = 1.0f - clamp01(in.boss_recoil / l);
    }
    // The release weight starts full at d = 0, where the end of the wind-up left it, so the
    // hand-over does not jump.
    out[1] = 1.0f - smoothstep(0.1f, 0.82f, d);
    out[2] = window(0.16f, 0.46f, 0.46f, 1.0f, d);
  }
  if (in.last_boss_damage_tick != 0) {
    out[3] = (1.0f - smoothstep(1.0f, 9.0f, ticks_since(in.tick, in.last_boss_damage_tick))) * in.hit_stop_strength;
  }
  return out;
}

f32 follow_smooth(f32* fast, f32* slow, f32 target, f32 lo, f32 hi, f32 rate) {
  *fast = *fast + (1.0f - expf(-rate / kTicksPerSecond)) * (target - *fast);
  f32 u = clamp01((*fast - lo) / (hi - lo));
  f32 s = 3.0f * u * u - 2.0f * u * u * u;
  // The result is the lead of the shaped fast value over the slow one, taken before slow moves; it
  // fades to zero once the target holds still.
  f32 d = s - *slow;
  *slow = *slow + (1.0f - expf(-0.0225f * rate)) * d;
  return d;
}

GaitLegPhase* gait_leg_phase(GaitLegPhase* out, f32 time, f32 period, u32 leg) {
  // The offset spreads the legs over the cycle: legs 0, 1 and 2 start at 0, 37/101 and 74/101.
  f32 p = (f32)((leg * 37u) % 101u) * (1.0f / 101.0f) + time / period;
  u32 n = (u32)floorf(p);
  f32 f = p - (f32)n;
  out->step = (i32)((n + leg) & 3u);
  // For leg 0 the side over cycles 0 to 7 runs -1, -1, 1, 1, 1, 1, -1, -1.
  out->side = (f32)(2 * (i32)(((n >> 2) + leg + (n >> 1)) & 1u) - 1);
  out->w0 = window(0.035f, 0.21f, 0.36f, 0.72f, f);
  out->w1 = window(0.12f, 0.38f, 0.54f, 0.84f, f);
  out->w2 = window(0.32f, 0.53f, 0.65f, 0.97f, f);
  out->w3 = window(0.49f, 0.57f, 0.58f, 0.71f, f);
  return out;
}

vec3* ik_joint_point(vec3* out, vec3 root, vec3 target, f32 upper, f32 lower, f32 swing) {
  vec3 d = target - root;
  f32 len = maxf(length(d), 0.01f);
  vec3 n = d * (1.0f / len);
  vec3 ref = fabsf(n.y) > 0.999f ? vec3{0, 0, 1} : vec3{0, 1, 0};
  vec3 p = normalize_or_zero(ref - n * dot(n, ref));
  // Law of cosines: a is the joint's distance along the line to the target, h its offset from it.
  // Two unit bones spanning 1.6 give a = 0.8 and h = 0.6; a target out of reach gives h = 0.
  f32 a = (len * len + upper * upper - lower * lower) * 0.5f / len;
  f32 h = sqrtf(maxf(upper * upper - a * a, 0.0f));
  vec3 side = cross(n, p) * sinf(swing) + p * cosf(swing);
  *out = root + n * a + side * h;
  return out;
}

void segment_closest_points(vec3 p0, vec3 p1, vec3 q0, vec3 q1, vec3* a, vec3* b) {
  const vec3 d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
  const f32 aa = dot(d1, d1), ee = dot(d2, d2), f = dot(d2, r);
  f32 s = 0.0f, t = 0.0f;
  if (aa <= 1e-8f && ee <= 1e-8f) {
    *a = p0;
    *b = q0;
    return;
  }
  if (aa <= 1e-8f) {
    t = clamp01(f / ee);
  } else {
    const f32 c = dot(d1, r);
    if (ee <= 1e-8f) {
      s = clamp01(-c / aa);
    } else {
      const f32 bb = dot(d1, d2), den = aa * ee - bb * bb;
      s = den != 0.0f ? clamp01((bb * f - c * ee) / den) : 0.0f;
      t = (bb * s + f) / ee;
      // Clamping t moves the point on the second segment, so s must be solved again for that end.
      if (t < 0.0f) {
        t = 0.0f;
        s = clamp01(-c / aa);
      } else if (t > 1.0f) {
        t = 1.0f;
        s = clamp01((bb - c) / aa);
      }
    }
  }
  *a = p0 + d1 * s;
  *b = q0 + d2 * t;
}
