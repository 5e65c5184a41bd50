// The audio cost statistics of the timed director frames, the director's Backlash audit record,
// and the shutdown reports: the audit trace (soundtrack, meters, stingers, spikes), the cost
// tables of --ks-audio-cost / --ks-audio-audit and the audit log.
#include <string.h>

#include "dunmorvale/sound/sound_cost.h"
#include "dunmorvale/sound/sound_director.h"
#include "lib/log.h"
#include "dunmorvale/sound/sound_records.h"

// The reports are logged under the names of the files the audio direction keeps them in: the
// cost report under "music", the audit trace under "soundtrack".
#define MUSIC_LOG(level, ...) qn_log_impl((level), "dunmorvale", "music", __LINE__, __VA_ARGS__)
#define SOUNDTRACK_LOG(level, ...) qn_log_impl((level), "dunmorvale", "soundtrack", __LINE__, __VA_ARGS__)

// The order must match the indexes of the section totals in SoundSectionTiming, since the report
// pairs them by position.
static const char* const kSectionNames[KS_AUDIO_SECTIONS] = {
    "music", "wounds", "cue modules", "lift/hive", "wings/claws", "loops", "events", "audio_system_update",
};
static const char* const kTierNames[4] = {"low", "mid", "high", "top"};
// The crowding threshold of the voice budget (live voices before stealing starts).
static const u32 kBudgetPressureVoices = 22;

// Trace records hold only u32 words, so floats are stored by their bit pattern and restored by
// bits_f32. Nothing is rounded: 1.0 travels as 0x3F800000. A plain cast would lose the fraction.
static u32 f32_bits(f32 x) {
  u32 u;
  memcpy(&u, &x, 4);
  return u;
}
static f32 bits_f32(u32 u) {
  f32 x;
  memcpy(&x, &u, 4);
  return x;
}
static f64 us(u64 ns) { return (f64)ns / 1000.0; }
// An empty count gives 0 instead of a division by zero, so the report can print figures for kinds
// of frame that never occurred.
static f64 mean_us(u64 total_ns, u64 count) { return count ? (f64)total_ns / (f64)count / 1000.0 : 0.0; }

// ---- per-frame statistics ---------------------------------------------------------------

u32 audio_cost_bucket(u32 live_voices) {
  // Buckets are eight voices wide: 7 voices fall in bucket 0 and 17 in bucket 2. The last one also
  // takes every higher count, which keeps the index in range.
  const u32 b = live_voices / 8;
  return b < KS_AUDIO_UPDATE_BUCKETS ? b : KS_AUDIO_UPDATE_BUCKETS - 1;
}

