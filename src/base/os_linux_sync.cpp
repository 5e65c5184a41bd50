// Mutexes, condition variables, semaphores and futex waits over pthreads and Linux, taken from
// one fixed pool of OS object records (threads share the pool).
#include <errno.h>
#include <stddef.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base/os_clock.h"
#include "base/os_memory.h"
#include "base/os_report.h"
#include "base/os_linux_deadline.h"
#include "base/os_linux_lock.h"
#include "base/os_sync.h"

// ---- OS object pool -----------------------------------------------------------------------

static OsEntity g_entities[OS_ENTITY_COUNT];
static u32 g_entities_used;  // records ever handed out (atomic)
// Free records wait in one of several lists, each taken and given back with one compare-exchange
// and no lock: every file read of the process takes a record and gives it back. A thread gives
// records back to its own list and takes from it first, so that lanes starting reads side by
// side do not all meet at one list head, and a record comes back with its lines still in the
// thread's cache. A thread whose list is empty takes an unused record, then one from another
// list, so no free record is ever out of reach.
// Each head's low half is the first free record's index + 1 (0: the list is empty), its high
// half counts the changes, so that a head that was taken and given back meanwhile is told apart
// from the one read.
#define OS_ENTITY_FREE_LISTS 16u
struct alignas(64) EntityFreeList {
  u64 head;
};
static EntityFreeList g_entity_free[OS_ENTITY_FREE_LISTS];
static u32 g_entity_lists_given;  // lists handed to threads so far (atomic)
static thread_local u32 t_entity_list;  // the calling thread's list + 1; 0 until its first use

static u32 entity_slot(const OsEntity* e) { return e ? (u32)(e - g_entities) + 1 : 0; }

static u32 entity_own_list() {
  u32 l = t_entity_list;
  if (!l) {
    l = __atomic_fetch_add(&g_entity_lists_given, 1u, __ATOMIC_RELAXED) % OS_ENTITY_FREE_LISTS + 1;
    t_entity_list = l;
  }
  return l - 1;
}

