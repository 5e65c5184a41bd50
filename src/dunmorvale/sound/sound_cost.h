// What the game's audio costs and what it did, for the developer modes --ks-audio-cost and
// --ks-audio-audit: per-frame statistics of the sound director's sections, and the reports
// printed at shutdown (the audit trace, the cost tables and the audit log).
#pragma once

#include "base/base.h"

struct KsDirector;
struct KsSound;
struct AudioAuditLogRecord;

#define KS_AUDIO_SECTIONS 8u
#define KS_AUDIO_UPDATE_BUCKETS 8u
// A director frame above this is a spike; a steady frame above the budget counts as slow.
#define KS_AUDIO_SPIKE_NS 50000000ull
#define KS_AUDIO_BUDGET_NS 2000000ull

// Counted arrays carry their element count (always 8).
struct KsCount8U64 {
  u32 count;
  u64 items[8];
};
struct KsCount8U32 {
  u32 count;
  u32 items[8];
};

struct AudioCostStats {
  // Per director section: all frames, the longest, this frame, the worst frame, and the number
  // of slow frames in which the section took the most time.
  KsCount8U64 section_total;
  KsCount8U64 section_longest;
  KsCount8U64 section_frame;
  KsCount8U64 section_worst;
  KsCount8U32 section_dominant;
  // Whole director frames.
  u32 frames;
  u64 total_ns;
  u64 steady_ns;
  u32 steady_frames;
  u32 over_budget;  // steady frames above 2 ms
  u32 spikes;       // frames above 50 ms
  u64 longest_ns;
  u64 worst_total_ns;  // the section times of the longest frame, added up
  // voice_play calls.
  u32 plays_frame;
  u32 plays_max;
  u32 plays_worst;
  u32 plays_slow;
  // audio_system_update by live voice count: 0-7, 8-15, ..., 56 and more.
  KsCount8U64 bucket_total;
  KsCount8U64 bucket_longest;
  KsCount8U32 bucket_frames;
  u64 update_longest_ns;
  f32 update_worst_clock;
  u32 update_worst_voices;
  u64 last_update_ns;
  // Frames that read soundtrack streams (after a track voice started or stopped).
  u32 stream_frames;
  u64 stream_longest_ns;
  u32 voices_peak;
  u32 dropped;
};

// The bucket of a live voice count: 8 voices each, the last from 56 up.
u32 audio_cost_bucket(u32 live_voices);
// Adds one timed director frame (the section times, plays and update time are read from the
// director's timing record) with the mixer's live voice count.
void sound_cost_add(const KsSound* s, KsDirector* d, u64 director_ns, u32 live_voices);
// The frame step's hand-over after a timed director call (declared with the director).

// The audit log: the next record, zeroed, or null outside audit mode or when the log is full.
AudioAuditLogRecord* audio_audit_log_append(KsDirector* d);
// The letter grade of a Backlash run from its clear tick, its hull and the bile bolts it returned:
// "S", "A" or "B".
const char* run_grade(u32 backlash_clear_tick, f32 hull, f32 max_hull, u32 bolt_hits);

// Shutdown: the audit trace, then (cost or audit mode) the cost tables, then the audit log.
void audio_audit_print(const KsDirector* d);
void sound_cost_report(const KsSound* s, const KsDirector* d);
