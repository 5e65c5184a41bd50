// Glyph pages of run-time faces against FreeType's outlines: every texel of a glyph's cell,
// mapped back to font units through its row's plane and atlas bounds, is inside exactly where
// FreeType's fill is, and its alpha holds the true distance near the outline.
#include <gtest/gtest.h>

#include "font_runtime_util.h"
#include "msdf_test_util.h"

namespace {

struct PageReport {
  u32 glyphs = 0, sign_errors = 0, near = 0, near_close = 0;
  std::string first;
};

void check_pages_against_freetype(const char* path, u32 face_index, const std::vector<u32>& cps, u32 min_glyphs) {
  std::vector<u8> bytes = read_whole_file<std::vector<u8>>(path);
  ASSERT_FALSE(bytes.empty()) << path;
  TempDir cache("qn_font_pages");  // a cache keeps the CPU copy of the page
  FontRuntime* f = font_runtime_create(os_font_from_bytes(bytes, face_index), nullptr, cache.c_str(), 5);
  ASSERT_NE(f, nullptr) << path;
  for (u32 cp : cps) {
    i32 row = font_index_find_glyph(f->index, cp);
    if (row >= 0) font_runtime_request_glyph(f, (u32)row);
  }
  drain(f);
  FT_Library lib;
  FT_Face ft;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), (FT_Long)bytes.size(), face_index, &ft), 0);
  FT_Outline_Funcs funcs = {ftf_move, ftf_line, ftf_conic, ftf_cubic, 0, 0};
  const bool truetype = f->face.outline_kind == OTF_OUTLINE_TRUETYPE;
  const size_t hmtx = truetype ? table_offset(bytes, "hmtx") : 0;
  const u32 long_metrics = truetype ? rd16(bytes, table_offset(bytes, "hhea") + 34) : 0;
  const f64 upem = f->face.units_per_em;
  PageReport rep;
  for (u32 cp : cps) {
    const i32 row = font_index_find_glyph(f->index, cp);
    if (row < 0 || !f->glyphs[row].resident) continue;
    const MsdfGlyph& g = f->glyphs[row];
    ASSERT_LT(g.page, f->page_count);
    const u8* page = f->page_copies[g.page];
    ASSERT_NE(page, nullptr);
    const u32 gid = otf_glyph_index(&f->face, cp);
    ASSERT_EQ(FT_Load_Glyph(ft, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    FtFlatten flat;
    OtfTable data;
    // FreeType places a TrueType outline at its hmtx left side bearing; undo that.
    if (truetype && otf_glyf_glyph_data(&f->face, gid, &data) && gid < long_metrics)
      flat.shift_x = -((f64)(i16)rd16(bytes, hmtx + 4 * gid + 2) - (f64)otf_ti16(data, 2));
    FT_Outline_Decompose(&ft->glyph->outline, &funcs, &flat);
    ++rep.glyphs;
    // Rule 5: atlas x maps linearly onto plane x, atlas y onto plane y.
    const f64 sx = (g.plane_right - g.plane_left) / (f64)(g.atlas_right - g.atlas_left);
    const f64 sy = (g.plane_top - g.plane_bottom) / (f64)(g.atlas_top - g.atlas_bottom);
    const f64 texel = sx * upem;  // font units per texel
    for (u32 y = (u32)floorf(g.atlas_bottom); y < (u32)ceilf(g.atlas_top); ++y)
      for (u32 x = (u32)floorf(g.atlas_left); x < (u32)ceilf(g.atlas_right); ++x) {
        Pt p = {(g.plane_left + (x + 0.5 - g.atlas_left) * sx) * upem, (g.plane_bottom + (y + 0.5 - g.atlas_bottom) * sy) * upem};
        const u8* px = page + ((u64)y * FONT_PAGE_SIZE + x) * 4;
        const f64 d = poly_distance(flat.contours, p) / texel;
        const bool filled = poly_filled(flat.contours, p);
        const int med = std::max(std::min(px[0], px[1]), std::min(std::max(px[0], px[1]), px[2]));
        if (d > 0.75 && (med >= 128) != filled && !rep.sign_errors++)
          rep.first = "U+" + std::to_string(cp) + " at " + std::to_string(x) + "," + std::to_string(y);
        if (d < 4) {
          ++rep.near;
          const f64 a = ((px[3] + 0.5) / 256 - 0.5) * 12;
          if (std::abs(a - (filled ? d : -d)) <= 0.35) ++rep.near_close;
        }
      }
  }
  EXPECT_GE(rep.glyphs, min_glyphs) << path;
  EXPECT_EQ(rep.sign_errors, 0u) << path << ": first at " << rep.first;
  EXPECT_GE(rep.near_close, rep.near * 95 / 100) << path << ": " << rep.near_close << " of " << rep.near;
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
  font_runtime_destroy(f);
}

TEST(FontPages, PrintableAsciiOfDejaVuSansMatchesFreeType) {
  std::vector<u32> cps;
  for (u32 c = 0x21; c <= 0x7E; ++c) cps.push_back(c);
  check_pages_against_freetype(DEJAVU_SANS, 0, cps, 94);
}

TEST(FontPages, ASampleOfNotoSansCjkMatchesFreeType) {
  std::vector<u32> cps;
  for (u32 c = 0x4E00; c < 0x9FA0; c += 331) cps.push_back(c);
  check_pages_against_freetype("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, cps, (u32)cps.size());
}

}  // namespace
