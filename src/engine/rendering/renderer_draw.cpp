// The frame: renderer_draw_frame runs the frame start on the main lane, the
// prepare stage on every lane and then the draw step, which brings the frame
// constants up to date and records the main pass pipeline. Also the phase
// recording of features and the per-view scene block.
#include "engine/core/perf_stats.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/format.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"

// Runs a frame in step across the lanes: each lane enters renderer_draw_frame, lane 0 alone
// changes the shared frame state and records, and barriers keep the stages apart. The frame start
// settles quality and feature activity before the features prepare, and begin_done tells the
// recording step not to repeat that work. Recording applies a waiting resize, flushes the buffers
// the lanes filled, then runs the further pipelines and the main one last. Feature callbacks are
// filtered by phase and render list, and they share one scene block that is rebuilt when
// scene_dirty is set or the GPU frame changes.
static b32 main_lane() {
  ThreadContext* t = tctx_lane();
  return !t || t->lane == 0;
}

// Every lane has to make the same sequence of these calls, since one that skips a meeting leaves
// the others waiting. With no lane context or a single lane it returns at once.
void renderer_all_lanes_meet() {
  ThreadContext* t = tctx_lane();
  if (t && t->lanes > 1 && t->barrier) lane_barrier_wait_all(t->barrier, t->lanes);
}

// Calls the quality-changed callback of every live feature whose notice is
// pending.
void renderer_notify_quality_change(RendererState* r) {
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (!f->live || !f->quality_pending) continue;
    // Cleared before the callback, so a notice raised during it survives for the next call. A
    // feature that is not live keeps its notice.
    f->quality_pending = 0;
    if (f->quality_changed) f->quality_changed(r, r->quality, f->user_data);
  }
}

// A feature's GPU scope name ("p.name" for its prepare, "f.name" for its recording), made once.
static const char* feature_zone(RendererState* r, RendererFeature* f, const char** zone, const char* pattern) {
  // The name is kept through the caller's pointer, so each kind of zone needs its own field; the
  // pattern matters only on the first call.
  if (!*zone) {
    auto pack = fmt_pack((const char*)f->name);
    FormatArgs args = pack.args();
    *zone = format_alloc(&r->allocator, pattern, &args).value;
  }
  return *zone;
}


// Main lane only. Quality is decided first because the notices, the material quality and the
// feature activity follow from it, and the prepares come last so that they run with all of it
// settled.
static void frame_start(RendererState* r, const RendererBeginFrameDesc* desc) {
  renderer_settle_materials(r);
  renderer_process_material_reloads(r);
  renderer_quality_frame(r, desc->camera);
  renderer_notify_quality_change(r);
  renderer_apply_material_quality(r);
  renderer_update_feature_activity(r);
  r->begin_done = 1;
  RendererPrepareInfo info = {};
  info.camera = desc->camera;
  info.output_width = r->display_width;
  info.output_height = r->display_height;
  info.time = desc->time;
  // Read once, so each scope begun in the loop is also ended.
  b32 zones = perf_gpu_profile_level() != 0;
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (!f->live || !f->active || !f->prepare) continue;
    if (zones) perf_gpu_scope_begin(feature_zone(r, f, &f->prepare_zone, "p.%"));
    f->prepare(r, &info, f->user_data);
    if (zones) perf_gpu_scope_end();
  }
}

