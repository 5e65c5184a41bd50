// The UI quad programs. UI_SURFACE draws filled boxes, images and border rings; UI_SHADOW the
// outer and inset box shadows; the general program (both) also takes the quads with corner
// shapes, border styles and corner extras, which it draws as round corners. UI_PAINT fills from
// the paint records: gradients and background layers. UI_CLIP multiplies by the coverage of the
// quad's clip-path chain, shape by shape as the CPU evaluates them. UI_ENCODE writes
// sRGB values for a target without an sRGB view; otherwise the attachment encodes.
#include "ui_common.glsl"
layout(set = 2, binding = 97) uniform texture2D u_texture;
layout(set = 2, binding = 138) uniform sampler u_sampler;
layout(set = 2, binding = 101) uniform texture2D u_backdrop;
layout(set = 2, binding = 142) uniform sampler u_backdrop_sampler;

layout(location = 0) in vec2 v_local;
layout(location = 1) flat in vec4 v_rect;
layout(location = 2) flat in vec4 v_color;
layout(location = 3) flat in vec4 v_radii;
layout(location = 4) flat in vec4 v_border;
layout(location = 5) flat in vec4 v_kind_paint;
layout(location = 6) flat in vec4 v_shadow;
layout(location = 7) flat in vec4 v_extra;
layout(location = 8) flat in vec4 v_shape;
layout(location = 9) flat in float v_clip;
layout(location = 10) flat in vec2 v_origin;
layout(location = 0) out vec4 out_color;

