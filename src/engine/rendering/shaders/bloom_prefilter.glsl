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
  // Where the pixel's centre falls on a corner between four source texels (a level half the
  // source's size), the four reads land on their centres and their mean is the one filtered read
  // at the corner.
  vec2 t = uv / p.inv_source;
  vec3 c;
  if (all(lessThan(abs(t - round(t)), vec2(1e-3)))) {
    c = BLOOM_SAMPLE(source, uv).rgb;
  } else {
    c = BLOOM_SAMPLE(source, uv + vec2(-d.x, -d.y)).rgb;
    c += BLOOM_SAMPLE(source, uv + vec2(d.x, -d.y)).rgb;
    c += BLOOM_SAMPLE(source, uv + vec2(-d.x, d.y)).rgb;
    c += BLOOM_SAMPLE(source, uv + vec2(d.x, d.y)).rgb;
    c *= 0.25;
  }
  c = max(c, vec3(0.0));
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
