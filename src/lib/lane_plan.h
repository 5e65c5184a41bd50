// How many lane threads to start, how many run the app in lock-step, and where they sit.
#pragma once

#include "base/base.h"
#include "lib/thread_context.h"

#include "base/os_cpu_types.h"

enum LaneSource : u32 {
  LANE_SOURCE_AUTO = 0,
  LANE_SOURCE_APP_CONFIG = 1,
  LANE_SOURCE_ENV = 2,
  LANE_SOURCE_ARG = 3,
};

struct LaneLayout {
  u32 threads;    // lane threads to start, main thread included (1 to 128)
  u32 lanes;      // lanes of the default scope; the rest serve wide scopes
  u32 source;     // LaneSource
  u32 placement;  // 1 when threads are pinned
  u32 cores[QN_MAX_LANES];  // per slot: index of the topology entry meant for it
};

// lanes_arg: the value of --lanes or null; app_lanes: the app's lane count, 0 for none; the
// processors and the thread limit are the platform's (os_cpu_topology, os_thread_limit).
LaneLayout* lane_plan_make(LaneLayout* out, const char* lanes_arg, u32 app_lanes, const OsCpuTopology* topo,
                           u32 thread_limit);
// "auto" gives 0; otherwise 1 to 9 decimal digits with a value other than 0.
bool parse_lane_count(const char* text, u32* out);
LaneLayout* lane_plan_clamp(LaneLayout* out, const OsCpuTopology* topo, u32 requested, u32 source, u32 thread_limit);
void lane_plan_log(const LaneLayout* layout, const OsCpuTopology* topo);
// The processors (topology entry indices, each once) that the lane thread of slot is pinned to,
// into set (room for layout->threads); their count, 0 when placement is off or slot is past the
// plan. *ideal gets the slot's own entry.
u32 lane_plan_placement(const LaneLayout* layout, u32 slot, u32* set, u32* ideal);
