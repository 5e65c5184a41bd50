// Temporal anti-aliasing: the Halton jitter and what it does to the projection, the resolve's
// block, and whole frames on lavapipe of an edge that crawls without it. The renderer's side:
// the feature is the jitter source, rperf switches it without removing the jitter, camera cuts
// restart the sequence and the texture mip bias follows the jitter source. Set QN_SAVE_FRAMES=1
// to write taa_edge.png and taa_edge_still.png.
#include <math.h>

#include <fstream>
#include <iterator>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/commands_internal.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"

namespace temporal_tests {

using namespace rtest;

// ---- CPU rules ----------------------------------------------------------------------------------

TEST(TaaJitter, HaltonPointsShiftTheProjectionAndRepeatAfterThePhases) {
  Taa t;
  TaaDesc d = {};
  d.width = 128;
  d.height = 72;
  taa_init(&t, &d);
  ASSERT_EQ(t.jitter_phases, 16u);
  // Each point is the base 2 and base 3 Halton value at index frame % 16 + 1, less one half. Frame
  // 1 takes index 2: 1/4 - 1/2 = -0.25 and 2/3 - 1/2 = 0.1667. Frame 16 wraps to index 1 and so
  // repeats frame 0.
  struct Case {
    u32 frame;
    f32 x, y;
  } cases[] = {{0, 0.0f, -0.16666667f}, {1, -0.25f, 0.16666667f}, {2, 0.25f, -0.38888890f}, {16, 0.0f, -0.16666667f}};
  for (const Case& c : cases) {
    t.frame = c.frame;
    f32 proj[16] = {};
    // Nonzero start values show that the jitter is subtracted from what the projection holds, not
    // written over it. Frame 1 turns 0.25 into 0.25 + 0.5 / 128 = 0.25390625.
    proj[8] = 0.25f;
    proj[9] = -0.5f;
    f32 j[2];
    taa_jitter(&t, proj, j);
    EXPECT_NEAR(j[0], c.x, 1e-6f) << c.frame;
    EXPECT_NEAR(j[1], c.y, 1e-6f) << c.frame;
    // Row 2 loses the Halton point in clip units: (2 hx - 1) / width and (2 hy - 1) / height.
    EXPECT_NEAR(proj[8], 0.25f - 2.0f * c.x / 128.0f, 1e-7f) << c.frame;
    EXPECT_NEAR(proj[9], -0.5f - 2.0f * c.y / 72.0f, 1e-7f) << c.frame;
    // The history index is the parity of the frame counter, so consecutive frames swap between two
    // histories.
    EXPECT_EQ(t.history_index, c.frame & 1);
  }
  // 3 is "10" in base 3, and mirrored behind the point it is 0.01, which is 1/9.
  EXPECT_FLOAT_EQ(halton3(3), 0.33333334f * 0.33333334f);
  taa_destroy(&t);
}

// A phase count of 0 selects 16 and anything above 256 is held at 256. The other fields left at
// zero show their defaults too: sharpness 0.4, one view and the software path.
TEST(TaaJitter, PhaseCountDefaultsAndCap) {
  struct Case {
    u32 in, out;
  } cases[] = {{0, 16}, {1, 1}, {256, 256}, {1000, 256}};
  for (const Case& c : cases) {
    Taa t;
    TaaDesc d = {};
    d.width = d.height = 4;
    d.jitter_phases = c.in;
    taa_init(&t, &d);
    EXPECT_EQ(t.jitter_phases, c.out) << c.in;
    EXPECT_FLOAT_EQ(t.sharpness, 0.4f);
    EXPECT_EQ(t.view_count, 1u);
    EXPECT_EQ(t.hardware, 0u);
    taa_destroy(&t);
  }
}

TEST(TaaBlock, BytesResetAndExposureRatio) {
  Taa t;
  TaaDesc d = {};
  d.width = d.height = 4;
  taa_init(&t, &d);
  t.frame = 21;
  TaaParams p;
  taa_fill_params(&t, 2.0f, &p);
  u8 bytes[48];
  // The block is read back as raw bytes, so the test pins the offsets the shader sees and not just
  // the member names.
  memcpy(bytes, &p, 48);
  auto f = [&](u32 o) {
    f32 v;
    memcpy(&v, bytes + o, 4);
    return v;
  };
  auto u = [&](u32 o) {
    u32 v;
    memcpy(&v, bytes + o, 4);
    return v;
  };
  EXPECT_EQ(f(0), 1.0f);  // no history yet
  const f32 constants[6] = {0.03125f, 0.125f, 1.5f, 1.0f, 64.0f, 0.005f};
  for (u32 i = 0; i < 6; i++) EXPECT_EQ(f(4 + 4 * i), constants[i]) << i;
  EXPECT_EQ(f(28), 1.0f);  // the first frame's ratio
  EXPECT_EQ(u(32), 21u % 16u);
  EXPECT_EQ(u(36) | u(40) | u(44), 0u);
  // Set by hand, since no resolve is recorded here that would mark the history as valid.
  t.history_valid = 1;
  taa_fill_params(&t, 3.0f, &p);
  EXPECT_EQ(p.reset, 0.0f);
  // The ratio is this call's exposure over the one kept from the call before: 3 / 2. Every call to
  // taa_fill_params therefore changes the result of the next.
  EXPECT_FLOAT_EQ(p.exposure_ratio, 1.5f);
  // A zero, negative or NaN exposure counts as 1.
  taa_fill_params(&t, NAN, &p);
  // NaN becomes 1 and is divided by the kept 3. That 1 is what gets stored, so the call with -4
  // below yields 1 / 1.
  EXPECT_FLOAT_EQ(p.exposure_ratio, 1.0f / 3.0f);
  taa_fill_params(&t, -4.0f, &p);
  EXPECT_FLOAT_EQ(p.exposure_ratio, 1.0f);
  taa_destroy(&t);
}

// ---- frames -------------------------------------------------------------------------------------

constexpr u32 kW = 128, kH = 72;
// The edge is the line x * kCos + y * kSin = kOffset on the plane z = 0, with its normal turned 10
// degrees from the x axis. The tilt makes the edge cross pixel columns gradually, so the band
// holds many different coverages. The shader block and the CPU truth both use these constants.
constexpr f32 kCos = 0.98480775f, kSin = 0.17364818f, kOffset = 0.3f;

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check for
// emptiness.
std::vector<u8> read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// State shared by the tests and the phase callbacks, which get it as their user pointer. The tests
// write the checker and the motion before a frame; edge_after_resolve writes the texture handles
// during it.
struct EdgeProbe {
  GpuPipeline pipeline;
  // Cell size and shade of the checker behind the edge. Both stay zero in the tests that want a
  // plain black and white edge.
  f32 checker[2];
  // The handles seen in the latest frame. Equal indices mean that the post colour is still the HDR
  // target, so no resolve ran.
  GpuTexture post, hdr;
  // The pan's motion, drawn over the whole motion target: this frame's place minus last frame's,
  // in UV units.
  GpuPipeline motion_pipeline;
  GpuRenderTarget motion_target;
  f32 motion[2];
};

void edge_motion(RendererState*, const RendererPhaseContext*, void* user) {
  EdgeProbe* p = (EdgeProbe*)user;
  f32 block[16] = {};
  // Both of the first two vec4s get the same motion. The whole block is 16 floats, the 64 bytes
  // that make() declares for this pipeline.
  for (u32 i = 0; i < 2; i++) block[i] = block[4 + i] = p->motion[i];
  block[3] = block[7] = 1.0f;
  block[12] = block[13] = 0.5f;
  gpu_apply_pipeline(p->motion_pipeline);
  GpuBindings b = {};
  gpu_apply_bindings(&b);
  gpu_apply_uniforms_data(0, block, sizeof block);
  gpu_draw(3, 1);
}

u64 edge_acquire_motion(void* user) {
  EdgeProbe* p = (EdgeProbe*)user;
  // The generation goes in the upper 32 bits and the index in the lower: gen 3, idx 5 gives
  // 0x300000005. The cast must come before the shift, or the generation would be shifted as a
  // 32-bit value.
  return (u64)p->motion_target.gen << 32 | p->motion_target.idx;
}

void edge_record(RendererState*, const RendererPhaseContext* ctx, void* user) {
  EdgeProbe* p = (EdgeProbe*)user;
  // 28 floats are the 112 bytes that make() declares for the edge pipeline; the two sizes have to
  // change together.
  f32 block[28] = {};
  // The matrix comes from the phase and not from the test's camera. The edge is thus drawn through
  // the projection the renderer used this frame, jitter included, while truth() uses the
  // unjittered camera.
  mat4_inverse(block, ctx->view_proj);
  block[16] = kCos, block[17] = kSin, block[18] = kOffset, block[19] = 1.0f;
  block[20] = (f32)ctx->width, block[21] = (f32)ctx->height;
  block[24] = p->checker[0], block[25] = p->checker[1];
  gpu_apply_pipeline(p->pipeline);
  GpuBindings b = {};
  gpu_apply_bindings(&b);
  gpu_apply_uniforms_data(0, block, sizeof block);
  gpu_draw(3, 1);
}

void edge_after_resolve(RendererState*, const RendererPhaseContext* ctx, void* user) {
  EdgeProbe* p = (EdgeProbe*)user;
  p->post = ctx->post_color;
  p->hdr = ctx->hdr_color;
}

// Where the camera's ray through (sx, sy) pixels of a W x H view meets z = 0.
void plane_hit(const Camera& cam, f32 sx, f32 sy, u32 W, u32 H, f32 out[2]) {
  // Pixel rows count downwards and clip space y upwards, hence the flip: sy = 0 maps to 1 and sy =
  // H to -1.
  f32 ndc[2] = {sx / W * 2.0f - 1.0f, 1.0f - sy / H * 2.0f};
  f32 w[2][4];
  // Two clip depths on the same pixel, unprojected below, give two world points that fix the ray.
  const f32 zs[2] = {1.0f, 0.5f};
  for (u32 k = 0; k < 2; k++) {
    f32 c[4] = {ndc[0], ndc[1], zs[k], 1.0f};
    for (u32 i = 0; i < 4; i++)
      w[k][i] = cam.inv_view_proj[i] * c[0] + cam.inv_view_proj[4 + i] * c[1] + cam.inv_view_proj[8 + i] * c[2] +
                cam.inv_view_proj[12 + i] * c[3];
  }
  f32 o[3], q[3];
  for (u32 i = 0; i < 3; i++) o[i] = w[0][i] / w[0][3], q[i] = w[1][i] / w[1][3];
  // Solves o.z + t * (q.z - o.z) = 0. With o.z = 2.9 and q.z = 2.8, t is 29, so t may lie far
  // outside 0..1. The ray must not run parallel to the plane, or the divisor is zero.
  f32 t = o[2] / (o[2] - q[2]);
  out[0] = o[0] + (q[0] - o[0]) * t;
  out[1] = o[1] + (q[1] - o[1]) * t;
}

// Whether the ray through (sx, sy) of the 128 x 72 view meets the white half-plane.
bool covered(const Camera& cam, f32 sx, f32 sy) {
  f32 w[2];
  plane_hit(cam, sx, sy, kW, kH, w);
  // Points exactly on the line count as white, the same rule that analytic() uses.
  return w[0] * kCos + w[1] * kSin <= kOffset;
}

struct Truth {
  // Each holds one value per pixel of the 128 x 72 view, stored at y * kW + x.
  std::vector<f32> coverage, aliased, edge_distance;
};

// 8 x 8 supersampled coverage, the unjittered point sample, and each pixel's distance to the edge.
Truth truth(const Camera& cam) {
  Truth t;
  t.coverage.resize(kW * kH);
  t.aliased.resize(kW * kH);
  t.edge_distance.resize(kW * kH);
  // Two points on the edge, 2 units either way along its direction (-kSin, kCos) from the point
  // nearest the origin. Both satisfy the line equation because the two kSin * kCos terms cancel.
  f32 a[3] = {kCos * kOffset - kSin * 2.0f, kSin * kOffset + kCos * 2.0f, 0};
  f32 b[3] = {kCos * kOffset + kSin * 2.0f, kSin * kOffset - kCos * 2.0f, 0};
  f32 sa[2], sb[2];
  camera_world_to_screen(cam.view_proj, a, kW, kH, sa);
  camera_world_to_screen(cam.view_proj, b, kW, kH, sb);
  f32 dx = sb[0] - sa[0], dy = sb[1] - sa[1], len = sqrtf(dx * dx + dy * dy);
  for (u32 y = 0; y < kH; y++)
    for (u32 x = 0; x < kW; x++) {
      u32 n = 0;
      // The samples sit at the centres of an 8 x 8 grid, at 1/16, 3/16 up to 15/16 of the pixel.
      // 16 white samples give a coverage of 16 / 64 = 0.25.
      for (u32 j = 0; j < 8; j++)
        for (u32 i = 0; i < 8; i++) n += covered(cam, x + (i + 0.5f) / 8.0f, y + (j + 0.5f) / 8.0f);
      t.coverage[y * kW + x] = n / 64.0f;
      t.aliased[y * kW + x] = covered(cam, x + 0.5f, y + 0.5f) ? 1.0f : 0.0f;
      // The cross product of the edge direction with the vector to the pixel centre, divided by
      // the edge's length, is the perpendicular distance in pixels.
      t.edge_distance[y * kW + x] = fabsf((x + 0.5f - sa[0]) * dy - (y + 0.5f - sa[1]) * dx) / len;
    }
  return t;
}

// The RMSE of the pixels within 1.5 pixels of the edge, and the largest error of the pixels more
// than 2.5 pixels from it (which no 3 x 3 neighbourhood of the band reaches).
struct EdgeErrors {
  f64 edge_rmse;
  f32 worst_away;
};

// Compares against the supersampled coverage. Pixels between 1.5 and 2.5 pixels from the edge
// count in neither figure, because a 3 x 3 neighbourhood there can still touch the band.
EdgeErrors errors(const std::vector<f32>& image, const Truth& t) {
  f64 sum = 0;
  u32 n = 0;
  f32 worst = 0;
  for (u32 i = 0; i < kW * kH; i++) {
    f32 e = image[i] - t.coverage[i];
    if (t.edge_distance[i] <= 1.5f) {
      sum += (f64)e * e;
      n++;
    } else if (t.edge_distance[i] > 2.5f) {
      // Past the reach of the band's 3 x 3 neighbourhoods.
      worst = fmaxf(worst, fabsf(e));
    }
  }
  // With no pixel in the band the divisor is 1, so the result is 0 and not NaN.
  return {sqrt(sum / (n ? n : 1)), worst};
}

// Owns one renderer with a feature that draws the analytic edge. A test calls make() once per
// renderer; one that needs several shuts down the renderer and releases the handles itself before
// calling it again.
struct TemporalFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererState* r = nullptr;
  GpuRenderTarget output{};
  EdgeProbe probe{};
  std::vector<u8> code;
  Camera cam{};
  f32 time = 0;

  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(kW, kH)) << error_text;
    code = read_file(QN_TEST_PROBE_DIR "/taa_probe.frag.spv");
    ASSERT_FALSE(code.empty());
  }

  // The descriptor is taken by value because the output target and the limits are filled in here.
  // The function has to return void, since the ASSERT_ macros return from it on failure.
  void make(RendererInitDesc d) {
    output = own_output(&d, kW, kH);
    d.max_submesh_instances = 16;
    d.max_model_instances = 4;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    probe.pipeline = rtest::hdr_probe_pipeline(r, "test: edge probe", code, 112);
    ASSERT_NE(probe.pipeline.gen, 0u);
    RendererFeatureDesc fd = {};
    fd.name = "test_edge";
    // The renderer keeps a pointer into this fixture, so the probe must outlive the renderer.
    fd.user_data = &probe;
    fd.record[RENDERER_PHASE_HDR_OPAQUE] = edge_record;
    fd.record[RENDERER_PHASE_AFTER_RESOLVE] = edge_after_resolve;
    fd.reads = RENDERER_RESOURCE_HDR_COLOR;
    fd.order = 2000000;
    if (d.motion_vectors_enabled) {
      std::vector<u8> motion_code = read_file(QN_TEST_PROBE_DIR "/post_probe.frag.spv");
      GpuPipelineDesc md;
      ASSERT_TRUE(probe_pipeline_desc(&md, "test: pan motion", motion_code, 64));
      // These override what probe_pipeline_desc filled in, and must match the motion target made
      // below: one single-sampled RGBA16F attachment.
      md.color_attachment_count = 1;
      md.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
      md.sample_count = 1;
      probe.motion_pipeline = gpu_make_pipeline(&md);
      GpuRenderTargetDesc td = {};
      td.name = "test: motion";
      td.width = kW, td.height = kH;
      td.color_count = 1;
      td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
      td.sample_count = 1;
      td.needs_depth = 1;
      probe.motion_target = gpu_make_render_target(&td);
      fd.record[RENDERER_PHASE_MOTION] = edge_motion;
      // Makes the renderer take the test's own target for motion, which edge_motion fills with one
      // constant value in each frame.
      renderer_motion_set_acquire(r, edge_acquire_motion, &probe);
    }
    ASSERT_NE(renderer_add_feature(r, &fd), 0u);
    place(0);
  }

  void TearDown() override {
    // The renderer goes first because its feature still refers to the probe's pipelines and
    // target. A zero generation marks a handle that was not made or was already released by the
    // test, and is skipped.
    if (r) renderer_shutdown(r);
    if (probe.pipeline.gen) gpu_destroy_pipeline(probe.pipeline);
    if (probe.motion_pipeline.gen) gpu_destroy_pipeline(probe.motion_pipeline);
    if (probe.motion_target.gen) gpu_destroy_render_target(probe.motion_target);
    if (output.gen) gpu_destroy_render_target(output);
    GpuTest::TearDown();
  }

  // The camera of pan step k: 0.25 pixel to the right per step at this distance and field of view.
  void place(u32 k) {
    // One pixel of the 128 x 72 view spans kCell / 4 = 0.04811 units on the plane, and a quarter
    // of that is 0.01203.
    f32 x = 0.0120281f * (f32)k;
    // Eye and target move together, so the view does not turn. As the edge lies in a plane facing
    // the camera, every pixel moves by the same amount and one motion value fits the whole target.
    CameraDesc cd = {{x, 0, 3}, {x, 0, 0}};
    cam = camera_init(&cd);
    camera_update_matrices(&cam, kW, kH);
  }

  void frame() {
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    f.time = time;
    // The clock runs on through cuts and through renderers made anew within a test.
    time += 1.0f / 60.0f;
    draw_finished_frame(r, &f);
  }

  // Frames until no pipeline is left compiling and the resolve runs. The compiles run on their own
  // threads, so a loaded machine needs more frames: the frames are paced by the compiles, not
  // counted, and only the hang guard ends them.
  void frames_until_compiled() {
    u32 frames = 0;
    EXPECT_TRUE(wait_until([&] {
      frame();
      // The frame has to be drawn inside the condition, since drawing is what updates the captured
      // handles. Differing indices show that the post colour has moved to a target of its own.
      return ++frames >= 2 && gpu_poll_pending_pipelines() == 0 && probe.post.gen && probe.post.idx != probe.hdr.idx;
    }, kHangGuardMs, 1000)) << "the resolve did not run within the hang guard";
  }

  std::vector<f32> luminance(GpuTexture t) {
    // The green channel serves as luminance, as the scene holds just black, white and grey.
    std::vector<f32> out = frame_check::read_green(t, kW, kH);
    EXPECT_EQ(out.size(), (size_t)kW * kH);
    return out;
  }

  static void save(const char* name, const std::vector<f32>& image) {
    std::vector<u8> rgba(image.size() * 4);
    for (size_t i = 0; i < image.size(); i++) {
      // Clamps before the cast, as converting an out-of-range float to u8 is undefined. Adding 0.5
      // rounds to nearest: 0.5 becomes 128.
      u8 v = (u8)fminf(255.0f, fmaxf(0.0f, image[i] * 255.0f + 0.5f));
      rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
      rgba[i * 4 + 3] = 255;
    }
    save_png(name, kW, kH, rgba.data());
  }

  // Frames k = 0..15 from a cut; the camera pans with k unless `still`. Returns frame 15's
  // errors against its own truth, and the aliased render's.
  void run(bool still, EdgeErrors* resolved, EdgeErrors* aliased, std::vector<f32>* last) {
    place(0);
    renderer_camera_cut(r);
    Truth t;
    for (u32 k = 0; k < 16; k++) {
      place(still ? 0 : k);
      // The camera moves a quarter pixel right, so the image moves left: -0.25 / 128 in UV. Frame
      // 0 follows a cut and has no earlier place, so its motion is zero.
      probe.motion[0] = still || k == 0 ? 0.0f : -0.25f / kW;
      frame();
    }
    // The camera still stands where the last frame left it, 15 * 0.25 = 3.75 pixels along for the
    // pan, so the truth matches the image being read.
    t = truth(cam);
    *last = luminance(probe.post);
    *resolved = errors(*last, t);
    *aliased = errors(t.aliased, t);
  }
};

