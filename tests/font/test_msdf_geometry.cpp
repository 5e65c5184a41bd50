// The generator's pieces on small shapes: roots, scanline crossings, edge distances, shape
// preparation and framing, edge colouring, distance selection and the corrections.
#include <random>
#include <gtest/gtest.h>

#include "msdf_test_util.h"

namespace {

// Exercises the distance field generator stage by stage on shapes small enough to work out by
// hand. Edges are built directly for the root, crossing and distance checks; path commands become
// shapes that are then normalised, coloured and measured, in that order when all are used.
// Distances are positive to the right of an edge, which is the inside of a clockwise contour.
// Selectors and edge caches carry state from one point to the next, and one test checks that this
// never alters a result.
MsdfEdge line(f64 ax, f64 ay, f64 bx, f64 by) {
  MsdfEdge e = {};
  e.kind = MSDF_EDGE_LINEAR;
  e.color = MSDF_EDGE_WHITE;
  e.p0 = {ax, ay};
  e.p1 = {bx, by};
  return e;
}
MsdfEdge quad(MsdfVec2 a, MsdfVec2 b, MsdfVec2 c) {
  MsdfEdge e = {};
  e.kind = MSDF_EDGE_QUADRATIC;
  e.color = MSDF_EDGE_WHITE;
  e.p0 = a;
  e.p1 = b;
  e.p2 = c;
  return e;
}
MsdfEdge cubic(MsdfVec2 a, MsdfVec2 b, MsdfVec2 c, MsdfVec2 d) {
  MsdfEdge e = {};
  e.kind = MSDF_EDGE_CUBIC;
  e.color = MSDF_EDGE_WHITE;
  e.p0 = a;
  e.p1 = b;
  e.p2 = c;
  e.p3 = d;
  return e;
}

// Collects the crossing directions edge by edge, 1 for rising and -1 for falling, so the order of
// the result follows the order of the edges.
std::vector<i32> crossings(const std::vector<MsdfEdge>& edges, f64 y) {
  std::vector<i32> out;
  for (auto& e : edges) {
    f64 x[3];
    i32 dy[3];
    i32 n = msdf_edge_scanline_intersections(&e, y, x, dy);
    for (i32 i = 0; i < n; ++i) out.push_back(dy[i]);
  }
  return out;
}

std::vector<MsdfEdgeColor> colors_of(const MsdfShape& s, u32 contour) {
  std::vector<MsdfEdgeColor> out;
  for (u32 i = 0; i < s.contours[contour].count; ++i) out.push_back(s.contours[contour].edges[i].color);
  return out;
}

// Clockwise with y pointing up, and closed by its own last line, so it has four edges.
const std::vector<MsdfPathCommand> kSquare = {mv(0, 0), ln(0, 100), ln(100, 100), ln(100, 0), ln(0, 0)};

}  // namespace

TEST(MsdfGeometry, QuadraticRoots) {
  f64 x[2] = {-7, -7};
  // With all coefficients zero every x is a solution, which -1 tells apart from 0, no solution.
  EXPECT_EQ(msdf_solve_quadratic(x, 0, 0, 0), -1);
  EXPECT_EQ(msdf_solve_quadratic(x, 1, 0, 1), 0);
  ASSERT_EQ(msdf_solve_quadratic(x, 1, -2, 1), 1);
  EXPECT_EQ(x[0], 1);
  // A zero leading coefficient leaves the linear equation 2x - 4 = 0, with the single root 2.
  ASSERT_EQ(msdf_solve_quadratic(x, 0, 2, -4), 1);
  EXPECT_EQ(x[0], 2);
  ASSERT_EQ(msdf_solve_quadratic(x, 1, -3, 2), 2);
  EXPECT_EQ(x[0], 2);
  EXPECT_EQ(x[1], 1);
  f64 c[3];
  ASSERT_EQ(msdf_solve_cubic(c, 1, -6, 11, -6), 3);  // roots 1, 2, 3
  // Sorted first because the order of the cubic's roots is not part of what is checked, unlike the
  // quadratic's above.
  std::sort(c, c + 3);
  EXPECT_NEAR(c[0], 1, 1e-12);
  EXPECT_NEAR(c[1], 2, 1e-12);
  EXPECT_NEAR(c[2], 3, 1e-12);
}

