// Frame timing traces: lane 0 stamps the moments of each frame, the next frame's sample turns
// them into a 12-byte timing record and, with details, an 80-byte breakdown; shutdown writes
// both files to the per-user state folder with their summary lines.
#include "dunmorvale/game/frame_trace.h"

#include <string.h>

#include "dunmorvale/game/ks_game.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/core/perf_stats.h"
#include "engine/gpu/gpu_timer.h"
#include "lib/format.h"
#include "lib/log.h"
#include "os/os.h"
#include "os/os_file.h"
#include "base/os_clock.h"
#include "os/os_thread.h"

// Turns clock stamps taken through a frame into records held in memory until shutdown.
// frame_trace_sample closes one frame and opens the next: it reads the stamps the finished frame
// left, fills a breakdown and a timing record from them, then restamps the frame start. The frame
// driver's moments fill the other stamps between two samples. Differences of stamps go through
// frame_trace_us, which gives 0 for a pair out of order. frame_stats stands apart and sums up the
// cost of sound director calls.
u32 frame_trace_us(u64 a, u64 b) {
  if (b <= a) return 0;
  // Adding 500 before the division rounds to nearest: 1499 ns gives 1, 1500 ns gives 2. A gap
  // beyond about 71 minutes saturates at 0xFFFFFFFF instead of wrapping.
  const u64 us = (b - a + 500) / 1000;
  return us > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)us;
}

void frame_trace_stamp(KsGame* g, KsTraceStamp which) {
  // A null trace_samples means tracing is off, here and in the other entry points. Stamps are not
  // cleared between frames, so a moment that is skipped keeps its older time.
  if (!g->trace_samples || which >= KS_STAMP_COUNT) return;
  g->trace.stamps[which] = os_now_ns();
}

// Must run before the sample raises trace_count and restamps the frame start, since the slot and
// the durations depend on both.
static void fill_detail(KsGame* g, const KsGpuFrameCounters* gpu) {
  KsFrameTrace* t = &g->trace;
  // The first sample has no frame behind it and fills record 0; from then on the frame of timing
  // record n fills detail record n + 1.
  KsTraceDetail* d = (KsTraceDetail*)g->trace_details + (t->stamps[KS_STAMP_FRAME_START] ? t->trace_count + 1 : 0);
  const u64* s = t->stamps;
  d->to_simulation_us = frame_trace_us(s[KS_STAMP_FRAME_START], s[KS_STAMP_SIMULATION_START]);
  d->simulation_us = frame_trace_us(s[KS_STAMP_SIMULATION_START], s[KS_STAMP_SIMULATION_END]);
  d->to_ui_us = frame_trace_us(s[KS_STAMP_SIMULATION_END], s[KS_STAMP_UI_START]);
  d->ui_us = frame_trace_us(s[KS_STAMP_UI_START], s[KS_STAMP_SOUND_START]);
  d->audio_us = frame_trace_us(s[KS_STAMP_SOUND_START], s[KS_STAMP_LANE0_END]);
  d->to_draw_us = frame_trace_us(s[KS_STAMP_LANE0_END], s[KS_STAMP_DRAW_START]);
  d->gpu_us = gpu ? gpu->gpu_us : 0;
  d->draws = gpu ? gpu->draws : 0;
  d->pipelines_compiling = gpu ? gpu->pipelines_compiling : 0;
  d->dispatches = gpu ? gpu->dispatches : 0;
  d->uploaded_bytes = gpu ? gpu->uploaded_bytes : 0;
  d->gpu_memory_bytes = gpu ? gpu->gpu_memory_bytes : 0;
  memcpy(d->frame_words, t->frame_words, sizeof d->frame_words);
  // These words start the next frame at 0. Words 1 and 5 need no reset because
  // frame_trace_simulation_done overwrites them.
  t->frame_words[2] = t->frame_words[3] = t->frame_words[4] = 0;
}

