// The decals as the lit programs read them: the `_QnDecals` section of `_QnLighting`, the sorted
// records "_DecalRecords" (highest priority first), the 32-pixel tiles' bitmasks "_DecalBitmask"
// (per view, per tile two sets of words: set 0 the decals whose depth range meets the tile's,
// which is where opaque surfaces lie), and the images: "_DecalImages" gives each image index its
// layer of "_DecalTex" (indices below 512) or "_DecalTexSrgb". A decal whose box holds the point
// and whose layers meet the surface's lays its linear colour (times its albedo image's texel) and
// its ORM image over the surface's by its weight, bends the surface's normal towards its normal
// image's, and adds its emission; lower priorities are laid first, so the higher ones lie on top.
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

// The image index of one of the decal's three images (0 albedo, 1 normal, 2 orm): its low byte
// from the first word, its high bits (five each; the last bit of the word is the decal's flag)
// from the top half of the fourth.
uint qn_decal_image_index(QnDecal d, uint image) {
  return ((d.packed_data.x >> (8u * image)) & 0xFFu) | (((d.packed_data.w >> (16u + 5u * image)) & 0x1Fu) << 8);
}

// Whether the decal names image `image` and that image is held; `texel` is then its texel at the
// box point, `dx` and `dy` being the point's screen derivatives.
bool qn_decal_image(QnDecal d, uint image, vec3 local, vec3 dx, vec3 dy, out vec4 texel) {
  texel = vec4(1.0);
  uint index = qn_decal_image_index(d, image);
  if (index == 0u || index >= QN_DECAL_IMAGES) return false;
  uint layer = qn_decal_images.layers[index];
  if (layer == 0xFFFFFFFFu) return false;
  vec2 uv = vec2(local.x, -local.y) * 0.5 + 0.5;
  vec2 du = 0.5 * vec2(dot(d.rows[0].xyz, dx), -dot(d.rows[1].xyz, dx));
  vec2 dv = 0.5 * vec2(dot(d.rows[0].xyz, dy), -dot(d.rows[1].xyz, dy));
  vec3 at = vec3(uv, float(layer));
  texel = index < QN_DECAL_SRGB_BASE ? textureGrad(sampler2DArray(_DecalTex, linear_clamp), at, du, dv)
                                     : textureGrad(sampler2DArray(_DecalTexSrgb, linear_clamp), at, du, dv);
  return true;
}

// The decal's normal image bent onto the surface of normal `n`: the texel's red and green are the
// normal's x and y (128 meaning 0, z rebuilt), x leaning towards the box's x axis and y towards
// its y axis (up the image), both laid into the surface's plane. A flat texel, or a surface the
// box's x axis runs through, gives `n` back.
vec3 qn_decal_normal(QnDecal d, vec3 n, vec2 texel_rg) {
  vec2 xy = clamp((texel_rg * 255.0 - 128.0) / 127.0, -1.0, 1.0);
  vec3 x_axis = normalize(d.rows[0].xyz), y_axis = normalize(d.rows[1].xyz);
  vec3 t = x_axis - n * dot(n, x_axis);
  if (all(lessThan(abs(xy), vec2(0.5 / 127.0))) || !(dot(t, t) > 1e-8)) return n;
  t = normalize(t);
  vec3 b = y_axis - n * dot(n, y_axis) - t * dot(t, y_axis);
  b = dot(b, b) > 1e-8 ? normalize(b) : cross(n, t);
  float z = sqrt(max(1.0 - dot(xy, xy), 0.0));
  return normalize(t * xy.x + b * xy.y + n * z);
}

// The decals over a surface point of the layers `surface_layers` (one bit a layer), in priority
// order (lower first, so the higher lie on top). A decal touches the surface when its layers share
// a bit with the surface's, or when it names none (0: every layer), and its box holds the point.
// Its weight is its alpha times its albedo texel's, times its fades (qn_decal_fade, of the
// surface's own normal). By that weight its linear colour times the texel lies over the albedo,
// its ORM texel's red, green and blue over the occlusion, roughness and metallic, and its emission
// is added; its normal image bends the normal towards the image's by its normal strength times its
// fades, the result made unit again.
void qn_apply_decals(vec3 world, uint surface_layers, inout vec3 n, inout vec3 albedo, inout float occlusion,
                     inout float roughness, inout float metallic, inout vec3 emission) {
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
  vec3 surface_n = n;
  for (int w = int(min(qn_lighting.decal_visible_words, words_per_tile)) - 1; w >= 0; w--) {
    uint bits = qn_decal_bits.words[base + uint(w)];
    while (bits != 0u) {
      int b = findMSB(bits);
      bits &= ~(1u << uint(b));
      uint i = uint(w) * 32u + uint(b);
      if (i >= count) continue;
      QnDecal d = qn_decal_records.decals[i];
      uint layers = d.packed_data.x >> 24;
      if (layers != 0u && (layers & surface_layers) == 0u) continue;
      vec3 local = vec3(dot(d.rows[0], p), dot(d.rows[1], p), dot(d.rows[2], p));
      if (any(greaterThan(abs(local), vec3(1.0)))) continue;
      vec4 texel;
      qn_decal_image(d, 0u, local, dx, dy, texel);
      vec4 c = unpackUnorm4x8(d.packed_data.y) * texel;
      float fade = qn_decal_fade(d, local, surface_n);
      c.a *= fade;
      albedo = mix(albedo, c.rgb, c.a);
      if (qn_decal_image(d, 2u, local, dx, dy, texel)) {
        occlusion = mix(occlusion, texel.r, c.a);
        roughness = mix(roughness, texel.g, c.a);
        metallic = mix(metallic, texel.b, c.a);
      }
      float strength = unpackUnorm4x8(d.packed_data.z).w * fade;
      if (strength > 0.0 && qn_decal_image(d, 1u, local, dx, dy, texel)) {
        vec3 bent = mix(n, qn_decal_normal(d, surface_n, texel.rg), strength);
        if (dot(bent, bent) > 1e-12) n = normalize(bent);
      }
      float glow = unpackHalf2x16(d.packed_data.w & 0xFFFFu).x * 1024.0;
      emission += c.rgb * (glow * c.a * scene.pre_exposure);
    }
  }
}
