// CPU and GPU timing scopes, frame rings and the renderer record. All scope and frame state is
// written by the main thread only; other threads' calls return at once.
#include "engine/core/perf_stats.h"

#include <math.h>
#include <string.h>

#include "engine/core/qn_command_registry.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Times named CPU and GPU scopes, keeps a ring of frame times and can record a window of frames
// and log a summary of it. Scopes fill running sums and timer slots during a frame;
// perf_frame_record then stores the frame, resolves the GPU timers, publishes the CPU sums and
// resets the per-frame state. While a window is active it also calls perf_window_step, which
// copies the published values into per-frame columns and reports once the last one is filled. GPU
// timers and frame sources are reached through bound function tables, and an unset function counts
// as no data.
struct PerfCpuLevel {
  i32 name_index;  // -1: not timed
  u64 start_ns;
};

// A name's index is its identity in every array here and in the window series. CPU names are never
// removed, so an index stays valid once given out.
struct PerfCpuScopes {
  char names[PERF_CPU_SCOPE_NAMES][PERF_SCOPE_NAME_MAX + 1];
  u32 name_count;
  PerfCpuLevel stack[PERF_CPU_SCOPE_DEPTH];
  u32 depth;  // keeps counting past the stack so that begins and ends stay balanced
  // Running sums of the frame in progress. Readers get last_ms, which perf_frame_record fills from
  // here, so they never see a half-finished frame.
  f32 frame_ms[PERF_CPU_SCOPE_NAMES];
  f32 last_ms[PERF_CPU_SCOPE_NAMES];
};

// Each name owns a row of timers that are created on demand and reused every frame. At most one
// scope is open at a time, so a single name and slot describe it.
struct PerfGpuScopes {
  u32 level;
  char names[PERF_GPU_SCOPE_NAMES][PERF_SCOPE_NAME_MAX + 1];
  u32 name_count;
  u64 timers[PERF_GPU_SCOPE_NAMES][PERF_GPU_TIMERS_PER_NAME];
  // Timers created so far for the name; used counts those started this frame and never exceeds it.
  u32 made[PERF_GPU_SCOPE_NAMES];
  u32 used[PERF_GPU_SCOPE_NAMES];
  u32 timers_total;
  i32 open_name = -1;  // no scope open
  // Meaningful only while open_name is 0 or more.
  u32 open_slot;
  PerfGpuScopeTimes times[PERF_GPU_SCOPE_NAMES];
  f32 busy_ms[PERF_GPU_SCOPE_NAMES];  // the uses' own durations added up
};

struct PerfFrameRing {
  f32 interval_ms[PERF_FRAME_RING];
  f32 cpu_ms[PERF_FRAME_RING];
  f32 gpu_ms[PERF_FRAME_RING];
  // Total frames ever recorded, not the fill level. The slot is count modulo the ring size, and
  // the oldest frames are overwritten.
  u64 count;
};

// The part of the perf window's state that a GPU profiling level change consults.
struct PerfWindowState {
  u32 active;
  u32 warmup;
  u32 frames;
  // Steps taken, warmup included. The window is finished when it reaches warmup + frames.
  u32 counter;
  u32 done;
};

static PerfCpuScopes g_cpu;
static PerfGpuScopes g_gpu;
static PerfFrameRing g_ring;
// Inactive at start; perf_window_begin replaces all five values, including the warmup, which it
// sets to 0.
static PerfWindowState g_window = {0, 100, 100, 0, 0};
static PerfRenderInfo g_render_info;
static PerfGpuTimerFns g_timer_fns;

// ---- names --------------------------------------------------------------------------------

static i32 name_find(char (*names)[PERF_SCOPE_NAME_MAX + 1], u32 count, const char* name, u64 len) {
  // Stored names never exceed the limit, so a longer one cannot match. The test also keeps the
  // compare of len + 1 bytes inside a row; including the terminator stops "draw" from matching
  // "drawing".
  if (len > PERF_SCOPE_NAME_MAX) return -1;
  for (u32 i = 0; i < count; i++)
    if (memcmp(names[i], name, len + 1) == 0) return (i32)i;
  return -1;
}

// Finds the name or adds it while there is room; too long a name is logged and not timed.
static i32 name_find_or_add(char (*names)[PERF_SCOPE_NAME_MAX + 1], u32* count, u32 max, const char* name) {
  if (!name) return -1;
  u64 len = strlen(name);
  i32 found = name_find(names, *count, name, len);
  if (found >= 0) return found;
  if (len > PERF_SCOPE_NAME_MAX) {
    // The name is not stored, so this is logged at each call that uses it.
    QN_LOG_ERROR("engine", "perf scope '%' is % chars, the limit is %; not timed", name, len, PERF_SCOPE_NAME_MAX);
    return -1;
  }
  // A full table leaves further names untimed without a message.
  if (*count >= max) return -1;
  memcpy(names[*count], name, len + 1);
  return (i32)(*count)++;
}

