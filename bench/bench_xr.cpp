// The XR layer's per-frame cost (poll, wait, begin, end and both hands' input): under the desktop
// simulator on a headless simulated session (no GPU objects), and through Debian's OpenXR loader
// and the test runtime (tests/xr) with the device made through the runtime on lavapipe. No
// Debian library does this job, so there is no side-by-side row.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "engine/gpu/gpu.h"
#include "engine/xr/xr.h"
#include "lib/log.h"
#include "lib/thread_context.h"

namespace {

ThreadContext g_main{};

// One lane bound as the main thread, once per process (XR runs on the main thread).
void main_lane() {
  static bool bound = [] {
    tctx_create(&g_main, 0, 1, nullptr, nullptr, QN_MB(64), 0);
    tctx_bind_lane(&g_main);
    log_set_min_level(LOG_WARN);
    return true;
  }();
  (void)bound;
}

// The share of iterations that waited a frame shows as "waited" (1 when every one did).
void frame_loop(benchmark::State& state, XrContext* xr, const XrSimInput* sim) {
  u64 waited_frames = 0;
  for (auto _ : state) {
    xr_poll_events(xr);
    if (sim) xr_sim_input(xr, sim);
    b32 waited = xr_wait_frame(xr, nullptr);
    if (waited) {
      xr_begin_frame(xr);
      xr_end_frame(xr);
    }
    waited_frames += waited ? 1 : 0;
    benchmark::DoNotOptimize(xr_hand_state(xr, 1)->buttons);
  }
  state.counters["waited"] = benchmark::Counter((double)waited_frames, benchmark::Counter::kAvgIterations);
}

void BM_XrSimFrame(benchmark::State& state) {
  main_lane();
  XrCreateDesc d = {};
  d.simulator = 1;
  d.headless = 1;
  XrContext* xr = xr_create(&d);
  xr_session_create(xr);
  for (int i = 0; i < 4; i++) xr_poll_events(xr);
  XrSimInput in = {};
  in.move_z = -0.5f;
  in.look_yaw = 0.001f;
  in.pointer_in_view = 1;
  in.trigger = 1;
  frame_loop(state, xr, &in);
  xr_destroy(xr);
}
BENCHMARK(BM_XrSimFrame);

#ifdef QN_BENCH_XR_RUNTIME_JSON
void BM_XrTestRuntimeFrame(benchmark::State& state) {
  main_lane();
  setenv("XR_RUNTIME_JSON", QN_BENCH_XR_RUNTIME_JSON, 1);
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
  unsetenv("QN_GPU_VALIDATION");
  unsetenv("QN_TEST_XR");
  unsetenv("QN_TEST_XR_LOG");
  log_set_min_level(LOG_ERROR);  // the loader's refusal of 1.1 is expected
  XrContext* xr = xr_create(nullptr);
  static char error[512];
  GpuInitDesc d = {};
  d.headless_back_buffers = 1;
  d.width = d.height = 64;
  d.error_text = error;
  d.error_text_capacity = sizeof error;
  d.xr_binding = xr_gpu_binding(xr);
  if (!xr || !d.xr_binding || !gpu_init(&d) || !xr_session_create(xr)) {
    state.SkipWithError("no XR session through the test runtime");
    if (xr) xr_destroy(xr);
    return;
  }
  for (int i = 0; i < 8 && !xr_session_running(xr); i++) xr_poll_events(xr);
  for (int i = 0; i < 4; i++) xr_poll_events(xr);  // on to FOCUSED
  frame_loop(state, xr, nullptr);
  xr_session_destroy(xr);
  xr_destroy(xr);
  gpu_shutdown();
}
BENCHMARK(BM_XrTestRuntimeFrame);
#endif

}  // namespace

BENCHMARK_MAIN();
