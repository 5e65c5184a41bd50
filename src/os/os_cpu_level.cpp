// The processor's instruction-set level from CPUID and XGETBV, optionally lowered by QN_CPU_LEVEL.
#include <cpuid.h>
#include <string.h>

#include "os/os.h"

// Reduces CPUID feature bits to one of three ordered levels. os_cpu_detect_level returns at the
// first requirement that is not met, and os_cpu_level then lets the environment lower that result
// but not raise it. Nothing is cached, so each call asks the processor and the environment again.
static void cpuid(u32 leaf, u32 sub, u32 r[4]) {
  __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
}

static u64 xgetbv0() {
  u32 lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return ((u64)hi << 32) | lo;
}

OsCpuLevel os_cpu_detect_level() {
  u32 r0[4], r1[4];
  cpuid(0, 0, r0);
  u32 max_leaf = r0[0];
  if (max_leaf < 1) return OS_CPU_LEVEL_SSE42;
  cpuid(1, 0, r1);
  u32 ecx1 = r1[2];
  bool avx = (ecx1 >> 28) & 1;
  // Tested before xgetbv0 runs, because XGETBV itself faults while the OS has not enabled it.
  bool osxsave = (ecx1 >> 27) & 1;
  // The OS must save the XMM and YMM state, or AVX instructions fault.
  if (!avx || !osxsave || (xgetbv0() & 6) != 6) return OS_CPU_LEVEL_SSE42;
  if (max_leaf < 7) return OS_CPU_LEVEL_AVX;
  u32 r7[4];
  cpuid(7, 0, r7);
  u32 ebx7 = r7[1];
  bool avx2 = (ebx7 >> 5) & 1, bmi1 = (ebx7 >> 3) & 1, bmi2 = (ebx7 >> 8) & 1;
  bool fma = (ecx1 >> 12) & 1, movbe = (ecx1 >> 22) & 1, f16c = (ecx1 >> 29) & 1;
  u32 rx[4];
  cpuid(0x80000000u, 0, rx);
  bool lzcnt = false;
  if (rx[0] >= 0x80000001u) {
    cpuid(0x80000001u, 0, rx);
    lzcnt = (rx[2] >> 5) & 1;
  }
  return avx2 && bmi1 && bmi2 && fma && movbe && f16c && lzcnt ? OS_CPU_LEVEL_AVX2 : OS_CPU_LEVEL_AVX;
}

OsCpuLevel os_cpu_level() {
  OsCpuLevel detected = os_cpu_detect_level();
  char value[68];
  if (os_env_get("QN_CPU_LEVEL", value, sizeof(value)) == 0) return detected;
  static const char* const k_names[3] = {"sse42", "avx", "avx2"};
  for (i32 level = 0; level < 3; level++) {
    // The smaller level wins: "sse42" on an AVX2 machine gives SSE42, while "avx2" on an AVX
    // machine still gives AVX.
    if (strcmp(value, k_names[level]) == 0) return level < detected ? (OsCpuLevel)level : detected;
  }
  QN_LOG_ERROR("os", "QN_CPU_LEVEL=%: expected sse42, avx or avx2", value);
  return detected;
}
