// Rotations the scene's drawings share: the shortest arc from +z or +y onto a direction, a
// rotation from its three axes and the look rotation of a bone.
#pragma once

#include "dunmorvale/data/ks_math.h"

// The ticks from an event's tick to the tick drawn, wrapping as the tick counter does.
static inline f32 tick_age(u32 tick, u32 event_tick) { return (f32)(u32)(tick - event_tick); }

// The shortest-arc rotation from +z onto a unit direction.
static inline quat arc_from_z(vec3 u) {
  if (u.z >= 1.0f) return quat{0.0f, 0.0f, 0.0f, 1.0f};
  if (u.z <= -0.999999f) return quat{0.0f, -1.0f, 0.0f, -4.371139e-8f};
  return qnormalize(quat{-u.y, u.x, 0.0f, 1.0f + u.z});
}

// The shortest-arc rotation from +y onto a direction of any length (identity for a zero one).
static inline quat arc_from_y(vec3 d) {
  const vec3 u = normalize_or_zero(d);
  if (dot(u, u) == 0.0f || u.y >= 1.0f) return quat{0.0f, 0.0f, 0.0f, 1.0f};
  if (u.y <= -0.999999f) return quat{1.0f, 0.0f, 0.0f, -4.371139e-8f};
  return qnormalize(quat{u.z, 0.0f, -u.x, 1.0f + u.y});
}

// The rotation whose columns are the axes x, y and z (orthonormal, or degenerate: the largest
// diagonal still gives a finite rotation).
static inline quat quat_from_axes(vec3 x, vec3 y, vec3 z) {
  const f32 tr = x.x + y.y + z.z;
  quat q;
  if (tr > 0.0f) {
    const f32 s = sqrtf(tr + 1.0f) * 2.0f;
    q = quat{(y.z - z.y) / s, (z.x - x.z) / s, (x.y - y.x) / s, 0.25f * s};
  } else if (x.x > y.y && x.x > z.z) {
    const f32 s = sqrtf(1.0f + x.x - y.y - z.z) * 2.0f;
    q = quat{0.25f * s, (y.x + x.y) / s, (z.x + x.z) / s, (y.z - z.y) / s};
  } else if (y.y > z.z) {
    const f32 s = sqrtf(1.0f + y.y - x.x - z.z) * 2.0f;
    q = quat{(y.x + x.y) / s, 0.25f * s, (z.y + y.z) / s, (z.x - x.z) / s};
  } else {
    const f32 s = sqrtf(1.0f + z.z - x.x - y.y) * 2.0f;
    q = quat{(z.x + x.z) / s, (z.y + y.z) / s, 0.25f * s, (x.y - y.x) / s};
  }
  const f32 n = qdot(q, q);
  return n > 0.0f && n == n ? qnormalize(q) : quat{0.0f, 0.0f, 0.0f, 1.0f};
}

// The look rotation along d with normal n: z axis d / |d|, x axis n, y axis z × x. A direction
// or normal shorter than one float step counts as zero.
static inline quat look_rotation(vec3 d, vec3 n) {
  const f32 dl = length(d), nl = length(n);
  const vec3 z = dl >= 1.1920929e-07f ? d * (1.0f / dl) : vec3{0.0f, 0.0f, 0.0f};
  const vec3 x = nl >= 1.1920929e-07f ? n * (1.0f / nl) : vec3{0.0f, 0.0f, 0.0f};
  return quat_from_axes(x, cross(z, x), z);
}
