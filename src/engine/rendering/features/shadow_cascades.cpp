// The cascade module of the shadows feature: settings and their defaults, split distances, the
// atlas layout and depth format, the light view, and the per-frame fit of the cascades to the view
// with texel snapping on a grid fixed in world space.
#include <math.h>
#include <string.h>

#include "engine/rendering/features/shadows.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/log.h"

// Turns shadow settings and the current view into per-cascade matrices, culling planes and atlas
// placement, then copies them into the blocks that rendering reads. Configuration fills a
// ShadowCascadeState, and later changes to the cascade count or distance recompute its splits. A
// fit reads that state without changing it and writes a ShadowCascadeFrame, either several
// cascades around slices of the view or one around a fixed box. The view fit ends by working out
// which casters a coarser cascade may leave out. The fill functions come last and need the state
// the frame was fitted with, because tile positions and bias scales are taken from the state.
#define SHADOW_LOG "features"

// Unknown filter values get the middle kernel, 1. The result also indexes the tap table in
// shadow_cascades_skip, so a new kernel needs an entry there.
u32 shadow_filter_kernel(u32 filter) {
  if (filter == SHADOW_FILTER_HARD) return 0;
  if (filter == SHADOW_FILTER_HIGH) return 2;
  return 1;
}

// One cascade gives 1 x 1 tiles, two give 2 x 1, and three or four give 2 x 2, so with three
// cascades one tile stays empty.
void shadow_atlas_layout(u32 count, u32* across, u32* down) {
  *across = count <= 1 ? 1 : 2;
  *down = count <= 2 ? 1 : 2;
}

// Bit n of `filterable` stands for format n, so `preferred` must be below 32. The chain is
// searched only when the preferred format's bit is clear.
u32 shadow_choose_depth_format(u32 preferred, u32 filterable) {
  if (filterable & (1u << preferred)) return preferred;
  static const u32 chain[3] = {GPU_DEPTH_FORMAT_D16_UNORM, GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT,
                               GPU_DEPTH_FORMAT_D32_FLOAT};
  for (u32 f : chain) {
    if (!(filterable & (1u << f))) continue;
    QN_LOG_INFO(SHADOW_LOG, "shadows: depth format % is not filterable here; the atlas uses %", preferred, f);
    return f;
  }
  QN_LOG_ERROR(SHADOW_LOG,
               "shadows: no depth format this device can filter; the atlas keeps % and its compares are invalid",
               preferred);
  // The caller gets a format even when nothing can be filtered, so the return value alone does not
  // tell success from failure.
  return preferred;
}

// Zero in scene_count or quality_cap means no limit from that source. With count 4, scene_count 3
// and quality_cap 2 the result is 2; a limit above count never raises it.
u32 shadow_cascades_effective_count(const ShadowCascadeState* s) {
  u32 n = s->count;
  if (s->scene_count && s->scene_count < n) n = s->scene_count;
  if (s->quality_cap && s->quality_cap < n) n = s->quality_cap;
  return n;
}

// Must run again whenever the count, the fractions or the maximum distance change, because the fit
// reads the stored splits directly. Scene fractions win over given distances, which win over the
// logarithmic split.
void shadow_cascades_update_splits(ShadowCascadeState* s) {
  u32 n = shadow_cascades_effective_count(s);
  f32 f = s->max_distance;
  // Entries past the effective count stay zero in the fraction and logarithmic cases; the explicit
  // case overwrites all four.
  memset(s->splits, 0, sizeof s->splits);
  if (n >= 2 && s->fractions[0] > 0.0f) {
    for (u32 i = 0; i + 1 < n; i++) s->splits[i] = s->fractions[i] * f;
    s->splits[n - 1] = f;
  } else if (s->explicit_splits) {
    memcpy(s->splits, s->given_splits, sizeof s->splits);
  } else {
    // Each split is the same factor further than the one before. A distance of 200 with four
    // cascades gives about 3.8, 14.1, 53.2 and 200.
    for (u32 i = 0; i < n; i++) s->splits[i] = powf(f, (f32)(i + 1) / (f32)n);
  }
}

