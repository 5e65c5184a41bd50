// The "qn_shadows" feature: owns the cascade state and the depth atlas, installs itself as the
// renderer's shadow provider (the fit runs in the renderer's prepare, the frame is kept when the
// main lane commits), uploads `_QnShadowInput` and `_QnShadowPcss` after the shadow passes, and
// takes the game's and the light setters' values.
#include <math.h>
#include <string.h>

#include "engine/core/perf_stats.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/scalar.h"

#define SHADOW_LOG "features"

struct QnShadowPcssBlock {
  f32 cascades[4][4];
  f32 light_tan;
  f32 rotation;
  f32 zero[2];
};
static_assert(sizeof(QnShadowPcssBlock) == 80, "the soft-shadow block is 80 bytes");

ShadowsFeature* renderer_shadows_feature(RendererState* r) {
  u32 id = renderer_find_feature(r, "qn_shadows");
  return id ? (ShadowsFeature*)renderer_feature_data(r, id) : nullptr;
}

// ---- the renderer's caster tests --------------------------------------------------------------

u32 renderer_shadow_cascade_mask(const RendererShadowFrame* f, const f32 box[6]) {
  u32 mask = 0;
  for (u32 i = 0; i < f->cascade_count && i < 4; i++)
    if (shadow_box_inside_planes(f->planes[i], box)) mask |= 1u << i;
  return mask;
}

u32 renderer_shadow_skip_cascades(const RendererShadowFrame* f, u32 mask, const f32 box[6]) {
  if (!f->skip_mask) return mask;
  // The box's light-space x and y interval from the light view's first two rows.
  f32 lo[2], hi[2];
  for (u32 r = 0; r < 2; r++) {
    f32 c = f->light_view[12 + r], e = 0.0f;
    for (u32 k = 0; k < 3; k++) {
      f32 m = f->light_view[k * 4 + r];
      c += m * (box[k] + box[3 + k]) * 0.5f;
      e += fabsf(m) * (box[3 + k] - box[k]) * 0.5f;
    }
    lo[r] = c - e;
    hi[r] = c + e;
  }
  auto inside = [&](u32 j) {
    const f32* q = f->skip_rects[j];
    return lo[0] >= q[0] && lo[1] >= q[1] && hi[0] <= q[2] && hi[1] <= q[3];
  };
  u32 in = mask, out = mask;
  if ((f->skip_mask & 2) && (in & 3) == 3 && inside(1)) out &= ~2u;
  if ((f->skip_mask & 4) && (in & 2) && (in & 4) && inside(2)) out &= ~4u;
  if ((f->skip_mask & 8) && (in & 4) && (in & 8) && inside(3)) out &= ~8u;
  return out;
}

void renderer_shadow_dirty_rects(const RendererShadowFrame* f, const f32 box[6], u32 mask, f32 rects[4][4]) {
  f32 c[3], e[3];
  for (u32 k = 0; k < 3; k++) c[k] = (box[k] + box[3 + k]) * 0.5f, e[k] = (box[3 + k] - box[k]) * 0.5f;
  for (u32 i = 0; i < f->cascade_count && i < 4; i++) {
    if (!((mask >> i) & 1)) continue;
    const f32* m = f->caster[i];
    const f32* vp = f->viewports[i];
    f32 x0 = vp[0], y0 = vp[1], x1 = vp[0] + vp[2], y1 = vp[1] + vp[3];
    b32 perspective = m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f;
    if (!perspective) {
      f32 cx = m[0] * c[0] + m[4] * c[1] + m[8] * c[2] + m[12];
      f32 cy = m[1] * c[0] + m[5] * c[1] + m[9] * c[2] + m[13];
      f32 ex = fabsf(m[0]) * e[0] + fabsf(m[4]) * e[1] + fabsf(m[8]) * e[2];
      f32 ey = fabsf(m[1]) * e[0] + fabsf(m[5]) * e[1] + fabsf(m[9]) * e[2];
      // Clip x, y to texels, y downward, widened by one texel.
      f32 l = vp[0] + (cx - ex) * 0.5f * vp[2] + 0.5f * vp[2] - 1.0f;
      f32 rr = vp[0] + (cx + ex) * 0.5f * vp[2] + 0.5f * vp[2] + 1.0f;
      f32 t = vp[1] + (0.5f - 0.5f * (cy + ey)) * vp[3] - 1.0f;
      f32 b = vp[1] + (0.5f - 0.5f * (cy - ey)) * vp[3] + 1.0f;
      x0 = fmaxf(floorf(l), x0), y0 = fmaxf(floorf(t), y0);
      x1 = fminf(ceilf(rr), x1), y1 = fminf(ceilf(b), y1);
      if (!(x0 < x1 && y0 < y1)) continue;  // outside the tile
    }
    f32* q = rects[i];
    if (!(q[0] < q[2] && q[1] < q[3])) {
      q[0] = x0, q[1] = y0, q[2] = x1, q[3] = y1;
    } else {
      q[0] = fminf(q[0], x0), q[1] = fminf(q[1], y0), q[2] = fmaxf(q[2], x1), q[3] = fmaxf(q[3], y1);
    }
  }
}

