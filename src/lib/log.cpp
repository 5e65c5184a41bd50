// The logger's front: the minimum level and the hand-over to the sink the platform installs.
#include "lib/log.h"

#include <stdio.h>

#include "base/os_report.h"

static i32 g_min_level;
static LogSinkFn g_sink;

i32 log_min_level() { return __atomic_load_n(&g_min_level, __ATOMIC_RELAXED); }
void log_set_min_level(i32 level) { __atomic_store_n(&g_min_level, level, __ATOMIC_RELAXED); }
void log_set_sink(LogSinkFn sink) { __atomic_store_n(&g_sink, sink, __ATOMIC_RELEASE); }
LogSinkFn log_sink() { return __atomic_load_n(&g_sink, __ATOMIC_ACQUIRE); }

void log_write(i32 level, const char* category, const char* fmt, FormatArgs args, const char* file, i32 line) {
  if (level < log_min_level()) return;
  LogSinkFn sink = __atomic_load_n(&g_sink, __ATOMIC_ACQUIRE);
  if (sink) {
    sink(level, category, fmt, args, file, line);
    return;
  }
  // No platform logger in this program (or not yet): the line still reaches a person.
  char text[1024];
  format_buffer(text, sizeof text, fmt ? fmt : "", &args);
  fprintf(stderr, "%s\n", text);
}

void assert_fail(const char* fmt, FormatArgs args, const char* file, i32 line) {
  log_write(LOG_ERROR, nullptr, fmt, args, file, line);
}

// The platform's base services report their failures through the logger.
static void log_platform_report(i32 level, const char* text) {
  auto pack = fmt_pack(text);
  log_write(level, "os", "%", pack.args(), __FILE__, __LINE__);
}

__attribute__((constructor(102))) static void log_receive_platform_reports() {
  os_report_set_receiver(log_platform_report);
}
