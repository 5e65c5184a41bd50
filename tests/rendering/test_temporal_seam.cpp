// The temporal upscaler's hardware branches, driven through the GPU layer's
// stand-in upscaler (Linux has no hardware upscaler): the backend choice at
// creation, what each frame hands the upscaler, resizes in both directions and
// the promotion from software to hardware.
#include <string>
#include <gtest/gtest.h>

#include "engine/rendering/features/temporal.h"
#include "renderer_test_util.h"

namespace temporal_seam_tests {

struct TaauHardware : GpuTest {
  alignas(64) LaneBarrier barrier{};
  GpuUpscalerSeam* seam = nullptr;
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    // A fatal failure here returns before seam is set, and gtest then skips the test body, so no
    // test runs with a null seam.
    ASSERT_TRUE(init(16, 16)) << error_text;
    seam = gpu_upscaler_seam();
    seam->enabled = 1;
  }
  static TaauDesc desc() { return TaauDesc{64, 36, 128, 72, 0.5f, 0, 0, 0, 0, 0, 0}; }
};

TEST_F(TaauHardware, CreationChoosesTheBackendAndSaysWhy) {
  struct Case {
    const char* name;
    u32 software_only, layers, fail, depth_alt;
    u32 hardware, created;
    const char* line;
  } cases[] = {
      {"available", 0, 0, 0, 1, 1, 1, "taau: hardware upscaler 64x36 -> 128x72, input range 0x0..0x0"},
      {"not requested", 1, 0, 0, 0, 0, 0,
       "taau: software desktop upscaler 64x36 -> 128x72 (hardware not "
       "requested)"},
      {"creation failed", 0, 0, 1, 0, 0, 0,
       "taau: software desktop upscaler 64x36 -> 128x72 (hardware creation "
       "failed)"},
      {"stereo", 0, 2, 0, 0, 0, 0,
       "taau: software desktop upscaler 64x36 -> 128x72 (hardware "
       "unsupported)"},
  };
  for (const Case& c : cases) {
    seam->fail_create = c.fail;
    // The count runs on across the cases, so each case is measured from its own starting value.
    u32 made = seam->created;
    TaauDesc d = desc();
    d.software_only = c.software_only;
    d.stereo_layer_count = c.layers;
    d.hardware_depth_alt = c.depth_alt;
    Taau t;
    std::string log = logged([&] { taau_init(&t, &d); });
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(t.hardware, c.hardware) << c.name;
    EXPECT_EQ(seam->created - made, c.created) << c.name;
    // The hardware backend makes none of the software resources.
    EXPECT_EQ(t.dilated[0].gen != 0, c.hardware == 0) << c.name;
    // A non-zero gen marks a texture that exists, so each comparison checks both directions:
    // present in software, absent in hardware.
    EXPECT_EQ(t.resolve.gen != 0, c.hardware == 0) << c.name;
    if (c.hardware) {
      const GpuTemporalUpscalerDesc& u = seam->last_create;
      EXPECT_EQ(u.render_width, 64u);
      EXPECT_EQ(u.render_height, 36u);
      EXPECT_EQ(u.output_width, 128u);
      EXPECT_EQ(u.output_height, 72u);
      EXPECT_EQ(u.unused1, 1u);  // the depth selector
      // Half the render size, with x negated: 64 / 2 gives -32 and 36 / 2 gives 18.
      EXPECT_EQ(u.motion_vector_scale_x, -32.0f);
      EXPECT_EQ(u.motion_vector_scale_y, 18.0f);
    }
    taau_destroy(&t);
  }
  EXPECT_EQ(seam->live, 0u);
}

TEST_F(TaauHardware, EachFrameHandsTheUpscalerItsInputsResetOnceAndTheExposureAgainstTheFirst) {
  GpuStorageTextureDesc od = {};
  od.format = GPU_TEXTURE_FORMAT_R11G11B10F;
  od.width = 128, od.height = 72, od.depth = 1, od.layers = 1, od.mip_count = 1;
  seam->output = gpu_make_storage_texture(&od);
  for (u32 alt : {0u, 1u}) {
    TaauDesc d = desc();
    d.hardware_depth_alt = alt;
    Taau t;
    taau_init(&t, &d);
    ASSERT_EQ(t.hardware, 1u);
    TaauInputs in = {};
    // These are not real textures; the distinct gen values just show which input reached which
    // slot.
    in.color.gen = 3, in.velocity.gen = 4, in.depth.gen = 5, in.depth_alt.gen = 6;
    const f32 exposures[3] = {2.0f, 4.0f, -1.0f};
    // Each exposure divided by the first frame's: 2/2 = 1, then 4/2 = 2. The negative exposure
    // counts as 1, giving 1/2 = 0.5.
    const f32 pre[3] = {1.0f, 2.0f, 0.5f};
    // Each exposure divided by the previous frame's, with the first frame at 1: 4/2 = 2, then 1/4
    // = 0.25.
    const f32 ratio[3] = {1.0f, 2.0f, 0.25f};
    for (u32 k = 0; k < 3; k++) {
      f32 proj[16] = {}, j[2];
      // The jitter is taken before recording, and the upscaler must receive exactly the offsets
      // returned here.
      taau_jitter(&t, proj, j);
      in.exposure = exposures[k];
      GpuTexture out = taau_record(&t, &in);
      EXPECT_EQ(out.idx, seam->output.idx);
      const GpuTemporalUpscaleDesc& u = seam->last_upscale;
      EXPECT_EQ(u.color.gen, 3u);
      EXPECT_EQ(u.motion_vectors.gen, 4u);
      EXPECT_EQ(u.depth.gen, alt ? 6u : 5u) << alt;
      EXPECT_EQ(u.reset, k == 0 ? 1u : 0u) << k;
      EXPECT_FLOAT_EQ(u.pre_exposure, pre[k]) << k;
      EXPECT_FLOAT_EQ(t.exposure_ratio, ratio[k]) << k;
      EXPECT_EQ(u.jitter_x, j[0]);
      EXPECT_EQ(u.jitter_y, j[1]);
    }
    EXPECT_EQ(t.frame, 3u);
    EXPECT_EQ(t.history_valid, 1u);
    taau_destroy(&t);
  }
  EXPECT_EQ(seam->live, 0u);
  gpu_destroy_texture(seam->output);
}

