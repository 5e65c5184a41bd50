// Bloom's first level: a 4-tap box over the source, the clamp, then the soft threshold (knee
// t / 2): nothing below t - knee passes, a quadratic ramp up to t + knee, linear above.
#include "bloom_common.glsl"
layout(set = 2, binding = 96) uniform BLOOM_TEX source;
layout(set = 1, binding = 0) uniform _Params {
  vec2 inv_source;
  float clamp_value;
  float threshold;
  float knee;
  float z0, z1, z2;
} p;

void main() {
  vec2 uv = v_uv;
  vec2 d = p.inv_source * 0.5;
  vec3 c = BLOOM_SAMPLE(source, uv + vec2(-d.x, -d.y)).rgb;
  c += BLOOM_SAMPLE(source, uv + vec2(d.x, -d.y)).rgb;
  c += BLOOM_SAMPLE(source, uv + vec2(-d.x, d.y)).rgb;
  c += BLOOM_SAMPLE(source, uv + vec2(d.x, d.y)).rgb;
  c = max(c * 0.25, vec3(0.0));
  if (any(isnan(c)) || any(isinf(c))) c = vec3(0.0);
  float peak = max(c.r, max(c.g, c.b));
  if (p.clamp_value > 0.0 && peak > p.clamp_value) {
    c *= p.clamp_value / peak;
    peak = p.clamp_value;
  }
  float soft = clamp(peak - p.threshold + p.knee, 0.0, 2.0 * p.knee);
  soft = soft * soft / (4.0 * p.knee + 1e-5);
  float keep = max(soft, peak - p.threshold) / max(peak, 1e-5);
  out_color = vec4(c * max(keep, 0.0), 1.0);
}
