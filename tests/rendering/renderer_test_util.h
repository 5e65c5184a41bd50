// Shared pieces of the renderer tests: a lavapipe device, a small host pipeline that hosts
// every phase, and fixture models built the way the model upload leaves them.
#pragma once

#include <math.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <vector>

#include "engine/gpu/gpu_memory.h"
#include "frame_check.h"
#include "engine/assets/asset.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_feature.h"
#include "gpu/gpu_test_util.h"
#include "lib/checksum.h"

namespace rtest {

inline void host_frame(RendererState*, void*) {}

// Five passes: shadows, depth pre-pass, the lit scene, resolve and overlay.
inline RendererPipelineDesc host_pipeline() {
  RendererPipelineDesc p = {};
  p.name = "test_host";
  p.target_count = 1;
  p.targets[0].name = "scene";
  p.pass_count = 5;
  const u8 phases[5][4] = {{RENDERER_PHASE_SHADOW, RENDERER_PHASE_BEFORE_SHADOWS, RENDERER_PHASE_AFTER_SHADOWS, 255},
                           {RENDERER_PHASE_DEPTH_PREPASS, RENDERER_PHASE_AFTER_DEPTH_PREPASS, 255, 255},
                           {RENDERER_PHASE_HDR_BACKGROUND, RENDERER_PHASE_HDR_OPAQUE, RENDERER_PHASE_BEFORE_TRANSPARENT,
                            RENDERER_PHASE_HDR_TRANSPARENT},
                           {RENDERER_PHASE_BEFORE_RESOLVE, RENDERER_PHASE_AFTER_RESOLVE, RENDERER_PHASE_MOTION, 255},
                           {RENDERER_PHASE_OVERLAY, 255, 255, 255}};
  const char* names[5] = {"shadows", "prepass", "scene", "resolve", "overlay"};
  for (u32 i = 0; i < 5; i++) {
    RendererPassDesc& pass = p.passes[i];
    pass.name = names[i];
    memcpy(pass.phases, phases[i], 4);
    memset(pass.targets, 255, 3);
    pass.targets[0] = i == 0 ? 255 : 0;
    pass.writes = i == 2 ? 0x20 : i == 3 ? 0x08 : 0;
  }
  p.mapped_images = 0x4F;
  p.frame = host_frame;
  return p;
}

struct Fixture {
  RendererState* r = nullptr;
  u64 material = 0;
  u64 transparent = 0;
  u64 models[4] = {};
};

// A w x h target of one colour attachment in `format`, one sample, with depth when asked and
// `views` layers (0 or 1: a plain one).
inline GpuRenderTarget one_color_target(const char* name, u32 w, u32 h, u32 format, b32 depth, u32 views) {
  GpuRenderTargetDesc d = {};
  d.name = name;
  d.width = w, d.height = h;
  d.color_count = 1;
  d.color_formats[0] = format;
  d.sample_count = 1;
  d.needs_depth = depth;
  d.view_count = views;
  return gpu_make_render_target(&d);
}

// Gives a renderer description an output target of its own (w × h RGBA8 unless another format is
// given, 16 × 16 unless given), so that frames draw there rather than into the headless back buffer;
// with `views` > 1 the target is layered and the renderer draws that many views.
inline GpuRenderTarget own_output(RendererInitDesc* d, u32 w = 16, u32 h = 16, u32 views = 1,
                                  u32 format = GPU_TEXTURE_FORMAT_RGBA8) {
  GpuRenderTarget out = one_color_target(views > 1 ? "test: stereo output" : "test: output", w, h, format, 0, views);
  d->output_target = (u64)out.gen << 32 | out.idx;
  d->output_width = w;
  d->output_height = h;
  if (views > 1) d->view_count = views;
  return out;
}

inline u64 box_model(RendererState* r, u32 first_index, u64 material, b32 skeleton = 0) {
  RendererSubmesh s = {};
  s.first_index = first_index;
  s.index_count = 36;
  f32 box[6] = {-1, -1, -1, 1, 1, 1};
  memcpy(s.box, box, sizeof box);
  s.uv_extent[0] = s.uv_extent[1] = 1.0f;
  s.material = material;
  u64 sub = renderer_add_submesh(r, &s);
  RendererMesh mesh = {};
  mesh.submesh_count = 1;
  mesh.submeshes = &sub;
  mesh.node_index = -1;
  mesh.skinned = skeleton;
  RendererModel m = {};
  m.mesh_count = 1;
  m.meshes = &mesh;
  memcpy(m.box, box, sizeof box);
  m.has_skeleton = skeleton;
  m.bone_count = skeleton ? 4 : 0;
  return renderer_add_model(r, &m);
}

inline u64 opaque_material(RendererState* r, const char* name, i32 pipeline) {
  RendererMaterial m = {};
  m.pipeline_index = pipeline;
  m.lod_fade_pipeline = -1;
  m.shadow_pipeline = 7;
  m.data_key = fnv1a64(name);
  return renderer_create_material(r, name, &m);
}

inline u64 transparent_material(RendererState* r, const char* name, u32 extra_passes) {
  RendererMaterial m = {};
  m.pipeline_index = 3;
  m.transparent = 1;
  m.extra_pass_count = extra_passes;
  for (u32 i = 0; i < extra_passes; i++) {
    m.extra_pipeline[i] = (i32)(10 + i);
    m.pass_slot[i + 1] = (u8)(i + 1);
  }
  m.lod_fade_pipeline = -1;
  m.shadow_pipeline = -1;
  m.data_key = fnv1a64(name);
  return renderer_create_material(r, name, &m);
}

// The renderer's standard lit program for a test feature's own draws: position and normal (24
// bytes a vertex), the scene block, an 80-byte push of model matrix and albedo, depth tested and
// written against reversed depth. False when the program's shaders are missing.
inline bool lit_program_desc(GpuPipelineDesc* pd, const char* name) {
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_standard.vert");
  const GpuShaderBlob* fs = gpu_shader_blob("renderer_standard.frag");
  if (!vs || !fs) return false;
  pd->name = name;
  pd->vs_code = vs->code, pd->vs_code_len = vs->size;
  pd->fs_code = fs->code, pd->fs_code_len = fs->size;
  pd->uniform_blocks.count = 1;
  pd->uniform_blocks.items[0] = {GPU_STAGE_VERTEX_FRAGMENT, (u32)sizeof(SceneParams), 0, 0, fnv1a32("_SceneParams")};
  pd->push_constants_size = 80;
  pd->vertex_layout.stride = 24;
  pd->vertex_layout.attrs.count = 2;
  pd->vertex_layout.attrs.items[0] = {GPU_VERTEX_FORMAT_FLOAT3, 0, 0};
  pd->vertex_layout.attrs.items[1] = {GPU_VERTEX_FORMAT_FLOAT3, 12, 1};
  pd->depth_test = 1;
  pd->depth_write = 1;
  pd->depth_compare = GPU_COMPARE_GREATER;
  return true;
}

// Whole frames until the pipelines compiling in the background (the final pass's and the
// materials' among them) are ready: at least two, at most 3000 (a large program takes lavapipe
// seconds to compile).
// A full-screen probe program's description: the given fragment code with its "Probe" block of
// block_bytes, culling off, writing the depth it is given wherever it draws; false without the
// full-screen vertex stage. The caller names the targets.
inline bool probe_pipeline_desc(GpuPipelineDesc* pd, const char* name, const std::vector<u8>& fs_code,
                                u32 block_bytes) {
  const GpuShaderBlob* vs = gpu_shader_blob("fullscreen.vert");
  if (!vs) return false;
  *pd = {};
  pd->name = name;
  pd->vs_code = vs->code, pd->vs_code_len = vs->size;
  pd->fs_code = fs_code.data(), pd->fs_code_len = (u32)fs_code.size();
  pd->uniform_blocks.count = 1;
  pd->uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, block_bytes, 0, 0, fnv1a32("Probe")};
  pd->cull_mode = GPU_CULL_NONE;
  pd->depth_test = 1;
  pd->depth_write = 1;
  pd->depth_compare = GPU_COMPARE_ALWAYS;
  return true;
}

