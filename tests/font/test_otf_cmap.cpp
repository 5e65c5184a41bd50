// Character maps: every subtable format against FreeType, the subtable cache, lookups and the
// list of mapped code points.
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <set>
#include <sstream>

#include "font_test_util.h"

namespace {

struct Group {
  u32 start, end, glyph;
};
std::vector<u8> cmap_format12(const std::vector<Group>& groups, u32 format = 12) {
  Bytes s;
  s.w16(format).w16(0).w32(16 + 12 * (u32)groups.size()).w32(0).w32((u32)groups.size());
  for (auto& g : groups) s.w32(g.start).w32(g.end).w32(g.glyph);
  return s.b;
}
std::vector<u8> cmap_format6(u32 first, const std::vector<u32>& glyphs) {
  Bytes s;
  s.w16(6).w16(10 + 2 * (u32)glyphs.size()).w16(0).w16(first).w16((u32)glyphs.size());
  for (u32 g : glyphs) s.w16(g);
  return s.b;
}

// A face over a font of only the given cmap (and the tables an open needs).
struct CmapFace {
  std::vector<u8> bytes;
  TestArena arena;
  OtfFace face;
  explicit CmapFace(std::vector<u8> cmap, u32 glyphs = 1000) {
    bytes = sfnt({{"cmap", cmap}, {"head", head_table()}, {"hhea", hhea_table(1)}, {"maxp", maxp_table(glyphs)}});
    EXPECT_EQ(otf_face_open(&face, bytes.data(), bytes.size(), 0, arena.a()), 1);
  }
  std::vector<u32> enumerate(u32 capacity = 200000) {
    std::vector<u32> out(capacity);
    u32 n = otf_enumerate_codepoints(face.cmap, face.glyph_count, mapped, &face, out.data(), capacity, arena.a());
    out.resize(n);
    return out;
  }
  static b32 mapped(void* user, u32 cp) { return otf_glyph_index((const OtfFace*)user, cp) != 0; }
};

b32 accept_all(void* user, u32) {
  ++*(u32*)user;
  return 1;
}

}  // namespace

TEST(OtfCmap, EveryFormatAgreesWithFreeType) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (u32 format : {0u, 2u, 4u, 6u, 10u, 12u, 13u}) {
    std::vector<u8> font = fixture_font("cmap_f" + std::to_string(format) + ".ttf");
    ASSERT_FALSE(font.empty()) << format;
    TestArena arena;
    OtfFace face;
    ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1) << format;
    ASSERT_EQ(face.cmap_cached_count, 1u) << format;
    EXPECT_EQ(face.cmap_cache[0].format, format);
    FT_Face ft;
    ASSERT_EQ(FT_New_Memory_Face(lib, font.data(), (FT_Long)font.size(), 0, &ft), 0);
    ASSERT_EQ(ft->num_charmaps, 1);
    ASSERT_EQ(FT_Set_Charmap(ft, ft->charmaps[0]), 0);
    u32 mismatches = 0, mapped = 0, first_bad = 0;
    for (u32 cp = 0; cp <= 0x10FFFF; ++cp) {
      u32 ours = otf_glyph_index(&face, cp);
      u32 theirs = FT_Get_Char_Index(ft, cp);
      // A two-byte code whose lead byte has subheader 0 is read through it by its low byte;
      // FreeType refuses such codes.
      if (format == 2 && cp > 0xFF && cp <= 0xFFFF && face.cmap_cache[0].array1.data[2 * (cp >> 8) + 1] == 0 &&
          face.cmap_cache[0].array1.data[2 * (cp >> 8)] == 0) {
        EXPECT_EQ(ours, otf_glyph_index(&face, cp & 0xFF)) << std::hex << cp;
        continue;
      }
      if (ours != theirs && !mismatches++) first_bad = cp;
      mapped += ours != 0;
    }
    EXPECT_EQ(mismatches, 0u) << "format " << format << " first at 0x" << std::hex << first_bad;
    EXPECT_GT(mapped, 10u) << format;
    FT_Done_Face(ft);
  }
  FT_Done_FreeType(lib);
}