// ---- CPU scopes ---------------------------------------------------------------------------

void perf_scope_begin(const char* name) {
  if (!is_main_thread()) return;
  // Depth grows even when the stack is full, so the matching end lowers it again and the outer
  // scopes still pair up correctly.
  u32 d = g_cpu.depth++;
  if (d >= PERF_CPU_SCOPE_DEPTH) return;
  i32 index = -1;
  // Below the timed depth a level still takes its stack entry, with index -1, so its end knows
  // there is nothing to add.
  if (d < PERF_CPU_SCOPE_TIMED_DEPTH) index = name_find_or_add(g_cpu.names, &g_cpu.name_count, PERF_CPU_SCOPE_NAMES, name);
  g_cpu.stack[d].name_index = index;
  // Read last, so the name lookup is not part of the measured time.
  g_cpu.stack[d].start_ns = os_now_ns();
}

void perf_scope_end() {
  if (!is_main_thread()) return;
  // Also absorbs the end of a scope that was still open when perf_frame_record reset the depth.
  if (g_cpu.depth == 0) return;
  u32 d = --g_cpu.depth;
  if (d >= PERF_CPU_SCOPE_DEPTH) return;
  const PerfCpuLevel* level = &g_cpu.stack[d];
  if (level->name_index < 0) return;
  // Repeated uses of a name add up over the frame. A scope's time includes the scopes nested in
  // it: a parent of 5 ms around a child of 2 ms reports 5 and 2.
  g_cpu.frame_ms[level->name_index] += (f32)os_ns_to_ms(os_elapsed_ns(os_now_ns(), level->start_ns));
}

u32 perf_cpu_scope_count() { return g_cpu.name_count; }
const char* perf_cpu_scope_name(u32 index) { return index < g_cpu.name_count ? g_cpu.names[index] : nullptr; }
f32 perf_cpu_scope_last_ms(u32 index) { return index < g_cpu.name_count ? g_cpu.last_ms[index] : 0.0f; }

// ---- GPU scopes ---------------------------------------------------------------------------

void perf_gpu_timers_bind(const PerfGpuTimerFns* fns) {
  // The table is copied, so the caller's struct may go away. Null clears it, and the wrappers
  // below then do nothing or return zero results.
  if (fns)
    g_timer_fns = *fns;
  else
    g_timer_fns = PerfGpuTimerFns{};
}

// Returns 0 with no table bound, which perf_gpu_scope_begin takes as a failed timer, so no GPU
// scope opens then.
static u64 gpu_timer_make(const char* name) { return g_timer_fns.make ? g_timer_fns.make(name) : 0; }
static void gpu_timer_destroy(u64 t) {
  if (g_timer_fns.destroy) g_timer_fns.destroy(t);
}
static void gpu_timer_begin(u64 t) {
  if (g_timer_fns.begin) g_timer_fns.begin(t);
}
static void gpu_timer_end(u64 t) {
  if (g_timer_fns.end) g_timer_fns.end(t);
}
static PerfGpuTimerResult gpu_timer_result(u64 t) {
  return g_timer_fns.result ? g_timer_fns.result(t) : PerfGpuTimerResult{};
}

u32 perf_gpu_profile_level() { return g_gpu.level; }

// Levels 0 to 2 are valid and 0 turns GPU scopes off. Changing the level normally drops all names
// and timers, so scope indices obtained earlier no longer refer to the same names.
void perf_gpu_profile_set(u32 level) {
  if (!is_main_thread()) return;
  if (level > 2) {
    QN_LOG_ERROR("engine", "perf_gpu_profile_set: level % is not 0, 1 or 2", level);
    return;
  }
  b32 changed = level != g_gpu.level;
  // With a scope open its timer must survive until perf_gpu_scope_end, so the tables are kept and
  // only the level changes.
  if (changed && g_gpu.open_name < 0) {
    for (u32 n = 0; n < g_gpu.name_count; n++)
      for (u32 i = 0; i < g_gpu.made[n]; i++) gpu_timer_destroy(g_gpu.timers[n][i]);
    memset(g_gpu.names, 0, sizeof g_gpu.names);
    memset(g_gpu.timers, 0, sizeof g_gpu.timers);
    memset(g_gpu.made, 0, sizeof g_gpu.made);
    memset(g_gpu.used, 0, sizeof g_gpu.used);
    memset(g_gpu.times, 0, sizeof g_gpu.times);
    g_gpu.name_count = 0;
    g_gpu.timers_total = 0;
  }
  g_gpu.level = level;
  QN_LOG_INFO("engine", "gpu_profile: level %", level);
  // An unfinished window starts over, warmup included, so that its averages do not mix frames
  // measured at two levels.
  if (changed && !g_window.done && g_window.counter < g_window.warmup + g_window.frames) {
    g_window.counter = 0;
    QN_LOG_INFO("engine", "perf_window: restarted at gpu_profile level %, measuring % frames", level, g_window.frames);
  }
}

