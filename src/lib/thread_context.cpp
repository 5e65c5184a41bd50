// Lane records of threads, their temp arenas and the fallback scratch arena of other threads.
#include <string.h>

#include "lib/thread_context.h"
#include "lib/multicore_runtime.h"
#include "lib/log.h"
#include "base/os_sync.h"

// Indexed by slot, which is fixed per thread, not by lane, which is an index within the current
// scope. Binding null does not clear an entry, so a context must outlive every reader of this
// table.
static ThreadContext* g_lane_table[QN_MAX_LANES];
static LaneSlot g_lane_slots[QN_MAX_LANES];

static thread_local ThreadContext* t_lane;
static thread_local Arena* t_fallback;
alignas(64) static thread_local u8 t_fallback_block[TCTX_FALLBACK_BLOCK];

ThreadContext* tctx_create(ThreadContext* out, u8 lane, u8 count, LaneBarrier* barrier, LaneRuntime* runtime,
                           u64 temp_reserve, u64 temp_commit) {
  QN_ASSERT_MSG(count >= 1 && count <= QN_MAX_LANES && lane < count, "tctx_create: lane % of % (QN_MAX_LANES %)", lane,
                count, QN_MAX_LANES);
  memset(out, 0, sizeof(*out));
  out->lane = out->slot = lane;
  out->lanes = out->lanes_all = count;
  out->barrier = barrier;
  out->runtime = runtime;
  // Two arenas, so that tctx_scratch_for can still pick one when the caller already allocates from
  // the other.
  out->temp_arenas[0] = arena_create_at(temp_reserve, temp_commit, __FILE__, __LINE__);
  out->temp_arenas[1] = arena_create_at(temp_reserve, temp_commit, __FILE__, __LINE__);
  return out;
}

void tctx_bind_lane(ThreadContext* ctx) {
  t_lane = ctx;
  if (!ctx) return;
  QN_ASSERT_MSG(ctx->slot < QN_MAX_LANES, "slot % is past QN_MAX_LANES (%)", ctx->slot, QN_MAX_LANES);
  // The release store pairs with the acquire load in lane_table_get: a thread that finds the
  // pointer also sees the fields filled in before the bind.
  __atomic_store_n(&g_lane_table[ctx->slot], ctx, __ATOMIC_RELEASE);
  __atomic_store_n(&g_lane_slots[ctx->slot].os_thread_id, (u64)os_thread_id(), __ATOMIC_RELAXED);
  ctx->processors = os_thread_processor_count();
}

ThreadContext* tctx_lane() { return t_lane; }

bool is_main_thread() { return t_lane && t_lane->slot == 0; }

u32 lane_count_all() { return t_lane ? t_lane->lanes_all : 1; }

Arena* tctx_scratch(const Arena*) {
  // Built on the thread's first call and kept for its lifetime. The Arena record sits at the start
  // of the block, and the usable bytes follow it.
  if (!t_fallback) {
    // Set up in place: cannot grow, owns nothing, has no creation site.
    Arena* a = (Arena*)t_fallback_block;
    memset(a, 0, sizeof(*a));
    a->base = t_fallback_block + ARENA_HEADER_SIZE;
    a->reserved = a->committed = TCTX_FALLBACK_BLOCK - ARENA_HEADER_SIZE;
    a->stats_slot = -1;
    t_fallback = a;
  }
  return t_fallback;
}

Arena* tctx_scratch_for(const Allocator* caller) {
  const Arena* avoid = allocator_get_arena(caller);
  ThreadContext* ctx = t_lane;
  // If the caller allocates from temp_arenas[0], the scratch is temp_arenas[1], so rewinding the
  // scratch cannot take the caller's results with it.
  if (ctx) return ctx->temp_arenas[0] == avoid ? ctx->temp_arenas[1] : ctx->temp_arenas[0];
  return tctx_scratch(avoid);
}

void tctx_reset_temp_arenas() {
  ThreadContext* ctx = t_lane;
  if (ctx) {
    // Everything in these arenas goes, so no scratch scope of this thread may still be open.
    if (ctx->temp_arenas[0]) arena_reset(ctx->temp_arenas[0]);
    if (ctx->temp_arenas[1]) arena_reset(ctx->temp_arenas[1]);
  }
  if (t_fallback) arena_reset(t_fallback);
}

// ---- lane tables ---------------------------------------------------------------------------

ThreadContext* lane_table_get(u32 slot) {
  return slot < QN_MAX_LANES ? __atomic_load_n(&g_lane_table[slot], __ATOMIC_ACQUIRE) : nullptr;
}

LaneSlot* lane_slot(u32 slot) { return slot < QN_MAX_LANES ? &g_lane_slots[slot] : nullptr; }

u64 lane_native_thread_id(u8 slot) {
  QN_ASSERT_MSG(slot < QN_MAX_LANES, "lane_native_thread_id: slot % is past QN_MAX_LANES (%)", slot,
                QN_MAX_LANES);
  return __atomic_load_n(&g_lane_slots[slot].os_thread_id, __ATOMIC_RELAXED);
}

b32 scratch_begin(ScratchScope* s, const Allocator* caller, u64 need, u64 own_reserve) {
  s->owned = nullptr;
  s->arena = tctx_scratch_for(caller);
  if (!s->arena || arena_remaining(s->arena) < need) {
    // On a thread without a lane, a need of 10000 exceeds the 8192-byte fallback; with own_reserve
    // 4096 the call's own arena then reserves 10000.
    s->owned = ARENA_CREATE(own_reserve > need ? own_reserve : need, 0);
    // The scope has not been begun here, so scratch_end must not follow a return of 0.
    if (!s->owned) return 0;
    s->arena = s->owned;
  }
  s->scope = temp_begin(s->arena);
  return 1;
}

void scratch_end(ScratchScope* s) {
  // The scope belongs to the arena, so it ends before an owned arena is destroyed.
  temp_end(s->scope);
  if (s->owned) arena_destroy(s->owned);
  s->owned = nullptr;
}
