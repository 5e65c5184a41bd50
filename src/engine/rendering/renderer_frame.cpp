// The frame body: the per-lane prepare (LOD, culling, transform packing, per-lane draw lists)
// and the main lane's merge into draw buckets, the sorted transparent list and shadow buckets.
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/multicore_runtime.h"
#include "lib/radix_sort.h"
#include "lib/thread_context.h"
#include "os/os.h"

// ---- tables ---------------------------------------------------------------------------------

void renderer_frame_tables_init(RendererState* r) {
  RendererPools* p = &r->pools;
  rarray_init(&r->buckets, p->K, RENDERER_BUCKET_CEILING, QN_KB(4), "renderer: buckets (global)");
  rhash_init(&r->bucket_hash, p->H, 131072, "renderer: bucket_hash (global)");
  rarray_init(&r->draw_templates, 64, 2 * 65535, QN_KB(4), "renderer: draw templates");
  rarray_init(&r->transparent, 8, 2 * p->TR, QN_KB(4), "renderer: transparent draws");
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
    rarray_init(&l->entries, 8, RENDERER_BUCKET_CEILING, QN_KB(4), "renderer: buckets (thread)");
    rarray_init(&l->instance_lists, 8, 2 * p->W, QN_KB(4), nullptr);
    rarray_init(&l->draw_records, 8, 2 * p->Z, QN_KB(4), nullptr);
    rarray_init(&l->transparent, 8, 2 * p->TR, QN_KB(4), nullptr);
    rhash_init(&l->entry_hash, p->H, 131072, "renderer: bucket_hash (thread)");
    rarray_init(&l->slot_requests, 8, p->Z, QN_KB(4), nullptr);
    rarray_init(&l->palette_dirty, 16, 2 * p->MI, QN_KB(4), nullptr);
    l->draw_data_dirty_lo = 0xFFFFFFFFu;
    rarray_init(&l->mirror_requests, 16, 2 * p->Y + 512, QN_KB(4), nullptr);
    rarray_init(&l->model_slot_requests, 8, 1024, QN_KB(4), nullptr);
    if (r->desc.shadows_enabled) {
      rarray_init(&l->shadow_entries, 8, RENDERER_BUCKET_CEILING, QN_KB(4), "renderer: shadow_buckets (thread)");
      rarray_init(&l->shadow_lists, 8, 8 * p->W, QN_KB(4), nullptr);
      rarray_init(&l->shadow_records, 8, 8 * p->Z, QN_KB(4), nullptr);
      rhash_init(&l->shadow_hash, p->H, 131072, "renderer: shadow_bucket_hash (thread)");
    }
  }
}

// ---- bucket keys ----------------------------------------------------------------------------

u32 renderer_bucket_hash(u32 a, u32 b, u32 c, u64 d) {
  const u32 K = 0x9E3779B9u;
  u32 h = a ^ (b + (a << 6) + (a >> 2) + K);
  h = h ^ (c + (h << 6) + (h >> 2) + K);
  h = h ^ ((u32)d + (h << 6) + (h >> 2) + K);
  h = h ^ ((u32)(d >> 32) + (h << 6) + (h >> 2) + K);
  return h;
}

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
  for (u32 s = hash & h->mask;; s = (s + 1) & h->mask) {
    u16 v = h->slots[s];
    if (v == RENDERER_NO_BUCKET || same(v)) return v;
  }
}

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
  if (!rhash_needs_grow(h, count)) return;
  h->size *= 2;
  h->mask = h->size - 1;
  slots_refill(h, count, hash_at);
}

// Draw keys: (pipeline, geometry range, data key); shadow keys: (geometry range, shadow
// pipeline, cached flag, skinned flag, data key).
template <typename T>
static u32 draw_hash(const T* e) {
  return renderer_bucket_hash(e->pipeline, e->first_index, e->index_count, e->data_key);
}
template <typename T>
static u32 shadow_hash(const T* e) {
  return renderer_bucket_hash(e->first_index, e->index_count, (u32)e->shadow_pipeline ^ (e->cached << 8) ^ (e->skinned << 9),
                             e->data_key);
}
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

u16 draw_bucket_find_or_add(RendererState* r, u32 pipeline, u32 first_index, u32 index_count, u64 data_key,
                            u64 material, i32 sort_group, i32 extra_pass) {
  u16 found = draw_bucket_find(r, pipeline, first_index, index_count, data_key);
  if (found != RENDERER_NO_BUCKET) return found;
  slots_grow(&r->bucket_hash, r->buckets.count, [&](u32 i) { return draw_hash(&r->buckets.items[i]); });
  if (r->buckets.count > RENDERER_BUCKET_CEILING - 1 || !rarray_reserve(&r->buckets, r->buckets.count + 1)) {
    renderer_bucket_ceiling_report(&r->bucket_ceiling_reported, "draw");
    return RENDERER_NO_BUCKET;
  }
  u32 index = r->buckets.count++;
  DrawBucket* b = &r->buckets.items[index];
  memset(b, 0, sizeof *b);
  b->pipeline = pipeline;
  b->first_index = first_index;
  b->index_count = index_count;
  b->material = material;
  b->sort_group = sort_group;
  b->extra_pass = extra_pass;
  b->data_key = data_key;
  b->mode_pipeline = pipeline;
  slots_place(&r->bucket_hash, draw_hash(b), index);
  return (u16)index;
}

static b32 bucket_before(const DrawBucket* a, const DrawBucket* b) {
  if (a->sort_group != b->sort_group) return a->sort_group < b->sort_group;
  if (a->pipeline != b->pipeline) return a->pipeline < b->pipeline;
  return a->data_key < b->data_key;
}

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
  slots_refill(&r->bucket_hash, r->buckets.count, [&](u32 i) { return draw_hash(&items[i]); });
}

// ---- shadow buckets -------------------------------------------------------------------------

static u16 shadow_bucket_find_or_add(RendererState* r, const ShadowDrawEntry* e) {
  RendererHashSlots* h = &r->shadow_bucket_hash;
  u32 hash = shadow_hash(e);
  u16 found = slots_find(h, hash, [&](u16 v) { return same_shadow_key(&r->shadow_buckets.items[v], e); });
  if (found != RENDERER_NO_BUCKET) return found;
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
  b->material = e->material;
  b->data_key = e->data_key;
  slots_place(h, hash, index);
  return (u16)index;
}

