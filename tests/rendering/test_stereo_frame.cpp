// Whole stereo frames on lavapipe: a lit cube drawn through the renderer's own lists into both
// layers of a two-view output, with bloom, depth of field and ambient occlusion on, the final pass
// grading each layer; each eye's image is checked against its own camera. Set QN_SAVE_FRAMES=1 to
// write stereo_frame.png (eye 0 left, eye 1 right).
#include <math.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/embedded_programs_internal.h"
#include "engine/rendering/feature_registry_internal.h"
#include "engine/rendering/motion_internal.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "renderer_test_util.h"
#include "test_shapes.h"

namespace test_stereo_frame {

using namespace rtest;
using namespace frame_check;

constexpr u32 W = 64, H = 36;

struct StereoFrame : CookedFrameTest {
  Camera eyes[2]{};
  Camera centre{};
  u64 box = 0;

  void SetUp() override {
    GpuTest::SetUp();
    start(W, H);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output), output = {};
    if (motion.gen) gpu_destroy_render_target(motion), motion = {};
    CookedFrameTest::TearDown();
  }

  static Camera camera_at(f32 x) {
    CameraDesc cd = {{x, 0, 3}, {x, 0, 0}};
    cd.fov = 60;
    Camera c = camera_init(&cd);
    camera_update_matrices(&c, W, H);
    return c;
  }

  // A stereo renderer into a two-layer output (RGBA8 unless given) with the given effect switches.
  void make(RendererInitDesc d, u32 format = GPU_TEXTURE_FORMAT_RGBA8) {
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output), output = {};
    output = own_output(&d, W, H, 2, format);
    ASSERT_NE(output.gen, 0u);
    d.max_submesh_instances = 16;
    d.max_model_instances = 4;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    ASSERT_EQ(renderer_view_count(r), 2u);
    const f32 to_light[3] = {0, 0, 1};  // the front faces carry the full light, the sides none
    light_from(r, to_light);
    centre = camera_at(0);
  }

  void see_the_lit_cube(u32 format);

  // A two-layer RGBA16F + depth target the frames hand the renderer for its motion pass.
  GpuRenderTarget motion{};
  static u64 acquire_motion(void* user) {
    const GpuRenderTarget* t = (const GpuRenderTarget*)user;
    return (u64)t->gen << 32 | t->idx;
  }

  RendererBeginFrameDesc frame_desc() {
    RendererBeginFrameDesc f = {};
    f.camera = &centre;
    f.views[0] = &eyes[0], f.views[1] = &eyes[1];
    if (motion.gen) f.acquire_motion = acquire_motion, f.acquire_motion_user = &motion;
    return f;
  }

  static void place(Camera* c, f32 x, f32 z) {
    CameraDesc cd = {{x, 0, z}, {x, 0, 0}};
    cd.fov = 60;
    *c = camera_init(&cd);
    camera_update_matrices(c, W, H);
  }

  // The unit cube at the origin with a coarser row (the same cube at half size) from coverage 0.6
  // on; the distance to the cube's centre where the coverage of its bounding sphere is the
  // switch's.
  f32 two_row_box() {
    box = instance(cube_submesh(), "box", at(0, 0, 0));
    cook::CookSubmesh half = cube_submesh();
    for (f32& v : half.positions) v *= 0.5f;
    cook::CookMesh mesh;
    mesh.name = "half box";
    mesh.submeshes.push_back(std::move(half));
    u64 asset = rtest::ready_entry(assets, ctx.temp_arenas[0], "half_box.glb", "ModelBlobAsset", &blobs,
                                   cook::cook_model_blob({mesh}));
    u64 coarse = renderer_upload_model(r, assets, asset);
    EXPECT_NE(coarse, 0u);
    const f32 switch_coverage = 0.6f;
    add_lod(r, box, coarse, switch_coverage);
    Camera probe = camera_at(0);
    f32 t4[4];
    camera_frustum_tangents(&probe, probe.aspect, t4);
    return sqrtf(3.0f) * 0.5f / ((t4[3] - t4[2]) * 0.5f * switch_coverage);
  }

  // The near eye (0) picks the finer row; the centre, as far as the other eye, keeps the coarser.
  void split_rows(f32 at_switch) {
    place(&eyes[0], -0.3f, 0.8f * at_switch);
    place(&eyes[1], 0.3f, 1.2f * at_switch);
    place(&centre, 0, 1.2f * at_switch);
  }

  void settle() {
    RendererBeginFrameDesc f = frame_desc();
    draw_until_compiled(r, &f);
    for (u32 i = 0; i < 4; i++) draw_finished_frame(r, &f);
  }

  std::vector<u32> layer(u32 l) {
    std::vector<u32> px(W * H);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, l, px.data(), px.size() * 4));
    return px;
  }

  // The front face (z = box_z + 0.5) of a unit cube centred at (x, 0, box_z), as the eye sees it.
  static std::vector<std::array<f32, 2>> front_face(const Camera& eye, f32 x, f32 box_z = 0) {
    std::vector<std::array<f32, 2>> pts;
    for (f32 sx : {-0.5f, 0.5f})
      for (f32 sy : {-0.5f, 0.5f}) {
        f32 p[3] = {x + sx, sy, box_z + 0.5f}, s[2];
        camera_world_to_screen(eye.view_proj, p, W, H, s);
        pts.push_back({s[0], s[1]});
      }
    return frame_check::hull(pts);
  }
};

