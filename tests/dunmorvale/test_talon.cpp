// The Talon: its three flights of shriekers and the graded result.
#include <gtest/gtest.h>

#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/modes/talon.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/game/ks_game.h"

namespace {

// Steps the Talon's flights and its result by hand, setting run->tick directly to land on the
// ticks where something changes. talon_flights_step collects a flight in a HunterSpawns and
// hunter_spawns_apply then puts it in the list, so both must run before the hunters are read.
// Flights of one, two and three make six hunters, the kill count at which talon_result_step fixes
// the end tick and later grades the run.
struct TalonFight : Fight {
  TalonFight() {
    run->mode = RUN_TALON;
    run->tick = 0;
    run->pilot_position = vec3{0, 0, -70};
  }
  u32 live() const {
    u32 n = 0;
    for (const KsEnemy& h : hunters) n += h.hit_points > 0.0f;
    return n;
  }
  std::string step() {
    return logged([&] {
      HunterSpawns spawns{};
      talon_flights_step(&run->results, &run->hive.spawn_serial, &run->wave, talon_reads(*run), &list, &spawns, city.get());
      hunter_spawns_apply(&list, spawns);
    });
  }
};

}  // namespace

TEST(TalonFlights, OneTwoThreeWithPausesBetween) {
  TalonFight f;
  f.run->hive.spawn_serial = 10;
  std::string log = f.step();
  EXPECT_NE(log.find("KS Talon flight 1 tick 0"), std::string::npos) << log;
  EXPECT_EQ(f.live(), 1u);
  const KsEnemy& first = f.hunters[0];
  EXPECT_EQ(first.kind, HUNTER_SHRIEKER);
  EXPECT_EQ(first.hit_points, 95.0f);
  EXPECT_FLOAT_EQ(first.position.z, -70.0f + 32.0f);
  EXPECT_FLOAT_EQ(first.position.y, 13.0f);
  EXPECT_EQ(first.spawn_point.z, first.position.z);
  EXPECT_FLOAT_EQ(first.attack_time, 1.12f);
  // The serial is raised before use: 10 becomes 11 here, and flight 2 takes 12 and 13.
  EXPECT_EQ(first.variant, 11u);
  // Facing along -z is a yaw of pi or -pi, so the sign is left out.
  EXPECT_NEAR(fabsf(first.yaw), 3.1415927f, 1e-6f);  // facing back at the pilot
  EXPECT_EQ(f.run->hive.spawn_serial, 11u);

  // Nothing comes while one is alive; once it is down, 69 ticks pass first.
  f.run->tick = 200;
  EXPECT_EQ(f.step(), "");
  f.hunters[0].hit_points = -1000.0f;
  // The pause starts at the step that first finds the flight down, here 200 + 69 = 269. The step
  // at 400 below is needed for the same reason.
  f.step();
  EXPECT_EQ(f.run->results.next_flight_tick, 269u);
  EXPECT_EQ(f.live(), 0u);
  f.run->tick = 268;
  f.step();
  EXPECT_EQ(f.live(), 0u);
  f.run->tick = 269;
  log = f.step();
  EXPECT_NE(log.find("KS Talon flight 2 tick 269"), std::string::npos) << log;
  EXPECT_EQ(f.live(), 2u);
  const vec3 d = f.hunters[0].position - f.hunters[1].position;
  // Members stay at least 14 m apart; 196 is 14 squared.
  EXPECT_GE(dot(d, d), 196.0f);
  EXPECT_FLOAT_EQ(f.hunters[1].attack_time, 1.12f + 0.69f);
  EXPECT_EQ(f.hunters[1].variant, 13u);

  f.hunters[0].hit_points = f.hunters[1].hit_points = -1000.0f;
  f.run->tick = 400;
  f.step();
  f.run->tick = 469;
  f.step();
  EXPECT_EQ(f.live(), 3u);
  EXPECT_EQ(f.run->wave, 3u);
  // After three flights nothing more comes.
  for (KsEnemy& h : f.hunters) h.hit_points = -1000.0f;
  f.run->tick = 700;
  EXPECT_EQ(f.step(), "");
  // A pause started at 700 would be over at 769, so a fourth flight would show up by now.
  f.run->tick = 800;
  EXPECT_EQ(f.step(), "");
  EXPECT_EQ(f.live(), 0u);
}