// ---- lane draw entries ------------------------------------------------------------------------

static void lane_dropped(RendererLaneLists* l, const char* field) {
  l->dropped++;
  l->dropped_field = field;
}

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

static void lane_draw(RendererLaneLists* l, u32 pipeline, u32 fi, u32 ic, u64 material, u64 key, u32 group, i32 extra,
                      u32 value) {
  u16 e = lane_entry_find_or_add(l, pipeline, fi, ic, material, key, group, extra);
  if (e == RENDERER_NO_BUCKET) return;
  u64* rec = rarray_push(&l->draw_records);
  if (!rec) {
    lane_dropped(l, "max_visible_instances");
    return;
  }
  *rec = (u64)value | ((u64)e << 32);
  l->entries.items[e].count++;
}

static u16 lane_shadow_find_or_add(RendererLaneLists* l, const ShadowDrawEntry* key) {
  RendererHashSlots* h = &l->shadow_hash;
  u32 hash = shadow_hash(key);
  u16 found = slots_find(h, hash, [&](u16 v) { return same_shadow_key(&l->shadow_entries.items[v], key); });
  if (found != RENDERER_NO_BUCKET) return found;
  if (l->shadow_entries.count > RENDERER_BUCKET_CEILING - 1) {
    renderer_bucket_ceiling_report(&l->shadow_ceiling_reported, "shadow");
    return RENDERER_NO_BUCKET;
  }
  slots_grow(h, l->shadow_entries.count, [&](u32 i) { return shadow_hash(&l->shadow_entries.items[i]); });
  ShadowDrawEntry* e = rarray_push(&l->shadow_entries);
  if (!e) return RENDERER_NO_BUCKET;
  *e = *key;
  e->count = 0;
  slots_place(h, hash, l->shadow_entries.count - 1);
  return (u16)(l->shadow_entries.count - 1);
}

// ---- instance batches -----------------------------------------------------------------------

u64 renderer_instance_batch_create(RendererState* r, u64 submesh, u64 material, u32 capacity, b32 casts_shadows,
                                   u8 cascade_mask, u8 view_mask) {
  RendererSubmesh* sm = handle_array_get(&r->submeshes, submesh);
  if (!sm || !r->pools.Bs || r->batches.count >= r->pools.NB || !capacity) {
    QN_LOG_ERROR(RLOG,
                 "renderer: an instance batch needs a live submesh and room in RendererInitDesc.max_batches and "
                 "max_batch_instances; refused");
    return 0;
  }
  OAAllocation a = oa_alloc(&r->batch_oa, capacity);
  if (a == OA_NO_SPACE) {
    QN_LOG_ERROR(RLOG,
                 "renderer: instance batch of % instances does not fit RendererInitDesc.max_batch_instances; refused",
                 capacity);
    return 0;
  }
  InstanceBatch b = {};
  b.template_index = renderer_draw_template(r, sm, (material >> 32) ? material : sm->material);
  b.mirror_pos = (u32)a;
  b.first_instance = r->pools.S + (u32)a;
  b.capacity = capacity;
  b.casts_shadows = casts_shadows && r->shadows_enabled;
  b.cascade_mask = cascade_mask;
  b.view_mask = view_mask;
  b.alloc = a;
  return handle_array_add(&r->batches, b);
}

void renderer_instance_batch_submit(RendererState* r, u64 handle, u32 count, const u8* mirror_flags) {
  InstanceBatch* b = handle_array_get(&r->batches, handle);
  if (!b) return;
  b->instance_count = count < b->capacity ? count : b->capacity;
  b->has_mirrored = mirror_flags != nullptr;
  if (mirror_flags) memcpy(r->batch_mirror_flags + b->mirror_pos, mirror_flags, b->instance_count);
}

void renderer_instance_batch_destroy(RendererState* r, u64 handle) {
  InstanceBatch* b = handle_array_get(&r->batches, handle);
  if (!b) return;
  oa_free(&r->batch_oa, b->alloc);
  handle_array_remove(&r->batches, handle);
}

u32 instance_batch_mirrored_count(const RendererState* r, const InstanceBatch* b) {
  if (!b->has_mirrored) return 0;
  u32 m = 0;
  for (u32 i = 0; i < b->instance_count; i++) m += r->batch_mirror_flags[b->mirror_pos + i] ? 1 : 0;
  return m;
}

static const RendererMaterial* batch_material(RendererState* r, const RendererDrawTemplate* t) {
  RendererMaterialRecord* rec = handle_array_get(&r->materials, t->material);
  return rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
}

static void batch_pass(const RendererDrawTemplate* t, const RendererMaterial* m, u32 j, u32* pipeline, i32* group) {
  *pipeline = j == 0 ? (u32)t->pipeline : (u32)m->extra_pipeline[j - 1];
  *group = j == 0 ? 0 : m->extra_order[j - 1];
}

void instance_batches_count(RendererState* r) {
  for (u32 i = 0; i < r->batches.count; i++) {
    InstanceBatch* b = &r->batches.dense[i];
    if (!b->instance_count) continue;
    if (b->view_mask && !(b->view_mask & r->view_mask)) {
      b->instance_count = 0;
      continue;
    }
    if (b->template_index >= r->draw_templates.count) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[b->template_index];
    const RendererMaterial* m = batch_material(r, t);
    if (!m) continue;
    u32 passes = (m->extra_pass_count < 4 ? m->extra_pass_count : 4) + 1;
    u32 mirrored = instance_batch_mirrored_count(r, b);
    u32 rev = 0;
    if (mirrored) {
      QN_ASSERT_MSG(r->recording_feature < 0, "renderer: % while a feature records a pass", "mirrored batch");
      rev = geometry_pool_reverse_indices(r->geometry, t->first_index, t->index_count);
    }
    for (u32 j = 0; j < passes; j++) {
      u32 pipeline;
      i32 group;
      batch_pass(t, m, j, &pipeline, &group);
      if (mirrored < b->instance_count) {
        u16 k = draw_bucket_find_or_add(r, pipeline, t->first_index, t->index_count, t->data_key, t->material, group,
                                        j != 0);
        if (k != RENDERER_NO_BUCKET) r->buckets.items[k].instance_count += b->instance_count - mirrored;
      }
      if (mirrored) {
        u16 k = draw_bucket_find_or_add(r, pipeline, rev, t->index_count, t->data_key, t->material, group, j != 0);
        if (k != RENDERER_NO_BUCKET) r->buckets.items[k].instance_count += mirrored;
      }
    }
  }
}

