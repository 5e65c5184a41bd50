// The logger: one line per call, under one process-wide lock, to the console, the tail ring
// that crash records copy, and the session log file.
#include <SDL2/SDL.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "lib/thread_context.h"
#include "os/os.h"

struct LevelInfo {
  const char* name;
  const char* colour;  // null: no colour
};

static const LevelInfo k_levels[4] = {
    {"VERBOSE", "\x1b[90m"},
    {"INFO", nullptr},
    {"WARN", "\x1b[33m"},
    {"ERROR", "\x1b[31m"},
};
static const LevelInfo k_unknown_level = {"UNKNOWN", nullptr};
static const char k_colour_reset[] = "\x1b[0m";

#define LOG_MESSAGE_BUFFER 32768u
#define LOG_LINE_BUFFER 32896u

// Recursive so that an assertion raised while a line is being built still gets logged
// instead of deadlocking the thread against itself.
static pthread_mutex_t g_log_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static char g_message[LOG_MESSAGE_BUFFER];
static char g_line[LOG_LINE_BUFFER];
static i32 g_console_level;
static i32 g_info_to_stderr;
static OsHandle g_session_file = OS_INVALID_HANDLE;
static LogTailRing g_ring;

void log_set_console_level(i32 level) { __atomic_store_n(&g_console_level, level, __ATOMIC_RELAXED); }
void log_set_info_to_stderr(b32 on) { __atomic_store_n(&g_info_to_stderr, on ? 1 : 0, __ATOMIC_RELAXED); }

void log_set_session_file(OsHandle handle) {
  pthread_mutex_lock(&g_log_lock);
  g_session_file = handle;
  pthread_mutex_unlock(&g_log_lock);
}
OsHandle log_session_file() { return g_session_file; }

LogTailRing* log_tail_ring() { return &g_ring; }

u32 log_tail_read(char* out, u32 cap) {
  u32 wp = __atomic_load_n(&g_ring.write_position, __ATOMIC_ACQUIRE);
  u32 wrapped = __atomic_load_n(&g_ring.wrapped, __ATOMIC_RELAXED);
  u32 count = wrapped ? LOG_TAIL_RING_SIZE : (wp < LOG_TAIL_RING_SIZE ? wp : LOG_TAIL_RING_SIZE);
  if (count > cap) count = cap;
  u32 start = (wp - count) & (LOG_TAIL_RING_SIZE - 1);
  for (u32 i = 0; i < count; i++) out[i] = g_ring.data[(start + i) & (LOG_TAIL_RING_SIZE - 1)];
  return count;
}

