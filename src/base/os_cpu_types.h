// The topology of the logical processors the process may use, as plain records: the platform
// reads it (os_cpu.h), the lane plan places lanes on it.
#pragma once

#include "base/base.h"

struct OsCpuCore {
  u32 core;           // dense from 0
  u32 logical;        // logical processor number (the Linux CPU number)
  u32 cpu_set_id;     // CPU number + 1 for pinning; 0 when the processor cannot be pinned
  u16 cache_domain;   // dense from 0
  u8 class_rank;      // 0 = the most performant class, at most 7
  u8 smt_sibling;     // 0 for the first logical processor of its core, capped at 255
};

#define OS_CPU_MAX_CLASSES 8u

struct OsCpuTopology {
  char name[64];
  OsCpuCore* cores;
  u32 logical_count;
  u32 core_count;
  u32 cache_domain_count;
  u32 class_count;
  u32 cores_per_class[OS_CPU_MAX_CLASSES];
  u32 classes_known;
};
