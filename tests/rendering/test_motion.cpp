// Motion vectors: which frames have them and which targets the renderer accepts; on lavapipe, a
// moving box's motion in the renderer's own target against its projected displacement, and the
// temporal resolve of a moving box with and without them. Set QN_SAVE_FRAMES=1 to write
// taa_moving_box.png (with motion, above) and without (below).
#include <math.h>
#include <unistd.h>

#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/blendshape.h"
#include "engine/rendering/embedded_programs_internal.h"
#include "engine/rendering/geometry_pool.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/motion_internal.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "renderer_test_util.h"
#include "test_shapes.h"

namespace {

using namespace rtest;

struct Motion : GpuTest {
  alignas(64) LaneBarrier barrier{};
  static u64 handed;
  static u64 hand(void*) { return handed; }
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  static u64 handle(GpuRenderTarget t) { return (u64)t.gen << 32 | t.idx; }
  GpuRenderTarget target(u32 format, u32 samples, b32 depth, u32 views = 1) {
    GpuRenderTargetDesc d = {};
    d.name = "test motion";
    d.width = d.height = 8;
    d.color_count = 1;
    d.color_formats[0] = format;
    d.sample_count = samples;
    d.needs_depth = depth;
    d.view_count = views;
    return gpu_make_render_target(&d);
  }
  RendererState* make(b32 motion, u32 views = 1, GpuRenderTarget out = {}) {
    RendererInitDesc d = {};
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    d.motion_vectors_enabled = motion;
    d.view_count = views;
    if (out.gen) {
      d.output_target = handle(out);
      d.output_width = d.output_height = 8;
    }
    RendererState* r = renderer_init(&d);
    renderer_motion_set_acquire(r, hand, nullptr);
    if (renderer_motion_state(r)->fallback.gen) gpu_test_wait_pipeline(renderer_motion_state(r)->fallback);
    return r;
  }
};
u64 Motion::handed = 0;

TEST_F(Motion, FirstFrameAndCutsHaveNone) {
  RendererState* r = make(1);
  ASSERT_EQ(gpu_pipeline_status(renderer_motion_state(r)->fallback), 1u);
  EXPECT_NE(renderer_find_feature(r, "qn_motion_vectors"), 0u);
  EXPECT_EQ(renderer_motion_vectors_enabled(r), 1u);
  handed = handle(target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 1));
  EXPECT_EQ(renderer_acquire_motion_target(r), 0u);  // no previous frame yet
  EXPECT_EQ(renderer_acquire_motion_target(r), handed);
  EXPECT_EQ(renderer_motion_state(r)->target, handed);
  EXPECT_TRUE(renderer_motion_state(r)->active);
  renderer_notify_camera_cut(r, 0);
  EXPECT_EQ(renderer_acquire_motion_target(r), 0u);
  EXPECT_FALSE(renderer_motion_state(r)->active);
  EXPECT_EQ(renderer_acquire_motion_target(r), handed);
  handed = 0;
  EXPECT_EQ(renderer_acquire_motion_target(r), 0u);

  RendererState* off = make(0);
  handed = handle(target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 1));
  EXPECT_EQ(renderer_find_feature(off, "qn_motion_vectors"), 0u);
  EXPECT_EQ(renderer_acquire_motion_target(off), 0u);
  EXPECT_EQ(renderer_acquire_motion_target(off), 0u);
}

TEST_F(Motion, WrongTargetsAreRejectedWithOneLine) {
  RendererState* r = make(1);
  handed = handle(target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 1));
  renderer_acquire_motion_target(r);  // the first frame
  const char* line =
      "renderer: acquire_motion returned a target that is not single-sample RGBA16F + depth, unmapped, with 1 views; "
      "motion vectors skipped";
  GpuRenderTarget bad[] = {target(GPU_TEXTURE_FORMAT_RGBA16F, 4, 1), target(GPU_TEXTURE_FORMAT_R11G11B10F, 1, 1),
                           target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 0)};
  std::string log;
  for (u32 i = 0; i < 3; i++) {
    handed = handle(bad[i]);
    log += logged([&] { EXPECT_EQ(renderer_acquire_motion_target(r), 0u) << i; });
  }
  size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged more than once";
  // A good target afterwards is accepted.
  handed = handle(target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 1));
  EXPECT_EQ(renderer_acquire_motion_target(r), handed);
}

