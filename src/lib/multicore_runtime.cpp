// Wide scopes, work claims and the lane watchdog on top of the lane barriers.
#include "lib/multicore_runtime.h"

#include <stdlib.h>
#include <string.h>

#include "lib/log.h"
#include "base/os_clock.h"
#include "base/os_env.h"
#include "base/os_sync.h"

// ---- wide scopes ---------------------------------------------------------------------------

static void lane_scope_enter_run(ThreadContext* c, LaneScopeFn fn, u64 user) {
  c->in_wide_scope = 1;
  fn(user);
  c->in_wide_scope = 0;
  lane_barrier_wait_all(c->barrier, c->lanes);
}

void lane_scope_run(LaneScopeFn fn, u64 user) {
  ThreadContext* c = tctx_lane();
  QN_ASSERT(c);
  QN_ASSERT_MSG(!c->in_wide_scope, "lane_scope_run: wide scopes start from the default scope and do not nest");
  u8 saved = c->lanes;
  u8 all = c->lanes_all;
  LaneBarrier* saved_barrier = c->barrier;
  LaneRuntime* rt = c->runtime;
  lane_barrier_wait_all(c->barrier, saved);
  if (saved < all && c->lane == 0) {
    __atomic_store_n(&rt->fn, fn, __ATOMIC_RELAXED);
    __atomic_store_n(&rt->user, user, __ATOMIC_RELAXED);
    __atomic_add_fetch(&rt->publication, 1, __ATOMIC_SEQ_CST);
    lane_full_fence();
    if (__atomic_load_n(&rt->serving_sleepers, __ATOMIC_SEQ_CST) != 0) os_futex_wake_all(&rt->publication);
  }
  if (saved < all) {
    c->lanes = all;
    c->barrier = &rt->wide_barrier;
  }
  lane_scope_enter_run(c, fn, user);
  c->lanes = saved;
  c->barrier = saved_barrier;
}

void lane_serve_wide_scopes() {
  ThreadContext* c = tctx_lane();
  QN_ASSERT(c);
  LaneRuntime* rt = c->runtime;
  // Every published scope ends with one cycle of the wide barrier, and none can end without
  // this thread; so the generation counts the scopes this thread has no part in. Starting from
  // it (not from the publication word) a thread that starts after a scope was published still
  // serves that scope instead of leaving the other lanes waiting for it forever.
  i32 seen = __atomic_load_n(&rt->wide_barrier.generation, __ATOMIC_ACQUIRE);
  for (;;) {
    lane_block_on_word(&rt->publication, seen, &rt->serving_sleepers, "a wide lane scope", &rt->publication, 0,
                       nullptr);
    seen = __atomic_load_n(&rt->publication, __ATOMIC_ACQUIRE);
    LaneScopeFn fn = __atomic_load_n(&rt->fn, __ATOMIC_RELAXED);
    u64 user = __atomic_load_n(&rt->user, __ATOMIC_RELAXED);
    lane_scope_enter_run(c, fn, user);
  }
}

void lane_wide_reset_temp_arenas() {
  ThreadContext* c = tctx_lane();
  QN_ASSERT_MSG(c && c->slot == 0 && !c->in_wide_scope, "lane_wide_reset_temp_arenas: slot 0, outside a wide scope");
  for (u32 slot = c->lanes; slot < c->lanes_all; slot++) {
    ThreadContext* other = lane_table_get(slot);
    if (!other) continue;
    if (other->temp_arenas[0]) arena_reset(other->temp_arenas[0]);
    if (other->temp_arenas[1]) arena_reset(other->temp_arenas[1]);
  }
}

// ---- frame width ---------------------------------------------------------------------------

void lane_frame_plan_reset(LaneFramePlan* plan) { memset(plan, 0, sizeof *plan); }

// Whether this lane takes part in frame planning: lane 0 or another lane of a scope of several,
// outside wide scopes.
static bool lane_frame_planned(const ThreadContext* c) { return c && c->lanes > 1 && !c->in_wide_scope; }

// Lane 0: the parked lanes meet again from the end of this frame on; they wake now, a frame
// before they are needed.
static void lane_frame_resume(LaneFramePlan* plan, u64 frame) {
  if (plan->parked) {
    __atomic_store_n(&plan->frame_barrier->absent, 0, __ATOMIC_RELEASE);
    plan->parked = 0;
  }
  __atomic_store_n(&plan->next_wide, (i32)(frame + 1), __ATOMIC_SEQ_CST);
  lane_full_fence();
  if (__atomic_load_n(&plan->park_sleepers, __ATOMIC_SEQ_CST) != 0) os_futex_wake_all(&plan->next_wide);
}

