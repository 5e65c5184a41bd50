// Pieces shared by the image decoder benchmarks: the run of our decoder at one CPU build, the
// label with the pixel rate and the resident peak of one decode.
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codecs/image_decode.h"
#include "codecs/image_pages_internal.h"
#include "os/os_cpu.h"

// "<who> <kind> <size>x<size>" and a megapixels-per-second counter.
inline void bench_image_label(benchmark::State& state, const char* kind_name, u32 size, const char* who) {
  char text[96];
  snprintf(text, sizeof(text), "%s %s %ux%u", who, kind_name, size, size);
  state.SetLabel(text);
  state.counters["Mpix/s"] =
      benchmark::Counter((double)size * size * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// Decodes file with our decoder forced to build level (0 baseline, 1 AVX, 2 AVX2) on every
// iteration; skips when the processor cannot run the build. The label's "who".
inline const char* bench_qn_decode(benchmark::State& state, const std::vector<u8>& file, i32 level) {
  static const char* const names[3] = {"qn sse42", "qn avx", "qn avx2"};
  if ((i32)os_cpu_detect_level() < level) {
    state.SkipWithError("this processor cannot run the build");
    return names[level];
  }
  image_test_force_cpu_level(level);
  for (auto _ : state) {
    ImageDecodeInfo info;
    u8* px = image_decode_rgba8(file.data(), file.size(), nullptr, &info);
    if (!px) {
      state.SkipWithError(info.error);
      break;
    }
    benchmark::DoNotOptimize(px);
    image_free(px, &info);
  }
  image_test_force_cpu_level(-1);
  return names[level];
}

// Resident kilobytes of this process now (VmRSS:), or its peak since the last reset (VmHWM:).
inline u64 bench_status_kb(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  u64 kb = 0;
  const size_t n = strlen(field);
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0) kb = strtoull(line + n, nullptr, 10);
  if (f) fclose(f);
  return kb;
}

inline bool bench_reset_peak() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

// Runs decode() once per iteration, with the decoders' kept pages dropped first, and reports what
// it added to the resident peak in MiB next to the size of the decoded image.
template <typename Decode>
void bench_measure_peak(benchmark::State& state, u64 image_bytes, Decode decode) {
  double peak_mib = 0;
  for (auto _ : state) {
    image_pages_drop_all();
    const u64 before = bench_status_kb("VmRSS:");
    if (!bench_reset_peak()) {
      state.SkipWithError("this kernel cannot reset the resident peak");
      return;
    }
    decode();
    const u64 peak = bench_status_kb("VmHWM:");
    peak_mib = peak > before ? (double)(peak - before) / 1024.0 : 0.0;
  }
  state.counters["peak_MiB"] = peak_mib;
  state.counters["image_MiB"] = (double)image_bytes / (1024.0 * 1024.0);
}
