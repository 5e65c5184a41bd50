// UI layout per frame: trees of 1,000 and 8,000 elements, a third of them texts, laid out with a
// warm word cache and with a cold one (emptied every frame, as a layout without the cache would).
// No Debian library does this job, so there is no baseline beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/ui/layout/trellis.h"

static TrellisDimensions bench_measure(TrellisStringSlice slice, TrellisTextConfig* config, void*) {
  f32 w = 0;
  for (i32 i = 0; i < slice.length; i++)
    if (((u8)slice.chars[i] & 0xC0) != 0x80) w += 7 + (f32)((u8)slice.chars[i] % 5);
  return TrellisDimensions{w + 2.0f * config->padding, 18, 14};
}

struct BenchLayout {
  void* block = nullptr;
  std::vector<std::string> texts;
  TrellisTextConfig config;

  explicit BenchLayout(i32 elements) {
    trellis_set_current_context(nullptr);
    Trellis_SetMaxElementCount(elements * 2 + 64);
    Trellis_SetMaxMeasureTextCacheWordCount(65536);
    u32 size = trellis_min_memory_size();
    block = aligned_alloc(64, (size + 63) / 64 * 64);
    memset(block, 0, size);
    Trellis_Initialize(trellis_arena_init(size, block), {1920, 1080, 0}, {nullptr, nullptr});
    Trellis_SetMeasureTextFunction(bench_measure, nullptr);
    const char* words[] = {"health", "ammo", "score", "the quick brown fox", "inventory full", "level up",
                           "press any key to continue", "objective: reach the tower"};
    // One text per row, each distinct, so that a cold frame measures every one of them.
    for (i32 i = 0; i < elements / 3 + 1; i++) texts.push_back(std::string(words[i % 8]) + " " + std::to_string(i));
    memset(&config, 0, sizeof config);
    config.font_size = 16;
  }
  ~BenchLayout() {
    trellis_set_current_context(nullptr);
    free(block);
  }

  // Rows of a fixed box and a text: with the row itself, a third of the elements are texts.
  void frame(i32 elements) {
    trellis_begin_layout();
    TrellisElementDeclaration column;
    memset(&column, 0, sizeof column);
    column.direction = TRELLIS_TOP_TO_BOTTOM;
    column.width = {0, 0, TRELLIS_SIZING_GROW};
    column.child_gap = 2;
    trellis_element_open();
    trellis_element_configure(column);
    i32 rows = elements / 3;
    for (i32 r = 0; r < rows; r++) {
      TrellisElementDeclaration row;
      memset(&row, 0, sizeof row);
      row.width = {0, 0, TRELLIS_SIZING_GROW};
      row.padding = {4, 4, 2, 2};
      row.child_gap = 6;
      row.background = {20, 20, 20, 200};
      trellis_element_open();
      trellis_element_configure(row);
      TrellisElementDeclaration icon;
      memset(&icon, 0, sizeof icon);
      icon.width = {16, 16, TRELLIS_SIZING_FIXED};
      icon.height = {16, 16, TRELLIS_SIZING_FIXED};
      trellis_element_open();
      trellis_element_configure(icon);
      trellis_element_close();
      const std::string& s = texts[(size_t)r % texts.size()];
      TrellisString str = {0, (i32)s.size(), s.data()};
      trellis_text_element_open(str, trellis_store_text_config(config));
      trellis_element_close();
    }
    trellis_element_close();
    benchmark::DoNotOptimize(trellis_end_layout());
  }
};

static void BM_LayoutWarm(benchmark::State& state) {
  i32 elements = (i32)state.range(0);
  BenchLayout b(elements);
  b.frame(elements);
  for (auto _ : state) b.frame(elements);
  state.counters["elements"] = elements;
}

static void BM_LayoutCold(benchmark::State& state) {
  i32 elements = (i32)state.range(0);
  BenchLayout b(elements);
  for (auto _ : state) {
    trellis_reset_measure_text_cache();
    b.frame(elements);
  }
  state.counters["elements"] = elements;
}

BENCHMARK(BM_LayoutWarm)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutCold)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
