#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// High-quality mode's final reflection: each pixel reads the chain at a level its roughness
// chooses (sharp for a mirror, up to five levels blurrier at the cutoff), lowered for hits close
// to the surface, whose reflections stay sharp (contact reflections).
layout(local_size_x = 8, local_size_y = 8) in;
#include "ssr_common.glsl"
layout(set = 1, binding = 0) uniform _SsrCompositeParams {
  uint width, height;
  uint zero0;
  float last_mip;
  float roughness_cutoff;
  float depth_param;
  uint z1, z2;
} p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D result;
layout(set = 2, binding = 96) uniform texture2D chain;
layout(set = 2, binding = 97) uniform texture2D hit_data;
layout(set = 2, binding = 98) uniform texture2D normal;
layout(set = 2, binding = 99) uniform texture2D smoothness;
layout(set = 2, binding = 100) uniform texture2D depth;

// The four texels of a level around a pixel centre and the blend fractions between them.
struct ChainTaps {
  vec4 v[4];
  vec2 t;
};

ChainTaps chain_taps(vec2 pixel_centre, int level) {
  ivec2 size = max(ivec2(p.width, p.height) >> level, ivec2(1));
  vec2 f = pixel_centre / float(1 << level) - 0.5;
  ivec2 b = ivec2(floor(f));
  ChainTaps k;
  k.t = f - floor(f);
  ivec2 last = size - 1;
  for (int i = 0; i < 4; i++) k.v[i] = texelFetch(chain, clamp(b + ivec2(i & 1, i >> 1), ivec2(0), last), level);
  return k;
}

vec4 blend(ChainTaps k) { return mix(mix(k.v[0], k.v[1], k.t.x), mix(k.v[2], k.v[3], k.t.x), k.t.y); }

vec4 chain_bilinear(vec2 pixel_centre, int level) { return blend(chain_taps(pixel_centre, level)); }

// Level 0 is the render size: a pixel's centre lies on its own texel, which takes the whole weight.
vec4 chain_at(vec2 pixel_centre, ivec2 px, int level) {
  return level == 0 ? texelFetch(chain, px, 0) : chain_bilinear(pixel_centre, level);
}

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  if (px.x >= int(p.width) || px.y >= int(p.height)) return;
  if (texelFetch(depth, px, 0).r <= 0.0) {
    imageStore(result, px, vec4(0.0));
    return;
  }
  float roughness = 1.0 - ssr_smoothness(texelFetch(smoothness, px, 0));
  ivec2 hs = textureSize(hit_data, 0);
  float travelled = texelFetch(hit_data, clamp(px / 2, ivec2(0), hs - 1), 0).r;
  float blur = clamp(roughness / max(p.roughness_cutoff, 1e-4), 0.0, 1.0);
  // At most five levels down: the filter makes no level past the fifth (ssr_read_chain_levels).
  float lod = min(p.last_mip, 5.0) * blur * clamp(travelled * 0.5, 0.25, 1.0);
  int l0 = int(floor(lod));
  int l1 = min(l0 + 1, int(p.last_mip));
  vec2 centre = vec2(px) + 0.5;
  // The coarser level is read only when it has a share of the blend. Every level is a mean of the
  // one below and holds no negative value, so where the coarser level's four texels are all
  // nothing, so is everything under them: the finer level's texels around the pixel too.
  float share = lod - float(l0);
  if (!(share > 0.0 && l1 != l0)) {
    imageStore(result, px, chain_at(centre, px, l0));
    return;
  }
  ChainTaps coarse = chain_taps(centre, l1);
  if (coarse.v[0] == vec4(0.0) && coarse.v[1] == vec4(0.0) && coarse.v[2] == vec4(0.0) && coarse.v[3] == vec4(0.0)) {
    imageStore(result, px, vec4(0.0));
    return;
  }
  vec4 r = mix(chain_at(centre, px, l0), blend(coarse), share);
  imageStore(result, px, r);
}
