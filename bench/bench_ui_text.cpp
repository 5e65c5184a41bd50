// Text in the UI. Measuring: ui_measure_text on 1,000 Latin words and on 200 CJK characters (from
// the platform's fallback face, already open), beside HarfBuzz's hb_shape over FreeType faces of
// the same files summing the advances (the job a layout's measure hook does). The first layout of
// 200 CJK characters new to the UI (each one a fallback query to the platform; the face is read
// once). Staging: the glyph instances of a 2,000-glyph frame from resident glyphs, on lavapipe
// (the staging needs ready page textures; no GPU work is timed).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench_lavapipe.h"
#include "engine/font/font_runtime.h"
#include "engine/ui/ui_draw.h"
#include "lib/thread_context.h"
#include "os/os_font.h"

namespace {

ThreadContext g_main;

std::vector<std::string> latin_words() {
  static const char* parts[] = {"ava", "wy", "the", "fj", "quo", "Tower", "LV", "ke", "rn", "Sortie", "x", "42"};
  std::mt19937 rng(7);
  std::vector<std::string> words(1000);
  for (std::string& w : words) {
    const u32 n = 1 + rng() % 3;
    for (u32 i = 0; i < n; ++i) w += parts[rng() % 12];
  }
  return words;
}

// 200 distinct CJK ideographs from U+4E00 on, one UTF-8 string per character.
std::vector<std::string> cjk_characters(u32 first = 0x4E00) {
  std::vector<std::string> out;
  for (u32 cp = first; out.size() < 200; cp += 7) {
    u8 b[4];
    const u32 n = utf8_encode(cp, b);
    out.emplace_back((const char*)b, n);
  }
  return out;
}

// A UI whose font 0 is the system's UI font (the asset system is never used).
UISystem* system_font_ui() {
  static u64 stand_in;
  UIInitDesc d = {};
  d.font_cache_dir = "";
  return ui_create(&d, (AssetSystem*)&stand_in);
}

UISystem* shared_ui() {
  static UISystem* ui = [] {
    bench_lavapipe_device(&g_main, 64, 64, false);
    return system_font_ui();
  }();
  return ui;
}

void measure_all(benchmark::State& state, UISystem* ui, const std::vector<std::string>& words) {
  TrellisTextConfig cfg = {};
  cfg.font_size = 20;
  for (const std::string& w : words) ui_measure_text(TrellisStringSlice{(i32)w.size(), w.data(), w.data()}, &cfg, ui);
  for (auto _ : state) {
    f32 sum = 0;
    for (const std::string& w : words)
      sum += ui_measure_text(TrellisStringSlice{(i32)w.size(), w.data(), w.data()}, &cfg, ui).width;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed((i64)(state.iterations() * words.size()));
}

void BM_ui_measure_text_latin_words(benchmark::State& state) { measure_all(state, shared_ui(), latin_words()); }
void BM_ui_measure_text_cjk_characters(benchmark::State& state) { measure_all(state, shared_ui(), cjk_characters()); }

// The platform's face for the UI font or for a code point: the same bytes the UI's faces use.
OsFont* platform_face(u32 codepoint) {
  if (!codepoint) return os_font_open_system(nullptr);
  OsFontDesc d = {};
  return os_font_fallback(&d, codepoint, nullptr);
}

void hb_shape_all(benchmark::State& state, OsFont* file, const std::vector<std::string>& words) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  if (!file || FT_New_Memory_Face(lib, file->data, file->size, file->face_index, &face)) {
    state.SkipWithError("no face");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, 20);
  hb_font_t* font = hb_ft_font_create_referenced(face);
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
    i64 sum = 0;
    for (const std::string& w : words) {
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf8(buf, w.data(), (int)w.size(), 0, (int)w.size());
      hb_buffer_guess_segment_properties(buf);
      hb_shape(font, buf, nullptr, 0);
      unsigned n = 0;
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
      for (unsigned i = 0; i < n; ++i) sum += pos[i].x_advance;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed((i64)(state.iterations() * words.size()));
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  FT_Done_FreeType(lib);
  os_font_release(file);
}

void BM_hb_shape_latin_words(benchmark::State& state) { hb_shape_all(state, platform_face(0), latin_words()); }
void BM_hb_shape_cjk_characters(benchmark::State& state) {
  hb_shape_all(state, platform_face(0x4E00), cjk_characters());
}

// Each iteration a fresh UI meets 200 CJK characters it has never measured: one fallback query
// per character; the fallback face is made once per UI (its file bytes stay shared while open).
void BM_ui_first_layout_cjk_200_new(benchmark::State& state) {
  bench_lavapipe_device(&g_main, 64, 64, false);
  std::vector<std::string> chars = cjk_characters(0x5000);
  TrellisTextConfig cfg = {};
  cfg.font_size = 20;
  for (auto _ : state) {
    state.PauseTiming();
    UISystem* ui = system_font_ui();
    state.ResumeTiming();
    f32 sum = 0;
    for (const std::string& c : chars)
      sum += ui_measure_text(TrellisStringSlice{(i32)c.size(), c.data(), c.data()}, &cfg, ui).width;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed((i64)(state.iterations() * chars.size()));
}

// The 2,000 glyph instances of a frame of Latin text whose glyphs are resident.
void BM_ui_stage_2000_glyphs(benchmark::State& state) {
  UISystem* ui = shared_ui();
  std::string text;
  const std::vector<std::string> words = latin_words();
  for (const std::string& w : words) {
    if (text.size() >= 2000) break;
    text += w;
  }
  text.resize(2000);
  const UIFontChoice c = ui_font_choose(ui, 0, nullptr);
  FontRuntime* face = c.slot ? c.slot->runtime : nullptr;
  if (!face) {
    state.SkipWithError("no system font");
    return;
  }
  // The glyphs of the text made resident, as the frames before would have.
  for (char ch : text) {
    const i32 row = font_index_find_glyph(face->index, (u8)ch);
    if (row >= 0) font_runtime_request_glyph(face, (u32)row);
  }
  for (u32 i = 0; i < 8; ++i) {
    gpu_begin_frame();
    ui_update_fonts(ui);
    ui_begin_frame(ui, nullptr, 0.016f);
    ui_end_frame(ui);
    ui_end_frame_drawing(ui);
    gpu_end_frame();
  }
  gpu_wait_idle();
  UIGlyphInstance* staged = nullptr;
  std::vector<u32> ids(4096);
  ui_glyph_staging_reserve(ui, (u32)text.size() + 6);
  UITextRunState s = {};
  u32 n = 0;
  for (auto _ : state) {
    n = ui_glyphs_stage(ui, &c, (const u8*)text.data(), (u32)text.size(), 0, 20, 20, 20, 0, 0, ids.data(), &s);
    benchmark::DoNotOptimize(staged = (UIGlyphInstance*)ui->glyph_staging.records);
  }
  state.counters["glyphs"] = n;
  state.SetItemsProcessed((i64)(state.iterations() * n));
}

BENCHMARK(BM_ui_measure_text_latin_words);
BENCHMARK(BM_hb_shape_latin_words);
BENCHMARK(BM_ui_measure_text_cjk_characters);
BENCHMARK(BM_hb_shape_cjk_characters);
BENCHMARK(BM_ui_first_layout_cjk_200_new)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ui_stage_2000_glyphs);

}  // namespace

BENCHMARK_MAIN();
