// Developer frame traces (--ks-frame-trace N [--ks-frame-detail]): per-frame update, draw and
// idle times, an optional 80-byte phase breakdown of each frame, both written at shutdown to the
// per-user state folder's "traces", and the sound director's cost statistics.
#pragma once

#include "base/base.h"

struct KsGame;

#define KS_TRACE_SAMPLE_CAPACITY 1200000u
#define KS_TRACE_DETAIL_CAPACITY 8192u
#define KS_TRACE_PATH_CAPACITY 600u

// One traced frame in "ks-timing-N.bin".
struct KsTraceSample {
  u32 update_us;  // frame start to draw start
  u32 draw_us;    // draw start to frame end
  u32 idle_us;    // frame end to the next frame's start
};
static_assert(sizeof(KsTraceSample) == 12, "timing records are 12 bytes");

// One frame's breakdown in "ks-detail-N.bin".
struct KsTraceDetail {
  u32 to_simulation_us;
  u32 simulation_us;
  u32 to_ui_us;
  u32 ui_us;
  u32 audio_us;
  u32 to_draw_us;
  u32 gpu_us;
  u32 draws;
  u32 pipelines_compiling;
  u32 dispatches;
  u64 uploaded_bytes;
  u64 gpu_memory_bytes;
  u32 frame_words[6];
};

// The clock stamps of the frame in progress.
enum KsTraceStamp : u32 {
  KS_STAMP_FRAME_START,
  KS_STAMP_DRAW_START,
  KS_STAMP_FRAME_END,
  KS_STAMP_FONT_END,
  KS_STAMP_BEFORE_BARRIER,
  KS_STAMP_SIMULATION_START,
  KS_STAMP_SIMULATION_END,
  KS_STAMP_UI_START,
  KS_STAMP_SOUND_START,
  KS_STAMP_LANE0_END,
  KS_STAMP_COUNT,
};

// The peak frame's split in the peak record.
enum KsTracePeak : u32 {
  KS_PEAK_UPDATE,
  KS_PEAK_INDEX,
  KS_PEAK_INPUT,
  KS_PEAK_SIMULATION,
  KS_PEAK_SCENE,
  KS_PEAK_UI_FX,
  KS_PEAK_AUDIO,
  KS_PEAK_LANE_WAIT,
  KS_PEAK_COUNT,
};

// The GPU's counters of its last finished frame, as a detail record takes them.
struct KsGpuFrameCounters {
  u32 gpu_us;
  u32 draws;
  u32 pipelines_compiling;
  u32 dispatches;
  u64 uploaded_bytes;
  u64 gpu_memory_bytes;
};

// GPU time per pass: each named GPU scope's time (its uses added up) in the frames it was resolved, summed over the
// traced frames of a detail trace (and the frame bench's rows).
#define KS_PASS_NAMES 48u
#define KS_PASS_NAME_MAX 64u
struct KsPassTable {
  char names[KS_PASS_NAMES][KS_PASS_NAME_MAX];
  f64 sum_ms[KS_PASS_NAMES];
  f32 max_ms[KS_PASS_NAMES];
  u32 frames[KS_PASS_NAMES];
  u32 count;
  u32 timed_frames;  // frames in which any pass had a resolved time
};

// Adds the times of the last resolved frame's GPU scopes; a frame without any is not counted.
void pass_table_take(KsPassTable* table);
// Mean milliseconds of pass i over the frames that timed it.
f32 pass_table_mean_ms(const KsPassTable* table, u32 i);
// The table as text, one pass a line with its frames, mean and max ms, costliest first; the
// count of bytes written (0 when the text does not fit).
u32 pass_table_format(const KsPassTable* table, char* out, u32 capacity);

// Trace state beside the sample and detail buffers and paths of KsGame; lane 0 only.
struct KsFrameTrace {
  u32 frame_words[6];  // word 1: run event bit 18; word 5: frame_steps; the rest stay 0
  u64 stamps[KS_STAMP_COUNT];
  u64 font_start;  // kept for the slow-frame line only
  u32 peak[KS_PEAK_COUNT];
  u32 trace_count;
  u32 off_field_frames;
  u32 bisected_count;
  u32 peak_input[3];  // asset and font steps, controls, lane wait
  u32 peak_set;
  u32 full;  // the sample buffer filled up: sampling stopped, the samples are kept
  u32 frame_sampled;  // this frame began with a sample
  u64 cpu_start;  // lane 0's thread CPU time at the frame's start (detail tracing)
  KsPassTable passes;  // detail tracing with a GPU
};

// Closes the previous frame's records and stamps this frame's start with the clock; lane 0,
// once tracing is on and loading is done.
void frame_trace_sample(KsGame* game);
// The same at a given clock reading and GPU counters (the frame driver passes the platform's).
void frame_trace_sample_at(KsGame* game, u64 now_ns, const KsGpuFrameCounters* gpu);
// Writes the detail and timing files and the summary lines; once, at shutdown.
void frame_trace_write(KsGame* game);
// Stamps one of the frame's moments with the clock while tracing.
void frame_trace_stamp(KsGame* game, KsTraceStamp which);
// The frame driver's moments while tracing: the frame's sample (and lane 0's CPU time with
// details), the font step's start and end, the end of the simulation (with the frame words),
// the end of lane 0's work (counting frames off the live screen) and the frame's end (with the
// slow-frame line of a detail trace).
void frame_trace_frame_begin(KsGame* game);
void frame_trace_font_step(KsGame* game, u32 end);
void frame_trace_simulation_done(KsGame* game);
void frame_trace_lane0_done(KsGame* game);
void frame_trace_frame_end(KsGame* game, u32 frame_number);
// Microseconds between two stamps, to the nearest microsecond; 0 when b is before a.
u32 frame_trace_us(u64 a, u64 b);

// ---- the sound director's cost statistics ---------------------------------------------

#define KS_COST_SLOW_MAX 1024u
#define KS_COST_PHASES 8u

struct KsCostSlowRecord {
  u32 kind;  // AUDIT_SPIKE
  u32 value0;
  u32 value1;
  u32 zero0;
  f32 call_ms;
  f32 last_stage_ms;
  f32 level;
  u32 zero1;
};

struct KsSoundCostStats {
  // Filled by the sound director during the call, read by frame_stats.
  u64 phase_ns[KS_COST_PHASES];
  u32 active;          // the director's active count
  u32 report_values[2];  // the two values the director keeps for the report
  f32 last_stage_ms;
  f32 level;
  // Totals.
  u64 calls;
  u64 total_ns;
  u32 slow_calls;
  u32 slow_count;
  u32 slow_dropped;
  KsCostSlowRecord slow[KS_COST_SLOW_MAX];
  u64 fast_ns;
  u64 fast_calls;
  u32 fast_over_2ms;
  u64 phase_sum[KS_COST_PHASES];
  u64 phase_max[KS_COST_PHASES];
  u32 dominant_count[KS_COST_PHASES];
  u64 dominant_active[KS_COST_PHASES];
  u64 worst_ns;
  u64 worst_words[9];
  u32 worst_active;
  u32 largest_active;
  u64 longest_ns;
  u32 window_left;
  u32 window_calls;
  u64 window_max_ns;
};

// Adds one timed sound director call of d nanoseconds to the statistics.
void frame_stats(KsSoundCostStats* stats, u64 d_ns);

