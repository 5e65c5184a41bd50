// Absolute deadlines for the timed pthread and futex waits of the Linux platform files.
#pragma once

#include <time.h>

#include "base/base.h"

static inline void deadline_after_ms(clockid_t clock, u64 ms, struct timespec* out) {
  clock_gettime(clock, out);
  u64 ns = (u64)out->tv_nsec + (ms % 1000ull) * 1000000ull;
  out->tv_sec += (time_t)(ms / 1000ull + ns / 1000000000ull);
  out->tv_nsec = (long)(ns % 1000000000ull);
}
