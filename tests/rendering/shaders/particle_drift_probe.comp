#version 450
#extension GL_GOOGLE_include_directive : require
// A particle material's own simulation program for the cooked-material tests: each particle ages
// and moves at the material's "drift" (words 6 to 8 of its slice), whatever its velocity; expired
// ones go back to their emitter's dead stack. The bindings are those every simulation program has.
#include "particle_common.glsl"
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params {
  mat4 view_proj;
  vec3 right;
  float dt;
  vec3 up;
  uint current;
  vec4 planes[6];
  vec4 collision;
  uvec4 collision_words;
} p;
layout(std430, set = 2, binding = 0) readonly buffer _EmitterParams { EmitterParams e[]; } params;
layout(std430, set = 2, binding = 1) readonly buffer _Merged { uint i[]; } merged;
layout(std430, set = 2, binding = 2) readonly buffer _DispatchArgs { uint w[]; } args;
layout(std430, set = 2, binding = 3) readonly buffer _MaterialData { float w[]; } material;
layout(std430, set = 2, binding = 4) readonly buffer _BurstOrigins { BurstOrigin o[]; } origins;
layout(std430, set = 2, binding = 32) buffer _Particles { Particle p[]; } particles;
layout(std430, set = 2, binding = 33) buffer _AliveNext { uint i[]; } alive_next;
layout(std430, set = 2, binding = 34) buffer _Dead { uint i[]; } dead;
layout(std430, set = 2, binding = 35) buffer _Counters { uint w[]; } counters;

void main() {
  uint id = gl_GlobalInvocationID.x;
  if (id >= args.w[3]) return;
  uint index = merged.i[id];
  Particle q = particles.p[index];
  EmitterParams e = params.e[q.slot];
  uint c = e.counter_base;
  q.age += p.dt;
  if (q.alive == 0u || q.age >= q.life) {
    particles.p[index].alive = 0u;
    uint at = atomicAdd(counters.w[c + 1u], 1u);
    dead.i[e.pool_offset + at] = index;
    return;
  }
  uint base = e.material_base;
  q.position += vec3(material.w[base + 6u], material.w[base + 7u], material.w[base + 8u]) * p.dt;
  particles.p[index] = q;
  uint at = atomicAdd(counters.w[c + 3u - (p.current & 1u)], 1u);
  alive_next.i[e.pool_offset + at] = index;
  atomicAdd(counters.w[c], 1u);
  atomicAdd(counters.w[0], 1u);
}
