#version 450
#extension GL_GOOGLE_include_directive : require
// One roughness level of a probe's atlas tile: each texel's direction (octahedral, with the
// border continuing the map) gathers the cube through GGX importance samples about the mirror
// direction; level 0 is the unfiltered copy.
layout(local_size_x = 8, local_size_y = 8) in;
#include "probe_oct.glsl"
layout(set = 1, binding = 0) uniform _Params {
  uint x0, y0, m, samples;
  float border, inner, roughness;
  uint size;
  uint copy;
  uint pad0, pad1, pad2;
} p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D target;
layout(set = 2, binding = 96) uniform textureCube source;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

vec2 hammersley(uint i, uint n) {
  uint b = bitfieldReverse(i);
  return vec2((float(i) + 0.5) / float(n), float(b) * 2.3283064365386963e-10);
}

void main() {
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= p.m || id.y >= p.m) return;
  vec2 uv = (vec2(id) + 0.5) / float(p.m);
  vec2 o = probe_oct_wrap(((uv - p.border) / p.inner) * 2.0 - 1.0);
  vec3 n = probe_oct_decode(o);
  vec3 colour;
  if (p.copy != 0u || p.roughness <= 0.0) {
    colour = textureLod(samplerCube(source, linear_clamp), n, 0.0).rgb;
  } else {
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 tx = normalize(cross(up, n));
    vec3 ty = cross(n, tx);
    float a = p.roughness * p.roughness;
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < p.samples; i++) {
      vec2 xi = hammersley(i, p.samples);
      float phi = 6.2831853 * xi.x;
      float cos_t = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
      float sin_t = sqrt(max(1.0 - cos_t * cos_t, 0.0));
      vec3 h = tx * (cos(phi) * sin_t) + ty * (sin(phi) * sin_t) + n * cos_t;
      vec3 l = 2.0 * dot(n, h) * h - n;
      float nl = dot(n, l);
      if (nl > 0.0) {
        sum += textureLod(samplerCube(source, linear_clamp), l, 0.0).rgb * nl;
        weight += nl;
      }
    }
    colour = weight > 0.0 ? sum / weight : textureLod(samplerCube(source, linear_clamp), n, 0.0).rgb;
  }
  imageStore(target, ivec2(p.x0 + id.x, p.y0 + id.y), vec4(colour, 1.0));
}
