// The device's variable-rate shading capabilities, read once when the device is made.
#include "engine/gpu/gpu_internal.h"

#include <string.h>

// Shading-rate texels are square; 16 pixels when the device allows it, else the allowed size
// nearest to it.
GpuShadingRateCaps gpu_shading_rate_caps_from(const GpuShadingRateQuery* q) {
  // All zero means unsupported, and the early returns below hand back exactly this.
  GpuShadingRateCaps c = {};
  if (!q || !q->extension || !q->attachment_rates) return c;
  // A square tile has to fit both axes, so the larger minimum and the smaller maximum bound it. A
  // minimum of 8x16 and a maximum of 32x16 leave only 16.
  u32 lo = q->texel_min_width > q->texel_min_height ? q->texel_min_width : q->texel_min_height;
  u32 hi = q->texel_max_width < q->texel_max_height ? q->texel_max_width : q->texel_max_height;
  // A zero minimum, or limits that no square satisfies, count as unsupported.
  if (!lo || lo > hi) return c;
  u32 tile = 16;
  // Limits of 32 to 64 give 32, limits of 8 to 8 give 8.
  if (tile < lo) tile = lo;
  if (tile > hi) tile = hi;
  c.supported = 1;
  c.tile_size = tile;
  c.additional_rates = q->rate_4x4 ? 1 : 0;
  return c;
}

void vk_shading_rate_query(GpuDevice* g) {
  g->shading_rate = GpuShadingRateCaps{};
  GpuShadingRateQuery q = {};
  u32 n = 0;
  vkEnumerateDeviceExtensionProperties(g->physical, nullptr, &n, nullptr);
  // One spare element keeps the request above zero bytes when the device lists no extensions.
  VkExtensionProperties* ext = (VkExtensionProperties*)g->heap_allocator.alloc(
      g->heap_allocator.context, sizeof(VkExtensionProperties) * (n + 1), 8, 1);
  vkEnumerateDeviceExtensionProperties(g->physical, nullptr, &n, ext);
  for (u32 i = 0; i < n && !q.extension; i++)
    q.extension = strcmp(ext[i].extensionName, VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME) == 0;
  g->heap_allocator.free(g->heap_allocator.context, ext);
  // The structs chained below belong to the extension. Without it the query keeps its zeros and
  // the caps come out unsupported.
  if (q.extension) {
    VkPhysicalDeviceFragmentShadingRateFeaturesKHR f = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR};
    VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    f2.pNext = &f;
    vkGetPhysicalDeviceFeatures2(g->physical, &f2);
    q.attachment_rates = f.attachmentFragmentShadingRate;
    VkPhysicalDeviceFragmentShadingRatePropertiesKHR p = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_PROPERTIES_KHR};
    VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &p;
    vkGetPhysicalDeviceProperties2(g->physical, &p2);
    q.texel_min_width = p.minFragmentShadingRateAttachmentTexelSize.width;
    q.texel_min_height = p.minFragmentShadingRateAttachmentTexelSize.height;
    q.texel_max_width = p.maxFragmentShadingRateAttachmentTexelSize.width;
    q.texel_max_height = p.maxFragmentShadingRateAttachmentTexelSize.height;
    // An extension function has to be looked up at run time; if the lookup gives null, rate_4x4
    // stays 0.
    auto rates = (PFN_vkGetPhysicalDeviceFragmentShadingRatesKHR)vkGetInstanceProcAddr(
        g->instance, "vkGetPhysicalDeviceFragmentShadingRatesKHR");
    u32 count = 0;
    if (rates && rates(g->physical, &count, nullptr) == VK_SUCCESS && count) {
      VkPhysicalDeviceFragmentShadingRateKHR list[32];
      // Vulkan requires sType on each element before the call fills the array.
      for (u32 i = 0; i < 32; i++) list[i] = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_KHR};
      // With 40 rates on offer, 32 are fetched and the call returns VK_INCOMPLETE, which the loop
      // accepts because those entries are valid.
      if (count > 32) count = 32;
      VkResult r = rates(g->physical, &count, list);
      for (u32 i = 0; (r == VK_SUCCESS || r == VK_INCOMPLETE) && i < count; i++)
        if (list[i].fragmentSize.width == 4 && list[i].fragmentSize.height == 4) q.rate_4x4 = 1;
    }
  }
  g->shading_rate = gpu_shading_rate_caps_from(&q);
}

GpuShadingRateCaps gpu_shading_rate_caps() { return g_gpu ? g_gpu->shading_rate : GpuShadingRateCaps{}; }