// ---- atlas ------------------------------------------------------------------------------------

static void publish_atlas(RendererState* r, ShadowsFeature* s) {
  GpuTexture depth = s->cascades.atlas.gen ? gpu_get_render_target_depth(s->cascades.atlas) : GpuTexture{};
  renderer_feature_publish(r, s->feature_id, "qn_shadow", depth);
  renderer_feature_publish(r, s->feature_id, "qn_shadow_raw", depth);
}

static void destroy_cache_target(ShadowsFeature* s) {
  if (s->cache_target.gen) gpu_destroy_render_target(s->cache_target);
  s->cache_target = GpuRenderTarget{};
  s->cache.valid = s->cache.dirty = 0;  // its content goes with it
}

static void destroy_atlas(ShadowsFeature* s) {
  if (s->cascades.atlas.gen) gpu_destroy_render_target(s->cascades.atlas);
  s->cascades.atlas = GpuRenderTarget{};
}

static GpuRenderTarget make_depth_target(const ShadowsFeature* s, const char* name) {
  if (!gpu_has_device()) return GpuRenderTarget{};
  GpuRenderTargetDesc d = {};
  d.name = name;
  d.width = s->cascades.tiles_x * s->cascades.tile_size;
  d.height = s->cascades.tiles_y * s->cascades.tile_size;
  d.depth_only = 1;
  d.needs_depth = 1;
  d.depth_format = s->cascades.depth_format;
  d.sample_count = 1;
  return gpu_make_render_target(&d);
}

static void create_atlas(ShadowsFeature* s) {
  destroy_atlas(s);
  s->cascades.atlas = make_depth_target(s, "shadow atlas");
}

// ---- provider ---------------------------------------------------------------------------------

// Runs once a frame on the main lane, before the lanes cull. Cached cascades are fitted around
// their pinned centres (moved ones re-centred on this frame's copy of the state), and the static
// cache decides which of them are redrawn this frame.
static void shadows_fit(void* user, const Camera* camera, const void*, ShadowCascadeData* data, void* extra) {
  ShadowsFeature* s = (ShadowsFeature*)user;
  ShadowCascadeFrame* frame = (ShadowCascadeFrame*)extra;
  f32 dir[3] = {0, 0, 0};
  renderer_shadow_light_direction(s->renderer, dir);
  ShadowCascadeState st = s->cascades;
  if (st.fit_bounds) {
    shadow_cascades_fit_bounds(&st, dir, st.bounds, s->soft_off ? 0.0f : st.light_tan, frame);
  } else {
    shadow_cache_recentre(&st, shadow_cache_moved(&st, camera->pos), camera->pos);
    shadow_cascades_fit(&st, dir, camera, shadow_cascades_effective_count(&st), frame);
  }
  u32 used = (1u << frame->count) - 1;
  frame->redraw_mask = s->cache_target.gen ? shadow_cache_redraw(&s->cache, frame) : 0;
  // Kept cascades keep their old windows: the skip rectangles follow them.
  if (s->cache_target.gen && !st.fit_bounds) shadow_cascades_skip(&st, camera, frame);
  shadow_fill_input(&st, frame, &frame->input);
  shadow_soft_vectors(frame, st.fit_bounds, frame->soft);
  // The lanes that cull casters this frame read its planes, skip rectangles and masks.
  shadow_fill_renderer_frame(&st, frame, &s->renderer_frame);
  if (s->cache_target.gen) {
    s->renderer_frame.redrawn_mask = frame->redraw_mask;
    s->renderer_frame.cached_mask = s->cache.mask & used & ~frame->redraw_mask;
  }
  renderer_set_shadow_frame(s->renderer, &s->renderer_frame);
  memset(data, 0, sizeof *data);
  data->cascade_count = frame->count;
  data->scale = 1.0f;
  if (s->cache_target.gen) {
    data->refresh_mask = frame->redraw_mask;
    data->cached_mask = s->cache.mask & used & ~frame->redraw_mask;
  }
  for (u32 i = 0; i < frame->count; i++) {
    memcpy(data->frusta[i].planes, frame->cascades[i].planes, sizeof data->frusta[i].planes);
    data->extent[i] = 2.0f * frame->cascades[i].radius;
    data->resolution[i] = frame->cascades[i].resolution;
    // Instance batches dirty their whole tile.
    f32 x = (f32)(st.tile_size * (i % st.tiles_x)), y = (f32)(st.tile_size * (i / st.tiles_x));
    f32 tile[4] = {x, y, x + (f32)frame->cascades[i].resolution, y + (f32)frame->cascades[i].resolution};
    memcpy(data->inner_bounds[i], tile, sizeof tile);
  }
  for (u32 row = 0; row < 3; row++)
    for (u32 c = 0; c < 3; c++) data->light_rotation[row * 3 + c] = frame->light_view[c * 4 + row];
}