static u32 green(u32 p) { return (p >> 8) & 0xFF; }

// Whether the square of half side `reach` around pixel (x, y) is all inside (or all outside) the hull.
static bool deep(const std::vector<std::array<f32, 2>>& hull, u32 x, u32 y, bool in, f32 reach = 2.0f) {
  for (f32 dy : {-reach, reach})
    for (f32 dx : {-reach, reach})
      if (frame_check::inside(hull, x + 0.5f + dx, y + 0.5f + dy) != in) return false;
  return true;
}

// Into a UNORM output the final program encodes sRGB itself; into an sRGB one the view does: both
// multiview forms must give the same picture.
TEST_F(StereoFrame, EachEyeSeesTheLitCubeThroughItsOwnCamera) {
  for (u32 format : {GPU_TEXTURE_FORMAT_RGBA8, GPU_TEXTURE_FORMAT_RGBA8_SRGB}) {
    SCOPED_TRACE(format == GPU_TEXTURE_FORMAT_RGBA8 ? "RGBA8 output" : "sRGB output");
    see_the_lit_cube(format);
  }
}

void StereoFrame::see_the_lit_cube(u32 format) {
  RendererInitDesc d = {};
  d.bloom_enabled = 1;
  d.dof_enabled = 1;
  d.gtao_enabled = 1;
  make(d, format);
  for (const char* name : {"qn_bloom", "qn_dof", "qn_final"}) EXPECT_NE(renderer_find_feature(r, name), 0u) << name;
  // The lens focuses on the front faces (2.5 m away), so they stay sharp.
  PostProcessingParams p = renderer_get_post_processing(r);
  p.dof_mode = DOF_MODE_PHYSICAL;
  p.dof_focus_distance = 2.5f;
  p.dof_focal_length = 0.05f;
  p.dof_aperture = 2.0f;
  renderer_set_post_processing(r, &p);
  // The cube sits right of centre; the eyes are 0.8 apart, so it lands about ten pixels apart in
  // the two layers (an eye drawn through the other's camera, or one layer copied to both, shows).
  const f32 box_x = 0.3f;
  box = instance(cube_submesh(), format == GPU_TEXTURE_FORMAT_RGBA8 ? "box" : "box srgb", at(box_x, 0, 0));
  eyes[0] = camera_at(-0.4f);
  eyes[1] = camera_at(0.4f);
  settle();
  u32 dof = renderer_find_feature(r, "qn_dof");
  RendererFeature* f = renderer_feature_resolve(r, dof, nullptr);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->active);

  f32 centres[2][2];
  std::vector<u32> both(2 * W * H);
  for (u32 l = 0; l < 2; l++) {
    SCOPED_TRACE(testing::Message() << "eye " << l);
    std::vector<u32> px = layer(l);
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) both[y * 2 * W + l * W + x] = px[y * W + x];
    auto face = front_face(eyes[l], box_x);
    const f32 model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, box_x, 0, 0, 1};
    auto cube = frame_check::cube_silhouette(eyes[l], model, 0.5f, W, H);
    u32 in_min = 255, out_max = 0, in_n = 0, out_n = 0;
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        u32 g = green(px[y * W + x]);
        if (deep(face, x, y, true)) in_min = g < in_min ? g : in_min, in_n++;
        if (deep(cube, x, y, false, 4.0f)) out_max = g > out_max ? g : out_max, out_n++;  // the clear colour
      }
    ASSERT_GT(in_n, 40u);
    ASSERT_GT(out_n, 200u);
    EXPECT_GT(in_min, 60u);
    EXPECT_LT(out_max, in_min / 3) << "light where the eye sees only the clear colour";
    // The lit face's centre of brightness against the eye's own projection of the face centre.
    f64 sx = 0, sy = 0, sw = 0;
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        u32 g = green(px[y * W + x]);
        if (g * 2 < in_min) continue;
        sx += (x + 0.5) * g, sy += (y + 0.5) * g, sw += g;
      }
    ASSERT_GT(sw, 0.0);
    f32 c[3] = {box_x, 0, 0.5f}, s[2];
    camera_world_to_screen(eyes[l].view_proj, c, W, H, s);
    centres[l][0] = (f32)(sx / sw), centres[l][1] = (f32)(sy / sw);
    EXPECT_NEAR(centres[l][0], s[0], 0.75f);
    EXPECT_NEAR(centres[l][1], s[1], 0.75f);
  }
  EXPECT_GT(centres[0][0] - centres[1][0], 6.0f);  // eye 0 is to the left: the cube appears further right
  if (getenv("QN_SAVE_FRAMES") && format == GPU_TEXTURE_FORMAT_RGBA8)
    save_png("stereo_frame.png", 2 * W, H, (const u8*)both.data());
}

