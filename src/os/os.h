// The platform layer: one platform-neutral interface over the operating system.
// Implementations live in os_linux*.cpp and the other os_ files beside this header.
#pragma once

#include "lib/base.h"
#include "lib/format.h"

// An OS handle: a file descriptor on this platform; negative values are invalid.
typedef i64 OsHandle;
#define OS_INVALID_HANDLE ((OsHandle)-1)

// ---- static start-up ----------------------------------------------------------------------

// Runs once before main (and again harmlessly): page size, clock start, logger lock.
void os_static_init();

// ---- logger and assertions ----------------------------------------------------------------

enum LogLevel : i32 {
  LOG_VERBOSE = 0,
  LOG_INFO = 1,
  LOG_WARN = 2,
  LOG_ERROR = 3,
};

#define LOG_TAIL_RING_SIZE 65536u

struct LogTailRing {
  char data[LOG_TAIL_RING_SIZE];
  u32 write_position;  // total bytes ever appended; advanced atomically
  u32 wrapped;         // 1 once 65,536 bytes or more were appended
};

void log_write(i32 level, const char* category, const char* fmt, FormatArgs args, const char* file, i32 line);
i32 log_min_level();
void log_set_min_level(i32 level);
void log_set_console_level(i32 level);
void log_set_info_to_stderr(b32 on);
// The session log file that os_init opens; OS_INVALID_HANDLE closes the output (not the file).
void log_set_session_file(OsHandle handle);
OsHandle log_session_file();
LogTailRing* log_tail_ring();
// Copies the ring's text, oldest byte first, into out (at most cap bytes of the newest text).
// Reads without the logger lock, so a faulting thread may call it.
u32 log_tail_read(char* out, u32 cap);

// Tenths of a second printed in a line's time stamp for a time since start-up.
u32 log_time_tenths(u64 elapsed_ns);

void assert_fail(const char* fmt, FormatArgs args, const char* file, i32 line);
void os_fatal_message(const char* title, const char* text);
void os_console_write(OsHandle handle, const char* text, u32 bytes);

template <typename... T>
inline void qn_log_impl(i32 level, const char* category, const char* file, i32 line, const char* fmt,
                        const T&... v) {
  if (level < log_min_level()) return;
  auto pack = fmt_pack(v...);
  log_write(level, category, fmt, pack.args(), file, line);
}

template <typename... T>
[[gnu::cold, gnu::noinline]] inline void qn_assert_impl(const char* file, i32 line, const char* fmt,
                                                        const T&... v) {
  auto pack = fmt_pack(v...);
  assert_fail(fmt, pack.args(), file, line);
}

#define QN_LOG(level, category, ...) qn_log_impl((level), (category), __FILE__, __LINE__, __VA_ARGS__)
#define QN_LOG_VERBOSE(category, ...) QN_LOG(LOG_VERBOSE, category, __VA_ARGS__)
#define QN_LOG_INFO(category, ...) QN_LOG(LOG_INFO, category, __VA_ARGS__)
#define QN_LOG_WARN(category, ...) QN_LOG(LOG_WARN, category, __VA_ARGS__)
#define QN_LOG_ERROR(category, ...) QN_LOG(LOG_ERROR, category, __VA_ARGS__)

// Assertions stay active in every build: the line is logged at ERROR and the process traps.
#define QN_ASSERT(cond)                                               \
  do {                                                                \
    if (QN_UNLIKELY(!(cond))) {                                       \
      qn_assert_impl(__FILE__, __LINE__, "assert triggered %", #cond); \
      QN_TRAP();                                                      \
    }                                                                 \
  } while (0)

// A broken rule named in a sentence: "assert triggered: " followed by the message.
#define QN_ASSERT_MSG(cond, fmt, ...)                                                       \
  do {                                                                                      \
    if (QN_UNLIKELY(!(cond))) {                                                             \
      qn_assert_impl(__FILE__, __LINE__, "assert triggered: " fmt __VA_OPT__(, ) __VA_ARGS__); \
      QN_TRAP();                                                                            \
    }                                                                                       \
  } while (0)

#define QN_FAIL(fmt, ...) QN_ASSERT_MSG(0, fmt __VA_OPT__(, ) __VA_ARGS__)

// ---- virtual memory -----------------------------------------------------------------------

void* os_alloc(u64 size);
void* os_reserve(u64 size);
b32 os_commit(void* address, u64 size);
void os_decommit(void* address, u64 size);
void os_release(void* address, u64 size);
u32 os_page_size();
b32 os_commit_grow(u8* base, u64 reservation, u64* committed, u64 needed);
void os_buffer_compact(u8* data, u64* length, u64* consumed);

// ---- clocks and sleeps --------------------------------------------------------------------

u64 os_now_ns();
u64 os_elapsed_ns(u64 later, u64 earlier);
f64 os_ns_to_ms(u64 ns);
f64 os_ns_to_us(u64 ns);
f64 os_ns_to_f64(u64 ns);
i64 os_qpc_now();
i64 os_qpc_frequency();
u64 os_unix_ms();
void os_date_utc(char out[11]);
void os_sleep_us(u64 us);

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