// After the frame's draws are merged the frame is kept: the moved centres go back into the state
// and the cascades redrawn this frame are recorded as the cache's content.
static void shadows_apply(void* user, void* extra) {
  ShadowsFeature* s = (ShadowsFeature*)user;
  s->frame = *(const ShadowCascadeFrame*)extra;
  if (!s->cascades.fit_bounds) {
    memcpy(s->cascades.cached_centres, s->frame.state.cached_centres, sizeof s->cascades.cached_centres);
    memcpy(s->cascades.cache_origin, s->frame.state.cache_origin, sizeof s->cascades.cache_origin);
  }
  if (s->cache_target.gen) shadow_cache_record(&s->cache, &s->frame, s->frame.redraw_mask);
  memcpy(&s->input, &s->frame.input, sizeof s->input);
  s->frame_valid = 1;
}

static void shadows_caster_change(void* user, u32 mask) { shadow_cache_mark_dirty(&((ShadowsFeature*)user)->cache, mask); }

static void shadows_dirty_region(void* user, const f32 box[6]) {
  shadow_cache_invalidate_region(&((ShadowsFeature*)user)->cache, box);
}

static void install_provider(RendererState* r, ShadowsFeature* s) {
  RendererShadowProviderDesc d = {};
  d.prepare = shadows_fit;
  d.commit = shadows_apply;
  d.caster_change = shadows_caster_change;
  d.dirty_region = shadows_dirty_region;
  d.user = s;
  d.extra_size = sizeof(ShadowCascadeFrame);
  d.feature = s->feature_id;
  d.depth_format = s->cascades.depth_format;
  d.view_count = s->cascades.count;
  renderer_set_shadow_provider(r, &d, s);
}

// ---- rebuild ----------------------------------------------------------------------------------

static void rebuild(RendererState* r, ShadowsFeature* s, b32 force) {
  ShadowCascadeState* c = &s->cascades;
  b32 remade = 0;
  u32 wanted = c->fit_bounds ? 0 : s->requested_cached;
  if (wanted != c->cached_mask) {
    c->cached_mask = wanted;
    c->recentre_fraction = 0.25f;
    shadow_cache_mark_dirty(&s->cache, 0xF);
  }
  // A box-fitted cascade is drawn once into the cache and restored while the box stays put.
  u32 used = c->fit_bounds ? 1 : shadow_cascades_effective_count(c);
  u32 used_mask = (1u << used) - 1;
  u32 cache_mask = c->fit_bounds ? 1 : (s->requested_cached | c->cached_mask) & used_mask;
  u32 across, down;
  shadow_atlas_layout(used, &across, &down);
  b32 relaid = across != c->tiles_x || down != c->tiles_y;
  c->tiles_x = across;
  c->tiles_y = down;
  shadow_cascades_update_splits(c);
  if (force || relaid) {
    create_atlas(s);
    destroy_cache_target(s);
    publish_atlas(r, s);
    remade = 1;
  }
  if (cache_mask != s->cache.mask || cache_mask != c->stable_mask) {
    c->stable_mask = cache_mask;
    shadow_cache_set_mask(&s->cache, cache_mask, 1);
  }
  if (!cache_mask && s->cache_target.gen) destroy_cache_target(s);
  if (cache_mask && !s->cache_target.gen) {
    s->cache_target = make_depth_target(s, "shadow static cache");
    s->cache.valid = s->cache.dirty = 0;
    remade = 1;
    if (s->cache_target.gen)
      QN_LOG_INFO(SHADOW_LOG, "shadows: static cache of % x % texels keeps the cascades of mask %", c->tiles_x * c->tile_size,
                  c->tiles_y * c->tile_size, cache_mask);
  }
  if (remade) install_provider(r, s);
}

