// The shared boss state and the boss hit tests: blast columns and swept capsules against the
// pilot's path of the tick, the resolution of a released attack (hit, dash, sustained and
// one-shot dodges), weak-point positions, the debris table and the boss-down sequences.
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "test_boss_fixture.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/bosses/vazer.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// One resolution of the run's armed attack, with the hit records the driver builds from the run.
void resolve_attack(KsRun* run) {
  boss_attack_resolve(run_hit_groups(*run), run->attack, run_hit_reads(*run), run_boss_hit_reads(*run), run->boss_recoil,
                      run->behemoth, nullptr);
}

// ---- blast column -------------------------------------------------------------------------

struct ColumnCase {
  const char* what;
  vec3 p0, p1;
  u32 hit;
};

TEST(BossHitTests, ColumnAgainstThePilotsPathOfTheTick) {
  // A column at (0, 0, 0), radius 14, reaching 8.9999 m up and 0.25 m below its centre.
  const ColumnCase cases[] = {
      {"standing inside", {5, 0, 5}, {5, 0, 5}, 1},
      {"standing at the base", {5, -0.25f, 5}, {5, -0.25f, 5}, 1},
      {"standing 0.3 m below the base", {5, -0.55f, 5}, {5, -0.55f, 5}, 0},
      {"standing just outside", {14.1f, 0, 0}, {14.1f, 0, 0}, 0},
      {"dashing through in one tick", {-30, 0, 3}, {30, 0, 3}, 1},
      {"passing beside it", {-30, 0, 15}, {30, 0, 15}, 0},
      {"jumping over it all tick", {3, 9.5f, 0}, {3, 9.0f, 0}, 0},
      {"dropping into it", {3, 9.5f, 0}, {3, 8.5f, 0}, 1},
      // Down into the window only after it has passed the column horizontally.
      {"descending past it", {-20, 20, 0}, {60, 0, 0}, 0},
  };
  for (const ColumnCase& c : cases) {
    auto run = boss_run();
    pilot_moved(run.get(), c.p0, c.p1);
    EXPECT_EQ(attack_sphere_hits_pilot(run_pilot_track(*run), nullptr, vec3{0, 0, 0}, 14.0f, 8.9999f), c.hit) << c.what;
  }
}

TEST(BossHitTests, ColumnBehindCoverMisses) {
  auto city = wall_city(vec3{0, 5, 6}, vec3{10, 5, 0.5f});
  auto run = boss_run(vec3{0, 0, 10});
  EXPECT_EQ(attack_sphere_hits_pilot(run_pilot_track(*run), city.get(), vec3{0, 0, 0}, 14.0f, 8.9999f), 0u);
  // The same blast without a city, or with the pilot on the open side, lands.
  EXPECT_EQ(attack_sphere_hits_pilot(run_pilot_track(*run), nullptr, vec3{0, 0, 0}, 14.0f, 8.9999f), 1u);
  run->pilot_position = vec3{0, 0, -10};
  EXPECT_EQ(attack_sphere_hits_pilot(run_pilot_track(*run), city.get(), vec3{0, 0, 0}, 14.0f, 8.9999f), 1u);
  // A pilot at the very centre needs no line.
  run->pilot_position = vec3{0, 0, 0};
  EXPECT_EQ(attack_sphere_hits_pilot(run_pilot_track(*run), city.get(), vec3{0, 0, 0}, 14.0f, 8.9999f), 1u);
}

// ---- swept capsules -----------------------------------------------------------------------

