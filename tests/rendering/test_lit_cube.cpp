// A whole frame through the built-in pipeline: a lit cube drawn by a test
// feature, checked against its analytic silhouette and the Lambert ratio of its
// two visible faces. Set QN_SAVE_FRAMES=1 to write lit_cube_hdr.png and
// lit_cube_output.png for a person to look at.
#include <math.h>

#include <algorithm>
#include <array>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "renderer_test_util.h"

namespace test_lit_cube {

using namespace rtest;
using namespace frame_check;

constexpr u32 W = 256, H = 256;

// The state behind the feature's user_data pointer. It lives on the test's stack, so frames may be
// drawn only while the test body runs.
struct CubeFeature {
  GpuPipeline pipeline;
  GpuBuffer vertices;
  f32 model[16];
  u32 draws;
};

void cube_record(RendererState* r, const RendererPhaseContext*, void* user) {
  CubeFeature* c = (CubeFeature*)user;
  gpu_apply_pipeline(c->pipeline);
  GpuBindings b = {};
  b.vertex_buffer = c->vertices;
  gpu_apply_bindings(&b);
  gpu_apply_uniforms(0, renderer_scene_params(r));
  // 80 bytes: floats 0 to 15 are the model matrix, 16 to 19 are all one.
  f32 push[20];
  memcpy(push, c->model, 64);
  push[16] = push[17] = push[18] = push[19] = 1.0f;
  gpu_apply_push_constants(push, sizeof push);
  // Not indexed: six faces of six vertices, which must match what cube_vertices emits.
  gpu_draw(36, 1);
  c->draws++;
}

// Six faces of the unit cube, two triangles each: position, normal.
std::vector<f32> cube_vertices() {
  std::vector<f32> v;
  for (int axis = 0; axis < 3; axis++) {
    for (int sign = -1; sign <= 1; sign += 2) {
      f32 n[3] = {0, 0, 0};
      n[axis] = (f32)sign;
      // The other two axes in cyclic order, so for axis 1 u is 2 and w is 0. The corner order
      // ignores sign, so opposite faces wind opposite ways seen from outside.
      int u = (axis + 1) % 3, w = (axis + 2) % 3;
      f32 corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
      int order[6] = {0, 1, 2, 0, 2, 3};
      for (int k : order) {
        f32 p[3];
        p[axis] = 0.5f * sign;
        p[u] = corners[k][0];
        p[w] = corners[k][1];
        v.insert(v.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
      }
    }
  }
  return v;
}

struct LitCube : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    // A fatal failure here makes gtest skip the test body, so no test runs without a device.
    ASSERT_TRUE(init(W, H)) << error_text;
  }
};