TEST_F(TemporalFrames, TheResolvedEdgeConvergesOnItsCoverageAndACutStartsOver) {
  RendererInitDesc d = {};
  d.gbuffer_enabled = 1;
  d.motion_vectors_enabled = 1;
  make(d);
  ASSERT_NE(renderer_find_feature(r, "qn_taa"), 0u);
  EXPECT_EQ(renderer_temporal_uses_hardware(r), 0u);
  frames_until_compiled();
  ASSERT_NE(probe.post.idx, probe.hdr.idx) << "the resolve never ran";

  EdgeErrors pan, pan_aliased, still, still_aliased;
  std::vector<f32> pan_image, still_image;
  run(false, &pan, &pan_aliased, &pan_image);
  run(true, &still, &still_aliased, &still_image);
  // The pan gets the looser bound because its history is resampled at a fraction of a pixel in
  // each frame, which blurs the edge. The still camera reads its history at pixel centres.
  EXPECT_LT(pan.edge_rmse, 0.9 * pan_aliased.edge_rmse);
  EXPECT_LT(still.edge_rmse, 0.5 * still_aliased.edge_rmse);
  // Two steps of an 8-bit channel, about 0.0078: away from the edge the resolve has to leave flat
  // areas alone.
  EXPECT_LE(pan.worst_away, 2.0f / 255.0f);
  EXPECT_LE(still.worst_away, 2.0f / 255.0f);
  if (getenv("QN_SAVE_FRAMES")) {
    save("taa_edge.png", pan_image);
    save("taa_edge_still.png", still_image);
  }

  // After a cut the first frame is the jittered frame itself: an aliased frame's error again.
  renderer_camera_cut(r);
  frame();
  std::vector<f32> resolved = luminance(probe.post), raw = luminance(probe.hdr);
  // Exact equality is intended: with the history reset, the resolve must pass the current colour
  // through unchanged.
  EXPECT_EQ(resolved, raw);
  EdgeErrors cut = errors(resolved, truth(cam));
  EXPECT_GT(cut.edge_rmse, 0.9 * still_aliased.edge_rmse);
}