TEST(OtfCmap, SubtableCacheSharesBytesAndStillConsultsTheNinth) {
  // Two records on one subtable cache it once.
  CmapFace shared(cmap_table({{0, 3, 0}, {3, 1, 0}}, {cmap_format4({{0x41, 0x5A, 10}})}));
  EXPECT_EQ(shared.face.cmap_cached_count, 1u);
  EXPECT_EQ(otf_glyph_index(&shared.face, 0x42), 0x42u + 10);

  std::vector<std::vector<u8>> subs;
  std::vector<CmapRecord> records;
  for (u32 i = 0; i < 9; ++i) {
    subs.push_back(cmap_format4({{0x100 + i, 0x100 + i, (i32)i + 1}}));
    records.push_back({3, 1, (int)i});
  }
  CmapFace nine(cmap_table(records, subs));
  EXPECT_EQ(nine.face.cmap_cached_count, 8u);
  EXPECT_EQ(nine.face.cmap_uncached_from, 8u);
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(otf_glyph_index(&nine.face, 0x100 + i), 0x100u + 2 * i + 1) << i;

  // A first record of platform 5 ends the walk: nothing is cached and nothing maps.
  CmapFace platform5(cmap_table({{5, 0, 0}, {3, 1, 0}}, {cmap_format4({{0x41, 0x5A, 10}})}));
  EXPECT_EQ(platform5.face.cmap_present, 1u);
  EXPECT_EQ(platform5.face.cmap_cached_count, 0u);
  EXPECT_EQ(otf_glyph_index(&platform5.face, 0x42), 0u);
  EXPECT_TRUE(platform5.enumerate().empty());

  // A Macintosh subtable is passed over, and the Unicode one after it serves.
  CmapFace mac(cmap_table({{1, 0, 0}, {3, 1, 1}}, {cmap_format6(0x20, {5, 6, 7}), cmap_format4({{0x41, 0x5A, 10}})}));
  EXPECT_EQ(mac.face.cmap_cached_count, 1u);
  EXPECT_EQ(otf_glyph_index(&mac.face, 0x20), 0u);
  EXPECT_EQ(otf_glyph_index(&mac.face, 0x41), 0x41u + 10);
}

TEST(OtfCmap, LookupEdgeCases) {
  CmapFace groups(cmap_table({{3, 10, 0}}, {cmap_format12({{0xD000, 0xE000, 1}, {0x10000, 0x10010, 65530}})}));
  struct {
    u32 cp, glyph;
  } cases[] = {
      {0xD7FF, 0x7FF + 1}, {0xD800, 0}, {0xDFFF, 0}, {0xE000, 0x1000 + 1},  // surrogates map nothing
      {0x10005, 65535},    {0x10006, 0}, {0x10010, 0},                       // glyphs from 65536 on
      {0x110000, 0},       {0xCFFF, 0},
  };
  for (auto& c : cases) EXPECT_EQ(otf_glyph_index(&groups.face, c.cp), c.glyph) << std::hex << c.cp;

  // A glyph array value of 40000 with delta 0 is glyph 40000; an array value 0 maps nothing.
  Bytes s;
  s.w16(4).w16(16 + 8 * 2 + 4).w16(0).w16(4).w16(0).w16(0).w16(0);
  s.w16(0x42).w16(0xFFFF).w16(0).w16(0x41).w16(0xFFFF).w16(0).w16(1);
  s.w16(4).w16(0);  // idRangeOffset: segment 0 points at the glyph array just behind
  s.w16(40000).w16(0);
  CmapFace array(cmap_table({{3, 1, 0}}, {s.b}));
  EXPECT_EQ(otf_glyph_index(&array.face, 0x41), 40000u);
  EXPECT_EQ(otf_glyph_index(&array.face, 0x42), 0u);
  EXPECT_EQ(otf_glyph_index(&array.face, 0x43), 0u);
}

TEST(OtfCmap, EnumerationIsSortedDistinctAndBounded) {
  // Overlapping groups give each code point once, ascending.
  CmapFace overlap(cmap_table({{3, 10, 0}}, {cmap_format12({{0x41, 0x65, 1}, {0x60, 0x70, 5}, {0x1F600, 0x1F602, 9}})}));
  std::vector<u32> want;
  for (u32 cp = 0x41; cp <= 0x70; ++cp) want.push_back(cp);
  for (u32 cp = 0x1F600; cp <= 0x1F602; ++cp) want.push_back(cp);
  EXPECT_EQ(overlap.enumerate(), want);
  // Capacity stops the walk.
  EXPECT_EQ(overlap.enumerate(5), (std::vector<u32>{0x41, 0x42, 0x43, 0x44, 0x45}));

  // The closing 0xFFFF segment is never listed, even when it maps.
  CmapFace bmp(cmap_table({{3, 1, 0}}, {cmap_format4({{0x41, 0x43, 1}})}));
  EXPECT_EQ(bmp.enumerate(), (std::vector<u32>{0x41, 0x42, 0x43}));

  // With only a format 6 subtable every code point from 32 to 0xFFFF is tested.
  CmapFace trimmed(cmap_table({{3, 1, 0}}, {cmap_format6(0x30, {5, 0, 7})}));
  EXPECT_EQ(trimmed.enumerate(), (std::vector<u32>{0x30, 0x32}));
  u32 calls = 0;
  std::vector<u32> out(70000);
  EXPECT_EQ(otf_enumerate_codepoints(trimmed.face.cmap, 0, accept_all, &calls, out.data(), (u32)out.size(),
                                     trimmed.arena.a()),
            0xFFFFu - 32 + 1);
  EXPECT_EQ(calls, 0xFFFFu - 32 + 1);
}

