// Hive front breaches: where the rifts open and which two are the breaches, sealing the hive,
// who crawls out of which rift, and the bile volley of a near breach.
#include "test_boss_fixture.h"
#include "test_storm_front_fixture.h"

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/hunters_reads.h"
#include "dunmorvale/hunters/hive_front.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// A campaign run on the hive front with the pilot at the origin facing +z, the wave due in 1 s.
std::unique_ptr<KsRun> hive_run(u32 wave, u32 seed) {
  auto run = boss_run(vec3{0, 0, 0});
  run->boss_kind = BOSS_HIVE_FRONT;
  run->wave = wave;
  run->seed = seed;
  run->director_clock = 11.0f;
  run->motion.pilot_forward = vec3{0, 0, 1};
  run->motion.pilot_right = vec3{1, 0, 0};
  run->boost = 10.0f;
  return run;
}

void step(KsRun* run, HunterTable& t, const KsCity* city, KillTally* census = nullptr) {
  KillTally none{};
  run_hive_step(run, [&](const HiveGroups& out, const HiveReads& in) {
    hive_breach_step(out, in, &t.list, city, census ? census : &none);
  });
}

void make_due(KsRun* run) { run->mission_time = run->director_clock; }

std::vector<u32> kinds_spawned(const HunterTable& t) {
  std::vector<u32> k;
  for (const KsEnemy& h : t.rows) {
    if (h.hit_points > 0.0f) k.push_back(h.kind);
  }
  return k;
}

TEST(HiveFront, RiftsOpenInALineAheadAndTheCameraSidePicksTheBreaches) {
  auto city = open_city();
  for (f32 side : {1.0f, -1.0f}) {
    HunterTable t(8);
    auto run = hive_run(1, 0);  // 1 mod 3 = 1: six rifts
    run->camera_side = side;
    run->mission_time = run->director_clock - 1.7f;
    step(run.get(), t, city.get());
    EXPECT_EQ(run->hive.rift_count, 0u);
    run->mission_time = run->director_clock - 1.6f;
    step(run.get(), t, city.get());
    ASSERT_EQ(run->hive.rift_count, 6u);
    for (u32 i = 0; i < 6; i++) EXPECT_VEC_NEAR(run->fronts.rifts[i], (vec3{20.0f - 8.0f * i, 0, 51}), 1e-4f);
    EXPECT_EQ(run->fronts.breach_state, KS_BREACH_OPEN);
    EXPECT_NE(run->run_events & KS_EVENT_BROOD_STIRRING, 0u);
    // The lower-indexed rift leads when the camera is on the left.
    EXPECT_EQ(run->fronts.breach_a_rift, side < 0 ? 2u : 3u);
    EXPECT_EQ(run->fronts.breach_b_rift, side < 0 ? 3u : 2u);
    EXPECT_VEC_NEAR(run->fronts.breach_a, run->fronts.rifts[run->fronts.breach_a_rift], 0.0f);
    EXPECT_EQ(kinds_spawned(t).size(), 0u);
  }
}

TEST(HiveFront, WithOneRiftOpenBothBreachesAreThatRift) {
  // A wall over the three left points of the line of four.
  auto city = wall_city(vec3{-4, 5, 51}, vec3{12, 5, 3});
  HunterTable t(8);
  auto run = hive_run(0, 0);
  run->mission_time = run->director_clock - 1.0f;
  step(run.get(), t, city.get());
  ASSERT_EQ(run->hive.rift_count, 1u);
  EXPECT_VEC_NEAR(run->fronts.rifts[0], (vec3{12, 0, 51}), 1e-4f);
  EXPECT_EQ(run->fronts.breach_a_rift, 0u);
  EXPECT_EQ(run->fronts.breach_b_rift, 0u);
}

TEST(HiveFront, SealedHiveSpawnsNothingAtItsBreachesAndPays) {
  FrontLog log;
  auto city = open_city();
  HunterTable t(8);
  auto run = hive_run(1, 0);
  run->mission_time = run->director_clock - 1.0f;
  step(run.get(), t, city.get());
  ASSERT_EQ(run->fronts.breach_a_rift, 3u);
  // A stomp lands 10 m short of the first breach.
  run->tick += 1;
  run->pilot_position = run->fronts.breach_a - vec3{0, 0, 10};
  run->motion.touchdown_tick = run->tick;
  step(run.get(), t, city.get());
  EXPECT_EQ(run->fronts.sealed_tick, run->tick);
  EXPECT_EQ(run->fronts.breach_state, KS_BREACH_OPEN | KS_BREACH_SEALED);
  EXPECT_EQ(run->results.run_research, 12u);
  EXPECT_EQ(run->boost, 30.0f);
  EXPECT_EQ(log.count("ecology KS hive sealed tick 601 wave 1 slam 1"), 1u);
  // It cannot be sealed a second time.
  run->tick += 1;
  run->motion.touchdown_tick = run->tick;
  step(run.get(), t, city.get());
  EXPECT_EQ(run->fronts.sealed_tick, run->tick - 1);
  EXPECT_EQ(run->results.run_research, 12u);
  // The wave: empty slots pair with rifts 0..5; the breach rifts 2 and 3 leave slots 2, 3 empty.
  make_due(run.get());
  const f32 now = run->mission_time;
  step(run.get(), t, city.get());
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(t.rows[i].hit_points > 0.0f, i == 0 || i == 1 || i == 4 || i == 5) << i;
  EXPECT_VEC_NEAR(t.rows[4].position, (vec3{-12, 0, 51}), 1e-4f);
  EXPECT_EQ(run->fronts.breach_state & KS_BREACH_SPAWNED, 0u);
  EXPECT_EQ(run->fronts.volley_tick, 0u);
  EXPECT_EQ(run->wave, 2u);
  EXPECT_EQ(run->hive.rift_count, 0u);
  EXPECT_FLOAT_EQ(run->director_clock, now + 5.0f);
}

