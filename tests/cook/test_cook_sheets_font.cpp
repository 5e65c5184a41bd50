// The interface sheets (their sizes and cells as the HUD widgets crop them; each is also written
// as a PNG beside the test for a person to look at) and the UI font family's glyphs and page.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <string>

#include "codecs/ktx.h"
#include "cook_fixture.h"
#include "engine/assets/asset_blobs.h"
#include "engine/font/font_blob.h"
#include "lib/memory.h"

namespace {

struct Image {
  u32 w = 0, h = 0;
  std::vector<u8> px;
  const u8* at(u32 x, u32 y) const { return &px[((size_t)y * w + x) * 4]; }
};

Image sheet(const std::string& name) {
  Image img;
  const std::vector<u8> ktx =
      unzstd(read_whole_file<std::vector<u8>>(cooked_tree().root + "/" + name + "_rgba8.ktx.zst"));
  Arena* arena = ARENA_CREATE(QN_MB(16), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  KtxInfo info{};
  if (ktx_parse(ktx.data(), (u32)ktx.size(), &info, &a) && info.gl_internal_format == 0x8058 && info.mip_count == 1) {
    img.w = info.width;
    img.h = info.height;
    img.px.assign(info.mips[0].data, info.mips[0].data + (size_t)img.w * img.h * 4);
  }
  arena_destroy(arena);
  return img;
}

void save_png(const std::string& path, const Image& img) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (!setjmp(png_jmpbuf(p))) {
    png_init_io(p, f);
    png_set_IHDR(p, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    for (u32 y = 0; y < img.h; y++) png_write_row(p, img.at(0, y));
    png_write_end(p, nullptr);
  }
  png_destroy_write_struct(&p, &info);
  fclose(f);
}

// How many pixels of a box differ clearly from the box's top-left pixel.
u32 drawn_pixels(const Image& img, u32 x0, u32 y0, u32 x1, u32 y1) {
  const u8* ref = img.at(x0, y0);
  u32 n = 0;
  for (u32 y = y0; y < y1; ++y)
    for (u32 x = x0; x < x1; ++x) {
      const u8* p = img.at(x, y);
      n += std::abs(p[0] - ref[0]) + std::abs(p[1] - ref[1]) + std::abs(p[2] - ref[2]) > 60;
    }
  return n;
}

}  // namespace

TEST(CookSheets, SheetsHaveTheLayoutsTheWidgetsCrop) {
  ASSERT_TRUE(cooked_tree().error.empty()) << cooked_tree().error;
  struct Case {
    const char* name;
    u32 w, h;
  };
  const Case cases[] = {{"dunmorvale/directives/cards", 990, 200},
                        {"dunmorvale/crew", 354, 222},
                        {"dunmorvale/gauntlet/bosses", 512, 864},
                        {"dunmorvale/blueprints/modules", 512, 768}};
  for (const Case& c : cases) {
    const Image img = sheet(c.name);
    ASSERT_EQ(img.w, c.w) << c.name;
    ASSERT_EQ(img.h, c.h) << c.name;
    std::string file = std::string("sheet_") + (strrchr(c.name, '/') + 1) + ".png";
    save_png(file, img);
    for (size_t i = 3; i < img.px.size(); i += 4) ASSERT_EQ(img.px[i], 255) << c.name << ": sheets are opaque";
  }
  // Cards: three 330-wide cards, each with art in its middle.
  const Image cards = sheet("dunmorvale/directives/cards");
  for (u32 k = 0; k < 3; ++k) EXPECT_GT(drawn_pixels(cards, 330 * k + 100, 60, 330 * k + 230, 180), 1000u) << "card " << k;
  // Modules: 22 drawn cells of 128 in 4 columns, the last two cells of row 5 empty.
  const Image modules = sheet("dunmorvale/blueprints/modules");
  for (u32 d = 0; d < 24; ++d) {
    const u32 x = (d % 4) * 128, y = (d / 4) * 128;
    const u32 n = drawn_pixels(modules, x, y, x + 128, y + 128);
    if (d < 22) EXPECT_GT(n, 1500u) << "module " << d;
    else EXPECT_EQ(n, 0u) << "cell " << d << " holds no module";
  }
  // Crew: a face fills the middle of each portrait crop: its centre differs from the room.
  const Image crew = sheet("dunmorvale/crew");
  const u32 crops[3][3] = {{190, 40, 76}, {101, 46, 76}, {278, 49, 73}};
  for (const auto& c : crops) {
    const u8* mid = crew.at(c[0] + c[2] / 2, c[1] + c[2] / 2);
    const u8* room = crew.at(c[0] + 1, c[1] + 1);
    EXPECT_GT(std::abs(mid[0] - room[0]) + std::abs(mid[1] - room[1]) + std::abs(mid[2] - room[2]), 100)
        << "crop at " << c[0];
  }
  // Bosses: three 16:9 pictures, each with a figure in its middle.
  const Image bosses = sheet("dunmorvale/gauntlet/bosses");
  for (u32 d = 0; d < 3; ++d) EXPECT_GT(drawn_pixels(bosses, 0, 288 * d + 20, 512, 288 * d + 268), 5000u) << d;
}

TEST(CookFont, StylesHoldTheInterfaceGlyphsOnTheirPage) {
  ASSERT_TRUE(cooked_tree().error.empty()) << cooked_tree().error;
  for (const char* style : {"rajdhani_400", "rajdhani_700"}) {
    SCOPED_TRACE(style);
    const std::string base = cooked_tree().root + "/ashwick/fonts/rajdhani/" + style;
    const auto index_bytes = read_whole_file<std::vector<u8>>(base + ".qna");
    ASSERT_EQ(font_index_check(index_bytes.data(), index_bytes.size(), 0), nullptr);
    const UIFontBlobAsset* index = (const UIFontBlobAsset*)index_bytes.data();
    EXPECT_GT(index->kern_class1_count, 1u) << "the face's kerning came along";
    EXPECT_GT(index->metrics.line_height, 1.0f);
    u32 pages = 0;
    const StringBlob* paths = (const StringBlob*)font_blob_elements(&index->page_paths, 8, "StringBlob", &pages);
    ASSERT_EQ(pages, 1u);
    u32 len = 0;
    const char* page_path = blob_string_get(&paths[0], &len);
    EXPECT_EQ(std::string(page_path, len), std::string("cooked/ashwick/fonts/rajdhani/") + style + "_page0.qna");

    const std::vector<u8> page_bytes = unzstd(read_whole_file<std::vector<u8>>(base + "_page0.qna.zst"));
    ASSERT_EQ(page_bytes.size(), sizeof(UIFontPageBlobAsset) + FONT_PAGE_PIXEL_BYTES);
    const u8* pixels = page_bytes.data() + sizeof(UIFontPageBlobAsset);

    // Every printable ASCII letter and digit has a resident glyph whose atlas box holds a
    // distance field that crosses the edge (some texels inside, some outside).
    for (u32 cp : {(u32)'A', (u32)'g', (u32)'0', (u32)'W', 0xE9u, 0x2014u}) {
      const i32 row = font_index_find_glyph(index, cp);
      ASSERT_GE(row, 0) << cp;
      u32 count = 0;
      const MsdfGlyph* g = (const MsdfGlyph*)font_blob_elements(&index->glyphs, sizeof(MsdfGlyph), "MsdfGlyph", &count);
      const MsdfGlyph& glyph = g[row];
      ASSERT_EQ(glyph.resident, 1u) << cp;
      EXPECT_GT(glyph.advance, 0.2f);
      EXPECT_LT(glyph.atlas_left, glyph.atlas_right);
      EXPECT_LT(glyph.atlas_bottom, glyph.atlas_top);
      u32 inside = 0, outside = 0;
      for (u32 y = (u32)glyph.atlas_bottom; y < (u32)glyph.atlas_top; ++y)
        for (u32 x = (u32)glyph.atlas_left; x < (u32)glyph.atlas_right; ++x) {
          const u8* t = pixels + ((size_t)y * FONT_PAGE_SIZE + x) * 4;
          const u32 med = std::max(std::min(t[0], t[1]), std::min(std::max(t[0], t[1]), t[2]));
          (med > 127 ? inside : outside)++;
        }
      EXPECT_GT(inside, 10u) << cp;
      EXPECT_GT(outside, 10u) << cp;
    }
    // A space advances without a cell.
    const i32 space = font_index_find_glyph(index, ' ');
    ASSERT_GE(space, 0);
    u32 count = 0;
    const MsdfGlyph* g = (const MsdfGlyph*)font_blob_elements(&index->glyphs, sizeof(MsdfGlyph), "MsdfGlyph", &count);
    EXPECT_EQ(g[space].resident, 0u);
    EXPECT_GT(g[space].advance, 0.1f);
  }
}
