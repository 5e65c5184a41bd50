// Process entry: the processor gate, the command line, the window, qn_init, the main loop and
// the end of the process.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "crash/crash_report.h"

#include "shell/linux_compositor.h"
#include "shell/linux_window.h"
#include "shell/qn_embed.h"
#include "shell/qn_gamepad.h"
#include "shell/qn_engine.h"
#include "lib/thread_context.h"
#include "os/os.h"

static void signal_quit() { qn_request_quit(); }

// The current directory becomes the folder of the read-only data: the executable's folder when
// the content lies beside it, else the install's share folder (<prefix>/share/<name> beside
// <prefix>/bin) when there is one, else the executable's folder. Nothing is written there: saves,
// logs, traces and crash reports go to the per-user folders.
static void enter_data_folder() {
  char path[4096];
  u32 len = os_exe_path(path, sizeof path);
  if (!len) return;
  while (len > 0 && path[len - 1] != '/') len--;
  if (!len) return;
  path[len] = 0;
  char name[128], probe[4300];
  b32 beside = 0;
  static const char* const k_content[] = {"cooked", "assets"};
  for (const char* content : k_content) {
    qn_format(probe, sizeof probe, "%%", (const char*)path, content);
    beside = beside || os_is_directory(probe);
  }
  if (!beside && os_exe_name(name, sizeof name)) {
    qn_format(probe, sizeof probe, "%../share/%", (const char*)path, (const char*)name);
    if (os_is_directory(probe)) {
      if (chdir(probe) == 0) return;
    }
  }
  if (chdir(path) != 0) return;
}

// Crash reports go to the per-user state folder; its "crashes" folder is made by the first report.
static void place_crash_reports() {
  char folder[512], reports[600];
  if (!os_state_dir(nullptr, folder, sizeof folder)) return;
  qn_format(reports, sizeof reports, "%/crashes", (const char*)folder);
  crash_report_set_folder(reports);
}

static b32 env_set(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

// How the process shows its frames, settled before qn_init: the mode, and the surface's size in
// points and its pixel ratio.
struct SurfacePlan {
  b32 embedded;
  b32 window_mode;
  b32 composited;
  i32 width, height;
  f32 ratio;
  void* embed_window;  // embedded: the window inside the editor's game view
};

static const char k_no_x11_window[] =
    "Ostrel Studio needs an X11 window to present into (this session has none); the window would stay empty";

// The processor gate, the command line and its flags, the data folder, the crash-report folder
// and the quit signals. -1 when the start goes on, else the process's exit code.
static int prepare_process(int argc, char** argv) {
  qn_cpu_gate(1);
  char** args = os_argv_utf8(argc, argv);
  if (!args) {
    QN_LOG_ERROR("shell", "command line: an argument is not valid UTF-8");
    return 1;
  }
  qn_set_command_line(argc, args);
  if (qn_has_flag("--help")) {
    qn_print_help(args[0]);
    return 0;
  }
  if (!qn_validate_flags()) return 1;
  qn_anchor_path_flags();
  enter_data_folder();
  place_crash_reports();
  // Ctrl+C (and the terminal's hang-up and termination) request quit.
  os_set_quit_signal_handler(signal_quit);
  return -1;
}

// The mode from the settings and flags; embedded, the editor's hello gives the size.
static SurfacePlan plan_surface() {
  const QnStartupSettings* s = qn_startup_settings();
  SurfacePlan p = {};
  p.embedded = qn_has_flag("--embed");
  p.window_mode = s->graphics_mode == QN_GRAPHICS_WINDOW && !p.embedded;
  p.composited = p.window_mode && qn_app_config.studio_app == 1;
  p.width = s->width;
  p.height = s->height;
  p.ratio = 1.0f;
  if (p.embedded) {
    EmbedSize es = embed_size();
    p.ratio = es.pixel_ratio;
    p.width = (i32)((f32)es.width / p.ratio);
    p.height = (i32)((f32)es.height / p.ratio);
  }
  return p;
}

// The window of window mode, or embedded the window inside the editor's game view (whose id came
// with the hello). False after one line when there is none to open.
static b32 open_surface(SurfacePlan* p) {
  if (p->window_mode) {
    // Without a display SDL has nothing to open; say so, without a message box that could not show.
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
      QN_LOG_ERROR("shell", "no display: set DISPLAY or WAYLAND_DISPLAY, or run with --offscreen");
      return 0;
    }
    if (!linux_create_window(qn_startup_settings()->title, p->width, p->height)) return 0;
  }
  if (p->embedded) {
    EmbedSize es = embed_size();
    p->embed_window = os_compositor_create_window(es.width, es.height);
    if (!p->embed_window || !os_compositor_attach(p->embed_window, es.surface)) {
      QN_LOG_ERROR("shell", k_no_x11_window);
      return 0;
    }
  }
  return 1;
}

