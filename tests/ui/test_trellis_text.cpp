// Text elements: measured words, CJK breaks, the cache's keys, hits and recycling.
#include "ui_test_support.h"

struct Word {
  i32 start, length;
  f32 width;
};

// Words form a linked list of indices into an array shared by the whole context, ended by -1. The
// walk uses the current context, so e must come from that one. The copies can be indexed and
// counted like any vector.
static std::vector<Word> words_of(TrellisMeasureCacheEntry* e) {
  std::vector<Word> out;
  TrellisContext* c = trellis_get_current_context();
  for (i32 w = e->first_word; w != -1;) {
    TrellisMeasuredWord* word = &((TrellisMeasuredWord*)c->measured_words.records)[w];
    out.push_back({word->start_offset, word->length, word->width});
    w = word->next;
  }
  return out;
}

static TrellisMeasureCacheEntry* measure(const char* s, TrellisTextConfig* cfg) {
  // With 0 in the first field the text is looked up by its characters, so equal strings share an
  // entry. KeysSeparateSizesAndAddresses passes 1, where the address counts too.
  TrellisString str = {0, (i32)strlen(s), s};
  return trellis_measure_text_cached(&str, cfg);
}

TEST(TrellisText, WordsOfSpacesAndLineBreaks) {
  TestContext t(256, 1024);
  trellis_begin_layout();
  TrellisTextConfig cfg = text_config();
  TrellisMeasureCacheEntry* e = measure("ab cd", &cfg);
  auto w = words_of(e);
  // A word carries the space that follows it, hence length 3 and width 30 for the first. The
  // minimum width leaves that space out: both words need 20, not 30.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].start, 0);
  EXPECT_EQ(w[0].length, 3);
  EXPECT_FLOAT_EQ(w[0].width, 30);  // ab + space
  EXPECT_EQ(w[1].start, 3);
  EXPECT_EQ(w[1].length, 2);
  EXPECT_FLOAT_EQ(w[1].width, 20);
  EXPECT_FLOAT_EQ(e->min_width, 20);
  EXPECT_FLOAT_EQ(e->unwrapped_width, 50);
  EXPECT_FLOAT_EQ(e->height, 20);
  EXPECT_FLOAT_EQ(e->baseline, 15);

  e = measure("a\n\nbbb", &cfg);
  w = words_of(e);
  ASSERT_EQ(w.size(), 4u);
  // Each line break adds a word of length 0 that starts just after it. The breaks at offsets 1 and
  // 2 give {2, 0} and {3, 0}, and the real word bbb then also starts at 3.
  i32 want[4][2] = {{0, 1}, {2, 0}, {3, 0}, {3, 3}};
  for (i32 i = 0; i < 4; i++) {
    EXPECT_EQ(w[i].start, want[i][0]) << i;
    EXPECT_EQ(w[i].length, want[i][1]) << i;
  }
  EXPECT_TRUE(e->contains_line_breaks);
  EXPECT_FLOAT_EQ(e->unwrapped_width, 30);  // the widest line

  cfg.letter_spacing = 2;
  // 18 is two letters of 10 less one spacing of 2.
  EXPECT_FLOAT_EQ(measure("ab", &cfg)->unwrapped_width, 18);
  trellis_end_layout();
}

