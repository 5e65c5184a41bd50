// Services of subsystems that this build does not contain yet: the GPU core, the asset system,
// the video recorder and XR. Each answers as the unavailable subsystem does: no device, no
// recorder, no runtime, nothing in flight. None of them reports a success it did not have.
#include <string.h>

#include "engine/assets/asset.h"
#include "engine/gpu/gpu.h"
#include "engine/video/video_record.h"
#include "engine/xr/xr.h"
#include "os/os.h"

// ---- GPU core: no device can be created ---------------------------------------------------

GpuDevice* gpu_init(const GpuInitDesc* desc) {
  static const char reason[] = "this build has no GPU layer";
  if (desc && desc->error_text && desc->error_text_size) {
    u32 n = sizeof reason < desc->error_text_size ? (u32)sizeof reason : desc->error_text_size;
    memcpy(desc->error_text, reason, n);
    desc->error_text[n - 1] = 0;
  }
  return nullptr;
}
b32 gpu_has_device() { return 0; }
void gpu_set_swapchain_size(u32, u32) {}
void gpu_begin_frame() {}
void gpu_end_frame() {}
b32 gpu_device_lost() { return 0; }
const char* gpu_device_lost_reason() { return ""; }
void gpu_report_device_lost() {}
GpuDeviceInfo gpu_device_info() { return GpuDeviceInfo{}; }
u32 gpu_poll_pending_pipelines() { return 0; }
void gpu_pipeline_cache_save() {}
f64 gpu_frame_gpu_ms() { return 0.0; }
b32 gpu_vsync_active() { return 0; }
void gpu_set_present_unthrottled(u32) {}

// ---- asset system: no engine types yet, no shared GPU defaults ----------------------------

void engine_register_types() {}
void asset_loaders_init() {}
void asset_loaders_shutdown() {}

// ---- video recorder: recordings cannot start ----------------------------------------------

VideoRecorder* video_record_begin(const VideoRecordDesc*, AudioSystem*, u32) {
  QN_LOG_ERROR("video", "video_record: this build has no video recorder");
  return nullptr;
}
void video_record_frame(VideoRecorder*, f32) {}
b32 video_record_save(VideoRecorder*, const char*, f32) { return 0; }
b32 video_record_stopped(VideoRecorder*) { return 1; }
void video_record_end(VideoRecorder*) {}

// ---- XR: no runtime -----------------------------------------------------------------------

XrContext* xr_create(const XrCreateDesc* desc) {
  if (desc && desc->failure_reason) *desc->failure_reason = XR_FAIL_NO_RUNTIME;
  return nullptr;
}
const XrGpuBinding* xr_gpu_binding(XrContext*) { return nullptr; }
b32 xr_session_create(XrContext*) { return 0; }
void xr_session_destroy(XrContext*) {}
void xr_destroy(XrContext*) {}
void xr_poll_events(XrContext*) {}
b32 xr_session_ended(XrContext*) { return 1; }
b32 xr_instance_lost() { return 0; }
b32 xr_session_running(XrContext*) { return 0; }
b32 xr_is_simulator(XrContext*) { return 0; }
b32 xr_frame_begun(XrContext*) { return 0; }
b32 xr_wait_frame(XrContext*, u32) { return 0; }
void xr_begin_frame(XrContext*) {}
void xr_end_frame(XrContext*) {}
XrFrameState xr_frame_state(XrContext*) { return XrFrameState{}; }
void xr_request_exit(XrContext*) {}
void xr_draw_mirror(XrContext*, u32, u32) {}