// A full-screen probe program for the HDR opaque phase.
inline GpuPipeline hdr_probe_pipeline(RendererState* r, const char* name, const std::vector<u8>& fs_code,
                                      u32 block_bytes) {
  GpuPipelineDesc pd;
  if (!probe_pipeline_desc(&pd, name, fs_code, block_bytes)) return {};
  renderer_phase_pipeline_desc(r, RENDERER_PHASE_HDR_OPAQUE, &pd, 0);
  return gpu_make_pipeline(&pd);
}

// At least two frames, finished on the GPU, then more until no pipeline is left compiling.
inline void draw_until_compiled(RendererState* r, const RendererBeginFrameDesc* f) {
  gpu_test_frames_until_compiled([&] {
    gpu_begin_frame();
    renderer_draw_frame(r, f);
    gpu_end_frame();
    gpu_wait_idle();
  });
}

// The submesh instances of a model instance's first row.
inline std::vector<u64> first_row_slots(RendererState* r, u64 instance) {
  std::vector<u64> slots;
  const ModelInstanceLod* row = &renderer_get_model_instance(r, instance)->lods[0];
  for (u32 m = 0; m < row->mesh_count; m++)
    for (u32 i = 0; i < row->meshes[m].count; i++) slots.push_back(row->meshes[m].handles[i]);
  return slots;
}

