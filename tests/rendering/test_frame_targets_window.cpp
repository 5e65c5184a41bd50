// The frame's edges: prepare calls timed in GPU zones of their own, declared targets taking a new
// sample count in place (and refusing one the device cannot take), output-shaped targets shaped
// by what they resolve into, and the renderer following the window's size.
#include <chrono>
#include <string>
#include <thread>
#include <gtest/gtest.h>

#include "engine/core/perf_stats.h"
#include "engine/rendering/renderer_internal.h"
#include "renderer_test_util.h"

namespace test_frame_targets_window {

using namespace rtest;

struct FrameEdges : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererState* r = nullptr;
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  void TearDown() override {
    perf_gpu_profile_set(0);
    renderer_set_window_metrics_callback(nullptr);
    if (r) renderer_shutdown(r);
    GpuTest::TearDown();
  }
  void make(b32 own = 1) {
    RendererInitDesc d = {};
    if (own) own_output(&d);
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
  }
};

b32 gpu_zone_named(const char* name) {
  for (u32 i = 0; i < perf_gpu_scope_count(); i++)
    if (std::string(perf_gpu_scope_name(i)) == name) return 1;
  return 0;
}

struct Prepared {
  u32 calls = 0;
};
void count_prepare(RendererState*, const RendererPrepareInfo*, void* user) { ((Prepared*)user)->calls++; }

TEST_F(FrameEdges, PrepareCallsGetTheirOwnGpuZoneWhileProfiling) {
  make();
  Prepared quiet, timed;
  RendererFeatureDesc fd = {};
  fd.name = "prepquiet";
  fd.user_data = &quiet;
  fd.prepare = count_prepare;
  u32 quiet_id = renderer_add_feature(r, &fd);
  draw_one_frame(r);
  gpu_wait_idle();
  EXPECT_EQ(quiet.calls, 1u);
  EXPECT_FALSE(gpu_zone_named("p.prepquiet"));  // profiling off: no zone, no name made
  EXPECT_EQ(renderer_feature_get(r, quiet_id)->prepare_zone, nullptr);

  fd.name = "preptimed";
  fd.user_data = &timed;
  u32 timed_id = renderer_add_feature(r, &fd);
  perf_gpu_profile_set(1);
  draw_one_frame(r);
  gpu_wait_idle();
  const char* name = renderer_feature_get(r, timed_id)->prepare_zone;
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "p.preptimed");
  EXPECT_TRUE(gpu_zone_named("p.preptimed"));
  EXPECT_TRUE(gpu_zone_named("p.prepquiet"));
  draw_one_frame(r);
  gpu_wait_idle();
  EXPECT_EQ(renderer_feature_get(r, timed_id)->prepare_zone, name);  // made once, kept
  EXPECT_EQ(timed.calls, 2u);
  EXPECT_EQ(quiet.calls, 3u);
}

struct Resized {
  u32 calls = 0;
  u32 sizes[4] = {};
};
void note_resize(RendererState*, void* user, u32 rw, u32 rh, u32 ow, u32 oh) {
  Resized* s = (Resized*)user;
  s->calls++;
  s->sizes[0] = rw, s->sizes[1] = rh, s->sizes[2] = ow, s->sizes[3] = oh;
}
void* resize_user(RendererState*, RendererPipelineState*);
Resized g_resized;
void* resize_user(RendererState*, RendererPipelineState*) { return &g_resized; }
void no_frame(RendererState*, void*) {}

// scene (the renderer's samples, resolved into "resolved", which a later pass draws on), ms_out
// (output-shaped, resolved into the output slot), out (the output slot).
RendererPipelineDesc resolving_pipeline() {
  RendererPipelineDesc d = {};
  d.name = "resolving";
  d.frame = no_frame;
  d.init = resize_user;
  d.resize = note_resize;
  d.target_count = 4;
  const char* names[4] = {"scene", "resolved", "ms_out", "out"};
  for (u32 t = 0; t < 4; t++) {
    d.targets[t].name = names[t];
    d.targets[t].color_count = 1;
    d.targets[t].color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  }
  d.targets[0].has_depth = 1;
  d.targets[1].sample_count = 1;
  d.targets[2].follows_output = 1;
  d.targets[2].size_mode = 1;
  d.targets[3].external = 1;
  d.output_set = 1;
  d.output_index = 3;
  d.pass_count = 3;
  const u8 slots[3][3] = {{0, 255, 1}, {1, 255, 255}, {2, 255, 3}};
  const char* passes[3] = {"lit", "post", "final"};
  for (u32 i = 0; i < 3; i++) {
    d.passes[i].name = passes[i];
    memset(d.passes[i].phases, 255, 4);
    memcpy(d.passes[i].targets, slots[i], 3);
  }
  return d;
}

