// The "qn_shadows" feature: the main directional light's cascaded shadow maps. Up to four
// cascades are fitted to slices of the view every frame (or one cascade to a fixed world box),
// packed as square tiles into one depth atlas "shadow atlas", and handed to the lit programs
// through the `_QnShadowInput` section of `_QnLighting`.
//
// Light space: x along `right`, y along `up`, z toward the light (the light view looks along the
// light's direction). Caster matrices map a cascade's window to clip x, y in [-1, 1] and its
// depth range to clip z in [0, 1], 1 nearest the light (nearer is deeper, as in the view).
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_feature.h"
#include "engine/rendering/renderer_settings.h"

#define SHADOW_MAX_CASCADES 4u

// What the game gives when it adds the feature; zero means the default.
struct RendererShadowSettings {
  u32 tile_size;          // texels per cascade tile; 0: 1024
  u32 resolution[4];      // 0 or above the tile size: the tile size
  u32 depth_precision;    // 2: 32-bit float depth, else 16-bit unsigned normalised
  u32 cascade_count;      // 1..4, anything else 4
  f32 split_distances[4]; // all <= 0: logarithmic splits
  f32 max_distance;       // <= 0: 200
  f32 bias_scale;         // <= 0: 2
  u32 filter;             // ShadowFilterQuality
};
static_assert(sizeof(RendererShadowSettings) == 56, "the shadow settings are 56 bytes");

struct ShadowCascadeState {
  u32 tile_size;
  u32 resolution[4];
  GpuRenderTarget atlas;
  u32 tiles_x, tiles_y;
  u32 depth_format;  // GpuDepthFormat
  u32 count;         // configured
  u32 scene_count;   // from the scene settings, 0 none given
  u32 quality_cap;   // 0 none
  f32 splits[4];
  f32 given_splits[4];  // the settings' explicit distances
  f32 max_distance;
  b32 explicit_splits;
  f32 fractions[3];
  f32 strength, depth_bias, normal_bias, bias_scale;
  u32 kernel;  // 0 hard, 1 low, 2 high
  u32 cached_mask, stable_mask;
  f32 recentre_fraction;
  f32 cached_centres[4][3];
  i32 cache_origin[3];
  b32 fit_bounds;
  f32 bounds[6];  // min x, y, z, max x, y, z
  f32 fade_fraction;
  f32 light_tan;  // tangent of half the light's angular diameter
};

// The per-cascade snap record the static cache compares bytewise.
struct ShadowSnapRecord {
  f64 texel[3];
  f32 radius, texel_size, depth_front, depth_behind;
  u8 zero[16];
};
static_assert(sizeof(ShadowSnapRecord) == 56, "the snap record is 56 bytes");

struct ShadowCascade {
  f32 split;
  f32 caster[16];
  f32 culling[16];
  f32 planes[6][4];  // left, right, bottom, top, near, far; inside when a·p + d >= 0
  f32 depth_range;
  f32 weight;
  f32 atlas_transform[4];
  f32 centre[4];
  f32 radius;
  f32 texel_size;
  u32 resolution;
  f32 window[4];  // snapped light-space window: min x, min y, max x, max y
  ShadowSnapRecord snap;
};

// `_QnShadowInput`, the shadow section of `_QnLighting` (400 bytes).
struct QnShadowInputBlock {
  f32 caster[4][16];
  f32 splits[4];
  f32 atlas_transform[4][4];
  f32 inv_atlas_size[2];
  u32 cascade_count;
  u32 atlas_index;
  f32 shadow_color[3];
  f32 strength;
  f32 bias_scale;
  u32 kernel;
  f32 temporal_offset;
  f32 fade_offset;
  f32 fade[4];
};
static_assert(sizeof(QnShadowInputBlock) == 400, "the shadow section is 400 bytes");

// The fit's record of one frame: the shadow provider's frame record (3,008 bytes).
struct ShadowCascadeFrame {
  u32 count;
  ShadowCascade cascades[4];
  f32 light_view[16];
  f32 skip_rects[4][4];
  u32 skip_mask;
  ShadowCascadeState state;  // the state with this frame's cached centres
  f32 fade[4];               // 1 / (f² - h²), h² / (f² - h²), 0, 0
  u32 redraw_mask;           // cascades drawn into the static cache this frame
  // The per-frame values the feature uploads: the frame part of `_QnShadowInput` and the
  // soft-shadow vectors of `_QnShadowPcss` (window width, depth range, weight, radius or, fitted
  // to a box, the depth range; (1, 1, 1, 0) for cascades not in use).
  QnShadowInputBlock input;
  f32 soft[4][4];
  u8 reserved[3008 - 2264];  // zeros
};
static_assert(sizeof(ShadowCascadeFrame) == 3008, "the shadow provider's frame record is 3,008 bytes");