void renderer_draw_frame(RendererState* r, const RendererBeginFrameDesc* in) {
  b32 main = main_lane();
  if (main) renderer_sample_count_poll(r);
  // Stored before the meeting, so the lanes read a finished copy after it. A null camera leaves
  // the previous frame's copy in use, and desc.camera is therefore never null.
  if (main && in->camera) r->frame_camera = *in->camera;
  renderer_all_lanes_meet();
  RendererBeginFrameDesc desc = *in;
  desc.camera = r->camera_override ? &r->override_camera : &r->frame_camera;
  if (main) {
    // A quality that is not below RENDERER_QUALITY_NONE is shown as -1, and the temporal mode
    // takes precedence over a spatial upscaler.
    PerfRenderInfo info = {(i32)(r->quality < RENDERER_QUALITY_NONE ? r->quality : -1),
                           (i32)r->render_width,
                           (i32)r->render_height,
                           (i32)r->display_width,
                           (i32)r->display_height,
                           r->render_mode == RENDERER_MODE_TAAU                 ? "taau"
                           : r->final_state && r->final_state->spatial_upscaler ? "upscaler"
                                                                                : "off"};
    perf_set_render_info(&info);
    frame_start(r, &desc);
    renderer_update_foveation(r, desc.camera);
    // From here to the end of the frame renderer_apply_pending_resize does nothing, which leaves
    // the draw step to change the render size.
    r->in_frame = 1;
  }
  perf_scope_begin("r.drain");
  // The parity alternates between 0 and 1: frame 6 passes 0 and frame 7 passes 1.
  renderer_texture_upload_stage(r, (u32)(r->frame_counter & 1));
  // Submesh decodes queued by deferred uploads: every lane claims entries until none are left.
  if (r->geometry) {
    // The first meeting lets every lane finish its upload stage before entries are claimed; the
    // second makes sure no lane is still decoding when the main lane ends the drain.
    renderer_all_lanes_meet();
    geometry_pool_drain_lane(r->geometry);
    renderer_all_lanes_meet();
    if (main) geometry_pool_drain_end(r->geometry);
  }
  perf_scope_end();
  perf_scope_begin("r.prepare");
  renderer_prepare_frame(r, &desc);
  perf_scope_end();
  perf_scope_begin("r.draw");
  renderer_record_frame(r, &desc);
  perf_scope_end();
  // The other lanes do not wait for this: after the meeting inside renderer_record_frame they may
  // leave while the main lane is still recording.
  if (main) {
    r->scene_color_target = GpuRenderTarget{};  // a transient target: valid for this frame only
    r->in_frame = 0;
    r->frame_counter++;
    // The counter has already moved on, so this is the parity of the coming frame: after frame 6
    // it is 1.
    if (r->blendshapes) blendshapes_set_parity(r->blendshapes, (u32)(r->frame_counter & 1));
  }
}

void renderer_decode_clear_color(const RendererState* r, const RendererBeginFrameDesc* desc, f32 out[4]) {
  memset(out, 0, 16);
  if (!desc || desc->no_clear_color) return;
  // The sRGB curve, linear near black and a power above it: 0.5 becomes about 0.214. Alpha is
  // copied as it is.
  for (u32 i = 0; i < 3; i++) {
    f32 x = desc->clear_color[i];
    out[i] = x > 0.04045f ? powf(x * 0.94786733f + 0.052132703f, 2.4f) : x * 0.07739938f;
  }
  out[3] = desc->clear_color[3];
  // Colour is multiplied by alpha after decoding, so the product is taken in linear space: 0.214
  // at alpha 0.5 gives 0.107.
  if (r->tile_coverage)
    for (u32 i = 0; i < 3; i++) out[i] *= out[3];
}

void renderer_update_light_constants(RendererState* r, const Camera* camera) {
  (void)camera;
  // Each step of ev100 doubles the scale and halves the exposure and the light intensities: ev100
  // 3 gives scale 8 and an exposure of about 0.104.
  f32 scale = exp2f(r->ev100);
  f32 exposure = 0.8333333f / scale;
  r->scene.pre_exposure = exposure;
  LightParams* l = &r->scene.lights;
  for (u32 i = 0; i < r->light_count && i < 4; i++) {
    l->directional[i].intensity = r->light_intensity_of[i] * 0.26525822f / scale;
    // The colour is copied afresh on each call, so the main light factor below does not build up
    // from frame to frame.
    memcpy(l->directional[i].color, r->light_rows[i][1], 12);
  }
  if (r->main_light_fn && r->light_count) {
    RendererFeature* f = renderer_feature_get(r, r->main_light_feature);
    if (f && f->live && f->active) {
      // Starts at one, so a callback that leaves a channel alone leaves that channel's colour
      // unchanged.
      f32 factor[3] = {1, 1, 1};
      r->main_light_fn(r->main_light_user, r->light_rows[0][0], r->light_rows[0][1], r->light_intensity_of[0], factor);
      for (u32 c = 0; c < 3; c++) l->directional[0].color[c] *= factor[c];
    }
  }
  l->ambient_intensity = exposure * r->ambient_intensity;
  r->scene_dirty = 1;
}

