#version 450
// One atlas cell covered by two triangles: the cell (x, y, width, height) in atlas pixels.
layout(set = 1, binding = 0) uniform CellUniforms {
  vec4 atlas;  // width, height, 0, 0
  vec4 cell;
} u;

void main() {
  int v = gl_VertexIndex;
  vec2 corner = vec2(float(v == 1 || v == 3 || v == 4), float(v == 2 || v == 4 || v == 5));
  vec2 p = u.cell.xy + corner * u.cell.zw;
  gl_Position = vec4(p.x / u.atlas.x * 2.0 - 1.0, 1.0 - p.y / u.atlas.y * 2.0, 0.0, 1.0);
}
