// Storm-front lightning: the strike schedule, placement under open sky only, the surface under
// a pilot on a roof, the slash window that turns a strike back, and who the impact reaches.
#include "test_boss_fixture.h"
#include "test_storm_front_fixture.h"

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/hunters_reads.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Far above the pilot's maximum, so the test can tell a boost that is clamped from one that is
// merely added to.
constexpr f32 kFullBoost = 1.0e6f;

// The stage and the run start on the same tick, so ticks counted from 1000 are also ticks into the
// stage.
std::unique_ptr<KsRun> front_run(vec3 pilot) {
  auto run = boss_run(pilot);
  run->boss_kind = BOSS_STORM_FRONT;
  run->stage_tick = 1000;
  run->tick = 1000;
  return run;
}

// The read arguments are rebuilt from the run on each call, so a test can change the tick, the
// pilot or the screen between steps and the next step sees it. Passing 0 for active tells the step
// that the front is over.
u32 lightning(KsRun* run, HunterTable& t, const KsCity* city, u32 active) {
  return front_lightning_step(&run->fronts, run_hit_groups(*run), run_hit_reads(*run), run_lightning_reads(*run), &t.list, city,
                       active);
}

u32 step(KsRun* run, HunterTable& t, const KsCity* city) { return lightning(run, t, city, 1); }

// Places a strike at the pilot and advances to its impact tick.
void placed_and_due(KsRun* run, HunterTable& t, const KsCity* city) {
  run->fronts.front_strike.next_tick = run->tick;
  step(run, t, city);
  // A failed ASSERT_EQ returns from this helper only, not from the calling test, and it needs the
  // void return type.
  ASSERT_EQ(run->fronts.front_strike.pending, 1u);
  // The impact itself is left to the caller's next step, which leaves room to move the pilot or
  // date a slash first.
  run->tick = run->fronts.front_strike.impact_tick;
}

TEST(StormFront, ScheduleWarningAndGapsShrinkEveryTwoStrikes) {
  auto run = front_run(vec3{3, 0, 4});
  auto city = open_city();
  HunterTable t(2);
  step(run.get(), t, city.get());
  const FrontStrike& s = run->fronts.front_strike;
  // The first step only books the strike, at 1000 + 330. Once due, it is placed at the pilot with
  // the impact 144 ticks later, at 1474, and the warning 33 ticks before that, at 1441.
  EXPECT_EQ(s.next_tick, 1330u);
  EXPECT_EQ(s.pending, 0u);
  run->tick = 1330;
  step(run.get(), t, city.get());
  EXPECT_EQ(s.pending, 1u);
  EXPECT_VEC_NEAR(s.point, (vec3{3, 0, 4}), 0.0f);
  EXPECT_EQ(s.warn_tick, 1441u);
  EXPECT_EQ(s.impact_tick, 1474u);
  // The bits accumulate over a strike: 1 when it is placed, 2 at the warning, then 4 at the impact
  // and 8 if it is turned back.
  EXPECT_EQ(s.event_bits, 1u);
  run->tick = 1441;
  step(run.get(), t, city.get());
  EXPECT_EQ(s.event_bits, 3u);
  // The gaps after strikes 1..10: 1020, 1020, 960, 960, 900, 900, 840, 840, then 780.
  const u32 gaps[10] = {1020, 1020, 960, 960, 900, 900, 840, 840, 780, 780};
  // The gap is 1020 less 60 for every two strikes already counted: n = 5 gives 1020 - 2 * 60 =
  // 900.
  for (u32 n = 0; n < 10; n++) {
    auto r = front_run(vec3{0, 0, 0});
    r->fronts.front_strike.strike_count = n;
    r->fronts.front_strike.next_tick = r->tick;
    step(r.get(), t, city.get());
    EXPECT_EQ(r->fronts.front_strike.next_tick - r->tick, gaps[n]) << n;
    EXPECT_EQ(r->fronts.front_strike.strike_count, n + 1);
  }
}