// The motion pass draws from a range's position-only index copy only with the standard motion
// program, which reads nothing else of a vertex: the fallback and a material's pipeline made from
// that program do, a pipeline with another vertex stage does not.
TEST_F(Motion, OnlyTheStandardMotionProgramDrawsFromPositionCopies) {
  RendererState* r = make(1);
  const i32 fallback = renderer_motion_state(r)->fallback_record;
  ASSERT_GE(fallback, 0);
  EXPECT_TRUE(renderer_motion_record_standard(r, fallback));
  const RendererPipelineState3 state = {GPU_CULL_BACK, 1, 1};
  const i32 standard = material_build_motion_pipeline(r, renderer_standard_motion_variant(0), "test standard motion", 1,
                                                      &state, GPU_COMPARE_GREATER, 0);
  const i32 other = material_build_motion_pipeline(r, renderer_standard_depth_variant(1), "test other motion", 2, &state,
                                                   GPU_COMPARE_GREATER, 0);
  ASSERT_GE(standard, 0);
  ASSERT_GE(other, 0);
  ASSERT_NE(standard, fallback);
  EXPECT_TRUE(renderer_motion_record_standard(r, standard));
  for (u32 ask = 0; ask < 2; ask++) EXPECT_FALSE(renderer_motion_record_standard(r, other)) << "ask " << ask;
  EXPECT_FALSE(renderer_motion_record_standard(r, -1));
}

TEST_F(Motion, StereoNeedsATargetWithBothViews) {
  GpuRenderTarget eyes = target(GPU_TEXTURE_FORMAT_RGBA8, 1, 0, 2);
  RendererState* r = make(1, 2, eyes);
  ASSERT_EQ(renderer_view_count(r), 2u);
  handed = handle(target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 1, 1));
  renderer_acquire_motion_target(r);
  std::string log = logged([&] { EXPECT_EQ(renderer_acquire_motion_target(r), 0u); });
  EXPECT_NE(log.find("with 2 views; motion vectors skipped"), std::string::npos) << log;
  handed = handle(target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 1, 2));
  EXPECT_EQ(renderer_acquire_motion_target(r), handed);
}

TEST_F(Motion, AStereoRendererDrawsMotionThroughEachEyesMatrices) {
  // The multiview twin reads the scene block as one 880-byte record per view, the layout the
  // renderer fills for a stereo frame (each eye's current and previous matrices).
  const ShaderVariantBlobAsset* twin = renderer_standard_motion_variant(1);
  const ShaderVariantBlobAsset* mono = renderer_standard_motion_variant(0);
  EXPECT_TRUE(twin->uses_view_index);
  EXPECT_FALSE(mono->uses_view_index);
  EXPECT_EQ(twin->fs_output_mask, 1u);
  u32 n = 0;
  const GpuUniformBlockDesc* blocks = blob_array<GpuUniformBlockDesc>(&twin->uniform_blocks, "GpuUniformBlockDesc", &n);
  u32 scene_size = 0;
  for (u32 i = 0; i < n; i++)
    if (blocks[i].name_hash == fnv1a32("_SceneParams")) scene_size = blocks[i].size;
  EXPECT_EQ(scene_size, 2 * (u32)sizeof(SceneParams));
  // A stereo renderer's fallback is that twin, made for both views, and it compiles.
  GpuRenderTarget eyes = target(GPU_TEXTURE_FORMAT_RGBA8, 1, 0, 2);
  RendererState* r = make(1, 2, eyes);
  ASSERT_EQ(renderer_view_count(r), 2u);
  ASSERT_GE(renderer_motion_state(r)->fallback_record, 0);
  const GpuPipelineDesc* made = renderer_pipeline_record(r, renderer_motion_state(r)->fallback_record)->base;
  ASSERT_TRUE(made);
  EXPECT_EQ(made->view_count, 2u);
  EXPECT_TRUE(made->uses_view_index);
  EXPECT_EQ(gpu_pipeline_status(renderer_motion_state(r)->fallback), 1u);
}

// ---- frames of a moving box ---------------------------------------------------------------------

constexpr u32 kW = 128, kH = 72;

struct Captured {
  GpuTexture post, hdr;
};

void capture_after_resolve(RendererState*, const RendererPhaseContext* ctx, void* user) {
  Captured* c = (Captured*)user;
  c->post = ctx->post_color;
  c->hdr = ctx->hdr_color;
}

