// Survival: round starts, the wave director and its packs, experience shards and the weapon
// rank, the refit roll and fit-all.
#include <sstream>
#include <gtest/gtest.h>

#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/game/mode_starts.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/modes/survival.h"
#include "lib/random.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/mode_reads.h"

namespace {

// The shard step with the run's own fields.
void shards_step(KsRun* run) {
  xp_shards_step(&run->scoring, &run->xp, &run->run_events, &run->storm_core, &run->swarm_core, run->module_levels, run->pilot_position,
                     run->boss_phase, run->tick);
}

// The refit roll with the run's own groups and reads.
void refit_roll(KsRun* run) {
  survival_refit_roll(&run->progress, &run->results, &run->rng_b, &run->xp, &run->screen, refit_reads(*run));
}

// Fit-all as the refit screen calls it.
void fit_all(KsRun* run) {
  survival_fit_all(&run->progress, &run->results, &run->rng_b, &run->xp, &run->screen, run->module_levels, &run->rank, &run->run_events,
                   refit_reads(*run), run->modes.alternates_shown);
}

// A fresh Survival run in the fight fixture: round 1, the pilot at the south edge facing +z.
struct SurvivalFight : Fight {
  explicit SurvivalFight(u32 seed = 1781) {
    run->profile.owned_kits = 1;
    survival_run_start(run.get(), seed, 0);
    run->motion.pilot_forward = vec3{0, 0, 1};
    run->motion.pilot_right = vec3{1, 0, 0};
  }
  WaveBudget tally() const {
    WaveBudget t{};
    for (u32 i = 0; i < list.count; i++) {
      const KsEnemy* h = list.hunters[i];
      if (h->hit_points <= 0.0f) continue;
      t.weight += hunter_kind_weight(h->kind);
      t.champions += h->kind == HUNTER_CHAMPION;
      t.guards += h->kind == HUNTER_GUARD;
    }
    return t;
  }
  // One director step with the given tally, its spawns applied as the hive director applies them.
  void direct(PackHive* pack, WaveBudget* t) {
    HunterSpawns spawns{};
    survival_wave_director(&run->scoring, pack, &run->rng_a, &list, &spawns, city.get(), t, survival_director_reads(*run));
    hunter_spawns_apply(&list, spawns);
  }
  u32 director() {
    WaveBudget t = tally();
    PackHive pack = pack_hive(run->hive);
    direct(&pack, &t);
    pack_hive_apply(run->hive, pack);
    return t.weight;
  }
  u32 live() const {
    u32 n = 0;
    for (const KsEnemy& h : hunters) n += h.hit_points > 0.0f;
    return n;
  }
};

std::string pack_lines(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find("KS Survival pack") != std::string::npos) out += line.substr(line.find("KS Survival pack")) + "\n";
  return out;
}

// A scripted run of the director: the pilot walks north and every 90 ticks the field is cleared.
std::string scripted_packs(u32 seed) {
  SurvivalFight f(seed);
  return logged([&] {
    for (u32 t = 1; t <= 900; t++) {
      f.run->tick = t;
      f.run->pilot_position.z = -70.0f + 0.1f * (f32)t;
      if (t % 90 == 0) {
        for (KsEnemy& h : f.hunters)
          if (h.hit_points > 0.0f) h.hit_points = -1000.0f, f.run->kills++;
      }
      for (KsEnemy& h : f.hunters) h.age += 1.0f / 60.0f;
      f.director();
    }
  });
}

}  // namespace

