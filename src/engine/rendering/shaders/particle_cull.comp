#version 450
#extension GL_GOOGLE_include_directive : require
// Keeps the live particles whose sprite touches the view frustum in the visible list.
#include "particle_common.glsl"
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params {
  vec4 planes[6];
  uint enabled;
  uint stride_words;
  uint z0, z1;
} p;
layout(std430, set = 2, binding = 0) readonly buffer _Merged { uint i[]; } merged;
layout(std430, set = 2, binding = 1) readonly buffer _DispatchArgs { uint w[]; } args;
layout(std430, set = 2, binding = 2) readonly buffer _Particles { Particle p[]; } particles;
layout(std430, set = 2, binding = 32) buffer _Counters { uint w[]; } counters;
layout(std430, set = 2, binding = 33) buffer _Visible { uint i[]; } visible;

void main() {
  uint id = gl_GlobalInvocationID.x;
  if (id >= args.w[3]) return;
  uint index = merged.i[id];
  Particle q = particles.p[index];
  if (q.alive == 0u) return;
  if (p.enabled != 0u) {
    float radius = 0.70710678 * abs(particle_size(q));
    for (int k = 0; k < 6; k++)
      if (dot(p.planes[k].xyz, q.position) + p.planes[k].w < -radius) return;
  }
  uint at = atomicAdd(counters.w[VISIBLE_COUNT_WORD], 1u);
  visible.i[at] = index;
}
