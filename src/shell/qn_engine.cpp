// The engine context and its services, start-up (qn_init), the frame (qn_frame), the lane thread
// mains and shutdown (qn_shutdown).
#include "shell/qn_engine.h"

#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "engine/assets/asset.h"
#include "engine/audio/audio.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_timer.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/splash.h"
#include "engine/core/host.h"
#include "engine/core/perf_stats.h"
#include "engine/core/qn_command_registry.h"
#include "engine/core/qn_progress.h"
#include "engine/rendering/renderer.h"
#include "engine/ui/ui.h"
#include "engine/xr/xr.h"
#include "shell/qn_debug_commands.h"
#include "shell/qn_upload_services.h"
#include "shell/qn_embed.h"
#include "shell/qn_engine_types.h"
#include "shell/qn_window.h"
#include "lib/checksum.h"
#include "crash/crash_capture.h"
#include "lib/format.h"
#include "lib/lane_plan.h"
#include "lib/memory.h"
#include "lib/multicore_runtime.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"

// The performance statistics time GPU work through the GPU layer's timers.
static u64 perf_make(const char* name) {
  GpuTimer t = gpu_make_timer(name);
  return (u64)t.gen << 32 | t.idx;
}
static void perf_destroy(u64 h) { gpu_destroy_timer(GpuTimer{(u32)h, (u32)(h >> 32)}); }
static void perf_begin(u64 h) { gpu_timer_begin(GpuTimer{(u32)h, (u32)(h >> 32)}); }
static void perf_end(u64 h) { gpu_timer_end(GpuTimer{(u32)h, (u32)(h >> 32)}); }
static PerfGpuTimerResult perf_result(u64 h) {
  GpuTimerResult r = gpu_timer_result(GpuTimer{(u32)h, (u32)(h >> 32)});
  return PerfGpuTimerResult{r.start_ms, r.second_ms, r.end_ms, r.valid};
}

static const PerfGpuTimerFns* gpu_timer_perf_fns() {
  static const PerfGpuTimerFns fns = {perf_make, perf_destroy, perf_begin, perf_end, perf_result};
  return &fns;
}

// Process-wide engine state. Words that another thread or the signal handler writes, or that
// lanes read across barriers without the main thread's order, go through atomics.
struct QnEngine {
  u32 running;         // atomic
  i32 lanes_running;   // atomic
  u32 quit_requested;  // atomic
  i32 exit_code;       // atomic
  u32 app_initialised;
  u32 focused, previous_focus;
  u32 graphics_mode, has_gpu;
  f32 fixed_dt;
  u32 draw_every;  // --draw-every N: the app draws frames 0, N, 2N...; 1 draws every frame
  f32 device_pixel_ratio, render_pixel_ratio, max_dpr;
  u32 max_pixels;
  f32 raw_insets[4];
  i32 frames_begun;  // atomic: the watchdog of a lane at the frame-start barrier reads it
  u32 frames_done;   // atomic
  u64 start_time;
  void* window;
  u32 xr_mode;
  XrContext* xr;
  GpuDevice* gpu;
  // The frame's own words.
  u64 previous_frame_start;
  u32 quit_seen;
  u32 gpu_frame_open;
  u32 xr_frame_open;
  u32 xr_pacing;
  u32 xr_exit_requested;
  u64 hold_start;
  u32 held_frames;
  u32 gave_up;
  QnSplash splash;
  QnProgress progress;
  QnHostChannel* host;
  u32 host_lock;  // spin lock around the channel's creation
};

static QnEngine g_engine = {0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, {}, 0, 0, 0, nullptr, 0, nullptr, nullptr,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, {}, {}, nullptr, 0};
static QnContext g_context;
static QnContext* g_published;  // atomic
static u8 g_key_labels[QN_KEY_COUNT];

static LaneLayout g_layout;

// Pins the calling lane thread as the plan says (nothing when placement is off).
static void apply_lane_placement(u32 slot) {
  u32 set[QN_MAX_LANES];
  u32 ideal = 0;
  u32 count = lane_plan_placement(&g_layout, slot, set, &ideal);
  if (count && !os_thread_set_placement(set, count, ideal))
    QN_LOG_WARN("lib", "lane %: the OS refused part of its placement", slot);
}
static LaneBarrier g_frame_barrier;
static LaneRuntime g_runtime;
static ThreadContext g_lane_contexts[QN_MAX_LANES];
static char g_arena_names[QN_MAX_LANES][2][16];
static OsThread* g_threads[QN_MAX_LANES];

// The app's host-message hook and schema hash; an app without a host channel defines neither.
__attribute__((weak)) void app_host_message(void*, const QnHostMessage*) {}
__attribute__((weak)) u64 app_host_schema_hash() { return 0; }

QnHostChannel* qn_host_channel() { return g_engine.host; }
const QnProgress* qn_progress() { return &g_engine.progress; }

// ---- state words -------------------------------------------------------------------------

