#version 450
// The scene colour copy: the lit HDR image, filtered into a copy that may be smaller.
layout(set = 2, binding = 96) uniform texture2D scene_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() { out_color = vec4(textureLod(sampler2D(scene_tex, linear_clamp), v_uv, 0.0).rgb, 1.0); }
