// The raid: its start, the pickup passes with their holds and misses, and the wave spawner.
#include <gtest/gtest.h>

#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/game/mode_starts.h"
#include "dunmorvale/modes/raid.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/raid_pass.h"

namespace {

// Puts a started raid on top of the Fight fixture and drives it one piece at a time. A test sets
// the clock and kills with at, then runs either one pickup step with pass or one wave with
// spawn_wave, and checks the run, the hunter list and the log. The 10 research set before the
// start is the base of the total logged when a raid is secured.
struct RaidFight : Fight {
  RaidFight() {
    run->profile.research = 10;
    raid_start(run.get(), 1);
    run->motion.pilot_forward = vec3{0, 0, 1};
  }
  // Jumps straight to a tick and kill count without simulating the ticks between, so only the step
  // called next sees the change.
  void at(u32 tick, u32 kills) {
    run->tick = tick;
    run->kills = kills;
  }
  // Runs a single pickup step and returns only what that step logged.
  std::string pass() {
    return logged([&] { raid_pass_step(run.get()); });
  }
  // The spawner only fills the spawns buffer; applying it afterwards is what puts the hunters in
  // the list that the tests index.
  u32 spawn_wave(WaveBudget* t) {
    HunterSpawns spawns{};
    const u32 n = raid_wave_spawn(&run->modes.raid, &run->wave, &run->hive.spawn_serial, &list, &spawns, city.get(), t,
                                  run->pilot_position, run->pilot_yaw, run->tick);
    hunter_spawns_apply(&list, spawns);
    return n;
  }
};

}  // namespace

TEST(RaidStart, SetsTheGoalsAndTheSunbreak) {
  Fight f;
  // Cleared first, so the launch event checked at the end must come from raid_start.
  f.run->run_events = 0;
  const std::string log = logged([&] { raid_start(f.run.get(), 1); });
  EXPECT_NE(log.find("KS Last Light kit 0 Sunbreak 1"), std::string::npos) << log;
  EXPECT_EQ(f.run->mode, RUN_RAID);
  EXPECT_EQ(f.run->modes.raid.kill_goal, 16u);
  EXPECT_EQ(f.run->modes.raid.tick_goal, 960u);
  EXPECT_EQ(f.run->modes.raid_wave, 1u);  // what a rematch starts with
  EXPECT_EQ(f.run->shared.sunbreak_selected, 1u);
  EXPECT_EQ(f.run->module_levels[7], 1u);
  EXPECT_EQ(f.run->pilot_position.z, -70.0f);
  EXPECT_EQ(f.run->run_started, 1u);
  EXPECT_NE(f.run->run_events & KS_EVENT_LAUNCH, 0u);
}

TEST(RaidPasses, OpenOnlyWithBothTimeAndKills) {
  struct Case {
    // The first three cases each miss one condition, two of them by a single tick or a single
    // kill. The last meets both goals exactly, which is enough.
    u32 tick, kills, open;
  } cases[] = {{300, 16, 0}, {959, 40, 0}, {5000, 15, 0}, {960, 16, 1}};
  for (const Case& c : cases) {
    RaidFight f;
    f.at(c.tick, c.kills);
    const std::string log = f.pass();
    // A pass_tick of 0 means that no pass is open.
    EXPECT_EQ(f.run->modes.raid.pass_tick, c.open ? c.tick : 0u) << c.tick;
    EXPECT_EQ(log.find("KS pickup pass 1 tick 960 kills 16") != std::string::npos, c.open == 1) << log;
  }
}

