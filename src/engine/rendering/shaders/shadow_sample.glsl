// The sun's cascaded shadow as the lit programs read it: the `_QnShadowInput` section of
// `_QnLighting` and the depth atlas the shadows feature publishes as "qn_shadow", filtered by
// percentage-closer comparisons (hard: the nearest texel; low: bilinear over 2 × 2 texels; high: a
// 3-texel box with bilinear edges). A sun with an angular size gets soft shadows instead: a blocker
// search over the disc the light's size projects from the point toward the casters, then a
// filter as wide as the penumbra the blockers' mean distance gives (`_QnShadowPcss`).
// Needs GL_EXT_samplerless_texture_functions and the scene block.
layout(set = 2, binding = 96) uniform texture2D qn_shadow;
layout(set = 2, binding = 138) uniform sampler nearest_clamp;

layout(std140, set = 1, binding = 6) uniform _QnLighting {
  // _QnFogInput (height_fog_volume.glsl reads it)
  vec3 fog_albedo;
  float fog_density;
  float fog_start_distance;
  uint fog_zero0;
  uint fog_kind;
  uint fog_volume_used;
  float fog_base_height;
  float fog_height_falloff;
  float fog_anisotropy;
  float fog_max_distance;
  float fog_max_opacity;
  uint fog_zero1;
  uint fog_zero2;
  uint fog_zero3;
  vec3 fog_slice;  // a, b, c: a view depth z lies at the volume fraction log2(z - c) * b + a
  float fog_slice_count;
  float fog_volume_far;
  uint fog_volume_index;
  vec2 fog_inv_volume_size;
  uvec4 fog_zero4;
  vec4 qn_aerial_section[2];  // _QnAerialPerspective, 32 bytes
  // _QnClusters (local_lights.glsl reads it)
  uvec3 cluster_tiles;  // tiles x, tiles y, depth slices
  float cluster_near;
  float cluster_far;  // the grid's far limit
  uint cluster_width;
  uint cluster_height;
  uint cluster_words;  // words of light bits per cluster
  float cluster_scale;
  uint cluster_stride;
  uint cluster_ltc_matrix;
  uint cluster_ltc_amplitude;
  // _QnDecals (decals.glsl reads it)
  uint decal_tiles_x;
  uint decal_tiles_y;
  uint decal_visible_words;
  uint decal_visible_count;
  uint decal_words_per_view;  // bitmask words of one view
  uint decal_zero0;
  uint decal_zero1;
  uint decal_zero2;
  // _QnAmbientInput (environment.glsl reads it)
  uint env_index;
  float env_diffuse_intensity;
  float env_specular_intensity;
  uint env_sun_scaled;
  vec3 env_sun_illuminance;
  uint env_zero0;
  // _QnReflectionInput (reflection.glsl reads it)
  uint reflection_available;
  int reflection_index;
  uvec2 reflection_zero0;
  vec2 reflection_inv_size;
  float reflection_roughness_cutoff;
  uint reflection_zero1;
  vec4 qn_sections_before_shadow[28];  // 448 bytes of the other lighting inputs
  mat4 caster[4];
  vec4 splits;
  vec4 atlas_transform[4];
  vec2 inv_atlas_size;
  uint cascade_count;
  uint atlas_index;
  vec3 shadow_color;
  float strength;
  float bias_scale;
  uint kernel;
  float temporal_offset;
  float fade_offset;
  vec4 fade;
  vec4 qn_cloud_shadow_section[3];  // 48 bytes
  // _QnAoInput (ambient_occlusion.glsl reads it)
  int ao_index;
  float ao_intensity;
  float ao_direct_strength;
  uint ao_upsample;
  vec2 ao_proj;  // P[14], P[10]
  vec2 ao_depth_params;
  uvec4 ao_size_rate;  // AO width, height, rate
} qn_lighting;

// The soft-shadow terms: per cascade the window width and depth range in world units, the weight
// (the depth above which no caster lies) and the radius; the tangent of half the light's angular
// diameter (0: no soft shadows) and this frame's turn of the sample spiral.
layout(std140, set = 1, binding = 7) uniform _QnShadowPcss {
  vec4 cascade[4];
  float light_tan;
  float rotation;
  vec2 zero;
} qn_pcss;

// One comparison: 1 when the point at depth `ref` is at least as near the light as the caster
// stored in the texel (nearer is deeper).
float qn_shadow_compare(ivec2 texel, ivec2 lo, ivec2 hi, float ref) {
  float stored = texelFetch(qn_shadow, clamp(texel, lo, hi), 0).r;
  return ref >= stored ? 1.0 : 0.0;
}

