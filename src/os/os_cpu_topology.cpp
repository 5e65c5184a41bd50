// The logical processors this process may use, grouped into cores, cache domains and
// efficiency classes, read from /sys/devices/system/cpu and the process's affinity.
#include <cpuid.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include "lib/memory.h"
#include "os/os.h"
#include "os/os_linux_internal.h"

// Collects one raw entry per usable logical processor, sorts the entries so that members of one
// class, cache and core are neighbours, and numbers cores and domains by comparing each entry with
// the one before it. os_cpu_topology_build drives this from the affinity mask and sysfs, or from a
// flat stand-by list when sysfs yields nothing, and copies the result into g_topology at the end.
// The core array lives in g_topology_arena, which the next build resets, so a cores pointer must
// not be kept across builds. Nothing here takes a lock.
static OsCpuTopology g_topology;
static Arena* g_topology_arena;

const OsCpuTopology* os_cpu_topology() { return &g_topology; }

// ---- sysfs reading -------------------------------------------------------------------------

static bool read_u64_file(const char* path, u64* out) {
  char text[64];
  if (!small_file(path, text, sizeof(text))) return false;
  const char* p = text;
  // The text must start with a digit, otherwise *out keeps the caller's value. Parsing stops at
  // the first other character, so the list "4-7" yields 4.
  if (*p < '0' || *p > '9') return false;
  u64 v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (u64)(*p++ - '0');
  *out = v;
  return true;
}

// One processor without a core_id makes the whole result 0, even when entries before it were
// already written to out.
u32 os_cpu_topology_read_sysfs(const char* root, const u32* cpus, u32 cpu_count, OsCpuRawEntry* out, u32 cap) {
  char path[512];
  u32 count = 0;
  for (u32 i = 0; i < cpu_count && count < cap; i++) {
    u32 cpu = cpus[i];
    // Package and die stay 0 when their files cannot be read; only core_id is required.
    u64 core_id = 0, package = 0, die = 0;
    qn_format(path, sizeof(path), "%/cpu%/topology/core_id", root, cpu);
    if (!read_u64_file(path, &core_id)) return 0;  // no topology: the caller falls back
    qn_format(path, sizeof(path), "%/cpu%/topology/physical_package_id", root, cpu);
    read_u64_file(path, &package);
    qn_format(path, sizeof(path), "%/cpu%/topology/die_id", root, cpu);
    read_u64_file(path, &die);

    // The last-level cache is the index with the highest level that reports one.
    u64 best_level = 0, cache_id = 0;
    for (u32 index = 0; index < 16; index++) {
      u64 level = 0, id = 0;
      qn_format(path, sizeof(path), "%/cpu%/cache/index%/level", root, cpu, index);
      if (!read_u64_file(path, &level)) break;
      // An equal level does not skip, so of two indexes with the same level the later one is kept.
      if (level < best_level) continue;
      qn_format(path, sizeof(path), "%/cpu%/cache/index%/id", root, cpu, index);
      if (!read_u64_file(path, &id)) {
        // Older kernels have no id: the first CPU sharing the cache names it.
        qn_format(path, sizeof(path), "%/cpu%/cache/index%/shared_cpu_list", root, cpu, index);
        if (!read_u64_file(path, &id)) continue;
      }
      // Set only once an id was found, so a higher level without any id leaves the earlier cache
      // chosen.
      best_level = level;
      cache_id = id;
    }

    // Relative performance where the kernel reports it (hybrid processors); equal otherwise.
    u64 capacity = 0;
    qn_format(path, sizeof(path), "%/cpu%/cpu_capacity", root, cpu);
    read_u64_file(path, &capacity);

    OsCpuRawEntry* e = &out[count++];
    // Core ids can repeat between packages and dies, so all three go into the key: package 1, die
    // 0, core 5 gives (1 << 40) | 5.
    e->core_key = (package << 40) | ((die & 0xFF) << 32) | (core_id & 0xFFFFFFFFull);
    e->cache_key = (package << 32) | (cache_id & 0xFFFFFFFFull);
    e->efficiency_class = (u32)capacity;
    e->logical = cpu;
    // Offset by one so that 0 stays free for the entries os_cpu_topology_build makes up, which
    // cannot be pinned.
    e->cpu_set_id = cpu + 1;
  }
  return count;
}

// ---- ordering and numbering ----------------------------------------------------------------

