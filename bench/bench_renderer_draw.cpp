// A whole renderer frame (renderer_draw_frame: frame start, prepare on every
// lane, the draw step through the built-in pass pipeline and the final pass) at
// 256 x 144 on lavapipe, with 1k and 10k cubes placed as model instances and
// drawn by a lit feature, on 1, 2 and 8 lanes. The one-lane rows are the
// baseline (no Debian library does this job). Counters: cpu_ms is the frame's
// wall time on the main lane, gpu_ms the GPU time the device reports for a
// frame.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench_lane_workers.h"
#include "bench_lavapipe.h"
#include "bench_renderer_frames.h"
#include "bench_renderer_models.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "os/os.h"

namespace {

constexpr u32 W = 256, H = 144;
ThreadContext g_main{};

bool device() { return bench_lavapipe_device(&g_main, W, H, true); }

struct Cubes {
  GpuPipeline pipeline;
  GpuBuffer vertices;
  std::vector<f32> positions;  // x, y, z per cube
};

void cubes_record(RendererState* r, const RendererPhaseContext*, void* user) {
  Cubes* c = (Cubes*)user;
  gpu_apply_pipeline(c->pipeline);
  GpuBindings b = {};
  b.vertex_buffer = c->vertices;
  gpu_apply_bindings(&b);
  gpu_apply_uniforms(0, renderer_scene_params(r));
  f32 push[20] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0.8f, 0.7f, 0.6f, 1};
  for (size_t i = 0; i + 2 < c->positions.size(); i += 3) {
    memcpy(&push[12], &c->positions[i], 12);
    gpu_apply_push_constants(push, sizeof push);
    gpu_draw(36, 1);
  }
}

std::vector<f32> cube_vertices() {
  std::vector<f32> v;
  for (int axis = 0; axis < 3; axis++)
    for (int sign = -1; sign <= 1; sign += 2) {
      f32 n[3] = {0, 0, 0};
      n[axis] = (f32)sign;
      int u = (axis + 1) % 3, w = (axis + 2) % 3;
      const f32 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (int k : {0, 1, 2, 0, 2, 3}) {
        f32 p[3];
        p[axis] = (f32)sign;
        p[u] = corners[k][0];
        p[w] = corners[k][1];
        v.insert(v.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
      }
    }
  return v;
}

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
  u32 instances = (u32)state.range(0), lanes = (u32)state.range(1);
  Draw draw;
  LaneWorkers group(lanes, QN_MB(64), draw_step, &draw, &g_main);
  tctx_bind_lane(&group.lanes.ctx[0]);
  RendererInitDesc d = {};
  GpuRenderTarget output = bench_renderer_output(&d, W, H);
  d.max_submesh_instances = instances * 2 + 64;
  d.max_model_instances = instances + 64;
  RendererState* r = renderer_init(&d);
  RendererMaterial rm = {};
  rm.pipeline_index = 1;
  rm.lod_fade_pipeline = -1;
  rm.shadow_pipeline = -1;
  rm.data_key = fnv1a64("cube");
  u64 model = bench_box_model(r, 0, renderer_create_material(r, "cube", &rm));

  static Cubes cubes;
  cubes.positions.clear();
  u32 side = 1;
  while (side * side < instances) side++;
  for (u32 i = 0; i < instances; i++) {
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform.position[0] = (f32)(i % side) * 3.0f - (f32)side * 1.5f;
    md.transform.position[2] = -(f32)(i / side) * 3.0f - 5.0f;
    md.transform.rotation[3] = 1.0f;
    md.transform.scale[0] = md.transform.scale[1] = md.transform.scale[2] = 1.0f;
    model_instantiate(r, &md);
    cubes.positions.insert(cubes.positions.end(), {md.transform.position[0], 0.0f, md.transform.position[2]});
  }
  std::vector<f32> verts = cube_vertices();
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_VERTEX;
  bd.size = (u32)(verts.size() * 4);
  bd.stride = 24;
  bd.data = verts.data();
  bd.label = "bench: cube";
  cubes.vertices = gpu_make_buffer(&bd);
  GpuPipelineDesc pd = {};
  pd.name = "bench: cubes";
  pd.vs_code = gpu_shader_blob("renderer_standard.vert")->code;
  pd.vs_code_len = gpu_shader_blob("renderer_standard.vert")->size;
  pd.fs_code = gpu_shader_blob("renderer_standard.frag")->code;
  pd.fs_code_len = gpu_shader_blob("renderer_standard.frag")->size;
  pd.uniform_blocks.count = 1;
  pd.uniform_blocks.items[0] = {GPU_STAGE_VERTEX_FRAGMENT, (u32)sizeof(SceneParams), 0, 0, fnv1a32("_SceneParams")};
  pd.push_constants_size = 80;
  pd.vertex_layout.stride = 24;
  pd.vertex_layout.attrs.count = 2;
  pd.vertex_layout.attrs.items[0] = {GPU_VERTEX_FORMAT_FLOAT3, 0, 0};
  pd.vertex_layout.attrs.items[1] = {GPU_VERTEX_FORMAT_FLOAT3, 12, 1};
  pd.cull_mode = GPU_CULL_BACK;
  pd.depth_test = pd.depth_write = 1;
  pd.depth_compare = GPU_COMPARE_GREATER;
  renderer_phase_pipeline_desc(r, RENDERER_PHASE_HDR_OPAQUE, &pd, 1);
  cubes.pipeline = gpu_make_pipeline(&pd);
  RendererFeatureDesc fd = {};
  fd.name = "bench_cubes";
  fd.user_data = &cubes;
  fd.record[RENDERER_PHASE_HDR_OPAQUE] = cubes_record;
  renderer_add_feature(r, &fd);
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
  for (u32 i = 0; i < 4; i++) run_frame(&group);  // warm-up: pipelines, first uploads, LOD decisions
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
  gpu_destroy_pipeline(cubes.pipeline);
  gpu_destroy_buffer(cubes.vertices);
  gpu_destroy_render_target(output);
}
BENCHMARK(BM_DrawFrame)
    ->ArgsProduct({{1000, 10000}, {1, 2, 8}})
    ->ArgNames({"instances", "lanes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
