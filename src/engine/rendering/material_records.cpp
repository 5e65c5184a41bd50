// Material records and handles: a material handle names a RendererMaterialRecord owned by whoever
// created or cloned it; it points at a RendererMaterial, the heavy record with the pipelines, the
// properties and the buffer slice, which several handles may share.
#include <string.h>

#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/checksum.h"

MaterialSystem* material_system(RendererState* r) { return r->material_sys; }

void material_system_init(RendererState* r) {
  MaterialSystem* s = arena_push_array<MaterialSystem>(r->arena, 1);
  u32 max = r->materials.max_capacity ? r->materials.max_capacity : 1024;
  // The capacity is a power of two, at least 64 and at least twice the material limit, so with one
  // entry per material the map is at most half full. A limit of 100 gives 256, and 1024 gives
  // 2048.
  u32 cap = 64;
  while (cap < 2 * max) cap *= 2;
  s->map_capacity = cap;
  s->map = arena_push_array<MaterialMapEntry>(r->arena, cap);
  // ~0u marks a free entry, because 0 is a valid record index.
  for (u32 i = 0; i < cap; i++) s->map[i].index = ~0u;
  s->settle_capacity = max;
  s->settle = arena_push_array<u64>(r->arena, max);
  r->material_sys = s;
}

// Resolves handle to record in two steps and gives null when either is gone. Do not keep the
// pointer across a record's release, which moves the last record into the gap.
RendererMaterial* material_record_of(RendererState* r, u64 material) {
  RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
  return ref ? handle_array_get(&r->materials_shared, ref->shared) : nullptr;
}

u32 material_record_dense_index(RendererState* r, u64 record) {
  u32 slot = handle_array_live_slot(&r->materials_shared, record);
  return slot == HANDLE_ARRAY_NO_FREE_SLOT ? ~0u : r->materials_shared.slots[slot].index;
}

// ---- binding ids ----

static u64 fold(u64 h, u32 w) { return (h ^ w) * FNV1A64_PRIME; }

// Hashes the sampler, the texture handles and the external buffers, but no other property values,
// so materials that differ only in numbers share an id.
u64 material_binding_id(const RendererMaterial* m) {
  u64 h = fold(FNV1A64_OFFSET_BASIS, m->mat.sampler);
  for (u32 i = 0; i < m->mat.properties.count; i++) {
    const MaterialProperty* p = &m->mat.properties.items[i];
    if (p->type != MAT_PROP_TEXTURE) continue;
    MaterialTextureRef t;
    memcpy(&t, p->value, sizeof t);
    h = fold(fold(h, p->name_hash), t.texture.idx);
    // Empty handles are told apart by the default they stand for: kind 2 with default 1 folds in
    // 0x201.
    if (!t.texture.gen) h = fold(h, (u32)p->texture_kind << 8 | p->default_texture);
  }
  for (u32 i = 0; i < m->ext_buf_count; i++) h = fold(fold(h, m->ext_bufs[i].name_hash), m->ext_bufs[i].buffer.idx);
  return h;
}

// Unlike material_binding_id, this includes the buffer's gen, so a reused idx gives a new id. 0 is
// kept for "no external buffers"; setting the low bit stops a real hash from being 0.
u64 material_ext_binding_id(const RendererMaterial* m) {
  if (!m->ext_buf_count) return 0;
  u64 h = FNV1A64_OFFSET_BASIS;
  for (u32 i = 0; i < m->ext_buf_count; i++)
    h = fold(fold(fold(h, m->ext_bufs[i].name_hash), m->ext_bufs[i].buffer.idx), m->ext_bufs[i].buffer.gen);
  return h | 1;
}

// The identity draws batch under follows the bindings for a material with properties; one made
// by hand keeps the key it was given.
void material_refresh_bindings(RendererMaterial* m) {
  m->binding_id = material_binding_id(m);
  m->ext_binding_id = material_ext_binding_id(m);
  if (m->mat.properties.count || !m->data_key) m->data_key = m->binding_id;
}

