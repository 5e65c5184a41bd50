// What a test reads and sets of the renderer's state (state_probe_internal.h).
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/motion_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "engine/rendering/quality_internal.h"

// Gives tests narrow functions onto a live RendererState. Getters return a value or a pointer into
// the state itself, and setters write the field directly with no rebuild or other renderer work
// behind them, so a change takes effect when renderer code next reads that field. A failed lookup
// gives zero, null or an empty handle. The caller passes a valid state, as renderer_probe_free
// alone tests for null. Two functions form a separate life cycle: renderer_probe_quality_start
// builds a small state around the quality part, and renderer_probe_free releases it.
GpuRenderTarget renderer_main_target(const RendererState* r, u32 index) {
  return r->main_pipeline ? r->main_pipeline->handles[index] : GpuRenderTarget{};
}
// The kind is unsigned, so one comparison covers the range: 0 to 2 read the array, and 3 or a
// wrapped negative gives 0.
u64 renderer_default_material(const RendererState* r, u32 kind) { return kind < 3 ? r->default_materials[kind] : 0; }
SceneParams* renderer_scene_block(RendererState* r) { return &r->scene; }
PostProcessingParams* renderer_post_state(RendererState* r) { return &r->post; }
b32 renderer_direct_output(const RendererState* r) { return r->direct_output; }
b32 renderer_output_target_set(const RendererState* r) { return r->output_target_set; }
void renderer_set_in_frame(RendererState* r, b32 in_frame) { r->in_frame = in_frame; }
u32 renderer_upscale_mode(const RendererState* r) { return r->upscale_mode; }
f32 renderer_texture_mip_bias(const RendererState* r) { return r->texture_mip_bias; }
b32 renderer_scene_color_copy_enabled(const RendererState* r) { return r->scene_color_copy_enabled; }
void renderer_set_shadows_enabled(RendererState* r, b32 enabled) { r->shadows_enabled = enabled; }
u32 renderer_shadow_extra_size(const RendererState* r) { return r->shadow_provider.extra_size; }
void renderer_hold_sample_poll(RendererState* r, b32 held) { r->sample_poll_held = held; }
GpuStreamBuffer* renderer_bone_palette(RendererState* r) { return &r->bone_palette; }
u32 renderer_palette_copy_stride(const RendererState* r) { return r->pools.full_palette_end; }
b32 renderer_needs_velocity(const RendererState* r) { return r->needs_velocity; }
BlendshapeSystem* renderer_blendshapes(RendererState* r) { return r->blendshapes; }
// Returns the live record, so writes through the pointer change the renderer. With five records,
// index 4 is the last accepted one, while -1 and 5 give null.
RendererPipelineRecord* renderer_pipeline_record(RendererState* r, i32 index) {
  return index >= 0 && (u32)index < r->pipeline_record_count ? &r->pipeline_records[index] : nullptr;
}
HandleArray<RendererMaterialRecord>* renderer_material_handles(RendererState* r) { return &r->materials; }
HandleArray<RendererMaterial>* renderer_material_records(RendererState* r) { return &r->materials_shared; }
GpuStagedBuffer* renderer_material_buffer(RendererState* r) { return &r->material_buffer; }
RendererMotionState* renderer_motion_state(RendererState* r) { return r->motion; }
b32 renderer_motion_drawn(const RendererState* r) { return r->motion_drawn; }
u32 renderer_draw_bucket_count(const RendererState* r) { return r->buckets.count; }
GpuPipeline renderer_scene_copy_pipeline(const RendererState* r) { return r->scene_copy_pipeline; }
// A negative flat_depth_record means there is no such record and gives an empty pipeline. A
// non-negative one is used as an index without comparing it to pipeline_record_count.
GpuPipeline renderer_flat_depth_pipeline(const RendererState* r) {
  return r->flat_depth_record >= 0 ? r->pipeline_records[r->flat_depth_record].pipeline : GpuPipeline{};
}
// Compares names by content and skips unnamed slots. The loop doesn't stop at a match, so if slots
// 1 and 3 share the name, the target of slot 3 is returned. The name passed in must not be null,
// because strcmp reads it.
GpuRenderTarget renderer_transient_target(const RendererState* r, const char* name) {
  GpuRenderTarget target = {};
  for (u32 i = 0; i < r->transient_count; i++)
    if (r->transient_pool[i].name && strcmp(r->transient_pool[i].name, name) == 0) target = r->transient_pool[i].target;
  return target;
}
void renderer_pick_configuration(const RendererState* r, u32* render_mode, u32* view_count) {
  *render_mode = r->render_mode;
  *view_count = r->view_count;
}
// Writes the same two fields that renderer_pick_configuration reads. The pass_render_mode field is
// separate and keeps its value.
void renderer_set_pick_configuration(RendererState* r, u32 render_mode, u32 view_count) {
  r->render_mode = render_mode;
  r->view_count = view_count;
}
void renderer_set_pass_render_mode(RendererState* r, u32 render_mode) { r->pass_render_mode = render_mode; }
RendererFinalState* renderer_final_state(RendererState* r) { return r->final_state; }
u32 renderer_pending_sample_count(const RendererState* r) { return r->pending_sample_count; }
u32 renderer_sample_wait_count(const RendererState* r) { return r->sample_wait_count; }
GpuPipeline renderer_sample_wait(const RendererState* r, u32 index) {
  return index < r->sample_wait_count ? r->sample_wait[index] : GpuPipeline{};
}
void renderer_set_sample_mask_override(RendererState* r, u32 mask) { r->sample_mask_override = mask; }
i32 renderer_static_depth_record(const RendererState* r) { return r->static_depth_record; }
u32 renderer_texture_slot_count(const RendererState* r) { return r->texture_slot_count; }
u32 renderer_texture_entry_count(const RendererState* r) { return r->texture_entry_count; }
u32 renderer_pending_upload_count(const RendererState* r) { return r->pending_count; }
// Masking to the lowest bit lets a caller pass a running frame number: 6 reads slot 0 and 7 reads
// slot 1.
u32 renderer_uploads_pending(const RendererState* r, u32 parity) { return r->upload_pending[parity & 1]; }
void renderer_set_upload_budget(RendererState* r, u64 bytes) { r->upload_budget = bytes; }
RendererQualityState* renderer_quality_state(RendererState* r) { return r->quality_state; }
// The flag is an optional second result, so pass null when only the bias is wanted.
f32 renderer_temporal_mip_bias(const RendererState* r, b32* set_by_app) {
  if (set_by_app) *set_by_app = r->temporal_mip_bias_set;
  return r->temporal_mip_bias;
}
b32 renderer_transparent_skipped(const RendererState* r) { return r->transparent_skipped; }
u32 renderer_lod_fade_setting(const RendererState* r, u32 quality) { return quality < 4 ? r->fade_setting[quality] : 0; }
u32 renderer_current_render_width(const RendererState* r) { return r->render_width; }
u32 renderer_current_render_height(const RendererState* r) { return r->render_height; }
f32 renderer_requested_render_scale(const RendererState* r) { return r->render_scale_requested; }
// Records a request and raises the flag without resizing anything: render_width and render_height
// keep their values, which lets a test observe the state between request and resize.
void renderer_leave_pending_resize(RendererState* r, f32 requested_scale) {
  r->render_scale_requested = requested_scale;
  r->pending_resize = 1;
}
b32 renderer_resize_pending(const RendererState* r) { return r->pending_resize; }

// The arena and the quality level are set before renderer_quality_init, which receives the state
// and can rely on both. The caller owns the result.
RendererState* renderer_probe_quality_start(const RendererInitDesc* desc) {
  RendererState* r = new RendererState();
  r->arena = ARENA_CREATE(QN_MB(1), QN_KB(64));
  r->quality = RENDERER_QUALITY_NONE;
  renderer_quality_init(r, desc);
  return r;
}
const RendererQualityState* renderer_probe_quality(const RendererState* r) { return r->quality_state; }
// The arena goes first because its handle is stored in the state that delete then frees. Pass a
// state allocated with new, such as the one from renderer_probe_quality_start.
void renderer_probe_free(RendererState* r) {
  if (!r) return;
  arena_destroy(r->arena);
  delete r;
}
