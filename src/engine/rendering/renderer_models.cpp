// Geometry, materials, models, model instances with their LOD rows, and submesh instances with
// their draw data, transform records and bone palettes.
#include "engine/rendering/material_internal.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"

// ---- geometry pool -----------------------------------------------------------------------------

void renderer_geometry_init(RendererState* r) {
  // Commit sizes become the pool's initial bytes and reserve sizes its upper limits. The two key
  // strings name the settings that govern those limits.
  const RendererInitDesc* d = &r->desc;
  GeometryPoolDesc g = {};
  g.vertex_initial_bytes = d->vertex_buffer_commit;
  g.vertex_reserve_bytes = d->vertex_buffer_reserve;
  g.index_initial_bytes = d->index_buffer_commit;
  g.index_reserve_bytes = d->index_buffer_reserve;
  g.vertex_label = "renderer: geometry vertices";
  g.index_label = "renderer: geometry indices";
  g.vertex_key = "RendererInitDesc.vertex_buffer_reserve";
  g.index_key = "RendererInitDesc.index_buffer_reserve";
  r->geometry = geometry_pool_create(&g, &r->allocator);
  // Mirrored draws mark a missing reversed copy with bit 31 of the first index.
  QN_ASSERT_MSG(r->geometry->indices.ceiling < (1u << 31),
                "renderer: index buffer past 2^31 indices collides with FIRST_INDEX_REV_PENDING");
  // The blendshape system gets an arena of its own, apart from the renderer's, and allocates
  // through the allocator wrapped around it below.
  r->blendshape_arena = ARENA_CREATE(QN_MB(4), QN_KB(4));
  QN_ASSERT_MSG(r->blendshape_arena, "renderer: the blendshape arena could not be reserved");
  arena_set_name(r->blendshape_arena, "renderer: blendshape_sys");
  Allocator a;
  arena_allocator(&a, r->blendshape_arena);
  BlendshapeDesc bd;
  memcpy(&bd, d->blendshape, sizeof bd);
  r->blendshapes = blendshapes_create(&a, &bd, d->max_gpu_morph_weights, r->neutral_storage);
}

// ---- materials ------------------------------------------------------------------------------

u64 renderer_create_builtin_material(RendererState* r, const char* name, const void* variant, const void* shader,
                                     const RendererPipelineState3* state) {
  return renderer_builtin_material(r, name, variant, shader, state, 0);
}

// Builds a material from a shader variant and a material shader rather than from an asset. Returns
// 0 when either is null or when no pipeline description can be made from the variant; a null
// `state` selects the default state below.
u64 renderer_builtin_material(RendererState* r, const char* name, const void* variant, const void* shader,
                              const RendererPipelineState3* state, b32 skips_depth_prepass) {
  if (!variant || !shader) {
    QN_LOG_ERROR(RLOG, "renderer_create_builtin_material: '%' needs a shader variant and a material shader", name);
    return 0;
  }
  static const RendererPipelineState3 k_default = {GPU_CULL_BACK, 1, 1};
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, QN_KB(64), QN_KB(512));
  // The description is only needed until the material is created, so it lives in scratch memory.
  // Every path after scratch_begin must reach scratch_end, which is why failure leaves `h` at 0
  // instead of returning early.
  MaterialDesc* d = (MaterialDesc*)arena_push(scratch.arena, sizeof(MaterialDesc), 16, 1);
  u64 h = 0;
  if (renderer_pipeline_desc_from_variant((const ShaderVariantBlobAsset*)variant, name, state ? state : &k_default,
                                          &d->pipeline)) {
    // Every mode other than forward counts as a G-buffer mode here, so in TAAU mode both this flag
    // and the next one are set.
    d->is_gbuffer = r->render_mode != RENDERER_MODE_FORWARD;
    d->is_taau = r->render_mode == RENDERER_MODE_TAAU;
    d->skips_depth_prepass = skips_depth_prepass;
    material_desc_from_shader_blob(d, (const MaterialShaderBlobAsset*)shader);
    h = renderer_create_material(r, d);
  }
  scratch_end(&scratch);
  return h;
}

// A material handle leads to a record, and the record names the shared material that holds the
// pipeline and buffer data. The result is null if either handle is stale, so callers test this one
// pointer.
static RendererMaterial* material_shared(RendererState* r, u64 material) {
  RendererMaterialRecord* rec = handle_array_get(&r->materials, material);
  return rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
}

// ---- submeshes and models ----------------------------------------------------------------

u64 renderer_add_submesh(RendererState* r, const RendererSubmesh* s) { return handle_array_add(&r->submeshes, *s); }

// Makes a deep copy: the mesh array and each submesh list are duplicated into the renderer's
// arena, so the registered model does not depend on the caller's arrays. Submesh handles are
// copied as they are; the submeshes themselves are not duplicated.
u64 renderer_add_model(RendererState* r, const RendererModel* m) {
  RendererModel copy = *m;
  copy.meshes = arena_push_array<RendererMesh>(r->arena, m->mesh_count ? m->mesh_count : 1);
  for (u32 i = 0; i < m->mesh_count; i++) {
    copy.meshes[i] = m->meshes[i];
    copy.meshes[i].submeshes = arena_push_array<u64>(r->arena, m->meshes[i].submesh_count + 1);
    memcpy(copy.meshes[i].submeshes, m->meshes[i].submeshes, sizeof(u64) * m->meshes[i].submesh_count);
  }
  copy.mesh_capacity = copy.mesh_count = m->mesh_count;
  // The copied arrays belong to the arena, so the model names no allocator of its own for them.
  copy.mesh_allocator = nullptr;
  return handle_array_add(&r->models, copy);
}

RendererModel* renderer_get_model(RendererState* r, u64 model) { return handle_array_get(&r->models, model); }
ModelInstance* renderer_get_model_instance(RendererState* r, u64 i) { return handle_array_get(&r->model_instances, i); }
SubmeshInstance* renderer_get_submesh_instance(RendererState* r, u64 i) {
  return handle_array_get(&r->submesh_instances, i);
}
// `slot` is the low half of a submesh instance handle. The same number indexes the draw data, the
// side arrays, the material links and the instance bits.
DrawData* renderer_draw_data(RendererState* r, u32 slot) {
  return (DrawData*)gpu_staged_buffer_ptr(&r->draw_data) + slot;
}

// ---- world boxes -----------------------------------------------------------------------------

static b32 scale_is_zero(const InstanceTransform* t) {
  return t->scale[0] == 0.0f && t->scale[1] == 0.0f && t->scale[2] == 0.0f;
}

// Lets a zero-filled description mean the identity. The whole transform is replaced, so position
// and rotation are dropped too when all three scales are 0; one non-zero scale is enough to keep
// the transform as given.
static InstanceTransform identity_if_zero(const InstanceTransform* t) {
  if (!scale_is_zero(t)) return *t;
  InstanceTransform id = {};
  id.rotation[3] = 1.0f;
  id.scale[0] = id.scale[1] = id.scale[2] = 1.0f;
  return id;
}

