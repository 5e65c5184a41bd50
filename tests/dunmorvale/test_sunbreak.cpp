// Weapon selection and the Sunbreak beam.
#include <cmath>
#include <gtest/gtest.h>

#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/pilot/pilot.h"

namespace {

TEST(WeaponSelect, PressesToggleTheSwordOrTheSunbreak) {
  struct Case {
    u32 sword, sunbreak, mode, draw, swap;
    u32 sword_after, sunbreak_after, events;
  };
  // Event 0x8 goes with the sword coming out and 0x10 with it being stowed; switching the Sunbreak
  // raises neither. In the second row the stow uses up the swap press, so the Sunbreak stays
  // unselected.
  const Case cases[] = {
      {0, 1, 0, 1, 0, 1, 1, 0x8},   // DRAW SWORD keeps the Sunbreak selected
      {1, 0, 0, 0, 1, 0, 0, 0x10},  // SWAP GUN with the sword out only stows it
      {1, 0, 0, 1, 0, 0, 0, 0x10},
      {0, 0, 0, 0, 1, 0, 1, 0},
      {0, 1, 0, 0, 1, 0, 0, 0},
      {0, 0, 4, 0, 1, 0, 0, 0},  // not in Talon
  };
  for (const Case& c : cases) {
    Fight f;
    f.run->sword.sword_drawn = c.sword;
    f.run->shared.sunbreak_selected = c.sunbreak;
    f.run->mode = c.mode;
    f.run->controls.draw_sword_pressed = c.draw;
    f.run->controls.swap_gun_pressed = c.swap;
    f.run->weapons.gun_charge = 0.5f;
    f.run->weapons.hit_chain = 3;
    {
      // The step is not given loco, so its action events arrive there only through
      // pilot_apply_weapon_moves. Both apply calls must run before the checks below.
      const WeaponMoves stepped = weapon_select(f.run->controls, f.run->sword, f.run->shared, f.run->weapons, &f.run->run_events, f.run->kick_slash.kick_slash_tick, f.run->tick, f.run->mode);
      pilot_apply_weapon_moves(f.run->loco, f.run->motion, stepped);
      controls_presses_apply(f.run->controls, stepped.presses);
    }
    // The hit chain is lost only when a selection really changes. The mode 4 row changes nothing
    // and keeps its 3, yet its press is still consumed.
    const bool toggled = c.sword != c.sword_after || c.sunbreak != c.sunbreak_after;
    EXPECT_EQ(f.run->sword.sword_drawn, c.sword_after) << c.sword << c.sunbreak << c.mode << c.draw << c.swap;
    EXPECT_EQ(f.run->shared.sunbreak_selected, c.sunbreak_after) << c.sword << c.sunbreak << c.mode << c.draw << c.swap;
    EXPECT_EQ(f.run->loco.action_events, c.events);
    EXPECT_EQ(f.run->weapons.hit_chain, toggled ? 0u : 3u);
    EXPECT_EQ(f.run->controls.draw_sword_pressed + f.run->controls.swap_gun_pressed, 0u);
    EXPECT_EQ(f.run->shared.sunbreak_toggle_tick, c.sunbreak != c.sunbreak_after ? 100u : 0u);
  }
}

TEST(WeaponSelect, HeldFireSwingsTheDrawnSword) {
  struct Case {
    f32 swing_phase;
    u32 kick_slash_tick, slash;
  };
  // The run is at tick 100, so a kick slash at tick 84 is 16 ticks old and lets the swing start,
  // while one at 85 is 15 ticks old and blocks it. A swing phase of 0.1 still passes; 0.11 does
  // not.
  const Case cases[] = {{0.1f, 0, 1}, {0.11f, 0, 0}, {0.0f, 84, 1}, {0.0f, 85, 0}};
  for (const Case& c : cases) {
    Fight f;
    f.run->sword.sword_drawn = 1;
    f.run->controls.fire_held = 1;
    f.run->sword.swing_phase = c.swing_phase;
    f.run->kick_slash.kick_slash_tick = c.kick_slash_tick;
    {
      const WeaponMoves stepped = weapon_select(f.run->controls, f.run->sword, f.run->shared, f.run->weapons, &f.run->run_events, f.run->kick_slash.kick_slash_tick, f.run->tick, f.run->mode);
      pilot_apply_weapon_moves(f.run->loco, f.run->motion, stepped);
      controls_presses_apply(f.run->controls, stepped.presses);
    }
    EXPECT_EQ(f.run->controls.slash_pressed, c.slash) << c.swing_phase << " " << c.kick_slash_tick;
  }
}

TEST(SunbreakBeam, HitWeightAlongAndAcrossTheBeam) {
  const vec3 z{0, 0, 1};
  struct Case {
    vec3 offset;
    f32 weight, tolerance;
  };
  // Offsets run from the beam's start, with z along it. On the axis the weight is full from 0 to
  // 18, down to 62 at 78 and zero at 80 or behind the start. Sideways it ends in a step: at 18
  // along, 10.33 across still gives about 111 and 10.34 gives nothing, hence the wide tolerance on
  // that last row.
  const Case cases[] = {
      {{2, 0, 10}, 235.7f, 0.1f}, {{0, 0, 0}, 236.0f, 1e-4f},  {{0, 0, 18}, 236.0f, 1e-4f},
      {{0, 0, 78}, 62.0f, 1e-4f},  {{0, 0, 80}, 0.0f, 0.0f},    {{0, 0, -0.5f}, 0.0f, 0.0f},
      {{10.34f, 0, 18}, 0.0f, 0.0f}, {{10.33f, 0, 18}, 111.0f, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(sunbreak_hit_weight(c.offset, z), c.weight, c.tolerance) << c.offset.x << " " << c.offset.z;
  }
}

struct Beam : Fight {
  Beam() {
    run->camera.muzzle_point = vec3{1, 5, 2};
    run->gun.aim_dir = vec3{0, 0, 1};
    run->weapons.sunbreak_shots = 1;
  }
  // A hunter whose aim point is at p.
  KsEnemy& at(u32 i, vec3 p, f32 hp = 1000.0f) {
    KsEnemy& h = spawn(i, 2, p, hp);
    vec3 a;
    hunter_aim_point(&a, &h);
    // Spawning puts the hunter's position at p, not its aim point. Moving it back by the
    // difference brings the aim point onto p, so beam distances in the tests are exact.
    h.position = h.position - (a - p);
    return h;
  }
  void fire(f32 reach = 1.0f) { sunbreak_step(weapon_hit_groups(*run), weapon_hit_reads(*run), run->sunbreak, run->gun.has_aim_target, run->camera.muzzle_point, &list, city.get(), 0, -1, reach); }
};

TEST(SunbreakBeam, DamagesHuntersInsideTheBeamAndLogs) {
  Beam b;
  b.run->module_levels[9] = 1;
  b.run->module_levels[0] = 2;
  KsEnemy& near = b.at(0, vec3{1, 5, 12});
  // The muzzle is at z 2, so this hunter is 80 along the beam, where the weight reaches zero; the
  // near one is 10 along and on the axis, at full weight.
  KsEnemy& far = b.at(1, vec3{1, 5, 82});
  KsEnemy& walled = b.at(2, vec3{5, 5, 12});
  b.add_box(vec3{3.5f, 5, 12}, vec3{0.5f, 3, 3});
  // Rebuild after the hunters and the box are placed and before firing.
  b.rebuild();
  const std::string log = logged([&] { b.fire(); });
  // The combined damage factor from the two module levels set above: 1.344, so the near hunter
  // loses 236 * 1.344, about 317.2 points.
  const f32 K = 1.12f * 1.2f;
  EXPECT_NEAR(1000.0f - near.hit_points, 236.0f * K, 0.01f);
  EXPECT_EQ(far.hit_points, 1000.0f);
  EXPECT_EQ(walled.hit_points, 1000.0f);
  EXPECT_EQ(b.run->sunbreak.sunbreak_point_count, 13u);
  EXPECT_EQ(b.run->sunbreak.sunbreak_points[0].z, 12.0f);  // the first hit replaces the first point
  EXPECT_NEAR(b.run->sunbreak.sunbreak_points[1].z, 80.0f, 0.5f);
  EXPECT_EQ(b.run->damage.last_hit_tick, 100u);
  EXPECT_EQ(b.run->style.style_actions, 1u);
  EXPECT_NE(log.find("KS Sunbreak tick 100 hits 1 heat 0"), std::string::npos) << log;
}

TEST(SunbreakBeam, BendsTowardATargetAheadOnly) {
  struct Case {
    vec3 target;
    u32 bends;
  };
  // The muzzle is at z 2 and aims along z, so sunbreak_dir.x rises above zero only if the beam
  // bends. The second target is 0.5 ahead but 10 to the side, which is still too far off the aim
  // to bend toward.
  const Case cases[] = {{{11, 5, 12}, 1}, {{11, 5, 2.5f}, 0}, {{11, 5, -10}, 0}};
  for (const Case& c : cases) {
    Beam b;
    b.run->gun.has_aim_target = 1;
    b.run->gun.aim_target_point = c.target;
    b.fire();
    EXPECT_EQ(b.run->sunbreak.sunbreak_dir.x > 0.0f, c.bends != 0) << c.target.z;
  }
  // Before the beam has left the frame nothing is cast.
  Beam b;
  // The same spot as the near hunter above, which a full-reach beam does hit, so untouched hit
  // points here show that the half reach cast nothing.
  b.at(0, vec3{1, 5, 12});
  b.rebuild();
  b.fire(0.5f);
  EXPECT_EQ(b.run->sunbreak.sunbreak_point_count, 0u);
  EXPECT_EQ(b.hunters[0].hit_points, 1000.0f);
  // The origin still moves with reach: half of the muzzle's x of 1.
  EXPECT_FLOAT_EQ(b.run->sunbreak.sunbreak_origin.x, 0.5f);
}

}  // namespace
