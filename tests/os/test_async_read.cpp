// Asynchronous file reads: both mechanisms, ranges, empty and oversized files, ownership of
// the results, and reads started, polled and closed from many threads at once.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/memory.h"
#include "os/os.h"
#include "support/qn_test_support.h"

namespace {

// A thread-safe allocator over malloc: the pooled start allocates on a reader thread.
void* heap_alloc(void*, u64 size, u64 alignment, i32 zero) {
  u64 rounded = (size + alignment - 1) / alignment * alignment;
  void* p = aligned_alloc(alignment, rounded ? rounded : alignment);
  if (p && zero) memset(p, 0, rounded);
  return p;
}
void heap_free(void*, void* p) { free(p); }
void* null_alloc(void*, u64, u64, i32) { return nullptr; }

Allocator make_heap() {
  Allocator a = {};
  a.alloc = heap_alloc;
  a.free = heap_free;
  return a;
}

Allocator make_failing() {
  Allocator a = {};
  a.alloc = null_alloc;
  a.free = heap_free;
  return a;
}

enum Start { PORT, V2, POOLED };

// The thread ids of the pool's readers.
std::vector<std::string> reader_threads() {
  std::vector<std::string> out;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return out;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::string comm = std::string("/proc/self/task/") + e->d_name + "/comm";
    char name[32] = {};
    int fd = open(comm.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    if (n > 0 && strncmp(name, "qn reader", 9) == 0) out.push_back(e->d_name);
  }
  closedir(tasks);
  return out;
}

class AsyncRead : public ::testing::Test {
 protected:
  TempDir tmp{"qn_async"};
  std::string dir = tmp.path;
  Allocator heap = make_heap();
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  std::string file(const char* name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    EXPECT_TRUE(os_write_file(path.c_str(), bytes.data(), bytes.size()));
    return path;
  }

  static std::string pattern(u32 size, u32 seed) {
    std::string s(size, '\0');
    u32 x = seed * 2654435761u + 1;
    for (u32 i = 0; i < size; i++) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s[i] = (char)x;
    }
    return s;
  }

  OsFileRead* start(Start how, const std::string& path) {
    switch (how) {
      case PORT: return os_start_read_file(path.c_str());
      case V2: return os_start_read_file_v2(path.c_str(), &heap);
      case POOLED: return os_start_read_file_pooled(path.c_str(), &heap);
    }
    return nullptr;
  }

  // Polls a port read, or waits on a pool read, until it leaves the pending state.
  static OsRequestState finish(OsFileRead* read) {
    for (int i = 0; i < 5000; i++) {
      OsRequestState s = os_read_wait(read, 1000);
      if (s != OS_REQUEST_PENDING) return s;
    }
    return os_read_poll(read);
  }

  // Takes a done read and hands the bytes back the way its start owns them.
  std::string take(Start how, OsFileRead* read) {
    OsFileData data = {};
    EXPECT_TRUE(os_read_take(read, &data));
    EXPECT_EQ(data.ok, 1);
    std::string out(data.data ? (const char*)data.data : "", data.size);
    if (how == PORT) os_release(data.data, data.size);
    else heap_free(nullptr, data.data);
    return out;
  }
  // One read of `path` through the pool, so that its readers are started; their thread ids.
  std::vector<std::string> started_readers(const std::string& path, const std::string& bytes) {
    OsFileRead* read = start(POOLED, path);
    EXPECT_EQ(finish(read), OS_REQUEST_DONE);
    EXPECT_TRUE(take(POOLED, read) == bytes);
    return reader_threads();
  }
};

TEST_F(AsyncRead, EveryStartReadsTheWholeFile) {
  std::string bytes = pattern(QN_MB(1) + 123, 7);
  std::string path = file("whole.bin", bytes);
  for (Start how : {PORT, V2, POOLED}) {
    SCOPED_TRACE(how);
    OsFileRead* read = start(how, path);
    ASSERT_TRUE(read);
    ASSERT_EQ(finish(read), OS_REQUEST_DONE);
    if (how == PORT) {
      EXPECT_EQ(os_read_bytes(read), (i32)bytes.size());
    }
    EXPECT_TRUE(take(how, read) == bytes);
  }
}

