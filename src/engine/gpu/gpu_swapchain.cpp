// The swapchain on Vulkan: the SDL2 surface's swapchain (3 images, sRGB views, FIFO with vsync,
// else IMMEDIATE), the headless back buffers (three R8G8B8A8 images), the swapchain depth buffer,
// resizing by re-creation and the present settings. Composition swapchains do not exist on Linux.
#include <SDL2/SDL.h>
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_texture_internal.h"
#include "lib/thread_context.h"
#include "os/os.h"

static VkPresentModeKHR choose_present_mode(GpuDevice* g) {
  if (g->vsync && !g->present_unthrottled) return VK_PRESENT_MODE_FIFO_KHR;
  u32 n = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(g->physical, g->surface, &n, nullptr);
  VkPresentModeKHR modes[16];
  if (n > 16) n = 16;
  vkGetPhysicalDeviceSurfacePresentModesKHR(g->physical, g->surface, &n, modes);
  for (u32 i = 0; i < n; i++)
    if (modes[i] == VK_PRESENT_MODE_IMMEDIATE_KHR) return VK_PRESENT_MODE_IMMEDIATE_KHR;
  return VK_PRESENT_MODE_FIFO_KHR;
}

static VkResult make_view(GpuDevice* g, VkImage image, VkFormat format, VkImageAspectFlags aspect, VkImageView* out) {
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {aspect, 0, 1, 0, 1};
  return vkCreateImageView(g->device, &vi, nullptr, out);
}

