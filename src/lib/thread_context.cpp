// Lane records of threads, their temp arenas and the fallback scratch arena of other threads.
#include <string.h>

#include "lib/thread_context.h"
#include "lib/multicore_runtime.h"
#include "os/os.h"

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
  out->temp_arenas[0] = arena_create_at(temp_reserve, temp_commit, __FILE__, __LINE__);
  out->temp_arenas[1] = arena_create_at(temp_reserve, temp_commit, __FILE__, __LINE__);
  return out;
}

void tctx_bind_lane(ThreadContext* ctx) {
  t_lane = ctx;
  if (!ctx) return;
  QN_ASSERT_MSG(ctx->slot < QN_MAX_LANES, "slot % is past QN_MAX_LANES (%)", ctx->slot, QN_MAX_LANES);
  __atomic_store_n(&g_lane_table[ctx->slot], ctx, __ATOMIC_RELEASE);
  __atomic_store_n(&g_lane_slots[ctx->slot].os_thread_id, (u64)os_thread_id(), __ATOMIC_RELAXED);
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

// ---- barriers ------------------------------------------------------------------------------

static inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void lane_block_on_word(i32* word, i32 seen, i32* sleepers, const char* label, const i32* host_word,
                        i32 host_value, u64* release_time) {
  ThreadContext* ctx = t_lane;
  u32 budget = ctx && ctx->spin_budget ? ctx->spin_budget : LANE_SPIN_BUDGET_MIN_NS;
  u64 start = os_now_ns();
  do {
    for (u32 i = 0; i < 64; i++) {
      if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != seen) return;
      cpu_pause();
    }
  } while (os_elapsed_ns(os_now_ns(), start) < budget);

  __atomic_add_fetch(sleepers, 1, __ATOMIC_SEQ_CST);
  lane_full_fence();
  u64 t0 = os_now_ns();
  if (host_word == word) {
    // Parked without time-out and without the watchdog (serving lanes between wide scopes).
    while (__atomic_load_n(word, __ATOMIC_SEQ_CST) == seen) os_futex_wait(word, (u32)seen);
  } else {
    lane_watchdog_wait(word, seen, label, host_word, host_value);
  }
  __atomic_sub_fetch(sleepers, 1, __ATOMIC_SEQ_CST);

  if (ctx && release_time) {
    u64 released = __atomic_load_n(release_time, __ATOMIC_ACQUIRE);
    if (released > t0) {
      u64 latency = os_elapsed_ns(os_now_ns(), released);
      u64 old = ctx->spin_budget ? ctx->spin_budget : LANE_SPIN_BUDGET_MIN_NS;
      u64 next = (latency + 3 * old) / 4;
      if (next < LANE_SPIN_BUDGET_MIN_NS) next = LANE_SPIN_BUDGET_MIN_NS;
      if (next > LANE_SPIN_BUDGET_MAX_NS) next = LANE_SPIN_BUDGET_MAX_NS;
      ctx->spin_budget = (u32)next;
    }
  }
}

void lane_barrier_wait(LaneBarrier* b, u32 count, const char* label, const i32* host_word, i32 host_value) {
  i32 g = __atomic_load_n(&b->generation, __ATOMIC_ACQUIRE);
  ThreadContext* ctx = t_lane;
  if (ctx && ctx->barrier == b) {
    LaneSlot* slot = &g_lane_slots[ctx->slot];
    if (__atomic_load_n(&slot->os_thread_id, __ATOMIC_RELAXED) == 0)
      __atomic_store_n(&slot->os_thread_id, (u64)os_thread_id(), __ATOMIC_RELAXED);
    __atomic_store_n(&slot->wait_generation, g, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->wait_word, &b->generation, __ATOMIC_RELAXED);
  }
  i32 arrived = __atomic_add_fetch(&b->arrivals, 1, __ATOMIC_ACQ_REL);
  if ((u32)arrived == count) {
    __atomic_store_n(&b->arrivals, 0, __ATOMIC_RELAXED);
    if (__atomic_load_n(&b->sleepers, __ATOMIC_SEQ_CST) != 0)
      __atomic_exchange_n(&b->release_time, os_now_ns(), __ATOMIC_RELEASE);
    __atomic_exchange_n(&b->generation, g + 1, __ATOMIC_SEQ_CST);
    lane_full_fence();
    if (__atomic_load_n(&b->sleepers, __ATOMIC_SEQ_CST) != 0) os_futex_wake_all(&b->generation);
    return;
  }
  lane_block_on_word(&b->generation, g, &b->sleepers, label, host_word, host_value, &b->release_time);
}

void lane_barrier_wait_all(LaneBarrier* b, u32 count) {
  lane_barrier_wait(b, count, "the all-lane barrier", nullptr, 0);
}

void lane_barrier_wait_frame_start(LaneBarrier* b, u32 count, const i32* host_word, i32 host_value) {
  lane_barrier_wait(b, count, "the frame-start barrier after the host began the frame", host_word, host_value);
}

void lane_wait_all(ThreadContext* ctx) { lane_barrier_wait_all(ctx->barrier, ctx->lanes); }

u64 lane_range(u32 lane, u32 lanes, u32 count) {
  u32 base = count / lanes;
  u32 rest = count % lanes;
  u32 begin = lane * base + (lane < rest ? lane : rest);
  u32 end = begin + base + (lane < rest ? 1 : 0);
  return (u64)begin | ((u64)end << 32);
}

// ---- core library wrappers -----------------------------------------------------------------

OsMutex* mutex_create() { return os_mutex_create(); }
void mutex_lock(OsMutex* mutex) { os_mutex_lock(mutex); }
void mutex_unlock(OsMutex* mutex) { os_mutex_unlock(mutex); }
void mutex_destroy(OsMutex* mutex) { os_mutex_destroy(mutex); }
OsCondVar* cond_create() { return os_cond_create(); }
b32 cond_wait(OsCondVar* cond, OsMutex* mutex, u64 timeout_us) { return os_cond_wait(cond, mutex, timeout_us); }
void cond_wake_all(OsCondVar* cond) { os_cond_wake_all(cond); }
OsSemaphore* semaphore_create(i32 initial_count) { return os_semaphore_create(initial_count); }
void semaphore_signal(OsSemaphore* semaphore) { os_semaphore_signal(semaphore); }
void semaphore_wait(OsSemaphore* semaphore) { os_semaphore_wait(semaphore); }
OsThread* thread_create(OsThreadFn fn, void* arg) { return os_thread_create(fn, arg); }
i32 thread_set_priority(i32 value) { return os_thread_set_priority(value); }
void thread_set_name(OsThread* thread, const char* name) { os_thread_set_name(thread, name); }