static u32 load_u32(const u32* w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
static void store_u32(u32* w, u32 v) { __atomic_store_n(w, v, __ATOMIC_RELEASE); }

u32 qn_running() { return load_u32(&g_engine.running); }
static void set_running(u32 v) { store_u32(&g_engine.running, v); }

void qn_request_quit() { __atomic_store_n(&g_engine.quit_requested, 1u, __ATOMIC_RELEASE); }

void qn_quit() {
  qn_request_quit();
  window_post_quit();
}

u32 qn_quit_requested() { return load_u32(&g_engine.quit_requested); }

i32 qn_exit_code() { return __atomic_load_n(&g_engine.exit_code, __ATOMIC_ACQUIRE); }
void qn_set_exit_code(i32 code) { __atomic_store_n(&g_engine.exit_code, code, __ATOMIC_RELEASE); }
u32 qn_frames_done() { return load_u32(&g_engine.frames_done); }
u32 qn_has_gpu() { return g_engine.has_gpu; }
u32 qn_xr_pacing() { return g_engine.xr_pacing; }
f32 qn_fixed_dt() { return g_engine.fixed_dt; }
b32 qn_frame_drawn(u64 frame_index) { return g_engine.draw_every <= 1 || frame_index % g_engine.draw_every == 0; }
void qn_set_focused(u32 focused) { g_engine.focused = focused ? 1 : 0; }
u32 qn_focused() { return g_engine.focused; }
const u8* qn_key_labels() { return g_key_labels; }

QnContext* qn_context() { return __atomic_load_n(&g_published, __ATOMIC_ACQUIRE); }

// ---- registry ----------------------------------------------------------------------------

void qn_system_register(const char* name, void* pointer) {
  QnContext* ctx = &g_context;
  u32 h = fnv1a32(name);
  for (u32 i = 0; i < ctx->registry_count; i++) {
    if (ctx->registry[i].name_hash == h) {
      ctx->registry[i].pointer = pointer;
      return;
    }
  }
  QN_ASSERT_MSG(ctx->registry_count < QN_REGISTRY_CAPACITY, "engine system registry full (% slots)",
                QN_REGISTRY_CAPACITY);
  ctx->registry[ctx->registry_count++] = {h, pointer};
}

void* qn_system_find(const char* name) {
  QnContext* ctx = qn_context();
  if (!ctx) return nullptr;
  u32 h = fnv1a32(name);
  for (u32 i = 0; i < ctx->registry_count; i++)
    if (ctx->registry[i].name_hash == h) return ctx->registry[i].pointer;
  return nullptr;
}

// ---- window services ---------------------------------------------------------------------

f32 qn_capped_dpr(f32 ratio, u32 width, u32 height) {
  f32 r = ratio;
  if (g_engine.max_dpr > 0.0f && g_engine.max_dpr < r) r = g_engine.max_dpr;
  f64 area = (f64)width * (f64)height;
  if (g_engine.max_pixels != 0 && area > 0.0 && area * (f64)r * (f64)r > (f64)g_engine.max_pixels)
    r = (f32)sqrt((f64)g_engine.max_pixels / area);
  return r;
}

void qn_set_dpr_caps(f32 max_dpr, u32 max_pixels) {
  g_engine.max_dpr = max_dpr > 0.0f ? max_dpr : 0.0f;
  g_engine.max_pixels = max_pixels;
}

// The context keeps the insets permuted: second, first, fourth, third of the given order.
static void store_insets(const f32 in[4]) {
  memcpy(g_engine.raw_insets, in, sizeof g_engine.raw_insets);
  g_context.insets[0] = in[1];
  g_context.insets[1] = in[0];
  g_context.insets[2] = in[3];
  g_context.insets[3] = in[2];
}

void qn_resize(u32 width, u32 height, f32 ratio, const f32 insets[4]) {
  if (!qn_running() || width == 0 || height == 0) return;
  static const f32 k_zero[4] = {};
  store_insets(insets ? insets : k_zero);
  if (width == g_context.width && height == g_context.height && ratio == g_engine.device_pixel_ratio) return;
  f32 render = qn_capped_dpr(ratio, width, height);
  g_context.render_pixel_ratio = render;
  g_engine.render_pixel_ratio = render;
  g_engine.device_pixel_ratio = ratio;
  g_context.width = width;
  g_context.height = height;
  gpu_set_swapchain_size((u32)((f32)width * render), (u32)((f32)height * render));
}

void qn_window_metrics(QnWindowMetrics* out) {
  out->width = g_context.width;
  out->height = g_context.height;
  out->render_pixel_ratio = g_engine.render_pixel_ratio;
  out->device_pixel_ratio = g_engine.device_pixel_ratio;
  memcpy(out->insets, g_engine.raw_insets, sizeof out->insets);
}

u32 qn_window_is_fullscreen() { return window_is_fullscreen(); }
u32 qn_cursor_is_captured() { return window_cursor_captured(); }

// Embedded there is no window: the word changes and the editor is asked to do the capturing.
void qn_set_cursor_captured(b32 on) {
  if (window_cursor_captured() == (on ? 1u : 0u)) return;
  window_set_cursor_captured(on);
  embed_window_request(QN_EMBED_CURSOR_CAPTURE, on);
}

void qn_set_fullscreen(b32 on) {
  if (window_is_fullscreen() == (on ? 1u : 0u)) return;
  embed_window_request(QN_EMBED_FULLSCREEN, on);
  window_set_fullscreen(on);
}

void qn_window_chrome_state(QnWindowChromeState* out) {
  window_chrome_state(out);
  out->title = qn_startup_settings()->title;
}

// The UI's title bar reads the chrome state and hands its hit regions back.
static void qn_ui_chrome_state(UIWindowChromeState* out) {
  QnWindowChromeState s;
  qn_window_chrome_state(&s);
  *out = UIWindowChromeState{s.chrome_mode, s.title_bar_shown, s.title_bar_height, {}, s.minimize_button,
                             s.maximize_button, s.no_buttons, s.maximized, s.fullscreen, s.focused, s.title};
}

static void qn_ui_hit_regions(const UIWindowHitRegion* regions, u32 count) {
  QnHitRegion copy[QN_HIT_REGION_CAPACITY];
  u32 n = count < QN_HIT_REGION_CAPACITY ? count : QN_HIT_REGION_CAPACITY;
  for (u32 i = 0; i < n; i++)
    copy[i] = {regions[i].x, regions[i].y, regions[i].width, regions[i].height, regions[i].kind};
  qn_window_set_hit_regions(copy, n);
}

// The UI sizes its layout from the window the shell keeps.
static void qn_ui_window_metrics(UIWindowMetrics* out) {
  QnWindowMetrics w;
  qn_window_metrics(&w);
  *out = UIWindowMetrics{w.width, w.height, w.render_pixel_ratio};
}

static void qn_renderer_window_metrics(u32* width, u32* height, f32* scale) {
  QnWindowMetrics w;
  qn_window_metrics(&w);
  *width = w.width;
  *height = w.height;
  *scale = w.render_pixel_ratio;
}

// The renderer's quality controller reads the context, the last frame's times, the frame-rate cap
// and the display's refresh rate through this; false while no context is published.
static b32 qn_renderer_quality_inputs(void*, RendererQualityInputs* out) {
  const QnContext* ctx = qn_context();
  if (!ctx) return 0;
  PerfFrameStats last;
  perf_frame_stats(&last, 1);
  AssetSystem* assets = (AssetSystem*)qn_system_find("AssetSystem");
  *out = RendererQualityInputs{};
  out->graphics_mode = ctx->graphics_mode;
  out->cpu_ms = last.avg_cpu_ms;
  out->gpu_ms = g_engine.has_gpu ? (f32)gpu_frame_gpu_ms() : 0.0f;
  out->focused = ctx->focused;
  out->assets_busy = assets && asset_pending_work(assets);
  out->frame_rate_cap = qn_get_frame_rate();
  out->display_refresh = qn_display_refresh_rate().rate;
  return 1;
}

// The input module drives the window's cursor and the UI reads its size through these.
__attribute__((constructor)) static void qn_hand_services_the_window() {
  static const InputCursorControl control = {qn_cursor_is_captured, qn_set_cursor_captured};
  input_set_cursor_control(&control);
  ui_set_window_metrics_callback(qn_ui_window_metrics);
  renderer_set_window_metrics_callback(qn_renderer_window_metrics);
  renderer_set_quality_inputs_callback(qn_renderer_quality_inputs, nullptr);
  ui_set_window_chrome_callbacks(qn_ui_chrome_state, qn_ui_hit_regions);
}

// The title-bar hit regions of a client-drawn window (window mode only).
static QnHitRegion g_hit_regions[QN_HIT_REGION_CAPACITY];
static u32 g_hit_region_count;

void qn_window_set_hit_regions(const QnHitRegion* regions, u32 count) {
  if (!window_exists()) return;
  u32 n = count < QN_HIT_REGION_CAPACITY ? count : QN_HIT_REGION_CAPACITY;
  memcpy(g_hit_regions, regions, n * sizeof *regions);
  g_hit_region_count = n;
}

u32 qn_window_hit_region_count() { return g_hit_region_count; }
const QnHitRegion* qn_window_hit_regions() { return g_hit_regions; }

void qn_keyboard_read_layout() {
  QN_ASSERT(is_main_thread());
  memset(g_key_labels, 0, sizeof g_key_labels);
  u32 moved = 0;
  for (u32 k = 0; k < QN_KEY_COUNT; k++) {
    if (!(k <= 35 || (k >= 72 && k <= 82))) continue;
    // The first set-1 scan code (without E0) whose key is k.
    u32 found = 0, translated = 0;
    for (u32 scan = 1; scan <= 88 && !found; scan++) {
      translated = qn_scan_translate(scan, 0);
      found = (u32)qn_scan_to_key(translated) == k && window_key_known(translated);
    }
    if (!found) continue;
    u32 ch = window_key_character(translated);
    if (ch < 0x20 || ch == 0x7F || (ch >= 0xD800 && ch <= 0xDFFF) || ch >= 0x80) continue;
    if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
    i32 label = -1;
    if (ch >= 'A' && ch <= 'Z') label = ch - 'A';
    else if (ch >= '0' && ch <= '9') label = 26 + (ch - '0');
    else {
      static const char punct[] = "[]`-=;',./\\";
      const char* at = strchr(punct, (char)ch);
      if (at) label = 72 + (i32)(at - punct);
    }
    if (label < 0) continue;
    if (g_key_labels[label] == 0 || (u32)label == k) {
      g_key_labels[label] = (u8)(k + 1);
      if ((u32)label != k) moved++;
    }
  }
  QN_LOG_INFO("shell", "keyboard: layout read, % shortcut labels on other keys", moved);
}

// ---- start-up ------------------------------------------------------------------------------

void qn_xr_required_failure(const char* reason) {
  QN_LOG_ERROR("shell", "xr: QnAppConfig.xr is REQUIRED, but %; exiting", reason);
  qn_set_exit_code(1);
}

static void install_crash_context(const QnAppConfig* cfg) {
  CrashBuildInfo build = {};
  build.build_kind = 2;  // publish
  CrashAppInfo app = {};
  b32 studio = cfg->studio_app == 1;
  app.app_kind = studio ? 1 : 3;
  if (studio) build.machine = telemetry_machine_id();
  app.engine_version = build_engine_version();
  app.bundle_id = build_bundle_id();
  const char* stamped = build_game_title();
  app.game_title = studio ? "" : (stamped[0] ? stamped : (cfg->title ? cfg->title : ""));
  crash_set_context(&build, &app);
}

static const char* app_title(const QnAppConfig* cfg) {
  const char* stamped = build_game_title();
  if (stamped[0]) return stamped;
  return cfg->title ? cfg->title : "QN";
}

// Logging settings, the platform, the time step, pacing, reflected types, the host schema and
// the render pixel ratio: everything that needs no lanes yet.
static void init_platform_and_time(const QnInitDesc* desc, const QnAppConfig* cfg) {
  if (cfg->log_info_to_stderr) log_set_info_to_stderr(1);
  if (cfg->log_errors_only) log_set_console_level(LOG_ERROR);
  os_init();
  g_engine.start_time = os_now_ns();
  g_engine.graphics_mode = desc->graphics_mode;
  g_engine.has_gpu = desc->graphics_mode != QN_GRAPHICS_NONE;
  g_engine.fixed_dt = qn_has_flag("--fixed-dt") ? 1.0f / 60.0f : 0.0f;
  // A test's long run draws one frame in N; every frame's simulation still runs.
  const char* every = qn_flag_value("--draw-every");
  u32 n = 1;
  if (every && (!cstr_parse_u32(every, &n) || n == 0)) {
    QN_LOG_WARN("shell", "--draw-every needs a count of frames, got '%': every frame is drawn", every);
    n = 1;
  }
  g_engine.draw_every = n;
  if (n > 1) QN_LOG_INFO("shell", "--draw-every %: the app draws one frame in %", n, n);
  qn_steady_reset(cfg->pacing == QN_PACING_STEADY);
  qn_set_frame_rate(cfg->frame_rate);
  qn_pace_set_window(desc->window);
  g_engine.window = desc->window;

  engine_register_types();
  engine_register_subsystem_types();
  asset_set_system_registrar(qn_system_register);
  audio_set_register_fn(qn_system_register);
  renderer_set_system_registrar(qn_system_register);
  asset_use_platform_http();
  app_register_types();
  type_table_finalize();
  // The host channel exists only for an app that declares a schema. Its pump may run on any
  // lane later, so it is made under the spin lock.
  u32 host_count = 0;
  const QnHostSchemaEntry* schema = app_host_schema(&host_count);
  if (host_count > 0) {
    while (__atomic_exchange_n(&g_engine.host_lock, 1u, __ATOMIC_ACQUIRE)) __builtin_ia32_pause();
    QnHostDesc hd = {};
    hd.outbound_buffer_size = cfg->host_buffer_size;
    hd.schema_hash = app_host_schema_hash();
    hd.entries = schema;
    hd.entry_count = host_count;
    g_engine.host = host_create(&hd);
    __atomic_store_n(&g_engine.host_lock, 0u, __ATOMIC_RELEASE);
  }

  g_engine.device_pixel_ratio = desc->pixel_ratio;
  qn_set_dpr_caps(cfg->max_dpr, cfg->max_pixels);
  g_engine.render_pixel_ratio = qn_capped_dpr(desc->pixel_ratio, desc->width, desc->height);
  if (g_engine.render_pixel_ratio != g_engine.device_pixel_ratio)
    QN_LOG_INFO("shell", "render dpr capped: device % -> % (max_dpr %, max_pixels %)",
                (f64)g_engine.device_pixel_ratio, (f64)g_engine.render_pixel_ratio, (f64)g_engine.max_dpr,
                g_engine.max_pixels);
}

// The lane plan: the app's count, or the count an input replay was recorded with.
static void plan_lanes(const QnAppConfig* cfg) {
  u32 request = cfg->lanes;
  const char* replay = qn_flag_value("--replay");
  if (replay) {
    u32 n = input_recording_lane_count(replay);
    if (n) {
      request = n;
      QN_LOG_INFO("shell", "input replay: % lanes, as recorded (--lanes or QN_LANES override)", n);
    }
  }
  lane_plan_make(&g_layout, qn_flag_value("--lanes"), request, os_cpu_topology(), os_thread_limit());
}

static void publish_context(const QnInitDesc* desc) {
  memset(&g_context, 0, sizeof g_context);
  g_context.width = desc->width;
  g_context.height = desc->height;
  g_context.render_pixel_ratio = g_engine.render_pixel_ratio;
  store_insets(desc->insets);
  g_context.native_display = desc->native_display;
  g_context.focused = 1;
  g_context.graphics_mode = desc->graphics_mode;
  __atomic_store_n(&g_published, &g_context, __ATOMIC_RELEASE);
}

static void name_temp_arenas(ThreadContext* ctx, u32 slot) {
  for (u32 k = 0; k < 2; k++) {
    qn_format(g_arena_names[slot][k], 16, "t% temp[%]", slot, k);
    arena_set_name(ctx->temp_arenas[k], g_arena_names[slot][k]);
  }
}

// Lane 0 is this thread: its context, the frame barrier and the watchdog; then crash capture
// and the placement of this thread.
static void bind_main_lane(const QnAppConfig* cfg, u64 reserve) {
  u32 lanes = g_layout.lanes, threads = g_layout.threads;
  memset(&g_frame_barrier, 0, sizeof g_frame_barrier);
  lane_watchdog_configure(10, 1);
  ThreadContext* main_ctx = tctx_create(&g_lane_contexts[0], 0, (u8)lanes, &g_frame_barrier, &g_runtime, reserve,
                                        QN_KB(64));
  main_ctx->lanes_all = (u8)threads;
  tctx_bind_lane(main_ctx);
  if (crash_capture_init()) install_crash_context(cfg);
  os_cpu_topology_log(os_cpu_topology());
  lane_plan_log(&g_layout, os_cpu_topology());
  apply_lane_placement(0);
  name_temp_arenas(main_ctx, 0);
}

// The project file and the app config must agree on XR.
static void check_project_xr(const QnAppConfig* cfg) {
  if (cfg->project_xr == 1 && cfg->xr != QN_XR_OFF)
    QN_LOG_ERROR("shell",
                 "xr: QnAppConfig.xr asks for XR but qnproject.qnt does not declare `xr true`: its Android packages "
                 "carry no XR entries and Ostrel Studio treats it as a flat project. Add `xr true` to qnproject.qnt");
  if (cfg->project_xr == 2 && cfg->xr == QN_XR_OFF)
    QN_LOG_ERROR("shell",
                 "xr: qnproject.qnt declares `xr true` but QnAppConfig.xr is OFF: its headset packages declare XR and "
                 "the app never starts it. Set QnAppConfig.xr, or remove `xr true`");
}

static void send_xr_runtime_failed() {
  qn_progress_send(&g_engine.progress, 8, 0, 0, 14, 0,
                   "The VR runtime could not start this app. Show full log has its xr: lines.");
}

// The XR mode from the flags or the config, and the XR instance when one is wanted. False when
// XR is required and cannot start.
static b32 start_xr(const QnAppConfig* cfg) {
  if (qn_has_flag("--no-xr")) g_engine.xr_mode = QN_XR_OFF;
  else if (qn_has_flag("--xr-sim") || qn_has_flag("--xr")) g_engine.xr_mode = QN_XR_REQUIRED;
  else g_engine.xr_mode = cfg->xr;
  if (g_engine.xr_mode == QN_XR_OFF) return 1;
  i32 reason = 0;
  if (g_engine.has_gpu) {
    XrCreateDesc xd = {};
    xd.simulator = qn_has_flag("--xr-sim") ? 1 : 0;
    xd.out_reason = &reason;
    g_engine.xr = xr_create(&xd);
  }
  if (g_engine.xr) return 1;
  if (g_engine.xr_mode == QN_XR_REQUIRED) {
    qn_xr_required_failure(g_engine.has_gpu ? "no OpenXR runtime with a headset (see the xr: lines above)"
                                            : "the app runs without a GPU");
    if (g_engine.has_gpu) {
      if (reason == XR_FAIL_NO_HEADSET)
        qn_progress_send(&g_engine.progress, 8, 0, 0, 12, 0,
                         "No VR headset connected to this PC. Put on the Quest and turn on Quest Link (Quick Settings "
                         "> Quest Link) with the Meta Horizon Link app running, or start SteamVR, then Run again.");
      else if (reason == XR_FAIL_NO_RUNTIME)
        qn_progress_send(&g_engine.progress, 8, 0, 0, 13, 0,
                         "No PC VR software on this PC. Install the Meta Horizon Link app (or SteamVR), then Run again.");
      else
        send_xr_runtime_failed();
    }
    return 0;
  }
  QN_LOG_INFO("shell", "xr: OPTIONAL and unavailable at boot; running flat until restart");
  return 1;
}

// What the perf window and the GPU memory report read.
static f32 perf_frame_dt() { return g_context.dt; }
static const PerfSources k_perf_sources_no_gpu = {perf_frame_dt, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr,       nullptr, nullptr, nullptr};

static PerfGpuFrameCounts perf_gpu_counts() {
  GpuFrameStats s = gpu_frame_stats_get();
  return PerfGpuFrameCounts{s.draws, s.triangles, s.pipeline_binds};
}
static u64 perf_timer_handle(GpuTimer t) { return (u64)t.gen << 32 | t.idx; }
static GpuTimer perf_timer_of(u64 h) { return GpuTimer{(u32)h, (u32)(h >> 32)}; }
static u64 perf_timer_at(u32 i) { return perf_timer_handle(gpu_timer_at(i)); }
static const char* perf_timer_name(u64 t) { return gpu_timer_name(perf_timer_of(t)); }
static f32 perf_timer_ms(u64 t) { return gpu_timer_ms(perf_timer_of(t)); }

// The tracker's entries as the report reads them: the used bytes are the counted bytes.
static b32 perf_memory_snapshot(PerfGpuMemorySnapshot* out, Arena* arena) {
  const GpuMemoryTracker* t = gpu_memory_tracker_snapshot();
  *out = PerfGpuMemorySnapshot{};
  if (!t) return 0;
  out->allocated = t->total_bytes;
  out->resident = t->resident_bytes;
  out->used = t->counter_bytes;
  out->footprint = t->process_working_set;
  PerfGpuMemoryEntry* entries =
      (PerfGpuMemoryEntry*)arena_push(arena, ((u64)t->entry_count + 1) * sizeof(PerfGpuMemoryEntry), 8, 1);
  if (!entries) return 0;
  for (u32 i = 0; i < t->entry_count; i++) {
    const GpuMemoryTrackerEntry* e = &t->entries[i];
    entries[i] = PerfGpuMemoryEntry{e->label, (i32)e->kind, e->bytes, e->resident_bytes, e->counter_bytes,
                                    e->cpu_range};
  }
  out->entry_count = t->entry_count;
  out->entries = entries;
  return 1;
}

static void bind_gpu_perf_sources() {
  static const PerfSources k_sources = {perf_frame_dt,   gpu_frame_gpu_ms, perf_gpu_counts,
                                        gpu_timer_count, perf_timer_at,    perf_timer_name,
                                        perf_timer_ms,   gpu_memory_tracker_total, perf_memory_snapshot};
  perf_sources_bind(&k_sources);
}

// The GPU device, the swapchain size and the asset loaders' GPU defaults. False (after the
// log line and, in window mode, a message box) when no device can be created.
//
// The box is modal and its own loop never looks at the quit request, so while it waits a quit
// signal ends the process at once with the exit code closing the box gives. The box may be drawn
// by a forked child of the process: that child goes with its parent.
static u32 g_error_box_showing;

static void quit_from_error_box() { _exit(1); }

static void error_box_child_follows_parent() {
  if (__atomic_load_n(&g_error_box_showing, __ATOMIC_ACQUIRE)) prctl(PR_SET_PDEATHSIG, SIGKILL);
}

static void show_error_box(const char* title, const char* text) {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, error_box_child_follows_parent); });
  __atomic_store_n(&g_error_box_showing, 1u, __ATOMIC_RELEASE);
  os_set_quit_signal_handler(quit_from_error_box);
  os_fatal_message(title, text);
  __atomic_store_n(&g_error_box_showing, 0u, __ATOMIC_RELEASE);
}

