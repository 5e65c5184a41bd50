#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// Half-size depth and normals for the reflection trace: of every 2 x 2 block the nearest pixel's
// depth, its normal and its smoothness.
layout(local_size_x = 8, local_size_y = 8) in;
#include "ssr_common.glsl"
layout(set = 1, binding = 0) uniform _SsrDownsampleParams {
  uint half_width, half_height, width, height;
  uint separate_depth, separate_smoothness;
  float depth_param;
  uint zero;
} p;
layout(set = 2, binding = 64, r32f) uniform writeonly image2D depth_out;
layout(set = 2, binding = 65, rgba8) uniform writeonly image2D normal_out;
layout(set = 2, binding = 96) uniform texture2D depth;
layout(set = 2, binding = 97) uniform texture2D normal;
layout(set = 2, binding = 98) uniform texture2D smoothness;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  if (px.x >= int(p.half_width) || px.y >= int(p.half_height)) return;
  ivec2 last = ivec2(p.width, p.height) - 1;
  ivec2 base = px * 2;
  float nearest = -1.0;
  ivec2 at = base;
  for (int j = 0; j < 2; j++)
    for (int i = 0; i < 2; i++) {
      ivec2 q = min(base + ivec2(i, j), last);
      float d = texelFetch(depth, q, 0).r;
      if (d > nearest) nearest = d, at = q;
    }
  vec4 n = texelFetch(normal, at, 0);
  n.a = ssr_smoothness(texelFetch(smoothness, at, 0));
  imageStore(depth_out, px, vec4(nearest, 0.0, 0.0, 0.0));
  imageStore(normal_out, px, n);
}
