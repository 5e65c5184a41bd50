// Crash capture in its least form: nothing is installed and no record is written; the calls
// that must end the process log one line and abort. The full capture replaces this file.
#include "lib/crash_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "os/os.h"

static CrashCaptureState g_crash;

CrashCaptureState* crash_capture_state() { return &g_crash; }

void crash_capture_set_session(const char* log_path, i64 start_counter) {
  u32 n = 0;
  if (log_path)
    while (log_path[n] && n < CRASH_LOG_PATH_CAPACITY - 1) n++;
  if (n) memcpy(g_crash.log_path, log_path, n);
  g_crash.log_path[n] = 0;
  g_crash.start_counter = start_counter;
}

void crash_on_abort(int) {}

i32 crash_exception_filter(void*) { return 1; }

b32 crash_record_write(const char*, const char*) { return 0; }

b32 crash_capture_init() { return 0; }

void crash_set_context(const CrashBuildRecord*, const CrashAppRecord*) {}

void crash_write_fatal(const char* name, const char* message) {
  QN_LOG_ERROR("crash", "crash_write_fatal %: %", name ? name : "", fa_str(message ? message : "", message ? (u32)strnlen(message, 1023) : 0));
}

static const char* run_state_name(u32 state) {
  switch (state) {
    case 1: return "runnable";
    case 2: return "waiting";
    default: return "unknown";
  }
}

void crash_abort_stuck_thread(u64 thread_id) {
  // One thread ends the process; any other that gets here meanwhile waits for it.
  if (__atomic_exchange_n(&g_crash.writing, 1u, __ATOMIC_ACQ_REL)) {
    for (;;) pause();
  }
  if (thread_id) {
    QN_LOG_ERROR("crash", "crash_abort_stuck_thread: thread % is %", thread_id,
                 run_state_name(os_thread_run_state(thread_id)));
  }
  QN_LOG_ERROR("crash", "LANE_WATCHDOG: stuck thread %, no crash record in this build; aborting", thread_id);
  abort();
}

u32 os_thread_stack_snapshot(u64, u64*, u32) { return 0; }

u32 os_thread_run_state(u64 thread_id) {
  if (!thread_id) return 0;
  char path[64];
  qn_format(path, sizeof path, "/proc/self/task/%/stat", thread_id);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  // The state follows the command name, which is in parentheses and may itself hold ')'.
  const char* close_paren = strrchr(buf, ')');
  if (!close_paren || close_paren[1] != ' ') return 0;
  switch (close_paren[2]) {
    case 'R': return 1;
    case 'S':
    case 'D': return 2;
    default: return 0;
  }
}
