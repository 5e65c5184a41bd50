// Platform services of crash capture: fault and abort signal handlers, a thread's register
// context, stack walks, the loaded modules with their build ids, reads that fail instead of
// faulting, and the raw file calls of the record writer. Everything reachable from a signal
// handler here is async-signal-safe: static buffers only, no heap, no locks, no stdio.
#pragma once

#include "base/base.h"

// The registers a crash record prints, as the signal machinery delivered them or as a capture
// filled them. When has_frames is set the stack was already walked on the thread the context
// belongs to (a capture by signal) and frames/frame_count hold it.
struct CrashCpuContext {
  u64 rax, rbx, rcx, rdx, rdi, rsi, rbp, rsp;
  u64 r8, r9, r10, r11, r12, r13, r14, r15;
  u64 rip, rflags;
  const u64* frames;
  u32 frame_count;
  u32 has_frames;
};

#define CRASH_MAX_FRAMES 256u
#define CRASH_MAX_MODULES 2048u
#define CRASH_MODULE_PATH_MAX 3071u

// One loaded image as read from /proc/self/maps: the mapping of its file at offset 0 is the
// base; the size runs to the end of the last adjacent mapping of the same file.
struct CrashModule {
  u64 base;
  u64 size;
  u64 bias;             // load address minus the ELF's own addresses
  u32 path_offset;      // into the module path pool
  u32 path_length;
  char build_id[41];    // 40 lowercase hex digits, or "-"
};

// ---- reads and walks ----------------------------------------------------------------------

// True only when all size bytes were read from the own process; never faults.
b32 crash_safe_read(u64 address, void* destination, u64 size);
// Copies source into destination and walks the stack that the copy describes, innermost first.
// Must run on the thread whose stack it is (the live unwinder is used); falls back to a
// frame-pointer walk when the context's frame is not on the live stack.
u32 crash_stack_walk(CrashCpuContext* destination, const CrashCpuContext* source, u64* out, u32 n);

// Re-reads the module list; the count (at most CRASH_MAX_MODULES). Not re-entrant.
u32 os_crash_modules_scan();
const CrashModule* os_crash_module(u32 index);
const char* os_crash_module_path(const CrashModule* module);

// ---- files (raw descriptors, no buffering) ------------------------------------------------

i64 os_crash_file_create(const char* path);
// Bytes written, 0 or negative on failure.
i64 os_crash_file_write(i64 file, const void* bytes, u32 count);
void os_crash_file_close(i64 file, b32 sync);
b32 os_crash_file_replace(const char* from, const char* to);
// Drops `link_path` and makes it a hard link to `target`; failures are ignored.
void os_crash_file_relink(const char* target, const char* link_path);

u64 os_crash_unix_ms();
u32 os_crash_pid();
u64 os_crash_thread_id();

// ---- signals and captures -----------------------------------------------------------------

// What the handlers call: crash capture's record writers. exception gets the signal, the record
// code, the faulting and the instruction address, the access kind (0 read, 1 write, 8 execute)
// and the registers; abort gets the registers of the aborting thread.
struct OsCrashHooks {
  void (*exception)(i32 signal_number, u32 code, u64 fault_address, u64 exception_address, u32 access_kind,
                    const CrashCpuContext* context);
  void (*abort)(const CrashCpuContext* context);
};

// Installs the fault, abort and capture handlers once per process (later calls do nothing);
// the first call's hooks (null for none) are the ones the handlers call.
void os_crash_handlers_install(const OsCrashHooks* hooks);
// An alternate signal stack for the calling thread when it has none (stack overflows need one).
void os_crash_thread_alt_stack();
// Reads the context of thread `thread_id` (the caller included) by signalling it and walking its
// stack in its own handler into frames (at most max). False when the thread did not answer
// within timeout_ms. Captures into one request slot must not overlap (slot 0: records,
// slot 1: watchdog snapshots).
b32 os_crash_capture_thread(u32 slot, u64 thread_id, CrashCpuContext* out, u64* frames, u32 max, u32 timeout_ms);
// Sleeps forever (the losers of the crash writer slot).
[[noreturn]] void os_crash_park_forever();
// Writes to standard error without buffering.
void os_crash_stderr(const char* text, u32 length);
// Local time of now broken into fields; uses the offset from UTC read at install time.
void os_crash_local_time(u32* year, u32* month, u32* day, u32* hour, u32* minute, u32* second);
// Symbol containing the address, from the module's ELF symbol table on disk: name into out
// (cut), displacement into *displacement. False when none.
b32 os_crash_symbol(const CrashModule* module, u64 address, char* out, u32 capacity, u64* displacement);

// ---- other threads of the process (the lane watchdog) ------------------------------------

// What /proc says of a thread, in the shape the watchdog log line uses.
struct OsThreadInfo {
  u32 state;            // 0 Initialized .. 9, as the state table numbers them
  char state_letter;    // the Linux scheduler letter (R, S, D, T, Z, ...)
  i32 priority;
  u64 user_ms;
  u64 kernel_ms;
  i64 wait_syscall;     // number of the system call the thread waits in, -1 when running
  char wait_channel[64];  // kernel function it sleeps in, "" when unknown
};

// 0 found, 1 the thread is not in the process, 3 the query failed.
u32 os_thread_query_info(u64 thread_id, OsThreadInfo* out);
const char* os_thread_state_name(u32 state);
void os_thread_log_state(u64 thread_id);
// Context and stack of another thread (read in its own signal handler); false when none.
b32 os_thread_suspend_context(u64 thread_id, CrashCpuContext* out, u64* frames, u32 max);
u32 os_thread_run_state_of(u64 thread_id);
u32 os_thread_stack_snapshot_of(u64 thread_id, u64* out, u32 max);
