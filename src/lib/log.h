// Logging and assertions: the interface every module logs through.
// The core library owns the levels, the macros and the dispatch; the platform layer installs the
// sink that writes lines to the console, the session log and the tail ring.
#pragma once

#include "base/base.h"
#include "lib/format.h"

enum LogLevel : i32 {
  LOG_VERBOSE = 0,
  LOG_INFO = 1,
  LOG_WARN = 2,
  LOG_ERROR = 3,
};

// Drops lines below the minimum level, hands the rest to the sink.
void log_write(i32 level, const char* category, const char* fmt, FormatArgs args, const char* file, i32 line);
i32 log_min_level();
void log_set_min_level(i32 level);
// What the platform's logger installs: it writes one line (level, category, text, source place).
typedef void (*LogSinkFn)(i32 level, const char* category, const char* fmt, FormatArgs args, const char* file,
                          i32 line);
// Until a sink is installed, lines go to standard error.
void log_set_sink(LogSinkFn sink);
// The sink installed now (null: standard error).
LogSinkFn log_sink();

// Logs the broken rule at error level; the caller traps.
void assert_fail(const char* fmt, FormatArgs args, const char* file, i32 line);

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

