// The quality controller: which frames count, when windows close and what they decide, the
// start level from the adapter, the adapter table and its lookup, and the controller on a
// renderer (the hardware start on lavapipe, levels past the last).
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/commands_internal.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/quality_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"

namespace {

using namespace rtest;

// Drives one controller with a clock of its own.
struct Driver {
  QualityController c;
  f64 now = 0;
  QualitySample s = {};
  explicit Driver(i32 level, f32 fps = 60) {
    renderer_quality_reset(&c, fps);
    c.level = level;
    s.frame_ms = 16;
    s.gpu_ms = 10;
    s.cpu_ms = 5;
    s.dynamic = s.focused = s.drawing = s.pipelines_ready = 1;
    s.display_width = 1920;
    s.display_height = 1080;
    step();  // the first frame learns the display size
  }
  u32 step(f64 dt = 16) {
    now += dt;
    s.now_ms = now;
    return renderer_quality_step(&c, &s);
  }
  // Frames until the controller takes samples again after a change.
  void settle() {
    for (int i = 0; i < 40; i++) step(20);
  }
};

TEST(QualityController, DisturbedFramesResetTheWindowAndSkipFour) {
  struct Case {
    const char* name;
    void (*disturb)(QualitySample*);
  } cases[] = {
      {"frame_ms 251", [](QualitySample* s) { s->frame_ms = 251; }},
      {"2 MiB uploaded", [](QualitySample* s) { s->upload_bytes = 2u << 20; }},
      {"assets loading", [](QualitySample* s) { s->assets_busy = 1; }},
      {"unfocused", [](QualitySample* s) { s->focused = 0; }},
      {"compiles pending", [](QualitySample* s) { s->compiles_pending = 1; }},
      {"nothing drawn", [](QualitySample* s) { s->drawing = 0; }},
  };
  for (const Case& k : cases) {
    Driver d(RENDERER_QUALITY_HIGH);
    d.settle();
    ASSERT_GT(d.c.window_samples, 0u) << k.name;
    QualitySample normal = d.s;
    k.disturb(&d.s);
    EXPECT_EQ(d.step(), 0u);
    EXPECT_EQ(d.c.window_samples, 0u) << k.name;
    EXPECT_EQ(d.c.skip_frames, 4u) << k.name;
    d.s = normal;
    for (int i = 0; i < 4; i++) d.step();
    EXPECT_EQ(d.c.window_samples, 0u) << k.name;
    d.step();
    EXPECT_EQ(d.c.window_samples, 1u) << k.name;
  }
  // 1 MiB exactly and frame_ms 250 still count.
  Driver d(RENDERER_QUALITY_HIGH);
  d.settle();
  u32 before = d.c.window_samples;
  d.s.upload_bytes = 1u << 20;
  d.s.frame_ms = 250;
  d.step();
  EXPECT_EQ(d.c.window_samples, before + 1);
}

TEST(QualityController, NoSamplesForTenFramesAndHalfASecondAfterAChange) {
  Driver d(RENDERER_QUALITY_MEDIUM);
  // Frames 1-9 after the display was learnt: long past 500 ms, still nothing.
  for (int i = 0; i < 9; i++) d.step(100);
  EXPECT_EQ(d.c.window_samples, 0u);
  d.step(100);  // the tenth frame since the change
  EXPECT_EQ(d.c.window_samples, 1u);
  // Ten frames but only 450 ms: nothing yet.
  Driver e(RENDERER_QUALITY_MEDIUM);
  for (int i = 0; i < 9; i++) e.step(50);
  EXPECT_EQ(e.c.window_samples, 0u);
  e.step(60);
  EXPECT_EQ(e.c.window_samples, 1u);
}

TEST(QualityController, WatchingStepsDownOnTheSecondSlowWindow) {
  Driver d(RENDERER_QUALITY_HIGH);
  d.c.phase = 2;
  d.settle();
  d.c.window_samples = 0;
  d.s.gpu_ms = 20;  // over the 16.7 ms budget
  u32 r = 0;
  int frames = 0;
  // One millisecond apart: the window closes on its 600th sample, long before 5 s.
  while ((r = d.step(1)) == 0 && frames < 700) frames++;
  EXPECT_EQ(frames, 599);
  EXPECT_EQ(r, 1u);
  EXPECT_STREQ(d.c.reason, "watch: over budget once");
  EXPECT_EQ(d.c.level, (i32)RENDERER_QUALITY_HIGH);
  frames = 0;
  while ((r = d.step(1)) == 0 && frames < 700) frames++;
  EXPECT_EQ(r, 2u);
  EXPECT_STREQ(d.c.reason, "watch: over budget twice in a row");
  EXPECT_EQ(d.c.level, (i32)RENDERER_QUALITY_MEDIUM);
  EXPECT_EQ(d.c.stepped_from, (u32)RENDERER_QUALITY_HIGH);
  EXPECT_EQ(d.c.phase, 0u);
  EXPECT_FLOAT_EQ(d.c.last_median, 20.0f);

  // At 60 ms a frame the window closes after 5 s instead, with fewer samples.
  Driver slow(RENDERER_QUALITY_HIGH);
  slow.c.phase = 2;
  slow.settle();
  slow.c.window_samples = 0;
  slow.c.last_median = 0;
  frames = 0;
  do {
    slow.step(60);
    frames++;
  } while (slow.c.window_samples > 0 && frames < 700);
  EXPECT_EQ(frames, 85);  // the 85th sample is 5,040 ms after the first
  EXPECT_FLOAT_EQ(slow.c.last_median, 10.0f);
  EXPECT_EQ(slow.c.over_streak, 0u);
}

TEST(QualityController, RecheckNeverRunsUnderACeiling) {
  for (i32 ceiling : {3, 4}) {
    Driver d(RENDERER_QUALITY_MEDIUM);
    d.c.phase = 2;
    d.c.ceiling = ceiling;
    d.c.recheck_pending = 1;
    d.c.recheck_at_ms = 0;
    d.settle();
    d.c.window_samples = 0;
    d.s.gpu_ms = 2;
    u32 r = 0;
    for (int i = 0; i < 700 && r == 0; i++) r = d.step(1);
    if (ceiling == 4) {
      EXPECT_EQ(r, 3u);
      EXPECT_STREQ(d.c.reason, "re-check: an early step down tries its level again");
      EXPECT_EQ(d.c.level, (i32)RENDERER_QUALITY_HIGH);
      EXPECT_EQ(d.c.phase, 1u);
    } else {
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(d.c.level, (i32)RENDERER_QUALITY_MEDIUM);
      EXPECT_EQ(d.c.recheck_pending, 1);
    }
  }
}

TEST(QualityController, CalibrationTriesALevelUpAndLearnsTheCeiling) {
  Driver d(RENDERER_QUALITY_MEDIUM);
  d.settle();
  d.c.window_samples = 0;
  d.s.gpu_ms = 5;  // well under 0.9 * 16.7 / 1.89
  u32 r = 0;
  for (int i = 0; i < 100 && r == 0; i++) r = d.step();
  EXPECT_EQ(r, 3u);
  EXPECT_STREQ(d.c.reason, "calibrate headroom: trying a level up");
  EXPECT_EQ(d.c.level, (i32)RENDERER_QUALITY_HIGH);
  EXPECT_EQ(d.c.phase, 1u);
  EXPECT_FLOAT_EQ(d.c.probe_median, 5.0f);
  // The level up costs 20 ms: back down, and HIGH becomes the ceiling.
  d.s.gpu_ms = 20;
  r = 0;
  for (int i = 0; i < 200 && r == 0; i++) r = d.step(20);
  EXPECT_EQ(r, 2u);
  EXPECT_STREQ(d.c.reason, "probation over budget: back down, this level is the ceiling");
  EXPECT_EQ(d.c.level, (i32)RENDERER_QUALITY_MEDIUM);
  EXPECT_EQ(d.c.ceiling, (i32)RENDERER_QUALITY_HIGH);
  EXPECT_FLOAT_EQ(d.c.cost_ratio[RENDERER_QUALITY_HIGH - 1], 4.0f);  // r[HIGH]: 20 / 5, clamped at 4
  // A display change forgets the ceiling and the learnt ratios.
  d.s.display_width = 2560;
  EXPECT_EQ(d.step(), 0u);
  EXPECT_EQ(d.c.ceiling, 4);
  EXPECT_FLOAT_EQ(d.c.cost_ratio[RENDERER_QUALITY_HIGH - 1], 1.89f);
  EXPECT_STREQ(d.c.reason, "display changed: calibrating again");

  // A noisy window decides nothing.
  Driver n(RENDERER_QUALITY_MEDIUM);
  n.settle();
  n.c.window_samples = 0;
  for (int i = 0; i < 59; i++) {
    n.s.gpu_ms = i % 2 ? 4.0f : 12.0f;
    EXPECT_EQ(n.step(), 0u);
  }
  EXPECT_EQ(n.step(), 0u);
  EXPECT_EQ(n.c.window_samples, 0u);
  EXPECT_EQ(n.c.level, (i32)RENDERER_QUALITY_MEDIUM);
}

TEST(QualityController, WithoutATimerOnlySlowFramesWithRoomOnTheCpuStepDown) {
  Driver d(RENDERER_QUALITY_HIGH);
  d.settle();
  d.s.gpu_ms = 0;
  d.s.frame_ms = 25;  // over 1.15 x budget
  d.s.cpu_ms = 5;
  u32 timed = d.c.window_samples;
  for (int i = 0; i < 119; i++) d.step(25);
  EXPECT_FALSE(d.c.no_timer);
  EXPECT_EQ(d.c.window_samples, timed);  // untimed frames wait; the window keeps what it had
  d.step(25);
  EXPECT_TRUE(d.c.no_timer);
  EXPECT_EQ(d.c.window_samples, 1u);  // a fresh window of frame times
  u32 r = 0;
  for (int i = 0; i < 700 && r == 0; i++) r = d.step(25);
  EXPECT_TRUE(d.c.no_timer);
  EXPECT_EQ(r, 2u);
  EXPECT_STREQ(d.c.reason, "no GPU timer: slow frames while the CPU fits");
  EXPECT_EQ(d.c.level, (i32)RENDERER_QUALITY_MEDIUM);

  Driver cpu(RENDERER_QUALITY_HIGH);
  cpu.settle();
  cpu.s.gpu_ms = 0;
  cpu.s.frame_ms = 25;
  cpu.s.cpu_ms = 20;  // the CPU is the cause
  r = 0;
  for (int i = 0; i < 1000 && r == 0; i++) r = cpu.step(25);
  EXPECT_EQ(r, 1u);
  EXPECT_STREQ(cpu.c.reason, "no GPU timer: slow frames, CPU-bound: no change");
  EXPECT_EQ(cpu.c.level, (i32)RENDERER_QUALITY_HIGH);
}

// A software device's frames take seconds, mostly on the GPU, and vary a lot: the controller
// still measures them and steps down to LOW, one 5-second window at a level. A long frame that
// the GPU does not explain stays a hitch (the disturbed-frames test).
TEST(QualityController, SecondsLongGpuFramesStepDownToLow) {
  Driver d(RENDERER_QUALITY_HIGH);
  const f32 gpu[4] = {1300, 1900, 1500, 2400};
  std::vector<u32> steps;
  for (int i = 0; i < 80 && d.c.level > (i32)RENDERER_QUALITY_LOW; i++) {
    d.s.gpu_ms = gpu[i % 4];
    d.s.frame_ms = d.s.gpu_ms + 200;
    if (d.step(d.s.frame_ms) == 2) steps.push_back((u32)i);
  }
  ASSERT_EQ(steps.size(), 2u) << "level " << d.c.level;
  EXPECT_EQ(d.c.level, (i32)RENDERER_QUALITY_LOW);
  EXPECT_STREQ(d.c.reason, "calibrate over budget");
  // Ten frames after a change, then a window of 5 s: the second step follows within 14 frames.
  EXPECT_LE(steps[1] - steps[0], 14u);
  EXPECT_LT(steps[1], 30u);
}

// Runs frames of the given GPU time until the controller decides something.
u32 run_until_decided(Driver* d, f32 gpu_ms, f64 dt = 16, int limit = 2000) {
  d->s.gpu_ms = gpu_ms;
  u32 r = 0;
  for (int i = 0; i < limit && r == 0; i++) r = d->step(dt);
  return r;
}

// A software device's render scale at LOW: a window whose median leaves room for the next
// scale's pixels raises it one step (through probation) up to the app's scale, and only then is
// MEDIUM tried. Budget 16.67 ms, limit 15 ms.
TEST(QualityController, SoftwareScaleRisesStepByStepThenTriesMedium) {
  struct Stage {
    f32 gpu_ms;
    f32 scale_after;
    i32 level_after;
  };
  struct Case {
    f32 ceiling;
    std::vector<Stage> stages;
  } cases[] = {
      {1.0f,
       {{4.0f, 0.625f, 0},    // 4 < 15 / (0.625 / 0.5)^2
        {5.0f, 0.75f, 0},     // the probation holds; 5 < 15 / 1.44
        {6.0f, 0.875f, 0},    // 6 < 15 / 1.36
        {7.0f, 1.0f, 0},      // 7 < 15 / 1.31
        {8.0f, 1.0f, 1}}},    // at the ceiling: 8 < 15 / 1.34 tries MEDIUM
      {0.8f,                  // the player asked for 80 percent: the last step stops there
       {{4.0f, 0.625f, 0}, {5.0f, 0.75f, 0}, {5.5f, 0.8f, 0}, {6.0f, 0.8f, 1}}},
  };
  for (const Case& k : cases) {
    Driver d(RENDERER_QUALITY_LOW);
    renderer_quality_own_scale(&d.c, k.ceiling);
    EXPECT_FLOAT_EQ(d.c.scale, 0.5f);
    for (const Stage& st : k.stages) {
      EXPECT_EQ(run_until_decided(&d, st.gpu_ms), 3u) << k.ceiling << " " << st.gpu_ms;
      EXPECT_FLOAT_EQ(d.c.scale, st.scale_after) << k.ceiling << " " << st.gpu_ms;
      EXPECT_EQ(d.c.level, st.level_after) << k.ceiling << " " << st.gpu_ms;
      EXPECT_STREQ(d.c.reason, st.level_after ? "calibrate headroom: trying a level up"
                                              : "calibrate headroom: a larger render scale");
      EXPECT_EQ(d.c.phase, 1u);
    }
  }
  // The pixel ratio is the cost: at 0.5, 15 / 1.5625 = 9.6 ms is the threshold.
  for (f32 gpu : {9.5f, 9.7f}) {
    Driver t(RENDERER_QUALITY_LOW);
    renderer_quality_own_scale(&t.c, 1.0f);
    EXPECT_EQ(run_until_decided(&t, gpu), gpu < 9.6f ? 3u : 1u) << gpu;
    EXPECT_FLOAT_EQ(t.c.scale, gpu < 9.6f ? 0.625f : 0.5f) << gpu;
    EXPECT_EQ(t.c.level, (i32)RENDERER_QUALITY_LOW) << gpu;
    EXPECT_STREQ(t.c.reason, gpu < 9.6f ? "calibrate headroom: a larger render scale" : "calibrated: fits");
  }
  // A larger scale that fails its probation becomes the scale's ceiling: back down, and neither
  // it nor MEDIUM, dearer still, is tried again.
  Driver f(RENDERER_QUALITY_LOW);
  renderer_quality_own_scale(&f.c, 1.0f);
  EXPECT_EQ(run_until_decided(&f, 4.0f), 3u);
  EXPECT_EQ(run_until_decided(&f, 16.0f), 2u);
  EXPECT_STREQ(f.c.reason, "probation over budget: back down, this render scale is the ceiling");
  EXPECT_FLOAT_EQ(f.c.scale, 0.5f);
  EXPECT_EQ(f.c.phase, 2u);
  f.c.phase = 0;  // calibrating again, as after a step down
  EXPECT_EQ(run_until_decided(&f, 2.0f), 1u);
  EXPECT_STREQ(f.c.reason, "calibrated: fits");
  EXPECT_FLOAT_EQ(f.c.scale, 0.5f);
  EXPECT_EQ(f.c.level, (i32)RENDERER_QUALITY_LOW);
  // A display change forgets it.
  f.s.display_width = 1280;
  f.step();
  f.c.phase = 0;
  EXPECT_EQ(run_until_decided(&f, 2.0f), 3u);
  EXPECT_FLOAT_EQ(f.c.scale, 0.625f);
}

// Over budget, LOW lowers the render scale one step a window down to the floor before it
// reports the lowest level over budget; a watching controller does the same on its second slow
// window. A controller that does not own the scale never changes it.
TEST(QualityController, SoftwareScaleComesDownBeforeTheLowestLevelGivesUp) {
  Driver d(RENDERER_QUALITY_MEDIUM);
  renderer_quality_own_scale(&d.c, 1.0f);
  d.c.scale = 1.0f;
  struct Seen {
    u32 result;
    i32 level;
    f32 scale;
  };
  std::vector<Seen> seen;
  for (int i = 0; i < 8; i++) {
    const u32 r = run_until_decided(&d, 30.0f, 40);
    seen.push_back({r, d.c.level, d.c.scale});
    if (r == 1) break;
  }
  const Seen want[] = {{2, 0, 1.0f}, {2, 0, 0.875f}, {2, 0, 0.75f}, {2, 0, 0.625f}, {2, 0, 0.5f}, {1, 0, 0.5f}};
  ASSERT_EQ(seen.size(), std::size(want));
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_EQ(seen[i].result, want[i].result) << i;
    EXPECT_EQ(seen[i].level, want[i].level) << i;
    EXPECT_FLOAT_EQ(seen[i].scale, want[i].scale) << i;
  }
  EXPECT_STREQ(d.c.reason, "over budget at the lowest level");

