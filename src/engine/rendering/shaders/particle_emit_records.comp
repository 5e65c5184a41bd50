#version 450
#extension GL_GOOGLE_include_directive : require
// One thread per particle the parent's simulation went through: a particle that died in it bursts
// the link's child emitter where it died, one burst origin and `per_particle` emit commands
// written for the child's emit pass. Past the link's room (commands or origins) a burst is
// dropped whole.
#include "particle_common.glsl"
layout(local_size_x = 64) in;
// x emit commands per particle, y the child emitter's slot, z the room in commands and origins,
// w the child emitter's packed colour.
layout(set = 1, binding = 0) uniform _Params { uvec4 n; } p;
layout(std430, set = 2, binding = 0) readonly buffer _Merged { uint i[]; } merged;
layout(std430, set = 2, binding = 1) readonly buffer _LinkArgs { uint w[]; } args;
layout(std430, set = 2, binding = 2) readonly buffer _Particles { Particle p[]; } particles;
layout(std430, set = 2, binding = 32) buffer _LinkCounts { uint w[]; } counts;
layout(std430, set = 2, binding = 33) buffer _EmitCommands { uvec2 c[]; } commands;
layout(std430, set = 2, binding = 34) buffer _BurstOrigins { BurstOrigin o[]; } origins;

void main() {
  uint id = gl_GlobalInvocationID.x;
  if (id >= args.w[3]) return;
  Particle q = particles.p[merged.i[id]];
  if (q.alive != 0u) return;  // still alive after the simulation
  uint k = p.n.x, room = p.n.z;
  uint first = atomicAdd(counts.w[0], k);
  if (first + k > room) return;
  uint o = atomicAdd(counts.w[1], 1u);
  if (o >= room) return;
  BurstOrigin b;
  b.position = q.position;
  b.size_mul = 1.0;
  b.rotation = vec4(0.0, 0.0, 0.0, 1.0);
  b.count = k;
  b.color = p.n.w;
  b.speed_mul = 1.0;
  b.brightness_mul = 1.0;
  b.extra = vec4(0.0);
  b.life_mul = 1.0;
  b.z0 = 0u, b.z1 = 0u, b.z2 = 0u;
  origins.o[o] = b;
  for (uint j = 0u; j < k; j++) commands.c[first + j] = uvec2(p.n.y, (j & 0xFFFFu) | ((o + 1u) << 16));
}
