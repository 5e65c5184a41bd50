#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// A 3 x 3 tent over the near and far layers inside each tile to blur, smoothing the gather's
// ring pattern (the layers are premultiplied, so a plain average is right).
layout(local_size_x = 4, local_size_y = 4) in;
#define DOF_TILE_LIST 1
#define DOF_LIST_BINDING 0
#define DOF_INFO_BINDING 1
#include "dof_common.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D near_out;
layout(set = 2, binding = 65, rgba16f) uniform writeonly image2D far_out;
layout(set = 2, binding = 96) uniform texture2D near_in;
layout(set = 2, binding = 97) uniform texture2D far_in;

void main() {
  uvec2 tile = dof_tile(0u);
  ivec2 h = ivec2(tile * 4u + gl_LocalInvocationID.xy);
  if (h.x >= int(dc.half_size.x) || h.y >= int(dc.half_size.y)) return;
  // Only this tile's texels were written this frame.
  ivec2 lo = ivec2(tile * 4u), hi = min(lo + 3, ivec2(dc.half_size) - 1);
  vec4 n = vec4(0.0), f = vec4(0.0);
  float total = 0.0;
  for (int j = -1; j <= 1; j++)
    for (int i = -1; i <= 1; i++) {
      float w = (i == 0 ? 2.0 : 1.0) * (j == 0 ? 2.0 : 1.0);
      ivec2 q = clamp(h + ivec2(i, j), lo, hi);
      n += texelFetch(near_in, q, 0) * w;
      f += texelFetch(far_in, q, 0) * w;
      total += w;
    }
  imageStore(near_out, h, n / total);
  imageStore(far_out, h, f / total);
}
