#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Writes the tile list: the tiles to blur first, then the tiles to copy, each row at its offset.
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params { uint tw, th, threshold, cap; } p;
layout(std430, set = 2, binding = 32) buffer TileList { uint entries[]; } list;
layout(std430, set = 2, binding = 0) readonly buffer Rows { uint offsets[]; } rows;
layout(std430, set = 2, binding = 1) readonly buffer Info { uint words[12]; } info;
layout(set = 2, binding = 96) uniform texture2D dist;

void main() {
  uint y = gl_GlobalInvocationID.x;
  if (y >= p.th) return;
  uint b = rows.offsets[y * 2u], c = info.words[0] + rows.offsets[y * 2u + 1u];
  for (uint x = 0u; x < p.tw; x++) {
    uint i = texelFetch(dist, ivec2(x, y), 0).r < float(p.threshold) ? b++ : c++;
    list.entries[i * 2u] = x;
    list.entries[i * 2u + 1u] = y;
  }
}
