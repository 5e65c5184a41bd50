// Frame pacing against a fake clock (deadlines, sleeps, the window-mode spin, the late-loop
// restart, the interval sources), and measured over real runs with generous tolerances.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/gpu/gpu.h"
#include "lib/log.h"
#include "shell/qn_engine.h"
#include "lib/thread_context.h"
#include "shell/shell_test_util.h"

namespace {

struct FakeClock {
  u64 now = 1000000000ull;
  std::vector<u64> sleeps_us;
  u64 pauses = 0;
};

u64 fake_now(void* u) { return ((FakeClock*)u)->now; }
void fake_sleep(void* u, u64 us) {
  auto* c = (FakeClock*)u;
  c->sleeps_us.push_back(us);
  c->now += us * 1000;
}
void fake_pause(void* u) {
  auto* c = (FakeClock*)u;
  c->pauses++;
  c->now += 2000;
}

class ShellPacing : public ::testing::Test {
 protected:
  FakeClock clock;
  ThreadContext lane0;
  ThreadContext* saved = nullptr;
  void SetUp() override {
    saved = tctx_lane();
    tctx_create(&lane0, 0, 1, nullptr, nullptr, 1 << 20, 1 << 16);
    tctx_bind_lane(&lane0);
    QnPaceClock c = {fake_now, fake_sleep, fake_pause, &clock};
    qn_pace_set_clock(&c);
    qn_pace_reset();
    qn_set_frame_rate(0);
    *qn_startup_settings() = {"QN", 1280, 720, 1, 16666666ull, 0, QN_GRAPHICS_WINDOW, 0};
  }
  void TearDown() override {
    qn_pace_set_clock(nullptr);
    qn_set_frame_rate(0);
    tctx_bind_lane(saved);
  }
  // One loop iteration whose frame took work_ns, then the pacing step.
  void iterate(u64 work_ns, u32 window_mode) {
    clock.now += work_ns;
    qn_pace_next(window_mode);
  }
};

TEST_F(ShellPacing, NoGpuSleepsToEachDeadline) {
  qn_startup_settings()->default_interval_ns = 100000000ull;
  ASSERT_EQ(qn_pace_interval(0), 100000000ull);
  iterate(0, 0);  // first step: the schedule starts at now, nothing to wait for
  u64 start = clock.now;
  EXPECT_EQ(qn_pace_last_deadline(), start);
  EXPECT_TRUE(clock.sleeps_us.empty());
  for (int i = 1; i <= 5; i++) {
    iterate(10000000ull, 0);
    EXPECT_EQ(qn_pace_last_deadline(), start + (u64)i * 100000000ull);
    ASSERT_EQ(clock.sleeps_us.size(), (size_t)i);
    EXPECT_EQ(clock.sleeps_us.back(), 90000u);  // to the deadline itself
    EXPECT_EQ(clock.now, qn_pace_last_deadline());
  }
  EXPECT_EQ(clock.pauses, 0u);  // only window mode spins
  EXPECT_EQ(qn_pace_slept_frames(), 5u);
}

TEST_F(ShellPacing, WindowModeSleepsToOneMillisecondBeforeThenSpins) {
  // Window mode has no default interval: without a cap or --max-fps vsync paces.
  EXPECT_EQ(qn_pace_interval(1), 0u);
  iterate(5000000ull, 1);
  EXPECT_TRUE(clock.sleeps_us.empty());
  EXPECT_EQ(clock.pauses, 0u);

  qn_startup_settings()->max_fps_interval_ns = 1000000000ull / 30;
  iterate(0, 1);
  u64 start = qn_pace_last_deadline();
  iterate(4000000ull, 1);
  u64 deadline = start + 33333333ull;
  EXPECT_EQ(qn_pace_last_deadline(), deadline);
  ASSERT_EQ(clock.sleeps_us.size(), 1u);
  EXPECT_EQ(clock.sleeps_us[0], (33333333ull - 4000000ull - 1000000ull) / 1000);
  EXPECT_GT(clock.pauses, 0u);
  EXPECT_GE(clock.now, deadline);
  EXPECT_LT(clock.now, deadline + 2000);
}

TEST_F(ShellPacing, LateLoopRestartsItsSchedule) {
  const u64 interval = 16666666ull;
  qn_startup_settings()->max_fps_interval_ns = interval;
  iterate(0, 0);
  u64 d0 = qn_pace_last_deadline();
  // Slightly late (within two intervals): the schedule is kept, no catch-up burst.
  iterate(interval + 5000000ull, 0);
  EXPECT_EQ(qn_pace_last_deadline(), d0 + interval);
  EXPECT_EQ(qn_pace_slept_frames(), 0u);
  // A 100 ms stall: the schedule restarts at now and the next deadline is one interval on.
  clock.sleeps_us.clear();
  iterate(100000000ull, 0);
  u64 stalled_at = clock.now;
  EXPECT_EQ(qn_pace_last_deadline(), stalled_at);
  EXPECT_TRUE(clock.sleeps_us.empty());
  iterate(0, 0);
  EXPECT_EQ(qn_pace_last_deadline(), stalled_at + interval);
  ASSERT_EQ(clock.sleeps_us.size(), 1u);
  EXPECT_EQ(clock.sleeps_us[0], interval / 1000);
}

TEST_F(ShellPacing, IntervalSources) {
  QnStartupSettings* s = qn_startup_settings();
  // The app's cap against the mode's default: the larger interval wins.
  qn_set_frame_rate(30);
  EXPECT_EQ(qn_frame_rate_cap_interval(), 33333333ull);
  EXPECT_EQ(qn_pace_interval(0), 33333333ull);
  EXPECT_EQ(qn_pace_interval(1), 33333333ull);
  qn_set_frame_rate(120);
  EXPECT_EQ(qn_pace_interval(0), 16666666ull);
  EXPECT_EQ(qn_pace_interval(1), 8333333ull);
  // --max-fps overrides both.
  s->max_fps_interval_ns = 50000000ull;
  EXPECT_EQ(qn_pace_interval(1), 50000000ull);
  s->max_fps_interval_ns = 0;
  // --uncapped leaves no default interval.
  s->default_interval_ns = 0;
  qn_set_frame_rate(0);
  EXPECT_EQ(qn_pace_interval(0), 0u);
  iterate(1000, 0);
  EXPECT_TRUE(clock.sleeps_us.empty());
}

TEST_F(ShellPacing, NegativeFrameRateRefused) {
  qn_set_frame_rate(50);
  u32 changes = qn_frame_rate_cap_changes();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  qn_set_frame_rate(-1);
  std::string out = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("qn_set_frame_rate: -1 fps refused; 0 is the display's maximum, a positive rate the most per "
                     "second"),
            std::string::npos)
      << out;
  EXPECT_EQ(qn_get_frame_rate(), 50.0f);
  EXPECT_EQ(qn_frame_rate_cap_changes(), changes);
  EXPECT_EQ(qn_frame_rate_cap_interval(), 20000000ull);
  qn_set_frame_rate(0);
  EXPECT_EQ(qn_frame_rate_cap_interval(), 0u);
  EXPECT_EQ(qn_frame_rate_cap_changes(), changes + 1);
}

