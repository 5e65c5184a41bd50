// One earned-boss replay: a fresh Survival run (seed 5) flown by the autopilot to 30 s of round
// 1 inside one call, the whole simulation of 1,800 ticks with its 32 hunters. Reported per run
// and per simulated tick. No Debian library simulates this game, so there is nothing to set
// beside it; the frame budget (16.7 ms, or 8 ms for a frame's whole simulation) is the yardstick.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_lanes.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/ks_game.h"
#include "shell/qn_engine.h"
#include "lib/log.h"

// The engine shell's configuration that an app provides; this benchmark runs no engine.
extern const QnAppConfig qn_app_config = {};

namespace {

void BM_EarnedBossReplay30s(benchmark::State& state) {
  log_set_min_level(LOG_WARN);  // the run's INFO lines would be the console's time
  LaneSet lanes(1, QN_MB(64));
  tctx_bind_lane(&lanes.ctx[0]);
  char a0[] = "dunmorvale", a1[] = "--offscreen", a2[] = "--ks-test-profile", a3[] = "0", a4[] = "--ks-survival",
       a5[] = "5", a6[] = "--ks-earned-time", a7[] = "30";
  char* argv[] = {a0, a1, a2, a3, a4, a5, a6, a7};
  qn_set_command_line(8, argv);
  u64 ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    KsGame* g = (KsGame*)std::calloc(1, sizeof(KsGame));
    ks_game_setup(g, 720, 1);
    state.ResumeTiming();
    earned_boss_replay(g);
    state.PauseTiming();
    if (g->run.tick != 1800) state.SkipWithError("the replay did not reach its target time");
    ticks += g->run.tick;
    std::free(g);
    state.ResumeTiming();
  }
  qn_set_command_line(0, nullptr);
  state.counters["per_tick"] = benchmark::Counter((f64)ticks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed((i64)ticks);
}

}  // namespace

BENCHMARK(BM_EarnedBossReplay30s)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK_MAIN();