TEST(OtfCmap, EnumerationWorkIsBoundedByGlyphsAndDistinctCodePoints) {
  struct Counted {
    const OtfFace* face;
    u32 lookups;
  };
  auto counted = [](void* user, u32 cp) -> b32 {
    Counted* c = (Counted*)user;
    ++c->lookups;
    return otf_glyph_index(c->face, cp) != 0;
  };
  auto run = [&](CmapFace& f, u32 glyph_count, u32 capacity, u32* lookups) {
    Counted c = {&f.face, 0};
    std::vector<u32> out(capacity);
    u32 n = otf_enumerate_codepoints(f.face.cmap, glyph_count, counted, &c, out.data(), capacity, f.arena.a());
    out.resize(n);
    *lookups = c.lookups;
    return out;
  };

  // 700 groups that each span every code point, listed out of order: only the code points
  // whose glyph exists are candidates, each looked up once.
  std::vector<Group> full;
  for (u32 i = 0; i < 700; ++i) full.push_back({0, 0x10FFFF, (i * 7) % 40});
  CmapFace wide(cmap_table({{3, 10, 0}}, {cmap_format12(full)}), 50);
  u32 lookups = 0;
  std::vector<u32> got = run(wide, wide.face.glyph_count, 200000, &lookups);
  EXPECT_EQ(lookups, 50u);
  ASSERT_EQ(got.size(), 50u);
  for (u32 i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i);
  // Without a glyph count the glyph ids a group can reach bound it: 0 to 65,535, surrogates out.
  got = run(wide, 0, 200000, &lookups);
  EXPECT_EQ(lookups, 65536u - 2048u);
  // A full list stops the walk.
  got = run(wide, 0, 10, &lookups);
  EXPECT_EQ(lookups, 10u);
  EXPECT_EQ(got.size(), 10u);

  // Groups whose first glyph is past the face's glyphs offer nothing; a group that reaches the
  // glyph count is cut there.
  CmapFace beyond(cmap_table({{3, 10, 0}}, {cmap_format12({{0x100, 0x1FF, 60}, {0x41, 0x5A, 45}})}), 50);
  got = run(beyond, beyond.face.glyph_count, 1000, &lookups);
  EXPECT_EQ(lookups, 5u);
  EXPECT_EQ(got, (std::vector<u32>{0x41, 0x42, 0x43, 0x44, 0x45}));

  // Format 4: 2,000 overlapping segments over the whole plane cost one lookup per code point.
  std::vector<CmapSegment> segments(2000, CmapSegment{0x20, 0xFFFE, 1});
  CmapFace bmp(cmap_table({{3, 1, 0}}, {cmap_format4(segments)}), 50);
  got = run(bmp, 0, 200000, &lookups);
  EXPECT_EQ(lookups, 0xFFFEu - 0x20 + 1);
  EXPECT_EQ(got.size(), 0xFFFEu - 0x20 + 1 - 2048);  // surrogates map nothing
}

namespace {

// The one-walk listing against the listing with a lookup per code point and a lookup of each
// listed code point again.
void expect_walk_matches_lookups(const OtfFace& face, Allocator* scratch, u32 capacity = 131072) {
  std::vector<u32> want(capacity), got(capacity), glyphs(capacity);
  u32 n = otf_enumerate_codepoints(
      face.cmap, face.glyph_count, [](void* u, u32 c) -> b32 { return otf_glyph_index((OtfFace*)u, c) != 0; },
      (void*)&face, want.data(), capacity, scratch);
  want.resize(n);
  u32 m = otf_enumerate_glyphs(&face, got.data(), glyphs.data(), capacity, scratch);
  got.resize(m);
  ASSERT_EQ(got, want);
  u32 mismatches = 0, first_bad = 0;
  for (u32 i = 0; i < m; ++i)
    if (glyphs[i] != otf_glyph_index(&face, got[i]) && !mismatches++) first_bad = got[i];
  EXPECT_EQ(mismatches, 0u) << "first at 0x" << std::hex << first_bad;
}

}  // namespace