TEST_F(LitCube, HeadlessFrameMatchesTheAnalyticCube) {
  RendererInitDesc d = {};
  GpuRenderTarget output = own_output(&d, W, H);
  ASSERT_NE(output.gen, 0u);
  d.clear_color = ColorF32{0.2f, 0.3f, 0.4f, 1.0f};
  d.max_submesh_instances = 256;
  d.max_model_instances = 64;
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  u32 render_width = 0;
  renderer_get_render_size(r, &render_width, nullptr);
  // The readbacks and the silhouette below assume W by H pixels, so a scaled render size has to
  // stop the test.
  ASSERT_EQ(render_width, W);

  f32 to_light[3] = {0.3f, 0.2f, 1.0f};
  f32 len = sqrtf(to_light[0] * to_light[0] + to_light[1] * to_light[1] + to_light[2] * to_light[2]);
  light_from(r, to_light);

  CubeFeature cube = {};
  std::vector<f32> verts = cube_vertices();
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_VERTEX;
  bd.size = (u32)(verts.size() * 4);
  // Six floats a vertex, position then normal. The whole buffer is 216 floats, 864 bytes.
  bd.stride = 24;
  bd.data = verts.data();
  bd.label = "test: cube";
  cube.vertices = gpu_make_buffer(&bd);
  ASSERT_NE(cube.vertices.gen, 0u);
  const f32 c = cosf((f32)M_PI / 4), s = sinf((f32)M_PI / 4);
  // Column-major, 45 degrees about y: -x turns to (-c, 0, s) and +z to (s, 0, c). Both lean
  // towards +z, and the edge they share lands at x = 0.
  f32 model[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
  memcpy(cube.model, model, sizeof model);

  GpuPipelineDesc pd = {};
  ASSERT_TRUE(lit_program_desc(&pd, "test: lit cube"));
  // The two visible faces have opposite signs and so opposite winding; culling either side would
  // drop one of them.
  pd.cull_mode = GPU_CULL_NONE;
  renderer_phase_pipeline_desc(r, RENDERER_PHASE_HDR_OPAQUE, &pd, 1);
  // The readback below takes one u32 per pixel and decodes it as this packed format.
  EXPECT_EQ(pd.color_formats[0], (u32)GPU_TEXTURE_FORMAT_R11G11B10F);
  cube.pipeline = gpu_make_pipeline(&pd);
  ASSERT_NE(cube.pipeline.gen, 0u);

  RendererFeatureDesc fd = {};
  fd.name = "test_cube";
  fd.user_data = &cube;
  fd.record[RENDERER_PHASE_HDR_OPAQUE] = cube_record;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);

  Camera cam = front_camera(W, H);
  draw_settled_frame(r, &cam);
  EXPECT_GE(cube.draws, 2u);

  // The HDR target: silhouette and face ratio.
  GpuRenderTarget hdr = renderer_main_target(r, 0);
  ASSERT_NE(hdr.gen, 0u);
  std::vector<u32> px(W * H);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(hdr, 0), 0, 0, px.data(), px.size() * 4));
  f32 clear[3];
  decode_r11g11b10(px[0], clear);
  // The clear colour is given in sRGB but the target holds linear values: 0.2 becomes about 0.033
  // and 0.4 about 0.133.
  EXPECT_NEAR(clear[0], renderer_srgb_to_linear(0.2f), 0.01f);
  EXPECT_NEAR(clear[2], renderer_srgb_to_linear(0.4f), 0.01f);

  std::vector<std::array<f32, 2>> sil = cube_silhouette(cam, model, 0.5f, W, H);
  FaceSplit faces = split_faces(px, W, H, sil);
  ASSERT_GT(faces.area, 1000u);
  EXPECT_LE(faces.wrong, faces.area / 100) << faces.wrong << " of " << faces.area;
  // Both faces need enough pixels before their values are divided below.
  ASSERT_GT(faces.n_left, 100u);
  ASSERT_GT(faces.n_right, 100u);
  // With this light the cosines are about 0.466 and 0.865. Their ratio is 0.7 / 1.3, about 0.538,
  // since len and any factor common to both faces cancel.
  f64 n_left = (-c * to_light[0] + s * to_light[2]) / len;  // the turned -x face
  f64 n_right = (s * to_light[0] + c * to_light[2]) / len;  // the turned +z face
  f64 ratio = faces.left[1] / faces.right[1];
  EXPECT_NEAR(ratio, n_left / n_right, 0.02) << faces.left[1] << " " << faces.right[1];
  // The ratio cannot see a wrong overall brightness, so this pins the absolute level, about 0.23.
  EXPECT_NEAR(faces.right[1], n_right * 0.26525822, 0.01);

  // The output after the final pass keeps the order of the faces on a uniform
  // background.
  std::vector<u32> out(W * H);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, 0, out.data(), out.size() * 4));
  OutputSplit o = split_output(out, W, H, sil);
  EXPECT_EQ(o.background_off, 0u);
  EXPECT_LT(o.left_green, o.right_green);
  EXPECT_NE(out[(H / 2) * W + W / 2 + 20], out[0]);

  // Only the variable's presence counts, so a value of 0 saves the images too.
  if (getenv("QN_SAVE_FRAMES")) {
    std::vector<u8> hdr8 = hdr_preview(px);
    save_png("lit_cube_hdr.png", W, H, hdr8.data());
    save_png("lit_cube_output.png", W, H, (const u8*)out.data());
  }
}

}  // namespace test_lit_cube
