// The Vazer Ovovezaru: its first tick, the attack choice by phase and height, grounding, the
// flight path, the spacing of its segments and their fall after defeat.
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "test_boss_fixture.h"
#include "test_storm_front_fixture.h"

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/bosses/vazer.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Steps a Storm boss in ticks of 1/60 s and checks the run's fields against worked-out numbers.
// storm_run leaves the entrance ahead, while storm_ready skips it and clears the cooldown, so that
// the next storm_step can choose an attack. Tests set the few fields they need, step, and read
// phase, windup, path and segments back from the same KsRun. The path test evaluates the flight
// formula without stepping, and the fall test uses boss_down_step, which runs on down_ticks.
std::unique_ptr<KsRun> storm_run(vec3 pilot = vec3{0, 0, -40}) {
  auto run = boss_run(pilot);
  run->boss_kind = BOSS_STORM;
  return run;
}

// A Storm past its entrance in the given phase, ready to choose its next attack.
std::unique_ptr<KsRun> storm_ready(u32 phase, f32 hull, vec3 pilot = vec3{0, 0, -40}) {
  auto run = storm_run(pilot);
  run->boss_phase = phase;
  // The hull has to fit the phase: 5000 in phase 2 moves the run to phase 3 and zeroes
  // attack_count. The pairs 19000, 9000 and 3000 for phases 1, 2 and 3 cause no change.
  run->attack.boss_hull = hull;
  run->entrance_time = -1.0f;
  run->attack.attack_cooldown = 0.0f;
  return run;
}

TEST(Vazer, FirstTickLogsPhaseOneWithTheFullHull) {
  FrontLog log;
  auto run = storm_run();
  storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_EQ(log.count("tempest KS Storm phase 1 hull 1000"), 1u);
  EXPECT_EQ(run->boss_phase, 1u);
  EXPECT_FLOAT_EQ(run->hull, 1000.0f);
  // The 1000 in the log line matches run->hull, not the boss's own hull.
  EXPECT_FLOAT_EQ(run->attack.boss_hull, 19000.0f);
  for (f32 hp : run->attack.node_hp) EXPECT_FLOAT_EQ(hp, 420.0f);
  // Nothing is taken off the cooldown on this tick, unlike at a phase change, which ends its tick
  // at 1.32 − 1/60.
  EXPECT_FLOAT_EQ(run->attack.attack_cooldown, 1.32f);
  EXPECT_NE(run->run_events & KS_EVENT_BOSS_CALL, 0u);
  // Entrance speed 0.62 per second; the head is placed on the path, 23 m above it.
  EXPECT_FLOAT_EQ(run->boss_fronts.storm_path, -1.38f + 0.62f / 60.0f);
  EXPECT_VEC_NEAR(run->boss_position, run->boss_fronts.storm_parts[2].position, 0.0f);
  EXPECT_GT(run->boss_fronts.storm_parts[0].position.y, 40.0f);
  // No attack during the entrance.
  for (int i = 0; i < 170; i++) storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_EQ(run->attack.attack_count, 0u);
  EXPECT_EQ(run->run_events & KS_EVENT_ATTACK_CHOSEN, 0u);
}

// attack_count is the place in the phase's cycle: phase 3 goes dive, strikes, lanes, and count 3
// is back at the dive. A pilot at 12.5 m or 13 m turns a dive into strikes, as the two rows with a
// height show.
TEST(Vazer, AttackChoiceByPhaseCountAndPilotHeight) {
  const struct {
    u32 phase;
    f32 hull;
    u32 count;
    f32 pilot_y;
    u32 kind;
  } cases[] = {
      {1, 19000, 0, 0, BOSS_ATTACK_LANES},   {1, 19000, 1, 0, BOSS_ATTACK_DIVE},
      {1, 19000, 1, 13, BOSS_ATTACK_STRIKES}, {2, 9000, 0, 0, BOSS_ATTACK_STRIKES},
      {2, 9000, 1, 0, BOSS_ATTACK_LANES},    {3, 3000, 0, 0, BOSS_ATTACK_DIVE},
      {3, 3000, 1, 0, BOSS_ATTACK_STRIKES},  {3, 3000, 2, 0, BOSS_ATTACK_LANES},
      {3, 3000, 3, 0, BOSS_ATTACK_DIVE},     {3, 3000, 3, 12.5f, BOSS_ATTACK_STRIKES},
  };
  for (const auto& c : cases) {
    auto run = storm_ready(c.phase, c.hull, vec3{0, c.pilot_y, -40});
    run->attack.attack_count = c.count;
    storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
    EXPECT_EQ(run->attack.attack_kind, c.kind) << c.phase << " " << c.count;
    EXPECT_EQ(run->attack.attack_count, c.count + 1);
    // A dive winds up 0.21 s longer, and each phase takes off 0.105 s: lanes in phase 1 and a dive
    // in phase 3 both give 1.475 s, lanes in phase 3 give 1.265 s.
    const f32 windup = (c.kind == BOSS_ATTACK_DIVE ? 1.79f : 1.58f) - 0.105f * (f32)c.phase;
    EXPECT_FLOAT_EQ(run->boss_windup, windup);
    EXPECT_FLOAT_EQ(run->boss_windup_total, windup);
    EXPECT_NE(run->run_events & KS_EVENT_ATTACK_CHOSEN, 0u);
  }
}