TEST(RaidPasses, AHoldOutlivesTheWindowAndSecuresTheLift) {
  RaidFight f;
  f.run->results.run_research = 48;
  f.at(960, 16);
  f.pass();
  // Onto the point late in the window; one tick off resets the hold.
  f.run->pilot_position = vec3{5, 0, 5};
  // The window opened at 960 and closes at 2040. Ticks 1880 to 1949 are 70 steps on the point,
  // each adding one to the hold.
  for (u32 t = 1880; t < 1950; t++) f.at(t, 16), f.pass();
  EXPECT_EQ(f.run->modes.raid.hold_ticks, 70u);
  EXPECT_NE(f.run->modes.raid.events & 2u, 0u);
  // 13 units from the centre is outside the point, while (5, 0, 5), about 7.1 away, is inside.
  f.run->pilot_position = vec3{13, 0, 0};
  f.at(1950, 16);
  f.pass();
  EXPECT_EQ(f.run->modes.raid.hold_ticks, 0u);
  f.run->pilot_position = vec3{5, 0, 5};
  std::string log;
  u32 t = 1951;
  // The limit of 2300 only ends the loop if the raid is never secured.
  for (; f.run->screen == SCREEN_LIVE && t < 2300; t++) {
    f.at(t, 16);
    log += f.pass();
  }
  EXPECT_EQ(log.find("KS pickup missed"), std::string::npos) << log;
  // The loop adds one to t after the securing step, hence t - 1. The hold counts 1 at tick 1951
  // and 180 at tick 2130, 90 ticks after the window closed, and no miss is logged because the
  // pilot was already holding.
  EXPECT_EQ(t - 1, 1951u + 179u);  // past the window's end at 2040
  // The total is the 10 research from the fixture plus the 6 gained.
  EXPECT_NE(log.find("KS raid secured pass 1 tick 2130 kills 16 research +6 total 16"), std::string::npos) << log;
  EXPECT_EQ(f.run->screen, SCREEN_RESULT);
  EXPECT_EQ(f.run->profile_dirty, 1u);
  EXPECT_EQ(f.run->progress.research_gain, 6u);
  EXPECT_EQ(f.run->modes.raid_lift_point.x, 5.0f);
  EXPECT_NE(f.run->modes.raid.events & 4u, 0u);
  EXPECT_NE(f.run->modes.raid.tether.x, 0.0f);
}

TEST(RaidPasses, MissesRaiseTheGoalsAndTheFourthPassIsAtTheCentreAgain) {
  RaidFight f;
  // Far from all the pickup points, so no hold starts and each pass runs out.
  f.run->pilot_position = vec3{100, 0, -150};
  const f32 points[4] = {0.0f, 107.0f, -69.0f, 0.0f};
  // A miss sets the next kill goal to the kills at that moment plus a step that grows by 2. The
  // first pass ends with 19 kills, so the goal becomes 19 + 18 = 37.
  const u32 steps[4] = {18, 20, 22, 24};
  u32 kills = 16, tick = 960;
  for (u32 pass = 0; pass < 4; pass++) {
    f.at(tick, kills);
    f.pass();
    // Stops the test here, because the later checks and the next goals depend on an open pass.
    ASSERT_NE(f.run->modes.raid.pass_tick, 0u) << pass;
    EXPECT_EQ(f.run->modes.raid.pickup_point.z, points[pass]) << pass;
    // The last tick of the window: nothing is missed yet, and one tick later it is.
    f.at(tick + 1079, kills);
    f.pass();
    EXPECT_EQ(f.run->modes.raid.missed, pass);
    // The three extra kills show that the new goal counts from the kills at the miss, not from the
    // old goal.
    f.at(tick + 1080, kills + 3);
    const std::string log = f.pass();
    EXPECT_EQ(f.run->modes.raid.missed, pass + 1);
    EXPECT_EQ(f.run->modes.raid.kill_goal, kills + 3 + steps[pass]) << pass;
    // The next pass comes no sooner than 1080 ticks after the miss: the first opens at 960, is
    // missed at 2040 and sets 3120.
    EXPECT_EQ(f.run->modes.raid.tick_goal, tick + 2160);
    EXPECT_NE(log.find("KS pickup missed tick " + std::to_string(tick + 1080) + " next goal " +
                       std::to_string(f.run->modes.raid.kill_goal)),
              std::string::npos)
        << log;
    // The next round starts exactly on both new goals, so its pass opens on its first step.
    kills = f.run->modes.raid.kill_goal;
    tick = f.run->modes.raid.tick_goal;
  }
}

