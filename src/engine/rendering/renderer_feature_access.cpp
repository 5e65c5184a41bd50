// What the render features read and set of the renderer's state, one narrow call each, and the
// renderer's caster buckets drawn for the shadow provider.
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/features/shadows.h"

Allocator* renderer_allocator(RendererState* r) { return &r->allocator; }
Arena* renderer_arena(RendererState* r) { return r->arena; }
u32 renderer_active_sample_count(const RendererState* r) { return r->sample_count; }
u64 renderer_frame_counter(const RendererState* r) { return r->frame_counter; }
const PostProcessingParams* renderer_post_processing(const RendererState* r) { return &r->post; }
f32 renderer_scene_color_copy_scale(const RendererState* r) { return r->scene_color_copy_scale; }
const RendererBeginFrameDesc* renderer_frame_desc(const RendererState* r) { return r->frame_desc; }
f32 renderer_scene_pre_exposure(const RendererState* r) { return r->scene.pre_exposure; }
void renderer_set_scene_pre_exposure(RendererState* r, f32 exposure) { r->scene.pre_exposure = exposure; }

void renderer_scene_ambient(const RendererState* r, f32 out[3]) {
  for (u32 c = 0; c < 3; c++) out[c] = r->ambient_color[c] * r->ambient_intensity;
}

b32 renderer_feature_active(RendererState* r, u32 id) {
  const RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  return f && f->active;
}

b32 renderer_feature_recording(RendererState* r, u32 id) {
  const RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  return f && f->live && f->active && !f->disabled;
}

static GpuTexture output_of(const RendererFeature* f, u32 hash) {
  for (u32 o = 0; o < f->output_count; o++)
    if (f->outputs[o].hash == hash) return f->outputs[o].texture;
  return GpuTexture{};
}

GpuTexture renderer_feature_output(RendererState* r, u32 id, const char* output_name) {
  if (!renderer_feature_recording(r, id)) return GpuTexture{};
  return output_of(renderer_feature_resolve(r, id, nullptr), fnv1a32(output_name));
}

GpuTexture renderer_find_published_texture(RendererState* r, u32 name_hash) {
  for (u32 s = 0; s < r->feature_count; s++) {
    const RendererFeature* f = &r->features[s];
    if (!f->live || !f->active) continue;
    for (u32 o = 0; o < f->output_count; o++)
      if (f->outputs[o].hash == name_hash) return f->outputs[o].texture;
  }
  return GpuTexture{};
}

const u8* renderer_named_block_data(const RendererState* r, const char* name, u32* size) {
  const RendererNamedBlock* b = renderer_named_block_find(r, name);
  if (size) *size = b ? b->size : 0;
  return b ? b->data : nullptr;
}

u32 renderer_submesh_instance_count(const RendererState* r) { return r->submesh_instances.count; }

u32 renderer_collect_submesh_instances(const RendererState* r, u32 lists, u64* out, u32 capacity) {
  u32 n = 0;
  for (u32 i = 0; i < r->submesh_instances.count && n < capacity; i++)
    if (r->submesh_instances.dense[i].view_mask & lists) out[n++] = handle_array_handle_at(&r->submesh_instances, i);
  return n;
}

b32 renderer_material_pipeline_info(RendererState* r, u64 material, RendererMaterialPipelineInfo* out) {
  RendererMaterialRecord* rec = material ? handle_array_get(&r->materials, material) : nullptr;
  RendererMaterial* m = rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
  if (!m || m->pipeline_index < 0 || (u32)m->pipeline_index >= r->pipeline_record_count) return 0;
  const RendererPipelineRecord* p = &r->pipeline_records[m->pipeline_index];
  *out = {p->depth_test, p->depth_write, p->depth_compare, p->cull_mode};
  return 1;
}

// ---- the shadow provider's side ------------------------------------------------------------

b32 renderer_shadow_light_direction(const RendererState* r, f32 out[3]) {
  if (r->shadow_light_index < 0 || (u32)r->shadow_light_index >= r->light_count) return 0;
  memcpy(out, r->light_rows[r->shadow_light_index][0], 12);
  return 1;
}

