#version 450
// Each visible decal (one thread each) into the tiles of one tile row it covers: the box's eight
// corners give its screen rectangle and its view-depth range (a box reaching behind the camera
// covers the whole screen). Set 0 of a tile's bits holds the decals whose depth range meets the
// scene's depth range in that tile; set 1 those whose rectangle meets the tile at any depth (for
// surfaces not in the depth, such as transparent ones).
layout(local_size_x = 64) in;
struct DecalRecord {
  vec4 rows[3];
  uvec4 packed_data;
};
layout(set = 1, binding = 0) uniform _Params {
  mat4 view;
  mat4 view_proj;
  mat4 inv_view_proj;
  uint tiles_x;
  uint tiles_y;
  uint visible_words;
  uint visible_count;
  uint width;
  uint height;
  float near_plane;
  float far_plane;
  uint first_word;
  uint first_tile;
  uint tile_size;       // the first padding word
  uint words_per_tile;  // the second
} p;
layout(std430, set = 2, binding = 0) readonly buffer Records { DecalRecord decals[]; } records;
layout(std430, set = 2, binding = 1) readonly buffer Meta { uvec4 tiles[]; } meta;
layout(std430, set = 2, binding = 32) buffer Bitmask { uint words[]; } bitmask;
layout(std430, set = 2, binding = 33) buffer Debug { uint counts[]; } debug_counts;

void main() {
  uint index = gl_GlobalInvocationID.x;
  uint ty = gl_GlobalInvocationID.y;
  if (index >= p.visible_count || ty >= p.tiles_y) return;
  DecalRecord d = records.decals[index];
  // The world-to-box rows; the box is [-1, 1] on each axis. Its corners in world space.
  mat3 a = transpose(mat3(d.rows[0].xyz, d.rows[1].xyz, d.rows[2].xyz));
  if (abs(determinant(a)) < 1e-30) return;
  mat3 inv = inverse(a);
  vec3 t = vec3(d.rows[0].w, d.rows[1].w, d.rows[2].w);
  vec2 lo = vec2(1e30), hi = vec2(-1e30);
  float z_lo = 1e30, z_hi = 0.0;
  bool behind = false;
  for (int c = 0; c < 8; c++) {
    vec3 local = vec3((c & 1) != 0 ? 1.0 : -1.0, (c & 2) != 0 ? 1.0 : -1.0, (c & 4) != 0 ? 1.0 : -1.0);
    vec3 w = inv * (local - t);
    float z = -(p.view * vec4(w, 1.0)).z;
    z_lo = min(z_lo, z);
    z_hi = max(z_hi, z);
    vec4 clip = p.view_proj * vec4(w, 1.0);
    if (clip.w <= 1e-6) {
      behind = true;
      continue;
    }
    vec2 ndc = clip.xy / clip.w;
    vec2 px = vec2((ndc.x * 0.5 + 0.5) * float(p.width), (0.5 - ndc.y * 0.5) * float(p.height));
    lo = min(lo, px);
    hi = max(hi, px);
  }
  if (z_hi < p.near_plane) return;  // wholly behind the near plane
  z_lo = max(z_lo, 0.0);
  if (behind) {
    lo = vec2(0.0);
    hi = vec2(float(p.width), float(p.height));
  }
  float ts = float(p.tile_size);
  if (hi.y < float(ty) * ts || lo.y > float(ty + 1u) * ts) return;
  if (hi.x < 0.0 || lo.x > float(p.width)) return;
  int x0 = max(int(floor(lo.x / ts)), 0), x1 = min(int(floor(hi.x / ts)), int(p.tiles_x) - 1);
  uint bit = 1u << (index & 31u);
  for (int tx = x0; tx <= x1; tx++) {
    uint tile = ty * p.tiles_x + uint(tx);
    uvec4 m = meta.tiles[p.first_tile + tile];
    uint base = p.first_word + tile * p.words_per_tile * 2u;
    atomicOr(bitmask.words[base + p.words_per_tile + index / 32u], bit);
    if (m.z == 0u) continue;
    float least = uintBitsToFloat(m.x), most = uintBitsToFloat(m.y);
    if (z_hi < least || z_lo > most) continue;
    atomicOr(bitmask.words[base + index / 32u], bit);
    atomicAdd(debug_counts.counts[p.first_tile + tile], 1u);
  }
}
