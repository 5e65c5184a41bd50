// The enemy reviews run in-process: a game set up as the start-up hook does with
// "--offscreen --ks-review N --ks-test-profile", stepped one simulation step at a time the way
// the frame driver does, and the camera placed as once per drawn frame.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/game/ks_run.h"
#include "shell_fixture.h"
#include "support/qn_test_support.h"

namespace {

// A game in review r, with its command line kept for the whole test (the review reads its
// flags on every step).
struct Review {
  MainLane lane;
  std::vector<std::string> args;
  std::vector<char*> argv;
  GamePtr g;
  Review(u32 r, std::initializer_list<const char*> extra = {}) {
    args = {"dunmorvale", "--offscreen", "--ks-review", std::to_string(r)};
    for (const char* e : extra) args.push_back(e);
    args.push_back("--ks-test-profile");
    for (auto& a : args) argv.push_back(a.data());
    qn_set_command_line((i32)argv.size(), argv.data());
    g = blank_game();
    ks_game_setup(g.get(), 720, 1);
  }
  ~Review() { qn_set_command_line(0, nullptr); }
  KsRun& run() { return g->run; }
  void steps(u32 n) {
    for (u32 i = 0; i < n; i++) review_step(g.get());
  }
};

// The step at which a hunter review's subject dies: J + 97 for reviews 1..6.
u32 death_step(u32 r) {
  static const u32 j[6] = {121, 132, 118, 159, 159, 225};
  return j[r - 1] + 97;
}

f32 dist(vec3 a, vec3 b) { return length(a - b); }
vec3 cam_pos(const KsGame* g) { return vec3{g->scene_view.camera.pos[0], g->scene_view.camera.pos[1], g->scene_view.camera.pos[2]}; }

// The camera stands at eye with the given field of view and looks at target.
void expect_camera(const KsGame* g, vec3 eye, vec3 target, f32 fov, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(dist(cam_pos(g), eye), 0.0f, 1e-3f);
  EXPECT_EQ(g->scene_view.camera.fov, fov);
  const quat q{g->scene_view.camera.rot[0], g->scene_view.camera.rot[1], g->scene_view.camera.rot[2], g->scene_view.camera.rot[3]};
  const vec3 back = qrot(q, vec3{0, 0, 1});
  EXPECT_NEAR(dist(back, normalize_or_zero(eye - target)), 0.0f, 1e-4f);
}


}  // namespace

// ---- hunter reviews -----------------------------------------------------------------------

