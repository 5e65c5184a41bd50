// Temporal anti-aliasing in stereo: a two-layer resolve on lavapipe, each layer
// against its own history, checked against the resolve's arithmetic for a
// checker that flips between frames.
#include <math.h>
#include <unistd.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/temporal.h"
#include "frame_check.h"
#include "renderer_test_util.h"

namespace temporal_stereo_tests {

constexpr u32 kW = 16, kH = 8;

struct TaaStereo : GpuTest {
  alignas(64) LaneBarrier barrier{};
  GpuRenderTarget scene{};  // gives the layered depth the resolve reads
  std::vector<GpuTexture> made;

  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(kW, kH)) << error_text;
  }
  void TearDown() override {
    gpu_wait_idle();
    for (GpuTexture t : made) gpu_destroy_texture(t);
    if (scene.gen) gpu_destroy_render_target(scene);
    GpuTest::TearDown();
  }

  // A two-layer float texture whose texel (x, y) of layer l is grey f(l, x, y)
  // (alpha 1).
  template <typename F>
  GpuTexture layered(const char* label, F f) {
    std::vector<f32> texels(2 * kW * kH * 4);
    for (u32 l = 0; l < 2; l++)
      for (u32 y = 0; y < kH; y++)
        for (u32 x = 0; x < kW; x++) {
          f32* t = &texels[((l * kH + y) * kW + x) * 4];
          t[0] = t[1] = t[2] = f(l, x, y);
          t[3] = 1.0f;
        }
    GpuTextureMipsDesc d = {};
    d.kind = 1;
    d.format = GPU_TEXTURE_FORMAT_RGBA32F;
    d.width = kW, d.height = kH;
    d.depth_or_layers = 2;
    d.mip_count = 1;
    d.data = texels.data();
    d.data_size = texels.size() * sizeof(f32);
    d.label = label;
    GpuTexture t = gpu_make_texture_mips(&d);
    made.push_back(t);
    return t;
  }
};

static f32 checker(u32 x, u32 y) { return ((x + y) & 1) ? 0.0f : 1.0f; }

TEST_F(TaaStereo, EachLayerResolvesAgainstItsOwnHistory) {
  scene = rtest::one_color_target("test: stereo scene", kW, kH, GPU_TEXTURE_FORMAT_R11G11B10F, 1, 2);
  ASSERT_NE(scene.gen, 0u);

  Taa t;
  TaaDesc d = {};
  d.width = kW, d.height = kH;
  d.view_count = 2;
  taa_init(&t, &d);
  ASSERT_EQ(t.hardware, 0u);
  ASSERT_NE(t.history[0].gen, 0u);
  ASSERT_NE(t.pipeline.gen, 0u);
  ASSERT_EQ(gpu_test_wait_pipeline(t.pipeline), 1u);

  // Frame 0: layer 0 a checker, layer 1 flat 0.5. Frame 1: both layers the
  // opposite checker.
  GpuTexture first = layered("test: frame 0", [](u32 l, u32 x, u32 y) { return l == 0 ? checker(x, y) : 0.5f; });
  GpuTexture second = layered("test: frame 1", [](u32, u32 x, u32 y) { return 1.0f - checker(x, y); });
  GpuTexture still = layered("test: no motion", [](u32, u32, u32) { return 0.0f; });
  TaaInputs in = {};
  in.velocity = in.reactive = still;
  in.depth = gpu_get_render_target_depth(scene);
  in.exposure = 1.0f;

  // Four frames, so that every frame slot of the device records a layered
  // resolve.
  constexpr u32 kFrames = 4;
  std::vector<f32> out[kFrames][2];
  for (u32 k = 0; k < kFrames; k++) {
    gpu_begin_frame();
    if (k == 0) {
      GpuPassDesc clear = {};
      clear.render_target = scene;
      gpu_begin_pass(&clear);
      gpu_end_pass();
    }
    f32 proj[16] = {}, j[2];
    taa_jitter(&t, proj, j);
    in.color = k == 0 ? first : second;
    GpuTexture resolved = taa_record(&t, &in);
    gpu_end_frame();
    gpu_wait_idle();
    for (u32 l = 0; l < 2; l++) {
      out[k][l] = frame_check::read_green(resolved, kW, kH, l);
      ASSERT_EQ(out[k][l].size(), (size_t)kW * kH) << k << l;
    }
  }
  // The first frame is this frame's colour; the second keeps 7/8 of its own
  // layer's history (the checker's neighbourhoods are wide enough that no
  // history is clipped). Later frames go on moving each layer from its own last
  // output towards the new colour by about an eighth (the stored history is
  // rounded to the target's few mantissa bits each frame, so not exactly).
  for (u32 y = 0; y < kH; y++)
    for (u32 x = 0; x < kW; x++) {
      u32 i = y * kW + x;
      f32 a = checker(x, y), b = 1.0f - a;
      EXPECT_NEAR(out[0][0][i], a, 1e-3f) << x << "," << y;
      EXPECT_NEAR(out[0][1][i], 0.5f, 1e-3f) << x << "," << y;
      EXPECT_NEAR(out[1][0][i], 0.875f * a + 0.125f * b, 0.01f) << x << "," << y;
      EXPECT_NEAR(out[1][1][i], 0.875f * 0.5f + 0.125f * b, 0.01f) << x << "," << y;
      for (u32 k = 2; k < kFrames; k++)
        for (u32 l = 0; l < 2; l++) {
          f32 prev = out[k - 1][l][i], step = (prev - out[k][l][i]) / (prev - b);
          EXPECT_GT(step, 0.08f) << "frame " << k << ", layer " << l << " at " << x << "," << y;
          EXPECT_LT(step, 0.2f) << "frame " << k << ", layer " << l << " at " << x << "," << y;
        }
    }
  taa_destroy(&t);
}

}  // namespace temporal_stereo_tests
