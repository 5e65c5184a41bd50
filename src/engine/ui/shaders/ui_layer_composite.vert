#version 450
// One cached layer's drawn region over the frame: the region (x, y, width, height) in viewport
// pixels; the layer's texel for a pixel is that pixel less the layer's placement corner.
layout(set = 1, binding = 0) uniform CompositeUniforms {
  vec4 viewport;  // viewport width, height, placement x0, y0
  vec4 region;
} u;
layout(location = 0) flat out vec2 v_placement;

void main() {
  int v = gl_VertexIndex;
  vec2 corner = vec2(float(v == 1 || v == 3 || v == 4), float(v == 2 || v == 4 || v == 5));
  vec2 p = u.region.xy + corner * u.region.zw;
  gl_Position = vec4(p.x / u.viewport.x * 2.0 - 1.0, 1.0 - p.y / u.viewport.y * 2.0, 0.0, 1.0);
  v_placement = u.viewport.zw;
}
