// XR as long as this build has no OpenXR binding: no runtime, no session, nothing in flight.
#include "engine/xr/xr.h"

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