// A LOD row only one eye picks is drawn for that eye alone: the cube's finer row (full size) for
// the near eye, its coarser row (half size, the current row by the centre's distance) for the far
// eye, each checked against the eye's own projection of its own row.
TEST_F(StereoFrame, EachEyeDrawsTheLodRowItPicked) {
  make(RendererInitDesc{});
  const f32 at_switch = two_row_box();
  const f32 far_z = 1.2f * at_switch;
  ModelInstance* mi = renderer_get_model_instance(r, box);
  // Each eye's image against the row it should show (half size: 0.5 the finer row, 0.25 the coarser).
  auto check = [&](const f32 halves[2], const char* save_as) {
    std::vector<u32> both(2 * W * H);
    for (u32 l = 0; l < 2; l++) {
      SCOPED_TRACE(testing::Message() << "eye " << l);
      std::vector<u32> px = layer(l);
      for (u32 y = 0; y < H; y++)
        for (u32 x = 0; x < W; x++) both[y * 2 * W + l * W + x] = px[y * W + x];
      const f32 h = halves[l];
      std::vector<std::array<f32, 2>> pts;
      for (f32 sx : {-h, h})
        for (f32 sy : {-h, h}) {
          f32 p[3] = {sx, sy, h}, s2[2];
          camera_world_to_screen(eyes[l].view_proj, p, W, H, s2);
          pts.push_back({s2[0], s2[1]});
        }
      auto face = frame_check::hull(pts);
      const f32 model[16] = {2 * h, 0, 0, 0, 0, 2 * h, 0, 0, 0, 0, 2 * h, 0, 0, 0, 0, 1};
      auto cube = frame_check::cube_silhouette(eyes[l], model, 0.5f, W, H);
      u32 in_min = 255, out_max = 0, in_n = 0;
      for (u32 y = 0; y < H; y++)
        for (u32 x = 0; x < W; x++) {
          u32 g = green(px[y * W + x]);
          if (deep(face, x, y, true, 1.0f)) in_min = g < in_min ? g : in_min, in_n++;
          if (deep(cube, x, y, false, 1.5f)) out_max = g > out_max ? g : out_max;
        }
      ASSERT_GT(in_n, 4u);
      EXPECT_GT(in_min, 60u) << "the eye's own row is missing";
      EXPECT_LT(out_max, in_min / 3) << "another row shows in this eye";
    }
    if (getenv("QN_SAVE_FRAMES")) save_png(save_as, 2 * W, H, (const u8*)both.data());
  };

  split_rows(at_switch);
  settle();
  ASSERT_TRUE(mi->view_lods_active);
  EXPECT_EQ(mi->current_lod, 1u);
  EXPECT_EQ(mi->view_lods[0], 0u);
  EXPECT_EQ(mi->view_lods[1], 1u);
  const f32 split[2] = {0.5f, 0.25f};
  check(split, "stereo_lod.png");

  // The head steps back and aside (the decision is due again once the centre travelled): both
  // eyes far, both on the coarser row, and the finer one is drawn in neither.
  place(&eyes[0], 0.2f, far_z);
  place(&eyes[1], 0.8f, far_z);
  place(&centre, 0.5f, far_z);
  settle();
  EXPECT_EQ(mi->view_lods[0], 1u);
  const SubmeshInstance* finer = renderer_get_submesh_instance(r, mi->lods[0].meshes[0].handles[0]);
  EXPECT_EQ(finer->flags & SUBMESH_FLAG_VISIBLE, 0u) << "the finer row is still drawn (into no view)";
  const f32 agreed[2] = {0.25f, 0.25f};
  check(agreed, "stereo_lod_agreed.png");
}