  Driver w(RENDERER_QUALITY_LOW);
  renderer_quality_own_scale(&w.c, 1.0f);
  w.c.scale = 0.75f;
  w.c.phase = 2;
  w.settle();
  w.c.window_samples = 0;
  EXPECT_EQ(run_until_decided(&w, 20.0f, 1), 1u);  // 600 samples a millisecond apart
  EXPECT_STREQ(w.c.reason, "watch: over budget once");
  EXPECT_EQ(run_until_decided(&w, 20.0f, 1), 2u);
  EXPECT_STREQ(w.c.reason, "watch: over budget twice in a row: a smaller render scale");
  EXPECT_FLOAT_EQ(w.c.scale, 0.625f);
  EXPECT_EQ(w.c.phase, 0u);

  // Not owned (a discrete device): MEDIUM over budget steps to LOW and LOW gives up; no scale.
  Driver n(RENDERER_QUALITY_MEDIUM);
  EXPECT_EQ(run_until_decided(&n, 30.0f, 40), 2u);
  EXPECT_EQ(run_until_decided(&n, 30.0f, 40), 1u);
  EXPECT_STREQ(n.c.reason, "over budget at the lowest level");
  EXPECT_FALSE(n.c.scale_owned);
  EXPECT_EQ(n.c.scale, 0.0f);
  // Headroom at LOW goes straight to MEDIUM.
  Driver h(RENDERER_QUALITY_LOW);
  EXPECT_EQ(run_until_decided(&h, 4.0f), 3u);
  EXPECT_EQ(h.c.level, (i32)RENDERER_QUALITY_MEDIUM);
  EXPECT_EQ(h.c.scale, 0.0f);
}

