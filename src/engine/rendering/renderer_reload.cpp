// What the renderer does when the asset system reloads or releases a blob it drew from: drop
// every pointer into the old bytes and flag what must be rebuilt (the rebuild itself runs later
// in the frame). Also small renderer services and accessors used across the renderer.
#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/rendering/features/particle_material_blobs.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"

// Asset system callbacks arrive with the renderer as their user pointer, resolve the handle to
// bytes where the bytes matter, and pass them to a function that searches materials, pipeline
// records or model links for a match. Matches are only flagged, through rebuild marks on materials
// and per-pipeline bytes in a reload state that is created on first use. Shader data is matched by
// address, so those searches must run in phase 0, while the old blob is still in place. Models and
// cached materials are instead released directly, a model waiting until no instance uses it.
static RendererReloadState* reload_state(RendererState* r) {
  if (!r->reload) r->reload = arena_push_array<RendererReloadState>(r->arena, 1);
  return r->reload;
}

// The 32-bit hash is widened, so the upper half of the key is zero.
static u64 type_hash(const char* name) { return fnv1a32(name); }

// Safe to repeat with the same asset system: the second call returns before anything is registered
// twice. The renderer is handed over as the callbacks' user pointer, so it has to stay alive for
// as long as they can fire.
void renderer_register_asset_unloaders(RendererState* r, AssetSystem* system) {
  RendererReloadState* s = reload_state(r);
  if (s->assets == system) return;  // already following it
  QN_ASSERT_MSG(!s->assets, "renderer_register_asset_unloaders: this renderer already follows another asset system");
  s->assets = system;
  // Materials load with the variants this renderer draws them with.
  material_blobs_use_renderer(r);
  asset_set_view_count_source(material_blobs_view_count);
  asset_set_type_routines(system, type_hash("MaterialBlobAsset"), material_blob_fixup, material_blob_dependencies);
  particle_material_assets_register(system);
  asset_register_unloader(system, type_hash("ModelBlobAsset"), renderer_on_model_released, r);
  asset_register_unloader(system, type_hash("MaterialBlobAsset"), renderer_on_material_released, r);
  asset_register_unloader(system, type_hash("TextureBlobAsset"), renderer_on_texture_released, r);
  asset_register_unloader(system, type_hash("HdrEnvironmentBlobAsset"), renderer_on_environment_released, r);
  // These types use change listeners, which also receive a phase. Materials are registered both
  // ways, since a release drops the cached material while a change only flags it.
  asset_register_change_listener(system, type_hash("ShaderVariantBlobAsset"), renderer_on_shader_variant_changed, r);
  asset_register_change_listener(system, type_hash("MaterialShaderBlobAsset"), renderer_on_material_shader_changed,
                                 r);
  asset_register_change_listener(system, type_hash("MaterialBlobAsset"), renderer_on_material_changed, r);
}

// The bytes of an entry as they are now; false when the handle no longer resolves.
static b32 entry_bytes(AssetSystem* system, u64 handle, const void** data, u32* size) {
  AssetEntry* e = asset_get_entry(system, handle);
  // On failure the outputs are left untouched, so callers must test the result before using them.
  if (!e || !e->data) return 0;
  *data = e->data;
  *size = e->size;
  return 1;
}

// ---- materials ---------------------------------------------------------------------------------

void renderer_material_changed(RendererState* r, u64 asset, i32 phase, const void* blob, u32 size) {
  // Works as a pair of calls for one asset: phase 0 stores the hash of the current contents and
  // the later phase compares against it. There is one stored hash per renderer, so the pair must
  // not be interleaved with another asset's.
  RendererReloadState* s = reload_state(r);
  if (phase == 0) {
    // A missing blob, or one too small for the header struct, hashes as 0 instead of being read.
    s->material_hash = blob && size >= sizeof(MaterialBlobAsset) ? material_blob_hash((const MaterialBlobAsset*)blob) : 0;
    return;
  }
  u64 now = blob && size >= sizeof(MaterialBlobAsset) ? material_blob_hash((const MaterialBlobAsset*)blob) : 0;
  // A reload that produced identical contents costs no rebuild.
  if (now == s->material_hash) return;
  for (u32 i = 0; i < r->materials.count; i++) {
    RendererMaterialRecord* rec = &r->materials.dense[i];
    // Several records can come from the same asset, so the loop goes on after a match.
    if (rec->source_asset != asset) continue;
    RendererMaterial* m = handle_array_get(&r->materials_shared, rec->shared);
    if (!m) continue;
    m->rebuild = 1;
    s->materials_dirty = 1;
  }
}