TEST(StormFront, NoStrikeWhoseImpactFallsPastTheStageLimit) {
  auto city = open_city();
  HunterTable t(1);
  // The impact comes 144 ticks after placement, so 8556 lands on 8700, the last tick allowed, and
  // 8557 would land on 8701.
  for (u32 into : {8556u, 8557u}) {
    auto run = front_run(vec3{0, 0, 0});
    run->tick = run->stage_tick + into;
    run->fronts.front_strike.next_tick = run->tick;
    step(run.get(), t, city.get());
    EXPECT_EQ(run->fronts.front_strike.pending, into == 8556u ? 1u : 0u) << into;
  }
}

TEST(StormFront, CoveredPilotDelaysTheStrikeIn60TickRetries) {
  auto roof = wall_city(vec3{0, 20, 0}, vec3{10, 1, 10});
  HunterTable t(1);
  auto run = front_run(vec3{0, 0, 0});
  run->fronts.front_strike.next_tick = run->tick;
  step(run.get(), t, roof.get());
  EXPECT_EQ(run->fronts.front_strike.pending, 0u);
  EXPECT_EQ(run->fronts.front_strike.next_tick, run->tick + 60);
  EXPECT_EQ(run->fronts.front_strike.strike_count, 0u);
  // The pilot moves into the open here, but only half of the 60 ticks have passed; the sky is not
  // looked at again until the retry is due.
  run->tick += 30;  // nothing before the retry
  run->pilot_position = vec3{30, 0, 0};
  step(run.get(), t, roof.get());
  EXPECT_EQ(run->fronts.front_strike.pending, 0u);
  run->tick += 30;
  step(run.get(), t, roof.get());
  EXPECT_EQ(run->fronts.front_strike.pending, 1u);
  EXPECT_VEC_NEAR(run->fronts.front_strike.point, (vec3{30, 0, 0}), 0.0f);
}

TEST(StormFront, PilotOnARoofGetsThePointAtRoofHeight) {
  // The box is given by its centre and half extents, so its top is at 5 + 5 = 10, where the pilot
  // stands.
  auto block = wall_city(vec3{0, 5, 0}, vec3{10, 5, 10});
  HunterTable t(1);
  auto run = front_run(vec3{2, 10, 1});
  run->fronts.front_strike.next_tick = run->tick;
  step(run.get(), t, block.get());
  ASSERT_EQ(run->fronts.front_strike.pending, 1u);
  EXPECT_VEC_NEAR(run->fronts.front_strike.point, (vec3{2, 10, 1}), 1e-4f);
}

TEST(StormFront, SlashWindowBeforeImpactTurnsTheStrikeBack) {
  auto city = open_city();
  const struct {
    u32 lead;
    bool turned;
  } cases[] = {{2, false}, {3, true}, {19, true}, {20, false}};
  // A slash counts from 3 to 19 ticks before the impact, both included; 2 is too late and 20 too
  // early.
  for (const auto& c : cases) {
    auto run = front_run(vec3{0, 0, 0});
    run->boost = 10.0f;
    run->heat = 50.0f;
    run->overheat.overheated = 1;
    HunterTable t(2);
    KsEnemy& near = t.live(0, vec3{10, 0, 0});
    KsEnemy& mid = t.live(1, vec3{20, 0, 0});
    mid.strike_now = 1;
    placed_and_due(run.get(), t, city.get());
    // The impact tick is known only once the strike is placed, so the slash is dated back from it
    // here.
    run->sword.slash_tick = run->tick - c.lead;
    // A turned strike vents the frame: the caller ends the heat hold and the vent.
    EXPECT_EQ(step(run.get(), t, city.get()), c.turned ? 1u : 0u) << c.lead;
    const FrontStrike& s = run->fronts.front_strike;
    EXPECT_EQ(s.pending, 0u) << c.lead;
    EXPECT_EQ(s.redirected, c.turned ? 1u : 0u) << c.lead;
    EXPECT_EQ(s.event_bits & 12u, c.turned ? 12u : 4u) << c.lead;
    EXPECT_EQ(s.redirect_count, c.turned ? 1u : 0u) << c.lead;
    // A turned strike spares the pilot and pays boost; an ordinary one hurts.
    EXPECT_EQ(run->hull < 900.0f, !c.turned) << c.lead;
    // Turning a strike pays 32 boost, so 10 becomes 42, and it also clears the heat and the
    // overheated flag.
    EXPECT_EQ(run->boost, c.turned ? 42.0f : 10.0f) << c.lead;
    EXPECT_EQ(run->heat, c.turned ? 0.0f : 50.0f) << c.lead;
    EXPECT_EQ(run->overheat.overheated, c.turned ? 0u : 1u) << c.lead;
    // The hunter 10 m off is hit either way; the one at 20 m only by the wider turned strike.
    EXPECT_LT(near.hit_points, 100.0f) << c.lead;
    EXPECT_EQ(mid.hit_points < 100.0f, c.turned) << c.lead;
    EXPECT_EQ(mid.strike_now, c.turned ? 0u : 1u) << c.lead;
    EXPECT_EQ(run->damage.last_hit_tick, run->tick);
    EXPECT_NE(run->run_events & KS_EVENT_HIT, 0u);
  }
}

