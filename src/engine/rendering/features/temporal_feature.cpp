// The temporal feature: temporal anti-aliasing, or in the temporal-upscaling mode the temporal
// upscaler, wired into the renderer. It is the renderer's jitter source, resolves the frame first of all after-resolve features, hands the result on as
// the frame's post colour with the final pass's sharpening, and follows resizes and camera cuts.
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/features/temporal_params.h"
#include "engine/rendering/renderer_feature.h"
#include <math.h>

#include "lib/thread_context.h"
#include "lib/log.h"

// The milliseconds since the previous upscaled frame: 16.6 for the first frame and whenever the
// phase time did not move forward (a reset of the clock).
f32 temporal_frame_dt_ms(TemporalState* s, f32 time) {
  // A stored time of 0 counts as no previous frame. With 2.000 stored, a time of 2.010 gives about
  // 10 ms, while 2.000 again or 1.500 gives 16.6.
  f32 dt = s->last_time > 0 && time > s->last_time ? (time - s->last_time) * 1000.0f : 16.6f;
  // Stored even when the clock went back, so the next frame is measured from the new time.
  s->last_time = time;
  return dt;
}

static void upscaler_record(RendererState* r, const RendererPhaseContext* ctx, TemporalState* s) {
  Taau* t = &s->taau;
  if (s->promote_when_loaded && !gpu_temporal_upscaler_loading()) {
    // Cleared before the attempt, so promotion is tried once, on the first recorded frame after
    // loading has ended, whether or not it succeeds.
    s->promote_when_loaded = 0;
    if (!t->hardware && taau_promote_to_hardware(t)) {
      QN_LOG_INFO("features", "upscale: promoted to hardware");
      renderer_request_resize(r);
    }
  }
  TaauInputs in = {};
  in.color = ctx->hdr_color;
  in.velocity = ctx->motion_vectors;
  in.depth_alt = ctx->depth_alt;
  in.reactive = ctx->reactive;
  in.opaque = ctx->opaque_color;
  in.depth = ctx->scene_depth;
  // Advances the stored time even if a missing texture ends the frame below, so a skipped frame
  // does not lengthen the next interval.
  in.dt_ms = temporal_frame_dt_ms(s, ctx->time);
  in.exposure = renderer_get_exposure(r);
  u32 layers = renderer_stereo_layer_count(r);
  u32 views = layers > 1 ? layers : 1;
  // `in.views` has four entries, hence the second bound. Without stereo the single pass takes the
  // phase's own camera.
  for (u32 v = 0; v < views && v < 4; v++) {
    const Camera* cam = layers > 1 ? renderer_eye_camera(r, v) : ctx->camera;
    // A missing eye camera leaves that view's entry all zero.
    if (!cam) continue;
    f32 tan[4];
    camera_frustum_tangents(cam, cam->aspect, tan);
    // An off-centre frustum has unequal sides, so the larger magnitude of each pair is kept:
    // tangents of magnitude 1.2 and 0.9 give 1.2, which covers both sides.
    in.views[v] = {cam->near_plane, cam->far_plane, fmaxf(fabsf(tan[1]), fabsf(tan[0])),
                   fmaxf(fabsf(tan[3]), fabsf(tan[2]))};
  }
  // The reactive and opaque textures are not required here and may reach the upscaler empty.
  if (!in.color.gen || !in.velocity.gen || !in.depth.gen || !in.depth_alt.gen) return;
  GpuTexture out = taau_record(t, &in);
  if (!out.gen) return;  // the programs are still compiling
  renderer_set_post_color(r, out);
  renderer_set_final_sharpen(r, t->sharpness, t->hardware ? 1 : 2);
}

static void temporal_feature_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  TemporalState* s = (TemporalState*)user;
  if (!s->enabled || !ctx->hdr_color.gen) return;
  if (s->mode == 1) {
    upscaler_record(r, ctx, s);
    return;
  }
  TaaInputs in = {};
  in.color = ctx->hdr_color;
  in.velocity = ctx->motion_vectors;
  in.reactive = ctx->reactive;
  in.depth = ctx->scene_depth;
  in.exposure = renderer_get_exposure(r);
  if (!in.velocity.gen || !in.reactive.gen || !in.depth.gen) return;
  // Only the software resolve draws with this pipeline. Until its status is 1 the frame's post
  // colour is left as it was.
  if (!s->taa.hardware && gpu_pipeline_status(s->taa.pipeline) != 1) return;
  // Must be set before `taa_record`, and is refreshed per frame so that a quality change takes
  // effect at once.
  s->taa.low = renderer_get_quality(r) == RENDERER_QUALITY_LOW;
  renderer_set_post_color(r, taa_record(&s->taa, &in));
  renderer_set_final_sharpen(r, s->taa.sharpness, 1);
}

static void temporal_feature_jitter(void* user, f32 projection[16], f32 out[2]) {
  TemporalState* s = (TemporalState*)user;
  if (s->mode == 1)
    taau_jitter(&s->taau, projection, out);
  else
    taa_jitter(&s->taa, projection, out);
}

