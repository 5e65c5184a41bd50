#version 450
#extension GL_GOOGLE_include_directive : require
// Reduces the tile records to one weighted mean EV and adapts the state towards it.
layout(local_size_x = 256) in;
layout(std430, set = 2, binding = 0) readonly buffer Tiles { vec2 sums[]; } tiles;
layout(std430, set = 2, binding = 33) buffer State { uint words[]; } state;
#define QN_EXPOSURE_STATE 1
#include "exposure_common.glsl"

shared vec2 partial[256];

void main() {
  uint t = gl_LocalInvocationIndex;
  vec2 s = vec2(0.0);
  for (uint i = t; i < p.tiles_total; i += 256u) s += tiles.sums[i];
  partial[t] = s;
  barrier();
  for (uint n = 128u; n > 0u; n >>= 1u) {
    if (t < n) partial[t] += partial[t + n];
    barrier();
  }
  if (t != 0u || partial[0].y <= 0.0) return;
  adapt(clamp(partial[0].x / partial[0].y + p.compensation_ev, p.limit_min_ev, p.limit_max_ev));
}
