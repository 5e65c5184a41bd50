// The homecoming: the campaign stage restored from the profile copy, the debrief's placement,
// its overlay fades and pose script, and a skipped or watched debrief through the mode flow.
#include <cmath>
#include <gtest/gtest.h>

#include "dunmorvale/modes/homecoming.h"
#include "lib/log.h"
#include "shell_fixture.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// A Regent campaign fight just won: the result screen of a run whose profile holds the stage.
GamePtr regent_result() {
  GamePtr g = blank_game();
  KsRun* run = &g->run;
  run->mode = RUN_CAMPAIGN;
  run->screen = SCREEN_RESULT;
  run->modes.regent_campaign = 1;
  run->seed = 77;
  run->progress.research_gain = 31;
  run->progress.regent_first_clear = 1;
  run->progress.new_directive_mark = 4;
  run->xp = 999;
  run->kills = 5;
  ProfileRecord& p = run->profile;
  p.run_ticks = 6000;
  p.run_kills = 123;
  p.run_research = 45;
  p.run_dodges = 9;
  p.run_rank = 6;
  p.run_hull = 640;
  p.run_max_hull = 900;
  p.run_xp = 55;
  p.frame_class = 2;
  return g;
}

}  // namespace

TEST(Homecoming, StartRestoresTheCampaignStageAndPlacesTheFrame) {
  log_set_min_level(LOG_INFO);
  GamePtr g = regent_result();
  KsRun* run = &g->run;
  std::string text = logged([&] { homecoming_start(run); });
  EXPECT_NE(text.find("KS homecoming seed 77 kills 123 research 31"), std::string::npos) << text;
  EXPECT_EQ(run->screen, SCREEN_RESULT);
  EXPECT_EQ(run->tick, 6000u);
  EXPECT_EQ(run->kills, 123u);
  EXPECT_EQ(run->results.run_research, 45u);
  EXPECT_EQ(run->attack.dodge_count, 9u);
  EXPECT_EQ(run->rank, 6u);
  EXPECT_EQ(run->hull, 640.0f);
  EXPECT_EQ(run->max_hull, 900.0f);
  EXPECT_FLOAT_EQ(run->mission_time, 100.0f);
  EXPECT_EQ(run->xp, 0u) << "the profile's XP is not restored";
  EXPECT_EQ(run->seed, 77u);
  EXPECT_EQ(run->progress.research_gain, 31u);
  EXPECT_EQ(run->progress.regent_first_clear, 1u);
  EXPECT_EQ(run->progress.new_directive_mark, 4u);
  EXPECT_EQ(run->boss_kind, BOSS_REGENT);
  EXPECT_EQ(run->modes.homecoming_result, 1u);
  EXPECT_EQ(run->modes.homecoming_ticks, 0u);
  EXPECT_EQ(run->pilot_position.z, -70.0f);
  EXPECT_NEAR(run->motion.pilot_forward.x, -0.16918f, 1e-5f);
  EXPECT_NEAR(run->motion.pilot_forward.z, -0.98558f, 1e-5f);
  EXPECT_NEAR(run->motion.pilot_right.x, 0.98558f, 1e-5f);
  EXPECT_NEAR(run->motion.pilot_right.z, -0.16918f, 1e-5f);
  EXPECT_EQ(run->camera.camera_eye.x, 6.0f);
  EXPECT_EQ(run->camera.camera_eye.y, 3.0f);
  EXPECT_EQ(run->camera.camera_eye.z, -90.0f);
  EXPECT_EQ(run->sword.sword_drawn, 1u);
  EXPECT_EQ(run->motion.sword_blend, 1.0f);
  // The aim points down the frame's heading, pitched down 0.42 rad, 4 m out from the gun hand.
  EXPECT_NEAR(run->gun.aim_dir.y, std::sin(-0.42f), 1e-6f);
  EXPECT_NEAR(run->gun.aim_dir.z, std::cos(-0.42f) * -0.98558f, 1e-5f);
  EXPECT_GT(run->gun.aim_point.z, -70.0f - 20.0f);
  EXPECT_LT(run->gun.aim_point.z, -70.0f);
}

