// Frames and the swapchain on lavapipe: frames, fences, releases, allocator pools, the headless back
// buffers read back byte for byte, and the swapchain setters.
#include <vector>

#include "gpu/gpu_test_util.h"

// Runs frames from gpu_begin_frame to gpu_end_frame and follows what each one moves: the frame
// index, the slot, the back buffer index and the fence value. Objects released in or out of a
// frame are freed only some frames later, which the tests observe through their memory tracker
// labels. Pixels are read back after gpu_wait_idle, once the GPU has finished the clears. Several
// tests look straight into g_gpu for pool, ring and image state.
TEST_F(GpuTest, TheFirstFrameWaitsReturnAtOnceAndTheIndexAdvances) {
  ASSERT_NE(init(), nullptr);
  EXPECT_EQ(gpu_frame_index(), 1u);
  // The one second limit is loose on purpose for slow machines, yet would catch a first frame that
  // waits for a fence value nobody has signalled.
  u64 t0 = os_now_ns();
  gpu_begin_frame();
  EXPECT_LT(os_now_ns() - t0, 1000000000ull);
  EXPECT_TRUE(gpu_in_frame());
  EXPECT_EQ(gpu_frame_index(), 1u);
  EXPECT_EQ(gpu_frame_slot(), 0u);
  gpu_end_frame();
  EXPECT_FALSE(gpu_in_frame());
  EXPECT_EQ(gpu_frame_index(), 2u);
  EXPECT_EQ(gpu_frame_slot(), 1u);
  // A frame signals its own index: frame 1 left the fence value 1, while the index has moved on to
  // 2.
  EXPECT_EQ(gpu_last_frame_fence(), 1u);
  for (int i = 0; i < 5; i++) {
    gpu_begin_frame();
    gpu_end_frame();
  }
  // Six frames have ended since the index was 1, so 1 + 6 = 7.
  EXPECT_EQ(gpu_frame_index(), 7u);
  gpu_wait_idle();
  EXPECT_EQ(gpu_completed_frame_fence(), gpu_last_frame_fence());
}

TEST_F(GpuTest, HeadlessBackBuffersReadBackTheClearColourExactly) {
  ASSERT_NE(init(4, 2), nullptr);
  u32 w, h;
  gpu_swapchain_size(&w, &h);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 2u);
  // The channels are multiples of 0.2, which scale to whole bytes (0.2 * 255 = 51, 0.6 * 255 =
  // 153), so exact comparison does not depend on rounding. Each buffer has its own colour, so a
  // mixed-up index would show.
  const f32 colours[3][4] = {{1.0f, 0.0f, 0.2f, 1.0f}, {0.0f, 0.6f, 1.0f, 0.2f}, {0.2f, 0.2f, 0.6f, 0.0f}};
  const u8 bytes[3][4] = {{255, 0, 51, 255}, {0, 153, 255, 51}, {51, 51, 153, 0}};
  for (u32 f = 0; f < 3; f++) {
    gpu_begin_frame();
    EXPECT_EQ(gpu_back_buffer_index(), f);
    gpu_debug_clear_back_buffer(colours[f][0], colours[f][1], colours[f][2], colours[f][3]);
    gpu_end_frame();
  }
  EXPECT_EQ(gpu_back_buffer_index(), 0u);  // advanced mod 3 after each drawn frame
  gpu_wait_idle();
  for (u32 f = 0; f < 3; f++) {
    // Rows are packed without padding: 4 * 2 pixels of 4 bytes make 32.
    std::vector<u8> pixels(4 * 2 * 4);
    ASSERT_TRUE(gpu_debug_read_back_buffer(f, pixels.data()));
    save_png(("gpu_headless_frame" + std::to_string(f) + ".png").c_str(), 4, 2, pixels.data());
    for (u32 p = 0; p < 8; p++)
      for (u32 c = 0; c < 4; c++) EXPECT_EQ(pixels[p * 4 + c], bytes[f][c]) << "buffer " << f << " pixel " << p;
  }
  // A frame that draws nothing keeps the index.
  gpu_begin_frame();
  gpu_end_frame();
  EXPECT_EQ(gpu_back_buffer_index(), 0u);
}

