// Static start-up, virtual memory and clocks over Linux.
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "os/os.h"

static u32 g_page_size;
static i64 g_clock_start;  // CLOCK_MONOTONIC at start-up, in ns
static i32 g_static_init_done;

static inline i64 monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (i64)ts.tv_sec * 1000000000ll + ts.tv_nsec;
}

void os_static_init() {
  if (__atomic_exchange_n(&g_static_init_done, 1, __ATOMIC_ACQ_REL)) return;
  long page = sysconf(_SC_PAGESIZE);
  g_page_size = page > 0 ? (u32)page : 4096u;
  g_clock_start = monotonic_ns();
}

// Runs before any other constructor of the program so that clocks and the page size are
// ready for static objects that log or allocate.
__attribute__((constructor(101))) static void os_static_init_at_load() { os_static_init(); }

// ---- virtual memory -----------------------------------------------------------------------

void* os_alloc(u64 size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    QN_LOG_ERROR("os", "VirtualAlloc failed. Size: %, Error: %", size, errno);
    return nullptr;
  }
  // Large one-shot buffers (decoded images, whole files) fault in far faster as huge pages;
  // the advice changes nothing else about the memory.
  if (size >= (2ull << 20)) madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void* os_reserve(u64 size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    QN_LOG_ERROR("os", "VirtualAlloc (reserve) failed. Size: %, Error: %", size, errno);
    return nullptr;
  }
  return p;
}

b32 os_commit(void* address, u64 size) {
  if (mprotect(address, size, PROT_READ | PROT_WRITE) != 0) {
    QN_LOG_ERROR("os", "VirtualAlloc (commit) failed. Size: %, Error: %", size, errno);
    return 0;
  }
  return 1;
}

void os_decommit(void* address, u64 size) {
  if (size == 0) return;
  // The pages go back to the system and are no longer accessible until committed again.
  madvise(address, size, MADV_DONTNEED);
  mprotect(address, size, PROT_NONE);
}

void os_release(void* address, u64 size) {
  if (!address) return;
  if (munmap(address, size) != 0) QN_LOG_ERROR("os", "VirtualFree failed. Error: %", errno);
}

u32 os_page_size() {
  if (QN_UNLIKELY(!g_page_size)) os_static_init();
  return g_page_size;
}

b32 os_commit_grow(u8* base, u64 reservation, u64* committed, u64 needed) {
  while (*committed < needed) {
    u64 left = reservation - *committed;
    u64 step = left < 1048576 ? left : 1048576;
    if (step == 0) return 0;
    if (mprotect(base + *committed, step, PROT_READ | PROT_WRITE) != 0) {
      QN_LOG_ERROR("os", "VirtualAlloc (commit) failed. Size: %, Error: %", step, errno);
      return 0;
    }
    *committed += step;
  }
  return 1;
}

void os_buffer_compact(u8* data, u64* length, u64* consumed) {
  u64 rest = *length - *consumed;
  if (*consumed < rest) return;
  memmove(data, data + *consumed, rest);
  *length = rest;
  *consumed = 0;
}

// ---- clocks and sleeps --------------------------------------------------------------------

u64 os_now_ns() { return (u64)(monotonic_ns() - g_clock_start); }

u64 os_elapsed_ns(u64 later, u64 earlier) { return later > earlier ? later - earlier : 1; }
f64 os_ns_to_ms(u64 ns) { return (f64)ns * 1e-6; }
f64 os_ns_to_us(u64 ns) { return (f64)ns * 0.001; }
f64 os_ns_to_f64(u64 ns) { return (f64)ns; }

// The performance counter here is the monotonic clock in nanoseconds.
i64 os_qpc_now() { return monotonic_ns(); }
i64 os_qpc_frequency() { return 1000000000ll; }

u64 os_unix_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (u64)ts.tv_sec * 1000ull + (u64)ts.tv_nsec / 1000000ull;
}

void os_date_utc(char out[11]) {
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  DateTime dt{(u32)t.tm_year + 1900, (u32)t.tm_mon + 1, (u32)t.tm_mday, 0, 0, 0};
  format_datetime(&dt, "yyyy-MM-dd", out, 11);
}

void os_sleep_us(u64 us) {
  // Sleep to an absolute deadline so that a signal interrupting the sleep does not stretch it.
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  u64 ns = (u64)deadline.tv_nsec + us * 1000ull;
  deadline.tv_sec += (time_t)(ns / 1000000000ull);
  deadline.tv_nsec = (long)(ns % 1000000000ull);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
