// The audio output on SDL's "disk" driver, which writes what the device plays to a file: the
// packet FIFO's room, whole-buffer refills, the order of samples, and the set-up failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os/os_audio.h"
#include "support/qn_test_support.h"

namespace {

struct DiskAudio : ::testing::Test {
  TempDir dir{"qn_os_audio"};
  std::string file;
  void SetUp() override {
    file = dir / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  }
  void TearDown() override {
    os_audio_shutdown();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
  // Waits until the audio thread has handed the device `frames` more frames (its refills).
  static bool refilled(u64 frames) {
    u64 from = os_audio_frames_written();
    return wait_until([&] { return os_audio_frames_written() >= from + frames; });
  }
  std::vector<f32> played() {
    std::string bytes = read_whole_file(file);
    std::vector<f32> out(bytes.size() / 4);
    if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};

TEST_F(DiskAudio, DefaultsGiveSixtyFourPacketsAndAPartPacketIsNotPlayable) {
  os_audio_init(nullptr);
  ASSERT_TRUE(os_audio_valid());
  EXPECT_EQ(os_audio_sample_rate(), 48000u);
  EXPECT_EQ(os_audio_writable_frames(), 8192);
  std::vector<f32> block(100 * 2, 0.25f);
  EXPECT_EQ(os_audio_push(block.data(), 100), 100u);
  EXPECT_EQ(os_audio_writable_frames(), 8092);
  ASSERT_TRUE(refilled(3 * 2048)) << "several refills";
  EXPECT_EQ(os_audio_writable_frames(), 8092) << "a partly filled packet stays with the writer";
  EXPECT_EQ(os_audio_pending_frames(), 100u);
  EXPECT_TRUE(wait_until([] { return os_audio_frames_written() >= 4096; })) << "the device plays silence";
}

TEST_F(DiskAudio, FifteenPacketsWaitTheSixteenthRefillsAll) {
  os_audio_init(nullptr);
  ASSERT_TRUE(os_audio_valid());
  std::vector<f32> block(128 * 2 * 16, 0.5f);
  EXPECT_EQ(os_audio_push(block.data(), 128 * 15), 1920u);
  ASSERT_TRUE(refilled(2 * 2048));
  EXPECT_EQ(os_audio_writable_frames(), 8192 - 1920) << "15 packets are not a whole staging buffer";
  ASSERT_TRUE(wait_until([&] { return !played().empty(); }));
  std::vector<f32> so_far = played();
  EXPECT_FALSE(so_far.empty());
  for (f32 x : so_far) ASSERT_EQ(x, 0.0f) << "the device got silence";
  EXPECT_EQ(os_audio_push(block.data(), 128), 128u);
  EXPECT_TRUE(wait_until([] { return os_audio_writable_frames() == 8192; }))
      << "the next refill takes all 16 packets";
}

TEST_F(DiskAudio, PushedSamplesAppearInOrderInTheFile) {
  os_audio_init(nullptr);
  ASSERT_TRUE(os_audio_valid());
  const u32 frames = 2048 * 3;
  std::vector<f32> ramp(frames * 2);
  for (u32 i = 0; i < ramp.size(); i++) ramp[i] = (f32)(i + 1) / (f32)(ramp.size() + 1);
  u32 pushed = 0;
  while (pushed < frames) pushed += os_audio_push(ramp.data() + pushed * 2, frames - pushed);
  ASSERT_TRUE(wait_until([] { return os_audio_writable_frames() == 8192; }));
  ASSERT_TRUE(wait_until([] { return os_audio_pending_frames() == 0; }));
  ASSERT_TRUE(wait_until([&] { return played().size() >= ramp.size(); }));
  os_audio_shutdown();
  // A late refill lets the device play silence in between (the ramp holds no zero), so the
  // samples that are not silence must be the ramp, whole and in order.
  std::vector<f32> heard;
  for (f32 x : played())
    if (x != 0.0f) heard.push_back(x);
  ASSERT_EQ(heard.size(), ramp.size());
  for (size_t i = 0; i < ramp.size(); i++) ASSERT_EQ(heard[i], ramp[i]) << "sample " << i;
}

TEST_F(DiskAudio, PausedOutputTakesNothingUntilResumed) {
  os_audio_init(nullptr);
  ASSERT_TRUE(os_audio_valid());
  os_audio_pause(1);
  // The thread sees the flag within a quarter buffer (12 ms): once it has, it writes nothing more.
  ASSERT_TRUE(wait_until([] {
    u64 w = os_audio_frames_written();
    os_sleep_us(40000);
    return os_audio_frames_written() == w;
  }));
  std::vector<f32> block(2048 * 2, 0.5f);
  EXPECT_EQ(os_audio_push(block.data(), 2048), 2048u);
  os_sleep_us(150000);  // the window of a dozen refill periods in which nothing may be taken
  EXPECT_EQ(os_audio_writable_frames(), 8192 - 2048);
  os_audio_pause(0);
  EXPECT_TRUE(wait_until([] { return os_audio_writable_frames() == 8192; }));
  EXPECT_TRUE(wait_until([] { return os_audio_frames_played() > 0; }));
}

TEST_F(DiskAudio, MuteWritesSilenceAndMayComeBeforeTheOutput) {
  os_audio_set_mute(1);
  os_audio_init(nullptr);
  ASSERT_TRUE(os_audio_valid());
  std::vector<f32> block(2048 * 2, 0.75f);
  os_audio_push(block.data(), 2048);
  ASSERT_TRUE(wait_until([] { return os_audio_writable_frames() == 8192; }));
  // The device writes its file at its own pace: wait until the pushed frames are in it.
  ASSERT_TRUE(wait_until([&] { return played().size() >= 2048 * 2; }));
  os_audio_set_mute(0);
  os_audio_shutdown();
  std::vector<f32> out = played();
  ASSERT_GE(out.size(), 2048u * 2);
  for (f32 x : out) ASSERT_EQ(x, 0.0f);
}

TEST_F(DiskAudio, SetUpFailuresLeaveTheOutputNotValid) {
  OsAudioDesc d{};
  d.buffer_frames = 1000;
  d.packet_frames = 128;
  std::string log = logged([&] { os_audio_init(&d); });
  EXPECT_FALSE(os_audio_valid());
  EXPECT_NE(log.find("audio: buffer_frames must be multiple of packet_frames"), std::string::npos) << log;
  EXPECT_EQ(os_audio_writable_frames(), 0);
  EXPECT_EQ(os_audio_push(nullptr, 0), 0u) << "nothing is taken while not valid";

  setenv("SDL_AUDIODRIVER", "qn-no-such-driver", 1);
  log = logged([] { os_audio_init(nullptr); });
  EXPECT_FALSE(os_audio_valid()) << "a device that cannot open is not an output";
  EXPECT_NE(log.find("audio: failed to start SDL audio"), std::string::npos) << log;
  // One line says what was tried and that the game goes on.
  EXPECT_NE(log.find("(tried SDL_AUDIODRIVER=qn-no-such-driver); the game runs on without sound\n"), std::string::npos)
      << log;
  EXPECT_EQ(os_audio_pending_frames(), 0u);
}

// A device the sound library cannot find: its own complaints never reach standard error, and the
// output's one line names the driver tried and the first complaint.
TEST_F(DiskAudio, AMissingDeviceGivesOneLineAndNoLibraryChatter) {
  EnvGuard driver("SDL_AUDIODRIVER", "alsa");
  EnvGuard device("AUDIODEV", "hw:97,0");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string log = logged([] { os_audio_init(nullptr); });
  std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  if (os_audio_valid()) GTEST_SKIP() << "this machine has a 98th sound card";
  EXPECT_EQ(console.find("ALSA lib"), std::string::npos) << console;
  size_t at = log.find("audio: ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("audio: ", at + 1), std::string::npos) << "more than one audio line\n" << log;
  EXPECT_NE(log.find("tried device 'hw:97,0' of SDL's alsa driver"), std::string::npos) << log;
  EXPECT_NE(log.find("the game runs on without sound\n"), std::string::npos) << log;
}

TEST_F(DiskAudio, RingTakesAtMost1023Packets) {
  OsAudioDesc d{};
  d.num_packets = 1023;
  os_audio_init(&d);
  EXPECT_TRUE(os_audio_valid());
  EXPECT_EQ(os_audio_writable_frames(), 1023 * 128);
  os_audio_shutdown();
  d.num_packets = 1024;
  EXPECT_DEATH(os_audio_init(&d), "AUDIO_RING_MAX_SLOTS");
}

}  // namespace
