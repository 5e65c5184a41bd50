// The engine's services in a run: debug commands drained by the frame, the recording flags and
// recordings, the perf window and the GPU memory report, the progress channel's first frame,
// the host channel, and the upload services with their settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/asset.h"
#include "engine/core/host.h"
#include "engine/core/perf_stats.h"
#include "engine/core/qn_command_registry.h"
#include "engine/core/qn_progress.h"
#include "engine/rendering/quality_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "shell/qn_debug_commands.h"
#include "shell/qn_engine.h"
#include "shell/qn_upload_services.h"
#include "shell/engine_child.h"
#include "shell/shell_test_util.h"

// Set: this program's app declares a host schema of one entry (test_engine_run.cpp).
extern int g_test_host_schema;

namespace {

// ---- the engine inside a child of this test --------------------------------------------------

#define CHILD_CHECK(cond, code, text)                                                  \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      fprintf(stderr, "check failed: %s\n%s\n", #cond, std::string(text).c_str());    \
      return code;                                                                     \
    }                                                                                  \
  } while (0)

// Plain substring test, used for log and console text alike. An empty part is found in any text,
// so callers pass the words they really expect.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value after "name=" up to the next blank.
std::string value_after(const std::string& line, const std::string& name) {
  size_t at = line.find(name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  // When the value is the last one on the line, find gives npos; npos minus at is still larger
  // than what remains, and substr cuts the length to the end of the line.
  return line.substr(at, line.find(' ', at) - at);
}

TEST(EngineCommandsDeathTest, FrameDrainsFrameReportAndPerfWindow) {
  // The threadsafe style starts the test program again for the child and runs this test's body up
  // to the death statement, instead of forking a process that may already hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each check in the outer body returns its own number, so a child that fails ends with a status
  // that names the check. Only a body that reaches its final return 0 meets ExitedWithCode(0).
  EXPECT_EXIT(engine_child([] {
                for (int i = 0; i < 3; i++) qn_frame(0.01f);
                // The drain runs before the frame is pushed: three recorded frames.
                std::string log = logged([] {
                  // Posting only queues the command. Its output appears when qn_frame drains the
                  // queue, so both calls must sit inside the same logged block.
                  qn_command_post("frame_report", "", nullptr, 0);
                  qn_frame(0.01f);
                });
                CHILD_CHECK(has(log, "frame_report: frames 3 qn_frame_avg "), 1, log);
                CHILD_CHECK(has(log, " budget 16.67 over "), 2, log);
                // The id returned by the post is the key to the result. The result can be read
                // only after the next frame has run the handler.
                u32 bad = qn_command_post("frame_report", "x", nullptr, 0);
                qn_frame(0.01f);
                QnCommandResult r;
                // The read is tested first because r is uninitialised until a successful read
                // fills it; the && keeps r.ok from being looked at otherwise.
                CHILD_CHECK(qn_command_result_read(bad, &r) && !r.ok, 3, "");
                CHILD_CHECK(std::string(r.text) == "frame_report: expected a frame count", 4, r.text);

                // perf_window 1 reports after the next frame: one frame, so every statistic of a
                // series is that frame's value.
                log = logged([] {
                  qn_command_post("perf_window", "1", nullptr, 0);
                  qn_frame(0.01f);
                });
                CHILD_CHECK(has(log, "perf_window: measuring 1 frames"), 5, log);
                CHILD_CHECK(has(log, "=== perf stats (1 frames after 0 warmup) ==="), 6, log);
                // The newline and the two blanks pin the match to the start of a row, so "dt: "
                // inside another row's text is not taken for this series.
                size_t at = log.find("\n  dt: ");
                CHILD_CHECK(at != std::string::npos, 7, log);
                // Cuts the row out without its newlines. With the first newline at 40 and the next
                // at 70, this takes 29 characters from 41, which ends at 69.
                std::string line = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
                std::string avg = value_after(line, "avg");
                // 0.01f is slightly below 0.01, so the 10 ms frame may print as 10, as 10.0 with
                // more digits or as 9.99 with more digits, depending on how the value is scaled
                // and rounded.
                CHILD_CHECK(avg == "10" || avg.rfind("10.0", 0) == 0 || avg.rfind("9.99", 0) == 0, 8, line);
                CHILD_CHECK(value_after(line, "min") == avg && value_after(line, "max") == avg &&
                                value_after(line, "p50") == avg,
                            9, line);
                CHILD_CHECK(has(log, "\n  gpu mem: avg=0 B"), 10, log);
                // Out of range: refused, and the finished window stays finished.
                log = logged([] {
                  // The two requests fail at different depths: 3001 is a number and is refused by
                  // perf_window_begin, one past its upper limit, while the empty argument is
                  // refused by the command itself. The messages below differ for that reason.
                  qn_command_post("perf_window", "3001", nullptr, 0);
                  qn_command_post("perf_window", "", nullptr, 0);
                  qn_frame(0.01f);
                });
                CHILD_CHECK(has(log, "perf_window_begin: 3001 frames is outside 1..3000"), 11, log);
                CHILD_CHECK(has(log, "perf_window: expected a frame count in 1..3000, got ''"), 12, log);
                CHILD_CHECK(!has(log, "=== perf stats"), 13, log);
                return 0;
              }),
              testing::ExitedWithCode(0), "");
}

// ---- the system registry, the pixel-ratio cap, the --fixed-dt hold, device loss ----------------

TEST(EngineRegistry, WithoutAContextNothingIsFound) {
  int value = 0;
  qn_system_register("EngineRegistryProbe", &value);
  EXPECT_EQ(qn_system_find("EngineRegistryProbe"), nullptr);
}

TEST(EngineRegistryDeathTest, ReplacesByNameAndStopsWhenFull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Static, so that the lambdas below can name them without capturing anything. Only their
  // addresses matter; the values are not read.
  static int a, b;
  EXPECT_EXIT(engine_child([] {
                // The engine may have registered systems of its own by now, so the slot count is
                // compared with this starting value and not with a fixed number.
                u32 before = qn_context()->registry_count;
                CHILD_CHECK(qn_system_find("Probe") == nullptr, 1, "");
                qn_system_register("Probe", &a);
                CHILD_CHECK(qn_system_find("Probe") == &a, 2, "");
                qn_system_register("Probe", &b);  // the same name replaces, it takes no slot
                CHILD_CHECK(qn_system_find("Probe") == &b, 3, "");
                CHILD_CHECK(qn_context()->registry_count == before + 1, 4, "");
                // Names are compared with their case: "probe" does not find the entry "Probe".
                CHILD_CHECK(qn_system_find("probe") == nullptr, 5, "");
                return 0;
              }),
              testing::ExitedWithCode(0), "");
  EXPECT_DEATH(engine_child([] {
                 char name[32];
                 // Starts at the current count, so exactly the free slots are filled. The index in
                 // the name makes each one new; a repeated name would replace an entry and leave
                 // the table short of full.
                 for (u32 i = qn_context()->registry_count; i < QN_REGISTRY_CAPACITY; i++) {
                   // One buffer serves for all the names, so the table fills only if the registry
                   // keeps the text itself and not the pointer to it.
                   snprintf(name, sizeof name, "Probe%u", i);
                   qn_system_register(name, &a);
                 }
                 // A full table still works: the last entry that fits can be looked up. It is the
                 // next new name that trips the assert.
                 CHILD_CHECK(qn_system_find(name) == &a, 1, name);
                 qn_system_register("OneTooMany", &b);
                 // Reached only if the assert did not fire. The child then exits without the
                 // expected message and EXPECT_DEATH fails.
                 return 2;
               }),
               "assert triggered: engine system registry full \\(64 slots\\)");
}

// The cap works on the scaled area, width times height times the ratio squared. In the row with
// both caps, 1.5 would give 921600 * 2.25 = 2073600 pixels, more than 2000000, so the ratio falls
// to sqrt(2000000 / 921600), about 1.4731. In the row exactly at the limit, 1000000 * 4 equals
// 4000000 and the ratio stays 2.
TEST(EngineDpr, CapsByRatioThenByPixels) {
  struct Case {
    f32 max_dpr;
    u32 max_pixels;
    f32 ratio;
    u32 width, height;
    f32 expect;
  } cases[] = {
      {0, 0, 2.0f, 1280, 720, 2.0f},                  // no caps
      {1.5f, 0, 2.0f, 1280, 720, 1.5f},               // the ratio cap
      {1.5f, 0, 1.0f, 1280, 720, 1.0f},               // below it
      {0, 1000000, 2.0f, 1000, 1000, 1.0f},           // the pixel cap: sqrt(pixels / area)
      {0, 4000000, 2.0f, 1000, 1000, 2.0f},           // exactly at it
      {1.5f, 2000000, 2.0f, 1280, 720, 1.4731391f},  // both, the ratio cap first
      {0, 1000000, 2.0f, 0, 720, 2.0f},               // no area, no pixel cap
      {-1.0f, 0, 2.0f, 1280, 720, 2.0f},              // a negative ratio cap is none
  };
  for (const Case& c : cases) {
    // The caps are stored globally and qn_capped_dpr reads them, so they are set anew before each
    // query; one case's caps would otherwise reach the next.
    qn_set_dpr_caps(c.max_dpr, c.max_pixels);
    EXPECT_NEAR(qn_capped_dpr(c.ratio, c.width, c.height), c.expect, 1e-5f)
        << c.max_dpr << " " << c.max_pixels << " " << c.width << "x" << c.height;
  }
  // Zero means no cap for both values. This leaves the process without caps for the tests that run
  // after this one.
  qn_set_dpr_caps(0, 0);
}

TEST(EngineFixedDtDeathTest, HoldsWhileLoadsAreInFlightAndReportsTheHold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(engine_child([] {
                std::string log = logged([] { CHILD_CHECK(!qn_fixed_dt_hold(), 1, ""); return 0; });
                // Nothing has been held yet, so there is no hold to report and the log must stay
                // empty.
                CHILD_CHECK(log.empty(), 2, log);
                // A request nobody steps stays queued: the loads are in flight.
                AssetSystemCreateDesc d = {};
                d.reserve_size = QN_MB(8);
                d.lane_reserve_size = QN_MB(8);
                AssetSystem* assets = asset_system_create(&d);
                // Creating the asset system also registers it under this name. The entry is how
                // the shell finds the loads, which is why replacing it with null further down is
                // enough to end the hold.
                CHILD_CHECK(assets && qn_system_find("AssetSystem") == assets, 3, "");
                AssetRequestDesc r = {};
                r.path = "never/stepped.qnb";
                asset_request(assets, &r);
                CHILD_CHECK(qn_loads_in_flight(), 4, "");
                // Each call made while loads are in flight counts as one held frame. These three
                // calls are the "3 frames" in the report.
                for (int i = 0; i < 3; i++) CHILD_CHECK(qn_fixed_dt_hold(), 5, "");
                // The loads settle (the system goes away): the hold ends with its report, once.
                qn_system_register("AssetSystem", nullptr);
                log = logged([] {
                  CHILD_CHECK(!qn_fixed_dt_hold(), 6, "");
                  CHILD_CHECK(!qn_fixed_dt_hold(), 7, "");
                  return 0;
                });
                CHILD_CHECK(has(log, "--fixed-dt: game time held 3 frames ("), 8, log);
                // The first and the last match are at the same place only when the text occurs
                // once, so the second call after the hold did not report again.
                CHILD_CHECK(log.find("--fixed-dt") == log.rfind("--fixed-dt"), 9, log);
                return 0;
              }),
              testing::ExitedWithCode(0), "");
}

TEST(EngineDeviceLostDeathTest, ReportsStopsAndSetsExitCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(engine_child([] {
                CHILD_CHECK(qn_running(), 1, "");
                // The shutdown returns to its caller: it logs, clears the running state and stores
                // the exit code, and the checks below go on in the same process.
                std::string log = logged([] { qn_device_lost_shutdown(); });
                CHILD_CHECK(has(log, "gpu device lost: shutting down"), 2, log);
                CHILD_CHECK(has(log, "gpu device lost: reason "), 3, log);
                CHILD_CHECK(has(log, "; upscaler "), 4, log);
                CHILD_CHECK(!qn_running(), 5, "");
                // This is the code stored for the run. The child itself still ends with 0, which
                // here means that the checks passed.
                CHILD_CHECK(qn_exit_code() == 1, 6, "");
                return 0;
              }),
              testing::ExitedWithCode(0), "");
}

// ---- the renderer's quality inputs ---------------------------------------------------------

// Starts the quality controller of a renderer record of our own (its start needs no device) and
// hands back what the shell's installed callback reports: 1 with a context, 0 without, -1 when no
// callback is installed at all.
struct QualityStart {
  int answer;
  b32 controller_off;
  RendererQualityInputs in;
};
// The result starts as -1 with zeroed inputs and changes only when a callback is installed. That
// keeps "no callback" apart from a callback that answers 0. What is read through q is copied into
// out before the record is freed.
QualityStart quality_start() {
  RendererInitDesc d = {};
  RendererState* r = renderer_probe_quality_start(&d);
  const RendererQualityState* q = renderer_probe_quality(r);
  QualityStart out = {-1, q->controller_off, {}};
  if (q->inputs) out.answer = q->inputs(q->inputs_user, &out.in) ? 1 : 0;
  renderer_probe_free(r);
  return out;
}

TEST(EngineQualityInputs, WithoutAContextTheControllerStaysOff) {
  // The test process itself never publishes a context.
  ASSERT_EQ(qn_context(), nullptr);
  QualityStart s = quality_start();
  // 0 and not -1: the callback is installed and was called, but it had no context to report from.
  EXPECT_EQ(s.answer, 0);
  EXPECT_TRUE(s.controller_off);
}

TEST(EngineQualityInputsDeathTest, TheRendererReadsTheContextCapAndLastFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(engine_child([] {
                qn_set_frame_rate(48.0f);
                qn_set_focused(0);
                qn_frame(0.01f);  // the frame hands the focus to the context
                // The last frame's CPU time, not an average over the held frames.
                perf_frame_record(10.0f, 1.0f, 0.0f);
                perf_frame_record(10.0f, 7.5f, 0.0f);
                QualityStart s = quality_start();
                CHILD_CHECK(s.answer == 1, 1, std::to_string(s.answer));
                CHILD_CHECK(s.in.graphics_mode == QN_GRAPHICS_NONE, 2, std::to_string(s.in.graphics_mode));
                CHILD_CHECK(s.controller_off, 3, "another graphics mode runs no controller");
                CHILD_CHECK(s.in.focused == 0, 4, "");
                CHILD_CHECK(s.in.frame_rate_cap == 48.0f, 5, std::to_string(s.in.frame_rate_cap));
                CHILD_CHECK(s.in.cpu_ms == 7.5f, 6, std::to_string(s.in.cpu_ms));
                CHILD_CHECK(s.in.gpu_ms == 0.0f && !s.in.assets_busy, 7, "no GPU, no asset system");
                qn_set_focused(1);
                qn_frame(0.01f);
                // A fresh start reads the inputs again. The focus set above shows up only because
                // another frame ran in between.
                CHILD_CHECK(quality_start().in.focused == 1, 8, "");
                return 0;
              }),
              testing::ExitedWithCode(0), "");
}

// ---- the GPU memory report on a tracker of our own --------------------------------------------

PerfGpuMemorySnapshot g_fake_snapshot;
// Gives out the global snapshot, since the callback has no user pointer to carry one. The copy is
// shallow: out->entries points at the test's own array, which therefore has to be static. Nothing
// is taken from the arena.
b32 fake_memory_snapshot(PerfGpuMemorySnapshot* out, Arena*) {
  *out = g_fake_snapshot;
  return 1;
}

struct GpuMemoryReportTest : OneLaneTest {
  // The source binding is global. Without the unbind, a later report would still go through the
  // fake callback.
  void TearDown() override {
    perf_sources_bind(nullptr);
    OneLaneTest::TearDown();
  }
};

TEST_F(GpuMemoryReportTest, GroupsByLabelPointerAndKindLargestFirst) {
  // Two texts equal in content at two addresses must stay two rows.
  static char label_a[] = "mesh";
  static char label_b[] = "mesh";
  static const char* shadow = "shadow";
  static u8 cpu_bytes[16];
  // The numbers are the kind, then the allocated, resident and used bytes. A null last pointer
  // makes the report print resident=n/a; with a pointer the resident size is printed even when it
  // is 0. Kinds 0 to 3 appear as buffer, texture, render_target and depth.
  static const PerfGpuMemoryEntry entries[] = {
      {label_a, 0, 1000, 0, 0, nullptr},
      {label_b, 0, 3000, 0, 0, nullptr},
      {label_a, 0, 500, 0, 0, nullptr},            // joins the first row
      {label_a, 1, 200, 0, 0, nullptr},            // same label, another kind: its own row
      {shadow, 2, 4000, 2000, 1000, cpu_bytes},    // resident known: percentage of resident
      {nullptr, 0, 99999, 0, 0, nullptr},          // a free slot
      {"counted", 0, 0, 0, 64, nullptr},           // nothing allocated: not printed
      {"no_divisor", 3, 8, 0, 16, cpu_bytes},      // resident known but 0: no percentage
  };
  // The totals are given separately and do not match the entries: the live rows add up to 8708
  // bytes, yet the report must print 10000 bytes, which is 9.77 KB. It takes the total from the
  // snapshot and does not sum the rows.
  g_fake_snapshot = {10000, 2000, 1064, 123456, (u32)(sizeof entries / sizeof entries[0]), entries};
  PerfSources sources = {};
  sources.memory_snapshot = fake_memory_snapshot;
  perf_sources_bind(&sources);
  std::string log = logged([] { gpu_memory_report(); });

  EXPECT_TRUE(has(log, "=== gpu memory stats ===\n")) << log;
  EXPECT_TRUE(has(log, "process footprint (xcode): ")) << log;
  size_t shadow_at = log.find("  [render_target] shadow allocated=");
  size_t b_at = log.find("  [buffer] mesh allocated=2.93 KB resident=n/a\n");
  // The two label_a buffers were joined: 1000 + 500 = 1500 bytes, divided by 1024, is 1.46 KB. The
  // row of label_b keeps its own 3000 bytes, 2.93 KB.
  size_t a_at = log.find("  [buffer] mesh allocated=1.46 KB resident=n/a\n");
  size_t tex_at = log.find("  [texture] mesh allocated=200 B resident=n/a\n");
  // These must be ASSERTs: npos is the largest value, so a missing row would make the order
  // comparisons below misleading.
  ASSERT_NE(shadow_at, std::string::npos) << log;
  ASSERT_NE(b_at, std::string::npos) << log;
  ASSERT_NE(a_at, std::string::npos) << log;
  ASSERT_NE(tex_at, std::string::npos) << log;
  // The rows follow their summed sizes: 4000, 3000, 1500 and 200 bytes.
  EXPECT_LT(shadow_at, b_at);
  EXPECT_LT(b_at, a_at);
  EXPECT_LT(a_at, tex_at);
  EXPECT_TRUE(has(log, "gpu allocated: 9.77 KB\n")) << log;
  EXPECT_TRUE(has(log, " allocated=3.91 KB resident=1.95 KB used=1000 B (50.0%)\n")) << log;
  EXPECT_FALSE(has(log, "counted")) << log;
  EXPECT_TRUE(has(log, "  [depth] no_divisor allocated=8 B resident=0 B used=16 B\n")) << log;
  EXPECT_TRUE(has(log, "\n========================")) << log;
}

// ---- recording flags and recordings ---------------------------------------------------------------

// A recorder that records nothing but remembers what it was asked.
struct FakeRecorders {
  int begun = 0, frames = 0, ended = 0, saves = 0;
  std::string saved_path;
  f32 saved_seconds = 0;
  bool stopped = false;
  u8 objects[8];
};
FakeRecorders g_fake;

// Gives eight begins in a row eight different addresses before it wraps, so the engine can tell
// its recorders apart. begun counts only the requests that got as far as the backend.
VideoRecorder* fake_begin(const VideoRecordDesc*, AudioMixOutput*, u32) {
  return (VideoRecorder*)&g_fake.objects[g_fake.begun++ % 8];
}
// Called once for each running recorder, so one engine frame with four recordings adds 4.
void fake_frame(VideoRecorder*, f32) { g_fake.frames++; }
b32 fake_save(VideoRecorder*, const char* path, f32 seconds) {
  g_fake.saves++;
  // Kept as a std::string, so the test can compare the path after the handler's own text is gone.
  g_fake.saved_path = path;
  g_fake.saved_seconds = seconds;
  return 1;
}
b32 fake_stopped(VideoRecorder*) { return g_fake.stopped; }
void fake_end(VideoRecorder*) { g_fake.ended++; }

struct RecordingTest : OneLaneTest {
  std::vector<std::string> args;
  std::vector<char*> argv;
  void SetUp() override {
    OneLaneTest::SetUp();
    g_fake = FakeRecorders{};
    // Static because the engine is handed its address and uses it after SetUp has returned.
    static const QnVideoBackend fake = {fake_begin, fake_frame, fake_save, fake_stopped, fake_end};
    qn_video_set_backend(&fake);
  }
  // The order matters. The GPU frame is closed first so that ends are not put off, then the
  // recordings end while the fake is still installed, and only then is the backend taken out. The
  // command line is cleared because argv points into this fixture, and the exit code because some
  // tests leave it at 1.
  void TearDown() override {
    qn_video_set_gpu_frame_open(0);
    qn_video_end_all_at_shutdown();
    qn_video_set_backend(nullptr);
    qn_set_command_line(0, nullptr);
    qn_set_exit_code(0);
    OneLaneTest::TearDown();
  }
  // The strings and the pointers are members because the engine is given argv and reads flags from
  // it later in the test. "game" takes the program name's place, so the flags start at index 1.
  void command_line(std::vector<std::string> a) {
    args = std::move(a);
    args.insert(args.begin(), "game");
    argv.clear();
    // The pointers are taken only after the insert. Inserting moves the strings, and a short
    // string keeps its characters inside the object, so earlier pointers would be stale.
    for (auto& s : args) argv.push_back(s.data());
    qn_set_command_line((i32)argv.size(), argv.data());
  }
  // Runs a handler as the drain would and returns {ok, result text}.
  std::pair<bool, std::string> run(QnCommandHandler handler, const char* args_text, u64 user = 0) {
    QnCommandResult result = {};
    // Success is the starting value, so a handler reports only failure. The text is copied into
    // the returned string before the local result goes away.
    result.ok = 1;
    QnInputSnapshot events = {};
    QnCommandContext ctx = {&events, args_text, 0, 0, 0, 1.0f, &result, nullptr};
    handler(&ctx, user);
    return {result.ok != 0, result.text};
  }
};

// The table tries both ends of the fps range, an upper-case X, trailing characters, a zero height
// and a width too large for 32 bits. A refused value must be quoted in the message as it was
// typed.
TEST_F(RecordingTest, FlagValuesAreCheckedAsDocumented) {
  struct Case {
    std::vector<std::string> flags;
    bool ok;
    const char* error;
  } cases[] = {
      {{"--record-video-fps", "0"}, false, "--record-video-fps wants 1..240, got '0'"},
      {{"--record-video-fps", "241"}, false, "--record-video-fps wants 1..240, got '241'"},
      {{"--record-video-fps", "240"}, true, ""},
      {{"--record-video-fps", "30fps"}, false, "--record-video-fps wants 1..240, got '30fps'"},
      {{"--record-video-size", "1920X1080"}, true, ""},
      {{"--record-video-size", "x1080"}, false, "--record-video-size wants <w>x<h>, got 'x1080'"},
      {{"--record-video-size", "1920x0"}, false, "--record-video-size wants <w>x<h>, got '1920x0'"},
      {{"--record-video-size", "1920x1080x"}, false, "--record-video-size wants <w>x<h>, got '1920x1080x'"},
      {{"--record-video-size", "99999999999x1"}, false, "--record-video-size wants <w>x<h>, got '99999999999x1'"},
      {{"--record-video-ring", "2.5"}, true, ""},
      {{"--record-video-ring", "0"}, false, "--record-video-ring wants seconds > 0, got '0'"},
      {{"--record-video-ring", "-3"}, false, "--record-video-ring wants seconds > 0, got '-3'"},
  };
  for (auto& c : cases) {
    command_line(c.flags);
    VideoRecordDesc desc;
    b32 ok = 0;
    std::string log = logged([&] { ok = qn_record_video_parse_flags("out.mp4", &desc); });
    EXPECT_EQ((bool)ok, c.ok) << c.flags[0] << " " << c.flags[1];
    if (!c.ok) {
      EXPECT_TRUE(has(log, c.error)) << log;
    }
  }
  command_line({"--record-video-size", "1920X1080", "--record-video-fps", "240", "--record-video-ring", "2.5"});
  VideoRecordDesc desc;
  // The parser accepts a null path and passes it on as null. The demand for an output path belongs
  // to the code that starts the recording from the flags.
  ASSERT_TRUE(qn_record_video_parse_flags(nullptr, &desc));
  EXPECT_EQ(desc.path, nullptr);
  EXPECT_EQ(desc.width, 1920u);
  EXPECT_EQ(desc.height, 1080u);
  EXPECT_EQ(desc.fps, 240u);
  EXPECT_FLOAT_EQ(desc.ring_seconds, 2.5f);
}

TEST_F(RecordingTest, RecordVideoWithoutPathEndsTheRunWithCodeOne) {
  // --record-video stands last, so there is no argument left for it to take as its path.
  command_line({"--lanes", "1", "--record-video"});
  std::string log = logged([] { qn_record_video_from_flags(); });
  size_t first = log.find("--record-video wants an output path (out.mp4)");
  size_t second = log.find("video recording could not start (reason above); exiting");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  // The reason has to come before the line that says "reason above".
  EXPECT_LT(first, second);
  EXPECT_EQ(qn_exit_code(), 1);
  EXPECT_TRUE(qn_quit_requested());
  // The missing path is caught before the backend is asked for a recorder.
  EXPECT_EQ(g_fake.begun, 0);
}

TEST_F(RecordingTest, AtMostFourRecordingsAndEndsWaitForThePresent) {
  command_line({});
  VideoRecordDesc desc = {};
  VideoRecorder* r[4];
  // The assignment sits inside the ASSERT so that each handle is stored and checked in one step.
  // r[1] is needed later.
  for (auto& x : r) ASSERT_NE(x = qn_video_record_begin(&desc, nullptr), nullptr);
  std::string log = logged([&] { EXPECT_EQ(qn_video_record_begin(&desc, nullptr), nullptr); });
  EXPECT_TRUE(has(log, "video_record_begin: the engine records at most 4 videos at once")) << log;
  // The fifth request was refused by the engine's own limit and did not reach the backend.
  EXPECT_EQ(g_fake.begun, 4);
  qn_video_record_frames(0.016f);
  EXPECT_EQ(g_fake.frames, 4);

  // Asked while the GPU frame is open: ended only after the present.
  qn_video_set_gpu_frame_open(1);
  qn_video_record_end(r[1]);
  EXPECT_EQ(g_fake.ended, 0);
  // The recording leaves the active count as soon as its end is asked for, although its recorder
  // is still alive in the queue.
  EXPECT_EQ(qn_video_active_count(), 3u);
  qn_video_set_gpu_frame_open(0);
  qn_video_end_queued();
  EXPECT_EQ(g_fake.ended, 1);
  // A slot is free again.
  EXPECT_NE(qn_video_record_begin(&desc, nullptr), nullptr);
  log = logged([] { qn_video_end_all_at_shutdown(); });
  // One ended after the present and four at shutdown. The fifth begin had taken the slot that came
  // free.
  EXPECT_EQ(g_fake.ended, 5);
  EXPECT_EQ(qn_video_active_count(), 0u);
  size_t warns = 0;
  // Counts the matches. The step by one starts the next search just past the last hit, so the same
  // warning is not found again. Four warnings, one for each recording still running, and none for
  // the one that was ended in time.
  for (size_t at = 0; (at = log.find("video_record: a recording was still running at shutdown; ending it", at)) !=
                      std::string::npos;
       at++)
    warns++;
  EXPECT_EQ(warns, 4u);
}

TEST_F(RecordingTest, VideoCommands) {
  command_line({"--record-video-fps", "30"});
  bool ok = false;
  std::string text;  // plain variables: a lambda below captures them
  std::tie(ok, text) = run(qn_cmd_video_stop, "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "video_stop: nothing is recording");
  std::tie(ok, text) = run(qn_cmd_video_save, "clip.mp4:5");
  EXPECT_EQ(text, "video_save: nothing is recording");
  std::tie(ok, text) = run(qn_cmd_video_start, "");
  EXPECT_EQ(text, "video_start wants a path");

  std::tie(ok, text) = run(qn_cmd_video_start, "clip.mp4");
  EXPECT_TRUE(ok) << text;
  // A recording started by command takes the same place as one started by the flag. That is why a
  // second start is refused and why video_stop finds it.
  ASSERT_NE(qn_flag_recording(), nullptr);
  std::tie(ok, text) = run(qn_cmd_video_start, "other.mp4");
  EXPECT_EQ(text, "video_start: a recording is already running (video_stop first)");

  // The last ':' splits path and seconds; anything else is refused.
  struct Save {
    const char* args;
    bool ok;
    const char* path;
    f32 seconds;
  } saves[] = {
      {"clip.mp4:5", true, "clip.mp4", 5},
      {"C:/clips/a.mp4:2.5", true, "C:/clips/a.mp4", 2.5f},
      {":5", false, nullptr, 0},
      {"clip.mp4", false, nullptr, 0},
      {"clip.mp4:0", false, nullptr, 0},
      {"clip.mp4:", false, nullptr, 0},
  };
  for (auto& s : saves) {
    // Taken for each case, because the accepted rows before it have already raised the count. A
    // refused argument must leave it unchanged.
    int before = g_fake.saves;
    std::string log = logged([&] { std::tie(ok, text) = run(qn_cmd_video_save, s.args); });
    EXPECT_EQ(ok, s.ok) << s.args;
    if (s.ok) {
      EXPECT_EQ(g_fake.saved_path, s.path);
      EXPECT_FLOAT_EQ(g_fake.saved_seconds, s.seconds);
      EXPECT_TRUE(has(log, std::string("command: video_save ") + s.path + " (last ")) << log;
    } else {
      EXPECT_EQ(g_fake.saves, before) << s.args;
      EXPECT_EQ(text, "video_save wants <path>:<seconds>") << s.args;
      EXPECT_TRUE(has(log, std::string("command: video_save wants <path>:<seconds>, got '") + s.args + "'")) << log;
    }
  }
  std::tie(ok, text) = run(qn_cmd_video_stop, "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(qn_flag_recording(), nullptr);
  EXPECT_EQ(g_fake.ended, 1);
  // Stopping a recording that still ran normally leaves the run's exit code alone. The last part
  // of the test shows the contrast.
  EXPECT_EQ(qn_exit_code(), 0);

  // A --record-video recording that stopped by itself makes the exit code 1 when stopped.
  command_line({"--record-video", "run.mp4"});
  qn_record_video_from_flags();
  ASSERT_NE(qn_flag_recording(), nullptr);
  // Set after the start, so the engine sees a recorder that was accepted and later ended on its
  // own. The stop then turns that into a failed run.
  g_fake.stopped = true;
  qn_record_video_stop();
  EXPECT_EQ(qn_exit_code(), 1);
}

TEST_F(RecordingTest, XrCommandsOverTheStandInRuntime) {
  struct Case {
    QnCommandHandler handler;
    const char* args;
    bool ok;
    const char* text;  // result text on failure; a plain failure keeps the echoed "<echo>"
    const char* log;   // a WARN it logs, or ""
  } cases[] = {
      {qn_cmd_xr_pose, "1,2,3", true, "", ""},
      {qn_cmd_xr_pose, "1,2,3,90,10", true, "", ""},
      {qn_cmd_xr_pose, "tracked", true, "", ""},
      {qn_cmd_xr_pose, "1,2", false, "<echo>", "xr_pose: expected x,y,z[,yaw[,pitch]] or tracked, got '1,2'"},
      {qn_cmd_xr_pose, "1,,3", false, "<echo>", "got '1,,3'"},
      {qn_cmd_xr_button, "clear", true, "", ""},
      {qn_cmd_xr_button, "middle:trigger:down", false, "<echo>",
       "xr_button: expected <left|right>:<button>:<down|up> or clear, got 'middle:trigger:down'"},
      {qn_cmd_xr_eye, "both", true, "", ""},
      {qn_cmd_xr_eye, "up", false, "<echo>", "xr_eye: expected left, right, both or none, got 'up'"},
      {qn_cmd_xr_recenter, "", false, "<echo>", "xr_recenter: the head is not tracked; nothing moved"},
      {qn_cmd_xr_event, "focus_lost", false, "this runtime cannot raise that event now", ""},
      // Result texts are cut to 127 characters.
      {qn_cmd_xr_event, "", false,
       "unknown event: headset_off, headset_on, focus_lost, focus_gained, runtime_recenter, profile_changed, "
       "loss_pending, instance_los",
       ""},
  };
  for (auto& c : cases) {
    QnCommandResult result = {};
    result.ok = 1;
    // The text is filled in beforehand to tell two kinds of failure apart: a handler that only
    // clears ok leaves "<echo>" in place, while one with its own message overwrites it.
    cstr_copy(result.text, "<echo>", sizeof result.text);
    QnInputSnapshot events = {};
    QnCommandContext ctx = {&events, c.args, 0, 0, 0, 1.0f, &result, nullptr};
    std::string log = logged([&] { c.handler(&ctx, 0); });
    EXPECT_EQ(result.ok != 0, c.ok) << c.args;
    // The text is compared only for failures; the table makes no claim about what a successful
    // command leaves there.
    if (!c.ok) {
      EXPECT_EQ(std::string(result.text), c.text) << c.args;
    }
    if (c.log[0]) {
      EXPECT_TRUE(has(log, c.log)) << log;
    }
  }
  // This is the value that "both" set. The refused "up" after it did not change the eye.
  EXPECT_EQ(qn_xr_mirror_eye(), 3u);
}

// The same keys are read in two ways, chosen by left shift. With shift held, D, Q and W become +x,
// -y and -z, and the pointer's movement turns the view: 100 across gives -0.45 and -20 down gives
// +0.09, so both signs are turned round.
TEST(XrSimulatorInput, ShiftMovesAndLooksOtherwiseButtons) {
  QnInputState s = {};
  s.keys[QN_KEY_LEFT_SHIFT].down = 1;
  s.keys[QN_KEY_D].down = 1;
  s.keys[QN_KEY_W].down = 1;
  s.keys[QN_KEY_Q].down = 1;
  s.keys[QN_KEY_MOUSE_RIGHT].down = 1;
  s.pointer_dx = 100;
  s.pointer_dy = -20;
  s.scroll_y = 4;
  XrSimInput in;
  qn_xr_sim_input_fill(&s, nullptr, 640, 480, &in);
  EXPECT_EQ(in.move_x, 1.0f);
  EXPECT_EQ(in.move_y, -1.0f);
  EXPECT_EQ(in.move_z, -1.0f);
  EXPECT_FLOAT_EQ(in.look_yaw, -0.45f);
  EXPECT_FLOAT_EQ(in.look_pitch, 0.09f);
  // The right button is down and the wheel has moved, but neither counts as controller input while
  // shift is held.
  EXPECT_EQ(in.grip, 0.0f);
  EXPECT_EQ(in.scroll, 0.0f);

  // Only shift and the left button change. D, W, Q, the right button and the pointer movement stay
  // as they were, so the zeros below come from the mode and not from released keys.
  s.keys[QN_KEY_LEFT_SHIFT].down = 0;
  s.keys[QN_KEY_MOUSE_LEFT].down = 1;
  // Refills the same struct, so values left over from the first call would show up here. The
  // scroll of 4 comes out as 0.2, a factor of 0.05.
  qn_xr_sim_input_fill(&s, nullptr, 640, 480, &in);
  EXPECT_EQ(in.move_x, 0.0f);
  EXPECT_EQ(in.look_yaw, 0.0f);
  EXPECT_EQ(in.trigger, 1.0f);
  EXPECT_EQ(in.grip, 1.0f);
  EXPECT_FLOAT_EQ(in.scroll, 0.2f);
  EXPECT_EQ(in.pointer_in_view, 0u);  // no mirror without a runtime
}

// ---- the progress channel in a run --------------------------------------------------------------

TEST(EngineProgress, FirstFrameRecordReachesTheParent) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // inherited by the run
  // Only the write end is meant for the run. The read end is closed in it at exec, so this process
  // stays the only reader.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // The run learns the descriptor through the environment, as a decimal number. The number is
  // valid there because the write end was left inheritable.
  AppRun run = run_test_app({"--no-gpu", "--lanes", "1", "--uncapped"}, 0,
                            {{"QN_PROGRESS", std::to_string(fds[1])},
                             {"QN_PROGRESS_LAYOUT", "3"},
                             {"QN_TEST_APP_QUIT_IN_FRAME", "2"}});
  // Must come before the reading: while this process holds a write end, read would wait for more
  // data and not return 0 at the end. The run is over by now and its few hundred bytes wait in the
  // pipe.
  close(fds[1]);
  std::vector<u8> bytes;
  u8 buffer[1024];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  close(fds[0]);
  // Checked only after both descriptors are closed, so a failing ASSERT does not leave one open
  // for the following tests.
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ASSERT_EQ(bytes.size(), 296u);
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(bytes[1], 0x50);
  EXPECT_EQ(bytes[2], 0x6E);
  EXPECT_EQ(bytes[3], 0x51);
  // Puts the value together low byte first, whatever the byte order of this machine. The bytes 6,
  // 0, 0, 0 at offset 4 read as 6.
  auto u32_at = [&](size_t at) { return (u32)bytes[at] | (u32)bytes[at + 1] << 8 | (u32)bytes[at + 2] << 16 | (u32)bytes[at + 3] << 24; };
  EXPECT_EQ(u32_at(4), 6u);
  EXPECT_EQ(u32_at(8), 1u);
  EXPECT_EQ(u32_at(12), 1u);
  EXPECT_EQ(u32_at(32), 1u);
  EXPECT_EQ(u32_at(36), 1u);
  // The elapsed time differs from run to run, so it has only a generous upper limit of 20 seconds.
  EXPECT_LT(u32_at(16), 20000u);  // milliseconds since start
  EXPECT_EQ(std::string((const char*)&bytes[40]), "first_frame");
}

// A bad value costs only the progress channel: "12x" is refused whole and not read as 12, and the
// run still ends with code 0.
TEST(EngineProgress, MalformedValueIsLoggedAndTheRunGoesOn) {
  AppRun run = run_test_app({"--no-gpu", "--lanes", "1", "--uncapped"}, 0,
                            {{"QN_PROGRESS", "12x"}, {"QN_TEST_APP_QUIT_IN_FRAME", "1"}});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(has(run.console, "qn_progress_open: unparseable QN_PROGRESS value '12x'")) << run.console;
  EXPECT_EQ(lines_starting(run, "frame ").size(), 3u);
}

// ---- the host channel in a run -----------------------------------------------------------------

std::vector<u8> g_host_sent;
// Appends a copy of the bytes, since the channel's buffer belongs to the channel. The vector is a
// global because the lambda in the child captures nothing.
void host_sink(const void* bytes, u64 count, void*) {
  g_host_sent.insert(g_host_sent.end(), (const u8*)bytes, (const u8*)bytes + count);
}

TEST(EngineHostChannelDeathTest, AppWithoutSchemaHasNoChannel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(engine_child([] {
                CHILD_CHECK(qn_host_channel() == nullptr, 1, "");
                return 0;
              }),
              testing::ExitedWithCode(0), "");
}

TEST(EngineHostChannelDeathTest, SchemaMakesTheChannelAndTheFrameFlushesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set before the child starts. In the threadsafe style the child runs this line too, so its
  // engine starts with the schema declared.
  g_test_host_schema = 1;
  EXPECT_EXIT(engine_child([] {
                QnHostChannel* c = qn_host_channel();
                CHILD_CHECK(c != nullptr, 1, "");
                // The sink has to be in place before the first frame, because that frame's flush
                // sends the hello.
                host_set_sink(c, host_sink, nullptr);
                qn_frame(0.01f);
                // The first flush sends the hello with the app's schema hash.
                CHILD_CHECK(g_host_sent.size() == 32, 2, std::to_string(g_host_sent.size()));
                u64 hash = 0;
                // The hash fills the last 8 of the 32 bytes, offsets 24 to 31. memcpy reads it
                // without relying on the buffer's alignment.
                memcpy(&hash, &g_host_sent[24], 8);
                CHILD_CHECK(hash == app_host_schema_hash(), 3, "");
                qn_frame(0.01f);
                CHILD_CHECK(g_host_sent.size() == 32, 4, "nothing written: nothing more sent");
                return 0;
              }),
              testing::ExitedWithCode(0), "");
  // The parent ran the assignment above as well. Without this reset, later tests in the process
  // would get an app with a host schema.
  g_test_host_schema = 0;
}

// ---- upload services -------------------------------------------------------------------------------

struct UploadServicesTest : OneLaneTest {
  // Declared before appdata on purpose: members are initialised in this order, and appdata takes
  // its value from local.path.
  TempDir local{"qn_uploads"};
  EnvGuard appdata{"LOCALAPPDATA", local.path.c_str()};
  void TearDown() override {
    // Ends the services that a test leaves running, as the last block of the opt-out test does.
    // Tests that have already stopped them come through here a second time.
    qn_upload_services_stop(0);
    OneLaneTest::TearDown();
  }
};

// The shell asks for the crash uploader with a 64-character token and for the report uploader with
// any token; the uploaders themselves take only a 64-character token and an https endpoint.
TEST_F(UploadServicesTest, TokenLengthDecidesTheUploaders) {
  struct Case {
    size_t token_len;
    bool crash, report;
  } cases[] = {{0, false, false}, {32, false, false}, {64, true, true}, {63, false, false}};
  // A loopback URL with the https prefix: it passes the endpoint check without naming an outside
  // host.
  EnvGuard url("QN_UPLOAD_URL", "https://127.0.0.1:9");
  for (auto& c : cases) {
    std::string token(c.token_len, 't');
    EnvGuard token_env("QN_UPLOAD_TOKEN", token.c_str());
    // The settings are read from the environment at the start, so both guards have to be in place
    // first.
    qn_upload_services_start();
    const QnUploadServices* u = qn_upload_services();
    // Telemetry does not depend on the token; it is created even for the empty one.
    EXPECT_NE(u->telemetry, nullptr) << c.token_len;
    EXPECT_EQ(u->crash != nullptr, c.crash) << c.token_len;
    EXPECT_EQ(u->report != nullptr, c.report) << c.token_len;
    EXPECT_EQ(u->created.version, 2u);
    EXPECT_EQ(u->created.game_kind, 1u);
    EXPECT_STREQ(u->created.base_url, "https://127.0.0.1:9");
    qn_upload_services_stop(0);
    // u is the same record as before the stop. The stop clears its pointers, so code that keeps
    // the record sees null and no stale uploader.
    EXPECT_EQ(u->telemetry, nullptr);
    EXPECT_EQ(u->crash, nullptr);
    EXPECT_EQ(u->report, nullptr);
  }
}

TEST_F(UploadServicesTest, TheGameHonoursTheOptOuts) {
  {
    EnvGuard dnt("DO_NOT_TRACK", nullptr);
    qn_upload_services_create("");
    EXPECT_EQ(qn_upload_services()->created.enabled, 1u);
    qn_upload_services_stop(0);
  }
  // Two different values, to show that the opt-out is not tied to the text "1".
  for (const char* value : {"1", "yes"}) {
    EnvGuard dnt("DO_NOT_TRACK", value);
    qn_upload_services_create("");
    EXPECT_EQ(qn_upload_services()->created.enabled, 0u) << value;
    qn_upload_services_stop(0);
  }
  {
    EnvGuard dnt("DO_NOT_TRACK", "0");
    // Opening an output stream does not create directories, so the folder has to exist before the
    // marker file is written.
    std::filesystem::create_directories(local.path + "/qn");
    // The file is empty: its presence is the opt-out. The temporary stream closes at the end of
    // this statement, so the file is on disk before the services look for it.
    std::ofstream(local.path + "/qn/telemetry_off") << "";
    qn_upload_services_create("");
    EXPECT_EQ(qn_upload_services()->created.enabled, 0u);
  }
}

TEST_F(UploadServicesTest, SettingsComeFromTheEnvironmentHttpsOnly) {
  struct Case {
    const char* url;
    const char* kept;
    bool error;
  } cases[] = {
      {"https://uploads.example.test/v1", "https://uploads.example.test/v1", false},
      {"http://uploads.example.test/v1", "", true},
      {"HTTPS://x", "", true},
      {nullptr, "", false},
  };
  for (auto& c : cases) {
    EnvGuard url("QN_UPLOAD_URL", c.url);
    EnvGuard token("QN_UPLOAD_TOKEN", "secret-token");
    QnUploadConfig config;
    std::string log = logged([&] { qn_upload_config_read(&config); });
    EXPECT_STREQ(config.base_url, c.kept);
    // A refused URL does not drop the token; the two settings are read independently.
    EXPECT_STREQ(config.token, "secret-token");
    EXPECT_EQ(has(log, "is not an https:// URL"), c.error) << log;
    EXPECT_FALSE(has(log, "secret-token")) << log;
  }
}

TEST(EngineUploads, TheTokenIsNeverWrittenAnywhere) {
  // 2 + 60 + 2 characters give the length that the crash uploader asks for, so the token is not
  // turned down for its length. The distinct ends make a chance match in the output unlikely.
  const std::string token = "Tk" + std::string(60, 'q') + "Z9";  // 64 characters
  AppRun run = run_test_app({"--no-gpu", "--lanes", "1", "--uncapped"}, 0,
                            {{"QN_UPLOAD_TOKEN", token},
                             {"QN_UPLOAD_URL", "http://not-secure.example.test"},
                             {"QN_TEST_APP_FATAL", "1"},
                             {"QN_TEST_APP_QUIT_IN_FRAME", "1"}});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(has(run.console, "is not an https:// URL")) << run.console;
  bool crash_record = false;
  // The searches for the token below prove something only if there was output to search. This
  // check and the one on the session log make sure that a crash record and a log were really
  // written.
  for (auto& f : run.files) crash_record |= has(f, "/crashes/");
  EXPECT_TRUE(crash_record) << "the run wrote no crash record";
  EXPECT_FALSE(run.session_log.empty());
  EXPECT_FALSE(has(run.console, token));
  EXPECT_FALSE(has(run.session_log, token));
  EXPECT_FALSE(has(run.files_text, token));
}

}  // namespace