// A null `settings` behaves like a zeroed one, where each zero picks its default. The scene count,
// quality cap and fractions are left alone but are read when the splits are computed, so they must
// already hold valid values.
void shadow_cascades_configure(ShadowCascadeState* s, const RendererShadowSettings* settings) {
  RendererShadowSettings d = settings ? *settings : RendererShadowSettings{};
  s->tile_size = d.tile_size ? d.tile_size : 1024;
  for (u32 i = 0; i < 4; i++)
    s->resolution[i] = d.resolution[i] && d.resolution[i] <= s->tile_size ? d.resolution[i] : s->tile_size;
  s->depth_format = d.depth_precision == 2 ? GPU_DEPTH_FORMAT_D32_FLOAT : GPU_DEPTH_FORMAT_D16_UNORM;
  // A count outside 1 to 4 becomes 4 rather than being clamped to the nearer end, so 0 and 7 both
  // give four cascades.
  s->count = d.cascade_count >= 1 && d.cascade_count <= 4 ? d.cascade_count : 4;
  // One positive distance is enough to select the explicit splits, and then all four values are
  // taken as given, zeros included.
  s->explicit_splits = 0;
  for (u32 i = 0; i < 4; i++)
    if (d.split_distances[i] > 0.0f) s->explicit_splits = 1;
  memcpy(s->given_splits, d.split_distances, sizeof s->given_splits);
  s->max_distance = d.max_distance > 0.0f ? d.max_distance : 200.0f;
  s->bias_scale = d.bias_scale > 0.0f ? d.bias_scale : 2.0f;
  s->kernel = shadow_filter_kernel(d.filter);
  s->strength = 1.0f;
  s->depth_bias = 0.05f;
  s->normal_bias = 0.4f;
  s->recentre_fraction = 0.25f;
  // Unlike the constants above, a fade fraction that is already positive survives reconfiguration.
  if (s->fade_fraction <= 0.0f) s->fade_fraction = 0.2f;
  // The layout follows the configured count, not the effective one, so a scene limit or quality
  // cap does not move tiles within the atlas.
  shadow_atlas_layout(s->count, &s->tiles_x, &s->tiles_y);
  shadow_cascades_update_splits(s);
}

// Null fractions clear the earlier ones. The count is stored before the check because only the
// first n - 1 fractions matter for n cascades in effect.
void shadow_cascades_set_cascades(ShadowCascadeState* s, u32 count, const f32 fractions[3]) {
  s->scene_count = count > 4 ? 4 : count;
  memset(s->fractions, 0, sizeof s->fractions);
  if (fractions) memcpy(s->fractions, fractions, sizeof s->fractions);
  u32 n = shadow_cascades_effective_count(s);
  b32 any = s->fractions[0] > 0.0f || s->fractions[1] > 0.0f || s->fractions[2] > 0.0f;
  b32 good = 1;
  f32 prev = 0.0f;
  for (u32 i = 0; i + 1 < n && i < 3; i++) {
    f32 f = s->fractions[i];
    // The negated test also rejects NaN. For three cascades 0.1, 0.3 passes, while 0.3, 0.1 fails
    // on the second value.
    if (!(f > prev && f < 1.0f)) good = 0;
    prev = f;
  }
  // All-zero fractions mean none were requested, so they are not reported. Clearing a bad set
  // makes the split update fall through to the given distances or the logarithmic split.
  if (any && !good) {
    QN_LOG_WARN(SHADOW_LOG, "shadows: cascade splits must increase strictly inside (0,1); using log split");
    memset(s->fractions, 0, sizeof s->fractions);
  }
  shadow_cascades_update_splits(s);
}

void shadow_cascades_set_max_distance(ShadowCascadeState* s, f32 distance) {
  // Zero, negative and NaN distances leave the state unchanged. Explicit split distances are not
  // rescaled by a new maximum.
  if (!(distance > 0.0f)) return;
  s->max_distance = distance;
  shadow_cascades_update_splits(s);
}

// With splits 10, 30, 80, 200 and two cascades in use the reach is 30. A count of zero, or a zero
// last split, gives the maximum distance.
f32 shadow_cascades_reach(const ShadowCascadeState* s, u32 count) {
  u32 n = count < 4 ? count : 4;
  f32 last = n ? s->splits[n - 1] : 0.0f;
  return last > 0.0f && last < s->max_distance ? last : s->max_distance;
}

// Gives a scale and an offset such that d * d * out[0] - out[1] runs from 0 where the fade begins
// to 1 at the maximum distance. For 200 and 0.2 the fade begins at 160, the span is 40000 - 25600
// = 14400, and the terms are 1/14400 and about 1.78. A zero fraction has no span, so both terms
// are 0 instead of a division by zero.
void shadow_fade_terms(f32 max_distance, f32 fraction, f32 out[2]) {
  f32 f = max_distance, h = (1.0f - fraction) * max_distance;
  f32 span = f * f - h * h;
  out[0] = span > 0.0f ? 1.0f / span : 0.0f;
  out[1] = span > 0.0f ? h * h / span : 0.0f;
}