// The eyes can move while the centre (the frame's LOD origin) stays, as a head turning about its
// own origin does: each eye's row decision comes back once that eye moved, in either direction.
TEST_F(StereoFrame, AnEyeMovingAloneBringsItsRowDecisionBack) {
  make(RendererInitDesc{});
  const f32 at_switch = two_row_box();
  split_rows(at_switch);
  settle();
  ModelInstance* mi = renderer_get_model_instance(r, box);
  ASSERT_TRUE(mi->view_lods_active);
  ASSERT_EQ(mi->view_lods[0], 0u);
  ASSERT_EQ(mi->view_lods[1], 1u);
  const SubmeshInstance* finer = renderer_get_submesh_instance(r, mi->lods[0].meshes[0].handles[0]);

  // Eye 0 steps back beside eye 1: both on the coarser row, the finer one drawn in neither.
  place(&eyes[0], -0.3f, 1.2f * at_switch);
  settle();
  EXPECT_EQ(mi->view_lods[0], 1u) << "the eye that moved kept the row of its old place";
  EXPECT_EQ(mi->view_lods[1], 1u);
  EXPECT_EQ(finer->flags & SUBMESH_FLAG_VISIBLE, 0u);

  // Eye 1 comes near: the finer row again, for eye 1 alone.
  place(&eyes[1], 0.3f, 0.8f * at_switch);
  settle();
  EXPECT_EQ(mi->view_lods[0], 1u);
  EXPECT_EQ(mi->view_lods[1], 0u) << "the eye that moved kept the row of its old place";
  EXPECT_NE(finer->flags & SUBMESH_FLAG_VISIBLE, 0u);
  EXPECT_EQ(mi->current_lod, 1u);  // the centre's row, from its unchanged place
}

// An eye on another row than the centre's has its own return point: back to the finer row once
// its coverage is 5 % above the switch, i.e. nearer than 1 / 1.05 of the switch distance. The
// decision must come back before that eye crosses it, whatever the centre's row (the eye sits far
// behind the centre here, so the centre's own switch points are far from the eye's).
TEST_F(StereoFrame, AnEyeComesBackToTheFinerRowAtItsOwnReturnPoint) {
  make(RendererInitDesc{});
  const f32 s = two_row_box();
  ModelInstance* mi = renderer_get_model_instance(r, box);
  // A camera looking down -z whose distance to the cube's centre is `d`.
  auto at_distance = [](Camera* c, f32 x, f32 d) { place(c, x, sqrtf(d * d - x * x)); };
  at_distance(&centre, 0, 0.5f * s);
  at_distance(&eyes[0], -0.3f, 0.5f * s);
  const struct Step {
    f32 eye1;  // eye 1's distance, in switch distances
    u32 row;   // the row eye 1 keeps
  } steps[] = {{1.1f, 1}, {0.965f, 1}, {0.945f, 0}};
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << "eye 1 at " << st.eye1 << " switch distances");
    at_distance(&eyes[1], 0.3f, st.eye1 * s);
    settle();
    EXPECT_EQ(mi->current_lod, 0u);
    EXPECT_EQ(mi->view_lods[0], 0u);
    EXPECT_EQ(mi->view_lods[1], st.row);
  }
}