static b32 start_gpu(const QnInitDesc* desc, const QnAppConfig* cfg) {
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(scratch);
  char* error_text = (char*)arena_push(scratch, 512, 1, 1);
  GpuInitDesc gd = {};
  gd.window = desc->window;
  gd.composition_surface = desc->composition_surface;
  gd.headless_back_buffers = desc->graphics_mode == QN_GRAPHICS_OFFSCREEN;
  gd.composition_visual = desc->composited;
  gd.width = (u32)((f32)desc->width * g_engine.render_pixel_ratio);
  gd.height = (u32)((f32)desc->height * g_engine.render_pixel_ratio);
  gd.vsync = desc->vsync;
  gd.xr_binding = xr_gpu_binding(g_engine.xr);
  gd.max_buffers = desc->max_buffers;
  gd.max_textures = desc->max_textures;
  gd.max_anisotropy = 8;
  gd.frames_in_flight = cfg->frames_in_flight;
  gd.error_text = error_text;
  gd.error_text_capacity = 512;
  g_engine.gpu = gpu_init(&gd);
  if (!g_engine.gpu) {
    QN_LOG_ERROR("shell", "qn_init: no GPU device could be created; exiting");
    if (desc->graphics_mode == QN_GRAPHICS_WINDOW) {
      char title[256];
      qn_format(title, sizeof title, "% cannot start", app_title(cfg));
      show_error_box(title, error_text[0] ? error_text : "No compatible GPU was found. Update the graphics driver.");
    }
    temp_end(scope);
    return 0;
  }
  temp_end(scope);
  gpu_set_swapchain_size(gd.width, gd.height);
  perf_gpu_timers_bind(gpu_timer_perf_fns());
  bind_gpu_perf_sources();
  splash_init(&g_engine.splash, splash_enabled(cfg->splash_stamp), embed_ostrel_splash());
  if (g_engine.splash.active) QN_LOG_INFO("shell", "splash: required by this build's stamp");
  asset_loaders_init();
  return 1;
}

