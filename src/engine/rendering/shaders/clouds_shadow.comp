#version 450
#extension GL_GOOGLE_include_directive : require
// The cloud shadow map: a 16,384 m square around the camera seen from above; each texel holds
// the transmittance of the sun's ray through the shadow-casting layers above that ground point
// (red) and the optical depth (green).
layout(local_size_x = 8, local_size_y = 8) in;
#include "clouds_common.glsl"
layout(set = 1, binding = 0) uniform _Params {
  CloudsBlock clouds;
  vec4 origin_extent;  // origin x, origin z, half extent, (uint) size
  uvec4 flags;         // use the Beer shadow map, metres per texel
} params;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D target;
layout(set = 2, binding = 96) uniform texture2D weather_tex;
layout(set = 2, binding = 97) uniform texture3D shape_tex;
layout(set = 2, binding = 98) uniform texture3D detail_tex;
layout(set = 2, binding = 99) uniform texture2D turbulence_tex;
layout(set = 2, binding = 136) uniform sampler linear_wrap;
layout(set = 2, binding = 137) uniform sampler linear_clamp;
#define CLOUDS_SAMPLING
#define CLOUDS_DENSITY
#include "clouds_common.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  uint size = floatBitsToUint(params.origin_extent.w);
  if (p.x >= int(size) || p.y >= int(size)) return;
  vec2 uv = (vec2(p) + 0.5) / float(size);
  vec2 xz = params.origin_extent.xy + (uv * 2.0 - 1.0) * params.origin_extent.z;
  float radius = PR.sun_direction_radius.w;
  vec3 sun = normalize(PR.sun_direction_radius.xyz);
  vec3 o = vec3(xz.x, radius, xz.y);
  float depth = 0.0;
  // With no layer casting shadows, or the sun at the horizon, every ray is clear.
  if (sun.y > 0.01 && PR.max_height.w > 0.0 && any(greaterThan(PR.shadow_layer_mask, vec4(0.0)))) {
    vec2 span = shell_interval(o, sun, radius + PR.detail_repeat_min_height.w, radius + PR.max_height.w);
    if (span.y > span.x) {
      const int N = 16;
      float dt = (span.y - span.x) / float(N);
      for (int i = 0; i < N; i++) {
        vec3 x = o + sun * (span.x + (float(i) + 0.5) * dt);
        float h = length(x) - radius;
        // Only the layers flagged to cast shadows count.
        float mask = 0.0;
        for (int l = 0; l < 4; l++)
          if (h >= PR.layer_bottoms[l] && h <= PR.layer_tops[l]) mask = max(mask, PR.shadow_layer_mask[l]);
        if (mask > 0.0) depth += cloud_density(x, true) * dt;
      }
    }
  }
  depth *= PR.sun_color_scattering.w + PR.shape_repeat_absorption.w;
  imageStore(target, p, vec4(exp(-depth), depth, 0.0, 1.0));
}
