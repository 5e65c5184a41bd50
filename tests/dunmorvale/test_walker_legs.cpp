// The walker legs: rest points, set-up, tripod steps under a moving body (strictly
// alternating), no steps while standing, staggered or (the Empress) striking, and knees that
// stay above 3.1 m.
#include <vector>
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "test_boss_fixture.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

TEST(WalkerLegs, RestPointsFollowTheBody) {
  auto run = boss_run();
  run->boss_position = vec3{2, 0, 3};
  // Behemoth: front pair at body z -21, middle pair 31 m out, height 0.14.
  EXPECT_VEC_NEAR(walker_foot_home(boss_body_of(*run), 0), (vec3{2 - 25, 0.14f, 3 - 21}), 1e-5f);
  EXPECT_VEC_NEAR(walker_foot_home(boss_body_of(*run), 3), (vec3{2 + 31, 0.14f, 3}), 1e-5f);
  EXPECT_VEC_NEAR(walker_foot_home(boss_body_of(*run), 5), (vec3{2 + 25, 0.14f, 3 + 21}), 1e-5f);
  // Empress: z = 22·fore + 2, 33 m for the middle pair, height 0.03.
  run->boss_kind = BOSS_EMPRESS;
  EXPECT_VEC_NEAR(walker_foot_home(boss_body_of(*run), 0), (vec3{2 - 24, 0.03f, 3 - 20}), 1e-5f);
  EXPECT_VEC_NEAR(walker_foot_home(boss_body_of(*run), 2), (vec3{2 - 33, 0.03f, 3 + 2}), 1e-5f);
  // A half turn mirrors the legs.
  run->boss_kind = BOSS_BEHEMOTH;
  run->boss_yaw = 3.14159265f;
  EXPECT_VEC_NEAR(walker_foot_home(boss_body_of(*run), 0), (vec3{2 + 25, 0.14f, 3 + 21}), 1e-4f);
}

// Runs the legs for `ticks` ticks with the body moving by `step` per tick; returns the
// sequence of tripods that began a step (0 = legs 0, 3, 4; 1 = legs 1, 2, 5).
std::vector<int> walk(KsRun* run, vec3 step, int ticks) {
  std::vector<int> started;
  for (int t = 0; t < ticks; t++) {
    const vec3 before = run->boss_position;
    run->boss_position = before + step;
    bool was[6];
    for (int n = 0; n < 6; n++) was[n] = run->walker.walker_legs[n].swing > 0.0f;
    run_walker_legs_step(run, before);
    bool now[6];
    for (int n = 0; n < 6; n++) now[n] = run->walker.walker_legs[n].swing > 0.0f;
    const bool a = !was[0] && now[0], b = !was[1] && now[1];
    if (a) {
      EXPECT_TRUE(now[3] && now[4] && !now[1] && !now[2] && !now[5]);
      started.push_back(0);
    }
    if (b) {
      EXPECT_TRUE(now[2] && now[5] && !now[0] && !now[3] && !now[4]);
      started.push_back(1);
    }
  }
  return started;
}

TEST(WalkerLegs, SetUpThenStandStill) {
  auto run = boss_run();
  run_walker_legs_step(run.get(), run->boss_position);
  EXPECT_EQ(run->walker.walker_leg_count, 6u);
  for (u32 n = 0; n < 6; n++) {
    EXPECT_VEC_NEAR(run->walker.walker_legs[n].foot, walker_foot_home(boss_body_of(*run), n), 0.0f);
    EXPECT_EQ(run->walker.walker_legs[n].swing, 0.0f);
  }
  EXPECT_TRUE(walk(run.get(), vec3{0, 0, 0}, 300).empty());
  // Feet 3.2 m off their rest points (below the 3.3 m drift) do not step either.
  for (u32 n = 0; n < 6; n++) run->walker.walker_legs[n].foot.x += 3.2f;
  EXPECT_TRUE(walk(run.get(), vec3{0, 0, 0}, 60).empty());
  EXPECT_FLOAT_EQ(run->walker.boss_speed, 0.0f);
}

