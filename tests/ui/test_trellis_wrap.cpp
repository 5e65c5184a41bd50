// Text wrapping in its six modes, the longest fitting prefix, the end of a layout and its
// command capacity, and a seeded fuzz of the wrapping searches.
#include <algorithm>
#include <random>

#include "ui_test_support.h"

// Holds copies of the line records, but line.chars still points into the text that the layout
// recorded, so that text has to outlive this struct.
struct Wrapped {
  std::vector<TrellisWrappedLine> lines;
  f32 height;
};

// Lays the text out, then re-wraps it at the given container width.
static Wrapped wrap_at(const std::string& s, TrellisTextConfig cfg, f32 width) {
  TrellisContext* c = trellis_get_current_context();
  trellis_begin_layout();
  i32 e = text(s.data(), cfg, (i32)s.size());
  trellis_end_layout();
  element(e)->dimensions.width = width;
  // Ending the layout has already wrapped the text once. Without this reset the second pass would
  // append after those lines and could run out of room in the array.
  c->wrapped_lines.length = 0;
  // The wrapping is called outside a layout here, so the measuring flag is raised by hand, and
  // only for this call.
  c->measuring = 1;
  trellis_wrap_text_elements();
  c->measuring = 0;
  Wrapped w;
  // The element stores an index into the text records, and the record gives its lines as a start
  // and a count in the shared array.
  TrellisTextElementData* td = &((TrellisTextElementData*)c->text_data.records)[element(e)->text_data];
  for (i32 i = 0; i < td->line_count; i++)
    w.lines.push_back(((TrellisWrappedLine*)c->wrapped_lines.records)[td->first_line + i]);
  w.height = element(e)->dimensions.height;
  return w;
}

TEST(TrellisWrap, ModesTable) {
  TestContext t(256, 1024);
  // The test measure gives 10 per character and 20 per line. In the cutting rows (mode 5) a width
  // of 30 holds three characters, and the rest "g" cannot share a line with "hi" because "g hi"
  // needs 40. In the truncated rows (modes 3 and 4) the ellipsis takes its share: in 25, two CJK
  // characters use 20 and leave 5 for it. The width recorded for a truncated line is that of the
  // container.
  struct Case {
    const char* name;
    std::string text;
    i32 mode;
    f32 width;
    std::vector<std::string> lines;
    std::vector<f32> widths;
    u8 truncated, at_start;
  } cases[] = {
      {"fits, fast path", "ab cd", 0, 50, {"ab cd"}, {50}, 0, 0},
      {"two lines, space dropped", "ab cd", 0, 30, {"ab", "cd"}, {20, 20}, 0, 0},
      {"newline takes the word loop", "ab\ncd", 0, 100, {"ab", "cd"}, {20, 20}, 0, 0},
      {"empty line between breaks", "a\n\nb", 1, 100, {"a", "", "b"}, {10, 0, 10}, 0, 0},
      {"mode 0 long word on its own line", "abcdef gh", 0, 30, {"abcdef ", "gh"}, {70, 20}, 0, 0},
      {"mode 5 cuts long words", "abcdefgh", 5, 30, {"abc", "def", "gh"}, {30, 30, 20}, 0, 0},
      {"mode 5 rest opens the line", "abcdefg hi", 5, 30, {"abc", "def", "g", "hi"}, {30, 30, 10, 20}, 0, 0},
      {"mode 3 longest prefix", "abcdefgh", 3, 45, {"abcd"}, {45}, 1, 0},
      {"mode 3 fits whole", "abc", 3, 45, {"abc"}, {30}, 0, 0},
      {"mode 4 longest suffix", "abcdefgh", 4, 45, {"efgh"}, {45}, 1, 1},
      {"mode 4 keeps a after a two-byte character", "\xC3\xA9" "a", 4, 19, {"a"}, {19}, 1, 1},
      {"mode 4 on CJK", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 4, 25, {"\xE6\x96\x87\xE5\xAD\x97"}, {25}, 1, 1},
  };
  for (auto& k : cases) {
    Wrapped w = wrap_at(k.text, text_config(k.mode), k.width);
    ASSERT_EQ(w.lines.size(), k.lines.size()) << k.name;
    for (size_t i = 0; i < k.lines.size(); i++) {
      EXPECT_EQ(line_text(w.lines[i]), k.lines[i]) << k.name << " line " << i;
      EXPECT_FLOAT_EQ(w.lines[i].dimensions.width, k.widths[i]) << k.name << " line " << i;
    }
    EXPECT_EQ(w.lines.back().truncated, k.truncated) << k.name;
    EXPECT_EQ(w.lines.back().truncated_at_start, k.at_start) << k.name;
    // Height is checked only where wrapping made several lines, at 20 each.
    if (k.mode != 3 && k.mode != 4 && k.lines.size() > 1) {
      EXPECT_FLOAT_EQ(w.height, 20.0f * k.lines.size()) << k.name;
    }
  }
}

