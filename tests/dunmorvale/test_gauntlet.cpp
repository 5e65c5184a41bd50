// The Gauntlet: the board, leg starts with their kits and route rewards on one clock, and the
// result pose.
#include <cmath>
#include <gtest/gtest.h>

#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/game/mode_reads.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// A campaign run in the hangar at tick 0. The two arguments are the profile values the board's kit
// locks are tested against, so each test sets its own locks.
struct Board : Fight {
  Board(u32 research, u32 owned) {
    run->screen = SCREEN_HANGAR;
    run->mode = RUN_CAMPAIGN;
    run->tick = 0;
    run->profile.research = research;
    run->profile.owned_kits = owned;
  }
  std::string press(u32 pick, i32 step, u32 confirm) {
    // Controls start from blank on each press, so a pick, step or confirm from the last call
    // cannot leak into this one. A pick counts from 1, with 0 for none: press(2, 0, 0) selects kit
    // 1.
    run->controls = KsControls{};
    run->controls.option_pick = pick;
    run->controls.cycle_step = step;
    run->controls.confirm_pressed = confirm;
    return logged([&] { gauntlet_board_step(run.get()); });
  }
};

// A Gauntlet run on the route screen after `leg` legs, at `tick` with `kills`.
void at_route_screen(KsRun* run, u32 kit, u32 leg, u32 path, u32 tick, u32 kills) {
  run->mode = RUN_GAUNTLET;
  run->screen = SCREEN_BOSS_DOWN;
  run->overlays.gauntlet = KsGauntlet{kit, path};
  run->results.gauntlet_leg = leg;
  run->results.gauntlet_leg_count = leg;
  run->results.gauntlet_state = 2;
  run->results.gauntlet_leg_ticks[0] = 3000;
  // The second split is written only when two legs are done; the third-leg test reads it back to
  // show that it survives the start.
  if (leg == 2) run->results.gauntlet_leg_ticks[1] = 2000;
  run->tick = tick;
  run->kills = kills;
}

}  // namespace

TEST(GauntletBoard, OpensPicksAndStartsOnlyUnlockedKits) {
  Board b(35, 3);
  std::string log = b.press(0, 0, 0);
  EXPECT_EQ(b.run->overlays.gauntlet_board_open, 1u);
  EXPECT_NE(log.find("KS Gauntlet board research 35"), std::string::npos) << log;

  // A direct pick selects without starting; the cursor wraps both ways.
  b.press(2, 0, 0);
  EXPECT_EQ(b.run->overlays.gauntlet.kit, 1u);
  EXPECT_EQ(b.run->mode, RUN_CAMPAIGN);
  // From kit 1 two steps forward go 1, 2, 0, and the step back below then goes from 0 to 2.
  b.press(0, 1, 0);
  b.press(0, 1, 0);
  EXPECT_EQ(b.run->overlays.gauntlet.kit, 0u);
  b.press(0, -1, 0);
  EXPECT_EQ(b.run->overlays.gauntlet.kit, 2u);

  // research 35 locks arc (36) and brood (49); bastion (23) starts.
  log = b.press(2, 0, 1);
  // The cursor stood on kit 2, yet the log names kit 1: the pick is applied before the confirm of
  // the same step. A refused start leaves the board open and the mode unchanged.
  EXPECT_NE(log.find("KS Gauntlet locked kit 1"), std::string::npos) << log;
  EXPECT_EQ(b.run->overlays.gauntlet_board_open, 1u);
  EXPECT_EQ(b.run->mode, RUN_CAMPAIGN);
  log = b.press(1, 0, 1);
  EXPECT_NE(log.find("KS Gauntlet start leg 1 kit 0 ticks 0"), std::string::npos) << log;
  EXPECT_EQ(b.run->mode, RUN_GAUNTLET);
  EXPECT_EQ(b.run->screen, SCREEN_LIVE);
  EXPECT_EQ(b.run->boss_kind, BOSS_BEHEMOTH);
  // The run numbers its kits differently from the board: board kit 0 becomes run kit 1 here, and
  // board kit 1 becomes run kit 3 in the route test.
  EXPECT_EQ(b.run->kit, 1u);
  EXPECT_EQ(b.run->hull, 1250.0f);
  EXPECT_EQ(b.run->results.gauntlet_state, 1u);
  EXPECT_EQ(b.run->results.gauntlet_leg_card, 1.0f);
  EXPECT_EQ(b.run->pilot_position.z, -70.0f);
  EXPECT_EQ(b.run->pilot_pitch, -0.125f);

  // Without a second kit owned every kit is locked, whatever the research.
  Board none(100, 1);
  none.press(0, 0, 0);
  // Research 100 is above all three thresholds (23, 36 and 49), so these refusals can only come
  // from owned_kits.
  for (u32 pick = 1; pick <= 3; pick++) {
    log = none.press(pick, 0, 1);
    EXPECT_NE(log.find("KS Gauntlet locked kit " + std::to_string(pick - 1)), std::string::npos) << log;
  }
  // The back action closes the board.
  none.run->controls = KsControls{};
  none.run->controls.dash_pressed = 1;
  gauntlet_board_step(none.run.get());
  EXPECT_EQ(none.run->overlays.gauntlet_board_open, 0u);
}

