// Scalar helpers every layer uses: clamps, min and max of floats, and pi.
#pragma once

#include "base/base.h"

static constexpr f32 QN_PI = 3.14159265358979f;
static constexpr f64 QN_PI_F64 = 3.14159265358979323846;

static inline f32 clampf(f32 x, f32 lo, f32 hi) { return x < lo ? lo : (x > hi ? hi : x); }
static inline f32 clamp01(f32 x) { return clampf(x, 0.0f, 1.0f); }
static inline f32 maxf(f32 a, f32 b) { return a > b ? a : b; }
static inline f32 minf(f32 a, f32 b) { return a < b ? a : b; }
