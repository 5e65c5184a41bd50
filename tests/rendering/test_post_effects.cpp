// Auto exposure and bloom: their CPU rules (mip chains, thresholds, uniform blocks, the readback
// guard) and whole frames on lavapipe with a test feature drawing a known HDR image. The phase
// inputs the after-depth-prepass and after-resolve features receive. Depth of field: its chain
// sizes and constants, and frames in and out of focus. Set QN_SAVE_FRAMES=1 to write
// exposure.png, bloom.png, god_rays.png, lens_flare.png and dof.png.
#include <math.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/commands_internal.h"
#include "engine/rendering/feature_registry_internal.h"
#include "engine/rendering/features/god_rays_params.h"
#include "engine/rendering/features/lens_flare_params.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/features/temporal.h"
#include "renderer_test_util.h"

namespace {

using namespace rtest;

// ---- CPU rules ----------------------------------------------------------------------------------

TEST(BloomChain, MipCountsFollowTheSizeTheQuarterChoiceAndTheCap) {
  struct Case {
    u32 w, h, max_mips, quarter;
    u32 mip0_w, mip0_h, mips;
  } cases[] = {
      {1, 1, 0, 0, 1, 1, 1},           {1920, 1080, 8, 0, 960, 540, 8}, {1920, 1080, 4, 0, 960, 540, 4},
      {1920, 1080, 5, 0, 960, 540, 5}, {1920, 1080, 6, 0, 960, 540, 6}, {1920, 1080, 7, 0, 960, 540, 7},
      {1920, 1080, 8, 1, 480, 270, 7}, {1920, 1080, 0, 0, 960, 540, 6}, {1920, 1080, 20, 0, 960, 540, 8},
      {6, 2, 8, 0, 3, 1, 1},
  };
  for (const Case& c : cases) {
    Bloom b = {};
    BloomDesc d = {c.w, c.h, c.max_mips, c.quarter, 0};
    bloom_init(&b, &d);
    EXPECT_EQ(b.mip0_width, c.mip0_w) << c.w << " " << c.quarter;
    EXPECT_EQ(b.mip0_height, c.mip0_h);
    EXPECT_EQ(b.mip_count, c.mips) << c.w << "x" << c.h << " max " << c.max_mips;
  }
}

TEST(BloomChain, ResizeAndMipCapRemakeOnlyOnChangeAndKeepTheQuarterChoice) {
  Bloom b = {};
  BloomDesc d = {1920, 1080, 6, 1, 0};
  bloom_init(&b, &d);
  u32 made = b.target_remakes;
  bloom_resize(&b, 1920, 1080);
  EXPECT_EQ(b.target_remakes, made);
  bloom_set_max_mips(&b, 6);
  EXPECT_EQ(b.target_remakes, made);
  bloom_resize(&b, 1280, 720);
  EXPECT_EQ(b.target_remakes, made + 1);
  EXPECT_EQ(b.mip0_width, 320u);  // still a quarter
  BloomDesc half = {1920, 1080, 6, 0, 0};
  bloom_init(&b, &half);
  bloom_set_max_mips(&b, 7);  // HIGH -> ULTRA
  EXPECT_EQ(b.mip_count, 7u);
  EXPECT_EQ(b.mip0_width, 960u);
  bloom_set_max_mips(&b, 0);
  EXPECT_EQ(b.max_mips, 1u);
}

TEST(BloomChain, ThresholdTintAndScatterConversions) {
  struct {
    f32 display, linear, tolerance;
  } thresholds[] = {{1.0f, 1.0f, 1e-6f}, {0.5f, 0.214f, 5e-4f}, {0.04f, 0.0031f, 5e-5f}, {2.0f, 4.595f, 1e-3f}};
  Bloom b = {};
  b.width = 200;
  b.height = 100;
  for (auto& t : thresholds) {
    f32 linear = bloom_linear_threshold(t.display);
    EXPECT_NEAR(linear, t.linear, t.tolerance) << t.display;
    f32 block[8];
    bloom_prefilter_params(&b, linear, 7.0f, block);
    EXPECT_FLOAT_EQ(block[3], linear);  // offset 12
    EXPECT_FLOAT_EQ(block[4], linear * 0.5f);  // offset 16
    EXPECT_FLOAT_EQ(block[0], 1.0f / 200);
    EXPECT_FLOAT_EQ(block[2], 7.0f);
  }
  f32 black[3] = {0, 0, 0}, out[3];
  bloom_tint_normalise(black, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 1.0f);
  f32 red[3] = {2, 0, 0};
  bloom_tint_normalise(red, out);
  EXPECT_NEAR(out[0], 1.0f / 0.2126729f, 1e-4f);
  EXPECT_FLOAT_EQ(bloom_blend_weight(-1.0f), 0.05f);
  EXPECT_FLOAT_EQ(bloom_blend_weight(2.0f), 0.95f);
}

TEST(AutoExposureBlock, SpanGuardTilesAndLayers) {
  AutoExposure s = {};
  s.params = auto_exposure_default_params();
  s.params.limit_min_ev = 4.0f;
  s.params.limit_max_ev = 4.0f;
  s.layers = 1;
  s.reset = 1;
  AutoExposureGpuParams p;
  auto_exposure_fill_params(&s, 128, 72, 0.0f, -2.0f, &p);
  EXPECT_FLOAT_EQ(p.histogram_scale, 1e5f);  // 1 / 1e-5, no division by zero
  EXPECT_FLOAT_EQ(p.histogram_bias, -4.0f * 1e5f);
  EXPECT_FLOAT_EQ(p.inv_exposure, 1e30f);
  EXPECT_EQ(p.dt, 0.0f);
  EXPECT_EQ(p.reset, 1u);
  EXPECT_EQ(p.tile_columns, 8u);  // ceil(64 / 8)
  EXPECT_EQ(p.tiles_per_layer, 8u * 5u);  // rows ceil(36 / 8)
  EXPECT_EQ(p.tiles_total, 40u);
  EXPECT_FLOAT_EQ(p.sample_weight, 2048.0f);
  s.layers = 2;
  auto_exposure_fill_params(&s, 128, 72, 1.0f, 0.5f, &p);
  EXPECT_FLOAT_EQ(p.sample_weight, 1024.0f);
  EXPECT_EQ(p.tiles_total, 80u);
  EXPECT_EQ(p.metering, (u32)AUTO_EXPOSURE_METER_CENTER);
}

TEST(AutoExposureBlock, OnlyAnAdaptedFiniteEvReachesTheRenderer) {
  auto words = [](u32 valid, f32 ev) {
    std::array<u32, 4> w = {valid, 0, 0, 0};
    memcpy(&w[1], &ev, 4);
    return w;
  };
  struct {
    std::array<u32, 4> w;
    bool taken;
  } cases[] = {{words(1, 5.5f), true},       {words(0, 5.5f), false},     {words(1, NAN), false},
               {words(1, INFINITY), false}, {words(1, -INFINITY), false}, {words(1, -1.0f), true}};
  for (auto& c : cases) {
    f32 ev = 123.0f;
    EXPECT_EQ((bool)auto_exposure_readback_ev(c.w.data(), &ev), c.taken);
    if (!c.taken) {
      EXPECT_EQ(ev, 123.0f);
    }
  }
}

// ---- frames on lavapipe -------------------------------------------------------------------------

constexpr u32 kPW = 128, kPH = 72;

// Draws the probe image into the HDR target: `inside` in a rectangle, `outside` elsewhere; with
// pre_exposed set both are scene luminance times the renderer's current exposure.
struct Probe {
  GpuPipeline pipeline;
  f32 inside[4], outside[4], rect[4], depth[4];
  b32 pre_exposed;
  u32 draws;
  GpuTexture after_resolve_post, after_resolve_hdr;
  GpuTexture prepass_depth, prepass_normals;
  u32 prepass_calls;
};

void probe_record(RendererState* r, const RendererPhaseContext*, void* user) {
  Probe* p = (Probe*)user;
  f32 block[16];
  f32 k = p->pre_exposed ? renderer_get_exposure(r) : 1.0f;
  for (u32 i = 0; i < 4; i++) {
    block[i] = p->inside[i] * (i < 3 ? k : 1.0f);
    block[4 + i] = p->outside[i] * (i < 3 ? k : 1.0f);
    block[8 + i] = p->rect[i];
    block[12 + i] = p->depth[i];
  }
  gpu_apply_pipeline(p->pipeline);
  GpuBindings b = {};
  gpu_apply_bindings(&b);
  gpu_apply_uniforms_data(0, block, sizeof block);
  gpu_draw(3, 1);
  p->draws++;
}

void probe_after_resolve(RendererState*, const RendererPhaseContext* ctx, void* user) {
  Probe* p = (Probe*)user;
  p->after_resolve_post = ctx->post_color;
  p->after_resolve_hdr = ctx->hdr_color;
}

void probe_after_prepass(RendererState*, const RendererPhaseContext* ctx, void* user) {
  Probe* p = (Probe*)user;
  p->prepass_depth = ctx->prepass_depth;
  p->prepass_normals = ctx->normals;
  p->prepass_calls++;
}

std::vector<u8> read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

f32 luminance_r11g11b10(u32 p) {
  f32 c[3];
  decode_r11g11b10(p, c);
  return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

struct PostFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererState* r = nullptr;
  GpuRenderTarget output{};
  Probe probe{};
  std::vector<u8> probe_code;
  Camera cam{};
  f32 time = 0;

  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(kPW, kPH)) << error_text;
    probe_code = read_file(QN_TEST_PROBE_DIR "/post_probe.frag.spv");
    ASSERT_FALSE(probe_code.empty());
  }

  void make(RendererInitDesc d) {
    output = own_output(&d, kPW, kPH);
    ASSERT_NE(output.gen, 0u);
    d.max_submesh_instances = 64;
    d.max_model_instances = 16;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    // The probe writes the depth it is given wherever it draws.
    probe.pipeline = rtest::hdr_probe_pipeline(r, "test: post probe", probe_code, 64);
    ASSERT_NE(probe.pipeline.gen, 0u);
    RendererFeatureDesc fd = {};
    fd.name = "test_probe";
    fd.user_data = &probe;
    fd.record[RENDERER_PHASE_HDR_OPAQUE] = probe_record;
    fd.record[RENDERER_PHASE_AFTER_RESOLVE] = probe_after_resolve;
    fd.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = probe_after_prepass;
    fd.reads = RENDERER_RESOURCE_HDR_COLOR;
    fd.order = 2000000;  // after every effect
    ASSERT_NE(renderer_add_feature(r, &fd), 0u);
    CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
    cam = camera_init(&cd);
    camera_update_matrices(&cam, kPW, kPH);
  }

  void TearDown() override {
    if (r) renderer_shutdown(r);
    if (probe.pipeline.gen) gpu_destroy_pipeline(probe.pipeline);
    if (output.gen) gpu_destroy_render_target(output);
    GpuTest::TearDown();
  }

  void uniform(f32 l) {
    for (u32 i = 0; i < 3; i++) probe.inside[i] = probe.outside[i] = l;
    probe.inside[3] = probe.outside[3] = 1.0f;
    probe.rect[0] = probe.rect[1] = probe.rect[2] = probe.rect[3] = 0;
  }

  void frame(f32 dt = 0.1f) {
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    f.time = time;
    time += dt;
    gpu_begin_frame();
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }

  // Programs compile in the background: frames are drawn until none is pending, for as long as a
  // busy machine needs, not for a count of frames that it can outrun.
  void frames_until_compiled() {
    u32 frames = 0;
    EXPECT_TRUE(wait_until([&] {
      frame();
      return ++frames >= 2 && gpu_poll_pending_pipelines() == 0;
    }, kHangGuardMs, 5000)) << "pipeline compiles did not end within the hang guard";
  }

  f32 ev() const { return log2f(1.0f / (1.2f * renderer_get_exposure(r))); }

  // Frames until the read-back EV is within `tolerance` of `target`; 0 when it never gets there.
  u32 frames_to_settle(f32 target, f32 tolerance, u32 limit) {
    for (u32 n = 1; n <= limit; n++) {
      frame();
      if (fabsf(ev() - target) < tolerance) return n;
    }
    return 0;
  }

  std::vector<u32> read(GpuTexture t, u32 w, u32 h) {
    std::vector<u32> px(w * h);
    EXPECT_TRUE(gpu_debug_read_back_texture(t, 0, 0, px.data(), px.size() * 4));
    return px;
  }
};

