// The XR context and the pieces the runtime path, the simulator and the tests share.
#pragma once

#include "engine/xr/xr.h"
#include "lib/memory.h"

#define XR_ACTION_COUNT 22u
#define XR_PROFILE_COUNT 30u
#define XR_BINDING_COUNT 413u
#define XR_MAX_EXTENSIONS 48u
#define XR_DEFERRED_SPACES 8u
#define XR_MAX_REFRESH_RATES 16u
#define XR_SWAPCHAIN_CAPACITY 8u

// OpenXR session states as numbered by the standard.
enum XrSessionStateNumber : i32 {
  XR_STATE_NONE = 0,
  XR_STATE_IDLE = 1,
  XR_STATE_READY = 2,
  XR_STATE_SYNCHRONIZED = 3,
  XR_STATE_VISIBLE = 4,
  XR_STATE_FOCUSED = 5,
  XR_STATE_STOPPING = 6,
  XR_STATE_LOSS_PENDING = 7,
  XR_STATE_EXITING = 8,
};

enum XrEngineEvent : u32 {
  XR_EVENT_HEADSET_OFF = 0,
  XR_EVENT_HEADSET_ON = 1,
  XR_EVENT_FOCUS_LOST = 2,
  XR_EVENT_FOCUS_GAINED = 3,
  XR_EVENT_RUNTIME_RECENTER = 4,
  XR_EVENT_PROFILE_CHANGED = 5,
  XR_EVENT_LOSS_PENDING = 6,
  XR_EVENT_INSTANCE_LOSS = 7,
  XR_EVENT_RUNTIME_EXIT = 8,
};

// ---- tables ----------------------------------------------------------------------------------

struct XrActionRow {
  const char* name;
  u32 type;  // 1 boolean, 2 float, 3 two-axis, 4 pose, 100 vibration
  u32 button_bit;
  u32 axis_bit;
};

struct XrProfileRow {
  const char* path;
  u8 core_since_minor;  // 255: never core
  const char* extension;  // null: none
  i8 replacement;         // -1: none
  u8 kind;                // 1 controller, 2 hand
  u16 first_binding;
  u16 binding_count;
};

struct XrBindingRow {
  u8 action;
  u8 hands;  // bit 0 left, bit 1 right
  const char* path;
};

extern const XrActionRow k_xr_actions[XR_ACTION_COUNT];
extern const XrProfileRow k_xr_profiles[XR_PROFILE_COUNT];
extern const XrBindingRow k_xr_bindings[XR_BINDING_COUNT];
extern const char* const k_xr_hand_paths[2];

i32 xr_profile_index(const char* path);
void xr_profile_button_masks(u32 row, u32 hand, u32* buttons, u32* axes);
b32 xr_name_in_list(const char* name, const char* const* names, u32 count);
// Whether a profile row gets suggested bindings at OpenXR 1.minor with the enabled extensions.
b32 xr_profile_suggested(u32 row, u32 minor, const char* const* enabled, u32 enabled_count);
// The trigger (or squeeze) bit with its hysteresis: pressed at 0.75, held down to 0.6.
b32 xr_analog_pressed(b32 click, f32 value, b32 was_held);
// Final buttons, edges after the forced masks: bits limited to the available ones already.
void xr_buttons_apply(XrHandState* hand, u32 bits, u32 previous, u32 forced_down, u32 forced_up);
const char* xr_state_name(i32 state);
// The offset after recentering on a head pose (both orientation x, y, z, w then position).
void xr_recenter_pose(const f32 offset[7], const f32 head[7], f32 out[7]);
// Yaw about +Y then pitch about +X (radians).
void xr_yaw_pitch_quat(f32 yaw, f32 pitch, f32 out[4]);
void xr_quat_rotate(const f32 q[4], const f32 v[3], f32 out[3]);
b32 xr_mirror_map(u32 view_width, u32 view_height, u32 window_width, u32 window_height, f32 x, f32 y, f32 out[2]);

// The extension list for one API version (major * 1000 + minor), from the runtime's offered names.
struct XrExtensionChoice {
  const char* names[XR_MAX_EXTENSIONS];
  u32 count;
  b32 missing_required;
};
// The flags of the extension table, in table order.
enum XrExtensionFlag : u32 {
  XR_EXT_VULKAN_ENABLE2 = 0,
  XR_EXT_DEBUG_UTILS,
  XR_EXT_LOCAL_FLOOR,
  XR_EXT_COMPOSITION_DEPTH,
  XR_EXT_PERFORMANCE_SETTINGS,
  XR_EXT_DISPLAY_REFRESH_RATE,
  XR_EXT_COLOR_SPACE,
  XR_EXT_HEADLESS,
  XR_EXT_CONVERT_TIME,
  XR_EXT_HAND_TRACKING,
  XR_EXT_HAND_TRACKING_DATA_SOURCE,
  XR_EXT_FRAME_SYNTHESIS,
  XR_EXT_PASSTHROUGH,
  XR_EXT_FLAG_COUNT
};
extern const char* const k_xr_extension_names[XR_EXT_FLAG_COUNT];
void xr_extensions_select(u32 version, b32 headless, b32 debug_utils, const char* const* offered, u32 offered_count,
                          XrExtensionChoice* out, i32 flags[XR_EXT_FLAG_COUNT]);

