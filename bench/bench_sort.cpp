// Radix sort beside std::sort on random keys (17, 64, 1,024, 6,144 and 1,000,000 of them). Every iteration
// copies the unsorted input first, on both sides alike. The radix sort runs on a lane context,
// as the renderer's lanes call it.
//
// The plain rows sort one input over and over. Up to a few thousand keys the processor's branch
// predictor learns the comparison sort's branches for that one input and the comparison sort runs
// at a speed no new input gets; the _fresh rows take the next of 64 inputs each iteration, which
// it cannot learn. The radix sort's branches do not depend on the keys' order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "lib/radix_sort.h"
#include "lib/thread_context.h"

#define FRESH_INPUTS 64u

template <typename K>
static std::vector<K> make_keys(size_t n) {
  std::vector<K> v(n);
  u64 s = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < n; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    v[i] = (K)s;
  }
  return v;
}

// The u32 rows copy their input with memcpy. Placed just past its source, as the allocator puts
// one vector after another, the destination's stores share the low 12 address bits with the
// loads that follow them, each load waits on a store it does not need, and the copy of 1,024
// keys takes over a microsecond, on both sides alike. Every input starts on a fresh 4 KiB page
// and the destination half a page from them.
#define PAGE 4096u

template <typename K>
static u32 page_stride(u32 n) {
  return (u32)(((u64)n * sizeof(K) + PAGE - 1) / PAGE * PAGE / sizeof(K));
}

// The inputs, page_stride<K>(n) keys apart in room.
template <typename K>
static const K* make_inputs(u32 n, u32 inputs, std::vector<K>& room) {
  const u32 stride = page_stride<K>(n);
  room.assign((size_t)stride * inputs + PAGE / sizeof(K), 0);
  K* base = (K*)(((uintptr_t)room.data() + PAGE - 1) & ~(uintptr_t)(PAGE - 1));
  const std::vector<K> keys = make_keys<K>((size_t)n * inputs);
  for (u32 i = 0; i < inputs; ++i) memcpy(base + (size_t)i * stride, keys.data() + (size_t)i * n, n * sizeof(K));
  return base;
}

template <typename K>
static K* half_page_from(std::vector<K>& room, const K* src, u32 n) {
  room.assign(n + PAGE / sizeof(K), 0);
  const uintptr_t base = (uintptr_t)room.data();
  const uintptr_t off = ((uintptr_t)src + PAGE / 2 - base) & (PAGE - 1);
  return (K*)(base + off);
}

static void bind_lane() {
  static ThreadContext ctx;
  if (!tctx_lane()) {
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(64), 0);
    tctx_bind_lane(&ctx);
  }
}

static void radix_u32(benchmark::State& state, u32 inputs) {
  bind_lane();
  const u32 n = (u32)state.range(0);
  std::vector<u32> input_room, key_room, tmp(n);
  const u32* src = make_inputs<u32>(n, inputs, input_room);
  u32* keys = half_page_from(key_room, src, n);
  const u32 stride = page_stride<u32>(n);
  RadixSortDesc desc{0, 0, 0, 0};
  u32 at = 0;
  for (auto _ : state) {
    memcpy(keys, src + (size_t)at * stride, n * sizeof(u32));
    at = at + 1 == inputs ? 0 : at + 1;
    RadixSortResult r;
    radix_sort_u32(&r, keys, nullptr, tmp.data(), nullptr, n, &desc);
    benchmark::DoNotOptimize(r.keys);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * n);
}

static void std_sort_u32(benchmark::State& state, u32 inputs) {
  const u32 n = (u32)state.range(0);
  std::vector<u32> input_room, key_room;
  const u32* src = make_inputs<u32>(n, inputs, input_room);
  u32* keys = half_page_from(key_room, src, n);
  const u32 stride = page_stride<u32>(n);
  u32 at = 0;
  for (auto _ : state) {
    memcpy(keys, src + (size_t)at * stride, n * sizeof(u32));
    at = at + 1 == inputs ? 0 : at + 1;
    std::sort(keys, keys + n);
    benchmark::DoNotOptimize(keys);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * n);
}