// Frames of one to three seconds, nearly all GPU time: every one counts, the windows close after
// 5 s, and the scale comes down to the floor within a few frames a step.
TEST(QualityController, SecondsLongFramesStillLowerTheScale) {
  Driver d(RENDERER_QUALITY_LOW);
  renderer_quality_own_scale(&d.c, 1.0f);
  d.c.scale = 1.0f;
  const f32 gpu[4] = {1100, 2900, 1600, 2300};
  std::vector<u32> steps;
  for (int i = 0; i < 120 && d.c.reason != std::string("over budget at the lowest level"); i++) {
    d.s.gpu_ms = gpu[i % 4];
    d.s.frame_ms = d.s.gpu_ms + 150;
    if (d.step(d.s.frame_ms) == 2) steps.push_back((u32)i);
  }
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_FLOAT_EQ(d.c.scale, 0.5f);
  EXPECT_STREQ(d.c.reason, "over budget at the lowest level");
  // Ten frames after a change, then a window of 5 s (two to four of these frames).
  for (size_t i = 1; i < steps.size(); i++) EXPECT_LE(steps[i] - steps[i - 1], 14u) << i;
  // The same frames with the GPU time far below them stay hitches: nothing is measured.
  Driver h(RENDERER_QUALITY_LOW);
  renderer_quality_own_scale(&h.c, 1.0f);
  h.c.scale = 1.0f;
  h.s.gpu_ms = 20;
  for (int i = 0; i < 120; i++) {
    h.s.frame_ms = gpu[i % 4];
    EXPECT_EQ(h.step(h.s.frame_ms), 0u);
  }
  EXPECT_FLOAT_EQ(h.c.scale, 1.0f);
}

