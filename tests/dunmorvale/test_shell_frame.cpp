// The frame driver: whole steps from real time, hit-stop and slow motion, the limiter's
// deadlines, the first ready frame and the frames of a live run through the entity store.
#include <cmath>
#include <gtest/gtest.h>

#include "lib/log.h"
#include "scene_fixture.h"
#include "shell_fixture.h"
#include "support/qn_test_support.h"

void app_shutdown(QnContext* ctx);

namespace {

struct Steps {
  f64 carry = 0.0;
  u32 last = 0;
  f32 alpha = 0.5f;
  u32 run(f32 dt) { return frame_step_count(dt, &carry, &last, &alpha); }
};

}  // namespace

TEST(ShellFrame, StepCountsFromRealTime) {
  {
    Steps s;
    EXPECT_EQ(s.run(1.0f / 60.0f), 1u);
    EXPECT_EQ(s.carry, 0.0);
    EXPECT_EQ(s.alpha, 1.0f);
  }
  {
    // 1.5 ticks a frame alternate 2, 1, 2, 1 with the carry at -0.5 and 0.
    Steps s;
    const u32 want[4] = {2, 1, 2, 1};
    const f64 carry[4] = {-0.5, 0.0, -0.5, 0.0};
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(s.run(0.025f), want[i]) << i;
      EXPECT_NEAR(s.carry, carry[i], 1e-6) << i;
    }
    EXPECT_EQ(s.last, 1u);
  }
  {
    // 1.05 ticks with 0.04 carried: two raw steps reduced to one.
    Steps s;
    s.carry = 0.04;
    EXPECT_EQ(s.run(0.0175f), 1u);
    EXPECT_NEAR(s.carry, 0.09, 1e-6);
  }
  {
    // Long frames simulate at most 0.1 s.
    Steps s;
    EXPECT_EQ(s.run(0.5f), 6u);
    EXPECT_LE(std::fabs(s.carry), 0.001);
    s.carry = 0.09;
    EXPECT_EQ(s.run(2.0f), 6u);
  }
  for (f32 dt : {0.0f, -0.01f, NAN}) {
    Steps s;
    s.carry = 0.03;
    s.last = 2;
    s.alpha = 0.25f;
    EXPECT_EQ(s.run(dt), 0u);
    EXPECT_EQ(s.carry, 0.03);
    EXPECT_EQ(s.last, 2u);
    EXPECT_EQ(s.alpha, 0.25f);
  }
}

TEST(ShellFrame, HitStopFreezesThenSlows) {
  GamePtr g = blank_game();
  g->run.hit_serial = 1;
  g->run.hit_level = HIT_LEVEL_FINISHER;
  const f32 dt = 1.0f / 60.0f;
  f64 frozen = 0.0, real = 0.0;
  for (int i = 0; i < 20; i++) {
    f32 left = hit_stop_consume(g.get(), dt, 1);
    real += dt;
    if (real <= 0.068 + 1e-6) {
      EXPECT_EQ(left, 0.0f) << i;
      frozen += dt;
    }
  }
  EXPECT_NEAR(frozen + 0.0, 0.0667, 1e-3);
  EXPECT_EQ(g->hit_stop_left, 0.0f);
  EXPECT_EQ(g->slow_left, 0.0f);
  // Over the whole window the simulation got 0.47 of the slowed 0.097 s.
  f64 total_sim = 0.0;
  GamePtr h = blank_game();
  h->run.hit_serial = 5;
  h->run.hit_level = HIT_LEVEL_FINISHER;
  for (int i = 0; i < 12; i++) total_sim += hit_stop_consume(h.get(), dt, 1);
  EXPECT_NEAR(total_sim, 12.0 * dt - 0.068 - 0.53 * 0.097, 1e-5);
  // The same serial is taken once.
  EXPECT_EQ(hit_stop_consume(h.get(), dt, 1), dt);
}

