// Cost of the pose functions per call, and the quaternion helpers they are built on side by
// side with Eigen's Quaternionf doing the same job.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cstring>
#include <memory>
#include <vector>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Times pose solves and gait steps on hand-filled state, then four quaternion operations in pairs
// of rows, the project's helper beside Eigen. The two builders zero a whole record and then set
// the fields that put a pilot or an enemy in mid-motion, so each run starts from the same input.
// Step rows also move the enemy between calls. The quaternion rows walk one shared table of 1024
// inputs, so both libraries work on the same numbers.
std::unique_ptr<KsRun> busy_run() {
  auto run = std::make_unique<KsRun>();
  std::memset(run.get(), 0, sizeof(KsRun));
  run->tick = 5000;
  run->mission_time = 5000.0f / 60.0f;
  run->pilot_yaw = 0.6f;
  run->motion.pilot_forward = vec3{sinf(0.6f), 0, cosf(0.6f)};
  run->motion.pilot_right = vec3{-cosf(0.6f), 0, sinf(0.6f)};
  run->motion.move_dir = run->motion.pilot_forward;
  run->motion.move_weight = 0.7f;
  run->motion.ground_speed = 9.0f;
  run->motion.gait_phase = 0.3f;
  run->gun.gun_raise = 0.6f;
  run->gun.gun_ready = 0.5f;
  run->motion.sword_blend = 0.4f;
  run->sword.slash_tick = run->tick - 14;
  run->sword.swing_phase = 0.5f;
  run->gun.aim_dir = run->motion.pilot_forward;
  run->gun.aim_point = run->motion.pilot_forward * 40.0f;
  return run;
}

// The index spreads enemies apart as well as naming the slot: i = 3 gives yaw 0.9 and x = 6.
// Fields not set here stay zero from the memset, which therefore has to come first.
KsEnemy walking_enemy(u32 kind, u32 i) {
  KsEnemy e;
  std::memset(&e, 0, sizeof(e));
  e.kind = kind;
  e.variant = i;
  e.slot = i;
  e.yaw = 0.3f * (f32)i;
  e.position = vec3{2.0f * (f32)i, 0, 0};
  e.age = 3.0f;
  e.move_weight = 0.8f;
  e.run_weight = 0.4f;
  return e;
}