// Four comparisons around an atlas position (texel units), weighted bilinearly. A block inside the
// tile comes in one gather (its texels in the order (0, 1), (1, 1), (1, 0), (0, 0)); one on the
// tile's edge is read texel by texel, clamped to the tile.
float qn_shadow_bilinear(vec2 pos, ivec2 lo, ivec2 hi, float ref) {
  vec2 t = pos - 0.5;
  vec2 corner = floor(t);
  ivec2 b = ivec2(corner);
  vec2 f = t - corner;
  vec4 lit;
  if (all(greaterThanEqual(b, lo)) && all(lessThan(b, hi))) {
    // The gather's position lies between the block's four texel centres, half a texel from each.
    vec4 d = textureGather(sampler2D(qn_shadow, nearest_clamp), (corner + 1.0) * qn_lighting.inv_atlas_size, 0);
    lit = vec4(greaterThanEqual(vec4(ref), d));
  } else {
    lit = vec4(qn_shadow_compare(b + ivec2(0, 1), lo, hi, ref), qn_shadow_compare(b + ivec2(1, 1), lo, hi, ref),
               qn_shadow_compare(b + ivec2(1, 0), lo, hi, ref), qn_shadow_compare(b, lo, hi, ref));
  }
  float a = mix(lit.w, lit.z, f.x);
  float c = mix(lit.x, lit.y, f.x);
  return mix(a, c, f.y);
}

const uint QN_PCSS_TAPS = 16u;
const float QN_PCSS_MAX_TEXELS = 64.0;

// Tap k of the unit disc: a golden-angle spiral of equal areas, turned a little every frame.
vec2 qn_pcss_tap(uint k) {
  float radius = sqrt((float(k) + 0.5) / float(QN_PCSS_TAPS));
  float angle = float(k) * 2.3999631 + qn_pcss.rotation;
  return radius * vec2(cos(angle), sin(angle));
}

// Soft shadow at atlas position `pos`: the penumbra's half width is the light's tangent times the
// distance from the point up to the blockers' mean depth.
float qn_pcss_lit(uint c, vec2 pos, ivec2 lo, ivec2 hi, float ref, float resolution) {
  vec4 v = qn_pcss.cascade[c];
  float texels_per_unit = resolution / max(v.x, 1e-6);
  float reach = max(v.z - ref, 0.0) * v.y;  // world units from the point up to the casters' top
  float search = min(qn_pcss.light_tan * reach * texels_per_unit, QN_PCSS_MAX_TEXELS);
  // The spiral is the same for the search and the filter: its taps are worked out once.
  vec2 taps[QN_PCSS_TAPS];
  float blockers = 0.0, count = 0.0;
  for (uint k = 0u; k < QN_PCSS_TAPS; k++) {
    taps[k] = qn_pcss_tap(k);
    float d = texelFetch(qn_shadow, clamp(ivec2(floor(pos + taps[k] * search)), lo, hi), 0).r;
    if (d > ref) blockers += d, count += 1.0;
  }
  if (count == 0.0) return 1.0;
  float penumbra = qn_pcss.light_tan * (blockers / count - ref) * v.y * texels_per_unit;
  penumbra = clamp(penumbra, 1.0, QN_PCSS_MAX_TEXELS);
  // Every texel the filter's taps read lies in the block from the bilinear base of pos - penumbra
  // to one past that of pos + penumbra. A block of at most 6 × 6 inside the tile is read first, in
  // gathers of 2 × 2 (the last ones overlapping the others on an odd side): when all its texels
  // agree, every tap gives that answer and so does the filter.
  ivec2 first = ivec2(floor(pos - penumbra - 0.5));
  ivec2 last = ivec2(floor(pos + penumbra - 0.5)) + 1;
  if (all(greaterThanEqual(first, lo)) && all(lessThanEqual(last, hi)) && all(lessThanEqual(last - first, ivec2(5)))) {
    vec4 lowest = vec4(1.0), highest = vec4(0.0);
    for (int y = first.y; y <= last.y; y += 2)
      for (int x = first.x; x <= last.x; x += 2) {
        vec2 corner = vec2(min(ivec2(x, y), last - 1));
        vec4 d = textureGather(sampler2D(qn_shadow, nearest_clamp), (corner + 1.0) * qn_lighting.inv_atlas_size, 0);
        vec4 l = vec4(greaterThanEqual(vec4(ref), d));
        lowest = min(lowest, l);
        highest = max(highest, l);
      }
    float least = min(min(lowest.x, lowest.y), min(lowest.z, lowest.w));
    float most = max(max(highest.x, highest.y), max(highest.z, highest.w));
    if (least == most) return least;
  }
  float lit = 0.0;
  for (uint k = 0u; k < QN_PCSS_TAPS; k++) lit += qn_shadow_bilinear(pos + taps[k] * penumbra, lo, hi, ref);
  return lit / float(QN_PCSS_TAPS);
}

