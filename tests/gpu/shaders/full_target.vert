#version 450
// One triangle over the whole target, from the vertex index alone (no vertex buffer).
void main() {
  vec2 t = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(t * 2.0 - 1.0, 0.0, 1.0);
}
