// Lane barrier round trips against pthread_barrier, and claim throughput.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "bench_lanes.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os.h"

namespace {

LaneBarrier g_barriers[17];
pthread_barrier_t g_pthread_barriers[17];

// Benchmark threads run the same number of iterations, so every iteration is one full cycle.
void BM_LaneBarrier(benchmark::State& state) {
  u32 n = (u32)state.threads();
  for (auto _ : state) lane_barrier_wait_all(&g_barriers[n], n);
}
BENCHMARK(BM_LaneBarrier)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_PthreadBarrier(benchmark::State& state) {
  u32 n = (u32)state.threads();
  for (auto _ : state) pthread_barrier_wait(&g_pthread_barriers[n]);
}
BENCHMARK(BM_PthreadBarrier)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The same round trip between bound lanes (so the spin budget adapts as in the game), on an idle
// machine (load 0) and with one busy thread per processor started here (load 1).
LaneSet* g_lane_sets[17];
BackgroundLoad* g_load;

void BM_LaneBarrierBound(benchmark::State& state) {
  u32 n = (u32)state.threads();
  if (state.thread_index() == 0 && state.range(0)) g_load = new BackgroundLoad(true);
  LaneSet* set = g_lane_sets[n];
  tctx_bind_lane(&set->ctx[state.thread_index()]);
  for (auto _ : state) lane_wait_all(&set->ctx[state.thread_index()]);
  tctx_bind_lane(nullptr);
  if (state.thread_index() == 0) {
    delete g_load;
    g_load = nullptr;
  }
}
BENCHMARK(BM_LaneBarrierBound)->ArgName("load")->Arg(0)->Arg(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// One pass over the items per iteration, all threads claiming from one cursor; the pass ends at
// a barrier so that no thread starts the next pass early.
u64 g_cursor;
LaneBarrier g_claim_barriers[17];

void BM_LaneClaim(benchmark::State& state) {
  u32 n = (u32)state.threads();
  u32 total = (u32)state.range(0), chunk = (u32)state.range(1);
  // Each thread counts passes itself from the cursor's last pass; all run the same number of
  // iterations, so their pass numbers agree.
  i32 pass = (i32)(__atomic_load_n(&g_cursor, __ATOMIC_ACQUIRE) >> 32);
  lane_barrier_wait_all(&g_claim_barriers[n], n);
  u64 items = 0;
  for (auto _ : state) {
    pass++;
    LaneClaim claim;
    lane_claim_begin(&claim, &g_cursor, pass, total, chunk);
    u32 range[2];
    while (lane_claim_next(&claim, range)) items += range[1] - range[0];
    lane_barrier_wait_all(&g_claim_barriers[n], n);
  }
  state.counters["items/s"] = benchmark::Counter((double)items, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LaneClaim)->Args({1 << 20, 64})->Args({1 << 20, 1024})->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

struct Init {
  Init() {
    for (u32 n = 1; n < 17; n++) pthread_barrier_init(&g_pthread_barriers[n], nullptr, n);
    for (u32 n : {2u, 4u, 8u}) g_lane_sets[n] = new LaneSet(n, QN_MB(1));
  }
} g_init;

}  // namespace

BENCHMARK_MAIN();