TEST(ShellPacingDeathTest, MainThreadOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        tctx_bind_lane(nullptr);
        qn_pace_next(0);
      },
      "assert triggered: qn_pace_next: main thread only");
}

// STEADY against a fake present path: a display refreshing every `refresh_ns`, presents that
// land on the first vertical blank after the frame's work and at least N blanks after the one
// before (FIFO with a swap interval of N), and a GPU that takes as long as the frame's work.
struct FakeDisplay {
  FakeClock* clock = nullptr;
  u64 refresh_ns = 16666667ull;
  f32 os_rate = 60.0f;
  u64 driver_refresh_ns = 0;
  b32 swap_interval_ok = 1;
  u32 swap_interval = 1;
  std::vector<u32> intervals_set;
  GpuPresentTiming last = {};
  f64 gpu_ms = 0;
  // One frame of work_ns that ends in a present, then the STEADY step.
  void frame(u64 work_ns) {
    u64 ready = clock->now + work_ns;
    u64 blank = (ready + refresh_ns - 1) / refresh_ns * refresh_ns;
    if (last.sequence && blank < last.time_ns + swap_interval * refresh_ns) blank = last.time_ns + swap_interval * refresh_ns;
    clock->now = blank;
    last.time_ns = blank;
    last.sequence++;
    last.refresh_ns = driver_refresh_ns;
    gpu_ms = (f64)work_ns / 1e6;
    qn_steady_pacing_step();
  }
};