void renderer_set_shadow_frame(RendererState* r, const RendererShadowFrame* frame) { r->shadow_frame = frame; }
const RendererShadowFrame* renderer_shadow_frame(const RendererState* r) { return r->shadow_frame; }

b32 renderer_shadows_active(const RendererState* r) {
  if (!r->shadows_enabled || !r->shadow_provider_set || !r->shadow_provider.prepare) return 0;
  if (!r->shadow_provider.feature) return 1;
  const RendererFeature* f = renderer_feature_get((RendererState*)r, r->shadow_provider.feature);
  return f && f->live && f->active;
}

GpuTexture renderer_shadow_atlas_depth(RendererState* r) {
  if (!r->shadows_enabled || !r->shadow_provider_set) return GpuTexture{};
  return renderer_find_published_texture(r, fnv1a32("qn_shadow"));
}
u32 renderer_phase_active_count(const RendererState* r, u32 phase) { return r->phase_active_count[phase]; }
u32 renderer_shadow_selector_count(const RendererState* r) { return r->shadow_selector_count; }
void renderer_caster_rects(const RendererState* r, f32 out[4][4]) { memcpy(out, r->caster_rects, sizeof r->caster_rects); }

void renderer_set_shadow_triangles(RendererState* r, u64 cached, u64 other) {
  r->stats.shadow_triangles_cached = cached;
  r->stats.shadow_triangles_other = other;
}

i32 renderer_make_shadow_caster_pipeline(RendererState* r, u32 depth_format, b32 skinned, b32 one_sided) {
  // The one-sided form leaves out the faces turned away from the light: a closed caster's nearest
  // surface to the light faces it, so the map holds the same depths for less work.
  const RendererPipelineState3 k_state = {one_sided ? GPU_CULL_BACK : GPU_CULL_NONE, 1, 1};
  GpuPipelineDesc* pd = (GpuPipelineDesc*)r->allocator.alloc(r->allocator.context, sizeof(GpuPipelineDesc), 16, 1);
  if (!pd) return -1;
  i32 index = -1;
  static const char* const k_names[2][2] = {{"shadow caster", "shadow caster one-sided"},
                                            {"shadow caster skinned", "shadow caster skinned one-sided"}};
  const char* name = k_names[skinned ? 1 : 0][one_sided ? 1 : 0];
  if (renderer_pipeline_desc_from_variant(renderer_shadow_depth_caster_variant(skinned), name, &k_state, pd)) {
    pd->compile_async = 1;
    pd->color_attachment_count = 0;
    pd->color_write_disabled = 1;
    pd->depth_format = depth_format;
    pd->sample_count = 1;
    pd->depth_test = 1;
    pd->depth_write = 1;
    pd->depth_compare = GPU_COMPARE_GREATER;  // nearer the light is deeper
    // Casters are pushed away from the light by three texels' worth of their slope (and a few
    // depth steps) so that the widest filter does not find a lit surface under itself.
    pd->depth_bias = -4.0f;
    pd->slope_scaled_depth_bias = -3.0f;
    // A caster nearer the light than the cascade's depth range (the culling volume reaches up the
    // light well past it) is pressed onto the range's near end rather than clipped, as a material's
    // own shadow program does: what lies under it stays shadowed.
    pd->depth_clip_disable = 1;
    // Each cascade's casts are one draw into that cascade's viewport: the vertices need not carry
    // a viewport index, which the device's vertex stage would pay for on every one of them.
    pd->viewport_count = 1;
    RendererPipelineSemantics sem = {};
    renderer_standard_semantics(pd, &sem);
    index = (i32)renderer_make_pipeline(r, fnv1a32(name), depth_format, pd, nullptr, 0, &sem, 1, nullptr);
  }
  r->allocator.free(r->allocator.context, pd);
  return index;
}

// Whether the standard caster may leave out a bucket's faces turned from the light: its material
// culls back faces where it is seen, and no instance of it is mirrored (shadow draws keep the
// template's winding, which a mirrored instance turns inside out).
static b32 casts_one_sided(RendererState* r, const ShadowBucket* k) {
  if (k->mirrored) return 0;
  const RendererMaterial* m = renderer_list_material(r, k->material);
  if (!m || m->pipeline_index < 0 || (u32)m->pipeline_index >= r->pipeline_record_count) return 0;
  const RendererPipelineRecord* p = &r->pipeline_records[m->pipeline_index];
  return p->base && p->base->cull_mode == GPU_CULL_BACK;
}