// Display timing serves only when the device enabled VK_GOOGLE_display_timing: for the commands
// of an extension that is not enabled vkGetDeviceProcAddr gives null. Present ids start again
// with every swapchain.
static void present_timing_bind(GpuDevice* g) {
  auto past = (PFN_vkGetPastPresentationTimingGOOGLE)vkGetDeviceProcAddr(g->device, "vkGetPastPresentationTimingGOOGLE");
  auto cycle = (PFN_vkGetRefreshCycleDurationGOOGLE)vkGetDeviceProcAddr(g->device, "vkGetRefreshCycleDurationGOOGLE");
  VkRefreshCycleDurationGOOGLE duration = {};
  b32 usable = past && cycle && cycle(g->device, g->swapchain, &duration) == VK_SUCCESS;
  g->past_presentation_timing = usable ? past : nullptr;
  g->present_timing.refresh_ns = usable ? duration.refreshDuration : 0;
  g->present_id = 0;
  g->present_id_shown = 0;
  // Without present times the present clock is read against the display mode's period.
  g->display_refresh_ns = 0;
  SDL_DisplayMode mode = {};
  i32 display = g->window ? SDL_GetWindowDisplayIndex((SDL_Window*)g->window) : -1;
  if (!usable && display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
    g->display_refresh_ns = 1000000000ull / (u64)mode.refresh_rate;
  g->refresh_measure.have = 0;
}

// A measurement of 0 blanks (a present the queue took without waiting for the display) is none:
// the interval stays as it was.
u32 gpu_refresh_interval_measure(GpuRefreshMeasure* m, u64 time_ns, u32 sequence, u64 refresh_ns, u32 current) {
  if (!refresh_ns) return current;
  if (m->have && sequence == m->last_sequence) return current;
  u32 result = current;
  if (m->have && time_ns >= m->last_time_ns) {
    u64 blanks = (time_ns - m->last_time_ns + refresh_ns / 2) / refresh_ns;
    u32 interval = (u32)(blanks / (u32)(sequence - m->last_sequence));
    if (interval) result = interval;
  }
  m->last_time_ns = time_ns;
  m->last_sequence = sequence;
  m->have = 1;
  return result;
}

// After a window present: vsync presents measure the refresh interval; others break the chain.
void vk_refresh_interval_note(GpuDevice* g) {
  if (!g->vsync || g->present_unthrottled) {
    g->refresh_measure.have = 0;
    return;
  }
  const GpuPresentTiming* t = &g->present_timing;
  if (!t->sequence) return;
  u64 period = t->refresh_ns ? t->refresh_ns : g->display_refresh_ns;
  g->refresh_interval = gpu_refresh_interval_measure(&g->refresh_measure, t->time_ns, t->sequence, period,
                                                     g->refresh_interval);
}

u64 gpu_swap_hold_deadline(GpuSwapHold* h, u64 refresh_ns, u32 interval, u64 now_ns) {
  if (interval <= 1 || !refresh_ns || !h->presented_ns) {
    h->deadline_ns = 0;
    return 0;
  }
  // The last present went out on its hold (within half a refresh): keep the schedule's phase.
  u64 from = h->presented_ns;
  if (h->deadline_ns && from >= h->deadline_ns && from < h->deadline_ns + refresh_ns / 2) from = h->deadline_ns;
  u64 deadline = from + (u64)interval * refresh_ns;
  // Already late: present now and measure the next hold from here.
  if (deadline < now_ns) deadline = now_ns;
  h->deadline_ns = deadline;
  return deadline;
}

// Waits out the swap interval's hold before a vsync present: sleeps to a millisecond before it,
// then spins.
void vk_swap_hold_wait(GpuDevice* g) {
  if (!g->vsync || g->present_unthrottled) {
    g->swap_hold.deadline_ns = 0;
    return;
  }
  u64 period = g->present_timing.refresh_ns ? g->present_timing.refresh_ns : g->display_refresh_ns;
  u64 now = os_now_ns();
  u64 deadline = gpu_swap_hold_deadline(&g->swap_hold, period, g->swap_interval, now);
  if (deadline > now + 1000000ull) os_sleep_us((deadline - now - 1000000ull) / 1000);
  while (os_now_ns() < deadline) {
  }
}

void vk_present_timing_chain(GpuDevice* g, VkPresentInfoKHR* info, VkPresentTimesInfoGOOGLE* times,
                             VkPresentTimeGOOGLE* time) {
  if (!g->past_presentation_timing) return;
  time->presentID = ++g->present_id;
  time->desiredPresentTime = 0;
  times->swapchainCount = 1;
  times->pTimes = time;
  times->pNext = info->pNext;
  info->pNext = times;
}

void vk_present_timing_note(GpuDevice* g) {
  GpuPresentTiming* t = &g->present_timing;
  g->swap_hold.presented_ns = os_now_ns();
  if (!g->past_presentation_timing) {
    // No present times from the driver: the moment the present call returned. With FIFO the
    // call waits while the queue is full, so its returns keep the display's rhythm.
    t->time_ns = os_now_ns();
    t->sequence++;
    t->displayed = 0;
    return;
  }
  VkPastPresentationTimingGOOGLE past[8];
  u32 n = 8;
  VkResult r = g->past_presentation_timing(g->device, g->swapchain, &n, past);
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return;
  for (u32 i = 0; i < n; i++) {
    if (past[i].presentID <= g->present_id_shown) continue;
    t->sequence += past[i].presentID - g->present_id_shown;
    g->present_id_shown = past[i].presentID;
    t->time_ns = past[i].actualPresentTime;
    t->displayed = 1;
  }
}

GpuPresentTiming gpu_present_timing() { return g_gpu ? g_gpu->present_timing : GpuPresentTiming{}; }

// Creates (or re-creates at width x height) the swapchain; step names the failing call.
static VkResult swapchain_build(GpuDevice* g, u32 width, u32 height, const char** step) {
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(g->physical, g->queue_family, g->surface, &supported);
  if (!supported) {
    *step = "vkGetPhysicalDeviceSurfaceSupportKHR";
    return VK_ERROR_SURFACE_LOST_KHR;
  }
  VkSurfaceCapabilitiesKHR caps;
  VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g->physical, g->surface, &caps);
  if (r != VK_SUCCESS) {
    *step = "vkGetPhysicalDeviceSurfaceCapabilitiesKHR";
    return r;
  }
  u32 fn = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(g->physical, g->surface, &fn, nullptr);
  VkSurfaceFormatKHR formats[32];
  if (fn > 32) fn = 32;
  vkGetPhysicalDeviceSurfaceFormatsKHR(g->physical, g->surface, &fn, formats);
  // The back buffers are RGBA8 sRGB, the format the final pass is made for; BGRA8 sRGB only when
  // the surface offers no RGBA8 sRGB.
  VkFormat format = VK_FORMAT_UNDEFINED;
  for (u32 i = 0; i < fn; i++) {
    if (formats[i].format == VK_FORMAT_R8G8B8A8_SRGB) format = VK_FORMAT_R8G8B8A8_SRGB;
    if (formats[i].format == VK_FORMAT_B8G8R8A8_SRGB && format == VK_FORMAT_UNDEFINED) format = VK_FORMAT_B8G8R8A8_SRGB;
  }
  if (format == VK_FORMAT_UNDEFINED && fn) format = formats[0].format;
  g->swap_format = format;
  VkExtent2D extent = {width ? width : 1, height ? height : 1};
  if (caps.currentExtent.width != 0xFFFFFFFFu) extent = caps.currentExtent;
  if (extent.width == 0 || extent.height == 0) {
    *step = "vkCreateSwapchainKHR (the window has no size)";
    return VK_ERROR_OUT_OF_DATE_KHR;
  }
  if (extent.width < caps.minImageExtent.width) extent.width = caps.minImageExtent.width;
  if (extent.height < caps.minImageExtent.height) extent.height = caps.minImageExtent.height;
  if (extent.width > caps.maxImageExtent.width) extent.width = caps.maxImageExtent.width;
  if (extent.height > caps.maxImageExtent.height) extent.height = caps.maxImageExtent.height;
  u32 images = 3;
  if (images < caps.minImageCount) images = caps.minImageCount;
  if (caps.maxImageCount && images > caps.maxImageCount) images = caps.maxImageCount;
  VkSwapchainCreateInfoKHR ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = g->surface;
  ci.minImageCount = images;
  ci.imageFormat = format;
  ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                  (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT));
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = choose_present_mode(g);
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = g->swapchain;
  VkSwapchainKHR made = VK_NULL_HANDLE;
  r = vkl_create_swapchain(g->device, &ci, &made);
  if (r != VK_SUCCESS) {
    *step = "vkCreateSwapchainKHR";
    return r;
  }
  if (g->swapchain) vkDestroySwapchainKHR(g->device, g->swapchain, nullptr);
  g->swapchain = made;
  present_timing_bind(g);
  g->swap_width = extent.width;
  g->swap_height = extent.height;
  g->present_mode_dirty = 0;
  return VK_SUCCESS;
}

