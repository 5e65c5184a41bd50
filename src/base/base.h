// Basic types and macros shared by every module of the engine.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef float f32;
typedef double f64;
typedef i32 b32;

#define QN_ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))
#define QN_KB(n) ((u64)(n) << 10)
#define QN_MB(n) ((u64)(n) << 20)
#define QN_GB(n) ((u64)(n) << 30)

#define QN_LIKELY(x) __builtin_expect(!!(x), 1)
#define QN_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Stops the process at the current instruction with a breakpoint trap; the crash filter
// turns it into a crash record. The second trap makes sure execution never continues
// when a debugger or handler resumes past the breakpoint.
#if defined(__x86_64__) || defined(__i386__)
#define QN_TRAP()                        \
  do {                                   \
    __asm__ volatile("int3" ::: "memory"); \
    __builtin_trap();                    \
  } while (0)
#else
#define QN_TRAP() __builtin_trap()
#endif

// Callers pass 1 or more; 0 is not rejected here.
static inline b32 is_power_of_two(u64 x) { return (x & (x - 1)) == 0; }