// With the rows split between the eyes, the depth pre-pass and the motion pass draw each row
// only into the layer of the eye that picked it, as the colour pass does: each eye's pre-pass
// depth (the lit pass tests it and writes none) and its motion layer (depth, and the motion
// program's alpha of 1 where it drew) hold its own row's front face at the depth its own camera
// gives that face, and nothing outside that row's silhouette.
TEST_F(StereoFrame, EachEyesDepthAndMotionLayersHoldOnlyItsOwnRow) {
  RendererInitDesc d = {};
  d.depth_prepass = 1;
  d.motion_vectors_enabled = 1;
  make(d);
  motion = one_color_target("test: stereo motion", W, H, GPU_TEXTURE_FORMAT_RGBA16F, 1, 2);
  ASSERT_NE(motion.gen, 0u);
  split_rows(two_row_box());
  settle();
  ModelInstance* mi = renderer_get_model_instance(r, box);
  ASSERT_TRUE(mi->view_lods_active);
  ASSERT_EQ(mi->view_lods[0], 0u);
  ASSERT_EQ(mi->view_lods[1], 1u);
  ASSERT_TRUE(renderer_motion_state(r)->active) << "no motion pass this frame";

  auto depth_layer = [&](GpuRenderTarget t, u32 l) {
    std::vector<f32> z(W * H);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_depth(t), 0, l, z.data(), z.size() * 4));
    return z;
  };
  std::vector<u8> saved(2 * W * H * 4);
  for (u32 l = 0; l < 2; l++) {
    SCOPED_TRACE(testing::Message() << "eye " << l);
    const f32 h = l == 0 ? 0.5f : 0.25f;  // the half size of the row this eye picked
    // The front face (z = h) faces the camera square on: one depth over all of it.
    const f32* m = eyes[l].view_proj;
    f32 clip_z = m[10] * h + m[14], clip_w = m[11] * h + m[15];
    const f32 face_depth = clip_z / clip_w;
    ASSERT_GT(face_depth, 0.0f);
    std::vector<std::array<f32, 2>> pts;
    for (f32 sx : {-h, h})
      for (f32 sy : {-h, h}) {
        f32 p[3] = {sx, sy, h}, s2[2];
        camera_world_to_screen(m, p, W, H, s2);
        pts.push_back({s2[0], s2[1]});
      }
    auto face = frame_check::hull(pts);
    const f32 model[16] = {2 * h, 0, 0, 0, 0, 2 * h, 0, 0, 0, 0, 2 * h, 0, 0, 0, 0, 1};
    auto cube = frame_check::cube_silhouette(eyes[l], model, 0.5f, W, H);
    std::vector<f32> prepass = depth_layer(renderer_main_target(r, 0), l);
    std::vector<f32> motion_depth = depth_layer(motion, l);
    std::vector<u16> mv(W * H * 4);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(motion, 0), 0, l, mv.data(), mv.size() * 2));
    u32 in_n = 0, out_n = 0;
    f32 worst_in[2] = {0, 0}, worst_out[2] = {0, 0}, alpha_in = 1, alpha_out = 0;
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        u32 i = y * W + x;
        f32 alpha = half_to_float(mv[i * 4 + 3]);
        saved[(y * 2 * W + l * W + x) * 4 + 0] = (u8)fminf(prepass[i] / face_depth * 160.0f, 255.0f);
        saved[(y * 2 * W + l * W + x) * 4 + 1] = (u8)fminf(motion_depth[i] / face_depth * 160.0f, 255.0f);
        saved[(y * 2 * W + l * W + x) * 4 + 2] = (u8)(alpha * 255.0f);
        saved[(y * 2 * W + l * W + x) * 4 + 3] = 255;
        if (deep(face, x, y, true, 1.0f)) {
          in_n++;
          worst_in[0] = fmaxf(worst_in[0], fabsf(prepass[i] - face_depth));
          worst_in[1] = fmaxf(worst_in[1], fabsf(motion_depth[i] - face_depth));
          alpha_in = fminf(alpha_in, alpha);
        } else if (deep(cube, x, y, false, 1.5f)) {
          out_n++;
          worst_out[0] = fmaxf(worst_out[0], prepass[i]);
          worst_out[1] = fmaxf(worst_out[1], motion_depth[i]);
          alpha_out = fmaxf(alpha_out, alpha);
        }
      }
    ASSERT_GT(in_n, 4u);
    ASSERT_GT(out_n, 200u);
    EXPECT_LT(worst_in[0], face_depth * 1e-3f) << "pre-pass depth: the eye's own row is missing or another covers it";
    EXPECT_LT(worst_in[1], face_depth * 1e-3f) << "motion depth: the eye's own row is missing or another covers it";
    EXPECT_EQ(alpha_in, 1.0f) << "the motion pass left the eye's own row out";
    EXPECT_EQ(worst_out[0], 0.0f) << "the pre-pass drew another row (or another eye's view) into this eye";
    EXPECT_EQ(worst_out[1], 0.0f) << "the motion pass drew another row (or another eye's view) into this eye";
    EXPECT_EQ(alpha_out, 0.0f) << "motion written outside the eye's own row";
  }
  // Red the pre-pass depth, green the motion depth (the own row's front face at 160), blue the
  // motion alpha.
  if (getenv("QN_SAVE_FRAMES")) save_png("stereo_lod_depth_motion.png", 2 * W, H, saved.data());
}

