#version 450
#extension GL_GOOGLE_include_directive : require
// One thread: gathers every emitter's current alive segment into the merged list, clears the
// counts the simulation and culling fill, and writes the simulation's dispatch arguments
// (groups x, y, z and, in word 3, the merged count).
#include "particle_common.glsl"
layout(local_size_x = 1) in;
layout(set = 1, binding = 0) uniform _Params { uvec4 n; } p;  // x emitters, y current list
layout(std430, set = 2, binding = 0) readonly buffer _EmitterParams { EmitterParams e[]; } params;
layout(std430, set = 2, binding = 1) readonly buffer _Alive { uint i[]; } alive;
layout(std430, set = 2, binding = 32) buffer _Counters { uint w[]; } counters;
layout(std430, set = 2, binding = 33) buffer _Merged { uint i[]; } merged;
layout(std430, set = 2, binding = 34) buffer _DispatchArgs { uint w[]; } args;

void main() {
  uint cur = p.n.y & 1u;
  uint total = 0u;
  for (uint s = 0u; s < p.n.x; s++) {
    EmitterParams e = params.e[s];
    uint c = e.counter_base;
    uint count = min(counters.w[c + 2u + cur], e.capacity);
    counters.w[c + 4u] = total;
    for (uint i = 0u; i < count; i++) merged.i[total + i] = alive.i[e.pool_offset + i];
    total += count;
    counters.w[c + 2u + cur] = 0u;
    counters.w[c + 3u - cur] = 0u;
    counters.w[c + 0u] = 0u;
    counters.w[c + 5u] = 0u;
  }
  counters.w[0] = 0u;
  counters.w[VISIBLE_COUNT_WORD] = 0u;
  args.w[0] = (total + 63u) / 64u;
  args.w[1] = 1u;
  args.w[2] = 1u;
  args.w[3] = total;
}
