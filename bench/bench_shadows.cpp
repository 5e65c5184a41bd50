// The sun's shadow cascades on the CPU, per frame: the fit of four cascades with their skip
// rectangles, and the cascade masks, skips and dirty rectangles of 10,000 caster boxes against
// the fitted frame. No Debian library does this job.
#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "engine/rendering/features/shadows.h"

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

}  // namespace

BENCHMARK_MAIN();
