// The encounter tick: its gate, the front's repair and promotion, the rank nudge, the Survival
// boss, the list's 32-hunter bound, and the attack and dive limits of the hunter pass.
#include <cmath>
#include <string>
#include <gtest/gtest.h>

#include "lib/thread_context.h"
#include "shell_fixture.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/game/combat6_reads.h"
#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/modes/run_rules.h"

TEST(EncounterTick, NothingRunsWithoutAPilotStep) {
  MainLane lane;
  for (const bool live : {false, true}) {
    // Without a scenario flag the game starts in the hangar, where the pilot step does not run.
    GamePtr g = live ? setup_game({"--ks-deploy"}) : setup_game();
    ASSERT_EQ(g->run.screen, live ? 0u : 6u);
    // The flash serves as a probe: an encounter tick takes 1/60 off it, and a skipped one leaves
    // it at 1.
    g->run.break_event.break_flash = 1.0f;
    g->run.campaign.cache.cache_tick = 1;
    // Any stage other than the current one will do here; a matching stage would let the cache
    // stay.
    g->run.campaign.cache.cache_stage = g->run.boss_kind + 1;
    g->frame_steps = 1;
    ks_frame_simulate(g.get());
    EXPECT_EQ(g->run.pilot_update.pilot_stepped, live ? 1u : 0u) << live;
    // The cache pickup that opens every encounter tick takes a cache left from another stage.
    EXPECT_EQ(g->run.campaign.cache.cache_tick == 0, live) << live;
    EXPECT_EQ(g->run.break_event.break_flash, live ? 1.0f - 1.0f / 60.0f : 1.0f) << live;
  }
}

TEST(EncounterTick, AFrontIsPromotedOnlyInsideItsThresholds) {
  struct Case {
    // Each of the first, second and fourth rows misses one limit by the smallest margin: 8999
    // ticks, 24 kills, or x at exactly 54. The others meet all three and move on one kind, 1 to 2
    // or 3 to 4.
    u32 boss_kind, stage_time, kills;
    f32 x;
    u32 promoted_to;
  };
  const Case cases[] = {
      {1, 8999, 25, 0.0f, 1}, {1, 9000, 24, 0.0f, 1}, {1, 9000, 25, 0.0f, 2},
      {1, 9000, 25, 54.0f, 1}, {1, 9000, 25, 53.9f, 2}, {3, 9000, 25, -20.0f, 4},
  };
  for (const Case& c : cases) {
    Fight f;
    f.run->boss_kind = c.boss_kind;
    // The start values are not zero, so the limits must be measured from the start of the stage.
    // The passing rows stand at tick 10000 with 35 kills in all.
    f.run->stage_tick = 1000;
    f.run->stage_kills = 10;
    f.run->kills = 10 + c.kills;
    f.run->tick = 1000 + c.stage_time;
    f.run->pilot_position = vec3{c.x, 0, 0};
    f.run->pilot_update.pilot_stepped = 1;
    // Three bile bolts still far from their targets.
    for (u32 i = 0; i < 3; i++) {
      // Each bolt starts on the current tick with 50 ticks to fly, so none can land during the
      // single tick below. A drop in the count must then come from the promotion.
      BileShot& b = f.run->bile.bile_shots[i];
      b.from = b.start = vec3{100.0f, 5.0f, 100.0f + 10.0f * (f32)i};
      b.target = vec3{120.0f, 0.0f, 100.0f};
      b.start_tick = f.run->tick;
      b.flight_ticks = 50;
    }
    f.run->bile.glob_count = 3;
    combat_tick(f.run.get(), f.city.get(), &f.list);
    EXPECT_EQ(f.run->boss_kind, c.promoted_to) << c.stage_time << " " << c.kills << " " << c.x;
    // Promotion clears the bolts in flight; a front that stays keeps all three.
    EXPECT_EQ(f.run->bile.glob_count, c.promoted_to == c.boss_kind ? 3u : 0u);
  }
}

TEST(EncounterTick, TheFrontRepairIsGivenOncePerFront) {
  Fight f;
  f.run->boss_kind = BOSS_STORM_FRONT;
  f.run->tick = 4500;
  f.run->pilot_position = vec3{0, 0, -65};
  // Standing at the repair with a full hull must not spend it, or the hurt pilot below would get
  // nothing.
  f.run->hull = 1000.0f;  // full: not used
  combat_tick(f.run.get(), f.city.get(), &f.list);
  EXPECT_EQ(f.run->encounter.front_repair_used, 0u);
  f.run->hull = 500.0f;
  f.run->tick++;
  combat_tick(f.run.get(), f.city.get(), &f.list);
  // The repair adds 250 to the 500.
  EXPECT_EQ(f.run->hull, 750.0f);
  EXPECT_TRUE(f.run->run_events & KS_EVENT_MENU_CUE);
  f.run->tick++;
  combat_tick(f.run.get(), f.city.get(), &f.list);
  // The pilot is still hurt and in the same place, so an unchanged 750 shows that the repair has
  // been used up.
  EXPECT_EQ(f.run->hull, 750.0f);
}

