// Frame traces: sample and detail records from the frame's stamps, the capacity stop, the two
// files and their summary lines, the frame driver's stamps end to end, and the sound director's
// cost statistics.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <gtest/gtest.h>

#include "dunmorvale/game/frame_trace.h"
#include "lib/log.h"
#include "shell_fixture.h"
#include "support/qn_test_support.h"

namespace {

// A game with tracing on over buffers the test owns.
struct Traced {
  GamePtr g = blank_game();
  std::vector<KsTraceSample> samples;
  std::vector<KsTraceDetail> details;
  char path[64] = "out/ks-timing-3.bin";
  char detail_path[64] = "out/ks-detail-3.bin";
  explicit Traced(bool with_details, u32 sample_room = 64) : samples(sample_room) {
    g->trace_samples = samples.data();
    g->trace_path = path;
    if (with_details) {
      details.resize(KS_TRACE_DETAIL_CAPACITY);
      g->trace_details = details.data();
      g->trace_detail_path = detail_path;
    }
  }
  // Stamps one frame at base (ns): the moments fall at base + the offsets in µs.
  void stamp_frame(u64 base, std::initializer_list<std::pair<KsTraceStamp, u64>> at) {
    for (auto& [which, us] : at) g->trace.stamps[which] = base + us * 1000;
  }
};

// Runs f with the working directory in a fresh temporary folder.
struct InTempDir {
  TempDir dir{"ks_frame_trace"};
  char old[4096];
  InTempDir() {
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InTempDir() { EXPECT_EQ(chdir(old), 0); }
};

u64 file_size(const char* p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}


}  // namespace

TEST(FrameTrace, MicrosecondsRoundToNearestAndNeverGoNegative) {
  EXPECT_EQ(frame_trace_us(1000, 1000 + 1499), 1u);
  EXPECT_EQ(frame_trace_us(1000, 1000 + 1500), 2u);
  EXPECT_EQ(frame_trace_us(1000, 1000 + 499), 0u);
  EXPECT_EQ(frame_trace_us(5000, 1000), 0u);
}

TEST(FrameTrace, SamplesAndDetailsDescribeThePreviousFrame) {
  Traced t(true);
  KsGpuFrameCounters gpu{1234, 56, 2, 7, 4096, 1u << 20};
  // The first traced frame only stamps its start; its detail record is record 0.
  t.g->trace.frame_words[1] = 1;
  t.g->trace.frame_words[3] = 9;
  frame_trace_sample_at(t.g.get(), 1000000, &gpu);
  EXPECT_EQ(t.g->trace.trace_count, 0u);
  EXPECT_EQ(t.g->trace.stamps[KS_STAMP_FRAME_START], 1000000u);
  EXPECT_EQ(t.details[0].frame_words[1], 1u);
  EXPECT_EQ(t.g->trace.frame_words[3], 0u) << "words 2 to 4 are cleared after every record";

  // Frame 1: start at 1 ms, the moments after it in µs.
  t.stamp_frame(1000000, {{KS_STAMP_FONT_END, 100},
                          {KS_STAMP_BEFORE_BARRIER, 300},
                          {KS_STAMP_SIMULATION_START, 350},
                          {KS_STAMP_SIMULATION_END, 2350},
                          {KS_STAMP_UI_START, 2850},
                          {KS_STAMP_SOUND_START, 3850},
                          {KS_STAMP_LANE0_END, 4050},
                          {KS_STAMP_DRAW_START, 4100},
                          {KS_STAMP_FRAME_END, 9100}});
  t.g->trace.frame_words[5] = 2;
  frame_trace_sample_at(t.g.get(), 1000000 + 16667400, &gpu);
  ASSERT_EQ(t.g->trace.trace_count, 1u);
  EXPECT_EQ(t.samples[0].update_us, 4100u);
  EXPECT_EQ(t.samples[0].draw_us, 5000u);
  EXPECT_EQ(t.samples[0].idle_us, 7567u);
  const KsTraceDetail& d = t.details[1];
  EXPECT_EQ(d.to_simulation_us, 350u);
  EXPECT_EQ(d.simulation_us, 2000u);
  EXPECT_EQ(d.to_ui_us, 500u);
  EXPECT_EQ(d.ui_us, 1000u);
  EXPECT_EQ(d.audio_us, 200u);
  EXPECT_EQ(d.to_draw_us, 50u);
  EXPECT_EQ(d.gpu_us, 1234u);
  EXPECT_EQ(d.draws, 56u);
  EXPECT_EQ(d.pipelines_compiling, 2u);
  EXPECT_EQ(d.dispatches, 7u);
  EXPECT_EQ(d.uploaded_bytes, 4096u);
  EXPECT_EQ(d.gpu_memory_bytes, 1u << 20);
  EXPECT_EQ(d.frame_words[5], 2u);
  // The slowest update so far is the peak, with its split.
  const KsFrameTrace& tr = t.g->trace;
  EXPECT_EQ(tr.peak_set, 1u);
  EXPECT_EQ(tr.peak[KS_PEAK_UPDATE], 4100u);
  EXPECT_EQ(tr.peak[KS_PEAK_INDEX], 0u);
  EXPECT_EQ(tr.peak[KS_PEAK_INPUT], 350u);
  EXPECT_EQ(tr.peak[KS_PEAK_SCENE], 500u);
  EXPECT_EQ(tr.peak[KS_PEAK_LANE_WAIT], 50u);
  EXPECT_EQ(tr.peak_input[0], 100u);
  EXPECT_EQ(tr.peak_input[1], 200u);
  EXPECT_EQ(tr.peak_input[2], 50u);

  // A quicker frame is sampled but does not take the peak; a slower one does.
  const u64 f2 = 1000000 + 16667400;
  t.stamp_frame(f2, {{KS_STAMP_DRAW_START, 3000}, {KS_STAMP_FRAME_END, 4000}});
  frame_trace_sample_at(t.g.get(), f2 + 10000000, &gpu);
  const u64 f3 = f2 + 10000000;
  t.stamp_frame(f3, {{KS_STAMP_DRAW_START, 6000}, {KS_STAMP_FRAME_END, 7000}});
  frame_trace_sample_at(t.g.get(), f3 + 10000000, &gpu);
  EXPECT_EQ(tr.trace_count, 3u);
  EXPECT_EQ(t.samples[1].update_us, 3000u);
  EXPECT_EQ(tr.peak[KS_PEAK_UPDATE], 6000u);
  EXPECT_EQ(tr.peak[KS_PEAK_INDEX], 2u);
}

TEST(FrameTrace, AFullBufferStopsSamplingOnceAndKeepsItsSamples) {
  InTempDir cwd;
  log_set_min_level(LOG_INFO);
  Traced t(false, KS_TRACE_SAMPLE_CAPACITY);
  t.samples[KS_TRACE_SAMPLE_CAPACITY - 1] = KsTraceSample{7, 8, 9};
  t.g->trace.trace_count = KS_TRACE_SAMPLE_CAPACITY;
  t.g->trace.stamps[KS_STAMP_FRAME_START] = 5000;
  std::string text = logged([&] {
    for (u64 i = 0; i < 3; i++) frame_trace_sample_at(t.g.get(), 100000 + i * 1000, nullptr);
  });
  EXPECT_EQ(count_of(text, "KS frame trace capacity exceeded"), 1u) << text;
  EXPECT_EQ(t.g->trace.trace_count, KS_TRACE_SAMPLE_CAPACITY);
  EXPECT_NE(t.g->trace_samples, nullptr);
  text = logged([&] { frame_trace_write(t.g.get()); });
  EXPECT_NE(text.find("KS frame trace 1200000 intervals, 0 updates outside field, 0 hunters bisected"), std::string::npos)
      << text;
  ASSERT_EQ(file_size("out/ks-timing-3.bin"), 12ull * KS_TRACE_SAMPLE_CAPACITY);
  std::ifstream in("out/ks-timing-3.bin", std::ios::binary);
  in.seekg(12ll * (KS_TRACE_SAMPLE_CAPACITY - 1));
  u32 last[3] = {};
  in.read((char*)last, sizeof last);
  EXPECT_EQ(last[0], 7u);
  EXPECT_EQ(last[2], 9u);
}

TEST(FrameTrace, FilesAndSummaryLines) {
  log_set_min_level(LOG_INFO);
  struct Case {
    const char* name;
    u32 count;
    bool details;
    u64 timing_bytes, detail_bytes;
    const char* line;
  };
  const Case cases[] = {
      // A quit while loading: nothing sampled, no timing file, and a warning that says why.
      {"quit while loading", 0, false, 0, 0, "KS frame trace empty: the run ended before two frames were traced"},
      {"samples with details", 5, true, 60, 6 * 80, "KS frame trace 5 intervals, 2 updates outside field, 0 hunters bisected"},
      {"details stop at 8192", 9000, true, 9000 * 12, 8192 * 80, "KS frame trace 9000 intervals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No out/ folder exists yet: the write makes it.
    InTempDir cwd;
    Traced t(c.details, 9000);
    t.g->trace.trace_count = c.count;
    t.g->trace.off_field_frames = 2;
    t.g->pacing.counts[0] = 4;
    t.g->pacing.counts[4] = 1;
    for (u32 i = 0; i < c.count; i++) t.samples[i] = KsTraceSample{i, 2 * i, 3 * i};
    std::string text = logged([&] { frame_trace_write(t.g.get()); });
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("KS moving frames 4 repeated eye 0 repeated hip 0 no tick 0 multi tick 1"), std::string::npos);
    EXPECT_EQ(file_size("out/ks-timing-3.bin"), c.timing_bytes);
    EXPECT_EQ(std::filesystem::exists("out/ks-timing-3.bin"), c.timing_bytes != 0);
    EXPECT_EQ(file_size("out/ks-detail-3.bin"), c.detail_bytes);
    if (c.count == 5) {
      std::ifstream in("out/ks-timing-3.bin", std::ios::binary);
      u8 b[60];
      in.read((char*)b, sizeof b);
      // Sample 4 is {4, 8, 12}, little-endian.
      EXPECT_EQ(b[48], 4);
      EXPECT_EQ(b[52], 8);
      EXPECT_EQ(b[56], 12);
      EXPECT_EQ(b[49] | b[50] | b[51], 0);
    }
  }
  // Samples that cannot be written are still an error.
  {
    InTempDir cwd;
    Traced t(false);
    t.g->trace.trace_count = 2;
    std::ofstream("out") << "a file where the folder should be";
    std::string text = logged([&] { frame_trace_write(t.g.get()); });
    EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("KS frame trace write failed"), std::string::npos) << text;
  }
  // No trace buffer: nothing at all.
  GamePtr off = blank_game();
  EXPECT_EQ(logged([&] { frame_trace_write(off.get()); }).find("KS "), std::string::npos);
}

