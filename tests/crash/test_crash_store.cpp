// The store root, the context text and its double-buffered install, and user-name scrubbing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "crash/crash_record.h"
#include "crash/crash_store.h"
#include "lib/memory.h"
#include "os/os.h"

namespace {

// Sets a variable, or removes it when value is null, and puts the former state back at the end of
// the scope. had keeps a variable that was empty apart from one that was not set. The old value is
// copied, because setenv can invalidate the pointer that getenv returned.
struct EnvGuard {
  std::string name, old;
  bool had;
  EnvGuard(const char* n, const char* value) : name(n) {
    const char* o = getenv(n);
    had = o != nullptr;
    if (o) old = o;
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~EnvGuard() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST(CrashStore, RootFromLocalAppData) {
  EnvGuard env("LOCALAPPDATA", "/home/ann/.local/state");
  char root[256];
  ASSERT_TRUE(crash_store_root(root, sizeof root));
  EXPECT_STREQ(root, "/home/ann/.local/state/qn");
  const u32 len = (u32)strlen("/home/ann/.local/state");
  // The root is the variable's value, /qn and the terminator: 22 + 3 + 1 = 26 bytes. So len + 3 is
  // one too small, and len + 4 just fits.
  EXPECT_FALSE(crash_store_root(root, len + 3));
  EXPECT_TRUE(crash_store_root(root, len + 4));
  EXPECT_STREQ(root, "/home/ann/.local/state/qn");
  EXPECT_FALSE(crash_store_root(nullptr, 64));
  EXPECT_FALSE(crash_store_root(root, 0));
}

// LOCALAPPDATA comes first, then XDG_DATA_HOME if it is absolute, then HOME with .local/share
// added. A relative HOME is not used either, and with nothing left there is no root.
TEST(CrashStore, RootFallsBackToTheDataHome) {
  struct Case {
    const char* local;
    const char* xdg;
    const char* home;
    const char* root;  // null: no root
  } cases[] = {
      {nullptr, "/data/x", "/home/ann", "/data/x/qn"},
      {nullptr, "relative/x", "/home/ann", "/home/ann/.local/share/qn"},
      {nullptr, nullptr, "/home/ann", "/home/ann/.local/share/qn"},
      {"/l", "/data/x", "/home/ann", "/l/qn"},
      {nullptr, nullptr, "relative", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // All three variables are set or removed in each pass, so the values of the machine that runs
    // the tests have no say.
    EnvGuard local("LOCALAPPDATA", c.local), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    char root[256];
    b32 ok = crash_store_root(root, sizeof root);
    EXPECT_EQ(ok != 0, c.root != nullptr) << (c.home ? c.home : "(no home)");
    if (ok && c.root) {
      EXPECT_STREQ(root, c.root);
    }
  }
}

struct RenderFixture : ::testing::Test {
  Arena* arena = nullptr;
  Allocator allocator;
  void SetUp() override {
    arena = ARENA_CREATE(1 << 20, 1 << 16);
    arena_allocator(&allocator, arena);
  }
  void TearDown() override { arena_destroy(arena); }
  // The text is copied by length out of the arena, so a test can keep it as an ordinary string.
  std::string render(const CrashBuildInfo& b, const CrashAppInfo& a) {
    String s = crash_context_render(&b, &a, &allocator);
    return std::string(s.value, s.len);
  }
};

TEST_F(RenderFixture, LinesInOrderAndOptionalOnesLeftOut) {
  // The four values are build kind, engine sha, session and machine, as the expected lines show. A
  // zero sha is still written, with 16 digits.
  CrashBuildInfo b = {2, 0, 0x1234, 0xabcdef};
  CrashAppInfo a = {};
  a.app_kind = 3;
  // A line feed in a value becomes a space. Left alone, it would start a line of its own and break
  // the format of one key per line.
  a.engine_version = "1.2\n3";
  // Empty text is treated like null: the line is left out.
  a.game_title = "";
  a.bundle_id = "com.example.game";
  std::string text = render(b, a);
  std::string expected_head =
      "app_kind game_publish\nbuild_kind publish\nengine_version 1.2 3\nengine_sha 0000000000000000\n"
      "session 0000000000001234\nmachine 0000000000abcdef\nproject_hash 0000000000000000\n"
      "bundle_id com.example.game\n";
  // The comparison covers the fixed head, because the values of cpu_cores and ram_mb depend on the
  // machine.
  EXPECT_EQ(text.substr(0, expected_head.size()), expected_head) << text;
  EXPECT_EQ(text.find("game_title"), std::string::npos);
  EXPECT_EQ(text.find("service"), std::string::npos);
  EXPECT_EQ(text.find("gpu_"), std::string::npos);
  EXPECT_NE(text.find("\ncpu_cores "), std::string::npos);
  EXPECT_NE(text.find("\nram_mb "), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(RenderFixture, UnknownKindsAndGpuFields) {
  CrashBuildInfo b = {9, 0x0123456789abcdefull, 0, 0};
  CrashAppInfo a = {};
  a.app_kind = 7;
  // 0x7f is a control character and becomes a space, hence the blank after V in the expected text.
  a.gpu_vendor = "V\x7f";
  a.gpu_name = "N";
  a.gpu_driver = "D";
  a.project_hash = 5;
  std::string text = render(b, a);
  EXPECT_EQ(text.rfind("app_kind unknown\nbuild_kind unknown\nengine_sha 0123456789abcdef\n", 0), 0u) << text;
  EXPECT_NE(text.find("project_hash 0000000000000005\n"), std::string::npos);
  size_t gpu = text.find("gpu_vendor V \ngpu_name N\ngpu_driver D\n");
  ASSERT_NE(gpu, std::string::npos) << text;
  // The match ends where the text ends, so the gpu lines come last.
  EXPECT_EQ(gpu + strlen("gpu_vendor V \ngpu_name N\ngpu_driver D\n"), text.size());
}

// Rendering does not cut: the 10,000 characters come out whole. The 4096-byte limit belongs to
// crash_context_install.
TEST_F(RenderFixture, LongTextGrowsTheBuilder) {
  CrashBuildInfo b = {};
  CrashAppInfo a = {};
  std::string long_title(10000, 't');
  a.game_title = long_title.c_str();
  std::string text = render(b, a);
  EXPECT_NE(text.find("game_title " + long_title + "\n"), std::string::npos);
}

// Without an allocator the process ends in the string builder's assert. The expected message is a
// regular expression, hence the escaped parentheses.
TEST(CrashStoreDeath, RenderNeedsAnAllocator) {
  CrashBuildInfo b = {};
  CrashAppInfo a = {};
  EXPECT_DEATH(crash_context_render(&b, &a, nullptr),
               "assert triggered: sb_create needs an allocator; for a fixed caller-owned buffer use "
               "sb_init\\(&sb, buf, cap\\) instead");
}

TEST(CrashStore, InstallAlternatesSlotsAndCutsAt4096) {
  CrashState* s = crash_state();
  // The low bit of context_sequence picks the current slot. The test works from the bit it finds,
  // so it does not depend on how many installs came before.
  u32 before = s->context_sequence & 1;
  crash_context_install("a b\n", 4);
  u32 now = s->context_sequence & 1;
  EXPECT_NE(now, before);
  EXPECT_EQ(s->context_slots[now].length, 4u);
  EXPECT_EQ(std::string(s->context_slots[now].text, 4), "a b\n");
  std::string big(5000, 'x');
  // The second install returns to the slot that was current at the start, and cuts the 5000 bytes
  // to 4096.
  crash_context_install(big.c_str(), (u32)big.size());
  EXPECT_EQ(s->context_sequence & 1, before);
  EXPECT_EQ(s->context_slots[before].length, 4096u);
  // The previous text stays whole in the other slot.
  EXPECT_EQ(std::string(s->context_slots[now].text, 4), "a b\n");
  // Null text installs an empty context, whatever the length says.
  crash_context_install(nullptr, 10);
  EXPECT_EQ(s->context_slots[s->context_sequence & 1].length, 0u);
}

struct ScrubCase {
  const char* in;
  const char* out;
};

// A drive path matches with either slash and with doubled backslashes, unless a letter stands
// before the drive. A drive name runs on to the next separator, spaces included, while a /home or
// /users name ends at a space; so the same two-word name is removed whole in one row and by half
// in another. A folder with no name after it stays as it is.
TEST(CrashScrub, Table) {
  const ScrubCase cases[] = {
      {"E:\\Users\\ann\\AppData", "~\\AppData"},
      {"/home/bob/x", "~/x"},
      {"/Users/ann/Library", "~/Library"},
      {"xE:\\Users\\ann", "xE:\\Users\\ann"},
      {"D:\\\\Users\\\\ann\\\\x", "~\\\\x"},
      {"E:/Users/", "E:/Users/"},
      {"log: C:/users/Ann Lee/file", "log: ~/file"},
      {"see /users/Ann Lee/file", "see ~ Lee/file"},
      {"at /HOME/j.doe-2/src and /home/", "at ~/src and /home/"},
      {"/home/\xc3\xa9lise/a", "~/a"},
      {"E:\\Users\\ann", "~"},
      {"", ""},
  };
  for (const ScrubCase& c : cases) {
    std::string buffer = c.in;
    u32 n = scrub_user_paths(buffer.data(), (u32)buffer.size());
    EXPECT_EQ(buffer.substr(0, n), c.out) << "input: " << c.in;
  }
}

TEST(CrashScrub, LongNameWithoutSeparatorIsCutAtItsFirstSpace) {
  // The prefix is 9 bytes. The 81-byte name has no separator within the 64 bytes scanned, so the
  // match ends at the first space: 9 + 40 = 49.
  std::string name = std::string(40, 'n') + " " + std::string(40, 'm');
  std::string text = "C:\\Users\\" + name;
  EXPECT_EQ(match_drive_user_dir(text.data(), (u32)text.size(), 0), 9u + 40u);
  // A space past the 64 scanned bytes does not count: the whole scan is the name.
  std::string far = "C:\\Users\\" + std::string(70, 'n') + " rest";
  EXPECT_EQ(match_drive_user_dir(far.data(), (u32)far.size(), 0), 9u + 64u);
  // A separator right after the prefix means an empty name, and a digit is no drive letter. Both
  // give 0, which means no match.
  std::string none = "C:\\Users\\/x";
  EXPECT_EQ(match_drive_user_dir(none.data(), (u32)none.size(), 0), 0u);
  std::string notdrive = "1:\\Users\\ann";
  EXPECT_EQ(match_drive_user_dir(notdrive.data(), (u32)notdrive.size(), 0), 0u);
}

TEST(CrashScrub, TailDropsTheFirstLine) {
  // The first line goes whole, since a path cut at its start could no longer be recognised.
  // Without a line feed the entire text is that line, and nothing is left.
  std::string text = "cut line /home/x\nfrom /home/bob/y\n";
  u32 n = scrub_user_paths_tail(text.data(), (u32)text.size());
  EXPECT_EQ(text.substr(0, n), "from ~/y\n");
  std::string none = "no line feed /home/bob";
  EXPECT_EQ(scrub_user_paths_tail(none.data(), (u32)none.size()), 0u);
}

}  // namespace