TEST(SurvivalStart, FreshRunAndNextRoundCarryWhatTheyShould) {
  Fight f;
  f.run->modes.sunbreak_equipped = 1;
  f.run->scoring.survival_manual = 1;
  std::string log = logged([&] { survival_run_start(f.run.get(), 500, 0); });
  KsRun* run = f.run.get();
  EXPECT_NE(log.find("KS Survival seed 500 round 1 score 0"), std::string::npos) << log;
  EXPECT_EQ(run->mode, RUN_SURVIVAL);
  EXPECT_EQ(run->scoring.round, 1u);
  EXPECT_EQ(run->boss_kind, BOSS_BEHEMOTH);
  EXPECT_EQ(run->pilot_position.z, -70.0f);
  EXPECT_EQ(run->module_levels[7], 1u);
  EXPECT_EQ(run->module_levels[9], 1u);
  EXPECT_EQ(run->scoring.survival_manual, 1u);
  EXPECT_EQ(run->scoring.survival.saved_sunbreak, 1u);
  EXPECT_EQ(run->run_started, 1u);
  u32 a = 0;
  rng_seed(&a, 500);
  EXPECT_EQ(run->rng_a, a);

  // Round 2 keeps score, weapon rank, refits and modules, banks the round and repairs the hull.
  run->tick = 11000;
  run->kills = 40;
  run->scoring.score = 9000;
  run->scoring.weapon_rank = 6;
  run->rank = 5;
  run->xp = 12;
  run->module_levels[17] = 2;
  run->module_levels[10] = 1;
  run->max_hull = 1200.0f;
  run->hull = 3.0f;
  run->modes.sunbreak_equipped = 0;  // the hangar's choice is what comes back, not the run's
  log = logged([&] { survival_run_start(run, 500, 1); });
  EXPECT_NE(log.find("KS Survival seed 500 round 2 score 9000"), std::string::npos) << log;
  EXPECT_EQ(run->boss_kind, BOSS_STORM_FRONT);
  EXPECT_EQ(run->seed, 500u + 7919u);
  EXPECT_EQ(run->scoring.survival.banked_ticks, 11000u);
  EXPECT_EQ(run->scoring.survival.banked_kills, 40u);
  EXPECT_EQ(run->tick, 0u);
  EXPECT_EQ(run->scoring.weapon_rank, 6u);
  EXPECT_EQ(run->rank, 5u);
  EXPECT_EQ(run->xp, 12u);
  EXPECT_EQ(run->hull, 1200.0f);
  EXPECT_EQ(run->max_hull, 1200.0f);
  EXPECT_EQ(run->storm_core, 1u);
  EXPECT_EQ(run->swarm_core, 1u);
  EXPECT_EQ(run->damage.ward_points, 120.0f);
  EXPECT_EQ(run->boost, 112.0f);
  EXPECT_EQ(run->modes.sunbreak_equipped, 1u);
  // Round 3 brings the hive front.
  survival_run_start(run, 500, 1);
  EXPECT_EQ(run->boss_kind, BOSS_HIVE_FRONT);
}

TEST(SurvivalWaves, TheLastThreeMinutesBringOnlyTheBoss) {
  SurvivalFight f;
  f.run->tick = 10799;
  f.run->scoring.pack_pending = 1;
  f.run->scoring.survival.pack_anchor = vec3{0, 0, -27};
  f.next_tick();
  const std::string log = logged([&] { combat_tick(f.run.get(), f.city.get(), &f.list); });
  EXPECT_NE(log.find("Survival boss R1 tick 10800"), std::string::npos) << log;
  EXPECT_EQ(log.find("KS Survival pack"), std::string::npos) << log;
  EXPECT_EQ(f.live(), 0u);
  EXPECT_EQ(f.run->scoring.pack_pending, 0u);
}

// A pack due in the same step as the opening pack (around the same anchor) reads the opening pack's
// members as there before the hunters take them in: each takes a slot of its own and keeps its
// distance.
TEST(SurvivalWaves, ASecondPackInOneStepKeepsClearOfTheFirst) {
  SurvivalFight f;
  f.run->tick = 1;
  f.run->scoring.pack_pending = 1;
  const std::string packs = pack_lines(logged([&] { f.director(); }));
  u32 spawned = 0, lines = 0;
  std::istringstream in(packs);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" spawned ");
    ASSERT_NE(at, std::string::npos) << line;
    spawned += (u32)std::stoul(line.substr(at + 9));
    lines++;
  }
  ASSERT_EQ(lines, 2u) << packs;
  EXPECT_GT(spawned, 14u) << packs;
  EXPECT_EQ(f.live(), spawned);
  for (u32 i = 0; i < f.list.count; i++)
    for (u32 j = i + 1; j < f.list.count; j++) {
      if (f.hunters[i].hit_points <= 0.0f || f.hunters[j].hit_points <= 0.0f) continue;
      const vec3 d = f.hunters[i].position - f.hunters[j].position;
      EXPECT_GE(dot(d, d), 5.7f * 5.7f) << i << " " << j;
    }
}