// Half-open range test: with start 1000 and size 16, address 1000 is inside and 1016 is not. Null
// is never inside.
static b32 inside(const void* p, const u8* start, u32 size) {
  return p && (const u8*)p >= start && (const u8*)p < start + size;
}

void renderer_material_shader_changed(RendererState* r, i32 phase, const void* blob, u32 size) {
  if (phase != 0 || !blob) return;
  RendererReloadState* s = reload_state(r);
  // Static storage, so a property name pointed here stays valid after the blob's bytes are gone.
  static const char k_empty[1] = "";
  const u8* start = (const u8*)blob;
  for (u32 i = 0; i < r->materials_shared.count; i++) {
    RendererMaterial* m = &r->materials_shared.dense[i];
    b32 hit = inside(m->uniform_program, start, size);
    // Each property is checked even after a hit, because any one of them may hold its own pointer
    // into the blob.
    for (u32 k = 0; k < m->mat.properties.count; k++) {
      if (!inside(m->mat.properties.items[k].name, start, size)) continue;
      m->mat.properties.items[k].name = k_empty;
      hit = 1;
    }
    if (!hit) continue;
    m->uniform_program = nullptr;
    m->uniform_program_len = 0;
    m->rebuild = 1;
    s->materials_dirty = 1;
  }
}

// ---- pipelines ---------------------------------------------------------------------------------

static void ensure_flags(RendererState* r, RendererReloadState* s) {
  // Both flag arrays are indexed by pipeline record and share one capacity, so they grow together.
  // Capacity doubles from 64: 200 records give 256. Entries past the copied part are read as unset
  // flags, which relies on the arena returning zeroed memory.
  u32 n = r->pipeline_record_count;
  if (n <= s->flag_capacity) return;
  u32 cap = s->flag_capacity ? s->flag_capacity : 64;
  while (cap < n) cap *= 2;
  u8* a = arena_push_array<u8>(r->arena, cap);
  u8* b = arena_push_array<u8>(r->arena, cap);
  if (s->flag_capacity) {
    memcpy(a, s->needs_rebuild, s->flag_capacity);
    memcpy(b, s->rebuilt, s->flag_capacity);
  }
  s->needs_rebuild = a;
  s->rebuilt = b;
  s->flag_capacity = cap;
}

static b32 desc_uses(const GpuPipelineDesc* d, const u8* start, u32 size) {
  return d && (inside(d->vs_code, start, size) || inside(d->fs_code, start, size) ||
               inside(d->multiview_vs_code, start, size) || inside(d->multiview_fs_code, start, size));
}

// Finds the pipelines built from this shader blob by checking whether their code pointers fall
// inside it, then passes the lowest new index on so the material scan can start there.
void renderer_shader_variant_changed(RendererState* r, i32 phase, const void* blob, u32 size) {
  if (phase != 0 || !blob) return;
  RendererReloadState* s = reload_state(r);
  ensure_flags(r, s);
  const u8* start = (const u8*)blob;
  u32 first = 0xFFFFFFFFu;
  for (u32 i = 0; i < r->pipeline_record_count; i++) {
    // Already flagged records are skipped, so pipelines_pending counts each one once.
    if (s->needs_rebuild[i]) continue;
    RendererPipelineRecord* rec = &r->pipeline_records[i];
    if (!desc_uses(rec->base, start, size) && !desc_uses(rec->variant_desc, start, size)) continue;
    s->needs_rebuild[i] = 1;
    // Retired: a rebuild makes a fresh record rather than finding this one.
    rec->released = 1;
    // The old bytes are going: the record forgets both shader references.
    rec->base = nullptr;
    rec->variant_desc = nullptr;
    s->pipelines_pending++;
    if (first == 0xFFFFFFFFu) first = i;
  }
  // Runs after the loop because the material scan reads needs_rebuild. If records 3 and 7 were
  // hit, one scan from 3 covers both.
  if (first != 0xFFFFFFFFu) renderer_mark_materials_for_pipelines(r, first);
}

