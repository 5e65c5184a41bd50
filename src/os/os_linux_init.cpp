// Platform start-up and the process environment over Linux.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "lib/string_builder.h"
#include "os/os.h"
#include "os/os_linux_internal.h"
#include "os/os_user_files.h"

#define OS_EXE_PATH_UNITS 32768u
#define OS_EXE_PREFIX "@executable_path/"

static i32 g_init_static_done;
static i32 g_init_done;
static OsSystemInfo g_system_info;
static OsSessionListener g_session_listener;

void os_set_session_listener(OsSessionListener listener) {
  __atomic_store_n(&g_session_listener, listener, __ATOMIC_RELEASE);
}

static void tell_session(const char* log_path, i64 start_counter) {
  OsSessionListener listener = __atomic_load_n(&g_session_listener, __ATOMIC_ACQUIRE);
  if (listener) listener(log_path, start_counter);
}

// Copies text of len bytes into out when it fits with its terminator; the length, else 0.
static u32 copy_out(char* out, u32 cap, const char* text, u64 len) {
  if (!out || !cap) return 0;
  if (len + 1 > cap) {
    out[0] = 0;
    return 0;
  }
  memcpy(out, text, len);
  out[len] = 0;
  return (u32)len;
}

// ---- start-up -----------------------------------------------------------------------------

void os_init_static() {
  if (__atomic_load_n(&g_init_static_done, __ATOMIC_ACQUIRE)) return;
  // Nothing else needs preparing before the logger: the page size and clocks come from the static
  // start-up, and the file reads start their own workers when first asked.
  os_static_init();
  os_log_install_sink();
  __atomic_store_n(&g_init_static_done, 1, __ATOMIC_RELEASE);
}

void os_init() {
  if (__atomic_load_n(&g_init_done, __ATOMIC_ACQUIRE)) return;
  os_init_static();
  // The system timer period and socket start-up need no call on Linux.
  i64 start_counter = os_qpc_now();
  tell_session("", start_counter);

  // Crash capture (installed by the listener's first call) gives this thread its alternate signal stack,
  // the reserve its fault handler runs on after a stack overflow.

  // A closed pipe or socket must not end the process: writes report EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  __atomic_store_n(&g_init_done, 1, __ATOMIC_RELEASE);

  os_cpu_topology_build();
  os_system_info_build();
  // The dropped-file queue's lock; made here, before any drop can arrive.
  os_user_files_init();

  // The session log goes to the per-user state folder. Without one there is no session log:
  // a relative "logs" folder would land beside the executable.
  char folder[512];
  if (!os_state_dir("logs", folder, sizeof folder)) {
    QN_LOG_WARN("os", "os_init: no folder for the session log (set HOME or XDG_STATE_HOME); logging to the console only");
    return;
  }
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  DateTime dt = {(u32)local.tm_year + 1900, (u32)local.tm_mon + 1, (u32)local.tm_mday,
                 (u32)local.tm_hour,        (u32)local.tm_min,     (u32)local.tm_sec};
  char name[512];
  qn_format(name, sizeof name, "%/session_%_%.log", (const char*)folder, fa_datetime(dt, "yyyy-MM-dd_HH-mm-ss"),
            (i64)getpid());
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_DSYNC | O_CLOEXEC, 0666);
  if (fd < 0) return;  // no session log; the console and the ring still get every line
  char final_path[PATH_MAX];
  char* resolved = realpath(name, final_path);
  tell_session(resolved && strlen(final_path) <= 1023 ? final_path : "", start_counter);
  log_set_session_file((OsHandle)fd);
}

// ---- process and environment --------------------------------------------------------------

u32 os_exe_path(char* out, u32 cap) {
  if (out && cap) out[0] = 0;
  char* buffer = (char*)os_alloc(OS_EXE_PATH_UNITS);
  if (!buffer) return 0;
  ssize_t n = readlink("/proc/self/exe", buffer, OS_EXE_PATH_UNITS);
  u32 len = 0;
  if (n > 0 && n < (ssize_t)OS_EXE_PATH_UNITS) len = copy_out(out, cap, buffer, (u64)n);
  os_release(buffer, OS_EXE_PATH_UNITS);
  return len;
}

