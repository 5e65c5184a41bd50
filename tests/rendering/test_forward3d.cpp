// The built-in main pipeline: its tables, the passes a frame leaves out, the
// load and clear decisions, the depth-primed lit pass, and the shaping of pipelines for a tile
// pass under output coverage.
#include <gtest/gtest.h>

#include "engine/rendering/renderer_internal.h"
#include "renderer_test_util.h"

namespace {

using namespace rtest;

struct Forward3d : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  // Frames draw into an output target of their own rather than the headless
  // back buffer.
  RendererState* make(RendererInitDesc d = {}) {
    own_output(&d);
    if (!d.max_submesh_instances) d.max_submesh_instances = 256;
    if (!d.max_model_instances) d.max_model_instances = 64;
    return renderer_init(&d);
  }
  void frame(RendererState* r) { draw_one_frame(r); }
  static u32 bits(std::initializer_list<u32> list) {
    u32 m = 0;
    for (u32 b : list) m |= 1u << b;
    return m;
  }
};

TEST_F(Forward3d, NullDescRegistersTheNormalTable) {
  RendererState* a = renderer_init(nullptr);
  RendererInitDesc zero = {};
  RendererState* b = renderer_init(&zero);
  for (RendererState* r : {a, b}) {
    ASSERT_TRUE(r->main_pipeline);
    const RendererPipelineDesc& d = r->main_pipeline->desc;
    EXPECT_STREQ(d.name, "forward3d");
    EXPECT_EQ(d.pass_count, 21u);
    EXPECT_EQ(d.target_count, 7u);
    EXPECT_EQ(d.mapped_images, 13u);
    EXPECT_EQ(d.output_index, 3u);
    EXPECT_STREQ(d.targets[0].name, "renderer: hdr target");
    EXPECT_EQ(d.targets[0].color_formats[0], (u32)GPU_TEXTURE_FORMAT_R11G11B10F);
    EXPECT_STREQ(d.passes[8].name, "lit");
    EXPECT_STREQ(d.passes[19].debug_group, "g.final+overlay");
    EXPECT_EQ(r->desc.max_submesh_instances, 8192u);
    EXPECT_EQ(r->sample_count, 1u);
    EXPECT_NE(renderer_find_feature(r, "qn_view_modes"), 0u);
    EXPECT_NE(renderer_find_feature(r, "qn_final"), 0u);
    // The HDR target exists at render size; the structure target's passes do
    // not run.
    EXPECT_NE(r->main_pipeline->handles[0].gen, 0u);
    EXPECT_EQ(r->main_pipeline->handles[1].gen, 0u);
  }
}

TEST_F(Forward3d, PlainFrameLeavesOutTheOptionalPasses) {
  RendererState* r = make();
  frame(r);
  u32 skip = r->forward_skip;
  u32 always = bits({4, 5, 6, 9, 11, 12, 13, 14, 16, 20});
  EXPECT_EQ(skip & always, always);
  for (u32 p : {10u, 15u, 17u}) {
    u32 phase = p == 10   ? RENDERER_PHASE_BEFORE_TRANSPARENT
                : p == 15 ? RENDERER_PHASE_BEFORE_RESOLVE
                          : RENDERER_PHASE_AFTER_RESOLVE;
    EXPECT_EQ((skip >> p) & 1u, r->phase_active_count[phase] == 0 ? 1u : 0u) << p;
  }
  EXPECT_EQ(skip & bits({0, 1, 2, 3, 7, 8, 18, 19}), 0u);
  // No earlier render pass wrote the HDR target: the lit pass clears it; the
  // final loads.
  PassPipelineRun run;
  f32 clear[4] = {};
  rp_run_init(&run, r, r->main_pipeline, 0, nullptr, clear);
  run.skip = skip;
  GpuPassDesc lit = rp_declared_pass_desc(r, &run, 8);
  EXPECT_EQ(lit.load_color, 0u);
  EXPECT_EQ(lit.load_depth, 0u);
  GpuPassDesc fin = rp_declared_pass_desc(r, &run, 19);
  EXPECT_EQ(fin.load_color, 1u);
}