bool lane_frame_begin(LaneFramePlan* plan, u64 frame) {
  ThreadContext* c = tctx_lane();
  if (!lane_frame_planned(c)) return true;
  u8 narrow = __atomic_load_n(&plan->narrow[frame & 1], __ATOMIC_RELAXED);
  if (c->lane != 0) return !narrow;
  plan->start_ns = os_now_ns();
  if (narrow) {
    plan->saved_lanes = c->lanes;
    plan->saved_all = c->lanes_all;
    plan->saved_barrier = c->barrier;
    c->lanes = 1;
    c->lanes_all = 1;
    c->barrier = &plan->solo_barrier;
  }
  // Frame + 1's width, from the times up to the last frame. Written before this frame's first
  // meeting, so the other lanes of a wide frame read it at its end.
  if (!plan->probe_interval) plan->probe_interval = LANE_FRAME_PROBE;
  u32 probe = plan->time_ns[0] && plan->time_ns[1] && ++plan->since_probe >= plan->probe_interval;
  u8 next = (u8)lane_frame_plan_width(plan->time_ns, probe);
  if (probe) {
    plan->since_probe = 0;
    plan->probe_frame = frame + 2;
    plan->probe_choice = !next;
  }
  __atomic_store_n(&plan->narrow[(frame + 1) & 1], next, __ATOMIC_RELAXED);
  if (!next) lane_frame_resume(plan, frame);
  return true;
}

u32 lane_frame_plan_width(const u64 time_ns[2], u32 probe) {
  if (!time_ns[0]) return 0;
  if (!time_ns[1]) return 1;
  u32 narrow = time_ns[0] * 4 > time_ns[1] * 3;
  return probe ? !narrow : narrow;
}

// Another lane after a wide frame that a narrow one follows: waits until lane 0 plans a later
// frame wide (and has passed the start of the frame before it).
static void lane_frame_park(LaneFramePlan* plan, u64 frame) {
  const i32 after = (i32)(frame + 1);
  for (;;) {
    i32 seen = __atomic_load_n(&plan->next_wide, __ATOMIC_ACQUIRE);
    if (seen - after >= 0) return;
    __atomic_add_fetch(&plan->park_sleepers, 1, __ATOMIC_SEQ_CST);
    lane_full_fence();
    if (__atomic_load_n(&plan->next_wide, __ATOMIC_SEQ_CST) == seen) os_futex_wait(&plan->next_wide, (u32)seen);
    __atomic_sub_fetch(&plan->park_sleepers, 1, __ATOMIC_SEQ_CST);
  }
}

void lane_frame_end(LaneFramePlan* plan, u64 frame) {
  ThreadContext* c = tctx_lane();
  if (!c || c->in_wide_scope) return;
  if (c->lane != 0) {
    // A wide frame ends here; the next one's width was planned at its start. Lane 0 may have
    // planned later frames since (it does not wait for a lane that parks), which tells the same:
    // it writes a later parity only after passing frames this lane sits out, and a wide plan
    // there has already brought the parked lanes back.
    if (plan->park && c->lanes > 1 && __atomic_load_n(&plan->narrow[(frame + 1) & 1], __ATOMIC_RELAXED))
      lane_frame_park(plan, frame);
    return;
  }
  u8 narrow = plan->narrow[frame & 1];
  if (narrow) {
    if (c->barrier != &plan->solo_barrier) return;  // lane_frame_begin did not narrow this frame
    c->lanes = plan->saved_lanes;
    c->lanes_all = plan->saved_all;
    c->barrier = plan->saved_barrier;
  } else if (c->lanes <= 1) {
    return;
  }
  u64 t = os_elapsed_ns(os_now_ns(), plan->start_ns);
  if (t == 0) t = 1;
  u64* smoothed = &plan->time_ns[narrow];
  *smoothed = *smoothed ? (3 * *smoothed + t) / 4 : t;
  plan->frames++;
  if (plan->probe_frame == frame + 1) {
    // The probe measured: the next one comes later while the choice stands, soon once it changed.
    u32 stands = lane_frame_plan_width(plan->time_ns, 0) == plan->probe_choice;
    u32 longer = plan->probe_interval * 2 < LANE_FRAME_PROBE_MAX ? plan->probe_interval * 2 : LANE_FRAME_PROBE_MAX;
    plan->probe_interval = stands ? longer : LANE_FRAME_PROBE;
    plan->probe_frame = 0;
  }
  // Past the frame's last meeting the other lanes of a wide frame leave for their park: the frame
  // barrier stops counting them until lane 0 resumes them.
  if (plan->park && !plan->parked && plan->narrow[(frame + 1) & 1]) {
    plan->frame_barrier = c->barrier;
    plan->parked = 1;
    __atomic_store_n(&c->barrier->absent, (i32)c->lanes - 1, __ATOMIC_RELEASE);
  }
}