static void shadows_quality_changed(RendererState* r, u32 quality, void* user) {
  ShadowsFeature* s = (ShadowsFeature*)user;
  // The feature takes the level at once when it is added with the quality decided, and the
  // renderer notifies it again at its first frame: by then the game may have chosen its own
  // cached cascades (all four), which a repeat of the same level must not take back.
  if (quality == s->applied_quality) return;
  s->applied_quality = quality;
  ShadowCascadeState* c = &s->cascades;
  c->quality_cap = quality == RENDERER_QUALITY_LOW ? 2 : 0;
  u32 used = shadow_cascades_effective_count(c);
  if (used < 2)
    s->requested_cached = 0;
  else if (quality == RENDERER_QUALITY_LOW)
    s->requested_cached = 1u << (used - 1);
  else
    s->requested_cached = ((1u << used) - 1) & ~1u;
  s->filter = quality == RENDERER_QUALITY_LOW      ? SHADOW_FILTER_HARD
              : quality == RENDERER_QUALITY_MEDIUM ? SHADOW_FILTER_LOW
                                                   : SHADOW_FILTER_HIGH;
  c->kernel = shadow_filter_kernel(s->filter);
  s->soft_off = quality == RENDERER_QUALITY_LOW;
  rebuild(r, s, 0);
}

// ---- the caster pass ----------------------------------------------------------------------------

// `_ShadowPassParams`: the caster matrices, the biases and the static-pass flag.
struct ShadowPassParams {
  f32 caster[4][16];
  f32 bias[4][4];
  u32 static_pass;
  u32 cascade_count;
  u32 zero[6];
};
static_assert(sizeof(ShadowPassParams) == 352, "the shadow pass block is 352 bytes");

static b32 rect_empty(const f32 q[4]) { return !(q[0] < q[2] && q[1] < q[3]); }

// Clears the tiles of the masked cascades, each in a pass restricted to its viewport.
static void clear_tiles(GpuRenderTarget target, const RendererShadowFrame* f, u32 mask) {
  for (u32 i = 0; i < f->cascade_count && i < 4; i++) {
    if (!((mask >> i) & 1)) continue;
    GpuPassDesc pass = {};
    pass.render_target = target;
    pass.clear_depth = 0.0f;
    pass.area_x = (u32)f->viewports[i][0];
    pass.area_y = (u32)f->viewports[i][1];
    pass.area_width = (u32)f->viewports[i][2];
    pass.area_height = (u32)f->viewports[i][3];
    gpu_begin_pass(&pass);
    gpu_end_pass();
  }
}

// Which features record inside one caster pass: those of selector 0 (dynamic, every cascade) and
// those of selector 1 (static) for the cascades of `static_mask`.
struct ShadowFeatureDraws {
  b32 dynamic;
  u32 static_mask;
};

// Records the features that draw their own casters, in the open caster pass: one recording for
// all cascades of `mask` at once (cascade -1), each with the frame's matrices and viewports.
static void record_features(RendererState* r, const ShadowsFeature* s, const RendererPhaseContext* outer, u32 selector,
                            u32 mask) {
  RendererPhaseContext ctx = *outer;
  ctx.cascade = -1;
  ctx.selector = selector;
  ctx.mask = mask;
  ctx.cascade_count = s->renderer_frame.cascade_count;
  ctx.shadow_frame = &s->renderer_frame;
  ctx.tile_size = s->renderer_frame.tile_size;
  renderer_record_phase(r, RENDERER_PHASE_SHADOW, &ctx);
}