TEST(TalonFlights, APartialFlightIsRemovedAndRetriedSixTicksLater) {
  TalonFight f;
  f.run->wave = 1;
  f.run->results.next_flight_tick = 100;
  f.run->tick = 100;
  // A ceiling from 16.3 m up: the first shrieker fits below it at 13 m, the second never does.
  f.add_box(vec3{0, 108.15f, 0}, vec3{300, 91.85f, 300});
  const std::string log = f.step();
  EXPECT_EQ(log.find("KS Talon flight"), std::string::npos) << log;
  // The first shrieker had room, but a flight comes whole or not at all: it is taken out again,
  // wave stays 1 and the next try is due at 100 + 6 = 106.
  EXPECT_EQ(f.hunters[0].hit_points, -1000.0f);
  EXPECT_EQ(f.hunters[1].hit_points, -1000.0f);
  EXPECT_EQ(f.run->results.next_flight_tick, 106u);
  EXPECT_EQ(f.run->wave, 1u);
  f.run->tick = 105;
  f.step();
  EXPECT_EQ(f.hunters[0].hit_points, -1000.0f);  // no attempt before the retry tick
}

TEST(TalonResult, GradesByTimeHullAndCuts) {
  struct Case {
    u32 end;
    f32 hull;
    u32 cuts;
    const char* grade;
  } cases[] = {
      {1440, 1000.0f, 3, "S"}, {1440, 1000.0f, 2, "A"}, {1440, 999.0f, 3, "A"},
      {1920, 500.0f, 2, "A"},  {1921, 1000.0f, 3, "B"}, {1000, 1000.0f, 1, "B"},
  };
  // S takes at most 1440 ticks, a hull of 1000 and three cuts; one hull point or one cut less
  // gives A. Two cuts at half hull still earn A at 1920, while tick 1921 or a single cut gives B.
  for (const Case& c : cases) {
    TalonFight f;
    KsRun* run = f.run.get();
    run->hull = c.hull;
    run->results.talon_cuts = c.cuts;
    run->kills = 6;
    run->tick = c.end;
    talon_result_step(&run->results, &run->screen, &run->run_events, talon_reads(*run));
    EXPECT_EQ(run->results.talon_end_tick, c.end);
    run->tick = c.end + 50;
    talon_result_step(&run->results, &run->screen, &run->run_events, talon_reads(*run));
    EXPECT_EQ(run->screen, SCREEN_LIVE);
    // The screen follows 51 ticks after the end tick, but the grade goes by the end tick: 1440 +
    // 51 = 1491 is past the S limit and still earns S.
    run->tick = c.end + 51;
    const std::string log = logged([&] { talon_result_step(&run->results, &run->screen, &run->run_events, talon_reads(*run)); });
    EXPECT_EQ(run->screen, SCREEN_RESULT);
    EXPECT_NE(run->run_events & KS_EVENT_MENU_CUE, 0u);
    const std::string line = "KS Talon clear tick " + std::to_string(c.end) + " cuts " + std::to_string(c.cuts) +
                             " hull " + std::to_string((int)c.hull) + " grade " + c.grade;
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

TEST(TalonResult, DeathAfterTheSixthKillIsStillGradedTimeOutAndDeathBeforeAreNot) {
  TalonFight f;
  KsRun* run = f.run.get();
  run->kills = 6;
  run->results.talon_cuts = 2;
  run->tick = 900;
  talon_result_step(&run->results, &run->screen, &run->run_events, talon_reads(*run));
  run->hull = -40.0f;
  run->tick = 920;
  talon_result_step(&run->results, &run->screen, &run->run_events, talon_reads(*run));
  EXPECT_EQ(run->screen, SCREEN_LIVE);
  run->tick = 951;
  // The hull is read when the result comes up, so the line shows -40 beside the end tick 900 from
  // before the death.
  std::string log = logged([&] { talon_result_step(&run->results, &run->screen, &run->run_events, talon_reads(*run)); });
  EXPECT_EQ(run->screen, SCREEN_RESULT);
  EXPECT_NE(log.find("KS Talon clear tick 900 cuts 2 hull -40 grade A"), std::string::npos) << log;

  struct Case {
    u32 tick;
    f32 hull;
    u32 screen;
  } cases[] = {{2699, 10.0f, 0}, {2700, 10.0f, 4}, {300, 0.0f, 4}};
  // Five kills are one short of a clear. Time runs out at exactly 2700, and a hull of exactly 0
  // already counts as death.
  for (const Case& c : cases) {
    TalonFight g;
    g.run->kills = 5;
    g.run->tick = c.tick;
    g.run->hull = c.hull;
    KsRun* r = g.run.get();
    log = logged([&] { talon_result_step(&r->results, &r->screen, &r->run_events, talon_reads(*r)); });
    EXPECT_EQ(g.run->screen, c.screen) << c.tick;
    EXPECT_EQ(log.find("KS Talon expired kills 5") != std::string::npos, c.screen == SCREEN_DEFEAT) << log;
  }
}

TEST(TalonFlights, TheEncounterTickLaunchesTheFirstFlight) {
  TalonFight f;
  f.next_tick();
  const std::string log = logged([&] { combat_tick(f.run.get(), f.city.get(), &f.list); });
  EXPECT_NE(log.find("KS Talon flight 1 tick 1"), std::string::npos) << log;
  EXPECT_EQ(f.live(), 1u);
}