TEST_F(TemporalFrames, TheFeatureIsTheJitterSourceAndRperfSwitchesOnlyTheResolve) {
  RendererInitDesc d = {};
  d.gbuffer_enabled = 1;
  make(d);
  frames_until_compiled();
  // The frames spent waiting for compiles have advanced the sequence by an unknown amount, so a
  // cut brings it back to phase 0.
  renderer_camera_cut(r);
  const f32 expected[3][2] = {{0.0f, -0.16666667f}, {-0.25f, 0.16666667f}, {0.25f, -0.3888889f}};
  for (u32 k = 0; k < 3; k++) {
    frame();
    f32 j[2];
    renderer_get_jitter(r, j);
    EXPECT_NEAR(j[0], expected[k][0], 1e-6f) << k;
    EXPECT_NEAR(j[1], expected[k][1], 1e-6f) << k;
  }
  // Two cuts in a row: the sequence starts at its first phase each time.
  for (u32 i = 0; i < 2; i++) {
    renderer_camera_cut(r);
    frame();
    f32 j[2];
    renderer_get_jitter(r, j);
    EXPECT_NEAR(j[1], -0.16666667f, 1e-6f);
  }
  // Switched off, the frame keeps its jitter but no longer advances, and the post colour is the
  // unresolved image; back on, the sequence goes on.
  renderer_rperf(r, "taa=0");
  f32 before[2], after[2];
  frame();  // the phase after the last resolved frame
  renderer_get_jitter(r, before);
  frame();
  frame();
  renderer_get_jitter(r, after);
  EXPECT_EQ(before[0], -0.25f);
  EXPECT_EQ(before[0], after[0]);
  EXPECT_EQ(before[1], after[1]);
  EXPECT_EQ(probe.post.idx, probe.hdr.idx);
  renderer_rperf(r, "taa=1");
  // The first resolved frame uses phase 1 once more and then advances the counter, so the frame
  // after it shows phase 2 with x = 0.25.
  frame();
  EXPECT_NE(probe.post.idx, probe.hdr.idx);
  frame();
  renderer_get_jitter(r, after);
  EXPECT_NEAR(after[0], 0.25f, 1e-6f);
}