RendererInitDesc exposure_desc() {
  RendererInitDesc d = {};
  d.auto_exposure_enabled = 1;
  d.exposure_params = auto_exposure_default_params();
  d.exposure_params.metering = AUTO_EXPOSURE_METER_AVERAGE;
  return d;
}

TEST_F(PostFrames, ExposureSettlesOnTheSceneInBothModesFasterUpThanDown) {
  make(exposure_desc());
  ASSERT_NE(renderer_find_feature(r, "qn_exposure"), 0u);
  probe.pre_exposed = 1;
  const f32 L = 10.0f;
  uniform(L);
  frames_until_compiled();
  u32 settle = frames_to_settle(log2f(8 * L), 0.25f, 30);
  EXPECT_GT(settle, 0u) << "histogram mode: EV " << ev() << ", want " << log2f(8 * L);
  if (getenv("QN_SAVE_FRAMES")) {
    std::vector<u32> out = read(gpu_get_render_target_texture(output, 0), kPW, kPH);
    save_png("exposure.png", kPW, kPH, (const u8*)out.data());
  }

  // A step of 4 EV up adapts at speed 3, the same step down at speed 1.
  uniform(16 * L);
  u32 up = frames_to_settle(log2f(8 * 16 * L), 0.5f, 200);
  uniform(L);
  u32 down = frames_to_settle(log2f(8 * L), 0.5f, 200);
  EXPECT_GT(up, 0u);
  EXPECT_GT(down, 0u);
  EXPECT_LT(up, down);

  // LOW quality measures tile averages; the mode change resets to the measured value.
  renderer_set_quality(r, RENDERER_QUALITY_LOW, 0);
  uniform(2.0f);
  frames_until_compiled();
  EXPECT_GT(frames_to_settle(log2f(16.0f), 0.25f, 30), 0u) << "tile mode: EV " << ev();
}

TEST_F(PostFrames, ExposureStopsAtItsLimits) {
  make(exposure_desc());
  probe.pre_exposed = 1;
  struct {
    f32 l, ev;
  } cases[] = {{3e4f, 16.0f}, {0.01f, -1.0f}};
  for (auto& c : cases) {
    uniform(c.l);
    renderer_camera_cut(r);  // jump rather than adapt
    frames_until_compiled();
    EXPECT_GT(frames_to_settle(c.ev, 0.25f, 30), 0u) << c.l << ": EV " << ev();
  }
}

