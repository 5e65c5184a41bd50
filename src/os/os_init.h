// Platform start-up and the process environment: the per-user folder, the executable,
// environment variables, dynamic libraries, known folders, system information, random bytes
// and the quit-signal handler.
#pragma once

#include "base/base.h"
#include "base/os_env.h"

struct Allocator;

struct OsSystemInfo {
  char name[16];
  char version[64];  // UTF-8, zero-terminated
  u64 total_physical_memory;  // bytes; 0 when unknown
};

typedef i32 OsKnownDir;
#define OS_KNOWN_DIR_DESKTOP 1
// The data and state homes: $XDG_DATA_HOME (else ~/.local/share) and $XDG_STATE_HOME (else
// ~/.local/state). LOCALAPPDATA, when set to an absolute path, stands in for both; a relative
// value is ignored with one WARN line.
#define OS_KNOWN_DIR_DATA_HOME 2
#define OS_KNOWN_DIR_PROGRAMS 3
#define OS_KNOWN_DIR_STATE_HOME 4

void os_init();
void os_init_static();

// Told the session log path ("" when none) and the start counter, first as os_init begins and
// again once the session log is open. Crash capture installs one before os_init runs.
typedef void (*OsSessionListener)(const char* log_path, i64 start_counter);
void os_set_session_listener(OsSessionListener listener);

// <data home>/<executable's name>[/sub]: saves and settings. Every level is created.
u32 os_user_dir(const char* sub, char* out, u32 cap);
// <state home>/<executable's name>[/sub]: session logs, traces and crash reports. Every level
// is created.
u32 os_state_dir(const char* sub, char* out, u32 cap);
// Why the calling thread's last os_user_dir or os_state_dir returned 0: the folder it could not
// make, through folder, and the OS error. 0 and an empty folder when there was no known folder
// to start from or the path did not fit (those causes log their own line).
i32 os_user_dir_failure(char* folder, u32 cap);
u32 os_exe_path(char* out, u32 cap);
u32 os_exe_name(char* out, u32 cap);
// The process arguments as checked UTF-8, in one block that lives for the process.
char** os_argv_utf8(i32 count, const char* const* argv);
void* os_dynlib_load(const char* path);
void* os_dynlib_load_beside_exe(const char* relative);
void* os_dynlib_symbol(void* module, const char* name);
void os_dynlib_unload(void* module);
u32 os_known_dir(OsKnownDir kind, char* out, u32 cap);
u32 os_machine_guid(char* out, u32 cap);
u32 os_copy_trimmed(char* out, u32 cap, const char* text, u32 count);
void os_system_info_build();
const OsSystemInfo* os_system_info();
b32 os_random_bytes(void* buffer, u64 size);
// The refresh rate of the display that shows the window (an SDL_Window*); 0 when unknown.
f32 os_window_refresh_rate(void* window);
// SIGINT, SIGTERM and SIGHUP call the handler instead of ending the process; null restores
// the default. The handler runs inside a signal handler: it may only set atomic flags.
typedef void (*OsQuitSignalHandler)();
void os_set_quit_signal_handler(OsQuitSignalHandler handler);
