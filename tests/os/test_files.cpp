// Files and directories: results, messages, atomic replacement and its clean-up after a crash.
#include <fcntl.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/memory.h"
#include "os/os.h"
#include "support/fork_guard.h"
#include "support/qn_test_support.h"

namespace {

// Log text written since construction (read back from the tail ring).
struct LogSince {
  // The position is a running u32 count, and the unsigned subtraction in text() stays right when
  // it wraps: from 0xFFFFFFF0 to 0x10 gives 32 bytes.
  u32 start = __atomic_load_n(&log_tail_ring()->write_position, __ATOMIC_ACQUIRE);
  // Start never moves, so each call returns everything logged since construction. A test that
  // needs only the lines of a later step makes a second LogSince.
  std::string text() const {
    u32 now = __atomic_load_n(&log_tail_ring()->write_position, __ATOMIC_ACQUIRE);
    std::string out(now - start, '\0');
    // The string is sized for the whole span first, then cut to the count that log_tail_read
    // reports, so no padding zeros reach the comparisons.
    out.resize(log_tail_read(out.data(), now - start));
    return out;
  }
};

// Writes fixtures with plain stdio, apart from the os_ functions under test. A failed ASSERT here
// only leaves this helper; the calling test records the failure and runs on.
void spit(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

class Files : public ::testing::Test {
 protected:
  TempDir tmp{"qn_files"};
  // Members initialise in declaration order, so tmp must stay above dir, which copies its path.
  std::string dir = tmp.path;
  // Null until SetUp gets past its first assertion. gtest runs TearDown even after a fatal failure
  // in SetUp, so arena_destroy can be handed this null.
  Arena* arena = nullptr;
  Allocator alloc;
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    arena = ARENA_CREATE(QN_MB(64), QN_KB(64));
    arena_allocator(&alloc, arena);
  }
  void TearDown() override { arena_destroy(arena); }
  std::string p(const char* rel) const { return dir + "/" + rel; }
  // Returns bare file names in the order the listing gave them, unsorted; compare the result
  // directly only when at most one name is expected.
  std::vector<std::string> names(const char* rel = "") const {
    std::vector<std::string> out;
    // The null suffix asks for all files. The cast drops the const that this const method puts on
    // alloc; the list lives in the arena until TearDown.
    OsPathList list = os_list_files(rel[0] ? p(rel).c_str() : dir.c_str(), nullptr, (Allocator*)&alloc);
    for (u32 i = 0; i < list.count; i++) out.push_back(strrchr(list.paths[i], '/') + 1);
    return out;
  }
  // Looks only at the top level of dir, so leftovers in subfolders need names() with that folder.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (auto& n : names())
      if (n.find(".qntmp") != std::string::npos) out.push_back(n);
    return out;
  }
};

TEST_F(Files, ReadWriteAndRanges) {
  const char text[] = "hello, files";
  ASSERT_TRUE(os_write_file(p("a.txt").c_str(), text, 12));
  OsFileData d = os_read_file(p("a.txt").c_str(), &alloc);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(std::string((char*)d.data, d.size), "hello, files");

  char buf[16] = {};
  // The file has 12 bytes: from offset 7 only 5 remain, although 16 are asked for. Offset 12 is
  // exactly the end and gives 0.
  EXPECT_EQ(os_read_file_range(p("a.txt").c_str(), 7, 16, buf), 5u);  // end of file is no failure
  EXPECT_EQ(std::string(buf, 5), "files");
  EXPECT_EQ(os_read_file_range(p("a.txt").c_str(), 12, 4, buf), 0u);
  EXPECT_EQ(os_read_file_range(p("a.txt").c_str(), 0, 0, buf), 0u);

  // Rewriting truncates; a missing file or a folder reads as nothing, without a line.
  ASSERT_TRUE(os_write_file(p("a.txt").c_str(), "xy", 2));
  // Without truncation the old tail would survive and this would read "xyllo, files".
  EXPECT_EQ(read_whole_file(p("a.txt")), "xy");
  LogSince log;
  OsFileData missing = os_read_file(p("none").c_str(), &alloc);
  OsFileData folder = os_read_file(dir.c_str(), &alloc);
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(log.text(), "");

  LogSince log2;
  // The plain write does not create missing folders, unlike os_write_file_atomic.
  EXPECT_FALSE(os_write_file(p("no/such/x").c_str(), "x", 1));
  EXPECT_NE(log2.text().find("Error opening file for writing: " + p("no/such/x")), std::string::npos);
}

