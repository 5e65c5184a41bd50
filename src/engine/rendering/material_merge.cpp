// Material merging and copy-on-write: identical records are shared once they have gone a whole
// frame without a write; a write through one handle first gives that handle a copy of its own.
#include <string.h>

#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/checksum.h"

// ---- the settle list ----

void material_settle_list_add(RendererState* r, u64 material) {
  MaterialSystem* s = r->material_sys;
  RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
  // dirty_index doubles as the listed flag, so a handle written several times still has one entry.
  if (!ref || ref->dirty_index != ~0u || s->settle_count == s->settle_capacity) return;
  ref->dirty_index = s->settle_count;
  s->settle[s->settle_count++] = material;
}

void material_settle_list_remove(RendererState* r, u64 material) {
  MaterialSystem* s = r->material_sys;
  RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
  if (!ref || ref->dirty_index == ~0u) return;
  // Removal swaps the last entry into the gap, so list order is not kept. With A, B, C listed,
  // removing A puts C in slot 0 and sets its dirty_index to 0.
  u32 at = ref->dirty_index, last = --s->settle_count;
  if (at != last) {
    s->settle[at] = s->settle[last];
    RendererMaterialRecord* moved = handle_array_get(&r->materials, s->settle[at]);
    if (moved) moved->dirty_index = at;
  }
  ref->dirty_index = ~0u;
}

// ---- the content map ----

static u32 home(const MaterialSystem* s, u32 hash) { return hash & (s->map_capacity - 1); }

// Linear probing from the home slot. It neither grows the table nor looks for duplicates, and it
// ends only because material_map_insert keeps empty slots.
static void map_place(MaterialSystem* s, u32 hash, u32 index) {
  u32 at = home(s, hash);
  while (s->map[at].index != ~0u) at = (at + 1) & (s->map_capacity - 1);
  s->map[at] = MaterialMapEntry{hash, index};
}

void material_map_insert(RendererState* r, u32 index, RendererMaterial* m, u32 hash) {
  MaterialSystem* s = r->material_sys;
  m->content_hash = hash;
  m->in_map = 1;
  u32 before = s->map_count++;
  // Grows before the table would be more than half full, so every probe run ends at an empty slot.
  // With capacity 8 the fourth entry fits (8 < 8 is false) and the fifth doubles the table to 16.
  if (s->map_capacity < 2 * (before + 1)) {
    MaterialMapEntry* old = s->map;
    u32 old_cap = s->map_capacity;
    s->map_capacity *= 2;
    s->map = arena_push_array<MaterialMapEntry>(r->arena, s->map_capacity);
    // Dense index 0 is a valid record, so empty slots must be marked ~0u before anything is
    // placed.
    for (u32 i = 0; i < s->map_capacity; i++) s->map[i].index = ~0u;
    for (u32 i = 0; i < old_cap; i++)
      if (old[i].index != ~0u) map_place(s, old[i].hash, old[i].index);
  }
  map_place(s, hash, index);
}

// Returns the slot in the table, not a record index. Both fields must match, because different
// records can share a hash.
static u32 map_find(const MaterialSystem* s, u32 hash, u32 index) {
  u32 at = home(s, hash);
  while (s->map[at].index != ~0u) {
    if (s->map[at].hash == hash && s->map[at].index == index) return at;
    at = (at + 1) & (s->map_capacity - 1);
  }
  return ~0u;
}

void material_map_remove(RendererState* r, u32 index, RendererMaterial* m) {
  if (!m->in_map) return;
  MaterialSystem* s = r->material_sys;
  // The lookup uses the hash stored at insertion, not a fresh one, so it finds the entry whatever
  // has been written to the record since.
  u32 hole = map_find(s, m->content_hash, index);
  m->in_map = 0;
  if (hole == ~0u) return;
  u32 mask = s->map_capacity - 1;
  s->map[hole].index = ~0u;
  // Backward-shift deletion: each following entry of the run moves into the hole when its home
  // position does not lie between the hole and itself.
  for (u32 at = (hole + 1) & mask; s->map[at].index != ~0u; at = (at + 1) & mask) {
    u32 h = home(s, s->map[at].hash);
    // The second form covers a run that wraps past the end. With capacity 8, hole 6 and at 1, an
    // entry with home 7 stays, while one with home 6 moves back, since a probe from 6 would stop
    // at the hole.
    b32 stays = hole <= at ? (h > hole && h <= at) : (h > hole || h <= at);
    if (stays) continue;
    s->map[hole] = s->map[at];
    s->map[at].index = ~0u;
    hole = at;
  }
  s->map_count--;
}