VkResult vk_swapchain_create(GpuDevice* g, const char** step) { return swapchain_build(g, g->width, g->height, step); }

void vk_swapchain_destroy(GpuDevice* g) {
  if (g->swapchain) vkDestroySwapchainKHR(g->device, g->swapchain, nullptr);
  g->swapchain = VK_NULL_HANDLE;
}

static VkResult make_image(GpuDevice* g, u32 w, u32 h, VkFormat format, VkImageUsageFlags usage, VkImageCreateFlags flags,
                           const VkFormat* view_formats, u32 view_format_count, VkImage* image, VkDeviceMemory* memory) {
  VkImageFormatListCreateInfo fl = {VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO};
  fl.viewFormatCount = view_format_count;
  fl.pViewFormats = view_formats;
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  if (view_format_count) ci.pNext = &fl;
  ci.flags = flags;
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = format;
  ci.extent = {w, h, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = usage;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult r = vkCreateImage(g->device, &ci, nullptr, image);
  if (r != VK_SUCCESS) return r;
  r = vk_alloc_bind(*image, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, memory);
  if (r != VK_SUCCESS) {
    vkDestroyImage(g->device, *image, nullptr);
    *image = VK_NULL_HANDLE;
  }
  return r;
}

VkResult vk_back_buffers_create(GpuDevice* g, const char** step) {
  VkResult r = VK_SUCCESS;
  if (g->swapchain) {
    u32 n = 0;
    vkGetSwapchainImagesKHR(g->device, g->swapchain, &n, nullptr);
    VkImage images[GPU_MAX_SWAP_IMAGES];
    if (n > GPU_MAX_SWAP_IMAGES) n = GPU_MAX_SWAP_IMAGES;
    r = vkGetSwapchainImagesKHR(g->device, g->swapchain, &n, images);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
      *step = "vkGetSwapchainImagesKHR";
      return r;
    }
    r = VK_SUCCESS;
    g->back_count = n;
    for (u32 i = 0; i < n; i++) {
      GpuBackBuffer* b = &g->back[i];
      b->image = images[i];
      b->layout = VK_IMAGE_LAYOUT_UNDEFINED;
      if (r == VK_SUCCESS) r = make_view(g, b->image, g->swap_format, VK_IMAGE_ASPECT_COLOR_BIT, &b->view);
      VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      if (r == VK_SUCCESS) r = vkCreateSemaphore(g->device, &si, nullptr, &b->present_ready);
    }
    if (r != VK_SUCCESS) {
      *step = "vkCreateImageView (back buffers)";
      vk_back_buffers_release(g);
    }
    g->back_index = 0;
    return r;
  }
  // Headless: three R8G8B8A8 images with sRGB render-target views.
  g->swap_format = VK_FORMAT_R8G8B8A8_SRGB;
  g->swap_width = g->width ? g->width : 1;
  g->swap_height = g->height ? g->height : 1;
  const VkFormat formats[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB};
  for (u32 i = 0; i < GPU_BACK_BUFFERS; i++) {
    GpuBackBuffer* b = &g->back[i];
    r = make_image(g, g->swap_width, g->swap_height, VK_FORMAT_R8G8B8A8_UNORM,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                       VK_IMAGE_USAGE_SAMPLED_BIT,
                   VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, formats, 2, &b->image, &b->memory);
    if (r == VK_SUCCESS) r = make_view(g, b->image, VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_ASPECT_COLOR_BIT, &b->view);
    b->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    g->back_count = i + 1;
    if (r != VK_SUCCESS) {
      *step = "vkCreateImage (headless back buffers)";
      vk_back_buffers_release(g);
      return r;
    }
  }
  g->back_index = 0;
  return VK_SUCCESS;
}

