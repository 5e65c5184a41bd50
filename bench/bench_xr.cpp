// The XR layer's per-frame cost under the desktop simulator: poll, wait, begin, end and both
// hands' input, on a headless simulated session (no GPU objects).
#include <benchmark/benchmark.h>

#include "engine/xr/xr.h"
#include "lib/log.h"
#include "lib/thread_context.h"

static void BM_XrSimFrame(benchmark::State& state) {
  ThreadContext ctx{};
  tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(64), 0);
  tctx_bind_lane(&ctx);  // XR runs on the main thread
  log_set_min_level(LOG_WARN);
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
  for (auto _ : state) {
    xr_poll_events(xr);
    xr_sim_input(xr, &in);
    xr_wait_frame(xr, nullptr);
    xr_begin_frame(xr);
    xr_end_frame(xr);
    benchmark::DoNotOptimize(xr_hand_state(xr, 1)->buttons);
  }
  xr_destroy(xr);
}
BENCHMARK(BM_XrSimFrame);

BENCHMARK_MAIN();