void instance_batch_write_indices(RendererState* r, const InstanceBatch* b, u16 bucket, u32 n, b32 mirrored_only,
                                  u8 flag, u32* indices) {
  DrawBucket* k = &r->buckets.items[bucket];
  u32* out = indices + k->first_instance + k->instance_count;
  u32 w = 0;
  for (u32 i = 0; i < b->instance_count && w < n; i++) {
    if (mirrored_only && r->batch_mirror_flags[b->mirror_pos + i] != flag) continue;
    out[w++] = b->first_instance + i;
  }
  k->instance_count += w;
}

void instance_batches_fill(RendererState* r, u32* indices) {
  for (u32 i = 0; i < r->batches.count; i++) {
    InstanceBatch* b = &r->batches.dense[i];
    if (!b->instance_count || b->template_index >= r->draw_templates.count) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[b->template_index];
    const RendererMaterial* m = batch_material(r, t);
    if (!m) continue;
    u32 passes = (m->extra_pass_count < 4 ? m->extra_pass_count : 4) + 1;
    u32 mirrored = instance_batch_mirrored_count(r, b);
    u32 rev = mirrored ? geometry_pool_find_reversed(r->geometry, t->first_index) : 0;
    for (u32 j = 0; j < passes; j++) {
      u32 pipeline;
      i32 group;
      batch_pass(t, m, j, &pipeline, &group);
      if (mirrored < b->instance_count) {
        u16 k = draw_bucket_find(r, pipeline, t->first_index, t->index_count, t->data_key);
        if (k != RENDERER_NO_BUCKET)
          instance_batch_write_indices(r, b, k, b->instance_count - mirrored, mirrored != 0, 0, indices);
      }
      if (mirrored && rev != 0xFFFFFFFFu) {
        u16 k = draw_bucket_find(r, pipeline, rev, t->index_count, t->data_key);
        if (k != RENDERER_NO_BUCKET) instance_batch_write_indices(r, b, k, mirrored, 1, 1, indices);
      }
    }
  }
}

static u32 batch_cascades(const RendererState* r, const InstanceBatch* b) {
  if (!r->desc.shadows_enabled || !b->casts_shadows) return 0;
  return (b->cascade_mask & 0xF) ? (b->cascade_mask & 0xF) : 0xF;
}

static ShadowDrawEntry batch_shadow_key(const RendererDrawTemplate* t) {
  ShadowDrawEntry e = {};
  e.first_index = t->first_index;
  e.index_count = t->index_count;
  e.shadow_pipeline = t->shadow_pipeline;
  e.material = t->material;
  e.data_key = t->shadow_pipeline >= 0 ? t->data_key : 0;
  e.skinned = t->skinned;
  return e;
}

void instance_batches_count_shadows(RendererState* r) {
  u32 cascades = r->cascade_frusta.count;
  for (u32 i = 0; i < r->batches.count; i++) {
    InstanceBatch* b = &r->batches.dense[i];
    u32 a = batch_cascades(r, b);
    if (!b->instance_count || !a || b->template_index >= r->draw_templates.count) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[b->template_index];
    u32 listed = r->cascade_data.cached_mask | r->cascade_data.refresh_mask;
    for (u32 j = 0; j < cascades && j < 4; j++) {
      if (!(a & (1u << j))) continue;
      if (listed & (1u << j)) {
        const f32* box = r->cascade_data.inner_bounds[j];
        f32* rr = r->caster_rects[j];
        if (!(rr[0] < rr[2] && rr[1] < rr[3])) {
          memcpy(rr, box, 16);
        } else {
          rr[0] = fminf(rr[0], box[0]), rr[1] = fminf(rr[1], box[1]);
          rr[2] = fmaxf(rr[2], box[2]), rr[3] = fmaxf(rr[3], box[3]);
        }
      }
      ShadowDrawEntry key = batch_shadow_key(t);
      u16 k = shadow_bucket_find_or_add(r, &key);
      if (k != RENDERER_NO_BUCKET) r->shadow_buckets.items[k].count += b->instance_count;
    }
  }
}

void instance_batches_fill_shadows(RendererState* r, u32* indices) {
  u32 cascades = r->cascade_frusta.count;
  for (u32 i = 0; i < r->batches.count; i++) {
    InstanceBatch* b = &r->batches.dense[i];
    u32 a = batch_cascades(r, b);
    if (!b->instance_count || !a || b->template_index >= r->draw_templates.count) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[b->template_index];
    for (u32 j = 0; j < cascades && j < 4; j++) {
      if (!(a & (1u << j))) continue;
      ShadowDrawEntry key = batch_shadow_key(t);
      u16 k = shadow_bucket_find_or_add(r, &key);
      if (k == RENDERER_NO_BUCKET) continue;
      ShadowBucket* sb = &r->shadow_buckets.items[k];
      for (u32 n = 0; n < b->instance_count; n++)
        indices[sb->first + sb->count + n] = ((b->first_instance + n) << 4) | j;
      sb->count += b->instance_count;
    }
  }
}

// ---- per-lane prepare -------------------------------------------------------------------------

struct PrepareArgs {
  RendererState* r;
  const Camera* camera;
  u64 models_done_ns;
};