TEST_F(TaauHardware, ResizesMoveBetweenTheBackends) {
  Taau t;
  TaauDesc d = desc();
  taau_init(&t, &d);
  ASSERT_EQ(t.hardware, 1u);
  // Set by hand because no frame is recorded here; otherwise the check that a resize clears it
  // would prove nothing.
  t.history_valid = 1;
  // Hardware to hardware: made again at the new sizes, and the history starts
  // over.
  taau_resize(&t, 96, 54, 128, 72);
  EXPECT_EQ(t.hardware, 1u);
  EXPECT_EQ(seam->created, 2u);
  EXPECT_EQ(seam->destroyed, 1u);
  EXPECT_EQ(seam->last_create.render_width, 96u);
  // The phase count follows the new scale, 96 / 128 = 0.75.
  EXPECT_EQ(t.jitter_phases, taau_jitter_phases(0.75f));
  EXPECT_EQ(t.history_valid, 0u);
  // Hardware that cannot be made again: the software upscaler at the new sizes.
  seam->fail_create = 1;
  std::string log = logged([&] { taau_resize(&t, 32, 18, 64, 36); });
  EXPECT_NE(log.find("taau: hardware upscaler creation failed 32x18 -> 64x36, "
                     "software desktop upscaler instead"),
            std::string::npos)
      << log;
  EXPECT_EQ(t.hardware, 0u);
  // The old upscaler is released even though its replacement could not be made.
  EXPECT_EQ(seam->live, 0u);
  ASSERT_NE(t.dilated[0].gen, 0u);
  EXPECT_NE(t.resolve.gen, 0u);
  GpuTextureInfo info = {};
  ASSERT_TRUE(gpu_get_texture_info(t.dilated[0], &info));
  EXPECT_EQ(info.width, 32u);
  // A full chain from the render width of 32: 32, 16, 8, 4, 2, 1.
  EXPECT_EQ(t.luma_mip_count, 6u);
  // Software to hardware once the upscaler can be made: the software resources
  // go.
  seam->fail_create = 0;
  taau_resize(&t, 64, 36, 128, 72);
  EXPECT_EQ(t.hardware, 1u);
  EXPECT_EQ(seam->live, 1u);
  EXPECT_EQ(t.dilated[0].gen, 0u);
  EXPECT_EQ(t.resolve.gen, 0u);
  EXPECT_EQ(t.resolve_targets[0].gen, 0u);
  taau_destroy(&t);
  EXPECT_EQ(seam->live, 0u);
}

TEST_F(TaauHardware, PromotionReplacesTheSoftwareUpscaler) {
  // Both software variants must give way, and the checks below cover resources of either one, so a
  // texture left behind by the mobile or the desktop path shows up.
  for (u32 mobile : {0u, 1u}) {
    seam->enabled = 0;  // not loaded yet at creation
    Taau t;
    TaauDesc d = desc();
    d.force_mobile = mobile;
    taau_init(&t, &d);
    ASSERT_EQ(t.hardware, 0u);
    EXPECT_EQ(t.mobile, mobile);
    EXPECT_FALSE(taau_promote_to_hardware(&t));  // still unavailable: nothing changes
    EXPECT_NE(t.dilated[0].gen, 0u);
    t.history_valid = 1;
    seam->enabled = 1;
    EXPECT_TRUE(taau_promote_to_hardware(&t));
    EXPECT_EQ(t.hardware, 1u);
    // The mobile flag is cleared as well, even when the description forced it.
    EXPECT_EQ(t.mobile, 0u);
    EXPECT_EQ(t.history_valid, 0u);
    EXPECT_EQ(t.dilated[0].gen, 0u);
    EXPECT_EQ(t.resolve_mobile.gen, 0u);
    EXPECT_EQ(t.depthclip_targets[0].gen, 0u);
    EXPECT_EQ(t.lock.gen, 0u);
    u32 made = seam->created;
    EXPECT_TRUE(taau_promote_to_hardware(&t));  // already hardware
    // Promoting twice reports success without making a second upscaler.
    EXPECT_EQ(seam->created, made);
    taau_destroy(&t);
    EXPECT_EQ(seam->live, 0u);
  }
}

}  // namespace temporal_seam_tests
