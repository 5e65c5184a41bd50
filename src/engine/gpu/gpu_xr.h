// XR render targets: runtime swapchain images (XR_KHR_vulkan_enable2 hands over VkImages) wrapped
// into one render target with a layer per view. Main thread only. Included by gpu.h.
#pragma once

#include "base/base.h"

struct GpuXrGraphicsBinding {
  u32 type;  // 3 Vulkan; 0 without a device
  u32 queue_family;
  u32 queue_index;
  u32 reserved;
  u64 instance;  // VkInstance
  u64 physical;  // VkPhysicalDevice
  u64 device;    // VkDevice
  u64 reserved2[3];
};

struct GpuXrImage {
  u64 unused;
  u64 image;  // the runtime's VkImage
  u32 width;
  u32 height;
  u32 layers;
  u32 unused2;
};

GpuXrGraphicsBinding gpu_xr_graphics_binding();
// The Vulkan format the runtime's swapchain is made in.
u32 gpu_xr_swapchain_vk_format(u32 texture_format);
GpuRenderTarget gpu_xr_make_render_target(const GpuXrImage* colors, u32 color_count, u32 color_format,
                                          const GpuXrImage* depths, u32 depth_count, u32 depth_format);
void gpu_xr_image_acquired(GpuRenderTarget target, u32 color_index, u32 depth_index);
b32 gpu_xr_images_pending();
void gpu_assert_main_thread(u32 marker);
b32 gpu_xr_set_density_maps(GpuRenderTarget target, const void* maps);
