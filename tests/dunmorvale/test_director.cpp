// The hive director: culling, the wave kinds and their random draws, the Empress's brood timer
// and the guard's call for help.
#include <string>
#include <gtest/gtest.h>

#include "lib/random.h"
#include "fight_reads_fixture.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/hunters_reads.h"
#include "dunmorvale/hunters/hunters.h"

// Drives the hive director step by step on a fresh Fight and checks who it removes, what it spawns
// and when. The director's last argument selects the boss-fight behaviour: with 0 it plans waves
// even when a boss kind is set, with 1 it keeps escorts and runs the Empress's brood timer. Waves
// are paced by director_clock, so tests that want none push it far ahead. Random choices come from
// rng_a in the run, and the tests replay a copy of its state to predict them. The backlash test
// also goes through combat_tick, which ends the run.
TEST(HiveDirector, FrontHuntersOlderThan32SecondsVanishAndBossFightsKeepOnlyTheirEscorts) {
  Fight f;
  f.run->director_clock = 1.0e9f;  // no wave due
  f.spawn(0, 0, vec3{5, 0, 5}).age = 32.0f;
  f.spawn(1, 0, vec3{9, 0, 5}).age = 32.02f;
  hive_director(f.run.get(), &f.list, f.city.get(), 0);
  EXPECT_GT(f.hunters[0].hit_points, 0.0f);
  // A vanished hunter is left at 0 hit points, not a negative value, so the kill pass has no dying
  // hunter to pay for.
  EXPECT_EQ(f.hunters[1].hit_points, 0.0f);
  EXPECT_EQ(f.hunters[1].slot, 1u);
  // A boss fight keeps escorts of its phase only.
  Fight g;
  g.run->boss_kind = BOSS_BEHEMOTH;
  g.run->boss_phase = 2;
  g.run->hive.escorts_spawned = 1;
  g.spawn(0, 4, vec3{5, 0, 5}).escort_mark_b = 1;
  g.spawn(1, 0, vec3{9, 0, 5});
  hive_director(g.run.get(), &g.list, g.city.get(), 1);
  EXPECT_GT(g.hunters[0].hit_points, 0.0f);
  EXPECT_EQ(g.hunters[1].hit_points, 0.0f);
}

TEST(HiveDirector, EachSlotTriedDrawsOnceFrom45Seconds) {
  for (f32 time : {30.0f, 50.0f}) {
    Fight f;
    f.run->boss_kind = BOSS_BEHEMOTH;
    f.run->mission_time = time;
    f.run->rng_a = 1781;
    f.run->wave = 1;
    hive_director(f.run.get(), &f.list, f.city.get(), 0);
    // Replays the generator from the same seed. Comparing the state proves the number of draws:
    // none at 30 s, four at 50 s. One draw more or less would shift every later random choice
    // taken from rng_a.
    u32 expect = 1781;
    if (time >= 45.0f) {
      for (int i = 0; i < 4; i++) rng_next_u32(&expect);
    }
    EXPECT_EQ(f.run->rng_a, expect) << time;
    EXPECT_EQ(f.run->wave, 2u);
    // The gap to the next wave shortens with time: 30 + 6 = 36, but 50 + 5 = 55.
    EXPECT_FLOAT_EQ(f.run->director_clock, time + (time < 45.0f ? 6.0f : 5.0f));
  }
}