// Computes the axis-aligned box around a scaled, rotated and moved local box without visiting its
// eight corners. Both boxes hold the minimum in 0 to 2 and the maximum in 3 to 5.
void instance_world_box(const InstanceTransform* t, const f32 lo_hi[6], f32 out[6]) {
  f32 x = t->rotation[0], y = t->rotation[1], z = t->rotation[2], w = t->rotation[3];
  f32 n = x * x + y * y + z * z + w * w;
  // Dividing by the squared length makes a quaternion of any non-zero length act as a unit one. An
  // all-zero quaternion gives s = 0, and the matrix becomes the identity instead of a division by
  // zero.
  f32 s = n > 0.0f ? 2.0f / n : 0.0f;
  f32 R[3][3] = {{1 - s * (y * y + z * z), s * (x * y - w * z), s * (x * z + w * y)},
                 {s * (x * y + w * z), 1 - s * (x * x + z * z), s * (y * z - w * x)},
                 {s * (x * z - w * y), s * (y * z + w * x), 1 - s * (x * x + y * y)}};
  for (u32 i = 0; i < 3; i++) {
    f32 mn = t->position[i], mx = t->position[i];
    for (u32 j = 0; j < 3; j++) {
      f32 m = R[i][j] * t->scale[j];
      f32 a = m * lo_hi[j], b = m * lo_hi[3 + j];
      // Each matrix term adds its smaller product to the minimum and its larger one to the
      // maximum, which keeps negative factors right. With m = -2 and a local range of 1 to 3 the
      // products are -2 and -6, so -6 goes to the minimum and -2 to the maximum.
      mn += a < b ? a : b;
      mx += a < b ? b : a;
    }
    out[i] = mn;
    out[3 + i] = mx;
  }
}

static void shadow_dirty(RendererState* r, const f32 box[6]) {
  // Without a shadow provider, or with one that has no dirty_region callback, there is nobody to
  // tell and the call does nothing.
  if (r->shadow_provider_set && r->shadow_provider.dirty_region)
    r->shadow_provider.dirty_region(r->shadow_provider.user, box);
}

// ---- draw templates ---------------------------------------------------------------------------

static u32 template_mix(u32 h, u32 v) { return h ^ (v + 0x9E3779B9u + (h << 6) + (h >> 2)); }

// Covers the same fields that template_same compares, so equal templates always hash alike. A
// field added to one must be added to the other. The two 64-bit values go in as halves so that
// none of their bits are lost.
u32 draw_template_hash(const RendererDrawTemplate* t) {
  const u32 words[8] = {(u32)t->material,       (u32)(t->material >> 32), (u32)t->shadow_pipeline, t->first_index,
                        t->index_count,         t->has_extra_passes,     (u32)t->data_key,        (u32)(t->data_key >> 32)};
  u32 h = (u32)t->pipeline;
  for (u32 w : words) h = template_mix(h, w);
  return h;
}

// The skinned and reads_scene fields are not compared. They are filled in from the same submesh
// and material whose identifying fields are.
static b32 template_same(const RendererDrawTemplate* a, const RendererDrawTemplate* b) {
  return a->material == b->material && a->data_key == b->data_key && a->pipeline == b->pipeline &&
         a->shadow_pipeline == b->shadow_pipeline && a->first_index == b->first_index &&
         a->index_count == b->index_count && a->has_extra_passes == b->has_extra_passes;
}

static void template_slot_place(RendererState* r, u32 hash, u32 index) {
  RendererTemplateSlot* slots = r->template_slots.items;
  // Using count - 1 as a mask needs a slot count that is a power of two; the doubling in
  // template_map_room keeps it one.
  const u32 mask = r->template_slots.count - 1;
  u32 i = hash & mask;
  while (slots[i].index != 0xFFFFFFFFu) i = (i + 1) & mask;
  slots[i] = RendererTemplateSlot{hash, index};
}

// Keeps the map at most half full for one more template: doubles it and re-places every template
// by its stored hash.
static void template_map_room(RendererState* r) {
  RendererArray<RendererTemplateSlot>* m = &r->template_slots;
  // With 16 slots and 7 live templates, 16 >= 2 * 8 holds and nothing happens. With 8 live ones,
  // 16 >= 18 fails and the map grows to 32. If the memory cannot be reserved, the map stays as it
  // is.
  if (m->count >= 2 * (r->template_live + 1) || !rarray_reserve(m, m->count * 2)) return;
  m->count *= 2;
  // Filling with 0xFF bytes gives every slot the index 0xFFFFFFFF, which marks it empty.
  memset(m->items, 0xFF, sizeof(RendererTemplateSlot) * m->count);
  for (u32 i = 0; i < r->draw_templates.count; i++) {
    const RendererDrawTemplate* t = &r->draw_templates.items[i];
    // Released templates keep their place in the array with refs at 0. They must stay out of the
    // map, or a lookup could find one that is waiting for reuse.
    if (t->refs) template_slot_place(r, (u32)t->key, i);
  }
}

// Backward-shift deletion: later slots of the probe run move back into the hole when their home
// position allows it, so that every run stays unbroken.
static void template_slot_remove(RendererState* r, u32 hash, u32 index) {
  RendererTemplateSlot* slots = r->template_slots.items;
  const u32 mask = r->template_slots.count - 1;
  u32 i = hash & mask;
  while (slots[i].index != index) {
    // Reaching an empty slot means the template is not in the map, and nothing is changed.
    if (slots[i].index == 0xFFFFFFFFu) return;
    i = (i + 1) & mask;
  }
  for (u32 j = (i + 1) & mask; slots[j].index != 0xFFFFFFFFu; j = (j + 1) & mask) {
    const u32 home = slots[j].hash & mask;
    // An entry stays if its home lies after the hole and not past its own position, counted around
    // the end of the table. With 8 slots, a hole at 6 and an entry at 1, home 7 stays because its
    // probe never crosses 6. Home 5 must move into the hole, or its probe would stop there.
    const b32 stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    slots[i] = slots[j];
    // The entry that moved leaves a new hole behind, so the scan goes on from there until it meets
    // an empty slot.
    i = j;
  }
  slots[i].index = 0xFFFFFFFFu;
}

// Fills only the part that depends on the material; geometry range, references and key are left
// untouched, so material_update_draw_slots can refresh a live template in place. A null material
// gives pipeline -1, shadow pipeline -1 and data key 0.
static void template_fill(RendererDrawTemplate* t, u64 material, const RendererMaterial* m) {
  t->material = material;
  t->data_key = m ? m->data_key : 0;
  t->pipeline = m ? m->pipeline_index : -1;
  t->shadow_pipeline = m ? m->shadow_pipeline : -1;
  t->has_extra_passes = m && m->extra_pass_count ? 1 : 0;
  t->reads_scene = m ? (u8)m->reads_scene_color : 0;
}