TEST(HiveFront, NoSealOnceTheWaveIsDueOrBeyondReach) {
  auto city = open_city();
  const struct {
    bool due;
    f32 short_of;
  } cases[] = {{true, 10.0f}, {false, 19.5f}};
  for (const auto& c : cases) {
    HunterTable t(8);
    auto run = hive_run(1, 0);
    run->mission_time = run->director_clock - 1.0f;
    step(run.get(), t, city.get());
    run->pilot_position = run->fronts.breach_a - vec3{0, 0, c.short_of};
    run->motion.touchdown_tick = run->tick;
    if (c.due) make_due(run.get());
    step(run.get(), t, city.get());
    EXPECT_EQ(run->fronts.sealed_tick, 0u) << c.short_of;
    EXPECT_EQ(run->results.run_research, 0u);
  }
}

TEST(HiveFront, SwingSealsWithinItsReach) {
  // A swing through its whole arc with the first breach straight ahead: 16 m reach for a
  // plain slash, 22 m for a dash slash; a stomp's swing flag does not count.
  auto city = open_city();
  const struct {
    f32 short_of;
    u32 dash;
    u32 stomping;
    bool seals;
  } cases[] = {{10, 0, 0, true}, {17, 0, 0, false}, {17, 1, 0, true}, {10, 0, 1, false}};
  for (const auto& c : cases) {
    HunterTable t(8);
    auto run = hive_run(1, 0);
    run->mission_time = run->director_clock - 1.0f;
    step(run.get(), t, city.get());
    run->pilot_position = run->fronts.breach_a - vec3{0, 0, c.short_of};
    run->sword.slash_tick = run->tick;
    run->sword.dash_slash = c.dash;
    run->motion.stomping = c.stomping;
    for (f32 phase = 0.0f; phase <= 1.0f && run->fronts.sealed_tick == 0; phase += 0.01f) {
      run->sword.swing_phase = phase;
      step(run.get(), t, city.get());
    }
    EXPECT_EQ(run->fronts.sealed_tick != 0, c.seals) << c.short_of << " " << c.dash;
  }
}

TEST(HiveFront, RiftUnderThePilotLeavesItsSlotEmpty) {
  auto city = open_city();
  HunterTable t(4);
  auto run = hive_run(0, 0);  // four rifts at x = 12, 4, -4, -12
  run->mission_time = run->director_clock - 1.0f;
  step(run.get(), t, city.get());
  run->pilot_position = run->fronts.rifts[0] + vec3{0, 0, -11.5f};
  make_due(run.get());
  step(run.get(), t, city.get());
  EXPECT_EQ(t.rows[0].hit_points, 0.0f);
  for (u32 i = 1; i < 4; i++) EXPECT_VEC_NEAR(t.rows[i].position, run->fronts.rifts[i], 0.0f);
  EXPECT_EQ(run->fronts.breach_state & KS_BREACH_SPAWNED, KS_BREACH_SPAWNED);
}

TEST(HiveFront, KindsByWaveAndTheCensusCap) {
  auto city = open_city();
  const struct {
    u32 wave, seed;
    KillTally census;
    std::vector<u32> kinds;
  } cases[] = {
      {2, 0, {}, {2, 1, 4, 1}},                  // Mire first, a champion third
      {2, 0, {4, 2, 0, 0}, {2, 1, 1, 1}},        // two champions live already
      {3, 1, {}, {0, 5, 0, 0}},                  // a guard second
      {3, 1, {6, 0, 1, 0}, {0, 0, 0, 0}},        // ... unless one lives
      {12, 0, {}, {3, 3, 1, 1}},                 // shriekers over the first two rifts
      {1, 0, {43, 0, 0, 0}, {0}},                // the census stops at weight 44
  };
  for (const auto& c : cases) {
    HunterTable t(8);
    auto run = hive_run(c.wave, c.seed);
    KillTally census = c.census;
    make_due(run.get());
    step(run.get(), t, city.get(), &census);
    EXPECT_EQ(kinds_spawned(t), c.kinds) << c.wave;
    for (const KsEnemy& h : t.rows) {
      if (h.hit_points <= 0.0f) continue;
      EXPECT_FLOAT_EQ(h.attack_time, 1.0f);
      EXPECT_EQ(h.position.y, h.kind == HUNTER_SHRIEKER ? 13.0f : 0.0f);
    }
    EXPECT_EQ(run->wave, c.wave + 1);
  }
  // Gap to the next wave after the shriekers' wave 12: 3.7 s.
  HunterTable t(8);
  auto run = hive_run(12, 0);
  make_due(run.get());
  step(run.get(), t, city.get());
  EXPECT_FLOAT_EQ(run->director_clock, run->mission_time + 3.7f);
}