TEST(QualityStart, OnlyASoftwareDevicesPlainFrameFollowsTheScale) {
  struct Case {
    u32 arch;
    b32 upscale;
    u32 output, views;
    b32 owned;
  } cases[] = {
      {GPU_ARCH_SOFTWARE, 0, RENDERER_OUTPUT_FULL, 1, 1},   {GPU_ARCH_DISCRETE, 0, RENDERER_OUTPUT_FULL, 1, 0},
      {GPU_ARCH_UNIFIED, 0, RENDERER_OUTPUT_FULL, 1, 0},    {GPU_ARCH_UNKNOWN, 0, RENDERER_OUTPUT_FULL, 1, 0},
      {GPU_ARCH_SOFTWARE, 1, RENDERER_OUTPUT_FULL, 1, 0},   {GPU_ARCH_SOFTWARE, 0, RENDERER_OUTPUT_TILE, 1, 0},
      {GPU_ARCH_SOFTWARE, 0, RENDERER_OUTPUT_DIRECT, 1, 0}, {GPU_ARCH_SOFTWARE, 0, RENDERER_OUTPUT_FULL, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(renderer_quality_owns_scale(c.arch, c.upscale, c.output, c.views), c.owned)
        << c.arch << " " << c.upscale << " " << c.output << " " << c.views;
}

TEST(QualityStart, LevelFromTheAdapter) {
  const u64 GiB = 1ull << 30;
  struct Case {
    u32 arch;
    u64 memory;
    u32 tier;
    u64 pixels;
    u32 level;
  } cases[] = {
      {GPU_ARCH_SOFTWARE, 0, 0, 1920 * 1080, RENDERER_QUALITY_LOW},
      {GPU_ARCH_DISCRETE, 3 * GiB, 0, 1920 * 1080, RENDERER_QUALITY_MEDIUM},
      {GPU_ARCH_DISCRETE, 6 * GiB, 0, 1920 * 1080, RENDERER_QUALITY_HIGH},
      {GPU_ARCH_DISCRETE, 12 * GiB, 0, 3840 * 2160, RENDERER_QUALITY_ULTRA},  // discrete: no display penalty
      {GPU_ARCH_DISCRETE, 12 * GiB, 2, 1920 * 1080, RENDERER_QUALITY_HIGH},   // a slow tier lowers one
      {GPU_ARCH_DISCRETE, 12 * GiB, 3, 1920 * 1080, RENDERER_QUALITY_MEDIUM}, // tier 3 caps at MEDIUM
      {GPU_ARCH_DISCRETE, 12 * GiB, 4, 1920 * 1080, RENDERER_QUALITY_ULTRA},
      {GPU_ARCH_UNIFIED, 1 * GiB, 0, 1920 * 1080, RENDERER_QUALITY_LOW},
      {GPU_ARCH_UNIFIED, 16 * GiB, 0, 2560 * 1440, RENDERER_QUALITY_MEDIUM},  // exactly 3,686,400 px
      {GPU_ARCH_UNIFIED, 16 * GiB, 0, 2560 * 1441, RENDERER_QUALITY_LOW},
      {GPU_ARCH_UNKNOWN, 0, 1, 1920 * 1080, RENDERER_QUALITY_LOW},
  };
  for (const Case& c : cases) {
    GpuDeviceInfo info = {};
    info.architecture = c.arch;
    info.video_memory = c.memory;
    EXPECT_EQ(renderer_quality_hardware_level(&info, c.tier, c.pixels), c.level)
        << c.arch << " " << c.memory << " " << c.tier << " " << c.pixels;
  }
}

// A tier table built the way the cooker lays one out: header, entries, texts.
struct TierTable {
  std::vector<u8> bytes;
  const GpuTierTableBlob* blob() const { return (const GpuTierTableBlob*)bytes.data(); }
  TierTable(std::initializer_list<std::tuple<const char*, const char*, f32, b32>> rows) {
    u32 n = (u32)rows.size();
    u32 entries_at = sizeof(GpuTierTableBlob);
    u32 text_at = entries_at + n * 24;
    std::string texts;
    std::vector<GpuTierEntryBlob> e;
    u32 i = 0;
    for (auto& [name, model, fps, mobile] : rows) {
      GpuTierEntryBlob x = {};
      u32 field = entries_at + i * 24;
      x.name = {(i32)(text_at + texts.size() - field), (u32)strlen(name)};
      texts += name;
      texts += '\0';
      x.model = {(i32)(text_at + texts.size() - (field + 8)), (u32)strlen(model)};
      texts += model;
      texts += '\0';
      x.fps_1080p = fps;
      x.mobile = mobile;
      e.push_back(x);
      i++;
    }
    bytes.resize(text_at + texts.size());
    GpuTierTableBlob h = {};
    h.entries = {(i32)(entries_at - offsetof(GpuTierTableBlob, entries)), n * 24, 24, fnv1a32("GpuTierEntryBlob")};
    memcpy(bytes.data(), &h, sizeof h);
    memcpy(bytes.data() + entries_at, e.data(), n * 24);
    memcpy(bytes.data() + text_at, texts.data(), texts.size());
  }
};

TEST(GpuTier, NamesNormaliseAndMatchByModelWord) {
  char out[256];
  struct Norm {
    const char* in;
    const char* out;
  } norms[] = {
      {"NVIDIA GeForce RTX-4090 (TM)", "nvidia geforce rtx 4090 tm"},
      {"  --AMD Radeon(TM) RX 580--  ", "amd radeon tm rx 580"},
      {"", ""},
  };
  for (const Norm& n : norms) {
    gpu_tier_normalize(n.in, out);
    EXPECT_STREQ(out, n.out);
  }
  std::string long_name(400, 'x');
  EXPECT_EQ(gpu_tier_normalize(long_name.c_str(), out), 255u);

  u32 scratch[64];
  EXPECT_EQ(edit_distance("kitten", 6, "sitting", 7, scratch), 3u);
  EXPECT_EQ(edit_distance("", 0, "abc", 3, scratch), 3u);
  EXPECT_EQ(edit_distance("same", 4, "same", 4, scratch), 0u);

  TierTable t({{"nvidia geforce rtx 4090", "4090", 240, 0},
               {"nvidia geforce rtx 4090 laptop gpu", "4090", 90, 1},
               {"nvidia geforce gtx 1050", "1050", 29, 0},
               {"amd radeon rx 580", "580", 45, 0},
               {"amd radeon rx 5800", "5800", 10, 0},
               {"intel hd graphics 4000", "4000", 5, 0}});
  struct Look {
    const char* name;
    b32 mobile;
    u32 tier;
  } looks[] = {
      {"NVIDIA GeForce RTX-4090 (TM)", 0, 4},
      {"NVIDIA GeForce RTX 4090 Laptop GPU", 1, 4},   // 90 fps among the mobile rows
      {"NVIDIA GeForce GTX 1050 Ti", 0, 2},           // 29 fps
      {"AMD Radeon RX 580 Series", 0, 3},             // "580" is a word, not part of "5800"
      {"AMD Radeon RX 5800 XT", 0, 1},
      {"Intel(R) HD Graphics 4000", 0, 1},
      {"NVIDIA GeForce RTX 40900", 0, 0},             // no model word matches
      {"llvmpipe (LLVM 15.0.6, 256 bits)", 0, 0},
      {"", 0, 0},
  };
  for (const Look& l : looks) EXPECT_EQ(gpu_tier_lookup(t.blob(), l.name, l.mobile), l.tier) << l.name;
  EXPECT_EQ(gpu_tier_lookup(nullptr, "NVIDIA GeForce RTX 4090", 0), 0u);
}

TEST(GpuTierDeathTest, MistypedEntriesStop) {
  TierTable t({{"amd radeon rx 580", "580", 45, 0}});
  GpuTierTableBlob* h = (GpuTierTableBlob*)t.bytes.data();
  h->entries.typehash = fnv1a32("SomethingElse");
  EXPECT_DEATH(gpu_tier_lookup(h, "AMD Radeon RX 580", 0), "BlobPtr type mismatch. Expected 'GpuTierEntryBlob'");
  h->entries.typehash = fnv1a32("GpuTierEntryBlob");
  h->entries.size = 30;
  EXPECT_DEATH(gpu_tier_lookup(h, "AMD Radeon RX 580", 0), "BlobPtr size not aligned to type_size. Total 30, Type Size 24, Remained 6");
}

// The folder README's figure for the tier table is the embedded table's row count.
TEST(EmbeddedBlobs, ReadmeGivesTheTierTableRows) {
  const GpuTierTableBlob* t = embed_gpu_tier_table();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->entries.size / 24, readme_figure("src/engine/rendering/README.md", " adapter rows"));
}

TEST(EmbeddedBlobs, TierTableIsACompleteBlob) {
  const GpuTierTableBlob* t = embed_gpu_tier_table();
  ASSERT_TRUE(t);
  EXPECT_EQ(((uintptr_t)t) % 16, 0u);
  EXPECT_EQ(memcmp(t->header.magic, BLOB_ASSET_MAGIC, 8), 0);
  EXPECT_EQ(t->header.version, 23u);
  EXPECT_EQ(t->header.asset_size, (u64)embed_gpu_tier_table_size());
  EXPECT_EQ(t->header.asset_type_hash, (u64)fnv1a32("GpuTierTableBlob"));
  ASSERT_EQ(t->entries.size % 24, 0u);
  const u32 count = t->entries.size / 24;
  EXPECT_GT(count, 50u);
  const GpuTierEntryBlob* e = (const GpuTierEntryBlob*)((const u8*)&t->entries + t->entries.offset);
  const u8* end = (const u8*)t + t->header.asset_size;
  char norm[256];
  for (u32 i = 0; i < count; i++) {
    const char* name = (const char*)&e[i].name + e[i].name.offset;
    const char* model = (const char*)&e[i].model + e[i].model.offset;
    // Every text lies inside the blob, ends with its NUL and is already in normalised form.
    ASSERT_LE((const u8*)name + e[i].name.len + 1, end) << i;
    ASSERT_LE((const u8*)model + e[i].model.len + 1, end) << i;
    EXPECT_EQ(name[e[i].name.len], 0) << i;
    gpu_tier_normalize(name, norm);
    EXPECT_STREQ(norm, name) << i;
    EXPECT_GT(e[i].model.len, 0u) << name;
    EXPECT_NE(std::string(name).find(model), std::string::npos) << name;
    EXPECT_GT(e[i].fps_1080p, 0.0f) << name;
    EXPECT_EQ(e[i].mobile, 0) << name;
  }
}

// The names the Linux drivers report, looked up in the embedded table.
TEST(EmbeddedBlobs, TierTableKnowsTheLinuxAdapters) {
  struct Look {
    const char* adapter;
    u32 tier;
  } looks[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", 1},             // lavapipe: the lowest tier
      {"llvmpipe (LLVM 19.1.7, 128 bits)", 1},
      {"SwiftShader Device (Subzero) (0x0000C0DE)", 1},
      {"AMD Radeon RX 6800 XT (RADV NAVI21)", 4},
      {"AMD Radeon RX 580 Series (RADV POLARIS10)", 3},
      {"AMD Radeon RX 6500 XT (RADV NAVI24)", 3},          // not the plain 6500 or the 6600
      {"AMD Radeon Graphics (RADV RENOIR)", 2},
      {"AMD Custom GPU 0405 (RADV VANGOGH)", 2},
      {"AMD Radeon Vega 8 Graphics (RADV RAVEN)", 1},
      {"Intel(R) UHD Graphics 620 (KBL GT2)", 1},
      {"Intel(R) Iris(R) Xe Graphics (TGL GT2)", 2},
      {"Intel(R) Arc(tm) A770 Graphics (DG2)", 4},
      {"Intel(R) Arc(tm) A380 Graphics (DG2)", 3},
      {"NVK GA106", 4},
      {"NVK GP106", 1},                                   // boot clocks under nouveau
      {"NVIDIA GeForce RTX 3060", 4},
      {"NVIDIA GeForce GTX 1050 Ti", 3},                  // the Ti row, not the plain 1050's
      {"NVIDIA GeForce GTX 1050", 2},
      {"NVIDIA GeForce GTX 1060 6GB", 3},
      {"NVIDIA GeForce GT 1030", 2},
      {"Virtio-GPU Venus (Unknown)", 0},                  // not in the table: the start ignores it
  };
  for (const Look& l : looks) EXPECT_EQ(gpu_tier_lookup(embed_gpu_tier_table(), l.adapter, 0), l.tier) << l.adapter;
}

TEST(EmbeddedBlobs, MaterialShadersDeclareTheirProperties) {
  u32 standard_size = 0;
  const struct {
    const MaterialShaderBlobAsset* blob;
    std::vector<std::string> names;
  } cases[] = {
      {renderer_standard_material_shader(&standard_size),
       {"color", "metallic", "smoothness", "emission_color", "emission_intensity", "albedo", "normal_map", "orm_map",
        "occlusion_strength", "alpha_cutoff_offset", "emission_map"}},
      {renderer_sky_atmosphere_material_shader(), {"qn_sky_view_lut", "qn_sky_transmittance_lut"}},
  };
  EXPECT_EQ(standard_size, (u32)cases[0].blob->header.asset_size);
  for (const auto& c : cases) {
    const MaterialShaderBlobAsset* b = c.blob;
    ASSERT_TRUE(b);
    EXPECT_EQ(memcmp(b->header.magic, BLOB_ASSET_MAGIC, 8), 0);
    EXPECT_EQ(b->header.version, 23u);
    EXPECT_EQ(b->header.asset_type_hash, (u64)fnv1a32("MaterialShaderBlobAsset"));
    ASSERT_EQ(b->properties.type_size, (u32)sizeof(MaterialShaderPropertyBlob));
    const u32 n = b->properties.size / b->properties.type_size;
    const MaterialShaderPropertyBlob* p =
        (const MaterialShaderPropertyBlob*)((const u8*)&b->properties + b->properties.offset);
    std::vector<std::string> names;
    for (u32 i = 0; i < n; i++) names.emplace_back((const char*)&p[i].name + p[i].name.offset, p[i].name.len);
    EXPECT_EQ(names, c.names);
  }
}

// The engine shell's side: a focused window and no frame statistics yet.
b32 shell_inputs(void* user, RendererQualityInputs* out) {
  out->graphics_mode = *(u32*)user;
  out->focused = 1;
  return 1;
}

// A shell running before its context exists (or after it is gone).
b32 no_context(void*, RendererQualityInputs* out) {
  out->focused = 0;  // must not be read
  return 0;
}

struct QualityRenderer : GpuTest {
  alignas(64) LaneBarrier barrier{};
  u32 graphics_mode = 0;
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
    renderer_set_quality_inputs_callback(shell_inputs, &graphics_mode);
  }
  void TearDown() override {
    renderer_set_quality_inputs_callback(nullptr, nullptr);
    GpuTest::TearDown();
  }
  RendererState* make(RendererInitDesc d = {}) {
    if (!d.max_submesh_instances) d.max_submesh_instances = 256;
    if (!d.max_model_instances) d.max_model_instances = 64;
    return renderer_init(&d);
  }
};

