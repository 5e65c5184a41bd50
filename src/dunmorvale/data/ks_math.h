// Small vector and quaternion arithmetic shared by the game's pose code.
// Single precision throughout; lerps are one fused multiply-add per component so that
// the simulation and the scene, which call the same functions, get the same bits.
#pragma once

#include <cmath>

#include "base/base.h"
#include "lib/scalar.h"

struct vec3 {
  f32 x, y, z;
};

// Rotation (x, y, z, w).
struct quat {
  f32 x, y, z, w;
};

static constexpr f32 KS_PI = QN_PI;
static constexpr f32 KS_TAU = 6.28318530717959f;

// The simulation runs at a fixed 60 ticks a second; every per-tick rate and timer uses these.
static constexpr f32 kTicksPerSecond = 60.0f;
static constexpr f32 kTickSeconds = 1.0f / kTicksPerSecond;

static inline vec3 v3(f32 x, f32 y, f32 z) { return vec3{x, y, z}; }
static inline vec3 operator+(vec3 a, vec3 b) { return vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
static inline vec3 operator-(vec3 a, vec3 b) { return vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
static inline vec3 operator-(vec3 a) { return vec3{-a.x, -a.y, -a.z}; }
static inline vec3 operator*(vec3 a, f32 s) { return vec3{a.x * s, a.y * s, a.z * s}; }
static inline vec3 operator*(f32 s, vec3 a) { return vec3{a.x * s, a.y * s, a.z * s}; }
static inline vec3& operator+=(vec3& a, vec3 b) { a = a + b; return a; }
static inline vec3& operator-=(vec3& a, vec3 b) { a = a - b; return a; }
static inline f32 dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static inline vec3 cross(vec3 a, vec3 b) {
  return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
static inline f32 length(vec3 a) { return sqrtf(dot(a, a)); }
static inline vec3 normalize_or_zero(vec3 a) {
  f32 l = length(a);
  return l > 0.0f ? a * (1.0f / l) : vec3{0, 0, 0};
}

// a + (b − a)·t as one fused multiply-add.
static inline f32 lerpf(f32 a, f32 b, f32 t) { return std::fma(b - a, t, a); }
// Moves v toward x by the fraction k of the gap (a per-tick lag).
static inline f32 toward(f32 v, f32 x, f32 k) { return v + k * (x - v); }
// Moves v toward x as a first-order lag of the given rate (per second) over one tick.
static inline f32 toward_rate(f32 v, f32 x, f32 rate) { return v + (1.0f - expf(-rate / kTicksPerSecond)) * (x - v); }
static inline vec3 lerp3(vec3 a, vec3 b, f32 t) {
  return vec3{lerpf(a.x, b.x, t), lerpf(a.y, b.y, t), lerpf(a.z, b.z, t)};
}

// u²(3 − 2u) of an already clamped u.
static inline f32 s01(f32 u) { return u * u * (3.0f - 2.0f * u); }
// Smoothstep of x clamped to [0, 1].
static inline f32 sat_s(f32 x) { return s01(clamp01(x)); }
// smoothstep(a, b, t): u = clamp((t − a)·k) with k = 1/(b − a).
static inline f32 smoothstep(f32 a, f32 b, f32 t) {
  const f32 k = 1.0f / (b - a);
  return s01(clamp01((t - a) * k));
}
static inline f32 ramp(f32 a, f32 b, f32 t) { return clamp01((t - a) / (b - a)); }
// Rise a..b times (1 − rise c..d).
static inline f32 window(f32 a, f32 b, f32 c, f32 d, f32 t) {
  return (1.0f - smoothstep(c, d, t)) * smoothstep(a, b, t);
}

// Angle wrapped to [−π, π); a value beyond ±1e6 becomes 0.
static inline f32 wrap_angle(f32 a) {
  if (!(fabsf(a) <= 1.0e6f)) return 0.0f;
  return a - KS_TAU * floorf(a / KS_TAU + 0.5f);
}

static inline quat quat_identity() { return quat{0, 0, 0, 1}; }
static inline quat qx(f32 a) { return quat{sinf(0.5f * a), 0, 0, cosf(0.5f * a)}; }
static inline quat qy(f32 a) { return quat{0, sinf(0.5f * a), 0, cosf(0.5f * a)}; }
static inline quat qz(f32 a) { return quat{0, 0, sinf(0.5f * a), cosf(0.5f * a)}; }

// Hamilton product: b applied first, in a's frame.
static inline quat qmul(quat a, quat b) {
  return quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
              a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
              a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
              a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
static inline quat operator*(quat a, quat b) { return qmul(a, b); }
static inline quat qconj(quat q) { return quat{-q.x, -q.y, -q.z, q.w}; }
static inline f32 qdot(quat a, quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
static inline quat qscale(quat q, f32 s) { return quat{q.x * s, q.y * s, q.z * s, q.w * s}; }
static inline quat qadd(quat a, quat b) { return quat{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
// A zero quaternion stays zero.
static inline quat qnormalize(quat q) {
  f32 l = sqrtf(qdot(q, q));
  return l > 0.0f ? qscale(q, 1.0f / l) : quat{0, 0, 0, 0};
}
// euler(a, b, c) = qx(a)·qy(b)·qz(c).
static inline quat euler(f32 a, f32 b, f32 c) { return qx(a) * qy(b) * qz(c); }

// Rotates v by a unit quaternion.
static inline vec3 qrot_unit(quat q, vec3 v) {
  vec3 u{q.x, q.y, q.z};
  vec3 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}
// Rotates v by q normalised first; a zero quaternion rotates to zero.
static inline vec3 qrot(quat q, vec3 v) {
  f32 n2 = qdot(q, q);
  if (!(n2 > 0.0f)) return vec3{0, 0, 0};
  return qrot_unit(qscale(q, 1.0f / sqrtf(n2)), v);
}

// Spherical blend, shortest path: p negated when the dot is negative; p unchanged when
// |dot| ≥ 1; a plain weighted sum below a sine of 0.001.
static inline quat slerp(quat p, quat q, f32 t) {
  f32 d = qdot(p, q);
  if (d < 0.0f) {
    p = qscale(p, -1.0f);
    d = -d;
  }
  if (d >= 1.0f) return p;
  f32 s = sqrtf(1.0f - d * d);
  if (s < 0.001f) return qadd(qscale(p, 1.0f - t), qscale(q, t));
  f32 th = acosf(d);
  return qscale(qadd(qscale(p, sinf((1.0f - t) * th)), qscale(q, sinf(t * th))), 1.0f / s);
}

