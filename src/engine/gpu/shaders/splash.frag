#version 450
// The mark's coverage (texture register 0) as premultiplied white, faded by the alpha.
layout(set = 1, binding = 0) uniform SplashRect { vec4 rect; vec4 alpha; } u;
layout(set = 2, binding = 96) uniform texture2D u_mark;
layout(set = 2, binding = 136) uniform sampler u_sampler;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
  if (v_uv.x > 1.0 || v_uv.y > 1.0) discard;
  float c = texture(sampler2D(u_mark, u_sampler), v_uv).r * u.alpha.x;
  out_color = vec4(c, c, c, c);
}
