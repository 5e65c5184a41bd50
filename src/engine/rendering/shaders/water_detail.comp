#version 450
#extension GL_GOOGLE_include_directive : require
// The water's detail texture: a tiling height field of summed value noise. Red and green hold the
// surface slope (0.5 is flat), blue the height, alpha the crests where foam gathers. Every octave
// repeats a whole number of times across the texture, so the texture tiles across its edges.
layout(local_size_x = 8, local_size_y = 8) in;
#include "hash.glsl"
layout(set = 1, binding = 0) uniform _Params {
  uint size;     // texels per side
  uint cells;    // noise cells per side in the first octave
  uint octaves;  // octaves summed, each twice the cells at half the weight
  float slope;   // slope scale of the normals
} params;
layout(set = 2, binding = 64, rgba8) uniform writeonly image2D target;

float lattice(ivec2 c, uint period, uint octave) {
  ivec2 w = ivec2(uvec2(c) % period);
  return float(hash_u32(uint(w.x) + hash_u32(uint(w.y) + hash_u32(octave * 7919u + 1u))) & 0xFFFFu) / 65535.0;
}

float value_noise(vec2 x, uint period, uint octave) {
  vec2 p = x * float(period);
  ivec2 c = ivec2(floor(p));
  vec2 f = fract(p);
  vec2 s = f * f * (3.0 - 2.0 * f);
  float a = lattice(c, period, octave), b = lattice(c + ivec2(1, 0), period, octave);
  float d = lattice(c + ivec2(0, 1), period, octave), e = lattice(c + ivec2(1, 1), period, octave);
  return mix(mix(a, b, s.x), mix(d, e, s.x), s.y);
}

// Height in [0, 1] at texture coordinates x (period 1).
float height(vec2 x) {
  float sum = 0.0, weight = 0.5, total = 0.0;
  uint period = max(params.cells, 1u);
  for (uint o = 0u; o < params.octaves; o++) {
    sum += weight * value_noise(x, period, o);
    total += weight;
    weight *= 0.5;
    period *= 2u;
  }
  return total > 0.0 ? sum / total : 0.5;
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  int n = int(params.size);
  if (any(greaterThanEqual(p, ivec2(n)))) return;
  float texel = 1.0 / float(n);
  vec2 x = (vec2(p) + 0.5) * texel;
  float h = height(x);
  // Central differences in texels; the noise is periodic, so the edges need no special case.
  float dx = height(x + vec2(texel, 0.0)) - height(x - vec2(texel, 0.0));
  float dy = height(x + vec2(0.0, texel)) - height(x - vec2(0.0, texel));
  // The gradient per texture width, brought to about one for the first octave's cells.
  vec2 slope = clamp(-vec2(dx, dy) / (2.0 * texel * float(max(params.cells, 1u))) * params.slope, -1.0, 1.0);
  float crest = smoothstep(0.55, 0.8, h);
  imageStore(target, p, vec4(slope * 0.5 + 0.5, h, crest));
}