TEST_F(FrameEdges, DeclaredTargetsTakeANewSampleCountInPlace) {
  make();
  g_resized = {};
  RendererPipelineDesc d = resolving_pipeline();
  RendererPipelineState* ps = renderer_register_pipeline(r, &d);
  ASSERT_TRUE(ps);
  ASSERT_EQ(r->sample_count, 1u);
  u32 changed = 0;
  ASSERT_TRUE(rp_sync_targets(r, ps, &changed));
  EXPECT_EQ(changed, 0x3u);
  GpuRenderTarget scene = ps->handles[0], resolved = ps->handles[1];
  ASSERT_TRUE(scene.gen && resolved.gen);
  EXPECT_EQ(ps->handles[2].gen, 0u);  // single-sampled, output-shaped: the output itself
  RpTargetShape s = rp_target_shape(r, ps, 0, r->output_target);
  EXPECT_TRUE(s.needed && s.depth_needed);
  EXPECT_EQ(rp_resolve_source(r, ps, 0, r->output_target).idx, resolved.idx);
  EXPECT_EQ(rp_resolve_source(r, ps, 2, r->output_target).idx, r->output_target.idx);
  EXPECT_EQ(rp_resolve_source(r, ps, 1, r->output_target).gen, 0u);  // no pass resolves "resolved"

  r->sample_count = 4;
  ASSERT_TRUE(rp_sync_targets(r, ps, &changed));
  EXPECT_EQ(changed, 0x5u);
  EXPECT_EQ(ps->handles[0].gen, scene.gen);  // the same target, re-sampled
  EXPECT_EQ(ps->handles[0].idx, scene.idx);
  EXPECT_EQ(gpu_get_render_target_info(scene).sample_count, 4u);
  EXPECT_EQ(gpu_get_render_target_info(scene).has_depth, 1u);
  EXPECT_EQ(gpu_get_render_target_info(resolved).sample_count, 1u);
  // The output-shaped target now exists, shaped like the output it resolves into.
  ASSERT_TRUE(ps->handles[2].gen);
  f32 w = 0, h = 0;
  gpu_get_render_target_size(ps->handles[2], 0, &w, &h);
  EXPECT_EQ(w, 16.0f);
  EXPECT_EQ(h, 16.0f);
  EXPECT_EQ(gpu_get_render_target_format(ps->handles[2], 0), gpu_get_render_target_format(r->output_target, 0));
  EXPECT_EQ(gpu_get_render_target_info(ps->handles[2]).sample_count, 4u);
  u32 before = g_resized.calls;
  rp_sync_targets_notify(r, ps, 0);
  EXPECT_EQ(g_resized.calls, before);
  rp_sync_targets_notify(r, ps, changed);
  EXPECT_EQ(g_resized.calls, before + 1);
  EXPECT_EQ(g_resized.sizes[0], r->render_width);
  EXPECT_EQ(g_resized.sizes[2], 16u);

  // lavapipe selects 1 or 4: 2 is refused and every target stays at 4.
  r->sample_count = 2;
  std::string log = logged([&] { EXPECT_FALSE(rp_sync_targets(r, ps, &changed)); });
  EXPECT_NE(log.find("can't take 2 samples"), std::string::npos) << log;
  EXPECT_EQ(gpu_get_render_target_info(scene).sample_count, 4u);
  EXPECT_EQ(ps->handles[0].idx, scene.idx);
  EXPECT_EQ(ps->shapes[0][2], 4u);
  r->sample_count = 1;
  ASSERT_TRUE(rp_sync_targets(r, ps, &changed));
  EXPECT_EQ(gpu_get_render_target_info(scene).sample_count, 1u);
  EXPECT_EQ(ps->handles[2].gen, 0u);

  // "resolved" swapped for a mipped target, which cannot be multi-sampled: the scene, already
  // re-sampled before it, goes back to one sample.
  GpuRenderTargetDesc md = {};
  md.name = "mipped";
  md.width = ps->shapes[1][0];
  md.height = ps->shapes[1][1];
  md.color_count = 1;
  md.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  md.sample_count = 1;
  md.mip_levels = 2;
  GpuRenderTarget mipped = gpu_make_render_target(&md);
  ASSERT_TRUE(mipped.gen);
  gpu_destroy_render_target(ps->handles[1]);
  ps->handles[1] = mipped;
  ps->desc.targets[1].sample_count = 0;  // now follows the renderer's count
  r->sample_count = 4;
  log = logged([&] { EXPECT_FALSE(rp_sync_targets(r, ps, &changed)); });
  EXPECT_NE(log.find("'mipped' can't take 4 samples"), std::string::npos) << log;
  EXPECT_EQ(gpu_get_render_target_info(scene).sample_count, 1u);
  EXPECT_EQ(gpu_get_render_target_info(mipped).sample_count, 1u);
  EXPECT_EQ(ps->shapes[0][2], 1u);
  r->sample_count = 1;
}

