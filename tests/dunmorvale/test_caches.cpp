// Recovery caches: drops every eighth kill with one out at a time, grounding on the city, the
// pickup's reach and timing, and what a pickup gives.
#include <memory>
#include <gtest/gtest.h>

#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/modes/caches.h"
#include "dunmorvale/world/city.h"
#include "lib/log.h"
#include "shell_fixture.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/ks_run.h"

namespace {

struct Field {
  GamePtr g = blank_game();
  KsRun* run = &g->run;
  Field() {
    run->mode = RUN_CAMPAIGN;
    run->tick = 1000;
    run->hull = 100.0f;
    run->max_hull = 300.0f;
    run->pilot_position = vec3{0.0f, 0.0f, 0.0f};
  }
  void drop_at(vec3 p, u32 kills) {
    run->kills = kills;
    drop(nullptr, &p);
  }
  // The encounter tick's calls, with the reads the driver fills from the run.
  void drop(const KsCity* city, vec3* p) { recovery_cache_drop(&run->campaign.cache, cache_reads(*run), run->hull, city, p); }
  void deploy(vec3 p) { recovery_cache_deploy(&run->campaign.cache, cache_reads(*run), run->hull, p); }
  void pickup(KsCity* city) {
    run->support.missile_reload -= recovery_cache_pickup(&run->campaign.cache, cache_reads(*run), &run->hull, &run->boost,
                                                         run->support.missile_reload, city);
  }
};

}  // namespace

TEST(RecoveryCache, OneCacheAtATimeEveryEighthKill) {
  log_set_min_level(LOG_INFO);
  Field f;
  f.drop_at(vec3{1, 0, 1}, 7);
  EXPECT_EQ(f.run->campaign.cache.cache_tick, 0u);
  std::string text = logged([&] { f.drop_at(vec3{1, 0, 1}, 8); });
  EXPECT_EQ(f.run->campaign.cache.cache_tick, 1000u);
  EXPECT_NE(text.find("KS cache deployed tick 1000 kills 8"), std::string::npos) << text;
  // The 16th kill drops nothing while the 8th kill's cache is out, nor does the 20th.
  f.run->tick = 1100;
  f.drop_at(vec3{50, 0, 50}, 16);
  f.drop_at(vec3{50, 0, 50}, 20);
  EXPECT_EQ(f.run->campaign.cache.cache_tick, 1000u);
  EXPECT_EQ(f.run->campaign.cache.cache_pos.x, 1.0f);
  // Gone after 1080 ticks: the 24th kill drops the next.
  f.run->tick = 2081;
  f.pickup(nullptr);
  EXPECT_EQ(f.run->campaign.cache.cache_tick, 0u);
  f.drop_at(vec3{50, 0, 50}, 24);
  EXPECT_EQ(f.run->campaign.cache.cache_tick, 2081u);
}

TEST(RecoveryCache, DropsOnlyInItsModesAndWhileTheHullHolds) {
  struct Case {
    u32 mode;
    f32 hull;
    bool drops;
  };
  const Case cases[] = {{0, 100, true}, {8, 100, true}, {9, 100, true}, {7, 100, false}, {4, 100, false}, {0, 0, false}};
  for (const Case& c : cases) {
    Field f;
    f.run->mode = c.mode;
    f.run->hull = c.hull;
    f.drop_at(vec3{1, 0, 1}, 8);
    EXPECT_EQ(f.run->campaign.cache.cache_tick != 0, c.drops) << c.mode << " " << c.hull;
  }
}

TEST(RecoveryCache, KillsAboveTheGroundLandOnTheBlockBelow) {
  auto city = std::make_unique<KsCity>();
  city_build(city.get());
  Field f;
  // A kill 20 m over the first yard gate lands on its top; with the gate breached, on the ground.
  vec3 p{-136.0f, 20.0f, -63.0f};
  f.run->kills = 8;
  f.drop(city.get(), &p);
  EXPECT_GT(p.y, 3.4f);
  EXPECT_LT(p.y, 10.0f);
  EXPECT_EQ(f.run->campaign.cache.cache_pos.y, p.y);
  city->gates[0].breached_tick = 5;
  Field open;
  vec3 q{-136.0f, 20.0f, -63.0f};
  open.run->kills = 8;
  open.drop(city.get(), &q);
  EXPECT_EQ(q.y, 0.0f);
  // Below the ground: placed on it.
  Field low;
  vec3 r{0.0f, -2.0f, 0.0f};
  low.run->kills = 8;
  low.drop(city.get(), &r);
  EXPECT_EQ(r.y, 0.0f);
  // The kill pass's form grounds with the city of this tick's pickup.
  Field pass;
  pass.pickup(city.get());
  pass.run->kills = 8;
  city->gates[0].breached_tick = 0;
  pass.deploy(vec3{-136.0f, 20.0f, -63.0f});
  EXPECT_EQ(pass.run->campaign.cache.cache_pos.y, p.y);
}

