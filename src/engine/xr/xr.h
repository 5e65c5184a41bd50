// The XR subsystem as the engine shell calls it: creation, the session and its frame loop, quad
// layers, the desktop simulator and the debug hooks. Main thread only.
#pragma once

#include "base/base.h"

struct XrContext;

#define XR_FAIL_NO_RUNTIME 1
#define XR_FAIL_NO_HEADSET 2
#define XR_FAIL_OTHER 3

// A null descriptor counts as all zero.
struct XrCreateDesc {
  const char* app_name;  // null: "qn"
  i32 origin;            // 0 automatic, 1 eye-level LOCAL, 2 STAGE when offered
  i32 no_depth;          // no depth swapchain
  f32 render_scale;      // multiplies the recommended view size; 0 or 1 keep it
  i32 debug_utils;       // XR_EXT_debug_utils and the messenger
  i32 openxr_1_0_only;   // skip the 1.1 attempt
  i32 headless;          // no graphics binding (XR_MND_headless)
  i32 simulator;         // the desktop simulator in place of a runtime
  i32* out_reason;       // XR_FAIL_* when xr_create returns null
};

// What gpu_init makes its Vulkan instance and device through when the runtime dictates them
// (XR_KHR_vulkan_enable2). Kind 0 counts as absent.
struct XrGpuBinding {
  i32 kind;  // 3 Vulkan
  XrContext* context;
  // vkCreateInstance through the runtime: create_info is a VkInstanceCreateInfo*, get_proc the
  // application's vkGetInstanceProcAddr; writes the VkInstance and the VkResult. False on an XR failure.
  b32 (*create_instance)(XrContext* xr, const void* create_info, void* get_proc, u64* instance, i32* vk_result);
  // The VkPhysicalDevice the runtime requires for that instance.
  b32 (*graphics_device)(XrContext* xr, u64 instance, u64* physical);
  // vkCreateDevice through the runtime: create_info is a VkDeviceCreateInfo*.
  b32 (*create_device)(XrContext* xr, const void* create_info, void* get_proc, u64 physical, u64* device,
                       i32* vk_result);
  u32 min_api_version;  // VK_MAKE_API_VERSION form of the runtime's lowest supported Vulkan
  u32 max_api_version;
};

// A view of the frame: orientation x, y, z, w; position x, y, z (metres); field of view
// left, right, up, down (radians).
struct XrView {
  f32 orientation[4];
  f32 position[3];
  f32 fov[4];
};

