// Lane barrier round trips against pthread_barrier, and claim throughput.
#include <benchmark/benchmark.h>
#include <pthread.h>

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
  }
} g_init;

}  // namespace

BENCHMARK_MAIN();
