// The font index rules (lookups, the check of outside indexes), run-time face creation against
// fontTools and hb-shape, glyph requests, generation on the lanes and packing into pages.
#include <math.h>

#include <fstream>
#include <sstream>
#include <gtest/gtest.h>

#include "font_runtime_util.h"
#include "lib/checksum.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "os/os_file.h"

namespace {

// ---- index rules ----------------------------------------------------------------------------

// Rows 'A' (left class 1), 'V' (right class 1), 'W' (classes 1/1), 0x110000; a class pair
// (1,1) of -50 and an exception A,V of 0 that overrides it.
struct SmallIndex {
  // Backs the blob that `ix` points into, so the index is usable only as long as this struct
  // lives.
  TestArena arena;
  UIFontBlobAsset* ix = nullptr;
  u64 size = 0;
  SmallIndex(bool kerning = true, const char* const* pages = nullptr, u32 page_count = 0) {
    MsdfGlyph rows[4] = {};
    // The last two fields are the left and the right kerning class. Rows ascend by code point,
    // with the missing row's 0x110000 last.
    rows[0] = MsdfGlyph{'A', 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    rows[1] = MsdfGlyph{'V', 0.6f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    rows[2] = MsdfGlyph{'W', 0.7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    rows[3] = MsdfGlyph{MSDF_MISSING_GLYPH, 0.4f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Entries of left class c lie at offsets[c] up to offsets[c + 1], so class 0 has none and
    // class 1 has entry 0. That entry gives right class 1 the value -50, which kern_scale turns
    // into -0.05.
    static const u32 offsets[3] = {0, 0, 1};
    static const MsdfKernMatrixEntry matrix[1] = {{1, -50}};
    static const MsdfKernException ex[1] = {{0, 1, 0, 0}};
    FontIndexDesc d = {};
    d.kern_scale = 1.0f / 1000;
    d.glyphs = rows;
    d.glyph_count = 4;
    if (kerning) {
      d.kern_class1_count = 2;
      d.kern_class2_count = 2;
      d.kern_row_offset = offsets;
      d.kern_row_offset_count = 3;
      d.kern_matrix = matrix;
      d.kern_matrix_count = 1;
      d.kern_exceptions = ex;
      d.kern_exception_count = 1;
    } else {
      // A row's class is checked against the class counts, which stay 0 here, so the rows have to
      // fall back to class 0. The offsets hold one element more than there are left classes, which
      // leaves a single 0 for no classes.
      for (MsdfGlyph& r : rows) r.kern_class1 = r.kern_class2 = 0;
      static const u32 one[1] = {0};
      d.kern_row_offset = one;
      d.kern_row_offset_count = 1;
    }
    d.page_paths = pages;
    d.page_count = page_count;
    ix = font_index_write(&d, FONT_CACHE_LAYOUT_HASH, arena.arena, &size);
  }
};

TEST(FontIndex, LookupRulesOnASmallIndex) {
  SmallIndex s;
  EXPECT_EQ(font_index_find_glyph(s.ix, 'A'), 0);
  EXPECT_EQ(font_index_find_glyph(s.ix, 'W'), 2);
  EXPECT_EQ(font_index_find_glyph(s.ix, MSDF_MISSING_GLYPH), 3);
  EXPECT_EQ(font_index_find_glyph(s.ix, 0xE000), -1);  // above every real row: not found
  // One below the missing row's 0x110000. A search that ends on the next higher row must still
  // report -1 and not hand out the missing row by accident.
  EXPECT_EQ(font_index_find_glyph(s.ix, 0x10FFFF), -1);
  EXPECT_EQ(font_index_kerning(s.ix, 0, 1), 0.0f);                        // exception 0 overrides the class pair
  EXPECT_FLOAT_EQ(font_index_kerning(s.ix, 0, 2), -0.05f);                // class pair (1,1)
  EXPECT_FLOAT_EQ(font_index_kerning(s.ix, 2, 1), -0.05f);
  EXPECT_EQ(font_index_kerning(s.ix, 1, 2), 0.0f);                        // 'V' has left class 0
  EXPECT_EQ(font_index_kerning(s.ix, 2, 0), 0.0f);                        // 'A' has right class 0
  // Row 99 is past the four rows: the lookup answers 0 instead of reading a class from beyond the
  // array.
  EXPECT_EQ(font_index_kerning(s.ix, 2, 99), 0.0f);
  SmallIndex none(false);
  for (u32 l = 0; l < 4; ++l)
    for (u32 r = 0; r < 4; ++r) EXPECT_EQ(font_index_kerning(none.ix, l, r), 0.0f);
  EXPECT_EQ(font_index_check(s.ix, s.size, FONT_CACHE_LAYOUT_HASH), nullptr);
  EXPECT_EQ(font_index_check(none.ix, none.size, FONT_CACHE_LAYOUT_HASH), nullptr);
}

TEST(FontIndex, WriterPlacesBlocksInOrderAndStringsPaddedToFour) {
  const char* pages[2] = {"font_1.p000.0123456789abcdef.qna", ""};
  SmallIndex s(true, pages, 2);
  // A BlobPtr offset counts from the address of the BlobPtr itself, not from the start of the
  // blob, so the field's own position is added to get a position in the file.
  auto at = [&](const BlobPtr* p) { return (u64)((const u8*)p - (const u8*)s.ix) + p->offset; };
  EXPECT_EQ(at(&s.ix->glyphs), 192u);
  EXPECT_EQ(at(&s.ix->kern_row_offset), 192u + 4 * 52);
  EXPECT_EQ(at(&s.ix->kern_matrix), 192u + 4 * 52 + 12);
  EXPECT_EQ(at(&s.ix->kern_exceptions), 192u + 4 * 52 + 12 + 4);
  EXPECT_EQ(at(&s.ix->page_paths), 192u + 4 * 52 + 12 + 4 + 12);
  const StringBlob* names = (const StringBlob*)((const u8*)s.ix + at(&s.ix->page_paths));
  EXPECT_STREQ(blob_string_get(&names[0], nullptr), pages[0]);
  EXPECT_EQ(names[1].len, 0u);
  // The first name has 32 characters, 33 bytes with its terminator, and is padded to 36. The two
  // 8-byte string entries before it make the 16, and the whole sum is 484 bytes.
  EXPECT_EQ(s.size, 192u + 4 * 52 + 12 + 4 + 12 + 16 + 36 + 4);
  EXPECT_EQ(s.ix->header.asset_size, s.size);
  EXPECT_EQ(s.ix->header.asset_type_hash, fnv1a32("UIFontBlobAsset"));
  // The version and the layout hash are compared with plain numbers, so changing either constant
  // fails here until the test is changed too.
  EXPECT_EQ(s.ix->header.version, 23u);
  EXPECT_EQ(s.ix->header.layout_hash, 4u);
}

// The array cases start from the offsets {0, 0, 1} over one matrix entry. Setting the first to 1
// gives 1, 0, 1, which decreases; setting the last to 2 runs past the matrix; three left classes
// would need four offsets. The reason strings also pin which stage refuses: header, array bounds
// or kerning rows.
TEST(FontIndex, CheckRefusesDamagedKerningArrays) {
  struct Case {
    const char* what;
    void (*damage)(UIFontBlobAsset* ix);
    const char* reason;
  } cases[] = {
      {"row offsets decrease",
       [](UIFontBlobAsset* ix) { ((u32*)((u8*)&ix->kern_row_offset + ix->kern_row_offset.offset))[0] = 1; },
       "kerning rows"},
      {"row offsets end past the matrix",
       [](UIFontBlobAsset* ix) { ((u32*)((u8*)&ix->kern_row_offset + ix->kern_row_offset.offset))[2] = 2; },
       "kerning rows"},
      {"one offset too few", [](UIFontBlobAsset* ix) { ix->kern_class1_count = 3; }, "kerning rows"},
      {"left class past its count",
       [](UIFontBlobAsset* ix) { ((MsdfGlyph*)((u8*)&ix->glyphs + ix->glyphs.offset))[0].kern_class1 = 2; },
       "kerning rows"},
      {"right class past its count",
       [](UIFontBlobAsset* ix) { ((MsdfGlyph*)((u8*)&ix->glyphs + ix->glyphs.offset))[1].kern_class2 = 7; },
       "kerning rows"},
      {"exception row past the rows",
       [](UIFontBlobAsset* ix) {
         ((MsdfKernException*)((u8*)&ix->kern_exceptions + ix->kern_exceptions.offset))[0].right = 4;
       },
       "kerning rows"},
      {"matrix outside the file", [](UIFontBlobAsset* ix) { ix->kern_matrix.offset += 4096; }, "index array bounds"},
      {"exceptions of 8 bytes", [](UIFontBlobAsset* ix) { ix->kern_exceptions.type_size = 8; }, "index array bounds"},
      {"misaligned glyph rows", [](UIFontBlobAsset* ix) { ix->glyphs.offset += 1; }, "index array bounds"},
      {"layout hash 0", [](UIFontBlobAsset* ix) { ix->header.layout_hash = 0; }, "index header"},
      {"size not the file's", [](UIFontBlobAsset* ix) { ix->header.asset_size += 4; }, "index header"},
  };
  for (const Case& c : cases) {
    // A fresh index for each case, because the damage is done in place and a leftover fault could
    // give the next case its reason.
    SmallIndex s;
    c.damage(s.ix);
    const char* got = font_index_check(s.ix, s.size, FONT_CACHE_LAYOUT_HASH);
    // The check returns null for a good index, so an undetected fault shows up as "(accepted)" in
    // the failure message.
    EXPECT_STREQ(got ? got : "(accepted)", c.reason) << c.what;
  }
  SmallIndex s;
  // The index itself is intact and only the stated size is wrong. 100 bytes cannot hold the 192
  // that precede the glyph rows, and this has to be found before asset_size is compared, or the
  // reason would be "index header".
  EXPECT_STREQ(font_index_check(s.ix, 100, FONT_CACHE_LAYOUT_HASH), "index truncated");
}

const TypeDesc* font_type(const char* name) {
  u32 n = 0;
  const TypeDesc* const* table = font_type_table(&n);
  // A plain scan that does not rely on the table's order. An unregistered name gives null, which
  // callers have to test before they use the type.
  for (u32 i = 0; i < n; ++i)
    if (strcmp(table[i]->name, name) == 0) return table[i];
  return nullptr;
}

TEST(FontIndex, TheRegisteredLayoutsValidateWrittenBlobs) {
  const char* pages[2] = {"font_1.p000.0123456789abcdef.qna", ""};
  SmallIndex s(true, pages, 2);
  ASSERT_NE(font_type("UIFontBlobAsset"), nullptr);
  EXPECT_TRUE(blob_validate(s.ix, s.size, font_type("UIFontBlobAsset")));
  // Only the element type recorded for the matrix changes; offset and size stay valid. The refusal
  // therefore comes from comparing type hashes.
  s.ix->kern_matrix.typehash = fnv1a32("u32");
  EXPECT_FALSE(blob_validate(s.ix, s.size, font_type("UIFontBlobAsset")));
  std::vector<u8> pixels(FONT_PAGE_PIXEL_BYTES, 7);
  TestArena arena;
  // A page blob is 88 bytes of header followed directly by the pixels.
  void* page = arena_push(arena.arena, 88 + FONT_PAGE_PIXEL_BYTES, 16, 0);
  font_page_write(page, 3, pixels.data());
  EXPECT_TRUE(blob_validate(page, 88 + FONT_PAGE_PIXEL_BYTES, font_type("UIFontPageBlobAsset")));
  EXPECT_EQ(((UIFontPageBlobAsset*)page)->page_index, 3u);
  u32 n = 0;
  const TypeDesc* const* table = font_type_table(&n);
  // Strictly ascending names also rule out a type registered twice.
  for (u32 i = 1; i < n; ++i) EXPECT_LT(strcmp(table[i - 1]->name, table[i]->name), 0);
}

// ---- creation ---------------------------------------------------------------------------------

std::string fonttools(const std::string& script) {
  int status = -1;
  // The script is wrapped in single quotes for the shell, so it must not contain one itself;
  // Python strings in it use double quotes. Error output is merged in so that a failing script's
  // traceback appears in the message below.
  std::string out = run_command("/usr/bin/python3 -c '" + script + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST(FontRuntime, DejaVuSansFromTheSystemMatchesFontTools) {
  OsFontDesc desc = {};
  OsFont* os = os_font_open_system(&desc);
  ASSERT_NE(os, nullptr);
  u32 size = 0, face = 0;
  os_font_bytes(os, &size, &face);
  // Taken before creation, since the checks below read what font_runtime_create logs.
  LogMark mark;
  FontRuntime* f = font_runtime_create(os, nullptr, nullptr, 1);
  ASSERT_NE(f, nullptr);
  std::string log = mark.since();
  EXPECT_NE(log.find("font runtime: " + std::to_string(f->glyph_count) + " glyphs, "), std::string::npos) << log;
  EXPECT_NE(log.find("kerning when first looked up (create "), std::string::npos) << log;
  EXPECT_EQ(log.find("kern classes"), std::string::npos) << "kerning was extracted up front";
  EXPECT_EQ(f->index->kern_class1_count, 0u);

  std::istringstream ft(fonttools(
      "from fontTools.ttLib import TTFont\n"
      "f = TTFont(\"" DEJAVU_SANS "\")\n"
      "m = f.getBestCmap()\n"
      "print(len(m))\n"
      "for cp in sorted(m): print(cp, f[\"hmtx\"][m[cp]][0])\n"
      "print(f[\"hmtx\"][\".notdef\"][0])\n"));
  u32 count = 0;
  ft >> count;
  // One row for each mapped code point plus the missing row at the end.
  ASSERT_EQ(f->glyph_count, count + 1);
  const UIFontBlobAsset* ix = font_runtime_index(f);
  for (u32 i = 0; i < count; ++i) {
    u32 cp = 0, adv = 0;
    ft >> cp >> adv;
    ASSERT_EQ(f->glyphs[i].codepoint, cp) << i;
    // Exact comparison is sound here: dividing a whole number of font units by 2048, a power of
    // two, loses nothing in an f32.
    ASSERT_EQ(f->glyphs[i].advance, (f32)(adv / 2048.0)) << cp;
    ASSERT_EQ(f->glyphs[i].resident, 0u);
  }
  u32 notdef = 0;
  ft >> notdef;
  EXPECT_EQ(f->glyphs[count].codepoint, MSDF_MISSING_GLYPH);
  EXPECT_EQ(f->glyphs[count].advance, (f32)(notdef / 2048.0));

  EXPECT_EQ(ix->atlas.distance_range, 12.0f);
  EXPECT_EQ(ix->atlas.reserved, 0.0f);
  EXPECT_EQ(ix->atlas.em_size, 32.0f);
  EXPECT_EQ(ix->atlas.width, 1024.0f);
  EXPECT_EQ(ix->atlas.height, 1024.0f);
  EXPECT_EQ(ix->metrics.em_size, 1.0f);
  // 2384 is 1901 + 483, ascender plus descender with no extra line gap.
  EXPECT_EQ(ix->metrics.line_height, (f32)(2384 / 2048.0));
  EXPECT_EQ(ix->metrics.ascender, (f32)(1901 / 2048.0));
  EXPECT_EQ(ix->metrics.descender, (f32)(-483 / 2048.0));
  EXPECT_EQ(ix->metrics.raw_line_metrics, 0u);
  EXPECT_EQ(ix->kern_scale, (f32)(1 / 2048.0));
  EXPECT_EQ(ix->header.asset_type_hash, fnv1a32("UIFontBlobAsset"));
  EXPECT_EQ(ix->header.version, 23u);
  // An index built at run time carries layout hash 0, unlike one written for the cache. That is
  // why the check below is given 0; against FONT_CACHE_LAYOUT_HASH the same index would be
  // refused.
  EXPECT_EQ(ix->header.layout_hash, 0u);
  EXPECT_EQ(ix->page_paths.size, 0u);
  EXPECT_EQ(ix->page_paths.typehash, fnv1a32("StringBlob"));
  // A page has 256 cells and the division rounds up: 256 rows need one page, 257 need two.
  EXPECT_EQ(f->page_count, (f->glyph_count + 255) / 256);
  EXPECT_EQ(font_index_check(ix, ix->header.asset_size, 0), nullptr);

  // The first kerning lookup puts the kerning in, once.
  LogMark lookups;
  // `ix` was fetched before any kerning existed. The lookup fills the kerning in behind that same
  // pointer, so callers need not fetch the index again.
  const f32 av = font_index_kerning(ix, row_of(f, 'A'), row_of(f, 'V'));
  EXPECT_EQ(lroundf(av * 2048), -131);
  EXPECT_EQ(font_index_kerning(ix, row_of(f, 'A'), row_of(f, 'V')), av);
  log = lookups.since();
  EXPECT_NE(log.find(" kern classes, "), std::string::npos) << log;
  // The first and the last match being at the same position means the line was logged exactly
  // once, although two lookups were made.
  EXPECT_EQ(log.find(" kern classes, "), log.rfind(" kern classes, ")) << "extracted twice: " << log;
  EXPECT_GT(ix->kern_class1_count, 1u);
  font_runtime_destroy(f);
}

// Each pair is shaped with kerning and again with it switched off. The advance of the first glyph
// differs between the runs by exactly the pair's kerning in font units, which is what the index
// must return after scaling by 2048.
TEST(FontRuntime, KerningOfLatinPairsEqualsHbShape) {
  FontRuntime* f = dejavu_runtime();
  ASSERT_NE(f, nullptr);
  const char* pairs[] = {"AV", "VA", "AT", "TA", "Ta", "To", "LT", "LV", "Yo", "AW", "WA", "Av", "yo",
                         "FA", "PA", "AY", "Te", "ov", "Vo", "Ku", "rv", "xe", "ab", "no"};
  TempDir dir("qn_font_hb");
  {
    // The enclosing block closes the stream, so the pairs are on disk before hb-shape opens the
    // file.
    std::ofstream text(dir / "pairs.txt");
    for (const char* p : pairs) text << p << "\n";
  }
  std::istringstream kerned(run_command("hb-shape --no-glyph-names --no-clusters --text-file=" + (dir / "pairs.txt") +
                                        " " DEJAVU_SANS));
  std::istringstream plain(run_command("hb-shape --no-glyph-names --no-clusters --features=-kern --text-file=" +
                                       (dir / "pairs.txt") + " " DEJAVU_SANS));
  u32 seen = 0;
  for (const char* p : pairs) {
    std::string a, b;
    std::getline(kerned, a);
    std::getline(plain, b);
    int g1, g2, adv_kerned, adv_plain;
    // Reads glyph, advance and next glyph from output such as "[36+1270|57+...". Asking for three
    // values also fails a pair that was shaped into a single glyph, where the advances could not
    // be compared.
    ASSERT_EQ(sscanf(a.c_str(), "[%d+%d|%d", &g1, &adv_kerned, &g2), 3) << a;
    ASSERT_EQ(sscanf(b.c_str(), "[%d+%d|%d", &g1, &adv_plain, &g2), 3) << b;
    f32 em = font_index_kerning(f->index, row_of(f, (u8)p[0]), row_of(f, (u8)p[1]));
    EXPECT_EQ(lroundf(em * 2048), adv_kerned - adv_plain) << p;
    if (adv_kerned != adv_plain) ++seen;
  }
  // Without this, a font or tool that kerned nothing would pass with 0 equal to 0 for every pair.
  EXPECT_GE(seen, 10u);
  EXPECT_EQ(lroundf(font_index_kerning(f->index, row_of(f, 'A'), row_of(f, 'V')) * 2048), -131);
  font_runtime_destroy(f);
}

TEST(FontRuntime, OddFontsGiveTheirRowsOrTheirErrors) {
  const std::string& dir = runtime_fixture_dir();
  struct Case {
    const char* file;
    u32 rows;  // 0: refused
    u32 pages;
    const char* log;
  } cases[] = {
      {"empty_cmap.ttf", 1, 1, "font runtime: 1 glyphs, "},
      {"many_codepoints.ttf", 131072, 512, "font runtime: 131072 glyphs, "},
      {"rows255.ttf", 256, 1, "font runtime: 256 glyphs, "},
      {"rows256.ttf", 257, 2, "font runtime: 257 glyphs, "},
      {"no_outlines.ttf", 0, 0,
       "font runtime: face 0 has no usable head/hhea/maxp, cmap or outlines (glyf, CFF, CFF2)"},
  };
  for (const Case& c : cases) {
    LogMark mark;
    FontRuntime* f = runtime_from_file(dir + "/" + c.file);
    std::string log = mark.since();
    EXPECT_NE(log.find(c.log), std::string::npos) << c.file << ": " << log;
    // A refused font gives null and its reason in the log; there is no runtime to inspect or
    // destroy.
    if (!c.rows) {
      EXPECT_EQ(f, nullptr) << c.file;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.file;
    EXPECT_EQ(f->glyph_count, c.rows) << c.file;
    EXPECT_EQ(f->page_count, c.pages) << c.file;
    const bool has_missing = f->glyphs[f->glyph_count - 1].codepoint == MSDF_MISSING_GLYPH;
    // The missing row is appended after the code points, except at 131,072 rows, where real code
    // points take all the room. Code that takes the last row for the missing one has to allow for
    // this.
    EXPECT_EQ(has_missing, c.rows < 131072) << c.file;
    if (c.rows == 131072) {
      EXPECT_EQ(f->glyphs[0].codepoint, 0x20u);
    }
    font_runtime_destroy(f);
  }
  std::vector<u8> junk(1000, 0x5A);
  LogMark mark;
  EXPECT_EQ(font_runtime_create(os_font_from_bytes(junk), nullptr, nullptr, 1), nullptr);
  EXPECT_NE(mark.since().find("font runtime: face 0 of 1000 bytes is not an sfnt font (or a table lies past the end)"),
            std::string::npos)
      << mark.since();
}

TEST(FontRuntime, AFaceTooLargeForItsArenaIsRefusedBeforeBuilding) {
  // A 4 MiB arena cannot hold the 131,072 rows of the many-code-point font.
  Arena* small = ARENA_CREATE(QN_MB(4), QN_KB(64));
  // At 52 bytes each, the rows alone need 6,815,744 bytes, or 6.5 MiB.
  LogMark mark;
  FontRuntime* f = font_runtime_create(
      os_font_from_bytes(read_whole_file<std::vector<u8>>(runtime_fixture_dir() + "/many_codepoints.ttf")), small,
      nullptr, 1);
  EXPECT_EQ(f, nullptr);
  std::string log = mark.since();
  EXPECT_NE(log.find("font runtime: face 0 needs "), std::string::npos) << log;
  // The glyph count is logged for a face that was built, so its absence shows that the size was
  // worked out first.
  EXPECT_EQ(log.find("font runtime: 131072 glyphs"), std::string::npos) << log;
}

// ---- requests and generation ----------------------------------------------------------------

TEST(FontRuntime, RequestsQueueOnlyAbsentRowsAndAtMost4096) {
  FontRuntime* f = runtime_from_file(runtime_fixture_dir() + "/many_codepoints.ttf");
  ASSERT_NE(f, nullptr);
  font_runtime_request_glyph(f, 5);
  font_runtime_request_glyph(f, 5);            // QUEUED: nothing
  font_runtime_request_glyph(f, f->glyph_count);  // out of range: nothing
  EXPECT_EQ(f->queue_count, 1u);
  // Row 5 already holds one place, so this adds 4095 rows, 100 to 4194. The first row left out is
  // 4195, which is `next`.
  for (u32 r = 100; f->queue_count < FONT_RUNTIME_QUEUE; ++r) font_runtime_request_glyph(f, r);
  const u32 next = 100 + FONT_RUNTIME_QUEUE - 1;
  font_runtime_request_glyph(f, next);
  EXPECT_EQ(f->queue_count, FONT_RUNTIME_QUEUE);
  // A request that finds the queue full leaves the row ABSENT, so the same request can succeed
  // later. Marking it QUEUED would lose the glyph for good.
  EXPECT_EQ(f->glyph_state[next], FONT_GLYPH_ABSENT);

  font_runtime_generate(f);
  EXPECT_EQ(f->job_count, FONT_RUNTIME_BATCH);
  EXPECT_EQ(f->queue_count, FONT_RUNTIME_QUEUE - FONT_RUNTIME_BATCH);
  // The batch took row 5 and then FONT_RUNTIME_BATCH - 1 rows starting from 100.
  EXPECT_EQ(f->queue[0], 100u + FONT_RUNTIME_BATCH - 1);  // the rest moved to the front in order
  EXPECT_TRUE(f->jobs_ready);
  // A second generate before the commit takes no batch.
  font_runtime_generate(f);
  EXPECT_EQ(f->queue_count, FONT_RUNTIME_QUEUE - FONT_RUNTIME_BATCH);
  EXPECT_EQ(f->batch_count, 0u);
  EXPECT_EQ(font_runtime_commit(f), FONT_RUNTIME_BATCH);
  EXPECT_EQ(f->glyph_state[5], FONT_GLYPH_RESIDENT);
  font_runtime_request_glyph(f, 5);  // RESIDENT: nothing
  EXPECT_EQ(f->queue_count, FONT_RUNTIME_QUEUE - FONT_RUNTIME_BATCH);
  // One past the last page: the answer is an empty handle, not a read beyond the texture array.
  EXPECT_EQ(font_runtime_page_texture(f, f->page_count).gen, 0u);
  font_runtime_destroy(f);
}

TEST(FontRuntime, SpacesEndResidentWithoutACellAndTheMissingRowDraws) {
  FontRuntime* f = dejavu_runtime();
  ASSERT_NE(f, nullptr);
  const u32 space = row_of(f, ' '), missing = f->glyph_count - 1;
  font_runtime_request_glyph(f, space);
  EXPECT_EQ(drain(f), 0u);  // a spaces-only batch packs nothing
  // Two different facts: glyph_state RESIDENT says the row is finished, while `resident` in the
  // glyph row says it has a cell to draw. A space is finished without a cell.
  EXPECT_EQ(f->glyph_state[space], FONT_GLYPH_RESIDENT);
  EXPECT_EQ(f->glyphs[space].resident, 0u);
  EXPECT_EQ(f->glyphs[space].plane_right, 0.0f);
  EXPECT_EQ(f->next_cell, 0u);
  EXPECT_EQ(f->page_textures[0].gen, 0u);
  font_runtime_request_glyph(f, space);
  // The finished state keeps a space from being queued again each time text asks for it.
  EXPECT_EQ(f->queue_count, 0u);
  font_runtime_request_glyph(f, missing);
  EXPECT_EQ(drain(f), 1u);
  EXPECT_EQ(f->glyphs[missing].resident, 1u);
  EXPECT_LT(f->glyphs[missing].plane_left, f->glyphs[missing].plane_right);
  font_runtime_destroy(f);
}

// Fills a batch by hand: every job a w x h bitmap of 0xFF bytes.
void fake_batch(FontRuntime* f, u32 first_row, u32 n, i32 w, i32 h) {
  for (u32 i = 0; i < n; ++i) {
    // Writes straight into the runtime's job array, standing in for font_runtime_generate, so n
    // must not exceed the batch size and no earlier batch may still await its commit.
    FontGlyphJob* j = &f->jobs[i];
    memset(j, 0, sizeof *j);
    j->row = first_row + i;
    j->has_bitmap = 1;
    j->geometry.width = w;
    j->geometry.height = h;
    // Chosen for easy arithmetic: commit maps a bitmap position p to the plane as (p / pixel_scale
    // - translate) * font_scale.
    j->geometry.pixel_scale = 0.016;
    j->geometry.font_scale = 0.001;
    j->geometry.translate_x = 100;
    j->geometry.translate_y = 200;
    memset(j->bitmap, 0xFF, (u64)w * h * 4);
    f->glyph_state[j->row] = FONT_GLYPH_QUEUED;
  }
  f->job_count = n;
  f->jobs_ready = 1;
}

TEST(FontRuntime, CellsFillTheLowestBandFirstAndBoundsFollowTheBitmap) {
  // The checks on page copies and page files below need a cache directory.
  TempDir cache("qn_font_cells");
  FontRuntime* f = runtime_from_file(runtime_fixture_dir() + "/rows256.ttf", cache.c_str(), 7);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->page_count, 2u);
  fake_batch(f, 0, 1, 10, 20);
  EXPECT_EQ(font_runtime_commit(f), 1u);
  const MsdfGlyph& g = f->glyphs[0];
  EXPECT_EQ(g.page, 0u);
  // Bounds run between the centres of the outermost texels, hence half a texel in from each side:
  // 0.5 to 9.5 for 10 columns. Cells are 64 texels square and the first band starts at row 1024 -
  // 64 = 960, so 20 rows give 960.5 to 979.5.
  EXPECT_EQ(g.atlas_left, 0.5f);
  EXPECT_EQ(g.atlas_right, 9.5f);
  EXPECT_EQ(g.atlas_bottom, 960.5f);
  EXPECT_EQ(g.atlas_top, 979.5f);
  // (0.5 / 0.016 - 100) * 0.001 is -0.06875, and the top comes to (19.5 / 0.016 - 200) * 0.001 =
  // 1.01875. The plane uses the same half-texel inset as the atlas bounds, so the two stay in
  // step.
  EXPECT_FLOAT_EQ(g.plane_left, (f32)((0.5 / 0.016 - 100) * 0.001));
  EXPECT_FLOAT_EQ(g.plane_top, (f32)((19.5 / 0.016 - 200) * 0.001));
  // The bitmap's texels are set; the rest of its cell is 0.
  const u8* copy = f->page_copies[0];
  ASSERT_NE(copy, nullptr);
  u64 set = 0;
  // Walks the whole 64 x 64 cell; a page row is 1024 texels of 4 bytes, 4096 in all.
  for (u32 y = 960; y < 1024; ++y)
    for (u32 x = 0; x < 64 * 4; ++x) set += copy[(u64)y * 4096 + x] != 0;
  EXPECT_EQ(set, 10u * 20 * 4);
  EXPECT_EQ(copy[(u64)960 * 4096], 0xFF);
  EXPECT_EQ(copy[(u64)980 * 4096], 0);

  // Cells 2..257 in batches of 64: the 17th at (0, 896), the 256th at (960, 0), the 257th on page 1.
  for (u32 row = 1; row < 257;) {
    u32 n = 257 - row < 64 ? 257 - row : 64;
    fake_batch(f, row, n, 1, 1);
    EXPECT_EQ(font_runtime_commit(f), n);
    row += n;
  }
  // Sixteen cells make a band, so index 16 wraps to the left edge, 64 rows below the first band.
  // Index 255 is column 15 of the last band, at 960 and 0.
  EXPECT_EQ(f->glyphs[16].atlas_left, 0.5f);
  EXPECT_EQ(f->glyphs[16].atlas_bottom, 896.5f);
  EXPECT_EQ(f->glyphs[255].atlas_left, 960.5f);
  EXPECT_EQ(f->glyphs[255].atlas_bottom, 0.5f);
  EXPECT_EQ(f->glyphs[256].page, 1u);
  EXPECT_EQ(f->glyphs[256].atlas_left, 0.5f);
  EXPECT_EQ(f->glyphs[256].atlas_bottom, 960.5f);
  // Page 0 is full: written at once and its copy released.
  EXPECT_EQ(f->page_copies[0], nullptr);
  EXPECT_NE(f->page_files[0].len, 0u);
  EXPECT_NE(f->page_copies[1], nullptr);

  // Past the last page the batch ends RESIDENT without cells, never QUEUED for good.
  f->next_cell = 2 * 256;
  fake_batch(f, 10, 3, 1, 1);
  LogMark mark;
  EXPECT_EQ(font_runtime_commit(f), 0u);
  EXPECT_NE(mark.since().find("font runtime: page capacity exhausted"), std::string::npos);
  for (u32 r = 10; r < 13; ++r) {
    EXPECT_EQ(f->glyph_state[r], FONT_GLYPH_RESIDENT);
    // These rows had cells from the batches above, so the 0 also shows that commit clears the flag
    // when it finds no room.
    EXPECT_EQ(f->glyphs[r].resident, 0u);
  }
  font_runtime_destroy(f);
}

// The first 64 printable glyphs of DejaVu Sans generated on the given number of lanes; the page
// copy's hash and the rows.
std::pair<u64, std::vector<MsdfGlyph>> generate_on_lanes(u32 lanes) {
  TempDir cache("qn_font_lanes");
  FontRuntime* f = dejavu_runtime(cache.c_str(), 9);
  EXPECT_NE(f, nullptr);
  // ASSERT macros need a function returning void, so the null case is reported above and left by
  // hand.
  if (!f) return {};
  for (u32 cp = 0x21; cp < 0x21 + 64; ++cp) font_runtime_request_glyph(f, row_of(f, cp));
  TestLanes group(lanes, QN_MB(256));
  // All lanes must call generate for the shared batch, but a single lane commits it. Its count of
  // 64 holds only if every lane's jobs are done by the time generate returns there.
  group.run([&](u32 lane) {
    font_runtime_generate(f);
    if (lane == 0) {
      EXPECT_EQ(font_runtime_commit(f), 64u);
    }
  });
  std::pair<u64, std::vector<MsdfGlyph>> out;
  // 64 glyphs leave page 0 far from its 256 cells, so its copy has not been released yet. Hash and
  // rows are taken before the runtime is destroyed.
  out.first = wyhash64(f->page_copies[0], FONT_PAGE_PIXEL_BYTES, 0);
  out.second.assign(f->glyphs, f->glyphs + f->glyph_count);
  font_runtime_destroy(f);
  return out;
}

TEST(FontRuntime, PagesAreTheSameBytesOnOneTwoAndEightLanes) {
  auto one = generate_on_lanes(1);
  auto two = generate_on_lanes(2);
  auto eight = generate_on_lanes(8);
  EXPECT_EQ(one.first, two.first);
  EXPECT_EQ(one.first, eight.first);
  ASSERT_EQ(one.second.size(), eight.second.size());
  // Compares raw bytes, so even the last bit of a float bound may not depend on how the jobs were
  // shared out.
  EXPECT_EQ(memcmp(one.second.data(), eight.second.data(), one.second.size() * sizeof(MsdfGlyph)), 0);
  EXPECT_EQ(memcmp(one.second.data(), two.second.data(), one.second.size() * sizeof(MsdfGlyph)), 0);
}

}  // namespace
