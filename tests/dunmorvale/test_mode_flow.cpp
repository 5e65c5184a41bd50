// The mode starts and the flow of the screens around the sortie: hangar, pause, route, refit
// and results.
#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <memory>
#include <string>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/saves/profile.h"
#include "shell_fixture.h"
#include "support/qn_test_support.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/game/pose_reads.h"

namespace {

// Drives `mode_flow` and the mode starts on a bare `KsRun`, then checks what a whole game logs at
// shutdown and how its screens' clock runs. `Flow` owns one zeroed and reset run; a test sets the
// state it needs on it, and `tick` feeds one frame of controls through `mode_flow`. State carries
// over from tick to tick, so the order of presses within a test matters. The shutdown and clock
// tests use a full game instead, mostly stepped through `simulate_on_lanes`, and compare captured
// log text or the clock with the run's counters.
struct Flow {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  explicit Flow(u32 screen = SCREEN_HANGAR) {
    std::memset(run.get(), 0, sizeof(KsRun));
    run_reset(run.get(), 1781);
    run->screen = screen;
  }
  KsControls& c() { return run->controls; }
  // One tick of the flow with the controls set by `press`, cleared afterwards as the pilot step does.
  template <class F>
  void tick(F press) {
    // Clearing before the press as well as after means that only what the lambda sets reaches the
    // flow. Controls written through `c()` outside a tick are lost, and after a tick they read
    // zero, so a test can check a press only by its effect on the run.
    std::memset(&run->controls, 0, sizeof(KsControls));
    press(run->controls);
    mode_flow(run.get());
    std::memset(&run->controls, 0, sizeof(KsControls));
  }
};

TEST(ModeStarts, SimulationsFitTheirModules) {
  struct Case {
    // Each row is the mode, the expected levels of modules 1, 7, 8 and 9, the kit, and the two
    // core flags. Mode 2, for example, starts without module 1 but with kit 3 and the storm core.
    u32 mode, lv1, lv7, lv8, lv9, kit, storm, swarm;
  } cases[] = {{1, 1, 1, 2, 1, 0, 0, 0}, {2, 0, 1, 1, 1, 3, 1, 0}, {3, 0, 2, 1, 1, 0, 0, 1}};
  for (const Case& k : cases) {
    Flow f;
    // Module 4 and frame class 2 are leftovers set on purpose. No row grants them, so finding both
    // at zero afterwards shows that the start rebuilt the run and did not add to the old one.
    f.run->module_levels[4] = 3;
    f.run->frame_class = 2;
    loadout_start(f.run.get(), k.mode, SCREEN_LIVE);
    const u32* lv = f.run->module_levels;
    EXPECT_EQ(f.run->mode, k.mode);
    EXPECT_EQ(lv[1], k.lv1);
    EXPECT_EQ(lv[7], k.lv7);
    EXPECT_EQ(lv[8], k.lv8);
    EXPECT_EQ(lv[9], k.lv9);
    EXPECT_EQ(lv[4], 0u);  // the run was rebuilt from the profile
    EXPECT_EQ(f.run->kit, k.kit);
    EXPECT_EQ(f.run->storm_core, k.storm);
    EXPECT_EQ(f.run->swarm_core, k.swarm);
    EXPECT_EQ(f.run->frame_class, 0u);
    EXPECT_EQ(f.run->max_hull, 1000.0f);
    EXPECT_EQ(f.run->screen, SCREEN_LIVE);
  }
}

TEST(ModeStarts, TalonAndBacklashClearModulesAndKeepTheHangarView) {
  Flow f;
  f.run->module_levels[3] = 2;
  f.run->storm_core = 1;
  // The heading is set in `view_yaw` but read back from `pilot_yaw`: a start that stays in the
  // hangar turns the pilot to the saved view. The pitch and the open bay simply have to survive
  // the rebuild.
  f.run->modes.view_yaw = 0.5f;
  f.run->pilot_pitch = -0.3f;
  f.run->overlays.mech_bay_open = 1;
  loadout_start(f.run.get(), RUN_TALON, SCREEN_HANGAR);
  EXPECT_EQ(f.run->module_levels[3], 0u);
  EXPECT_EQ(f.run->storm_core, 0u);
  EXPECT_EQ(f.run->pilot_yaw, 0.5f);
  EXPECT_EQ(f.run->pilot_pitch, -0.3f);
  EXPECT_EQ(f.run->overlays.mech_bay_open, 1u);
  EXPECT_EQ(f.run->pilot_position.z, -190.0f);  // not moved to the start line in the hangar
  // The same run now goes live, so the hangar view no longer counts: the frame moves from z -190
  // to Backlash's start at -77 and the pitch of -0.3 gives way to -0.076.
  loadout_start(f.run.get(), RUN_BACKLASH, SCREEN_LIVE);
  EXPECT_EQ(f.run->pilot_position.z, -77.0f);
  EXPECT_FLOAT_EQ(f.run->pilot_pitch, -0.076f);
  EXPECT_EQ(f.run->modes.sound_events & 1u, 1u);
}

TEST(ModeStarts, SunbreakSurvivesOnlyAPlainCampaignRestart) {
  // The value is the mode the run was in before the start. Coming from 0, the campaign, Sunbreak
  // stays equipped; coming from 2 it is taken off, though the new mode is the campaign both times.
  for (u32 before : {0u, 2u}) {
    Flow f;
    f.run->mode = before;
    f.run->modes.sunbreak_equipped = 1;
    loadout_start(f.run.get(), RUN_CAMPAIGN, SCREEN_HANGAR);
    EXPECT_EQ(f.run->modes.sunbreak_equipped, before == 0 ? 1u : 0u);
  }
}

TEST(ModeStarts, RegentDuelStartsAFreshRun) {
  Flow f;
  f.run->profile.completed = 4;
  f.run->kills = 9;
  f.run->modes.sunbreak_equipped = 1;
  regent_campaign_start(f.run.get(), 0);
  EXPECT_EQ(f.run->mode, RUN_REGENT_DUEL);
  EXPECT_EQ(f.run->boss_kind, BOSS_REGENT);
  // The seed follows the profile's completed count: 4 + 1781 = 1785. Progress therefore changes
  // the seed, while the same profile gives the same duel again.
  EXPECT_EQ(f.run->seed, 4u + 1781u);
  EXPECT_EQ(f.run->kills, 0u);
  EXPECT_EQ(f.run->pilot_position.x, 0.0f);
  EXPECT_EQ(f.run->pilot_position.z, -32.0f);
  EXPECT_EQ(f.run->modes.sunbreak_equipped, 1u);
  EXPECT_EQ(f.run->sword.sword_drawn, 1u);
  EXPECT_EQ(f.run->modes.sword_out, 1.0f);
  EXPECT_EQ(f.run->run_started, 1u);
  // Comparing the masked value with the event itself asks for its full bit pattern and ignores
  // other events raised by the same start.
  EXPECT_EQ(f.run->run_events & KS_EVENT_LAUNCH, KS_EVENT_LAUNCH);
  EXPECT_EQ(f.run->camera.camera_eye.z, -54.0f);
}

TEST(ModeFlow, DuelBeatsReplayAndReplayNeedsAnUnlock) {
  Flow f;
  f.run->profile.owned_systems = 1u | 8u;
  f.tick([](KsControls& c) {
    c.duel_request = 1;
    c.regent_replay_request = 1;
  });
  // The duel and the replay both bring the Regent, so the boss alone can't tell which request won.
  // The mode can: a replay runs as `RUN_CAMPAIGN`, as the last check of this test shows.
  EXPECT_EQ(f.run->mode, RUN_REGENT_DUEL);
  EXPECT_EQ(f.run->boss_kind, BOSS_REGENT);

  Flow locked;
  locked.tick([](KsControls& c) { c.regent_replay_request = 1; });
  EXPECT_EQ(locked.run->boss_kind, BOSS_BEHEMOTH);
  EXPECT_EQ(locked.run->screen, SCREEN_HANGAR);
  // The run that was just refused is used again, with only the unlock bit 16 added. The second
  // request going through shows that the bit made the difference and that the refusal left nothing
  // behind to block it.
  locked.run->profile.owned_systems = 16u;
  locked.tick([](KsControls& c) { c.regent_replay_request = 1; });
  EXPECT_EQ(locked.run->boss_kind, BOSS_REGENT);
  EXPECT_EQ(locked.run->mode, RUN_CAMPAIGN);
}

TEST(ModeFlow, SecondaryCyclesTheHangarModesBackToCampaign) {
  Flow f;
  const u32 want[] = {1, 2, 3, 4, 5, 0};
  for (u32 m : want) {
    f.tick([](KsControls& c) { c.secondary_pressed = 1; });
    EXPECT_EQ(f.run->mode, m);
    EXPECT_EQ(f.run->screen, SCREEN_HANGAR);
    EXPECT_NE(f.run->run_events & KS_EVENT_MENU_CUE, 0u);
  }
}

TEST(ModeFlow, ConfirmStartsTheSortieKeepingTheSword) {
  Flow f;
  // The sword is drawn in its own tick while still in the hangar, so the confirm that follows has
  // a drawn sword to carry through the start, which also moves the frame to z -170.
  f.tick([](KsControls& c) { c.draw_sword_pressed = 1; });
  EXPECT_EQ(f.run->sword.sword_drawn, 1u);
  EXPECT_EQ(f.run->loco.action_events & 0x8u, 0x8u);
  f.tick([](KsControls& c) { c.confirm_pressed = 1; });
  EXPECT_EQ(f.run->screen, SCREEN_LIVE);
  EXPECT_EQ(f.run->pilot_position.z, -170.0f);
  EXPECT_EQ(f.run->sword.sword_drawn, 1u);
  EXPECT_EQ(f.run->modes.sword_out, 1.0f);
  EXPECT_EQ(f.run->run_events & KS_EVENT_FIRE, KS_EVENT_FIRE);
}

// The frame in the closed hangar looks around with the view's orbit: its chest turns 0.26 rad
// per radian of orbit over its idle sway (at most 0.3 rad between two moments).
TEST(ModeFlow, TheHangarFramesChestFollowsTheOrbit) {
  Flow f;
  auto chest_yaw = [&] {
    MechPose p;
    mech_base_pose_now(&p, pilot_pose_reads(*f.run));
    // Multiplying by the conjugate of the body's rotation leaves the chest's turn relative to the
    // body, so a turn of the whole frame cancels out. The forward axis is +z, hence `atan2f(x, z)`
    // is zero when the chest faces the way the body does.
    const vec3 chest = qrot(qconj(p.body_rot) * p.chest_rot, vec3{0, 0, 1});
    return atan2f(chest.x, chest.z);
  };
  for (int i = 0; i < 100; i++) f.tick([](KsControls& c) { c.move_x = -1.0f; });
  // The orbit has to stand exactly at its stop, because the bounds below use the span between both
  // stops: 1.79 + 0.72 = 2.51 rad. A hundred ticks are enough to reach either one.
  ASSERT_FLOAT_EQ(f.run->modes.hangar_orbit, -0.72f);
  const f32 low = chest_yaw();
  for (int i = 0; i < 100; i++) f.tick([](KsControls& c) { c.move_x = 1.0f; });
  ASSERT_FLOAT_EQ(f.run->modes.hangar_orbit, 1.79f);
  const f32 high = chest_yaw();
  // The expected turn is 0.26 * 2.51, about 0.653 rad, with 0.31 allowed either way for the sway.
  // The lower bound is then about 0.343, more than sway alone can give, so a chest that ignored
  // the orbit would fail.
  EXPECT_GT(high - low, 0.26f * 2.51f - 0.31f);
  EXPECT_LT(high - low, 0.26f * 2.51f + 0.31f);
}

TEST(ModeFlow, HangarViewOrbitsClosedAndTurnsTheBayOpen) {
  Flow f;
  for (int i = 0; i < 100; i++) f.tick([](KsControls& c) { c.move_x = 1.0f; });
  EXPECT_FLOAT_EQ(f.run->modes.hangar_orbit, 1.79f);
  EXPECT_NEAR(f.run->pilot_pitch, -0.125f, 1e-6f);
  f.tick([](KsControls& c) { c.hangar_request = 1; });
  EXPECT_EQ(f.run->overlays.mech_bay_open, 1u);
  // The look input adds up to 20 rad, over three full turns if taken one to one, so the limit on
  // `view_yaw` checks that the angle wraps to within half a turn and doesn't grow without end.
  for (int i = 0; i < 200; i++) f.tick([](KsControls& c) { c.look_yaw = 0.1f; });
  EXPECT_LE(std::fabs(f.run->modes.view_yaw), 3.1416f);
  EXPECT_EQ(f.run->pilot_yaw, f.run->modes.view_yaw);
  EXPECT_NEAR(f.run->pilot_pitch, -0.395f, 1e-3f);
  f.tick([](KsControls& c) { c.pause_request = 1; });  // pause closes the open bay
  EXPECT_EQ(f.run->overlays.mech_bay_open, 0u);
}

TEST(ModeFlow, FrameClassAndKitCycleInTheHangar) {
  Flow f;
  // Bit k stands for kit k, so 1, 2 and 8 own kits 0, 1 and 3. Kit 2 is missing, which is why a
  // step up from kit 1 lands on 3 and a step down from 3 lands on 1.
  f.run->profile.owned_kits = 1u | 2u | 8u;
  f.tick([](KsControls& c) { c.cycle_step = 1; });
  EXPECT_EQ(f.run->kit, 1u);
  EXPECT_EQ(f.run->max_hull, 1250.0f);
  f.tick([](KsControls& c) { c.cycle_step = 1; });
  EXPECT_EQ(f.run->kit, 3u);
  f.tick([](KsControls& c) { c.cycle_step = -1; });
  EXPECT_EQ(f.run->kit, 1u);
  f.tick([](KsControls& c) { c.frame_request = 1; });
  EXPECT_EQ(f.run->frame_class, 1u);
  EXPECT_EQ(f.run->profile.frame_class, 1u);
  // The kit's factor applies on top of the frame class: kit 1 turns 1000 into 1250, and class 1
  // has a base of 750, giving 937.5. Changing the class must keep the kit's share.
  EXPECT_EQ(f.run->max_hull, 750.0f * 1.25f);
  EXPECT_EQ(f.run->profile_dirty, 1u);
}

TEST(ModeFlow, PauseResumesOrLeavesToTheHangar) {
  Flow f(1);
  f.run->mode = RUN_SIMULATION_2;
  f.tick([](KsControls& c) { c.confirm_pressed = 1; });
  EXPECT_EQ(f.run->screen, SCREEN_LIVE);
  f.run->screen = SCREEN_PAUSED;
  // Only the leaving tick is captured, so the exit line can't come from the resume before it. The
  // run is put in a simulation mode because that is what the line reports.
  std::string log = logged([&] { f.tick([](KsControls& c) { c.secondary_pressed = 1; }); });
  EXPECT_EQ(f.run->screen, SCREEN_HANGAR);
  EXPECT_EQ(f.run->run_started, 1u);
  EXPECT_NE(log.find("KS simulation exit"), std::string::npos);
}

// A campaign at the route screen after the Siege Behemoth, on kit k with its hull.
Flow behemoth_route(u32 kit) {
  Flow f(3);
  f.run->profile.owned_kits = 1u | 2u;
  f.run->kit = kit;
  f.run->profile.kit = kit;
  f.run->max_hull = kit == 1 ? 1250.0f : 1000.0f;
  // The hull starts well below its maximum so that a later refill shows. It is also the 300 HP in
  // the extraction line, just as 12000 ticks at 60 a second make its 200 s.
  f.run->hull = 300.0f;
  f.run->module_levels[9] = 2;
  f.run->tick = 12000;
  return f;
}

TEST(ModeFlow, BehemothRouteGivesTheKitWithItsHull) {
  struct Case {
    u32 kit, pick;
    f32 hull;
    // The starting kit must not matter. Picking kit 1 while already on it gives 1250 again, not
    // 1250 * 1.25, and pick 2 drops back to 1000 from either kit. Only pick 2 clears module 9.
    u32 lv9;
  } cases[] = {{1, 1, 1250, 2}, {1, 2, 1000, 0}, {0, 1, 1250, 2}, {0, 2, 1000, 0}};
  for (const Case& k : cases) {
    Flow f = behemoth_route(k.kit);
    const u32 pick = k.pick;
    f.tick([pick](KsControls& c) { c.option_pick = pick; });
    EXPECT_EQ(f.run->kit, k.pick) << k.kit << " " << k.pick;
    EXPECT_FLOAT_EQ(f.run->max_hull, k.hull) << k.kit << " " << k.pick;
    EXPECT_FLOAT_EQ(f.run->hull, k.hull);
    EXPECT_EQ(f.run->module_levels[9], k.lv9);
    EXPECT_EQ(f.run->boss_kind, BOSS_STORM_FRONT);
    EXPECT_EQ(f.run->screen, SCREEN_LIVE);
    EXPECT_NE(f.run->profile.owned_kits & 8u, 0u);
    EXPECT_EQ(f.run->progress.menu_events & 8u, 8u);
    EXPECT_EQ(f.run->run_started, 1u);
  }
}

TEST(ModeFlow, RouteSelectionWrapsAndExtractionEndsTheRun) {
  Flow f = behemoth_route(0);
  f.tick([](KsControls& c) { c.cycle_step = -1; });
  // One step back from 0 lands on 1, the last of the two routes.
  EXPECT_EQ(f.run->progress.offer_cursor, 1u);
  EXPECT_EQ(f.run->progress.menu_events & 3u, 3u);
  // Extraction takes two presses: the secondary one only marks it in `route_extract`, and the run
  // ends when the next tick confirms.
  f.tick([](KsControls& c) { c.secondary_pressed = 1; });
  EXPECT_EQ(f.run->modes.route_extract, 1u);
  std::string log = logged([&] { f.tick([](KsControls& c) { c.confirm_pressed = 1; }); });
  EXPECT_EQ(f.run->screen, SCREEN_RESULT);
  EXPECT_NE(log.find("KS extraction at 200 s, 300 HP"), std::string::npos);
  // On a result screen a confirm goes back to the hangar.
  f.tick([](KsControls& c) { c.confirm_pressed = 1; });
  EXPECT_EQ(f.run->screen, SCREEN_HANGAR);
}

TEST(ModeFlow, RefitDeclinedOrPicked) {
  Flow f(2);
  f.run->rank = 3;
  f.tick([](KsControls& c) { c.dash_pressed = 1; });
  EXPECT_EQ(f.run->results.run_research, 15u);
  EXPECT_EQ(f.run->rank, 4u);
  EXPECT_EQ(f.run->screen, SCREEN_LIVE);
  EXPECT_EQ(f.run->module_levels[13], 0u);

  struct Case {
    u32 module;
    f32 hull, max_hull;
  } cases[] = {{13, 1000, 1000}, {2, 1080, 1080}, {5, 1000, 1000}, {10, 1000, 1000}};
  for (const Case& k : cases) {
    Flow g(2);
    // Picks count from 1 and the offers from 0, so pick 2 takes `frame_offers[1]`. The 4 in the
    // first slot is a decoy: an index off by one would raise module 4 and leave the expected one
    // at zero.
    g.run->progress.frame_offers[0] = 4;
    g.run->progress.frame_offers[1] = k.module;
    g.tick([](KsControls& c) { c.option_pick = 2; });
    EXPECT_EQ(g.run->module_levels[k.module], 1u) << k.module;
    EXPECT_FLOAT_EQ(g.run->hull, k.hull) << k.module;
    EXPECT_FLOAT_EQ(g.run->max_hull, k.max_hull) << k.module;
    EXPECT_EQ(g.run->rank, 2u);
    EXPECT_EQ(g.run->screen, SCREEN_LIVE);
    if (k.module == 10) {
      EXPECT_EQ(g.run->boost, 112.0f);
    }
  }
  Flow h(2);
  // Offer 6 is a kit change, not a level: it puts the run on kit 3 and clears module 9, set to 1
  // beforehand so that the clearing shows.
  h.run->progress.frame_offers[2] = 6;
  h.run->module_levels[9] = 1;
  h.tick([](KsControls& c) { c.option_pick = 3; });
  EXPECT_EQ(h.run->kit, 3u);
  EXPECT_EQ(h.run->module_levels[9], 0u);
  // A pick outside the three offers is ignored.
  Flow n(2);
  n.tick([](KsControls& c) { c.option_pick = 4; });
  EXPECT_EQ(n.run->screen, SCREEN_RANK_UP);
  EXPECT_EQ(n.run->progress.refit_clock, 1u);
}

TEST(ModeFlow, RetriesFromTalonAndBacklashResults) {
  Flow f;
  loadout_start(f.run.get(), RUN_TALON, SCREEN_LIVE);
  f.run->screen = SCREEN_DEFEAT;
  f.run->tick = 500;
  f.tick([](KsControls& c) { c.secondary_pressed = 1; });
  EXPECT_EQ(f.run->mode, RUN_TALON);
  EXPECT_EQ(f.run->screen, SCREEN_LIVE);
  EXPECT_EQ(f.run->tick, 0u);
  EXPECT_EQ(f.run->run_started, 1u);
}

}  // namespace

