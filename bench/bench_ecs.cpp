// Entity store: structural operations per second, and the cost of flushing the game's
// three-system schedule over 1k and 10k hunters on 1, 2, 4 and 8 lanes, on an idle machine
// and with one busy thread per processor.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/ecs/ecs.h"
#include "bench_lanes.h"
#include "lib/thread_context.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Measures the entity store with structural changes, deferred sets and a game-like frame run by
// several lanes. In that frame one system moves a target, a sliced one steers the 1000-byte
// hunters towards it and a last one counts those that arrived. Run and City are shared resources,
// which the systems reach through their declared terms. All lanes call game_frame together, but
// the main thread alone schedules the systems. A barrier starts each frame and also carries the
// request to stop.
struct Hunter {
  float x, y, vx, vy;
  u32 state;
  u8 rest[1000 - 20];
};
struct Run {
  u64 frame;
  float target_x, target_y;
};
struct City {
  u64 hits;
};

// The order of terms is the order in which the bodies read them: ks_step takes KsRun from
// resources[0], so the two must change together.
const EcsTerm k_step[] = {
    {0, 0, "KsRun", EcsWrite, EcsWith, EcsSourceResource},
    {0, 0, "KsCity", EcsWrite, EcsWith, EcsSourceResource},
};
const EcsTerm k_pursue[] = {
    {sizeof(Hunter), 4, "KsEnemy", EcsWrite, EcsWith, EcsSourceComponent},
    {0, 0, "KsRun", EcsRead, EcsWith, EcsSourceResource},
    {0, 0, "KsCity", EcsRead, EcsWith, EcsSourceResource},
};
const EcsTerm k_encounter[] = {
    {sizeof(Hunter), 4, "KsEnemy", EcsReadWrite, EcsWith, EcsSourceComponent},
    {0, 0, "KsRun", EcsReadWrite, EcsWith, EcsSourceResource},
    {0, 0, "KsCity", EcsReadWrite, EcsWith, EcsSourceResource},
};

void ks_step(EcsIter* it) {
  Run* r = (Run*)it->resources[0];
  r->frame++;
  // The target jumps through 0 to 99 in x and 0 to 36 in y, so hunters never settle; frame 137
  // puts it at (37, 26).
  r->target_x = (float)(r->frame % 100);
  r->target_y = (float)(r->frame % 37);
}

// Extra steering iterations per hunter: 0 is the plain game body; more shows how the
// sliced system scales once bodies do real work.
int g_pursue_work;

void ks_pursue(EcsIter* it) {
  void* cols[3];
  // cols[i] belongs to term i of k_pursue: hunters, then run, then city.
  ecs_iter_columns(it, k_pursue, 3, cols);
  Hunter* h = (Hunter*)cols[0];
  const Run* r = (const Run*)cols[1];
  for (u32 i = 0; i < it->count; i++) {
    float gain = 0.1f;
    // The result feeds the velocities below, so the compiler cannot drop the extra rounds. With no
    // extra work the gain stays 0.1.
    for (int k = 0; k < g_pursue_work; k++) gain = gain * 0.999f + 0.0001f * (float)k;
    h[i].vx = (r->target_x - h[i].x) * gain;
    h[i].vy = (r->target_y - h[i].y) * gain;
    h[i].x += h[i].vx * it->dt;
    h[i].y += h[i].vy * it->dt;
  }
}

void ks_encounter(EcsIter* it) {
  void* cols[3];
  ecs_iter_columns(it, k_encounter, 3, cols);
  Hunter* h = (Hunter*)cols[0];
  const Run* r = (const Run*)cols[1];
  City* c = (City*)cols[2];
  for (u32 i = 0; i < it->count; i++) {
    float dx = h[i].x - r->target_x, dy = h[i].y - r->target_y;
    // Compares squared distance with 2 * 2, which avoids a square root.
    if (dx * dx + dy * dy < 4.f) {
      h[i].state++;
      // A plain increment on shared data, which relies on this system being scheduled as
      // ECS_MODE_SINGLE; sliced over lanes it would be a data race.
      c->hits++;
    }
  }
}

void game_frame(EcsWorld* w, i32 steps) {
  ecs_begin(w);
  // Every lane enters the begin, flush and end calls, but the systems must be scheduled once per
  // frame, not once per lane.
  if (is_main_thread()) {
    ecs_schedule_system(w, ecs_system_define(w, ks_step, k_step, 2, ECS_MODE_SINGLE, 0, "ks_step")->index);
    ecs_schedule_system(w, ecs_system_define(w, ks_pursue, k_pursue, 3, ECS_MODE_SLICED, 0, "ks_pursue")->index);
    ecs_schedule_system(w,
                        ecs_system_define(w, ks_encounter, k_encounter, 3, ECS_MODE_SINGLE, 0, "ks_encounter")->index);
  }
  EcsFlushDesc d = {1.f / 60.f, steps, 0};
  ecs_flush_ex(w, &d);
  ecs_end(w);
  tctx_reset_temp_arenas();
}

}  // namespace

