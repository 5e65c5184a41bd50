// Threads, mutexes, condition variables, semaphores and futex waits over pthreads and Linux,
// all taken from one fixed pool of OS object records.
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "lib/thread_context.h"
#include "os/os.h"

// ---- OS object pool -----------------------------------------------------------------------

static OsEntity g_entities[OS_ENTITY_COUNT];
static u32 g_entities_used;  // records ever handed out
static OsEntity* g_entity_free;
// Statically initialised, so the pool works before any constructor runs.
static pthread_mutex_t g_entity_lock = PTHREAD_MUTEX_INITIALIZER;

OsEntity* os_entity_alloc(i32 kind) {
  pthread_mutex_lock(&g_entity_lock);
  OsEntity* e = g_entity_free;
  if (e) {
    g_entity_free = e->next_free;
  } else if (g_entities_used < OS_ENTITY_COUNT) {
    e = &g_entities[g_entities_used++];
  }
  if (e) memset(e, 0, sizeof(*e));
  pthread_mutex_unlock(&g_entity_lock);
  if (e) __atomic_store_n(&e->kind, kind, __ATOMIC_RELEASE);
  return e;
}

void os_entity_release(OsEntity* entity) {
  if (!entity) return;
  i32 old = __atomic_exchange_n(&entity->kind, (i32)OS_ENTITY_FREE, __ATOMIC_ACQ_REL);
  QN_ASSERT_MSG(old != OS_ENTITY_FREE, "os entity released twice");
  pthread_mutex_lock(&g_entity_lock);
  entity->next_free = g_entity_free;
  g_entity_free = entity;
  pthread_mutex_unlock(&g_entity_lock);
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

struct OsThreadBody {
  pthread_t handle;
  OsThreadFn fn;
  void* arg;
  i32 refs;         // one for the creator, one for the running thread
  i32 handle_open;  // cleared once a join succeeded
};

static_assert(sizeof(OsMutexBody) <= OS_ENTITY_BODY_SIZE, "mutex body too large");
static_assert(sizeof(OsSemaphoreBody) <= OS_ENTITY_BODY_SIZE, "semaphore body too large");
static_assert(sizeof(OsThreadBody) <= OS_ENTITY_BODY_SIZE, "thread body too large");

static inline OsMutexBody* mutex_body(OsMutex* m) { return (OsMutexBody*)((OsEntity*)m)->body; }
static inline OsSemaphoreBody* sem_body(OsSemaphore* s) { return (OsSemaphoreBody*)((OsEntity*)s)->body; }
static inline OsThreadBody* thread_body(OsThread* t) { return (OsThreadBody*)((OsEntity*)t)->body; }

// ---- time helpers --------------------------------------------------------------------------

static void deadline_after_ms(clockid_t clock, u64 ms, struct timespec* out) {
  clock_gettime(clock, out);
  u64 ns = (u64)out->tv_nsec + (ms % 1000ull) * 1000000ull;
  out->tv_sec += (time_t)(ms / 1000ull + ns / 1000000000ull);
  out->tv_nsec = (long)(ns % 1000000000ull);
}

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
  pthread_mutex_lock(&b->mutex);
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
  QN_ASSERT_MSG(m->depth == 1, "os_cond_wait: the mutex is held % times; a condition wait needs it held once",
                m->depth);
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
    u64 ms = (timeout_us - elapsed / 1000ull) / 1000ull;
    if (ms < 1) ms = 1;
    struct timespec rel;
    rel.tv_sec = (time_t)(ms / 1000ull);
    rel.tv_nsec = (long)((ms % 1000ull) * 1000000ull);
    futex_call(address, FUTEX_WAIT_PRIVATE, expected, &rel);
  }
  return 1;
}

void os_futex_wake_all(void* address) { futex_call(address, FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr); }

// ---- threads -------------------------------------------------------------------------------

#define OS_THREAD_SIGNAL_STACK QN_KB(64)

static void thread_drop_ref(OsThread* thread) {
  if (__atomic_sub_fetch(&thread_body(thread)->refs, 1, __ATOMIC_ACQ_REL) == 0)
    os_entity_release((OsEntity*)thread);
}

static void* os_thread_trampoline(void* param) {
  OsThread* thread = (OsThread*)param;
  OsThreadBody* b = thread_body(thread);
  // Keep stack in reserve so that a fault handler can still run after a stack overflow.
  void* alt = os_alloc(OS_THREAD_SIGNAL_STACK);
  if (alt) {
    stack_t ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_sp = alt;
    ss.ss_size = OS_THREAD_SIGNAL_STACK;
    if (sigaltstack(&ss, nullptr) != 0) {
      os_release(alt, OS_THREAD_SIGNAL_STACK);
      alt = nullptr;
    }
  }
  // Lets crash capture tell a stack overflow of this thread from other faults.
  os_crash_thread_alt_stack();
  b->fn(b->arg);
  if (alt) {
    stack_t ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    os_release(alt, OS_THREAD_SIGNAL_STACK);
  }
  // The sleeps of this platform use no per-thread timer, so there is none to close here.
  thread_drop_ref(thread);
  return nullptr;
}