// How lit the point is in cascade `c`, or -1 when the point lies outside the cascade's window.
float qn_cascade_lit(uint c, vec3 world, vec3 normal, float n_dot_l) {
  mat4 m = qn_lighting.caster[c];
  vec4 tile = qn_lighting.atlas_transform[c];
  vec2 atlas_size = 1.0 / qn_lighting.inv_atlas_size;
  float resolution = tile.x * atlas_size.x;
  // World units of one texel, from the caster matrix's first row (2 / window width).
  float texel = 2.0 / (length(vec3(m[0][0], m[1][0], m[2][0])) * resolution);
  float scale = qn_lighting.bias_scale * texel;
  // Normal offset grows as the surface turns from the light; the depth bias is along the light.
  vec3 p = world + normal * (0.4 * scale * (1.0 - n_dot_l));
  vec4 clip = m * vec4(p, 1.0);
  float depth_per_world = length(vec3(m[0][2], m[1][2], m[2][2]));
  float ref = clip.z + 0.05 * scale * depth_per_world;
  vec2 uv = vec2(0.5 + 0.5 * clip.x, 0.5 - 0.5 * clip.y);
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || clip.z > 1.0) return -1.0;
  ivec2 lo = ivec2(tile.zw * atlas_size + 0.5);
  ivec2 hi = lo + ivec2(resolution) - 1;
  vec2 pos = (tile.zw + uv * tile.xy) * atlas_size;
  if (qn_pcss.light_tan > 0.0) return qn_pcss_lit(c, pos, lo, hi, ref, resolution);
  vec2 t = pos - 0.5;
  ivec2 base = ivec2(floor(t));
  vec2 f = t - floor(t);
  uint k = qn_lighting.kernel;
  if (k == 0u) return qn_shadow_compare(ivec2(floor(t + 0.5)), lo, hi, ref);
  // The low kernel is the bilinear weighting of the 2 x 2 block around the position, which one
  // gather reads inside the tile.
  if (k == 1u) return qn_shadow_bilinear(pos, lo, hi, ref);
  int r = int(k);  // taps from 1 - r to r on each axis, the outer ones weighted bilinearly
  float sum = 0.0;
  for (int y = 1 - r; y <= r; y++) {
    float wy = y == 1 - r ? 1.0 - f.y : (y == r ? f.y : 1.0);
    for (int x = 1 - r; x <= r; x++) {
      float wx = x == 1 - r ? 1.0 - f.x : (x == r ? f.x : 1.0);
      sum += wx * wy * qn_shadow_compare(base + ivec2(x, y), lo, hi, ref);
    }
  }
  float span = float(2 * r - 1);
  return sum / (span * span);
}

#define QN_CASCADE_CASTER(c) qn_lighting.caster[c]
#define QN_CASCADE_FAR(c) qn_lighting.splits[c]
#include "shadow_cascade_pick.glsl"

// Light reaching a surface point: 1 unshadowed, toward the shadow colour where a caster blocks it.
// The cascade is chosen by view depth, or the finest one whose inner part holds the point; a point
// past its cascade's window (a cascade kept still while the view wanders covers a circle, not the
// slice) is looked up in the next one.
vec3 qn_sun_shadow(vec3 world, vec3 normal, float n_dot_l) {
  uint count = min(qn_lighting.cascade_count, 4u);
  if (count == 0u) return vec3(1.0);
  float depth = -(scene.view * vec4(world, 1.0)).z;
  uint c = qn_cascade_pick(world, depth, count);
  float lit = -1.0;
  for (; c < count && lit < 0.0; c++) lit = qn_cascade_lit(c, world, normal, n_dot_l);
  if (lit < 0.0) return vec3(1.0);
  // Faded out where the cascades in use end.
  float visible = mix(1.0, lit, qn_lighting.strength * (1.0 - qn_shadow_fade(depth, qn_lighting.fade.xy)));
  return mix(qn_lighting.shadow_color, vec3(1.0), visible);
}