static u32 ordered_u32(f32 d) {
  if (d == 0.0f) d = 0.0f;  // -0 sorts as +0
  u32 b;
  memcpy(&b, &d, 4);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

static b32 transforms_equal(const InstanceTransform* a, const InstanceTransform* b) {
  f32 qa[4], qb[4];
  for (u32 i = 0; i < 4; i++) {
    qa[i] = a->rotation[3] < 0 ? -a->rotation[i] : a->rotation[i];
    qb[i] = b->rotation[3] < 0 ? -b->rotation[i] : b->rotation[i];
  }
  return memcmp(a->position, b->position, 12) == 0 && memcmp(qa, qb, 16) == 0 && memcmp(a->scale, b->scale, 12) == 0;
}

static b32 shadow_provider_active(const RendererState* r) {
  if (!r->shadows_enabled || !r->shadow_provider_set || !r->shadow_provider.prepare) return 0;
  if (!r->shadow_provider.feature) return 1;
  RendererFeature* f = renderer_feature_get((RendererState*)r, r->shadow_provider.feature);
  return f && f->active;
}

static void models_pass(PrepareArgs* a, ThreadContext* ctx, RendererLaneLists* l, LodViewConstants* k) {
  RendererState* r = a->r;
  l->entries.count = 0;
  l->transparent.count = 0;
  l->transparent_overflow = 0;
  l->reads_scene = 0;
  l->mirror_requests.count = 0;
  l->dropped = 0;
  l->lod_evaluated = 0;
  rhash_clear(&l->entry_hash);
  if (r->desc.shadows_enabled) {
    l->shadow_entries.count = 0;
    rhash_clear(&l->shadow_hash);
  }
  // The main lane fitted the cascades before the lanes started.
  const ShadowCascadeData* cascades = r->shadow_fitted ? &r->cascade_data : nullptr;
  u32 h = r->display_height ? r->display_height : 1;
  f32 out_h = (f32)h * (r->display_scale > 0 ? r->display_scale : 1.0f);
  renderer_lod_view_constants(k, r, a->camera, cascades, 1.0f / (out_h > 1.0f ? out_h : 1.0f));

  u64 share = lane_range(ctx->lane, ctx->lanes, r->model_instances.count);
  for (u32 i = (u32)share; i < (u32)(share >> 32); i++) {
    u32 slot = r->model_instances.dense_to_slot[i];
    f64* value = &r->instance_distance[slot];
    if (*value >= 2e300) continue;
    if (!k->changed && !(k->travel > *value)) continue;
    l->lod_evaluated++;
    *value = model_instance_cull_lod(r, &r->model_instances.dense[i], slot, k, cascades, l);
  }
}

// The shadow provider fits the cascades once per frame, on the main lane before the lanes cull
// against them; the lanes read the cascade data and the provider's shadow frame, and the fitted
// record goes back to the provider after the merge.
static void shadow_fit(RendererState* r, const Camera* camera) {
  r->shadow_fitted = 0;
  memset(&r->cascade_data, 0, sizeof r->cascade_data);
  if (shadow_provider_active(r) && r->shadow_light) {
    u32 size = r->shadow_provider.extra_size;
    if (size > r->shadow_fit_capacity) {
      r->shadow_fit_record = arena_push(r->arena, size, 16, 1);
      r->shadow_fit_capacity = size;
    }
    if (size) memset(r->shadow_fit_record, 0, size);
    r->shadow_provider.prepare(r->shadow_provider.user, camera, r->shadow_light, &r->cascade_data,
                               size ? r->shadow_fit_record : nullptr);
    r->shadow_fitted = 1;
  }
  u32 n = r->cascade_data.cascade_count < 4 ? r->cascade_data.cascade_count : 4;
  r->cascade_frusta.count = n;
  memcpy(r->cascade_frusta.frusta, r->cascade_data.frusta, sizeof(Frustum) * n);
}

// Lays the entries' lists out one after another in `lists`, in entry order, and fills them from the
// records (entry index in bits 32-47, the item in the low word). When `lists` cannot hold them all,
// every entry is left empty and the result is false.
template <class Entry>
static b32 scatter_records(RendererArray<Entry>* entries, RendererArray<u32>* lists, const RendererArray<u64>* records) {
  u32 total = 0;
  for (u32 i = 0; i < entries->count; i++) {
    entries->items[i].first = total;
    total += entries->items[i].count;
  }
  if (!rarray_reserve(lists, total)) {
    for (u32 i = 0; i < entries->count; i++) entries->items[i].count = 0;
    return 0;
  }
  lists->count = total;
  for (u32 i = 0; i < entries->count; i++) {
    entries->items[i].list = lists->items + entries->items[i].first;
    entries->items[i].count = 0;
  }
  for (u32 i = 0; i < records->count; i++) {
    u64 rec = records->items[i];
    Entry* e = &entries->items[(u16)(rec >> 32)];
    e->list[e->count++] = (u32)rec;
  }
  return 1;
}

// What the instance walk of one lane reads for every instance.
struct InstanceWalk {
  RendererState* r;
  const Camera* cam;
  RendererLaneLists* l;
  u32 cached, refresh, any_static;  // the cascades kept, the cascades redrawn this frame, either
  u32 cascade_count;
  u32* stream;
  u32 transparent_limit;
};

// The static-shadow cascades the instance is cached in: redrawn cascades take what it touches now,
// and a change in a kept cascade is noted. Returns the cascades it is redrawn into this frame.
static u32 static_shadow_update(const InstanceWalk* w, SubmeshInstance* si, b32 in_view, b32 drawn) {
  if (!w->any_static || !(si->flags & SUBMESH_FLAG_STATIC_SHADOW)) return 0;
  u32 m = 0;
  if (in_view && drawn && (si->flags & SUBMESH_FLAG_CASTS_SHADOW) && !(si->flags & SUBMESH_FLAG_TRANSPARENT))
    m = frustum_set_test_aabb(&w->r->cascade_frusta, si->world_bounds) & 0xF & si->pass_mask & w->any_static;
  w->l->cascade_change_mask |= (si->static_cascades ^ m) & w->cached;
  si->static_cascades = (u8)((m & w->refresh) | (si->static_cascades & w->cached));
  return m & w->refresh;
}

// The first index a mirrored instance draws from: the reversed copy of its range, or a placeholder
// the main lane resolves once it has made the copy after the prepare.
static u32 mirrored_first_index(const InstanceWalk* w, const RendererDrawTemplate* t) {
  u32 first = geometry_pool_find_reversed(w->r->geometry, t->first_index);
  if (first != 0xFFFFFFFFu) return first;
  u32* req = rarray_push(&w->l->mirror_requests);
  u32* req2 = req ? rarray_push(&w->l->mirror_requests) : nullptr;
  if (req && req2) {
    *req = t->first_index;
    *req2 = t->index_count;
  } else {
    lane_dropped(w->l, "max_submesh_instances");
  }
  return t->first_index | 0x80000000u;
}

// Transform upload: this frame and a few after a change (with motion capture, the previous
// transform beside it, and a change restarts the count).
static void upload_transform(const InstanceWalk* w, SubmeshInstance* si, u32 I) {
  RendererState* r = w->r;
  RendererLaneLists* l = w->l;
  u32 n = (si->flags & SUBMESH_FLAG_UPLOAD) ? 3 : (si->flags & SUBMESH_FLAG_UPLOADS_LEFT) >> 4;
  if (n == 0) return;
  u32 slot = renderer_draw_data(r, I)->transform_offset;
  renderer_pack_transform(&si->transform, w->stream + slot);
  if (slot < l->transform_dirty_lo) l->transform_dirty_lo = slot;
  u32 e = slot + 6;
  n--;
  if (r->motion_capture) {
    InstanceTransform* prev = &r->side_prev_transform[I];
    renderer_pack_transform(prev, w->stream + slot + 6);
    e = slot + 12;
    b32 same = transforms_equal(prev, &si->transform);
    *prev = si->transform;
    if (!same) n = 3;
  } else if (si->flags & SUBMESH_FLAG_UPLOAD) {
    n = 3;
  }
  if (e > l->transform_dirty_hi) l->transform_dirty_hi = e;
  si->flags = (u8)((si->flags & ~(SUBMESH_FLAG_UPLOAD | SUBMESH_FLAG_UPLOADS_LEFT)) | (n << 4));
}

// A visible transparent instance: one sorted draw per pass its view bits ask for, keyed by
// priority and view depth; past the limit the passes are counted as overflow.
static void draw_transparent(const InstanceWalk* w, const SubmeshInstance* si, u32 I, const RendererDrawTemplate* t,
                             const RendererMaterial* m, u32 view_first) {
  RendererLaneLists* l = w->l;
  u32 passes = 1;
  if (m && (si->view_bits & 0xFE)) passes = m->extra_pass_count + 1;
  if (l->transparent.count + passes > w->transparent_limit) {
    l->transparent_overflow += passes;
    return;
  }
  i32 pr = w->r->side_info[I].sort_priority;
  pr = pr < -16384 ? -16384 : pr > 16383 ? 16383 : pr;
  f32 cx = (si->world_bounds[0] + si->world_bounds[3]) * 0.5f, cy = (si->world_bounds[1] + si->world_bounds[4]) * 0.5f,
      cz = (si->world_bounds[2] + si->world_bounds[5]) * 0.5f;
  const f32* v = w->cam->view;
  f32 d = -(cx * v[2] + cy * v[6] + cz * v[10] + v[14]);
  u64 key = ((u64)(u32)(pr + 0x4000) << 48) | ((u64)(~ordered_u32(d)) << 16);
  l->reads_scene |= t->reads_scene;
  for (u32 p = 0; p < passes; p++) {
    u32 e = m ? m->pass_slot[p] : 0;
    if (e != 0 && !(si->view_bits & (1u << e))) continue;
    TransparentDraw* td = rarray_push(&l->transparent);
    if (!td) {
      lane_dropped(l, "max_transparent_instances");
      break;
    }
    td->key = key;
    td->instance = I;
    td->pipeline = e == 0 ? (u32)t->pipeline : (u32)m->extra_pipeline[e - 1];
    td->first_index = view_first;
    td->index_count = t->index_count;
    td->material = t->material;
    td->data_key = t->data_key;
  }
}

// A visible opaque instance: its bucket draw (the LOD-fade pipeline while it fades, nothing while
// a fade without one hides it) and the extra passes its view bits ask for.
static void draw_opaque(const InstanceWalk* w, const SubmeshInstance* si, u32 I, const RendererDrawTemplate* t,
                        const RendererMaterial* m, u32 view_first) {
  RendererState* r = w->r;
  RendererMaterialRecord* rec = handle_array_get(&r->materials, t->material);
  const RendererMaterial* mm = rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
  b32 fading = 0;
  u32 pipeline = (u32)t->pipeline, group = 0, value = I;
  if (si->lod_fade && mm && mm->lod_fade_pipeline >= 0) {
    pipeline = (u32)mm->lod_fade_pipeline;
    group = 2;
    fading = 1;
    value = ((u32)si->lod_fade << 23) | I;
  } else if (si->lod_fade & 0xF) {
    return;
  }
  lane_draw(w->l, pipeline, view_first, t->index_count, t->material, t->data_key, group, 0, value);
  if (m && (si->view_bits & 0xFE) && !fading)
    for (u32 p = 0; p < m->extra_pass_count && p < 4; p++)
      if (si->view_bits & (1u << (p + 1)))
        lane_draw(w->l, (u32)m->extra_pipeline[p], view_first, t->index_count, t->material, t->data_key,
                  (u32)m->extra_order[p], 1, I);
}

// One shadow record per cascade the instance casts into.
static void add_shadow_casts(const InstanceWalk* w, u32 I, const RendererDrawTemplate* t, u32 cast, u32 cached_now) {
  RendererLaneLists* l = w->l;
  for (u32 j = 0; cast && j < 4; j++) {
    if (!(cast & (1u << j))) continue;
    ShadowDrawEntry key = batch_shadow_key(t);
    key.cached = (cached_now >> j) & 1;
    u16 e = lane_shadow_find_or_add(l, &key);
    if (e == RENDERER_NO_BUCKET) continue;
    u64* rec = rarray_push(&l->shadow_records);
    if (!rec) {
      lane_dropped(l, "max_shadow_caster_instances");
      continue;
    }
    *rec = (u64)(I * 16 + j) | ((u64)e << 32);
    l->shadow_entries.items[e].count++;
  }
}

// One submesh instance of the lane's share: static-shadow caching, culling against the view and
// the cascades, the transform upload, then its draws and shadow records.
static void instance_visit(const InstanceWalk* w, u32 k) {
  RendererState* r = w->r;
  SubmeshInstance* si = &r->submesh_instances.dense[k];
  u32 I = r->submesh_instances.dense_to_slot[k];
  b32 in_view = (si->view_mask & r->view_mask) != 0;
  b32 lod_sel = (si->flags & SUBMESH_FLAG_VISIBLE) != 0;
  b32 shadow_only = in_view && !lod_sel && (si->pass_mask & 0x80);
  u32 cached_now = static_shadow_update(w, si, in_view, lod_sel || shadow_only);
  const RendererDrawTemplate* t =
      si->draw_template < r->draw_templates.count ? &r->draw_templates.items[si->draw_template] : nullptr;
  b32 upload_only = 0;
  u32 view_first = t ? t->first_index : 0;
  if (lod_sel || shadow_only) {
    b32 mirrored = si->transform.scale[0] * si->transform.scale[1] * si->transform.scale[2] < 0 && t;
    if (mirrored) view_first = mirrored_first_index(w, t);
  } else {
    if ((si->flags & SUBMESH_FLAG_SHARED_TRANSFORM) || !(si->flags & (SUBMESH_FLAG_UPLOAD | SUBMESH_FLAG_UPLOADS_LEFT)))
      return;
    upload_only = 1;
  }
  b32 visible = in_view && !upload_only && !shadow_only && frustum_set_test_aabb(&r->view_frusta, si->world_bounds) != 0;
  u32 c = 0;
  if (in_view && !upload_only && w->cascade_count > 0 && (si->flags & SUBMESH_FLAG_CASTS_SHADOW) &&
      !(si->flags & SUBMESH_FLAG_TRANSPARENT)) {
    c = frustum_set_test_aabb(&r->cascade_frusta, si->world_bounds) & si->pass_mask & 0xF;
    if (si->flags & SUBMESH_FLAG_STATIC_SHADOW) c &= ~w->any_static;
  }
  // Coarser cascades a finer one already covers for this caster are skipped.
  if (c && r->shadow_frame) c = renderer_shadow_skip_cascades(r->shadow_frame, c, si->world_bounds);
  // A dynamic caster over a cached cascade: the area the next frame restores from the cache.
  if ((c & w->any_static) && r->shadow_frame)
    renderer_shadow_dirty_rects(r->shadow_frame, si->world_bounds, c & w->any_static, w->l->caster_rects);
  upload_transform(w, si, I);
  if (!t || !(visible || c || cached_now)) return;
  const RendererMaterial* m = nullptr;
  if (t->has_extra_passes) {
    RendererMaterialRecord* rec = handle_array_get(&r->materials, t->material);
    m = rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
  }
  if (visible && (si->flags & SUBMESH_FLAG_TRANSPARENT))
    draw_transparent(w, si, I, t, m, view_first);
  else if (visible)
    draw_opaque(w, si, I, t, m, view_first);
  u32 cast = (c | cached_now) & ((1u << (w->cascade_count < 4 ? w->cascade_count : 4)) - 1);
  add_shadow_casts(w, I, t, cast, cached_now);
}

static void instances_pass(PrepareArgs* a, ThreadContext* ctx, RendererLaneLists* l) {
  RendererState* r = a->r;
  u64 share = lane_range(ctx->lane, ctx->lanes, r->submesh_instances.count);
  u32 begin = (u32)share, end = (u32)(share >> 32);
  l->draw_records.count = 0;
  if (r->desc.shadows_enabled) l->shadow_records.count = 0;
  l->cascade_change_mask = 0;
  memset(l->caster_rects, 0, sizeof l->caster_rects);
  l->transform_dirty_lo = 0xFFFFFFFFu;
  l->transform_dirty_hi = 0;
  InstanceWalk w = {};
  w.r = r;
  w.cam = a->camera;
  w.l = l;
  w.cached = r->cascade_data.cached_mask;
  w.refresh = r->cascade_data.refresh_mask;
  w.any_static = w.cached | w.refresh;
  w.cascade_count = r->cascade_frusta.count;
  w.stream = (u32*)gpu_stream_buffer_ptr(&r->transforms);
  w.transparent_limit = r->desc.max_transparent_instances;
  for (u32 k = begin; k < end; k++) instance_visit(&w, k);
  if (l->transform_dirty_lo == 0xFFFFFFFFu) l->transform_dirty_lo = l->transform_dirty_hi = 0;

  // Scatter the records into per-entry lists.
  if (!scatter_records(&l->entries, &l->instance_lists, &l->draw_records))
    lane_dropped(l, "max_visible_instances");
  if (r->desc.shadows_enabled && !scatter_records(&l->shadow_entries, &l->shadow_lists, &l->shadow_records))
    lane_dropped(l, "max_shadow_caster_instances");
}

void renderer_prepare_lane(u64 user) {
  PrepareArgs* a = (PrepareArgs*)user;
  RendererState* r = a->r;
  ThreadContext* ctx = tctx_lane();
  QN_ASSERT_MSG(ctx->lanes <= r->lane_count, "renderer: % lanes prepare a renderer sized for %", ctx->lanes,
                r->lane_count);
  RendererLaneLists* l = &r->lanes[ctx->lane];
  if (ctx->lane == 0) r->frame_lanes = ctx->lanes;
  LodViewConstants k = {};
  models_pass(a, ctx, l, &k);
  lane_wait_all(ctx);
  if (ctx->lane == 0) {
    r->lod_state = k;
    r->lod_state_valid = 1;
    r->lod_state_view_mask = r->view_mask;
    a->models_done_ns = os_now_ns();
  }
  instances_pass(a, ctx, l);
}

// ---- the frame body ----------------------------------------------------------------------------

static void motion_capture_switch(RendererState* r, const RendererBeginFrameDesc* desc) {
  b32 want = r->needs_velocity && (r->render_mode != RENDERER_MODE_FORWARD || desc->acquire_motion);
  if (want && !r->motion_capture) {
    for (u32 i = 0; i < r->submesh_instances.count; i++) {
      u32 slot = r->submesh_instances.dense_to_slot[i];
      r->side_prev_transform[slot] = r->submesh_instances.dense[i].transform;
      r->submesh_instances.dense[i].flags |= SUBMESH_FLAG_UPLOAD;
    }
    r->motion_skip_once = 1;
  }
  r->motion_capture = want;
}

static void view_frusta(RendererState* r, const RendererBeginFrameDesc* desc) {
  r->view_frusta.frusta[0] = desc->camera->frustum;
  r->view_frusta.count = 1;
  r->view_lod_count = 0;
  if (r->view_count < 2) return;
  if (!desc->views[0] || !desc->views[1]) {
    QN_LOG_ERROR(RLOG, "renderer: a stereo frame needs RendererBeginFrameDesc.views[0..1]; both eyes draw `camera`");
    return;
  }
  u32 n = 0;
  for (u32 i = 0; i < r->view_count && i < 4 && desc->views[i]; i++) {
    memcpy(r->view_lod_origins[n], desc->views[i]->lod_origin, sizeof r->view_lod_origins[n]);
    r->view_frusta.frusta[n++] = desc->views[i]->frustum;
  }
  r->view_frusta.count = n;
  r->view_lod_count = n;
}

static void merge_opaque(RendererState* r) {
  r->buckets.count = 0;
  rhash_clear(&r->bucket_hash);
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    if (l->mirror_requests.count) {
      QN_ASSERT_MSG(r->recording_feature < 0, "renderer: % while a feature records a pass", "mirrored instances");
      for (u32 i = 0; i + 1 < l->mirror_requests.count; i += 2)
        geometry_pool_reverse_indices(r->geometry, l->mirror_requests.items[i], l->mirror_requests.items[i + 1]);
      for (u32 i = 0; i < l->entries.count; i++) {
        LaneDrawEntry* e = &l->entries.items[i];
        if (e->first_index & 0x80000000u) e->first_index = geometry_pool_find_reversed(r->geometry, e->first_index & 0x7FFFFFFFu);
      }
      for (u32 i = 0; i < l->transparent.count; i++) {
        TransparentDraw* d = &l->transparent.items[i];
        if (d->first_index & 0x80000000u) d->first_index = geometry_pool_find_reversed(r->geometry, d->first_index & 0x7FFFFFFFu);
      }
    }
    for (u32 i = 0; i < l->entries.count; i++) {
      LaneDrawEntry* e = &l->entries.items[i];
      u16 b = draw_bucket_find_or_add(r, e->pipeline, e->first_index, e->index_count, e->data_key, e->material,
                                      (i32)e->sort_group, e->extra_pass);
      if (b != RENDERER_NO_BUCKET) r->buckets.items[b].instance_count += e->count;
    }
  }
  instance_batches_count(r);
  renderer_sort_buckets(r);
  u32 visible = 0, transparent = 0;
  for (u32 i = 0; i < r->buckets.count; i++) visible += r->buckets.items[i].instance_count;
  for (u32 li = 0; li < r->frame_lanes; li++) transparent += r->lanes[li].transparent.count;
  if (!gpu_stream_buffer_ensure_count(&r->instance_indices, visible + transparent)) {
    QN_LOG_ERROR(RLOG,
                 "renderer: instance indices need % (visible % + transparent %) but the reserve is short -- raise "
                 "max_visible_instances or max_passes_per_instance. dropping this frame's draws",
                 visible + transparent, visible, transparent);
    r->buckets.count = 0;
    rhash_clear(&r->bucket_hash);
    r->visible_total = 0;
    r->transparent_count = 0;
    r->transparent.count = 0;
    return;
  }
  u32 running = 0;
  for (u32 i = 0; i < r->buckets.count; i++) {
    r->buckets.items[i].first_instance = running;
    running += r->buckets.items[i].instance_count;
    r->buckets.items[i].instance_count = 0;
  }
  u32* out = (u32*)gpu_stream_buffer_ptr(&r->instance_indices);
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    for (u32 i = 0; i < l->entries.count; i++) {
      LaneDrawEntry* e = &l->entries.items[i];
      if (!e->count) continue;
      u16 b = draw_bucket_find(r, e->pipeline, e->first_index, e->index_count, e->data_key);
      if (b == RENDERER_NO_BUCKET) continue;
      DrawBucket* bk = &r->buckets.items[b];
      memcpy(out + bk->first_instance + bk->instance_count, e->list, (u64)e->count * 4);
      bk->instance_count += e->count;
    }
  }
  instance_batches_fill(r, out);
  r->visible_total = visible;
}

