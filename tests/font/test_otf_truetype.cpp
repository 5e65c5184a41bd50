// TrueType outlines: the point state machine, composites and their limits, and every glyph of
// two real fonts against FreeType.
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

#include "font_test_util.h"

namespace {

struct Outline {
  std::vector<u8> bytes;
  TestArena arena;
  OtfFace face;
  explicit Outline(const std::vector<std::vector<u8>>& glyphs) : bytes(truetype_font(glyphs)), arena(QN_GB(2)) {
    EXPECT_EQ(otf_face_open(&face, bytes.data(), bytes.size(), 0, arena.a()), 1);
  }
  // The commands of a glyph as text ("M 0 0", "L 1 2", "Q 1 2 3 4"), and the walk's result.
  std::vector<std::string> commands(u32 glyph, i32* ok = nullptr, i16* box = nullptr) {
    FontOutlineSink sink;
    font_outline_sink_init(&sink, arena.a());
    i16 b[4] = {};
    i32 r = otf_truetype_outline(&face, glyph, &sink, b);
    if (ok) *ok = r;
    if (box) memcpy(box, b, sizeof b);
    std::vector<std::string> out;
    char buf[128];
    for (u32 i = 0; i < sink.count; ++i) {
      const MsdfPathCommand& c = sink.commands[i];
      if (c.kind == MSDF_PATH_QUAD)
        snprintf(buf, sizeof buf, "Q %g %g %g %g", c.c1x, c.c1y, c.x, c.y);
      else
        snprintf(buf, sizeof buf, "%c %g %g", c.kind == MSDF_PATH_MOVE ? 'M' : 'L', c.x, c.y);
      out.push_back(buf);
    }
    return out;
  }
};

using Cmds = std::vector<std::string>;

std::vector<u8> triangle(i32 s = 200) { return simple_glyph({{{0, 0, true}, {0, s, true}, {s, 0, true}}}); }

}  // namespace

TEST(OtfTrueType, PointStateMachine) {
  struct Case {
    const char* what;
    std::vector<std::vector<GlyfPoint>> contours;
    Cmds want;
  } cases[] = {
      {"three on-curve points close with a line", {{{0, 0, true}, {0, 10, true}, {10, 0, true}}},
       {"M 0 0", "L 0 10", "L 10 0", "L 0 0"}},
      {"off-curve P Q R", {{{0, 0, false}, {100, 0, false}, {100, 100, false}}},
       {"M 50 0", "Q 100 0 100 50", "Q 100 100 50 50", "Q 0 0 50 0"}},
      {"a single off-curve point emits only the close, the next contour draws",
       {{{7, 7, false}}, {{0, 0, true}, {0, 10, true}, {10, 0, true}}},
       {"M 0 0", "L 0 10", "L 10 0", "L 0 0"}},
      {"implied midpoint between two controls", {{{0, 0, true}, {0, 10, false}, {10, 10, false}, {10, 0, true}}},
       {"M 0 0", "Q 0 10 5 10", "Q 10 10 10 0", "L 0 0"}},
      {"first point off-curve, second on", {{{0, 10, false}, {10, 10, true}, {10, 0, true}}},
       {"M 10 10", "L 10 0", "Q 0 10 10 10"}},
      {"last point on the start still closes explicitly", {{{0, 0, true}, {0, 10, true}, {0, 0, true}}},
       {"M 0 0", "L 0 10", "L 0 0", "L 0 0"}},
      {"trailing control closes onto the start", {{{0, 0, true}, {0, 10, true}, {10, 10, false}}},
       {"M 0 0", "L 0 10", "Q 10 10 0 0"}},
  };
  for (auto& c : cases) {
    Outline o({triangle(), simple_glyph(c.contours)});
    i32 ok = 0;
    EXPECT_EQ(o.commands(1, &ok), c.want) << c.what;
    EXPECT_EQ(ok, 1) << c.what;
  }
}

TEST(OtfTrueType, CoordinatesWrapAsSixteenBitValues) {
  Bytes g;
  g.s16(1).s16(0).s16(0).s16(0).s16(0).w16(2).w16(0).w8(1).w8(1).w8(1);
  g.s16(30000).s16(10000).s16(-5000);  // x: 30000, then 40000 wraps to -25536
  g.s16(0).s16(100).s16(0);
  Outline o({triangle(), g.b});
  EXPECT_EQ(o.commands(1), (Cmds{"M 30000 0", "L -25536 100", "L -30536 100", "L 30000 0"}));
}

