// XR render targets over images the test makes (no XR runtime here) and the temporal upscaler's
// unavailable path.
#include <dirent.h>
#include <string.h>

#include <vector>

#include "gpu_test_util.h"
#include "engine/gpu/gpu_texture_internal.h"

namespace {

// Builds Vulkan images by hand to stand in for a runtime's swapchain, so the tests can wrap them
// in XR targets. The targets do not own these images: a test destroys its target itself, and
// TearDown frees the images afterwards.
struct GpuXrTest : GpuTest {
  // Each image is paired with the memory bound to it. image() adds the pairs and TearDown frees
  // them, so a test never frees an image itself.
  std::vector<std::pair<VkImage, VkDeviceMemory>> made;
  // An image such as a runtime's swapchain hands out.
  GpuXrImage image(u32 w, u32 h, u32 layers, b32 depth = 0) {
    VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = depth ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_R8G8B8A8_UNORM;
    ii.extent = {w, h, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = layers;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    // Both kinds can be sampled; the attachment bit must match the format, since a D32 image
    // cannot be a colour attachment.
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT |
               (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    VkImage img = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateImage(g_gpu->device, &ii, nullptr, &img), VK_SUCCESS);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(g_gpu->device, img, &req);
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    // memoryTypeBits limits the choice to memory types this image may be bound to.
    ai.memoryTypeIndex = (u32)vk_memory_type(req.memoryTypeBits, 0, 0);
    VkDeviceMemory m = VK_NULL_HANDLE;
    vkAllocateMemory(g_gpu->device, &ai, nullptr, &m);
    // The memory must be bound before a view of the image can be made, which wrapping it in a
    // target needs.
    vkBindImageMemory(g_gpu->device, img, m, 0);
    made.push_back({img, m});
    GpuXrImage x = {};
    // The handle travels as a plain u64; the acquire test casts it back to VkImage to compare. The
    // format is not passed along, only the size and the layer count.
    x.image = (u64)img;
    x.width = w;
    x.height = h;
    x.layers = layers;
    return x;
  }
  void TearDown() override {
    // The "runtime" keeps its images until the target that wrapped them is gone.
    if (g_gpu) {
      // Frames already submitted may still use the images, and Vulkan forbids destroying an image
      // in use.
      gpu_wait_idle();
      for (auto& p : made) {
        vkDestroyImage(g_gpu->device, p.first, nullptr);
        vkFreeMemory(g_gpu->device, p.second, nullptr);
      }
    }
    // The base class goes last because the calls above need a live device.
    GpuTest::TearDown();
  }
};

TEST_F(GpuXrTest, ShapesAreCheckedAndAcquiredImagesAreReleasedAtFrameEnd) {
  ASSERT_NE(init(), nullptr) << error_text;
  // The third image is 2 pixels narrower. Passing a count of 3 includes it and is refused; the
  // later calls pass 2 and leave it out.
  GpuXrImage colors[3] = {image(1832, 1920, 2), image(1832, 1920, 2), image(1830, 1920, 2)};
  std::string log = logged([&] { EXPECT_EQ(gpu_xr_make_render_target(colors, 3, 0, nullptr, 0, 0).gen, 0u); });
  EXPECT_NE(log.find("gpu_xr_make_render_target: image 2 differs from the first colour image's shape; refused"),
            std::string::npos);
  // One layer against the colours' two. Depth images are numbered on after the colour images, so
  // with 2 colours the first depth image is reported as image 2.
  GpuXrImage depth1 = image(1832, 1920, 1, 1);
  log = logged([&] { EXPECT_EQ(gpu_xr_make_render_target(colors, 2, 0, &depth1, 1, 0).gen, 0u); });
  EXPECT_NE(log.find("image 2 differs"), std::string::npos);
  GpuRenderTarget t = gpu_xr_make_render_target(colors, 2, 0, nullptr, 0, 0);
  ASSERT_NE(t.gen, 0u);
  EXPECT_EQ(gpu_get_render_target_info(t).view_count, 2u);
  EXPECT_NE(gpu_get_render_target_depth(t).gen, 0u);  // its own depth
  log = logged([&] { gpu_resize_render_target(t, 10, 10); });
  EXPECT_NE(log.find("wraps runtime swapchain images"), std::string::npos);
  gpu_begin_frame();
  // The pairs in the message are colour / depth: index 2 is past the valid 0 and 1. A depth index
  // of 0 is accepted with 0 depth images, as the next acquire shows.
  log = logged([&] { gpu_xr_image_acquired(t, 2, 0); });
  EXPECT_NE(log.find("gpu_xr_image_acquired: image 2 / 0 out of 2 / 0; refused"), std::string::npos);
  gpu_xr_image_acquired(t, 1, 0);
  EXPECT_TRUE(gpu_xr_images_pending());
  // Acquiring repoints the target's colour texture at the chosen runtime image, here index 1.
  EXPECT_EQ(gpu_texture_get(gpu_get_render_target_texture(t, 0))->image, (VkImage)colors[1].image);
  // The death test runs in a child process, so the parent still holds image 1 and can end the
  // frame normally.
  EXPECT_DEATH(gpu_xr_image_acquired(t, 0, 0), "already holds this frame's images");
  gpu_end_frame();
  EXPECT_FALSE(gpu_xr_images_pending());
  gpu_begin_frame();
  gpu_xr_image_acquired(t, 0, 0);  // the next frame acquires again
  gpu_end_frame();
  // With no frame open there is no place to record the release, so an acquire here stops the
  // process even though nothing is held.
  EXPECT_DEATH(gpu_xr_image_acquired(t, 0, 0), "the release transition is recorded in this frame");
  gpu_destroy_render_target(t);
  // Destroying the target drops its texture records, its own depth included; the wrapped images
  // stay until TearDown.
  EXPECT_EQ(gpu_texture_count(), 0u);
  // Five layers are one more than the 4 views named in the expected line.
  GpuXrImage wide[1] = {image(16, 16, 5)};
  log = logged([&] { EXPECT_EQ(gpu_xr_make_render_target(wide, 1, 0, nullptr, 0, 0).gen, 0u); });
  EXPECT_NE(log.find("gpu_xr_make_render_target: 5 layers, the device renders 4 views; refused"), std::string::npos);
  // A device made without the XR runtime offers a session no binding.
  EXPECT_EQ(gpu_xr_graphics_binding().type, 0u);
  EXPECT_EQ(gpu_xr_graphics_binding().device, 0u);
}

// The wrapped views' texture records come from the GPU heap: without room the target is refused
// and what it made is released.
TEST_F(GpuXrTest, ATargetWithoutRoomForItsTextureRecordsIsRefused) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuXrImage colors[2] = {image(64, 64, 2), image(64, 64, 2)};
  gpu_destroy_render_target(gpu_xr_make_render_target(colors, 2, 0, nullptr, 0, 0));  // the arrays' blocks stay
  GpuHeapFiller heap;
  // The first target left the arrays' blocks in place, so with the heap full it is the texture
  // record that finds no room.
  heap.fill();
  std::string log = logged([&] { EXPECT_EQ(gpu_xr_make_render_target(colors, 2, 0, nullptr, 0, 0).gen, 0u); });
  EXPECT_NE(log.find("gpu_texture_register: 'xr_view': the GPU heap has no room"), std::string::npos) << log;
  EXPECT_EQ(gpu_texture_count(), 0u);
  heap.release();
  // The same images wrap again once there is room, so the refused attempt left them usable.
  GpuRenderTarget t = gpu_xr_make_render_target(colors, 2, 0, nullptr, 0, 0);
  ASSERT_NE(t.gen, 0u);
  gpu_destroy_render_target(t);
}

TEST_F(GpuXrTest, AForgottenXrTargetIsReportedAsOne) {
  ASSERT_NE(init(), nullptr) << error_text;
  // The "runtime" images are the engine's own textures here, so that the shutdown (which this
  // test drives) releases them as well, after the target that wraps them.
  GpuTexture backing = gpu_make_texture_from_pixels(8, 8, nullptr, GPU_TEXTURE_FORMAT_RGBA8);
  GpuXrImage c[1] = {};
  c[0].image = (u64)gpu_texture_get(backing)->image;
  c[0].width = c[0].height = 8;
  c[0].layers = 1;
  GpuRenderTarget t = gpu_xr_make_render_target(c, 1, 0, nullptr, 0, 0);
  ASSERT_NE(t.gen, 0u);
  // Both the target and its backing texture are left alive on purpose, and the shutdown runs
  // inside the capture so its leak lines can be read.
  std::string log = logged([&] { gpu_shutdown(); });
  char line[128];
  snprintf(line, sizeof line, "gpu_shutdown: leaked xr render target 'xr_view' (handle %u:%u)", t.idx, t.gen);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  snprintf(line, sizeof line, "gpu_shutdown: leaked texture 'texture' (handle %u:%u)", backing.idx, backing.gen);
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

// Counts directory entries, so "." and ".." are included: one thread gives 3. Only the difference
// between two calls means anything. If the directory cannot be opened the result is 0.
static u32 thread_count() {
  u32 n = 0;
  DIR* d = opendir("/proc/self/task");
  while (d && readdir(d)) n++;
  if (d) closedir(d);
  return n;
}

TEST_F(GpuXrTest, TheUpscalerIsUnavailableAndStartsNoThread) {
  EXPECT_FALSE(gpu_temporal_upscaler_available());  // no device
  ASSERT_NE(init(), nullptr) << error_text;
  // Taken after init, so that threads started by the driver are already in the count.
  u32 before = thread_count();
  gpu_temporal_upscaler_load_async();
  EXPECT_FALSE(gpu_temporal_upscaler_loading());
  EXPECT_EQ(thread_count(), before);
  EXPECT_FALSE(gpu_temporal_upscaler_available());
  GpuTemporalUpscalerSettings s = {};
  EXPECT_FALSE(gpu_temporal_upscaler_optimal_settings(0, 1920, 1080, &s));
  GpuTemporalUpscalerDesc d = {};
  d.render_width = d.output_width = 64;
  d.render_height = d.output_height = 64;
  EXPECT_EQ(gpu_make_temporal_upscaler(&d).gen, 0u);
  // A zero handle is accepted and gives back a zero texture handle.
  EXPECT_EQ(gpu_temporal_upscaler_output(GpuTemporalUpscaler{}).gen, 0u);
}

}  // namespace