void perf_gpu_scope_begin(const char* name) {
  // GPU scopes do not nest: a begin inside an open scope is ignored, and the next end closes the
  // scope that is open.
  if (g_gpu.level == 0 || !is_main_thread() || g_gpu.open_name >= 0) return;
  i32 n = name_find_or_add(g_gpu.names, &g_gpu.name_count, PERF_GPU_SCOPE_NAMES, name);
  if (n < 0) return;
  u32 u = g_gpu.used[n];
  if (u >= PERF_GPU_TIMERS_PER_NAME) return;
  // Every timer made for this name is already in use this frame, so another is needed. A name used
  // three times in a frame ends up with three timers, which later frames reuse.
  if (u == g_gpu.made[n]) {
    if (g_gpu.timers_total >= PERF_GPU_TIMERS_MAX) return;
    u64 timer = gpu_timer_make(g_gpu.names[n]);
    // A handle with an empty upper half means that no timer was made. Nothing has been counted
    // yet, so a later begin simply tries again.
    if ((timer >> 32) == 0) return;
    g_gpu.timers[n][u] = timer;
    g_gpu.made[n]++;
    g_gpu.timers_total++;
  }
  g_gpu.open_name = n;
  g_gpu.open_slot = u;
  // Counted only once a timer exists, so gpu_scopes_resolve visits only slots that were started.
  g_gpu.used[n]++;
  gpu_timer_begin(g_gpu.timers[n][u]);
}

void perf_gpu_scope_end() {
  if (!is_main_thread() || g_gpu.open_name < 0) return;
  gpu_timer_end(g_gpu.timers[g_gpu.open_name][g_gpu.open_slot]);
  g_gpu.open_name = -1;
}

f32 perf_gpu_scope_busy_ms(u32 index) { return index < g_gpu.name_count ? g_gpu.busy_ms[index] : 0.0f; }
b32 perf_gpu_scope_is_open() { return g_gpu.open_name >= 0; }
u32 perf_gpu_scope_count() { return g_gpu.name_count; }
const char* perf_gpu_scope_name(u32 index) { return index < g_gpu.name_count ? g_gpu.names[index] : nullptr; }
PerfGpuScopeTimes perf_gpu_scope_times(u32 index) {
  // An end time of -1 is the same mark that a scope without a valid timer result carries.
  return index < g_gpu.name_count ? g_gpu.times[index] : PerfGpuScopeTimes{-1.0f, 0.0f, 0.0f, 0.0f};
}

// Per-scope times of this frame from the resolved timers, then each scope's share of the
// frame's timeline: the time from the previous scope's end to its own.
static void gpu_scopes_resolve() {
  b32 any_valid = 0;
  for (u32 n = 0; n < g_gpu.name_count; n++) {
    f32 end = -1.0f, start = 0.0f, vertex = 0.0f, busy = 0.0f;
    b32 valid = 0;
    for (u32 i = 0; i < g_gpu.used[n]; i++) {
      PerfGpuTimerResult r = gpu_timer_result(g_gpu.timers[n][i]);
      if (!r.valid) continue;
      // Takes the earliest begin and latest end over the uses, while busy adds their own lengths.
      // Uses at 1..3 ms and 5..6 ms give a span of 5, a busy time of 3 and an end of 6.
      if (!valid || r.end_ms > end) end = r.end_ms;
      if (!valid || r.begin_ms < start) start = r.begin_ms;
      if (r.vertex_ms > r.begin_ms) vertex += r.vertex_ms - r.begin_ms;
      if (r.end_ms > r.begin_ms) busy += r.end_ms - r.begin_ms;
      valid = 1;
    }
    PerfGpuScopeTimes* t = &g_gpu.times[n];
    t->end_ms = valid ? end : -1.0f;
    t->span_ms = (valid && end >= 0.0f) ? end - start : 0.0f;
    t->vertex_ms = vertex;
    t->exclusive_ms = 0.0f;
    g_gpu.busy_ms[n] = busy;
    any_valid |= valid;
  }
  // Without a single valid result there is no timeline to share out, and the exclusive times stay
  // at the 0 set above.
  if (!any_valid) return;
  u32 order[PERF_GPU_SCOPE_NAMES];
  u32 count = 0;
  for (u32 n = 0; n < g_gpu.name_count; n++) {
    if (g_gpu.times[n].end_ms < 0.0f) continue;
    // Insertion sort by end time; scopes with equal ends keep their index order.
    u32 j = count++;
    while (j > 0 && g_gpu.times[order[j - 1]].end_ms > g_gpu.times[n].end_ms) {
      order[j] = order[j - 1];
      j--;
    }
    order[j] = n;
  }
  f32 previous = 0.0f;
  for (u32 k = 0; k < count; k++) {
    PerfGpuScopeTimes* t = &g_gpu.times[order[k]];
    // Measured from the previous scope's end, so gaps count towards the scope that follows them
    // and the first scope counts from 0. Ends at 2, 5 and 9 ms give shares of 2, 3 and 4, which
    // add up to the last end.
    f32 d = t->end_ms - previous;
    t->exclusive_ms = d > 0.0f ? d : 0.0f;
    previous = t->end_ms;
  }
}

