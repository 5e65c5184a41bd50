// Font slots, cooked indexes, glyph pages with their budget, and font families: loading through
// the asset system, the ready steps, retirement, and the style resolution of both kinds.
#include <gtest/gtest.h>

#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/font/font_runtime.h"
#include "os/os_font.h"
#include "ui_font_fixture.h"
#include "ui_test_support.h"

namespace {

AssetSystem* test_assets() {
  static AssetSystem* assets = nullptr;
  if (!assets) {
    AssetSystemCreateDesc d = {};
    d.reserve_size = QN_MB(16);
    d.lane_reserve_size = QN_MB(16);
    d.commit_size = QN_KB(256);
    assets = asset_system_create(&d);
  }
  return assets;
}

UISystem* ui_of(AssetSystem* assets, u32 budget = 0) {
  UIInitDesc d;
  memset(&d, 0, sizeof d);
  d.font_cache_dir = "";
  d.font_page_budget = budget;
  d.default_font = "fonts/test/default.qna";  // font 0: a cooked index that never arrives
  return ui_create(&d, assets);
}

void ready(AssetReadyFn fn, void* data, void* user) {
  AssetReadyEvent e = {};
  e.data = data;
  e.user = user;
  fn(&e);
}

TEST(UiFontSlots, SamePathSameFontAndCopiedPaths) {
  UISystem* ui = ui_of(test_assets());
  char path[64];
  strcpy(path, "fonts/test/a.qna");
  const u64 a = ui_load_font(ui, path);
  ASSERT_NE(a, 0u);
  std::string other = "fonts/test/a.qna";
  EXPECT_EQ(ui_load_font(ui, other.c_str()), a);
  // The slot kept its own copy: the caller's buffer may change.
  strcpy(path, "fonts/test/b.qna");
  EXPECT_EQ(ui_load_font(ui, "fonts/test/a.qna"), a);
  EXPECT_NE(ui_load_font(ui, path), a);
}

TEST(UiFontSlots, The1025thFontIsRefused) {
  UIInitDesc d;
  memset(&d, 0, sizeof d);
  d.font_cache_dir = "";
  UISystem* ui = ui_create(&d, nullptr);
  capture_logs();
  for (u32 i = 0; i < 1024; ++i) ASSERT_NE(ui_font_from_asset(ui, 0), 0u) << i;
  EXPECT_EQ(ui_font_from_asset(ui, 0), 0u);
  EXPECT_EQ(count_lines_containing("ui: all 1024 font slots are in use; the font is not loaded"), 1u);
}

TEST(UiFontSlots, IndexReadyChecksRecordSizesAndResetsTheMeasureCache) {
  UISystem* ui = ui_of(test_assets());
  const u64 h = ui_load_font(ui, "fonts/test/ready.qna");
  UIFontSlot* slot = handle_array_get(&ui->fonts.slots, h);
  TestIndexDesc t;
  t.glyphs = {{'A', 0.5f}};
  t.exceptions = {{0, 0, -10, 0}};
  UIFontBlobAsset* old = test_index(t);
  old->kern_exceptions.type_size = 8;
  old->kern_exceptions.size = 8;
  capture_logs();
  ready(ui_font_index_ready, old, slot);
  EXPECT_EQ(count_lines_containing("ui: font index cooked by an older engine (kerning record 8 bytes, this engine 12); "
                                   "recook it"),
            1u);
  EXPECT_EQ(slot->index, nullptr);

  // Measured while the font had nothing, then again once it arrives.
  ui_begin_frame(ui, nullptr, 0);
  TrellisTextConfig cfg = text_config();
  cfg.font_id = (u16)h;
  cfg.font_size = 10;
  i32 e = text("A", cfg);
  EXPECT_EQ(element(e)->dimensions.width, 0);
  ui_end_frame(ui);
  ready(ui_font_index_ready, test_index(t), slot);
  EXPECT_EQ(count_lines_containing("Font index loaded. glyphs 1 pages 0"), 1u);
  ui_begin_frame(ui, nullptr, 0);
  e = text("A", cfg);
  EXPECT_FLOAT_EQ(element(e)->dimensions.width, 5);
  ui_end_frame(ui);
}

// Pages of 1024 x 1024 under a budget of one page.
TEST(UiFontPages, BudgetRetiresTheLeastRecentlyUsedAfterThreeFramesAndReleasesThreeLater) {
  UISystem* ui = ui_of(test_assets(), 4u << 20);
  const u64 h = ui_load_font(ui, "fonts/test/paged.qna");
  UIFontSlot* slot = handle_array_get(&ui->fonts.slots, h);
  TestIndexDesc t;
  t.glyphs = {{'A', 0.5f, 0, 0, 0}, {'B', 0.5f, 0, 0, 1}, {'C', 0.5f, 0, 0, 2}};
  t.pages = {"fonts/test/paged.p0.qna", "fonts/test/paged.p1.qna", "fonts/test/paged.p2.qna"};
  ready(ui_font_index_ready, test_index(t), slot);
  ui_begin_frame(ui, nullptr, 0);
  ui_end_frame(ui);
  ASSERT_TRUE(slot->pages_ready);
  ASSERT_EQ(slot->page_count, 3u);
  EXPECT_TRUE(slot->pages[0].pinned);
  EXPECT_EQ(slot->pages[0].state, (u32)UI_PAGE_LOADING);

  UIFontPageBlobAsset page = {};
  auto arrive = [&](u32 k) {
    slot->pages[k].state = UI_PAGE_LOADING;
    ready(ui_font_page_ready, &page, &slot->page_requests[k]);
    slot->page_requests[k] = {ui, slot, k};
  };
  for (u32 k = 0; k < 3; ++k) slot->page_requests[k] = {ui, slot, k};
  arrive(0);
  EXPECT_EQ(ui->fonts.resident_page_bytes, 0u);  // page 0 does not count
  arrive(1);
  arrive(2);
  EXPECT_EQ(ui->fonts.resident_page_bytes, 8u << 20);

  // Pages 1 and 2 used in alternate frames: both stay within three frames of use.
  for (u32 i = 0; i < 6; ++i) {
    ui_begin_frame(ui, nullptr, 0);
    slot->pages[1 + i % 2].last_used = ui->frame_counter;
    ui_end_frame(ui);
  }
  EXPECT_EQ(slot->pages[1].state, (u32)UI_PAGE_RESIDENT);
  EXPECT_EQ(slot->pages[2].state, (u32)UI_PAGE_RESIDENT);

  // Page 1 last used in frame f: retired in frame f + 4, released three frames after.
  const u32 f = ui->frame_counter;
  slot->pages[1].last_used = f;
  slot->pages[2].last_used = f + 10;
  u32 retired_at = 0;
  while (!retired_at && ui->frame_counter < f + 10) {
    ui_begin_frame(ui, nullptr, 0);
    ui_end_frame(ui);
    if (slot->pages[1].state == UI_PAGE_NOT_LOADED) retired_at = ui->frame_counter;
  }
  EXPECT_EQ(retired_at, f + 4);
  EXPECT_EQ(slot->pages[2].state, (u32)UI_PAGE_RESIDENT);
  EXPECT_EQ(ui->fonts.resident_page_bytes, 4u << 20);
  ASSERT_EQ(ui->fonts.retired_count, 1u);
  EXPECT_EQ(ui->fonts.retired[0].release_frame, f + 7);
  for (u32 i = 0; i < 2; ++i) {
    ui_begin_frame(ui, nullptr, 0);
    ui_end_frame(ui);
  }
  EXPECT_EQ(ui->fonts.retired_count, 1u);
  ui_begin_frame(ui, nullptr, 0);
  ui_end_frame(ui);
  EXPECT_EQ(ui->fonts.retired_count, 0u);
}

UIFontFamily family_of(std::initializer_list<std::pair<u32, u32>> styles) {
  UIFontFamily f;
  memset(&f, 0, sizeof f);
  for (auto [weight, italic] : styles) {
    UIFontStyle* s = &f.styles[f.style_count++];
    s->weight = (u16)weight;
    s->italic = (u8)italic;
  }
  return f;
}

TEST(UiFamilies, CookedStyleMatching) {
  struct Case {
    UIFontFamily family;
    u32 weight, italic, width;
    u32 want;  // index of the style
  };
  const Case cases[] = {
      {family_of({{400, 0}, {700, 1}}), 600, 0, 0, 0},  // the italic match wins over weight
      {family_of({{400, 0}, {700, 1}}), 550, 1, 0, 1},
      {family_of({{300, 0}, {500, 0}}), 400, 0, 0, 0},  // equal distance: the lighter
      {family_of({{300, 0}, {500, 0}}), 0, 0, 0, 0},    // weight 0 counts as 400
      {family_of({{300, 0}, {500, 0}}), 451, 0, 0, 1},
  };
  for (const Case& c : cases) {
    UIFontFamily f = c.family;
    UIFontStyle* s = ui_family_match_style(&f, ui_style_key(c.weight, c.italic, c.width));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s - f.styles, (i64)c.want) << c.weight << " " << c.italic;
  }
  // A width closer than every other wins before weight and italic.
  UIFontFamily f = family_of({{400, 0}, {400, 0}});
  f.styles[0].width = 3;
  f.styles[1].width = 6;
  EXPECT_EQ(ui_family_match_style(&f, ui_style_key(400, 0, 5)), &f.styles[1]);
  UIFontFamily empty = family_of({});
  EXPECT_EQ(ui_family_match_style(&empty, 400), nullptr);
}

