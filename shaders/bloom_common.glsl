// Shared by the bloom programs: the full-screen triangle's coordinates (flipped to the top-left
// texture origin the negative viewport keeps), the linear clamped sampler and a 9-tap Gaussian
// folded into 5 linear taps (weights sum to 1, so a uniform image stays uniform).
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

vec2 target_uv() { return vec2(v_uv.x, 1.0 - v_uv.y); }

vec3 blur(texture2D src, vec2 uv, vec2 step) {
  const float w0 = 0.2270270270, w1 = 0.3162162162, w2 = 0.0702702703;
  const float o1 = 1.3846153846, o2 = 3.2307692308;
  vec3 c = textureLod(sampler2D(src, linear_clamp), uv, 0.0).rgb * w0;
  c += textureLod(sampler2D(src, linear_clamp), uv + step * o1, 0.0).rgb * w1;
  c += textureLod(sampler2D(src, linear_clamp), uv - step * o1, 0.0).rgb * w1;
  c += textureLod(sampler2D(src, linear_clamp), uv + step * o2, 0.0).rgb * w2;
  c += textureLod(sampler2D(src, linear_clamp), uv - step * o2, 0.0).rgb * w2;
  return c;
}
