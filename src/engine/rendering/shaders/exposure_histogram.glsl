// Builds the luminance histogram: 128 bins over [limit_min_ev, limit_max_ev], one weighted count
// per 2 x 2 pixel block, gathered in shared memory and added to the buffer once per group.
layout(local_size_x = 16, local_size_y = 8) in;
#define QN_EXPOSURE_MEASURE 1
#include "exposure_common.glsl"
layout(std430, set = 2, binding = 32) buffer Histogram { uint bins[]; } hist;

shared uint local_bins[128];

void main() {
  uint t = gl_LocalInvocationIndex;
  local_bins[t] = 0u;
  barrier();
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x * 2u < uint(p.width) && id.y * 2u < uint(p.height)) {
    vec2 uv = block_uv(id);
    vec3 c = block_color(uv);
    bool ok;
    float ev = sample_ev(c, ok);
    uint count = uint(metering_weight(uv) * p.sample_weight + 0.5);
    if (ok && count > 0u) {
      float x = clamp(ev * p.histogram_scale + p.histogram_bias, 0.0, 1.0);
      atomicAdd(local_bins[min(uint(x * 128.0), 127u)], count);
    }
  }
  barrier();
  if (local_bins[t] != 0u) atomicAdd(hist.bins[t], local_bins[t]);
}
