// The kick slash: its start conditions, the cut at 16 ticks, the lockout and the turn-back.
#include <cmath>
#include <gtest/gtest.h>

#include "dunmorvale/poses/poses.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/weapons_reads.h"

namespace {

// Drives the kick slash on a fight fixture and checks the state it leaves in the run. press()
// queues the input, then step() takes it through the start rules, the pilot's motion and the
// steering, in that order. step() never advances the run's tick, so a test moves the tick itself
// to choose the age of the kick slash, which is the run's tick minus the start tick. The steering
// tests reach a given age by writing an earlier start tick into the run instead of playing through
// the ticks before it.
struct Kick : Fight {
  Kick() {
    // A start costs 22 boost, so 50 leaves 28, which still covers the second start in the lockout
    // test.
    run->boost = 50.0f;
    run->heat = 10.0f;
  }
  void press() {
    run->controls.hover_held = 1;
    run->controls.slash_pressed = 1;
  }
  void step() {
    const WeaponMoves moves = kick_slash_start(run->kick_slash, run->shots, run->weapons, run->shared, run->controls, &run->boost, &run->heat,
                     KickSlashStartReads{.tick = run->tick,
                                         .mode = run->mode,
                                         .boss_phase = run->boss_phase,
                                         .entrance_time = run->entrance_time,
                                         .boost_economy_level = run->module_levels[MODULE_BOOST_ECONOMY],
                                         .pilot_height = run->pilot_position.y,
                                         .swing_phase = run->sword.swing_phase,
                                         .move = pilot_motion_reads(run->motion, run->loco),
                                         .overheated = run->overheat.overheated});
    pilot_apply_weapon_moves(run->loco, run->motion, moves);
    kick_slash_steer(run->kick_slash, run->controls, moves.presses,
                     KickSlashSteerReads{.tick = run->tick,
                                         .pilot_position = run->pilot_position,
                                         .pilot_forward = run->motion.pilot_forward,
                                         .pilot_right = run->motion.pilot_right,
                                         .has_aim_target = run->gun.has_aim_target,
                                         .aim_target_point = run->gun.aim_target_point,
                                         .manual_look_timer = run->camera.manual_look_timer,
                                         .sword_drawn = run->sword.sword_drawn,
                                         .shock_centre = run->shots.shock_centre,
                                         .shock_start_tick = run->shots.shock_start_tick},
                     city.get());
    // Written back last: steering gets the start's decision on the presses as its own argument,
    // and applying it earlier would change the presses that steering finds in the controls.
    controls_presses_apply(run->controls, moves.presses);
  }
};

TEST(KickSlash, CutsExactlySixteenTicksAfterThePressAndLocksOut) {
  Kick k;
  k.press();
  k.step();
  EXPECT_EQ(k.run->kick_slash.kick_slash_tick, 100u);
  EXPECT_EQ(k.run->kick_slash.kick_slash_flags, 1u);
  EXPECT_EQ(k.run->boost, 28.0f);
  EXPECT_EQ(k.run->heat, 28.0f);
  EXPECT_EQ(k.run->loco.thruster_cooldown, 0.92f);
  EXPECT_EQ(k.run->controls.slash_pressed, 0u);  // eaten: the cut comes later
  // The press was at tick 100, so t = 16 is tick 116, where the slash press comes back for the
  // sword to act on. A dash is pressed before each step to show that it is swallowed on all 31
  // ticks. The loop ends one short of 32, where the turn-back is decided.
  for (u32 t = 1; t <= 31; t++) {
    k.run->tick++;
    k.run->controls.dash_pressed = 1;
    k.step();
    EXPECT_EQ(k.run->controls.slash_pressed, t == 16 ? 1u : 0u) << t;
    EXPECT_EQ(k.run->controls.dash_pressed, 0u) << t;
    // Clears the press raised at t = 16, which could otherwise still be set when t = 17 expects
    // none.
    k.run->controls.slash_pressed = 0;
  }
  EXPECT_EQ(k.run->kick_slash.kick_slash_flags, 3u);
  EXPECT_EQ(k.run->loco.dash_timer, 0.8f);
  // A press before 62 ticks have passed starts nothing; at 62 it starts again.
  k.run->loco.dash_timer = 0.0f;
  // 161 - 100 = 61 ticks is one too few and 162 - 100 = 62 is enough. The dash timer was cleared
  // first so that only the tick separates the two attempts.
  k.run->tick = 161;
  k.press();
  k.step();
  EXPECT_EQ(k.run->kick_slash.kick_slash_tick, 100u);
  k.run->tick = 162;
  k.press();
  k.step();
  EXPECT_EQ(k.run->kick_slash.kick_slash_tick, 162u);
}

TEST(KickSlash, StartNeedsBoostCoolFrameAndAFightingMode) {
  enum Setup { kOk, kLowBoost, kOverheated, kVenting, kSwinging, kAirborne, kLift };
  for (int s = kOk; s <= kLift; s++) {
    // A fresh fight for each setup, as a successful start spends boost, adds heat and sets the
    // lockout. Each setup after kOk spoils one condition only, so a failure names the rule that
    // broke.
    Kick k;
    k.press();
    if (s == kLowBoost) k.run->boost = 21.99f;
    if (s == kOverheated) k.run->overheat.overheated = 1;
    if (s == kVenting) k.run->shared.vent_timer = 0.1f;
    if (s == kSwinging) k.run->sword.swing_phase = 0.2f;
    if (s == kAirborne) k.run->pilot_position.y = 0.2f;
    if (s == kLift) k.run->controls.lift_held = 1;
    k.step();
    EXPECT_EQ(k.run->kick_slash.kick_slash_tick, s == kOk ? 100u : 0u) << s;
  }
  // Boost efficiency lowers the dash cost.
  Kick cheap;
  cheap.run->module_levels[11] = 2;
  // Below the 22 that a start costs in the first test, so this start succeeds only if the module
  // level lowers the price to 18.5 or less.
  cheap.run->boost = 18.5f;
  cheap.press();
  cheap.step();
  EXPECT_EQ(cheap.run->kick_slash.kick_slash_tick, 100u);
  struct Case {
    u32 mode, boss_phase;
    f32 entrance;
    u32 starts;
  };
  const Case cases[] = {{0, 0, 0, 1}, {8, 0, 0, 1}, {9, 0, 0, 1}, {7, 1, 0, 1},
                        {7, 0, 0, 0}, {7, 1, 0.5f, 0}, {1, 0, 0, 0}, {4, 0, 0, 0}};
  for (const Case& c : cases) {
    Kick k;
    k.run->mode = c.mode;
    k.run->boss_phase = c.boss_phase;
    k.run->entrance_time = c.entrance;
    k.press();
    k.step();
    // Mode 7 starts only in the row with boss phase 1 and no entrance time left; the same phase
    // with 0.5 of entrance is refused.
    EXPECT_EQ(k.run->kick_slash.kick_slash_tick != 0, c.starts != 0) << c.mode << " " << c.boss_phase << " " << c.entrance;
  }
}

// A kick slash that struck a hunter at `hit` and is now at t_c = 32 with the frame at the origin
// facing +z.
Kick passed(vec3 hit) {
  Kick k;
  // With the run at tick 100 the age is 100 - 68 = 32. The cut fell at 68 + 16 = 84, so the shock
  // at 85 comes just after it and counts as this kick slash's hit.
  k.run->kick_slash.kick_slash_tick = 68;
  k.run->kick_slash.kick_slash_dir = vec3{0, 0, 1};
  k.run->shots.shock_start_tick = 85;
  k.run->shots.shock_centre = hit;
  return k;
}

TEST(KickSlash, TurnBackIsDecidedOnceAtThirtyTwo) {
  {
    Kick k = passed(vec3{-3, 0, -4});
    k.step();
    // The angle is atan2(-x, z) of the hit point seen from the frame: (-3, -4) gives atan2(3, -4),
    // about 2.50 rad.
    EXPECT_FLOAT_EQ(k.run->kick_slash.kick_slash_turn, std::atan2(3.0f, -4.0f));
    EXPECT_NEAR(dash_envelope(k.run->kick_slash.kick_slash_tick, k.run->kick_slash.kick_slash_turn, k.run->frame_class, k.run->tick), 0.0f, 1e-6f);
    // Later ticks keep it; the weight rises after t_c 32.
    const f32 turn = k.run->kick_slash.kick_slash_turn;
    // Age 41: the envelope has gone from 0 at age 32 to full weight, so it now returns the whole
    // turn.
    k.run->tick += 9;
    k.step();
    EXPECT_EQ(k.run->kick_slash.kick_slash_turn, turn);
    EXPECT_FLOAT_EQ(dash_envelope(k.run->kick_slash.kick_slash_tick, k.run->kick_slash.kick_slash_turn, k.run->frame_class, k.run->tick), turn);
  }
  // A hit point less than 1 m behind, or no recorded hit: no turn-back.
  Kick close = passed(vec3{-3, 0, -0.9f});
  close.step();
  EXPECT_EQ(close.run->kick_slash.kick_slash_turn, 0.0f);
  Kick none = passed(vec3{-3, 0, -4});
  // The hit point is the one that gave a turn above, so only the shock tick of 0 can rule it out.
  none.run->shots.shock_start_tick = 0;
  none.step();
  EXPECT_EQ(none.run->kick_slash.kick_slash_turn, 0.0f);
  // The decision is taken only at t_c = 32.
  Kick late = passed(vec3{-3, 0, -4});
  // Age 33. The hit is valid, but a decision missed at 32 is not made up later.
  late.run->tick++;
  late.step();
  EXPECT_EQ(late.run->kick_slash.kick_slash_turn, 0.0f);
  // An angle far round to the left wraps to the right.
  Kick wrap = passed(vec3{0.5f, 0, -4});
  // atan2(-0.5, -4) is about -3.02; adding a full turn gives about 3.27, so the stored turn may
  // exceed pi.
  wrap.step();
  EXPECT_FLOAT_EQ(wrap.run->kick_slash.kick_slash_turn, std::atan2(-0.5f, -4.0f) + KS_TAU);
}

TEST(KickSlash, PilotInputDecaysTheTurnBack) {
  enum Input { kLook, kLift, kDash, kGunFire, kMove, kSwordFire };
  for (int i = kLook; i <= kSwordFire; i++) {
    Kick k = passed(vec3{-3, 0, -4});
    k.step();
    const f32 turn = k.run->kick_slash.kick_slash_turn;
    // The turn is stored at age 32 and the input comes at age 33, so one step applies the decay
    // once: 2.50 becomes about 2.05.
    k.run->tick++;
    if (i == kLook) k.run->camera.manual_look_timer = 0.63f;
    if (i == kLift) k.run->controls.lift_held = 1;
    if (i == kDash) k.run->controls.dash_pressed = 1;
    if (i == kGunFire) k.run->controls.fire_held = 1;
    if (i == kMove) k.run->controls.move_x = 0.21f;
    // The same fire button that decays the turn with the gun leaves it alone when the sword is
    // drawn.
    if (i == kSwordFire) k.run->controls.fire_held = 1, k.run->sword.sword_drawn = 1;
    k.step();
    EXPECT_FLOAT_EQ(k.run->kick_slash.kick_slash_turn, i == kSwordFire ? turn : turn * 0.8187307f) << i;
  }
}

TEST(KickSlash, SkewSlidesPastTheStruckHunter) {
  for (int wall = 0; wall <= 1; wall++) {
    Kick k;
    // Age 100 - 84 = 16, the tick of the cut, with the shock recorded on that same tick.
    k.run->kick_slash.kick_slash_tick = 84;
    k.run->kick_slash.kick_slash_dir = vec3{0, 0, 1};
    k.run->shots.shock_start_tick = 100;
    // Struck 1 m to the right and 15 m ahead at the cut.
    k.run->shots.shock_centre = vec3{1, 0, 15};
    // A wall in the skewed path keeps the path straight.
    if (wall) k.add_box(vec3{-3, 5, 12}, vec3{1, 5, 1});
    // The skew is sideways metres per metre ahead: 2.8 / 15 is about 0.187, so at z = 12 the path
    // has moved about 2.24 m toward -x, where the box stands.
    k.step();
    // The path skews away from the hunter (toward −x).
    EXPECT_FLOAT_EQ(k.run->kick_slash.kick_slash_skew, wall ? 0.0f : 2.8f / 15.0f) << wall;
  }
  // Without a hit a lock-on skews the other way, and only when the target is 5 m ahead or more.
  Kick lock;
  lock.run->kick_slash.kick_slash_tick = 84;
  lock.run->kick_slash.kick_slash_dir = vec3{0, 0, 1};
  lock.run->gun.has_aim_target = 1;
  lock.run->gun.aim_target_point = vec3{1, 0, 15};
  lock.step();
  EXPECT_FLOAT_EQ(lock.run->kick_slash.kick_slash_skew, -0.29f);
  // Cleared because the run still holds -0.29 from the first step, and the near target must be
  // shown to add nothing itself.
  lock.run->kick_slash.kick_slash_skew = 0.0f;
  lock.run->gun.aim_target_point = vec3{1, 0, 4.9f};
  lock.step();
  EXPECT_EQ(lock.run->kick_slash.kick_slash_skew, 0.0f);
}

}  // namespace
