// The Brood Empress: her first tick, turning, the attack choice and release, strikes against
// the pilot's path, the danger zone, and damage to chambers and core with the lock and its heal.
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "test_boss_fixture.h"
#include "test_storm_front_fixture.h"

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// A timer set to this value runs out on the very next step, which lets a test land on a release or
// on the last tick of a window.
constexpr f32 kTickLength = 1.0f / 60.0f;

// The Empress after her entrance, facing −z (yaw 0), in the given phase, not attacking.
std::unique_ptr<KsRun> empress_ready(u32 phase, f32 hull, vec3 pilot = vec3{0, 0, -40}) {
  auto run = boss_run(pilot);
  run->boss_kind = BOSS_EMPRESS;
  run->boss_phase = phase;
  run->attack.boss_hull = hull;
  run->entrance_time = -1.0f;
  run->attack.attack_cooldown = 5.0f;
  for (f32& hp : run->attack.node_hp) hp = 960.0f;
  run->attack.attack_origin = vec3{0, 0, -1};
  run->attack.attack_end = vec3{-1, 0, 0};
  return run;
}

TEST(Empress, FirstTickSetsHerUpAndLogsThePhase) {
  FrontLog log;
  auto run = boss_run();
  run->boss_kind = BOSS_EMPRESS;
  empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_EQ(log.count("empress KS Empress phase 1 hull 1000 at 10"), 1u);
  EXPECT_EQ(run->boss_phase, 1u);
  EXPECT_FLOAT_EQ(run->attack.boss_hull, 22000.0f);
  EXPECT_FLOAT_EQ(run->hive.queen_timer, 3.0f);
  for (f32 hp : run->attack.node_hp) EXPECT_FLOAT_EQ(hp, 960.0f);
  // Both bits must be set, so the masked value is compared with the full mask and not just with
  // zero.
  EXPECT_EQ(run->run_events & (KS_EVENT_BROOD_STIRRING | KS_EVENT_BOSS_CALL), (KS_EVENT_BROOD_STIRRING | KS_EVENT_BOSS_CALL));
  EXPECT_FLOAT_EQ(run->attack.attack_cooldown, 1.1f);
  // Still in the ground and not acting while she rises.
  EXPECT_LT(run->boss_position.y, -29.0f);
  // The chamber clock stands still until she has risen.
  EXPECT_FLOAT_EQ(run->chambers.chamber_clock, 0.0f);
}

// The pilot at +x is a quarter turn away, about 1.571 rad. At 0.027 rad a tick that would take 59
// ticks, so one step shows the limit and not the full turn.
TEST(Empress, TurnsAtMostTheLimitAndNotWhileAttacking) {
  auto run = empress_ready(1, 22000.0f, vec3{40, 0, 0});
  empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_FLOAT_EQ(run->boss_yaw, -0.027f);
  // A wind-up of a whole second is still running after one tick, so the yaw must hold for the
  // entire step.
  run->boss_windup = 1.0f;
  empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_FLOAT_EQ(run->boss_yaw, -0.027f);
}

TEST(Empress, AttackChoiceAndReach) {
  // The reach column fits the pilot's ground distance plus 7 m, held between 22 and 53: 40 gives
  // 47, 5 gives 22 and 100 gives 53. In phase 3 the counts 0, 1 and 5 give sweep, lunge and
  // spikes. The second and third rows differ only in mode, and mode 9 turns the lunge into spikes.
  const struct {
    u32 phase;
    f32 hull;
    u32 count;
    u32 mode;
    f32 pilot_z;
    u32 kind;
    f32 reach;
  } cases[] = {
      {1, 20000, 2, 0, -40, BOSS_ATTACK_SPIKES, 47},  {2, 10000, 2, 0, -5, BOSS_ATTACK_LUNGE, 22},
      {2, 10000, 2, 9, -5, BOSS_ATTACK_SPIKES, 22},   {3, 3000, 0, 0, -100, BOSS_ATTACK_SWEEP, 53},
      {3, 3000, 1, 0, -40, BOSS_ATTACK_LUNGE, 47},    {3, 3000, 5, 0, -40, BOSS_ATTACK_SPIKES, 47},
  };
  for (const auto& c : cases) {
    auto run = empress_ready(c.phase, c.hull, vec3{0, 3, c.pilot_z});
    run->mode = c.mode;
    run->attack.attack_count = c.count;
    // With the cooldown spent, this step makes the choice.
    run->attack.attack_cooldown = 0.0f;
    empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
    EXPECT_EQ(run->attack.attack_kind, c.kind) << c.phase << " " << c.count;
    EXPECT_FLOAT_EQ(run->attack.attack_length, c.reach);
    // The pilot flies at height 3, yet the aim is laid on the ground.
    EXPECT_FLOAT_EQ(run->attack.attack_aim.y, 0.0f);
    EXPECT_FLOAT_EQ(run->boss_windup, c.kind == BOSS_ATTACK_SPIKES ? 1.49f : 1.42f);
    EXPECT_NE(run->run_events & KS_EVENT_ATTACK_CHOSEN, 0u);
  }
}