TEST(GauntletLegs, TheRouteChoiceStartsTheNextLegOnTheSameClock) {
  Fight f;
  KsRun* run = f.run.get();
  at_route_screen(run, 1, 1, 0, 5000, 31);
  run->controls = KsControls{};
  run->controls.option_pick = 2;  // the second reward: module 8 one level up
  const std::string log = logged([&] { mode_flow(run); });
  EXPECT_NE(log.find("KS Gauntlet start leg 2 kit 1 ticks 5000"), std::string::npos) << log;
  EXPECT_EQ(run->overlays.gauntlet.path, 1u);
  EXPECT_EQ(run->tick, 5000u);
  // The clock and kill count run on, while the stage marks move up to them, so the new leg's own
  // time and kills count from 5000 and 31.
  EXPECT_EQ(run->stage_tick, 5000u);
  EXPECT_EQ(run->kills, 31u);
  EXPECT_EQ(run->stage_kills, 31u);
  EXPECT_FLOAT_EQ(run->mission_time, 5000.0f / 60.0f);
  EXPECT_EQ(run->boss_kind, BOSS_STORM);
  // This counts finished legs, so it stays at 1 while the log already speaks of leg 2.
  EXPECT_EQ(run->results.gauntlet_leg, 1u);
  EXPECT_EQ(run->results.gauntlet_leg_ticks[0], 3000u);
  EXPECT_EQ(run->pilot_pitch, 0.19f);
  // The aim must follow the new pitch: sin 0.19 is about 0.18886 and cos 0.19 about 0.98200.
  EXPECT_NEAR(run->gun.aim_dir.y, 0.1888589f, 1e-6f);
  EXPECT_NEAR(run->gun.aim_dir.z, 0.9820042f, 1e-6f);
  EXPECT_EQ(run->kit, 3u);
  EXPECT_EQ(run->storm_core, 1u);
  EXPECT_EQ(run->module_levels[8], 2u);
  EXPECT_EQ(run->module_levels[0], 0u);

  // A retry from the result screen starts the first leg again with a fresh clock.
  run->screen = SCREEN_RESULT;
  run->results.gauntlet_state = 3;
  // A tick unlike the earlier 5000 and far from zero, so the zero below can only come from the
  // retry's reset.
  run->tick = 9000;
  run->controls = KsControls{};
  run->controls.secondary_pressed = 1;
  mode_flow(run);
  EXPECT_EQ(run->tick, 0u);
  EXPECT_EQ(run->results.gauntlet_leg, 0u);
  EXPECT_EQ(run->boss_kind, BOSS_BEHEMOTH);
  EXPECT_EQ(run->overlays.gauntlet.path, 0u);
  EXPECT_EQ(run->results.gauntlet_leg_ticks[0], 0u);
}