// An edge counts when the scanline is at or above its lower end and below its upper end. At a
// shared vertex this gives one crossing for a contour passing through, none at a peak and two
// opposite ones in a valley, so the summed winding stays right.
TEST(MsdfGeometry, ScanlineCrossings) {
  struct Case {
    const char* what;
    std::vector<MsdfEdge> edges;
    f64 y;
    std::vector<i32> want;
  } cases[] = {
      {"a rising vertex counts once", {line(0, 0, 1, 1), line(1, 1, 2, 2)}, 1, {1}},
      {"a peak counts none", {line(0, 0, 1, 1), line(1, 1, 2, 0)}, 1, {}},
      {"a valley counts twice", {line(0, 1, 1, 0), line(1, 0, 2, 1)}, 0, {-1, 1}},
      {"a horizontal line counts none", {line(0, 1, 5, 1)}, 1, {}},
      {"a quadratic tangent at its apex", {quad({0, 0}, {1, 2}, {2, 0})}, 1, {}},
      {"a quadratic crossed twice", {quad({0, 0}, {1, 2}, {2, 0})}, 0.5, {1, -1}},
      {"an inflected cubic crossed three times", {cubic({0, -1}, {1, 3}, {2, -3}, {3, 1})}, 0, {1, -1, 1}},
  };
  for (auto& c : cases) EXPECT_EQ(crossings(c.edges, c.y), c.want) << c.what;
}

TEST(MsdfGeometry, SignedDistancesAndEndDots) {
  MsdfEdge e = line(0, 0, 10, 0);
  f64 t;
  MsdfSignedDistance beyond = msdf_edge_signed_distance(&e, {15, 0}, &t);
  EXPECT_DOUBLE_EQ(std::abs(beyond.distance), 5);
  EXPECT_DOUBLE_EQ(beyond.dot, 1);
  // The parameter is not clamped to the edge: x = 15 on a line of length 10 gives 1.5. The sign is
  // left unchecked because the point lies on the line's extension, on neither side.
  EXPECT_DOUBLE_EQ(t, 1.5);
  // From the end (10, 0) to the point is (5, 3), so the dot is 5 / sqrt(34), about 0.86. Beside
  // the edge the nearest point is not an end and the dot is 0.
  MsdfSignedDistance side = msdf_edge_signed_distance(&e, {15, 3}, &t);
  EXPECT_GT(side.dot, 0);
  EXPECT_LT(side.dot, 1);
  MsdfSignedDistance middle = msdf_edge_signed_distance(&e, {5, 3}, &t);
  EXPECT_DOUBLE_EQ(middle.distance, -3) << "left of a rightward edge is negative";
  EXPECT_EQ(middle.dot, 0);
  EXPECT_DOUBLE_EQ(msdf_edge_signed_distance(&e, {5, -3}, &t).distance, 3);
  // Curves: the nearest point of a quadratic arc and of a cubic.
  MsdfEdge q = quad({0, 0}, {50, 100}, {100, 0});
  // At t = 0.5 the arc reaches its top at (50, 50), 10 below the point, which lies on the left of
  // the rightward curve.
  EXPECT_NEAR(msdf_edge_signed_distance(&q, {50, 60}, &t).distance, -10, 1e-9);
  EXPECT_NEAR(t, 0.5, 1e-9);
  MsdfEdge c = cubic({0, 0}, {0, 100}, {100, 100}, {100, 0});
  // The cubic's top is at 0.75 * 100 = 75, so (50, 65) is 10 below it.
  EXPECT_NEAR(msdf_edge_signed_distance(&c, {50, 65}, &t).distance, 10, 1e-9) << "below the arch is its right side";
  // Degenerate control points still give a direction.
  MsdfEdge qd0 = quad({0, 0}, {0, 0}, {10, 10});
  // The first control point coincides with the start, so the direction comes from the next
  // distinct point instead of being zero.
  MsdfVec2 d = msdf_edge_direction(&qd0, 0);
  EXPECT_EQ(d.x, 10);
  EXPECT_EQ(d.y, 10);
  MsdfEdge cd0 = cubic({0, 0}, {0, 0}, {5, 0}, {10, 10});
  d = msdf_edge_direction(&cd0, 0);
  EXPECT_EQ(d.x, 5);
  EXPECT_EQ(d.y, 0);
}