void BM_mech_body_pose(benchmark::State& state) {
  auto run = busy_run();
  for (auto _ : state) {
    // The call to pilot_pose_reads sits inside the loop, so its cost is part of this row.
    MechPose p = mech_body_pose(pilot_pose_reads(*run));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_mech_body_pose);

void BM_blade_pose(benchmark::State& state) {
  auto run = busy_run();
  MechPose p;
  // The base pose is solved once, outside the timed loop; blade_pose only takes it as input.
  mech_base_pose_now(&p, pilot_pose_reads(*run));
  for (auto _ : state) {
    BladePose b = blade_pose(pilot_pose_reads(*run), p, 0.25f);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_blade_pose);

void BM_mech_gun_arm_pose(benchmark::State& state) {
  auto run = busy_run();
  // Cleared before the body pose is solved, so that the pose and the timed gun arm call see the
  // same blend.
  run->motion.sword_blend = 0.0f;
  const MechPose p = mech_body_pose(pilot_pose_reads(*run));
  for (auto _ : state) {
    MechGunPose g = mech_gun_arm_pose(pilot_pose_reads(*run), &p);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_mech_gun_arm_pose);

void BM_hunter_full_pose(benchmark::State& state) {
  KsEnemy e = walking_enemy(0, 3);
  // One untimed step, so the pose is solved for an enemy that has been through the gait code
  // rather than one fresh from the builder.
  hunter_gait_step(&e, vec3{0, 0, 0.15f}, nullptr);
  for (auto _ : state) {
    HunterBodyPose p = hunter_full_pose(&e);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_hunter_full_pose);

void BM_hunter_gait_step(benchmark::State& state) {
  KsEnemy e = walking_enemy(1, 4);
  const vec3 v{0.03f, 0, 0.15f};
  for (auto _ : state) {
    hunter_gait_step(&e, v, nullptr);
    // Moves by the same v that the step was given, keeping position and reported motion in
    // agreement from one iteration to the next.
    e.position += v;
    // The step's result is left in e instead of being returned, so this barrier makes the compiler
    // treat the writes as observed.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_hunter_gait_step);

void BM_guard_legs_step(benchmark::State& state) {
  KsEnemy e = walking_enemy(4, 2);
  const vec3 v{0.02f, 0, 0.1f};
  for (auto _ : state) {
    guard_legs_step(&e, v, 0.004f, nullptr);
    e.position += v;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_guard_legs_step);

// ---- quaternion helpers against Eigen ----------------------------------------------------------

constexpr int N = 1024;

// Index i holds the same values in both forms: a, b, v, w for the project's types and ea, eb, ev,
// ew for Eigen's.
struct QuatData {
  std::vector<quat> a, b;
  std::vector<vec3> v, w;
  std::vector<Eigen::Quaternionf> ea, eb;
  std::vector<Eigen::Vector3f> ev, ew;
  QuatData() {
    for (int i = 0; i < N; i++) {
      const f32 t = 0.37f * (f32)i;
      // The last component stays between 0.5 and 2.5, so the length handed to qnormalize can't be
      // zero.
      quat qa = qnormalize(quat{sinf(t), cosf(1.3f * t), sinf(0.7f * t + 1.0f), 1.5f + cosf(t)});
      quat qb = qnormalize(quat{cosf(0.9f * t), sinf(1.1f * t), 0.3f, 1.2f + sinf(t)});
      vec3 va{sinf(t), cosf(0.5f * t), 0.4f + sinf(2.0f * t)};
      vec3 vb{cosf(1.7f * t), 0.2f, sinf(0.3f * t) - 0.5f};
      a.push_back(qa);
      b.push_back(qb);
      v.push_back(va);
      w.push_back(vb);
      // Eigen's four-scalar constructor takes w first.
      ea.emplace_back(qa.w, qa.x, qa.y, qa.z);
      eb.emplace_back(qb.w, qb.x, qb.y, qb.z);
      ev.emplace_back(va.x, va.y, va.z);
      ew.emplace_back(vb.x, vb.y, vb.z);
    }
  }
};
const QuatData& data() {
  // Built on the first call. Rows fetch the reference before their loop, so construction is never
  // timed.
  static QuatData d;
  return d;
}

void BM_quat_mul_qn(benchmark::State& state) {
  const QuatData& d = data();
  int i = 0;
  for (auto _ : state) {
    quat r = d.a[i] * d.b[i];
    benchmark::DoNotOptimize(r);
    // Wraps without a division: 1023 + 1 = 1024, and 1024 & 1023 = 0. This needs N to be a power
    // of two.
    i = (i + 1) & (N - 1);
  }
}
BENCHMARK(BM_quat_mul_qn);

void BM_quat_mul_eigen(benchmark::State& state) {
  const QuatData& d = data();
  int i = 0;
  for (auto _ : state) {
    Eigen::Quaternionf r = d.ea[i] * d.eb[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (N - 1);
  }
}
BENCHMARK(BM_quat_mul_eigen);

void BM_quat_rotate_qn(benchmark::State& state) {
  const QuatData& d = data();
  int i = 0;
  for (auto _ : state) {
    vec3 r = qrot(d.a[i], d.v[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (N - 1);
  }
}
BENCHMARK(BM_quat_rotate_qn);

void BM_quat_rotate_eigen(benchmark::State& state) {
  const QuatData& d = data();
  int i = 0;
  for (auto _ : state) {
    // Eigen's rotation expects a unit quaternion; the normalisation here runs on every pass and
    // counts in this row.
    Eigen::Vector3f r = d.ea[i].normalized() * d.ev[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (N - 1);
  }
}
BENCHMARK(BM_quat_rotate_eigen);

void BM_quat_slerp_qn(benchmark::State& state) {
  const QuatData& d = data();
  int i = 0;
  for (auto _ : state) {
    quat r = slerp(d.a[i], d.b[i], 0.37f);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (N - 1);
  }
}
BENCHMARK(BM_quat_slerp_qn);

void BM_quat_slerp_eigen(benchmark::State& state) {
  const QuatData& d = data();
  int i = 0;
  for (auto _ : state) {
    // Eigen takes the fraction first and starts from the object, so this matches slerp(a, b,
    // 0.37).
    Eigen::Quaternionf r = d.ea[i].slerp(0.37f, d.eb[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (N - 1);
  }
}
BENCHMARK(BM_quat_slerp_eigen);

void BM_quat_from_to_qn(benchmark::State& state) {
  const QuatData& d = data();
  int i = 0;
  for (auto _ : state) {
    quat r = quat_from_to(d.v[i], d.w[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (N - 1);
  }
}
BENCHMARK(BM_quat_from_to_qn);

void BM_quat_from_to_eigen(benchmark::State& state) {
  const QuatData& d = data();
  int i = 0;
  for (auto _ : state) {
    // FromTwoVectors normalises its arguments itself, so the table's vectors can be passed at
    // their raw lengths.
    Eigen::Quaternionf r = Eigen::Quaternionf::FromTwoVectors(d.ev[i], d.ew[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (N - 1);
  }
}
BENCHMARK(BM_quat_from_to_eigen);

}  // namespace

BENCHMARK_MAIN();
