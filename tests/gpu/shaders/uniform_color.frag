#version 450
// The colour comes from uniform block register 0 (set 1, binding 0).
layout(set = 1, binding = 0) uniform Tint { vec4 color; } tint;
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;

void main() { out_color = tint.color; }
