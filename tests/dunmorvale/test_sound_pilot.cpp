// The pilot frame's sounds through the director: slams and landings, the forge tick, the thrust
// release, the legacy foley switch, the relay and rush masks, and a supply cache's pickup.
#include <gtest/gtest.h>

#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/modes/caches.h"
#include "sound_module_fixture.h"
#include "dunmorvale/sound/sound_director.h"

namespace {

// Feeds the sound director one frame of pilot events and state at a time and compares what it
// played, in order, by name, volume, pitch and pan. Events last one frame, while the run's other
// fields stay until a test or the director changes them. Reading the plays also empties the list,
// so tests read it between steps to drop sounds they do not check. Time is moved on between cases
// so that an earlier sound does not hold back the next.
struct Pilot : SoundModules {
  void SetUp() override {
    SoundModules::SetUp();
    run->loco.grounded = 1;
  }
  void frame(u32 events = 0) {
    // The events are assigned and not added, so a frame without arguments clears those of the
    // frame before.
    run->run_events = events;
    director(1.0f / 60.0f);
  }
};

TEST_F(Pilot, ALandingFiveTicksAfterTheSlamIsASlamSixIsNot) {
  run->motion.touchdown_tick = 100;
  run->motion.landing_strength = 0.5f;
  // Five ticks after the touchdown at 100 is the last tick that still counts as a slam; 106 below
  // gives the plain landing with two sounds instead of five.
  run->tick = 105;
  frame(KS_EVENT_LANDING);
  std::vector<Play> slam = plays();
  ASSERT_EQ(slam.size(), 5u);
  EXPECT_EQ(slam[0].name, "cue:land");
  // The cue's pitch varies by up to 4 percent, so it gets a wide tolerance, while the direct clips
  // must match closely.
  EXPECT_NEAR(slam[0].pitch, 0.92f, 0.92f * 0.04f + 1e-5f);
  EXPECT_EQ(slam[1].name, "vanguard/landing");
  EXPECT_NEAR(slam[1].volume, 0.54f, 1e-6f);
  EXPECT_NEAR(slam[1].pitch, 0.94f, 1e-6f);
  EXPECT_EQ(slam[2].name, "core_sfx/thunder");
  EXPECT_EQ(slam[3].name, "vanguard/debris");
  EXPECT_NEAR(slam[3].pan, -0.56f, 1e-6f);
  EXPECT_EQ(slam[4].name, "core_sfx/shear");
  EXPECT_NEAR(slam[4].pan, 0.63f, 1e-6f);

  later(1.0f);
  run->tick = 106;
  frame(KS_EVENT_LANDING);
  std::vector<Play> land = plays();
  ASSERT_EQ(land.size(), 2u);
  EXPECT_EQ(land[0].name, "cue:land");
  EXPECT_NEAR(land[0].pitch, 1.06f - 0.14f * 0.5f, 1.0f * 0.04f + 1e-5f);
  EXPECT_EQ(land[1].name, "vanguard/landing");
  // At strength 0.5 the volume is 0.19 + 0.205 = 0.395 and the pitch 1.12 - 0.145 = 0.975, so
  // harder landings are louder and lower.
  EXPECT_NEAR(land[1].volume, 0.19f + 0.41f * 0.5f, 1e-6f);
  EXPECT_NEAR(land[1].pitch, 1.12f - 0.29f * 0.5f, 1e-6f);
}

TEST_F(Pilot, StridesWalkTheFourStridesAndLegacyFoleySilencesOnlyTheInlineCues) {
  run->motion.move_weight = 0.5f;
  // The second pass expects stride 0 first again, which also shows that the count wraps after four
  // steps.
  for (u32 legacy : {0u, 1u}) {
    s->cues.legacy_foley = legacy;
    for (u32 k = 0; k < 4; k++) {
      later(0.5f);
      frame(KS_EVENT_FOOTSTEP);
      std::vector<std::string> want = {"vanguard/stride" + std::to_string(k)};
      if (!legacy) want.push_back("cue:step");
      want.push_back("core_sfx/actuator");
      EXPECT_EQ(played_names(), want) << "legacy " << legacy << " stride " << k;
    }
  }
}

TEST_F(Pilot, ANewForgeSoundCutsTheTickAndTwoTicksMakeOne) {
  run->screen = SCREEN_HANGAR;
  run->cues.forge_word = 2;
  frame();
  std::vector<Play> first = plays();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "forge_sfx/tick");
  // The handle is kept because the old voice is looked up again after the install sound has
  // replaced it.
  const AudioVoice tick = d->pilot.forge_tick;
  ASSERT_TRUE(audio_voice_active(mixer, tick));
  later(0.1f);
  run->cues.forge_word = 2 | 8;  // a tick and an install together: the install alone
  frame();
  EXPECT_EQ(played_names(), std::vector<std::string>{"forge_sfx/install"});
  // The cut voice is stopping and not yet gone, so its record can still be read.
  EXPECT_EQ(audio_voice_get(mixer, tick)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_EQ(run->cues.forge_word, 0u) << "consumed";
}

TEST_F(Pilot, ThrustReleaseSoundsOnlyFromAHighLevel) {
  // Dashing at speed raises the airflow level well above 0.28.
  run->motion.ground_speed = 40.0f;
  run->loco.dash_timer = 0.5f;
  for (int f = 0; f < 30; f++) frame();
  plays();
  // The level is read before the release frame because the release sounds are scaled by the level
  // the dash had reached, not by the one after it starts to fall.
  const f32 level = d->pilot.airflow_level;
  ASSERT_GT(level, 0.28f);
  run->loco.dash_timer = 0.0f;
  frame();
  std::vector<Play> release = plays();
  ASSERT_EQ(release.size(), 2u);
  EXPECT_EQ(release[0].name, "core_sfx/release");
  EXPECT_NEAR(release[0].volume, 0.19f * level, 1e-5f);
  EXPECT_NEAR(release[0].pitch, 0.86f + 0.31f * level, 1e-5f);
  EXPECT_EQ(release[1].name, "vanguard/brake");
  EXPECT_NEAR(release[1].volume, 0.35f * level, 1e-5f);

  // A short dash from rest: the level stays low, the end is silent and the level falls at rate 6.
  for (int f = 0; f < 120; f++) frame();
  plays();
  run->motion.ground_speed = 0.0f;
  run->loco.dash_timer = 0.5f;
  // The level is set to 0 so that one frame of dashing is all that raises it, keeping it at or
  // below the 0.28 limit.
  d->pilot.airflow_level = 0.0f;
  frame();
  const f32 low = d->pilot.airflow_level;
  ASSERT_LE(low, 0.28f);
  run->loco.dash_timer = 0.0f;
  frame();
  EXPECT_TRUE(plays().empty());
  // One frame at rate 6 multiplies the level by exp(-0.1), about 0.905, so 0.2 would become about
  // 0.181.
  EXPECT_NEAR(d->pilot.airflow_level, low * expf(-6.0f / 60.0f), 1e-6f);
}

TEST_F(Pilot, TheRelayMasksTheLaunchAndTheRushTheSwing) {
  run->loco.action_events = 2;  // relay
  frame(KS_EVENT_LAUNCH);
  EXPECT_EQ(played_names(), std::vector<std::string>{"chassis_sfx/relay"});
  later(1.0f);
  run->cues.flash_word = 2;  // rush
  frame(KS_EVENT_SWING);
  EXPECT_EQ(played_names(), std::vector<std::string>{"flash_sfx/rush"});
  later(1.0f);
  // The test leaves the relay and rush words as they were, so hearing both the launch and the
  // swing here also shows that the earlier frames consumed them.
  frame(KS_EVENT_LAUNCH | KS_EVENT_SWING);
  std::vector<std::string> got = played_names();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], "cue:dash");
  EXPECT_EQ(got[3], "cue:swing_light");
}