// The other lane threads: app lanes first (they run app_init and app_frame in lock-step), then
// the threads that only serve wide scopes.
static void start_lane_threads(u64 reserve) {
  u32 lanes = g_layout.lanes, threads = g_layout.threads;
  for (u32 i = 1; i < threads; i++) {
    b32 app_lane = i < lanes;
    ThreadContext* c = tctx_create(&g_lane_contexts[i], (u8)i, (u8)(app_lane ? lanes : threads),
                                   app_lane ? &g_frame_barrier : &g_runtime.wide_barrier, &g_runtime, reserve,
                                   QN_KB(64));
    c->lanes_all = (u8)threads;
    name_temp_arenas(c, i);
    g_threads[i] = os_thread_create(app_lane ? qn_app_lane_main : qn_serving_lane_main, c);
    char name[32];
    qn_format(name, sizeof name, "Thread %", i);
    os_thread_set_name(g_threads[i], name);
  }
}

// The XR session; false when XR is required and the session cannot be made.
static b32 start_xr_session() {
  if (!g_engine.xr || xr_session_create(g_engine.xr)) return 1;
  b32 ok = 1;
  if (g_engine.xr_mode == QN_XR_REQUIRED) {
    qn_xr_required_failure("the session could not be created (see the xr: lines above)");
    send_xr_runtime_failed();
    ok = 0;
  } else {
    QN_LOG_WARN("shell", "xr: OPTIONAL session creation failed; running flat until restart");
  }
  xr_destroy(g_engine.xr);
  g_engine.xr = nullptr;
  return ok;
}

