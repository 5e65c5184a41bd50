// The renderer's own draws in its passes: the depth pre-pass and the opaque buckets, and the
// sorted transparent list with the features' transparent recording slotted in by sort key.
#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"

RendererMaterial* renderer_list_material(RendererState* r, u64 handle) {
  RendererMaterialRecord* m = handle ? handle_array_get(&r->materials, handle) : nullptr;
  return m ? handle_array_get(&r->materials_shared, m->shared) : nullptr;
}

RendererPipelineRecord* renderer_ready_record(RendererState* r, u32 index) {
  if (index >= r->pipeline_record_count) return nullptr;
  RendererPipelineRecord* rec = &r->pipeline_records[index];
  return rec->pipeline.gen && gpu_pipeline_status(rec->pipeline) == 1 ? rec : nullptr;
}

b32 renderer_bind_list_state(RendererState* r, RendererPipelineRecord* rec, const RendererMaterial* m) {
  for (u32 i = 0; i < rec->uniform_count; i++) {
    if (rec->uniform_semantics[i] != MAT_UB_DRAW_PARAMS) continue;
    u32 words[4] = {m ? m->buffer_view.first : 0, 0, 0, 0};
    gpu_apply_uniforms_data(rec->uniform_bindings[i], words, sizeof words);
  }
  GpuBindings b = {};
  b.index_buffer = r->geometry->indices.gpu;
  b.index_format = GPU_INDEX_FORMAT_U16;
  if (!renderer_resolve_storage_buffers(r, rec, m, &b)) return 0;
  return gpu_apply_bindings(&b);
}

void renderer_draw_opaque_list(RendererState* r) {
  u32 current = 0xFFFFFFFFu;
  RendererPipelineRecord* rec = nullptr;
  u64 bound_key = ~0ull;
  const char* zone = nullptr;
  for (u32 i = 0; i < r->buckets.count; i++) {
    const DrawBucket* b = &r->buckets.items[i];
    if (b->mode_pipeline == 0xFFFFFFFFu) continue;
    b32 forced = 0;
    if (r->model_zones) {
      const char* name = renderer_model_zone_name(r, b);
      if (name != zone) forced = renderer_split_pass_for_zone(r, name);
      zone = name;
    }
    if (b->mode_pipeline != current || forced) {
      current = b->mode_pipeline;
      rec = renderer_ready_record(r, renderer_pass_pipeline(r, current));
      bound_key = ~0ull;
      if (rec) {
        gpu_apply_pipeline(rec->pipeline);
        if (!renderer_bind_pipeline_uniforms(r, rec)) rec = nullptr;
      }
    }
    if (!rec) continue;  // still compiling, failed, or its content was refused
    if (b->data_key != bound_key) {
      if (!renderer_bind_list_state(r, rec, renderer_list_material(r, b->material))) {
        rec = nullptr;
        continue;
      }
      bound_key = b->data_key;
    }
    if (rec->push_constants) gpu_apply_push_constants(&b->first_instance, 4);
    gpu_draw_indexed(b->index_count, b->instance_count, b->first_index, b->first_instance);
  }
}

// ---- the depth pre-pass ----

static const RendererPipelineState3 k_depth_state = {GPU_CULL_BACK, 1, 1};

static const char* depth_name(b32 normals) { return normals ? "standard_static_depth_normal" : "standard_static_depth"; }

// Depth cleared to 0, nearer is greater. The depth program has no fragment stage: it writes no
// colour into the pass's target.
static void depth_states(GpuPipelineDesc* pd, b32 normals) {
  if (!normals) pd->color_write_disabled = 1;
  pd->depth_test = 1;
  pd->depth_write = 1;
  pd->depth_compare = GPU_COMPARE_GREATER;
}

b32 renderer_static_depth_desc(b32 normals, const RendererTargetInfo* targets, GpuPipelineDesc* pd) {
  // A pass of two or more views draws each eye's layer: the multiview form of the program.
  const b32 multiview = targets->view_count >= 2;
  if (!renderer_pipeline_desc_from_variant(renderer_standard_depth_variant(normals, multiview), depth_name(normals),
                                           &k_depth_state, pd))
    return 0;
  pd->compile_async = 1;
  renderer_apply_target_info(targets, pd);
  pd->color_attachment_count = targets->color_count;
  depth_states(pd, normals);
  renderer_mark_vs_bindless(pd);
  return 1;
}

