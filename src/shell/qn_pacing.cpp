// Frame pacing: the deadline schedule of the main loop, the app's frame-rate cap, the display
// refresh query and the STEADY switch.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "shell/qn_engine.h"
#include "engine/gpu/gpu.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Paces frames in two ways. qn_pace_next holds the main thread until a deadline computed from the
// startup settings and the cap in g_pace. qn_steady_pacing_step instead picks how many display
// refreshes a present should last: it turns present timings into marks, weighs them against recent
// GPU times and sets the swap interval to the divisor in g_gov. Both read the clock and the cap
// from g_pace. qn_steady_reset has to run before the first step, since zeroed state means a
// disabled governor with divisor 0.
static u64 os_clock_now(void*) { return os_now_ns(); }
static void os_clock_sleep(void*, u64 us) { os_sleep_us(us); }
static void os_clock_pause(void*) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

static const QnPaceClock k_os_clock = {os_clock_now, os_clock_sleep, os_clock_pause, nullptr};

struct QnPacing {
  QnPaceClock clock;
  f32 cap_rate;
  u32 cap_changes;
  u64 cap_interval_ns;
  f64 cap_frame_ms;
  u64 last_deadline;
  u64 slept_frames;
  void* window;
};

static QnPacing g_pace = {k_os_clock, 0, 0, 0, 0, 0, 0, nullptr};

void qn_pace_set_clock(const QnPaceClock* clock) { g_pace.clock = clock ? *clock : k_os_clock; }

void qn_pace_reset() {
  g_pace.last_deadline = 0;
  g_pace.slept_frames = 0;
}

u64 qn_pace_last_deadline() { return g_pace.last_deadline; }
u64 qn_pace_slept_frames() { return g_pace.slept_frames; }

// A maximum rate from the startup settings wins outright. Otherwise the longer interval, meaning
// the slower rate, is used: a cap of 33.3 ms beats a default of 16.7 ms. A non-zero window_mode
// drops the default, so without a cap the result is 0, no pacing.
u64 qn_pace_interval(u32 window_mode) {
  const QnStartupSettings* s = qn_startup_settings();
  if (s->max_fps_interval_ns) return s->max_fps_interval_ns;
  u64 mode_interval = window_mode ? 0 : s->default_interval_ns;
  return g_pace.cap_interval_ns > mode_interval ? g_pace.cap_interval_ns : mode_interval;
}

void qn_pace_next(u32 window_mode) {
  QN_ASSERT_MSG(is_main_thread(), "qn_pace_next: main thread only");
  u64 interval = qn_pace_interval(window_mode);
  if (!interval) return;
  QnPaceClock* c = &g_pace.clock;
  u64 now = c->now_ns(c->user);
  u64 deadline;
  // After a reset last_deadline is 0, so a clock already past two intervals lands here and the
  // first frame does not wait.
  if (now > g_pace.last_deadline + 2 * interval) {
    // More than one frame behind: restart the schedule instead of bursting to catch up.
    deadline = now;
  } else {
    // With a 16 ms interval and a last deadline of 100, a frame at 105 waits until 116. One at 120
    // also gets 116 and runs at once, keeping the schedule's phase. Taking the smaller of the two
    // times keeps the deadline at most one interval ahead of now.
    deadline = (g_pace.last_deadline < now ? g_pace.last_deadline : now) + interval;
  }
  if (now < deadline) g_pace.slept_frames++;
  g_pace.last_deadline = deadline;
  // Window mode wakes 1 ms early and spins the rest, as a sleep may overrun. The test against
  // 1000000 keeps the unsigned subtraction from wrapping.
  u64 wake = window_mode && deadline > 1000000ull ? deadline - 1000000ull : deadline;
  if (now < wake) c->sleep_us(c->user, (wake - now) / 1000);
  if (window_mode)
    while (c->now_ns(c->user) < deadline) c->spin_pause(c->user);
}

void qn_set_frame_rate(f32 rate) {
  // Written as a negation so that NaN is refused along with negative rates; a refused rate leaves
  // the old cap in place.
  if (!(rate >= 0.0f)) {
    QN_LOG_ERROR("shell",
                 "qn_set_frame_rate: % fps refused; 0 is the display's maximum, a positive rate the most per second",
                 (f64)rate);
    return;
  }
  // Counts accepted calls, even those that set the same rate again.
  g_pace.cap_changes++;
  g_pace.cap_rate = rate;
  if (rate > 0.0f) {
    // 60 gives 16666666 ns for the deadline schedule; the unrounded milliseconds below are for the
    // governor.
    g_pace.cap_interval_ns = (u64)(1000000000.0 / (f64)rate);
    g_pace.cap_frame_ms = 1000.0 / (f64)rate;
  } else {
    g_pace.cap_interval_ns = 0;
    g_pace.cap_frame_ms = 0;
  }
}