TEST_F(Files, MapsKeepTheirBytesThroughReplaceAndDelete) {
  ASSERT_TRUE(os_write_file(p("m.bin").c_str(), "mapped bytes", 12));
  OsFileMap m = os_map_file(p("m.bin").c_str());
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(std::string((const char*)m.data, m.size), "mapped bytes");
  // The cache replaces files by rename and deletes them: a map made before sees what it saw.
  ASSERT_EQ(os_write_file_atomic(p("m.bin").c_str(), "other", 5, 0), 0);
  // A mapping holds on to the file itself, not its name. The rename puts a different file under
  // the name and the delete only removes the name, so the old pages stay until the unmap.
  EXPECT_EQ(std::string((const char*)m.data, m.size), "mapped bytes");
  ASSERT_TRUE(os_file_delete(p("m.bin").c_str()));
  EXPECT_EQ(std::string((const char*)m.data, m.size), "mapped bytes");
  // Unmapping also clears ok and data in the caller's struct, which is what the repeated call
  // below finds.
  os_unmap_file(&m);
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.data, nullptr);
  os_unmap_file(&m);  // a second unmap does nothing

  // A missing or empty file and a folder map as nothing, without a line.
  ASSERT_TRUE(os_write_file(p("empty").c_str(), "", 0));
  LogSince log;
  for (const std::string& path : {p("none"), p("empty"), dir}) {
    OsFileMap none = os_map_file(path.c_str());
    EXPECT_FALSE(none.ok) << path;
    EXPECT_EQ(none.data, nullptr) << path;
  }
  EXPECT_EQ(log.text(), "");
}