// ---- frames -------------------------------------------------------------------------------

void perf_frame_record(f32 interval_ms, f32 cpu_ms, f32 gpu_ms) {
  if (!is_main_thread()) return;
  u32 e = (u32)(g_ring.count % PERF_FRAME_RING);
  g_ring.interval_ms[e] = interval_ms;
  g_ring.cpu_ms[e] = cpu_ms;
  g_ring.gpu_ms[e] = gpu_ms;
  g_ring.count++;

  // Must come before the used counts are cleared below, since they tell which timers ran.
  gpu_scopes_resolve();

  // Publishes the finished frame's sums and starts the next ones at zero.
  for (u32 n = 0; n < g_cpu.name_count; n++) {
    g_cpu.last_ms[n] = g_cpu.frame_ms[n];
    g_cpu.frame_ms[n] = 0.0f;
  }
  // Drops scopes left open, so a missing end cannot shift the nesting of later frames. A CPU or
  // GPU scope must therefore not span this call.
  g_cpu.depth = 0;
  memset(g_gpu.used, 0, sizeof g_gpu.used);
  g_gpu.open_name = -1;
  // Last, because the step copies the CPU and GPU scope times that were published above.
  if (g_window.active && !g_window.done) perf_window_step(cpu_ms);
}

// Value at rank k of n values in ascending order: Hoare partition around the middle element,
// keeping the side that holds the rank. Reorders a.
static f32 select_rank(f32* a, u32 n, u32 k) {
  // Needs n of at least 1 and k below n. For {5, 1, 4, 2} and k = 2 the result is 4, the third
  // smallest value.
  i64 lo = 0, hi = (i64)n - 1;
  while (lo < hi) {
    // Rounding the middle down matters: with the pivot taken from the last element, the split
    // could return the whole range again and the loop would not end.
    f32 pivot = a[lo + (hi - lo) / 2];
    i64 i = lo - 1, j = hi + 1;
    for (;;) {
      do i++;
      while (a[i] < pivot);
      do j--;
      while (a[j] > pivot);
      if (i >= j) break;
      f32 t = a[i];
      a[i] = a[j];
      a[j] = t;
    }
    // After the split, lo..j holds values no greater than the pivot and j + 1..hi values no
    // smaller, so the wanted rank lies wholly in one part.
    if ((i64)k <= j)
      hi = j;
    else
      lo = j + 1;
  }
  return a[k];
}

static u32 rank_of(u32 n, f32 fraction) {
  // Rounds up to a position counted from 1, then makes it an index. For n = 5 and fraction 0.5,
  // 2.5 becomes 3 and the index 2, the middle value. The guard keeps n = 0 from wrapping below
  // zero.
  u32 r = (u32)ceilf((f32)n * fraction);
  return r ? r - 1 : 0;
}

// The value at a rank, found on a scratch copy so that the series keeps its order.
static f32 select_rank_copy(const f32* values, u32 n, u32 rank) {
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope temp = temp_begin(scratch);
  f32* copy = (f32*)arena_push(scratch, (u64)n * sizeof(f32), 16, 0);
  f32 value = 0.0f;
  // When the scratch arena has no room the result is 0, not an error.
  if (copy) {
    memcpy(copy, values, (u64)n * sizeof(f32));
    value = select_rank(copy, n, rank);
  }
  temp_end(temp);
  return value;
}

void perf_frame_stats(PerfFrameStats* out, u32 frames) {
  // Cleared first, so with nothing recorded all results read as zero.
  memset(out, 0, sizeof(*out));
  u64 recorded = g_ring.count;
  out->frames_recorded = recorded;
  // Zero frames asks for everything recorded. The count is then capped by what was recorded and by
  // the ring size, so overwritten slots are never counted twice.
  u64 n = frames == 0 ? recorded : (frames < recorded ? frames : recorded);
  if (n > PERF_FRAME_RING) n = PERF_FRAME_RING;
  if (n == 0) return;
  f32 intervals[PERF_FRAME_RING];
  f64 sum_interval = 0, sum_cpu = 0, sum_gpu = 0;
  for (u64 k = 0; k < n; k++) {
    // Walks from the oldest chosen frame to the newest. The subtraction cannot wrap because n
    // never exceeds recorded.
    u32 e = (u32)((recorded - n + k) % PERF_FRAME_RING);
    intervals[k] = g_ring.interval_ms[e];
    sum_interval += g_ring.interval_ms[e];
    sum_cpu += g_ring.cpu_ms[e];
    sum_gpu += g_ring.gpu_ms[e];
  }
  out->frames_used = (u32)n;
  out->avg_interval_ms = (f32)(sum_interval / (f64)n);
  out->avg_cpu_ms = (f32)(sum_cpu / (f64)n);
  out->avg_gpu_ms = (f32)(sum_gpu / (f64)n);
  out->p99_interval_ms = select_rank_copy(intervals, (u32)n, rank_of((u32)n, 0.99f));
  // Taken from the average interval: 16 ms gives 62.5. The threshold avoids dividing by a zero or
  // tiny average.
  out->fps = out->avg_interval_ms > 0.001f ? 1000.0f / out->avg_interval_ms : 0.0f;
}

