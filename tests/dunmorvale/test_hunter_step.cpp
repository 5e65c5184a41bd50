// A hunter's tick: separation, the wind-up landing, sliding moves, the stress pattern, the
// strike set-up, the Mire's stand-off, the shrieker's dive plan, and the pursuit through the
// entity store's flush on several lanes.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "dunmorvale/poses/poses.h"
#include "engine/ecs/ecs.h"
#include "lib/thread_context.h"
#include "shell_fixture.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/ks_run.h"

// Brackets the settled distance to within 0.05: for a wanted distance of 6.48 the pair is tried at
// 6.43, where both must be pushed, and at 6.53, where neither is. The mixed runner case is the
// mean of its two pure ones: (6.48 + 3.96) / 2 = 5.22.
TEST(HunterSeparation, PairsSettleAtTheirWantedDistance) {
  struct Case {
    u32 kind_a, runner_a, kind_b, runner_b;
    f32 wanted;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 6.48f}, {0, 1, 0, 0, 5.22f}, {0, 1, 0, 1, 3.96f},
      {1, 0, 0, 0, 7.2f},  {2, 0, 0, 0, 5.74f}, {3, 0, 3, 0, 10.8f},
  };
  for (const Case& c : cases) {
    for (f32 gap : {-0.05f, 0.05f}) {
      Fight f;
      KsEnemy& a = f.spawn(0, c.kind_a, vec3{0, 0, 0});
      KsEnemy& b = f.spawn(1, c.kind_b, vec3{c.wanted + gap, 0, 0});
      // Set after both spawns, because spawn zeroes the whole record. The references stay good
      // since the hunters vector is not resized after construction.
      a.runner = c.runner_a;
      b.runner = c.runner_b;
      hunters_separate(&f.list);
      // The first hunter stands at x = 0 and the second on +x, so pushing apart means a negative x
      // for the first and the same amount, positive, for the second.
      if (gap < 0) {
        EXPECT_LT(a.push.x, 0.0f) << c.wanted;
        EXPECT_FLOAT_EQ(a.push.x, -b.push.x);
      } else {
        EXPECT_EQ(a.push.x, 0.0f) << c.wanted;
        EXPECT_EQ(b.push.x, 0.0f);
      }
    }
  }
}

TEST(HunterSeparation, FliersAndWalkersNeverPushEachOtherAndTheDeadAreSkipped) {
  Fight f;
  KsEnemy& flier = f.spawn(0, 3, vec3{0, 0, 0});
  KsEnemy& walker = f.spawn(1, 0, vec3{1, 0, 0});
  // Nearer to both live hunters than they are to each other, so counting it would show up in their
  // pushes. Its stale push of 9 proves that the pass clears a dead record as well as skipping it.
  KsEnemy& dead = f.spawn(2, 0, vec3{0.5f, 0, 0}, 0.0f);
  dead.push = vec3{9, 9, 9};
  hunters_separate(&f.list);
  EXPECT_EQ(length(flier.push), 0.0f);
  EXPECT_EQ(length(walker.push), 0.0f);
  EXPECT_EQ(length(dead.push), 0.0f);  // zeroed, never pushed
}

// 0.025 s is one and a half ticks of 1/60 s: the first step leaves about 0.008 s and the second
// crosses zero, so the strike is seen on index 1 and is gone again on index 2. The attack time
// starts at 2.5 on that same tick.
TEST(HunterStep, AWindUpLandsForExactlyOneTick) {
  Fight f;
  f.run->pilot_position = vec3{0, 0, 40};
  KsEnemy& h = f.spawn(0, 0, vec3{0, 0, 0});
  h.windup = 0.025f;
  std::vector<u32> strikes;
  std::vector<f32> attack;
  for (int t = 0; t < 4; t++) {
    f.next_tick();
    hunter_step(&h, run_hunter_reads(*f.run), f.city.get());
    strikes.push_back(h.strike_now);
    attack.push_back(h.attack_time);
  }
  EXPECT_EQ(strikes, (std::vector<u32>{0, 1, 0, 0}));
  EXPECT_EQ(attack[1], 2.5f);
  // The action bookkeeping advanced once for this wind-up.
  EXPECT_EQ(h.action_cycle, 1u);
}

