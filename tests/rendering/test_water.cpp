// The water feature: `_QnWaterInput` packed from the parameters (counts, safe ranges, the
// unclamped amplitude sum, the jitter flag), and on lavapipe the detail texture generated once,
// tiling across its edges and published only from then on.
#include <math.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/feature_registry_internal.h"
#include "engine/rendering/features/water.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"

namespace test_water {

using namespace rtest;

TEST(Water, DefaultsAndPackedBlock) {
  WaterParams p;
  water_params_default(&p);
  EXPECT_EQ(p.wave_count, 4u);
  EXPECT_EQ(p.waves[1].direction_deg, 30.0f);
  EXPECT_EQ(p.waves[3].wavelength, 4.3f);
  EXPECT_EQ(p.waves[4].amplitude, 0.0f);
  QnWaterInputBlock b;
  water_input_pack(&p, 2.5f, 0, 32, 0, 17, &b);
  EXPECT_EQ(b.count, 4u);
  EXPECT_FLOAT_EQ(b.waves[0][0], 0.0f);
  EXPECT_FLOAT_EQ(b.waves[0][1], 1.0f);
  EXPECT_FLOAT_EQ(b.waves[1][0], 0.5f);
  EXPECT_FLOAT_EQ(b.amplitude_sum, 0.35f + 0.2f + 0.12f + 0.06f);
  EXPECT_EQ(b.time, 2.5f);
  EXPECT_EQ(b.detail_index, 17u);
  EXPECT_EQ(b.quality_count, 32u);
  EXPECT_EQ(b.jittered, 0u);  // no temporal anti-aliasing, no jitter
  EXPECT_EQ(b.detail_tile, 8.0f);
  EXPECT_EQ(b.reflection_distance, 60.0f);
  EXPECT_EQ(b.zero, 0u);
  for (u32 i = 4; i < 8; i++) EXPECT_EQ(b.waves[i][2], 0.0f) << "wave " << i << " lies beyond the count";

  // Twelve waves: eight packed, the sum over those eight; a zero wavelength and a negative
  // amplitude packed safe while the sum keeps the amplitude as given; 90 degrees is (1, 0).
  WaterParams many = p;
  many.wave_count = 12;
  for (u32 i = 0; i < 8; i++) many.waves[i] = {90.0f, 10.0f, 1.0f};
  many.waves[2] = {90.0f, 0.0f, -0.5f};
  many.detail_tile = 0.0f;
  many.reflection_distance = -3.0f;
  water_input_pack(&many, 0.0f, 1, 64, 1, 0, &b);
  EXPECT_EQ(b.count, 8u);
  EXPECT_FLOAT_EQ(b.amplitude_sum, 7.0f - 0.5f);
  EXPECT_FLOAT_EQ(b.waves[0][0], 1.0f);
  EXPECT_NEAR(b.waves[0][1], 0.0f, 1e-7f);
  EXPECT_EQ(b.waves[2][2], 0.001f);
  EXPECT_EQ(b.waves[2][3], 0.0f);
  EXPECT_EQ(b.detail_tile, 0.001f);
  EXPECT_EQ(b.reflection_distance, 0.001f);
  EXPECT_EQ(b.jittered, 1u);
  EXPECT_EQ(b.high_quality, 1u);
}

// What a feature publishes under an output name (invalid while it publishes nothing).
GpuTexture published(RendererState* r, u32 id, const char* name) {
  RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  for (u32 o = 0; f && o < f->output_count; o++)
    if (f->outputs[o].hash == fnv1a32(name)) return f->outputs[o].texture;
  return GpuTexture{};
}

struct WaterFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
};

TEST_F(WaterFrames, DetailTextureIsMadeOnceAndTiles) {
  RendererInitDesc d = {};
  GpuRenderTarget out = own_output(&d);
  d.water_enabled = 1;
  d.quality_set = 1;
  d.quality = RENDERER_QUALITY_ULTRA;
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  const u32 id = renderer_find_feature(r, "qn_water");
  ASSERT_NE(id, 0u);
  WaterFeature* w = (WaterFeature*)renderer_feature_data(r, id);
  EXPECT_EQ(w->params.wave_count, 4u);  // no waves given: the defaults
  EXPECT_TRUE(renderer_scene_color_copy_enabled(r));
  EXPECT_FALSE(published(r, id, "qn_water_detail").gen);  // the default until made

  Camera cam = front_camera(16, 16);
  draw_settled_frame(r, &cam);
  ASSERT_TRUE(w->detail.generated);
  EXPECT_EQ(published(r, id, "qn_water_detail").idx, w->detail.detail.idx);
  const rtest::NamedBlock block = rtest::named_block(r, "_QnWaterInput");
  ASSERT_TRUE(block);
  QnWaterInputBlock b;
  memcpy(&b, block.data, sizeof b);
  EXPECT_EQ(b.count, 4u);
  EXPECT_EQ(b.high_quality, 1u);
  EXPECT_EQ(b.quality_count, 64u);
  EXPECT_EQ(b.detail_index, gpu_get_texture_srv_index(w->detail.detail));

  std::vector<u8> px(256 * 256 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(w->detail.detail, 0, 0, px.data(), px.size()));
  if (getenv("QN_SAVE_FRAMES")) save_png("water_detail.png", 256, 256, px.data());
  auto at = [&](u32 x, u32 y, u32 c) { return (f32)px[(y * 256 + x) * 4 + c]; };
  // Heights spread over the range; opposite edges continue each other as neighbours inside do.
  u8 lo = 255, hi = 0;
  f32 edge = 0.0f, inside = 0.0f;
  for (u32 i = 0; i < 256; i++) {
    for (u32 x = 0; x < 256; x++) lo = std::min(lo, px[(i * 256 + x) * 4 + 2]), hi = std::max(hi, px[(i * 256 + x) * 4 + 2]);
    edge += fabsf(at(255, i, 2) - at(0, i, 2)) + fabsf(at(i, 255, 2) - at(i, 0, 2));
    inside += fabsf(at(128, i, 2) - at(127, i, 2)) + fabsf(at(i, 128, 2) - at(i, 127, 2));
  }
  EXPECT_GT(hi - lo, 100);
  EXPECT_LT(edge, inside * 1.5f + 256.0f);
  EXPECT_LT(edge / 512.0f, 6.0f);
  // Once made it is never made again.
  w->detail.generated = 2;  // a marker a second generation would overwrite with 1
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  draw_finished_frame(r, &f);
  EXPECT_EQ(w->detail.generated, 2u);
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

}  // namespace test_water
