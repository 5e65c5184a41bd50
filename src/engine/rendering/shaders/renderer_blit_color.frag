#version 450
// Fills what the triangle covers with the colour of uniform block register 0.
layout(set = 1, binding = 0) uniform Fill { vec4 color; } fill;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() { out_color = fill.color; }
