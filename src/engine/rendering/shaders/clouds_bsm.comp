#version 450
#extension GL_GOOGLE_include_directive : require
// The clouds' Beer shadow map: cascades side by side, each texel a ray along the sun's light
// through the shadow-casting layers' band. Out: R = where the clouds begin along the light (km
// from the cascade's centre plane), G = their mean extinction per km from there to where they
// end, B = the whole optical depth, A = where they end (km). Without clouds on the ray: R = A =
// the band's exit, G = B = 0. The march stops once the light is all but gone (optical depth 16).
layout(local_size_x = 8, local_size_y = 8) in;
#include "clouds_common.glsl"
layout(set = 1, binding = 0) uniform _Params {
  CloudsBlock clouds;
  mat4 inverse_cascades[4];
  uvec4 shape;  // cascades, resolution, (f32) band top radius, (f32) band bottom radius
  vec4 steps;   // (uint) iterations, min step, max step, 2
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

// The ray starts this far sunward of the centre plane (metres), above any band it crosses.
const float LEAD = 500000.0;

void main() {
  uint cascades = params.shape.x, res = params.shape.y;
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cascades * res) || p.y >= int(res)) return;
  uint cascade = uint(p.x) / res;
  vec2 uv = (vec2(float(uint(p.x) % res), float(p.y)) + 0.5) / float(res) * 2.0 - 1.0;
  vec4 h = params.inverse_cascades[cascade] * vec4(uv, 0.0, 1.0);
  vec3 sun = normalize(PR.sun_direction_radius.xyz);
  vec3 o = h.xyz / h.w + sun * LEAD;
  float top = uintBitsToFloat(params.shape.z), bottom = uintBitsToFloat(params.shape.w);
  vec2 span = top > bottom ? shell_interval(o, -sun, bottom, top) : vec2(-1.0);
  if (!(span.y > span.x)) {
    imageStore(target, p, vec4(0.0));
    return;
  }
  float radius = PR.sun_direction_radius.w;
  float extinction = PR.sun_color_scattering.w + PR.shape_repeat_absorption.w;
  uint iterations = max(floatBitsToUint(params.steps.x), 1u);
  // Long steps (the maximum) across empty air, short ones (the band's extent over the iteration
  // count, within the limits) through the clouds; a long step that lands in a cloud goes back
  // and takes the cloud in short steps.
  float fine = clamp((span.y - span.x) / float(iterations), params.steps.y, params.steps.z);
  float coarse = max(params.steps.z, fine);
  float depth = 0.0, front = -1.0, back = span.x;
  float t = span.x;
  bool inside = false;
  uint empty_run = 0u;
  for (uint i = 0u; i < iterations * 2u && t < span.y && depth < 16.0; i++) {
    float step_len = min(inside ? fine : coarse, span.y - t);
    vec3 x = o - sun * (t + 0.5 * step_len);
    float height = length(x) - radius;
    float mask = 0.0;
    for (int l = 0; l < 4; l++)
      if (height >= PR.layer_bottoms[l] && height <= PR.layer_tops[l]) mask = max(mask, PR.shadow_layer_mask[l]);
    float sigma = mask > 0.0 ? cloud_density(x, true) * extinction : 0.0;
    if (!inside) {
      if (sigma > 0.0 && step_len > fine) {
        inside = true;  // the same stretch again in short steps
        empty_run = 0u;
        continue;
      }
    } else if (sigma <= 0.0 && ++empty_run >= 4u) {
      inside = false;
    }
    if (sigma > 0.0) {
      empty_run = 0u;
      if (front < 0.0) front = t;
      back = t + step_len;
      depth += sigma * step_len;
    }
    t += step_len;
  }
  if (front < 0.0) {
    float exit_km = (span.y - LEAD) / 1000.0;
    imageStore(target, p, vec4(exit_km, 0.0, 0.0, exit_km));
    return;
  }
  float front_km = (front - LEAD) / 1000.0, back_km = (back - LEAD) / 1000.0;
  imageStore(target, p, vec4(front_km, depth / max(back_km - front_km, 1e-3), depth, back_km));
}
