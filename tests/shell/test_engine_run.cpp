// Start-up, the frame and shutdown: the test app as a process (lanes, hooks, temp arenas, rate,
// SIGINT, the session log) and the engine in a child of this test (the quit rule).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/os_clock.h"
#include "base/os_sync.h"
#include "engine/core/host.h"
#include "engine/core/qn_command_registry.h"
#include "lib/multicore_runtime.h"
#include "shell/engine_child.h"
#include "shell/qn_engine.h"
#include "shell/shell_test_util.h"

// This test program is an app too: the engine it links calls these.
const QnAppConfig qn_app_config = {};
static int g_quit_in_frame = -1;
static int g_shutdowns;
void app_register_types() {}
// Set by the host channel tests: one FROM_HOST message of 8 bytes.
int g_test_host_schema;
const QnHostSchemaEntry* app_host_schema(u32* count) {
  static const QnHostSchemaEntry k_schema[1] = {{7, 8, 1}};
  *count = g_test_host_schema ? 1 : 0;
  return g_test_host_schema ? k_schema : nullptr;
}
u64 app_state_size() { return 64; }
void app_init(QnContext*) {}
void app_frame(QnContext* ctx) {
  if (g_quit_in_frame >= 0 && (int)ctx->frame_index == g_quit_in_frame && ctx->app_state) qn_request_quit();
}
void app_shutdown(QnContext*) { g_shutdowns++; }

namespace {

TEST(ShellRun, ThreeLanesNoGpuUntilSigint) {
  AppRun run = run_test_app({"--no-gpu", "--lanes", "3"}, 0, {}, 12);
  ASSERT_EQ(run.exit_code, 0) << run.console;

  // app_init once per lane, all before any frame, with the app state published and zeroed.
  auto inits = lines_starting(run, "init ");
  ASSERT_EQ(inits.size(), 3u);
  std::set<long> slots;
  int mains = 0;
  for (auto& l : inits) {
    slots.insert(field(l, "slot"));
    mains += (int)field(l, "main");
    EXPECT_EQ(field(l, "state_zero"), 1) << l;
    EXPECT_EQ(field(l, "lanes"), 3) << l;
  }
  EXPECT_EQ(slots, (std::set<long>{0, 1, 2}));
  EXPECT_EQ(mains, 1);

  // app_frame on every lane each frame; every lane's temp arena empty at frame start; the
  // inits all finished before the first frame (the second barrier).
  auto frames = lines_starting(run, "frame ");
  std::map<long, std::set<long>> lanes_of_frame;
  for (auto& l : frames) {
    lanes_of_frame[field(l, "index")].insert(field(l, "slot"));
    EXPECT_EQ(field(l, "used"), 0) << l;
    EXPECT_EQ(field(l, "inits"), 3) << l;
  }
  ASSERT_FALSE(lanes_of_frame.empty());
  long last = lanes_of_frame.rbegin()->first;
  EXPECT_EQ((long)lanes_of_frame.size(), last + 1);
  for (auto& [index, s] : lanes_of_frame) EXPECT_EQ(s.size(), 3u) << "frame " << index;
  // The interrupt came once frame 11 had begun; the frame it lands in is the last.
  EXPECT_GE(last + 1, 12);

  // app_shutdown once, on the main thread, after the last frame.
  auto shutdowns = lines_starting(run, "shutdown");
  ASSERT_EQ(shutdowns.size(), 1u);
  EXPECT_EQ(run.hook_lines.back(), shutdowns[0]);
  EXPECT_EQ(field(shutdowns[0], "main"), 1);
  EXPECT_EQ(field(shutdowns[0], "frames"), last + 1);
  EXPECT_EQ(field(shutdowns[0], "running"), 0);

  // The session log holds the start-up lines.
  const std::string& log = run.session_log;
  EXPECT_NE(log.find("Starting with 3 lanes of"), std::string::npos) << log;
  EXPECT_NE(log.find("lanes: 3 (--lanes)"), std::string::npos) << log;
}

TEST(ShellRun, TimeAndFrameIndexAdvance) {
  AppRun run = run_test_app({"--no-gpu", "--lanes", "1", "--uncapped"}, 0, {{"QN_TEST_APP_QUIT_IN_FRAME", "5"}});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  auto frames = lines_starting(run, "frame ");
  ASSERT_EQ(frames.size(), 7u);  // a quit raised inside frame 5 ends after frame 6
  double time = 0;
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(field(frames[i], "index"), (long)i);
    EXPECT_NEAR(field_f(frames[i], "time"), time, 1e-5) << frames[i];
    time += field_f(frames[i], "dt");
  }
  EXPECT_EQ(field_f(frames[0], "time"), 0.0);
}

TEST(ShellRun, SplashStampIsAnnouncedAtStartUp) {
  for (const char* stamp : {"1", "0"}) {
    SCOPED_TRACE(stamp);
    AppRun run = run_test_app({"--offscreen", "--lanes", "1"}, 0,
                              {{"QN_TEST_SPLASH", stamp}, {"QN_TEST_APP_QUIT_IN_FRAME", "1"}});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    bool announced = run.console.find("splash: required by this build's stamp") != std::string::npos;
    EXPECT_EQ(announced, stamp[0] == '1') << run.console;
  }
}

