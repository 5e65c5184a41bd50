#version 450
#extension GL_GOOGLE_include_directive : require
// The built-in simulation: ages each merged particle, returns the expired ones to their
// emitter's dead stack and moves the rest (gravity, drag) into the next alive list.
#include "particle_common.glsl"
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params {
  mat4 view_proj;
  vec3 right;
  float dt;
  vec3 up;
  uint current;  // which alive list was current (0 a, 1 b); the next one is written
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
    q.alive = 0u;
    particles.p[index].alive = 0u;
    uint at = atomicAdd(counters.w[c + 1u], 1u);
    dead.i[e.pool_offset + at] = index;
    return;
  }
  uint base = e.material_base;
  vec3 gravity = vec3(material.w[base + 6u], material.w[base + 7u], material.w[base + 8u]);
  float drag = material.w[base + 9u];
  q.velocity += gravity * p.dt;
  q.velocity *= max(0.0, 1.0 - drag * p.dt);
  q.position += q.velocity * p.dt;
  particles.p[index] = q;
  uint at = atomicAdd(counters.w[c + 3u - (p.current & 1u)], 1u);
  alive_next.i[e.pool_offset + at] = index;
  atomicAdd(counters.w[c], 1u);
  atomicAdd(counters.w[0], 1u);
}
