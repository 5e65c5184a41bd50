#include "engine/rendering/geometry_pool.h"

#include <string.h>

#include "engine/gpu/gpu.h"
#include "lib/log.h"
#include "lib/thread_context.h"

#define POOL_LOG "rendering"

// ---- growable arrays -------------------------------------------------------------------------

static void array_init(GeometryArray* a, u64 reserve, u64 commit, u32 stride, u32 capacity, const char* name) {
  a->arena = ARENA_CREATE(reserve, commit);
  QN_ASSERT_MSG(a->arena, "geometry pool: the % arena could not be reserved", name);
  arena_set_name(a->arena, name);
  a->stride = stride;
  a->capacity = capacity;
  a->count = 0;
  a->items = arena_push(a->arena, (u64)stride * capacity, 16, 1);
}

static void* array_append(GeometryArray* a) {
  if (a->count == a->capacity) {
    u32 cap = a->capacity ? a->capacity : 8;
    while (cap < a->count + 1) cap *= 2;
    a->items = arena_realloc(a->arena, a->items, (u64)a->stride * cap, 1);
    a->capacity = cap;
  }
  return (u8*)a->items + (u64)a->stride * a->count++;
}

template <typename T>
static T* array_at(const GeometryArray* a, u32 i) {
  return (T*)((u8*)a->items + (u64)a->stride * i);
}

// Removes entry i by moving the last entry into its place.
static void array_remove_swap(GeometryArray* a, u32 i) {
  if (i + 1 < a->count) memcpy((u8*)a->items + (u64)a->stride * i, (u8*)a->items + (u64)a->stride * (a->count - 1), a->stride);
  a->count--;
}

// ---- map hashing -----------------------------------------------------------------------------

u32 hash_u32_golden(const void* key) {
  u32 k;
  memcpy(&k, key, 4);
  return (u32)(((u64)k * 0x9E3779B97F4A7C15ull) >> 32);
}

b32 hash_eq_u32(const void* a, const void* b) { return memcmp(a, b, 4) == 0; }

// ---- creation --------------------------------------------------------------------------------

// The device's largest buffer of the kind: the storage range for the vertex words, which the
// programs read as one storage block, and the plain buffer limit for the indices.
static u64 device_limit(b32 storage) {
  const u64 buffer = gpu_max_buffer_bytes();
  const u64 range = storage ? gpu_max_storage_buffer_bytes() : 0;
  if (!buffer) return range;
  if (!range) return buffer;
  return range < buffer ? range : buffer;
}

static u64 clamp_reserve(u64 requested, u64 fallback, b32 storage, const char* key) {
  const u64 value = requested ? requested : fallback;
  const u64 limit = device_limit(storage);
  if (!limit || value <= limit) return value;
  if (requested)
    QN_LOG_WARN(POOL_LOG, "geometry pool: % = % is past the device's buffer limit; using %", key, requested, limit);
  return limit;
}

static u64 initial_size(u64 requested, u64 fallback, u64 reserve) {
  const u64 value = requested ? requested : fallback;
  return value < reserve ? value : reserve;
}

static u32 elements(u64 bytes, u32 size) {
  const u64 n = bytes / size;
  return n < 0xFFFFFFFFull ? (u32)n : 0xFFFFFFFFu;
}

static void make_buffer(GpuStagedBuffer* out, u32 kind, u32 element_size, u64 initial, u64 reserve, u32 ranges,
                        const char* label, const char* key, const Allocator* range_allocator) {
  GpuStagedBufferDesc d = {};
  d.kind = kind;
  d.element_size = element_size;
  d.initial_count = elements(initial, element_size);
  d.ceiling_count = elements(reserve, element_size);
  d.range_capacity = ranges;
  d.label = label;
  d.config_key = key;
  d.range_allocator = range_allocator;
  gpu_staged_buffer_create(out, &d);
}

