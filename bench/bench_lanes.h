// A group of lane contexts sharing one barrier, for benchmarks that run work on several lanes, and
// a background load that keeps every processor busy while a row runs.
#pragma once

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/memory.h"
#include "lib/thread_context.h"

struct LaneSet {
  u32 count;
  alignas(64) LaneBarrier barrier{};
  std::vector<ThreadContext> ctx;
  LaneSet(u32 n, u64 temp_bytes) : count(n), ctx(n) {
    for (u32 i = 0; i < n; i++) tctx_create(&ctx[i], (u8)i, (u8)n, &barrier, nullptr, temp_bytes, QN_KB(64));
  }
  ~LaneSet() {
    for (auto& c : ctx) {
      arena_destroy(c.temp_arenas[0]);
      arena_destroy(c.temp_arenas[1]);
    }
  }
};

// One busy thread per processor this process may run on, for rows that measure lanes on a
// machine that is busy with other work. The threads spin until the load is destroyed.
struct BackgroundLoad {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  explicit BackgroundLoad(bool on) {
    if (!on) return;
    cpu_set_t set;
    u32 cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? (u32)CPU_COUNT(&set) : std::thread::hardware_concurrency();
    for (u32 i = 0; i < cpus; i++)
      threads.emplace_back([this] {
        u64 x = 1;
        while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1442695040888963407ull;
        benchmark_sink = x;
      });
  }
  ~BackgroundLoad() {
    stop = true;
    for (auto& t : threads) t.join();
  }
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;
  static inline volatile u64 benchmark_sink;
};