b32 display_vsync(void*) { return 1; }
b32 display_set_interval(void* u, u32 n) {
  auto* d = (FakeDisplay*)u;
  d->intervals_set.push_back(n);
  if (d->swap_interval_ok) d->swap_interval = n;
  return d->swap_interval_ok;
}
GpuPresentTiming display_timing(void* u) { return ((FakeDisplay*)u)->last; }
f64 display_gpu_ms(void* u) { return ((FakeDisplay*)u)->gpu_ms; }
f32 display_rate(void* u) { return ((FakeDisplay*)u)->os_rate; }

struct PacingLog {
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static void sink(i32 level, const char*, const char* fmt, FormatArgs args, const char*, i32) {
    char text[512];
    format_buffer(text, sizeof text, fmt, &args);
    lines().push_back(std::string(level == LOG_WARN ? "WARN " : level == LOG_INFO ? "INFO " : "OTHER ") + text);
  }
  // The governor's changes, in order.
  static std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.find("frame pacing: every") != std::string::npos) out.push_back(l);
    return out;
  }
};

class ShellSteady : public ShellPacing {
 protected:
  FakeDisplay display;
  void SetUp() override {
    ShellPacing::SetUp();
    display.clock = &clock;
    clock.now = 5000000000ull / display.refresh_ns * display.refresh_ns;
    QnPresentClock pc = {display_vsync, display_set_interval, display_timing, display_gpu_ms, display_rate, &display};
    qn_steady_set_present_clock(&pc);
    qn_steady_reset(1);
    PacingLog::lines().clear();
    log_set_sink(PacingLog::sink);
  }
  void TearDown() override {
    log_set_sink(nullptr);
    qn_steady_set_present_clock(nullptr);
    qn_steady_reset(0);
    ShellPacing::TearDown();
  }
  // Frames of work_ns for the given time.
  void run_for(u64 work_ns, u64 duration_ns) {
    u64 end = clock.now + duration_ns;
    while (clock.now < end) display.frame(work_ns);
  }
};

TEST_F(ShellSteady, TwentyMillisecondFramesAtSixtyHertzPresentEveryOtherBlank) {
  run_for(20000000ull, 900000000ull);  // the first second only records time
  EXPECT_EQ(qn_steady_divisor(), 1u);
  run_for(20000000ull, 2000000000ull);
  EXPECT_EQ(qn_steady_divisor(), 2u);
  ASSERT_EQ(PacingLog::changes(), std::vector<std::string>{"INFO frame pacing: every 2 refresh(es) of 16.7 ms, 30 fps (misses)"});
  EXPECT_EQ(display.swap_interval, 2u);
  // At two blanks a frame nothing is missed; it stays there until the back-off of 8 s allows a try.
  run_for(20000000ull, 5000000000ull);
  EXPECT_EQ(PacingLog::changes().size(), 1u);
  // The try at one blank misses again, and the failed try doubles that divisor's back-off.
  run_for(20000000ull, 6000000000ull);
  std::vector<std::string> changes = PacingLog::changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1], "INFO frame pacing: every 1 refresh(es) of 16.7 ms, 60 fps (try)");
  EXPECT_EQ(changes[2], "INFO frame pacing: every 2 refresh(es) of 16.7 ms, 30 fps (try failed)");
  run_for(20000000ull, 12000000000ull);
  EXPECT_EQ(PacingLog::changes().size(), 3u);  // 16 s now, not 8
  run_for(20000000ull, 6000000000ull);
  EXPECT_EQ(PacingLog::changes().size(), 5u);
}

TEST_F(ShellSteady, LighterFramesComeBackToEveryBlank) {
  run_for(20000000ull, 3000000000ull);
  ASSERT_EQ(qn_steady_divisor(), 2u);
  // The GPU now needs 8 ms: N - 1 is taken once light frames fill the 90th percentile of the
  // 60-frame ring, 54 frames at 30 fps.
  run_for(8000000ull, 1700000000ull);
  EXPECT_EQ(qn_steady_divisor(), 2u);
  run_for(8000000ull, 300000000ull);
  EXPECT_EQ(qn_steady_divisor(), 1u);
  std::vector<std::string> changes = PacingLog::changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], "INFO frame pacing: every 1 refresh(es) of 16.7 ms, 60 fps (lighter)");
  // The lighter trial holds: no misses at 8 ms frames.
  run_for(8000000ull, 12000000000ull);
  EXPECT_EQ(PacingLog::changes().size(), 2u);
}