TEST(UiFamilies, OsBackedStylesRoundWeightsAndAreCached) {
  UIInitDesc d;
  memset(&d, 0, sizeof d);
  d.font_cache_dir = "";
  UISystem* ui = ui_create(&d, nullptr);
  std::string name = "DejaVu Sans";
  const u64 h = ui_family_register_os(ui, name.c_str(), nullptr);
  name.assign("garbage that is no font name at all");  // the family kept its own copy
  UIFontFamily* f = ui_family_get(ui, h);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name.value, "DejaVu Sans");
  struct Case {
    u32 weight, resolved;
  };
  for (Case c : {Case{649, 600}, Case{0, 400}, Case{1000, 900}}) {
    UIFontStyle* s = ui_family_style(ui, h, ui_style_key(c.weight, 0, 0));
    ASSERT_NE(s, nullptr) << c.weight;
    EXPECT_EQ(s->weight, c.resolved);
    EXPECT_EQ(s->width, 5);
    EXPECT_EQ(ui_family_style(ui, h, ui_style_key(c.weight, 0, 0)), s);
  }
  // 400 and 600 are different faces (Book, Bold); 0 is 400 again.
  EXPECT_EQ(f->style_count, 3u);
  EXPECT_EQ(ui_family_get(ui, ui_default_family(ui))->name.value, std::string("os-system"));
}