TEST(HiveFront, NearBreachVolleyFromBothBreaches) {
  auto city = open_city();
  const struct {
    u32 globs;
    u32 mode;
    f32 speed;
    bool fires;
  } cases[] = {{0, 0, 10.0f, true}, {4, 0, 3.0f, true}, {5, 0, 10.0f, false}, {0, 9, 10.0f, false}};
  for (const auto& c : cases) {
    FrontLog log;
    HunterTable t(8);
    auto run = hive_run(7, 4);  // (7 + 4) mod 5 = 1: a near breach
    run->mode = c.mode;
    run->bile.glob_count = c.globs;
    run->pilot_velocity = vec3{0, 0, c.speed};
    make_due(run.get());
    step(run.get(), t, city.get());
    EXPECT_EQ(log.count("ecology KS near breach wave 7 tick 600"), 1u);
    // Near rifts open 25 m ahead; heavy hunters come out of the breaches, Mires elsewhere.
    EXPECT_VEC_NEAR(run->fronts.rifts[0], (vec3{20, 0, 25}), 1e-4f);
    for (u32 i = 0; i < 6; i++) {
      const bool breach = i == run->fronts.breach_a_rift || i == run->fronts.breach_b_rift;
      EXPECT_EQ(t.rows[i].kind, breach ? 1u : 2u) << i;
    }
    EXPECT_EQ(run->bile.glob_count, c.globs + (c.fires ? 2u : 0u));
    EXPECT_EQ(log.count("ecology KS breach volley tick 600"), c.fires ? 1u : 0u);
    if (!c.fires) continue;
    const BileShot& a = run->bile.bile_shots[c.globs];
    const BileShot& b = run->bile.bile_shots[c.globs + 1];
    EXPECT_VEC_NEAR(a.from, (run->fronts.breach_a + vec3{0, 2, 0}), 0.0f);
    EXPECT_VEC_NEAR(a.target, (vec3{0, 0.15f, 0}), 0.0f);
    EXPECT_VEC_NEAR(b.from, (run->fronts.breach_b + vec3{0, 2, 0}), 0.0f);
    // Ahead along the velocity at 0.8·speed clamped to 11..16 m; a slow pilot gets its right.
    EXPECT_VEC_NEAR(b.target, c.speed > 4.0f ? (vec3{0, 0.15f, 11}) : (vec3{11, 0.15f, 0}), 1e-5f);
    EXPECT_EQ(a.flight_ticks, 50u);
    EXPECT_EQ(a.start_tick, 600u);
    EXPECT_EQ(run->bile.glob_events & 2u, 2u);
    EXPECT_VEC_NEAR(run->bile.spit_point, run->fronts.breach_a, 0.0f);
  }
}

TEST(HiveFront, SealedHiveThrowsNoVolley) {
  auto run = hive_run(7, 4);
  run->fronts.volley_tick = run->tick;
  run->fronts.sealed_tick = run->tick - 5;
  breach_volley(&run->bile, run->fronts, run->pilot_position, run->pilot_velocity, run->motion.pilot_right, run->tick);
  EXPECT_EQ(run->bile.glob_count, 0u);
  run->fronts.sealed_tick = 0;
  breach_volley(&run->bile, run->fronts, run->pilot_position, run->pilot_velocity, run->motion.pilot_right, run->tick);
  EXPECT_EQ(run->bile.glob_count, 2u);
}

TEST(HiveFront, PincerRiftsMarkTheirChampion) {
  FrontLog log;
  auto city = open_city();
  HunterTable t(8);
  auto run = hive_run(7, 3);  // (7 + 3) mod 5 = 0: pincer rifts
  make_due(run.get());
  step(run.get(), t, city.get());
  ASSERT_GE(kinds_spawned(t).size(), 1u);
  EXPECT_EQ(t.rows[0].kind, HUNTER_CHAMPION);
  EXPECT_EQ(t.rows[0].champion_marked, 1u);
  EXPECT_EQ(run->hive.champion_arrive_tick, 600u);
  EXPECT_VEC_NEAR(run->hive.champion_point, t.rows[0].position, 0.0f);
  EXPECT_EQ(log.count("ecology KS pincer rifts 6 wave 7 tick 600"), 1u);
  EXPECT_FLOAT_EQ(run->director_clock, run->mission_time + 6.0f);
}

}  // namespace