namespace {

TEST(Shutdown, PlayerRunWritesNoSummaryATracedTalonRunDoes) {
  // A Talon sortie in which the pilot draws the sword, slashes and fires.
  GamePtr g = setup_game({"--offscreen", "--ks-talon"});
  g->startup_log_level = LOG_INFO;
  ASSERT_EQ(g->run.mode, RUN_TALON);
  {
    // The inner block ends the lane group before `MainLane` is made for the shutdown calls.
    LaneGroup lanes(1);
    simulate_on_lanes(lanes, g.get(), 240, [&](u32 t) {
      // Replacing the controls each step keeps the draw and the slashes to single ticks: 2, then
      // 40 and 100. Fire stays held from 150 to the end, 90 ticks.
      g->run.controls = KsControls{};
      g->run.controls.draw_sword_pressed = t == 2;
      g->run.controls.slash_pressed = t == 40 || t == 100;
      g->run.controls.fire_held = t >= 150;
    });
  }
  MainLane lane;
  const KsRun& r = g->run;
  // These two guards give the log checks their meaning: without a drawn sword and a counted slash,
  // missing lines could just mean that nothing had happened.
  ASSERT_EQ(r.sword.sword_drawn, 1u);
  ASSERT_GT(r.weapons.sword_slash_count, 0u);
  auto ctx = frame_context(g.get(), 0.016f);
  std::string player = logged([&] { app_shutdown(ctx.get()); });
  for (const char* line : {"KS Talon", "KS arsenal", "KS pursuit", "KS front", "KS final tick"})
    EXPECT_EQ(player.find(line), std::string::npos) << line << "\n" << player;

  static char trace[16];
  g->trace_samples = trace;  // tracing on
  std::string traced = logged([&] { app_shutdown(ctx.get()); });
  // The expected text is built from the run's own counters, so retuning the weapons or Talon
  // doesn't break the test; only the wording, the order and the 240 ticks are fixed.
  const std::string want[] = {
      "KS Talon trace kills " + std::to_string(r.kills) + " cuts " + std::to_string(r.results.talon_cuts),
      "KS arsenal blade 1 cuts " + std::to_string(r.weapons.sword_slash_count) + " launched " + std::to_string(r.support.missiles_launched) +
          " hits " + std::to_string(r.support.missile_hits) + " gun " + std::to_string(r.shots.shot_serial),
      "KS pursuit lunges " + std::to_string(r.blade_specials.lunge_count) + " hits " + std::to_string(r.cues.lunge_hits) + " last burn " +
          std::to_string(r.sword.lunge_tick) + " contact " + std::to_string(r.cues.lunge_contact_tick),
      "KS final tick 240",
  };
  size_t at = 0;
  for (const std::string& line : want) {
    // Each search starts where the last line was found, so the lines must also come in this order.
    const size_t found = traced.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << traced;
    at = found;
  }
  EXPECT_EQ(traced.find("KS front cycle"), std::string::npos) << "no storm front ran";
  g->trace_samples = nullptr;

  // The audio audit alone writes the weapons' lines, and the front's once the front has struck.
  g->director.audit = 1;
  // A blank strike stands for a front that has not struck yet, so the audit has only the weapons
  // to report.
  g->run.fronts.front_strike = FrontStrike{};
  std::string audited = logged([&] { app_shutdown(ctx.get()); });
  EXPECT_NE(audited.find("KS arsenal blade 1"), std::string::npos) << audited;
  EXPECT_EQ(audited.find("KS final tick"), std::string::npos) << audited;
  g->director.audit = 0;
}

// The plain closing line says what ran: the hangar alone, a sortie in progress with its ticks and
// place, or sorties that ended back on the hangar.
TEST(Shutdown, ThePlainSummarySaysWhatRan) {
  MainLane lane;
  static char trace[16];
  struct Case {
    const char* name;
    u32 tick, trace_count, off_field;
    const char* line;
  };
  // With `tick` above zero the line tells of the running sortie: 90 ticks are 1.5 s. At zero the
  // trace decides, and the figures fit `trace_count` + 1 - `off_field`: 9 + 1 - 10 = 0 frames
  // means no sortie, 9 + 1 - 3 = 7 means one ended. The 256 hangar steps make 4.3 s in each row.
  const Case cases[] = {
      {"hangar only", 0, 9, 10, "KS summary: stayed on the hangar for 4.3 s and drew 12 frames; no sortie ran"},
      {"sortie", 90, 9, 4, "KS summary: drew 12 frames, 4.3 s on the hangar; the sortie ran 90 ticks (1.5 s), the frame at z -170"},
      {"back on the hangar", 0, 9, 3, "KS summary: drew 12 frames, 4.3 s on the hangar, 7 frames in sorties; back on the hangar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GamePtr g = blank_game();
    g->startup_log_level = log_min_level();
    g->trace_samples = trace;
    g->run.tick = c.tick;
    g->run.pilot_position.z = -170.0f;
    g->hangar_steps = 256;
    g->frames_drawn_after_ready = 12;
    g->trace.trace_count = c.trace_count;
    g->trace.off_field_frames = c.off_field;
    auto ctx = frame_context(g.get(), 0.016f);
    std::string text = logged([&] { app_shutdown(ctx.get()); });
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "KS summary:"), 1u) << text;
    g->trace_samples = nullptr;
  }
}