void renderer_record_frame(RendererState* r, const RendererBeginFrameDesc* desc) {
  // Waits for all lanes to finish preparing, since the main lane goes on to flush the buffers they
  // filled.
  renderer_all_lanes_meet();
  if (!main_lane()) return;
  RendererBeginFrameDesc zero = {};
  if (!desc) desc = &zero;
  // Taken when no frame start ran before this call.
  if (!r->begin_done) {
    renderer_quality_frame(r, desc->camera);
    renderer_notify_quality_change(r);
  }
  // After the quality step, which may ask for a new size, and before the mip bias, which is
  // computed from the render width.
  renderer_apply_draw_step_resize(r);
  renderer_update_mip_bias(r);
  if (!r->begin_done) renderer_update_feature_activity(r);
  // Cleared only after its second test above, so that the next frame has to earn it again.
  r->begin_done = 0;
  r->recording_feature = -1;
  r->in_draw = 1;
  r->debug_view = GpuTexture{};
  r->motion_drawn = 0;
  r->depth_resolved = 0;
  r->output_acquired = 0;
  r->lighting_dirty = 1;
  // May point at the local zero description, so it must be null again before this function
  // returns.
  r->frame_desc = desc;
  renderer_update_light_constants(r, desc->camera);
  renderer_follow_window(r);
  if (r->geometry) geometry_pool_release_deferred(r->geometry, gpu_frame_index());
  if (r->blendshapes) blendshapes_frame_begin(r->blendshapes, gpu_frame_index());
  // The flushes come before any pipeline records, so the draws find this frame's data in the
  // buffers.
  GpuStagedBuffer* staged[2] = {&r->material_buffer, &r->draw_data};
  gpu_staged_buffers_flush(staged, 2);
  gpu_stream_buffer_flush(&r->transforms);
  gpu_stream_buffer_flush(&r->instance_indices);
  gpu_stream_buffer_flush(&r->bone_palette);
  if (r->shadows_enabled) gpu_stream_buffer_flush(&r->shadow_indices);
  r->scene.render_width = r->render_width;
  r->scene.render_height = r->render_height;
  if (desc->camera) {
    r->scene.near_plane = desc->camera->near_plane;
    r->scene.far_plane = desc->camera->far_plane;
  }
  r->scene.time = desc->time;
  // The size, planes and time have changed since the last block was built, so
  // renderer_scene_params must not reuse it.
  r->scene_dirty = 1;
  renderer_decode_clear_color(r, desc, r->frame_clear);
  rp_resize_pipelines(r);

  for (u32 j = 0; j < 3; j++) {
    RendererPipelineState* ps = r->further_pipelines[j];
    if (!ps) continue;
    // The further pipelines use bits 8, 16 and 32, and the main one uses bit 1.
    r->current_render_lists = (u8)(1u << (j + 3));
    r->extra_recording = 1;
    PassPipelineRun run;
    rp_run_init(&run, r, ps, j + 1, desc, r->frame_clear);
    // The run lives on the stack of this iteration, so the pointer is good only during the
    // callback; it is cleared once all pipelines are done.
    r->frame_run = &run;
    ps->desc.frame(r, ps->user);
  }
  r->extra_recording = 0;
  r->current_render_lists = 1;
  if (r->main_pipeline) {
    PassPipelineRun run;
    rp_run_init(&run, r, r->main_pipeline, 0, desc, r->frame_clear);
    r->frame_run = &run;
    r->main_pipeline->desc.frame(r, r->main_pipeline->user);
  }
  r->frame_run = nullptr;
  r->frame_desc = nullptr;
  renderer_transient_pool_end_frame(r);
  r->in_draw = 0;
}

// ---- phase recording ------------------------------------------------------------------------

static b32 feature_runs(const RendererState* r, const RendererFeature* f, u32 phase, const RendererPhaseContext* ctx) {
  if (!f->live || !f->active || !f->record[phase]) return 0;
  // A mask of 9 records in the main pipeline (1) and the first further one (8), but not in the
  // second (16). A mask of zero means the main pipeline only, which the next line enforces.
  if (f->render_lists && !(f->render_lists & r->current_render_lists)) return 0;
  if (r->extra_recording && !f->render_lists) return 0;
  if (phase == RENDERER_PHASE_SHADOW) {
    if (f->shadow_selector != ctx->selector) return 0;
    // The shadow provider's feature opens the caster passes and records the other features inside
    // them (with the shadow frame in the context); the phase itself records only the provider.
    const RendererFeature* provider = r->shadow_provider_set && r->shadow_provider.feature
                                          ? renderer_feature_get((RendererState*)r, r->shadow_provider.feature)
                                          : nullptr;
    if (provider && (f == provider) != (ctx->shadow_frame == nullptr)) return 0;
  }
  return 1;
}

