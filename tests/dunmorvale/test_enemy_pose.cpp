// Hunters, the Mire, guards, fliers and hit reactions; the gait steps.
#include <cstring>
#include <thread>
#include <vector>

#include "pose_fixture.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/world/city.h"

namespace {

TEST(HunterPose, IdleHunterHasNoAttackWeightsAndNoStrikeFoot) {
  KsEnemy e = make_enemy(0);
  // The attack_time comments in this suite fit T = 2.5 - attack_time, so 2.0 gives T = 0.5, where
  // the attack weights are expected to be exactly zero.
  e.attack_time = 2.0f;
  e.move_weight = 0.5f;
  e.stride_phase = 0.3f;
  // move_weight and stride_phase are non-zero here, so the zero checks also show that walking
  // alone adds no crouch or attack weight.
  HunterBodyPose p = hunter_full_pose(&e);
  EXPECT_EQ(p.crouch, 0.0f);
  EXPECT_EQ(p.strike, 0.0f);
  EXPECT_EQ(p.arc, 0.0f);
  EXPECT_EQ(p.windup, 0.0f);
  EXPECT_EQ(p.bite, 0.0f);
  // Before the first gait step the legs reach for the rest points.
  const HunterLimb limb = hunter_limb_pose(&e, &p, 0);
  const vec3 rest = hunter_foot_rest(&e, &p, 0);
  const vec3 hip = hunter_limb_anchor(&p, 0);
  const vec3 want = normalize_or_zero(rest - hip);
  EXPECT_VEC_NEAR(normalize_or_zero(limb.foot - hip), want, 1e-5f);
}

TEST(HunterPose, AtTheStrikeMomentStrikeIsFullAndArcIsZero) {
  for (u32 kind : {0u, 1u}) {
    KsEnemy e = make_enemy(kind);
    e.attack_time = 2.5f;  // T = 0
    const HunterBodyPose p = hunter_full_pose(&e);
    EXPECT_EQ(p.strike, 1.0f) << kind;
    EXPECT_NEAR(p.arc, 0.0f, 1e-6f) << kind;
    EXPECT_GT(p.bite, 0.0f) << kind;
  }
}

// The windup field counts down: 0.65 still gives no wind-up and 0.299 gives nearly the full
// weight. In the lunge the field is zero, so the full wind-up and bite must come from attack_time.
TEST(HunterPose, MireWindUpAndLunge) {
  KsEnemy e = make_enemy(2);
  e.windup = 0.65f;
  HunterBodyPose p = hunter_full_pose(&e);
  EXPECT_EQ(p.windup, 0.0f);
  EXPECT_EQ(p.bite, 0.0f);
  e.windup = 0.299f;
  EXPECT_NEAR(hunter_full_pose(&e).windup, 1.0f, 1e-5f);
  e.windup = 0.0f;
  e.attack_time = 3.33333f;
  p = hunter_full_pose(&e);
  EXPECT_EQ(p.windup, 1.0f);
  EXPECT_EQ(p.bite, 1.0f);
  // The neck sits exactly on the lunge point of the body before the gait layers.
  KsEnemy flat = e;
  flat.move_weight = 0.0f;
  const HunterBodyPose q = hunter_body_pose(&flat);
  EXPECT_TRUE(finite3(q.neck));
  // This checks only the length of the neck offset, sqrt(0.09 + 1.44), about 1.237; its direction
  // is left open.
  EXPECT_NEAR(dist(q.neck, q.position), length(vec3{0.0f, 0.3f, 1.2f}), 1e-5f);
}

TEST(HunterPose, LimbReachIsClampedInsideTheBones) {
  KsEnemy e = make_enemy(0);
  // A non-zero foot_count makes the limb pose use the stored feet; with none planted it would aim
  // at the rest point and ignore the positions set below.
  e.foot_count = 4;
  const HunterBodyPose p = hunter_full_pose(&e);
  const vec3 hip = hunter_limb_anchor(&p, 0);
  // The target is about 40 units from the hip, while the bones reach 1.86 + 2.99 = 4.85. The foot
  // must stop 0.01 short of that, at 4.84, so the knee never straightens fully.
  e.feet[0].pos = hip + vec3{0.0f, -40.0f, 3.0f};
  HunterLimb l = hunter_limb_pose(&e, &p, 0);
  EXPECT_NEAR(dist(l.foot, hip), 1.86f + 2.99f - 0.01f, 1e-4f);
  // At 0.2 from the hip the target is nearer than the bones can fold, so the foot is pushed out to
  // 2.99 - 1.86 + 0.01 = 1.14.
  e.feet[0].pos = hip + vec3{0.0f, -0.2f, 0.0f};
  l = hunter_limb_pose(&e, &p, 0);
  EXPECT_NEAR(dist(l.foot, hip), 2.99f - 1.86f + 0.01f, 1e-4f);
  EXPECT_NEAR(dist(l.knee, hip), 1.86f, 1e-4f);
}

TEST(HunterGait, FirstStepSeedsThePhasesAndPlantsFourFeet) {
  KsEnemy e = make_enemy(0);
  e.variant = 9;
  hunter_gait_step(&e, vec3{0, 0, 0}, nullptr);
  // With variant 9 this is 333 % 101 = 30, so both phases start at 30 / 101, about 0.297. Deriving
  // the seed from variant keeps it repeatable.
  const f32 seed = (f32)((9u * 37u) % 101u) / 101.0f;
  EXPECT_EQ(e.body_phase, seed);
  EXPECT_EQ(e.stride_phase, seed);
  EXPECT_EQ(e.foot_count, 4u);
  const HunterBodyPose p = hunter_full_pose(&e);
  for (u32 i = 0; i < 4; i++) {
    EXPECT_EQ(e.feet[i].progress, 0.0f);
    EXPECT_VEC_NEAR(e.feet[i].pos, hunter_foot_rest(&e, &p, i), 1e-5f);
  }
}

TEST(HunterGait, StandingStillRePlantsAtMostOneFootPerTick) {
  KsEnemy e = make_enemy(0);
  hunter_gait_step(&e, vec3{0, 0, 0}, nullptr);
  // A shift of 0.5 puts all four feet well beyond the 0.12 tolerance checked at the end, so each
  // of them needs a new step.
  for (u32 i = 0; i < 4; i++) e.feet[i].pos.x += 0.5f;
  const f32 body = e.body_phase, stride = e.stride_phase;
  int swinging_before = 0;
  for (int t = 0; t < 40; t++) {
    const f32 mw = e.move_weight;
    hunter_gait_step(&e, vec3{0, 0, 0}, nullptr);
    // The factor is exp(-0.25), about 0.7788 per tick: with no movement the weight fades smoothly
    // instead of dropping to zero at once.
    EXPECT_NEAR(e.move_weight, mw * (1.0f - 0.22119921f), 1e-7f);
    int swinging = 0, started = 0;
    for (u32 i = 0; i < 4; i++) {
      if (e.feet[i].progress > 0.0f) swinging++;
      // Zero progress means planted. A swing starts at 0.001 and gains 4.25 / 60 per tick, so a
      // value up to about 0.072 marks a foot that lifted in this very tick.
      if (e.feet[i].progress > 0.0f && e.feet[i].progress <= 0.001f + 4.25f / 60.0f + 1e-6f) started++;
    }
    EXPECT_LE(started, 1);
    (void)swinging_before;
    swinging_before = swinging;
  }
  // The phases are compared exactly: re-planting feet on the spot must not advance the gait cycle.
  EXPECT_EQ(e.body_phase, body);
  EXPECT_EQ(e.stride_phase, stride);
  const HunterBodyPose p = hunter_full_pose(&e);
  for (u32 i = 0; i < 4; i++) EXPECT_LT(dist(e.feet[i].pos, hunter_foot_rest(&e, &p, i)), 0.12f + 1e-4f);
}

TEST(HunterGait, RunningKindZeroStridesFivePoint87) {
  KsEnemy e = make_enemy(0);
  hunter_gait_step(&e, vec3{0, 0, 0}, nullptr);
  e.run_weight = 1.0f;
  e.ground_speed = 40.0f;
  // The gait step takes the displacement of one tick, not a speed per second.
  const vec3 V{0.0f, 0.0f, 0.4f};
  const f32 before = e.stride_phase;
  hunter_gait_step(&e, V, nullptr);
  f32 advance = e.stride_phase - before;
  // The phase wraps at 1, so a step across the end of the cycle gives a negative difference.
  // Adding 1 restores the true advance, here 0.4 / 5.87, about 0.068.
  if (advance < 0.0f) advance += 1.0f;
  EXPECT_NEAR(advance, 0.4f / 5.87f, 1e-6f);
}

TEST(HunterGait, FeetStayOutOfTheCityBlocks) {
  KsCity* city = new KsCity();
  std::memset(city, 0, sizeof(KsCity));
  city->block_count = 1;
  city->gate_first = 1;
  city->blocks[0].type = ColliderType_Box;
  // The second vector holds half extents, so the box covers x from 11.9 to 13.1 and z from -50 to
  // -30.
  city->blocks[0].box = BoxCollider{PhysicsVec3{12.5f, 3.0f, -40.0f}, PhysicsVec3{0.6f, 3.0f, 10.0f}};
  KsEnemy e = make_enemy(0);
  e.yaw = 0.0f;
  for (int t = 0; t < 60; t++) {
    hunter_gait_step(&e, vec3{0, 0, 0.1f}, city);
    // The gait step leaves the position to its caller, so the test moves the body by the same 0.1
    // it passed in.
    e.position.z += 0.1f;
    for (u32 i = 0; i < 4; i++) {
      // Both ends of the segment are the foot itself, which turns the segment test into a point
      // test.
      EXPECT_EQ(block_segment_test(city, e.feet[i].pos, e.feet[i].pos, 0.0f), 0u) << t << " " << i;
    }
  }
  // The rest point of the right fore foot lies inside the block: it was held outside.
  EXPECT_LT(e.feet[1].pos.x, 11.9f);
  delete city;
}

TEST(GuardPose, StaggerLowersTheBody) {
  KsEnemy e = make_enemy(4);
  e.age = 0.0f;
  e.variant = 0;
  const u32 tick = 500;
  const GuardBodyPose calm = guard_body_pose(&e, tick);
  // Only stagger_tick differs between the two poses, so the 0.88 drop comes from the stagger
  // alone. By 34 ticks after it, the height is back to the calm value.
  e.stagger_tick = tick;
  const GuardBodyPose hit = guard_body_pose(&e, tick);
  EXPECT_NEAR(hit.position.y - calm.position.y, -0.88f, 1e-5f);
  e.stagger_tick = tick - 34;
  EXPECT_NEAR(guard_body_pose(&e, tick).position.y, calm.position.y, 1e-6f);
}

TEST(GuardPose, BrokenGuardShowsNoAttackPose) {
  KsEnemy e = make_enemy(4);
  e.attack_time = 2.2f;  // T = 0.3, inside the window
  EXPECT_GT(guard_body_pose(&e, 100).strike, 0.0f);
  // attack_time stays inside the window, so it is the non-zero guard_time that suppresses strike
  // and wind-up.
  e.guard_time = 1.0f;
  const GuardBodyPose p = guard_body_pose(&e, 100);
  EXPECT_EQ(p.strike, 0.0f);
  EXPECT_EQ(p.windup, 0.0f);
}

TEST(GuardPose, TurningOnTheSpotAdvancesThePhases) {
  KsEnemy e = make_enemy(5);
  // The first call plants the six feet and settles the starting phase; the value to compare with
  // must be read after it. The next call has no displacement, only a turn of 0.05.
  guard_legs_step(&e, vec3{0, 0, 0}, 0.0f, nullptr);
  EXPECT_EQ(e.foot_count, 6u);
  const f32 before = e.stride_phase;
  guard_legs_step(&e, vec3{0, 0, 0}, 0.05f, nullptr);
  EXPECT_GT(e.stride_phase, before);
}

TEST(GuardPose, LegsAreSolvedWithFiniteKnees) {
  KsEnemy e = make_enemy(4);
  for (int t = 0; t < 30; t++) guard_legs_step(&e, vec3{0.05f, 0, 0.1f}, 0.01f, nullptr);
  const GuardBodyPose p = guard_body_pose(&e, 100);
  for (u32 leg = 0; leg < 6; leg++) {
    const HunterLimb l = guard_leg_pose(&e, &p, leg);
    EXPECT_TRUE(finite3(l.knee));
  }
}

TEST(ShriekerPose, AtRestTheWingsBeatWithFullFlight) {
  KsEnemy e = make_enemy(3);
  e.bank = 0.3f;
  const ShriekerPose a = shrieker_pose(&e);
  EXPECT_EQ(a.bank, 0.3f);
  // Nothing but stride_phase changes between the two poses, so it alone drives the wing
  // difference.
  e.stride_phase = 0.5f;
  const ShriekerPose b = shrieker_pose(&e);
  EXPECT_NE(a.wing_1, b.wing_1);
}

TEST(HitReaction, NeutralWithoutStrength) {
  KsEnemy e = make_enemy(0);
  e.hit.tick = 100;
  // Tick and direction describe a hit at this very moment; only the strength is left out, and that
  // must be enough to give the identity rotation and no offset.
  e.hit.direction = vec3{1, 0, 0};
  const HunterReaction r = hunter_hit_reaction(&e, 100);
  EXPECT_EQ(r.knock, 0.0f);
  EXPECT_EQ(r.recoil, 0.0f);
  EXPECT_EQ(r.rotation.w, 1.0f);
  EXPECT_EQ(r.offset.x, 0.0f);
}

TEST(HitReaction, KnockAtTheHitTickAndGuardsNeutralFromSixteen) {
  KsEnemy e = make_enemy(0);
  e.hit.tick = 100;
  e.hit.strength = 0.5f;
  e.hit.direction = vec3{0, 0, 1};
  EXPECT_NEAR(hunter_hit_reaction(&e, 100).knock, 0.52f * 0.5f, 1e-6f);
  // The strength field stays at 0.5, yet a heavy hit is expected to use 1.15 and a light one 0.24,
  // giving knocks of about 0.598 and 0.125.
  e.hit.kind = HIT_HEAVY;
  EXPECT_NEAR(hunter_hit_reaction(&e, 100).knock, 0.52f * 1.15f, 1e-6f);
  e.hit.kind = HIT_LIGHT;
  EXPECT_NEAR(hunter_hit_reaction(&e, 100).knock, 0.52f * 0.24f, 1e-6f);
  KsEnemy g = make_enemy(4);
  g.hit = e.hit;
  EXPECT_EQ(hunter_hit_reaction(&g, 116).knock, 0.0f);
}

TEST(EnemyPose, RepeatedCallsAreBitIdentical) {
  KsEnemy e = make_enemy(1);
  e.windup = 0.3f;
  e.move_weight = 0.6f;
  for (int t = 0; t < 5; t++) hunter_gait_step(&e, vec3{0.1f, 0, 0.2f}, nullptr);
  HunterBodyPose a = hunter_full_pose(&e), b = hunter_full_pose(&e);
  // memcmp is stricter than comparing floats: it also tells 0.0 from -0.0 and includes any padding
  // bytes.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  const HunterRig ra = hunter_legs_pose(&e, &a), rb = hunter_legs_pose(&e, &b);
  EXPECT_EQ(std::memcmp(&ra, &rb, sizeof(ra)), 0);
}

// Several lanes stepping their own enemies give the same records as one lane.
TEST(EnemyGait, StepsWriteOnlyTheirOwnRecord) {
  const int count = 64, ticks = 120;
  std::vector<KsEnemy> serial(count), parallel(count);
  for (int i = 0; i < count; i++) {
    // Kind 3 is replaced by 0, leaving the kinds that the two gait functions are tested with.
    serial[i] = make_enemy((u32)(i % 6 == 3 ? 0 : i % 6));
    serial[i].variant = (u32)i * 7u;
    serial[i].slot = (u32)i;
    serial[i].position.x += 9.0f * (f32)i;
  }
  parallel = serial;
  auto step = [](KsEnemy* e, int t) {
    // The displacement depends only on the tick and the enemy's slot, so the order in which lanes
    // run cannot change the input.
    const vec3 v{0.05f * sinf(0.1f * (f32)t + (f32)e->slot), 0.0f, 0.12f};
    if (e->kind >= HUNTER_CHAMPION) guard_legs_step(e, v, 0.01f, nullptr);
    else hunter_gait_step(e, v, nullptr);
    e->position += v;
    e->age += 1.0f / 60.0f;
  };
  for (int t = 0; t < ticks; t++)
    for (int i = 0; i < count; i++) step(&serial[i], t);
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < 4; lane++) {
    // lane is captured by value because the loop variable changes while the thread runs; the rest
    // is shared by reference and outlives the joins.
    lanes.emplace_back([&, lane] {
      // Each lane takes every fourth enemy, such as 1, 5, 9 up to 61 for lane 1, so no record is
      // shared. Neighbouring records belong to different lanes, and lanes may be at different
      // ticks.
      for (int t = 0; t < ticks; t++)
        for (int i = lane; i < count; i += 4) step(&parallel[i], t);
    });
  }
  // All lanes must finish before the comparison reads their records.
  for (auto& th : lanes) th.join();
  EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), sizeof(KsEnemy) * count), 0);
}

}  // namespace