TEST(RecoveryCache, PickupReachByCollectorLevel) {
  struct Case {
    u32 level;
    u32 skating;
    f32 dash;
    vec3 offset;
    bool taken;
  };
  const Case cases[] = {
      {0, 0, 0.0f, {5.9f, 0, 0}, true},    {0, 0, 0.0f, {6.1f, 0, 0}, false},
      {2, 0, 0.0f, {8.39f, 0, 0}, true},   {2, 0, 0.0f, {8.45f, 0, 0}, false},
      {2, 1, 0.0f, {12.59f, 0, 0}, true},  {2, 1, 0.0f, {12.65f, 0, 0}, false},
      {2, 0, 0.53f, {12.59f, 0, 0}, true}, {2, 0, 0.52f, {12.59f, 0, 0}, false},
      {2, 1, 0.0f, {0, 7.0f, 0}, true},    {2, 1, 0.0f, {0, 7.1f, 0}, false},
      {0, 1, 0.0f, {0, 5.1f, 0}, false},
  };
  for (const Case& c : cases) {
    Field f;
    f.drop_at(vec3{10, 0, 10}, 8);
    f.run->tick += 30;
    f.run->module_levels[14] = c.level;
    f.run->motion.skating = c.skating;
    f.run->loco.dash_timer = c.dash;
    f.run->pilot_position = vec3{10, 0, 10} - c.offset;
    f.pickup(nullptr);
    EXPECT_EQ(f.run->campaign.cache.picked_up == 1, c.taken)
        << "level " << c.level << " skating " << c.skating << " dash " << c.dash << " offset " << c.offset.x << ","
        << c.offset.y;
  }
}

TEST(RecoveryCache, WhatAPickupGivesAndWhenItWaits) {
  log_set_min_level(LOG_INFO);
  Field f;
  f.drop_at(vec3{0, 0, 0}, 8);
  // Not in its first 24 ticks.
  f.run->tick = 1023;
  f.pickup(nullptr);
  EXPECT_EQ(f.run->campaign.cache.picked_up, 0u);
  // Full hull and boost, walking: left for later.
  f.run->tick = 1024;
  f.run->hull = f.run->max_hull;
  f.run->boost = pilot_max_boost(f.run->frame_class, f.run->module_levels);
  f.run->support.missile_reload = 100;
  f.pickup(nullptr);
  EXPECT_EQ(f.run->campaign.cache.picked_up, 0u);
  EXPECT_EQ(f.run->campaign.cache.cache_tick, 1000u);
  // Arriving skating, hurt and drained: hull up to 110, boost up to 32, the reload cut.
  f.run->motion.skating = 1;
  f.run->hull = 50.0f;
  f.run->boost = 0.0f;
  const f32 max_boost = pilot_max_boost(f.run->frame_class, f.run->module_levels);
  std::string text = logged([&] { f.pickup(nullptr); });
  ASSERT_EQ(f.run->campaign.cache.picked_up, 1u);
  EXPECT_EQ(f.run->campaign.cache.cache_tick, 0u);
  EXPECT_EQ(f.run->campaign.cache.pickup_tick, 1024u);
  EXPECT_FLOAT_EQ(f.run->hull, 160.0f);
  const u32 b = (u32)(max_boost < 32.0f ? max_boost : 32.0f);
  EXPECT_FLOAT_EQ(f.run->boost, (f32)b);
  EXPECT_EQ(f.run->support.missile_reload, 0u);
  EXPECT_EQ(f.run->campaign.cache.gave_hull, 110u);
  EXPECT_EQ(f.run->campaign.cache.gave_reload, 100u);
  EXPECT_NE(text.find("KS cache retrieved tick 1024 hull 110 boost " + std::to_string(b) + " reload 100"),
            std::string::npos)
      << text;
  // A boss promotion takes a cache that is still out.
  Field g;
  g.drop_at(vec3{0, 0, 0}, 8);
  g.run->tick = 1030;
  g.run->boss_kind = BOSS_STORM_FRONT;
  g.pickup(nullptr);
  EXPECT_EQ(g.run->campaign.cache.cache_tick, 0u);
  EXPECT_EQ(g.run->campaign.cache.picked_up, 0u);
}
