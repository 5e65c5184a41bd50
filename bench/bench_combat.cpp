// The fight per simulated tick: 32 live hunters stepped and the encounter tick over them in the
// city, and the stress front of 400 hunters through the entity store's flush on 1, 2, 4 and 8
// lanes (one lane is the baseline). A frame's simulation should stay well under 8 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_city_fight.h"
#include "bench_lanes.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hunters/hunters.h"

// The engine shell's configuration that an app provides; this benchmark runs no engine.
extern const QnAppConfig qn_app_config = {};

namespace {

struct Fight {
  CityFight fight{0.0f, 12.0f, 1.0f};
  KsRun* run = fight.run.get();
  std::vector<KsEnemy>& hunters = fight.hunters;
  void tick(bool step_hunters) {
    fight.begin_tick();
    for (KsEnemy& h : hunters)
      if (h.hit_points <= 0.0f) h.hit_points = 100.0f;
    if (step_hunters) {
      const HunterReads reads{.pilot_position = run->pilot_position, .pilot_velocity = run->pilot_velocity,
                              .pilot_stepped = run->pilot_update.pilot_stepped, .tick = run->tick,
                              .mission_time = run->mission_time, .stress = run->stress, .run_started = run->run_started};
      for (KsEnemy& h : hunters) hunter_step(&h, reads, fight.city.get());
    }
    combat_tick(run, fight.city.get(), &fight.list);
  }
};

void BM_CombatTick32(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  Fight f;
  for (int i = 0; i < 60; i++) f.tick(true);
  for (auto _ : state) {
    f.tick(false);
    benchmark::DoNotOptimize(f.run->encounter.threat_meter);
  }
  state.SetItemsProcessed(state.iterations() * 32);
}

void BM_SimulatedTick32(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  Fight f;
  for (auto _ : state) {
    f.tick(true);
    benchmark::DoNotOptimize(f.hunters[0].position);
  }
  state.SetItemsProcessed(state.iterations() * 32);
}

// The "--ks-stress" front: one frame of one step (pilot, 400 hunters, encounter) on L lanes.
void BM_StressPursueFlush(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  const u32 L = (u32)state.range(0);
  LaneSet lanes(L, QN_MB(64));
  tctx_bind_lane(&lanes.ctx[0]);
  char arg0[] = "dunmorvale", arg1[] = "--ks-stress";
  char* argv[] = {arg0, arg1};
  qn_set_command_line(2, argv);
  KsGame* g = (KsGame*)std::calloc(1, sizeof(KsGame));
  ks_game_setup(g, 720, 1);
  qn_set_command_line(0, nullptr);
  std::atomic<u64> go{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (u32 i = 1; i < L; i++) {
    threads.emplace_back([&, i] {
      tctx_bind_lane(&lanes.ctx[i]);
      u64 seen = 0;
      for (;;) {
        while (go.load(std::memory_order_acquire) == seen) std::this_thread::yield();
        seen++;
        if (stop.load(std::memory_order_acquire)) break;
        ks_frame_simulate(g);
        tctx_reset_temp_arenas();
      }
      tctx_bind_lane(nullptr);
    });
  }
  for (auto _ : state) {
    g->frame_steps = 1;
    go.fetch_add(1, std::memory_order_release);
    ks_frame_simulate(g);
    tctx_reset_temp_arenas();
  }
  stop.store(true, std::memory_order_release);
  go.fetch_add(1, std::memory_order_release);
  for (auto& t : threads) t.join();
  state.SetItemsProcessed(state.iterations() * g->hunter_count);
  benchmark::DoNotOptimize(g->run.tick);
  tctx_bind_lane(nullptr);
}

}  // namespace

BENCHMARK(BM_CombatTick32);
BENCHMARK(BM_SimulatedTick32);
BENCHMARK(BM_StressPursueFlush)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgNames({"lanes"})->UseRealTime();
BENCHMARK_MAIN();
