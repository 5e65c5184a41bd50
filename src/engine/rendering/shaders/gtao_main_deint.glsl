// Reduced-rate ambient occlusion on the split depth: every texel traces its AO pixel's horizons
// through the texels of its own quarter image (so its neighbours there are two AO pixels apart,
// and each quarter image turns its slices by its own noise).
layout(local_size_x = 8, local_size_y = 8) in;
#define GTAO_VIEW_INDEX gc.view_index
#include "gtao_view.glsl"
#include "gtao_common.glsl"
#include "gtao_deint_common.glsl"
layout(set = 2, binding = 64, rgba8) uniform writeonly image2D ao_out;
layout(set = 2, binding = 65, r32f) uniform writeonly image2D edges_out;
layout(set = 2, binding = 96) uniform texture2D depth_deint;
layout(set = 2, binding = 97) uniform GTAO_VIEW_TEX normal;

ivec2 g_quarter;

float gtao_sample_distance(vec2 ao_pixel, float mip, out vec2 uv) {
  // Off the screen there is nothing to see.
  uv = vec2(0.0);
  if (any(lessThan(ao_pixel, vec2(0.0))) || any(greaterThanEqual(ao_pixel, gc.ao_size))) return GTAO_SKY;
  int m = min(int(mip + 0.5), 3);
  float span = float(1 << m);
  ivec2 pad = gtao_padded() >> m;
  ivec2 origin = g_quarter * pad;
  // Texel l of this quarter image at level m stands for the mean AO pixel
  // 2 x (l x 2^m + (2^m - 1) / 2) + q.
  vec2 c = ((ao_pixel - 0.5 - vec2(g_quarter)) * 0.5 - (span - 1.0) * 0.5) / span;
  ivec2 b = ivec2(floor(c));
  vec2 f = c - floor(c);
  ivec2 last = pad - 1;
  vec4 d = vec4(texelFetch(depth_deint, origin + clamp(b, ivec2(0), last), m).r,
                texelFetch(depth_deint, origin + clamp(b + ivec2(1, 0), ivec2(0), last), m).r,
                texelFetch(depth_deint, origin + clamp(b + ivec2(0, 1), ivec2(0), last), m).r,
                texelFetch(depth_deint, origin + clamp(b + ivec2(1, 1), ivec2(0), last), m).r);
  bool snapped;
  float dist = gtao_blend_distance(d, f, snapped);
  vec2 l = snapped ? vec2(clamp(ivec2(floor(c + 0.5)), ivec2(0), last)) : c;
  uv = gtao_ao_uv((l * span + (span - 1.0) * 0.5) * 2.0 + vec2(g_quarter));
  return dist;
}

#include "gtao_horizon.glsl"

void main() {
  ivec2 t = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(t, gtao_padded() * 2))) return;
  ivec2 a = gtao_deint_pixel(t, g_quarter);
  float d = texelFetch(depth_deint, t, 0).r;
  float vis = 1.0;
  if (all(lessThan(a, ivec2(gc.ao_size))) && !gtao_is_sky(d)) {
    vec2 uv = gtao_ao_uv(vec2(a));
    vec3 p = gtao_view_position(uv, d);
    vec3 n = gtao_view_normal(texelFetch(normal, GTAO_VIEW(gtao_render_pixel(a)), 0));
    uint quarter = uint(g_quarter.x + 2 * g_quarter.y);
    vis = gtao_visibility(vec2(a) + 0.5, p, n, gtao_noise(uvec2(t - g_quarter * gtao_padded()), quarter * 17u));
  }
  imageStore(ao_out, t, vec4(vis, vis, vis, 1.0));
  imageStore(edges_out, t, vec4(d));
}
