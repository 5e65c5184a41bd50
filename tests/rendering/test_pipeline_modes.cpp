// The shader picker of built-in pipelines, the pipelines a material draws with in another render
// mode, the motion pipeline of a material made in code, and what a material's pipeline reports.
#include <unistd.h>

#include <string>
#include <gtest/gtest.h>

#include "engine/rendering/features/trails.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/motion_internal.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

struct PipelineModes : GpuTest {
  RendererState* r = nullptr;
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init(8, 8)) << error_text;
    RendererInitDesc d = {};
    d.max_submesh_instances = 64;
    r = renderer_init(&d);
    ASSERT_NE(r, nullptr);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    GpuTest::TearDown();
  }
  const void* vs_of(const ShaderVariantBlobAsset* v) {
    GpuPipelineDesc d;
    EXPECT_TRUE(renderer_pipeline_desc_from_variant(v, "x", nullptr, &d));
    return d.vs_code;
  }
};

// The trails' six programs: each render mode and view count picks its own, TAAU included; the
// desc keeps its name, cull mode, depth state and compare and records the mode variants of its
// view layout.
TEST_F(PipelineModes, ThePickerFollowsTheRenderModeAndTheViewCount) {
  const PipelineShaderSet* set = trail_shader_variants();
  for (u32 i = 0; i < 6; i++) ASSERT_NE(set->shaders[i], nullptr) << i;
  struct Case {
    u32 mode, views, entry;
  } cases[] = {{RENDERER_MODE_FORWARD, 1, 0}, {RENDERER_MODE_GBUFFER, 1, 4}, {RENDERER_MODE_TAAU, 1, 5},
               {RENDERER_MODE_FORWARD, 2, 1}, {RENDERER_MODE_GBUFFER, 2, 2}, {RENDERER_MODE_TAAU, 2, 3}};
  u32 mode = 0, views = 0;
  renderer_pick_configuration(r, &mode, &views);
  for (const Case& c : cases) {
    renderer_set_pick_configuration(r, c.mode, c.views);
    MaterialDesc d = {};
    d.pipeline.name = "trail";
    d.pipeline.cull_mode = GPU_CULL_NONE;
    d.pipeline.depth_test = 1;
    d.pipeline.depth_write = 0;
    d.pipeline.depth_compare = GPU_COMPARE_GREATER_EQUAL;
    ASSERT_TRUE(renderer_pick_pipeline_shaders(r, &d, set)) << c.entry;
    EXPECT_EQ(d.pipeline.vs_code, vs_of(set->shaders[c.entry])) << c.entry;
    EXPECT_STREQ(d.pipeline.name, "trail");
    EXPECT_EQ(d.pipeline.cull_mode, (u32)GPU_CULL_NONE);
    EXPECT_EQ(d.pipeline.depth_test, 1u);
    EXPECT_EQ(d.pipeline.depth_write, 0u);
    EXPECT_EQ(d.pipeline.depth_compare, (u32)GPU_COMPARE_GREATER_EQUAL);
    EXPECT_EQ(d.is_gbuffer, c.mode != RENDERER_MODE_FORWARD) << c.entry;
    EXPECT_EQ(d.is_taau, c.mode == RENDERER_MODE_TAAU) << c.entry;
    const u32 layout[2][3] = {{0, 4, 5}, {1, 2, 3}};
    for (u32 m = 0; m < 3; m++) EXPECT_EQ(d.mode_variants[m], set->shaders[layout[c.views - 1][m]]) << c.entry;
    EXPECT_EQ(d.motion_variant, nullptr);  // no motion pass on this renderer
  }
  renderer_set_pick_configuration(r, mode, views);
}

// A null pick changes nothing; the reserved entries are never picked; with the motion pass the
// motion entry of the view layout is taken even when the main pick is null.
TEST_F(PipelineModes, ANullPickLeavesTheDescAndMotionEntriesFollowTheViews) {
  PipelineShaderSet set = {};
  for (u32 i = 6; i < 9; i++) set.shaders[i] = trail_shader_variants()->shaders[0];
  MaterialDesc d = {};
  d.pipeline.name = "kept";
  d.pipeline.depth_compare = GPU_COMPARE_LESS;
  EXPECT_FALSE(renderer_pick_pipeline_shaders(r, &d, &set));
  EXPECT_EQ(d.pipeline.vs_code, nullptr);
  EXPECT_EQ(d.pipeline.depth_compare, (u32)GPU_COMPARE_LESS);
  EXPECT_EQ(d.mode_variants[0], nullptr);
  ASSERT_NE(renderer_motion_state(r), nullptr);
  const b32 was = renderer_motion_state(r)->enabled;
  renderer_motion_state(r)->enabled = 1;
  set.shaders[9] = renderer_standard_motion_variant(0);
  set.shaders[10] = renderer_standard_motion_variant(1);
  EXPECT_FALSE(renderer_pick_pipeline_shaders(r, &d, &set));
  EXPECT_EQ(d.motion_variant, set.shaders[9]);
  u32 mode = 0, views = 0;
  renderer_pick_configuration(r, &mode, &views);
  renderer_set_pick_configuration(r, mode, 2);
  renderer_pick_pipeline_shaders(r, &d, &set);
  EXPECT_EQ(d.motion_variant, set.shaders[10]);
  renderer_set_pick_configuration(r, mode, 1);
  renderer_motion_state(r)->enabled = was;
}

