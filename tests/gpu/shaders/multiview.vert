#version 450
#extension GL_EXT_multiview : require
// Position per vertex, shifted right by a quarter of the view for view 1.
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec4 in_color;
layout(location = 0) out vec4 v_color;

void main() {
  v_color = in_color;
  gl_Position = vec4(in_position.x + 0.5 * float(gl_ViewIndex), in_position.y, in_position.z, 1.0);
}
