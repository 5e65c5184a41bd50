#version 450
// A wide text shadow: its cell of the shadow atlas drawn as one rectangle in the local pixel
// frame, mapped through the UI's 2x2 matrix and perspective row to the screen.
layout(set = 1, binding = 0) uniform ShadowVertex {
  vec2 extent;
  vec2 origin;
  vec4 rect;  // x, y, width, height
  vec4 uv;    // left, top, right, bottom of the cell in the atlas
  vec4 linear_part;  // r00, r10, r01, r11
  vec4 perspective;
} u;

layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out vec2 v_origin;

void main() {
  int v = gl_VertexIndex;
  vec2 corner = vec2(float(v == 1 || v == 3 || v == 4), float(v == 2 || v == 4 || v == 5));
  vec2 p = u.rect.xy + corner * u.rect.zw;
  vec2 m = vec2(u.linear_part.x * p.x + u.linear_part.z * p.y, u.linear_part.y * p.x + u.linear_part.w * p.y);
  float w = u.perspective.x * p.x + u.perspective.y * p.y + u.perspective.z + 1.0;
  vec2 screen = m / w - u.origin;
  vec2 ndc = vec2(screen.x / u.extent.x * 2.0 - 1.0, 1.0 - screen.y / u.extent.y * 2.0);
  gl_Position = vec4(ndc * w, 0.0, w);
  v_uv = mix(u.uv.xy, u.uv.zw, corner);
  v_origin = u.origin;
}
