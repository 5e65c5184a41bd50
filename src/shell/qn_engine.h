// The engine context, the app hooks and the app configuration; start-up, the frame, shutdown,
// frame pacing and the process-wide engine state that the main loop and the services read.
#pragma once

#include "base/base.h"
#include "engine/core/input.h"

// ---- start-up record ----------------------------------------------------------------------

enum QnGraphicsMode : u32 {
  QN_GRAPHICS_WINDOW = 0,
  QN_GRAPHICS_OFFSCREEN = 1,
  QN_GRAPHICS_NONE = 2,
};

enum QnXrMode : u32 {
  QN_XR_OFF = 0,
  QN_XR_REQUIRED = 1,
  QN_XR_OPTIONAL = 2,
};

#define QN_PACING_STEADY 1u
#define QN_LANE_TEMP_RESERVE_DEFAULT 0x20000000u  // what the process entry passes (512 MiB)
#define QN_LANE_TEMP_RESERVE_FALLBACK 0x4000000u  // when neither the app nor the entry gives one

// What the process entry hands to qn_init.
struct QnInitDesc {
  void* window;  // the game window (an SDL_Window*), null in the other modes
  u64 native_display;
  u64 composition_surface;
  u32 composited;
  u32 width, height;  // window units
  f32 pixel_ratio;    // device pixels per window unit
  f32 insets[4];
  u32 vsync;
  u32 lane_temp_reserve;  // bytes
  u32 graphics_mode;      // QnGraphicsMode
  u32 max_textures;
  u32 max_buffers;
  void* app_state_memory;  // null: the engine allocates the app state
};

// ---- engine context -----------------------------------------------------------------------

#define QN_REGISTRY_CAPACITY 64u

struct QnSystemEntry {
  u32 name_hash;  // FNV-1a 32 of the name
  void* pointer;
};

struct QnContext {
  f32 dt;           // this frame's time step, seconds
  f32 time;         // sum of the previous frames' dt
  u32 frame_index;  // frames completed before this one
  u32 width, height;  // window units
  f32 render_pixel_ratio;
  f32 insets[4];  // second, first, fourth, third of the order qn_resize receives them
  QnInputSnapshot input;
  void* app_state;
  u64 app_state_size;
  u64 native_display;
  QnSystemEntry registry[QN_REGISTRY_CAPACITY];
  u32 registry_count;
  u32 focused;
  u32 graphics_mode;
  const u8* key_labels;  // 85 bytes indexed by QnKey; null until the first frame
};

// The app's compile-time descriptor; every field left 0 takes the engine default.
struct QnAppConfig {
  const char* title;
  i32 width, height;
  i32 vsync;
  f32 frame_interval_ms;
  u32 graphics;
  u32 max_textures;
  u32 max_buffers;
  u32 lanes;
  u32 lane_temp_reserve;
  u32 gpu_sizing_count;
  u32 frames_in_flight;
  u32 pacing;
  f32 frame_rate;
  u32 studio_app;
  f32 max_dpr;
  u32 max_pixels;
  u32 xr;
  u32 xr_no_mirror;
  u32 log_info_to_stderr;
  u32 log_errors_only;
  u32 embed_run_hidden;
  u32 xr_setting_u32;
  f32 xr_setting_f32;
  u32 xr_setting_flag;
  u32 host_buffer_size;
  u8 project_xr;
  u8 splash_stamp;
};

struct QnHostSchemaEntry;
struct QnHostMessage;
struct QnHostChannel;
struct QnProgress;

// ---- app hooks (provided by the app) ------------------------------------------------------

extern const QnAppConfig qn_app_config;
void app_register_types();
const QnHostSchemaEntry* app_host_schema(u32* count);
u64 app_state_size();
void app_init(QnContext* ctx);
void app_frame(QnContext* ctx);
void app_shutdown(QnContext* ctx);
// Optional hooks of an app with a host channel (the engine's defaults do nothing and hash 0).
void app_host_message(void* user, const QnHostMessage* message);
u64 app_host_schema_hash();
// Optional: the app's own flags for --help, one line each ("  --flag  what it does\n"). An app
// without it gets the engine's list only.
__attribute__((weak)) const char* app_help_text();

// ---- command line and start-up settings ---------------------------------------------------

// Start-up settings, filled by flag validation before qn_init.
struct QnStartupSettings {
  const char* title;
  i32 width, height;  // window units
  u32 vsync;
  u64 default_interval_ns;
  u64 max_fps_interval_ns;  // 0 without --max-fps
  u32 graphics_mode;
  b32 size_from_flag;  // a valid --window-size set width and height: it wins over the saved placement
};

// The checked UTF-8 arguments; index 0 is the program. Every flag query reads this copy.
void qn_set_command_line(i32 argc, char** argv);
b32 qn_has_flag(const char* flag);
const char* qn_flag_value(const char* flag);
// Makes the relative file values of --replay and --record-video absolute against the current
// folder; the entry calls it before it moves into the data folder.
void qn_anchor_path_flags();
QnStartupSettings* qn_startup_settings();
// Validates the command line against the given config (qn_validate_flags uses qn_app_config).
b32 qn_validate_flags_for(const QnAppConfig* config);
b32 qn_validate_flags();
// --help: the modes and the engine's flags, then the app's (app_help_text), to standard output.
void qn_print_help(const char* program);
// The four tile numbers of --window-tile: column, row, columns, rows.
b32 qn_window_tile_parse(u32 tile[4]);
// Exits with code 1 when the processor lacks a required feature.
void qn_cpu_gate(b32 show_box);
// The CPUID test alone: leaf 1 ECX and leaf 0x80000001 ECX.
b32 qn_cpu_features_ok(u32 leaf1_ecx, u32 ext_ecx);

