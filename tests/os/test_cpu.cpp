// The CPU level, the topology's ordering and numbering, its sysfs reader and its log line.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#if defined(__clang__)
#include <cpuid.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/memory.h"
#include "os/os.h"
#include "support/qn_test_support.h"

namespace {

// The level the compiler's runtime reads from the processor, as an independent reading
// (it checks the OS's YMM state support for avx itself).
#if defined(__clang__)
// clang's runtime does not name movbe, f16c and lzcnt; the processor's own bits stand in.
bool cpuid_ecx_bit(u32 leaf, u32 bit) {
  unsigned a, b, c, d;
  // __get_cpuid returns 0 when the processor lacks the leaf, and && then stops before the still
  // unset c is read, so a missing leaf counts as a missing flag.
  return __get_cpuid(leaf, &a, &b, &c, &d) && ((c >> bit) & 1);
}
bool runtime_movbe_f16c_lzcnt() {
  return cpuid_ecx_bit(1, 22) && cpuid_ecx_bit(1, 29) && cpuid_ecx_bit(0x80000001u, 5);
}
#else
bool runtime_movbe_f16c_lzcnt() {
  return __builtin_cpu_supports("movbe") && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("lzcnt");
}
#endif

int level_from_compiler_runtime() {
  __builtin_cpu_init();
  // Tested before the rest, so flags read straight from the processor cannot lift the level where
  // the OS does not save YMM state.
  if (!__builtin_cpu_supports("avx")) return 0;
  // Level 2 needs the whole set: a processor with avx2 but without bmi2, say, stays at level 1.
  bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
              __builtin_cpu_supports("fma") && runtime_movbe_f16c_lzcnt();
  return avx2 ? 2 : 1;
}

// Made on the first call and shared by the tests below; none of them resets it, so their
// allocations add up.
Arena* test_arena() {
  static Arena* a = ARENA_CREATE(QN_MB(4), QN_KB(64));
  return a;
}

// Hybrid processor: 8 performance cores with two threads each (logical 0-15) and 16
// efficiency cores (logical 16-31), listed in a scrambled order.
std::vector<OsCpuRawEntry> hybrid_fixture() {
  std::vector<OsCpuRawEntry> raw;
  // Fields in order: core key, cache domain key, performance class (the larger ranks first),
  // logical number, CPU set id. The first entry is core 131, logical 31, id 32; the offset of 100
  // leaves a gap in the core keys that the sort must close.
  for (u32 e = 0; e < 16; e++) raw.push_back({100 + 31 - e, 1, 0, 31 - e, 32 - e});
  // Integer division pairs the threads: p = 0 and p = 1 are logical 15 and 14, both on core 7.
  for (u32 p = 0; p < 16; p++) raw.push_back({(15 - p) / 2, 0, 1, 15 - p, 16 - p});
  return raw;
}

}  // namespace

TEST(OsCpuLevel, MatchesTheFlagsTheKernelReports) {
  EnvGuard env("QN_CPU_LEVEL", nullptr);
  EXPECT_EQ((int)os_cpu_detect_level(), level_from_compiler_runtime());
  // Holds only while the variable is out of play, since a set value can pull os_cpu_level() below
  // the detected level.
  EXPECT_EQ(os_cpu_level(), os_cpu_detect_level());
}

TEST(OsCpuLevel, EnvironmentOnlyLowers) {
  int detected = (int)os_cpu_detect_level();
  // Expectations follow the machine: with level 2 detected the first three rows give 0, 1 and 2,
  // with level 1 they give 0, 1 and 1. Asking for more than the processor has is no error. Names
  // match in full and by case, and a rejected value leaves the detected level in force.
  struct Case {
    const char* value;
    int expected;
    bool error;
  } cases[] = {
      {"sse42", 0, false},
      {"avx", detected < 1 ? detected : 1, false},
      {"avx2", detected, false},
      {"AVX", detected, true},
      {"avx512", detected, true},
      {"sse42-and-a-long-tail-of-words", detected, true},
  };
  for (const Case& c : cases) {
    EnvGuard env("QN_CPU_LEVEL", c.value);
    LogMark mark;
    // The loop relies on the variable being read again at each call; a level cached from the first
    // case would fail the later ones.
    EXPECT_EQ((int)os_cpu_level(), c.expected) << c.value;
    std::string logged = mark.since();
    bool has_error = logged.find(std::string("QN_CPU_LEVEL=") + c.value + ": expected sse42, avx or avx2") !=
                     std::string::npos;
    EXPECT_EQ(has_error, c.error) << c.value << "\n" << logged;
  }
}