// The renderer's shadow record for the passes that draw and read the atlas.
struct RendererShadowFrame {
  u32 cascade_count;
  u32 tile_size;
  f32 caster[4][16];
  f32 planes[4][6][4];
  f32 viewports[4][6];
  f32 biases[4][4];
  f32 radius[4];
  u32 resolution[4];
  f32 bias_scale;
  f32 light_view[16];
  f32 skip_rects[4][4];
  u32 skip_mask;
  u32 cached_mask;
  u32 redrawn_mask;
  f32 fade[4];
  f32 fade_offset;
};


// ---- cascades (shadow_cascades.cpp) --------------------------------------------------------
// Applies the settings and their defaults and computes the splits; no GPU object is made.
void shadow_cascades_configure(ShadowCascadeState* s, const RendererShadowSettings* settings);
u32 shadow_cascades_effective_count(const ShadowCascadeState* s);
void shadow_cascades_update_splits(ShadowCascadeState* s);
// Scene-settings count and fractions; bad fractions log their WARN and give logarithmic splits.
void shadow_cascades_set_cascades(ShadowCascadeState* s, u32 count, const f32 fractions[3]);
void shadow_cascades_set_max_distance(ShadowCascadeState* s, f32 distance);
u32 shadow_filter_kernel(u32 filter);
// Tiles across and down for a cascade count.
void shadow_atlas_layout(u32 count, u32* across, u32* down);
// The preferred depth format or the first filterable one of the fallback chain; `filterable`
// has bit n set when GpuDepthFormat n can be linearly filtered.
u32 shadow_choose_depth_format(u32 preferred, u32 filterable);
// World to light space for a light travelling along `direction` (normalised here).
void shadow_light_view(const f32 direction[3], f32 out[16]);
// Fits the cascades to the view; a zero or non-finite direction fits none (count 0).
void shadow_cascades_fit(const ShadowCascadeState* s, const f32 direction[3], const Camera* view, u32 count,
                         ShadowCascadeFrame* out);
// Fit-bounds mode: one stable cascade around the world box, wide enough for the penumbra
// (`light_tan` times the box's extent along the light) plus four texels each side; its weight is
// the caster-matrix depth of the box's face nearest the light.
void shadow_cascades_fit_bounds(const ShadowCascadeState* s, const f32 direction[3], const f32 box[6], f32 light_tan,
                                ShadowCascadeFrame* out);
// The skip rectangles: cascade j's rectangle (light space) holds what cascade j - 1 covers well
// enough that a caster inside it need not be drawn into cascade j; bit j of the skip mask says
// the rectangle is in use. The fit fills them; a frame whose cascades changed after it refills.
void shadow_cascades_skip(const ShadowCascadeState* s, const Camera* view, ShadowCascadeFrame* f);
// How far the first `count` cascades reach: the last one's far split, at most the maximum distance.
f32 shadow_cascades_reach(const ShadowCascadeState* s, u32 count);
// The fade terms for maximum distance f and fade fraction g.
void shadow_fade_terms(f32 max_distance, f32 fraction, f32 out[2]);
// Fills the renderer's shadow record from the fit.
void shadow_fill_renderer_frame(const ShadowCascadeState* s, const ShadowCascadeFrame* f, RendererShadowFrame* out);
// The soft-shadow vectors of the frame's cascades.
void shadow_soft_vectors(const ShadowCascadeFrame* f, b32 fit_bounds, f32 out[4][4]);
// Fills the frame part of `_QnShadowInput` (matrices, splits, transforms, atlas size, count, fade).
void shadow_fill_input(const ShadowCascadeState* s, const ShadowCascadeFrame* f, QnShadowInputBlock* out);

// ---- static cache (shadow_cache.cpp) ----------------------------------------------------------
// The cascades kept in the "shadow static cache" target: what each was last drawn with, which are
// valid, which must be redrawn, and how many stale ones may be redrawn in one frame.
struct ShadowStaticCache {
  u32 mask;
  u32 budget;  // redraws of stale cascades per frame; 0 no limit
  u32 valid;
  u32 dirty;
  u32 count;  // the cascade count the valid content was drawn for
  ShadowCascade cascades[4];
};

