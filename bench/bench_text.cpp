// The "%" formatter against snprintf, parse_f64 and the .qnt float reader against strtod, and the
// .qnt shortest round-tripping f32 writer against std::to_chars, on the same inputs.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/format.h"
#include "lib/memory.h"
#include "lib/qntext.h"
#include "lib/string_builder.h"

namespace {

// A log-like line: a frame time, a signed delta, a zero-padded counter and a name.
struct LogValues {
  f64 ms;
  i64 delta;
  u64 frame;
  const char* name;
};

// The fixed seed makes this return the same 256 lines on each call, so both formatter rows work on
// identical values.
std::vector<LogValues> log_values() {
  static const char* names[] = {"renderer", "audio mixer", "asset streamer", "ui", "physics step"};
  std::mt19937_64 rng(42);
  std::vector<LogValues> v(256);
  for (size_t i = 0; i < v.size(); i++) {
    v[i].ms = (f64)(rng() % 100000) / 1000.0;
    // Runs from -1,000,000 to 999,999, so about half the lines carry a minus sign.
    v[i].delta = (i64)(rng() % 2000000) - 1000000;
    // At most 9,999,999, seven digits, so a field eight wide has at least one zero to pad: 1234567
    // prints as 01234567 through snprintf.
    v[i].frame = rng() % 10000000;
    v[i].name = names[i % 5];
  }
  return v;
}

void BM_format_buffer_log_line(benchmark::State& state) {
  std::vector<LogValues> values = log_values();
  char buf[256];
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division and holds only while log_values returns exactly
    // 256 entries; another size needs another mask.
    const LogValues& v = values[i++ & 255];
    // The arguments stand in the order of the % marks in the text below, and the count given to
    // FormatArgs has to match the array.
    FormatArg items[4] = {fa_u64(v.frame, 8), fa_cstr(v.name), fa_f64(v.ms, 3), fa_i64(v.delta)};
    FormatArgs args{items, 4};
    u64 n = format_buffer(buf, sizeof buf, "[frame %] % took % ms (delta % us)", &args);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_format_buffer_log_line);

void BM_snprintf_log_line(benchmark::State& state) {
  std::vector<LogValues> values = log_values();
  char buf[256];
  size_t i = 0;
  for (auto _ : state) {
    const LogValues& v = values[i++ & 255];
    int n = snprintf(buf, sizeof buf, "[frame %08" PRIu64 "] %s took %.2f ms (delta %" PRId64 " us)", v.frame,
                     v.name, v.ms, v.delta);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_snprintf_log_line);

// Numbers as they appear in text files: integers, short decimals, exponents, long digit runs.
std::vector<std::string> number_texts() {
  std::mt19937_64 rng(7);
  std::vector<std::string> v;
  char buf[64];
  for (int i = 0; i < 1024; i++) {
    // The four shapes alternate, 256 texts of each, so a parser meets a different kind of number
    // on each call instead of long runs of one kind.
    switch (i % 4) {
      case 0: snprintf(buf, sizeof buf, "%d", (int)(rng() % 100000) - 50000); break;
      case 1: snprintf(buf, sizeof buf, "%.3f", (f64)(rng() % 1000000) / 997.0); break;
      case 2: snprintf(buf, sizeof buf, "%.6e", (f64)(rng() % 1000000) * 1e-9); break;
      // A 64-bit draw over three reaches about 6.1e18. Seventeen significant digits are enough to
      // bring any f64 back exactly, and values from 1e17 up print with an exponent.
      default: snprintf(buf, sizeof buf, "%.17g", (f64)rng() / 3.0); break;
    }
    v.push_back(buf);
  }
  return v;
}

void BM_parse_f64(benchmark::State& state) {
  std::vector<std::string> texts = number_texts();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ & 1023];
    benchmark::DoNotOptimize(parse_f64(t.data(), (u32)t.size()));
  }
}
BENCHMARK(BM_parse_f64);

void BM_strtod(benchmark::State& state) {
  std::vector<std::string> texts = number_texts();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ & 1023];
    // strtod takes no length and stops at the terminator, hence c_str() here where the other two
    // parsers get a pointer and a size.
    benchmark::DoNotOptimize(strtod(t.c_str(), nullptr));
  }
}
BENCHMARK(BM_strtod);

void BM_qntext_parse_float(benchmark::State& state) {
  std::vector<std::string> texts = number_texts();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ & 1023];
    benchmark::DoNotOptimize(qntext_parse_float(t.data(), (u32)t.size()));
  }
}
BENCHMARK(BM_qntext_parse_float);

// f32 values as documents hold them: short decimals, values of a few digits, tiny and large ones.
std::vector<f32> f32_values() {
  std::mt19937_64 rng(11);
  std::vector<f32> v(1024);
  for (size_t i = 0; i < v.size(); i++) {
    switch (i % 4) {
      // Eighths from -125 to 124.875, all exact in an f32: a draw of 1 gives -124.875.
      case 0: v[i] = (f32)(rng() % 2000) / 8.0f - 125.0f; break;
      case 1: v[i] = (f32)(rng() % 1000000) / 997.0f; break;
      case 2: v[i] = (f32)(rng() % 1000000) * 1e-9f; break;
      // Multiplied as f64 and rounded to f32 once at the end; the largest is near 1e13.
      default: v[i] = (f32)((f64)(rng() % 100000000) * 1e5); break;
    }
  }
  return v;
}

void BM_qntext_write_f32(benchmark::State& state) {
  std::vector<f32> values = f32_values();
  // The writer is passed no size, so the buffer must have room for its longest text.
  char buf[QNTEXT_FLOAT_TEXT_MAX];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qntext_write_f32(values[i++ & 1023], buf));
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_qntext_write_f32);

void BM_to_chars_f32(benchmark::State& state) {
  std::vector<f32> values = f32_values();
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    // Without a format argument to_chars writes the shortest text that reads back to the same f32.
    // It adds no terminator; ptr marks the end.
    benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, values[i++ & 1023]).ptr);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_to_chars_f32);

// Building a long text in a growing builder, appends only.
void BM_sb_append_growing(benchmark::State& state) {
  Arena* arena = arena_create(QN_MB(64), 0);
  Allocator alloc;
  arena_allocator(&alloc, arena);
  for (auto _ : state) {
    // Gives back the previous iteration's text before a new builder starts. Without it the arena
    // would fill up as iterations accumulate.
    arena_reset(arena);
    StringBuilder sb;
    sb_create(&sb, 0, &alloc);
    // Each pass builds 9,890 bytes: 7,000 of "entry " and newlines plus 2,890 digits.
    for (u64 k = 0; k < 1000; k++) {
      sb_append(&sb, "entry ", 6);
      sb_append_u64(&sb, k);
      sb_append_char(&sb, '\n');
    }
    benchmark::DoNotOptimize(sb.buffer);
  }
  arena_destroy(arena);
}
BENCHMARK(BM_sb_append_growing);

void BM_std_string_append(benchmark::State& state) {
  for (auto _ : state) {
    // Built inside the loop, so each iteration pays for growth from empty and for the release.
    std::string s;
    // The longest u64 has 20 digits, 21 bytes with the terminator, so snprintf never truncates and
    // n is the true length.
    char digits[24];
    for (u64 k = 0; k < 1000; k++) {
      s.append("entry ", 6);
      int n = snprintf(digits, sizeof digits, "%" PRIu64, k);
      s.append(digits, (size_t)n);
      s.push_back('\n');
    }
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_std_string_append);

}  // namespace

BENCHMARK_MAIN();
