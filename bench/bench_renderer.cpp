// The renderer's frame prepare (LOD, culling, transform packing, buckets, transparent sort and
// shadow lists) for 1k, 10k and 100k instances on 1, 2 and 8 lanes and 1M on 8; the one-lane
// rows are the baseline (no Debian library does this job). After warm-up a still scene must do
// no LOD work: the lod_work counter reports the decisions made per frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "bench_lane_workers.h"
#include "bench_lavapipe.h"
#include "bench_renderer_models.h"
#include "engine/gpu/gpu.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"

namespace {

ThreadContext g_main{};

bool device() { return bench_lavapipe_device(&g_main, 1280, 720, false); }

void host_frame(RendererState*, void*) {}

RendererPipelineDesc host_pipeline() {
  RendererPipelineDesc p = {};
  p.name = "bench_host";
  p.pass_count = 1;
  p.passes[0].name = "all";
  const u8 phases[4] = {RENDERER_PHASE_HDR_OPAQUE, RENDERER_PHASE_HDR_TRANSPARENT, RENDERER_PHASE_OVERLAY, 255};
  memcpy(p.passes[0].phases, phases, 4);
  memset(p.passes[0].targets, 255, 3);
  p.frame = host_frame;
  return p;
}

struct Prepare {
  RendererState* r = nullptr;
  RendererBeginFrameDesc frame = {};
};

void prepare_step(void* user) {
  Prepare* p = (Prepare*)user;
  renderer_prepare_frame(p->r, &p->frame);
}

u64 material(RendererState* r, const char* name, i32 pipeline, u32 transparent) {
  RendererMaterial m = {};
  m.pipeline_index = pipeline;
  m.transparent = transparent;
  m.lod_fade_pipeline = -1;
  m.shadow_pipeline = -1;
  m.data_key = fnv1a64(name);
  return renderer_create_material(r, name, &m);
}

void BM_PrepareFrame(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  u32 instances = (u32)state.range(0), lanes = (u32)state.range(1);
  Prepare prep;
  LaneWorkers group(lanes, QN_MB(64), prepare_step, &prep, &g_main);
  tctx_bind_lane(&group.lanes.ctx[0]);
  static RendererPipelineDesc pipe = host_pipeline();
  RendererInitDesc d = {};
  d.main_pipeline = &pipe;
  d.max_submesh_instances = instances * 2 + 64;
  d.max_model_instances = instances + 64;
  d.max_lods = 2;
  RendererState* r = renderer_init(&d);
  u64 mats[4] = {material(r, "a", 1, 0), material(r, "b", 2, 0), material(r, "c", 3, 0), material(r, "glass", 4, 1)};
  u64 near_models[4], far_models[4];
  for (u32 i = 0; i < 4; i++) {
    near_models[i] = bench_box_model(r, 72 * i, mats[i]);
    far_models[i] = bench_box_model(r, 72 * i + 36, mats[i]);
  }
  u32 side = 1;
  while (side * side < instances) side++;
  for (u32 i = 0; i < instances; i++) {
    ModelInstanceDesc md = {};
    u32 kind = (i * 7) % 16 == 0 ? 3 : i % 3;
    md.model = near_models[kind];
    md.transform.position[0] = (f32)(i % side) * 4.0f - (f32)side * 2.0f;
    md.transform.position[2] = -(f32)(i / side) * 4.0f;
    md.transform.rotation[3] = 1.0f;
    md.transform.scale[0] = md.transform.scale[1] = md.transform.scale[2] = 1.0f;
    u64 h = model_instantiate(r, &md);
    add_lod(r, h, far_models[kind], 0.02f);
  }
  CameraDesc cd = {};
  cd.position[1] = 20.0f;
  cd.position[2] = 30.0f;
  cd.target[2] = -100.0f;
  Camera cam = camera_init(&cd);
  camera_rebuild(&cam, 1280, 720);
  prep.r = r;
  prep.frame.camera = &cam;
  for (u32 i = 0; i < 3; i++) group.run_frame();  // warm-up: first decisions and transform uploads
  u64 lod_work = 0, frames = 0;
  for (auto _ : state) {
    group.run_frame();
    for (u32 l = 0; l < lanes; l++) lod_work += r->lanes[l].lod_evaluated;
    frames++;
  }
  state.counters["visible"] = (double)r->stats.visible;
  state.counters["transparent"] = (double)r->stats.transparent;
  state.counters["lod_work"] = frames ? (double)lod_work / (double)frames : 0.0;
  state.SetItemsProcessed((int64_t)state.iterations() * instances);
  gpu_wait_idle();
  renderer_shutdown(r);  // every row makes its own renderer: the device holds only so many
}
BENCHMARK(BM_PrepareFrame)
    ->ArgsProduct({{1000, 10000, 100000}, {1, 2, 8}})
    ->ArgNames({"instances", "lanes"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// A million instances on 8 lanes: one row, since each row's renderer keeps its memory (7 GB
// resident at this count) until the process ends; run other lane counts one per process.
BENCHMARK(BM_PrepareFrame)
    ->Args({1000000, 8})
    ->ArgNames({"instances", "lanes"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