GeometryPool* geometry_pool_create(const GeometryPoolDesc* in, const Allocator* allocator) {
  GeometryPoolDesc d = *in;
  if (!d.range_capacity) d.range_capacity = 131072;
  if (!d.vertex_label) d.vertex_label = "geometry vertices";
  if (!d.index_label) d.index_label = "geometry indices";
  if (!d.vertex_key) d.vertex_key = "vertex_reserve_bytes";
  if (!d.index_key) d.index_key = "index_reserve_bytes";
  const u64 vertex_reserve = clamp_reserve(d.vertex_reserve_bytes, QN_GB(1), 1, d.vertex_key);
  const u64 index_reserve = clamp_reserve(d.index_reserve_bytes, QN_MB(512), 0, d.index_key);
  const u64 vertex_initial = initial_size(d.vertex_initial_bytes, QN_MB(8), vertex_reserve);
  const u64 index_initial = initial_size(d.index_initial_bytes, QN_MB(4), index_reserve);

  GeometryPool* p = (GeometryPool*)allocator->alloc(allocator->context, sizeof(GeometryPool), 64, 1);
  memset(p, 0, sizeof *p);
  p->allocator = *allocator;
  p->vertex_range_arena = ARENA_CREATE(QN_MB(256), QN_KB(64));
  p->index_range_arena = ARENA_CREATE(QN_MB(256), QN_KB(64));
  QN_ASSERT_MSG(p->vertex_range_arena && p->index_range_arena, "geometry pool: range tables could not be reserved");
  arena_set_name(p->vertex_range_arena, "geometry pool: vertex ranges");
  arena_set_name(p->index_range_arena, "geometry pool: index ranges");
  arena_allocator(&p->vertex_range_allocator, p->vertex_range_arena);
  arena_allocator(&p->index_range_allocator, p->index_range_arena);

  // The vertex words are read by the programs as a storage block; the vertex kind adds the
  // vertex-input use for the passes that still fetch through it.
  make_buffer(&p->vertices, GPU_BUFFER_VERTEX, 4, vertex_initial, vertex_reserve, d.range_capacity, d.vertex_label,
              d.vertex_key, &p->vertex_range_allocator);
  make_buffer(&p->indices, GPU_BUFFER_INDEX, 2, index_initial, index_reserve, d.range_capacity, d.index_label,
              d.index_key, &p->index_range_allocator);

  array_init(&p->pending, QN_MB(4), QN_KB(4), sizeof(GeometryPendingDecode), 256, "geometry pool: pending decodes");
  array_init(&p->frees, QN_MB(4), QN_KB(4), sizeof(GeometryDeferredFree), 256, "geometry pool: deferred frees");
  array_init(&p->reversed, QN_MB(16), QN_KB(4), sizeof(ReversedIndexRange), 32, "geometry pool: reversed indices");
  p->map_arena = p->reversed.arena;
  p->slot_count = 64;
  p->slot_mask = 63;
  p->slots = (GeometryMapSlot*)arena_push(p->map_arena, sizeof(GeometryMapSlot) * p->slot_count, 16, 0);
  memset(p->slots, 0xFF, sizeof(GeometryMapSlot) * p->slot_count);
  p->value_stride = sizeof(ReversedIndexRange);
  p->hash = hash_u32_golden;
  p->equal = hash_eq_u32;
  return p;
}

void geometry_pool_destroy(GeometryPool* p) {
  // The renderer's shutdown may have destroyed the buffers already.
  if (p->vertices.gpu.gen) gpu_staged_buffer_destroy(&p->vertices);
  if (p->indices.gpu.gen) gpu_staged_buffer_destroy(&p->indices);
  arena_destroy(p->pending.arena);
  arena_destroy(p->frees.arena);
  arena_destroy(p->reversed.arena);
  arena_destroy(p->vertex_range_arena);
  arena_destroy(p->index_range_arena);
  p->pending = p->frees = p->reversed = GeometryArray{};
  p->slots = nullptr;
}

// ---- adding ----------------------------------------------------------------------------------

static u32 claim_value(const GeometryPool* p) { return __atomic_load_n(&p->claim, __ATOMIC_ACQUIRE); }

// Decodes and packs the blob straight into the pool's CPU copies at the submesh's ranges.
static void decode_into(GeometryPool* p, const GeometrySubmesh* s, const SubMeshBlobAsset* blob) {
  ScratchScope scratch;
  const u64 need = 64ull * blob->vertex_count + 16ull * blob->index_count + QN_KB(64);
  QN_ASSERT_MSG(scratch_begin(&scratch, nullptr, need, need * 2), "geometry pool: no scratch for a decode of % bytes",
                need);
  Allocator a;
  arena_allocator(&a, scratch.arena);
  u32* words = s->vertex_word_count ? (u32*)gpu_staged_buffer_ptr(&p->vertices) + s->vertex_first : nullptr;
  const PackedSubmesh packed = submesh_blob_pack(blob, words, &a);
  if (s->index_count) memcpy((u16*)gpu_staged_buffer_ptr(&p->indices) + s->index_first, packed.indices, 2ull * s->index_count);
  scratch_end(&scratch);
}

