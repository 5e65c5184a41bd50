// The pilot step and locomotion: pause and presses, jumps, stomps and plunges, dashes and
// their buffer and chain, buffered kicks, skating on the last boost, and the gate slab cues.
#include <cstring>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/game/ks_game.h"
#include "support/qn_test_support.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/run_tick.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/pose_reads.h"

namespace {

// A live run on open ground far from the span, in a city without blocks.
struct PilotRig {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  std::unique_ptr<KsCity> city = std::make_unique<KsCity>();
  PilotRig() {
    run_reset(run.get(), 1781);
    run->screen = SCREEN_LIVE;
    run->pilot_position = vec3{0.0f, 0.0f, 100.0f};
    std::memset(city.get(), 0, sizeof(KsCity));
  }
  KsControls& c() { return run->controls; }
  void tick() { pilot_update(run.get(), city.get()); }
  // Ticks until the frame stands on the ground again; the count, or -1.
  int until_grounded(int limit) {
    for (int i = 1; i <= limit; i++) {
      tick();
      if (run->loco.grounded && run->pilot_position.y == 0.0f) return i;
    }
    return -1;
  }
};

}  // namespace

TEST(PilotStep, PauseToggleStopsTheTick) {
  PilotRig r;
  r.c().pause_request = 1;
  r.c().move_y = 1.0f;
  r.tick();
  EXPECT_EQ(r.run->screen, SCREEN_PAUSED);
  EXPECT_EQ(r.run->tick, 0u);
  EXPECT_EQ(r.c().move_y, 0.0f);
  r.c().pause_request = 1;
  r.tick();
  EXPECT_EQ(r.run->screen, SCREEN_LIVE);
  EXPECT_EQ(r.run->tick, 0u);
  // A pause press on another screen is cleared with the control block and changes nothing.
  r.run->screen = SCREEN_RESULT;
  r.c().pause_request = 1;
  r.tick();
  EXPECT_EQ(r.run->screen, SCREEN_RESULT);
  EXPECT_EQ(r.c().pause_request, 0u);
  EXPECT_EQ(r.run->pilot_update.pilot_stepped, 0u);
}

TEST(PilotStep, LiveTickClearsPressesAndRestoresFire) {
  PilotRig r;
  r.c().fire_pressed = 1;
  r.c().confirm_pressed = 1;
  r.c().cycle_step = 3;
  r.c().move_y = 0.5f;
  r.tick();
  EXPECT_EQ(r.run->tick, 1u);
  EXPECT_EQ(r.run->pilot_update.pilot_stepped, 1u);
  EXPECT_EQ(r.c().fire_pressed, 0u);
  EXPECT_EQ(r.c().fire_held, 0u);
  EXPECT_EQ(r.c().confirm_pressed, 0u);
  EXPECT_EQ(r.c().cycle_step, 0);
  // Live ticks keep the rest of the control block.
  EXPECT_EQ(r.c().move_y, 0.5f);
  EXPECT_FLOAT_EQ(r.run->mission_time, 1.0f / 60.0f);
}

TEST(PilotMotion, JumpRisesAt32AndFallsUnderGravity) {
  PilotRig r;
  r.c().lift_pressed = 1;
  std::string log = logged([&] { r.tick(); });
  EXPECT_NE(log.find("KS jump tick 1"), std::string::npos);
  EXPECT_EQ(r.run->loco.jump_active, 1u);
  EXPECT_EQ(r.c().lift_pressed, 0u);
  EXPECT_EQ(r.run->pilot_velocity.y, 32.0f - 0.71666664f);
  EXPECT_NEAR(r.run->pilot_position.y, (32.0f - 0.71666664f) / 60.0f, 1e-5f);
  f32 last = r.run->pilot_velocity.y, lowest = last;
  for (int i = 0; i < 200 && !(r.run->loco.grounded && r.run->pilot_position.y == 0.0f); i++) {
    r.tick();
    f32 vy = r.run->pilot_velocity.y;
    if (r.run->pilot_position.y > 0.0f) {
      EXPECT_NEAR(vy, last - 0.71666664f < -31.0f ? -31.0f : last - 0.71666664f, 1e-4f) << i;
      lowest = vy < lowest ? vy : lowest;
    }
    last = vy;
  }
  EXPECT_GE(lowest, -31.0f);
  EXPECT_EQ(r.run->pilot_position.y, 0.0f);
  EXPECT_EQ(r.run->loco.jump_active, 0u);
}

