// The mire and the hive through the director: the retch held and cut, its cancel line, the
// alternating retch pitch, pauses that hold and resume the voices, the Empress's pulse bed, the
// hive front's births at the heart and at a nest further off, the Regent's vomit retch, and what
// the fight's own steps (a Mire's attack and its bile, the hive front's breaches) let be heard.
#include <gtest/gtest.h>

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/hunters_reads.h"
#include "dunmorvale/hunters/hive_front.h"
#include "sound_module_fixture.h"
#include "test_storm_front_fixture.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/pilot/pilot.h"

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
  run->results.mires_charging = 1;
  run->bile.spit_point = vec3{0.0f, 4.0f, -6.0f};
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
  run->results.mires_charging = 0;
  mire(2);
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_NEAR(fade(retch), 0.017f, 1e-6f);
  EXPECT_EQ(log.count("sound KS mire cancel tick 100"), 0u);
  EXPECT_EQ(played_names(), std::vector<std::string>{"mire_sfx/eject"});
  // A second inhale retches at the other pitch; dropping the hold with no word logs the cancel.
  later(1.0f);
  run->results.mires_charging = 1;
  mire(1);
  all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NEAR(all[0].pitch, 1.04f, 1e-6f);
  run->results.mires_charging = 0;
  mire(0);
  EXPECT_EQ(log.count("sound KS mire cancel tick 100"), 1u);
}

TEST_F(Creatures, APauseHoldsTheRetchAndTheHiveAndResumesThemInPlace) {
  run->results.mires_charging = 1;
  mire(1);
  run->boss_kind = BOSS_EMPRESS;
  frame();
  const AudioVoice retch = d->creatures.retch, pulse = d->creatures.pulse.voice;
  ASSERT_NE(retch, 0u);
  ASSERT_NE(pulse, 0u);
  run->screen = SCREEN_PAUSED;
  frame();
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_PAUSING);
  EXPECT_NEAR(fade(retch), 0.015f, 1e-6f);
  EXPECT_EQ(voice(pulse)->state, (u32)AUDIO_VOICE_PAUSING);
  EXPECT_NEAR(fade(pulse), 0.036f, 1e-6f);
  for (u32 i = 0; i < 10; i++) frame();
  const u64 held = voice(pulse)->position;
  run->screen = SCREEN_LIVE;
  frame();
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_PLAYING);
  EXPECT_EQ(voice(pulse)->state, (u32)AUDIO_VOICE_PLAYING);
  EXPECT_EQ(d->creatures.pulse.voice, pulse);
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
  const AudioVoiceRecord* r = voice(d->creatures.pulse.voice);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->loop, 1u);
  // 8 m away: near = 1 / (1 + 0.0704).
  EXPECT_NEAR(r->volume_fade.to, 0.185f / 1.0704f + 0.04144f, 1e-6f);
  EXPECT_EQ(log.count("sound KS hive pulse 1 tick 100"), 1u);
  const AudioVoice pulse = d->creatures.pulse.voice;
  frame();
  EXPECT_TRUE(plays().empty());
  run->screen = SCREEN_BOSS_DOWN;
  frame();
  EXPECT_EQ(voice(pulse)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_NEAR(fade(pulse), 0.19f, 1e-6f);
  EXPECT_EQ(log.count("sound KS hive pulse 0 tick 100"), 1u);
}