TEST_F(PostFrames, AnEmptyPercentileWindowKeepsTheRenderersEv) {
  RendererInitDesc d = exposure_desc();
  d.exposure_params.percentile_low = d.exposure_params.percentile_high = 0.5f;
  make(d);
  renderer_set_exposure_ev100(r, 3.0f);
  probe.pre_exposed = 1;
  uniform(100.0f);
  frames_until_compiled();
  for (u32 i = 0; i < 8; i++) frame();
  EXPECT_FLOAT_EQ(ev(), 3.0f);
}

RendererInitDesc bloom_desc() {
  RendererInitDesc d = {};
  d.bloom_enabled = 1;
  return d;
}

void bloom_settings(RendererState* r, f32 intensity, f32 threshold) {
  PostProcessingParams p = renderer_default_post_processing();
  p.bloom_intensity = intensity;
  p.bloom_threshold = threshold;
  p.bloom_scatter = 0.7f;
  p.bloom_tint[0] = p.bloom_tint[1] = p.bloom_tint[2] = 1.0f;
  renderer_set_post_processing(r, &p);
}

i32 bloom_index(RendererState* r) {
  const rtest::NamedBlock b = rtest::named_block(r, "_QnBloomInput");
  i32 v = -2;
  if (b && b.size >= 20) memcpy(&v, b.data + 16, 4);
  return v;
}

// The chain's first level is the 2 x 2 mean of the source under it: a lone bright pixel lands in
// its block's texel at a quarter of its value (less the threshold), and nowhere else.
TEST_F(PostFrames, BloomFirstLevelIsTheMeanOfEachTwoByTwoBlock) {
  make(bloom_desc());
  u32 id = renderer_find_feature(r, "qn_bloom");
  ASSERT_NE(id, 0u);
  Bloom* b = (Bloom*)renderer_feature_data(r, id);
  uniform(0.0f);
  for (u32 i = 0; i < 3; i++) probe.inside[i] = 50.0f;
  const i32 bx = 20, by = 10;
  f32 rect[4] = {2.0f * bx + 1, 2.0f * by, 2.0f * bx + 2, 2.0f * by + 1};
  memcpy(probe.rect, rect, sizeof rect);
  bloom_settings(r, 1.0f, 1.0f);
  frames_until_compiled();
  frame();
  ASSERT_EQ(b->mip0_width, kPW / 2);
  ASSERT_EQ(b->mip0_height, kPH / 2);
  std::vector<u32> px = read(gpu_get_render_target_texture(b->down[0], 0), b->mip0_width, b->mip0_height);
  auto at = [&](i32 x, i32 y) { return luminance_r11g11b10(px[(u32)y * b->mip0_width + (u32)x]); };
  // 50 / 4 over the linear threshold of 1: the soft knee has ended, so 12.5 - 1 is kept.
  EXPECT_NEAR(at(bx, by), 11.5f, 0.6f);
  for (i32 dy = -1; dy <= 1; dy++)
    for (i32 dx = -1; dx <= 1; dx++)
      if (dx || dy) {
        EXPECT_EQ(at(bx + dx, by + dy), 0.0f) << dx << "," << dy;
      }
}

TEST_F(PostFrames, BloomHaloIsSymmetricFallsOffAndReachesTheOutput) {
  make(bloom_desc());
  u32 id = renderer_find_feature(r, "qn_bloom");
  ASSERT_NE(id, 0u);
  Bloom* b = (Bloom*)renderer_feature_data(r, id);
  // A 2 x 2 block of 50 on black, centred on the image.
  uniform(0.0f);
  for (u32 i = 0; i < 3; i++) probe.inside[i] = 50.0f;
  f32 rect[4] = {kPW / 2 - 1, kPH / 2 - 1, kPW / 2 + 1, kPH / 2 + 1};
  memcpy(probe.rect, rect, sizeof rect);

  bloom_settings(r, 0.0f, 1.0f);
  frames_until_compiled();
  frame();
  EXPECT_EQ(bloom_index(r), -1);
  std::vector<u32> plain = read(gpu_get_render_target_texture(output, 0), kPW, kPH);

  bloom_settings(r, 1.0f, 1.0f);
  frame();
  ASSERT_GE(bloom_index(r), 0);
  ASSERT_GE(b->mip_count, 2u);
  u32 bw = b->mip0_width, bh = b->mip0_height;
  ASSERT_EQ(bw, kPW / 2);
  std::vector<u32> px = read(bloom_result_texture(b), bw, bh);
  auto at = [&](i32 x, i32 y) { return luminance_r11g11b10(px[(u32)y * bw + (u32)x]); };
  // The block's centre is the corner between texels (bw/2 - 1, bh/2 - 1) and (bw/2, bh/2).
  i32 cx = (i32)bw / 2, cy = (i32)bh / 2;
  f32 peak = at(cx, cy);
  ASSERT_GT(peak, 0.05f);
  for (i32 k = 0; k < 12; k++) {
    f32 right = at(cx + k, cy), left = at(cx - 1 - k, cy);
    f32 down = at(cx, cy + k), up = at(cx, cy - 1 - k);
    EXPECT_NEAR(left, right, 0.05f * right + 1e-4f) << "x " << k;
    EXPECT_NEAR(up, down, 0.05f * down + 1e-4f) << "y " << k;
    if (k > 0) {
      EXPECT_LE(right, at(cx + k - 1, cy) * 1.001f) << k;
      EXPECT_LE(down, at(cx, cy + k - 1) * 1.001f) << k;
    }
  }
  EXPECT_LT(at(cx + 11, cy), peak * 0.5f);
  EXPECT_GT(at(cx + 6, cy), 0.0f);  // the halo reaches well past the block

  // Moved to a quarter of the way down, the block's halo follows it there, not to its mirror.
  f32 high[4] = {kPW / 2 - 1, kPH / 4 - 1, kPW / 2 + 1, kPH / 4 + 1};
  memcpy(probe.rect, high, sizeof high);
  frame();
  px = read(bloom_result_texture(b), bw, bh);
  EXPECT_GT(at(cx, cy / 2), at(cx, bh - 1 - cy / 2) * 4.0f + 0.01f);
  memcpy(probe.rect, rect, sizeof rect);
  frame();

  // The final pass adds the halo: next to the block the output is brighter than without bloom.
  std::vector<u32> out = read(gpu_get_render_target_texture(output, 0), kPW, kPH);
  u32 near = (kPH / 2) * kPW + kPW / 2 + 6;
  EXPECT_GT(out[near] & 0xFF, plain[near] & 0xFF);
  EXPECT_LT((out[0] & 0xFF) - (plain[0] & 0xFF), (out[near] & 0xFF) - (plain[near] & 0xFF));
  if (getenv("QN_SAVE_FRAMES")) save_png("bloom.png", kPW, kPH, (const u8*)out.data());

  // rperf "bloom=0" keeps the feature registered but sends nothing to the final pass.
  renderer_rperf(r, "bloom=0");
  frame();
  EXPECT_EQ(bloom_index(r), -1);
  RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->disabled);
  std::vector<u32> off = read(gpu_get_render_target_texture(output, 0), kPW, kPH);
  EXPECT_EQ(off[near], plain[near]);
}

