// The light guns' bullets: streak and damage, the bullet cap, the sweep through hunters and the
// city, piercing, the shot log and the shot interval.
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/pose_reads.h"

namespace {

// A pilot at the origin aiming straight down +z from a 5 m muzzle over open ground.
struct Gun : Fight {
  // Muzzle and eye share the height and the heading, with the eye 4 m behind, so a line from
  // either runs along the same +z path. A test that tilts aim_dir has to move the eye as well, or
  // the two lines part.
  Gun() {
    run->camera.muzzle_point = vec3{0, 5, 0};
    run->camera.camera_eye = vec3{0, 5, -4};
    run->gun.aim_dir = vec3{0, 0, 1};
    run->pilot_position = vec3{0, 0, 0};
  }
  // The reads are built anew on each call, so whatever a test changes in the run between shots
  // reaches the next one.
  void fire(const KsEnemy* target = nullptr, u32 blocked = 0) {
    const GunFireReads in = gun_fire_reads(run.get());
    gun_bullet_fire(run->shots, run->weapons, &run->encounter.strike_end_point, in, city.get(), target, -1, blocked);
  }
  // Makes a bullet by hand without entering it in run->shots. Unset fields are zero: no world hit,
  // no target id, no hunter hit yet. The caller keeps it and passes its address to bullet_sweep,
  // which moves current forward, so progress carries over between sweeps.
  GunBullet bullet(vec3 from, vec3 to, f32 damage, u32 heavy) {
    GunBullet b{};
    b.start = b.current = from;
    b.end = to;
    b.serial = 1;
    b.fire_tick = run->tick;
    b.damage = damage;
    b.heavy = heavy;
    b.boss_slot = -1;
    return b;
  }
  vec3 aim(const KsEnemy& h) {
    vec3 a;
    hunter_aim_point(&a, &h);
    return a;
  }
};

// Shots 0 to 4 lie 13 ticks apart and give 38, 24, 24, 24, 38: the heavy shot leads and returns on
// every fourth shot after it. The 14-tick gap before shot 5 starts the rhythm again with a 38.
TEST(GunBullets, StreakKeepsItsRhythmWithin13TicksAndRestartsAfter14) {
  Gun g;
  const u32 gaps[] = {0, 13, 13, 13, 13, 14, 1};
  const f32 want[] = {38, 24, 24, 24, 38, 38, 24};
  for (u32 i = 0; i < 7; i++) {
    g.run->tick += gaps[i];
    // Emptying the list puts each new shot in slot 0 and keeps the bullet cap out of this test.
    g.run->shots.bullet_count = 0;
    g.fire();
    ASSERT_EQ(g.run->shots.bullet_count, 1u);
    EXPECT_FLOAT_EQ(g.run->shots.bullets[0].damage, want[i]) << "shot " << i;
    EXPECT_EQ(g.run->shots.bullets[0].heavy, want[i] == 38.0f ? 1u : 0u);
    EXPECT_EQ(g.run->shots.bullets[0].serial, i + 1);
  }
  // The pause restarts only the rhythm; the streak count and the serials run on through it.
  EXPECT_EQ(g.run->weapons.hit_streak, 7u);
}

// The module 9 and rank bonuses add up to 1.44, and module 0 then multiplies by 1.3. The base is
// 38 because the first shot of a streak is heavy: 1.44 * 38 * 1.3 = 71.136.
TEST(GunBullets, DamageScalesWithAmplifiersAndSurvivalRank) {
  Gun g;
  g.run->module_levels[9] = 2;  // +24 %
  g.run->module_levels[0] = 3;  // +30 %
  g.run->mode = RUN_SURVIVAL;
  g.run->scoring.weapon_rank = 5;  // +20 %
  g.fire();
  EXPECT_NEAR(g.run->shots.bullets[0].damage, (1.0f + 0.24f + 0.2f) * 38.0f * 1.3f, 1e-3f);
}

TEST(GunBullets, NinthShotAdvancesTheStreakButAddsNoBullet) {
  Gun g;
  for (u32 i = 0; i < 8; i++) {
    g.fire();
    g.run->tick++;
  }
  ASSERT_EQ(g.run->shots.bullet_count, 8u);
  // Cleared so that the 340 checked below can only come from the ninth shot, not from one of the
  // eight before it.
  g.run->encounter.strike_end_point = vec3{0, 0, 0};
  g.fire();
  EXPECT_EQ(g.run->shots.bullet_count, 8u);
  EXPECT_EQ(g.run->weapons.hit_streak, 9u);
  EXPECT_FLOAT_EQ(g.run->encounter.strike_end_point.z, 340.0f);  // the end of the path, with no aim target
}

TEST(GunBullets, PathEndsAtTheGroundOrAWall) {
  Gun g;
  g.run->gun.aim_dir = normalize_or_zero(vec3{0, -1, 1});
  // The eye moves onto the muzzle because the shot now slopes down at 45 degrees: from 5 m up it
  // meets the ground at z = 5, while a line from the fixture's eye at z = -4 would meet it at z =
  // 1.
  g.run->camera.camera_eye = vec3{0, 5, 0};
  g.fire();
  ASSERT_EQ(g.run->shots.bullet_count, 1u);
  EXPECT_EQ(g.run->shots.bullets[0].world_hit, 1u);
  EXPECT_NEAR(g.run->shots.bullets[0].end.y, 0.0f, 1e-3f);
  EXPECT_NEAR(g.run->shots.bullets[0].end.z, 5.0f, 1e-3f);

  Gun w;
  // The box is 1 m deep to each side of z = 40, so its near face, where the path must end, is at z
  // = 39.
  w.add_box(vec3{0, 5, 40}, vec3{10, 10, 1});
  w.fire();
  EXPECT_EQ(w.run->shots.bullets[0].world_hit, 1u);
  EXPECT_NEAR(w.run->shots.bullets[0].end.z, 39.0f, 1e-3f);
}

TEST(GunBullets, BlockedAimIsLoggedNotFiredAndBreaksTheHitChain) {
  Gun g;
  g.run->kit = 0;
  g.run->module_levels[9] = 1;
  g.run->module_levels[1] = 1;
  g.run->weapons.hit_chain = 2;
  g.run->encounter.strike_end_point = vec3{1, 2, 3};
  g.fire(nullptr, 1);
  EXPECT_EQ(g.run->shots.bullet_count, 0u);
  ASSERT_EQ(g.run->shots.shot_log_count, 1u);
  // The heavy bit is set although no bullet is made, since the opening shot of a streak is a heavy
  // one.
  EXPECT_EQ(g.run->shots.shot_log[0].code, KS_SHOT_BURST | KS_SHOT_HEAVY);
  EXPECT_FLOAT_EQ(g.run->shots.shot_log[0].start.y, 5.0f);  // the head, not the muzzle
  // The logged point is the strike_end_point set above, (1, 2, 3), and not an end newly traced
  // along the aim.
  EXPECT_FLOAT_EQ(g.run->shots.shot_log[0].point.z, 3.0f);
  EXPECT_EQ(g.run->weapons.hit_chain, 0u);
  EXPECT_EQ(g.run->weapons.hit_chain_until, g.run->tick + 18);
}

TEST(GunBullets, LeadFollowsASlowTargetOnly) {
  Gun g;
  KsEnemy& h = g.spawn(0, 0, vec3{0, 0, 66});
  g.run->gun.has_aim_target = 1;
  g.run->gun.aim_target_point = g.aim(h);
  h.velocity = vec3{10, 0, 0};  // 0.1 s of flight → 1 m of lead
  g.fire(&h);
  // This refers to slot 0 itself, which the second shot overwrites, so the checks on the first
  // shot must come before it.
  const GunBullet& b = g.run->shots.bullets[0];
  EXPECT_EQ(b.target_id, h.variant);
  // Directions are compared rather than end points, because the path need not stop at the target.
  // One metre of lead over 66 m gives x of about 0.015, far above the tolerance, so a shot without
  // lead would fail.
  const vec3 dir = normalize_or_zero(b.end - b.start);
  const vec3 want = normalize_or_zero(g.run->gun.aim_target_point + vec3{1.0f, 0, 0} - g.run->camera.muzzle_point);
  EXPECT_NEAR(dir.x, want.x, 1e-4f);
  g.run->shots.bullet_count = 0;
  h.velocity = vec3{100, 0, 0};  // 10 m of lead is too much: straight at the target
  g.fire(&h);
  EXPECT_NEAR(g.run->shots.bullets[0].end.x, 0.0f, 1e-3f);
}

// The return value is 1 while the bullet flies on and 0 once it is spent. A 30 m path therefore
// takes three sweeps: to 11 m, to 22 m, then to the end.
TEST(BulletSweep, SweepsAtMost11MetresPerTick) {
  Gun g;
  GunBullet b = g.bullet(vec3{0, 5, 0}, vec3{0, 5, 30}, 24, 0);
  EXPECT_EQ(bullet_sweep(weapon_hit_groups(*g.run), weapon_hit_reads(*g.run), &g.list, g.city.get(), &b), 1u);
  EXPECT_FLOAT_EQ(b.current.z, 11.0f);
  EXPECT_EQ(bullet_sweep(weapon_hit_groups(*g.run), weapon_hit_reads(*g.run), &g.list, g.city.get(), &b), 1u);
  EXPECT_FLOAT_EQ(b.current.z, 22.0f);
  EXPECT_EQ(bullet_sweep(weapon_hit_groups(*g.run), weapon_hit_reads(*g.run), &g.list, g.city.get(), &b), 0u);
  EXPECT_EQ(g.run->shots.shot_log_count, 0u);  // no world hit: nothing bursts
  // A hunter 12 m out is beyond this tick's reach.
  Gun h;
  KsEnemy& e = h.spawn(0, 0, vec3{0, 0, 16});
  GunBullet c = h.bullet(vec3{0, 0, 0}, vec3{0, 0, 100}, 24, 0);
  // Starting exactly 16 m before the aim point, at its height, sends the path through it. The
  // first sweep covers 0 to 11 m and leaves the hunter whole; the second covers 11 to 22 m and
  // hits.
  c.start = c.current = h.aim(e) - vec3{0, 0, 16};
  c.end = c.start + vec3{0, 0, 100};
  EXPECT_EQ(bullet_sweep(weapon_hit_groups(*h.run), weapon_hit_reads(*h.run), &h.list, h.city.get(), &c), 1u);
  EXPECT_FLOAT_EQ(e.hit_points, 100.0f);
  EXPECT_EQ(bullet_sweep(weapon_hit_groups(*h.run), weapon_hit_reads(*h.run), &h.list, h.city.get(), &c), 0u);
  EXPECT_LT(e.hit_points, 100.0f);
}

TEST(BulletSweep, HunterBehindABlockIsNotHit) {
  Gun g;
  KsEnemy& e = g.spawn(0, 0, vec3{0, 0, 8});
  const vec3 a = g.aim(e);
  g.add_box(vec3{0, a.y, 5}, vec3{5, 5, 0.5f});
  // The 10 m path fits in one sweep and would reach the hunter at z = 8. world_hit stays 0, so the
  // bullet carries no word of the block at z = 4.5 to 5.5; the sweep has to find the cover in the
  // city.
  GunBullet b = g.bullet(vec3{0, a.y, 0}, vec3{0, a.y, 10}, 24, 0);
  bullet_sweep(weapon_hit_groups(*g.run), weapon_hit_reads(*g.run), &g.list, g.city.get(), &b);
  EXPECT_FLOAT_EQ(e.hit_points, 100.0f);
}

TEST(BulletSweep, HeavyBulletPiercesOnceAtNinetyPercent) {
  for (u32 heavy = 0; heavy < 2; heavy++) {
    Gun g;
    KsEnemy& first = g.spawn(0, 0, vec3{0, 0, 4}, 200.0f);
    KsEnemy& second = g.spawn(1, 1, vec3{0, 0, 8}, 200.0f);
    KsEnemy& third = g.spawn(2, 0, vec3{0, 0, 10}, 200.0f);
    // The ids must differ and not be zero, because last_hunter_hit stores the variant of the
    // hunter hit and zero stands for none.
    first.variant = 11;
    second.variant = 12;
    third.variant = 13;
    const f32 y = g.aim(first).y;
    // Aim heights can differ between hunters, so each is shifted until its aim point lies at y.
    // All three are then on one level line within a single 11 m sweep.
    second.position.y = y - (g.aim(second).y - second.position.y);
    third.position.y = y - (g.aim(third).y - third.position.y);
    GunBullet b = g.bullet(vec3{0, y, 0}, vec3{0, y, 11}, 38, heavy);
    EXPECT_EQ(bullet_sweep(weapon_hit_groups(*g.run), weapon_hit_reads(*g.run), &g.list, g.city.get(), &b), 0u);
    EXPECT_FLOAT_EQ(first.hit_points, 200.0f - 38.0f);
    if (heavy) {
      EXPECT_FLOAT_EQ(second.hit_points, 200.0f - 38.0f * 0.9f);
      // The field still names the first hunter after the second was hit for 38 * 0.9 = 34.2.
      EXPECT_EQ(b.last_hunter_hit, 11u);
      ASSERT_EQ(g.run->shots.shot_log_count, 2u);
      EXPECT_EQ(g.run->shots.shot_log[1].code, KS_SHOT_HUNTER | KS_SHOT_HEAVY);
    } else {
      EXPECT_FLOAT_EQ(second.hit_points, 200.0f);
      EXPECT_EQ(g.run->shots.shot_log_count, 1u);
    }
    EXPECT_FLOAT_EQ(third.hit_points, 200.0f);  // one pierce only
  }
}

TEST(BulletSweep, KillAndArmourCodes) {
  Gun g;
  g.run->heat = 10.0f;
  KsEnemy& weak = g.spawn(0, 0, vec3{0, 0, 5}, 10.0f);
  const f32 y = g.aim(weak).y;
  GunBullet b = g.bullet(vec3{0, y, 0}, vec3{0, y, 11}, 24, 0);
  EXPECT_EQ(bullet_sweep(weapon_hit_groups(*g.run), weapon_hit_reads(*g.run), &g.list, g.city.get(), &b), 0u);
  EXPECT_EQ(g.run->shots.shot_log[0].code, KS_SHOT_HUNTER | KS_SHOT_KILL);
  EXPECT_FLOAT_EQ(g.run->heat, 4.0f);  // campaign kill cools by 6
  EXPECT_GT(weak.knockback.z, 13.9f);

  Gun c;
  KsEnemy& champ = c.spawn(0, 4, vec3{0, 0, 6}, 420.0f);
  // Turned to the gun, the champion takes 28 % of the damage: 100 costs it 28 hit points.
  champ.yaw = 3.14159265f;  // facing the gun
  const f32 cy = c.aim(champ).y;
  GunBullet f = c.bullet(vec3{0, cy, 0}, vec3{0, cy, 11}, 100, 0);
  bullet_sweep(weapon_hit_groups(*c.run), weapon_hit_reads(*c.run), &c.list, c.city.get(), &f);
  EXPECT_EQ(c.run->shots.shot_log[0].code, KS_SHOT_ARMOUR);
  EXPECT_FLOAT_EQ(champ.hit_points, 420.0f - 28.0f);
  // A fresh bullet is needed, since the first was spent on the armour.
  GunBullet f2 = c.bullet(vec3{0, cy, 0}, vec3{0, cy, 11}, 100, 0);
  bullet_sweep(weapon_hit_groups(*c.run), weapon_hit_reads(*c.run), &c.list, c.city.get(), &f2);  // 200 on the armour breaks it
  EXPECT_EQ(c.run->shots.shot_log[1].code, KS_SHOT_ARMOUR_BROKE);
}

TEST(BulletSweep, WorldHitBurstsAtTheEndAndAMissBreaksTheChain) {
  Gun g;
  g.run->kit = 1;
  g.run->module_levels[9] = g.run->module_levels[1] = 1;
  g.run->weapons.hit_chain = 1;
  GunBullet b = g.bullet(vec3{0, 5, 0}, vec3{0, 5, 6}, 24, 0);
  // Set by hand, as the burst depends on this flag: a path that ends without it logs nothing. The
  // 6 m path is done in one sweep.
  b.world_hit = 1;
  EXPECT_EQ(bullet_sweep(weapon_hit_groups(*g.run), weapon_hit_reads(*g.run), &g.list, g.city.get(), &b), 0u);
  EXPECT_EQ(g.run->weapons.hit_chain, 0u);
  ASSERT_EQ(g.run->shots.shot_log_count, 1u);
  EXPECT_EQ(g.run->shots.shot_log[0].code, KS_SHOT_BURST);
  EXPECT_FLOAT_EQ(g.run->shots.shot_log[0].point.z, 6.0f);
}

TEST(BulletSweep, BossCoreTakesScaledDamage) {
  Gun g;
  g.run->boss_kind = BOSS_BEHEMOTH;
  g.run->boss_phase = 1;
  g.run->attack.boss_hull = 5000.0f;
  g.run->boss_position = vec3{0, 0, 40};
  g.run->boss_yaw = 3.14159265f;
  const vec3 core = boss_core_point(boss_body_of(*g.run));
  // The bullet starts 15 m short of the core and the hit is logged 8 m short of it, so contact
  // comes after 7 m, within the first sweep.
  GunBullet b = g.bullet(core - vec3{0, 0, 15}, core + vec3{0, 0, 50}, 100, 0);
  EXPECT_EQ(bullet_sweep(weapon_hit_groups(*g.run), weapon_hit_reads(*g.run), &g.list, g.city.get(), &b), 0u);
  EXPECT_LT(g.run->attack.boss_hull, 5000.0f);
  ASSERT_EQ(g.run->shots.shot_log_count, 1u);
  EXPECT_EQ(g.run->shots.shot_log[0].code, KS_SHOT_BOSS_HULL + 1);  // not staggered
  EXPECT_NEAR(g.run->shots.shot_log[0].point.z, core.z - 8.0f, 1e-3f);
}

TEST(ShotLog, SeventeenthEntryEvictsTheFirstAndOldEntriesExpire) {
  Gun g;
  GunBullet b = g.bullet(vec3{0, 0, 0}, vec3{0, 0, 1}, 1, 0);
  for (u32 i = 0; i < 17; i++) {
    // The bullet's serial goes into the entry's tag, while the entry's own serial is the log's
    // running count. The 17th entry thus has tag 116 and serial 17.
    b.serial = 100 + i;
    shot_log_add(g.run->shots, g.run->tick, &b, vec3{(f32)i, 0, 0}, KS_SHOT_HUNTER);
  }
  ASSERT_EQ(g.run->shots.shot_log_count, 16u);
  EXPECT_EQ(g.run->shots.shot_log[0].tag, 101u);
  EXPECT_EQ(g.run->shots.shot_log[15].tag, 116u);
  EXPECT_EQ(g.run->shots.shot_log[15].serial, 17u);
  // Even slots become 12 ticks old and odd ones 11. Only the odd ones survive, in their order, so
  // the tags left run from 102 in slot 1 to 116 in slot 15.
  for (u32 i = 0; i < 16; i++) g.run->shots.shot_log[i].tick = g.run->tick - (i % 2 ? 11 : 12);
  shot_log_expire(g.run->shots, g.run->tick);
  ASSERT_EQ(g.run->shots.shot_log_count, 8u);
  EXPECT_EQ(g.run->shots.shot_log[0].tag, 102u);
  EXPECT_EQ(g.run->shots.shot_log[7].tag, 116u);
}

TEST(GunInterval, TableAndFloor) {
  // Rank 10 divides the interval by 1.2, or 2 % a rank. At that rate rank 30 would give 0.1 / 1.6
  // = 0.0625 s, which is below the floor of 1/15 s.
  struct Case {
    u32 kit, cycle, mode, rank;
    f32 want;
  } cases[] = {
      {0, 0, 0, 0, 0.1f},       {1, 0, 0, 0, 0.1f},          {2, 0, 0, 0, 2.0f},  {3, 0, 0, 0, 1.25f},
      {3, 5, 0, 0, 1.25f / 1.4f}, {0, 0, 9, 30, 1.0f / 15.0f}, {0, 0, 9, 10, 0.1f / 1.2f},
      {0, 0, 0, 30, 0.1f},  // the rank counts only in Survival
  };
  for (const Case& c : cases) {
    Gun g;
    g.run->kit = c.kit;
    // Slot 4 has to be the one MODULE_FIRE_RATE reads below, or the case with level 5 would keep
    // the plain 1.25 s.
    g.run->module_levels[4] = c.cycle;
    g.run->mode = c.mode;
    g.run->scoring.weapon_rank = c.rank;
    EXPECT_FLOAT_EQ(gun_fire_interval(g.run->kit, g.run->mode, g.run->scoring.weapon_rank, g.run->module_levels[MODULE_FIRE_RATE]), c.want) << c.kit << " " << c.cycle << " " << c.rank;
  }
}

TEST(BulletsWillKill, SumsBulletsAimedAtTheHunterWhileAiming) {
  Gun g;
  KsEnemy& h = g.spawn(0, 0, vec3{0, 0, 30}, 45.0f);
  h.variant = 7;
  g.run->shots.bullet_count = 2;
  g.run->shots.bullets[0] = g.bullet(vec3{0, 5, 0}, vec3{0, 5, 40}, 24, 0);
  g.run->shots.bullets[1] = g.bullet(vec3{0, 5, 0}, vec3{0, 5, 40}, 24, 0);
  // Bullets count towards a hunter when target_id equals its variant. Two of 24 make 48 against 45
  // hit points, enough to kill; one alone is not.
  g.run->shots.bullets[0].target_id = g.run->shots.bullets[1].target_id = 7;
  EXPECT_EQ(bullets_will_kill(g.run->shots, g.run->controls.aim, g.run->mode, g.run->scoring.survival_manual, &h, 0), 0u);  // not aiming
  g.run->controls.aim = 1;
  EXPECT_EQ(bullets_will_kill(g.run->shots, g.run->controls.aim, g.run->mode, g.run->scoring.survival_manual, &h, 0), 1u);
  g.run->shots.bullets[1].last_hunter_hit = 3;  // a bullet that already hit counts no more
  EXPECT_EQ(bullets_will_kill(g.run->shots, g.run->controls.aim, g.run->mode, g.run->scoring.survival_manual, &h, 0), 0u);
  // A champion's armoured front counts 28 %.
  g.run->shots.bullets[1].last_hunter_hit = 0;
  h.kind = HUNTER_CHAMPION;
  // Facing the gun, the champion would take 48 * 0.28 = 13.44 of its 40 hit points and live. With
  // yaw 0 its back is to the gun, the full 48 counts and it dies.
  h.hit_points = 40.0f;
  h.yaw = 3.14159265f;
  EXPECT_EQ(bullets_will_kill(g.run->shots, g.run->controls.aim, g.run->mode, g.run->scoring.survival_manual, &h, 0), 0u);
  h.yaw = 0.0f;
  EXPECT_EQ(bullets_will_kill(g.run->shots, g.run->controls.aim, g.run->mode, g.run->scoring.survival_manual, &h, 0), 1u);
}

}  // namespace
