// Frame pacing: the deadline schedule of the main loop, the app's frame-rate cap, the display
// refresh query and the STEADY switch.
#include "shell/qn_engine.h"
#include "engine/gpu/gpu.h"
#include "lib/thread_context.h"
#include "os/os.h"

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

// The STEADY governor's switch; the vblank-counting governor itself needs a GPU layer that
// reports present intervals.
struct QnSteady {
  u32 enabled;
  u32 started;
  u32 failed;
};

static QnPacing g_pace = {k_os_clock, 0, 0, 0, 0, 0, 0, nullptr};
static QnSteady g_steady;

void qn_pace_set_clock(const QnPaceClock* clock) { g_pace.clock = clock ? *clock : k_os_clock; }

void qn_pace_reset() {
  g_pace.last_deadline = 0;
  g_pace.slept_frames = 0;
}

u64 qn_pace_last_deadline() { return g_pace.last_deadline; }
u64 qn_pace_slept_frames() { return g_pace.slept_frames; }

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
  if (now > g_pace.last_deadline + 2 * interval) {
    // More than one frame behind: restart the schedule instead of bursting to catch up.
    deadline = now;
  } else {
    deadline = (g_pace.last_deadline < now ? g_pace.last_deadline : now) + interval;
  }
  if (now < deadline) g_pace.slept_frames++;
  g_pace.last_deadline = deadline;
  u64 wake = window_mode && deadline > 1000000ull ? deadline - 1000000ull : deadline;
  if (now < wake) c->sleep_us(c->user, (wake - now) / 1000);
  if (window_mode)
    while (c->now_ns(c->user) < deadline) c->spin_pause(c->user);
}

void qn_set_frame_rate(f32 rate) {
  if (!(rate >= 0.0f)) {
    QN_LOG_ERROR("entrypoint",
                 "qn_set_frame_rate: % fps refused; 0 is the display's maximum, a positive rate the most per second",
                 (f64)rate);
    return;
  }
  g_pace.cap_changes++;
  g_pace.cap_rate = rate;
  if (rate > 0.0f) {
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

QnRefreshRate qn_display_refresh_rate() {
  // The governor never measures an interval without a GPU layer, so the OS value is all there is.
  f32 rate = os_window_refresh_rate(g_pace.window);
  return {rate, rate};
}

void qn_steady_reset(u32 enabled) {
  g_steady = {};
  g_steady.enabled = enabled;
}

void qn_steady_pacing_step() {
  if (!g_steady.enabled || g_steady.failed || !gpu_vsync_active()) return;
  if (!g_steady.started) {
    g_steady.started = 1;
    // Nothing sets a swap interval without a GPU layer: the first step is always refused.
    QN_LOG_WARN("entrypoint",
                "frame pacing: STEADY needs vsync and a backend with a present interval (d3d12); running uncapped");
    g_steady.failed = 1;
  }
}