// Returns the index of the template for this geometry and material, shared by all instances that
// want the same draw. Each successful call takes one reference, which
// renderer_draw_template_release must give back. RENDERER_NO_BUCKET means there is no template and
// no reference was taken.
u16 renderer_draw_template(RendererState* r, const RendererSubmesh* s, u64 material) {
  RendererDrawTemplate want = {};
  template_fill(&want, material, material_shared(r, material));
  want.first_index = s->first_index;
  want.index_count = s->index_count;
  want.skinned = s->skinned ? 1 : 0;
  const u32 hash = draw_template_hash(&want);
  const RendererTemplateSlot* slots = r->template_slots.items;
  const u32 mask = r->template_slots.count - 1;
  for (u32 i = hash & mask; slots[i].index != 0xFFFFFFFFu; i = (i + 1) & mask) {
    RendererDrawTemplate* t = &r->draw_templates.items[slots[i].index];
    // The stored hash is a cheap first test. The full comparison decides, because different
    // templates can have equal hashes.
    if (slots[i].hash == hash && template_same(t, &want)) {
      t->refs++;
      return (u16)slots[i].index;
    }
  }
  u32 index;
  // Indices of released templates are used first, so the array grows only when none is waiting.
  if (r->template_free.count) {
    index = r->template_free.items[--r->template_free.count];
  } else {
    // Indices 0 to 65,534 live; 0xFFFF means none, so the 65,536th template is refused.
    if (r->draw_templates.count >= RENDERER_MAX_DRAW_TEMPLATES) {
      if (!r->template_ceiling_warned)
        QN_LOG_ERROR(RLOG, "renderer: draw template ceiling (%) reached; those instances will not draw",
                     RENDERER_MAX_DRAW_TEMPLATES);
      // The ceiling is reported once; later refusals return the same value silently.
      r->template_ceiling_warned = 1;
      return RENDERER_NO_BUCKET;
    }
    if (!rarray_push(&r->draw_templates)) return RENDERER_NO_BUCKET;
    index = r->draw_templates.count - 1;
  }
  want.refs = 1;
  want.key = hash;
  r->draw_templates.items[index] = want;
  template_map_room(r);
  r->template_live++;
  template_slot_place(r, hash, index);
  return (u16)index;
}

void renderer_draw_template_release(RendererState* r, u16 index) {
  // RENDERER_NO_BUCKET also ends here, since it lies beyond every index that can exist, so an
  // instance that never got a template can be released like any other.
  if (index >= r->draw_templates.count) return;
  RendererDrawTemplate* t = &r->draw_templates.items[index];
  // Only the step from 1 to 0 goes on: 2 drops to 1 and returns, and a count already at 0 returns
  // without wrapping round.
  if (!t->refs || --t->refs) return;
  // Once it is out of the map no lookup can find the template, and its index can be handed out
  // again.
  template_slot_remove(r, (u32)t->key, index);
  r->template_live--;
  if (rarray_reserve(&r->template_free, r->template_free.count + 1))
    r->template_free.items[r->template_free.count++] = index;
}

// ---- material links ------------------------------------------------------------------------

static void material_link(RendererState* r, u64 material, u32 slot) {
  // Puts the instance at the front of its material's list. The list runs through arrays indexed by
  // instance slot, so linking and unlinking need no allocation and no search. A stale material
  // leaves the instance on its own, with both neighbours at -1.
  RendererMaterialRecord* rec = handle_array_get(&r->materials, material);
  r->link_material[slot] = material;
  r->link_prev[slot] = -1;
  r->link_next[slot] = rec ? rec->first_instance : -1;
  if (!rec) return;
  if (rec->first_instance >= 0) r->link_prev[rec->first_instance] = (i32)slot;
  rec->first_instance = (i32)slot;
}

// Takes the instance out by joining its two neighbours. This works even when the material's record
// is already gone, because only the head of the list lives in the record.
static void material_unlink(RendererState* r, u32 slot) {
  RendererMaterialRecord* rec = handle_array_get(&r->materials, r->link_material[slot]);
  i32 prev = r->link_prev[slot], next = r->link_next[slot];
  if (prev >= 0)
    r->link_next[prev] = next;
  else if (rec && rec->first_instance == (i32)slot)
    rec->first_instance = next;
  if (next >= 0) r->link_prev[next] = prev;
  r->link_material[slot] = 0;
  r->link_prev[slot] = r->link_next[slot] = -1;
}

// Carries a changed material to everything that uses its handle: first the live templates, then
// the draw records of the instances on its list. The instances keep their template index, so they
// need no relinking.
void material_update_draw_slots(RendererState* r, u64 material) {
  RendererMaterialRecord* rec = handle_array_get(&r->materials, material);
  RendererMaterial* m = rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
  if (!m) return;
  // Templates are made per (geometry, material handle): the handle's own follow its new record.
  for (u32 i = 0; i < r->draw_templates.count; i++) {
    RendererDrawTemplate* t = &r->draw_templates.items[i];
    if (!t->refs || t->material != material) continue;
    // The slot has to be removed under the old key. Once the refilled template has a new hash, a
    // probe from there could miss the old slot.
    template_slot_remove(r, (u32)t->key, i);
    template_fill(t, material, m);
    t->key = draw_template_hash(t);
    template_slot_place(r, (u32)t->key, i);
  }
  for (i32 slot = rec->first_instance; slot >= 0; slot = r->link_next[slot]) {
    renderer_draw_data(r, (u32)slot)->material_offset = m->buffer_view.first;
    gpu_staged_buffer_mark_dirty(&r->draw_data, (u32)slot, 1);
  }
}

// ---- palettes ---------------------------------------------------------------------------------

static void palette_fill_identity(RendererState* r, u32 first, u32 count) {
  // Three rows of four floats, a 3x4 identity matrix.
  static const f32 identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // With velocity on, a second palette lies full_palette_end entries after the first and must be
  // filled too. If full_palette_end is 4096, bone 10 is written at 10 and at 4106.
  for (u32 c = 0; c < (r->needs_velocity ? 2u : 1u); c++)
    for (u32 i = 0; i < count; i++)
      gpu_stream_buffer_write(&r->bone_palette, first + i + c * r->pools.full_palette_end, identity, 1);
}

// Tells the two ways of running out apart, as each has its own setting to raise: no allocator
// nodes left means too many palettes, otherwise too few bones are left. Only the first refusal is
// logged.
static void bone_palette_refuse(RendererState* r, u32 requested) {
  if (!renderer_table_refusal_first(r, RENDERER_TABLE_BONE_PALETTE)) return;
  // The low half of the report is the free total and the high half the largest free range, which
  // is how the message below reads them.
  u64 report = oa_storage_report(&r->palette_oa);
  if (r->palette_oa.free_node_count == 0)
    QN_LOG_ERROR(RLOG,
                 "renderer: bone palette out of instance slots (cap % = RendererInitDesc.max_skinned_model_instances "
                 "+ 64); instance refused (raise RendererInitDesc.max_skinned_model_instances)",
                 r->pools.SK + 64);
  else
    QN_LOG_ERROR(RLOG,
                 "renderer: bone palette full: % bones requested, % of RendererInitDesc.max_bones = % in use, largest "
                 "free range %; instance refused (raise RendererInitDesc.max_bones; requests round up to allocator "
                 "bins: leave headroom)",
                 requested, r->desc.max_bones, r->desc.max_bones - (u32)report, (u32)(report >> 32));
}

// A palette of `count` bones, every one the identity; -1 (and the refusal logged) when full.
static i32 palette_alloc_cpu(RendererState* r, u32 count, u64* out_alloc) {
  // A request for 0 bones still takes one, so the owner holds a real range with an offset of its
  // own. The low half of the allocation is the first bone.
  OAAllocation a = oa_alloc(&r->palette_oa, count ? count : 1);
  *out_alloc = a;
  if (a == OA_NO_SPACE) {
    bone_palette_refuse(r, count);
    return -1;
  }
  renderer_table_taken(r, RENDERER_TABLE_BONE_PALETTE);
  palette_fill_identity(r, (u32)a, count);
  return (i32)(u32)a;
}

// A palette whose owner is destroyed while others borrow it stays allocated until its last
// borrower is gone, so no borrower ever reads a range handed to someone else.
static void palette_release_owned(RendererState* r, i32 palette, u64 alloc) {
  if (palette < 0 || alloc == OA_NO_SPACE) return;
  // Borrower counts and orphaned allocations are indexed by the palette's first bone. While the
  // count is above 0 the allocation is only parked here, and palette_release_borrowed frees it
  // when the count reaches 0.
  if (r->palette_borrowers[palette]) {
    r->palette_orphan_alloc[palette] = alloc;
    return;
  }
  oa_free(&r->palette_oa, alloc);
}

