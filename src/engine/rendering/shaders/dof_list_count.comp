#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Counts, per tile row, the tiles to blur (distance below the threshold) and the tiles to copy.
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params { uint tw, th, threshold, cap; } p;
layout(std430, set = 2, binding = 32) buffer Rows { uint counts[]; } rows;
layout(set = 2, binding = 96) uniform texture2D dist;

void main() {
  uint y = gl_GlobalInvocationID.x;
  if (y >= p.th) return;
  uint blur = 0u;
  for (uint x = 0u; x < p.tw; x++)
    if (texelFetch(dist, ivec2(x, y), 0).r < float(p.threshold)) blur++;
  rows.counts[y * 2u] = blur;
  rows.counts[y * 2u + 1u] = p.tw - blur;
}