i32 renderer_static_depth_pipeline(RendererState* r) {
  b32 normals = r->normals_prepass;
  const char* name = depth_name(normals);
  const RendererPipelineState3& k_state = k_depth_state;
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, QN_KB(16), QN_KB(64));
  GpuPipelineDesc* pd = arena_push_array<GpuPipelineDesc>(scratch.arena, 1);
  i32 index = -1;
  // A stereo renderer's opaque programs are multiview forms (one layer per eye): the pre-pass
  // primes each eye's depth with the same rows its colour pass draws there.
  b32 multiview = renderer_stereo_layer_count(r) >= 2;
  if (renderer_pipeline_desc_from_variant(renderer_standard_depth_variant(normals, multiview), name, &k_state, pd)) {
    pd->compile_async = 1;
    renderer_phase_pipeline_desc(r, RENDERER_PHASE_DEPTH_PREPASS, pd, 1);
    depth_states(pd, normals);
    RendererPipelineSemantics sem = {};
    renderer_standard_semantics(pd, &sem);
    index = (i32)renderer_make_pipeline(r, fnv1a32(name), 0, pd, nullptr, 0, &sem, 1, nullptr);
    r->pipeline_records[index].follows_samples = 1;
  }
  scratch_end(&scratch);
  return index;
}

// The normals pre-pass for materials whose normal map is the flat default: the same pass and
// states as the normals program, with the flat form's stages, or with its faceted form's (the
// first corner's normal, for the pool's faceted copies). Mono only, and not made without the
// normals pre-pass.
i32 renderer_flat_normal_depth_pipeline(RendererState* r, b32 faceted) {
  if (!r->normals_prepass || renderer_stereo_layer_count(r) >= 2) return -1;
  const char* const name = faceted ? "standard_static_depth_normal_faceted" : "standard_static_depth_normal_flat";
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, QN_KB(16), QN_KB(64));
  GpuPipelineDesc* pd = arena_push_array<GpuPipelineDesc>(scratch.arena, 1);
  i32 index = -1;
  if (renderer_pipeline_desc_from_variant(renderer_flat_normal_depth_variant(faceted), name, &k_depth_state, pd)) {
    pd->compile_async = 1;
    renderer_phase_pipeline_desc(r, RENDERER_PHASE_DEPTH_PREPASS, pd, 1);
    depth_states(pd, 1);
    RendererPipelineSemantics sem = {};
    renderer_standard_semantics(pd, &sem);
    index = (i32)renderer_make_pipeline(r, fnv1a32(name), 0, pd, nullptr, 0, &sem, 1, nullptr);
    r->flat_depth_samples = r->sample_count;
  }
  scratch_end(&scratch);
  return index;
}

// Whether every material texture the normals pre-pass binds for `m` is the renderer's flat
// default normal map, which gives the interpolated normal back unchanged: the flat form draws
// the same normals then.
static b32 flat_normal_maps(RendererState* r, const RendererPipelineRecord* rec, const RendererMaterial* m) {
  if (!m) return 0;
  const GpuTexture flat = r->default_textures[TEXTURE_DEFAULT_NORMAL];
  u32 slots = 0;
  for (u32 s = 0; s < rec->texture_count && s < 32; s++) {
    if (rec->texture_semantics[s]) continue;
    b32 found = 0;
    for (u32 i = 0; i < m->mat.properties.count && !found; i++) {
      const MaterialProperty* p = &m->mat.properties.items[i];
      if (p->type != MAT_PROP_TEXTURE || p->name_hash != rec->texture_hashes[s]) continue;
      MaterialTextureRef ref;
      memcpy(&ref, p->value, sizeof ref);
      GpuTexture t = ref.texture.gen          ? ref.texture
                     : p->texture_kind == 0 ? renderer_default_texture(r, 0, p->default_texture)
                                            : GpuTexture{};
      if (t.gen != flat.gen || t.idx != flat.idx) return 0;
      found = 1;
    }
    if (!found) return 0;
    slots++;
  }
  return slots > 0;
}