TEST(ShellFrame, HitStopLevelsAndLeavingTheLiveCampaign) {
  const f32 stops[8] = {0, 0, 0.012f, 0.024f, 0.035f, 0.048f, 0.061f, 0.068f};
  for (u32 level = 0; level < 9; level++) {
    GamePtr g = blank_game();
    g->run.hit_serial = 3;
    g->run.hit_level = level;
    f32 left = hit_stop_consume(g.get(), 0.0f, 1);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(g->hit_stop_left, level < 8 ? stops[level] : 0.0f) << level;
    EXPECT_EQ(g->slow_left, level == 7 ? 0.097f : 0.0f) << level;
  }
  // Off the live campaign the serial is taken without any stop, and the timers clear.
  GamePtr g = blank_game();
  g->hit_stop_left = 0.05f;
  g->slow_left = 0.05f;
  g->run.hit_serial = 9;
  g->run.hit_level = HIT_LEVEL_FINISHER;
  EXPECT_EQ(hit_stop_consume(g.get(), 0.01f, 0), 0.01f);
  EXPECT_EQ(g->hit_serial_seen, 9u);
  EXPECT_EQ(g->hit_stop_left, 0.0f);
  EXPECT_EQ(g->slow_left, 0.0f);
  EXPECT_EQ(hit_stop_consume(g.get(), 0.01f, 1), 0.01f);
}

TEST(ShellFrame, LimiterPeriodsAndDeadlines) {
  EXPECT_EQ(frame_limit_period(0), 16666666u);
  EXPECT_EQ(frame_limit_period(1), 8333333u);
  EXPECT_EQ(frame_limit_period(2), 6944444u);
  EXPECT_EQ(frame_limit_period(3), 6060606u);
  EXPECT_EQ(frame_limit_period(4), 0u);
  EXPECT_EQ(frame_limit_period(-1), 0u);
  const u64 p = 16666666;
  // On time: the next deadline follows the old one.
  EXPECT_EQ(frame_limit_next_deadline(1000000000, 1000000000, p), 1000000000 + p);
  EXPECT_EQ(frame_limit_next_deadline(1000000000, 1000000000 + p / 2, p), 1000000000 + p);
  // Late by more than half a period: pacing re-anchors on the present.
  EXPECT_EQ(frame_limit_next_deadline(1000000000, 1000000000 + p / 2 + 1, p), 1000000000 + p / 2 + 1 + p);
  // No deadline yet.
  EXPECT_EQ(frame_limit_next_deadline(0, 5, p), 5 + p);
}

TEST(ShellFrame, MissingOcclusionMaterialMakesNoFadeMaterials) {
  GamePtr g = blank_game();
  g->occlusion_count = 5;
  EXPECT_EQ(occlusion_materials_build(g.get()), 0u);
  EXPECT_EQ(g->occlusion_count, 0u);
}

TEST(ShellFrame, FirstFrameIsReadyAndPlayersRunAtWarn) {
  MainLane lane;
  i32 level = log_min_level();
  log_set_min_level(LOG_INFO);
  {
    GamePtr g = setup_game();
    ShellFlags none({});
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    app_frame(ctx.get());
    EXPECT_EQ(g->assets_ready, 1u);
    EXPECT_NE(g->ready_time, 0u);
    EXPECT_EQ(log_min_level(), (i32)LOG_WARN);
    // The hangar ran one step through the mode flow.
    EXPECT_EQ(g->frame_steps, 1u);
  }
  log_set_min_level(LOG_INFO);
  {
    GamePtr g = setup_game();
    ShellFlags dev({"--ks-verbose"});
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    app_frame(ctx.get());
    EXPECT_EQ(log_min_level(), (i32)LOG_INFO);
  }
  log_set_min_level(LOG_INFO);
  {
    GamePtr g = setup_game();
    ShellFlags quiet({"--ks-verbose", "--ks-quiet"});
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    app_frame(ctx.get());
    EXPECT_EQ(log_min_level(), (i32)LOG_WARN);
  }
  log_set_min_level(level);
}