// Splits the update time into consecutive stretches from frame start to draw start. With the
// stamps in order they add up to the update time, apart from the rounding of each part.
static void take_peak(KsFrameTrace* t, u32 update) {
  const u64* s = t->stamps;
  const u64 start = s[KS_STAMP_FRAME_START];
  t->peak_set = 1;
  t->peak[KS_PEAK_UPDATE] = update;
  // The count has not been raised yet, so this is the index of the peak frame's own timing record.
  t->peak[KS_PEAK_INDEX] = t->trace_count;
  t->peak[KS_PEAK_INPUT] = frame_trace_us(start, s[KS_STAMP_SIMULATION_START]);
  t->peak[KS_PEAK_SIMULATION] = frame_trace_us(s[KS_STAMP_SIMULATION_START], s[KS_STAMP_SIMULATION_END]);
  t->peak[KS_PEAK_SCENE] = frame_trace_us(s[KS_STAMP_SIMULATION_END], s[KS_STAMP_UI_START]);
  t->peak[KS_PEAK_UI_FX] = frame_trace_us(s[KS_STAMP_UI_START], s[KS_STAMP_SOUND_START]);
  t->peak[KS_PEAK_AUDIO] = frame_trace_us(s[KS_STAMP_SOUND_START], s[KS_STAMP_LANE0_END]);
  t->peak[KS_PEAK_LANE_WAIT] = frame_trace_us(s[KS_STAMP_LANE0_END], s[KS_STAMP_DRAW_START]);
  // These three parts divide the KS_PEAK_INPUT stretch at the end of the font step and at the
  // barrier.
  t->peak_input[0] = frame_trace_us(start, s[KS_STAMP_FONT_END]);
  t->peak_input[1] = frame_trace_us(s[KS_STAMP_FONT_END], s[KS_STAMP_BEFORE_BARRIER]);
  t->peak_input[2] = frame_trace_us(s[KS_STAMP_BEFORE_BARRIER], s[KS_STAMP_SIMULATION_START]);
}

void frame_trace_sample_at(KsGame* g, u64 now, const KsGpuFrameCounters* gpu) {
  if (!g->trace_samples) return;
  KsFrameTrace* t = &g->trace;
  // Details stop when 8192 records are filled, while timing records go on up to their own much
  // larger capacity.
  if (g->trace_details && t->trace_count + 1 < KS_TRACE_DETAIL_CAPACITY) fill_detail(g, gpu);
  const u64* s = t->stamps;
  // A zero start means no frame has been traced yet: the first call adds no timing record and only
  // sets the start.
  if (s[KS_STAMP_FRAME_START]) {
    // A full buffer ends sampling but keeps every sample taken for the files.
    if (t->trace_count >= KS_TRACE_SAMPLE_CAPACITY) {
      // The full flag keeps this to one log line, although each later sample comes back here.
      if (!t->full) QN_LOG_ERROR("dunmorvale", "KS frame trace capacity exceeded");
      t->full = 1;
      return;
    }
    const u32 update = frame_trace_us(s[KS_STAMP_FRAME_START], s[KS_STAMP_DRAW_START]);
    // The comparison is strict, so of two equally long frames the earlier one stays the peak.
    if (update > t->peak[KS_PEAK_UPDATE]) take_peak(t, update);
    KsTraceSample* out = (KsTraceSample*)g->trace_samples + t->trace_count;
    out->update_us = update;
    out->draw_us = frame_trace_us(s[KS_STAMP_DRAW_START], s[KS_STAMP_FRAME_END]);
    out->idle_us = frame_trace_us(s[KS_STAMP_FRAME_END], now);
    t->trace_count += 1;
  }
  // Replaced last, because the code above still needs the start of the frame being closed.
  t->stamps[KS_STAMP_FRAME_START] = now;
}

void frame_trace_sample(KsGame* g) {
  if (!g->trace_samples) return;
  // Counters stay 0 without a GPU or without details, so the queries are made only when a record
  // will use them.
  KsGpuFrameCounters gpu{};
  if (!g->no_gpu && g->trace_details) {
    const GpuFrameStats fs = gpu_frame_stats_get();
    gpu.gpu_us = (u32)(gpu_frame_gpu_ms() * 1000.0);
    gpu.draws = fs.draws;
    gpu.pipelines_compiling = fs.pipelines;
    gpu.dispatches = fs.dispatches;
    gpu.uploaded_bytes = fs.upload_bytes;
    gpu.gpu_memory_bytes = gpu_memory_tracker_total();
    // The first sample closes no traced frame, so its pass times are left out of the table.
    if (g->trace.stamps[KS_STAMP_FRAME_START]) pass_table_take(&g->trace.passes);
  }
  // The clock is read after the queries, which puts their cost in the closed frame's idle time and
  // not in the new frame's update time.
  frame_trace_sample_at(g, os_now_ns(), &gpu);
}

// ---- GPU time per pass ------------------------------------------------------------------