// ---- light space ------------------------------------------------------------------------------

static f32 dot3(const f32 a[3], const f32 b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The result is held in locals until all three parts are known, so `out` may be one of the inputs.
static void cross3(const f32 a[3], const f32 b[3], f32 out[3]) {
  f32 x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}

// On failure `out` is untouched, which shadow_light_view relies on to keep its default direction.
// Zero, tiny, infinite and NaN lengths all fail.
static b32 normalise3(const f32 v[3], f32 out[3]) {
  f32 len = sqrtf(dot3(v, v));
  if (!(len > 1e-20f) || !isfinite(len)) return 0;
  for (u32 i = 0; i < 3; i++) out[i] = v[i] / len;
  return 1;
}

// Builds a rotation with no translation, so light-space coordinates stay fixed in the world and
// texel snapping has a steady grid. The third row is -d, so light-space z grows toward the light.
void shadow_light_view(const f32 direction[3], f32 out[16]) {
  f32 d[3] = {0, -1, 0};
  normalise3(direction, d);
  f32 ref[3] = {0, 1, 0};
  // A nearly vertical light is almost parallel to the y axis and would give a cross product close
  // to zero, so x becomes the reference. Straight down gives right = (0, 0, 1) and up = (1, 0, 0).
  if (fabsf(d[1]) > 0.99f) ref[0] = 1, ref[1] = 0;
  f32 right[3], up[3];
  cross3(d, ref, right);
  normalise3(right, right);
  cross3(right, d, up);
  memset(out, 0, 64);
  for (u32 c = 0; c < 3; c++) {
    out[c * 4 + 0] = right[c];
    out[c * 4 + 1] = up[c];
    out[c * 4 + 2] = -d[c];
  }
  out[15] = 1.0f;
}

static void transform_point(const f32 m[16], const f32 p[3], f32 out[3]) {
  for (u32 r = 0; r < 3; r++) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
}

// Column-major a * b, so b is applied to a point first. The temporary lets `out` alias an input.
static void mul44(const f32 a[16], const f32 b[16], f32 out[16]) {
  f32 t[16];
  for (u32 c = 0; c < 4; c++)
    for (u32 r = 0; r < 4; r++)
      t[c * 4 + r] = a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1] + a[8 + r] * b[c * 4 + 2] + a[12 + r] * b[c * 4 + 3];
  memcpy(out, t, 64);
}

// Light space to clip: the window to x, y in [-1, 1], light depth `near` (toward the light) to 1
// and `far` to 0, nearer being deeper as in the view's depth.
static void ortho(f64 l, f64 r, f64 b, f64 t, f64 near, f64 far, f32 out[16]) {
  // The bounds are doubles because far from the world origin l and r are large and close together,
  // and their difference would lose precision in floats.
  memset(out, 0, 64);
  out[0] = (f32)(2.0 / (r - l));
  out[12] = (f32)(-(r + l) / (r - l));
  out[5] = (f32)(2.0 / (t - b));
  out[13] = (f32)(-(t + b) / (t - b));
  out[10] = (f32)(1.0 / (near - far));
  out[14] = (f32)(-far / (near - far));
  out[15] = 1.0f;
}

// Takes the planes from sums and differences of the matrix rows, with positive distances inside,
// the sign shadow_box_inside_planes expects.
static void matrix_planes(const f32 m[16], f32 planes[6][4]) {
  f32 row[4][4];
  for (u32 r = 0; r < 4; r++)
    for (u32 c = 0; c < 4; c++) row[r][c] = m[c * 4 + r];
  for (u32 c = 0; c < 4; c++) {
    planes[0][c] = row[3][c] + row[0][c];
    planes[1][c] = row[3][c] - row[0][c];
    planes[2][c] = row[3][c] + row[1][c];
    planes[3][c] = row[3][c] - row[1][c];
    planes[4][c] = row[3][c] - row[2][c];  // toward the light: depth up to 1
    planes[5][c] = row[2][c];              // away from it: depth down to 0
  }
  for (u32 i = 0; i < 6; i++) {
    f32 len = sqrtf(dot3(planes[i], planes[i]));
    if (len > 1e-20f && isfinite(len)) {
      for (u32 c = 0; c < 4; c++) planes[i][c] /= len;
    } else {
      // A zeroed plane evaluates to 0 for every finite box, and the box test rejects only negative
      // values, so a degenerate plane culls nothing.
      memset(planes[i], 0, 16);
    }
  }
}

// ---- the fit ----------------------------------------------------------------------------------