static u32 class_rank_of(const u32* classes, u32 class_total, u32 efficiency_class) {
  for (u32 i = 0; i < class_total; i++)
    if (classes[i] == efficiency_class) return i;
  // Reached when the class did not fit into the table; such classes share the last rank.
  return OS_CPU_MAX_CLASSES - 1;
}

// Ordering key: class rank, then cache key, core key and logical number.
static bool raw_less(const OsCpuRawEntry* a, u32 rank_a, const OsCpuRawEntry* b, u32 rank_b) {
  if (rank_a != rank_b) return rank_a < rank_b;
  if (a->cache_key != b->cache_key) return a->cache_key < b->cache_key;
  if (a->core_key != b->core_key) return a->core_key < b->core_key;
  return a->logical < b->logical;
}

// Reorders raw in place. The counts are cleared first, so an early return for no entries or a
// failed allocation leaves logical_count 0 and cores null.
void os_cpu_topology_sort(OsCpuTopology* topo, OsCpuRawEntry* raw, u32 count, const Allocator* allocator) {
  topo->cores = nullptr;
  topo->logical_count = topo->core_count = topo->cache_domain_count = topo->class_count = 0;
  memset(topo->cores_per_class, 0, sizeof(topo->cores_per_class));
  if (count == 0) return;

  // The distinct classes, most performant first; ranks past the eighth share rank 7.
  u32* distinct = (u32*)allocator->alloc(allocator->context, sizeof(u32) * count, 8, 0);
  if (!distinct) return;
  u32 distinct_count = 0;
  // Keeps distinct sorted in descending order while inserting: classes 512, 1024, 512 give [512],
  // then [1024, 512], and the third is skipped as a duplicate.
  for (u32 i = 0; i < count; i++) {
    u32 c = raw[i].efficiency_class;
    u32 at = 0;
    while (at < distinct_count && distinct[at] > c) at++;
    if (at < distinct_count && distinct[at] == c) continue;
    for (u32 k = distinct_count; k > at; k--) distinct[k] = distinct[k - 1];
    distinct[at] = c;
    distinct_count++;
  }
  u32 classes[OS_CPU_MAX_CLASSES];
  u32 class_total = distinct_count < OS_CPU_MAX_CLASSES ? distinct_count : OS_CPU_MAX_CLASSES;
  for (u32 i = 0; i < class_total; i++) classes[i] = distinct[i];
  topo->class_count = class_total;

  // Stable insertion sort: counts are at most a few hundred.
  for (u32 i = 1; i < count; i++) {
    OsCpuRawEntry e = raw[i];
    u32 rank = class_rank_of(classes, class_total, e.efficiency_class);
    u32 j = i;
    // The strict comparison stops at equal entries, which keeps their order.
    while (j > 0 && raw_less(&e, rank, &raw[j - 1], class_rank_of(classes, class_total, raw[j - 1].efficiency_class))) {
      raw[j] = raw[j - 1];
      j--;
    }
    raw[j] = e;
  }

  OsCpuCore* cores = (OsCpuCore*)allocator->alloc(allocator->context, sizeof(OsCpuCore) * count, 8, 1);
  if (!cores) return;
  u32 core = 0, domain = 0, sibling = 0;
  for (u32 i = 0; i < count; i++) {
    u32 rank = class_rank_of(classes, class_total, raw[i].efficiency_class);
    if (i == 0) {
      // The first entry opens core 0 in domain 0; the counters already hold these, so only the
      // class tally changes.
      topo->cores_per_class[rank]++;
    } else {
      u32 prev_rank = cores[i - 1].class_rank;
      // A change of class opens a new domain even when the cache is shared, so a domain never
      // mixes class ranks.
      if (raw[i].cache_key != raw[i - 1].cache_key || rank != prev_rank) {
        domain++;
        core++;
        sibling = 0;
        topo->cores_per_class[rank]++;
      } else if (raw[i].core_key != raw[i - 1].core_key) {
        core++;
        sibling = 0;
        topo->cores_per_class[rank]++;
      } else {
        // Same core as the entry before. Four entries with core keys 0, 0, 1, 1 get cores 0, 0, 1,
        // 1 and siblings 0, 1, 0, 1.
        sibling++;
      }
    }
    OsCpuCore* c = &cores[i];
    c->core = core;
    c->logical = raw[i].logical;
    c->cpu_set_id = raw[i].cpu_set_id;
    c->cache_domain = (u16)domain;
    c->class_rank = (u8)rank;
    c->smt_sibling = (u8)(sibling < 255 ? sibling : 255);
  }
  topo->cores = cores;
  topo->logical_count = count;
  // core and domain hold the last index used, hence the added one.
  topo->core_count = core + 1;
  topo->cache_domain_count = domain + 1;
}

