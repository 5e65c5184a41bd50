// The bosses' sounds through the director: which call a boss makes, one thunder for a crash, the
// section-6 order, the walkers' footfalls, the brood parry against chitin hits, and the storm
// front's charge and strike under radio, through a pause and outside the front.
#include <gtest/gtest.h>

#include "sound_module_fixture.h"

namespace {

// Adds two ways to read the recorded plays: count for one name in a list already fetched, and
// effects for the names alone.
struct Bosses : SoundModules {
  u32 count(const std::vector<Play>& all, const std::string& name) {
    return (u32)std::count_if(all.begin(), all.end(), [&](const Play& p) { return p.name == name; });
  }
  // The named sounds started since the last call, without the music duck's thump.
  std::vector<std::string> effects() {
    // Fetching the plays also uses them up, so a test that needs volumes or pitches as well must
    // call plays() itself and filter the list.
    std::vector<std::string> out;
    for (const Play& p : plays())
      if (p.name != "cue:thump") out.push_back(p.name);
    return out;
  }
};

TEST_F(Bosses, TheBossCallIsTheMatriarchForTheEmpressAndTheWhaleForOthers) {
  struct Case {
    u32 kind, stage, screen;
    const char* name;
    f32 pitch;
  };
  // The pitch moves with the boss kind, the stage and the screen, while the volume stays at 0.59.
  // The last case is an Empress whose fall deepens the call from 0.71 to 0.54.
  const Case cases[] = {
      {BOSS_EMPRESS, 0, SCREEN_LIVE, "core_sfx/matriarch", 0.71f},
      {BOSS_BEHEMOTH, 2, SCREEN_LIVE, "core_sfx/whale", 0.93f},
      {BOSS_STORM, 1, SCREEN_LIVE, "core_sfx/whale", 0.82f},
      {BOSS_EMPRESS, 3, SCREEN_BOSS_FALLING, "core_sfx/matriarch", 0.54f},
  };
  for (const Case& c : cases) {
    run->boss_kind = c.kind;
    run->boss_phase = c.stage;
    run->screen = c.screen;
    // The whale sounds in two cases running at 0.59, and a quick repeat of a sound below 0.6 would
    // be dropped, so time has to pass in between.
    later(1.0f);
    frame(KS_EVENT_BOSS_CALL);
    // An Empress fight also runs the hive's pulse bed.
    std::vector<Play> all = plays();
    all.erase(std::remove_if(all.begin(), all.end(), [](const Play& p) { return p.name == "hive_sfx/pulse"; }), all.end());
    ASSERT_EQ(all.size(), 1u) << c.name;
    EXPECT_EQ(all[0].name, c.name);
    EXPECT_NEAR(all[0].volume, 0.59f, 1e-6f);
    EXPECT_NEAR(all[0].pitch, c.pitch, 1e-5f) << "kind " << c.kind << " screen " << c.screen;
  }
}

TEST_F(Bosses, ACrashPlaysThunderOnceEvenWithTheHeavyImpactBit) {
  run->break_event.boss_event_point = vec3{0.0f, 0.0f, -10.0f};
  // Either event can bring a thunder, as the second half shows for ATTACK_RELEASED alone, so
  // handling the two bits independently would give two here.
  frame(KS_EVENT_BOSS_KNOCKED | KS_EVENT_ATTACK_RELEASED);
  const std::vector<Play> all = plays();
  EXPECT_EQ(count(all, "core_sfx/thunder"), 1u);
  EXPECT_EQ(count(all, "cue:boom"), 1u);
  EXPECT_EQ(count(all, "cue:debris"), 1u);
  later(1.0f);
  frame(KS_EVENT_ATTACK_RELEASED);
  const std::vector<Play> heavy = plays();
  ASSERT_EQ(heavy.size(), 1u);
  EXPECT_EQ(heavy[0].name, "core_sfx/thunder");
  // On its own the heavy impact is just the thunder at 0.45, without the boom and debris of a
  // crash.
  EXPECT_NEAR(heavy[0].volume, 0.45f, 1e-6f);
}

TEST_F(Bosses, SectionSixAnswersTheBossBitsInItsOrder) {
  run->shots.shell_position = vec3{0.0f, 0.0f, -5.0f};
  // The bits reach the director in one mask, which carries no order, so the sequence below comes
  // from the director's own checks. Four bits give five sounds.
  frame(KS_EVENT_ATTACK_CHOSEN | KS_EVENT_SHELL_BURST | KS_EVENT_BOSS_CALL | KS_EVENT_STORM_RELEASED);
  const std::vector<std::string> want = {"core_sfx/whale", "core_sfx/static", "cue:boom", "core_sfx/thunder", "core_sfx/siren"};
  EXPECT_EQ(played_names(), want);
}

TEST_F(Bosses, AnExplosionIsPlacedAtTheShellsBlast) {
  // 10 m to the right: distance gain 1/(1 + 0.35), pan 0.8.
  run->shots.shell_position = vec3{10.0f, 0.0f, 0.0f};
  frame(KS_EVENT_SHELL_BURST);
  const std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "cue:boom");
  EXPECT_NEAR(all[0].pan, 0.8f, 1e-6f);
  const f32 k = 1.0f / 1.35f;
  // The boom's volume is checked as a range: 0.63 to 0.87, times 0.55, times the distance gain of
  // about 0.741, gives roughly 0.257 to 0.354.
  EXPECT_GE(all[0].volume, 0.63f * 0.55f * k - 1e-5f);
  EXPECT_LE(all[0].volume, 0.87f * 0.55f * k + 1e-5f);
  EXPECT_NEAR(all[1].pitch, 1.27f, 1e-6f);
}