void vk_back_buffers_release(GpuDevice* g) {
  for (u32 i = 0; i < GPU_MAX_SWAP_IMAGES; i++) {
    GpuBackBuffer* b = &g->back[i];
    if (b->view) vkDestroyImageView(g->device, b->view, nullptr);
    if (b->present_ready) vkDestroySemaphore(g->device, b->present_ready, nullptr);
    if (b->memory) {  // headless images are ours; swapchain images belong to the swapchain
      vkDestroyImage(g->device, b->image, nullptr);
      vkFreeMemory(g->device, b->memory, nullptr);
    }
    *b = GpuBackBuffer{};
  }
  g->back_count = 0;
}

VkResult vk_depth_create(GpuDevice* g) {
  u32 w = g->swapchain || g->back_count ? g->swap_width : g->width;
  u32 h = g->swapchain || g->back_count ? g->swap_height : g->height;
  VkResult r = make_image(g, w, h, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, nullptr, 0,
                          &g->depth, &g->depth_memory);
  if (r != VK_SUCCESS) return r;
  r = make_view(g, g->depth, VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT, &g->depth_view);
  if (r != VK_SUCCESS) {
    vk_depth_release(g);
    return r;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(g->device, g->depth, &req);
  gpu_memory_tracker_add((u64)g->depth, "backbuffer_depth", GPU_MEMORY_OTHER, req.size, nullptr, 0);
  return VK_SUCCESS;
}

void vk_depth_release(GpuDevice* g) {
  if (g->depth) gpu_memory_tracker_remove((u64)g->depth);
  if (g->depth_view) vkDestroyImageView(g->device, g->depth_view, nullptr);
  if (g->depth) vkDestroyImage(g->device, g->depth, nullptr);
  if (g->depth_memory) vkFreeMemory(g->device, g->depth_memory, nullptr);
  g->depth_view = VK_NULL_HANDLE;
  g->depth = VK_NULL_HANDLE;
  g->depth_memory = VK_NULL_HANDLE;
}

b32 vk_present_image(GpuDevice* g, u32 index) {
  VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &g->back[index].present_ready;
  pi.swapchainCount = 1;
  pi.pSwapchains = &g->swapchain;
  pi.pImageIndices = &index;
  VkPresentTimesInfoGOOGLE times = {VK_STRUCTURE_TYPE_PRESENT_TIMES_INFO_GOOGLE};
  VkPresentTimeGOOGLE time = {};
  vk_present_timing_chain(g, &pi, &times, &time);
  vk_swap_hold_wait(g);
  VkResult pr = vkl_note(vkQueuePresentKHR(g->queue, &pi));
  if (pr == VK_SUCCESS || pr == VK_SUBOPTIMAL_KHR) {
    vk_present_timing_note(g);
    vk_refresh_interval_note(g);
  }
  if (pr == VK_ERROR_OUT_OF_DATE_KHR || pr == VK_SUBOPTIMAL_KHR) {
    g->present_mode_dirty = 1;  // re-created at the next frame begin
  } else if (pr != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "Vulkan: % (% %)", "gpu_end_frame: vkQueuePresentKHR failed", gpu_result_name(pr), (i32)pr);
    if (vk_check_device_lost()) return 0;
  }
  return 1;
}