// By the choice table above, the leading rows are strikes in phase 2 and lanes in phase 3. Lanes
// in phases 1 and 2, the dive, and the strikes under mode 9 aim at the pilot's own place.
TEST(Vazer, LeadAlongTheSideAxisFromPhaseTwoInTheCampaign) {
  // Heading 0: the side axis is −x; the pilot runs at 30 m/s along +x, 0.82·30 clamps to 16 m.
  const struct {
    u32 phase;
    f32 hull;
    u32 count;
    u32 mode;
    bool leads;
  } cases[] = {{2, 9000, 0, 0, true}, {2, 9000, 1, 0, false}, {1, 19000, 0, 0, false},
               {2, 9000, 0, 9, false}, {3, 3000, 2, 0, true},  {3, 3000, 0, 0, false}};
  for (const auto& c : cases) {
    auto run = storm_ready(c.phase, c.hull);
    run->mode = c.mode;
    run->pilot_velocity = vec3{30, 0, 0};
    run->attack.attack_count = c.count;
    storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
    SCOPED_TRACE(c.phase * 10 + c.count);
    EXPECT_VEC_NEAR(run->attack.attack_aim, (vec3{c.leads ? 16.0f : 0.0f, 0, -40}), 1e-4f);
    // Here attack_origin and attack_end hold unit directions, the heading and the side axis, not
    // places.
    EXPECT_VEC_NEAR(run->attack.attack_origin, (vec3{0, 0, 1}), 1e-6f);
    EXPECT_VEC_NEAR(run->attack.attack_end, (vec3{-1, 0, 0}), 1e-6f);
  }
}

TEST(Vazer, PhaseChangeRestartsTheCycleAndWaitsForTheStagger) {
  auto run = storm_ready(2, 5000.0f);
  run->attack.attack_count = 5;
  // Half a second of stagger outlasts this step, so phase and count must stand still although the
  // hull is already low enough for phase 3 and the cooldown is zero.
  run->boss_stagger = 0.5f;
  storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_EQ(run->boss_phase, 2u);
  EXPECT_EQ(run->attack.attack_count, 5u);
  run->boss_stagger = 1.0f / 60.0f;
  storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_EQ(run->boss_phase, 3u);
  EXPECT_EQ(run->attack.attack_count, 0u);
  EXPECT_FLOAT_EQ(run->attack.attack_cooldown, 1.32f - 1.0f / 60.0f);  // and counting already
  // Skips the wait. Count 0 gives the dive; a count left at 5 would be the third place of the
  // cycle, lanes.
  run->attack.attack_cooldown = 0.0f;
  storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_EQ(run->attack.attack_kind, BOSS_ATTACK_DIVE);
}

TEST(Vazer, WindupReleasesTheAttackOnTheTickItRunsOut) {
  auto run = storm_ready(1, 19000.0f, vec3{0, 0, -40});
  run->attack.attack_count = 0;
  storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  ASSERT_EQ(run->attack.attack_kind, BOSS_ATTACK_LANES);
  run->run_events = 0;
  int ticks = 0;
  while (run->attack.attack_armed == 0 && run->boss_recoil <= 0.0f && ticks < 200) {
    storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
    ticks++;
  }
  // 1.475 s · 60 = 88.5, so the windup runs out on the 89th tick after the one that chose the
  // attack.
  EXPECT_EQ(ticks, 89);  // (1.58 − 0.105) s
  EXPECT_NE(run->run_events & KS_EVENT_STORM_RELEASED, 0u);
  EXPECT_FLOAT_EQ(run->boss_recoil, 0.48f);
  EXPECT_FLOAT_EQ(run->attack.attack_cooldown, 2.47f - 0.32f);
}

TEST(Vazer, GroundedItSlowsToAStopAndSinksToward7Point4) {
  auto run = storm_ready(1, 19000.0f);
  storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  // The step above chose an attack with a 1.475 s windup. The stagger outlasts the 240 ticks (4
  // s), and attack_armed must stay 0 all that time.
  run->boss_stagger = 7.0f;
  f32 before = 0.0f;
  for (int i = 0; i < 240; i++) {
    before = run->boss_fronts.storm_path;
    storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
    EXPECT_EQ(run->attack.attack_armed, 0u);
  }
  EXPECT_GT(run->attack.boss_crouch, 0.9999f);
  // before is the path value one tick earlier, so this bounds the last tick's advance, not the
  // whole slide.
  EXPECT_LT(run->boss_fronts.storm_path - before, 1e-6f);
  for (const StormPart& s : run->boss_fronts.storm_parts) EXPECT_NEAR(s.position.y, 7.4f, 0.01f);
}

// The flight path's point at u for the run's rage, dive, entrance and crouch.
static vec3 flight_point(const KsRun& run, f32 u) {
  return storm_flight_point(run.boss_fronts, run.entrance_time, run.attack.boss_crouch, u);
}