// Folds one timed frame into the run statistics. It reads the section times, play count and last
// update time from d->timing, so those must already be complete for this frame.
void sound_cost_add(const KsSound* s, KsDirector* d, u64 director_ns, u32 live_voices) {
  AudioCostStats* c = &d->cost;
  const SoundSectionTiming* t = &d->timing;
  // The list lengths are set again on each call, so the lists have their full length from the
  // first frame on.
  c->section_total.count = c->section_longest.count = c->section_frame.count = c->section_worst.count = 8;
  c->section_dominant.count = c->bucket_total.count = c->bucket_longest.count = c->bucket_frames.count = 8;

  c->frames++;
  c->total_ns += director_ns;
  // A spike is kept out of the steady mean and the over-budget count, so one long stall does not
  // distort them. It still counts in the section, play and longest-frame figures below.
  if (director_ns > KS_AUDIO_SPIKE_NS) {
    c->spikes++;
    const u32 spike_ms = f32_bits((f32)((f64)director_ns / 1e6));
    const u32 update_ms = f32_bits((f32)((f64)t->last_update_ns / 1e6));
    // The order of the values is a contract with the AUDIT_SPIKE case in audio_audit_print: track,
    // stream frames, an unused 0, then frame time, update time and clock as float bits.
    audio_audit_trace_add(d, AUDIT_SPIKE, d->music.current, d->stream_frames_pending, 0, spike_ms, update_ms, f32_bits(s->clock),
                          0);
  } else {
    c->steady_ns += director_ns;
    c->steady_frames++;
    if (director_ns > KS_AUDIO_BUDGET_NS) c->over_budget++;
  }

  u32 dominant = 0;
  for (u32 i = 0; i < KS_AUDIO_SECTIONS; i++) {
    const u64 ns = t->totals[i];
    c->section_frame.items[i] = ns;
    c->section_total.items[i] += ns;
    if (ns > c->section_longest.items[i]) c->section_longest.items[i] = ns;
    // The strict comparison gives a tie to the earlier section.
    if (ns > t->totals[dominant]) dominant = i;
  }
  c->plays_frame = t->plays;
  if (t->plays > c->plays_max) c->plays_max = t->plays;
  // Unlike over_budget, this includes spikes, so the slow frames in the section table can
  // outnumber the over-budget frames in the cost line.
  if (director_ns > KS_AUDIO_BUDGET_NS) {
    c->section_dominant.items[dominant]++;
    c->plays_slow += t->plays;
  }
  // The worst-frame values are copied together from a single frame and can be compared with each
  // other. The values in section_longest may each come from a different frame.
  if (director_ns > c->longest_ns) {
    c->longest_ns = director_ns;
    u64 sum = 0;
    for (u32 i = 0; i < KS_AUDIO_SECTIONS; i++) {
      c->section_worst.items[i] = t->totals[i];
      sum += t->totals[i];
    }
    c->worst_total_ns = sum;
    c->plays_worst = t->plays;
  }

  const u64 update = t->last_update_ns;
  c->last_update_ns = update;
  // The update time is filed by the number of live voices, which shows how the mixer's cost grows
  // with load.
  const u32 b = audio_cost_bucket(live_voices);
  c->bucket_total.items[b] += update;
  if (update > c->bucket_longest.items[b]) c->bucket_longest.items[b] = update;
  c->bucket_frames.items[b]++;
  if (update > c->update_longest_ns) {
    c->update_longest_ns = update;
    c->update_worst_clock = s->clock;
    c->update_worst_voices = live_voices;
  }

  // Each timed frame uses up one pending stream frame, so that many frames after the count is set
  // are measured separately as well.
  if (d->stream_frames_pending) {
    d->stream_frames_pending--;
    c->stream_frames++;
    if (director_ns > c->stream_longest_ns) c->stream_longest_ns = director_ns;
  }
  if (!d->audit) {
    if (live_voices > c->voices_peak) c->voices_peak = live_voices;
    c->dropped = s->budget.pressure_rejects;
  }
}

void sound_cost_frame(const KsSound* s, KsDirector* d, u64 director_ns) {
  // The voices are counted at this moment, so the figure is the count at the time of the call and
  // not the peak within the frame.
  sound_cost_add(s, d, director_ns, audio_live_voices(&s->mixer));
}

// ---- the audit log ---------------------------------------------------------------------

AudioAuditLogRecord* audio_audit_log_append(KsDirector* d) {
  // Gives null outside audit mode, without a buffer, or when the log is full. The earliest records
  // are therefore the ones kept, and callers must check the result.
  if (!d->audit || !d->audit_log || d->audit_log_count >= KS_AUDIT_LOG_MAX) return nullptr;
  AudioAuditLogRecord* r = &d->audit_log[d->audit_log_count++];
  *r = AudioAuditLogRecord{};
  return r;
}

// S needs all three: finish by tick 1020, a full hull and at least 4 bolt hits. A clear at tick
// 900 with 3 hits gets A, which runs through tick 1620. A tick of 0 would also grade well, so the
// grade means something only after a clear; the report prints it only then.
const char* run_grade(u32 backlash_clear_tick, f32 hull, f32 max_hull, u32 bolt_hits) {
  const u32 finish = backlash_clear_tick;
  if (finish <= 1020 && max_hull <= hull && bolt_hits >= 4) return "S";
  if (finish < 1621) return "A";
  return "B";
}

