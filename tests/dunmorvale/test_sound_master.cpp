// The master bus: the look-ahead limiter, the night compressor, and both inside the mixer's block.
#include <math.h>

#include "audio/audio_test_support.h"
#include "sound_fixture.h"

namespace {

// Runs the master bus over interleaved stereo samples in blocks of 441 frames.
std::vector<f32> run_master(MasterBusState* s, std::vector<f32> x, u32 rate = 44100) {
  const u32 frames = (u32)(x.size() / 2);
  for (u32 at = 0; at < frames; at += 441) {
    const u32 n = frames - at < 441 ? frames - at : 441;
    master_bus_process(s, x.data() + 2 * at, n, rate);
  }
  return x;
}

std::vector<f32> stereo(u32 frames, f32 (*f)(u32)) {
  std::vector<f32> x(frames * 2);
  for (u32 i = 0; i < frames; i++) x[2 * i] = x[2 * i + 1] = f(i);
  return x;
}

TEST(MasterBus, FullScaleSquareIsHeldAtTheCeilingSixtyFourFramesLate) {
  for (u32 rate : {44100u, 48000u}) {
    MasterBusState s{};
    const std::vector<f32> in = stereo(4000, [](u32 i) { return (i / 50) % 2 ? -1.0f : 1.0f; });
    const std::vector<f32> out = run_master(&s, in, rate);
    f32 peak = 0;
    for (u32 i = 0; i < 4000; i++) {
      peak = fmaxf(peak, fabsf(out[2 * i]));
      if (i < 64) {
        EXPECT_EQ(out[2 * i], 0.0f) << i;  // the delay line starts silent
      } else {
        EXPECT_EQ(out[2 * i] > 0, in[2 * (i - 64)] > 0) << i;
        EXPECT_EQ(out[2 * i], out[2 * i + 1]) << i;
      }
    }
    EXPECT_LE(peak, 0.89f);
    // The smoothed gain has settled at the ceiling: a steady stretch sits at 0.89 within 1 %.
    EXPECT_NEAR(fabsf(out[2 * 3990]), 0.89f, 0.0089f);
    EXPECT_LT(s.min_gain, 0.9f);
    EXPECT_EQ(s.frames_processed, 4000u);
    EXPECT_GT(s.frames_limited, 3000u);
    EXPECT_EQ(s.frames_48k, rate == 48000 ? 4000u : 9u * (441u * 48000u / 44100u) + 31u * 48000u / 44100u);
    EXPECT_FLOAT_EQ(s.input_peak, 1.0f);
    EXPECT_LE(s.output_peak, 0.89f);
  }
}

TEST(MasterBus, QuietSignalPassesBitExactAfterTheDelay) {
  MasterBusState s{};
  const std::vector<f32> in = stereo(3000, [](u32 i) { return 0.889f * sinf(0.05f * (f32)i); });
  const std::vector<f32> out = run_master(&s, in);
  for (u32 i = 64; i < 3000; i++) {
    ASSERT_EQ(out[2 * i], in[2 * (i - 64)]) << i;
    ASSERT_EQ(out[2 * i + 1], in[2 * (i - 64) + 1]) << i;
  }
  EXPECT_EQ(s.frames_limited, 0u);
  EXPECT_EQ(s.min_gain, 1.0f);
}

TEST(MasterBus, NightCompressorLiftsQuietAndPressesLoud) {
  struct Case {
    f32 level, gain;
  } cases[] = {{0.05f, 1.4f}, {0.1f, 1.4f}, {0.5f, 1.4f / 2.04f}, {1.0f, 1.4f / 3.34f}};
  for (const Case& c : cases) {
    f32 envelope = 0;
    std::vector<f32> x(200, c.level);
    night_compressor(&envelope, x.data(), 100, 44100);
    EXPECT_NEAR(x[198] / c.level, c.gain, 1e-5f) << c.level;
    EXPECT_FLOAT_EQ(envelope, c.level);
  }
  // The envelope falls with a 125 ms time constant after a loud frame.
  f32 envelope = 0;
  std::vector<f32> x(2 * 4411, 0.0f);
  x[0] = x[1] = 1.0f;
  for (u32 i = 1; i < 4411; i++) x[2 * i] = x[2 * i + 1] = 0.01f;
  night_compressor(&envelope, x.data(), 4411, 44100);
  EXPECT_NEAR(envelope, expf(-8.0f * 4410.0f / 44100.0f), 1e-3f);
  // Night on: a quiet master comes out 1.4 times louder, still 64 frames late.
  MasterBusState s{};
  s.night = 1;
  const std::vector<f32> out = run_master(&s, stereo(500, [](u32) { return 0.05f; }));
  EXPECT_FLOAT_EQ(out[2 * 400], 0.07f);
  EXPECT_EQ(out[2 * 63], 0.0f);
}

// Two game mixers fed the same voice, one with the game's master bus: the master bus output is the
// plain mix 64 frames later, through the mixer's own output stage.
TEST_F(SoundGame, MasterBusRunsInsideTheMixersBlock) {
  AudioSystem plain{};
  AudioSystemDesc desc{128, 32, 192};
  audio_system_init(&plain, &alloc, &desc);
  std::vector<i16> tone(44100);
  for (u32 i = 0; i < tone.size(); i++) tone[i] = (i16)(20000 * sin(i * 0.03));
  WavInfo w{};
  w.channels = 1;
  w.sample_rate = 44100;
  w.bits_per_sample = 16;
  w.data = (const u8*)tone.data();
  w.frames = (u32)tone.size();
  w.valid = 1;
  mix_record_defaults(&game->director.mix);
  mix_apply(&game->sound, &game->director);
  audio_bus_set_volume(&plain, AUDIO_BUS_UI, 1.0f);
  std::vector<f32> got[2];
  AudioSystem* systems[2] = {mixer, &plain};
  for (u32 k = 0; k < 2; k++) {
    AudioPlayDesc d{};
    d.bus = AUDIO_BUS_UI;
    d.volume = 0.6f;
    ASSERT_NE(audio_play(systems[k], audio_source_from_pcm(systems[k], &w, &alloc), &d), 0u);
    AudioMixOutput* out = audio_mix_output_get(systems[k]);
    u32 tap = audio_capture_begin(out);
    for (int b = 0; b < 5; b++) audio_mix_block(systems[k], 0.01f, 441);
    u32 frames = 0;
    const f32* s = audio_capture_take(out, tap, &frames);
    got[k].assign(s, s + frames * 2);
    audio_capture_end(out, tap);
  }
  ASSERT_EQ(got[0].size(), 2u * 5 * 441);
  f32 peak = 0;
  for (u32 i = 64; i < 5 * 441; i++) {
    ASSERT_EQ(got[0][2 * i], got[1][2 * (i - 64)]) << i;
    peak = fmaxf(peak, fabsf(got[1][2 * i]));
  }
  EXPECT_GT(peak, 0.2f);

  // Loud: nothing leaves the mixer above the limited ceiling through the output stage.
  AudioPlayDesc d{};
  d.bus = AUDIO_BUS_UI;
  d.volume = 4.0f;
  d.loop = 1;
  audio_play(mixer, audio_source_from_pcm(mixer, &w, &alloc), &d);
  AudioMixOutput* out = audio_mix_output_get(mixer);
  u32 tap = audio_capture_begin(out);
  for (int b = 0; b < 20; b++) audio_mix_block(mixer, 0.01f, 441);
  u32 frames = 0;
  const f32* s = audio_capture_take(out, tap, &frames);
  peak = 0;
  for (u32 i = 0; i < frames * 2; i++) peak = fmaxf(peak, fabsf(s[i]));
  EXPECT_LE(peak, (f32)audio_test::clipped(0.89));
  EXPECT_GT(peak, 0.6f);
  audio_capture_end(out, tap);
}

}  // namespace

