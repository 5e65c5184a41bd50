// The TLSF heap against the C library's malloc/free on the same size mix, and offset
// allocator throughput.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "lib/allocator_tlsf.h"
#include "lib/offset_allocator.h"

namespace {

// Each benchmark keeps its live blocks in a table of 4096 slots, and each iteration frees what one
// slot holds and allocates anew into it. Sizes and slot numbers are drawn before the timed loop by
// size_mix and slot_order from fixed seeds, so the TLSF and C library runs replay the same
// requests in the same order. What is still live at the end is freed slot by slot for the C
// library, or goes with the whole TLSF heap.
const int kSlots = 4096;

// Mostly small blocks with a tail of larger ones, as general engine code asks for.
std::vector<u32> size_mix(u32 count, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u32> sizes(count);
  for (u32& s : sizes) {
    u32 r = rng() % 100;
    // Out of 100 draws about 70 give 8 to 127 bytes, 25 give 128 to 2175 and 5 give 2048 to 32047.
    s = r < 70 ? 8 + rng() % 120 : r < 95 ? 128 + rng() % 2048 : 2048 + rng() % 30000;
  }
  return sizes;
}

// Each step frees a pseudo-random slot and refills it, so the heap stays fragmented.
std::vector<u32> slot_order(u32 count, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u32> order(count);
  for (u32& o : order) o = rng() % kSlots;
  return order;
}

void BM_TlsfAllocFree(benchmark::State& state) {
  TlsfHeap* heap = tlsf_create(QN_GB(1), QN_MB(1));
  Allocator al;
  tlsf_allocator(&al, heap);
  const std::vector<u32> sizes = size_mix(1 << 16, 7);
  const std::vector<u32> order = slot_order(1 << 16, 8);
  void* slots[kSlots] = {};
  u32 i = 0;
  for (auto _ : state) {
    // The mask matches the table length of 1 << 16, so the tables repeat; one pass visits a slot
    // about 16 times (65536 / 4096).
    u32 k = i & 0xFFFF;
    void*& s = slots[order[k]];
    al.free(al.context, s);
    s = al.alloc(al.context, sizes[k], (u64)state.range(0), 0);
    benchmark::DoNotOptimize(s);
    i++;
  }
  state.SetItemsProcessed(state.iterations());
  tlsf_destroy(heap);
}
// Argument: the alignment asked for (64 compares with aligned_alloc below).
BENCHMARK(BM_TlsfAllocFree)->Arg(8)->Arg(64);

void BM_MallocFree(benchmark::State& state) {
  const std::vector<u32> sizes = size_mix(1 << 16, 7);
  const std::vector<u32> order = slot_order(1 << 16, 8);
  void* slots[kSlots] = {};
  u32 i = 0;
  for (auto _ : state) {
    u32 k = i & 0xFFFF;
    void*& s = slots[order[k]];
    free(s);
    s = malloc(sizes[k]);
    benchmark::DoNotOptimize(s);
    i++;
  }
  state.SetItemsProcessed(state.iterations());
  for (void* s : slots) free(s);
}
BENCHMARK(BM_MallocFree);

void BM_AlignedAllocFree64(benchmark::State& state) {
  const std::vector<u32> sizes = size_mix(1 << 16, 7);
  const std::vector<u32> order = slot_order(1 << 16, 8);
  void* slots[kSlots] = {};
  u32 i = 0;
  for (auto _ : state) {
    u32 k = i & 0xFFFF;
    void*& s = slots[order[k]];
    free(s);
    // The size is rounded up to a multiple of the alignment, as C11 asks of aligned_alloc: 100
    // becomes 163 & ~63 = 128.
    s = aligned_alloc(64, (sizes[k] + 63) & ~63u);
    benchmark::DoNotOptimize(s);
    i++;
  }
  state.SetItemsProcessed(state.iterations());
  for (void* s : slots) free(s);
}
BENCHMARK(BM_AlignedAllocFree64);

void BM_OffsetAllocatorAllocFree(benchmark::State& state) {
  TlsfHeap* heap = tlsf_create(QN_MB(64), QN_MB(1));
  Allocator al;
  tlsf_allocator(&al, heap);
  OffsetAllocator oa;
  oa_init(&oa, 1u << 30, kSlots, &al);
  const std::vector<u32> sizes = size_mix(1 << 16, 9);
  const std::vector<u32> order = slot_order(1 << 16, 10);
  std::vector<OAAllocation> slots(kSlots, OA_NO_SPACE);
  u32 i = 0;
  for (auto _ : state) {
    u32 k = i & 0xFFFF;
    OAAllocation& s = slots[order[k]];
    // A slot not yet filled holds OA_NO_SPACE, which is no allocation to give back.
    if (s != OA_NO_SPACE) oa_free(&oa, s);
    s = oa_alloc(&oa, sizes[k]);
    benchmark::DoNotOptimize(s);
    i++;
  }
  state.SetItemsProcessed(state.iterations());
  tlsf_destroy(heap);
}
BENCHMARK(BM_OffsetAllocatorAllocFree);

}  // namespace

BENCHMARK_MAIN();