TEST(Empress, ReleaseSetsTheActiveWindowAndCooldown) {
  const struct {
    u32 kind;
    f32 active;
    u32 event;
  } cases[] = {{BOSS_ATTACK_SWEEP, 1.56f, KS_EVENT_STORM_RELEASED}, {BOSS_ATTACK_LUNGE, 0.85f, KS_EVENT_ATTACK_RELEASED}, {BOSS_ATTACK_SPIKES, 0.47f, KS_EVENT_ATTACK_RELEASED}};
  for (const auto& c : cases) {
    auto run = empress_ready(3, 3000.0f, vec3{200, 0, 200});
    run->attack.attack_kind = c.kind;
    run->attack.attack_aim = vec3{-200, 0, -200};  // nothing to hit
    // One tick of wind-up is left, so this step ends it and releases the attack.
    run->boss_windup = kTickLength;
    // Set beforehand so that the check for 0 proves the release clears the contact left by an
    // earlier attack.
    run->behemoth.attack_contact = 1;
    empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
    // boss_recoil carries the time the released attack stays active.
    EXPECT_FLOAT_EQ(run->boss_recoil, c.active);
    EXPECT_EQ(run->run_events & c.event, c.event);
    EXPECT_EQ(run->behemoth.attack_contact, 0u);
    // The helper left 5.0 here, so 1.63 can only come from the release.
    EXPECT_FLOAT_EQ(run->attack.attack_cooldown, 2.35f - 0.72f);
  }
}

TEST(Empress, StrikeHurtsOncePerWindowAndAMissCountsAsDodged) {
  auto run = empress_ready(1, 20000.0f);
  run->attack.attack_kind = BOSS_ATTACK_SPIKES;
  // The side bursts lie 43 m from the aim along attack_end, so (43, 0, −40) + 43 · (−1, 0, 0)
  // lands exactly on the pilot at (0, 0, −40).
  run->attack.attack_aim = vec3{43, 0, -40};  // the pilot stands in the left-hand burst
  run->boss_recoil = 0.47f;
  empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_EQ(run->behemoth.attack_contact, 1u);
  // The window is still open in the next step. The hull must stay at this value because
  // attack_contact already records the hit.
  const f32 hull = run->hull;
  EXPECT_LT(hull, 900.0f);
  empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_FLOAT_EQ(run->hull, hull);
  // A burst that misses to the last tick is a dodge.
  auto miss = empress_ready(1, 20000.0f);
  miss->attack.attack_kind = BOSS_ATTACK_SPIKES;
  // The three bursts now fall at x = −23, 20 and 63, so the nearest is 20 m from the pilot.
  miss->attack.attack_aim = vec3{20, 0, -40};
  // A miss counts as a dodge once the window closes, so it is left with its last tick.
  miss->boss_recoil = kTickLength;
  empress_step(run_hit_groups(*miss), run_boss_step_groups(*miss), run_hit_reads(*miss), run_boss_step_reads(*miss), nullptr);
  EXPECT_FLOAT_EQ(miss->hull, 900.0f);
  EXPECT_EQ(miss->attack.dodge_count, 1u);
  EXPECT_NE(miss->run_events & KS_EVENT_ATTACK_DODGED, 0u);
}