// Whether material m draws with pipeline j, directly or through a render-mode form of one it uses.
b32 material_uses_pipeline(const RendererState* r, const RendererMaterial* m, u32 j) {
  // Room for four single references plus three groups of up to four, which is why the extra passes
  // are capped at four below.
  i32 refs[4 + 4 + 4 + 4];
  u32 n = 0;
  refs[n++] = m->pipeline_index;
  refs[n++] = m->shadow_pipeline;
  refs[n++] = m->motion_pipeline_index;
  refs[n++] = m->lod_fade_pipeline;
  for (u32 k = 0; k < 4; k++) refs[n++] = m->quality_pipeline[k];
  for (u32 k = 0; k < 4; k++) refs[n++] = m->quality_fade_pipeline[k];
  for (u32 k = 0; k < m->extra_pass_count && k < 4; k++) refs[n++] = m->extra_pipeline[k];
  for (u32 i = 0; i < n; i++) {
    i32 p = refs[i];
    // Negative or out-of-range references are passed over, so they never index the record array.
    if (p < 0 || (u32)p >= r->pipeline_record_count) continue;
    if ((u32)p == j) return 1;
    const RendererPipelineRecord* rec = &r->pipeline_records[p];
    // Looks one level deep. If the material refers to record 5 and one of record 5's mode_records
    // is 9, it also counts as using pipeline 9.
    for (u32 k = 0; k < 3; k++)
      if (rec->mode_records[k] >= 0 && (u32)rec->mode_records[k] == j && rec->mode_records[k] != p) return 1;
  }
  return 0;
}

// Flags materials that use a pipeline at or after first which needs a rebuild and has not had one
// yet. Pipelines below first are not looked at, so callers must pass the lowest index that
// matters.
void renderer_mark_materials_for_pipelines(RendererState* r, u32 first) {
  RendererReloadState* s = reload_state(r);
  ensure_flags(r, s);
  for (u32 i = 0; i < r->materials_shared.count; i++) {
    RendererMaterial* m = &r->materials_shared.dense[i];
    // An already flagged material needs no search and is left out of material_scans.
    if (m->rebuild) continue;
    s->material_scans++;
    for (u32 j = first; j < r->pipeline_record_count; j++) {
      if (!s->needs_rebuild[j] || s->rebuilt[j]) continue;
      if (material_uses_pipeline(r, m, j)) {
        m->rebuild = 1;
        break;
      }
    }
  }
  // Also picks up materials that were flagged before this call, and stops at the first one found.
  for (u32 i = 0; i < r->materials_shared.count && !s->materials_dirty; i++)
    if (r->materials_shared.dense[i].rebuild) s->materials_dirty = 1;
}

// ---- models ------------------------------------------------------------------------------------

void renderer_model_asset_link(RendererState* r, u64 asset, u64 model) {
  // Growing moves the links to a new array, so a pointer into the old one must not be kept across
  // this call. Duplicates are not checked for.
  RendererReloadState* s = reload_state(r);
  if (s->link_count == s->link_capacity) {
    u32 cap = s->link_capacity ? s->link_capacity * 2 : 16;
    RendererModelAssetLink* l = arena_push_array<RendererModelAssetLink>(r->arena, cap);
    if (s->link_count) memcpy(l, s->links, sizeof *l * s->link_count);
    s->links = l;
    s->link_capacity = cap;
  }
  // Handles are stored as low and high halves: 0x0000000300000007 becomes slot 7, generation 3.
  s->links[s->link_count++] = {(u32)asset, (u32)(asset >> 32), (u32)model, (u32)(model >> 32), 0};
}

static b32 model_drawn(RendererState* r, u64 model) {
  for (u32 i = 0; i < r->model_instances.count; i++) {
    const ModelInstance* mi = &r->model_instances.dense[i];
    if (mi->model == model) return 1;
    // A model used only as a level of detail still counts as drawn.
    for (u32 k = 0; k < mi->lod_count; k++)
      if (mi->lods[k].model == model) return 1;
  }
  return 0;
}

// A released model goes once no live instance draws it; until then its link waits.
void renderer_release_pending_models(RendererState* r) {
  RendererReloadState* s = reload_state(r);
  for (u32 i = 0; i < s->link_count;) {
    RendererModelAssetLink* l = &s->links[i];
    u64 model = (u64)l->model_generation << 32 | l->model_slot;
    if (!l->release_pending || model_drawn(r, model)) {
      i++;
      continue;
    }
    renderer_destroy_model(r, model);
    // The last link fills the gap and i stays put, so the moved link is examined next. Link order
    // is not kept.
    s->links[i] = s->links[--s->link_count];
  }
}

void renderer_model_released(RendererState* r, u64 asset) {
  RendererReloadState* s = reload_state(r);
  for (u32 i = 0; i < s->link_count; i++) {
    RendererModelAssetLink* l = &s->links[i];
    // Both halves must match, so a link to an earlier generation in the same slot is not affected.
    if (l->asset_slot == (u32)asset && l->asset_generation == (u32)(asset >> 32)) l->release_pending = 1;
  }
  // Undrawn models go right away. Those still drawn stay pending until a later call to this
  // function finds them unused.
  renderer_release_pending_models(r);
}

