#version 450
#extension GL_GOOGLE_include_directive : require
// The bright sky around the sun: sky pixels by depth, clamped, inside the luminance window (when
// one is set) and fading out with the distance to the sun.
#include "god_rays_common.glsl"
layout(set = 2, binding = 96) uniform texture2D color;
layout(set = 2, binding = 97) uniform texture2D depth;

void main() {
  vec2 uv = v_uv;
  if (!is_sky(textureLod(sampler2D(depth, nearest_clamp), uv, 0.0).r)) {
    out_color = vec4(0.0);
    return;
  }
  vec3 c = min(max(textureLod(sampler2D(color, linear_clamp), uv, 0.0).rgb, vec3(0.0)), vec3(p.clamp_max));
  if (any(isnan(c))) c = vec3(0.0);
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  float window = p.luma_max > p.luma_min ? smoothstep(p.luma_min, p.luma_max, luma) : 1.0;
  float d = length((uv - p.sun_uv) * vec2(p.aspect, 1.0));
  float falloff = 1.0 - smoothstep(0.0, p.falloff_radius, d);
  out_color = vec4(c * window * falloff, 1.0);
}
