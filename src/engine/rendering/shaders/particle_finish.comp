#version 450
#extension GL_GOOGLE_include_directive : require
// Writes the sprite draw's arguments: indices per particle × visible particles, one instance.
#include "particle_common.glsl"
layout(local_size_x = 1) in;
layout(set = 1, binding = 0) uniform _Params { uvec4 n; } p;
layout(std430, set = 2, binding = 0) readonly buffer _Counters { uint w[]; } counters;
layout(std430, set = 2, binding = 32) buffer _DrawIndirect { uint w[]; } draw;

void main() {
  draw.w[0] = counters.w[VISIBLE_COUNT_WORD] * p.n.x;
  draw.w[1] = 1u;
  draw.w[2] = 0u;
  draw.w[3] = 0u;
  draw.w[4] = counters.w[0];
}
