// Kill snapshots in the run's queue and the wreck poses drawn from them.
#include <cstring>

#include "pose_fixture.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/ks_run.h"

namespace {

TEST(KillSnapshot, TheThirtyThirdOfAFrameIsDropped) {
  auto run = make_run();
  KsEnemy e = make_enemy(0);
  for (int i = 0; i < 32; i++) kill_snapshot(run.get(), &e);
  EXPECT_EQ(run->wreck_count, 32u);
  // The raw bytes of the whole run are kept, so the comparison below covers every counter and
  // queue slot, not just wreck_count.
  std::vector<unsigned char> before((unsigned char*)run.get(), (unsigned char*)run.get() + sizeof(KsRun));
  // The 32 queued snapshots all came from the same enemy; a different variant makes a write over
  // any of them show up in the byte comparison.
  e.variant = 77;
  kill_snapshot(run.get(), &e);
  EXPECT_EQ(std::memcmp(before.data(), run.get(), sizeof(KsRun)), 0);
}

TEST(KillSnapshot, KillTypeZeroIsStoredAsOneWithoutTouchingTheChain) {
  auto run = make_run();
  run->impacts.kill_chain = 4;
  // The chain is still open here, so a kill that wrongly counted would give 5 and one that
  // restarted the chain would give 1.
  run->impacts.kill_chain_until = run->tick + 10;
  KsEnemy e = make_enemy(1);
  kill_snapshot(run.get(), &e);
  EXPECT_EQ(run->wrecks[0].kill_type, KILL_ORDINARY);
  EXPECT_EQ(run->wrecks[0].kind_code, WRECK_STALKER);
  EXPECT_EQ(run->wrecks[0].four_leg_kind, FOUR_LEG_STALKER);
  EXPECT_EQ(run->impacts.kill_chain, 4u);
  EXPECT_EQ(run->impacts.impact_pulse, 0.0f);
}

TEST(KillSnapshot, WeaponKillsChainWithin57Ticks) {
  auto run = make_run();
  KsEnemy e = make_enemy(0);
  e.kill_type = KILL_BLADE;
  kill_snapshot(run.get(), &e);
  EXPECT_EQ(run->impacts.kill_chain, 1u);
  EXPECT_EQ(run->impacts.kill_chain_until, run->tick + 57);
  EXPECT_EQ(run->impacts.impact_pulse, 1.0f);
  // The window includes its last tick: the second kill lands exactly on kill_chain_until and still
  // raises the chain to 2.
  run->tick += 57;
  kill_snapshot(run.get(), &e);
  EXPECT_EQ(run->impacts.kill_chain, 2u);
  // 58 ticks after the second kill is one too late, and the chain restarts at 1, since the late
  // kill itself counts.
  run->tick += 58;
  kill_snapshot(run.get(), &e);
  EXPECT_EQ(run->impacts.kill_chain, 1u);
}

TEST(KillSnapshot, GuardsAndFliersKeepTheirOwnRigs) {
  auto run = make_run();
  KsEnemy g = make_enemy(4);
  kill_snapshot(run.get(), &g);
  EXPECT_EQ(run->wrecks[0].rig.limb_count, 6u);
  EXPECT_EQ(run->wrecks[0].scale, 1.7f);
  KsEnemy f = make_enemy(3);
  f.smoothed_step = vec3{0.1f, 0, 0};
  kill_snapshot(run.get(), &f);
  EXPECT_EQ(run->wrecks[1].is_flier, 1);
  // A flier carries on with 0.51 of its smoothed step: 0.1 gives 0.051.
  EXPECT_NEAR(run->wrecks[1].push_velocity.x, 0.051f, 1e-6f);
}

TEST(KillSnapshot, BladeKillOfALungingHunterKeepsFlyingAlongTheStrike) {
  auto run = make_run();
  KsEnemy e = make_enemy(0);
  e.kill_type = KILL_BLADE;
  e.attack_time = 2.5f;  // struck at the strike moment: strike weight 1
  e.lunge = vec3{0.0f, 0.0f, 2.0f};
  kill_snapshot(run.get(), &e);
  EXPECT_NEAR(run->wrecks[0].push_velocity.z, 2.0f * 1.5f, 1e-5f);
}

// A ripper wreck at scale 1 over a floor at height 0, unrotated and pushed along +z, which is its
// own long axis. Fields not set here stay zero, and the variant is the only thing that differs
// between callers until they change the result.
WreckSnapshot thrown(u32 variant) {
  WreckSnapshot s{};
  s.kind_code = WRECK_RIPPER;
  s.kill_type = KILL_ORDINARY;
  s.four_leg_kind = FOUR_LEG_RIPPER;
  s.scale = 1.0f;
  s.variant = variant;
  s.position = vec3{0.0f, 2.2f, 0.0f};
  s.body_rotation = quat_identity();
  s.push_dir = vec3{0, 0, 1};
  return s;
}

TEST(WreckPose, LimbSideFromTheVariantWhenPushedAlongTheBody) {
  WreckSnapshot s = thrown(4);
  // The push has no sideways part to pick a side from, so the variant decides: 4 gives -1 and 5
  // gives 1.
  EXPECT_EQ(wreck_limb_side(&s), -1.0f);
  s.variant = 5;
  EXPECT_EQ(wreck_limb_side(&s), 1.0f);
  s.push_dir = vec3{1, 0, 0};
  EXPECT_EQ(wreck_limb_side(&s), 1.0f);
}

TEST(WreckPose, DownwardStrikeLandsQuicklyAndSlides) {
  WreckSnapshot s = thrown(3);
  s.kill_type = KILL_DOWN_STRIKE;
  WreckBodyPose b;
  wreck_body_pose(&b, &s, 0.11f);
  EXPECT_EQ(b.land_time, 0.11f);
  EXPECT_NEAR(b.position.y, 0.29f, 1e-5f);
  wreck_body_pose(&b, &s, 1.0f);
  EXPECT_NEAR(b.position.z, 1.1f, 1e-5f);
  // For a turn about the vertical axis the quaternion's y is the sine of half the angle, so twice
  // its arcsine is the yaw, held to 0.23 radians either way.
  EXPECT_LE(fabsf(2.0f * asinf(b.rotation.y)), 0.23f + 1e-5f);
}

TEST(WreckPose, ThrownBodyBouncesAndNeverSinksBelowRest) {
  WreckSnapshot s = thrown(2);
  s.position.y = 0.5f;  // dies below its rest height
  WreckBodyPose b;
  wreck_body_pose(&b, &s, 0.0f);
  // There is no height to fall from, yet the landing time keeps a floor of 0.035 s.
  EXPECT_GE(b.land_time, 0.035f);
  for (f32 t = 0.0f; t < 3.0f; t += 0.05f) {
    wreck_body_pose(&b, &s, t);
    EXPECT_GE(b.position.y, 0.91f - 1e-5f);
    EXPECT_NEAR(qdot(b.rotation, b.rotation), 1.0f, 1e-4f);
  }
}

TEST(WreckPose, LegsStayAboveTheFloor) {
  auto run = make_run();
  KsEnemy e = make_enemy(0);
  // The gait is stepped before the kill so that the snapshot is taken from an enemy with its legs
  // already posed.
  hunter_gait_step(&e, vec3{0, 0, 0}, nullptr);
  kill_snapshot(run.get(), &e);
  const WreckSnapshot& s = run->wrecks[0];
  for (f32 t = 0.0f; t < 2.5f; t += 0.1f) {
    WreckBodyPose b;
    wreck_body_pose(&b, &s, t);
    for (u32 n = 0; n < 4; n++) {
      HunterLimb l;
      wreck_leg_pose(&l, &s, &b, n, t);
      EXPECT_GE(l.foot.y, s.floor_height + 0.015f * s.scale - 1e-4f);
      EXPECT_TRUE(finite3(l.knee));
    }
  }
}

TEST(WreckPose, ToppledGuardKeepsFiniteLegs) {
  auto run = make_run();
  KsEnemy g = make_enemy(5);
  guard_legs_step(&g, vec3{0, 0, 0}, 0.0f, nullptr);
  kill_snapshot(run.get(), &g);
  const WreckSnapshot& s = run->wrecks[0];
  ASSERT_EQ(s.kind_code, WRECK_GUARD);
  for (f32 t = 0.0f; t < 1.5f; t += 0.07f) {
    WreckBodyPose b;
    wreck_body_pose(&b, &s, t);
    // A guard's landing time is fixed at 0.45 s whatever time is asked for, and the samples fall
    // on both sides of it.
    EXPECT_EQ(b.land_time, 0.45f);
    for (u32 n = 0; n < 6; n++) {
      HunterLimb l;
      wreck_leg_pose(&l, &s, &b, n, t);
      EXPECT_TRUE(finite3(l.foot)) << n << " " << t;
    }
  }
}

TEST(WreckArcs, HalfAtRestHeightMakesItsFullHop) {
  WreckSnapshot s = thrown(6);
  s.position.y = 0.0f;
  for (u32 h = 0; h < 2; h++) {
    // The variant and the half's index seed the launch speed, so the halves fly differently but
    // repeatably. For variant 6, N is about -0.62 and -0.99, giving speeds near 7.23 and 3.16.
    const f32 N = sinf(2.73f * 6.0f + (f32)h);
    const f32 u = h == 0 ? 8.2f + 1.55f * N : 4.7f + 1.55f * N;
    const WreckBodyPose b = wreck_half_pose(&s, 0.5f, h);
    // A body launched upward at speed u against a pull of 44 is back at its starting height after
    // 2u / 44 seconds: about 0.33 s for the first half and 0.14 s for the second.
    EXPECT_NEAR(b.land_time, 2.0f * u / 44.0f, 1e-6f);
    const WreckBodyPose landed = wreck_half_pose(&s, b.land_time, h);
    EXPECT_NEAR(landed.pivot.y, 0.0f, 1e-4f);
  }
}

TEST(WreckArcs, HalvesVanishFrom272Seconds) {
  WreckSnapshot s = thrown(1);
  const WreckBodyPose shown = wreck_half_pose(&s, 2.71f, 0);
  // The limit itself already counts as gone: scale is 1 at 2.71 s and 0 at 2.72 s.
  const WreckBodyPose gone = wreck_half_pose(&s, 2.72f, 0);
  EXPECT_EQ(shown.scale, 1.0f);
  EXPECT_EQ(gone.scale, 0.0f);
  EXPECT_NEAR(shown.pivot.y - gone.pivot.y, 1.07f, 1e-3f);
}

TEST(WreckArcs, FlierNeverFallsBelowItsFloorAndGlidesOut) {
  WreckSnapshot s = thrown(0);
  s.kind_code = WRECK_SHRIEKER;
  s.position.y = 0.2f;  // below floor + 0.85
  f32 age = 0.0f;
  const f32 u = 6.0f;
  // The hop's flight time at launch speed 6: 12 / 44, about 0.273 s.
  const f32 R = 2.0f * u / 44.0f;
  for (f32 t = 0.0f; t < 5.0f; t += 0.05f) {
    const vec3 p = wreck_arc_point(&s, t, &age);
    EXPECT_GE(p.y, 0.85f);
  }
  // The last sample is near 5 s, but the age handed back stops 0.14 s after the hop ends, at about
  // 0.413 s.
  EXPECT_NEAR(age, R + 0.14f, 1e-4f);
}

TEST(WreckPose, RepeatedCallsAreBitIdentical) {
  auto run = make_run();
  KsEnemy e = make_enemy(1);
  e.kill_type = KILL_KICK;
  kill_snapshot(run.get(), &e);
  WreckBodyPose a, b;
  wreck_body_pose(&a, &run->wrecks[0], 0.4f);
  wreck_body_pose(&b, &run->wrecks[0], 0.4f);
  // The pose may depend only on the snapshot and the time; state carried between calls or a random
  // draw would break this.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
}

}  // namespace
