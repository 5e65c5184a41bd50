// Text drawn by the renderer's feature "ui" on lavapipe, against an independent oracle: FreeType's
// unhinted rendering of the same face at HarfBuzz's glyph positions. The ink box (pixels of at
// least half coverage) must match within a pixel on every side.
#include <gtest/gtest.h>
#include <fontconfig/fontconfig.h>
#include <math.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>

#include "engine/font/font_runtime.h"
#include "os/os_font.h"
#include "ui_font_fixture.h"
#include "ui_gpu_fixture.h"

namespace {

struct InkBox {
  i32 x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive
  void add(i32 x, i32 y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  bool empty() const { return x1 < 0; }
};

std::ostream& operator<<(std::ostream& o, const InkBox& b) {
  return o << "(" << b.x0 << ", " << b.y0 << ") - (" << b.x1 << ", " << b.y1 << ")";
}

void expect_near(const InkBox& got, const InkBox& want, const char* what) {
  ASSERT_FALSE(got.empty()) << what;
  EXPECT_NEAR(got.x0, want.x0, 1) << what << " got " << got << " want " << want;
  EXPECT_NEAR(got.y0, want.y0, 1) << what << " got " << got << " want " << want;
  EXPECT_NEAR(got.x1, want.x1, 1) << what << " got " << got << " want " << want;
  EXPECT_NEAR(got.y1, want.y1, 1) << what << " got " << got << " want " << want;
}

// The face fontconfig gives for a pattern ("sans-serif", or a code point's charset, at a weight).
std::pair<std::string, int> font_file(const char* family, u32 codepoint, int opentype_weight = 0) {
  FcInit();
  FcPattern* p = FcPatternCreate();
  if (family) FcPatternAddString(p, FC_FAMILY, (const FcChar8*)family);
  if (opentype_weight) {
    FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(opentype_weight));
    FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
  }
  if (codepoint) {
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, codepoint);
    FcPatternAddCharSet(p, FC_CHARSET, cs);
    FcCharSetDestroy(cs);
  }
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result;
  FcPattern* m = FcFontMatch(nullptr, p, &result);
  FcChar8* file = nullptr;
  int index = 0;
  FcPatternGetString(m, FC_FILE, 0, &file);
  FcPatternGetInteger(m, FC_INDEX, 0, &index);
  std::pair<std::string, int> out{(const char*)file, index};
  FcPatternDestroy(m);
  FcPatternDestroy(p);
  return out;
}