// Every step up the chain against the definition: the finer level mixed, by the scatter weight,
// with the 3 x 3 tent (1 2 1 by 1 2 1, over 16) of filtered reads of the coarser level one coarse
// texel apart, each read clamped at the edges. A bright block by the left edge spreads a halo
// over the edge texels, where the clamping counts.
TEST_F(PostFrames, BloomUpsampleIsTheTentOfTheCoarserLevelOverTheFiner) {
  make(bloom_desc());
  Bloom* b = (Bloom*)renderer_feature_data(r, renderer_find_feature(r, "qn_bloom"));
  ASSERT_TRUE(b);
  uniform(0.0f);
  for (u32 i = 0; i < 3; i++) probe.inside[i] = 60.0f;
  probe.inside[2] = 20.0f;
  f32 rect[4] = {0, kPH / 2 - 3, 3, kPH / 2 + 2};
  memcpy(probe.rect, rect, sizeof rect);
  bloom_settings(r, 1.0f, 1.0f);
  frames_until_compiled();
  frame();
  const u32 n = b->mip_count;
  ASSERT_GE(n, 3u);
  const f32 weight = bloom_blend_weight(0.7f);
  struct Level {
    u32 w, h;
    std::vector<f32> rgb;
  };
  auto level = [&](GpuRenderTarget t, u32 i) {
    Level l;
    l.w = std::max(b->mip0_width >> i, 1u), l.h = std::max(b->mip0_height >> i, 1u);
    std::vector<u32> px = read(gpu_get_render_target_texture(t, 0), l.w, l.h);
    l.rgb.resize(px.size() * 3);
    for (size_t k = 0; k < px.size(); k++) decode_r11g11b10(px[k], &l.rgb[k * 3]);
    return l;
  };
  auto bilinear = [](const Level& l, f32 u, f32 v, u32 ch) {
    f32 x = u * (f32)l.w - 0.5f, y = v * (f32)l.h - 0.5f;
    i32 x0 = (i32)floorf(x), y0 = (i32)floorf(y);
    f32 fx = x - (f32)x0, fy = y - (f32)y0;
    auto at = [&](i32 xi, i32 yi) {
      xi = std::clamp(xi, 0, (i32)l.w - 1), yi = std::clamp(yi, 0, (i32)l.h - 1);
      return l.rgb[((u32)yi * l.w + (u32)xi) * 3 + ch];
    };
    f32 top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    f32 bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
  };
  f32 brightest = 0;
  for (i32 i = (i32)n - 2; i >= 0; i--) {
    Level fine = level(b->down[i], (u32)i);
    Level coarse = i == (i32)n - 2 ? level(b->down[n - 1], n - 1) : level(b->up[i + 1], (u32)i + 1);
    Level got = level(b->up[i], (u32)i);
    u32 bad = 0;
    for (u32 y = 0; y < fine.h; y++)
      for (u32 x = 0; x < fine.w; x++)
        for (u32 ch = 0; ch < 3; ch++) {
          f32 u = ((f32)x + 0.5f) / (f32)fine.w, v = ((f32)y + 0.5f) / (f32)fine.h;
          f32 tent = 0;
          for (i32 dy = -1; dy <= 1; dy++)
            for (i32 dx = -1; dx <= 1; dx++)
              tent += bilinear(coarse, u + (f32)dx / (f32)coarse.w, v + (f32)dy / (f32)coarse.h, ch) *
                      (dx ? 1.0f : 2.0f) * (dy ? 1.0f : 2.0f) / 16.0f;
          f32 f = fine.rgb[(y * fine.w + x) * 3 + ch];
          f32 want = f + (tent - f) * weight;
          f32 have = got.rgb[(y * got.w + x) * 3 + ch];
          brightest = std::max(brightest, want);
          // The target keeps 5 or 6 bits of mantissa: within one step of it.
          if (fabsf(have - want) > 0.035f * want + 1e-5f) {
            if (bad++ < 4) ADD_FAILURE() << "level " << i << " (" << x << ", " << y << ") channel " << ch << ": " << have << " want " << want;
          }
        }
    EXPECT_EQ(bad, 0u) << "level " << i;
  }
  EXPECT_GT(brightest, 0.5f);  // the halo is there to compare
}

TEST_F(PostFrames, BloomOfAUniformImageBelowTheKneeIsBlack) {
  make(bloom_desc());
  Bloom* b = (Bloom*)renderer_feature_data(r, renderer_find_feature(r, "qn_bloom"));
  ASSERT_TRUE(b);
  uniform(0.3f);  // threshold 1.0, knee 0.5
  bloom_settings(r, 1.0f, 1.0f);
  frames_until_compiled();
  frame();
  std::vector<u32> px = read(bloom_result_texture(b), b->mip0_width, b->mip0_height);
  f32 most = 0;
  for (u32 p : px) most = std::max(most, luminance_r11g11b10(p));
  EXPECT_LT(most, 1e-3f);
}

TEST_F(PostFrames, QualityChangeRemakesTheChainAndRepublishesIt) {
  make(bloom_desc());
  u32 id = renderer_find_feature(r, "qn_bloom");
  Bloom* b = (Bloom*)renderer_feature_data(r, id);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->mip_count, 5u);  // 64 x 36: floor(log2 64) - 1
  RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  ASSERT_TRUE(f);
  GpuTexture before = f->outputs[0].texture;
  EXPECT_EQ(before.gen, bloom_result_texture(b).gen);
  renderer_set_quality(r, RENDERER_QUALITY_LOW, 0);
  uniform(0.0f);
  frame();
  EXPECT_EQ(b->mip_count, 4u);
  GpuTexture after = f->outputs[0].texture;
  EXPECT_EQ(after.idx, bloom_result_texture(b).idx);
  EXPECT_EQ(after.gen, bloom_result_texture(b).gen);
}

TEST_F(PostFrames, AfterResolveGetsThePostColourAndThePrepassItsTargets) {
  RendererInitDesc d = {};
  d.gbuffer_enabled = 1;
  d.prepass_normals = 1;
  make(d);
  // With the temporal resolve switched off the post colour stays the resolved HDR image.
  renderer_temporal_set_enabled(r, 0);
  EXPECT_EQ(renderer_phase_target_info(r, RENDERER_PHASE_DEPTH_PREPASS).structure_pass, 1u);
  uniform(0.5f);
  frames_until_compiled();
  frame();
  EXPECT_NE(probe.after_resolve_hdr.gen, 0u);
  EXPECT_EQ(probe.after_resolve_post.gen, probe.after_resolve_hdr.gen);
  EXPECT_EQ(probe.after_resolve_post.idx, probe.after_resolve_hdr.idx);
  EXPECT_GT(probe.prepass_calls, 0u);
  EXPECT_NE(probe.prepass_depth.gen, 0u);
  EXPECT_NE(probe.prepass_normals.gen, 0u);
}

TEST_F(PostFrames, WithoutNormalsThePrepassIsNoStructurePass) {
  RendererInitDesc d = {};
  d.depth_prepass = 1;
  make(d);
  EXPECT_EQ(renderer_phase_target_info(r, RENDERER_PHASE_DEPTH_PREPASS).structure_pass, 0u);
  uniform(0.5f);
  frames_until_compiled();
  EXPECT_NE(probe.prepass_depth.gen, 0u);
  EXPECT_EQ(probe.prepass_normals.gen, 0u);
}

TEST_F(PostFrames, MainLightDiskCarriesTheSourceAngle) {
  make(RendererInitDesc{});
  RendererMainLightDisk none = renderer_main_light_disk(r);
  EXPECT_EQ(none.valid, 0u);
  EXPECT_EQ(none.angular_size_deg, 0.0f);
  RendererDirectionalLight l = {};
  l.direction[1] = -1.0f;
  l.color[0] = l.color[1] = l.color[2] = 1.0f;
  l.intensity = 3.0f;
  l.source_angle_deg = 0.53f;
  renderer_set_directional_lights(r, &l, 1);
  RendererMainLightDisk disk = renderer_main_light_disk(r);
  EXPECT_EQ(disk.valid, 1u);
  EXPECT_FLOAT_EQ(disk.angular_size_deg, 0.53f);
  EXPECT_FLOAT_EQ(disk.intensity, 3.0f);
  EXPECT_FLOAT_EQ(disk.direction[1], -1.0f);
}

}  // namespace

