// The replay harnesses: the earned-boss run's guards, its end lines and its repeatability; the
// Survival autopilot's words; the Regent replay and its pilot; the Regent study's staged walk
// and strike cycle.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/bosses/regent.h"
#include "lib/thread_context.h"
#include "dunmorvale/hud/hud.h"
#include "game_views.h"
#include "shell_fixture.h"
#include "support/qn_test_support.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/game/pose_reads.h"

namespace {

#define GUARDS "--offscreen", "--ks-test-profile", "0"


// The line that starts with `prefix`, without its end of line; empty when there is none.
std::string line_of(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

// The log without its time stamps.
std::string untimed(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    const size_t stamp = line.find("] ");
    if (!line.empty() && line[0] == '[' && stamp != std::string::npos) line = line.substr(stamp + 2);
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

// A fresh Survival run started from the command line (round 1, tick 0), seed 5.
GamePtr survival_game() { return setup_game({GUARDS, "--ks-survival", "5"}); }

// One earned-boss run under the given command line.
std::string earned_run(KsGame* g, std::initializer_list<const char*> flags) {
  ShellFlags f(flags);
  return logged([&] { earned_boss_replay(g); });
}

}  // namespace

// ---- the earned-boss run --------------------------------------------------------------------

TEST(EarnedBossReplay, RefusesOutOfRangeValuesAndMissingGuards) {
  MainLane lane;
  struct Case {
    const char* name;
    std::vector<const char*> flags;
    u32 tick;  // where the run stands afterwards: 0 when it was refused
  };
  const std::vector<Case> cases = {
      {"round 4", {GUARDS, "--ks-earned-boss", "4"}, 0},
      {"round 0", {GUARDS, "--ks-earned-boss", "0"}, 0},
      {"time 180", {GUARDS, "--ks-earned-time", "180"}, 0},
      {"time 0", {GUARDS, "--ks-earned-time", "0"}, 0},
      {"value not a number", {GUARDS, "--ks-earned-boss", "two"}, 0},
      {"no offscreen", {"--ks-test-profile", "0", "--ks-earned-boss", "1"}, 0},
      {"no test profile", {"--offscreen", "--ks-earned-time", "5"}, 0},
      {"neither flag", {GUARDS}, 0},
      {"stress", {GUARDS, "--ks-earned-time", "5", "--ks-stress"}, 0},
      {"time 1 runs", {GUARDS, "--ks-earned-time", "1"}, 60},
  };
  for (const Case& c : cases) {
    GamePtr g = survival_game();
    ASSERT_EQ(g->run.mode, RUN_SURVIVAL);
    ASSERT_EQ(g->run.tick, 0u);
    std::string log;
    {
      std::vector<std::string> args = {"dunmorvale"};
      for (const char* a : c.flags) args.push_back(a);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      qn_set_command_line((i32)argv.size(), argv.data());
      log = logged([&] { earned_boss_replay(g.get()); });
      qn_set_command_line(0, nullptr);
    }
    EXPECT_EQ(g->run.tick, c.tick) << c.name;
    EXPECT_EQ(log.find("Survival live") != std::string::npos, c.tick != 0) << c.name;
  }
  // Only a fresh run at tick 0 is flown: a Survival start at 10 s is not.
  GamePtr late = setup_game({GUARDS, "--ks-survival", "5", "--ks-survival-time", "10"});
  ASSERT_EQ(late->run.tick, 600u);
  earned_run(late.get(), {GUARDS, "--ks-earned-time", "12"});
  EXPECT_EQ(late->run.tick, 600u);
}

TEST(EarnedBossReplay, StopsAtTheTargetTimeWithTheSameLogEveryRun) {
  MainLane lane;
  std::string logs[2];
  for (std::string& log : logs) {
    GamePtr g = survival_game();
    log = earned_run(g.get(), {GUARDS, "--ks-earned-time", "12"});
    EXPECT_EQ(g->run.scoring.round, 1u);
    EXPECT_EQ(g->run.tick, 720u);
    EXPECT_EQ(g->run.screen, SCREEN_LIVE);
    // The packs came and the encounter ran: hunters spawned and the pilot fought them.
    EXPECT_NE(log.find("KS Survival pack"), std::string::npos);
    EXPECT_GT(g->run.encounter.live_hunters + g->run.kills, 0u);
    const std::string end = line_of(log, "Survival live R1 tick 720 kills ");
    ASSERT_FALSE(end.empty()) << log.substr(log.size() > 1500 ? log.size() - 1500 : 0);
    EXPECT_EQ(count_of(log, "Survival live"), 1u);
    // The boss never came, so neither replay line was written.
    EXPECT_EQ(log.find("Survival replay"), std::string::npos);
  }
  EXPECT_EQ(untimed(logs[0]), untimed(logs[1]));
}

// Round 1 to its boss and into round 2: the line at the boss's arrival, the line as it falls,
// the refits and the route screen passed by the overrides, the end in round 2.
TEST(EarnedBossReplay, ReachesTheBossAndTheNextRound) {
  MainLane lane;
  GamePtr g = survival_game();
  const std::string log = earned_run(g.get(), {GUARDS, "--ks-earned-boss", "2", "--ks-earned-time", "2"});
  const std::string tail = log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  const std::string arrival = line_of(log, "Survival replay R1 tick 10800 score ");
  EXPECT_FALSE(arrival.empty()) << tail;
  EXPECT_EQ(count_of(log, "Survival replay R1 tick 10800 "), 1u);
  // The boss fell once, in round 1, after its arrival.
  EXPECT_EQ(count_of(log, "Survival replay R"), 2u) << tail;
  const size_t fall = log.find("Survival replay R1 tick ", log.find("Survival replay R1 tick 10800") + 1);
  ASSERT_NE(fall, std::string::npos) << tail;
  EXPECT_EQ(g->run.scoring.round, 2u);
  EXPECT_EQ(g->run.tick, 120u);
  EXPECT_FALSE(line_of(log, "Survival live R2 tick 120 kills ").empty()) << tail;
}

// The frame's input step flies it on the first frame of the run, and only then.
TEST(EarnedBossReplay, TheInputStepStartsIt) {
  MainLane lane;
  ShellFlags f({GUARDS, "--ks-survival", "5", "--ks-earned-time", "1"});
  GamePtr g = blank_game();
  ks_game_setup(g.get(), 720, 1);
  auto ctx = frame_context(g.get(), 1.0f / 60.0f);
  const std::string log = logged([&] { input_update(g.get(), ctx.get()); });
  EXPECT_EQ(g->run.tick, 60u);
  EXPECT_FALSE(line_of(log, "Survival live R1 tick 60 kills ").empty()) << log;
  const std::string again = logged([&] { input_update(g.get(), ctx.get()); });
  EXPECT_EQ(g->run.tick, 60u);
  EXPECT_EQ(again.find("Survival live"), std::string::npos);
}

// The scripted pilot is not hit in a short run, so the frame comes in already wrecked: the
// first tick is its death, and the run ends there instead of flying on.
TEST(EarnedBossReplay, APilotDeathEndsTheRunOnThatTick) {
  MainLane lane;
  GamePtr g = survival_game();
  g->run.hull = 0.0f;
  const std::string log = earned_run(g.get(), {GUARDS, "--ks-earned-time", "60"});
  EXPECT_EQ(g->run.screen, SCREEN_DEFEAT);
  EXPECT_EQ(g->run.tick, 1u);
  EXPECT_NE(log.find("KS defeat at 0 s"), std::string::npos) << log;
  EXPECT_FALSE(line_of(log, "Survival live R1 tick 1 kills 0 score 0 weapon 1 hull 0").empty()) << log;
  EXPECT_EQ(count_of(log, "Survival live"), 1u);
  EXPECT_EQ(log.find("Survival replay"), std::string::npos);
}

// The autopilot's Survival run through the entity store's flush on 1, 2 and 4 lanes: the same
// log and the same run record, and the same record as the harness's own tick.
namespace {

constexpr u32 kLaneTicks = 360;

std::string survival_on_lanes(u32 n, std::vector<u8>* record) {
  LaneGroup lanes(n);
  GamePtr g = survival_game();
  const std::string log = logged([&] {
    simulate_on_lanes(lanes, g.get(), kLaneTicks, [&](u32) { survival_autopilot(&g->run.controls, &g->run, 0); });
  });
  record->resize(sizeof(KsRun));
  std::memcpy(record->data(), &g->run, sizeof(KsRun));
  return untimed(log);
}

}  // namespace

TEST(EarnedBossReplay, AutopilotRunIsTheSameOnOneTwoAndFourLanes) {
  std::vector<u8> r1, r2, r4;
  const std::string one = survival_on_lanes(1, &r1);
  const std::string two = survival_on_lanes(2, &r2);
  const std::string four = survival_on_lanes(4, &r4);
  EXPECT_NE(one.find("KS Survival pack"), std::string::npos);
  EXPECT_EQ(one, two);
  EXPECT_EQ(one, four);
  EXPECT_TRUE(r1 == r2);
  EXPECT_TRUE(r1 == r4);
  MainLane lane;
  GamePtr g = survival_game();
  KsControls c;
  for (u32 t = 0; t < kLaneTicks; t++) {
    survival_autopilot(&c, &g->run, 0);
    replay_tick(g.get(), c, nullptr);
  }
  EXPECT_EQ(std::memcmp(&g->run, r1.data(), sizeof(KsRun)), 0);
}

// Survival's hunters hurt the pilot as the campaign's do: a pilot that stands idle in a fresh
// Survival run loses hull to the first packs within a minute.
TEST(SurvivalDamage, AnIdlePilotLosesHull) {
  MainLane lane;
  for (const char* seed : {"5", "1781"}) {
    GamePtr g = setup_game({GUARDS, "--ks-survival", seed});
    ASSERT_EQ(g->run.mode, (u32)RUN_SURVIVAL);
    const f32 start = g->run.hull;
    ASSERT_GT(start, 0.0f);
    KsControls idle;
    std::memset(&idle, 0, sizeof idle);
    u32 t = 0;
    logged([&] {
      for (; t < 3600 && g->run.hull >= start && g->run.screen == SCREEN_LIVE; t++) replay_tick(g.get(), idle, nullptr);
    });
    EXPECT_LT(g->run.hull, start) << "seed " << seed << ": no damage in " << t << " ticks";
  }
}

// ---- the Survival autopilot -----------------------------------------------------------------

namespace {

struct PilotRun {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  PilotRun() {
    std::memset(run.get(), 0, sizeof(KsRun));
    run->mode = RUN_SURVIVAL;
    run->stage_tick = 1000;
    run->tick = 1000;
    run->pilot_position = vec3{0.0f, 0.0f, -65.0f};
  }
};

// The words of one autopilot call; d is the tick since the front began.
struct PilotCase {
  const char* name;
  u32 style;
  u32 d;
  std::function<void(KsRun*)> setup;
  std::function<void(const KsControls&)> check;
};

}  // namespace

TEST(SurvivalAutopilot, WordsForChosenTicksAndStyles) {
  const std::vector<PilotCase> cases = {
      {"offer screen", 0, 110, [](KsRun* r) { r->screen = SCREEN_RANK_UP; },
       [](const KsControls& c) {
         KsControls want;
         std::memset(&want, 0, sizeof want);
         want.option_pick = 1;
         EXPECT_EQ(std::memcmp(&c, &want, sizeof want), 0);
       }},
      {"route screen", 3, 180, [](KsRun* r) { r->screen = SCREEN_BOSS_DOWN; },
       [](const KsControls& c) {
         EXPECT_EQ(c.option_pick, 1u);
         EXPECT_EQ(c.fire_held, 0u);
       }},
      {"early front: fire and salvo only", 0, 110, nullptr,
       [](const KsControls& c) {
         EXPECT_EQ(c.fire_held, 1u);
         EXPECT_EQ(c.aim, 1u);
         EXPECT_EQ(c.salvo_pressed, 1u);
         EXPECT_EQ(c.drones_pressed, 0u);
         EXPECT_EQ(c.move_x, 0.0f);
         EXPECT_EQ(c.move_y, 0.0f);
         EXPECT_EQ(c.slash_pressed, 0u);
       }},
      {"drones and overdrive", 0, 180, nullptr,
       [](const KsControls& c) {
         EXPECT_EQ(c.drones_pressed, 1u);
         EXPECT_EQ(c.overdrive_pressed, 1u);
         EXPECT_EQ(c.salvo_pressed, 0u);
       }},
      {"calm style keeps its own salvo", 2, 150, nullptr, [](const KsControls& c) { EXPECT_EQ(c.salvo_pressed, 1u); }},
      {"calm style: no style-0 salvo", 2, 110, nullptr, [](const KsControls& c) { EXPECT_EQ(c.salvo_pressed, 0u); }},
      {"quiet style: no drones or overdrive", 3, 180, nullptr,
       [](const KsControls& c) {
         EXPECT_EQ(c.drones_pressed, 0u);
         EXPECT_EQ(c.overdrive_pressed, 0u);
         EXPECT_EQ(c.fire_held, 1u);
       }},
      {"timed slash", 0, 138, nullptr, [](const KsControls& c) { EXPECT_EQ(c.slash_pressed, 1u); }},
      {"calm style slashes at 180", 2, 180, nullptr, [](const KsControls& c) { EXPECT_EQ(c.slash_pressed, 1u); }},
      {"calm style: no timed slash at 138", 2, 138, nullptr, [](const KsControls& c) { EXPECT_EQ(c.slash_pressed, 0u); }},
      {"vent when hot with the vent ready", 0, 1, [](KsRun* r) { r->heat = 79.0f; },
       [](const KsControls& c) { EXPECT_EQ(c.vent_pressed, 1u); }},
      {"no vent while venting", 0, 1,
       [](KsRun* r) {
         r->heat = 79.0f;
         r->shared.vent_timer = 0.3f;
       },
       [](const KsControls& c) { EXPECT_EQ(c.vent_pressed, 0u); }},
      {"no vent at 78", 0, 1, [](KsRun* r) { r->heat = 78.0f; }, [](const KsControls& c) { EXPECT_EQ(c.vent_pressed, 0u); }},
      {"calm styles vent on overheat", 3, 1, [](KsRun* r) { r->overheat.overheated = 1; },
       [](const KsControls& c) { EXPECT_EQ(c.vent_pressed, 1u); }},
      {"strafe from 2761 before the Behemoth", 0, 2805, nullptr,
       [](const KsControls& c) {
         EXPECT_EQ(c.move_x, 1.0f);  // 2805 div 102 = 27
         EXPECT_EQ(c.move_y, 0.0f);  // not yet kept in the band
       }},
      {"no strafe at 2760", 0, 2760, nullptr, [](const KsControls& c) { EXPECT_EQ(c.move_x, 0.0f); }},
      {"other bosses strafe at once", 0, 5, [](KsRun* r) { r->boss_kind = BOSS_STORM_FRONT; },
       [](const KsControls& c) { EXPECT_EQ(c.move_x, -1.0f); }},
      {"kept in the band: far right, behind", 0, 5400,
       [](KsRun* r) { r->pilot_position = vec3{30.0f, 0.0f, -80.0f}; },
       [](const KsControls& c) {
         EXPECT_EQ(c.move_x, 1.0f);
         EXPECT_EQ(c.move_y, 1.0f);
       }},
      {"kept in the band: far left, ahead", 0, 5400,
       [](KsRun* r) { r->pilot_position = vec3{-27.0f, 0.0f, -50.0f}; },
       [](const KsControls& c) {
         EXPECT_EQ(c.move_x, -1.0f);
         EXPECT_EQ(c.move_y, -1.0f);
       }},
      {"quiet style never strafes", 3, 5400,
       [](KsRun* r) { r->pilot_position = vec3{30.0f, 0.0f, -80.0f}; },
       [](const KsControls& c) {
         EXPECT_EQ(c.move_x, 0.0f);
         EXPECT_EQ(c.move_y, 1.0f);
       }},
      {"incoming strike: slash, and dash during the swing", 0, 5,
       [](KsRun* r) {
         r->encounter.earliest_strike_phase = 0.3f;
         r->sword.swing_phase = 0.5f;
       },
       [](const KsControls& c) {
         EXPECT_EQ(c.slash_pressed, 1u);
         EXPECT_EQ(c.dash_pressed, 1u);
       }},
      {"no dash late in the swing or while dashing", 0, 5,
       [](KsRun* r) {
         r->encounter.earliest_strike_phase = 0.3f;
         r->sword.swing_phase = 0.25f;
       },
       [](const KsControls& c) { EXPECT_EQ(c.dash_pressed, 0u); }},
      {"calm style never dashes", 2, 5,
       [](KsRun* r) {
         r->encounter.earliest_strike_phase = 0.3f;
         r->sword.swing_phase = 0.5f;
       },
       [](const KsControls& c) {
         EXPECT_EQ(c.dash_pressed, 0u);
         EXPECT_EQ(c.slash_pressed, 0u);
       }},
      {"slash 12 ticks before a strike lands", 0, 5, [](KsRun* r) { r->strikes.strike_tick = r->tick + 12; },
       [](const KsControls& c) { EXPECT_EQ(c.slash_pressed, 1u); }},
      {"not 11 ticks before", 0, 5, [](KsRun* r) { r->strikes.strike_tick = r->tick + 11; },
       [](const KsControls& c) { EXPECT_EQ(c.slash_pressed, 0u); }},
      {"boss: strafe by 118, dash into the wind-up", 0, 118,
       [](KsRun* r) {
         r->boss_phase = 1;
         r->boss_windup = 0.1f;
         r->boss_position = vec3{0.0f, 0.0f, 0.0f};
       },
       [](const KsControls& c) {
         EXPECT_EQ(c.move_x, 1.0f);
         EXPECT_EQ(c.dash_pressed, 1u);
         EXPECT_EQ(c.look_yaw, 0.0f);
         EXPECT_EQ(c.move_y, 0.0f);        // 65 m away: between 49 and 86 m
         EXPECT_EQ(c.slash_pressed, 0u);   // no timed slash at a boss
         EXPECT_EQ(c.salvo_pressed, 0u);
       }},
      {"boss: no dash outside the last 0.17 s or while dashing", 0, 117,
       [](KsRun* r) {
         r->boss_phase = 1;
         r->boss_windup = 0.17f;
         r->boss_position = vec3{0.0f, 0.0f, 40.0f};
       },
       [](const KsControls& c) {
         EXPECT_EQ(c.move_x, -1.0f);
         EXPECT_EQ(c.dash_pressed, 0u);
       }},
      {"boss: close in on a far Behemoth ahead", 0, 3,
       [](KsRun* r) {
         r->boss_phase = 1;
         r->boss_position = vec3{0.0f, 0.0f, 30.0f};  // 95 m
       },
       [](const KsControls& c) { EXPECT_EQ(c.move_y, 0.75f); }},
      {"boss: back off a near Behemoth", 0, 3,
       [](KsRun* r) {
         r->boss_phase = 1;
         r->boss_position = vec3{10.0f, 0.0f, -25.0f};
       },
       [](const KsControls& c) { EXPECT_EQ(c.move_y, -0.75f); }},
      {"boss: only the Behemoth is paced", 0, 3,
       [](KsRun* r) {
         r->boss_phase = 1;
         r->boss_kind = BOSS_STORM;
         r->boss_position = vec3{0.0f, 0.0f, -25.0f};
       },
       [](const KsControls& c) { EXPECT_EQ(c.move_y, 0.0f); }},
      {"boss to the side: turn at most 0.064", 0, 3,
       [](KsRun* r) {
         r->boss_phase = 1;
         r->boss_position = vec3{100.0f, 0.0f, -65.0f};
       },
       [](const KsControls& c) {
         // Facing +z with the boss on +x: the heading must grow, and the pilot step turns
         // by minus the input.
         EXPECT_EQ(c.look_yaw, -0.064f);
         EXPECT_EQ(c.move_y, 0.0f);
       }},
      {"boss: small errors are left alone", 0, 3,
       [](KsRun* r) {
         r->boss_phase = 1;
         r->boss_position = vec3{60.0f, 0.0f, 35.0f};  // 0.54 rad off
       },
       [](const KsControls& c) {
         EXPECT_EQ(c.look_yaw, 0.0f);
         EXPECT_EQ(c.move_y, 0.0f);  // outside 0.48 rad: no pacing
       }},
      {"quiet style holds still at a boss", 3, 118,
       [](KsRun* r) {
         r->boss_phase = 1;
         r->boss_windup = 0.1f;
         r->boss_position = vec3{0.0f, 0.0f, 30.0f};
       },
       [](const KsControls& c) {
         EXPECT_EQ(c.move_x, 0.0f);
         EXPECT_EQ(c.move_y, 0.0f);
         EXPECT_EQ(c.dash_pressed, 0u);
       }},
  };
  for (const PilotCase& pc : cases) {
    PilotRun p;
    p.run->tick = p.run->stage_tick + pc.d;
    if (pc.setup) pc.setup(p.run.get());
    KsControls c;
    std::memset(&c, 0xAB, sizeof c);
    survival_autopilot(&c, p.run.get(), pc.style);
    SCOPED_TRACE(pc.name);
    pc.check(c);
  }
}

// ---- the Regent replay ----------------------------------------------------------------------

TEST(RegentReplayPilot, SlashesIntoTheWindUpAndAnswersTheStillwaterWindows) {
  std::vector<KsEnemy> hunters(2);
  std::memset(hunters.data(), 0, sizeof(KsEnemy) * 2);
  EncounterList list{};
  list.count = 2;
  list.hunters[0] = &hunters[0];
  list.hunters[1] = &hunters[1];
  struct Case {
    const char* name;
    std::function<void(KsRun*)> setup;
    u32 slash;
  };
  const std::vector<Case> cases = {
      {"wind-up at 0.21 s", [](KsRun* r) { r->duel.attacker_rig.phase_left = 0.21f; }, 1},
      {"wind-up at 0.2 s", [](KsRun* r) { r->duel.attacker_rig.phase_left = 0.2f; }, 0},
      {"wind-up at 0.23 s", [](KsRun* r) { r->duel.attacker_rig.phase_left = 0.23f; }, 0},
      {"a strike is no cue",
       [](KsRun* r) {
         r->duel.attacker_rig.attack_phase = 2;
         r->duel.attacker_rig.phase_left = 0.21f;
       },
       0},
      {"counter open 107 ticks", [](KsRun* r) { r->weapons.counter_tick = r->tick - 107; }, 1},
      {"counter open 108 ticks", [](KsRun* r) { r->weapons.counter_tick = r->tick - 108; }, 0},
      {"counter while a swing runs",
       [](KsRun* r) {
         r->weapons.counter_tick = r->tick - 10;
         r->sword.swing_phase = 0.3f;
       },
       0},
      {"counter with a slash buffered",
       [](KsRun* r) {
         r->weapons.counter_tick = r->tick - 10;
         r->shared.slash_buffer = 0.1f;
       },
       0},
      {"counter with the sword stowed",
       [](KsRun* r) {
         r->weapons.counter_tick = r->tick - 10;
         r->sword.sword_drawn = 0;
       },
       0},
      {"prompt open 59 ticks", [](KsRun* r) { r->shared.prompt_tick = r->tick - 59; }, 1},
      {"prompt open 60 ticks", [](KsRun* r) { r->shared.prompt_tick = r->tick - 60; }, 0},
      {"prompt already answered",
       [](KsRun* r) {
         r->shared.prompt_tick = r->tick - 20;
         r->weapons.prompt_slash_tick = r->tick - 5;
       },
       0},
      {"prompt outside the Regent's fight",
       [](KsRun* r) {
         r->shared.prompt_tick = r->tick - 20;
         r->boss_kind = BOSS_STORM_FRONT;
       },
       0},
  };
  for (const Case& c : cases) {
    auto run = std::make_unique<KsRun>();
    std::memset(run.get(), 0, sizeof(KsRun));
    run->tick = 5000;
    run->boss_kind = BOSS_REGENT;
    run->boss_phase = 1;
    run->sword.sword_drawn = 1;
    run->duel.attacker_rig.attack_phase = 1;
    run->duel.attacker_rig.phase_left = 0.5f;
    c.setup(run.get());
    KsControls out;
    std::memset(&out, 0xCD, sizeof out);
    regent_replay_pilot(&out, run.get(), &list);
    EXPECT_EQ(out.slash_pressed, c.slash) << c.name;
    EXPECT_EQ(out.aim, 1u) << c.name;
    EXPECT_EQ(out.fire_held, 0u) << c.name;  // a boss is engaged
    EXPECT_EQ(out.cycle_step, 0) << c.name;
  }

  // Before the Regent engages: fire at the first live warden of the first two.
  auto run = std::make_unique<KsRun>();
  std::memset(run.get(), 0, sizeof(KsRun));
  run->pilot_yaw = 0.3f;
  hunters[0].hit_points = 0.0f;
  hunters[0].position = vec3{-50.0f, 0.0f, 0.0f};
  hunters[1].hit_points = 100.0f;
  hunters[1].position = vec3{10.0f, 0.0f, 10.0f};
  KsControls out;
  regent_replay_pilot(&out, run.get(), &list);
  EXPECT_EQ(out.fire_held, 1u);
  EXPECT_NEAR(out.look_yaw, 0.3f - std::atan2(10.0f, 10.0f), 1e-6f);
  // The heading error wraps: a target just behind on the other side turns the short way.
  run->pilot_yaw = 3.0f;
  hunters[1].position = vec3{-1.0f, 0.0f, -10.0f};
  regent_replay_pilot(&out, run.get(), &list);
  EXPECT_LT(std::fabs(out.look_yaw), 3.2f);
  EXPECT_NEAR(std::remainder(3.0f - out.look_yaw - std::atan2(-1.0f, -10.0f), 6.2831853f), 0.0f, 1e-5f);
  // One slot only: no aim, no fire.
  list.count = 1;
  regent_replay_pilot(&out, run.get(), &list);
  EXPECT_EQ(out.fire_held, 0u);
  EXPECT_EQ(out.look_yaw, 0.0f);
}

TEST(RegentReplay, FliesTheDuelFromTheFirstFrameAndStopsOnItsEnd) {
  MainLane lane;
  std::string logs[2];
  u32 ticks[2] = {};
  for (u32 i = 0; i < 2; i++) {
    ShellFlags f({GUARDS, "--ks-regent-replay"});
    GamePtr g = blank_game();
    ks_game_setup(g.get(), 720, 1);
    // Start-up entered the duel.
    ASSERT_EQ(g->run.mode, RUN_REGENT_DUEL);
    ASSERT_EQ(g->run.boss_kind, BOSS_REGENT);
    ASSERT_EQ(g->run.screen, SCREEN_LIVE);
    ASSERT_EQ(g->run.tick, 0u);
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    logs[i] = logged([&] { input_update(g.get(), ctx.get()); });
    const std::string result = line_of(logs[i], "KS Regent result ");
    ASSERT_FALSE(result.empty()) << logs[i].substr(logs[i].size() > 2000 ? logs[i].size() - 2000 : 0);
    ticks[i] = g->run.tick;
    EXPECT_NE(g->run.screen, SCREEN_LIVE);
    // The loop stopped on the tick that ended the duel.
    EXPECT_NE(result.find(" ticks " + std::to_string(ticks[i]) + " "), std::string::npos) << result;
    EXPECT_LT(ticks[i], 6000u);
    // The pilot met the Regent's wind-ups: parries opened the Stillwater prompt, and the
    // answered prompt taught Stillwater.
    EXPECT_GT(g->run.stillwater.parries, 0u);
    EXPECT_EQ(count_of(logs[i], "KS Stillwater learned tick "), 1u);
    // The result screen shows the clashes and deflects the duel kept.
    HudView v;
    hud_view_gather(hud_gather_reads(g.get()), &v);
    EXPECT_EQ(v.clashes, g->run.stillwater.blocks);
    EXPECT_EQ(v.deflects, g->run.stillwater.parries);
    // Later frames do nothing while the screen is not live.
    const std::string later = logged([&] {
      regent_replay(g.get());
      input_update(g.get(), ctx.get());
    });
    EXPECT_EQ(g->run.tick, ticks[i]);
    EXPECT_EQ(later.find("KS Regent"), std::string::npos);
  }
  EXPECT_EQ(ticks[0], ticks[1]);
  EXPECT_EQ(line_of(logs[0], "KS Regent result "), line_of(logs[1], "KS Regent result "));
}

// The duel flown tick by tick: each block and parry the Stillwater step records is the clash
// the frame's pose answers: its clash window opens on the reaction's tick and peaks five ticks
// later, when the duel's clash echo sounds, with the blade pointing at the reaction's point.
TEST(RegentReplay, BlocksAndParriesOpenTheBladesClashWindow) {
  MainLane lane;
  ShellFlags f({GUARDS, "--ks-regent-replay"});
  GamePtr g = blank_game();
  ks_game_setup(g.get(), 720, 1);
  KsRun* run = &g->run;
  ASSERT_EQ(run->boss_kind, BOSS_REGENT);
  KsControls c;
  EncounterList list;
  u32 clashes = 0, echoes = 0;
  for (u32 n = 0; n < 6000 && run->screen == SCREEN_LIVE; n++) {
    encounter_list_from_game(g.get(), &list);
    regent_replay_pilot(&c, run, &list);
    replay_tick(g.get(), c, &list);
    const u32 kind = run->stillwater.reaction_kind, at = run->stillwater.reaction_tick;
    if (at == 0 || (kind != REACTION_BLOCK && kind != REACTION_PARRY) || at < run->sword.slash_tick) continue;
    const u32 age = run->tick - at;
    const f32 w = regent_clash_window(run->stillwater.reaction_tick, run->stillwater.reaction_kind, run->sword.slash_tick, run->boss_kind, run->tick);
    if (age == 0) {
      clashes++;
      EXPECT_EQ(w, 0.0f) << "tick " << run->tick;
    }
    if (age == 5 && run->sword.swing_phase > 0.0f) {
      echoes++;
      EXPECT_EQ(w, 1.0f) << "tick " << run->tick;
      // The blade's pose at the echo points from the grip at the reaction's point.
      MechPose p;
      mech_base_pose_now(&p, pilot_pose_reads(*run));
      const BladePose b = blade_pose(pilot_pose_reads(*run), p, 0.75f - run->sword.swing_phase);
      EXPECT_GT(dot(normalize_or_zero(run->stillwater.reaction_point - b.right_grip), b.dir), 0.97f) << "tick " << run->tick;
    }
    if (age >= 17) {
      EXPECT_EQ(w, 0.0f);
    }
  }
  EXPECT_GT(clashes, 0u);
  EXPECT_GT(echoes, 0u);
}

// Under --ks-stress the store holds 400 hunters; the replay's list keeps to the encounter's 32
// and the duel is fought as without it.
TEST(RegentReplay, StressStoreKeepsTheListToThirtyTwo) {
  MainLane lane;
  ShellFlags f({GUARDS, "--ks-stress", "--ks-regent-replay"});
  GamePtr g = blank_game();
  ks_game_setup(g.get(), 720, 1);
  ASSERT_EQ(g->hunter_count, 400u);
  ASSERT_EQ(g->run.mode, RUN_REGENT_DUEL);
  EncounterList list;
  std::memset(&list, 0xEE, sizeof list);
  encounter_list_from_game(g.get(), &list);
  EXPECT_EQ(list.count, KS_LIST_HUNTERS);
  const std::string log = logged([&] { regent_replay(g.get()); });
  EXPECT_FALSE(line_of(log, "KS Regent result ").empty()) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_NE(g->run.screen, SCREEN_LIVE);
}

TEST(RegentReplay, NeedsItsFlagAndBothGuards) {
  MainLane lane;
  for (auto flags : {std::vector<const char*>{"--ks-test-profile", "0", "--ks-regent-replay"},
                     std::vector<const char*>{"--offscreen", "--ks-regent-replay"}, std::vector<const char*>{GUARDS}}) {
    GamePtr g = setup_game({"--ks-deploy"});
    regent_campaign_start(&g->run, 0);
    std::vector<std::string> args = {"dunmorvale"};
    for (const char* a : flags) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    qn_set_command_line((i32)argv.size(), argv.data());
    regent_replay(g.get());
    qn_set_command_line(0, nullptr);
    EXPECT_EQ(g->run.tick, 0u);
  }
}

// ---- the Regent study -----------------------------------------------------------------------

namespace {

struct StudyRun {
  ShellFlags flags{GUARDS, "--ks-regent-study"};
  GamePtr g = blank_game();
  u32 review;
  explicit StudyRun(u32 r) : review(r) { ks_game_setup(g.get(), 720, 1); }
  vec3 position() const { return review == 17 ? g->run.boss_position : g->review_hunter.position; }
  const RegentRig& rig() const {
    return review == 17 ? g->run.duel.regent_rig : *regent_enemy_rig(&g->review_hunter);
  }
};

}  // namespace

TEST(RegentStudy, StagesAndWalksTheFigure) {
  MainLane lane;
  struct Case {
    u32 review;
    f32 x0;
    f64 stride;
  };
  auto S = [](f64 x) {
    x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    return x * x * (3.0 - 2.0 * x);
  };
  for (const Case& c : {Case{17, 17.0f, 0.034166668}, Case{18, 0.0f, 0.014833334}, Case{19, 0.0f, 0.018333334}}) {
    SCOPED_TRACE(c.review);
    StudyRun s(c.review);
    f64 ahead = 0.0;  // the straight walk before the turn, summed in double precision
    vec3 stopped{};
    f32 widest = c.x0;
    for (u32 a = 1; a <= 420; a++) {
      ASSERT_EQ(regent_study_step(s.g.get(), c.review, a), 1u);
      const KsRun& r = s.g->run;
      const vec3 p = s.position();
      ASSERT_EQ(r.tick, a);
      ASSERT_EQ(r.mission_time, (f32)a / 60.0f);
      ASSERT_EQ(r.pilot_update.pilot_stepped, 1u);
      ASSERT_EQ(r.pilot_position.z, 12.0f);
      ASSERT_EQ(r.camera.camera_eye.z, -78.0f);
      ASSERT_EQ(r.boss_kind, BOSS_REGENT);
      ASSERT_EQ(r.attack.boss_hull, 8800.0f);
      ASSERT_EQ(s.rig().rig_tick, a);  // the rig update ran with the frame
      if (a == 1) {
        EXPECT_EQ(p.x, c.x0);
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_NEAR(p.z, -97.0f, 0.01f);
        if (c.review != 17) {
          EXPECT_EQ(s.g->review_hunter.rig_variant, c.review - 17);
          EXPECT_EQ(s.g->run.duel.regent_rig.rig_tick, 0u);  // the Regent itself is left alone
        }
      }
      if (a <= 207) {
        ahead += (1.0 - S(a / 30.0 - 10.2)) * (8.0 * S(a / 36.0 - 3.5) + 3.8) * S(a / 16.8) * c.stride;
        // Straight ahead along +z until the turn begins after frame 207.
        ASSERT_EQ(p.x, c.x0) << a;
        ASSERT_EQ(s.rig().facing, 0.0f) << a;
      }
      if (a == 207) {
        EXPECT_NEAR(p.z, -97.0 + ahead, 2e-3);
      }
      if (a == 200) {
        // At full pace the gait value has settled near 1.
        EXPECT_GT(s.rig().speed_weight, 0.98f);
        EXPECT_NEAR(length(s.rig().velocity), (8.0 * S(200 / 36.0 - 3.5) + 3.8) * c.stride * 60.0, 1e-3);
      }
      if (a == 240) {
        EXPECT_GT(p.x, c.x0);  // turned towards +x
        EXPECT_GT(s.rig().facing, 0.0f);
      }
      if (a == 300) {
        EXPECT_NEAR(s.rig().facing, 1.24f - 1.85f, 1e-6f);  // turned back past the start
      }
      widest = std::fmax(widest, p.x);
      if (a == 336) stopped = p;
      if (a > 336) {
        // The walk has stopped: no displacement, and the gait value dies away.
        ASSERT_EQ(p.x, stopped.x);
        ASSERT_EQ(p.z, stopped.z);
        ASSERT_EQ(length(s.rig().velocity), 0.0f);
      }
    }
    EXPECT_LT(s.rig().speed_weight, 1e-6f);
    EXPECT_LT(stopped.x, widest - 0.5f);  // the turn back brought it back towards its line
  }
}

TEST(RegentStudy, StrikeCycleFromFrame337) {
  MainLane lane;
  StudyRun s(17);
  std::vector<u32> phase(700), kind(700);
  std::vector<f32> left(700);
  for (u32 a = 1; a < 700; a++) {
    regent_study_step(s.g.get(), 17, a);
    const RegentRig& r = s.rig();
    phase[a] = r.attack_phase;
    kind[a] = r.attack_kind;
    left[a] = r.phase_left;
    if (a == 337 || a == 481 || a == 625) {
      SCOPED_TRACE(a);
      const bool lance = a != 481;
      EXPECT_EQ(r.attack_phase, 1u);
      EXPECT_EQ(r.attack_kind, lance ? 5u : 6u);
      EXPECT_EQ(r.phase_left, lance ? 0.82f : 0.92f);
      EXPECT_EQ(r.phase_length, r.phase_left);
      const vec3 p = s.position();
      EXPECT_EQ(r.attack_origin.x, p.x);
      EXPECT_EQ(r.attack_origin.z, p.z);
      EXPECT_NEAR(r.attack_target.x, p.x - 9.738749f, 1e-4f);
      EXPECT_NEAR(r.attack_target.z, p.z + 13.934019f, 1e-4f);
      EXPECT_NEAR(r.previous_target.x, p.x - 29.789116f, 1e-4f);
      EXPECT_NEAR(r.previous_target.z, p.z + 42.621708f, 1e-4f);
    }
  }
  // Nothing before frame 337.
  for (u32 a = 1; a < 337; a++) ASSERT_EQ(phase[a], 0u) << a;
  // Frames spent in each step of the lance (frames 337..480) and the nova (481..624): the
  // wind-up, the strike, the recovery, the pause, then rest until the next start.
  auto frames = [&](u32 from, u32 to, u32 ph, bool pause) {
    u32 n = 0;
    for (u32 a = from; a <= to; a++)
      if (phase[a] == ph && (ph != 0 || (left[a] > 0.0f) == pause)) n++;
    return n;
  };
  EXPECT_NEAR(frames(337, 480, 1, false), 0.82 * 60, 1.0);
  EXPECT_NEAR(frames(337, 480, 2, false), 0.2 * 60, 1.0);
  EXPECT_NEAR(frames(337, 480, 3, false), 0.78 * 60, 1.0);
  EXPECT_NEAR(frames(337, 480, 0, true), 0.5 * 60, 1.0);
  EXPECT_GT(frames(337, 480, 0, false), 0u);  // the lance's cycle ends at rest
  EXPECT_NEAR(frames(481, 624, 1, false), 0.92 * 60, 1.0);
  EXPECT_NEAR(frames(481, 624, 2, false), 0.28 * 60, 1.0);
  EXPECT_NEAR(frames(481, 624, 3, false), 0.78 * 60, 1.0);
  // The nova's pause is cut short by the next lance.
  EXPECT_LT(frames(481, 624, 0, true), 30u);
  EXPECT_GT(frames(481, 624, 0, true), 20u);
  // The steps come in order.
  for (u32 a = 338; a < 700; a++) {
    if (a == 481 || a == 625) continue;
    if (phase[a] != phase[a - 1]) {
      ASSERT_EQ(phase[a], (phase[a - 1] + 1) % 4) << a;
    }
    ASSERT_EQ(kind[a], kind[a - 1]) << a;
  }
}

TEST(RegentStudy, OnlyReviews17To19WithItsFlag) {
  MainLane lane;
  {
    // Without the flag the reviews are the Regent reviews: the study does nothing.
    ShellFlags f({GUARDS});
    GamePtr g = blank_game();
    ks_game_setup(g.get(), 720, 1);
    EXPECT_EQ(regent_study_step(g.get(), 17, 1), 0u);
    EXPECT_EQ(g->run.tick, 0u);
    EXPECT_EQ(g->run.duel.regent_rig.rig_tick, 0u);
  }
  {
    ShellFlags f({"--offscreen", "--ks-regent-study"});
    GamePtr g = blank_game();
    ks_game_setup(g.get(), 720, 1);
    EXPECT_EQ(regent_study_step(g.get(), 18, 1), 0u);
  }
  StudyRun s(17);
  for (u32 review : {16u, 20u}) {
    EXPECT_EQ(regent_study_step(s.g.get(), review, 1), 0u) << review;
    EXPECT_EQ(s.g->run.tick, 0u);
  }
}

// A warden figure never strikes.
TEST(RegentStudy, WardenFiguresOnlyWalk) {
  MainLane lane;
  StudyRun s(19);
  for (u32 a = 1; a <= 700; a++) {
    regent_study_step(s.g.get(), 19, a);
    ASSERT_EQ(s.rig().attack_phase, 0u) << a;
  }
}
