// Render targets, barriers and copies on lavapipe.
#include <string.h>

#include <vector>

#include "gpu_test_util.h"
#include "engine/gpu/gpu_texture_internal.h"

namespace {

// Exercises render targets, state barriers and copies through the public calls. Outcomes are
// judged from returned handles and info structs, from log text caught by logged(), and from the
// internal texture record behind gpu_texture_get(). Every test calls init() first, and desc()
// gives it a 16x8 RGBA8 target that it then bends in the fields it cares about. Barriers may be
// requested outside a frame, where they wait in a queue for the next gpu_begin_frame(); the buffer
// and texture copies run inside one.
struct GpuTargetTest : GpuTest {
  GpuRenderTargetDesc desc(const char* name, u32 w = 16, u32 h = 8) {
    // Zeroed fields must mean usable defaults: color_count stays 0 here, yet such a target has a
    // colour texture at index 0 and none at index 1.
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = w;
    d.height = h;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    return d;
  }
};

TEST_F(GpuTargetTest, MultisampledTargetsForceOneMipAndRefuseBadCounts) {
  ASSERT_NE(init(), nullptr) << error_text;
  // The mask carries each count as its own bit value, so 5 is 1 | 4.
  EXPECT_EQ(gpu_supported_sample_counts() & 5u, 5u);  // lavapipe: 1 and 4
  // Clamping goes downwards: 3 becomes 2 where the device has the 2 bit, otherwise 1.
  EXPECT_EQ(gpu_clamp_sample_count(3), 1u + (gpu_supported_sample_counts() & 2u ? 1u : 0u));
  EXPECT_EQ(gpu_clamp_sample_count(4), 4u);
  GpuRenderTargetDesc d = desc("msaa");
  d.sample_count = 4;
  // Five mips contradict four samples. The maker settles this by logging and making a one-mip
  // target, not by refusing, so the handle, the log and mip_count are all checked.
  d.mip_levels = 5;
  d.needs_depth = 1;
  GpuRenderTarget t = {};
  std::string log = logged([&] { t = gpu_make_render_target(&d); });
  ASSERT_NE(t.gen, 0u);
  EXPECT_NE(log.find("mip_levels > 1 not supported with MSAA, forcing mip_levels = 1"), std::string::npos);
  GpuTextureInfo info = {};
  ASSERT_TRUE(gpu_get_texture_info(gpu_get_render_target_texture(t, 0), &info));
  EXPECT_EQ(info.mip_count, 1u);
  GpuRenderTargetInfo ri = gpu_get_render_target_info(t);
  EXPECT_EQ(ri.sample_count, 4u);
  EXPECT_EQ(ri.has_depth, 1u);
  // A refused count leaves the target as it was, which is why asking for the current count of 4 on
  // the next step still succeeds.
  log = logged([&] { EXPECT_FALSE(gpu_set_render_target_sample_count(t, 3)); });
  EXPECT_NE(log.find("gpu_set_render_target_sample_count: 'msaa' can't take 3 samples"), std::string::npos);
  EXPECT_TRUE(gpu_set_render_target_sample_count(t, 4));  // unchanged
  EXPECT_TRUE(gpu_set_render_target_sample_count(t, 1));
  EXPECT_EQ(gpu_get_render_target_info(t).sample_count, 1u);
}

TEST_F(GpuTargetTest, RefusalsOfTheMaker) {
  ASSERT_NE(init(), nullptr) << error_text;
  // Each case edits a fresh descriptor through a lambda without captures, which converts to a
  // plain function pointer, so no edit carries over into the next case.
  struct Case {
    void (*edit)(GpuRenderTargetDesc*);
    const char* message;
  } cases[] = {
      {[](GpuRenderTargetDesc* d) { d->transient = d->needs_depth = d->depth_output = 1; },
       "depth_output needs a stored depth"},
      {[](GpuRenderTargetDesc* d) {
         // One transient colour at four samples would be accepted, as the "scratch" target below
         // shows; color_count = 2 alone brings the refusal.
         d->external_resolve = d->transient = 1;
         d->sample_count = 4;
         d->color_count = 2;
       },
       "external_resolve needs transient, sample_count > 1, one colour and one mip; refused"},
      {[](GpuRenderTargetDesc* d) { d->view_count = 5; },
       "gpu_make_render_target: 'x' asks for 5 views, gpu_max_view_count() is 4; refused"},
  };
  for (const Case& c : cases) {
    GpuRenderTargetDesc d = desc("x");
    c.edit(&d);
    std::string log = logged([&] { EXPECT_EQ(gpu_make_render_target(&d).gen, 0u); });
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
  // The accepted counterparts: depth_output passes once the depth isn't transient, and
  // external_resolve passes with the single default colour.
  GpuRenderTargetDesc ok = desc("stored");
  ok.needs_depth = ok.depth_output = 1;
  EXPECT_NE(gpu_make_render_target(&ok).gen, 0u);
  GpuRenderTargetDesc ext = desc("scratch");
  ext.external_resolve = ext.transient = 1;
  ext.sample_count = 4;
  EXPECT_NE(gpu_make_render_target(&ext).gen, 0u);
}

// Callers may hold on to a target's texture handles across a resize. The record behind the handle
// gets the new size while its generation stays the same, so the c taken at 16x8 reports 32x24
// afterwards.
TEST_F(GpuTargetTest, ResizeKeepsHandlesAndGettersAnswerZeroBeyondTheTarget) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuRenderTargetDesc d = desc("scene");
  d.needs_depth = 1;
  GpuRenderTarget t = gpu_make_render_target(&d);
  ASSERT_NE(t.gen, 0u);
  GpuTexture c = gpu_get_render_target_texture(t, 0);
  GpuTexture z = gpu_get_render_target_depth(t);
  ASSERT_NE(c.gen, 0u);
  ASSERT_NE(z.gen, 0u);
  gpu_resize_render_target(t, 32, 24);
  EXPECT_EQ(gpu_get_render_target_texture(t, 0).gen, c.gen);
  EXPECT_EQ(gpu_get_render_target_depth(t).gen, z.gen);
  GpuTextureInfo info = {};
  ASSERT_TRUE(gpu_get_texture_info(c, &info));
  EXPECT_EQ(info.width, 32u);
  EXPECT_EQ(info.height, 24u);
  // Both start at 1 so that the zeros below prove the getter writes its outputs even for an index
  // the target doesn't have.
  f32 w = 1, h = 1;
  gpu_get_render_target_size(t, 1, &w, &h);
  EXPECT_EQ(w, 0.0f);
  EXPECT_EQ(h, 0.0f);
  gpu_get_render_target_size(t, 0, &w, &h);
  EXPECT_EQ(w, 32.0f);
  EXPECT_EQ(gpu_get_render_target_texture(t, 1).gen, 0u);
  gpu_begin_frame();
  gpu_end_frame();
  gpu_destroy_render_target(t);
  // The target owns its textures: destroying it also ends the colour handle. Destroying the target
  // a second time is logged, not trapped.
  EXPECT_EQ(gpu_texture_get(c), nullptr);
  std::string log = logged([&] { gpu_destroy_render_target(t); });
  EXPECT_NE(log.find("gpu_destroy_render_target: invalid render target handle"), std::string::npos);
  GpuRenderTargetDesc tr = desc("transient");
  tr.needs_depth = tr.transient = 1;
  GpuRenderTarget tt = gpu_make_render_target(&tr);
  log = logged([&] { EXPECT_EQ(gpu_get_render_target_depth(tt).gen, 0u); });
  EXPECT_NE(log.find("its depth exists only inside passes"), std::string::npos);
}

// Mended: a target whose remake failed hands out no released image.
TEST_F(GpuTargetTest, FailedRemakeHandsOutNothing) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuRenderTargetDesc d = desc("fragile");
  GpuRenderTarget t = gpu_make_render_target(&d);
  ASSERT_NE(t.gen, 0u);
  GpuTexture c = gpu_get_render_target_texture(t, 0);
  gpu_resize_render_target(t, 1u << 20, 8);  // beyond the device's image limit
  // The target's getters answer zero, while the old handle still finds its record, now with a null
  // image. Keeping that record is what lets the later resize put a new image behind the same
  // generation.
  EXPECT_EQ(gpu_get_render_target_texture(t, 0).gen, 0u);
  EXPECT_EQ(gpu_get_render_target_srv_index(t), 0u);
  GpuTextureRecord* r = gpu_texture_get(c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->image, (VkImage)VK_NULL_HANDLE);
  gpu_resize_render_target(t, 8, 8);  // a later resize mends it
  EXPECT_EQ(gpu_get_render_target_texture(t, 0).gen, c.gen);
  EXPECT_NE(gpu_texture_get(c)->image, (VkImage)VK_NULL_HANDLE);
}

