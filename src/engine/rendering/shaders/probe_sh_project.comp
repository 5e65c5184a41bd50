#version 450
#extension GL_GOOGLE_include_directive : require
// A probe's cube projected onto the nine order-2 spherical harmonics: every texel of one level,
// weighted by the solid angle it covers, summed by 64 threads and written as nine RGB vectors
// at the probe's place in the buffer.
layout(local_size_x = 64) in;
#include "env_cube.glsl"
layout(set = 1, binding = 0) uniform _Params { uint size; uint level; uint probe; uint pad; } p;
layout(std430, set = 2, binding = 32) buffer ProbeSh { vec4 coefficients[]; } sh;
layout(set = 2, binding = 96) uniform textureCube source;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

shared vec3 partial[64][9];
shared float partial_weight[64];

void main() {
  uint t = gl_LocalInvocationID.x;
  vec3 c[9];
  for (int k = 0; k < 9; k++) c[k] = vec3(0.0);
  float total = 0.0;
  uint per_face = p.size * p.size;
  for (uint i = t; i < 6u * per_face; i += 64u) {
    uint face = i / per_face, texel = i % per_face;
    vec2 st = (vec2(texel % p.size, texel / p.size) + 0.5) / float(p.size);
    vec2 uv = st * 2.0 - 1.0;
    float w = 4.0 / (float(per_face) * pow(1.0 + dot(uv, uv), 1.5));
    vec3 d = cube_direction(face, st);
    vec3 l = textureLod(samplerCube(source, linear_clamp), d, float(p.level)).rgb * w;
    c[0] += l * 0.282095;
    c[1] += l * 0.488603 * d.y;
    c[2] += l * 0.488603 * d.z;
    c[3] += l * 0.488603 * d.x;
    c[4] += l * 1.092548 * d.x * d.y;
    c[5] += l * 1.092548 * d.y * d.z;
    c[6] += l * 0.315392 * (3.0 * d.z * d.z - 1.0);
    c[7] += l * 1.092548 * d.x * d.z;
    c[8] += l * 0.546274 * (d.x * d.x - d.y * d.y);
    total += w;
  }
  for (int k = 0; k < 9; k++) partial[t][k] = c[k];
  partial_weight[t] = total;
  barrier();
  if (t != 0u) return;
  float weight = 0.0;
  for (uint j = 0u; j < 64u; j++) weight += partial_weight[j];
  // The texel weights sum to about 4 pi; scaled to exactly that.
  float scale = weight > 0.0 ? 12.566371 / weight : 0.0;
  for (int k = 0; k < 9; k++) {
    vec3 s = vec3(0.0);
    for (uint j = 0u; j < 64u; j++) s += partial[j][k];
    sh.coefficients[p.probe * 9u + uint(k)] = vec4(s * scale, 0.0);
  }
}