TEST_F(AsyncRead, MissingFileAndFolderFail) {
  std::string missing = dir + "/missing.bin";
  char buffer[16];
  for (const std::string& path : {missing, dir}) {
    OsFileRead* port = os_start_read_file(path.c_str());
    OsFileRead* range = os_start_read_file_range(path.c_str(), 0, sizeof buffer, buffer);
    OsFileRead* v2 = os_start_read_file_v2(path.c_str(), &heap);
    // Failed at once, before any poll.
    for (OsFileRead* r : {port, range, v2}) {
      ASSERT_TRUE(r);
      EXPECT_EQ(__atomic_load_n(&r->state, __ATOMIC_ACQUIRE), OS_REQUEST_FAILED);
      EXPECT_EQ(os_read_bytes(r), -1);
      OsFileData data = {};
      EXPECT_FALSE(os_read_take(r, &data));
      os_read_close(r);
    }
    OsFileRead* pooled = os_start_read_file_pooled(path.c_str(), &heap);
    ASSERT_TRUE(pooled);
    EXPECT_EQ(finish(pooled), OS_REQUEST_FAILED);
    os_read_close(pooled);
  }
  // Closing releases the record: far more starts than the pool holds all succeed.
  for (u32 i = 0; i < OS_ENTITY_COUNT + 200; i++) {
    OsFileRead* r = os_start_read_file(missing.c_str());
    ASSERT_TRUE(r) << i;
    os_read_close(r);
  }
}

TEST_F(AsyncRead, NullArgumentsAndLimit) {
  char buffer[4];
  std::string path = file("n.bin", "abcd");
  EXPECT_EQ(os_start_read_file_range(nullptr, 0, 4, buffer), nullptr);
  EXPECT_EQ(os_start_read_file_range(path.c_str(), 0, 4, nullptr), nullptr);
  EXPECT_EQ(os_start_read_file_range(path.c_str(), 0, 0, buffer), nullptr);
  EXPECT_EQ(os_read_poll(nullptr), OS_REQUEST_FAILED);
  EXPECT_EQ(os_read_wait(nullptr, 0), OS_REQUEST_FAILED);
  EXPECT_EQ(os_read_bytes(nullptr), -1);
  os_read_close(nullptr);
  EXPECT_EQ(os_io_request_limit(), 16384u);
  EXPECT_EQ(os_open_read_overlapped(dir.c_str()), OS_INVALID_HANDLE);
  OsHandle h = os_open_read_overlapped(path.c_str());
  EXPECT_NE(h, OS_INVALID_HANDLE);
  close((int)h);
}

TEST_F(AsyncRead, RangeReads) {
  std::string bytes = pattern(10000, 3);
  std::string path = file("range.bin", bytes);
  struct Case {
    u64 offset;
    u32 size;
    i32 expect;
  } cases[] = {
      {0, 100, 100},        // head
      {4000, 5000, 5000},   // middle
      {9000, 5000, 1000},   // more than remains: what was there
      {10000, 16, 0},       // exactly at the end: done, nothing read
      {1ull << 40, 16, 0},  // far beyond the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<char> buffer(c.size, '\x5A');
    OsFileRead* read = os_start_read_file_range(path.c_str(), c.offset, c.size, buffer.data());
    ASSERT_TRUE(read);
    ASSERT_EQ(finish(read), OS_REQUEST_DONE);
    ASSERT_EQ(os_read_bytes(read), c.expect);
    EXPECT_EQ(std::string(buffer.data(), (size_t)c.expect), bytes.substr(c.offset < bytes.size() ? c.offset : 0, c.expect));
    // The caller owns the buffer: nothing to take, the read ends with a close.
    OsFileData data = {};
    EXPECT_FALSE(os_read_take(read, &data));
    os_read_close(read);
  }
}