namespace {

using namespace rtest;

// ---- god rays -----------------------------------------------------------------------------------

TEST(GodRaysRules, ScreenVisibilityOfTheSun) {
  struct {
    f32 clip[4];
    f32 s;
  } cases[] = {
      {{0, 0, 0, 1}, 1.0f},      // the centre
      {{0, 0, 0, 0.25f}, 1.0f},  // close but in front
      {{1, 0, 0, 1}, 1.0f},      // e = 0.5: the screen edge is still fully visible
      {{0, 1.8f, 0, 1}, 0.0f},   // e = 0.9: outside
      {{0, 0, 0, -1}, 0.0f},     // behind the camera
      {{0, 0, 0, 1e-7f}, 0.0f},
      {{0, 0, 0, 0.1f}, 0.15625f},  // b = 0.25
  };
  for (auto& c : cases) EXPECT_NEAR(god_rays_visibility(c.clip), c.s, 1e-5f) << c.clip[0] << " " << c.clip[3];
  f32 falling[4] = {1.4f, 0, 0, 1};  // e = 0.7
  f32 v = god_rays_visibility(falling);
  EXPECT_GT(v, 0.0f);
  EXPECT_LT(v, 1.0f);
}

TEST(GodRaysRules, SampleCountsByQuality) {
  GodRays g = {};
  g.params = god_rays_default_params();
  struct {
    u32 samples, divisor, n;
  } cases[] = {{12, 2, 8}, {64, 1, 64}, {0, 2, 16}, {32, 2, 16}, {17, 2, 8}, {18, 2, 9}};
  for (auto& c : cases) {
    g.params.samples = c.samples;
    g.sample_divisor = c.divisor;
    EXPECT_EQ(god_rays_sample_count(&g), c.n) << c.samples << " / " << c.divisor;
  }
}

}  // namespace

TEST_F(PostFrames, GodRaysTargetsFollowTheScaleAndTheResolveSize) {
  GodRays g = {};
  g.params = god_rays_default_params();
  god_rays_init(&g, 1920, 1080);
  auto size = [](GpuRenderTarget t) {
    f32 w = 0, h = 0;
    gpu_get_render_target_size(t, 0, &w, &h);
    return std::array<u32, 2>{(u32)w, (u32)h};
  };
  EXPECT_EQ(size(g.a), (std::array<u32, 2>{480, 270}));
  EXPECT_EQ(size(g.b), (std::array<u32, 2>{480, 270}));
  EXPECT_EQ(size(g.sun), (std::array<u32, 2>{1, 1}));
  god_rays_set_scale(&g, 2, 1);  // ULTRA
  EXPECT_EQ(size(g.a), (std::array<u32, 2>{960, 540}));
  god_rays_resize(&g, 2, 3);
  EXPECT_EQ(size(g.b), (std::array<u32, 2>{1, 2}));
  god_rays_destroy(&g);
}


TEST_F(PostFrames, GodRaysShineFromAnOpenSunAndNotFromAHiddenOne) {
  RendererInitDesc d = {};
  d.god_rays_enabled = 1;
  make(d);
  u32 id = renderer_find_feature(r, "qn_god_rays");
  ASSERT_NE(id, 0u);
  GodRays* g = (GodRays*)renderer_feature_data(r, id);
  RendererDirectionalLight light = {};
  light.direction[2] = 1.0f;  // travelling away from the camera: the sun is straight ahead
  light.color[0] = light.color[1] = light.color[2] = 1.0f;
  light.intensity = 1.0f;
  renderer_set_directional_lights(r, &light, 1);
  uniform(0.4f);  // sky everywhere, at the far plane
  frames_until_compiled();
  frame();
  const rtest::NamedBlock in = rtest::named_block(r, "_QnGodRaysInput");
  ASSERT_TRUE(in);
  f32 enabled;
  i32 index;
  memcpy(&enabled, in.data, 4);
  memcpy(&index, in.data + 4, 4);
  EXPECT_EQ(enabled, 1.0f);
  EXPECT_GE(index, 0);
  f32 fw = 0, fh = 0;
  gpu_get_render_target_size(g->a, 0, &fw, &fh);
  u32 w = (u32)fw, h = (u32)fh;
  auto rays = [&]() {
    std::vector<u16> px(w * h * 4);
    EXPECT_TRUE(gpu_debug_read_back_texture(god_rays_result_texture(g), 0, 0, px.data(), px.size() * 2));
    f64 sum = 0;
    for (u32 i = 0; i < w * h; i++) sum += half_to_float(px[i * 4 + 1]);
    return sum;
  };
  f64 open = rays();
  EXPECT_GT(open, 1.0);
  // A sun above the middle shines from above: the rays' brightest row lies in the upper half.
  light.direction[1] = -0.3f;
  renderer_set_directional_lights(r, &light, 1);
  frame();
  {
    std::vector<u16> px(w * h * 4);
    ASSERT_TRUE(gpu_debug_read_back_texture(god_rays_result_texture(g), 0, 0, px.data(), px.size() * 2));
    std::vector<f64> rows(h);
    for (u32 i = 0; i < w * h; i++) rows[i / w] += half_to_float(px[i * 4 + 1]);
    const u32 peak = (u32)(std::max_element(rows.begin(), rows.end()) - rows.begin());
    EXPECT_LT(peak, h / 2 - 1) << "the rays gather around the sun's mirror image";
  }
  light.direction[1] = 0.0f;
  renderer_set_directional_lights(r, &light, 1);
  if (getenv("QN_SAVE_FRAMES")) {
    std::vector<u32> out = read(gpu_get_render_target_texture(output, 0), kPW, kPH);
    save_png("god_rays.png", kPW, kPH, (const u8*)out.data());
  }

  // A near occluder over the sun.
  f32 rect[4] = {kPW / 2 - 20, kPH / 2 - 20, kPW / 2 + 20, kPH / 2 + 20};
  memcpy(probe.rect, rect, sizeof rect);
  for (u32 i = 0; i < 3; i++) probe.inside[i] = 0.05f;
  probe.depth[0] = 1.0f;
  frame();
  EXPECT_LT(rays(), open * 0.01);

  // A sun behind the camera draws nothing.
  light.direction[2] = -1.0f;
  renderer_set_directional_lights(r, &light, 1);
  frame();
  memcpy(&enabled, rtest::named_block(r, "_QnGodRaysInput").data, 4);
  memcpy(&index, rtest::named_block(r, "_QnGodRaysInput").data + 4, 4);
  EXPECT_EQ(enabled, 0.0f);
  EXPECT_EQ(index, -1);

  // LOW quality makes the feature inactive.
  renderer_set_quality(r, RENDERER_QUALITY_LOW, 0);
  frame();
  RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->active);
}

// ---- lens flare ---------------------------------------------------------------------------------