TEST_F(Forward3d, PrepassChoicesAndTheDepthPrimedLitPass) {
  struct Case {
    u32 depth_prepass, normals, samples;
    u32 skip;
    u32 primed;
  } cases[] = {
      {0, 0, 1, 0x70, 0},
      {1, 0, 1, 0x30, 1},
      {0, 1, 1, 0x50, 1},
      {1, 1, 4, 0x60, 0},
  };
  for (const Case& c : cases) {
    RendererInitDesc d = {};
    d.depth_prepass = c.depth_prepass;
    d.prepass_normals = c.normals;
    d.sample_count = c.samples;
    RendererState* r = make(d);
    if (gpu_clamp_sample_count(c.samples) != c.samples) continue;
    RendererPipelineState* ps = r->main_pipeline;
    EXPECT_EQ(ps->desc.pass_skip(r, ps->user, 0), c.skip) << c.depth_prepass << c.normals << c.samples;
    EXPECT_EQ(r->prepass_primes_depth, c.primed);
    GpuPipelineDesc p = {};
    p.depth_compare = GPU_COMPARE_GREATER;
    renderer_phase_pipeline_desc(r, RENDERER_PHASE_HDR_OPAQUE, &p, 0);
    EXPECT_EQ(p.depth_compare, c.primed ? (u32)GPU_COMPARE_GREATER_EQUAL : (u32)GPU_COMPARE_GREATER);
    EXPECT_EQ(p.color_formats[0], (u32)GPU_TEXTURE_FORMAT_R11G11B10F);
    EXPECT_EQ(p.sample_count, r->sample_count);
  }
}

TEST_F(Forward3d, DepthPrepassMakesTheLitPassLoadDepth) {
  RendererInitDesc d = {};
  d.depth_prepass = 1;
  RendererState* r = make(d);
  frame(r);
  EXPECT_EQ((r->forward_skip >> 6) & 1u, 0u);  // prepass_hdr runs
  PassPipelineRun run;
  f32 clear[4] = {};
  rp_run_init(&run, r, r->main_pipeline, 0, nullptr, clear);
  run.skip = r->forward_skip;
  GpuPassDesc lit = rp_declared_pass_desc(r, &run, 8);
  EXPECT_EQ(lit.load_depth, 1u);
  EXPECT_EQ(lit.load_color,
            1u);  // drawn by the pre-pass, and the lit pass does not clear
  GpuPassDesc pre = rp_declared_pass_desc(r, &run, 6);
  EXPECT_EQ(pre.load_depth, 0u);
}

TEST_F(Forward3d, TileAndDirectTables) {
  RendererPipelineDesc d;
  RendererState* r = make();
  r->output_mode = RENDERER_OUTPUT_TILE;
  forward3d_desc(r, &d);
  ASSERT_EQ(d.pass_count, 8u);
  EXPECT_STREQ(d.passes[6].name, "tile_scene");
  EXPECT_STREQ(d.passes[7].name, "tile_overlays");
  EXPECT_EQ(d.passes[7].targets[2], 3u);
  EXPECT_EQ(d.targets[0].color_count, 0u);
  EXPECT_EQ(d.mapped_images, 0u);
  RendererPipelineState* ps = renderer_register_pipeline(r, &d);
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->merged_mask, 1u << 6);  // the overlays read tile_hdr in place
  EXPECT_EQ(ps->desc.pass_skip(r, ps->user, 0), 0u);
  r->direct_output = 1;
  forward3d_desc(r, &d);
  ASSERT_EQ(d.pass_count, 7u);
  EXPECT_STREQ(d.passes[5].name, "output");
  EXPECT_STREQ(d.passes[6].debug_group, "g.direct");
  r->output_mode = RENDERER_OUTPUT_FULL;
  r->direct_output = 0;
}

// A TILE pipeline's scene pass opens the tile pass (stage 0) and hands the output's coverage to
// the pipelines drawn there; the overlays continue it at stage 1.
TEST_F(Forward3d, TilePassesCarryTheOutputCoverage) {
  RendererPipelineDesc d;
  RendererState* r = make();
  r->output_mode = RENDERER_OUTPUT_TILE;
  forward3d_desc(r, &d);
  RendererPipelineState* ps = renderer_register_pipeline(r, &d);
  ASSERT_TRUE(ps);
  GpuRenderTarget handles[32] = {};
  for (b32 coverage : {0, 1}) {
    SCOPED_TRACE(coverage);
    r->output_coverage = coverage;
    RendererTargetInfo open = rp_pass_target_info(r, ps, 6, r->output_target, handles);
    RendererTargetInfo cont = rp_pass_target_info(r, ps, 7, r->output_target, handles);
    EXPECT_EQ(open.tile_pass, 1u);
    EXPECT_EQ(open.tile_stage, 0u);
    EXPECT_EQ(cont.tile_stage, 1u);
    EXPECT_EQ(open.tile_coverage, (u32)coverage);
    EXPECT_EQ(cont.tile_coverage, (u32)coverage);
    GpuPipelineDesc pd = {};
    renderer_apply_target_info(&open, &pd);
    EXPECT_EQ(pd.tile_coverage, (u32)coverage);
    // Outside a tile pass no coverage is asked for.
    RendererTargetInfo plain = open;
    plain.tile_pass = 0;
    GpuPipelineDesc qd = {};
    renderer_apply_target_info(&plain, &qd);
    EXPECT_EQ(qd.tile_coverage, 0u);
  }
  r->output_coverage = 0;
  r->output_mode = RENDERER_OUTPUT_FULL;
}

