// Lane barriers, blocking on a shared word and splitting ranges between lanes.
#include "lib/thread_context.h"
#include "lib/multicore_runtime.h"
#include "lib/log.h"
#include "base/os_clock.h"
#include "base/os_sync.h"

// ---- spinning ------------------------------------------------------------------------------

// The budget the lane has learnt, whether or not it spins it now.
static u32 lane_learnt_budget(const ThreadContext* ctx) {
  return ctx && ctx->spin_budget ? ctx->spin_budget : LANE_SPIN_BUDGET_MIN_NS;
}

u32 lane_spin_budget(const ThreadContext* ctx) {
  if (!ctx) return LANE_SPIN_BUDGET_MIN_NS;
  u64 budget = lane_learnt_budget(ctx);
  u64 pays = ctx->spin_pays;
  if ((LANE_SPIN_PAYS_ONE - pays) * budget > pays * LANE_SLEEP_COST_NS) return LANE_SPIN_BUDGET_MIN_NS;
  return (u32)budget;
}

// More lanes than processors (0: not known, never more).
static bool outnumbered(u32 lanes, u32 processors) { return processors != 0 && lanes > processors; }

u32 lane_spin_budget_among(u32 budget, u32 lanes, u32 processors) {
  return outnumbered(lanes, processors) ? LANE_SPIN_BUDGET_MIN_NS : budget;
}

u32 lane_wait_spin_budget(const ThreadContext* ctx, u32 lanes) {
  if (!ctx) return LANE_SPIN_BUDGET_MIN_NS;
  return lane_spin_budget_among(lane_spin_budget(ctx), lanes, ctx->processors);
}

bool lane_outnumbers_processors(const ThreadContext* ctx, u32 lanes) {
  return ctx && outnumbered(lanes, ctx->processors);
}

void lane_wait_pause(u32 lanes) {
  if (lane_outnumbers_processors(tctx_lane(), lanes))
    os_thread_yield();
  else
    os_cpu_pause();
}

void lane_spin_note(ThreadContext* ctx, bool paid) {
  ctx->spin_pays = ctx->spin_pays - ctx->spin_pays / 16 + (paid ? LANE_SPIN_PAYS_ONE / 16 : 0);
}

u32 lane_spin_retune(u32 budget, u64 latency_ns) {
  u64 old = budget ? budget : LANE_SPIN_BUDGET_MIN_NS;
  u64 next = (latency_ns + 3 * old) / 4;
  if (next < LANE_SPIN_BUDGET_MIN_NS) next = LANE_SPIN_BUDGET_MIN_NS;
  if (next > LANE_SPIN_BUDGET_MAX_NS) next = LANE_SPIN_BUDGET_MAX_NS;
  return (u32)next;
}

bool lane_spin_on_word(const u32* word, u32 seen, u64 start, u32 budget) {
  do {
    for (u32 i = 0; i < 64; i++) {
      if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != seen) return true;
      os_cpu_pause();
    }
  } while (os_elapsed_ns(os_now_ns(), start) < budget);
  return false;
}