TEST_F(Bosses, LandedWalkerLegsStampOnceAndTheMaskIsCleared) {
  // Bits 0 and 2 are set, two legs landing in the same frame, and they share one step sound.
  run->walker.walker_landed = 0b101;
  run->walker.walker_group = 1;
  frame();
  const std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "core_sfx/step");
  EXPECT_NEAR(all[0].pitch, 0.523f, 1e-6f);
  // The director clears the mask once it has answered it; left set, it would stamp again in the
  // next frame.
  EXPECT_EQ(run->walker.walker_landed, 0u);
  frame();
  EXPECT_TRUE(plays().empty());
}

TEST_F(Bosses, TheBroodParrySoundsOnlyWithoutChitinHitsOrGuardContacts) {
  frame(KS_EVENT_ARMOR_DEFLECT);
  EXPECT_EQ(effects(), (std::vector<std::string>{"core_sfx/shear", "cue:parry"}));
  later(1.0f);
  d->frame_hits.count = 1;
  d->frame_hits.hits[0] = EnemyHit{};
  // A single bleed hit in the frame's list is enough to silence the parry.
  d->frame_hits.hits[0].kind = HIT_BLEED;
  run->tick += 60;
  frame(KS_EVENT_ARMOR_DEFLECT);
  // Other sounds may play in this frame, so the parry's absence is all that is required.
  for (const std::string& name : effects()) EXPECT_NE(name, "cue:parry");
  // A hatch interruption takes the shear's place.
  d->frame_hits.count = 0;
  later(1.0f);
  frame(KS_EVENT_HATCH_INTERRUPTED | KS_EVENT_ARMOR_DEFLECT);
  std::vector<Play> all = plays();
  // Drops the thump as effects() does, but keeps the whole Play records because the pitch is
  // checked below.
  all.erase(std::remove_if(all.begin(), all.end(), [](const Play& p) { return p.name == "cue:thump"; }), all.end());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "core_sfx/shear");
  EXPECT_NEAR(all[0].pitch, 1.36f, 1e-6f);
}

// Puts the run in a storm front fight with the strike 8 m ahead, so that volumes come out unfaded
// unless a test moves the point.
struct StormFrontSound : Bosses {
  void SetUp() override {
    Bosses::SetUp();
    run->boss_kind = BOSS_STORM_FRONT;
    run->fronts.front_strike.point = vec3{0.0f, 0.0f, -8.0f};  // within 10 m: no distance fade
  }
  // Replaces the pending event bits and runs one frame. As the tests below use them, 1 starts the
  // arm sound, 2 the snap, 4 the strike's thunder and 8 the answer.
  void word(u32 w) {
    run->fronts.front_strike.event_bits = w;
    frame();
  }
};