TEST_F(GpuTest, AnInFrameDestroyIsFreedThreeFramesLater) {
  ASSERT_NE(init(), nullptr);
  GpuHostBufferProbe probe;
  gpu_begin_frame();
  VkBuffer b = probe.make();
  // The tracker entry is the test's witness: its label reads "probe" until the buffer is freed and
  // "unlabeled" afterwards.
  gpu_memory_tracker_add((u64)b, "probe", GPU_MEMORY_BUFFER, 64, nullptr, 0);
  GpuObject o = {VK_OBJECT_TYPE_BUFFER, (u64)b, probe.memory};
  vk_release_object(o);
  gpu_end_frame();
  // The release happened in frame 1. The label must still be there before frames 2, 3 and 4 begin,
  // and be gone once frame 4 has ended.
  for (int f = 1; f <= 3; f++) {
    EXPECT_STREQ(gpu_memory_tracker_label(0xFFFFFFFFu, (u64)b), "probe") << "frame " << f;
    gpu_begin_frame();
    gpu_end_frame();
  }
  EXPECT_STREQ(gpu_memory_tracker_label(0xFFFFFFFFu, (u64)b), "unlabeled");
}

TEST_F(GpuTest, AnOutOfFrameDestroyWaitsForItsSubmission) {
  ASSERT_NE(init(), nullptr);
  GpuHostBufferProbe probe;
  VkBuffer b = probe.make();
  gpu_memory_tracker_add((u64)b, "probe", GPU_MEMORY_BUFFER, 64, nullptr, 0);
  // An open list outside a frame might use the buffer, so the release has to submit that list
  // before it can queue the buffer behind it.
  VkCommandBuffer list = vk_direct_list();
  ASSERT_NE(list, VK_NULL_HANDLE);
  vk_release_object(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)b, probe.memory});
  EXPECT_FALSE(g_gpu->direct_open);  // the out-of-frame list went first
  for (int f = 0; f < 4; f++) {
    gpu_begin_frame();
    gpu_end_frame();
  }
  EXPECT_STREQ(gpu_memory_tracker_label(0xFFFFFFFFu, (u64)b), "unlabeled");
}

TEST_F(GpuTest, TheSixtyFifthIdleAllocatorIsReleased) {
  ASSERT_NE(init(), nullptr);
  std::vector<GpuCmdAllocator*> all;
  // All 65 are held at the same time, so none can be a reused one. Releasing them then offers the
  // pool one more than the 64 it keeps.
  for (int i = 0; i < 65; i++) all.push_back(vk_acquire_allocator(GPU_QUEUE_DIRECT));
  for (GpuCmdAllocator* a : all) vk_release_allocator(a);
  EXPECT_EQ(g_gpu->pools[0].count, 64u);
}

TEST_F(GpuTest, RetireRingHoldsSixtyFourEntries) {
  ASSERT_NE(init(), nullptr);
  for (int i = 0; i < 70; i++) {
    VkCommandBuffer l = vk_direct_list();
    ASSERT_NE(l, VK_NULL_HANDLE);
    // The empty object means there is nothing to release with the flush. Seventy flushes exceed
    // the 64 entries, so old entries must leave the ring while the loop runs.
    vk_flush_out_of_frame(GpuObject{});
    EXPECT_LE(g_gpu->retire_count, 64u);
  }
  gpu_wait_idle();
  // The poll comes after the wait, when every submission has finished, so it can empty the ring
  // completely.
  vk_retire_poll();
  EXPECT_EQ(g_gpu->retire_count, 0u);
}