// A unit cube lit by ambient light alone (every face the same), on black, seen from (0, 0, 3)
// along -z with fov 60: one world unit at the front face (z = 0.5) is about 25 pixels.
struct MovingBox : CookedFrameTest {
  Captured seen{};
  u64 box = 0;
  Camera cam{};
  Camera eyes[2]{};  // the eye cameras of a stereo renderer
  u32 views = 1;
  f32 time = 0;
  f32 jitter[2] = {};  // the projection's sub-pixel offset, in pixels
  u32 capture = 0;     // the capturing feature

  // The jitter source: shifts the projection by `jitter` pixels as the temporal resolve's does.
  static void jitter_by(void* user, f32 projection[16], f32 out[2]) {
    const MovingBox* t = (const MovingBox*)user;
    projection[8] -= 2.0f * t->jitter[0] / kW;
    projection[9] -= 2.0f * t->jitter[1] / kH;
    out[0] = t->jitter[0], out[1] = t->jitter[1];
  }

  void SetUp() override {
    GpuTest::SetUp();
    start(kW, kH);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output), output = {};
    CookedFrameTest::TearDown();
  }

  void make(b32 motion, u32 view_count = 1) {
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output), output = {};
    RendererInitDesc d = {};
    views = view_count;
    output = own_output(&d, kW, kH, views);
    d.max_submesh_instances = 16;
    d.max_model_instances = 4;
    d.gbuffer_enabled = 1;
    d.motion_vectors_enabled = motion;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    RendererFeatureDesc fd = {};
    fd.name = "test_capture";
    fd.user_data = &seen;
    fd.record[RENDERER_PHASE_AFTER_RESOLVE] = capture_after_resolve;
    fd.reads = RENDERER_RESOURCE_HDR_COLOR;
    fd.order = 2000000;
    fd.stereo_layers = 1;  // it only keeps the handles
    capture = renderer_add_feature(r, &fd);
    ASSERT_NE(capture, 0u);
    RendererSceneSettings scene = {};
    scene.ambient = {1, 1, 1, 1};
    scene.ambient_intensity = 1.0f;
    renderer_set_scene_settings(r, &scene);
    renderer_set_directional_lights(r, nullptr, 0);
    renderer_set_exposure_ev100(r, 0.0f);
    box = instance(cube_submesh(), "box", at(0, 0, 0));
    place(0, 0);
    place_eyes(0, 0);
    if (views >= 2) {
      // The stereo programs compile in the background.
      if (motion) gpu_test_wait_pipeline(renderer_motion_state(r)->fallback);
      for (u32 i = 0; i < 8; i++) frame();
    } else {
      draw_settled_frame(r, &cam);
    }
  }

  static Camera camera_at(f32 x) {
    CameraDesc cd = {{x, 0, 3}, {x, 0, 0}};
    cd.fov = 60;
    Camera c = camera_init(&cd);
    camera_update_matrices(&c, kW, kH);
    return c;
  }

  // Eye 0 at x = -0.1 + a, eye 1 at x = 0.1 + b.
  void place_eyes(f32 a, f32 b) {
    eyes[0] = camera_at(-0.1f + a);
    eyes[1] = camera_at(0.1f + b);
  }

  void place(f32 box_x, f32 cam_x, f32 box_y = 0, f32 cam_z = 3) {
    InstanceTransform t = at(box_x, box_y, 0);
    model_instance_set_transform(r, box, &t);
    CameraDesc cd = {{cam_x, 0, cam_z}, {cam_x, 0, 0}};
    cd.fov = 60;
    cam = camera_init(&cd);
    camera_update_matrices(&cam, kW, kH);
  }

  void frame() {
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    if (views >= 2) f.views[0] = &eyes[0], f.views[1] = &eyes[1];
    f.time = time;
    time += 1.0f / 60.0f;
    draw_finished_frame(r, &f);
  }

  // The motion target's red and green channels (of one layer), in UV units.
  std::vector<f32> motion(u32 layer = 0) {
    GpuTexture t = gpu_get_render_target_texture(renderer_motion_state(r)->own, 0);
    std::vector<u16> px(kW * kH * 4);
    EXPECT_TRUE(gpu_debug_read_back_texture(t, 0, layer, px.data(), px.size() * 2));
    std::vector<f32> out(kW * kH * 2);
    for (u32 i = 0; i < kW * kH; i++) {
      out[i * 2] = frame_check::half_to_float(px[i * 4]);
      out[i * 2 + 1] = frame_check::half_to_float(px[i * 4 + 1]);
    }
    return out;
  }

  std::vector<f32> luminance(GpuTexture t) {
    std::vector<f32> out = frame_check::read_green(t, kW, kH);
    EXPECT_EQ(out.size(), (size_t)kW * kH);
    return out;
  }

  // The cube's silhouette with its centre at x.
  std::vector<std::array<f32, 2>> silhouette(f32 x, f32 y = 0) const {
    f32 model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    return frame_check::cube_silhouette(cam, model, 0.5f, kW, kH);
  }
};