TEST_F(AsyncRead, OnePollCollectsEveryFinishedPortRead) {
  std::string a = file("a.bin", pattern(4096, 1));
  std::string b = file("b.bin", pattern(8192, 2));
  // b is never polled until a is done: when a poll of a finds b's completion in the shared list
  // it completes b too, so b turns done during a call that polled only a. b is started first,
  // so its completion usually arrives before a's; a start where it came later proves nothing
  // and is tried again.
  for (int attempt = 0; attempt < 50; attempt++) {
    OsFileRead* rb = os_start_read_file(b.c_str());
    OsFileRead* ra = os_start_read_file(a.c_str());
    ASSERT_TRUE(ra && rb);
    bool completed_by_other_poll = false;
    OsRequestState a_state = OS_REQUEST_PENDING;
    ASSERT_TRUE(wait_until([&] {
      OsRequestState before = __atomic_load_n(&rb->state, __ATOMIC_ACQUIRE);
      a_state = os_read_poll(ra);
      OsRequestState after = __atomic_load_n(&rb->state, __ATOMIC_ACQUIRE);
      if (before == OS_REQUEST_PENDING && after == OS_REQUEST_DONE) completed_by_other_poll = true;
      return a_state != OS_REQUEST_PENDING;
    }));
    EXPECT_EQ(a_state, OS_REQUEST_DONE);
    EXPECT_TRUE(wait_until([&] { return os_read_poll(rb) != OS_REQUEST_PENDING; }));
    EXPECT_EQ(os_read_poll(rb), OS_REQUEST_DONE);
    EXPECT_EQ(os_read_bytes(rb), 8192);
    os_read_close(ra);
    os_read_close(rb);
    if (completed_by_other_poll) return;
  }
  ADD_FAILURE() << "polling one read never completed the other";
}

TEST_F(AsyncRead, PendingPoolReadWaitsAndCannotBeTaken) {
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The pooled task blocks in its open until a writer arrives, so the read stays pending.
  OsFileRead* read = os_start_read_file_pooled(fifo.c_str(), &heap);
  ASSERT_TRUE(read);
  u64 t0 = os_now_ns();
  EXPECT_EQ(os_read_wait(read, 0), OS_REQUEST_PENDING);
  EXPECT_LT(os_now_ns() - t0, 500000000ull);
  OsFileData data = {};
  EXPECT_FALSE(os_read_take(read, &data));
  EXPECT_EQ(os_read_bytes(read), -1);
  int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  close(w);
  EXPECT_EQ(os_read_wait(read, 10000000), OS_REQUEST_DONE);
  EXPECT_EQ(take(POOLED, read), "");
}

TEST_F(AsyncRead, EmptyFileIsDoneWithNoBytes) {
  std::string path = file("empty.bin", "");
  LogMark mark;
  for (Start how : {PORT, V2, POOLED}) {
    SCOPED_TRACE(how);
    OsFileRead* read = start(how, path);
    ASSERT_TRUE(read);
    ASSERT_EQ(finish(read), OS_REQUEST_DONE);
    OsFileData data = {};
    ASSERT_TRUE(os_read_take(read, &data));
    EXPECT_EQ(data.ok, 1);
    EXPECT_EQ(data.size, 0u);
  }
  OsFileRead* read = os_start_read_file(path.c_str());
  ASSERT_EQ(finish(read), OS_REQUEST_DONE);
  OsFileData copy = {};
  ASSERT_TRUE(os_read_take_copy(read, &copy, &heap));
  EXPECT_EQ(copy.ok, 1);
  EXPECT_EQ(copy.size, 0u);
  EXPECT_EQ(mark.since().find("ERROR"), std::string::npos) << mark.since();
}

