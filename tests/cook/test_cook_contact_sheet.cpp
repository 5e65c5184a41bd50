// Every cooked model's shapes drawn on lavapipe through the renderer's lit program, one cell
// each in a 15 x 14 grid, coloured by its palette; the frame is written as
// models_contact_sheet.png beside the test for a person to look at. Every cell must show its model.
#include <math.h>

#include <algorithm>
#include <map>
#include <vector>
#include <gtest/gtest.h>

#include "cook/cook_models.h"
#include "engine/gpu/gpu_memory.h"
#include "rendering/renderer_test_util.h"

namespace {

using namespace rtest;

// At 64 pixels a cell the sheet is 960 x 896, with room for 210 models.
constexpr u32 kColumns = 15, kRows = 14, kCell = 64, W = kColumns * kCell, H = kRows * kCell;

// One colour of one model. The count is in vertices, three per triangle, and the test destroys the
// buffer itself at the end.
struct Group {
  GpuBuffer vertices;
  u32 count;
  f32 albedo[4];
};

// Reached by the record callback through user_data, so it has to stay alive, with its groups
// filled, while the renderer draws frames.
struct SheetFeature {
  GpuPipeline pipeline;
  std::vector<Group> groups;
  u32 draws = 0;
};

void sheet_record(RendererState* r, const RendererPhaseContext*, void* user) {
  SheetFeature* s = (SheetFeature*)user;
  gpu_apply_pipeline(s->pipeline);
  gpu_apply_uniforms(0, renderer_scene_params(r));
  for (const Group& g : s->groups) {
    GpuBindings b = {};
    b.vertex_buffer = g.vertices;
    gpu_apply_bindings(&b);
    // An identity matrix in the first 16 floats, because place() already put the vertices at their
    // world positions; the colour fills the last four, 80 bytes in all.
    f32 push[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(push + 16, g.albedo, 16);
    gpu_apply_push_constants(push, sizeof push);
    gpu_draw(g.count, 1);
  }
  // Counts calls of this callback, not draws of groups.
  s->draws++;
}

// The model's triangles placed in its cell: centred, scaled to fit, turned to a three-quarter
// view; position and normal per corner, grouped by colour.
void place(const cook::ShapeMesh& m, u32 cell, std::map<std::vector<f32>, std::vector<f32>>& groups) {
  f32 lo[3], hi[3];
  cook::shape_bounds(m, lo, hi);
  // The floor of 1e-3 keeps the division below finite when all corners coincide.
  const f32 size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-3f});
  // The longest side becomes 0.8 of a one-unit cell before the turn: a 2 x 4 x 1 model is scaled
  // by 0.2 to 0.4 x 0.8 x 0.2.
  const f32 scale = 0.8f / size;
  // Cells run left to right, then downward, centred on the origin: cell 0 is at (-7, 6.5) and cell
  // 16 at (-6, 5.5).
  const f32 cx = (f32)(cell % kColumns) - (kColumns - 1) * 0.5f, cy = (kRows - 1) * 0.5f - (f32)(cell / kColumns);
  const f32 yaw = 0.6f, pitch = 0.35f;
  // Yaw about Y, then pitch about X. It is a pure rotation, so it serves normals as well and keeps
  // their length.
  auto turn = [&](const f32* v, f32* out) {
    const f32 x = v[0] * cosf(yaw) + v[2] * sinf(yaw), z = -v[0] * sinf(yaw) + v[2] * cosf(yaw);
    out[0] = x;
    out[1] = v[1] * cosf(pitch) - z * sinf(pitch);
    out[2] = v[1] * sinf(pitch) + z * cosf(pitch);
  };
  for (u32 i : m.indices) {
    const f32 p[3] = {(m.positions[3 * i] - (lo[0] + hi[0]) * 0.5f) * scale,
                      (m.positions[3 * i + 1] - (lo[1] + hi[1]) * 0.5f) * scale,
                      (m.positions[3 * i + 2] - (lo[2] + hi[2]) * 0.5f) * scale};
    f32 tp[3], tn[3];
    turn(p, tp);
    turn(&m.normals[3 * i], tn);
    // Keyed by the corner's exact four colour floats. The three corners of a triangle must share a
    // colour, or they would land in different groups and shift the triangles that follow.
    std::vector<f32>& g = groups[std::vector<f32>(&m.colors[4 * i], &m.colors[4 * i] + 4)];
    // The cell's offset is added after the turn, so a model rotates about its own middle.
    g.insert(g.end(), {tp[0] + cx, tp[1] + cy, tp[2], tn[0], tn[1], tn[2]});
  }
}

struct ContactSheet : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(W, H)) << error_text;
  }
};