// The front face's point (z = 0.5) that pixel centre (px, py) sees through view-projection m.
static void face_point(const f32 m[16], f32 px, f32 py, f32 out[3]) {
  const f64 nx = 2.0 * px / kW - 1.0, ny = 1.0 - 2.0 * py / kH;
  const f64 a11 = m[0] - nx * m[3], a12 = m[4] - nx * m[7];
  const f64 a21 = m[1] - ny * m[3], a22 = m[5] - ny * m[7];
  const f64 b1 = -(m[8] * 0.5 + m[12] - nx * (m[11] * 0.5 + m[15]));
  const f64 b2 = -(m[9] * 0.5 + m[13] - ny * (m[11] * 0.5 + m[15]));
  const f64 det = a11 * a22 - a12 * a21;
  out[0] = (f32)((b1 * a22 - a12 * b2) / det);
  out[1] = (f32)((a11 * b2 - b1 * a21) / det);
  out[2] = 0.5f;
}

// Each pixel of the front face of the cube (drawn with its centre at (at_x, at_y)) holds the
// unjittered motion of the point it sees: the point is found through this frame's jittered
// matrices, carried back by (step_x, step_y), and both positions are projected without jitter
// (`before` the previous frame's camera).
void check_face_motion(MovingBox* t, const Camera& before, f32 at_x, f32 at_y, f32 step_x, f32 step_y) {
  const Camera& cam = t->cam;
  f32 proj[16], jittered[16], ignored[2];
  memcpy(proj, cam.proj, sizeof proj);
  MovingBox::jitter_by(t, proj, ignored);
  mat4_mul_rows(jittered, cam.view, proj);
  std::vector<f32> mv = t->motion();
  auto face = t->silhouette(at_x, at_y);
  u32 inside = 0, outside = 0;
  f32 worst_in = 0, worst_out = 0, largest = 0;
  for (u32 y = 0; y < kH; y++)
    for (u32 x = 0; x < kW; x++) {
      const f32* m = &mv[(y * kW + x) * 2];
      if (frame_check::well_inside(face, x, y)) {
        inside++;
        f32 now[3], then[3], sn[2], sp[2];
        face_point(jittered, x + 0.5f, y + 0.5f, now);
        then[0] = now[0] - step_x, then[1] = now[1] - step_y, then[2] = now[2];
        camera_world_to_screen(cam.view_proj, now, kW, kH, sn);
        camera_world_to_screen(before.view_proj, then, kW, kH, sp);
        const f32 expect[2] = {(sn[0] - sp[0]) / kW, (sn[1] - sp[1]) / kH};
        largest = fmaxf(largest, fmaxf(fabsf(expect[0]), fabsf(expect[1])));
        worst_in = fmaxf(worst_in, fmaxf(fabsf(m[0] - expect[0]), fabsf(m[1] - expect[1])));
      } else if (!frame_check::inside(face, x - 2.0f, y - 2.0f) && !frame_check::inside(face, x + 3.0f, y + 3.0f) &&
                 !frame_check::inside(face, x - 2.0f, y + 3.0f) && !frame_check::inside(face, x + 3.0f, y - 2.0f)) {
        outside++;
        worst_out = fmaxf(worst_out, fmaxf(fabsf(m[0]), fabsf(m[1])));
      }
    }
  EXPECT_GT(inside, 200u);
  EXPECT_GT(outside, 1500u);
  EXPECT_GT(largest, 0.5f / kW);  // at least half a pixel somewhere, so a zero target fails
  EXPECT_LT(worst_in, 2e-4f);     // a jitter left in is at least a quarter pixel: 2e-3
  EXPECT_EQ(worst_out, 0.0f);     // nothing drawn there: the cleared target
}

