// Opening faces: collections, header checks, table lookup, line metrics and advances.
#include <sstream>

#include "font_test_util.h"

// Two right triangles with legs of 100 and 200 units, giving a plain, non-collection font of two
// glyphs. The tests use it as it is or break one table record in their own copy.
static std::vector<u8> small_font() {
  return truetype_font({simple_glyph({{{0, 0, true}, {0, 100, true}, {100, 0, true}}}),
                        simple_glyph({{{0, 0, true}, {0, 200, true}, {200, 0, true}}})});
}

// Gives only the result of the open. The arena and the face are local and end with the call, so a
// test that looks at face fields has to open the font itself.
static u32 open_face(const std::vector<u8>& bytes, u32 index = 0) {
  TestArena arena;
  OtfFace face;
  return (u32)otf_face_open(&face, bytes.data(), bytes.size(), index, arena.a());
}

TEST(OtfFace, CollectionsOpenEachFaceAndRefuseIndexPastTheEnd) {
  std::vector<u8> ttc = fixture_font("two_faces.ttc");
  ASSERT_GT(ttc.size(), 12u);
  // A collection header holds its face count at byte 8 and the face offsets from byte 12, four
  // bytes each. The size check above keeps this read inside the file.
  ASSERT_EQ(rd32(ttc, 8), 2u);
  TestArena arena;
  // Index 2 is one past the last face, so both calls must return 0 there; the directory offset and
  // the face are looked at only for indexes 0 and 1.
  for (u32 index = 0; index < 3; ++index) {
    u32 dir = 0;
    OtfFace face;
    EXPECT_EQ(otf_sfnt_locate(ttc.data(), ttc.size(), index, &dir), index < 2 ? 1 : 0) << index;
    EXPECT_EQ(otf_face_open(&face, ttc.data(), ttc.size(), index, arena.a()), index < 2 ? 1 : 0) << index;
    if (index < 2) {
      EXPECT_EQ(dir, rd32(ttc, 12 + 4 * index));
      EXPECT_EQ(face.outline_kind, (u32)OTF_OUTLINE_TRUETYPE);
      // Face 0 has only a BMP map, face 1 maps the supplementary planes too.
      EXPECT_EQ(otf_glyph_index(&face, 0x1F600) != 0, index == 1);
      // Both faces map U+0041 to the same glyph: 65 - 31 = 34.
      EXPECT_EQ(otf_glyph_index(&face, 0x41), 0x41u - 31);
    }
  }
  std::vector<u8> single = small_font();
  u32 dir = 0;
  EXPECT_EQ(otf_sfnt_locate(single.data(), single.size(), 0, &dir), 1);
  // A font outside a collection counts as one face, so only index 0 exists.
  EXPECT_EQ(otf_sfnt_locate(single.data(), single.size(), 1, &dir), 0);
  EXPECT_EQ(open_face(single, 1), 0u);
}

TEST(OtfFace, HeaderValuesDecideTheOpen) {
  // The table is present but one byte short, which must fail the open just as a bad value does.
  std::vector<u8> short_head = head_table();
  short_head.pop_back();
  struct Case {
    const char* what;
    std::vector<u8> head, maxp;
    u32 opens;
  } cases[] = {
      {"units per em 16", head_table(16), maxp_table(2), 1},
      {"units per em 16384", head_table(16384), maxp_table(2), 1},
      {"units per em 15", head_table(15), maxp_table(2), 0},
      {"units per em 16385", head_table(16385), maxp_table(2), 0},
      {"short loca", head_table(1000, 0), maxp_table(2), 1},
      {"loca format 2", head_table(1000, 2), maxp_table(2), 0},
      {"maxp 1.0", head_table(1000, 1), maxp_table(2, 0x00010000), 1},
      {"maxp 2.0", head_table(1000, 1), maxp_table(2, 0x00020000), 0},
      {"no glyphs", head_table(1000, 1), maxp_table(0), 0},
      {"short head", short_head, maxp_table(2), 0},
  };
  // Each font has only these three tables, so the cases also show that a face opens without cmap,
  // hmtx, loca or glyf. The em limits are tested on both sides: 16 and 16384 pass, 15 and 16385 do
  // not.
  for (auto& c : cases) {
    std::vector<u8> font = sfnt({{"head", c.head}, {"hhea", hhea_table(2)}, {"maxp", c.maxp}});
    EXPECT_EQ(open_face(font), c.opens) << c.what;
  }
  // Three bytes cannot hold even the four-byte version tag.
  EXPECT_EQ(open_face(std::vector<u8>{0, 1, 0}), 0u);
  EXPECT_EQ(open_face(sfnt({{"head", head_table()}, {"hhea", hhea_table(2)}, {"maxp", maxp_table(2)}}, 0x12345678)), 0u);
}

