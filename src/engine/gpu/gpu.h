// The GPU core as the engine shell calls it: device and frame, swapchain size, device loss,
// the device description and the pending pipeline count. Main thread only.
#pragma once

#include "lib/base.h"

struct GpuDevice;
struct XrGpuBinding;

struct GpuInitDesc {
  void* window;
  u64 native_display;
  u64 composition_surface;
  u32 offscreen;
  u32 composited;
  u32 width;   // pixels
  u32 height;  // pixels
  u8 thread_count;
  u32 vsync;
  const XrGpuBinding* xr_binding;
  u32 max_buffers;      // 0 means 2,048
  u32 max_textures;     // 0 means 16,384
  u32 sizing_count;     // 0 means 8, at most 16
  u32 frames_in_flight; // 1 to 3, otherwise 3
  char* error_text;
  u32 error_text_size;
  u64 reserve;
};

struct GpuDeviceInfo {
  char vendor_name[64];
  char adapter_name[128];
  char driver_version[64];
};

// The device record, or null after writing a reason into desc->error_text (empty when none).
GpuDevice* gpu_init(const GpuInitDesc* desc);
b32 gpu_has_device();
void gpu_set_swapchain_size(u32 width, u32 height);
void gpu_begin_frame();
void gpu_end_frame();
b32 gpu_device_lost();
const char* gpu_device_lost_reason();
void gpu_report_device_lost();
GpuDeviceInfo gpu_device_info();
u32 gpu_poll_pending_pipelines();
void gpu_pipeline_cache_save();
f64 gpu_frame_gpu_ms();
b32 gpu_vsync_active();
void gpu_set_present_unthrottled(u32 on);
