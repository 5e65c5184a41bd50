// Threads: creation, joins, names, priorities, placement and CPU times.
#pragma once

#include "base/base.h"
#include "base/os_sync.h"

// ---- threads ------------------------------------------------------------------------------

struct OsThread;
typedef void (*OsThreadFn)(void* arg);

OsThread* os_thread_create(OsThreadFn fn, void* arg);
// Waits timeout_us / 1000 whole milliseconds (0 = no limit); 1 when the thread ended.
b32 os_thread_join(OsThread* thread, u64 timeout_us);
// Linux keeps at most 15 bytes of a thread name; longer names are cut on a character boundary.
void os_thread_set_name(OsThread* thread, const char* name);
// Calling thread: 1 above normal, anything else normal. 1 when the OS accepted the change.
i32 os_thread_set_priority(i32 value);
// processors are indices into the CPU topology's entries; ideal is one such index.
b32 os_thread_set_placement(const u32* processors, u32 count, u32 ideal);
u64 os_thread_cpu_time();
b32 os_thread_cpu_times(u64 thread_id, u64* user_ns, u64* kernel_ns);
u32 os_thread_limit();