void lane_frame_plan_release(LaneFramePlan* plan) {
  ThreadContext* c = tctx_lane();
  if (!plan->parked || !c || c->lane != 0) return;
  LaneBarrier* b = plan->frame_barrier;
  u32 lanes = (u32)__atomic_load_n(&b->absent, __ATOMIC_ACQUIRE) + 1;
  // Past any frame the lanes could still expect, so that they leave their park for good.
  lane_frame_resume(plan, (u64)(u32)__atomic_load_n(&plan->next_wide, __ATOMIC_RELAXED) + 0x40000000u);
  // The end of the frame they left after: they arrive at it and at the next frame start at once.
  lane_barrier_wait_all(b, lanes);
}

// ---- claims --------------------------------------------------------------------------------

LaneClaim* lane_claim_begin(LaneClaim* out, u64* cursor, i32 pass, u32 total, u32 chunk) {
  QN_ASSERT_MSG(pass != 0, "lane_claim_begin: pass 0 is the never-used state");
  if (chunk == 0) {
    ThreadContext* c = tctx_lane();
    u32 lanes = c ? c->lanes : 1;
    chunk = total / (lanes * 8u);
    if (chunk < 64) chunk = 64;
  }
  out->cursor = cursor;
  out->pass = pass;
  out->total = total;
  out->chunk = chunk;
  return out;
}