TEST(TrellisText, CjkBreaks) {
  struct Pair {
    // p is the code point before the possible break and n the one after it, so the order matters:
    // the same mark may be barred from starting a line yet free to end one.
    u32 p, n;
    bool breaks;
  } pairs[] = {
      {0x4E2D, 0x6587, true},    // two ideographs
      {0x4E2D, 0x3002, false},   // not before the ideographic full stop
      {0xFF08, 0x4E2D, false},   // not after the full-width left parenthesis
      {'a', 'b', false},         // Latin never
      {0x4E2D, ' ', false},      // spaces are handled as words
      {'a', 0x4E2D, true},       // Latin then ideograph
      {0x3042, 0x3041, false},   // small kana may not start a line
      {0x30A2, 0x30A4, true},    // katakana
      {0xAC00, 0xAC01, true},    // hangul syllables
  };
  for (auto& k : pairs) EXPECT_EQ(cjk_can_break_between(k.p, k.n), k.breaks) << std::hex << k.p << " " << k.n;
  EXPECT_FALSE(cjk_is_breakable(0x3041));
  EXPECT_TRUE(cjk_is_breakable(0x3042));
  // This code point does not fit in 16 bits, so the check must work on full 32-bit values.
  EXPECT_TRUE(cjk_is_breakable(0x20000));

  TestContext t(256, 1024);
  trellis_begin_layout();
  TrellisTextConfig cfg = text_config();
  struct Text {
    const char* s;
    size_t words;
  } texts[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87", 2},          // 中文
      {"\xE4\xB8\xAD\xE3\x80\x82", 1},          // 中。
      {"\xEF\xBC\x88\xE4\xB8\xAD", 1},          // （中
      {"abcdef", 1},
  };
  // These texts hold no spaces, so every extra word comes from a CJK break. Two ideographs split
  // in two, while a full stop or an opening parenthesis stays joined to its neighbour.
  for (auto& k : texts) EXPECT_EQ(words_of(measure(k.s, &cfg)).size(), k.words) << k.s;
  TrellisMeasureCacheEntry* e = measure("\xE4\xB8\xAD\xE6\x96\x87", &cfg);
  // Each ideograph takes three bytes but counts as one code point of width 10.
  EXPECT_FLOAT_EQ(e->min_width, 10);  // the widest piece between breaks
  trellis_end_layout();
}

TEST(TrellisText, KeysSeparateSizesAndAddresses) {
  TestContext t(256, 1024);
  trellis_begin_layout();
  TrellisTextConfig a = text_config(), b = text_config();
  b.font_size = 20;
  // The returned pointers are compared, not the sizes: the same pointer means the cached entry was
  // found again, a different one means a separate entry.
  EXPECT_NE(measure("same", &a), measure("same", &b));
  EXPECT_EQ(measure("same", &a), measure("same", &a));
  // Two named arrays always have different addresses, even with equal contents. Pointers to two
  // equal literals could be merged into one address, and the test would then fail.
  static const char one[] = "static", two[] = "static";
  TrellisString s1 = {1, 6, one}, s2 = {1, 6, two};
  EXPECT_NE(trellis_measure_text_cached(&s1, &a), trellis_measure_text_cached(&s2, &a));
  EXPECT_EQ(trellis_measure_text_cached(&s1, &a), trellis_measure_text_cached(&s1, &a));
  trellis_end_layout();
}

TEST(TrellisText, MeasuredOnceWhileUsedAndRecycledAfterThreeUnusedLayouts) {
  // Two buckets, so that two texts easily share one.
  TestContext t(64, 64);
  ASSERT_EQ(t.context->measure_cache_buckets.length, 2);
  TrellisTextConfig cfg = text_config();
  std::string a = "alpha", b;
  // Each probe runs in a layout of its own and copies the id before the layout ends. The id
  // depends on the text and its configuration, so a bucket found here also holds for the second
  // context below.
  auto bucket_of = [&](const std::string& s) {
    trellis_begin_layout();
    TrellisString str = {0, (i32)s.size(), s.c_str()};
    TrellisMeasureCacheEntry* e = trellis_measure_text_cached(&str, &cfg);
    u32 id = e->id;
    trellis_end_layout();
    return id % 2;
  };
  u32 bucket_a = bucket_of(a);
  // Tries beta0, beta1 and so on until one falls into alpha's bucket. With two buckets this takes
  // few attempts.
  for (i32 i = 0; b.empty(); i++) {
    std::string s = "beta" + std::to_string(i);
    if (bucket_of(s) == bucket_a) b = s;
  }
  // Fresh context: "alpha" in layout 1, three layouts without it, then b walks the bucket.
  TestContext u(64, 64);
  trellis_begin_layout();
  measure(a.c_str(), &cfg);
  trellis_end_layout();
  // The number of entries with alpha in place. Should b later be given a new slot instead of
  // alpha's, the length would pass this value.
  i32 entries = u.context->measure_cache.length;
  // Empty layouts still count as layouts in which alpha goes unused. They are numbers 2 to 4, so
  // the walk by b happens in the fifth.
  for (i32 i = 0; i < 3; i++) {
    trellis_begin_layout();
    trellis_end_layout();
  }
  trellis_begin_layout();
  measure(b.c_str(), &cfg);
  EXPECT_EQ(u.context->measure_cache.length, entries);  // b took alpha's freed entry
  trellis_end_layout();
  // The counter keeps running across contexts and layouts, so only the difference from a value
  // taken just before means anything.
  u32 before = test_measure().calls;
  trellis_begin_layout();
  measure(a.c_str(), &cfg);  // measured again
  trellis_end_layout();
  EXPECT_GT(test_measure().calls, before);

  before = test_measure().calls;
  for (i32 i = 0; i < 6; i++) {
    trellis_begin_layout();
    measure("kept", &cfg);
    trellis_end_layout();
  }
  // space, the word: only the first layout measures
  EXPECT_EQ(test_measure().calls - before, 2u);
}

