// Height fog: the optical depth along rays above, below, across and along the base height against
// numeric integration of the density, and the `_QnFogInput` section the feature writes.
#include <math.h>
#include <stddef.h>

#include "engine/rendering/features/height_fog.h"
#include "renderer_test_util.h"

namespace {

using namespace rtest;

// Midpoint sums of 200,000 steps of the density along each ray (default density and falloff).
struct DepthCase {
  f32 y0, v, distance, base;
  f64 expect;
  const char* what;
};
const DepthCase kDepth[] = {
    {10, 0.3f, 100, 0, 1.491127528e-02, "above, rising"},
    {-20, 0.1f, 50, 0, 1.250000000e-01, "below throughout"},
    {-5, 0.2f, 200, 0, 1.522594280e-01, "crossing upwards"},
    {0, 0, 300, 0, 7.500000000e-01, "along the base"},
    {30, -0.5f, 100, 0, 1.356176547e-01, "crossing downwards"},
    {5, 0, 100, 0, 1.252969121e-01, "horizontal above"},
    {50, -1, 80, 10, 1.180235846e-01, "straight down across a raised base"},
    {12, 0.0005f, 400, 10, 7.481935612e-01, "almost horizontal, the series branch"},
};

TEST(HeightFog, OpticalDepthMatchesNumericIntegration) {
  HeightFogParams p;
  height_fog_params_default(&p);
  for (const DepthCase& c : kDepth) {
    p.base_height = c.base;
    EXPECT_NEAR(height_fog_optical_depth(&p, c.y0, c.v, c.distance), c.expect, 1e-4) << c.what;
  }
}

TEST(HeightFog, DefaultsAndInputSection) {
  HeightFogParams p;
  height_fog_params_default(&p);
  EXPECT_FLOAT_EQ(p.height_falloff, 0.13815494f);
  EXPECT_EQ(p.max_distance, 5000.0f);
  EXPECT_EQ(p.slice_uniformity, 0.75f);
  EXPECT_EQ(offsetof(QnFogInputBlock, base_height), 32u);
  EXPECT_EQ(offsetof(QnFogInputBlock, slice_a), 64u);
  EXPECT_EQ(offsetof(QnFogInputBlock, volume_index), 84u);
  p.albedo = ColorF32{0.5f, 0.04f, 1.0f, 0.0f};
  p.base_height = 12.0f;
  QnFogInputBlock b;
  height_fog_fill_input(&p, 100, &b);
  EXPECT_NEAR(b.albedo[0], 0.21404f, 1e-5f);
  EXPECT_NEAR(b.albedo[1], 0.04f / 12.92f, 1e-6f);
  EXPECT_EQ(b.albedo[2], 1.0f);
  EXPECT_EQ(b.kind, 4u);
  EXPECT_EQ(b.base_height, -88.0f);
  EXPECT_EQ(b.volume_used, 0u);
  EXPECT_EQ(b.slice_count, 0.0f);
}

struct HeightFogFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
};

TEST_F(HeightFogFrames, FeatureWritesItsSectionAndReplacesTheSimpleFog) {
  ASSERT_TRUE(init(16, 16)) << error_text;
  RendererInitDesc d = {};
  ctx.barrier = &barrier;
  own_output(&d);
  d.height_fog_enabled = 1;
  d.fog_params.density = 0.01f;
  d.fog_params.base_height = 3.0f;
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  u32 id = renderer_find_feature(r, "qn_height_fog");
  ASSERT_NE(id, 0u);
  HeightFogFeature* f = (HeightFogFeature*)renderer_feature_data(r, id);
  EXPECT_EQ(f->params.density, 0.01f);
  EXPECT_EQ(f->params.base_height, 3.0f);
  draw_one_frame(r);
  gpu_wait_idle();
  const RendererNamedBlock* b = renderer_named_block_find(r, "_QnFogInput");
  ASSERT_TRUE(b);
  QnFogInputBlock block;
  memcpy(&block, b->data, sizeof block);
  EXPECT_EQ(block.kind, 4u);
  EXPECT_EQ(block.density, 0.01f);
  HeightFogParams changed = f->params;
  changed.density = 0.5f;
  renderer_set_height_fog_params(r, &changed);
  renderer_set_height_fog_params(r, nullptr);
  EXPECT_EQ(f->params.density, 0.5f);

  // A simple fog feature gives way to the height fog.
  renderer_remove_feature(r, id);
  ASSERT_EQ(renderer_find_feature(r, "qn_height_fog"), 0u);
  RendererFeatureDesc simple = {};
  simple.name = "qn_fog";
  ASSERT_NE(renderer_add_feature(r, &simple), 0u);
  Allocator* a = &r->allocator;
  ASSERT_NE(renderer_height_fog_add(r, a, nullptr), 0u);
  EXPECT_EQ(renderer_find_feature(r, "qn_fog"), 0u);
  HeightFogFeature* g = (HeightFogFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_height_fog"));
  EXPECT_EQ(g->params.density, 0.0025f);
  renderer_shutdown(r);
}

}  // namespace
