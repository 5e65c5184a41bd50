// Effects ducking under radio lines and Gauntlet entrances, and the music duck's hold and release.
#include <math.h>

#include "sound_fixture.h"

namespace {

// Steps the duck through sound_duck_step and reads back two separate results: music_duck with its
// music_hold countdown on the director, and the effects bus target on the mixer with the
// effects_ducked flag. frame() hands in one frame's events, speak() puts a radio line in place by
// writing the radio state directly, and settle() lets an earlier duck die away. SetUp applies the
// default levels first, because the expected bus targets are multiples of them.
struct Duck : SoundGame {
  KsDirector* d = nullptr;
  void SetUp() override {
    SoundGame::SetUp();
    d = &game->director;
    mix_record_defaults(&d->mix);
    mix_apply(&game->sound, &game->director);
    d->music.disabled = 1;
    game->run.hull = 1.0f;
    game->run.tick = 1000;  // well after the last hunter call
  }
  // run_events is overwritten on each call, so an event lasts one frame unless it is passed again.
  void frame(f32 dt, u32 events = 0) {
    game->run.run_events = events;
    sound_duck_step(&game->sound, &game->director, game->run.cues, reads(), dt);
  }
  // 400 frames of 0.02 s make 8 s, far past the 0.48 s hold, and at 3 per second almost nothing of
  // a duck is left by then.
  void settle() {
    for (int i = 0; i < 400; i++) frame(0.02f);
  }
  void speak(u32 line) {
    d->radio.current = line;
    d->radio.duration = 2.0f;
    d->radio.elapsed = 0.5f;
    d->radio.paused = 0;
  }
};

const u32 kBossCall = KS_EVENT_BOSS_CALL, kAlarm = KS_EVENT_ATTACK_CHOSEN, kWarden = KS_EVENT_WARDEN_CALL;

TEST_F(Duck, BossCallHoldsTheMusicThenReleasesSlowly) {
  settle();
  ASSERT_NEAR(d->music_duck, 1.0f, 1e-5f);
  frame(0.02f, kBossCall);
  // The frame that carries the call does not count against the hold, so the full 0.48 s is still
  // there.
  EXPECT_FLOAT_EQ(d->music_hold, 0.48f);
  int held = 0;
  f32 last_held = 0.0f;
  // The cap of 100 frames ends the loop even if the hold does not run out; 24 or 25 are expected,
  // depending on rounding.
  while (held < 100) {
    frame(0.02f);
    held++;
    if (d->music_hold <= 0.0f) break;
    last_held = d->music_duck;
  }
  // Until 0.48 s after the frame that carried the call, the music sits at 0.36; the frame the
  // hold runs out already rises.
  EXPECT_NEAR(held * 0.02f, 0.48f, 0.021f);
  EXPECT_NEAR(last_held, 0.36f, 1e-4f);
  // One release frame at 3 per second gives the exponent 3 · 0.02 = 0.06, so the duck reads about
  // 0.397.
  EXPECT_NEAR(d->music_duck, 1.0f - 0.64f * expf(-0.06f), 1e-4f);
  // Then it rises at 3 per second: after one second 1 − 0.64·e^−3.
  const f32 start = d->music_duck;
  for (int i = 0; i < 50; i++) frame(0.02f);
  EXPECT_NEAR(d->music_duck, 1.0f - (1.0f - start) * expf(-3.0f), 1e-4f);
  // The alarm holds the same way; a warden call alone holds 0.24 s and never shortens a hold.
  frame(0.02f, kAlarm);
  EXPECT_FLOAT_EQ(d->music_hold, 0.48f);
  // The 0.1 s frame takes the hold from 0.48 to 0.38, which is still longer than the warden's 0.24
  // and so stays.
  frame(0.1f, kWarden);
  EXPECT_FLOAT_EQ(d->music_hold, 0.38f);
  for (int i = 0; i < 30; i++) frame(0.02f);
  frame(0.02f, kWarden);
  EXPECT_FLOAT_EQ(d->music_hold, 0.24f);
}

TEST_F(Duck, LongFramesCountAsATenthOfASecond) {
  frame(0.02f, kBossCall);
  const f32 clock = s->clock;
  frame(0.5f);
  EXPECT_FLOAT_EQ(s->clock, clock + 0.1f);
  EXPECT_FLOAT_EQ(d->music_hold, 0.38f);
  settle();
  frame(0.02f, kBossCall);
  const f32 before = d->music_duck;
  frame(0.5f);
  // The fall runs at 42 per second: a frame cut to 0.1 s gives the exponent 4.2, where an uncut
  // 0.5 s would give 21.
  EXPECT_NEAR(d->music_duck, 0.36f + (before - 0.36f) * expf(-4.2f), 1e-5f);
}

TEST_F(Duck, RadioLinesDuckTheEffectsBusByTheirKind) {
  struct Case {
    const char* name;
    u32 mode, line, voices;
    f32 alarm;
    // The factor on the effects bus. An alarm cancels it for the campaign line but not for the
    // raid line, while the music target stays the same in both.
    f32 k;        // 0: no ducking
    f32 target;   // the music duck's target
  } cases[] = {
      {"raid line", RUN_RAID, 21, 18, 0.0f, 0.48f, 0.47f},
      {"raid line during an alarm", RUN_RAID, 21, 18, 1.0f, 0.48f, 0.47f},
      {"short line", RUN_CAMPAIGN, 2, 18, 0.0f, 0.52f, 0.58f},
      {"other line", RUN_CAMPAIGN, 7, 18, 0.0f, 0.66f, 0.58f},
      {"raid signal line", RUN_RAID, 20, 18, 0.0f, 0.66f, 0.58f},
      {"line during an alarm", RUN_CAMPAIGN, 7, 18, 1.0f, 0.0f, 0.58f},
      {"voices level 0", RUN_CAMPAIGN, 7, 0, 0.0f, 0.0f, 1.0f},
      {"voices level 0, raid", RUN_RAID, 21, 0, 0.0f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    d->radio = RadioState{};
    d->mix.voices = c.voices;
    game->run.mode = c.mode;
    game->run.cues.attack_alarm_time = c.alarm;
    game->run.tick = 1000;
    settle();
    d->effects_ducked = 0;
    mix_apply(&game->sound, &game->director);
    speak(c.line);
    frame(0.02f);
    EXPECT_EQ(d->effects_ducked, c.k > 0.0f ? 1u : 0u) << c.name;
    // Effects level 20 at 0.0315 a step is 0.63; the raid line brings it to 0.63 · 0.48 = 0.3024.
    const f32 want = c.k > 0.0f ? 20 * 0.0315f * c.k : 0.63f;
    EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_SFX], want) << c.name;
    if (c.k > 0.0f) {
      const AudioFade& fade = mixer->bus_fades[AUDIO_BUS_SFX];
      EXPECT_NEAR(fade.end_time - fade.start_time, 0.048, 1e-6) << c.name;
    }
    for (int i = 0; i < 100; i++) frame(0.02f);
    EXPECT_NEAR(d->music_duck, c.target, 1e-3f) << c.name;
    // The line ends: the bus comes back over 0.21 s.
    d->radio.current = 0;
    frame(0.02f);
    EXPECT_EQ(d->effects_ducked, 0u) << c.name;
    EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_SFX], 0.63f) << c.name;
  }
}