// ---- the context -----------------------------------------------------------------------------

struct XrSwapchainSlot {
  u64 handle;
  u32 image_count;
  u32 acquired_index;
  u32 acquired;
  u32 ready;
  u32 has_content;
  u32 unused;
};

struct XrQuadSlot {
  u32 in_use;
  u32 width, height;
  u32 head_locked;
  u32 is_static;
  XrSwapchainSlot swapchain;
  u64 target;
  u32 acquired_this_frame;
  u32 submitted_this_frame;
  u32 rendered_once;
  u32 shown;
  f32 pose[7];
  f32 size[2];
  i32 order;
};

// One hand's 26 joints (the default joint set: palm 0, wrist 1, thumb 2-5, index 6-10, middle
// 11-15, ring 16-20, little 21-25), located each waited frame.
struct XrHandJoints {
  u32 tracked;            // palm, wrist and index tip valid
  u32 controller_driven;  // the data source reports a controller
  u32 valid_mask;
  u32 tracked_mask;
  f32 joints[26][7];  // orientation x, y, z, w; position x, y, z (application space)
  f32 radii[26];
};

struct XrRuntime;  // the OpenXR half (xr_openxr.cpp)

struct XrContext {
  Arena* arena;
  XrCreateDesc desc;
  XrRuntime* rt;  // null under the simulator
  XrGpuBinding binding;
  i32 failure_reason;  // XR_FAIL_*, 0 while none is known

  u32 view_count;
  u32 eye_width, eye_height;  // recommended per eye
  char system_name[64];

  // session
  i32 state;
  i32 running;
  i32 exit_requested;
  i32 ended;
  i32 lost_waiting;
  u64 next_retry_ns;
  i32 origin_kind;
  f32 recenter[7];  // the recenter offset: orientation, position
  i32 recentered;

  f32 refresh_rates[XR_MAX_REFRESH_RATES];
  u32 refresh_rate_count;
  f32 refresh_rate;

  // frame
  i32 frame_phase;  // 0 none, 1 waited, 2 begun
  i64 last_display_time;
  XrFrameState frame;
  u32 view_width, view_height;  // the view target's size
  u32 view_acquired;

  // input
  XrHandState hands[2];
  u32 forced_down[2], forced_up[2];
  u32 profiles_accepted;
  XrDebugPose debug_pose;
  i32 debug_pose_on;

  XrQuadSlot quads[XR_QUAD_COUNT];

  // the simulator
  struct {
    i32 session;
    i32 headset_off, focus_lost, runtime_exit, profile_none;
    f32 head_q[4];
    f32 head_p[3];
    f32 yaw, pitch;
    f32 move[3];
    f32 cursor[2];
    u32 cursor_valid;
    f32 trigger, squeeze;
    f32 yaw_change, pitch_change, distance_change;
    f32 hand_distance;
    u64 last_frame_ns;
    u64 view_target;
  } sim;
};

extern const XrGpuServices* g_xr_gpu;
extern b32 g_xr_instance_lost;

// The simulator (xr_sim.cpp).
b32 xr_sim_create(XrContext* xr);
b32 xr_sim_session_create(XrContext* xr);
void xr_sim_session_destroy(XrContext* xr);
void xr_sim_set_state(XrContext* xr, i32 state);
void xr_sim_poll(XrContext* xr);
b32 xr_sim_event(XrContext* xr, u32 event);
b32 xr_sim_wait_frame(XrContext* xr, XrFrameState* out);
void xr_sim_end_frame(XrContext* xr);
void xr_sim_profile_set(XrContext* xr, b32 on);
void xr_sim_recenter(XrContext* xr);
// Clock the simulator reads (monotonic ns); tests replace it.
extern u64 (*g_xr_sim_clock)();

// The debug head pose over the frame's views.
void xr_debug_pose_apply(XrContext* xr);

// The runtime (xr_openxr.cpp).
b32 xr_rt_create(XrContext* xr);
void xr_rt_destroy(XrContext* xr);
b32 xr_rt_session_create(XrContext* xr);
void xr_rt_session_destroy(XrContext* xr);
void xr_rt_poll(XrContext* xr);
void xr_rt_request_exit(XrContext* xr);
b32 xr_rt_wait_frame(XrContext* xr);
b32 xr_rt_begin_frame(XrContext* xr);
void xr_rt_end_frame(XrContext* xr);
b32 xr_rt_quad_swapchain_create(XrContext* xr, XrQuadSlot* q);
void xr_rt_quad_release(XrContext* xr, XrQuadSlot* q);
b32 xr_rt_quad_acquire(XrContext* xr, XrQuadSlot* q);
b32 xr_rt_recenter(XrContext* xr);
b32 xr_rt_inject_event(XrContext* xr, u32 event);
b32 xr_rt_has_instance(XrContext* xr);
b32 xr_rt_has_session(XrContext* xr);
const XrHandJoints* xr_rt_hand_joints(XrContext* xr, u32 hand);  // null without a runtime
b32 xr_rt_extension_on(XrContext* xr, u32 flag);                 // an XrExtensionFlag in use
u64 xr_rt_passthrough_capabilities(XrContext* xr);               // the system's, with XR_FB_passthrough
