// The blade's special contacts: reversals, the sword lunge and bile bolts cut back.
#include <cmath>
#include <gtest/gtest.h>

#include "dunmorvale/game/combat6_reads.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/hud/hud.h"
#include "game_views.h"
#include "shell_fixture.h"
#include "dunmorvale/pilot/pilot.h"

namespace {

// Starting state for the blade tests. The slash tick of 90 puts the swing 10 ticks before the
// fight's tick of 100, and boost 50 and heat 40 leave room for a gain and a drop that the tests
// can read off exactly.
struct Blade : Fight {
  Blade() {
    run->sword.slash_tick = 90;
    run->boost = 50.0f;
    run->heat = 40.0f;
  }
  // A hunter whose aim point is at p (its target point too).
  KsEnemy& at(u32 i, u32 kind, vec3 p, f32 hp = 100.0f) {
    // The variant doubles as the hunter's id: slot 0 gets 100, which the lunge reports as its
    // target id and which a bolt carries to name its spitter.
    KsEnemy& h = spawn(i, kind, p, hp);
    h.variant = 100 + i;
    vec3 a;
    hunter_aim_point(&a, &h);
    // The aim point sits at an offset from the position, so the hunter is shifted by the
    // difference between the two. Afterwards the aim point is at p and the position generally is
    // not.
    h.position = h.position - (a - p);
    h.target_point = p;
    return h;
  }
  // A swing phase at which the blade's arc holds the offset o.
  bool swing_through(vec3 o) {
    // The search has a side effect that the callers rely on: the matching phase stays in
    // swing_phase, so the step that follows runs with the arc over the offset. On failure the last
    // phase tried stays there, which is why callers assert on the result.
    for (f32 t = 0.44f; t < 0.66f; t += 0.002f) {
      run->sword.swing_phase = t;
      if (blade_arc_contains(blade_arc_reads(run->sword, run->kick_slash, run->motion), o)) return true;
    }
    return false;
  }
};

TEST(BladeReversal, ReachDependsOnKindAndOneSwingReversesOnce) {
  struct Case {
    u32 kind;
    f32 distance;
    u32 reversed;
  };
  // Kind 1 is reversed at 9.9 m but not at 10 m, and kind 0 at 6.9 m but not at 9.9 m. Kinds 2 to
  // 5 are refused even at 1 m, so for them it is the kind and not the distance that decides.
  const Case cases[] = {{1, 9.9f, 1}, {1, 10.0f, 0}, {0, 9.9f, 0}, {0, 6.9f, 1}, {2, 1.0f, 0},
                        {3, 1.0f, 0}, {4, 1.0f, 0},  {5, 1.0f, 0}};
  for (const Case& c : cases) {
    // A fresh fight for each case, since a reversal changes the boost, the heat and the count that
    // the next case would start from.
    Blade b;
    KsEnemy& h = b.at(0, c.kind, vec3{0, 0, c.distance});
    h.strike_now = 1;
    const std::string log = logged([&] { EXPECT_EQ(reversal_try(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->sword, b.run->blade_specials, b.run->strikes, &h, h.target_point, 1), c.reversed); });
    EXPECT_EQ(b.run->blade_specials.reversal_count, c.reversed) << c.kind << " " << c.distance;
    if (!c.reversed) continue;
    // 50 + 22 boost; the heat below falls by 24, from 40 to 16.
    EXPECT_EQ(b.run->boost, 72.0f);
    EXPECT_EQ(b.run->heat, 16.0f);
    EXPECT_EQ(b.run->strikes.strike_flags & 0x10u, 0x10u);
    EXPECT_EQ(b.run->style.style_actions, 8u);
    EXPECT_NE(log.find("KS reversal tick 100 cut 90 strike 1 hull 1000"), std::string::npos) << log;
    // The same swing reports the reversal again but pays nothing more; a new swing pays again.
    EXPECT_EQ(reversal_try(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->sword, b.run->blade_specials, b.run->strikes, &h, h.target_point, 1), 1u);
    // The call returns 1 whether or not it pays, so the unchanged boost and count are what show
    // that the swing was already paid for.
    EXPECT_EQ(b.run->boost, 72.0f);
    EXPECT_EQ(b.run->blade_specials.reversal_count, 1u);
    // A swing is told apart by its slash tick. Moving it from 90 to 99 makes this a new swing,
    // which pays another 22: 72 becomes 94.
    b.run->sword.slash_tick = 99;
    EXPECT_EQ(reversal_try(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->sword, b.run->blade_specials, b.run->strikes, &h, h.target_point, 1), 1u);
    EXPECT_EQ(b.run->blade_specials.reversal_count, 2u);
    EXPECT_EQ(b.run->boost, 94.0f);
  }
}

TEST(BladeReversal, StrikeMustBeDueAndTheSwingAllowed) {
  struct Case {
    u32 strike_now;
    f32 windup, dash_timer;
    u32 allowed, reversed;
  };
  // With no strike due now, a wind-up of 0.2 s still counts, while 0.21 s is too early and 0 means
  // that no strike is coming. A dash timer of 0.53 blocks the reversal and 0.52 no longer does.
  // The last case has a strike due and is refused by the caller's flag alone.
  const Case cases[] = {{0, 0.2f, 0.0f, 1, 1},  {0, 0.21f, 0.0f, 1, 0}, {0, 0.0f, 0.0f, 1, 0},
                        {1, 0.0f, 0.53f, 1, 0}, {1, 0.0f, 0.52f, 1, 1}, {1, 0.0f, 0.0f, 0, 0}};
  for (const Case& c : cases) {
    Blade b;
    KsEnemy& h = b.at(0, 1, vec3{0, 0, 5});
    h.strike_now = c.strike_now;
    h.windup = c.windup;
    b.run->loco.dash_timer = c.dash_timer;
    EXPECT_EQ(reversal_try(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->sword, b.run->blade_specials, b.run->strikes, &h, h.target_point, c.allowed), c.reversed)
        << c.strike_now << " " << c.windup << " " << c.dash_timer << " " << c.allowed;
  }
}

// A pilot ready to lunge: sword drawn, aim held and a swing begun on the current tick. This
// constructor runs after Blade's, so it replaces the slash tick of 90.
struct Lunge : Blade {
  Lunge() {
    run->sword.sword_drawn = 1;
    run->controls.aim = 1;
    run->sword.slash_tick = run->tick;
  }
  // Runs one lock-on selection and then applies its result. The selection gets the pilot's motion
  // and locomotion as reads and hands its changes back as moves, so a test that checks locomotion,
  // such as the thruster cooldown, needs the second step.
  void select() {
    const WeaponMoves moves = lock_on_select(run->blade_specials, run->shared, run->sword, &run->boost, run->controls,
                                             LockOnReads{.tick = run->tick,
                                                         .mode = run->mode,
                                                         .kick_slash_tick = run->kick_slash.kick_slash_tick,
                                                         .pilot_position = run->pilot_position,
                                                         .move = pilot_motion_reads(run->motion, run->loco),
                                                         .overheated = run->overheat.overheated},
                                             &list, city.get());
    pilot_apply_weapon_moves(run->loco, run->motion, moves);
  }
};

TEST(SwordLunge, StartsTowardALockedHunterAndFollowsIt) {
  Lunge l;
  KsEnemy& h = l.at(0, 0, vec3{3, 5, 20});
  l.select();
  EXPECT_EQ(l.run->shared.lunge_active, 1u);
  EXPECT_EQ(l.run->sword.lunge_tick, 100u);
  EXPECT_EQ(l.run->blade_specials.lunge_count, 1u);
  EXPECT_EQ(l.run->blade_specials.lunge_events, 1u);
  // A lunge costs 12 boost: 50 - 12.
  EXPECT_EQ(l.run->boost, 38.0f);
  EXPECT_EQ(l.run->loco.thruster_cooldown, 0.54f);
  EXPECT_EQ(l.run->blade_specials.lunge_target_id, 100u);
  // The distance is horizontal, so the hunter's height of 5 plays no part: the square root of 409
  // is about 20.22 m. The lunge stops 10 m short of the target and covers about 10.22 m.
  const f32 d = std::sqrt(9.0f + 400.0f);
  EXPECT_FLOAT_EQ(l.run->shared.lunge_distance, d - 10.0f);
  EXPECT_FLOAT_EQ(l.run->shared.lunge_dir.x, 3.0f / d);
  // The target is tracked while the lunge runs, and the lunge ends after 11 ticks.
  h.position.x += 1.0f;
  // Tick 110 is 10 past the lunge tick and the lunge still runs; one more tick ends it. The target
  // x of 4 comes from the moved position, as the test leaves target_point at 3.
  l.run->tick += 10;
  l.select();
  EXPECT_FLOAT_EQ(l.run->shared.lunge_target.x, 4.0f);
  EXPECT_EQ(l.run->shared.lunge_active, 1u);
  l.run->tick++;
  l.select();
  EXPECT_EQ(l.run->shared.lunge_active, 0u);
  // Between swings only the candidate is kept.
  l.run->sword.slash_tick = 50;
  // At tick 111 a swing from tick 50 is 61 ticks old, too old to start a lunge, yet the selection
  // still records whom it would go for.
  l.select();
  EXPECT_EQ(l.run->blade_specials.lunge_candidate, 1u);
  EXPECT_EQ(l.run->shared.lunge_active, 0u);
}

// The lunge's lock is what the HUD's reticle locks onto: the candidate the lock-on selection
// keeps between swings, at its target, with the distance the lunge would cover.
TEST(SwordLunge, TheHudLocksOntoTheLungeCandidate) {
  Lunge l;
  l.at(0, 0, vec3{2, 5, 24});
  l.run->sword.slash_tick = 50;  // a swing long over: only the candidate is kept
  l.select();
  ASSERT_EQ(l.run->blade_specials.lunge_candidate, 1u);
  MainLane lane;
  GamePtr g = setup_game();
  // The whole run is copied into the game, so the HUD gathers exactly what the selection left
  // behind, without a selection of its own.
  g->run = *l.run;
  HudView v;
  hud_view_gather(hud_gather_reads(g.get()), &v);
  EXPECT_EQ(v.lock_active, 1u);
  EXPECT_EQ(v.lock_point.x, l.run->shared.lunge_target.x);
  EXPECT_EQ(v.lock_point.z, l.run->shared.lunge_target.z);
  // The square root of 580 is about 24.08 m, less the 10 m stand-off: about 14.08 m.
  EXPECT_FLOAT_EQ(v.lunge_distance, std::sqrt(4.0f + 576.0f) - 10.0f);
  // A hunter too close to lunge at leaves nothing locked.
  Lunge near;
  // About 12.04 m away horizontally, which would leave a lunge of barely 2 m.
  near.at(0, 0, vec3{1, 5, 12});
  near.run->sword.slash_tick = 50;
  near.select();
  g->run = *near.run;
  // The same view is filled again while it still holds the lock from before, so the gather has to
  // write the zero itself.
  hud_view_gather(hud_gather_reads(g.get()), &v);
  EXPECT_EQ(v.lock_active, 0u);
}

TEST(SwordLunge, CloseHunterWallFlierOrPistonCancels) {
  // The setups share a hunter 20 m straight ahead, and each spoils a single condition, so a
  // failure points at the rule that broke.
  enum Setup { kClose, kWall, kFlier, kPiston, kLowBoost, kDashSlash };
  for (int s = kClose; s <= kDashSlash; s++) {
    Lunge l;
    l.at(0, 0, vec3{0, 5, 20});
    switch (s) {
      case kClose:
        // The hunter at 20 m stays in place, so the one at 13 m must stop the lunge altogether;
        // skipping it in favour of the farther one would fail here.
        l.at(1, 1, vec3{0.5f, 5, 13});
        break;
      case kWall:
        // Beside the line of sight but inside the frame's grown path.
        l.add_box(vec3{3.5f, 5, 8}, vec3{1, 5, 1});
        break;
      case kFlier:
        l.hunters[0].kind = HUNTER_SHRIEKER;
        break;
      case kPiston:
        l.run->sword.piston_tick = l.run->tick;
        break;
      case kLowBoost:
        // Just under the 12 that a lunge costs.
        l.run->boost = 11.9f;
        break;
      case kDashSlash:
        l.run->sword.dash_slash = 1;
        break;
    }
    l.rebuild();
    l.select();
    EXPECT_EQ(l.run->shared.lunge_active, 0u) << s;
    // A refused lunge must not charge any boost.
    EXPECT_EQ(l.run->boost, s == kLowBoost ? 11.9f : 50.0f) << s;
  }
}

TEST(BladeReach, SegmentPointAndSwingWindow) {
  const vec3 a{0, 0, 0}, b{10, 0, 0};
  // The radius is inclusive: a distance of exactly 1 counts and 1.01 does not.
  EXPECT_EQ(segment_point_within(a, b, vec3{5, 1, 0}, 1.0f), 1u);
  EXPECT_EQ(segment_point_within(a, b, vec3{5, 1.01f, 0}, 1.0f), 0u);
  EXPECT_EQ(segment_point_within(a, b, vec3{-1, 0, 0}, 1.0f), 1u);  // clamped to the end
  EXPECT_EQ(segment_point_within(a, b, vec3{11.5f, 0, 0}, 1.0f), 0u);
  // With both ends equal the segment's squared length is 0, so the projection must not divide by
  // it; the distance to the single point, 0.5, decides.
  EXPECT_EQ(segment_point_within(a, a, vec3{0, 0.5f, 0}, 1.0f), 1u);  // a zero-length segment
  // The window is shut at 0.05 and 0.4, fully open at 0.2 and partly open at 0.12, so it ramps up
  // and does not switch on at once.
  EXPECT_EQ(swing_window(0.05f), 0.0f);
  EXPECT_EQ(swing_window(0.2f), 1.0f);
  EXPECT_EQ(swing_window(0.4f), 0.0f);
  EXPECT_GT(swing_window(0.12f), 0.0f);
  EXPECT_LT(swing_window(0.12f), 1.0f);
}

// A bolt of hunter `owner`, launched `age` ticks ago from `from` toward `to`.
BileShot bolt(vec3 from, vec3 to, u32 now, u32 age, u32 owner) {
  BileShot b{};
  b.from = from;
  b.target = to;
  b.start_tick = now - age;
  b.flight_ticks = 50;
  // The bolt is left where it was one tick ago, so that the next step carries it to age / 50. At
  // age 45 this gives 0.88, and the step moves it to 0.9. The age must be at least 1, because the
  // unsigned subtraction wraps at 0.
  const f32 s = (f32)(age - 1) / 50.0f;
  // A straight line plus a parabola that is zero at both ends and peaks at 7.75 m halfway.
  b.start = from + (to - from) * s + vec3{0, 31.0f * s * (1.0f - s), 0};
  b.variant = owner;
  return b;
}

TEST(BileBolts, ACutBoltFliesBackAndBurstsOnItsSpitter) {
  Blade b;
  b.run->boost = 10.0f;
  b.run->heat = 30.0f;
  KsEnemy& spitter = b.at(0, 2, vec3{0, 2.8f, 40}, 500.0f);
  b.run->bile.bile_shots[0] = bolt(vec3{0, 5, 50}, vec3{0, 5, 0}, 100, 45, 100);
  b.run->bile.glob_count = 1;
  // The bolt's next point is 5 m ahead of the chest, 2.79 m up.
  ASSERT_TRUE(b.swing_through(vec3{0, 2.79f, 5}));
  // Returns 0 although the bolt remains in the array: one sent back is not counted, whereas three
  // uncut bolts give 3 in the warning test.
  EXPECT_EQ(bile_projectiles_step(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->bile, b.run->blade_specials, b.run->sword, b.run->kick_slash, &b.list, b.city.get()), 0u);
  ASSERT_EQ(b.run->bile.glob_count, 1u);
  const BileShot& s = b.run->bile.bile_shots[0];
  EXPECT_EQ(s.flag, 1u);
  // A cut pays 12 boost and takes 18 heat, less than a reversal does.
  EXPECT_EQ(b.run->boost, 22.0f);
  EXPECT_EQ(b.run->heat, 12.0f);
  EXPECT_EQ(b.run->blade_specials.bolt_cuts, 1u);
  EXPECT_EQ(b.run->bile.glob_events & 0x8u, 0x8u);
  EXPECT_EQ(b.run->style.style_actions, 8u);
  // 35.4 m back to the spitter: 0.65 × 35.4 ticks.
  EXPECT_EQ(s.flight_ticks, 22u);
  // Copied because s refers to a slot that the steps below change.
  const u32 flight = s.flight_ticks;
  // Puts the swing out of the way, so that the flight back is played without another cut.
  b.run->sword.swing_phase = 0.0f;
  b.run->sword.slash_tick = 0;
  for (u32 t = 0; t < flight && b.run->bile.glob_count; t++) {
    b.next_tick();
    bile_projectiles_step(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->bile, b.run->blade_specials, b.run->sword, b.run->kick_slash, &b.list, b.city.get());
  }
  EXPECT_EQ(b.run->bile.glob_count, 0u);
  // The loop also stops at its limit, so together with the empty array this tick shows that the
  // burst came on the last tick of the flight, at 122.
  EXPECT_EQ(b.run->tick, 100u + flight);
  EXPECT_FLOAT_EQ(spitter.hit_points, 500.0f - 185.0f);
  EXPECT_EQ(b.run->bile.bolt_hits, 1u);
  EXPECT_EQ(b.run->blade_specials.bolt_hit_tick, b.run->tick);
  EXPECT_EQ(b.run->run_events & KS_EVENT_HIT, KS_EVENT_HIT);
  EXPECT_EQ(b.run->hull, 1000.0f);
}

TEST(BileBolts, ReturnFlightIsClampedAndAGoneSpitterSendsItHome) {
  struct Case {
    f32 spitter_z;  // 0: no spitter alive
    u32 flight;
  };
  // From z 5, a spitter at 9 is 4 m away and 0.65 × 4 = 2.6 ticks is raised to 11; one at 80 is 75
  // m away and 48.75 is lowered to 29. Without a spitter the way home is about 45.1 m, or 29.3
  // ticks, which gives 29 as well.
  const Case cases[] = {{9.0f, 11u}, {80.0f, 29u}, {0.0f, 29u}};
  for (const Case& c : cases) {
    Blade b;
    // At height 7.79, level with the bolt where it is cut, the distance back lies purely along z.
    if (c.spitter_z != 0.0f) b.at(0, 2, vec3{0, 7.79f, c.spitter_z});
    b.run->bile.bile_shots[0] = bolt(vec3{0, 5, 50}, vec3{0, 5, 0}, 100, 45, 100);
    b.run->bile.glob_count = 1;
    ASSERT_TRUE(b.swing_through(vec3{0, 2.79f, 5}));
    bile_projectiles_step(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->bile, b.run->blade_specials, b.run->sword, b.run->kick_slash, &b.list, b.city.get());
    EXPECT_EQ(b.run->bile.bile_shots[0].flight_ticks, c.flight) << c.spitter_z;
    if (c.spitter_z == 0.0f) {
      // The bolt returns to the point it was launched from, at z 50.
      EXPECT_FLOAT_EQ(b.run->bile.bile_shots[0].target.z, 50.0f);
    }
  }
}

TEST(BileBolts, WallBurstsPoolsAndThePilotHit) {
  // A wall in the bolt's way: it bursts at the wall's face.
  {
    Blade b;
    b.add_box(vec3{0, 8, 20}, vec3{5, 8, 1});
    b.run->bile.bile_shots[0] = bolt(vec3{0, 5, 50}, vec3{0, 0, 0}, 100, 20, 100);
    b.run->bile.glob_count = 1;
    // The bolt has 30 ticks of flight left, so 25 steps are too few for it to land and an empty
    // array means that the wall stopped it. It reaches the face at z 21 on the ninth step.
    for (u32 t = 0; t < 25 && b.run->bile.glob_count; t++) {
      b.next_tick();
      bile_projectiles_step(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->bile, b.run->blade_specials, b.run->sword, b.run->kick_slash, &b.list, b.city.get());
    }
    EXPECT_EQ(b.run->bile.glob_count, 0u);
    EXPECT_NEAR(b.run->blade_specials.burst_point.z, 21.0f, 0.2f);
    EXPECT_EQ(b.run->hull, 1000.0f);
  }
  // Bursts on the ground leave pools; the 7th replaces the first.
  Blade b;
  // Far from the pools, so that the bursts below cannot touch the hull.
  b.run->pilot_position = vec3{100, 0, 100};
  for (u32 i = 0; i < 7; i++) {
    BileShot s{};
    s.start = vec3{(f32)i, 0.2f, 0};
    b.run->tick = 200 + i;
    bile_burst(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->bile, b.run->blade_specials, &b.list, b.city.get(), &s);
  }
  // The counter runs on past the six slots: the seventh burst makes it 7 and lands in slot 0, with
  // its tick of 206 and its x of 6.
  EXPECT_EQ(b.run->blade_specials.acid_pool_next, 7u);
  EXPECT_EQ(b.run->blade_specials.acid_pool_ticks[0], 206u);
  EXPECT_FLOAT_EQ(b.run->blade_specials.acid_pools[0].x, 6.0f);
  // A pool does not keep the burst's height of 0.2: slot 0 lies at 0.06 and slot 5 at 0.08.
  EXPECT_FLOAT_EQ(b.run->blade_specials.acid_pools[0].y, 0.06f);
  EXPECT_FLOAT_EQ(b.run->blade_specials.acid_pools[5].y, 0.08f);
  EXPECT_EQ(b.run->hull, 1000.0f);
  // A burst high up leaves none; one beside the pilot costs 24 hull.
  BileShot high{};
  high.start = vec3{100, 3, 103};
  high.from = vec3{100, 5, 140};
  bile_burst(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->bile, b.run->blade_specials, &b.list, b.city.get(), &high);
  EXPECT_EQ(b.run->blade_specials.acid_pool_next, 7u);
  EXPECT_FLOAT_EQ(b.run->hull, 1000.0f - 24.0f);
}

TEST(BileBolts, WarningCountsDownToTheEarliestImpactAhead) {
  Blade b;
  // Puts the swing long in the past, so that the bolts fly on uncut.
  b.run->sword.slash_tick = 0;
  b.run->bile.bile_shots[0] = bolt(vec3{0, 5, 50}, vec3{0, 0, 2}, 100, 20, 100);
  b.run->bile.bile_shots[1] = bolt(vec3{0, 5, 50}, vec3{0, 0, 2}, 100, 35, 100);
  b.run->bile.bile_shots[2] = bolt(vec3{0, 5, -50}, vec3{0, 0, -2}, 100, 40, 100);  // behind
  b.run->bile.glob_count = 3;
  EXPECT_EQ(bile_projectiles_step(weapon_hit_groups(*b.run), weapon_hit_reads(*b.run), b.run->bile, b.run->blade_specials, b.run->sword, b.run->kick_slash, &b.list, b.city.get()), 3u);
  // The bolts have 30, 15 and 10 ticks left. The one with 10 comes from behind and is passed over
  // for the warning, though the step's count of 3 includes it, so the 15-tick bolt sets it: 0.25
  // s.
  EXPECT_FLOAT_EQ(b.run->bile.glob_warning, 15.0f / 60.0f);
}

}  // namespace
