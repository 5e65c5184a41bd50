#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// The gather of the tiles to blur, at half size: rings of taps over the aperture's shape (a
// circle, or a polygon of `blades` sides rounded by the curvature). Samples in front of the focus
// plane whose own disc covers the pixel make the near layer (alpha: how much of the pixel they
// cover); samples behind it make the far layer, never from a disc wider than the pixel's own.
// Both layers are premultiplied.
layout(local_size_x = 4, local_size_y = 4) in;
#define DOF_TILE_LIST 1
#define DOF_LIST_BINDING 0
#define DOF_INFO_BINDING 1
#include "dof_common.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D near_out;
layout(set = 2, binding = 65, rgba16f) uniform writeonly image2D far_out;
layout(set = 2, binding = 96) uniform texture2D color_mips;
layout(set = 2, binding = 97) uniform texture2D tiles_dilated;
layout(set = 2, binding = 98) uniform texture2D tiles_span;

float aperture(float angle) {
  if (dc.blades < 3.0) return 1.0;
  float seg = 6.2831853 / dc.blades;
  float a = mod(angle - dc.rotation, seg) - 0.5 * seg;
  float polygon = dc.blade_cos / cos(a);
  return mix(1.0, polygon, dc.curvature);
}

void main() {
  uvec2 tile = dof_tile(0u);
  ivec2 h = ivec2(tile * 4u + gl_LocalInvocationID.xy);
  if (h.x >= int(dc.half_size.x) || h.y >= int(dc.half_size.y)) return;
  vec2 span = texelFetch(tiles_span, ivec2(tile), 0).rg;
  vec4 centre = texelFetch(color_mips, h, 0);
  float c0 = centre.a;
  float radius = max(max(span.x, span.y), abs(c0));  // pixels at the resolve size
  float rings = max(dc.taps, 1.0);
  // Taps read whole texels (a filtered tap would mix a sharp edge into the blur); once the rings
  // lie more than two texels apart they read a coarser level of the chain.
  int lod = int(clamp(floor(log2(max(radius * 0.5 / rings, 1.0))) - 1.0, 0.0, dc.color_mips - 1.0));
  ivec2 level_last = max((ivec2(dc.half_size) >> lod) - 1, ivec2(0));
  float far_limit = max(-c0, 0.0);
  vec4 near_sum = vec4(0.0), far_sum = vec4(0.0);
  float samples = 1.0;
  if (c0 > 0.0) near_sum += vec4(centre.rgb, 1.0) * clamp(c0 + 1.0, 0.0, 1.0);
  if (c0 < 0.0) far_sum += vec4(centre.rgb, 1.0);
  for (float k = 1.0; k <= rings; k += 1.0) {
    float count = 8.0 * k;
    for (float s = 0.0; s < count; s += 1.0) {
      float angle = (s + 0.5 * mod(k, 2.0)) * 6.2831853 / count;
      float dist = radius * k / rings * aperture(angle);  // resolve-size pixels
      vec2 offset = vec2(cos(angle), sin(angle)) * dist * 0.5;
      ivec2 at = clamp(ivec2(floor(vec2(h) + 0.5 + offset)) >> lod, ivec2(0), level_last);
      vec4 v = texelFetch(color_mips, at, lod);
      float cs = v.a;
      samples += 1.0;
      if (cs > 0.0) near_sum += vec4(v.rgb, 1.0) * clamp(cs - dist + 1.0, 0.0, 1.0);
      if (cs < 0.0) far_sum += vec4(v.rgb, 1.0) * clamp(min(-cs, far_limit) - dist + 1.0, 0.0, 1.0);
    }
  }
  // Both layers are stored premultiplied by their coverage, so the filters after this one never
  // mix in the colour of a texel that holds nothing.
  float near_a = clamp(2.0 * near_sum.a / samples, 0.0, 1.0);
  vec4 near_v = near_sum.a > 0.0 ? vec4(near_sum.rgb / near_sum.a * near_a, near_a) : vec4(0.0);
  vec4 far_v = far_sum.a > 0.0 ? vec4(far_sum.rgb / far_sum.a, 1.0) : vec4(0.0);
  imageStore(near_out, h, near_v);
  imageStore(far_out, h, far_v);
}
