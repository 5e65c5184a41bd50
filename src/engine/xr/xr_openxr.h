// OpenXR as this layer uses it: Debian's 1.0 headers inside the namespace oxr (their XrFrameState
// and XrView are not ours), plus the values of newer registry entries those headers lack.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <vulkan/vulkan.h>
#include <openxr/openxr_platform_defines.h>

namespace oxr {
#define XR_NO_PROTOTYPES
#define XR_USE_GRAPHICS_API_VULKAN
#define XR_USE_TIMESPEC
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

// Registry values newer than the 1.0.20 headers (extension number n gives 1000000000 + (n - 1) * 1000).
// XR_EXT_local_floor (extension 427) and OpenXR 1.1's core LOCAL_FLOOR.
constexpr XrReferenceSpaceType k_space_local_floor = (XrReferenceSpaceType)1000426000;
// XR_EXT_hand_tracking_data_source (extension 429).
constexpr XrStructureType k_type_hand_data_source_info = (XrStructureType)1000428000;
constexpr XrStructureType k_type_hand_data_source_state = (XrStructureType)1000428001;
constexpr i32 k_hand_source_unobstructed = 1;
constexpr i32 k_hand_source_controller = 2;
struct HandTrackingDataSourceInfo {
  XrStructureType type;
  const void* next;
  uint32_t requestedDataSourceCount;
  const int32_t* requestedDataSources;
};
struct HandTrackingDataSourceState {
  XrStructureType type;
  void* next;
  XrBool32 isActive;
  int32_t dataSource;
};
}  // namespace oxr

#define QN_XR_VERSION(major, minor, patch) \
  ((((uint64_t)(major) & 0xffffULL) << 48) | (((uint64_t)(minor) & 0xffffULL) << 32) | ((uint64_t)(patch) & 0xffffffffULL))