static void slice_sphere(const Camera* view, f32 near, f32 far, f32 centre[3], f32* radius) {
  // The matrix is column-major, so the camera axes are read across its columns. The view looks
  // down its negative z, hence the signs on fwd.
  const f32* v = view->view;
  f32 right[3] = {v[0], v[4], v[8]}, up[3] = {v[1], v[5], v[9]}, fwd[3] = {-v[2], -v[6], -v[10]};
  f32 tan[4];
  camera_frustum_tangents(view, view->aspect > 0.0f ? view->aspect : 1.0f, tan);
  f32 corners[8][3];
  u32 k = 0;
  for (u32 zi = 0; zi < 2; zi++) {
    f32 z = zi ? far : near;
    for (u32 yi = 0; yi < 2; yi++)
      for (u32 xi = 0; xi < 2; xi++, k++) {
        f32 x = tan[xi] * z, y = tan[2 + yi] * z;
        for (u32 c = 0; c < 3; c++) corners[k][c] = view->pos[c] + fwd[c] * z + right[c] * x + up[c] * y;
      }
  }
  // The centre is the mean of the eight corners and the radius reaches the furthest one. A sphere
  // keeps its size as the camera turns, apart from rounding, so the window does not resize with
  // rotation.
  for (u32 c = 0; c < 3; c++) {
    f32 sum = 0;
    for (u32 i = 0; i < 8; i++) sum += corners[i][c];
    centre[c] = sum / 8.0f;
  }
  f32 r2 = 0;
  for (u32 i = 0; i < 8; i++) {
    f32 d[3] = {corners[i][0] - centre[0], corners[i][1] - centre[1], corners[i][2] - centre[2]};
    f32 l2 = dot3(d, d);
    if (l2 > r2) r2 = l2;
  }
  *radius = sqrtf(r2);
}

// Places cascade `i`'s window around the sphere (centre, radius): snapped to whole texels on a grid
// fixed in world space (with the stable rules, exactly 2 × radius wide with the centre's light
// depth snapped too), the caster and culling matrices, the planes, the atlas transform and the
// snap record. The split is the caller's.
static void place_cascade(const ShadowCascadeState* s, u32 i, const f32 light_view[16], const f32 centre[3], f32 radius,
                          b32 stable, ShadowCascade* c) {
  // The texel size follows the cascade's own resolution, not the tile's. Radius 8 at 1024 gives 16
  // / 1024 = 0.015625, and a light-space centre x of 3.01 then puts the left edge at texel -320,
  // which is -5.0.
  u32 res = s->resolution[i] ? s->resolution[i] : s->tile_size;
  f64 texel = 2.0 * radius / res;
  f32 ls[3];
  transform_point(light_view, centre, ls);
  f64 l = floor((ls[0] - (f64)radius) / texel) * texel;
  f64 b = floor((ls[1] - (f64)radius) / texel) * texel;
  f64 r, t, z = ls[2];
  // Adding the width to the snapped edge avoids rounding differences between two separate floors.
  // Snapping z as well keeps small depth shifts from changing the snap record, which would make a
  // cached cascade stale.
  if (stable) {
    r = l + 2.0 * radius;
    t = b + 2.0 * radius;
    z = floor(z / texel) * texel;
  } else {
    r = floor((ls[0] + (f64)radius) / texel) * texel;
    t = floor((ls[1] + (f64)radius) / texel) * texel;
  }
  f32 proj[16];
  // The caster depth runs four radii each way from the centre, so the centre sits at depth 0.5.
  // The culling volume instead extends max_distance further toward the light, to find distant
  // casters, and stops one radius behind the centre.
  ortho(l, r, b, t, z + 4.0 * radius, z - 4.0 * radius, proj);
  mul44(proj, light_view, c->caster);
  ortho(l, r, b, t, z + radius + s->max_distance, z - radius, proj);
  mul44(proj, light_view, c->culling);
  matrix_planes(c->culling, c->planes);
  c->depth_range = 8.0f * radius;
  c->weight = 1.0f;
  // Scale first, then offset, in fractions of the atlas. Cascade 3 in a 2 x 2 atlas of 1024 tiles,
  // at resolution 512, gets scale 0.25 and offset 0.5 on both axes.
  c->atlas_transform[0] = (f32)res / (f32)(s->tile_size * s->tiles_x);
  c->atlas_transform[1] = (f32)res / (f32)(s->tile_size * s->tiles_y);
  c->atlas_transform[2] = (f32)(i % s->tiles_x) / (f32)s->tiles_x;
  c->atlas_transform[3] = (f32)(i / s->tiles_x) / (f32)s->tiles_y;
  memcpy(c->centre, centre, 12);
  c->radius = radius;
  c->texel_size = (f32)texel;
  c->resolution = res;
  c->window[0] = (f32)l, c->window[1] = (f32)b, c->window[2] = (f32)r, c->window[3] = (f32)t;
  // The window position is stored in texel units. The shadow cache compares this record byte for
  // byte, so a field added here must come out identical when nothing has moved.
  c->snap.texel[0] = l / texel;
  c->snap.texel[1] = b / texel;
  c->snap.texel[2] = z / texel;
  c->snap.radius = radius;
  c->snap.texel_size = (f32)texel;
  c->snap.depth_front = c->snap.depth_behind = 4.0f * radius;
}