// Works on the caller's ring and has no thread check, so the caller must keep pushes and reads
// from overlapping.
void frame_time_ring_push(FrameTimeRing* ring, f32 frame_ms, f32 interval_ms, f32 gpu_ms) {
  u32 e = (u32)(ring->count % FRAME_TIME_RING_SIZE);
  ring->frame_ms[e] = frame_ms;
  ring->interval_ms[e] = interval_ms;
  ring->gpu_ms[e] = gpu_ms;
  ring->count++;
}

void frame_time_ring_stats(FrameTimeStats* out, const FrameTimeRing* ring, u32 frames, f32 budget_ms) {
  memset(out, 0, sizeof(*out));
  u64 n = frames == 0 ? ring->count : (frames < ring->count ? frames : ring->count);
  if (n > FRAME_TIME_RING_SIZE) n = FRAME_TIME_RING_SIZE;
  if (n == 0) return;
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope temp = temp_begin(scratch);
  f32* values = (f32*)arena_push(scratch, n * sizeof(f32), 16, 0);
  // Leaves the zeroed result in place, so frames_used of 0 tells the caller that there are no
  // statistics.
  if (!values) {
    temp_end(temp);
    QN_LOG_ERROR("engine", "frame_time_ring_stats: no scratch memory for % frames", n);
    return;
  }
  f64 sum_frame = 0, sum_interval = 0, sum_gpu = 0;
  f32 max_ms = 0.0f;
  u32 over = 0;
  for (u64 k = 0; k < n; k++) {
    u32 e = (u32)((ring->count - n + k) % FRAME_TIME_RING_SIZE);
    f32 f = ring->frame_ms[e];
    values[k] = f;
    sum_frame += f;
    sum_interval += ring->interval_ms[e];
    sum_gpu += ring->gpu_ms[e];
    if (f > max_ms) max_ms = f;
    // A frame that takes exactly the budget does not count as over.
    if (f > budget_ms) over++;
  }
  out->frames_used = (u32)n;
  out->over_budget = over;
  out->avg_ms = (f32)(sum_frame / (f64)n);
  out->avg_interval_ms = (f32)(sum_interval / (f64)n);
  out->avg_gpu_ms = (f32)(sum_gpu / (f64)n);
  out->max_ms = max_ms;
  // values is already a scratch copy: select in it directly (any order of it serves both ranks).
  out->median_ms = select_rank(values, (u32)n, rank_of((u32)n, 0.5f));
  out->p99_ms = select_rank(values, (u32)n, rank_of((u32)n, 0.99f));
  temp_end(temp);
}

// ---- renderer record ----------------------------------------------------------------------

void perf_set_render_info(const PerfRenderInfo* info) { g_render_info = *info; }
PerfRenderInfo perf_render_info() { return g_render_info; }

// ---- the perf window -----------------------------------------------------------------------------

struct PerfWindowSeries {
  // The second index of each table, and the only one of the plain arrays, is the measured frame,
  // from 0 to frames - 1.
  f32 cpu[PERF_WINDOW_MAX_FRAMES];
  f32 dt[PERF_WINDOW_MAX_FRAMES];
  f32 gpu[PERF_WINDOW_MAX_FRAMES];
  u64 draws[PERF_WINDOW_MAX_FRAMES];
  u64 triangles[PERF_WINDOW_MAX_FRAMES];
  u64 binds[PERF_WINDOW_MAX_FRAMES];
  char timer_names[PERF_WINDOW_GPU_TIMERS][PERF_SCOPE_NAME_MAX + 1];
  u32 timer_count;
  f32 timer_ms[PERF_WINDOW_GPU_TIMERS][PERF_WINDOW_MAX_FRAMES];
  // Rows of the scope tables follow the scope indices of g_gpu and g_cpu, and the report takes the
  // names from there.
  f32 gpu_exclusive[PERF_GPU_SCOPE_NAMES][PERF_WINDOW_MAX_FRAMES];
  f32 gpu_span[PERF_GPU_SCOPE_NAMES][PERF_WINDOW_MAX_FRAMES];
  f32 gpu_vertex[PERF_GPU_SCOPE_NAMES][PERF_WINDOW_MAX_FRAMES];
  f32 cpu_scope[PERF_CPU_SCOPE_NAMES][PERF_WINDOW_MAX_FRAMES];
  u64 mem_used[PERF_WINDOW_MAX_FRAMES];
  u64 mem_commit[PERF_WINDOW_MAX_FRAMES];
  u64 gpu_mem[PERF_WINDOW_MAX_FRAMES];
};

