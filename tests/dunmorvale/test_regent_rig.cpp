// The Regent rig update, the two solvers and the pose solve: guards, clamps, the collapse
// blend, the sword's ground clearance and turn cap, and the fit in a hunter record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/poses/poses.h"

namespace {

RegentRig fresh_rig(f32 facing) {
  RegentRig r;
  std::memset(&r, 0, sizeof(r));
  r.facing = facing;
  r.duel_stage = 1;
  r.phase_length = r.phase_left = 1.3f;
  r.attack_target = vec3{0.0f, 5.0f, -30.0f};
  return r;
}

bool all_finite(const void* p, size_t bytes) {
  const f32* f = static_cast<const f32*>(p);
  for (size_t i = 0; i < bytes / 4; i++) {
    // Integer fields read as floats are finite or denormal; only NaN and infinity fail.
    u32 bits;
    std::memcpy(&bits, &f[i], 4);
    if ((bits & 0x7f800000u) == 0x7f800000u) return false;
  }
  return true;
}

f32 quat_angle(quat a, quat b) { return 2.0f * acosf(fminf(fabsf(qdot(a, b)), 1.0f)); }

// Steps a fighter through idle, wind-up, strike and recover of one attack kind, counting
// the phase clock down as the duel does, and calls `each` after every update.
template <class F>
void run_attack(RegentRig* r, vec3 body, RegentVariant v, u32* tick, u32 kind, F each) {
  struct Phase {
    u32 phase;
    f32 length;
  };
  const Phase phases[] = {{0, 0.3f}, {1, 0.62f}, {2, 0.34f}, {3, 0.52f}};
  for (const Phase& p : phases) {
    r->attack_phase = p.phase;
    r->attack_kind = (u16)kind;
    r->phase_length = r->phase_left = p.length;
    while (r->phase_left > 0.0f) {
      regent_rig_update(r, body, v, ++*tick);
      each(*r);
      r->phase_left = fmaxf(r->phase_left - 1.0f / 60.0f, 0.0f);
    }
  }
  r->attack_count++;
}

TEST(RegentRig, SecondUpdateInTheSameTickChangesNothing) {
  RegentRig r = fresh_rig(0.5f);
  regent_rig_update(&r, vec3{1, 0, 2}, 0, 7);
  r.velocity = vec3{9, 0, 0};
  regent_rig_update(&r, vec3{1, 0, 2}, 0, 8);
  RegentRig before = r;
  regent_rig_update(&r, vec3{4, 0, 9}, 0, 8);
  EXPECT_EQ(std::memcmp(&before, &r, sizeof(r)), 0);
  // Tick 0 is never mistaken for an update already made.
  RegentRig z = fresh_rig(0.5f);
  regent_rig_update(&z, vec3{0, 0, 0}, 1, 0);
  z.facing = 1.5f;
  regent_rig_update(&z, vec3{0, 0, 0}, 1, 0);
  EXPECT_GT(z.yaw, 0.5f);
}

TEST(RegentRig, FirstUpdatePlacesFeetAndSnapsTheBody) {
  RegentRig r = fresh_rig(0.0f);
  const vec3 B{5, 0, 5};
  regent_rig_update(&r, B, 0, 1);
  const f32 s = 2.05f;
  // Home points at rest: half-width 1.09, stagger 1.08, reach 0 (idle clock −1).
  EXPECT_NEAR(r.feet[0].position.x, 5.0f - 1.09f * s, 1e-4f);
  EXPECT_NEAR(r.feet[0].position.z, 5.0f + 1.08f * s, 1e-4f);
  EXPECT_NEAR(r.feet[1].position.x, 5.0f + 1.09f * s, 1e-4f);
  EXPECT_NEAR(r.feet[1].position.z, 5.0f - 1.08f * s, 1e-4f);
  EXPECT_NEAR(r.feet[0].position.y, 0.72f * s, 1e-4f);
  EXPECT_EQ(r.rig_tick, 1u);
  // The body offsets took their targets at once: pelvis about 6 units up.
  EXPECT_GT(r.pelvis_offset.y, 5.0f);
  EXPECT_GT(r.hand_offset.y, 4.0f);
  EXPECT_NEAR(qdot(r.trunk_rotation, r.trunk_rotation), 1.0f, 1e-4f);
  EXPECT_NEAR(qdot(r.blade_rotation, r.blade_rotation), 1.0f, 1e-4f);
}

TEST(RegentRig, HeadingGuardsAndShortWayTurn) {
  RegentRig r = fresh_rig(0.0f);
  regent_rig_update(&r, vec3{0, 0, 0}, 0, 1);
  r.facing = 3.2f;  // 3.2 rad ahead is 3.08 rad behind the short way
  regent_rig_update(&r, vec3{0, 0, 0}, 0, 2);
  EXPECT_LT(r.yaw, 0.0f);
  const f32 yaw = r.yaw;
  r.facing = NAN;
  regent_rig_update(&r, vec3{0, 0, 0}, 0, 3);
  EXPECT_EQ(r.yaw, yaw);
  EXPECT_TRUE(all_finite(&r, offsetof(RegentRig, velocity)));
  RegentPose p;
  regent_rig_pose(&p, &r, vec3{0, 0, 0}, 0, 3, 0.0f);
  EXPECT_TRUE(all_finite(&p, sizeof(p)));
  // A not-a-number facing on the very first update keeps the zero heading.
  RegentRig n = fresh_rig(NAN);
  regent_rig_update(&n, vec3{0, 0, 0}, 2, 1);
  EXPECT_EQ(n.yaw, 0.0f);
  EXPECT_TRUE(all_finite(&n, offsetof(RegentRig, velocity)));
}

TEST(RegentRig, ZeroPhaseLengthIsSafeInEveryPhase) {
  for (u32 phase = 0; phase <= 4; phase++) {
    for (u32 kind : {0u, 3u, 4u, 5u, 6u}) {
      RegentRig r = fresh_rig(1.0f);
      r.attack_phase = phase;
      r.attack_kind = (u16)kind;
      r.phase_length = r.phase_left = 0.0f;
      r.reaction_kind = REACTION_PARRY;
      for (u32 t = 1; t <= 3; t++) regent_rig_update(&r, vec3{0, 0, 0}, phase % 3, t);
      EXPECT_TRUE(all_finite(&r, offsetof(RegentRig, velocity))) << "phase " << phase << " kind " << kind;
      RegentPose p;
      regent_rig_pose(&p, &r, vec3{0, 0, 0}, phase % 3, 3, 0.0f);
      EXPECT_TRUE(all_finite(&p, sizeof(p))) << "phase " << phase << " kind " << kind;
    }
  }
}

TEST(RegentRig, CutStagesAndAttackWeights) {
  // Idle clock −1: nothing swings; well past the strike everything has gone through.
  RegentCutStages a = regent_cut_stages(1.0f, -1.0f, 0.029f, 0.0f);
  EXPECT_FLOAT_EQ(a.cocked, 1.0f);
  EXPECT_FLOAT_EQ(a.swinging, 0.0f);
  EXPECT_FLOAT_EQ(a.through, 0.0f);
  RegentCutStages b = regent_cut_stages(1.0f, 1.0f, 0.029f, 0.25f);
  EXPECT_FLOAT_EQ(b.cocked, 0.0f);
  EXPECT_FLOAT_EQ(b.swinging, 0.0f);
  EXPECT_FLOAT_EQ(b.through, 0.75f);
  RegentRig r = fresh_rig(0.0f);
  r.attack_kind = REGENT_ACID;
  r.attack_phase = 2;
  r.phase_left = 0.0f;
  EXPECT_EQ(regent_finisher_weight(&r), 0.0f);
  r.phase_left = 0.5f;
  EXPECT_EQ(regent_finisher_weight(&r), 1.0f);
  EXPECT_EQ(regent_power_weight(&r), 0.0f);
  r.attack_kind = REGENT_LANCE;
  EXPECT_EQ(regent_power_weight(&r), 1.0f);
  r.attack_phase = 3;
  r.phase_length = 1.0f;
  r.phase_left = 1.0f;  // elapsed 0: still fully on
  EXPECT_EQ(regent_power_weight(&r), 1.0f);
}

TEST(RegentRig, LimbReachIsClampedAlongTheSameDirection) {
  const vec3 root{1, 2, 3};
  const f32 a = 1.8f * 2.05f, b = 2.15f * 2.05f;
  struct Case {
    vec3 dir;
    f32 dist, want;
  } cases[] = {
      {{0, 0, 1}, 100.0f, a + b - 0.001f},
      {{0.6f, 0, -0.8f}, 0.1f, b - a + 0.001f},
      {{0, -1, 0}, 0.0f, b - a + 0.001f},  // target on the root: end stays on the root
      {{0, 1, 0}, 5.0f, 5.0f},
  };
  for (const Case& c : cases) {
    RegentLimb l = regent_limb_solve(root, root + c.dir * c.dist, vec3{0, 0, 1}, quat_identity(), a, b);
    const f32 got = length(l.end - root);
    if (c.dist == 0.0f) {
      EXPECT_FLOAT_EQ(got, 0.0f);
      continue;
    }
    EXPECT_NEAR(got, c.want, 1e-4f);
    EXPECT_NEAR(dot(normalize_or_zero(l.end - root), c.dir), 1.0f, 1e-5f);
    // Both bones keep their lengths.
    EXPECT_NEAR(length(l.joint - root), a, 2e-3f);
    EXPECT_NEAR(length(l.end - l.joint), b, 2e-3f);
  }
  // The upper bone's rotation takes "down" onto the bone.
  RegentLimb l = regent_limb_solve(root, root + vec3{0, -5, 2}, vec3{0, 0, 1}, quat_identity(), a, b);
  const vec3 down = qrot_unit(l.upper_rotation, vec3{0, -1, 0});
  EXPECT_NEAR(dot(down, normalize_or_zero(l.joint - root)), 1.0f, 1e-5f);
  // Straight up takes the half turn about −z.
  RegentLimb up = regent_limb_solve(root, root + vec3{0, 5, 0}, vec3{0, 0, 0}, quat_identity(), a, b);
  EXPECT_NEAR(qrot_unit(up.lower_rotation, vec3{0, -1, 0}).y, 1.0f, 1e-5f);
}

TEST(RegentRig, RestingFeetStayPlanted) {
  RegentRig r = fresh_rig(0.3f);
  for (u32 t = 1; t < 120; t++) {
    r.phase_left = 1.0f;  // idle, waiting
    regent_rig_update(&r, vec3{0, 0, 0}, 2, t);
    ASSERT_LE(r.feet[0].step_length, 0.0f) << t;
    ASSERT_LE(r.feet[1].step_length, 0.0f) << t;
  }
  EXPECT_EQ(r.last_step_foot, 0);
  // A heading change of more than 0.51 rad makes a foot step.
  r.facing = 0.3f + 1.2f;
  for (u32 t = 120; t < 180; t++) regent_rig_update(&r, vec3{0, 0, 0}, 2, t);
  EXPECT_NE(r.last_step_foot, 0);
}

TEST(RegentRig, FastBodyShortensARunningStep) {
  RegentFoot f{};
  f.step_from = vec3{0, 0, 0};
  f.step_to = vec3{0, 0, 2};
  f.step_length = 0.3f;
  f.step_time = 0.15f;
  const f32 s = 1.1f;
  const f32 speed = 2.72f * s / 0.2f;  // L = 0.2 s
  regent_foot_step(&f, 0.0f, s, 1.0f, 0.5f, vec3{0, 0, 2}, vec3{0, 0, speed});
  EXPECT_FLOAT_EQ(f.step_length, 0.2f);
  EXPECT_NEAR(f.step_time, 0.1f + 1.0f / 60.0f, 1e-6f);
  // A planted foot does not move.
  RegentFoot planted{};
  planted.position = vec3{1, 2, 3};
  regent_foot_step(&planted, 1.0f, s, 1.0f, 0.5f, vec3{0, 0, 0}, vec3{10, 0, 0});
  EXPECT_EQ(planted.position.x, 1.0f);
  EXPECT_EQ(planted.foot_yaw, 0.0f);
}

TEST(RegentRig, WalkingFeetAlternateAndFollowTheBody) {
  RegentRig r = fresh_rig(0.0f);
  vec3 B{0, 0, 0};
  u32 switches = 0;
  i32 last = 0;
  for (u32 t = 1; t <= 240; t++) {
    r.velocity = vec3{0, 0, 9.0f};
    r.speed_weight = 1.0f;
    B.z += 9.0f / 60.0f;
    regent_rig_update(&r, B, 1, t);
    if (r.last_step_foot != last && last != 0) switches++;
    last = r.last_step_foot;
  }
  EXPECT_GT(switches, 6u);
  EXPECT_GT(r.gait_weight, 0.5f);
  for (u32 i = 0; i < 2; i++) EXPECT_LT(length(r.feet[i].position - B), 6.0f * 0.89f);
}

TEST(RegentRig, SwordTurnsAtMostItsCapPerTick) {
  for (u32 kind : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
    RegentRig r = fresh_rig(0.0f);
    u32 tick = 0;
    quat prev{};
    bool have = false;
    f32 worst = 0.0f;
    run_attack(&r, vec3{0, 0, 0}, 0, &tick, kind, [&](const RegentRig& now) {
      if (have) worst = fmaxf(worst, quat_angle(prev, now.blade_rotation));
      prev = now.blade_rotation;
      have = true;
    });
    EXPECT_LE(worst, 0.36f + 1e-3f) << "kind " << kind;
    EXPECT_GT(worst, 0.05f) << "kind " << kind;  // the sword did swing
  }
}

TEST(RegentRig, WardenRigLivesInsideItsHunterRecord) {
  KsEnemy e;
  std::memset(&e, 0xa5, sizeof(e));
  std::memset(e.rig, 0, sizeof(e.rig));
  e.rig_variant = 1;
  std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(&e),
                                    reinterpret_cast<unsigned char*>(&e) + sizeof(e));
  RegentRig* r = regent_enemy_rig(&e);
  r->facing = KS_PI;
  u32 tick = 0;
  run_attack(r, vec3{0, 0, -6}, 1, &tick, 1, [](const RegentRig&) {});
  const size_t lo = offsetof(KsEnemy, rig), hi = lo + sizeof(e.rig);
  const unsigned char* now = reinterpret_cast<const unsigned char*>(&e);
  for (size_t i = 0; i < sizeof(e); i++)
    if (i < lo || i >= hi) {
      ASSERT_EQ(now[i], before[i]) << "byte " << i;
    }
  EXPECT_NE(r->rig_tick, 0u);
}