static void allocate_ranges(GeometryPool* p, GeometrySubmesh* s) {
  s->vertex_word_count = s->vertex_stride * s->vertex_count;
  s->vertex_token = s->index_token = GEOMETRY_NO_TOKEN;
  if (s->vertex_word_count) s->vertex_first = gpu_staged_buffer_alloc(&p->vertices, s->vertex_word_count, &s->vertex_token);
  s->index_range_count = s->index_count;
  if (s->index_count) s->index_first = gpu_staged_buffer_alloc(&p->indices, s->index_count, &s->index_token);
}

GeometrySubmesh geometry_pool_add_blob(GeometryPool* p, const SubMeshBlobAsset* blob, b32 deferred) {
  GeometrySubmesh s = geometry_layout_from_blob(blob);
  if (deferred) {
    allocate_ranges(p, &s);
    if (s.vertex_word_count) gpu_staged_buffer_mark_dirty(&p->vertices, s.vertex_first, s.vertex_word_count);
    if (s.index_count) gpu_staged_buffer_mark_dirty(&p->indices, s.index_first, s.index_count);
    QN_ASSERT_MSG(claim_value(p) == 0, "geometry_pool_add_blob: called while a drain claims the queue");
    GeometryPendingDecode* e = (GeometryPendingDecode*)array_append(&p->pending);
    e->submesh = s;
    e->blob = blob;
    return s;
  }
  // Ranges first, then the decode writes straight into them: the same bytes the drain writes.
  allocate_ranges(p, &s);
  decode_into(p, &s, blob);
  if (s.vertex_word_count) gpu_staged_buffer_mark_dirty(&p->vertices, s.vertex_first, s.vertex_word_count);
  if (s.index_count) gpu_staged_buffer_mark_dirty(&p->indices, s.index_first, s.index_count);
  return s;
}

// ---- the reversed-index map ------------------------------------------------------------------

static ReversedIndexRange* map_value(const GeometryPool* p, u32 i) { return array_at<ReversedIndexRange>(&p->reversed, i); }

// The slot holding the key, or the empty slot where the probe stopped.
static u32 map_probe(const GeometryPool* p, u32 key, u32 hash) {
  for (u32 s = hash & p->slot_mask;; s = (s + 1) & p->slot_mask) {
    const GeometryMapSlot* slot = &p->slots[s];
    if (slot->value_index == GEOMETRY_NOT_REVERSED) return s;
    if (slot->hash == hash && p->equal(map_value(p, slot->value_index), &key)) return s;
  }
}

// The derived range mapped under the key, or null.
static const ReversedIndexRange* map_find(const GeometryPool* p, u32 key) {
  const u32 v = p->slots[map_probe(p, key, p->hash(&key))].value_index;
  return v == GEOMETRY_NOT_REVERSED ? nullptr : map_value(p, v);
}

u32 geometry_pool_find_reversed(const GeometryPool* p, u32 first) {
  const ReversedIndexRange* range = map_find(p, first);
  return range ? range->reversed_first : GEOMETRY_NOT_REVERSED;
}

static void map_grow(GeometryPool* p) {
  const GeometryMapSlot* old = p->slots;
  const u32 old_count = p->slot_count;
  p->slot_count *= 2;
  p->slot_mask = p->slot_count - 1;
  p->slots = (GeometryMapSlot*)arena_push(p->map_arena, sizeof(GeometryMapSlot) * p->slot_count, 16, 0);
  memset(p->slots, 0xFF, sizeof(GeometryMapSlot) * p->slot_count);
  for (u32 i = 0; i < old_count; ++i) {
    if (old[i].value_index == GEOMETRY_NOT_REVERSED) continue;
    u32 s = old[i].hash & p->slot_mask;
    while (p->slots[s].value_index != GEOMETRY_NOT_REVERSED) s = (s + 1) & p->slot_mask;
    p->slots[s] = old[i];
  }
}

