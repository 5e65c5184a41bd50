// The device on lavapipe: the adapter, the description, the capabilities, the init rules and the
// failure report.
#include "gpu/gpu_test_util.h"

// Starts the device through the fixture's init(), or through gpu_init when a test changes the
// description from headless(), then compares getters, captured log text and error_text with exact
// values. Refused starts are provoked by an environment variable, a fault seam field or the
// description, and each expects a null return. A test that starts the device again after a success
// calls gpu_shutdown first.
TEST_F(GpuTest, LavapipeIsTheSoftwareAdapter) {
  // A failed ASSERT_NE leaves only the lambda, so the checks below would still run, without a
  // device.
  std::string log = logged([&] { ASSERT_NE(init(), nullptr) << error_text; });
  EXPECT_NE(log.find("Vulkan: adapter llvmpipe"), std::string::npos) << log;
  EXPECT_NE(log.find("(10005:0, software)"), std::string::npos) << log;
  GpuDeviceInfo info = gpu_device_info();
  EXPECT_STREQ(info.backend, "vulkan");
  EXPECT_STREQ(info.vendor_name, "Mesa");
  EXPECT_EQ(info.vendor_id, 0x10005u);
  EXPECT_EQ(info.architecture, (u32)GPU_ARCH_SOFTWARE);
  // rfind with position 0 is a starts-with test: the rest of the adapter name may vary.
  EXPECT_EQ(std::string(info.adapter_name).rfind("llvmpipe", 0), 0u);
  EXPECT_EQ(gpu_fence_deadline_ms(), 600000u);
  EXPECT_EQ(gpu_max_view_count(), 4u);
  EXPECT_EQ(gpu_max_storage_bindings(), 64u);
  // The major version sits in the high four bits and the minor in the low four, so 0x61 is 6.1,
  // the number the refusal text in ShaderModelFloor prints.
  EXPECT_EQ(gpu_shader_model(), 0x61u);
  EXPECT_EQ(gpu_max_buffer_bytes() <= 0xFFFF0000ull, true);
  EXPECT_GT(gpu_max_buffer_bytes(), 0u);
  // Frame numbers start at 1, before any frame has been opened.
  EXPECT_EQ(gpu_frame_index(), 1u);
  EXPECT_TRUE(gpu_has_device());
}

TEST_F(GpuTest, WithoutADeviceTheGettersAnswerZeros) {
  GpuDeviceInfo info = gpu_device_info();
  GpuDeviceInfo zero = {};
  // The comparison is bytewise and covers padding too, so the getter has to return a wholly zeroed
  // struct.
  EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0);
  // Frames in flight and view count are the two limits that do not fall to 0 without a device.
  EXPECT_EQ(gpu_max_frames_in_flight(), 3u);
  EXPECT_EQ(gpu_max_view_count(), 1u);
  EXPECT_EQ(gpu_max_storage_bindings(), 0u);
  EXPECT_EQ(gpu_max_buffer_bytes(), 0u);
  EXPECT_FALSE(gpu_has_device());
  EXPECT_FALSE(gpu_device_lost());
  EXPECT_STREQ(gpu_device_lost_reason(), "");
  gpu_begin_frame();  // nothing without a device
  gpu_end_frame();
}

TEST_F(GpuTest, VendorTable) {
  EXPECT_STREQ(gpu_vendor_name(0x1002), "AMD");
  EXPECT_STREQ(gpu_vendor_name(0x1022), "AMD");
  EXPECT_STREQ(gpu_vendor_name(0x10DE), "NVIDIA");
  EXPECT_STREQ(gpu_vendor_name(0x8086), "Intel");
  EXPECT_STREQ(gpu_vendor_name(0x10005), "Mesa");
  // An unknown id gives an empty string, not null, which EXPECT_STREQ would tell apart.
  EXPECT_STREQ(gpu_vendor_name(0x1234), "");
}

TEST_F(GpuTest, AnisotropyAndFramesInFlightAreBounded) {
  GpuInitDesc d = headless();
  // Zero asks for the defaults, here 8 and 3.
  d.max_anisotropy = 0;
  d.frames_in_flight = 0;
  ASSERT_NE(gpu_init(&d), nullptr);
  EXPECT_EQ(gpu_max_anisotropy(), 8u);
  EXPECT_EQ(gpu_max_frames_in_flight(), 3u);
  gpu_shutdown();
  // Values above the range are clamped, not refused: 100 becomes 16 and 7 becomes 3. The 2 further
  // down is in range and is kept.
  d.max_anisotropy = 100;
  d.frames_in_flight = 7;
  ASSERT_NE(gpu_init(&d), nullptr);
  EXPECT_EQ(gpu_max_anisotropy(), 16u);
  EXPECT_EQ(gpu_max_frames_in_flight(), 3u);
  gpu_shutdown();
  d.frames_in_flight = 2;
  ASSERT_NE(gpu_init(&d), nullptr);
  EXPECT_EQ(gpu_max_frames_in_flight(), 2u);
}

