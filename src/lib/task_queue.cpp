// Lock-free task graph over the lanes of the current scope. All storage is sized when the
// queue is created, so running allocates nothing and takes no lock.
#include <string.h>

#include "lib/multicore_runtime.h"
#include "lib/task_queue.h"
#include "lib/thread_context.h"
#include "lib/log.h"
#include "base/os_sync.h"

#define MCR_BARRIER_LINE ((sizeof(LaneBarrier) + 63u) & ~(u64)63u)
static_assert(MCR_BARRIER_LINE + 64u <= 320u, "the barrier block holds the barrier and the departed line");

static inline u64* mcr_u64(MCRTaskQueue* q, u32 offset) { return (u64*)(q->counters + offset); }
static inline i32* mcr_i32(MCRTaskQueue* q, u32 offset) { return (i32*)(q->counters + offset); }
static inline LaneBarrier* mcr_barrier(MCRTaskQueue* q) { return (LaneBarrier*)q->barrier; }
static inline i32* mcr_departed(MCRTaskQueue* q) { return (i32*)(q->barrier + MCR_BARRIER_LINE); }
// Lanes asleep on the departed count (slot 0 alone), on the same line.
static inline i32* mcr_departed_sleepers(MCRTaskQueue* q) { return mcr_departed(q) + 1; }
static inline u64* mcr_lane_line(MCRTaskQueue* q, u32 lane) { return (u64*)(q->per_lane + 64u * lane); }

static void* mcr_alloc(const Allocator* a, u64 size, u64 alignment) {
  return a->alloc(a->context, size, alignment, 1);
}
static void mcr_free(const Allocator* a, void* p) {
  if (p) a->free(a->context, p);
}

MCRTaskQueue* mcr_queue_create(MCRTaskQueue* out, Allocator allocator, u32 tasks) {
  memset(out, 0, sizeof(*out));
  mcr_queue_create_ex(out, &allocator, tasks, 32u * tasks);
  return out;
}

void mcr_queue_create_ex(MCRTaskQueue* q, const Allocator* allocator, u32 tasks, u32 edges) {
  if (!q->barrier) q->barrier = (u8*)mcr_alloc(allocator, 320, 64);
  if (edges < 1) edges = 1;
  if (q->edge_capacity < edges) {
    mcr_free(allocator, q->edges);
    q->edges = (MCREdge*)mcr_alloc(allocator, (u64)edges * sizeof(MCREdge), 16);
    q->edge_capacity = edges;
  }
  if (tasks < 1) tasks = 1;
  if (q->task_capacity < tasks) {
    mcr_free(allocator, q->tasks);
    mcr_free(allocator, q->pending);
    mcr_free(allocator, q->ready_queue);
    mcr_free(allocator, q->ready_published);
    mcr_free(allocator, q->lockstep_flags);
    mcr_free(allocator, q->lockstep_queue);
    mcr_free(allocator, q->lockstep_published);
    mcr_free(allocator, q->lockstep_done);
    mcr_free(allocator, q->counters);
    mcr_free(allocator, q->per_lane);
    u64 n = tasks;
    q->tasks = (MCRTask*)mcr_alloc(allocator, n * sizeof(MCRTask), 16);
    q->pending = (u32*)mcr_alloc(allocator, n * sizeof(u32), 16);
    q->ready_queue = (u16*)mcr_alloc(allocator, n * sizeof(u16), 16);
    q->ready_published = (i32*)mcr_alloc(allocator, n * sizeof(i32), 16);
    q->lockstep_flags = (u8*)mcr_alloc(allocator, n, 16);
    q->lockstep_queue = (u16*)mcr_alloc(allocator, n * sizeof(u16), 16);
    q->lockstep_published = (i32*)mcr_alloc(allocator, n * sizeof(i32), 16);
    q->lockstep_done = (i32*)mcr_alloc(allocator, n * sizeof(i32), 16);
    q->counters = (u8*)mcr_alloc(allocator, 384, 64);
    q->per_lane = (u8*)mcr_alloc(allocator, 64u * QN_MAX_LANES, 64);
    q->task_capacity = tasks;
  }
}

