#version 450
// Robust contrast-adaptive sharpening: a cross of four neighbours, with the negative lobe
// limited so that the result stays inside the neighbourhood's range.
layout(set = 2, binding = 96) uniform texture2D source;
layout(set = 2, binding = 136) uniform sampler linear_clamp;
layout(set = 1, binding = 0) uniform RcasParams { vec4 amount; } p;
layout(location = 0) out vec4 out_color;

vec3 at(ivec2 q) { return texelFetch(sampler2D(source, linear_clamp), q, 0).rgb; }

void main() {
  ivec2 q = ivec2(gl_FragCoord.xy);
  vec3 e = at(q), b = at(q + ivec2(0, -1)), d = at(q + ivec2(-1, 0)), fr = at(q + ivec2(1, 0)), h = at(q + ivec2(0, 1));
  vec3 lo = min(min(b, d), min(fr, h)), hi = max(max(b, d), max(fr, h));
  vec3 lobe_lo = lo / max(4.0 * hi, vec3(1e-5));
  vec3 lobe_hi = (1.0 - hi) / min(4.0 * lo - 4.0, vec3(-1e-5));
  float lobe = max(-0.1875, min(max(max(-lobe_lo.r, lobe_hi.r), max(max(-lobe_lo.g, lobe_hi.g), max(-lobe_lo.b, lobe_hi.b))), 0.0));
  lobe *= clamp(p.amount.x, 0.0, 1.0);
  vec3 c = (lobe * (b + d + fr + h) + e) / (4.0 * lobe + 1.0);
  out_color = vec4(max(c, vec3(0.0)), 1.0);
}
