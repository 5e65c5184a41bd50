// Kerning: glyph pairs from GPOS or kern, classes, matrix and exceptions, checked by resolving
// every slot pair the way a font index reader does.
#include <algorithm>
#include <sstream>
#include <gtest/gtest.h>

#include "engine/font/font_internal.h"
#include "font_test_util.h"

namespace {

// ---- GPOS writing ---------------------------------------------------------------------------

using Values = std::vector<i32>;  // the fields of one or two value records, in order

// The format bits say which fields a value record has: 1 x placement, 2 y placement, 4 x advance,
// 8 y advance. Values must hold one number for each bit set in vf1, then in vf2; build writes them
// unchecked.
struct PairPos1 {
  u32 vf1 = 4, vf2 = 0;
  std::vector<std::pair<u32, std::vector<std::pair<u32, Values>>>> sets;  // by ascending first glyph
};
// The layout is a 10-byte header, one offset per set, the sets, then the coverage. With one set of
// one pair and one field, the set starts at 12, takes 6 bytes, and the coverage lands at 18.
std::vector<u8> build(const PairPos1& p) {
  Bytes s;
  size_t n = p.sets.size();
  size_t at = 10 + 2 * n;
  std::vector<Bytes> sets;
  for (auto& set : p.sets) {
    Bytes b;
    b.w16((u32)set.second.size());
    for (auto& rec : set.second) {
      b.w16(rec.first);
      for (i32 v : rec.second) b.s16(v);
    }
    sets.push_back(b);
  }
  size_t cov = at;
  for (auto& b : sets) cov += b.size();
  s.w16(1).w16((u32)cov).w16(p.vf1).w16(p.vf2).w16((u32)n);
  for (auto& b : sets) {
    s.w16((u32)at);
    at += b.size();
  }
  for (auto& b : sets) s.raw(b.b);
  // A set is found by the coverage index of its first glyph, so the coverage has to list the
  // glyphs in the order of the sets.
  s.w16(1).w16((u32)n);
  for (auto& set : p.sets) s.w16(set.first);
  return s.b;
}

// A glyph missing from class1 or class2 has class 0, and the counts include that class. The
// default counts of 1 therefore mean class 0 alone.
struct PairPos2 {
  u32 vf1 = 4, vf2 = 0;
  std::vector<u32> coverage;  // ascending
  std::map<u32, u32> class1, class2;
  u32 class1_count = 1, class2_count = 1;
  std::map<std::pair<u32, u32>, Values> values;  // (class1, class2) → fields; others zero
};
// Format 2 with a range of one glyph per entry; the map keeps the ranges ascending.
std::vector<u8> classdef(const std::map<u32, u32>& m) {
  Bytes c;
  c.w16(2).w16((u32)m.size());
  for (auto& kv : m) c.w16(kv.first).w16(kv.first).w16(kv.second);
  return c.b;
}
std::vector<u8> build(const PairPos2& p) {
  // One field per format bit: vf1 = 4 with vf2 = 4 makes two numbers per class pair.
  u32 fields = (u32)__builtin_popcount(p.vf1) + (u32)__builtin_popcount(p.vf2);
  Bytes rows;
  // The matrix is written in full, class 0 included, because a reader finds a record by
  // multiplying, not by searching.
  for (u32 c1 = 0; c1 < p.class1_count; ++c1)
    for (u32 c2 = 0; c2 < p.class2_count; ++c2) {
      auto it = p.values.find({c1, c2});
      for (u32 f = 0; f < fields; ++f) rows.s16(it == p.values.end() ? 0 : it->second[f]);
    }
  Bytes cov;
  cov.w16(1).w16((u32)p.coverage.size());
  for (u32 g : p.coverage) cov.w16(g);
  std::vector<u8> cd1 = classdef(p.class1), cd2 = classdef(p.class2);
  // The rows follow the 16-byte header, then come the coverage and both class definitions. With 2
  // by 2 classes, one field and two covered glyphs, the rows take 8 bytes, so the coverage is at
  // 24 and the first class definition at 32.
  size_t at = 16 + rows.size();
  Bytes s;
  s.w16(2).w16((u32)at).w16(p.vf1).w16(p.vf2).w16((u32)(at + cov.size())).w16((u32)(at + cov.size() + cd1.size()));
  s.w16(p.class1_count).w16(p.class2_count).raw(rows.b).raw(cov.b).raw(cd1).raw(cd2);
  return s.b;
}

// With extension set, the lookup is written as type 9 and its subtables are reached through 32-bit
// offsets; type then goes into the extension records.
struct Lookup {
  std::vector<std::vector<u8>> subtables;
  bool extension = false;
  u32 type = 2;
};
// A GPOS whose one "kern" feature lists the given lookups (others stay unmarked).
std::vector<u8> gpos(const std::vector<Lookup>& lookups, const std::vector<u32>& kern_lookups) {
  Bytes features;
  // The count and two 6-byte records take 14 bytes, so the kern feature starts at 14. It takes 4
  // bytes plus 2 per lookup, and the mark feature, which lists no lookup, follows.
  features.w16(2).tag("kern").w16(14).tag("mark").w16(14 + 4 + 2 * (u32)kern_lookups.size());
  features.w16(0).w16((u32)kern_lookups.size());
  for (u32 l : kern_lookups) features.w16(l);
  features.w16(0).w16(0);
  std::vector<Bytes> tables;
  for (auto& l : lookups) {
    Bytes t;
    u32 n = (u32)l.subtables.size();
    t.w16(l.extension ? 9 : l.type).w16(0).w16(n);
    size_t at = 6 + 2 * n;
    if (l.extension) {
      // An extension record is 8 bytes and its offset counts from the record itself. For a single
      // subtable the record is at 8 and the data at 16, so the offset written is 8.
      for (u32 i = 0; i < n; ++i) t.w16((u32)(at + 8 * i));
      size_t data = at + 8 * n;
      for (u32 i = 0; i < n; ++i) {
        t.w16(1).w16(l.type).w32((u32)(data - (at + 8 * i)));
        data += l.subtables[i].size();
      }
    } else {
      for (auto& s : l.subtables) {
        t.w16((u32)at);
        at += s.size();
      }
    }
    for (auto& s : l.subtables) t.raw(s);
    tables.push_back(t);
  }
  Bytes list;
  list.w16((u32)lookups.size());
  // Lookup offsets count from the start of the list, past its count and the offsets themselves.
  size_t at = 2 + 2 * lookups.size();
  for (auto& t : tables) {
    list.w16((u32)at);
    at += t.size();
  }
  for (auto& t : tables) list.raw(t.b);
  Bytes g;
  // The script list offset is 10, where a single zero word makes an empty list, and the features
  // start at 12. No script names the kern feature, so it has to be found by its tag in the feature
  // list.
  g.w32(0x00010000).w16(10).w16(12).w16((u32)(12 + features.size())).w16(0).raw(features.b).raw(list.b);
  return g.b;
}

std::vector<u8> kern_v0(const std::vector<std::tuple<u32, u32, i32>>& pairs, u32 coverage = 1) {
  Bytes k;
  k.w16(0).w16(1);
  // The length is 14 bytes of subtable header plus 6 per pair. The three search fields stay 0 and
  // the pairs keep the order given, so a test can hand in an unsorted table.
  k.w16(0).w16(14 + 6 * (u32)pairs.size()).w16(coverage).w16((u32)pairs.size()).w16(0).w16(0).w16(0);
  for (auto& p : pairs) k.w16(std::get<0>(p)).w16(std::get<1>(p)).s16(std::get<2>(p));
  return k.b;
}

// ---- resolving ------------------------------------------------------------------------------

struct Kerned {
  std::vector<u8> font;
  // The extracted arrays come from this arena, so k is good for as long as the object lives.
  TestArena arena{QN_GB(8)};
  OtfKerning k = {};
  u32 slots = 0;
  // Slot i stands for slot_glyphs[i]; a glyph may fill several slots. The result of the extraction
  // is not kept, so a refusal shows as zero counts.
  Kerned(std::vector<u8> bytes, const std::vector<u32>& slot_glyphs) : font(std::move(bytes)) {
    slots = (u32)slot_glyphs.size();
    otf_kerning_extract(&k, font.data(), font.size(), 0, slot_glyphs.data(), slots, arena.a());
  }
  // The index reader's rule: exception, else the class matrix, else 0.
  i32 value(u32 left, u32 right) const {
    // With left in the high half, comparing keys orders by left slot, then right.
    u64 key = (u64)left << 32 | right;
    u32 lo = 0, hi = k.exception_count;
    while (lo < hi) {
      u32 mid = (lo + hi) / 2;
      u64 mk = (u64)k.exceptions[mid].left << 32 | k.exceptions[mid].right;
      // An exception ends the search even when its value is 0; that is how a pair cancels what the
      // matrix would give.
      if (mk == key) return k.exceptions[mid].value;
      if (mk < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    // Class 0 means no class, so it skips the matrix. The test against row_count keeps
    // row_offset[c1 + 1] within the array, also when there is no matrix at all.
    u32 c1 = k.left_class[left], c2 = k.right_class[right];
    if (c1 && c2 && c1 < k.row_count)
      for (u32 e = k.row_offset[c1]; e < k.row_offset[c1 + 1]; ++e)
        if (k.matrix[e].class2 == c2) return k.matrix[e].value;
    return 0;
  }
  // Checks what value() relies on: strictly ascending exceptions for the binary search, and row
  // offsets that do not decrease. Strict order also means that no pair is listed twice.
  void expect_well_formed() const {
    for (u32 i = 1; i < k.exception_count; ++i) {
      u64 a = (u64)k.exceptions[i - 1].left << 32 | k.exceptions[i - 1].right;
      u64 b = (u64)k.exceptions[i].left << 32 | k.exceptions[i].right;
      ASSERT_LT(a, b) << i;
    }
    // This entry has to be readable even when there are no rows.
    EXPECT_EQ(k.row_offset[0], 0u);
    for (u32 r = 0; r < k.row_count; ++r) {
      ASSERT_LE(k.row_offset[r], k.row_offset[r + 1]);
      // Testing e + 1 against the end keeps an empty row from being read.
      for (u32 e = k.row_offset[r]; e + 1 < k.row_offset[r + 1]; ++e) ASSERT_LT(k.matrix[e].class2, k.matrix[e + 1].class2);
    }
    if (k.row_count) {
      EXPECT_EQ(k.row_offset[1], 0u);  // row 0 is empty
      EXPECT_EQ(k.row_offset[k.row_count], k.matrix_count);
    }
  }
};

// The tables are sorted by tag, the order a font directory needs. There is no cmap: kerning works
// on the slot list, so maxp with the glyph count is all that is added.
std::vector<u8> kern_font(u32 glyphs, std::vector<std::pair<std::string, std::vector<u8>>> tables) {
  tables.push_back({"maxp", maxp_table(glyphs)});
  std::sort(tables.begin(), tables.end());
  return sfnt(tables);
}

}  // namespace

TEST(FontKern, LookupsAddAndTheFirstSubtableWins) {
  // Glyphs 1..6. Lookup 0: class pairs {1,2} x {3,4} = -50, then a pair subtable overriding (1,3).
  // Lookup 1: (1,3) +20 and (5,6) -30. Lookup 2 is not in the kern feature.
  PairPos2 classes;
  classes.coverage = {1, 2};
  classes.class1 = {{1, 1}, {2, 1}};
  classes.class2 = {{3, 1}, {4, 1}};
  classes.class1_count = 2;
  classes.class2_count = 2;
  classes.values[{1, 1}] = {-50};
  // The class subtable comes first in the same lookup and covers glyph 1, so -999 must not show up
  // anywhere.
  PairPos1 override_pair;
  override_pair.sets = {{1, {{3, {-999}}}}};
  PairPos1 second;
  second.sets = {{1, {{3, {20}}}}, {5, {{6, {-30}}}}};
  PairPos1 unmarked;
  unmarked.sets = {{2, {{4, {-777}}}}};
  // The second lookup is wrapped as an extension, so both ways of reaching a subtable are used.
  // The list at the end puts lookups 0 and 1 into the kern feature.
  std::vector<u8> g = gpos({{{build(classes), build(override_pair)}}, {{build(second)}, true}, {{build(unmarked)}}}, {0, 1});
  // Slots: glyphs 0..6, and glyph 3 a second time.
  Kerned k(kern_font(7, {{"GPOS", g}}), {0, 1, 2, 3, 4, 5, 6, 3});
  k.expect_well_formed();
  // Two font classes per side give three here, since stored class 0 is reserved for no class and
  // row 0 stays empty.
  EXPECT_EQ(k.k.row_count, 3u);
  EXPECT_EQ(k.k.column_count, 3u);
  // Class pairs with value 0 are not stored, which leaves the one with -50.
  EXPECT_EQ(k.k.matrix_count, 1u);
  // Pair (1,3) is -50 from lookup 0 plus 20 from lookup 1, so -30; slot 7 repeats it because it
  // holds glyph 3 too.
  struct {
    u32 l, r;
    i32 v;
  } cases[] = {{1, 3, -30}, {1, 7, -30}, {1, 4, -50}, {2, 3, -50}, {2, 4, -50}, {2, 7, -50},
               {5, 6, -30}, {3, 1, 0},   {0, 0, 0},   {6, 5, 0}};
  for (auto& c : cases) EXPECT_EQ(k.value(c.l, c.r), c.v) << c.l << "," << c.r;
  // Class pairs alone need no exceptions: only the pairs the matrix gets wrong are listed.
  EXPECT_EQ(k.k.exception_count, 3u);  // (1,3), (1,7), (5,6)
}

TEST(FontKern, ValueRecordsCountOnlyTheirAdvances) {
  // XPlacement -50 with XAdvance 0 contributes nothing; both records' XAdvance add.
  PairPos1 placement;
  placement.vf1 = 1 | 4;
  placement.sets = {{1, {{2, {-50, 0}}}}};
  PairPos1 both;
  both.vf1 = 1 | 2 | 4;
  both.vf2 = 4 | 8;
  // The first record has three fields and the second two: -10 and -5 are the x advances and give
  // -15, while 7, 8 and 99 must be ignored.
  both.sets = {{2, {{1, {7, 8, -10, -5, 99}}}}};
  Kerned k(kern_font(3, {{"GPOS", gpos({{{build(placement), build(both)}}}, {0})}}), {0, 1, 2});
  EXPECT_EQ(k.value(1, 2), 0);
  EXPECT_EQ(k.value(2, 1), -15);
  // The pair that sums to 0 gets no entry, so one exception is left.
  EXPECT_EQ(k.k.exception_count, 1u);
}

TEST(FontKern, SaturatesAndListsMatrixPairsWithoutAnExactPair) {
  // Class pair (1,2) sums 20000 + 20000; class pair (3,4) is -80 but a second lookup adds +80.
  PairPos2 classes;
  classes.vf1 = 4;
  classes.vf2 = 4;
  classes.coverage = {1, 3};
  classes.class1 = {{1, 1}, {3, 2}};
  classes.class2 = {{2, 1}, {4, 2}};
  classes.class1_count = 3;
  classes.class2_count = 3;
  classes.values[{1, 1}] = {20000, 20000};
  classes.values[{2, 2}] = {-80, 0};
  PairPos1 cancel;
  cancel.sets = {{3, {{4, {80}}}}};
  Kerned k(kern_font(5, {{"GPOS", gpos({{{build(classes)}}, {{build(cancel)}}}, {0, 1})}}), {0, 1, 2, 3, 4});
  k.expect_well_formed();
  // 40000 does not fit 16 signed bits and is held at the largest value.
  EXPECT_EQ(k.value(1, 2), 32767);
  EXPECT_EQ(k.value(3, 4), 0);
  // The matrix holds the saturated class value, the exact pair its full sum: they differ, so
  // the pair is listed too, with the same saturated value.
  ASSERT_EQ(k.k.exception_count, 2u);
  EXPECT_EQ(k.k.exceptions[0].left, 1u);
  EXPECT_EQ(k.k.exceptions[0].right, 2u);
  EXPECT_EQ(k.k.exceptions[0].value, 32767);
  // A zero is listed here because the matrix would give -80 for this pair.
  EXPECT_EQ(k.k.exceptions[1].left, 3u);
  EXPECT_EQ(k.k.exceptions[1].right, 4u);
  EXPECT_EQ(k.k.exceptions[1].value, 0);
}

TEST(FontKern, KernTableServesOnlyWithoutGposPairs) {
  // The records are unsorted and include a zero value and a glyph 9 that has no slot; neither of
  // those two may leave an exception.
  std::vector<std::tuple<u32, u32, i32>> pairs = {{1, 2, -40}, {2, 1, 0}, {0, 1, 15}, {1, 9, -5}};
  Kerned v0(kern_font(3, {{"kern", kern_v0(pairs)}}), {0, 1, 2, 1});
  v0.expect_well_formed();
  EXPECT_EQ(v0.k.row_count, 0u);
  EXPECT_EQ(v0.k.matrix_count, 0u);
  EXPECT_EQ(v0.k.row_offset[0], 0u);
  EXPECT_EQ(v0.value(1, 2), -40);
  EXPECT_EQ(v0.value(3, 2), -40);  // a second code point of glyph 1
  EXPECT_EQ(v0.value(0, 1), 15);   // glyph 0 takes part like any other
  EXPECT_EQ(v0.value(0, 3), 15);
  EXPECT_EQ(v0.value(2, 1), 0);
  // Glyph 1 fills slots 1 and 3, so two records become four slot pairs: (0,1), (0,3), (1,2) and
  // (3,2).
  EXPECT_EQ(v0.k.exception_count, 4u);

  std::vector<u8> v1 = kern_v0(pairs);
  // These two words turn the header into version 1.0 of the other kern format, which is not read.
  wr16(v1, 0, 1);
  wr16(v1, 2, 0);
  Kerned version1(kern_font(3, {{"kern", v1}}), {0, 1, 2});
  EXPECT_EQ(version1.k.exception_count, 0u);
  // Coverage 0 lacks the horizontal bit, so the subtable must be passed over.
  Kerned vertical(kern_font(3, {{"kern", kern_v0(pairs, 0)}}), {0, 1, 2});
  EXPECT_EQ(vertical.k.exception_count, 0u);

  PairPos1 p;
  p.sets = {{2, {{2, {-7}}}}};
  Kerned both(kern_font(3, {{"GPOS", gpos({{{build(p)}}}, {0})}, {"kern", kern_v0(pairs)}}), {0, 1, 2});
  EXPECT_EQ(both.value(2, 2), -7);
  // The kern table has -40 for this pair, but one GPOS pair is enough to shut that table out
  // entirely; the two are not merged.
  EXPECT_EQ(both.value(1, 2), 0);
}

TEST(FontKern, OversizedClassExpansionFallsBackToExceptions) {
  // Class 0 on both sides gets a value: every covered glyph kerns every glyph. 1500 glyphs give
  // 2,250,000 slot pairs, past the list limit: the pair list stops there and the matrix goes.
  const u32 n = 1500;
  PairPos2 all;
  for (u32 g = 0; g < n; ++g) all.coverage.push_back(g);
  // Both class counts keep their default of 1, so this one value applies to every covered glyph
  // with any second glyph.
  all.values[{0, 0}] = {-10};
  std::vector<u32> slots(n);
  for (u32 i = 0; i < n; ++i) slots[i] = i;
  Kerned k(kern_font(n, {{"GPOS", gpos({{{build(all)}}}, {0})}}), slots);
  k.expect_well_formed();
  EXPECT_EQ(k.k.row_count, 0u);
  EXPECT_EQ(k.k.column_count, 0u);
  EXPECT_EQ(k.k.exception_count, OTF_KERN_MAX_RECORDS);
  EXPECT_EQ(k.value(0, 0), -10);
  EXPECT_EQ(k.value(5, 1499), -10);
  // The classes are cleared together with the matrix, so a reader cannot follow a class into rows
  // that do not exist.
  for (u32 i = 0; i < n; ++i) EXPECT_EQ(k.k.left_class[i] | k.k.right_class[i], 0);

  // A class count of 65535 cannot be stored: that subtable is never the class subtable.
  // Its rows stop at the font's end; the coverage (glyph 1) lies inside rows 1 to 3, the class
  // definitions point at zeros.
  Bytes wide;
  // One class per row on the right makes a row 2 bytes: row 0 is the -20 at byte 16 and the
  // coverage begins at 18. Written out, 65535 rows would take 131070 bytes, far more than the font
  // has.
  wide.w16(2).w16(18).w16(4).w16(0).w16(100).w16(100).w16(65535).w16(1);
  wide.s16(-20).w16(1).w16(1).w16(1).zeros(100);
  Kerned w(kern_font(3, {{"GPOS", gpos({{{wide.b}}}, {0})}}), {0, 1, 2});
  EXPECT_EQ(w.k.row_count, 0u);
  EXPECT_EQ(w.k.column_count, 0u);
  EXPECT_EQ(w.k.left_class[1], 0u);
  EXPECT_EQ(w.k.matrix_count, 0u);
  // Glyph 1 falls into class 0 and takes row 0, so its value arrives as an exception and not
  // through the matrix.
  EXPECT_EQ(w.value(1, 2), -20);
  EXPECT_EQ(w.value(2, 1), 0);
}

// Pair tables crafted to make the extraction allocate and work without end: one class-pair
// subtable named again and again by one lookup or by many. Under a memory cap far below what
// they asked for, the extraction ends with the kerning bounded or refused, never out of memory.
TEST(FontKern, CraftedPairTablesStayBoundedUnderAMemoryCap) {
  // Too many subtables lose the ones past the limit and keep the rest, while too much work refuses
  // the kerning as a whole; kept tells the two apart. Where line is null, no message is checked.
  struct Case {
    u32 lookups, subtables, second_classes;
    b32 kept;
    const char* line;  // the line that says how it was bounded, or why refused
  } cases[] = {
      {1, 2000, 65534, 1, nullptr},
      {2000, 1, 65534, 0, "otf kern: the font's kerning is refused: the pair tables need more work than any real font"},
      {100, 300, 65534, 1, nullptr},
      {1100, 1, 2, 1, "otf kern: the kern lookups have more than 1024 pair subtables; the rest are left out"},
  };
  std::vector<u32> slots(600);
  for (u32 i = 0; i < 600; ++i) slots[i] = i;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lookups) + " lookups of " + std::to_string(c.subtables));
    std::vector<u8> font = kern_font(600, {{"GPOS", crafted_kern_gpos(c.lookups, c.subtables, c.second_classes)}});
    CappedAllocator capped(QN_MB(128));
    // Left unset on purpose of the checks below: the extraction has to fill the counts whether it
    // keeps or refuses the kerning.
    OtfKerning k;
    b32 kept = 0;
    std::string log = logged([&] { kept = otf_kerning_extract(&k, font.data(), font.size(), 0, slots.data(), 600, capped.a()); });
    // The bound has to come from the extraction's own limits. Running into the 128 MB cap would
    // also end in a refusal, so the log is searched for that cause.
    EXPECT_EQ(log.find("an allocation failed"), std::string::npos) << log;
    EXPECT_EQ(kept, c.kept) << log;
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    if (kept) {
      EXPECT_LE(k.exception_count, OTF_KERN_MAX_RECORDS);
      // Kept kerning must hold something, so an empty result cannot pass for a bounded one.
      EXPECT_NE(k.exception_count + k.matrix_count, 0u);
    } else {
      EXPECT_EQ(k.exception_count + k.matrix_count + k.row_count, 0u);
    }
  }
}

