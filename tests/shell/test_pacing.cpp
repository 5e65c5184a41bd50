// Frame pacing against a fake clock (deadlines, sleeps, the window-mode spin, the late-loop
// restart, the interval sources), and measured over real runs with generous tolerances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    *qn_startup_settings() = {"QN", 1280, 720, 1, 16666666ull, 0, QN_GRAPHICS_WINDOW};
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

// Measured runs: frame counts over about 1.2 s with wide margins.
size_t frames_in(const std::vector<std::string>& args, int ms) {
  AppRun run = run_test_app(args, ms);
  EXPECT_EQ(run.exit_code, 0) << run.console;
  return lines_starting(run, "frame ").size();
}

TEST(ShellPacingRun, MaxFpsUncappedAndFixedDt) {
  size_t paced = frames_in({"--no-gpu", "--lanes", "1", "--max-fps", "40"}, 1200);
  EXPECT_GE(paced, 24u);
  EXPECT_LE(paced, 60u);
  size_t uncapped = frames_in({"--no-gpu", "--lanes", "1", "--uncapped"}, 1200);
  EXPECT_GE(uncapped, 3 * paced);

  // --fixed-dt: no pacing, and every frame steps 1/60 s (nothing is loading).
  AppRun run = run_test_app({"--no-gpu", "--lanes", "1", "--fixed-dt"}, 1200);
  EXPECT_EQ(run.exit_code, 0) << "signal " << run.signal << "\n" << run.console;
  auto frames = lines_starting(run, "frame ");
  EXPECT_GE(frames.size(), 3 * paced);
  for (auto& l : frames) EXPECT_NEAR(field_f(l, "dt"), 1.0 / 60.0, 1e-6) << l;
}

}  // namespace