// ---- build and log -------------------------------------------------------------------------

// The processor's name from the CPUID brand string, trimmed.
static void read_cpu_name(char out[64]) {
  out[0] = 0;
  u32 r[4];
  __cpuid(0x80000000u, r[0], r[1], r[2], r[3]);
  if (r[0] < 0x80000004u) return;
  // Three leaves of 16 bytes each, plus the terminator.
  char brand[49];
  for (u32 i = 0; i < 3; i++) {
    __cpuid(0x80000002u + i, r[0], r[1], r[2], r[3]);
    memcpy(brand + i * 16, r, 16);
  }
  brand[48] = 0;
  u32 end = (u32)strlen(brand);
  while (end > 0 && (brand[end - 1] == '\t' || brand[end - 1] == '\n' || brand[end - 1] == ' ')) end--;
  u32 begin = 0;
  while (begin < end && (brand[begin] == ' ' || brand[begin] == '\t')) begin++;
  u32 n = end - begin;
  if (n > 63) n = 63;
  memcpy(out, brand + begin, n);
  out[n] = 0;
}

void os_cpu_topology_build() {
  // The arena is created once and reused; when creation fails, g_topology keeps its earlier
  // contents.
  if (!g_topology_arena) {
    g_topology_arena = ARENA_CREATE(QN_MB(4), QN_KB(64));
    if (!g_topology_arena) return;
    arena_set_name(g_topology_arena, "cpu topology");
  } else {
    arena_reset(g_topology_arena);
  }
  Arena* arena = g_topology_arena;
  OsCpuTopology topo;
  memset(&topo, 0, sizeof(topo));
  read_cpu_name(topo.name);

  cpu_set_t set;
  CPU_ZERO(&set);
  u32* cpus = arena_push_array<u32>(arena, CPU_SETSIZE);
  u32 cpu_count = 0;
  // A failed call leaves cpu_count at 0, which leads to the stand-by list below.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (u32 cpu = 0; cpu < CPU_SETSIZE; cpu++)
      if (CPU_ISSET(cpu, &set)) cpus[cpu_count++] = cpu;
  }
  OsCpuRawEntry* raw = arena_push_array<OsCpuRawEntry>(arena, CPU_SETSIZE);
  u32 count = cpu_count ? os_cpu_topology_read_sysfs("/sys/devices/system/cpu", cpus, cpu_count, raw, CPU_SETSIZE) : 0;
  if (count > 0) {
    topo.classes_known = 1;
  } else {
    // No topology to read: one core per online processor, nothing to pin to.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? (u32)online : 1;
    if (count > CPU_SETSIZE) count = CPU_SETSIZE;
    for (u32 i = 0; i < count; i++) {
      // Distinct core keys with one shared cache key and class: 8 online processors become 8 cores
      // in one domain, without siblings.
      raw[i].core_key = i;
      raw[i].cache_key = 0;
      raw[i].efficiency_class = 0;
      raw[i].logical = i;
      raw[i].cpu_set_id = 0;
    }
  }
  Allocator allocator;
  arena_allocator(&allocator, arena);
  os_cpu_topology_sort(&topo, raw, count, &allocator);
  // Copied only when complete; the cores pointer still refers to the arena.
  g_topology = topo;
}

void os_cpu_topology_log(const OsCpuTopology* topo) {
  char line[512];
  u64 n = qn_format(line, sizeof(line), "cpu: %, ", topo->name[0] ? topo->name : "unknown");
  if (topo->classes_known) {
    for (u32 rank = 0; rank < topo->class_count; rank++) {
      u32 cores = topo->cores_per_class[rank];
      // Ranks after the first are preceded by a plus sign, as in "8 class-0 cores + 1 class-1
      // core".
      n += qn_format(line + n, sizeof(line) - n, "%% class-% core%", rank ? " + " : "", cores, rank,
                     cores == 1 ? "" : "s");
    }
  } else {
    n += qn_format(line + n, sizeof(line) - n, "% cores (classes unknown)", topo->core_count);
  }
  qn_format(line + n, sizeof(line) - n, ", % logical, % cache domain%", topo->logical_count,
            topo->cache_domain_count, topo->cache_domain_count == 1 ? "" : "s");
  QN_LOG_INFO("os", "%", line);
}