void shadow_cascades_fit(const ShadowCascadeState* s, const f32 direction[3], const Camera* view, u32 count,
                         ShadowCascadeFrame* out) {
  // Clearing first means an early return leaves a frame with zero cascades and no skip rectangles.
  memset(out, 0, sizeof *out);
  out->state = *s;
  // The shadow fades out where the cascades in use end. With split distances given for more
  // cascades than are in use (a quality cap), the last one in use ends short of the maximum distance.
  shadow_fade_terms(shadow_cascades_reach(s, count), s->fade_fraction, out->fade);
  f32 d[3];
  if (!direction || !view || !normalise3(direction, d)) return;  // no light to fit: no cascades
  shadow_light_view(d, out->light_view);
  u32 n = count < 4 ? count : 4;
  f32 near = view->near_plane > 0.0f ? view->near_plane : 0.1f;
  for (u32 i = 0; i < n; i++) {
    ShadowCascade* c = &out->cascades[i];
    // The first slice starts at the near plane, later ones where the previous split ended.
    f32 from = i == 0 ? near : s->splits[i - 1];
    f32 centre[3], radius;
    b32 cached = (s->cached_mask >> i) & 1;
    b32 stable = cached || ((s->stable_mask >> i) & 1);
    if (cached) {
      // Pinned where the cache was drawn, wide enough for the view to wander a quarter split.
      for (u32 k = 0; k < 3; k++) centre[k] = s->cached_centres[i][k] + (f32)s->cache_origin[k];
      // Uses the same fraction as shadow_cache_moved: with a split of 40 and 0.25 the radius is
      // 50, so the view may drift 10 from the cached centre and still have everything within 40 of
      // it covered. Recentring therefore has to happen before the fit.
      radius = (1.0f + s->recentre_fraction) * s->splits[i];
    } else {
      slice_sphere(view, from, s->splits[i], centre, &radius);
      // Rounding up to sixteenths hides the tiny changes in radius that float error causes as the
      // camera turns; otherwise the texel grid would change size and shadow edges would shimmer.
      if (stable) radius = ceilf(radius * 16.0f) / 16.0f;
    }
    // A zero or NaN radius would make the texel size unusable as a divisor in place_cascade.
    if (!(radius > 0.0f)) radius = 1.0f / 16.0f;
    place_cascade(s, i, out->light_view, centre, radius, stable, c);
    c->split = s->splits[i];
  }
  out->count = n;
  // Has to follow the loop and the count, since it reads the finished windows, radii and splits.
  shadow_cascades_skip(s, view, out);
}

