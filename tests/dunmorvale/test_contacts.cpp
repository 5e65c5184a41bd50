// The pilot frame's body contacts with hunters and the hunter-kind tables.
#include <gtest/gtest.h>

#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/pilot/pilot.h"

namespace {

// A hunter placed so that its aim point sits `ahead` metres in front of the kick origin.
KsEnemy& kick_target(Fight& f, u32 slot, u32 kind, f32 ahead, f32 side = 0.0f) {
  KsEnemy& h = f.spawn(slot, kind, vec3{side, 0, ahead}, 500.0f);
  vec3 a;
  hunter_aim_point(&a, &h);
  // The aim point sits at some offset from the position, so the hunter is first spawned and
  // measured, then moved by the remaining difference. Its aim point ends at height 3.1, exactly
  // `ahead` and `side` from the origin, whatever the kind's offset is.
  h.position = h.position + (vec3{side, 3.1f, ahead} - a);
  return h;
}

// The kick's contact as the encounter runs it: what it sets of the pilot's movement is applied.
u32 kick(Fight& f, KsEnemy* h) {
  // The contact reports its changes to the pilot's movement in `moves` instead of making them
  // itself. Without the apply step below, the tests could not see the cues in `loco`.
  WeaponMoves moves{};
  const u32 hit = kick_contact(weapon_hit_groups(*f.run), weapon_hit_reads(*f.run), &moves, f.run->sword, h, f.city.get());
  pilot_apply_weapon_moves(f.run->loco, f.run->motion, moves);
  return hit;
}

TEST(KickContact, LandsOnlyInTicks9To15AndOncePerKick) {
  Fight f;
  KsEnemy& h = kick_target(f, 0, 0, 6.0f);
  f.run->motion.kick_tick = 100;
  // The kick starts at tick 100, so these ages fall at its start, one tick before the window opens
  // and one tick after it closes.
  for (u32 age : {0u, 8u, 16u}) {
    f.run->tick = 100 + age;
    EXPECT_EQ(kick(f, &h), 0u) << age;
  }
  // Age 9 is the first tick that can hit. The contact takes 98 points, which leaves 402 of 500.
  f.run->tick = 109;
  EXPECT_EQ(kick(f, &h), 1u);
  EXPECT_FLOAT_EQ(h.hit_points, 500.0f - 98.0f);
  // The hit is stored under the tick the kick started, 100, not the contact tick 109.
  EXPECT_EQ(f.run->shots.kick_hit_tick, 100u);
  EXPECT_EQ(f.run->loco.action_events & 0x40u, 0x40u);
  EXPECT_NE(f.run->run_events & KS_EVENT_HIT, 0u);
  EXPECT_GT(h.knockback.z, 45.0f);
  // Age 10 is still inside the window, so this miss can only come from the rule of one hit per
  // hunter and kick.
  f.run->tick = 110;
  EXPECT_EQ(kick(f, &h), 0u);  // hit once per kick

  // A second hunter in the same kick is hit, without the first-contact cues.
  KsEnemy& other = kick_target(f, 1, 0, 7.0f, 2.0f);
  // Both cues are cleared first, so a value found afterwards would have to come from the second
  // hit.
  f.run->loco.action_events = 0;
  f.run->loco.touchdown_dust = 0.0f;
  EXPECT_EQ(kick(f, &other), 1u);
  EXPECT_EQ(f.run->loco.action_events & 0x40u, 0u);
  EXPECT_EQ(f.run->loco.touchdown_dust, 0.0f);
}

TEST(KickContact, ReachDependsOnKindAndCover) {
  struct Case {
    u32 kind;
    f32 ahead, side;
    u32 hit;
  } cases[] = {{0, 10.5f, 0, 0}, {4, 10.5f, 0, 1}, {5, 11.9f, 0, 1}, {4, 12.5f, 0, 0}, {0, 5, 4.5f, 1}, {0, 5, 4.7f, 0}};
  for (const Case& c : cases) {
    Fight f;
    // Tick 100 makes the kick 10 ticks old, inside the hit window, so only reach decides the
    // result.
    f.run->motion.kick_tick = 90;
    f.run->tick = 100;
    KsEnemy& h = kick_target(f, 0, c.kind, c.ahead, c.side);
    EXPECT_EQ(kick(f, &h), c.hit) << c.kind << " " << c.ahead << " " << c.side;
  }
  Fight f;
  f.run->motion.kick_tick = 90;
  f.run->tick = 100;
  KsEnemy& h = kick_target(f, 0, 0, 8.0f);
  // The box stands at z 4, between the kick origin and the aim point at 8 m.
  f.add_box(vec3{0, 3, 4}, vec3{3, 3, 0.5f});
  EXPECT_EQ(kick(f, &h), 0u);
}

TEST(DashLandingContact, LandingNeedsAHardTouchdown) {
  // The two strengths lie on either side of the threshold, and 0.62 itself counts as hard.
  for (f32 strength : {0.61f, 0.62f}) {
    Fight f;
    KsEnemy& h = f.spawn(0, 0, vec3{0, 0, 5});
    f.run->motion.landing_shake = 0.38f;
    f.run->motion.landing_strength = strength;
    const u32 hit = dash_landing_contact(weapon_hit_groups(*f.run), weapon_hit_reads(*f.run), f.run->pilot_velocity, &h, f.city.get());
    EXPECT_EQ(hit, strength >= 0.62f ? 1u : 0u);
    if (hit) {
      // Hit points are not clamped at zero: 100 less 110 leaves -10.
      EXPECT_FLOAT_EQ(h.hit_points, 100.0f - 110.0f);
      EXPECT_EQ(h.kill_type, KILL_DOWN_STRIKE);
    }
  }
}

TEST(DashLandingContact, DashSweepsItsPathAndSparesOtherKinds) {
  Fight f;
  f.run->loco.dash_timer = 0.6f;
  f.run->pilot_velocity = vec3{0, 0, 30};
  // The last position lies at z -20, so hunters at z -10 stand along the path covered since then.
  // One 4 m to the side is hit, one 7 m away is not.
  f.run->loco.previous_pos = vec3{0, 0, -20};
  KsEnemy& passed = f.spawn(0, 0, vec3{4, 0, -10});  // beside the path walked this tick
  KsEnemy& wide = f.spawn(1, 0, vec3{7, 0, -10});
  // This hunter stands right on the path, so its miss is due to its kind and not to distance.
  KsEnemy& stalker = f.spawn(2, 1, vec3{0, 0, -10});
  EXPECT_EQ(dash_landing_contact(weapon_hit_groups(*f.run), weapon_hit_reads(*f.run), f.run->pilot_velocity, &passed, f.city.get()), 1u);
  EXPECT_EQ(passed.kill_type, KILL_KICK);
  EXPECT_EQ(dash_landing_contact(weapon_hit_groups(*f.run), weapon_hit_reads(*f.run), f.run->pilot_velocity, &wide, f.city.get()), 0u);
  EXPECT_EQ(dash_landing_contact(weapon_hit_groups(*f.run), weapon_hit_reads(*f.run), f.run->pilot_velocity, &stalker, f.city.get()), 0u);
  f.run->pilot_velocity = vec3{0, 0, 11};  // too slow for a dash contact
  KsEnemy& slow = f.spawn(3, 0, vec3{0, 0, 2});
  EXPECT_EQ(dash_landing_contact(weapon_hit_groups(*f.run), weapon_hit_reads(*f.run), f.run->pilot_velocity, &slow, f.city.get()), 0u);
}

TEST(HunterKinds, SpawnHitPointsAndTally) {
  const f32 hp[] = {70, 160, 110, 95, 420, 600, 70, 70};
  for (u32 k = 0; k < 8; k++) EXPECT_FLOAT_EQ(hunter_kind_score(k), hp[k]) << k;
  Fight f;
  KillTally t{};
  const u32 kinds[] = {0, 4, 5, 1};
  for (u32 i = 0; i < 4; i++) {
    KsEnemy& h = f.spawn(i, kinds[i], vec3{0, 0, 0});
    // Two of the four hunters carry the mark, which agrees with the brood count of 2 below.
    h.escort_mark_a = i == 0 || i == 3;
    kill_tally_add(&t, &h);
  }
  // The terms follow the spawn order, kinds 0, 4, 5 and 1, and add up to 13.
  EXPECT_EQ(t.weight, 1u + 4u + 6u + 2u);
  EXPECT_EQ(t.champions, 1u);
  EXPECT_EQ(t.guards, 1u);
  EXPECT_EQ(t.brood, 2u);
}

}  // namespace