// The app's state block (zeroed by the engine unless the caller brings memory), then app_init
// on every app lane between two all-lane barriers.
static void init_app(const QnInitDesc* desc) {
  u64 size = app_state_size();
  void* memory = desc->app_state_memory;
  if (!memory && size) memory = os_alloc(align_up(size, os_page_size()));  // fresh pages are zero
  g_context.app_state = memory;
  g_context.app_state_size = size;
  u32 lanes = g_layout.lanes;
  lane_barrier_wait_all(&g_frame_barrier, lanes);
  app_init(&g_context);
  tctx_reset_temp_arenas();
  lane_wide_reset_temp_arenas();
  lane_barrier_wait_all(&g_frame_barrier, lanes);
}

static b32 quit_interrupts_gpu_waits() { return qn_quit_requested() != 0; }

b32 qn_init(const QnInitDesc* desc) {
  const QnAppConfig* cfg = &qn_app_config;
  init_platform_and_time(desc, cfg);
  plan_lanes(cfg);
  u64 reserve = cfg->lane_temp_reserve     ? cfg->lane_temp_reserve
                : desc->lane_temp_reserve ? desc->lane_temp_reserve
                                          : QN_LANE_TEMP_RESERVE_FALLBACK;
  publish_context(desc);
  QN_LOG_INFO("shell", "Starting with % lanes of % threads", g_layout.lanes, g_layout.threads);
  bind_main_lane(cfg, reserve);
  qn_register_video_commands();
  perf_register_commands();
  perf_sources_bind(&k_perf_sources_no_gpu);
  // Before any other thread exists: this removes the channel's variables from the environment.
  qn_progress_open(&g_engine.progress);
  check_project_xr(cfg);
  b32 failed = !start_xr(cfg);
  if (g_engine.has_gpu && !start_gpu(desc, cfg)) return 0;
  // A fixed step draws the same frames on every run: no picture may wait on a background compile.
  gpu_set_compile_at_once(g_engine.fixed_dt > 0.0f);
  // A quit ends the GPU's waits for work still running (a driver's first compiles can take many
  // seconds): the frame begin gives up, and the shutdown waits only a short grace.
  if (g_engine.has_gpu) gpu_set_wait_interrupt(quit_interrupts_gpu_waits);
  start_lane_threads(reserve);
  if (!start_xr_session()) failed = 1;
  set_running(failed ? 0 : 1);
  if (g_engine.xr) qn_register_xr_commands(g_engine.xr);
  init_app(desc);
  g_engine.app_initialised = 1;
  qn_upload_services_start();
  qn_register_frame_report();
  g_engine.focused = 1;
  g_engine.previous_focus = 1;
  return 1;
}