static void mcr_wake(MCRTaskQueue* q) {
  if (__atomic_load_n(mcr_i32(q, MCR_IDLE_LANES), __ATOMIC_SEQ_CST) != 0) {
    __atomic_add_fetch(mcr_i32(q, MCR_WAKE_WORD), 1, __ATOMIC_SEQ_CST);
    lane_full_fence();
    if (__atomic_load_n(mcr_i32(q, MCR_SLEEPERS), __ATOMIC_SEQ_CST) != 0) os_futex_wake_all(mcr_i32(q, MCR_WAKE_WORD));
  }
}

void mcr_ready_push(MCRTaskQueue* q, const MCRTaskHandle* handles, u32 count) {
  u64 base = __atomic_fetch_add(mcr_u64(q, MCR_READY_TAIL), (u64)count, __ATOMIC_SEQ_CST);
  QN_ASSERT_MSG(base + count <= q->task_capacity, "MCRTaskQueue ready_queue overflow: % + % > %", base, count,
                q->task_capacity);
  for (u32 i = 0; i < count; i++) {
    __atomic_store_n(&q->ready_queue[base + i], handles[i], __ATOMIC_RELAXED);
    __atomic_store_n(&q->ready_published[base + i], 1, __ATOMIC_RELEASE);
  }
  lane_full_fence();
  mcr_wake(q);
}

void mcr_publish(MCRTaskQueue* q, const MCRTaskHandle* handles, u32 count) {
  bool any_lockstep = false;
  for (u32 i = 0; i < count; i++) any_lockstep |= q->lockstep_flags[handles[i]] != 0;
  if (!any_lockstep) {
    mcr_ready_push(q, handles, count);
    return;
  }
  for (u32 i = 0; i < count; i++) {
    MCRTaskHandle h = handles[i];
    if (!q->lockstep_flags[h]) {
      mcr_ready_push(q, &h, 1);
      continue;
    }
    u64 s = __atomic_fetch_add(mcr_u64(q, MCR_LOCKSTEP_TAIL), 1, __ATOMIC_SEQ_CST);
    QN_ASSERT_MSG(s < q->task_capacity, "MCRTaskQueue lock-step overflow: % >= %", s, q->task_capacity);
    __atomic_store_n(&q->lockstep_queue[s], h, __ATOMIC_RELAXED);
    __atomic_store_n(&q->lockstep_published[s], 1, __ATOMIC_RELEASE);
    lane_full_fence();
    mcr_wake(q);
  }
}

MCRTaskHandle mcr_task_add_ex(MCRTaskQueue* q, MCRTaskFn fn, void* user, const MCRTaskHandle* deps, u32 n,
                              u8 lockstep) {
  u64 id = __atomic_fetch_add(&q->task_count, 1, __ATOMIC_SEQ_CST);
  QN_ASSERT_MSG(id < q->task_capacity, "MCRTaskQueue tasks overflow: task_id=% >= %", id, q->task_capacity);
  QN_ASSERT_MSG(id <= 65535, "MCRTaskHandle overflow: task_id=% exceeds u16 max", id);
  MCRTask* t = &q->tasks[id];
  t->fn = fn;
  t->user = user;
  q->lockstep_flags[id] = lockstep;
  __atomic_store_n(&q->pending[id], n, __ATOMIC_RELEASE);
  for (u32 i = 0; i < n; i++) {
    u32 d = deps[i];
    QN_ASSERT_MSG(d < q->task_capacity, "MCRTaskQueue dependency handle % >= capacity %", d, q->task_capacity);
    u32 e = __atomic_fetch_add(&q->edge_count, 1, __ATOMIC_SEQ_CST);
    QN_ASSERT_MSG(e < q->edge_capacity, "MCRTaskQueue edge overflow: % edges (capacity %); size the queue with mcr_queue_create_ex",
                  e + 1, q->edge_capacity);
    q->edges[e].dependent = (i32)id;
    i32 head = __atomic_load_n(&q->tasks[d].first_edge, __ATOMIC_ACQUIRE);
    do {
      q->edges[e].next = head;
    } while (!__atomic_compare_exchange_n(&q->tasks[d].first_edge, &head, (i32)e + 1, true, __ATOMIC_ACQ_REL,
                                          __ATOMIC_ACQUIRE));
  }
  if (n == 0) {
    MCRTaskHandle h = (MCRTaskHandle)id;
    mcr_publish(q, &h, 1);
  }
  return (MCRTaskHandle)id;
}

MCRTaskHandle mcr_task_add(MCRTaskQueue* q, MCRTaskFn fn, void* user, const MCRTaskHandle* deps, u32 dep_count) {
  return mcr_task_add_ex(q, fn, user, deps, dep_count, 0);
}

