// Crash capture costs: a whole record (with its fsync), a signal capture of the own stack
// (beside glibc's backtrace, which walks the same stack without a signal), the module list,
// the context text and user-name scrubbing of a log tail.
#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "crash/crash_record.h"
#include "crash/crash_report.h"
#include "crash/crash_store.h"
#include "lib/memory.h"
#include "os/os.h"

// Times the separate costs of a crash capture: writing a record, walking a stack, scanning
// modules, rendering the context text and scrubbing paths. The record benchmark needs capture
// armed first, and this function does that once per process in a temporary directory. The loops
// leave out setup where they can, and several report a frame or module count so that a time can be
// read against the amount of work.
static bool arm_in_temp() {
  // Set after success only, so a repeated run of the benchmark returns early without making
  // another directory, while a failed attempt is tried again.
  static bool armed = false;
  if (armed) return true;
  char pattern[] = "/tmp/qn_bench_crash_XXXXXX";
  char* dir = mkdtemp(pattern);
  if (!dir) return false;
  setenv("LOCALAPPDATA", dir, 1);
  char root[1024];
  if (!crash_store_root(root, sizeof root)) return false;
  armed = crash_capture_arm((std::string(root) + "/crashes/pending").c_str());
  return armed;
}

static void BM_CrashRecordWrite(benchmark::State& state) {
  if (!arm_in_temp()) {
    state.SkipWithError("cannot arm");
    return;
  }
  // Done before timing, so that the log already has content when the records are written.
  for (int i = 0; i < 200; i++) QN_LOG_INFO("bench", "filling the log tail with line %", i);
  CrashState* s = crash_state();
  // Captured once up front; the loop then writes the same context every time and does not pay for
  // a stack walk.
  os_crash_capture_thread(0, os_crash_thread_id(), &s->captured_context, s->captured_frames, CRASH_MAX_FRAMES, 100);
  for (auto _ : state) {
    u32 frames = 0;
    crash_record_write(0, "BENCH", 0, &s->captured_context, os_crash_thread_id(), -1, &frames);
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_CrashRecordWrite)->Unit(benchmark::kMicrosecond);

static void BM_CaptureOwnStackBySignal(benchmark::State& state) {
  crash_handlers_install();
  CrashCpuContext ctx;
  static u64 frames[CRASH_MAX_FRAMES];
  for (auto _ : state) {
    bool ok = os_crash_capture_thread(1, os_crash_thread_id(), &ctx, frames, CRASH_MAX_FRAMES, 100);
    benchmark::DoNotOptimize(ok);
    state.counters["frames"] = ctx.frame_count;
  }
}
BENCHMARK(BM_CaptureOwnStackBySignal)->Unit(benchmark::kMicrosecond);

static void BM_GlibcBacktrace(benchmark::State& state) {
  // Uses the same depth limit as the signal capture, so neither walk is cut shorter than the
  // other.
  void* frames[CRASH_MAX_FRAMES];
  for (auto _ : state) {
    int n = backtrace(frames, CRASH_MAX_FRAMES);
    benchmark::DoNotOptimize(n);
    state.counters["frames"] = n;
  }
}
BENCHMARK(BM_GlibcBacktrace)->Unit(benchmark::kMicrosecond);

static void BM_ModulesScan(benchmark::State& state) {
  for (auto _ : state) {
    u32 n = os_crash_modules_scan();
    benchmark::DoNotOptimize(n);
    state.counters["modules"] = n;
  }
}
BENCHMARK(BM_ModulesScan)->Unit(benchmark::kMicrosecond);

static void BM_ContextRender(benchmark::State& state) {
  Arena* arena = ARENA_CREATE(1 << 20, 1 << 16);
  Allocator allocator;
  arena_allocator(&allocator, arena);
  CrashBuildInfo b = {2, 0x1234, 0, 0};
  CrashAppInfo a = {};
  a.app_kind = 3;
  a.engine_version = "0.1.0";
  a.game_title = "DUNMORVALE";
  for (auto _ : state) {
    TempScope t = temp_begin(arena);
    // The text comes from the arena, so its length is read before temp_end. The scope keeps
    // repeated renders from filling the arena.
    String s = crash_context_render(&b, &a, &allocator);
    benchmark::DoNotOptimize(s.len);
    temp_end(t);
  }
  arena_destroy(arena);
}
BENCHMARK(BM_ContextRender);

static void BM_ScrubLogTail(benchmark::State& state) {
  std::string text;
  // Whole lines are added until the text reaches 64 KiB, so no path is cut at the end.
  while (text.size() < 65536)
    text += "[T0: INFO 1.2s] loaded /home/player/.local/share/qn/assets/pack_07.bin from E:\\Users\\ann\\x\n";
  std::string work;
  for (auto _ : state) {
    // The scrubber gets a writable buffer, so each iteration starts from a new copy; otherwise
    // later ones could find the paths already replaced. The copy is part of the measured time.
    work = text;
    u32 n = scrub_user_paths(work.data(), (u32)work.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ScrubLogTail);

BENCHMARK_MAIN();