TEST(OsCpuTopology, HybridProcessorOrdersPerformanceCoresFirst) {
  std::vector<OsCpuRawEntry> raw = hybrid_fixture();
  Allocator alloc;
  arena_allocator(&alloc, test_arena());
  OsCpuTopology topo = {};
  // Set by the caller, not derived from the entries: left at zero, the log line says "(classes
  // unknown)", as for plain in SortEdgeCases.
  topo.classes_known = 1;
  os_cpu_topology_sort(&topo, raw.data(), (u32)raw.size(), &alloc);

  EXPECT_EQ(topo.logical_count, 32u);
  EXPECT_EQ(topo.core_count, 24u);
  EXPECT_EQ(topo.class_count, 2u);
  EXPECT_EQ(topo.cores_per_class[0], 8u);  // cores, not logical processors
  EXPECT_EQ(topo.cores_per_class[1], 16u);
  EXPECT_EQ(topo.cache_domain_count, 2u);
  for (u32 i = 0; i < 16; i++) {
    const OsCpuCore& c = topo.cores[i];
    EXPECT_EQ(c.class_rank, 0);
    EXPECT_EQ(c.logical, i);
    EXPECT_EQ(c.core, i / 2);
    EXPECT_EQ(c.smt_sibling, i % 2);
    EXPECT_EQ(c.cache_domain, 0);
    EXPECT_EQ(c.cpu_set_id, i + 1);
  }
  for (u32 i = 16; i < 32; i++) {
    const OsCpuCore& c = topo.cores[i];
    EXPECT_EQ(c.class_rank, 1);
    // Core numbers are dense and run on across classes: raw keys 116 to 131 become 8 to 23, after
    // the eight performance cores.
    EXPECT_EQ(c.core, 8 + (i - 16));
    EXPECT_EQ(c.smt_sibling, 0);
    EXPECT_EQ(c.cache_domain, 1);
  }

  LogMark mark;
  os_cpu_topology_log(&topo);
  // The name was left empty, which the log prints as "unknown".
  EXPECT_NE(mark.since().find("cpu: unknown, 8 class-0 cores + 16 class-1 cores, 32 logical, 2 cache domains"),
            std::string::npos)
      << mark.since();
}

TEST(OsCpuTopology, SortEdgeCases) {
  Allocator alloc;
  arena_allocator(&alloc, test_arena());
  OsCpuTopology topo = {};
  os_cpu_topology_sort(&topo, nullptr, 0, &alloc);
  EXPECT_EQ(topo.logical_count, 0u);
  EXPECT_EQ(topo.core_count, 0u);
  EXPECT_EQ(topo.cache_domain_count, 0u);

  // Ten classes: the two least performant share rank 7; the count stops at 8.
  std::vector<OsCpuRawEntry> raw;
  for (u32 i = 0; i < 10; i++) raw.push_back({i, i, 100 + i, i, 0});
  os_cpu_topology_sort(&topo, raw.data(), (u32)raw.size(), &alloc);
  EXPECT_EQ(topo.class_count, 8u);
  EXPECT_EQ(topo.cores[0].logical, 9u);  // the most performant class first
  EXPECT_EQ(topo.cores[0].class_rank, 0);
  EXPECT_EQ(topo.cores[9].class_rank, 7);
  EXPECT_EQ(topo.cores[8].class_rank, 7);
  // Classes 109 down to 103 take ranks 0 to 6. Class 102 takes rank 7, and 101 and 100, which
  // would be 8 and 9, are held at 7 too, hence three cores.
  EXPECT_EQ(topo.cores_per_class[7], 3u);

  // Without classes the log counts cores.
  OsCpuTopology plain = {};
  std::vector<OsCpuRawEntry> four = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {2, 0, 0, 2, 0}, {3, 0, 0, 3, 0}};
  os_cpu_topology_sort(&plain, four.data(), 4, &alloc);
  snprintf(plain.name, sizeof plain.name, "Test CPU");
  LogMark mark;
  os_cpu_topology_log(&plain);
  // The newline belongs to the match: it proves the singular "domain" for a count of one.
  EXPECT_NE(mark.since().find("cpu: Test CPU, 4 cores (classes unknown), 4 logical, 1 cache domain\n"),
            std::string::npos)
      << mark.since();
}

