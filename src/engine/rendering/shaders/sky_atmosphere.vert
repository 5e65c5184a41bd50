#version 450
// The sky's full-screen triangle, handing its clip position to the fragment stage.
layout(location = 0) out vec2 clip_xy;
void main() {
  vec2 t = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  clip_xy = t * 2.0 - 1.0;
  gl_Position = vec4(clip_xy, 0.0, 1.0);
}
