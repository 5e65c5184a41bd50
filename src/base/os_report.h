// How the platform's base services report a failure: one line of text at a logger level. The
// core library's logger installs the receiver at start-up; before that, lines go to stderr.
#pragma once

#include "base/base.h"

// The levels are the logger's: 1 info, 2 warning, 3 error.
enum OsReportLevel : i32 {
  OS_REPORT_INFO = 1,
  OS_REPORT_WARN = 2,
  OS_REPORT_ERROR = 3,
};

typedef void (*OsReportFn)(i32 level, const char* text);

void os_report_set_receiver(OsReportFn receiver);
// printf-style text, cut at 511 bytes.
[[gnu::format(printf, 2, 3)]] void os_report(i32 level, const char* fmt, ...);
// Reports the broken rule at error level and stops the process with a trap.
[[noreturn, gnu::format(printf, 1, 2)]] void os_report_fatal(const char* fmt, ...);
