// Where new hunters appear: spawn points, lane placement, the ring search, spawns at a point and
// the ecology pressure ahead of the pilot.
#include <cmath>
#include <gtest/gtest.h>

#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hunters/spawn_place.h"
#include "dunmorvale/game/hunters_reads.h"
#include "test_hunter_fixture.h"

namespace {

struct Field : Fight {
  Field() {
    run->pilot_position = vec3{0, 0, 0};
    run->camera.muzzle_point = vec3{0, 5, 0};
    run->mission_time = 30.0f;
  }
  // n live ripper hunters in a row behind the pilot: not near, not visible.
  void crowd(u32 n) {
    // Hunter i takes slot i at 8 m spacing, so 24 of them run from x -92 to x 92 and the slots
    // from n upward stay free.
    for (u32 i = 0; i < n; i++) spawn(i, 0, vec3{-92.0f + 8.0f * (f32)i, 0, -40});
  }
  u32 live() const {
    u32 n = 0;
    for (const KsEnemy& h : hunters) n += h.hit_points > 0.0f;
    return n;
  }
};

TEST(EcologyPressure, LiveCapsStopReinforcements) {
  // Difficulty 0 stops at 24 live hunters and difficulty 2 at 16. Below the cap one check adds at
  // most 7 or 4: 10 alive becomes 17, while 23 alive leaves room for just 1.
  struct Case {
    u32 difficulty, alive, spawns;
  } cases[] = {{0, 24, 0}, {0, 23, 1}, {0, 10, 7}, {2, 16, 0}, {2, 15, 1}, {2, 5, 4}};
  for (const Case& c : cases) {
    Field f;
    f.run->difficulty = c.difficulty;
    f.crowd(c.alive);
    ecology_pressure(&f.run->hive, &f.run->ecology, run_spawn_reads(*f.run), &f.list, f.city.get());
    EXPECT_EQ(f.live(), c.alive + c.spawns) << c.difficulty << " " << c.alive;
  }
}

TEST(EcologyPressure, SpawnsStandInViewAheadWithAWalkablePath) {
  Field f;
  f.add_box(vec3{-14, 5, 45}, vec3{4, 5, 4});  // some cover to route around
  f.run->pilot_velocity = vec3{0, 0, 10};
  f.crowd(4);
  ecology_pressure(&f.run->hive, &f.run->ecology, run_spawn_reads(*f.run), &f.list, f.city.get());
  u32 spawned = 0;
  for (u32 i = 4; i < 32; i++) {
    const KsEnemy& h = f.hunters[i];
    if (h.hit_points <= 0.0f) continue;
    spawned++;
    const vec3 p = h.position;
    EXPECT_GE(p.z, 25.0f);
    EXPECT_LE(p.z, 75.0f);
    const vec3 up = p + vec3{0, 1.65f, 0};
    // The aim point is 1.65 m above the feet. The whole offset is passed unnormalised, so the
    // expected 1.0 means the line reaches that point without being cut short.
    EXPECT_EQ(city_line_of_fire(f.city.get(), f.run->camera.muzzle_point, up - f.run->camera.muzzle_point), 1.0f);
    EXPECT_EQ(block_segment_test(f.city.get(), p, f.run->pilot_position, 1.28f) & city_standing_gate_mask(f.city.get()), 0u);
    // Attack times are staggered by 0.16 in slot order, from 1.42 for the first reinforcement to
    // 2.38 for the seventh.
    EXPECT_FLOAT_EQ(h.attack_time, 1.42f + 0.16f * (f32)(spawned - 1));
    EXPECT_EQ(h.variant, spawned);
  }
  EXPECT_EQ(spawned, 7u);
  EXPECT_EQ(f.run->ecology.ecology_tick, f.run->tick + 60u);  // fewer than 8 visible
}

TEST(EcologyPressure, ChecksEvery15TicksAndWaitsAfterSpawning) {
  Field f;
  f.crowd(24);  // full: nothing spawns, the check still moves on 15 ticks
  ecology_pressure(&f.run->hive, &f.run->ecology, run_spawn_reads(*f.run), &f.list, f.city.get());
  EXPECT_EQ(f.run->ecology.ecology_tick, 115u);
  // Tick 114 is one short of the scheduled 115. Hunter 23 is dead for this call, so there is room
  // under the cap and only the schedule holds a spawn back.
  f.run->tick = 114;
  f.hunters[23].hit_points = 0.0f;
  ecology_pressure(&f.run->hive, &f.run->ecology, run_spawn_reads(*f.run), &f.list, f.city.get());
  EXPECT_EQ(f.live(), 23u);
  f.run->tick = 115;
  f.run->shots.kick_hit_tick = 100;  // a hot front waits 48 ticks
  ecology_pressure(&f.run->hive, &f.run->ecology, run_spawn_reads(*f.run), &f.list, f.city.get());
  EXPECT_GT(f.live(), 23u);
  EXPECT_EQ(f.run->ecology.ecology_tick, 115u + 48u);
  // A rift or an imminent boss holds it.
  Field r;
  // This field is empty, so the cap would allow spawns and the rift count alone stops them. The
  // schedule stays at 0 too: a held check does not book the next one.
  r.run->hive.rift_count = 1;
  ecology_pressure(&r.run->hive, &r.run->ecology, run_spawn_reads(*r.run), &r.list, r.city.get());
  EXPECT_EQ(r.live(), 0u);
  EXPECT_EQ(r.run->ecology.ecology_tick, 0u);
}

TEST(BossImminent, ByKindTimeKillsAndPlace) {
  // Kind 0 passes at tick 10620 with 16 kills and fails one tick or one kill short. Kind 1 passes
  // 8520 ticks after its stage_tick with 25 kills; kind 3 fails one tick sooner. Phase 1, mode 9,
  // kind 4 and a pilot at x 54 each give 0.
  struct Case {
    u32 mode, kind, tick, stage_tick, kills, phase;
    f32 x;
    u32 want;
  } cases[] = {
      {0, 0, 10620, 0, 16, 0, 0, 1},  {0, 0, 10619, 0, 16, 0, 0, 0}, {0, 0, 10620, 0, 15, 0, 0, 0},
      {0, 0, 10620, 0, 16, 1, 0, 0},  {9, 0, 10620, 0, 16, 0, 0, 0}, {0, 1, 9520, 1000, 25, 0, 0, 1},
      {0, 3, 9519, 1000, 25, 0, 0, 0}, {0, 3, 9520, 1000, 25, 0, 54, 0}, {0, 4, 20000, 0, 99, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Field f;
    f.run->mode = c.mode;
    f.run->boss_kind = c.kind;
    f.run->tick = c.tick;
    f.run->stage_tick = c.stage_tick;
    f.run->kills = c.kills;
    f.run->boss_phase = c.phase;
    f.run->pilot_position.x = c.x;
    EXPECT_EQ(boss_imminent(run_boss_approach(*f.run)), c.want) << c.kind << " " << c.tick << " " << c.kills;
  }
}

TEST(HiveSpawnPlace, GivesUpAfterEightTriesNeverTrying315Degrees) {
  Field f;
  f.run->mission_time = 0.5f;  // 45 m ahead
  const vec3 lane{-3.5f, 0, 45};
  f.add_box(lane, vec3{3, 4, 3});
  // Angles 0 to 270 degrees in steps of 45 are blocked on a 65 m circle; with the lane point that
  // makes eight. 315 degrees stays open, so a search that tried it would find a place and fail the
  // test.
  for (u32 i = 0; i < 7; i++) {
    const f32 a = (f32)i * 0.785398163f;
    // The lane box is block 0, so angle i becomes block i + 1; 270 degrees is i = 6, hence the
    // block 7 moved away below.
    f.add_box(vec3{65.0f * std::sin(a) - 3.5f, 0, 65.0f * std::cos(a)}, vec3{3, 4, 3});
  }
  hive_spawn_place(&f.run->hive, run_spawn_reads(*f.run), &f.hunters[0], f.city.get(), 1, HUNTER_RIPPER);
  EXPECT_LE(f.hunters[0].hit_points, 0.0f);
  EXPECT_EQ(f.run->hive.spawn_serial, 0u);
  // With the 270° point cleared the last try takes it.
  f.city->blocks[7].box.center.x = 400.0f;
  hive_spawn_place(&f.run->hive, run_spawn_reads(*f.run), &f.hunters[0], f.city.get(), 1, HUNTER_RIPPER);
  ASSERT_GT(f.hunters[0].hit_points, 0.0f);
  EXPECT_NEAR(f.hunters[0].position.x, -65.0f - 3.5f, 1e-3f);
  EXPECT_NEAR(f.hunters[0].attack_time, 1.0f, 1e-6f);
}

TEST(HiveSpawnPlace, LaneDistanceAndFlierHeight) {
  // Lane x is 7 * lane - 10.5, so lane 0 gives -10.5 and lane 3 gives 10.5. The distance ahead
  // follows time and wave: 45 m at 0.5 s, 55 m at 30 s, 29 m at 90 s, but 55 m at 90 s in wave 1.
  struct Case {
    f32 time;
    u32 wave, lane, kind;
    vec3 want;
  } cases[] = {
      {0.5f, 0, 0, 0, {-10.5f, 0, 45}}, {90, 0, 3, 0, {10.5f, 0, 29}}, {90, 1, 2, 3, {3.5f, 15, 55}}, {30, 0, 1, 1, {-3.5f, 0, 55}},
  };
  for (const Case& c : cases) {
    Field f;
    f.run->mission_time = c.time;
    f.run->wave = c.wave;
    hive_spawn_place(&f.run->hive, run_spawn_reads(*f.run), &f.hunters[0], f.city.get(), c.lane, c.kind);
    const KsEnemy& h = f.hunters[0];
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_NEAR(h.position.x, c.want.x, 1e-3f);
    EXPECT_NEAR(h.position.y, c.want.y, 1e-3f);
    EXPECT_NEAR(h.position.z, c.want.z, 1e-3f);
    EXPECT_FLOAT_EQ(h.hit_points, hunter_kind_score(c.kind));
  }
}

TEST(HiveSpawnAt, DistanceWeightAndBroodLimits) {
  Field f;
  KillTally census{};
  // A last argument of 1 asks for a champion, refused at 14 m but accepted at 16 m further down; 0
  // asks for a brood hunter, which may appear at 14 m.
  EXPECT_EQ(hive_spawn_at(&f.run->hive, run_spawn_reads(*f.run), &f.list, &census, f.city.get(), vec3{14, 0, 0}, 1),
                          0u);
  EXPECT_EQ(hive_spawn_at(&f.run->hive, run_spawn_reads(*f.run), &f.list, &census, f.city.get(), vec3{14, 0, 0}, 0),
                          1u);
  const KsEnemy& brood = f.hunters[0];
  EXPECT_EQ(brood.escort_mark_a, 1u);
  EXPECT_FLOAT_EQ(brood.position.y, 1.0f);
  EXPECT_FLOAT_EQ(brood.attack_time, 1.45f);
  EXPECT_EQ(census.weight, 1u);
  EXPECT_EQ(census.brood, 1u);
  EXPECT_EQ(hive_spawn_at(&f.run->hive, run_spawn_reads(*f.run), &f.list, &census, f.city.get(), vec3{0, 0, 16}, 1),
                          1u);
  EXPECT_EQ(f.hunters[1].kind, HUNTER_CHAMPION);
  EXPECT_EQ(f.hunters[1].escort_mark_b, 1u);
  EXPECT_EQ(census.weight, 5u);
  EXPECT_EQ(hive_spawn_at(&f.run->hive, run_spawn_reads(*f.run), &f.list, &census, f.city.get(), vec3{236, 0, 0}, 0),
                          0u);
  // The limits are read from the census passed in, not recounted from the table, which holds a
  // single brood hunter at this point.
  census.brood = 4;
  EXPECT_EQ(hive_spawn_at(&f.run->hive, run_spawn_reads(*f.run), &f.list, &census, f.city.get(), vec3{30, 0, 0}, 0),
                          0u);
  census.brood = 0;
  // A champion weighs 4 and a brood hunter 1, as the step from 1 to 5 above shows. From 41 a
  // champion would make 45 and is refused, while a brood hunter makes 42 and fits.
  census.weight = 41;
  EXPECT_EQ(hive_spawn_at(&f.run->hive, run_spawn_reads(*f.run), &f.list, &census, f.city.get(), vec3{30, 0, 0}, 1),
                          0u);
  EXPECT_EQ(hive_spawn_at(&f.run->hive, run_spawn_reads(*f.run), &f.list, &census, f.city.get(), vec3{30, 0, 0}, 0),
                          1u);
}

TEST(SpawnRingSearch, KeepsClearOfHuntersAndTheArenaEdge) {
  Field f;
  vec3 p;
  ASSERT_EQ(spawn_ring_search(run_spawn_reads(*f.run), &f.list, f.city.get(), 0, 0, &p), 1u);
  EXPECT_NEAR(p.z, 33.0f, 1e-3f);
  EXPECT_NEAR(p.x, 24.0f, 1e-3f);
  // A hunter on the first candidate pushes the search on.
  f.spawn(0, 0, vec3{24, 0, 33});
  ASSERT_EQ(spawn_ring_search(run_spawn_reads(*f.run), &f.list, f.city.get(), 0, 0, &p), 1u);
  EXPECT_GE(std::hypot(p.x - 24.0f, p.z - 33.0f), 6.0f);
  // Near the arena's corner every ring point is out; the flank points are clamped inside.
  Field c;
  c.run->pilot_position = vec3{240, 0, 240};
  c.run->motion.pilot_forward = vec3{0, 0, -1};
  c.run->motion.pilot_right = vec3{-1, 0, 0};
  for (u32 k = 0; k < 4; k++) {
    // The search may find nothing this close to the corner, which is accepted; a point that is
    // returned must lie within 244 m of the centre on both axes.
    if (!spawn_ring_search(run_spawn_reads(*c.run), &c.list, c.city.get(), k, k % 2, &p)) continue;
    EXPECT_LE(std::fabs(p.x), 244.0f);
    EXPECT_LE(std::fabs(p.z), 244.0f);
  }
}

}  // namespace
