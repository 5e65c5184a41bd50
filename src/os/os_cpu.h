// The processor's instruction-set level and the topology of the logical processors the
// process may use.
#pragma once

#include "base/base.h"
#include "base/os_cpu_types.h"

struct Allocator;

enum OsCpuLevel : i32 {
  OS_CPU_LEVEL_SSE42 = 0,
  OS_CPU_LEVEL_AVX = 1,
  OS_CPU_LEVEL_AVX2 = 2,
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
