#version 450
// One triangle over the mark's rectangle, from the vertex index. Uniform block register 0 gives
// the rectangle as fractions of the target (x, y from the top-left, width, height) and the alpha.
layout(set = 1, binding = 0) uniform SplashRect { vec4 rect; vec4 alpha; } u;
layout(location = 0) out vec2 v_uv;

void main() {
  vec2 t = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  v_uv = t;
  vec2 p = u.rect.xy + t * u.rect.zw;
  gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
}