TEST(TrellisWrap, SuffixThatNeverFitsStaysInsideTheText) {
  TestContext t(64, 256);
  TrellisTextConfig cfg = text_config(TRELLIS_WRAP_ELLIPSIS_START);
  cfg.padding = 20;  // even the empty suffix is 40 wide
  std::string s = "\xC3\xA9\xC3\xA9";
  Wrapped w = wrap_at(s, cfg, 45);
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0].line.length, 0);
  const char* base = ((TrellisTextElementData*)trellis_get_current_context()->text_data.records)[0].text.chars;
  // When no suffix fits, the line is empty and starts at the end of the text, 4 bytes in. A search
  // that stepped one further would point outside it.
  EXPECT_EQ(w.lines[0].line.chars, base + s.size());
}

TEST(TrellisWrap, FitPrefixTakesTheLargestBoundary) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisTextConfig cfg = text_config();
  // Results are byte counts, not characters: "a" and the two-byte letter after it are 20 wide and
  // give 3. At 19 the cut must fall back to 1, since 2 would split the letter.
  struct Case {
    const char* s;
    f32 limit;
    i32 want;
  } cases[] = {
      {"a\xC3\xA9" "bbbb", 20, 3},  // room for a and é
      {"a\xC3\xA9" "bbbb", 19, 1},
      {"\xC3\xA9", 5, 0},           // not even the first code point
      {"abc", 1000, 3},
      {"", 10, 0},
      {"\xE4\xB8\xAD\xE6\x96\x87", 10, 3},
  };
  for (auto& k : cases) EXPECT_EQ(trellis_fit_prefix(trellis_string(k.s), &cfg, k.limit), k.want) << k.s << " " << k.limit;
  trellis_end_layout();
}

TEST(TrellisWrap, LineArrayFullStopsCleanly) {
  TestContext t(8, 64);
  std::string s = "a b c d e f g h i j k l";
  Wrapped w = wrap_at(s, text_config(), 10);
  // Twelve letters at a width of 10 want twelve lines. Wrapping stops at eight, and the height
  // counts the stored lines, not the wanted ones.
  EXPECT_EQ(w.lines.size(), 8u);  // the array's capacity
  EXPECT_FLOAT_EQ(w.height, 20.0f * 8);
}

TEST(TrellisEnd, OverfullLayoutShowsTheWholeMessage) {
  TestContext t(64, 64, 800, 600);
  trellis_begin_layout();
  for (i32 i = 0; i < 100; i++) leaf(fixed(1, 1));
  TrellisArrayHeader cmds = trellis_end_layout();
  // The message replaces the whole command list, so an overfull layout shows nothing else. It
  // starts 236 left of the middle of the 800 wide layout, at half its height.
  ASSERT_EQ(cmds.length, 1);
  TrellisRenderCommand* c = (TrellisRenderCommand*)cmds.records;
  const char* want = "Trellis Error: Layout elements exceeded Trellis__maxElementCount";
  EXPECT_EQ(c->type, TRELLIS_RENDER_TEXT);
  EXPECT_EQ(std::string(c->data.text.slice.chars, (size_t)c->data.text.slice.length), want);
  EXPECT_EQ(c->data.text.slice.length, 64);
  EXPECT_FLOAT_EQ(c->box.x, 400 - 236);
  EXPECT_FLOAT_EQ(c->box.y, 300);
  EXPECT_FLOAT_EQ(c->data.text.color.r, 255);
  EXPECT_FLOAT_EQ(c->data.text.font_size, 16);
  // Opacity and the diagonal must be set explicitly: left at zero, the message would be invisible
  // or collapsed to a point.
  EXPECT_FLOAT_EQ(c->opacity, 1);
  EXPECT_FLOAT_EQ(c->transform.m00, 1);
  EXPECT_FLOAT_EQ(c->transform.m11, 1);
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED), 1u);
  // The next layout starts clean.
  trellis_begin_layout();
  leaf(fixed(1, 1));
  // A plain leaf without a background emits no command, so a length of 0 proves that the error
  // text is not carried over.
  EXPECT_EQ(trellis_end_layout().length, 0);
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED), 1u);
}

