#version 450
// The post-effect tests' scene: one colour inside a pixel rectangle, another outside it.
layout(set = 1, binding = 0) uniform Probe {
  vec4 inside;
  vec4 outside;
  vec4 rect;  // x0, y0, x1, y1 in pixels
} p;
layout(location = 0) out vec4 out_color;

void main() {
  vec2 f = gl_FragCoord.xy;
  bool in_rect = all(greaterThanEqual(f, p.rect.xy)) && all(lessThan(f, p.rect.zw));
  out_color = in_rect ? p.inside : p.outside;
}
