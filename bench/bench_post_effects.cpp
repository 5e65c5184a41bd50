// The image effects after the resolve (auto exposure, bloom, god rays, lens flare, depth of field)
// at 640 x 360 on lavapipe, one renderer per row, at each quality level: a whole frame with the
// effect switched on beside the same frame with none ("none" rows are the baseline; no Debian
// library does this job). The screen-space depth effects (ambient occlusion, reflections) run in
// the G-buffer mode over a floor with a grid of boxes, smooth enough to reflect; their baseline is
// the same scene with neither.
// Counters: cpu_ms is renderer_draw_frame's wall time, gpu_ms the GPU time the device reports for
// a frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_lavapipe.h"
#include "bench_cooked_shapes.h"
#include "bench_renderer_frames.h"
#include "engine/rendering/features/god_rays_params.h"
#include "engine/rendering/features/lens_flare_params.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_internal.h"
#include "os/os.h"

namespace {

constexpr u32 W = 640, H = 360;
ThreadContext g_main{};

enum Effect : i64 { NONE, EXPOSURE, BLOOM, GOD_RAYS, LENS_FLARE, DOF };

void time_frames(benchmark::State& state, RendererState* r, RendererBeginFrameDesc* f) {
  bench_time_renderer_frames(state, r, f, 400);
}

// A white sun travelling along `travel` at intensity 3, the camera (for a w x h output, W x H by
// default), the timed frames, and the row's renderer and output gone.
void light_and_time(benchmark::State& state, RendererState* r, GpuRenderTarget output, const f32 travel[3],
                    const CameraDesc& cd, u32 w = W, u32 h = H) {
  RendererDirectionalLight light = {};
  memcpy(light.direction, travel, sizeof light.direction);
  light.color[0] = light.color[1] = light.color[2] = 1.0f;
  light.intensity = 3.0f;
  renderer_set_directional_lights(r, &light, 1);
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, w, h);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  time_frames(state, r, &f);
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}

void BM_PostEffect(benchmark::State& state) {
  if (!bench_lavapipe_device(&g_main, W, H, true)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  Effect effect = (Effect)state.range(0);
  u32 quality = (u32)state.range(1);
  RendererInitDesc d = {};
  GpuRenderTarget output = bench_renderer_output(&d, W, H);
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
  const f32 travel[3] = {-0.2f, -0.1f, 1.0f};
  CameraDesc cd = {};
  cd.position[2] = 3.0f;
  light_and_time(state, r, output, travel, cd);
}
BENCHMARK(BM_PostEffect)
    ->ArgsProduct({{NONE, EXPOSURE, BLOOM, GOD_RAYS, LENS_FLARE, DOF},
                   {RENDERER_QUALITY_LOW, RENDERER_QUALITY_MEDIUM, RENDERER_QUALITY_HIGH, RENDERER_QUALITY_ULTRA}})
    ->ArgNames({"effect", "quality"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- the spatial upscale -------------------------------------------------------------------------

// A window's chain at the 50 % render-scale floor: the frame drawn at 640 x 360 and shown in a
// 1280 x 720 sRGB output, graded at the output's size by the final pass itself (upscaler 0, the
// baseline) or graded at the render size and enlarged by the bilinear (1) or the edge-adaptive (2)
// upscaler.
void BM_SpatialUpscale(benchmark::State& state) {
  constexpr u32 OW = 1280, OH = 720;
  if (!bench_lavapipe_device(&g_main, OW, OH, true)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  GpuRenderTargetDesc od = {};
  od.name = "bench: sRGB output";
  od.width = OW;
  od.height = OH;
  od.color_count = 1;
  od.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
  GpuRenderTarget output = gpu_make_render_target(&od);
  RendererInitDesc d = {};
  d.output_target = (u64)output.gen << 32 | output.idx;
  d.output_width = OW;
  d.output_height = OH;
  d.render_scale = 0.5f;
  d.spatial_upscaler = (u32)state.range(0);
  d.clear_color = ColorF32{0.4f, 0.6f, 0.9f, 1.0f};
  RendererState* r = renderer_init(&d);
  const f32 travel[3] = {-0.2f, -0.1f, 1.0f};
  CameraDesc cd = {};
  cd.position[2] = 3.0f;
  light_and_time(state, r, output, travel, cd, OW, OH);
}
BENCHMARK(BM_SpatialUpscale)->Arg(0)->Arg(1)->Arg(2)->ArgName("upscaler")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the screen-space depth effects --------------------------------------------------------------

enum DepthEffect : i64 { DEPTH_NONE, GTAO, SSR };

void BM_DepthEffect(benchmark::State& state) {
  if (!bench_lavapipe_device(&g_main, W, H, true)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  const DepthEffect effect = (DepthEffect)state.range(0);
  const u32 quality = (u32)state.range(1);
  RendererInitDesc d = {};
  GpuRenderTarget output = bench_renderer_output(&d, W, H);
  d.max_submesh_instances = 256;
  d.max_model_instances = 128;
  d.gbuffer_enabled = 1;
  d.prepass_normals = 1;
  d.gtao_enabled = effect == GTAO;
  d.ssr_enabled = effect == SSR;
  d.quality_set = 1;
  d.quality = quality;
  RendererState* r = renderer_init(&d);
  // Each row adds its two models again to the one asset system.
  BenchAssets& a = bench_assets();
  const u64 floor = bench_upload_shape(r, &a, false), box = bench_upload_shape(r, &a, true);
  u64 floor_material = renderer_clone_material(r, r->default_materials[0]);
  material_set_float(r, floor_material, "roughness", 0.1f);
  ModelInstanceDesc md = {};
  md.model = floor;
  md.transform.rotation[3] = 1.0f;
  md.transform.scale[0] = md.transform.scale[1] = md.transform.scale[2] = 1.0f;
  model_instance_set_material(r, model_instantiate(r, &md), floor_material);
  md.model = box;
  for (i32 z = 0; z < 6; z++)
    for (i32 x = -4; x <= 4; x++) {
      md.transform.position[0] = 1.6f * (f32)x;
      md.transform.position[1] = 0.5f;
      md.transform.position[2] = -2.0f * (f32)z;
      model_instance_set_material(r, model_instantiate(r, &md), r->default_materials[0]);
    }
  RendererSceneSettings scene = {};
  scene.ambient = {0.6f, 0.6f, 0.7f, 1.0f};
  scene.ambient_intensity = 1.0f;
  renderer_set_scene_settings(r, &scene);
  const f32 travel[3] = {-0.3f, -1.0f, -0.4f};
  CameraDesc cd = {};
  cd.position[1] = 2.0f, cd.position[2] = 5.0f;
  cd.target[1] = 0.3f, cd.target[2] = -4.0f;
  cd.fov = 60;
  light_and_time(state, r, output, travel, cd);
}
BENCHMARK(BM_DepthEffect)
    ->ArgsProduct({{DEPTH_NONE, GTAO, SSR},
                   {RENDERER_QUALITY_LOW, RENDERER_QUALITY_MEDIUM, RENDERER_QUALITY_HIGH, RENDERER_QUALITY_ULTRA}})
    ->ArgNames({"effect", "quality"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
