#version 450
// Screen-space motion from the previous frame to this one, in UV units (y down).
layout(location = 0) in vec4 v_current;
layout(location = 1) in vec4 v_previous;
layout(location = 0) out vec4 out_motion;

void main() {
  vec2 current = v_current.xy / v_current.w;
  vec2 previous = v_previous.xy / v_previous.w;
  out_motion = vec4((current - previous) * vec2(0.5, -0.5), 0.0, 1.0);
}