static void map_insert(GeometryPool* p, const ReversedIndexRange* value) {
  const u32 hash = p->hash(&value->source_first);
  u32 s = map_probe(p, value->source_first, hash);
  if (p->slots[s].value_index == GEOMETRY_NOT_REVERSED && p->slot_count < 2 * (p->reversed.count + 1)) {
    map_grow(p);
    s = map_probe(p, value->source_first, hash);
  }
  p->slots[s] = {hash, p->reversed.count};
  *(ReversedIndexRange*)array_append(&p->reversed) = *value;
}

// Backward-shift deletion of slot hole, then the swap-removal of its value.
static void map_remove_slot(GeometryPool* p, u32 hole) {
  const u32 removed = p->slots[hole].value_index;
  for (u32 s = (hole + 1) & p->slot_mask; p->slots[s].value_index != GEOMETRY_NOT_REVERSED; s = (s + 1) & p->slot_mask) {
    const u32 home = p->slots[s].hash & p->slot_mask;
    // The entry stays when its home lies cyclically in (hole, s].
    const b32 stays = hole <= s ? (home > hole && home <= s) : (home > hole || home <= s);
    if (stays) continue;
    p->slots[hole] = p->slots[s];
    hole = s;
  }
  p->slots[hole].value_index = GEOMETRY_NOT_REVERSED;
  const u32 last = p->reversed.count - 1;
  if (removed != last) {
    *map_value(p, removed) = *map_value(p, last);
    const u32 moved_key = map_value(p, removed)->source_first;
    const u32 at = map_probe(p, moved_key, p->hash(&moved_key));
    p->slots[at].value_index = removed;
  }
  p->reversed.count--;
}

// Adds a derived copy of an index range to the index buffer and maps it under `key`; the copy's
// first index, or 0 for an empty range (which keeps no copy).
static u32 store_derived_indices(GeometryPool* p, u32 key, const u16* copy, u32 count) {
  ReversedIndexRange v = {key, 0, count, GEOMETRY_NO_TOKEN};
  if (count) {
    const GpuStagedRange r = gpu_staged_buffer_add(&p->indices, copy, count);
    v.reversed_first = r.first;
    v.reversed_token = r.token;
  }
  map_insert(p, &v);
  return v.reversed_first;
}

u32 geometry_pool_reverse_indices(GeometryPool* p, u32 first, u32 count) {
  QN_ASSERT_MSG(is_main_thread(), "geometry_pool_reverse_indices: main thread only");
  const u32 found = geometry_pool_find_reversed(p, first);
  if (found != GEOMETRY_NOT_REVERSED) return found;
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, 2ull * count + 64, 2ull * count + QN_KB(64));
  u16* copy = arena_push_array<u16>(scratch.arena, count ? count : 1);
  const u16* src = (const u16*)gpu_staged_buffer_ptr(&p->indices) + first;
  // Whole triangles swap their last two corners; a partial triangle at the end is copied as it is.
  memcpy(copy, src, 2ull * count);
  for (u32 i = 0; i + 2 < count; i += 3) {
    copy[i + 1] = src[i + 2];
    copy[i + 2] = src[i + 1];
  }
  const u32 copied = store_derived_indices(p, first, copy, count);
  scratch_end(&scratch);
  return copied;
}

// ---- position-only copies -------------------------------------------------------------------
// Kept in the same map as the reversed copies, under the source's first index with the top bit
// set (no index range starts that high: the buffer holds fewer than 2^31 indices).

#define GEOMETRY_POSITION_KEY 0x80000000u

u32 geometry_pool_find_position_indices(const GeometryPool* p, u32 first) {
  return geometry_pool_find_reversed(p, first | GEOMETRY_POSITION_KEY);
}

// A vertex's packed position: x and y in word 0, z in the low half of word 1.
static u64 packed_position(const u32* words, u32 vertex, u32 stride) {
  return (u64)words[(u64)vertex * stride] << 16 | (words[(u64)vertex * stride + 1] & 0xFFFFu);
}

// The table slot that holds `pos`, or the empty slot where it goes (the table is never full).
static u32 position_slot(const u32* slot_vertex, const u64* slot_key, u64 table, u64 pos) {
  u32 h = (u32)((pos * 0x9E3779B97F4A7C15ull) >> 47) & (u32)(table - 1);
  while (slot_vertex[h] != 0xFFFFFFFFu && slot_key[h] != pos) h = (h + 1) & (u32)(table - 1);
  return h;
}