TEST(PilotMotion, StompAndPlungeFallAtTheirOwnRates) {
  {
    PilotRig r;
    r.run->pilot_position.y = 60.0f;
    r.run->loco.jump_active = 1;
    r.c().kick_pressed = 1;
    std::string log = logged([&] { r.tick(); });
    EXPECT_NE(log.find("KS stomp tick 1"), std::string::npos);
    EXPECT_EQ(r.run->motion.stomping, 1u);
    EXPECT_EQ(r.run->motion.stomp_tick, 1u);
    EXPECT_EQ(r.run->motion.fall_tick, 1u);
    EXPECT_FLOAT_EQ(r.run->pilot_velocity.y, -12.0f - 5.9f);
    f32 lowest = 0.0f;
    log = logged([&] {
      for (int i = 0; i < 60 && r.run->motion.stomping; i++) {
        r.tick();
        if (r.run->motion.stomping) lowest = r.run->pilot_velocity.y < lowest ? r.run->pilot_velocity.y : lowest;
      }
    });
    EXPECT_EQ(lowest, -112.0f);
    EXPECT_EQ(r.run->motion.stomping, 0u);
    EXPECT_NE(log.find("KS touchdown tick " + std::to_string(r.run->motion.touchdown_tick)), std::string::npos);
    EXPECT_EQ(r.run->loco.touchdown_dust, 1.0f);
  }
  {
    PilotRig r;
    r.run->pilot_position.y = 60.0f;
    r.c().hover_held = 1;
    r.c().slash_pressed = 1;
    std::string log = logged([&] { r.tick(); });
    EXPECT_NE(log.find("KS plunge tick 1"), std::string::npos);
    EXPECT_EQ(r.run->motion.stomp_tick, 0u);
    EXPECT_EQ(r.run->motion.fall_tick, 1u);
    EXPECT_EQ(r.run->boost, 100.0f - 12.0f);
    EXPECT_FLOAT_EQ(r.run->pilot_velocity.y, -38.0f - 3.4666667f);
    r.c().slash_pressed = 0;
    f32 lowest = 0.0f;
    log = logged([&] {
      for (int i = 0; i < 90 && r.run->motion.stomping; i++) {
        r.tick();
        if (r.run->motion.stomping) lowest = r.run->pilot_velocity.y < lowest ? r.run->pilot_velocity.y : lowest;
      }
    });
    EXPECT_EQ(lowest, -84.0f);
    EXPECT_NE(log.find("KS touchdown tick"), std::string::npos);
  }
  {
    // Below 4 m a stomp is not possible; the press stays buffered.
    PilotRig r;
    r.run->pilot_position.y = 3.0f;
    r.run->loco.jump_active = 1;
    r.c().kick_pressed = 1;
    r.tick();
    EXPECT_EQ(r.run->motion.stomping, 0u);
    EXPECT_EQ(r.run->loco.kick_buffer_until, 11u);
  }
}

// The stomp's fall pose: its strength weight is 0 as the stomp starts, grows as the ground comes
// near and is whole at the touchdown, after which the impact pose holds at 1.
TEST(PilotPose, StompStrengthGrowsThroughTheFallToTheTouchdown) {
  PilotRig r;
  r.run->pilot_position.y = 60.0f;
  r.run->loco.jump_active = 1;
  r.c().kick_pressed = 1;
  std::vector<f32> fall;
  MechActionWeights w;
  for (int i = 0; i < 60; i++) {
    r.tick();
    mech_action_weights(&w, pilot_pose_reads(*r.run), 0.75f - r.run->sword.swing_phase);
    if (!r.run->motion.stomping) break;
    if (i > 0) {
      EXPECT_GT(w.stomp_impact, 0.0f) << "tick " << i;
    }
    fall.push_back(w.stomp_strength);
  }
  ASSERT_EQ(r.run->motion.stomping, 0u) << "no touchdown";
  ASSERT_GE(fall.size(), 4u);
  EXPECT_EQ(fall.front(), 0.0f);
  for (size_t i = 1; i < fall.size(); i++) EXPECT_GE(fall[i], fall[i - 1]) << "fall tick " << i;
  EXPECT_GT(fall.back(), 0.5f);
  EXPECT_EQ(w.stomp_strength, 1.0f);
}

// The pose's brace for a strike: set while a hunter's strike on the pilot, announced by its
// strike set-up, is due and the striker is within 7 m; a far striker or a strike gone by is no threat.
TEST(PilotPose, ThreatNearFollowsTheIncomingStrike) {
  struct Case {
    f32 distance;
    u32 ticks_after;
    u32 near;
  };
  const Case cases[] = {{5.0f, 0, 1}, {6.9f, 5, 1}, {7.5f, 0, 0}, {5.0f, 13, 0}};
  for (const Case& c : cases) {
    PilotRig r;
    KsEnemy h;
    std::memset(&h, 0, sizeof h);
    h.position = r.run->pilot_position + vec3{0.0f, 0.0f, c.distance};
    h.target_point = r.run->pilot_position;
    h.hit_points = 70.0f;
    hunter_strike_setup(&r.run->strikes, r.run->tick, &h);
    for (u32 t = 0; t <= c.ticks_after; t++) r.tick();
    EXPECT_EQ(r.run->motion.threat_near, c.near) << c.distance << " m, " << c.ticks_after << " ticks after";
  }
}

