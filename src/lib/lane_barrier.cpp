// Lane barriers, blocking on a shared word and splitting ranges between lanes.
#include "lib/thread_context.h"
#include "lib/multicore_runtime.h"
#include "lib/log.h"
#include "base/os_clock.h"
#include "base/os_sync.h"

// ---- spinning ------------------------------------------------------------------------------

bool lane_note_time_off(ThreadContext* ctx, u64 now, u64 lost_ns) {
  if (lost_ns < LANE_TIME_OFF_LONG_NS) return false;
  u64 hold = ctx->contended_hold ? 2 * ctx->contended_hold : LANE_CONTENTION_HOLD_MIN_NS;
  if (hold > LANE_CONTENTION_HOLD_MAX_NS) hold = LANE_CONTENTION_HOLD_MAX_NS;
  ctx->contended_hold = hold;
  ctx->contended_until = now + hold;
  return true;
}

void lane_note_free_spin(ThreadContext* ctx) { ctx->contended_hold = 0; }

u32 lane_wait_budget(const ThreadContext* ctx, u64 now) {
  if (!ctx || now < ctx->contended_until || ctx->lanes > ctx->processors) return LANE_SPIN_BUDGET_MIN_NS;
  return LANE_SPIN_BUDGET_MAX_NS;
}

// Spins until *word differs from seen (true) or the budget is spent (false). A long spin gives
// the processor away between checks and ends early when it finds it was off its processor for
// long since the last check.
static bool lane_spin_on_word(ThreadContext* ctx, const i32* word, i32 seen, u64 start) {
  u32 budget = lane_wait_budget(ctx, start);
  bool yields = budget > LANE_SPIN_BUDGET_MIN_NS;
  bool yielded = false;
  u64 elapsed = 0;
  u64 checked = start;
  do {
    for (u32 i = 0; i < 64; i++) {
      if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != seen) {
        if (yielded) lane_note_free_spin(ctx);
        return true;
      }
      os_cpu_pause();
    }
    if (yields && elapsed >= LANE_SPIN_YIELD_AFTER_NS) {
      os_thread_yield();
      yielded = true;
    }
    u64 now = os_now_ns();
    // Off the processor for long since the last check (given away in a yield, or taken by
    // another thread or by the machine's host): stop spinning and sleep.
    if (yields && lane_note_time_off(ctx, now, os_elapsed_ns(now, checked))) break;
    checked = now;
    elapsed = os_elapsed_ns(now, start);
  } while (elapsed < budget);
  if (yielded && elapsed >= budget) lane_note_free_spin(ctx);
  return __atomic_load_n(word, __ATOMIC_ACQUIRE) != seen;
}

void lane_block_on_word(i32* word, i32 seen, i32* sleepers, const char* label, const i32* host_word,
                        i32 host_value) {
  ThreadContext* ctx = tctx_lane();
  if (lane_spin_on_word(ctx, word, seen, os_now_ns())) return;

  __atomic_add_fetch(sleepers, 1, __ATOMIC_SEQ_CST);
  lane_full_fence();
  if (host_word == word) {
    // Parked without time-out and without the watchdog (serving lanes between wide scopes).
    while (__atomic_load_n(word, __ATOMIC_SEQ_CST) == seen) os_futex_wait(word, (u32)seen);
  } else {
    lane_watchdog_wait(word, seen, label, host_word, host_value);
  }
  __atomic_sub_fetch(sleepers, 1, __ATOMIC_SEQ_CST);
}

// ---- barriers ------------------------------------------------------------------------------

void lane_barrier_wait(LaneBarrier* b, u32 count, const char* label, const i32* host_word, i32 host_value) {
  i32 g = __atomic_load_n(&b->generation, __ATOMIC_ACQUIRE);
  ThreadContext* ctx = tctx_lane();
  if (ctx && ctx->barrier == b) {
    LaneSlot* slot = lane_slot(ctx->slot);
    if (__atomic_load_n(&slot->os_thread_id, __ATOMIC_RELAXED) == 0)
      __atomic_store_n(&slot->os_thread_id, (u64)os_thread_id(), __ATOMIC_RELAXED);
    __atomic_store_n(&slot->wait_generation, g, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->wait_word, &b->generation, __ATOMIC_RELAXED);
  }
  i32 arrived = __atomic_add_fetch(&b->arrivals, 1, __ATOMIC_ACQ_REL);
  if ((u32)arrived == count) {
    __atomic_store_n(&b->arrivals, 0, __ATOMIC_RELAXED);
    __atomic_exchange_n(&b->generation, g + 1, __ATOMIC_SEQ_CST);
    lane_full_fence();
    if (__atomic_load_n(&b->sleepers, __ATOMIC_SEQ_CST) != 0) os_futex_wake_all(&b->generation);
    return;
  }
  lane_block_on_word(&b->generation, g, &b->sleepers, label, host_word, host_value);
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