TEST_F(StormFrontSound, UnderARadioLineTheFrontIsAt079) {
  for (u32 radio : {0u, 5u}) {
    d->radio.current = radio;
    word(1);
    const std::vector<Play> all = plays();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "front_sfx/arm");
    // Any nonzero current line counts as radio, here 5: 0.41 × 0.79 is about 0.324.
    EXPECT_NEAR(all[0].volume, radio ? 0.41f * 0.79f : 0.41f, 1e-6f);
    EXPECT_EQ(run->fronts.front_strike.event_bits, 0u);
  }
}

TEST_F(StormFrontSound, AStrikeStopsTheChargeAndATurnedStrikeIsAnswered) {
  word(1 | 2);
  // The handles are kept before the strike so that the old voices can still be examined after it.
  const AudioVoice arm = d->storm_front.arm, snap = d->storm_front.snap;
  ASSERT_NE(arm, 0u);
  ASSERT_NE(snap, 0u);
  // Discards the arm and snap starts so that the next list holds the strike's sounds alone.
  plays();
  word(4 | 8);
  EXPECT_EQ(voice(arm)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_NEAR(fade(arm), 0.036f, 1e-6f);
  EXPECT_EQ(voice(snap)->state, (u32)AUDIO_VOICE_STOPPING);
  const std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "front_sfx/thunder");
  // With bit 8 the thunder drops to 0.46 and the answer is louder at 0.54; a plain strike starts
  // from 0.59, as the far one below shows.
  EXPECT_NEAR(all[0].volume, 0.46f, 1e-6f);
  EXPECT_EQ(all[1].name, "front_sfx/answer");
  EXPECT_NEAR(all[1].volume, 0.54f, 1e-6f);
  // 74 m off the front fades fully: strike 0.59 × (1 − 0.39).
  run->fronts.front_strike.point = vec3{74.0f, 0.0f, 0.0f};
  later(1.0f);
  word(4);
  const std::vector<Play> far = plays();
  ASSERT_EQ(far.size(), 1u);
  EXPECT_NEAR(far[0].volume, 0.59f * 0.61f, 1e-6f);
  EXPECT_NEAR(far[0].pan, 0.46f, 1e-6f);
}

TEST_F(StormFrontSound, APauseHoldsTheVoicesWithShortFadesAndResumesThem) {
  // The order matters: a strike stops the charge, so arming again after it is what leaves a strike
  // voice and an arm voice both alive for the pause.
  word(1);
  word(4);
  const AudioVoice strike = d->storm_front.strike;
  word(1);
  const AudioVoice arm = d->storm_front.arm;
  plays();
  run->screen = SCREEN_PAUSED;
  // No new bits are raised; the frame is run so that the director sees the paused screen.
  word(0);
  EXPECT_EQ(voice(arm)->state, (u32)AUDIO_VOICE_PAUSING);
  EXPECT_NEAR(fade(arm), 0.014f, 1e-6f);
  EXPECT_EQ(voice(strike)->state, (u32)AUDIO_VOICE_PAUSING);
  EXPECT_NEAR(fade(strike), 0.027f, 1e-6f);
  // A word raised while paused waits for the resume.
  word(2);
  EXPECT_TRUE(plays().empty());
  run->screen = SCREEN_LIVE;
  // Uses frame() and not word(), which would overwrite the snap bit still waiting from the pause.
  frame();
  EXPECT_EQ(voice(arm)->state, (u32)AUDIO_VOICE_PLAYING);
  // The same handle shows that the voice was resumed and not started again.
  EXPECT_EQ(d->storm_front.arm, arm);
  EXPECT_EQ(played_names(), std::vector<std::string>{"front_sfx/snap"});
}

TEST_F(StormFrontSound, LeavingTheFrontStopsEveryVoice) {
  word(1 | 2);
  const AudioVoice arm = d->storm_front.arm;
  run->screen = SCREEN_BOSS_DOWN;
  // A bit raised as the fight ends must be cleared unanswered, or it would still be pending in a
  // later fight.
  run->fronts.front_strike.event_bits = 1;
  frame();
  EXPECT_EQ(voice(arm)->state, (u32)AUDIO_VOICE_STOPPING);
  // The director forgets its handles at once, while the voice itself is still fading out in the
  // mixer.
  EXPECT_EQ(d->storm_front.arm, 0u);
  EXPECT_EQ(d->storm_front.snap, 0u);
  EXPECT_EQ(run->fronts.front_strike.event_bits, 0u);
}

}  // namespace
