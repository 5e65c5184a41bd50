// The distance-field generator's 2D vector arithmetic, in f64 shape units.
#pragma once

#include <math.h>

#include "engine/font/font_internal.h"

// Supplies small inline vector functions that take and return plain values, so no operand is
// changed and calls can be nested freely.
static inline MsdfVec2 v2(f64 x, f64 y) { return MsdfVec2{x, y}; }
static inline MsdfVec2 add(MsdfVec2 a, MsdfVec2 b) { return v2(a.x + b.x, a.y + b.y); }
static inline MsdfVec2 sub(MsdfVec2 a, MsdfVec2 b) { return v2(a.x - b.x, a.y - b.y); }
static inline MsdfVec2 mul(MsdfVec2 a, f64 s) { return v2(a.x * s, a.y * s); }
static inline f64 dot(MsdfVec2 a, MsdfVec2 b) { return a.x * b.x + a.y * b.y; }
// Positive when b lies counter-clockwise of a with y pointing up: 1,0 and 0,1 give 1. Parallel
// vectors give 0.
static inline f64 cross(MsdfVec2 a, MsdfVec2 b) { return a.x * b.y - a.y * b.x; }
static inline f64 len(MsdfVec2 a) { return sqrt(a.x * a.x + a.y * a.y); }
static inline MsdfVec2 mix(MsdfVec2 a, MsdfVec2 b, f64 t) { return v2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }
// The zero vector stays zero.
static inline MsdfVec2 unit(MsdfVec2 a) {
  f64 l = len(a);
  return l == 0 ? v2(0, 0) : v2(a.x / l, a.y / l);
}
static inline b32 is_zero(MsdfVec2 a) { return a.x == 0 && a.y == 0; }
// Compares without tolerance, so points that differ by mere rounding count as different.
static inline b32 equal(MsdfVec2 a, MsdfVec2 b) { return a.x == b.x && a.y == b.y; }