// Writes the Backlash form of a log record. The word positions must match those read in
// report_audit_log, where a nonzero w[7] marks this form.
void backlash_audit_record(KsDirector* d, const KsSoundCues& cues, const SoundReads& in) {
  if (!cues.backlash_word) return;
  AudioAuditLogRecord* r = audio_audit_log_append(d);
  if (!r) return;
  r->w[1] = in.screen;
  r->w[3] = in.tick;
  r->w[6] = cues.backlash_lost;
  r->w[7] = cues.backlash_word;
  r->w[8] = in.wave;
  // A hull at or below zero is stored as 0, because converting a negative float to unsigned is
  // undefined. The fraction is dropped: 87.6 becomes 87.
  r->w[9] = in.hull > 0.0f ? (u32)in.hull : 0;
  r->w[10] = in.backlash_clear_tick;
  const char* grade = run_grade(in.backlash_clear_tick, in.hull, in.max_hull, in.bolt_hits);
  // Copies the letter without its terminator; the zeroed record supplies the bytes after it.
  memcpy(&r->w[12], grade, strlen(grade));
}

// ---- reports ----------------------------------------------------------------------------

static const char* track_name(u32 track) {
  static const char* const names[4] = {"hangar", "breakthrough", "clash", "resolve"};
  return track < 4 ? names[track] : "none";
}

// Any number not listed prints as "clear", so a new stinger needs a case here to be told apart in
// the log.
static const char* stinger_name(u32 cue) {
  switch (cue) {
    case 16: return "stagger";
    case 20: return "rank_b";
    case 21: return "rank_a";
    case 22: return "rank_s";
    case 23: return "rank_drop";
    case 24: return "champion_arrive";
    case 25: return "champion_break";
    default: return "clear";
  }
}

// Turns the raw trace into log lines. The kind of a record decides which values are plain integers
// and which are float bits, so each case must agree with the code that adds that kind.
void audio_audit_print(const KsDirector* d) {
  const AudioAuditTrace* trace = &d->trace;
  const u32 count = trace->count < KS_AUDIT_TRACE_MAX ? trace->count : KS_AUDIT_TRACE_MAX;
  for (u32 i = 0; i < count; i++) {
    const AudioAuditRecord& r = trace->records[i];
    const u32* v = r.values;
    switch (r.kind) {
      case AUDIT_TRACK_START: SOUNDTRACK_LOG(LOG_INFO, "KS track % start", track_name(v[0])); break;
      case AUDIT_TRACK_CHANGE: {
        const f32 align = bits_f32(v[3]);
        // The cast cuts towards zero, so half a unit is added in the direction of the sign first:
        // 2.6 becomes 3 and -2.6 becomes -3.
        const i64 align_ms = (i64)(align < 0.0f ? align - 0.5f : align + 0.5f);
        SOUNDTRACK_LOG(LOG_INFO, "KS track % -> % at % s align % ms (clock % s)", track_name(v[0]), track_name(v[1]),
                       bits_f32(v[2]), align_ms, bits_f32(v[4]));
        break;
      }
      case AUDIT_METER:
        // All bits set in the voices value marks a record of bus peaks, which has only two levels
        // to print.
        if (v[0] == 0xFFFFFFFFu)
          SOUNDTRACK_LOG(LOG_INFO, "KS bus peaks sfx % dB music % dB", bits_f32(v[3]), bits_f32(v[4]));
        else
          SOUNDTRACK_LOG(LOG_INFO, "KS meter in % dB out % dB gr % dB limited % pct voices % track % dropped %",
                         bits_f32(v[3]), bits_f32(v[4]), bits_f32(v[5]), bits_f32(v[6]), v[0], track_name(v[1]),
                         v[2]);
        break;
      case AUDIT_STINGER:
        SOUNDTRACK_LOG(LOG_INFO, "KS stinger % at % s (clock % s)", stinger_name(v[0]), bits_f32(v[1]),
                       bits_f32(v[2]));
        break;
      case AUDIT_SPIKE:
        SOUNDTRACK_LOG(LOG_INFO, "KS audio spike % ms (audio_system_update % ms) at clock % s track % stream %",
                       bits_f32(v[3]), bits_f32(v[4]), bits_f32(v[5]), track_name(v[0]), v[1]);
        break;
      default: break;
    }
  }
  if (trace->dropped) SOUNDTRACK_LOG(LOG_WARN, "KS audio audit dropped % lines", trace->dropped);
}

