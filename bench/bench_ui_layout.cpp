// UI layout per frame: trees of 1,000 and 8,000 elements, a third of them texts, laid out with a
// warm word cache and with a cold one (emptied every frame, as a layout without the cache would).
// The whole pass includes positioning and render commands. No Debian library does this job, so
// there is no baseline beside it.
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

// ---- pointer and scrolling -------------------------------------------------------------------
// Pointer and scroll update against an 8,000-element layout (panels of rows, each panel a rounded
// scroll container), beside a flat scan of the same boxes that only tests containment.

static TrellisDimensions pointer_bench_measure(TrellisStringSlice slice, TrellisTextConfig*, void*) {
  return TrellisDimensions{(f32)slice.length * 8, 18, 14};
}

struct PointerBench {
  void* block = nullptr;
  i32 elements;
  explicit PointerBench(i32 n) : elements(n) {
    trellis_set_current_context(nullptr);
    Trellis_SetMaxElementCount(n * 2 + 64);
    Trellis_SetMaxMeasureTextCacheWordCount(1024);
    u32 size = trellis_min_memory_size();
    block = aligned_alloc(64, (size + 63) / 64 * 64);
    memset(block, 0, size);
    Trellis_Initialize(trellis_arena_init(size, block), {1920, 1080, 0}, {nullptr, nullptr});
    Trellis_SetMeasureTextFunction(pointer_bench_measure, nullptr);
  }
  ~PointerBench() {
    trellis_set_current_context(nullptr);
    free(block);
  }
  // 1 + panels x (1 + rows x 1): panels of 50 rows, each a scroll container.
  void frame() {
    trellis_begin_layout();
    TrellisElementDeclaration grid;
    memset(&grid, 0, sizeof grid);
    grid.direction = TRELLIS_WRAP_LEFT_TO_RIGHT;
    grid.width = {1920, 1920, TRELLIS_SIZING_FIXED};
    trellis_element_open();
    trellis_element_configure(grid);
    i32 panels = (elements - 1) / 51;
    for (i32 p = 0; p < panels; p++) {
      TrellisElementDeclaration panel;
      memset(&panel, 0, sizeof panel);
      panel.id = trellis_hash_id(trellis_string("panel"), (u32)p, 0);
      panel.direction = TRELLIS_TOP_TO_BOTTOM;
      panel.width = {120, 120, TRELLIS_SIZING_FIXED};
      panel.height = {200, 200, TRELLIS_SIZING_FIXED};
      panel.clip.vertical = 1;
      panel.background = {30, 30, 30, 255};
      panel.radii = {8, 8, 8, 8};
      trellis_element_open();
      trellis_element_configure(panel);
      for (i32 r = 0; r < 50; r++) {
        TrellisElementDeclaration row;
        memset(&row, 0, sizeof row);
        row.width = {0, 0, TRELLIS_SIZING_GROW};
        row.height = {16, 16, TRELLIS_SIZING_FIXED};
        row.radii = {4, 4, 4, 4};
        row.background = {60, 60, 60, 255};
        trellis_element_open();
        trellis_element_configure(row);
        trellis_element_close();
      }
      trellis_element_close();
    }
    trellis_element_close();
    benchmark::DoNotOptimize(trellis_end_layout());
  }
};

static void BM_PointerAndScrollUpdate(benchmark::State& state) {
  PointerBench b((i32)state.range(0));
  b.frame();
  b.frame();
  u32 i = 0;
  for (auto _ : state) {
    f32 x = (f32)((i * 37) % 1920), y = (f32)((i * 91) % 1080);
    trellis_set_pointer_state(x, y, false);
    trellis_update_scroll_containers(true, 0, 1, 0, 0, 0.016f);
    // keep every container declared for the next update without laying out again
    TrellisContext* c = trellis_get_current_context();
    TrellisScrollData* s = (TrellisScrollData*)c->scroll_data.records;
    for (i32 k = 0; k < c->scroll_data.length; k++) s[k].open_this_frame = 1;
    benchmark::DoNotOptimize(c->pointer_over_ids.length);
    i++;
  }
  state.counters["elements"] = (double)state.range(0);
}

static void BM_FlatBoxScan(benchmark::State& state) {
  PointerBench b((i32)state.range(0));
  b.frame();
  TrellisContext* c = trellis_get_current_context();
  std::vector<TrellisBoundingBox> boxes;
  for (i32 e = 0; e < c->elements.length; e++) {
    TrellisLayoutElement* el = trellis_element_at(e);
    boxes.push_back(trellis_hash_map_get(el->id)->box);
  }
  u32 i = 0;
  for (auto _ : state) {
    f32 x = (f32)((i * 37) % 1920), y = (f32)((i * 91) % 1080);
    u32 hits = 0;
    for (auto& bx : boxes) hits += x >= bx.x && x <= bx.x + bx.width && y >= bx.y && y <= bx.y + bx.height;
    benchmark::DoNotOptimize(hits);
    i++;
  }
  state.counters["elements"] = (double)state.range(0);
}

BENCHMARK(BM_PointerAndScrollUpdate)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatBoxScan)->Arg(8000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
