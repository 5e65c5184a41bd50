// The renderer's teardown: every GPU object the renderer made for itself is destroyed, so that
// the GPU layer's shutdown finds nothing of it still alive; every live feature's destroy callback
// runs first. Objects handed in from outside (the output target, textures features set for a
// frame) stay with their owners. renderer_destroy then gives back the CPU side: the arenas and
// heaps, in the reverse order of their creation.
#include "engine/rendering/geometry_pool.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/allocator_tlsf.h"

static void destroy_target(GpuRenderTarget* t) {
  if (t->gen) gpu_destroy_render_target(*t);
  *t = GpuRenderTarget{};
}

static void destroy_pipeline(GpuPipeline* p) {
  if (p->gen) gpu_destroy_pipeline(*p);
  *p = GpuPipeline{};
}

static void destroy_buffer(GpuBuffer* b) {
  if (b->gen) gpu_destroy_buffer(*b);
  *b = GpuBuffer{};
}

// A staged or stream buffer that was never given its device buffers stays untouched: their
// destroy calls would name handles that were never made.
static void destroy_staged(GpuStagedBuffer* sb) {
  if (sb->gpu.gen) gpu_staged_buffer_destroy(sb);
}

static void destroy_stream(GpuStreamBuffer* sb) {
  if (sb->gpu.gen) gpu_stream_buffer_destroy(sb);
}

static void destroy_final(RendererFinalState* fs) {
  if (!fs) return;
  for (u32 i = 0; i < fs->row_count; i++) {
    RendererFinalRow* row = &fs->rows[i];
    for (u32 k = 0; k < row->count; k++) destroy_pipeline(&row->pipelines[k]);
    row->count = 0;
    destroy_pipeline(&row->split);
  }
  destroy_pipeline(&fs->rcas);
  for (u32 i = 0; i < fs->depth_out_count; i++) destroy_pipeline(&fs->depth_out[i].pipeline);
  for (u32 i = 0; i < fs->upscaler_count; i++) destroy_pipeline(&fs->upscalers[i].pipeline);
  destroy_target(&fs->rcas_target);
  destroy_target(&fs->split_target);
  renderer_destroy_texture(&fs->grade.texture);
  if (fs->grade.bake.gen) gpu_destroy_compute_pipeline(fs->grade.bake);
  fs->grade.bake = GpuComputePipeline{};
  fs->grade.valid = 0;
  fs->split_result = GpuTexture{};  // one of the split target's own textures
}

