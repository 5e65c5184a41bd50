#version 450
#extension GL_GOOGLE_include_directive : require
// The radial blur towards the sun: samples along the line to the sun with decaying weights. The
// second pass scales by the effective intensity and the measured sun visibility.
#include "god_rays_common.glsl"
layout(set = 2, binding = 96) uniform texture2D source;
layout(set = 2, binding = 97) uniform texture2D sun;

void main() {
  vec2 uv = v_uv;
  int n = clamp(int(p.samples), 1, 128);
  vec2 delta = (uv - p.sun_uv) * p.density * p.step_scale / float(n);
  vec3 sum = vec3(0.0);
  float weight = 1.0, total = 0.0;
  for (int i = 0; i < n; i++) {
    sum += textureLod(sampler2D(source, linear_clamp), uv - delta * float(i), 0.0).rgb * weight;
    total += weight;
    weight *= p.decay;
  }
  vec3 c = sum / max(total, 1e-6);
  if (p.second_pass > 0.5) c *= p.intensity * textureLod(sampler2D(sun, nearest_clamp), vec2(0.5), 0.0).r;
  out_color = vec4(c, 1.0);
}