// A feature that draws instances depth-only into a D32 depth target of its own (`views` layers)
// from its AFTER_SHADOWS record, through `view` (null: the main view).
struct DepthViewFeature {
  GpuRenderTarget target;
  std::vector<u64> slots;
  u32 views = 1;
  const RendererView* view = nullptr;

  static void record(RendererState* r, const RendererPhaseContext*, void* user) {
    DepthViewFeature* v = (DepthViewFeature*)user;
    GpuPassDesc pass = {};
    pass.render_target = v->target;
    RendererTargetInfo info = {};
    info.has_depth = 1;
    info.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    info.sample_count = 1;
    info.view_count = v->views > 1 ? v->views : 0;
    renderer_begin_view_pass(r, &pass, &info);
    RendererDrawInstancesDesc d = {};
    d.view = v->view ? v->view : renderer_main_view(r);
    d.instances = v->slots.data();
    d.count = (u32)v->slots.size();
    d.mode = 1;
    renderer_draw_instances(r, &d);
    renderer_end_view_pass(r);
  }
  // Makes the target (w x h) and registers the feature; false when either fails.
  bool add(RendererState* r, const char* name, u32 w, u32 h) {
    GpuRenderTargetDesc td = {};
    td.name = "test: feature depth";
    td.width = w, td.height = h;
    td.depth_only = 1;
    td.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    td.view_count = views > 1 ? views : 0;
    target = gpu_make_render_target(&td);
    RendererFeatureDesc fd = {};
    fd.name = name;
    fd.user_data = this;
    fd.record[RENDERER_PHASE_AFTER_SHADOWS] = record;
    return target.gen && !slots.empty() && renderer_add_feature(r, &fd);
  }
};