TEST(TrellisText, NoHookMeasuresZeroWithOneReportPerLayout) {
  // The last argument leaves out the measuring hook. Two texts in each of two layouts make four
  // failed measurements but two reports, and the elements still exist with size 0.
  TestContext t(64, 64, 1000, 1000, 0, false);
  for (i32 frame = 0; frame < 2; frame++) {
    trellis_begin_layout();
    i32 a = text("one", text_config());
    text("two", text_config());
    EXPECT_FLOAT_EQ(element(a)->dimensions.width, 0);
    EXPECT_FLOAT_EQ(element(a)->dimensions.height, 0);
    trellis_end_layout();
  }
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_MEASURE_TEXT_FUNCTION_NOT_PROVIDED), 2u);
}

TEST(TrellisText, TextsSharingAKeyKeepTheirOwnWidths) {
  // Two texts of the same length whose 32-bit keys agree, found by a bounded search.
  std::unordered_map<u32, std::string> seen;
  std::string a, b;
  // A fixed start value makes every run try the same strings. It must not be 0, because the shifts
  // and xors below would then yield 0 forever.
  u64 x = 88172645463325252ull;
  // Among 600000 random strings and about 4.29 billion keys, some 42 pairs are expected to agree
  // (n * n / 2 / keys), so the search should end well before its limit.
  for (u32 i = 0; i < 600000 && a.empty(); i++) {
    std::string s(10, 'a');
    for (auto& ch : s) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      ch = (char)('a' + x % 26);
    }
    // Folds the 64-bit hash to 32 bits by the remainder of 2^32 - 1. The check on the two ids
    // further down confirms that strings agreeing here also agree in the cache.
    u32 key = (u32)(trellis_hash_text((const u8*)s.data(), s.size()) % 4294967295ull);
    auto it = seen.find(key);
    // The same string drawn twice also finds its key taken; that is no collision, so the contents
    // are compared as well.
    if (it != seen.end() && it->second != s) {
      a = it->second;
      b = s;
    } else {
      seen[key] = s;
    }
  }
  ASSERT_FALSE(a.empty());
  TestContext t(64, 256);
  test_measure().seed = 7;  // widths differ per letter
  f32 wa = 0, wb = 0;
  for (char ch : a) wa += test_code_point_width((u8)ch);
  for (char ch : b) wb += test_code_point_width((u8)ch);
  trellis_begin_layout();
  TrellisTextConfig cfg = text_config();
  TrellisMeasureCacheEntry* ea = measure(a.c_str(), &cfg);
  TrellisMeasureCacheEntry* eb = measure(b.c_str(), &cfg);
  // The ids agree and so do the lengths, 10 each, so only the characters tell the texts apart. The
  // measurements after this find both entries present and must still pick the right one.
  EXPECT_EQ(ea->id, eb->id);
  EXPECT_NE(ea, eb);
  EXPECT_FLOAT_EQ(measure(a.c_str(), &cfg)->unwrapped_width, wa);
  EXPECT_FLOAT_EQ(measure(b.c_str(), &cfg)->unwrapped_width, wb);
  trellis_end_layout();
}

TEST(TrellisText, HashTextLanes) {
  EXPECT_EQ(trellis_hash_text(nullptr, 0), 0u);  // both lanes equal without a block
  u8 bytes[40];
  // Multiplying by 7 gives 40 different bytes even after wrapping at 256. Byte 16 is 112, not 0,
  // so the last check, 17 bytes against 16, adds a byte that differs from zero padding.
  for (u32 i = 0; i < 40; i++) bytes[i] = (u8)(i * 7);
  u64 h = trellis_hash_text(bytes, 40);
  bytes[39] ^= 1;  // a byte of the zero-padded last block
  EXPECT_NE(trellis_hash_text(bytes, 40), h);
  // A second xor with 1 restores the byte, so the next change is compared with the same h.
  bytes[39] ^= 1;
  bytes[9] ^= 1;  // lane 1 of the first block
  EXPECT_NE(trellis_hash_text(bytes, 40), h);
  EXPECT_NE(trellis_hash_text(bytes, 17), trellis_hash_text(bytes, 16));
}