TEST_F(TemporalFrames, TheMipBiasAddsTheTemporalBiasOnlyWithAJitterSource) {
  // Setting mipbias=50 gives -0.5 when the feature exists and nothing without it. The hardware
  // case starts at -0.5 already, so the setting leaves it unchanged.
  struct Case {
    u32 gbuffer;
    const char* name;
    u32 has_feature;
    f32 bias_after_50;
    u32 hardware;
    f32 bias;
  } cases[] = {{1, "qn_taa", 1, -0.5f, 0, 0.0f}, {0, "forward", 0, 0.0f, 0, 0.0f}, {1, "hardware", 1, -0.5f, 1, -0.5f}};
  for (const Case& c : cases) {
    // Must be set before make(), because the backend is picked while the renderer is created.
    gpu_upscaler_seam()->enabled = c.hardware;
    RendererInitDesc d = {};
    d.gbuffer_enabled = c.gbuffer;
    d.hardware_upscaler = c.hardware;
    make(d);
    EXPECT_EQ(renderer_find_feature(r, "qn_taa") != 0, c.has_feature != 0) << c.name;
    EXPECT_EQ(renderer_temporal_uses_hardware(r), c.hardware) << c.name;
    EXPECT_EQ(renderer_texture_mip_bias(r), c.bias) << c.name;
    renderer_rperf(r, "mipbias=50");
    EXPECT_FLOAT_EQ(renderer_texture_mip_bias(r), c.bias_after_50) << c.name;
    renderer_shutdown(r);
    // Clearing the pointer and the handles keeps TearDown from releasing them a second time.
    r = nullptr;
    gpu_destroy_pipeline(probe.pipeline);
    probe.pipeline = GpuPipeline{};
    gpu_destroy_render_target(output);
    output = GpuRenderTarget{};
  }
}