TEST(SurvivalWaves, OpeningPackSpawnsFourteenFacingThePilot) {
  SurvivalFight f;
  f.run->tick = 1;
  const std::string log = logged([&] { f.director(); });
  EXPECT_NE(log.find("KS Survival pack 1 role 1 spawned 14 budget"), std::string::npos) << log;
  EXPECT_EQ(f.live(), 14u);
  const KsEnemy& lead = f.hunters[0];
  EXPECT_EQ(lead.kind, HUNTER_STALKER);
  EXPECT_FLOAT_EQ(lead.position.z, -27.0f);
  EXPECT_FLOAT_EQ(lead.yaw, atan2f(0.0f, -1.0f));
  EXPECT_EQ(lead.variant, 1u);
  EXPECT_FLOAT_EQ(lead.attack_time, 1.45f);
  // Members keep 5.7 m apart and stay in the 7-wide rows behind the anchor.
  for (u32 i = 0; i < 14; i++)
    for (u32 j = i + 1; j < 14; j++) {
      const vec3 d = f.hunters[i].position - f.hunters[j].position;
      EXPECT_GE(dot(d, d), 5.7f * 5.7f) << i << " " << j;
    }
  // The director went on to schedule the next pack in the same tick.
  EXPECT_EQ(f.run->scoring.pack_pending, 1u);
  EXPECT_EQ(f.run->scoring.survival.next_director_tick, 1u + 84u);
}

TEST(SurvivalWaves, FullSlotsOrHeavyBudgetScheduleNothing) {
  SurvivalFight f;
  f.run->tick = 300;
  for (u32 i = 0; i < 32; i++) f.spawn(i, 0, vec3{(f32)i * 3.0f - 48.0f, 0, 40.0f}, 10.0f);
  const u32 rng = f.run->rng_a;
  WaveBudget low{};  // the budget handed in is low, but no slot is free
  PackHive pack = pack_hive(f.run->hive);  // the serial and champion a spawn hands back, not looked at here
  f.direct(&pack, &low);
  EXPECT_EQ(f.run->scoring.pack_pending, 0u);
  EXPECT_EQ(f.run->rng_a, rng);
  EXPECT_EQ(f.run->scoring.survival.next_director_tick, 308u);

  // One free slot, but the budget is above 40.
  f.hunters[5].hit_points = 0.0f;
  f.run->tick = 308;
  WaveBudget heavy{41, 0, 0};
  f.direct(&pack, &heavy);
  EXPECT_EQ(f.run->scoring.pack_pending, 0u);
  EXPECT_EQ(f.run->rng_a, rng);

  // With room the director draws rng_a exactly once and schedules a pack 84 ticks out.
  f.run->tick = 316;
  WaveBudget room{};
  f.direct(&pack, &room);
  u32 expect = rng;
  rng_next_u32(&expect);
  EXPECT_EQ(f.run->rng_a, expect);
  EXPECT_EQ(f.run->scoring.pack_pending, 1u);
  EXPECT_EQ(f.run->scoring.survival.next_director_tick, 400u);
}

TEST(SurvivalWaves, ADriftedAnchorSpawnsNothingAndRetriesFiveTicksLater) {
  SurvivalFight f;
  f.run->tick = 500;
  f.run->scoring.pack_pending = 1;
  f.run->scoring.survival.pack_count = 3;
  f.run->scoring.survival.pack_anchor = f.run->pilot_position + vec3{0, 0, 20.0f};  // the pilot ran onto it
  const std::string log = logged([&] { f.director(); });
  EXPECT_EQ(log.find("KS Survival pack"), std::string::npos) << log;
  EXPECT_EQ(f.live(), 0u);
  EXPECT_EQ(f.run->scoring.survival.pack_count, 3u);
  EXPECT_EQ(f.run->scoring.pack_pending, 0u);
  EXPECT_EQ(f.run->scoring.survival.next_director_tick, 505u);
}

TEST(SurvivalWaves, StragglersFarBehindAreRecycled) {
  SurvivalFight f;
  f.run->tick = 300;
  const vec3 p = f.run->pilot_position;
  KsEnemy& behind = f.spawn(0, 2, p + vec3{0, 0, -90.0f});
  behind.age = 5.0f;
  KsEnemy& striking = f.spawn(1, 1, p + vec3{0, 0, -90.0f});
  striking.age = 5.0f;
  striking.windup = 0.3f;
  KsEnemy& young = f.spawn(2, 0, p + vec3{10, 0, -90.0f}, 10.0f);
  young.age = 3.0f;
  WaveBudget t = f.tally();
  PackHive pack = pack_hive(f.run->hive);  // the serial and champion a spawn hands back, not looked at here
  f.direct(&pack, &t);
  EXPECT_EQ(f.hunters[0].hit_points, 0.0f);
  EXPECT_EQ(f.hunters[0].slot, 0u);
  EXPECT_GT(f.hunters[1].hit_points, 0.0f);
  EXPECT_GT(f.hunters[2].hit_points, 0.0f);
  EXPECT_EQ(t.weight, 3u);  // 2 + 1 + 2 less the recycled Mire
}