TEST_F(Creatures, ANestEruptionThreeMetresFromTheHeartIsOneBirthFiveMetresTwo) {
  run->boss_kind = BOSS_HIVE_FRONT;
  run->fronts.breach_a = vec3{0.0f, 0.0f, -20.0f};
  run->fronts.breach_state = KS_BREACH_OPEN;  // the nest stands: the pulse runs
  frame();
  EXPECT_EQ(played_names(), std::vector<std::string>{"hive_sfx/pulse"});
  for (f32 apart : {3.0f, 5.0f}) {
    run->fronts.breach_b = vec3{apart, 0.0f, -20.0f};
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
  run->fronts.breach_a = vec3{0.0f, 0.0f, -20.0f};
  run->fronts.breach_b = vec3{0.0f, 0.0f, -20.0f};
  run->cues.hive_word = 1;
  frame();
  EXPECT_EQ(played_names(), (std::vector<std::string>{"hive_sfx/pulse", "hive_sfx/draw"}));
  const AudioVoice draw = d->creatures.draw;
  // The nest still stands: the hive stays active without a word, and the draw goes on.
  run->fronts.breach_state = KS_BREACH_OPEN;
  frame();
  EXPECT_EQ(voice(draw)->state, (u32)AUDIO_VOICE_PLAYING);
  later(1.0f);
  run->cues.hive_word = 4;
  frame();
  EXPECT_EQ(voice(draw)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_NEAR(fade(draw), 0.027f, 1e-6f);
  EXPECT_EQ(played_names(), std::vector<std::string>{"hive_sfx/seal"});
}

// The Regent's finisher is its vomit: the retch runs over the first 0.61 of the wind-up, from
// 6 m above its body, at the second stage's lower pitch.
TEST_F(Creatures, TheRegentsFinisherRetchesThroughItsWindUpOnly) {
  run->boss_kind = BOSS_REGENT;
  run->boss_phase = 2;
  run->boss_position = vec3{0.0f, -2.0f, -6.0f};  // its mouth: 6 m off the raised listener
  RegentRig* rig = &run->duel.regent_rig;
  rig->attack_phase = 1;
  rig->phase_length = 1.0f;
  rig->phase_left = 0.5f;
  for (u32 kind : {0u, 5u}) {  // other attacks: no retch
    rig->attack_kind = (u16)kind;
    frame();
    EXPECT_TRUE(plays().empty()) << kind;
  }
  rig->attack_kind = REGENT_ACID;
  frame();
  const std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "mire_sfx/retch");
  EXPECT_NEAR(all[0].volume, 0.2508f / 1.0288f + 0.3192f, 1e-6f);
  EXPECT_NEAR(all[0].pitch, 0.94f * 0.96f, 1e-6f);
  const AudioVoice retch = d->creatures.retch;
  rig->phase_left = 0.4f;  // 0.6 of the wind-up: still held
  frame();
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_PLAYING);
  rig->phase_left = 0.38f;
  frame();
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_TRUE(plays().empty());
}

// The combat tick: a Mire starting its attack inhales and holds the retch, its spit ejects from its
// mouth, and the bolt bursting on the ground splashes there. A tick with none of it raises nothing.
TEST_F(Creatures, AMiresAttackAndItsBileAreHeardFromTheCombatTick) {
  auto city = open_city();
  HunterTable t(4);
  run->pilot_position = vec3{0.0f, 0.0f, 0.0f};
  run->hull = run->max_hull = 1000.0f;
  run->director_clock = 1e9f;  // no wave comes
  run->ecology.ecology_tick = ~0u;
  run->rank = 1;  // no rank due: the run stays on the live screen
  KsEnemy& mire = t.live(0, vec3{12.0f, 0.0f, -16.0f}, 2);
  mire.age = 1.0f;
  auto tick = [&] {
    run->tick++;
    run->mission_time = (f32)run->tick / 60.0f;
    run->pilot_update.pilot_stepped = 1;
    combat_tick(run, city.get(), &t.list);
  };
  tick();
  ASSERT_GT(mire.windup, 0.0f);
  EXPECT_EQ(run->cues.mire_word, 1u);
  EXPECT_EQ(run->results.mires_charging, 1u);
  frame();
  std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "mire_sfx/retch");
  EXPECT_GT(all[0].pan, 0.3f) << "from the Mire, to the right";
  EXPECT_EQ(run->cues.mire_word, 0u);
  const AudioVoice retch = d->creatures.retch;
  tick();
  EXPECT_EQ(run->cues.mire_word, 0u) << "the start is not heard twice";
  frame();
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_PLAYING) << "held while the Mire winds up";

  // The wind-up ends (the hunter's own step): it spits, the retch ends and the eject comes from its
  // mouth, to the right.
  mire.windup = 0.0f;
  mire.strike_now = 1;
  tick();
  ASSERT_EQ(run->bile.glob_count, 1u);
  EXPECT_EQ(run->cues.mire_word & 2u, 2u);
  frame();
  all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "mire_sfx/eject");
  EXPECT_GT(all[0].pan, 0.3f);
  EXPECT_EQ(voice(retch)->state, (u32)AUDIO_VOICE_STOPPING);

  // The bolt lands: a splash at its burst point.
  u32 ticks = 0;
  while (run->bile.glob_count != 0 && ticks++ < 120) tick();
  ASSERT_EQ(run->bile.glob_count, 0u);
  EXPECT_EQ(run->cues.mire_word & 4u, 4u);
  frame();
  all = plays();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "mire_sfx/splash");
}

