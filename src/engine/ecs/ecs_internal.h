// Helpers shared by the store's source files; not part of its interface.
#pragma once

#include <string.h>

#include "engine/ecs/ecs.h"
#include "lib/checksum.h"
#include "lib/thread_context.h"

// Zeroed memory from the world Allocator (main-lane structure).
template <typename T>
inline T* ecs_alloc_array(EcsWorld* w, i64 count) {
  return (T*)w->allocator.alloc(w->allocator.context, sizeof(T) * (u64)(count > 0 ? count : 1),
                                alignof(T) < 16 ? 16 : alignof(T), 1);
}

// Record index of a chunked store, cleared: chunks of 2^shift records behind a table of chunk
// pointers that starts at 4 and doubles (records never move). Indices are taken in order.
template <typename T>
inline T* ecs_chunk_slot(EcsWorld* w, T*** chunks, i32* capacity, i32 index, u32 shift) {
  const i32 chunk = index >> shift;
  if (chunk >= *capacity) {
    const i32 grown_capacity = *capacity ? *capacity * 2 : 4;
    T** grown = ecs_alloc_array<T*>(w, grown_capacity);
    if (*capacity) memcpy(grown, *chunks, sizeof(T*) * *capacity);
    *chunks = grown;
    *capacity = grown_capacity;
  }
  if (!(*chunks)[chunk]) (*chunks)[chunk] = ecs_alloc_array<T>(w, (i64)1 << shift);
  T* record = &(*chunks)[chunk][index & ((1 << shift) - 1)];
  memset(record, 0, sizeof(*record));
  return record;
}

// Appends item to a list held in the world's allocator, doubling its room (first at the start)
// when full.
template <typename T>
inline void ecs_list_push(EcsWorld* w, T** items, i32* count, i32* capacity, i32 first, T item) {
  if (*count == *capacity) {
    const i32 grown_capacity = *capacity ? *capacity * 2 : first;
    T* grown = ecs_alloc_array<T>(w, grown_capacity);
    if (*count) memcpy(grown, *items, sizeof(T) * (u64)*count);
    *items = grown;
    *capacity = grown_capacity;
  }
  (*items)[(*count)++] = item;
}

static inline u32 ecs_lane_slot() {
  ThreadContext* ctx = tctx_lane();
  return ctx ? ctx->slot : 0;
}
// A thread without a lane record acts as the only, main lane.
static inline b32 ecs_is_main_lane() {
  ThreadContext* ctx = tctx_lane();
  return !ctx || ctx->slot == 0;
}

void ecs_all_lane_barrier();
i32 ecs_enter_table(EcsWorld* w, EcsEntity e, EcsEntitySlot* s, EcsTable* from, EcsTable* to, const EcsColumnMap* map,
                    b32 stamp);