static void palette_release_borrowed(RendererState* r, i32 palette) {
  // The tables of borrowers and orphans cover the CPU bones only, so an index at or past max_bones
  // is ignored.
  if (palette < 0 || (u32)palette >= r->desc.max_bones) return;
  if (r->palette_borrowers[palette]) r->palette_borrowers[palette]--;
  // Freeing happens only if the owner has gone and left its allocation here. While the owner lives
  // the entry is OA_NO_SPACE and the range stays with it.
  if (!r->palette_borrowers[palette] && r->palette_orphan_alloc[palette] != OA_NO_SPACE) {
    oa_free(&r->palette_oa, r->palette_orphan_alloc[palette]);
    r->palette_orphan_alloc[palette] = OA_NO_SPACE;
  }
}

// ---- submesh instances ----------------------------------------------------------------------

static void instance_bit(RendererState* r, u32 slot, b32 on) {
  // One bit per slot in 64-bit words: slot 70 is bit 6 of word 1.
  u64 m = 1ull << (slot & 63);
  if (on)
    r->instance_bits[slot >> 6] |= m;
  else
    r->instance_bits[slot >> 6] &= ~m;
}

static void draw_data_mark(RendererState* r, u32 slot) { gpu_staged_buffer_mark_dirty(&r->draw_data, slot, 1); }

// One transform record (twelve words); OA_NO_SPACE, with the refusal logged, when the pool is full.
static u64 transform_alloc12(RendererState* r, u32* offset) {
  OAAllocation a = oa_alloc(&r->transform_oa, 12);
  if (a == OA_NO_SPACE) {
    if (renderer_table_refusal_first(r, RENDERER_TABLE_TRANSFORMS))
      QN_LOG_ERROR(RLOG,
                   "renderer: transform records full (RendererInitDesc.max_transform_records %); instance refused",
                   r->pools.T);
    return OA_NO_SPACE;
  }
  renderer_table_taken(r, RENDERER_TABLE_TRANSFORMS);
  r->use.transforms++;
  renderer_mark_high(&r->use.high_transforms, r->use.transforms);
  // Every slot is twelve words, so each starts on a four-word row: the vertex programs read a
  // slot as three 16-byte rows.
  QN_ASSERT_MSG(((u32)a & 3u) == 0, "renderer: transform slot % is not on a four-word row", (u32)a);
  *offset = (u32)a;
  // The buffer is made to hold all twelve words of the record before anyone writes at this offset.
  gpu_stream_buffer_ensure_count(&r->transforms, *offset + 12);
  return a;
}

// OA_NO_SPACE is accepted and does nothing, so refusal paths can pass on whatever they hold
// without first checking that a record was taken.
static void transform_free12(RendererState* r, u64 a) {
  if (a == OA_NO_SPACE) return;
  oa_free(&r->transform_oa, a);
  r->use.transforms--;
}

// One submesh instance, its tables taken first; 0 (nothing taken) when one of them is full.
static u64 submesh_make(RendererState* r, const SubmeshInstanceDesc* d, const u64* transform_alloc) {
  RendererSubmesh* sm = handle_array_get(&r->submeshes, d->submesh);
  QN_ASSERT_MSG(sm, "instantiate: invalid submesh handle");
  QN_ASSERT_MSG(!(d->own_bones > 0 && d->borrowed_palette),
                "instantiate: an instance owns its palette or borrows one, not both");
  // A handle with a zero high half counts as none given, and the submesh's own material is used.
  u64 material = (d->material >> 32) ? d->material : sm->material;
  RendererMaterial* m = material_shared(r, material);
  QN_ASSERT_MSG(m, "instantiate: no valid material");

  // What can run out is taken first, so that a refusal leaves nothing behind.
  if (r->submesh_instances.count >= r->pools.S) {
    if (renderer_table_refusal_first(r, RENDERER_TABLE_SUBMESH_INSTANCES))
      QN_LOG_ERROR(RLOG,
                   "renderer: submesh instances full (RendererInitDesc.max_submesh_instances %); instance refused",
                   r->pools.S);
    return 0;
  }
  renderer_table_taken(r, RENDERER_TABLE_SUBMESH_INSTANCES);
  u32 offset = 0;
  u64 own_transform = OA_NO_SPACE;
  // A caller that passes a transform allocation keeps it and the instance only points at it.
  // Otherwise the instance takes its own record, which submesh_instance_destroy frees.
  if (transform_alloc) {
    offset = (u32)*transform_alloc;
  } else {
    own_transform = transform_alloc12(r, &offset);
    if (own_transform == OA_NO_SPACE) return 0;
  }
  i32 palette = -1;
  u64 palette_alloc = OA_NO_SPACE;
  if (d->own_bones > 0) {
    palette = palette_alloc_cpu(r, d->own_bones, &palette_alloc);
    if (palette < 0) {
      // The transform was taken just before, so it has to go back here. When the transform is the
      // caller's, own_transform is still OA_NO_SPACE and nothing is freed.
      transform_free12(r, own_transform);
      return 0;
    }
  } else if (d->borrowed_palette) {
    palette = *d->borrowed_palette;
  }

  SubmeshInstance si = {};
  si.transform = identity_if_zero(&d->transform);
  si.flags = SUBMESH_FLAG_UPLOAD | SUBMESH_FLAG_VISIBLE;
  if (m->transparent) si.flags |= SUBMESH_FLAG_TRANSPARENT;
  // This flag records who owns the transform record. Destruction reads it to decide whether to
  // free, and the row refresh functions read it to decide which instances follow the model
  // instance.
  if (transform_alloc) si.flags |= SUBMESH_FLAG_SHARED_TRANSFORM;
  if (r->shadows_enabled && d->casts_shadow) si.flags |= SUBMESH_FLAG_CASTS_SHADOW;
  if (r->shadows_enabled && d->static_shadow) si.flags |= SUBMESH_FLAG_STATIC_SHADOW;
  // An override replaces the submesh's box; build_lod passes the whole model's box this way for
  // skinned meshes.
  const f32* local = d->bounds_override ? d->bounds_override : sm->box;
  instance_world_box(&si.transform, local, si.world_bounds);
  // Having no template left does not refuse the instance. It is still created, with
  // RENDERER_NO_BUCKET as its template.
  si.draw_template = renderer_draw_template(r, sm, material);
  si.view_bits = 255;
  si.pass_mask = 15;
  si.view_mask = d->view_mask ? d->view_mask : 1;

  u64 h = handle_array_add(&r->submesh_instances, si);
  u32 slot = (u32)h;
  if ((si.flags & SUBMESH_FLAG_STATIC_SHADOW) && (si.flags & SUBMESH_FLAG_CASTS_SHADOW))
    shadow_dirty(r, si.world_bounds);

  r->side_prev_transform[slot] = si.transform;
  // The local box is kept because the world box is worked out again from it at each later
  // transform change. Its 24 bytes are the six floats.
  memcpy(r->side_local_box[slot], local, 24);
  SubmeshInstanceInfo* info = &r->side_info[slot];
  info->submesh = d->submesh;
  info->palette = palette;
  info->owned_bones = d->own_bones;
  info->palette_alloc = palette_alloc;
  info->sort_priority = d->sort_priority;
  material_link(r, material, slot);
  r->side_transform_alloc[slot] = transform_alloc ? *transform_alloc : own_transform;
  // Room for this slot must exist before renderer_draw_data points into the buffer below.
  gpu_staged_buffer_reserve(&r->draw_data, slot + 1);
  DrawData dd = draw_data_build(sm, m, offset, palette);
  // Marks the record as belonging to a live instance; submesh_instance_destroy clears the bit and
  // uploads the record again.
  dd.flags |= DRAW_DATA_IN_SET_BIT;
  *renderer_draw_data(r, slot) = dd;
  instance_bit(r, slot, 1);
  draw_data_mark(r, slot);
  return h;
}