OsThread* os_thread_create(OsThreadFn fn, void* arg) {
  OsEntity* e = os_entity_alloc(OS_ENTITY_THREAD);
  if (!e) return nullptr;
  OsThreadBody* b = (OsThreadBody*)e->body;
  b->fn = fn;
  b->arg = arg;
  b->refs = 2;
  b->handle_open = 1;
  if (pthread_create(&b->handle, nullptr, os_thread_trampoline, e) != 0) {
    os_entity_release(e);
    return nullptr;
  }
  return (OsThread*)e;
}

b32 os_thread_join(OsThread* thread, u64 timeout_us) {
  if (!thread) return 0;
  OsThreadBody* b = thread_body(thread);
  if (!b->handle_open) return 0;
  u64 ms = timeout_us / 1000ull;
  int rc;
  if (timeout_us == 0) {
    rc = pthread_join(b->handle, nullptr);
  } else if (ms == 0) {
    rc = pthread_tryjoin_np(b->handle, nullptr);
  } else {
    struct timespec deadline;
    deadline_after_ms(CLOCK_REALTIME, ms, &deadline);
    rc = pthread_timedjoin_np(b->handle, nullptr, &deadline);
  }
  if (rc != 0) return 0;
  b->handle_open = 0;
  thread_drop_ref(thread);
  return 1;
}

void os_thread_set_name(OsThread* thread, const char* name) {
  if (!thread || !name) return;
  OsThreadBody* b = thread_body(thread);
  if (!b->handle_open) return;
  // Linux keeps 15 bytes; cut before a partial UTF-8 sequence.
  char cut[16];
  u32 n = 0;
  while (name[n] && n < 15) n++;
  if (name[n]) {
    while (n > 0 && ((u8)name[n] & 0xC0) == 0x80) n--;
  }
  memcpy(cut, name, n);
  cut[n] = 0;
  pthread_setname_np(b->handle, cut);
}

i32 os_thread_set_priority(i32 value) {
  static i32 s_refusal_logged;
  int nice_value = value == 1 ? -5 : 0;
  if (setpriority(PRIO_PROCESS, (id_t)gettid(), nice_value) == 0) return 1;
  // Raising priority needs privileges; the thread keeps running at its current priority.
  if (!__atomic_exchange_n(&s_refusal_logged, 1, __ATOMIC_RELAXED))
    QN_LOG_INFO("os", "os_thread_set_priority: the OS refused priority % (error %); running at normal priority",
                value, errno);
  return 0;
}

b32 os_thread_set_placement(const u32* processors, u32 count, u32 ideal) {
  b32 ok = 1;
  const OsCpuTopology* topo = os_cpu_topology();
  if (count > 0) {
    Arena* scratch = tctx_scratch_for(nullptr);
    TempScope scope = temp_begin(scratch);
    u32* ids = arena_push_array<u32>(scratch, count > 1 ? count : 1);
    u32 collected = 0;
    for (u32 i = 0; i < count; i++) {
      u32 index = processors[i];
      if (index >= topo->logical_count) continue;
      u32 id = topo->cores[index].cpu_set_id;
      if (id != 0) ids[collected++] = id;
    }
    if (collected > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (u32 i = 0; i < collected; i++) {
        if (ids[i] - 1 < CPU_SETSIZE) CPU_SET(ids[i] - 1, &set);
      }
      if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) ok = 0;
    }
    temp_end(scope);
  }
  // Linux has no ideal-processor hint and no per-thread execution-speed throttling: the
  // affinity above is the whole placement, and those two steps always succeed.
  (void)ideal;
  return ok;
}

u32 os_thread_id() { return (u32)gettid(); }

u64 os_thread_cpu_time() {
  struct rusage ru;
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return 0;
  u64 user = (u64)ru.ru_utime.tv_sec * 1000000000ull + (u64)ru.ru_utime.tv_usec * 1000ull;
  u64 sys = (u64)ru.ru_stime.tv_sec * 1000000000ull + (u64)ru.ru_stime.tv_usec * 1000ull;
  return user + sys;
}

b32 os_thread_cpu_times(u64 thread_id, u64* user_ns, u64* kernel_ns) {
  if (thread_id == 0) return 0;
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%llu/stat", (unsigned long long)thread_id);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char buffer[1024];
  size_t n = fread(buffer, 1, sizeof(buffer) - 1, f);
  fclose(f);
  buffer[n] = 0;
  // The command name may hold spaces and parentheses: fields restart after the last ')'.
  char* p = strrchr(buffer, ')');
  if (!p) return 0;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name: state(3) ... utime(14) stime(15).
  if (sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) ticks = 100;
  u64 tick_ns = 1000000000ull / (u64)ticks;
  if (user_ns) *user_ns = (u64)utime * tick_ns;
  if (kernel_ns) *kernel_ns = (u64)stime * tick_ns;
  return 1;
}

u32 os_thread_limit() { return 0xFFFFFFFFu; }