static PerfWindowSeries g_series;
static PerfSources g_sources;

void perf_sources_bind(const PerfSources* sources) {
  if (sources)
    g_sources = *sources;
  else
    g_sources = PerfSources{};
}

// True from perf_window_begin until the report has been written.
b32 perf_window_active() { return g_window.active && !g_window.done; }

void perf_window_begin(u32 frames) {
  if (!is_main_thread()) return;
  // The upper limit keeps every column index inside the series arrays, and the lower one gives the
  // report a first value to read.
  if (frames < 1 || frames > PERF_WINDOW_MAX_FRAMES) {
    QN_LOG_ERROR("engine", "perf_window_begin: % frames is outside 1..%", frames, PERF_WINDOW_MAX_FRAMES);
    return;
  }
  // Replaces any window in progress, with no warmup: the next recorded frame is the first one
  // measured.
  g_window = PerfWindowState{1, 0, frames, 0, 0};
  QN_LOG_INFO("engine", "perf_window: measuring % frames", frames);
}

// Formats and appends to a string builder.
template <typename... T>
static void sb_put(StringBuilder* sb, const char* format, const T&... v) {
  auto pack = fmt_pack(v...);
  FormatArgs args = pack.args();
  sb_appendf(sb, format, &args);
}

static void report_f32(StringBuilder* sb, const char* name, const f32* values, u32 n) {
  // Reads values[0], so n must be at least 1.
  f32 sum = 0.0f, lo = values[0], hi = values[0];
  for (u32 i = 0; i < n; i++) {
    sum += values[i];
    if (values[i] < lo) lo = values[i];
    if (values[i] > hi) hi = values[i];
  }
  // For an even count this is the upper of the two middle values: n = 4 picks index 2, the third
  // smallest. The copy leaves the series in frame order.
  f32 median = select_rank_copy(values, n, n / 2);
  sb_put(sb, "\n  %: avg=% ms  min=% ms  max=% ms  p50=% ms", name, (f64)(sum / (f32)n), (f64)lo, (f64)hi,
         (f64)median);
}

static void report_u64(StringBuilder* sb, const char* name, const u64* values, u32 n, b32 bytes) {
  u64 sum = 0, lo = values[0], hi = values[0];
  for (u32 i = 0; i < n; i++) {
    sum += values[i];
    if (values[i] < lo) lo = values[i];
    if (values[i] > hi) hi = values[i];
  }
  if (bytes)
    sb_put(sb, "\n  %: avg=% min=% max=%", name, fa_bytes(sum / n), fa_bytes(lo), fa_bytes(hi));
  else
    sb_put(sb, "\n  %: avg=% min=% max=%", name, sum / n, lo, hi);
}

// Builds the whole report in scratch memory and logs it as one message, reading only the first
// g_window.frames columns.
static void perf_window_report() {
  u32 n = g_window.frames;
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope temp = temp_begin(scratch);
  Allocator alloc;
  StringBuilder sb;
  sb_create(&sb, 512, arena_allocator(&alloc, scratch));
  sb_put(&sb, "=== perf stats (% frames after % warmup) ===", n, g_window.warmup);
  PerfWindowSeries* s = &g_series;
  report_f32(&sb, "cpu", s->cpu, n);
  report_f32(&sb, "dt", s->dt, n);
  report_f32(&sb, "gpu (frame)", s->gpu, n);
  report_u64(&sb, "draws", s->draws, n, 0);
  report_u64(&sb, "triangles", s->triangles, n, 0);
  report_u64(&sb, "pipeline binds", s->binds, n, 0);
  for (u32 k = 0; k < s->timer_count; k++) report_f32(&sb, s->timer_names[k], s->timer_ms[k], n);
  // The extra 16 bytes hold the two leading spaces, the longest suffix and the terminator.
  char name[PERF_SCOPE_NAME_MAX + 16];
  for (u32 g = 0; g < g_gpu.name_count; g++) {
    report_f32(&sb, g_gpu.names[g], s->gpu_exclusive[g], n);
    qn_format(name, sizeof name, "  % span", (const char*)g_gpu.names[g]);
    report_f32(&sb, name, s->gpu_span[g], n);
    // The vertex row is left out when no measured frame had vertex time for the scope.
    b32 any_vertex = 0;
    for (u32 i = 0; i < n; i++) any_vertex |= s->gpu_vertex[g][i] > 0.0f;
    if (any_vertex) {
      qn_format(name, sizeof name, "  % vertex", (const char*)g_gpu.names[g]);
      report_f32(&sb, name, s->gpu_vertex[g], n);
    }
  }
  for (u32 c = 0; c < g_cpu.name_count; c++) report_f32(&sb, g_cpu.names[c], s->cpu_scope[c], n);
  report_u64(&sb, "cpu mem used", s->mem_used, n, 1);
  report_u64(&sb, "cpu mem commit", s->mem_commit, n, 1);
  report_u64(&sb, "gpu mem", s->gpu_mem, n, 1);
  // Has to be logged before temp_end, which gives back the memory that holds the text.
  QN_LOG_INFO("engine", "%", sb_cstr(&sb));
  temp_end(temp);
}