TEST_F(ShellSteady, RefreshSources) {
  struct Case {
    const char* name;
    f32 os_rate;
    u64 driver_refresh_ns;
    u32 divisor;      // after 3 s of 20 ms frames
    f32 refresh_rate;  // qn_display_refresh_rate
  };
  const Case cases[] = {
      {"os rate", 60.0f, 0, 2, 60.0f},
      {"driver's refresh period when the OS has none", 0.0f, 16666667ull, 2, 60.0f},
      {"no rate at all: nothing recorded, N kept", 0.0f, 0, 1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qn_steady_reset(1);
    display = FakeDisplay{};
    display.clock = &clock;
    display.os_rate = c.os_rate;
    display.driver_refresh_ns = c.driver_refresh_ns;
    run_for(20000000ull, 3000000000ull);
    EXPECT_EQ(qn_steady_divisor(), c.divisor);
    EXPECT_NEAR(qn_display_refresh_rate().rate, c.refresh_rate, 0.01f);
  }
}

TEST_F(ShellSteady, RefusedSwapIntervalStopsForGood) {
  display.swap_interval_ok = 0;
  run_for(20000000ull, 3000000000ull);
  EXPECT_EQ(display.intervals_set, std::vector<u32>{1});
  EXPECT_EQ(qn_steady_divisor(), 1u);
  ASSERT_EQ(PacingLog::lines().size(), 1u);
  EXPECT_EQ(PacingLog::lines()[0],
            "WARN frame pacing: STEADY needs vsync and a backend with a present interval; running uncapped");
}

// Runs counted in frames, so that a busy machine only makes them longer; rates and gaps are
// taken against the engine's own clock (the frames' time), not the length of the run.
struct Rate {
  size_t frames = 0;
  double per_second = 0;
  double fastest_gap = 1e9;  // seconds of the process's clock between the closest two frames
};
Rate rate_of(const AppRun& run) {
  auto frames = lines_starting(run, "frame ");
  Rate r;
  r.frames = frames.size();
  // The first two frames come before the schedule starts (start-up, then the first paced frame).
  if (frames.size() >= 4) {
    double span = field_f(frames.back(), "time") - field_f(frames[2], "time");
    if (span > 0) r.per_second = (double)(frames.size() - 3) / span;
  }
  for (size_t i = 1; i < frames.size(); i++)
    r.fastest_gap = std::min(r.fastest_gap, field_f(frames[i], "wall") - field_f(frames[i - 1], "wall"));
  return r;
}

TEST(ShellPacingRun, MaxFpsUncappedAndFixedDt) {
  // The cap holds on any machine: frames at --max-fps 40 never come faster than 40 a second.
  AppRun paced_run = run_test_app({"--no-gpu", "--lanes", "1", "--max-fps", "40"}, 0, {}, 32);
  EXPECT_EQ(paced_run.exit_code, 0) << paced_run.console;
  Rate paced = rate_of(paced_run);
  EXPECT_GE(paced.frames, 32u);
  EXPECT_GT(paced.per_second, 0.0);
  EXPECT_LE(paced.per_second, 41.0);
  // Uncapped, nothing waits for a deadline: frames of an empty loop come far closer than the
  // 25 ms a cap of 40 would space them.
  AppRun uncapped_run = run_test_app({"--no-gpu", "--lanes", "1", "--uncapped"}, 0, {}, 60);
  EXPECT_EQ(uncapped_run.exit_code, 0) << uncapped_run.console;
  EXPECT_LT(rate_of(uncapped_run).fastest_gap, 0.0125);

  // --fixed-dt: no pacing (frames closer than 60 a second), and every frame steps 1/60 s
  // (nothing is loading).
  AppRun run = run_test_app({"--no-gpu", "--lanes", "1", "--fixed-dt"}, 0, {}, 60);
  EXPECT_EQ(run.exit_code, 0) << "signal " << run.signal << "\n" << run.console;
  auto frames = lines_starting(run, "frame ");
  EXPECT_GE(frames.size(), 60u);
  EXPECT_LT(rate_of(run).fastest_gap, 1.0 / 120.0);
  for (auto& l : frames) EXPECT_NEAR(field_f(l, "dt"), 1.0 / 60.0, 1e-6) << l;
}

}  // namespace