TEST(OtfCmap, OneWalkListsTheLookupsGlyphs) {
  // A segment whose glyph array entry is 0 maps nothing there, so the next subtable answers.
  Bytes holed;
  holed.w16(4).w16(16 + 8 * 2 + 4).w16(0).w16(4).w16(0).w16(0).w16(0);
  holed.w16(0x42).w16(0xFFFF).w16(0).w16(0x41).w16(0xFFFF).w16(0).w16(1);
  holed.w16(4).w16(0);
  holed.w16(7).w16(0);
  const std::vector<u8> groups = cmap_format12({{0x30, 0x60, 100}, {0x1F600, 0x1F610, 200}});
  struct Case {
    const char* name;
    std::vector<u8> cmap;
  } cases[] = {
      // The format 4 subtable comes first, so it answers its code points although the listing walks
      // the format 12 one.
      {"format 4 before format 12", cmap_table({{0, 3, 0}, {3, 10, 1}}, {cmap_format4({{0x41, 0x5A, 10}}), groups})},
      {"holed format 4 before format 12", cmap_table({{3, 1, 0}, {3, 10, 1}}, {holed.b, groups})},
      // Overlapping segments: a bisection finds the second for 0x45..0x50, a step-by-step walk
      // would stay in the first.
      {"overlapping format 4", cmap_table({{3, 1, 0}}, {cmap_format4({{0x41, 0x50, 1}, {0x45, 0x60, 100}})})},
      {"format 4 out of order", cmap_table({{3, 1, 0}}, {cmap_format4({{0x100, 0x120, 5}, {0x41, 0x50, 1}})})},
      {"format 12 out of order and overlapping",
       cmap_table({{3, 10, 0}}, {cmap_format12({{0x60, 0x70, 5}, {0x41, 0x65, 1}, {0x1F600, 0x1F602, 9}})})},
      {"format 12 starting twice", cmap_table({{3, 10, 0}}, {cmap_format12({{0x41, 0x50, 1}, {0x41, 0x60, 300}})})},
      {"format 6 only", cmap_table({{3, 1, 0}}, {cmap_format6(0x30, {5, 0, 7})})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CmapFace f(c.cmap);
    expect_walk_matches_lookups(f.face, f.arena.a());
    expect_walk_matches_lookups(f.face, f.arena.a(), 5);
  }
  CmapFace first(cases[0].cmap);
  std::vector<u32> cps(100), glyphs(100);
  u32 n = otf_enumerate_glyphs(&first.face, cps.data(), glyphs.data(), 100, first.arena.a());
  ASSERT_EQ(n, (0x60u - 0x30 + 1) + 0x11);
  EXPECT_EQ(glyphs[0x41 - 0x30], 0x41u + 10);
  EXPECT_EQ(glyphs[0x5B - 0x30], 100u + 0x5B - 0x30);
  EXPECT_EQ(cps[n - 1], 0x1F610u);
  EXPECT_EQ(glyphs[n - 1], 200u + 0x10);

  for (const char* path : {DEJAVU_SANS, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"}) {
    SCOPED_TRACE(path);
    std::vector<u8> font = read_whole_file<std::vector<u8>>(path);
    ASSERT_FALSE(font.empty());
    TestArena arena;
    OtfFace face;
    ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
    expect_walk_matches_lookups(face, arena.a());
  }
}

TEST(OtfCmap, DejaVuSansMatchesFontToolsBestMap) {
  std::vector<u8> font = read_whole_file<std::vector<u8>>(DEJAVU_SANS);
  TestArena arena;
  OtfFace face;
  ASSERT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
  int status = -1;
  std::string dump = run_command(
      "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont\n"
      "f = TTFont('" DEJAVU_SANS "', lazy=True)\n"
      "for cp, name in sorted(f.getBestCmap().items()): print(cp, f.getGlyphID(name))\"",
      &status);
  ASSERT_EQ(status, 0);
  std::map<u32, u32> best;
  std::istringstream in(dump);
  u32 cp, glyph;
  while (in >> cp >> glyph) best[cp] = glyph;
  ASSERT_GT(best.size(), 5000u);
  std::vector<u32> nonzero;
  u32 mismatches = 0;
  for (u32 c = 0; c <= 0x10FFFF; ++c) {
    auto it = best.find(c);
    u32 want = it == best.end() ? 0 : it->second;
    u32 got = otf_glyph_index(&face, c);
    mismatches += got != want;
    if (want) nonzero.push_back(c);
  }
  EXPECT_EQ(mismatches, 0u);
  std::vector<u32> out(131072);
  u32 n = otf_enumerate_codepoints(
      face.cmap, face.glyph_count, [](void* u, u32 c) -> b32 { return otf_glyph_index((OtfFace*)u, c) != 0; }, &face,
      out.data(), (u32)out.size(), arena.a());
  out.resize(n);
  EXPECT_EQ(out, nonzero);
}
