#version 450
// Position and colour per vertex, passed through.
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec4 in_color;
layout(location = 0) out vec4 v_color;

void main() {
  v_color = in_color;
  gl_Position = vec4(in_position, 1.0);
}
