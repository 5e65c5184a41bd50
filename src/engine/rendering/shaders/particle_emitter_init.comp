#version 450
#extension GL_GOOGLE_include_directive : require
// Fills the dead stack of each new emitter with its whole range and clears its nine counters
// (one group row per emitter).
#include "particle_common.glsl"
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params { uvec4 n; } p;
struct InitRecord { uint pool_offset; uint capacity; uint counter_base; uint zero; };
layout(std430, set = 2, binding = 0) readonly buffer _InitRecords { InitRecord r[]; } records;
layout(std430, set = 2, binding = 32) buffer _Dead { uint i[]; } dead;
layout(std430, set = 2, binding = 33) buffer _Counters { uint w[]; } counters;

void main() {
  uint e = gl_GlobalInvocationID.y;
  uint t = gl_GlobalInvocationID.x;
  if (e >= p.n.x) return;
  InitRecord r = records.r[e];
  if (t < r.capacity) dead.i[r.pool_offset + t] = r.pool_offset + r.capacity - 1u - t;
  if (t < 9u) counters.w[r.counter_base + t] = t == 1u ? r.capacity : 0u;
}
