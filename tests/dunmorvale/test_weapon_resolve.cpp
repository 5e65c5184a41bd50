// The weapon resolution after the hunter pass: boss targets, the gun's shot of the tick, the
// Kinetic Cannon's shell and blast, the Beam Rifle and the kick-slash shockwave.
#include <cmath>
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/poses/poses.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/pose_reads.h"

namespace {

// Places the gun, the aim and the hunters by hand, runs one weapon pass at a time (in one test the
// whole combat tick) and reads the damage from hit_points. Arms keeps the chosen target and the
// boss flag between calls, so a test can pick the target itself by writing best before resolve or
// boss_pass. Muzzle, eye and look point start together at (0, 5, 0) with the aim along +z, which
// puts view line and shot on one axis until a test moves them. Where time matters, the tests
// advance the tick themselves.
struct Arms : Fight {
  // −1 is no target and small numbers are hunter slots. Boss parts follow from 32: hardpoint 0 is
  // 32, hardpoint 1 is 33, and the core is 35.
  i32 best = -1;
  u32 boss_found = 0;
  Arms() {
    run->camera.muzzle_point = vec3{0, 5, 0};
    run->camera.camera_eye = vec3{0, 5, 0};
    run->camera.camera_look = vec3{0, 5, 0};
    run->gun.aim_dir = vec3{0, 0, 1};
  }
  void resolve(f32 best_score = 0.57f, u32 swing = 0, u32 engaged = 0) {
    weapon_resolution(run.get(), city.get(), &list, &best, best_score, &boss_found, swing, engaged);
  }
  // The boss target pass over the run's boss as it stands.
  void boss_pass(u32 aim_blocked, f32* score) {
    // Built afresh on each call, so a phase, entrance time or boss position changed between two
    // passes takes effect.
    const BossTargetReads boss{.entrance_time = run->entrance_time,
                               .boss_kind = run->boss_kind,
                               .boss_phase = run->boss_phase,
                               .boss_stagger = run->boss_stagger,
                               .chamber_clock = run->chambers.chamber_clock,
                               .muzzle_point = run->camera.muzzle_point,
                               .hardpoints = {boss_hardpoint(boss_body_of(*run), 0), boss_hardpoint(boss_body_of(*run), 1), boss_hardpoint(boss_body_of(*run), 2)},
                               .core_point = boss_core_point(boss_body_of(*run))};
    const AimReads aim{.aiming = run->controls.aim,
                       .mode = run->mode,
                       .survival_manual = run->scoring.survival_manual,
                       .sword_drawn = run->sword.sword_drawn,
                       .pilot_position = run->pilot_position,
                       .pilot_forward = run->motion.pilot_forward,
                       .camera_eye = run->camera.camera_eye,
                       .camera_look = run->camera.camera_look,
                       .aim_dir = run->gun.aim_dir};
    boss_target_pass(run->gun, run->attack, boss, aim, city.get(), aim_blocked, &best, score, &boss_found);
  }
  void aim_at(vec3 p) {
    // The direction starts at the eye, so a test that moves camera_eye has to do it before this
    // call.
    run->gun.aim_dir = normalize_or_zero(p - run->camera.camera_eye);
  }
  // A hunter whose aim point is at p.
  KsEnemy& at(u32 slot, u32 kind, vec3 p, f32 hp) {
    KsEnemy& h = spawn(slot, kind, p, hp);
    vec3 a;
    hunter_aim_point(&a, &h);
    // The hunter was spawned with its position at p, which puts its aim point a off by a − p;
    // moving it back by that much brings the aim point onto p.
    h.position = h.position - (a - p);
    return h;
  }
};

TEST(BossTargets, HardpointMustBeatTheHuntersAndEmpressPhaseOneOffersOnlyItsCore) {
  Arms a;
  a.run->boss_kind = BOSS_BEHEMOTH;
  a.run->boss_phase = 1;
  a.run->attack.boss_hull = 1000.0f;
  a.run->attack.node_hp[0] = a.run->attack.node_hp[1] = a.run->attack.node_hp[2] = 100.0f;
  a.run->boss_position = vec3{0, 0, 90};
  const vec3 node = boss_hardpoint(boss_body_of(*a.run), 0);
  a.aim_at(node);
  // The score to beat, lower being better: 0.57 lets a part on the aim line win, the 0.0001 used
  // below does not.
  f32 score = 0.57f;
  a.boss_pass(0, &score);
  EXPECT_EQ(a.best, 32);
  EXPECT_EQ(a.boss_found, 1u);
  EXPECT_FLOAT_EQ(a.run->gun.aim_target_point.x, node.x);
  // A hunter scoring lower keeps the aim; a blocked aim line takes none.
  a.best = 4;
  a.boss_found = 0;
  score = 0.0001f;
  a.boss_pass(0, &score);
  EXPECT_EQ(a.best, 4);
  a.best = -1;
  score = 0.57f;
  a.boss_pass(1, &score);
  EXPECT_EQ(a.best, -1);
  // No part while the boss is still entering.
  a.run->entrance_time = 0.5f;
  a.boss_pass(0, &score);
  EXPECT_EQ(a.best, -1);

  Arms e;
  e.run->boss_kind = BOSS_EMPRESS;
  e.run->boss_phase = 1;
  e.run->attack.node_hp[0] = e.run->attack.node_hp[1] = e.run->attack.node_hp[2] = 100.0f;
  e.run->boss_position = vec3{0, 0, 90};
  // This hardpoint has hit points and lies on the aim line, so it is the phase that rules it out;
  // hardpoint 1 is taken in phase 2 below.
  e.aim_at(boss_hardpoint(boss_body_of(*e.run), 0));
  score = 0.57f;
  e.boss_pass(0, &score);
  EXPECT_EQ(e.best, -1);
  e.aim_at(boss_core_point(boss_body_of(*e.run)));
  e.boss_pass(0, &score);
  EXPECT_EQ(e.best, 35);
  e.run->boss_phase = 2;
  e.best = -1;
  e.aim_at(boss_hardpoint(boss_body_of(*e.run), 1));
  // score goes in by pointer and the core was just taken with it, so it is put back before the
  // next pass.
  score = 0.57f;
  e.boss_pass(0, &score);
  EXPECT_EQ(e.best, 33);
}

TEST(GunShot, LightGunFiresABulletThatFliesOnTheSameTick) {
  Arms a;
  a.run->kit = 0;
  a.run->weapons.shot_fired = 1;
  a.resolve();
  ASSERT_EQ(a.run->shots.bullet_count, 1u);
  EXPECT_FLOAT_EQ(a.run->shots.bullets[0].current.z, 11.0f);
  a.run->weapons.shot_fired = 0;
  // At 11 m a sweep, 340 / 11 = 30.9, so the bullet is gone after 31 sweeps, the first of them in
  // the resolve that fired it.
  for (u32 t = 0; t < 40 && a.run->shots.bullet_count; t++) {
    a.run->tick++;
    a.resolve();
  }
  EXPECT_EQ(a.run->shots.bullet_count, 0u);  // 340 m flown in 31 sweeps
}

TEST(GunShot, EncounterTickAimsFiresAndHitsTheTargetedHunter) {
  Arms a;
  a.run->director_clock = 1e9f;
  a.run->ecology.ecology_tick = ~0u;
  a.run->camera.muzzle_point = vec3{0.5f, 5, 0};
  a.run->camera.camera_eye = vec3{0.5f, 5, -6};
  KsEnemy& h = a.at(0, 0, vec3{0.5f, 5, 30}, 500.0f);
  // Bullets carry this number, not the slot (0 here), as target_id and last_hunter_hit.
  h.variant = 41;
  a.aim_at(vec3{0.5f, 5, 30});
  a.next_tick();
  a.run->weapons.shot_fired = 1;
  combat_tick(a.run.get(), a.city.get(), &a.list);
  EXPECT_EQ(a.run->gun.has_aim_target, 1u);
  ASSERT_EQ(a.run->shots.bullet_count, 1u);
  EXPECT_EQ(a.run->shots.bullets[0].target_id, 41u);
  EXPECT_EQ(a.run->encounter.strike_end_point.z, 30.0f);
  a.run->weapons.shot_fired = 0;
  for (int t = 0; t < 4; t++) {
    a.next_tick();
    combat_tick(a.run.get(), a.city.get(), &a.list);
  }
  EXPECT_FLOAT_EQ(h.hit_points, 500.0f - 38.0f);
  ASSERT_GE(a.run->shots.shot_log_count, 1u);
  EXPECT_EQ(a.run->shots.shot_log[0].code, KS_SHOT_HUNTER | KS_SHOT_HEAVY);
  // The first bullet of a streak is heavy: it went through and flies on without hitting again.
  ASSERT_EQ(a.run->shots.bullet_count, 1u);
  EXPECT_EQ(a.run->shots.bullets[0].last_hunter_hit, 41u);
  for (int t = 0; t < 40; t++) {
    a.next_tick();
    combat_tick(a.run.get(), a.city.get(), &a.list);
  }
  EXPECT_EQ(a.run->shots.bullet_count, 0u);
  EXPECT_FLOAT_EQ(h.hit_points, 500.0f - 38.0f);
}

TEST(GunShot, WallBetweenHeadAndMuzzleDisablesAiming) {
  Arms a;
  a.run->kit = 0;
  a.run->camera.muzzle_point = vec3{3, 5, 0};
  // The box spans x from 1 to 2, between the eye at 0 and the muzzle at 3. The way from the muzzle
  // to the hunter is free, so only the stretch from eye to muzzle is blocked.
  a.add_box(vec3{1.5f, 5, 0}, vec3{0.5f, 3, 3});
  a.at(0, 0, vec3{3, 5, 20}, 100.0f);
  a.aim_at(vec3{3, 5, 20});
  a.best = 0;  // the hunter pass never offers one through a wall; the gun must not fire anyway
  a.run->weapons.shot_fired = 1;
  a.run->shared.gun_flash = 1.0f;
  a.resolve();
  EXPECT_EQ(a.run->shots.bullet_count, 0u);
  EXPECT_EQ(a.run->shared.gun_flash, 0.0f);
  EXPECT_NEAR(a.run->encounter.strike_end_point.x, 1.0f, 1e-4f);
  ASSERT_EQ(a.run->shots.shot_log_count, 1u);
  EXPECT_EQ(a.run->shots.shot_log[0].code & 0x1fu, KS_SHOT_BURST);
}

TEST(Shell, Flies300MetresIn85TicksAndBurstsEarlyOnAHunter) {
  Arms a;
  a.run->kit = 2;
  a.run->weapons.shot_fired = 1;
  u32 ticks = 0;
  // The break skips ticks++, so the resolve that bursts the shell is not counted and ticks + 1 is
  // the number of resolves.
  for (; ticks < 200; ticks++) {
    a.resolve();
    a.run->weapons.shot_fired = 0;
    a.run->tick++;
    if (!a.run->weapons.shell_live) break;
  }
  EXPECT_EQ(ticks + 1, 85u);
  EXPECT_NEAR(a.run->weapons.blast_flash, 0.32f, 1e-6f);
  EXPECT_NE(a.run->run_events & KS_EVENT_SHELL_BURST, 0u);

  Arms b;
  b.run->kit = 2;
  b.run->weapons.shot_fired = 1;
  KsEnemy& h = b.at(0, 0, vec3{2.5f, 5, 50}, 500.0f);
  // No shell is live before the first resolve, so ticks == 0 lets the loop begin. Here the
  // bursting resolve is counted, and ticks needs no + 1.
  for (ticks = 0; ticks < 200 && (ticks == 0 || b.run->weapons.shell_live); ticks++) {
    b.resolve();
    b.run->weapons.shot_fired = 0;
  }
  EXPECT_LT(ticks, 16u);
  EXPECT_LT(h.hit_points, 500.0f);
}

TEST(Shell, BlastFallsOffToNothingAtRPlus15) {
  for (u32 payload : {0u, 2u}) {
    Arms a;
    a.run->module_levels[16] = payload;
    const f32 R = 1.5f * (f32)payload;
    const vec3 burst{0, 3, 100};
    KsEnemy& close = a.at(0, 0, burst + vec3{3.9f, 0, 0}, 1000.0f);
    // Damage is a full 150 up to 4 m and falls evenly to zero at R + 15, a stretch of R + 11.
    // Halfway along it is 75: at 9.5 m for payload 0 (R = 0) and at 11 m for payload 2 (R = 3).
    KsEnemy& mid = a.at(1, 0, burst + vec3{0, 0, 4.0f + 0.5f * (R + 11.0f)}, 1000.0f);
    KsEnemy& edge = a.at(2, 0, burst + vec3{-(R + 15.0f), 0, 0}, 1000.0f);
    // A live shell 1 m short of its target bursts within a single shell_step, with the blast
    // centred on burst. Slot −1 means no boss part is targeted.
    a.run->weapons.shell_live = 1;
    a.run->shots.shell_position = burst - vec3{0, 0, 1};
    a.run->shots.shell_target = burst;
    a.run->shots.shell_boss_slot = -1;
    shell_step(weapon_hit_groups(*a.run), weapon_hit_reads(*a.run), a.city.get(), &a.list, 0);
    EXPECT_EQ(a.run->weapons.shell_live, 0u);
    EXPECT_NEAR(close.hit_points, 1000.0f - 150.0f, 1e-3f) << payload;
    EXPECT_NEAR(mid.hit_points, 1000.0f - 75.0f, 1e-2f) << payload;
    EXPECT_FLOAT_EQ(edge.hit_points, 1000.0f) << payload;
  }
}

TEST(BeamRifle, PiercesEveryHunterAlongTheBeam) {
  Arms a;
  a.run->kit = 3;
  KsEnemy& first = a.at(0, 0, vec3{0, 5, 30}, 500.0f);
  KsEnemy& behind = a.at(1, 1, vec3{3.0f, 5, 60}, 500.0f);  // within a stalker's 3.4 m
  // At the same point as the hunter before it, so only the kind decides which of the two the beam
  // hits.
  KsEnemy& aside = a.at(2, 0, vec3{3.0f, 5, 60}, 500.0f);   // beyond 2.6 m
  a.run->gun.aim_target_point = vec3{0, 5, 30};
  a.best = 0;
  a.run->weapons.shot_fired = 1;
  a.resolve();
  EXPECT_NEAR(a.run->encounter.strike_end_point.z, 340.0f, 1e-3f);
  EXPECT_FLOAT_EQ(first.hit_points, 500.0f - 95.0f);
  // The same 95 as the first hunter: passing through one takes nothing off the beam.
  EXPECT_FLOAT_EQ(behind.hit_points, 500.0f - 95.0f);
  EXPECT_FLOAT_EQ(aside.hit_points, 500.0f);
}

TEST(KickSlashShock, FiresExactly21TicksAfterArmingOnlyAfterAChainKill) {
  for (u32 kill : {0u, 1u}) {
    Arms a;
    const vec3 c{0, 3, 50};
    KsEnemy& near = a.at(0, 0, c + vec3{5, 0, 0}, 1000.0f);
    KsEnemy& mid = a.at(1, 0, c + vec3{0, 0, 10.5f}, 1000.0f);
    KsEnemy& far = a.at(2, 0, c + vec3{15.5f, 0, 0}, 1000.0f);
    a.run->tick = 200;
    // Both runs arm without a kill at tick 200. A kill in the second arming moves the start to
    // 205; without one the shock never fires.
    kick_slash_shock_arm(a.run->shots, a.run->tick, c, 0, 0);
    a.run->tick = 205;
    kick_slash_shock_arm(a.run->shots, a.run->tick, c, kill, 0);  // a first kill re-arms the shock
    const u32 start = a.run->shots.shock_start_tick;
    // Runs on past tick 21, so a shock that fired twice would show as a double loss.
    for (u32 t = 1; t <= 30; t++) {
      a.run->tick = start + t;
      kick_slash_shockwave(weapon_hit_groups(*a.run), weapon_hit_reads(*a.run), a.run->kick_slash, &a.list, a.city.get());
      if (t == 20) {
        EXPECT_FLOAT_EQ(near.hit_points, 1000.0f);
      }
    }
    if (!kill) {
      EXPECT_EQ(a.run->shots.shock_fired_tick, 0u);
      EXPECT_FLOAT_EQ(near.hit_points, 1000.0f);
      continue;
    }
    EXPECT_EQ(start, 205u);
    EXPECT_EQ(a.run->shots.shock_fired_tick, 226u);
    EXPECT_NE(a.run->kick_slash.kick_slash_flags & 0x4u, 0u);
    // The full 128 at 5 m, half of it at 10.5 m, nothing at 15.5 m.
    EXPECT_FLOAT_EQ(near.hit_points, 1000.0f - 128.0f);
    EXPECT_NEAR(mid.hit_points, 1000.0f - 64.0f, 0.5f);
    EXPECT_FLOAT_EQ(far.hit_points, 1000.0f);
  }
}

TEST(CutRecord, OncePerSlashWithItsSideNormal) {
  Arms a;
  a.run->sword.slash_tick = 50;
  blade_cut_record(a.run->shots, a.run->sword, a.run->tick, a.run->pilot_position, dash_slash_chain(a.run->kick_slash.kick_slash_tick, a.run->sword.slash_tick, a.run->sword.swing_phase), vec3{0, 3, 4}, 1);
  EXPECT_EQ(a.run->shots.cut.count, 1u);
  EXPECT_EQ(a.run->shots.cut.killed, 1u);
  // √(2.6² + 4²) = 4.771 gives x = −0.838 and y = −0.545. These two already make up unit length,
  // which leaves z at 0.
  EXPECT_NEAR(a.run->shots.cut.normal.x, -4.0f / std::sqrt(6.76f + 16.0f), 1e-5f);
  EXPECT_NEAR(a.run->shots.cut.normal.y, -2.6f / std::sqrt(6.76f + 16.0f), 1e-5f);
  // The slash_tick is still 50, so this cut belongs to the slash already recorded and count stays
  // at 1.
  blade_cut_record(a.run->shots, a.run->sword, a.run->tick, a.run->pilot_position, dash_slash_chain(a.run->kick_slash.kick_slash_tick, a.run->sword.slash_tick, a.run->sword.swing_phase), vec3{0, 3, 8}, 0);
  EXPECT_EQ(a.run->shots.cut.count, 1u);
  a.run->sword.slash_tick = 60;
  // The new slash_tick allows another record, and the second swing turns the normal's x to the
  // other side.
  a.run->sword.second_swing = 1;
  blade_cut_record(a.run->shots, a.run->sword, a.run->tick, a.run->pilot_position, dash_slash_chain(a.run->kick_slash.kick_slash_tick, a.run->sword.slash_tick, a.run->sword.swing_phase), vec3{0, 3, 4}, 0);
  EXPECT_EQ(a.run->shots.cut.count, 2u);
  EXPECT_GT(a.run->shots.cut.normal.x, 0.0f);
}

}  // namespace
