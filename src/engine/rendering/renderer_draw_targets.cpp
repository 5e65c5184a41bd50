// Targets that live for one frame (pooled by exact shape and reused the next
// frame) and the foveation image that lowers the shading rate away from each
// eye's centre.
#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"

// Hands out render targets from a pool in the renderer state and keeps the foveation image in step
// with the cameras. A request claims a free entry of the same shape or adds a new one, and the
// claim lasts until the end-of-frame call releases the entries and destroys those long unclaimed.
// The foveation update works out each eye's centre in pixels, has the grid function fill one rate
// byte per tile, and makes a new image only when its inputs have changed enough.
#define TRANSIENT_KEEP_FRAMES 121u
#define TRANSIENT_POOL_LIMIT 256u

GpuRenderTarget renderer_transient_target(RendererState* r, const RendererTransientTargetDesc* d) {
  QN_ASSERT_MSG(is_main_thread(), "renderer_transient_target: main thread only");
  // Zero becomes one before the search, so descriptions asking for 0 and for 1 share an entry.
  u32 samples = d->sample_count ? d->sample_count : 1;
  u32 layers = d->layer_count ? d->layer_count : 1;
  for (u32 i = 0; i < r->transient_count; i++) {
    RendererTransientEntry* e = &r->transient_pool[i];
    if (e->in_use || e->width != d->width || e->height != d->height || e->format != d->format ||
        e->samples != samples || e->layers != layers)
      continue;
    e->in_use = 1;
    e->last_frame = r->frame_counter;
    return e->target;
  }
  GpuRenderTargetDesc td = {};
  td.name = d->name ? d->name : "renderer: transient";
  td.width = d->width;
  td.height = d->height;
  td.color_count = 1;
  td.color_formats[0] = d->format;
  td.sample_count = samples;
  td.view_count = layers > 1 ? layers : 0;
  GpuRenderTarget t = gpu_make_render_target(&td);
  // A failed target gets no entry, so the next request tries again.
  if (!t.gen) return t;
  if (r->transient_count == r->transient_capacity) {
    u32 limit = r->transient_limit ? r->transient_limit : TRANSIENT_POOL_LIMIT;
    // Capacity doubles from 8 and is cut to the limit: with a limit of 20 it goes 8, 16, 20, and
    // the 21st target is refused below.
    u32 cap = r->transient_capacity ? r->transient_capacity * 2 : 8;
    if (cap > limit) cap = limit;
    if (cap <= r->transient_count) {
      QN_LOG_ERROR(RLOG,
                   "renderer_transient_target: the pool holds % targets; % is "
                   "not pooled",
                   r->transient_count, td.name);
      gpu_destroy_render_target(t);
      return GpuRenderTarget{};
    }
    RendererTransientEntry* grown = arena_push_array<RendererTransientEntry>(r->arena, cap);
    if (r->transient_count) memcpy(grown, r->transient_pool, sizeof(RendererTransientEntry) * r->transient_count);
    r->transient_pool = grown;
    r->transient_capacity = cap;
  }
  RendererTransientEntry* e = &r->transient_pool[r->transient_count++];
  *e = RendererTransientEntry{d->width, d->height, d->format, samples,          layers,
                              d->flags, d->name,   t,         r->frame_counter, 1};
  return t;
}

void renderer_transient_pool_end_frame(RendererState* r) {
  for (u32 i = 0; i < r->transient_count;) {
    RendererTransientEntry* e = &r->transient_pool[i];
    e->in_use = 0;
    // An entry last claimed in frame 100 survives the end of frame 220 (age 120) and goes at the
    // end of frame 221.
    if (r->frame_counter - e->last_frame >= TRANSIENT_KEEP_FRAMES) {
      gpu_destroy_render_target(e->target);
      *e = r->transient_pool[--r->transient_count];
      // The former last entry now sits at i and has not been looked at, so i stays.
      continue;
    }
    i++;
  }
}

// ---- foveation ------------------------------------------------------------------------------