// Wraps a single instance in its own table transaction. build_lod calls submesh_make directly,
// since model_instantiate and add_lod already open one around the whole row.
u64 submesh_instantiate(RendererState* r, const SubmeshInstanceDesc* d, const u64* transform_alloc) {
  renderer_tables_begin(r);
  const u64 h = submesh_make(r, d, transform_alloc);
  if (h) renderer_tables_fitted(r);
  return h;
}

// Undoes submesh_make. The handle goes last, because the transform, palette, template and material
// link are all found through the instance and its slot. A stale handle does nothing.
void submesh_instance_destroy(RendererState* r, u64 h) {
  SubmeshInstance* si = handle_array_get(&r->submesh_instances, h);
  if (!si) return;
  u32 slot = (u32)h;
  if ((si->flags & SUBMESH_FLAG_VISIBLE) && (si->flags & SUBMESH_FLAG_STATIC_SHADOW) &&
      (si->flags & SUBMESH_FLAG_CASTS_SHADOW))
    shadow_dirty(r, si->world_bounds);
  // A shared transform belongs to the model instance, which frees it once, after all its rows are
  // gone.
  if (!(si->flags & SUBMESH_FLAG_SHARED_TRANSFORM)) transform_free12(r, r->side_transform_alloc[slot]);
  SubmeshInstanceInfo* info = &r->side_info[slot];
  if (info->owned_bones) palette_release_owned(r, info->palette, info->palette_alloc);
  renderer_draw_template_release(r, si->draw_template);
  material_unlink(r, slot);
  instance_bit(r, slot, 0);
  renderer_draw_data(r, slot)->flags &= ~DRAW_DATA_IN_SET_BIT;
  draw_data_mark(r, slot);
  handle_array_remove(&r->submesh_instances, h);
}

void submesh_instance_set_transform(RendererState* r, u64 h, const InstanceTransform* t) {
  SubmeshInstance* si = handle_array_get(&r->submesh_instances, h);
  // The comparison is by bytes, so setting an identical transform costs nothing, while a change
  // from 0.0 to -0.0 counts as a change.
  if (!si || memcmp(&si->transform, t, sizeof *t) == 0) return;
  if ((si->flags & SUBMESH_FLAG_STATIC_SHADOW) && r->shadow_provider_set && r->shadow_provider.dirty_region)
    shadow_dirty(r, si->world_bounds);
  si->transform = *t;
  si->flags |= SUBMESH_FLAG_UPLOAD;
  instance_world_box(t, r->side_local_box[(u32)h], si->world_bounds);
}

// Moves the instance to another material: its list link, its draw template, its transparency flag
// and the material offset in its draw record change together. If the instance or the material is
// not valid, nothing changes.
void submesh_instance_set_material(RendererState* r, u64 h, u64 material) {
  SubmeshInstance* si = handle_array_get(&r->submesh_instances, h);
  RendererMaterial* m = material_shared(r, material);
  if (!si || !m) return;
  u32 slot = (u32)h;
  RendererSubmesh* sm = handle_array_get(&r->submeshes, r->side_info[slot].submesh);
  // Unlinking must come first, since linking overwrites the neighbours and the material handle
  // that unlinking reads.
  material_unlink(r, slot);
  material_link(r, material, slot);
  renderer_draw_template_release(r, si->draw_template);
  if (sm) si->draw_template = renderer_draw_template(r, sm, material);
  si->flags = (u8)((si->flags & ~SUBMESH_FLAG_TRANSPARENT) | (m->transparent ? SUBMESH_FLAG_TRANSPARENT : 0));
  renderer_draw_data(r, slot)->material_offset = m->buffer_view.first;
  draw_data_mark(r, slot);
}

// ---- LOD rows -------------------------------------------------------------------------------

template <typename F>
static void for_row_instances(RendererState* r, ModelInstanceLod* row, F fn) {
  // Handles that no longer name a live instance are skipped, so the callbacks need no null check.
  for (u32 m = 0; m < row->mesh_count; m++)
    for (u32 i = 0; i < row->meshes[m].count; i++) {
      u64 h = row->meshes[m].handles[i];
      SubmeshInstance* si = handle_array_get(&r->submesh_instances, h);
      if (si) fn(h, si);
    }
}

void model_instance_row_set_visible(RendererState* r, ModelInstance* mi, u32 row, b32 visible) {
  if (row >= mi->lod_count) return;
  // A row can only be shown while the instance itself is visible, so mi->visible must be up to
  // date before this is called.
  b32 on = visible && mi->visible;
  for_row_instances(r, &mi->lods[row], [&](u64, SubmeshInstance* si) {
    si->flags = (u8)(on ? si->flags | SUBMESH_FLAG_VISIBLE : si->flags & ~SUBMESH_FLAG_VISIBLE);
  });
}

void model_lod_row_set_pass_mask(RendererState* r, ModelInstanceLod* row, u8 mask) {
  // The row remembers its mask, which lets model_instance_end_fade skip rows that already have the
  // right one.
  row->pass_mask = mask;
  for_row_instances(r, row, [&](u64, SubmeshInstance* si) { si->pass_mask = mask; });
}

// The views of a stereo frame a row's draws reach (bits 24-31 of their draw records; 255 all):
// the multiview vertex stage drops the row's triangles in the other views. From a prepare lane
// the records' upload is marked after the lanes merge (the lane's dirty range).
void model_lod_row_set_views(RendererState* r, ModelInstanceLod* row, u8 views, RendererLaneLists* lane) {
  for_row_instances(r, row, [&](u64 h, SubmeshInstance*) {
    u32 slot = (u32)h;
    DrawData* d = renderer_draw_data(r, slot);
    // Only the top eight bits are replaced and the rest of the flags survive. For views = 2 the
    // result is the low 24 bits with 0x02000000 added.
    u32 flags = (d->flags & 0x00FFFFFFu) | (u32)views << 24;
    if (flags == d->flags) return;
    d->flags = flags;
    if (!lane) {
      draw_data_mark(r, slot);
      return;
    }
    // The lane keeps one half-open range around all slots it touched. Touching slots 5 and 9
    // leaves lo = 5 and hi = 10.
    if (slot < lane->draw_data_dirty_lo) lane->draw_data_dirty_lo = slot;
    if (slot + 1 > lane->draw_data_dirty_hi) lane->draw_data_dirty_hi = slot + 1;
  });
}