TEST(UiFamilies, ACookedFamilyArrivesFillsItsStylesAndResetsTheWordCache) {
  UISystem* ui = ui_of(test_assets());
  const u64 h = ui_load_family(ui, "ashwick/fonts/test/test.qnt");
  ASSERT_NE(h, 0u);
  UIFontFamily* f = ui_family_get(ui, h);
  EXPECT_EQ(ui_family_style(ui, h, 400), nullptr);  // not ready: no styles

  struct Blob {
    UIFontFamilyBlobAsset root;
    FontStyleEntry styles[2];
  } blob;
  memset(&blob, 0, sizeof blob);
  blob.root.styles.offset = (i32)(offsetof(Blob, styles) - offsetof(Blob, root.styles));
  blob.root.styles.size = sizeof blob.styles;
  blob.root.styles.type_size = sizeof(FontStyleEntry);
  blob.root.styles.typehash = fnv1a32("FontStyleEntry");
  blob.styles[0].style = ui_style_key(400, 0, 5);
  blob.styles[1].style = ui_style_key(700, 1, 5);
  blob.styles[1].font.handle[0] = 7;
  blob.styles[1].font.handle[1] = 1;

  // A text measured before, then a frame after the family arrived measures again.
  ui_begin_frame(ui, nullptr, 0);
  TrellisTextConfig cfg = text_config();
  i32 e = text("abc", cfg);
  (void)e;
  ui_end_frame(ui);
  const i32 words_before = ui->trellis->measured_words.length;
  EXPECT_GT(words_before, 0);
  ui_family_fill(ui, f, &blob, "ashwick/fonts/test/test.qnt");
  EXPECT_EQ(f->style_count, 2u);
  EXPECT_EQ(f->styles[1].weight, 700);
  EXPECT_EQ(f->styles[1].italic, 1);
  EXPECT_EQ(f->styles[1].font_asset, (1ull << 32) | 7);
  EXPECT_STREQ(f->name.value, "test");
  EXPECT_EQ(ui->trellis->measured_words.length, 0);
}

