// Text drawn by the renderer's feature "ui" on lavapipe, against an independent oracle: FreeType's
// unhinted rendering of the same face at HarfBuzz's glyph positions. The ink box (pixels of at
// least half coverage) must match within a pixel on every side.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>

#include "os/os_font.h"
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

// The face fontconfig gives for a pattern ("sans-serif", or a code point's charset).
std::pair<std::string, int> font_file(const char* family, u32 codepoint) {
  FcInit();
  FcPattern* p = FcPatternCreate();
  if (family) FcPatternAddString(p, FC_FAMILY, (const FcChar8*)family);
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

TrellisRenderCommand text_command(const char* s, f32 x, f32 y, f32 size, f32 baseline, TrellisColor c) {
  TrellisRenderCommand t = command(TRELLIS_RENDER_TEXT, x, y, 300, size * 1.5f);
  t.data.text.slice = {(i32)strlen(s), s, s};
  t.data.text.color = c;
  t.data.text.font_size = size;
  t.data.text.baseline = baseline;
  return t;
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
