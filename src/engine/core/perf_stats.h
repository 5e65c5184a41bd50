// Always-on timing: named CPU scopes, named GPU timestamp scopes, the 96-frame ring, the
// caller-owned 1,024-frame time ring and the renderer's current quality and sizes.
#pragma once

#include "base/base.h"

struct Arena;

#define PERF_CPU_SCOPE_NAMES 32u
#define PERF_CPU_SCOPE_DEPTH 32u
#define PERF_CPU_SCOPE_TIMED_DEPTH 8u
#define PERF_GPU_SCOPE_NAMES 48u
#define PERF_GPU_TIMERS_PER_NAME 20u
#define PERF_GPU_TIMERS_MAX 60u
#define PERF_SCOPE_NAME_MAX 63u
#define PERF_FRAME_RING 96u
#define FRAME_TIME_RING_SIZE 1024u

struct PerfFrameStats {
  u32 frames_used;
  u64 frames_recorded;
  f32 avg_interval_ms;
  f32 p99_interval_ms;
  f32 fps;
  f32 avg_cpu_ms;
  f32 avg_gpu_ms;
};

struct FrameTimeRing {
  f32 frame_ms[FRAME_TIME_RING_SIZE];
  f32 interval_ms[FRAME_TIME_RING_SIZE];
  f32 gpu_ms[FRAME_TIME_RING_SIZE];
  u64 count;
};

struct FrameTimeStats {
  u32 frames_used;
  u32 over_budget;
  f32 avg_ms;
  f32 median_ms;
  f32 p99_ms;
  f32 max_ms;
  f32 avg_gpu_ms;
  f32 avg_interval_ms;
};

struct PerfRenderInfo {
  i32 quality_level;
  i32 render_width;
  i32 render_height;
  i32 display_width;
  i32 display_height;
  const char* upscaler;
};

void perf_scope_begin(const char* name);
void perf_scope_end();
u32 perf_gpu_profile_level();
void perf_gpu_profile_set(u32 level);
void perf_gpu_scope_begin(const char* name);
void perf_gpu_scope_end();
// Scopes do not nest: a caller that may run inside another's scope asks first.
b32 perf_gpu_scope_is_open();
void perf_frame_record(f32 interval_ms, f32 cpu_ms, f32 gpu_ms);
void perf_frame_stats(PerfFrameStats* out, u32 frames);
void frame_time_ring_push(FrameTimeRing* ring, f32 frame_ms, f32 interval_ms, f32 gpu_ms);
void frame_time_ring_stats(FrameTimeStats* out, const FrameTimeRing* ring, u32 frames, f32 budget_ms);
void perf_set_render_info(const PerfRenderInfo* info);
PerfRenderInfo perf_render_info();

// Read access to the scope tables for the reports built on them.
u32 perf_cpu_scope_count();
const char* perf_cpu_scope_name(u32 index);
f32 perf_cpu_scope_last_ms(u32 index);  // total of the last finished frame

struct PerfGpuScopeTimes {
  f32 end_ms;  // -1 without a result this frame
  f32 span_ms;
  f32 vertex_ms;
  f32 exclusive_ms;
};
u32 perf_gpu_scope_count();
const char* perf_gpu_scope_name(u32 index);
PerfGpuScopeTimes perf_gpu_scope_times(u32 index);
// The scope's uses of the last resolved frame, each from its begin to its end, added up (the span
// of a scope used in several places covers what lies between them).
f32 perf_gpu_scope_busy_ms(u32 index);

// The GPU timestamp timers, as the GPU layer provides them. A handle whose high 32 bits (the
// generation) are 0 means no timer. Until a GPU layer binds its functions, no timer can be made
// and every GPU scope stays untimed.
struct PerfGpuTimerResult {
  f32 begin_ms;   // from the frame's earliest timer begin
  f32 vertex_ms;  // end of the vertex part
  f32 end_ms;
  u32 valid;
};
struct PerfGpuTimerFns {
  u64 (*make)(const char* name);
  void (*destroy)(u64 timer);
  void (*begin)(u64 timer);
  void (*end)(u64 timer);
  PerfGpuTimerResult (*result)(u64 timer);
};
void perf_gpu_timers_bind(const PerfGpuTimerFns* fns);  // null unbinds

// ---- the perf window and the GPU memory report -------------------------------------------------

#define PERF_WINDOW_MAX_FRAMES 3000u
#define PERF_WINDOW_GPU_TIMERS 64u

struct PerfGpuFrameCounts {
  u64 draws;
  u64 triangles;
  u64 pipeline_binds;
};

// One allocation of the GPU memory tracker, as the report reads it.
struct PerfGpuMemoryEntry {
  const char* label;  // null for a free slot
  i32 kind;           // 0 buffer, 1 texture, 2 render target, 3 depth, 4 internal
  u64 bytes;
  u64 resident_bytes;
  u64 used_bytes;
  const void* cpu_address;  // null when the allocation has no CPU range
};

struct PerfGpuMemorySnapshot {
  u64 allocated;
  u64 resident;
  u64 used;
  u64 footprint;  // the process's resident set
  u32 entry_count;
  const PerfGpuMemoryEntry* entries;
};

// What the reports read from the engine and the GPU layer; the engine shell binds them once the
// device exists. An unbound function reads as 0 (no device, no timers, an empty tracker).
struct PerfSources {
  f32 (*frame_dt)();  // this frame's dt in seconds
  f64 (*frame_gpu_ms)();
  PerfGpuFrameCounts (*frame_counts)();
  u32 (*timer_count)();
  u64 (*timer_at)(u32 index);
  const char* (*timer_name)(u64 timer);
  f32 (*timer_ms)(u64 timer);
  u64 (*memory_total)();
  // Fills the snapshot; entries may live in the given arena. False without a tracker.
  b32 (*memory_snapshot)(PerfGpuMemorySnapshot* out, Arena* arena);
};
void perf_sources_bind(const PerfSources* sources);  // null unbinds all

// Measures the next frames (1..3,000) and logs their report once.
void perf_window_begin(u32 frames);
void perf_window_step(f32 cpu_ms);
b32 perf_window_active();
void gpu_memory_report();
void perf_register_commands();