f32 qn_get_frame_rate() { return g_pace.cap_rate; }
u64 qn_frame_rate_cap_interval() { return g_pace.cap_interval_ns; }
u32 qn_frame_rate_cap_changes() { return g_pace.cap_changes; }

void qn_pace_set_window(void* window) { g_pace.window = window; }

// ---- STEADY: presents every N-th vertical blank --------------------------------------------

#define PACE_MARKS 1024u
// decide compares the last second with the one before it, so marks must live for two seconds.
#define PACE_MARK_KEEP_MS 2000.0
#define PACE_GPU_RING 60u
#define PACE_MAX_DIVISOR 4u
#define PACE_BACKOFF_MS 8000.0
#define PACE_BACKOFF_MAX_MS 120000.0
// Larger than any real time. As a sample limit it lets everything through, and as a best median it
// makes the comparison in decide succeed for a divisor with no failed trial.
#define PACE_NO_MEDIAN 1e300
#define PACE_TRIAL_MS 10000.0

// One vertical blank the governor accounted for.
struct PaceMark {
  f64 time_ms;
  u32 missed;       // the blank passed while the frame was still due
  u32 over_budget;  // the GPU times were over N intervals when it was added
  u32 counted;      // the first blank of a present: one per frame
};

struct PacingGovernor {
  u32 enabled;
  f64 cap_frame_ms;
  u32 divisor;  // N, 1..4
  f64 refresh_ms;
  u32 refresh_valid;
  u32 started_clock;  // first_ms is set
  f64 first_ms, last_ms, last_change_ms;
  PaceMark marks[PACE_MARKS];
  u32 mark_head, mark_count;  // oldest mark, marks kept
  f32 gpu_ms[PACE_GPU_RING];
  u32 gpu_next, gpu_count;
  u32 trial, timed_trial;
  f64 trial_start_ms;
  u32 trial_over_budget, trial_frames;
  f64 trial_best_median;
  // Indexed by divisor, hence the extra element; entry 0 is filled but not consulted.
  f64 backoff_ms[PACE_MAX_DIVISOR + 1];
  f64 best_median[PACE_MAX_DIVISOR + 1];
  u32 misses_divisor;
  const char* reason;
};

// The switch around the governor: the first-step swap-interval check, the refresh read and the
// present the last count was taken at.
struct QnSteady {
  u32 started;
  // Set when the backend refuses a swap interval; the step then does nothing until
  // qn_steady_reset.
  u32 failed;
  u32 refresh_read;
  f64 refresh_read_ms;
  u32 have_present;
  GpuPresentTiming present;
};

static b32 gpu_clock_vsync_active(void*) { return gpu_vsync_active(); }
static b32 gpu_clock_set_swap_interval(void*, u32 n) { return gpu_set_swap_interval(n); }
static GpuPresentTiming gpu_clock_present_timing(void*) { return gpu_present_timing(); }
static f64 gpu_clock_frame_ms(void*) { return gpu_frame_gpu_ms(); }
static f32 gpu_clock_refresh_rate(void*) { return os_window_refresh_rate(g_pace.window); }
static const QnPresentClock k_gpu_present_clock = {gpu_clock_vsync_active, gpu_clock_set_swap_interval,
                                                   gpu_clock_present_timing, gpu_clock_frame_ms,
                                                   gpu_clock_refresh_rate, nullptr};

static PacingGovernor g_gov;
static QnSteady g_steady;
static QnPresentClock g_present_clock = k_gpu_present_clock;

void qn_steady_set_present_clock(const QnPresentClock* clock) {
  g_present_clock = clock ? *clock : k_gpu_present_clock;
}

// When the clock reports no rate, the governor's last valid refresh interval is used: 16.667 ms
// gives about 60. Without one, the non-positive rate is returned as it came.
QnRefreshRate qn_display_refresh_rate() {
  f32 rate = g_present_clock.refresh_rate(g_present_clock.user);
  if (rate <= 0.0f && g_gov.refresh_valid && g_gov.refresh_ms > 0.0) rate = (f32)(1000.0 / g_gov.refresh_ms);
  return {rate, rate};
}

void qn_steady_reset(u32 enabled) {
  memset(&g_gov, 0, sizeof g_gov);
  g_gov.enabled = enabled;
  g_gov.divisor = 1;
  g_gov.trial_best_median = PACE_NO_MEDIAN;
  for (u32 n = 0; n <= PACE_MAX_DIVISOR; n++) {
    g_gov.backoff_ms[n] = PACE_BACKOFF_MS;
    g_gov.best_median[n] = PACE_NO_MEDIAN;
  }
  g_steady = {};
}

