// The decals as the lit programs read them: the `_QnDecals` section of `_QnLighting`, the sorted
// records "_DecalRecords" (highest priority first) and the 32-pixel tiles' bitmasks
// "_DecalBitmask" (per view, per tile two sets of words: set 0 the decals whose depth range meets
// the tile's, which is where opaque surfaces lie). A decal whose box holds the point lays its
// linear colour over the surface's by its alpha and adds its emission; lower priorities are laid
// first, so the higher ones lie on top. Needs the scene block and the lighting block
// (shadow_sample.glsl).
struct QnDecal {
  vec4 rows[3];       // world to the decal's box, [-1, 1] inside
  uvec4 packed_data;  // image indices and layers; colour; fades; emission and high index bits
};
layout(std430, set = 2, binding = 12) readonly buffer _DecalRecords { QnDecal decals[]; } qn_decal_records;
layout(std430, set = 2, binding = 13) readonly buffer _DecalBitmask { uint words[]; } qn_decal_bits;

const uint QN_DECAL_TILE = 32u;

void qn_apply_decals(vec3 world, inout vec3 albedo, inout vec3 emission) {
  uint count = qn_lighting.decal_visible_count;
  uvec2 tiles = uvec2(qn_lighting.decal_tiles_x, qn_lighting.decal_tiles_y);
  if (count == 0u || tiles.x == 0u || tiles.y == 0u) return;
  uint words_per_tile = qn_lighting.decal_words_per_view / (tiles.x * tiles.y * 2u);
  uvec2 t = min(uvec2(gl_FragCoord.xy) / QN_DECAL_TILE, tiles - 1u);
#ifdef QN_MULTIVIEW
  uint view = gl_ViewIndex;
#else
  uint view = 0u;
#endif
  uint base = view * qn_lighting.decal_words_per_view + (t.y * tiles.x + t.x) * words_per_tile * 2u;
  vec4 p = vec4(world, 1.0);
  for (int w = int(min(qn_lighting.decal_visible_words, words_per_tile)) - 1; w >= 0; w--) {
    uint bits = qn_decal_bits.words[base + uint(w)];
    while (bits != 0u) {
      int b = findMSB(bits);
      bits &= ~(1u << uint(b));
      uint i = uint(w) * 32u + uint(b);
      if (i >= count) continue;
      QnDecal d = qn_decal_records.decals[i];
      vec3 local = vec3(dot(d.rows[0], p), dot(d.rows[1], p), dot(d.rows[2], p));
      if (any(greaterThan(abs(local), vec3(1.0)))) continue;
      vec4 c = unpackUnorm4x8(d.packed_data.y);
      albedo = mix(albedo, c.rgb, c.a);
      float glow = unpackHalf2x16(d.packed_data.w & 0xFFFFu).x * 1024.0;
      emission += c.rgb * (glow * c.a * scene.pre_exposure);
    }
  }
}