// `sizes` holds the render width and height, then the output width and height. Anti-aliasing works
// at one size and takes just the first pair.
static void temporal_feature_resize(RendererState*, const u32 sizes[4], void* user) {
  TemporalState* s = (TemporalState*)user;
  if (s->mode == 1)
    taau_resize(&s->taau, sizes[0], sizes[1], sizes[2], sizes[3]);
  else
    taa_resize(&s->taa, sizes[0], sizes[1]);
}

static void temporal_feature_camera_cut(RendererState*, u32 reason, void* user) {
  TemporalState* s = (TemporalState*)user;
  // Other reasons keep the accumulated history.
  if (reason != 0) return;
  if (s->mode == 1) {
    s->taau.history_valid = 0;
    s->taau.frame = 0;
  } else {
    s->taa.history_valid = 0;
    s->taa.frame = 0;
  }
}

// Shared by the destroy callback and the failed registration; `mode` must still be the one the
// module was initialised with.
static void destroy_module(TemporalState* s) {
  if (s->mode == 1)
    taau_destroy(&s->taau);
  else
    taa_destroy(&s->taa);
}

static void temporal_feature_destroy(RendererState*, void* user) {
  TemporalState* s = (TemporalState*)user;
  // Read out first because the pointer lives in the record about to be freed.
  Allocator* a = s->allocator;
  destroy_module(s);
  post_feature_free(a, s);
}

// Returns the feature id, or 0 when allocation or registration fails. Once registered, the record
// is released through the destroy callback.
u32 renderer_temporal_add(RendererState* r, Allocator* a, const RendererTemporalAddDesc* desc) {
  QN_ASSERT_MSG(is_main_thread(), "renderer_temporal_add: main thread only");
  TemporalState* s = (TemporalState*)a->alloc(a->context, sizeof(TemporalState), 16, 1);
  if (!s) return 0;
  s->allocator = a;
  s->enabled = 1;
  // Chosen once, before either module is initialised: the callbacks use it to pick which of the
  // two records is live.
  s->mode = renderer_is_taau(r) ? 1 : 0;
  RendererTemporalAddDesc none = {1, {0, 0, 0}, 0};
  if (!desc) desc = &none;
  u32 w = 0, h = 0, W = 0, H = 0;
  renderer_get_render_size(r, &w, &h);
  renderer_get_resolve_size(r, &W, &H);
  if (s->mode == 1) {
    s->promote_when_loaded = desc->hardware_pending;
    // The three settings land, in order, in `force_mobile`, `force_desktop` and
    // `hardware_depth_alt`.
    TaauDesc td = {w, h, W, H, renderer_get_render_scale(r), 0.5f, desc->software, desc->settings[0],
                   desc->settings[1], desc->settings[2], renderer_stereo_layer_count(r)};
    taau_init(&s->taau, &td);
  } else {
    // Jitter phases and sharpness stay 0, which selects the defaults of 16 and 0.4.
    TaaDesc td = {};
    td.width = w;
    td.height = h;
    td.software_only = desc->software;
    td.view_count = renderer_view_count(r);
    taa_init(&s->taa, &td);
  }
  RendererFeatureDesc fd = {};
  // `renderer_temporal_state` finds the feature by these exact names, so they must change
  // together.
  fd.name = s->mode == 1 ? "qn_taau" : "qn_taa";
  fd.user_data = s;
  fd.record[RENDERER_PHASE_AFTER_RESOLVE] = temporal_feature_record;
  fd.reads = 29;
  fd.writes = 24;
  fd.resize = temporal_feature_resize;
  fd.camera_cut = temporal_feature_camera_cut;
  fd.destroy = temporal_feature_destroy;
  fd.order = -1000000;
  fd.stereo_layers = 1;
  s->feature_id = renderer_add_feature(r, &fd);
  // The feature was not taken on, so the module and its record are released here.
  if (!s->feature_id) {
    destroy_module(s);
    post_feature_free(a, s);
    return 0;
  }
  // Needs the id, so it can only follow a successful registration.
  renderer_set_jitter_source(r, s->feature_id, temporal_feature_jitter, s);
  return s->feature_id;
}

TemporalState* renderer_temporal_state(RendererState* r) {
  u32 id = renderer_find_feature(r, "qn_taa");
  if (!id) id = renderer_find_feature(r, "qn_taau");
  return id ? (TemporalState*)renderer_feature_data(r, id) : nullptr;
}

void renderer_temporal_set_enabled(RendererState* r, u32 enabled) {
  TemporalState* s = renderer_temporal_state(r);
  // Does nothing without a temporal feature; any non-zero value is stored as 1.
  if (s) s->enabled = enabled ? 1 : 0;
}

u32 renderer_temporal_uses_hardware(RendererState* r) {
  TemporalState* s = renderer_temporal_state(r);
  return s ? (s->mode == 1 ? s->taau.hardware : s->taa.hardware) : 0;
}