u32 os_exe_name(char* out, u32 cap) {
  if (out && cap) out[0] = 0;
  char path[512];
  u32 len = os_exe_path(path, sizeof path);
  if (!len) return 0;
  const char* name = path;
  for (u32 i = 0; i < len; i++)
    if (path[i] == '/' || path[i] == '\\') name = path + i + 1;
  u64 name_len = strlen(name);
  const char* dot = strrchr(name, '.');
  if (dot) name_len = (u64)(dot - name);
  if (!name_len) return 0;
  return copy_out(out, cap, name, name_len);
}

char** os_argv_utf8(i32 count, const char* const* argv) {
  if (count < 0 || (count && !argv)) return nullptr;
  u64 size = (u64)(count + 1) * sizeof(char*);
  for (i32 i = 0; i < count; i++) {
    if (!argv[i] || !utf8_is_valid((const u8*)argv[i], (u32)strlen(argv[i]))) return nullptr;
    size += strlen(argv[i]) + 1;
  }
  char** block = (char**)os_alloc(size);  // logs its own failure
  if (!block) return nullptr;
  char* text = (char*)(block + count + 1);
  for (i32 i = 0; i < count; i++) {
    u64 n = strlen(argv[i]) + 1;
    memcpy(text, argv[i], n);
    block[i] = text;
    text += n;
  }
  block[count] = nullptr;
  return block;
}

void* os_dynlib_load_beside_exe(const char* relative) {
  if (!relative) return nullptr;
  char path[PATH_MAX];
  u32 len = os_exe_path(path, sizeof path);
  if (!len) return nullptr;
  char* slash = strrchr(path, '/');
  if (!slash) return nullptr;
  u64 folder_len = (u64)(slash - path) + 1;
  u64 rel_len = strlen(relative);
  if (folder_len + rel_len + 1 > sizeof path) return nullptr;
  memcpy(path + folder_len, relative, rel_len + 1);
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* os_dynlib_load(const char* path) {
  if (!path) return nullptr;
  void* module;
  if (strncmp(path, OS_EXE_PREFIX, sizeof OS_EXE_PREFIX - 1) == 0)
    module = os_dynlib_load_beside_exe(path + sizeof OS_EXE_PREFIX - 1);
  else
    module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* error = dlerror();
    QN_LOG_ERROR("os", "os_dynlib_load %: error %", path, error ? error : "unknown");
  }
  return module;
}

void* os_dynlib_symbol(void* module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

void os_dynlib_unload(void* module) {
  if (module) dlclose(module);
}

// ---- folders ------------------------------------------------------------------------------

static const char* home_folder() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
}

// An XDG base folder: the variable when it holds an absolute path (the XDG rules ignore a
// relative one), else HOME followed by the fallback.
static u32 xdg_home(const char* variable, const char* fallback, char* buffer, u32 cap) {
  const char* xdg = getenv(variable);
  if (xdg && xdg[0] == '/') return (u32)qn_format(buffer, cap, "%", xdg);
  const char* home = home_folder();
  return home ? (u32)qn_format(buffer, cap, "%/%", home, fallback) : 0;
}

// LOCALAPPDATA when it is set to an absolute path: it then stands in for both the data and the
// state home. A relative value would name a folder that moves with the current directory, so it
// is ignored, with one line the first time.
static const char* local_app_data() {
  const char* local = getenv("LOCALAPPDATA");
  if (!local || !*local) return nullptr;
  if (local[0] == '/') return local;
  static u32 reported;
  if (!__atomic_exchange_n(&reported, 1u, __ATOMIC_RELAXED))
    QN_LOG_WARN("os", "os_known_dir: LOCALAPPDATA must be an absolute path; ignoring '%'", local);
  return nullptr;
}

