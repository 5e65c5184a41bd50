// Text measurement through the UI's fonts: line metrics, kerning, ignorable code points,
// padding, font ids and families, the platform's fallback faces, and the real system font.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

#include "engine/font/font_runtime.h"
#include "os/os_font.h"
#include "ui_font_fixture.h"
#include "ui_test_support.h"

namespace {

UISystem* bare_ui() {
  UIInitDesc d;
  memset(&d, 0, sizeof d);
  d.font_cache_dir = "";
  return ui_create(&d, nullptr);
}

TrellisDimensions measure(UISystem* ui, const char* s, u16 font_id, f32 size, f32 spacing = 0, u16 padding = 0,
                          f32 line_height = 0) {
  TrellisTextConfig c;
  memset(&c, 0, sizeof c);
  c.font_id = font_id;
  c.font_size = size;
  c.letter_spacing = spacing;
  c.padding = padding;
  c.line_height = line_height;
  TrellisStringSlice slice = {(i32)strlen(s), s, s};
  return ui_measure_text(slice, &c, ui);
}

// Font 0 of a UI without assets: the cooked test font (A, V, a, b, the missing-glyph row).
UISystem* ui_with_test_font() {
  static UISystem* ui = nullptr;
  if (ui) return ui;
  ui = bare_ui();
  TestIndexDesc t;
  t.glyphs = {{'A', 0.6f, 1, 1}, {'V', 0.55f, 1, 1}, {'a', 0.5f, 2, 0}, {'b', 0.45f, 0, 2},
              {' ', 0.25f},      {MSDF_MISSING_GLYPH, 0.7f}};
  // Rows sorted by code point: ' ' 0, 'A' 1, 'V' 2, 'a' 3, 'b' 4, missing 5.
  t.exceptions.push_back({1, 2, -80, 0});
  t.row_offsets = {0, 0, 0, 1};  // class 2 has one matrix entry
  t.matrix = {{2, -100}};
  EXPECT_EQ(ui_font_from_asset(ui, 0) >> 32, 1u);  // a slot without index takes font 0
  ui->fonts.slots.dense[0].index = test_index(t);
  return ui;
}

TEST(UiText, MeasurementTable) {
  UISystem* ui = ui_with_test_font();
  struct Case {
    const char* name;
    const char* text;
    f32 size, spacing;
    u16 padding;
    f32 width, height, baseline;
  };
  const Case cases[] = {
      // exception pair (A, V) of -80 at 1/1000
      // at 20: ascent 16 + half the gap of 4, descent 24 - 18
      {"kerned exception", "AV", 20, 0.5f, 0, 20 * (0.6f + 0.55f) - 1.6f + 1.0f, 24, 18},
      {"class pair", "ab", 20, 0, 0, 20 * (0.5f + 0.45f) - 2.0f, 24, 18},
      {"zero width space breaks the pair", "a\xE2\x80\x8B" "b", 20, 0, 0, 20 * (0.5f + 0.45f), 24, 18},
      {"soft hyphen alone", "\xC2\xAD", 20, 0, 0, 0, 24, 18},
      {"controls are skipped", "a\x01\x7F" "b", 20, 0, 0, 20 * 0.95f, 24, 18},
      {"malformed bytes are skipped and break pairs", "a\xFF" "b", 20, 0, 0, 20 * 0.95f, 24, 18},
      {"padding 3", "A", 20, 0, 3, 12 + 6, 24 + 6, 18 + 3},
      // 0.8 / -0.2 / 1.2 at 15: gap 3, ascent 12 + 1.5, descent 3 + 12 + 3 - 13.5
      {"rounded metrics", "", 15, 0, 0, 0, 18, 13.5f},
  };
  for (const Case& c : cases) {
    TrellisDimensions d = measure(ui, c.text, 0, c.size, c.spacing, c.padding);
    EXPECT_NEAR(d.width, c.width, 1e-4) << c.name;
    EXPECT_FLOAT_EQ(d.height, c.height) << c.name;
    EXPECT_FLOAT_EQ(d.baseline, c.baseline) << c.name;
  }
  // Font 5 does not exist: nothing.
  TrellisDimensions none = measure(ui, "AV", 5, 20);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.height, 0);
  // A family slot that was never loaded measures with font 0.
  TrellisDimensions family = measure(ui, "AV", (u16)(0x8000u | 5u << 9), 20);
  EXPECT_NEAR(family.width, 20 * 1.15f - 1.6f, 1e-4);
}

TEST(UiText, RawLineMetricsAndTheMissingGlyphRow) {
  UISystem* ui = bare_ui();
  TestIndexDesc t;
  t.glyphs = {{'x', 0.5f}, {MSDF_MISSING_GLYPH, 0.7f}};
  t.raw_line_metrics = 1;
  const u64 font = test_cooked_slot(ui, test_index(t));
  EXPECT_FLOAT_EQ(measure(ui, "x", (u16)font, 10).baseline, 8);
  TestIndexDesc no_missing;
  no_missing.glyphs = {{'x', 0.5f}};
  const u64 bare = test_cooked_slot(ui, test_index(no_missing));
  // A code point nobody covers (private use) takes the missing-glyph row, or nothing without one.
  EXPECT_FLOAT_EQ(measure(ui, "x\xEE\x80\x80", (u16)font, 10).width, 5 + 7);
  EXPECT_FLOAT_EQ(measure(ui, "x\xEE\x80\x80", (u16)bare, 10).width, 5);
}