TEST(Homecoming, DebriefFadesAndPoses) {
  GamePtr g = regent_result();
  KsRun* run = &g->run;
  struct Case {
    u32 t;
    f32 fade_a, fade_b, pose3, pose4;
  };
  const Case cases[] = {
      {0, 0.0f, 0.0f, -0.32f, 0.18f},
      {196, 0.0f, 0.0f, NAN, NAN},
      {276, 1.0f, 0.0f, NAN, NAN},
      {304, 1.0f, 0.0f, NAN, NAN},
      {342, 0.5f, NAN, NAN, NAN},
      {362, NAN, 0.5f, NAN, NAN},
      {380, 0.0f, NAN, NAN, NAN},
      {400, 0.0f, 1.0f, NAN, NAN},
      {480, 0.0f, 1.0f, 0.65f - 0.32f - 0.48f, 0.16f + 0.17f + 0.18f - 0.51f},
  };
  for (const Case& c : cases) {
    run->modes.homecoming_ticks = c.t;
    homecoming_debrief_frame(run);
    if (!std::isnan(c.fade_a)) {
      EXPECT_NEAR(run->debrief.home_fade_a, c.fade_a, 1e-5f) << c.t;
    }
    if (!std::isnan(c.fade_b)) {
      EXPECT_NEAR(run->debrief.home_fade_b, c.fade_b, 1e-5f) << c.t;
    }
    if (!std::isnan(c.pose3)) {
      EXPECT_NEAR(run->results.result_pose[2], c.pose3, 1e-5f) << c.t;
    }
    if (!std::isnan(c.pose4)) {
      EXPECT_NEAR(run->results.result_pose[3], c.pose4, 1e-5f) << c.t;
    }
  }
  // The head bows 0.18 rad further by the end.
  EXPECT_NEAR(run->pilot_pitch, -0.6f, 1e-6f);
}

// The debrief's pose script moves the frame: its hips pitch with pose input 3 as the script
// raises it (from -0.32 at the start to -0.15 at the end), and the sword's grip follows.
TEST(Homecoming, TheFramesPoseFollowsTheDebriefScript) {
  GamePtr g = regent_result();
  KsRun* run = &g->run;
  homecoming_start(run);
  auto hip_pitch = [&] {
    MechPose p;
    mech_base_pose_now(&p, pilot_pose_reads(*run));
    const vec3 fwd = qrot(qconj(p.body_rot) * p.hip_rot, vec3{0, 0, 1});
    return -asinf(fwd.y);
  };
  auto grip = [&] {
    MechPose p;
    mech_base_pose_now(&p, pilot_pose_reads(*run));
    return blade_pose(pilot_pose_reads(*run), p, 0.75f).right_grip;
  };
  const f32 first = hip_pitch();
  const vec3 first_grip = grip();
  run->modes.homecoming_ticks = 480;
  homecoming_debrief_frame(run);
  EXPECT_NEAR(hip_pitch() - first, 0.085f * 0.17f, 0.004f);
  EXPECT_GT(length(grip() - first_grip), 1e-3f);
}

TEST(Homecoming, SkippedOrWatchedDebriefThroughTheModeFlow) {
  log_set_min_level(LOG_INFO);
  {
    // A press on the first frame of the debrief skips it and logs 1.
    GamePtr g = regent_result();
    KsRun* run = &g->run;
    run->controls.confirm_pressed = 1;
    mode_flow(run);
    ASSERT_EQ(run->modes.homecoming_result, 1u);
    run->controls = KsControls{};
    run->controls.confirm_pressed = 1;
    std::string text = logged([&] { mode_flow(run); });
    EXPECT_EQ(run->modes.homecoming_ticks, 480u);
    EXPECT_NE(text.find("KS home debrief skipped 1"), std::string::npos) << text;
  }
  {
    // Watching the whole debrief logs 0 once, on the tick the count reaches 480.
    GamePtr g = regent_result();
    KsRun* run = &g->run;
    run->controls.confirm_pressed = 1;
    mode_flow(run);
    std::string text = logged([&] {
      for (int i = 0; i < 490; i++) {
        run->controls = KsControls{};
        mode_flow(run);
      }
    });
    EXPECT_EQ(run->modes.homecoming_ticks, 480u);
    size_t first = text.find("KS home debrief skipped 0");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("KS home debrief skipped", first + 1), std::string::npos);
    EXPECT_NEAR(run->debrief.home_fade_b, 1.0f, 1e-6f);
  }
}