TEST_F(GpuTest, ShaderModelFloor) {
  {
    // The inner braces end this guard's life before the second guard is made for the same
    // variable.
    EnvGuard e("QN_GPU_MIN_SHADER_MODEL", "6");
    ASSERT_NE(init(), nullptr);  // shorter than three characters: floor 6.0
    gpu_shutdown();
  }
  // Three characters are enough to be read as a version: the adapter's 6.1 is below 6.5, so init
  // returns null.
  EnvGuard e("QN_GPU_MIN_SHADER_MODEL", "6.5");
  std::string log = logged([&] { EXPECT_EQ(init(), nullptr); });
  EXPECT_NE(std::string(error_text).find("This GPU reports shader model 6.1, and the app needs 6.5."), std::string::npos)
      << error_text;
  EXPECT_EQ(std::string(error_text).rfind("GPU: llvmpipe", 0), 0u) << error_text;
  EXPECT_NE(log.find("Vulkan: gpu_init: GPU: llvmpipe"), std::string::npos) << log;
  EXPECT_FALSE(gpu_has_device());
}

TEST_F(GpuTest, AFailedShaderModelQueryCountsAs51) {
  // With the query hidden the model counts as 5.1, which is below the 6.0 floor that applies
  // although this test sets no variable.
  gpu_fault_seam()->hide_shader_features = 1;
  EXPECT_EQ(init(), nullptr);
  EXPECT_NE(std::string(error_text).find("reports shader model 5.1, and the app needs 6.0."), std::string::npos)
      << error_text;
}

TEST_F(GpuTest, AFailedStepIsReportedWithTheResultAndTheAdapter) {
  // Step 13 is the creation of the frame fence's semaphore, as the expected log shows. If the
  // setup steps are renumbered, this number has to follow.
  gpu_fault_seam()->fail_step = 13;
  std::string log = logged([&] { EXPECT_EQ(init(), nullptr); });
  EXPECT_NE(log.find("Vulkan: gpu_init: vkCreateSemaphore (frame fence) failed: VK_ERROR_OUT_OF_DEVICE_MEMORY (-2) -- "
                     "out of system or video memory; no device"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::string(error_text).rfind("GPU: llvmpipe", 0), 0u);
  // What to do comes before the call that failed.
  EXPECT_NE(std::string(error_text).find("\nNo Vulkan device could be set up.\nInstall the Vulkan driver for this GPU "
                                         "(on Debian:\nthe mesa-vulkan-drivers package;"),
            std::string::npos)
      << error_text;
  EXPECT_NE(std::string(error_text).find("\nVulkan setup failed at vkCreateSemaphore (frame fence): VK_ERROR_OUT_OF_DEVICE_MEMORY"),
            std::string::npos)
      << error_text;
  // A setup that stops midway must not leave a device that looks usable.
  EXPECT_FALSE(gpu_has_device());
}

TEST_F(GpuTest, ErrorTextCapacityOneGivesAnEmptyText) {
  gpu_fault_seam()->fail_step = 13;
  GpuInitDesc d = headless();
  // The planted 'x' makes the later check meaningful: a zero there proves that gpu_init wrote the
  // terminator, the one character that fits in a capacity of 1.
  error_text[0] = 'x';
  d.error_text_capacity = 1;
  EXPECT_EQ(gpu_init(&d), nullptr);
  EXPECT_EQ(error_text[0], 0);
  // The seam field is still set, so this call fails as well, now with no buffer to write the
  // report to.
  d.error_text = nullptr;
  d.error_text_capacity = 0;
  EXPECT_EQ(gpu_init(&d), nullptr);
}

TEST_F(GpuTest, CompositionSwapchainsFailAtTheCreateStep) {
  GpuInitDesc d = headless();
  d.headless_back_buffers = 0;
  // The next test starts with the same zero back buffer count, so it is the visual that leads to
  // the failing swapchain step.
  d.composition_visual = 1;
  std::string log = logged([&] { EXPECT_EQ(gpu_init(&d), nullptr); });
  EXPECT_NE(log.find("vkCreateSwapchainKHR (composition) failed: VK_ERROR_FEATURE_NOT_PRESENT (-8)"), std::string::npos) << log;
}

TEST_F(GpuTest, HeadlessWithoutBackBuffersStillMakesTheDepthBuffer) {
  GpuInitDesc d = headless(16, 8);
  d.headless_back_buffers = 0;
  ASSERT_NE(gpu_init(&d), nullptr);
  EXPECT_EQ(g_gpu->back_count, 0u);
  EXPECT_NE(g_gpu->depth, VK_NULL_HANDLE);
  // The tracker is looked up by the handle's value, so this also shows that the depth image was
  // registered under its label.
  EXPECT_STREQ(gpu_memory_tracker_label(0xFFFFFFFFu, (u64)g_gpu->depth), "backbuffer_depth");
  gpu_begin_frame();
  gpu_end_frame();
  EXPECT_EQ(gpu_frame_index(), 2u);
}

TEST_F(GpuTest, ResultNames) {
  EXPECT_STREQ(gpu_result_name(VK_ERROR_DEVICE_LOST), "VK_ERROR_DEVICE_LOST");
  // VK_INCOMPLETE is a real Vulkan code, yet it gets the same name as the made-up 12345.
  // gpu_result_text answers null for it, so a caller has to test the text before using it.
  EXPECT_STREQ(gpu_result_name(VK_INCOMPLETE), "unknown");
  EXPECT_EQ(gpu_result_text(VK_INCOMPLETE), nullptr);
  EXPECT_STREQ(gpu_result_name(12345), "unknown");
  EXPECT_STREQ(gpu_result_text(VK_ERROR_OUT_OF_DEVICE_MEMORY), "out of system or video memory");
  EXPECT_NE(std::string(gpu_result_text(VK_ERROR_SURFACE_LOST_KHR)).find("the window cannot present right now"),
            std::string::npos);
}