// The flat form (or its faceted form) when it is made for this sample count and ready; null
// otherwise.
static RendererPipelineRecord* flat_depth_record(RendererState* r, i32 record) {
  if (record < 0 || r->flat_depth_samples != r->sample_count) return nullptr;
  return renderer_ready_record(r, (u32)record);
}

void renderer_draw_depth_prepass(RendererState* r) {
  if (r->static_depth_record < 0) return;
  RendererPipelineRecord* rec = renderer_ready_record(r, (u32)r->static_depth_record);
  if (!rec) return;  // still compiling: the lit pass draws without primed depth meanwhile
  RendererPipelineRecord* flat = flat_depth_record(r, r->flat_depth_record);
  RendererPipelineRecord* faceted = flat ? flat_depth_record(r, r->faceted_depth_record) : nullptr;
  const b32 depth_only = !r->normals_prepass;
  RendererPipelineRecord* bound = nullptr;
  u64 bound_key = ~0ull;
  for (u32 i = 0; i < r->buckets.count; i++) {
    const DrawBucket* b = &r->buckets.items[i];
    if (b->mode_pipeline == 0xFFFFFFFFu) continue;
    const RendererMaterial* m = renderer_list_material(r, b->material);
    if (m && (m->skips_depth_prepass || m->transparent)) continue;
    RendererPipelineRecord* use = flat && flat_normal_maps(r, rec, m) ? flat : rec;
    // The depth-only program reads only the positions of a range without joints or morph
    // targets: the pool's position-only copy gives the same depth. The flat form draws a faceted
    // range's copy through its faceted form: the same corners' positions, and the normal every
    // corner of a triangle carries, with a shared corner transformed once.
    u32 first = b->first_index;
    if (depth_only && r->geometry) {
      const u32 found = geometry_pool_find_position_indices(r->geometry, first);
      if (found != GEOMETRY_NOT_REVERSED) first = found;
    } else if (use == flat && faceted && r->geometry) {
      const u32 found = geometry_pool_find_faceted_indices(r->geometry, first, b->index_count);
      if (found != GEOMETRY_NOT_REVERSED) {
        first = found;
        use = faceted;
      }
    }
    if (use != bound) {
      gpu_apply_pipeline(use->pipeline);
      if (!renderer_bind_pipeline_uniforms(r, use)) return;
      bound = use;
      bound_key = ~0ull;
    }
    if (b->data_key != bound_key) {
      if (!renderer_bind_list_state(r, use, m)) return;
      bound_key = b->data_key;
    }
    if (use->push_constants) gpu_apply_push_constants(&b->first_instance, 4);
    gpu_draw_indexed(b->index_count, b->instance_count, first, b->first_instance);
  }
}

void renderer_draw_transparent_list(RendererState* r, const RendererPhaseContext* ctx) {
  b32 features_done = 0;
  u32 current = 0xFFFFFFFFu;
  RendererPipelineRecord* rec = nullptr;
  u64 bound_material = ~0ull;
  for (u32 j = 0; j < r->transparent_count; j++) {
    const TransparentDraw* d = &r->transparent.items[r->sort_order[j]];
    if (!features_done && (d->key >> 63)) {
      renderer_record_phase(r, RENDERER_PHASE_HDR_TRANSPARENT, ctx);
      features_done = 1;
      current = 0xFFFFFFFFu;  // the features may have bound their own state
    }
    if (d->pipeline != current) {
      current = d->pipeline;
      rec = renderer_ready_record(r, renderer_pass_pipeline(r, current));
      bound_material = ~0ull;
      if (rec) {
        gpu_apply_pipeline(rec->pipeline);
        if (!renderer_bind_pipeline_uniforms(r, rec)) rec = nullptr;
      }
    }
    if (!rec) continue;
    if (d->material != bound_material) {
      if (!renderer_bind_list_state(r, rec, renderer_list_material(r, d->material))) {
        rec = nullptr;
        continue;
      }
      bound_material = d->material;
    }
    u32 first = r->transparent_start + j;
    if (rec->push_constants) gpu_apply_push_constants(&first, 4);
    gpu_draw_indexed(d->index_count, 1, d->first_index & 0x7FFFFFFFu, first);
  }
  if (!features_done) renderer_record_phase(r, RENDERER_PHASE_HDR_TRANSPARENT, ctx);
}