void material_map_moved(RendererState* r, const RendererMaterial* m, u32 from, u32 to) {
  if (!m->in_map) return;
  MaterialSystem* s = r->material_sys;
  u32 at = map_find(s, m->content_hash, from);
  // The slot depends on the hash alone, so a new dense index is patched in place without
  // rehashing.
  if (at != ~0u) s->map[at].index = to;
}

// ---- content ----

u32 material_content_hash(RendererState* r, const RendererMaterial* m) {
  // Only part of what material_records_equal compares goes into the hash; a match is a candidate,
  // not proof. Anything hashed here must also be compared there, or equal records could land under
  // different hashes and not merge.
  u64 seed = (((u64)(u32)m->pipeline_index << 32) | (u32)m->shadow_pipeline) ^
             ((u64)(m->ext_buf_count ^ (m->extra_pass_count << 8)) << 48) ^ m->binding_id;
  const u32* words = m->buffer_view.count ? material_slice(r, m) : nullptr;
  u64 h = wyhash64(words, (u64)m->buffer_view.count * 4, seed);
  return (u32)(h ^ (h >> 32));
}

b32 material_records_equal(RendererState* r, const RendererMaterial* a, const RendererMaterial* b) {
  // The motion pipeline is compared too: records drawing different motion vectors stay apart.
  if (a->pipeline_index != b->pipeline_index || a->shadow_pipeline != b->shadow_pipeline ||
      a->motion_pipeline_index != b->motion_pipeline_index || a->lod_fade_pipeline != b->lod_fade_pipeline ||
      memcmp(a->quality_pipeline, b->quality_pipeline, sizeof a->quality_pipeline) ||
      memcmp(a->quality_fade_pipeline, b->quality_fade_pipeline, sizeof a->quality_fade_pipeline) ||
      a->extra_pass_count != b->extra_pass_count || a->ext_buf_count != b->ext_buf_count ||
      a->binding_id != b->binding_id || a->data_key != b->data_key || a->transparent != b->transparent ||
      a->skips_depth_prepass != b->skips_depth_prepass || a->buffer_view.count != b->buffer_view.count ||
      a->mat.properties.count != b->mat.properties.count || a->mat.srv_slot_count != b->mat.srv_slot_count ||
      a->mat.pipeline.idx != b->mat.pipeline.idx || a->mat.pipeline.gen != b->mat.pipeline.gen)
    return 0;
  // The word counts were found equal above, so one length serves both slices.
  if (a->buffer_view.count && memcmp(material_slice(r, a), material_slice(r, b), (u64)a->buffer_view.count * 4))
    return 0;
  u32 e = a->extra_pass_count < 4 ? a->extra_pass_count : 4;
  if (memcmp(a->extra_pipeline, b->extra_pipeline, e * 4) || memcmp(a->extra_order, b->extra_order, e * 4)) return 0;
  for (u32 i = 0; i < a->ext_buf_count && i < 4; i++)
    if (a->ext_bufs[i].name_hash != b->ext_bufs[i].name_hash || a->ext_bufs[i].buffer.idx != b->ext_bufs[i].buffer.idx ||
        a->ext_bufs[i].buffer.gen != b->ext_bufs[i].buffer.gen)
      return 0;
  if (memcmp(a->tex_mat_prop, b->tex_mat_prop, sizeof a->tex_mat_prop)) return 0;
  if (memcmp(a->mat.srv_slots, b->mat.srv_slots, a->mat.srv_slot_count * 4)) return 0;
  return memcmp(a->mat.properties.items, b->mat.properties.items, a->mat.properties.count * sizeof(MaterialProperty)) == 0;
}

// ---- copy-on-write ----

