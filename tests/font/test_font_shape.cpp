// Recording path commands and building contours from them.
#include <gtest/gtest.h>

#include "msdf_test_util.h"

namespace {

// Each contour as its edge kinds, e.g. "LLQ".
std::vector<std::string> kinds(const MsdfShape& s) {
  std::vector<std::string> out;
  for (u32 c = 0; c < s.contour_count; ++c) {
    std::string k;
    // The edge kind is used as an index into the string: 1 gives L, 2 gives Q and 3 gives C.
    for (u32 e = 0; e < s.contours[c].count; ++e) k += " LQC"[s.contours[c].edges[e].kind];
    out.push_back(k);
  }
  return out;
}

// Every edge starts where the previous ended; a contour with edges ends where it began; the room
// left unused in a contour is zero.
void expect_closed(const MsdfShape& s) {
  for (u32 c = 0; c < s.contour_count; ++c) {
    const MsdfContour& ct = s.contours[c];
    EXPECT_LE(ct.count, ct.cap);
    // The array has room for `cap` edges, of which `count` are in use; the bytes from there to the
    // end are checked one by one.
    const u8* unused = (const u8*)(ct.edges + ct.count);
    for (u64 b = 0; b < (u64)(ct.cap - ct.count) * sizeof(MsdfEdge); ++b) ASSERT_EQ(unused[b], 0) << "contour " << c;
    for (u32 e = 0; e < ct.count; ++e) {
      const MsdfEdge& a = ct.edges[e];
      // The remainder wraps the last edge round to the first, so the closing joint is tested like
      // the others. A lone looping cubic is compared with its own start.
      const MsdfEdge& b = ct.edges[(e + 1) % ct.count];
      MsdfVec2 end = a.kind == MSDF_EDGE_LINEAR ? a.p1 : a.kind == MSDF_EDGE_QUADRATIC ? a.p2 : a.p3;
      // Exact equality on purpose: joined edges must share the very same coordinates, as even a
      // tiny gap would leave the contour open.
      EXPECT_EQ(end.x, b.p0.x);
      EXPECT_EQ(end.y, b.p0.y);
      EXPECT_EQ(a.color, MSDF_EDGE_WHITE);
    }
  }
}

}  // namespace

// A result of 0 means that no move was seen and so no contour exists; an empty contour still
// counts as a result of 1. In the zero-length case two of the four lines vanish, and the closing
// line brings the remaining two to "LLL".
TEST(FontShape, BuildsClosedContoursAndDropsDegenerateEdges) {
  struct Case {
    const char* what;
    std::vector<MsdfPathCommand> commands;
    i32 result;
    std::vector<std::string> contours;
  } cases[] = {
      {"no move", {ln(10, 0), qd(5, 5, 0, 10)}, 0, {}},
      {"drawing before the first move only moves the point", {ln(5, 5), mv(0, 0), ln(10, 0), ln(10, 10)}, 1, {"LLL"}},
      {"two moves in a row leave an empty contour", {mv(0, 0), mv(1, 1), ln(5, 1), ln(5, 5)}, 1, {"", "LLL"}},
      {"a contour ending on its start gets no closing line", {mv(0, 0), ln(10, 0), ln(0, 10), ln(0, 0)}, 1, {"LLL"}},
      {"a contour stopping short gets one closing line", {mv(0, 0), ln(10, 0), qd(10, 10, 0, 10)}, 1, {"LQL"}},
      {"a zero-length line is dropped", {mv(0, 0), ln(0, 0), ln(10, 0), ln(10, 0), ln(0, 10)}, 1, {"LLL"}},
      {"a quadratic with equal ends is dropped", {mv(0, 0), qd(50, 50, 0, 0), ln(10, 0), ln(0, 10)}, 1, {"LLL"}},
      {"a looping cubic stays alone", {mv(0, 0), cb(10, 0, 10, 10, 0, 0)}, 1, {"C"}},
      {"a flat cubic with equal ends is dropped", {mv(0, 0), cb(10, 0, 20, 0, 0, 0), ln(5, 5)}, 1, {"LL"}},
      {"a lone move is an empty contour", {mv(3, 3)}, 1, {""}},
      {"unknown kinds are ignored", {mv(0, 0), {9, 0, 0, 0, 0, 50, 50}, ln(10, 0), ln(0, 10)}, 1, {"LLL"}},
  };
  for (auto& c : cases) {
    TestArena arena(QN_MB(64));
    // The arena's memory is dirtied first, so that only the builder's own zeroing leaves zeros.
    TempScope dirty = temp_begin(arena.arena);
    memset(arena.a()->alloc(arena.a()->context, QN_KB(64), 16, 0), 0xCD, QN_KB(64));
    // Hands the dirtied bytes back, so the builder's own allocations land on 0xCD and not on fresh
    // zero pages.
    temp_end(dirty);
    MsdfShape shape = {};
    EXPECT_EQ(msdf_shape_build(&shape, c.commands.data(), (u32)c.commands.size(), arena.a()), c.result) << c.what;
    EXPECT_EQ(kinds(shape), c.contours) << c.what;
    expect_closed(shape);
  }
}

