// Helpers shared by the renderer's files: arena-backed arrays, hash slots, small math.
#pragma once

#include <math.h>
#include <string.h>

#include "engine/rendering/renderer.h"
#include "lib/checksum.h"
#include "lib/log.h"

#define RLOG "rendering"

// An array in an arena of its own: the arena reserves the worst case once, so growth extends
// the one allocation in place and never moves what other lanes or the GPU hold.
template <typename T>
inline void rarray_init(RendererArray<T>* a, u32 start, u32 limit, u64 commit, const char* name) {
  a->limit = limit;
  a->arena = ARENA_CREATE((u64)limit * sizeof(T) + QN_KB(4) + 64, commit);
  QN_ASSERT_MSG(a->arena, "renderer: arena for % could not be reserved", name ? name : "a list");
  if (name) arena_set_name(a->arena, name);
  a->capacity = start < limit ? start : limit;
  a->items = (T*)arena_push(a->arena, (u64)(a->capacity ? a->capacity : 1) * sizeof(T), 16, 1);
  a->count = 0;
}

// Makes room for n items (doubling from the current capacity, cut to the limit); false when
// the limit leaves no room for all of them.
template <typename T>
inline b32 rarray_reserve(RendererArray<T>* a, u32 n) {
  if (n <= a->capacity) return 1;
  u64 cap = a->capacity ? a->capacity : 8;
  while (cap < n) cap *= 2;
  if (cap > a->limit) cap = a->limit;
  if (cap > a->capacity) {
    void* p = arena_realloc(a->arena, a->items, cap * sizeof(T), 1);
    QN_ASSERT(p == a->items);
    a->capacity = (u32)cap;
  }
  return n <= a->capacity;
}

template <typename T>
inline T* rarray_push(RendererArray<T>* a) {
  if (a->count >= a->capacity && !rarray_reserve(a, a->count + 1)) return nullptr;
  return &a->items[a->count++];
}

inline void rhash_init(RendererHashSlots* h, u32 size, u32 limit, const char* name) {
  Arena* arena = ARENA_CREATE((u64)limit * 2 + QN_KB(4), QN_KB(4));
  QN_ASSERT(arena);
  if (name) arena_set_name(arena, name);
  h->slots = (u16*)arena_push(arena, (u64)limit * 2, 16, 0);
  h->size = size;
  h->mask = size - 1;
  h->limit = limit;
  memset(h->slots, 0xFF, (u64)size * 2);
}

inline void rhash_clear(RendererHashSlots* h) { memset(h->slots, 0xFF, (u64)h->size * 2); }

// Doubles the slot array when it is below 2 * count + 2 (and the reservation allows it).
inline b32 rhash_needs_grow(const RendererHashSlots* h, u32 count) {
  return h->size < 2 * count + 2 && h->size * 2 <= h->limit;
}

inline u32 rstrlen(const char* s) { return s ? (u32)strlen(s) : 0; }

inline void rcopy_name(char* dst, u32 cap, const char* src) {
  u32 n = rstrlen(src);
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

inline f32 rbox_radius(const f32 b[6]) {
  f32 dx = b[3] - b[0], dy = b[4] - b[1], dz = b[5] - b[2];
  return 0.5f * sqrtf(dx * dx + dy * dy + dz * dz);
}

RendererFeature* renderer_feature_resolve(RendererState* r, u32 id, u32* slot);
void renderer_bone_palette_release(RendererState* r, ModelInstance* mi);
void renderer_lane_lists_init(RendererState* r);
void renderer_frame_tables_init(RendererState* r);
void renderer_geometry_init(RendererState* r);
