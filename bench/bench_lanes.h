// A group of lane contexts sharing one barrier, for benchmarks that run work on several lanes.
#pragma once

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
