// A graph of tasks run by all lanes of the current scope at once: tasks become ready when
// their dependencies finish; lock-step tasks run on every lane.
#pragma once

#include "base/base.h"
#include "lib/memory.h"

typedef u16 MCRTaskHandle;
typedef void (*MCRTaskFn)(void* user);

struct MCRTask {
  MCRTaskFn fn;
  void* user;
  i32 first_edge;  // edge index + 1, 0 = none
};

struct MCREdge {
  i32 next;       // edge index + 1, 0 = end
  i32 dependent;  // task released by this edge
};

struct MCRTaskQueue {
  MCRTask* tasks;
  u64 task_count;  // atomic
  u32* pending;
  MCREdge* edges;
  u32 edge_count;  // atomic
  u32 edge_capacity;
  u16* ready_queue;
  i32* ready_published;
  u8* lockstep_flags;
  u16* lockstep_queue;
  i32* lockstep_published;
  i32* lockstep_done;
  u8* counters;      // 384 bytes, six counters on their own lines
  u8* barrier;       // 320 bytes: LaneBarrier, then the departed count on its own line
  u8* per_lane;      // 128 lines of 64 bytes: tasks finished per lane
  u32 task_capacity;
};

// Byte offsets of the counters inside the counter block.
#define MCR_READY_TAIL 0u
#define MCR_READY_HEAD 64u
#define MCR_WAKE_WORD 128u
#define MCR_IDLE_LANES 192u
#define MCR_SLEEPERS 256u
#define MCR_LOCKSTEP_TAIL 320u

MCRTaskQueue* mcr_queue_create(MCRTaskQueue* out, Allocator allocator, u32 tasks);
void mcr_queue_create_ex(MCRTaskQueue* q, const Allocator* allocator, u32 tasks, u32 edges);
MCRTaskHandle mcr_task_add(MCRTaskQueue* q, MCRTaskFn fn, void* user, const MCRTaskHandle* deps, u32 dep_count);
MCRTaskHandle mcr_task_add_lockstep(MCRTaskQueue* q, MCRTaskFn fn, void* user, const MCRTaskHandle* deps,
                                    u32 dep_count);
MCRTaskHandle mcr_task_add_ex(MCRTaskQueue* q, MCRTaskFn fn, void* user, const MCRTaskHandle* deps, u32 dep_count,
                              u8 lockstep);
void mcr_run(MCRTaskQueue* q);

void mcr_publish(MCRTaskQueue* q, const MCRTaskHandle* handles, u32 count);
void mcr_ready_push(MCRTaskQueue* q, const MCRTaskHandle* handles, u32 count);
void mcr_task_finish(MCRTaskQueue* q, MCRTaskHandle task, u64* lane_finished);
