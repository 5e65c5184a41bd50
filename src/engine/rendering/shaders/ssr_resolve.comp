#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// The half-size hits brought to the render size: each pixel blends its four nearest half-size
// texels bilinearly, each weighted by how alike its depth and normal are to the pixel's own, so a
// reflection does not bleed across silhouettes. Writes the reflected light times its confidence
// (rgb) and the confidence (alpha).
layout(local_size_x = 8, local_size_y = 8) in;
#include "ssr_common.glsl"
layout(set = 1, binding = 0) uniform _SsrResolveParams {
  uint width, height, half_width, half_height;
  float depth_param;
  uint z0, z1, z2;
} p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D result;
layout(set = 2, binding = 96) uniform texture2D depth;
layout(set = 2, binding = 97) uniform texture2D normal;
layout(set = 2, binding = 98) uniform texture2D depth_half;
layout(set = 2, binding = 99) uniform texture2D normal_half;
layout(set = 2, binding = 100) uniform texture2D hit_color;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  if (px.x >= int(p.width) || px.y >= int(p.height)) return;
  float d = texelFetch(depth, px, 0).r;
  if (d <= 0.0) {
    imageStore(result, px, vec4(0.0));
    return;
  }
  ivec2 half_size = ivec2(p.half_width, p.half_height);
  vec2 f = (vec2(px) + 0.5) * vec2(half_size) / vec2(p.width, p.height) - 0.5;
  ivec2 base = ivec2(floor(f));
  vec2 t = f - floor(f);
  // Where none of the four hits reflects anything the blend is nothing, whatever its weights:
  // most of a street is too rough to trace, and its pixels need not weigh their neighbours.
  ivec2 q[4];
  vec4 h[4];
  bool any_hit = false;
  for (int k = 0; k < 4; k++) {
    q[k] = clamp(base + ivec2(k & 1, k >> 1), ivec2(0), half_size - 1);
    h[k] = texelFetch(hit_color, q[k], 0);
    any_hit = any_hit || h[k].a != 0.0;
  }
  if (!any_hit) {
    imageStore(result, px, vec4(0.0));
    return;
  }
  vec3 n = ssr_world_normal(texelFetch(normal, px, 0));
  vec4 sum = vec4(0.0);
  float weight = 0.0;
  for (int k = 0; k < 4; k++) {
    int i = k & 1, j = k >> 1;
    float w = (i == 0 ? 1.0 - t.x : t.x) * (j == 0 ? 1.0 - t.y : t.y) + 1e-3;
    w *= ssr_depth_similarity(texelFetch(depth_half, q[k], 0).r, d);
    // The normals' likeness to the eighth power, by squaring.
    float c = max(dot(ssr_world_normal(texelFetch(normal_half, q[k], 0)), n), 0.0);
    c *= c;
    c *= c;
    w *= c * c;
    sum += vec4(h[k].rgb * h[k].a, h[k].a) * w;
    weight += w;
  }
  imageStore(result, px, weight > 1e-6 ? sum / weight : vec4(0.0));
}