TEST_F(Pilot, AHullHitFromTheRightWithoutGuardAddsTheActuator) {
  run->pilot_hit.hit_tick = 90;
  run->pilot_hit.hit_dir = vec3{0.6f, 0.0f, 0.8f};  // from the front-right, heading back-left
  run->pilot_hit.hit_strength = 0.8f;
  frame(KS_EVENT_HULL_HIT);
  std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 3u);
  // At strength 0.8 this is 0.144, so the debris pitch is 1.18 - 0.256 - 0.144 = 0.78 plus a
  // wobble of at most 0.058. The wobble comes from the hit tick, which makes it repeatable.
  const f32 f = 0.18f * 0.8f;
  EXPECT_EQ(all[0].name, "vanguard/debris");
  EXPECT_NEAR(all[0].volume, 0.14f * 0.8f + 0.31f, 1e-5f);
  EXPECT_NEAR(all[0].pitch, 1.18f - 0.32f * 0.8f - f + 0.058f * sinf(1.71f * 90.0f), 1e-5f);
  EXPECT_NEAR(all[0].pan, 0.84f * 0.6f, 1e-5f);
  EXPECT_EQ(all[1].name, "core_sfx/step");
  EXPECT_EQ(all[2].name, "core_sfx/actuator");
  // The actuator is panned to the side opposite the debris: -0.222 against 0.504.
  EXPECT_NEAR(all[2].pan, -0.37f * 0.6f, 1e-5f);
  later(1.0f);
  frame(KS_EVENT_HULL_HIT | KS_EVENT_ARMOR_BLOCK);  // guarded: quieter, no actuator (the guard bit's own arc first)
  EXPECT_EQ(played_names(), (std::vector<std::string>{"core_sfx/arc", "vanguard/debris", "core_sfx/step"}));
}

TEST_F(Pilot, ATakenSupplyCacheIsHeardOnceAndTheNextCacheShows) {
  run->mode = RUN_CAMPAIGN;
  run->hull = 100.0f;
  run->max_hull = 300.0f;
  run->kills = 8;
  vec3 at{2.0f, 0.0f, 0.0f};
  recovery_cache_drop(&run->campaign.cache, cache_reads(*run), run->hull, nullptr, &at);
  run->tick += 30;
  // The pickup returns how much to take off the missile reload, and changes hull and boost through
  // the pointers.
  run->support.missile_reload -= recovery_cache_pickup(&run->campaign.cache, cache_reads(*run), &run->hull, &run->boost,
                                                       run->support.missile_reload, nullptr);
  ASSERT_EQ(run->campaign.cache.picked_up, 1u);
  // The pickup passes through two steps: gathering takes the flag from the run and clears it, and
  // the frame after it plays the sounds. A second gather therefore finds nothing to play.
  gather();
  EXPECT_EQ(run->campaign.cache.picked_up, 0u) << "the frame took the pickup";
  frame();
  EXPECT_EQ(played_names(), (std::vector<std::string>{"core_sfx/actuator", "cue:pickup_salvage"}));
  // The next frame has nothing to take; the next drop is a cache not yet taken.
  later(1.0f);
  gather();
  frame();
  EXPECT_TRUE(plays().empty());
  run->kills = 16;
  recovery_cache_drop(&run->campaign.cache, cache_reads(*run), run->hull, nullptr, &at);
  EXPECT_NE(run->campaign.cache.cache_tick, 0u);
  EXPECT_EQ(run->campaign.cache.picked_up, 0u);
}

}  // namespace
