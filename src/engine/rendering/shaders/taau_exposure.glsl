// The exposure of the frame from the pyramid's last level (the mean log luminance), adapted over
// time; the buffer keeps this frame's value and last frame's per layer.
layout(local_size_x = 1, local_size_y = 1) in;
layout(set = 1, binding = 0) uniform _Params { float dt_ms; float reset; float last_mip; uint layer; } p;
#define LAYER p.layer
#include "taau_common.glsl"
layout(std430, set = 2, binding = 32) buffer _Exposure { float values[]; } e;
layout(set = 2, binding = 96) uniform TEX2D luma_mip;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  float mean = exp(texelFetch(luma_mip, TC(ivec2(0)), int(p.last_mip)).r);
  float target = clamp(0.18 / max(mean, 1e-4), 1e-3, 1e3);
  uint i = p.layer * 2u;
  float before = e.values[i];
  float k = 1.0 - exp(-max(p.dt_ms, 0.0) * 0.0015);
  float now = (p.reset > 0.5 || !(before > 0.0)) ? target : before + (target - before) * k;
  e.values[i + 1u] = before;
  e.values[i] = now;
}