// Ends a split of the rows (by shadow cascade or by view): every row's mask becomes 15, the
// current row's with bit 7 while the instance is hidden but casts; every row reaches all views
// again and only the current one is drawn in them.
void model_instance_end_fade(RendererState* r, ModelInstance* mi, RendererLaneLists* lane) {
  b32 shadow_only = !mi->visible && mi->hidden_shadow && mi->casts_shadow;
  for (u32 i = 0; i < mi->lod_count; i++) {
    // 15 becomes 143 for the current row of an instance that is hidden but still casts, and stays
    // 15 for every other row.
    u8 mask = (u8)(15 | (i == mi->current_lod && shadow_only ? 128 : 0));
    if (mask != mi->lods[i].pass_mask) model_lod_row_set_pass_mask(r, &mi->lods[i], mask);
    // Views are only reset if a split by view was active. Otherwise the draw records are left
    // alone and nothing needs uploading.
    if (mi->view_lods_active) {
      model_lod_row_set_views(r, &mi->lods[i], 0xFF, lane);
      if (i != mi->current_lod) model_instance_row_set_visible(r, mi, i, 0);
    }
  }
  mi->fade_active = 0;
  mi->view_lods_active = 0;
}

// The material a submesh's asset names. The upload gives a submesh without one the static or
// skinned default, which is no material of its own: its mesh's kind picks the default instead, so
// that a mesh with morph targets draws through a program that applies them (the skinned program
// applies them before its bones, the blendshape program on an unskinned mesh).
static u64 submesh_own_material(RendererState* r, const RendererSubmesh* sm) {
  // 0 stands for no material of its own, and is also the answer for a missing submesh or a
  // material that is no longer valid. The caller then picks a default.
  if (!sm || !material_shared(r, sm->material)) return 0;
  if (sm->material == r->default_materials[0] || sm->material == r->default_materials[1]) return 0;
  return sm->material;
}

// Skinning is tested first, so a mesh that is both skinned and morphed gets the skinned default. A
// morph set handle with a zero high half means the mesh has none.
static u64 default_material_for(RendererState* r, const RendererMesh* mesh) {
  if (mesh->skinned) return r->default_materials[1];
  if (mesh->morph_set >> 32) return r->default_materials[2];
  return r->default_materials[0];
}

// Makes one row's submesh instances. When a table is full it stops with false, the row holding
// what it made so far (release_lod takes it back).
static b32 build_lod(RendererState* r, ModelInstanceLod* row, u64 model_handle, ModelInstance* mi, u32 lod_index,
                     b32 visible) {
  RendererModel* model = handle_array_get(&r->models, model_handle);
  row->model = model_handle;
  // The row starts with no meshes and counts each one in as its handle list is allocated, so that
  // release_lod walks only the tables that exist when building stops early.
  row->pass_mask = 15;
  row->mesh_count = 0;
  row->meshes = (InstanceMeshTable*)renderer_instance_table_alloc(r, model->mesh_count, sizeof(InstanceMeshTable),
                                                                  &row->meshes_alloc);
  if (!row->meshes) {
    row->meshes_alloc = OA_NO_SPACE;
    return 0;
  }
  row->mesh_capacity = model->mesh_count;
  for (u32 m = 0; m < model->mesh_count; m++) {
    RendererMesh* mesh = &model->meshes[m];
    InstanceMeshTable* table = &row->meshes[m];
    // A mesh without submeshes still gets a list of one element, so a null result always means the
    // table is full.
    u32 cap = mesh->submesh_count ? mesh->submesh_count : 1;
    table->handles = (u64*)renderer_instance_table_alloc(r, cap, 8, &table->list_alloc);
    if (!table->handles) {
      table->list_alloc = OA_NO_SPACE;
      return 0;
    }
    // The mesh is counted before its instances are made. If one of them is refused, release_lod
    // finds those already made and destroys them.
    row->mesh_count = m + 1;
    table->capacity = mesh->submesh_count;
    for (u32 s = 0; s < mesh->submesh_count; s++) {
      RendererSubmesh* sm = handle_array_get(&r->submeshes, mesh->submeshes[s]);
      SubmeshInstanceDesc sd = {};
      sd.submesh = mesh->submeshes[s];
      const u64 own = submesh_own_material(r, sm);
      sd.material = own ? own : default_material_for(r, mesh);
      sd.transform = mi->transform;
      sd.casts_shadow = mi->casts_shadow;
      sd.static_shadow = mi->static_shadow;
      sd.sort_priority = mi->sort_priority;
      sd.view_mask = mi->view_mask;
      if (mesh->skinned) {
        // Every skinned submesh is bounded by the whole model's box instead of its own.
        sd.bounds_override = model->box;
        if (mi->palette >= 0) sd.borrowed_palette = &mi->palette;
      }
      b32 attached = mesh->node_index != -1;
      // A mesh attached to a joint gets a transform record per submesh, because it moves apart
      // from the model. All others share the instance's single record, so one write moves them
      // together.
      u64 h = submesh_make(r, &sd, attached ? nullptr : &mi->transform_alloc);
      if (!h) return 0;
      // The count goes up from what the table storage holds at the start, so this relies on that
      // storage being zeroed.
      table->handles[table->count++] = h;
      u32 slot = (u32)h;
      // The LOD index is kept in three bits from bit 8 up and stops at 7, so row 2 adds 0x200 and
      // row 9 adds 0x700.
      renderer_draw_data(r, slot)->flags |= (lod_index < 7 ? lod_index : 7) << 8;
      draw_data_mark(r, slot);
      if (!visible) renderer_get_submesh_instance(r, h)->flags &= ~SUBMESH_FLAG_VISIBLE;
    }
    if ((mesh->morph_set >> 32) && mesh->morph_target_count && r->blendshapes) {
      // A refused GPU allocation leaves the handle 0; the caller reports it.
      const u64 set = blendshapes_create_weights(r->blendshapes, mesh->morph_set, mi->gpu_animated);
      if (set) {
        table->morph_weights = set;
        table->weights_offset = blendshapes_weight_set(r->blendshapes, set)->weight_index;
        table->morph_target_count = mesh->morph_target_count;
        // Handles and submeshes share the same order here, since any refused submesh has already
        // ended the build.
        for (u32 s = 0; s < table->count; s++) {
          u32 slot = (u32)table->handles[s];
          RendererSubmesh* sm = handle_array_get(&r->submeshes, mesh->submeshes[s]);
          DrawData* dd = renderer_draw_data(r, slot);
          dd->morph_base = sm ? sm->morph_base : 0xFFFFFFFFu;  // 0 is a real table: a stale one reads none
          dd->morph_weights = table->weights_offset;
          draw_data_mark(r, slot);
        }
      }
    }
  }
  return 1;
}

// Also takes back a row that was only partly built, as mesh_count and each table's count cover
// just what was made. Instances go before the lists that name them.
static void release_lod(RendererState* r, ModelInstanceLod* row) {
  for (u32 m = 0; m < row->mesh_count; m++) {
    InstanceMeshTable* table = &row->meshes[m];
    for (u32 i = 0; i < table->count; i++) submesh_instance_destroy(r, table->handles[i]);
    if (table->morph_weights >> 32) blendshapes_release_weights(r->blendshapes, table->morph_weights);
    renderer_instance_table_free(r, table->list_alloc);
  }
  renderer_instance_table_free(r, row->meshes_alloc);
}

// ---- model instances ------------------------------------------------------------------------

static f64* recheck(RendererState* r, u64 handle) { return &r->instance_distance[(u32)handle]; }

// True for CPU and GPU palettes alike. Both are counted as skinned instances; a borrower is not.
static b32 owns_palette(const ModelInstance* mi) { return !mi->palette_borrowed && mi->palette_alloc != OA_NO_SPACE; }

