// A whole renderer frame (renderer_draw_frame: frame start, prepare on every
// lane, the draw step through the built-in pass pipeline and the final pass) at
// 256 x 144 on lavapipe, with 1k and 10k cooked cubes placed as model instances
// and drawn lit with the standard material by the renderer's own draw lists, on
// 1, 2 and 8 lanes, at 1 and 4 samples. The one-lane rows are the baseline (no
// Debian library does this job). Counters: cpu_ms is the frame's wall time on
// the main lane, gpu_ms the GPU time the device reports for a frame.
#include <benchmark/benchmark.h>

#include "bench_cooked_shapes.h"
#include "bench_lane_workers.h"
#include "bench_lavapipe.h"
#include "bench_renderer_frames.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline_internal.h"
#include "lib/thread_context.h"
#include "os/os.h"

namespace {

constexpr u32 W = 256, H = 144;
ThreadContext g_main{};

bool device() { return bench_lavapipe_device(&g_main, W, H, true); }

struct Draw {
  RendererState* r = nullptr;
  RendererBeginFrameDesc frame = {};
};

void draw_step(void* user) {
  Draw* d = (Draw*)user;
  renderer_draw_frame(d->r, &d->frame);
}

// One device frame around the renderer's frame on every lane.
void run_frame(LaneWorkers* group) {
  gpu_begin_frame();
  group->run_frame();
  gpu_end_frame();
}

void BM_DrawFrame(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  u32 instances = (u32)state.range(0), lanes = (u32)state.range(1), samples = (u32)state.range(2);
  Draw draw;
  LaneWorkers group(lanes, QN_MB(64), draw_step, &draw, &g_main);
  tctx_bind_lane(&group.lanes.ctx[0]);
  RendererInitDesc d = {};
  GpuRenderTarget output = bench_renderer_output(&d, W, H);
  d.max_submesh_instances = instances * 2 + 64;
  d.max_model_instances = instances + 64;
  d.sample_count = samples;
  RendererState* r = renderer_init(&d);
  const u64 model = bench_upload_shape(r, &bench_assets(), true);
  u32 side = 1;
  while (side * side < instances) side++;
  for (u32 i = 0; i < instances; i++) {
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform.position[0] = (f32)(i % side) * 3.0f - (f32)side * 1.5f;
    md.transform.position[2] = -(f32)(i / side) * 3.0f - 5.0f;
    md.transform.rotation[3] = 1.0f;
    md.transform.scale[0] = md.transform.scale[1] = md.transform.scale[2] = 2.0f;
    model_instance_set_material(r, model_instantiate(r, &md), r->default_materials[0]);
  }
  RendererDirectionalLight light = {};
  light.direction[0] = -0.3f, light.direction[1] = -0.8f, light.direction[2] = -0.5f;
  light.color[0] = light.color[1] = light.color[2] = 1.0f;
  light.intensity = 3.0f;
  renderer_set_directional_lights(r, &light, 1);

  CameraDesc cd = {};
  cd.position[1] = 20.0f;
  cd.position[2] = 20.0f;
  cd.target[2] = -60.0f;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, W, H);
  draw.r = r;
  draw.frame.camera = &cam;
  // Warm-up: the pipelines compile in the background, then the first uploads and LOD decisions.
  for (u32 i = 0; i < 2000 && !renderer_pipelines_ready(r); i++) run_frame(&group);
  for (u32 i = 0; i < 4; i++) run_frame(&group);
  f64 cpu_ms = 0, gpu_ms = 0;
  u64 frames = 0;
  for (auto _ : state) {
    u64 t0 = os_now_ns();
    run_frame(&group);
    cpu_ms += (f64)(os_now_ns() - t0) / 1e6;
    gpu_ms += gpu_frame_gpu_ms();
    frames++;
  }
  gpu_wait_idle();
  state.counters["cpu_ms"] = frames ? cpu_ms / (f64)frames : 0.0;
  state.counters["gpu_ms"] = frames ? gpu_ms / (f64)frames : 0.0;
  state.counters["visible"] = (double)r->stats.visible;
  state.SetItemsProcessed((int64_t)state.iterations() * instances);
  // Every row (and repetition) makes its own renderer and objects: give them back.
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}
BENCHMARK(BM_DrawFrame)
    ->ArgsProduct({{1000, 10000}, {1, 2, 8}, {1, 4}})
    ->ArgNames({"instances", "lanes", "samples"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same frame with per-draw descriptor sets served again within the frame (set_reuse 1) and
// with a set written and bound for every bind (set_reuse 0), on one lane: the draw step is the
// main lane's processor time (the CPU column). Run with --benchmark_enable_random_interleaving
// to alternate the rows' repetitions.
void BM_DrawFrameSetReuse(benchmark::State& state) {
  gpu_record_set2_reuse(state.range(3) != 0);
  BM_DrawFrame(state);
  gpu_record_set2_reuse(1);
}
BENCHMARK(BM_DrawFrameSetReuse)
    ->ArgsProduct({{1000, 10000}, {1}, {1}, {0, 1}})
    ->ArgNames({"instances", "lanes", "samples", "set_reuse"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
