// The pilot frame: base and body pose, arc sword, arms and gun, legs and foot contacts.
#include <cstring>

#include "pose_fixture.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Checks the procedural pose of the pilot's mech against known distances, weights and curves. Most
// tests edit a run, take a fresh read of it through pilot_pose_reads and build a base or body
// pose, which the blade, arm, gun and leg functions then take as input. A pose does not follow
// later edits to the run, so tests rebuild it when the change should show and keep the old one
// when it should not. Foot contacts differ: they update the stance and events kept in the run, so
// their tests step the tick in a loop.
bool all_zero(const void* p, size_t n) {
  const unsigned char* b = (const unsigned char*)p;
  // Compares bytes, not values: a float of -0.0 has its sign bit set and fails, and padding bytes
  // count as well.
  for (size_t i = 0; i < n; i++)
    if (b[i]) return false;
  return true;
}

// A slash in the middle of its swing (swing progress 0.2) with the sword drawn.
std::unique_ptr<KsRun> slashing_run() {
  auto run = make_run();
  run->motion.sword_blend = 1.0f;
  run->sword.sword_drawn = 1;
  // Tests pass 0.2 to blade_pose as the progress of this swing, so a change to the 12 ticks needs
  // the same change there.
  run->sword.slash_tick = run->tick - 12;
  run->sword.swing_phase = 0.55f;
  return run;
}

TEST(MechPose, RestPoseStandsOnThePilot) {
  auto run = make_run();
  MechPose p;
  mech_base_pose_now(&p, pilot_pose_reads(*run));
  EXPECT_TRUE(all_zero(&p.weights, sizeof(p.weights)));
  const f32 tt = run->motion.flow_clock + run->mission_time;
  EXPECT_NEAR(p.pelvis.x, run->pilot_position.x, 1e-5f);
  // The idle sway is a sine of 0.042 m, so the pelvis rides between 7.098 and 7.182 m above the
  // pilot's position.
  EXPECT_NEAR(p.pelvis.y, run->pilot_position.y + 6.98f + 0.042f * sinf(2.4f * tt) + 0.16f, 1e-5f);
  EXPECT_NEAR(p.pelvis.z, run->pilot_position.z, 1e-4f);
  EXPECT_EQ(p.reach.x, 0.0f);
  EXPECT_EQ(p.reach.y, 0.0f);
  EXPECT_EQ(p.reach.z, 0.0f);
  // The absolute value is needed because a quaternion and its negative are the same rotation.
  EXPECT_NEAR(fabsf(qdot(p.hip_rot, p.body_rot)), 1.0f, 1e-6f);
  EXPECT_EQ(p.slash, 0.0f);
  EXPECT_EQ(p.sweep, 1.0f);  // swing side 0, no swing running
  run->sword.second_swing = 1;
  mech_base_pose_now(&p, pilot_pose_reads(*run));
  EXPECT_EQ(p.sweep, 0.0f);
}

TEST(MechPose, HipJointsAre1454Apart) {
  auto run = make_run();
  const MechPose p = mech_body_pose(pilot_pose_reads(*run));
  // A distance between the two joints does not depend on where the pilot stands or faces.
  EXPECT_NEAR(dist(mech_hip_point(&p, 1.0f), mech_hip_point(&p, -1.0f)), 1.454f, 1e-5f);
}

TEST(MechPose, HitPushesThePelvisAgainstTheHit) {
  auto run = make_run();
  MechPose rest;
  mech_base_pose_now(&rest, pilot_pose_reads(*run));
  // The tick and clocks stay as they were for the rest pose, so the idle sway cancels in the
  // differences below.
  run->pilot_hit.hit_tick = run->tick - 2;
  run->pilot_hit.hit_strength = 1.0f;
  run->pilot_hit.hit_dir = vec3{1, 0, 0};
  MechPose hit;
  mech_base_pose_now(&hit, pilot_pose_reads(*run));
  const f32 fl = hit_flinch_curve(run->pilot_hit.hit_tick, run->pilot_hit.hit_strength, run->tick, run->module_levels[MODULE_DAMPERS]);
  // With a flinch of 0 both expected offsets would be 0 and the test would pass without any push.
  ASSERT_GT(fl, 0.0f);
  EXPECT_NEAR(hit.pelvis.x - rest.pelvis.x, -0.36f * fl, 1e-5f);
  EXPECT_NEAR(hit.pelvis.y - rest.pelvis.y, -0.37f * fl, 1e-5f);
}