// ---- engine ------------------------------------------------------------------------------

b32 qn_init(const QnInitDesc* desc);
// The host channel (null unless the app declares a schema) and the progress channel's state.
QnHostChannel* qn_host_channel();
const QnProgress* qn_progress();
void qn_frame(f32 dt);
void qn_shutdown();
void qn_resize(u32 width, u32 height, f32 ratio, const f32 insets[4]);
void qn_keyboard_read_layout();
const u8* qn_key_labels();

QnContext* qn_context();
void qn_system_register(const char* name, void* pointer);
void* qn_system_find(const char* name);

// Any thread, also a signal handler: sets the sticky quit request.
void qn_request_quit();
void qn_quit();
u32 qn_quit_requested();
u32 qn_running();
i32 qn_exit_code();
void qn_set_exit_code(i32 code);
u32 qn_frames_done();
u32 qn_has_gpu();
// 1 while a running XR session other than the simulator paces the frames.
u32 qn_xr_pacing();

struct QnWindowMetrics {
  u32 width, height;
  f32 render_pixel_ratio;
  f32 device_pixel_ratio;
  f32 insets[4];  // as qn_resize received them
};
void qn_window_metrics(QnWindowMetrics* out);

struct QnHitRegion {
  f32 x, y, width, height;  // window units
  u32 kind;
};
#define QN_HIT_REGION_CAPACITY 32u
void qn_window_set_hit_regions(const QnHitRegion* regions, u32 count);
u32 qn_window_hit_region_count();
const QnHitRegion* qn_window_hit_regions();

u32 qn_window_is_fullscreen();
// Cursor capture of the window (main thread); the input module's pointer-capture controller drives it.
void qn_set_cursor_captured(b32 on);
u32 qn_cursor_is_captured();
f32 qn_fixed_dt();
// Whether the app draws the frame of this index: every frame, but one in N with --draw-every N
// (a test's long run, whose every frame still steps the simulation).
b32 qn_frame_drawn(u64 frame_index);
f32 qn_capped_dpr(f32 ratio, u32 width, u32 height);
void qn_set_dpr_caps(f32 max_dpr, u32 max_pixels);

// Thread mains of the lane threads (entry: the lane's ThreadContext).
void qn_app_lane_main(void* entry);
void qn_serving_lane_main(void* entry);
b32 qn_fixed_dt_hold();
b32 qn_loads_in_flight();
void qn_device_lost_shutdown();
void qn_xr_required_failure(const char* reason);

// Focus as the window or the editor reports it (1 at start).
void qn_set_focused(u32 focused);
u32 qn_focused();

// ---- frame pacing ------------------------------------------------------------------------

// The clock pacing reads and sleeps on; tests give their own.
struct QnPaceClock {
  u64 (*now_ns)(void* user);
  void (*sleep_us)(void* user, u64 us);
  void (*spin_pause)(void* user);
  void* user;
};
// Null restores the OS clock.
void qn_pace_set_clock(const QnPaceClock* clock);
// The interval of one iteration: the --max-fps interval when set, else the larger of the cap
// interval and (window mode ? 0 : the default interval). 0 means no pacing.
u64 qn_pace_interval(u32 window_mode);
// The pacing step of the main loop (main thread only).
void qn_pace_next(u32 window_mode);
void qn_pace_reset();
u64 qn_pace_last_deadline();
u64 qn_pace_slept_frames();
void qn_set_frame_rate(f32 rate);
f32 qn_get_frame_rate();
u64 qn_frame_rate_cap_interval();
u32 qn_frame_rate_cap_changes();
struct QnRefreshRate {
  f32 rate;     // hertz of the window's display, 0 when unknown
  f32 highest;  // the highest known rate
};
QnRefreshRate qn_display_refresh_rate();
void qn_pace_set_window(void* window);
// Resets the STEADY governor; enabled with QnAppConfig pacing = QN_PACING_STEADY.
void qn_steady_reset(u32 enabled);
void qn_steady_pacing_step();
// What the STEADY governor reads from the present path; the GPU layer's by default, tests give
// their own. The governor's clock is the pacing clock.
struct GpuPresentTiming;
struct QnPresentClock {
  b32 (*vsync_active)(void* user);
  b32 (*set_swap_interval)(void* user, u32 interval);
  GpuPresentTiming (*present_timing)(void* user);
  f64 (*gpu_frame_ms)(void* user);  // GPU time of the last finished frame, 0 when unknown
  f32 (*refresh_rate)(void* user);  // the OS's rate for the window's display, 0 when unknown
  void* user;
};
// Null restores the GPU layer's present path.
void qn_steady_set_present_clock(const QnPresentClock* clock);
// The refresh divisor N the governor presents at (1 to 4).
u32 qn_steady_divisor();
