// The sky: 1,000 CPU transmittance evaluations of 40 steps (the main light's tint), and on
// lavapipe the transmittance and multiple-scattering tables, the sky view at 192 x 108 and the
// environment prefilter of a 256 cube (wall time after the GPU is idle; relative numbers only).
// No Debian library does this job.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_lavapipe.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/sky_atmosphere.h"

namespace {

ThreadContext g_main{};

bool device() { return bench_lavapipe_device(&g_main, 128, 72, false); }

void BM_TransmittanceCpu(benchmark::State& state) {
  SkyAtmosphere s = {};
  sky_atmosphere_default_params(&s.params);
  for (auto _ : state) {
    f32 sum = 0.0f;
    for (u32 i = 0; i < 1000; i++) {
      f32 t[3];
      sky_atmosphere_transmittance(&s, 6360.001f + (f32)(i % 50), (f32)i / 1000.0f * 2.0f - 1.0f, 40, t);
      sum += t[0] + t[1] + t[2];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TransmittanceCpu);

// Waits until the module's programs are compiled; false when they never are.
bool compiled(SkyAtmosphere* s) {
  for (u32 i = 0; i < 200; i++) {
    gpu_poll_pending_pipelines();
    b32 all = 1;
    for (u32 k = 0; k < 3; k++) all = all && gpu_compute_pipeline_status(s->pipelines[k]) == 1;
    if (all) return true;
    gpu_begin_frame();
    gpu_end_frame();
    gpu_wait_idle();
  }
  return false;
}

// arg 0: the tables (transmittance and multiple scattering, then the sky view); arg 1: the sky view.
void BM_AtmosphereTables(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  SkyAtmosphere s = {};
  sky_atmosphere_create(&s, nullptr);
  if (!compiled(&s)) {
    state.SkipWithError("atmosphere programs did not compile");
    sky_atmosphere_destroy(&s);
    return;
  }
  SkyAtmosphereFrameInput in = {{0.0f, 1.0f, 0.0f}, {1, 1, 1}, 2.0f, nullptr, 0, 0.0f};
  for (auto _ : state) {
    if (state.range(0) == 0) s.luts_dirty = 1;
    in.sun_direction[1] = in.sun_direction[1] == 1.0f ? 0.99f : 1.0f;  // a new sun each time
    gpu_begin_frame();
    sky_atmosphere_update(&s, &in);
    gpu_end_frame();
    gpu_wait_idle();
  }
  sky_atmosphere_destroy(&s);
}
BENCHMARK(BM_AtmosphereTables)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnvPrefilter(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  const u32 size = 256;
  std::vector<u8> faces(6 * size * size * 4);
  for (size_t i = 0; i < faces.size(); i++) faces[i] = (u8)(i * 2654435761u >> 24);
  GpuCubemapDesc cd = {faces.data(), (u32)faces.size(), 1, size, 0};
  GpuTexture cube = gpu_make_cubemap(&cd);
  EnvPrefilter p;
  EnvPrefilterDesc d = {256, 5, 64};
  env_prefilter_init(&p, &d);
  EnvPrefilterSource src = {cube, 0};
  for (u32 i = 0; i < 200 && !p.prefiltered_valid; i++) {
    gpu_poll_pending_pipelines();
    gpu_begin_frame();
    env_prefilter_run(&p, &src);
    gpu_end_frame();
    gpu_wait_idle();
  }
  if (!p.prefiltered_valid) state.SkipWithError("prefilter never ran");
  for (auto _ : state) {
    if (!p.prefiltered_valid) break;
    p.prefiltered_valid = 0;
    gpu_begin_frame();
    env_prefilter_run(&p, &src);
    gpu_end_frame();
    gpu_wait_idle();
  }
  env_prefilter_destroy(&p);
  gpu_destroy_texture(cube);
}
BENCHMARK(BM_EnvPrefilter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
