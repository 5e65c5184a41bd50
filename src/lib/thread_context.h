// Per-thread lane records, the lanes' temp arenas and the scratch-arena rule.
#pragma once

#include "lib/base.h"
#include "lib/memory.h"

#define QN_MAX_LANES 128u

struct LaneBarrier;
struct LaneRuntime;

struct ThreadContext {
  u8 cpu_level_cache;  // os_cpu_level + 1; 0 = not read yet
  u8 lane;             // index in the current scope
  u8 lanes;            // lanes in the current scope
  u8 slot;             // fixed slot, 0 = main thread
  u8 lanes_all;        // lane threads in the process
  LaneBarrier* barrier;
  LaneRuntime* runtime;
  u32 in_wide_scope;
  Arena* temp_arenas[2];
  u32 spin_budget;  // ns a barrier waiter spins before sleeping; 0 means 2,000
};

// Size of the fallback scratch arena of a thread that is not a lane (header included).
#define TCTX_FALLBACK_BLOCK 8192u

ThreadContext* tctx_create(ThreadContext* out, u8 lane, u8 count, LaneBarrier* barrier, LaneRuntime* runtime,
                           u64 temp_reserve, u64 temp_commit);
void tctx_bind_lane(ThreadContext* ctx);
ThreadContext* tctx_lane();
bool is_main_thread();
u32 lane_count_all();
Arena* tctx_scratch(const Arena* avoid);
Arena* tctx_scratch_for(const Allocator* caller);
void tctx_reset_temp_arenas();