static void merge_transparent(RendererState* r) {
  r->transparent.count = 0;
  r->transparent_reads_scene = r->scene_depth_requested;
  u32 total = 0, overflow = 0;
  for (u32 li = 0; li < r->frame_lanes; li++) {
    total += r->lanes[li].transparent.count;
    overflow += r->lanes[li].transparent_overflow;
  }
  u32 limit = total < r->desc.max_transparent_instances ? total : r->desc.max_transparent_instances;
  rarray_reserve(&r->transparent, limit);
  for (u32 li = 0; li < r->frame_lanes && r->transparent.count < limit; li++) {
    RendererLaneLists* l = &r->lanes[li];
    r->transparent_reads_scene |= l->reads_scene;
    u32 n = l->transparent.count < limit - r->transparent.count ? l->transparent.count : limit - r->transparent.count;
    if (n < l->transparent.count)
      while (n > 0 && l->transparent.items[n].instance == l->transparent.items[n - 1].instance) n--;
    for (u32 i = 0; i < n; i++) {
      TransparentDraw d = l->transparent.items[i];
      d.key = (d.key & ~0xFFFFull) | r->transparent.count;
      r->transparent.items[r->transparent.count++] = d;
    }
  }
  u32 dropped = total - r->transparent.count + overflow;
  if (dropped)
    QN_LOG_ERROR(
        RLOG, "renderer: % transparent draws past RendererInitDesc.max_transparent_instances (%) this frame; dropped",
        dropped, r->desc.max_transparent_instances);
  u32 count = r->transparent.count;
  for (u32 i = 0; i < count; i++) r->sort_keys[i] = r->transparent.items[i].key;
  const u64* sorted = r->sort_keys;
  if (count > 1) {
    RadixSortDesc sd = {};
    sd.lo_bit = 16;
    sd.hi_bit = 64;
    RadixSortResult res;
    radix_sort_u64(&res, r->sort_keys, nullptr, r->sort_tmp, nullptr, count, &sd);
    sorted = (const u64*)res.keys;
  }
  u32 visible = r->visible_total;
  u32* out = (u32*)gpu_stream_buffer_ptr(&r->instance_indices);
  for (u32 j = 0; j < count; j++) {
    r->sort_order[j] = (u16)sorted[j];
    out[visible + j] = r->transparent.items[(u16)sorted[j]].instance;
  }
  r->transparent_start = visible;
  r->transparent_count = count;
  if (visible + count) gpu_stream_buffer_mark_dirty(&r->instance_indices, 0, visible + count);
}