TEST_F(GpuTargetTest, OutOfFrameBarriersMergeAndFlushAtFrameBegin) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuRenderTargetDesc d = desc("rt");
  GpuRenderTarget t = gpu_make_render_target(&d);
  GpuTexture c = gpu_get_render_target_texture(t, 0);
  gpu_texture_barrier(c, GPU_STATE_RENDER_TARGET);
  EXPECT_EQ(gpu_pending_barrier_count(), 1u);  // undefined -> render target
  // The begin flushes what was queued outside the frame, so an empty frame is enough to bring the
  // count to zero.
  gpu_begin_frame();
  gpu_end_frame();
  EXPECT_EQ(gpu_pending_barrier_count(), 0u);
  // The second request folds into the one pending for the same texture. Start and end state are
  // then both render target, and the entry disappears instead of staying as a no-op.
  gpu_texture_barrier(c, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(c, GPU_STATE_RENDER_TARGET);
  EXPECT_EQ(gpu_pending_barrier_count(), 0u);  // RT -> read -> RT cancels out
  gpu_texture_barrier(c, 5);                   // indirect is not a texture state
  gpu_texture_barrier(c, 9);
  EXPECT_EQ(gpu_pending_barrier_count(), 0u);
  // Two subresources of one texture stay two barriers, recorded in separate calls.
  GpuStorageTextureDesc sd = {0, 0, 8, 8, 0, 0, 3};
  GpuTexture s = gpu_make_storage_texture(&sd);
  // Making the texture may queue barriers of its own, so the checks below count from here and not
  // from zero.
  u32 before = gpu_pending_barrier_count();
  gpu_texture_barrier_range(s, 0, 1, GPU_STATE_SHADER_READ);
  gpu_texture_barrier_range(s, 1, 1, GPU_STATE_SHADER_READ);
  EXPECT_EQ(gpu_pending_barrier_count(), before + 2);
  // Mips 2..4 of a 3-mip texture move mip 2 only.
  gpu_texture_barrier_range(s, 2, 3, GPU_STATE_COPY_SOURCE);
  // The record keeps one state per mip: mip 2 moves to copy source while mip 1 keeps the state
  // requested before. The clamped range adds one barrier, hence before + 3.
  GpuTextureRecord* r = gpu_texture_get(s);
  EXPECT_EQ(r->states[2], (u32)GPU_TS_COPY_SOURCE);
  EXPECT_EQ(r->states[1], (u32)GPU_TS_SHADER_READ);
  EXPECT_EQ(gpu_pending_barrier_count(), before + 3);
  gpu_begin_frame();
  gpu_end_frame();
  EXPECT_EQ(gpu_pending_barrier_count(), 0u);
}

