// DICT real numbers: nibble decoding and the exact decimal conversion, checked against known
// values and bit for bit against the C library's correctly rounded strtod.
#include <cmath>
#include <cstring>
#include <random>

#include "font_test_util.h"

namespace {

// Comparing bits tells -0.0 from 0.0, which == treats as equal. The copy through memcpy avoids
// reading a double through an integer pointer.
u64 bits_of(f64 v) {
  u64 b;
  memcpy(&b, &v, 8);
  return b;
}

// Nibbles (high first) of a text: digits, '.', 'E', 'e' for "E-", '-', then the end nibble.
std::vector<u8> nibbles(const std::string& text) {
  std::vector<u32> n;
  for (char c : text) {
    // Characters outside the known set add no nibble. 'D' is accepted so that a test can spell the
    // invalid nibble 0xD.
    if (c >= '0' && c <= '9') n.push_back((u32)(c - '0'));
    if (c == '.') n.push_back(0xA);
    if (c == 'E') n.push_back(0xB);
    if (c == 'e') n.push_back(0xC);
    if (c == '-') n.push_back(0xE);
    if (c == 'D') n.push_back(0xD);
  }
  n.push_back(0xF);
  // Fills the last byte when the count is odd. "1.2" gives 1 A 2 F, which is 0x1A 0x2F; "-0" gives
  // E 0 F and needs a second F, which is 0xE0 0xFF.
  if (n.size() % 2) n.push_back(0xF);
  std::vector<u8> out;
  for (size_t i = 0; i < n.size(); i += 2) out.push_back((u8)(n[i] << 4 | n[i + 1]));
  return out;
}

bool real_operand(const std::vector<u8>& bytes, f64* out) {
  TestArena arena(QN_MB(64));
  OtfCffReader r = {bytes.data(), bytes.size(), 0};
  return otf_cff_real_operand(&r, out, arena.a()) == 1;
}

}  // namespace

TEST(CffReal, NibblesDecodeToTheNearestDouble) {
  // Several cases sit at rounding borders. 9007199254740993 lies midway between two doubles and
  // goes to the even one, ...992, while ...995 goes up to ...996. The pair at 2.47e-324 straddles
  // half of the smallest subnormal, and the pair at 1.797e308 straddles the limit where rounding
  // gives infinity.
  struct Case {
    const char* text;  // in nibble spelling: 'e' is E-
    f64 want;
  } cases[] = {
      {"1.2", 1.2},
      {"1E400", INFINITY},
      {"1e400", 0.0},
      {"-0", -0.0},
      {"-1E400", -INFINITY},
      {"2.4703282292062327e324", 0.0},
      {"2.4703282292062328e324", 4.9406564584124654e-324},
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"1E99999999999", INFINITY},
      {"1e99999999999", 0.0},
      {"0.001", 0.001},
      {"0.00048828125", 1.0 / 2048},
      {"1.7976931348623157E308", 1.7976931348623157e308},
      {"1.7976931348623159E308", INFINITY},
      {"2.2250738585072011e308", 2.2250738585072011e-308},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (auto& c : cases) {
    // No case expects 12345, so a call that reports success without writing its output fails the
    // comparison.
    f64 v = 12345;
    ASSERT_TRUE(real_operand(nibbles(c.text), &v)) << c.text;
    EXPECT_EQ(bits_of(v), bits_of(c.want)) << c.text << " gave " << v;
  }
  // A 1.2 written with the end nibble in the high half ignores the rest of the byte.
  f64 v = 0;
  // The nibbles read 1, A, 2, F, so the number ends within the second byte and the 0xFF after it
  // plays no part.
  ASSERT_TRUE(real_operand({0x1A, 0x2F, 0xFF}, &v));
  EXPECT_EQ(v, 1.2);
}

TEST(CffReal, MalformedNumbersFail) {
  // The limit is 64 characters of decoded text, and the single nibble for "E-" takes two of them:
  // 63 digits plus "E-" makes 65 and fails, though the nibble count alone would still fit.
  struct Case {
    const char* what;
    std::vector<u8> bytes;
  } cases[] = {
      {"a lone point", nibbles(".")},
      {"an exponent without digits before it", nibbles("E5")},
      {"an exponent without digits", nibbles("1E")},
      {"nibble 0xD", nibbles("1D2")},
      {"no end nibble", {0x12, 0x34}},
      {"sixty-five characters", nibbles(std::string(65, '1'))},
      {"an E- that does not fit", nibbles(std::string(63, '1') + "e5")},
  };
  for (auto& c : cases) {
    f64 v;
    EXPECT_FALSE(real_operand(c.bytes, &v)) << c.what;
  }
  f64 v;
  EXPECT_TRUE(real_operand(nibbles(std::string(64, '1')), &v));
  TestArena arena(QN_MB(64));
  u64 bits;
  EXPECT_EQ(otf_decimal_to_f64("1.5X", 4, &bits, arena.a()), 0);
  // The text parser takes more than the nibbles can spell: a leading plus, a lower-case e and a
  // signed exponent.
  EXPECT_EQ(otf_decimal_to_f64("+.5e+1", 6, &bits, arena.a()), 1);
  EXPECT_EQ(bits, bits_of(5.0));
}

TEST(CffReal, SeededTextsEqualStrtodBitForBit) {
  // A fixed seed gives the same texts in each run, so a reported text can be reproduced.
  std::mt19937_64 rng(20261217);
  TestArena arena(QN_GB(1));
  u32 mismatches = 0;
  std::string first;
  for (int i = 0; i < 100000; ++i) {
    TempScope scope = temp_begin(arena.arena);
    std::string t;
    if (rng() % 2) t += '-';
    int int_digits = (int)(rng() % 20), frac_digits = (int)(rng() % 20);
    // A text without a single digit would not be a number, so one digit is forced when both counts
    // come out as zero.
    if (int_digits + frac_digits == 0) int_digits = 1;
    for (int d = 0; d < int_digits; ++d) t += (char)('0' + rng() % 10);
    if (frac_digits) {
      t += '.';
      for (int d = 0; d < frac_digits; ++d) t += (char)('0' + rng() % 10);
    }
    // A quarter of the texts have no exponent, a quarter have one from -20 to 19, and half have
    // one from -350 to 329, which reaches subnormals, zero and infinity.
    switch (rng() % 4) {
      case 0: break;
      case 1: t += "E" + std::to_string((int)(rng() % 40) - 20); break;
      default: t += "E" + std::to_string((int)(rng() % 680) - 350); break;
    }
    u64 bits = 0;
    ASSERT_EQ(otf_decimal_to_f64(t.data(), (u32)t.size(), &bits, arena.a()), 1) << t;
    if (bits != bits_of(strtod(t.c_str(), nullptr)) && !mismatches++) first = t;
    temp_end(scope);
  }
  EXPECT_EQ(mismatches, 0u) << "first: " << first;
}