// The hardware backend through the GPU layer's stand-in upscaler: what creation, the resolve and a
// resize hand it.
struct TaaHardware : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
    // Switched on before any taa_init, which decides there between the hardware and the software
    // path.
    gpu_upscaler_seam()->enabled = 1;
  }
  static TaaDesc desc(u32 software_only, u32 views) {
    TaaDesc d = {};
    d.width = 64;
    d.height = 36;
    d.software_only = software_only;
    d.view_count = views;
    return d;
  }
};

TEST_F(TaaHardware, OneViewWithoutSoftwareOnlyUsesTheUpscalerAtEqualSizes) {
  GpuUpscalerSeam* s = gpu_upscaler_seam();
  // One case takes the hardware path. The other three each change one thing, a software-only
  // request, a second view or a failed creation, and must fall back to software.
  struct Case {
    u32 software_only, views, fail;
    u32 hardware;
  } cases[] = {{0, 1, 0, 1}, {1, 1, 0, 0}, {0, 2, 0, 0}, {0, 1, 1, 0}};
  for (const Case& c : cases) {
    s->fail_create = c.fail;
    // The seam's counter adds up over the cases, so each one compares with the value before it. A
    // failed creation is not counted.
    u32 made = s->created;
    Taa t;
    TaaDesc d = desc(c.software_only, c.views);
    taa_init(&t, &d);
    EXPECT_EQ(t.hardware, c.hardware) << c.software_only << c.views << c.fail;
    // The software path owns the history and the pipeline; on the hardware path neither is made.
    EXPECT_EQ(t.history[0].gen != 0, c.hardware == 0);
    EXPECT_EQ(t.pipeline.gen != 0, c.hardware == 0);
    EXPECT_EQ(s->created - made, c.hardware);
    taa_destroy(&t);
  }
  EXPECT_EQ(s->live, 0u);
  const GpuTemporalUpscalerDesc& u = s->last_create;
  EXPECT_EQ(u.render_width, 64u);
  EXPECT_EQ(u.output_width, 64u);
  EXPECT_EQ(u.render_height, 36u);
  EXPECT_EQ(u.output_height, 36u);
  EXPECT_EQ(u.output_format, (u32)GPU_TEXTURE_FORMAT_R11G11B10F);
  EXPECT_EQ(u.depth_inverted, 1u);
  // Half the size on each axis, with x negated: -64 / 2 and 36 / 2.
  EXPECT_EQ(u.motion_vector_scale_x, -32.0f);
  EXPECT_EQ(u.motion_vector_scale_y, 18.0f);
}

