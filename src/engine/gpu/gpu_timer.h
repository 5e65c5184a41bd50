// GPU timers (timestamp pairs around recorded work) and the frame statistics. Main thread only.
// Included by gpu.h.
#pragma once

#include "base/base.h"


struct GpuTimer {
  u32 idx;
  u32 gen;
};

struct GpuTimerResult {
  f32 start_ms;
  f32 second_ms;  // always 0
  f32 end_ms;
  u32 valid;
};

struct GpuFrameStats {
  u32 draws;
  u32 indirect_draws;
  u64 triangles;
  u32 pipelines;
  u32 pipeline_binds;
  u32 dispatches;
  u64 upload_bytes;
};

// At most 64 timers live at once: a 65th logs an ERROR and returns 0.
GpuTimer gpu_make_timer(const char* name);
void gpu_destroy_timer(GpuTimer timer);
void gpu_timer_begin(GpuTimer timer);
void gpu_timer_end(GpuTimer timer);
u32 gpu_timer_count();
GpuTimer gpu_timer_at(u32 i);
const char* gpu_timer_name(GpuTimer timer);
f32 gpu_timer_ms(GpuTimer timer);
GpuTimerResult gpu_timer_result(GpuTimer timer);
u32 gpu_timer_index(GpuTimer timer);
// Query copies the last frame end recorded for its timers (one per run of consecutive indices).
u32 gpu_timer_resolve_calls();
GpuFrameStats gpu_frame_stats_get();
