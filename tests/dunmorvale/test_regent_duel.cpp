// The Regent duel: wardens first, the Regent's entry, its echo stage, its attack range,
// the finisher's hazard points and a repeatable duel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/bosses/regent.h"
#include "test_boss_fixture.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Runs a Regent duel one tick at a time without the rest of the game, with two zeroed hunters in
// the encounter list and the only wall far off near x 400, z 400. Tests set state directly on run
// between steps, and step then advances the tick, runs the duel and applies the cues it returns.
// Some tests skip step and call a single part of the duel instead.
struct Duel {
  std::unique_ptr<KsRun> run = boss_run(vec3{0.0f, 0.0f, -30.0f});
  std::unique_ptr<KsCity> city = wall_city(vec3{400.0f, 5.0f, 400.0f}, vec3{1.0f, 1.0f, 1.0f});
  std::vector<KsEnemy> hunters = std::vector<KsEnemy>(2);
  EncounterList list{};

  Duel() {
    run->boss_kind = BOSS_REGENT;
    run->rng_a = 12345u;
    // memset clears padding bytes too, which matters because the repeat test compares the hunters
    // with memcmp.
    for (KsEnemy& h : hunters) std::memset(&h, 0, sizeof(h));
    list.count = 2;
    list.hunters[0] = &hunters[0];
    list.hunters[1] = &hunters[1];
  }
  // The tick moves first, so state prepared for a step must be stamped tick + 1. Clearing the
  // invulnerable time keeps an earlier hit from shielding the pilot in this step.
  void step() {
    run->tick++;
    run->pilot_hit.invulnerable_time = 0.0f;
    boss_cues_apply(*run, regent_duel_step(run_hit_groups(*run), run_boss_step_groups(*run), run_regent_duel_groups(*run),
                                           run->stillwater, run_hit_reads(*run), run_boss_step_reads(*run), city.get(),
                                           &list));
  }
};

TEST(RegentDuel, RegentWaitsForBothWardensAndThirtySixTicks) {
  Duel d;
  d.step();
  EXPECT_EQ(d.run->duel.wardens_ready, 1u);
  EXPECT_EQ(d.hunters[0].rig_variant, 1u);
  EXPECT_EQ(d.hunters[1].rig_variant, 2u);
  EXPECT_FLOAT_EQ(d.hunters[0].hit_points, 620.0f);
  EXPECT_FLOAT_EQ(d.hunters[1].hit_points, 930.0f);
  EXPECT_NE(d.hunters[0].variant, d.hunters[1].variant);
  for (int i = 0; i < 30; i++) d.step();
  EXPECT_EQ(d.run->boss_phase, 0u);
  d.hunters[0].hit_points = 0.0f;
  for (int i = 0; i < 50; i++) d.step();
  EXPECT_EQ(d.run->boss_phase, 0u);  // the heavy warden still lives
  d.hunters[1].hit_points = -5.0f;
  // The hit points change between steps, so the next step is the first to see the second death. If
  // the tick is 100 here, died is 101 and the Regent enters at 137.
  const u32 died = d.run->tick + 1;
  while (d.run->boss_phase == 0 && d.run->tick < died + 100) d.step();
  EXPECT_EQ(d.run->tick, died + 36);
  EXPECT_FLOAT_EQ(d.run->attack.boss_hull, 8800.0f);
  EXPECT_EQ(regent_enemy_rig(&d.hunters[1])->death_tick, died);
}

TEST(RegentDuel, NoAttackBeyondNinetyMetres) {
  Duel d;
  d.run->mode = RUN_REGENT_DUEL;  // a plain duel: no wardens
  d.run->pilot_position = vec3{0.0f, 0.0f, -400.0f};
  for (int i = 0; i < 240; i++) d.step();
  EXPECT_EQ(d.run->duel.regent_rig.attack_count, 0u);
  // Still more than 90 m away along z after 240 steps, so the zero attack count above is down to
  // range.
  EXPECT_GT(d.run->boss_position.z, -400.0f + 90.0f);
  // Close in: it attacks.
  d.run->pilot_position = vec3{0.0f, 0.0f, d.run->boss_position.z - 20.0f};
  for (int i = 0; i < 240; i++) d.step();
  EXPECT_GT(d.run->duel.regent_rig.attack_count, 0u);
}

TEST(RegentDuel, EchoStageStartsOnlyWhileIdle) {
  Duel d;
  d.run->mode = RUN_REGENT_DUEL;
  d.step();
  RegentRig& r = d.run->duel.regent_rig;
  // 4752 is 0.54 of the 8800 hull. It stays the same for both steps below, so the hull alone does
  // not start the second stage: phase 1 holds it back, phase 0 lets it through.
  d.run->attack.boss_hull = 4752.0f;
  r.attack_phase = 1;
  r.phase_left = r.phase_length = 0.5f;
  d.step();
  EXPECT_EQ(r.duel_stage, 1u);
  r.attack_phase = 0;
  r.phase_left = 0.2f;
  d.step();
  EXPECT_EQ(r.duel_stage, 2u);
  EXPECT_EQ(d.run->boss_phase, 2u);
  EXPECT_EQ(r.since_pressure, 3u);
}