// ---- the frame ---------------------------------------------------------------------------

b32 qn_loads_in_flight() {
  AssetSystem* assets = (AssetSystem*)qn_system_find("AssetSystem");
  if (assets && asset_pending_work(assets)) return 1;
  if (g_engine.has_gpu && gpu_poll_pending_pipelines() > 0) return 1;
  return 0;
}

b32 qn_fixed_dt_hold() {
  if (!qn_loads_in_flight()) {
    if (g_engine.hold_start && !g_engine.gave_up)
      QN_LOG_INFO("shell", "--fixed-dt: game time held % frames (% ms) for loads", g_engine.held_frames,
                  (u64)(os_elapsed_ns(os_now_ns(), g_engine.hold_start) / 1000000ull));
    g_engine.held_frames = 0;
    g_engine.gave_up = 0;
    g_engine.hold_start = 0;
    return 0;
  }
  if (g_engine.gave_up) return 0;
  u64 now = os_now_ns();
  if (!g_engine.hold_start) {
    g_engine.hold_start = now;
  } else if (os_elapsed_ns(now, g_engine.hold_start) > 30000ull * 1000000ull) {
    QN_LOG_WARN("shell", "--fixed-dt: loads still in flight after % ms; game time runs on until they settle",
                30000);
    g_engine.gave_up = 1;
    return 0;
  }
  g_engine.held_frames++;
  return 1;
}

void qn_device_lost_shutdown() {
  QN_LOG_ERROR("shell", "gpu device lost: shutting down");
  gpu_report_device_lost();
  GpuDeviceInfo info = gpu_device_info();
  const OsSystemInfo* os = os_system_info();
  char text[1024];
  PerfRenderInfo render = perf_render_info();
  qn_format(text, sizeof text, "reason %; gpu %; driver %; os % %; quality %; render %x%; display %x%; upscaler %",
            gpu_device_lost_reason(), (const char*)info.adapter_name, (const char*)info.driver_version,
            (const char*)os->name, (const char*)os->version, render.quality_level, render.render_width,
            render.render_height, render.display_width, render.display_height,
            render.upscaler ? render.upscaler : "unknown");
  QN_LOG_ERROR("shell", "gpu device lost: %", (const char*)text);
  crash_write_fatal("GPU_DEVICE_LOST", text);
  set_running(0);
  qn_set_exit_code(1);
}

// Ends the GPU frame (present), then the recordings whose end waited for it, then the XR frame.
static void end_gpu_and_xr_frame() {
  if (g_engine.has_gpu) {
    gpu_end_frame();
    g_engine.gpu_frame_open = 0;
    qn_video_set_gpu_frame_open(0);
    qn_video_end_queued();
  }
  if (g_engine.xr && g_engine.xr_frame_open) {
    xr_end_frame(g_engine.xr);
    g_engine.xr_frame_open = 0;
  }
}

