// The temporal resolve on lavapipe: anti-aliasing at 256 x 144 and 640 x 360 (at 640 x 360 also
// with the renderer fixed at LOW), and the software upscaler (desktop and mobile variants) from
// 320 x 180 to 640 x 360; each row a whole frame of a G-buffer renderer with the temporal feature
// on beside the same frame with it switched off ("on" 0 rows are the baseline). No Debian library
// does this job.
// Counters: cpu_ms is renderer_draw_frame's wall time, gpu_ms the GPU time the device reports for
// a frame; lavapipe's numbers only compare with each other.
#include <benchmark/benchmark.h>

#include "bench_lavapipe.h"
#include "bench_renderer_frames.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/renderer_internal.h"
#include "os/os.h"

namespace {

ThreadContext g_main{};

enum Mode : i64 { TAA, TAAU_DESKTOP, TAAU_MOBILE };

void BM_Temporal(benchmark::State& state) {
  const Mode mode = (Mode)state.range(0);
  const u32 W = (u32)state.range(1), H = W * 9 / 16;
  const b32 on = state.range(2) != 0;
  // The fourth argument fixes the renderer at LOW, whose anti-aliasing reads the history through
  // one filtered read (0: the level the renderer picks itself).
  const b32 low = state.range(3) != 0;
  if (!bench_lavapipe_device(&g_main, 640, 360, true)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  RendererInitDesc d = {};
  GpuRenderTarget output = bench_renderer_output(&d, W, H);
  d.clear_color = ColorF32{0.4f, 0.6f, 0.9f, 1.0f};
  d.gbuffer_enabled = 1;
  if (mode != TAA) d.render_scale = 0.5f;
  d.temporal_settings[0] = mode == TAAU_MOBILE;
  if (low) {
    d.quality = RENDERER_QUALITY_LOW;
    d.quality_fixed = 1;
    d.quality_set = 1;
  }
  RendererState* r = renderer_init(&d);
  if (!renderer_temporal_state(r)) {
    state.SkipWithError("no temporal feature");
    renderer_shutdown(r);
    return;
  }
  renderer_temporal_set_enabled(r, on);
  CameraDesc cd = {};
  cd.position[2] = 3.0f;
  bench_time_view_and_finish(state, r, output, cd, W, H, 40);
}
BENCHMARK(BM_Temporal)
    ->Args({TAA, 256, 0, 0})
    ->Args({TAA, 256, 1, 0})
    ->Args({TAA, 640, 0, 0})
    ->Args({TAA, 640, 1, 0})
    ->Args({TAA, 640, 0, 1})
    ->Args({TAA, 640, 1, 1})
    ->Args({TAAU_DESKTOP, 640, 0, 0})
    ->Args({TAAU_DESKTOP, 640, 1, 0})
    ->Args({TAAU_MOBILE, 640, 1, 0})
    ->ArgNames({"mode", "width", "on", "low"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
