// Clocks and sleeps: a monotonic clock in nanoseconds since start-up, wall-clock milliseconds.
#pragma once

#include "base/base.h"

// Takes the clock's zero (the first call wins); the static start-up calls it.
void os_clock_start();

u64 os_now_ns();
u64 os_elapsed_ns(u64 later, u64 earlier);
f64 os_ns_to_ms(u64 ns);
f64 os_ns_to_us(u64 ns);
f64 os_ns_to_f64(u64 ns);
i64 os_qpc_now();
i64 os_qpc_frequency();
u64 os_unix_ms();
void os_sleep_us(u64 us);
