// The command line: the kept UTF-8 copy, flag queries, and the checks that run before anything
// is created; also the processor gate that runs before them.
#include <cpuid.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "shell/qn_engine.h"
#include "os/os.h"

// The arguments are kept by pointer, not copied: the array and its strings must outlive every flag
// query. qn_anchor_path_flags swaps entries in this same array, so later queries see the absolute
// paths. Until qn_set_command_line runs, the count is 0 and no flag is found.
static i32 g_argc;
static char** g_argv;

// Validation layers its values over these defaults: first the app's config, then the flags, so the
// order of its steps decides which source wins. The default interval of 16,666,666 ns is about 60
// iterations per second.
static QnStartupSettings g_settings = {
    "QN", 1280, 720, 1, 16666666ull, 0, QN_GRAPHICS_WINDOW, 0,
};

void qn_set_command_line(i32 argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

QnStartupSettings* qn_startup_settings() { return &g_settings; }

// Compares whole arguments, so --max-fps=60 does not match --max-fps. An argument that serves as
// another flag's value matches too.
b32 qn_has_flag(const char* flag) {
  for (i32 i = 1; i < g_argc; i++)
    if (strcmp(g_argv[i], flag) == 0) return 1;
  return 0;
}

const char* qn_flag_value(const char* flag) {
  // Stops one short of the end so that i + 1 is a valid index: a flag in last place gives null,
  // just like an absent one. The first occurrence wins, and the next argument is returned even
  // when it is itself a flag.
  for (i32 i = 1; i + 1 < g_argc; i++)
    if (strcmp(g_argv[i], flag) == 0) return g_argv[i + 1];
  return nullptr;
}

// The engine flags that name a file the user chose are read against the folder the process
// started in; the entry moves into the data folder afterwards, so relative values are made
// absolute before that.
void qn_anchor_path_flags() {
  static const char* const k_path_flags[] = {"--replay", "--record-video"};
  // Static because g_argv points into these buffers after the return. There is one row per entry
  // of k_path_flags, so both sizes and the loop bound change together.
  static char anchored[2][4096];
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return;
  for (u32 f = 0; f < 2; f++)
    for (i32 i = 1; i + 1 < g_argc; i++) {
      if (strcmp(g_argv[i], k_path_flags[f]) != 0) continue;
      const char* value = g_argv[i + 1];
      // Empty and absolute values stay as they are. Each exit from here on leaves the inner loop,
      // since qn_flag_value reads only a flag's first occurrence.
      if (!*value || value[0] == '/') break;
      // Counts the slash, and >= keeps a byte for the terminator. A path that does not fit stays
      // relative instead of being cut short.
      if (strlen(cwd) + 1 + strlen(value) >= sizeof anchored[f]) break;
      qn_format(anchored[f], sizeof anchored[f], "%/%", (const char*)cwd, value);
      g_argv[i + 1] = anchored[f];
      break;
    }
}

static b32 is_digit(char c) { return c >= '0' && c <= '9'; }

// A non-empty run of decimal digits at *p; a further digit after a value above 99,999 fails,
// so no value can overflow.
static b32 parse_digits(const char** p, u32* out) {
  // Works on a local pointer, so a failure leaves *p and *out untouched. On success *p rests on
  // the first non-digit, which the caller must check.
  const char* s = *p;
  if (!is_digit(*s)) return 0;
  u32 v = 0;
  while (is_digit(*s)) {
    if (v > 99999) return 0;
    v = v * 10 + (u32)(*s - '0');
    s++;
  }
  *p = s;
  *out = v;
  return 1;
}

// <w>x<h>, each 16..16384; anything else is logged and leaves the size as it was (false).
static b32 parse_window_size(const char* value) {
  const char* p = value;
  u32 w = 0, h = 0;
  // For 1280x720 the first run stops at the x and the second must end at the terminator, so
  // 1280x720px is refused.
  b32 ok = parse_digits(&p, &w) && *p == 'x';
  if (ok) {
    p++;
    ok = parse_digits(&p, &h) && *p == 0;
  }
  ok = ok && w >= 16 && w <= 16384 && h >= 16 && h <= 16384;
  if (!ok) {
    QN_LOG_ERROR("shell", "--window-size wants <w>x<h> in pixels (16 to 16384), got %", value);
    return 0;
  }
  // Written only once both numbers have passed, so a bad value never changes just one side.
  g_settings.width = (i32)w;
  g_settings.height = (i32)h;
  return 1;
}

// Returns 0 both without the flag, silently, and for a malformed value, which is logged; tile is
// written only on success.
b32 qn_window_tile_parse(u32 tile[4]) {
  const char* value = qn_flag_value("--window-tile");
  if (!value) return 0;
  const char* p = value;
  u32 v[4] = {};
  b32 ok = 1;
  for (u32 i = 0; i < 4 && ok; i++) {
    ok = parse_digits(&p, &v[i]);
    // Steps over the comma. At an early end of the string p moves past the terminator, but ok is
    // then 0, which ends the loop and keeps the check below from reading *p.
    if (ok && i < 3) ok = *p++ == ',';
  }
  // Column and row count from 0: 1,0,2,2 is the right tile of the top row in a 2 by 2 grid, while
  // 2,0,2,2 fails because 2 < 2 is false.
  ok = ok && *p == 0 && v[2] >= 1 && v[2] <= 16 && v[3] >= 1 && v[3] <= 16 && v[0] < v[2] && v[1] < v[3];
  if (!ok) {
    QN_LOG_ERROR("shell", "--window-tile wants <col>,<row>,<cols>,<rows> with col < cols and row < rows, got %",
                 value);
    return 0;
  }
  memcpy(tile, v, sizeof v);
  return 1;
}

// Stops at the first logged conflict and returns 0. Settings are stored along the way, so after a
// failure some may already have changed.
b32 qn_validate_flags_for(const QnAppConfig* config) {
  static const char* const removed[][2] = {
      {"--headless", "--offscreen (renders, no window) or --no-gpu (no GPU device)"},
      {"--headless-gpu", "--offscreen"},
      {"--no-graphics", "--no-gpu"},
  };
  for (auto& r : removed) {
    if (qn_has_flag(r[0])) {
      QN_LOG_ERROR("shell", "% was removed: use %", r[0], r[1]);
      return 0;
    }
  }
  b32 offscreen = qn_has_flag("--offscreen"), no_gpu = qn_has_flag("--no-gpu");
  if (offscreen && no_gpu) {
    QN_LOG_ERROR("shell",
                 "--offscreen and --no-gpu are exclusive: --offscreen renders without a window, --no-gpu has no GPU");
    return 0;
  }
  if (offscreen && config->graphics == QN_GRAPHICS_NONE) {
    QN_LOG_ERROR("shell",
                 "--offscreen: this app runs with no GPU (QN_GRAPHICS_NONE in qn_app_config); it renders nothing");
    return 0;
  }
  u32 mode = no_gpu ? QN_GRAPHICS_NONE : offscreen ? QN_GRAPHICS_OFFSCREEN : config->graphics;
  g_settings.graphics_mode = mode;

  b32 uncapped = qn_has_flag("--uncapped"), max_fps = qn_has_flag("--max-fps");
  // Tests the resolved mode, so an app whose config asks for a mode without a window is refused
  // here even with neither mode flag given.
  if (qn_has_flag("--embed")) {
    if (mode != QN_GRAPHICS_WINDOW) {
      QN_LOG_ERROR("shell", "--embed presents into Studio's game view: it cannot run with --offscreen or --no-gpu");
      return 0;
    }
    if (uncapped || max_fps) {
      QN_LOG_ERROR("shell", "--embed paces with Studio's game view: it cannot run with --uncapped or --max-fps");
      return 0;
    }
  }
  // 100 ms, ten iterations per second. It precedes the config's interval, which may still replace
  // it.
  if (mode == QN_GRAPHICS_NONE) g_settings.default_interval_ns = 100000000ull;

  if (config->title) g_settings.title = config->title;
  if (config->width > 0) g_settings.width = config->width;
  if (config->height > 0) g_settings.height = config->height;

  const char* size = qn_flag_value("--window-size");
  // Runs after the config's size so that the flag wins. A malformed size does not fail validation:
  // the earlier size stays and size_from_flag is 0.
  g_settings.size_from_flag = size && parse_window_size(size);

  // 0 keeps the default of on, 1 means on, and any other value turns vsync off.
  if (config->vsync) g_settings.vsync = config->vsync == 1 ? 1 : 0;
  // 0 keeps the interval chosen so far, a negative value means no pacing, and a positive one goes
  // from milliseconds to nanoseconds: 8.0 gives 8,000,000.
  if (config->frame_interval_ms != 0.0f)
    g_settings.default_interval_ns =
        config->frame_interval_ms > 0.0f ? (u64)((f64)config->frame_interval_ms * 1000000.0) : 0;

  if (uncapped && max_fps) {
    QN_LOG_ERROR("shell", "--uncapped and --max-fps are exclusive: --uncapped has no cap");
    return 0;
  }
  if (max_fps && qn_has_flag("--fixed-dt")) {
    QN_LOG_ERROR("shell", "--fixed-dt and --max-fps are exclusive: --fixed-dt runs uncapped");
    return 0;
  }
  if (uncapped) g_settings.default_interval_ns = 0;
  if (max_fps) {
    // Leading blanks are skipped and reading ends at the first non-digit, so 59.94 counts as 59
    // and -5 is refused.
    const char* value = qn_flag_value("--max-fps");
    const char* p = value ? value : "";
    while (*p == ' ' || *p == '\t') p++;
    u64 rate = 0;
    b32 digits = is_digit(*p);
    // Rates past a billion frames per second all give an interval of 0; stop counting there.
    while (is_digit(*p)) {
      if (rate <= 1000000000ull) rate = rate * 10 + (u64)(*p - '0');
      p++;
    }
    if (!digits || rate == 0) {
      QN_LOG_ERROR("shell", "--max-fps needs a rate in frames per second, got '%'", value ? value : "");
      return 0;
    }
    // Whole-number division: 60 gives 16,666,666 ns and 144 gives 6,944,444 ns. The check for 0
    // above keeps the divisor valid.
    g_settings.max_fps_interval_ns = 1000000000ull / rate;
  }
  return 1;
}

b32 qn_validate_flags() { return qn_validate_flags_for(&qn_app_config); }

// ---- processor gate -----------------------------------------------------------------------

b32 qn_cpu_features_ok(u32 leaf1_ecx, u32 ext_ecx) {
  // SSE3, SSSE3, CMPXCHG16B, SSE4.1, SSE4.2, POPCNT; then LAHF/SAHF in 64-bit mode.
  return (leaf1_ecx & 0x982201u) == 0x982201u && (ext_ecx & 1u);
}

// Nothing ties this text to the flag queries, so a new or changed flag needs its line edited here
// by hand.
static const char k_help[] =
    "Modes (one at a time):\n"
    "  (no mode flag)            window: opens the game window; needs DISPLAY or WAYLAND_DISPLAY and a Vulkan driver\n"
    "  --offscreen               renders on the GPU without a window; nothing is shown\n"
    "  --no-gpu                  runs without a GPU device; nothing is drawn\n"
    "  --embed                   presents into Ostrel Studio's game view (Studio starts the game with it)\n"
    "\n"
    "Engine flags:\n"
    "  --help                    prints this list and exits\n"
    "  --lanes N                 runs the app on N lanes (QN_LANES does the same; default: from the CPU)\n"
    "  --fixed-dt                steps every frame by 1/60 s, uncapped\n"
    "  --draw-every N            the app draws one frame in N; every frame still steps (tests' long runs)\n"
    "  --uncapped                no frame-rate cap\n"
    "  --max-fps N               caps the frame rate at N frames per second\n"
    "  --window-size WxH         the window's size in window units (16 to 16384)\n"
    "  --window-tile C,R,CS,RS   places the window on tile C,R of a CS x RS grid of the screen\n"
    "  --replay FILE             runs on the lane count recorded in FILE's header (the input is not played back)\n"
    "  --record-video FILE       records the run from its first frame into FILE (.mp4)\n"
    "  --record-video-ring S     keeps the last S seconds for video_save (alone: records into the ring only)\n"
    "  --record-video-size WxH   the recording's size in pixels\n"
    "  --record-video-fps N      the recording's frame rate (1 to 240)\n"
    "  --record-video-no-audio   records the picture only\n"
    "  --xr                      requires an XR headset (OpenXR runtime)\n"
    "  --xr-sim                  requires XR on the desktop simulator\n"
    "  --no-xr                   turns XR off\n";

void qn_print_help(const char* program) {
  const char* name = program ? program : "";
  // Leaves name after the last slash: /opt/demo/game becomes game. A null program or a trailing
  // slash leaves it empty, and the usage line then says qn.
  for (const char* p = name; *p; p++)
    if (*p == '/') name = p + 1;
  char usage[256];
  u32 n = (u32)qn_format(usage, sizeof usage, "usage: % [flags]\n\n", *name ? name : "qn");
  // The hook is a weak symbol whose address is null when the app does not define it, so the
  // address is tested before the call.
  const char* app = app_help_text ? app_help_text() : nullptr;
  fwrite(usage, 1, n, stdout);
  fputs(k_help, stdout);
  if (app && *app) {
    fputs("\nGame flags:\n", stdout);
    fputs(app, stdout);
  }
  fflush(stdout);
}

// Returns only when the processor passes; otherwise it reports the reason and ends the process.
void qn_cpu_gate(b32 show_box) {
  u32 a, b, c = 0, d, ext = 0;
  // __get_cpuid returns 0 when the processor lacks the leaf. Clearing the word makes a missing
  // leaf count as missing features.
  if (!__get_cpuid(1, &a, &b, &c, &d)) c = 0;
  if (!__get_cpuid(0x80000001u, &a, &b, &ext, &d)) ext = 0;
  if (qn_cpu_features_ok(c, ext)) return;
  static const char line[] = "This application needs a CPU with SSE4.2 (Intel 2008, AMD 2011 or newer).\n";
  // Goes straight to standard error without stdio buffering, which matters because _exit below
  // flushes no stdio buffers.
  ssize_t written = write(2, line, sizeof line - 1);
  (void)written;
  if (show_box) {
    char sentence[sizeof line];
    // sizeof line counts the newline and the terminator, so taking off 2 copies the sentence
    // without its line break.
    memcpy(sentence, line, sizeof line - 2);
    sentence[sizeof line - 2] = 0;
    os_fatal_message("Unsupported CPU", sentence);
  }
  _exit(1);
}