TEST(Empress, SweepAndLungeReachOnlyLowPilots) {
  const struct {
    u32 kind;
    f32 active;
    vec3 pilot;
    u32 hit;
  } cases[] = {
      {BOSS_ATTACK_SWEEP, 0.78f, {0, 5, -40}, 1},                     // mid-sweep: along her facing
      {BOSS_ATTACK_SWEEP, 0.78f, {0, 14, -40}, 0},                    // above 13 m
      {BOSS_ATTACK_SWEEP, 1.56f, {0, 5, -40}, 0},                     // the beam starts off to her side
      {BOSS_ATTACK_SWEEP, 1.56f, {0.5771f * 40, 5, -0.8168f * 40}, 1},  // ... at −0.615 rad
      {BOSS_ATTACK_LUNGE, 0.5f, {0, 9, -30}, 1},
      {BOSS_ATTACK_LUNGE, 0.5f, {0, 11, -30}, 0},                     // inside the capsule, above 10 m
      {BOSS_ATTACK_LUNGE, 0.5f, {0, 0, -70}, 0},                      // beyond her reach
  };
  for (const auto& c : cases) {
    auto run = empress_ready(3, 3000.0f, c.pilot);
    run->attack.attack_kind = c.kind;
    run->attack.attack_length = 40.0f;
    // This is time remaining, not elapsed: 1.56 is the start of the sweep and 0.78 its middle.
    run->boss_recoil = c.active;
    vec3 contact{};
    // The check is called directly, without a step, so the remaining time is exactly the one in
    // the table.
    EXPECT_EQ(empress_strike_hits_pilot(run_pilot_track(*run), run->attack, run->boss_recoil, nullptr, &contact), c.hit) << c.kind << " " << c.pilot.y;
    // The contact point lies on her, 6 m up, and not at the pilot; it is compared only for a hit.
    if (c.hit) EXPECT_VEC_NEAR(contact, (vec3{0, 6, 0}), 0.0f);
  }
}

TEST(Empress, DangerZoneFollowsTheAttack) {
  auto run = empress_ready(3, 3000.0f);
  run->attack.attack_kind = BOSS_ATTACK_SPIKES;
  run->attack.attack_aim = vec3{0, 0, -40};
  // The zone covers the side burst at 43 m, and the next check reaches its mirror image at height
  // 7. The point at x = 20 lies between the middle burst and a side one.
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{43, 0, -40}), 1u);
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{-43, 7, -40}), 1u);
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{20, 0, -40}), 0u);
  run->attack.attack_kind = BOSS_ATTACK_SWEEP;
  run->boss_windup = 1.0f;  // the cone of about 35° ahead of her
  // (30, −50) is 31° off her facing and inside the cone; (50, −50) is 45° off. The last two points
  // are dead ahead but too far out and too high.
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{30, 0, -50}), 1u);
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{50, 0, -50}), 0u);
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{0, 0, -96}), 0u);
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{0, 14, -50}), 0u);
  run->boss_windup = 0.0f;
  run->boss_recoil = 0.78f;  // the beam along her facing
  // Once released, the zone shrinks from the cone to the beam, whose half-width at this distance
  // lies between 3 and 4 m.
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{3, 0, -50}), 1u);
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{4, 0, -50}), 0u);
  run->attack.attack_kind = BOSS_ATTACK_LUNGE;
  run->attack.attack_length = 40.0f;
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{12, 0, -40}), 1u);
  EXPECT_EQ(boss_attack_zone_contains(run->attack, run->boss_windup, run->boss_recoil, vec3{0, 11, -20}), 0u);
}

TEST(Empress, ClosedChambersTakeNothingAndTheCoreScalesByPhaseAndLock) {
  // Nodes 0 to 2 are chambers and node 3 is the core. A hit of 100 on an open chamber costs the
  // hull 143. The core loses 100 in phase 1, 148 in phase 3 and 240 while she is locked.
  const struct {
    u32 phase;
    f32 clock;
    f32 stagger;
    u32 node;
    f32 hull_loss;
  } cases[] = {
      {1, 0, 0, 0, 0},        {2, 0, 0, 2, 0},      {2, 0, 0, 1, 143},     {3, 4.0f, 0, 0, 0},
      {3, 4.0f, 0, 1, 143},   {1, 0, 0, 3, 100},    {3, 0, 0, 3, 148},     {3, 0, 3.0f, 3, 240},
      {3, 0, 3.0f, 0, 0},  // locked: every chamber is shut
  };
  for (const auto& c : cases) {
    auto run = empress_ready(c.phase, 5000.0f);
    run->chambers.chamber_clock = c.clock;
    run->boss_stagger = c.stagger;
    const f32 out = empress_chamber_damage(run_hit_groups(*run), run_boss_hit_groups(*run), run_hit_reads(*run),
                                           run_boss_hit_reads(*run), c.node, 100.0f);
    EXPECT_FLOAT_EQ(run->attack.boss_hull, 5000.0f - c.hull_loss) << c.phase << " " << c.node;
    // A shut chamber returns 0; any hit that lands returns the hull left, for example 5000 − 143 =
    // 4857.
    EXPECT_FLOAT_EQ(out, c.hull_loss == 0 && c.node < 3 ? 0.0f : run->attack.boss_hull);
    if (c.node < 3) {
      // The chamber itself loses the plain 100, without the factor that the hull takes.
      EXPECT_FLOAT_EQ(run->attack.node_hp[c.node], c.hull_loss == 0 ? 960.0f : 860.0f);
    }
  }
  // The hull stops at 0.
  auto run = empress_ready(1, 50.0f);
  EXPECT_FLOAT_EQ(empress_chamber_damage(run_hit_groups(*run), run_boss_hit_groups(*run), run_hit_reads(*run),
                                         run_boss_hit_reads(*run), 3, 100.0f), 0.0f);
}