namespace {

using namespace rtest;

LensFlareElement circle(f32 position, f32 size) {
  LensFlareElement e = {};
  e.shape = LENS_FLARE_SHAPE_CIRCLE;
  e.color = ColorF32{1, 1, 1, 1};
  e.intensity = 1.0f;
  e.position = position;
  e.size = size;
  e.falloff = 1.0f;
  return e;
}

// A 16:9 projection looking down -z (column-major, clip w = -z).
void wide_projection(f32 m[16]) {
  memset(m, 0, 64);
  m[0] = 9.0f / 16.0f;
  m[5] = 1.0f;
  m[11] = -1.0f;
}

TEST(LensFlareRules, ElementLimitAndFallbacks) {
  LensFlareParams in = {};
  in.intensity = 1.0f;
  in.element_count = 40;
  LensFlareParams out;
  std::string log = logged([&] { lens_flare_validate_params(&out, &in); });
  EXPECT_NE(log.find("lens flare: 40 elements, the limit is 32"), std::string::npos) << log;
  EXPECT_EQ(out.element_count, 32u);

  LensFlare lf = {};
  lf.params = {};
  lf.params.element_count = 2;
  lf.params.elements[0] = circle(0.5f, 0.1f);
  lf.params.elements[1].shape = LENS_FLARE_SHAPE_POLYGON;
  lf.params.elements[1].sides = 2;
  lf.params.elements[1].roundness = 3.0f;
  LensFlareProjection proj = {};
  u8 block[2192];
  lens_flare_flare_params(&lf, &proj, 16.0f / 9.0f, block);
  auto f = [&](u32 offset) {
    f32 v;
    memcpy(&v, block + offset, 4);
    return v;
  };
  EXPECT_EQ(f(652), 1.0f);       // a circle without a rim keeps its size
  EXPECT_EQ(f(1160), 0.0f);      // and has no shape value
  EXPECT_EQ(f(1176 + 4), 6.0f);  // two sides become six
  EXPECT_EQ(f(1176), 1.0f);      // roundness clamped
  EXPECT_NEAR(f(1156), 1.0f, 1e-6f);  // falloff 1: exponent e^0
  EXPECT_EQ(f(2188), 2.0f);
}

TEST(LensFlareRules, TheSunIsDimmedByTheHeightFogItIsSeenThrough) {
  HeightFogParams fog = {};
  fog.density = 0.02f;
  fog.base_height = 5.0f;
  fog.height_falloff = 0.05f;
  fog.start_distance = 20.0f;
  fog.max_distance = 600.0f;
  fog.max_opacity = 1.0f;
  // The oracle: the density integrated along the ray from the start distance to the far end,
  // constant below the base height and falling off exponentially above it.
  auto integrated = [&](f32 h, const f32 d[3]) {
    f64 sum = 0;
    const u32 steps = 200000;
    const f64 ds = (fog.max_distance - fog.start_distance) / steps;
    for (u32 i = 0; i < steps; i++) {
      f64 y = h + d[1] * (fog.start_distance + (i + 0.5) * ds);
      sum += fog.density * (y <= fog.base_height ? 1.0 : exp(-fog.height_falloff * (y - fog.base_height))) * ds;
    }
    return (f32)exp(-sum);
  };
  const f32 horizon[3] = {0.0f, 0.05f, 0.9987492f}, high[3] = {0.0f, 0.6f, 0.8f}, level[3] = {1.0f, 0.0f, 0.0f};
  struct Case {
    const f32* d;
    f32 height;
  } cases[] = {{horizon, 1.0f}, {high, 1.0f}, {horizon, 40.0f}, {level, 2.0f}};
  for (const Case& c : cases)
    EXPECT_NEAR(lens_flare_fog_transmittance(&fog, c.height, c.d), integrated(c.height, c.d), 2e-3f)
        << c.d[1] << " from " << c.height;
  // A thick fog with an opacity cap of 0.6 still lets 40 % of the sun through.
  fog.density = 5.0f;
  fog.max_opacity = 0.6f;
  EXPECT_FLOAT_EQ(lens_flare_fog_transmittance(&fog, 1.0f, level), 0.4f);
}

TEST(LensFlareRules, OffScreenSunsAndTheEdgeFade) {
  LensFlare lf = {};
  lf.params.intensity = 1.0f;
  lf.params.occlusion_radius = 0.018f;
  lf.params.edge_fade_start = lf.params.edge_fade_end = 1.3f;  // falls back to 1.1 .. 1.8
  f32 m[16];
  wide_projection(m);
  f32 aspect = 16.0f / 9.0f;
  // A direction whose NDC x is 1.05: x_ndc = (9/16) dx / -dz with dz = -1.
  LensFlareSource sun = {{1.05f * 16.0f / 9.0f, 0, -1}, 0, {1, 1, 1}};
  LensFlareProjection proj;
  lens_flare_project_sources(&lf, m, aspect, &sun, 1, &proj);
  EXPECT_EQ(proj.count, 0u);  // 1.05 - 0.036 * 9 / 16 >= 1
  lf.params.allow_off_screen = 1;
  lens_flare_project_sources(&lf, m, aspect, &sun, 1, &proj);
  ASSERT_EQ(proj.count, 1u);
  EXPECT_NEAR(proj.position[0][0], 1.05f, 1e-5f);
  EXPECT_EQ(proj.color[0][0], 1.0f);  // below 1.1: no fade yet
  sun.direction[0] = 1.45f * 16.0f / 9.0f;  // halfway through the fade
  lens_flare_project_sources(&lf, m, aspect, &sun, 1, &proj);
  ASSERT_EQ(proj.count, 1u);
  EXPECT_NEAR(proj.color[0][0], 0.5f, 1e-4f);
  sun.direction[0] = 1.8f * 16.0f / 9.0f;
  lens_flare_project_sources(&lf, m, aspect, &sun, 1, &proj);
  EXPECT_EQ(proj.count, 0u);
  LensFlareSource behind = {{0, 0, 1}, 0, {1, 1, 1}};
  lens_flare_project_sources(&lf, m, aspect, &behind, 1, &proj);
  EXPECT_EQ(proj.count, 0u);
}

TEST(LensFlareRules, HistoryRestartsAfterAGapACutOrForANewSource) {
  LensFlare lf = {};
  EXPECT_EQ(lens_flare_reset_mask(&lf, 10, 1), 0xFFFFFFFFu);  // no history yet
  lf.history_valid = 1;
  lf.previous_frame = 10;
  lf.previous_visible = 1;
  EXPECT_EQ(lens_flare_reset_mask(&lf, 11, 1), 0u);
  EXPECT_EQ(lens_flare_reset_mask(&lf, 11, 3), 2u);  // the second source reappears
  EXPECT_EQ(lens_flare_reset_mask(&lf, 12, 1), 0xFFFFFFFFu);  // a frame was skipped
}

}  // namespace

TEST_F(PostFrames, LensFlareAppearsForAnOpenSunAndNotForAHiddenOne) {
  LensFlareParams params = {};
  params.intensity = 1.0f;
  params.element_count = 2;
  params.elements[0] = circle(0.0f, 0.2f);
  params.elements[1] = circle(1.5f, 0.1f);
  RendererInitDesc d = {};
  d.lens_flare_enabled = 1;
  d.lens_flare_params = &params;
  make(d);
  u32 id = renderer_find_feature(r, "qn_lens_flare");
  ASSERT_NE(id, 0u);
  LensFlare* lf = (LensFlare*)renderer_feature_data(r, id);
  RendererDirectionalLight light = {};
  light.direction[0] = -0.2f;
  light.direction[2] = 1.0f;  // the sun ahead, a little right of the centre
  light.color[0] = light.color[1] = light.color[2] = 1.0f;
  light.intensity = 2.0f;
  light.source_angle_deg = 0.53f;
  renderer_set_directional_lights(r, &light, 1);
  uniform(0.2f);
  frames_until_compiled();
  frame();
  f32 fw = 0, fh = 0;
  gpu_get_render_target_size(lf->target, 0, &fw, &fh);
  u32 w = (u32)fw, h = (u32)fh;
  EXPECT_EQ(w, kPW / 2);
  auto flare = [&]() {
    std::vector<u32> px = read(gpu_get_render_target_texture(lf->target, 0), w, h);
    f64 sum = 0;
    for (u32 p : px) sum += luminance_r11g11b10(p);
    return sum;
  };
  f64 open = flare();
  EXPECT_GT(open, 1.0);
  const rtest::NamedBlock in = rtest::named_block(r, "_QnLensFlareInput");
  ASSERT_TRUE(in);
  i32 index;
  memcpy(&index, in.data + 4, 4);
  EXPECT_GE(index, 0);
  if (getenv("QN_SAVE_FRAMES")) {
    std::vector<u32> out = read(gpu_get_render_target_texture(output, 0), kPW, kPH);
    save_png("lens_flare.png", kPW, kPH, (const u8*)out.data());
  }

  // A near occluder over the whole middle of the screen hides the sun.
  f32 rect[4] = {kPW / 4, kPH / 4, 3 * kPW / 4, 3 * kPH / 4};
  memcpy(probe.rect, rect, sizeof rect);
  probe.depth[0] = 1.0f;
  renderer_camera_cut(r);  // no smoothing with the open frames
  frame();
  EXPECT_LT(flare(), open * 0.001);
}