// ---- Pose ---------------------------------------------------------------------------------

RegentRig posed_rig(RegentVariant v, u32 kind) {
  RegentRig r = fresh_rig(0.7f);
  u32 tick = 0;
  run_attack(&r, vec3{2, 0, 3}, v, &tick, kind, [](const RegentRig&) {});
  r.attack_phase = 1;
  r.phase_length = 0.8f;
  r.phase_left = 0.3f;
  regent_rig_update(&r, vec3{2, 0, 3}, v, ++tick);
  return r;
}

TEST(RegentPose, TwoSolvesAreIdenticalAndReadOnly) {
  for (RegentVariant v = 0; v < 3; v++) {
    RegentRig r = posed_rig(v, 2);
    const RegentRig copy = r;
    RegentPose a, b;
    std::memset(&a, 0x11, sizeof(a));
    std::memset(&b, 0x77, sizeof(b));
    regent_rig_pose(&a, &r, vec3{2, 0, 3}, v, 90, 0.3f);
    regent_rig_pose(&b, &r, vec3{2, 0, 3}, v, 90, 0.3f);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(std::memcmp(&r, &copy, sizeof(r)), 0);
    EXPECT_FLOAT_EQ(a.scale, regent_scale(v));
  }
}

TEST(RegentPose, FullFadeCollapsesTheBody) {
  RegentRig r = posed_rig(0, 0);
  r.yaw = 0.9f;
  const vec3 B{4, 1, -2};
  const f32 s = 2.05f;
  RegentPose p;
  regent_rig_pose(&p, &r, B, 0, 10, 1.0f);
  const vec3 want = B + qrot_unit(qy(0.9f), vec3{0, 2.81f, 0.23f} * s);
  EXPECT_NEAR(p.pelvis.x, want.x, 1e-4f);
  EXPECT_NEAR(p.pelvis.y, B.y + 2.81f * s, 1e-4f);
  EXPECT_NEAR(p.pelvis.z, want.z, 1e-4f);
  // Upper body tipped 1.32 rad forward about the heading's x axis.
  EXPECT_LT(quat_angle(p.trunk_rotation, qy(0.9f) * qx(1.32f)), 1e-3f);
  // Hips tipped 0.65 rad: the hips' up axis leans 0.65 rad from vertical.
  const vec3 hip_up = qrot_unit(p.pelvis_rotation, vec3{0, 1, 0});
  EXPECT_NEAR(acosf(hip_up.y), 0.65f, 2e-3f);
  // Foot targets at 0.72·s above the body point (within the legs' reach of the pelvis).
  for (u32 i = 0; i < 2; i++) EXPECT_NEAR(p.legs[i].end.y, B.y + 0.72f * s, 1e-3f);
  // At fade 0 the pelvis is where the rig puts it.
  regent_rig_pose(&p, &r, B, 0, 10, 0.0f);
  const vec3 live = B + qrot_unit(qy(0.9f), r.pelvis_offset * s);
  EXPECT_NEAR(length(p.pelvis - live), 0.0f, 1e-4f);
}

