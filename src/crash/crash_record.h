// Crash records: one text file of the moment a process faulted, aborted, reported a fatal error
// or a lane stalled. The writer works when nothing else does: no heap, no locks, no formatter;
// all of its state is one static record.
#pragma once

#include "base/base.h"
#include "os/os_crash.h"

#define CRASH_PATH_CAPACITY 1024u
#define CRASH_CONTEXT_CAPACITY 4096u
#define CRASH_OUT_CAPACITY 4096u
#define CRASH_ERROR_CAPACITY 1024u
#define CRASH_LOG_TAIL_CAPACITY 65536u

// Record codes in the form the upload service reads them (the Windows status values), and the
// Linux signal that raised them.
#define CRASH_CODE_ACCESS_VIOLATION 0xC0000005u
#define CRASH_CODE_BREAKPOINT 0x80000003u
#define CRASH_CODE_ABORT 0x40000015u

struct CrashContextSlot {
  u32 length;
  char text[CRASH_CONTEXT_CAPACITY];
};

struct CrashState {
  u32 armed;  // atomic
  char pending_dir[CRASH_PATH_CAPACITY];
  char id[33];
  char exe_path[CRASH_PATH_CAPACITY];
  char log_file[CRASH_PATH_CAPACITY];
  CrashContextSlot context_slots[2];
  u32 context_sequence;  // atomic; low bit names the current slot
  u64 writer_owner;      // atomic; OS thread id of the writer, 0 when free
  char out_buffer[CRASH_OUT_CAPACITY];
  u32 out_fill;
  u32 write_error;
  char digits[24];
  u64 frames[CRASH_MAX_FRAMES];
  char error_text[CRASH_ERROR_CAPACITY];
  // Linux paths are bytes: the three paths are UTF-8.
  char tmp_path[CRASH_PATH_CAPACITY];
  char final_path[CRASH_PATH_CAPACITY];
  char last_path[CRASH_PATH_CAPACITY];
  i64 file;
  i64 uptime_base;  // os_qpc_now() at os_init
  i32 cpu_level;    // detected level, read when capture is armed
  CrashCpuContext unwind_context;
  CrashCpuContext captured_context;
  CrashCpuContext snapshot_context;
  CrashCpuContext snapshot_unwind_context;
  u64 captured_frames[CRASH_MAX_FRAMES];  // stack of captured_context, walked on its own thread
  u64 snapshot_frames[CRASH_MAX_FRAMES];
  char log_tail[CRASH_LOG_TAIL_CAPACITY];  // copy of the logger's ring, oldest byte first
  // The Linux signal behind the record being written (0 for none) and its name.
  i32 os_signal;
  const char* os_signal_name;
};

CrashState* crash_state();

// The whole record. Callers hold the writer slot. The frame count of the walk is returned
// through frame_count even when nothing is written.
void crash_record_write(u32 code, const char* name, u64 fault_address, const CrashCpuContext* context,
                        u64 thread_id, i32 lane, u32* frame_count);

void crash_out_bytes(const void* bytes, u32 count);
void crash_out_dec(u64 value);
void crash_out_hex(u64 value, u32 min_digits);
void crash_out_flush();
void crash_record_write_header(u64 thread_id, i32 lane);
void crash_write_registers(const CrashCpuContext* context);
void crash_write_modules();

// Text value: control bytes and 0x7F become spaces; ends at NUL or limit.
void crash_out_text(const char* text, u32 limit);

// ---- capture: arming, the writer slot and the kinds of record -----------------------------

// A fault as the signal handler saw it.
struct CrashFaultInfo {
  i32 signal_number;
  u32 code;               // the status code the record and report tables use
  u64 fault_address;      // the record's "fault_addr"
  u64 exception_address;  // the faulting instruction
  u32 access_kind;        // for access violations: 0 reading, 1 writing, 8 executing
  const CrashCpuContext* context;
};

b32 crash_capture_arm(const char* pending_folder);
b32 crash_id_generate();
// Record name of an exception code ("EXCEPTION" for codes outside the table).
const char* crash_exception_name(u32 code);
// Linux signal name ("SIGSEGV"), or null.
const char* crash_signal_name(i32 signal_number);
// Lane slot whose thread id is thread_id, or -1.
i32 crash_lane_of_thread(u64 thread_id);
// The single-writer rule: 1 when the caller now owns the writer, 0 when it already did.
// Any other thread that owns it parks the caller for good.
b32 crash_writer_take();
void crash_writer_release();

void crash_write_exception(const CrashFaultInfo* fault);
// The abort record from the abort signal's context (null: captured here).
void crash_write_abort(const CrashCpuContext* context);
// Explicit fatal error: a record under its own file; the writer is given back afterwards.
void crash_write_fatal_record(const char* name, const char* message);
// The stuck-lane record of thread_id (0: the calling thread).
void crash_write_watchdog(u64 thread_id);
// Logs the state, writes the stuck-lane record and aborts.
[[noreturn]] void crash_abort_stuck_lane(u64 thread_id);