TEST(BossHitTests, SweptCapsulesOverlapApproachAndSeparate) {
  const vec3 b0{0, 1.75f, 0}, b1{0, 10.25f, 0};
  vec3 contact{99, 99, 99};
  // Already overlapping at the start: contact at t = 0, on A's segment.
  EXPECT_EQ(swept_hit_test(nullptr, vec3{-2, 5, 0}, vec3{2, 5, 0}, vec3{-2, 5, 0}, vec3{2, 5, 0}, 1.0f, b0, b1,
                           vec3{0, 0, 0}, 1.75f, &contact),
            1u);
  EXPECT_VEC_NEAR(contact, (vec3{0, 5, 0}), 1e-5f);

  // A vertical bar sweeping 20 m through the pilot in one tick meets it at x = -2.75.
  EXPECT_EQ(swept_hit_test(nullptr, vec3{-10, 0, 0}, vec3{-10, 12, 0}, vec3{10, 0, 0}, vec3{10, 12, 0}, 1.0f, b0, b1,
                           vec3{0, 0, 0}, 1.75f, &contact),
            1u);
  EXPECT_NEAR(contact.x, -2.75f, 0.01f);
  EXPECT_NEAR(contact.z, 0.0f, 1e-5f);

  // The same sweep with the pilot running ahead of it at the same speed never closes.
  EXPECT_EQ(swept_hit_test(nullptr, vec3{-10, 0, 0}, vec3{-10, 12, 0}, vec3{10, 0, 0}, vec3{10, 12, 0}, 1.0f, b0, b1,
                           vec3{20, 0, 0}, 1.75f, nullptr),
            0u);
  // Moving apart: no contact although the bar would have met the pilot had it turned.
  EXPECT_EQ(swept_hit_test(nullptr, vec3{-4, 0, 0}, vec3{-4, 12, 0}, vec3{-30, 0, 0}, vec3{-30, 12, 0}, 1.0f, b0, b1,
                           vec3{0, 0, 0}, 1.75f, nullptr),
            0u);
  // Stopping short of the pilot.
  EXPECT_EQ(swept_hit_test(nullptr, vec3{-10, 0, 0}, vec3{-10, 12, 0}, vec3{-3, 0, 0}, vec3{-3, 12, 0}, 1.0f, b0, b1,
                           vec3{0, 0, 0}, 1.75f, nullptr),
            0u);
  // Two points (zero-length segments) meeting head on.
  EXPECT_EQ(swept_hit_test(nullptr, vec3{-10, 5, 0}, vec3{-10, 5, 0}, vec3{10, 5, 0}, vec3{10, 5, 0}, 0.5f,
                           vec3{0, 5, 0}, vec3{0, 5, 0}, vec3{0, 0, 0}, 0.5f, &contact),
            1u);
  EXPECT_NEAR(contact.x, -1.0f, 0.01f);
}

TEST(BossHitTests, SweptContactBehindCoverIsBlocked) {
  // A beam from x = -40 through the pilot at the origin, with a wall at x = -20 between them.
  auto city = wall_city(vec3{-20, 10, 0}, vec3{0.5f, 10, 10});
  auto run = boss_run(vec3{0, 0, 0});
  const vec3 a{-40, 5, 0}, b{20, 5, 0};
  EXPECT_EQ(attack_segment_hits_pilot(run_pilot_track(*run), nullptr, a, b, a, b, 2.0f, nullptr), 1u);
  EXPECT_EQ(attack_segment_hits_pilot(run_pilot_track(*run), city.get(), a, b, a, b, 2.0f, nullptr), 0u);
  // Fired from the open side it still lands.
  EXPECT_EQ(attack_segment_hits_pilot(run_pilot_track(*run), city.get(), b, a, b, a, 2.0f, nullptr), 1u);
}

// ---- the Behemoth's and the Storm's attack shapes -----------------------------------------

