// The XR subsystem as the engine shell calls it: creation, the session and its frame loop.
#pragma once

#include "lib/base.h"

struct XrContext;
struct XrGpuBinding;

#define XR_FAIL_NO_RUNTIME 1u
#define XR_FAIL_NO_HEADSET 2u

struct XrCreateDesc {
  const char* app_title;
  u32 flags;  // 2 or 0
  u32 setting_u32;
  f32 setting_f32;
  u32 zero[3];
  u32 simulator;
  u32* failure_reason;  // 1 no runtime, 2 no headset, other values: the runtime failed
};

struct XrView {
  f32 orientation[4];  // x, y, z, w
  f32 position[3];
};

struct XrFrameState {
  u32 valid;
  f32 frame_delta;  // seconds
  u32 view_count;
  XrView views[2];
};

// The context, or null with the reason written.
XrContext* xr_create(const XrCreateDesc* desc);
const XrGpuBinding* xr_gpu_binding(XrContext* xr);
b32 xr_session_create(XrContext* xr);
void xr_session_destroy(XrContext* xr);
void xr_destroy(XrContext* xr);
void xr_poll_events(XrContext* xr);
b32 xr_session_ended(XrContext* xr);
b32 xr_instance_lost();
b32 xr_session_running(XrContext* xr);
b32 xr_is_simulator(XrContext* xr);
b32 xr_frame_begun(XrContext* xr);
b32 xr_wait_frame(XrContext* xr, u32 flags);
void xr_begin_frame(XrContext* xr);
void xr_end_frame(XrContext* xr);
XrFrameState xr_frame_state(XrContext* xr);
void xr_request_exit(XrContext* xr);
void xr_draw_mirror(XrContext* xr, u32 width, u32 height);
