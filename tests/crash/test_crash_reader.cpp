// Reading crash records back: the parse, integers, scrubbing, the signature and system paths,
// and bounded fuzzing of the reader, the scrub and the batch check.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crash/crash_reader.h"
#include "crash/telemetry.h"
#include "lib/checksum.h"
#include "lib/memory.h"

namespace {

// Fixture that gives each test its own arena and holds the record texts until the test ends, so a
// returned CrashRecordInfo can be read anywhere in the test body.
struct ReaderTest : ::testing::Test {
  Arena* arena = nullptr;
  Allocator a;
  void SetUp() override {
    arena = ARENA_CREATE(64ull << 20, 1 << 20);
    arena_allocator(&a, arena);
  }
  void TearDown() override { arena_destroy(arena); }
  std::vector<std::string> kept;  // the parse points into the text
  CrashRecordInfo parse(const std::string& text, bool* ok = nullptr) {
    // The reservation keeps earlier texts in place. A growing vector moves its strings, and a
    // short string holds its characters inside the object, so the CrashText of an earlier parse
    // would then point at freed storage. This holds for up to 64 parses in one test.
    kept.reserve(64);
    kept.push_back(text);
    CrashRecordInfo info;
    bool r = crash_record_parse(kept.back().data(), (u32)kept.back().size(), &a, &info);
    if (ok) *ok = r;
    return info;
  }
  // The copy goes by length, and a field with a null text pointer becomes "".
  static std::string s(CrashText t) { return std::string(t.text ? t.text : "", t.length); }
};

// The sample has trailing letters after a number, a module without a build id, a path with a space
// and a lane line after end. Frames 0x1010 and 0x1020 fall in libc, 0x10234 in the second module.
// The fuzz test mutates the same text.
const char* kRecord =
    "qncrash 1\n"
    "id 0123456789abcdef0123456789abcdef\n"
    "app_kind game_publish\n"
    "time_ms 12abc\n"
    "signal 11\n"
    "fault_addr 0x1F\n"
    "project_hash 00ff\n"
    "module 0x1000 0x1000 - /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "module 0x10000 0x10000 aabbccddeeff00112233445566778899aabbccdd /opt/My Games/dunmorvale\n"
    "frame 0x1010\n"
    "frame 0x1020\n"
    "frame 0x10234\n"
    "log_tail 5\n"
    "hello\n"
    "end\n"
    "lane 7\n";

TEST_F(ReaderTest, ParsesTheRecordTable) {
  bool ok = false;
  CrashRecordInfo r = parse(kRecord, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(s(r.id), "0123456789abcdef0123456789abcdef");
  // The number ends at the first character that is not a digit, so 12abc gives 12.
  EXPECT_EQ(r.time_ms, 12u);
  EXPECT_EQ(r.fault_addr, 31u);
  EXPECT_EQ(r.project_hash, 0xffu);
  EXPECT_EQ(r.signal, 11u);
  EXPECT_EQ(r.lane, -1) << "keys after end are never read";
  EXPECT_EQ(r.end_seen, 1u);
  ASSERT_EQ(r.module_count, 2u);
  // A dash in the build id column comes back as empty text.
  EXPECT_EQ(s(r.modules[0].build_id), "");
  EXPECT_EQ(s(r.modules[1].path), "/opt/My Games/dunmorvale");
  EXPECT_EQ(r.modules[1].base, 0x10000u);
  ASSERT_EQ(r.frame_count, 3u);
  EXPECT_EQ(r.frames[2], 0x10234u);
  EXPECT_EQ(s(r.log_tail), "hello");
  // 255 is the answer for a kind that is not known; "game" shows that a mere prefix does not
  // match.
  EXPECT_EQ(crash_app_kind_index(r.app_kind), 3);
  EXPECT_EQ(crash_app_kind_index(CrashText{"game", 4}), 255);
  EXPECT_TRUE(crash_record_service_matches(&r));

  CrashText top;
  // The two libc frames are skipped, and 0x10234 minus the module base 0x10000 gives
  // dunmorvale+0x234. With a single line, the hash covers these 16 characters and no line feed.
  u64 hash = crash_record_signature(&r, &a, &top);
  EXPECT_EQ(s(top), "dunmorvale+0x234");
  EXPECT_EQ(hash, fnv1a64_bytes("dunmorvale+0x234", 16));
}

TEST_F(ReaderTest, EdgeCases) {
  bool ok = true;
  parse("id 0123\nqncrash 1\n", &ok);
  EXPECT_FALSE(ok) << "the first line must be the qncrash line";
  parse("", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(parse("qncrash 1\nlane -3\n").lane, -3);
  // A record without a lane line gives -1, not 0, because 0 is a real lane.
  EXPECT_EQ(parse("qncrash 1\n").lane, -1);
  // A cut record still parses; a tail count larger than what follows takes what is there.
  CrashRecordInfo cut = parse("qncrash 1\nlog_tail 100\nabc");
  EXPECT_EQ(cut.end_seen, 0u);
  EXPECT_EQ(s(cut.log_tail), "abc");
  // A frame line inside the tail is tail text, not a frame.
  CrashRecordInfo tail = parse("qncrash 1\nlog_tail 11\nframe 0x10\nframe 0x20\n");
  // The 11 counted bytes are "frame 0x10" and its line feed, so reading resumes at the 0x20 line.
  EXPECT_EQ(tail.frame_count, 1u);
  EXPECT_EQ(tail.frames[0], 0x20u);
}

// 0x1abc lies in libc, 0x3010 in the upper-case [VDSO] module and 0x9999 in no module, so no frame
// adds a line. The hash stays at the FNV start value, the hash of empty text, and the top text
// falls back to the bare address of the first frame.
TEST_F(ReaderTest, SystemFramesOnly) {
  CrashRecordInfo r = parse(
      "qncrash 1\nmodule 0x1000 0x1000 - /usr/lib/libc.so.6\nmodule 0x3000 0x100 - [VDSO]\n"
      "frame 0x1abc\nframe 0x3010\nframe 0x9999\n");
  CrashText top;
  EXPECT_EQ(crash_record_signature(&r, &a, &top), FNV1A64_OFFSET_BASIS);
  EXPECT_EQ(s(top), "0x1abc");
  CrashRecordInfo none = parse("qncrash 1\n");
  EXPECT_EQ(crash_record_signature(&none, &a, &top), FNV1A64_OFFSET_BASIS);
  EXPECT_EQ(s(top), "");
}

TEST_F(ReaderTest, SignatureStopsAtFiveLines) {
  std::string rec = "qncrash 1\nmodule 0x1000 0x1000 - C:\\Games\\game.exe\n";
  // The decimal digits are read back as hex: 1100 becomes 0x1100, which is 0x100 past the module
  // base 0x1000.
  for (int i = 0; i < 7; i++) rec += "frame 0x" + std::to_string(1100 + i) + "\n";
  CrashRecordInfo r = parse(rec);
  CrashText top;
  u64 h = crash_record_signature(&r, &a, &top);
  std::string text;
  // The first five of the seven frames, joined by line feeds with none at the end. The module name
  // is what follows the last backslash of its path.
  for (int i = 0; i < 5; i++) text += (i ? "\n" : "") + std::string("game.exe+0x") + std::to_string(100 + i);
  EXPECT_EQ(h, fnv1a64_bytes(text.data(), text.size()));
  EXPECT_EQ(s(top), "game.exe+0x100");
}

// Text that does not start with a number gives 0, as does a lone sign or a bare 0x. A leading zero
// does not mean octal, and overflow wraps modulo 2^64: 18446744073709551617 is 2^64 + 1 and gives
// 1.
TEST(CrashReaderText, ParseIntText) {
  struct Case {
    const char* text;
    i64 value;
  } cases[] = {{"12abc", 12}, {"0x1F", 31}, {"0X1f", 31}, {"-3", -3}, {"", 0}, {"-", 0},
               {"0x", 0},     {"x12", 0},   {"007", 7},   {"18446744073709551617", 1}};
  for (const Case& c : cases) EXPECT_EQ(parse_int_text(CrashText{c.text, (u32)strlen(c.text)}), c.value) << c.text;
}

// Case is ignored, and a module without a path counts as system. The windows folder counts right
// after the drive, so one inside C:\Games does not, and [vdso] must be the whole name.
TEST(CrashReaderText, SystemPaths) {
  struct Case {
    const char* path;
    bool system;
  } cases[] = {{"", true},
               {"/usr/lib/x86_64-linux-gnu/libm.so.6", true},
               {"/LIB64/ld-linux-x86-64.so.2", true},
               {"/System/Library/x", true},
               {"C:\\Windows\\System32\\ntdll.dll", true},
               {"c:/windows/", true},
               {"\\\\?\\d:\\WINDOWS\\x.dll", true},
               {"[vdso]", true},
               {"/usr/local/lib/libfoo.so", false},
               {"/opt/game/dunmorvale", false},
               {"C:\\Games\\windows\\x.dll", false},
               {"[vdso]x", false}};
  for (const Case& c : cases)
    EXPECT_EQ(is_system_module_path(CrashText{c.path, (u32)strlen(c.path)}), c.system) << c.path;
}

// The scrub works in place and returns the new length; what lies past it is leftover text and is
// cut off here.
std::string scrub(std::string text) {
  u32 n = crash_record_scrub(text.data(), (u32)text.size());
  EXPECT_LE(n, text.size());
  return text.substr(0, n);
}

// The count must shrink with the text: the 16 tail bytes become 8 once the home folder turns into
// ~. With the old count, a reader would swallow the end line as tail.
TEST(CrashReaderScrub, UserNamesAndTails) {
  EXPECT_EQ(scrub("qncrash 1\nexe /home/ann/game\nlog_tail 16\nat /home/ann/x\n\nend\n"),
            "qncrash 1\nexe ~/game\nlog_tail 8\nat ~/x\n\nend\n");
  // A wrapped tail (65,536 bytes) loses its first, partial line.
  std::string tail(65536, 'a');
  // Bytes 0 to 100 are the partial line and go; the path at 200 shrinks from 10 bytes to 2. That
  // leaves 65,536 - 101 - 8 = 65,427 bytes, the count in the new log_tail line.
  tail[100] = '\n';
  tail.replace(200, 10, "/home/bob/");
  std::string rec = "qncrash 1\nlog_tail 65536\n" + tail + "\nend\n";
  std::string out = scrub(rec);
  std::string want_tail = tail.substr(101);
  want_tail.replace(200 - 101, 10, "~/");
  EXPECT_EQ(out, "qncrash 1\nlog_tail " + std::to_string(want_tail.size()) + "\n" + want_tail + "\nend\n");
}

TEST(CrashReaderScrub, NeverOutgrowsTheInput) {
  // An empty count would be rewritten longer ("log_tail 0"): such lines stay as read.
  const char* cases[] = {"qncrash 1\nlog_tail\n", "qncrash 1\nlog_tail", "qncrash 1\nlog_tail 5",
                         "log_tail\nlog_tail\nlog_tail\n"};
  for (const char* c : cases) {
    std::string text(c);
    std::vector<char> buffer(text.begin(), text.end());  // exact size: ASan sees any overrun
    u32 n = crash_record_scrub(buffer.data(), (u32)buffer.size());
    EXPECT_EQ(std::string(buffer.data(), n), text) << c;
  }
}

// Mutated records and random bytes through the parse, the scrub, the signature and the batch
// check: no read or write outside the input (run under the sanitizers).
TEST(CrashReaderFuzz, ReaderScrubAndBatchCheck) {
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(1234);
  Arena* arena = ARENA_CREATE(256ull << 20, 1 << 20);
  Allocator a;
  arena_allocator(&a, arena);
  const std::string base = kRecord;
  const char* pieces[] = {"\n", " ", "log_tail ", "log_tail 99999\n", "frame 0x", "module ", "end\n", "-", "0x",
                          "/home/", "C:\\Users\\", "qncrash 1\n", "\xff"};
  for (int round = 0; round < 20000; round++) {
    // One round in five starts from nothing, so text without a valid first line is tried as well
    // as damaged records.
    std::string t = round % 5 == 0 ? std::string() : base;
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits; e++) {
      // An insertion may go at the very end, so the position can equal the size. Erasing and
      // overwriting need an existing character and check for it.
      u32 at = t.empty() ? 0 : rng() % (t.size() + 1);
      switch (rng() % 4) {
        case 0: t.insert(at, pieces[rng() % 13]); break;
        case 1: if (!t.empty() && at < t.size()) t.erase(at, 1 + rng() % 8); break;
        case 2: if (!t.empty() && at < t.size()) t[at] = (char)rng(); break;
        default: t.insert(at, 1, (char)rng()); break;
      }
    }
    // An empty vector may hand out a null data pointer, so there is at least one byte.
    if (t.empty()) t = "q";
    std::vector<char> bytes(t.begin(), t.end());
    CrashRecordInfo info;
    TempScope scope = temp_begin(arena);
    // The signature has to run before the scrub, since info points into the bytes that the scrub
    // rewrites.
    if (crash_record_parse(bytes.data(), (u32)bytes.size(), &a, &info)) {
      CrashText top;
      crash_record_signature(&info, &a, &top);
      ASSERT_LE(info.log_tail.length, bytes.size());
    }
    u32 n = crash_record_scrub(bytes.data(), (u32)bytes.size());
    ASSERT_LE(n, bytes.size());
    crash_record_parse(bytes.data(), n ? n : 1, &a, &info);
    // Gives back what this round took from the arena, so that 20,000 rounds do not use it up.
    temp_end(scope);

    std::vector<u8> batch(52 + rng() % 200);
    for (auto& b : batch) b = (u8)rng();
    // Random bytes would almost never hold the right opening. Half of the batches get a fixed
    // start and small values at bytes 48 to 51, which gives the check a chance to get further in.
    if (rng() % 2) {
      memcpy(batch.data(), "QNTL\x01\x00\x02\x00", 8);
      batch[48] = (u8)(rng() % 6);
      batch[49] = 0;
      batch[50] = batch[51] = 0;
    }
    telemetry_validate_batch(batch.data(), (u32)batch.size());
  }
  arena_destroy(arena);
}

}  // namespace
