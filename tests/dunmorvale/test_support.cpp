// Support weapons: the Storm Core arc, the attack drones and the missile salvo.
#include <cmath>
#include <gtest/gtest.h>

#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/support.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/weapons/weapons.h"

namespace {

// Runs the support weapons in a Fight fixture and reads the results back from run->support and the
// hunters' hit points. A salvo test places hunters with at, calls rebuild, sets the press flag in
// run->controls and then steps. step works at the current tick, while tick advances the clock
// first, so a press is handled once before a tick loop starts. The arc test calls storm_core_arc
// directly instead.
struct Support : Fight {
  Support() {
    run->gun.aim_dir = vec3{0, 0, 1};
    run->boost = 100.0f;
  }
  // A hunter whose aim point is at p.
  KsEnemy& at(u32 i, vec3 p, f32 hp = 1000.0f) {
    KsEnemy& h = spawn(i, 2, p, hp);
    h.variant = 100 + i;
    vec3 a;
    hunter_aim_point(&a, &h);
    // The aim point is offset from position, so it is measured first and the hunter is then moved
    // by the difference. This holds as long as the offset does not change with the move.
    h.position = h.position - (a - p);
    return h;
  }
  // The result of support_step is applied back to the controls, which is how a handled press flag
  // gets cleared; without that, salvo_pressed would still be set in the next step. preferred is
  // the slot a salvo tries first, -1 for none.
  void step(i32 preferred = -1) { controls_presses_apply(run->controls, support_step(weapon_hit_groups(*run), weapon_hit_reads(*run), run->controls, support_reads(*run), pilot_pose_reads(*run), &list, city.get(), 0, preferred)); }
  void tick() {
    next_tick();
    step();
  }
};

TEST(StormCoreArc, EveryThirdHitArcsToTheNearestOtherTarget) {
  Support s;
  s.run->storm_core = 1;
  KsEnemy& hit = s.at(0, vec3{0, 5, 20});
  KsEnemy& near = s.at(1, vec3{6, 5, 20});
  s.at(2, vec3{20, 5, 20});
  s.rebuild();
  // Two hits only count up; the third call arcs. The hunter that was hit, slot 0, is passed over,
  // and slot 1 at 6 m wins over slot 2 at 20 m.
  for (u32 i = 0; i < 2; i++) storm_core_arc(weapon_hit_groups(*s.run), weapon_hit_reads(*s.run), &s.list, s.city.get(), vec3{0, 5, 20}, 0);
  EXPECT_EQ(near.hit_points, 1000.0f);
  storm_core_arc(weapon_hit_groups(*s.run), weapon_hit_reads(*s.run), &s.list, s.city.get(), vec3{0, 5, 20}, 0);
  EXPECT_FLOAT_EQ(near.hit_points, 1000.0f - 24.0f);
  EXPECT_EQ(hit.hit_points, 1000.0f);
  EXPECT_EQ(s.run->support.storm_arc_flash, 0.22f);
  EXPECT_EQ(s.run->support.storm_arc_to.x, 6.0f);
  EXPECT_EQ(s.run->run_events & (KS_EVENT_HIT | KS_EVENT_STORM_ARC), (KS_EVENT_HIT | KS_EVENT_STORM_ARC));
  // The Thunder Lance arcs on every hit, harder; without the core nothing arcs.
  s.run->kit = 3;
  s.run->module_levels[9] = 1;
  // This fourth call would be the first of a new group of three, so an arc here shows that the
  // count no longer matters.
  storm_core_arc(weapon_hit_groups(*s.run), weapon_hit_reads(*s.run), &s.list, s.city.get(), vec3{0, 5, 20}, 0);
  EXPECT_FLOAT_EQ(near.hit_points, 1000.0f - 24.0f - 56.0f);
  s.run->storm_core = 0;
  storm_core_arc(weapon_hit_groups(*s.run), weapon_hit_reads(*s.run), &s.list, s.city.get(), vec3{0, 5, 20}, 0);
  EXPECT_FLOAT_EQ(near.hit_points, 1000.0f - 24.0f - 56.0f);
}

TEST(Drones, RestOnLowBoostAndWakeAtTheReservePlusFifteen) {
  Support s;
  s.run->module_levels[8] = 1;
  struct Step {
    f32 boost;
    u32 low;
    f32 after;
  };
  // Boost efficiency 0: the reserve is 22.
  const Step steps[] = {{22.2f, 0, 22.2f - 0.13333334f}, {22.13f, 1, 22.13f}, {36.99f, 1, 36.99f},
                        {37.0f, 0, 37.0f - 0.13333334f}, {30.0f, 0, 30.0f - 0.13333334f}};
  // Row order matters, since drones_low carries over. 22.13 is above the reserve but 22.13 -
  // 0.1333 = 21.997 is not, so the drones rest and nothing is drained. They still rest at 36.99,
  // wake at 22 + 15 = 37, and then keep flying at 30, where resting drones would have stayed down.
  for (const Step& st : steps) {
    s.run->boost = st.boost;
    s.tick();
    EXPECT_EQ(s.run->support.drones_low, st.low) << st.boost;
    EXPECT_FLOAT_EQ(s.run->boost, st.after) << st.boost;
  }
  // DRONES switches them off: no drain and no clock.
  const u32 clock = s.run->support.drone_clock;
  s.run->controls.drones_pressed = 1;
  s.tick();
  EXPECT_EQ(s.run->support.drones_off, 1u);
  EXPECT_EQ(s.run->controls.drones_pressed, 0u);
  EXPECT_FLOAT_EQ(s.run->boost, 30.0f - 0.13333334f);
  EXPECT_EQ(s.run->support.drone_clock, clock);
}

TEST(Drones, HoverBesideTheFrameAndFireInTurn) {
  Support s;
  s.run->module_levels[8] = 2;
  KsEnemy& h = s.at(0, vec3{0, 5, 40});
  s.rebuild();
  s.step();
  // Drone 0 fires at once (its turn is clock 0), drone 1 fifteen ticks later.
  EXPECT_FLOAT_EQ(h.hit_points, 1000.0f - 16.0f);
  EXPECT_EQ(s.run->support.drones[0].flash, 0.112f);
  EXPECT_EQ(s.run->support.drones[1].flash, 0.0f);
  // These ticks bring one more hit of 16, so the total of 32 also shows that drone 0 has not had a
  // second turn yet.
  for (u32 t = 1; t <= 15; t++) s.tick();
  EXPECT_FLOAT_EQ(h.hit_points, 1000.0f - 32.0f);
  // Drone 0 hovers on the pilot's left (+x for a frame facing +z), drone 1 on the right.
  EXPECT_GT(s.run->support.drones[0].position.x, 6.0f);
  EXPECT_LT(s.run->support.drones[1].position.x, -6.0f);
  EXPECT_GT(s.run->support.drones[0].position.y, 12.0f);
  // A roof over the frame keeps the drones under it.
  Support r;
  r.run->module_levels[8] = 1;
  // The box is given by centre and half extents, so its underside is at 12 - 0.5 = 11.5.
  r.add_box(vec3{0, 12, 0}, vec3{30, 0.5f, 30});
  r.step();
  EXPECT_LT(r.run->support.drones[0].position.y, 11.5f);
}

TEST(MissileSalvo, LaunchesFiveTicksAfterThePressThenOneAndTwoApart) {
  Support s;
  KsEnemy& h = s.at(0, vec3{0, 5, 40}, 60.0f);
  s.rebuild();
  s.run->controls.salvo_pressed = 1;
  const std::string log = logged([&] { s.step(); });
  EXPECT_NE(log.find("KS volley 4 evolved 0"), std::string::npos) << log;
  EXPECT_EQ(s.run->support.salvo_tick, 100u);
  EXPECT_EQ(s.run->support.missile_reload, 300u);
  EXPECT_EQ(s.run->heat, 20.0f);
  EXPECT_EQ(s.run->support.salvo_events, 1u);
  std::vector<u32> launches;
  std::vector<f32> sides;
  for (u32 t = 0; t < 12; t++) {
    s.tick();
    // One launch at most is recorded per tick. The first is due at 100 + 5 = 105, the others
    // follow 1, 2 and 1 ticks apart.
    if (s.run->support.missiles_launched > launches.size()) {
      launches.push_back(s.run->tick);
      sides.push_back(s.run->support.last_missile_side);
    }
  }
  EXPECT_EQ(launches, (std::vector<u32>{105, 106, 108, 109}));
  EXPECT_EQ(sides, (std::vector<f32>{1, -1, 1, -1}));
  // 60 hit points take three missiles: the fourth looks for another target, finds none and
  // keeps the first.
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(s.run->support.missiles[i].target_slot, 0) << i;
  // At 28 a missile, two hits leave 60 - 56 = 4 hit points and the third kills.
  for (u32 t = 0; t < 60 && s.run->support.missile_hits < 3; t++) s.tick();
  EXPECT_EQ(s.run->support.missile_hits, 3u);
  EXPECT_LE(h.hit_points, 0.0f);
}

TEST(MissileSalvo, CoveredTargetsShareTheVolley) {
  Support s;
  s.at(0, vec3{0, 5, 40}, 50.0f);
  s.at(1, vec3{8, 5, 40}, 500.0f);
  s.rebuild();
  s.run->controls.salvo_pressed = 1;
  // Targets are handed out on the press itself, before any launch, so one step is enough.
  s.step(0);
  // Two missiles (56) cover 50 hit points: the rest go to the other hunter.
  const i32 expected[4] = {0, 0, 1, 1};
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(s.run->support.missiles[i].target_slot, expected[i]) << i;
  EXPECT_EQ(volley_target_covered(s.run->support, s.run->mode, s.run->scoring.weapon_rank, s.run->module_levels[MODULE_DAMAGE], s.list.hunters[0], 0, 2, vec3{0, 5, 0}), 1u);
  EXPECT_EQ(volley_target_covered(s.run->support, s.run->mode, s.run->scoring.weapon_rank, s.run->module_levels[MODULE_DAMAGE], s.list.hunters[0], 0, 1, vec3{0, 5, 0}), 0u);
}

TEST(MissileSalvo, PressIsDroppedWhileReloadingHotOrWithoutPods) {
  enum Setup { kReload, kOverheated, kVenting, kNoTarget, kOutsideCampaign };
  for (int c = kReload; c <= kOutsideCampaign; c++) {
    Support s;
    s.at(0, vec3{0, 5, 40});
    s.rebuild();
    if (c == kReload) s.run->support.missile_reload = 1;
    if (c == kOverheated) s.run->overheat.overheated = 1;
    if (c == kVenting) s.run->shared.vent_timer = 0.2f;
    if (c == kNoTarget) s.hunters[0].hit_points = 0.0f;
    if (c == kOutsideCampaign) s.run->mode = RUN_SURVIVAL;
    s.run->controls.salvo_pressed = 1;
    s.step();
    EXPECT_EQ(s.run->support.salvo_tick, 0u) << c;
    EXPECT_EQ(s.run->controls.salvo_pressed, 0u) << c;
    // Only the press without a target sets a refusal time, 100 + 48 = 148.
    EXPECT_EQ(s.run->support.salvo_refused_until, c == kNoTarget ? 148u : 0u) << c;
    // The reload counts down only where a salvo exists.
    if (c == kReload) {
      // A press on the last reload tick is still refused, although the count reads 0 after that
      // step.
      EXPECT_EQ(s.run->support.missile_reload, 0u);
    }
    // A pod outside the campaign makes salvos possible again.
    if (c == kOutsideCampaign) {
      s.run->module_levels[7] = 1;
      s.run->controls.salvo_pressed = 1;
      s.step();
      EXPECT_EQ(s.run->support.salvo_size, 6u);
    }
  }
}

TEST(MissileSalvo, AMissileWhoseTargetDiedFliesOnOrRetargets) {
  for (int swarm = 0; swarm <= 1; swarm++) {
    Support s;
    KsEnemy& first = s.at(0, vec3{0, 5, 60});
    KsEnemy& other = s.at(1, vec3{30, 5, 60});
    s.rebuild();
    if (swarm) {
      s.run->swarm_core = 1;
      s.run->module_levels[7] = 2;
    }
    s.run->controls.salvo_pressed = 1;
    s.step(0);
    for (u32 t = 0; t < 6; t++) s.tick();
    // Missile 0 leaves five ticks after the press, so it is in flight after six. Were its life
    // already 0, the loop below would end at once and the life check would pass without a flight.
    ASSERT_GT(s.run->support.missiles[0].life, 0.0f);
    first.hit_points = 0.0f;
    for (u32 t = 0; t < 180 && s.run->support.missiles[0].life > 0.0f; t++) s.tick();
    EXPECT_EQ(s.run->support.missiles[0].life, 0.0f);
    if (swarm) {
      EXPECT_EQ(s.run->support.missiles[0].target_slot, 1);
      EXPECT_LT(other.hit_points, 1000.0f);
    } else {
      // Without the core the missile ends where its dead target stood, at z = 60, so the hunter 30
      // m to the side is unharmed and no hit counts.
      EXPECT_EQ(other.hit_points, 1000.0f);
      EXPECT_NEAR(s.run->support.missiles[0].position.z, 60.0f, 0.1f);
      EXPECT_EQ(s.run->support.missile_hits, 0u);
    }
    EXPECT_EQ(s.run->support.salvo_events & 0x4u, 0x4u);
  }
}

}  // namespace
