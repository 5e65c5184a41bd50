#version 450
// A plain filtered copy of one image into a target that may be smaller: the scene colour copy
// takes the lit HDR image this way.
layout(set = 2, binding = 96) uniform texture2D source_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() { out_color = vec4(textureLod(sampler2D(source_tex, linear_clamp), v_uv, 0.0).rgb, 1.0); }