// Window mode: the window shows at its tile or its saved place, and the surface takes the size
// and pixel ratio it got. A size given with --window-size wins over the saved placement: the
// window then opens at that size where the window manager puts it.
static void show_window(SurfacePlan* p) {
  const QnStartupSettings* s = qn_startup_settings();
  WindowState* ws = window_state();
  u32 tile[4];
  if (qn_window_tile_parse(tile)) {
    memcpy(ws->tile, tile, sizeof tile);
    linux_apply_window_tile();
    linux_show_window();
    linux_apply_window_tile();
  } else if (s->size_from_flag || !linux_restore_placement()) {
    linux_show_window();
  }
  i32 w = 0, h = 0, pw = 0, ph = 0;
  linux_window_client_size(&w, &h, &pw, &ph);
  if (w > 0 && pw > 0) p->ratio = (f32)pw / (f32)w;
  if (w > 0 && h > 0) {
    p->width = w;
    p->height = h;
  } else {
    p->width = s->width;
    p->height = s->height;
  }
}

// qn_init on the planned surface; a failed start ends the process.
static void init_engine(const SurfacePlan* p) {
  const QnAppConfig* cfg = &qn_app_config;
  const QnStartupSettings* s = qn_startup_settings();
  WindowState* ws = window_state();
  QnInitDesc desc = {};
  desc.window = p->embedded ? p->embed_window : ws->window;
  desc.composited = p->composited;
  desc.width = (u32)p->width;
  desc.height = (u32)p->height;
  desc.pixel_ratio = p->ratio;
  desc.vsync = s->vsync;
  desc.lane_temp_reserve = QN_LANE_TEMP_RESERVE_DEFAULT;
  desc.graphics_mode = s->graphics_mode;
  desc.max_textures = cfg->max_textures;
  desc.max_buffers = cfg->max_buffers;
  ws->pixel_ratio = p->ratio;
  if (!qn_init(&desc)) _exit(1);
}

// What starts once the engine runs: the composited window's check, the editor's channel, and in
// window mode the pads and the keyboard layout. False after one line when the session cannot
// show a composited window.
static b32 start_inputs(const SurfacePlan* p) {
  WindowState* ws = window_state();
  // The window's own swapchain presents; the presenter only checks that the session can show it.
  if (p->composited && !os_compositor_attach(ws->window, 0)) {
    QN_LOG_ERROR("shell", k_no_x11_window);
    return 0;
  }
  if (p->embedded) embed_after_init();
  if (p->window_mode) {
    gamepad_init(ws->window, 0);
    qn_keyboard_read_layout();
  }
  return 1;
}

// Frames until quit: window events and pads first, or the editor's step when embedded; then the
// frame and its pacing.
static void run_frames(const SurfacePlan* p) {
  WindowState* ws = window_state();
  u64 previous = os_now_ns();
  while (qn_running()) {
    u64 now = os_now_ns();
    f32 dt = (f32)((f64)os_elapsed_ns(now, previous) * 1e-9);
    if (p->window_mode) {
      linux_pump_messages();
      if (qn_focused()) {
        if (ws->cursor_captured) linux_pin_captured_cursor();
        else linux_read_cursor_position();
      }
      gamepad_poll();
    } else if (p->embedded) {
      gamepad_poll();
      u32 step = embed_before_frame(&dt, qn_startup_settings()->default_interval_ns);
      if (step == EMBED_STEP_SLEPT) {
        // The next frame's step is one interval, not the time asleep.
        u64 interval = qn_startup_settings()->default_interval_ns;
        previous = os_now_ns() - (interval ? interval : 16666666ull);
        continue;
      }
      if (step == EMBED_STEP_WAITED) {
        previous = now;
        continue;
      }
    }
    if (!qn_running()) break;
    qn_frame(dt);
    if (p->embedded) embed_after_frame();  // the editor paces an embedded game
    else if (qn_fixed_dt() == 0.0f && !qn_xr_pacing()) qn_pace_next(p->window_mode);
    previous = now;
  }
}

int main(int argc, char** argv) {
  int early_exit = prepare_process(argc, argv);
  if (early_exit >= 0) return early_exit;
  if (qn_has_flag("--embed") && !embed_handshake()) return 2;
  SurfacePlan plan = plan_surface();
  if (!open_surface(&plan)) return 1;
  pthread_setname_np(pthread_self(), "Main Thread");
  if (plan.window_mode) show_window(&plan);
  init_engine(&plan);
  if (!start_inputs(&plan)) return 1;
  run_frames(&plan);
  qn_shutdown();
  if (plan.window_mode) linux_save_placement();
  // The process ends here without exit handlers: lane threads may still be parked.
  _exit(qn_exit_code());
}