// How a feature's depth layer agrees with the scene's: the texels it covers, and those that
// differ by more than `tolerance`.
struct DepthAgreement {
  u32 covered = 0, differ = 0;
};
inline DepthAgreement depth_agreement(GpuRenderTarget own, GpuRenderTarget scene, u32 layer, u32 w, u32 h,
                                      f32 tolerance) {
  DepthAgreement a;
  std::vector<f32> x(w * h), y(w * h);
  EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_depth(own), 0, layer, x.data(), x.size() * 4));
  EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_depth(scene), 0, layer, y.data(), y.size() * 4));
  for (u32 i = 0; i < w * h; i++) {
    a.covered += x[i] > 0.0f;
    a.differ += fabsf(x[i] - y[i]) > tolerance;
  }
  return a;
}

// One frame seen from (0, 0, 3) looking at the origin, with a 16 x 16 camera.
inline void draw_one_frame(RendererState* r) {
  CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  gpu_begin_frame();
  renderer_draw_frame(r, &f);
  gpu_end_frame();
}

// The camera of the whole-frame tests: at (0, 0, 3) looking at the origin, fov 60, w x h.
inline Camera front_camera(u32 w, u32 h) {
  CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, w, h);
  return cam;
}

// One frame, finished on the GPU.
inline void draw_finished_frame(RendererState* r, const RendererBeginFrameDesc* f) {
  gpu_begin_frame();
  renderer_draw_frame(r, f);
  gpu_end_frame();
  gpu_wait_idle();
}

// Frames until the pipelines are compiled, then one more, finished on the GPU.
inline void draw_settled_frame(RendererState* r, const Camera* cam) {
  RendererBeginFrameDesc f = {};
  f.camera = cam;
  draw_until_compiled(r, &f);
  draw_finished_frame(r, &f);
}

// One white directional light travelling along -normalize(to_light) at intensity 1, no ambient
// (so faces carry N.L alone), EV100 0; casting the sun's shadow when asked.
inline void light_from(RendererState* r, const f32 to_light[3], b32 casts_shadows = 0) {
  RendererDirectionalLight light = {};
  light.cast_shadows = casts_shadows;
  f32 len = sqrtf(to_light[0] * to_light[0] + to_light[1] * to_light[1] + to_light[2] * to_light[2]);
  for (u32 i = 0; i < 3; i++) light.direction[i] = -to_light[i] / len;
  light.color[0] = light.color[1] = light.color[2] = 1.0f;
  light.intensity = 1.0f;
  renderer_set_directional_lights(r, &light, 1);
  RendererSceneSettings scene = {};
  renderer_set_scene_settings(r, &scene);
  renderer_set_exposure_ev100(r, 0.0f);
}

// A renderer drawing into a two-view (stereo) output target of side x side pixels, with its own
// main pipeline; the target is returned for the caller to destroy.
inline RendererState* stereo_renderer(GpuRenderTarget* eyes, u32 side = 8) {
  RendererInitDesc d = {};
  *eyes = own_output(&d, side, side, 2);
  d.max_submesh_instances = 64;
  d.max_model_instances = 16;
  return renderer_init(&d);
}

// A cube of `size` texels a face, face f (+X, -X, +Y, -Y, +Z, -Z) all in the RGBA8 colour colours[f].
inline GpuTexture face_cube(u32 size, const u8 colours[6][4]) {
  std::vector<u8> faces(6 * size * size * 4);
  for (u32 f = 0; f < 6; f++)
    for (u32 i = 0; i < size * size; i++) memcpy(&faces[(f * size * size + i) * 4], colours[f], 4);
  GpuCubemapDesc d = {};
  d.data = faces.data();
  d.data_size = (u32)faces.size();
  d.data_type = 1;
  d.size = size;
  return gpu_make_cubemap(&d);
}

// A cube with every texel of every face in one RGBA8 colour.
inline GpuTexture uniform_cube(u32 size, const u8 colour[4]) {
  u8 colours[6][4];
  for (u32 f = 0; f < 6; f++) memcpy(colours[f], colour, 4);
  return face_cube(size, colours);
}