TEST_F(Duck, GauntletEntranceDucksWithoutSpeech) {
  game->run.mode = RUN_GAUNTLET;
  game->run.tick = 500;
  game->run.cues.boss_entrance_tick = 450;
  frame(0.02f);
  EXPECT_EQ(d->effects_ducked, 1u);
  EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_SFX], 0.63f * 0.66f);
  // 50 ticks after the entrance the duck is on; at 73 ticks it is over.
  game->run.tick = 523;
  frame(0.02f);
  EXPECT_EQ(d->effects_ducked, 0u);
  game->run.screen = SCREEN_BOSS_FALLING;
  game->run.down_ticks = 49;
  frame(0.02f);
  EXPECT_EQ(d->effects_ducked, 1u);
  d->mix.music = 0;
  frame(0.02f);
  EXPECT_EQ(d->effects_ducked, 0u) << "no music level, no entrance duck";
}

TEST_F(Duck, NewEffectsLevelIsDuckedAgainNextFrame) {
  speak(7);
  frame(0.02f);
  ASSERT_EQ(d->effects_ducked, 1u);
  d->mix.effects = 10;
  // Applying the levels writes the plain 10 · 0.0315 = 0.315 and clears the flag; the next step
  // ducks from the new level, to 0.2079.
  mix_apply(&game->sound, &game->director);
  EXPECT_EQ(d->effects_ducked, 0u);
  EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_SFX], 0.315f);
  frame(0.02f);
  EXPECT_EQ(d->effects_ducked, 1u);
  EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_SFX], 10 * 0.0315f * 0.66f);
}

TEST_F(Duck, PausedOrFinishedLinesDoNotDuck) {
  speak(7);
  d->radio.paused = 1;
  frame(0.02f);
  EXPECT_EQ(d->effects_ducked, 0u);
  // speak() clears the pause again, so only the elapsed time can stop this duck. Elapsed equal to
  // the duration already counts as finished.
  speak(7);
  d->radio.elapsed = 2.0f;  // past its length, in the tail before the line ends
  frame(0.02f);
  EXPECT_EQ(d->effects_ducked, 0u);
}

}  // namespace