TEST(BladePose, BelowTheWeightFloorEveryOtherFieldIsZero) {
  auto run = make_run();
  MechPose p;
  mech_base_pose_now(&p, pilot_pose_reads(*run));
  const BladePose b = blade_pose(pilot_pose_reads(*run), p, 0.9f);
  // The check covers the weight too: under the floor the whole struct is zero, not just faint.
  EXPECT_TRUE(all_zero(&b, sizeof(b)));
}

TEST(BladePose, BladeLengthAtFullWeightAndWideSlash) {
  auto run = slashing_run();
  MechPose p;
  mech_base_pose_now(&p, pilot_pose_reads(*run));
  BladePose b = blade_pose(pilot_pose_reads(*run), p, 0.2f);
  EXPECT_EQ(b.weight, 1.0f);
  EXPECT_NEAR(b.length, 13.4f, 1e-5f);
  run->sword.dash_slash = 1;
  // blade_pose reads the run and the pose together, so the pose is rebuilt to match the dash
  // slash.
  mech_base_pose_now(&p, pilot_pose_reads(*run));
  b = blade_pose(pilot_pose_reads(*run), p, 0.2f);
  EXPECT_NEAR(b.length, 19.6f, 1e-5f);
}

TEST(BladePose, WithinTheDashWindowWeightFollowsTheDashAlone) {
  auto run = make_run();
  run->kick_slash.kick_slash_tick = run->tick - 5;
  MechPose p;
  mech_base_pose_now(&p, pilot_pose_reads(*run));
  // Five ticks into a seven-tick ramp. The two calls differ only in swing progress, 0 and 0.6, and
  // must give the same weight.
  const f32 expect = sat_s(5.0f / 7.0f);
  EXPECT_NEAR(blade_pose(pilot_pose_reads(*run), p, 0.0f).weight, expect, 1e-6f);
  EXPECT_NEAR(blade_pose(pilot_pose_reads(*run), p, 0.6f).weight, expect, 1e-6f);
}

TEST(BladePose, RestingSwordHoldsTheLeftGripBehindTheRight) {
  auto run = slashing_run();
  MechPose p;
  mech_base_pose_now(&p, pilot_pose_reads(*run));
  const BladePose b = blade_pose(pilot_pose_reads(*run), p, 0.2f);
  // The fixed 1.05 m spacing is claimed for a rest weight of 0 only, so the test stops here if the
  // setup stops giving that.
  ASSERT_EQ(b.rest_weight, 0.0f);
  EXPECT_VEC_NEAR(b.left_grip, b.right_grip - b.dir * 1.05f, 2e-4f);
  EXPECT_NEAR(length(b.dir), 1.0f, 1e-5f);
}