TEST(BossHitTests, BehemothBeamsAndStomp) {
  auto run = behemoth_ready(vec3{0, 0, -60});
  run->boss_yaw = 0.0f;
  run->boss_phase = 1;
  // Stomp: radius 14 + phase around the aim.
  run->attack.attack_kind = BOSS_ATTACK_STOMP;
  run->attack.attack_aim = vec3{0, 0, -44};  // 16 m from the pilot
  vec3 contact;
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 0u);
  run->boss_phase = 2;
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 1u);
  EXPECT_VEC_NEAR(contact, run->attack.attack_aim, 0.0f);
  run->attack.attack_aim = vec3{0, 0, -43.5f};
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 0u);
  EXPECT_VEC_NEAR(contact, run->attack.attack_aim, 0.0f);

  // A single beam down the middle hits; the shoulders' triple beam of radius 4.5 misses a pilot
  // standing between the three lanes, and a side beam aimed elsewhere by a volley misses too.
  run->attack.attack_kind = BOSS_ATTACK_BEAM;
  run->attack.attack_origin = vec3{0, 15, -22};
  run->attack.attack_end = vec3{7, 5, -90};
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 1u);
  EXPECT_VEC_NEAR(contact, run->attack.attack_origin, 0.0f);
  run->attack.attack_kind = BOSS_ATTACK_TRIPLE_BEAM;
  run->attack.attack_end = vec3{0, 5, -90};
  run->pilot_position = vec3{7.5f, 0, -60};
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 0u);
  run->pilot_position = vec3{14, 0, -60};  // under the right shoulder's beam (x + 14)
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 1u);
  EXPECT_VEC_NEAR(contact, (vec3{14, 15, -22}), 1e-4f);
  run->behemoth.air_volley = 1;
  run->behemoth.side_shot_end_right = vec3{60, 30, -22};
  run->behemoth.side_shot_end_left = vec3{-60, 30, -22};
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 0u);
  // A charge is not a shape of this test (the charge has its own).
  run->attack.attack_kind = BOSS_ATTACK_CHARGE;
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 0u);
}

TEST(BossHitTests, StormBoltsLanesAndDive) {
  auto run = boss_run(vec3{36, 0, 0});
  run->boss_kind = BOSS_STORM;
  run->attack.attack_aim = vec3{0, 0, 0};
  run->attack.attack_origin = vec3{0, 0, 1};  // heading axis
  run->attack.attack_end = vec3{1, 0, 0};     // side axis
  vec3 contact;
  // Bolts at side offsets -35, 0, 35: the pilot at x = 36 stands in the third.
  run->attack.attack_kind = BOSS_ATTACK_STRIKES;
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 1u);
  EXPECT_VEC_NEAR(contact, (vec3{35, 0, 0}), 0.0f);
  // Under a roof the bolt misses; at 82 m and above the roof is not asked.
  auto roof = wall_city(vec3{36, 30, 0}, vec3{5, 1, 5});
  EXPECT_EQ(run_boss_attack_hits(*run, roof.get(), &contact), 0u);
  run->pilot_position = vec3{36, 82, 0};
  auto high_roof = wall_city(vec3{36, 82.5f, 0}, vec3{5, 0.2f, 5});
  EXPECT_EQ(run_boss_attack_hits(*run, high_roof.get(), &contact), 1u);
  // Lanes at side offsets -39, 0, 39, each 12 m wide and 76 m long.
  run->attack.attack_kind = BOSS_ATTACK_LANES;
  run->pilot_position = vec3{41, 2, 20};
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 1u);
  EXPECT_VEC_NEAR(contact, (vec3{39, 0, 20}), 1e-4f);
  run->pilot_position = vec3{46, 2, 20};
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 0u);
  run->pilot_position = vec3{39, 2, 39};
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 0u);
  // Dive: a 14 m blast where the pilot stood.
  run->attack.attack_kind = BOSS_ATTACK_DIVE;
  run->pilot_position = vec3{0, 11, 13};
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 1u);
  run->pilot_position = vec3{0, 12.5f, 13};
  EXPECT_EQ(run_boss_attack_hits(*run, nullptr, &contact), 0u);
}

// ---- resolution of a released attack --------------------------------------------------------

// A Behemoth stomp released on the pilot's position (hit) or 40 m away (miss).
std::unique_ptr<KsRun> armed_stomp(bool on_pilot, u32 phase) {
  auto run = behemoth_ready(vec3{0, 0, -60});
  run->boss_phase = phase;
  run->attack.attack_kind = BOSS_ATTACK_STOMP;
  run->attack.attack_aim = on_pilot ? vec3{0, 0, -60} : vec3{0, 0, -20};
  run->attack.attack_armed = 1;
  run->boss_recoil = 0.44f;
  return run;
}