TEST(FontShape, SinkGrowsByDoublingAndRefusesPastItsLimit) {
  TestArena arena;
  FontOutlineSink sink;
  font_outline_sink_init(&sink, arena.a());
  // The sink passes itself to its callbacks through `user`, so after init it must stay at its
  // address: a copy would still write to the first one.
  EXPECT_EQ(sink.user, &sink);
  for (u32 i = 0; i < 64; ++i) sink.line_to(sink.user, (f32)i, 0);
  EXPECT_EQ(sink.capacity, 64u);
  // The 65th command forces the growth; the checks below make sure command 63 survived it.
  sink.quad_to(sink.user, 1, 2, 3, 4);
  EXPECT_EQ(sink.count, 65u);
  EXPECT_EQ(sink.capacity, 128u);
  EXPECT_EQ(sink.commands[63].x, 63.0);
  EXPECT_EQ(sink.commands[64].kind, (u32)MSDF_PATH_QUAD);
  EXPECT_EQ(sink.commands[64].c1y, 2.0);
  // Closing records nothing, because msdf_shape_build adds any closing line itself.
  sink.close(sink.user);
  EXPECT_EQ(sink.count, 65u);
  while (sink.count < FONT_OUTLINE_MAX_COMMANDS) sink.move_to(sink.user, 1, 1);
  // Filling the sink exactly to its limit is no overflow. Only the next command is dropped and
  // sets the flag, by which a caller can tell a cut outline from a complete one.
  EXPECT_EQ(sink.overflowed, 0u);
  sink.cubic_to(sink.user, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(sink.count, FONT_OUTLINE_MAX_COMMANDS);
  EXPECT_EQ(sink.overflowed, 1u);
}

TEST(FontShape, MissingGlyphBoxIsAHollowCentredBox) {
  struct Case {
    i32 advance;
    f64 left, right;
  } cases[] = {{0, 50, 550}, {-5, 50, 550}, {1000, 250, 750}, {600, 50, 550}, {300, 30, 270}};
  for (auto& c : cases) {
    TestArena arena(QN_MB(64));
    // The arena's memory is dirtied first, so that only the builder's own zeroing leaves zeros.
    TempScope dirty = temp_begin(arena.arena);
    memset(arena.a()->alloc(arena.a()->context, QN_KB(64), 16, 0), 0xCD, QN_KB(64));
    temp_end(dirty);
    MsdfShape shape = {};
    // At 1000 units per em the box is 500 wide and centred: an advance of 1000 gives 250 to 750.
    // An advance of 300 is too narrow for that and gets 240 units with 30 on each side. Zero and
    // negative advances are treated like 600.
    ASSERT_EQ(msdf_shape_missing_glyph_box(&shape, c.advance, 1.0 / 1000, arena.a()), 1);
    ASSERT_EQ(kinds(shape), (std::vector<std::string>{"LLLL", "LLLL"})) << c.advance;
    expect_closed(shape);
    auto bounds = [](const MsdfContour& ct) {
      // Looking at start points is enough, since the edges are straight and each corner starts one
      // of them.
      f64 b[4] = {1e9, 1e9, -1e9, -1e9};
      for (u32 e = 0; e < ct.count; ++e) {
        b[0] = std::min(b[0], ct.edges[e].p0.x);
        b[1] = std::min(b[1], ct.edges[e].p0.y);
        b[2] = std::max(b[2], ct.edges[e].p0.x);
        b[3] = std::max(b[3], ct.edges[e].p0.y);
      }
      return std::vector<f64>{b[0], b[1], b[2], b[3]};
    };
    auto near = [](std::vector<f64> a, std::vector<f64> b) {
      for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-9) return false;
      return true;
    };
    EXPECT_TRUE(near(bounds(shape.contours[0]), {c.left, 0, c.right, 700})) << c.advance;
    EXPECT_TRUE(near(bounds(shape.contours[1]), {c.left + 70, 70, c.right - 70, 630})) << c.advance;
    // Opposite turns: the box is hollow.
    auto area = [](const MsdfContour& ct) {
      f64 a = 0;
      // The shoelace sum: its sign gives the direction of turning, negative for clockwise with y
      // pointing up.
      for (u32 e = 0; e < ct.count; ++e) a += ct.edges[e].p0.x * ct.edges[e].p1.y - ct.edges[e].p1.x * ct.edges[e].p0.y;
      return a / 2;
    };
    f64 w = c.right - c.left;
    EXPECT_NEAR(area(shape.contours[0]), -w * 700, 1e-6);
    // The inner box is 70 units in on every side, so 140 less in width and in height. For an
    // advance of 300 the areas are -168,000 and 100 * 560 = 56,000.
    EXPECT_NEAR(area(shape.contours[1]), (w - 140) * 560, 1e-6);
  }
}