// XR events and the XR frame's begin; an ended session or a lost instance closes XR (and the
// app when XR is required). Returns dt, or the runtime's frame delta when it gives one.
static f32 xr_frame_begin(QnEngine* e, f32 dt) {
  if (!e->xr) return dt;
  xr_poll_events(e->xr);
  if (xr_session_ended(e->xr) || xr_instance_lost()) {
    b32 lost = xr_instance_lost();
    if (e->xr_mode == QN_XR_REQUIRED || e->xr_exit_requested) set_running(0);
    if (lost && e->xr_mode == QN_XR_REQUIRED && !e->xr_exit_requested) {
      QN_LOG_ERROR("shell", "xr: the runtime instance was lost; QnAppConfig.xr is REQUIRED, exiting");
      qn_set_exit_code(1);
    }
    QN_LOG_INFO("shell", "xr: the runtime ended the session; %", qn_running() ? "continuing flat" : "quitting");
    xr_session_destroy(e->xr);
    xr_destroy(e->xr);
    e->xr = nullptr;
  } else if (xr_wait_frame(e->xr, nullptr)) {
    const XrFrameState* fs = xr_frame_state(e->xr);
    if (fs->frame_delta > 0.0f) dt = fs->frame_delta;
    xr_begin_frame(e->xr);
    e->xr_frame_open = 1;
  }
  return dt;
}

// While a headset session paces frames, the window presents without waiting for its vblank.
static void update_xr_pacing(QnEngine* e) {
  if (!e->has_gpu) return;
  u32 pacing = e->xr && xr_session_running(e->xr) && !xr_is_simulator(e->xr);
  if (pacing == e->xr_pacing || !qn_running()) return;
  e->xr_pacing = pacing;
  gpu_set_present_unthrottled(pacing);
  if (gpu_vsync_active())
    QN_LOG_INFO("shell", "xr: window vsync %", pacing ? "off while the session paces frames" : "on (session stopped)");
}

// The app's copy of the raw input snapshot; an unfocused window hands the app cleared keys and
// pads (connection flags kept). The raw snapshot starts the next frame empty.
static void hand_input_to_app(QnEngine* e) {
  QnInputSnapshot* raw = qn_raw_input();
  memcpy(&g_context.input, raw, sizeof g_context.input);
  g_context.key_labels = g_key_labels;
  if (e->focused) {
    g_context.input.clear_all = 0;
  } else {
    g_context.input.clear_all = e->previous_focus ? 1 : 0;
    for (u32 i = 0; i < QN_INPUT_MAX_PADS; i++) {
      QnGamepadState* pad = &g_context.input.pads[i];
      u32 connected = pad->connected;
      memset(pad, 0, sizeof *pad);
      pad->connected = connected;
    }
  }
  e->previous_focus = e->focused;
  g_context.focused = e->focused;
  if (e->xr && xr_is_simulator(e->xr)) {
    static QnInputState sim_state;
    input_apply_events(&sim_state, &g_context.input, (f32)qn_frames_done());
    XrSimInput sim;
    qn_xr_sim_input_fill(&sim_state, e->xr, g_context.width, g_context.height, &sim);
    xr_sim_input(e->xr, &sim);
  }
  raw->pointer_dx = raw->pointer_dy = 0;
  raw->event_count = 0;
}

static void begin_gpu_frame(QnEngine* e) {
  if (!e->has_gpu) return;
  const b32 begun = gpu_begin_frame();
  e->gpu_frame_open = 1;
  qn_video_set_gpu_frame_open(1);
  if (gpu_device_lost() && qn_running()) qn_device_lost_shutdown();
  // A quit that came while the frame waited for the GPU's earlier work ends the run now: the frame
  // is not drawn, and the lanes leave at the frame-start barrier.
  if (!begun && !gpu_device_lost() && qn_running() && qn_quit_requested()) {
    QN_LOG_INFO("shell", "quit while the frame waited for the GPU: the run ends before drawing it");
    set_running(0);
  }
}

// Present (or close the XR frame alone when there is no GPU), then steady pacing.
static void present_frame(QnEngine* e) {
  if (e->has_gpu) {
    if (e->xr && !qn_app_config.xr_no_mirror && e->graphics_mode == QN_GRAPHICS_WINDOW)
      xr_draw_mirror(e->xr, (u32)((f32)g_context.width * g_context.render_pixel_ratio),
                     (u32)((f32)g_context.height * g_context.render_pixel_ratio));
    qn_video_record_frames(g_context.dt);
    end_gpu_and_xr_frame();
    if (qn_app_config.pacing == QN_PACING_STEADY && e->graphics_mode == QN_GRAPHICS_WINDOW && !e->xr_pacing)
      qn_steady_pacing_step();
    if (gpu_device_lost() && qn_running()) qn_device_lost_shutdown();
  } else if (e->xr && e->xr_frame_open) {
    end_gpu_and_xr_frame();
  }
}

// A quit request seen before app_frame and still set after it ends the loop; with a running XR
// session the runtime is asked to end it first.
static void honour_quit_request(QnEngine* e) {
  if (!e->quit_seen || !qn_quit_requested()) return;
  // Once the runtime was asked, the quit completes when the session has ended (xr_frame_begin).
  if (!e->xr || (!e->xr_exit_requested && !xr_session_running(e->xr))) {
    set_running(0);
  } else if (!e->xr_exit_requested) {
    e->xr_exit_requested = 1;
    xr_request_exit(e->xr);
  }
}