MCRTaskHandle mcr_task_add_lockstep(MCRTaskQueue* q, MCRTaskFn fn, void* user, const MCRTaskHandle* deps,
                                    u32 dep_count) {
  return mcr_task_add_ex(q, fn, user, deps, dep_count, 1);
}

static u64 mcr_finished_sum(MCRTaskQueue* q, u32 count);

// Whether every task of the running graph has finished, for the lanes of the calling scope.
static bool mcr_run_finished(MCRTaskQueue* q) {
  ThreadContext* ctx = tctx_lane();
  return mcr_finished_sum(q, ctx ? ctx->lanes : 1) == __atomic_load_n(&q->task_count, __ATOMIC_ACQUIRE);
}

void mcr_task_finish(MCRTaskQueue* q, MCRTaskHandle task, u64* lane_finished) {
  // Counted before the dependents are released: a lane that runs one of them then sees this
  // finish too. Only this lane writes its line; the release store pairs with the acquire sums.
  __atomic_store_n(lane_finished, *lane_finished + 1, __ATOMIC_RELEASE);
  lane_full_fence();
  MCRTaskHandle batch[16];
  u32 count = 0, released = 0;
  i32 e = __atomic_load_n(&q->tasks[task].first_edge, __ATOMIC_ACQUIRE);
  while (e) {
    MCREdge* edge = &q->edges[e - 1];
    i32 dep = edge->dependent;
    if (__atomic_fetch_sub(&q->pending[dep], 1u, __ATOMIC_ACQ_REL) == 1) {
      batch[count++] = (MCRTaskHandle)dep;
      released++;
      if (count == 16) {
        mcr_publish(q, batch, count);
        count = 0;
      }
    }
    e = edge->next;
  }
  if (count) mcr_publish(q, batch, count);
  // An idle lane waits for new work, which publishing woke it for, or for the end of the run.
  // The finish whose fence comes last sees every count and released nothing (a dependent it
  // released would finish later), so it is the one that finds the run over and wakes them.
  if (released == 0 && mcr_run_finished(q)) mcr_wake(q);
}

// Waits for a slot that another of `lanes` lanes has reserved and is about to publish. The window
// is a few instructions long, unless the publisher lost its processor inside it: then the waiter
// gives its processor away instead of spinning through the publisher's wait for one. When the
// lanes outnumber the processors that is likely, and the waiter gives it away at once.
static void mcr_wait_published(const i32* flag, u32 lanes) {
  for (u32 spins = 0; !__atomic_load_n(flag, __ATOMIC_ACQUIRE); spins++) {
    if (spins < 64)
      lane_wait_pause(lanes);
    else
      os_thread_yield();
  }
}

static u64 mcr_finished_sum(MCRTaskQueue* q, u32 count) {
  u64 sum = 0;
  for (u32 i = 0; i < count; i++) sum += __atomic_load_n(mcr_lane_line(q, i), __ATOMIC_ACQUIRE);
  return sum;
}

static void mcr_run_task(MCRTaskQueue* q, MCRTaskHandle h) {
  MCRTask* t = &q->tasks[h];
  if (t->fn) t->fn(t->user);
}

