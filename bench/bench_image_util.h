// Pieces shared by the image decoder benchmarks: the run of our decoder at one CPU build and
// the label with the pixel rate.
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "codecs/image_decode.h"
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
