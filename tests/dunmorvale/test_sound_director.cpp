// The sound director's frame: what runs before the first ready frame, the words it consumes, the
// PCM cache switch and the section clocks.
#include "audio/audio_test_support.h"
#include "sound_fixture.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Fixture for whole director frames: SetUp() opens a capture tap on the mixer's output, words()
// raises the game's event words, and mixed() tells how much sound the frames since its last call
// produced.
struct Director : SoundGame {
  // Owns the encoded bytes that the mixer's source records point into. Adding another clip moves
  // the inner vectors but not their heap buffers, so earlier qoa_data pointers stay valid.
  std::vector<std::vector<u8>> files;
  AudioMixOutput* out = nullptr;
  u32 tap = 0;
  void SetUp() override {
    SoundGame::SetUp();
    // The defaults must be in the record before mix_apply() puts them into effect.
    mix_record_defaults(&game->director.mix);
    mix_apply(&game->sound, &game->director);
    game->director.music.disabled = 1;
    out = audio_mix_output_get(mixer);
    tap = audio_capture_begin(out);
  }
  // An in-memory QOA clip, as a loaded clip asset makes one: the PCM cache converts it.
  AudioSource qoa_clip(u32 frames) {
    // The tests pass 5120 frames, exactly one full QOA frame (256 slices of 20 samples).
    files.push_back(audio_test::qoa_encode(audio_test::test_tone(frames, 1), 1, 44100));
    AudioSourceRecord r{};
    r.kind = AUDIO_SOURCE_QOA;
    r.sample_rate = 44100;
    r.channels = 1;
    r.ref_count = 1;
    r.ready = 1;
    r.frames = frames;
    r.qoa_data = files.back().data();
    r.qoa_size = (u32)files.back().size();
    return handle_array_add(&mixer->sources, r);
  }
  // Taking the capture empties it, so a call after each 0.05 s frame sees 0.05 * 48000 = 2400
  // frames, not a running total.
  u32 mixed() {
    u32 frames = 0;
    audio_capture_take(out, tap, &frames);
    return frames;
  }
  // Every word gets a nonzero value, so a zero afterwards proves that a section consumed it.
  void words() {
    KsRun* run = &game->run;
    run->run_events = KS_EVENT_BOSS_CALL | KS_EVENT_FIRE;
    run->loco.action_events = 5;
    run->cues.forge_word = run->cues.flash_word = run->cues.chassis_motions = run->cues.pursuit_word = run->cues.mire_word = 3;
    run->cues.backlash_word = 1;
    run->wreck_count = 2;
  }
};

TEST_F(Director, BeforeTheFirstReadyFrameOnlyTheReadySectionsWait) {
  KsRun* run = &game->run;
  KsDirector* d = &game->director;
  AudioSource clip = qoa_clip(5120);
  game->assets_ready = 0;
  for (int f = 0; f < 6; f++) {
    // Raised again on each pass; otherwise the zero checks would hold trivially from the second
    // frame on.
    words();
    director(0.05f);
    // Consumed every frame: the event word, the Backlash word and the wreck count.
    ASSERT_EQ(run->run_events, 0u);
    ASSERT_EQ(run->cues.backlash_word, 0u);
    ASSERT_EQ(run->wreck_count, 0u);
    ASSERT_EQ(mixed(), 2400u) << "the mixer is updated";
  }
  // The music section, the cue modules and the PCM cache did not run.
  EXPECT_EQ(s->clock, 1.0f);
  EXPECT_EQ(d->music_hold, 0.0f);
  EXPECT_EQ(run->loco.action_events, 5u);
  EXPECT_EQ(run->cues.mire_word, 3u);
  EXPECT_NE(audio_source_get(mixer, clip)->qoa_data, nullptr);

  game->assets_ready = 1;
  // The waiting frames consumed the earlier boss call, so it has to be raised again to reach the
  // music section.
  words();
  director(0.05f);
  // The six waiting frames added nothing: 1.05, not 1.35.
  EXPECT_FLOAT_EQ(s->clock, 1.05f);
  EXPECT_FLOAT_EQ(d->music_hold, 0.48f) << "the boss call reached the music section";
  // The OR is zero only if each of the six words is zero.
  EXPECT_EQ(run->loco.action_events | run->cues.forge_word | run->cues.flash_word | run->cues.chassis_motions | run->cues.pursuit_word |
                run->cues.mire_word,
            0u);
  EXPECT_EQ(run->run_events, 0u);
  director(0.05f);
  EXPECT_EQ(audio_source_get(mixer, clip)->qoa_data, nullptr) << "the PCM cache converted the clip";
}

TEST_F(Director, NoPcmCacheFlagConvertsNothing) {
  {
    ShellFlags flags({"--ks-no-pcm-cache", "--ks-no-soundtrack"});
    // The flags go out of scope before any frame runs, so what music_start() took from them must
    // last without them.
    music_start();
  }
  AudioSource clip = qoa_clip(5120);
  game->assets_ready = 1;
  for (int f = 0; f < 20; f++) director(0.02f);
  EXPECT_NE(audio_source_get(mixer, clip)->qoa_data, nullptr);
  EXPECT_EQ(s->pcm_job.active, 0u);
  EXPECT_NEAR(s->clock, 1.4f, 1e-5f);
  // 0.02 s at 48 kHz is 960 frames; the tolerance of one absorbs float rounding over the 20 steps.
  EXPECT_NEAR(mixed(), 20.0 * 960.0, 1.0);
}

TEST_F(Director, SectionClocksAreReadOnlyInCostOrAuditMode) {
  game->assets_ready = 1;
  SoundSectionTiming* t = &game->director.timing;
  for (int f = 0; f < 3; f++) director_frame(0.02f);
  EXPECT_EQ(t->count, 0u);
  EXPECT_EQ(t->stamp, 0u);
  for (u64 total : t->totals) EXPECT_EQ(total, 0u);
  EXPECT_EQ(t->last_update_ns, 0u);

  for (const char* flag : {"--ks-audio-cost", "--ks-audio-audit"}) {
    {
      ShellFlags flags({flag, "--ks-no-soundtrack"});
      // Both modes are cleared so that the second flag is tested alone, without the mode the first
      // one switched on.
      s->audio_cost = 0;
      game->director.audit = 0;
      music_start();
    }
    director_frame(0.02f);
    // Still 8 on the second pass, so the count does not build up from one flag to the next.
    EXPECT_EQ(t->count, 8u) << flag;
    EXPECT_EQ(t->stamp, 0u) << flag;
    EXPECT_GT(t->totals[7], 0u) << flag << ": the mix was timed";
    EXPECT_EQ(t->last_update_ns, t->totals[7]) << flag;
  }
}

}  // namespace