// FreeType's unhinted coverage of the text shaped by HarfBuzz, pen from (x, baseline) at a size
// in pixels per em; the ink box of the pixels at half coverage or more.
InkBox oracle(const std::pair<std::string, int>& file, const char* text, f64 size, f64 x, f64 baseline, u32 w,
              u32 h) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, file.first.c_str(), file.second, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, (FT_UInt)size);
  hb_blob_t* blob = hb_blob_create_from_file(file.first.c_str());
  hb_face_t* hface = hb_face_create(blob, (unsigned)file.second);
  hb_font_t* font = hb_font_create(hface);  // positions in font units
  const f64 upem = hb_face_get_upem(hface);
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf8(buf, text, -1, 0, -1);
  hb_buffer_guess_segment_properties(buf);
  hb_shape(font, buf, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  std::vector<f32> cover(w * h, 0);
  f64 pen = x;
  for (unsigned i = 0; i < n; ++i) {
    const f64 gx = pen + pos[i].x_offset * size / upem, gy = baseline - pos[i].y_offset * size / upem;
    const f64 ix = floor(gx), iy = floor(gy);
    FT_Vector delta = {(FT_Pos)lround((gx - ix) * 64), (FT_Pos)lround(-(gy - iy) * 64)};
    FT_Set_Transform(face, nullptr, &delta);
    EXPECT_EQ(FT_Load_Glyph(face, info[i].codepoint, FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    for (u32 r = 0; r < bm.rows; ++r)
      for (u32 c = 0; c < bm.width; ++c) {
        const i64 px = (i64)ix + face->glyph->bitmap_left + c, py = (i64)iy - face->glyph->bitmap_top + r;
        if (px < 0 || py < 0 || px >= (i64)w || py >= (i64)h) continue;
        f32& v = cover[py * w + px];
        v = std::min(1.0f, v + bm.buffer[r * bm.pitch + c] / 255.0f);
      }
    pen += pos[i].x_advance * size / upem;
  }
  InkBox box;
  for (u32 y = 0; y < h; ++y)
    for (u32 x2 = 0; x2 < w; ++x2)
      if (cover[y * w + x2] >= 0.5f) box.add((i32)x2, (i32)y);
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(hface);
  hb_blob_destroy(blob);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return box;
}

struct UiTextFrames : UiGpuFrames {
  static constexpr u32 W = 320, H = 64;
  void SetUp() override {
    GpuTest::SetUp();
    open(W, H);
    static u64 stand_in;  // font 0 comes from the platform; the asset system is never used
    make_ui({}, (AssetSystem*)&stand_in);
  }
  // Pixels whose red channel says half coverage or more of white over black (an sRGB target).
  InkBox ink(u32 channel = 0, u8 threshold = 188) const {
    InkBox b;
    for (u32 y = 0; y < height; ++y)
      for (u32 x = 0; x < width; ++x)
        if (at(x, y)[channel] >= threshold) b.add((i32)x, (i32)y);
    return b;
  }
};

TEST_F(UiTextFrames, LatinTextMatchesFreeTypeAtHarfBuzzPositions) {
  const char* s = "AVA Wavy fj 42";
  TrellisTextConfig cfg = {};
  cfg.font_size = 32;
  const TrellisDimensions d = ui_measure_text(TrellisStringSlice{(i32)strlen(s), s, s}, &cfg, ui);
  ASSERT_FLOAT_EQ(d.baseline, 30);
  draw({text_command(s, 10, 4, 32, d.baseline, {255, 255, 255, 255})}, "ui_text_latin", 3);
  EXPECT_EQ(ui->draw->glyphs.count, 11u);  // spaces stage nothing
  expect_near(ink(), oracle(font_file("sans-serif", 0), s, 32, 10, 34, W, H), "latin");
}

TEST_F(UiTextFrames, FallbackTextMatchesTheFaceFontconfigGives) {
  capture_logs();
  const char* s = "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";  // 漢字テスト
  TrellisTextConfig cfg = {};
  cfg.font_size = 32;
  const TrellisDimensions d = ui_measure_text(TrellisStringSlice{(i32)strlen(s), s, s}, &cfg, ui);
  EXPECT_EQ(count_lines_containing("ui font fallback: os-system opened the platform's face for U+6F22 in "), 1u);
  draw({text_command(s, 10, 4, 32, d.baseline, {255, 255, 255, 255})}, "ui_text_fallback", 3);
  expect_near(ink(), oracle(font_file(nullptr, 0x6F22), s, 32, 10, 4 + d.baseline, W, H), "fallback");
  EXPECT_EQ(count_lines_containing("opened the platform's face for U+6F22 in "), 1u);
}

}  // namespace

namespace {

// Staging against small cooked fonts whose pages are real textures: font 0 of a UI without an
// asset system, so nothing is requested from outside.
struct UiGlyphStaging : UiGpuFrames {
  std::vector<GpuTexture> textures;
  void SetUp() override {
    GpuTest::SetUp();
    open(64, 32);
  }
  // The pages' textures are the UI's once a page holds them: its GPU release destroys them.
  void TearDown() override {
    UiGpuFrames::TearDown();
  }
  UIFontSlot* cooked(TestIndexDesc t, u32 resident_pages, UIInitDesc d = {}) {
    make_ui(d);
    test_cooked_slot(ui, test_index(t));
    UIFontSlot* s = &ui->fonts.slots.dense[0];
    ui_font_pages_init(ui, s);
    for (u32 k = 0; k < resident_pages; ++k) {
      std::vector<u8> pixels(16 * 4, 255);
      GpuTextureDesc td = {};
      td.data = pixels.data();
      td.data_size = (u32)pixels.size();
      td.data_type = 5;
      td.width = td.height = 4;
      textures.push_back(gpu_make_texture(&td));
      s->pages[k].texture = (u64)textures.back().gen << 32 | textures.back().idx;
      s->pages[k].state = UI_PAGE_RESIDENT;
    }
    return s;
  }
  const UIGlyphInstance* glyphs() const { return (const UIGlyphInstance*)ui->draw->glyphs.records; }
  u32 glyph_draws() const {
    u32 n = 0;
    for (u32 i = 0; i < ui->draw->commands.count; ++i) n += ((UIDrawCommand*)ui->draw->commands.records)[i].kind == UI_DRAW_GLYPHS;
    return n;
  }
};

TestGlyph drawn(u32 cp, f32 advance, u32 page = 0) {
  TestGlyph g = {cp, advance};
  g.page = page;
  return g;
}

TestIndexDesc two_page_font() {
  TestIndexDesc t;
  t.glyphs = {drawn('A', 0.5f, 0), drawn('B', 0.6f, 1), drawn('C', 0.7f, 2), drawn(0x2026, 0.9f, 0),
              drawn(0xFFFD, 0.8f, 0)};
  t.pages = {"p0", "p1", "p2"};
  return t;
}

TEST_F(UiGlyphStaging, GroupsByPageEllipsisIgnorablesAndTheReplacementGlyph) {
  cooked(two_page_font(), 2);
  // Two pages: two groups in order of first appearance, glyphs in order within each.
  std::vector<TrellisRenderCommand> cmds = {text_command("ABAB", 0, 0, 10, 8, {255, 255, 255, 255})};
  draw(cmds, "ui_text_groups");
  ASSERT_EQ(ui->draw->glyphs.count, 4u);
  const f32 xs[4] = {0, 11, 5, 16};  // A A B B at pens 0, 11, 5, 16 (advances 5 and 6)
  for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(glyphs()[i].x, xs[i]) << i;
  EXPECT_EQ(glyph_draws(), 2u);

  // A line cut at the end: its letters, then the ellipsis right after the measured width.
  TrellisRenderCommand cut = text_command("AB", 0, 0, 10, 8, {255, 255, 255, 255});
  cut.data.text.truncated = 1;
  cut.data.text.letter_spacing = 1;
  draw({cut}, "ui_text_ellipsis");
  ASSERT_EQ(ui->draw->glyphs.count, 3u);
  // Grouped by page: A and the ellipsis (at the width 5 + 1 + 6 + 1), then B after A and the spacing.
  EXPECT_FLOAT_EQ(glyphs()[1].x, 13);
  EXPECT_FLOAT_EQ(glyphs()[2].x, 6);

  // U+200B and controls stage nothing and draw nothing.
  draw({text_command("\xE2\x80\x8B\x01\x7F", 0, 0, 10, 8, {255, 255, 255, 255})}, "ui_text_nothing");
  EXPECT_EQ(ui->draw->glyphs.count, 0u);
  EXPECT_EQ(glyph_draws(), 0u);

  // C's page 2 is not loaded: U+FFFD from page 0 in its place, the pen moving by C's advance;
  // page 2 is wanted.
  draw({text_command("CA", 0, 0, 10, 8, {255, 255, 255, 255})}, "ui_text_replacement");
  ASSERT_EQ(ui->draw->glyphs.count, 2u);
  EXPECT_FLOAT_EQ(glyphs()[1].x, 7);
  EXPECT_EQ(ui->fonts.slots.dense[0].pages[2].state, (u32)UI_PAGE_WANTED);
  EXPECT_EQ(glyph_draws(), 1u);  // both on page 0
}

TEST_F(UiGlyphStaging, ARunPastTheCeilingDrawsInBatchesWithOneWarning) {
  UIInitDesc d = {};
  d.max_glyphs = 4096;
  d.initial_glyphs = 8192;
  TestIndexDesc t;
  t.glyphs = {drawn('A', 0.5f)};
  cooked(t, 1, d);
  static std::string text(5000, 'A');
  capture_logs();
  draw({text_command(text.c_str(), 0, 0, 1, 1, {255, 255, 255, 255})}, "ui_text_batches");
  EXPECT_EQ(ui->draw->glyph_runs.count, 2u);
  EXPECT_EQ(ui->draw->glyphs.count, 5000u);
  EXPECT_EQ(((UIQuadRun*)ui->draw->glyph_runs.records)[0].count, 4096u);
  capture_logs();
  std::vector<TrellisRenderCommand> again = {text_command(text.c_str(), 0, 0, 1, 1, {255, 255, 255, 255})};
  frame(again);
  EXPECT_EQ(count_lines_containing("ui glyph staging: a text run past the 4096 glyph ceiling (UIInitDesc.max_glyphs) "
                                   "draws in batches"),
            1u);
}

TEST_F(UiGlyphStaging, TheGlyphBufferIsSizedForTheFramesText) {
  UIInitDesc d = {};
  d.max_glyphs = 4096;
  TestIndexDesc t;
  t.glyphs = {drawn('A', 0.5f)};
  cooked(t, 1, d);
  ASSERT_EQ(ui->glyph_buffer.capacity, 1024u);
  struct Case {
    u32 bytes, capacity;
  };
  for (Case c : {Case{1200, 2048}, Case{3000, 3000}}) {
    ui->glyph_buffer.capacity = 1024;
    ui->glyph_buffer.last_append_frame = ~0ull;
    capture_logs();
    const std::string letters(c.bytes, 'A');
    ui_begin_frame(ui, nullptr, 0);
    TrellisTextConfig cfg = text_config();
    cfg.font_size = 1;
    text(letters.c_str(), cfg);
    ui_end_frame(ui);
    EXPECT_EQ(ui->glyph_buffer.capacity, c.capacity);
    EXPECT_EQ(count_lines_containing("ui: grew glyph buffer to " + std::to_string(c.capacity) + " elements"), 1u);
    ui_end_frame_drawing(ui);
  }
}

}  // namespace

namespace {

// The first frame of a fresh UI draws its text in font 0, the system font (the only font here):
// every printable ASCII glyph, the last of them included, has its quad on frame 1.
TEST_F(UiTextFrames, TheFirstFrameDrawsItsTextInFontZero) {
  const char* text = "Quit? Settings {0-9} ~";
  std::vector<TrellisRenderCommand> cmds = {text_command(text, 0, 0, 14, 30, {255, 255, 255, 255})};
  frame(cmds);
  u32 inked = 0;
  for (const char* c = text; *c; ++c) inked += *c != ' ';
  EXPECT_EQ(ui->draw->glyphs.count, inked);
  const UIFontChoice c = ui_font_choose(ui, 0, nullptr);
  ASSERT_NE(c.slot, nullptr);
  EXPECT_EQ(c.slot, &ui->fonts.slots.dense[0]);
  EXPECT_NE(c.slot->runtime, nullptr) << "font 0 is the run-time face of the system font";
  const MsdfGlyph* tilde = ui_font_find_glyph(c.slot->index, '~');
  ASSERT_NE(tilde, nullptr);
  EXPECT_EQ(tilde->resident, 1u);
  EXPECT_NE(font_runtime_page_texture(c.slot->runtime, tilde->page).gen, 0u);
}

// Printable ASCII is made before the first frame; a glyph beyond it is made when first seen.
TEST_F(UiTextFrames, ARunTimeGlyphSeenFirstLeavesItsGap) {
  draw({text_command("Q", 0, 0, 32, 30, {255, 255, 255, 255})}, "ui_text_q", 3);
  std::vector<TrellisRenderCommand> cmds = {text_command("Q\xC3\x96Q", 0, 0, 32, 30, {255, 255, 255, 255})};
  frame(cmds);
  ASSERT_EQ(ui->draw->glyphs.count, 2u);  // the O with diaeresis is asked for, not drawn
  const UIFontChoice c = ui_font_choose(ui, 0, nullptr);
  const f32 qz = ui_measure_run(ui, &c, (const u8*)"Q\xC3\x96", 3, 32, 0, nullptr, nullptr);
  const MsdfGlyph* q = ui_font_find_glyph(c.slot->index, 'Q');
  const f32 second_q = ((const UIGlyphInstance*)ui->draw->glyphs.records)[1].x;
  EXPECT_NEAR(second_q, qz + q->plane_left * 32, 1e-3);
  for (u32 i = 0; i < 3 && ui->draw->glyphs.count < 3; ++i) frame(cmds);
  EXPECT_EQ(ui->draw->glyphs.count, 3u);  // the line did not move
  EXPECT_NEAR(((const UIGlyphInstance*)ui->draw->glyphs.records)[2].x, second_q, 1e-3);
}

// One frame whose layout declares the text at the top left in the style; its text command.
TrellisRenderCommand declared_frame(UiTextFrames* t, const char* s, const UITextStyle& style) {
  gpu_begin_frame();
  ui_update_fonts(t->ui);
  ui_begin_frame(t->ui, nullptr, 0.016f);
  trellis_element_open();
  UIElementStyle e = {};
  ui_configure_element(&e);
  ui_text_element(trellis_string(s), &style);
  trellis_element_close();
  ui_end_frame(t->ui);
  TrellisRenderCommand text = {};
  const TrellisRenderCommand* cmds = (const TrellisRenderCommand*)t->ui->render_commands.records;
  for (i32 i = 0; i < t->ui->render_commands.length; i++)
    if (cmds[i].type == TRELLIS_RENDER_TEXT) text = cmds[i];
  RendererBeginFrameDesc f = {};
  f.camera = &t->camera;
  renderer_draw_frame(t->r, &f);
  gpu_end_frame();
  gpu_wait_idle();
  t->read("ui_text_family_switch");
  return text;
}

// A text of a family whose glyphs are not made yet is drawn in font 0 on its first frame, every
// glyph of it (not a gap, not a box); the family's glyphs are asked for then, and the frame
// after they are made the text is drawn in the family. Each frame's ink matches FreeType's
// rendering of the face the text is set in.
TEST_F(UiTextFrames, AFamilyTextIsDrawnInFontZeroUntilItsGlyphsAreMade) {
  // The text programs are made on font 0's glyphs first, so the frames below draw at once.
  draw({text_command("Q", 0, 0, 32, 30, {255, 255, 255, 255})}, "ui_text_q", 3);
  const u64 family = ui_family_register_os(ui, nullptr, nullptr);
  ASSERT_NE(ui_family_get(ui, family), nullptr);
  UITextStyle style = {};
  style.font_size = 32;
  style.color = {255, 255, 255, 255};
  style.family_given = 1;
  style.family_slot = (i32)(ui_family_get(ui, family) - ui->fonts.families.dense);
  style.weight = 700;  // the bold face: a run-time face of its own, none of its glyphs made
  const u16 bold_id = ui_text_font_id(&style);
  const UIFontChoice bold = ui_font_choose(ui, bold_id, nullptr);
  ASSERT_TRUE(bold.slot && bold.slot->runtime && bold.slot != &ui->fonts.slots.dense[0]);
  const char* s = "Wavy 42";
  const u32 inked = 6;
  TrellisRenderCommand cmd = declared_frame(this, s, style);
  EXPECT_EQ(cmd.data.text.font_id, 0u);
  EXPECT_EQ(ui->draw->glyphs.count, inked);
  expect_near(ink(), oracle(font_file("sans-serif", 0), s, 32, cmd.box.x, cmd.box.y + cmd.data.text.baseline, W, H),
              "font 0 before the family's glyphs are made");
  u32 frames = 1;
  while (cmd.data.text.font_id == 0 && frames < 10) {
    cmd = declared_frame(this, s, style);
    frames++;
    EXPECT_EQ(ui->draw->glyphs.count, inked) << "frame " << frames;
  }
  EXPECT_EQ(frames, 2u) << "the family's glyphs are made on the frame after they were asked for";
  ASSERT_EQ(cmd.data.text.font_id, bold_id);
  expect_near(ink(), oracle(font_file("sans-serif", 0, 700), s, 32, cmd.box.x, cmd.box.y + cmd.data.text.baseline, W, H),
              "the family once its glyphs are made");
}

TEST_F(UiTextFrames, ANarrowShadowMovesTheInkBoxByItsOffset) {
  const char* s = "Wavy";
  draw({text_command(s, 10, 4, 32, 30, {255, 255, 255, 255})}, "ui_text_plain", 3);
  const InkBox plain = ink();
  UITextEffect effect = {};
  effect.tag = UI_TEXT_EFFECT_TAG;
  effect.shadows[0] = UITextShadow{255, 0, 0, 255, 4, 4, 0};
  effect.shadow_count = 1;
  TrellisRenderCommand shadowed = text_command(s, 10, 4, 32, 30, {255, 255, 255, 255});
  shadowed.user_data = &effect;
  draw({shadowed}, "ui_text_shadow");
  const InkBox both = ink();
  EXPECT_EQ(both.x0, plain.x0);
  EXPECT_EQ(both.y0, plain.y0);
  EXPECT_NEAR(both.x1, plain.x1 + 4, 1);
  EXPECT_NEAR(both.y1, plain.y1 + 4, 1);
  // The fill is drawn over the shadow: where both cover, white.
  const InkBox green = ink(1);
  EXPECT_NEAR(green.x1, plain.x1, 1);
}

TEST_F(UiTextFrames, AGradientFillsTheTextAndAClipPathCutsIt) {
  const char* s = "MMMMMMMM";
  UIGradient g = {};
  g.kind = 1;
  g.angle = 90;  // left to right across the 300-unit box
  g.stop_count = 2;
  g.stops[0] = {0, 255, 0, 0, 255};
  g.stops[1] = {1, 0, 0, 255, 255};
  UITextEffect effect = {};
  effect.tag = UI_TEXT_EFFECT_TAG;
  effect.gradient = &g;
  effect.gradient_paint_record = -1;
  TrellisRenderCommand t = text_command(s, 10, 4, 32, 30, {255, 255, 255, 255});
  t.user_data = &effect;
  draw({t}, "ui_text_gradient", 3);
  u32 left_red = 0, left_blue = 0, right_red = 0, right_blue = 0, white = 0;
  i32 last_ink = -1;
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) {
      const u8* c = at(x, y);
      if (c[0] < 128 && c[2] < 128) continue;
      last_ink = std::max(last_ink, (i32)x);
      white += c[1] > 128;
      if (x < 60) (c[0] > c[2] ? left_red : left_blue)++;
      if (x > 180) (c[0] > c[2] ? right_red : right_blue)++;
    }
  EXPECT_GT(left_red, 100u);
  EXPECT_EQ(left_blue, 0u);
  EXPECT_GT(right_blue, 100u);
  EXPECT_EQ(right_red, 0u);
  EXPECT_EQ(white, 0u);  // the gradient replaces the text colour
  EXPECT_GT(last_ink, 200);

  // A clip path over the left 100 pixels cuts the text there.
  nodes = {test_clip_node({0, 0, 100, 0, 100, 64, 0, 64})};
  t.clip_path_index = 1;
  draw({t}, "ui_text_gradient_clipped");
  i32 clipped_last = -1;
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x)
      if (at(x, y)[0] >= 128 || at(x, y)[2] >= 128) clipped_last = std::max(clipped_last, (i32)x);
  EXPECT_GE(clipped_last, 95);
  EXPECT_LE(clipped_last, 100);

  // A wide shadow under it is cut by the same clip: more red left of the edge, none past it.
  auto reddish = [&](u32 x0, u32 x1) {
    u32 n = 0;
    for (u32 y = 0; y < H; ++y)
      for (u32 x = x0; x < x1; ++x) n += at(x, y)[0] > 20;
    return n;
  };
  const u32 unshadowed = reddish(0, 100);
  effect.shadows[0] = UITextShadow{255, 0, 0, 255, 0, 0, 12};
  effect.shadow_count = 1;
  draw({t}, "ui_text_wide_shadow_clipped", 3);
  ASSERT_EQ(ui->draw->shadow_job_count, 1u);
  EXPECT_GT(reddish(0, 100), unshadowed + 200);
  EXPECT_EQ(reddish(101, W), 0u);
}