b32 vk_present_pending(GpuDevice* g) {
  if (!g->present_pending) return 1;
  g->present_pending = 0;
  if (g->device_lost || !g->swapchain) return !g->device_lost;
  return vk_present_image(g, g->present_pending_index);
}

// A software device's present (lavapipe's) returns only once the frame's GPU work is done, so a
// present right after the submit keeps the CPU from starting the next frame until the GPU is
// idle. Presenting when the next frame needs its image (or ends) lets that frame's update and
// recording run while the GPU draws.
b32 gpu_present_defers(u32 architecture, b32 headless) { return !headless && architecture == GPU_ARCH_SOFTWARE; }

b32 vk_acquire_back_buffer() {
  GpuDevice* g = g_gpu;
  if (!g->swapchain || g->device_lost) return 0;
  if (g->back_acquired) return 1;
  // The previous frame's image goes out first: one image is held at a time.
  if (!vk_present_pending(g)) return 0;
  u32 index = 0;
  VkResult r = vkl_note(vkAcquireNextImageKHR(g->device, g->swapchain, (u64)vk_wait_deadline_ms() * 1000000ull,
                                              g->acquire_sem[g->slot], VK_NULL_HANDLE, &index));
  if (r == VK_SUBOPTIMAL_KHR) {
    g->present_mode_dirty = 1;
    r = VK_SUCCESS;
  }
  if (r != VK_SUCCESS) {
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
      g->present_mode_dirty = 1;
      return 0;
    }
    if (r == VK_TIMEOUT) {
      if (!g->present_wait_warned) {
        QN_LOG_WARN("gpu", "vulkan: the present queue stayed full for % ms; this frame records without the latency wait",
                    vk_wait_deadline_ms());
        g->present_wait_warned = 1;
      }
      return 0;
    }
    vk_swapchain_unusable("vkAcquireNextImageKHR", r);
    return 0;
  }
  g->back_index = index;
  g->back_acquired = 1;
  return 1;
}

void vk_swapchain_unusable(const char* step, VkResult r) {
  const char* sentence = gpu_result_text(r);
  QN_LOG_ERROR("gpu", "Vulkan: the swapchain is unusable: % failed: % (%)%%", step, gpu_result_name(r), (i32)r,
               sentence ? " -- " : "", sentence ? sentence : "");
  if (!vk_check_device_lost()) {
    vk_declare_device_lost("the swapchain is unusable");
    g_gpu->lost_code = r;
  }
}

// ---- public -------------------------------------------------------------------------------------

b32 gpu_resize_swapchain(u32 w, u32 h) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return 0;
  // A deferred present goes to the swapchain it was drawn for; the queue's idle wait covers the
  // present's own semaphore wait, which no fence does, before the semaphores are destroyed.
  if (g->present_pending) {
    if (!vk_present_pending(g)) return 0;
    vkQueueWaitIdle(g->queue);
  }
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) gpu_wait_fence(g->slot_fence[s]);
  if (g->device_lost) return 0;
  vk_back_buffers_release(g);
  const char* step = nullptr;
  VkResult r;
  if (g->headless) {
    u32 ow = g->width, oh = g->height;
    g->width = w;
    g->height = h;
    r = vk_back_buffers_create(g, &step);
    g->width = ow;
    g->height = oh;
    if (r != VK_SUCCESS) {
      vk_swapchain_unusable("vkCreateImage (headless back buffers) after a resize", r);
      return 0;
    }
  } else {
    u32 ow = g->swap_width, oh = g->swap_height;
    r = swapchain_build(g, w, h, &step);
    if (r != VK_SUCCESS) {
      const char* sentence = gpu_result_text(r);
      QN_LOG_ERROR("gpu", "gpu_resize_swapchain: vkCreateSwapchainKHR to %x% failed: % (%)%%; staying at %x%", w, h,
                   gpu_result_name(r), (i32)r, sentence ? " -- " : "", sentence ? sentence : "", ow, oh);
      r = vk_back_buffers_create(g, &step);
      if (r != VK_SUCCESS) vk_swapchain_unusable("vkGetSwapchainImagesKHR after a failed resize", r);
      return 0;
    }
    r = vk_back_buffers_create(g, &step);
    if (r != VK_SUCCESS) {
      vk_swapchain_unusable("vkGetSwapchainImagesKHR after a resize", r);
      return 0;
    }
  }
  vk_depth_release(g);
  u32 ow = g->width, oh = g->height;
  g->width = w;
  g->height = h;
  r = vk_depth_create(g);
  g->width = ow;
  g->height = oh;
  if (r != VK_SUCCESS) {
    vk_swapchain_unusable("vkCreateImage (swapchain depth) after a resize", r);
    return 0;
  }
  g->back_acquired = 0;
  return 1;
}