// A ready index asset, as the asset system holds one once loaded.
u64 ready_index_asset(AssetSystem* assets, const char* path, UIFontBlobAsset* index) {
  static Arena* scratch = ARENA_CREATE(QN_MB(1), QN_KB(64));
  Allocator a;
  arena_allocator(&a, scratch);
  asset_system_lock(assets);
  AssetLoadKey key = asset_make_load_key(assets, path, "UIFontBlobAsset", 0, 0, 0, 0, &a);
  u32 created = 0, queued = 0;
  const u64 h = asset_add_entry(assets, &key, nullptr, nullptr, 0, &created, &queued);
  AssetEntry* e = asset_get_entry(assets, h);
  e->state = ASSET_STATE_READY;
  e->data = e->bytes = index;
  e->size = (u32)index->header.asset_size;
  asset_system_unlock(assets);
  return h;
}

TEST(UiFamilies, TextsOfACookedFamilyMeasureWithTheStyleTheyAskFor) {
  AssetSystem* assets = test_assets();
  UISystem* ui = ui_of(assets);
  TestIndexDesc regular, bold;
  regular.glyphs = {{'A', 0.5f}};
  bold.glyphs = {{'A', 0.7f}};
  UIFontFamily* f = ui_family_get(ui, ui_load_family(ui, "ashwick/fonts/test/styles.qnt"));
  ASSERT_NE(f, nullptr);
  const u32 family_slot = (u32)(f - ui->fonts.families.dense);
  f->styles[0] = {};
  f->styles[0].weight = 400;
  f->styles[0].font_asset = ready_index_asset(assets, "fonts/test/regular.qna", test_index(regular));
  f->styles[1] = {};
  f->styles[1].weight = 700;
  f->styles[1].font_asset = ready_index_asset(assets, "fonts/test/bold.qna", test_index(bold));
  f->style_count = 2;
  auto width = [&](u32 weight_hundreds) {
    TrellisTextConfig c = text_config();
    c.font_size = 10;
    c.font_id = (u16)(0x8000u | family_slot << 9 | weight_hundreds);
    return ui_measure_text(TrellisStringSlice{1, "A", "A"}, &c, ui).width;
  };
  EXPECT_FLOAT_EQ(width(4), 5);
  EXPECT_FLOAT_EQ(width(8), 7);
  EXPECT_FLOAT_EQ(width(0), 5);  // weight 0 counts as 400
  // The style's font was made once and records the family it was reached through.
  const u64 font = f->styles[1].font;
  EXPECT_FLOAT_EQ(width(7), 7);
  EXPECT_EQ(f->styles[1].font, font);
  EXPECT_EQ(handle_array_get(&ui->fonts.slots, font)->style_key, ui_style_key(700, 0, 0));
}


void window_640x360(UIWindowMetrics* m) { *m = UIWindowMetrics{640, 360, 1.0f}; }