// A vertex's packed normal: octahedral x in the high half of word 1, y in the low ten bits of
// word 2.
static u32 packed_normal(const u32* words, u32 vertex, u32 stride) {
  return words[(u64)vertex * stride + 1] >> 16 | (words[(u64)vertex * stride + 2] & 0x3FFu) << 16;
}

// The faceted copy of `src` into `out` (see geometry_pool_find_faceted_indices), with `positions`
// the position copy and the table's storage reused; false, with nothing promised in `out`, when
// some triangle's corners differ in normal or name a vertex past the range (or the range is not
// whole triangles). Each triangle keeps its first corner, which carries the face's normal; the
// other two name the lowest first corner of any triangle at their position, or the position
// copy's vertex where no triangle starts there, so that the corners other faces share are
// transformed once.
static b32 faceted_copy(const u16* src, const u16* positions, u16* out, u32 count, const u32* words, u32 vertex_count,
                        u32 stride, u32* slot_vertex, u64* slot_key, u64 table) {
  if (stride < 3 || count == 0 || count % 3) return 0;
  for (u32 i = 0; i < count; i += 3) {
    if (src[i] >= vertex_count || src[i + 1] >= vertex_count || src[i + 2] >= vertex_count) return 0;
    const u32 n = packed_normal(words, src[i], stride);
    if (packed_normal(words, src[i + 1], stride) != n || packed_normal(words, src[i + 2], stride) != n) return 0;
  }
  memset(slot_vertex, 0xFF, 4 * table);
  for (u32 i = 0; i < count; i += 3) {
    const u32 v = src[i];
    const u64 pos = packed_position(words, v, stride);
    const u32 h = position_slot(slot_vertex, slot_key, table, pos);
    if (slot_vertex[h] == 0xFFFFFFFFu) slot_key[h] = pos;
    if (slot_vertex[h] == 0xFFFFFFFFu || slot_vertex[h] > v) slot_vertex[h] = v;
  }
  for (u32 i = 0; i < count; i += 3) {
    out[i] = src[i];
    for (u32 k = 1; k < 3; k++) {
      const u32 h = position_slot(slot_vertex, slot_key, table, packed_position(words, src[i + k], stride));
      out[i + k] = slot_vertex[h] != 0xFFFFFFFFu ? (u16)slot_vertex[h] : positions[i + k];
    }
  }
  return 1;
}

u32 geometry_pool_position_indices(GeometryPool* p, u32 first, u32 count, u32 vertex_first, u32 vertex_count,
                                   u32 stride) {
  QN_ASSERT_MSG(is_main_thread(), "geometry_pool_position_indices: main thread only");
  const u32 key = first | GEOMETRY_POSITION_KEY;
  const u32 found = geometry_pool_find_reversed(p, key);
  if (found != GEOMETRY_NOT_REVERSED) return found;
  ScratchScope scratch;
  // The position table: a power of two at least twice the vertices it may hold.
  u64 table = 16;
  while (table < 2ull * (vertex_count < 65536 ? vertex_count : 65536)) table *= 2;
  scratch_begin(&scratch, nullptr, 4ull * count + 12 * table + 64, 4ull * count + 12 * table + QN_KB(64));
  u16* copy = arena_push_array<u16>(scratch.arena, count ? 2ull * count : 1);
  u32* slot_vertex = arena_push_array<u32>(scratch.arena, table);
  u64* slot_key = arena_push_array<u64>(scratch.arena, table);
  memset(slot_vertex, 0xFF, 4 * table);
  const u16* src = (const u16*)gpu_staged_buffer_ptr(&p->indices) + first;
  const u32* words = (const u32*)gpu_staged_buffer_ptr(&p->vertices) + vertex_first;
  for (u32 i = 0; i < count; i++) {
    const u32 v = src[i];
    copy[i] = (u16)v;
    if (v >= vertex_count || stride < 2) continue;
    const u64 pos = packed_position(words, v, stride);
    const u32 h = position_slot(slot_vertex, slot_key, table, pos);
    if (slot_vertex[h] == 0xFFFFFFFFu || slot_vertex[h] > v) {
      // The lowest vertex number of a position wins, whatever order the indices name them in.
      if (slot_vertex[h] == 0xFFFFFFFFu) slot_key[h] = pos;
      slot_vertex[h] = v;
    }
  }
  for (u32 i = 0; i < count; i++) {
    const u32 v = src[i];
    if (v >= vertex_count || stride < 2) continue;
    const u64 pos = packed_position(words, v, stride);
    const u32 h = position_slot(slot_vertex, slot_key, table, pos);
    copy[i] = (u16)slot_vertex[h];  // found: the first pass placed every position
  }
  // The faceted copy follows the position copy in the same range when the source is faceted.
  const b32 faceted = faceted_copy(src, copy, copy + count, count, words, vertex_count, stride, slot_vertex, slot_key, table);
  const u32 copied = store_derived_indices(p, key, copy, faceted ? 2 * count : count);
  scratch_end(&scratch);
  return copied;
}