TEST(OsCpuTopology, ReadsASysfsTree) {
  namespace fs = std::filesystem;
  TempDir dir{"qn_cpu_fixture"};
  // An empty path would make root relative, and put would write into the working directory.
  ASSERT_FALSE(dir.path.empty());
  fs::path root = dir.path;
  auto put = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text << "\n";
  };
  // Two cores with two threads each; cpu 4 and 5 are on a second package with its own L3.
  struct Cpu {
    u32 cpu, core, package, l3;
  } cpus[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 0, 0, 0}, {3, 1, 0, 0}, {4, 0, 1, 1}, {5, 0, 1, 1}};
  // Core ids repeat between packages: cpus 0, 2, 4 and 5 all say core 0, and only the package
  // keeps 4 and 5 apart. That makes three cores, not two.
  for (const Cpu& c : cpus) {
    std::string d = "cpu" + std::to_string(c.cpu);
    put(d + "/topology/core_id", std::to_string(c.core));
    put(d + "/topology/physical_package_id", std::to_string(c.package));
    // Per-core L1 and L2, then the shared L3 that makes the cache domain.
    put(d + "/cache/index0/level", "1");
    put(d + "/cache/index0/id", std::to_string(c.core + 10 * c.package));
    put(d + "/cache/index1/level", "1");
    put(d + "/cache/index1/id", std::to_string(c.core + 10 * c.package));
    put(d + "/cache/index2/level", "2");
    // These ids come out as 0, 1 and 10, so a reader that took L2 for the cache domain would count
    // three domains instead of two.
    put(d + "/cache/index2/id", std::to_string(c.core + 10 * c.package));
    put(d + "/cache/index3/level", "3");
    put(d + "/cache/index3/id", std::to_string(c.l3));
  }
  u32 list[] = {0, 1, 2, 3, 4, 5};
  OsCpuRawEntry raw[8];
  u32 n = os_cpu_topology_read_sysfs(root.c_str(), list, 6, raw, 8);
  ASSERT_EQ(n, 6u);
  Allocator alloc;
  arena_allocator(&alloc, test_arena());
  OsCpuTopology topo = {};
  os_cpu_topology_sort(&topo, raw, n, &alloc);
  EXPECT_EQ(topo.core_count, 3u);
  EXPECT_EQ(topo.cache_domain_count, 2u);
  u32 logical[6], sibling[6], core[6];
  for (u32 i = 0; i < 6; i++) {
    logical[i] = topo.cores[i].logical;
    sibling[i] = topo.cores[i].smt_sibling;
    core[i] = topo.cores[i].core;
  }
  // Threads of one core end up side by side: cpus 0 and 2, then 1 and 3, then 4 and 5, with the
  // sibling number restarting at each core.
  EXPECT_EQ(std::vector<u32>(logical, logical + 6), (std::vector<u32>{0, 2, 1, 3, 4, 5}));
  EXPECT_EQ(std::vector<u32>(sibling, sibling + 6), (std::vector<u32>{0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(std::vector<u32>(core, core + 6), (std::vector<u32>{0, 0, 1, 1, 2, 2}));

  // A processor without topology makes the whole reading fail, and the build falls back.
  u32 missing[] = {0, 9};
  // cpu 0 alone is readable, so a result of 1 would be a partial reading taken for a whole one.
  EXPECT_EQ(os_cpu_topology_read_sysfs(root.c_str(), missing, 2, raw, 8), 0u);
}

TEST(OsCpuTopology, BuildFollowsTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  os_cpu_topology_build();
  const OsCpuTopology* topo = os_cpu_topology();
  EXPECT_EQ(topo->logical_count, (u32)CPU_COUNT(&set));
  EXPECT_GE(topo->core_count, 1u);
  EXPECT_LE(strlen(topo->name), 63u);

  if (CPU_COUNT(&set) >= 2) {
    // Restricted to two processors, the process reports two logical processors.
    struct Out {
      u32 logical;
    } out{0};
    // sched_setaffinity with pid 0 changes only the calling thread, so the narrowing happens in a
    // thread of its own and ends with it.
    OsThread* t = os_thread_create(
        [](void* p) {
          cpu_set_t two;
          CPU_ZERO(&two);
          cpu_set_t all;
          sched_getaffinity(0, sizeof all, &all);
          int added = 0;
          // Takes the first two processors of the current mask, not 0 and 1, which may be outside
          // it: a mask of 4, 6 and 7 gives 4 and 6.
          for (int c = 0; c < CPU_SETSIZE && added < 2; c++)
            if (CPU_ISSET(c, &all)) {
              CPU_SET(c, &two);
              added++;
            }
          sched_setaffinity(0, sizeof two, &two);
          os_cpu_topology_build();
          ((Out*)p)->logical = os_cpu_topology()->logical_count;
        },
        &out);
    // The thread writes into out on this stack frame, so it must be finished before out is read or
    // goes away.
    os_thread_join(t, 0);
    EXPECT_EQ(out.logical, 2u);
    // Builds again from this thread, whose mask did not change, so later tests do not see the
    // two-processor topology.
    os_cpu_topology_build();
    EXPECT_EQ(os_cpu_topology()->logical_count, (u32)CPU_COUNT(&set));
  }
}