TEST(RegentPose, BladeTipNeverBelowGroundClearance) {
  for (RegentVariant v = 0; v < 3; v++) {
    const f32 s = regent_scale(v);
    RegentRig r = posed_rig(v, 4);
    // A sword driven straight into the ground, and one aimed down and ahead.
    const quat aims[] = {qx(KS_PI), qy(r.yaw) * qx(2.6f), qy(r.yaw + 1.0f) * qx(2.2f), qy(r.yaw) * qx(1.0f)};
    for (const quat& q : aims) {
      r.blade_rotation = q;
      RegentPose p;
      regent_rig_pose(&p, &r, vec3{2, 0, 3}, v, 50, 0.0f);
      const vec3 before = qrot_unit(q, vec3{0, 8.5f, -0.5f});
      const f32 unclamped = p.grip.y + before.y * s;
      EXPECT_NEAR(p.blade_tip.y, fmaxf(unclamped, 0.17f * s), 2e-3f) << "variant " << v;
      const vec3 after = p.blade_tip - p.grip;
      if (before.x * before.x + before.z * before.z > 0.01f) {
        EXPECT_NEAR(atan2f(after.x, after.z), atan2f(before.x, before.z), 1e-3f);
      }
    }
    // Through whole attacks the tip stays above the floor.
    RegentRig live = fresh_rig(0.2f);
    u32 tick = 0;
    for (u32 kind = REGENT_SWEEP; kind <= REGENT_RUPTURE; kind++)
      run_attack(&live, vec3{0, 0, 0}, v, &tick, kind, [&](const RegentRig& now) {
        RegentPose p;
        regent_rig_pose(&p, &now, vec3{0, 0, 0}, v, tick, 0.0f);
        ASSERT_GE(p.blade_tip.y, 0.17f * s - 2e-3f) << "kind " << kind;
      });
  }
}

TEST(RegentPose, ReactionKeepsTheFreeHandOffThePommel) {
  RegentRig r = posed_rig(0, 0);
  r.attack_phase = 0;
  r.phase_left = 0.5f;
  r.phase_length = 0.5f;
  const vec3 B{2, 0, 3};
  RegentPose calm, react;
  regent_rig_pose(&calm, &r, B, 0, 20, 0.0f);
  r.reaction_timer = 0.32f;
  regent_rig_pose(&react, &r, B, 0, 20, 0.0f);
  const f32 s = 2.05f;
  const vec3 pommel = react.grip + qrot_unit(react.blade_rotation, vec3{0, -0.76f, 0} * s);
  const vec3 pommel_calm = calm.grip + qrot_unit(calm.blade_rotation, vec3{0, -0.76f, 0} * s);
  // Calm: the free hand reaches toward the pommel; reacting: it stays at its own target.
  EXPECT_LT(length(calm.free_arm.end - pommel_calm), length(react.free_arm.end - pommel));
}

}  // namespace
