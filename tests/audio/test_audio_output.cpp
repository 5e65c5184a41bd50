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

}  // namespace