// Call this after changing a live handle's textures or buffers. The ids are refreshed before the
// draw slots are updated; a dead handle is ignored.
void material_rebind(RendererState* r, u64 material) {
  RendererMaterial* m = material_record_of(r, material);
  if (!m) return;
  material_refresh_bindings(m);
  material_update_draw_slots(r, material);
}

// ---- handles ----

// Steps shared by every way a material comes to be: the record and its handle enter their
// arrays and the handle starts hot (in the settle list).
static u64 material_register(RendererState* r, const char* name, const RendererMaterial* record) {
  QN_ASSERT_MSG(r->materials.count < r->materials.max_capacity || !r->materials.max_capacity,
                "renderer: material count exceeds max_materials");
  u64 shared = handle_array_add(&r->materials_shared, *record);
  RendererMaterial* m = handle_array_get(&r->materials_shared, shared);
  // These are set on the stored copy whatever the passed record held, since a caller may hand in a
  // copy of a record that is already shared or mapped.
  m->share_count = 1;
  m->in_map = 0;
  RendererMaterialRecord ref = {};
  ref.shared = shared;
  rcopy_name(ref.name, sizeof ref.name, name);
  // -1 and ~0u mean "none" here, as index 0 is valid.
  ref.first_instance = -1;
  ref.dirty_index = ~0u;
  ref.write_epoch = r->material_sys->epoch;
  u64 h = handle_array_add(&r->materials, ref);
  material_settle_list_add(r, h);
  return h;
}

// Works on a copy, so the caller's record keeps its old ids. data_key is left as given, where the
// MaterialDesc version sets it through material_refresh_bindings.
u64 renderer_create_material(RendererState* r, const char* name, const RendererMaterial* shared) {
  RendererMaterial m = *shared;
  m.binding_id = material_binding_id(&m);
  m.ext_binding_id = material_ext_binding_id(&m);
  return material_register(r, name, &m);
}

// Asking for 0 words succeeds with an empty view; 0 is returned only when the buffer has no room.
static u32 take_slice(RendererState* r, u32 words, MaterialBufferView* view) {
  *view = MaterialBufferView{};
  if (!words) return 1;
  u32 token = 0;
  u32 first = gpu_staged_buffer_alloc(&r->material_buffer, words, &token);
  if (first == ~0u) return 0;
  view->first = first;
  view->count = words;
  // Stored one higher so that 0 can mean "no allocation"; material_record_release subtracts the
  // one again.
  view->token = token + 1;
  // Clearing the slice makes every word that no default or setter writes read as 0.
  memset((u32*)gpu_staged_buffer_ptr(&r->material_buffer) + first, 0, (u64)words * 4);
  gpu_staged_buffer_mark_dirty(&r->material_buffer, first, words);
  return 1;
}

static void material_record_init(RendererState* r, RendererMaterial* m, const MaterialDesc* d) {
  const RendererPipelineRecord* main =
      m->pipeline_index >= 0 && (u32)m->pipeline_index < r->pipeline_record_count ? &r->pipeline_records[m->pipeline_index]
                                                                                : nullptr;
  m->mat.pipeline = main ? main->pipeline : GpuPipeline{};
  // The sampler must stay below 4, because material_texture_word has only two bits for it.
  m->mat.sampler = d->sampler < 4 ? d->sampler : 0;
  // Properties over the limit are dropped. renderer_run_uniform_program depends on this bound for
  // its offsets array.
  u32 n = d->properties.count < MATERIAL_MAX_PROPERTIES ? d->properties.count : MATERIAL_MAX_PROPERTIES;
  m->mat.properties.count = n;
  for (u32 i = 0; i < n; i++) {
    const MaterialPropertyDesc* s = &d->properties.items[i];
    MaterialProperty* p = &m->mat.properties.items[i];
    *p = MaterialProperty{};
    p->name = s->name;
    p->name_hash = s->name ? fnv1a32(s->name) : 0;
    p->binding = s->binding;
    p->offset = s->offset;
    p->semantic = s->semantic;
    p->per_pass = s->per_pass;
    p->default_texture = s->default_texture;
    p->texture_kind = s->texture_kind;
    p->array_count = s->array_count;
    p->type = s->type;
  }
  u32 srv = d->pipeline.srv_buffers.count < 16 ? d->pipeline.srv_buffers.count : 16;
  m->mat.srv_slot_count = srv;
  for (u32 i = 0; i < 16; i++) m->mat.srv_slots[i] = i < srv ? d->srv_semantics[i] : MAT_SRV_NONE;
}

