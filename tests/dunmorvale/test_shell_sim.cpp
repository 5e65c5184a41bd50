// The simulation without engine or GPU: the start-up's run, city and hunters stepped by the
// replay harnesses' simulated tick under a scripted pilot; and the same script through the
// entity store's flush on 1, 2, 4 and 8 lanes, which must leave byte-identical run records.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/mode_flow.h"
#include "engine/ecs/ecs.h"
#include "lib/thread_context.h"
#include "shell_fixture.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/run_tick.h"

namespace {

// A scripted pilot: walk, jump, dash, turn, hover and stomp, kick on landing.
void script(KsControls* c, u32 t) {
  std::memset(c, 0, sizeof *c);
  c->move_y = t < 200 ? 1.0f : 0.0f;
  c->move_x = (t / 50) % 2 ? 0.4f : -0.4f;
  if (t == 30) c->lift_pressed = 1;
  if (t == 80 || t == 97) c->dash_pressed = 1;
  c->dash_held = t >= 120 && t < 160;
  if (t >= 160 && t < 190) c->look_yaw = 0.02f;
  c->lift_held = t >= 210 && t < 260;
  c->hover_held = t >= 260 && t < 280;
  if (t == 281) c->kick_pressed = 1;
  if (t == 330) c->kick_pressed = 1;
  c->aim = t >= 300;
}

// The replay harnesses' tick under the script.
void sim_tick(KsGame* g, u32 t) {
  KsControls c;
  script(&c, t);
  replay_tick(g, c, nullptr);
}

// A deployed sortie whose hive sends no waves: these runs check the frame's motion, and a stomp
// into a full front would end the sortie early at a rank-up.
GamePtr quiet_sortie() {
  GamePtr g = setup_game({"--ks-deploy"});
  g->run.director_clock = 1e9f;
  g->run.ecology.ecology_tick = ~0u;
  return g;
}

constexpr u32 kTicks = 400;

// The same script through the three systems of the entity store on n lanes.
std::vector<u8> run_on_lanes(u32 n) {
  LaneGroup lanes(n);
  GamePtr g = quiet_sortie();
  simulate_on_lanes(lanes, g.get(), kTicks, [&](u32 t) { script(&g->run.controls, t); });
  std::vector<u8> bytes(sizeof(KsRun));
  std::memcpy(bytes.data(), &g->run, sizeof(KsRun));
  return bytes;
}

}  // namespace

TEST(ShellSim, ScriptedSortieFollowsTheRules) {
  MainLane lane;
  GamePtr g = quiet_sortie();
  ASSERT_EQ(g->run.screen, SCREEN_LIVE);
  ASSERT_EQ(g->hunter_count, 32u);
  std::string log = logged([&] {
    for (u32 t = 0; t < kTicks; t++) {
      sim_tick(g.get(), t);
      const KsRun& r = g->run;
      // The frame stays in the arena and between the ground and the ceiling.
      ASSERT_LE(std::fabs(r.pilot_position.x), 247.0f) << t;
      ASSERT_LE(std::fabs(r.pilot_position.z), 247.0f) << t;
      ASSERT_GE(r.pilot_position.y, 0.0f) << t;
      ASSERT_LE(r.pilot_position.y, 70.0f) << t;
      ASSERT_GE(r.pilot_pitch, -1.15f);
      ASSERT_LE(r.pilot_pitch, 0.94f);
      ASSERT_GE(r.boost, 0.0f);
      ASSERT_LE(r.boost, 100.0f);
      if (t == 30) {
        ASSERT_EQ(r.pilot_velocity.y, 32.0f - 0.71666664f);
      }
      if (t == 80) {
        ASSERT_EQ(r.loco.dash_timer, 0.8f);
      }
    }
  });
  EXPECT_EQ(g->run.tick, kTicks);
  EXPECT_EQ(g->run.mission_time, (f32)kTicks * 0.016666668f);
  EXPECT_NE(log.find("KS jump tick 31"), std::string::npos);
  EXPECT_NE(log.find("KS skate tick 121"), std::string::npos);
  // The walk moved the frame forward from its deployment point.
  EXPECT_GT(g->run.pilot_position.z, -170.0f + 20.0f);
  // The turn input changed the heading and ran the manual-look timer.
  EXPECT_NE(g->run.pilot_yaw, 0.0f);
  // The camera eye stays above the ground and behind the frame.
  EXPECT_GT(g->run.camera.camera_eye.y, 0.0f);
  EXPECT_GT(g->run.camera_fov, 50.0f);
  EXPECT_LT(g->run.camera_fov, 90.0f);
}

TEST(ShellSim, FlushOnOneTwoFourAndEightLanesLeavesTheSameRun) {
  std::vector<u8> one = run_on_lanes(1);
  std::vector<u8> two = run_on_lanes(2);
  std::vector<u8> four = run_on_lanes(4);
  std::vector<u8> eight = run_on_lanes(8);
  KsRun r;
  std::memcpy(&r, one.data(), sizeof r);
  EXPECT_EQ(r.tick, kTicks);
  EXPECT_TRUE(one == two);
  EXPECT_TRUE(one == four);
  EXPECT_TRUE(one == eight);
  // The direct simulated tick gives the same record as the flush.
  MainLane lane;
  GamePtr g = quiet_sortie();
  for (u32 t = 0; t < kTicks; t++) sim_tick(g.get(), t);
  EXPECT_EQ(std::memcmp(&g->run, one.data(), sizeof(KsRun)), 0);
}

// A duel with the Hollow Regent: the pilot holds still with the sword drawn until the duel is
// decided; the mode-results pass writes the result line, the same on every repeat.
namespace {

std::string scripted_duel(u32* ticks) {
  GamePtr g = quiet_sortie();
  regent_campaign_start(&g->run, 0);
  std::string log = logged([&] {
    for (u32 t = 0; t < 6000 && g->run.screen == SCREEN_LIVE; t++) {
      std::memset(&g->run.controls, 0, sizeof g->run.controls);
      g->run.run_events = 0;
      g->run.loco.action_events = 0;
      pilot_update(&g->run, &g->city);
      if (g->run.pilot_update.pilot_stepped) {
        EncounterList list;
        list.count = 0;
        combat_tick(&g->run, &g->city, &list);
      }
    }
  });
  *ticks = g->run.tick;
  const size_t at = log.find("KS Regent result");
  return at == std::string::npos ? log.substr(log.size() > 2000 ? log.size() - 2000 : 0) : log.substr(at, log.find('\n', at) - at);
}

}  // namespace

TEST(ShellSim, ScriptedRegentDuelEndsWithTheSameResult) {
  MainLane lane;
  u32 ticks_a = 0, ticks_b = 0;
  const std::string a = scripted_duel(&ticks_a);
  const std::string b = scripted_duel(&ticks_b);
  ASSERT_EQ(a.rfind("KS Regent result 4 ticks ", 0), 0u) << a;
  EXPECT_NE(a.find("ticks " + std::to_string(ticks_a) + " clashes 0"), std::string::npos) << a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(ticks_a, ticks_b);
}
