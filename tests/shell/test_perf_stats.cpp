// Performance statistics: CPU and GPU scopes, the frame rings and their order statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/perf_stats.h"
#include "support/qn_test_support.h"

namespace {

struct PerfStatsTest : OneLaneTest {
  void SetUp() override {
    OneLaneTest::SetUp();
    perf_frame_record(0, 0, 0);  // ends whatever frame earlier tests left open
  }
};

i32 cpu_index(const std::string& name) {
  for (u32 i = 0; i < perf_cpu_scope_count(); i++)
    if (name == perf_cpu_scope_name(i)) return (i32)i;
  return -1;
}

void spin_ms(f64 ms) {
  u64 start = os_now_ns();
  while (os_ns_to_ms(os_now_ns() - start) < ms) {
  }
}

TEST_F(PerfStatsTest, CpuScopesAccumulatePerFrameAndNestOnlyEightTimedLevels) {
  u64 t0 = os_now_ns();
  perf_scope_begin("cpu_outer");
  spin_ms(2);
  perf_scope_begin("cpu_outer");  // the same name twice in a frame adds up
  spin_ms(2);
  perf_scope_end();
  perf_scope_end();
  // Both timed scopes lie inside this span, so together they count at most twice its length.
  f64 span_ms = os_ns_to_ms(os_now_ns() - t0);
  // Nine levels: the ninth is never timed, even with a known name. It runs far longer than the
  // bound above, so a ninth level that was timed would show.
  const f64 deep_ms = 2 * span_ms + 10;
  const char* levels[9] = {"cpu_l1", "cpu_l2", "cpu_l3", "cpu_l4", "cpu_l5", "cpu_l6", "cpu_l7", "cpu_l8", "cpu_outer"};
  for (const char* n : levels) perf_scope_begin(n);
  perf_scope_begin("cpu_deep_new");  // level 10, unknown: never added
  spin_ms(deep_ms);
  for (int i = 0; i < 10; i++) perf_scope_end();
  perf_scope_end();  // one end too many does nothing
  perf_frame_record(16, 10, 0);

  i32 outer = cpu_index("cpu_outer");
  ASSERT_GE(outer, 0);
  EXPECT_EQ(cpu_index("cpu_deep_new"), -1);
  f32 outer_ms = perf_cpu_scope_last_ms((u32)outer);
  EXPECT_GE(outer_ms, 6.0f);  // 2 + 2 + 2 (nested, so counted twice)
  EXPECT_LE(outer_ms, 2 * span_ms + 1.0) << "the ninth level was timed (" << deep_ms << " ms)";
  f32 l8 = perf_cpu_scope_last_ms((u32)cpu_index("cpu_l8"));
  EXPECT_GE(l8, deep_ms - 0.5);  // the eighth level is timed

  // The next frame starts from zero.
  perf_frame_record(16, 10, 0);
  EXPECT_EQ(perf_cpu_scope_last_ms((u32)outer), 0.0f);
}

TEST_F(PerfStatsTest, CpuNameTableLimits) {
  std::string long_name(64, 'n');
  std::string log = logged([&] {
    perf_scope_begin(long_name.c_str());
    perf_scope_end();
  });
  EXPECT_NE(log.find("perf scope '" + long_name + "' is 64 chars, the limit is 63; not timed"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR"), std::string::npos);
  EXPECT_EQ(cpu_index(long_name), -1);
  std::string max_name(63, 'm');
  perf_scope_begin(max_name.c_str());
  perf_scope_end();
  EXPECT_GE(cpu_index(max_name), 0);

  // Fill the table; further names are untimed but still balance.
  for (int i = 0; perf_cpu_scope_count() < PERF_CPU_SCOPE_NAMES; i++) {
    perf_scope_begin(("cpu_fill_" + std::to_string(i)).c_str());
    perf_scope_end();
  }
  perf_scope_begin("cpu_outer_after_full");
  perf_scope_begin("cpu_one_too_many");
  perf_scope_end();
  perf_scope_end();
  EXPECT_EQ(perf_cpu_scope_count(), PERF_CPU_SCOPE_NAMES);
  EXPECT_EQ(cpu_index("cpu_one_too_many"), -1);
  // Balance held: a known name at depth 0 is still timed.
  perf_scope_begin(max_name.c_str());
  spin_ms(1);
  perf_scope_end();
  perf_frame_record(16, 1, 0);
  EXPECT_GE(perf_cpu_scope_last_ms((u32)cpu_index(max_name)), 1.0f);
}

TEST_F(PerfStatsTest, OtherThreadsChangeNothing) {
  perf_frame_record(16, 1, 0);
  PerfFrameStats before;
  perf_frame_stats(&before, 0);
  std::thread t([] {
    perf_scope_begin("cpu_from_thread");
    perf_scope_end();
    perf_gpu_profile_set(2);
    perf_frame_record(99, 99, 99);
  });
  t.join();
  PerfFrameStats after;
  perf_frame_stats(&after, 0);
  EXPECT_EQ(after.frames_recorded, before.frames_recorded);
  EXPECT_EQ(cpu_index("cpu_from_thread"), -1);
  EXPECT_NE(perf_gpu_profile_level(), 2u);
}

// ---- GPU scopes against a recording timer fake --------------------------------------------

struct FakeTimers {
  u32 made = 0;
  u32 destroyed = 0;
  u32 fail_make = 0;
  std::vector<std::pair<char, u64>> calls;  // 'b'egin / 'e'nd
  std::map<u64, PerfGpuTimerResult> results;
} g_fake;

u64 fake_make(const char*) {
  if (g_fake.fail_make) return 7;  // generation 0: no timer
  return ((u64)1 << 32) | ++g_fake.made;
}
void fake_destroy(u64) { g_fake.destroyed++; }
void fake_begin(u64 t) { g_fake.calls.push_back({'b', t}); }
void fake_end(u64 t) { g_fake.calls.push_back({'e', t}); }
PerfGpuTimerResult fake_result(u64 t) {
  auto it = g_fake.results.find(t);
  return it == g_fake.results.end() ? PerfGpuTimerResult{} : it->second;
}

struct GpuScopeTest : PerfStatsTest {
  void SetUp() override {
    PerfStatsTest::SetUp();
    PerfGpuTimerFns fns{fake_make, fake_destroy, fake_begin, fake_end, fake_result};
    perf_gpu_timers_bind(&fns);
    perf_gpu_profile_set(0);  // empties the table
    g_fake = FakeTimers{};
    perf_gpu_profile_set(1);
  }
  void TearDown() override {
    perf_gpu_profile_set(0);
    perf_gpu_timers_bind(nullptr);
    PerfStatsTest::TearDown();
  }
  i32 index(const char* name) {
    for (u32 i = 0; i < perf_gpu_scope_count(); i++)
      if (std::string(name) == perf_gpu_scope_name(i)) return (i32)i;
    return -1;
  }
};

TEST_F(GpuScopeTest, TimerLimitsPerNameAndOverall) {
  for (int i = 0; i < 21; i++) {
    perf_gpu_scope_begin("gpu_a");
    perf_gpu_scope_end();
  }
  EXPECT_EQ(g_fake.made, 20u);  // the 21st use is ignored
  EXPECT_EQ(g_fake.calls.size(), 40u);
  perf_frame_record(16, 1, 1);
  // Timers are reused the next frame.
  perf_gpu_scope_begin("gpu_a");
  perf_gpu_scope_end();
  EXPECT_EQ(g_fake.made, 20u);
  for (const char* n : {"gpu_b", "gpu_c"})
    for (int i = 0; i < 20; i++) {
      perf_gpu_scope_begin(n);
      perf_gpu_scope_end();
    }
  EXPECT_EQ(g_fake.made, 60u);
  perf_gpu_scope_begin("gpu_d");  // the 61st timer is never made
  perf_gpu_scope_end();
  EXPECT_EQ(g_fake.made, 60u);
  EXPECT_EQ(g_fake.calls.back(), std::make_pair('e', ((u64)1 << 32) | 60));

  // Changing the level destroys every timer and empties the table.
  perf_gpu_profile_set(2);
  EXPECT_EQ(g_fake.destroyed, 60u);
  EXPECT_EQ(perf_gpu_scope_count(), 0u);
}

TEST_F(GpuScopeTest, ScopesDoNotNestAndFailedTimersLeaveNothingOpen) {
  perf_gpu_scope_begin("gpu_first");
  perf_gpu_scope_begin("gpu_second");  // ignored
  perf_gpu_scope_end();                // closes the first
  perf_gpu_scope_end();                // nothing open
  ASSERT_EQ(g_fake.calls.size(), 2u);
  EXPECT_EQ(g_fake.calls[0].first, 'b');
  EXPECT_EQ(g_fake.calls[1], std::make_pair('e', g_fake.calls[0].second));
  EXPECT_EQ(index("gpu_second"), -1);

  g_fake.fail_make = 1;
  perf_gpu_scope_begin("gpu_nomake");
  perf_gpu_scope_end();
  EXPECT_EQ(g_fake.calls.size(), 2u);
  perf_frame_record(16, 1, 1);
  perf_gpu_scope_begin("gpu_first");  // next frame: its made timer still serves
  perf_gpu_scope_end();
  EXPECT_EQ(g_fake.calls.size(), 4u);

  perf_gpu_profile_set(0);
  perf_gpu_scope_begin("gpu_first");  // level 0: off
  EXPECT_EQ(g_fake.calls.size(), 4u);
}

TEST_F(GpuScopeTest, FrameResultsSpanVertexAndExclusiveTimes) {
  // Two uses of "shadow", one of "main", one of "post", one "idle" without a result.
  const char* order[] = {"shadow", "main", "shadow", "post", "idle"};
  for (const char* n : order) {
    perf_gpu_scope_begin(n);
    perf_gpu_scope_end();
  }
  auto timer = [](size_t call) { return g_fake.calls[call * 2].second; };
  g_fake.results[timer(0)] = {0.0f, 0.5f, 2.0f, 1};  // shadow
  g_fake.results[timer(1)] = {2.0f, 0.0f, 6.0f, 1};  // main (no vertex part past begin)
  g_fake.results[timer(2)] = {6.0f, 7.0f, 9.0f, 1};  // shadow again
  g_fake.results[timer(3)] = {1.0f, 0.0f, 7.5f, 1};  // post overlaps
  perf_frame_record(16, 1, 9);

  PerfGpuScopeTimes shadow = perf_gpu_scope_times((u32)index("shadow"));
  PerfGpuScopeTimes main = perf_gpu_scope_times((u32)index("main"));
  PerfGpuScopeTimes post = perf_gpu_scope_times((u32)index("post"));
  PerfGpuScopeTimes idle = perf_gpu_scope_times((u32)index("idle"));
  EXPECT_FLOAT_EQ(shadow.end_ms, 9.0f);
  EXPECT_FLOAT_EQ(shadow.span_ms, 9.0f);
  EXPECT_FLOAT_EQ(shadow.vertex_ms, 1.5f);
  EXPECT_FLOAT_EQ(main.span_ms, 4.0f);
  EXPECT_FLOAT_EQ(main.vertex_ms, 0.0f);
  EXPECT_FLOAT_EQ(idle.end_ms, -1.0f);
  EXPECT_FLOAT_EQ(idle.span_ms, 0.0f);
  // Ends in order: main 6, post 7.5, shadow 9.
  EXPECT_FLOAT_EQ(main.exclusive_ms, 6.0f);
  EXPECT_FLOAT_EQ(post.exclusive_ms, 1.5f);
  EXPECT_FLOAT_EQ(shadow.exclusive_ms, 1.5f);
  EXPECT_FLOAT_EQ(idle.exclusive_ms, 0.0f);

  // A frame without valid results leaves no times behind.
  g_fake.results.clear();
  perf_gpu_scope_begin("shadow");
  perf_gpu_scope_end();
  perf_frame_record(16, 1, 0);
  shadow = perf_gpu_scope_times((u32)index("shadow"));
  EXPECT_FLOAT_EQ(shadow.end_ms, -1.0f);
  EXPECT_FLOAT_EQ(shadow.exclusive_ms, 0.0f);
}

TEST_F(PerfStatsTest, ProfileLevelMessages) {
  perf_gpu_profile_set(0);
  u32 before = perf_gpu_profile_level();
  std::string log = logged([] { perf_gpu_profile_set(3); });
  EXPECT_NE(log.find("perf_gpu_profile_set: level 3 is not 0, 1 or 2"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR"), std::string::npos);
  EXPECT_EQ(perf_gpu_profile_level(), before);

  log = logged([] { perf_gpu_profile_set(0); });
  EXPECT_NE(log.find("gpu_profile: level 0\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("perf_window"), std::string::npos);

  // With no window asked for, its counter stays 0 below warmup + frames: the restart line shows.
  log = logged([] { perf_gpu_profile_set(1); });
  EXPECT_NE(log.find("gpu_profile: level 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("perf_window: restarted at gpu_profile level 1, measuring 100 frames"), std::string::npos);
  perf_gpu_profile_set(0);
}

// ---- frame statistics ---------------------------------------------------------------------

TEST_F(PerfStatsTest, FrameStatsOverTheLastFrames) {
  for (u32 i = 0; i < PERF_FRAME_RING; i++) perf_frame_record(50, 5, 1);  // pushes out older frames
  const f32 intervals[4] = {40, 10, 30, 20};
  for (f32 v : intervals) perf_frame_record(v, v / 10, 2);
  PerfFrameStats s;
  perf_frame_stats(&s, 4);
  EXPECT_EQ(s.frames_used, 4u);
  EXPECT_FLOAT_EQ(s.avg_interval_ms, 25.0f);
  EXPECT_FLOAT_EQ(s.p99_interval_ms, 40.0f);  // rank ceil(3.96) - 1 = 3: the largest
  EXPECT_FLOAT_EQ(s.fps, 40.0f);
  EXPECT_FLOAT_EQ(s.avg_cpu_ms, 2.5f);
  EXPECT_FLOAT_EQ(s.avg_gpu_ms, 2.0f);

  perf_frame_stats(&s, 1000);  // limited to the ring
  EXPECT_EQ(s.frames_used, PERF_FRAME_RING);
  EXPECT_GE(s.frames_recorded, (u64)PERF_FRAME_RING + 4);
  EXPECT_FLOAT_EQ(s.p99_interval_ms, 50.0f);
  perf_frame_stats(&s, 0);
  EXPECT_EQ(s.frames_used, PERF_FRAME_RING);

  for (int i = 0; i < 3; i++) perf_frame_record(0.0005f, 0, 0);
  perf_frame_stats(&s, 3);
  EXPECT_EQ(s.fps, 0.0f);
}

TEST(FrameTimeRing, BudgetMedianAndPercentile) {
  FrameTimeRing ring{};
  FrameTimeStats s;
  frame_time_ring_stats(&s, &ring, 0, 16.666666f);
  EXPECT_EQ(s.frames_used, 0u);
  EXPECT_EQ(s.max_ms, 0.0f);

  frame_time_ring_push(&ring, 10, 16, 1);
  frame_time_ring_push(&ring, 30, 17, 2);
  frame_time_ring_push(&ring, 20, 18, 3);
  frame_time_ring_stats(&s, &ring, 0, 16.666666f);
  EXPECT_EQ(s.frames_used, 3u);
  EXPECT_FLOAT_EQ(s.avg_ms, 20.0f);
  EXPECT_FLOAT_EQ(s.median_ms, 20.0f);
  EXPECT_FLOAT_EQ(s.p99_ms, 30.0f);
  EXPECT_FLOAT_EQ(s.max_ms, 30.0f);
  EXPECT_EQ(s.over_budget, 2u);
  EXPECT_FLOAT_EQ(s.avg_interval_ms, 17.0f);
  EXPECT_FLOAT_EQ(s.avg_gpu_ms, 2.0f);
  // The ring's own order is untouched.
  EXPECT_EQ(ring.frame_ms[1], 30.0f);
  // A budget met exactly is not over it; 2 frames requested use the last 2.
  frame_time_ring_stats(&s, &ring, 2, 20.0f);
  EXPECT_EQ(s.frames_used, 2u);
  EXPECT_EQ(s.over_budget, 1u);
  EXPECT_FLOAT_EQ(s.avg_ms, 25.0f);
}

TEST(FrameTimeRing, RanksMatchASortedCopyAfterWrapping) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<f32> dist(0.1f, 60.0f);
  FrameTimeRing ring{};
  std::vector<f32> all;
  for (int i = 0; i < 1500; i++) {
    f32 v = (i % 7 == 0) ? 16.0f : dist(rng);  // repeated values too
    all.push_back(v);
    frame_time_ring_push(&ring, v, 0, 0);
  }
  for (u32 n : {1u, 2u, 99u, 100u, 1024u, 5000u}) {
    SCOPED_TRACE(n);
    u32 used = std::min(n, 1024u);
    std::vector<f32> last(all.end() - used, all.end());
    std::sort(last.begin(), last.end());
    FrameTimeStats s;
    frame_time_ring_stats(&s, &ring, n, 16.0f);
    EXPECT_EQ(s.frames_used, used);
    u32 med = (u32)std::ceil((f32)used * 0.5f) - 1;
    u32 p99 = (u32)std::ceil((f32)used * 0.99f) - 1;
    EXPECT_EQ(s.median_ms, last[med]);
    EXPECT_EQ(s.p99_ms, last[p99]);
    EXPECT_EQ(s.max_ms, last.back());
    EXPECT_EQ(s.over_budget, (u32)(last.end() - std::upper_bound(last.begin(), last.end(), 16.0f)));
  }
}

TEST(PerfRenderInfo, StoresACopy) {
  PerfRenderInfo info{2, 1280, 720, 1920, 1080, "taau"};
  perf_set_render_info(&info);
  info.quality_level = 9;
  PerfRenderInfo got = perf_render_info();
  EXPECT_EQ(got.quality_level, 2);
  EXPECT_EQ(got.display_height, 1080);
  EXPECT_STREQ(got.upscaler, "taau");
}

}  // namespace