TEST(WalkerLegs, TripodsAlternateStrictlyAndLand) {
  auto run = boss_run();
  run_walker_legs_step(run.get(), run->boss_position);
  // 12 m/s along the body's z.
  const std::vector<int> order = walk(run.get(), vec3{0, 0, 0.2f}, 600);
  ASSERT_GE(order.size(), 6u);
  for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(order[i], (int)(i % 2)) << i;
  EXPECT_NE(run->walker.walker_landed & 0x19u, 0u);  // legs 0, 3 and 4 have landed
  EXPECT_GT(run->walker.boss_speed, 10.0f);
  EXPECT_GT(run->walker.boss_gait_phase, 0.0f);
  EXPECT_LT(run->walker.boss_gait_phase, 1.0f);
  // The feet keep up with the body.
  for (u32 n = 0; n < 6; n++)
    EXPECT_LT(length(run->walker.walker_legs[n].foot - walker_foot_home(boss_body_of(*run), n)), 40.0f);
}

TEST(WalkerLegs, NoStepWhileStaggeredOrWhileTheEmpressStrikes) {
  for (int which = 0; which < 3; which++) {
    auto run = boss_run();
    if (which == 0) run->boss_stagger = 5.0f;
    if (which == 1) {
      run->boss_kind = BOSS_EMPRESS;
      run->boss_windup = 1.0f;
    }
    if (which == 2) {
      run->boss_kind = BOSS_EMPRESS;
      run->boss_recoil = 0.5f;
    }
    run_walker_legs_step(run.get(), run->boss_position);
    EXPECT_TRUE(walk(run.get(), vec3{0, 0, 0.2f}, 120).empty()) << which;
    // Released, the same drift starts a step at once.
    run->boss_stagger = 0.0f;
    run->boss_windup = 0.0f;
    run->boss_recoil = 0.0f;
    EXPECT_EQ(walk(run.get(), vec3{0, 0, 0}, 1), std::vector<int>{0}) << which;
  }
}

TEST(WalkerLegs, KneesStayAboveTheGround) {
  auto run = boss_run();
  run_walker_legs_step(run.get(), run->boss_position);
  for (f32 crouch : {0.0f, 0.5f, 1.0f}) {
    run->attack.boss_crouch = crouch;
    run->attack.boss_bob = -3.0f;
    for (u32 n = 0; n < 6; n++) {
      WalkerLegFrame f = walker_leg_anchor(boss_body_of(*run), run->walker, n);
      // Bent far enough the knee would swing under the ground.
      for (f32 bend : {0.0f, 1.6f, 3.0f}) {
        walker_leg_knee(run->walker, run->attack.boss_crouch, &f, n, bend);
        EXPECT_GE(f.knee.y, 3.1f) << crouch << " " << n << " " << bend;
        EXPECT_TRUE(std::isfinite(f.knee.x) && std::isfinite(f.knee.z));
      }
      // The upper leg keeps its 17 m when the knee is free.
      walker_leg_knee(run->walker, run->attack.boss_crouch, &f, n, 0.0f);
      if (f.knee.y > 3.1f) {
        EXPECT_NEAR(length(f.knee - f.hip), 17.0f, 1e-3f);
      }
      // The crouch splays the feet outward along the body's side.
      const vec3 home = walker_foot_home(boss_body_of(*run), n);
      EXPECT_NEAR(length(f.foot - home), 3.0f * crouch * sqrtf(1.0f + 0.42f * 0.42f * (f32)((n / 2) != 1)), 1e-4f);
      EXPECT_NEAR(f.hip.y, 11.0f - 3.0f - 6.7f * crouch, 1e-5f);
    }
  }
  // A broken node splays its legs as the crouch does.
  run->attack.boss_crouch = 0.0f;
  run->attack.node_fade[2] = 0.38f;
  WalkerLegFrame f = walker_leg_anchor(boss_body_of(*run), run->walker, 4);
  EXPECT_FLOAT_EQ(f.broken, 1.0f);
  EXPECT_FLOAT_EQ(walker_leg_anchor(boss_body_of(*run), run->walker, 0).broken, 0.0f);
}

}  // namespace