u32 os_known_dir(OsKnownDir kind, char* out, u32 cap) {
  if (out && cap) out[0] = 0;
  char path[PATH_MAX];
  u32 len = 0;
  if (kind == OS_KNOWN_DIR_DATA_HOME || kind == OS_KNOWN_DIR_STATE_HOME) {
    // LOCALAPPDATA is an override (tests point it at a temporary folder), read only when set.
    const char* local = local_app_data();
    if (local) len = (u32)qn_format(path, sizeof path, "%", local);
    else if (kind == OS_KNOWN_DIR_DATA_HOME) len = xdg_home("XDG_DATA_HOME", ".local/share", path, sizeof path);
    else len = xdg_home("XDG_STATE_HOME", ".local/state", path, sizeof path);
  } else if (kind == OS_KNOWN_DIR_DESKTOP) {
    const char* desktop = getenv("XDG_DESKTOP_DIR");
    const char* home = home_folder();
    if (desktop && desktop[0] == '/') len = (u32)qn_format(path, sizeof path, "%", desktop);
    else if (home) len = (u32)qn_format(path, sizeof path, "%/Desktop", home);
  } else {
    // The programs menu: where the desktop's application launchers live.
    len = xdg_home("XDG_DATA_HOME", ".local/share", path, sizeof path);
    if (len) len = (u32)qn_format(path + len, sizeof path - len, "/applications") + len;
  }
  if (!len || len >= sizeof path - 1) {
    QN_LOG_ERROR("os", "os_known_dir: no folder (set HOME or XDG_DATA_HOME)");
    return 0;
  }
  if (!out || len + 1 > cap) {
    QN_LOG_ERROR("os", "os_known_dir: path too long for buffer");
    if (out && cap) out[0] = 0;
    return 0;
  }
  memcpy(out, path, len + 1);
  return len;
}

// The calling thread's last failure of app_folder: the folder it could not make and the error.
struct AppFolderFailure {
  char folder[1024];
  i32 error;
};
static thread_local AppFolderFailure t_app_folder_failure;

static u32 app_folder_failed(char* out, i32 error) {
  AppFolderFailure* f = &t_app_folder_failure;
  f->error = error;
  qn_format(f->folder, sizeof f->folder, "%", error ? (const char*)out : "");
  out[0] = 0;
  return 0;
}

// <known folder>/<executable's name>[/sub], every level created.
static u32 app_folder(OsKnownDir kind, const char* sub, char* out, u32 cap) {
  if (!out || !cap) return 0;
  out[0] = 0;
  t_app_folder_failure.folder[0] = 0;
  t_app_folder_failure.error = 0;
  char folder[512], name[128];
  u32 folder_len = os_known_dir(kind, folder, sizeof folder);
  u32 name_len = os_exe_name(name, sizeof name);
  if (!folder_len || !name_len) return 0;
  u32 sub_len = sub ? (u32)strlen(sub) : 0;
  u64 total = (u64)folder_len + 1 + name_len + (sub_len ? 1 + sub_len : 0);
  if (total + 1 > cap) return 0;
  u32 len = (u32)qn_format(out, cap, "%/%", (const char*)folder, (const char*)name);
  if (!os_directory_create(out)) return app_folder_failed(out, errno ? errno : EIO);
  if (sub_len) {
    len += (u32)qn_format(out + len, cap - len, "/%", sub);
    if (!os_directory_create(out)) return app_folder_failed(out, errno ? errno : EIO);
  }
  return len < cap ? len : 0;
}

i32 os_user_dir_failure(char* folder, u32 cap) {
  if (folder && cap) qn_format(folder, cap, "%", (const char*)t_app_folder_failure.folder);
  return t_app_folder_failure.error;
}

u32 os_user_dir(const char* sub, char* out, u32 cap) { return app_folder(OS_KNOWN_DIR_DATA_HOME, sub, out, cap); }

u32 os_state_dir(const char* sub, char* out, u32 cap) { return app_folder(OS_KNOWN_DIR_STATE_HOME, sub, out, cap); }

// ---- machine and system information ---------------------------------------------

u32 os_copy_trimmed(char* out, u32 cap, const char* text, u32 count) {
  if (!out || !cap) return 0;
  out[0] = 0;
  if (!text) return 0;
  u32 end = count;
  while (end > 0) {
    char c = text[end - 1];
    if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ') end--;
    else break;
  }
  u32 start = 0;
  while (start < end && (text[start] == ' ' || text[start] == '\t')) start++;
  u32 n = end - start;
  if (n > cap - 1) n = cap - 1;
  memcpy(out, text + start, n);
  out[n] = 0;
  return n;
}