// Defaults that are not zero: an occlusion map darkens fully unless "occlusion_strength" says
// less, and only a cutout cuts by alpha: any other material's "alpha_cutoff_offset" starts at -1,
// which puts the cut below every alpha.
static void write_property_defaults(RendererState* r, RendererMaterial* m, b32 cutout) {
  static const u32 occlusion_hash = fnv1a32("occlusion_strength"), cutoff_hash = fnv1a32("alpha_cutoff_offset");
  for (u32 i = 0; i < m->mat.properties.count; i++) {
    MaterialProperty* p = &m->mat.properties.items[i];
    if (p->type != MAT_PROP_FLOAT || p->offset >= m->buffer_view.count) continue;
    f32 value;
    if (p->name_hash == occlusion_hash)
      value = 1.0f;
    else if (p->name_hash == cutoff_hash && !cutout)
      value = -1.0f;
    else
      continue;
    // The slice and the remembered value are written together, as material_set_words compares
    // both. This bypasses material_write_data, so the uniform program does not run here.
    memcpy(material_slice(r, m) + p->offset, &value, 4);
    memcpy(p->value, &value, 4);
    gpu_staged_buffer_mark_dirty(&r->material_buffer, m->buffer_view.first + p->offset, 1);
  }
}

u64 renderer_create_material(RendererState* r, const MaterialDesc* desc) {
  QN_ASSERT_MSG(desc->pipeline.name, "material name cannot be null");
  // Flags are corrected below, and the copy keeps those changes out of the caller's description.
  MaterialDesc copy = *desc;
  MaterialDesc* d = &copy;
  const char* name = d->pipeline.name;
  if (d->alpha_to_coverage && !d->is_cutout) {
    QN_LOG_ERROR(RLOG, "renderer_create_material: '%' asks for alpha_to_coverage without a cutout (alpha_cutoff); ignored",
                 name);
    d->alpha_to_coverage = 0;
  }
  if (d->is_gbuffer && r->render_mode == RENDERER_MODE_TAAU) d->is_taau = 1;

  RendererMaterial record = {};
  RendererMaterial* m = &record;
  material_build_mode_pipelines(r, d, &m->pipeline_index, &m->lod_fade_pipeline);
  m->shadow_pipeline = -1;
  m->motion_pipeline_index = -1;
  if (renderer_motion_vectors_enabled(r) && d->motion_variant && d->motion_variant->fs_output_mask == 1) {
    const char* keys[3] = {};
    const u32 n = shader_keywords_motion(keys, 0, r->view_count >= 2);
    const RendererPipelineState3 state = {d->pipeline.cull_mode, d->pipeline.depth_test, d->pipeline.depth_write};
    m->motion_pipeline_index = material_build_motion_pipeline(r, d->motion_variant, name,
                                                              shader_keywords_hash(keys, n) ^ d->variant_hash, &state,
                                                              d->pipeline.depth_compare, d->from_asset);
  }
  m->transparent = d->is_transparent;
  QN_ASSERT_MSG(take_slice(r, d->material_data_size, &m->buffer_view),
                "renderer: material buffer full (% words asked for '%')", d->material_data_size, name);
  for (u32 i = 0; i < 32; i++) m->tex_mat_prop[i] = ~0u;
  m->skips_depth_prepass = d->is_cutout || d->skips_depth_prepass;
  // Only the pointer is kept, so the program's words must stay alive and unchanged for as long as
  // any record uses them.
  m->uniform_program = d->uniform_program;
  m->uniform_program_len = d->uniform_program ? d->uniform_program_len : 0;
  // Every quality level starts on the main pipelines, so each level has something to draw with
  // before it gets its own.
  for (u32 q = 0; q < 4; q++) {
    m->quality_pipeline[q] = m->pipeline_index;
    m->quality_fade_pipeline[q] = m->lod_fade_pipeline;
  }
  // The order matters: properties need the slice taken above, defaults need the properties, and
  // slot mapping needs their name hashes.
  material_record_init(r, m, d);
  write_property_defaults(r, m, d->is_cutout);
  material_map_texture_slots(r, m);
  for (u32 i = 0; i < m->mat.properties.count; i++) {
    MaterialProperty* p = &m->mat.properties.items[i];
    // Cube properties keep the cleared word and an empty handle unless a feature publishes a
    // texture for them just below.
    if (p->type != MAT_PROP_TEXTURE || p->texture_kind == 1) continue;
    GpuTexture t = renderer_default_texture(r, p->texture_kind, p->default_texture);
    u32 elements = p->array_count ? p->array_count : 1;
    for (u32 e = 0; e < elements; e++) material_write_texture(r, m, i, e, t, 1);
  }
  // Published textures come after the defaults so that they replace them.
  material_bind_published_textures(r, m);
  // A last run covers the inputs whose defaults were written around material_write_data. The ids
  // come next, once the textures are final.
  renderer_run_uniform_program(r, m);
  material_refresh_bindings(m);
  return material_register(r, name, m);
}

