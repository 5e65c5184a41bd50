// The platform layer: one platform-neutral interface over the operating system.
// Implementations live in os_linux*.cpp and the other os_ files beside this header.
#pragma once

#include "base/base.h"
#include "lib/format.h"
#include "lib/log.h"

// An OS handle: a file descriptor on this platform; negative values are invalid.
typedef i64 OsHandle;
#define OS_INVALID_HANDLE ((OsHandle)-1)

// ---- logger output ----------------------------------------------------------------------

#define LOG_TAIL_RING_SIZE 65536u

struct LogTailRing {
  char data[LOG_TAIL_RING_SIZE];
  u32 write_position;  // total bytes ever appended; advanced atomically
  u32 wrapped;         // 1 once 65,536 bytes or more were appended
};

// Installs this platform's logger as the sink of lib/log.h (also done before main).
void os_log_install_sink();
void log_set_console_level(i32 level);
void log_set_info_to_stderr(b32 on);
LogTailRing* log_tail_ring();
// Copies the ring's text, oldest byte first, into out (at most cap bytes of the newest text).
// Reads without the logger lock, so a faulting thread may call it.
u32 log_tail_read(char* out, u32 cap);

// Tenths of a second printed in a line's time stamp for a time since start-up.
u32 log_time_tenths(u64 elapsed_ns);

// The session log file that os_init opens; OS_INVALID_HANDLE closes the output (not the file).
void log_set_session_file(OsHandle handle);
OsHandle log_session_file();
void os_fatal_message(const char* title, const char* text);
void os_console_write(OsHandle handle, const char* text, u32 bytes);

// ---- dates --------------------------------------------------------------------------------

// Today's date in UTC as "yyyy-MM-dd".
void os_date_utc(char out[11]);

#include "base/os_clock.h"
#include "base/os_env.h"
#include "base/os_memory.h"
#include "base/os_report.h"
#include "base/os_sync.h"
#include "os/os_thread.h"
#include "os/os_cpu.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_crash.h"
#include "os/os_async.h"
#include "os/os_process.h"
#include "os/os_url.h"
#include "os/http_parse.h"
#include "os/os_http_response.h"
#include "os/os_http.h"