TEST(Review, HunterStagingFollowsTheReviewAndTheTakeFlag) {
  struct Case {
    u32 r;
    const char* take;  // null: no flag
    f32 height;
    u32 champion;
    u32 cycle;
  };
  const Case cases[] = {
      {1, nullptr, 0.0f, 0, 0}, {1, "5", 0.0f, 0, 2}, {2, "7", 0.0f, 0, 1}, {3, "x", 0.0f, 0, 0},
      {4, nullptr, 11.0f, 0, 0}, {5, nullptr, 0.0f, 1, 0}, {6, "3", 0.0f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    Review rv = c.take ? Review(c.r, {"--ks-review-take", c.take}) : Review(c.r);
    ASSERT_EQ(rv.g->review_index, c.r);
    rv.steps(1);
    const KsEnemy& h = rv.g->review_hunter;
    EXPECT_EQ(h.kind, c.r - 1);
    EXPECT_EQ(h.action_cycle, c.cycle);
    EXPECT_EQ(h.champion_marked, c.champion);
    EXPECT_EQ(h.variant, 4u);
    EXPECT_EQ(h.hit_points, 500.0f);
    EXPECT_NEAR(h.position.y, c.height, 0.5f);  // the shrieker may already drift in its hover
    EXPECT_EQ(rv.run().tick, 1u);
    EXPECT_EQ(rv.run().mission_time, 1.0f / 60.0f);
    EXPECT_EQ(rv.run().motion.pilot_right.x, -1.0f);
    EXPECT_EQ(rv.run().pilot_position.z, -50.0f);
    EXPECT_EQ(rv.run().camera.camera_eye.z, -78.0f);
  }
}

// Each hunter review dies at J + 97, is never stepped again, and its camera then eases onto
// the wreck copy over 21.6 ticks: a thrown body for review 1, the two halves for review 2, the
// falling flier's arc for review 4.
TEST(Review, DeadHunterIsLeftAloneAndTheCameraSettlesOnItsWreck) {
  for (u32 r : {1u, 2u, 4u}) {
    SCOPED_TRACE(r);
    Review rv(r);
    KsGame* g = rv.g.get();
    const u32 die = death_step(r);
    rv.steps(die);
    ASSERT_GT(g->review_hunter.hit_points, 0.0f);
    rv.steps(1);  // step k = J + 97
    ASSERT_EQ(g->review_hunter.hit_points, -1000.0f);
    ASSERT_EQ(rv.run().wreck_count, 1u);
    const WreckSnapshot snap = rv.run().wrecks[0];
    EXPECT_EQ(snap.tick, die + 1);
    EXPECT_EQ(snap.kill_type, r == 2 ? 2 : 1);
    EXPECT_EQ(snap.is_flier, r == 4 ? 1 : 0);

    // Never stepped again: the record stays byte for byte, only the clock moves on.
    const KsEnemy dead = g->review_hunter;
    rv.steps(5);
    EXPECT_EQ(std::memcmp(&dead, &g->review_hunter, sizeof dead), 0);
    EXPECT_EQ(rv.run().tick, die + 6);
    EXPECT_EQ(rv.run().wreck_count, 0u);

    // Without a wreck copy on screen the camera stays on the body's last place.
    static const vec3 offsets[7] = {{}, {10, 2.6f, 10}, {12.5f, 3.25f, 12.5f}, {}, {20, 8, 6}};
    const vec3 O = offsets[r];
    review_frame(g);
    const vec3 living = cam_pos(g) - O;
    EXPECT_EQ(g->scene_view.camera.fov, 42.0f);

    g->effects.wreck_copy_count = 1;
    g->effects.wreck_copies[0] = snap;
    auto wreck_point = [&](f32 age) {
      if (r == 4) {
        f32 a;
        return wreck_arc_point(&snap, age, &a);
      }
      if (r == 2) return (wreck_half_pose(&snap, age, 0).pivot + wreck_half_pose(&snap, age, 1).pivot) * 0.5f;
      WreckBodyPose b;
      return wreck_body_pose(&b, &snap, age)->pivot;
    };
    // At the copy's own tick nothing has moved yet.
    rv.run().tick = snap.tick;
    review_frame(g);
    EXPECT_NEAR(dist(cam_pos(g) - O, living), 0.0f, 1e-3f);
    // Half-way the target lies between the two.
    rv.run().tick = snap.tick + 11;
    review_frame(g);
    const vec3 mid = cam_pos(g) - O;
    EXPECT_GT(dist(mid, living), 0.05f);
    // From 21.6 ticks on it sits on the wreck (never below 1.65 m).
    for (u32 n : {22u, 40u}) {
      rv.run().tick = snap.tick + n;
      review_frame(g);
      vec3 W = wreck_point((f32)n / 60.0f);
      W.y = std::max(W.y, 1.65f);
      expect_camera(g, W + O, W, 42.0f, "settled");
    }
  }
}

// A hunter brought to 0 hit points before its attack never starts it: the script stops with it.
TEST(Review, HunterAtZeroHitPointsIsNotStepped) {
  Review rv(5);
  rv.steps(10);
  rv.g->review_hunter.hit_points = 0.0f;
  const KsEnemy before = rv.g->review_hunter;
  rv.steps(100);  // past the attack at step 78
  EXPECT_EQ(std::memcmp(&before, &rv.g->review_hunter, sizeof before), 0);
  EXPECT_EQ(rv.g->review_hunter.windup, 0.0f);
  EXPECT_EQ(rv.run().tick, 110u);
}

TEST(Review, BileAndCallReviewsRunTheirAttacks) {
  {
    Review rv(3);
    u32 launched = 0;
    for (u32 k = 0; k < 200; k++) {
      rv.steps(1);
      launched = std::max(launched, rv.run().bile.glob_count);
    }
    EXPECT_GE(launched, 1u);  // the Mire's wind-up of 0.65 s ends in a bile launch
  }
  {
    Review rv(6);
    rv.steps(79);
    EXPECT_NEAR(rv.g->review_hunter.call_time, 2.4f - 1.0f / 60.0f, 1e-4f);
    rv.steps(160);
    EXPECT_LE(rv.g->review_hunter.call_time, 0.0f);
    EXPECT_GT(rv.g->review_hunter.attack_time, 0.0f);  // set to 5.4 when the call ran out
  }
}

// ---- boss reviews -------------------------------------------------------------------------

TEST(Review, BossStagingTable) {
  struct Case {
    u32 r, kind, phase;
    f32 hull;
  };
  const Case cases[] = {{7, 0, 1, 12600}, {10, 0, 2, 6300}, {11, 2, 1, 19000},
                        {13, 2, 2, 9500}, {14, 4, 3, 4400}, {16, 4, 3, 4400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    Review rv(c.r);
    rv.steps(1);
    EXPECT_EQ(rv.run().boss_kind, c.kind);
    EXPECT_EQ(rv.run().boss_phase, c.phase);
    EXPECT_NEAR(rv.run().attack.boss_hull, c.hull, 0.01f);
    EXPECT_EQ(rv.run().pilot_position.z, -53.0f);
    EXPECT_EQ(rv.run().attack.node_hp[2], 350.0f);
  }
}

// One "KS review" line for each step that chose an attack, and none on the steps between.
TEST(Review, BossReviewLogsOneLinePerAttackChoice) {
  for (u32 r : {8u, 12u, 15u}) {
    SCOPED_TRACE(r);
    Review rv(r);
    u32 chosen = 0;
    std::string first;
    const std::string log = logged([&] {
      for (u32 k = 0; k < 900; k++) {
        const std::string line = logged([&] { rv.steps(1); });
        const bool choice = rv.run().run_events & KS_EVENT_ATTACK_CHOSEN;
        ASSERT_EQ(count_of(line, "KS review "), choice ? 1u : 0u) << k;
        if (choice && !chosen++) {
          first = "KS review " + std::to_string(r) + " pattern " + std::to_string(rv.run().attack.attack_kind);
          EXPECT_NE(line.find(first), std::string::npos) << line;
          EXPECT_NE(line.find("duration"), std::string::npos);
        }
      }
    });
    EXPECT_GE(chosen, 1u);
    EXPECT_EQ(count_of(log, "KS review "), chosen);
  }
}

// ---- Regent reviews -----------------------------------------------------------------------

TEST(Review, RegentReviewShowsTheResultFromStep760) {
  Review rv(17);
  KsRun& run = rv.run();
  rv.steps(1);
  EXPECT_EQ(run.boss_kind, (u32)BOSS_REGENT);
  EXPECT_EQ(run.attack.boss_hull, 8800.0f);
  EXPECT_EQ(run.boss_phase, 1u);
  EXPECT_EQ(rv.g->review_hunter.hit_points, 0.0f);
  rv.steps(436);  // k = 436: the scripted flinch into the second stage
  EXPECT_EQ(run.duel.regent_rig.duel_stage, 2u);
  EXPECT_NEAR(run.duel.regent_rig.flinch_timer, 1.0f - 1.0f / 60.0f, 1e-5f);
  rv.steps(213);  // k = 649: the scripted stagger
  EXPECT_EQ(run.duel.regent_rig.attack_phase, 4u);
  EXPECT_NEAR(run.duel.regent_rig.phase_left, 2.2f - 1.0f / 60.0f, 1e-5f);
  rv.steps(109);  // k = 758: still fighting, the pilot held up
  EXPECT_EQ(run.tick, 759u);
  EXPECT_EQ(run.duel.regent_rig.rig_tick, 759u);
  EXPECT_EQ(run.hull, 10000.0f);
  EXPECT_NE(run.screen, SCREEN_RESULT);
  rv.steps(1);  // k = 759: the result screen
  EXPECT_EQ(run.screen, SCREEN_RESULT);
  EXPECT_EQ(run.modes.hangar_clock, 0.0f);
  const vec3 body = run.boss_position;
  std::vector<u8> rig(sizeof(RegentRig));
  std::memcpy(rig.data(), &run.duel.regent_rig, sizeof(RegentRig));
  rv.steps(30);
  EXPECT_NEAR(run.modes.hangar_clock, 30.0f / 60.0f, 1e-6f);
  EXPECT_EQ(dist(run.boss_position, body), 0.0f);
  EXPECT_EQ(std::memcmp(rig.data(), &run.duel.regent_rig, sizeof(RegentRig)), 0);
}

// Under "--ks-regent-study" the study owns reviews 17..19: none of the review's own staging,
// held-up hull or blade steps happen.
TEST(Review, RegentStudyTakesTheRegentReviews) {
  for (u32 r : {17u, 19u}) {
    SCOPED_TRACE(r);
    Review rv(r, {"--ks-regent-study"});
    const f32 hull = rv.run().hull;
    rv.steps(30);
    EXPECT_EQ(rv.run().tick, 30u);
    EXPECT_EQ(rv.run().hull, hull);
    EXPECT_NE(rv.run().pilot_position.z, -50.0f);
    if (r == 17) {
      EXPECT_NE(rv.run().boss_phase, 1u);
    }
    if (r == 19) {
      EXPECT_NE(rv.g->review_hunter.hit_points, 500.0f);
    }
  }
}

TEST(Review, WardenReviewsStageTheirFigure) {
  struct Case {
    u32 r;
    bool stride;
    f32 z;
  };
  for (const Case& c : {Case{18, false, -68.0f}, Case{19, false, -70.0f}, Case{18, true, -104.0f}}) {
    SCOPED_TRACE(c.r);
    Review rv = c.stride ? Review(c.r, {"--ks-review-stride"}) : Review(c.r);
    rv.steps(1);
    const KsEnemy& w = rv.g->review_hunter;
    EXPECT_EQ(w.rig_variant, c.r - 17);
    EXPECT_EQ(w.hit_points, 500.0f);
    EXPECT_EQ(rv.run().boss_phase, 0u);
    EXPECT_EQ(regent_enemy_rig(&w)->rig_tick, 1u);
    EXPECT_NEAR(w.position.z, c.z, 0.5f);  // after one step of its own movement
    if (c.stride) {
      EXPECT_NEAR(rv.run().pilot_position.z, 0.2f - 69.0f, 1e-5f);
      rv.steps(94);
      EXPECT_NEAR(rv.run().pilot_position.z, 0.2f * 95.0f - 69.0f, 1e-4f);
    } else {
      rv.steps(436);  // the second-stage flinch belongs to the Regent's review alone
      EXPECT_EQ(regent_enemy_rig(&w)->duel_stage, 1u);
    }
  }
}

// "--ks-gaits" hands reviews 1..16 to the gait pass (its own camera too) and leaves 17..22 as
// they are.
TEST(Review, GaitsFlagChangesOnlyReviewsUpTo16) {
  for (u32 r : {1u, 9u, 17u, 20u}) {
    SCOPED_TRACE(r);
    Review plain(r), gaits(r, {"--ks-gaits"});
    // Both command lines are in use alternately: each steps under its own.
    auto step = [](Review& rv, u32 n) {
      qn_set_command_line((i32)rv.argv.size(), rv.argv.data());
      rv.steps(n);
      review_frame(rv.g.get());
    };
    step(plain, 120);
    step(gaits, 120);
    const bool same = std::memcmp(&plain.run(), &gaits.run(), sizeof(KsRun)) == 0 &&
                      std::memcmp(&plain.g->review_hunter, &gaits.g->review_hunter, sizeof(KsEnemy)) == 0 &&
                      std::memcmp(plain.g->scene_view.camera.pos, gaits.g->scene_view.camera.pos, sizeof(f32) * 3) == 0;
    EXPECT_EQ(same, r >= 17);
    if (r == 1) {
      EXPECT_EQ(plain.g->scene_view.camera.fov, 42.0f);
      EXPECT_EQ(gaits.g->scene_view.camera.fov, 45.0f);
    }
  }
}

// ---- pilot reviews ------------------------------------------------------------------------

// The held words are read back from the controls block; the pilot step consumes the presses, so
// those show by what they started on their own tick.
TEST(Review, PilotReviewScriptWords) {
  Review rv(21);
  KsRun& run = rv.run();
  struct Probe {
    u32 k;
    f32 move_x, move_y;
    u32 lift_held;
  };
  const Probe held[] = {
      {0, 0, 0, 0},   {125, 0, 0, 0}, {126, 0, 1, 0},   {180, 0, 1, 0}, {181, 0.52f, 1, 0}, {209, 0.52f, 1, 0},
      {210, 0, 1, 0}, {219, 0, 1, 0}, {220, 0, 0, 0},   {520, 0, 0, 0}, {521, 0, 0, 1},     {544, 0, 0, 1},
      {545, 0, 0, 0}, {600, 0, 0, 0},
  };
  u32 at = 0;
  auto step_to = [&](u32 k) {
    ASSERT_EQ(run.tick, at);
    rv.steps(k - at + 1);
    at = k + 1;
    EXPECT_EQ(run.tick, k + 1);  // the pilot step advances the clock
  };
  u32 next_held = 0;
  auto held_until = [&](u32 k) {
    for (; next_held < std::size(held) && held[next_held].k <= k; next_held++) {
      const Probe& p = held[next_held];
      SCOPED_TRACE(p.k);
      step_to(p.k);
      const KsControls& c = run.controls;
      EXPECT_EQ(c.move_x, p.move_x);
      EXPECT_EQ(c.move_y, p.move_y);
      EXPECT_EQ(c.lift_held, p.lift_held);
      EXPECT_EQ(c.fire_held + c.aim + c.hover_held + c.dash_held, 0u);
    }
  };
  held_until(249);
  step_to(249);
  EXPECT_EQ(run.motion.kick_tick, 0u);
  step_to(250);
  EXPECT_EQ(run.motion.kick_tick, 251u);
  step_to(282);
  EXPECT_EQ(run.motion.kick_tick, 283u);
  step_to(338);
  EXPECT_EQ(run.sword.sword_drawn, 0u);
  step_to(339);
  EXPECT_EQ(run.sword.sword_drawn, 1u);
  step_to(386);
  EXPECT_EQ(run.sword.slash_tick, 0u);
  step_to(387);
  EXPECT_EQ(run.sword.slash_tick, 388u);
  step_to(510);
  EXPECT_EQ(run.loco.jump_tick, 0u);
  step_to(511);
  EXPECT_EQ(run.loco.jump_tick, 512u);
  held_until(549);
  step_to(550);
  EXPECT_EQ(run.loco.dash_timer, 0.0f);
  step_to(551);
  EXPECT_EQ(run.loco.dash_timer, 0.8f);
  held_until(600);
  EXPECT_EQ(run.frame_class, 1u);
}

TEST(Review, PilotReviewStartsAtItsMark) {
  for (u32 r : {20u, 22u}) {
    Review rv(r);
    rv.steps(1);
    EXPECT_EQ(rv.run().frame_class, r - 20);
    EXPECT_NEAR(rv.run().pilot_position.z, -91.0f, 0.2f);
  }
}

// ---- review cameras -----------------------------------------------------------------------

TEST(Review, ReviewFrameCameraTable) {
  struct Case {
    u32 r;
    f32 m;  // mission time, pilot reviews
    f32 phi, d;
  };
  // Pilot reviews: the orbit angle and distance at the start and once both have eased out.
  for (const Case& c : {Case{20, 0.0f, 0.54f, 18.0f}, Case{21, 0.0f, -0.54f, 18.0f}, Case{22, 7.0f, 1.51f, 23.0f},
                        Case{21, 7.0f, -1.51f, 23.0f}}) {
    SCOPED_TRACE(c.r);
    Review rv(c.r);
    rv.run().pilot_position = vec3{3, 1, -40};
    rv.run().mission_time = c.m;
    review_frame(rv.g.get());
    const vec3 P{3, 1 + 5.73f, -40 + 1.33f};
    expect_camera(rv.g.get(), P + vec3{c.d * sinf(c.phi), 2.27f, c.d * cosf(c.phi)}, P, 44.0f, "pilot");
  }
  {
    Review rv(7);
    rv.run().boss_position = vec3{10, 0, 20};
    review_frame(rv.g.get());
    const vec3 P{10, 12, 15};
    expect_camera(rv.g.get(), P + vec3{-35, 10, -53}, P, 51.0f, "behemoth");
  }
  {
    // A zero rotation of the head segment gives no offset but the lift to 23 m.
    Review rv(12);
    rv.run().boss_fronts.storm_parts[0].position = vec3{5, 8, 5};
    rv.run().boss_fronts.storm_parts[0].rotation = quat{0, 0, 0, 0};
    review_frame(rv.g.get());
    expect_camera(rv.g.get(), vec3{5, 23, 5}, vec3{5, 8, 5}, 51.0f, "storm, no rotation");
    rv.run().boss_fronts.storm_parts[0].rotation = qscale(qy(1.5707964f), 3.0f);  // normalised first
    review_frame(rv.g.get());
    expect_camera(rv.g.get(), vec3{5 + 42, 8 + 15, 5 - 30}, vec3{5, 8, 5}, 51.0f, "storm, quarter turn");
  }
  {
    Review rv(17), front(18, {"--ks-review-front"});
    qn_set_command_line((i32)rv.argv.size(), rv.argv.data());
    rv.run().boss_position = vec3{0, 0, -76};
    review_frame(rv.g.get());
    const f32 s = 2.05f;
    const vec3 P = vec3{0, 0, -76} + vec3{0, 8.7f, 3} * s;
    expect_camera(rv.g.get(), P + vec3{-18, -0.2f, 10} * s, P, 65.0f, "regent");
    qn_set_command_line((i32)front.argv.size(), front.argv.data());
    front.g->review_hunter.position = vec3{1, 0, -68};
    review_frame(front.g.get());
    const f32 w = 0.89f;
    const vec3 Q = vec3{1, 0, -68} + vec3{0, 6.4f, 1.45f} * w;
    expect_camera(front.g.get(), Q + vec3{-13, 1, 11} * w, Q, 59.0f, "warden, front");
  }
  {
    // The shrieker review frames at least 4 m up; review 1 follows the attack's lunge.
    Review rv(4);
    rv.g->review_hunter.position = vec3{0, 1, -92};
    review_frame(rv.g.get());
    expect_camera(rv.g.get(), vec3{20, 12, -86}, vec3{0, 4, -92}, 42.0f, "shrieker");
  }
}

TEST(Review, ReviewCameraPlacePerSubjectGroup) {
  Review rv(1);
  KsGame* g = rv.g.get();
  g->review_hunter.position = vec3{2, 0, -90};
  struct Case {
    u32 subject;
    f32 lift, k;
  };
  for (const Case& c : {Case{1, 2.02f, 1.0f}, Case{2, 2.02f, 1.18f}, Case{3, 2.82f, 1.18f}, Case{5, 2.82f, 1.52f},
                        Case{6, 3.6f, 1.52f}}) {
    SCOPED_TRACE(c.subject);
    review_camera_place(g, c.subject);
    const vec3 T{2, c.lift, -90};
    expect_camera(g, T + vec3{10.8f, 2.23f, 5.2f} * c.k, T, 45.0f, "hunter");
  }
  review_camera_place(g, 4);
  expect_camera(g, vec3{2 + 12.87f, 1.6f + 5.148f, -90 + 11.44f}, vec3{2, 1.6f, -90}, 45.0f, "flier");
  // A small hunter is framed 22 % closer.
  review_camera_place(g, 0);
  const f32 far = dist(cam_pos(g), vec3{2, 2.02f, -90});
  g->review_hunter.runner = 1;
  review_camera_place(g, 0);
  EXPECT_NEAR(dist(cam_pos(g), vec3{2, 2.02f, -90}) / far, 0.78f, 1e-5f);

  g->run.boss_position = vec3{0, 0, 30};
  review_camera_place(g, 9);
  expect_camera(g, vec3{-34, 39, -29}, vec3{0, 12, 28}, 51.0f, "behemoth");
  review_camera_place(g, 15);
  expect_camera(g, vec3{-32, 59, -24}, vec3{0, 14, 30}, 51.0f, "empress");

  g->run.boss_fronts.storm_parts[0].position = vec3{0, 30, 0};
  g->run.boss_fronts.storm_parts[3].position = vec3{10, 30, 0};
  g->run.boss_fronts.storm_parts[0].rotation = qy(1.5707964f);
  review_camera_place(g, 11);
  // (−61, 15, 21) turned a quarter about y is (21, 15, 61); the eye is kept at 41 m or higher.
  expect_camera(g, vec3{3.9f + 21, 45, 61}, vec3{3.9f, 30, 0}, 51.0f, "storm");
  g->run.boss_fronts.storm_parts[0].position.y = 10;
  g->run.boss_fronts.storm_parts[3].position.y = 10;
  review_camera_place(g, 13);
  EXPECT_NEAR(g->scene_view.camera.pos[1], 41.0f, 1e-4f);
}

// Through the frame driver: a review frame runs one review step per simulation step and places
// the camera (no entity system runs).
TEST(Review, FrameDriverStepsTheReviewAndPlacesItsCamera) {
  Review rv(7);
  KsGame* g = rv.g.get();
  for (u32 i = 0; i < 3; i++) {
    auto ctx = frame_context(g, 2.0f / 60.0f);
    app_frame(ctx.get());
  }
  EXPECT_EQ(g->review_index, 7u);
  EXPECT_EQ(rv.run().tick, 6u);
  EXPECT_EQ(rv.run().attack.boss_hull, 12600.0f);
  const vec3 P = rv.run().boss_position + vec3{0, 12, -5};
  expect_camera(g, P + vec3{-35, 10, -53}, P, 51.0f, "behemoth review");
}
