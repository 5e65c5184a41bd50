// The fixed pool of OS object records, mutexes, condition variables, semaphores, waits on a
// 32-bit word and the calling thread's id.
#pragma once

#include "base/base.h"

// ---- OS object pool -----------------------------------------------------------------------

#define OS_ENTITY_COUNT 1024u
// Room for the body of the largest kind; kinds defined elsewhere check their size against it.
#define OS_ENTITY_BODY_SIZE 256u

enum OsEntityKind : i32 {
  OS_ENTITY_FREE = 0,
  OS_ENTITY_THREAD = 1,
  OS_ENTITY_MUTEX = 2,
  OS_ENTITY_SEMAPHORE = 3,
  OS_ENTITY_FILE_READ = 4,
  OS_ENTITY_HTTP_REQUEST = 5,
};

// One record per cache-line group: a record that one thread fills (a file read) must not share a
// line with one that other threads spin on (a lane heap's mutex). The body comes first, on whole
// lines, so that clearing it touches only its own four.
struct alignas(64) OsEntity {
  u8 body[OS_ENTITY_BODY_SIZE];
  OsEntity* next_free;
  i32 kind;
};

// A zeroed record with the kind set, or null when all 1,024 are in use (nothing is logged).
OsEntity* os_entity_alloc(i32 kind);
// Null does nothing; releasing a record twice is an assertion.
void os_entity_release(OsEntity* entity);

// ---- synchronisation ----------------------------------------------------------------------

struct OsMutex;
struct OsCondVar;
struct OsSemaphore;

// Every function below ignores a null object unless it says otherwise.
OsMutex* os_mutex_create();  // recursive for its owner
void os_mutex_lock(OsMutex* mutex);
void os_mutex_unlock(OsMutex* mutex);
void os_mutex_destroy(OsMutex* mutex);

OsCondVar* os_cond_create();
// The mutex must be held exactly once. Waits timeout_us / 1000 whole milliseconds (0 = no limit);
// 1 when woken, 0 on time-out or for a null cond or mutex.
b32 os_cond_wait(OsCondVar* cond, OsMutex* mutex, u64 timeout_us);
void os_cond_wake_one(OsCondVar* cond);
void os_cond_wake_all(OsCondVar* cond);
void os_cond_destroy(OsCondVar* cond);

OsSemaphore* os_semaphore_create(i32 initial_count);
void os_semaphore_signal(OsSemaphore* semaphore);
void os_semaphore_wait(OsSemaphore* semaphore);

// One wait while *address holds expected; may return early, so callers loop.
i32 os_futex_wait(void* address, u32 expected);
// 1 once the word no longer holds expected, 0 when the time ran out.
b32 os_futex_wait_timeout(void* address, u32 expected, u64 timeout_us);
void os_futex_wake_all(void* address);

// The calling thread's OS id.
u32 os_thread_id();
// Gives the processor to another runnable thread, when there is one; returns at once otherwise.
void os_thread_yield();
// One step of a spin-wait: tells the processor the loop is waiting (and lets a sibling thread run).
static inline void os_cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
// How many processors the calling thread may run on (at least 1).
u32 os_thread_processor_count();