TEST(GauntletLegs, TheThirdLegCarriesBothRouteRewards) {
  // Path holds one bit for each route choice. Bit 0 clear gives module 0 at level 2, set gives
  // module 8 one level more; bit 1 clear gives module 4 at level 3, set gives 240 hull. So kit 0
  // on path 3 has 1250 + 240 = 1490 hull and module 8 at level 1, with modules 0 and 4 at 0.
  struct Case {
    u32 kit, path;
    f32 hull;
    u32 m0, m4, m7, m8;
  } cases[] = {
      {0, 0, 1250.0f, 2, 3, 1, 0}, {0, 1, 1250.0f, 0, 3, 1, 1}, {0, 2, 1490.0f, 2, 0, 1, 0},
      {0, 3, 1490.0f, 0, 0, 1, 1}, {2, 3, 1240.0f, 0, 0, 2, 3},
  };
  for (const Case& c : cases) {
    Fight f;
    KsRun* run = f.run.get();
    at_route_screen(run, c.kit, 2, c.path, 8000, 60);
    // A copy, so that the argument does not point into the run that the start is changing.
    const KsGauntlet next = run->overlays.gauntlet;
    gauntlet_leg_start(run, &next);
    EXPECT_EQ(run->boss_kind, BOSS_EMPRESS);
    EXPECT_EQ(run->tick, 8000u);
    EXPECT_EQ(run->pilot_pitch, -0.125f);
    EXPECT_EQ(run->hull, c.hull) << c.kit << " " << c.path;
    EXPECT_EQ(run->max_hull, c.hull);
    EXPECT_EQ(run->module_levels[0], c.m0) << c.path;
    EXPECT_EQ(run->module_levels[4], c.m4) << c.path;
    EXPECT_EQ(run->module_levels[7], c.m7);
    EXPECT_EQ(run->module_levels[8], c.m8) << c.path;
    EXPECT_EQ(run->module_levels[1], 1u);
    EXPECT_EQ(run->module_levels[9], 1u);
    EXPECT_EQ(run->swarm_core, c.kit == 2 ? 1u : 0u);
    EXPECT_EQ(run->results.gauntlet_leg_ticks[1], 2000u);
  }
}

TEST(GauntletResultPose, FirstCallStillsTheFrameThenTheHeadBows) {
  Fight f;
  KsRun* run = f.run.get();
  // A hangar clock of zero marks the first call. The action fields below get nonzero values so
  // that their clearing shows.
  run->modes.hangar_clock = 0.0f;
  run->sword.slash_tick = 40;
  run->motion.kick_tick = 41;
  run->motion.landing_shake = 0.5f;
  gauntlet_result_frame(run);
  EXPECT_EQ(run->sword.slash_tick, 0u);
  EXPECT_EQ(run->motion.kick_tick, 0u);
  EXPECT_EQ(run->motion.landing_shake, 0.0f);
  EXPECT_FLOAT_EQ(run->results.result_pose[0], 0.91f);
  EXPECT_FLOAT_EQ(run->pilot_pitch, -0.13f);
  EXPECT_FLOAT_EQ(run->results.result_pose[1], 0.42f);
  EXPECT_FLOAT_EQ(run->results.result_pose[2], 0.0f);
  EXPECT_FLOAT_EQ(run->results.result_pose[3], -0.24f);

  // Later calls leave the action state alone and settle into the bow.
  run->modes.hangar_clock = 3.0f;
  // Set again after the first call: the 99 must survive, since clearing it on later calls would
  // wipe live action state.
  run->sword.slash_tick = 99;
  gauntlet_result_frame(run);
  EXPECT_EQ(run->sword.slash_tick, 99u);
  EXPECT_FLOAT_EQ(run->results.result_pose[0], 0.06f);
  // The bow keeps a small sway around its resting pose. At clock 3.0 the sine arguments 6.9, 3.66
  // and 5.4 are 3.0 times 2.3, 1.22 and 1.8; the pitch comes to about -0.62, down from -0.13 on
  // the first call.
  EXPECT_FLOAT_EQ(run->pilot_pitch, 0.03f * sinf(6.9f) - 0.64f);
  EXPECT_FLOAT_EQ(run->results.result_pose[1], -0.13f);
  EXPECT_FLOAT_EQ(run->results.result_pose[2], 0.047f * sinf(3.66f) - 0.43f);
  EXPECT_FLOAT_EQ(run->results.result_pose[3], 0.016f * sinf(5.4f) + 0.15f - 0.24f);
}
