// Device loss on lavapipe through the fault seam: a lost device stops frames, a missed fence
// deadline names its reason, the fault-report switch and markers.
#include "gpu/gpu_test_util.h"

// Sets fields of the fault seam to make a working device report a loss, a timed-out wait or fault
// report support, then checks the log and what still answers. Once declared, a loss stays with its
// first reason, and frame calls, waits and resizes do nothing more. Fault markers need both the
// driver's support and QN_GPU_DRED at init; they are kept per frame slot and summed up by
// gpu_report_device_lost.
TEST_F(GpuTest, ALostDeviceOpensNoFrame) {
  ASSERT_NE(init(), nullptr);
  gpu_begin_frame();
  gpu_end_frame();
  gpu_fault_seam()->lose_device = 1;
  std::string log = logged([] { gpu_begin_frame(); });
  EXPECT_NE(log.find("Vulkan: device lost: VK_ERROR_DEVICE_LOST (-4): the GPU was removed, or its driver was updated or "
                     "crashed. halting gpu submission."),
            std::string::npos)
      << log;
  EXPECT_TRUE(gpu_device_lost());
  EXPECT_FALSE(gpu_in_frame());
  EXPECT_STREQ(gpu_device_lost_reason(), "VK_ERROR_DEVICE_LOST");
  // No frame is open after the loss, so the gpu_end_frame below must not advance this index.
  u64 index = gpu_frame_index();
  gpu_end_frame();
  EXPECT_EQ(gpu_frame_index(), index);
  gpu_wait_fence(1000);  // returns at once
  gpu_set_swapchain_size(4, 4);
  u32 w, h;
  gpu_swapchain_size(&w, &h);
  // The resize to 4 x 4 was ignored, so the width is still the one from init.
  EXPECT_EQ(w, 8u);
  log = logged([] { gpu_report_device_lost(); });
  EXPECT_NE(log.find("set the environment variable QN_GPU_DRED=1 and run again"), std::string::npos) << log;
  gpu_fault_seam()->lose_device = 0;
}

TEST_F(GpuTest, AMissedFenceDeadlineDeclaresTheLoss) {
  ASSERT_NE(init(), nullptr);
  gpu_begin_frame();
  gpu_end_frame();
  gpu_begin_frame();
  gpu_end_frame();
  // The wait reports a timeout at once, which spares the test the real deadline of 600000 ms, ten
  // minutes.
  gpu_fault_seam()->wait_times_out = 1;
  // No frame has been submitted for a value five past the last, so the wait cannot be satisfied
  // already.
  std::string log = logged([] { gpu_wait_fence(gpu_last_frame_fence() + 5); });
  EXPECT_NE(log.find("vulkan: gpu wait deadline (600000 ms): fence "), std::string::npos) << log;
  EXPECT_NE(log.find("Vulkan: device lost: frame fence wait deadline exceeded. halting gpu submission."), std::string::npos)
      << log;
  EXPECT_TRUE(gpu_device_lost());
  EXPECT_STREQ(gpu_device_lost_reason(), "frame fence wait deadline exceeded");
  // The first cause wins.
  vk_declare_device_lost("another reason");
  EXPECT_STREQ(gpu_device_lost_reason(), "frame fence wait deadline exceeded");
  gpu_fault_seam()->wait_times_out = 0;
}

TEST_F(GpuTest, FaultReportSwitch) {
  // The support has to be offered before init, which is where the switch is read and logged.
  gpu_fault_seam()->offer_device_fault = 1;
  const char* on[] = {"1", "10"};
  // A word such as "yes" does not switch reports on, and neither does an empty value.
  const char* off[] = {"0", "yes", ""};
  for (const char* v : on) {
    EnvGuard e("QN_GPU_DRED", v);
    std::string log = logged([&] { ASSERT_NE(init(), nullptr); });
    EXPECT_TRUE(gpu_fault_reports_enabled()) << v;
    EXPECT_NE(log.find("Vulkan: device fault reports on"), std::string::npos);
    gpu_shutdown();
  }
  for (const char* v : off) {
    EnvGuard e("QN_GPU_DRED", v);
    ASSERT_NE(init(), nullptr);
    EXPECT_FALSE(gpu_fault_reports_enabled()) << v;
    gpu_shutdown();
  }
}

TEST_F(GpuTest, LavapipeHasNoFaultReports) {
  EnvGuard e("QN_GPU_DRED", "1");
  std::string log = logged([&] { ASSERT_NE(init(), nullptr); });
  // The variable alone is not enough: init succeeds, logs the missing support and leaves reports
  // off.
  EXPECT_FALSE(gpu_fault_reports_enabled());
  EXPECT_NE(log.find("Vulkan: QN_GPU_DRED is set but this Vulkan driver has no device fault reports"), std::string::npos) << log;
}

TEST_F(GpuTest, MarkersPerSlotAndTheirLimits) {
  gpu_fault_seam()->offer_device_fault = 1;
  EnvGuard e("QN_GPU_DRED", "1");
  ASSERT_NE(init(), nullptr);
  gpu_begin_frame();
  static const char name[] = "pipeline a";
  for (u32 i = 0; i < 65537; i++) gpu_fault_marker(name);
  EXPECT_EQ(gpu_fault_marker_count(0), 65536u);  // the 65,537th is dropped
  // sizeof counts the terminator, so the 65,536 markers share 11 bytes of text.
  EXPECT_EQ(g_gpu->fault_marker_slots[0].bytes, sizeof name);  // repeated texts share one copy
  gpu_end_frame();
  gpu_begin_frame();
  gpu_fault_marker(nullptr);
  EXPECT_STREQ(g_gpu->fault_marker_slots[1].table[0], "unnamed");
  gpu_end_frame();
  // The report can be asked for without a loss; it then covers both slots used so far.
  std::string log = logged([] { gpu_report_device_lost(); });
  EXPECT_NE(log.find("device fault: every tracked command list finished"), std::string::npos) << log;
  EXPECT_NE(log.find("device fault: frame slot 0 recorded 65536 markers, the last 'pipeline a'"), std::string::npos) << log;
  EXPECT_NE(log.find("device fault: frame slot 1 recorded 1 markers, the last 'unnamed'"), std::string::npos) << log;
}

TEST_F(GpuTest, AMarkerPastTwoMebibytesOfTextIsDropped) {
  gpu_fault_seam()->offer_device_fault = 1;
  EnvGuard e("QN_GPU_DRED", "1");
  ASSERT_NE(init(), nullptr);
  gpu_begin_frame();
  std::string big(1048575, 'x');  // 1 MiB with its zero
  gpu_fault_marker(big.c_str());
  // The copy has equal text at another address and takes its own space, so the two fill 2 *
  // 1,048,576 = 2,097,152 bytes exactly and even the two bytes of "y" no longer fit.
  std::string big2 = big;
  gpu_fault_marker(big2.c_str());
  EXPECT_EQ(gpu_fault_marker_count(0), 2u);
  gpu_fault_marker("y");  // would pass 2,097,152 bytes
  EXPECT_EQ(gpu_fault_marker_count(0), 2u);
  gpu_end_frame();
}