// A custom final program without a multiview form cannot draw into the two layers: it is refused
// with one line and the frame keeps the standard final.
TEST_F(StereoFrame, ACustomFinalWithoutAMultiviewFormFallsBackToTheStandardOne) {
  make(RendererInitDesc{});
  u64 custom = renderer_create_builtin_material(r, "custom_final", renderer_final_variant(0),
                                                renderer_final_material_shader(), nullptr);
  ASSERT_NE(custom, 0u);
  box = instance(cube_submesh(), "box", at(0, 0, 0));
  eyes[0] = camera_at(-0.2f);
  eyes[1] = camera_at(0.2f);
  std::string log = logged([&] {
    EXPECT_TRUE(renderer_set_final_material(r, custom));
    settle();
  });
  EXPECT_EQ(count_in(log, "the final program custom_final has no multiview form; it cannot draw the 2 views"), 1u)
      << log;
  for (u32 l = 0; l < 2; l++) {
    f32 c[3] = {0, 0, 0.5f}, s2[2];
    camera_world_to_screen(eyes[l].view_proj, c, W, H, s2);
    EXPECT_GT(green(layer(l)[(u32)s2[1] * W + (u32)s2[0]]), 60u) << "eye " << l;
  }
}

// A feature drawing the instances depth-only into a two-layer depth target of its own: the view
// pass takes the multiview depth program, so each layer gets its eye's depth, the same the
// pre-pass leaves in the scene's target.
TEST_F(StereoFrame, DepthOnlyViewPassesDrawEachEyesLayer) {
  RendererInitDesc d = {};
  d.depth_prepass = 1;
  make(d);
  box = instance(cube_submesh(), "box", at(0, 0, 0));
  eyes[0] = camera_at(-0.3f);
  eyes[1] = camera_at(0.3f);
  DepthViewFeature view;
  view.views = 2;
  view.slots = first_row_slots(r, box);
  ASSERT_TRUE(view.add(r, "stereo_depth_view", W, H));
  std::string log = logged([&] { settle(); });
  EXPECT_EQ(count_in(log, "with a mono _SceneParams"), 0u) << log;
  for (u32 l = 0; l < 2; l++) {
    SCOPED_TRACE(testing::Message() << "eye " << l);
    DepthAgreement a = depth_agreement(view.target, renderer_main_target(r, 0), l, W, H, 1e-6f);
    EXPECT_GT(a.covered, 100u);
    EXPECT_LE(a.differ, a.covered / 100) << a.differ << " of " << a.covered;
  }
  gpu_destroy_render_target(view.target);
}

