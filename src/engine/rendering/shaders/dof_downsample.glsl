// Half-size colour with a CoC in alpha (level 0 of the colour chain), over every tile. The CoC is
// the one of the four nearest to focus, so a block on a sharp edge never feeds the blur behind it.
layout(local_size_x = 4, local_size_y = 4) in;
#define DOF_TILE_LIST 1
#define DOF_LIST_BINDING 0
#define DOF_INFO_BINDING 1
#include "dof_common.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D mip0;
layout(set = 2, binding = 96) uniform DOF_VIEW_TEX color;
layout(set = 2, binding = 97) uniform texture2D coc;

void main() {
  ivec2 h = ivec2(dof_tile(0u) * 4u + gl_LocalInvocationID.xy);
  if (h.x >= int(dc.half_size.x) || h.y >= int(dc.half_size.y)) return;
  ivec2 last = ivec2(dc.size) - 1;
  vec3 sum = vec3(0.0);
  float k = 1e30;
  for (int j = 0; j < 2; j++)
    for (int i = 0; i < 2; i++) {
      ivec2 q = min(h * 2 + ivec2(i, j), last);
      sum += texelFetch(color, DOF_VIEW(q), 0).rgb;
      float c = texelFetch(coc, q, 0).r;
      if (abs(c) < abs(k)) k = c;
    }
  imageStore(mip0, h, vec4(sum * 0.25, k));
}