// The font ids one UI frame declares its texts with, in the family style of that font id.
std::vector<u16> declared_font_ids(UISystem* ui, u16 font_id, const std::vector<const char*>& texts) {
  ui_set_window_metrics_callback(window_640x360);
  ui_begin_frame(ui, nullptr, 1.0f / 60.0f);
  for (const char* t : texts) {
    trellis_element_open();
    UIElementStyle e = {};
    ui_configure_element(&e);
    UITextStyle st = {};
    st.font_size = 10;
    st.family_given = 1;
    st.family_slot = (font_id >> 9) & 63;
    st.weight = (u16)((font_id & 15u) * 100u);
    ui_text_element(trellis_string(t), &st);
    trellis_element_close();
  }
  ui_end_frame(ui);
  ui_set_window_metrics_callback(nullptr);
  std::vector<u16> ids;
  const TrellisRenderCommand* cmds = (const TrellisRenderCommand*)ui->render_commands.records;
  for (i32 i = 0; i < ui->render_commands.length; i++)
    if (cmds[i].type == TRELLIS_RENDER_TEXT) ids.push_back(cmds[i].data.text.font_id);
  return ids;
}

// A text of a cooked family is set in font 0 until every glyph it draws is on a resident page:
// a text whose glyphs are all on the first page takes the family when that page arrives, one
// with a glyph on the second page waits for it (and asks for it). No page is ever drawn as a
// missing glyph in the family's place.
TEST(UiFamilies, AFamilyTextKeepsFontZeroUntilEveryPageItDrawsFromIsResident) {
  AssetSystem* assets = test_assets();
  UISystem* ui = ui_of(assets);
  TestIndexDesc plain;
  plain.glyphs = {{'A', 0.5f}, {'B', 0.5f}, {' ', 0.25f}};
  ui->fonts.slots.dense[0].index = test_index(plain);  // font 0 arrives at once
  TestIndexDesc bold;
  bold.glyphs = {{'A', 0.6f, 0, 0, 0}, {'B', 0.6f, 0, 0, 1}, {' ', 0.3f}};
  bold.pages = {"fonts/test/bold_0.qnp", "fonts/test/bold_1.qnp"};
  const u64 family = ui_load_family(ui, "ashwick/fonts/test/paged.qnt");
  UIFontFamily* f = ui_family_get(ui, family);
  ASSERT_NE(f, nullptr);
  f->styles[0] = {};
  f->styles[0].weight = 700;
  f->styles[0].font_asset = ready_index_asset(assets, "fonts/test/paged_bold.qna", test_index(bold));
  f->style_count = 1;
  const u16 id = (u16)(0x8000u | (u32)(f - ui->fonts.families.dense) << 9 | 7u);
  UIFontStyle* style = &f->styles[0];
  ASSERT_NE(ui_family_style(ui, family, 700), nullptr);  // makes the style's font
  UIFontSlot* font = handle_array_get(&ui->fonts.slots, style->font);
  ASSERT_NE(font, nullptr);
  const std::vector<const char*> texts = {"A A", "AB"};
  auto page_arrives = [&](u32 page) {
    static const UIFontPageBlobAsset kNoPixels = {};
    font->page_requests[page] = {ui, font, page};
    ready(ui_font_page_ready, (void*)&kNoPixels, &font->page_requests[page]);
  };
  // Before any page: every text in font 0.
  EXPECT_EQ(declared_font_ids(ui, id, texts), (std::vector<u16>{0, 0}));
  EXPECT_EQ(font->pages[1].state, (u32)UI_PAGE_NOT_LOADED);  // the first page decides alone
  page_arrives(0);
  EXPECT_EQ(declared_font_ids(ui, id, texts), (std::vector<u16>{id, 0}));
  EXPECT_EQ(font->pages[1].state, (u32)UI_PAGE_WANTED);  // "AB" asked for its second page
  declared_font_ids(ui, id, texts);
  EXPECT_EQ(font->pages[1].state, (u32)UI_PAGE_LOADING);
  page_arrives(1);
  EXPECT_EQ(declared_font_ids(ui, id, texts), (std::vector<u16>{id, id}));
  // What the layout measured is what the font id now names: the family's advances.
  const TrellisRenderCommand* cmds = (const TrellisRenderCommand*)ui->render_commands.records;
  EXPECT_FLOAT_EQ(cmds[1].box.width, 10 * 0.6f * 2);
}
}  // namespace