namespace {

f32 as_f32(u32 bits) {
  f32 x;
  memcpy(&x, &bits, 4);
  return x;
}

TEST_F(SoundGame, AuditSamplerMetersEveryTwoSecondsAndCountsDrops) {
  KsDirector* d = &game->director;
  d->audit = 1;
  d->music.current = TRACK_NONE;
  d->master.min_gain = 1.0f;
  std::vector<f32> loud = stereo(2000, [](u32 i) { return i % 2 ? -1.0f : 1.0f; });
  run_master(&d->master, loud);
  for (int i = 0; i < 3; i++) audio_audit_sample(&game->sound, &game->director, 0.5f);
  EXPECT_EQ(d->trace.count, 0u);
  audio_audit_sample(&game->sound, &game->director, 0.5f);
  ASSERT_EQ(d->trace.count, 2u);
  const AudioAuditRecord& meter = d->trace.records[0];
  EXPECT_EQ(meter.kind, AUDIT_METER);
  EXPECT_EQ(meter.values[1], (u32)TRACK_NONE);
  EXPECT_NEAR(as_f32(meter.values[3]), 0.0f, 1e-4f);                    // input peak 1.0
  EXPECT_NEAR(as_f32(meter.values[4]), 20.0f * log10f(0.89f), 1e-3f);    // output at the ceiling
  EXPECT_LT(as_f32(meter.values[5]), -0.5f);                             // the gain came down
  EXPECT_GT(as_f32(meter.values[6]), 90.0f);                             // nearly every frame limited
  EXPECT_EQ(d->trace.records[1].values[0], 0xFFFFFFFFu);
  // The window starts over; the run totals keep the block timing.
  EXPECT_EQ(d->master.frames_processed, 0u);
  EXPECT_EQ(d->master.input_peak, 0.0f);
  EXPECT_EQ(d->master.min_gain, 1.0f);
  EXPECT_EQ(d->run_blocks, 5u);
  // A full trace drops what does not fit and counts it.
  d->trace.count = KS_AUDIT_TRACE_MAX - 1;
  audio_audit_sample(&game->sound, &game->director, 2.0f);
  EXPECT_EQ(d->trace.count, KS_AUDIT_TRACE_MAX);
  EXPECT_EQ(d->trace.dropped, 1u);
}

}  // namespace
