#version 450
// The sprite's premultiplied colour times its albedo texture (white without one): the texture's
// colour tints the sprite and its alpha shapes it.
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(set = 2, binding = 96) uniform texture2D albedo;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  vec4 t = texture(sampler2D(albedo, linear_clamp), v_uv);
  out_color = vec4(v_color.rgb * t.rgb * t.a, v_color.a * t.a);
}
