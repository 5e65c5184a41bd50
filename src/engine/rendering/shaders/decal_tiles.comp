#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Per screen tile the nearest and farthest view depth of the scene (meta: least, most, pixels
// with geometry, 0), and clears the tile's two sets of decal bits and its debug count before
// `decal_scatter` fills them. Without a scene depth every tile spans near to far.
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params {
  uint tiles_x;
  uint tiles_y;
  uint words_per_tile;
  uint width;
  uint height;
  float near_plane;
  float far_plane;
  uint has_scene_depth;
  uint first_word;
  uint first_tile;
  uint tile_size;
  uint zero0;
} p;
layout(std430, set = 2, binding = 32) buffer Meta { uvec4 tiles[]; } meta;
layout(std430, set = 2, binding = 33) buffer Bitmask { uint words[]; } bitmask;
layout(std430, set = 2, binding = 34) buffer Debug { uint counts[]; } debug_counts;
layout(set = 2, binding = 96) uniform texture2D depth;

shared uint least, most, covered;

void main() {
  uint tile = gl_WorkGroupID.y * p.tiles_x + gl_WorkGroupID.x;
  uint lane = gl_LocalInvocationID.x;
  if (lane == 0u) {
    least = 0xFFFFFFFFu;
    most = 0u;
    covered = 0u;
  }
  uint base = p.first_word + tile * p.words_per_tile * 2u;
  for (uint w = lane; w < p.words_per_tile * 2u; w += 64u) bitmask.words[base + w] = 0u;
  barrier();
  if (p.has_scene_depth != 0u) {
    float n = p.near_plane, f = p.far_plane;
    // The camera's reversed projection: depth d = P14 / z - P10.
    float p10 = n / (n - f), p14 = n * f / (f - n);
    uvec2 origin = gl_WorkGroupID.xy * p.tile_size;
    uint lo = 0xFFFFFFFFu, hi = 0u, count = 0u;
    for (uint i = lane; i < p.tile_size * p.tile_size; i += 64u) {
      uvec2 px = origin + uvec2(i % p.tile_size, i / p.tile_size);
      if (px.x >= p.width || px.y >= p.height) continue;
      float d = texelFetch(depth, ivec2(px), 0).r;
      if (d <= 0.0) continue;  // cleared: the sky
      uint bits = floatBitsToUint(max(p14 / max(d + p10, 1e-20), 0.0));
      lo = min(lo, bits);
      hi = max(hi, bits);
      count++;
    }
    atomicMin(least, lo);
    atomicMax(most, hi);
    atomicAdd(covered, count);
  } else if (lane == 0u) {
    least = floatBitsToUint(p.near_plane);
    most = floatBitsToUint(p.far_plane);
    covered = p.tile_size * p.tile_size;
  }
  barrier();
  if (lane == 0u) {
    meta.tiles[p.first_tile + tile] = uvec4(least, most, covered, 0u);
    debug_counts.counts[p.first_tile + tile] = 0u;
  }
}