// ---- depth of field -----------------------------------------------------------------------------

namespace {

using namespace rtest;

// A camera projection of 60 degrees, near 0.3, far 10000 (reversed depth).
void lens_projection(f32 P[16]) {
  memset(P, 0, 16 * sizeof(f32));
  P[0] = 0.9742786f;
  P[5] = 1.7320508f;
  P[10] = 0.3f / (0.3f - 10000.0f);
  P[11] = -1.0f;
  P[14] = 0.3f * 10000.0f / (10000.0f - 0.3f);
}

DofConstants dof_constants(u32 w, u32 h, const PostProcessingParams& p, u32 quality = DOF_QUALITY_DEFAULT,
                           u32 render_w = 0) {
  DepthOfField d = {};
  post_dof_sizes(&d, w, h);
  f32 P[16];
  lens_projection(P);
  const f32 none[3] = {0, 0, 0};
  DofConstants c;
  post_dof_fill_constants(&d, &p, quality, P, none, render_w ? render_w : w, h, &c);
  return c;
}

}  // namespace

TEST(DofChain, SizesFollowTheResolveSize) {
  struct Case {
    u32 w, h, half_w, half_h, quarter_w, quarter_h, tiles_w, tiles_h, mips;
  } cases[] = {
      {1920, 1080, 960, 540, 480, 270, 240, 135, 4},
      {1, 1, 1, 1, 1, 1, 1, 1, 1},
      {0, 0, 1, 1, 1, 1, 1, 1, 1},
      {13, 5, 7, 3, 4, 2, 2, 1, 2},  // min half 3: 3 >> 1 = 1, 3 >> 2 = 0 stops the count
  };
  for (const Case& k : cases) {
    DepthOfField d = {};
    post_dof_sizes(&d, k.w, k.h);
    EXPECT_EQ(d.half_width, k.half_w) << k.w;
    EXPECT_EQ(d.half_height, k.half_h) << k.w;
    EXPECT_EQ(d.quarter_width, k.quarter_w) << k.w;
    EXPECT_EQ(d.quarter_height, k.quarter_h) << k.w;
    EXPECT_EQ(d.tile_columns, k.tiles_w) << k.w;
    EXPECT_EQ(d.tile_rows, k.tiles_h) << k.w;
    EXPECT_EQ(d.color_mip_count, k.mips) << k.w;
  }
}

TEST(DofChain, ConstantsOfAWorkedLensAndTheFallbacks) {
  PostProcessingParams p = renderer_default_post_processing();
  p.dof_mode = DOF_MODE_PHYSICAL;
  p.dof_focus_distance = 4.0f;
  p.dof_focal_length = 0.05f;
  p.dof_aperture = 2.8f;
  DofConstants c = dof_constants(1920, 1080, p);
  // Worked in double precision: K = 2.11416689893127.
  EXPECT_NEAR(c.coc_a, 14.094023159495347f, 1e-3f);
  EXPECT_NEAR(c.coc_b, -1.0575062828454211f, 1e-5f);
  EXPECT_FLOAT_EQ(c.max_coc, 16.0f);  // 32 pixels at 2160 lines
  EXPECT_FLOAT_EQ(c.max_coc_again, 16.0f);
  EXPECT_FLOAT_EQ(c.mode, 1.0f);
  EXPECT_FLOAT_EQ(c.half_width, 960.0f);
  EXPECT_FLOAT_EQ(c.tiles_x, 240.0f);
  EXPECT_FLOAT_EQ(c.tiles_y, 135.0f);
  EXPECT_FLOAT_EQ(c.render_ratio[0], 1.0f);
  EXPECT_FLOAT_EQ(c.taps, 3.0f);  // DEFAULT before any quality call
  EXPECT_FLOAT_EQ(c.color_mips, 4.0f);
  EXPECT_FLOAT_EQ(c.depth_params[0], 2.0f);
  EXPECT_FLOAT_EQ(c.depth_params[1], 1.0f);
  EXPECT_FLOAT_EQ(dof_constants(1920, 1080, p, DOF_QUALITY_LOW).taps, 2.0f);
  EXPECT_FLOAT_EQ(dof_constants(1920, 1080, p, DOF_QUALITY_HIGH).taps, 4.0f);
  EXPECT_FLOAT_EQ(dof_constants(1920, 1080, p, DOF_QUALITY_DEFAULT, 1280).render_ratio[0], 1280.0f / 1920.0f);

  // A focus inside the focal length is raised to 1.0001 f: the terms stay finite.
  PostProcessingParams close = p;
  close.dof_focus_distance = 0.02f;
  close.dof_focal_length = 0.1f;
  close.dof_aperture = 0.0f;  // 5.6
  DofConstants cc = dof_constants(1920, 1080, close);
  EXPECT_TRUE(isfinite(cc.coc_a) && isfinite(cc.coc_b));
  EXPECT_NEAR(cc.coc_a / 139192.39654794053f, 1.0f, 1e-3f);
  EXPECT_NEAR(cc.coc_b / -417552.1384362611f, 1.0f, 1e-3f);

  // Blades: fewer than 3 is a circle; the curvature and rotation as sent.
  struct Blades {
    u32 count;
    f32 sent, cosine;
  } blades[] = {{2, 0, 1.0f}, {0, 0, 1.0f}, {6, 6, 0.8660254f}, {3, 3, 0.5f}};
  for (const Blades& b : blades) {
    PostProcessingParams q = p;
    q.dof_blade_count = b.count;
    q.dof_blade_curvature = 1.5f;
    q.dof_blade_rotation = 90.0f;
    DofConstants k = dof_constants(1920, 1080, q);
    EXPECT_FLOAT_EQ(k.blades, b.sent) << b.count;
    EXPECT_NEAR(k.blade_cos, b.cosine, 1e-6f) << b.count;
    EXPECT_FLOAT_EQ(k.curvature, 0.0f);
    EXPECT_NEAR(k.rotation, 1.5707963f, 1e-6f);
  }

  // Range mode: no lens terms, the largest CoC capped at 2, an end below the start sent as the start.
  PostProcessingParams range = p;
  range.dof_mode = DOF_MODE_RANGE;
  range.dof_range_start = 17.0f;
  range.dof_range_end = 12.0f;
  range.dof_range_max_radius = 9.0f;
  DofConstants rc = dof_constants(1920, 1080, range);
  EXPECT_FLOAT_EQ(rc.coc_a, 0.0f);
  EXPECT_FLOAT_EQ(rc.coc_b, 0.0f);
  EXPECT_FLOAT_EQ(rc.max_coc, 2.0f);
  EXPECT_FLOAT_EQ(rc.mode, 2.0f);
  EXPECT_FLOAT_EQ(rc.range_end, 17.0f);
  EXPECT_FLOAT_EQ(rc.range_max, 2.0f);
  range.dof_range_max_radius = 1.0f;
  EXPECT_NEAR(dof_constants(1920, 1080, range).max_coc, 960.0f / 1080.0f, 1e-6f);
}