// Tells the scopes' own timers from the other live ones, so that the window does not list a scope
// a second time as a plain timer.
static b32 is_scope_timer(u64 timer) {
  for (u32 n = 0; n < g_gpu.name_count; n++)
    for (u32 i = 0; i < g_gpu.made[n]; i++)
      if (g_gpu.timers[n][i] == timer) return 1;
  return 0;
}

void perf_window_step(f32 cpu_ms) {
  if (!is_main_thread() || !g_window.active || g_window.done) return;
  u32 c = g_window.counter;
  // Warmup frames advance the counter but store nothing. With warmup 0 and 3 frames, counters 0, 1
  // and 2 fill columns 0 to 2, and the step that raises the counter to 3 writes the report.
  if (c >= g_window.warmup && c < g_window.warmup + g_window.frames) {
    u32 i = c - g_window.warmup;
    PerfWindowSeries* s = &g_series;
    s->cpu[i] = cpu_ms;
    // The source gives seconds and the series holds milliseconds.
    s->dt[i] = g_sources.frame_dt ? g_sources.frame_dt() * 1000.0f : 0.0f;
    s->gpu[i] = g_sources.frame_gpu_ms ? (f32)g_sources.frame_gpu_ms() : 0.0f;
    PerfGpuFrameCounts counts = g_sources.frame_counts ? g_sources.frame_counts() : PerfGpuFrameCounts{};
    s->draws[i] = counts.draws;
    s->triangles[i] = counts.triangles;
    s->binds[i] = counts.pipeline_binds;
    u32 found = 0;
    u32 live = g_sources.timer_count ? g_sources.timer_count() : 0;
    // Rows are handed out in the order the source lists its timers, so a row describes the same
    // timer across frames only while that order holds.
    for (u32 t = 0; t < live && found < PERF_WINDOW_GPU_TIMERS; t++) {
      u64 timer = g_sources.timer_at ? g_sources.timer_at(t) : 0;
      if (!timer || is_scope_timer(timer)) continue;
      const char* tn = g_sources.timer_name ? g_sources.timer_name(timer) : nullptr;
      cstr_copy(s->timer_names[found], tn ? tn : "", PERF_SCOPE_NAME_MAX + 1);
      s->timer_ms[found][i] = g_sources.timer_ms ? g_sources.timer_ms(timer) : 0.0f;
      found++;
    }
    s->timer_count = found;
    for (u32 g = 0; g < g_gpu.name_count; g++) {
      s->gpu_exclusive[g][i] = g_gpu.times[g].exclusive_ms;
      s->gpu_span[g][i] = g_gpu.times[g].span_ms;
      s->gpu_vertex[g][i] = g_gpu.times[g].vertex_ms;
    }
    for (u32 n = 0; n < g_cpu.name_count; n++) s->cpu_scope[n][i] = g_cpu.last_ms[n];
    const MemStatsSnapshot* mem = mem_stats_snapshot();
    u64 used = 0, commit = 0;
    // The null test inside the condition leaves both totals at 0 when there is no snapshot.
    for (u32 r = 0; mem && r < mem->count; r++) {
      used += mem->rows[r].used;
      commit += mem->rows[r].committed;
    }
    s->mem_used[i] = used;
    s->mem_commit[i] = commit;
    s->gpu_mem[i] = g_sources.memory_total ? g_sources.memory_total() : 0;
  }
  // After perf_frame_record these resets change nothing; they close the frame when the step is
  // called directly.
  for (u32 n = 0; n < g_cpu.name_count; n++) g_cpu.frame_ms[n] = 0.0f;
  g_cpu.depth = 0;
  memset(g_gpu.used, 0, sizeof g_gpu.used);
  g_gpu.open_name = -1;
  g_window.counter = c + 1;
  if (g_window.counter == g_window.warmup + g_window.frames) {
    perf_window_report();
    // Set after the report and stops further steps until a new window begins.
    g_window.done = 1;
  }
}

// ---- commands ------------------------------------------------------------------------------------

static void cmd_perf_window(QnCommandContext* ctx, u64) {
  u32 n = 0;
  if (!cstr_parse_u32(ctx->args, &n)) {
    QN_LOG_WARN("engine", "perf_window: expected a frame count in 1..%, got '%'", PERF_WINDOW_MAX_FRAMES, ctx->args);
    return;
  }
  // Only the parsing is checked here; perf_window_begin enforces the range and logs a bad count.
  perf_window_begin(n);
}

static void cmd_gpumem(QnCommandContext*, u64) { gpu_memory_report(); }

static void cmd_gpu_profile(QnCommandContext* ctx, u64) {
  u32 level = 0;
  if (!cstr_parse_u32(ctx->args, &level) || level > 2) {
    QN_LOG_WARN("engine", "gpu_profile: expected 0, 1 or 2, got '%'", ctx->args);
    return;
  }
  perf_gpu_profile_set(level);
}

