// Draw buckets: the frame tables, the bucket keys and the probed slot tables behind the global
// draw and shadow buckets and each lane's draw entries.
#include "engine/rendering/renderer_internal.h"

// ---- tables ---------------------------------------------------------------------------------

void renderer_frame_tables_init(RendererState* r) {
  RendererPools* p = &r->pools;
  rarray_init(&r->buckets, p->K, RENDERER_BUCKET_CEILING, QN_KB(4), "renderer: buckets (global)");
  rhash_init(&r->bucket_hash, p->H, 131072, "renderer: bucket_hash (global)");
  rarray_init(&r->draw_templates, 8, RENDERER_MAX_DRAW_TEMPLATES, QN_KB(4), "renderer: draw templates");
  rarray_init(&r->template_slots, 16, 131072, QN_KB(4), "renderer: draw template map");
  // All 16 slots count as present from the start, so count is set by hand, and the 0xFF fill
  // leaves every field with all its bits set.
  r->template_slots.count = 16;
  memset(r->template_slots.items, 0xFF, sizeof(RendererTemplateSlot) * 16);
  rarray_init(&r->template_free, 8, RENDERER_MAX_DRAW_TEMPLATES, QN_KB(4), "renderer: draw template free list");
  rarray_init(&r->transparent, 8, 2 * p->TR, QN_KB(4), "renderer: transparent draws");
  // The three sort arrays have the same length: 512 KB of u64 and 128 KB of u16 are both 65536
  // entries, as many as a u16 can number.
  r->sort_keys = (u64*)arena_push(r->arena, QN_KB(512), 16, 0);
  r->sort_tmp = (u64*)arena_push(r->arena, QN_KB(512), 16, 0);
  r->sort_order = (u16*)arena_push(r->arena, QN_KB(128), 16, 0);
}

void renderer_lane_lists_init(RendererState* r) {
  RendererPools* p = &r->pools;
  r->lane_count = p->N;
  r->lanes = (RendererLaneLists*)arena_push(r->arena, sizeof(RendererLaneLists) * p->N, 64, 1);
  for (u32 i = 0; i < p->N; i++) {
    RendererLaneLists* l = &r->lanes[i];
    // Lane 0 may prepare a frame alone (a frame too small for every lane), so its lists may hold
    // every lane's share; they are reserved, not committed, until used.
    const u32 W = i == 0 ? (u32)((u64)p->V * p->P + 256) : p->W;
    const u32 Y = i == 0 ? (u32)((u64)p->P * p->S) : p->Y;
    // For lane 0 this builds on the Y chosen just above, so the two lines must keep their order.
    const u32 Z = i == 0 ? Y + 256 : p->Z;
    rarray_init(&l->entries, 8, RENDERER_BUCKET_CEILING, QN_KB(4), "renderer: buckets (thread)");
    rarray_init(&l->instance_lists, 8, 2 * W, QN_KB(4), nullptr);
    rarray_init(&l->draw_records, 8, 2 * Z, QN_KB(4), nullptr);
    rarray_init(&l->transparent, 8, 2 * p->TR, QN_KB(4), nullptr);
    rhash_init(&l->entry_hash, p->H, 131072, "renderer: bucket_hash (thread)");
    rarray_init(&l->slot_requests, 8, Z, QN_KB(4), nullptr);
    rarray_init(&l->palette_dirty, 16, 2 * p->MI, QN_KB(4), nullptr);
    // An empty dirty range: the low end starts at the largest u32, so the first real index
    // compares below it.
    l->draw_data_dirty_lo = 0xFFFFFFFFu;
    rarray_init(&l->mirror_requests, 16, 2 * Y + 512, QN_KB(4), nullptr);
    rarray_init(&l->position_requests, 16, 5 * 4096, QN_KB(4), nullptr);
    rarray_init(&l->model_slot_requests, 8, 1024, QN_KB(4), nullptr);
    // Without shadows these lists are never set up, so renderer_lane_shadow_find_or_add may only
    // be called when the description enabled them.
    if (r->desc.shadows_enabled) {
      rarray_init(&l->shadow_entries, 8, RENDERER_BUCKET_CEILING, QN_KB(4), "renderer: shadow_buckets (thread)");
      rarray_init(&l->shadow_lists, 8, 8 * W, QN_KB(4), nullptr);
      rarray_init(&l->shadow_records, 8, 8 * Z, QN_KB(4), nullptr);
      rhash_init(&l->shadow_hash, p->H, 131072, "renderer: shadow_bucket_hash (thread)");
    }
  }
}

// ---- bucket keys ----------------------------------------------------------------------------

