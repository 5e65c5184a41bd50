// Crash capture: the calls that the platform layer, the lane watchdog and the engine shell
// make into it. This build gives each call its least behaviour: no handler is installed and
// no record is written; calls that must end the process log one line and abort.
#pragma once

#include "lib/base.h"

#define CRASH_LOG_PATH_CAPACITY 1024u

// The process-wide record of crash capture. The platform layer writes the session log path
// and the performance-counter value taken at start-up; everything else belongs to crash capture.
struct CrashCaptureState {
  char log_path[CRASH_LOG_PATH_CAPACITY];  // UTF-8, NUL-terminated, at most 1,023 bytes
  i64 start_counter;                       // os_qpc_now() at os_init
  u32 armed;
  u32 writing;  // 1 while a thread writes a crash record (atomic)
};

CrashCaptureState* crash_capture_state();
// Stores the session log path (cut to 1,023 bytes) and the start counter.
void crash_capture_set_session(const char* log_path, i64 start_counter);

// Key/value context that crash records print.
struct CrashBuildRecord {
  u32 build_kind;  // 2: publish
  const char* engine_version;
  const char* bundle_id;
};
struct CrashAppRecord {
  u32 app_kind;  // 1 studio, 3 game
  const char* title;
  u64 machine_id;
};

// The abort-signal handler (installed by os_init in the full crash capture; not here).
void crash_on_abort(int signal_number);
// The unhandled-fault filter (installed by os_init in the full crash capture; not here).
// Returns 1 when the process is to end.
i32 crash_exception_filter(void* fault_info);
// Writes one crash record; copies the log tail, oldest byte first. Here: writes nothing, returns 0.
b32 crash_record_write(const char* name, const char* message);
// True when crash capture is armed; false in this build (there is no crash store).
b32 crash_capture_init();
void crash_set_context(const CrashBuildRecord* build, const CrashAppRecord* app);
// An explicit fatal error: logged here (message cut at 1,023 characters); no record.
void crash_write_fatal(const char* name, const char* message);
// Ends the process because a lane is stuck (thread id 0 for none): logs the thread's
// scheduler state, then aborts. Never returns; a second caller sleeps without end.
[[noreturn]] void crash_abort_stuck_thread(u64 thread_id);

// Return addresses of a thread's stack, at most max; 0 when the thread cannot be read
// (always 0 in this build: suspending another thread is left to the full crash capture).
u32 os_thread_stack_snapshot(u64 thread_id, u64* out, u32 max);
// Scheduler state of a thread of this process: 1 runnable or running, 2 waiting, 0 unknown.
u32 os_thread_run_state(u64 thread_id);