// Many slots of one glyph (many code points drawn the same) multiply its pairs: the slot pairs
// stop at the list limit, with a line.
TEST(FontKern, SlotsSharingAGlyphStopAtTheListLimit) {
  // Slot 0 is glyph 2 and the other 69999 are glyph 1. The pair (1,1) alone would make 69999 times
  // 69999 slot pairs, close to 4.9 billion.
  std::vector<u32> slots(70000, 1);
  slots[0] = 2;
  CappedAllocator capped(QN_MB(128));
  std::vector<u8> font = kern_font(3, {{"kern", kern_v0({{1, 1, -5}, {2, 1, 9}})}});
  OtfKerning k;
  b32 kept = 0;
  std::string log = logged([&] { kept = otf_kerning_extract(&k, font.data(), font.size(), 0, slots.data(), 70000, capped.a()); });
  ASSERT_TRUE(kept) << log;
  EXPECT_NE(log.find("otf kern: the glyph pairs make more than 2097152 slot pairs; the rest are left out"),
            std::string::npos)
      << log;
  EXPECT_EQ(k.exception_count, OTF_KERN_MAX_RECORDS);
  // A stride of 4099 samples 512 of the 2097152 records. The left slot tells which glyph pair a
  // record came from: 9 for slot 0, -5 for the others.
  for (u32 e = 0; e < k.exception_count; e += 4099) {
    EXPECT_LT(k.exceptions[e].left, 70000u);
    EXPECT_EQ(k.exceptions[e].value, k.exceptions[e].left == 0 ? 9 : -5);
  }
}

