// The sun's shadow cascades on the CPU, per frame: the fit of four cascades with their skip
// rectangles, and the cascade masks, skips and dirty rectangles of 10,000 caster boxes against
// the fitted frame. On lavapipe: whole frames of 1,000 casting boxes on a floor at 256 x 144 and
// 640 x 360, with the shadows feature and without it (the difference is the caster pass and the
// lit programs' shadow lookups; lavapipe's numbers are relative only; counters cpu_ms and gpu_ms
// as in the other renderer benches). No Debian library does this job.
#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "bench_lavapipe.h"
#include "bench_renderer_frames.h"
#include "bench_cooked_shapes.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/renderer_internal.h"

namespace {

Camera view(f32 dx) {
  CameraDesc cd = {};
  const f32 eye[3] = {dx, 4, 6}, target[3] = {0.5f + dx, 0, 0.5f};
  memcpy(cd.position, eye, 12);
  memcpy(cd.target, target, 12);
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 1280, 720);
  return cam;
}

ShadowCascadeState state() {
  ShadowCascadeState s = {};
  RendererShadowSettings st = {};
  shadow_cascades_configure(&s, &st);
  return s;
}

const f32 k_dir[3] = {1, -1, 0.6f};

void BM_CascadeFit(benchmark::State& state) {
  ShadowCascadeState s = ::state();
  ShadowCascadeFrame f;
  u32 i = 0;
  for (auto _ : state) {
    Camera cam = view((f32)(i++ % 64) * 0.01f);
    shadow_cascades_fit(&s, k_dir, &cam, 4, &f);
    benchmark::DoNotOptimize(f.skip_mask);
  }
}
BENCHMARK(BM_CascadeFit);

void BM_CasterMasksSkipsAndRects(benchmark::State& state) {
  ShadowCascadeState s = ::state();
  ShadowCascadeFrame f;
  Camera cam = view(0);
  shadow_cascades_fit(&s, k_dir, &cam, 4, &f);
  RendererShadowFrame rf;
  shadow_fill_renderer_frame(&s, &f, &rf);
  std::vector<f32> boxes(10000 * 6);
  u32 seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (f32)(seed >> 8) / 16777216.0f;
  };
  for (u32 b = 0; b < 10000; b++) {
    f32 c[3] = {next() * 200 - 100, next() * 10, next() * 200 - 150};
    f32 e = 0.25f + next() * 3;
    for (u32 k = 0; k < 3; k++) boxes[b * 6 + k] = c[k] - e, boxes[b * 6 + 3 + k] = c[k] + e;
  }
  for (auto _ : state) {
    f32 rects[4][4] = {};
    u32 sum = 0;
    for (u32 b = 0; b < 10000; b++) {
      const f32* box = &boxes[b * 6];
      u32 m = renderer_shadow_skip_cascades(&rf, renderer_shadow_cascade_mask(&rf, box), box);
      renderer_shadow_dirty_rects(&rf, box, m & 0xE, rects);
      sum += m;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(rects);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CasterMasksSkipsAndRects);

ThreadContext g_main{};

void BM_CasterFrame(benchmark::State& state) {
  const b32 shadows = state.range(0) != 0;
  const u32 width = state.range(1) ? 640 : 256, height = state.range(1) ? 360 : 144;
  const b32 skinned = state.range(2) != 0;
  if (!bench_lavapipe_device(&g_main, width, height, true)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  RendererInitDesc d = {};
  GpuRenderTarget output = bench_renderer_output(&d, width, height);
  d.max_submesh_instances = 2048;
  d.max_model_instances = 1100;
  d.max_bones = 2048;
  d.shadows_enabled = shadows;
  d.quality_set = 1;
  d.quality = RENDERER_QUALITY_ULTRA;
  RendererState* r = renderer_init(&d);
  BenchAssets& a = bench_assets();
  const u64 floor = bench_upload_shape(r, &a, false);
  const u64 box = bench_upload_shape(r, &a, true, skinned);
  ModelInstanceDesc md = {};
  md.model = floor;
  md.transform.rotation[3] = 1.0f;
  md.transform.scale[0] = md.transform.scale[1] = md.transform.scale[2] = 1.0f;
  model_instance_set_material(r, model_instantiate(r, &md), r->default_materials[0]);
  // A 40 x 25 grid of boxes ahead of the camera, all casting (skinned: each with its one-joint
  // palette, cast by the skinned caster program).
  md.model = box;
  md.casts_shadow = 1;
  for (i32 z = 0; z < 25; z++)
    for (i32 x = -20; x < 20; x++) {
      md.transform.position[0] = 0.9f * (f32)x;
      md.transform.position[1] = 0.5f;
      md.transform.position[2] = -1.5f * (f32)z;
      md.transform.scale[1] = 0.5f + 0.1f * (f32)((x * 7 + z * 3) & 7);
      model_instance_set_material(r, model_instantiate(r, &md), r->default_materials[skinned ? 1 : 0]);
    }
  RendererDirectionalLight light = {};
  const f32 travel[3] = {0.5f, -1.0f, -0.3f};
  memcpy(light.direction, travel, sizeof travel);
  light.color[0] = light.color[1] = light.color[2] = 1.0f;
  light.intensity = 3.0f;
  light.cast_shadows = 1;
  renderer_set_directional_lights(r, &light, 1);
  CameraDesc cd = {};
  cd.position[1] = 4.0f, cd.position[2] = 6.0f;
  cd.target[2] = -10.0f;
  cd.fov = 60;
  bench_time_view_and_finish(state, r, output, cd, width, height, 400);
}
BENCHMARK(BM_CasterFrame)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"shadows", "640x360", "skinned"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
