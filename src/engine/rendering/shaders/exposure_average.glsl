// Tile-average metering: each 8 x 8 group sums the weighted EV of its 2 x 2 pixel blocks (clamped
// to the limits) and their weight into its tile record.
layout(local_size_x = 8, local_size_y = 8) in;
#define QN_EXPOSURE_MEASURE 1
#include "exposure_common.glsl"
layout(std430, set = 2, binding = 32) buffer Tiles { vec2 sums[]; } tiles;

shared vec2 partial[64];

void main() {
  uint t = gl_LocalInvocationIndex;
  uvec2 id = gl_GlobalInvocationID.xy;
  vec2 s = vec2(0.0);
  if (id.x * 2u < uint(p.width) && id.y * 2u < uint(p.height)) {
    vec2 uv = block_uv(id);
    vec3 c = block_color(uv);
    bool ok;
    float ev = clamp(sample_ev(c, ok), p.limit_min_ev, p.limit_max_ev);
    float w = ok ? metering_weight(uv) : 0.0;
    s = vec2(ev * w, w);
  }
  partial[t] = s;
  barrier();
  for (uint n = 32u; n > 0u; n >>= 1u) {
    if (t < n) partial[t] += partial[t + n];
    barrier();
  }
  if (t == 0u) {
    uint tile = gl_GlobalInvocationID.z * p.tiles_per_layer + gl_WorkGroupID.y * p.tile_columns + gl_WorkGroupID.x;
    tiles.sums[tile] = partial[0];
  }
}
