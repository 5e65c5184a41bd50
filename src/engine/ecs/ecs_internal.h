// Helpers shared by the store's source files; not part of its interface.
#pragma once

#include "engine/ecs/ecs.h"
#include "lib/thread_context.h"

// Zeroed memory from the world Allocator (main-lane structure).
template <typename T>
inline T* ecs_alloc_array(EcsWorld* w, i64 count) {
  return (T*)w->allocator.alloc(w->allocator.context, sizeof(T) * (u64)(count > 0 ? count : 1),
                                alignof(T) < 16 ? 16 : alignof(T), 1);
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