// Each pixel of the front face holds the unjittered motion of the point it sees: the point is found
// through this frame's jittered matrices, carried back by the box's step, and both positions are
// projected without jitter. Steps across and along the view, with and without a sub-pixel jitter.
TEST_F(MovingBox, EveryFacePixelHoldsItsPointsUnjitteredMotion) {
  make(1);
  ASSERT_TRUE(renderer_motion_state(r)->fallback.gen);
  renderer_set_jitter_source(r, capture, jitter_by, this);
  struct Case {
    f32 box_x, box_y, cam_x, cam_z, jitter_x, jitter_y;
  } cases[] = {
      {0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},     {0.0f, 0.0f, 0.08f, 0.0f, 0.0f, 0.0f},
      {0.12f, 0.0f, -0.05f, 0.0f, 0.0f, 0.0f},  {0.0f, -0.09f, 0.0f, 0.0f, 0.37f, -0.29f},
      {0.0f, 0.0f, 0.06f, -0.25f, -0.41f, 0.33f}, {0.07f, 0.05f, 0.0f, 0.2f, 0.23f, 0.45f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "box step (" << c.box_x << ", " << c.box_y << "), camera step (" << c.cam_x
                                    << ", " << c.cam_z << "), jitter (" << c.jitter_x << ", " << c.jitter_y << ")");
    jitter[0] = c.jitter_x, jitter[1] = c.jitter_y;
    place(0, 0);
    renderer_camera_cut(r);
    frame();  // after the cut: no motion drawn
    EXPECT_FALSE(renderer_motion_state(r)->active);
    Camera before = cam;
    place(c.box_x, c.cam_x, c.box_y, 3.0f + c.cam_z);
    frame();
    ASSERT_TRUE(renderer_motion_state(r)->active);
    ASSERT_TRUE(renderer_motion_drawn(r));
    // One draw per opaque bucket: the pass's own draws, not again by the motion feature.
    ASSERT_GE(renderer_draw_bucket_count(r), 1u);
    EXPECT_EQ(renderer_motion_state(r)->buckets_drawn, renderer_draw_bucket_count(r));
    check_face_motion(this, before, c.box_x, c.box_y, c.box_x, c.box_y);
  }
  jitter[0] = jitter[1] = 0.0f;
}

// A skinned mesh with targets moves by both in the motion pass: the cube, skinned to one joint,
// with a target that moves every vertex 1 m along x. Between two frames its weight goes from 0 to
// 0.1 and its joint from rest to 0.05 m up, so every face point moved (0.1, 0.05): the fallback
// motion program applies the targets at both frames' weights, then the palette of both frames.
TEST_F(MovingBox, ASkinnedMorphingMeshMovesByItsTargetsAndItsBones) {
  make(1);
  model_instance_destroy(r, box);
  cook::CookSubmesh sub = cube_submesh();
  skin_to_one_joint(&sub);
  const f32 along_x[3] = {1.0f, 0.0f, 0.0f};
  const cook::CookMesh mesh = one_target_mesh("skinned_morph_box", std::move(sub), along_x, [](const f32*) { return true; });
  const u64 model = renderer_upload_model(r, assets, entry("skinned_morph_box.glb", "ModelBlobAsset", cook::cook_model_blob({mesh}, 1)));
  ASSERT_NE(model, 0u);
  ModelInstanceDesc md = {};
  md.model = model;
  md.transform = at(0, 0, 0);
  box = model_instantiate(r, &md);
  ASSERT_NE(box, 0u);
  const ModelInstance* mi = renderer_get_model_instance(r, box);
  ASSERT_GE(mi->palette, 0);
  const InstanceMeshTable* table = &mi->lods[0].meshes[0];
  ASSERT_NE(table->morph_weights >> 32, 0u);
  // One copy of the palette and of the weights: the joint raised by `up`, the target at `weight`.
  auto set = [&](u32 copy, f32 weight, f32 up) {
    const f32 m[12] = {1, 0, 0, 0, 0, 1, 0, up, 0, 0, 1, 0};
    gpu_stream_buffer_write(renderer_bone_palette(r), (u32)mi->palette + copy * renderer_palette_copy_stride(r), m, 1);
    gpu_stream_buffer_write(&renderer_blendshapes(r)->weights, table->weights_offset + copy * renderer_blendshapes(r)->weights_total,
                            &weight, 1);
  };
  set(0, 0, 0);
  set(1, 0, 0);
  draw_settled_frame(r, &cam);
  renderer_camera_cut(r);
  frame();
  const Camera before = cam;
  // This frame's copy is the frame counter's parity, the previous frame's the other.
  const u32 current = (u32)(renderer_frame_counter(r) & 1);
  set(current, 0.1f, 0.05f);
  set(current ^ 1u, 0, 0);
  frame();
  ASSERT_TRUE(renderer_motion_state(r)->active);
  check_face_motion(this, before, 0.1f, 0.05f, 0.1f, 0.05f);
}