// The hangar time counts the steps taken on the hangar screen: not lost when a sortie starts, and
// not grown by a result screen that runs the run's hangar clock.
TEST(Shutdown, TheSummaryCountsOnlyTheStepsOnTheHangar) {
  GamePtr g = setup_game();
  static char trace[16];
  {
    LaneGroup lanes(1);
    ASSERT_EQ(g->run.screen, SCREEN_HANGAR);
    simulate_on_lanes(lanes, g.get(), 90, [](u32) {});
    loadout_start(&g->run, RUN_CAMPAIGN, SCREEN_LIVE);
    ASSERT_EQ(g->run.screen, SCREEN_LIVE);
    simulate_on_lanes(lanes, g.get(), 60, [&](u32) { g->run.controls = KsControls{}; });
    // The Regent's result screen waits on the hangar clock.
    g->run.screen = SCREEN_RESULT;
    g->run.boss_kind = BOSS_REGENT;
    simulate_on_lanes(lanes, g.get(), 48, [&](u32) { g->run.controls = KsControls{}; });
    // The 48 steps on the result screen add about 0.8 s to the hangar clock. This guard proves
    // that the clock did run there, so the summary can't be right merely because it stood still.
    ASSERT_GT(g->run.modes.hangar_clock, 0.7f);
  }
  MainLane lane;
  g->startup_log_level = log_min_level();
  g->trace_samples = trace;
  auto ctx = frame_context(g.get(), 0.016f);
  std::string text = logged([&] { app_shutdown(ctx.get()); });
  // Only the first 90 steps count, which is 1.5 s. Counting the result screen too would print 2.3
  // s.
  EXPECT_NE(text.find(", 1.5 s on the hangar; the sortie ran " + std::to_string(g->run.tick) + " ticks"), std::string::npos)
      << text;
  g->trace_samples = nullptr;
}

}  // namespace

namespace {

// The screens' clock runs one tick's time a tick on the hangar and stands still in a sortie.
TEST(ModeFlowClock, RunsOnTheScreensAndStandsInTheSortie) {
  for (bool deployed : {false, true}) {
    GamePtr g = deployed ? setup_game({"--ks-deploy"}) : setup_game();
    LaneGroup lanes(1);
    simulate_on_lanes(lanes, g.get(), 120, [](u32) {});
    EXPECT_EQ(g->run.screen == SCREEN_LIVE, deployed);
    // On the hangar 120 ticks at 60 a second make 2.0 s; the small tolerance takes up the rounding
    // of repeated float additions.
    EXPECT_NEAR(g->run.motion.flow_clock, deployed ? 0.0f : 2.0f, 1e-4f) << deployed;
  }
}

}  // namespace