u64 renderer_clone_material(RendererState* r, u64 material) {
  RendererMaterialRecord* src = handle_array_get(&r->materials, material);
  if (!src) return 0;
  QN_ASSERT_MSG(r->materials.count < r->materials.max_capacity || !r->materials.max_capacity,
                "renderer: material count exceeds max_materials");
  // Settling comes before sharing and may change which record the handle points at, so src is
  // fetched again.
  material_settle(r, material);
  src = handle_array_get(&r->materials, material);
  RendererMaterial* m = handle_array_get(&r->materials_shared, src->shared);
  // The clone points at the same record and takes no slice of its own; the count keeps that record
  // alive until the last handle lets go.
  if (m) m->share_count++;
  RendererMaterialRecord ref = *src;
  ref.first_instance = -1;
  ref.dirty_index = ~0u;
  ref.is_clone = 1;
  return handle_array_add(&r->materials, ref);
}

// Drops one handle's share; the record, its slice and its map entry go only with the last one.
void material_record_release(RendererState* r, u64 record) {
  RendererMaterial* m = handle_array_get(&r->materials_shared, record);
  if (!m) return;
  if (m->share_count > 1) {
    m->share_count--;
    return;
  }
  u32 index = material_record_dense_index(r, record);
  material_map_remove(r, index, m);
  if (m->buffer_view.token) gpu_staged_buffer_free(&r->material_buffer, m->buffer_view.token - 1);
  u32 last = r->materials_shared.count - 1;
  // Removal moves the last record into the gap, so its map entry must be renumbered first, while
  // it can still be read at its old place. Removing index 2 of 5 turns entry 4 into 2.
  if (index != last) material_map_moved(r, &r->materials_shared.dense[last], last, index);
  handle_array_remove(&r->materials_shared, record);
}

void renderer_release_material(RendererState* r, u64 material) {
  RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
  if (!ref) return;
  material_settle_list_remove(r, material);
  // Saved before the handle is removed, because ref points into the array that the removal
  // changes.
  u64 record = ref->shared;
  handle_array_remove(&r->materials, material);
  material_record_release(r, record);
}