TEST(SurvivalWaves, TheSameSeedGivesTheSamePacks) {
  const std::string a = pack_lines(scripted_packs(4242));
  const std::string b = pack_lines(scripted_packs(4242));
  EXPECT_GE(std::count(a.begin(), a.end(), '\n'), 5) << a;
  EXPECT_EQ(a, b);
}

TEST(SurvivalWaves, SpawnPointsNeedDistanceBoundsAndAClearLine) {
  SurvivalFight f;
  const vec3 p = f.run->pilot_position;  // (0, 0, -70)
  f.add_box(vec3{0, 5, -20}, vec3{10, 5, 2});
  struct Case {
    vec3 at;
    u32 flier;
    u32 ok;
  } cases[] = {
      {p + vec3{40, 0, 0}, 0, 1},    // clear ground
      {p + vec3{20, 0, 0}, 0, 0},    // too near
      {vec3{231, 0, -70}, 0, 0},     // outside the arena
      {vec3{0, 0, 0}, 0, 0},         // the box hides the pilot
      {vec3{0, 0, -20}, 0, 0},       // inside the box
      {p + vec3{-40, 0, 0}, 1, 1},   // a flier with room
  };
  for (const Case& c : cases)
    EXPECT_EQ(survival_spawn_point_ok(f.run->pilot_position, f.city.get(), c.at, c.flier), c.ok) << c.at.x << " " << c.at.z;
}

TEST(SurvivalShards, WeaponRankThresholdsRiseByThree) {
  struct Case {
    u32 xp, rank, left, storm;
  } cases[] = {{9, 0, 9, 0}, {10, 1, 0, 0}, {22, 1, 12, 0}, {23, 2, 0, 0}, {39, 3, 0, 1}};
  for (const Case& c : cases) {
    SurvivalFight f;
    f.run->tick = 50;
    f.run->storm_core = 0;
    f.run->scoring.shard_count = 1;
    f.run->scoring.shards[0] = XpShard{f.run->pilot_position + vec3{0, 2, 0}, c.xp, 40};
    shards_step(f.run.get());
    EXPECT_EQ(f.run->scoring.shard_count, 0u) << c.xp;
    EXPECT_EQ(f.run->xp, c.xp);
    EXPECT_EQ(f.run->scoring.weapon_rank, c.rank) << c.xp;
    EXPECT_EQ(f.run->scoring.survival.rank_progress, c.left) << c.xp;
    EXPECT_EQ(f.run->storm_core, c.storm) << c.xp;
    EXPECT_EQ((f.run->run_events & KS_EVENT_RELAY) != 0, c.rank > 0) << c.xp;
    EXPECT_EQ(f.run->scoring.survival.last_pickup_tick, 50u);
  }
}

TEST(SurvivalShards, MagnetBossAndAgeDecideWhatFlies) {
  SurvivalFight f;
  f.run->tick = 2000;
  const vec3 target = f.run->pilot_position + vec3{0, 3, 0};
  f.run->scoring.shard_count = 4;
  f.run->scoring.shards[0] = XpShard{target + vec3{0, 0, 16}, 1, 1990};  // in the 17 m magnet
  f.run->scoring.shards[1] = XpShard{target + vec3{0, 0, 30}, 1, 1990};  // out of it, fresh
  f.run->scoring.shards[2] = XpShard{target + vec3{0, 0, 70}, 1, 900};   // old and within 75 m
  f.run->scoring.shards[3] = XpShard{target + vec3{0, 0, 1}, 5, 1990};   // collected; the last moves in
  shards_step(f.run.get());
  ASSERT_EQ(f.run->scoring.shard_count, 3u);
  EXPECT_FLOAT_EQ(f.run->scoring.shards[0].point.z, target.z + 16.0f - 1.0666667f);
  EXPECT_FLOAT_EQ(f.run->scoring.shards[1].point.z, target.z + 30.0f);
  EXPECT_FLOAT_EQ(f.run->scoring.shards[2].point.z, target.z + 70.0f - 1.0666667f);
  EXPECT_EQ(f.run->xp, 5u);
  // Once the boss is engaged every shard flies in.
  f.run->boss_phase = 1;
  shards_step(f.run.get());
  EXPECT_FLOAT_EQ(f.run->scoring.shards[1].point.z, target.z + 30.0f - 1.0666667f);
}