TEST_F(TaaHardware, TheResolveSendsResetOnceAndTheExposureAgainstTheFirstFrame) {
  GpuUpscalerSeam* s = gpu_upscaler_seam();
  GpuStorageTextureDesc od = {};
  od.format = GPU_TEXTURE_FORMAT_R11G11B10F;
  od.width = 64, od.height = 36, od.depth = 1, od.layers = 1, od.mip_count = 1;
  // The upscaler hands this texture back as its result. The test made it, so the test destroys it
  // at the end, after the Taa.
  s->output = gpu_make_storage_texture(&od);
  Taa t;
  TaaDesc d = desc(0, 1);
  taa_init(&t, &d);
  ASSERT_EQ(t.hardware, 1u);
  TaaInputs in = {};
  in.color.gen = in.depth.gen = in.velocity.gen = 7;
  const f32 exposures[3] = {2.0f, 4.0f, 0.0f};
  // Each exposure over the first frame's 2: 2 / 2, 4 / 2 and, as 0 counts as 1, 1 / 2. This
  // differs from the software block, which divides by the frame just before.
  const f32 pre[3] = {1.0f, 2.0f, 0.5f};
  for (u32 k = 0; k < 3; k++) {
    f32 proj[16] = {}, j[2];
    // Has to run before taa_record, which passes the jitter chosen here on to the upscaler.
    taa_jitter(&t, proj, j);
    in.exposure = exposures[k];
    GpuTexture out = taa_record(&t, &in);
    EXPECT_EQ(out.idx, s->output.idx);
    EXPECT_EQ(s->last_upscale.reset, k == 0 ? 1u : 0u) << k;
    EXPECT_FLOAT_EQ(s->last_upscale.pre_exposure, pre[k]) << k;
    EXPECT_EQ(s->last_upscale.jitter_x, j[0]);
    EXPECT_EQ(s->last_upscale.jitter_y, j[1]);
  }
  EXPECT_EQ(t.frame, 3u);
  // A resize makes the upscaler again and the next frame resets; the same size does nothing.
  taa_resize(&t, 64, 36);
  EXPECT_EQ(s->created, 1u);
  taa_resize(&t, 32, 18);
  EXPECT_EQ(s->created, 2u);
  EXPECT_EQ(s->destroyed, 1u);
  // Follows the new width: -32 / 2.
  EXPECT_EQ(s->last_create.motion_vector_scale_x, -16.0f);
  taa_record(&t, &in);
  EXPECT_EQ(s->last_upscale.reset, 1u);
  EXPECT_EQ(t.frame, 4u);  // a resize does not restart the sequence
  taa_destroy(&t);
  EXPECT_EQ(t.hardware, 0u);
  EXPECT_EQ(s->live, 0u);
  gpu_destroy_texture(s->output);
}

TEST_F(TaaHardware, AFailedRecreationOnResizeStops) {
  Taa t;
  TaaDesc d = desc(0, 1);
  taa_init(&t, &d);
  ASSERT_EQ(t.hardware, 1u);
  gpu_upscaler_seam()->fail_create = 1;
  // The death test runs the call in a child process, so the parent's Taa still holds its first
  // upscaler and is destroyed normally below.
  EXPECT_DEATH(taa_resize(&t, 32, 18), "assert triggered: taa_resize: hw upscaler recreation failed");
  taa_destroy(&t);
}

// ---- the temporal upscaler --------------------------------------------------------------------

TEST(TaauRules, PhaseCountsMipCountsAndTheLayerLimit) {
  // The count is 8 / scale^2, so that each output pixel still gets about 8 samples: 0.5 gives 32
  // and 0.75 gives 14 from 14.2. Scales of 0 or above 1 count as 1.
  struct {
    f32 scale;
    u32 phases;
  } phases[] = {{0.5f, 32}, {0.75f, 14}, {1.0f, 8}, {0.0f, 8}, {1.5f, 8}, {1280.0f / 1920.0f, 18}};
  for (const auto& c : phases) EXPECT_EQ(taau_jitter_phases(c.scale), c.phases) << c.scale;
  // A full chain down to 1 x 1 over the longer side, floor(log2) + 1: 96 gives 6 + 1 = 7.
  struct {
    u32 w, h, mips;
  } mips[] = {{96, 54, 7}, {1, 1, 1}, {64, 36, 7}, {1920, 1080, 11}};
  for (const auto& c : mips) EXPECT_EQ(taau_luma_mip_count(c.w, c.h), c.mips) << c.w << "x" << c.h;
  // Without a device the record gets its sizes and counts but no resources.
  Taau t;
  TaauDesc d = {960, 540, 1920, 1080, 0.5f, 0, 1, 0, 0, 0, 1};
  taau_init(&t, &d);
  EXPECT_EQ(t.jitter_phases, 32u);
  EXPECT_FLOAT_EQ(t.sharpness, 0.5f);
  EXPECT_EQ(t.layers, 0u);
  t.history_valid = 1;
  taau_resize(&t, 960, 540, 1920, 1080);
  EXPECT_EQ(t.history_valid, 1u);  // the same sizes change nothing
  // The scale is now 1280 / 1920, so the phases drop from 32 to 18, and history made at the old
  // size is discarded.
  taau_resize(&t, 1280, 720, 1920, 1080);
  EXPECT_EQ(t.jitter_phases, 18u);
  EXPECT_EQ(t.history_valid, 0u);
  taau_destroy(&t);
  TaauDesc three = d;
  // The mobile depth-clip block has room for two view records of 16 bytes each, so three is the
  // first count refused.
  three.stereo_layer_count = 3;
  EXPECT_DEATH(taau_init(&t, &three), "taau_init: more views than the mobile depth-clip's per-view params hold");
}

