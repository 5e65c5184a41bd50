#version 450
#extension GL_GOOGLE_include_directive : require
// Spawns one particle per emit command: takes an index from its emitter's dead stack (a spawn
// finding the range full is dropped), fills the record and appends it to the current alive list.
// The commands a spawn link's records wrote are counted on the GPU: with z set, their number is
// word 0 of "_EmitCount", at most x.
#include "particle_common.glsl"
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params { uvec4 n; } p;  // x commands, y current list (0 a, 1 b), z counted
layout(std430, set = 2, binding = 4) readonly buffer _EmitCount { uint w[]; } emit_count;
layout(std430, set = 2, binding = 0) readonly buffer _EmitCommands { uvec2 c[]; } commands;
layout(std430, set = 2, binding = 1) readonly buffer _EmitterParams { EmitterParams e[]; } params;
layout(std430, set = 2, binding = 2) readonly buffer _BurstOrigins { BurstOrigin o[]; } origins;
layout(std430, set = 2, binding = 32) buffer _Particles { Particle p[]; } particles;
layout(std430, set = 2, binding = 33) buffer _Alive { uint i[]; } alive;
layout(std430, set = 2, binding = 34) buffer _Dead { uint i[]; } dead;
layout(std430, set = 2, binding = 35) buffer _Counters { int w[]; } counters;
layout(std430, set = 2, binding = 3) readonly buffer _MaterialData { float w[]; } material;

void main() {
  uint id = gl_GlobalInvocationID.x;
  uint n = p.n.z != 0u ? min(emit_count.w[0], p.n.x) : p.n.x;
  if (id >= n) return;
  uvec2 cmd = commands.c[id];
  EmitterParams e = params.e[cmd.x];
  uint k = cmd.y & 0xFFFFu;
  uint burst = cmd.y >> 16;
  int left = atomicAdd(counters.w[e.counter_base + 1u], -1);
  if (left <= 0) {
    atomicAdd(counters.w[e.counter_base + 1u], 1);
    return;
  }
  uint index = dead.i[e.pool_offset + uint(left) - 1u];

  vec3 origin = e.position;
  vec4 q = e.rotation;
  uint color = e.color;
  float speed_mul = 1.0, size_mul = 1.0, life_mul = 1.0, bright = 1.0;
  if (burst != 0u) {
    BurstOrigin o = origins.o[burst - 1u];
    origin = o.position;
    q = o.rotation;
    color = o.color;
    speed_mul = o.speed_mul;
    size_mul = o.size_mul;
    life_mul = o.life_mul;
    bright = o.brightness_mul;
  }
  uint seed = floatBitsToUint(e.random_value);
  float r0 = random01(seed, cmd.x, k, 0u), r1 = random01(seed, cmd.x, k, 1u), r2 = random01(seed, cmd.x, k, 2u);
  float z = 2.0 * r0 - 1.0, a = 6.2831853 * r1;
  vec3 sphere_dir = vec3(sqrt(max(0.0, 1.0 - z * z)) * cos(a), z, sqrt(max(0.0, 1.0 - z * z)) * sin(a));
  vec3 offset = vec3(0.0);
  vec3 dir = sphere_dir;
  if (e.shape == 1u) {
    offset = sphere_dir * e.shape_radius * pow(r2, 1.0 / 3.0);
  } else if (e.shape == 3u) {
    offset = (vec3(r0, r1, r2) - 0.5) * e.shape_size;
    if (dot(offset, offset) > 0.0) dir = normalize(offset);
  } else if (e.shape == 5u) {
    dir = vec3(cos(a), 0.0, sin(a));
    offset = dir * e.shape_radius;
  } else if (e.shape == 6u) {
    float cos_max = cos(radians(e.shape_param));
    float cz = mix(1.0, cos_max, r0);
    float sz = sqrt(max(0.0, 1.0 - cz * cz));
    dir = vec3(sz * cos(a), cz, sz * sin(a));
  }
  float speed = e.speed + e.speed_random * (2.0 * random01(seed, cmd.x, k, 3u) - 1.0);
  vec3 jitter = vec3(random01(seed, cmd.x, k, 4u), random01(seed, cmd.x, k, 5u), random01(seed, cmd.x, k, 6u));
  vec3 velocity = rotate_by(q, dir) * speed + e.velocity + e.velocity_random * (2.0 * jitter - 1.0);

  uint base = e.material_base;
  vec2 size_range = vec2(material.w[base + 10u], material.w[base + 11u]);
  vec2 size_random = vec2(material.w[base + 12u], material.w[base + 13u]);
  float s0 = random01(seed, cmd.x, k, 7u);
  float s1 = material.w[base + 14u] > 0.5 ? s0 : random01(seed, cmd.x, k, 8u);

  Particle np;
  np.position = origin + rotate_by(q, offset);
  np.age = 0.0;
  np.velocity = velocity * speed_mul;
  np.life = max(e.life * (1.0 + e.life_random * (random01(seed, cmd.x, k, 9u) - 0.5)), 0.0) * life_mul;
  np.size_start = (size_range.x + size_random.x * s0) * size_mul;
  np.size_end = (size_range.y + size_random.y * s1) * size_mul;
  np.color = color;
  np.slot = cmd.x;
  np.alive = 1u;
  np.brightness = bright;
  for (int i = 0; i < 14; i++) np.spare[i] = 0u;
  particles.p[index] = np;
  uint list = e.counter_base + 2u + (p.n.y & 1u);
  uint at = uint(atomicAdd(counters.w[list], 1));
  alive.i[e.pool_offset + at] = index;
  atomicAdd(counters.w[e.counter_base + 5u], 1);
}