TEST(FontKern, HelpersReadCoverageAndClasses) {
  Bytes t;
  t.w16(1).w16(3).w16(4).w16(9).w16(20);                               // coverage 1 at 0
  // A range gives its start index plus the distance into the range: glyph 35 is 0 + 5 = 5, and
  // glyph 50 starts the next range at 6.
  t.w16(2).w16(2).w16(30).w16(35).w16(0).w16(50).w16(50).w16(6);       // coverage 2 at 10
  t.w16(1).w16(5).w16(3).w16(7).w16(8).w16(9);                         // classdef 1 at 26
  // Glyph 105 lies in both ranges and must get class 3 from the first; 111 lies in the second
  // alone and gets 4.
  t.w16(2).w16(2).w16(100).w16(110).w16(3).w16(105).w16(120).w16(4);   // classdef 2 at 38, overlapping
  t.w16(2).w16(4).w16(2).w16(3).w16(1).w16(10).w16(10).w16(2);         // classdef 2 at 54, ascending
  t.w16(20).w16(29).w16(3).w16(40).w16(41).w16(5);
  // The header promises three ranges but the data ends after the first word of the third. Glyph 9
  // must get class 0, while the whole ranges before it still count.
  t.w16(2).w16(3).w16(1).w16(1).w16(1).w16(5).w16(6).w16(2).w16(9);    // classdef 2 at 82, last range cut
  OtfTable tab = {t.b.data(), t.size()};
  struct {
    u64 at;
    u32 glyph;
    i32 want;
  } cov[] = {{0, 4, 0}, {0, 9, 1}, {0, 20, 2}, {0, 5, -1}, {10, 30, 0}, {10, 35, 5}, {10, 50, 6}, {10, 36, -1}};
  for (auto& c : cov) EXPECT_EQ(otf_coverage_index(tab, c.at, c.glyph), c.want) << c.at << " " << c.glyph;
  struct {
    u64 at;
    u32 glyph, want;
  } cls[] = {{26, 5, 7},  {26, 7, 9},  {26, 8, 0},  {26, 4, 0},  {38, 105, 3}, {38, 111, 4}, {38, 121, 0},
             {54, 1, 0},  {54, 2, 1},  {54, 3, 1},  {54, 4, 0},  {54, 10, 2},  {54, 11, 0},  {54, 20, 3},
             {54, 29, 3}, {54, 30, 0}, {54, 41, 5}, {54, 42, 0}, {82, 1, 1},   {82, 6, 2},   {82, 9, 0}};
  for (auto& c : cls) EXPECT_EQ(otf_classdef_class(tab, c.at, c.glyph), c.want) << c.at << " " << c.glyph;
  std::vector<u8> font = kern_font(3, {{"kern", kern_v0({})}});
  OtfTable f = {font.data(), font.size()};
  EXPECT_NE(otf_table_offset(f, 0, otf_tag("kern")), 0u);
  // 0 can mean a missing table because the directory itself sits at the start of the font.
  EXPECT_EQ(otf_table_offset(f, 0, otf_tag("GPOS")), 0u);
}