TEST(PilotMotion, DashCostBufferAndChain) {
  {
    PilotRig r;
    r.run->boost = 22.0f;
    r.c().dash_pressed = 1;
    r.tick();
    EXPECT_EQ(r.run->boost, 0.0f);
    EXPECT_EQ(r.run->loco.dash_timer, 0.8f);
    EXPECT_EQ(r.run->run_events & KS_EVENT_LAUNCH, KS_EVENT_LAUNCH);
    EXPECT_EQ(r.c().dash_pressed, 0u);
  }
  // The press stays valid for 0.112 s: boost that arrives 6 ticks later still dashes, 7 not.
  for (int wait : {6, 7}) {
    PilotRig r;
    r.run->boost = 0.0f;
    r.c().dash_pressed = 1;
    for (int i = 0; i < wait; i++) {
      r.run->boost = 0.0f;
      r.tick();
    }
    r.run->boost = 22.0f;
    r.tick();
    EXPECT_EQ(r.run->loco.dash_timer > 0.5f, wait == 6) << wait;
  }
  // Only frame class 1 chains a second dash in the first dash's tail.
  for (u32 frame_class : {0u, 1u}) {
    PilotRig r;
    r.run->frame_class = frame_class;
    r.c().dash_pressed = 1;
    r.tick();
    for (int i = 0; i < 17; i++) r.tick();
    ASSERT_LE(r.run->loco.dash_timer, 0.52f);
    ASSERT_GT(r.run->loco.dash_timer, 0.0f);
    r.run->loco.action_events = 0;
    r.c().dash_pressed = 1;
    r.tick();
    EXPECT_EQ(r.run->loco.dash_chained, frame_class == 1 ? 1u : 0u);
    EXPECT_EQ((r.run->loco.action_events & 2u) != 0, frame_class == 1);
  }
}

TEST(PilotMotion, KickInTheAirWaitsForTheGround) {
  {
    PilotRig r;
    r.run->pilot_position.y = 0.25f;
    r.c().kick_pressed = 1;
    r.tick();
    EXPECT_EQ(r.run->motion.kick_tick, 0u);
    std::string log = logged([&] {
      for (int i = 0; i < 9; i++) r.tick();
    });
    EXPECT_NE(r.run->motion.kick_tick, 0u);
    EXPECT_NE(log.find("KS kick tick " + std::to_string(r.run->motion.kick_tick)), std::string::npos);
    EXPECT_EQ(r.run->motion.kick_side, -1.0f);
  }
  {
    // Landing after the buffer ran out: no kick.
    PilotRig r;
    r.run->pilot_position.y = 3.0f;
    r.c().kick_pressed = 1;
    for (int i = 0; i < 40; i++) r.tick();
    EXPECT_EQ(r.run->motion.kick_tick, 0u);
  }
}

TEST(PilotMotion, SkatingOnTheLastBoostExhaustsIt) {
  PilotRig r;
  r.run->boost = 0.1f;
  r.c().dash_held = 1;
  r.c().move_y = 1.0f;
  std::string log = logged([&] { r.tick(); });
  EXPECT_NE(log.find("KS skate tick 1"), std::string::npos);
  EXPECT_EQ(r.run->loco.boost_exhausted, 1u);
  EXPECT_EQ(r.run->motion.skating, 1u);
  // Lift stays off while any of the three is held, even with boost back.
  r.run->boost = 50.0f;
  r.c().lift_held = 1;
  r.tick();
  EXPECT_EQ(r.run->motion.hover_active, 0u);
  EXPECT_EQ(r.run->motion.skating, 0u);
  r.c().dash_held = 0;
  r.c().lift_held = 0;
  r.tick();
  EXPECT_EQ(r.run->loco.boost_exhausted, 0u);
  r.c().lift_held = 1;
  r.tick();
  EXPECT_EQ(r.run->motion.hover_active, 1u);
}

TEST(PilotStep, GateSlabCuesAtTwentySixAndFortyEightTicks) {
  PilotRig r;
  r.city->block_count = 1;
  r.city->gate_first = 0;
  r.city->gate_count = 1;
  r.city->blocks[0].type = ColliderType_Box;
  r.city->blocks[0].box.center = PhysicsVec3{-100.0f, 3.0f, -20.0f};
  r.city->blocks[0].box.half_size = PhysicsVec3{1.0f, 3.0f, 4.0f};
  r.city->gates[0].breached_tick = 50;
  r.city->gates[0].push_dir = vec3{1.0f, 0.0f, 0.0f};
  r.run->tick = 60;
  std::vector<u32> cues;
  for (int i = 0; i < 40; i++) {
    r.run->run_events = 0;
    r.tick();
    if (r.run->run_events & KS_EVENT_DEBRIS_BURST) {
      cues.push_back(r.run->tick);
      EXPECT_EQ(r.run->pilot_update.gate_cue_point.y, 0.42f);
      EXPECT_FLOAT_EQ(r.run->pilot_update.gate_cue_point.x, -100.0f + (f32)(r.run->tick - 50) * 0.155f);
      EXPECT_EQ(r.run->pilot_update.gate_cue_point.z, -20.0f);
    }
  }
  EXPECT_EQ(cues, (std::vector<u32>{76, 98}));
}