// A feature sampling the scene colour while the transparent phase records: the scene colour copy
// is made, one layer per eye, each equal to that eye's lit HDR image texel for texel (the cube sits
// above the middle, so an upside-down copy shows).
static void reads_scene_in_transparent(RendererState*, const RendererPhaseContext*, void*) {}

TEST_F(StereoFrame, TheSceneColourCopyHoldsEachEyesLayer) {
  RendererInitDesc d = {};
  d.scene_color_copy_enabled = 1;
  d.scene_color_copy_scale = 1.0f;
  std::string log = logged([&] { make(d); });
  EXPECT_EQ(count_in(log, "blit_simple has no multiview twin"), 0u) << log;
  ASSERT_NE(renderer_scene_copy_pipeline(r).gen, 0u);
  box = instance(cube_submesh(), "box", at(0, 0.4f, 0));
  eyes[0] = camera_at(-0.3f);
  eyes[1] = camera_at(0.3f);
  RendererFeatureDesc fd = {};
  fd.name = "scene_reader";
  fd.reads = RENDERER_RESOURCE_HDR_COLOR;
  fd.record[RENDERER_PHASE_HDR_TRANSPARENT] = reads_scene_in_transparent;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  settle();
  EXPECT_NE(renderer_scene_block(r)->scene_color_idx, 0xFFFFFFFFu);
  GpuRenderTarget target = renderer_transient_target(r, "renderer: scene color copy");
  ASSERT_NE(target.gen, 0u) << "no scene colour copy";
  GpuTexture copy = gpu_get_render_target_texture(target, 0);
  GpuTexture hdr = gpu_get_render_target_texture(renderer_main_target(r, 0), 0);
  std::vector<u32> eye0;
  for (u32 l = 0; l < 2; l++) {
    SCOPED_TRACE(testing::Message() << "eye " << l);
    std::vector<u32> copied(W * H), scene(W * H);
    ASSERT_TRUE(gpu_debug_read_back_texture(copy, 0, l, copied.data(), copied.size() * 4));
    ASSERT_TRUE(gpu_debug_read_back_texture(hdr, 0, l, scene.data(), scene.size() * 4));
    u32 differ = 0, lit = 0;
    for (u32 i = 0; i < W * H; i++) {
      differ += !copies_r11g11b10(scene[i], copied[i]);
      lit += scene[i] != scene[0];
    }
    EXPECT_GT(lit, 100u) << "the eye sees no cube";
    EXPECT_GT(unlike_its_mirror(scene, W, H), 100u) << "the eye's image is symmetric top to bottom";
    EXPECT_EQ(differ, 0u);
    if (l == 0) eye0 = copied;
    else EXPECT_NE(copied, eye0) << "both layers hold the same eye";
  }
}

// A description prepared for the overlay pass draws into both output layers without depth; its
// scene-parameter block grows to one record per view when it has a multiview form, and a mono
// program is told to load its multiview variant.
TEST_F(StereoFrame, OverlayPipelinesDrawEveryViewOfTheOutput) {
  make(RendererInitDesc{});
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_blit.vert");
  const GpuShaderBlob* fs = gpu_shader_blob("blit_simple.frag");
  const GpuShaderBlob* twin = gpu_shader_blob("blit_simple_multiview.frag");
  ASSERT_TRUE(vs && fs && twin);
  for (bool multiview : {false, true}) {
    SCOPED_TRACE(multiview ? "multiview form" : "mono only");
    GpuPipelineDesc d = {};
    d.name = "test_overlay";
    d.vs_code = vs->code, d.vs_code_len = vs->size;
    d.fs_code = fs->code, d.fs_code_len = fs->size;
    if (multiview) d.multiview_fs_code = twin->code, d.multiview_fs_code_len = twin->size;
    d.uniform_blocks.count = 1;
    d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, 880, 0, 0, fnv1a32("_SceneParams")};
    d.cull_mode = GPU_CULL_BACK;
    d.depth_test = 1;
    d.depth_write = 1;
    d.sample_count = 4;
    std::string log = logged([&] { renderer_prepare_overlay_pipeline(r, &d); });
    EXPECT_EQ(d.cull_mode, (u32)GPU_CULL_NONE);
    EXPECT_EQ(d.depth_test, 0u);
    EXPECT_EQ(d.depth_write, 0u);
    EXPECT_EQ(d.sample_count, 1u);
    EXPECT_EQ(d.color_attachment_count, 1u);
    EXPECT_EQ(d.color_formats[0], (u32)GPU_TEXTURE_FORMAT_RGBA8);
    EXPECT_EQ(d.view_count, 2u);
    EXPECT_EQ(d.uniform_blocks.items[0].size, multiview ? 1760u : 880u);
    EXPECT_EQ(count_in(log, "renderer: pipeline test_overlay draws in a 2 view pass with a mono _SceneParams"),
              multiview ? 0u : 1u)
        << log;
  }
}