u32 os_machine_guid(char* out, u32 cap) {
  if (out && cap) out[0] = 0;
  if (!out || !cap) return 0;
  char text[128];
  u32 len = small_file("/etc/machine-id", text, sizeof text);
  char trimmed[128];
  len = os_copy_trimmed(trimmed, sizeof trimmed, text, len);
  if (!len) return 0;
  return copy_out(out, cap, trimmed, len);
}

// The value of KEY in os-release text, unquoted (double or single quotes, backslash escapes).
static u32 os_release_value(const char* text, const char* key, char* out, u32 cap) {
  u32 key_len = (u32)strlen(key);
  for (const char* line = text; *line;) {
    const char* eol = strchr(line, '\n');
    if (!eol) eol = line + strlen(line);
    if ((u64)(eol - line) > key_len && strncmp(line, key, key_len) == 0 && line[key_len] == '=') {
      const char* v = line + key_len + 1;
      char quote = (*v == '"' || *v == '\'') ? *v++ : 0;
      u32 n = 0;
      for (; v < eol && n + 1 < cap; v++) {
        if (quote && *v == quote) break;
        if (quote == '"' && *v == '\\' && v + 1 < eol) v++;
        out[n++] = *v;
      }
      out[n] = 0;
      return n;
    }
    line = *eol ? eol + 1 : eol;
  }
  if (cap) out[0] = 0;
  return 0;
}

void os_system_info_build() {
  OsSystemInfo* info = &g_system_info;
  memset(info, 0, sizeof *info);
  struct utsname un;
  b32 have_uname = uname(&un) == 0;
  cstr_copy(info->name, have_uname ? un.sysname : "Linux", sizeof info->name);

  // "<distribution name> (<kernel release>)", from os-release and the kernel.
  char release[4096];
  u32 len = small_file("/etc/os-release", release, sizeof release);
  if (!len) len = small_file("/usr/lib/os-release", release, sizeof release);
  char pretty[256] = {};
  if (len && !os_release_value(release, "PRETTY_NAME", pretty, sizeof pretty)) {
    char name[128], version[128];
    os_release_value(release, "NAME", name, sizeof name);
    os_release_value(release, "VERSION_ID", version, sizeof version);
    qn_format(pretty, sizeof pretty, version[0] ? "% %" : "%", (const char*)name, (const char*)version);
  }
  char text[512] = {};
  u32 n = 0;
  if (pretty[0] && have_uname) n = (u32)qn_format(text, sizeof text, "% (%)", (const char*)pretty, (const char*)un.release);
  else if (pretty[0]) n = (u32)qn_format(text, sizeof text, "%", (const char*)pretty);
  else if (have_uname) n = (u32)qn_format(text, sizeof text, "%", (const char*)un.release);
  os_copy_trimmed(info->version, sizeof info->version, text, n);

  struct sysinfo si;
  if (sysinfo(&si) == 0) info->total_physical_memory = (u64)si.totalram * (u64)si.mem_unit;
}

const OsSystemInfo* os_system_info() { return &g_system_info; }

b32 os_random_bytes(void* buffer, u64 size) {
  if (!buffer || !size) return 0;
  u64 done = 0;
  while (done < size) {
    ssize_t n = getrandom((u8*)buffer + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += (u64)n;
  }
  return 1;
}

f32 os_window_refresh_rate(void* window) {
  if (!window) return 0;
  int display = SDL_GetWindowDisplayIndex((SDL_Window*)window);
  if (display < 0) return 0;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate > 1 ? (f32)mode.refresh_rate : 0.0f;
}

// ---- quit signals -------------------------------------------------------------------------

static OsQuitSignalHandler g_quit_handler;
static const int k_quit_signals[] = {SIGINT, SIGTERM, SIGHUP};

static void quit_signal_routine(int sig) {
  int saved = errno;
  OsQuitSignalHandler handler = __atomic_load_n(&g_quit_handler, __ATOMIC_ACQUIRE);
  if (handler) {
    handler();
  } else {
    // Not handled: the default action applies.
    signal(sig, SIG_DFL);
    raise(sig);
  }
  errno = saved;
}

void os_set_quit_signal_handler(OsQuitSignalHandler handler) {
  __atomic_store_n(&g_quit_handler, handler, __ATOMIC_RELEASE);
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = handler ? quit_signal_routine : SIG_DFL;
  for (int sig : k_quit_signals) sigaction(sig, &sa, nullptr);
}