void mcr_run(MCRTaskQueue* q) {
  ThreadContext* ctx = tctx_lane();
  u32 count = ctx ? ctx->lanes : 1;
  u32 lane = ctx ? ctx->lane : 0;
  u32 slot = ctx ? ctx->slot : 0;

  lane_barrier_wait(mcr_barrier(q), count, "the all-lane barrier", nullptr, 0);
  // Only after the entry barrier: the queue may have been enlarged while this lane waited.
  u64* my_line = mcr_lane_line(q, lane);
  u64 total = __atomic_load_n(&q->task_count, __ATOMIC_ACQUIRE);
  u64 i = 0;
  for (;;) {
    if (i < __atomic_load_n(mcr_u64(q, MCR_LOCKSTEP_TAIL), __ATOMIC_ACQUIRE)) {
      mcr_wait_published(&q->lockstep_published[i], count);
      MCRTaskHandle h = __atomic_load_n(&q->lockstep_queue[i], __ATOMIC_RELAXED);
      mcr_run_task(q, h);
      if ((u32)__atomic_add_fetch(&q->lockstep_done[i], 1, __ATOMIC_ACQ_REL) == count) mcr_task_finish(q, h, my_line);
      i += 1;
      continue;
    }
    u64 head = __atomic_load_n(mcr_u64(q, MCR_READY_HEAD), __ATOMIC_ACQUIRE);
    if (head < __atomic_load_n(mcr_u64(q, MCR_READY_TAIL), __ATOMIC_ACQUIRE)) {
      if (!__atomic_compare_exchange_n(mcr_u64(q, MCR_READY_HEAD), &head, head + 1, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE))
        continue;
      mcr_wait_published(&q->ready_published[head], count);
      MCRTaskHandle h = __atomic_load_n(&q->ready_queue[head], __ATOMIC_RELAXED);
      mcr_run_task(q, h);
      mcr_task_finish(q, h, my_line);
      continue;
    }
    if (mcr_finished_sum(q, count) == total) break;
    // Park: announce idleness, re-check, then sleep on the wake word.
    i32 w = __atomic_load_n(mcr_i32(q, MCR_WAKE_WORD), __ATOMIC_ACQUIRE);
    __atomic_add_fetch(mcr_i32(q, MCR_IDLE_LANES), 1, __ATOMIC_SEQ_CST);
    lane_full_fence();
    bool work = i < __atomic_load_n(mcr_u64(q, MCR_LOCKSTEP_TAIL), __ATOMIC_ACQUIRE) ||
                __atomic_load_n(mcr_u64(q, MCR_READY_HEAD), __ATOMIC_ACQUIRE) <
                    __atomic_load_n(mcr_u64(q, MCR_READY_TAIL), __ATOMIC_ACQUIRE) ||
                mcr_finished_sum(q, count) == total;
    if (!work)
      lane_block_on_word(mcr_i32(q, MCR_WAKE_WORD), w, mcr_i32(q, MCR_SLEEPERS), "the MCR task queue", nullptr, 0,
                         nullptr);
    __atomic_sub_fetch(mcr_i32(q, MCR_IDLE_LANES), 1, __ATOMIC_SEQ_CST);
  }

  // Every task has finished, so the lanes meet only so that slot 0 clears the queue after the
  // last of them has stopped reading it: the other lanes count themselves out and leave, and
  // slot 0 waits for the count with a barrier's spin and sleep. (A full barrier here would make
  // every lane wait for the slowest one to be scheduled, and slot 0 wait once more after it.)
  if (slot != 0) {
    __atomic_add_fetch(mcr_departed(q), 1, __ATOMIC_SEQ_CST);
    lane_full_fence();
    if (__atomic_load_n(mcr_departed_sleepers(q), __ATOMIC_SEQ_CST) != 0) os_futex_wake_all(mcr_departed(q));
    return;
  }
  for (i32 d; (d = __atomic_load_n(mcr_departed(q), __ATOMIC_SEQ_CST)) != (i32)count - 1;)
    lane_block_on_word(mcr_departed(q), d, mcr_departed_sleepers(q), "the MCR task queue", nullptr, 0, nullptr);
  __atomic_store_n(mcr_departed(q), 0, __ATOMIC_RELAXED);
  u64 n = __atomic_load_n(&q->task_count, __ATOMIC_RELAXED);
  for (u64 t = 0; t < n; t++) {
    q->tasks[t].first_edge = 0;
    q->pending[t] = 0;
    q->lockstep_flags[t] = 0;
  }
  q->edge_count = 0;
  u64 ready_tail = *mcr_u64(q, MCR_READY_TAIL);
  for (u64 t = 0; t < ready_tail; t++) q->ready_published[t] = 0;
  u64 ls_tail = *mcr_u64(q, MCR_LOCKSTEP_TAIL);
  for (u64 t = 0; t < ls_tail; t++) {
    q->lockstep_published[t] = 0;
    q->lockstep_done[t] = 0;
  }
  *mcr_u64(q, MCR_LOCKSTEP_TAIL) = 0;
  for (u32 l = 0; l < count; l++) *mcr_lane_line(q, l) = 0;
  *mcr_u64(q, MCR_READY_TAIL) = 0;
  *mcr_u64(q, MCR_READY_HEAD) = 0;
  *mcr_i32(q, MCR_WAKE_WORD) = 0;
  *mcr_i32(q, MCR_IDLE_LANES) = 0;
  *mcr_i32(q, MCR_SLEEPERS) = 0;
  __atomic_store_n(&q->task_count, 0, __ATOMIC_RELEASE);
}
