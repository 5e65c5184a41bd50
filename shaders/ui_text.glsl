// The glyph programs: the median of the page's three distance channels is the signed distance
// to the outline in units of the distance range; scaled to screen pixels it gives coverage, half
// on the outline as the quads do. Mode 0 fills, 1 draws the outline ring's outer edge in the
// outline colour, 2 a shadow blurred by sigma, 3 plain coverage into a single channel.
#include "ui_common.glsl"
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