u32 geometry_pool_find_faceted_indices(const GeometryPool* p, u32 first, u32 count) {
  const ReversedIndexRange* range = count ? map_find(p, first | GEOMETRY_POSITION_KEY) : nullptr;
  return range && range->reversed_count == 2 * count ? range->reversed_first + count : GEOMETRY_NOT_REVERSED;
}

// ---- freeing and release ---------------------------------------------------------------------

static void defer_free(GeometryPool* p, u32 vertex_token, u32 index_token) {
  if (vertex_token == GEOMETRY_NO_TOKEN && index_token == GEOMETRY_NO_TOKEN) return;
  GeometryDeferredFree* f = (GeometryDeferredFree*)array_append(&p->frees);
  f->vertex_token = vertex_token;
  f->index_token = index_token;
  f->free_vertex = vertex_token != GEOMETRY_NO_TOKEN;
  f->free_index = index_token != GEOMETRY_NO_TOKEN;
  f->frame = gpu_frame_index();
}

void geometry_pool_free(GeometryPool* p, const GeometrySubmesh* s) {
  QN_ASSERT_MSG(claim_value(p) == 0, "geometry_pool_free: called while a drain claims the queue");
  for (u32 i = 0; i < p->pending.count; ++i) {
    const GeometrySubmesh* q = &array_at<GeometryPendingDecode>(&p->pending, i)->submesh;
    if (q->vertex_token == s->vertex_token && q->vertex_first == s->vertex_first) {
      array_remove_swap(&p->pending, i);
      break;
    }
  }
  defer_free(p, s->vertex_token, s->index_token);
  if (!s->index_count) return;
  // The reversed copy, then the position copy.
  const u32 keys[2] = {s->index_first, s->index_first | GEOMETRY_POSITION_KEY};
  for (const u32 first : keys) {
    const u32 slot = map_probe(p, first, p->hash(&first));
    const u32 v = p->slots[slot].value_index;
    if (v == GEOMETRY_NOT_REVERSED) continue;
    defer_free(p, GEOMETRY_NO_TOKEN, map_value(p, v)->reversed_token);
    map_remove_slot(p, slot);
  }
}

void geometry_pool_release_deferred(GeometryPool* p, u64 gpu_frame) {
  for (u32 i = 0; i < p->frees.count;) {
    const GeometryDeferredFree f = *array_at<GeometryDeferredFree>(&p->frees, i);
    if (f.frame + GEOMETRY_RELEASE_FRAMES > gpu_frame) {
      i++;
      continue;
    }
    if (f.free_vertex) gpu_staged_buffer_free(&p->vertices, f.vertex_token);
    if (f.free_index) gpu_staged_buffer_free(&p->indices, f.index_token);
    array_remove_swap(&p->frees, i);
  }
  geometry_pool_flush(p);
}

void geometry_pool_flush(GeometryPool* p) {
  gpu_staged_buffer_flush(&p->vertices);
  gpu_staged_buffer_flush(&p->indices);
}

u32 geometry_pool_deferred_free_count(const GeometryPool* p) { return p->frees.count; }

// ---- the drain -------------------------------------------------------------------------------

void geometry_pool_drain_lane(GeometryPool* p) {
  const u32 count = p->pending.count;
  for (;;) {
    const u32 i = __atomic_fetch_add(&p->claim, 1, __ATOMIC_ACQ_REL);
    if (i >= count) break;
    const GeometryPendingDecode* e = array_at<GeometryPendingDecode>(&p->pending, i);
    decode_into(p, &e->submesh, e->blob);
  }
}

void geometry_pool_drain_end(GeometryPool* p) {
  p->pending.count = 0;
  __atomic_store_n(&p->claim, 0, __ATOMIC_RELEASE);
}

u32 geometry_pool_pending_count(const GeometryPool* p) { return p->pending.count; }
