// Capture taps and pacing the mix by video frames.
#include "audio/audio_test_support.h"

using namespace audio_test;

namespace {

using Capture = MixerTest;

// The register callback captures nothing, so it hands its findings over through this list. The
// list outlives a test, which is why the test clears it before use.
std::vector<std::pair<std::string, void*>> g_registered;

TEST_F(Capture, MixOutputIsOfferedToTheEngineRegistry) {
  g_registered.clear();
  // Set before init(), because the offer is made while the mixer comes up, and reset afterwards so
  // that a later mixer does not write into the list.
  audio_set_register_fn([](const char* name, void* pointer) { g_registered.push_back({name, pointer}); });
  init();
  audio_set_register_fn(nullptr);
  ASSERT_EQ(g_registered.size(), 1u);
  EXPECT_EQ(g_registered[0].first, "AudioMixOutput");
  EXPECT_EQ(g_registered[0].second, (void*)mix);
  EXPECT_EQ(mix->sample_rate, 48000u);
  EXPECT_EQ(mix->channels, 2u);
}

// Tap ids start at 1 and 0 means refused. init() has already opened tap 1, so three more calls
// fill the four slots.
TEST_F(Capture, FifthTapIsRefusedAndAClosedOneIsReused) {
  init();
  ASSERT_EQ(tap, 1u);
  EXPECT_EQ(audio_capture_begin(mix), 2u);
  EXPECT_EQ(audio_capture_begin(mix), 3u);
  EXPECT_EQ(audio_capture_begin(mix), 4u);
  std::string log = logged([&] { EXPECT_EQ(audio_capture_begin(mix), 0u); });
  EXPECT_NE(log.find("audio_capture_begin: all 4 captures are in use"), std::string::npos) << log;
  audio_capture_end(mix, 3);
  audio_capture_end(mix, 9);  // not a tap: ignored
  EXPECT_EQ(audio_capture_begin(mix), 3u);
  // Starts at 7 so that the 0 read below proves a refused take still writes the count.
  u32 frames = 7;
  EXPECT_EQ(audio_capture_take(mix, 0, &frames), nullptr);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(audio_capture_take(mix, 5, &frames), nullptr);
}

TEST_F(Capture, TapGrowsToHoldEveryBlockItWasNotTaken) {
  // A 48 kHz record: taps start with half a second, 24,000 frames.
  AudioMixOutput m{};
  m.allocator = &alloc;
  m.sample_rate = 48000;
  m.channels = 2;
  u32 t = audio_capture_begin(&m);
  ASSERT_EQ(t, 1u);
  EXPECT_EQ(m.taps[0].capacity, 24000u);
  // 23,500 of the 24,000 frames are filled, so the next 1,000 need 24,500 and the capacity doubles
  // to 48,000. Each sample holds its own index, so a lost or shifted one shows after the growth.
  std::vector<f32> block(23500 * 2);
  for (size_t i = 0; i < block.size(); i++) block[i] = (f32)i;
  audio_capture_append(&m, block.data(), 23500);
  std::vector<f32> more(1000 * 2, -1.0f);
  audio_capture_append(&m, more.data(), 1000);
  EXPECT_EQ(m.taps[0].capacity, 48000u);
  u32 frames = 0;
  const f32* s = audio_capture_take(&m, t, &frames);
  ASSERT_EQ(frames, 24500u);
  EXPECT_EQ(s[23499 * 2 + 1], (f32)(23499 * 2 + 1)) << "the contents survive the growth";
  EXPECT_EQ(s[23500 * 2], -1.0f);
  audio_capture_take(&m, t, &frames);
  EXPECT_EQ(frames, 0u) << "taking empties the tap";
}

TEST_F(Capture, PacedUpdatesMixOneVideoFrameOfAudioEach) {
  init();
  ASSERT_TRUE(audio_system_pace_begin(mix, 60));
  u32 frames = 0;
  for (int i = 0; i < 3; i++) {
    audio_system_update(&sys, 1.0f / 60);
    audio_capture_take(mix, tap, &frames);
    EXPECT_EQ(frames, 800u);
  }
  audio_system_update(&sys, 0);
  audio_capture_take(mix, tap, &frames);
  EXPECT_EQ(frames, 0u) << "dt 0 mixes nothing";
  EXPECT_EQ(mix->paced_video_frames, 3u) << "and counts no video frame";
  audio_system_pace_end(mix);

  // 48000 / 144 is 333.33, so blocks alternate between 333 and 334 frames. The remainder has to
  // carry over: 96 x 333 + 48 x 334 = 48000 exactly.
  ASSERT_TRUE(audio_system_pace_begin(mix, 144));
  u64 total = 0;
  for (int i = 0; i < 144; i++) {
    audio_system_update(&sys, 1.0f / 144);
    audio_capture_take(mix, tap, &frames);
    EXPECT_TRUE(frames == 333 || frames == 334) << frames;
    total += frames;
  }
  EXPECT_EQ(total, 48000u);
}

// Begins at the same rate are counted and each needs its own end. A refused begin leaves the depth
// at 2, and an end at depth 0 stays at 0 instead of wrapping the unsigned count.
TEST_F(Capture, PacingNestsAtOneRateAndRefusesAnother) {
  init();
  EXPECT_FALSE(audio_system_pace_begin(mix, 0));
  ASSERT_TRUE(audio_system_pace_begin(mix, 60));
  ASSERT_TRUE(audio_system_pace_begin(mix, 60));
  std::string log = logged([&] { EXPECT_FALSE(audio_system_pace_begin(mix, 30)); });
  EXPECT_NE(log.find("audio_system_pace_begin: already paced at 60 fps, asked for 30"), std::string::npos) << log;
  EXPECT_EQ(mix->pace_fps, 60u);
  EXPECT_EQ(mix->pace_depth, 2u);
  audio_system_pace_end(mix);
  EXPECT_EQ(mix->pace_fps, 60u) << "one recording still paces";
  audio_system_pace_end(mix);
  EXPECT_EQ(mix->pace_fps, 0u);
  audio_system_pace_end(mix);
  EXPECT_EQ(mix->pace_depth, 0u);
}

TEST_F(Capture, WithoutAnOutputTheTapIsFedGameTime) {
  init();
  ASSERT_FALSE(os_audio_valid());
  u32 frames = 0;
  u64 total = 0;
  for (int i = 0; i < 60; i++) {
    audio_system_update(&sys, 1.0f / 60);
    audio_capture_take(mix, tap, &frames);
    total += frames;
  }
  EXPECT_NEAR((double)total, 48000.0, 1.0) << "the fraction is carried between updates";
  audio_capture_end(mix, tap);
  // With its one tap closed and no device, the mixer has no consumer, so the frame counter must
  // stand still.
  u64 before = sys.frames_mixed;
  audio_system_update(&sys, 1.0f / 60);
  EXPECT_EQ(sys.frames_mixed, before) << "no tap and no output: nothing is mixed";
}

}  // namespace