// Works on a copy of the context, so what is filled in here does not reach the caller. Features
// record in the order of the phase's list.
void renderer_record_phase(RendererState* r, u32 phase, const RendererPhaseContext* in) {
  RendererPhaseContext ctx = *in;
  ctx.phase = phase;
  ctx.frame = r->frame_counter;
  b32 per_view = r->view_count >= 2 && r->output_mode != RENDERER_OUTPUT_TILE && phase != RENDERER_PHASE_SHADOW &&
                 phase != RENDERER_PHASE_AFTER_SHADOWS && phase != RENDERER_PHASE_BEFORE_SHADOWS;
  // A caller that has set its own view count keeps its count and matrices.
  if (per_view && !ctx.view_count) {
    ctx.view_count = r->view_count < 3 ? r->view_count : 3;
    for (u32 v = 0; v < ctx.view_count && v < 2; v++) {
      if (phase == RENDERER_PHASE_OVERLAY)
        memcpy(ctx.view_projs[v], r->eye_cameras[v].view_proj, 64);
      else
        memcpy(ctx.view_projs[v], r->eyes[v].view_proj, 64);
    }
  }
  const RendererU32List* list = &r->phase_lists[phase];
  // Outside a pass's GPU scope each feature's work has its own, named after the feature.
  const b32 zones = perf_gpu_profile_level() != 0 && !perf_gpu_scope_is_open();
  // This needs an open scope and zones needs none, so at most one of the two is set.
  const b32 split = perf_gpu_profile_level() == 2 && phase == RENDERER_PHASE_OVERLAY && perf_gpu_scope_is_open();
  for (u32 i = 0; i < list->count; i++) {
    u32 slot = list->items[i];
    RendererFeature* f = &r->features[slot];
    if (!feature_runs(r, f, phase, &ctx)) continue;
    r->recording_feature = (i32)slot;
    r->recording_phase = phase;
    // Read again for each feature, so one that replaces the colour while recording hands its
    // result to the next.
    if (phase == RENDERER_PHASE_AFTER_RESOLVE) ctx.post_color = r->post_color;
    if (zones) perf_gpu_scope_begin(feature_zone(r, f, &f->record_zone, "f.%"));
    // The detailed profile splits the overlay pass at each feature, so each has its own zone.
    if (split && renderer_overlay_suspend(r, nullptr)) {
      // The scope is swapped while the pass is suspended. One scope ends and one begins, so the
      // number of open scopes is the same after the phase as before.
      perf_gpu_scope_end();
      perf_gpu_scope_begin(feature_zone(r, f, &f->split_zone, "o.%"));
      renderer_overlay_resume(r);
    }
    f->record[phase](r, &ctx, f->user_data);
    if (zones) perf_gpu_scope_end();
  }
  r->recording_feature = -1;
}

// Overwrites only the fields that depend on the eye, so the block must already hold a copy of the
// shared scene.
void renderer_eye_scene_fields(const RendererState* r, u32 eye, SceneParams* sp) {
  const RendererEyeConstants* e = &r->eyes[eye];
  memcpy(sp->view_proj, e->view_proj, 64);
  memcpy(sp->view, e->view, 64);
  memcpy(sp->view_proj_unjittered, e->view_proj_unjittered, 64);
  memcpy(sp->prev_view_proj, e->prev_view_proj, 64);
  memcpy(sp->camera_pos, e->camera_pos, 12);
  sp->near_plane = e->near_plane;
  sp->far_plane = e->far_plane;
  memcpy(sp->inv_view_proj_rot, e->inv_view_proj_rot, 64);
  sp->projection_override = e->projection;
}

// Code that changes r->scene must set scene_dirty, or callers in the same GPU frame go on getting
// the earlier block.
GpuUniformRange renderer_scene_params(RendererState* r) {
  u64 frame = gpu_frame_index();
  if (!r->scene_dirty && r->scene_range_valid && r->scene_range_frame == frame) return r->scene_range;
  u32 views = r->view_count > 1 ? r->view_count : 1;
  void* cpu = nullptr;
  GpuUniformRange range = gpu_alloc_uniforms(views * (u32)sizeof(SceneParams), &cpu);
  // The dirty flag stays set when the allocation fails, so the next call tries again.
  if (!cpu || !range.size) return range;
  for (u32 v = 0; v < views; v++) {
    SceneParams* sp = (SceneParams*)((u8*)cpu + v * sizeof(SceneParams));
    *sp = r->scene;
    // Views past the second keep the shared camera fields.
    if (views >= 2 && v < 2) renderer_eye_scene_fields(r, v, sp);
  }
  r->scene_dirty = 0;
  r->scene_range = range;
  r->scene_range_frame = frame;
  r->scene_range_valid = 1;
  return range;
}

// ---- the scene depth ------------------------------------------------------------------------