// The hive front's breaches: the rifts opening raise the pulse and its draw, centred between the
// breaches; a seal on the first breach ruptures the heart; an unsealed wave erupts from the nest.
TEST_F(Creatures, TheHiveFrontsBreachesAreHeardFromItsOwnSteps) {
  auto city = open_city();
  for (bool seal : {true, false}) {
    SCOPED_TRACE(seal ? "sealed" : "erupting");
    HunterTable t(8);
    KillTally census{};
    run->boss_kind = BOSS_HIVE_FRONT;
    run->mode = RUN_CAMPAIGN;
    run->wave = 1;
    run->director_clock = run->mission_time + 1.0f;
    run->pilot_position = vec3{0.0f, 0.0f, 0.0f};
    run->motion.pilot_forward = vec3{0.0f, 0.0f, 1.0f};
    run->motion.pilot_right = vec3{-1.0f, 0.0f, 0.0f};
    run->fronts.breach_state = 0;
    run->fronts.sealed_tick = 0;
    run->hive.rift_count = 0;
    run_hive_step(run, [&](const HiveGroups& out, const HiveReads& in) { hive_breach_step(out, in, &t.list, city.get(), &census); });
    ASSERT_EQ(run->fronts.breach_state, KS_BREACH_OPEN);
    EXPECT_EQ(run->cues.hive_word, 1u);
    later(1.0f);
    frame();
    EXPECT_EQ(played_names(), (std::vector<std::string>{"hive_sfx/pulse", "hive_sfx/draw"}));
    // The breaches stand 51 m ahead, 4 m either side of the line: the bed is near the middle.
    EXPECT_LT(fabsf(d->creatures.pulse.pan), 0.1f);
    if (seal) {
      run->tick++;
      run->motion.touchdown_tick = run->tick;
      run->pilot_position = run->fronts.breach_a - vec3{0.0f, 0.0f, 10.0f};
      run_hive_step(run, [&](const HiveGroups& out, const HiveReads& in) { hive_breach_step(out, in, &t.list, city.get(), &census); });
      ASSERT_NE(run->fronts.breach_state & KS_BREACH_SEALED, 0u);
      later(1.0f);
      frame();
      EXPECT_EQ(played_names(), std::vector<std::string>{"hive_sfx/seal"});
    }
    run->mission_time = run->director_clock;
    run_hive_step(run, [&](const HiveGroups& out, const HiveReads& in) { hive_breach_step(out, in, &t.list, city.get(), &census); });
    EXPECT_EQ(run->cues.hive_word, seal ? 0u : 2u);
    later(1.0f);
    frame();
    EXPECT_EQ(played_names(), seal ? std::vector<std::string>{} : std::vector<std::string>{"hive_sfx/birth"});
    // A sealed heart leaves the nest dead: the bed fades out; an erupted nest keeps it.
    EXPECT_EQ(d->creatures.pulse.running, seal ? 0u : 1u);
    run->motion.touchdown_tick = 0;
  }
}

}  // namespace