TEST(TaauRules, EveryBlockAsItsPassUploadsIt) {
  Taau t;
  TaauDesc d = {64, 36, 128, 72, 0.5f, 0, 1, 0, 0, 0, 0};
  taau_init(&t, &d);
  // Larger than the 32 phases on purpose, so the accumulate block shows the wrapped index 37 % 32
  // = 5 and not the raw counter.
  t.frame = 37;
  t.jitter[0] = 0.25f;
  t.jitter[1] = -0.125f;
  t.exposure_ratio = 1.5f;
  TaauInputs in = {};
  in.dt_ms = 16.0f;
  in.views[0] = {0.1f, 1000.0f, 0.6f, 0.8f};
  in.views[1] = {0.2f, 500.0f, 0.0f, 0.0f};
  TaauBlocks k;
  // The third argument is the layer. Using 1 tells the layer fields apart from zeroed padding.
  taau_fill_blocks(&t, &in, 1, &k);
  auto u = [](const u8* b, u32 o) {
    u32 v;
    memcpy(&v, b + o, 4);
    return v;
  };
  auto f = [](const u8* b, u32 o) {
    f32 v;
    memcpy(&v, b + o, 4);
    return v;
  };
  // True when the bytes from `from` up to but not including `to` are zero; used on the padding.
  auto zero = [&](const u8* b, u32 from, u32 to) {
    for (u32 o = from; o < to; o++)
      if (b[o]) return false;
    return true;
  };
  EXPECT_EQ(u(k.scatter, 0), 64u);
  EXPECT_EQ(u(k.scatter, 4), 36u);
  EXPECT_EQ(f(k.scatter, 8), 128.0f);
  EXPECT_EQ(f(k.scatter, 12), 72.0f);
  EXPECT_EQ(u(k.scatter, 16), 1u);
  EXPECT_TRUE(zero(k.scatter, 20, 32));
  const f32 reactive[4] = {0.05f, 1.0f, 1.0f, 0.9f};
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(f(k.reactive, 4 * i), reactive[i]);
  EXPECT_EQ(u(k.reactive, 16), 1u);
  EXPECT_EQ(u(k.pyramid, 0), 1u);
  EXPECT_TRUE(zero(k.pyramid, 4, 16));
  EXPECT_EQ(f(k.exposure, 0), 16.0f);
  EXPECT_EQ(f(k.exposure, 4), 1.0f);  // no history yet: reset
  EXPECT_EQ(f(k.exposure, 8), 6.0f);  // seven mips
  EXPECT_EQ(u(k.exposure, 12), 1u);
  // The desktop depth clip takes view 1's record for layer 1.
  EXPECT_EQ(u(k.depthclip, 0), 64u);
  EXPECT_EQ(f(k.depthclip, 8), 0.2f);
  EXPECT_EQ(f(k.depthclip, 12), 500.0f);
  // View 1 has zero in its last two fields, so the length sqrt(1 + 0 + 0) is 1.
  EXPECT_FLOAT_EQ(f(k.depthclip, 16), 1.0f);
  EXPECT_EQ(f(k.depthclip, 20), 128.0f);
  EXPECT_EQ(f(k.depthclip, 28), 1.0f);
  EXPECT_EQ(u(k.depthclip, 32), 1u);
  EXPECT_TRUE(zero(k.depthclip, 36, 48));
  // One view: only the first record of the mobile block is filled.
  EXPECT_EQ(f(k.depthclip_mobile, 0), 0.1f);
  EXPECT_FLOAT_EQ(f(k.depthclip_mobile, 8), sqrtf(1.0f + 0.36f + 0.64f));
  EXPECT_TRUE(zero(k.depthclip_mobile, 12, 32));
  EXPECT_EQ(u(k.depthclip_mobile, 32), 64u);
  EXPECT_EQ(f(k.depthclip_mobile, 44), 72.0f);
  EXPECT_EQ(f(k.depthclip_mobile, 48), 1.0f);
  EXPECT_TRUE(zero(k.depthclip_mobile, 52, 64));
  EXPECT_EQ(u(k.lock, 8), 1u);
  EXPECT_EQ(f(k.accumulate, 0), 1.0f);
  EXPECT_EQ(f(k.accumulate, 4), 0.25f);
  // The y jitter changes sign on its way into the block, from -0.125 to 0.125, while x is kept.
  EXPECT_EQ(f(k.accumulate, 8), 0.125f);
  EXPECT_EQ(f(k.accumulate, 12), 32.0f);
  EXPECT_EQ(f(k.accumulate, 16), 0.0f);
  EXPECT_EQ(f(k.accumulate, 20), 1.5f);
  EXPECT_EQ(u(k.accumulate, 24), 37u % 32u);
  // With a valid history, the reset flags of the exposure, depth-clip and accumulate blocks must
  // all clear.
  t.history_valid = 1;
  taau_fill_blocks(&t, &in, 0, &k);
  EXPECT_EQ(f(k.exposure, 4), 0.0f);
  EXPECT_EQ(f(k.depthclip, 28), 0.0f);
  EXPECT_EQ(f(k.accumulate, 0), 0.0f);
  taau_destroy(&t);
}

