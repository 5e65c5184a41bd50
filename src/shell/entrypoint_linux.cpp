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

int main(int argc, char** argv) {
  qn_cpu_gate(1);
  char** args = os_argv_utf8(argc, argv);
  if (!args) {
    QN_LOG_ERROR("entrypoint", "command line: an argument is not valid UTF-8");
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

  const QnAppConfig* cfg = &qn_app_config;
  QnStartupSettings* s = qn_startup_settings();
  b32 embedded = qn_has_flag("--embed");
  if (embedded && !embed_handshake()) return 2;
  b32 window_mode = s->graphics_mode == QN_GRAPHICS_WINDOW && !embedded;
  b32 composited = window_mode && cfg->studio_app == 1;

  i32 width = s->width, height = s->height;
  f32 ratio = 1.0f;
  WindowState* ws = window_state();
  if (embedded) {
    EmbedSize es = embed_size();
    ratio = es.pixel_ratio;
    width = (i32)((f32)es.width / ratio);
    height = (i32)((f32)es.height / ratio);
  }
  if (window_mode) {
    // Without a display SDL has nothing to open; say so, without a message box that could not show.
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
      QN_LOG_ERROR("entrypoint", "no display: set DISPLAY or WAYLAND_DISPLAY, or run with --offscreen");
      return 1;
    }
    if (!linux_create_window(s->title, width, height)) return 1;
  }
  // Embedded, the game presents into Studio's game view: its window goes inside Studio's window,
  // whose id came with the hello.
  void* embed_window = nullptr;
  if (embedded) {
    EmbedSize es = embed_size();
    embed_window = os_compositor_create_window(es.width, es.height);
    if (!embed_window || !os_compositor_attach(embed_window, es.surface)) {
      QN_LOG_ERROR("entrypoint",
                   "Ostrel Studio needs an X11 window to present into (this session has none); the window would stay empty");
      return 1;
    }
  }
  pthread_setname_np(pthread_self(), "Main Thread");
  if (window_mode) {
    u32 tile[4];
    if (qn_window_tile_parse(tile)) {
      memcpy(ws->tile, tile, sizeof tile);
      linux_apply_window_tile();
      linux_show_window();
      linux_apply_window_tile();
    } else if (!linux_restore_placement()) {
      linux_show_window();
    }
    i32 w = 0, h = 0, pw = 0, ph = 0;
    linux_window_client_size(&w, &h, &pw, &ph);
    if (w > 0 && pw > 0) ratio = (f32)pw / (f32)w;
    if (w > 0 && h > 0) {
      width = w;
      height = h;
    } else {
      width = s->width;
      height = s->height;
    }
  }

  QnInitDesc desc = {};
  desc.window = embedded ? embed_window : ws->window;
  desc.composited = composited;
  desc.width = (u32)width;
  desc.height = (u32)height;
  desc.pixel_ratio = ratio;
  desc.vsync = s->vsync;
  desc.lane_temp_reserve = QN_LANE_TEMP_RESERVE_DEFAULT;
  desc.graphics_mode = s->graphics_mode;
  desc.max_textures = cfg->max_textures;
  desc.max_buffers = cfg->max_buffers;
  ws->pixel_ratio = ratio;
  if (!qn_init(&desc)) _exit(1);

  // The window's own swapchain presents; the presenter only checks that the session can show it.
  if (composited && !os_compositor_attach(ws->window, 0)) {
    QN_LOG_ERROR("entrypoint",
                 "Ostrel Studio needs an X11 window to present into (this session has none); the window would stay empty");
    return 1;
  }
  if (embedded) embed_after_init();
  if (window_mode) {
    gamepad_init(ws->window, 0);
    qn_keyboard_read_layout();
  }

  // Main loop.
  u64 previous = os_now_ns();
  while (qn_running()) {
    u64 now = os_now_ns();
    f32 dt = (f32)((f64)os_elapsed_ns(now, previous) * 1e-9);
    if (window_mode) {
      linux_pump_messages();
      if (qn_focused()) {
        if (ws->cursor_captured) linux_pin_captured_cursor();
        else linux_read_cursor_position();
      }
      gamepad_poll();
    } else if (embedded) {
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
    if (embedded) embed_after_frame();  // the editor paces an embedded game
    else if (qn_fixed_dt() == 0.0f && !qn_xr_pacing()) qn_pace_next(window_mode);
    previous = now;
  }

  qn_shutdown();
  if (window_mode) linux_save_placement();
  // The process ends here without exit handlers: lane threads may still be parked.
  _exit(qn_exit_code());
}