// A GPU buffer's first `size` bytes, read back after one frame.
inline bool read_back_buffer(GpuBuffer b, void* out, u32 size) {
  gpu_begin_frame();
  gpu_queue_buffer_read(b);
  gpu_end_frame();
  gpu_wait_idle();
  return gpu_get_buffer_read(b, 0, out, size);
}

// An asset system for a test's entries (16 MiB, and 16 MiB per lane).
inline AssetSystem* test_asset_system() {
  AssetSystemCreateDesc d = {};
  d.reserve_size = QN_MB(16);
  d.lane_reserve_size = QN_MB(16);
  d.commit_size = QN_KB(256);
  return asset_system_create(&d);
}

// An asset entry at `path` made ready with `blob`, which `store` keeps alive (reserve it first).
inline u64 ready_entry(AssetSystem* assets, Arena* temp, const char* path, const char* type,
                       std::vector<std::vector<u8>>* store, std::vector<u8> blob, AssetState state = ASSET_STATE_READY) {
  Allocator a;
  arena_allocator(&a, temp);
  asset_system_lock(assets);
  AssetLoadKey key = asset_make_load_key(assets, path, type, 0, 0, 0, 0, &a);
  u32 created = 0, queued = 0;
  u64 h = asset_add_entry(assets, &key, nullptr, nullptr, 0, &created, &queued);
  AssetEntry* e = asset_get_entry(assets, h);
  store->push_back(std::move(blob));
  e->state = state;
  e->data = e->bytes = state == ASSET_STATE_READY ? store->back().data() : nullptr;
  e->size = (u32)store->back().size();
  asset_system_unlock(assets);
  return h;
}

inline InstanceTransform at(f32 x, f32 y, f32 z) {
  InstanceTransform t = {};
  t.position[0] = x, t.position[1] = y, t.position[2] = z;
  t.rotation[3] = 1.0f;
  t.scale[0] = t.scale[1] = t.scale[2] = 1.0f;
  return t;
}

// A named block's bytes as the renderer holds them; empty (null data, size 0) when there is none.
struct NamedBlock {
  const u8* data = nullptr;
  u32 size = 0;
  explicit operator bool() const { return data != nullptr; }
};
inline NamedBlock named_block(const RendererState* r, const char* name) {
  NamedBlock b;
  b.data = renderer_named_block_data(r, name, &b.size);
  return b;
}

// The number a README under the repository states just before `words` (the first "<number><words>"
// in it), for the tests that hold its figures to the code; ~0u when it states none.
inline u32 readme_figure(const char* path, const char* words) {
  std::ifstream in(std::string(QN_TESTS_DIR "/../") + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
    size_t begin = at;
    while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') begin--;
    if (begin < at) return (u32)std::stoul(text.substr(begin, at - begin));
  }
  return ~0u;
}

// How many times `what` stands in `text`.
inline u32 count_in(const std::string& text, const char* what) {
  u32 n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Packed and half floats of read-back frames.
using frame_check::decode_r11g11b10;
using frame_check::half_bits;
using frame_check::half_to_float;

// The float a 32-bit word holds.
inline f32 wf(u32 w) {
  f32 f;
  memcpy(&f, &w, 4);
  return f;
}

// A KTX 1 file of RGBA8 texels, no key-value data, one mip of `faces` faces (1, or 6 for a cube)
// holding `texels` (w x h x 4 bytes a face, faces one after another).
inline std::vector<u8> ktx_rgba8(u32 w, u32 h, u32 faces, const std::vector<u8>& texels) {
  std::vector<u8> f = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  auto put = [&](u32 v) {
    for (int i = 0; i < 4; i++) f.push_back((u8)(v >> (8 * i)));
  };
  put(0x04030201);
  u32 fields[12] = {0x1401, 1, 0x1908, 0x8058, 0x1908, w, h, 0, 0, faces, 1, 0};
  for (u32 v : fields) put(v);
  put(w * h * 4);
  f.insert(f.end(), texels.begin(), texels.end());
  return f;
}

}  // namespace rtest