static void BM_EcsCreateAddRemove(benchmark::State& state) {
  LaneSet lanes(1, QN_MB(256));
  tctx_bind_lane(&lanes.ctx[0]);
  EcsWorldDesc desc = {};
  desc.arena_reserve = QN_GB(2);
  EcsWorld* w = ecs_world_create_ex(&desc);
  u64 a = ecs_component_register(w, 16, 4, "A");
  u64 b = ecs_component_register(w, 32, 4, "B");
  std::vector<EcsEntity> live;
  live.reserve(1 << 16);
  for (auto _ : state) {
    EcsEntity e = ecs_entity_create(w);
    ecs_add_component(w, e, a);
    ecs_add_component(w, e, b);
    ecs_remove_component(w, e, a);
    live.push_back(e);
    // Deleting at 65,536 entities bounds the world's size however many iterations run. The deletes
    // are timed but not counted in the four operations per iteration.
    if (live.size() == (1u << 16)) {
      for (EcsEntity x : live) ecs_entity_delete(w, x);
      live.clear();
    }
  }
  state.SetItemsProcessed(state.iterations() * 4);
  state.SetLabel("create + add + add + remove");
  tctx_bind_lane(nullptr);
}
BENCHMARK(BM_EcsCreateAddRemove);

static void BM_EcsDeferredSetApply(benchmark::State& state) {
  LaneSet lanes(1, QN_MB(256));
  tctx_bind_lane(&lanes.ctx[0]);
  EcsWorld* w = ecs_world_create();
  u64 a = ecs_component_register(w, 16, 4, "A");
  std::vector<EcsEntity> es;
  for (int i = 0; i < 4096; i++) es.push_back(ecs_entity_create(w));
  u8 value[16] = {1};
  for (auto _ : state) {
    // The sets are issued between begin and end, so the timing covers both recording 4096 of them
    // and applying them.
    ecs_begin(w);
    for (EcsEntity e : es) ecs_set_component(w, e, a, value);
    ecs_end(w);
    tctx_reset_temp_arenas();
  }
  state.SetItemsProcessed(state.iterations() * (i64)es.size());
  state.SetLabel("deferred set + apply");
  tctx_bind_lane(nullptr);
}
BENCHMARK(BM_EcsDeferredSetApply);

// One game frame (begin, schedule, flush of 1 step, end) on every lane.
static void BM_EcsGameFlush(benchmark::State& state) {
  const u32 L = (u32)state.range(0);
  const int hunters = (int)state.range(1);
  // Written before the other lanes start and only read afterwards, so it needs no lock.
  g_pursue_work = (int)state.range(2);
  BackgroundLoad load(state.range(3) != 0);
  LaneSet lanes(L, QN_MB(256));
  tctx_bind_lane(&lanes.ctx[0]);
  EcsWorld* w = ecs_world_create();
  // The world is given pointers to these, and being static they outlive it. Their values carry
  // over between rows.
  static Run run;
  static City city;
  ecs_resource_set(w, ecs_resource_register(w, "KsRun"), &run);
  ecs_resource_set(w, ecs_resource_register(w, "KsCity"), &city);
  u64 e = ecs_component_register(w, sizeof(Hunter), 4, "KsEnemy");
  for (int i = 0; i < hunters; i++) {
    EcsEntity x = ecs_entity_create(w);
    Hunter* h = (Hunter*)ecs_ensure_component(w, x, e);
    // Spreads the starting positions without randomness: hunter 100 starts at (3, 11).
    h->x = (float)(i % 97);
    h->y = (float)(i % 89);
  }
  // The lanes start each frame at their barrier, as the game's lanes do at the frame start.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // The calling thread is lane 0, so L lanes need L - 1 threads, and one lane starts none.
  for (u32 i = 1; i < L; i++) {
    threads.emplace_back([&, i] {
      tctx_bind_lane(&lanes.ctx[i]);
      for (;;) {
        lane_wait_all(&lanes.ctx[i]);
        // Tested after the barrier, so all lanes decide about the same frame.
        if (stop.load(std::memory_order_acquire)) break;
        game_frame(w, 1);
      }
      tctx_bind_lane(nullptr);
    });
  }
  for (auto _ : state) {
    lane_wait_all(&lanes.ctx[0]);
    game_frame(w, 1);
  }
  // Must be stored before the last barrier: a lane released without seeing it would enter another
  // frame and wait there for lane 0, which is about to join it.
  stop.store(true, std::memory_order_release);
  lane_wait_all(&lanes.ctx[0]);
  for (auto& t : threads) t.join();
  state.SetItemsProcessed(state.iterations() * hunters);
  benchmark::DoNotOptimize(city.hits);
  tctx_bind_lane(nullptr);
}
// Four lane counts, two crowd sizes, two work levels and load off or on make 32 rows. Wall time is
// used because the CPU time of the calling thread would miss the other lanes.
BENCHMARK(BM_EcsGameFlush)
    ->ArgsProduct({{1, 2, 4, 8}, {1000, 10000}, {0, 200}, {0, 1}})
    ->ArgNames({"lanes", "hunters", "work", "load"})
    ->UseRealTime();
BENCHMARK_MAIN();
