// The receiver of the base services' failure lines.
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "base/os_report.h"

// Both entry points format into a stack buffer and pass the text through deliver to the receiver.
// The pointer is stored with release and loaded with acquire, so a receiver may be installed while
// other threads report, and whatever it set up beforehand is visible to them.
static OsReportFn g_receiver;

void os_report_set_receiver(OsReportFn receiver) { __atomic_store_n(&g_receiver, receiver, __ATOMIC_RELEASE); }

static void deliver(i32 level, const char* text) {
  OsReportFn receiver = __atomic_load_n(&g_receiver, __ATOMIC_ACQUIRE);
  if (receiver) {
    receiver(level, text);
    return;
  }
  char line[560];
  int n = snprintf(line, sizeof line, "%s\n", text);
  if (n > 0) {
    ssize_t ignored = write(2, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    (void)ignored;
  }
}

void os_report(i32 level, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  deliver(level, text);
}

void os_report_fatal(const char* fmt, ...) {
  char text[512];
  int n = snprintf(text, sizeof text, "assert triggered: ");
  va_list args;
  va_start(args, fmt);
  // The prefix takes 18 of the 512 bytes, so the message itself is cut at 493.
  vsnprintf(text + n, sizeof text - (u64)n, fmt, args);
  va_end(args);
  deliver(OS_REPORT_ERROR, text);
  QN_TRAP();
}