TEST_F(Files, ReadRefusesFilesOf4GiB) {
  int fd = open(p("big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // The cast comes before the shift because 5 << 30 overflows an int. The result, 5368709120, is
  // past the u32 limit of 4294967295; cut to 32 bits it would pass for a 1 GiB file.
  ASSERT_EQ(ftruncate(fd, (off_t)5 << 30), 0);  // sparse: nothing is written
  close(fd);
  LogSince log;
  OsFileData d = os_read_file(p("big").c_str(), &alloc);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.size, 0u);
  EXPECT_NE(log.text().find("os_read_file: file exceeds u32 buffer (5368709120 bytes): " + p("big")),
            std::string::npos);
}

TEST_F(Files, StatFollowsLinksAndSetsTimes) {
  spit(p("f"), "12345");
  ASSERT_EQ(symlink(p("f").c_str(), p("link").c_str()), 0);
  ASSERT_EQ(symlink(p("gone").c_str(), p("dangling").c_str()), 0);
  // Times are microseconds since the Unix epoch: 1700000000123456 splits into 1700000000 s and
  // 123456 us, which stat shows below as 123456000 ns.
  ASSERT_TRUE(os_file_set_mtime(p("f").c_str(), 1700000000123456ll));
  OsFileInfo info = os_file_stat(p("link").c_str());
  EXPECT_TRUE(info.exists);
  // Five bytes is the size of the target's content; the link's own size would be the length of the
  // path it stores.
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.modified, 1700000000123456ll);
  struct stat st;
  ASSERT_EQ(stat(p("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456000);

  // The link itself is there, but existence is judged on what it points to.
  EXPECT_FALSE(os_file_exists(p("dangling").c_str()));
  EXPECT_FALSE(os_file_stat(p("gone").c_str()).exists);
  EXPECT_TRUE(os_is_directory(dir.c_str()));
  EXPECT_FALSE(os_is_directory(p("f").c_str()));
  // A folder reports size 0, whatever size the file system keeps for the directory itself.
  EXPECT_EQ(os_file_size(dir.c_str()), 0u);
  EXPECT_EQ(os_file_size(p("f").c_str()), 5u);

  u64 free_bytes = 0;
  EXPECT_TRUE(os_disk_free(dir.c_str(), &free_bytes));
  EXPECT_GT(free_bytes, 0u);
  EXPECT_TRUE(os_disk_free(p("not-yet").c_str(), &free_bytes));  // retried on the folder

  spit(p("g"), "new");
  EXPECT_TRUE(os_file_move(p("g").c_str(), p("f").c_str()));
  EXPECT_EQ(read_whole_file(p("f")), "new");
  EXPECT_FALSE(os_file_exists(p("g").c_str()));

  // Paths are limited by the kernel's PATH_MAX bytes, not by the 260 of other systems.
  std::string deep = dir;
  // Six components of 61 characters add 366 to the path, while each stays below the usual 255-byte
  // limit for a single name.
  for (int i = 0; i < 6; i++) deep += "/" + std::string(60, 'd');
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  ASSERT_GT(deep.size(), 300u);
  EXPECT_TRUE(os_file_move(p("f").c_str(), (deep + "/f").c_str()));
  EXPECT_TRUE(os_disk_free(deep.c_str(), &free_bytes));
  // A name of PATH_MAX characters cannot fit, so the move fails. The move after it succeeds only
  // if the failed one left the source in place.
  EXPECT_FALSE(os_file_move((deep + "/f").c_str(), (dir + "/" + std::string(PATH_MAX, 'x')).c_str()));
  EXPECT_TRUE(os_file_move((deep + "/f").c_str(), p("f").c_str()));

  EXPECT_TRUE(os_file_delete(p("f").c_str()));
  EXPECT_FALSE(os_file_delete(p("f").c_str()));
}

TEST_F(Files, AtomicWriteResults) {
  // A missing folder chain is created; the write leaves no temporary.
  std::string deep = p("new/sub/save.dat");
  // Returns 0 for success and 1 for the refusals below, the reverse of the os_ functions that
  // return true on success.
  EXPECT_EQ(os_write_file_atomic(deep.c_str(), "abc", 3, OS_WRITE_ATOMIC_FLUSH), 0);
  EXPECT_EQ(read_whole_file(deep), "abc");
  EXPECT_TRUE(names("new/sub") == std::vector<std::string>{"save.dat"});

  // Size 0 empties the target.
  EXPECT_EQ(os_write_file_atomic(deep.c_str(), "", 0, 0), 0);
  // Checked apart from the content, so that a target emptied by the write is told from one that
  // was removed.
  EXPECT_TRUE(std::filesystem::exists(deep));
  EXPECT_EQ(read_whole_file(deep), "");
  EXPECT_EQ(os_file_size(deep.c_str()), 0u);

  // A read-only target or a folder is refused with its line and left unchanged.
  spit(p("ro"), "keep");
  // A rename needs write permission on the folder, not on the file it replaces, so the read-only
  // mode alone would not stop the replacement; the write has to check it.
  chmod(p("ro").c_str(), 0444);
  ASSERT_EQ(mkdir(p("adir").c_str(), 0755), 0);
  for (const char* target : {"ro", "adir"}) {
    LogSince log;
    EXPECT_EQ(os_write_file_atomic(p(target).c_str(), "zz", 2, 0), 1) << target;
    EXPECT_NE(log.text().find("os_write_file_atomic: " + p(target) + " is a directory or read-only"),
              std::string::npos)
        << log.text();
  }
  EXPECT_EQ(read_whole_file(p("ro")), "keep");
  EXPECT_TRUE(os_is_directory(p("adir").c_str()));

  LogSince log;
  EXPECT_EQ(os_write_file_atomic("", "x", 1, 0), 1);
  EXPECT_NE(log.text().find("os_write_file_atomic: bad path "), std::string::npos);
  EXPECT_TRUE(temporaries().empty());
}

// The writer dies between its write and the rename: the target keeps its old content and
// the next write of the same target removes the dead writer's temporary.
TEST_F(Files, AtomicWriteKilledBeforeRenameLeavesOldFile) {
  FORK_TEST_START();  // the child writes through the library without exec
  std::string target = p("settings.qnt");
  ASSERT_EQ(os_write_file_atomic(target.c_str(), "old", 3, 0), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file-size limit stops the write half-way; the handler then holds the writer there.
    signal(SIGXFSZ, [](int) {
      // The handler must not return: the write would then fail with an error and the child would
      // run on instead of staying stopped. The loop is needed because pause() returns after any
      // handled signal.
      for (;;) pause();
    });
    // The 1 MiB write is cut at 4096 bytes, and a further write at the limit raises SIGXFSZ. The
    // limit is set after the fork, so the test process keeps its own.
    struct rlimit rl = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &rl);
    std::string big(1 << 20, 'n');
    os_write_file_atomic(target.c_str(), big.data(), big.size(), 0);
    // _exit skips the exit handlers and stdio buffers that the child inherited from the test
    // process.
    _exit(3);  // never reached while the test holds the writer
  }
  // The temporary sits beside its target and carries the writer's process id: for child 4321 it is
  // settings.qnt.4321-4321.qntmp.
  std::string temp = target + "." + std::to_string(child) + "-" + std::to_string(child) + ".qntmp";
  // Killing the child before its temporary reaches 4096 bytes could miss the moment under test,
  // between write and rename.
  wait_until([&] { return os_file_size(temp.c_str()) >= 4096; }, kHangGuardMs, 1000);
  EXPECT_EQ(os_file_size(temp.c_str()), 4096u);
  kill(child, SIGKILL);
  int status = 0;
  // Reaping comes before the next write: until then the dead child is a zombie that still holds
  // its pid, and a check by pid would find it alive.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(read_whole_file(target), "old");
  EXPECT_TRUE(temporaries() == std::vector<std::string>{"settings.qnt." + std::to_string(child) + "-" +
                                                        std::to_string(child) + ".qntmp"});

  // A temporary of a live process (pid 1) belongs to a running writer and stays.
  spit(target + ".1-1.qntmp", "live");
  EXPECT_EQ(os_write_file_atomic(target.c_str(), "new", 3, 0), 0);
  EXPECT_EQ(read_whole_file(target), "new");
  EXPECT_TRUE(temporaries() == std::vector<std::string>{"settings.qnt.1-1.qntmp"});
}

TEST_F(Files, DirectoryCreateChains) {
  ASSERT_EQ(mkdir(p("a").c_str(), 0755), 0);
  EXPECT_TRUE(os_directory_create(p("a/b/c").c_str()));
  EXPECT_TRUE(os_is_directory(p("a/b/c").c_str()));
  // An existing folder counts as success, also with a trailing slash; an existing file at the end
  // or in the middle of the path is a failure.
  EXPECT_TRUE(os_directory_create(p("a/b/c/").c_str()));  // already there
  spit(p("a/file"), "x");
  EXPECT_FALSE(os_directory_create(p("a/file").c_str()));
  EXPECT_FALSE(os_directory_create(p("a/file/c").c_str()));
  EXPECT_FALSE(os_directory_create(""));
}

TEST_F(Files, ListingsBySuffixAndKind) {
  // Only two names should match: the suffix must end the name, and its case counts. The folder
  // made next carries the suffix too, but is not a file.
  for (const char* n : {"x.qncrash", "x.qncrash.tmp", "X.QNCRASH", "y.qncrash"}) spit(p(n), "1");
  ASSERT_EQ(mkdir(p("sub.qncrash").c_str(), 0755), 0);
  OsPathList files = os_list_files(dir.c_str(), ".qncrash", &alloc);
  std::vector<std::string> got(files.paths, files.paths + files.count);
  // Directory order is unspecified, so the paths are sorted before the comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{p("x.qncrash"), p("y.qncrash")}));

  OsPathList dirs = os_list_dirs(dir.c_str(), &alloc);
  // The count of one also shows that the entries "." and ".." are left out.
  ASSERT_EQ(dirs.count, 1u);
  EXPECT_EQ(std::string(dirs.paths[0]), p("sub.qncrash"));

  OsPathList none = os_list_files(p("missing").c_str(), nullptr, &alloc);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.paths, nullptr);

  // More entries than the starting capacities.
  ASSERT_EQ(mkdir(p("many").c_str(), 0755), 0);
  for (int i = 0; i < 600; i++) spit(p(("many/f" + std::to_string(i)).c_str()), "");
  EXPECT_EQ(os_list_files(p("many").c_str(), nullptr, &alloc).count, 600u);
}

TEST_F(Files, UndecodableNamesAreSkippedWithWarning) {
  spit(p("ok"), "");
  // Linux accepts any byte in a name except '/' and NUL, but 0xFF never occurs in valid UTF-8.
  spit(p("bad\xff"), "");
  LogSince log;
  OsPathList files = os_list_files(dir.c_str(), nullptr, &alloc);
  ASSERT_EQ(files.count, 1u);
  EXPECT_EQ(std::string(files.paths[0]), p("ok"));
  EXPECT_NE(log.text().find("os: undecodable directory entry in " + dir), std::string::npos);
}

TEST_F(Files, RemoveAllKeepsLinkTargets) {
  ASSERT_TRUE(os_directory_create(p("tree/a/b").c_str()));
  ASSERT_TRUE(os_directory_create(p("other").c_str()));
  spit(p("other/keep"), "k");
  spit(p("tree/a/b/ro"), "r");
  // Deleting a file needs write permission on its folder, not on the file, so this one must not
  // stop the removal.
  chmod(p("tree/a/b/ro").c_str(), 0444);
  // Links to a folder and to a file both lie in the tree. They must be removed as links; following
  // this one would delete other/keep.
  ASSERT_EQ(symlink(p("other").c_str(), p("tree/a/link").c_str()), 0);
  ASSERT_EQ(symlink(p("other/keep").c_str(), p("tree/filelink").c_str()), 0);
  EXPECT_TRUE(os_directory_remove_all(p("tree").c_str()));
  EXPECT_FALSE(os_file_exists(p("tree").c_str()));
  EXPECT_EQ(read_whole_file(p("other/keep")), "k");
  EXPECT_FALSE(os_directory_remove_all(p("tree").c_str()));
}

TEST_F(Files, RemoveAllStopsPastDepthLimit) {
  // The root counts as depth 0, so chain("ok", 256) puts its last folder at depth 256, the deepest
  // that is still removed.
  auto chain = [&](const char* root, int levels) {
    std::string path = p(root);
    for (int i = 0; i < levels; i++) path += "/d";
    EXPECT_TRUE(os_directory_create(path.c_str()));
    return path;
  };
  chain("ok", 256);  // the deepest folder sits at depth 256
  EXPECT_TRUE(os_directory_remove_all(p("ok").c_str()));
  EXPECT_FALSE(os_file_exists(p("ok").c_str()));

  std::string deepest = chain("deep", 300);
  LogSince log;
  EXPECT_FALSE(os_directory_remove_all(p("deep").c_str()));
  std::string at257 = p("deep");
  for (int i = 0; i < 257; i++) at257 += "/d";
  // The line names the first folder past the limit. The newline pins the end of the path, since a
  // deeper one would begin with the same text.
  EXPECT_NE(log.text().find("os_directory_remove: deeper than 256 levels: " + at257 + "\n"), std::string::npos);
  EXPECT_TRUE(os_is_directory(deepest.c_str()));
}

TEST_F(Files, AppendSlots) {
  OsAppendFile* files[4];
  for (int i = 0; i < 4; i++) {
    files[i] = os_append_create(p(("rec" + std::to_string(i)).c_str()).c_str());
    ASSERT_TRUE(files[i]);
  }
  LogSince log;
  // The fixed set of four slots is full, so the result is null although the file has been created
  // on disk.
  EXPECT_EQ(os_append_create(p("fifth").c_str()), nullptr);
  EXPECT_NE(log.text().find("os_append_open: all 4 slots in use"), std::string::npos);
  EXPECT_TRUE(os_file_exists(p("fifth").c_str()));  // opened, then closed again

  EXPECT_TRUE(os_append_write(files[0], "ab", 2));
  for (auto* f : files) os_append_close(f);
  // The pointer still names its slot after the close; a write to a free slot returns false.
  EXPECT_FALSE(os_append_write(files[0], "x", 1));
  os_append_close(files[0]);  // a free slot is ignored

  OsAppendFile* again = os_append_open(p("rec0").c_str(), 1);
  ASSERT_TRUE(again);
  EXPECT_TRUE(os_append_write(again, "cd", 2));
  os_append_close(again);
  // "ab" from before the close and "cd" from after it: reopening keeps the content and writes at
  // the end.
  EXPECT_EQ(read_whole_file(p("rec0")), "abcd");

  LogSince log2;
  EXPECT_EQ(os_append_open(p("no/dir/x").c_str(), 1), nullptr);
  EXPECT_NE(log2.text().find("failed to open file for appending: " + p("no/dir/x")), std::string::npos);
}

}  // namespace
