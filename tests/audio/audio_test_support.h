// Shared pieces of the mixer tests: a mixer with no sound device (it mixes for a capture tap),
// PCM sources made from plain sample lists, a QOA encoder and the soft clipper the output uses.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "codecs/misc_codec_test_util.h"
#include "engine/audio/audio.h"
#include "os/os_audio.h"
#include "support/qn_test_support.h"
#include "support/qoa_test_encoder.h"

namespace audio_test {

// The output of an ideal sample x at master volume 1.
inline double clipped(double x) {
  double y = x <= -1.65 ? -0.9862875 : (x >= 1.65 ? 0.9862875 : 0.87 * x - 0.1 * x * x * x);
  return 0.95 * y;
}

// A mixer on lane 0 with no sound device: a driver SDL does not know leaves the output not
// valid, which is what a machine without sound gives.
struct MixerTest : OneLaneTest {
  Arena* arena = nullptr;
  Allocator alloc{};
  AudioSystem sys{};
  AudioMixOutput* mix = nullptr;
  u32 tap = 0;

  void SetUp() override {
    OneLaneTest::SetUp();
    setenv("SDL_AUDIODRIVER", "qn-no-such-driver", 1);
    arena = ARENA_CREATE(QN_MB(256), QN_MB(1));
    arena_allocator(&alloc, arena);
  }
  void TearDown() override {
    arena_destroy(arena);
    OneLaneTest::TearDown();
  }
  void init(u32 voices = 128, u32 mixed = 32, u32 sources = 64) {
    AudioSystemDesc d{voices, mixed, sources};
    audio_system_init(&sys, &alloc, &d);
    mix = audio_mix_output_get(&sys);
    tap = audio_capture_begin(mix);
  }
  // A source of mono or stereo 16-bit samples.
  AudioSource pcm(const std::vector<i16>& samples, u32 channels = 1, u32 rate = 48000) {
    WavInfo w{};
    w.channels = (u16)channels;
    w.sample_rate = rate;
    w.bits_per_sample = 16;
    w.data = (const u8*)samples.data();
    w.frames = (u32)(samples.size() / channels);
    w.data_bytes = (u32)(samples.size() * 2);
    w.valid = 1;
    return audio_source_from_pcm(&sys, &w, &alloc);
  }
  AudioSource constant(i16 value, u32 frames) { return pcm(std::vector<i16>(frames, value)); }
  // Mixes n frames in one block and returns them (interleaved stereo) from the tap.
  std::vector<f32> block(u32 n, f32 dt = 0.01f) {
    audio_mix_block(&sys, dt, n);
    u32 frames = 0;
    const f32* s = audio_capture_take(mix, tap, &frames);
    EXPECT_EQ(frames, n);
    return std::vector<f32>(s, s + (size_t)frames * 2);
  }
};

// ---- QOA ------------------------------------------------------------------------------------------

using qoa_test::qoa_encode;

inline std::vector<i16> test_tone(u32 frames, u32 channels) {
  std::vector<i16> v((size_t)frames * channels);
  for (u32 i = 0; i < frames; i++)
    for (u32 c = 0; c < channels; c++)
      v[(size_t)i * channels + c] = (i16)(12000 * sin(i * (0.01 + 0.013 * c)) + 5000 * sin(i * 0.31 + c));
  return v;
}

}  // namespace audio_test
