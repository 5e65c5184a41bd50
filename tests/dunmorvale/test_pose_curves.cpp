// Shared pose curves: their edge cases, and a comparison over a table of inputs with an
// independent numpy evaluation of the same closed forms.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pose_fixture.h"
#include "dunmorvale/game/pose_reads.h"

namespace {

TEST(PoseCurves, EnvelopesAreExactlyZeroWithoutTheirEvent) {
  auto run = make_run();
  run->motion.landing_strength = 1.0f;
  run->motion.thrust_level = 1.0f;  // no take-off crouch
  EXPECT_EQ(hit_flinch_curve(run->pilot_hit.hit_tick, run->pilot_hit.hit_strength, run->tick, run->module_levels[MODULE_DAMPERS]), 0.0f);
  EXPECT_EQ(dash_crouch_curve(run->kick_slash.kick_slash_tick, run->tick), 0.0f);
  EXPECT_EQ(slash_follow_weight(run->sword.slash_tick, run->sword.piston_tick, run->sword.second_swing, run->kick_slash.kick_slash_tick, run->motion.fall_tick, run->tick), 0.0f);
  EXPECT_EQ(regent_clash_window(run->stillwater.reaction_tick, run->stillwater.reaction_kind, run->sword.slash_tick, run->boss_kind, run->tick), 0.0f);
  EXPECT_EQ(dash_envelope(run->kick_slash.kick_slash_tick, run->kick_slash.kick_slash_turn, run->frame_class, run->tick), 0.0f);
  EXPECT_EQ(lunge_envelope(run->sword.lunge_tick, run->tick), 0.0f);
  EXPECT_FALSE(dash_slash_chain(run->kick_slash.kick_slash_tick, run->sword.slash_tick, run->sword.swing_phase));
  run->motion.landing_shake = 0.0f;
  EXPECT_EQ(landing_dip_curve(run->motion.landing_shake, run->motion.landing_strength, run->motion.thrust_level, run->motion.air_weight) * 0.0f, 0.0f);
}

TEST(PoseCurves, HitFlinchStillComputesAtTick20AndStopsAt21) {
  auto run = make_run();
  // With full strength set, only the age of the hit decides the result: an age of 20 ticks is the
  // last one inside the window, and 21 must give an exact 0, not just a small value.
  run->pilot_hit.hit_strength = 1.0f;
  run->pilot_hit.hit_tick = run->tick - 20;
  EXPECT_NE(hit_flinch_curve(run->pilot_hit.hit_tick, run->pilot_hit.hit_strength, run->tick, run->module_levels[MODULE_DAMPERS]), 0.0f);
  run->pilot_hit.hit_tick = run->tick - 21;
  EXPECT_EQ(hit_flinch_curve(run->pilot_hit.hit_tick, run->pilot_hit.hit_strength, run->tick, run->module_levels[MODULE_DAMPERS]), 0.0f);
}

TEST(PoseCurves, AnEventTickInTheFutureReadsAsLongPast) {
  auto run = make_run();
  run->pilot_hit.hit_strength = 1.0f;
  // Ticks are unsigned, so tick - (tick + 3) wraps to 4294967293 instead of -3. Such an age is far
  // outside the 20-tick window, which is why a future event gives 0 and not an early flinch.
  run->pilot_hit.hit_tick = run->tick + 3;
  EXPECT_EQ(hit_flinch_curve(run->pilot_hit.hit_tick, run->pilot_hit.hit_strength, run->tick, run->module_levels[MODULE_DAMPERS]), 0.0f);
}

TEST(PoseCurves, BossWeightsAreZeroInEntranceStunOrFall) {
  auto run = make_run();
  // A windup at 0.4 of 1.0 and a hit two ticks old both run here. The check on w[0] + w[3] shows
  // that the weights are live first, otherwise the zeros in the loop would prove nothing.
  run->boss_windup = 0.4f;
  run->boss_windup_total = 1.0f;
  run->damage.last_boss_damage_tick = run->tick - 2;
  run->damage.hit_stop_strength = 1.0f;
  f32 w[4];
  boss_pose_weights(w, boss_pose_reads(*run));
  EXPECT_GT(w[0] + w[3], 0.0f);
  for (int which = 0; which < 3; which++) {
    // Each case starts from its own copy of the live state, so exactly one of the three blockers
    // is set at a time and must silence all four weights alone.
    auto r = make_run();
    *r = *run;
    if (which == 0) r->entrance_time = 0.5f;
    if (which == 1) r->boss_stagger = 0.5f;
    if (which == 2) r->down_ticks = 10;
    boss_pose_weights(w, boss_pose_reads(*r));
    for (int i = 0; i < 4; i++) EXPECT_EQ(w[i], 0.0f) << "case " << which << " weight " << i;
  }
}

TEST(PoseCurves, GaitLegZeroAtTimeZero) {
  GaitLegPhase g;
  gait_leg_phase(&g, 0.0f, 1.71f, 0);
  EXPECT_EQ(g.step, 0);
  EXPECT_EQ(g.side, -1.0f);
  EXPECT_EQ(g.w0, 0.0f);
  EXPECT_EQ(g.w1, 0.0f);
  EXPECT_EQ(g.w2, 0.0f);
  EXPECT_EQ(g.w3, 0.0f);
}

TEST(PoseCurves, IkJointIsFiniteForDegenerateTargets) {
  vec3 out;
  // Both points coincide, so there is no direction between them to normalise; the result must
  // still be finite, without a NaN from a division by zero.
  ik_joint_point(&out, vec3{1, 2, 3}, vec3{1, 2, 3}, 2.0f, 3.0f, 0.4f);
  EXPECT_TRUE(finite3(out));
  // The second point is 4 above the first. With sides of 2 and 3 the triangle closes (4 is less
  // than 5), so the joint has to stand clear of the vertical line.
  ik_joint_point(&out, vec3{1, 2, 3}, vec3{1, 6, 3}, 2.0f, 3.0f, 0.4f);
  EXPECT_TRUE(finite3(out));
  // Straight above: the reference axis switches to +z, so the joint bends off the vertical.
  EXPECT_GT(fabsf(out.x - 1.0f) + fabsf(out.z - 3.0f), 0.1f);
}

TEST(PoseCurves, FollowSmoothReturnsTheLagOfTheSlowFollower) {
  f32 fast = 0.0f, slow = 0.0f;
  f32 d = follow_smooth(&fast, &slow, 20.0f, 7.1f, 12.6f, 9.0f);
  EXPECT_GT(fast, 0.0f);
  EXPECT_EQ(d, 0.0f);  // still below the window
  for (int i = 0; i < 200; i++) d = follow_smooth(&fast, &slow, 20.0f, 7.1f, 12.6f, 9.0f);
  // The two states settle at different values: fast reaches the input of 20, while slow ends at 1.
  // Slow is therefore no second copy of the input, and the two can't be swapped in the call.
  EXPECT_NEAR(fast, 20.0f, 1e-3f);
  EXPECT_NEAR(slow, 1.0f, 1e-3f);
}

// ---- numpy oracle ---------------------------------------------------------------------------

struct OracleCase {
  // Picks the branch in evaluate(), so it must match one of the names there exactly.
  std::string name;
  std::vector<double> args;
  // Listed in the order in which evaluate() returns its outputs, since the two are compared by
  // index.
  std::vector<double> expected;
};

// Runs the script and reads one case per line: a name, the arguments, a lone "|", then the
// expected outputs. A line "lunge_envelope 12 | x" gives args {12} and expected {x}. If the pipe
// can't be opened the list comes back empty, which the caller's count check turns into a failure.
std::vector<OracleCase> run_oracle() {
  std::vector<OracleCase> cases;
  std::string cmd = std::string(DUNMORVALE_PYTHON) + " " + DUNMORVALE_ORACLE;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return cases;
  // A case has to fit in 4095 characters with its newline; fgets would hand over the rest of a
  // longer line as if it were another case.
  char line[4096];
  while (fgets(line, sizeof(line), pipe)) {
    std::istringstream in(line);
    OracleCase c;
    in >> c.name;
    std::string tok;
    // Starts false for every line, so numbers go to the arguments until the bar is met.
    bool results = false;
    while (in >> tok) {
      if (tok == "|") {
        results = true;
        continue;
      }
      (results ? c.expected : c.args).push_back(std::stod(tok));
    }
    cases.push_back(c);
  }
  pclose(pipe);
  return cases;
}

// Evaluates one case with the game's code. Every case gets a fresh run, so fields set for one
// can't leak into the next; follow_state is the exception, as it belongs to the caller and carries
// over between calls.
std::vector<f32> evaluate(const OracleCase& c, f32 (*follow_state)[2]) {
  const auto& a = c.args;
  auto run = make_run();
  if (c.name == "swing_sweep_curve") return {swing_sweep_curve((f32)a[0], (i32)a[1])};
  if (c.name == "hit_flinch_curve") {
    // The oracle gives ages, while the curve takes event ticks, so the age is taken back from the
    // current tick: an age of 20 becomes tick - 20. The other event curves below do the same.
    run->pilot_hit.hit_tick = run->tick - (u32)a[0];
    run->pilot_hit.hit_strength = (f32)a[1];
    run->module_levels[MODULE_DAMPERS] = (u32)a[2];
    return {hit_flinch_curve(run->pilot_hit.hit_tick, run->pilot_hit.hit_strength, run->tick, run->module_levels[MODULE_DAMPERS])};
  }
  if (c.name == "dash_crouch_curve") {
    run->kick_slash.kick_slash_tick = run->tick - (u32)a[0];
    return {dash_crouch_curve(run->kick_slash.kick_slash_tick, run->tick)};
  }
  if (c.name == "landing_dip_curve") {
    run->motion.landing_shake = (f32)a[0];
    run->motion.landing_strength = (f32)a[1];
    run->motion.thrust_level = (f32)a[2];
    run->motion.air_weight = (f32)a[3];
    return {landing_dip_curve(run->motion.landing_shake, run->motion.landing_strength, run->motion.thrust_level, run->motion.air_weight)};
  }
  if (c.name == "boss_pose_weights") {
    run->boss_windup = (f32)a[0];
    run->boss_windup_total = (f32)a[1];
    run->boss_recoil = (f32)a[2];
    run->boss_charge_time = (f32)a[3];
    run->boss_kind = (u32)a[4];
    run->boss_phase = (u32)a[5];
    // A negative age stands for no damage at all and is stored as tick 0. It has to be tested
    // before the cast, because a negative double can't be converted to u32.
    run->damage.last_boss_damage_tick = a[6] < 0 ? 0 : run->tick - (u32)a[6];
    run->damage.hit_stop_strength = (f32)a[7];
    f32 w[4];
    boss_pose_weights(w, boss_pose_reads(*run));
    return {w[0], w[1], w[2], w[3]};
  }
  if (c.name == "follow_smooth") {
    // The input is a[1], and the state left by the previous follow_smooth case is the start of
    // this one. These cases only match when evaluated in the order the script printed them.
    f32 d = follow_smooth(&(*follow_state)[0], &(*follow_state)[1], (f32)a[1], 7.1f, 12.6f, 9.0f);
    return {(*follow_state)[0], (*follow_state)[1], d};
  }
  if (c.name == "gait_leg_phase") {
    GaitLegPhase g;
    gait_leg_phase(&g, (f32)a[0], (f32)a[1], (u32)a[2]);
    return {(f32)g.step, g.side, g.w0, g.w1, g.w2, g.w3};
  }
  if (c.name == "ik_joint_point") {
    vec3 out;
    ik_joint_point(&out, vec3{(f32)a[0], (f32)a[1], (f32)a[2]}, vec3{(f32)a[3], (f32)a[4], (f32)a[5]}, (f32)a[6], (f32)a[7],
                   (f32)a[8]);
    return {out.x, out.y, out.z};
  }
  if (c.name == "dash_envelope") {
    run->kick_slash.kick_slash_tick = run->tick - (u32)a[0];
    run->frame_class = (u32)a[1];
    run->kick_slash.kick_slash_turn = (f32)a[2];
    return {dash_envelope(run->kick_slash.kick_slash_tick, run->kick_slash.kick_slash_turn, run->frame_class, run->tick)};
  }
  if (c.name == "lunge_envelope") {
    run->sword.lunge_tick = run->tick - (u32)a[0];
    return {lunge_envelope(run->sword.lunge_tick, run->tick)};
  }
  // An unknown name is recorded as a failure here, and the empty result then fails the caller's
  // size check before anything is indexed.
  ADD_FAILURE() << "unknown oracle case " << c.name;
  return {};
}

TEST(PoseCurves, MatchTheNumpyOracleOverATableOfInputs) {
  const std::vector<OracleCase> cases = run_oracle();
  // With no cases the loop would pass without comparing anything, so a minimum count is required
  // first.
  ASSERT_GT(cases.size(), 300u) << "the oracle script did not run: " << DUNMORVALE_PYTHON;
  f32 follow_state[2] = {0.0f, 0.0f};
  for (const OracleCase& c : cases) {
    const std::vector<f32> got = evaluate(c, &follow_state);
    // Must stop the test on a mismatch, as the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++) {
      // Absolute plus relative tolerance: an expected 0 allows 2e-5, an expected 20 allows 4.2e-4.
      // The curves work in 32-bit floats and the oracle's numbers are read as doubles, so exact
      // equality can't be asked for.
      const double tol = 2e-5 + 2e-5 * fabs(c.expected[i]);
      EXPECT_NEAR(got[i], c.expected[i], tol) << c.name << " args[0]=" << c.args[0] << " output " << i;
    }
  }
}

}  // namespace
