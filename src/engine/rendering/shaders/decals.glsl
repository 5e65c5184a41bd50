// The decals as the lit programs read them: the `_QnDecals` section of `_QnLighting`, the sorted
// records "_DecalRecords" (highest priority first), the 32-pixel tiles' bitmasks "_DecalBitmask"
// (per view, per tile two sets of words: set 0 the decals whose depth range meets the tile's,
// which is where opaque surfaces lie), and the images: "_DecalImages" gives each image index its
// layer of "_DecalTex" (indices below 512) or "_DecalTexSrgb". A decal whose box holds the point
// lays its linear colour, times its image's texel, over the surface's by its alpha (times the
// texel's), and adds its emission; lower priorities are laid first, so the higher ones lie on top.
// Needs the scene block, the lighting block (shadow_sample.glsl) and the clamped linear sampler
// (height_fog_volume.glsl).
struct QnDecal {
  vec4 rows[3];       // world to the decal's box, [-1, 1] inside
  uvec4 packed_data;  // image indices and layers; colour; fades; emission and high index bits
};
layout(std430, set = 2, binding = 12) readonly buffer _DecalRecords { QnDecal decals[]; } qn_decal_records;
layout(std430, set = 2, binding = 13) readonly buffer _DecalBitmask { uint words[]; } qn_decal_bits;
layout(std430, set = 2, binding = 14) readonly buffer _DecalImages { uint layers[]; } qn_decal_images;
layout(set = 2, binding = 109) uniform texture2DArray _DecalTex;
layout(set = 2, binding = 110) uniform texture2DArray _DecalTexSrgb;

const uint QN_DECAL_TILE = 32u;
const uint QN_DECAL_IMAGES = 1024u;
const uint QN_DECAL_SRGB_BASE = 512u;

// The box is projected along its z axis: its image spans x (growing u) and y (growing up the
// image, falling v). Toward the box's top and bottom faces (z = 1 and -1) the decal fades as
// (1 - |z|) raised to its upper or lower fade (0: no fade); with a normal fade f above 0 it fades
// out on surfaces turned from its axis, in full at cos = 1 and gone at cos = f.
float qn_decal_fade(QnDecal d, vec3 local, vec3 n) {
  vec4 fades = unpackUnorm4x8(d.packed_data.z);
  float exponent = (local.z >= 0.0 ? fades.x : fades.y) * 8.0;
  float w = exponent > 0.0 ? pow(max(1.0 - abs(local.z), 0.0), exponent) : 1.0;
  if (fades.z > 0.0) {
    float c = dot(n, normalize(d.rows[2].xyz));
    w *= clamp((c - fades.z) / max(1.0 - fades.z, 1e-4), 0.0, 1.0);
  }
  return w;
}

// The decal's image texel at the box point, or white without an image; `dx` and `dy` are the
// point's screen derivatives.
vec4 qn_decal_image(QnDecal d, vec3 local, vec3 dx, vec3 dy) {
  uint index = (d.packed_data.x & 0xFFu) | ((d.packed_data.w >> 16) & 0x1Fu) << 8;
  if (index == 0u || index >= QN_DECAL_IMAGES) return vec4(1.0);
  uint layer = qn_decal_images.layers[index];
  if (layer == 0xFFFFFFFFu) return vec4(1.0);
  vec2 uv = vec2(local.x, -local.y) * 0.5 + 0.5;
  vec2 du = 0.5 * vec2(dot(d.rows[0].xyz, dx), -dot(d.rows[1].xyz, dx));
  vec2 dv = 0.5 * vec2(dot(d.rows[0].xyz, dy), -dot(d.rows[1].xyz, dy));
  vec3 at = vec3(uv, float(layer));
  return index < QN_DECAL_SRGB_BASE ? textureGrad(sampler2DArray(_DecalTex, linear_clamp), at, du, dv)
                                    : textureGrad(sampler2DArray(_DecalTexSrgb, linear_clamp), at, du, dv);
}

void qn_apply_decals(vec3 world, vec3 n, inout vec3 albedo, inout vec3 emission) {
  uint count = qn_lighting.decal_visible_count;
  uvec2 tiles = uvec2(qn_lighting.decal_tiles_x, qn_lighting.decal_tiles_y);
  vec3 dx = dFdx(world), dy = dFdy(world);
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
      vec4 c = unpackUnorm4x8(d.packed_data.y) * qn_decal_image(d, local, dx, dy);
      c.a *= qn_decal_fade(d, local, n);
      albedo = mix(albedo, c.rgb, c.a);
      float glow = unpackHalf2x16(d.packed_data.w & 0xFFFFu).x * 1024.0;
      emission += c.rgb * (glow * c.a * scene.pre_exposure);
    }
  }
}
