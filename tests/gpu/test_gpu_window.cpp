// Window mode under X: an SDL2 Vulkan surface on lavapipe (a private Xvfb when no display is
// set), presenting cleared frames; the simulated swapchain failure; skipped without any X server.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <math.h>

#include <utility>
#include <vector>

#include "gpu/gpu_test_util.h"
#include "support/xvfb.h"

namespace {

struct GpuWindowTest : GpuTest {
  pid_t xvfb = 0;
  SDL_Window* window = nullptr;
  void SetUp() override {
    GpuTest::SetUp();
    const char* d = getenv("DISPLAY");
    if (!(d && *d)) {
      std::string display;
      xvfb = xvfb_start(&display, "640x480x24");
      if (!xvfb) GTEST_SKIP() << "no X display and no Xvfb";
      setenv("DISPLAY", display.c_str(), 1);
    }
    // A fresh X server under load may refuse the first connections: tries go on until one holds.
    std::string why;
    auto attempt = [&] {
      if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        return;
      }
      window = SDL_CreateWindow("qn gpu test", 0, 0, 64, 48, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
      if (!window) {
        why = SDL_GetError();
        SDL_Quit();
      }
    };
    attempt();
    step_until([&] { return window != nullptr; },
               [&] {
                 usleep(200000);
                 attempt();
               },
               "a window on the X server");
    ASSERT_NE(window, nullptr) << why;
  }
  void TearDown() override {
    gpu_shutdown();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    if (xvfb) {
      xvfb_stop(xvfb);
      unsetenv("DISPLAY");
    }
    GpuTest::TearDown();
  }
  GpuInitDesc windowed() {
    GpuInitDesc d = headless(64, 48);
    d.headless_back_buffers = 0;
    d.window = window;
    d.vsync = 1;
    return d;
  }
};

}  // namespace

TEST_F(GpuWindowTest, PresentsClearedFramesAndReadsThemBack) {
  GpuInitDesc d = windowed();
  ASSERT_NE(gpu_init(&d), nullptr) << error_text;
  EXPECT_NE(g_gpu->swapchain, VK_NULL_HANDLE);
  EXPECT_TRUE(gpu_vsync_active());
  EXPECT_FALSE(gpu_set_swap_interval(0) == 0);
  EXPECT_EQ(gpu_swap_interval(), 1u);
  EXPECT_TRUE(gpu_set_swap_interval(9));
  EXPECT_EQ(gpu_swap_interval(), 4u);
  EXPECT_TRUE(gpu_set_vsync(0));
  EXPECT_FALSE(gpu_set_swap_interval(2));  // vsync off
  EXPECT_EQ(gpu_swap_interval(), 4u);
  for (int f = 0; f < 6; f++) {
    gpu_begin_frame();
    gpu_debug_clear_back_buffer(0.2f, 0.6f, 1.0f, 1.0f);
    u32 image = gpu_back_buffer_index();
    gpu_end_frame();
    EXPECT_FALSE(gpu_device_lost());
    if (f == 5 && (g_gpu->swap_format == VK_FORMAT_R8G8B8A8_SRGB || g_gpu->swap_format == VK_FORMAT_B8G8R8A8_SRGB)) {
      gpu_wait_idle();
      u32 w, h;
      gpu_swapchain_size(&w, &h);
      std::vector<u8> px((size_t)w * h * 4);
      ASSERT_TRUE(gpu_debug_read_back_buffer(image, px.data()));
      save_png("gpu_window_frame.png", w, h, px.data(), g_gpu->swap_format == VK_FORMAT_B8G8R8A8_SRGB);
      // The swapchain image is sRGB: the clear colour is stored encoded (checked to one step).
      auto encode = [](double v) {
        double e = v <= 0.0031308 ? v * 12.92 : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
        return (int)(e * 255.0 + 0.5);
      };
      b32 bgra = g_gpu->swap_format == VK_FORMAT_B8G8R8A8_SRGB;
      int want[3] = {encode(0.2), encode(0.6), encode(1.0)};
      if (bgra) std::swap(want[0], want[2]);
      for (u32 p = 0; p < w * h; p += 97)
        for (u32 c = 0; c < 3; c++) EXPECT_NEAR(px[p * 4 + c], want[c], 1) << "pixel " << p;
    }
  }
  gpu_set_swapchain_size(80, 60);
  gpu_begin_frame();
  gpu_debug_clear_back_buffer(0, 0, 0, 1);
  gpu_end_frame();
  EXPECT_FALSE(gpu_device_lost());
}

TEST_F(GpuWindowTest, TheSimulatedSwapchainFailureIsReported) {
  GpuInitDesc d = windowed();
  d.simulate_swapchain_unavailable = 1;
  std::string log = logged([&] { EXPECT_EQ(gpu_init(&d), nullptr); });
  EXPECT_NE(log.find("Vulkan: gpu_init: vkCreateSwapchainKHR failed: VK_ERROR_SURFACE_LOST_KHR (-1000000000) -- the "
                     "window cannot present right now"),
            std::string::npos)
      << log;
  EXPECT_NE(std::string(error_text).find("Vulkan setup failed at vkCreateSwapchainKHR: VK_ERROR_SURFACE_LOST_KHR"),
            std::string::npos)
      << error_text;
}

