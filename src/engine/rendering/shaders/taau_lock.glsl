// Thin features: a pixel brighter or darker than all four of its neighbours is locked, so the
// accumulation keeps its history against the neighbourhood clamp. The lock pass is the last to
// read the reconstructed depth, so it puts its texel back to the far plane for the next frame.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uint w, h, layer, z0; } p;
#define LAYER p.layer
#include "taau_common.glsl"
layout(std430, set = 2, binding = 33) buffer _ReconDepth { uint depth[]; } recon;
layout(set = 2, binding = 64, r32f) uniform writeonly IMAGE2D new_locks;
layout(set = 2, binding = 96) uniform TEX2D prepared;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(p.w, p.h);
  if (px.x >= size.x || px.y >= size.y) return;
  float c = taau_luma(texelFetch(prepared, TC(px), 0).rgb);
  const ivec2 n[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
  int above = 0, below = 0;
  for (int i = 0; i < 4; i++) {
    float l = taau_luma(texelFetch(prepared, TC(clamp(px + n[i], ivec2(0), size - 1)), 0).rgb);
    above += l > c * 1.1 + 1e-4 ? 1 : 0;
    below += l < c * 0.9 - 1e-4 ? 1 : 0;
  }
  imageStore(new_locks, TC(px), vec4(above == 4 || below == 4 ? 1.0 : 0.0));
  recon.depth[(p.layer * p.h + uint(px.y)) * p.w + uint(px.x)] = 0u;
}