// Draws the caster buckets of one kind (static casters into the cache, or the others into the
// live atlas) into every cascade in one pass, one viewport per cascade, in list order, each bucket
// with its material's shadow program or the standard caster (`bucket_pipeline`), then lets the
// features named by `fd` draw theirs; `clear` clears the whole target first, else its content is
// kept. `drawn` tells whether every bucket could be drawn (none waited on a compiling program).
// Returns the triangles drawn.
static u64 draw_casters(RendererState* r, ShadowsFeature* s, const RendererPhaseContext* outer, GpuRenderTarget target,
                        u32 cached, b32 clear, ShadowFeatureDraws fd, b32* drawn) {
  const RendererShadowFrame* f = &s->renderer_frame;
  *drawn = 1;
  u32 draws = renderer_count_shadow_buckets(r, cached, s->caster_record, drawn);
  b32 features = fd.dynamic || fd.static_mask;
  if (!draws && !features && !clear) return 0;
  GpuPassDesc pass = {};
  pass.render_target = target;
  pass.clear_depth = 0.0f;
  pass.load_depth = !clear;
  gpu_begin_pass(&pass);
  u64 triangles = 0;
  // Four viewports always; cascades not in use repeat the first (no cast selects them).
  GpuViewport vp[SHADOW_MAX_CASCADES] = {};
  for (u32 i = 0; i < SHADOW_MAX_CASCADES; i++) {
    const f32* v = f->viewports[i < f->cascade_count ? i : 0];
    vp[i] = {v[0], v[1], v[2], v[3], 0.0f, 1.0f};
  }
  if (draws || features) gpu_set_viewports(vp, SHADOW_MAX_CASCADES);
  if (draws) {
    ShadowPassParams params = {};
    memcpy(params.caster, f->caster, sizeof params.caster);
    memcpy(params.bias, f->biases, sizeof params.bias);
    params.cascade_count = f->cascade_count;
    params.static_pass = cached;
    triangles = renderer_draw_shadow_buckets(r, cached, s->caster_record, &params, sizeof params, vp);
  }
  if (fd.dynamic) record_features(r, s, outer, 0, (1u << f->cascade_count) - 1);
  if (fd.static_mask) record_features(r, s, outer, 1, fd.static_mask);
  gpu_end_pass();
  return triangles;
}

// Brings the cached cascades' tiles back from the static cache into the live atlas: a whole tile
// where the cascade was not served last frame, was redrawn now or moved in the atlas, else only
// the area dynamic casters drew over last frame. When every tile needs all of it, or either
// target is new, the whole cache is copied.
static void restore_from_cache(ShadowsFeature* s, u32 mask) {
  const RendererShadowFrame* f = &s->renderer_frame;
  GpuTexture atlas = gpu_get_render_target_depth(s->cascades.atlas);
  GpuTexture cache = gpu_get_render_target_depth(s->cache_target);
  b32 same = s->last_atlas.gen == s->cascades.atlas.gen && s->last_atlas.idx == s->cascades.atlas.idx &&
             s->last_cache.gen == s->cache_target.gen && s->last_cache.idx == s->cache_target.idx;
  GpuTextureRegion regions[4];
  u32 n = 0, whole = 0;
  for (u32 i = 0; i < f->cascade_count && i < 4; i++) {
    u32 bit = 1u << i;
    if (!(mask & bit)) continue;
    const f32* vp = f->viewports[i];
    b32 full = !same || !(s->last_served & bit) || (f->redrawn_mask & bit) || memcmp(vp, s->last_viewports[i], 16) != 0;
    const f32* q = full ? nullptr : s->last_rects[i];
    if (full) {
      whole |= bit;
      regions[n++] = {(u32)vp[0], (u32)vp[1], (u32)vp[2], (u32)vp[3]};
    } else if (!rect_empty(q)) {
      regions[n++] = {(u32)q[0], (u32)q[1], (u32)(q[2] - q[0]), (u32)(q[3] - q[1])};
    }
  }
  if (!same || (whole && whole == mask)) {
    gpu_copy_texture(atlas, cache);
  } else if (n) {
    gpu_copy_texture_regions(atlas, cache, regions, n);
  }
}

// Whether an active feature other than this one records in the shadow phase with selector 0.
static b32 dynamic_features_record(const RendererState* r, const ShadowsFeature* s) {
  (void)s;  // this one is active: it is recording
  return renderer_phase_active_count(r, RENDERER_PHASE_SHADOW) - 1 > renderer_shadow_selector_count(r);
}

