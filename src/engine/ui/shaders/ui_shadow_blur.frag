#version 450
// One direction of a separable Gaussian over a text-shadow cell of the single-channel atlas;
// texels outside the cell repeat its edge.
layout(set = 2, binding = 96) uniform texture2D u_source;
layout(set = 2, binding = 137) uniform sampler u_sampler;
layout(set = 1, binding = 1) uniform BlurUniforms {
  vec4 cell;    // x0, y0, x1, y1 inclusive, atlas pixels
  vec4 params;  // direction x, direction y, sigma, taps
} u;
layout(location = 0) out vec4 out_color;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 lo = ivec2(u.cell.xy + 0.5), hi = ivec2(u.cell.zw + 0.5);
  ivec2 dir = ivec2(u.params.xy + 0.5);
  float sigma = max(u.params.z, 0.01);
  int taps = int(u.params.w + 0.5);
  float sum = 0.0, total = 0.0;
  for (int k = -taps; k <= taps; k++) {
    float w = exp(-0.5 * float(k * k) / (sigma * sigma));
    sum += w * texelFetch(sampler2D(u_source, u_sampler), clamp(p + dir * k, lo, hi), 0).r;
    total += w;
  }
  out_color = vec4(sum / total);
}