TEST(HunterStep, AHunterWithoutHitPointsNeverMovesOrAges) {
  Fight f;
  KsEnemy& h = f.spawn(0, 0, vec3{3, 0, 3}, 0.0f);
  // A strong knockback would carry a live hunter away. It must come out unchanged, so the step may
  // not even decay it.
  h.knockback = vec3{40, 0, 0};
  f.next_tick();
  hunter_step(&h, run_hunter_reads(*f.run), f.city.get());
  EXPECT_EQ(h.position.x, 3.0f);
  EXPECT_EQ(h.age, 1.0f);
  EXPECT_EQ(h.knockback.x, 40.0f);
}

TEST(HunterStep, TheStartPulseEmptiesTheRecordButItsSlot) {
  Fight f;
  KsEnemy& h = f.spawn(7, 4, vec3{3, 0, 3});
  h.rig_variant = 2;
  f.run->run_started = 1;
  hunter_step(&h, run_hunter_reads(*f.run), f.city.get());
  // The comparison covers the raw bytes, padding included, which is why the expected record is
  // cleared with memset as spawn does. The slot is the hunter's identity and has to outlive the
  // reset.
  KsEnemy empty{};
  std::memset(&empty, 0, sizeof empty);
  empty.slot = 7;
  EXPECT_EQ(std::memcmp(&h, &empty, sizeof h), 0);
}

TEST(HunterCollision, AWalkerSlidesAlongAWallAndStopsInACorner) {
  Fight f;
  // The near face is at x = 5 - 1 = 4, so the hunter starts 1.5 away from it. A step of 1 in x
  // would still end 0.5 short, yet it is refused: the body needs clearance around its centre. The
  // blocked axis is dropped whole, not shortened.
  f.add_box(vec3{5, 0, 0}, vec3{1, 5, 10});
  const vec3 p{2.5f, 0, 0};
  // Free space: the whole move.
  const vec3 away = hunter_collision(f.city.get(), p, vec3{-1, 0, 1});
  EXPECT_EQ(away.x, -1.0f);
  EXPECT_EQ(away.z, 1.0f);
  // Into the wall: only the free axis.
  const vec3 slide = hunter_collision(f.city.get(), p, vec3{1, 0, 1});
  EXPECT_EQ(slide.x, 0.0f);
  EXPECT_EQ(slide.z, 1.0f);
  // Closes the other side with a face at z = 3.5 - 1 = 2.5. The move below would end 1.0 short of
  // both faces, at x = 3 and z = 1.5, and loses both axes.
  f.add_box(vec3{2.5f, 0, 3.5f}, vec3{3, 5, 1});
  const vec3 corner = hunter_collision(f.city.get(), p, vec3{0.5f, 0, 1.5f});
  EXPECT_EQ(length(corner), 0.0f);
}

TEST(HunterStep, StressSlotsMoveOnTheirOwnPeriod) {
  Fight f;
  f.run->stress = 1;
  KsEnemy& h = f.spawn(0, 0, vec3{0, 0, 0});
  // The record still sits at index 0 of the table, so the pattern has to follow the slot field and
  // not the place in the array.
  h.slot = 100;
  std::vector<u32> moved;
  for (u32 t = 1; t <= 20; t++) {
    // The clock is set by hand so that it starts from tick 1. The pilot_stepped flag stays zero,
    // so the stress movement cannot depend on it.
    f.run->tick = t;
    f.run->mission_time = (f32)t / 60.0f;
    const vec3 before = h.position;
    hunter_step(&h, run_hunter_reads(*f.run), f.city.get());
    if (h.position.x != before.x || h.position.z != before.z) moved.push_back(t);
  }
  // After the extra move on tick 1 the period is six ticks: slot plus tick is 102, 108, 114 and
  // 120 on the others, the multiples of six in this range.
  EXPECT_EQ(moved, (std::vector<u32>{1, 2, 8, 14, 20}));
  EXPECT_EQ(h.hit_points, 70.0f);
  EXPECT_GE(h.position.y, 8.0f);
}