void renderer_foveation_grid(u32 level, u32 w, u32 h, u32 t, u32 views, const f32 centres[][2], b32 extra_rates,
                             u32 samples, u8* out) {
  // Squared radii, compared with d2 without a square root: 0.2025 is 0.45 squared. Levels other
  // than 1 and 2 keep this pair.
  f32 inner = 0.2025f, outer = 0.5625f;
  if (level == 1) inner = 0.64f, outer = 4.0f;
  if (level == 2) inner = 0.36f, outer = 0.81f;
  u32 cols = (w + t - 1) / t, rows = (h + t - 1) / t;
  for (u32 y = 0; y < rows; y++) {
    for (u32 x = 0; x < cols; x++) {
      f32 px = (x + 0.5f) * t, py = (y + 0.5f) * t;
      f32 best = 1e30f;
      for (u32 v = 0; v < views; v++) {
        f32 dx = (px - centres[v][0]) * 2.0f / w, dy = (py - centres[v][1]) * 2.0f / h;
        f32 d2 = dx * dx + dy * dy;
        // The nearest eye decides, so one grid serves both views and a tile is coarse only when it
        // is far from each centre.
        if (d2 < best) best = d2;
      }
      u8 rate = 0;
      if (best > outer && extra_rates && samples <= 1)
        rate = 10;
      else if (best > inner)
        rate = 5;
      out[y * cols + x] = rate;
    }
  }
}

void renderer_update_foveation(RendererState* r, const Camera* camera) {
  if (!r->foveation_level) {
    if (r->foveation_image.gen) gpu_destroy_texture(r->foveation_image);
    r->foveation_image = GpuTexture{};
    return;
  }
  GpuShadingRateCaps caps = gpu_shading_rate_caps();
  if (!caps.supported || !caps.tile_size) return;
  const u32 t = caps.tile_size;
  u32 views = r->view_count > 1 ? r->view_count : 1;
  if (views > 2) views = 2;
  f32 centres[2][2];
  b32 top_left = !gpu_swapchain_conventions().origin_bottom_left;
  for (u32 v = 0; v < views; v++) {
    const Camera* c = views > 1 ? &r->eye_cameras[v] : camera;
    // The off-centre terms of the projection shift the eye's centre: 0 gives the middle, and p20 =
    // 0.2 at width 1000 gives 400.
    f32 p20 = c->proj[8], p21 = c->proj[9];
    centres[v][0] = (0.5f - 0.5f * p20) * r->render_width;
    centres[v][1] = (top_left ? 0.5f + 0.5f * p21 : 0.5f - 0.5f * p21) * r->render_height;
  }
  u32 want[5] = {r->foveation_level, r->render_width, r->render_height, views, r->sample_count};
  b32 rebuild = !r->foveation_image.gen || memcmp(want, r->foveation_built, sizeof want) != 0;
  // Compared with the centres of the last build, not the last frame, so slow drift adds up until
  // it passes a quarter tile (4 pixels for a 16-pixel tile).
  for (u32 v = 0; v < views && !rebuild; v++)
    rebuild = fabsf(centres[v][0] - r->foveation_centres[v][0]) > t / 4.0f ||
              fabsf(centres[v][1] - r->foveation_centres[v][1]) > t / 4.0f;
  if (!rebuild) return;
  memcpy(r->foveation_centres, centres, sizeof centres);
  u32 cols = (r->render_width + t - 1) / t, rows = (r->render_height + t - 1) / t;
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, (u64)cols * rows + 64, QN_MB(1));
  u8* grid = (u8*)arena_push(scratch.arena, (u64)cols * rows, 16, 0);
  renderer_foveation_grid(r->foveation_level, r->render_width, r->render_height, t, views, centres,
                          caps.additional_rates, r->sample_count, grid);
  if (r->foveation_image.gen) gpu_destroy_texture(r->foveation_image);
  GpuShadingRateImageDesc d = {cols, rows, grid};
  r->foveation_image = gpu_make_shading_rate_image(&d);
  scratch_end(&scratch);
  memcpy(r->foveation_built, want, sizeof want);
}
