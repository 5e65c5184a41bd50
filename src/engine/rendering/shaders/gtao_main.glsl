// Full-rate ambient occlusion: the horizon search of every pixel over the depth MIP chain. Writes
// the visibility (red, 1 open) and the pixel's view distance for the denoise.
layout(local_size_x = 8, local_size_y = 8) in;
#define GTAO_VIEW_INDEX gc.view_index
#include "gtao_view.glsl"
#include "gtao_common.glsl"
layout(set = 2, binding = 64, rgba8) uniform writeonly GTAO_VIEW_IMAGE ao_out;
layout(set = 2, binding = 65, r32f) uniform writeonly image2D edges_out;
layout(set = 2, binding = 96) uniform texture2D depth_mip;
layout(set = 2, binding = 97) uniform GTAO_VIEW_TEX normal;

float gtao_sample_distance(vec2 ao_pixel, float mip, out vec2 uv) {
  // Off the screen there is nothing to see.
  uv = vec2(0.0);
  if (any(lessThan(ao_pixel, vec2(0.0))) || any(greaterThanEqual(ao_pixel, gc.ao_size))) return GTAO_SKY;
  int m = int(mip + 0.5);
  float span = float(1 << m);
  ivec2 last = max(ivec2(gc.ao_size) >> m, ivec2(1)) - 1;
  vec2 c = ao_pixel / span - 0.5;
  ivec2 b = ivec2(floor(c));
  vec2 f = c - floor(c);
  vec4 d = vec4(texelFetch(depth_mip, clamp(b, ivec2(0), last), m).r,
                texelFetch(depth_mip, clamp(b + ivec2(1, 0), ivec2(0), last), m).r,
                texelFetch(depth_mip, clamp(b + ivec2(0, 1), ivec2(0), last), m).r,
                texelFetch(depth_mip, clamp(b + ivec2(1, 1), ivec2(0), last), m).r);
  bool snapped;
  float dist = gtao_blend_distance(d, f, snapped);
  // A snapped sample stands where its texel is.
  vec2 at = snapped ? (vec2(clamp(ivec2(floor(c + 0.5)), ivec2(0), last)) + 0.5) * span : ao_pixel;
  uv = at * gc.inv_ao_size;
  return dist;
}

#include "gtao_horizon.glsl"

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(px, ivec2(gc.ao_size)))) return;
  float d = texelFetch(depth_mip, px, 0).r;
  float vis = 1.0;
  if (!gtao_is_sky(d)) {
    vec2 uv = (vec2(px) + 0.5) * gc.inv_ao_size;
    vec3 p = gtao_view_position(uv, d);
    vec3 n = gtao_view_normal(texelFetch(normal, GTAO_VIEW(px), 0));
    vis = gtao_visibility(vec2(px) + 0.5, p, n, gtao_noise(uvec2(px), 0u));
  }
  imageStore(ao_out, GTAO_VIEW(px), vec4(vis, vis, vis, 1.0));
  imageStore(edges_out, px, vec4(d));
}