TEST(HunterAttack, StrikeSetUpLungesShortOfTheTargetAndAlternatesSides) {
  Fight f;
  KsEnemy& a = f.spawn(0, 0, vec3{0, 0, 0});
  a.target_point = vec3{0, 0, 10};
  // The run starts at tick 100, so the returned tick is 13 ahead. The lunge of 5.55 towards a
  // target 10 away leaves a gap of 4.45.
  EXPECT_EQ(hunter_strike_setup(&f.run->strikes, f.run->tick, &a), 113u);
  EXPECT_NEAR(length(a.lunge), 5.55f, 1e-5f);
  EXPECT_EQ(f.run->strikes.strike_side, 0u);
  // Only 3 from its target, already inside that 4.45 gap, so the lunge is zero and not a step
  // backwards. The side still changes, because the alternation lives in the run's strike state
  // shared by both hunters and not in the record.
  KsEnemy& b = f.spawn(1, 0, vec3{0, 0, 7});
  b.target_point = vec3{0, 0, 10};
  hunter_strike_setup(&f.run->strikes, f.run->tick, &b);
  EXPECT_EQ(length(b.lunge), 0.0f);
  EXPECT_EQ(f.run->strikes.strike_side, 2u);
  EXPECT_EQ(f.run->strikes.strike_flags, 1u);
  // Heavy hunters alternate 4 and 5 and mark the heavy bit.
  Fight g;
  KsEnemy& c = g.spawn(0, 1, vec3{0, 0, 0});
  KsEnemy& d = g.spawn(1, 1, vec3{3, 0, 0});
  hunter_strike_setup(&g.run->strikes, g.run->tick, &c);
  EXPECT_EQ(g.run->strikes.strike_side, 4u);
  hunter_strike_setup(&g.run->strikes, g.run->tick, &d);
  EXPECT_EQ(g.run->strikes.strike_side, 5u);
  // 5 is bit 1, as in the light strike above, together with the heavy bit 4.
  EXPECT_EQ(g.run->strikes.strike_flags, 5u);
}

TEST(HunterStep, TheLungeCoversItsShareOfTheOffset) {
  Fight f;
  f.run->pilot_position = vec3{0, 0, 60};
  KsEnemy& h = f.spawn(0, 0, vec3{0, 0, 0});
  h.lunge = vec3{0, 0, 10};
  h.attack_time = 2.5f;
  h.hold = 1.0f;  // no chase once the strike is over
  for (int t = 0; t < 40; t++) {
    f.next_tick();
    hunter_step(&h, run_hunter_reads(*f.run), f.city.get());
  }
  // The strike covers 82% of the offset: 10 * 0.82 = 8.2. The 40 ticks last two thirds of a
  // second, less than the one-second hold, so no chasing is mixed into the result.
  EXPECT_NEAR(h.position.z, 8.2f, 1e-3f);
}

TEST(HunterChase, AMireKeepsItsDistanceWithAWobble) {
  struct Case {
    f32 distance, cycle, speed;
  };
  // Too near at 20, the hunter backs off at 6.5; at 32 it stands; at 40 it closes in at 11. An
  // eighth of a cycle scales the retreat by 1.18, to about 7.67.
  const Case cases[] = {{20.0f, 0.0f, -6.5f}, {20.0f, 0.125f, -6.5f * 1.18f}, {32.0f, 0.0f, 0.0f}, {40.0f, 0.0f, 11.0f}};
  for (const Case& c : cases) {
    Fight f;
    f.run->pilot_position = vec3{0, 0, c.distance};
    KsEnemy& h = f.spawn(0, 2, vec3{0, 0, 0});
    // spawn leaves the age at 1. It is zeroed here so that the wobble is set by the cycle phase of
    // the case.
    h.age = 0.0f;
    h.cycle_phase = c.cycle;
    hunter_chase(&h, f.run->pilot_position, f.run->pilot_velocity, f.run->tick, f.city.get());
    // One chase call moves one tick of 1/60 s, so multiplying by 60 turns the displacement into a
    // speed. The pilot is on +z, which makes a retreat negative.
    EXPECT_NEAR(h.position.z * 60.0f, c.speed, 1e-3f) << c.distance;
    EXPECT_NEAR(h.position.x, 0.0f, 1e-6f);
  }
}

