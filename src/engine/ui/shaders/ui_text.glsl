// The glyph programs: the median of the page's three distance channels is the signed distance
// to the outline in units of the distance range; scaled to screen pixels it gives coverage, half
// on the outline as the quads do. Mode 0 fills, 1 draws the outline ring's outer edge in the
// outline colour, 2 a shadow blurred by sigma, 3 plain coverage into a single channel. A fill may
// take its colour from a gradient over the element box; the clip paths cut every pass but the
// single-channel one.
#include "ui_common.glsl"
#include "ui_clip.glsl"
#include "ui_gradient.glsl"
layout(set = 2, binding = 97) uniform texture2D u_page;
layout(set = 2, binding = 138) uniform sampler u_sampler;
layout(set = 1, binding = 1) uniform TextPass {
  vec4 color;          // linear, straight alpha
  vec4 outline_color;  // linear, straight alpha
  vec4 params;         // outline width px, mode, sigma px, clip value
  vec4 paint_box;
  vec4 paint;
  vec4 factors;        // second factor, 0, 0, 0
} p;

layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in vec3 v_info;
layout(location = 2) flat in vec2 v_origin;  // the target's corner in screen pixels
layout(location = 0) out vec4 out_color;

float median3(vec3 c) { return max(min(c.r, c.g), min(max(c.r, c.g), c.b)); }

// Signed distance in screen pixels, positive inside the glyph.
float screen_distance() {
  vec3 msd = texture(sampler2D(u_page, u_sampler), v_uv).rgb;
  vec2 unit_range = vec2(v_info.x) / max(v_info.yz, vec2(1.0));
  vec2 texels_per_pixel = fwidth(v_uv);
  vec2 pixels_per_unit = vec2(1.0) / max(texels_per_pixel, vec2(1e-8));
  float range = max(0.5 * dot(unit_range, pixels_per_unit), 1.0);
  return range * (median3(msd) - 0.5);
}

float text_coverage() {
  float d = screen_distance();
  int mode = int(p.params.y + 0.5);
  if (mode == 1) return clamp(d + p.params.x + 0.5, 0.0, 1.0);
  if (mode == 2) {
    d += p.params.x;
    float sigma = p.params.z;
    if (sigma < 0.01) return clamp(d + 0.5, 0.0, 1.0);
    return 0.5 + 0.5 * erf_approx(d / (sigma * 1.41421356));
  }
  return clamp(d + 0.5, 0.0, 1.0);
}

// The pass's colour with straight alpha: the outline's, or the fill's colour or gradient (whose
// alpha is scaled by the fill alpha, the opacity then).
vec4 pass_color(int mode) {
  if (mode == 1) return p.outline_color;
  if (mode == 0 && p.paint.x > 0.5) {
    vec2 rel = gl_FragCoord.xy + v_origin - (p.paint_box.xy + p.paint_box.zw * 0.5);
    vec4 g = gradient_color(uint(p.paint.x - 0.5), rel);
    return vec4(g.rgb, g.a * p.color.a);
  }
  return p.color;
}

void main() {
  float a = text_coverage();
  int mode = int(p.params.y + 0.5);
  vec4 c = pass_color(mode);
  if (mode != 3 && p.params.w > 0.5) a *= clip_coverage(gl_FragCoord.xy + v_origin, p.params.w);
#if UI_ENCODE
  out_color = vec4(encode_srgb(c.rgb), c.a * a);
#else
  // Direct coverage (the shadow atlas's single channel) is written premultiplied.
  out_color = mode == 3 ? vec4(c.a * a) : vec4(c.rgb, c.a * a);
#endif
}