TEST_F(GpuTargetTest, SixtyFifthBatchedBarrierGoesOutAtOnce) {
  ASSERT_NE(init(), nullptr) << error_text;
  std::vector<GpuTexture> ts;
  // One texture more than a batch holds. Each barrier needs its own texture, since requests for
  // the same one could merge.
  for (int i = 0; i < 65; i++) {
    GpuTextureDesc d = {nullptr, 0, 1, 4, 4, 0, 0};
    ts.push_back(gpu_make_texture(&d));
  }
  gpu_begin_frame();
  gpu_barrier_batch_open();
  std::string log = logged([&] {
    for (int i = 0; i < 64; i++) gpu_texture_barrier(ts[i], GPU_STATE_SHADER_READ);
    EXPECT_EQ(gpu_barrier_batch_count(), 64u);
    gpu_texture_barrier(ts[64], GPU_STATE_SHADER_READ);
  });
  // The 65th barrier is submitted alone and doesn't push out the batch: the 64 collected ones
  // still wait for the flush.
  EXPECT_EQ(gpu_barrier_batch_count(), 64u);
  EXPECT_NE(log.find("gpu_submit_barrier: batched barrier overflow, submitting immediately"), std::string::npos);
  gpu_barrier_batch_flush();
  gpu_end_frame();
}

