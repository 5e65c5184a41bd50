// The mode sounds through the director: the raid lifter's engine (its Doppler bounds, the result
// screen, the lift cues), the homecoming flight under the lowered music, the Gauntlet's leg cues,
// and the drift and district beds.
#include <gtest/gtest.h>

#include "dunmorvale/modes/raid.h"
#include "sound_module_fixture.h"

namespace {

struct ModeSounds : SoundModules {
  // A raid whose pickup pass opened long ago: the lifter hovers 21.5 m over the pickup point.
  void raid_hovering() {
    run->mode = RUN_RAID;
    run->tick = 5000;
    run->modes.raid.pass_tick = 1000;
    run->modes.raid.pickup_point = vec3{0.0f, 0.0f, -40.0f};
  }
};

TEST_F(ModeSounds, TheLifterComesInHoversAndBacksAwayWhenThePassIsMissed) {
  KsRaid& r = run->modes.raid;
  r.pickup_point = vec3{10.0f, 0.0f, -40.0f};
  r.pass_tick = 1000;
  run->tick = 1000;  // the pass opens: 96 m out, 23 m higher
  vec3 p = lifter_position(run->modes, run->tick, run->screen);
  EXPECT_NEAR(p.x, 10.0f, 1e-6f);
  EXPECT_NEAR(p.y, 44.5f, 1e-5f);
  EXPECT_NEAR(p.z, 56.0f, 1e-5f);
  run->tick = 1180;  // over the point, bobbing 0.39 m
  p = lifter_position(run->modes, run->tick, run->screen);
  EXPECT_NEAR(p.y, 21.5f + 0.39f * sinf(0.043333333f * 180.0f), 1e-5f);
  EXPECT_NEAR(p.z, -40.0f, 1e-5f);
  // Missed 60 ticks ago: it climbs 0.005 d² and draws back 0.00472 d².
  r.pass_tick = 0;
  r.missed_tick = 1200;
  run->tick = 1260;
  p = lifter_position(run->modes, run->tick, run->screen);
  EXPECT_NEAR(p.y - 0.39f * sinf(0.043333333f * 1260.0f), 21.5f + 18.0f, 1e-4f);
  EXPECT_NEAR(p.z, -40.0f - 17.0f, 1e-4f);
}

TEST_F(ModeSounds, TheLifterEnginesDopplerStaysWithinItsBounds) {
  raid_hovering();
  // The lifter is 40 m ahead and 14.5 m above the raised listener; flying at it or away from it
  // at any speed lifts the pitch at most 0.19 and drops it at most 0.16 from 0.94.
  struct Case {
    f32 speed;
    f32 pitch;
  };
  for (const Case& c : {Case{-400.0f, 0.94f + 0.19f}, Case{400.0f, 0.94f - 0.16f}, Case{0.0f, 0.94f}}) {
    voice_stop(&game->sound, &d->modes.engine.voice, 0.0f);
    d->modes.engine.running = 0;
    run->pilot_velocity = vec3{0.0f, 0.0f, c.speed};
    later(1.0f);
    frame();
    const std::vector<Play> all = plays();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "raid/engine");
    EXPECT_NEAR(all[0].pitch, c.pitch, 1e-5f) << "speed " << c.speed;
    const AudioVoiceRecord* v = voice(d->modes.engine.voice);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->loop, 1u);
    EXPECT_EQ(v->is_protected, 1u);
    EXPECT_EQ(v->cull_mode, (u32)AUDIO_CULL_ADVANCE);
  }
}

TEST_F(ModeSounds, OnTheResultScreenTheEngineRunsQuieterFor113TicksThenStops) {
  raid_hovering();
  run->pilot_position = vec3{0.0f, -7.0f, -40.0f};  // straight under the lifter
  run->screen = SCREEN_RESULT;
  run->modes.raid_lift_point = vec3{0.0f, 0.0f, -40.0f};
  run->modes.raid_result_ticks = 0;
  frame();
  const std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 1u);
  const f32 g = length(lifter_position(run->modes, run->tick, run->screen) - vec3{0.0f, 0.0f, -40.0f});
  ASSERT_NEAR(g, 21.5f, 0.4f);
  EXPECT_NEAR(level(d->modes.engine.voice), (0.36f / (1.0f + 0.00046f * g * g) + 0.14f) * 0.65f, 1e-5f);
  const AudioVoice engine = d->modes.engine.voice;
  run->modes.raid_result_ticks = 112;
  frame();
  EXPECT_EQ(voice(engine)->state, (u32)AUDIO_VOICE_PLAYING);
  run->modes.raid_result_ticks = 113;
  frame();
  EXPECT_EQ(voice(engine)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_NEAR(fade(engine), 0.29f, 1e-6f);
  EXPECT_EQ(d->modes.engine.running, 0u);
}

TEST_F(ModeSounds, LiftCuesPlayOnceAndTheSyncRisesAfter120HeldTicks) {
  raid_hovering();
  frame();
  plays();
  for (u32 hold : {60u, 120u}) {
    later(1.0f);
    run->modes.raid.hold_ticks = hold;
    run->modes.raid.events = 2;
    frame();
    const std::vector<Play> all = plays();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "raid/sync");
    EXPECT_NEAR(all[0].pitch, hold >= 120 ? 1.5f : 1.0f, 1e-6f);
    EXPECT_EQ(run->modes.raid.events, 0u);
  }
}