TEST(FontKernDeathTest, TooManySlotsStop) {
  // The limit is 2 to the power 21, and this is one slot more.
  std::vector<u32> slots(OTF_KERN_MAX_SLOTS + 1, 0);
  std::vector<u8> font = kern_font(3, {});
  // The arena is made inside the statement, so it belongs to the child process that dies.
  EXPECT_DEATH(
      {
        TestArena arena;
        OtfKerning k;
        otf_kerning_extract(&k, font.data(), font.size(), 0, slots.data(), (u32)slots.size(), arena.a());
      },
      "assert triggered: otf kern: 2097153 glyph slots exceed the key width");
}

namespace {

// Slots as a run-time face makes them: one per mapped code point, ascending.
struct DejaVuSlots {
  std::vector<u8> font = read_whole_file<std::vector<u8>>(DEJAVU_SANS);
  TestArena arena;
  OtfFace face;
  std::vector<u32> codepoints, glyphs;
  // The members above are set up in order, so the bytes and the arena exist before the face is
  // opened on them. ASSERT cannot be used in a constructor, hence EXPECT.
  DejaVuSlots() {
    EXPECT_EQ(otf_face_open(&face, font.data(), font.size(), 0, arena.a()), 1);
    codepoints.resize(131072);
    u32 n = otf_enumerate_codepoints(
        face.cmap, face.glyph_count, [](void* u, u32 c) -> b32 { return otf_glyph_index((OtfFace*)u, c) != 0; }, &face,
        codepoints.data(), (u32)codepoints.size(), arena.a());
    codepoints.resize(n);
    for (u32 cp : codepoints) glyphs.push_back(otf_glyph_index(&face, cp));
  }
  // Gives the position of cp in the ascending list. For an unmapped code point it would be the
  // slot of the next higher one, so callers pass mapped ones, as latin1 returns.
  u32 slot(u32 cp) const { return (u32)(std::lower_bound(codepoints.begin(), codepoints.end(), cp) - codepoints.begin()); }
};

std::vector<u32> latin1(const DejaVuSlots& d) {
  std::vector<u32> out;
  // The control ranges are left out, and so is the soft hyphen 0xAD, which a shaper hides and
  // would not measure like a drawn glyph.
  for (u32 cp = 0x20; cp <= 0xFF; ++cp)
    if ((cp < 0x7F || cp >= 0xA0) && cp != 0xAD && std::binary_search(d.codepoints.begin(), d.codepoints.end(), cp))
      out.push_back(cp);
  return out;
}

// Handles code points below 0x800, which take two bytes at most: U+00E9 becomes C3 A9. Latin-1
// needs no more.
std::string utf8(u32 cp) {
  std::string s;
  if (cp < 0x80) {
    s += (char)cp;
  } else {
    s += (char)(0xC0 | (cp >> 6));
    s += (char)(0x80 | (cp & 0x3F));
  }
  return s;
}

}  // namespace