// Short, same and repeated flags decode alike whether the glyph's coordinates end at its record's
// last byte or leave bytes after them, and above and below the limit of points decoded eight at a
// time.
TEST(OtfTrueType, FlagKindsDecodeAlikeOnBothDecodePaths) {
  for (u32 instructions = 0; instructions < 4; ++instructions) {
    Bytes g;
    g.s16(1).s16(0).s16(0).s16(0).s16(0).w16(4).w16(instructions);
    for (u32 i = 0; i < instructions; ++i) g.w8(0);
    g.w8(0x17).w8(0x31).w8(0x00).w8(0x2B).w8(1);  // flags: short +x -y; same; words; short -x twice
    g.w8(5).w16(300).w8(7).w8(7);                 // x: 5, 305, 298, 291
    g.w8(3).s16(-200);                            // y: -3, -203
    Outline o({triangle(), g.b});
    EXPECT_EQ(o.commands(1), (Cmds{"M 5 -3", "L 5 -3", "Q 305 -203 298 -203", "L 291 -203", "L 5 -3"}))
        << instructions << " instruction bytes";
  }
  for (i32 n : {1000, 1100}) {
    std::vector<GlyfPoint> zigzag;
    Cmds want;
    for (i32 i = 0; i < n; ++i) {
      zigzag.push_back({i * 3, (i % 2) * 40 - 20, true});
      char buf[64];
      snprintf(buf, sizeof buf, "%c %d %d", i ? 'L' : 'M', i * 3, (i % 2) * 40 - 20);
      want.push_back(buf);
    }
    want.push_back("L 0 -20");
    Outline o({triangle(), simple_glyph({zigzag})});
    EXPECT_EQ(o.commands(1), want) << n << " points";
  }
}

// Every point of glyphs of many sizes, whose deltas take each encoding in turn (words, positive and
// negative bytes, repeated coordinates) on both axes, with runs of repeated flags between them.
TEST(OtfTrueType, MixedEncodingsDecodeEveryPoint) {
  for (u32 n : {2u, 7u, 8u, 9u, 16u, 17u, 23u, 64u, 300u}) {
    u32 seed = n * 2654435761u;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // Each point's encoding per axis: 0 word, 1 byte +, 2 byte -, 3 same; in runs of 1 to 4.
    std::vector<u32> kx(n), ky(n);
    for (u32 i = 0; i < n;) {
      u32 run = 1 + next() % 4, ex = next() % 4, ey = next() % 4;
      for (u32 j = 0; j < run && i < n; ++j, ++i) kx[i] = ex, ky[i] = ey;
    }
    auto delta = [&](u32 kind) -> i32 {
      if (kind == 0) return (i32)(next() % 2001) - 1000;
      if (kind == 1) return (i32)(next() % 256);
      if (kind == 2) return -(i32)(next() % 256);
      return 0;
    };
    auto flag = [](u32 kind, u32 short_bit, u32 same_bit) {
      return kind == 0 ? 0u : kind == 1 ? short_bit | same_bit : kind == 2 ? short_bit : same_bit;
    };
    std::vector<i32> dx(n), dy(n);
    for (u32 i = 0; i < n; ++i) dx[i] = delta(kx[i]), dy[i] = delta(ky[i]);
    Bytes g;
    g.s16(1).s16(0).s16(0).s16(0).s16(0).w16(n - 1).w16(0);
    for (u32 i = 0; i < n;) {
      u32 f = 1 | flag(kx[i], 0x02, 0x10) | flag(ky[i], 0x04, 0x20), run = 1;
      while (i + run < n && run < 256 && kx[i + run] == kx[i] && ky[i + run] == ky[i]) ++run;
      if (run > 1) {
        g.w8(f | 0x08).w8(run - 1);
      } else {
        g.w8(f);
      }
      i += run;
    }
    auto axis = [&](const std::vector<u32>& kinds, const std::vector<i32>& d) {
      for (u32 i = 0; i < n; ++i) {
        if (kinds[i] == 0) g.s16(d[i]);
        if (kinds[i] == 1 || kinds[i] == 2) g.w8((u32)std::abs(d[i]));
      }
    };
    axis(kx, dx);
    axis(ky, dy);
    Cmds want;
    i32 x = 0, y = 0;
    char buf[64];
    for (u32 i = 0; i < n; ++i) {
      x = (i16)(x + dx[i]), y = (i16)(y + dy[i]);
      snprintf(buf, sizeof buf, "%c %d %d", i ? 'L' : 'M', x, y);
      want.push_back(buf);
    }
    want.push_back(want[0]);
    want.back()[0] = 'L';
    Outline o({triangle(), g.b});
    EXPECT_EQ(o.commands(1), want) << n << " points";
  }
}

