// The sky: 1,000 CPU transmittance evaluations of 40 steps (the main light's tint), and on
// lavapipe the transmittance and multiple-scattering tables, the sky view at 192 x 108 and the
// environment prefilter of a 256 cube (wall time after the GPU is idle; relative numbers only).
// Whole renderer frames of the atmosphere at 128 x 72 and 640 x 360: the clouds at each march
// mode (its preset's march, resolve and Beer shadow map; mode 1 the shadow map alone) and the
// height fog analytic at MEDIUM and through `fog_froxel`'s volume at HIGH, each beside the same
// frame without them (counters cpu_ms and gpu_ms, the device's time for a frame).
// No Debian library does this job.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_lavapipe.h"
#include "bench_renderer_frames.h"
#include "engine/rendering/features/clouds.h"
#include "engine/rendering/features/height_fog.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/sky_atmosphere.h"

namespace {

ThreadContext g_main{};

bool device() { return bench_lavapipe_device(&g_main, 128, 72, true); }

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

// The atmosphere at a fixed quality, a sun 30 degrees up ahead, a camera 2 m up looking 20
// degrees above the horizon; the row's frames timed, then everything gone.
// `ran` (when given) says whether the effect did its work; a row where it did not is an error.
void time_sky_frames(benchmark::State& state, RendererInitDesc* d, u32 w, u32 h, void (*setup)(RendererState*, i64),
                     i64 arg, bool (*ran)(RendererState*) = nullptr) {
  GpuRenderTarget output = bench_renderer_output(d, w, h);
  d->atmosphere_enabled = 1;
  d->quality_fixed = 1;
  d->quality_set = 1;
  RendererState* r = renderer_init(d);
  if (!r) {
    state.SkipWithError("renderer_init failed");
    gpu_destroy_render_target(output);
    return;
  }
  renderer_set_exposure_ev100(r, 0.0f);
  RendererDirectionalLight l = {};
  l.direction[1] = -0.5f;
  l.direction[2] = 0.8660254f;
  l.color[0] = l.color[1] = l.color[2] = 1.0f;
  l.intensity = 1.0f;
  renderer_set_directional_lights(r, &l, 1);
  setup(r, arg);
  CameraDesc cd = {};
  cd.position[1] = 2.0f;
  cd.target[1] = 2.0f + 10.0f * 0.34202f;
  cd.target[2] = -10.0f * 0.93969f;
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, w, h);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  bench_time_renderer_frames(state, r, &f, 400);
  if (ran && !ran(r)) state.SkipWithError("the effect did not run");
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}

template <typename T>
T* feature_data(RendererState* r, const char* name) {
  u32 id = renderer_find_feature(r, name);
  return id ? (T*)renderer_feature_data(r, id) : nullptr;
}

const u32 k_sizes[2][2] = {{128, 72}, {640, 360}};

// arg 0: the size (0: 128 x 72, 1: 640 x 360); arg 1: the clouds' mode (0: no clouds).
void BM_CloudsFrame(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  const u32* size = k_sizes[state.range(0)];
  RendererInitDesc d = {};
  d.quality = RENDERER_QUALITY_MEDIUM;
  d.clouds_enabled = state.range(1) != 0;
  time_sky_frames(
      state, &d, size[0], size[1],
      [](RendererState* r, i64 mode) {
        if (!mode) return;
        renderer_clouds_set_mode(r, (u32)mode);
        CloudsParams p;
        renderer_clouds_get_params(&p, r);
        p.coverage = 0.4f;
        renderer_clouds_set_params(r, &p);
      },
      state.range(1), state.range(1) == 0 ? nullptr : +[](RendererState* r) -> bool {
        CloudsFeature* f = feature_data<CloudsFeature>(r, "qn_clouds");
        return f && f->module.generated && (f->mode == 1 || (f->marches > 0 && f->march.bsm_drawn > 0));
      });
}
BENCHMARK(BM_CloudsFrame)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4, 5}})
    ->ArgNames({"size", "mode"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// arg 0: the size; arg 1: 0 no fog, 1 the analytic fog (MEDIUM), 2 no fog at HIGH, 3 the fog's
// froxel volume (HIGH).
void BM_FogFrame(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  const u32* size = k_sizes[state.range(0)];
  i64 row = state.range(1);
  RendererInitDesc d = {};
  d.quality = row < 2 ? RENDERER_QUALITY_MEDIUM : RENDERER_QUALITY_HIGH;
  d.height_fog_enabled = row == 1 || row == 3;
  time_sky_frames(state, &d, size[0], size[1], [](RendererState*, i64) {}, 0, row != 3 ? nullptr : +[](RendererState* r) -> bool {
    HeightFogFeature* f = feature_data<HeightFogFeature>(r, "qn_height_fog");
    return f && f->volume.volume_ready != 0;
  });
}
BENCHMARK(BM_FogFrame)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->ArgNames({"size", "fog"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
