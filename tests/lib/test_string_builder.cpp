// NUL-terminated and counted strings, number parsing, paths, inline strings, the
// StringBuilder and the UTF-8 / UTF-16 conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/format.h"
#include "lib/memory.h"
#include "lib/string_builder.h"

namespace {

// Runs the text library through tables of inputs paired with the exact result each must give,
// looping over the rows and printing the failing input. Tests that need memory derive from
// TextArena and pass its allocator, so they free no string themselves; the others work on literals
// and stack buffers. str copies a counted String by its length, so a view with no terminator
// compares correctly, while a null value compares as empty. Tests that must tell null from empty
// therefore look at the value pointer as well.
std::string str(const String& s) { return s.value ? std::string(s.value, s.len) : std::string(); }

// An arena behind an Allocator, reset for every test.
struct TextArena : ::testing::Test {
  Arena* arena = nullptr;
  Allocator alloc{};
  void SetUp() override {
    // The arena must exist before arena_allocator ties alloc to it, and every pointer obtained
    // through alloc is valid only until TearDown.
    arena = arena_create(QN_MB(64), 0);
    arena_allocator(&alloc, arena);
  }
  void TearDown() override { arena_destroy(arena); }
};
using StringTest = TextArena;
using PathTest = TextArena;
using SbTest = TextArena;

// ---- NUL-terminated strings ---------------------------------------------------------------

TEST(StringCstr, ContainsEqualsFindLast) {
  // An empty text gives 0 even for an empty part, while an empty part is found in a non-empty
  // text. Null on either side is a plain miss, and so is a part longer than the text.
  struct {
    const char *text, *part;
    i32 want;
  } contains[] = {
      {nullptr, "a", 0}, {"a", nullptr, 0}, {"", "", 0},      {"", "a", 0},
      {"abc", "", 1},    {"abc", "bc", 1},  {"abc", "cd", 0}, {"ab", "abc", 0},
  };
  for (auto& c : contains)
    EXPECT_EQ(cstr_contains(c.text, c.part), c.want) << (c.text ? c.text : "null") << " / "
                                                     << (c.part ? c.part : "null");

  EXPECT_TRUE(cstr_equals_nocase("Hello_World", "hELLO_wORLD"));
  EXPECT_FALSE(cstr_equals_nocase("[", "{"));  // only A-Z fold; '[' | 0x20 would be '{'
  EXPECT_FALSE(cstr_equals_nocase("ab", "abc"));
  EXPECT_FALSE(cstr_equals("abc", "abC"));

  EXPECT_TRUE(span_equals("a\0b", 3, "a\0b", 3));  // no NUL is looked for
  EXPECT_FALSE(span_equals("a\0b", 3, "a\0c", 3));
  EXPECT_FALSE(span_equals("ab", 2, "abc", 3));
  // With both lengths 0 the pointers do not matter, so a null span equals an empty span that has
  // an address.
  EXPECT_TRUE(span_equals(nullptr, 0, "x", 0));

  const char* t = "a/b/c";
  EXPECT_EQ(cstr_find_last(t, '/'), t + 3);
  EXPECT_EQ(cstr_find_last(t, 'x'), nullptr);
  EXPECT_EQ(cstr_find_last("", 'x'), nullptr);
  EXPECT_EQ(cstr_find_last(nullptr, 'x'), nullptr);
}

TEST(StringCstr, CopyStopsAtCapacityAndNul) {
  char buf[8];
  // The 'x' fill makes a missing terminator or a stray write visible, since a buffer of zeros
  // would look terminated anyway.
  memset(buf, 'x', sizeof buf);
  // The capacity counts the terminator: 4 leaves room for three characters, so "abcdef" becomes
  // "abc".
  cstr_copy(buf, "abcdef", 4);
  EXPECT_STREQ(buf, "abc");
  cstr_copy(buf, "ab", 8);
  EXPECT_STREQ(buf, "ab");
  memset(buf, 'x', sizeof buf);
  // Capacity 0 has no room even for the terminator, so the buffer must stay as it was.
  cstr_copy(buf, "ab", 0);
  EXPECT_EQ(buf[0], 'x');

  memset(buf, 'x', sizeof buf);
  cstr_copy_n(buf, 8, "ab\0cd", 5);  // copies bytes, NULs included
  // Compares six bytes, the five copied and the terminator behind them; a string compare would
  // stop at the NUL after "ab".
  EXPECT_EQ(memcmp(buf, "ab\0cd\0", 6), 0);
  cstr_copy_n(buf, 3, "abcdef", 6);
  EXPECT_STREQ(buf, "ab");
  cstr_copy_n(buf, 1, "abcdef", 6);
  EXPECT_STREQ(buf, "");
}

TEST_F(StringTest, DupCopiesAndTerminates) {
  char* d = cstr_dup(&alloc, "hello world", 5);
  EXPECT_STREQ(d, "hello");
  // The text itself starts on a 16-byte boundary, which would fail if it were placed right behind
  // a smaller header.
  EXPECT_EQ((uintptr_t)d % 16, 0u);
  // A null source with length 0 still yields a terminated empty string, so the result can be used
  // as a C string.
  EXPECT_STREQ(cstr_dup(&alloc, nullptr, 0), "");
}

// ---- number parsing -----------------------------------------------------------------------

TEST(StringParse, U32) {
  // Leading whitespace is skipped and digits are read up to the first other character. A sign is
  // refused. Overflow still reports success with the value modulo 2^32, so 4294967297 gives 1 and
  // the return value does not reveal it.
  struct {
    const char* text;
    i32 ok;
    u32 value;
  } cases[] = {
      {"  42abc", 1, 42}, {"\t\n\v\f\r7", 1, 7},  {"abc", 0, 0},         {"", 0, 0},
      {"-1", 0, 0},       {"4294967295", 1, UINT32_MAX}, {"4294967296", 1, 0},  // wraps
      {"4294967297", 1, 1}, {"0", 1, 0},
  };
  for (auto& c : cases) {
    // The preset value shows that a failed parse leaves the output alone, so a caller may store
    // its default there first.
    u32 v = 12345;
    EXPECT_EQ(cstr_parse_u32(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345u) << c.text;
  }
  u32 v = 9;
  EXPECT_EQ(cstr_parse_u32(nullptr, &v), 0);
}

TEST(StringParse, F32) {
  // One optional sign is accepted, then a digit or a point must follow. A lone "." therefore
  // succeeds with 0, while "-x", "+-1" and "e5" fail and leave the output as it was.
  struct {
    const char* text;
    i32 ok;
    f32 value;
  } cases[] = {
      {".5", 1, 0.5f},   {"1e3", 1, 1000.f}, {"  -2.25xyz", 1, -2.25f}, {"+.5", 1, 0.5f},
      {".", 1, 0.f},     {"-x", 0, 0},       {"x", 0, 0},               {"", 0, 0},
      {"+-1", 0, 0},     {"e5", 0, 0},
  };
  for (auto& c : cases) {
    f32 v = 77.f;
    EXPECT_EQ(cstr_parse_f32(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 77.f) << c.text;
  }
  f32 v = 1;
  EXPECT_EQ(cstr_parse_f32(nullptr, &v), 0);
}

// parse_f64 takes a counted text and returns only the value, so unparsable text and a real zero
// both come back as 0. The strlen here means pf must not be given null; that case is tested by a
// direct call.
f64 pf(const char* s) { return parse_f64(s, (u32)strlen(s)); }

TEST(StringParse, F64) {
  struct {
    const char* text;
    f64 value;
  } cases[] = {
      {"1.5e-3", 0.0015},
      {"12abc", 12.0},
      {"  +7", 7.0},
      {"-.5", -0.5},
      {"2.5E2", 250.0},
      {"1e+2", 100.0},
      {"1e", 1.0},  // an 'e' at the end adds nothing
      {"1e-x", 1.0},
      {"3.25.5", 3.25},
      {"   ", 0.0},
      {"", 0.0},
      {"1e22", 1e22},
      {"123456789e-22", 123456789.0 / 1e22},
      {"1e30", 1e8 * 1e22},                // two steps: 10^22 then 10^8
      {"1e-30", 1.0 / 1e22 / 1e8},
      {"1e999999", INFINITY},              // the exponent stops growing at 100,000 but stays huge
      {"1e400", INFINITY},
      {"1e-400", 0.0},
      {"0.000", 0.0},
  };
  // The compare is exact. Expected values for large exponents are written as the same
  // multiplications or divisions by powers of ten, because another order of steps could round
  // differently in the last bit.
  for (auto& c : cases) EXPECT_EQ(pf(c.text), c.value) << c.text;

  EXPECT_EQ(parse_f64(nullptr, 5), 0.0);
  EXPECT_EQ(parse_f64("12345", 3), 123.0);  // len ends the text anywhere
  // Four characters leave "1.5e", and an exponent mark without digits adds nothing, so the result
  // is 1.5 and not 1500.
  EXPECT_EQ(parse_f64("1.5e3", 4), 1.5);

  f64 neg0 = pf("-0");
  EXPECT_EQ(neg0, 0.0);
  // Negative zero compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(neg0));

  // 25 digits: the accumulator takes 20 (it stops past 1,844,674,407,370,955,160), the
  // other five each multiply by ten.
  EXPECT_EQ(pf("1234567890123456789012345"), (f64)12345678901234567890ull * 1e5);
  // A larger leading run saturates one digit earlier.
  EXPECT_EQ(pf("99999999999999999999999"), (f64)9999999999999999999ull * 1e4);
  // Saturated fraction digits are ignored rather than shifting the value.
  EXPECT_EQ(pf("0.12345678901234567890123"), (f64)12345678901234567890ull / 1e20);
}

// ---- counted strings ----------------------------------------------------------------------

TEST(StringCounted, EqualsStartsEnds) {
  // The empty string has a null value on purpose: with length 0 it must equal itself and count as
  // a prefix and a suffix.
  String abc = string_lit("abc"), ab = string_lit("ab"), bc = string_lit("bc"), empty{nullptr, 0};
  String abcd = string_lit("abcd");
  EXPECT_TRUE(string_equals(&abc, &abc));
  EXPECT_FALSE(string_equals(&abc, &abcd));
  EXPECT_TRUE(string_equals(&empty, &empty));
  EXPECT_TRUE(string_starts_with(&abc, &ab));
  EXPECT_FALSE(string_starts_with(&abc, &bc));
  EXPECT_TRUE(string_starts_with(&abc, &empty));
  // The prefix is longer than the text, so the lengths must be compared before any bytes;
  // otherwise the compare would run past the end of "ab".
  EXPECT_FALSE(string_starts_with(&ab, &abc));
  EXPECT_TRUE(string_ends_with(&abc, &bc));
  EXPECT_FALSE(string_ends_with(&abc, &ab));
  EXPECT_TRUE(string_ends_with(&empty, &empty));
  EXPECT_FALSE(string_ends_with(&bc, &abcd));
}

TEST_F(StringTest, CopiesAndTrim) {
  String s = string_from_cstr("hello", &alloc);
  EXPECT_EQ(s.len, 5u);
  EXPECT_STREQ(s.value, "hello");

  // The byte after this view is 'd', not a NUL, so string_to_cstr has to copy by length and add
  // its own terminator.
  String view{"abcdef", 3};
  EXPECT_STREQ(string_to_cstr(&view, &alloc), "abc");
  String none{nullptr, 0};
  EXPECT_STREQ(string_to_cstr(&none, &alloc), "");

  // Whitespace goes from both ends and stays in the middle. When nothing is left the result is
  // {null, 0} rather than an empty allocation, so a caller must check value before reading the
  // terminator.
  struct {
    const char* in;
    const char* out;  // null: {null, 0}
  } trims[] = {
      {" \t\n a b \r\v\f", "a b"}, {"x", "x"}, {" \t\r\n", nullptr}, {"", nullptr},
  };
  for (auto& c : trims) {
    String in = string_lit(c.in);
    String t = string_trim(&in, &alloc);
    if (!c.out) {
      EXPECT_EQ(t.value, nullptr) << '"' << c.in << '"';
      EXPECT_EQ(t.len, 0u);
    } else {
      EXPECT_EQ(str(t), c.out);
      EXPECT_EQ(t.value[t.len], 0);
      EXPECT_NE(t.value, in.value);  // always a copy
    }
  }
  // A null value counts as empty whatever its length says; scanning the claimed 4 bytes would read
  // through null.
  String null_value{nullptr, 4};
  EXPECT_EQ(string_trim(&null_value, &alloc).value, nullptr);
}

TEST_F(StringTest, ReplaceAll) {
  // In "aaa" the pattern "aa" matches at 0 and the scan goes on at 2, where a single 'a' is left
  // over, giving "ba".
  struct {
    const char *s, *pattern, *replacement, *want;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},           // no overlap: the scan resumes behind a match
      {"a.b.c", ".", "::", "a::b::c"},    // growing
      {"x--y--", "--", "", "xy"},         // shrinking
      {"abc", "", "x", "abc"},            // empty pattern: plain copy
      {"ab", "abc", "x", "ab"},           // source shorter than the pattern
      {"xx", "x", "", ""},
      {"hello", "zz", "q", "hello"},
  };
  for (auto& c : cases) {
    String s = string_lit(c.s), p = string_lit(c.pattern), r = string_lit(c.replacement);
    String out = string_replace_all(&s, &p, &r, &alloc);
    EXPECT_EQ(str(out), c.want) << c.s << " / " << c.pattern;
    // Even an empty result, as from "xx" with each "x" removed, has its own terminated memory,
    // unlike string_trim, which returns null there.
    ASSERT_NE(out.value, nullptr);
    EXPECT_EQ(out.value[out.len], 0);
    EXPECT_NE(out.value, s.value);
  }
}

TEST(StringToken, SkipsDelimitersAndStopsOnThem) {
  const char* text = "  a,,bc ;d  ";
  // The cursor starts at position 0 and carries the state between calls. Each call first skips
  // delimiters, so ",," gives no empty token and the trailing spaces lead to a plain end.
  TextCursor cur{text, (u32)strlen(text), 0, " ,;"};
  String t;
  ASSERT_TRUE(string_next_token(&cur, &t));
  EXPECT_EQ(str(t), "a");
  EXPECT_EQ(t.value, text + 2);  // a view into the text
  EXPECT_EQ(cur.position, 3u);   // on the ',' that ended it
  ASSERT_TRUE(string_next_token(&cur, &t));
  EXPECT_EQ(str(t), "bc");
  ASSERT_TRUE(string_next_token(&cur, &t));
  EXPECT_EQ(str(t), "d");
  EXPECT_FALSE(string_next_token(&cur, &t));
  // A finished cursor stays finished, so asking again after the end is allowed.
  EXPECT_FALSE(string_next_token(&cur, &t));

  // The length bounds the text, and a token may end at it.
  TextCursor cut{"ab cd", 4, 0, " "};
  // Length 4 cuts the text to "ab c", so the second token ends at the bound and not at a
  // delimiter, and the 'd' behind it must not be read.
  ASSERT_TRUE(string_next_token(&cut, &t));
  ASSERT_TRUE(string_next_token(&cut, &t));
  EXPECT_EQ(str(t), "c");
  EXPECT_FALSE(string_next_token(&cut, &t));
}

// ---- paths --------------------------------------------------------------------------------

TEST(PathViews, BasenameAndExtension) {
  // Both '/' and '\' separate. The extension runs from the last point of the basename to the end
  // and includes the point, so a point in a directory name does not count, "c." has the extension
  // ".", and ".profile" is extension as a whole.
  struct {
    const char *path, *base, *ext;  // ext null: {null, 0}
  } cases[] = {
      {"dir/file.txt", "file.txt", ".txt"}, {"a.tar.gz", "a.tar.gz", ".gz"}, {".profile", ".profile", ".profile"},
      {"d1\\d2/f", "f", nullptr},           {"dir.d/file", "file", nullptr}, {"x\\y.z", "y.z", ".z"},
      {"dir/", "", nullptr},                {"file", "file", nullptr},       {"a.b/c.", "c.", "."},
  };
  for (auto& c : cases) {
    String p = string_lit(c.path);
    String b = path_basename(&p);
    EXPECT_EQ(str(b), c.base) << c.path;
    EXPECT_EQ(b.value + b.len, p.value + p.len) << c.path;  // a view, not a copy
    String e = path_extension(&p);
    if (c.ext) {
      EXPECT_EQ(str(e), c.ext) << c.path;
      // The extension is a view too: it ends where the path ends, so it lives only as long as the
      // path's text.
      EXPECT_EQ(e.value + e.len, p.value + p.len);
    } else {
      EXPECT_EQ(e.value, nullptr) << c.path;
      EXPECT_EQ(e.len, 0u);
    }
  }
}

TEST_F(PathTest, DirnameAndStem) {
  // A null result means the path has no separator, while "/x" gives an allocated empty string
  // because its separator is at the front. Only the last separator and what follows are dropped,
  // so "a/b/" becomes "a/b".
  struct {
    const char *path, *dir;  // null: {null, 0}
  } dirs[] = {
      {"file", nullptr}, {"dir/file", "dir"}, {"d1\\d2/f", "d1\\d2"}, {"/x", ""}, {"a/b/", "a/b"},
  };
  for (auto& c : dirs) {
    String p = string_lit(c.path);
    String d = path_dirname(&p, &alloc);
    if (c.dir) {
      ASSERT_NE(d.value, nullptr) << c.path;  // allocated even when empty
      EXPECT_EQ(str(d), c.dir);
      EXPECT_EQ(d.value[d.len], 0);
      EXPECT_NE(d.value, p.value);
    } else {
      EXPECT_EQ(d.value, nullptr) << c.path;
    }
  }

  // Only the last extension is removed. With an extension the stem is a terminated copy; without
  // one it points into the path, so callers must go by len and keep the path alive.
  struct {
    const char *path, *stem;
    bool view;  // no extension: a view of the basename
  } stems[] = {
      {"dir/a.tar.gz", "a.tar", false},
      {".profile", "", false},
      {"d.x/file", "file", true},
      {"f", "f", true},
  };
  for (auto& c : stems) {
    String p = string_lit(c.path);
    String s = path_stem(&p, &alloc);
    ASSERT_NE(s.value, nullptr) << c.path;
    EXPECT_EQ(str(s), c.stem) << c.path;
    // Tells a view from a copy by asking whether the result starts inside the path's own bytes.
    bool inside = s.value >= p.value && s.value < p.value + p.len;
    EXPECT_EQ(inside, c.view) << c.path;
    if (!c.view) {
      EXPECT_EQ(s.value[s.len], 0);
    }
  }
}

TEST_F(PathTest, JoinCollapsesOneSeparator) {
  // One separator survives at the seam and the left one wins: "a\" and "/b" give "a\b". At most
  // one is taken from the right side, so "x/" and "//y" give "x//y". If neither side has one, '/'
  // is added.
  struct {
    const char *a, *b, *want;
  } cases[] = {
      {"a", "b", "a/b"},     {"a/", "/b", "a/b"},   {"a\\", "b", "a\\b"},   {"a", "\\b", "a\\b"},
      {"x/", "//y", "x//y"}, {"a\\", "/b", "a\\b"}, {"dir/sub", "f.txt", "dir/sub/f.txt"},
  };
  for (auto& c : cases) {
    String a = string_lit(c.a), b = string_lit(c.b);
    String j = path_join(&a, &b, &alloc);
    EXPECT_EQ(str(j), c.want) << c.a << " + " << c.b;
    EXPECT_EQ(j.value[j.len], 0);
  }
  // An empty side gives the other one back, without allocating.
  String empty{nullptr, 0}, b = string_lit("b"), a = string_lit("a");
  // Unchanged arena use proves that nothing was allocated. The result then shares its text with
  // the argument, so it must not outlive it.
  u64 used = arena_used(arena);
  String j1 = path_join(&empty, &b, &alloc);
  String j2 = path_join(&a, &empty, &alloc);
  EXPECT_EQ(j1.value, b.value);
  EXPECT_EQ(j2.value, a.value);
  EXPECT_EQ(arena_used(arena), used);
}

// ---- inline strings -----------------------------------------------------------------------

TEST(StringInline, CutAtCapacityMinusOne) {
  std::string long_text(100, 'q');
  String64Bytes s;
  // The fill is neither zero nor a letter used here, so the checks on the terminator cannot pass
  // by leftover memory.
  memset(&s, 0x7F, sizeof s);
  string64_from_cstr(&s, long_text.c_str());
  EXPECT_EQ(s.len, 63u);
  EXPECT_EQ(s.value[63], 0);
  EXPECT_EQ(std::string(s.value), long_text.substr(0, 63));
  // Reuses a record that held 63 characters; the terminator must move to index 2 or the old text
  // would show behind "hi".
  string64_from_cstr(&s, "hi");
  EXPECT_EQ(s.len, 2u);
  EXPECT_STREQ(s.value, "hi");

  // from_bytes zeroes every value byte, so the record is byte-stable in blobs.
  memset(&s, 0x7F, sizeof s);
  string64_from_bytes(&s, "ab\0cd", 5);
  EXPECT_EQ(s.len, 5u);
  EXPECT_EQ(memcmp(s.value, "ab\0cd", 5), 0);
  for (u32 i = 5; i < 64; i++) EXPECT_EQ(s.value[i], 0) << i;
  string64_from_bytes(&s, long_text.c_str(), 100);
  EXPECT_EQ(s.len, 63u);
  EXPECT_EQ(s.value[63], 0);

  String32Bytes s32;
  string32_from_cstr(&s32, long_text.c_str());
  EXPECT_EQ(s32.len, 31u);
  String512Bytes s512;
  string512_from_bytes(&s512, long_text.c_str(), 100);
  // All 100 characters fit here, so the length is that of the source and the terminator sits right
  // behind them.
  EXPECT_EQ(s512.len, 100u);
  EXPECT_EQ(s512.value[100], 0);
}

// ---- string builder -----------------------------------------------------------------------

TEST_F(SbTest, GrowingBuilderDoublesFrom64) {
  StringBuilder sb;
  sb_create(&sb, 0, &alloc);
  EXPECT_EQ(sb.buffer, nullptr);
  EXPECT_EQ(sb.capacity, 0u);
  std::string want;
  // Records each new capacity once. The 40 chunks make 10 * 6 + 30 * 7 = 270 characters, which
  // with the terminator need 512 bytes, so the growth passes through four sizes.
  std::vector<u64> caps;
  for (int i = 0; i < 40; i++) {
    std::string chunk = "item" + std::to_string(i) + ";";
    EXPECT_EQ(sb_append(&sb, chunk.data(), (u32)chunk.size()), 0);
    want += chunk;
    if (caps.empty() || caps.back() != sb.capacity) caps.push_back(sb.capacity);
  }
  EXPECT_EQ(std::string(sb_cstr(&sb)), want);
  EXPECT_EQ(sb_len(&sb), want.size());
  EXPECT_EQ(caps, (std::vector<u64>{64, 128, 256, 512}));

  // One large append jumps by repeated doubling.
  std::string big(1000, 'z');
  sb_append(&sb, big.data(), (u32)big.size());
  // 270 + 1000 characters and the terminator need 1271 bytes; 512 doubles to 1024, which is too
  // small, and then to 2048.
  EXPECT_EQ(sb.capacity, 2048u);
  EXPECT_EQ(sb_cstr(&sb)[sb_len(&sb)], 0);

  StringBuilder sized;
  sb_create(&sized, 10, &alloc);
  // A requested capacity allocates at once and terminates the buffer, whereas capacity 0 leaves it
  // null until the first append.
  ASSERT_NE(sized.buffer, nullptr);
  EXPECT_STREQ(sb_cstr(&sized), "");
  EXPECT_EQ(sb_append_char(&sized, 'a'), 0);
  EXPECT_EQ(sb_append_char(&sized, 0), 0);  // ignored
  // A null source is ignored whatever its length and is not an error.
  EXPECT_EQ(sb_append(&sized, nullptr, 5), 0);
  EXPECT_EQ(sb_append_cstr(&sized, "bc"), 0);
  EXPECT_STREQ(sb_cstr(&sized), "abc");
}

TEST_F(SbTest, AppendOfOwnTextSurvivesGrowth) {
  StringBuilder sb;
  sb_create(&sb, 0, &alloc);
  sb_append_cstr(&sb, "abcdefgh");
  // The source lies inside the buffer that the append may replace, so the old bytes must stay
  // readable until they are copied. The text doubles from 8 to 256 characters; at 32 the append
  // needs 65 bytes, more than the first 64, and forces a move.
  for (int i = 0; i < 5; i++) sb_append(&sb, sb_cstr(&sb), (u32)sb_len(&sb));
  EXPECT_EQ(sb_len(&sb), 256u);
  for (u64 i = 0; i < 256; i++) ASSERT_EQ(sb_cstr(&sb)[i], "abcdefgh"[i % 8]) << i;
}

TEST(SbFixed, CutAtCapacityAndReportMinusOne) {
  char buf[8];
  StringBuilder sb;
  sb_init(&sb, buf, sizeof buf);
  // A null allocator marks the builder as fixed: it cannot grow and has to cut at the caller's
  // capacity.
  EXPECT_EQ(sb.allocator, nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(sb_append_cstr(&sb, "abcdef"), 0);
  // Six characters and the terminator leave one free byte, so 'x' is kept and "yz" is lost. -1
  // means the text was cut, not that nothing was written.
  EXPECT_EQ(sb_append_cstr(&sb, "xyz"), -1);
  EXPECT_STREQ(buf, "abcdefx");
  EXPECT_EQ(sb_len(&sb), 7u);
  EXPECT_EQ(sb_append_char(&sb, 'q'), -1);
  EXPECT_STREQ(buf, "abcdefx");
  EXPECT_EQ(sb_append_cstr(&sb, "more"), -1);
  EXPECT_STREQ(buf, "abcdefx");

  // A character fills the last free byte exactly; the next does not fit.
  sb_init(&sb, buf, 3);
  EXPECT_EQ(sb_append_char(&sb, 'a'), 0);
  EXPECT_EQ(sb_append_char(&sb, 'b'), 0);
  EXPECT_EQ(sb_append_char(&sb, 'c'), -1);
  EXPECT_STREQ(buf, "ab");

  // A zero-capacity builder writes nothing at all.
  char untouched = 'k';
  sb_init(&sb, &untouched, 0);
  EXPECT_EQ(sb_append_cstr(&sb, "x"), -1);
  EXPECT_EQ(sb_append_char(&sb, 'x'), -1);
  EXPECT_EQ(untouched, 'k');
  EXPECT_EQ(sb_len(&sb), 0u);
}

TEST_F(SbTest, AppendU64InPlaceOrCut) {
  StringBuilder sb;
  sb_create(&sb, 0, &alloc);
  sb_append_u64(&sb, 0);
  sb_append_char(&sb, ' ');
  // The largest value has 20 digits, the longest text this append can produce.
  sb_append_u64(&sb, UINT64_MAX);
  EXPECT_STREQ(sb_cstr(&sb), "0 18446744073709551615");

  char buf[32];
  StringBuilder f;
  sb_init(&f, buf, sizeof buf);
  EXPECT_EQ(sb_append_u64(&f, 123), 0);  // plenty of room: written in place
  EXPECT_STREQ(buf, "123");
  char small[8];
  sb_init(&f, small, sizeof small);
  sb_append_cstr(&f, "abc");
  // Four of the nine digits fit behind "abc". The cut text still looks like a whole number, so
  // only the return value shows that digits are missing.
  EXPECT_EQ(sb_append_u64(&f, 123456789), -1);
  EXPECT_STREQ(small, "abc1234");
  sb_init(&f, small, sizeof small);
  EXPECT_EQ(sb_append_u64(&f, 1234567), 0);  // exactly fits
  EXPECT_STREQ(small, "1234567");
}

TEST_F(SbTest, AppendF64FixedPoint) {
  // Decimals is an upper limit, since trailing zeros and a bare point are dropped. Halves round
  // away from zero: 0.125 with 2 decimals scales to 12.5 and becomes 13, so "0.13". The sign is
  // kept when the digits round to zero, hence "-0".
  struct {
    f64 value;
    u32 decimals;
    const char* want;
  } cases[] = {
      {2.5, 3, "2.5"},     {2.0, 3, "2"},       {0.125, 2, "0.13"}, {-0.004, 2, "-0"},
      {1.005, 2, "1"},     // 1.005 * 100 is 100.49999... in f64
      {0.001, 3, "0.001"}, {-12.75, 1, "-12.8"}, {3.7, 0, "4"},    {0.0, 2, "0"},
      {123456.5, 4, "123456.5"}, {1.0 / 3.0, 6, "0.333333"},
  };
  for (auto& c : cases) {
    StringBuilder sb;
    sb_create(&sb, 0, &alloc);
    sb_append_f64(&sb, c.value, c.decimals);
    EXPECT_STREQ(sb_cstr(&sb), c.want) << c.value << " / " << c.decimals;
  }
  // Outside the fixed printer's range the text is the formatter's.
  const f64 odd[] = {NAN, INFINITY, -INFINITY, 1e30};
  const char* want[] = {"nan", "inf", "-inf", "1e30"};
  for (int i = 0; i < 4; i++) {
    StringBuilder sb;
    sb_create(&sb, 0, &alloc);
    sb_append_f64(&sb, odd[i], 2);
    EXPECT_STREQ(sb_cstr(&sb), want[i]);
  }

  // A fixed builder cuts the digits and keeps dropping characters that do not fit.
  char buf[5];
  StringBuilder f;
  sb_init(&f, buf, sizeof buf);
  // Four characters fit next to the terminator, so "-12.375" is left as "-12." with its bare
  // point.
  EXPECT_EQ(sb_append_f64(&f, -12.375, 3), -1);
  EXPECT_STREQ(buf, "-12.");
}

TEST_F(SbTest, AppendfGrowingKeepsTextBeyondTheEstimate) {
  // Each 64-wide number prints 64 characters but counts 32 in the estimate; the long date
  // pattern prints far more than its 32.
  std::vector<FormatArg> items;
  std::string format, want = "head:";
  for (int i = 0; i < 100; i++) {
    // The second argument is a width filled with leading zeros, so each number prints 64
    // characters, however small it is.
    items.push_back(fa_u64((u64)i, 64));
    format += "%";
    std::string digits = std::to_string(i);
    want += std::string(64 - digits.size(), '0') + digits;
  }
  std::string pattern;
  for (int i = 0; i < 200; i++) pattern += "yyyy-";
  DateTime dt{2024, 3, 7, 9, 5, 0};
  items.push_back(fa_datetime(dt, pattern.c_str()));
  format += "|%|";
  want += "|";
  for (int i = 0; i < 200; i++) want += "2024-";
  want += "|";

  StringBuilder sb;
  sb_create(&sb, 0, &alloc);
  sb_append_cstr(&sb, "head:");
  // The pointer is taken only after the last push_back, because a growing vector moves its
  // elements. The count is stored in a u8; the 101 items here stay below its limit of 255.
  FormatArgs args{items.data(), (u8)items.size()};
  EXPECT_EQ(sb_appendf(&sb, format.c_str(), &args), 0);
  // Compares by length, while the strlen check below proves that the terminator sits exactly at
  // that length. The single "head:" in want also shows that a retry neither loses nor repeats
  // earlier text.
  EXPECT_EQ(std::string(sb_cstr(&sb), sb_len(&sb)), want);
  EXPECT_EQ(strlen(sb_cstr(&sb)), want.size());

  // The builder stays usable after the retries.
  auto pack = fmt_pack(1, "x");
  FormatArgs more = pack.args();
  // "%%" is two placeholders in a row and not an escaped percent sign, so the arguments 1 and "x"
  // print side by side.
  EXPECT_EQ(sb_appendf(&sb, "<%%>", &more), 0);
  EXPECT_EQ(std::string(sb_cstr(&sb)), want + "<1x>");
}

TEST(SbFixed, AppendfCutsAtTheCallersBuffer) {
  auto pack = fmt_pack((u64)12345, "hello world");
  FormatArgs args = pack.args();
  char buf[16];
  StringBuilder sb;
  sb_init(&sb, buf, sizeof buf);
  sb_append_cstr(&sb, "abc");
  EXPECT_EQ(sb_appendf(&sb, "%-%", &args), -1);
  // Fifteen characters fit: 3 for "abc", 5 digits, the '-' and "hello " with its space. The cut
  // falls inside an argument, and what fits of it is kept.
  EXPECT_STREQ(buf, "abc12345-hello ");

  char big[64];
  sb_init(&sb, big, sizeof big);
  EXPECT_EQ(sb_appendf(&sb, "[%-%]", &args), 0);
  EXPECT_STREQ(big, "[12345-hello world]");
  EXPECT_EQ(sb_appendf(&sb, "%", nullptr), 0);  // no arguments: the '%' is text
  EXPECT_STREQ(big, "[12345-hello world]%");

  // A date that exactly fills the buffer is complete, not cut.
  DateTime dt{2024, 3, 7, 0, 0, 0};
  FormatArg d = fa_datetime(dt, "yyyy-MM-dd");
  FormatArgs one{&d, 1};
  // Ten characters of date and the terminator make 11 bytes.
  char exact[11];
  sb_init(&sb, exact, sizeof exact);
  EXPECT_EQ(sb_appendf(&sb, "%", &one), 0);
  EXPECT_STREQ(exact, "2024-03-07");
}

TEST(SbDeath, CreateWithoutAllocator) {
  StringBuilder sb;
  // The statement runs in a child process, so the abort does not end the test run. The expected
  // text is a regular expression matched against the child's error output, which is why the
  // parentheses are escaped.
  EXPECT_DEATH(sb_create(&sb, 16, nullptr),
               "assert triggered: sb_create needs an allocator; for a fixed caller-owned buffer use "
               "sb_init\\(&sb, buf, cap\\) instead");
}

// ---- UTF conversions ----------------------------------------------------------------------

TEST(UtfDecode, AcceptsShortestFormsOnly) {
  // used is the number of bytes to advance. A bad sequence uses one byte, whatever length its
  // first byte announces, so after a bad 0xE2 the decoder can still read a following 'A'.
  struct {
    std::vector<u8> bytes;
    u32 cp, used;
  } cases[] = {
      {{0x41}, 0x41, 1},
      {{0xC3, 0xA9}, 0xE9, 2},
      {{0xE2, 0x82, 0xAC}, 0x20AC, 3},
      {{0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4},
      {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF, 4},
      {{0xC0, 0x80}, UTF_INVALID, 1},              // overlong NUL
      {{0xE0, 0x9F, 0xBF}, UTF_INVALID, 1},        // overlong three-byte form
      {{0xF0, 0x8F, 0xBF, 0xBF}, UTF_INVALID, 1},  // overlong four-byte form
      {{0xED, 0xA0, 0x80}, UTF_INVALID, 1},        // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, UTF_INVALID, 1},  // above U+10FFFF
      {{0xE2, 0x82}, UTF_INVALID, 1},              // runs past the end
      {{0xE2, 0x41, 0x42}, UTF_INVALID, 1},        // not a continuation byte
      {{0x80}, UTF_INVALID, 1},                    // stray continuation byte
      {{0xF8, 0x80, 0x80, 0x80, 0x80}, UTF_INVALID, 1},
  };
  for (auto& c : cases) {
    u32 cp = 0;
    EXPECT_EQ(utf8_decode(c.bytes.data(), (u32)c.bytes.size(), 0, &cp), c.used) << std::hex << c.cp;
    EXPECT_EQ(cp, c.cp);
  }
  const u8 ab[] = {'a', 'b'};
  u32 cp = 0;
  EXPECT_EQ(utf8_decode(ab, 2, 1, &cp), 1u);
  EXPECT_EQ(cp, (u32)'b');
  // A position at the end gives UTF_INVALID and still reports one byte, so a loop must compare its
  // position with the length itself and cannot wait for a zero.
  EXPECT_EQ(utf8_decode(ab, 2, 2, &cp), 1u);
  EXPECT_EQ(cp, UTF_INVALID);
}

TEST(UtfEncode, LengthsLimitsAndRoundTrip) {
  struct {
    // The values sit on both sides of the points where the encoding gets longer: 0x7FF takes two
    // bytes, 0x800 three, 0x10000 four. Surrogates and values above 0x10FFFF give length 0, so the
    // expected list is empty.
    u32 cp;
    std::vector<u8> bytes;
  } cases[] = {
      {0x41, {0x41}},           {0x7FF, {0xDF, 0xBF}},
      {0x800, {0xE0, 0xA0, 0x80}}, {0xFFFF, {0xEF, 0xBF, 0xBF}},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}}, {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
      {0xD800, {}},             {0xDFFF, {}},
      {0x110000, {}},
  };
  for (auto& c : cases) {
    u8 out[4];
    u32 n = utf8_encode(c.cp, out);
    EXPECT_EQ(std::vector<u8>(out, out + n), c.bytes) << std::hex << c.cp;
  }
  // Walks each code point below 0x11000, which covers the one-, two- and three-byte forms and the
  // first four-byte ones, then steps by 97 to keep the test short.
  for (u32 cp = 0; cp <= 0x10FFFF; cp += (cp < 0x11000 ? 1 : 97)) {
    // Surrogates encode to zero bytes, so there is nothing to decode back.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    u8 out[4];
    u32 n = utf8_encode(cp, out), back = 0;
    ASSERT_EQ(utf8_decode(out, n, 0, &back), n) << std::hex << cp;
    ASSERT_EQ(back, cp);
  }
}

TEST(UtfConvert, Utf8ToUtf16) {
  const char* text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e-acute, U+1F600
  u16 out[8] = {};
  EXPECT_EQ(utf8_to_utf16((const u8*)text, (u32)strlen(text), out, 8), 4u);
  // U+1F600 minus 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(std::vector<u16>(out, out + 4), (std::vector<u16>{0x61, 0xE9, 0xD83D, 0xDE00}));

  // A pair may be split at the end of the output; the count still covers both units.
  u16 one[2] = {0, 0x1234};
  // A return value above the capacity is how a caller learns that the output was cut.
  EXPECT_EQ(utf8_to_utf16((const u8*)"\xF0\x9F\x98\x80", 4, one, 1), 2u);
  EXPECT_EQ(one[0], 0xD83D);
  EXPECT_EQ(one[1], 0x1234);

  // Each bad byte becomes one U+FFFD.
  u16 bad[8] = {};
  EXPECT_EQ(utf8_to_utf16((const u8*)"a\xFF\xE2\x82z", 5, bad, 8), 5u);
  // 0xE2 and 0x82 begin a three-byte form that 'z' breaks off. Each is replaced on its own, and
  // the 'z' must survive.
  EXPECT_EQ(std::vector<u16>(bad, bad + 5), (std::vector<u16>{0x61, 0xFFFD, 0xFFFD, 0xFFFD, 0x7A}));

  EXPECT_EQ(utf8_to_utf16((const u8*)"", 0, out, 8), 0u);
  EXPECT_EQ(utf8_to_utf16((const u8*)text, (u32)strlen(text), nullptr, 0), 4u);  // counting only
}

TEST(UtfConvert, Utf16ToUtf8) {
  struct {
    std::vector<u16> units;
    // The "A" stands in a literal of its own because a hex escape takes in every hex digit that
    // follows, and A is one.
    std::string want;
  } cases[] = {
      {{0xDC00}, "\xEF\xBF\xBD"},                       // lone low surrogate
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},           // pair
      {{0xD83D, 0x41}, "\xEF\xBF\xBD" "A"},             // high + other: only the high is used up
      {{0x41, 0xD83D}, "A\xEF\xBF\xBD"},                // high at the end
      {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {{0x41, 0xE9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC"},
  };
  for (auto& c : cases) {
    // Large enough for each row, so the returned count is also the number of bytes written; after
    // a cut it would be larger and could not serve as a length.
    u8 out[16];
    u32 n = utf16_to_utf8(c.units.data(), (u32)c.units.size(), out, sizeof out);
    EXPECT_EQ(std::string((char*)out, n), c.want);
  }
  // Once a sequence does not fit nothing later is written, even a shorter one.
  const u16 units[] = {0x41, 0x20AC, 0x42};
  u8 out[3] = {0, 0x55, 0x55};
  // The count is 1 + 3 + 1 = 5. After 'A' two bytes are free, too few for the three of U+20AC, and
  // 'B' would fit but is held back so that the output stays an unbroken prefix of the full text.
  EXPECT_EQ(utf16_to_utf8(units, 3, out, 3), 5u);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[1], 0x55);
  EXPECT_EQ(out[2], 0x55);
}

TEST(UtfConvert, RoundTripsMixedText) {
  std::string text =
      "plain ascii, \xC3\xA9t\xC3\xA9, \xE2\x82\xAC 5, "
      "\xF0\x9F\x98\x80\xF0\x9F\x8E\xAE, \xE4\xB8\xAD\xE6\x96\x87";
  // The usual two passes: a null output only counts, then the buffer is sized to that count and
  // filled. Both passes must agree, or the second would cut the text or leave a gap.
  u32 units = utf8_to_utf16((const u8*)text.data(), (u32)text.size(), nullptr, 0);
  std::vector<u16> mid(units);
  EXPECT_EQ(utf8_to_utf16((const u8*)text.data(), (u32)text.size(), mid.data(), units), units);
  u32 bytes = utf16_to_utf8(mid.data(), units, nullptr, 0);
  EXPECT_EQ(bytes, text.size());
  std::string back(bytes, '\0');
  utf16_to_utf8(mid.data(), units, (u8*)back.data(), bytes);
  EXPECT_EQ(back, text);
}

TEST(UtfSurrogateStep, AssemblesPairsOneUnitAtATime) {
  // pending is the whole state between units, with 0 meaning that no high surrogate is waiting, so
  // it must start at 0. The step returns 1 when cp holds a finished code point and 0 when the unit
  // produced none.
  u16 pending = 0;
  u32 cp = 0;
  EXPECT_EQ(utf16_surrogate_step(&pending, 'A', &cp), 1);
  EXPECT_EQ(cp, (u32)'A');
  EXPECT_EQ(utf16_surrogate_step(&pending, 0xD83D, &cp), 0);
  EXPECT_EQ(pending, 0xD83D);
  EXPECT_EQ(utf16_surrogate_step(&pending, 0xDE00, &cp), 1);
  EXPECT_EQ(cp, 0x1F600u);
  EXPECT_EQ(pending, 0);

  cp = 7;
  EXPECT_EQ(utf16_surrogate_step(&pending, 0xDE00, &cp), 0);  // low without high: dropped
  // cp is written only when the step returns 1, so the preset 7 must survive.
  EXPECT_EQ(cp, 7u);

  utf16_surrogate_step(&pending, 0xD83D, &cp);
  EXPECT_EQ(utf16_surrogate_step(&pending, 'B', &cp), 1);  // the pending high is dropped
  EXPECT_EQ(cp, (u32)'B');
  EXPECT_EQ(pending, 0);
  // The high unit was forgotten when 'B' arrived, so this low one finds no partner and is dropped
  // as well.
  EXPECT_EQ(utf16_surrogate_step(&pending, 0xDC00, &cp), 0);

  utf16_surrogate_step(&pending, 0xD800, &cp);
  utf16_surrogate_step(&pending, 0xDBFF, &cp);  // a newer high replaces the older
  EXPECT_EQ(utf16_surrogate_step(&pending, 0xDFFF, &cp), 1);
  // 0xDBFF with 0xDFFF is the highest pair. Had the older 0xD800 been kept, the result would be
  // 0x103FF.
  EXPECT_EQ(cp, 0x10FFFFu);
}

}  // namespace

TEST(UtfValid, WholeTextChecks) {
  struct Case {
    // Some texts are split after a hex escape because the next letter, 'b', is a hex digit and
    // would be read as part of it.
    const char* bytes;
    // The length is given by hand and must match the literal: 7 letters, 2 bytes and 10 letters
    // make 19. In that row the two-byte form starts at index 7 and so crosses an eight-byte
    // boundary.
    u32 len;
    i32 valid;
  } cases[] = {
      {"", 0, 1},
      {"plain ascii", 11, 1},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9, 1},
      {"\xc0\x80", 2, 0},          // overlong NUL
      {"\xed\xa0\x80", 3, 0},      // surrogate
      {"\xf4\x90\x80\x80", 4, 0},  // past U+10FFFF
      {"ab\xe2\x82", 4, 0},        // cut at the end
      {"\x80", 1, 0},              // lone continuation
      // ASCII runs longer than a word, with the bytes around them checked on their own
      {"cooked/b/0123.qna", 17, 1},
      {"abcdefgh\x80", 9, 0},
      {"abcdefg\xc3\xa9" "bcdefghijk", 19, 1},
      {"abcdefg\xc3" "bcdefghijk", 18, 0},
      {"abcdefghijklmno\xe2\x82", 17, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_is_valid((const u8*)c.bytes, c.len), c.valid) << c.len;
}