// A window SDL made without Vulkan: the surface step fails with SDL's own reason, and nothing blames
// another application for holding the display.
TEST_F(GpuWindowTest, ARefusedSurfaceNamesTheWindowSystemsReason) {
  SDL_Window* plain = SDL_CreateWindow("qn gpu test plain", 0, 0, 32, 24, SDL_WINDOW_HIDDEN);
  ASSERT_NE(plain, nullptr) << SDL_GetError();
  GpuInitDesc d = windowed();
  d.window = plain;
  std::string log = logged([&] { EXPECT_EQ(gpu_init(&d), nullptr); });
  SDL_DestroyWindow(plain);
  std::string text = error_text;
  const std::string step = "Vulkan setup failed at SDL_Vulkan_GetInstanceExtensions (";
  size_t at = text.find(step);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text[at + step.size()], ')') << "the window system's reason is empty: " << text;
  EXPECT_EQ(log.find("holds the display"), std::string::npos) << log;
  EXPECT_EQ(text.find("SURFACE_LOST"), std::string::npos) << text;
}

TEST_F(GpuWindowTest, TheSeamFailsTheRealCreateCall) {
  GpuInitDesc d = windowed();
  gpu_fault_seam()->swapchain_create_fails = 1;
  EXPECT_EQ(gpu_init(&d), nullptr);
  EXPECT_NE(std::string(error_text).find("VK_ERROR_SURFACE_LOST_KHR"), std::string::npos) << error_text;
}

// Xvfb's display mode has no refresh rate and the driver gives no present times: vsync presents
// measure nothing and the interval stays 0 rather than a guess.
TEST_F(GpuWindowTest, VsyncPresentsWithoutARefreshPeriodMeasureNothing) {
  GpuInitDesc d = windowed();
  ASSERT_NE(gpu_init(&d), nullptr) << error_text;
  if (g_gpu->present_timing.refresh_ns || g_gpu->display_refresh_ns) GTEST_SKIP() << "this display has a refresh period";
  for (int f = 0; f < 8; f++) {
    gpu_begin_frame();
    gpu_debug_clear_back_buffer(0.2f, 0.6f, 1.0f, 1.0f);
    gpu_end_frame();
  }
  // A software device still holds the last frame's present.
  EXPECT_GE(g_gpu->present_timing.sequence + g_gpu->present_pending, 8u);
  EXPECT_EQ(g_gpu->refresh_measure.have, 0u);
  EXPECT_EQ(gpu_refresh_interval(), 0u);
}

// A software device's present waits for the frame's GPU work: each frame is presented when the
// next one needs its image (or ends without drawing into the swapchain), so the next frame's CPU
// work runs while the GPU draws. A resize presents the waiting image to the swapchain it was
// drawn for.
TEST_F(GpuWindowTest, ASoftwareDevicePresentsAFrameWhenTheNextNeedsItsImage) {
  EXPECT_TRUE(gpu_present_defers(GPU_ARCH_SOFTWARE, 0));
  EXPECT_FALSE(gpu_present_defers(GPU_ARCH_SOFTWARE, 1));
  EXPECT_FALSE(gpu_present_defers(GPU_ARCH_DISCRETE, 0));
  EXPECT_FALSE(gpu_present_defers(GPU_ARCH_UNIFIED, 0));
  GpuInitDesc d = windowed();
  ASSERT_NE(gpu_init(&d), nullptr) << error_text;
  if (gpu_device_info().architecture != GPU_ARCH_SOFTWARE) GTEST_SKIP() << "not a software device";
  if (g_gpu->past_presentation_timing) GTEST_SKIP() << "presents are counted by the driver's times";
  auto presents = [] { return g_gpu->present_timing.sequence; };
  gpu_begin_frame();
  gpu_debug_clear_back_buffer(1, 0, 0, 1);
  const u32 first = gpu_back_buffer_index();
  gpu_end_frame();
  EXPECT_EQ(presents(), 0u);
  EXPECT_EQ(g_gpu->present_pending, 1u);
  EXPECT_EQ(g_gpu->present_pending_index, first);
  // The next frame begins with the image still waiting; its acquire presents it.
  gpu_begin_frame();
  EXPECT_EQ(presents(), 0u);
  gpu_debug_clear_back_buffer(0, 1, 0, 1);
  EXPECT_EQ(presents(), 1u);
  EXPECT_EQ(g_gpu->present_pending, 0u);
  const u32 second = gpu_back_buffer_index();
  gpu_end_frame();
  EXPECT_EQ(g_gpu->present_pending_index, second);
  // A frame that draws nothing into the swapchain presents the waiting image at its end.
  gpu_begin_frame();
  gpu_end_frame();
  EXPECT_EQ(presents(), 2u);
  EXPECT_EQ(g_gpu->present_pending, 0u);
  gpu_begin_frame();
  gpu_debug_clear_back_buffer(0, 0, 1, 1);
  gpu_end_frame();
  gpu_set_swapchain_size(80, 60);
  EXPECT_EQ(presents(), 3u);
  EXPECT_EQ(g_gpu->present_pending, 0u);
  gpu_begin_frame();
  gpu_debug_clear_back_buffer(0, 0, 0, 1);
  gpu_end_frame();
  EXPECT_FALSE(gpu_device_lost());
  EXPECT_EQ(g_gpu->present_pending, 1u);
}