// Gives back everything an instance holds: its rows, its tables, its transform and its palette.
static void model_instance_release(RendererState* r, ModelInstance* mi) {
  // The rows live inside the LOD table, so their contents have to be released before the table
  // itself is freed.
  for (u32 l = 0; l < mi->lod_count; l++) release_lod(r, &mi->lods[l]);
  if (mi->lods) renderer_instance_table_free(r, mi->lods_alloc);
  transform_free12(r, mi->transform_alloc);
  // A borrower only gives up its claim. An owner frees its range, and the flag says which of the
  // two allocators it came from.
  if (mi->palette_borrowed) {
    palette_release_borrowed(r, mi->palette);
  } else if (mi->palette_alloc != OA_NO_SPACE) {
    if (mi->gpu_animated)
      oa_free(&r->gpu_palette_oa, mi->palette_alloc);
    else
      palette_release_owned(r, mi->palette, mi->palette_alloc);
  }
}

// A refused instance: what it had made so far is given back, and the caller gets 0.
static u64 model_instance_refuse(RendererState* r, ModelInstance* mi) {
  model_instance_release(r, mi);
  return 0;
}

static u32 model_morph_targets(const RendererModel* model);

// Takes a palette, a transform record, a LOD table and row 0 in that order, and returns 0 if any
// of them is refused. Refusals up to and including the palette return at once, because nothing is
// held yet; later ones go through model_instance_refuse.
u64 model_instantiate(RendererState* r, const ModelInstanceDesc* d) {
  RendererModel* model = handle_array_get(&r->models, d->model);
  QN_ASSERT_MSG(model, "model_instantiate: invalid model handle");
  renderer_tables_begin(r);
  if (r->model_instances.count >= r->pools.MI) {
    if (renderer_table_refusal_first(r, RENDERER_TABLE_MODEL_INSTANCES))
      QN_LOG_ERROR(RLOG, "renderer: model instances full (RendererInitDesc.max_model_instances %); instance refused",
                   r->pools.MI);
    return 0;
  }
  renderer_table_taken(r, RENDERER_TABLE_MODEL_INSTANCES);
  ModelInstance mi = {};
  mi.model = d->model;
  mi.transform = identity_if_zero(&d->transform);
  mi.view_mask = d->view_mask ? d->view_mask : 1;
  memcpy(mi.local_bounds, model->box, sizeof mi.local_bounds);
  instance_world_box(&mi.transform, mi.local_bounds, mi.world_bounds);
  memcpy(mi.uploaded_bounds, mi.world_bounds, sizeof mi.uploaded_bounds);
  mi.cull_coverage = d->cull_coverage > 0 ? d->cull_coverage : 0;
  mi.lod_ignores_quality = d->lod_ignores_quality;
  mi.visible = 1;
  mi.casts_shadow = d->casts_shadow && r->shadows_enabled;
  mi.static_shadow = d->static_shadow && r->shadows_enabled;
  mi.sort_priority = d->sort_priority;
  mi.extra_bones = d->extra_bones;
  mi.palette = -1;
  mi.palette_alloc = OA_NO_SPACE;
  mi.bone_count = model->bone_count;
  mi.gpu_animated = d->gpu_animated;

  if (d->bone_source >> 32) {
    ModelInstance* src = handle_array_get(&r->model_instances, d->bone_source);
    // The borrower uses the source's bones directly and takes no range of its own, so there would
    // be nowhere to put extra ones.
    QN_ASSERT_MSG(src && src->palette >= 0, "instantiate: bone_source owns no palette");
    QN_ASSERT_MSG(d->extra_bones == 0, "instantiate: a borrowed palette cannot carry extra bones");
    mi.palette = src->palette;
    mi.bone_count = src->bone_count;
    mi.palette_borrowed = 1;
    mi.bone_source = d->bone_source;
    // Only CPU palettes count their borrowers. The count is what keeps the range allocated if the
    // source is destroyed first.
    if (!src->gpu_animated) r->palette_borrowers[mi.palette]++;
  } else if (d->gpu_animated) {
    if (!model->has_skeleton || d->extra_bones) {
      QN_LOG_ERROR(RLOG, "renderer: a gpu_animated instance needs a model with a skeleton and no extra bones");
      return 0;
    }
    if (!r->desc.max_gpu_bones) {
      QN_LOG_ERROR(RLOG, "renderer: a gpu_animated instance needs RendererInitDesc.max_gpu_bones");
      return 0;
    }
    if (!r->desc.max_gpu_morph_weights && model_morph_targets(model)) {
      renderer_report_morph_weights(r, "renderer", d->model);
      return 0;
    }
    OAAllocation a = oa_alloc(&r->gpu_palette_oa, mi.bone_count ? mi.bone_count : 1);
    if (a == OA_NO_SPACE) {
      if (renderer_table_refusal_first(r, RENDERER_TABLE_GPU_BONE_PALETTE))
        QN_LOG_ERROR(RLOG, "renderer: GPU bone palette full, % more needed (raise RendererInitDesc.max_gpu_bones)",
                     mi.bone_count);
      return 0;
    }
    renderer_table_taken(r, RENDERER_TABLE_GPU_BONE_PALETTE);
    mi.palette_alloc = a;
    // GPU palettes follow the CPU ones in a single index range. With cpu_palette_end at 1000,
    // offset 10 becomes palette 1010.
    mi.palette = (i32)((u32)a + r->pools.cpu_palette_end);
  } else if (model->has_skeleton || d->extra_bones > 0) {
    mi.palette = palette_alloc_cpu(r, mi.bone_count + d->extra_bones, &mi.palette_alloc);
    if (mi.palette < 0) return 0;
  }

  mi.transform_alloc = transform_alloc12(r, &mi.transform_offset);
  if (mi.transform_alloc == OA_NO_SPACE) return model_instance_refuse(r, &mi);
  // Room for max_lods rows is taken at once, so add_lod never has to move the rows already built.
  mi.lods =
      (ModelInstanceLod*)renderer_instance_table_alloc(r, r->desc.max_lods, sizeof(ModelInstanceLod), &mi.lods_alloc);
  if (!mi.lods) return model_instance_refuse(r, &mi);
  mi.lod_capacity = r->desc.max_lods;
  // Row 0 is counted before it is built so that a refusal also releases whatever part of it was
  // made. Until this line the count is 0, which keeps the release away from a missing LOD table.
  mi.lod_count = 1;
  if (!build_lod(r, &mi.lods[0], d->model, &mi, 0, 1)) return model_instance_refuse(r, &mi);
  // The largest finite float, so no finite coverage lies above the switch value of row 0.
  mi.lods[0].switch_coverage = 3.4028235e38f;
  u64 h = handle_array_add(&r->model_instances, mi);
  *recheck(r, h) = -1.0;
  if (owns_palette(&mi)) {
    r->use.skinned_instances++;
    renderer_mark_high(&r->use.high_skinned_instances, r->use.skinned_instances);
  }
  renderer_tables_fitted(r);
  if (mi.gpu_animated) {
    // Every mesh with targets needs GPU-written weights; without them the instance is refused.
    const ModelInstanceLod* row = &mi.lods[0];
    for (u32 m = 0; m < row->mesh_count; m++) {
      const RendererMesh* mesh = &model->meshes[m];
      if ((mesh->morph_set >> 32) && mesh->morph_target_count && !(row->meshes[m].morph_weights >> 32)) {
        renderer_report_morph_weights(r, "renderer", d->model);
        // The instance is already registered by now, so it is taken back through the normal
        // destroy path, which also lowers the skinned count raised above.
        model_instance_destroy(r, h);
        return 0;
      }
    }
  }
  return h;
}

