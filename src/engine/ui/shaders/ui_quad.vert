#version 450
// One UI quad per instance from the structured buffer "_Quads": its rectangle in the local
// pixel frame, grown by the edge's coverage pixel (and an outer shadow's reach), mapped through
// the quad's rotation and perspective to the screen. Batches with an outer shadow draw 24
// vertices per instance; the first six cover the whole reach and the rest collapse.
struct UIQuad {
  vec4 rect;
  vec4 color;
  vec4 radii;
  vec4 border;
  vec4 kind_paint;  // clip-path index * 4 + kind, paint index, paint count, paint flags
  vec4 shadow;      // offset x, offset y, blur, spread
  vec4 extra;       // corner extra, paint opacity, border style, backdrop
  vec4 rotation;
  vec4 shape;       // second factor, corner shape bits, corner shape size, 0
  vec4 perspective;
};
layout(std430, set = 2, binding = 0) readonly buffer Quads { UIQuad quads[]; } _Quads;
layout(set = 1, binding = 0) uniform VSUniforms {
  vec2 extent;
  uint base_instance;
  uint zero;
  vec2 origin;
  vec2 pad;
} u;

layout(location = 0) out vec2 v_local;
layout(location = 1) flat out vec4 v_rect;
layout(location = 2) flat out vec4 v_color;
layout(location = 3) flat out vec4 v_radii;
layout(location = 4) flat out vec4 v_border;
layout(location = 5) flat out vec4 v_kind_paint;
layout(location = 6) flat out vec4 v_shadow;
layout(location = 7) flat out vec4 v_extra;
layout(location = 8) flat out vec4 v_shape;
layout(location = 9) flat out float v_clip;  // clip value: the innermost clip-path record + 1, 0 none
layout(location = 10) flat out vec2 v_origin;  // the target's corner in screen pixels (a cached layer's placement)

void main() {
  UIQuad q = _Quads.quads[u.base_instance + uint(gl_InstanceIndex)];
  float clip = floor(q.kind_paint.x * 0.25 + 0.01);
  float kind = q.kind_paint.x - 4.0 * clip;
  vec2 lo = q.rect.xy - 1.0, hi = q.rect.xy + q.rect.zw + 1.0;
  if (kind > 0.5 && kind < 1.5) {
    float reach = max(q.shadow.w, 0.0) + 3.0 * max(q.shadow.z, 0.0);
    lo += min(q.shadow.xy, vec2(0.0)) - reach;
    hi += max(q.shadow.xy, vec2(0.0)) + reach;
  }
  int v = gl_VertexIndex;
  vec2 corner = v < 6 ? vec2(float(v == 1 || v == 3 || v == 4), float(v == 2 || v == 4 || v == 5)) : vec2(0.0);
  vec2 p = mix(lo, hi, corner);
  vec2 m = vec2(q.rotation.x * p.x + q.rotation.z * p.y, q.rotation.y * p.x + q.rotation.w * p.y);
  float w = q.perspective.x * p.x + q.perspective.y * p.y + q.perspective.z + 1.0;
  vec2 screen = m / w - u.origin;
  vec2 ndc = vec2(screen.x / u.extent.x * 2.0 - 1.0, 1.0 - screen.y / u.extent.y * 2.0);
  gl_Position = vec4(ndc * w, 0.0, w);
  v_local = p;
  v_rect = q.rect;
  v_color = q.color;
  v_radii = q.radii;
  v_border = q.border;
  v_kind_paint = vec4(kind, q.kind_paint.yzw);
  v_shadow = q.shadow;
  v_extra = q.extra;
  v_shape = q.shape;
  v_clip = clip;
  v_origin = u.origin;
}