static void merge_shadows(RendererState* r) {
  r->shadow_total = 0;
  if (!r->desc.shadows_enabled) return;
  memset(r->caster_rects, 0, sizeof r->caster_rects);
  u32 change = 0;
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    change |= l->cascade_change_mask;
    for (u32 c = 0; c < 4; c++) {
      f32* lr = l->caster_rects[c];
      f32* rr = r->caster_rects[c];
      if (!(lr[0] < lr[2] && lr[1] < lr[3])) continue;
      if (!(rr[0] < rr[2] && rr[1] < rr[3])) {
        memcpy(rr, lr, 16);
      } else {
        rr[0] = fminf(rr[0], lr[0]), rr[1] = fminf(rr[1], lr[1]);
        rr[2] = fmaxf(rr[2], lr[2]), rr[3] = fmaxf(rr[3], lr[3]);
      }
    }
  }
  if (change && r->shadow_provider.caster_change) r->shadow_provider.caster_change(r->shadow_provider.user, change);
  r->shadow_buckets.count = 0;
  rhash_clear(&r->shadow_bucket_hash);
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    for (u32 i = 0; i < l->shadow_entries.count; i++) {
      ShadowDrawEntry* e = &l->shadow_entries.items[i];
      if (!e->count) continue;
      u16 b = shadow_bucket_find_or_add(r, e);
      if (b != RENDERER_NO_BUCKET) r->shadow_buckets.items[b].count += e->count;
    }
  }
  instance_batches_count_shadows(r);
  u32 total = 0;
  for (u32 i = 0; i < r->shadow_buckets.count; i++) {
    r->shadow_buckets.items[i].first = total;
    total += r->shadow_buckets.items[i].count;
    r->shadow_buckets.items[i].count = 0;
  }
  if (!gpu_stream_buffer_ensure_count(&r->shadow_indices, total)) {
    QN_LOG_ERROR(RLOG,
                 "renderer: shadow indices need % but the reserve is short -- raise max_shadow_caster_instances or "
                 "max_batch_instances. dropping this frame's shadow draws",
                 total);
    r->shadow_buckets.count = 0;
    return;
  }
  if (!total) return;
  u32* out = (u32*)gpu_stream_buffer_ptr(&r->shadow_indices);
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    for (u32 i = 0; i < l->shadow_entries.count; i++) {
      ShadowDrawEntry* e = &l->shadow_entries.items[i];
      if (!e->count) continue;
      u16 b = shadow_bucket_find_or_add(r, e);
      if (b == RENDERER_NO_BUCKET) continue;
      ShadowBucket* sb = &r->shadow_buckets.items[b];
      memcpy(out + sb->first + sb->count, e->list, (u64)e->count * 4);
      sb->count += e->count;
    }
  }
  instance_batches_fill_shadows(r, out);
  gpu_stream_buffer_mark_dirty(&r->shadow_indices, 0, total);
  r->shadow_total = total;
}

