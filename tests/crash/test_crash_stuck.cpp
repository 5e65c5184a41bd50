// Stuck lanes: the record of another thread's stack read in its own signal handler, the
// fallback to the calling thread, and stack snapshots for the watchdog.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "crash/crash_child.h"
#include "crash/crash_capture.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os.h"

static std::atomic<int> g_stuck_ready{0};
static volatile int g_stuck_forever = 1;

// clang has no per-function optimize attribute; its frames come with the build's own flags.
#if defined(__clang__)
#define CRASH_STUCK_FN extern "C" __attribute__((noinline))
#else
#define CRASH_STUCK_FN extern "C" __attribute__((noinline, optimize("no-omit-frame-pointer")))
#endif

CRASH_STUCK_FN void crash_test_stuck_spin() {
  g_stuck_ready = 1;
  while (g_stuck_forever) __asm__ volatile("pause");
}

namespace {

// ThreadSanitizer holds asynchronous signals back until the thread reaches one of its
// interceptors; a thread spinning in plain code never answers the capture signal there.
#if defined(QN_TSAN)
#define SKIP_SPIN_CAPTURE_UNDER_TSAN() GTEST_SKIP() << "ThreadSanitizer defers signals to a spinning thread"
#else
#define SKIP_SPIN_CAPTURE_UNDER_TSAN() (void)0
#endif

ThreadContext g_ctx[2];

void bind(u8 slot) {
  tctx_create(&g_ctx[slot], slot, 2, nullptr, nullptr, 1 << 20, 1 << 16);
  tctx_bind_lane(&g_ctx[slot]);
}

enum StuckMode { STUCK_RUNNING, STUCK_BLOCKS_SIGNALS, STUCK_ENDED, STUCK_NONE };

// Lane 1 spins (or has ended); lane 0 ends the process through the stuck-lane record.
__attribute__((noinline)) void stuck_child(StuckMode mode, const std::string& dir) {
  if (!arm_default_store()) _exit(91);
  bind(0);
  std::atomic<u64> tid{0};
  std::thread lane([&] {
    bind(1);
    tid = (u64)syscall(SYS_gettid);
    if (mode == STUCK_ENDED) return;
    if (mode == STUCK_BLOCKS_SIGNALS) {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    crash_test_stuck_spin();
  });
  if (mode == STUCK_ENDED) {
    lane.join();
    // The join returns once the thread has finished, which can be a moment before the kernel
    // drops it from the process's thread list: wait for that, as the test is about the list.
    char task[64];
    snprintf(task, sizeof task, "/proc/self/task/%llu", (unsigned long long)tid.load());
    wait_until([&] { return access(task, F_OK) != 0; }, kHangGuardMs, 1000);
  } else {
    while (!g_stuck_ready.load()) {
    }
  }
  FILE* f = fopen((dir + "/tids").c_str(), "w");
  fprintf(f, "%llx %llx\n", (unsigned long long)syscall(SYS_gettid), (unsigned long long)tid.load());
  fclose(f);
  crash_abort_stuck_lane(mode == STUCK_NONE ? 0 : tid.load());
}

struct StuckResult {
  ChildRun run;
  ParsedRecord record;
  u64 caller = 0, stuck = 0;
};

StuckResult run_stuck(StuckMode mode) {
  StuckResult r;
  r.run = run_child([mode](const std::string& dir) { stuck_child(mode, dir); });
  auto records = list_dir(r.run.pending(), ".qncrash");
  if (records.size() == 1) r.record = parse_record(read_whole_file(records[0]));
  unsigned long long a = 0, b = 0;
  if (sscanf(read_whole_file(r.run.dir + "/tids").c_str(), "%llx %llx", &a, &b) == 2) {
    r.caller = a;
    r.stuck = b;
  }
  return r;
}

TEST(CrashStuckLane, RecordHoldsTheStuckThreadsStack) {
  FORK_TEST_START();
  SKIP_SPIN_CAPTURE_UNDER_TSAN();
  StuckResult r = run_stuck(STUCK_RUNNING);
  ASSERT_TRUE(WIFSIGNALED(r.run.status));
  EXPECT_EQ(WTERMSIG(r.run.status), SIGABRT);
  ASSERT_EQ(list_dir(r.run.pending(), ".qncrash").size(), 1u);  // the abort adds no second record
  ASSERT_TRUE(r.record.complete);
  EXPECT_EQ(r.record.value("signal"), "1073741845");
  EXPECT_EQ(r.record.value("signal_name"), "LANE_WATCHDOG");
  EXPECT_EQ(hex_value(r.record.value("thread")), r.stuck);
  EXPECT_EQ(r.record.value("lane"), "1");
  std::string functions = frames_to_functions(r.record);
  EXPECT_NE(functions.find("crash_test_stuck_spin"), std::string::npos) << functions;
  char state[128];
  snprintf(state, sizeof state, "lane watchdog: thread %llu state Running (2), wait reason ",
           (unsigned long long)r.stuck);
  EXPECT_NE(r.record.log_tail.find(state), std::string::npos) << r.record.log_tail;
}

TEST(CrashStuckLane, NoThreadDescribesTheCaller) {
  FORK_TEST_START();
  StuckResult r = run_stuck(STUCK_NONE);
  ASSERT_TRUE(WIFSIGNALED(r.run.status));
  EXPECT_EQ(WTERMSIG(r.run.status), SIGABRT);
  ASSERT_TRUE(r.record.complete);
  EXPECT_EQ(hex_value(r.record.value("thread")), r.caller);
  EXPECT_EQ(r.record.value("lane"), "0");
  EXPECT_EQ(r.record.log_tail.find("lane watchdog: thread"), std::string::npos);
  std::string functions = frames_to_functions(r.record);
  EXPECT_NE(functions.find("stuck_child"), std::string::npos) << functions;
}

TEST(CrashStuckLane, ThreadThatDoesNotAnswerDescribesTheCaller) {
  FORK_TEST_START();
  StuckResult r = run_stuck(STUCK_BLOCKS_SIGNALS);
  ASSERT_TRUE(WIFSIGNALED(r.run.status));
  ASSERT_TRUE(r.record.complete);
  EXPECT_EQ(r.record.value("signal_name"), "LANE_WATCHDOG");
  EXPECT_EQ(hex_value(r.record.value("thread")), r.caller);
  EXPECT_EQ(r.record.value("lane"), "0");
}

TEST(CrashStuckLane, EndedThreadIsNotInTheList) {
  FORK_TEST_START();
  StuckResult r = run_stuck(STUCK_ENDED);
  ASSERT_TRUE(WIFSIGNALED(r.run.status));
  ASSERT_TRUE(r.record.complete);
  EXPECT_EQ(hex_value(r.record.value("thread")), r.caller);
  char line[128];
  snprintf(line, sizeof line, "lane watchdog: thread %llu state: not in the process's thread list",
           (unsigned long long)r.stuck);
  EXPECT_NE(r.record.log_tail.find(line), std::string::npos) << r.record.log_tail;
}

TEST(CrashStuckLane, SnapshotOfAnotherThread) {
  FORK_TEST_START();
  SKIP_SPIN_CAPTURE_UNDER_TSAN();
  ChildRun run = run_child([](const std::string&) {
    crash_handlers_install();
    std::atomic<u64> tid{0};
    std::thread t([&] {
      tid = (u64)syscall(SYS_gettid);
      crash_test_stuck_spin();
    });
    while (!g_stuck_ready.load()) {
    }
    u64 frames[32];
    int code = 0;
    if (os_thread_stack_snapshot_of(0, frames, 32) != 0) code = 1;
    if (os_thread_stack_snapshot_of((u64)syscall(SYS_gettid), frames, 32) != 0) code = 2;
    u32 n = os_thread_stack_snapshot_of(tid, frames, 32);
    if (n == 0 || n > 32) code = 3;
    bool named = false;
    u32 modules = os_crash_modules_scan();
    for (u32 i = 0; i < n && !named; i++)
      for (u32 k = 0; k < modules; k++) {
        const CrashModule* m = os_crash_module(k);
        char name[128];
        u64 displacement = 0;
        if (frames[i] >= m->base && frames[i] - m->base < m->size &&
            os_crash_symbol(m, frames[i], name, sizeof name, &displacement) &&
            strcmp(name, "crash_test_stuck_spin") == 0)
          named = true;
      }
    if (!named && !code) code = 4;
    if (os_thread_stack_snapshot_of(tid, frames, 1) != 1 && !code) code = 5;
    if (os_thread_run_state_of(tid) != 1 && !code) code = 6;
    _exit(code);  // the spinning thread ends with the process
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// The whole path: lane 1 never reaches the barrier, the watchdog of lane 0 ends the process
// after its period with a record that holds lane 1's stack.
TEST(CrashStuckLane, WatchdogEndsTheProcessWithTheStuckLanesStack) {
  FORK_TEST_START();
  SKIP_SPIN_CAPTURE_UNDER_TSAN();
  ChildRun run = run_child([](const std::string& dir) {
    unsetenv("QN_WATCHDOG_S");
    if (!crash_capture_init()) _exit(91);
    static LaneBarrier barrier;
    static ThreadContext lanes[2];
    tctx_create(&lanes[0], 0, 2, &barrier, nullptr, 1 << 20, 1 << 16);
    tctx_bind_lane(&lanes[0]);
    std::atomic<u64> tid{0};
    std::thread stuck([&] {
      tctx_create(&lanes[1], 1, 2, &barrier, nullptr, 1 << 20, 1 << 16);
      tctx_bind_lane(&lanes[1]);
      tid = (u64)syscall(SYS_gettid);
      crash_test_stuck_spin();
    });
    while (!g_stuck_ready.load()) {
    }
    FILE* f = fopen((dir + "/tids").c_str(), "w");
    fprintf(f, "%llx\n", (unsigned long long)tid.load());
    fclose(f);
    lane_watchdog_configure(2, 1);
    lane_barrier_wait(&barrier, 2, "the test barrier", nullptr, 0);
    _exit(92);  // the barrier never opens
  });
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  auto records = list_dir(run.pending(), ".qncrash");
  ASSERT_EQ(records.size(), 1u);
  ParsedRecord r = parse_record(read_whole_file(records[0]));
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.value("signal_name"), "LANE_WATCHDOG");
  unsigned long long stuck = 0;
  ASSERT_EQ(sscanf(read_whole_file(run.dir + "/tids").c_str(), "%llx", &stuck), 1);
  EXPECT_EQ(hex_value(r.value("thread")), stuck);
  EXPECT_EQ(r.value("lane"), "1");
  std::string functions = frames_to_functions(r);
  EXPECT_NE(functions.find("crash_test_stuck_spin"), std::string::npos) << functions;
  EXPECT_NE(r.log_tail.find("lane watchdog: lane 1 has not arrived"), std::string::npos) << r.log_tail;
  // The watchdog's own sample of the late lane, taken through the snapshot.
  EXPECT_NE(r.log_tail.find("lane watchdog: lane 1 stack "), std::string::npos) << r.log_tail;
}

}  // namespace
