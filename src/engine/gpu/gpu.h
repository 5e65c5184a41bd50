// The GPU core on Vulkan 1.3: the device and its capabilities,
// the frame lifecycle, the swapchain or the headless back buffers, device loss and diagnostics.
// GPU memory is declared in gpu_memory.h. Main thread only unless
// a function says otherwise.
#pragma once

#include "base/base.h"

struct GpuDevice;  // the GPU state record (gpu_internal.h)
struct XrGpuBinding;

// ---- handles: gen << 32 | idx; an all-zero handle names no object --------------------------
struct GpuBuffer {
  u32 idx;
  u32 gen;
};
struct GpuTexture {
  u32 idx;
  u32 gen;
};

enum GpuArchitecture : u32 {
  GPU_ARCH_UNKNOWN = 0,
  GPU_ARCH_DISCRETE = 1,
  GPU_ARCH_UNIFIED = 2,
  GPU_ARCH_SOFTWARE = 3,
};

enum GpuSamplerType : u32 {
  GPU_SAMPLER_LINEAR = 0,
  GPU_SAMPLER_LINEAR_CLAMP = 1,
  GPU_SAMPLER_NEAREST = 2,
  GPU_SAMPLER_NEAREST_CLAMP = 3,
  GPU_SAMPLER_ANISO = 4,
};

// What the engine shell fills; a zero field means the default.
struct GpuInitDesc {
  void* window;               // SDL_Window* made with SDL_WINDOW_VULKAN; null for none
  u64 composition_surface;    // not on Linux: a non-zero value fails at the create step
  u32 headless_back_buffers;  // no window: three offscreen R8G8B8A8 back buffers of width x height
  u32 composition_visual;     // not on Linux (fails like composition_surface)
  u32 width;                  // pixels
  u32 height;                 // pixels
  u32 vsync;
  const XrGpuBinding* xr_binding;  // kind 3: the instance and device are made through the XR runtime
  u32 max_buffers;             // 0 means 2,048
  u32 max_textures;            // 0 means 16,384
  u32 max_pipelines;           // 0 means 256
  u32 max_render_targets;      // 0 means 256
  u32 max_compute_pipelines;   // 0 means 256
  u32 max_pending_uploads;     // 0 means 512
  u32 max_releases_per_frame;  // 0 means 512
  u64 upload_ring_size;        // 0 means 64 MiB
  u32 max_anisotropy;          // 0 gives 8, above 16 gives 16
  u32 frames_in_flight;        // 1 to 3, otherwise 3
  char* error_text;            // user-facing failure text; may be null
  u32 error_text_capacity;     // bytes in error_text (the shell gives 512)
  u32 simulate_swapchain_unavailable;  // swapchain creation fails with VK_ERROR_SURFACE_LOST_KHR

};

// Copied out by gpu_device_info; all zero without a device.
struct GpuDeviceInfo {
  char backend[16];         // "vulkan"
  char vendor_name[32];     // gpu_vendor_name(vendor_id)
  char adapter_name[64];    // VkPhysicalDeviceProperties::deviceName, trimmed
  char driver_version[64];  // "%.%.%.%" of the driver version's four parts
  u32 vendor_id;
  u32 device_id;
  u32 architecture;  // GpuArchitecture
  u64 video_memory;  // device-local heaps; host heaps added on a unified-memory device
};

struct GpuSwapchainConventions {
  u32 origin_bottom_left;  // 0: top-left origin (kept by a negative viewport height)
  u32 depth_zero_to_one;   // 1
};

// ---- device and capabilities -------------------------------------------------
// The state record on success (non-null means true); null after logging the reason and writing
// the user-facing text into error_text.
GpuDevice* gpu_init(const GpuInitDesc* desc);
// Releases everything gpu_init made, in reverse order (the full shutdown with its leak report comes later).
void gpu_shutdown();
b32 gpu_has_device();
GpuDeviceInfo gpu_device_info();
const char* gpu_vendor_name(u32 vendor_id);
u64 gpu_max_buffer_bytes();
// The largest range a storage binding covers (a buffer the programs read whole is no larger).
u64 gpu_max_storage_buffer_bytes();
u32 gpu_max_frames_in_flight();
u32 gpu_max_storage_bindings();
u32 gpu_max_view_count();
// Viewports one pipeline may use (selected by gl_ViewportIndex); 1 without multi-viewport.
u32 gpu_max_viewports();
b32 gpu_supports_float32_filtering();
// Bit n set when GpuDepthFormat n can be sampled with linear filtering; 0 without a device.
u32 gpu_filterable_depth_formats();
// The largest 2D texture side the device makes; 0 without a device.
u32 gpu_max_texture_2d_size();
u64 gpu_frame_index();
u32 gpu_refresh_interval();
// The shader model the device reports (major * 16 + minor), the floor check's answer.
u32 gpu_shader_model();
u32 gpu_max_anisotropy();
// The deadline of a frame-fence wait in ms: 5,000, or 600,000 on a software adapter.
u32 gpu_fence_deadline_ms();