TEST(FontKern, DejaVuSansEqualsTheReferenceRuleAndHarfBuzz) {
  DejaVuSlots d;
  Kerned k(d.font, d.glyphs);
  k.expect_well_formed();
  // These three counts belong to the installed DejaVu Sans; another release of the font may change
  // them without any fault in the extraction.
  EXPECT_EQ(k.k.row_count, 54u);
  EXPECT_EQ(k.k.column_count, 81u);
  EXPECT_EQ(k.k.matrix_count, 801u);

  std::vector<u32> cps = latin1(d);
  ASSERT_GT(cps.size(), 180u);
  std::string cmd = "/usr/bin/python3 " QN_FONT_FIXTURES "/kern_reference.py " DEJAVU_SANS;
  for (u32 cp : cps) cmd += " " + std::to_string(cp);
  int status = -1;
  std::istringstream ref(run_command(cmd, &status));
  ASSERT_EQ(status, 0);
  std::map<std::pair<u32, u32>, i32> want;
  u32 a, b;
  i32 v;
  while (ref >> a >> b >> v) want[{a, b}] = std::max(-32768, std::min(32767, v));
  // Guards against a comparison that passes because the reference gave next to nothing.
  ASSERT_GT(want.size(), 500u);

  // HarfBuzz's advance change with kerning on, ligatures off, one pair per line.
  TempDir dir("qn_font_kern");
  std::string text;
  for (u32 x : cps)
    for (u32 y : cps) text += utf8(x) + utf8(y) + "\n";
  FILE* f = fopen((dir / "pairs.txt").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  // Closing writes out the buffered text, which has to be in the file before hb-shape reads it.
  fclose(f);
  auto advances = [&](const char* features) {
    return run_command("hb-shape --no-glyph-names --no-clusters --features='" + std::string(features) +
                       "' --text-file=" + (dir / "pairs.txt") + " " DEJAVU_SANS);
  };
  // Ligatures are off in both runs, so a pair stays two glyphs and kerning is the one difference
  // between them.
  std::string on = advances("-liga,-clig,-dlig"), off = advances("-liga,-clig,-dlig,-kern");
  auto parse = [](const std::string& out) {
    // Lines of "[g1+adv1|g2+adv2]"; the total advance of each line.
    std::vector<i32> sums;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      i32 sum = 0;
      // atoi stops at the first character that is not a digit, so each number after a plus sign is
      // one advance: a line with +600 and +550 sums to 1150.
      for (size_t p = line.find('+'); p != std::string::npos; p = line.find('+', p + 1)) sum += atoi(line.c_str() + p + 1);
      sums.push_back(sum);
    }
    return sums;
  };
  std::vector<i32> hb_on = parse(on), hb_off = parse(off);
  // Results are looked up as row i times the number of code points plus j, so one line too few or
  // too many would shift the rest.
  ASSERT_EQ(hb_on.size(), cps.size() * cps.size()) << on.substr(0, 200);
  ASSERT_EQ(hb_off.size(), hb_on.size());

  u32 rule_mismatches = 0, hb_mismatches = 0, nonzero = 0;
  std::string first_rule, first_hb;
  for (size_t i = 0; i < cps.size(); ++i)
    for (size_t j = 0; j < cps.size(); ++j) {
      i32 got = k.value(d.slot(cps[i]), d.slot(cps[j]));
      auto it = want.find({cps[i], cps[j]});
      i32 ref_value = it == want.end() ? 0 : it->second;
      nonzero += got != 0;
      char buf[96];
      snprintf(buf, sizeof buf, "U+%04X U+%04X: %d", cps[i], cps[j], got);
      // The counter goes up on every mismatch, but its old value lets only the first one fill the
      // message.
      if (got != ref_value && !rule_mismatches++) first_rule = std::string(buf) + " reference " + std::to_string(ref_value);
      i32 delta = hb_on[i * cps.size() + j] - hb_off[i * cps.size() + j];
      if (got != delta && !hb_mismatches++) first_hb = std::string(buf) + " hb-shape " + std::to_string(delta);
    }
  EXPECT_EQ(rule_mismatches, 0u) << first_rule;
  EXPECT_EQ(hb_mismatches, 0u) << first_hb;
  // Equal counts mean that no reference pair went missing and none was added.
  EXPECT_EQ(nonzero, (u32)want.size());
}