TEST_F(ModeSounds, AHomecomingEnteredAtTick200StartsBothVoices333SecondsIn) {
  // Clips long enough to start 3.33 s in.
  for (u32 slot : {KS_SOUND_HOMECOMING_FLIGHT, KS_SOUND_HOMECOMING_THEME}) {
    const std::string name = names[s->bank.sounds[slot]];
    s->bank.sounds[slot] = pcm(44100 * 10, 0);
    names[s->bank.sounds[slot]] = name;
  }
  run->mode = RUN_CAMPAIGN;
  run->screen = SCREEN_RESULT;
  run->modes.homecoming_result = 1;
  run->modes.homecoming_ticks = 200;
  frame();
  const std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "homecoming/flight");
  EXPECT_EQ(all[0].bus, (u32)AUDIO_BUS_SFX);
  EXPECT_NEAR(level(d->modes.flight), 0.54f, 1e-6f);
  EXPECT_EQ(all[1].name, "homecoming/theme");
  EXPECT_EQ(all[1].bus, (u32)AUDIO_BUS_MUSIC);
  EXPECT_NEAR(level(d->modes.theme), 0.73f, 1e-6f);
  for (AudioVoice v : {d->modes.flight, d->modes.theme}) {
    const AudioVoiceRecord* r = voice(v);
    ASSERT_NE(r, nullptr);
    // Bound and mixed: its place is past 3.33 s, and no more than this frame past.
    const f64 at = (f64)(r->position >> 32) / 44100.0;
    EXPECT_GE(at, 200.0 / 60.0 - 1e-4);
    EXPECT_LE(at, 200.0 / 60.0 + 0.03);
  }
  EXPECT_NEAR(d->music.global_gain, 0.06f, 1e-6f);
  // The music returns for the flight's end, and is whole once it is over.
  run->modes.homecoming_ticks = 479;
  frame();
  EXPECT_GT(d->music.global_gain, 0.99f);
  EXPECT_TRUE(plays().empty());
  run->modes.homecoming_ticks = 480;
  frame();
  EXPECT_EQ(d->music.global_gain, 1.0f);
  EXPECT_EQ(d->modes.flight, 0u);
  EXPECT_EQ(d->modes.homecoming_started, 0u);
}

TEST_F(ModeSounds, TheGauntletCuesFollowItsLegState) {
  run->mode = RUN_GAUNTLET;
  struct Step {
    u32 state;
    const char* name;
    f32 volume;
  };
  const Step steps[] = {{1, "gauntlet/arm", 0.49f}, {1, nullptr, 0}, {2, "gauntlet/split", 0.43f}, {3, "gauntlet/clear", 0.45f}};
  for (const Step& st : steps) {
    run->results.gauntlet_state = st.state;
    later(1.0f);
    frame();
    const std::vector<Play> all = plays();
    if (!st.name) {
      EXPECT_TRUE(all.empty());
      continue;
    }
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, st.name);
    EXPECT_NEAR(all[0].volume, st.volume, 1e-6f);
    EXPECT_EQ(all[0].bus, (u32)AUDIO_BUS_MUSIC);
  }
  // A raised value beyond the three plays as the arm.
  d->inputs.gauntlet_cue = 9;
  later(1.0f);
  frame();
  EXPECT_EQ(played_names(), std::vector<std::string>{"gauntlet/arm"});
}

TEST_F(ModeSounds, TheConvoyChimeAnswersTheSecondClear) {
  for (u32 cleared : {1u, 2u}) {
    run->cues.convoys_cleared = cleared;
    later(1.0f);
    frame(KS_EVENT_CONVOY_CLEAR);
    EXPECT_EQ(played_names(), std::vector<std::string>{cleared == 2 ? "transit/answer" : "transit/clear"});
  }
}

TEST_F(ModeSounds, TheBedsStartOnceTheDriftFadesOutAndTheWindRisesWithHeight) {
  d->beds_started = 0;
  frame();
  EXPECT_EQ(played_names(), (std::vector<std::string>{"vanguard/district", "transit/drift"}));
  EXPECT_EQ(d->beds_started, 1u);
  // No convoy under way: the drift bed goes silent but keeps running.
  d->modes.drift_volume = 0.17f;
  for (u32 i = 0; i < 120; i++) frame();
  EXPECT_TRUE(plays().empty());
  ASSERT_NE(voice(d->modes.drift), nullptr);
  EXPECT_LT(voice(d->modes.drift)->volume, 1e-4f);
  // The wind settles higher the higher the pilot stands, up to 36 m.
  f32 level[3];
  const f32 heights[3] = {0.0f, 36.0f, 60.0f};
  for (u32 h = 0; h < 3; h++) {
    run->pilot_position.y = heights[h];
    for (u32 i = 0; i < 240; i++) frame();
    level[h] = d->modes.district_level;
  }
  EXPECT_NEAR(level[0], 0.102f, 1e-4f);
  EXPECT_NEAR(level[1], 0.191f, 1e-4f);
  EXPECT_NEAR(level[2], level[1], 1e-6f);
  EXPECT_NEAR(voice(d->modes.district)->pitch, 0.88f + 0.21f, 1e-6f);
}

}  // namespace