void qn_frame(f32 dt) {
  QnEngine* e = &g_engine;
  u32 lanes = g_layout.lanes;
  if (__atomic_load_n(&e->lanes_running, __ATOMIC_ACQUIRE) == 0) return;
  u64 t0 = os_now_ns();
  qn_upload_services_pump();
  dt = xr_frame_begin(e, dt);
  update_xr_pacing(e);
  static u32 recording_flags_read;
  if (e->has_gpu && !recording_flags_read) {
    recording_flags_read = 1;
    qn_record_video_from_flags();
  }
  // A fixed time step is held at 0 while loads are in flight.
  if (e->fixed_dt > 0.0f) dt = qn_fixed_dt_hold() ? 0.0f : e->fixed_dt;
  g_context.dt = dt;
  // Debug commands run before the snapshot copy, so the events they add land in this frame.
  QnCommandFrameInfo command_frame = {qn_raw_input(), g_context.time, g_context.width, g_context.height,
                                      g_context.render_pixel_ratio};
  qn_command_drain(&command_frame);
  // A request raised from here on counts only if it is still set after app_frame.
  e->quit_seen = qn_quit_requested();
  hand_input_to_app(e);
  begin_gpu_frame(e);
  // The frame counts as begun for the lanes' watchdog only now: the waits above (the XR frame wait,
  // the GPU frame fence) are the device's, and a software GPU under load may spend longer in them
  // than the watchdog's period without any lane being stuck.
  __atomic_exchange_n(&e->frames_begun, e->frames_begun + 1, __ATOMIC_ACQ_REL);

  __atomic_store_n(&e->lanes_running, (i32)qn_running(), __ATOMIC_RELEASE);
  if (qn_running() && e->host) host_receive(e->host, app_host_message, &g_context);
  // The host itself watches from the start: it has begun the frame.
  lane_barrier_wait(&g_frame_barrier, lanes, "the frame-start barrier after the host began the frame", nullptr, 0);
  if (__atomic_load_n(&e->lanes_running, __ATOMIC_ACQUIRE) == 0) {
    // Stopped: the app lanes leave at this barrier.
    end_gpu_and_xr_frame();
    return;
  }
  u64 app_start = os_now_ns();
  app_frame(&g_context);
  f32 app_ms = (f32)os_ns_to_ms(os_elapsed_ns(os_now_ns(), app_start));
  f32 gpu_ms = e->has_gpu ? (f32)gpu_frame_gpu_ms() : 0.0f;
  perf_frame_record(g_context.dt * 1000.0f, app_ms, gpu_ms);
  tctx_reset_temp_arenas();
  lane_wide_reset_temp_arenas();
  lane_barrier_wait_all(&g_frame_barrier, lanes);
  if (e->host) host_flush(e->host);

  if (e->has_gpu && e->gpu_frame_open && !gpu_device_lost()) {
    u32 w = 0, h = 0;
    gpu_swapchain_size(&w, &h);
    splash_frame(&e->splash, g_context.dt, qn_loads_in_flight(), e->xr, w, h);
  }
  present_frame(e);
  if (__atomic_add_fetch(&e->frames_done, 1u, __ATOMIC_ACQ_REL) == 1)
    qn_progress_send(&e->progress, 6, os_elapsed_ns(os_now_ns(), e->start_time) / 1000000ull, 0, 1, 1,
                     "first_frame");
  g_context.frame_index++;
  g_context.time += g_context.dt;
  honour_quit_request(e);
  f32 interval_ms = e->previous_frame_start ? (f32)os_ns_to_ms(os_elapsed_ns(t0, e->previous_frame_start)) : 0.0f;
  frame_time_ring_push(qn_frame_time_ring(), (f32)os_ns_to_ms(os_elapsed_ns(os_now_ns(), t0)), interval_ms, gpu_ms);
  e->previous_frame_start = t0;
}

void qn_app_lane_main(void* entry) {
  ThreadContext* ctx = (ThreadContext*)entry;
  tctx_bind_lane(ctx);
  os_thread_set_priority(0);
  apply_lane_placement(ctx->slot);
  u32 lanes = ctx->lanes;
  lane_barrier_wait_all(ctx->barrier, lanes);
  app_init(&g_context);
  tctx_reset_temp_arenas();
  for (i32 begun = 0;;) {
    // The all-lane barrier (the end of qn_init, later the end of the last frame) and the
    // frame-start barrier in one wait: this lane has nothing to do between them.
    lane_barrier_wait_frame_end_and_start(ctx->barrier, lanes, &g_engine.frames_begun, begun);
    if (__atomic_load_n(&g_engine.lanes_running, __ATOMIC_ACQUIRE) == 0) return;
    app_frame(&g_context);
    tctx_reset_temp_arenas();
    // The frames the host has begun: one more than before, or more when the app kept this lane
    // out of frames that lane 0 ran alone.
    begun = __atomic_load_n(&g_engine.frames_begun, __ATOMIC_ACQUIRE);
  }
}

void qn_serving_lane_main(void* entry) {
  ThreadContext* ctx = (ThreadContext*)entry;
  tctx_bind_lane(ctx);
  os_thread_set_priority(0);
  apply_lane_placement(ctx->slot);
  lane_serve_wide_scopes();
}

// ---- shutdown ----------------------------------------------------------------------------

void qn_shutdown() {
  QnEngine* e = &g_engine;
  set_running(0);
  if (is_main_thread()) {
    b32 device_ok = e->has_gpu && !gpu_device_lost();
    if (device_ok) qn_record_video_stop();
    // Every recording ends before the app's shutdown: that releases the mixer whose capture
    // taps the recordings read.
    if (device_ok) qn_video_end_all_at_shutdown();
    if (e->app_initialised) {
      e->app_initialised = 0;
      app_shutdown(&g_context);
    }
    qn_upload_services_stop(0);
    os_net_shutdown();  // no request of this run is served any more
    qn_progress_close(&e->progress);
    if (e->has_gpu) {
      if (gpu_device_lost()) {
        QN_LOG_INFO("shell",
                    "qn_shutdown: the gpu device is lost; skipping gpu teardown (XR session, mipgen, pipeline cache)");
      } else {
        splash_shutdown(&e->splash, e->xr);
        if (e->xr) {
          xr_session_destroy(e->xr);
          xr_destroy(e->xr);
          e->xr = nullptr;
        }
        asset_loaders_shutdown();
        if (gpu_has_device()) gpu_pipeline_cache_save();
      }
      perf_gpu_timers_bind(nullptr);
      gpu_shutdown();
    }
  }
  __atomic_store_n(&g_published, (QnContext*)nullptr, __ATOMIC_RELEASE);
  // Release the app lanes parked at the frame-start barrier; they find 0 after it and end.
  i32 expected = 1;
  if (g_layout.lanes && __atomic_compare_exchange_n(&e->lanes_running, &expected, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    lane_barrier_wait_all(&g_frame_barrier, g_layout.lanes);
}