TEST(FrameTrace, PeakLinesOnlyWhenAPeakExists) {
  InTempDir cwd;
  log_set_min_level(LOG_INFO);
  Traced t(false);
  t.g->trace.trace_count = 1;
  std::string text = logged([&] { frame_trace_write(t.g.get()); });
  EXPECT_EQ(text.find("KS peak app frame"), std::string::npos);
  t.g->trace.peak_set = 1;
  t.g->trace.peak[KS_PEAK_UPDATE] = 900;
  t.g->trace.peak[KS_PEAK_INDEX] = 0;
  t.g->trace.peak_input[1] = 33;
  text = logged([&] { frame_trace_write(t.g.get()); });
  EXPECT_NE(text.find("KS peak input breakdown us assets+fonts 0 controls 33 lane wait 0"), std::string::npos) << text;
  EXPECT_NE(text.find("KS peak app frame 0 us 900 input 0"), std::string::npos) << text;
}

// The frame driver stamps every traced frame: a traced run of a few frames writes as many
// samples as it had frames after the first, and its detail file one record more.
TEST(FrameTrace, TracedFramesEndToEnd) {
  MainLane lane;
  InTempDir cwd;
  const i32 level = log_min_level();
  log_set_min_level(LOG_INFO);
  GamePtr g = setup_game({"--ks-frame-trace", "4", "--ks-frame-detail"});
  ASSERT_NE(g->trace_samples, nullptr);
  ASSERT_NE(g->trace_details, nullptr);
  // Both files go to the per-user state folder's "traces", not the current folder.
  const std::string timing = g->trace_path, detail = g->trace_detail_path;
  EXPECT_NE(timing.find("/traces/ks-timing-4.bin"), std::string::npos) << timing;
  ShellFlags verbose({"--ks-verbose"});
  for (int i = 0; i < 6; i++) {
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    ctx->frame_index = (u32)i;
    app_frame(ctx.get());
  }
  // The first frame loads (not traced); the second stamps the first start; four samples.
  EXPECT_EQ(g->trace.trace_count, 4u);
  // The hangar is off the live screen.
  EXPECT_EQ(g->trace.off_field_frames, 5u);
  auto ctx = frame_context(g.get(), 1.0f / 60.0f);
  std::string text = logged([&] { app_shutdown(ctx.get()); });
  EXPECT_NE(text.find("KS frame trace 4 intervals, 5 updates outside field, 0 hunters bisected"), std::string::npos)
      << text;
  // Without the lens audit no lens line is written.
  EXPECT_EQ(text.find("KS lens rings"), std::string::npos) << text;
  EXPECT_EQ(file_size(timing.c_str()), 48u);
  EXPECT_EQ(file_size(detail.c_str()), 5u * 80u);
  EXPECT_FALSE(std::filesystem::exists("out"));
  std::ifstream in(detail, std::ios::binary);
  std::vector<KsTraceDetail> d(5);
  in.read((char*)d.data(), 5 * sizeof(KsTraceDetail));
  // Every traced frame ran one step.
  for (u32 k = 1; k < 5; k++) EXPECT_EQ(d[k].frame_words[5], 1u) << k;
  log_set_min_level(level);
}

