// Convoys: launch thresholds, the clear times of the first and later convoys, the escort lift,
// the hull patch and the vehicles' poses.
#include <cmath>
#include <gtest/gtest.h>

#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/modes/convoy.h"
#include "dunmorvale/game/ks_run.h"
#include "lib/log.h"
#include "shell_fixture.h"

namespace {

struct Sortie {
  GamePtr g = blank_game();
  KsRun* run = &g->run;
  Sortie() {
    run->mode = RUN_CAMPAIGN;
    run->screen = SCREEN_LIVE;
    run->boss_kind = BOSS_BEHEMOTH;
    run->hull = 200.0f;
    run->max_hull = 200.0f;
    run->pilot_position = vec3{0.0f, 0.0f, 100.0f};  // far off the road
  }
  // One encounter tick's convoy step, with the reads the driver fills from the run.
  void step() { convoy_cues_apply(run->cues, convoy_step(&run->campaign.convoy, &run->hull, &run->run_events, convoy_step_reads(*run))); }
  f32 escort_lift() const { return convoy_escort_lift(run->pilot_position, run->pilot_velocity.y); }
  void vehicle_pose(ConvoyVehiclePose* out, u32 n) const { convoy_vehicle_pose(out, run->campaign.convoy, convoy_escort(*run), n); }
  // Steps ticks from the current tick up to and including last.
  void run_to(u32 last) {
    while (run->tick < last) {
      run->tick++;
      step();
    }
  }
};

}  // namespace

TEST(Convoy, FirstConvoyClearsAfter890TicksLaterOnesAfter1250) {
  log_set_min_level(LOG_INFO);
  Sortie s;
  std::string text = logged([&] { s.step(); });
  EXPECT_NE(text.find("KS convoy 1 launched at 0 s"), std::string::npos) << text;
  ASSERT_EQ(s.run->campaign.convoy.launched, 1u);
  s.run_to(889);
  EXPECT_EQ(s.run->campaign.convoy.cleared, 0u);
  text = logged([&] { s.run_to(890); });
  EXPECT_EQ(s.run->campaign.convoy.cleared, 1u);
  EXPECT_EQ(s.run->campaign.convoy.clear_tick, 890u);
  EXPECT_NE(text.find("KS convoy 1 clear at 14 s"), std::string::npos) << text;
  EXPECT_TRUE(s.run->run_events & KS_EVENT_CONVOY_CLEAR);
  EXPECT_EQ(s.run->cues.convoys_cleared, 1u);
  // The second waits for tick 2220 and 4 kills.
  s.run_to(2300);
  EXPECT_EQ(s.run->campaign.convoy.launched, 1u);
  s.run->kills = 4;
  s.run_to(2301);
  ASSERT_EQ(s.run->campaign.convoy.launched, 2u);
  EXPECT_EQ(s.run->campaign.convoy.launch_tick, 2301u);
  s.run_to(2301 + 1249);
  EXPECT_EQ(s.run->campaign.convoy.cleared, 1u);
  s.run_to(2301 + 1250);
  EXPECT_EQ(s.run->campaign.convoy.cleared, 2u);
}