TEST(OtfTrueType, CompositesPlaceTheirComponents) {
  struct Case {
    const char* what;
    Component comp;
    Cmds want;
  } cases[] = {
      {"scale 0.5 with offset (100, 0)", {1, 0x0001 | 0x0002 | 0x0008, {100, 0}, {8192}},
       {"M 100 0", "L 100 100", "L 200 0", "L 100 0"}},
      {"byte offsets", {1, 0x0002, {-10, 20}, {}}, {"M -10 20", "L -10 220", "L 190 20", "L -10 20"}},
      {"x and y scales", {1, 0x0002 | 0x0040, {0, 0}, {16384, 8192}}, {"M 0 0", "L 0 100", "L 200 0", "L 0 0"}},
      {"quarter turn", {1, 0x0002 | 0x0080, {0, 0}, {0, 16384, -16384, 0}}, {"M 0 0", "L -200 0", "L 0 200", "L 0 0"}},
      {"point matching draws at (0, 0)", {1, 0x0000, {5, 7}, {}}, {"M 0 0", "L 0 200", "L 200 0", "L 0 0"}},
  };
  for (auto& c : cases) {
    Outline o({std::vector<u8>{}, triangle(), composite_glyph({c.comp})});
    i32 ok = 0;
    EXPECT_EQ(o.commands(2, &ok), c.want) << c.what;
    EXPECT_EQ(ok, 1) << c.what;
  }
  // Nested: the parent's transform applies after the child's.
  Outline nested({std::vector<u8>{}, triangle(), composite_glyph({{1, 0x0003 | 0x0008, {100, 0}, {8192}}}),
                  composite_glyph({{2, 0x0003, {0, 50}, {}}})});
  EXPECT_EQ(nested.commands(3), (Cmds{"M 100 50", "L 100 150", "L 200 50", "L 100 50"}));
  // A component without data is skipped; a truncated record keeps what was drawn.
  std::vector<u8> cut = composite_glyph({{1, 0x0003, {0, 0}, {}}, {0, 0x0003, {0, 0}, {}}, {1, 0x0003 | 0x0080, {5, 5}, {}}});
  Outline truncated({std::vector<u8>{}, triangle(), cut});
  i32 ok = 0;
  EXPECT_EQ(truncated.commands(2, &ok).size(), 4u);
  EXPECT_EQ(ok, 1);
}

