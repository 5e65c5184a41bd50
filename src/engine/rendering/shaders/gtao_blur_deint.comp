#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// One blur pass of the split AO, inside each quarter image: a 3 x 3 blur whose neighbours count
// less the further their view distance is from the centre's.
layout(local_size_x = 8, local_size_y = 8) in;
#include "gtao_common.glsl"
#include "gtao_deint_common.glsl"
layout(set = 2, binding = 64, rgba8) uniform writeonly image2D ao_out;
layout(set = 2, binding = 96) uniform texture2D ao_in;
layout(set = 2, binding = 97) uniform texture2D edges_in;

void main() {
  ivec2 t = ivec2(gl_GlobalInvocationID.xy);
  ivec2 pad = gtao_padded();
  if (any(greaterThanEqual(t, pad * 2))) return;
  ivec2 q = min(t / pad, ivec2(1));
  ivec2 lo = q * pad, hi = lo + pad - 1;
  // Where the centre and its eight neighbours are all open (the sky, open ground), every weighted
  // sum is its own weight and the result is open: the depths need not be read.
  float ao[9];
  bool open = true;
  for (int k = 0; k < 9; k++) {
    ao[k] = texelFetch(ao_in, clamp(t + ivec2(k % 3 - 1, k / 3 - 1), lo, hi), 0).r;
    open = open && ao[k] == 1.0;
  }
  if (open) {
    imageStore(ao_out, t, vec4(1.0));
    return;
  }
  float dc = texelFetch(edges_in, t, 0).r;
  float sum = ao[4] * 4.0, weight = 4.0;
  for (int j = -1; j <= 1; j++)
    for (int i = -1; i <= 1; i++) {
      if (i == 0 && j == 0) continue;
      ivec2 s = clamp(t + ivec2(i, j), lo, hi);
      float d = texelFetch(edges_in, s, 0).r;
      float w = clamp(1.0 - abs(d - dc) / (gc.depth_tolerance * dc + 1e-4), 0.0, 1.0);
      w *= (i == 0 || j == 0) ? 1.0 : 0.5;
      sum += ao[(j + 1) * 3 + (i + 1)] * w;
      weight += w;
    }
  float v = sum / weight;
  imageStore(ao_out, t, vec4(v, v, v, 1.0));
}