TEST_F(QualityRenderer, HardwareStartOnLavapipeIsLow) {
  RendererState* r = make();
  ASSERT_EQ(renderer_get_quality(r), (u32)RENDERER_QUALITY_NONE);
  std::string log = logged([&] { renderer_quality_frame(r, nullptr); });
  EXPECT_EQ(renderer_get_quality(r), (u32)RENDERER_QUALITY_LOW);
  EXPECT_STREQ(renderer_quality_state(r)->c->reason, "hardware start");
  EXPECT_NE(log.find("renderer quality: hardware start low (adapter '"), std::string::npos) << log;
  EXPECT_NE(log.find("type 3, memory"), std::string::npos) << log;
  // The adapter this machine reports stands in the table's lowest tier.
  EXPECT_EQ(gpu_tier_lookup(embed_gpu_tier_table(), gpu_device_info().adapter_name, 0), 1u)
      << gpu_device_info().adapter_name;
  // The same level before any renderer exists, for an app without saved settings; the tier logged.
  log = logged([&] { EXPECT_EQ(renderer_quality_device_level(1280 * 720), (u32)RENDERER_QUALITY_LOW); });
  EXPECT_NE(log.find("renderer quality: the device's level low (adapter '"), std::string::npos) << log;
  EXPECT_NE(log.find("tier 1, type 3, display 921600 px"), std::string::npos) << log;
  // A fixed level, another graphics mode, no engine shell or no context never run the controller.
  RendererInitDesc fixed = {};
  fixed.quality_fixed = 1;
  RendererState* f = make(fixed);
  graphics_mode = 1;
  RendererState* g = make();
  graphics_mode = 0;
  renderer_set_quality_inputs_callback(nullptr, nullptr);
  RendererState* h = make();
  renderer_set_quality_inputs_callback(no_context, nullptr);
  RendererState* i = make();
  for (RendererState* off : {f, g, h, i}) {
    EXPECT_TRUE(renderer_quality_state(off)->controller_off);
    renderer_quality_frame(off, nullptr);
    EXPECT_EQ(renderer_get_quality(off), (u32)RENDERER_QUALITY_NONE);
  }
}

