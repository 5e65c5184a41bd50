// Crash capture: the calls that the platform layer, the lane watchdog and the engine shell
// make into it. The record writer and its state live in crash_record.h, the store and the
// context text in crash_store.h, the readable report in crash_report.h.
#pragma once

#include "base/base.h"
#include "crash/crash_record.h"
#include "crash/crash_report.h"
#include "crash/crash_store.h"

#define CRASH_LOG_PATH_CAPACITY 1024u

// What the platform layer hands crash capture: the session log path and the performance-counter
// value taken at start-up. crash_capture_set_session also copies both into the record writer's
// state (log_file, uptime_base), where crash records read them.
struct CrashCaptureState {
  char log_path[CRASH_LOG_PATH_CAPACITY];  // UTF-8, NUL-terminated, at most 1,023 bytes
  i64 start_counter;                       // os_qpc_now() at os_init
};

CrashCaptureState* crash_capture_state();
// Stores the session log path (cut to 1,023 bytes) and the start counter. os_init calls it
// first thing, so the first call also installs the fault and abort handlers.
void crash_capture_set_session(const char* log_path, i64 start_counter);

// The abort-signal entry: writes the abort record of the calling thread and returns, so that
// the runtime's abort ends the process. (The installed handler passes the signal's own context.)
void crash_on_abort(int signal_number);
// The fault filter: fault_info is a CrashFaultInfo. Writes the record and the readable report;
// returns 1 when the process is to end.
i32 crash_exception_filter(void* fault_info);
// Arms capture with "<store root>/crashes/pending"; false when there is no store root.
b32 crash_capture_init();
void crash_set_context(const CrashBuildInfo* build, const CrashAppInfo* app);
// An explicit fatal error: one record of its own (message cut at 1,023 bytes); returns.
void crash_write_fatal(const char* name, const char* message);
// Ends the process because a lane is stuck (thread id 0 for none): logs the thread's
// scheduler state, writes a "LANE_WATCHDOG" record with its stack, aborts. Never returns;
// a caller while another thread writes a record sleeps without end.
[[noreturn]] void crash_abort_stuck_thread(u64 thread_id);

// Gives the lane watchdog its thread probes (state, cpu times, stack) and its fatal report.
void crash_watchdog_probes_install();

// Return addresses of another thread's stack, at most max; 0 when it cannot be read.
u32 os_thread_stack_snapshot(u64 thread_id, u64* out, u32 max);
// Scheduler state of a thread of this process: 1 runnable or running, 2 waiting, 0 unknown.
u32 os_thread_run_state(u64 thread_id);
