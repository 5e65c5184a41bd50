// XR as long as this build has no OpenXR binding: no runtime, no session, nothing in flight.
#include "engine/xr/xr.h"

#include <stdlib.h>
#include <string.h>

// Answers every XR call as if no headset software were installed, without ever reading the context
// argument. Creation stores a failure reason, if the caller gave a place for it, and returns null;
// session and frame queries then give answers that fit a null context, with xr_session_ended as
// the one that says 1. The pose parser and the event name lookup do real work, since they depend
// on nothing but their arguments.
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

// The simulator and the debug overrides: nothing to drive, so overrides are refused where the
// caller can tell, and the texts the commands check are answered as the runtime would.
void xr_sim_input(XrContext*, const XrSimInput*) {}
b32 xr_mirror_point_to_view(XrContext*, u32, u32, f32, f32, f32 view_point[2]) {
  // Written despite the refusal, so the caller's point is never left uninitialised.
  view_point[0] = view_point[1] = 0.0f;
  return 0;
}
b32 xr_input_replay_active(XrContext*) { return 0; }

// Reads three to five comma-separated numbers; those left out stay 0, so "1,2,3" gives {1,2,3}, 0,
// 0. out is written only on success.
b32 xr_parse_pose(const char* text, u32 len, XrPose* out) {
  f32 v[5] = {};
  u32 count = 0, i = 0;
  while (count < 5) {
    u32 start = i;
    while (i < len && text[i] != ',') i++;
    if (i == start) return 0;
    char part[48];
    // strtof needs a terminator that text may lack, hence the copy, which holds at most 47
    // characters.
    if (i - start >= sizeof part) return 0;
    memcpy(part, text + start, i - start);
    part[i - start] = 0;
    char* end = nullptr;
    v[count++] = strtof(part, &end);
    // Rejects leftovers: "1.5m" stops at the m.
    if (!end || *end) return 0;
    if (i == len) break;
    i++;  // the comma
    if (i == len) return 0;
  }
  // A sixth field leaves i short of len.
  if (i != len || count < 3) return 0;
  *out = XrPose{{v[0], v[1], v[2]}, v[3], v[4]};
  return 1;
}

void xr_debug_set_pose(XrContext*, const XrPose*) {}
u32 xr_button_from_name(const char*, u32) { return 0; }
void xr_debug_set_buttons(XrContext*, u32, u32, b32) {}
void xr_debug_clear_buttons(XrContext*) {}
b32 xr_recenter_space(XrContext*) { return 0; }

const char* xr_event_name(u32 index) {
  static const char* const k_names[XR_EVENT_COUNT] = {"headset_off",      "headset_on",      "focus_lost",
                                                      "focus_gained",     "runtime_recenter", "profile_changed",
                                                      "loss_pending",     "instance_loss",   "runtime_exit"};
  return index < XR_EVENT_COUNT ? k_names[index] : nullptr;
}
b32 xr_debug_inject_event(XrContext*, u32) { return 0; }