// A boss's first tick returns its entrance cue stamped with the tick, which the driver hands to
// the sound; the ticks after it return none, and no boss tick leaves a finisher's burst.
TEST(BossTick, EntranceCueOnTheFirstTickOnly) {
  using Step = BossCues (*)(const HitGroups&, const BossStepGroups&, const HitReads&, const BossStepReads&,
                            const KsCity*);
  const struct {
    u32 kind;
    Step step;
  } cases[] = {{BOSS_BEHEMOTH, behemoth_step}, {BOSS_STORM, storm_step}, {BOSS_EMPRESS, empress_step}};
  for (const auto& c : cases) {
    auto run = boss_run();
    run->boss_kind = c.kind;
    run->tick = 40;
    run->cues.boss_entrance_tick = 7;
    const BossCues first = c.step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run),
                                  run_boss_step_reads(*run), nullptr);
    EXPECT_EQ(first.entrance, 1u) << c.kind;
    EXPECT_EQ(first.entrance_tick, 40u) << c.kind;
    EXPECT_EQ(first.burst, 0u) << c.kind;
    EXPECT_EQ(run->cues.boss_entrance_tick, 7u) << c.kind;  // the step leaves the sound's cues alone
    boss_cues_apply(*run, first);
    EXPECT_EQ(run->cues.boss_entrance_tick, 40u) << c.kind;
    for (u32 t = 0; t < 5; t++) {
      run->tick++;
      const BossCues later = c.step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run),
                                    run_boss_step_reads(*run), nullptr);
      EXPECT_EQ(later.entrance, 0u) << c.kind << " tick " << run->tick;
      boss_cues_apply(*run, later);
    }
    EXPECT_EQ(run->cues.boss_entrance_tick, 40u) << c.kind;
  }
}

TEST(BossResolve, HitDamagesOnceAndDisarms) {
  auto run = armed_stomp(true, 1);
  resolve_attack(run.get());
  EXPECT_FLOAT_EQ(run->hull, 900.0f - 125.0f);  // 15·1 + 110
  EXPECT_EQ(run->attack.attack_armed, 0u);
  EXPECT_EQ(run->attack.dodge_count, 0u);
  run->pilot_hit.invulnerable_time = 0.0f;
  resolve_attack(run.get());  // disarmed: nothing more
  EXPECT_FLOAT_EQ(run->hull, 775.0f);
}

TEST(BossResolve, SustainedAttackKeepsTestingUntilItsLastTicks) {
  // Campaign phase 2: the stomp is sustained.
  auto run = armed_stomp(false, 2);
  resolve_attack(run.get());
  EXPECT_EQ(run->attack.attack_armed, 1u);
  EXPECT_EQ(run->attack.dodge_count, 0u);
  // The pilot's timer step counts the active time down; the test repeats every tick.
  u32 ticks = 0;
  while (run->attack.attack_armed && ticks < 60) {
    run->boss_recoil -= 1.0f / 60.0f;
    resolve_attack(run.get());
    ticks++;
  }
  EXPECT_LE(run->boss_recoil, 0.06f);
  EXPECT_GT(run->boss_recoil + 1.0f / 60.0f, 0.06f);
  EXPECT_EQ(run->attack.dodge_count, 1u);
  EXPECT_NE(run->run_events & KS_EVENT_ATTACK_DODGED, 0u);

  // A sustained hit later in the window is scaled by 0.58.
  auto late = armed_stomp(true, 2);
  late->boss_recoil = 0.3f;
  resolve_attack(late.get());
  EXPECT_FLOAT_EQ(late->hull, 900.0f - 140.0f * 0.58f);

  // Outside the campaign, on the easy setting or in phase 1 the same attack is tested once.
  for (int variant = 0; variant < 3; variant++) {
    auto once = armed_stomp(false, variant == 2 ? 1 : 2);
    if (variant == 0) once->mode = RUN_SURVIVAL;
    if (variant == 1) once->difficulty = 2;
    resolve_attack(once.get());
    EXPECT_EQ(once->attack.attack_armed, 0u) << variant;
    EXPECT_EQ(once->attack.dodge_count, 1u) << variant;
  }
}

