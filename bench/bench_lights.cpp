// The local lights' binning, on lavapipe. CPU: a frame's worth of light updates through the
// renderer's local-light calls (the description turned into the GPU record and written into the
// grid's table), for 64 and 1,024 moving lights. GPU: whole frames of a renderer whose grid holds
// 0, 64 or 1,024 lights inside the view, at 256 x 144 and 640 x 360; the rows with lights less
// the row without are the cluster passes (light bounds, assign, depth range). Lavapipe's numbers
// are relative only. No Debian library does this job.
// Counters: cpu_ms is renderer_draw_frame's wall time, gpu_ms the GPU time the device reports for
// a frame.
#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "bench_lavapipe.h"
#include "bench_renderer_frames.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/features/clustered_lights_params.h"
#include "engine/rendering/renderer.h"

namespace {

ThreadContext g_main{};

// Lights spread in front of a camera at the origin looking down -z: a mix of points and spots.
std::vector<RendererLocalLightDesc> scatter(u32 count, u32 seed) {
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (f32)(seed >> 8) / 16777216.0f;
  };
  std::vector<RendererLocalLightDesc> out(count);
  for (u32 i = 0; i < count; i++) {
    RendererLocalLightDesc& d = out[i];
    d.position[0] = next() * 40.0f - 20.0f;
    d.position[1] = next() * 10.0f - 2.0f;
    d.position[2] = -2.0f - next() * 60.0f;
    d.radius = 1.0f + next() * 6.0f;
    d.color[0] = 0.5f + 0.5f * next(), d.color[1] = 0.5f + 0.5f * next(), d.color[2] = 0.5f + 0.5f * next();
    d.intensity = 100.0f + next() * 1000.0f;
    if (i % 3 == 0) {
      d.direction[0] = next() - 0.5f, d.direction[1] = -1.0f, d.direction[2] = next() - 0.5f;
      d.cone_outer = 0.6f, d.cone_inner = 0.3f;
    }
  }
  return out;
}

RendererState* lights_renderer(u32 width, u32 height, GpuRenderTarget* output) {
  RendererInitDesc d = {};
  *output = bench_renderer_output(&d, width, height);
  d.max_lights = 1024;
  d.depth_prepass = 1;  // the depth-range pass measures it
  RendererState* r = renderer_init(&d);
  if (r) renderer_set_quality(r, RENDERER_QUALITY_ULTRA, 0);
  return r;
}

void BM_LightUpdatesCpu(benchmark::State& state) {
  if (!bench_lavapipe_device(&g_main, 256, 144, true)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  const u32 count = (u32)state.range(0);
  GpuRenderTarget output;
  RendererState* r = lights_renderer(256, 144, &output);
  std::vector<RendererLocalLightDesc> lights = scatter(count, 7);
  std::vector<u64> handles(count);
  for (u32 i = 0; i < count; i++) handles[i] = renderer_create_local_light(r, &lights[i]);
  u32 frame = 0;
  for (auto _ : state) {
    const f32 dx = 0.01f * (f32)(frame++ % 100);
    for (u32 i = 0; i < count; i++) {
      RendererLocalLightDesc d = lights[i];
      d.position[0] += dx;
      renderer_update_local_light(r, handles[i], &d);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}
BENCHMARK(BM_LightUpdatesCpu)->Arg(64)->Arg(1024)->ArgName("lights");

void BM_ClusterFrame(benchmark::State& state) {
  const u32 count = (u32)state.range(0);
  const u32 width = state.range(1) ? 640 : 256, height = state.range(1) ? 360 : 144;
  if (!bench_lavapipe_device(&g_main, width, height, true)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  GpuRenderTarget output;
  RendererState* r = lights_renderer(width, height, &output);
  renderer_set_directional_lights(r, nullptr, 0);
  std::vector<RendererLocalLightDesc> lights = scatter(count, 11);
  for (const RendererLocalLightDesc& l : lights) renderer_create_local_light(r, &l);
  CameraDesc cd = {};
  cd.target[2] = -1.0f;
  cd.fov = 60;
  bench_time_view_and_finish(state, r, output, cd, width, height, 400);
}
BENCHMARK(BM_ClusterFrame)
    ->ArgsProduct({{0, 64, 1024}, {0, 1}})
    ->ArgNames({"lights", "640x360"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
