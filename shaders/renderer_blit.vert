#version 450
// One triangle over the whole target from the vertex index, with its texture coordinates
// (origin top-left).
layout(location = 0) out vec2 v_uv;

void main() {
  vec2 t = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  v_uv = t;
  gl_Position = vec4(t * 2.0 - 1.0, 0.0, 1.0);
}