TEST_F(UiGlyphStaging, ShadowsLastToFirstThenOutlineThenFill) {
  TestIndexDesc t;
  t.glyphs = {drawn('A', 0.5f)};
  cooked(t, 1);
  UITextEffect effect = {};
  effect.tag = UI_TEXT_EFFECT_TAG;
  effect.shadows[0] = UITextShadow{0, 0, 0, 255, 1, 1, 0};
  effect.shadows[1] = UITextShadow{0, 0, 0, 255, 2, 2, 0.5f};
  effect.shadows[2] = UITextShadow{0, 0, 0, 255, 3, 3, 200};  // wide: not drawn from the glyphs
  effect.shadow_count = 3;
  // At size 100 half the distance range is 4 x 0.5 x 100 / 32 = 6.25 pixels.
  TrellisRenderCommand cmd = text_command("A", 0, 0, 100, 80, {255, 255, 255, 255});
  cmd.user_data = &effect;
  cmd.data.text.padding = 1;  // the outline's width
  draw({cmd}, "ui_text_passes");
  std::vector<std::pair<f32, f32>> passes;  // mode, offset x
  for (u32 i = 0; i < ui->draw->commands.count; ++i) {
    const UIDrawCommand& dc = ((UIDrawCommand*)ui->draw->commands.records)[i];
    if (dc.kind != UI_DRAW_GLYPHS) continue;
    const UIGlyphDrawRecord* r = (const UIGlyphDrawRecord*)dc.params;
    passes.push_back({r->constants.mode, r->offset[0]});
  }
  const std::vector<std::pair<f32, f32>> want = {{2, 2}, {2, 1}, {1, 0}, {0, 0}};
  EXPECT_EQ(passes, want);
}

}  // namespace