// ---- frames ------------------------------------------------------------------
// False when no frame began: no device, a lost device, or a frame-fence wait given up because the
// wait interrupt answered true.
b32 gpu_begin_frame();
void gpu_end_frame();
void gpu_wait_fence(u64 value);
void gpu_wait_idle();
// The wait interrupt (the shell passes its quit request): the frame begin's fence waits ask it
// between slices and give up when it answers true; with it true the shutdown gives the GPU queue and
// the pipeline compile workers a grace of GPU_SHUTDOWN_GRACE_MS and leaves what still runs then to
// the end of the process. Null: waits are never interrupted.
#define GPU_SHUTDOWN_GRACE_MS 750u
typedef b32 (*GpuWaitInterrupt)();
void gpu_set_wait_interrupt(GpuWaitInterrupt interrupted);
b32 gpu_wait_interrupted();
u32 gpu_frame_slot();
b32 gpu_in_frame();
u64 gpu_last_frame_fence();
u64 gpu_completed_frame_fence();

// ---- swapchain ---------------------------------------------------------------
void gpu_set_swapchain_size(u32 width, u32 height);
b32 gpu_resize_swapchain(u32 width, u32 height);
void gpu_ensure_composition_size(u32 width, u32 height);
void gpu_set_composition_transform(f32 x, f32 y, u32 visible_width, u32 visible_height);
b32 gpu_set_vsync(b32 on);
b32 gpu_set_swap_interval(u32 interval);
u32 gpu_swap_interval();
void gpu_set_max_frames_in_flight(u32 frames);
void gpu_set_present_unthrottled(u32 on);
b32 gpu_vsync_active();
GpuSwapchainConventions gpu_swapchain_conventions();
// The timing of window presents, for frame pacing and the embedded present count.
struct GpuPresentTiming {
  u64 time_ns;     // the newest one: when the display showed it (displayed = 1), else when its present call returned
  u64 refresh_ns;  // the display's refresh period as the driver reports it, 0 when it does not
  u32 sequence;    // presents so far whose time is known; 0 before the first
  u32 displayed;   // 1 when the driver reports present times (VK_GOOGLE_display_timing)
};
GpuPresentTiming gpu_present_timing();
u32 gpu_back_buffer_index();
void gpu_swapchain_size(u32* width, u32* height);

// ---- device loss and diagnostics ---------------------------------------------
b32 gpu_device_lost();
const char* gpu_device_lost_reason();
void gpu_report_device_lost();
// The VkResult's name ("VK_ERROR_DEVICE_LOST"), "unknown" outside the table.
const char* gpu_result_name(i32 result);
// A plain-language sentence for the VkResult, or null.
const char* gpu_result_text(i32 result);
b32 gpu_fault_reports_enabled();
// Records one marker on the frame list while fault reports are on (null text = "unnamed").
void gpu_fault_marker(const char* text);
u32 gpu_fault_marker_count(u32 slot);

// ---- what the engine shell calls at frame begin and exit ---------------------------------------
// Background compiles still running (finished ones are collected).
u32 gpu_poll_pending_pipelines();
// On: pipelines asked for a background compile are compiled when they are made, so no frame's
// picture depends on when a background compile ends (for reproducible runs, e.g. --fixed-dt).
void gpu_set_compile_at_once(b32 on);
// Writes the pipeline cache file now (the shell calls it once at exit while the device exists).
void gpu_pipeline_cache_save();
// GPU milliseconds of the last resolved frame (three frames old).
f64 gpu_frame_gpu_ms();

// Textures, render targets, barriers and copies.
#include "engine/gpu/gpu_texture.h"
// Pipelines, passes and command recording: engine/gpu/gpu_pipeline.h (included on its own, since
// the UI still carries a copy of GpuBindings until it includes that header).
// Timers and frame statistics.
#include "engine/gpu/gpu_timer.h"
// The temporal upscaler (not available: DLSS is not built here).
#include "engine/gpu/gpu_upscaler.h"
// XR render targets.
#include "engine/gpu/gpu_xr.h"
