// The mixer's block, read exactly through a capture tap or a bus effect: pan law, master clipper,
// tails, stops, resampling, the voice pool and culling.
#include <xmmintrin.h>

#include "audio/audio_test_support.h"

using namespace audio_test;

namespace {

// A bus effect that keeps what reached the bus (before bus volume and the clipper).
struct BusRecord {
  // Interleaved stereo, appended block after block until a test clears it: the left sample of
  // frame f is at f * 2.
  std::vector<f32> samples;
  // The buffer is read and left unchanged, so recording does not alter the mix. `user` must point
  // to a BusRecord that lives as long as blocks are mixed with this effect set.
  static void fn(void* user, f32* buffer, u32 frames, u32) {
    auto* r = (BusRecord*)user;
    r->samples.insert(r->samples.end(), buffer, buffer + (size_t)frames * 2);
  }
};

using Mixer = MixerTest;

TEST_F(Mixer, PanLawVolumeDefaultAndMasterClipperAreExact) {
  init();
  AudioSource half = constant(16384, 4096);  // 0.5
  // Centre pan gives each side cos(45 degrees), about 0.7071, so 0.5 becomes 0.3536 and leaves the
  // clipper as 0.95 x (0.3076 - 0.0044), about 0.288.
  const double c = 0.5 * cos(M_PI / 4);
  // Hard left passes the sample whole: 0.87 x 0.5 - 0.1 x 0.125 = 0.4225, times 0.95 is 0.401375.
  // At or beyond 1.65 the clipper's curve is flat, so master samples of 2.0 and 4.0 give the same
  // output.
  struct Case {
    f32 volume, pan;
    double left, right;
  } cases[] = {
      {1, -1, 0.401375, 0},
      {1, 0, 0.95 * (0.87 * c - 0.1 * c * c * c), 0.95 * (0.87 * c - 0.1 * c * c * c)},
      {0, -1, 0.401375, 0},                  // volume 0 plays at 1
      {-2, -1, 0.401375, 0},                 // and so does a negative one
      {4, -1, 0.95 * 0.9862875, 0},          // a master sample of 2.0
      {2, -1, 0.95 * 0.77, 0},               // a master sample of 1.0
      {8, 1, 0, 0.95 * 0.9862875},           // far past the knee, full right
  };
  for (const Case& k : cases) {
    AudioPlayDesc d{};
    d.volume = k.volume;
    d.pan = k.pan;
    d.loop = 1;
    d.bus = AUDIO_BUS_SFX;
    AudioVoice v = audio_play(&sys, half, &d);
    ASSERT_NE(v, 0u);
    // Frame 0 is checked like the rest: a voice started without a fade is at full gain from its
    // first sample.
    std::vector<f32> out = block(64);
    for (u32 f = 0; f < 64; f++) {
      EXPECT_NEAR(out[f * 2], k.left, 1e-6) << "volume " << k.volume << " pan " << k.pan << " frame " << f;
      EXPECT_NEAR(out[f * 2 + 1], k.right, 1e-6) << "volume " << k.volume << " pan " << k.pan << " frame " << f;
    }
    // Frees the looping voice at once, or it would add to the next case's block.
    audio_voice_free(&sys, v);
  }
}

TEST_F(Mixer, MasterVolumeScalesBeforeTheClipper) {
  init();
  AudioPlayDesc d{};
  d.pan = -1;
  d.loop = 1;
  audio_play(&sys, constant(16384, 1024), &d);
  audio_bus_set_volume(&sys, AUDIO_BUS_MASTER, 2.0f);  // 0.5 x 2 = 1.0 into the clipper
  std::vector<f32> out = block(32);
  // The first and last left samples of the 32 frames agree, so the new master volume holds for the
  // whole block and is not ramped.
  EXPECT_NEAR(out[0], 0.95 * 0.77, 1e-6);
  EXPECT_NEAR(out[62], 0.95 * 0.77, 1e-6);
}

// When a one-shot's samples run out, its last value is held and multiplied by 0.94 a frame, which
// avoids a click. The voice stays live until that gain falls below 0.001: 0.94^111 is about
// 0.00104 and 0.94^112 about 0.00098.
TEST_F(Mixer, OneShotTailDecaysAndEndsAfter112Frames) {
  init();
  BusRecord rec;
  audio_bus_set_effect(&sys, AUDIO_BUS_SFX, BusRecord::fn, &rec);
  AudioPlayDesc d{};
  d.pan = -1;
  d.bus = AUDIO_BUS_SFX;
  AudioVoice v = audio_play(&sys, constant(8192, 100), &d);  // 0.25 for 100 frames
  block(100);
  EXPECT_TRUE(audio_voice_active(&sys, v));
  block(111);
  EXPECT_TRUE(audio_voice_active(&sys, v)) << "0.94^111 is still above 0.001";
  block(1);
  EXPECT_FALSE(audio_voice_active(&sys, v));
  EXPECT_EQ(audio_live_voices(&sys), 0u);
  // 100 source frames and 112 tail frames, two samples each.
  ASSERT_EQ(rec.samples.size(), 212u * 2);
  EXPECT_FLOAT_EQ(rec.samples[99 * 2], 0.25f);
  // The first tail frame still has gain 1, so the multiplication comes after the comparison.
  double gain = 1;
  for (u32 k = 0; k < 112; k++) {
    EXPECT_NEAR(rec.samples[(100 + k) * 2], 0.25 * gain, 1e-6) << "tail frame " << k;
    gain *= 0.94;
  }
}

TEST_F(Mixer, StopWithoutFadeRampsToSilenceAndFreesAfterTheNextBlock) {
  init();
  AudioPlayDesc d{};
  d.pan = -1;
  d.loop = 1;
  AudioSource s = constant(16384, 1024);
  AudioVoice v = audio_play(&sys, s, &d);
  block(16);
  audio_voice_stop(&sys, v, 0);
  EXPECT_TRUE(audio_voice_active(&sys, v)) << "a stopping voice is live until its block ends";
  // The ramp spans this one block: the first sample is already below the steady 0.401375, and
  // out[30], the left sample of the last frame, is 0.
  std::vector<f32> out = block(16);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_LT(out[0], 0.401375f);
  EXPECT_FLOAT_EQ(out[30], 0.0f);
  EXPECT_FALSE(audio_voice_active(&sys, v));
  // The count of 1 left is the reference the test got when it made the source.
  EXPECT_EQ(audio_source_get(&sys, s)->ref_count, 1u) << "the voice's reference went with it";
  // A pause and an immediate resume never reach the paused state.
  AudioVoice w = audio_play(&sys, s, &d);
  audio_voice_set_paused(&sys, w, 1, 0.5f);
  audio_voice_set_paused(&sys, w, 0, 0.5f);
  block(16);
  EXPECT_EQ(audio_voice_get(&sys, w)->state, (u32)AUDIO_VOICE_PLAYING);
}

// Measures the resampler at a step of 22050 / 48000, about 0.459 source frames per output frame.
TEST_F(Mixer, HalfRateToneMatchesTheIdealToneWithin60dB) {
  init();
  const double amp = 16000.0 / 32768.0;
  std::vector<i16> tone(22050);
  for (u32 i = 0; i < tone.size(); i++) tone[i] = (i16)lrint(16000 * sin(2 * M_PI * 1000.0 * i / 22050.0));
  AudioPlayDesc d{};
  d.pan = -1;
  audio_play(&sys, pcm(tone, 1, 22050), &d);
  std::vector<f32> out = block(4096);
  double err = 0, sig = 0;
  for (u32 k = 8; k < 4096; k++) {
    // The tap is read after the master clipper, so the ideal tone goes through the same curve.
    // Otherwise the clipper's cubic term would be counted as resampling error.
    double ideal = clipped(amp * sin(2 * M_PI * 1000.0 * k / 48000.0));
    err += (out[k * 2] - ideal) * (out[k * 2] - ideal);
    sig += ideal * ideal;
  }
  // A ratio of energies, hence 10 and not 20 times the logarithm: -60 dB allows an error of one
  // millionth of the signal's energy.
  EXPECT_LT(10 * log10(err / sig), -60.0);
}

// One protected voice and 127 others fill the 128 slots. No block is mixed, so none of these short
// one-shots ends by itself and the loss of v[0] can come from stealing alone.
TEST_F(Mixer, FullPoolStealsTheOldestUnprotectedVoice) {
  init();
  AudioSource s = constant(100, 64);
  AudioPlayDesc guard{};
  guard.is_protected = 1;
  AudioVoice first_protected = audio_play(&sys, s, &guard);
  std::vector<AudioVoice> v;
  for (int i = 0; i < 127; i++) v.push_back(audio_play(&sys, s, nullptr));
  EXPECT_EQ(audio_live_voices(&sys), 128u);
  AudioVoice extra = audio_play(&sys, s, nullptr);
  EXPECT_NE(extra, 0u);
  EXPECT_EQ(audio_live_voices(&sys), 128u);
  EXPECT_TRUE(audio_voice_active(&sys, first_protected));
  EXPECT_FALSE(audio_voice_active(&sys, v[0])) << "the oldest unprotected voice goes at once";
  EXPECT_TRUE(audio_voice_active(&sys, v[1]));
  // 128 live voices and the test's own reference: the stolen voice gave its reference back before
  // or as the new one took its own.
  EXPECT_EQ(audio_source_get(&sys, s)->ref_count, 129u);
}

TEST_F(Mixer, FullPoolOfProtectedVoicesRefusesWithAWarning) {
  init();
  AudioSource s = constant(100, 64);
  AudioPlayDesc guard{};
  guard.is_protected = 1;
  // With each slot protected there is no voice to steal, so the next play returns 0 and leaves the
  // pool as it was.
  for (int i = 0; i < 128; i++) ASSERT_NE(audio_play(&sys, s, &guard), 0u);
  std::string log = logged([&] { EXPECT_EQ(audio_play(&sys, s, nullptr), 0u); });
  EXPECT_NE(log.find("audio: voice pool full, all protected"), std::string::npos) << log;
  EXPECT_EQ(audio_play(&sys, 0, nullptr), 0u) << "no source, no voice";
}

TEST_F(Mixer, EqualVoicesBeyondTheMixedCountLeaveOutTheNewest) {
  init();
  AudioSource s = constant(100, 4096);
  AudioPlayDesc d{};
  d.loop = 1;
  std::vector<AudioVoice> v;
  // 40 equal voices compete for the 32 mixed places of init(). The tie goes to the older voices,
  // so indices 32 to 39 render nothing in this block.
  for (int i = 0; i < 40; i++) v.push_back(audio_play(&sys, s, &d));
  block(16);
  for (int i = 0; i < 40; i++)
    EXPECT_EQ(audio_voice_get(&sys, v[i])->frames_rendered, i < 32 ? 16u : 0u) << "voice " << i;
}

// With one mixed place, the louder voice takes it and the half-volume voice is culled.
// AUDIO_CULL_STOP ends a culled voice, while AUDIO_CULL_ADVANCE moves its position on in silence.
TEST_F(Mixer, CulledVoicesStopOrAdvance) {
  init(128, 1);
  std::vector<i16> ramp(4096);
  // Each sample tells its own frame number, so the recording shows where the voice resumed. The
  // largest value, 4095 x 8 = 32760, still fits 16 bits.
  for (u32 i = 0; i < ramp.size(); i++) ramp[i] = (i16)(i * 8);
  AudioSource s = pcm(ramp);
  BusRecord rec;
  audio_bus_set_effect(&sys, AUDIO_BUS_SFX, BusRecord::fn, &rec);
  AudioPlayDesc loud{};
  loud.loop = 1;
  // The loud voice plays on another bus so that the recorded one carries the quiet voices alone.
  loud.bus = AUDIO_BUS_UI;
  AudioVoice a = audio_play(&sys, s, &loud);
  AudioPlayDesc quiet{};
  quiet.volume = 0.5f;
  quiet.pan = -1;
  quiet.loop = 1;
  quiet.bus = AUDIO_BUS_SFX;
  quiet.cull_mode = AUDIO_CULL_STOP;
  AudioVoice stopped = audio_play(&sys, s, &quiet);
  block(16);
  EXPECT_EQ(audio_voice_get(&sys, stopped)->state, (u32)AUDIO_VOICE_STOPPING);
  block(16);
  EXPECT_FALSE(audio_voice_active(&sys, stopped)) << "a culled stop is freed in the next block";

  quiet.cull_mode = AUDIO_CULL_ADVANCE;
  AudioVoice ahead = audio_play(&sys, s, &quiet);
  block(16);
  EXPECT_EQ(audio_voice_get(&sys, ahead)->frames_rendered, 16u);
  // Positions are fixed point with 32 fraction bits; the shift leaves the whole source frame.
  EXPECT_EQ(audio_voice_get(&sys, ahead)->position >> 32, 16u);
  // Gives up the one mixed place, so the culled voice is heard in the next block.
  audio_voice_free(&sys, a);
  rec.samples.clear();
  block(16);
  ASSERT_EQ(rec.samples.size(), 32u);
  // Heard again from frame 16, ramping up from silence over the block.
  const f32 target = 0.5f;
  // Source frame 16 holds 128 / 32768 and the gain is one sixteenth of 0.5, which gives about
  // 0.000122. By the block's last frame the gain has reached the full 0.5.
  EXPECT_NEAR(rec.samples[0], target / 16 * (16 * 8) / 32768.0f, 1e-7);
  EXPECT_NEAR(rec.samples[30], target * (31 * 8) / 32768.0f, 1e-7);
}

// The offset is taken at the source's rate and not scaled by pitch: 0.5 s x 48000 = frame 24000.
// Pitch 2 then moves two source frames per output frame, so 10 frames reach 24020.
TEST_F(Mixer, StartOffsetAndPitchSetThePosition) {
  init();
  AudioSource s = constant(100, 44100);
  AudioPlayDesc d{};
  d.start_seconds = 0.5f;
  d.pitch = 2;
  AudioVoice v = audio_play(&sys, s, &d);
  EXPECT_EQ(audio_voice_get(&sys, v)->position >> 32, 24000u);
  EXPECT_EQ(audio_voice_get(&sys, v)->step, 2ull << 32);
  block(10);
  EXPECT_EQ(audio_voice_get(&sys, v)->position >> 32, 24020u);
  d.start_seconds = 5;  // past the end: the last frame
  EXPECT_EQ(audio_voice_get(&sys, audio_play(&sys, s, &d))->position >> 32, 44099u);
}

TEST_F(Mixer, BusFadeReachesItsTargetOnTheAudioClock) {
  init();
  AudioPlayDesc d{};
  d.pan = -1;
  d.loop = 1;
  d.bus = AUDIO_BUS_MUSIC;
  audio_play(&sys, constant(16384, 4096), &d);
  // The fade follows the block's dt, not its frame count: 0.05 s of 0.1 s halves the volume, so
  // 0.5 reaches the clipper as 0.25 although only 8 frames are mixed.
  audio_bus_fade_volume(&sys, AUDIO_BUS_MUSIC, 0, 0.1f);
  std::vector<f32> half = block(8, 0.05f);
  EXPECT_NEAR(half[0], clipped(0.25), 1e-6);
  std::vector<f32> done = block(8, 0.05f);
  EXPECT_FLOAT_EQ(done[0], 0.0f);
  audio_bus_set_volume(&sys, 7, 1);  // not a bus: ignored
}

}  // namespace

