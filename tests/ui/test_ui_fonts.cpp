// Run-time faces in the UI: font 0 made from the system's UI font with the per-user font cache,
// commits in each UI frame, generation on every lane, and the font slot pool.
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/font/font_runtime.h"
#include "os/os_font.h"
#include "support/qn_test_support.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

// ui_create makes font 0 only for a system with an asset system; the font path never reads it.
AssetSystem* some_assets() {
  static u64 stand_in;
  return (AssetSystem*)&stand_in;
}

std::string fontcache_of(const std::string& localappdata) {
  for (auto& program : fs::directory_iterator(localappdata))
    if (fs::exists(program.path() / "fontcache")) return (program.path() / "fontcache").string();
  return "";
}

// Frames as the game runs them: every lane's font step, then lane 0's UI frame.
void run_frames(UISystem* ui, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    ui_update_fonts(ui);
    ui_begin_frame(ui, nullptr, 1.0f / 60);
    ui_end_frame(ui);
  }
}

TEST(UIFonts, FontZeroIsTheSystemFontAndItsGlyphsReachTheCacheForTheNextRun) {
  TempDir home("qn_ui_fonts");
  EnvGuard env("LOCALAPPDATA", home.c_str());
  capture_logs();
  UISystem* ui = ui_create(nullptr, some_assets());
  ASSERT_TRUE(ui->ready);
  FontRuntime* f = ui_font_runtime(ui, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(count_lines_containing("font runtime: 5919 glyphs, "), 1u);
  EXPECT_EQ(ui->fonts.slots.dense[0].index, font_runtime_index(f));
  EXPECT_EQ(ui->fonts.slots.dense[0].os_hash != 0, true);
  const std::string cache = fontcache_of(home.path);
  ASSERT_FALSE(cache.empty());
  EXPECT_EQ(std::string(ui->font_cache_dir), cache);

  // The UI queues font 0's printable ASCII as it is made; a glyph asked for before the first
  // frame joins it, and the first frame makes them all, in two batches.
  u32 ascii = 0;
  for (u32 cp = 0x20; cp <= 0x7E; ++cp) ascii += font_index_find_glyph(f->index, cp) >= 0;
  EXPECT_EQ(f->queue_count, ascii);
  font_runtime_request_glyph(f, (u32)font_index_find_glyph(f->index, 0xE9));
  const u32 generation = ui->font_generation;
  run_frames(ui, 1);
  EXPECT_EQ(ui->font_generation, generation + 2);
  EXPECT_EQ(f->queue_count, 0u);
  for (u32 cp : {(u32)'S', (u32)'t', (u32)'~', 0xE9u}) EXPECT_EQ(f->glyphs[font_index_find_glyph(f->index, cp)].resident, 1u) << cp;
  const u32 cells = f->next_cell;
  EXPECT_EQ(cells, ascii) << "every glyph but the space has a cell";
  run_frames(ui, FONT_CACHE_IDLE_COMMITS);
  EXPECT_EQ(ui->font_generation, generation + 2);
  u32 files = 0;
  for (auto& e : fs::directory_iterator(cache)) files += e.path().filename().string().rfind("font_", 0) == 0;
  EXPECT_EQ(files, 2u);  // the index and page 0

  // The next run finds them, and queues nothing at its start.
  capture_logs();
  UISystem* next = ui_create(nullptr, some_assets());
  const std::string loaded = "font runtime: loaded cache (5919 glyphs, " + std::to_string(cells) + " resident, 1 pages)";
  EXPECT_EQ(count_lines_containing(loaded.c_str()), 1u);
  EXPECT_EQ(count_lines_containing("kern classes"), 0u);
  FontRuntime* g = ui_font_runtime(next, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->queue_count, 1u) << "only the space, which has no cell";
  EXPECT_EQ(g->glyphs[font_index_find_glyph(g->index, 't')].resident, 1u);
}

TEST(UIFonts, AnEmptyCacheFolderMeansNoCacheAndNoAssetsMeansNoFont) {
  UIInitDesc d = {};
  d.font_cache_dir = "";
  UISystem* ui = ui_create(&d, some_assets());
  FontRuntime* f = ui_font_runtime(ui, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->cache_enabled);
  UISystem* bare = ui_create(&d, nullptr);
  EXPECT_EQ(ui_font_runtime(bare, 0), nullptr);
  EXPECT_EQ(bare->fonts.slots.count, 0u);
}

TEST(UIFonts, AnEqualSystemFontReusesItsSlot) {
  UIInitDesc d = {};
  d.font_cache_dir = "";
  UISystem* ui = ui_create(&d, some_assets());
  ASSERT_EQ(ui->fonts.slots.count, 1u);
  Arena* arena = nullptr;
  OsFont* again = ui_open_system_font(nullptr, &arena);
  ASSERT_NE(again, nullptr);
  ASSERT_NE(arena, nullptr);
  u64 h = ui_font_from_os(ui, again, arena, nullptr);
  EXPECT_EQ(h, handle_array_handle_at(&ui->fonts.slots, 0));
  EXPECT_EQ(ui->fonts.slots.count, 1u);
  OsFontDesc missing = {};
  missing.family = "No Such Family Anywhere";
  Arena* none = nullptr;
  OsFont* absent = ui_open_system_font(&missing, &none);
  if (absent) {
    ui_font_from_os(ui, absent, none, nullptr);  // fontconfig may answer with a substitute
  } else {
    EXPECT_EQ(none, nullptr);  // no font: no arena either
  }
}

TEST(UIFonts, TheSlotPoolStopsAt1024) {
  UIInitDesc d = {};
  d.font_cache_dir = "";
  UISystem* ui = ui_create(&d, nullptr);
  UIFontSlot* first = nullptr;
  for (u32 i = 0; i < 1024; ++i) {
    ASSERT_TRUE(ui_font_slot_reserve(ui)) << i;
    handle_array_add(&ui->fonts.slots, UIFontSlot{});
    if (!first) first = &ui->fonts.slots.dense[0];
  }
  EXPECT_EQ(&ui->fonts.slots.dense[0], first);  // grown in place
  capture_logs();
  EXPECT_FALSE(ui_font_slot_reserve(ui));
  EXPECT_EQ(count_lines_containing("ui: all 1024 font slots are in use; the font is not loaded"), 1u);
}

// A face made by lane 0 just before the font step joins every lane's walk at once; the lanes
// never enter different faces' barriers.
TEST(UIFonts, UpdateFontsOnEveryLaneTakesTheFacesLaneZeroCounted) {
  UIInitDesc d = {};
  d.font_cache_dir = "";
  UISystem* ui = ui_create(&d, some_assets());
  FontRuntime* f = ui_font_runtime(ui, 0);
  ASSERT_NE(f, nullptr);
  for (u32 cp = 'a'; cp <= 'z'; ++cp) font_runtime_request_glyph(f, (u32)font_index_find_glyph(f->index, cp));
  TestLanes lanes(4, QN_MB(256));
  FontRuntime* added = nullptr;
  lanes.run([&](u32 lane) {
    if (lane == 0) {
      Arena* arena = font_runtime_arena();
      OsFontDesc mono = {};
      mono.monospace = 1;
      OsFont* font = os_font_open_system(&mono);
      u64 h = font ? ui_load_font_runtime_os(ui, font, arena, nullptr, 99) : 0;
      if (!h) arena_destroy(arena);
      added = ui_font_runtime(ui, 1);
      if (added) font_runtime_request_glyph(added, (u32)font_index_find_glyph(added->index, 'x'));
    }
    ui_update_fonts(ui);
    if (lane == 0) ui_fonts_frame(ui);
  });
  EXPECT_EQ(f->glyphs[font_index_find_glyph(f->index, 'q')].resident, 1u);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->glyphs[font_index_find_glyph(added->index, 'x')].resident, 1u);
}

}  // namespace