// Fits one cascade to a world box given as minimum then maximum corner, independent of the camera.
// The stable placement keeps the result the same while the box and light stay still.
void shadow_cascades_fit_bounds(const ShadowCascadeState* s, const f32 direction[3], const f32 box[6], f32 light_tan,
                                ShadowCascadeFrame* out) {
  memset(out, 0, sizeof *out);
  out->state = *s;
  f32 d[3];
  if (!direction || !box || !normalise3(direction, d)) return;
  shadow_light_view(d, out->light_view);
  f32 lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (u32 k = 0; k < 8; k++) {
    const f32 corner[3] = {box[(k & 1) ? 3 : 0], box[(k & 2) ? 4 : 1], box[(k & 4) ? 5 : 2]};
    f32 ls[3];
    transform_point(out->light_view, corner, ls);
    for (u32 a = 0; a < 3; a++) lo[a] = fminf(lo[a], ls[a]), hi[a] = fmaxf(hi[a], ls[a]);
  }
  // The penumbra reaches past the box by the light's size times the box's extent along the light.
  f32 penumbra = (light_tan > 0.0f ? light_tan : 0.0f) * (hi[2] - lo[2]);
  f32 half = fmaxf(hi[0] - lo[0], hi[1] - lo[1]) * 0.5f + penumbra;
  // The window is square and at least half as wide as the box is deep along the light, so the
  // caster range of four radii each way holds the box's depth. The small minimum keeps an empty
  // box from giving a zero radius.
  half = fmaxf(half, fmaxf((hi[2] - lo[2]) * 0.5f, 0.001f));
  // Widening by res / (res - 8) leaves the box res - 8 texels. At 1024 a half extent of 10 becomes
  // 10.08, rounded up to 10.125.
  u32 res = s->resolution[0] ? s->resolution[0] : s->tile_size;
  // Four texels of border on each side.
  f32 radius = ceilf((f32)res / (f32)(res > 9 ? res - 8 : 1) * half * 16.0f) / 16.0f;
  f32 centre[3];
  for (u32 a = 0; a < 3; a++) centre[a] = (box[a] + box[3 + a]) * 0.5f;
  ShadowCascade* c = &out->cascades[0];
  place_cascade(s, 0, out->light_view, centre, radius, 1, c);
  // The box covers what it covers wherever the view is: one cascade for every view depth.
  c->split = 1e30f;
  // The weight is the depth of the box's face nearest the light: no blocker lies above it.
  const f32* m = c->caster;
  // Takes the middle of the face nearest the light. Depth is 0.5 at the centre and spans eight
  // radii, so a half depth of 5 with radius 10 gives about 0.5 + 5 / 80 = 0.56.
  f32 top[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, hi[2]}, world[3];
  const f32* lv = out->light_view;
  for (u32 a = 0; a < 3; a++)  // light space back to world (the light view is a rotation)
    world[a] = lv[a * 4 + 0] * top[0] + lv[a * 4 + 1] * top[1] + lv[a * 4 + 2] * top[2];
  f32 z = m[2] * world[0] + m[6] * world[1] + m[10] * world[2] + m[14];
  c->weight = fminf(fmaxf(z, 0.0f), 1.0f);
  out->count = 1;
}

// ---- skip rectangles --------------------------------------------------------------------------

// Clips a convex polygon (light space) to the rectangle in x, y; returns the vertex count left.
static u32 clip_to_rect(const f32 in[][3], u32 n, const f32 rect[4], f32 out[][3]) {
  // Cuts against one edge at a time: minimum x, minimum y, maximum x, maximum y. A convex polygon
  // gains at most one vertex per edge, so a quad ends with at most eight of the 16 slots used.
  // Vertices must be in perimeter order.
  f32 a[16][3], b[16][3];
  memcpy(a, in, n * 12);
  for (u32 e = 0; e < 4 && n; e++) {
    u32 axis = e & 1;
    f32 sign = e < 2 ? 1.0f : -1.0f, bound = rect[e];
    u32 m = 0;
    for (u32 i = 0; i < n; i++) {
      const f32* p = a[i];
      const f32* q = a[(i + 1) % n];
      f32 dp = (p[axis] - bound) * sign, dq = (q[axis] - bound) * sign;
      if (dp >= 0.0f && m < 16) memcpy(b[m++], p, 12);
      if ((dp >= 0.0f) != (dq >= 0.0f) && m < 16) {
        // The two distances lie on opposite sides of the edge, so the divisor cannot be zero.
        // Distances 3 and -1 give t = 0.75, and z is interpolated too because the caller needs the
        // clipped depth range.
        f32 t = dp / (dp - dq);
        for (u32 k = 0; k < 3; k++) b[m][k] = p[k] + (q[k] - p[k]) * t;
        m++;
      }
    }
    n = m;
    memcpy(a, b, n * 12);
  }
  memcpy(out, a, n * 12);
  return n;
}