u32 qn_steady_divisor() { return g_gov.divisor; }

// ---- the GPU-time ring --------------------------------------------------------------------

static u32 gpu_samples(f32* out, f64 limit_ms) {
  u32 n = 0;
  for (u32 i = 0; i < g_gov.gpu_count; i++)
    if ((f64)g_gov.gpu_ms[i] <= limit_ms) out[n++] = g_gov.gpu_ms[i];
  return n;
}

static int cmp_f32(const void* a, const void* b) {
  f32 x = *(const f32*)a, y = *(const f32*)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

// The value at the fraction q of the sorted samples (nearest rank).
static f64 percentile(f32* v, u32 n, f64 q) {
  // Sorts the caller's array in place and needs n above 0. For n = 10 and q = 0.9 the rank is 9,
  // so index 8 is returned.
  qsort(v, n, sizeof(f32), cmp_f32);
  u32 i = (u32)ceil(q * (f64)n);
  i = i ? i - 1 : 0;
  return v[i < n ? i : n - 1];
}

static f64 gpu_median() {
  f32 v[PACE_GPU_RING];
  u32 n = gpu_samples(v, PACE_NO_MEDIAN);
  // -1 stands for too few samples; it can never reach the misses threshold in decide, so a cold
  // ring does not slow the rate.
  return n >= 10 ? percentile(v, n, 0.5) : -1.0;
}

// Over budget: at least 10 GPU times within N + 1 intervals whose 90th percentile is above N.
static u32 over_budget() {
  f32 v[PACE_GPU_RING];
  f64 n_ms = g_gov.divisor * g_gov.refresh_ms;
  // Times beyond N + 1 intervals are left out, so isolated long frames do not count as a steady
  // load. At 60 Hz and N = 1 that keeps samples up to 33.3 ms and tests them against 16.7 ms.
  u32 n = gpu_samples(v, (g_gov.divisor + 1) * g_gov.refresh_ms);
  return n >= 10 && percentile(v, n, 0.9) > n_ms;
}

// ---- the mark window ----------------------------------------------------------------------

static PaceMark* mark_at(u32 i) { return &g_gov.marks[(g_gov.mark_head + i) % PACE_MARKS]; }

static void push_mark(PaceMark m) {
  // When full, the oldest mark gives way to the new one.
  if (g_gov.mark_count == PACE_MARKS) {
    g_gov.mark_head = (g_gov.mark_head + 1) % PACE_MARKS;
    g_gov.mark_count--;
  }
  *mark_at(g_gov.mark_count++) = m;
}

// Marks gathered under the old divisor say nothing about the new one, so they are dropped and the
// waiting times in decide start again.
static void restart_window(f64 now_ms) {
  g_gov.mark_head = 0;
  g_gov.mark_count = 0;
  g_gov.last_change_ms = now_ms;
}

// Missed and all marks with from < time <= to.
static void count_marks(f64 from, f64 to, u32* missed, u32* all) {
  *missed = *all = 0;
  for (u32 i = 0; i < g_gov.mark_count; i++) {
    const PaceMark* m = mark_at(i);
    // Open at the start and closed at the end, so a mark on the border of two adjacent windows is
    // counted once.
    if (m->time_ms <= from || m->time_ms > to) continue;
    (*all)++;
    *missed += m->missed;
  }
}

// ---- decisions ----------------------------------------------------------------------------

static void end_trial() {
  g_gov.trial = 0;
  g_gov.timed_trial = 0;
}

static void trial_failed() {
  u32 n = g_gov.divisor;
  // The wait before the next timed try of this divisor doubles: 8, 16, 32, 64, then 120 seconds at
  // most.
  g_gov.backoff_ms[n] = g_gov.backoff_ms[n] * 2 < PACE_BACKOFF_MAX_MS ? g_gov.backoff_ms[n] * 2 : PACE_BACKOFF_MAX_MS;
  g_gov.best_median[n] = g_gov.trial_best_median;
  end_trial();
}

static void go_heavier(f64 now_ms, const char* reason) {
  // Must run before the divisor changes, because trial_failed files the back-off and median under
  // the divisor that was being tried.
  if (g_gov.trial) {
    trial_failed();
    reason = "try failed";
  } else if (strcmp(reason, "misses") == 0) {
    g_gov.misses_divisor = g_gov.divisor;
  }
  // At the largest divisor nothing moves, but the window still restarts, which delays the next
  // verdict.
  if (g_gov.divisor <= PACE_MAX_DIVISOR - 1) {
    g_gov.divisor++;
    g_gov.reason = reason;
  }
  restart_window(now_ms);
}

// The caller guarantees a divisor above 1. The median is kept so that, if the trial fails, a later
// return needs a clearly lower load.
static void go_lighter(f64 now_ms, const char* reason, f64 median) {
  g_gov.divisor--;
  g_gov.reason = reason;
  g_gov.trial = 1;
  g_gov.timed_trial = 1;
  g_gov.trial_start_ms = now_ms;
  g_gov.trial_over_budget = 0;
  g_gov.trial_frames = 0;
  g_gov.trial_best_median = median;
  restart_window(now_ms);
}

static void decide(f64 now_ms) {
  PacingGovernor* g = &g_gov;
  f64 interval = g->refresh_ms;
  u32 n = g->divisor;
  u32 i, k, m, j;
  count_marks(now_ms - 1000.0, now_ms, &i, &k);
  count_marks(now_ms - 2000.0, now_ms - 1000.0, &m, &j);
  f64 t = now_ms - g->last_change_ms;
  f64 p50 = gpu_median();
  f64 recent = k ? (f64)i / k : 0.0, before = j ? (f64)m / j : 0.0;

  // Missed blanks count only if the GPU median fills the interval, so stalls from elsewhere do not
  // slow the rate. Outside a trial, one second with over 20% missed is enough, or two seconds in a
  // row over 5%; a trial fails at 5% after one second.
  b32 misses = p50 >= n * interval &&
               ((t >= 1000.0 && recent > (g->trial ? 0.05 : 0.2)) || (t >= 2000.0 && recent > 0.05 && before > 0.05));
  if (misses) {
    go_heavier(now_ms, "misses");
    return;
  }
  u32 over = 0;
  for (u32 x = 0; x < g->mark_count; x++) over += mark_at(x)->over_budget;
  // Steps down before blanks are missed, but only if the next rate stays near 40 fps or more: at
  // 120 Hz, N = 2 may go to 40 fps, while at 60 Hz, N = 1 would drop to 30 and stays.
  b32 spilling = 1000.0 / ((n + 1) * interval) >= 39.5 && t >= 2000.0 && g->mark_count &&
                 (f64)over >= 0.8 * g->mark_count;
  if (spilling) {
    go_heavier(now_ms, "spilling");
    return;
  }
  if (g->trial && g->timed_trial && now_ms - g->trial_start_ms >= PACE_TRIAL_MS) {
    // A trial passes if fewer than 20% of its frames were over budget, which clears the penalties
    // of earlier failures.
    if (g->trial_frames && (f64)g->trial_over_budget < 0.2 * g->trial_frames) {
      g->backoff_ms[n] = PACE_BACKOFF_MS;
      g->best_median[n] = PACE_NO_MEDIAN;
      end_trial();
    } else {
      go_heavier(now_ms, "try failed");
    }
    return;
  }
  // The cap sets the lightest divisor allowed: 33.3 ms at 60 Hz rounds to 2. No cap gives 0 and so
  // a floor of 1.
  f64 floor_n = round(g->cap_frame_ms / interval);
  u32 floor = floor_n > 1.0 ? (u32)floor_n : 1;
  if (n <= floor || i > 0) return;
  u32 c = n - 1;
  f32 v[PACE_GPU_RING];
  u32 count = gpu_samples(v, PACE_NO_MEDIAN);
  if (count >= 15) {
    f64 p90 = percentile(v, count, 0.9);
    f64 median = percentile(v, count, 0.5);
    // Going from 2 to 1 at 60 Hz needs a 90th percentile below 15 ms. The load must also have
    // fallen to under 75% of the median at the last failed trial, unless c is the divisor last
    // left for misses.
    if (p90 < 0.9 * c * interval && (c == g->misses_divisor || median < 0.75 * g->best_median[c])) {
      go_lighter(now_ms, "lighter", median);
      return;
    }
  }
  // With no clear evidence either way, the lighter divisor is tried anyway once its back-off has
  // passed.
  if (!g->trial && t >= g->backoff_ms[c]) go_lighter(now_ms, "try", gpu_median());
}

// One present: now, and the refresh intervals it took.
static void governor_update(f64 now_ms, u32 count) {
  PacingGovernor* g = &g_gov;
  if (!g->started_clock) {
    g->started_clock = 1;
    g->first_ms = now_ms;
    g->last_change_ms = now_ms;
  }
  g->last_ms = now_ms;
  // The first second is ignored, so start-up hitches do not affect the divisor.
  if (now_ms - g->first_ms < 1000.0) return;
  if (!g->refresh_valid || count == 0) return;
  u32 before = g->divisor;
  u32 c = count < 16 ? count : 16;
  u32 over = over_budget();
  for (u32 x = 0; x < c; x++) {
    // Marks are dated back one refresh apiece. A count of 3 at 10 ms, ending at 5000, gives 4980,
    // 4990 and 5000; with N = 2 only the last is missed.
    PaceMark mk = {now_ms - (f64)(c - 1 - x) * g->refresh_ms, x >= g->divisor, over, x == 0};
    push_mark(mk);
  }
  if (g->trial) {
    g->trial_frames++;
    g->trial_over_budget += over;
  }
  while (g->mark_count && mark_at(0)->time_ms < now_ms - PACE_MARK_KEEP_MS) {
    g->mark_head = (g->mark_head + 1) % PACE_MARKS;
    g->mark_count--;
  }
  decide(now_ms);
  if (g->divisor != before) {
    g_present_clock.set_swap_interval(g_present_clock.user, g->divisor);
    f64 fps = 1000.0 / (g->divisor * g->refresh_ms);
    QN_LOG_INFO("shell", "frame pacing: every % refresh(es) of % ms, % fps (%)", g->divisor,
                fa_f64(g->refresh_ms, 2), fa_f64(fps, 1), g->reason);
  }
}

// The refresh intervals the newest present took: its distance from the one before in whole
// refresh intervals, spread over the presents between them.
static u32 refresh_count(const GpuPresentTiming* now) {
  QnSteady* s = &g_steady;
  u32 count = 0;
  if (s->have_present && now->sequence > s->present.sequence && now->time_ns > s->present.time_ns &&
      g_gov.refresh_valid) {
    // Sequences 10 and 12 that lie 66.7 ms apart at 60 Hz make 4 intervals over 2 presents, so the
    // count is 2. If no new present is seen the count stays 0, which governor_update ignores.
    f64 spans = (f64)(now->time_ns - s->present.time_ns) / 1e6 / g_gov.refresh_ms;
    f64 per_present = spans / (f64)(now->sequence - s->present.sequence);
    count = per_present < 1.0 ? 1 : (u32)llround(per_present);
  }
  if (now->sequence && now->sequence != s->present.sequence) {
    s->present = *now;
    s->have_present = 1;
  }
  return count;
}

void qn_steady_pacing_step() {
  QnPresentClock* pc = &g_present_clock;
  if (!g_gov.enabled || g_steady.failed || !pc->vsync_active(pc->user)) return;
  // Waits for vsync to be active, then asks for interval 1 once, to match the starting divisor and
  // learn whether the backend takes one.
  if (!g_steady.started) {
    g_steady.started = 1;
    if (!pc->set_swap_interval(pc->user, 1)) {
      QN_LOG_WARN("shell",
                  "frame pacing: STEADY needs vsync and a backend with a present interval; running uncapped");
      g_steady.failed = 1;
      return;
    }
  }
  // Copied at every step, so a new qn_set_frame_rate takes effect without a reset.
  g_gov.cap_frame_ms = g_pace.cap_frame_ms;
  f64 now_ms = (f64)g_pace.clock.now_ns(g_pace.clock.user) / 1e6;
  if (!g_steady.refresh_read || now_ms - g_steady.refresh_read_ms >= 1000.0) {
    g_steady.refresh_read = 1;
    g_steady.refresh_read_ms = now_ms;
    f32 rate = pc->refresh_rate(pc->user);
    GpuPresentTiming timing = pc->present_timing(pc->user);
    if (rate > 1.0f) {
      g_gov.refresh_ms = 1000.0 / rate;
      g_gov.refresh_valid = 1;
    } else if (timing.refresh_ns) {
      // The OS does not know the display's rate; the driver's refresh period stands in.
      g_gov.refresh_ms = (f64)timing.refresh_ns / 1e6;
      g_gov.refresh_valid = 1;
    }
  }
  f64 gpu_ms = pc->gpu_frame_ms(pc->user);
  // Non-positive times are no measurement and would pull the percentiles down.
  if (gpu_ms > 0.0) {
    g_gov.gpu_ms[g_gov.gpu_next] = (f32)gpu_ms;
    g_gov.gpu_next = (g_gov.gpu_next + 1) % PACE_GPU_RING;
    if (g_gov.gpu_count < PACE_GPU_RING) g_gov.gpu_count++;
  }
  GpuPresentTiming timing = pc->present_timing(pc->user);
  governor_update(now_ms, refresh_count(&timing));
}