static u32 pass_slot(KsPassTable* t, const char* name) {
  // Only the first 63 characters count, as that is all the table stores; names alike up to there
  // share a slot.
  for (u32 i = 0; i < t->count; i++)
    if (strncmp(t->names[i], name, KS_PASS_NAME_MAX - 1) == 0) return i;
  // KS_PASS_NAMES is no valid slot: it tells the caller that the table is full and the name is
  // new.
  if (t->count >= KS_PASS_NAMES) return KS_PASS_NAMES;
  // The last byte is never written, so a long name is terminated only if the table was zeroed
  // beforehand.
  strncpy(t->names[t->count], name, KS_PASS_NAME_MAX - 1);
  return t->count++;
}

void pass_table_take(KsPassTable* t) {
  b32 any = 0;
  for (u32 i = 0; i < perf_gpu_scope_count(); i++) {
    const PerfGpuScopeTimes times = perf_gpu_scope_times(i);
    const char* name = perf_gpu_scope_name(i);
    // A negative end time or a missing name marks a scope that gives no time to add.
    if (times.end_ms < 0.0f || !name) continue;
    const u32 k = pass_slot(t, name);
    // With the table full, new names are dropped while known ones go on adding up. A frame with
    // only dropped scopes does not count as timed.
    if (k >= KS_PASS_NAMES) continue;
    const f32 ms = perf_gpu_scope_busy_ms(i);
    t->sum_ms[k] += ms;
    if (ms > t->max_ms[k]) t->max_ms[k] = ms;
    t->frames[k]++;
    any = 1;
  }
  if (any) t->timed_frames++;
}

f32 pass_table_mean_ms(const KsPassTable* t, u32 i) {
  // The check on frames also prevents a division by zero.
  return i < t->count && t->frames[i] ? (f32)(t->sum_ms[i] / t->frames[i]) : 0.0f;
}

u32 pass_table_format(const KsPassTable* t, char* out, u32 capacity) {
  u32 order[KS_PASS_NAMES];
  for (u32 i = 0; i < t->count; i++) {
    u32 j = i;
    // Insertion sort by falling mean, ties in table order. Means 1, 3 and 2 give the order 1, 2,
    // 0.
    while (j > 0 && pass_table_mean_ms(t, order[j - 1]) < pass_table_mean_ms(t, i)) {
      order[j] = order[j - 1];
      j--;
    }
    order[j] = i;
  }
  u32 n = (u32)qn_format(out, capacity, "pass frames mean_ms max_ms (% timed frames)\n", t->timed_frames);
  // Stopping once n reaches capacity keeps capacity - n from underflowing; the return below then
  // reports 0.
  for (u32 k = 0; k < t->count && n < capacity; k++) {
    const u32 i = order[k];
    n += (u32)qn_format(out + n, capacity - n, "% % % %\n", (const char*)t->names[i], t->frames[i],
                        pass_table_mean_ms(t, i), t->max_ms[i]);
  }
  return n < capacity ? n : 0;
}

// "ks-passes-N.txt" beside "ks-detail-N.bin".
static void write_pass_table(const KsGame* g) {
  const KsPassTable* t = &g->trace.passes;
  if (!t->timed_frames) return;
  const char* name = strstr(g->trace_detail_path, "ks-detail-");
  if (!name) return;
  // The folder part, then the name with the detail file's number.
  char path[KS_TRACE_PATH_CAPACITY], number[32];
  // For "traces/ks-detail-7.bin" the folder part is the 7 characters "traces/", and the digits
  // begin 10 characters into the name.
  const u64 folder = (u64)(name - g->trace_detail_path);
  const u64 digits = strcspn(name + 10, ".");
  // The 48 bytes kept back hold the new name at its longest: 10 for "ks-passes-", up to 31 digits,
  // 4 for ".txt" and the terminator, 46 in all.
  if (folder >= sizeof path - 48 || digits >= sizeof number) return;
  memcpy(number, name + 10, digits);
  number[digits] = 0;
  memcpy(path, g->trace_detail_path, folder);
  qn_format(path + folder, sizeof path - folder, "ks-passes-%.txt", (const char*)number);
  static char text[KS_PASS_NAMES * 128];
  const u32 n = pass_table_format(t, text, sizeof text);
  if (!n || os_write_file_atomic(path, text, n, 0) != 0) {
    QN_LOG_ERROR("dunmorvale", "KS pass table write failed");
    return;
  }
  for (u32 i = 0; i < t->count; i++)
    QN_LOG_INFO("dunmorvale", "KS GPU pass % mean % ms max % ms over % frames", (const char*)t->names[i],
                pass_table_mean_ms(t, i), t->max_ms[i], t->frames[i]);
}

