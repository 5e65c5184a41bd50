#version 450
// The temporal tests' scene: the half-plane x cos a + y sin a <= d of the plane z = 0 in one
// colour, the rest black or a checker on the same plane, point-sampled at each pixel centre
// through the frame's (jittered) inverse view-projection.
layout(set = 1, binding = 0) uniform Probe {
  mat4 inv_view_proj;
  vec4 plane;  // cos a, sin a, d, value
  vec4 size;   // width, height
  vec4 checker;  // cell size on the plane (0: none), value
} p;
layout(location = 0) out vec4 out_color;

void main() {
  vec2 ndc = vec2(gl_FragCoord.x / p.size.x * 2.0 - 1.0, 1.0 - gl_FragCoord.y / p.size.y * 2.0);
  vec4 a = p.inv_view_proj * vec4(ndc, 1.0, 1.0);
  vec4 b = p.inv_view_proj * vec4(ndc, 0.5, 1.0);
  vec3 o = a.xyz / a.w, q = b.xyz / b.w;
  float t = o.z / (o.z - q.z);
  vec3 w = o + (q - o) * t;
  bool inside = w.x * p.plane.x + w.y * p.plane.y <= p.plane.z;
  vec3 back = vec3(0.0);
  if (p.checker.x > 0.0) {
    ivec2 cell = ivec2(floor(w.xy / p.checker.x));
    back = vec3(((cell.x + cell.y) & 1) == 1 ? p.checker.y : 0.0);
  }
  out_color = vec4(inside ? vec3(p.plane.w) : back, 1.0);
  gl_FragDepth = 0.5;
}