TEST(StormFront, TurnedStrikeHitsHarderAndBoostStopsAtItsMaximum) {
  auto city = open_city();
  f32 loss[2];
  for (int turned = 0; turned < 2; turned++) {
    auto run = front_run(vec3{0, 0, 0});
    run->boost = kFullBoost;
    HunterTable t(1);
    // With 5000 hit points the hunter outlives either strike, so the losses are the full damages
    // and their ratio can be compared with 350 / 220, about 1.59.
    KsEnemy& h = t.live(0, vec3{5, 0, 0}, 1, 5000.0f);
    placed_and_due(run.get(), t, city.get());
    if (turned) run->sword.slash_tick = run->tick - 10;
    step(run.get(), t, city.get());
    loss[turned] = 5000.0f - h.hit_points;
    if (turned) {
      EXPECT_EQ(run->boost, pilot_max_boost(run->frame_class, run->module_levels));
    }
  }
  EXPECT_GT(loss[0], 0.0f);
  EXPECT_NEAR(loss[1] / loss[0], 350.0f / 220.0f, 1e-3f);
}

TEST(StormFront, FarOrCoveredPilotIsNeitherHurtNorAbleToTurnIt) {
  // The pilot walks 16 m away, or under a roof at the point's edge, before the impact.
  auto open = open_city();
  auto roof = wall_city(vec3{0, 20, 12}, vec3{4, 1, 4});
  const struct {
    vec3 at;
    const KsCity* city;
  } cases[] = {{vec3{16, 0, 0}, open.get()}, {vec3{0, 0, 12}, roof.get()}};
  for (const auto& c : cases) {
    auto run = front_run(vec3{0, 0, 0});
    HunterTable t(1);
    KsEnemy& h = t.live(0, vec3{-5, 0, 0});
    // The strike is placed at the origin under open sky in both cases; the roof, over z 8 to 16,
    // matters only at the impact. The slash 10 ticks before is inside the window, so distance or
    // cover alone prevents the turn.
    placed_and_due(run.get(), t, open.get());
    run->pilot_position = c.at;
    run->sword.slash_tick = run->tick - 10;
    step(run.get(), t, c.city);
    EXPECT_EQ(run->fronts.front_strike.redirected, 0u);
    EXPECT_FLOAT_EQ(run->hull, 900.0f);
    EXPECT_LT(h.hit_points, 100.0f);
  }
}

TEST(StormFront, LeavingTheFrontClearsTheBlockAndTheScreenPausesIt) {
  auto city = open_city();
  HunterTable t(1);
  auto run = front_run(vec3{0, 0, 0});
  run->fronts.front_strike.next_tick = run->tick;
  step(run.get(), t, city.get());
  ASSERT_EQ(run->fronts.front_strike.pending, 1u);
  // A paused screen holds the strike where it is.
  run->screen = SCREEN_PAUSED;
  run->tick = run->fronts.front_strike.impact_tick;
  step(run.get(), t, city.get());
  EXPECT_EQ(run->fronts.front_strike.pending, 1u);
  // Promotion to the Vazer Ovovezaru ends the front.
  run->screen = SCREEN_LIVE;
  run->boss_kind = BOSS_STORM;
  // Passing 0 wipes the whole block, the pending strike included, so it must match a zeroed struct
  // byte for byte.
  lightning(run.get(), t, city.get(), 0);
  const FrontStrike zero{};
  EXPECT_EQ(std::memcmp(&run->fronts.front_strike, &zero, sizeof zero), 0);
}

}  // namespace