// The folder a trace path lies in, made when it is missing, so that a run from a fresh folder
// still keeps its trace.
static void make_parent_folder(const char* path) {
  const char* slash = strrchr(path, '/');
  // Without a slash the file goes to the current folder, and a slash at the very start means the
  // root; neither needs making.
  if (!slash || slash == path) return;
  char folder[KS_TRACE_PATH_CAPACITY];
  const u64 n = (u64)(slash - path);
  if (n >= sizeof folder) return;
  memcpy(folder, path, n);
  folder[n] = 0;
  if (!os_is_directory(folder)) os_directory_create(folder);
}

void frame_trace_write(KsGame* g) {
  if (!g->trace_samples) return;
  const KsFrameTrace* t = &g->trace;
  if (g->trace_details && g->trace_detail_path) {
    // One more than the timing records, for record 0, up to the buffer's capacity: 5 intervals
    // give 6 records.
    const u32 records = t->trace_count + 1 < KS_TRACE_DETAIL_CAPACITY ? t->trace_count + 1 : KS_TRACE_DETAIL_CAPACITY;
    make_parent_folder(g->trace_detail_path);
    if (os_write_file_atomic(g->trace_detail_path, g->trace_details, (u64)records * sizeof(KsTraceDetail), 0) != 0)
      QN_LOG_ERROR("dunmorvale", "KS frame detail write failed");
    write_pass_table(g);
    // The pass timers go before the device does.
    if (perf_gpu_profile_level()) perf_gpu_profile_set(0);
  }
  const u32* pacing = g->pacing.counts;
  QN_LOG_INFO("dunmorvale", "KS moving frames % repeated eye % repeated hip % no tick % multi tick %", pacing[0],
              pacing[1], pacing[2], pacing[3], pacing[4]);
  if (t->peak_set) {
    QN_LOG_INFO("dunmorvale", "KS peak input breakdown us assets+fonts % controls % lane wait %", t->peak_input[0],
                t->peak_input[1], t->peak_input[2]);
    QN_LOG_INFO("dunmorvale", "KS peak app frame % us % input % simulation % scene % UI+FX % audio % lane wait %",
                t->peak[KS_PEAK_INDEX], t->peak[KS_PEAK_UPDATE], t->peak[KS_PEAK_INPUT], t->peak[KS_PEAK_SIMULATION],
                t->peak[KS_PEAK_SCENE], t->peak[KS_PEAK_UI_FX], t->peak[KS_PEAK_AUDIO], t->peak[KS_PEAK_LANE_WAIT]);
  }
  // A run that ended before its second traced frame has no interval to keep: not a failure.
  if (!t->trace_count) {
    QN_LOG_WARN("dunmorvale", "KS frame trace empty: the run ended before two frames were traced; no trace written");
    return;
  }
  // Stays false when there is no path too, so a missing path is logged as a failed write.
  bool written = false;
  if (g->trace_path) {
    make_parent_folder(g->trace_path);
    written = os_write_file_atomic(g->trace_path, g->trace_samples, (u64)t->trace_count * sizeof(KsTraceSample), 0) == 0;
  }
  if (!written) {
    QN_LOG_ERROR("dunmorvale", "KS frame trace write failed");
    return;
  }
  QN_LOG_INFO("dunmorvale", "KS frame trace % intervals, % updates outside field, % hunters bisected", t->trace_count,
              t->off_field_frames, t->bisected_count);
}

// ---- sound director cost ---------------------------------------------------------------