TEST(HiveDirector, WaveKindsNeverLiftTheCensusAbove44) {
  struct Case {
    f32 time;
    u32 wave, weight, champions, guards, j, budget;
    u32 kind;
  };
  // 99 lies outside the kinds 0 to 5 used here, so it cannot be mistaken for a real expectation.
  constexpr u32 kDrawn = 99;  // the kind the rng drew stands
  const Case cases[] = {
      {100, 12, 0, 0, 0, 0, 8, 5},   // a guard first from 90 s
      {100, 12, 40, 0, 0, 0, 8, 0},  // ... unless it would pass 44
      {100, 12, 0, 0, 1, 0, 8, 4},   // a guard lives: a champion instead
      {100, 12, 0, 2, 1, 0, 8, kDrawn},  // two champions live: neither, the drawn kind stands
      {100, 12, 0, 0, 1, 0, 3, 0},   // the champion exceeds what is left of the budget
      {30, 0, 0, 0, 0, 0, 10, 0},    // before 45 s everything is kind 0
  };
  for (const Case& c : cases) {
    Fight f;
    f.run->mission_time = c.time;
    f.run->wave = c.wave;
    f.run->boss_kind = BOSS_BEHEMOTH;
    KillTally census{c.weight, c.champions, c.guards, 0};
    u32 first = 0;
    // Copied before the call, which advances rng_a itself; drawing afterwards would predict the
    // wrong kind.
    u32 state = f.run->rng_a;
    const u32 drawn = rng_next_u32(&state) % 4;
    const WaveKind k = hive_wave_kind(&f.run->rng_a, run_wave_kind_reads(*f.run), &census, c.j, 0, c.budget, &first);
    EXPECT_EQ(k.kind, c.kind == kDrawn ? drawn : c.kind) << c.weight << " " << c.champions << " " << c.guards << " " << c.budget;
  }
  // Every drawn kind is checked against the cap.
  Fight f;
  f.run->mission_time = 50.0f;
  f.run->wave = 3;
  f.run->rng_a = 7;
  for (u32 j = 1; j < 200; j++) {
    // At 43 there is room for one more point of weight, so whatever is drawn must fall back to the
    // ripper. The census is rebuilt each time because the call gets a pointer to it, while rng_a
    // runs on and gives new draws.
    KillTally census{43, 0, 0, 0};
    u32 first = 0;
    EXPECT_EQ(hive_wave_kind(&f.run->rng_a, run_wave_kind_reads(*f.run), &census, j, 0, 8, &first).kind, HUNTER_RIPPER);
  }
}

TEST(HiveDirector, TheEmpressSpawnsOnATimerSetByHerBrokenChambers) {
  struct Case {
    u32 broken;
    u32 interval;
  };
  // More broken chambers slow the brood, from 408 ticks to 570, and three stop it. The parts keep
  // 100 hit points in each case, so the difference comes from nodes_broken.
  for (const Case& c : {Case{0, 408}, Case{1, 570}, Case{3, 0}}) {
    Fight f;
    f.run->boss_kind = BOSS_EMPRESS;
    f.run->boss_phase = 2;
    f.run->attack.nodes_broken = c.broken;
    for (u32 i = 0; i < 3; i++) f.run->attack.node_hp[i] = 100.0f;
    std::vector<u32> at;
    // 1300 ticks leave room for two spawns even at the longer interval, 2 x 570 = 1140, and two
    // are needed to measure a gap.
    for (u32 t = 0; t < 1300; t++) {
      f.run->tick++;
      const u32 before = f.run->hive.queen_spawns;
      hive_director(f.run.get(), &f.list, f.city.get(), 1);
      if (f.run->hive.queen_spawns != before) at.push_back(t);
    }
    if (c.interval == 0) {
      EXPECT_TRUE(at.empty());
      continue;
    }
    ASSERT_GE(at.size(), 2u);
    for (size_t i = 1; i < at.size(); i++) EXPECT_NEAR((f32)(at[i] - at[i - 1]), (f32)c.interval, 1.0f) << c.broken;
  }
}

TEST(GuardCall, AGuardCallsWithinReachAndItsCallEndsInARecovery) {
  Fight f;
  f.run->director_clock = 1.0e9f;
  // 60 m is within the guard's reach; the second half of the test uses 90 m, which is not.
  f.run->pilot_position = vec3{0, 0, 60};
  KsEnemy& g = f.spawn(0, 5, vec3{0, 0, 0}, 600.0f);
  hive_director(f.run.get(), &f.list, f.city.get(), 0);
  EXPECT_EQ(g.call_time, 2.4f);
  EXPECT_TRUE(f.run->run_events & KS_EVENT_BROOD_STIRRING);
  // The limit of 200 turns a call that never ends into a failed check below instead of a hang.
  for (int t = 0; t < 200 && g.call_time > 0.0f; t++) hive_director(f.run.get(), &f.list, f.city.get(), 0);
  EXPECT_EQ(g.call_time, 0.0f);
  EXPECT_EQ(g.attack_time, 5.4f);
  // Out of reach no call starts.
  Fight far;
  far.run->director_clock = 1.0e9f;
  far.run->pilot_position = vec3{0, 0, 90};
  KsEnemy& h = far.spawn(0, 5, vec3{0, 0, 0}, 600.0f);
  hive_director(far.run.get(), &far.list, far.city.get(), 0);
  EXPECT_EQ(h.call_time, 0.0f);
}

