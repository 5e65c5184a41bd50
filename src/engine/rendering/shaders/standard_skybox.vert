#version 450
// The skybox's full-screen triangle on the far plane (depth 0: the depth range is reversed), with
// its clip position handed to the fragment stage.
layout(location = 0) out vec2 v_clip;
void main() {
  vec2 t = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  v_clip = t * 2.0 - 1.0;
  gl_Position = vec4(v_clip, 0.0, 1.0);
}