TEST_F(GpuTargetTest, CopiesRefuseBadRangesAndShapes) {
  ASSERT_NE(init(1920, 1080), nullptr) << error_text;
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_STORAGE;
  bd.usage = GPU_BUFFER_USAGE_GPU_WRITE;
  bd.size = 256;
  bd.label = "a";
  GpuBuffer a = gpu_make_buffer(&bd);
  u8 data[256];
  // Each byte equals its offset, so the read-back tells which part of the source arrived.
  for (u32 i = 0; i < 256; i++) data[i] = (u8)i;
  bd.usage = GPU_BUFFER_USAGE_STATIC;
  bd.data = data;
  bd.label = "b";
  GpuBuffer b = gpu_make_buffer(&bd);
  GpuTexture small = gpu_make_texture_from_pixels(4, 4, nullptr, GPU_TEXTURE_FORMAT_RGBA8);
  GpuTexture other = gpu_make_texture_from_pixels(4, 8, nullptr, GPU_TEXTURE_FORMAT_RGBA8);
  // An empty target handle stands for the back buffer here, so this texture matches the size given
  // to init().
  GpuTexture wide = gpu_make_target_copy_texture(GpuRenderTarget{}, 1920, 1080);
  gpu_begin_frame();
  // The destination range comes first: 200 + 100 = 300 passes its 256 bytes, while the source
  // range 0..99 fits. The next call turns it round, with 250 + 10 = 260 passing the end of the
  // source.
  std::string log = logged([&] { gpu_copy_buffer(a, 200, b, 0, 100); });
  EXPECT_NE(log.find("gpu_copy_buffer: 100 bytes from 0 of 256 into 200 of 256 exceed a buffer; refused"), std::string::npos);
  log = logged([&] { gpu_copy_buffer(a, 0, b, 250, 10); });
  EXPECT_NE(log.find("exceed a buffer; refused"), std::string::npos);
  gpu_copy_buffer(a, 16, b, 100, 32);
  log = logged([&] { gpu_copy_texture(small, other); });
  EXPECT_NE(log.find("differ in shape; refused"), std::string::npos);
  gpu_debug_clear_back_buffer(0, 0, 0, 1);
  // 1900 + 64 = 1964 passes the width of 1920, though 1000 + 64 = 1064 stays within 1080: one bad
  // axis is enough. An empty region also answers 0.
  EXPECT_EQ(gpu_copy_texture_region(wide, GpuRenderTarget{}, 1900, 1000, 64, 64), 0u);
  EXPECT_EQ(gpu_copy_texture_region(wide, GpuRenderTarget{}, 0, 0, 0, 64), 0u);
  EXPECT_EQ(gpu_copy_texture_region(wide, GpuRenderTarget{}, 10, 10, 4, 4), 1u);
  gpu_end_frame();
  u8 back[32];
  // The one accepted buffer copy put source bytes 100..131 at 16..47. It was recorded in the
  // frame, so it is read after the frame's end.
  ASSERT_TRUE(gpu_debug_read_buffer(a, 16, 32, back));
  EXPECT_EQ(memcmp(back, data + 100, 32), 0);
}

}  // namespace
