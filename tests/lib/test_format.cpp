// The "%" formatter: grammar, argument kinds, truncation, number and date printers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/format.h"
#include "lib/memory.h"
#include "lib/string_builder.h"

namespace {

// What one formatting call produced. The text is built from the returned count, not up to the
// first NUL, so bytes after an embedded NUL still get compared.
struct Out {
  std::string text;
  i32 truncated;
  u64 returned;
};

// Runs format_buffer_ex on an explicit argument list. The flag starts at -1, a value neither
// expected result uses, so a call that left it unset would fail a check for 0 or 1. The item count
// is narrowed to u8, so a list must stay at 255 items or fewer.
Out fmt(u64 capacity, const char* format, std::vector<FormatArg> items) {
  std::vector<char> buf(capacity + 1, '#');
  FormatArgs args{items.data(), (u8)items.size()};
  i32 truncated = -1;
  u64 n = format_buffer_ex(buf.data(), capacity, format, &args, &truncated);
  return Out{std::string(buf.data(), n), truncated, n};
}

std::string one(const FormatArg& a) { return fmt(256, "%", {a}).text; }

// There is no escape for a literal percent sign: one prints as itself only once the arguments have
// run out. In "a%b%c" with one argument the first sign becomes 7 and the second stays. Text that
// needs the sign earlier passes it as a character argument.
TEST(FormatGrammar, PercentTakesTheNextArgumentWhileAnyAreLeft) {
  struct {
    const char* format;
    std::vector<FormatArg> args;
    const char* want;
  } cases[] = {
      {"a%b%c", {fa_u64(7)}, "a7b%c"},
      {"100%", {}, "100%"},
      {"%%", {fa_i64(1), fa_i64(2), fa_i64(3)}, "12"},  // surplus arguments ignored
      {"%|%", {FormatArg{42, 0, 0, {}, {}, {}, nullptr}, fa_u64(5)}, "|5"},  // unknown kind: consumed, silent
      {"%", {fa_char('%')}, "%"},
      {"", {fa_u64(1)}, ""},
  };
  for (auto& c : cases) {
    Out o = fmt(64, c.format, c.args);
    EXPECT_EQ(o.text, c.want) << c.format;
    EXPECT_EQ(o.truncated, 0) << c.format;
  }
  // A null argument list means no arguments.
  char buf[16];
  // The count leaves out the terminating NUL, which the string comparison below relies on.
  EXPECT_EQ(format_buffer(buf, sizeof buf, "5%", nullptr), 2u);
  EXPECT_STREQ(buf, "5%");
}

// The optional second number of fa_f64 is the decimal count plus one: 4 gives "1.000" and 1 gives
// no decimals, so 2.5 becomes "3". Left out, trailing zeros are dropped. Byte sizes scale by 1024
// and also drop trailing zeros: 1034 / 1024 = 1.0098 prints as "1.01 KB", while 1023 stays in
// bytes.
TEST(FormatKinds, EachKindPrintsItsValue) {
  static const char counted[] = "abcdef";
  struct {
    FormatArg arg;
    const char* want;
  } cases[] = {
      {fa_f64(1.0), "1"},
      {fa_f64(1.0, 4), "1.000"},
      {fa_f64(0.1 + 0.2), "0.3"},
      {fa_f64(2.5, 1), "3"},  // exactly zero decimals, rounded half up
      {fa_f64(-0.0), "0"},
      {fa_f64(NAN), "nan"},
      {fa_i64(INT64_MIN), "-9223372036854775808"},
      {fa_i64(INT64_MAX), "9223372036854775807"},
      {fa_i64(-5), "-5"},
      {fa_u64(42, 5), "00042"},
      {fa_u64(123456, 3), "123456"},  // width is a minimum
      {fa_u64(UINT64_MAX), "18446744073709551615"},
      {fa_char('x'), "x"},
      {fa_cstr("text"), "text"},
      {fa_cstr(nullptr), "(null)"},
      {fa_hex(255, 4), "00ff"},
      {fa_hex(0), "0"},
      {fa_hex(0xDEADBEEFCAFEull), "deadbeefcafe"},
      {fa_str(counted, 3), "abc"},
      {fa_str(nullptr, 3), "(null)"},
      {fa_bytes(3ull * QN_GB(1) + QN_MB(512)), "3.5 GB"},
      {fa_bytes(1536), "1.5 KB"},
      {fa_bytes(QN_MB(1)), "1 MB"},
      {fa_bytes(1023), "1023 B"},
      {fa_bytes(0), "0 B"},
      {fa_bytes(QN_KB(1) + 10), "1.01 KB"},
  };
  for (auto& c : cases) EXPECT_EQ(one(c.arg), c.want) << "kind " << c.arg.kind;

  // Width caps: 64 characters in all for decimals, 47 leading zeros for hex.
  EXPECT_EQ(one(fa_u64(42, 200)), std::string(62, '0') + "42");
  EXPECT_EQ(one(fa_hex(0xff, 200)), std::string(47, '0') + "ff");

  // Counted text is copied byte for byte, NULs included.
  Out o = fmt(32, "[%]", {fa_str("a\0b", 3)});
  EXPECT_EQ(o.returned, 5u);
  // The expected string needs its explicit length 5; built from the pointer alone it would end at
  // the NUL, after "[a".
  EXPECT_EQ(o.text, std::string("[a\0b]", 5));
}

TEST(FormatKinds, StructWithoutTypePrintsNothing) {
  int data = 3;
  Out o = fmt(64, "<%>%", {fa_struct(&data, nullptr), fa_u64(9)});
  EXPECT_EQ(o.text, "<>9");  // the struct argument is still consumed
}

TEST(FormatKinds, PlainValuesAndStrings) {
  char buf[96];
  // The length is shorter than the literal, so printing "view" shows that the length ends the text
  // and not the NUL. An empty String prints nothing, unlike a null pointer to one, which prints
  // "(null)".
  String s{"view-text", 4};
  String empty{nullptr, 0};
  const String* ps = &s;
  const String* missing = nullptr;
  qn_format(buf, sizeof buf, "% % % % % [%] % %", 1, -2, 3u, 0.25, 'c', empty, s, ps);
  EXPECT_STREQ(buf, "1 -2 3 0.25 c [] view view");
  qn_format(buf, sizeof buf, "%", missing);
  EXPECT_STREQ(buf, "(null)");
}

// The capacity includes the terminating NUL, so capacity 4 holds three characters. With capacity 1
// there is no room for text, yet an empty format is still not a cut.
TEST(FormatTruncation, CutsAndReportsAtTheCapacity) {
  Out o = fmt(1, "abc", {});
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(o.truncated, 1);
  o = fmt(1, "", {});
  EXPECT_EQ(o.truncated, 0);

  o = fmt(4, "abcdef", {});
  EXPECT_EQ(o.text, "abc");
  EXPECT_EQ(o.truncated, 1);
  o = fmt(4, "abc", {});
  EXPECT_EQ(o.text, "abc");
  EXPECT_EQ(o.truncated, 0);

  // An argument is cut to the room left; one that exactly fits is not a cut.
  o = fmt(5, "ab%", {fa_cstr("xyz")});
  EXPECT_EQ(o.text, "abxy");
  EXPECT_EQ(o.truncated, 1);
  o = fmt(6, "ab%", {fa_cstr("xyz")});
  EXPECT_EQ(o.text, "abxyz");
  EXPECT_EQ(o.truncated, 0);
  // A number is cut like text and keeps its leading digits. The result "ab123" looks complete, so
  // only the flag tells that digits are gone.
  o = fmt(6, "ab%", {fa_u64(123456789)});
  EXPECT_EQ(o.text, "ab123");
  EXPECT_EQ(o.truncated, 1);
  // Output full with format left over.
  o = fmt(6, "ab%!", {fa_cstr("xyz")});
  // The same text as the exact fit above, but the "!" that found no room sets the flag.
  EXPECT_EQ(o.text, "abxyz");
  EXPECT_EQ(o.truncated, 1);

  // A date written into the room counts as cut once it reaches the room, even exactly.
  DateTime dt{2024, 3, 7, 9, 5, 0};
  // The date has 10 characters and capacity 11 leaves room for exactly 10, so the flag is set
  // although the text is whole. One more byte clears it.
  o = fmt(11, "%", {fa_datetime(dt, "yyyy-MM-dd")});
  EXPECT_EQ(o.text, "2024-03-07");
  EXPECT_EQ(o.truncated, 1);
  o = fmt(12, "%", {fa_datetime(dt, "yyyy-MM-dd")});
  EXPECT_EQ(o.truncated, 0);

  // Nothing is written for capacity 0, a null buffer or a null format.
  char buf[4] = {'k', 'k', 'k', 'k'};
  i32 t = -1;
  EXPECT_EQ(format_buffer_ex(buf, 0, "abc", nullptr, &t), 0u);
  EXPECT_EQ(t, 0);
  // Not even a terminator is written, so the buffer can't be read as a string after such a call.
  EXPECT_EQ(buf[0], 'k');
  EXPECT_EQ(format_buffer_ex(nullptr, 4, "abc", nullptr, &t), 0u);
  EXPECT_EQ(format_buffer_ex(buf, 4, nullptr, nullptr, &t), 0u);
  EXPECT_EQ(buf[0], 'k');
  EXPECT_EQ(format_buffer_ex(buf, 4, "abcdef", nullptr, nullptr), 3u);  // no flag wanted
}

// With fixed 0 trailing zeros are dropped, so 0.001 at two decimals goes from "0.00" to "0"; with
// fixed 1 they stay. Halves round away from zero: 0.125 gives "0.13" and -1.5 gives "-2". Zero and
// NaN print without a minus sign.
TEST(FormatF64, PrecisionFixedAndSpecialValues) {
  struct {
    f64 x;
    u32 decimals;
    i32 fixed;
    const char* want;
  } cases[] = {
      {2.5, 2, 0, "2.5"},
      {2.5, 2, 1, "2.50"},
      {3, 2, 1, "3.00"},
      {3, 2, 0, "3"},
      {0.125, 2, 0, "0.13"},
      {0.001, 2, 0, "0"},
      {0.05, 2, 1, "0.05"},
      {-1.5, 0, 0, "-2"},
      {-0.0, 2, 1, "0.00"},
      {1e17, 3, 1, "100000000000000000.000"},  // one decimal computed, two padded
      {1e17, 3, 0, "100000000000000000"},
      {1.5, 30, 1, "1.50000000000000000"},      // at most 17 decimals
      {123.456, 1, 1, "123.5"},
      {NAN, 2, 0, "nan"},
      {-NAN, 2, 0, "nan"},
      {INFINITY, 2, 0, "inf"},
      {-INFINITY, 2, 1, "-inf"},
      {9007199254740992.0, 2, 0, "9007199254740992"},
      {18446744073709549568.0, 0, 0, "18446744073709549568"},  // largest f64 below 2^64
  };
  for (auto& c : cases) {
    char out[48];
    // The filler makes the terminator check below meaningful: out[n] is 0 only if the call wrote
    // it.
    memset(out, '#', sizeof out);
    u64 n = format_f64(c.x, out, c.decimals, c.fixed);
    EXPECT_EQ(std::string(out, n), c.want) << c.x << " " << c.decimals << " " << c.fixed;
    EXPECT_EQ(out[n], 0);
  }
  // Beyond 2^64 the text is short and reads back as about the same value.
  for (f64 x : {1e20, -3.5e64, 1.7976931348623157e308}) {
    char out[48];
    u64 n = format_f64(x, out, 2, 1);
    ASSERT_LT(n, 48u);
    // Dividing by x makes the tolerance relative, which suits magnitudes up to 1e308, and a lost
    // minus sign would give -1.
    EXPECT_NEAR(parse_f64(out, (u32)n) / x, 1.0, 1e-6) << out;
  }
}

// A field is a full run of its letter, and letters beyond the run are text: "MMM" gives "03" and
// then "M". Case separates month (MM) from minute (mm). In the capacity 6 case "2024-" fills the
// five places, leaving none for the month.
TEST(FormatDatetime, PatternLettersPaddingAndCuts) {
  DateTime dt{2024, 3, 7, 9, 5, 0};
  struct {
    const char* pattern;
    u64 capacity;
    const char* want;
  } cases[] = {
      {"yyyy-MM-dd_HH-mm-ss", 64, "2024-03-07_09-05-00"},
      {"y M d H m s yy", 64, "y M d H m s yy"},  // single letters and a short 'y' run are text
      {"MMM yyyyy", 64, "03M 2024y"},
      {"yyyy-MM", 6, "2024-"},
      {"yyyy", 3, "20"},  // numbers are cut at the room
      {"", 8, ""},
  };
  for (auto& c : cases) {
    char out[64];
    u64 n = format_datetime(&dt, c.pattern, out, c.capacity);
    EXPECT_EQ(std::string(out, n), c.want) << c.pattern;
    EXPECT_EQ(out[n], 0);
  }
  // The month is outside the calendar on purpose: values are printed without a range check, and
  // two digits are only a minimum width.
  DateTime big{12345, 123, 1, 0, 0, 0};
  char out[32] = "untouched";
  EXPECT_EQ(format_datetime(&big, "yyyy/MM", out, sizeof out), 9u);
  EXPECT_STREQ(out, "12345/123");  // wider numbers print whole
  // Restores the marker that the successful call overwrote, so the final check covers the three
  // refused calls.
  strcpy(out, "untouched");
  EXPECT_EQ(format_datetime(&dt, nullptr, out, sizeof out), 0u);
  EXPECT_EQ(format_datetime(&dt, "yyyy", out, 0), 0u);
  EXPECT_EQ(format_datetime(&dt, "yyyy", nullptr, 8), 0u);
  EXPECT_STREQ(out, "untouched");
}

TEST(FormatDecimal, PaddedAndPlain) {
  char out[32];
  EXPECT_EQ(u64_to_decimal(0, out), 1u);
  EXPECT_STREQ(out, "0");
  // With its NUL the longest value takes 21 bytes, and the function is given no buffer size, so
  // the caller must provide that room.
  EXPECT_EQ(u64_to_decimal(UINT64_MAX, out), 20u);
  EXPECT_STREQ(out, "18446744073709551615");

  memset(out, 'x', sizeof out);
  EXPECT_EQ(u64_to_decimal_padded(out, sizeof out, 42, 5), 5u);
  EXPECT_EQ(std::string(out, 6), "00042x");  // no NUL
  // The cut keeps the front of the padded "00042", so both significant digits are lost.
  EXPECT_EQ(u64_to_decimal_padded(out, 3, 42, 5), 3u);
  EXPECT_EQ(std::string(out, 3), "000");
  EXPECT_EQ(u64_to_decimal_padded(out, 4, 12345, 0), 4u);
  EXPECT_EQ(std::string(out, 4), "1234");
  EXPECT_EQ(u64_to_decimal_padded(out, 0, 1, 1), 0u);
}

TEST(FormatAlloc, RetriesUntilNothingIsCut) {
  // The formatted strings come from this arena, so they must not be read after arena_destroy.
  Arena* arena = arena_create(QN_MB(16), 0);
  Allocator alloc;
  arena_allocator(&alloc, arena);

  std::string long_text(5000, 'w');
  // A marker in the middle shows up a piece copied to the wrong place, which a run of equal
  // letters would hide.
  long_text[2500] = 'M';
  FormatArg a = fa_str(long_text.data(), (u32)long_text.size());
  FormatArgs args{&a, 1};
  String s = format_alloc(&alloc, "<%>", &args);
  // 5000 characters plus the two brackets; the NUL checked below lies just past this length.
  EXPECT_EQ(s.len, 5002u);
  EXPECT_EQ(std::string(s.value, s.len), "<" + long_text + ">");
  EXPECT_EQ(s.value[s.len], 0);
  EXPECT_EQ((uintptr_t)s.value % 16, 0u);

  String plain = format_alloc(&alloc, "no args %", nullptr);
  EXPECT_EQ(std::string(plain.value, plain.len), "no args %");
  arena_destroy(arena);
}

}  // namespace
