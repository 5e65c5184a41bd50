// The image effects after the resolve (auto exposure, bloom, god rays, lens flare, depth of field)
// at 640 x 360 on lavapipe, one renderer per row, at each quality level: a whole frame with the
// effect switched on beside the same frame with none ("none" rows are the baseline; no Debian
// library does this job).
// Counters: cpu_ms is renderer_draw_frame's wall time, gpu_ms the GPU time the device reports for
// a frame.
#include <benchmark/benchmark.h>

#include "bench_lavapipe.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_internal.h"
#include "os/os.h"

namespace {

constexpr u32 W = 640, H = 360;
ThreadContext g_main{};

enum Effect : i64 { NONE, EXPOSURE, BLOOM, GOD_RAYS, LENS_FLARE, DOF };

void BM_PostEffect(benchmark::State& state) {
  if (!bench_lavapipe_device(&g_main, W, H, true)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  Effect effect = (Effect)state.range(0);
  u32 quality = (u32)state.range(1);
  GpuRenderTargetDesc od = {};
  od.name = "bench: output";
  od.width = W;
  od.height = H;
  od.color_count = 1;
  od.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  GpuRenderTarget output = gpu_make_render_target(&od);
  static LensFlareParams flare = {};
  flare.intensity = 1.0f;
  flare.element_count = 8;
  for (u32 i = 0; i < 8; i++) {
    flare.elements[i].shape = i % 4;
    flare.elements[i].color = ColorF32{1, 0.8f, 0.6f, 1};
    flare.elements[i].intensity = 0.5f;
    flare.elements[i].position = 0.25f * (f32)i;
    flare.elements[i].size = 0.05f + 0.02f * (f32)i;
    flare.elements[i].sides = 6;
    flare.elements[i].thickness = 0.1f;
  }
  RendererInitDesc d = {};
  d.output_target = (u64)output.gen << 32 | output.idx;
  d.output_width = W;
  d.output_height = H;
  d.clear_color = ColorF32{0.4f, 0.6f, 0.9f, 1.0f};
  d.auto_exposure_enabled = effect == EXPOSURE;
  d.bloom_enabled = effect == BLOOM;
  d.god_rays_enabled = effect == GOD_RAYS;
  d.lens_flare_enabled = effect == LENS_FLARE;
  d.lens_flare_params = &flare;
  d.dof_enabled = effect == DOF;
  RendererState* r = renderer_init(&d);
  PostProcessingParams post = renderer_default_post_processing();
  post.bloom_intensity = 1.0f;
  post.bloom_threshold = 0.5f;
  // A near focus: the clear background lies far behind it, so every tile is blurred.
  post.dof_mode = DOF_MODE_PHYSICAL;
  post.dof_focus_distance = 1.5f;
  post.dof_focal_length = 0.05f;
  post.dof_aperture = 1.4f;
  renderer_set_post_processing(r, &post);
  renderer_set_quality(r, quality, 0);
  RendererDirectionalLight light = {};
  light.direction[0] = -0.2f, light.direction[1] = -0.1f, light.direction[2] = 1.0f;
  light.color[0] = light.color[1] = light.color[2] = 1.0f;
  light.intensity = 3.0f;
  renderer_set_directional_lights(r, &light, 1);
  CameraDesc cd = {};
  cd.position[2] = 3.0f;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, W, H);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  for (u32 i = 0; i < 40; i++) {  // warm-up: pipelines compile in the background
    gpu_begin_frame();
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    if (i >= 4 && gpu_poll_pending_pipelines() == 0) break;
  }
  f64 cpu_ms = 0, gpu_ms = 0;
  u64 frames = 0;
  for (auto _ : state) {
    gpu_begin_frame();
    u64 t0 = os_now_ns();
    renderer_draw_frame(r, &f);
    cpu_ms += (f64)(os_now_ns() - t0) / 1e6;
    gpu_end_frame();
    gpu_ms += gpu_frame_gpu_ms();
    f.time += 1.0f / 60.0f;
    frames++;
  }
  gpu_wait_idle();
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
  state.counters["cpu_ms"] = frames ? cpu_ms / (f64)frames : 0.0;
  state.counters["gpu_ms"] = frames ? gpu_ms / (f64)frames : 0.0;
}
BENCHMARK(BM_PostEffect)
    ->ArgsProduct({{NONE, EXPOSURE, BLOOM, GOD_RAYS, LENS_FLARE, DOF},
                   {RENDERER_QUALITY_LOW, RENDERER_QUALITY_MEDIUM, RENDERER_QUALITY_HIGH, RENDERER_QUALITY_ULTRA}})
    ->ArgNames({"effect", "quality"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
