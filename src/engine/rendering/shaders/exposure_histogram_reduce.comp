#version 450
#extension GL_GOOGLE_include_directive : require
// Averages the histogram between the two percentiles (bins at their centres), adapts the state
// towards it and clears the bins for the next frame. An empty window keeps the last EV.
layout(local_size_x = 128) in;
layout(std430, set = 2, binding = 32) buffer Histogram { uint bins[]; } hist;
layout(std430, set = 2, binding = 33) buffer State { uint words[]; } state;
#define QN_EXPOSURE_STATE 1
#include "exposure_common.glsl"

shared float counts[128];

void main() {
  uint t = gl_LocalInvocationIndex;
  counts[t] = float(hist.bins[t]);
  hist.bins[t] = 0u;
  barrier();
  if (t != 0u) return;
  float total = 0.0;
  for (uint i = 0u; i < 128u; i++) total += counts[i];
  float lo = total * clamp(p.percentile_low, 0.0, 1.0);
  float hi = total * clamp(p.percentile_high, 0.0, 1.0);
  float span = p.limit_max_ev - p.limit_min_ev;
  float below = 0.0, weight = 0.0, sum = 0.0;
  for (uint i = 0u; i < 128u; i++) {
    float inside = max(min(below + counts[i], hi) - max(below, lo), 0.0);
    weight += inside;
    sum += inside * (p.limit_min_ev + (float(i) + 0.5) / 128.0 * span);
    below += counts[i];
  }
  if (weight <= 0.0) return;
  adapt(clamp(sum / weight + p.compensation_ev, p.limit_min_ev, p.limit_max_ev));
}