TEST_F(AsyncRead, FilesOf4GiBAreRefused) {
  std::string path = dir + "/huge.bin";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 1ll << 32), 0);  // sparse: takes no room
  close(fd);
  struct Case {
    Start how;
    const char* line;
  } cases[] = {
      {PORT, "os_start_read_file: file exceeds u32 buffer (4294967296 bytes): "},
      {V2, "os_start_read_file_v2: file exceeds u32 buffer (4294967296 bytes): "},
      {POOLED, nullptr},
  };
  for (const Case& c : cases) {
    LogMark mark;
    OsFileRead* read = start(c.how, path);
    ASSERT_TRUE(read);
    EXPECT_EQ(finish(read), OS_REQUEST_FAILED);
    std::string log = mark.since();
    if (c.line) {
      EXPECT_NE(log.find(std::string(c.line) + path), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    os_read_close(read);
  }
}

TEST_F(AsyncRead, TakeCopyOwnsNewMemoryAndLeavesTheReadOnFailure) {
  std::string bytes = pattern(70000, 9);
  std::string path = file("copy.bin", bytes);
  OsFileRead* read = os_start_read_file(path.c_str());
  ASSERT_EQ(finish(read), OS_REQUEST_DONE);
  Allocator failing = make_failing();
  OsFileData data = {};
  data.data = (u8*)1;
  EXPECT_FALSE(os_read_take_copy(read, &data, &failing));
  EXPECT_EQ(data.data, nullptr);
  // Still intact: a retry with memory succeeds.
  EXPECT_EQ(os_read_poll(read), OS_REQUEST_DONE);
  Arena* arena = ARENA_CREATE(QN_MB(4), QN_KB(64));
  Allocator arena_alloc;
  arena_allocator(&arena_alloc, arena);
  ASSERT_TRUE(os_read_take_copy(read, &data, &arena_alloc));
  EXPECT_EQ(data.ok, 1);
  EXPECT_EQ((uintptr_t)data.data % 16, 0u);
  EXPECT_TRUE(std::string((const char*)data.data, data.size) == bytes);
  arena_destroy(arena);

  // Only reads into OS pages can be copied out.
  OsFileRead* v2 = os_start_read_file_v2(path.c_str(), &heap);
  ASSERT_EQ(finish(v2), OS_REQUEST_DONE);
  EXPECT_FALSE(os_read_take_copy(v2, &data, &heap));
  os_read_close(v2);
}

TEST_F(AsyncRead, ClosingPendingReadsKeepsLaterReadsIntact) {
  std::string big = pattern(QN_MB(2), 5);
  std::string path = file("big.bin", big);
  std::vector<char> buffer(QN_MB(2));
  for (int i = 0; i < 100; i++) {
    OsFileRead* a = os_start_read_file(path.c_str());
    OsFileRead* b = os_start_read_file_range(path.c_str(), 0, (u32)buffer.size(), buffer.data());
    OsFileRead* c = os_start_read_file_v2(path.c_str(), &heap);
    ASSERT_TRUE(a && b && c);
    os_read_close(a);
    os_read_close(b);
    os_read_close(c);
  }
  OsFileRead* read = os_start_read_file(path.c_str());
  ASSERT_EQ(finish(read), OS_REQUEST_DONE);
  EXPECT_TRUE(take(PORT, read) == big);
}

TEST_F(AsyncRead, ManyThreadsStartPollAndClose) {
  std::vector<std::string> paths, contents;
  for (u32 i = 0; i < 8; i++) {
    contents.push_back(pattern(1000 + i * 3001, i + 11));
    paths.push_back(file(("m" + std::to_string(i)).c_str(), contents.back()));
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (u32 t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (u32 i = 0; i < 40; i++) {
        u32 k = (t + i) % 8;
        Start how = (Start)((t + i) % 3);
        OsFileRead* read = start(how, paths[k]);
        if (!read) {
          bad++;
          continue;
        }
        if (i % 5 == 4) {  // abandoned while pending
          os_read_close(read);
          continue;
        }
        OsRequestState s;
        while ((s = os_read_wait(read, 200)) == OS_REQUEST_PENDING) {}
        if (s != OS_REQUEST_DONE) {
          bad++;
          os_read_close(read);
          continue;
        }
        OsFileData data = {};
        if (!os_read_take(read, &data) || std::string((const char*)data.data, data.size) != contents[k]) bad++;
        if (how == PORT) os_release(data.data, data.size);
        else heap_free(nullptr, data.data);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// How many of the threads are blocked in the system call `number` (as /proc shows it).
int blocked_in(const std::vector<std::string>& tids, int number) {
  int n = 0;
  for (const std::string& tid : tids) {
    char text[64] = {};
    int fd = open(("/proc/self/task/" + tid + "/syscall").c_str(), O_RDONLY);
    if (fd < 0) continue;
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got > 0 && atoi(text) == number) ++n;
  }
  return n;
}

// How many of the threads are blocked in an open (openat, 257).
int blocked_in_open(const std::vector<std::string>& tids) {
  return blocked_in(tids, 257);
}

// The pool has one reader per processor the process may run on (up to 32), not a fixed few.
TEST_F(AsyncRead, OneReaderPerUsableProcessor) {
  std::string bytes = pattern(4096, 7);
  const std::vector<std::string> readers = started_readers(file("one.bin", bytes), bytes);
  cpu_set_t usable;
  CPU_ZERO(&usable);
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  const int want = CPU_COUNT(&usable) < 32 ? CPU_COUNT(&usable) : 32;
  EXPECT_EQ((int)readers.size(), want);
}

// One signal for many reads: each read raises it exactly once when it ends, done or failed, so a
// thread that waits on it sees every end.
TEST_F(AsyncRead, ASignalCountsEveryEndingReadOnce) {
  std::vector<std::string> paths;
  for (int i = 0; i < 24; i++) paths.push_back(file(("s" + std::to_string(i)).c_str(), pattern(100 + i * 300, i)));
  paths.push_back(dir + "/missing.bin");
  paths.push_back(dir);  // a folder
  OsReadSignal signal{};
  std::vector<OsFileRead*> reads;
  for (const std::string& p : paths) {
    reads.push_back(os_start_read_file_pooled_signal(p.c_str(), &heap, &signal));
    ASSERT_TRUE(reads.back());
  }
  u32 seen = 0;
  for (int waits = 0; seen < paths.size() && waits < 100000; waits++) seen = os_read_signal_wait(&signal, seen, 100000);
  EXPECT_EQ(seen, (u32)paths.size());
  for (size_t i = 0; i < reads.size(); i++) {
    if (i < 24) {
      ASSERT_EQ(os_read_poll(reads[i]), OS_REQUEST_DONE);
      EXPECT_TRUE(take(POOLED, reads[i]) == pattern(100 + (u32)i * 300, (u32)i));
    } else {
      EXPECT_EQ(os_read_poll(reads[i]), OS_REQUEST_FAILED);
      os_read_close(reads[i]);
    }
  }
  EXPECT_EQ(__atomic_load_n(&signal.count, __ATOMIC_ACQUIRE), (u32)paths.size());
}

// With every reader blocked, a thread that waits for a pooled read runs the queued pooled reads
// itself, another caller's before its own when that one is older.
TEST_F(AsyncRead, AWaiterRunsQueuedReadsWhenEveryReaderIsBusy) {
  std::string bytes = pattern(5000, 3);
  const std::string path = file("own.bin", bytes);
  const std::vector<std::string> readers = started_readers(path, bytes);
  ASSERT_FALSE(readers.empty());
  // Each reader takes one of these and blocks in its open until a writer comes.
  std::vector<std::string> fifos;
  std::vector<OsFileRead*> blocked;
  for (size_t i = 0; i < readers.size(); i++) {
    fifos.push_back(dir + "/fifo" + std::to_string(i));
    ASSERT_EQ(mkfifo(fifos.back().c_str(), 0600), 0);
    blocked.push_back(start(POOLED, fifos.back()));
    ASSERT_TRUE(blocked.back());
  }
  ASSERT_TRUE(wait_until([&] { return blocked_in_open(readers) == (int)readers.size(); }));

  // Another caller's read, into its own allocator, is queued ahead of the one waited for.
  Allocator other = make_heap();
  OsFileRead* theirs = os_start_read_file_pooled(path.c_str(), &other);
  OsFileRead* mine = start(POOLED, path);
  ASSERT_TRUE(theirs && mine);
  EXPECT_EQ(os_read_wait(mine, 5000000), OS_REQUEST_DONE);
  EXPECT_EQ(os_read_poll(theirs), OS_REQUEST_DONE);
  EXPECT_TRUE(take(POOLED, mine) == bytes);
  EXPECT_TRUE(take(POOLED, theirs) == bytes);
  // A wait of no time runs nothing.
  OsFileRead* later = start(POOLED, path);
  EXPECT_EQ(os_read_wait(later, 0), OS_REQUEST_PENDING);
  // A signal wait runs queued reads before it would sleep, even with no time to sleep: the older
  // one first, then the signalled one, whose end raises the count.
  OsReadSignal signal{};
  OsFileRead* signalled = os_start_read_file_pooled_signal(path.c_str(), &heap, &signal);
  ASSERT_TRUE(signalled);
  EXPECT_EQ(os_read_signal_wait(&signal, 0, 0), 1u);
  EXPECT_EQ(os_read_poll(later), OS_REQUEST_DONE);
  EXPECT_TRUE(take(POOLED, signalled) == bytes);

  for (const std::string& f : fifos) {
    int w = open(f.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    close(w);
  }
  for (OsFileRead* r : blocked) {
    EXPECT_EQ(finish(r), OS_REQUEST_DONE);
    EXPECT_EQ(take(POOLED, r), "");
  }
  EXPECT_EQ(finish(later), OS_REQUEST_DONE);
  EXPECT_TRUE(take(POOLED, later) == bytes);
}

// Readers asleep in their futex wait (syscall 202): nothing is queued for them.
int asleep(const std::vector<std::string>& tids) {
  return blocked_in(tids, 202);
}

// A read started without waking a reader stays queued while every reader sleeps, until its
// starter runs the list: a signal wait runs it, and closing one that is still queued runs it
// first instead of waiting for a reader that never comes.
TEST_F(AsyncRead, AnUnwokenStartIsRunByItsCaller) {
  std::string bytes = pattern(3000, 9);
  const std::string path = file("unwoken.bin", bytes);
  const std::vector<std::string> readers = started_readers(path, bytes);
  ASSERT_FALSE(readers.empty());
  ASSERT_TRUE(wait_until([&] { return asleep(readers) == (int)readers.size(); }));

  OsReadSignal signal{};
  OsFileRead* read = os_start_read_file_pooled_unwoken(path.c_str(), &heap, &signal);
  ASSERT_TRUE(read);
  usleep(20000);
  EXPECT_EQ(os_read_poll(read), OS_REQUEST_PENDING);
  EXPECT_EQ(__atomic_load_n(&signal.count, __ATOMIC_ACQUIRE), 0u);
  EXPECT_EQ(os_read_signal_wait(&signal, 0, 0), 1u);
  ASSERT_EQ(os_read_poll(read), OS_REQUEST_DONE);
  EXPECT_TRUE(take(POOLED, read) == bytes);

  OsFileRead* dropped = os_start_read_file_pooled_unwoken(path.c_str(), &heap, &signal);
  ASSERT_TRUE(dropped);
  os_read_close(dropped);
  EXPECT_EQ(__atomic_load_n(&signal.count, __ATOMIC_ACQUIRE), 2u);
  EXPECT_FALSE(os_read_help());  // nothing is left in the list
}

// A caller that starts its reads unwoken and wants a reader beside it wakes one: the read ends
// with no help from the caller (only polls). A wake for no reader, or with nothing queued, leaves
// the readers asleep and the read queued.
TEST_F(AsyncRead, AWakeForUnwokenStartsBringsAReader) {
  std::string bytes = pattern(5000, 4);
  const std::string path = file("woken.bin", bytes);
  const std::vector<std::string> readers = started_readers(path, bytes);
  ASSERT_FALSE(readers.empty());
  ASSERT_TRUE(wait_until([&] { return asleep(readers) == (int)readers.size(); }));
  os_read_wake(1);  // nothing queued
  // The reader raises the signal after it has published the read's end: the signal outlives
  // the test.
  static OsReadSignal signal{};
  const u32 before = __atomic_load_n(&signal.count, __ATOMIC_ACQUIRE);
  OsFileRead* read = os_start_read_file_pooled_unwoken(path.c_str(), &heap, &signal);
  ASSERT_TRUE(read);
  os_read_wake(0);
  usleep(20000);
  EXPECT_EQ(os_read_poll(read), OS_REQUEST_PENDING);
  os_read_wake(1);
  ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&signal.count, __ATOMIC_ACQUIRE) != before; }));
  ASSERT_EQ(os_read_poll(read), OS_REQUEST_DONE);
  EXPECT_TRUE(take(POOLED, read) == bytes);
  // The reader that ran it sleeps again once the list is empty.
  EXPECT_TRUE(wait_until([&] { return asleep(readers) == (int)readers.size(); }));
}

}  // namespace
