#version 450
// The post-effect tests' scene: one colour and depth inside a pixel rectangle, others outside it.
layout(set = 1, binding = 0) uniform Probe {
  vec4 inside;
  vec4 outside;
  vec4 rect;   // x0, y0, x1, y1 in pixels
  vec4 depth;  // inside, outside (reversed: 0 is the far plane)
} p;
layout(location = 0) out vec4 out_color;

void main() {
  vec2 f = gl_FragCoord.xy;
  bool in_rect = all(greaterThanEqual(f, p.rect.xy)) && all(lessThan(f, p.rect.zw));
  out_color = in_rect ? p.inside : p.outside;
  gl_FragDepth = in_rect ? p.depth.x : p.depth.y;
}