// The caster pass: stale cached cascades redrawn into the static cache, the cached tiles brought
// back into the live atlas, the other tiles cleared, then the dynamic casters drawn on top. The
// features that draw their own casters record inside these passes: the static ones (selector 1)
// into the cache for the redrawn cascades and into the atlas for the cascades not cached, the
// dynamic ones (selector 0) into the atlas for every cascade. False, with nothing drawn and the
// served cascades forgotten, when no shadow map is needed this frame.
b32 renderer_draw_shadow_maps(RendererState* r, const RendererPhaseContext* ctx) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s) return 0;
  const RendererShadowFrame* f = &s->renderer_frame;
  u64 cached_triangles = 0;
  renderer_set_shadow_triangles(r, 0, 0);
  if (!s->frame_valid || !f->cascade_count || !s->cascades.atlas.gen) {
    s->last_served = 0;
    return 0;
  }
  // The detailed profile times the three steps apart.
  const b32 detailed = perf_gpu_profile_level() == 2;
  perf_gpu_scope_begin(detailed ? "g.shadows.rebuild" : "g.shadows");
  u32 used = (1u << f->cascade_count) - 1;
  u32 restore = s->cache_target.gen ? (f->cached_mask | f->redrawn_mask) & used : 0;
  b32 statics = renderer_shadow_selector_count(r) != 0;
  if (restore && f->redrawn_mask) {
    clear_tiles(s->cache_target, f, f->redrawn_mask);
    b32 drawn;
    ShadowFeatureDraws fd = {0, statics ? f->redrawn_mask & used : 0u};
    cached_triangles = draw_casters(r, s, ctx, s->cache_target, 1, 0, fd, &drawn);
    // While a caster program compiles its casters were not drawn: the content does not exist yet.
    if (!drawn) s->cache.valid &= ~f->redrawn_mask;
  }
  if (detailed) perf_gpu_scope_end(), perf_gpu_scope_begin("g.shadows.restore");
  if (restore) {
    restore_from_cache(s, restore);
    clear_tiles(s->cascades.atlas, f, used & ~restore);
  }
  if (detailed) perf_gpu_scope_end(), perf_gpu_scope_begin("g.shadows.casters");
  b32 drawn;
  b32 dynamic = dynamic_features_record(r, s);
  ShadowFeatureDraws fd = {dynamic, statics ? used & ~restore : 0u};
  u64 other_triangles = draw_casters(r, s, ctx, s->cascades.atlas, 0, restore == 0, fd, &drawn);
  renderer_set_shadow_triangles(r, cached_triangles, other_triangles);
  // When every cascade came from the cache and nothing drew over it, the atlas was last written by
  // the copy: the lit programs can sample it only once it is moved to shader reads.
  gpu_texture_barrier(gpu_get_render_target_depth(s->cascades.atlas), GPU_STATE_SHADER_READ);
  perf_gpu_scope_end();
  // What the next frame's restore must undo: where the dynamic casters drew, or the whole tile of
  // each restored cascade when a feature drew casters of its own (their extent is not known).
  renderer_caster_rects(r, s->last_rects);
  for (u32 i = 0; i < 4; i++) {
    memcpy(s->last_viewports[i], f->viewports[i], 16);
    if (dynamic && (restore >> i) & 1) {
      const f32* v = f->viewports[i];
      const f32 whole[4] = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
      memcpy(s->last_rects[i], whole, sizeof whole);
    }
  }
  s->last_served = restore;
  s->last_atlas = s->cascades.atlas;
  s->last_cache = s->cache_target;
  return 1;
}

// The shadow phase of the shadows feature is the renderer's shadow-map work.
static void shadows_caster_record(RendererState* r, const RendererPhaseContext* ctx, void*) {
  renderer_draw_shadow_maps(r, ctx);
}

static b32 shadows_is_active(void* user) { return ((ShadowsFeature*)user)->enabled; }

