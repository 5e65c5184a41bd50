// The thin Vulkan layer: the fault-injection seam, the device status, timeline waits, the
// swapchain create call, the validation-message counter and the test-only read-back.
#include "engine/gpu/vk_layer_internal.h"

#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "lib/log.h"
#include "os/os.h"

// Sits in front of a few Vulkan calls so that failures can be forced and device loss is
// remembered. Results passed through vkl_note latch the first VK_ERROR_DEVICE_LOST in g_status,
// which vkl_device_status reports until vkl_reset_status. Flags in g_seam make the status, wait
// and swapchain calls report failures the driver did not produce. The debug functions at the end
// copy an image to host memory and clear the current back buffer.
static GpuFaultSeam g_seam;
static VkResult g_status = VK_SUCCESS;
static u32 g_validation_messages;

GpuFaultSeam* gpu_fault_seam() { return &g_seam; }

u32 vkl_validation_message_count() { return __atomic_load_n(&g_validation_messages, __ATOMIC_ACQUIRE); }

// Only the first character counts, so 1 and 10 both enable it, while 0 or an unset variable
// doesn't.
b32 vkl_validation_enabled() {
  char v[8];
  return os_env_get("QN_GPU_VALIDATION", v, sizeof v) > 0 && v[0] == '1';
}

// The debug-utils callback (installed by gpu_init when the instance has the extension).
VKAPI_ATTR VkBool32 VKAPI_CALL vkl_debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT type,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // Severity bits grow with importance, so this drops verbose and info messages.
  if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) return VK_FALSE;
  if (!(type & (VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)))
    return VK_FALSE;
  // Atomic because Vulkan may call back on whichever thread made the call that triggered the
  // message.
  __atomic_fetch_add(&g_validation_messages, 1, __ATOMIC_ACQ_REL);
  QN_LOG_ERROR("gpu", "Vulkan validation: %", data && data->pMessage ? data->pMessage : "");
  // VK_FALSE lets the Vulkan call that triggered the message go on.
  return VK_FALSE;
}

// Returns r unchanged so that it can wrap a call. Other errors pass through without being stored.
VkResult vkl_note(VkResult r) {
  if (r == VK_ERROR_DEVICE_LOST && g_status == VK_SUCCESS) g_status = r;
  return r;
}

// The seam's loss is not latched: clearing lose_device brings back the real status.
VkResult vkl_device_status() {
  if (g_seam.lose_device) return VK_ERROR_DEVICE_LOST;
  return g_status;
}

void vkl_reset_status() { g_status = VK_SUCCESS; }

VkResult vkl_wait_timeline(VkDevice device, VkSemaphore semaphore, u64 value, u64 timeout_ns) {
  // Times out only if value has not been reached yet; work that is already done falls through to
  // the real wait, which then has nothing to wait for.
  if (g_seam.wait_times_out) {
    u64 now = 0;
    vkGetSemaphoreCounterValue(device, semaphore, &now);
    if (now < value) return VK_TIMEOUT;
  }
  VkSemaphoreWaitInfo wi = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &semaphore;
  wi.pValues = &value;
  return vkl_note(vkWaitSemaphores(device, &wi, timeout_ns));
}

u64 vkl_timeline_value(VkDevice device, VkSemaphore semaphore) {
  u64 v = 0;
  vkl_note(vkGetSemaphoreCounterValue(device, semaphore, &v));
  return v;
}

VkResult vkl_create_swapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info, VkSwapchainKHR* out) {
  if (g_seam.swapchain_create_fails) return VK_ERROR_SURFACE_LOST_KHR;
  return vkCreateSwapchainKHR(device, info, nullptr, out);
}

// ---- test-only read-back --------------------------------------------------------------------

b32 gpu_debug_read_back_image(VkImage image, VkImageLayout layout, u32 width, u32 height, void* out) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return 0;
  // Texels are taken as 4 bytes, tightly packed, so out needs width * height * 4 bytes: 8,294,400
  // for 1920 x 1080. The cast comes first so that the product is computed in 64 bits.
  u64 bytes = (u64)width * height * 4;
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = bytes;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  if (vkCreateBuffer(g->device, &bi, nullptr, &buffer) != VK_SUCCESS) return 0;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Coherent memory needs no vkInvalidateMappedMemoryRanges before the memcpy.
  if (vk_alloc_bind(buffer, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, &memory) != VK_SUCCESS) {
    vkDestroyBuffer(g->device, buffer, nullptr);
    return 0;
  }
  b32 ok = vk_read_image_to_host(image, layout, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {width, height, 1}, buffer);
  if (ok) {
    void* p = nullptr;
    vkMapMemory(g->device, memory, 0, bytes, 0, &p);
    memcpy(out, p, bytes);
    vkUnmapMemory(g->device, memory);
  }
  vkDestroyBuffer(g->device, buffer, nullptr);
  vkFreeMemory(g->device, memory, nullptr);
  return ok;
}

b32 gpu_debug_read_back_buffer(u32 index, void* out) {
  GpuDevice* g = g_gpu;
  if (!g || index >= g->back_count || !g->back[index].image) return 0;
  GpuBackBuffer* b = &g->back[index];
  b32 ok = gpu_debug_read_back_image(b->image, b->layout, g->swap_width, g->swap_height, out);
  if (ok && b->layout == VK_IMAGE_LAYOUT_UNDEFINED) b->layout = VK_IMAGE_LAYOUT_GENERAL;
  return ok;
}

// Does nothing outside an open frame, as the clear and both its barriers are recorded into
// frame_list.
void gpu_debug_clear_back_buffer(f32 r, f32 g_, f32 b_, f32 a_) {
  GpuDevice* g = g_gpu;
  if (!g || !g->in_frame || g->device_lost || g->back_count == 0) return;
  if (g->swapchain && !vk_acquire_back_buffer()) return;
  // Looked up after the acquire, so that back_index is read once the image for this frame is
  // settled.
  GpuBackBuffer* bb = &g->back[g->back_index];
  // From UNDEFINED: the whole image is overwritten.
  VkImageMemoryBarrier2 b =
      vk_image_barrier(bb->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  b.srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_CLEAR_BIT;
  b.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk_record_image_barriers(g->frame_list, &b, 1);
  VkClearColorValue c = {};
  c.float32[0] = r;
  c.float32[1] = g_;
  c.float32[2] = b_;
  c.float32[3] = a_;
  VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(g->frame_list, bb->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &c, 1, &range);
  // Vulkan presents a swapchain image from the PRESENT_SRC layout; without a swapchain the image
  // ends in GENERAL, and the barrier below opens it to later reads and writes.
  VkImageLayout final_layout = g->swapchain ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_GENERAL;
  b.srcStageMask = VK_PIPELINE_STAGE_2_CLEAR_BIT;
  b.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = g->swapchain ? 0 : VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.newLayout = final_layout;
  vk_record_image_barriers(g->frame_list, &b, 1);
  // Keeps the stored layout in step with the last barrier, since gpu_debug_read_back_buffer passes
  // it to the copy.
  bb->layout = final_layout;
  g->swapchain_drawn = 1;
}
