// Shared records of the particle programs. Counters: word 0 is the material's live count after
// simulation; emitter e owns nine words from its base 9e + 1:
//   +0 live count after simulation, +1 free indices on its dead stack, +2 and +3 the lengths of
//   its segments of alive lists a and b, +4 its first index in the merged alive list,
//   +5 particles spawned this frame, +6 .. +8 spare; the spare +8 of slot 0 (word 9) holds the
//   material's visible count.
// An emitter's dead stack and its alive segments start at its pool offset.
struct EmitterParams {
  uint pool_offset;
  uint pool_offset_again;
  uint counter_base;
  uint spawn_count;
  vec3 position;
  float life;
  vec3 velocity;
  float life_random;
  vec3 velocity_random;
  float random_value;
  vec3 shape_size;
  float shape_radius;
  vec4 rotation;
  float shape_param;
  float speed;
  uint shape;
  uint shape_flag;
  uint color;
  uint material_base;
  uint stride_words;
  uint capacity;
  float speed_random;
  float one;
  float sim_param;
  float sim_limit;
  uvec4 zero;
  vec4 sim_vector;
};

struct BurstOrigin {
  vec3 position;
  float size_mul;
  vec4 rotation;
  uint count;
  uint color;
  float speed_mul;
  float brightness_mul;
  vec4 extra;
  float life_mul;
  uint z0, z1, z2;
};

// 112 bytes.
struct Particle {
  vec3 position;
  float age;
  vec3 velocity;
  float life;
  float size_start;
  float size_end;
  uint color;
  uint slot;
  uint alive;
  float brightness;
  uint spare[14];
};

#define VISIBLE_COUNT_WORD 9u

vec3 rotate_by(vec4 q, vec3 v) {
  vec3 t = 2.0 * cross(q.xyz, v);
  return v + q.w * t + cross(q.xyz, t);
}

#include "hash.glsl"

// A value in [0, 1) from the draw (seed, slot, k, n).
float random01(uint seed, uint slot, uint k, uint n) {
  uint h = hash_u32(seed ^ hash_u32(slot * 0x9e3779b9u ^ hash_u32(k * 0x85ebca6bu ^ hash_u32(n + 0x27d4eb2fu))));
  return float(h >> 8) * (1.0 / 16777216.0);
}

float particle_size(Particle p) {
  float t = p.life > 0.0 ? clamp(p.age / p.life, 0.0, 1.0) : 1.0;
  return mix(p.size_start, p.size_end, t);
}