// After the shadow passes: the rest of `_QnShadowInput` and the soft-shadow block.
static void shadows_record(RendererState* r, const RendererPhaseContext*, void* user) {
  ShadowsFeature* s = (ShadowsFeature*)user;
  QnShadowInputBlock* in = &s->input;
  if (!s->frame_valid) in->cascade_count = 0;
  s->frame_valid = 0;
  GpuTexture depth = s->cascades.atlas.gen ? gpu_get_render_target_depth(s->cascades.atlas) : GpuTexture{};
  in->atlas_index = depth.gen ? gpu_get_texture_srv_index(depth) : 0;
  memcpy(in->shadow_color, s->shadow_color, 12);
  in->strength = s->cascades.strength;
  in->bias_scale = s->cascades.bias_scale;
  b32 jitter = renderer_has_jitter_source(r);
  in->kernel = s->filter == SHADOW_FILTER_HARD ? (jitter ? 1u : 0u) : s->cascades.kernel;
  f32 offset[2] = {0.0f, 0.0f};
  if (jitter) renderer_get_jitter(r, offset);
  in->temporal_offset = jitter ? (offset[0] + 0.5f) - floorf(offset[0] + 0.5f) + 1.0f : 0.0f;
  renderer_set_uniforms(r, s->feature_id, "_QnShadowInput", in, sizeof *in);

  QnShadowPcssBlock p = {};
  memcpy(p.cascades, s->frame.soft, sizeof p.cascades);
  p.light_tan = s->soft_off ? 0.0f : s->cascades.light_tan;
  p.rotation = fmodf((f32)(renderer_frame_counter(r) % 100000u) * 2.3999631f, 6.2831853f);
  renderer_set_uniforms(r, s->feature_id, "_QnShadowPcss", &p, sizeof p);
}

static void shadows_destroy(RendererState* r, void* user) {
  ShadowsFeature* s = (ShadowsFeature*)user;
  if (renderer_shadow_frame(r) == &s->renderer_frame) renderer_set_shadow_frame(r, nullptr);
  destroy_cache_target(s);
  destroy_atlas(s);
  Allocator* a = s->allocator;
  if (a && a->free) a->free(a->context, s);
}

u32 renderer_shadows_add(RendererState* r, Allocator* a, const void* settings) {
  if (!a) a = renderer_allocator(r);
  ShadowsFeature* s = (ShadowsFeature*)a->alloc(a->context, sizeof(ShadowsFeature), 16, 1);
  if (!s) return 0;
  s->allocator = a;
  s->renderer = r;
  s->enabled = 1;
  s->applied_quality = RENDERER_QUALITY_NONE;
  s->cascades.fade_fraction = 0.2f;
  const RendererShadowSettings* st = (const RendererShadowSettings*)settings;
  s->filter = st ? st->filter : SHADOW_FILTER_DEFAULT;
  shadow_cascades_configure(&s->cascades, st);
  if (gpu_has_device())
    s->cascades.depth_format = shadow_choose_depth_format(s->cascades.depth_format, gpu_filterable_depth_formats());
  s->shadow_color[3] = 1.0f;
  create_atlas(s);
  for (u32 k = 0; k < 4; k++)
    s->caster_record[k] =
        gpu_has_device() ? renderer_make_shadow_caster_pipeline(r, s->cascades.depth_format, k & 1, k >> 1) : -1;

  RendererFeatureDesc d = {};
  d.name = "qn_shadows";
  d.user_data = s;
  d.record[RENDERER_PHASE_SHADOW] = shadows_caster_record;
  d.record[RENDERER_PHASE_AFTER_SHADOWS] = shadows_record;
  d.destroy = shadows_destroy;
  d.quality_changed = shadows_quality_changed;
  d.is_active = shadows_is_active;
  d.outputs[0] = {"qn_shadow", 0, TEXTURE_DEFAULT_WHITE};
  d.outputs[1] = {"qn_shadow_raw", 0, TEXTURE_DEFAULT_WHITE};
  d.lighting_slots = RENDERER_LIGHTING_SHADOW;
  d.order = -1000000;
  s->feature_id = renderer_add_feature(r, &d);
  if (!s->feature_id) {
    destroy_cache_target(s);
    destroy_atlas(s);
    if (a->free) a->free(a->context, s);
    return 0;
  }
  static const QnShadowPcssBlock k_pcss = {};
  if (!renderer_named_block_data(r, "_QnShadowPcss", nullptr))
    renderer_register_uniforms(r, "_QnShadowPcss", &k_pcss, sizeof k_pcss);
  publish_atlas(r, s);
  install_provider(r, s);
  if (renderer_get_quality(r) != RENDERER_QUALITY_NONE) shadows_quality_changed(r, renderer_get_quality(r), s);
  return s->feature_id;
}

