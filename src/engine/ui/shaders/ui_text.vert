#version 450
// One glyph quad per instance from the structured buffer "_Glyphs": its rectangle in the local
// pixel frame, moved by the pass's shadow offset, mapped through the glyph's linear part and
// perspective row to the screen. In direct mode (the shadow atlas) the screen position is scaled
// and offset once more.
struct UIGlyph {
  vec4 rect;         // x, y, width, height
  vec4 uv;           // left, top, right, bottom
  vec4 info;         // distance range, page width, page height, 0
  vec4 linear_part;  // r00, r10, r01, r11
  vec4 perspective;
};
layout(std430, set = 2, binding = 0) readonly buffer Glyphs { UIGlyph glyphs[]; } _Glyphs;
layout(set = 1, binding = 0) uniform VSUniforms {
  vec2 extent;
  uint first;
  uint zero;
  vec2 offset;
  vec2 origin;
  vec2 direct_scale;
  vec2 direct_offset;
} u;

layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out vec3 v_info;
layout(location = 2) flat out vec2 v_origin;

void main() {
  UIGlyph g = _Glyphs.glyphs[u.first + uint(gl_InstanceIndex)];
  int v = gl_VertexIndex;
  vec2 corner = vec2(float(v == 1 || v == 3 || v == 4), float(v == 2 || v == 4 || v == 5));
  vec2 p = g.rect.xy + u.offset + corner * g.rect.zw;
  vec2 m = vec2(g.linear_part.x * p.x + g.linear_part.z * p.y, g.linear_part.y * p.x + g.linear_part.w * p.y);
  float w = g.perspective.x * p.x + g.perspective.y * p.y + g.perspective.z + 1.0;
  vec2 screen = (m / w) * u.direct_scale + u.direct_offset - u.origin;
  vec2 ndc = vec2(screen.x / u.extent.x * 2.0 - 1.0, 1.0 - screen.y / u.extent.y * 2.0);
  gl_Position = vec4(ndc * w, 0.0, w);
  v_uv = vec2(mix(g.uv.x, g.uv.z, corner.x), mix(g.uv.y, g.uv.w, corner.y));
  v_info = g.info.xyz;
  v_origin = u.origin;
}