TEST(EncounterTick, TheRankNudgeFiresOnlyOnStageTick8580) {
  // The ticks on either side of 8580 show that the test is for equality and not "from then on". It
  // falls 420 ticks, or 7 s, before the promotion time of 9000.
  for (u32 st : {8579u, 8580u, 8581u}) {
    for (u32 kills : {24u, 25u}) {
      Fight f;
      f.run->boss_kind = BOSS_STORM_FRONT;
      f.run->rank = 2;
      f.run->tick = st;
      f.run->kills = kills;
      combat_tick(f.run.get(), f.city.get(), &f.list);
      // The nudge's 83 XP is exactly rank 2's threshold: the rank-up spends it at once.
      const bool ranked = f.run->screen == SCREEN_RANK_UP || f.run->rank == 3;
      EXPECT_EQ(ranked, st == 8580 && kills == 25) << st << " " << kills;
      // This holds with and without the nudge, since 83 − 83 = 0. The XP alone cannot tell the
      // cases apart, which is why the rank or the screen is checked first.
      EXPECT_EQ(f.run->xp, 0u);
    }
  }
}

TEST(EncounterTick, TheSurvivalBossArrivesAtThreeMinutesByRound) {
  // Indexed by round − 1; the fourth round comes back to the first round's boss.
  const u32 kinds[4] = {0, 2, 4, 0};
  for (u32 round = 1; round <= 4; round++) {
    Fight f;
    f.run->mode = RUN_SURVIVAL;
    f.run->scoring.round = round;
    f.run->boss_kind = BOSS_HIVE_FRONT;
    f.run->scoring.score = 1234;
    // The rank is stored from zero and logged from one, so 2 appears as "weapon 3" in the line
    // below.
    f.run->scoring.weapon_rank = 2;
    f.run->hull = 987.5f;
    f.run->scoring.pack_pending = 1;
    // 10800 ticks are three minutes at 60 a second. One tick earlier the front must still be
    // there.
    f.run->tick = 10799;
    combat_tick(f.run.get(), f.city.get(), &f.list);
    EXPECT_EQ(f.run->boss_kind, BOSS_HIVE_FRONT);
    f.run->tick = 10800;
    // Only this tick is captured, so the line cannot have come from the one before.
    const std::string log = logged([&] { combat_tick(f.run.get(), f.city.get(), &f.list); });
    EXPECT_EQ(f.run->boss_kind, kinds[round - 1]) << round;
    EXPECT_EQ(f.run->scoring.pack_pending, 0u);
    const std::string line = "Survival boss R" + std::to_string(round) + " tick 10800 score 1234 weapon 3 hull 987.50";
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

TEST(EncounterList, AtMostTheFirst32HuntersTakePart) {
  std::vector<KsEnemy> table(400);
  EncounterList list;
  encounter_list_build(&list, table.data(), 400);
  EXPECT_EQ(list.count, 32u);
  // The list holds pointers into the table in table order, so the table must not be reallocated
  // while the list is in use.
  EXPECT_EQ(list.hunters[31], &table[31]);
  KsEnemy extra{};
  // A full list refuses the hunter with 0 and keeps its count.
  EXPECT_EQ(encounter_list_add(&list, &extra), 0u);
  EXPECT_EQ(list.count, 32u);
}

TEST(EncounterList, AStressStartFollowedByARunKeeps400HuntersOutOfTheList) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-stress"});
  ASSERT_EQ(g->hunter_count, 400u);
  // A later run start clears the stress flag while the 400 hunter entities remain.
  run_reset(&g->run, 1781);
  g->run.screen = SCREEN_LIVE;
  ASSERT_EQ(g->run.stress, 0u);
  for (u32 t = 0; t < 3; t++) {
    g->frame_steps = 1;
    ks_frame_simulate(g.get());
  }
  EXPECT_TRUE(g->run.pilot_update.pilot_stepped);
  EXPECT_LE(g->run.encounter.live_hunters, 32u);
  // The list is also built directly from the game, since live_hunters may be lower than the number
  // of entries.
  EncounterList list;
  encounter_list_from_game(g.get(), &list);
  EXPECT_EQ(list.count, 32u);
}

TEST(HunterPass, ThreeRunningThreatsBlockNewAttacks) {
  // Two running attacks leave room for a third; three fill the limit.
  for (u32 running : {2u, 3u}) {
    Fight f;
    f.run->pilot_position = vec3{0, 0, 0};
    for (u32 i = 0; i < running; i++) {
      KsEnemy& r = f.spawn(i, 0, vec3{30.0f + 5.0f * (f32)i, 0, 30});
      r.windup = 0.5f;
    }
    // At 5 m this hunter is ready to strike, so the number of running threats is what decides
    // whether it may.
    KsEnemy& idle = f.spawn(10, 0, vec3{0, 0, 5});
    f.next_tick();
    combat_tick(f.run.get(), f.city.get(), &f.list);
    if (running == 3) {
      EXPECT_EQ(idle.windup, 0.0f);
    } else {
      EXPECT_NEAR(idle.windup, 0.69f, 1e-6f);
      EXPECT_EQ(f.run->strikes.strike_tick, f.run->tick + 13);
      EXPECT_EQ(idle.target_point.z, 0.0f);
    }
  }
}

TEST(HunterPass, OneDiveStartsPer57TicksAcrossTheSwarm) {
  Fight f;
  f.run->pilot_position = vec3{0, 0, 0};
  f.run->camera.camera_eye = vec3{0, 6, -12};
  // The two fliers mirror each other about the pilot, so neither has an edge in distance or height
  // and the shared limit must hold one back.
  KsEnemy& a = f.spawn(0, 3, vec3{-10, 12, 20});
  KsEnemy& b = f.spawn(1, 3, vec3{10, 12, 20});
  f.next_tick();
  combat_tick(f.run.get(), f.city.get(), &f.list);
  // Either may go first; what counts is that exactly one does.
  EXPECT_EQ((a.windup > 0.0f) + (b.windup > 0.0f), 1);
  EXPECT_EQ(f.run->encounter.next_dive_tick, f.run->tick + 57);
}

TEST(HunterPass, AStrikeThatLandsOutOfReachHurtsNobodyAndIsAnnounced) {
  Fight f;
  f.run->pilot_position = vec3{0, 0, 0};
  // The strike lands 40 m from the pilot.
  f.strike_lands(1, vec3{0, 0, 40});
  EXPECT_EQ(f.run->hull, 1000.0f);
  // The mask holds the bits 2 and 8, and both must be set.
  EXPECT_EQ(f.run->strikes.strike_flags & 10u, 10u);
  EXPECT_EQ(f.run->encounter.live_hunters, 1u);
}

TEST(HunterPass, ASlashCutsEachHunterOnceAndRelievesHeatOnce) {
  Fight f;
  f.run->pilot_position = vec3{0, 0, 0};
  f.run->camera.muzzle_point = vec3{1, 6, 1};
  f.run->tick = 500;
  f.run->sword.slash_tick = 501;
  f.run->sword.swing_phase = 0.55f;
  f.run->heat = 50.0f;
  // Two points of the swing's arc at 6 m, at the height of a hunter's aim point.
  std::vector<vec3> inside;
  f.run->tick = 501;
  // The search steps 0.06 rad at a time from −1.2 to 1.2. At 6 m neighbours are 0.36 m apart, so
  // the 0.5 m rule skips at least one and keeps the hunters from sharing a place.
  for (int i = -60; i <= 60 && inside.size() < 2; i += 3) {
    const f32 a = 0.02f * (f32)i;
    const vec3 o{6.0f * std::sin(a), -3.35f, 6.0f * std::cos(a)};
    if (blade_arc_contains(blade_arc_reads(f.run->sword, f.run->kick_slash, f.run->motion), o) && (inside.empty() || length(inside[0] - o) > 0.5f)) inside.push_back(o);
  }
  ASSERT_EQ(inside.size(), 2u);
  // Put back by one, so that next_tick arrives at 501, the tick of the slash.
  f.run->tick = 500;
  // The height works out as −3.35 + 5 − 1.65 = 0, which puts the hunter on the ground with its aim
  // point in the arc.
  KsEnemy& a = f.spawn(0, 0, inside[0] + vec3{0, 5.0f - 1.65f, 0}, 100.0f);
  KsEnemy& b = f.spawn(1, 0, inside[1] + vec3{0, 5.0f - 1.65f, 0}, 100.0f);
  KsEnemy& tough = f.spawn(2, 1, vec3{0, 0, 40}, 1000.0f);
  f.next_tick();
  combat_tick(f.run.get(), f.city.get(), &f.list);
  EXPECT_EQ(a.hit_points, -1000.0f);
  EXPECT_EQ(b.hit_points, -1000.0f);
  EXPECT_EQ(a.kill_type, KILL_BLADE);
  EXPECT_EQ(f.run->kills, 2u);
  // Two hunters were cut but the heat falls by 20 once, from 50 to 30.
  EXPECT_EQ(f.run->heat, 30.0f);
  EXPECT_EQ(f.run->hit_level, HIT_LEVEL_BLADE);
  EXPECT_EQ(tough.hit_points, 1000.0f);  // beyond the blade's 16 m
  EXPECT_TRUE(f.run->run_events & KS_EVENT_HIT);
  // The same swing never cuts a hunter twice.
  KsEnemy& c = f.spawn(3, 0, inside[0] + vec3{0, 5.0f - 1.65f, 0}, 500.0f);
  // Marked as already cut by swing 501. The tick has not moved on, so the next combat_tick still
  // belongs to that swing and must pass this hunter over while it cuts the unmarked one for 115.
  c.slash_id = 501;
  KsEnemy& d = f.spawn(4, 0, inside[1] + vec3{0, 5.0f - 1.65f, 0}, 500.0f);
  f.run->sword.swing_phase = 0.55f;
  combat_tick(f.run.get(), f.city.get(), &f.list);
  EXPECT_EQ(c.hit_points, 500.0f);
  EXPECT_EQ(d.hit_points, 500.0f - 115.0f);
  EXPECT_EQ(d.slash_id, 501u);
}

// The blade's contact with a sword lunge's own target counts as the lunge's hit; the same swing
// cutting another hunter does not.
TEST(HunterPass, ALungeCountsItsBladeContactWithItsTarget) {
  Fight f;
  f.run->pilot_position = vec3{0, 0, 0};
  f.run->camera.muzzle_point = vec3{1, 6, 1};
  f.run->sword.sword_drawn = 1;
  f.run->controls.aim = 1;
  f.run->boost = 50.0f;
  f.run->director_clock = 1e9f;
  f.run->ecology.ecology_tick = ~0u;
  f.run->tick = 500;
  f.run->sword.slash_tick = 501;
  f.run->sword.swing_phase = 0.0f;
  KsEnemy& target = f.spawn(0, 0, vec3{0, 3.35f, 22}, 500.0f);
  target.variant = 7;
  KsEnemy& other = f.spawn(1, 0, vec3{-30, 3.35f, -30}, 500.0f);
  other.variant = 8;
  f.next_tick();
  combat_tick(f.run.get(), f.city.get(), &f.list);
  ASSERT_EQ(f.run->shared.lunge_active, 1u);
  ASSERT_EQ(f.run->sword.lunge_tick, 501u);
  // The target is 22 m off, beyond the blade's 16 m, so the lunge has begun without a hit.
  EXPECT_EQ(f.run->cues.lunge_hits, 0u);

  // The lunge has carried the frame up to its target; the arc holds both hunters.
  std::vector<vec3> inside;
  for (int i = -60; i <= 60 && inside.size() < 2; i += 3) {
    const f32 a = 0.02f * (f32)i;
    const vec3 o{6.0f * std::sin(a), -3.35f, 6.0f * std::cos(a)};
    // The phase set here also stays for the next combat_tick, which needs the blade in mid-swing.
    f.run->sword.swing_phase = 0.55f;
    if (blade_arc_contains(blade_arc_reads(f.run->sword, f.run->kick_slash, f.run->motion), o) && (inside.empty() || length(inside[0] - o) > 0.5f)) inside.push_back(o);
  }
  ASSERT_EQ(inside.size(), 2u);
  target.position = inside[0] + vec3{0, 5.0f - 1.65f, 0};
  other.position = inside[1] + vec3{0, 5.0f - 1.65f, 0};
  f.next_tick();
  combat_tick(f.run.get(), f.city.get(), &f.list);
  // Without this cut the count of 1 below would prove nothing, as there would be no second contact
  // to leave out.
  ASSERT_LT(other.hit_points, 500.0f) << "the swing cut the other hunter too";
  EXPECT_EQ(f.run->cues.lunge_hits, 1u);
  // The lunge began on tick 501 and its blade met the target one tick later.
  EXPECT_EQ(f.run->cues.lunge_contact_tick, 502u);
}