TEST(BladePose, LeftGripIsNeverNaN) {
  // Random runs over the inputs that move the grips, including the holds that bring the
  // left grip next to the shoulder; every grip stays finite.
  u32 state = 12345u;
  auto rnd = [&](f32 lo, f32 hi) {
    // The multiply and add wrap at 32 bits, and the top 24 bits become a fraction from 0 up to but
    // not including 1, which a float holds exactly. The seed is fixed, so a failing i comes back
    // on each run; an added or removed draw shifts all the values after it.
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * (f32)(state >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 4000; i++) {
    auto run = slashing_run();
    run->pilot_yaw = rnd(-3.0f, 3.0f);
    run->sword.slash_follow = rnd(-1.0f, 1.0f);
    run->motion.sword_blend = rnd(0.0f, 1.0f);
    run->motion.fore_speed = rnd(-1.0f, 1.0f);
    run->motion.side_speed = rnd(-1.0f, 1.0f);
    run->camera.arm_yaw_offset = rnd(-1.0f, 1.0f);
    run->camera.arm_pitch_offset = rnd(-1.0f, 1.0f);
    run->motion.aim_pitch_offset = rnd(-0.3f, 0.4f);
    run->results.result_pose[2] = rnd(-0.5f, 1.0f);
    run->results.result_pose[3] = rnd(-1.0f, 1.0f);
    run->motion.air_weight = rnd(0.0f, 1.0f);
    // The divisors 3, 4, 5 and 7 share no factor, so the special cases meet in all combinations
    // every 420 runs, and 4000 runs cover them over nine times. At i = 0 all four are on.
    run->motion.stomping = i % 3 == 0;
    run->motion.fall_tick = i % 4 == 0 ? run->sword.slash_tick : 0;
    // The cast drops the fraction, giving a touchdown 0 to 39 ticks ago.
    run->motion.touchdown_tick = run->tick - (u32)rnd(0.0f, 40.0f);
    run->loco.stomp_fall_weight = rnd(0.0f, 1.0f);
    run->kick_slash.kick_slash_tick = i % 5 == 0 ? run->tick - (u32)rnd(0.0f, 40.0f) : 0;
    run->sword.piston_tick = i % 7 == 0 ? run->sword.slash_tick : 0;
    // Braces evaluate their parts left to right, so the two draws keep their order on any
    // compiler; as function arguments they might not.
    run->sword.piston_dir = vec3{rnd(-1, 1), 0.0f, rnd(-1, 1)};
    MechPose p;
    mech_base_pose_now(&p, pilot_pose_reads(*run));
    const f32 ph = rnd(0.0f, 0.75f);
    const BladePose b = blade_pose(pilot_pose_reads(*run), p, ph);
    ASSERT_TRUE(finite3(b.left_grip)) << i;
    ASSERT_TRUE(finite3(b.right_grip)) << i;
    ASSERT_TRUE(std::isfinite(b.length)) << i;
  }
}

TEST(BladePose, LeftGripIsFiniteWhereTheTwoSpheresDoNotMeet) {
  // Poses whose shoulders swing close to the grip: the left shoulder and the right grip end
  // up nearer than 2.16 m (or coincide), where the two spheres have no common circle.
  u32 state = 777u;
  auto rnd = [&](f32 lo, f32 hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * (f32)(state >> 8) / 16777216.0f;
  };
  int near = 0;
  for (int i = 0; i < 3000; i++) {
    auto run = slashing_run();
    run->motion.sword_blend = rnd(0.0f, 1.0f);
    run->sword.slash_follow = rnd(-1.0f, 1.0f);
    MechPose p;
    mech_base_pose_now(&p, pilot_pose_reads(*run));
    // The pose is overwritten directly, beyond what the run gave it, to throw the shoulders close
    // to the grip.
    p.gait[2] = rnd(-4.0f, 4.0f);
    p.gait[3] = rnd(-4.0f, 4.0f);
    p.ready = rnd(-3.0f, 3.0f);
    // Four free draws are not a rotation until they are scaled to unit length.
    p.hip_rot = qnormalize(quat{rnd(-1, 1), rnd(-1, 1), rnd(-1, 1), rnd(-1, 1)});
    const BladePose b = blade_pose(pilot_pose_reads(*run), p, rnd(0.0f, 0.75f));
    ASSERT_TRUE(finite3(b.left_grip)) << i;
    // blade_pose has already returned, so this affects only the distance below, which is measured
    // with no reach in the pose.
    p.reach = vec3{0, 0, 0};
    if (dist(b.right_grip, mech_shoulder_point(&p, 1.0f) + vec3{0, 0, 0}) < 2.16f) near++;
  }
  // Proves that the hard case came up; without it the loop could pass on easy poses alone.
  EXPECT_GT(near, 0);
}

TEST(MechArms, ElbowIsExactlyOneUpperArmFromTheShoulder) {
  auto run = slashing_run();
  const MechPose p = mech_body_pose(pilot_pose_reads(*run));
  BladePose b = blade_pose(pilot_pose_reads(*run), p, 0.2f);
  for (f32 s : {-1.0f, 1.0f}) {
    const MechArmPose arm = mech_arm_pose(pilot_pose_reads(*run), &p, &b, s);
    EXPECT_NEAR(dist(arm.elbow, mech_shoulder_point(&p, s)), 1.4447f, 1e-4f);
  }
  // A grip out of reach is still solved with the clamped distance.
  b.left_grip = b.left_grip + vec3{30, 0, 0};
  // Side 1 is the arm that holds the left grip. Moving that grip 30 m away must not stretch the
  // upper arm.
  const MechArmPose far = mech_arm_pose(pilot_pose_reads(*run), &p, &b, 1.0f);
  EXPECT_NEAR(dist(far.elbow, mech_shoulder_point(&p, 1.0f)), 1.4447f, 1e-4f);
}

TEST(MechArms, GunWeightAndMuzzleDistance) {
  auto run = make_run();
  run->gun.gun_raise = 0.9f;
  run->gun.aim_point = run->pilot_position + run->motion.pilot_forward * 40.0f;
  run->gun.aim_dir = run->motion.pilot_forward;
  MechPose p = mech_body_pose(pilot_pose_reads(*run));
  MechGunPose g = mech_gun_arm_pose(pilot_pose_reads(*run), &p);
  EXPECT_EQ(g.weight, 1.0f);
  EXPECT_NEAR(dist(g.muzzle, g.grip), 5.33f, 1e-4f);
  run->kit = 3;
  select_sunbreak(run.get());
  // Only the weapon has changed, so the pose is reused; the longer gun moves the muzzle from 5.33
  // to 5.5 m from the grip.
  g = mech_gun_arm_pose(pilot_pose_reads(*run), &p);
  EXPECT_NEAR(dist(g.muzzle, g.grip), 5.5f, 1e-4f);
  run->motion.sword_blend = 1.0f;
  p = mech_body_pose(pilot_pose_reads(*run));
  // The gun is still raised to 0.9, but a full sword blend takes the arm away from it.
  EXPECT_EQ(mech_gun_arm_pose(pilot_pose_reads(*run), &p).weight, 0.0f);
}

TEST(MechArms, SunbreakFlourishPeaksMidwayAndEndsAtSixteen) {
  auto run = make_run();
  MechPose p;
  // Built once and kept while the tick moves, so the idle sway cannot alter the arm and any
  // difference comes from the flourish.
  mech_base_pose_now(&p, pilot_pose_reads(*run));
  const quat rest = mech_upper_arm_rotation(pilot_pose_reads(*run), &p, -1.0f);
  select_sunbreak(run.get());  // selected at this tick
  run->tick += 7;
  const quat peak = mech_upper_arm_rotation(pilot_pose_reads(*run), &p, -1.0f);
  // The dot of two unit quaternions is the cosine of half the angle between them, so 1e-3 asks for
  // a turn of at least about 0.09 rad, or 5 degrees.
  EXPECT_GT(1.0f - fabsf(qdot(qnormalize(rest), qnormalize(peak))), 1e-3f);
  run->tick += 9;
  const quat after = mech_upper_arm_rotation(pilot_pose_reads(*run), &p, -1.0f);
  // Tick 7 + 9 = 16 after the selection. Exact bytes are compared because the flourish must be
  // gone, not merely small.
  EXPECT_EQ(std::memcmp(&rest, &after, sizeof(quat)), 0);
  run->tick -= 9;
  // Back at tick 7, where the flourish showed; holding fire must suppress it completely.
  run->controls.fire_held = 1;
  const quat held = mech_upper_arm_rotation(pilot_pose_reads(*run), &p, -1.0f);
  EXPECT_EQ(std::memcmp(&rest, &held, sizeof(quat)), 0);
}

TEST(MechLegs, WalkingTouchdownsRaiseTheFootstepOnceEach) {
  auto run = make_run();
  run->motion.ground_speed = 6.0f;
  run->motion.move_weight = 1.0f;
  int right = 0, left = 0;
  for (int t = 0; t < 300; t++) {
    const f32 prev = run->motion.gait_phase;
    run->motion.gait_phase = run->motion.gait_phase + 0.013f;
    // Keeps the phase in 0 to 1. The wrap is what the right foot's landing is recognised by.
    run->motion.gait_phase -= floorf(run->motion.gait_phase);
    run->tick++;
    // Cleared each tick so that a footstep seen below belongs to this tick.
    run->run_events = 0;
    mech_foot_contacts(&run->stance, &run->run_events, pilot_pose_reads(*run), 0, 0.0f);
    mech_pose_lean(&run->stance, &run->run_events, &run->motion.turn_step_timer, pilot_pose_reads(*run), 0, prev);
    if (run->run_events & KS_EVENT_FOOTSTEP) {
      // A positive foot_side is the right foot here, while side 1 in the arm functions takes the
      // left grip.
      if (run->stance.foot_side > 0.0f) {
        right++;
        EXPECT_LT(run->motion.gait_phase, prev);  // the right foot lands when the phase wraps
      } else {
        left++;
        EXPECT_TRUE(prev < 0.5f && run->motion.gait_phase >= 0.5f);
      }
    }
  }
  // 300 ticks at 0.013 per tick: 3.9 cycles.
  EXPECT_EQ(right, 3);
  EXPECT_EQ(left, 4);
}

TEST(MechLegs, TurnStepLastsElevenTicksAtMostPoint26PerTick) {
  auto run = make_run();
  int steps_seen = 0, longest = 0, current = 0;
  f32 prev_yaw[2] = {0, 0};
  for (int t = 0; t < 80; t++) {
    // Turns 40 * 0.06 = 2.4 rad, then holds still for 40 ticks so that a step under way can
    // finish.
    const f32 dy = t < 40 ? 0.06f : 0.0f;
    run->pilot_yaw += dy;
    run->tick++;
    run->run_events = 0;
    const u32 before = run->stance.step_count;
    mech_foot_contacts(&run->stance, &run->run_events, pilot_pose_reads(*run), 0, dy);
    if (t > 0 && run->stance.turn_stepping) {
      // The difference is wrapped so that a yaw crossing the half turn does not look like a jump
      // of a full turn. The first tick is skipped, as prev_yaw holds no real yaw yet.
      for (int s = 0; s < 2; s++) EXPECT_LE(fabsf(wrap_angle(run->stance.feet[s].yaw - prev_yaw[s])), 0.26f + 1e-6f);
    }
    // Counts ticks that began with a step running. The tick that starts a step is left out and the
    // one that lands it is included, which makes 11.
    if (before > 0) current++;
    if (before > 0 && run->stance.step_count == 0) {
      steps_seen++;
      longest = current > longest ? current : longest;
      EXPECT_EQ(current, 11);
      EXPECT_TRUE(run->run_events & KS_EVENT_FOOTSTEP);
      current = 0;
    }
    prev_yaw[0] = run->stance.feet[0].yaw;
    prev_yaw[1] = run->stance.feet[1].yaw;
  }
  // The checks on length and footstep sit inside a branch, so at least one finished step is
  // required.
  EXPECT_GT(steps_seen, 0);
}

TEST(MechLegs, SmallEqualLagsTakeNoStep) {
  auto run = make_run();
  for (int t = 0; t < 5; t++) {
    // Five ticks add up to a lag of only 0.25 rad on both feet, too little to start a step.
    run->pilot_yaw += 0.05f;
    mech_foot_contacts(&run->stance, &run->run_events, pilot_pose_reads(*run), 0, 0.05f);
    EXPECT_EQ(run->stance.step_count, 0u);
  }
}

TEST(MechLegs, LegBeyondReachIsStraightAndStopsAtTheReach) {
  auto run = make_run();
  const MechPose p = mech_body_pose(pilot_pose_reads(*run));
  const vec3 hip = mech_hip_point(&p, -1.0f);
  // A planted foot makes the leg aim at the recorded position. That point is about 12.05 m from
  // the hip, nearly twice the leg's reach.
  run->stance.feet[0].planted = 1;
  run->stance.feet[0].pos = hip + vec3{0.5f, -12.0f, 1.0f};
  const MechLegPose leg = mech_leg_pose(pilot_pose_reads(*run), &p, -1.0f, hip);
  EXPECT_NEAR(dist(leg.foot, hip), 6.277f, 1e-4f);
  // Thigh 3.0 and shin 3.28 reach 6.28: at 6.277 the knee stays within 0.1 m of the line.
  const vec3 n = normalize_or_zero(leg.foot - hip);
  const vec3 k = leg.knee - hip;
  // Removing the part of k along n leaves the knee's distance from the hip-foot line. Sides of
  // 3.0, 3.28 and 6.277 put it about 0.097 m out, just inside the limit.
  EXPECT_LT(length(k - n * dot(k, n)), 0.1f);
  EXPECT_NEAR(dist(leg.knee, hip), 3.0f, 1e-4f);
  // Straight above the hip: the thigh takes the half turn instead of dividing by zero.
  run->stance.feet[0].pos = hip + vec3{0.0f, 4.0f, 0.0f};
  const MechLegPose up = mech_leg_pose(pilot_pose_reads(*run), &p, -1.0f, hip);
  EXPECT_TRUE(finite3(up.knee));
  EXPECT_TRUE(std::isfinite(up.thigh_rot.w));
}

TEST(MechPose, SlashArcSamplesClampToTheRecordedTicks) {
  auto run = make_run();
  for (u32 k = 0; k < 12; k++) {
    // Each slot stores its own index, in x for the tip and in y for the inner point, so a result
    // names the slot it came from and a mix-up of the two shows.
    run->sword.blade_history[k].tip = vec3{(f32)k, 0, 0};
    run->sword.blade_history[k].inner = vec3{0, (f32)k, 0};
  }
  run->sword.blade_history_count = 3;
  // The history is a ring of 12 indexed by tick. With three entries the valid ages are 0 to 2: a
  // tick of 100 would give slot 4 as newest and slot 2 as oldest, and ages 7 and 9.5 both fall
  // back to the oldest.
  const u32 newest = run->tick % 12u, oldest = (run->tick - 2u) % 12u;
  vec3 tip, inner;
  slash_arc_sample(pilot_pose_reads(*run), 0.0f, &tip, &inner);
  EXPECT_EQ(tip.x, (f32)newest);
  EXPECT_EQ(inner.y, (f32)newest);
  slash_arc_sample(pilot_pose_reads(*run), 7.0f, &tip, &inner);
  EXPECT_EQ(tip.x, (f32)oldest);
  slash_arc_sample(pilot_pose_reads(*run), 9.5f, &tip, &inner);
  EXPECT_EQ(tip.x, (f32)oldest);
}

TEST(MechPose, JetsTiltOnTheGroundAndAimInFlight) {
  auto run = make_run();
  const quat q = quat_identity();
  const quat ground = jet_rotation(pilot_pose_reads(*run), q);
  // These parts are a turn of about -1.03 rad around x, since sin(0.515) is 0.4925 and cos(0.515)
  // is 0.8703.
  EXPECT_NEAR(ground.x, -0.49253485f, 1e-7f);
  EXPECT_NEAR(ground.w, 0.8702927f, 1e-7f);
  // Thrust and a dash direction together move the jets off their ground tilt; the result must
  // still be a unit quaternion.
  run->motion.thrust_level = 0.6f;
  run->motion.dash_dir = run->motion.pilot_forward;
  const quat flight = jet_rotation(pilot_pose_reads(*run), q);
  EXPECT_NEAR(qdot(flight, flight), 1.0f, 1e-5f);
  EXPECT_GT(1.0f - fabsf(qdot(flight, ground)), 1e-3f);
}

TEST(BladePose, FingersStayStraightBelowTheirThreshold) {
  // The braces zero the other fields, so the finger depends only on what is set below.
  BladePose b{};
  b.blade_rot = qy(0.3f);
  b.left_grip = vec3{1, 2, 3};
  b.rest_weight = 0.0f;
  vec3 point;
  quat rot;
  blade_finger_pose(&b, 1, &point, &rot);
  EXPECT_VEC_NEAR(point, b.left_grip, 1e-6f);
  EXPECT_NEAR(fabsf(qdot(rot, b.blade_rot)), 1.0f, 1e-6f);
  b.rest_weight = 1.0f;
  // At full rest weight the finger must leave the grip point by more than a millimetre.
  blade_finger_pose(&b, 2, &point, &rot);
  EXPECT_GT(dist(point, b.left_grip), 1e-3f);
}

TEST(MechPose, RepeatedCallsAreBitIdentical) {
  auto run = slashing_run();
  run->gun.gun_raise = 0.5f;
  run->motion.move_weight = 0.4f;
  run->motion.gait_phase = 0.3f;
  // A kick slash, a raised gun and a half-blended walk are switched on together so that more of
  // the pose code takes part.
  run->kick_slash.kick_slash_tick = run->tick - 30;
  run->kick_slash.kick_slash_turn = 0.4f;
  const MechPose a = mech_body_pose(pilot_pose_reads(*run));
  const MechPose b = mech_body_pose(pilot_pose_reads(*run));
  // Comparing bytes also catches fields or padding left unset, which could differ between calls
  // even when the visible values agree.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  const BladePose ba = blade_pose(pilot_pose_reads(*run), a, 0.2f), bb = blade_pose(pilot_pose_reads(*run), b, 0.2f);
  EXPECT_EQ(std::memcmp(&ba, &bb, sizeof(ba)), 0);
  const MechGunPose ga = mech_gun_arm_pose(pilot_pose_reads(*run), &a), gb = mech_gun_arm_pose(pilot_pose_reads(*run), &b);
  EXPECT_EQ(std::memcmp(&ga, &gb, sizeof(ga)), 0);
  const MechLegPose la = mech_leg_pose(pilot_pose_reads(*run), &a, 1.0f, mech_hip_point(&a, 1.0f));
  const MechLegPose lb = mech_leg_pose(pilot_pose_reads(*run), &b, 1.0f, mech_hip_point(&b, 1.0f));
  EXPECT_EQ(std::memcmp(&la, &lb, sizeof(la)), 0);
}

}  // namespace