TEST(OtfTrueType, WalksEndAtTheirLimits) {
  TestArena arena;
  auto outline_ok = [&](const std::vector<u8>& font, u32 glyph, bool with_sink) {
    OtfFace face;
    EXPECT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
    FontOutlineSink sink;
    font_outline_sink_init(&sink, arena.a());
    i16 box[4];
    return otf_truetype_outline(&face, glyph, with_sink ? &sink : nullptr, box);
  };
  // A composite that refers to itself stops at depth 32.
  EXPECT_EQ(outline_ok(truetype_font({triangle(), composite_glyph({{1, 0x0003, {0, 0}, {}}})}), 1, true), 0);
  // 100,000 glyph visits pass, 100,001 fail (1 + n + n * m visits).
  auto tree = [](u32 n, u32 m) {
    std::vector<Component> inner(m, Component{1, 0x0003, {0, 0}, {}});
    std::vector<Component> outer(n, Component{2, 0x0003, {0, 0}, {}});
    return truetype_font({std::vector<u8>{}, triangle(), composite_glyph(inner), composite_glyph(outer)});
  };
  EXPECT_EQ(outline_ok(tree(369, 270), 3, false), 1);
  EXPECT_EQ(outline_ok(tree(400, 249), 3, false), 0);
  // With a sink the same tree needs more commands than a glyph may have: no outline, and fast.
  std::vector<u8> big = tree(369, 270);
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, big.data(), big.size(), 0, arena.a()), 1);
  MsdfShape shape = {};
  EXPECT_EQ(otf_glyph_outline(&face, 3, &shape, arena.a()), 0);
  // 100,000 visits of a 65,535-point glyph would record billions of commands: the glyph has
  // no outline once it needs more than the sink keeps.
  Bytes dense;
  dense.s16(1).s16(0).s16(0).s16(0).s16(0).w16(65534).w16(0);
  for (u32 i = 0; i < 255; ++i) dense.w8(0x39).w8(255);  // on-curve, same x and y, 256 points
  dense.w8(0x39).w8(254);
  std::vector<Component> inner(250, Component{1, 0x0003, {0, 0}, {}});
  std::vector<Component> outer(400, Component{2, 0x0003, {0, 0}, {}});
  std::vector<u8> flood = truetype_font({std::vector<u8>{}, dense.b, composite_glyph(inner), composite_glyph(outer)});
  OtfFace flood_face;
  ASSERT_EQ(otf_face_open(&flood_face, flood.data(), flood.size(), 0, arena.a()), 1);
  EXPECT_EQ(otf_glyph_outline(&flood_face, 1, &shape, arena.a()), 1);  // one visit fits
  EXPECT_EQ(otf_glyph_outline(&flood_face, 3, &shape, arena.a()), 0);
  // The box must fit 16 bits: a 10000-unit glyph moved by 30000 reaches x 40000.
  std::vector<u8> wide = truetype_font({std::vector<u8>{}, triangle(10000), composite_glyph({{1, 0x0003, {30000, 0}, {}}}),
                                        composite_glyph({{1, 0x0003, {22767, 0}, {}}})});
  EXPECT_EQ(outline_ok(wide, 2, true), 0);
  EXPECT_EQ(outline_ok(wide, 3, true), 1);
  // An empty glyph (a space) has no outline; neither does a glyph past loca.
  EXPECT_EQ(outline_ok(wide, 0, true), 0);
  EXPECT_EQ(outline_ok(wide, 4, true), 0);
  EXPECT_EQ(otf_glyph_outline(&face, 0, &shape, arena.a()), 0);
  EXPECT_EQ(otf_glyph_outline(&face, -1, &shape, arena.a()), 0);
  EXPECT_EQ(otf_glyph_outline(&face, 65536, &shape, arena.a()), 0);
}

TEST(OtfTrueType, MalformedSimpleGlyphsFail) {
  std::vector<u8> good = triangle();
  struct Case {
    const char* what;
    std::vector<u8> glyph;
    i32 ok;
  } cases[] = {
      {"whole", good, 1},
      {"coordinates cut short", std::vector<u8>(good.begin(), good.end() - 1), 0},
      {"header only", std::vector<u8>(good.begin(), good.begin() + 10), 0},
      {"one byte", std::vector<u8>(good.begin(), good.begin() + 1), 0},
  };
  for (auto& c : cases) {
    Outline o({triangle(), c.glyph});
    i32 ok = -1;
    o.commands(1, &ok);
    EXPECT_EQ(ok, c.ok) << c.what;
  }
  // A repeat count running past the points, and an end point of 0xFFFF.
  Bytes rep;
  rep.s16(1).zeros(8).w16(2).w16(0).w8(0x09).w8(5).zeros(12);
  Bytes huge;
  huge.s16(1).zeros(8).w16(0xFFFF).w16(0).zeros(16);
  Outline o({triangle(), rep.b, huge.b});
  i32 ok = -1;
  o.commands(1, &ok);
  EXPECT_EQ(ok, 0);
  o.commands(2, &ok);
  EXPECT_EQ(ok, 0);
}