u32 renderer_bucket_hash(u32 a, u32 b, u32 c, u64 d) {
  // Each word is mixed with shifted copies of the running hash, so the order of the arguments
  // counts: after the first step (1, 0) gives 0x9E3779F8 and (0, 1) gives 0x9E3779BA. Sums wrap at
  // 32 bits.
  const u32 K = 0x9E3779B9u;
  u32 h = a ^ (b + (a << 6) + (a >> 2) + K);
  h = h ^ (c + (h << 6) + (h >> 2) + K);
  h = h ^ ((u32)d + (h << 6) + (h >> 2) + K);
  // The upper half of the key is folded in separately, so two keys that differ only there still
  // get different hashes.
  h = h ^ ((u32)(d >> 32) + (h << 6) + (h >> 2) + K);
  return h;
}

// The flag belongs to the caller, one for each table, and is not cleared here: a full table logs
// once, not for each refused draw.
void renderer_bucket_ceiling_report(u32* once, const char* name) {
  if (*once) return;
  *once = 1;
  QN_LOG_ERROR(RLOG,
               "renderer: % bucket ceiling (%) reached -- excess draws dropped this frame. the scene has more distinct "
               "(pipeline, geometry, material) combinations than the u16 bucket index allows",
               name, RENDERER_BUCKET_CEILING);
}

// ---- bucket tables ------------------------------------------------------------------------------
// Every bucket table (draw and shadow, the global ones and each lane's) keeps its items in an
// array with a u16 slot index beside it, probed linearly from the key's hash.

// The index of the item for which same(index) holds, or RENDERER_NO_BUCKET.
template <typename Same>
static u16 slots_find(const RendererHashSlots* h, u32 hash, Same same) {
  // The mask wraps the probe, which needs a power of two size: with mask 7, hash 14 tries slots 6,
  // 7, 0 and so on. Nothing else bounds the loop, so the table must keep at least one empty slot.
  for (u32 s = hash & h->mask;; s = (s + 1) & h->mask) {
    u16 v = h->slots[s];
    // The empty test comes first, so same() is never handed the sentinel as an item index.
    if (v == RENDERER_NO_BUCKET || same(v)) return v;
  }
}

// Does not look for an equal key, so callers search first. Like the search, it needs a free slot
// to stop at.
static void slots_place(RendererHashSlots* h, u32 hash, u32 index) {
  u32 s = hash & h->mask;
  while (h->slots[s] != RENDERER_NO_BUCKET) s = (s + 1) & h->mask;
  h->slots[s] = (u16)index;
}

// Places the first count items again, hash_at(i) giving item i's hash.
template <typename HashAt>
static void slots_refill(RendererHashSlots* h, u32 count, HashAt hash_at) {
  rhash_clear(h);
  for (u32 i = 0; i < count; i++) slots_place(h, hash_at(i), i);
}

// Doubles the slots once count items fill them too densely.
template <typename HashAt>
static void slots_grow(RendererHashSlots* h, u32 count, HashAt hash_at) {
  // Callers grow before they append, so the items below count are complete when hash_at reads
  // them.
  if (!rhash_needs_grow(h, count)) return;
  h->size *= 2;
  // Probing starts at hash & mask, so a new mask moves items: hash 13 goes from slot 5 under mask
  // 7 to slot 13 under mask 15. Both fields must be updated before the refill.
  h->mask = h->size - 1;
  slots_refill(h, count, hash_at);
}

// Draw keys: (pipeline, geometry range, data key); shadow keys: (geometry range, shadow
// pipeline, cached flag, skinned flag, data key).
template <typename T>
static u32 draw_hash(const T* e) {
  // The argument order must match the one used by the lookups, or a refilled item would sit where
  // no search for it begins.
  return renderer_bucket_hash(e->pipeline, e->first_index, e->index_count, e->data_key);
}
template <typename T>
static u32 shadow_hash(const T* e) {
  // The flags are folded in at bits 8 and 9: pipeline 3, cached and skinned gives 3 ^ 256 ^ 512 =
  // 771. An overlap with a large pipeline number costs only extra probes, since same_shadow_key
  // compares the fields one by one.
  return renderer_bucket_hash(e->first_index, e->index_count, (u32)e->shadow_pipeline ^ (e->cached << 8) ^ (e->skinned << 9),
                             e->data_key);
}
// Material and mirrored are not part of the key: draws that differ only there share an item, which
// keeps the first material and gathers the mirrored flags.
template <typename A, typename B>
static b32 same_shadow_key(const A* a, const B* b) {
  return a->first_index == b->first_index && a->index_count == b->index_count &&
         a->shadow_pipeline == b->shadow_pipeline && a->cached == b->cached && a->skinned == b->skinned &&
         a->data_key == b->data_key;
}

