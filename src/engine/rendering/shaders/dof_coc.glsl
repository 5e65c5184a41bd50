// The circle of confusion of every pixel from the scene depth, and the min / max of each 2 x 2
// block at half size.
layout(local_size_x = 8, local_size_y = 8) in;
#include "dof_common.glsl"
layout(set = 2, binding = 64, r32f) uniform writeonly image2D coc_out;
layout(set = 2, binding = 65, rg32f) uniform writeonly image2D minmax_out;
layout(set = 2, binding = 96) uniform DOF_VIEW_TEX depth;

void main() {
  ivec2 h = ivec2(gl_GlobalInvocationID.xy);
  if (h.x >= int(dc.half_size.x) || h.y >= int(dc.half_size.y)) return;
  ivec2 full = ivec2(dc.size);
  float lo = 1e30, hi = -1e30;
  for (int j = 0; j < 2; j++)
    for (int i = 0; i < 2; i++) {
      ivec2 q = h * 2 + ivec2(i, j);
      ivec2 qc = min(q, full - 1);
      float c = dof_coc(texelFetch(depth, DOF_VIEW(qc), 0).r);
      lo = min(lo, c);
      hi = max(hi, c);
      if (q.x < full.x && q.y < full.y) imageStore(coc_out, q, vec4(c));
    }
  imageStore(minmax_out, h, vec4(lo, hi, 0.0, 0.0));
}
