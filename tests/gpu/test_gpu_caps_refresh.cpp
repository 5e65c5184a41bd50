// The shading-rate capabilities and the refresh interval: lavapipe's none and an offscreen
// device's unmeasured interval, and the record filling and the measurement from given figures.
#include <vector>

#include "gpu/gpu_test_util.h"

namespace test_gpu_caps_refresh {
struct CapsCase {
  const char* what;
  GpuShadingRateQuery query;
  GpuShadingRateCaps want;
};
}  // namespace test_gpu_caps_refresh

TEST(GpuShadingRateCaps, FilledFromWhatTheDeviceReports) {
  using test_gpu_caps_refresh::CapsCase;
  const CapsCase cases[] = {
      {"no extension", {0, 1, 8, 8, 32, 32, 1}, {0, 0, 0}},
      {"no attachment rates", {1, 0, 8, 8, 32, 32, 1}, {0, 0, 0}},
      {"16 in range, 4x4 offered", {1, 1, 8, 8, 32, 32, 1}, {1, 16, 1}},
      {"16 in range, no 4x4", {1, 1, 16, 16, 16, 16, 0}, {1, 16, 0}},
      {"only 8", {1, 1, 8, 8, 8, 8, 1}, {1, 8, 1}},
      {"32 at least", {1, 1, 32, 16, 64, 64, 0}, {1, 32, 0}},
      {"square limit from the smaller maximum", {1, 1, 4, 4, 32, 8, 1}, {1, 8, 1}},
      {"no square size", {1, 1, 16, 16, 8, 32, 1}, {0, 0, 0}},
      {"zero texel sizes", {1, 1, 0, 0, 0, 0, 1}, {0, 0, 0}},
  };
  for (const CapsCase& c : cases) {
    GpuShadingRateCaps got = gpu_shading_rate_caps_from(&c.query);
    EXPECT_EQ(got.supported, c.want.supported) << c.what;
    EXPECT_EQ(got.tile_size, c.want.tile_size) << c.what;
    EXPECT_EQ(got.additional_rates, c.want.additional_rates) << c.what;
  }
  EXPECT_EQ(gpu_shading_rate_caps_from(nullptr).supported, 0u);
}

TEST(GpuRefreshInterval, WholeBlanksPerPresentFromPresentTimes) {
  const u64 period = 16666667;  // 60 Hz
  GpuRefreshMeasure m = {};
  // The first present is only remembered.
  EXPECT_EQ(gpu_refresh_interval_measure(&m, 1000000000ull, 1, period, 0), 0u);
  // One present a blank, with jitter below half a blank.
  EXPECT_EQ(gpu_refresh_interval_measure(&m, 1000000000ull + period + 3000000, 2, period, 0), 1u);
  // Two presents over four blanks: 2.
  u64 t = 1000000000ull + period + 3000000;
  EXPECT_EQ(gpu_refresh_interval_measure(&m, t + 4 * period, 4, period, 1), 2u);
  t += 4 * period;
  // No new present known: unchanged, and the remembered one stays.
  EXPECT_EQ(gpu_refresh_interval_measure(&m, t + 9 * period, 4, period, 2), 2u);
  // A present the queue took at once (0 blanks) measures nothing.
  EXPECT_EQ(gpu_refresh_interval_measure(&m, t + period / 4, 5, period, 2), 2u);
  // Three blanks for one present.
  EXPECT_EQ(gpu_refresh_interval_measure(&m, t + period / 4 + 3 * period, 6, period, 2), 3u);
  // Without a refresh period nothing is measured.
  GpuRefreshMeasure none = {};
  EXPECT_EQ(gpu_refresh_interval_measure(&none, 5, 1, 0, 0), 0u);
  EXPECT_EQ(gpu_refresh_interval_measure(&none, 5 + 2 * period, 2, 0, 0), 0u);
  EXPECT_EQ(none.have, 0u);
}

TEST_F(GpuTest, LavapipeHasNoShadingRatesAndOffscreenFramesMeasureNoInterval) {
  GpuShadingRateCaps before = gpu_shading_rate_caps();
  EXPECT_EQ(before.supported + before.tile_size + before.additional_rates, 0u);
  EXPECT_EQ(gpu_refresh_interval(), 0u);
  ASSERT_NE(init(16, 16), nullptr);
  GpuShadingRateCaps caps = gpu_shading_rate_caps();
  EXPECT_EQ(caps.supported, 0u);
  EXPECT_EQ(caps.tile_size, 0u);
  EXPECT_EQ(caps.additional_rates, 0u);
  for (u32 i = 0; i < 4; i++) {
    gpu_begin_frame();
    gpu_debug_clear_back_buffer(0.1f, 0.2f, 0.3f, 1.0f);
    gpu_end_frame();
  }
  gpu_wait_idle();
  EXPECT_EQ(gpu_refresh_interval(), 0u);
}

// A fake 60 Hz FIFO display: a present queued at time p shows from the first blank after p, and
// no earlier than the blank after the one that showed the image before it. Each frame takes
// work_ns, then waits out the hold, then presents; the clock the hold measures from is the moment
// the present call returned.
TEST(GpuSwapHold, IntervalNHoldsEachPresentNRefreshes) {
  const u64 refresh = 16666667ull;
  struct Case {
    const char* name;
    u32 interval;
    u64 work_ns;
    u64 apart_ns;  // between shown images once running
  };
  const Case cases[] = {
      {"interval 2: 33.3 ms apart", 2, 3000000ull, 2 * refresh},
      {"interval 2, frames of 20 ms: each late present restarts the schedule", 2, 20000000ull, 2 * refresh},
      {"interval 3", 3, 5000000ull, 3 * refresh},
      {"interval 1 holds nothing: every blank", 1, 3000000ull, refresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuSwapHold hold = {};
    u64 now = 1000000000ull + 1234567ull;
    u64 last_shown = 0;
    std::vector<u64> shown;
    for (u32 f = 0; f < 40; f++) {
      now += c.work_ns;
      u64 deadline = gpu_swap_hold_deadline(&hold, refresh, c.interval, now);
      if (c.interval <= 1) {
        EXPECT_EQ(deadline, 0u);
      }
      if (deadline > now) now = deadline;
      u64 blank = (now / refresh + 1) * refresh;
      if (last_shown && blank <= last_shown) blank = last_shown + refresh;
      last_shown = blank;
      shown.push_back(blank);
      hold.presented_ns = now;
      // The swapchain gives the next image back once this one is on screen.
      if (now < blank) now = blank;
    }
    for (size_t i = 10; i < shown.size(); i++) EXPECT_EQ(shown[i] - shown[i - 1], c.apart_ns) << "present " << i;
  }
}