// The glyph warm-up runs on the first ready frame of a window at least 2,160 pixels tall only.
TEST(ShellFrame, TheGlyphWarmUpRunsOnATallWindowsFirstReadyFrame) {
  MainLane lane;
  i32 level = log_min_level();
  for (u32 height : {2160u, 2159u}) {
    GamePtr g = setup_game();
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    ctx->height = height;
    app_frame(ctx.get());
    ASSERT_EQ(g->assets_ready, 1u);
    EXPECT_EQ(g->glyph_warmup, height >= 2160 ? 1u : 0u) << height;
    app_frame(ctx.get());
    EXPECT_EQ(g->glyph_warmup, 0u) << height;
  }
  log_set_min_level(level);
}

TEST(ShellFrame, FramesRunTheSystemsAndClearEvents) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  ShellFlags verbose({"--ks-verbose"});
  g->run.support.missile_reload = 100;
  for (int i = 0; i < 10; i++) {
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    app_frame(ctx.get());
  }
  // dt 0 runs no step.
  auto ctx = frame_context(g.get(), 0.0f);
  app_frame(ctx.get());
  EXPECT_EQ(g->run.tick, 10u);
  // The encounter ran once per step (its support step counted the missile reload down ten
  // ticks), and so did the weapons step (its heat hold counted down ten ticks).
  EXPECT_EQ(g->run.support.missile_reload, 90u);
  EXPECT_FLOAT_EQ(g->run.shared.heat_hold, -10.0f / 60.0f);
  // The sound director runs every frame (its clock took ten frames of 1/60 s and one of 0 s)
  // and clears the frame's event words.
  EXPECT_NEAR(g->sound.clock, 10.0f / 60.0f, 1e-5f);
  EXPECT_EQ(g->run.run_events, 0u);
  // Without a GPU the scene is built all the same (its slots are kept without instances), so
  // the frame body stands in slot 0.
  EXPECT_EQ(g->model_slots[0].live, 1u);
  EXPECT_EQ(g->model_slots[0].instance, 0u);
}

TEST(ShellFrame, ALevelSevenHitHoldsTheStepsOfALiveSortie) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  g->run.hit_serial = 1;
  g->run.hit_level = HIT_LEVEL_FINISHER;
  u32 total = 0;
  for (int i = 0; i < 12; i++) {
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    ks_frame_prepare(g.get(), ctx.get());
    // 0.068 s of real time freezes the first four frames outright.
    if (i < 4) {
      EXPECT_EQ(g->frame_steps, 0u) << i;
    }
    total += g->frame_steps;
  }
  // 0.2 s of frames less 0.068 s frozen and 0.53 of 0.097 s slowed leave 4.835 ticks: five
  // steps run and the carry owes the rest.
  EXPECT_EQ(total, 5u);
  EXPECT_NEAR(g->step_carry, (0.2 - 0.068 - 0.53 * 0.097) * 60.0 - 5.0, 1e-4);
  // In the hangar a hit is taken without any stop.
  GamePtr h = setup_game();
  h->run.hit_serial = 2;
  h->run.hit_level = HIT_LEVEL_FINISHER;
  auto ctx = frame_context(h.get(), 1.0f / 60.0f);
  ks_frame_prepare(h.get(), ctx.get());
  EXPECT_EQ(h->frame_steps, 1u);
  EXPECT_EQ(h->hit_serial_seen, 2u);
}

// Where a run ended: its tick, the pilot's position, and every model slot's interpolated
// transform and visibility as bytes.
struct RunEnd {
  u32 tick = 0;
  vec3 pilot{};
  std::vector<u8> slots;
  void take(const KsGame* g) {
    tick = g->run.tick;
    pilot = g->run.pilot_position;
    slots.clear();
    for (const ModelSlot& s : g->model_slots) {
      const u8* p = (const u8*)&s.interp.cur;
      slots.insert(slots.end(), p, p + sizeof s.interp.cur);
      slots.push_back((u8)s.visible);
    }
  }
};

void expect_same_end(const RunEnd& four, const RunEnd& one) {
  EXPECT_EQ(four.tick, one.tick);
  EXPECT_EQ(std::memcmp(&four.pilot, &one.pilot, sizeof one.pilot), 0);
  EXPECT_TRUE(four.slots == one.slots);
}