// Finds, for cascade j, the light-space rectangle inside cascade j - 1's window where casters need
// not be drawn again. A rectangle is published only if the view's points over that area also lie
// within the finer cascade's depth; otherwise the bit stays clear.
void shadow_cascades_skip(const ShadowCascadeState* s, const Camera* view, ShadowCascadeFrame* f) {
  memset(f->skip_rects, 0, sizeof f->skip_rects);
  f->skip_mask = 0;
  if (!view || f->count < 2) return;
  static const f32 k_taps[3] = {2, 6, 8};
  const f32* lv = f->light_view;
  f32 eye[3], fwd[3];
  const f32 world_fwd[3] = {-view->view[2], -view->view[6], -view->view[10]};
  transform_point(lv, view->pos, eye);
  for (u32 r = 0; r < 3; r++) fwd[r] = lv[r] * world_fwd[0] + lv[4 + r] * world_fwd[1] + lv[8 + r] * world_fwd[2];
  f32 tan[4];
  camera_frustum_tangents(view, view->aspect > 0.0f ? view->aspect : 1.0f, tan);
  f32 near = view->near_plane > 0.0f ? view->near_plane : 0.1f;
  const f32* v = view->view;
  const f32 right[3] = {v[0], v[4], v[8]}, up[3] = {v[1], v[5], v[9]};
  for (u32 j = 1; j < f->count && j < 4; j++) {
    const ShadowCascade* prev = &f->cascades[j - 1];
    const ShadowCascade* cur = &f->cascades[j];
    // The sum counts half texels, as radius / resolution is half a texel. Kernel 1 with the
    // default biases gives 6 + 1.6 = 7.6 halves, or 3.8 texels of the coarser cascade, covering
    // filter taps and normal offset.
    f32 margin = (k_taps[s->kernel < 3 ? s->kernel : 1] + 2.0f * fabsf(s->normal_bias) * s->bias_scale) * cur->radius /
                 (f32)(cur->resolution ? cur->resolution : 1);
    const f32* w = prev->window;
    // Factors of 0.4 on the full width keep the middle 80 percent: a window from 0 to 20 becomes 2
    // to 18. If the margin then leaves nothing, the cascade gets no rectangle.
    f32 cx = (w[0] + w[2]) * 0.5f, cy = (w[1] + w[3]) * 0.5f, hx = (w[2] - w[0]) * 0.4f, hy = (w[3] - w[1]) * 0.4f;
    const f32 rect80[4] = {cx - hx, cy - hy, cx + hx, cy + hy};
    const f32 inner[4] = {rect80[0] + margin, rect80[1] + margin, rect80[2] - margin, rect80[3] - margin};
    if (!(inner[0] < inner[2] && inner[1] < inner[3])) continue;
    // How deep along the view either cascade's caster box reaches.
    f32 zc[2], lo_z = 1e30f, hi_z = -1e30f, reach = near;
    for (u32 k = 0; k < 2; k++) {
      const ShadowCascade* c = k ? cur : prev;
      f32 ls[3];
      transform_point(lv, c->centre, ls);
      zc[k] = ls[2];
      lo_z = fminf(lo_z, zc[k] - 4.0f * c->radius);
      hi_z = fmaxf(hi_z, zc[k] + 4.0f * c->radius);
      for (u32 corner = 0; corner < 8; corner++) {
        f32 p[3] = {c->window[(corner & 1) ? 2 : 0], c->window[(corner & 2) ? 3 : 1],
                    zc[k] + ((corner & 4) ? 4.0f : -4.0f) * c->radius};
        f32 d = (p[0] - eye[0]) * fwd[0] + (p[1] - eye[1]) * fwd[1] + (p[2] - eye[2]) * fwd[2];
        reach = fmaxf(reach, d);
      }
    }
    if (view->far_plane > near && reach > view->far_plane) reach = view->far_plane;
    // No point past the last cascade's far split takes a shadow: the part of the view whose
    // points would miss a caster left out of cascade j ends there.
    const f32 last = f->cascades[f->count - 1].split;
    if (last > near && reach > last) reach = last;
    // The view volume from the near distance to that depth, in light space, face by face.
    f32 corners[8][3];
    // Bit 0 of the index picks x, bit 1 y and bit 2 the far end. The face table depends on this
    // numbering and lists corners around the perimeter, as 0, 1, 3, 2, since clipping needs that
    // order.
    for (u32 k = 0; k < 8; k++) {
      f32 z = (k & 4) ? reach : near, x = tan[k & 1] * z, y = tan[2 + ((k >> 1) & 1)] * z, world[3];
      for (u32 c = 0; c < 3; c++) world[c] = view->pos[c] + world_fwd[c] * z + right[c] * x + up[c] * y;
      transform_point(lv, world, corners[k]);
    }
    static const u8 k_faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    f32 zmin = 1e30f, zmax = -1e30f;
    for (const auto& face : k_faces) {
      f32 poly[4][3], clipped[16][3];
      for (u32 k = 0; k < 4; k++) memcpy(poly[k], corners[face[k]], 12);
      // The rectangle is an endless column along the light, so the lowest and highest points of
      // the view volume inside it lie on the volume's faces. Clipping the six faces is enough to
      // find them.
      u32 n = clip_to_rect(poly, 4, rect80, clipped);
      for (u32 k = 0; k < n; k++) zmin = fminf(zmin, clipped[k][2]), zmax = fmaxf(zmax, clipped[k][2]);
    }
    // If no face meets the column, zmin stays above zmax: no visible point lies over the rectangle
    // and it can be used without the depth test.
    if (zmin <= zmax) {
      zmin = fmaxf(zmin, lo_z);
      zmax = fminf(zmax, hi_z);
      // 3.2 radii is 80 percent of the four-radius caster depth, matching the 80 percent taken in
      // x and y. With radius 10 the points must lie within 32 of the centre.
      f32 reach_prev = 3.2f * prev->radius;
      if (zmin < zc[0] - reach_prev || zmax > zc[0] + reach_prev) continue;
    }
    memcpy(f->skip_rects[j], inner, 16);
    f->skip_mask |= 1u << j;
  }
}