// Signed distance to a box (min corner, size) with radii top-left, top-right, bottom-left,
// bottom-right; negative inside. The radii are drawn as given (the CPU has already fitted them to
// the box), so a corner may reach past the box's middle: every corner's arc is tested wherever its
// square lies, not only in its own quadrant.
float box_distance(vec2 p, vec2 lo, vec2 size, vec4 radii) {
  vec2 half_size = size * 0.5;
  vec2 q = p - (lo + half_size);
  vec2 d = abs(q) - half_size;
  float dist = length(max(d, vec2(0.0))) + min(max(d.x, d.y), 0.0);
  vec2 signs[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
  for (int i = 0; i < 4; i++) {
    float r = max(radii[i], 0.0);
    // The point seen from the corner's arc centre, outward positive on both axes.
    vec2 w = q * signs[i] - (half_size - r);
    if (r > 0.0 && w.x > 0.0 && w.y > 0.0) dist = max(dist, length(w) - r);
  }
  return dist;
}

// Half coverage on the edge, full one pixel inside.
float coverage(float d, float px) { return clamp(0.5 - d / px, 0.0, 1.0); }

// A box blurred by a Gaussian of sigma: the share of its blurred coverage at distance d.
float blurred(float d, float sigma, float px) {
  if (sigma < 0.01) return coverage(d, px);
  return 0.5 - 0.5 * erf_approx(d / (sigma * 1.41421356));
}

vec4 inner_radii(vec4 radii, vec4 border) {
  return max(radii - vec4(max(border.x, border.z), max(border.y, border.z), max(border.x, border.w),
                          max(border.y, border.w)), vec4(0.0));
}

#if UI_SURFACE
float surface_alpha(float px) {
  float outer = coverage(box_distance(v_local, v_rect.xy, v_rect.zw, v_radii), px);
  if (all(lessThanEqual(v_border, vec4(0.0)))) return outer;
  vec2 lo = v_rect.xy + v_border.xz;
  vec2 size = v_rect.zw - v_border.xz - v_border.yw;
  if (size.x <= 0.0 || size.y <= 0.0) return outer;
  float inner = coverage(box_distance(v_local, lo, size, inner_radii(v_radii, v_border)), px);
  return outer * (1.0 - inner);
}
#endif

#if UI_SHADOW
float shadow_alpha(float kind, float px) {
  float sigma = max(v_shadow.z, 0.0), spread = v_shadow.w;
  if (kind < 1.5) {
    // Outer: the box moved and grown, blurred, and never under the box itself.
    vec2 lo = v_rect.xy + v_shadow.xy - spread;
    vec2 size = max(v_rect.zw + 2.0 * spread, vec2(0.0));
    vec4 radii = max(v_radii + spread, vec4(0.0)) * step(vec4(0.001), v_radii);
    float s = blurred(box_distance(v_local, lo, size, radii), sigma, px);
    float box = coverage(box_distance(v_local, v_rect.xy, v_rect.zw, v_radii), px);
    return s * (1.0 - box);
  }
  // Inset: inside the padding box, everything outside the moved and shrunk hole.
  vec2 plo = v_rect.xy + v_border.xz;
  vec2 psize = max(v_rect.zw - v_border.xz - v_border.yw, vec2(0.0));
  vec4 pradii = inner_radii(v_radii, v_border);
  float inside = coverage(box_distance(v_local, plo, psize, pradii), px);
  vec2 hlo = plo + v_shadow.xy + spread;
  vec2 hsize = max(psize - 2.0 * spread, vec2(0.0));
  float hole = blurred(box_distance(v_local, hlo, hsize, max(pradii - spread, vec4(0.0))), sigma, px);
  return inside * (1.0 - hole);
}
#endif

#if UI_PAINT
#include "ui_gradient.glsl"
// What lies behind the element, blurred, from its job's atlas cell (record values 0-3 the pixel
// to atlas mapping, 4-7 the clamp rectangle); the second value scales its saturation, 1 leaves
// it unchanged.
vec3 backdrop_color(uint index) {
  UIPaintRecord p = _Paints.records[index];
  vec2 uv = clamp(gl_FragCoord.xy * p.colors[0].xy + p.colors[0].zw, p.colors[1].xy, p.colors[1].zw);
  vec3 c = texture(sampler2D(u_backdrop, u_backdrop_sampler), uv).rgb;
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  return max(mix(vec3(luma), c, p.a.y), vec3(0.0));
}

// Background layers over the element's colour; the first layer is the top one.
// A stroke icon's coverage: within half its width of a segment of one of its polylines (points
// relative to the element's centre; a negative half width starts a new polyline).
float icon_coverage(uint header, vec2 rel) {
  uint n = uint(_Paints.records[header].a.z + 0.5);
  float cover = 0.0;
  vec2 prev = vec2(0.0);
  for (uint k = 0u; k < n; k++) {
    vec4 pt = _Paints.records[header + 1u + k / 4u].colors[k % 4u];
    float half_width = abs(pt.w);
    vec2 a = pt.w < 0.0 ? pt.xy : prev;
    vec2 e = pt.xy - a;
    float h = clamp(dot(rel - a, e) / max(dot(e, e), 1e-12), 0.0, 1.0);
    float dist = length(rel - a - e * h);
    cover = max(cover, clamp(half_width - dist + 0.5, 0.0, 1.0));
    prev = pt.xy;
  }
  return cover;
}

vec4 layers_color(uint first, uint count, vec4 under) {
  vec4 result = under;
  uint index[4];
  uint at = first;
  for (uint k = 0u; k < count && k < 4u; k++) {
    index[k] = at;
    uint n = uint(_Paints.records[at].a.z + 0.5);
    at += 1u + (n > 4u ? (n - 1u) / 4u : 0u);
  }
  for (uint k = min(count, 4u); k-- > 0u;) {
    UIPaintRecord p = _Paints.records[index[k]];
    vec2 lp = v_local - v_rect.xy - p.layer_box.xy;
    uint rep = uint(p.b.w + 0.5);
    vec2 size = max(p.layer_box.zw, vec2(1e-4));
    if ((rep & 1u) != 0u) lp.x = mod(lp.x, size.x);
    if ((rep & 2u) != 0u) lp.y = mod(lp.y, size.y);
    if (any(lessThan(lp, vec2(0.0))) || any(greaterThanEqual(lp, size))) continue;
    vec4 g = gradient_color(index[k], lp - size * 0.5);
    float a = g.a + result.a * (1.0 - g.a);
    result.rgb = a > 0.0 ? (g.rgb * g.a + result.rgb * result.a * (1.0 - g.a)) / a : vec3(0.0);
    result.a = a;
  }
  return result;
}
#endif

#if UI_CLIP
#include "ui_clip.glsl"
#endif

void main() {
  // Local pixels per screen pixel, so that edges stay one screen pixel soft under a transform.
  float px = max(0.5 * (length(dFdx(v_local)) + length(dFdy(v_local))), 1e-4);
  float kind = v_kind_paint.x;
  vec4 color = v_color;
  float alpha = 0.0;
#if UI_SHADOW && UI_SURFACE
  if (kind > 0.5) alpha = shadow_alpha(kind, px);
  else alpha = surface_alpha(px);
#elif UI_SHADOW
  alpha = shadow_alpha(kind, px);
#else
  alpha = surface_alpha(px);
#endif
#if UI_SURFACE
  if (kind < 0.5) {
    vec2 uv = (v_local - v_rect.xy) / max(v_rect.zw, vec2(1e-4));
    color *= texture(sampler2D(u_texture, u_sampler), uv);
  }
#endif
#if UI_PAINT
  uint flags = uint(v_kind_paint.w + 0.5);
  uint first = uint(v_kind_paint.y + 0.5);
  bool backdrop = kind < 0.5 && (flags & 4u) != 0u && (flags & 8u) == 0u;
  if (backdrop) first += 1u;  // the backdrop's record comes before the element's other paints
  if (kind < 0.5 && (flags & 8u) != 0u) {
    alpha = icon_coverage(first, v_local - (v_rect.xy + v_rect.zw * 0.5));
    color.a *= v_extra.y;
  } else if (kind < 0.5 && (flags & 3u) != 0u) {
    if ((flags & 1u) != 0u) color = gradient_color(first, v_local - (v_rect.xy + v_rect.zw * 0.5));
    else color = layers_color(first, uint(v_kind_paint.z + 0.5), color);
    if (!backdrop) color.a *= v_extra.y;  // the command's opacity
  }
  if (backdrop) {
    // The element's own fill over its blurred backdrop, then the command's opacity.
    color = vec4(mix(backdrop_color(uint(v_kind_paint.y + 0.5)), color.rgb, clamp(color.a, 0.0, 1.0)), v_extra.y);
  }
#endif
  color.a *= alpha;
#if UI_CLIP
  if (v_clip > 0.5) color.a *= clip_coverage(gl_FragCoord.xy + v_origin, v_clip);
#endif
#if UI_ENCODE
  color.rgb = encode_srgb(color.rgb);
#endif
  out_color = color;
}
