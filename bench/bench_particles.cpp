// Particles and trails: the trail tessellation of three 341-vertex ribbons on 1, 2 and 8 lanes,
// the particle system's frame update with 20 emitters and 300 bursts, and the GPU time of one
// 18,944-particle material simulated and drawn at 256 × 144, plain and soft. No Debian library
// does these jobs; the rows are their own baseline.
#include <benchmark/benchmark.h>
#include <math.h>

#include "bench_lane_workers.h"
#include "bench_lavapipe.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/features/particles.h"
#include "engine/rendering/features/trails.h"
#include "engine/rendering/renderer.h"
#include "lib/handle.h"

namespace {

ThreadContext g_main{};
alignas(64) LaneBarrier g_barrier{};

struct TrailFrame {
  TrailSystem* system;
  Camera camera;
};

void trail_step(void* user) {
  TrailFrame* f = (TrailFrame*)user;
  trail_system_update(f->system, &f->camera);
}

void BM_TrailTessellation(benchmark::State& state) {
  u32 lanes = (u32)state.range(0);
  TrailFrame frame = {};
  LaneWorkers workers(lanes, QN_MB(16), trail_step, &frame, nullptr);
  tctx_bind_lane(&workers.lanes.ctx[0]);
  TrailSystemDesc d = {};
  d.max_trails = 3;
  d.max_samples_total = 1024;
  frame.system = trail_system_create(&d);
  frame.camera.lod_origin[2] = 8.0f;
  const ColorF32 c = {1, 0.8f, 0.4f, 1};
  for (u32 k = 0; k < 3; k++) {
    TrailDesc td = {};
    td.subdivisions = 12;
    u64 h = trail_create(frame.system, &td);
    for (u32 i = 0; i < 64; i++) {
      const f32 p[3] = {cosf(0.2f * (f32)i) * (1.5f + (f32)k), 0.05f * (f32)i, sinf(0.2f * (f32)i) * 1.5f};
      trail_add_point(frame.system, h, p, 0.3f, &c);
    }
  }
  for (auto _ : state) workers.run_frame();
  benchmark::DoNotOptimize(frame.system->uploaded_vertices);
  state.SetItemsProcessed((int64_t)state.iterations() * 3 * 341);
  trail_system_destroy(frame.system);
}
BENCHMARK(BM_TrailTessellation)->Arg(1)->Arg(2)->Arg(8)->UseRealTime();

void BM_ParticleUpdate(benchmark::State& state) {
  if (!bench_lavapipe_device(&g_main, 64, 64, false)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  ParticleSystem* s = particle_system_create(nullptr);
  u64 emitters[20];
  for (u32 i = 0; i < 20; i++) {
    ParticleEmitterDesc d = {};
    d.max_particles = 512;
    d.life = 0.8f;
    d.size[0] = d.size[1] = 0.2f;
    d.speed = 3.0f;
    d.shape = i % 7;
    emitters[i] = particle_emitter_create(s, &d);
  }
  Camera cam = {};
  ParticleUpdateDesc u = {1.0f / 60.0f, &cam};
  for (auto _ : state) {
    for (u32 b = 0; b < 300; b++) {
      const f32 at[3] = {(f32)(b % 17), 0, -(f32)(b % 5)};
      particle_emitter_burst_at(s, emitters[b % 20], 1 + b % 4, at, 0.0f);
    }
    gpu_begin_frame();
    particle_system_update(s, &u);
    gpu_end_frame();
  }
  gpu_wait_idle();
  particle_system_destroy(s);
}
BENCHMARK(BM_ParticleUpdate)->UseRealTime();

// One full material of 18,944 particles simulated and drawn each frame; the row's time is the
// frame's wall time on lavapipe, which runs the GPU work on the CPU. The argument 1 makes them
// soft (the frame then copies the scene depth and every fragment reads it).
void BM_ParticleMaterialGpu(benchmark::State& state) {
  if (!bench_lavapipe_device(&g_main, 256, 144, false)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  g_main.barrier = &g_barrier;  // the renderer's prepare runs a one-lane scope
  RendererInitDesc rd = {};
  rd.max_submesh_instances = 16;
  rd.max_model_instances = 16;
  RendererState* r = renderer_init(&rd);
  ParticleSystemInitDesc sd = {};
  sd.renderer = r;
  ParticleSystem* s = particle_system_create(&sd);
  particle_system_add_feature(s, r);
  ParticleEmitterDesc d = {};
  d.max_particles = 18944;
  d.life = 1000.0f;
  d.size[0] = d.size[1] = 0.05f;
  d.shape = 3;
  d.shape_size[0] = d.shape_size[1] = d.shape_size[2] = 4.0f;
  d.color = {1, 1, 1, 1};
  d.soft_fade = state.range(0) ? 0.5f : 0.0f;
  u64 e = particle_emitter_create(s, &d);
  ParticleMaterial* m = particle_material_get(s, handle_array_get(&s->emitters, e)->material);
  CameraDesc cd = {};
  cd.position[2] = 8.0f;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 256, 144);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  ParticleUpdateDesc u = {1.0f / 60.0f, &cam};
  b32 spawned = 0;
  for (u32 i = 0; i < 400 && !spawned; i++) {
    if (particle_material_ready(s, m)) {
      const f32 at[3] = {0, 0, 0};
      particle_emitter_burst_at(s, e, 18944, at, 0.0f);
      spawned = 1;
    }
    gpu_begin_frame();
    particle_system_update(s, &u);
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }
  if (!spawned) state.SkipWithError("the particle pipelines did not compile");
  for (auto _ : state) {
    gpu_begin_frame();
    particle_system_update(s, &u);
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * 18944);
  particle_system_destroy(s);
  renderer_shutdown(r);
}
BENCHMARK(BM_ParticleMaterialGpu)->Arg(0)->Arg(1)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