static void lane_sleep_on_word(i32* word, i32 seen, i32* sleepers, const char* label, const i32* host_word,
                               i32 host_value) {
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

// lane_block_on_word for a wait that `lanes` lanes share.
static void lane_block_among(i32* word, i32 seen, i32* sleepers, const char* label, const i32* host_word,
                             i32 host_value, const u64* release_time, u32 lanes) {
  ThreadContext* ctx = tctx_lane();
  u64 start = os_now_ns();
  // A wait for a frame the host has not begun: while the host paces it lasts most of a frame,
  // and spinning through it would only burn the processor.
  bool before_frame = ctx && host_word && host_word != word &&
                      __atomic_load_n(host_word, __ATOMIC_ACQUIRE) == host_value;
  bool skip_spin = before_frame && ctx->frame_start_sleeps;
  if (!skip_spin && ctx) ctx->spun_waits++;
  if (!skip_spin && lane_spin_on_word((const u32*)word, (u32)seen, start, lane_wait_spin_budget(ctx, lanes))) {
    if (before_frame) ctx->frame_start_sleeps = 0;
    else if (ctx) lane_spin_note(ctx, true);
    return;
  }
  u64 t0 = os_now_ns();
  lane_sleep_on_word(word, seen, sleepers, label, host_word, host_value);
  if (!ctx || !release_time) return;
  u64 released = __atomic_load_n(release_time, __ATOMIC_ACQUIRE);
  // Whether the learnt budget would have seen the release (it may be longer than the spin that
  // ran); a release older than this wait counts as not.
  u32 learnt = lane_learnt_budget(ctx);
  bool within = released > start && released - start < learnt;
  if (before_frame)
    ctx->frame_start_sleeps = !within;
  else
    lane_spin_note(ctx, within);
  if (released > t0) ctx->spin_budget = lane_spin_retune(ctx->spin_budget, os_elapsed_ns(os_now_ns(), released));
}

void lane_block_on_word(i32* word, i32 seen, i32* sleepers, const char* label, const i32* host_word,
                        i32 host_value, const u64* release_time) {
  ThreadContext* ctx = tctx_lane();
  lane_block_among(word, seen, sleepers, label, host_word, host_value, release_time, ctx ? ctx->lanes : 1);
}

// ---- barriers ------------------------------------------------------------------------------

// Records in the lane's slot the meeting it waits at, when b is its scope's barrier.
static void lane_note_wait(LaneBarrier* b, i32 g) {
  ThreadContext* ctx = tctx_lane();
  if (!ctx || ctx->barrier != b) return;
  LaneSlot* slot = lane_slot(ctx->slot);
  if (__atomic_load_n(&slot->os_thread_id, __ATOMIC_RELAXED) == 0)
    __atomic_store_n(&slot->os_thread_id, (u64)os_thread_id(), __ATOMIC_RELAXED);
  __atomic_store_n(&slot->wait_generation, g, __ATOMIC_RELAXED);
  __atomic_store_n(&slot->wait_word, &b->generation, __ATOMIC_RELAXED);
}

// Counts one arrival at meeting g; the last one releases it. True when this arrival released it.
static bool lane_arrive(LaneBarrier* b, u32 count, i32 g) {
  i32* arrivals = &b->arrivals[g & 1];
  i32 arrived = __atomic_add_fetch(arrivals, 1, __ATOMIC_ACQ_REL);
  if ((u32)arrived != count - (u32)__atomic_load_n(&b->absent, __ATOMIC_ACQUIRE)) return false;
  __atomic_store_n(arrivals, 0, __ATOMIC_RELAXED);
  i32* next_sleepers = &b->next_sleepers[g & 1];
  if (__atomic_load_n(&b->sleepers, __ATOMIC_SEQ_CST) != 0 || __atomic_load_n(next_sleepers, __ATOMIC_SEQ_CST) != 0)
    __atomic_exchange_n(&b->release_time, os_now_ns(), __ATOMIC_SEQ_CST);
  __atomic_exchange_n(&b->generation, g + 1, __ATOMIC_SEQ_CST);
  // Always moved, so that a lane about to sleep on it for this meeting cannot miss the release.
  __atomic_add_fetch(&b->next_word[g & 1], 1, __ATOMIC_SEQ_CST);
  lane_full_fence();
  if (__atomic_load_n(&b->sleepers, __ATOMIC_SEQ_CST) != 0) os_futex_wake_all(&b->generation);
  if (__atomic_load_n(next_sleepers, __ATOMIC_SEQ_CST) != 0) os_futex_wake_all(&b->next_word[g & 1]);
  return true;
}

// The lanes that meet at b: count less those that sit its meetings out.
static u32 lane_meeting_size(const LaneBarrier* b, u32 count) {
  return count - (u32)__atomic_load_n(&b->absent, __ATOMIC_ACQUIRE);
}

void lane_barrier_wait(LaneBarrier* b, u32 count, const char* label, const i32* host_word, i32 host_value) {
  i32 g = __atomic_load_n(&b->generation, __ATOMIC_ACQUIRE);
  lane_note_wait(b, g);
  if (lane_arrive(b, count, g)) return;
  lane_block_among(&b->generation, g, &b->sleepers, label, host_word, host_value, &b->release_time,
                   lane_meeting_size(b, count));
}

void lane_barrier_wait_next(LaneBarrier* b, u32 count, const char* label, const i32* host_word, i32 host_value) {
  // Neither meeting can be released without this lane, so g is the first one's generation and
  // releases come in order: the next word of g + 1's parity first moves at g + 1's release.
  i32 g = __atomic_load_n(&b->generation, __ATOMIC_ACQUIRE);
  lane_note_wait(b, g);
  i32* word = &b->next_word[(g + 1) & 1];
  i32 seen = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  lane_arrive(b, count, g);
  if (lane_arrive(b, count, g + 1)) return;
  while ((i32)(__atomic_load_n(&b->generation, __ATOMIC_SEQ_CST) - (g + 2)) < 0) {
    lane_block_among(word, seen, &b->next_sleepers[(g + 1) & 1], label, host_word, host_value, &b->release_time,
                     lane_meeting_size(b, count));
    seen = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  }
}

void lane_barrier_wait_all(LaneBarrier* b, u32 count) {
  lane_barrier_wait(b, count, "the all-lane barrier", nullptr, 0);
}

void lane_barrier_wait_frame_start(LaneBarrier* b, u32 count, const i32* host_word, i32 host_value) {
  lane_barrier_wait(b, count, "the frame-start barrier after the host began the frame", host_word, host_value);
}

void lane_barrier_wait_frame_end_and_start(LaneBarrier* b, u32 count, const i32* host_word, i32 host_value) {
  lane_barrier_wait_next(b, count, "the frame-start barrier after the host began the frame", host_word, host_value);
}

void lane_wait_all(ThreadContext* ctx) { lane_barrier_wait_all(ctx->barrier, ctx->lanes); }

u64 lane_range(u32 lane, u32 lanes, u32 count) {
  u32 base = count / lanes;
  u32 rest = count % lanes;
  u32 begin = lane * base + (lane < rest ? lane : rest);
  u32 end = begin + base + (lane < rest ? 1 : 0);
  return (u64)begin | ((u64)end << 32);
}