u16 draw_bucket_find(RendererState* r, u32 pipeline, u32 first_index, u32 index_count, u64 data_key) {
  return slots_find(&r->bucket_hash, renderer_bucket_hash(pipeline, first_index, index_count, data_key), [&](u16 v) {
    const DrawBucket* b = &r->buckets.items[v];
    return b->pipeline == pipeline && b->first_index == first_index && b->index_count == index_count &&
           b->data_key == data_key;
  });
}

// The material, sort group and extra pass are used only when a bucket is made; a hit ignores them.
// The index returned holds until renderer_sort_buckets reorders the array.
u16 draw_bucket_find_or_add(RendererState* r, u32 pipeline, u32 first_index, u32 index_count, u64 data_key,
                            u64 material, i32 sort_group, i32 extra_pass) {
  u16 found = draw_bucket_find(r, pipeline, first_index, index_count, data_key);
  if (found != RENDERER_NO_BUCKET) return found;
  slots_grow(&r->bucket_hash, r->buckets.count, [&](u32 i) { return draw_hash(&r->buckets.items[i]); });
  // The count is tested before the add, so the new index stays below the ceiling and fits the u16
  // slots. A failed reserve takes the same way out and leaves the table unchanged apart from a
  // possible growth of the slots.
  if (r->buckets.count > RENDERER_BUCKET_CEILING - 1 || !rarray_reserve(&r->buckets, r->buckets.count + 1)) {
    renderer_bucket_ceiling_report(&r->bucket_ceiling_reported, "draw");
    return RENDERER_NO_BUCKET;
  }
  u32 index = r->buckets.count++;
  DrawBucket* b = &r->buckets.items[index];
  // Fields not set below, such as instance_count, start at zero.
  memset(b, 0, sizeof *b);
  b->pipeline = pipeline;
  b->first_index = first_index;
  b->index_count = index_count;
  b->material = material;
  b->sort_group = sort_group;
  b->extra_pass = extra_pass;
  b->data_key = data_key;
  // The hash and the comparison read pipeline, never mode_pipeline, so a change to this field does
  // not disturb the lookup.
  b->mode_pipeline = pipeline;
  slots_place(&r->bucket_hash, draw_hash(b), index);
  return (u16)index;
}

// Buckets that differ only in their index range compare as equal, and the sort keeps them in the
// order they were added.
static b32 bucket_before(const DrawBucket* a, const DrawBucket* b) {
  if (a->sort_group != b->sort_group) return a->sort_group < b->sort_group;
  if (a->pipeline != b->pipeline) return a->pipeline < b->pipeline;
  return a->data_key < b->data_key;
}

// An insertion sort: cheap when the buckets are nearly in order, quadratic at worst. Because
// bucket_before is strict, equal buckets never pass each other. Bucket indices taken before this
// call may name another bucket afterwards.
void renderer_sort_buckets(RendererState* r) {
  DrawBucket* items = r->buckets.items;
  for (u32 i = 1; i < r->buckets.count; i++) {
    DrawBucket v = items[i];
    u32 j = i;
    while (j > 0 && bucket_before(&v, &items[j - 1])) {
      items[j] = items[j - 1];
      j--;
    }
    items[j] = v;
  }
  // The slots store array positions, which the sort has changed, so all of them are placed anew.
  slots_refill(&r->bucket_hash, r->buckets.count, [&](u32 i) { return draw_hash(&items[i]); });
}

// ---- shadow buckets -------------------------------------------------------------------------

u16 renderer_shadow_bucket_find_or_add(RendererState* r, const ShadowDrawEntry* e) {
  RendererHashSlots* h = &r->shadow_bucket_hash;
  u32 hash = shadow_hash(e);
  u16 found = slots_find(h, hash, [&](u16 v) { return same_shadow_key(&r->shadow_buckets.items[v], e); });
  if (found != RENDERER_NO_BUCKET) {
    // One mirrored caster is enough to mark the whole bucket, whichever entry came first.
    r->shadow_buckets.items[found].mirrored |= e->mirrored;
    return found;
  }
  if (r->shadow_buckets.count > RENDERER_BUCKET_CEILING - 1 ||
      !rarray_reserve(&r->shadow_buckets, r->shadow_buckets.count + 1)) {
    renderer_bucket_ceiling_report(&r->shadow_bucket_ceiling_reported, "shadow");
    return RENDERER_NO_BUCKET;
  }
  slots_grow(h, r->shadow_buckets.count, [&](u32 i) { return shadow_hash(&r->shadow_buckets.items[i]); });
  u32 index = r->shadow_buckets.count++;
  ShadowBucket* b = &r->shadow_buckets.items[index];
  memset(b, 0, sizeof *b);
  b->first_index = e->first_index;
  b->index_count = e->index_count;
  b->shadow_pipeline = e->shadow_pipeline;
  b->cached = e->cached;
  b->skinned = e->skinned;
  b->mirrored = e->mirrored;
  b->material = e->material;
  b->data_key = e->data_key;
  // The hash taken before slots_grow is still good, as the mask is applied only while placing.
  slots_place(h, hash, index);
  return (u16)index;
}