TEST(OtfFace, TablePastTheFileFailsTheLocateButOnlyDropsTheTableAtOpen) {
  std::vector<u8> font = small_font();
  u32 dir = 0;
  ASSERT_EQ(otf_sfnt_locate(font.data(), font.size(), 0, &dir), 1);
  // Stretch glyf's record past the end of the file.
  for (u32 i = 0; i < rd16(font, 4); ++i)
    if (memcmp(&font[12 + 16 * i], "glyf", 4) == 0) wr32(font, 12 + 16 * i + 12, (u32)font.size());
  // The record now gives the whole file size as glyf's length. As glyf starts after the directory,
  // its offset plus that length must pass the end.
  EXPECT_EQ(otf_sfnt_locate(font.data(), font.size(), 0, &dir), 0);
  EXPECT_EQ(otf_find_table(font.data(), font.size(), 0, otf_tag("glyf")).data, nullptr);
  TestArena arena;
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
  EXPECT_EQ(face.outline_kind, (u32)OTF_OUTLINE_NONE);
  // The other tables stay usable: cmap is still found although glyf was dropped.
  EXPECT_EQ(face.cmap_present, 1u);
}

TEST(OtfFace, GlyfWithLocaIsTrueTypeEvenBesideACffTable) {
  auto gl = glyf_loca({simple_glyph({{{0, 0, true}, {0, 100, true}, {100, 0, true}}})});
  // Just the four bytes of a CFF header, enough for the table to exist beside glyf.
  std::vector<u8> cff = {1, 0, 4, 4};
  std::vector<u8> font = sfnt({{"CFF ", cff}, {"glyf", gl.first}, {"head", head_table(1000, 1)},
                               {"hhea", hhea_table(1)}, {"loca", gl.second}, {"maxp", maxp_table(1)}});
  TestArena arena;
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
  EXPECT_EQ(face.outline_kind, (u32)OTF_OUTLINE_TRUETYPE);
  // Without glyf the face has no outlines until the PostScript outlines are read.
  std::vector<u8> cff_only = sfnt({{"CFF ", cff}, {"head", head_table(1000, 1)}, {"hhea", hhea_table(1)},
                                   {"maxp", maxp_table(1)}});
  // The same face is opened again, so the TrueType kind left by the first open must be replaced.
  ASSERT_EQ(otf_face_open(&face, cff_only.data(), cff_only.size(), 0, arena.a()), 1);
  EXPECT_EQ(face.outline_kind, (u32)OTF_OUTLINE_NONE);
}

TEST(OtfFace, AdvancesPastTheLongMetricsRepeatTheLastOne) {
  // Three long metrics serve ten glyphs, so glyphs 3 to 9 have no advance of their own.
  std::vector<u8> font = sfnt({{"head", head_table()}, {"hhea", hhea_table(3)},
                               {"hmtx", hmtx_table({300, 400, 550})}, {"maxp", maxp_table(10)}});
  TestArena arena;
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
  // Glyph 2 reads its own 550, and 8 and 9 fall back to it. Glyph 10 equals the glyph count and -1
  // is below the range, so both give 0 and not the last advance.
  struct {
    i32 glyph;
    u32 advance;
  } cases[] = {{0, 300}, {2, 550}, {3 + 5, 550}, {9, 550}, {10, 0}, {-1, 0}};
  for (auto& c : cases) EXPECT_EQ(otf_advance_width(&face, c.glyph), c.advance) << c.glyph;
  // hmtx shorter than its long metrics: no advances at all.
  std::vector<u8> short_hmtx = sfnt({{"head", head_table()}, {"hhea", hhea_table(3)},
                                     {"hmtx", hmtx_table({300, 400})}, {"maxp", maxp_table(10)}});
  ASSERT_EQ(otf_face_open(&face, short_hmtx.data(), short_hmtx.size(), 0, arena.a()), 1);
  // hhea asks for three records of four bytes, 12 in all. The whole table is refused, so even
  // glyph 0, whose record is there, gets 0.
  EXPECT_EQ(face.hmtx_present, 0u);
  EXPECT_EQ(otf_advance_width(&face, 0), 0u);
}