// ---- setters ----------------------------------------------------------------------------------

u32 renderer_shadows_get_atlas_size(RendererState* r) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  return s ? s->cascades.tile_size : 0;
}

void renderer_shadows_set_atlas_size(RendererState* r, u32 size) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s || size == 0 || size == s->cascades.tile_size) return;
  ShadowCascadeState* c = &s->cascades;
  u32 largest = gpu_max_texture_2d_size();
  u64 side = (u64)size * (c->tiles_x > c->tiles_y ? c->tiles_x : c->tiles_y);
  if (largest && side > largest) {
    QN_LOG_ERROR(SHADOW_LOG,
                 "renderer_shadows_set_atlas_size: an atlas of % texels exceeds the device's largest 2D texture (%); "
                 "keeping %",
                 side, largest, c->tile_size);
    return;
  }
  for (u32 i = 0; i < 4; i++) {
    u64 res = (u64)c->resolution[i] * size / c->tile_size;
    c->resolution[i] = res ? (u32)res : 1;
  }
  c->tile_size = size;
  rebuild(r, s, 1);
}

void renderer_shadows_set_cached_cascades(RendererState* r, u32 mask) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s) return;
  s->requested_cached = mask & 0xF;
  rebuild(r, s, 0);
}

void renderer_shadows_set_light(RendererState* r, f32 strength, f32 depth_bias, f32 normal_bias) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s) return;
  if (strength > 0.0f) s->cascades.strength = strength;
  if (depth_bias > 0.0f) s->cascades.depth_bias = depth_bias;
  if (normal_bias > 0.0f) s->cascades.normal_bias = normal_bias;
}

void renderer_shadows_set_source_angle(RendererState* r, f32 degrees) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s) return;
  s->cascades.light_tan = degrees > 0.0f ? tanf(degrees * QN_PI / 360.0f) : 0.0f;
}

void renderer_shadows_set_enabled(RendererState* r, b32 on) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s) return;
  s->enabled = on != 0;
  if (on) return;
  // An inactive feature writes no block in its frames: the lit programs are told now that there
  // are no cascades, or they would keep reading the last atlas drawn.
  s->input.cascade_count = 0;
  s->frame_valid = 0;
  renderer_set_uniforms(r, s->feature_id, "_QnShadowInput", &s->input, sizeof s->input);
}

void renderer_shadows_set_fade(RendererState* r, f32 fraction) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s) return;
  // Written so that NaN is refused too.
  if (!(fraction >= 0.0f && fraction <= 1.0f)) {
    QN_LOG_ERROR(SHADOW_LOG, "renderer_shadows_set_fade: fraction % is outside [0, 1]; keeping %", fraction,
                 s->cascades.fade_fraction);
    return;
  }
  s->cascades.fade_fraction = fraction == 0.0f ? 0.2f : (fraction < 0.00001f ? 0.00001f : fraction);
}

void renderer_shadows_set_filter(RendererState* r, u32 filter) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s) return;
  s->filter = filter;
  s->cascades.kernel = shadow_filter_kernel(filter);
}

void renderer_shadows_set_fit_bounds(RendererState* r, const f32 box[6]) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s) return;
  f32 b[6] = {};
  b32 on = 0;
  for (u32 k = 0; box && k < 6; k++) b[k] = box[k], on |= box[k] != 0.0f;
  ShadowCascadeState* c = &s->cascades;
  if (on == c->fit_bounds && (!on || memcmp(b, c->bounds, sizeof b) == 0)) return;
  c->fit_bounds = on;
  memcpy(c->bounds, b, sizeof b);
  rebuild(r, s, 0);
}

void renderer_shadows_set_cascades(RendererState* r, const f32 shadow_color[3], u32 count, const f32 fractions[3],
                                   f32 max_distance) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  if (!s) return;
  if (shadow_color) memcpy(s->shadow_color, shadow_color, 12);
  u32 before = shadow_cascades_effective_count(&s->cascades);
  shadow_cascades_set_cascades(&s->cascades, count, fractions);
  shadow_cascades_set_max_distance(&s->cascades, max_distance);
  if (shadow_cascades_effective_count(&s->cascades) != before) rebuild(r, s, 0);
}