TEST_F(ContactSheet, EveryModelDrawsInItsCell) {
  const std::vector<std::string> names = cook::cooked_model_names();
  // A name past the last cell would be placed below the bottom row.
  ASSERT_LE(names.size(), kColumns * kRows);

  GpuRenderTargetDesc od = {};
  od.name = "test: contact sheet";
  od.width = W;
  od.height = H;
  od.color_count = 1;
  od.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  od.sample_count = 1;
  GpuRenderTarget output = gpu_make_render_target(&od);
  ASSERT_NE(output.gen, 0u);
  RendererInitDesc d = {};
  // The handle travels as one 64-bit value, generation in the high half and index in the low:
  // generation 1, index 5 gives 0x100000005.
  d.output_target = (u64)output.gen << 32 | output.idx;
  d.output_width = W;
  d.output_height = H;
  d.clear_color = ColorF32{0.02f, 0.02f, 0.03f, 1.0f};
  d.max_submesh_instances = 256;
  d.max_model_instances = 64;
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);

  RendererDirectionalLight lights[2] = {};
  const f32 key[3] = {-0.4f, -0.6f, -0.7f}, fill[3] = {0.6f, 0.2f, -0.5f};
  for (u32 k = 0; k < 3; k++) lights[0].direction[k] = key[k], lights[1].direction[k] = fill[k];
  for (u32 k = 0; k < 3; k++) lights[0].color[k] = lights[1].color[k] = 1.0f;
  lights[0].intensity = 3.0f;
  lights[1].intensity = 1.2f;
  renderer_set_directional_lights(r, lights, 2);
  RendererSceneSettings scene = {};
  renderer_set_scene_settings(r, &scene);
  renderer_set_exposure_ev100(r, 0.0f);

  SheetFeature sheet;
  for (u32 cell = 0; cell < names.size(); ++cell) {
    cook::ShapeMesh m;
    ASSERT_TRUE(cook::build_model(names[cell], m)) << names[cell];
    std::map<std::vector<f32>, std::vector<f32>> groups;
    place(m, cell, groups);
    for (const auto& [colour, verts] : groups) {
      GpuBufferDesc bd = {};
      bd.kind = GPU_BUFFER_VERTEX;
      bd.size = (u32)(verts.size() * 4);
      bd.stride = 24;
      bd.data = verts.data();
      bd.label = "test: model";
      // Six floats make one vertex, so a lone triangle has 18 floats, 72 bytes and a count of 3.
      // The palette's alpha is replaced by 1.
      Group g{gpu_make_buffer(&bd), (u32)(verts.size() / 6), {colour[0], colour[1], colour[2], 1}};
      ASSERT_NE(g.vertices.gen, 0u);
      sheet.groups.push_back(g);
    }
  }

  GpuPipelineDesc pd = {};
  ASSERT_TRUE(lit_program_desc(&pd, "test: contact sheet"));
  // Culling relies on the models' winding, which place() preserves: it only rotates, moves and
  // scales by a positive factor.
  pd.cull_mode = GPU_CULL_BACK;
  renderer_phase_pipeline_desc(r, RENDERER_PHASE_HDR_OPAQUE, &pd, 1);
  sheet.pipeline = gpu_make_pipeline(&pd);
  ASSERT_NE(sheet.pipeline.gen, 0u);
  RendererFeatureDesc fd = {};
  fd.name = "test_contact_sheet";
  fd.user_data = &sheet;
  // The callback sits in the same phase the pipeline was described for; the two must change
  // together.
  fd.record[RENDERER_PHASE_HDR_OPAQUE] = sheet_record;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);

  // The grid spans 15 x 14 units; a 60-degree camera 13 units away sees all of it.
  CameraDesc cd = {{0, 0, 13}, {0, 0, 0}};
  // At z = 0 this angle spans 2 * 13 * tan 30, about 15.01 units.
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, W, H);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  draw_until_compiled(r, &f);
  gpu_begin_frame();
  renderer_draw_frame(r, &f);
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_GE(sheet.draws, 1u);

  std::vector<u32> out(W * H);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, 0, out.data(), out.size() * 4));
  save_png("models_contact_sheet.png", W, H, (const u8*)out.data());
  // Each model's cell, seen through the camera, holds pixels that are not the background.
  const u32 background = out[0];
  for (u32 cell = 0; cell < names.size(); ++cell) {
    const f32 centre[3] = {(f32)(cell % kColumns) - (kColumns - 1) * 0.5f, (kRows - 1) * 0.5f - (f32)(cell / kColumns), 0};
    f32 sp[2];
    // The centre repeats the formula in place(); if the two differ, the wrong pixels are counted.
    camera_world_to_screen(cam.view_proj, centre, (f32)W, (f32)H, sp);
    u32 drawn = 0;
    // A 40 x 40 window about the centre, smaller than the roughly 60 pixels a cell covers on
    // screen.
    for (i32 y = (i32)sp[1] - 20; y < (i32)sp[1] + 20; ++y)
      for (i32 x = (i32)sp[0] - 20; x < (i32)sp[0] + 20; ++x)
        if (x >= 0 && y >= 0 && x < (i32)W && y < (i32)H) drawn += out[(u32)y * W + (u32)x] != background;
    EXPECT_GT(drawn, 3u) << names[cell];
  }
  // The output target goes last, after the renderer that draws into it has shut down.
  for (const Group& g : sheet.groups) gpu_destroy_buffer(g.vertices);
  gpu_destroy_pipeline(sheet.pipeline);
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}

}  // namespace