TEST(SurvivalRefits, CostsAndWeaponLevel) {
  EXPECT_EQ(survival_refit_cost(1), 26u);
  EXPECT_EQ(survival_refit_cost(4), 56u);
  EXPECT_EQ(survival_refit_cost(5), 92u);
  EXPECT_EQ(survival_refit_cost(30), 488u);
  struct Case {
    u32 rank, xp, level;
  } cases[] = {{1, 0, 1}, {1, 35, 1}, {1, 36, 2}, {1, 36 + 46, 3}, {16, 975, 2}, {16, 976, 3}, {15, 488 + 487, 2}};
  for (const Case& c : cases) {
    SurvivalFight f;
    f.run->rank = c.rank;
    f.run->xp = c.xp;
    EXPECT_EQ(survival_weapon_level(f.run->xp, f.run->rank), c.level) << c.rank << " " << c.xp;
  }
}

TEST(SurvivalRefits, RollOffersByRankAndPays) {
  struct Case {
    u32 rank, kit, sword;
  } cases[] = {{1, 0, 0}, {2, 0, 0}, {3, 2, 0}, {4, 2, 1}, {5, 2, 0}};
  for (const Case& c : cases) {
    SurvivalFight f;
    KsRun* run = f.run.get();
    run->tick = 777;
    run->rank = c.rank;
    run->kit = c.kit;
    run->sword.sword_drawn = c.sword;
    run->xp = 1000;
    u32 g = run->rng_b;
    g = rng_next_u32(&g);
    refit_roll(run);
    EXPECT_EQ(run->xp, 1000u - survival_refit_cost(c.rank));
    EXPECT_EQ(run->screen, SCREEN_RANK_UP);
    EXPECT_EQ(run->results.rank_up_tick, 777u);
    const u32 second = c.rank % 2 ? 7u : 8u;
    EXPECT_EQ(run->progress.frame_offers[1], second) << c.rank;
    if (c.rank == 1) {
      EXPECT_EQ(run->progress.frame_offers[0], 9u);
      EXPECT_EQ(run->progress.frame_offers[2], 6u);
    } else if (c.rank == 2) {
      EXPECT_EQ(run->progress.frame_offers[0], (g & 1) ? 9u : 0u);
      EXPECT_EQ(run->progress.frame_offers[2], 1u);
    } else {
      EXPECT_EQ(run->progress.frame_offers[0], (g & 1) ? 9u : 0u) << c.rank;
      const u32 fallback = (g & 1) ? 0u : 9u;
      const u32 third = (c.sword || c.rank % 3 == 0) ? 3u : ((g & 2) ? 4u : fallback);
      EXPECT_EQ(run->progress.frame_offers[2], third) << c.rank;
    }
  }
}

TEST(SurvivalRefits, FitAllSpendsThePoolOrIsNotOffered) {
  SurvivalFight f;
  KsRun* run = f.run.get();
  run->tick = 900;
  run->xp = 26;  // exactly one refit: the fit-all action is not there
  refit_roll(run);
  EXPECT_EQ(survival_weapon_level(run->xp, run->rank), 1u);
  std::string log = logged([&] { fit_all(run); });
  EXPECT_EQ(log.find("Survival fit"), std::string::npos);
  EXPECT_EQ(run->screen, SCREEN_RANK_UP);

  run->screen = SCREEN_LIVE;
  run->rank = 1;
  run->xp = 26 + 36 + 46;
  refit_roll(run);
  const u32 first = run->progress.frame_offers[0];
  const u32 before = run->module_levels[first];
  log = logged([&] { fit_all(run); });
  EXPECT_NE(log.find("Survival fit 3 weapon upgrades tick 900 remaining XP 0"), std::string::npos) << log;
  EXPECT_EQ(run->rank, 4u);
  EXPECT_EQ(run->screen, SCREEN_LIVE);
  EXPECT_EQ(run->progress.menu_events, 8u);
  EXPECT_NE(run->run_events & KS_EVENT_MENU_CUE, 0u);
  EXPECT_GE(run->module_levels[first], before + 1);
}

TEST(SurvivalWaves, TheEncounterTickRunsTheDirectorOnTheFirstTick) {
  SurvivalFight f;
  f.run->tick = 0;
  f.next_tick();
  const std::string log = logged([&] { combat_tick(f.run.get(), f.city.get(), &f.list); });
  EXPECT_NE(log.find("KS Survival pack 1 role 1 spawned 14"), std::string::npos) << log;
  EXPECT_EQ(f.live(), 14u);
}