namespace {

// Contours of a shape as sorted edge lists, each edge rounded to 1/16 unit, plus the area.
struct ShapeSummary {
  std::vector<std::vector<std::array<long, 7>>> contours;
  f64 area = 0;
};
ShapeSummary summarize(const MsdfShape& s) {
  ShapeSummary out;
  auto r = [](f64 v) { return std::lround(v * 16); };
  for (u32 c = 0; c < s.contour_count; ++c) {
    std::vector<std::array<long, 7>> edges;
    for (u32 e = 0; e < s.contours[c].count; ++e) {
      const MsdfEdge& ed = s.contours[c].edges[e];
      MsdfVec2 end = ed.kind == MSDF_EDGE_LINEAR ? ed.p1 : ed.p2;
      MsdfVec2 ctl = ed.kind == MSDF_EDGE_LINEAR ? MsdfVec2{0, 0} : ed.p1;
      edges.push_back({ed.kind, r(ed.p0.x), r(ed.p0.y), r(ctl.x), r(ctl.y), r(end.x), r(end.y)});
      // Exact area under lines and quadratics.
      out.area += (ed.p0.x * end.y - end.x * ed.p0.y) / 2;
      if (ed.kind == MSDF_EDGE_QUADRATIC)
        out.area += ((ctl.x - ed.p0.x) * (end.y - ed.p0.y) - (ctl.y - ed.p0.y) * (end.x - ed.p0.x)) / 3;
    }
    std::sort(edges.begin(), edges.end());
    out.contours.push_back(edges);
  }
  std::sort(out.contours.begin(), out.contours.end());
  return out;
}

struct FtCollect {
  std::vector<MsdfPathCommand> cmds;
};
int ft_move(const FT_Vector* to, void* u) {
  ((FtCollect*)u)->cmds.push_back({MSDF_PATH_MOVE, 0, 0, 0, 0, to->x / 64.0, to->y / 64.0});
  return 0;
}
int ft_line(const FT_Vector* to, void* u) {
  ((FtCollect*)u)->cmds.push_back({MSDF_PATH_LINE, 0, 0, 0, 0, to->x / 64.0, to->y / 64.0});
  return 0;
}
int ft_conic(const FT_Vector* c, const FT_Vector* to, void* u) {
  ((FtCollect*)u)->cmds.push_back({MSDF_PATH_QUAD, c->x / 64.0, c->y / 64.0, 0, 0, to->x / 64.0, to->y / 64.0});
  return 0;
}
int ft_cubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; }

void compare_font_with_freetype(const char* path) {
  std::vector<u8> font = read_whole_file<std::vector<u8>>(path);
  ASSERT_FALSE(font.empty()) << path;
  TestArena arena;
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
  FT_Library lib;
  FT_Face ft;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Memory_Face(lib, font.data(), (FT_Long)font.size(), 0, &ft), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(ft, face.units_per_em, face.units_per_em), 0);
  FT_Outline_Funcs funcs = {ft_move, ft_line, ft_conic, ft_cubic, 0, 0};
  u32 outlines = 0, mismatches = 0, first_bad = 0;
  size_t hmtx = table_offset(font, "hmtx");
  u32 long_metrics = rd16(font, table_offset(font, "hhea") + 34);
  for (u32 g = 0; g < face.glyph_count; ++g) {
    TempScope scope = temp_begin(arena.arena);
    MsdfShape ours = {};
    i32 ok = otf_glyph_outline(&face, (i32)g, &ours, arena.a());
    ASSERT_EQ(FT_Load_Glyph(ft, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    FtCollect col;
    FT_Outline_Decompose(&ft->glyph->outline, &funcs, &col);
    // FreeType moves the outline so that its left edge sits at the hmtx left side bearing;
    // undo that to compare glyf's own coordinates.
    OtfTable data;
    if (otf_glyf_glyph_data(&face, g, &data) && hmtx && g < long_metrics) {
      f64 shift = (f64)(i16)rd16(font, hmtx + 4 * g + 2) - (f64)otf_ti16(data, 2);
      for (auto& c : col.cmds) {
        c.x -= shift;
        if (c.kind == MSDF_PATH_QUAD) c.c1x -= shift;
      }
    }
    MsdfShape theirs = {};
    i32 ft_ok = msdf_shape_build(&theirs, col.cmds.data(), (u32)col.cmds.size(), arena.a());
    bool same = ok == ft_ok;
    if (same && ok) {
      ShapeSummary a = summarize(ours), b = summarize(theirs);
      same = a.contours == b.contours && std::abs(a.area - b.area) <= 1e-6 * std::max(1.0, std::abs(b.area));
      ++outlines;
    }
    if (!same && !mismatches++) first_bad = g;
    temp_end(scope);
  }
  EXPECT_EQ(mismatches, 0u) << path << ": first differing glyph " << first_bad;
  EXPECT_GT(outlines, face.glyph_count * 9u / 10) << path;
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
}

}  // namespace

TEST(OtfTrueType, DejaVuSansGlyphsEqualFreeType) { compare_font_with_freetype(DEJAVU_SANS); }
TEST(OtfTrueType, DejaVuSerifGlyphsEqualFreeType) { compare_font_with_freetype(DEJAVU_SERIF); }
