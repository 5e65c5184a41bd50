#version 450
#extension GL_GOOGLE_include_directive : require
// One level of the radiance cube for a roughness: GGX importance sampling around each texel's
// direction (view along the normal), weighted by the cosine, from the source cube.
layout(local_size_x = 8, local_size_y = 8) in;
#include "env_cube.glsl"
layout(set = 1, binding = 0) uniform EnvPrefilterParams {
  float roughness;
  uint level_size;
  uint sample_count;
  uint size;
} p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2DArray target;
layout(set = 2, binding = 96) uniform textureCube source;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

vec2 hammersley(uint i, uint n) {
  uint b = bitfieldReverse(i);
  return vec2(float(i) / float(n), float(b) * 2.3283064365386963e-10);
}

void main() {
  uvec3 id = gl_GlobalInvocationID;
  if (id.x >= p.level_size || id.y >= p.level_size) return;
  vec3 n = cube_direction(id.z, (vec2(id.xy) + 0.5) / float(p.level_size));
  vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 tx = normalize(cross(up, n));
  vec3 ty = cross(n, tx);
  float a = p.roughness * p.roughness;
  vec3 sum = vec3(0.0);
  float weight = 0.0;
  uint count = max(p.sample_count, 1u);
  for (uint i = 0u; i < count; i++) {
    vec2 xi = hammersley(i, count);
    float phi = 6.28318530718 * xi.y;
    float cos_t = sqrt((1.0 - xi.x) / (1.0 + (a * a - 1.0) * xi.x));
    float sin_t = sqrt(max(1.0 - cos_t * cos_t, 0.0));
    vec3 h = tx * (sin_t * cos(phi)) + ty * (sin_t * sin(phi)) + n * cos_t;
    vec3 l = 2.0 * dot(n, h) * h - n;
    float nl = dot(n, l);
    if (nl > 0.0) {
      sum += textureLod(samplerCube(source, linear_clamp), l, 0.0).rgb * nl;
      weight += nl;
    }
  }
  imageStore(target, ivec3(id), vec4(weight > 0.0 ? sum / weight : vec3(0.0), 1.0));
}