// Only a range whose vertices nothing moves gets a position-only index copy: the plain box does,
// the same cube with a morph target or skinned to a joint does not (a copy names one vertex for
// all that share a position, whatever the targets and joints give each of them).
TEST_F(MovingBox, OnlyRangesWithoutJointsOrTargetsGetPositionCopies) {
  make(1);
  auto first_of = [&](u64 model) {
    const RendererSubmesh* s = handle_array_get(&r->submeshes, renderer_get_model(r, model)->meshes[0].submeshes[0]);
    return s ? s->first_index : 0xFFFFFFFFu;
  };
  const f32 along_x[3] = {1.0f, 0.0f, 0.0f};
  cook::CookSubmesh skinned = cube_submesh();
  skin_to_one_joint(&skinned);
  const u64 morphing = renderer_upload_model(
      r, assets,
      entry("morph_box.glb", "ModelBlobAsset",
            cook::cook_model_blob({one_target_mesh("morph_box", cube_submesh(), along_x, [](const f32*) { return true; })})));
  const u64 jointed = renderer_upload_model(
      r, assets, entry("joint_box.glb", "ModelBlobAsset", cook::cook_model_blob({cook::CookMesh{"joint_box", {skinned}}}, 1)));
  ASSERT_NE(morphing, 0u);
  ASSERT_NE(jointed, 0u);
  for (u64 model : {morphing, jointed}) {
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform = at(0, 0, 0);
    ASSERT_NE(model_instantiate(r, &md), 0u);
  }
  frame();
  frame();
  EXPECT_NE(geometry_pool_find_position_indices(r->geometry, first_of(renderer_get_model_instance(r, box)->model)),
            GEOMETRY_NOT_REVERSED);
  EXPECT_EQ(geometry_pool_find_position_indices(r->geometry, first_of(morphing)), GEOMETRY_NOT_REVERSED);
  EXPECT_EQ(geometry_pool_find_position_indices(r->geometry, first_of(jointed)), GEOMETRY_NOT_REVERSED);
}

TEST_F(MovingBox, EachEyeOfAStereoTargetGetsItsOwnMotion) {
  // The box moves 0.1 to the right; eye 0 holds still and eye 1 moves 0.08 with it, so the two
  // layers see different motion (a motion pass that drew both views through one eye's matrices
  // would put the box, or its motion, in the wrong place in one of them).
  make(1, 2);
  ASSERT_EQ(renderer_view_count(r), 2u);
  ASSERT_EQ(gpu_pipeline_status(renderer_motion_state(r)->fallback), 1u);
  place(0, 0);
  place_eyes(0, 0);
  renderer_camera_cut(r);
  frame();
  EXPECT_FALSE(renderer_motion_state(r)->active);
  const Camera before[2] = {eyes[0], eyes[1]};
  place(0.1f, 0);
  place_eyes(0, 0.08f);
  frame();
  ASSERT_TRUE(renderer_motion_state(r)->active);
  ASSERT_TRUE(renderer_motion_drawn(r));
  ASSERT_EQ(gpu_get_render_target_info(renderer_motion_state(r)->own).view_count, 2u);
  f32 expect[2][2];
  for (u32 l = 0; l < 2; l++) {
    SCOPED_TRACE(testing::Message() << "layer " << l);
    f32 now[3] = {0.1f, 0, 0.5f}, then[3] = {0, 0, 0.5f}, sn[2], sp[2];
    camera_world_to_screen(eyes[l].view_proj, now, kW, kH, sn);
    camera_world_to_screen(before[l].view_proj, then, kW, kH, sp);
    expect[l][0] = (sn[0] - sp[0]) / kW, expect[l][1] = (sn[1] - sp[1]) / kH;
    f32 model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1f, 0, 0, 1};
    auto face = frame_check::cube_silhouette(eyes[l], model, 0.5f, kW, kH);
    std::vector<f32> mv = motion(l);
    u32 inside = 0;
    f32 worst = 0;
    for (u32 y = 0; y < kH; y++)
      for (u32 x = 0; x < kW; x++)
        if (frame_check::well_inside(face, x, y)) {
          const f32* m = &mv[(y * kW + x) * 2];
          inside++;
          worst = fmaxf(worst, fmaxf(fabsf(m[0] - expect[l][0]), fabsf(m[1] - expect[l][1])));
        }
    ASSERT_GT(inside, 200u);
    EXPECT_LT(worst, 2e-4f) << "expected (" << expect[l][0] << ", " << expect[l][1] << ")";
  }
  EXPECT_GT(fabsf(expect[0][0] - expect[1][0]), 1.0f / kW);  // the layers' motions differ by a pixel
}