bool lane_claim_next(LaneClaim* claim, u32 range[2]) {
  for (;;) {
    u64 v = __atomic_fetch_add(claim->cursor, (u64)claim->chunk, __ATOMIC_ACQ_REL);
    if ((i32)(v >> 32) == claim->pass) {
      u32 begin = (u32)v;
      if (begin >= claim->total) return false;
      u64 end = (u64)begin + claim->chunk;
      range[0] = begin;
      range[1] = end < claim->total ? (u32)end : claim->total;
      return true;
    }
    u64 cur = __atomic_load_n(claim->cursor, __ATOMIC_ACQUIRE);
    for (;;) {
      i32 pass = (i32)(cur >> 32);
      if (pass == claim->pass) break;  // another lane opened it: take a chunk
      QN_ASSERT_MSG((i32)((u32)pass - (u32)claim->pass) <= 0,
                    "lane_claim_next: cursor already at pass %, claiming pass %; passes must grow", pass,
                    claim->pass);
      u64 opened = ((u64)(u32)claim->pass << 32) | claim->chunk;
      if (__atomic_compare_exchange_n(claim->cursor, &cur, opened, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        if (claim->total == 0) return false;
        range[0] = 0;
        range[1] = claim->chunk < claim->total ? claim->chunk : claim->total;
        return true;
      }
    }
  }
}

// ---- watchdog ------------------------------------------------------------------------------

static LaneWatchdogProbes g_wd_probes;

void lane_watchdog_set_probes(const LaneWatchdogProbes* probes) { g_wd_probes = probes ? *probes : LaneWatchdogProbes{}; }

static u32 probe_run_state(u64 tid) { return g_wd_probes.run_state ? g_wd_probes.run_state(tid) : 0; }
static b32 probe_cpu_times(u64 tid, u64* user, u64* kernel) {
  return g_wd_probes.cpu_times ? g_wd_probes.cpu_times(tid, user, kernel) : 0;
}
static u32 probe_stack(u64 tid, u64* out, u32 max) {
  return g_wd_probes.stack_snapshot ? g_wd_probes.stack_snapshot(tid, out, max) : 0;
}
static u64 wd_now() { return g_wd_probes.now_ns ? g_wd_probes.now_ns() : os_now_ns(); }
static void wd_wait_slice(i32* word, i32 seen, u64 timeout_us) {
  if (g_wd_probes.wait_slice)
    g_wd_probes.wait_slice(word, seen, timeout_us);
  else
    os_futex_wait_timeout(word, (u32)seen, timeout_us);
}
[[noreturn]] static void probe_abort_stuck(u64 tid) {
  if (g_wd_probes.abort_stuck) g_wd_probes.abort_stuck(tid);
  QN_LOG_ERROR("lib", "lane watchdog: no crash capture to end the process through; aborting");
  abort();
}

#define WATCHDOG_STACK_FRAMES 32u

struct WatchdogStackSample {
  u64 frames[WATCHDOG_STACK_FRAMES];
  i32 count;
};

static u32 g_wd_period = 600;
static u32 g_wd_fatal;
static i32 g_wd_report_lock;
static u64 g_wd_last_report;
static i32 g_wd_snapshot_lock;
static u64 g_wd_last_snapshot;
static WatchdogStackSample g_wd_stacks[QN_MAX_LANES];

u32 lane_watchdog_period() { return __atomic_load_n(&g_wd_period, __ATOMIC_RELAXED); }

static bool is_blank(char ch) { return ch == ' ' || (ch >= 9 && ch <= 13); }

void lane_watchdog_configure(u32 seconds, u32 fatal) {
  __atomic_store_n(&g_wd_period, seconds, __ATOMIC_RELAXED);
  __atomic_store_n(&g_wd_fatal, fatal, __ATOMIC_RELAXED);
  char value[32];
  if (os_env_get("QN_WATCHDOG_S", value, sizeof(value)) == 0) return;
  if (strcmp(value, "off") == 0) {
    __atomic_store_n(&g_wd_period, 0u, __ATOMIC_RELAXED);
    return;
  }
  const char* p = value;
  while (is_blank(*p)) p++;
  if (*p >= '0' && *p <= '9') {
    u64 period = 0;
    while (*p >= '0' && *p <= '9') {
      period = period * 10 + (u64)(*p - '0');
      if (period > 0xFFFFFFFFull) period = 0xFFFFFFFFull;  // saturate rather than wrap to a short period
      p++;
    }
    __atomic_store_n(&g_wd_period, (u32)period, __ATOMIC_RELAXED);
    return;
  }
  QN_LOG_WARN("lib", "QN_WATCHDOG_S=\"%\" is neither seconds nor \"off\"; keeping % s", value, seconds);
}

// A lane counts as arrived when its slot shows it waiting at this word for this generation.
static bool slot_waits_here(u32 slot, const i32* word, i32 seen) {
  LaneSlot* s = lane_slot(slot);
  return __atomic_load_n(&s->wait_word, __ATOMIC_RELAXED) == word &&
         __atomic_load_n(&s->wait_generation, __ATOMIC_RELAXED) == seen;
}

// Lanes of the waiter's scope when the waiter is at its scope barrier, else 0.
static u32 late_lane_bound(const i32* word, i32 seen) {
  ThreadContext* c = tctx_lane();
  if (c && slot_waits_here(c->slot, word, seen)) return c->lanes;
  return 0;
}

static u64 lane_watchdog_sample(const i32* word, i32 seen, u64* buffer, u64 slice_ms) {
  ThreadContext* c = tctx_lane();
  u32 me = c ? c->slot : QN_MAX_LANES;
  u32 n = late_lane_bound(word, seen);
  u64 max_used_ms = 0;
  bool contributed = false, incomplete = false;
  for (u32 slot = 0; slot < QN_MAX_LANES; slot++) {
    u64 tid = lane_native_thread_id((u8)slot);
    if (!tid || slot == me) continue;
    if (n != 0 && (slot >= n || slot_waits_here(slot, word, seen))) continue;
    u32 state = probe_run_state(tid);
    u64 user = 0, kernel = 0;
    bool readable = probe_cpu_times(tid, &user, &kernel) != 0;
    u64 total = readable ? user + kernel : 0;
    u64 previous = buffer[slot];
    buffer[slot] = total;
    if (n == 0 && state == 2) continue;
    if (state == 1 && readable && previous != 0) {
      u64 used_ms = total > previous ? (total - previous) / 1000000ull : 0;
      if (used_ms > max_used_ms) max_used_ms = used_ms;
      contributed = true;
    } else {
      incomplete = true;
    }
  }
  if (!incomplete && contributed && slice_ms > max_used_ms) return slice_ms - max_used_ms;
  return 0;
}

static void lane_watchdog_snapshot(const i32* word, i32 seen) {
  i32 expected = 0;
  if (!__atomic_compare_exchange_n(&g_wd_snapshot_lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    return;
  u32 n = late_lane_bound(word, seen);
  for (u32 slot = 0; slot < QN_MAX_LANES; slot++) {
    LaneSlot* s = lane_slot(slot);
    u64 tid = lane_native_thread_id((u8)slot);
    u64 user = 0, kernel = 0;
    if (!tid || !probe_cpu_times(tid, &user, &kernel)) user = kernel = 0;
    __atomic_store_n(&s->cpu_user_ns, user, __ATOMIC_RELAXED);
    __atomic_store_n(&s->cpu_kernel_ns, kernel, __ATOMIC_RELAXED);
    g_wd_stacks[slot].count = 0;
    if (slot < n && tid && !slot_waits_here(slot, word, seen))
      g_wd_stacks[slot].count = (i32)probe_stack(tid, g_wd_stacks[slot].frames, WATCHDOG_STACK_FRAMES);
  }
  __atomic_store_n(&g_wd_last_snapshot, wd_now(), __ATOMIC_RELEASE);
  __atomic_store_n(&g_wd_snapshot_lock, 0, __ATOMIC_RELEASE);
}

static i32 watchdog_level() { return __atomic_load_n(&g_wd_fatal, __ATOMIC_RELAXED) ? LOG_ERROR : LOG_WARN; }

static void lane_watchdog_log_cpu(u32 lane) {
  i32 level = watchdog_level();
  u64 snapshot = __atomic_load_n(&g_wd_last_snapshot, __ATOMIC_ACQUIRE);
  u64 tid = lane_native_thread_id((u8)lane);
  u64 user = 0, kernel = 0;
  if (!snapshot || !tid || !probe_cpu_times(tid, &user, &kernel)) {
    QN_LOG(level, "lib", "lane watchdog: lane % cpu: not measured", lane);
    return;
  }
  LaneSlot* s = lane_slot(lane);
  i64 user_ms = ((i64)user - (i64)__atomic_load_n(&s->cpu_user_ns, __ATOMIC_RELAXED)) / 1000000;
  i64 kernel_ms = ((i64)kernel - (i64)__atomic_load_n(&s->cpu_kernel_ns, __ATOMIC_RELAXED)) / 1000000;
  u64 since_ms = os_elapsed_ns(wd_now(), snapshot) / 1000000ull;
  QN_LOG(level, "lib", "lane watchdog: lane % cpu over the last % ms: user % ms, kernel % ms", lane, since_ms,
         user_ms > 0 ? user_ms : 0, kernel_ms > 0 ? kernel_ms : 0);
}

static void lane_watchdog_log_stack(u32 lane) {
  i32 level = watchdog_level();
  i32 count = g_wd_stacks[lane].count;
  if (count <= 0) {
    QN_LOG(level, "lib", "lane watchdog: lane % stack at the sample: not captured", lane);
    return;
  }
  Arena* arena = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(arena);
  u64 cap = (u64)count * 24 + 1;
  char* text = (char*)arena_push(arena, cap, 1, 0);
  u64 length = 0;
  for (i32 i = 0; i < count; i++)
    length += qn_format(text + length, cap - length, " 0x%", fa_hex(g_wd_stacks[lane].frames[i]));
  text[length] = 0;
  u64 since_ms = os_elapsed_ns(wd_now(), __atomic_load_n(&g_wd_last_snapshot, __ATOMIC_ACQUIRE)) / 1000000ull;
  QN_LOG(level, "lib", "lane watchdog: lane % stack % ms before this report (% frames):%", lane, since_ms, count,
         text);
  temp_end(scope);
}

static void lane_watchdog_report(const char* label, u64 waited_s, const i32* word, i32 seen, u64 frozen_ms,
                                 u64 starved_ms, u64 largest_ms, u32 slice_s) {
  i32 expected = 0;
  if (!__atomic_compare_exchange_n(&g_wd_report_lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    return;
  u64 now = wd_now();
  u64 last = __atomic_load_n(&g_wd_last_report, __ATOMIC_RELAXED);
  u64 period_ns = (u64)lane_watchdog_period() * 1000000000ull;
  if (last != 0 && now - last < period_ns) {
    __atomic_store_n(&g_wd_report_lock, 0, __ATOMIC_RELEASE);
    return;
  }
  __atomic_store_n(&g_wd_last_report, now, __ATOMIC_RELAXED);

  i32 level = watchdog_level();
  ThreadContext* c = tctx_lane();
  u32 me = c ? c->slot : 0;
  QN_LOG(level, "lib",
         "lane watchdog: the waiter (lane %) discounted % ms as frozen and % ms the late lanes waited for a core; "
         "its largest slice gap % ms (slice % ms)",
         me, frozen_ms, starved_ms, largest_ms, (u64)slice_s * 1000ull);
  u32 n = late_lane_bound(word, seen);
  u64 first_late_tid = 0;
  bool any_late = false;
  for (u32 i = 0; i < n; i++) {
    if (i == me || slot_waits_here(i, word, seen)) continue;
    if (!any_late) first_late_tid = lane_native_thread_id((u8)i);
    any_late = true;
    QN_LOG(level, "lib", "lane watchdog: lane % has not arrived after % s waiting on % -- the frame is stuck in that lane's code",
           i, waited_s, label);
    lane_watchdog_log_cpu(i);
    lane_watchdog_log_stack(i);
  }
  if (n == 0 || !any_late)
    QN_LOG(level, "lib", "lane watchdog: % s waiting on % with no lane missing from it -- whatever is running has not finished",
           waited_s, label);
  if (__atomic_load_n(&g_wd_fatal, __ATOMIC_RELAXED)) probe_abort_stuck(first_late_tid);
  __atomic_store_n(&g_wd_report_lock, 0, __ATOMIC_RELEASE);
}

void lane_watchdog_wait(i32* word, i32 seen, const char* label, const i32* host_word, i32 host_value) {
  ThreadContext* c = tctx_lane();
  bool watching = host_word == nullptr;
  u64 watch_start = wd_now();
  u64 frozen_ms = 0, starved_ms = 0, largest_ms = 0;
  u32 reports = 0;
  bool snapshot_taken = false;
  // On this stack, not in the lane's scratch arena: while the lane waits here, a task another
  // lane runs may rewind that arena (the asset step's ready task takes back every lane's results).
  u64 sample_store[QN_MAX_LANES];
  u64* samples = nullptr;
  while (__atomic_load_n(word, __ATOMIC_SEQ_CST) == seen) {
    u32 period = lane_watchdog_period();
    u32 slice_s = watching ? 1 : (period ? period : 1);
    u64 t = wd_now();
    wd_wait_slice(word, seen, (u64)slice_s * 1000000ull);
    u64 d = os_elapsed_ns(wd_now(), t) / 1000000ull;
    if (d > largest_ms) largest_ms = d;
    if (d > 2000ull * slice_s) frozen_ms += d - 1000ull * slice_s;
    if (period == 0 || __atomic_load_n(word, __ATOMIC_ACQUIRE) != seen) continue;
    if (!watching) {
      if (__atomic_load_n(host_word, __ATOMIC_ACQUIRE) != host_value) {
        watching = true;
        watch_start = wd_now();
        frozen_ms = starved_ms = largest_ms = 0;
        if (samples) memset(samples, 0, QN_MAX_LANES * sizeof(u64));
      }
      continue;
    }
    if (c && !samples) {
      samples = sample_store;
      memset(samples, 0, sizeof sample_store);
    }
    if (samples) starved_ms += lane_watchdog_sample(word, seen, samples, d);
    i64 waited_ms = (i64)(os_elapsed_ns(wd_now(), watch_start) / 1000000ull) - (i64)frozen_ms - (i64)starved_ms;
    u64 waited_s = waited_ms > 0 ? (u64)waited_ms / 1000ull : 0;
    u64 due = (u64)period * (reports + 1);
    if (!snapshot_taken && period > 1 && waited_s + 1 >= due) {
      lane_watchdog_snapshot(word, seen);
      snapshot_taken = true;
    }
    if (waited_s >= due) {
      lane_watchdog_report(label, waited_s, word, seen, frozen_ms, starved_ms, largest_ms, slice_s);
      snapshot_taken = false;
      reports++;
    }
  }
}