// Each case places a hazard point directly in slot 2, stamped with tick 1000, and plays 300 ticks
// at a fixed distance from it. A hit is counted for each tick on which the hull falls, whatever
// the damage. At 1 m the pilot takes four hits instead of five, because the shrinking point stops
// reaching him.
TEST(RegentDuel, HazardHurtsAtMostFiveTimesAndShrinks) {
  struct Case {
    f32 offset;
    u32 hits;
  } cases[] = {{0.0f, 5}, {1.0f, 4}, {6.0f, 0}};
  for (const Case& c : cases) {
    Duel d;
    d.run->tick = 1000;
    d.run->duel.hazard_points[2] = vec3{5.0f, 0.07f, 5.0f};
    d.run->duel.hazard_ticks[2] = 1000;
    d.run->pilot_position = vec3{5.0f + c.offset, 0.0f, 5.0f};
    d.run->loco.previous_pos = d.run->pilot_position;
    d.run->hull = 900.0f;
    u32 hits = 0;
    for (int i = 0; i < 300; i++) {
      d.run->tick++;
      d.run->pilot_hit.invulnerable_time = 0.0f;
      const f32 before = d.run->hull;
      // Stamped each tick with an unchanged previous position, so the pilot counts as standing
      // still.
      d.run->loco.previous_pos_tick = d.run->tick;
      regent_hazards_step(run_hit_groups(*d.run), run_hit_reads(*d.run), d.run->duel, d.city.get());
      if (d.run->hull < before) hits++;
    }
    EXPECT_EQ(hits, c.hits) << "offset " << c.offset;
  }
}

TEST(RegentDuel, FinisherBehindABlockLeavesNoHazard) {
  for (bool blocked : {false, true}) {
    Duel d;
    // The block stands at z -10, between the body at z 0 and the target at z -20.
    if (blocked) d.city = wall_city(vec3{0.0f, 3.0f, -10.0f}, vec3{8.0f, 6.0f, 0.5f});
    RegentRig r;
    std::memset(&r, 0, sizeof(r));
    r.attack_kind = REGENT_ACID;
    r.attack_phase = 2;
    r.phase_length = 0.82f;
    // 0.82 - 0.55 puts the strike 0.27 s in when the step runs.
    r.phase_left = 0.55f;
    r.attack_target = vec3{0.0f, 5.0f, -20.0f};
    vec3 body{0.0f, 0.0f, 0.0f};
    d.run->tick = 50;
    BossCues cues{};
    // Called directly rather than through Duel::step, so the tick stays 50 and the hazard stamp
    // can be checked exactly.
    regent_move_step(run_hit_groups(*d.run), run_boss_step_groups(*d.run), run_regent_duel_groups(*d.run),
                     run_hit_reads(*d.run), run_boss_step_reads(*d.run), d.city.get(), &r, &body, 1, &cues);
    boss_cues_apply(*d.run, cues);
    EXPECT_EQ(d.run->duel.hazard_count, blocked ? 0u : 1u);
    EXPECT_EQ(d.run->duel.hazard_ticks[0], blocked ? 0u : 50u);
    // The slam's burst is the blade effects' to draw, at the hazard point.
    EXPECT_EQ(cues.burst, blocked ? 0u : 1u);
    EXPECT_FLOAT_EQ(d.run->blade_specials.burst_point.z, blocked ? 0.0f : -20.0f);
  }
}

TEST(RegentDuel, ClashLandsFiveTicksAfterAParry) {
  for (bool recent_stop : {false, true}) {
    Duel d;
    d.run->mode = RUN_REGENT_DUEL;
    d.run->stillwater.reaction_tick = d.run->tick + 1 - 5;  // the step below runs at tick + 1
    d.run->stillwater.reaction_kind = REACTION_PARRY;
    d.run->stillwater.reaction_point = vec3{1.0f, 9.0f, 2.0f};
    d.run->stillwater.reaction_warden = 1;
    if (recent_stop) {
      d.run->hit_level = HIT_LEVEL_BLADE;
      // The stop is three ticks old when the step runs. The clash event must still be raised, but
      // the stop keeps its serial instead of restarting at the current tick.
      d.run->hit_serial = d.run->tick - 2;
    }
    const u32 serial = d.run->hit_serial;
    d.step();
    EXPECT_NE(d.run->duel.duel_events & 0x8u, 0u);
    EXPECT_EQ(d.run->duel.duel_event_point.y, 9.0f);
    EXPECT_EQ(d.run->duel.duel_event_warden, 1u);
    EXPECT_EQ(d.run->hit_level, HIT_LEVEL_BLADE);
    EXPECT_EQ(d.run->hit_serial, recent_stop ? serial : d.run->tick);
  }
}

TEST(RegentDuel, SameDuelTwiceIsIdentical) {
  auto play = [](Duel& d) {
    for (int i = 0; i < 900; i++) {
      // The pilot circles slowly so that the fighters close, strike and chase.
      const f32 a = (f32)i * 0.01f;
      d.run->loco.previous_pos = d.run->pilot_position;
      // step raises the tick before it reads this, hence the + 1.
      d.run->loco.previous_pos_tick = d.run->tick + 1;
      d.run->pilot_position = vec3{14.0f * sinf(a), 0.0f, -14.0f * cosf(a)};
      if (i == 300) d.hunters[0].hit_points = 0.0f;
      // The second warden falls at step 320, so the Regent enters about 36 steps later and fights
      // for most of the 900.
      if (i == 320) d.hunters[1].hit_points = 0.0f;
      d.step();
    }
  };
  Duel a, b;
  play(a);
  play(b);
  // Compares raw bytes, so a field left unset, or a pointer into one duel's own objects, would
  // fail here even if both duels played alike.
  EXPECT_EQ(std::memcmp(a.run.get(), b.run.get(), sizeof(KsRun)), 0);
  EXPECT_EQ(std::memcmp(a.hunters.data(), b.hunters.data(), 2 * sizeof(KsEnemy)), 0);
  // Two duels in which nothing happened would also match, so this and the next check demand an
  // attack and the Regent's entry.
  EXPECT_GT(a.run->duel.regent_rig.attack_count + regent_enemy_rig(&a.hunters[0])->attack_count, 0u);
  EXPECT_NE(a.run->boss_phase, 0u);
}

}  // namespace