// ---- lane draw entries ------------------------------------------------------------------------

void renderer_lane_dropped(RendererLaneLists* l, const char* field) {
  // The count covers all drops, while the name is that of the latest one.
  l->dropped++;
  l->dropped_field = field;
}

// The lane's counterpart of draw_bucket_find_or_add. It works on the tables of l alone, so lanes
// build their entries without a lock.
static u16 lane_entry_find_or_add(RendererLaneLists* l, u32 pipeline, u32 fi, u32 ic, u64 material, u64 key, u32 group,
                                  i32 extra) {
  RendererHashSlots* h = &l->entry_hash;
  u32 hash = renderer_bucket_hash(pipeline, fi, ic, key);
  u16 found = slots_find(h, hash, [&](u16 v) {
    const LaneDrawEntry* e = &l->entries.items[v];
    return e->pipeline == pipeline && e->first_index == fi && e->index_count == ic && e->data_key == key;
  });
  if (found != RENDERER_NO_BUCKET) return found;
  if (l->entries.count > RENDERER_BUCKET_CEILING - 1) {
    renderer_bucket_ceiling_report(&l->draw_ceiling_reported, "draw");
    return RENDERER_NO_BUCKET;
  }
  slots_grow(h, l->entries.count, [&](u32 i) { return draw_hash(&l->entries.items[i]); });
  LaneDrawEntry* e = rarray_push(&l->entries);
  // No slot has been placed yet, so a failed push leaves no slot pointing at a missing item.
  if (!e) return RENDERER_NO_BUCKET;
  memset(e, 0, sizeof *e);
  e->pipeline = pipeline;
  e->first_index = fi;
  e->index_count = ic;
  e->material = material;
  e->sort_group = group;
  e->extra_pass = extra;
  e->data_key = key;
  slots_place(h, hash, l->entries.count - 1);
  return (u16)(l->entries.count - 1);
}

// Stores one record for a draw, the value in the low 32 bits and the entry index above it: value 7
// in entry 3 becomes 0x0000000300000007.
void renderer_lane_draw(RendererLaneLists* l, u32 pipeline, u32 fi, u32 ic, u64 material, u64 key, u32 group, i32 extra,
                        u32 value) {
  u16 e = lane_entry_find_or_add(l, pipeline, fi, ic, material, key, group, extra);
  if (e == RENDERER_NO_BUCKET) return;
  u64* rec = rarray_push(&l->draw_records);
  if (!rec) {
    renderer_lane_dropped(l, "max_visible_instances");
    return;
  }
  *rec = (u64)value | ((u64)e << 32);
  // Counted only after the record is stored, so a failed push does not make the entry claim a
  // record that is not there.
  l->entries.items[e].count++;
}

u16 renderer_lane_shadow_find_or_add(RendererLaneLists* l, const ShadowDrawEntry* key) {
  RendererHashSlots* h = &l->shadow_hash;
  u32 hash = shadow_hash(key);
  u16 found = slots_find(h, hash, [&](u16 v) { return same_shadow_key(&l->shadow_entries.items[v], key); });
  if (found != RENDERER_NO_BUCKET) {
    l->shadow_entries.items[found].mirrored |= key->mirrored;
    return found;
  }
  if (l->shadow_entries.count > RENDERER_BUCKET_CEILING - 1) {
    renderer_bucket_ceiling_report(&l->shadow_ceiling_reported, "shadow");
    return RENDERER_NO_BUCKET;
  }
  slots_grow(h, l->shadow_entries.count, [&](u32 i) { return shadow_hash(&l->shadow_entries.items[i]); });
  ShadowDrawEntry* e = rarray_push(&l->shadow_entries);
  if (!e) return RENDERER_NO_BUCKET;
  *e = *key;
  // The copy above brings the key's own count along, and a new entry has no records yet.
  e->count = 0;
  slots_place(h, hash, l->shadow_entries.count - 1);
  return (u16)(l->shadow_entries.count - 1);
}