void gpu_set_swapchain_size(u32 w, u32 h) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return;
  if (g->headless && !g->headless_back_buffers) return;
  if (w == 0 || h == 0 || (w == g->width && h == g->height)) return;
  if (gpu_resize_swapchain(w, h)) {
    g->width = w;
    g->height = h;
  }
}

// Composition swapchains do not exist on Linux: there is never an active placement record.
void gpu_ensure_composition_size(u32, u32) {}
void gpu_set_composition_transform(f32, f32, u32, u32) {}

b32 gpu_set_vsync(b32 on) {
  GpuDevice* g = g_gpu;
  if (!g || g->headless) return 0;
  u32 v = on ? 1 : 0;
  if (v != g->vsync) {
    g->vsync = v;
    g->present_mode_dirty = 1;
  }
  return 1;
}

b32 gpu_set_swap_interval(u32 n) {
  GpuDevice* g = g_gpu;
  if (!g || !g->vsync || g->headless) return 0;
  g->swap_interval = n < 1 ? 1 : n > 4 ? 4 : n;
  return 1;
}

u32 gpu_swap_interval() { return g_gpu ? g_gpu->swap_interval : 0; }

u32 gpu_back_buffer_format() {
  if (!g_gpu || !g_gpu->swap_format) return GPU_TEXTURE_FORMAT_RGBA8_SRGB;
  for (u32 f = 0; f < GPU_TEXTURE_FORMAT_COUNT; f++)
    if (gpu_texture_format_vk(f) == g_gpu->swap_format) return f;
  return GPU_TEXTURE_FORMAT_RGBA8_SRGB;
}

void gpu_set_max_frames_in_flight(u32 frames) {
  QN_ASSERT(is_main_thread() || !tctx_lane());
  GpuDevice* g = g_gpu;
  if (!g) return;
  g->frames_in_flight = frames >= 1 && frames <= 3 ? frames : 3;
}

void gpu_set_present_unthrottled(u32 on) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  u32 v = on ? 1 : 0;
  if (v != g->present_unthrottled) {
    g->present_unthrottled = v;
    if (g->swapchain) g->present_mode_dirty = 1;
  }
}

b32 gpu_vsync_active() { return g_gpu && !g_gpu->headless && g_gpu->vsync; }
GpuSwapchainConventions gpu_swapchain_conventions() { return GpuSwapchainConventions{0, 1}; }
u32 gpu_back_buffer_index() { return g_gpu ? g_gpu->back_index : 0; }
void gpu_swapchain_size(u32* w, u32* h) {
  *w = g_gpu ? g_gpu->swap_width : 0;
  *h = g_gpu ? g_gpu->swap_height : 0;
}

// Re-creates the swapchain at frame begin after a vsync change, an out-of-date or a suboptimal
// present (Linux's resize path when the window changed under it).
void vk_swapchain_refresh() {
  GpuDevice* g = g_gpu;
  if (!g->swapchain || !g->present_mode_dirty || g->device_lost) return;
  // A minimised window has no extent: the swapchain waits until it has one again.
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g->physical, g->surface, &caps) == VK_SUCCESS &&
      (caps.currentExtent.width == 0 || caps.currentExtent.height == 0))
    return;
  gpu_resize_swapchain(g->width, g->height);
}