static u64 elapsed(u64 a, u64 b) { return b > a ? b - a : 1; }

void renderer_prepare_frame(RendererState* r, const RendererBeginFrameDesc* desc) {
  b32 main = is_main_thread() || tctx_lane()->lane == 0;
  u64 t0 = 0;
  if (main) {
    t0 = os_now_ns();
    motion_capture_switch(r, desc);
    // Written once before the lanes start; the scope's opening barrier publishes it.
    view_frusta(r, desc);
    shadow_fit(r, desc->camera);
  }
  static PrepareArgs args;  // one frame at a time; every lane reads the main lane's copy
  if (main) args = PrepareArgs{r, desc->camera, 0};
  lane_scope_run(renderer_prepare_lane, (u64)&args);
  if (!main) return;
  u64 t2 = os_now_ns();
  u32 dropped = 0;
  const char* field = nullptr;
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    if (l->transform_dirty_hi > l->transform_dirty_lo)
      gpu_stream_buffer_mark_dirty(&r->transforms, l->transform_dirty_lo,
                                   l->transform_dirty_hi - l->transform_dirty_lo);
    if (l->draw_data_dirty_hi > l->draw_data_dirty_lo)
      gpu_staged_buffer_mark_dirty(&r->draw_data, l->draw_data_dirty_lo, l->draw_data_dirty_hi - l->draw_data_dirty_lo);
    l->draw_data_dirty_lo = 0xFFFFFFFFu;
    l->draw_data_dirty_hi = 0;
    for (u32 i = 0; i + 1 < l->palette_dirty.count; i += 2)
      gpu_stream_buffer_mark_dirty(&r->bone_palette, l->palette_dirty.items[i], l->palette_dirty.items[i + 1]);
    l->palette_dirty.count = 0;
    dropped += l->dropped;
    if (l->dropped) field = l->dropped_field;
  }
  if (dropped)
    QN_LOG_ERROR(RLOG, "renderer: % draws past the per-lane lists dropped this frame; raise RendererInitDesc.%",
                 dropped, field);
  merge_opaque(r);
  merge_transparent(r);
  renderer_opaque_depth_copy(r);
  merge_shadows(r);
  if (r->shadow_fitted && r->shadow_provider.commit)
    r->shadow_provider.commit(r->shadow_provider.user, r->shadow_fit_capacity ? r->shadow_fit_record : nullptr);
  renderer_frame_constants(r, desc, desc->camera);
  renderer_scene_color_copy(r);
  u64 t3 = os_now_ns();
  RendererFrameStats* s = &r->stats;
  s->models_ns = elapsed(t0, args.models_done_ns);
  s->instances_ns = elapsed(args.models_done_ns, t2);
  s->merge_ns = elapsed(t2, t3);
  s->total_ns = elapsed(t0, t3);
  s->submesh_instances = r->submesh_instances.count;
  s->batch_instances = 0;
  for (u32 i = 0; i < r->batches.count; i++) {
    s->batch_instances += r->batches.dense[i].instance_count;
    r->batches.dense[i].instance_count = 0;
  }
  s->visible = r->visible_total;
  s->transparent = r->transparent_count;
  s->shadow_indices = r->shadow_total;
  s->buckets = r->buckets.count;
  s->shadow_buckets = r->desc.shadows_enabled ? r->shadow_buckets.count : 0;
}
