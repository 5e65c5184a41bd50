// The view distance of every AO pixel and its MIP chain (levels 0 to 4) from the depth buffer:
// each group covers 16 x 16 pixels, each thread 2 x 2 of them; the coarser levels average the
// four texels below, leaving out those far behind the nearest one (a silhouette's background
// must not pull the foreground away).
layout(local_size_x = 8, local_size_y = 8) in;
#define GTAO_VIEW_INDEX gc.view_index
#include "gtao_view.glsl"
#include "gtao_common.glsl"
layout(set = 2, binding = 64, r32f) uniform writeonly image2D mip0;
layout(set = 2, binding = 65, r32f) uniform writeonly image2D mip1;
layout(set = 2, binding = 66, r32f) uniform writeonly image2D mip2;
layout(set = 2, binding = 67, r32f) uniform writeonly image2D mip3;
layout(set = 2, binding = 68, r32f) uniform writeonly image2D mip4;
layout(set = 2, binding = 96) uniform GTAO_VIEW_TEX depth;

shared float tile[8][8];

float fetch(ivec2 p) {
  ivec2 full = ivec2(gc.render_size) - 1;
  return gtao_linear_depth(texelFetch(depth, GTAO_VIEW(clamp(p, ivec2(0), full)), 0).r);
}

void main() {
  ivec2 t = ivec2(gl_LocalInvocationID.xy);
  ivec2 base = ivec2(gl_GlobalInvocationID.xy) * 2;
  ivec2 size = ivec2(gc.ao_size);
  float d00 = fetch(base), d10 = fetch(base + ivec2(1, 0)), d01 = fetch(base + ivec2(0, 1)),
        d11 = fetch(base + ivec2(1, 1));
  if (base.x < size.x && base.y < size.y) imageStore(mip0, base, vec4(d00));
  if (base.x + 1 < size.x && base.y < size.y) imageStore(mip0, base + ivec2(1, 0), vec4(d10));
  if (base.x < size.x && base.y + 1 < size.y) imageStore(mip0, base + ivec2(0, 1), vec4(d01));
  if (base.x + 1 < size.x && base.y + 1 < size.y) imageStore(mip0, base + ivec2(1, 1), vec4(d11));
  float m = gtao_reduce4(d00, d10, d01, d11);
  ivec2 p1 = ivec2(gl_GlobalInvocationID.xy);
  if (all(lessThan(p1, max(size >> 1, ivec2(1))))) imageStore(mip1, p1, vec4(m));
  tile[t.y][t.x] = m;
  barrier();
  if (all(lessThan(t, ivec2(4)))) {
    ivec2 s = t * 2;
    m = gtao_reduce4(tile[s.y][s.x], tile[s.y][s.x + 1], tile[s.y + 1][s.x], tile[s.y + 1][s.x + 1]);
    ivec2 p2 = ivec2(gl_WorkGroupID.xy) * 4 + t;
    if (all(lessThan(p2, max(size >> 2, ivec2(1))))) imageStore(mip2, p2, vec4(m));
  }
  barrier();
  if (all(lessThan(t, ivec2(4)))) tile[t.y][t.x] = m;
  barrier();
  if (all(lessThan(t, ivec2(2)))) {
    ivec2 s = t * 2;
    m = gtao_reduce4(tile[s.y][s.x], tile[s.y][s.x + 1], tile[s.y + 1][s.x], tile[s.y + 1][s.x + 1]);
    ivec2 p3 = ivec2(gl_WorkGroupID.xy) * 2 + t;
    if (all(lessThan(p3, max(size >> 3, ivec2(1))))) imageStore(mip3, p3, vec4(m));
  }
  barrier();
  if (all(lessThan(t, ivec2(2)))) tile[t.y][t.x] = m;
  barrier();
  if (t == ivec2(0)) {
    m = gtao_reduce4(tile[0][0], tile[0][1], tile[1][0], tile[1][1]);
    ivec2 p4 = ivec2(gl_WorkGroupID.xy);
    if (all(lessThan(p4, max(size >> 4, ivec2(1))))) imageStore(mip4, p4, vec4(m));
  }
}