u64 material_record_clone(RendererState* r, u64 record) {
  // The caller receives a new record with one user and its own slice of the material buffer; the
  // source's share_count is left for the caller to lower.
  RendererMaterial* src = handle_array_get(&r->materials_shared, record);
  MaterialBufferView view = {};
  if (src->buffer_view.count) {
    u32 token = 0;
    u32 first = gpu_staged_buffer_alloc(&r->material_buffer, src->buffer_view.count, &token);
    QN_ASSERT_MSG(first != ~0u, "renderer: material buffer full (% words for a copy)", src->buffer_view.count);
    // Adding 1 keeps token 0 distinct from the zero in an empty view.
    view = MaterialBufferView{first, src->buffer_view.count, token + 1};
    // The record and the buffer pointer are both fetched after the allocation, so the copy does
    // not rely on addresses taken before it.
    src = handle_array_get(&r->materials_shared, record);
    u32* words = (u32*)gpu_staged_buffer_ptr(&r->material_buffer);
    memcpy(words + first, words + src->buffer_view.first, (u64)view.count * 4);
    gpu_staged_buffer_mark_dirty(&r->material_buffer, first, view.count);
  }
  RendererMaterial copy = *src;
  copy.buffer_view = view;
  copy.share_count = 1;
  // The copy is about to differ from its source, so it starts outside the content map.
  copy.in_map = 0;
  return handle_array_add(&r->materials_shared, copy);
}

// Call this before changing a material and write through the pointer it returns: the handle may
// now point at another record.
RendererMaterial* renderer_material_for_write(RendererState* r, u64 material) {
  RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
  if (!ref) return nullptr;
  RendererMaterial* m = handle_array_get(&r->materials_shared, ref->shared);
  if (m->share_count < 2) {
    // A sole user is edited in place, but leaves the map first; otherwise material_settle could
    // match others against an entry whose hash no longer fits its contents.
    material_map_remove(r, material_record_dense_index(r, ref->shared), m);
  } else {
    u64 copy = material_record_clone(r, ref->shared);
    // Looked up again by handle, because the clone added a record to the same array after m was
    // fetched.
    handle_array_get(&r->materials_shared, ref->shared)->share_count--;
    ref->shared = copy;
    material_update_draw_slots(r, material);
  }
  ref->write_epoch = r->material_sys->epoch;
  material_settle_list_add(r, material);
  return handle_array_get(&r->materials_shared, ref->shared);
}

// ---- settling ----

void material_settle(RendererState* r, u64 material) {
  RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
  if (!ref) return;
  RendererMaterial* m = handle_array_get(&r->materials_shared, ref->shared);
  // A record already in the map or already shared has been settled.
  if (!m || m->in_map || m->share_count > 1) return;
  MaterialSystem* s = r->material_sys;
  u32 k = material_content_hash(r, m);
  u32 own = material_record_dense_index(r, ref->shared);
  for (u32 at = home(s, k); s->map[at].index != ~0u; at = (at + 1) & (s->map_capacity - 1)) {
    const MaterialMapEntry e = s->map[at];
    if (e.hash != k || e.index == own) continue;
    RendererMaterial* other = &r->materials_shared.dense[e.index];
    if (!material_records_equal(r, m, other)) continue;
    other->share_count++;
    u64 old = ref->shared;
    // The handle is taken before the release below, which can move records and so change what
    // e.index refers to.
    ref->shared = handle_array_handle_at(&r->materials_shared, e.index);
    material_record_release(r, old);
    material_update_draw_slots(r, material);
    return;
  }
  // No equal record was found, so this one becomes the candidate that later ones can merge into.
  material_map_insert(r, own, m, k);
}

void renderer_settle_materials(RendererState* r) {
  MaterialSystem* s = r->material_sys;
  if (!s) return;
  // Writes are stamped with the current epoch. One made in epoch 5 is kept by the call that ends
  // epoch 5 and settled by the next, where written is 6, unless it was written again in between.
  u32 written = s->epoch++;
  for (u32 i = 0; i < s->settle_count;) {
    u64 h = s->settle[i];
    RendererMaterialRecord* ref = handle_array_get(&r->materials, h);
    if (ref && ref->write_epoch == written) {
      i++;
      continue;
    }
    if (!ref) {  // released without leaving the list: drop the entry
      // The entry is swapped out by hand because material_settle_list_remove does nothing for a
      // handle that no longer resolves.
      s->settle[i] = s->settle[--s->settle_count];
      if (i < s->settle_count)
        if (RendererMaterialRecord* moved = handle_array_get(&r->materials, s->settle[i])) moved->dirty_index = i;
      continue;
    }
    // Removal puts the last entry at position i, so i is not advanced and that entry is examined
    // next.
    material_settle_list_remove(r, h);
    material_settle(r, h);
  }
}
