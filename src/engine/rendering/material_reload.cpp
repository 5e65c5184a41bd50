// Hot reload of materials made from cooked blobs: a record whose blob, material shader or
// variants were replaced is rebuilt in place at the start of a frame (its handle and draw slots
// stay, a clone keeps the values the game set on it), and pipelines retired by a variant reload
// are destroyed once no material record draws with them.
#include "engine/assets/asset.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"

static RendererMaterial* shared_of(RendererState* r, u64 material) {
  RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
  return ref ? handle_array_get(&r->materials_shared, ref->shared) : nullptr;
}

void material_copy_properties(RendererState* r, const RendererMaterial* o, RendererMaterial* n) {
  const u32* src = material_slice(r, o);
  u32* dst = material_slice(r, n);
  for (u32 i = 0; i < n->mat.properties.count; i++) {
    MaterialProperty* np = &n->mat.properties.items[i];
    const MaterialProperty* op = nullptr;
    for (u32 k = 0; k < o->mat.properties.count && !op; k++)
      if (o->mat.properties.items[k].name_hash == np->name_hash) op = &o->mat.properties.items[k];
    if (!op || !op->name || !op->name[0] || op->type != np->type || op->array_count != np->array_count ||
        np->semantic != MAT_SEMANTIC_NONE)
      continue;
    u32 words = material_property_words(np->type, np->array_count);
    if ((u32)op->offset + words > o->buffer_view.count || (u32)np->offset + words > n->buffer_view.count) continue;
    memcpy(dst + np->offset, src + op->offset, (u64)words * 4);
    memcpy(np->value, op->value, sizeof np->value);
  }
  if (n->buffer_view.count) gpu_staged_buffer_mark_dirty(&r->material_buffer, n->buffer_view.first, n->buffer_view.count);
  for (u32 k = 0; k < o->ext_buf_count && n->ext_buf_count < 4; k++) n->ext_bufs[n->ext_buf_count++] = o->ext_bufs[k];
  renderer_run_uniform_program(r, n);
  material_map_texture_slots(r, n);
  material_refresh_bindings(n);
}

// 0 ready, 1 still on its way, 2 it will not come (failed, gone or never named).
static u32 dependency_state(AssetSystem* a, u64 handle) {
  if (!handle) return 2;
  AssetState s = asset_get_state(a, handle);
  if (s == ASSET_STATE_READY) return asset_get_data(a, handle) ? 0 : 2;
  return s == ASSET_STATE_FAILED || s == ASSET_STATE_NONE ? 2 : 1;
}

u32 material_rebuild_from_asset(RendererState* r, AssetSystem* a, u64 material) {
  RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
  if (!a || !ref || !ref->source_asset) return 2;
  char name[32];
  memcpy(name, ref->name, sizeof name);
  name[31] = 0;
  u32 state = dependency_state(a, ref->source_asset);
  const MaterialBlobAsset* blob =
      state == 0 ? (const MaterialBlobAsset*)asset_get_data(a, ref->source_asset) : nullptr;
  if (blob) {
    u32 shader = dependency_state(a, blob->material_shader_handle), variant = dependency_state(a, blob->variant_handle);
    state = shader > variant ? shader : variant;
  }
  if (state == 1) return 1;
  if (state == 2) {
    QN_LOG_ERROR(RLOG, "renderer: material '%': its reloaded blob, material shader or main variant did not load; it "
                       "keeps drawing as before",
                 name);
    return 2;
  }
  u64 fresh = renderer_create_material_from_asset(r, a, blob);
  if (!fresh) {
    QN_LOG_ERROR(RLOG, "renderer: material '%' could not be made from its reloaded blob; it keeps drawing as before",
                 name);
    return 2;
  }
  ref = handle_array_get(&r->materials, material);
  RendererMaterialRecord* nref = handle_array_get(&r->materials, fresh);
  b32 clone = ref->is_clone;
  if (clone) material_copy_properties(r, shared_of(r, material), shared_of(r, fresh));
  // The handle takes the fresh record; releasing the fresh handle drops the old one.
  u64 old = ref->shared;
  ref->shared = nref->shared;
  nref->shared = old;
  renderer_release_material(r, fresh);
  ref = handle_array_get(&r->materials, material);
  ref->write_epoch = r->material_sys->epoch;
  material_settle_list_add(r, material);
  material_update_draw_slots(r, material);
  if (!clone) material_apply_blob_properties(r, material, a, blob);
  return 0;
}

static AssetSystem* reload_assets(RendererState* r) {
  return r->reload->assets ? r->reload->assets : (AssetSystem*)r->desc.asset_system;
}

void renderer_process_material_reloads(RendererState* r) {
  RendererReloadState* s = r->reload;
  if (!s) return;
  if (s->materials_dirty) {
    s->materials_dirty = 0;
    // Rebuilds add and release handles: take the list first.
    ScratchScope scratch;
    scratch_begin(&scratch, nullptr, QN_KB(64), QN_MB(4));
    u32 count = 0;
    u64* marked = arena_push_array<u64>(scratch.arena, r->materials.count ? r->materials.count : 1);
    for (u32 i = 0; i < r->materials.count; i++) {
      RendererMaterial* m = handle_array_get(&r->materials_shared, r->materials.dense[i].shared);
      if (m && m->rebuild) marked[count++] = handle_array_handle_at(&r->materials, i);
    }
    for (u32 i = 0; i < count; i++) {
      RendererMaterial* m = shared_of(r, marked[i]);
      if (!m || !m->rebuild) continue;  // a handle sharing a record already rebuilt through another
      u32 result = material_rebuild_from_asset(r, reload_assets(r), marked[i]);
      if (result == 1) s->materials_dirty = 1;
      if (result != 2) continue;
      if (!handle_array_get(&r->materials, marked[i])->source_asset)
        QN_LOG_WARN(RLOG, "renderer: a material made in code draws with a replaced shader; it keeps its old HDR "
                          "pipeline and its other passes stop drawing (rebuild it from the new shader)");
      shared_of(r, marked[i])->rebuild = 0;
    }
    scratch_end(&scratch);
  }
  if (s->materials_dirty || !s->pipelines_pending) return;
  for (u32 i = 0; i < r->pipeline_record_count && i < s->flag_capacity; i++) {
    if (!s->needs_rebuild[i] || s->rebuilt[i]) continue;
    b32 used = 0;
    for (u32 k = 0; k < r->materials_shared.count && !used; k++)
      used = material_uses_pipeline(r, &r->materials_shared.dense[k], i);
    if (used) continue;
    RendererPipelineRecord* rec = &r->pipeline_records[i];
    // The GPU layer keeps a destroyed pipeline's objects until the frames in flight are done.
    GpuPipeline main = rec->pipeline;
    if (main.gen) gpu_destroy_pipeline(main);
    rec->pipeline = GpuPipeline{};
    for (u32 k = 0; k < rec->variant_count; k++) {
      GpuPipeline v = rec->variants[k].pipeline;
      if (v.gen && (v.gen != main.gen || v.idx != main.idx)) gpu_destroy_pipeline(v);
    }
    rec->variant_count = 0;
    s->rebuilt[i] = 1;
    s->pipelines_pending--;
  }
}
