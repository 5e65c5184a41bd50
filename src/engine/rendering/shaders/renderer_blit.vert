#version 450
// One triangle over the whole target from the vertex index, with its texture coordinates
// (origin top-left). Clip space is y-up over a top-left target, so the coordinates run down
// while clip y runs up: a texel of the target and of a same-sized source share their uv.
layout(location = 0) out vec2 v_uv;

void main() {
  vec2 t = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  v_uv = vec2(t.x, 1.0 - t.y);
  gl_Position = vec4(t * 2.0 - 1.0, 0.0, 1.0);
}
