// One edge-aware denoise pass of the full-rate AO: a 3 x 3 blur whose neighbours count less the
// further their view distance is from the centre's.
layout(local_size_x = 8, local_size_y = 8) in;
#define GTAO_VIEW_INDEX dp.view_index
#include "gtao_view.glsl"
layout(set = 1, binding = 0) uniform _GtaoDenoiseParams {
  float width, height;
  float blur;
  uint last;
  uint view_index;
  uint z0, z1, z2;
} dp;
layout(set = 2, binding = 64, rgba8) uniform writeonly GTAO_VIEW_IMAGE ao_out;
layout(set = 2, binding = 96) uniform GTAO_VIEW_TEX ao_in;
layout(set = 2, binding = 97) uniform texture2D edges_in;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(dp.width, dp.height);
  if (any(greaterThanEqual(px, size))) return;
  float dc = texelFetch(edges_in, px, 0).r;
  float sum = texelFetch(ao_in, GTAO_VIEW(px), 0).r, weight = 1.0;
  for (int j = -1; j <= 1; j++)
    for (int i = -1; i <= 1; i++) {
      if (i == 0 && j == 0) continue;
      ivec2 q = clamp(px + ivec2(i, j), ivec2(0), size - 1);
      float d = texelFetch(edges_in, q, 0).r;
      float w = dp.blur * clamp(1.0 - abs(d - dc) / (0.06 * dc + 1e-4), 0.0, 1.0);
      w *= (i == 0 || j == 0) ? 1.0 : 0.5;
      sum += texelFetch(ao_in, GTAO_VIEW(q), 0).r * w;
      weight += w;
    }
  float v = sum / weight;
  imageStore(ao_out, GTAO_VIEW(px), vec4(v, v, v, 1.0));
}