TEST(TaauRules, TheUpscalersFrameTimeNeverGoesBackwards) {
  TemporalState s = {};
  EXPECT_FLOAT_EQ(temporal_frame_dt_ms(&s, 2.0f), 16.6f);  // the first frame
  EXPECT_NEAR(temporal_frame_dt_ms(&s, 2.02f), 20.0f, 1e-3f);
  // A step backwards gives the first-frame value again, and 0.5 becomes the new base: the next
  // call measures 0.51 - 0.5 = 10 ms.
  EXPECT_FLOAT_EQ(temporal_frame_dt_ms(&s, 0.5f), 16.6f);  // the clock was reset
  EXPECT_NEAR(temporal_frame_dt_ms(&s, 0.51f), 10.0f, 1e-3f);
}

// The scene point-sampled without jitter: the white half-plane over a 4-output-pixel checker of
// 0.5, at W x H.
constexpr f32 kCell = 0.19245009f;  // four pixels of the 128 x 72 view on the plane

std::vector<f32> analytic(const Camera& cam, u32 W, u32 H) {
  std::vector<f32> out(W * H);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      f32 w[2];
      plane_hit(cam, x + 0.5f, y + 0.5f, W, H, w);
      // Rounding down, not toward zero, keeps the cells equal in size across the origin: -0.1
      // falls in cell -1, where a plain cast would put it in cell 0.
      i32 cx = (i32)floorf(w[0] / kCell), cy = (i32)floorf(w[1] / kCell);
      f32 v = ((cx + cy) & 1) ? 0.5f : 0.0f;
      out[y * W + x] = w[0] * kCos + w[1] * kSin <= kOffset ? 1.0f : v;
    }
  return out;
}

std::vector<f32> bilinear_up(const std::vector<f32>& src, u32 w, u32 h, u32 W, u32 H) {
  std::vector<f32> out(W * H);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      // Maps pixel centre to pixel centre. From 64 to 128 columns, x = 1 reads at 1.5 / 2 - 0.5 =
      // 0.25, while x = 0 would read at -0.25 and is held at 0.
      f32 sx = fminf(fmaxf((x + 0.5f) * w / W - 0.5f, 0.0f), w - 1.0f);
      f32 sy = fminf(fmaxf((y + 0.5f) * h / H - 0.5f, 0.0f), h - 1.0f);
      // The second sample stays on the last column or row at the border, so no read leaves the
      // image.
      u32 x0 = (u32)sx, y0 = (u32)sy, x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
      f32 fx = sx - x0, fy = sy - y0;
      f32 top = src[y0 * w + x0] * (1 - fx) + src[y0 * w + x1] * fx;
      f32 bottom = src[y1 * w + x0] * (1 - fx) + src[y1 * w + x1] * fx;
      out[y * W + x] = top * (1 - fy) + bottom * fy;
    }
  return out;
}

// Both images must have the same size, with a peak of 1. A mean squared error of 0.01 gives 20 dB,
// and the floor of 1e-12 caps identical images at 120 dB instead of dividing by zero.
f64 psnr(const std::vector<f32>& a, const std::vector<f32>& b) {
  f64 mse = 0;
  for (size_t i = 0; i < a.size(); i++) mse += (f64)(a[i] - b[i]) * (a[i] - b[i]);
  mse /= (f64)a.size();
  return 10.0 * log10(1.0 / (mse > 1e-12 ? mse : 1e-12));
}

TEST_F(TemporalFrames, TheUpscalerBeatsABilinearUpscaleInBothVariants) {
  struct Case {
    const char* variant;
    u32 force_mobile;
  } cases[] = {{"desktop", 0}, {"mobile", 1}};
  for (const Case& c : cases) {
    RendererInitDesc d = {};
    d.gbuffer_enabled = 1;
    d.render_scale = 0.5f;
    d.hardware_upscaler = 1;  // asked for, but this device has none
    d.temporal_settings[0] = c.force_mobile;
    // The log is captured around make() because the backend line is written while the renderer is
    // created.
    std::string log = logged([&] { make(d); });
    ASSERT_NE(renderer_find_feature(r, "qn_taau"), 0u) << c.variant;
    char line[128];
    snprintf(line, sizeof line, "taau: software %s upscaler 64x36 -> 128x72 (hardware unsupported)", c.variant);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    TemporalState* s = renderer_temporal_state(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->taau.mobile, c.force_mobile);
    // Set again for each case, since the cleanup below resets the whole probe. The checker adds
    // detail away from the edge for the upscaler to recover.
    probe.checker[0] = kCell;
    probe.checker[1] = 0.5f;
    frames_until_compiled();
    ASSERT_NE(probe.post.idx, probe.hdr.idx) << c.variant << ": the upscaler never ran";
    renderer_camera_cut(r);
    // 32 frames are one full round of the phases at scale 0.5. The cut has set the counter back to
    // zero, hence the exact 32 below.
    for (u32 k = 0; k < 32; k++) frame();
    EXPECT_EQ(s->taau.frame, 32u);
    std::vector<f32> up = luminance(probe.post);
    std::vector<f32> native = analytic(cam, kW, kH);
    std::vector<f32> low = bilinear_up(analytic(cam, kW / 2, kH / 2), kW / 2, kH / 2, kW, kH);
    f64 ours = psnr(up, native), bilinear = psnr(low, native);
    // 2 dB means a mean squared error about 1.6 times smaller than that of the bilinear image.
    EXPECT_GT(ours, bilinear + 2.0) << c.variant << ": " << ours << " dB against " << bilinear << " dB";
    if (getenv("QN_SAVE_FRAMES")) save(c.force_mobile ? "taau_mobile.png" : "taau_desktop.png", up);
    renderer_shutdown(r);
    r = nullptr;
    gpu_destroy_pipeline(probe.pipeline);
    // Resetting the whole probe also drops the captured handles, so the next case cannot mistake
    // this renderer's textures for a resolve of its own.
    probe = EdgeProbe{};
    gpu_destroy_render_target(output);
    output = GpuRenderTarget{};
  }
}

}  // namespace temporal_tests