TEST(RaidPasses, HullAtZeroLosesTheRaid) {
  RaidFight f;
  f.run->wave = 3;
  f.at(1000, 20);
  // Opens a pass first, so the 0 checked below shows that the defeat closed it.
  f.pass();
  f.run->hull = 0.0f;
  const std::string log = f.pass();
  EXPECT_EQ(f.run->screen, SCREEN_DEFEAT);
  EXPECT_EQ(f.run->modes.raid.pass_tick, 0u);
  EXPECT_NE(log.find("KS raid lost wave 3 kills 20 missed 0"), std::string::npos) << log;
}

TEST(RaidWaves, FirstWaveFillsTenAheadOfThePilot) {
  RaidFight f;
  f.run->tick = 30;
  WaveBudget t{};
  std::string log = logged([&] { EXPECT_EQ(f.spawn_wave(&t), 10u); });
  EXPECT_NE(log.find("KS raid wave 1 tier 0 spawn 10 tick 30"), std::string::npos) << log;
  // The next wave is due 303 ticks after this one.
  EXPECT_EQ(f.run->modes.raid.next_wave_tick, 333u);
  EXPECT_EQ(t.weight, 10u);
  EXPECT_FLOAT_EQ(f.hunters[0].position.x, 10.2f);
  // The pilot stands at z -70 and faces +z, so this hunter is 48 ahead and the runner below is 55
  // ahead.
  EXPECT_FLOAT_EQ(f.hunters[0].position.z, -22.0f);
  EXPECT_EQ(f.hunters[0].runner, 0u);
  EXPECT_EQ(f.hunters[0].hit_points, 70.0f);
  EXPECT_EQ(f.hunters[5].runner, 1u);
  EXPECT_EQ(f.hunters[5].hit_points, 34.0f);
  EXPECT_FLOAT_EQ(f.hunters[5].position.z, -70.0f + 55.0f);
  EXPECT_EQ(f.hunters[9].variant, 10u);
  EXPECT_EQ(f.hunters[0].attack_time, 1.0f);
  // Not due again until tick 333.
  f.run->tick = 332;
  EXPECT_EQ(f.spawn_wave(&t), 0u);
}

TEST(RaidWaves, RolesBudgetAndAnUnplaceableWave) {
  RaidFight f;
  // The first wave is logged as 1 from a count of 0, so a count of 4 makes this the fifth wave.
  f.run->wave = 4;  // tier 1, a champion lead, Mires on the odd members up to the tier
  f.run->tick = 50;
  WaveBudget t{};
  EXPECT_EQ(f.spawn_wave(&t), 8u);
  const u32 kinds[8] = {4, 2, 0, 0, 0, 1, 0, 0};
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(f.hunters[i].kind, kinds[i]) << i;
  EXPECT_EQ(t.champions, 1u);

  RaidFight b;
  b.run->tick = 50;
  // The ten hunters of the first wave weighed 10, so at 1 each four of them take 40 to 44.
  WaveBudget heavy{40, 0, 0};
  EXPECT_EQ(b.spawn_wave(&heavy), 4u);  // the budget stops the wave at 44

  RaidFight boxed;
  boxed.run->tick = 70;
  boxed.add_box(boxed.run->pilot_position, vec3{10, 10, 10});  // no line reaches the pilot
  WaveBudget none{};
  const std::string log = logged([&] { EXPECT_EQ(boxed.spawn_wave(&none), 0u); });
  EXPECT_EQ(log.find("KS raid wave"), std::string::npos) << log;
  // A wave that finds no place is tried again after 60 ticks, and it leaves the wave count alone.
  EXPECT_EQ(boxed.run->modes.raid.next_wave_tick, 130u);
  EXPECT_EQ(boxed.run->wave, 0u);
}

TEST(RaidWaves, TheEncounterTickSpawnsTheFirstWave) {
  RaidFight f;
  f.run->tick = 0;
  f.next_tick();
  // Goes through the whole encounter tick instead of calling the spawner, which shows that
  // combat_tick reaches it.
  const std::string log = logged([&] { combat_tick(f.run.get(), f.city.get(), &f.list); });
  EXPECT_NE(log.find("KS raid wave 1 tier 0 spawn 10 tick 1"), std::string::npos) << log;
  EXPECT_EQ(f.run->screen, SCREEN_LIVE);
}