TEST(HunterChase, AGuardTurnsSlowlyAndKeepsItsStandOff) {
  Fight f;
  f.run->pilot_position = vec3{0, 0, -80};
  KsEnemy& h = f.spawn(0, 5, vec3{0, 0, 0});
  h.slot = 0;
  h.age = 0.0f;
  hunter_chase(&h, f.run->pilot_position, f.run->pilot_velocity, f.run->tick, f.city.get());
  // The pilot is exactly behind, so a turn to either side is right and only its size is checked.
  // At 0.017 radians a tick, half a turn takes about 185 ticks, yet the guard already travels
  // towards the pilot at 3.5: movement does not wait for the facing.
  EXPECT_NEAR(std::fabs(h.yaw), 0.017f, 1e-6f);
  EXPECT_NEAR(h.position.z * 60.0f, -3.5f, 1e-4f);
}

TEST(FlierDive, HeightRulesAndABlockedPathChangeNothing) {
  struct Case {
    f32 pilot_y, flier_y, air;
    u32 armed;
  };
  // Heights count relative to the pilot. With the pilot grounded, 4 above is too low and 6 above
  // is enough, at ground level or at 20. With air time, a flier 6 below may still dive, but one 8
  // below may not.
  const Case cases[] = {{0, 4, 0, 0}, {0, 6, 0, 1}, {20, 14, 1, 1}, {20, 12, 1, 0}, {20, 24, 0, 0}};
  for (const Case& c : cases) {
    Fight f;
    f.run->pilot_position = vec3{0, c.pilot_y, 0};
    f.run->loco.air_time = c.air;
    f.run->camera.camera_eye = vec3{0, c.pilot_y + 6, -12};
    KsEnemy& h = f.spawn(0, 3, vec3{0, c.flier_y, 20});
    EXPECT_EQ(flier_try_dive(&h, run_dive_reads(*f.run), f.city.get()), c.armed) << c.flier_y;
    if (c.armed) {
      EXPECT_EQ(h.windup, 1.32f);
      EXPECT_EQ(std::fabs(h.brace), 1.0f);
    }
  }
  Fight f;
  // The wall fills z from 10 to 14, between the pilot at the origin and the flier at 30. At 10
  // above the pilot the height rule is met, so the refusal comes from the blocked path alone.
  f.add_box(vec3{0, 0, 12}, vec3{60, 60, 2});
  KsEnemy& h = f.spawn(0, 3, vec3{0, 10, 30});
  const KsEnemy before = h;
  EXPECT_EQ(flier_try_dive(&h, run_dive_reads(*f.run), f.city.get()), 0u);
  // A refused dive must not leave a half-written plan behind, hence the comparison of the whole
  // record.
  EXPECT_EQ(std::memcmp(&before, &h, sizeof h), 0);
}

// The last argument picks the leg and the one before it runs from 0 to 1 along that leg. The first
// leg ends 3 above the target and 3.15 to its side; the second climbs from there to 16. Both legs
// must agree in height where they meet, or the flier would jump.
TEST(FlierDive, TheCurveRunsFromTheFlierToThePassPointAndClimbsAway) {
  const vec3 S{0, 20, 40}, P{0, 0, 0};
  const vec3 start = flier_dive_point(S, vec3{0, 0, 0}, P, 1.0f, 0.0f, 0);
  const vec3 pass = flier_dive_point(S, vec3{0, 0, 0}, P, 1.0f, 1.0f, 0);
  const vec3 out = flier_dive_point(S, vec3{0, 0, 0}, P, 1.0f, 1.0f, 1);
  EXPECT_EQ(start.z, 40.0f);
  EXPECT_NEAR(pass.y, 3.0f, 1e-5f);
  EXPECT_NEAR(std::fabs(pass.x), 3.15f, 1e-5f);
  EXPECT_NEAR(out.y, 16.0f, 1e-5f);
  EXPECT_EQ(flier_dive_point(S, vec3{}, P, 1.0f, 0.0f, 1).y, pass.y);
}