// Lavapipe is a software device: the renderer starts at the floor of the render scale, the app's
// scale is the ceiling (a lower one pulls the scale down with it), the controller's scale reaches
// the render size between frames, and a fixed level keeps the app's scale.
TEST_F(QualityRenderer, SoftwareDeviceRendersFromTheScaleFloor) {
  RendererState* r = nullptr;
  std::string log = logged([&] { r = make(); });
  QualityController* c = renderer_quality_state(r)->c;
  ASSERT_TRUE(c->scale_owned);
  EXPECT_NE(log.find("renderer quality: a software device: render scale 50 percent, the floor (ceiling 100 percent)"),
            std::string::npos)
      << log;
  renderer_quality_frame(r, nullptr);
  EXPECT_EQ(renderer_current_render_width(r), 8u);
  EXPECT_EQ(renderer_current_render_height(r), 8u);
  EXPECT_FLOAT_EQ(renderer_get_render_scale(r), 0.5f);
  renderer_set_render_scale(r, 0.75f);  // the player's choice: the ceiling, not the size
  renderer_quality_frame(r, nullptr);
  EXPECT_EQ(renderer_current_render_width(r), 8u);
  EXPECT_FLOAT_EQ(c->scale_ceiling, 0.75f);
  EXPECT_FLOAT_EQ(renderer_requested_render_scale(r), 0.75f);
  c->scale = 0.75f;  // as a calibration step up would leave it
  renderer_quality_frame(r, nullptr);
  EXPECT_EQ(renderer_current_render_width(r), 12u);
  renderer_set_render_scale(r, 0.25f);  // below the floor: the floor follows
  EXPECT_EQ(renderer_current_render_width(r), 4u);
  renderer_quality_frame(r, nullptr);
  EXPECT_FLOAT_EQ(c->scale, 0.25f);
  EXPECT_FLOAT_EQ(c->scale_floor, 0.25f);
  renderer_set_render_scale(r, 1.0f);
  renderer_quality_frame(r, nullptr);
  EXPECT_EQ(renderer_current_render_width(r), 8u);  // back at the floor; raised again only when frames allow
  // Fixed by the app: its scale holds; dynamic again: the controller's scale returns.
  renderer_set_quality_mode(r, 1);
  renderer_quality_frame(r, nullptr);
  EXPECT_EQ(renderer_current_render_width(r), 16u);
  renderer_set_quality_mode(r, 0);
  renderer_quality_frame(r, nullptr);
  EXPECT_EQ(renderer_current_render_width(r), 8u);

  RendererInitDesc fixed = {};
  fixed.quality_fixed = 1;
  RendererState* f = make(fixed);
  EXPECT_FALSE(renderer_quality_state(f)->c->scale_owned);
  renderer_quality_frame(f, nullptr);
  EXPECT_EQ(renderer_current_render_width(f), 16u);
}