void renderer_resolve_scene_depth(RendererState* r) {
  // The flag is cleared at the start of each recording, so the depth is resolved at most once a
  // frame however often this is called.
  if (r->sample_count < 2 || r->depth_resolved) return;
  RendererPipelineState* ps = r->main_pipeline;
  // Image 0 has a target only when bit 0 of the mask is set.
  if (!ps || !(ps->desc.mapped_images & 1)) return;
  GpuRenderTarget t = ps->handles[ps->desc.image_targets[0].target];
  if (t.gen) gpu_resolve_render_target_depth(t);
  r->depth_resolved = 1;
}

GpuTexture renderer_scene_depth_texture(RendererState* r) {
  if (r->opaque_depth_copy) return gpu_get_render_target_depth(r->opaque_depth_target);
  RendererPipelineState* ps = r->main_pipeline;
  if (!ps || !(ps->desc.mapped_images & 1)) return GpuTexture{};
  GpuRenderTarget t = ps->handles[ps->desc.image_targets[0].target];
  return t.gen ? gpu_get_render_target_depth(t) : GpuTexture{};
}

// ---- per-model GPU zones ---------------------------------------------------------------------

const char* renderer_model_zone_name(RendererState* r, const DrawBucket* b) {
  // Counts triangles over all instances: 10 instances of 6000 indices make 20000 and are cheap, 20
  // make 40000 and are not. The product is taken in 64 bits.
  b32 cheap = (u64)b->instance_count * (b->index_count / 3) < 30000;
  // The cheap buckets of a pipeline share one key, with the low half all ones, and so one zone.
  // The others get a zone for each first index.
  u64 key = (u64)b->pipeline << 32 | (cheap ? 0xFFFFFFFFu : b->first_index);
  for (u32 i = 0; i < r->zone_name_count; i++)
    if (r->zone_names[i].key == key) return r->zone_names[i].name;
  const char* path = b->pipeline < r->pipeline_record_count ? r->pipeline_records[b->pipeline].name : "";
  // Keeps what follows the last slash: "a/b/rock" becomes "rock". With pipeline 12 the zone is
  // "m.rock#12.rest" or, for first index 900, "m.rock#12.900".
  const char* tail = path;
  for (const char* c = path; *c; c++)
    if (*c == '/') tail = c + 1;
  String name;
  if (cheap) {
    auto pack = fmt_pack(tail, b->pipeline);
    FormatArgs args = pack.args();
    name = format_alloc(&r->allocator, "m.%#%.rest", &args);
  } else {
    auto pack = fmt_pack(tail, b->pipeline, b->first_index);
    FormatArgs args = pack.args();
    name = format_alloc(&r->allocator, "m.%#%.%", &args);
  }
  if (r->zone_name_count == r->zone_name_capacity) {
    u32 cap = r->zone_name_capacity ? r->zone_name_capacity * 2 : 32;
    // Only the table moves when it doubles. The name strings come from the allocator, so pointers
    // returned earlier stay good.
    RendererZoneName* grown = arena_push_array<RendererZoneName>(r->arena, cap);
    if (r->zone_name_count) memcpy(grown, r->zone_names, sizeof(RendererZoneName) * r->zone_name_count);
    r->zone_names = grown;
    r->zone_name_capacity = cap;
  }
  r->zone_names[r->zone_name_count++] = RendererZoneName{key, name.value};
  return name.value;
}

// Expects a pass and a GPU scope to be open. The pass is ended first so that the scope changes
// between passes, and a result of 0 means the current pass was left alone.
b32 renderer_split_pass_for_zone(RendererState* r, const char* zone) {
  if (!r->model_zones || !zone) return 0;
  gpu_end_pass();
  perf_gpu_scope_end();
  perf_gpu_scope_begin(zone);
  GpuPassDesc d = {};
  d.render_target = r->pass_target;
  // Colour and depth are loaded, not cleared, so the draws made before the split remain.
  d.load_color = 1;
  d.load_depth = 1;
  d.skip_resolve = 1;
  gpu_begin_pass(&d);
  return 1;
}

// ---- accessors ------------------------------------------------------------------------------

RendererView* renderer_main_view(RendererState* r) { return &r->main_view; }

// Null unless there are at least two views and i names one of the first two.
const Camera* renderer_eye_camera(RendererState* r, u32 i) {
  return r->view_count >= 2 && i < r->view_count && i < 2 ? &r->eye_cameras[i] : nullptr;
}

// A count of zero also gives 1, so callers can rely on at least one view.
u32 renderer_view_count(const RendererState* r) { return r->view_count > 1 ? r->view_count : 1; }

b32 renderer_is_taau(const RendererState* r) { return r->render_mode == RENDERER_MODE_TAAU; }
