// PostScript outlines of real and fixture fonts against FreeType's (unhinted, one pixel per font
// unit): the same contours, point for point, and the same area, for every glyph.
#include <algorithm>
#include <gtest/gtest.h>

#include "msdf_test_util.h"

#define FREESANS "/usr/share/fonts/opentype/freefont/FreeSans.otf"
#define NOTO_CJK "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"

namespace {

// Sink for FreeType's outline walk. FT_Outline_Decompose passes its user pointer unchanged to each
// callback, which casts it back to this struct, so commands pile up in drawing order and can go
// straight to msdf_shape_build.
struct FtCommands {
  std::vector<MsdfPathCommand> cmds;
};
// FreeType hands out 26.6 fixed point, so an x of 32000 is 500.0 pixels, which is 500 font units
// at the size set below.
int ftc_move(const FT_Vector* to, void* u) {
  ((FtCommands*)u)->cmds.push_back(mv(to->x / 64.0, to->y / 64.0));
  // Zero tells FT_Outline_Decompose to go on; any other value would stop the walk and leave a
  // partial outline.
  return 0;
}
int ftc_line(const FT_Vector* to, void* u) {
  ((FtCommands*)u)->cmds.push_back(ln(to->x / 64.0, to->y / 64.0));
  return 0;
}
int ftc_conic(const FT_Vector* c, const FT_Vector* to, void* u) {
  ((FtCommands*)u)->cmds.push_back(qd(c->x / 64.0, c->y / 64.0, to->x / 64.0, to->y / 64.0));
  return 0;
}
int ftc_cubic(const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
  ((FtCommands*)u)->cmds.push_back(cb(a->x / 64.0, a->y / 64.0, b->x / 64.0, b->y / 64.0, to->x / 64.0, to->y / 64.0));
  return 0;
}

// Area by Green's theorem over each edge flattened into 64 steps.
f64 shape_area(const MsdfShape& s) {
  // The sum is signed: contours that run the opposite way subtract, so a hole reduces the total
  // and a reversed contour shows up as a different area.
  f64 area = 0;
  for (u32 c = 0; c < s.contour_count; ++c)
    for (u32 e = 0; e < s.contours[c].count; ++e) {
      MsdfVec2 prev = msdf_edge_point(&s.contours[c].edges[e], 0);
      for (int i = 1; i <= 64; ++i) {
        MsdfVec2 p = msdf_edge_point(&s.contours[c].edges[e], i / 64.0);
        // Signed triangle between the origin and this step. From (10, 0) to (10, 10) it adds (10 *
        // 10 - 10 * 0) / 2 = 50.
        area += (prev.x * p.y - p.x * prev.y) / 2;
        prev = p;
      }
    }
  return area;
}

bool near(MsdfVec2 a, MsdfVec2 b, f64 tol) { return std::abs(a.x - b.x) <= tol && std::abs(a.y - b.y) <= tol; }

// Same contours with the same edges, each point within tol units. Empty contours (a move right
// after a move) and the order of contours (an accented glyph draws base and accent in either
// order) do not matter.
std::vector<const MsdfContour*> drawn_contours(const MsdfShape& s) {
  std::vector<const MsdfContour*> out;
  for (u32 c = 0; c < s.contour_count; ++c)
    if (s.contours[c].count) out.push_back(&s.contours[c]);
  // Orders by start point, x before y, rounded to whole units so that a tiny deviation cannot swap
  // contours: 99.99 and 100.01 both count as 100.
  std::sort(out.begin(), out.end(), [](const MsdfContour* a, const MsdfContour* b) {
    MsdfVec2 p = a->edges[0].p0, q = b->edges[0].p0;
    return std::lround(p.x) != std::lround(q.x) ? std::lround(p.x) < std::lround(q.x) : std::lround(p.y) < std::lround(q.y);
  });
  return out;
}

// Pairs the sorted contours and walks their edges by index, so start point and direction must
// agree as well; a contour that begins at another of its own points is a difference.
bool same_shape(const MsdfShape& sa, const MsdfShape& sb, f64 tol) {
  auto a = drawn_contours(sa), b = drawn_contours(sb);
  if (a.size() != b.size()) return false;
  for (size_t c = 0; c < a.size(); ++c) {
    if (a[c]->count != b[c]->count) return false;
    for (u32 e = 0; e < a[c]->count; ++e) {
      const MsdfEdge &x = a[c]->edges[e], &y = b[c]->edges[e];
      if (x.kind != y.kind || !near(x.p0, y.p0, tol) || !near(x.p1, y.p1, tol)) return false;
      // The kinds are compared by rank: a line has no p2 to check, quadratics and cubics do, and
      // p3 exists for cubics alone.
      if (x.kind >= MSDF_EDGE_QUADRATIC && !near(x.p2, y.p2, tol)) return false;
      if (x.kind == MSDF_EDGE_CUBIC && !near(x.p3, y.p3, tol)) return false;
    }
  }
  return true;
}

// A failed ASSERT leaves this helper but not the test that called it. Glyphs that both sides
// refuse count as agreement.
void compare_with_freetype(const std::vector<u8>& font, u32 face_index, u32 want_kind, const char* what) {
  ASSERT_FALSE(font.empty()) << what;
  TestArena arena;
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), face_index, arena.a()), 1) << what;
  ASSERT_EQ(face.outline_kind, want_kind) << what;
  FT_Library lib;
  FT_Face ft;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  // FreeType reads from the caller's bytes without copying them, so font must outlive ft.
  ASSERT_EQ(FT_New_Memory_Face(lib, font.data(), (FT_Long)font.size(), face_index, &ft), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(ft, face.units_per_em, face.units_per_em), 0);
  // The last two fields are shift and delta; zero leaves the coordinates as FreeType holds them.
  FT_Outline_Funcs funcs = {ftc_move, ftc_line, ftc_conic, ftc_cubic, 0, 0};
  u32 outlines = 0, mismatches = 0, first_bad = 0;
  for (u32 g = 0; g < face.glyph_count; ++g) {
    // Both shapes of a glyph live in this scope, so the arena stays small over a font with many
    // thousands of glyphs.
    TempScope scope = temp_begin(arena.arena);
    MsdfShape ours = {};
    i32 ok = otf_glyph_outline(&face, (i32)g, &ours, arena.a());
    FtCommands col;
    i32 ft_ok = 0;
    if (FT_Load_Glyph(ft, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
      FT_Outline_Decompose(&ft->glyph->outline, &funcs, &col);
      MsdfShape theirs = {};
      ft_ok = msdf_shape_build(&theirs, col.cmds.data(), (u32)col.cmds.size(), arena.a());
      bool same = ok == ft_ok;
      if (same && ok) {
        f64 a = shape_area(ours), b = shape_area(theirs);
        // The area tolerance is relative with a floor: an area of 500000 may differ by 50, one
        // below 1 by 0.0001.
        same = same_shape(ours, theirs, 0.02) && std::abs(a - b) <= 1e-4 * std::max(1.0, std::abs(b));
        ++outlines;
      }
      // The increment runs for a differing glyph alone, and its old value is 0 just once, so
      // first_bad keeps the first.
      if (!same && !mismatches++) first_bad = g;
    } else if (ok && !mismatches++) {
      first_bad = g;
    }
    temp_end(scope);
  }
  EXPECT_EQ(mismatches, 0u) << what << ": first differing glyph " << first_bad;
  // Keeps the test from passing on glyphs that both sides refuse: of 1000 glyphs, more than 800
  // must have been compared as shapes.
  EXPECT_GT(outlines, face.glyph_count * 8u / 10) << what;
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
}

}  // namespace

TEST(CffOutlines, FreeSansGlyphsEqualFreeType) {
  compare_with_freetype(read_whole_file<std::vector<u8>>(FREESANS), 0, OTF_OUTLINE_CFF, "FreeSans.otf");
}
// The face is opened here just to confirm that the font takes the CID-keyed path; the comparison
// opens its own.
TEST(CffOutlines, NotoSansCjkCidGlyphsEqualFreeType) {
  std::vector<u8> font = read_whole_file<std::vector<u8>>(NOTO_CJK);
  TestArena arena;
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
  EXPECT_EQ(face.cff.cid_keyed, 1u);
  compare_with_freetype(font, 0, OTF_OUTLINE_CFF, "NotoSansCJK-Regular.ttc face 0");
}
TEST(CffOutlines, VariableCff2DefaultInstanceEqualsFreeType) {
  compare_with_freetype(fixture_font("cff2_var.otf"), 0, OTF_OUTLINE_CFF2, "cff2_var.otf");
}
TEST(CffOutlines, AccentedGlyphAndScaledMatrixEqualFreeType) {
  compare_with_freetype(fixture_font("cff_seac.otf"), 0, OTF_OUTLINE_CFF, "cff_seac.otf");
}