// A stereo output with a depth buffer gets the scene depth of each eye in its own layer, so that
// what is drawn over the output later can be depth-tested against the scene.
TEST_F(StereoFrame, AStereoOutputWithDepthTakesEachEyesSceneDepth) {
  RendererInitDesc d = {};
  output = one_color_target("test: stereo output with depth", W, H, GPU_TEXTURE_FORMAT_RGBA8, 1, 2);
  ASSERT_NE(output.gen, 0u);
  d.output_target = (u64)output.gen << 32 | output.idx;
  d.output_width = W, d.output_height = H;
  d.view_count = 2;
  d.max_submesh_instances = 16;
  d.max_model_instances = 4;
  r = renderer_init(&d);
  ASSERT_TRUE(r);
  ASSERT_TRUE(renderer_stereo_output_has_depth(r));
  const f32 to_light[3] = {0, 0, 1};
  light_from(r, to_light);
  centre = camera_at(0);
  box = instance(cube_submesh(), "box", at(0, 0, 0));
  eyes[0] = camera_at(-0.3f);
  eyes[1] = camera_at(0.3f);
  settle();
  std::vector<f32> eye0;
  for (u32 l = 0; l < 2; l++) {
    SCOPED_TRACE(testing::Message() << "eye " << l);
    DepthAgreement a = depth_agreement(output, renderer_main_target(r, 0), l, W, H, 0.0f);
    EXPECT_GT(a.covered, 100u);
    EXPECT_EQ(a.differ, 0u);
    std::vector<f32> out(W * H);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_depth(output), 0, l, out.data(), out.size() * 4));
    if (l == 0) eye0 = out;
    else EXPECT_NE(out, eye0) << "both layers hold the same eye";
  }
}

// The cooked final programs: the multiview forms read their view's index and declare the scene
// colour and bloom as layered images (their defaults are 2D arrays), the mono forms as plain ones.
TEST(StereoFinalVariants, TheMultiviewFormsReadLayers) {
  for (u32 srgb = 0; srgb < 2; srgb++)
    for (u32 multiview = 0; multiview < 2; multiview++) {
      SCOPED_TRACE(testing::Message() << "srgb " << srgb << ", multiview " << multiview);
      const ShaderVariantBlobAsset* v = renderer_final_variant(srgb, multiview);
      ASSERT_TRUE(v);
      EXPECT_EQ((u32)v->uses_view_index, multiview);
      u32 n = 0;
      const GpuTextureBindingDesc* t =
          blob_array<GpuTextureBindingDesc>(&v->texture_bindings, "GpuTextureBindingDesc", &n);
      ASSERT_EQ(n, 7u);
      for (u32 i = 0; i < n; i++) {
        // scene colour, bloom, velocity
        b32 layered = t[i].texture_binding == 0 || t[i].texture_binding == 5 || t[i].texture_binding == 8;
        EXPECT_EQ(t[i].bind_mode, layered && multiview ? (u32)GPU_TEX_BIND_ARRAY : (u32)GPU_TEX_BIND_SINGLE)
            << "binding " << 96 + t[i].texture_binding;
      }
    }
}

}  // namespace test_stereo_frame
