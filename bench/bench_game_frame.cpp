// A whole game frame as the engine runs it offscreen at 320 x 180 on lavapipe: the game's
// app_frame on every lane (asset step, input, one 1/60 s simulation step of a sortie with 32
// hunters, or 400 at the stress scale, the frame's lane-0 work with its UI frame, and
// renderer_draw_frame on every lane), on 1, 2 and 4 lanes. The time is the CPU side of the
// frame (app_frame on all lanes; the device's end of frame is outside the timing). The one-lane
// row is the baseline (no Debian library does this job).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_frame_lanes.h"
#include "bench_lavapipe.h"
#include "dunmorvale/game/ks_game.h"
#include "engine/core/perf_stats.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline_internal.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "shell/qn_engine.h"

void app_frame(QnContext* ctx);
void app_shutdown(QnContext* ctx);
// The engine's configuration that the shell library reads; the bench runs no shell.
extern const QnAppConfig qn_app_config = {};

namespace {

constexpr u32 W = 320, H = 180;
ThreadContext g_main{};

bool device() {
  static bool ready = bench_lavapipe_device(&g_main, W, H, true) && (gpu_set_swapchain_size(W, H), true);
  return ready;
}

void BM_GameFrame(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  const u32 lanes = (u32)state.range(0);
  // A sortie (the hangar has no fight) with the default 32 hunters, or the stress scale's 400.
  const bool stress = state.range(1) != 0;
  static std::string args[] = {"dunmorvale", "--offscreen", "--ks-deploy", "--ks-stress"};
  static char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};
  qn_set_command_line(stress ? 4 : 3, argv);
  KsGame* g = (KsGame*)calloc(1, sizeof(KsGame));
  QnContext ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.app_state = g;
  ctx.width = W;
  ctx.height = H;
  ctx.dt = 1.0f / 60.0f;
  ctx.graphics_mode = QN_GRAPHICS_OFFSCREEN;
  FrameLanes group(lanes, &ctx, &g_main);
  ks_game_setup(g, H, 0, KS_SERVICE_ASSETS | KS_SERVICE_RENDERER);
  // Lane 0's steps: the CPU scopes the frame opens, in the order they were first seen.
  constexpr u32 kSteps = 16;
  double step_ms[kSteps] = {};
  double set_writes = 0, set_reuses = 0, dispatches = 0, draws = 0, barrier_commands = 0;
  auto frame = [&] {
    gpu_begin_frame();
    auto t0 = std::chrono::steady_clock::now();
    group.run_frame();
    auto t1 = std::chrono::steady_clock::now();
    gpu_end_frame();
    perf_frame_record(ctx.dt * 1000.0f, 0.0f, 0.0f);
    for (u32 n = 0; n < perf_cpu_scope_count() && n < kSteps; n++) step_ms[n] += perf_cpu_scope_last_ms(n);
    set_writes += gpu_record_stats().set2_writes;
    set_reuses += gpu_record_stats().set2_reuses;
    dispatches += gpu_record_stats().dispatches;
    draws += gpu_record_stats().draws;
    barrier_commands += gpu_record_stats().barrier_commands;
    ctx.time += ctx.dt;
    ctx.frame_index++;
    return std::chrono::duration<double>(t1 - t0).count();
  };
  // 600 frames: ten seconds of the sortie, the same stretch on every row.
  // Warm-up: the start-up requests fail (no cooked content), the first ready frame passes and
  // the pipelines are made.
  for (u32 i = 0; i < 240 && !g->assets_ready; i++) frame();
  for (u32 i = 0; i < 8; i++) frame();
  if (!g->assets_ready || !g->renderer) state.SkipWithError("the game did not reach its first ready frame");
  u32 tick0 = g->run.tick;
  set_writes = set_reuses = dispatches = draws = barrier_commands = 0;
  for (double& ms : step_ms) ms = 0;
  for (auto _ : state) state.SetIterationTime(frame());
  state.counters["set_writes"] = benchmark::Counter(set_writes, benchmark::Counter::kAvgIterations);
  state.counters["set_reuses"] = benchmark::Counter(set_reuses, benchmark::Counter::kAvgIterations);
  state.counters["dispatches"] = benchmark::Counter(dispatches, benchmark::Counter::kAvgIterations);
  state.counters["draws"] = benchmark::Counter(draws, benchmark::Counter::kAvgIterations);
  state.counters["barriers"] = benchmark::Counter(barrier_commands, benchmark::Counter::kAvgIterations);
  for (u32 n = 0; n < perf_cpu_scope_count() && n < kSteps; n++)
    state.counters[std::string("us_") + perf_cpu_scope_name(n)] =
        benchmark::Counter(step_ms[n] * 1000.0, benchmark::Counter::kAvgIterations);
  state.counters["ticks"] = benchmark::Counter((double)(g->run.tick - tick0), benchmark::Counter::kAvgIterations);
  state.counters["hunters"] = (double)g->hunter_count;
  // Each row starts the game afresh: its shutdown gives the device back what the row made, so
  // repetitions in one process start where the first did.
  gpu_wait_idle();
  app_shutdown(&ctx);
  gpu_wait_idle();
  free(g);
  qn_set_command_line(0, nullptr);
}

BENCHMARK(BM_GameFrame)
    ->ArgNames({"lanes", "stress"})
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(600);

// One lane's frame with per-draw descriptor sets served again within the frame (set_reuse 1) and
// with a set written and bound for every bind (set_reuse 0). The CPU column is lane 0's processor
// time, which records every GPU command; --benchmark_enable_random_interleaving alternates the
// rows' repetitions.
void BM_GameFrameSetReuse(benchmark::State& state) {
  gpu_record_set2_reuse(state.range(2) != 0);
  BM_GameFrame(state);
  gpu_record_set2_reuse(1);
}
BENCHMARK(BM_GameFrameSetReuse)
    ->ArgNames({"lanes", "stress", "set_reuse"})
    ->ArgsProduct({{1}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(600);

}  // namespace

BENCHMARK_MAIN();