TEST_F(MovingBox, TheResolveFollowsTheBoxWithMotionAndLagsWithout) {
  // 1.5 pixels a frame to the right for 16 frames; the error of the resolved frame against the
  // box's 8 x 8 supersampled coverage, near its outline and away from it.
  struct Result {
    f64 band_rmse;
    f32 worst_away;
    std::vector<f32> image;
  } results[2];
  const f32 step = 0.06f;
  for (u32 with = 0; with < 2; with++) {
    SCOPED_TRACE(with ? "with motion" : "without motion");
    make(with);
    place(0, 0);
    renderer_camera_cut(r);
    for (u32 k = 0; k < 16; k++) {
      place(step * (f32)k, 0);
      frame();
    }
    ASSERT_NE(seen.post.idx, seen.hdr.idx) << "the resolve never ran";
    EXPECT_EQ((bool)renderer_motion_drawn(r), with == 1);
    std::vector<f32> raw = luminance(seen.hdr), out = luminance(seen.post);
    auto face = silhouette(step * 15.0f);
    f32 centre[3] = {step * 15.0f, 0, 0.5f}, sc[2];
    camera_world_to_screen(cam.view_proj, centre, kW, kH, sc);
    f32 lit = raw[(u32)sc[1] * kW + (u32)sc[0]];
    ASSERT_GT(lit, 0.1f);
    f64 sum = 0;
    u32 n = 0;
    f32 worst = 0;
    for (u32 y = 0; y < kH; y++)
      for (u32 x = 0; x < kW; x++) {
        u32 hit = 0;
        for (u32 j = 0; j < 8; j++)
          for (u32 i = 0; i < 8; i++) hit += frame_check::inside(face, x + (i + 0.5f) / 8.0f, y + (j + 0.5f) / 8.0f);
        f32 e = out[y * kW + x] - lit * (f32)hit / 64.0f;
        bool near = false, far = true;
        for (int dy = -3; dy <= 3; dy++)
          for (int dx = -3; dx <= 3; dx++) {
            bool a = frame_check::inside(face, x + 0.5f + dx, y + 0.5f + dy);
            bool b = frame_check::inside(face, x + 0.5f, y + 0.5f);
            if (a != b) {
              far = false;
              if (abs(dx) <= 1 && abs(dy) <= 1) near = true;
            }
          }
        if (near) {
          sum += (f64)e * e;
          n++;
        } else if (far) {
          worst = fmaxf(worst, fabsf(e));
        }
      }
    results[with] = {sqrt(sum / (n ? n : 1)) / lit, worst / lit, out};
  }
  EXPECT_LT(results[1].band_rmse, 0.5 * results[0].band_rmse)
      << "with " << results[1].band_rmse << ", without " << results[0].band_rmse;
  EXPECT_LT(results[1].worst_away, 0.05f);
  if (getenv("QN_SAVE_FRAMES")) {
    std::vector<u8> rgba(kW * kH * 2 * 4);
    for (u32 k = 0; k < 2; k++)
      for (u32 i = 0; i < kW * kH; i++) {
        u8 v = (u8)fminf(255.0f, fmaxf(0.0f, results[1 - k].image[i] * 255.0f + 0.5f));
        u8* o = &rgba[(k * kW * kH + i) * 4];
        o[0] = o[1] = o[2] = v;
        o[3] = 255;
      }
    save_png("taa_moving_box.png", kW, kH * 2, rgba.data());
  }
}

}  // namespace