TEST(TrellisText, ElementSizesAndDeferredReset) {
  TestContext t(64, 256);
  trellis_begin_layout();
  TrellisTextConfig cfg = text_config(TRELLIS_WRAP_WORDS);
  cfg.line_height = 30;
  i32 e = text("ab cd", cfg);
  EXPECT_FLOAT_EQ(element(e)->dimensions.width, 50);
  EXPECT_FLOAT_EQ(element(e)->dimensions.height, 30);
  // The text is 20 high in a line of 30, so 5 lie above it; its own baseline of 15 comes on top.
  EXPECT_FLOAT_EQ(element(e)->baseline_offset, 5 + 15);
  EXPECT_FLOAT_EQ(element(e)->min_dimensions.width, 20);
  TrellisTextConfig ell = text_config(TRELLIS_WRAP_ELLIPSIS_END);
  // With an ellipsis the text may shrink to 5, far below the 30 of its letters.
  EXPECT_FLOAT_EQ(element(text("abc", ell))->min_dimensions.width, 5);
  TrellisTextConfig brk = text_config(TRELLIS_WRAP_BREAK_WORDS);
  test_measure().seed = 3;
  i32 k = text("xy zz", brk);
  // A text that may break inside words needs only the width of its widest code point. The changed
  // seed gives letters different widths, so a fixed 10 would not pass.
  f32 widest = std::max(test_code_point_width('x'), std::max(test_code_point_width('y'), test_code_point_width('z')));
  EXPECT_FLOAT_EQ(element(k)->min_dimensions.width, widest);
  EXPECT_EQ(element(0)->child_count, 3);

  // A reset asked for while measuring waits for the next measurement.
  t.context->measuring = 1;
  trellis_reset_measure_text_cache();
  EXPECT_GT(t.context->measured_words.length, 0);
  t.context->measuring = 0;
  measure("fresh", &cfg);
  // The waiting reset ran before "fresh" was stored: what remains is the reserved entry 0 and the
  // new one. The four texts measured earlier are gone.
  EXPECT_EQ(t.context->measure_cache.length, 2);
  trellis_end_layout();
}

TEST(TrellisText, FullCachesReportOncePerLayoutAndLeakNothing) {
  // Entries: capacity 16, entry 0 reserved, one slot kept free.
  TestContext t(16, 1024);
  TrellisTextConfig cfg = text_config();
  std::vector<std::string> texts;
  // Twenty texts compete for 16 - 2 = 14 usable entries, so six find no room in each layout. The
  // length ends at 15, entry 0 included, and the second layout does not raise it.
  for (i32 i = 0; i < 20; i++) texts.push_back("t" + std::to_string(i));
  for (i32 frame = 0; frame < 2; frame++) {
    trellis_begin_layout();
    for (auto& s : texts) {
      TrellisString str = {0, (i32)s.size(), s.c_str()};
      trellis_measure_text_cached(&str, &cfg);
    }
    trellis_end_layout();
  }
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED), 2u);
  EXPECT_EQ(t.context->measure_cache.length, 15);

  // Words: a text longer than the word array reports, and its entry and words go back.
  TestContext u(64, 8);
  for (i32 frame = 0; frame < 3; frame++) {
    trellis_begin_layout();
    // Ten words do not fit in an array of 8, and neither do the nine of the next text. A failed
    // text comes back with width 0, and the second failure in a layout adds no report.
    TrellisMeasureCacheEntry* e = measure("a b c d e f g h i j", &cfg);
    EXPECT_FLOAT_EQ(e->unwrapped_width, 0);
    measure("k l m n o p q r s", &cfg);
    trellis_end_layout();
  }
  EXPECT_EQ(u.errors.count(TRELLIS_ERROR_TEXT_MEASUREMENT_CAPACITY_EXCEEDED), 3u);
  EXPECT_EQ(u.context->measure_cache.length, 2);  // entry 0 and the one slot reused by every attempt
  trellis_begin_layout();
  // This passes only if the six failed attempts gave their words back; otherwise the array of 8
  // would be used up by now.
  EXPECT_FLOAT_EQ(measure("ab cd", &cfg)->unwrapped_width, 50);  // short texts still fit
  trellis_end_layout();
}
