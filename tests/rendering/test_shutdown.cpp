// The renderer's teardown: after a drawn frame, renderer_shutdown leaves the GPU layer with no
// live object of any kind, so the device's leak report has nothing to name.
#include "renderer_test_util.h"

u32 gpu_buffer_live_handles(u64* out, u32 capacity);
u32 gpu_timer_live_handles(u64* out, u32 capacity);
u32 gpu_render_target_live_handles(u64* out, u32 capacity);
u32 gpu_pipeline_live_handles(u32 compute, u64* out, u32 capacity);
u32 gpu_texture_live_handles(u64* out, u32 capacity);

namespace {

using namespace rtest;

struct LiveCounts {
  u32 targets, timers, pipelines, compute, textures, buffers;
  u32 total() const { return targets + timers + pipelines + compute + textures + buffers; }
};

// What the leak sweep of the device's shutdown would find, kind by kind.
LiveCounts live_counts() {
  static u64 items[8192];
  LiveCounts c;
  c.targets = gpu_render_target_live_handles(items, 8192);
  c.timers = gpu_timer_live_handles(items, 8192);
  c.pipelines = gpu_pipeline_live_handles(0, items, 8192);
  c.compute = gpu_pipeline_live_handles(1, items, 8192);
  c.textures = gpu_texture_live_handles(items, 8192);
  c.buffers = gpu_buffer_live_handles(items, 8192);
  return c;
}

struct Shutdown : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
};

TEST_F(Shutdown, LeavesNoLiveGpuObjectAfterADrawnFrame) {
  struct Case {
    const char* name;
    b32 gbuffer, shadows, motion;
  } cases[] = {
      {"forward", 0, 0, 0},
      {"gbuffer, shadows and motion vectors", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(live_counts().total(), 0u);
    RendererInitDesc d = {};
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    d.gbuffer_enabled = c.gbuffer;
    d.shadows_enabled = c.shadows;
    d.motion_vectors_enabled = c.motion;
    d.max_bones = c.motion ? 64 : 0;
    RendererState* r = renderer_init(&d);
    ASSERT_TRUE(r);
    // A texture handed to the cache belongs to the renderer from then on.
    static const u8 pixel[4] = {255, 0, 0, 255};
    GpuTextureDesc td = {};
    td.data = pixel;
    td.data_size = 4;
    td.data_type = 5;
    td.width = td.height = 1;
    renderer_texture_map_insert(r, 42, gpu_make_texture(&td));

    draw_one_frame(r);
    EXPECT_EQ(r->frame_counter, 1u);
    const LiveCounts before = live_counts();
    EXPECT_GT(before.targets, 0u);
    EXPECT_GT(before.pipelines, 0u);
    EXPECT_GT(before.textures, 0u);
    EXPECT_GT(before.buffers, 0u);

    // Every destroy names a handle that was made; a second call finds nothing left to do.
    const std::string text = logged([&] {
      renderer_shutdown(r);
      renderer_shutdown(r);
    });
    EXPECT_EQ(text.find("invalid"), std::string::npos) << text;
    const LiveCounts after = live_counts();
    EXPECT_EQ(after.targets, 0u);
    EXPECT_EQ(after.timers, 0u);
    EXPECT_EQ(after.pipelines, 0u);
    EXPECT_EQ(after.compute, 0u);
    EXPECT_EQ(after.textures, 0u);
    EXPECT_EQ(after.buffers, 0u);
    EXPECT_FALSE(renderer_texture_map_find(r, 42).gen);
    gpu_wait_idle();
  }
}

}  // namespace