// A material made in code with a motion variant gets its motion pipeline when the renderer draws
// motion vectors, and none when it does not.
TEST_F(PipelineModes, AMaterialMadeInCodeGetsItsMotionPipeline) {
  const b32 was = renderer_motion_state(r)->enabled;
  for (b32 motion : {0, 1}) {
    renderer_motion_state(r)->enabled = motion;
    MaterialDesc d = {};
    d.pipeline.name = motion ? "coded: moving" : "coded: still";
    PipelineShaderSet set = *trail_shader_variants();
    set.shaders[9] = renderer_standard_motion_variant(0);
    ASSERT_TRUE(renderer_pick_pipeline_shaders(r, &d, &set));
    const u64 h = renderer_create_material(r, &d);
    ASSERT_NE(h, 0u);
    const i32 index = material_record_of(r, h)->motion_pipeline_index;
    if (!motion) {
      EXPECT_EQ(index, -1);
      continue;
    }
    ASSERT_GE(index, 0);
    const RendererPipelineRecord& p = *renderer_pipeline_record(r, index);
    EXPECT_EQ(p.base->color_formats[0], (u32)GPU_TEXTURE_FORMAT_RGBA16F);
    EXPECT_EQ(p.base->depth_format, (u32)GPU_DEPTH_FORMAT_D32_FLOAT);
    EXPECT_EQ(p.base->vs_code, vs_of(set.shaders[9]));
  }
  renderer_motion_state(r)->enabled = was;
}

// The mode table: a base pipeline with a GBUFFER twin draws that twin in GBUFFER passes and
// itself in the renderer's own mode; a mode it has no pipeline for is reported once and skipped.
TEST_F(PipelineModes, ModePipelinesAndTheMissingModeReport) {
  MaterialDesc d = {};
  d.pipeline.name = "moded";
  ASSERT_TRUE(renderer_pick_pipeline_shaders(r, &d, trail_shader_variants()));
  const u32 base = (u32)material_record_of(r, renderer_create_material(r, &d))->pipeline_index;
  MaterialDesc g = d;
  g.pipeline.name = "moded gbuffer";
  g.variant_hash = 7;
  const u32 twin = (u32)material_record_of(r, renderer_create_material(r, &g))->pipeline_index;
  ASSERT_NE(base, twin);
  renderer_set_mode_pipeline(r, (i32)base, (i32)twin, RENDERER_MODE_GBUFFER);
  EXPECT_EQ(renderer_material_mode_pipeline(r, base, RENDERER_MODE_GBUFFER), twin);
  EXPECT_EQ(renderer_material_mode_pipeline(r, twin, RENDERER_MODE_GBUFFER), twin);
  EXPECT_EQ(renderer_material_mode_pipeline(r, base, RENDERER_MODE_FORWARD), base);
  EXPECT_EQ(renderer_material_mode_pipeline(r, 0xFFFFFFFFu, RENDERER_MODE_GBUFFER), 0xFFFFFFFFu);
  const std::string line =
      "renderer: 'moded' has no render mode 2 variant (made before a pipeline declaring that mode registered, or "
      "never cooked); the passes drawing with that mode do not draw it";
  std::string log = logged([&] {
    EXPECT_EQ(renderer_material_mode_pipeline(r, base, RENDERER_MODE_TAAU), 0xFFFFFFFFu);
    EXPECT_EQ(renderer_material_mode_pipeline(r, base, RENDERER_MODE_TAAU), 0xFFFFFFFFu);
  });
  EXPECT_EQ(count_of(log, line), 1u) << log;
  // A pass declaring GBUFFER draws the twin; outside it the renderer's own mode holds.
  u32 mode = 0, views = 0;
  renderer_pick_configuration(r, &mode, &views);
  renderer_set_pass_render_mode(r, RENDERER_MODE_GBUFFER);
  EXPECT_EQ(renderer_pass_pipeline(r, base), twin);
  renderer_set_pass_render_mode(r, mode);
  EXPECT_EQ(renderer_pass_pipeline(r, base), base);
}

TEST_F(PipelineModes, PipelineInfoReportsTheDepthStateAndTheCompile) {
  MaterialPipelineInfo none = renderer_material_pipeline_info(r, 12345);
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(none.status, 0u);
  MaterialDesc d = {};
  d.pipeline.name = "info";
  d.pipeline.cull_mode = GPU_CULL_FRONT;
  d.pipeline.depth_test = 1;
  d.pipeline.depth_write = 0;
  d.pipeline.depth_compare = GPU_COMPARE_GREATER_EQUAL;
  ASSERT_TRUE(renderer_pick_pipeline_shaders(r, &d, trail_shader_variants()));
  const u64 h = renderer_create_material(r, &d);
  MaterialPipelineInfo info = renderer_material_pipeline_info(r, h);
  ASSERT_TRUE(info.valid);
  EXPECT_TRUE(info.depth_test);
  EXPECT_FALSE(info.depth_write);
  EXPECT_EQ(info.depth_compare, (u32)GPU_COMPARE_GREATER_EQUAL);
  EXPECT_EQ(info.cull_mode, (u32)GPU_CULL_FRONT);
  wait_until([&] { return renderer_material_pipeline_info(r, h).status != 0; }, kHangGuardMs, 1000);
  EXPECT_EQ(renderer_material_pipeline_info(r, h).status, 1u);
}

}  // namespace