// The program a caster bucket draws with: its material's own shadow program when the material has
// one, else the standard static or skinned caster its geometry needs, one-sided where it may be;
// null while it compiles.
static RendererPipelineRecord* bucket_pipeline(RendererState* r, const i32 casters[4], const ShadowBucket* k) {
  if (k->shadow_pipeline >= 0) return renderer_ready_record(r, (u32)k->shadow_pipeline);
  i32 i = casters[(k->skinned ? 1 : 0) + (casts_one_sided(r, k) ? 2 : 0)];
  return i >= 0 ? renderer_ready_record(r, (u32)i) : nullptr;
}

u32 renderer_count_shadow_buckets(RendererState* r, u32 cached, const i32 casters[4], b32* all_ready) {
  u32 draws = 0;
  for (u32 i = 0; i < r->shadow_buckets.count; i++) {
    const ShadowBucket* k = &r->shadow_buckets.items[i];
    if (!k->count || k->cached != cached) continue;
    if (bucket_pipeline(r, casters, k))
      draws++;
    else
      *all_ready = 0;
  }
  return draws;
}

// Applies a caster program with the pass block, the standard blocks and buffers and, for a
// material's own shadow program, the material's data offset and textures.
static b32 apply_caster_pipeline(RendererState* r, RendererPipelineRecord* rec, const void* pass_block, u32 size,
                                 const RendererMaterial* m) {
  gpu_apply_pipeline(rec->pipeline);
  for (u32 i = 0; i < rec->uniform_count; i++)
    if (rec->uniform_semantics[i] == MAT_UB_SHADOW_PASS) gpu_apply_uniforms_data(rec->uniform_bindings[i], pass_block, size);
  return renderer_bind_pipeline_uniforms(r, rec) && renderer_bind_list_state(r, rec, m);
}

u64 renderer_draw_shadow_buckets(RendererState* r, u32 cached, const i32 casters[4], const void* pass_block,
                                 u32 pass_block_size, const GpuViewport viewports[4]) {
  // State is applied again only where the program or the material's data changes. The pass came
  // with every cascade's viewport set (a material's own caster program picks its cascade's per
  // vertex); the standard casters draw each cascade's share with that cascade's viewport alone.
  RendererPipelineRecord* bound = nullptr;
  u64 bound_key = 0;
  b32 usable = 0;
  u64 triangles = 0;
  const i32 k_all = -1;
  i32 set = k_all;
  for (u32 i = 0; i < r->shadow_buckets.count; i++) {
    const ShadowBucket* k = &r->shadow_buckets.items[i];
    if (!k->count || k->cached != cached) continue;
    RendererPipelineRecord* rec = bucket_pipeline(r, casters, k);
    if (!rec) continue;
    if (rec != bound || k->data_key != bound_key) {
      const RendererMaterial* m = k->shadow_pipeline >= 0 ? renderer_list_material(r, k->material) : nullptr;
      usable = apply_caster_pipeline(r, rec, pass_block, pass_block_size, m);
      bound = rec;
      bound_key = k->data_key;
    }
    if (!usable) continue;  // its content was refused
    triangles += (u64)k->index_count / 3 * k->count;
    if (k->shadow_pipeline >= 0) {
      if (set != k_all) gpu_set_viewports(viewports, SHADOW_MAX_CASCADES), set = k_all;
      if (rec->push_constants) gpu_apply_push_constants(&k->first, 4);
      gpu_draw_indexed(k->index_count, k->count, k->first_index, k->first);
      continue;
    }
    for (u32 j = 0, first = k->first; j < 4; first += k->cascade_counts[j], j++) {
      if (!k->cascade_counts[j]) continue;
      if (set != (i32)j) gpu_set_viewports(&viewports[j], 1), set = (i32)j;
      if (rec->push_constants) gpu_apply_push_constants(&first, 4);
      gpu_draw_indexed(k->index_count, k->cascade_counts[j], k->first_index, first);
    }
  }
  if (set != k_all) gpu_set_viewports(viewports, SHADOW_MAX_CASCADES);
  return triangles;
}
