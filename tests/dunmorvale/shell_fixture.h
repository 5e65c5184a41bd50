// The game state block and command line for the shell tests: a zeroed KsGame set up as the
// start-up hook does, with the flags given.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dunmorvale/game/ks_game.h"
#include "shell/qn_engine.h"
#include "support/qn_test_support.h"

// The command line for one test; restored to empty when it goes.
struct ShellFlags {
  std::vector<std::string> args;
  std::vector<char*> argv;
  ShellFlags(std::initializer_list<const char*> flags) {
    args.push_back("dunmorvale");
    for (const char* f : flags) args.push_back(f);
    for (auto& a : args) argv.push_back(a.data());
    qn_set_command_line((i32)argv.size(), argv.data());
  }
  ~ShellFlags() { qn_set_command_line(0, nullptr); }
};

// The calling thread as lane 0 of a one-lane group, for as long as the object lives.
struct MainLane : TestLanes {
  MainLane() : TestLanes(1, QN_MB(64)) { tctx_bind_lane(&ctx[0]); }
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using GamePtr = std::unique_ptr<KsGame, FreeDeleter>;

// As the engine allocates it: zero-filled.
// Lanes for the entity store's systems, lane 0 bound to the test's thread.
struct LaneGroup : TestLanes {
  explicit LaneGroup(u32 n) : TestLanes(n, QN_MB(64)) { tctx_bind_lane(&ctx[0]); }
};

// Runs ticks frames of one simulation step on every lane; before each, lane 0 writes the
// controls (controls(tick)) and clears the run's event words.
template <class WriteControls>
inline void simulate_on_lanes(LaneGroup& lanes, KsGame* g, u32 ticks, WriteControls controls) {
  lanes.run([&](u32 lane) {
    for (u32 t = 0; t < ticks; t++) {
      if (lane == 0) {
        controls(t);
        g->run.run_events = 0;
        g->run.loco.action_events = 0;
        g->frame_steps = 1;
      }
      lane_wait_all(tctx_lane());
      ks_frame_simulate(g);
      lane_wait_all(tctx_lane());
    }
  });
}

inline GamePtr blank_game() { return GamePtr((KsGame*)std::calloc(1, sizeof(KsGame))); }

inline GamePtr setup_game(std::initializer_list<const char*> flags = {}) {
  ShellFlags f(flags);
  GamePtr g = blank_game();
  ks_game_setup(g.get(), 720, 1);
  return g;
}

// A zeroed context of one frame.
inline std::unique_ptr<QnContext> frame_context(KsGame* g, f32 dt) {
  auto ctx = std::make_unique<QnContext>();
  std::memset(ctx.get(), 0, sizeof(QnContext));
  ctx->dt = dt;
  ctx->width = 1280;
  ctx->height = 720;
  ctx->app_state = g;
  ctx->graphics_mode = QN_GRAPHICS_NONE;
  return ctx;
}
