// Lane records of threads, their temp arenas and the fallback scratch arena of other threads.
#include <string.h>

#include "lib/thread_context.h"
#include "os/os.h"

static ThreadContext* g_lane_table[QN_MAX_LANES];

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
  out->temp_arenas[0] = arena_create_at(temp_reserve, temp_commit, __FILE__, __LINE__);
  out->temp_arenas[1] = arena_create_at(temp_reserve, temp_commit, __FILE__, __LINE__);
  return out;
}

void tctx_bind_lane(ThreadContext* ctx) {
  t_lane = ctx;
  if (!ctx) return;
  QN_ASSERT_MSG(ctx->slot < QN_MAX_LANES, "slot % is past QN_MAX_LANES (%)", ctx->slot, QN_MAX_LANES);
  __atomic_store_n(&g_lane_table[ctx->slot], ctx, __ATOMIC_RELEASE);
}

ThreadContext* tctx_lane() { return t_lane; }

bool is_main_thread() { return t_lane && t_lane->slot == 0; }

u32 lane_count_all() { return t_lane ? t_lane->lanes_all : 1; }

Arena* tctx_scratch(const Arena*) {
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
  if (ctx) return ctx->temp_arenas[0] == avoid ? ctx->temp_arenas[1] : ctx->temp_arenas[0];
  return tctx_scratch(avoid);
}

void tctx_reset_temp_arenas() {
  ThreadContext* ctx = t_lane;
  if (ctx) {
    if (ctx->temp_arenas[0]) arena_reset(ctx->temp_arenas[0]);
    if (ctx->temp_arenas[1]) arena_reset(ctx->temp_arenas[1]);
  }
  if (t_fallback) arena_reset(t_fallback);
}