namespace {

TEST_F(UiGlyphStaging, ReleasingTheGpuDestroysEveryPageTexture) {
  UIFontSlot* s = cooked(two_page_font(), 2);
  ASSERT_EQ(textures.size(), 2u);
  ui_release_gpu(ui);
  for (u32 k = 0; k < 2; ++k) EXPECT_EQ(s->pages[k].texture, 0u) << "page " << k;
  // Both handles are dead now: destroying them again is refused as invalid.
  capture_logs();
  for (GpuTexture t : textures) gpu_destroy_texture(t);
  EXPECT_EQ(count_lines_containing("gpu_destroy_texture: invalid texture handle"), 2u);
}

}  // namespace

namespace {

TEST(UiTextShadowPlan, DownsampleAndWhatIsWide) {
  const struct {
    f32 sigma;
    u32 j;
  } cases[] = {{0, 1}, {3, 1}, {3.1f, 2}, {6, 2}, {6.5f, 4}, {48, 16}, {100, 16}};
  for (const auto& c : cases) EXPECT_EQ(ui_shadow_downsample(c.sigma), c.j) << c.sigma;
  UITextRunState s = {};
  s.scale_x = 1;
  s.half_range = 6.25f;
  s.outline_width = 100;
  UITextShadow none = {0, 0, 0, 255, 5, 5, 0};
  EXPECT_FALSE(ui_text_shadow_wide(&s, &none));  // blur 0 never, whatever the outline
  s.outline_width = 0;
  UITextShadow narrow = {0, 0, 0, 255, 0, 0, 4}, wide = {0, 0, 0, 255, 0, 0, 4.2f};
  EXPECT_FALSE(ui_text_shadow_wide(&s, &narrow));  // 3 sigma = 6 stays within 6.25
  EXPECT_TRUE(ui_text_shadow_wide(&s, &wide));
}

TEST_F(UiGlyphStaging, WideShadowPlanStopsAtTheAtlasAndTheJobLimit) {
  TestIndexDesc t;
  t.glyphs = {drawn('A', 0.5f)};
  cooked(t, 1);
  capture_logs();
  auto plan = [&](std::vector<TrellisRenderCommand>& cmds) {
    ui->render_commands = TrellisArrayHeader{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
    ui_text_shadow_plan(ui);
    ui->render_commands = TrellisArrayHeader{};
  };
  // Size 100 (half range 6.25), sigma 3: cells of (2 x 41 + 300) x (2 x 41 + 150), two a shelf,
  // 17 shelves in 4096 rows; the 35th and later shadows are skipped, one warning each.
  UITextEffect big = {};
  big.tag = UI_TEXT_EFFECT_TAG;
  big.shadow_count = 4;
  for (u32 i = 0; i < 4; ++i) big.shadows[i] = UITextShadow{0, 0, 0, 255, 0, 0, 6};
  std::vector<TrellisRenderCommand> cmds(10, text_command("A", 0, 0, 100, 80, {255, 255, 255, 255}));
  for (TrellisRenderCommand& c : cmds) c.user_data = &big;
  plan(cmds);
  const UIDrawState* d = ui->draw;
  ASSERT_EQ(d->shadow_job_count, 34u);
  EXPECT_EQ(d->shadow_jobs[0].width, 382u);
  EXPECT_EQ(d->shadow_jobs[0].height, 232u);
  EXPECT_EQ(d->shadow_jobs[1].x, 383u);
  EXPECT_EQ(d->shadow_jobs[2].y, 233u);
  EXPECT_LE(d->shadow_needed_height, 4096u);
  EXPECT_EQ(d->shadow_jobs[33].command, 8u);  // the earlier runs keep theirs
  EXPECT_EQ(count_lines_containing("ui: text-shadow atlas full, a shadow is skipped"), 6u);
  EXPECT_FLOAT_EQ(d->shadow_jobs[0].origin[0], -41);
  // Small runs: the 257th wide shadow stops the plan with one warning.
  UITextEffect small = big;
  for (u32 i = 0; i < 4; ++i) small.shadows[i].blur = 2;
  std::vector<TrellisRenderCommand> many(65, text_command("A", 0, 0, 10, 8, {255, 255, 255, 255}));
  for (TrellisRenderCommand& c : many) c.user_data = &small;
  plan(many);
  EXPECT_EQ(d->shadow_job_count, 256u);
  EXPECT_EQ(count_lines_containing("ui: more than 256 wide text-shadows this frame, the rest are skipped"), 1u);
}

TEST_F(UiGlyphStaging, QueuedTextPassesLeaveChangeRecords) {
  TestIndexDesc t;
  t.glyphs = {drawn('A', 0.5f)};
  UIFontSlot* slot = cooked(t, 1);
  MsdfGlyph* a = (MsdfGlyph*)ui_font_find_glyph(slot->index, 'A');  // give the glyph some ink
  a->plane_left = 0.05f, a->plane_right = 0.45f, a->plane_bottom = 0, a->plane_top = 0.7f;
  ui->immediate_layers = 0;
  UITextEffect effect = {};
  effect.tag = UI_TEXT_EFFECT_TAG;
  effect.shadows[0] = UITextShadow{0, 0, 0, 255, 2, 2, 0};
  effect.shadow_count = 1;
  std::vector<TrellisRenderCommand> cmds = {text_command("AA", 0, 0, 20, 16, {255, 255, 255, 255})};
  cmds[0].user_data = &effect;
  auto records = [&]() {
    frame(cmds);
    const UIHashRecord* r = (const UIHashRecord*)ui->draw->hash_records.records;
    return std::vector<UIHashRecord>(r, r + ui->draw->hash_records.count);
  };
  draw(cmds, "ui_text_queued");  // until the page's texture is ready (queued: nothing is drawn)
  const std::vector<UIHashRecord> first = records();
  ASSERT_EQ(first.size(), 2u);  // the shadow pass, then the fill
  EXPECT_EQ(first[0].command, 0u);
  EXPECT_EQ(first[1].command, 1u);
  EXPECT_LT(first[1].bounds[0], first[0].bounds[0]);  // the shadow is moved by (2, 2)
  const std::vector<UIHashRecord> again = records();
  EXPECT_EQ(again[0].hash, first[0].hash);
  EXPECT_EQ(again[1].hash, first[1].hash);
  cmds[0].data.text.color = {255, 0, 0, 255};  // the fill's colour only
  const std::vector<UIHashRecord> red = records();
  EXPECT_EQ(red[0].hash, first[0].hash);
  EXPECT_NE(red[1].hash, first[1].hash);
}

TEST_F(UiTextFrames, AWideShadowSpreadsPastTheInkAndRedrawsOnlyWhenItChanges) {
  const char* s = "Wavy";
  draw({text_command(s, 40, 14, 24, 22, {255, 255, 255, 255})}, "ui_text_plain_small", 3);
  const InkBox plain = ink(1);  // white text: green shows the fill alone
  UITextEffect effect = {};
  effect.tag = UI_TEXT_EFFECT_TAG;
  effect.shadows[0] = UITextShadow{255, 0, 0, 255, 0, 0, 12};  // sigma 6: J 2
  effect.shadow_count = 1;
  TrellisRenderCommand shadowed = text_command(s, 40, 14, 24, 22, {255, 255, 255, 255});
  shadowed.user_data = &effect;
  draw({shadowed}, "ui_text_wide_shadow", 3);
  ASSERT_EQ(ui->draw->shadow_job_count, 1u);
  EXPECT_EQ(ui->draw->shadow_jobs[0].inv_j, 0.5f);
  const InkBox red = ink(0, 20);
  EXPECT_LE(red.x0, plain.x0 - 6);
  EXPECT_GE(red.x1, plain.x1 + 6);
  EXPECT_LE(red.y0, plain.y0 - 6);
  EXPECT_GE(red.y1, plain.y1 + 6);
  expect_near(ink(1), plain, "the fill over it");
  // Blurred: beside the word the red falls off smoothly, no step of more than a third.
  const u32 y = (u32)(plain.y0 + plain.y1) / 2;
  for (i32 x = plain.x1 + 1; x < plain.x1 + 14; ++x) {
    EXPECT_LE(at(x + 1, y)[0], at(x, y)[0]) << x;
    EXPECT_LE(at(x, y)[0] - at(x + 1, y)[0], 85) << x;
  }
  // Unchanged, or moved by whole pixels: the cell keeps its pixels. Another alpha redraws it.
  const u32 rendered = ui->draw->shadow_cells_rendered;
  std::vector<TrellisRenderCommand> frame_cmds = {shadowed};
  frame(frame_cmds);
  frame_cmds[0].box.x += 3;
  frame(frame_cmds);
  EXPECT_EQ(ui->draw->shadow_cells_rendered, rendered);
  frame_cmds[0].data.text.color.a = 200;
  frame(frame_cmds);
  EXPECT_EQ(ui->draw->shadow_cells_rendered, rendered + 1);
}

}  // namespace