TEST(ChampionBreak, NearbyHuntersFlinchAndTheRunEarnsResearch) {
  Fight f;
  // The same event that hunter_take_damage raises when a champion's armour breaks. Set by hand, it
  // tests the reaction without the hit.
  f.run->run_events = KS_EVENT_BOSS_DEBRIS;
  f.run->break_event.boss_event_point = vec3{0, 3, 0};
  f.run->module_levels[21] = 2;
  f.run->results.research_carry = 9;
  KsEnemy& near = f.spawn(0, 0, vec3{10, 0, 0});
  near.windup = 0.4f;
  KsEnemy& far = f.spawn(1, 0, vec3{40, 0, 0});
  far.windup = 0.4f;
  const std::string log = logged([&] {
    run_hive_step(f.run.get(), [&](const HiveGroups& out, const HiveReads& in) {
      champion_break_step(out, in, &f.list, f.city.get());
    });
  });
  EXPECT_EQ(near.windup, 0.0f);
  EXPECT_EQ(near.hold, 1.5f);
  EXPECT_EQ(far.windup, 0.4f);
  // The bonus fits tenths with a carry: 6 research x level 2 = 12, plus 9, is 21, so 6 + 2 = 8 is
  // paid and 1 carried on.
  EXPECT_EQ(f.run->results.run_research, 8u);
  EXPECT_EQ(f.run->results.research_carry, 1u);
  EXPECT_NE(log.find("KS champion broken tick 100"), std::string::npos);
}

TEST(Backlash, WavesComeWhenTheFieldIsClearAndTheRunEndsOnItsGoal) {
  Fight f;
  f.run->mode = RUN_BACKLASH;
  f.run->pilot_position = vec3{0, 0, 0};
  hive_director(f.run.get(), &f.list, f.city.get(), 0);
  ASSERT_GT(f.hunters[0].hit_points, 0.0f);
  EXPECT_EQ(f.hunters[0].kind, HUNTER_MIRE);
  EXPECT_NEAR(length(f.hunters[0].position), 30.0f, 1e-3f);
  EXPECT_EQ(f.hunters[0].attack_time, 1.43f);
  EXPECT_EQ(f.run->wave, 1u);
  EXPECT_EQ(f.run->results.result_flags, 2u);
  // While a hunter lives no wave is planned; once the field is clear the next one waits 53 ticks.
  hive_director(f.run.get(), &f.list, f.city.get(), 0);
  EXPECT_EQ(f.hunters[1].hit_points, 0.0f);
  f.hunters[0].hit_points = -1000.0f;
  // One short of the goal of four, so the run stays open while the second wave is checked.
  f.run->bile.bolt_hits = 3;
  hive_director(f.run.get(), &f.list, f.city.get(), 0);
  // Finding the field clear merely schedules the wave; the hunters appear when the director runs
  // again at that tick.
  EXPECT_EQ(f.run->hive.backlash_wave_tick, f.run->tick + 53);
  f.run->tick += 53;
  hive_director(f.run.get(), &f.list, f.city.get(), 0);
  u32 mires = 0, rippers = 0;
  for (const KsEnemy& h : f.hunters) {
    // Dead slots still hold a kind and would be counted without this.
    if (h.hit_points <= 0.0f) continue;
    if (h.kind == HUNTER_MIRE) mires++;
    if (h.kind == HUNTER_RIPPER) {
      rippers++;
      EXPECT_NEAR(length(h.position), 46.0f, 1e-3f);
    }
  }
  EXPECT_EQ(mires, 1u);
  EXPECT_EQ(rippers, 2u);
  // Four returned bolts that hit end the run 42 ticks later.
  f.run->bile.bolt_hits = 4;
  f.next_tick();
  const u32 clear = f.run->tick;
  combat_tick(f.run.get(), f.city.get(), &f.list);
  EXPECT_EQ(f.run->results.backlash_clear_tick, clear);
  // The tick is set by hand to test both sides of the delay: still live at 41 ticks after the
  // goal, finished at 42.
  f.run->tick = clear + 41;
  combat_tick(f.run.get(), f.city.get(), &f.list);
  EXPECT_EQ(f.run->screen, SCREEN_LIVE);
  f.run->tick = clear + 42;
  combat_tick(f.run.get(), f.city.get(), &f.list);
  EXPECT_EQ(f.run->screen, SCREEN_RESULT);
  EXPECT_TRUE(f.run->results.result_flags & 4u);
  // Without the goal the run fails at tick 2700.
  Fight g;
  g.run->mode = RUN_BACKLASH;
  g.run->tick = 2700;
  g.run->wave = 1;
  // A living hunter keeps the field from being clear, so no new wave comes in the tick under test.
  g.spawn(0, 2, vec3{0, 0, 30});
  combat_tick(g.run.get(), g.city.get(), &g.list);
  EXPECT_EQ(g.run->screen, SCREEN_DEFEAT);
}
