// Motion vectors: which frames have them and which targets the renderer accepts.
#include <unistd.h>

#include <string>

#include "renderer_test_util.h"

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
    if (r->motion->fallback.gen)
      for (int i = 0; i < 2000 && gpu_pipeline_status(r->motion->fallback) == 0; i++) usleep(1000);
    return r;
  }
};
u64 Motion::handed = 0;

TEST_F(Motion, FirstFrameAndCutsHaveNone) {
  RendererState* r = make(1);
  ASSERT_EQ(gpu_pipeline_status(r->motion->fallback), 1u);
  EXPECT_NE(renderer_find_feature(r, "qn_motion_vectors"), 0u);
  EXPECT_EQ(renderer_motion_vectors_enabled(r), 1u);
  handed = handle(target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 1));
  EXPECT_EQ(renderer_acquire_motion_target(r), 0u);  // no previous frame yet
  EXPECT_EQ(renderer_acquire_motion_target(r), handed);
  EXPECT_EQ(r->motion->target, handed);
  EXPECT_TRUE(r->motion->active);
  renderer_notify_camera_cut(r, 0);
  EXPECT_EQ(renderer_acquire_motion_target(r), 0u);
  EXPECT_FALSE(r->motion->active);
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

TEST_F(Motion, StereoNeedsATargetWithBothViews) {
  GpuRenderTarget eyes = target(GPU_TEXTURE_FORMAT_RGBA8, 1, 0, 2);
  RendererState* r = make(1, 2, eyes);
  ASSERT_EQ(r->view_count, 2u);
  handed = handle(target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 1, 1));
  renderer_acquire_motion_target(r);
  std::string log = logged([&] { EXPECT_EQ(renderer_acquire_motion_target(r), 0u); });
  EXPECT_NE(log.find("with 2 views; motion vectors skipped"), std::string::npos) << log;
  handed = handle(target(GPU_TEXTURE_FORMAT_RGBA16F, 1, 1, 2));
  EXPECT_EQ(renderer_acquire_motion_target(r), handed);
}

}  // namespace