TEST_F(QualityRenderer, SetQualityClampsAndTellsTheFeatures) {
  RendererState* r = make();
  static u32 seen = 99;
  RendererFeatureDesc fd = {};
  fd.name = "quality_probe";
  fd.quality_changed = [](RendererState*, u32 q, void*) { seen = q; };
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  renderer_set_quality(r, 9, 0);
  EXPECT_EQ(renderer_get_quality(r), (u32)RENDERER_QUALITY_ULTRA);
  EXPECT_EQ(seen, (u32)RENDERER_QUALITY_ULTRA);
}

// The app's controls: the target frame rate (negative refused, 0 follows the app), the mode
// (repeats and values past 1 ignored) and the preset, logged as the fixed or dynamic mode has it.
TEST_F(QualityRenderer, AppControlsAndTheirTexts) {
  RendererState* r = make();
  std::string log = logged([&] { renderer_set_quality_target_fps(r, 30); });
  EXPECT_FLOAT_EQ(renderer_quality_state(r)->c->budget_ms, 1000.0f / 30.0f);
  EXPECT_FALSE(renderer_quality_state(r)->follow_display);
  EXPECT_NE(log.find("renderer quality: 33.33 ms GPU budget (30 fps, set by the app)"), std::string::npos) << log;
  log = logged([&] { renderer_set_quality_target_fps(r, -1); });
  EXPECT_NE(log.find("renderer_set_quality_target_fps: -1 refused; 0 follows the app's frame rate"), std::string::npos)
      << log;
  EXPECT_FLOAT_EQ(renderer_quality_state(r)->c->budget_ms, 1000.0f / 30.0f);
  renderer_set_quality_target_fps(r, 0);
  EXPECT_TRUE(renderer_quality_state(r)->follow_display);

  log = logged([&] {
    renderer_set_quality_mode(r, 1);
    renderer_set_quality_mode(r, 1);
    renderer_set_quality_mode(r, 2);
  });
  EXPECT_EQ(count_in(log, "renderer quality: fixed at none"), 1u) << log;
  EXPECT_FALSE(renderer_quality_state(r)->dynamic);
  log = logged([&] {
    renderer_set_quality_preset(r, 7);
    renderer_set_quality_preset(r, 3);
  });
  EXPECT_EQ(renderer_get_quality(r), (u32)RENDERER_QUALITY_ULTRA);
  EXPECT_EQ(count_in(log, "renderer quality: fixed at ultra (set by the app)"), 1u) << log;  // a change only

  // Back to dynamic: calibration starts again from the level in use.
  QualityController* c = renderer_quality_state(r)->c;
  c->ceiling = 2;
  c->phase = 2;
  c->recheck_pending = 1;
  log = logged([&] { renderer_set_quality_mode(r, 0); });
  EXPECT_NE(log.find("renderer quality: dynamic at ultra"), std::string::npos) << log;
  EXPECT_EQ(c->ceiling, 4);
  EXPECT_EQ(c->phase, 0u);
  EXPECT_EQ(c->recheck_pending, 0);
  c->ceiling = 1;
  log = logged([&] { renderer_set_quality_preset(r, 0); });
  EXPECT_NE(log.find("renderer quality: dynamic from low (set by the app)"), std::string::npos) << log;
  EXPECT_EQ(c->level, (i32)RENDERER_QUALITY_LOW);
  EXPECT_EQ(c->ceiling, 4);
  EXPECT_STREQ(c->reason, "set by the app");
}

TEST(QualityStart, VendorTable) {
  struct Case {
    const char *vendor, *arch;
    u32 level, matched;
  } cases[] = {
      {"NVIDIA", "kepler", 0, 1},   {"nvidia", "pascal", 1, 1},    {"Nvidia", "blackwell", 2, 1},
      {"nvidia", "volta", 1, 0},    {"AMD", "rdna-1", 2, 1},       {"amd", "rdna-2", 2, 1},
      {"amd", "rdna-3", 2, 1},      {"amd", "rdna-4", 2, 1},       {"amd", "gcn-5", 1, 0},
      {"Intel", "xe-2hpg", 2, 1},   {"intel", "", 1, 0},           {"intel", "gen-9", 0, 0},
      {"apple", "common-3", 0, 0},  {"Apple", "m3", 1, 0},         {"qualcomm", "adreno", 0, 0},
      {"ARM", "", 0, 0},            {"mesa", "llvmpipe", 1, 0},    {"nvidia", "Kepler", 1, 0},  // arch exact
  };
  for (const Case& c : cases) {
    RendererQualityStart s = renderer_quality_vendor_level(c.vendor, c.arch);
    EXPECT_EQ(s.level, c.level) << c.vendor << " " << c.arch;
    EXPECT_EQ(s.matched, c.matched) << c.vendor << " " << c.arch;
  }
}

