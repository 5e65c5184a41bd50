// The XR subsystem as the engine shell calls it: creation, the session and its frame loop.
#pragma once

#include "base/base.h"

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

// ---- the simulator and the debug overrides (the engine's XR debug commands) ----------------

// One frame of the desktop simulator's motion and buttons (44 bytes).
struct XrSimInput {
  f32 move_x, move_y, move_z;
  f32 look_yaw, look_pitch;
  f32 pointer_x, pointer_y;  // in the mirror view
  u32 pointer_in_view;
  f32 trigger;
  f32 grip;
  f32 scroll;
};
static_assert(sizeof(XrSimInput) == 44, "simulator input record");

struct XrPose {
  f32 position[3];
  f32 yaw, pitch;  // degrees
};

#define XR_EVENT_COUNT 9u

void xr_sim_input(XrContext* xr, const XrSimInput* input);
b32 xr_mirror_point_to_view(XrContext* xr, u32 window_width, u32 window_height, f32 x, f32 y, f32 view_point[2]);
b32 xr_input_replay_active(XrContext* xr);
// "x,y,z[,yaw[,pitch]]"; false for anything else.
b32 xr_parse_pose(const char* text, u32 len, XrPose* out);
void xr_debug_set_pose(XrContext* xr, const XrPose* pose);  // null clears the override
u32 xr_button_from_name(const char* text, u32 len);      // 0 when unknown
void xr_debug_set_buttons(XrContext* xr, u32 hand, u32 bit, b32 down);
void xr_debug_clear_buttons(XrContext* xr);
b32 xr_recenter_space(XrContext* xr);
const char* xr_event_name(u32 index);  // null past the last
b32 xr_debug_inject_event(XrContext* xr, u32 index);