TEST(MsdfPrepare, NormaliseSplitsLoneEdgesAndReversesWholeGlyphs) {
  TestArena arena;
  // A loop drawn by one cubic becomes three cubics, and still has a winding.
  MsdfShape loop = shape_of({mv(0, 0), cb(100, 100, -100, 100, 0, 0)}, arena.a());
  ASSERT_EQ(loop.contours[0].count, 1u);
  EXPECT_NE(msdf_contour_winding(&loop.contours[0]), 0);
  msdf_shape_normalize(&loop, arena.a());
  ASSERT_EQ(loop.contours[0].count, 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(loop.contours[0].edges[i].kind, MSDF_EDGE_CUBIC);

  // Outer clockwise with a counter-clockwise hole is the expected orientation; the mirror
  // image is reversed as a whole.
  std::vector<MsdfPathCommand> ring = {mv(0, 0),    ln(0, 100),  ln(100, 100), ln(100, 0), ln(0, 0),
                                       mv(20, 20),  ln(80, 20),  ln(80, 80),   ln(20, 80), ln(20, 20)};
  std::vector<MsdfPathCommand> mirrored = {mv(0, 0),   ln(100, 0), ln(100, 100), ln(0, 100), ln(0, 0),
                                           mv(20, 20), ln(20, 80), ln(80, 80),   ln(80, 20), ln(20, 20)};
  ShapeSource src;
  src.glyphs = {{}, ring, mirrored};
  src.advances = {0, 500, 500};
  FontGlyphSource fs = src.source();
  MsdfGlyphGeometry a = {}, b = {};
  ASSERT_EQ(msdf_glyph_load_shape(&a, &fs, 1, 0.001, arena.a()), 1);
  ASSERT_EQ(msdf_glyph_load_shape(&b, &fs, 2, 0.001, arena.a()), 1);
  // The correct glyph is left alone; the mirrored one, reversed, becomes the same edges.
  EXPECT_EQ(a.shape.contours[0].edges[0].p1.y, 100);
  // Reversal has to turn round both the order of the edges and the ends of each one. The mirrored
  // contour's last edge, (0, 100) to (0, 0), becomes its first, (0, 0) to (0, 100).
  for (u32 c = 0; c < 2; ++c)
    for (u32 i = 0; i < 4; ++i) {
      const MsdfEdge &x = a.shape.contours[c].edges[i], &y = b.shape.contours[c].edges[i];
      EXPECT_TRUE(x.p0.x == y.p0.x && x.p0.y == y.p0.y && x.p1.x == y.p1.x && x.p1.y == y.p1.y) << c << " " << i;
    }
  // The advance is scaled, 500 * 0.001, while the bounds stay in font units.
  EXPECT_DOUBLE_EQ(a.advance, 0.5);
  EXPECT_EQ(a.left, 0);
  EXPECT_EQ(a.top, 100);

  // A spike of two lines stays; the same spike of quadratics becomes cubics pushed apart.
  MsdfShape spike = shape_of({mv(0, 0), ln(100, 0), ln(0, 0.5), ln(0, 0)}, arena.a());
  MsdfShape before = spike;
  msdf_shape_normalize(&spike, arena.a());
  EXPECT_EQ(spike.contours[0].count, before.contours[0].count);
  MsdfShape curved = shape_of({mv(0, 0), qd(50, 0, 100, 0), qd(50, 0, 0, 0)}, arena.a());
  msdf_shape_normalize(&curved, arena.a());
  ASSERT_EQ(curved.contours[0].count, 2u);
  EXPECT_EQ(curved.contours[0].edges[0].kind, MSDF_EDGE_CUBIC);
  EXPECT_EQ(curved.contours[0].edges[1].kind, MSDF_EDGE_CUBIC);
  // These two handles meet at the vertex (0, 0), one leaving and one arriving. Both had y = 0
  // before, so a difference shows that they were moved.
  EXPECT_NE(curved.contours[0].edges[0].p1.y, curved.contours[0].edges[1].p2.y) << "the cusp's handles move apart";
  EXPECT_LT(std::abs(curved.contours[0].edges[1].p1.y), 0.2) << "by a small share of the handle";
}

TEST(MsdfPrepare, FramingAtTheDriverSize) {
  TestArena arena;
  ShapeSource src;
  src.glyphs = {{}, kSquare};
  src.glyphs[1] = {mv(0, 0), ln(0, 1000), ln(1000, 1000), ln(1000, 0), ln(0, 0)};
  src.glyphs.push_back({mv(0, 0), ln(0, 3000), ln(300, 3000), ln(300, 0), ln(0, 0)});
  src.advances = {0, 1000, 400};
  FontGlyphSource fs = src.source();
  MsdfGlyphGeometry g = {};
  ASSERT_EQ(msdf_glyph_load_shape(&g, &fs, 1, 0.001, arena.a()), 1);
  msdf_glyph_frame(&g, 32, 12, 1, 0);
  EXPECT_EQ(g.width, 45);
  EXPECT_EQ(g.height, 46);
  // The offset is in font units and is applied before scaling, so the outline's bottom at y = 0
  // lands 7 pixels up in the cell.
  EXPECT_DOUBLE_EQ(g.translate_y, 7 / 0.032) << "b0 = -7";
  EXPECT_DOUBLE_EQ(g.range_upper, 6 / 0.032);
  EXPECT_DOUBLE_EQ(g.pixel_scale, 0.032);

  MsdfGlyphGeometry tall = {};
  ASSERT_EQ(msdf_glyph_load_shape(&tall, &fs, 2, 0.001, arena.a()), 1);
  f64 em = 32;
  std::vector<i32> heights;
  // Repeats the shrinking until the cell fits in 64 pixels. The glyph is 3 em tall: at em 32 the
  // height is 110, then em = 32 * 62 / 110, about 18.04, gives 68, and em of about 16.44 gives 63.
  // One step is not enough because the margin does not shrink with the em.
  for (;;) {
    msdf_glyph_frame(&tall, em, 12, 1, 0);
    heights.push_back(tall.height);
    if (tall.height <= 64) break;
    em = em * 62 / std::max(tall.width, tall.height);
  }
  EXPECT_EQ(heights, (std::vector<i32>{110, 68, 63}));
  MsdfGlyphGeometry gen = {};
  u8* cell = nullptr;
  ASSERT_EQ(msdf_generate_glyph(&fs, 2, 0.001, &gen, &cell, arena.a()), 1);
  // The whole generator has to arrive at the same height as the loop above.
  EXPECT_EQ(gen.height, 63);
  EXPECT_NE(cell, nullptr);
}

TEST(MsdfGenerate, GlyphsWithoutOutlines) {
  TestArena arena;
  ShapeSource src;
  src.glyphs = {{}, {}, kSquare};
  src.advances = {0, 278, 600};
  FontGlyphSource fs = src.source();
  MsdfGlyphGeometry g = {};
  // A non-null start value, so the null checked below must have been written by the call.
  u8* cell = (u8*)1;
  // Having nothing to draw is not a failure: the call returns 1 and still reports the advance,
  // with valid left at 0.
  ASSERT_EQ(msdf_generate_glyph(&fs, 1, 0.001, &g, &cell, arena.a()), 1) << "a space";
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(g.width, 0);
  EXPECT_EQ(g.height, 0);
  EXPECT_DOUBLE_EQ(g.advance, 0.278);
  EXPECT_EQ(g.valid, 0);
  // The missing glyph of a font whose glyph 0 is empty and has no advance: the hollow box,
  // 0.5 em wide and 0.7 em tall, advance 0.
  g = {};
  ASSERT_EQ(msdf_generate_glyph(&fs, MSDF_MISSING_GLYPH, 0.001, &g, &cell, arena.a()), 1);
  EXPECT_EQ(g.valid, 1);
  EXPECT_EQ(g.advance, 0);
  EXPECT_DOUBLE_EQ(g.right - g.left, 500);
  EXPECT_DOUBLE_EQ(g.top - g.bottom, 700);
  EXPECT_EQ(g.shape.contour_count, 2u);
  ASSERT_NE(cell, nullptr);
  // Inside the wall is inside, the hollow middle is outside.
  auto alpha_at = [&](f64 x, f64 y) {
    // Goes from font units to a pixel by translating, scaling and cutting off the fraction; row 0
    // is the bottom of the cell.
    i32 px = (i32)((x + g.translate_x) * g.pixel_scale), py = (i32)((y + g.translate_y) * g.pixel_scale);
    return cell[4 * (py * g.width + px) + 3];
  };
  EXPECT_GE(alpha_at(85, 350), 128);
  EXPECT_LT(alpha_at(300, 350), 128);
}

// Values are multiplied by 256 and limited to 0 to 255, so 0.5 becomes 128, the threshold for
// inside, and 1.0 becomes 255 rather than wrapping from 256 to 0. NaN has to be handled as well,
// since converting it to an integer is undefined.
TEST(MsdfGenerate, Quantisation) {
  struct Case {
    f32 v;
    u8 want;
  } cases[] = {{0.5f, 128}, {1.0f, 255}, {1.5f, 255}, {0.0f, 0}, {-1.0f, 0}, {NAN, 0}, {0.25f, 64}, {0.999f, 255}};
  for (auto& c : cases) EXPECT_EQ(msdf_quantize(c.v), c.want) << c.v;
}

TEST(MsdfColor, CornersShareOneChannel) {
  TestArena arena;
  const MsdfEdgeColor M = MSDF_EDGE_MAGENTA, Y = MSDF_EDGE_YELLOW, C = MSDF_EDGE_CYAN, W = MSDF_EDGE_WHITE;
  MsdfShape circle = shape_of(circle4(0, 0, 100), arena.a());
  msdf_color_edges(&circle, 3.0, 0, arena.a());
  // Without a corner there is nothing to keep apart, so the whole contour has one colour.
  EXPECT_EQ(colors_of(circle, 0), (std::vector<MsdfEdgeColor>{M, M, M, M}));

  MsdfShape square = shape_of(kSquare, arena.a());
  msdf_color_edges(&square, 3.0, 0, arena.a());
  // Going on from cyan to magenta would put magenta on both sides of the closing corner, where the
  // last edge meets the first. Yellow there shares one channel with each neighbour.
  EXPECT_EQ(colors_of(square, 0), (std::vector<MsdfEdgeColor>{M, Y, C, Y}));

  // An empty contour first changes nothing.
  std::vector<MsdfPathCommand> empty_first = {mv(500, 500)};
  empty_first.insert(empty_first.end(), kSquare.begin(), kSquare.end());
  MsdfShape with_empty = shape_of(empty_first, arena.a());
  ASSERT_EQ(with_empty.contours[0].count, 0u);
  msdf_color_edges(&with_empty, 3.0, 0, arena.a());
  EXPECT_EQ(colors_of(with_empty, 1), (std::vector<MsdfEdgeColor>{M, Y, C, Y}));

  // Teardrops: one corner, smooth elsewhere.
  MsdfShape two = shape_of({mv(0, 0), qd(50, 50, 0, 100), qd(-50, 150, 0, 0)}, arena.a());
  msdf_color_edges(&two, 3.0, 0, arena.a());
  // Two edges are too few for three colours, so each is split in three. Magenta and yellow meet at
  // the corner, and white lies between them on the smooth part.
  EXPECT_EQ(colors_of(two, 0), (std::vector<MsdfEdgeColor>{M, M, W, W, Y, Y}));
  MsdfShape three = shape_of({mv(0, 0), qd(50, 50, 0, 100), qd(-25, 125, -50, 100), qd(-75, 75, 0, 0)}, arena.a());
  msdf_color_edges(&three, 3.0, 0, arena.a());
  // Three edges already suffice, so none is split.
  EXPECT_EQ(colors_of(three, 0), (std::vector<MsdfEdgeColor>{M, W, Y}));

  // Five corners where the run from corner 1 to corner 2 is short: corner 1 is minor.
  MsdfShape five = shape_of({mv(0, 0), ln(400, 0), ln(420, 30), ln(300, 400), ln(-400, -300), ln(0, 0)}, arena.a());
  msdf_color_edges(&five, 3.0, 0, arena.a());
  EXPECT_EQ(colors_of(five, 0), (std::vector<MsdfEdgeColor>{M, C, Y, C, Y}));
  // Every corner's two edges share exactly one channel.
  for (const MsdfShape* s : {&square, &five}) {
    const MsdfContour& c = s->contours[0];
    for (u32 i = 0; i < c.count; ++i) {
      // The modulo includes the closing corner. A value of 1, 2 or 4 is a single bit, hence a
      // single channel.
      u32 shared = c.edges[i].color & c.edges[(i + 1) % c.count].color;
      EXPECT_TRUE(shared == 1 || shared == 2 || shared == 4);
    }
  }
}

namespace {

// Measures one point against all contours. Selectors are reset to the point but not cleared, and
// caches keep what earlier points left, so a caller must pass the same ones for the same shape,
// already initialised, with a cache slot for every edge.
MsdfDistances combined(const MsdfShape& s, MsdfVec2 p, std::vector<MsdfContourSelector>& sel,
                       std::vector<MsdfEdgeCache>& caches, const std::vector<i32>& windings) {
  u32 at = 0;
  for (u32 c = 0; c < s.contour_count; ++c) msdf_selector_reset(&sel[c], p);
  for (u32 c = 0; c < s.contour_count; ++c) {
    const MsdfContour& ct = s.contours[c];
    u32 m = ct.count;
    if (!m) continue;
    // The walk starts at the last edge so that each edge is seen with both neighbours: with four
    // edges the first step has 2, 3 and 0. A lone edge is its own neighbour.
    const MsdfEdge* prev = m >= 2 ? &ct.edges[m - 2] : &ct.edges[0];
    const MsdfEdge* cur = &ct.edges[m - 1];
    for (u32 k = 0; k < m; ++k) {
      msdf_selector_add_edge(&sel[c], &caches[at + k], prev, cur, &ct.edges[k]);
      prev = cur;
      cur = &ct.edges[k];
    }
    // Moves on to the next contour's cache slots. An edge keeps the same slot at every point,
    // which is what makes its cached distance usable.
    at += m;
  }
  return msdf_combine_contours(sel.data(), windings.data(), s.contour_count, p);
}

MsdfShape random_shape(std::mt19937_64& rng, Allocator* a) {
  std::uniform_real_distribution<f64> coord(0, 1000);
  std::vector<MsdfPathCommand> cmds;
  u32 contours = 1 + rng() % 3;
  for (u32 c = 0; c < contours; ++c) {
    cmds.push_back(mv(coord(rng), coord(rng)));
    u32 edges = 2 + rng() % 6;
    for (u32 e = 0; e < edges; ++e) {
      switch (rng() % 3) {
        case 0: cmds.push_back(ln(coord(rng), coord(rng))); break;
        case 1: cmds.push_back(qd(coord(rng), coord(rng), coord(rng), coord(rng))); break;
        default: cmds.push_back(cb(coord(rng), coord(rng), coord(rng), coord(rng), coord(rng), coord(rng))); break;
      }
    }
  }
  MsdfShape s = shape_of(cmds, a);
  // Normalising can split edges or change their kind, so it comes before colouring, which assigns
  // a colour to each final edge.
  msdf_shape_normalize(&s, a);
  msdf_color_edges(&s, 3.0, rng(), a);
  return s;
}

}  // namespace

TEST(MsdfDistance, SkipCacheEqualsFullEvaluation) {
  TestArena arena;
  std::mt19937_64 rng(7);
  u32 pixels = 0, differ = 0;
  for (int shape_i = 0; shape_i < 12; ++shape_i) {
    MsdfShape s = random_shape(rng, arena.a());
    u32 edges = 0;
    std::vector<i32> windings;
    for (u32 c = 0; c < s.contour_count; ++c) {
      edges += s.contours[c].count;
      windings.push_back(msdf_contour_winding(&s.contours[c]));
    }
    std::vector<MsdfContourSelector> sel(s.contour_count);
    // Initialised once per shape and then reused for all of its points, so later points meet
    // filled caches.
    for (auto& x : sel) msdf_selector_init(&x);
    std::vector<MsdfEdgeCache> caches(edges + 1);
    for (int y = 0; y < 24; ++y)
      for (int i = 0; i < 24; ++i) {
        // Odd rows run backwards, so each point is one step of 50 from the last, even at a row
        // change, and cached distances stay close enough to be skipped often.
        int x = (y & 1) ? 23 - i : i;
        // The grid runs from -100 to 1050, past the shapes' coordinates of 0 to 1000, so points
        // outside are covered too.
        MsdfVec2 p = {-100 + x * 50.0, -100 + y * 50.0};
        MsdfDistances cached = combined(s, p, sel, caches, windings);
        std::vector<MsdfContourSelector> fresh(s.contour_count);
        for (auto& f : fresh) msdf_selector_init(&f);
        std::vector<MsdfEdgeCache> fresh_caches(edges + 1);
        for (auto& fc : fresh_caches) fc.abs_distance = -1e300;  // never skipped
        MsdfDistances full = combined(s, p, fresh, fresh_caches, windings);
        ++pixels;
        // Compared exactly: skipping an edge may save work but must not change even the last bit.
        if (cached.r != full.r || cached.g != full.g || cached.b != full.b || cached.a != full.a) ++differ;
      }
  }
  EXPECT_EQ(differ, 0u) << "of " << pixels;
}

TEST(MsdfDistance, OverlappingContoursGiveTheUnionsDistance) {
  TestArena arena;
  // Two clockwise squares overlapping between x 50 and 100; their union spans x 0 to 150. A
  // point in the overlap gets the distance to the union's boundary, not to the nearer edge that
  // one square hides inside the other.
  MsdfShape s = shape_of({mv(0, 0), ln(0, 100), ln(100, 100), ln(100, 0), ln(0, 0),
                          mv(50, 0), ln(50, 100), ln(150, 100), ln(150, 0), ln(50, 0)},
                         arena.a());
  msdf_color_edges(&s, 3.0, 0, arena.a());
  std::vector<i32> windings = {msdf_contour_winding(&s.contours[0]), msdf_contour_winding(&s.contours[1])};
  std::vector<MsdfContourSelector> sel(2);
  for (auto& x : sel) msdf_selector_init(&x);
  // Eight edges and one spare.
  std::vector<MsdfEdgeCache> caches(9);
  struct Case {
    MsdfVec2 p;
    f64 want;
  } cases[] = {{{55, 90}, 10}, {{95, 40}, 40}, {{75, 97}, 3}, {{160, 50}, -10}, {{140, 50}, 10}};
  for (auto& c : cases) {
    // At (55, 90) the second square's left edge is only 5 away but hidden in the first, so the
    // answer is 10, to the top. The caches are reused although the points jump, here by about 64
    // units to the next case.
    MsdfDistances d = combined(s, c.p, sel, caches, windings);
    EXPECT_NEAR(msdf_median64(d.r, d.g, d.b), c.want, 1e-9) << c.p.x << "," << c.p.y;
    EXPECT_NEAR(d.a, c.want, 1e-9) << c.p.x << "," << c.p.y;
  }
}

TEST(MsdfCorrect, SingleColourBitmapIsLeftAlone) {
  TestArena arena;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<f32> v(-0.2f, 1.2f);
  const int w = 16, h = 12;
  std::vector<f32> px(w * h * 4);
  for (int i = 0; i < w * h; ++i) {
    f32 x = v(rng);
    // With three equal channels the median is the value itself wherever it is sampled, so there is
    // no artifact to find, even for values outside 0 to 1.
    px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = x;
    px[4 * i + 3] = v(rng);
  }
  std::vector<f32> before = px;
  MsdfBitmap bm = {px.data(), w, h, 4};
  MsdfShape s = shape_of(kSquare, arena.a());
  MsdfProjection proj = {0.16, 0.16, 0, 0};
  msdf_correct_artifacts(&bm, &s, &proj, 1.0 / 75, 37.5, arena.a());
  EXPECT_EQ(px, before);

  // Two texels whose channels disagree so that their interpolation's median falls to 0.5
  // between them, though both lie well inside: both are flattened to their medians.
  std::vector<f32> art = {0.9f, 0.9f, 0.1f, 0.7f, 0.1f, 0.9f, 0.9f, 0.7f};
  MsdfBitmap pair = {art.data(), 2, 1, 4};
  // An empty shape, so the artifact has to be found from the texels alone.
  MsdfShape none = {};
  msdf_correct_artifacts(&pair, &none, &proj, 1.0 / 75, 37.5, arena.a());
  EXPECT_EQ(art, (std::vector<f32>{0.9f, 0.9f, 0.9f, 0.7f, 0.9f, 0.9f, 0.9f, 0.7f}));
}

TEST(MsdfCorrect, AmbiguousMedianFollowsItsNeighbours) {
  TestArena arena;
  // 3 x 3 pixels at one font unit each; the middle pixel's median is exactly 0.5.
  struct Case {
    // A flipped pixel has each channel replaced by 1 minus its value, so a blue of 0.9 becomes
    // 0.1. A median of exactly 0.5 cannot show which side it is on, so the neighbours decide.
    const char* what;
    bool inside;     // the square covers the bitmap, or lies far away
    f32 neighbours;  // value of the four neighbours
    f32 want_blue;   // the middle pixel's third channel afterwards
  } cases[] = {
      {"neighbours agree with the fill: kept", true, 0.8f, 0.9f},
      {"neighbours flipped: follows them", false, 0.8f, 0.1f},
      {"neighbours tie: kept", true, -1.0f, 0.9f},
  };
  for (auto& c : cases) {
    std::vector<f32> px(9 * 4, 0.8f);
    if (!c.inside)
      for (auto& v : px) v = 0.8f;
    if (c.neighbours < 0) {
      // Left and right agree with the fill, lower and upper do not.
      for (int i : {3, 5}) px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 0.8f;
      // Pixels 1 and 7 are below and above the middle, 3 and 5 left and right of it. Two against
      // two is a tie, and a tie does not flip.
      for (int i : {1, 7}) px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 0.2f;
    }
    f32* mid = &px[4 * 4];
    mid[0] = 0.3f;
    mid[1] = 0.5f;
    mid[2] = 0.9f;
    MsdfBitmap bm = {px.data(), 3, 3, 4};
    MsdfShape s = shape_of(c.inside ? std::vector<MsdfPathCommand>{mv(-10, -10), ln(-10, 10), ln(10, 10), ln(10, -10), ln(-10, -10)}
                                    : std::vector<MsdfPathCommand>{mv(90, 90), ln(90, 99), ln(99, 99), ln(99, 90), ln(90, 90)},
                           arena.a());
    MsdfProjection proj = {1, 1, 0, 0};
    msdf_correct_signs(&bm, &s, &proj, -6, 6, 4, arena.a());
    EXPECT_FLOAT_EQ(mid[2], c.want_blue) << c.what;
    // The middle channel is 0.5 either way, since 1 - 0.5 = 0.5; only the other channels reveal a
    // flip.
    EXPECT_FLOAT_EQ(mid[1], 0.5f) << c.what;
  }
}

TEST(MsdfGeometry, PortableMathFollowsTheLibrary) {
  // The solver's own cos, acos and cbrt stay within a few units in the last place of the C
  // library's, whose variants may differ from CPU to CPU.
  auto ulps = [](f64 a, f64 b) {
    if (a == b) return 0.0;
    return std::abs(a - b) / std::max(std::nextafter(std::abs(b), INFINITY) - std::abs(b), 1e-300);
  };
  f64 worst_cos = 0, worst_acos = 0, worst_cbrt = 0;
  for (int i = -4000; i <= 4000; ++i) {
    f64 x = i * (3.3 * 3.14159265358979 / 4000);
    // Cosine is compared by absolute error, because near its zeros a tiny error would be a great
    // many steps of the result.
    worst_cos = std::max(worst_cos, std::abs(msdf_cos(x) - std::cos(x)));
    f64 t = i / 4000.0;
    worst_acos = std::max(worst_acos, ulps(msdf_acos(t), std::acos(t)));
    // Spreads the arguments over magnitudes from 2^-99 for the most negative i to 2^101 for the
    // largest, with negative i giving negative values.
    f64 c = std::ldexp(1 + std::abs(i) / 4000.0, i / 40) * (i < 0 ? -1 : 1);
    worst_cbrt = std::max(worst_cbrt, ulps(msdf_cbrt(c), std::cbrt(c)));
  }
  EXPECT_LT(worst_cos, 4e-16);
  EXPECT_LE(worst_acos, 4);
  EXPECT_LE(worst_cbrt, 4);
  EXPECT_NEAR(msdf_sin(3.0), 0.1411200080598672, 1e-16);
  EXPECT_EQ(msdf_cbrt(0.0), 0.0);
  EXPECT_EQ(msdf_cbrt(-27.0), -3.0);
}
