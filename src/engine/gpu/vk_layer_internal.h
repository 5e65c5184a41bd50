// The thin Vulkan layer of the GPU core: the calls that can fail in ways tests must provoke go
// through here, so that a fault-injection seam can turn them into a lost device, a failed
// swapchain or a fence time-out without a mock GPU. Also the validation-message counter and a
// test-only image read-back.
#pragma once

#include <vulkan/vulkan.h>

#include "base/base.h"
#include "engine/gpu/gpu.h"

// Faults a test arms; each is read where the real call would report it.
struct GpuFaultSeam {
  u32 lose_device;             // the device-status query reports VK_ERROR_DEVICE_LOST
  u32 wait_times_out;          // timeline waits report VK_TIMEOUT at once
  u32 swapchain_create_fails;  // vkCreateSwapchainKHR reports VK_ERROR_SURFACE_LOST_KHR
  u32 offer_device_fault;      // VK_EXT_device_fault counts as offered (lavapipe lacks it)
  u32 hide_shader_features;    // the feature query for the shader-model floor fails (5.1)
  u32 hide_sparse;             // the device counts as having no sparse residency (fallback growth)
  u32 close_fails;             // vkEndCommandBuffer of the frame list reports VK_ERROR_OUT_OF_DEVICE_MEMORY
  u32 upload_staging_fails;    // the staging arena and upload staging refuse every request
  u32 fail_step;               // 1-based index of a gpu_init step that fails (see gpu_device.cpp)
};
GpuFaultSeam* gpu_fault_seam();

// A stand-in for the hardware temporal upscaler that this build lacks, for tests of the callers'
// hardware branches: while `enabled`, the upscaler counts as available, creation hands out handles
// (or the zero handle with `fail_create`) and every call is recorded. Nothing is drawn: the output
// is whatever texture the test puts in `output`.
struct GpuUpscalerSeam {
  u32 enabled;
  u32 fail_create;
  u32 created, destroyed, upscales;
  u32 live;
  GpuTemporalUpscalerDesc last_create;
  GpuTemporalUpscaleDesc last_upscale;
  GpuTexture output;
};
GpuUpscalerSeam* gpu_upscaler_seam();

// Validation: the layer is enabled when QN_GPU_VALIDATION is "1" (the GPU tests set it); every
// message the layer reports is logged at ERROR and counted.
u32 vkl_validation_message_count();
b32 vkl_validation_enabled();

// Records a result seen from any device call: VK_ERROR_DEVICE_LOST is remembered for the
// device-status query.
VkResult vkl_note(VkResult r);
// The device's status: VK_SUCCESS, or the loss result a call (or the seam) reported.
VkResult vkl_device_status();
void vkl_reset_status();

// Waits until the timeline semaphore reaches the value, at most timeout_ns.
VkResult vkl_wait_timeline(VkDevice device, VkSemaphore semaphore, u64 value, u64 timeout_ns);
u64 vkl_timeline_value(VkDevice device, VkSemaphore semaphore);
VkResult vkl_create_swapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info, VkSwapchainKHR* out);

// Test-only: copies a 2D colour image (4 bytes per pixel, in the given layout, left in that
// layout) into out (width * height * 4 bytes) on the graphics queue and waits for it.
b32 gpu_debug_read_back_image(VkImage image, VkImageLayout layout, u32 width, u32 height, void* out);
// Test-only: the current back buffer (after gpu_debug_clear_back_buffer drew into it this frame
// or an earlier one) read back as R8G8B8A8 bytes.
b32 gpu_debug_read_back_buffer(u32 index, void* out);
// Clears the current back buffer to an sRGB-encoded colour (the frame's swapchain draw); only
// inside a frame. The frame and window tests draw with it without a render pass.
void gpu_debug_clear_back_buffer(f32 r, f32 g, f32 b, f32 a);
