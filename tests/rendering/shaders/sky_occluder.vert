#version 450
// The occluding city's depth: two triangles over the lower half of the view at depth 0.5, in
// front of the far plane (depth 0 with the reversed range).
void main() {
  const vec2 k[6] = vec2[](vec2(-1.0, 0.0), vec2(1.0, 0.0), vec2(1.0, -1.0), vec2(-1.0, 0.0), vec2(1.0, -1.0),
                           vec2(-1.0, -1.0));
  gl_Position = vec4(k[gl_VertexIndex], 0.5, 1.0);
}
