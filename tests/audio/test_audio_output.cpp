// The mixer end to end: through the SDL output's "disk" driver into a file that sox measures.
#include <stdio.h>

#include "audio/audio_test_support.h"

using namespace audio_test;

namespace {

struct DiskMix : MixerTest {
  TempDir dir{"qn_audio_out"};
  std::string file;
  void SetUp() override {
    MixerTest::SetUp();
    file = dir / "mix.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  }
  void TearDown() override {
    os_audio_shutdown();
    unsetenv("SDL_DISKAUDIOFILE");
    MixerTest::TearDown();
  }
  // Runs frames at 60 per second of wall time for `seconds`, then closes the output.
  void run(f32 seconds) {
    for (int i = 0; i < (int)(seconds * 60); i++) {
      audio_system_update(&sys, 1.0f / 60);
      os_sleep_us(16667);
    }
    os_audio_shutdown();
  }
  // sox's "Max level" and "Min level" rows: overall, left, right.
  std::vector<double> sox_row(const char* row) {
    std::string cmd = "sox -t raw -e floating-point -b 32 -c 2 -r 48000 '" + file + "' -n stats 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<double> out;
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
      if (strncmp(line, row, strlen(row))) continue;
      double a, b, c;
      if (sscanf(line + strlen(row), "%lf %lf %lf", &a, &b, &c) == 3) out = {a, b, c};
    }
    if (p) pclose(p);
    return out;
  }
};

TEST_F(DiskMix, ToneHardLeftPeaksAtTheClippedLevel) {
  init();
  ASSERT_TRUE(os_audio_valid());
  std::vector<i16> tone(4410);  // 441 Hz: exactly 100 frames a period, so the loop is seamless
  for (u32 i = 0; i < tone.size(); i++) tone[i] = (i16)lrint(16384 * sin(2 * M_PI * i / 100.0));
  AudioPlayDesc d{};
  d.pan = -1;
  d.loop = 1;
  audio_play(&sys, pcm(tone), &d);
  run(0.5f);
  std::vector<double> max = sox_row("Max level");
  ASSERT_EQ(max.size(), 3u) << "sox stats gave no levels";
  EXPECT_NEAR(max[1], 0.401, 0.001);
  EXPECT_EQ(max[2], 0.0);
  EXPECT_GT(sys.frames_pushed, 10000u);
}

TEST_F(DiskMix, NoVoiceIsSilence) {
  init();
  ASSERT_TRUE(os_audio_valid());
  run(0.25f);
  std::vector<double> max = sox_row("Max level");
  std::vector<double> min = sox_row("Min level");
  ASSERT_EQ(max.size(), 3u);
  EXPECT_EQ(max[0], 0.0);
  EXPECT_EQ(min[0], 0.0);
  EXPECT_EQ(sys.frames_pushed, 0u) << "a block with no voice and no effect is not pushed";
}

// ---- output pacing against a simulated device --------------------------------------------------

// The sound device as the output drives it: a device queue kept topped up to 2048 frames from
// whole 2048-frame staging buffers of the packet FIFO, silence when the FIFO has no whole buffer.
struct FakeOutput {
  static constexpr i64 kStaging = 2048;
  i64 capacity;
  i64 fifo = 0;      // frames mixed and not yet taken by the audio thread
  i64 staged = 0;    // frames of the current staging buffer not yet queued
  bool staged_audible = false;
  i64 device = 0;    // audible frames queued in the device
  i64 played = 0, silent_after_start = 0, longest_gap = 0, gap = 0;
  explicit FakeOutput(i64 cap) : capacity(cap) {}
  i64 writable() const { return capacity - fifo; }
  // Plays `frames` of device time in quarter-buffer steps, as the audio thread wakes.
  void play(i64 frames) {
    for (i64 done = 0; done < frames; done += 512) {
      i64 step = frames - done < 512 ? frames - done : 512;
      i64 heard = device < step ? device : step;
      device -= heard;
      played += heard;
      if (played > 0 && heard < step) {
        silent_after_start += step - heard;
        gap += step - heard;
        if (gap > longest_gap) longest_gap = gap;
      } else if (heard == step) {
        gap = 0;
      }
      while (device < kStaging) {
        if (staged == 0) {
          staged_audible = fifo >= kStaging;
          if (staged_audible) fifo -= kStaging;
          staged = kStaging;
        }
        i64 take = kStaging - device < staged ? kStaging - device : staged;
        staged -= take;
        if (staged_audible) device += take;
        else break;  // silence reaches the device: nothing audible is queued
      }
    }
  }
  // One game frame of dt seconds: the mixer tops the queue up, then the device plays dt.
  void frame(f32 dt) { frame(dt, dt); }
  // As the game runs it: the mixer sizes its block by the last frame's time (0 on the first
  // frame), then the device plays for as long as this frame takes.
  void frame(f32 last_dt, f32 takes) {
    const u32 mixed = audio_output_mix_frames(writable(), capacity, last_dt, 48000, updates++ == 0);
    fifo += mixed;
    pushed += mixed;
    play((i64)(takes * 48000));
  }
  i64 pushed = 0;
  u32 updates = 0;
};

// The queue the mixer opens the output with.
constexpr i64 kQueueFrames = (i64)AUDIO_OUTPUT_QUEUE_PACKETS * AUDIO_OUTPUT_PACKET_FRAMES;

TEST(OutputPacing, OrdinaryFramesKeepTheUsualLeadAndSlowFramesRaiseItBounded) {
  // The longest lead fits the queue beside the usual one.
  EXPECT_GE(kQueueFrames, (i64)(AUDIO_OUTPUT_LEAD_FRAMES + AUDIO_OUTPUT_MAX_LEAD_SECONDS * AUDIO_OUTPUT_RATE));
  const i64 cap = kQueueFrames;
  const i64 extra = cap - AUDIO_OUTPUT_LEAD_FRAMES;
  struct Case {
    i64 writable;
    f32 dt;
    u32 want;
  } cases[] = {
      {cap, 1.0f / 60, AUDIO_OUTPUT_LEAD_FRAMES},          // empty queue at 60 frames/s
      {cap - 800, 1.0f / 60, AUDIO_OUTPUT_LEAD_FRAMES - 800},
      {extra, 1.0f / 60, 0},                               // already the usual lead ahead
      {cap, 0, AUDIO_OUTPUT_LEAD_FRAMES},                  // a frame of no time
      {cap, 0.5f, 48000},                                  // twice the frame
      {cap - 10000, 0.3f, 28800 - 10000},
      {cap, 1.5f, 96000},                                  // a software GPU's frame
      {cap - 30000, 1.2f, 96000 - 30000},
      {cap, 3.0f, 96000},                                  // bounded at two seconds
      {0, 0.5f, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(audio_output_mix_frames(c.writable, cap, c.dt, 48000, 0), c.want) << c.writable << " " << c.dt;
  // An output started with the small default queue is filled as before.
  EXPECT_EQ(audio_output_mix_frames(8192, 8192, 0.5f, 48000, 0), 8192u);
  // The output's first update mixes nothing, whatever its dt.
  for (f32 dt : {0.0f, 4e-7f, 1.0f / 60, 0.73f}) EXPECT_EQ(audio_output_mix_frames(cap, cap, dt, 48000, 1), 0u) << dt;
}

TEST(OutputPacing, SlowFramesLeaveNoGapOnceTheFirstHasCome) {
  struct Run {
    const char* name;
    std::vector<f32> frames;
    i64 max_silence;  // frames
  } runs[] = {
      {"60 per second", std::vector<f32>(600, 1.0f / 60), 0},
      {"half-second frames", std::vector<f32>(40, 0.5f), 0},
      {"0.35 to 0.7 s frames", {0.5f, 0.35f, 0.7f, 0.4f, 0.7f, 0.6f, 0.35f, 0.7f, 0.5f, 0.65f, 0.4f, 0.7f}, 0},
      {"1.1 to 1.9 s frames", {1.2f, 1.1f, 1.9f, 1.4f, 1.1f, 1.8f, 1.5f, 1.9f, 1.3f}, 0},
      // Past the bound each frame falls silent for its time beyond two seconds, and for the part
      // of a staging buffer the queue could not fill, no more.
      {"2.5 s frames", std::vector<f32>(8, 2.5f), 8 * (24000 + 2048)},
  };
  for (const Run& r : runs) {
    FakeOutput out(kQueueFrames);
    // A second at 60 frames a second, then one slow frame to raise the lead: the first slow
    // frame cannot be foreseen.
    for (int i = 0; i < 60; i++) out.frame(1.0f / 60);
    EXPECT_EQ(out.silent_after_start, 0) << r.name;
    out.frame(r.frames[0]);
    i64 before = out.silent_after_start;
    for (f32 dt : r.frames) out.frame(dt);
    EXPECT_LE(out.silent_after_start - before, r.max_silence) << r.name;
  }
  // Without the raised lead the same half-second frames fall silent for most of each frame.
  FakeOutput small(64 * 128);
  for (int i = 0; i < 60; i++) small.frame(1.0f / 60);
  for (int i = 0; i < 10; i++) small.frame(0.5f);
  EXPECT_GT(small.silent_after_start, 5 * 24000 / 2);
  // The lead is only as long as the queue: one that holds a second and the usual lead leaves
  // 1.5 s frames silent for a fifth of their time.
  FakeOutput second(48000 + AUDIO_OUTPUT_LEAD_FRAMES);
  for (int i = 0; i < 60; i++) second.frame(1.0f / 60);
  for (int i = 0; i < 10; i++) second.frame(1.5f);
  EXPECT_GT(second.silent_after_start, 10 * 72000 / 5);
}

// A start: the first update's dt is the start-up's (next to 0), and the first frame is the
// slowest of the run. The device must not run dry once its sound has begun, whatever the first
// frame's length, and a quick start keeps the usual lead.
TEST(OutputPacing, AStartsSlowFirstFrameLeavesNoGap) {
  for (f32 first : {1.0f / 60, 0.25f, 0.73f, 0.92f, 2.0f, 5.0f}) {
    FakeOutput out(kQueueFrames);
    out.frame(4e-7f, first);
    EXPECT_EQ(out.pushed, 0) << "the first update waits for a frame " << first;
    f32 last = first;
    for (int i = 0; i < 120; i++) {
      out.frame(last, 1.0f / 60);
      if (i == 0 && first < 0.1f) {
        EXPECT_EQ(out.pushed, (i64)AUDIO_OUTPUT_LEAD_FRAMES) << "a quick start";
      }
      last = 1.0f / 60;
    }
    EXPECT_GT(out.played, 0) << first;
    EXPECT_EQ(out.silent_after_start, 0) << first;
    EXPECT_LE(out.fifo, (i64)AUDIO_OUTPUT_LEAD_FRAMES) << "back to the usual lead after " << first;
  }
  // Mixed at once with the usual lead, the sound of a 0.73 s first frame falls silent for most of it.
  FakeOutput old(kQueueFrames);
  old.fifo += audio_output_mix_frames(old.writable(), old.capacity, 4e-7f, 48000, 0);
  old.play((i64)(0.73f * 48000));
  EXPECT_GT(old.silent_after_start, (i64)(0.5f * 48000));
}

// A fixed time step: every frame's dt is 1/60 s while the frames take 0.3-0.6 s of wall time.
// The lead follows the wall time, so the device never runs dry; sized by dt alone it falls
// silent for most of each frame.
TEST(OutputPacing, AFixedStepsSlowFramesAreSizedByTheWallTime) {
  struct Case {
    f32 dt;
    u64 last_ns, now_ns;
    f32 want;
  } cases[] = {
      {1.0f / 60, 0, 5000000000ull, 1.0f / 60},                     // no earlier update
      {1.0f / 60, 1000000000ull, 1500000000ull, 0.5f},              // wall time longer
      {0.25f, 1000000000ull, 1100000000ull, 0.25f},                 // dt longer
      {1.0f / 60, 2000000000ull, 1000000000ull, 1.0f / 60},         // a clock that went back
  };
  for (const Case& c : cases)
    EXPECT_NEAR(audio_output_frame_seconds(c.dt, c.last_ns, c.now_ns), c.want, 1e-6f) << c.last_ns << " " << c.now_ns;

  const f32 takes[] = {0.4f, 0.3f, 0.6f, 0.45f, 0.55f, 0.3f, 0.6f, 0.5f};
  for (bool by_wall : {true, false}) {
    FakeOutput out(kQueueFrames);
    u64 now = 1000000000ull, last = 0;
    for (int i = 0; i < 60; i++) {
      const f32 seconds = audio_output_frame_seconds(1.0f / 60, last, now);
      out.frame(by_wall ? seconds : 1.0f / 60, 1.0f / 60);
      last = now;
      now += 16666667ull;
    }
    const i64 before = out.silent_after_start;
    for (int round = 0; round < 3; round++)
      for (f32 t : takes) {
        const f32 seconds = audio_output_frame_seconds(1.0f / 60, last, now);
        out.frame(by_wall ? seconds : 1.0f / 60, t);
        last = now;
        now += (u64)(t * 1e9);
      }
    if (by_wall) EXPECT_LE(out.silent_after_start - before, (i64)(0.4f * 48000)) << "only the first slow frame";
    else EXPECT_GT(out.silent_after_start - before, (i64)(5.0f * 48000));
  }
}

}  // namespace