static void write_all(int fd, const char* text, u32 bytes) {
  while (bytes > 0) {
    ssize_t n = write(fd, text, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    bytes -= (u32)n;
  }
}

void os_console_write(OsHandle handle, const char* text, u32 bytes) {
  if (handle < 0) return;
  int fd = (int)handle;
  if (!isatty(fd)) {
    write_all(fd, text, bytes);
    return;
  }
  // A terminal gets the text in pieces of at most 256 bytes, never splitting a character.
  u32 pos = 0;
  while (pos < bytes) {
    u32 end = pos + 256;
    if (end >= bytes) {
      end = bytes;
    } else {
      u32 cut = end;
      while (cut > pos && ((u8)text[cut] & 0xC0) == 0x80) cut--;
      if (cut > pos) end = cut;
    }
    write_all(fd, text + pos, end - pos);
    pos = end;
  }
}

// The text after the last '\', else after the last '/', else the whole path.
static const char* short_file_name(const char* file) {
  if (!file) return "";
  const char* back = strrchr(file, '\\');
  if (back) return back + 1;
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

static void ring_append(const char* line, u32 len) {
  u32 old = __atomic_fetch_add(&g_ring.write_position, len, __ATOMIC_ACQ_REL);
  u32 end = old + len;
  if (end < old || end >= LOG_TAIL_RING_SIZE) __atomic_store_n(&g_ring.wrapped, 1, __ATOMIC_RELAXED);
  for (u32 i = 0; i < len; i++) g_ring.data[(old + i) & (LOG_TAIL_RING_SIZE - 1)] = line[i];
}

u32 log_time_tenths(u64 elapsed_ns) {
  f32 ms = (f32)os_ns_to_ms(elapsed_ns);
  return (u32)(ms * 0.01f + 0.5f);
}

// The sink: one line under the lock to the console, the tail ring and the session log.
static void os_log_line(i32 level, const char* category, const char* fmt, FormatArgs args, const char* file,
                        i32 line) {
  (void)category;
  const LevelInfo* info = (level >= 0 && level < 4) ? &k_levels[level] : &k_unknown_level;
  int console_fd = (level <= LOG_INFO && level >= 0 && !__atomic_load_n(&g_info_to_stderr, __ATOMIC_RELAXED)) ? 1 : 2;
  bool vt = isatty(console_fd) && info->colour;
  const char* short_name = short_file_name(file);

  u64 elapsed = os_now_ns();
  ThreadContext* ctx = tctx_lane();
  u32 slot = ctx ? ctx->slot : 0;

  pthread_mutex_lock(&g_log_lock);

  format_buffer(g_message, sizeof g_message, fmt ? fmt : "", &args);

  u64 len = 0;
  {
    auto p = fmt_pack(slot, info->name);
    FormatArgs a = p.args();
    len = format_buffer(g_line, sizeof g_line, "[T%: % ", &a);
  }
  u64 prefix_len = len;
  u32 tenths = log_time_tenths(elapsed);
  u64 time_start = len;
  {
    auto p = fmt_pack((u64)(tenths / 10), (u64)(tenths % 10));
    FormatArgs a = p.args();
    len += format_buffer(g_line + len, sizeof g_line - len, "%.%", &a);
  }
  u64 time_width = len - time_start;
  {
    auto p = fmt_pack(short_name, line, (const char*)g_message);
    FormatArgs a = p.args();
    len += format_buffer(g_line + len, sizeof g_line - len, "s] %:%: %\n", &a);
  }

  if (level >= __atomic_load_n(&g_console_level, __ATOMIC_RELAXED)) {
    static const char k_spaces[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    u32 pad = time_width < 8 ? (u32)(8 - time_width) : 0;
    if (vt) {
      os_console_write(console_fd, info->colour, (u32)strlen(info->colour));
      os_console_write(console_fd, g_line, (u32)prefix_len);
      os_console_write(console_fd, k_spaces, pad);
      u64 rest = len - prefix_len;
      if (rest > 0 && g_line[len - 1] == '\n') rest--;
      os_console_write(console_fd, g_line + prefix_len, (u32)rest);
      os_console_write(console_fd, k_colour_reset, sizeof k_colour_reset - 1);
      os_console_write(console_fd, "\n", 1);
    } else {
      os_console_write(console_fd, g_line, (u32)prefix_len);
      os_console_write(console_fd, k_spaces, pad);
      os_console_write(console_fd, g_line + prefix_len, (u32)(len - prefix_len));
    }
  }

  ring_append(g_line, (u32)len);

  if (g_session_file >= 0) write_all((int)g_session_file, g_line, (u32)len);

  pthread_mutex_unlock(&g_log_lock);
}

// Lines go through this logger from the first constructor on.
__attribute__((constructor(101))) static void os_log_install() { log_set_sink(os_log_line); }

void os_log_install_sink() { log_set_sink(os_log_line); }

void os_fatal_message(const char* title, const char* text) {
  QN_LOG_ERROR("os", "%: %", title, text);
  // The box needs a display and SDL's video. Without them, or when SDL fails, the line above (on
  // standard error and in the session log) is the whole message: the process never depends on
  // the box.
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) {
    QN_LOG_ERROR("os", "the message box could not be shown: %", "no display (DISPLAY and WAYLAND_DISPLAY are unset)");
    return;
  }
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    QN_LOG_ERROR("os", "the message box could not be shown: %", SDL_GetError());
    return;
  }
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) != 0)
    QN_LOG_ERROR("os", "the message box could not be shown: %", SDL_GetError());
}

void os_date_utc(char out[11]) {
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  DateTime dt{(u32)t.tm_year + 1900, (u32)t.tm_mon + 1, (u32)t.tm_mday, 0, 0, 0};
  format_datetime(&dt, "yyyy-MM-dd", out, 11);
}
