// Dropped files: the queue of drop batches (missing files, separators, the limit of unread
// batches and taking them out) and drops that arrive as window events.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "shell/linux_window.h"
#include "shell/qn_drop.h"
#include "lib/memory.h"
#include "os/os_user_files.h"
#include "support/qn_test_support.h"

namespace {

// Holds copies, so it stays valid after the arena of the batch is gone. The four vectors run in
// parallel: index i is the same file in each.
struct Taken {
  u32 id = 0, kind = 0;
  std::vector<std::string> paths, names;
  std::vector<u64> sizes;
  std::vector<u32> tags;
};

// Takes every queued batch, oldest first.
std::vector<Taken> take_all() {
  std::vector<Taken> out;
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_KB(64));
  OsUserFilesBatch batch;
  // A false return also means that the batch did not fit into the arena, in which case it stays
  // queued and the loop ends early.
  while (os_user_files_take(arena, &batch)) {
    Taken t;
    t.id = batch.id;
    t.kind = batch.kind;
    for (u32 i = 0; i < batch.count; i++) {
      t.paths.push_back(batch.files[i].path);
      t.names.push_back(batch.files[i].name);
      t.sizes.push_back(batch.files[i].size);
      t.tags.push_back(batch.files[i].tag);
    }
    out.push_back(t);
  }
  // Comes after the loop because the batches' strings are read from this arena until they are
  // copied into out.
  arena_destroy(arena);
  return out;
}

// The stream closes on return, so the file has its full size on disk before a drop looks it up.
void write_file(const std::string& path, size_t bytes) {
  std::ofstream f(path, std::ios::binary);
  f << std::string(bytes, 'x');
}

// The queue belongs to the process, not to the fixture. Emptying it on both sides keeps batches of
// one test out of the next one's counts and out of the limit on unread batches.
struct DropQueue : ::testing::Test {
  TempDir dir{"qn_drop"};
  void SetUp() override { take_all(); }
  void TearDown() override { take_all(); }
};

TEST_F(DropQueue, MissingFilesAreSkippedOneWarningEach) {
  write_file(dir / "a.txt", 3);
  write_file(dir / "c.bin", 10);
  // Named strings keep the characters alive for the pointer array below; c_str() of a temporary
  // would dangle.
  std::string a = dir / "a.txt", b = dir / "missing.txt", c = dir / "c.bin";
  const char* paths[] = {a.c_str(), b.c_str(), c.c_str()};
  u32 id = 0;
  std::string log = logged([&] { id = os_user_files_drop(0, 4.0f, 5.0f, paths, nullptr, nullptr, 3); });
  EXPECT_NE(id, 0u);
  EXPECT_NE(log.find("user files: " + b + " does not exist, skipped"), std::string::npos) << log;
  EXPECT_EQ(log.find("does not exist", log.find("does not exist") + 1), std::string::npos) << "one warning";
  auto batches = take_all();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].id, id);
  EXPECT_EQ(batches[0].paths, (std::vector<std::string>{a, c}));
  // Without given sizes they come from the disk. The skipped file leaves no gap, so size 10 moves
  // to index 1 together with its path.
  EXPECT_EQ(batches[0].sizes, (std::vector<u64>{3, 10}));
  // Every file missing: nothing is queued.
  const char* gone[] = {b.c_str()};
  EXPECT_EQ(os_user_files_drop(0, 0, 0, gone, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(os_user_files_drop(0, 0, 0, gone, nullptr, nullptr, 0), 0u);
  EXPECT_TRUE(take_all().empty());
}

TEST_F(DropQueue, GivenSizesSkipTheLookupAndSeparatorsBecomeSlashes) {
  // Neither file exists. Because sizes are passed in, nothing is looked up and neither entry is
  // dropped as missing.
  const char* paths[] = {"C:\\a\\b.txt", "relative"};
  u64 sizes[] = {42, 7};
  u32 tags[] = {0, 1};
  ASSERT_NE(os_user_files_drop(3, 0, 0, paths, tags, sizes, 2), 0u);
  auto batches = take_all();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].kind, 3u);
  EXPECT_EQ(batches[0].paths, (std::vector<std::string>{"C:/a/b.txt", "relative"}));
  EXPECT_EQ(batches[0].names, (std::vector<std::string>{"b.txt", "relative"}));
  EXPECT_EQ(batches[0].sizes, (std::vector<u64>{42, 7}));
  EXPECT_EQ(batches[0].tags, (std::vector<u32>{0, 1}));
}