// Adds up the targets of meshes that have a morph set; meshes whose set was never made do not
// count.
static u32 model_morph_targets(const RendererModel* model) {
  u32 n = 0;
  for (u32 m = 0; m < model->mesh_count; m++)
    if (model->meshes[m].morph_set >> 32) n += model->meshes[m].morph_target_count;
  return n;
}

void renderer_report_morph_weights(RendererState* r, const char* caller, u64 model) {
  const RendererModel* m = handle_array_get(&r->models, model);
  // A limit of 0 means the feature was never given any room, which calls for a different message
  // from running out of it.
  if (r->desc.max_gpu_morph_weights)
    QN_LOG_ERROR(RLOG, "%: GPU morph weights full, % needed (raise RendererInitDesc.max_gpu_morph_weights)", caller,
                 m ? model_morph_targets(m) : 0u);
  else
    QN_LOG_ERROR(RLOG, "%: a gpu_animated model with morph targets needs RendererInitDesc.max_gpu_morph_weights",
                 caller);
}

// Builds a further row from another model on the same instance. It starts hidden, and shares the
// instance's transform and palette. An instance that already has all its rows is left as it was.
void add_lod(RendererState* r, u64 instance, u64 model, f32 switch_coverage) {
  ModelInstance* mi = handle_array_get(&r->model_instances, instance);
  QN_ASSERT_MSG(mi && handle_array_get(&r->models, model), "add_lod: invalid instance or model");
  if (mi->lod_count >= mi->lod_capacity) {
    QN_LOG_ERROR(RLOG, "add_lod: the instance already has % LODs, RendererInitDesc.max_lods; refused",
                 mi->lod_capacity);
    return;
  }
  ModelInstanceLod* row = &mi->lods[mi->lod_count];
  renderer_tables_begin(r);
  if (!build_lod(r, row, model, mi, mi->lod_count, 0)) {
    // The instance keeps the rows it had; the refused row's part is given back.
    release_lod(r, row);
    *row = {};
    return;
  }
  renderer_tables_fitted(r);
  row->switch_coverage = switch_coverage;
  mi = handle_array_get(&r->model_instances, instance);
  // The row is counted only after it is complete, so no other function sees a row that is half
  // built.
  mi->lod_count++;
  *recheck(r, instance) = -1.0;
}

// True while the instance throws a static shadow: either it is visible, or it is hidden but set to
// keep casting.
static b32 casts_static(const ModelInstance* mi) {
  return mi->static_shadow && (mi->visible || (mi->hidden_shadow && mi->casts_shadow));
}

void model_instance_set_transform(RendererState* r, u64 instance, const InstanceTransform* t) {
  ModelInstance* mi = handle_array_get(&r->model_instances, instance);
  if (!mi || memcmp(&mi->transform, t, sizeof *t) == 0) return;
  // The region is reported twice, once with the old box and once with the new one, because the
  // shadow disappears from one place and appears in another.
  if (casts_static(mi)) shadow_dirty(r, mi->world_bounds);
  mi->transform = *t;
  instance_world_box(&mi->transform, mi->local_bounds, mi->world_bounds);
  if (casts_static(mi)) shadow_dirty(r, mi->world_bounds);
  mi->transform_dirty = 1;
  *recheck(r, instance) = -1.0;
}

void model_instance_set_visible(RendererState* r, u64 instance, b32 visible) {
  ModelInstance* mi = handle_array_get(&r->model_instances, instance);
  // Both sides are reduced to true or false first, so passing 2 for an instance that is already
  // visible is no change.
  if (!mi || (visible != 0) == (mi->visible != 0)) return;
  if (mi->static_shadow) shadow_dirty(r, mi->world_bounds);
  b32 was_shadow_only = !mi->visible && mi->hidden_shadow && mi->casts_shadow;
  // This has to be set before the row is updated, since model_instance_row_set_visible also reads
  // mi->visible and would otherwise keep the row hidden.
  mi->visible = visible != 0;
  model_instance_row_set_visible(r, mi, mi->current_lod, visible);
  b32 shadow_only = !mi->visible && mi->hidden_shadow && mi->casts_shadow;
  // The pass masks depend on the state of being hidden but casting, so they are worked out again
  // whenever that state changes, or when hiding interrupts a running split.
  if ((!visible && mi->fade_active) || shadow_only != was_shadow_only) model_instance_end_fade(r, mi);
  *recheck(r, instance) = -1.0;
}

// Replaces the material of every submesh in every row, not only in the row being drawn, so a later
// LOD change keeps it.
void model_instance_set_material(RendererState* r, u64 instance, u64 material) {
  ModelInstance* mi = handle_array_get(&r->model_instances, instance);
  if (!mi) return;
  for (u32 l = 0; l < mi->lod_count; l++)
    for_row_instances(r, &mi->lods[l], [&](u64 h, SubmeshInstance*) { submesh_instance_set_material(r, h, material); });
}

void model_instance_restore_materials(RendererState* r, u64 instance) {
  ModelInstance* mi = handle_array_get(&r->model_instances, instance);
  if (!mi) return;
  for (u32 l = 0; l < mi->lod_count; l++) {
    const ModelInstanceLod* row = &mi->lods[l];
    // Each row names its own model, since add_lod may have built it from a different one than row
    // 0.
    const RendererModel* model = renderer_get_model(r, row->model);
    if (!model) continue;
    // Both counts limit the loop, so a row and a model that differ in size are only walked as far
    // as they match.
    for (u32 m = 0; m < row->mesh_count && m < model->mesh_count; m++) {
      const InstanceMeshTable* table = &row->meshes[m];
      const RendererMesh* mesh = &model->meshes[m];
      for (u32 i = 0; i < table->count && i < mesh->submesh_count; i++) {
        const RendererSubmesh* sm = handle_array_get(&r->submeshes, mesh->submeshes[i]);
        if (sm) submesh_instance_set_material(r, table->handles[i], sm->material);
      }
    }
  }
}

void model_instance_destroy(RendererState* r, u64 instance) {
  ModelInstance* mi = handle_array_get(&r->model_instances, instance);
  if (!mi) return;
  // Ownership is read before the release, while the instance still describes its palette.
  if (owns_palette(mi)) r->use.skinned_instances--;
  model_instance_release(r, mi);
  *recheck(r, instance) = 1e300;
  handle_array_remove(&r->model_instances, instance);
}

// ---- row refresh ---------------------------------------------------------------------------

void model_lod_row_update_transforms(RendererState* r, ModelInstance* mi, u32 row) {
  if (row >= mi->lod_count) return;
  for_row_instances(r, &mi->lods[row], [&](u64 h, SubmeshInstance* si) {
    if (si->flags & SUBMESH_FLAG_SHARED_TRANSFORM) submesh_instance_set_transform(r, h, &mi->transform);
  });
}

void model_lod_row_update_bounds(RendererState* r, ModelInstance* mi, u32 row) {
  if (row >= mi->lod_count) return;
  for_row_instances(r, &mi->lods[row], [&](u64, SubmeshInstance* si) {
    // Submeshes that move with the model take its world box as it is. A joint-attached one gets
    // the model's local box placed by its own transform.
    if (si->flags & SUBMESH_FLAG_SHARED_TRANSFORM)
      memcpy(si->world_bounds, mi->world_bounds, sizeof si->world_bounds);
    else
      instance_world_box(&si->transform, mi->local_bounds, si->world_bounds);
  });
}