// Every allocation is checked: one that fails refuses the kerning with a line and leaves none.
TEST(FontKern, FailedAllocationRefusesTheKerning) {
  DejaVuSlots d;
  // A cap of 0 fails the first allocation; the larger ones let the extraction get further before
  // one fails.
  for (u64 cap : {0ull, 4096ull, 120000ull, 600000ull}) {
    SCOPED_TRACE(cap);
    CappedAllocator capped(cap);
    OtfKerning k;
    // A fill of 0xAB makes any field the refusal leaves unwritten show up in the checks below.
    memset(&k, 0xAB, sizeof k);
    b32 kept = 1;
    std::string log = logged([&] {
      kept = otf_kerning_extract(&k, d.font.data(), d.font.size(), 0, d.glyphs.data(), (u32)d.glyphs.size(), capped.a());
    });
    EXPECT_FALSE(kept);
    EXPECT_NE(log.find("otf kern: the font's kerning is refused: an allocation failed"), std::string::npos) << log;
    EXPECT_EQ(k.row_count + k.column_count + k.matrix_count + k.exception_count, 0u);
    EXPECT_EQ(k.matrix, nullptr);
    EXPECT_EQ(k.exceptions, nullptr);
    // The class arrays may be missing when memory ran out early. If they are there, they must be
    // zero, so that a reader following them finds no kerning for any slot.
    if (k.left_class) {
      for (u32 i = 0; i < d.glyphs.size(); ++i) ASSERT_EQ(k.left_class[i] | k.right_class[i], 0) << i;
      EXPECT_EQ(k.row_offset[0], 0u);
    }
  }
}