TEST(ShellRun, RequiredXrWithoutGpu) {
  AppRun run = run_test_app({"--no-gpu", "--lanes", "2", "--xr"}, 0);
  EXPECT_EQ(run.exit_code, 1) << run.console;
  EXPECT_NE(run.console.find("xr: QnAppConfig.xr is REQUIRED, but the app runs without a GPU; exiting"),
            std::string::npos)
      << run.console;
  EXPECT_EQ(lines_starting(run, "init ").size(), 2u);
  EXPECT_EQ(lines_starting(run, "frame ").size(), 0u);
  EXPECT_EQ(lines_starting(run, "shutdown").size(), 1u);
  // --no-xr wins over --xr.
  run = run_test_app({"--no-gpu", "--lanes", "1", "--xr", "--no-xr", "--uncapped"}, 0,
                     {{"QN_TEST_APP_QUIT_IN_FRAME", "0"}});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(lines_starting(run, "frame ").size(), 2u);
}

// The engine inside a child process of this test; the number of frames run, or 101 and more
// when a step failed.
int engine_child_frames(int quit_in_frame, int quit_before_frame, const std::string& dir) {
  g_quit_in_frame = quit_in_frame;
  if (!engine_start_no_gpu("2", dir)) return 101;
  if (qn_context() == nullptr) return 102;
  int frames = 0;
  while (qn_running() && frames < 50) {
    if (frames == quit_before_frame) qn_request_quit();
    qn_frame(0.01f);
    frames++;
  }
  qn_shutdown();
  if (qn_context() != nullptr || g_shutdowns != 1 || (int)qn_frames_done() != frames) return 103;
  return frames;
}

// The exit code of the child is the number of frames run; its session log goes to a folder of
// its own, removed before it ends.
[[noreturn]] void run_engine_child(int quit_in_frame, int quit_before_frame) {
  int code;
  {
    TempDir dir{"qn_shell"};
    code = engine_child_frames(quit_in_frame, quit_before_frame, dir.path);
  }
  _exit(code);
}

TEST(ShellQuitRuleDeathTest, QuitBeforeFrameEndsAfterIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Requested before frame 3 starts: frames 0..3 run.
  EXPECT_EXIT(run_engine_child(-1, 3), testing::ExitedWithCode(4), "");
}

TEST(ShellQuitRuleDeathTest, QuitInsideFrameEndsAfterTheNext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Requested during app_frame of frame 3: frames 0..4 run.
  EXPECT_EXIT(run_engine_child(3, -1), testing::ExitedWithCode(5), "");
}

// A host lane held in a device wait before the frame starts (as a software GPU's frame fence holds
// it under load) is not a stuck frame: the app lanes at the frame-start barrier keep waiting. The
// watchdog runs on a clock that moves only by the lanes' sleep slices while the host is held, so
// twenty seconds of waiting pass at once; a debug command stands in for the device wait, which a
// run without a GPU does not have.
i64 g_skipped_ns;
i32 g_stalling;
i32 g_stall_slices;
u64 stall_now_ns() { return os_now_ns() + (u64)__atomic_load_n(&g_skipped_ns, __ATOMIC_ACQUIRE); }
void stall_wait_slice(i32* word, i32 expected, u64 timeout_us) {
  if (!__atomic_load_n(&g_stalling, __ATOMIC_ACQUIRE)) {
    os_futex_wait_timeout(word, (u32)expected, timeout_us < 1000 ? timeout_us : 1000);
    return;
  }
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != expected) return;
  __atomic_add_fetch(&g_skipped_ns, (i64)timeout_us * 1000, __ATOMIC_ACQ_REL);
  __atomic_add_fetch(&g_stall_slices, 1, __ATOMIC_ACQ_REL);
}
u32 stall_run_state(u64) { return 2; }  // the host sleeps in its device wait
b32 stall_cpu_times(u64, u64* user, u64* kernel) {
  *user = *kernel = 0;
  return 1;
}
u32 stall_stack(u64, u64*, u32) { return 0; }
void stall_abort(u64) { _exit(77); }
void stall_command(QnCommandContext*, u64) {
  __atomic_store_n(&g_stalling, 1, __ATOMIC_RELEASE);
  while (__atomic_load_n(&g_stall_slices, __ATOMIC_ACQUIRE) < 20) os_thread_yield();
  __atomic_store_n(&g_stalling, 0, __ATOMIC_RELEASE);
}

// Exit code 3: the frames ran on after the held wait; 77: the watchdog ended the run.
[[noreturn]] void run_stalled_host_child() {
  int code = 0;
  {
    TempDir dir{"qn_shell"};
    unsetenv("QN_WATCHDOG_S");
    if (!engine_start_no_gpu("2", dir.path)) _exit(101);
    LaneWatchdogProbes probes = {stall_run_state, stall_cpu_times, stall_stack, stall_abort, stall_now_ns, stall_wait_slice};
    lane_watchdog_set_probes(&probes);
    qn_command_register("test_stall", stall_command, 0);
    qn_frame(0.01f);
    qn_command_post("test_stall", "", nullptr, 0);
    qn_frame(0.01f);
    qn_frame(0.01f);
    code = __atomic_load_n(&g_stall_slices, __ATOMIC_ACQUIRE) >= 20 ? 3 : 102;
    qn_shutdown();
  }
  _exit(code);
}

TEST(ShellFrameStartWatchDeathTest, HostDeviceWaitIsNotAStuckFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_stalled_host_child(), testing::ExitedWithCode(3), "");
}

}  // namespace