TEST(FlierStep, ABlockedSwoopStopsAndIsCancelled) {
  Fight f;
  f.run->pilot_update.pilot_stepped = 1;
  KsEnemy& h = f.spawn(0, 3, vec3{0, 10, 30});
  h.windup = 1.0f;
  // In this dive plan lunge holds a point, the flier's own position, whereas a walker's lunge is
  // an offset.
  h.lunge = h.position;
  h.brace = 1.0f;
  h.target_point = vec3{0, 0, 0};
  // The box is centred on the flier and reaches 20 each way, so the flier is enclosed from the
  // start. The step must keep the position, clear the wind-up and brace, and leave an attack time
  // of 1.
  f.add_box(vec3{0, 10, 30}, vec3{20, 20, 20});
  flier_step(&h, run_hunter_reads(*f.run), f.city.get());
  EXPECT_EQ(h.position.z, 30.0f);
  EXPECT_EQ(h.windup, 0.0f);
  EXPECT_EQ(h.brace, 0.0f);
  EXPECT_EQ(h.attack_time, 1.0f);
}

// ---- the pursuit through the entity store --------------------------------------------------

namespace {

struct Lanes : TestLanes {
  // Binds the constructing thread to the first lane's context, so the setup code that runs before
  // the lanes start has one to work with.
  explicit Lanes(u32 n) : TestLanes(n, QN_MB(64)) { tctx_bind_lane(&ctx[0]); }
};

// The bytes are the run followed by each hunter record in entity order, so two results compare
// equal only if the whole end state does.
struct LaneResult {
  std::vector<u8> bytes;
  std::string ks_lines;
  u32 moved;
};

// The input depends on the tick alone, so runs with different lane counts get the same script.
// Clearing the controls on each call makes a press last one tick. The sideways input flips every
// 40 ticks: -0.5 for 0 to 39, then 0.5 for 40 to 79.
void front_script(KsControls* c, u32 t) {
  std::memset(c, 0, sizeof *c);
  c->move_y = t < 120 ? 1.0f : 0.0f;
  c->move_x = (t / 40) % 2 ? 0.5f : -0.5f;
  if (t == 20) c->lift_pressed = 1;
  if (t == 70) c->dash_pressed = 1;
}

LaneResult front_on_lanes(u32 n) {
  // Must come before the game is set up, since its constructor binds this thread's context.
  Lanes lanes(n);
  GamePtr g = setup_game({"--ks-deploy"});
  EcsWorld* w = g->world;
  const u64 component = ecs_component_register(w, sizeof(KsEnemy), 4, "KsEnemy");
  for (u32 i = 0; i < g->hunter_count; i++) {
    KsEnemy* h = (KsEnemy*)ecs_get_component(w, g->hunter_entities[i], component);
    // Spreads the hunters on a widening spiral, 0.7 radians and one unit of radius apart. Hunter
    // 3, for example, stands 17 out and, being a flier (3 % 5 == 3), 18 up.
    const f32 a = 0.7f * (f32)i;
    const vec3 at = g->run.pilot_position + vec3{std::sin(a) * (14.0f + (f32)i), (i % 5 == 3) ? 18.0f : 0.0f,
                                                 std::cos(a) * (14.0f + (f32)i)};
    hunter_spawn_fill(&g->run.hive, h, at, i % 5, i % 7 == 1, 0.0f, g->run.pilot_position);
  }
  LaneResult r{};
  const std::string text = logged([&] {
    lanes.run([&](u32 lane) {
      for (u32 t = 0; t < 200; t++) {
        // Lane 0 alone writes the shared inputs. One step per frame makes 200 rounds end on tick
        // 200.
        if (lane == 0) {
          front_script(&g->run.controls, t);
          g->run.run_events = 0;
          g->frame_steps = 1;
        }
        // Holds the other lanes until the inputs for this tick are written. Without it they could
        // simulate with the previous tick's controls.
        lane_wait_all(tctx_lane());
        ks_frame_simulate(g.get());
        // Keeps lane 0 from going round and overwriting the controls while another lane is still
        // inside the frame.
        lane_wait_all(tctx_lane());
      }
    });
  });
  // The "KS ..." messages without the logger's time and lane prefix.
  size_t at = 0;
  while ((at = text.find("KS ", at)) != std::string::npos) {
    const size_t end = text.find('\n', at);
    r.ks_lines += text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    // The search resumes at the end of the line, so a second "KS " within one message is not
    // copied twice. A last line without a newline is taken to the end of the text.
    at = end == std::string::npos ? text.size() : end;
  }
  // Raw memory is compared, so a field that differs between runs for reasons other than the
  // simulation, such as a pointer, would break the match.
  r.bytes.resize(sizeof(KsRun));
  std::memcpy(r.bytes.data(), &g->run, sizeof(KsRun));
  for (u32 i = 0; i < g->hunter_count; i++) {
    const KsEnemy* h = (const KsEnemy*)ecs_get_component(w, g->hunter_entities[i], component);
    const u8* b = (const u8*)h;
    r.bytes.insert(r.bytes.end(), b, b + sizeof(KsEnemy));
    if (length(h->position - h->spawn_point) > 1.0f) r.moved++;
  }
  return r;
}

}  // namespace