TEST(BossResolve, DashThroughAnAttack) {
  // A contact while the dash is fresh does nothing: a volley counts it dodged at once, a
  // sustained attack keeps testing, a one-shot attack is dodged.
  auto volley = armed_stomp(true, 2);
  volley->attack.attack_kind = BOSS_ATTACK_BEAM;
  volley->behemoth.air_volley = 1;
  volley->attack.attack_origin = vec3{0, 15, -22};
  volley->attack.attack_end = vec3{0, 5, -90};
  volley->loco.dash_timer = 0.6f;
  resolve_attack(volley.get());
  EXPECT_FLOAT_EQ(volley->hull, 900.0f);
  EXPECT_EQ(volley->attack.attack_armed, 0u);
  EXPECT_EQ(volley->attack.dodge_count, 1u);

  auto sustained = armed_stomp(true, 2);
  sustained->loco.dash_timer = 0.6f;
  resolve_attack(sustained.get());
  EXPECT_FLOAT_EQ(sustained->hull, 900.0f);
  EXPECT_EQ(sustained->attack.attack_armed, 1u);
  // When the dash has run down to 0.52 s the next test lands.
  sustained->loco.dash_timer = 0.52f;
  sustained->boss_recoil = 0.4f;
  resolve_attack(sustained.get());
  EXPECT_FLOAT_EQ(sustained->hull, 900.0f - 140.0f * 0.58f);

  auto once = armed_stomp(true, 1);
  once->loco.dash_timer = 0.6f;
  resolve_attack(once.get());
  EXPECT_FLOAT_EQ(once->hull, 900.0f);
  EXPECT_EQ(once->attack.dodge_count, 1u);
}

TEST(BossResolve, StormDamageByPhase) {
  auto run = boss_run(vec3{0, 0, 0});
  run->boss_kind = BOSS_STORM;
  run->boss_phase = 3;
  run->mode = RUN_SURVIVAL;  // not sustained
  run->attack.attack_kind = BOSS_ATTACK_DIVE;
  run->attack.attack_armed = 1;
  run->boss_recoil = 0.48f;
  resolve_attack(run.get());
  EXPECT_FLOAT_EQ(run->hull, 900.0f - (17.0f * 3 + 106.0f));
}

// ---- body frame, weak points, debris ------------------------------------------------------

TEST(BossFrame, HardpointsFollowYawBobAndCrouch) {
  auto run = boss_run();
  run->boss_position = vec3{10, 0, 5};
  run->attack.boss_bob = 0.5f;
  run->attack.boss_crouch = 0.5f;
  EXPECT_VEC_NEAR(boss_hardpoint(boss_body_of(*run), 2), (vec3{10, 18 + 0.5f - 3.35f, 5 - 21}), 1e-4f);
  // A quarter turn: body x becomes world -z, body z world x.
  run->boss_yaw = 1.5707964f;
  EXPECT_VEC_NEAR(boss_hardpoint(boss_body_of(*run), 0), (vec3{10 - 18, 13.3f - 2.85f, 5 + 16}), 1e-4f);
  EXPECT_VEC_NEAR(boss_side_offset(run->boss_yaw, 1.0f), (vec3{0, 0, -14}), 1e-4f);
  // The Empress scales her height by her crouch.
  run->boss_kind = BOSS_EMPRESS;
  run->boss_yaw = 0.0f;
  run->attack.boss_crouch = 1.0f;
  EXPECT_VEC_NEAR(boss_hardpoint(boss_body_of(*run), 2), (vec3{10, 30 * 0.55f, 0}), 1e-4f);
}