TEST_F(DropQueue, SeventeenthUnreadDropIsRefusedUntilOneIsTaken) {
  u64 size = 1;
  std::vector<std::string> names;
  std::vector<u32> ids;
  for (u32 i = 0; i < OS_USER_FILES_BATCHES; i++) {
    names.push_back("file" + std::to_string(i));
    // Valid only until the next push_back, which may move the strings. The later check for "file0"
    // therefore also shows that the queue keeps a copy of the path.
    const char* p = names.back().c_str();
    ids.push_back(os_user_files_drop(0, 0, 0, &p, nullptr, &size, 1));
    ASSERT_NE(ids.back(), 0u) << i;
    if (i) {
      EXPECT_GT(ids[i], ids[i - 1]);
    }
  }
  const char* extra = "extra";
  // Starts at 1 so that the 0 expected below can come only from the call.
  u32 refused = 1;
  std::string log = logged([&] { refused = os_user_files_drop(0, 0, 0, &extra, nullptr, &size, 1); });
  EXPECT_EQ(refused, 0u);
  EXPECT_NE(log.find("user files: 16 batches unread, drop of 1 file(s) refused"), std::string::npos) << log;
  // Taking the oldest frees its slot; the next drop is queued behind the other fifteen.
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_KB(64));
  OsUserFilesBatch batch;
  ASSERT_TRUE(os_user_files_take(arena, &batch));
  EXPECT_EQ(batch.id, ids[0]);
  EXPECT_STREQ(batch.files[0].path, "file0");
  EXPECT_NE(os_user_files_drop(0, 0, 0, &extra, nullptr, &size, 1), 0u);
  auto rest = take_all();
  // Fifteen left from the loop plus the extra one, so the queue is full again at this point.
  ASSERT_EQ(rest.size(), 16u);
  EXPECT_EQ(rest[0].paths[0], "file1");
  EXPECT_EQ(rest[15].paths[0], "extra") << "oldest first, the newest last";
  EXPECT_STREQ(batch.files[0].path, "file0") << "a taken batch owns its copy";
  arena_destroy(arena);
}

TEST_F(DropQueue, TakeIntoAFullArenaLeavesTheBatchQueued) {
  std::string long_path(600, 'p');
  const char* p = long_path.c_str();
  u64 size = 5;
  ASSERT_NE(os_user_files_drop(0, 0, 0, &p, nullptr, &size, 1), 0u);
  // Leaves 256 bytes besides the header, too few for the path of 600 characters.
  alignas(16) static u8 small[ARENA_HEADER_SIZE + 256];
  Arena* tiny = arena_from_buffer(small, sizeof small, __FILE__, __LINE__);
  OsUserFilesBatch batch;
  EXPECT_FALSE(os_user_files_take(tiny, &batch));
  EXPECT_EQ(arena_used(tiny), 0u) << "nothing of the failed copy stays behind";
  // The same batch comes out whole once the arena is large enough, so the failed attempt took
  // nothing from the queue.
  auto batches = take_all();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].paths[0], long_path);
}

TEST_F(DropQueue, DropLargerThanItsMemorySkipsTheRest) {
  // About 17 MiB of paths against the drop's 16 MiB: the tail is skipped with one warning.
  write_file(dir / "real.txt", 2);
  std::string filler = "/" + std::string(4000, 'q');
  drop_begin();
  // Added first so that it lies within the memory that the fillers then use up. The fillers that
  // do fit name no existing file and are skipped as missing, which leaves this one alone in the
  // batch.
  drop_add_file((dir / "real.txt").c_str());
  for (int i = 0; i < 4300; i++) drop_add_file(filler.c_str());
  u32 id = 0;
  std::string log = logged([&] { id = drop_complete(); });
  // Only the start of the log is printed on failure, since the filler paths are 4001 characters
  // long.
  EXPECT_NE(log.find("did not fit in the drop's memory and were skipped"), std::string::npos) << log.substr(0, 300);
  EXPECT_NE(id, 0u);
  auto batches = take_all();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].paths, (std::vector<std::string>{dir / "real.txt"}));
}

// Drops as the window delivers them: begin, files, complete.
TEST_F(DropQueue, WindowDropEventsMakeOneBatch) {
  // SDL_PushEvent needs the event subsystem, which the matching call at the end of the test
  // releases.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  std::filesystem::create_directory(dir / "folder");
  write_file(dir / "file.dat", 6);
  auto push = [](u32 type, const std::string* path) {
    SDL_Event e = {};
    e.type = type;
    // The receiver of a drop event frees the name with SDL_free, so it has to come from SDL's own
    // allocator. Begin and complete carry no name.
    e.drop.file = path ? SDL_strdup(path->c_str()) : nullptr;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  };
  std::string folder = dir / "folder", file = dir / "file.dat", gone = dir / "gone";
  push(SDL_DROPBEGIN, nullptr);
  push(SDL_DROPFILE, &folder);
  push(SDL_DROPFILE, &gone);
  push(SDL_DROPFILE, &file);
  push(SDL_DROPCOMPLETE, nullptr);
  // One call has to work through the whole queued sequence; the batch appears only once the
  // complete event is handled.
  linux_pump_messages();
  auto batches = take_all();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].kind, 0u);
  EXPECT_EQ(batches[0].paths, (std::vector<std::string>{folder, file})) << "a file gone during the drag is skipped";
  // Folders are tagged 1 and plain files 0. The missing path between them leaves no entry in the
  // tags either.
  EXPECT_EQ(batches[0].tags, (std::vector<u32>{1, 0}));
  // Only the file's size is checked, as the size reported for a folder is left open.
  EXPECT_EQ(batches[0].sizes[1], 6u);
  // Completing the drop also has to clear the hover state that a drag sets up.
  OsUserFilesHover hover = os_user_files_hover();
  EXPECT_EQ(hover.kind, 0u);
  EXPECT_EQ(hover.count, 0u);
  // A drop whose every file is gone queues nothing.
  push(SDL_DROPBEGIN, nullptr);
  push(SDL_DROPFILE, &gone);
  push(SDL_DROPCOMPLETE, nullptr);
  linux_pump_messages();
  EXPECT_TRUE(take_all().empty());
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
