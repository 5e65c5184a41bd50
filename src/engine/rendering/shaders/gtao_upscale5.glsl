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

const ivec2 k_taps[5] = ivec2[5](ivec2(0, 0), ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));

// AO pixel a stands for render pixel a x rate + rate / 2: the AO position of render pixel p, and
// the AO pixel nearest to it.
vec2 ao_position(ivec2 p) {
  float r = floor(gc.rate + 0.5);
  return (vec2(p) - floor(r * 0.5)) / r;
}

// The AO and split depth of the five AO pixels around c.
void fetch_taps(ivec2 c, out float v[5], out float ds[5]) {
  for (int i = 0; i < 5; i++) {
    ivec2 t = gtao_deint_texel(clamp(c + k_taps[i], ivec2(0), ivec2(gc.ao_size) - 1));
    v[i] = texelFetch(ao_in, t, 0).r;
    ds[i] = texelFetch(depth_deint, t, 0).r;
  }
}

void upscale(ivec2 p, ivec2 c, float v[5], float ds[5]) {
  if (any(greaterThanEqual(p, ivec2(gc.render_size)))) return;
  // Five open taps blend to open whatever their weights (each weighted sum is its own weight).
  if (v[0] == 1.0 && v[1] == 1.0 && v[2] == 1.0 && v[3] == 1.0 && v[4] == 1.0) {
    imageStore(ao_full, GTAO_VIEW(p), vec4(1.0));
    return;
  }
  float d = gtao_linear_depth(texelFetch(depth_full, GTAO_VIEW(p), 0).r);
  vec2 f = ao_position(p);
  float sum = 0.0, weight = 0.0, nearest = 1.0, nearest_gap = 1e30;
  for (int i = 0; i < 5; i++) {
    ivec2 a = clamp(c + k_taps[i], ivec2(0), ivec2(gc.ao_size) - 1);
    float gap = abs(ds[i] - d);
    float w = exp(-gc.edge_sharpness * gap / (gc.depth_tolerance * d + 1e-4));
    vec2 off = vec2(a) - f;
    w *= exp(-2.0 * dot(off, off)) + 1e-3;
    sum += v[i] * w;
    weight += w;
    if (gap < nearest_gap) nearest_gap = gap, nearest = v[i];
  }
  float o = weight > 1e-4 ? sum / weight : nearest;
  imageStore(ao_full, GTAO_VIEW(p), vec4(o, o, o, 1.0));
}

// The thread's four pixels share their nearest AO pixel at rates 2 and 4, and then its taps are
// read once for all four.
void main() {
  ivec2 base = ivec2(gl_GlobalInvocationID.xy) * 2;
  ivec2 c0 = ivec2(floor(ao_position(base) + 0.5));
  float v0[5], ds0[5];
  fetch_taps(c0, v0, ds0);
  for (int k = 0; k < 4; k++) {
    ivec2 p = base + ivec2(k & 1, k >> 1);
    ivec2 c = ivec2(floor(ao_position(p) + 0.5));
    if (c == c0) {
      upscale(p, c, v0, ds0);
    } else {
      float v[5], ds[5];
      fetch_taps(c, v, ds);
      upscale(p, c, v, ds);
    }
  }
}