TEST(Empress, ThirdBreakLocksHerAndHealsAHurtPilotUpTo60Percent) {
  // The heal is 120, held at 600: 450 becomes 570 and 500 stops at 600. A pilot at 700 is not
  // pulled down to the cap, and mode 9 gives no heal.
  const struct {
    f32 hull;
    u32 mode;
    f32 after;
  } cases[] = {{500, 0, 600}, {450, 0, 570}, {700, 0, 700}, {500, 9, 500}};
  for (const auto& c : cases) {
    FrontLog log;
    auto run = empress_ready(2, 10000.0f);
    run->mode = c.mode;
    run->hull = c.hull;
    // The count and the two empty chambers must agree, so that breaking chamber 1 is the third
    // break.
    run->attack.nodes_broken = 2;
    run->attack.node_hp[0] = 0.0f;
    run->attack.node_hp[2] = 0.0f;
    // A running wind-up shows that the lock cancels the attack in progress.
    run->boss_windup = 0.5f;
    // Chamber 1 is open in phase 2 with the clock at 0, and 1000 exceeds its 960, so one hit
    // breaks it.
    empress_chamber_damage(run_hit_groups(*run), run_boss_hit_groups(*run), run_hit_reads(*run),
                           run_boss_hit_reads(*run), 1, 1000.0f);
    EXPECT_FLOAT_EQ(run->hull, c.after) << c.hull;
    EXPECT_EQ(run->attack.nodes_broken, 3u);
    EXPECT_FLOAT_EQ(run->boss_stagger, 7.0f);
    EXPECT_FLOAT_EQ(run->boss_windup, 0.0f);
    EXPECT_FLOAT_EQ(run->hive.queen_timer, 2.0f);
    EXPECT_FLOAT_EQ(run->attack.node_fade[1], kTickLength);
    EXPECT_NE(run->run_events & KS_EVENT_BOSS_KNOCKED, 0u);
    EXPECT_NE(run->run_events & KS_EVENT_BOSS_DEBRIS, 0u);
    EXPECT_EQ(log.count("empress KS chamber break 1 remaining 0"), 1u);
  }
  // The first break does not lock her.
  auto run = empress_ready(2, 10000.0f);
  empress_chamber_damage(run_hit_groups(*run), run_boss_hit_groups(*run), run_hit_reads(*run),
                         run_boss_hit_reads(*run), 0, 1000.0f);
  EXPECT_EQ(run->attack.nodes_broken, 1u);
  EXPECT_FLOAT_EQ(run->boss_stagger, 0.0f);
}

TEST(Empress, PhaseChangeKeepsBrokenChambersBroken) {
  // A hull of 6000 is low enough for the next step to move her from phase 2 to phase 3.
  auto run = empress_ready(2, 6000.0f);
  run->attack.node_hp[0] = 0.0f;
  run->attack.node_hp[1] = 300.0f;
  empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_EQ(run->boss_phase, 3u);
  // Her first tick fills the chambers to 960; a later phase change must leave both the broken and
  // the damaged one as they are.
  EXPECT_FLOAT_EQ(run->attack.node_hp[0], 0.0f);
  EXPECT_FLOAT_EQ(run->attack.node_hp[1], 300.0f);
  // The count starts over, and in phase 3 a count of 0 selects the sweep.
  EXPECT_EQ(run->attack.attack_count, 0u);
}

}  // namespace