TEST(Vazer, FlightPathPointsAndLoop) {
  auto run = storm_run();
  // At u = 0 the spline weights 1/6, 4/6, 1/6 over control points −1, 0, 1.
  const f32 z0 = -31.0f * (4.0f + 2.0f * 0.70710678f) / 6.0f;
  // The neighbouring control points lie 45° to each side: their x cancels and their z is 0.7071 of
  // the radius. That makes (4 + 1.4142) / 6 = 0.9024 and z0 about −27.97, inside the 31 m ring.
  EXPECT_VEC_NEAR(flight_point(*run, 0.0f), (vec3{0, 30, z0}), 1e-4f);
  // One loop is 8 units; at u = 4 the point is mirrored.
  EXPECT_VEC_NEAR(flight_point(*run, 8.0f), flight_point(*run, 0.0f), 1e-3f);
  EXPECT_VEC_NEAR(flight_point(*run, 4.0f), (vec3{0, 30, -z0}), 1e-4f);
  // Full rage narrows the loop to 28 m; full crouch brings it to 7.4 m; the entrance lifts it 23 m.
  run->boss_fronts.storm_rage = 1.0f;
  EXPECT_NEAR(flight_point(*run, 2.0f).x, 28.0f * (4.0f + 2.0f * 0.70710678f) / 6.0f, 1e-3f);
  run->boss_fronts.storm_rage = 0.0f;
  run->entrance_time = 3.0f;
  EXPECT_NEAR(flight_point(*run, 0.0f).y, 53.0f, 1e-4f);
  // The entrance time is still 3, so the full crouch must also override the 23 m lift.
  run->attack.boss_crouch = 1.0f;
  EXPECT_NEAR(flight_point(*run, 0.0f).y, 7.4f, 1e-4f);
}

TEST(Vazer, SegmentsKeepTheirSpacingAndFaceAlongThePath) {
  auto run = storm_ready(2, 9000.0f);
  for (int i = 0; i < 300; i++) storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  for (u32 i = 1; i < 5; i++) {
    const f32 gap = length(run->boss_fronts.storm_parts[i].position - run->boss_fronts.storm_parts[i - 1].position);
    EXPECT_NEAR(gap, 11.65f, 0.06f) << i;
  }
  // Segment 0's +z is the path's direction at the head.
  const vec3 ahead = flight_point(*run, run->boss_fronts.storm_path + 0.01f) - run->boss_fronts.storm_parts[0].position;
  // Taking the segment's position off its transformed +z point leaves only the rotated axis. The
  // limit of 0.99 allows about 8° between it and the path.
  const vec3 axis = storm_part_point(storm_segments(run->boss_fronts.storm_parts), 0, vec3{0, 0, 1}) - run->boss_fronts.storm_parts[0].position;
  EXPECT_GT(dot(axis, normalize_or_zero(ahead)), 0.99f);
  // The pose springs pass a change down the body: the tail lags the head.
  EXPECT_VEC_NEAR(run->boss_position, run->boss_fronts.storm_parts[2].position, 0.0f);
}

TEST(Vazer, SegmentsFallInTurnAndLeaveDebrisWhereTheyLand) {
  auto run = storm_run();
  run->screen = SCREEN_BOSS_FALLING;
  for (u32 i = 0; i < 5; i++) {
    run->boss_fronts.storm_parts[i].position = vec3{(f32)i * 10, 20.0f, 0};
    run->boss_fronts.storm_parts[i].rotation = quat{0, 0, 0, 1};
  }
  run->boss_fronts.storm_parts[4].position.y = 3.0f;  // already low: it lands as its fall begins
  // boss_down_step raises down_ticks itself, so the next call is tick 2.
  run->down_ticks = 1;
  boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));  // tick 2: only segment 0 has started
  EXPECT_LT(run->boss_fronts.storm_parts[0].position.y, 20.0f);
  EXPECT_GT(run->boss_fronts.storm_parts[0].position.z, 0.0f);
  EXPECT_EQ(run->boss_fronts.storm_parts[1].position.y, 20.0f);
  while (run->down_ticks < 25) boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
  // Landing sets the height to exactly 4 m, even upward from the 3 m this segment started at.
  EXPECT_EQ(run->boss_fronts.storm_parts[4].position.y, 4.0f);
  bool tail_debris = false;
  // A wreck's variant is the index of its segment, so 4 is the tail.
  for (u32 i = 0; i < run->wreck_count; i++) tail_debris |= run->wrecks[i].variant == 4u;
  EXPECT_TRUE(tail_debris);
  while (run->down_ticks < 162) boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
  EXPECT_EQ(run->wreck_count, 5u);
  for (u32 i = 0; i < 5; i++) EXPECT_EQ(run->boss_fronts.storm_parts[i].position.y, 4.0f);
  for (u32 i = 0; i < 5; i++) EXPECT_FLOAT_EQ(run->wrecks[i].scale, 3.7f);
  EXPECT_EQ(run->screen, SCREEN_BOSS_FALLING);
  boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
  EXPECT_EQ(run->screen, SCREEN_BOSS_DOWN);
}

}  // namespace
