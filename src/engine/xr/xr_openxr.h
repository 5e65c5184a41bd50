// OpenXR as this layer uses it: Debian's 1.0 headers inside the namespace oxr (their XrFrameState
// and XrView are not ours), plus the values of newer registry entries those headers lack, and the
// records of the Vulkan binding (XR_KHR_vulkan_enable2) with Vulkan's handles opaque: only the GPU
// layer sees Vulkan's types.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <openxr/openxr_platform_defines.h>

#include "engine/xr/xr_openxr_registry.h"

namespace oxr {
#define XR_NO_PROTOTYPES
#define XR_USE_TIMESPEC
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

// The Vulkan binding's records and entry points as the registry lays them out. Vulkan's instance,
// physical device and device are pointers, an image a 64-bit word; create infos and results pass
// through untouched (gpu_init makes them and reads them).
typedef void* XrVkHandle;
typedef uint64_t XrVkImage;
typedef void (*XrVkVoidFunction)(void);
typedef XrVkVoidFunction (*XrVkGetInstanceProcAddr)(XrVkHandle instance, const char* name);

struct XrGraphicsRequirementsVulkan2KHR {
  XrStructureType type;
  void* next;
  XrVersion minApiVersionSupported;
  XrVersion maxApiVersionSupported;
};

struct XrGraphicsBindingVulkan2KHR {
  XrStructureType type;
  const void* next;
  XrVkHandle instance;
  XrVkHandle physicalDevice;
  XrVkHandle device;
  uint32_t queueFamilyIndex;
  uint32_t queueIndex;
};

struct XrSwapchainImageVulkan2KHR {
  XrStructureType type;
  void* next;
  XrVkImage image;
};

struct XrVulkanInstanceCreateInfoKHR {
  XrStructureType type;
  const void* next;
  XrSystemId systemId;
  XrFlags64 createFlags;
  XrVkGetInstanceProcAddr pfnGetInstanceProcAddr;
  const void* vulkanCreateInfo;  // VkInstanceCreateInfo
  const void* vulkanAllocator;
};

struct XrVulkanDeviceCreateInfoKHR {
  XrStructureType type;
  const void* next;
  XrSystemId systemId;
  XrFlags64 createFlags;
  XrVkGetInstanceProcAddr pfnGetInstanceProcAddr;
  XrVkHandle vulkanPhysicalDevice;
  const void* vulkanCreateInfo;  // VkDeviceCreateInfo
  const void* vulkanAllocator;
};

struct XrVulkanGraphicsDeviceGetInfoKHR {
  XrStructureType type;
  const void* next;
  XrSystemId systemId;
  XrVkHandle vulkanInstance;
};

// The VkResult out-parameters are 32-bit enums.
typedef XrResult(XRAPI_PTR* PFN_xrGetVulkanGraphicsRequirements2KHR)(XrInstance instance, XrSystemId system,
                                                                      XrGraphicsRequirementsVulkan2KHR* requirements);
typedef XrResult(XRAPI_PTR* PFN_xrCreateVulkanInstanceKHR)(XrInstance instance, const XrVulkanInstanceCreateInfoKHR* info,
                                                            XrVkHandle* vulkan_instance, int32_t* vulkan_result);
typedef XrResult(XRAPI_PTR* PFN_xrGetVulkanGraphicsDevice2KHR)(XrInstance instance,
                                                                const XrVulkanGraphicsDeviceGetInfoKHR* info,
                                                                XrVkHandle* vulkan_physical_device);
typedef XrResult(XRAPI_PTR* PFN_xrCreateVulkanDeviceKHR)(XrInstance instance, const XrVulkanDeviceCreateInfoKHR* info,
                                                          XrVkHandle* vulkan_device, int32_t* vulkan_result);

// The registry's newer values (xr_openxr_registry.h), typed for these headers.
constexpr XrReferenceSpaceType k_space_local_floor = (XrReferenceSpaceType)qn_xr::k_reference_space_local_floor;
using namespace qn_xr;
}  // namespace oxr

#define QN_XR_VERSION(major, minor, patch) \
  ((((uint64_t)(major) & 0xffffULL) << 48) | (((uint64_t)(minor) & 0xffffULL) << 32) | ((uint64_t)(patch) & 0xffffffffULL))
