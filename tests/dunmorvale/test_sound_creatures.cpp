// The mire and the hive through the director: the retch held and cut, its cancel line, the
// alternating retch pitch, pauses that hold and resume the voices, the Empress's pulse bed, and the
// hive front's births at the heart and at a nest further off.
#include "sound_module_fixture.h"
#include "test_storm_front_fixture.h"

namespace {

struct Creatures : SoundModules {
  void mire(u32 word) {
    run->cues.mire_word = word;
    frame();
  }
};

TEST_F(Creatures, AHeldRetchIsCutWhenTheHoldDropsAndOnlyThenLogsItsCancel) {
  d->audit = 1;
  FrontLog log;
  d->inputs.retch_hold = 1;
  d->inputs.venom_source = vec3{0.0f, 4.0f, -6.0f};
  mire(1);
  std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "mire_sfx/retch");
  // 6 m off the raised listener: 0.2508 / (1 + 0.0288) + 0.3192.
  EXPECT_NEAR(all[0].volume, 0.2508f / 1.0288f + 0.3192f, 1e-6f);
  EXPECT_NEAR(all[0].pitch, 0.96f, 1e-6f);
  const AudioVoice retch = d->creatures.retch;
  mire(0);
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_PLAYING);
  EXPECT_EQ(log.count("sound KS mire cancel tick 100"), 0u);
  // The hold drops while an eject comes in: cut, but no cancel line.
  d->inputs.retch_hold = 0;
  mire(2);
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_NEAR(fade(retch), 0.017f, 1e-6f);
  EXPECT_EQ(log.count("sound KS mire cancel tick 100"), 0u);
  EXPECT_EQ(played_names(), std::vector<std::string>{"mire_sfx/eject"});
  // A second inhale retches at the other pitch; dropping the hold with no word logs the cancel.
  later(1.0f);
  d->inputs.retch_hold = 1;
  mire(1);
  all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NEAR(all[0].pitch, 1.04f, 1e-6f);
  d->inputs.retch_hold = 0;
  mire(0);
  EXPECT_EQ(log.count("sound KS mire cancel tick 100"), 1u);
}

TEST_F(Creatures, APauseHoldsTheRetchAndTheHiveAndResumesThemInPlace) {
  d->inputs.retch_hold = 1;
  mire(1);
  run->boss_kind = BOSS_EMPRESS;
  frame();
  const AudioVoice retch = d->creatures.retch, pulse = d->creatures.pulse;
  ASSERT_NE(retch, 0u);
  ASSERT_NE(pulse, 0u);
  run->screen = 1;
  frame();
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_PAUSING);
  EXPECT_NEAR(fade(retch), 0.015f, 1e-6f);
  EXPECT_EQ(voice(pulse)->state, (u32)AUDIO_VOICE_PAUSING);
  EXPECT_NEAR(fade(pulse), 0.036f, 1e-6f);
  for (u32 i = 0; i < 10; i++) frame();
  const u64 held = voice(pulse)->position;
  run->screen = 0;
  frame();
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_PLAYING);
  EXPECT_EQ(voice(pulse)->state, (u32)AUDIO_VOICE_PLAYING);
  EXPECT_EQ(d->creatures.pulse, pulse);
  EXPECT_GE(voice(pulse)->position >> 32, held >> 32);
}

TEST_F(Creatures, TheEmpressPulseStartsOnTheFirstLiveFrameAndFadesOutWhenTheFightLeavesIt) {
  d->audit = 1;
  FrontLog log;
  run->boss_kind = BOSS_EMPRESS;
  run->boss_phase = 2;
  run->boss_position = vec3{0.0f, 0.0f, -8.0f};
  frame();
  const std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "hive_sfx/pulse");
  EXPECT_NEAR(all[0].pitch, 0.91f + 0.112f, 1e-6f);
  const AudioVoiceRecord* r = voice(d->creatures.pulse);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->loop, 1u);
  // 8 m away: near = 1 / (1 + 0.0704).
  EXPECT_NEAR(r->volume_fade.to, 0.185f / 1.0704f + 0.04144f, 1e-6f);
  EXPECT_EQ(log.count("sound KS hive pulse 1 tick 100"), 1u);
  const AudioVoice pulse = d->creatures.pulse;
  frame();
  EXPECT_TRUE(plays().empty());
  run->screen = 3;
  frame();
  EXPECT_EQ(voice(pulse)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_NEAR(fade(pulse), 0.19f, 1e-6f);
  EXPECT_EQ(log.count("sound KS hive pulse 0 tick 100"), 1u);
}

TEST_F(Creatures, ANestEruptionThreeMetresFromTheHeartIsOneBirthFiveMetresTwo) {
  run->boss_kind = BOSS_HIVE_FRONT;
  d->inputs.hive_heart = vec3{0.0f, 0.0f, -20.0f};
  d->inputs.hive_state[1] = 1;  // the nest stands: the pulse runs
  frame();
  EXPECT_EQ(played_names(), std::vector<std::string>{"hive_sfx/pulse"});
  for (f32 apart : {3.0f, 5.0f}) {
    d->inputs.hive_nest = vec3{apart, 0.0f, -20.0f};
    later(1.0f);
    run->cues.hive_word = 2;
    const u32 before = s->budget.plays;
    frame();
    EXPECT_EQ(s->budget.plays - before, apart > 4.0f ? 2u : 1u) << apart << " m apart";
    // The nest's quieter birth follows the heart's at once, so the voice budget drops it as a
    // repeat of the same sound within 30 ms: one birth is heard either way.
    EXPECT_EQ(played_names(), std::vector<std::string>{"hive_sfx/birth"});
    EXPECT_EQ(run->cues.hive_word, 0u);
  }
}

TEST_F(Creatures, TheRisingPulseDrawsAndANewWordCutsTheDraw) {
  run->boss_kind = BOSS_HIVE_FRONT;
  d->inputs.hive_heart = vec3{0.0f, 0.0f, -20.0f};
  d->inputs.hive_nest = vec3{0.0f, 0.0f, -20.0f};
  run->cues.hive_word = 1;
  frame();
  EXPECT_EQ(played_names(), (std::vector<std::string>{"hive_sfx/pulse", "hive_sfx/draw"}));
  const AudioVoice draw = d->creatures.draw;
  // The nest still stands: the hive stays active without a word, and the draw goes on.
  d->inputs.hive_state[1] = 1;
  frame();
  EXPECT_EQ(voice(draw)->state, (u32)AUDIO_VOICE_PLAYING);
  later(1.0f);
  run->cues.hive_word = 4;
  frame();
  EXPECT_EQ(voice(draw)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_NEAR(fade(draw), 0.027f, 1e-6f);
  EXPECT_EQ(played_names(), std::vector<std::string>{"hive_sfx/seal"});
}

}  // namespace
