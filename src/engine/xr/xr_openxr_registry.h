// OpenXR registry values newer than Debian's 1.0.20 headers, with the records they name. Extension
// number n owns the enum values 1000000000 + (n - 1) * 1000 onward. Plain integer types only, so
// that code built on any version of the headers can share them.
#pragma once

#include <stdint.h>

namespace qn_xr {

// XR_EXT_local_floor (extension 427), core in OpenXR 1.1: the LOCAL_FLOOR reference space.
constexpr int32_t k_reference_space_local_floor = 1000426000;

// XR_EXT_hand_tracking_data_source (extension 429).
constexpr int32_t k_type_hand_data_source_info = 1000428000;
constexpr int32_t k_type_hand_data_source_state = 1000428001;
constexpr int32_t k_hand_source_unobstructed = 1;
constexpr int32_t k_hand_source_controller = 2;
struct HandTrackingDataSourceInfo {
  int32_t type;
  const void* next;
  uint32_t requestedDataSourceCount;
  const int32_t* requestedDataSources;
};
struct HandTrackingDataSourceState {
  int32_t type;
  void* next;
  uint32_t isActive;
  int32_t dataSource;
};

// XR_EXT_frame_synthesis (extension 212): per view, the motion-vector image size the runtime
// recommends, chained to XrViewConfigurationView.
constexpr int32_t k_type_frame_synthesis_info = 1000211000;
constexpr int32_t k_type_frame_synthesis_config_view = 1000211001;
struct FrameSynthesisConfigView {
  int32_t type;
  void* next;
  uint32_t recommendedMotionVectorImageRectWidth;
  uint32_t recommendedMotionVectorImageRectHeight;
};

// XR_FB_passthrough (extension 119), second revision of the system properties.
constexpr int32_t k_type_system_passthrough_properties2 = 1000118006;
constexpr uint64_t k_passthrough_capability = 0x1;
constexpr uint64_t k_passthrough_capability_color = 0x2;
constexpr uint64_t k_passthrough_capability_layer_depth = 0x4;
struct SystemPassthroughProperties2 {
  int32_t type;
  const void* next;
  uint64_t capabilities;
};

}  // namespace qn_xr