// The controller raises the level (and with it the render scale of its upscale mode) one step a
// window, only when the window's median leaves room for the next level's cost, and only through
// probation; a level that failed probation is never tried again. Counted 16 ms frames with the
// GPU times given; a software device's seconds-long frames never raise anything.
TEST(QualityController, FramesThatAllowRaiseOneLevelAWindowUpToWhatFits) {
  Driver d(RENDERER_QUALITY_LOW);
  struct Stage {
    f32 gpu_ms;
    u32 result;
    i32 level_after;
    const char* reason;
  } stages[] = {
      {4.0f, 3, 1, "calibrate headroom: trying a level up"},  // 4 < 0.9 x 16.67 / 1.34
      {5.5f, 3, 2, "calibrate headroom: trying a level up"},  // medium fits; 5.5 < 15 / 1.89
      {9.0f, 3, 3, "calibrate headroom: trying a level up"},  // high fits; 9 < 15 / 1.39
      {17.0f, 2, 2, "probation over budget: back down, this level is the ceiling"},
  };
  for (const Stage& st : stages) {
    d.s.gpu_ms = st.gpu_ms;
    u32 r = 0;
    int frames = 0;
    while ((r = d.step()) == 0 && frames < 1000) frames++;
    // 31 frames until 500 ms have passed since the change, then a window of 60 samples.
    EXPECT_EQ(frames + 1, 91) << st.gpu_ms;
    EXPECT_EQ(r, st.result) << st.gpu_ms;
    EXPECT_EQ(d.c.level, st.level_after) << st.gpu_ms;
    EXPECT_STREQ(d.c.reason, st.reason);
  }
  EXPECT_EQ(d.c.ceiling, (i32)RENDERER_QUALITY_ULTRA);
  EXPECT_NEAR(d.c.cost_ratio[RENDERER_QUALITY_MEDIUM - 1], 5.5f / 4.0f, 1e-5);
  EXPECT_NEAR(d.c.cost_ratio[RENDERER_QUALITY_HIGH - 1], 9.0f / 5.5f, 1e-5);
  // Settled under the ceiling: a minute of fast frames at HIGH raises nothing.
  d.s.gpu_ms = 2.0f;
  for (int i = 0; i < 3750; i++) ASSERT_NE(d.step(), 3u) << i;
  EXPECT_EQ(d.c.level, (i32)RENDERER_QUALITY_HIGH);

  // A median on the threshold stays: LOW's next level costs 1.34 times as much.
  for (f32 gpu : {11.19f, 11.21f}) {
    Driver t(RENDERER_QUALITY_LOW);
    t.s.gpu_ms = gpu;
    u32 r = 0;
    for (int i = 0; i < 1000 && r == 0; i++) r = t.step();
    EXPECT_EQ(r, gpu < 11.2f ? 3u : 1u) << gpu;
    EXPECT_EQ(t.c.level, gpu < 11.2f ? 1 : 0) << gpu;
  }

  // Seconds-long GPU-bound frames at LOW: settled over budget, never a level up.
  Driver slow(RENDERER_QUALITY_LOW);
  const f32 gpu[4] = {1300, 1900, 1500, 2400};
  u32 raised = 0, settled = 0;
  for (int i = 0; i < 200; i++) {
    slow.s.gpu_ms = gpu[i % 4];
    slow.s.frame_ms = slow.s.gpu_ms + 200;
    const u32 r = slow.step(slow.s.frame_ms);
    raised += r == 3;
    settled += r == 1;
  }
  EXPECT_EQ(raised, 0u);
  EXPECT_GT(settled, 0u);
  EXPECT_EQ(slow.c.level, (i32)RENDERER_QUALITY_LOW);
}

// One calibration window and what it decides, at a budget of 16.67 ms.
TEST(QualityController, CalibrationDecidesFromOneWindow) {
  struct Case {
    const char* what;
    i32 level;
    u32 phase;
    f32 probe;  // the median before a step up (probation)
    std::vector<f32> samples;
    u32 result;
    i32 level_after;
    const char* reason;
  } cases[] = {
      {"10 samples: p50 is sorted index 5; ultra fits", 3, 0, 0,
       {10.9f, 10.1f, 10.5f, 10.0f, 10.3f, 10.8f, 10.2f, 10.4f, 10.6f, 10.7f}, 1, 3, "calibrated: fits"},
      {"one sample is all three percentiles", 0, 0, 0, {20.0f}, 1, 0, "over budget at the lowest level"},
      {"a spread of 3.1 is noisy", 1, 0, 0, {9, 10, 11, 11.5f, 11.8f, 12, 12.5f, 12.8f, 13, 13.1f}, 0, 1, nullptr},
      {"a spread of 3.0 is not", 1, 0, 0, {9, 10, 11, 11.5f, 11.8f, 12, 12.5f, 12.8f, 12.9f, 13}, 1, 1,
       "calibrated: fits"},
      {"8 ms at medium settles: high would not fit", 1, 0, 0, {8}, 1, 1, "calibrated: fits"},
      {"7.9 ms at medium tries high", 1, 0, 0, {7.9f}, 3, 2, "calibrate headroom: trying a level up"},
      {"probation over budget backs down", 2, 1, 5, {16}, 2, 1,
       "probation over budget: back down, this level is the ceiling"},
  };
  for (const Case& c : cases) {
    QualityController q;
    renderer_quality_reset(&q, 60);
    q.budget_ms = 16.67f;
    q.level = c.level;
    q.phase = c.phase;
    q.probe_median = c.probe;
    for (f32 v : c.samples) q.gpu_samples[q.window_samples++] = v;
    QualitySample s = {};
    s.now_ms = 10000;
    EXPECT_EQ(renderer_quality_calibrate(&q, &s), c.result) << c.what;
    EXPECT_EQ(q.level, c.level_after) << c.what;
    EXPECT_EQ(q.window_samples, 0u) << c.what;
    if (c.reason) {
      EXPECT_STREQ(q.reason, c.reason) << c.what;
    }
  }
  // p50 of the ten: index 5.
  QualityController q;
  renderer_quality_reset(&q, 60);
  q.level = 3;
  for (f32 v : cases[0].samples) q.gpu_samples[q.window_samples++] = v;
  QualitySample s = {};
  renderer_quality_calibrate(&q, &s);
  EXPECT_FLOAT_EQ(q.last_median, 10.5f);
  // Learnt ratios stay in [1.05, 4].
  for (f32 p50 : {100.0f, 5.0f}) {
    renderer_quality_reset(&q, 1);
    q.level = 2;
    q.phase = 1;
    q.probe_median = 5;
    q.gpu_samples[q.window_samples++] = p50;
    renderer_quality_calibrate(&q, &s);
    EXPECT_FLOAT_EQ(q.cost_ratio[2 - 1], p50 > 5 ? 4.0f : 1.05f);
  }
}

}  // namespace