void frame_stats(KsSoundCostStats* s, u64 d) {
  const f64 ms = (f64)d / 1000000.0;
  // Calls above 50 ms stay out of the fast totals so that a few spikes do not distort them;
  // exactly 50 ms still counts as fast.
  if (ms > 50.0) {
    s->slow_calls += 1;
    // slow_calls equals slow_count plus slow_dropped: once 1024 records are kept, further spikes
    // are only counted.
    if (s->slow_count < KS_COST_SLOW_MAX) {
      KsCostSlowRecord& r = s->slow[s->slow_count++];
      r = KsCostSlowRecord{};
      r.kind = AUDIT_SPIKE;
      r.value0 = s->report_values[0];
      r.value1 = s->report_values[1];
      r.call_ms = (f32)ms;
      r.last_stage_ms = s->last_stage_ms;
      r.level = s->level;
    } else {
      s->slow_dropped += 1;
    }
  } else {
    s->fast_ns += d;
    s->fast_calls += 1;
    if (ms > 2.0) s->fast_over_2ms += 1;
  }
  s->total_ns += d;
  s->calls += 1;
  u32 dominant = 0;
  for (u32 i = 0; i < KS_COST_PHASES; i++) {
    const u64 p = s->phase_ns[i];
    s->phase_sum[i] += p;
    if (p > s->phase_max[i]) s->phase_max[i] = p;
    // The strict comparison gives a tie to the lower phase, and phase 0 wins when no phase took
    // time.
    if (p > s->phase_ns[dominant]) dominant = i;
  }
  if (ms > 2.0) {
    s->dominant_count[dominant] += 1;
    // Summing the active count beside the number of calls allows a mean active count per dominant
    // phase.
    s->dominant_active[dominant] += s->active;
  }
  if (d > s->worst_ns) {
    s->worst_ns = d;
    s->worst_words[0] = d;
    // Word 0 is the whole call and words 1 to 8 are its phases, which fills the nine words
    // exactly.
    for (u32 i = 0; i < KS_COST_PHASES; i++) s->worst_words[1 + i] = s->phase_ns[i];
    s->worst_active = s->active;
  }
  if (s->active > s->largest_active) s->largest_active = s->active;
  if (d > s->longest_ns) s->longest_ns = d;
  // The window covers the next window_left calls and closes itself at 0; its maximum ignores calls
  // outside it.
  if (s->window_left > 0) {
    s->window_calls += 1;
    s->window_left -= 1;
    if (d > s->window_max_ns) s->window_max_ns = d;
  }
}

// ---- the frame driver's moments -----------------------------------------------------------

void frame_trace_frame_begin(KsGame* g) {
  // Frames before the assets are ready get no sample, so loading does not show up in the trace.
  if (!g->trace_samples || !g->assets_ready) return;
  frame_trace_sample(g);
  g->trace.frame_sampled = 1;
  if (g->trace_details) g->trace.cpu_start = os_thread_cpu_time();
}

void frame_trace_simulation_done(KsGame* g) {
  if (!g->trace_samples) return;
  KsFrameTrace* t = &g->trace;
  t->stamps[KS_STAMP_SIMULATION_END] = os_now_ns();
  // Stored as 0 or 1, not as the raw event bit.
  t->frame_words[1] = (g->run.run_events & KS_EVENT_BROOD_HATCHING) ? 1u : 0u;
  t->frame_words[5] = g->frame_steps;
}

void frame_trace_lane0_done(KsGame* g) {
  if (!g->trace_samples) return;
  if (g->trace.frame_sampled && g->run.screen != SCREEN_LIVE) g->trace.off_field_frames += 1;
  // This moment ends the update time and starts the draw time. KS_STAMP_LANE0_END is a separate
  // stamp, and the gap between the two is reported as the lane wait.
  g->trace.stamps[KS_STAMP_DRAW_START] = os_now_ns();
}

void frame_trace_frame_end(KsGame* g, u32 frame_number) {
  if (!g->trace_samples) return;
  KsFrameTrace* t = &g->trace;
  const u64* s = t->stamps;
  t->stamps[KS_STAMP_FRAME_END] = os_now_ns();
  const u32 sampled = t->frame_sampled;
  // Cleared before the early return, so that a later frame without a sample does not pass for a
  // sampled one.
  t->frame_sampled = 0;
  if (!g->trace_details || !sampled) return;
  // A fast frame says only that it finished, so that what reads the log can count frames.
  if (frame_trace_us(s[KS_STAMP_FRAME_START], s[KS_STAMP_FRAME_END]) <= 40000) {
    QN_LOG_INFO("dunmorvale", "KS frame % done", frame_number);
    return;
  }
  // Thread CPU time well below the frame's wall time means that lane 0 spent the rest waiting or
  // switched out.
  const u64 cpu = os_thread_cpu_time();
  QN_LOG_INFO("dunmorvale", "KS slow frame % main CPU % us assets % fonts % renderer % us", frame_number,
              frame_trace_us(t->cpu_start, cpu), frame_trace_us(s[KS_STAMP_FRAME_START], t->font_start),
              frame_trace_us(t->font_start, s[KS_STAMP_FONT_END]), frame_trace_us(s[KS_STAMP_DRAW_START], s[KS_STAMP_FRAME_END]));
}

void frame_trace_font_step(KsGame* g, u32 end) {
  if (!g->trace_samples) return;
  if (end)
    g->trace.stamps[KS_STAMP_FONT_END] = os_now_ns();
  else
    g->trace.font_start = os_now_ns();
}