TEST(BossFrame, DebrisTableStopsAt32) {
  auto run = boss_run();
  run->down_ticks = 7;
  for (u32 i = 0; i < 33; i++) {
    boss_debris_add(&run->run_events, &run->break_event, run->wrecks, &run->wreck_count, run->down_ticks + run->tick,
                    vec3{(f32)i, 1, 2}, 3.0f, i);
  }
  EXPECT_EQ(run->wreck_count, 32u);
  EXPECT_VEC_NEAR(run->wrecks[31].position, (vec3{31, 1, 2}), 0.0f);
  EXPECT_EQ(run->wrecks[31].variant, 31u);
  EXPECT_EQ(run->wrecks[31].tick, 607u);
  EXPECT_FLOAT_EQ(run->wrecks[31].scale, 3.0f);
  EXPECT_EQ(run->wrecks[31].kind_code, WRECK_DEBRIS);
  // The 33rd piece still marks its point and event.
  EXPECT_VEC_NEAR(run->break_event.boss_event_point, (vec3{32, 1, 2}), 0.0f);
  EXPECT_NE(run->run_events & KS_EVENT_BOSS_DEBRIS, 0u);
}

// ---- boss-down sequences --------------------------------------------------------------------

TEST(BossDown, EmpressSinksShedsThreePiecesAndEnds) {
  auto run = boss_run();
  run->boss_kind = BOSS_EMPRESS;
  run->screen = SCREEN_BOSS_FALLING;
  run->boss_position = vec3{4, 0, 30};
  u32 calls = 0;
  while (run->screen == SCREEN_BOSS_FALLING && calls < 400) {
    boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
    calls++;
  }
  EXPECT_EQ(calls, 163u);
  EXPECT_EQ(run->screen, SCREEN_BOSS_DOWN);
  EXPECT_NEAR(run->boss_position.y, -6.0f, 1e-5f);
  EXPECT_FLOAT_EQ(run->attack.boss_crouch, 1.0f);
  ASSERT_EQ(run->wreck_count, 3u);
  const u32 parts[3] = {24, 49, 87};
  const f32 dx[3] = {-14, 14, 0};
  for (u32 i = 0; i < 3; i++) {
    EXPECT_EQ(run->wrecks[i].variant, parts[i]);
    EXPECT_EQ(run->wrecks[i].tick, parts[i] + run->tick);
    EXPECT_FLOAT_EQ(run->wrecks[i].scale, 4.0f);
    EXPECT_NEAR(run->wrecks[i].position.x, 4 + dx[i], 1e-5f);
    EXPECT_NEAR(run->wrecks[i].position.z, 21.0f, 1e-5f);
  }
}

TEST(BossDown, SkipEndsTheFallInTheSameTick) {
  for (u32 kind : {BOSS_EMPRESS, BOSS_STORM, BOSS_BEHEMOTH}) {
    for (int control = 0; control < 2; control++) {
      auto run = boss_run();
      run->boss_kind = kind;
      run->screen = SCREEN_BOSS_FALLING;
      run->walker.walker_leg_count = 6;
      if (control == 0) run->controls.confirm_pressed = 1;
      else run->controls.pause_request = 1;
      boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
      EXPECT_EQ(run->screen, SCREEN_BOSS_DOWN) << kind;
      EXPECT_EQ(run->down_ticks, 163u) << kind;
      EXPECT_EQ(run->wreck_count, 0u) << kind;
    }
  }
  // Without the skip the Storm's fall runs its full length.
  auto run = boss_run();
  run->boss_kind = BOSS_STORM;
  run->screen = SCREEN_BOSS_FALLING;
  for (u32 i = 0; i < 162; i++) boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
  EXPECT_EQ(run->screen, SCREEN_BOSS_FALLING);
  boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
  EXPECT_EQ(run->screen, SCREEN_BOSS_DOWN);
}

}  // namespace
