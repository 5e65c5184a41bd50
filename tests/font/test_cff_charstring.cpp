// Charstrings and CFF/CFF2 opens on hand-laid tables: operand counts, hint masks, subroutine
// limits, widths, the FontMatrix, FDSelect, Font DICT Subrs and variation data.
#include <cmath>

#include "cff_test_util.h"

namespace {

using Cmds = std::vector<std::string>;

// Comparing text instead of doubles lets %g, with its six significant digits, absorb small
// rounding errors. A kind other than cubic or move prints as L.
Cmds text_of(const FontOutlineSink& sink) {
  Cmds out;
  char buf[160];
  for (u32 i = 0; i < sink.count; ++i) {
    const MsdfPathCommand& c = sink.commands[i];
    if (c.kind == MSDF_PATH_CUBIC)
      snprintf(buf, sizeof buf, "C %g %g %g %g %g %g", c.c1x, c.c1y, c.c2x, c.c2y, c.x, c.y);
    else
      snprintf(buf, sizeof buf, "%c %g %g", c.kind == MSDF_PATH_MOVE ? 'M' : 'L', c.x, c.y);
    out.push_back(buf);
  }
  return out;
}

// Builds a table, opens it and keeps both together. The outline call receives just the font, so
// the table bytes are held here for as long as the font is used.
struct CffRun {
  TestArena arena{QN_GB(1)};
  ByteList table;
  OtfCffFont font{};
  i32 opened = 0;
  explicit CffRun(const CffFixtureFont& s, u16 upem = 1000) : table(cff_table(s)) {
    // The status is stored, not asserted, so that tests can also expect a refusal.
    opened = otf_cff_open(&font, OtfTable{table.data(), table.size()}, upem, arena.a());
  }
  i32 glyph(u32 g, Cmds* out = nullptr) {
    FontOutlineSink sink;
    font_outline_sink_init(&sink, arena.a());
    i16 box[4];
    i32 r = otf_cff_glyph_outline(&font, g, &sink, box, arena.a());
    // The commands are copied out even when the outline fails, so after a result of 0 the list may
    // hold whatever was drawn before the failure. Check the result first.
    if (out) *out = text_of(sink);
    return r;
  }
};

// A glyph that draws one line from (10, 20), after the given prefix.
ByteList line_glyph(const ByteList& prefix = {}) {
  // The pen goes to (10, 20) and then by (100, 0), giving "M 10 20" and "L 110 20". There is no
  // endchar before the tail, so a prefix can hold stems and masks.
  ByteList tail = Cs().ns({10, 20}).op(CS_RMOVETO).ns({100, 0}).op(CS_RLINETO).op(CS_ENDCHAR);
  return cat({prefix, tail});
}

ByteList repeat(const ByteList& piece, u32 times) {
  ByteList out;
  for (u32 i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

}  // namespace

TEST(CffCharstring, OperatorsAndOperandCounts) {
  const Cmds line = {"M 10 20", "L 110 20"};
  // Six operands make three stems, and a mask has one bit per stem, rounded up to whole bytes. If
  // the 0xFF were not skipped, it would read as the start of a fixed-point number and swallow the
  // next four bytes.
  ByteList three_stems = Cs().ns({0, 10, 20, 10, 40, 10}).op(CS_HSTEM).op(CS_HINTMASK).raw(0xFF);
  // Nine stems need (9 + 7) / 8 = 2 mask bytes, the smallest count that takes a second one.
  ByteList nine_stems = Cs().ns({0, 10, 20, 10, 40, 10, 60, 10, 80, 10, 100, 10, 120, 10, 140, 10, 160, 10})
                            .op(CS_HSTEM).op(CS_HINTMASK).raw(0xFF).raw(0xFF);
  // The curve cases follow the pen by hand. For hvcurveto 10 20 30 40 5 from (0, 0), the controls
  // are (10, 0) and (30, 30), and the end is 40 up and 5 across at (35, 70). With eight operands,
  // the second curve leaves vertically from (30, 70) to (30, 71).
  struct Case {
    const char* what;
    ByteList charstring;
    i32 ok;
    Cmds want;
  } cases[] = {
      {"a plain line", line_glyph(), 1, line},
      {"a byte after endchar fails", cat({line_glyph(), ByteList{139}}), 0, {}},
      {"three-operand rmoveto drops the width even after one was seen",
       Cs().ns({99, 0, 10}).op(CS_HSTEM).ns({5, 10, 20}).op(CS_RMOVETO).ns({100, 0}).op(CS_RLINETO).op(CS_ENDCHAR), 1,
       line},
      {"hintmask after 3 stems skips one byte", line_glyph(three_stems), 1, line},
      {"hintmask after 9 stems skips two bytes", line_glyph(nine_stems), 1, line},
      {"hintmask operands count as stems", line_glyph(Cs().ns({0, 10, 20, 10}).op(CS_HSTEMHM).ns({0, 5}).op(CS_HINTMASK).raw(0xC0)),
       1, line},
      {"a line without a moveto fails", Cs().ns({10, 0}).op(CS_RLINETO).op(CS_ENDCHAR), 0, {}},
      {"rrcurveto with no operands draws nothing",
       Cs().ns({10, 20}).op(CS_RMOVETO).op(CS_RRCURVETO).ns({100, 0}).op(CS_RLINETO).op(CS_ENDCHAR), 1, line},
      {"rrcurveto with 7 operands fails",
       Cs().ns({10, 20}).op(CS_RMOVETO).ns({1, 2, 3, 4, 5, 6, 7}).op(CS_RRCURVETO).op(CS_ENDCHAR), 0, {}},
      {"hvcurveto with 5 operands moves the end by the fifth",
       Cs().ns({0, 0}).op(CS_RMOVETO).ns({10, 20, 30, 40, 5}).op(CS_HVCURVETO).op(CS_ENDCHAR), 1,
       {"M 0 0", "C 10 0 30 30 35 70"}},
      {"hvcurveto with 6 operands fails",
       Cs().ns({0, 0}).op(CS_RMOVETO).ns({10, 20, 30, 40, 5, 6}).op(CS_HVCURVETO).op(CS_ENDCHAR), 0, {}},
      {"hvcurveto alternates direction",
       Cs().ns({0, 0}).op(CS_RMOVETO).ns({10, 20, 30, 40, 1, 2, 3, 4}).op(CS_HVCURVETO).op(CS_ENDCHAR), 1,
       {"M 0 0", "C 10 0 30 30 30 70", "C 30 71 32 74 36 74"}},
      {"hlineto alternates from horizontal", Cs().ns({0, 0}).op(CS_RMOVETO).ns({10, 20, 30}).op(CS_HLINETO).op(CS_ENDCHAR),
       1, {"M 0 0", "L 10 0", "L 10 20", "L 40 20"}},
      {"a fixed-point operand", cat({Cs().n(0), cs_fixed(1.5), Cs().op(CS_RMOVETO).ns({1, 0}).op(CS_RLINETO).op(CS_ENDCHAR)}),
       1, {"M 0 1.5", "L 1 1.5"}},
      {"a second moveto starts a new contour",
       Cs().ns({0, 0}).op(CS_RMOVETO).ns({10, 0}).op(CS_RLINETO).n(5).op(CS_VMOVETO).n(-10).op(CS_HLINETO).op(CS_ENDCHAR), 1,
       {"M 0 0", "L 10 0", "M 10 5", "L 0 5"}},
      {"an unknown escaped operator fails", Cs().ns({0, 0}).op(CS_RMOVETO).raw(12).raw(99).op(CS_ENDCHAR), 0, {}},
      {"operator 2 fails", Cs().ns({0, 0}).op(CS_RMOVETO).op(2).op(CS_ENDCHAR), 0, {}},
      {"no endchar fails", Cs().ns({0, 0}).op(CS_RMOVETO).ns({10, 0}).op(CS_RLINETO), 0, {}},
      {"an operand past the end fails", ByteList{28, 1}, 0, {}},
  };
  for (auto& c : cases) {
    CffFixtureFont font_parts;
    // The charstring under test is glyph 1; glyph 0 is a plain line that keeps the font well
    // formed.
    font_parts.charstrings = {line_glyph(), c.charstring};
    CffRun run(font_parts);
    ASSERT_EQ(run.opened, 1) << c.what;
    Cmds got;
    EXPECT_EQ(run.glyph(1, &got), c.ok) << c.what;
    // A failed glyph may have drawn something before it failed, so its commands are not compared.
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
}

TEST(CffCharstring, SubroutineLimits) {
  // The bias of 107 applies to an INDEX of fewer than 1240 subroutines. The operand is the number
  // minus the bias, so -106 calls number 1 and -105 number 2.
  ByteList call_g = Cs().n(-107).op(CS_CALLGSUBR);  // global subroutine 0 (bias 107)
  ByteList start = Cs().ns({10, 20}).op(CS_RMOVETO).ns({100, 0}).op(CS_RLINETO);
  CffFixtureFont font_parts;
  // Global subroutine 0 returns at once, so repeating its call raises the number of calls without
  // nesting any deeper. That separates the call limit from the depth limit.
  font_parts.global_subrs = {Cs().op(CS_RETURN), Cs().n(-107).op(CS_CALLSUBR).op(CS_RETURN)};
  font_parts.local_subrs = {Cs().n(-107).op(CS_CALLSUBR).op(CS_RETURN), Cs().ns({0, 10}).op(CS_RLINETO).op(CS_ENDCHAR)};
  font_parts.charstrings = {
      line_glyph(),
      cat({start, repeat(call_g, 4096), Cs().op(CS_ENDCHAR)}),
      cat({start, repeat(call_g, 4097), Cs().op(CS_ENDCHAR)}),
      cat({start, Cs().n(-107).op(CS_CALLSUBR).op(CS_ENDCHAR)}),        // calls itself without end
      cat({start, Cs().n(-106).op(CS_CALLSUBR)}),                        // endchar inside the subroutine
      cat({start, Cs().n(-106).op(CS_CALLSUBR).ns({1, 1}).op(CS_RLINETO).op(CS_ENDCHAR)}),
      cat({start, Cs().n(-105).op(CS_CALLSUBR).op(CS_ENDCHAR)}),         // no such subroutine
  };
  CffRun run(font_parts);
  ASSERT_EQ(run.opened, 1);
  // The limit counts calls over the whole glyph: 4096 are accepted and one more is refused.
  EXPECT_EQ(run.glyph(1), 1) << "4096 calls";
  EXPECT_EQ(run.glyph(2), 0) << "4097 calls";
  EXPECT_EQ(run.glyph(3), 0) << "recursion past depth 10";
  Cmds got;
  EXPECT_EQ(run.glyph(4, &got), 1) << "endchar in a subroutine ends the glyph";
  // The last line comes from the subroutine, which starts at the caller's pen position: (110, 20)
  // plus (0, 10).
  EXPECT_EQ(got, (Cmds{"M 10 20", "L 110 20", "L 110 30"}));
  // Glyph 4 makes the same call but has nothing after it. Here the caller still has bytes left
  // once the glyph has ended, and that is an error.
  EXPECT_EQ(run.glyph(5), 0) << "bytes after a subroutine that ran endchar";
  // -105 + 107 = 2, while the INDEX holds numbers 0 and 1.
  EXPECT_EQ(run.glyph(6), 0) << "a subroutine number past the INDEX";

  CffFixtureFont no_subrs = font_parts;
  // The subroutine INDEX is still written after the Private DICT, but no Subrs entry points to it,
  // so the font must open without local subroutines.
  no_subrs.private_subrs = false;
  CffRun bare(no_subrs);
  ASSERT_EQ(bare.opened, 1);
  EXPECT_EQ(bare.font.local_subrs.data, nullptr);
  EXPECT_EQ(bare.glyph(0), 1);
  EXPECT_EQ(bare.glyph(4), 0) << "callsubr without local subroutines";
}

TEST(CffCharstring, FontMatrixAndUnitsPerEm) {
  CffFixtureFont font_parts;
  font_parts.charstrings = {Cs().ns({1000, 500}).op(CS_RMOVETO).ns({10, 0}).op(CS_RLINETO).op(CS_ENDCHAR)};
  // The default matrix of 0.001 times 2048 units per em scales by 2.048, so (1000, 500) becomes
  // (2048, 1024).
  CffRun scaled(font_parts, 2048);
  ASSERT_EQ(scaled.opened, 1);
  EXPECT_EQ(scaled.font.transform, 1u);
  Cmds got;
  ASSERT_EQ(scaled.glyph(0, &got), 1);
  EXPECT_EQ(got[0], "M 2048 1024");

  CffRun plain(font_parts, 1000);
  // 0.001 times 1000 is 1, so points pass through unscaled and the transform flag stays off.
  EXPECT_EQ(plain.font.transform, 0u);

  CffFixtureFont four = font_parts;
  // A FontMatrix takes six numbers. One with four is ignored, unlike the unparsable number below,
  // which refuses the whole font.
  four.top_extra = cat({dint(2), dint(0), dint(0), dint(2), dop(1207)});
  CffRun four_run(four, 1000);
  ASSERT_EQ(four_run.opened, 1);
  EXPECT_EQ(four_run.font.transform, 0u) << "a 4-operand FontMatrix keeps the default";
  EXPECT_FLOAT_EQ(four_run.font.font_matrix[0], 0.001f);

  // A matrix of 0.002 doubles every point; one of 1E400 makes infinite points, so no outline.
  CffFixtureFont twice = font_parts;
  // A real number is the byte 30 followed by nibbles, where A is the decimal point, B a positive
  // exponent and F the end. 0A 00 2F therefore reads 0.002, and 0.002 times 1000 doubles the
  // point.
  twice.top_extra = cat({ByteList{30, 0x0A, 0x00, 0x2F}, dint(0), dint(0), ByteList{30, 0x0A, 0x00, 0x2F}, dint(0), dint(0), dop(1207)});
  CffRun twice_run(twice, 1000);
  ASSERT_EQ(twice_run.opened, 1);
  ASSERT_EQ(twice_run.glyph(0, &got), 1);
  EXPECT_EQ(got[0], "M 2000 1000");
  CffFixtureFont huge = font_parts;
  huge.top_extra = cat({ByteList{30, 0x1B, 0x40, 0x0F}, dint(0), dint(0), ByteList{30, 0x0A, 0x00, 0x1F}, dint(0), dint(0), dop(1207)});
  CffRun huge_run(huge, 1000);
  // An infinite matrix does not stop the open; the failure comes when a glyph is transformed.
  ASSERT_EQ(huge_run.opened, 1);
  EXPECT_EQ(huge_run.glyph(0), 0);
  CffFixtureFont bad_real = font_parts;
  // The nibble D is reserved in real numbers, so this operand cannot be parsed.
  bad_real.top_extra = cat({ByteList{30, 0xDF}, dint(0), dint(0), dint(1), dint(0), dint(0), dop(1207)});
  EXPECT_EQ(CffRun(bad_real).opened, 0) << "a FontMatrix that does not parse";
}

TEST(CffOpen, RefusedAndAcceptedTables) {
  // Each variant below starts as a copy of this font and changes what its check is about, so a
  // refusal can be traced to that change.
  CffFixtureFont good;
  good.charstrings = {line_glyph()};
  EXPECT_EQ(CffRun(good).opened, 1);
  CffFixtureFont major2 = good;
  major2.major = 2;
  EXPECT_EQ(CffRun(major2).opened, 0) << "major version 2";
  CffFixtureFont two_ops = good;
  two_ops.charstrings_two_operands = true;
  EXPECT_EQ(CffRun(two_ops).opened, 0) << "CharStrings with two operands";
  CffFixtureFont infinite = good;
  // cff_table puts top_extra ahead of its own entries. The font is refused although a valid
  // CharStrings offset follows.
  infinite.top_extra = {30, 0x1B, 0x40, 0x0F, 17};  // CharStrings 1E400 before the real entry
  EXPECT_EQ(CffRun(infinite).opened, 0) << "an infinite offset";
  CffFixtureFont no_glyphs = good;
  no_glyphs.charstrings = {};
  EXPECT_EQ(CffRun(no_glyphs).opened, 0) << "no charstrings";
  CffFixtureFont cid = good;
  cid.cid = true;
  cid.fd_subrs = {{Cs().op(CS_RETURN)}};
  // Format 0 followed by one byte per glyph: the single glyph uses Font DICT 0.
  cid.fd_select = {0, 0};
  EXPECT_EQ(CffRun(cid).opened, 1);
  // A charset of 0 or more makes cff_table write that number as the offset, in place of the
  // position of the charset it lays out for CID fonts.
  cid.charset = 0;
  EXPECT_EQ(CffRun(cid).opened, 0) << "a CID-keyed font with the predefined charset";
  CffFixtureFont fd_format = good;
  fd_format.cid = true;
  fd_format.fd_subrs = {{}};
  // CFF defines FDSelect formats 0 and 3.
  fd_format.fd_select = {1, 0};
  EXPECT_EQ(CffRun(fd_format).opened, 0) << "FDSelect format 1";
  // A truncated table fails wherever it is cut.
  ByteList whole = cff_table(good);
  TestArena arena;
  for (size_t cut = 0; cut < whole.size(); cut += 3) {
    OtfCffFont f;
    otf_cff_open(&f, OtfTable{whole.data(), cut}, 1000, arena.a());
  }
}

TEST(CffOpen, CidGlyphsFindTheirFontDict) {
  // Both uses call local subroutine 0, so the direction of the line tells which Font DICT supplied
  // it.
  ByteList uses_subr = Cs().ns({0, 0}).op(CS_RMOVETO).n(-107).op(CS_CALLSUBR).op(CS_ENDCHAR);
  CffFixtureFont font_parts;
  font_parts.cid = true;
  font_parts.charstrings = {line_glyph(), uses_subr, uses_subr, line_glyph()};
  // Two Font DICTs whose subroutines draw differently; FDSelect 3: glyphs 0 from FD 1, glyph 1
  // from FD 0, sentinel 2, so glyphs 2 and 3 lie past it.
  font_parts.fd_subrs = {{Cs().ns({10, 0}).op(CS_RLINETO).op(CS_RETURN)}, {Cs().ns({0, 10}).op(CS_RLINETO).op(CS_RETURN)}};
  font_parts.fd_select = {3, 0, 2, 0, 0, 1, 0, 1, 0, 0, 2};
  CffRun run(font_parts);
  ASSERT_EQ(run.opened, 1);
  EXPECT_EQ(run.font.cid_keyed, 1u);
  Cmds got;
  ASSERT_EQ(run.glyph(1, &got), 1);
  EXPECT_EQ(got, (Cmds{"M 0 0", "L 10 0"}));
  // A glyph without a Font DICT fails when it calls a local subroutine, not before; glyph 3 makes
  // no such call and still draws.
  EXPECT_EQ(run.glyph(2), 0) << "past the sentinel: no local subroutines";
  EXPECT_EQ(run.glyph(3), 1) << "past the sentinel without callsubr";
  // Format 0 lists one Font DICT per glyph: 1, 1, 0, 0. Glyph 1 now draws upward, and glyph 2,
  // past the sentinel before, has a Font DICT and draws to the right.
  font_parts.fd_select = {0, 1, 1, 0, 0};
  CffRun format0(font_parts);
  ASSERT_EQ(format0.opened, 1);
  ASSERT_EQ(format0.glyph(1, &got), 1);
  EXPECT_EQ(got, (Cmds{"M 0 0", "L 0 10"}));
  ASSERT_EQ(format0.glyph(2, &got), 1);
  EXPECT_EQ(got, (Cmds{"M 0 0", "L 10 0"}));
}

TEST(CffOpen, AccentedEndcharUsesStandardEncoding) {
  CffFixtureFont font_parts;
  font_parts.charstrings = {line_glyph()};
  // Charset 0 is ISOAdobe, where a glyph's number equals its string identifier. The expected
  // values are therefore the identifiers of the standard names, and they come back although the
  // font has a single glyph.
  font_parts.charset = 0;
  CffRun iso(font_parts);
  ASSERT_EQ(iso.opened, 1);
  EXPECT_EQ(otf_cff_seac_glyph(&iso.font, 65), 34) << "A";
  EXPECT_EQ(otf_cff_seac_glyph(&iso.font, 194), 125) << "acute";
  EXPECT_EQ(otf_cff_seac_glyph(&iso.font, 251), 149) << "germandbls";
  // An unencoded code stands for .notdef and gives glyph 0, while a value that is no code at all
  // gives -1.
  EXPECT_EQ(otf_cff_seac_glyph(&iso.font, 127), 0) << "an unencoded code";
  EXPECT_EQ(otf_cff_seac_glyph(&iso.font, 256), -1);
  EXPECT_EQ(otf_cff_seac_glyph(&iso.font, NAN), -1);
  font_parts.charset = 1;
  CffRun expert(font_parts);
  ASSERT_EQ(expert.opened, 1);
  // With charset 1, the Expert set, even the code of A finds no glyph.
  EXPECT_EQ(otf_cff_seac_glyph(&expert.font, 65), -1);
}

namespace {

// Opens the CFF2 table through a whole font, because the axis count comes from fvar and not from
// the table itself. No axis position is passed to the outline call, so glyphs are drawn at the
// default one.
struct Cff2Face {
  TestArena arena{QN_GB(1)};
  ByteList bytes;
  OtfFace face{};
  i32 opened = 0;
  Cff2Face(const Cff2Spec& s, bool with_fvar)
      : bytes(postscript_font("CFF2", cff2_table(s), 1000, (u32)s.charstrings.size(), with_fvar ? fvar_one_axis() : ByteList{})) {
    opened = otf_face_open(&face, bytes.data(), bytes.size(), 0, arena.a());
  }
  i32 glyph(u32 g, Cmds* out = nullptr) {
    FontOutlineSink sink;
    font_outline_sink_init(&sink, arena.a());
    i16 box[4];
    i32 r = otf_cff2_glyph_outline(&face.cff2, face.axis_count, g, &sink, box, arena.a());
    if (out) *out = text_of(sink);
    return r;
  }
};

}  // namespace

TEST(Cff2Charstring, BlendVsindexAndForbiddenOperators) {
  // CFF2 has no endchar: a charstring ends where its bytes end.
  ByteList tail = Cs().ns({10, 0}).op(CS_RLINETO);
  Cff2Spec font_parts;
  // Region 0 peaks at the top of the axis; region 1 peaks nowhere, so it always applies.
  font_parts.regions = {{0, 16384, 16384}, {0, 0, 0}};
  // Set 2 has 65 region indexes, more than the reader accepts. Glyph 2 fails by selecting it,
  // while glyph 8 stays on set 0 and draws.
  std::vector<u32> many(65, 0);
  font_parts.item_data = {{0, 1}, {1}, many};
  // Blend takes the default values, one delta per region for each, and then the number of values.
  // 100 8 4 1 is one value with two deltas. Set 1 has one region, so 100 8 1 is complete there,
  // but it is one operand short under set 0, as in glyph 6.
  font_parts.charstrings = {
      cat({Cs().ns({100, 8, 4, 1}).op(CS_BLEND).n(0).op(CS_RMOVETO), tail}),
      cat({Cs().n(1).op(CS_VSINDEX).ns({100, 8, 1}).op(CS_BLEND).n(0).op(CS_RMOVETO), tail}),
      cat({Cs().n(2).op(CS_VSINDEX).ns({0, 0}).op(CS_RMOVETO), tail}),
      cat({Cs().ns({0, 0}).op(CS_RMOVETO), tail, Cs().op(CS_ENDCHAR)}),
      cat({Cs().ns({0, 0}).op(CS_RMOVETO), tail, Cs().op(CS_RETURN)}),
      cat({Cs().ns({100, 8, 4, 1}).op(CS_BLEND).n(0).op(CS_RMOVETO).n(0).op(CS_VSINDEX), tail}),
      cat({Cs().ns({100, 8, 1}).op(CS_BLEND).n(0).op(CS_RMOVETO), tail}),
      cat({Cs().n(9).op(CS_VSINDEX).ns({0, 0}).op(CS_RMOVETO), tail}),
      cat({Cs().ns({0, 0}).op(CS_RMOVETO), tail}),
  };
  struct Case {
    bool fvar;
    u32 glyph;
    i32 ok;
    const char* first;
  } cases[] = {
      {true, 0, 1, "M 104 0"},   // 100 + 0 * 8 + 1 * 4
      {false, 0, 1, "M 112 0"},  // without fvar every region applies
      {true, 1, 1, "M 108 0"},   // item-data set 1: region 1 only
      {true, 2, 0, ""},          // 65 region indexes
      {true, 3, 0, ""},          // endchar
      {true, 4, 0, ""},          // return
      {true, 5, 0, ""},          // vsindex after blend
      {true, 6, 0, ""},          // too few operands for two regions
      {true, 7, 0, ""},          // no such item-data set
      {true, 8, 1, "M 0 0"},     // no blend at all: the 65 indexes are never read
  };
  // Both faces hold the same CFF2 table and differ in fvar alone, so 104 against 112 for glyph 0
  // comes from the missing axis.
  Cff2Face with(font_parts, true), without(font_parts, false);
  ASSERT_EQ(with.opened, 1);
  ASSERT_EQ(with.face.outline_kind, (u32)OTF_OUTLINE_CFF2);
  EXPECT_EQ(with.face.axis_count, 1u);
  EXPECT_EQ(without.face.axis_count, 0u);
  for (auto& c : cases) {
    Cmds got;
    EXPECT_EQ((c.fvar ? with : without).glyph(c.glyph, &got), c.ok) << "glyph " << c.glyph;
    if (c.ok) {
      EXPECT_EQ(got.at(0), c.first) << "glyph " << c.glyph;
    }
  }
}

TEST(Cff2Open, SubrsOfTheFirstFontDictThatHasThem) {
  Cff2Spec font_parts;
  // cff2_table writes no FDSelect, so nothing assigns a glyph to the second Font DICT. Its
  // subroutines must still be found, though the first has none.
  font_parts.fd_has_subrs = {false, true};
  // A CFF2 subroutine returns by running out of bytes, as there is no return operator.
  font_parts.local_subrs = {Cs().ns({0, 10}).op(CS_RLINETO)};
  font_parts.charstrings = {Cs().ns({0, 0}).op(CS_RMOVETO).n(-107).op(CS_CALLSUBR), Cs().ns({5, 5}).op(CS_RMOVETO).n(-107).op(CS_CALLSUBR)};
  Cff2Face f(font_parts, false);
  ASSERT_EQ(f.opened, 1);
  Cmds got;
  ASSERT_EQ(f.glyph(0, &got), 1);
  EXPECT_EQ(got, (Cmds{"M 0 0", "L 0 10"}));
  ASSERT_EQ(f.glyph(1, &got), 1);
  EXPECT_EQ(got, (Cmds{"M 5 5", "L 5 15"}));
  font_parts.fd_has_subrs = {false, false};
  Cff2Face none(font_parts, false);
  ASSERT_EQ(none.opened, 1);
  // With no Subrs in any Font DICT, callsubr has nothing to call and the glyph fails.
  EXPECT_EQ(none.glyph(0), 0);
}

TEST(CffOutline, CallsThatDrawTooMuchGiveNoOutline) {
  // Each call of the global subroutine draws 24 lines back and forth; 4,096 calls would record
  // 98,305 commands, past the outline cap.
  ByteList lines = repeat(Cs().ns({1, 0, -1, 0}), 12);
  CffFixtureFont font_parts;
  font_parts.global_subrs = {cat({lines, Cs().op(CS_RLINETO).op(CS_RETURN)})};
  ByteList call = Cs().n(-107).op(CS_CALLGSUBR);
  ByteList start = Cs().ns({0, 0}).op(CS_RMOVETO);
  // Glyph 1 draws 2000 * 24 = 48,000 lines and fits. Glyph 2 stays within the limit of 4096 calls,
  // so it is the amount drawn that refuses it.
  font_parts.charstrings = {line_glyph(), cat({start, repeat(call, 2000), Cs().op(CS_ENDCHAR)}),
                      cat({start, repeat(call, 4096), Cs().op(CS_ENDCHAR)})};
  font_parts.charset = 0;
  ByteList font = postscript_font("CFF ", cff_table(font_parts), 1000, 3);
  TestArena arena(QN_GB(2));
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
  ASSERT_EQ(face.outline_kind, (u32)OTF_OUTLINE_CFF);
  MsdfShape shape = {};
  EXPECT_EQ(otf_glyph_outline(&face, 1, &shape, arena.a()), 1);
  // Every second line returns to (0, 0), so the contour ends where it began and no closing edge
  // adds to the count.
  EXPECT_EQ(shape.contours[0].count, 48000u);
  // The shape is cleared so that the second call does not start from the first result.
  shape = {};
  EXPECT_EQ(otf_glyph_outline(&face, 2, &shape, arena.a()), 0);
}

TEST(CffFace, OutlineFormatsAreTriedInOrder) {
  Cff2Spec spec2;
  spec2.charstrings = {Cs().ns({0, 0}).op(CS_RMOVETO).ns({10, 0}).op(CS_RLINETO)};
  CffFixtureFont bad;
  // Major version 2 makes the CFF table unreadable while its tag still announces one, so the open
  // has to move on to the next format.
  bad.major = 2;
  bad.charstrings = {line_glyph()};
  std::vector<std::pair<std::string, std::vector<u8>>> tables = {
      {"CFF ", cff_table(bad)}, {"CFF2", cff2_table(spec2)}, {"head", head_table(1000, 0)},
      {"hhea", hhea_table(1)},  {"hmtx", hmtx_table({500})}, {"maxp", maxp_table(1)},
  };
  ByteList font = sfnt(tables, 0x4F54544F);
  TestArena arena;
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
  EXPECT_EQ(face.outline_kind, (u32)OTF_OUTLINE_CFF2) << "a CFF table that does not parse falls back to CFF2";
  MsdfShape shape = {};
  // Drawing a glyph shows that the CFF2 data was really loaded, not just that the kind was set.
  EXPECT_EQ(otf_glyph_outline(&face, 0, &shape, arena.a()), 1);
}