TEST(UiText, TheSystemFontAndItsFallbackFaces) {
  capture_logs();
  UIInitDesc desc;
  memset(&desc, 0, sizeof desc);
  desc.font_cache_dir = "";
  static u64 stand_in;
  UISystem* ui = ui_create(&desc, (AssetSystem*)&stand_in);
  ASSERT_NE(ui_font_runtime(ui, 0), nullptr);
  // "AV" at 20 in DejaVu Sans: advances 1401 + 1401, kerning -131 at 2048 units.
  TrellisDimensions av = measure(ui, "AV", 0, 20);
  EXPECT_NEAR(av.width, 20.0f * 2802 / 2048 - 20.0f * 131 / 2048, 1e-3);
  EXPECT_FLOAT_EQ(av.height, 24);
  EXPECT_FLOAT_EQ(av.baseline, 19);

  // Weight 700 of the default family is the bold face of the UI font.
  const u16 bold_id = 0x8000u | 63u << 9 | 7u;
  u32 slot = 0;
  UIFontChoice bold = ui_font_choose(ui, bold_id, &slot);
  ASSERT_NE(bold.slot, nullptr);
  EXPECT_NE(slot, 0u);
  OsFontDesc want = {};
  want.family = "DejaVu Sans";
  want.weight = 700;
  OsFont* expected = os_font_open_system(&want);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(bold.slot->os_hash, os_font_hash(expected));
  os_font_release(expected);
  EXPECT_GT(measure(ui, "AV", bold_id, 20).width, av.width);

  // A CJK code point comes from the platform's face; its taller line box counts only with line
  // height 0, and the second code point of the same face opens nothing more.
  const TrellisDimensions latin = measure(ui, "A", 0, 20);
  const TrellisDimensions mixed = measure(ui, "A\xE6\xBC\xA2", 0, 20);
  EXPECT_GT(mixed.width, latin.width + 10);
  EXPECT_EQ(count_lines_containing("opened the platform's face for U+6F22 in "), 1u);
  const u32 slots = ui->fonts.slots.count;
  measure(ui, "\xE5\xAD\x97", 0, 20);  // U+5B57 from the same face
  EXPECT_EQ(ui->fonts.slots.count, slots);
  EXPECT_EQ(count_lines_containing("opened the platform's face for U+5B57 in "), 1u);
  // A code point no installed face covers is asked once.
  measure(ui, "\xF3\xB0\x80\x80", 0, 20);
  measure(ui, "\xF3\xB0\x80\x80", 0, 20);
  UIFontChoice c = ui_font_choose(ui, 0, nullptr);
  const u64 key = 0xF0000ull | 400ull << 21 | 5ull << 32 | (u64)(c.family - ui->fonts.families.dense) << 36;
  u64* hit = ui_fallback_lookup(&ui->fonts.fallback, key);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(*hit, 0u);
}

TEST(UiText, AFallbackFaceWithATallerLineBoxMakesTheLineTaller) {
  UISystem* ui = bare_ui();
  TestIndexDesc t;
  t.glyphs = {{'A', 0.6f}};
  t.ascender = 0.4f;
  t.descender = -0.1f;
  t.line_height = 0.5f;
  test_cooked_slot(ui, test_index(t));
  const TrellisDimensions latin = measure(ui, "A", 0, 20);
  EXPECT_FLOAT_EQ(latin.height, 10);
  // U+6F22 from the platform's face, whose line box at 20 is well over 10.
  EXPECT_GT(measure(ui, "A\xE6\xBC\xA2", 0, 20).height, 15);
  EXPECT_FLOAT_EQ(measure(ui, "A\xE6\xBC\xA2", 0, 20, 0, 0, 30).height, 10);
}

TEST(UiText, TextElementsGetTheirSizeThroughTheLayout) {
  UISystem* ui = ui_with_test_font();
  ui_begin_frame(ui, nullptr, 0);
  TrellisTextConfig cfg = text_config();
  cfg.font_size = 20;
  i32 e = text("AV", cfg);
  EXPECT_NEAR(element(e)->dimensions.width, 20 * 1.15f - 1.6f, 1e-4);
  EXPECT_FLOAT_EQ(element(e)->dimensions.height, 24);
  ui_end_frame(ui);
}

TEST(UiText, FallbackCacheGrowsAndFindsEveryKey) {
  UISystem* ui = bare_ui();
  for (u64 k = 0; k < 1000; ++k) ui_fallback_insert(ui, k * 0x1F0000001ull, k + 7);
  EXPECT_GE(ui->fonts.fallback.bucket_count, 2000u);
  for (u64 k = 0; k < 1000; ++k) {
    u64* f = ui_fallback_lookup(&ui->fonts.fallback, k * 0x1F0000001ull);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(*f, k + 7);
  }
  EXPECT_EQ(ui_fallback_lookup(&ui->fonts.fallback, 3), nullptr);
}

}  // namespace
