// Threads over pthreads and Linux, taken from the fixed pool of OS object records: creation with
// an alternate signal stack, joins with time limits, names, priorities, placement, CPU times.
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
#include "base/os_linux_deadline.h"
#include "os/os.h"

struct OsThreadBody {
  pthread_t handle;
  OsThreadFn fn;
  void* arg;
  i32 refs;         // one for the creator, one for the running thread
  i32 handle_open;  // cleared once a join succeeded
};

static_assert(sizeof(OsThreadBody) <= OS_ENTITY_BODY_SIZE, "thread body too large");

static inline OsThreadBody* thread_body(OsThread* t) { return (OsThreadBody*)((OsEntity*)t)->body; }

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