// The cached cascades whose pinned centre lies more than the re-centre fraction of their split
// from the view position.
// The positive-vertex test: the box is on the inner side of, or crosses, all six planes.
b32 shadow_box_inside_planes(const f32 planes[6][4], const f32 box[6]);
u32 shadow_cache_moved(const ShadowCascadeState* s, const f32 view_pos[3]);
// Moved cascades take the view position as their centre; the others keep theirs.
void shadow_cache_recentre(ShadowCascadeState* s, u32 moved, const f32 view_pos[3]);
void shadow_cache_set_mask(ShadowStaticCache* c, u32 mask, u32 budget);
void shadow_cache_mark_dirty(ShadowStaticCache* c, u32 mask);
// A static caster changed inside `box`: every valid cached cascade whose culling volume holds it
// is marked dirty.
void shadow_cache_invalidate_region(ShadowStaticCache* c, const f32 box[6]);
// The cascades to draw into the cache this frame. A stale cascade past the budget keeps its old
// content: the frame takes the data it was drawn with.
u32 shadow_cache_redraw(const ShadowStaticCache* c, ShadowCascadeFrame* f);
// After the cascades of `mask` were drawn into the cache with the frame's data.
void shadow_cache_record(ShadowStaticCache* c, const ShadowCascadeFrame* f, u32 mask);

// ---- renderer-side caster tests (shadows.cpp) --------------------------------------------
u32 renderer_shadow_cascade_mask(const RendererShadowFrame* f, const f32 box[6]);
u32 renderer_shadow_skip_cascades(const RendererShadowFrame* f, u32 mask, const f32 box[6]);
// Grows each masked cascade's texel rectangle (x0, y0, x1, y1 in the atlas, y downward) by the
// box's footprint, widened by a texel and kept inside the cascade's tile.
void renderer_shadow_dirty_rects(const RendererShadowFrame* f, const f32 box[6], u32 mask, f32 rects[4][4]);

// ---- the feature (shadows.cpp) ----------------------------------------------------------------
struct ShadowsFeature {
  ShadowCascadeState cascades;
  QnShadowInputBlock input;
  ShadowCascadeFrame frame;
  RendererShadowFrame renderer_frame;
  b32 frame_valid;
  u32 feature_id;
  Allocator* allocator;
  b32 enabled;
  u32 filter;  // requested ShadowFilterQuality
  f32 shadow_color[4];
  u32 requested_cached;
  b32 soft_off;
  // The quality level the cascade cap, cached cascades and filter were last set for; a second
  // notice of the same level leaves what the setters changed since alone.
  u32 applied_quality;
  RendererState* renderer;
  i32 caster_record[4];  // the default caster pipelines' records (static, skinned, then one-sided), -1 none
  ShadowStaticCache cache;
  GpuRenderTarget cache_target;  // "shadow static cache", while cascades are cached
  // What the previous caster pass left in the live atlas, for the next restore.
  u32 last_served;
  f32 last_rects[4][4];
  f32 last_viewports[4][4];
  GpuRenderTarget last_atlas, last_cache;
};

u32 renderer_shadows_get_atlas_size(RendererState* r);
void renderer_shadows_set_atlas_size(RendererState* r, u32 size);
void renderer_shadows_set_cached_cascades(RendererState* r, u32 mask);
void renderer_shadows_set_light(RendererState* r, f32 strength, f32 depth_bias, f32 normal_bias);
void renderer_shadows_set_source_angle(RendererState* r, f32 degrees);
void renderer_shadows_set_enabled(RendererState* r, b32 on);
void renderer_shadows_set_fade(RendererState* r, f32 fraction);
void renderer_shadows_set_filter(RendererState* r, u32 filter);
// A box with any non-zero coordinate fits one cascade to it; all zeros returns to the view's cascades.
void renderer_shadows_set_fit_bounds(RendererState* r, const f32 box[6]);
void renderer_shadows_set_cascades(RendererState* r, const f32 shadow_color[3], u32 count, const f32 fractions[3],
                                   f32 max_distance);
// The feature's state, or null without it (for the passes and the tests).
ShadowsFeature* renderer_shadows_feature(RendererState* r);
// The frame's shadow-map work (cache rebuild, restore, casters); false when no map is needed.
b32 renderer_draw_shadow_maps(RendererState* r, const RendererPhaseContext* ctx);