// When the static cache is in use this belongs after shadow_cache_redraw, which may replace fitted
// cascades in the frame with the ones already drawn.
void shadow_fill_renderer_frame(const ShadowCascadeState* s, const ShadowCascadeFrame* f, RendererShadowFrame* out) {
  memset(out, 0, sizeof *out);
  out->cascade_count = f->count;
  out->tile_size = s->tile_size;
  for (u32 i = 0; i < f->count && i < 4; i++) {
    const ShadowCascade* c = &f->cascades[i];
    memcpy(out->caster[i], c->caster, 64);
    memcpy(out->planes[i], c->planes, sizeof c->planes);
    f32* vp = out->viewports[i];
    // Tiles fill row by row: cascade 3 with two tiles across starts at (1024, 1024) for 1024
    // tiles. A smaller resolution uses the corner of its tile at that start.
    vp[0] = (f32)(s->tile_size * (i % s->tiles_x));
    vp[1] = (f32)(s->tile_size * (i / s->tiles_x));
    vp[2] = vp[3] = (f32)c->resolution;
    vp[4] = 0.0f;
    vp[5] = 1.0f;
    // Biases scale with the world size of a texel, so coarser cascades get larger offsets. A texel
    // of 0.015625 with the defaults gives a normal bias of 0.4 * 0.015625 * 2 = 0.0125.
    out->biases[i][0] = s->depth_bias * c->texel_size * s->bias_scale;
    out->biases[i][1] = s->normal_bias * c->texel_size * s->bias_scale;
    out->radius[i] = c->radius;
    out->resolution[i] = c->resolution;
  }
  out->bias_scale = s->bias_scale;
  memcpy(out->light_view, f->light_view, 64);
  memcpy(out->skip_rects, f->skip_rects, sizeof out->skip_rects);
  out->skip_mask = f->skip_mask;
  memcpy(out->fade, f->fade, 16);
  out->fade_offset = f->fade[1];
}

void shadow_fill_input(const ShadowCascadeState* s, const ShadowCascadeFrame* f, QnShadowInputBlock* out) {
  // Clears just the arrays it fills instead of the whole block, so fields set elsewhere in the
  // block are kept. Unused cascades end up with zero matrices and splits.
  memset(out->caster, 0, sizeof out->caster);
  memset(out->splits, 0, sizeof out->splits);
  memset(out->atlas_transform, 0, sizeof out->atlas_transform);
  for (u32 i = 0; i < f->count && i < 4; i++) {
    memcpy(out->caster[i], f->cascades[i].caster, 64);
    out->splits[i] = f->cascades[i].split;
    memcpy(out->atlas_transform[i], f->cascades[i].atlas_transform, 16);
  }
  out->inv_atlas_size[0] = 1.0f / (f32)(s->tile_size * s->tiles_x);
  out->inv_atlas_size[1] = 1.0f / (f32)(s->tile_size * s->tiles_y);
  out->cascade_count = f->count;
  memcpy(out->fade, f->fade, 16);
  out->fade_offset = f->fade[1];
}

void shadow_soft_vectors(const ShadowCascadeFrame* f, b32 fit_bounds, f32 out[4][4]) {
  for (u32 i = 0; i < 4; i++) {
    const ShadowCascade* c = &f->cascades[i];
    f32* v = out[i];
    if (i < f->count) {
      // The first value is the window's full width, the second its depth span in world units. The
      // last one differs by mode: the depth span for a box fit, the radius for a view fit.
      v[0] = 2.0f * c->radius, v[1] = c->depth_range, v[2] = c->weight;
      v[3] = fit_bounds ? c->depth_range : c->radius;
    } else {
      // Unused slots hold 1 in the sizes, so a division by them stays finite, and 0 in the last
      // value.
      v[0] = v[1] = v[2] = 1.0f, v[3] = 0.0f;
    }
  }
}