// ---- the hooks -----------------------------------------------------------------------------------

void renderer_on_model_released(AssetSystem*, u64 handle, void* user) {
  renderer_model_released((RendererState*)user, handle);
}

// A released material asset lets go of the material the renderer made from it (its cache entry);
// a released texture asset of the GPU texture uploaded from it (renderer_draw_uploads.cpp).
void renderer_unload_material_asset(RendererState* r, u64 asset) {
  for (u32 i = 0; i < r->material_cache_count; i++) {
    if (r->material_cache[i].asset != asset) continue;
    if (r->material_cache[i].material) renderer_release_material(r, r->material_cache[i].material);
    r->material_cache[i] = r->material_cache[--r->material_cache_count];
    // Stops at the first match, which relies on an asset having at most one cache entry.
    return;
  }
}

void renderer_on_material_released(AssetSystem*, u64 handle, void* user) {
  renderer_unload_material_asset((RendererState*)user, handle);
}
void renderer_on_texture_released(AssetSystem*, u64 handle, void* user) {
  renderer_unload_texture_asset((RendererState*)user, handle);
}

// Passes every phase through, unlike the two shader hooks, because the hash comparison needs the
// contents both before and after the change.
void renderer_on_material_changed(AssetSystem* system, u64 handle, i32 phase, void* user) {
  const void* data = nullptr;
  u32 size = 0;
  if (!entry_bytes(system, handle, &data, &size)) return;
  renderer_material_changed((RendererState*)user, handle, phase, data, size);
}

void renderer_on_material_shader_changed(AssetSystem* system, u64 handle, i32 phase, void* user) {
  const void* data = nullptr;
  u32 size = 0;
  if (phase != 0 || !entry_bytes(system, handle, &data, &size)) return;
  renderer_material_shader_changed((RendererState*)user, phase, data, size);
}

void renderer_on_shader_variant_changed(AssetSystem* system, u64 handle, i32 phase, void* user) {
  const void* data = nullptr;
  u32 size = 0;
  if (phase != 0 || !entry_bytes(system, handle, &data, &size)) return;
  renderer_shader_variant_changed((RendererState*)user, phase, data, size);
}

// ---- services and accessors ---------------------------------------------------------------------

void renderer_camera_cut(RendererState* r) {
  // The assert keeps history from being invalidated partway through a frame.
  QN_ASSERT_MSG(!r->in_frame, "renderer_camera_cut: must not be called during draw_frame");
  r->history_valid = 0;
  renderer_notify_camera_cut(r, 0);
}

void renderer_assert_not_recording(RendererState* r, const char* caller) {
  // A negative index means no feature is recording.
  if (r->recording_feature < 0) return;
  // The index is bounds-checked so that the message can still be printed when it is out of range.
  const char* name = (u32)r->recording_feature < r->feature_count ? r->features[r->recording_feature].name : "?";
  QN_ASSERT_MSG(0, "%: geometry uploads run outside pass recording; feature '%' is recording", caller, name);
}

void renderer_get_jitter(const RendererState* r, f32 out[2]) {
  out[0] = r->jitter[0];
  out[1] = r->jitter[1];
}

// Every mode other than forward counts as having one.
b32 renderer_has_gbuffer(const RendererState* r) { return r->render_mode != RENDERER_MODE_FORWARD; }

PostProcessingParams renderer_get_post_processing(const RendererState* r) { return r->post; }

void renderer_get_resolve_size(RendererState* r, u32* width, u32* height) {
  // Applied first so the sizes read below are current, which is why this getter takes a non-const
  // renderer.
  renderer_apply_pending_resize(r);
  u32 w = r->render_width, h = r->render_height;
  if (r->render_mode == RENDERER_MODE_TAAU) {
    // A scale of zero or less is treated as 1. A 1920x1080 display at 0.5 gives 960x540, and
    // fractions are cut off.
    f32 s = r->display_scale > 0 ? r->display_scale : 1.0f;
    w = (u32)((f32)r->display_width * s);
    h = (u32)((f32)r->display_height * s);
  }
  // Either output may be null when the caller wants only one dimension.
  if (width) *width = w;
  if (height) *height = h;
}

f32 renderer_get_exposure(const RendererState* r) { return r->exposure; }

// Points at the renderer's own stats, so the values change as the renderer updates them; copy them
// to keep a snapshot.
const RendererFrameStats* renderer_get_stats(const RendererState* r) { return &r->stats; }
