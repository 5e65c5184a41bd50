// The processor's instruction-set level and the topology of the logical processors the
// process may use.
#pragma once

#include "lib/base.h"

struct Allocator;

enum OsCpuLevel : i32 {
  OS_CPU_LEVEL_SSE42 = 0,
  OS_CPU_LEVEL_AVX = 1,
  OS_CPU_LEVEL_AVX2 = 2,
};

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

// One usable logical processor as read from the system, before ordering and numbering.
struct OsCpuRawEntry {
  u64 core_key;
  u64 cache_key;
  u32 efficiency_class;  // higher is more performant
  u32 logical;
  u32 cpu_set_id;
};

OsCpuLevel os_cpu_detect_level();
OsCpuLevel os_cpu_level();

void os_cpu_topology_build();
const OsCpuTopology* os_cpu_topology();
void os_cpu_topology_sort(OsCpuTopology* topo, OsCpuRawEntry* raw, u32 count, const Allocator* allocator);
void os_cpu_topology_log(const OsCpuTopology* topo);

// Builds the topology from a folder laid out like /sys/devices/system/cpu, for the processors
// in the given list (CPU numbers). Used by os_cpu_topology_build; tests pass a fixture folder.
// Returns the number of raw entries written to out (at most cap).
u32 os_cpu_topology_read_sysfs(const char* root, const u32* cpus, u32 cpu_count, OsCpuRawEntry* out, u32 cap);
