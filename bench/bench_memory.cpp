// Arena pushes against malloc for the same sizes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "lib/memory.h"

// Times arena pushes and malloc calls in batches of 4096. Both loops release a full batch inside
// the timed region, the arena with one reset and malloc with a free per block, so the figures
// include giving memory back.
static void BM_ArenaPush(benchmark::State& state) {
  const u64 size = (u64)state.range(0);
  Arena* a = arena_create(QN_GB(1), 0);
  u64 n = 0;
  for (auto _ : state) {
    void* p = arena_push(a, size, 16, 0);
    benchmark::DoNotOptimize(p);
    if (++n == 4096) {
      arena_reset(a);
      n = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
  arena_destroy(a);
}
BENCHMARK(BM_ArenaPush)->Arg(16)->Arg(256)->Arg(4096);

static void BM_Malloc(benchmark::State& state) {
  const size_t size = (size_t)state.range(0);
  static void* ptrs[4096];
  u64 n = 0;
  for (auto _ : state) {
    void* p = malloc(size);
    benchmark::DoNotOptimize(p);
    ptrs[n++] = p;
    if (n == 4096) {
      for (u64 i = 0; i < n; i++) free(ptrs[i]);
      n = 0;
    }
  }
  // The loop can stop in mid-batch: after 5000 iterations, 904 blocks are still held.
  for (u64 i = 0; i < n; i++) free(ptrs[i]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Malloc)->Arg(16)->Arg(256)->Arg(4096);

BENCHMARK_MAIN();
