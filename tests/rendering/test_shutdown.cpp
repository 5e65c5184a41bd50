// The renderer's teardown: after a drawn frame, renderer_shutdown leaves the GPU layer with no
// live object of any kind, so the device's leak report has nothing to name; renderers made and
// shut down one after another give the GPU layer's heap back what they took.
#include <gtest/gtest.h>

#include "engine/gpu/gpu_pipeline_state_internal.h"
#include "engine/rendering/texture_cache_internal.h"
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
    EXPECT_EQ(renderer_frame_counter(r), 1u);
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

// Every compile job still held: finished or not, none collected.
b32 compiles_finished() {
  for (u32 i = 0; i < GPU_COMPILE_SLOTS; i++)
    if (g_pipe.slots[i].in_use && __atomic_load_n(&g_pipe.slots[i].status, __ATOMIC_ACQUIRE) == 0) return 0;
  return 1;
}

// Frames until the compile jobs and the releases deferred past the frames in flight are done.
void drain() {
  ASSERT_TRUE(wait_until([] {
    gpu_begin_frame();
    gpu_end_frame();
    return gpu_compile_jobs_in_use() == 0;
  }, 60000));
  gpu_wait_idle();
  for (u32 i = 0; i < 4; i++) {
    gpu_begin_frame();
    gpu_end_frame();
  }
  gpu_wait_idle();
}

// A renderer's standard pipelines compile in the background, each job holding a copy of its
// shaders in the heap. Whether their compiles were collected by frames or never looked at (a
// renderer driven without device frames), the shutdown gives every job back at once, and each
// later renderer leaves the heap's live bytes where the first one left them.
TEST_F(Shutdown, RepeatedRenderersGiveTheHeapBack) {
  struct Case {
    const char* name;
    b32 frames;
  } cases[] = {{"compiles collected by frames", 1}, {"compiles never collected", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    u64 settled = 0;
    for (u32 round = 0; round < 3; round++) {
      SCOPED_TRACE(round);
      RendererInitDesc d = {};
      d.max_submesh_instances = 256;
      d.max_model_instances = 64;
      RendererState* r = renderer_init(&d);
      ASSERT_TRUE(r);
      if (c.frames) {
        step_until([&] { return renderer_pipelines_ready(r); }, [&] { draw_one_frame(r); }, "the renderer's pipelines");
        ASSERT_TRUE(renderer_pipelines_ready(r));
        gpu_wait_idle();
      } else {
        ASSERT_GT(gpu_compile_jobs_in_use(), 0u);
      }
      ASSERT_TRUE(wait_until(compiles_finished, 60000));
      renderer_shutdown(r);
      EXPECT_EQ(gpu_compile_jobs_in_use(), 0u);
      drain();
      // A record the GPU layer makes once, on whichever round first needs it, may add a few
      // bytes; a renderer's shader copies left behind add tens of kilobytes every round.
      if (round == 0) settled = g_gpu->heap->used;
      else EXPECT_LE(g_gpu->heap->used, settled + 1024);
    }
  }
}

}  // namespace