void perf_register_commands() {
  // Static storage, so the descriptors stay valid after this function returns.
  static const QnCommandDesc k_commands[3] = {
      {"perf_window", cmd_perf_window, 0, QN_CMD_NO_ECHO, nullptr},
      {"gpumem", cmd_gpumem, 0, QN_CMD_NO_ECHO, nullptr},
      {"gpu_profile", cmd_gpu_profile, 0, QN_CMD_NO_ECHO, nullptr},
  };
  for (const QnCommandDesc& d : k_commands) qn_command_register_desc(&d);
}

// ---- the GPU memory report -----------------------------------------------------------------------

struct GpuMemoryRow {
  const char* label;
  i32 kind;
  u64 allocated;
  u64 resident;
  u64 used;
  // Set when at least one entry of the row has a CPU address; otherwise the report prints n/a for
  // the resident size.
  u32 resident_known;
  u32 used_known;
};

static const char* memory_kind_name(i32 kind) {
  static const char* const k_names[5] = {"buffer", "texture", "render_target", "depth", "internal"};
  // The position in the table is the kind's number, so the order of the names must follow it.
  // Anything outside 0..4 becomes "unknown".
  return kind >= 0 && kind < 5 ? k_names[kind] : "unknown";
}

void gpu_memory_report() {
  if (!is_main_thread()) return;
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope temp = temp_begin(scratch);
  PerfGpuMemorySnapshot snap = {};
  if (g_sources.memory_snapshot) g_sources.memory_snapshot(&snap, scratch);
  // An entry opens at most one row, so entry_count rows are enough; the extra one avoids a request
  // for zero bytes.
  GpuMemoryRow* rows = (GpuMemoryRow*)arena_push(scratch, ((u64)snap.entry_count + 1) * sizeof(GpuMemoryRow), 8, 1);
  u32 row_count = 0;
  for (u32 e = 0; e < snap.entry_count; e++) {
    const PerfGpuMemoryEntry* entry = &snap.entries[e];
    if (!entry->label) continue;
    GpuMemoryRow* row = nullptr;
    // Entries are merged when kind and label pointer both match. The label is compared by address,
    // so equal text stored in two places gives two rows.
    for (u32 r = 0; r < row_count && !row; r++)
      if (rows[r].label == entry->label && rows[r].kind == entry->kind) row = &rows[r];
    if (!row) {
      row = &rows[row_count++];
      *row = GpuMemoryRow{entry->label, entry->kind, 0, 0, 0, 0, 0};
    }
    row->allocated += entry->bytes;
    row->resident += entry->resident_bytes;
    if (entry->cpu_address) row->resident_known = 1;
    if (entry->used_bytes) {
      row->used = entry->used_bytes;
      row->used_known = 1;
    }
  }
  // Largest first; equal sizes keep their order of first appearance.
  for (u32 i = 1; i < row_count; i++) {
    GpuMemoryRow r = rows[i];
    u32 j = i;
    while (j > 0 && rows[j - 1].allocated < r.allocated) {
      rows[j] = rows[j - 1];
      j--;
    }
    rows[j] = r;
  }
  Allocator alloc;
  StringBuilder sb;
  sb_create(&sb, 8192, arena_allocator(&alloc, scratch));
  sb_put(&sb, "=== gpu memory stats ===\n");
  sb_put(&sb, "process footprint (xcode): %\n", fa_bytes(snap.footprint));
  sb_put(&sb, "gpu allocated: %\n", fa_bytes(snap.allocated));
  sb_put(&sb, "gpu resident (tracked): %\n", fa_bytes(snap.resident));
  sb_put(&sb, "gpu used (tracked): %\n", fa_bytes(snap.used));
  for (u32 r = 0; r < row_count; r++) {
    const GpuMemoryRow* row = &rows[r];
    // Rows are sorted by allocated size, so the ones skipped here are at the end.
    if (row->allocated == 0) continue;
    sb_put(&sb, "  [%] % allocated=%", memory_kind_name(row->kind), row->label, fa_bytes(row->allocated));
    if (row->resident_known)
      sb_put(&sb, " resident=%", fa_bytes(row->resident));
    else
      sb_put(&sb, " resident=n/a");
    if (row->used_known) {
      sb_put(&sb, " used=%", fa_bytes(row->used));
      // The percentage is taken of the resident size when that is known and of the allocated size
      // otherwise: 30 MB used of 40 MB resident prints as 75 percent.
      u64 divisor = row->resident_known ? row->resident : row->allocated;
      // Precision 2 of the formatter writes one decimal.
      if (divisor) sb_put(&sb, " (%%)", fa_f64((f64)((f32)row->used * 100.0f / (f32)divisor), 2));
    }
    sb_put(&sb, "\n");
  }
  sb_put(&sb, "========================");
  QN_LOG_INFO("engine", "%", sb_cstr(&sb));
  temp_end(temp);
}