TEST_F(GpuTest, FramesInFlightOneWaitsForThePreviousFrame) {
  GpuInitDesc d = headless();
  // With one frame in flight, gpu_begin_frame has to wait until the GPU is done with the frame
  // before.
  d.frames_in_flight = 1;
  ASSERT_NE(gpu_init(&d), nullptr);
  for (int f = 0; f < 4; f++) {
    gpu_begin_frame();
    // The frame before this one has finished on the GPU.
    EXPECT_GE(gpu_completed_frame_fence(), gpu_last_frame_fence());
    gpu_end_frame();
  }
}

TEST_F(GpuTest, SwapchainSettersOnAHeadlessDevice) {
  ASSERT_NE(init(8, 8), nullptr);
  // The handle is kept to show that a zero width and an unchanged size both leave the images
  // alone.
  VkImage before = g_gpu->back[0].image;
  gpu_set_swapchain_size(0, 600);
  gpu_set_swapchain_size(8, 8);
  EXPECT_EQ(g_gpu->back[0].image, before);
  gpu_set_swapchain_size(6, 4);
  u32 w, h;
  gpu_swapchain_size(&w, &h);
  EXPECT_EQ(w, 6u);
  EXPECT_EQ(h, 4u);
  EXPECT_FALSE(gpu_set_vsync(1));  // headless
  EXPECT_FALSE(gpu_vsync_active());
  EXPECT_FALSE(gpu_set_swap_interval(2));
  // Zero selects the default of 3 here too, as it does in the init description.
  gpu_set_max_frames_in_flight(0);
  EXPECT_EQ(gpu_max_frames_in_flight(), 3u);
  gpu_set_max_frames_in_flight(2);
  EXPECT_EQ(gpu_max_frames_in_flight(), 2u);
  GpuSwapchainConventions c = gpu_swapchain_conventions();
  EXPECT_EQ(c.origin_bottom_left, 0u);
  EXPECT_EQ(c.depth_zero_to_one, 1u);
  gpu_begin_frame();
  gpu_debug_clear_back_buffer(0.2f, 0.2f, 0.2f, 1.0f);
  gpu_end_frame();
  gpu_wait_idle();
  std::vector<u8> px(6 * 4 * 4);
  ASSERT_TRUE(gpu_debug_read_back_buffer(0, px.data()));
  EXPECT_EQ(px[0], 51);
  // The last of the 96 bytes is the alpha of the bottom right pixel, so the clear reached the far
  // corner of the resized image.
  EXPECT_EQ(px[6 * 4 * 4 - 1], 255);
}

TEST_F(GpuTest, AFrameListWhoseCloseFailedIsNotExecutedButItsValueIsSignalled) {
  ASSERT_NE(init(4, 4), nullptr);
  gpu_begin_frame();
  gpu_debug_clear_back_buffer(0.2f, 0.2f, 0.2f, 1.0f);
  gpu_end_frame();
  gpu_begin_frame();
  gpu_debug_clear_back_buffer(1.0f, 1.0f, 1.0f, 1.0f);  // into back buffer 1
  // Set only after the clear is recorded, so the failure hits the closing of this frame's list and
  // not the first frame.
  gpu_fault_seam()->close_fails = 1;
  std::string log = logged([] { gpu_end_frame(); });
  gpu_fault_seam()->close_fails = 0;
  EXPECT_NE(log.find("Vulkan: gpu_end_frame: vkEndCommandBuffer failed (VK_ERROR_OUT_OF_DEVICE_MEMORY -2)"),
            std::string::npos)
      << log;
  // The index advances past the failed frame, as the two frames make 1 + 2 = 3.
  EXPECT_EQ(gpu_frame_index(), 3u);
  gpu_wait_idle();  // the value was signalled all the same
  EXPECT_EQ(gpu_completed_frame_fence(), gpu_last_frame_fence());
  EXPECT_FALSE(gpu_device_lost());
  std::vector<u8> px(4 * 4 * 4);
  // Buffer 0 holds the first frame's 0.2, that is 51. The white clear of buffer 1 was in the list
  // that was not executed.
  ASSERT_TRUE(gpu_debug_read_back_buffer(0, px.data()));
  EXPECT_EQ(px[0], 51);
}