// The lens audit's line is written at shutdown with the audit's counts; untraced runs without
// the audit write none (TracedFramesEndToEnd).
TEST(FrameTrace, LensLineOnlyWithTheLensAudit) {
  MainLane lane;
  InTempDir cwd;
  const i32 level = log_min_level();
  log_set_min_level(LOG_INFO);
  GamePtr g = setup_game({"--offscreen", "--ks-lens-audit"});
  ASSERT_EQ(g->lens_audit, 1u);
  auto ctx = frame_context(g.get(), 1.0f / 60.0f);
  std::string text = logged([&] { app_shutdown(ctx.get()); });
  EXPECT_NE(text.find("KS lens rings 0 of 0"), std::string::npos) << text;  // no HUD frame drawn
  log_set_min_level(level);
}

TEST(FrameTrace, SoundDirectorCostStatistics) {
  auto s = std::make_unique<KsSoundCostStats>();
  *s = KsSoundCostStats{};
  s->window_left = 2;
  struct Call {
    u64 ns;
    u64 phases[KS_COST_PHASES];
    u32 active;
  };
  const Call calls[] = {
      {1000000, {10, 20, 20, 0, 0, 0, 0, 0}, 3},               // 1 ms: fast
      {3000000, {5, 40, 40, 90, 0, 0, 0, 90}, 7},              // 3 ms: fast, over 2 ms, phase 3 dominant
      {60000000, {0, 0, 0, 0, 0, 0, 500, 0}, 2},               // 60 ms: slow
      {2500000, {1, 1, 1, 1, 1, 1, 1, 1}, 4},                  // 2.5 ms: the first phase dominates a tie
  };
  s->report_values[0] = 11;
  s->level = 0.5f;
  for (const Call& c : calls) {
    memcpy(s->phase_ns, c.phases, sizeof c.phases);
    s->active = c.active;
    frame_stats(s.get(), c.ns);
  }
  EXPECT_EQ(s->calls, 4u);
  EXPECT_EQ(s->total_ns, 66500000u);
  EXPECT_EQ(s->fast_calls, 3u);
  EXPECT_EQ(s->fast_ns, 6500000u);
  EXPECT_EQ(s->fast_over_2ms, 2u);
  EXPECT_EQ(s->slow_calls, 1u);
  ASSERT_EQ(s->slow_count, 1u);
  EXPECT_EQ(s->slow[0].kind, AUDIT_SPIKE);
  EXPECT_EQ(s->slow[0].value0, 11u);
  EXPECT_FLOAT_EQ(s->slow[0].call_ms, 60.0f);
  EXPECT_FLOAT_EQ(s->slow[0].level, 0.5f);
  // Calls over 2 ms (3, 60 and 2.5 ms) count their dominant phase.
  EXPECT_EQ(s->dominant_count[3], 1u);
  EXPECT_EQ(s->dominant_count[6], 1u);
  EXPECT_EQ(s->dominant_count[0], 1u);
  EXPECT_EQ(s->dominant_active[3], 7u);
  EXPECT_EQ(s->phase_sum[1], 61u);
  EXPECT_EQ(s->phase_max[7], 90u);
  EXPECT_EQ(s->worst_ns, 60000000u);
  EXPECT_EQ(s->worst_words[7], 500u);
  EXPECT_EQ(s->worst_active, 2u);
  EXPECT_EQ(s->largest_active, 7u);
  EXPECT_EQ(s->window_calls, 2u);
  EXPECT_EQ(s->window_left, 0u);
  EXPECT_EQ(s->window_max_ns, 3000000u);

  // Once 1,024 slow records are stored, the rest are counted as not fitting.
  s->slow_count = KS_COST_SLOW_MAX;
  frame_stats(s.get(), 70000000);
  EXPECT_EQ(s->slow_calls, 2u);
  EXPECT_EQ(s->slow_dropped, 1u);
  EXPECT_EQ(s->slow_count, KS_COST_SLOW_MAX);
}