void renderer_shutdown(RendererState* r) {
  if (!r || r->shut_down) return;
  QN_ASSERT_MSG(!r->in_frame && !r->in_draw, "renderer_shutdown: called inside a frame");
  r->shut_down = 1;
  renderer_commands_forget(r);
  material_blobs_forget_renderer(r);
  // The renderer's end is every live feature's end: each destroys its own objects.
  for (u32 i = 0; i < r->feature_count; i++) {
    RendererFeature* f = &r->features[i];
    if (!f->live || !f->destroy) continue;
    f->live = 0;
    r->live_features--;
    f->destroy(r, f->user_data);
  }
  if (!gpu_has_device()) return;

  // The registered pipelines' targets and the pooled per-frame targets.
  for (RendererPipelineState* ps = r->pipelines; ps; ps = ps->next)
    for (u32 t = 0; t < ps->desc.target_count && t < 32; t++) destroy_target(&ps->handles[t]);
  for (u32 i = 0; i < r->transient_count; i++) destroy_target(&r->transient_pool[i].target);
  r->transient_count = 0;
  destroy_target(&r->default_depth);
  destroy_target(&r->default_views);
  destroy_target(&r->opaque_depth_target);
  r->scene_color_target = GpuRenderTarget{};  // one of the pool's

  // Pipelines: the material records (the motion fallback among them) and the final pass.
  for (u32 i = 0; i < r->pipeline_record_count; i++) {
    RendererPipelineRecord* rec = &r->pipeline_records[i];
    // Other sample counts' pipelines; the one in use is among them after a switch back.
    for (u32 v = 0; v < rec->variant_count; v++)
      if (rec->variants[v].pipeline.gen != rec->pipeline.gen || rec->variants[v].pipeline.idx != rec->pipeline.idx)
        destroy_pipeline(&rec->variants[v].pipeline);
    destroy_pipeline(&rec->pipeline);
  }
  for (u32 i = 0; i < r->view_depth_count; i++) destroy_pipeline(&r->view_depth_pipelines[i].pipeline);
  destroy_pipeline(&r->scene_copy_pipeline);
  destroy_final(r->final_state);
  if (r->motion) destroy_target(&r->motion->own);

  // Textures: the defaults (the NONE entry shares WHITE's texture), the LUT, the foveation image
  // and the cache of uploaded textures.
  for (u32 i = 0; i < TEXTURE_DEFAULT_COUNT; i++) {
    if (i != TEXTURE_DEFAULT_NONE) renderer_destroy_texture(&r->default_textures[i]);
    renderer_destroy_texture(&r->default_array_textures[i]);
    renderer_destroy_texture(&r->default_3d_textures[i]);
  }
  r->default_textures[TEXTURE_DEFAULT_NONE] = GpuTexture{};
  renderer_destroy_texture(&r->default_cube);
  renderer_destroy_texture(&r->grade_lut);
  renderer_destroy_texture(&r->foveation_image);
  for (u32 i = 0; i < r->texture_entry_count; i++) renderer_destroy_texture(&r->texture_entries[i].texture);
  r->texture_entry_count = 0;
  if (r->texture_slots) memset(r->texture_slots, 0xFF, sizeof(RendererTextureSlot) * r->texture_slot_count);
  r->pending_count = 0;

  // Buffers: the pools and the renderer's own blocks.
  destroy_staged(&r->material_buffer);
  destroy_staged(&r->draw_data);
  if (r->geometry) destroy_staged(&r->geometry->vertices), destroy_staged(&r->geometry->indices);
  if (r->blendshapes) blendshapes_destroy(r->blendshapes);
  destroy_stream(&r->transforms);
  destroy_stream(&r->instance_indices);
  destroy_stream(&r->shadow_indices);
  destroy_stream(&r->bone_palette);
  destroy_buffer(&r->neutral_storage);
  destroy_buffer(&r->view_identity);
}

// ---- the CPU side -------------------------------------------------------------------------

template <typename T>
static void destroy_array(RendererArray<T>* a) {
  arena_destroy(a->arena);
  *a = RendererArray<T>{};
}

static void destroy_hash(RendererHashSlots* h) {
  arena_destroy(h->arena);
  *h = RendererHashSlots{};
}

static void destroy_lane_lists(RendererLaneLists* l) {
  destroy_hash(&l->shadow_hash);
  destroy_array(&l->shadow_records);
  destroy_array(&l->shadow_lists);
  destroy_array(&l->shadow_entries);
  destroy_array(&l->model_slot_requests);
  destroy_array(&l->mirror_requests);
  destroy_array(&l->position_requests);
  destroy_array(&l->palette_dirty);
  destroy_array(&l->slot_requests);
  destroy_hash(&l->entry_hash);
  destroy_array(&l->transparent);
  destroy_array(&l->draw_records);
  destroy_array(&l->instance_lists);
  destroy_array(&l->entries);
}

void renderer_destroy(RendererState* r) {
  if (!r) return;
  renderer_shutdown(r);
  renderer_registration_end(r);
  arena_destroy(r->blendshape_arena);
  if (r->geometry) geometry_pool_destroy(r->geometry);
  destroy_hash(&r->shadow_bucket_hash);
  destroy_array(&r->shadow_buckets);
  arena_destroy(r->shadow_index_arena);
  arena_destroy(r->palette_arena);
  for (u32 i = r->lane_count; i-- > 0;) destroy_lane_lists(&r->lanes[i]);
  destroy_array(&r->transparent);
  destroy_array(&r->template_free);
  destroy_array(&r->template_slots);
  destroy_array(&r->draw_templates);
  destroy_hash(&r->bucket_hash);
  destroy_array(&r->buckets);
  for (u32 i = 6; i-- > 0;) arena_destroy(r->handle_arenas[i]);
  arena_destroy(r->index_arena);
  arena_destroy(r->instance_materials_arena);
  arena_destroy(r->batch_arena);
  arena_destroy(r->instance_arrays_arena);
  arena_destroy(r->transform_arena);
  arena_destroy(r->instance_table_arena);
  tlsf_destroy(r->upload_heap);
  arena_destroy(r->arena);  // the renderer's own record lives here
}