TEST(HunterPursuit, AFrontOnOneTwoFourAndEightLanesIsByteIdentical) {
  const LaneResult one = front_on_lanes(1);
  // The hunters moved: the front is alive.
  KsRun run;
  std::memcpy(&run, one.bytes.data(), sizeof run);
  // These checks keep the comparison from passing on an idle game: all 200 ticks ran, messages
  // were logged, and more than 20 hunters ended over one unit from their spawn points.
  EXPECT_EQ(run.tick, 200u);
  EXPECT_NE(one.ks_lines.find("KS "), std::string::npos);
  EXPECT_GT(one.moved, 20u);
  for (u32 n : {2u, 4u, 8u}) {
    const LaneResult other = front_on_lanes(n);
    EXPECT_TRUE(one.bytes == other.bytes) << n << " lanes";
    EXPECT_EQ(one.ks_lines, other.ks_lines) << n << " lanes";
  }
}

TEST(FlierCues, ADiveRaisesItsBeginAndWarningFlagsOnOneTickEach) {
  Fight f;
  f.run->pilot_position = vec3{0, 0, 0};
  f.run->camera.camera_eye = vec3{0, 6, -12};
  KsEnemy& h = f.spawn(0, 3, vec3{0, 12, 25});
  ASSERT_EQ(flier_try_dive(&h, run_dive_reads(*f.run), f.city.get()), 1u);
  u32 begun = 0, warned = 0, landing = 0, strikes = 0;
  // The wind-up set by a dive is 1.32 s, about 79 ticks, so 90 rounds reach past the landing.
  for (int t = 0; t < 90; t++) {
    f.run->strikes.flier_cue_flags = 0;  // the readers take the bits every tick
    f.run->strikes.dive_strike_tick = 0;
    // Round 0 reads the cues on the very tick the dive was armed, before any flight step. The
    // landing tick is announced there and is kept for the check when the strike comes.
    if (t > 0) {
      f.next_tick();
      h.strike_now = 0;  // as the hunter's step does before the flight
      flier_step(&h, run_hunter_reads(*f.run), f.city.get());
    }
    hunter_threat_cues(&f.run->strikes, f.run->pilot_position, f.run->tick, &h);
    begun += (f.run->strikes.flier_cue_flags & 1u) != 0;
    warned += (f.run->strikes.flier_cue_flags & 2u) != 0;
    if (t == 0) landing = f.run->strikes.dive_strike_tick;
    if (h.strike_now) {
      strikes++;
      EXPECT_EQ(f.run->tick, landing) << "the dive lands on the announced tick";
    }
  }
  EXPECT_EQ(begun, 1u);
  EXPECT_EQ(warned, 1u);
  EXPECT_EQ(strikes, 1u);
  EXPECT_NE(landing, 0u);
}
