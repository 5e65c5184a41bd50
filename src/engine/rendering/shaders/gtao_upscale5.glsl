// The split AO brought to the render size: each pixel takes the nearest AO pixel and its four
// neighbours, weighted by distance on screen and by how close their view distance is to its own
// (so AO does not bleed across silhouettes). Each thread writes 2 x 2 pixels.
layout(local_size_x = 8, local_size_y = 8) in;
#define GTAO_VIEW_INDEX gc.view_index
#include "gtao_view.glsl"
#include "gtao_common.glsl"
#include "gtao_deint_common.glsl"
layout(set = 2, binding = 64, rgba8) uniform writeonly GTAO_VIEW_IMAGE ao_full;
layout(set = 2, binding = 96) uniform texture2D ao_in;
layout(set = 2, binding = 97) uniform texture2D edges_in;
layout(set = 2, binding = 98) uniform texture2D depth_deint;
layout(set = 2, binding = 99) uniform GTAO_VIEW_TEX depth_full;

void upscale(ivec2 p) {
  if (any(greaterThanEqual(p, ivec2(gc.render_size)))) return;
  float d = gtao_linear_depth(texelFetch(depth_full, GTAO_VIEW(p), 0).r);
  // AO pixel a stands for render pixel a x rate + rate / 2.
  float r = floor(gc.rate + 0.5);
  vec2 f = (vec2(p) - floor(r * 0.5)) / r;
  ivec2 c = ivec2(floor(f + 0.5));
  const ivec2 taps[5] = ivec2[5](ivec2(0, 0), ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
  float sum = 0.0, weight = 0.0, nearest = 1.0, nearest_gap = 1e30;
  for (int i = 0; i < 5; i++) {
    ivec2 a = clamp(c + taps[i], ivec2(0), ivec2(gc.ao_size) - 1);
    ivec2 t = gtao_deint_texel(a);
    float v = texelFetch(ao_in, t, 0).r;
    float ds = texelFetch(depth_deint, t, 0).r;
    float gap = abs(ds - d);
    float w = exp(-gc.edge_sharpness * gap / (gc.depth_tolerance * d + 1e-4));
    vec2 off = vec2(a) - f;
    w *= exp(-2.0 * dot(off, off)) + 1e-3;
    sum += v * w;
    weight += w;
    if (gap < nearest_gap) nearest_gap = gap, nearest = v;
  }
  float v = weight > 1e-4 ? sum / weight : nearest;
  imageStore(ao_full, GTAO_VIEW(p), vec4(v, v, v, 1.0));
}

void main() {
  ivec2 base = ivec2(gl_GlobalInvocationID.xy) * 2;
  upscale(base);
  upscale(base + ivec2(1, 0));
  upscale(base + ivec2(0, 1));
  upscale(base + ivec2(1, 1));
}