TEST(TrellisEnd, CommandCapacityIsOneBelowTheElementCount) {
  TestContext t(64, 64);
  trellis_begin_layout();
  // An empty layout readies the command array. The commands are then added directly, so their
  // number does not depend on any element.
  trellis_end_layout();
  TrellisRenderCommand cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.type = TRELLIS_RENDER_RECTANGLE;
  for (i32 i = 0; i < 100; i++) {
    cmd.id = (u32)i;
    trellis_add_render_command(cmd);
  }
  EXPECT_EQ(t.context->render_commands.length, 63);
  EXPECT_EQ(trellis_render_command_get(&t.context->render_commands, 62)->id, 62u);
  // Index 63 is the first one past the stored commands. The getter answers with an empty command
  // and an error instead of reading on.
  EXPECT_EQ(trellis_render_command_get(&t.context->render_commands, 63)->type, TRELLIS_RENDER_NONE);
  // The 37 refused commands produce a single report, not one each.
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED), 1u);
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_INTERNAL_ERROR), 1u);  // the out-of-range get
}

// ---- fuzz ------------------------------------------------------------------------------------------

static bool is_boundary(const std::string& s, size_t i) { return i == 0 || i >= s.size() || ((u8)s[i] & 0xC0) != 0x80; }

// Calls the measuring hook directly, bypassing the library, so the expected widths do not depend
// on the code under test.
static f32 width_of(const std::string& s, size_t from, size_t to, TrellisTextConfig* cfg) {
  return test_measure_hook(TrellisStringSlice{(i32)(to - from), s.data() + from, s.data() + from}, cfg, nullptr).width;
}

// Mixes whole characters of one to four bytes with broken ones: stray continuation bytes, lead
// bytes without their tail and 0xFF. Up to 23 pieces are joined, and none at all gives the empty
// text.
static std::string random_text(std::mt19937& rng) {
  static const char* pieces[] = {"a", "bc", " ", "\n", "\xC3\xA9", "\xE4\xB8\xAD", "\xE3\x80\x82", "\xEF\xBC\x88",
                                 "\xF0\x9F\x98\x80", "\x80", "\xC3", "\xE4\xB8", "\xFF", "  ", "word"};
  std::string s;
  u32 n = rng() % 24;
  for (u32 i = 0; i < n; i++) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
  return s;
}

TEST(TrellisWrap, SeededFuzzStaysInsideTheText) {
  TestContext t(256, 4096);
  // A fixed seed replays the same cases on each run, so the iteration number in a failure is
  // enough to find the case again.
  std::mt19937 rng(1234567);
  for (i32 iter = 0; iter < 1500; iter++) {
    test_measure().seed = 1 + (u32)(rng() % 5);
    std::string s = random_text(rng);
    TrellisTextConfig cfg = text_config((i32)(rng() % 6));
    cfg.padding = (u16)(rng() % 3);
    f32 width = (f32)(rng() % 120);
    Wrapped w = wrap_at(s, cfg, width);
    // Each pass lays out a single text, so its record is the first one.
    const char* base = ((TrellisTextElementData*)t.context->text_data.records)[0].text.chars;
    for (auto& l : w.lines) {
      ASSERT_GE(l.line.chars, base) << iter;
      ASSERT_GE(l.line.length, 0) << iter;
      ASSERT_LE(l.line.chars + l.line.length, base + s.size()) << iter;
    }
    // The searches against brute force: largest fitting prefix, smallest fitting suffix.
    f32 limit = (f32)(rng() % 100);
    i32 want = 0;
    // Tries each boundary without stopping at the first that is too wide, so the result does not
    // rely on the order of a search. If nothing fits, want stays 0.
    for (size_t p = 1; p <= s.size(); p++)
      if (is_boundary(s, p) && width_of(s, 0, p, &cfg) <= limit) want = (i32)p;
    TrellisString str = {0, (i32)s.size(), s.data()};
    ASSERT_EQ(trellis_fit_prefix(str, &cfg, limit), want) << iter << " limit " << limit << " seed " << test_measure().seed << " pad " << cfg.padding << " text " << ::testing::PrintToString(s);
    if (cfg.wrap_mode == TRELLIS_WRAP_ELLIPSIS_START && w.lines.size() == 1 && w.lines[0].truncated_at_start) {
      // The ellipsis is paid for first, and the remainder is held at 0 when the container is
      // narrower than the ellipsis itself.
      f32 available = std::max(width - width_of("\xE2\x80\xA6", 0, 3, &cfg), 0.0f);
      // Starts at the end of the text, so if not even the empty suffix fits, that empty suffix is
      // still the expected answer.
      size_t smallest = s.size();
      // Counts down from s.size() to 0 inclusive. Comparing before the decrement keeps the
      // unsigned p from wrapping inside the body.
      for (size_t p = s.size() + 1; p-- > 0;)
        if (is_boundary(s, p) && width_of(s, p, s.size(), &cfg) <= available) smallest = p;
      ASSERT_EQ((size_t)(w.lines[0].line.chars - base), smallest) << iter;
    }
  }
}
