// The fight per simulated tick: 32 live hunters stepped and the encounter tick over them in the
// city, and the stress front of 400 hunters through the entity store's flush on 1, 2, 4 and 8
// lanes (one lane is the baseline). A frame's simulation should stay well under 8 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "dunmorvale/city.h"
#include "dunmorvale/combat.h"
#include "entrypoint/qn_engine.h"
#include "lib/log.h"
#include "bench_lanes.h"
#include "lib/thread_context.h"

// The engine shell's configuration that an app provides; this benchmark runs no engine.
extern const QnAppConfig qn_app_config = {};

namespace {

// 32 hunters of every kind in a ring around the pilot, in the city.
struct CityFight {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  std::unique_ptr<KsCity> city = std::make_unique<KsCity>();
  std::vector<KsEnemy> hunters = std::vector<KsEnemy>(32);
  EncounterList list{};
  CityFight() {
    std::memset(city.get(), 0, sizeof(KsCity));
    city_build(city.get());
    city_nav_build(city.get());
    run_reset(run.get(), 1781);
    run->screen = 0;
    run->pilot_position = vec3{0, 0, -120};
    run->pilot_forward = vec3{0, 0, 1};
    run->pilot_right = vec3{1, 0, 0};
    std::memset(hunters.data(), 0, hunters.size() * sizeof(KsEnemy));
    for (u32 i = 0; i < 32; i++) {
      hunters[i].slot = i;
      const f32 a = 0.37f * (f32)i;
      const vec3 at = run->pilot_position + vec3{std::sin(a) * (12.0f + (f32)i), (i % 6 == 3) ? 16.0f : 0.0f,
                                                 std::cos(a) * (12.0f + (f32)i)};
      hunter_spawn_fill(run.get(), &hunters[i], at, i % 6, i % 7 == 1, 0.0f);
    }
    encounter_list_build(&list, hunters.data(), 32);
  }
  void tick(bool step_hunters) {
    run->tick++;
    run->mission_time = (f32)run->tick * (1.0f / 60.0f);
    run->pilot_stepped = 1;
    run->hull = run->max_hull = 1000.0f;
    run->director_clock = 1.0e9f;
    for (KsEnemy& h : hunters) {
      h.age = 1.0f;  // keep the front from culling them
      if (h.hit_points <= 0.0f) h.hit_points = 100.0f;
    }
    if (step_hunters) {
      for (KsEnemy& h : hunters) hunter_step(&h, run.get(), city.get());
    }
    combat_tick(run.get(), city.get(), &list);
  }
};

void BM_CombatTick32(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  CityFight f;
  for (int i = 0; i < 60; i++) f.tick(true);
  for (auto _ : state) {
    f.tick(false);
    benchmark::DoNotOptimize(f.run->threat_meter);
  }
  state.SetItemsProcessed(state.iterations() * 32);
}

void BM_SimulatedTick32(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  CityFight f;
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