// 64-bit keys carrying an index, as the draw lists sort them.
static void radix_u64_values(benchmark::State& state, u32 inputs) {
  bind_lane();
  const u32 n = (u32)state.range(0);
  auto src = make_keys<u64>((size_t)n * inputs);
  std::vector<u64> keys(n), tmp(n);
  std::vector<i32> values(n), values_tmp(n);
  RadixSortDesc desc{0, 0, 0, 0};
  u32 at = 0;
  for (auto _ : state) {
    // One loop fills keys and indices, as std::sort's side fills its pairs: a string copy of the
    // keys between these vectors, whose addresses differ by a few bytes modulo 4 KiB, runs at a
    // fraction of the loop's speed and would charge the sort for it.
    const u64* in = src.data() + (size_t)at * n;
    at = at + 1 == inputs ? 0 : at + 1;
    for (u32 i = 0; i < n; ++i) {
      keys[i] = in[i];
      values[i] = (i32)i;
    }
    RadixSortResult r;
    radix_sort_u64(&r, keys.data(), values.data(), tmp.data(), values_tmp.data(), n, &desc);
    benchmark::DoNotOptimize(r.values);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * n);
}

static void std_sort_u64_values(benchmark::State& state, u32 inputs) {
  const u32 n = (u32)state.range(0);
  auto src = make_keys<u64>((size_t)n * inputs);
  std::vector<std::pair<u64, i32>> pairs(n);
  u32 at = 0;
  for (auto _ : state) {
    const u64* in = src.data() + (size_t)at * n;
    at = at + 1 == inputs ? 0 : at + 1;
    for (u32 i = 0; i < n; ++i) pairs[i] = {in[i], (i32)i};
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(pairs.data());
  }
  state.SetItemsProcessed((int64_t)state.iterations() * n);
}

static void BM_radix_u32(benchmark::State& state) { radix_u32(state, 1); }
static void BM_std_sort_u32(benchmark::State& state) { std_sort_u32(state, 1); }
static void BM_radix_u64_values(benchmark::State& state) { radix_u64_values(state, 1); }
static void BM_std_sort_u64_values(benchmark::State& state) { std_sort_u64_values(state, 1); }
static void BM_radix_u32_fresh(benchmark::State& state) { radix_u32(state, FRESH_INPUTS); }
static void BM_std_sort_u32_fresh(benchmark::State& state) { std_sort_u32(state, FRESH_INPUTS); }
static void BM_radix_u64_values_fresh(benchmark::State& state) { radix_u64_values(state, FRESH_INPUTS); }
static void BM_std_sort_u64_values_fresh(benchmark::State& state) { std_sort_u64_values(state, FRESH_INPUTS); }

BENCHMARK(BM_radix_u32)->Arg(17)->Arg(64)->Arg(1024)->Arg(6144)->Arg(1000000);
BENCHMARK(BM_std_sort_u32)->Arg(17)->Arg(64)->Arg(1024)->Arg(6144)->Arg(1000000);
BENCHMARK(BM_radix_u64_values)->Arg(17)->Arg(64)->Arg(1024)->Arg(6144)->Arg(1000000);
BENCHMARK(BM_std_sort_u64_values)->Arg(17)->Arg(64)->Arg(1024)->Arg(6144)->Arg(1000000);
// A million keys are far more than the predictor can learn; the fresh rows stop at 6,144.
BENCHMARK(BM_radix_u32_fresh)->Arg(17)->Arg(64)->Arg(1024)->Arg(6144);
BENCHMARK(BM_std_sort_u32_fresh)->Arg(17)->Arg(64)->Arg(1024)->Arg(6144);
BENCHMARK(BM_radix_u64_values_fresh)->Arg(17)->Arg(64)->Arg(1024)->Arg(6144);
BENCHMARK(BM_std_sort_u64_values_fresh)->Arg(17)->Arg(64)->Arg(1024)->Arg(6144);

BENCHMARK_MAIN();
