#version 450
// Texture register 0 (a single texture, set 2 binding 96) through static sampler 0 (binding 136).
layout(set = 2, binding = 96) uniform texture2D u_texture;
layout(set = 2, binding = 136) uniform sampler u_sampler;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() { out_color = texture(sampler2D(u_texture, u_sampler), v_uv); }