TEST(OtfFace, DejaVuSansLineMetricsFollowTheTypoBit) {
  std::vector<u8> font = read_whole_file<std::vector<u8>>(DEJAVU_SANS);
  ASSERT_FALSE(font.empty());
  // Reads the metrics from the bytes at every call, so each edit below shows without opening a
  // face. The edits add up, and their order matters.
  auto metrics = [&](const std::vector<u8>& f) {
    OtfLineMetrics m = otf_line_metrics(f.data(), f.size(), 0);
    return std::vector<i32>{m.ascender, m.descender, m.line_gap};
  };
  EXPECT_EQ(metrics(font), (std::vector<i32>{1901, -483, 0}));
  size_t os2 = table_offset(font, "OS/2");
  // An offset of 0 would send the writes below into the font's own header and directory.
  ASSERT_NE(os2, 0u);
  // Bit 7 of fsSelection, at byte 62 of OS/2, selects the typo metrics; the OR keeps the other
  // bits.
  wr16(font, os2 + 62, rd16(font, os2 + 62) | 0x80);
  EXPECT_EQ(metrics(font), (std::vector<i32>{1556, -492, 410}));
  // The bit is still set, but 1556 - 1556 leaves no line height, so the typo values are passed
  // over and the first result returns.
  wr16(font, os2 + 70, rd16(font, os2 + 68));  // typo descender = typo ascender
  EXPECT_EQ(metrics(font), (std::vector<i32>{1901, -483, 0}));
  // Without OS/2 win values the hhea values stand, a negative gap counting as 0.
  wr16(font, os2 + 74, 0);
  // Both win values are now 0 and the typo pair is still unusable, which leaves only hhea.
  wr16(font, os2 + 76, 0);
  size_t hhea = table_offset(font, "hhea");
  // The gap is stored as 16 bits: -20 becomes 65516.
  wr16(font, hhea + 8, (u32)(u16)-20);
  // rd16 gives unsigned values, so the casts through i16 restore the sign; a stored -483 would
  // otherwise read as 65053.
  EXPECT_EQ(metrics(font), (std::vector<i32>{(i32)(i16)rd16(font, hhea + 4), (i32)(i16)rd16(font, hhea + 6), 0}));
}

TEST(OtfFace, DejaVuSansAdvancesEqualFontToolsHmtx) {
  std::vector<u8> font = read_whole_file<std::vector<u8>>(DEJAVU_SANS);
  TestArena arena;
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
  EXPECT_EQ(face.units_per_em, 2048);
  ASSERT_EQ(face.glyph_count, 6253);
  int status = -1;
  // Prints the advances in glyph order, so a number's position in the output is its glyph index.
  std::istringstream in(run_command("/usr/bin/python3 -c \"from fontTools.ttLib import TTFont\n"
                                    "f = TTFont('" DEJAVU_SANS "')\n"
                                    "print(' '.join(str(f['hmtx'][n][0]) for n in f.getGlyphOrder()))\"",
                                    &status));
  ASSERT_EQ(status, 0);
  std::vector<u32> want;
  u32 v;
  while (in >> v) want.push_back(v);
  // Reading stops at the first word that is not a number, so the count catches output that was cut
  // or mixed with other text.
  ASSERT_EQ(want.size(), 6253u);
  std::vector<u32> got;
  for (u32 g = 0; g < face.glyph_count; ++g) got.push_back(otf_advance_width(&face, (i32)g));
  EXPECT_EQ(got, want);
  // The last glyph is 6252; the index equal to the count gives 0.
  EXPECT_EQ(otf_advance_width(&face, 6253), 0);
}