struct XrFrameState {
  i64 predicted_display_time;    // ns, runtime clock
  i64 predicted_display_period;  // ns
  f32 frame_delta;               // seconds
  u32 should_render;
  u32 views_valid;
  u32 recentered;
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
b32 xr_wait_frame(XrContext* xr, XrFrameState* out);
void xr_begin_frame(XrContext* xr);
void xr_end_frame(XrContext* xr);
const XrFrameState* xr_frame_state(XrContext* xr);
void xr_request_exit(XrContext* xr);
void xr_draw_mirror(XrContext* xr, u32 width, u32 height);

// ---- quad layers ---------------------------------------------------------------------------

#define XR_QUAD_COUNT 8u

struct XrQuadDesc {
  i32 width, height;  // pixels
  i32 head_locked;    // placed in the VIEW space
  i32 is_static;      // rendered once, then re-submitted
};

// The slot 0..7, or -1.
i32 xr_quad_create(XrContext* xr, const XrQuadDesc* desc);
// The GpuRenderTarget handle (gen << 32 | idx) to render into this frame, or 0.
u64 xr_quad_acquire(XrContext* xr, i32 index);
// pose: orientation x, y, z, w and position x, y, z; size: metres.
void xr_quad_submit(XrContext* xr, i32 index, const f32 pose[7], const f32 size[2], i32 order);
void xr_quad_destroy(XrContext* xr, i32 index);

// ---- the GPU services XR uses ----------------------------------------------------------------

// One colour or depth image of a runtime swapchain.
struct XrGpuImage {
  u64 unused;
  u64 image;  // VkImage
  u32 width, height, layers, unused2;
};

// The GPU layer installs these when its device exists (XR sits below it); render targets are
// GpuRenderTarget handles as gen << 32 | idx.
struct XrGpuServices {
  u64 (*make_target)(const char* name, u32 width, u32 height, u32 views, b32 depth);
  u64 (*make_xr_target)(const XrGpuImage* colors, u32 color_count, const XrGpuImage* depths, u32 depth_count);
  void (*destroy_target)(u64 target);
  void (*wait_idle)();
  u32 (*max_view_count)();
  void (*image_acquired)(u64 target, u32 color_index, u32 depth_index);
  b32 (*images_pending)();
  void (*queue_bracket)(u32 marker);  // 1 before, 0 after a runtime call that may use the queue
  // The device's XR binding: VkInstance, VkPhysicalDevice, VkDevice, queue family and index;
  // false unless the device was made through XR.
  b32 (*graphics_binding)(u64* instance, u64* physical, u64* device, u32* queue_family, u32* queue_index);
  u32 (*color_vk_format)();  // VK_FORMAT_R8G8B8A8_SRGB
  u32 (*depth_vk_format)();  // VK_FORMAT_D32_SFLOAT
  // The adapter's UUID of a VkPhysicalDevice; false when the device cannot say.
  b32 (*device_uuid)(u64 physical, u8 out[16]);
};
// Null removes them (the device is gone).
void xr_gpu_services_set(const XrGpuServices* services);

// ---- the simulator and the debug overrides (the engine's XR debug commands) ----------------

// One frame of the desktop simulator's motion and buttons (44 bytes).
struct XrSimInput {
  f32 move_x, move_y, move_z;  // m/s in the head's yaw frame (x right, y up, z back)
  f32 look_yaw, look_pitch;    // radians to add
  f32 pointer_x, pointer_y;    // -1..1 over the view, y up
  u32 pointer_in_view;
  f32 trigger;
  f32 grip;
  f32 scroll;  // metres to add to the hand distance
};
static_assert(sizeof(XrSimInput) == 44, "simulator input record");

// A forced head pose: orientation x, y, z, w; position (metres); eye distance (0 or less: 0.064);
// field of view left, right, up, down (all zero: none given).
struct XrDebugPose {
  f32 orientation[4];
  f32 position[3];
  f32 eye_distance;
  f32 fov[4];
};

#define XR_EVENT_COUNT 9u

enum XrButton : u32 {
  XR_BUTTON_TRIGGER = 1,
  XR_BUTTON_TRIGGER_TOUCH = 2,
  XR_BUTTON_SQUEEZE = 4,
  XR_BUTTON_SQUEEZE_TOUCH = 8,
  XR_BUTTON_STICK = 16,
  XR_BUTTON_STICK_TOUCH = 32,
  XR_BUTTON_PAD = 64,
  XR_BUTTON_PAD_TOUCH = 128,
  XR_BUTTON_PRIMARY = 256,
  XR_BUTTON_PRIMARY_TOUCH = 512,
  XR_BUTTON_SECONDARY = 1024,
  XR_BUTTON_SECONDARY_TOUCH = 2048,
  XR_BUTTON_THUMBREST_TOUCH = 4096,
  XR_BUTTON_MENU = 8192,
  XR_BUTTON_PINCH_READY = 16384,
};

// One hand's input of the last waited frame.
struct XrHandState {
  f32 grip_pose[7];  // orientation x, y, z, w; position x, y, z (application space)
  f32 aim_pose[7];
  u32 grip_valid, aim_valid;
  f32 trigger, squeeze;
  f32 thumbstick[2], trackpad[2];
  u32 buttons, pressed, released;
  u32 available_buttons, available_axes;
  u32 profile_kind;  // 0 none, 1 controller, 2 hand, 3 simulated controller
  i32 profile_row;   // -1 none
};
const XrHandState* xr_hand_state(XrContext* xr, u32 hand);  // 0 left, 1 right; null otherwise

void xr_sim_input(XrContext* xr, const XrSimInput* input);
b32 xr_mirror_point_to_view(XrContext* xr, u32 window_width, u32 window_height, f32 x, f32 y, f32 view_point[2]);
b32 xr_input_replay_active(XrContext* xr);
// "x,y,z[,yaw[,pitch]]" (degrees); false for anything else.
b32 xr_parse_pose(const char* text, u32 len, XrDebugPose* out);
void xr_debug_set_pose(XrContext* xr, const XrDebugPose* pose);  // null clears the override
u32 xr_button_from_name(const char* text, u32 len);            // 0 when unknown
void xr_debug_set_buttons(XrContext* xr, u32 hand, u32 bit, b32 down);
void xr_debug_clear_buttons(XrContext* xr);
b32 xr_recenter_space(XrContext* xr);
const char* xr_event_name(u32 index);  // null past the last
b32 xr_debug_inject_event(XrContext* xr, u32 index);