// A stress sortie's steps and scene builds on one lane and on four: on four the lanes make the
// detailed hunters' poses in shares between the simulation and lane 0's scene build. The run and
// every slot the scene drew come out the same.
TEST(ShellFrame, PosesMadeOnFourLanesDrawWhatOneLaneDraws) {
  struct Result : RunEnd {
    u32 shared = 0, drawn = 0;
  };
  auto run = [](u32 n) {
    Result r;
    // The game is set up on the lanes that run it, as the engine does.
    LaneGroup lanes(n);
    GamePtr g = setup_game({"--ks-deploy", "--ks-stress"});
    g->assets_ready = 1;  // as the first ready frame leaves it
    lanes.run([&](u32 lane) {
      for (u32 f = 0; f < 90; f++) {
        if (lane == 0) {
          g->run.run_events = 0;
          g->run.loco.action_events = 0;
          g->frame_steps = 1;
          g->step_alpha = 1.0f;
          g->frames_after_ready++;
        }
        lane_wait_all(tctx_lane());
        ks_frame_simulate(g.get());
        const bool shared = ks_frame_poses(g.get());
        lane_wait_all(tctx_lane());
        if (lane == 0) {
          r.shared += shared;
          scene_build(SceneView(g.get()));
          for (u32 j = 0; j < 32; j++) r.drawn += g->model_slots[128 + j].visible && g->model_slots[128 + j].kind <= 31;
        }
        lane_wait_all(tctx_lane());
      }
    });
    r.take(g.get());
    return r;
  };
  MainLane lane;
  const Result one = run(1), four = run(4);
  EXPECT_EQ(one.shared, 0u) << "one lane makes the poses in the draws";
  EXPECT_GT(four.shared, 80u) << "the frames with hunters on screen shared their poses";
  EXPECT_GT(one.drawn, 0u) << "detailed hunters were drawn";
  EXPECT_EQ(four.drawn, one.drawn);
  expect_same_end(four, one);
}

// Whole frames of a stress sortie on one lane and on four, the lanes met as the engine's frame
// loop meets them (and free to sit narrow frames out): the run and every slot come out the same.
TEST(ShellFrame, AStressSortiesWholeFramesAreTheSameOnOneAndFourLanes) {
  auto run = [](u32 n) {
    RunEnd r;
    LaneGroup lanes(n);
    GamePtr g = setup_game({"--ks-deploy", "--ks-stress"});
    ShellFlags flags({"--ks-deploy", "--ks-stress"});
    auto ctx = frame_context(g.get(), 1.0f / 60.0f);
    alignas(64) i32 frames_begun = 0;
    i32 stop = 0;
    lanes.run([&](u32 lane) {
      if (lane != 0) {
        for (i32 begun = 0;;) {
          lane_barrier_wait_frame_end_and_start(&lanes.barrier, n, &frames_begun, begun);
          if (__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) return;
          app_frame(ctx.get());
          begun = __atomic_load_n(&frames_begun, __ATOMIC_ACQUIRE);
        }
      }
      lane_wait_all(tctx_lane());  // the end of start-up
      for (u32 f = 0; f < 90; f++) {
        __atomic_add_fetch(&frames_begun, 1, __ATOMIC_ACQ_REL);
        lane_wait_all(tctx_lane());
        app_frame(ctx.get());
        lane_wait_all(tctx_lane());
        ctx->frame_index++;
        ctx->time += ctx->dt;
      }
      r.take(g.get());
      // The shutdown brings lanes that sit narrow frames out back to the frame start.
      app_shutdown(ctx.get());
      __atomic_store_n(&stop, 1, __ATOMIC_RELEASE);
      __atomic_add_fetch(&frames_begun, 1, __ATOMIC_ACQ_REL);
      lane_wait_all(tctx_lane());
    });
    return r;
  };
  MainLane lane;
  const RunEnd one = run(1), four = run(4);
  EXPECT_GT(one.tick, 60u);
  expect_same_end(four, one);
}