// The switch itself: lavapipe cannot make a 2-sample target, so the commit finds a target that
// cannot take the count and stays where it was. (2 is selectable only through the fake mask.)
TEST_F(FrameEdges, ASwitchToACountNoTargetCanTakeStaysPut) {
  make();
  draw_one_frame(r);
  gpu_wait_idle();
  RendererPipelineState* ps = r->main_pipeline;
  ASSERT_TRUE(ps);
  r->sample_mask_override = 1 | 2 | 4 | 8;
  std::string log = logged([&] {
    ASSERT_TRUE(renderer_set_sample_count(r, 2));
    wait_until([&] {
      renderer_sample_count_poll(r);
      return !r->pending_sample_count;
    }, kHangGuardMs, 2000);
  });
  EXPECT_NE(log.find("renderer_set_sample_count: a pipeline target can't take 2 samples; staying at 1"),
            std::string::npos)
      << log;
  EXPECT_EQ(r->sample_count, 1u);
  EXPECT_EQ(r->pending_sample_count, 0u);
  u32 checked = 0;
  for (u32 t = 0; t < ps->desc.target_count; t++) {
    if (!ps->handles[t].gen || ps->desc.targets[t].sample_count) continue;
    EXPECT_EQ(gpu_get_render_target_info(ps->handles[t]).sample_count, 1u) << ps->desc.targets[t].name;
    checked++;
  }
  EXPECT_GT(checked, 0u);
  draw_one_frame(r);
  gpu_wait_idle();
}

struct Window {
  u32 w, h;
  f32 ratio;
};
Window g_window;
void window_metrics(u32* w, u32* h, f32* ratio) {
  *w = g_window.w;
  *h = g_window.h;
  *ratio = g_window.ratio;
}

TEST_F(FrameEdges, TheRendererFollowsTheWindowOnce) {
  g_window = {16, 16, 1.0f};
  renderer_set_window_metrics_callback(window_metrics);
  make(0);
  draw_one_frame(r);
  gpu_wait_idle();
  EXPECT_EQ(r->render_width, 16u);
  VkImage back = g_gpu->back[0].image;
  // The shell resized the swapchain first: the renderer asks for the same size, which keeps it.
  g_window = {20, 12, 2.0f};
  gpu_set_swapchain_size(40, 24);
  back = g_gpu->back[0].image;
  draw_one_frame(r);
  gpu_wait_idle();
  EXPECT_EQ(g_gpu->back[0].image, back);
  EXPECT_EQ(r->display_width, 20u);
  EXPECT_EQ(r->display_scale, 2.0f);
  draw_one_frame(r);  // the pending resize lands at the next frame
  gpu_wait_idle();
  EXPECT_EQ(r->render_width, 40u);
  EXPECT_EQ(r->render_height, 24u);
  // Without the shell: the renderer sizes the swapchain itself.
  g_window = {10, 8, 1.0f};
  draw_one_frame(r);
  gpu_wait_idle();
  u32 sw = 0, sh = 0;
  gpu_swapchain_size(&sw, &sh);
  EXPECT_EQ(sw, 10u);
  EXPECT_EQ(sh, 8u);
  // A minimised window (no size) or no ratio changes nothing.
  for (Window bad : {Window{0, 8, 1.0f}, Window{10, 8, 0.0f}}) {
    g_window = bad;
    draw_one_frame(r);
    gpu_wait_idle();
    gpu_swapchain_size(&sw, &sh);
    EXPECT_EQ(sw, 10u);
    EXPECT_EQ(r->display_width, 10u);
  }
}

TEST_F(FrameEdges, AnOutputTargetRendererIgnoresTheWindow) {
  g_window = {40, 30, 1.0f};
  renderer_set_window_metrics_callback(window_metrics);
  make(1);
  draw_one_frame(r);
  gpu_wait_idle();
  u32 sw = 0, sh = 0;
  gpu_swapchain_size(&sw, &sh);
  EXPECT_EQ(sw, 16u);
  EXPECT_EQ(r->display_width, 16u);
}

}  // namespace test_frame_targets_window