namespace {

TEST_F(Mixer, SpatialVoicesAttenuateByModelAndPanByTheListenerRightAxis) {
  init();
  AudioSource s = constant(100, 4096);
  // `left` and `right` are the pan gains before attenuation: 0.6 each when centred, 1.0 and 0.2
  // fully to one side. In the linear row 1 - 5/95 is about 0.947, and times 0.9 it is 0.853.
  struct Case {
    u32 model;
    f32 x, z, atten, left, right;
  } cases[] = {
      {AUDIO_ATTEN_INVERSE, 10, 0, 0.9f * 0.5f, 0.2f, 1.0f},  // listener's right is +x
      {AUDIO_ATTEN_EXP, -10, 0, 0.9f * 0.5f, 1.0f, 0.2f},     // computed as the inverse model
      {AUDIO_ATTEN_LINEAR, 0, -10, 0.9f * (1 - 5.0f / 95), 0.6f, 0.6f},
      {AUDIO_ATTEN_NONE, 0, -10, 1, 0.6f, 0.6f},
      {AUDIO_ATTEN_INVERSE, 0, -150, 0, 0.6f, 0.6f},  // past the maximum distance
  };
  for (const Case& c : cases) {
    AudioPlayDesc d{};
    d.loop = 1;
    d.spatial = 1;
    d.position[0] = c.x;
    d.position[2] = c.z;
    d.atten = c.model;
    AudioVoice v = audio_play(&sys, s, &d);
    // Attenuation and pan are worked out while mixing, so the record is read after a block, and
    // before the voice is freed.
    block(4);
    const AudioVoiceRecord* r = audio_voice_get(&sys, v);
    EXPECT_NEAR(r->last_atten, c.atten, 1e-6) << "model " << c.model << " at " << c.x << "," << c.z;
    EXPECT_NEAR(r->target_left, c.atten * c.left, 1e-6) << "model " << c.model;
    EXPECT_NEAR(r->target_right, c.atten * c.right, 1e-6) << "model " << c.model;
    audio_voice_free(&sys, v);
  }
}

TEST_F(Mixer, FadeInRampsFromSilenceOnTheAudioClock) {
  init();
  AudioPlayDesc d{};
  d.pan = -1;
  d.loop = 1;
  d.fade_in_seconds = 0.1f;
  audio_play(&sys, constant(16384, 1024), &d);
  std::vector<f32> out = block(8, 0.05f);  // half way: volume 0.5, ramped up from 0 over the block
  // The block's gain climbs to 0.5 in 8 equal steps, so the first sample is 0.5 x 0.5 / 8 =
  // 0.03125 before the clipper. out[14] is the left sample of the eighth frame, where the ramp is
  // complete.
  EXPECT_NEAR(out[0], clipped(0.5 * 0.5 / 8), 1e-6);
  EXPECT_NEAR(out[14], clipped(0.25), 1e-6);
  out = block(8, 0.05f);
  EXPECT_NEAR(out[14], 0.401375, 1e-6);
}

// The control word as it stood inside the block, kept by the effect below.
u32 g_csr_seen;
void note_csr(void*, f32*, u32, u32) { g_csr_seen = _mm_getcsr(); }

TEST_F(Mixer, BlocksMixWithFlushToZeroAndRestoreTheControlWord) {
  init();
  // An effect runs in the middle of the block, so it can read the control word that the mixing
  // code works under.
  audio_bus_set_effect(&sys, AUDIO_BUS_MASTER, note_csr, nullptr);
  const u32 before = _mm_getcsr();
  audio_mix_block_ftz(&sys, 0.01f, 16);
  // 0x8000 flushes denormal results to zero and 0x0040 treats denormal inputs as zero; both bits
  // must be set.
  EXPECT_EQ(g_csr_seen & 0x8040u, 0x8040u);
  EXPECT_EQ(_mm_getcsr(), before);
}

}  // namespace