static OsEntity* entity_pop_free(u64* list) {
  u64 head = __atomic_load_n(list, __ATOMIC_ACQUIRE);
  while ((u32)head) {
    OsEntity* e = &g_entities[(u32)head - 1];
    // The record may be taken by another thread between the two reads; the count in the head
    // then differs and the exchange fails.
    OsEntity* next = __atomic_load_n(&e->next_free, __ATOMIC_RELAXED);
    u64 want = (((head >> 32) + 1) << 32) | entity_slot(next);
    if (__atomic_compare_exchange_n(list, &head, want, true, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) return e;
  }
  return nullptr;
}

static OsEntity* entity_take_unused() {
  u32 n = __atomic_load_n(&g_entities_used, __ATOMIC_RELAXED);
  while (n < OS_ENTITY_COUNT)
    if (__atomic_compare_exchange_n(&g_entities_used, &n, n + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
      return &g_entities[n];
  return nullptr;
}

// The record is cleared outside the list: no other thread reaches a record that is off it.
OsEntity* os_entity_alloc(i32 kind) {
  u32 own = entity_own_list();
  OsEntity* e = entity_pop_free(&g_entity_free[own].head);
  if (!e) e = entity_take_unused();
  for (u32 k = 1; !e && k < OS_ENTITY_FREE_LISTS; k++)
    e = entity_pop_free(&g_entity_free[(own + k) % OS_ENTITY_FREE_LISTS].head);
  if (!e) return nullptr;
  // The kind word is the one other threads may read (a release racing a reuse reports it), so it
  // is stored atomically, after the rest.
  memset((u8*)e + offsetof(OsEntity, body), 0, sizeof(e->body));
  __atomic_store_n(&e->next_free, (OsEntity*)nullptr, __ATOMIC_RELAXED);
  __atomic_store_n(&e->kind, kind, __ATOMIC_RELEASE);
  return e;
}

void os_entity_release(OsEntity* entity) {
  if (!entity) return;
  i32 old = __atomic_exchange_n(&entity->kind, (i32)OS_ENTITY_FREE, __ATOMIC_ACQ_REL);
  if (QN_UNLIKELY(old == OS_ENTITY_FREE)) os_report_fatal("os entity released twice");
  u64* list = &g_entity_free[entity_own_list()].head;
  u64 head = __atomic_load_n(list, __ATOMIC_RELAXED);
  for (;;) {
    __atomic_store_n(&entity->next_free, (u32)head ? &g_entities[(u32)head - 1] : (OsEntity*)nullptr, __ATOMIC_RELAXED);
    u64 want = (((head >> 32) + 1) << 32) | entity_slot(entity);
    if (__atomic_compare_exchange_n(list, &head, want, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) return;
  }
}

// ---- bodies of the pooled kinds ------------------------------------------------------------

struct OsMutexBody {
  pthread_mutex_t mutex;
  i32 depth;  // times the owner holds it; only the owner touches it
};

struct OsSemaphoreBody {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  i32 count;
};


static_assert(sizeof(OsMutexBody) <= OS_ENTITY_BODY_SIZE, "mutex body too large");
static_assert(sizeof(OsSemaphoreBody) <= OS_ENTITY_BODY_SIZE, "semaphore body too large");

static inline OsMutexBody* mutex_body(OsMutex* m) { return (OsMutexBody*)((OsEntity*)m)->body; }
static inline OsSemaphoreBody* sem_body(OsSemaphore* s) { return (OsSemaphoreBody*)((OsEntity*)s)->body; }

// ---- mutexes -------------------------------------------------------------------------------

OsMutex* os_mutex_create() {
  OsEntity* e = os_entity_alloc(OS_ENTITY_MUTEX);
  if (!e) return nullptr;
  OsMutexBody* b = (OsMutexBody*)e->body;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&b->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return (OsMutex*)e;
}

void os_mutex_lock(OsMutex* mutex) {
  if (!mutex) return;
  OsMutexBody* b = mutex_body(mutex);
  os_linux_mutex_lock(&b->mutex);
  b->depth++;
}

void os_mutex_unlock(OsMutex* mutex) {
  if (!mutex) return;
  OsMutexBody* b = mutex_body(mutex);
  b->depth--;
  pthread_mutex_unlock(&b->mutex);
}

void os_mutex_destroy(OsMutex* mutex) {
  if (!mutex) return;
  pthread_mutex_destroy(&mutex_body(mutex)->mutex);
  os_entity_release((OsEntity*)mutex);
}

// ---- condition variables -------------------------------------------------------------------

struct OsCondBody {
  pthread_cond_t cond;
};

OsCondVar* os_cond_create() {
  OsCondBody* c = (OsCondBody*)os_alloc(os_page_size());
  if (!c) return nullptr;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&c->cond, &attr);
  pthread_condattr_destroy(&attr);
  return (OsCondVar*)c;
}

b32 os_cond_wait(OsCondVar* cond, OsMutex* mutex, u64 timeout_us) {
  if (!cond || !mutex) return 0;
  OsMutexBody* m = mutex_body(mutex);
  // The wait releases the mutex only once; a deeper hold would keep it locked and deadlock.
  if (QN_UNLIKELY(m->depth != 1))
    os_report_fatal("os_cond_wait: the mutex is held %d times; a condition wait needs it held once", m->depth);
  pthread_cond_t* c = &((OsCondBody*)cond)->cond;
  m->depth = 0;
  int rc;
  if (timeout_us == 0) {
    rc = pthread_cond_wait(c, &m->mutex);
  } else {
    struct timespec deadline;
    deadline_after_ms(CLOCK_MONOTONIC, timeout_us / 1000ull, &deadline);
    rc = pthread_cond_timedwait(c, &m->mutex, &deadline);
  }
  m->depth = 1;
  return rc == 0 ? 1 : 0;
}

void os_cond_wake_one(OsCondVar* cond) {
  if (cond) pthread_cond_signal(&((OsCondBody*)cond)->cond);
}

void os_cond_wake_all(OsCondVar* cond) {
  if (cond) pthread_cond_broadcast(&((OsCondBody*)cond)->cond);
}

void os_cond_destroy(OsCondVar* cond) {
  if (!cond) return;
  pthread_cond_destroy(&((OsCondBody*)cond)->cond);
  os_release(cond, os_page_size());
}

// ---- semaphores ----------------------------------------------------------------------------

OsSemaphore* os_semaphore_create(i32 initial_count) {
  OsEntity* e = os_entity_alloc(OS_ENTITY_SEMAPHORE);
  if (!e) return nullptr;
  OsSemaphoreBody* b = (OsSemaphoreBody*)e->body;
  pthread_mutex_init(&b->mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&b->cond, &attr);
  pthread_condattr_destroy(&attr);
  b->count = initial_count;
  return (OsSemaphore*)e;
}

void os_semaphore_signal(OsSemaphore* semaphore) {
  if (!semaphore) return;
  OsSemaphoreBody* b = sem_body(semaphore);
  pthread_mutex_lock(&b->mutex);
  b->count++;
  pthread_mutex_unlock(&b->mutex);
  pthread_cond_signal(&b->cond);
}

void os_semaphore_wait(OsSemaphore* semaphore) {
  if (!semaphore) return;
  OsSemaphoreBody* b = sem_body(semaphore);
  pthread_mutex_lock(&b->mutex);
  while (b->count < 1) pthread_cond_wait(&b->cond, &b->mutex);
  b->count--;
  pthread_mutex_unlock(&b->mutex);
}

// ---- waits on a 32-bit word ----------------------------------------------------------------

static long futex_call(void* address, int op, u32 value, const struct timespec* timeout) {
  return syscall(SYS_futex, address, op, value, timeout, nullptr, 0);
}

i32 os_futex_wait(void* address, u32 expected) {
  return (i32)futex_call(address, FUTEX_WAIT_PRIVATE, expected, nullptr);
}

b32 os_futex_wait_timeout(void* address, u32 expected, u64 timeout_us) {
  u32* word = (u32*)address;
  u64 start = os_now_ns();
  while (__atomic_load_n(word, __ATOMIC_ACQUIRE) == expected) {
    u64 elapsed = os_elapsed_ns(os_now_ns(), start);
    if (timeout_us <= elapsed / 1000ull) return 0;
    // The wait takes the time left to the microsecond: a 100 us wait is not a millisecond.
    u64 us = timeout_us - elapsed / 1000ull;
    struct timespec rel;
    rel.tv_sec = (time_t)(us / 1000000ull);
    rel.tv_nsec = (long)((us % 1000000ull) * 1000ull);
    futex_call(address, FUTEX_WAIT_PRIVATE, expected, &rel);
  }
  return 1;
}

void os_futex_wake_all(void* address) { futex_call(address, FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr); }

u32 os_thread_id() { return (u32)gettid(); }

void os_thread_yield() { sched_yield(); }

u32 os_thread_processor_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? (u32)n : 1u;
}
