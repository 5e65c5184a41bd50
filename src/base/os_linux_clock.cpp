// Clocks and sleeps over Linux: the monotonic clock in nanoseconds since start-up.
#include <errno.h>
#include <time.h>

#include "base/os_clock.h"

static i64 g_clock_start;  // CLOCK_MONOTONIC at start-up, in ns

static inline i64 monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (i64)ts.tv_sec * 1000000000ll + ts.tv_nsec;
}

void os_clock_start() {
  i64 unset = 0;
  __atomic_compare_exchange_n(&g_clock_start, &unset, monotonic_ns(), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// The clock's zero is taken before other constructors run, so static objects can time things.
__attribute__((constructor(101))) static void os_clock_start_at_load() { os_clock_start(); }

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