namespace {

// The depth the probe writes for a point `dist` in front of the camera.
f32 depth_at(const Camera& cam, f32 dist) { return cam.proj[14] / dist - cam.proj[10]; }

// A lens focused 3 m away whose CoC reaches the 12-pixel cap a little more than a metre off focus at
// 72 lines; `blades` 0 is a circle.
void dof_lens(RendererState* r, u32 mode) {
  PostProcessingParams p = renderer_get_post_processing(r);
  p.dof_mode = mode;
  p.dof_focus_distance = 3.0f;
  p.dof_focal_length = 1.0f;
  p.dof_aperture = 0.5f;
  p.dof_max_coc_pixels = 360.0f;
  renderer_set_post_processing(r, &p);
}

// Peak signal to noise of two RGBA8 images over their colour channels, in dB.
f64 psnr(const std::vector<u32>& a, const std::vector<u32>& b) {
  f64 se = 0;
  for (size_t i = 0; i < a.size(); i++)
    for (u32 c = 0; c < 3; c++) {
      f64 d = (f64)((a[i] >> (8 * c)) & 0xFF) - (f64)((b[i] >> (8 * c)) & 0xFF);
      se += d * d;
    }
  f64 mse = se / (f64)(a.size() * 3);
  return mse <= 0 ? 1e9 : 10.0 * log10(255.0 * 255.0 / mse);
}

// Energy of the neighbour differences of the green channel: what a blur takes away.
f64 high_frequency(const std::vector<u32>& px, u32 w, u32 h) {
  f64 e = 0;
  for (u32 y = 0; y + 1 < h; y++)
    for (u32 x = 0; x + 1 < w; x++) {
      f64 g = (f64)((px[y * w + x] >> 8) & 0xFF);
      f64 dx = g - (f64)((px[y * w + x + 1] >> 8) & 0xFF), dy = g - (f64)((px[(y + 1) * w + x] >> 8) & 0xFF);
      e += dx * dx + dy * dy;
    }
  return e;
}

}  // namespace

TEST_F(PostFrames, DofCocFollowsTheDepthAndReplacesThePostColour) {
  RendererInitDesc d = {};
  d.dof_enabled = 1;
  make(d);
  u32 id = renderer_find_feature(r, "qn_dof");
  ASSERT_NE(id, 0u);
  DepthOfField* dof = (DepthOfField*)renderer_feature_data(r, id);
  RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  ASSERT_TRUE(f);
  uniform(0.5f);
  frames_until_compiled();
  EXPECT_FALSE(f->active);  // DOF_MODE_OFF costs nothing
  EXPECT_EQ(probe.after_resolve_post.gen, probe.after_resolve_hdr.gen);

  dof_lens(r, DOF_MODE_PHYSICAL);
  // Inside: 2.5 m (in front of the focus); outside: 1.2 m, past the cap. The block is off centre
  // so a flipped depth would show.
  const f32 rect[4] = {20, 10, 96, 40};
  memcpy(probe.rect, rect, sizeof rect);
  probe.depth[0] = depth_at(cam, 2.5f);
  probe.depth[1] = depth_at(cam, 1.2f);
  frames_until_compiled();
  frame();
  // The lens programs compile in the background; on a busy machine they can still be on their way
  // when the first wait ends, so frames go on until the output is the lens's.
  wait_until([&] {
    if (probe.after_resolve_post.idx == dof->output.idx) return true;
    frame();
    return false;
  }, kHangGuardMs, 10000);
  EXPECT_TRUE(f->active);
  EXPECT_EQ(probe.after_resolve_post.gen, dof->output.gen);
  EXPECT_EQ(probe.after_resolve_post.idx, dof->output.idx);

  DofConstants c;
  PostProcessingParams p = renderer_get_post_processing(r);
  post_dof_fill_constants(dof, &p, dof->default_quality, cam.proj, renderer_depth_params(r), kPW, kPH, &c);
  std::vector<f32> coc(kPW * kPH);
  ASSERT_TRUE(gpu_debug_read_back_texture(dof->coc, 0, 0, coc.data(), coc.size() * 4));
  auto expected = [&](f32 depth) { return std::clamp(c.coc_a * depth + c.coc_b, -c.max_coc, c.max_coc); };
  const f32 in = expected(probe.depth[0]), out = expected(probe.depth[1]);
  EXPECT_GT(in, 1.0f);
  EXPECT_LT(in, c.max_coc);
  EXPECT_FLOAT_EQ(out, c.max_coc);
  u32 wrong = 0;
  for (u32 y = 0; y < kPH; y++)
    for (u32 x = 0; x < kPW; x++) {
      b32 inside = x >= 20 && x < 96 && y >= 10 && y < 40;
      if (fabsf(coc[y * kPW + x] - (inside ? in : out)) > 1e-3f) wrong++;
    }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(PostFrames, DofKeepsTheFocusSharpAndBlursWhatIsNot) {
  RendererInitDesc d = {};
  d.dof_enabled = 1;
  make(d);
  ASSERT_NE(renderer_find_feature(r, "qn_dof"), 0u);
  const f32 rect[4] = {40, 20, 88, 52};
  memcpy(probe.rect, rect, sizeof rect);
  for (u32 i = 0; i < 3; i++) probe.inside[i] = 0.9f, probe.outside[i] = 0.08f;
  probe.inside[3] = probe.outside[3] = 1.0f;
  auto shot = [&](u32 mode, f32 inside_dist, f32 outside_dist) {
    dof_lens(r, mode);
    probe.depth[0] = depth_at(cam, inside_dist);
    probe.depth[1] = depth_at(cam, outside_dist);
    frames_until_compiled();
    frame();
    return read(gpu_get_render_target_texture(output, 0), kPW, kPH);
  };
  // Each scene without depth of field, then with it.
  // A sharp block in focus on a background far behind it: the block stays sharp and the
  // background (uniform) takes none of it.
  std::vector<u32> plain = shot(DOF_MODE_OFF, 3.0f, 100.0f);
  std::vector<u32> focus = shot(DOF_MODE_PHYSICAL, 3.0f, 100.0f);
  EXPECT_GE(psnr(plain, focus), 40.0);

  // Block and background both far behind the focus: the edges soften.
  plain = shot(DOF_MODE_OFF, 100.0f, 100.0f);
  std::vector<u32> far = shot(DOF_MODE_PHYSICAL, 100.0f, 100.0f);
  EXPECT_LT(high_frequency(far, kPW, kPH), 0.5 * high_frequency(plain, kPW, kPH));
  if (getenv("QN_SAVE_FRAMES")) save_png("dof.png", kPW, kPH, (const u8*)far.data());

  // A block in front of the focus over a sharp background: its blur spreads past its edge.
  plain = shot(DOF_MODE_OFF, 1.2f, 3.0f);
  std::vector<u32> near = shot(DOF_MODE_PHYSICAL, 1.2f, 3.0f);
  const u32 beside = 36 * kPW + 37, far_away = 36 * kPW + 4;  // 3 and 36 pixels left of the block
  EXPECT_GT((near[beside] >> 8) & 0xFF, ((plain[beside] >> 8) & 0xFF) + 20);
  EXPECT_EQ(near[far_away], plain[far_away]);
}
