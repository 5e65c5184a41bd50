// Child processes and pipes: one description record starts a child with its folder,
// environment changes, an optional progress pipe, captured or redirected standard I/O,
// detachment and a job that can end it with its owner.
#pragma once

#include "base/base.h"

// A null value removes the inherited variable. Names compare case-sensitively, as the
// environment's names do on this platform.
struct OsEnvPair {
  const char* name;
  const char* value;
};

struct OsProcessDesc {
  const char* command;  // the full command line (UTF-8); split into arguments, never run by a shell
  const char* cwd;      // null to inherit
  OsEnvPair* env;
  u32 env_count;
  const char* progress_env_name;  // when set, a progress pipe's write end is passed in this variable
  b32 new_group;
  b32 detached;
  b32 capture_stdio;
  b32 show_window;
  b32 stdout_to_null;
  b32 separate_stderr;
  b32 kill_on_close;
  const char* log_path;
  b32 keep_in_job;
};

// Every handle is 0 when absent (handles this module makes are never the standard streams).
struct OsProcess {
  OsHandle process;  // a process descriptor of the child
  OsHandle thread;   // the child's main thread: no separate handle on this platform, always 0
  OsHandle progress_read;
  b32 keep_in_job;
  OsHandle stdout_read;
  OsHandle stdin_write;
  OsHandle stderr_read;
  OsHandle job;
};

OsProcess os_process_start_ex(OsProcessDesc desc);
void os_process_close(OsProcess* process);
u32 os_process_id();
b32 os_handle_write(OsHandle handle, const void* data, u32 size);
b32 os_pipe_write_message(OsHandle pipe, const void* data, u32 size, u32* written);
void os_handle_close(OsHandle* handle);
OsHandle os_handle_from_value(u64 value);

// What a descriptor number named from outside (an environment variable, the editor) may be.
enum OsDescriptorKind : u32 {
  OS_DESCRIPTOR_EVENT = 1,   // an event counter
  OS_DESCRIPTOR_PIPE = 2,
  OS_DESCRIPTOR_SOCKET = 4,
};
// Null when the number names a descriptor this process inherited (it is open, not a standard
// stream and not one the process opened itself, which all close on exec) of one of the given
// kinds; otherwise why it is refused, as a phrase ("a regular file").
const char* os_descriptor_refusal(u64 value, u32 kinds);
u32 os_stdin_read(void* buffer, u32 size, b32* closed);
