// The sound captions: the two-entry list's refresh and replacement rules, the snarl and snap
// directions, and the frame step that empties, expires and fills the list.
#include <gtest/gtest.h>

#include "sound_module_fixture.h"
#include "dunmorvale/sound/sound_director.h"

namespace {

// Drives the director's own caption list. The list tests set its clock and push entries by hand,
// while the later ones set up the run and go through the whole step with captions().
struct Captions : SoundModules {
  CaptionList* list = nullptr;
  void SetUp() override {
    SoundModules::SetUp();
    list = &d->captions;
    game->controls.settings[SETTING_SOUND_CAPTIONS] = 1;
    game->scene_view.camera.view_proj[15] = 1.0f;  // w = 1: the view holds |x|, |y| ≤ 1 around the origin
    game->scene_view.camera.view_proj[0] = game->scene_view.camera.view_proj[5] = game->scene_view.camera.view_proj[10] = 1.0f;
    // The hand-driven tests count their ticks from here.
    list->clock = 100;
  }
  // Sends one caption through caption_push, which stamps it with the list's current clock, so a
  // test moves list->clock first to choose the push tick.
  void push(i32 source, i32 urgency, f32 distance, const char* text = "X") {
    SoundCaption c{};
    c.text = text;
    c.source = source;
    c.urgency = urgency;
    c.distance = distance;
    caption_push(list, &c);
  }
};

TEST_F(Captions, TheSameSourceRefreshesByUrgencyDistanceAndAge) {
  push(0, 3, 10.0f, "first");
  list->clock = 110;
  push(0, 3, 8.0f, "farther than 0.75 of it");  // 8 > 7.5: the first stays
  EXPECT_STREQ(list->entries[0].text, "first");
  push(0, 3, 6.0f, "closer");  // 4 m closer, below 7.5
  EXPECT_STREQ(list->entries[0].text, "closer");
  EXPECT_EQ(list->entries[0].push_tick, 110u);
  // A caption lives 96 ticks from its push: 110 + 96 = 206.
  EXPECT_EQ(list->entries[0].expiry_tick, 206u);
  list->clock = 120;
  push(0, 2, 1.0f, "quieter");  // lower urgency keeps the old one
  EXPECT_STREQ(list->entries[0].text, "closer");
  // Higher urgency wins even from 50 m against 6 m; distance is compared between equals.
  push(0, 4, 50.0f, "more urgent");
  EXPECT_STREQ(list->entries[0].text, "more urgent");
  // The caption in place was pushed at tick 120, and 156 − 120 = 36.
  list->clock = 156;  // 36 ticks after its push: refreshed whatever the distance
  push(0, 1, 90.0f, "late");
  EXPECT_STREQ(list->entries[0].text, "late");
  EXPECT_EQ(list->count, 1u);
}

TEST_F(Captions, AFullListReplacesItsWeakestOnlyWhenStrongerOrOldEnough) {
  // Every push here has a different source, so the refresh rule for one source does not come into
  // play.
  push(3, 3, 0.0f, "a");
  list->clock = 105;
  push(4, 3, 0.0f, "b");
  ASSERT_EQ(list->count, 2u);
  list->clock = 141;  // "a" is 41 ticks old: an equal third is dropped
  push(5, 3, 0.0f, "c");
  EXPECT_STREQ(list->entries[0].text, "a");
  EXPECT_STREQ(list->entries[1].text, "b");
  list->clock = 142;  // 42 ticks: it replaces the older one
  push(5, 3, 0.0f, "c");
  EXPECT_STREQ(list->entries[0].text, "c");
  EXPECT_STREQ(list->entries[1].text, "b");
  push(6, 4, 0.0f, "d");  // higher urgency replaces the weakest (b: equal urgency, pushed earlier)
  EXPECT_STREQ(list->entries[1].text, "d");
  // Both entries have a higher urgency, 3 and 4, so the list stays as it is.
  push(7, 2, 0.0f, "e");  // lower: dropped
  EXPECT_EQ(list->count, 2u);
  EXPECT_STREQ(list->entries[0].text, "c");
}

TEST_F(Captions, SnarlsAndSnapsNameTheirDirection) {
  KsSoundInputs* in = &d->inputs;
  struct Case {
    vec3 p;  // right +x, forward -z
    u32 snarl, stalker;
    const char* want;
    i32 urgency;
  };
  // Out of view the base urgency is 4 where it is 2 on screen, and a snarl adds 1 in both. Behind
  // the listener, 10 m sideways is BEHIND at 30 m (about 18° off the axis) but REAR LEFT at 20 m
  // (about 27°).
  const Case cases[] = {
      {{0.3f, 0.0f, -0.1f}, 1, 0, "CLOSE / RIPPER SNARL", 3},  // on screen: 2, and 1 more for a snarl
      {{0.3f, 0.0f, -0.1f}, 0, 0, "CLOSE / JAWS SNAP", 2},
      {{10.0f, 0.0f, -20.0f}, 1, 1, "RIGHT / STALKER SNARL", 5},
      {{-10.0f, 0.0f, 30.0f}, 0, 0, "BEHIND / JAWS SNAP", 4},
      {{-10.0f, 0.0f, 20.0f}, 0, 0, "REAR LEFT / JAWS SNAP", 4},
      {{0.0f, 0.0f, -20.0f}, 1, 0, "AHEAD / RIPPER SNARL", 3},  // inside the view
  };
  for (const Case& c : cases) {
    list->count = 0;
    // Both positions get the same point, so one table serves the snarl and the snap.
    in->call_position = in->snap_position = c.p;
    in->hunter_word = c.stalker ? 4u : 0u;
    caption_snarl(&game->director.captions, game->director.inputs, reads(), c.snarl);
    ASSERT_EQ(list->count, 1u);
    EXPECT_STREQ(list->entries[0].text, c.want);
    EXPECT_EQ(list->entries[0].urgency, c.urgency) << c.want;
    // The two calls use different sources, so a snap does not refresh a snarl and both can be
    // listed together.
    EXPECT_EQ(list->entries[0].source, c.snarl ? 0 : 1);
    EXPECT_NEAR(list->entries[0].distance, fmaxf(length(c.p), 0.1f), 1e-5f);
  }
}

TEST_F(Captions, TheAlarmIsUrgentOnlyInsideTheAttacksArea) {
  // A Siege Behemoth slam in phase 1 covers 15 m around its aim.
  for (f32 x : {15.0f, 15.1f}) {
    list->count = 0;
    run->tick = 200;
    run->boss_phase = 1;
    run->boss_windup = 0.5f;
    run->attack.attack_kind = BOSS_ATTACK_STOMP;
    run->attack.attack_aim = vec3{0, 0, 0};
    run->pilot_position = vec3{x, 0, 0};
    captions();
    ASSERT_EQ(list->count, 1u);
    EXPECT_STREQ(list->entries[0].text, "ALARM / GROUND SLAM");
    EXPECT_EQ(list->entries[0].urgency, x <= 15.0f ? 7 : 3) << x;
  }
}

TEST_F(Captions, TheStepEmptiesOffTheLiveScreenAndDropsTheAlarmAsTheWindUpEnds) {
  run->tick = 200;
  run->boss_windup = 0.5f;
  run->attack.attack_kind = BOSS_ATTACK_CHARGE;
  run->run_events = KS_EVENT_HULL_HIT;
  run->hull = 900.0f;
  captions();
  ASSERT_EQ(list->count, 2u);
  EXPECT_STREQ(list->entries[0].text, "ALARM / CHARGE");
  EXPECT_STREQ(list->entries[1].text, "HULL HIT");

  // The wind-up ends: the alarm goes at once; the hull caption lives its 96 ticks.
  run->run_events = 0;
  run->boss_windup = 0.0f;
  run->tick = 201;
  captions();
  ASSERT_EQ(list->count, 1u);
  EXPECT_STREQ(list->entries[0].text, "HULL HIT");
  // The hull caption was pushed at tick 200, so its expiry tick is 296, and it is already gone
  // when the run reaches that tick.
  run->tick = 296;
  captions();
  EXPECT_EQ(list->count, 0u);

  struct Off {
    u32 setting, screen;
  };
  // Each case breaks one of the two conditions, the setting or the live screen, with the other
  // left in order.
  for (Off o : {Off{0, SCREEN_LIVE}, Off{1, SCREEN_HANGAR}}) {
    run->tick++;
    // The event stays raised for both steps of the case, so the second must empty the list and
    // also refuse to fill it again.
    run->run_events = KS_EVENT_HULL_HIT;
    captions();
    ASSERT_EQ(list->count, 1u);
    game->controls.settings[SETTING_SOUND_CAPTIONS] = (i32)o.setting;
    run->screen = o.screen;
    run->tick++;
    captions();
    EXPECT_EQ(list->count, 0u) << "setting " << o.setting << " screen " << o.screen;
    // Both values are restored so that the next case can fill the list again.
    game->controls.settings[SETTING_SOUND_CAPTIONS] = 1;
    run->screen = SCREEN_LIVE;
  }
  // A new run's lower tick empties the list too.
  run->tick = 500;
  captions();
  ASSERT_EQ(list->count, 1u);
  run->run_events = 0;
  // The tick falls from 500 to 3. By its expiry tick the caption would still be current, so the
  // step has to notice that time ran backwards.
  run->tick = 3;
  captions();
  EXPECT_EQ(list->count, 0u);
}

TEST_F(Captions, ADiveNamesItsSide) {
  run->strikes.dive_strike_tick = 300;
  run->tick = 200;
  struct Case {
    f32 right;
    const char* want;
  };
  // At 20 m ahead, 10 m to the side is about 27° and named RIGHT, while 8 m is about 22° and still
  // AHEAD.
  for (Case c : {Case{10.0f, "RIGHT / SHRIEKER DIVE"}, Case{8.0f, "AHEAD / SHRIEKER DIVE"}}) {
    list->count = 0;
    run->strikes.dive_strike_from = vec3{c.right, 0.0f, -20.0f};
    captions();
    ASSERT_EQ(list->count, 1u);
    EXPECT_STREQ(list->entries[0].text, c.want);
    EXPECT_EQ(list->entries[0].urgency, 5);
  }
  // The dive counts as over once the tick reaches dive_strike_tick.
  run->tick = 300;
  captions();
  EXPECT_EQ(list->count, 0u) << "the dive ended";
}

TEST_F(Captions, MireHiveAndLifterWordsNameTheirFirstEvent) {
  struct Case {
    u32 mire, hive, events, lift;
    const char* want;
    i32 source, urgency;
  };
  // Most rows set several bits to show which one wins. The mire word is tested in the order 8, 2,
  // 1, 4, which is not numeric: 4 | 1 is the inhale and 4 alone the splash. A hive word outranks
  // the run events, and those go from interrupted through warden call and hatching to stirring.
  const Case cases[] = {
      {8 | 2 | 1, 0, 0, 0, "CLANG / VENOM RETURN", 10, 4},
      {4 | 2, 0, 0, 0, "HISS / VENOM INBOUND", 10, 4},
      {4 | 1, 0, 0, 0, "MIREMAW INHALES", 10, 4},
      {4, 0, 0, 0, "ACID SPLASH", 10, 4},
      {0, 4 | 1, KS_EVENT_HATCH_INTERRUPTED, 0, "HEART RUPTURES", 5, 3},
      {0, 2 | 1, 0, 0, "NEST ERUPTS", 5, 3},
      {0, 1, KS_EVENT_BROOD_STIRRING, 0, "RISING HIVE PULSE", 5, 3},
      {0, 0, KS_EVENT_HATCH_INTERRUPTED | KS_EVENT_WARDEN_CALL, 0, "HATCH INTERRUPTED", 5, 2},
      {0, 0, KS_EVENT_WARDEN_CALL | KS_EVENT_BROOD_HATCHING, 0, "WARDEN CALL", 5, 2},
      {0, 0, KS_EVENT_BROOD_HATCHING | KS_EVENT_BROOD_STIRRING, 0, "BROOD HATCHING", 5, 2},
      {0, 0, KS_EVENT_BROOD_STIRRING, 0, "BROOD STIRRING", 5, 2},
      {0, 0, 0, 1 | 2 | 8, "ENGINES / LIFTER INBOUND", 7, 3},
      {0, 0, 0, 2 | 8, "CHIME / LIFT SYNC", 7, 3},
      {0, 0, 0, 8 | 4, "ALARM / LIFTER LEAVING", 7, 3},
  };
  for (const Case& c : cases) {
    // Emptied by hand, since neighbouring cases share a source and the previous caption could
    // otherwise keep its place.
    list->count = 0;
    run->cues.mire_word = c.mire;
    run->cues.hive_word = c.hive;
    run->run_events = c.events;
    run->modes.raid.events = c.lift;
    captions();
    ASSERT_EQ(list->count, 1u) << c.want;
    EXPECT_STREQ(list->entries[0].text, c.want);
    EXPECT_EQ(list->entries[0].source, c.source);
    EXPECT_EQ(list->entries[0].urgency, c.urgency);
  }
  // A secured lift has no caption.
  list->count = 0;
  // The last table row leaves these at 0 already; clearing them keeps the lift word the one
  // possible cause if rows are added.
  run->cues.mire_word = run->cues.hive_word = run->run_events = 0;
  run->modes.raid.events = 4;
  captions();
  EXPECT_EQ(list->count, 0u);
}

}  // namespace
