// Seeded mutations of real and fixture fonts through every entry point: nothing may read
// outside the bytes, hang or stop the program, whatever the bytes say.
#include "cff_test_util.h"
#include "msdf_test_util.h"

namespace {

// Splitmix64: the state steps by a fixed constant and the output is a mix of it, so a seed replays
// the same sequence.
struct Rng {
  u64 s;
  u64 next() {
    u64 z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // n must not be 0, as the remainder would divide by it.
  u32 below(u32 n) { return (u32)(next() % n); }
};

// Table offsets and lengths of a single face or of every face of a collection.
std::vector<std::pair<u32, u32>> table_spans(const std::vector<u8>& b) {
  std::vector<std::pair<u32, u32>> out;
  std::vector<u32> dirs;
  // A collection keeps its face count at byte 8 and the directory offsets from byte 12; a plain
  // font has its one directory at 0.
  if (b.size() >= 12 && memcmp(b.data(), "ttcf", 4) == 0)
    for (u32 i = 0; i < rd32(b, 8); ++i) dirs.push_back(rd32(b, 12 + 4 * i));
  else
    dirs.push_back(0);
  // A directory has its table count at byte 4 and 16-byte records from byte 12, with the offset at
  // 8 and the length at 12 of a record.
  for (u32 d : dirs)
    for (u32 i = 0; i < rd16(b, d + 4); ++i) out.push_back({rd32(b, d + 12 + 16 * i + 8), rd32(b, d + 12 + 16 * i + 12)});
  return out;
}

// A few changes: random bytes, small or extreme 16-bit values, mostly inside one table so that
// the parsers get past the directory; now and then the directory itself.
void mutate(std::vector<u8>& b, const std::vector<std::pair<u32, u32>>& spans, Rng& rng) {
  u32 changes = 1 + rng.below(8);
  for (u32 c = 0; c < changes; ++c) {
    size_t at;
    // One change in ten lands in the first 256 bytes; without any table spans, every change does.
    if (rng.below(10) == 0 || spans.empty()) {
      at = rng.below(std::min<u32>((u32)b.size(), 256));
    } else {
      auto span = spans[rng.below((u32)spans.size())];
      // Three times in four the change stays within the first 512 bytes of the table, so that long
      // tables still get their headers hit. An empty table would give a range of 0, so it is
      // skipped and that change is lost.
      u32 window = std::min<u32>(span.second, rng.below(4) == 0 ? span.second : 512);
      if (window == 0) continue;
      at = span.first + rng.below(window);
    }
    // The cases below may write two bytes, so the next byte has to exist as well.
    if (at + 1 >= b.size()) continue;
    static const u32 extremes[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE, 64, 255};
    switch (rng.below(3)) {
      case 0: b[at] = (u8)rng.next(); break;
      case 1: wr16(b, at, extremes[rng.below(8)]); break;
      // A nudge of -3 to +3, wrapped to 16 bits: 1 with -3 becomes 0xFFFE. Small steps keep a
      // count or offset plausible but slightly off.
      default: wr16(b, at, (rd16(b, at) + rng.below(7) - 3) & 0xFFFF); break;
    }
  }
}

// A few glyphs of the face all the way to their cells.
void generate_some(const OtfFace& face, u32 count, Rng& rng, TestArena& arena) {
  FontGlyphSource source;
  otf_face_glyph_source(&source, &face);
  for (u32 i = 0; i < count; ++i) {
    TempScope scope = temp_begin(arena.arena);
    u32 cp = i == 0 ? MSDF_MISSING_GLYPH : 0x20 + rng.below(0x60);
    MsdfGlyphGeometry g = {};
    u8* cell = nullptr;
    // A glyph may be refused, but an accepted one must fit 64 by 64 and have a cell exactly when
    // neither side is 0.
    if (msdf_generate_glyph(&source, cp, 1.0 / face.units_per_em, &g, &cell, arena.a())) {
      ASSERT_LE(g.width, 64);
      ASSERT_LE(g.height, 64);
      ASSERT_EQ(cell != nullptr, g.width > 0 && g.height > 0);
    }
    temp_end(scope);
  }
}

// Everything a run-time face does with a font; with generate, some glyphs become cells too.
void exercise(const std::vector<u8>& b, Rng& rng, u32 generate = 0) {
  TestArena arena;
  // Index 1 reaches the second face of a collection. A refused open is a valid outcome for mutated
  // bytes, so the loop moves on.
  for (u32 index = 0; index < 2; ++index) {
    u32 dir = 0;
    otf_sfnt_locate(b.data(), b.size(), index, &dir);
    OtfFace face;
    if (!otf_face_open(&face, b.data(), b.size(), index, arena.a())) continue;
    OtfLineMetrics m = otf_line_metrics(b.data(), b.size(), dir);
    (void)m;
    std::vector<u32> cps(131072);
    OtfTable cmap = otf_find_table(b.data(), b.size(), dir, otf_tag("cmap"));
    u32 n = otf_enumerate_codepoints(
        cmap, face.glyph_count, [](void* u, u32 c) -> b32 { return otf_glyph_index((OtfFace*)u, c) != 0; }, &face,
        cps.data(), (u32)cps.size(), arena.a());
    // Strictly ascending also rules out duplicates. The position in this list is the slot number
    // the kerning uses below.
    for (u32 i = 1; i < n; ++i) ASSERT_LT(cps[i - 1], cps[i]);
    std::vector<u32> glyphs;
    for (u32 i = 0; i < n; ++i) glyphs.push_back(otf_glyph_index(&face, cps[i]));
    // The one-walk listing a run-time face makes gives the same code points and glyphs.
    std::vector<u32> walked(cps.size()), walked_glyphs(cps.size());
    u32 walked_count = otf_enumerate_glyphs(&face, walked.data(), walked_glyphs.data(), (u32)walked.size(), arena.a());
    ASSERT_EQ(walked_count, n);
    for (u32 i = 0; i < n; ++i) {
      ASSERT_EQ(walked[i], cps[i]);
      ASSERT_EQ(walked_glyphs[i], glyphs[i]) << std::hex << cps[i];
    }
    // The range ends at 0x1100FF, 256 values past the last Unicode code point.
    for (u32 i = 0; i < 64; ++i) otf_glyph_index(&face, rng.below(0x110100));
    for (u32 i = 0; i < 48; ++i) {
      // The two extra values are the ids just past the last glyph.
      i32 g = (i32)rng.below(face.glyph_count + 2u);
      otf_advance_width(&face, g);
      TempScope scope = temp_begin(arena.arena);
      MsdfShape shape = {};
      if (otf_glyph_outline(&face, g, &shape, arena.a())) {
        for (u32 c = 0; c < shape.contour_count; ++c) ASSERT_LE(shape.contours[c].count, shape.contours[c].cap);
      }
      temp_end(scope);
    }
    generate_some(face, generate, rng, arena);
    // An ASSERT in a helper returns from that helper alone, so its failure is passed on here by
    // hand.
    if (::testing::Test::HasFatalFailure()) return;
    OtfKerning k;
    // The result is not looked at: a refused kerning has zero counts, so the checks below have
    // nothing to visit.
    otf_kerning_extract(&k, b.data(), b.size(), dir, glyphs.data(), (u32)glyphs.size(), arena.a());
    for (u32 e = 0; e < k.exception_count; ++e) {
      // left and right are slots, positions in glyphs, not glyph ids.
      ASSERT_LT(k.exceptions[e].left, (u32)glyphs.size());
      ASSERT_LT(k.exceptions[e].right, (u32)glyphs.size());
    }
    if (k.row_count) {
      // row_offset has one entry more than there are rows; the last one is the end of the matrix.
      ASSERT_EQ(k.row_offset[k.row_count], k.matrix_count);
    }
  }
}

// Each round mutates a fresh copy, so changes do not pile up, and the spans come from the
// original, since a mutated directory may no longer lead to the tables. exercise draws from the
// same rng, so repeating a failing round means replaying the rounds before it with the same seed.
void fuzz(const std::vector<u8>& original, u32 rounds, u64 seed, u32 generate = 0) {
  ASSERT_FALSE(original.empty());
  auto spans = table_spans(original);
  Rng rng{seed};
  for (u32 r = 0; r < rounds; ++r) {
    std::vector<u8> b = original;
    mutate(b, spans, rng);
    // About one round in sixteen also cuts the font short, possibly to no bytes, so that tables
    // run past the end of the data.
    if (rng.below(16) == 0) b.resize(rng.below((u32)b.size()));
    SCOPED_TRACE(r);
    exercise(b, rng, generate);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace

TEST(FontFuzz, DejaVuSansMutations) { fuzz(read_whole_file<std::vector<u8>>(DEJAVU_SANS), 400, 1); }

TEST(FontFuzz, FixtureMutations) {
  u64 seed = 100;
  for (const char* name : {"cmap_f0.ttf", "cmap_f2.ttf", "cmap_f4.ttf", "cmap_f6.ttf", "cmap_f10.ttf", "cmap_f12.ttf",
                           "cmap_f13.ttf", "two_faces.ttc"}) {
    SCOPED_TRACE(name);
    fuzz(fixture_font(name), 300, seed++);
  }
}

// Seeds of the pair tables crafted to make kerning allocate and work without end: a face of
// 40 glyphs whose kern feature names one huge class-pair subtable many times over.
TEST(FontFuzz, CraftedKerningMutations) {
  u64 seed = 300;
  struct Seed {
    u32 lookups, subtables, second_classes;
  } seeds[] = {{1, 2000, 65534}, {16, 4, 65534}, {1100, 1, 2}};
  for (const Seed& c : seeds) {
    SCOPED_TRACE(std::to_string(c.lookups) + " lookups of " + std::to_string(c.subtables));
    std::vector<std::vector<u8>> glyphs(40);
    fuzz(truetype_font(glyphs, {{"GPOS", crafted_kern_gpos(c.lookups, c.subtables, c.second_classes)}}), 10, seed++);
  }
}

// Seeds of the character maps whose listing once looked every code point up once per range: many
// overlapping ranges over every code point, out of order, in formats 12 and 4.
TEST(FontFuzz, CraftedCharacterMapMutations) {
  Bytes groups;
  groups.w16(12).w16(0).w32(16 + 12 * 300).w32(0).w32(300);
  // The starts jump about: 0, 7919, then 3550 after the remainder. First glyphs go up to 49,
  // already past the 40 glyphs of the font.
  for (u32 i = 0; i < 300; ++i) groups.w32((i * 7919) % 0x3000).w32(0x10FFFF).w32((i * 13) % 50);
  std::vector<CmapSegment> segments;
  // The starts wrap at 0x800: segment 15 begins at 1965 and segment 16 at 48, which breaks the
  // ascending order.
  for (u32 i = 0; i < 500; ++i) segments.push_back({(i * 131) % 0x800, 0xFFFE, (i32)i});
  u64 seed = 400;
  std::vector<u8> maps[] = {cmap_table({{3, 10, 0}}, {groups.b}), cmap_table({{3, 1, 0}}, {cmap_format4(segments)})};
  for (const std::vector<u8>& cmap : maps) {
    std::vector<std::vector<u8>> glyphs(40);
    auto gl = glyf_loca(glyphs);
    fuzz(sfnt({{"cmap", cmap},
               {"glyf", gl.first},
               {"head", head_table(1000, 1)},
               {"hhea", hhea_table(40)},
               {"hmtx", hmtx_table(std::vector<u32>(40, 500))},
               {"loca", gl.second},
               {"maxp", maxp_table(40)}}),
         100, seed++);
  }
}

TEST(FontFuzz, PostScriptFontMutations) {
  u64 seed = 200;
  for (const char* name : {"cff2_var.otf", "cff2_novar.otf", "cff_seac.otf"}) {
    SCOPED_TRACE(name);
    fuzz(fixture_font(name), 300, seed++, 2);
  }
  SCOPED_TRACE("FreeSans.otf");
  fuzz(read_whole_file<std::vector<u8>>("/usr/share/fonts/opentype/freefont/FreeSans.otf"), 60, seed++, 2);
}

namespace {

// Random charstring bytes: mostly small operands and operators, now and then anything.
ByteList random_charstring(Rng& rng) {
  // One-byte operators. 12 and 28 are left out because they need bytes after them; case 1 below
  // writes 12 with its second byte.
  static const u8 ops[] = {1, 3, 4, 5, 6, 7, 8, 10, 11, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 31};
  ByteList b = Cs().ns({(i32)rng.below(200) - 100, (i32)rng.below(200) - 100}).op(CS_RMOVETO);
  u32 n = rng.below(40);
  for (u32 i = 0; i < n; ++i) {
    // Half the steps push a number, so that operators often find operands on the stack.
    switch (rng.below(6)) {
      case 0: b.push_back(ops[rng.below(sizeof ops)]); break;
      // 34 to 37 are the flex operators; one time in four the second byte can be anything.
      case 1: b.push_back(12); b.push_back((u8)(rng.below(4) ? 34 + rng.below(4) : rng.below(256))); break;
      case 2: b.push_back((u8)rng.next()); break;
      default: {
        ByteList v = cs_num((i32)rng.below(400) - 200);
        b.insert(b.end(), v.begin(), v.end());
      }
    }
  }
  if (rng.below(2)) b.push_back(CS_ENDCHAR);
  return b;
}

}  // namespace

TEST(FontFuzz, RandomCharstrings) {
  Rng rng{300};
  for (u32 round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    std::vector<ByteList> glyphs, subrs;
    for (u32 i = 0; i < 6; ++i) glyphs.push_back(random_charstring(rng));
    // With so few subroutines a call adds 107 to its operand, so -107 to -104 reach these four.
    // Their bytes are random too, so they can call each other or themselves.
    for (u32 i = 0; i < 4; ++i) subrs.push_back(random_charstring(rng));
    CffFixtureFont cff;
    cff.charstrings = glyphs;
    cff.global_subrs = subrs;
    cff.local_subrs = subrs;
    if (round % 3 == 1) {
      cff.cid = true;
      cff.fd_subrs = {subrs, {}};
      cff.fd_select = {3, 0, 2, 0, 0, 1, 0, 3, 1, 0, 5};
    }
    Cff2Spec cff2;
    cff2.charstrings = glyphs;
    cff2.global_subrs = subrs;
    cff2.fd_has_subrs = {true};
    cff2.local_subrs = subrs;
    cff2.regions = {{0, 16384, 16384}, {0, 0, 0}};
    // The two lists name two regions and one, so the number of operands a blend takes depends on
    // the list in use.
    cff2.item_data = {{0, 1}, {1}};
    for (int kind = 0; kind < 2; ++kind) {
      ByteList font = kind == 0 ? postscript_font("CFF ", cff_table(cff), 1000, 6)
                                : postscript_font("CFF2", cff2_table(cff2), 1000, 6, round % 2 ? fvar_one_axis() : ByteList{});
      TestArena arena(QN_GB(1));
      OtfFace face;
      // The randomness sits inside the charstrings, which opening must accept; reading an outline
      // below may still be refused.
      ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
      for (u32 g = 0; g < 6; ++g) {
        TempScope scope = temp_begin(arena.arena);
        MsdfShape shape = {};
        otf_glyph_outline(&face, (i32)g, &shape, arena.a());
        temp_end(scope);
      }
      generate_some(face, 3, rng, arena);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(FontFuzz, RandomShapesBecomeCells) {
  Rng rng{400};
  TestArena arena(QN_GB(1));
  for (u32 round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ShapeSource src;
    std::vector<MsdfPathCommand> cmds;
    f64 span = rng.below(3) == 0 ? 30000.0 : 1000.0;
    // With a span of 1000 this gives -250 to 749. One value in eight is exactly 0, so that points
    // coincide and edges line up on an axis.
    auto coord = [&] { return rng.below(8) == 0 ? 0.0 : (f64)rng.below((u32)span) - span / 4; };
    u32 contours = 1 + rng.below(4);
    for (u32 c = 0; c < contours; ++c) {
      MsdfPathCommand start = mv(coord(), coord());
      cmds.push_back(start);
      u32 edges = rng.below(7);
      for (u32 e = 0; e < edges; ++e) {
        switch (rng.below(5)) {
          case 0: cmds.push_back(ln(coord(), coord())); break;
          case 1: cmds.push_back(qd(coord(), coord(), coord(), coord())); break;
          case 2: cmds.push_back(cb(coord(), coord(), coord(), coord(), coord(), coord())); break;
          case 3: cmds.push_back(cb(start.x, start.y, coord(), coord(), start.x, start.y)); break;  // loops and cusps
          // A line back to the start; as the first edge of a contour it has zero length.
          default: cmds.push_back(ln(start.x, start.y)); break;
        }
      }
    }
    src.glyphs = {{}, cmds};
    src.advances = {0, (i32)rng.below(2000)};
    FontGlyphSource fs = src.source();
    TempScope scope = temp_begin(arena.arena);
    MsdfGlyphGeometry g = {};
    u8* cell = nullptr;
    // The extremes meet here: a span of 30000 at 1/1000 is 30 units wide and 1000 at 1/16384 about
    // 0.06, yet the cell must stay within 64.
    f64 scale = rng.below(2) ? 1.0 / 1000 : 1.0 / 16384;
    if (msdf_generate_glyph(&fs, 1, scale, &g, &cell, arena.a())) {
      ASSERT_LE(g.width, 64);
      ASSERT_LE(g.height, 64);
    }
    temp_end(scope);
  }
}
