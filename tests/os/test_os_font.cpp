// System fonts against fontconfig's own answers (fc-match) on Debian's DejaVu and WenQuanYi
// fonts: the bytes and face index of a match, collection faces, the family check, fallback.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "lib/checksum.h"
#include "os/os_font.h"
#include "support/qn_test_support.h"

namespace {

// fc-match's "file:index" for a pattern, empty when the tool is missing.
std::string fc_match(const std::string& pattern) {
  std::string cmd = "fc-match -f '%{file}:%{index}' '" + pattern + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

struct OsFontTest : ::testing::Test {
  void SetUp() override {
    if (fc_match("DejaVu Sans").find("DejaVuSans") == std::string::npos ||
        fc_match("WenQuanYi Micro Hei").find("wqy-microhei") == std::string::npos)
      GTEST_SKIP() << "needs fontconfig, fonts-dejavu-core and fonts-wqy-microhei";
  }
  // Checks the font is exactly the file and index fc-match names for the pattern.
  void expect_font_is(const OsFont* font, const std::string& pattern) {
    ASSERT_NE(font, nullptr) << pattern;
    std::string answer = fc_match(pattern);
    size_t colon = answer.rfind(':');
    ASSERT_NE(colon, std::string::npos) << answer;
    std::string bytes = read_whole_file(answer.substr(0, colon));
    u32 index = (u32)std::stoul(answer.substr(colon + 1));
    u32 size = 0, face = 99;
    const u8* data = os_font_bytes(font, &size, &face);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(os_font_source_kind(font), (u32)OS_FONT_SOURCE_BYTES);
    ASSERT_EQ(size, bytes.size()) << pattern;
    EXPECT_EQ(memcmp(data, bytes.data(), size), 0) << pattern;
    EXPECT_EQ(face, index) << pattern;
    EXPECT_EQ(os_font_hash(font), wyhash64(bytes.data(), bytes.size(), index)) << pattern;
  }
};

TEST_F(OsFontTest, OpensTheFaceFontconfigNames) {
  struct Case {
    OsFontDesc desc;
    const char* pattern;
  } cases[] = {
      {{"DejaVu Sans", 0, 0, 0, 1, 0}, "DejaVu Sans:bold"},
      {{"DejaVu Sans", 0, 0, 0, 0, 0}, "DejaVu Sans:regular"},
      {{"dejavu sans", 700, 0, 0, 0, 0}, "DejaVu Sans:bold"},  // any case of the family
      {{"DejaVu Sans Mono", 400, 0, 0, 0, 1}, "DejaVu Sans Mono"},
  };
  for (auto& c : cases) {
    OsFont* font = os_font_open_system(&c.desc);
    expect_font_is(font, c.pattern);
    os_font_release(font);
  }
  // No description: the UI font with its own weight; no family but monospace: a fixed-pitch face.
  OsFont* ui = os_font_open_system(nullptr);
  expect_font_is(ui, "sans-serif");
  os_font_release(ui);
  OsFontDesc mono = {nullptr, 0, 0, 0, 0, 1};
  OsFont* fixed = os_font_open_system(&mono);
  expect_font_is(fixed, "monospace:slant=0:spacing=100");
  os_font_release(fixed);
}

TEST_F(OsFontTest, FacesOfOneCollectionShareTheBytesButNotTheHash) {
  OsFontDesc a = {"WenQuanYi Micro Hei", 0, 0, 0, 0, 0};
  OsFontDesc b = {"WenQuanYi Micro Hei Mono", 0, 0, 0, 0, 0};
  OsFont* fa = os_font_open_system(&a);
  OsFont* fb = os_font_open_system(&b);
  ASSERT_NE(fa, nullptr);
  ASSERT_NE(fb, nullptr);
  u32 sa = 0, sb = 0, ia = 9, ib = 9;
  const u8* da = os_font_bytes(fa, &sa, &ia);
  const u8* db = os_font_bytes(fb, &sb, &ib);
  ASSERT_EQ(sa, sb);
  EXPECT_EQ(memcmp(da, db, sa), 0);
  EXPECT_EQ(memcmp(da, "ttcf", 4), 0);
  EXPECT_EQ(ia, 0u);
  EXPECT_EQ(ib, 1u);
  EXPECT_NE(os_font_hash(fa), os_font_hash(fb));
  expect_font_is(fb, "WenQuanYi Micro Hei Mono");
  os_font_release(fa);
  os_font_release(fb);
}

TEST_F(OsFontTest, FamilyNamesOutsideTheRulesGiveNull) {
  struct Case {
    const char* family;
    const char* line;  // the ERROR expected, or "" for none
  } cases[] = {
      {"Qn No Such Family Anywhere", ""},
      {"Qn A Family Name Of Well Over Thirty-One Characters", ""},  // any length is looked up
      {"\xff\xfe broken", "os_font: family name is not UTF-8"},
  };
  for (auto& c : cases) {
    OsFontDesc d = {c.family, 0, 0, 0, 0, 0};
    OsFont* font = nullptr;
    std::string log = logged([&] { font = os_font_open_system(&d); });
    EXPECT_EQ(font, nullptr) << c.family;
    if (c.line[0])
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    else
      EXPECT_EQ(log, "") << c.family;
  }
}

TEST_F(OsFontTest, FallbackFindsAFaceThatMapsTheCodePoint) {
  OsFontDesc latin = {"DejaVu Sans", 0, 0, 0, 0, 0};
  for (u32 cp : {0xD800u, 0xDFFFu, 0x110000u}) EXPECT_EQ(os_font_fallback(&latin, cp, nullptr), nullptr) << cp;
  // A CJK ideograph with a Latin family: the CJK collection.
  OsFont* cjk = os_font_fallback(&latin, 0x4E2D, nullptr);
  ASSERT_NE(cjk, nullptr);
  u32 size = 0;
  const u8* data = os_font_bytes(cjk, &size, nullptr);
  std::string wqy =
      read_whole_file(fc_match("WenQuanYi Micro Hei").substr(0, fc_match("WenQuanYi Micro Hei").rfind(':')));
  ASSERT_EQ(size, wqy.size());
  EXPECT_EQ(memcmp(data, wqy.data(), size), 0);
  os_font_release(cjk);
  // A Latin letter stays with the family asked for.
  OsFont* a = os_font_fallback(&latin, 'A', nullptr);
  expect_font_is(a, "DejaVu Sans:regular");
  os_font_release(a);
  OsFont* none = os_font_fallback(nullptr, 'A', nullptr);
  EXPECT_NE(none, nullptr);
  os_font_release(none);
}

// The next code point of an open face costs no read: the same bytes come back while any user
// holds them; another face of the same collection keeps its own record.
TEST_F(OsFontTest, AFaceAlreadyOpenIsNotReadAgain) {
  OsFontDesc latin = {"DejaVu Sans", 0, 0, 0, 0, 0};
  OsFont* first = os_font_fallback(&latin, 0x4E2D, nullptr);
  ASSERT_NE(first, nullptr);
  OsFont* second = os_font_fallback(&latin, 0x5B57, nullptr);
  EXPECT_EQ(second, first);
  os_font_release(second);
  u32 size = 0;
  const u8* data = os_font_bytes(first, &size, nullptr);
  EXPECT_EQ(memcmp(data, "ttcf", 4), 0);  // still there for the other user
  OsFontDesc mono = {"WenQuanYi Micro Hei Mono", 0, 0, 0, 0, 0};
  OsFont* other = os_font_open_system(&mono);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_NE(os_font_hash(other), os_font_hash(first));
  os_font_release(other);
  os_font_release(first);
}

TEST(OsFontDeathTest, OutlineCallsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OsFont font = {};
  EXPECT_DEATH(os_font_glyph_index(&font, 'A'),
               "os_font_glyph_index: OUTLINES-only API; this platform always reports OS_FONT_SOURCE_BYTES \\(the "
               "font file's bytes\\)");
  u32 length = 7;
  EXPECT_DEATH(os_font_cmap_table(&font, &length),
               "os_font_cmap_table: OUTLINES-only API; this platform always reports OS_FONT_SOURCE_BYTES");
}

}  // namespace
