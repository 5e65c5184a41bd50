#version 450
// The ribbon's colour times its texture. A multiplying trail darkens what lies behind it by its
// colour as far as its alpha reaches (the blend multiplies the target by this output).
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 2) flat in uint v_blend;
layout(location = 0) out vec4 out_color;
layout(set = 2, binding = 96) uniform texture2D albedo;
layout(set = 2, binding = 136) uniform sampler linear_repeat;

void main() {
  vec4 c = v_color * texture(sampler2D(albedo, linear_repeat), v_uv);
  out_color = v_blend == 2u ? vec4(mix(vec3(1.0), c.rgb, clamp(c.a, 0.0, 1.0)), 1.0) : c;
}
