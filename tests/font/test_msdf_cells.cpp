// Glyph cells of real fonts checked against FreeType's outlines: inside/outside of every pixel
// away from the outline, the true distance in alpha, the margin inside the cell, and the same
// bytes whatever the run or the number of lanes.
#include <thread>
#include <gtest/gtest.h>

#include "lib/thread_context.h"
#include "msdf_test_util.h"

// Compares generated glyph cells with distances measured on the outlines FreeType reads from the
// same font bytes. Each pixel centre is mapped back to font units and tested against the flattened
// contours, which gives both the side it should be on and the distance it should store. A second
// path generates the same glyphs on one or more lanes and compares raw bytes. A glyph's memory
// lasts only until its temporary scope ends, so cells are read or copied before that.
#define FREESANS "/usr/share/fonts/opentype/freefont/FreeSans.otf"

namespace {

struct Face {
  std::vector<u8> bytes;
  TestArena arena{QN_GB(2)};
  OtfFace face{};
  FontGlyphSource source{};
  f64 scale = 0;
  // On an empty file or a failed open the constructor returns early, source.outline stays null and
  // ok() reports it.
  explicit Face(const char* path, u32 index = 0) : bytes(read_whole_file<std::vector<u8>>(path)) {
    if (bytes.empty() || !otf_face_open(&face, bytes.data(), bytes.size(), index, arena.a())) return;
    otf_face_glyph_source(&source, &face);
    scale = 1.0 / face.units_per_em;
  }
  bool ok() const { return source.outline != nullptr; }
};

// Gives 94 + 95 = 189 code points, leaving out the space (0x20) and the no-break space (0xA0),
// which draw nothing.
std::vector<u32> ascii_and_latin1() {
  std::vector<u32> cps;
  for (u32 c = 0x21; c <= 0x7E; ++c) cps.push_back(c);
  for (u32 c = 0xA1; c <= 0xFF; ++c) cps.push_back(c);
  return cps;
}

struct CellReport {
  u32 glyphs = 0, sign_errors = 0, near_pixels = 0, near_close = 0, margin_errors = 0;
  std::string first;
};

void check_cells_against_freetype(const char* path, const std::vector<u32>& cps, u32 min_glyphs) {
  Face f(path);
  ASSERT_TRUE(f.ok()) << path;
  FT_Library lib;
  FT_Face ft;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Memory_Face(lib, f.bytes.data(), (FT_Long)f.bytes.size(), 0, &ft), 0);
  FT_Outline_Funcs funcs = {ftf_move, ftf_line, ftf_conic, ftf_cubic, 0, 0};
  const bool truetype = f.face.outline_kind == OTF_OUTLINE_TRUETYPE;
  size_t hmtx = truetype ? table_offset(f.bytes, "hmtx") : 0;
  // Only the first long_metrics glyphs have a four-byte hmtx entry, whose second half is the left
  // side bearing, so the shift below applies to those alone.
  u32 long_metrics = truetype ? rd16(f.bytes, table_offset(f.bytes, "hhea") + 34) : 0;
  CellReport rep;
  for (u32 cp : cps) {
    TempScope scope = temp_begin(f.arena.arena);
    MsdfGlyphGeometry g = {};
    u8* cell = nullptr;
    ASSERT_EQ(msdf_generate_glyph(&f.source, cp, f.scale, &g, &cell, f.arena.a()), 1) << cp;
    u32 gid = otf_glyph_index(&f.face, cp);
    if (!cell || gid == 0) {
      temp_end(scope);
      continue;
    }
    ++rep.glyphs;
    ASSERT_EQ(FT_Load_Glyph(ft, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    FtFlatten flat;
    OtfTable data;
    // FreeType places a TrueType outline at its hmtx left side bearing; undo that.
    if (truetype && otf_glyf_glyph_data(&f.face, gid, &data) && gid < long_metrics)
      flat.shift_x = -((f64)(i16)rd16(f.bytes, hmtx + 4 * gid + 2) - (f64)otf_ti16(data, 2));
    FT_Outline_Decompose(&ft->glyph->outline, &funcs, &flat);
    // The exact box of the curves is needed here; a box of control points could reach into the
    // margin where no ink does.
    FT_BBox box;
    FT_Outline_Get_BBox(&ft->glyph->outline, &box);
    const f64 s = g.pixel_scale;
    f64 bl = (box.xMin + flat.shift_x + g.translate_x) * s, br = (box.xMax + flat.shift_x + g.translate_x) * s;
    f64 bb = (box.yMin + g.translate_y) * s, bt = (box.yMax + g.translate_y) * s;
    if (bl < 6 - 1e-6 || bb < 6 - 1e-6 || br > g.width - 6 + 1e-6 || bt > g.height - 6 + 1e-6) ++rep.margin_errors;
    for (i32 y = 0; y < g.height; ++y)
      for (i32 x = 0; x < g.width; ++x) {
        Pt p = {(x + 0.5) / s - g.translate_x, (y + 0.5) / s - g.translate_y};
        const u8* px = cell + 4 * (y * g.width + x);
        f64 dist_px = poly_distance(flat.contours, p) * s;
        bool filled = poly_filled(flat.contours, p);
        // Closer than half a pixel, rounding may decide the side, so the sign is not tested there.
        if (dist_px >= 0.5) {
          int med = std::max(std::min(px[0], px[1]), std::min(std::max(px[0], px[1]), px[2]));
          if ((med >= 128) != filled || (px[3] >= 128) != filled) {
            if (!rep.sign_errors++) rep.first = "U+" + std::to_string(cp) + " at " + std::to_string(x) + "," + std::to_string(y);
          }
        }
        if (dist_px < 5) {
          ++rep.near_pixels;
          // The 12-pixel range is centred on 0.5: 3 pixels inside gives (3 / 12 + 0.5) * 256 =
          // 192. Below 5 pixels the value stays clear of the clamp at 6.
          f64 v = ((filled ? dist_px : -dist_px) / 12.0 + 0.5) * 256;
          int want = (int)std::min(std::max(v, 0.0), 255.0);
          if (std::abs(want - (int)px[3]) <= 4) ++rep.near_close;
        }
      }
    temp_end(scope);
  }
  EXPECT_GE(rep.glyphs, min_glyphs) << path;
  EXPECT_EQ(rep.sign_errors, 0u) << path << ": first at " << rep.first;
  EXPECT_EQ(rep.margin_errors, 0u) << path;
  EXPECT_GE(rep.near_close, rep.near_pixels * 98 / 100) << path << ": " << rep.near_close << " of " << rep.near_pixels;
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
}

// The cells of a set of code points, generated with glyphs split over the given lanes, each lane
// working in its own scratch arena.
std::vector<std::vector<u8>> cells_on_lanes(Face& f, const std::vector<u32>& cps, u32 lanes) {
  std::vector<std::vector<u8>> out(cps.size());
  TestLanes tl(lanes, QN_MB(256));
  tl.run([&](u32 lane) {
    Arena* scratch = tctx_lane()->temp_arenas[0];
    Allocator alloc;
    arena_allocator(&alloc, scratch);
    // Lanes take every lanes-th glyph, so with 4 lanes lane 1 does 1, 5, 9 and so on. No two lanes
    // write the same element of out, which needs no lock.
    for (size_t i = lane; i < cps.size(); i += lanes) {
      TempScope scope = temp_begin(scratch);
      MsdfGlyphGeometry g = {};
      u8* cell = nullptr;
      msdf_generate_glyph(&f.source, cps[i], f.scale, &g, &cell, &alloc);
      if (cell) out[i].assign(cell, cell + (size_t)g.width * g.height * 4);
      temp_end(scope);
    }
  });
  return out;
}

}  // namespace

TEST(MsdfCells, DejaVuSansMatchesFreeTypeOutlines) { check_cells_against_freetype(DEJAVU_SANS, ascii_and_latin1(), 180); }
TEST(MsdfCells, FreeSansMatchesFreeTypeOutlines) { check_cells_against_freetype(FREESANS, ascii_and_latin1(), 180); }
TEST(MsdfCells, NotoSansCjkSampleMatchesFreeTypeOutlines) {
  std::vector<u32> cps;
  // The step of 331 samples 64 ideographs; with the one added below, all 65 must produce a cell.
  for (u32 c = 0x4E00; c < 0x9FA0; c += 331) cps.push_back(c);
  cps.push_back(0x9B31);  // strokes denser than the pixels of the cell
  check_cells_against_freetype("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", cps, (u32)cps.size());
}

TEST(MsdfCells, SameBytesAcrossRunsAndLanes) {
  Face f(DEJAVU_SANS);
  ASSERT_TRUE(f.ok());
  std::vector<u32> cps;
  for (u32 c = 0x41; c < 0x41 + 40; ++c) cps.push_back(c);
  cps.push_back(0x20AC);
  cps.push_back(MSDF_MISSING_GLYPH);
  auto one = cells_on_lanes(f, cps, 1);
  EXPECT_EQ(one, cells_on_lanes(f, cps, 1));
  EXPECT_EQ(one, cells_on_lanes(f, cps, 4));
  EXPECT_EQ(one, cells_on_lanes(f, cps, 8));
  size_t drawn = 0;
  for (auto& c : one) drawn += !c.empty();
  // Two empty cells compare equal, so this makes sure the comparisons above were of drawn glyphs.
  EXPECT_EQ(drawn, cps.size());
}