static void report_tables(const KsSound* s, const KsDirector* d) {
  const AudioCostStats* c = &d->cost;
  const VoiceBudget* b = &s->budget;
  for (u32 i = 0; i < KS_AUDIO_SECTIONS; i++)
    MUSIC_LOG(LOG_INFO, "KS audio section % mean % us max % us worst-frame % us dominant in % slow frames",
              kSectionNames[i], mean_us(c->section_total.items[i], c->frames), us(c->section_longest.items[i]),
              us(c->section_worst.items[i]), c->section_dominant.items[i]);
  MUSIC_LOG(LOG_INFO, "KS audio plays per frame max %, in worst frame %, total in slow frames %", c->plays_max,
            c->plays_worst, c->plays_slow);
  for (u32 i = 0; i < KS_AUDIO_UPDATE_BUCKETS; i++) {
    // A voice range that never occurred is left out. The last range also holds all higher counts,
    // whatever upper figure its label shows.
    if (!c->bucket_frames.items[i]) continue;
    MUSIC_LOG(LOG_INFO, "KS audio update at %-% voices mean % us max % us over % frames", 8 * i, 8 * i + 7,
              mean_us(c->bucket_total.items[i], c->bucket_frames.items[i]), us(c->bucket_longest.items[i]),
              c->bucket_frames.items[i]);
  }
  // The two adjacent placeholders at the end are separate: the first takes the rejected count, the
  // second " (off)" or nothing.
  MUSIC_LOG(LOG_INFO, "KS audio budget % voices, stolen %, culled %, rejected %%", kBudgetPressureVoices,
            b->stolen_total, b->culled_total, b->rejected_total, b->budget_off ? " (off)" : "");
  MUSIC_LOG(LOG_INFO, "KS audio update worst at clock % s with % voices", c->update_worst_clock,
            c->update_worst_voices);
  for (u32 t = 0; t < KS_CUE_TYPE_COUNT; t++) {
    const u32 stolen = b->stolen_by_type.items[t], culled = b->culled_by_type.items[t];
    const u32 rejected = b->rejected_by_type.items[t];
    // Cue types the budget never touched are skipped; the four tiers below are printed even when
    // all zero.
    if (stolen | culled | rejected)
      MUSIC_LOG(LOG_INFO, "KS audio budget high % stolen % culled % rejected %", kCueTypes[t].name, stolen, culled,
                rejected);
  }
  for (u32 t = 0; t < 4; t++)
    MUSIC_LOG(LOG_INFO, "KS audio budget tier % stolen % culled % rejected %", kTierNames[t],
              b->stolen_by_tier.items[t], b->culled_by_tier.items[t], b->rejected_by_tier.items[t]);
}

