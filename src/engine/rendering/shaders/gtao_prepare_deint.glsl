// The view distances of the AO pixels split 2 x 2 into four quarter images, with three coarser
// levels of each (every 8 x 8 group is one block of all four quarter images).
layout(local_size_x = 8, local_size_y = 8) in;
#define GTAO_VIEW_INDEX gc.view_index
#include "gtao_view.glsl"
#include "gtao_common.glsl"
#include "gtao_deint_common.glsl"
layout(set = 2, binding = 64, r32f) uniform writeonly image2D mip0;
layout(set = 2, binding = 65, r32f) uniform writeonly image2D mip1;
layout(set = 2, binding = 66, r32f) uniform writeonly image2D mip2;
layout(set = 2, binding = 67, r32f) uniform writeonly image2D mip3;
layout(set = 2, binding = 96) uniform GTAO_VIEW_TEX depth;

shared float tile[4][8][8];

void main() {
  ivec2 t = ivec2(gl_LocalInvocationID.xy);
  ivec2 h = ivec2(gl_GlobalInvocationID.xy);
  ivec2 pad = gtao_padded();
  for (int k = 0; k < 4; k++) {
    ivec2 q = ivec2(k & 1, k >> 1);
    ivec2 a = min(h * 2 + q, ivec2(gc.ao_size) - 1);
    float d = gtao_linear_depth(texelFetch(depth, GTAO_VIEW(gtao_render_pixel(a)), 0).r);
    imageStore(mip0, q * pad + h, vec4(d));
    tile[k][t.y][t.x] = d;
  }
  barrier();
  for (int level = 1; level <= 3; level++) {
    int n = 8 >> level;
    float m[4];
    bool live = all(lessThan(t, ivec2(n)));
    if (live) {
      ivec2 s = t * 2;
      for (int k = 0; k < 4; k++)
        m[k] = gtao_reduce4(tile[k][s.y][s.x], tile[k][s.y][s.x + 1], tile[k][s.y + 1][s.x], tile[k][s.y + 1][s.x + 1]);
    }
    barrier();
    if (live) {
      for (int k = 0; k < 4; k++) {
        tile[k][t.y][t.x] = m[k];
        ivec2 q = ivec2(k & 1, k >> 1);
        ivec2 at = q * (pad >> level) + ivec2(gl_WorkGroupID.xy) * n + t;
        if (level == 1) imageStore(mip1, at, vec4(m[k]));
        if (level == 2) imageStore(mip2, at, vec4(m[k]));
        if (level == 3) imageStore(mip3, at, vec4(m[k]));
      }
    }
    barrier();
  }
}
