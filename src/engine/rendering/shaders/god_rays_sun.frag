#version 450
#extension GL_GOOGLE_include_directive : require
// The sun's visibility: the share of 32 depth taps in a small disc around it that see sky (taps
// off the screen count as hidden).
#include "god_rays_common.glsl"
layout(set = 2, binding = 96) uniform texture2D depth;

void main() {
  float open = 0.0;
  for (int i = 0; i < 32; i++) {
    float r = 0.02 * sqrt((float(i) + 0.5) / 32.0);
    float a = float(i) * 2.39996323;
    vec2 uv = p.sun_uv + vec2(cos(a) / max(p.aspect, 1e-3), sin(a)) * r;
    bool inside = all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
    if (inside && is_sky(textureLod(sampler2D(depth, nearest_clamp), uv, 0.0).r)) open += 1.0;
  }
  out_color = vec4(open / 32.0);
}