static void report_cost_line(const KsSound* s, const KsDirector* d) {
  const AudioCostStats* c = &d->cost;
  const MasterBusState* m = &d->master;
  // The master bus's run totals (folded in every two seconds by the audit sampler) plus the
  // window that has not been folded yet.
  const u64 chain_ns = d->run_time_ns + m->time_total_ns;
  const u64 chain_blocks = (u64)d->run_blocks + m->blocks;
  // Times, blocks and frames of the two windows add up, but the longest block is the larger of the
  // two.
  const u64 chain_longest = d->run_longest_ns > m->longest_block_ns ? d->run_longest_ns : m->longest_block_ns;
  const u64 frames_48k = d->run_frames_48k + m->frames_48k;
  // The factor 4.8 turns microseconds per frame at 48 kHz into percent of playing time. 480 frames
  // last 10 ms, so 100 us of work gives 100 * 4.8 / 480 = 1 percent. Without frames the result is
  // 0.
  const f64 realtime_pct = frames_48k ? us(chain_ns) * 4.8 / (f64)frames_48k : 0.0;
  // In audit mode the sampler keeps the voice peak (the frame statistics keep theirs only
  // outside it); the pressure rejects are the budget's own.
  const u32 peak = d->max_voices > c->voices_peak ? d->max_voices : c->voices_peak;
  const u32 dropped = d->audit ? s->budget.pressure_rejects : c->dropped;
  MUSIC_LOG(LOG_INFO,
            "KS audio cost ks_sound steady mean % us, % frames over 2 ms, % spikes over 50 ms, max % us, stream "
            "frames % max % us, master chain mean % us max % us per call, % pct of realtime, voices peak %, "
            "dropped %",
            mean_us(c->steady_ns, c->steady_frames), c->over_budget, c->spikes, us(c->longest_ns), c->stream_frames,
            us(c->stream_longest_ns), mean_us(chain_ns, chain_blocks), us(chain_longest), realtime_pct, peak,
            dropped);
}

static void report_audit_log(const KsDirector* d) {
  if (!d->audit_log) return;
  // A count equal to the maximum means the log is full and later records may have been refused,
  // hence the warning.
  const u32 count = d->audit_log_count < KS_AUDIT_LOG_MAX ? d->audit_log_count : KS_AUDIT_LOG_MAX;
  if (count == KS_AUDIT_LOG_MAX) MUSIC_LOG(LOG_WARN, "KS audio audit reached capacity");
  for (u32 i = 0; i < count; i++) {
    const u32* w = d->audit_log[i].w;
    // Records carry no type tag; their nonzero words tell them apart. w[7] marks Backlash, then
    // w[4] a mire cue, and anything else prints as a soundtrack frame. This works because
    // audio_audit_log_append clears each record first.
    if (w[7] != 0) {
      // The bits are independent, so a word of 3 prints both the mode and the wave line.
      if (w[7] & 1u) MUSIC_LOG(LOG_INFO, "KS Backlash mode %", w[1]);
      if (w[7] & 2u) MUSIC_LOG(LOG_INFO, "KS Backlash wave % tick %", w[8], w[3]);
      if (w[7] & 4u) {
        // A clear tick other than 0 means the run was cleared; otherwise the lost value is
        // printed.
        if (w[10] != 0) {
          // Nine zeroed bytes for a copy of eight keep the text terminated whatever the two words
          // hold.
          char grade[9] = {};
          memcpy(grade, &w[12], 8);
          MUSIC_LOG(LOG_INFO, "KS Backlash clear % hull % grade %", w[10], w[9], (const char*)grade);
        } else {
          MUSIC_LOG(LOG_INFO, "KS Backlash lost %", w[6]);
        }
      }
    } else if (w[4] != 0) {
      // A parry and a return are printed only when they happened, ahead of the cue line that
      // belongs to the same record.
      if (w[5] != 0) MUSIC_LOG(LOG_INFO, "KS venom parry % tick %", w[5], w[3]);
      if (w[6] != 0) MUSIC_LOG(LOG_INFO, "KS venom return % tick %", w[6], w[3]);
      MUSIC_LOG(LOG_INFO, "KS mire cue % tick %", w[4], w[3]);
    } else {
      MUSIC_LOG(LOG_INFO, "KS soundtrack frame % mode % gain %", w[0], w[1], w[2]);
    }
  }
}

void sound_cost_report(const KsSound* s, const KsDirector* d) {
  audio_audit_print(d);
  // The tables need the cost flag or audit mode and at least one timed frame. The trace and the
  // log are outside this test and print whatever they hold.
  const u32 on = s->audio_cost || d->audit;
  if (on && d->cost.frames) {
    report_tables(s, d);
    report_cost_line(s, d);
  }
  report_audit_log(d);
}