TEST(Convoy, NoConvoyOutsideTheStartOfALiveCampaignFront) {
  struct Case {
    const char* name;
    u32 mode, boss_kind, screen, stress, tick;
  };
  const Case cases[] = {
      {"a run that begins past tick 1", 0, 0, 0, 0, 2},
      {"Survival", 9, 0, 0, 0, 0},
      {"a boss stage", 0, 1, 0, 0, 0},
      {"paused", 0, 0, 1, 0, 0},
      {"stress", 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Sortie s;
    s.run->mode = c.mode;
    s.run->boss_kind = c.boss_kind;
    s.run->screen = c.screen;
    s.run->stress = c.stress;
    s.run->tick = c.tick;
    s.run->kills = 40;
    s.step();
    s.run_to(c.tick + 9000);
    EXPECT_EQ(s.run->campaign.convoy.launched, 0u) << c.name;
  }
}

TEST(Convoy, TheClearPatchesTheHullUpTo60PercentOnce) {
  struct Case {
    f32 hull;
    u32 completed;
    f32 after;
    bool patched;
  };
  const Case cases[] = {
      {30.0f, 0, 110.0f, true},   // +80
      {100.0f, 0, 120.0f, true},  // capped at 60 % of 200
      {119.0f, 0, 120.0f, true},
      {120.0f, 0, 120.0f, false},
      {150.0f, 0, 150.0f, false},  // never lowered
      {30.0f, 1, 30.0f, false},    // a pilot who completed a sortie gets no patch
  };
  for (const Case& c : cases) {
    Sortie s;
    s.step();
    s.run->hull = c.hull;
    s.run->profile.completed = c.completed;
    s.run_to(890);
    ASSERT_EQ(s.run->campaign.convoy.cleared, 1u);
    EXPECT_FLOAT_EQ(s.run->hull, c.after) << c.hull << " " << c.completed;
    EXPECT_EQ((s.run->run_events & KS_EVENT_MENU_CUE) != 0, c.patched) << c.hull;
  }
}

TEST(Convoy, EscortLiftFollowsThePilotAndSinksWhenHeLeaves) {
  Sortie s;
  s.step();
  // Over the road at 10 m, climbing at 20 m/s: 10 + 14 + 2.4.
  s.run->pilot_position = vec3{0.0f, 10.0f, KS_CONVOY_ROAD_Z};
  s.run->pilot_velocity = vec3{0.0f, 20.0f, 0.0f};
  EXPECT_NEAR(s.escort_lift(), 26.4f, 1e-5f);
  s.run_to(10);
  EXPECT_NEAR(s.run->campaign.convoy.lift, 26.4f, 1e-5f);
  // Beyond 48 m off the road, or 36 m up, there is nothing to follow.
  s.run->pilot_position = vec3{0.0f, 10.0f, KS_CONVOY_ROAD_Z + 48.0f};
  EXPECT_EQ(s.escort_lift(), 0.0f);
  s.run->pilot_position = vec3{0.0f, 36.0f, KS_CONVOY_ROAD_Z};
  EXPECT_EQ(s.escort_lift(), 0.0f);
  s.run_to(20);
  EXPECT_NEAR(s.run->campaign.convoy.lift, 26.4f - 10.0f * 0.11666667f, 1e-4f);
}

TEST(Convoy, VehiclePoses) {
  Sortie s;
  s.step();  // convoy 1 at tick 0: vehicle 0 at -36, vehicle 3 at -93
  s.run->tick = 120;   // vehicle 0 at 0 m, on the deck
  ConvoyVehiclePose p;
  s.vehicle_pose(&p, 0);
  EXPECT_NEAR(p.position[0], 0.0f, 1e-4f);
  EXPECT_NEAR(p.position[1], 15.0f + 0.095f * std::sin(2.45f * 0.0f) + 0.39f, 1e-4f);
  EXPECT_EQ(p.position[2], KS_CONVOY_ROAD_Z);
  EXPECT_EQ(p.rotation[2], 0.0f);
  EXPECT_EQ(p.rotation[3], 1.0f);
  // Vehicle 3 at -57 m: still on the deck; at tick 0 it was on the west ramp (-93 m).
  s.run->tick = 0;
  s.vehicle_pose(&p, 3);
  const f32 h = 15.0f - 0.3f * (108.0f - 85.0f);
  EXPECT_NEAR(p.position[1], h + 0.095f * std::sin(2.45f * 3.0f) + 0.39f, 1e-4f);
  const f32 pitch = std::atan2(3.0f, 10.0f);  // rising towards the deck
  EXPECT_NEAR(p.rotation[2], std::sin(pitch / 2), 1e-5f);
  // A pilot escorting right over a deck vehicle lifts it to his lift height.
  s.run->tick = 120;
  s.run->pilot_position = vec3{0.0f, 10.0f, KS_CONVOY_ROAD_Z};
  s.vehicle_pose(&p, 0);
  EXPECT_NEAR(p.position[1], 24.0f, 1e-4f);
  // Beyond 46 m along the road the lift no longer reaches it.
  s.run->pilot_position.x = 47.0f;
  s.vehicle_pose(&p, 0);
  EXPECT_NEAR(p.position[1], 15.39f, 1e-4f);
}
