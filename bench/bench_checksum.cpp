// CRC-32 and Adler-32 throughput beside zlib's and libdeflate's on the same buffers.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <vector>

#include "lib/checksum.h"

// Each benchmark builds its buffer before the timed loop and then runs one checksum function over
// all of it per iteration. The generator starts from a fixed state, so at a given size the
// implementations hash identical bytes and their rates can be compared directly. set_rate turns
// iterations and buffer size into bytes per second.
static std::vector<u8> make_buffer(size_t n) {
  std::vector<u8> v(n);
  u64 s = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < n; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the top byte of the state, because the low bits of a generator modulo 2^64 repeat
    // after short periods.
    v[i] = (u8)(s >> 56);
  }
  return v;
}

static void set_rate(benchmark::State& state, size_t n) {
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

static void BM_crc32_qn(benchmark::State& state) {
  auto buf = make_buffer((size_t)state.range(0));
  // A CRC-32 starts from 0. DoNotOptimize keeps the result in use, so the call cannot be dropped
  // as dead code.
  for (auto _ : state) benchmark::DoNotOptimize(crc32_update(0, buf.data(), buf.size()));
  set_rate(state, buf.size());
}
static void BM_crc32_qn_table(benchmark::State& state) {
  auto buf = make_buffer((size_t)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_update_table(0, buf.data(), buf.size()));
  set_rate(state, buf.size());
}
static void BM_crc32_zlib(benchmark::State& state) {
  auto buf = make_buffer((size_t)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, buf.data(), buf.size()));
  set_rate(state, buf.size());
}
static void BM_crc32_libdeflate(benchmark::State& state) {
  auto buf = make_buffer((size_t)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, buf.data(), buf.size()));
  set_rate(state, buf.size());
}
static void BM_adler32_qn(benchmark::State& state) {
  auto buf = make_buffer((size_t)state.range(0));
  // Adler-32 starts from 1, not 0: its low half is one plus the sum of the bytes.
  for (auto _ : state) benchmark::DoNotOptimize(adler32_update(1, buf.data(), buf.size()));
  set_rate(state, buf.size());
}
static void BM_adler32_zlib(benchmark::State& state) {
  auto buf = make_buffer((size_t)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(adler32_z(1, buf.data(), buf.size()));
  set_rate(state, buf.size());
}

static void BM_adler32_libdeflate(benchmark::State& state) {
  auto buf = make_buffer((size_t)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_adler32(1, buf.data(), buf.size()));
  set_rate(state, buf.size());
}

// Begins with Arg and no arrow so that it can follow "->" in the registrations below; the sizes
// run from 64 bytes to 16 MiB.
#define SIZES Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)
BENCHMARK(BM_crc32_qn)->SIZES;
BENCHMARK(BM_crc32_qn_table)->SIZES;
BENCHMARK(BM_crc32_zlib)->SIZES;
BENCHMARK(BM_crc32_libdeflate)->SIZES;
BENCHMARK(BM_adler32_qn)->SIZES;
BENCHMARK(BM_adler32_zlib)->SIZES;
BENCHMARK(BM_adler32_libdeflate)->SIZES;

BENCHMARK_MAIN();