// Attachment 1 of stage 0 is the coverage passthrough: blended draws lay theirs "over" it,
// premultiplied ones and those writing no coverage leave it alone, and those last are told so.
TEST_F(Forward3d, OutputCoverageRuleForTileStageZero) {
  RendererState* r = make();
  const GpuBlendState alpha = {1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                               GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
  const GpuBlendState premul = {1, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                                GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
  const GpuBlendState off = {};
  struct Case {
    const char* name;
    b32 coverage;
    u32 stage, tile_input;
    GpuBlendState blend;
    u32 outputs;  // fs_output_mask
    b32 writes_disabled;
    b32 shaped;  // the rule applies
    b32 over;    // attachment 1 blends "over"
    u8 mask;     // attachment 1's write mask: 0 all, 16 none
    b32 warns;
  } cases[] = {
      {"opaque with coverage", 1, 0, 0, off, 3, 0, 1, 0, 0, 0},
      {"opaque without coverage", 1, 0, 0, off, 1, 0, 1, 0, 16, 1},
      {"alpha blended with coverage", 1, 0, 0, alpha, 3, 0, 1, 1, 0, 0},
      {"alpha blended without coverage", 1, 0, 0, alpha, 1, 0, 1, 1, 16, 1},
      {"premultiplied", 1, 0, 0, premul, 3, 0, 1, 1, 16, 0},
      {"no colour writes", 1, 0, 0, off, 0, 1, 1, 0, 16, 0},
      {"coverage off", 0, 0, 0, alpha, 1, 0, 0, 0, 0, 0},
      {"stage 1", 1, 1, 0, alpha, 1, 0, 0, 0, 0, 0},
      {"reads the tile", 1, 0, 1, alpha, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r->output_coverage = c.coverage;
    GpuPipelineDesc d = {};
    d.name = "leaf";
    d.tile_pass = 1;
    d.tile_stage = c.stage;
    d.tile_input = c.tile_input;
    d.blend = c.blend;
    d.fs_output_mask = c.outputs;
    d.color_write_disabled = c.writes_disabled;
    std::string log = logged([&] { renderer_apply_output_coverage(r, &d); });
    EXPECT_EQ(log.find("renderer: 'leaf' writes no coverage: it adds to the passthrough instead of covering it") !=
                  std::string::npos,
              (bool)c.warns)
        << log;
    EXPECT_EQ(d.independent_blend, (u32)c.shaped);
    if (!c.shaped) continue;
    EXPECT_EQ(memcmp(&d.blend_attachments[0], &c.blend, sizeof c.blend), 0);  // the shared state moved to 0
    EXPECT_EQ(d.blend_attachments[1].enabled, (u32)c.over);
    if (c.over) {
      EXPECT_EQ(memcmp(&d.blend_attachments[1], &premul, sizeof premul), 0);
    }
    EXPECT_EQ(d.color_write_mask[1], c.mask);
  }
  // A pipeline without a name is named "unnamed".
  r->output_coverage = 1;
  GpuPipelineDesc d = {};
  d.tile_pass = 1;
  d.fs_output_mask = 1;
  std::string log = logged([&] { renderer_apply_output_coverage(r, &d); });
  EXPECT_NE(log.find("renderer: 'unnamed' writes no coverage"), std::string::npos) << log;
  r->output_coverage = 0;
}

// Pipelines shaped for a pass carry whether their vertex stage sees a texture binding.
TEST_F(Forward3d, VertexVisibleTexturesMarkTheVertexStageBindless) {
  for (u32 stage : {(u32)GPU_STAGE_FRAGMENT, (u32)GPU_STAGE_VERTEX, (u32)GPU_STAGE_VERTEX_FRAGMENT}) {
    GpuPipelineDesc d = {};
    d.texture_bindings.count = 2;
    d.texture_bindings.items[0].stage = GPU_STAGE_FRAGMENT;
    d.texture_bindings.items[1].stage = stage;
    renderer_mark_vs_bindless(&d);
    EXPECT_EQ(d.vs_uses_bindless, stage != GPU_STAGE_FRAGMENT ? 1u : 0u) << stage;
  }
  RendererState* r = make();
  GpuPipelineDesc d = {};
  d.texture_bindings.count = 1;
  d.texture_bindings.items[0].stage = GPU_STAGE_VERTEX;
  renderer_phase_pipeline_desc(r, RENDERER_PHASE_HDR_OPAQUE, &d, 1);
  EXPECT_EQ(d.vs_uses_bindless, 1u);
}

}  // namespace
