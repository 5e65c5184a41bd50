// OpenXR as this layer uses it: Debian's 1.0 headers inside the namespace oxr (their XrFrameState
// and XrView are not ours), plus the values of newer registry entries those headers lack.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <vulkan/vulkan.h>
#include <openxr/openxr_platform_defines.h>

#include "engine/xr/xr_openxr_registry.h"

namespace oxr {
#define XR_NO_PROTOTYPES
#define XR_USE_GRAPHICS_API_VULKAN
#define XR_USE_TIMESPEC
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

// The registry's newer values (xr_openxr_registry.h), typed for these headers.
constexpr XrReferenceSpaceType k_space_local_floor = (XrReferenceSpaceType)qn_xr::k_reference_space_local_floor;
using namespace qn_xr;
}  // namespace oxr

#define QN_XR_VERSION(major, minor, patch) \
  ((((uint64_t)(major) & 0xffffULL) << 48) | (((uint64_t)(minor) & 0xffffULL) << 32) | ((uint64_t)(patch) & 0xffffffffULL))
