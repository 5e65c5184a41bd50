// The audio cost statistics of timed director frames (spikes, slow frames, dominant sections,
// update buckets, stream frames) and the shutdown reports with their exact lines.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "dunmorvale/sound/sound_cost.h"
#include "lib/format.h"
#include "lib/log.h"
#include "sound_fixture.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Holds owned copies of one log call, so a line can be compared after the sink has returned and
// its format buffer is gone.
struct LogLine {
  i32 level;
  std::string category, file, text;
};

// The sink is a plain function pointer with no room for a context argument, so the captured lines
// live in this one list shared by all tests. What one capture leaves behind stays until the next
// CaptureLog clears it.
std::vector<LogLine>& cost_log() {
  static std::vector<LogLine> lines;
  return lines;
}

// Formats the arguments at once and stores the finished text, so the tests compare the exact
// wording of a line and not its format string. The trailing i32 parameter is ignored.
void cost_log_sink(i32 level, const char* category, const char* fmt, FormatArgs args, const char* file, i32) {
  char text[512];
  format_buffer(text, sizeof text, fmt, &args);
  cost_log().push_back({level, category, file, text});
}

// Redirects the log for the length of a scope. Declare it after the frames and settings under
// test, just before the report, so that the list holds the report's lines alone.
struct CaptureLog {
  // These member initialisers run before the constructor body, so they read the level and sink
  // that were in force before the body replaces them.
  i32 saved_level = log_min_level();
  LogSinkFn saved_sink = log_sink();
  CaptureLog() {
    cost_log().clear();
    log_set_min_level(LOG_INFO);
    log_set_sink(cost_log_sink);
  }
  // Also runs when a failed ASSERT returns early from a test, so later tests never inherit this
  // sink or level.
  ~CaptureLog() {
    log_set_sink(saved_sink);
    log_set_min_level(saved_level);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const LogLine& l : cost_log()) out.push_back(l.text);
    return out;
  }
};

// Audit records store floats as raw u32 words. Copying the bytes gives the exact pattern the
// record holds, without the aliasing trouble of a pointer cast.
u32 bits(f32 x) {
  u32 u;
  std::memcpy(&u, &x, 4);
  return u;
}

// Adds to the game fixture direct access to the director's statistics, and two ways to drive them:
// made-up frame times through frame(), or real director frames in the tests that call
// director_frame().
struct Cost : SoundGame {
  KsDirector* d = nullptr;
  AudioCostStats* c = nullptr;
  std::vector<AudioAuditLogRecord> log_buffer;
  void SetUp() override {
    SoundGame::SetUp();
    d = &game->director;
    c = &d->cost;
    // Starts with no track playing, so a spike record or report names a track only where a test
    // has set one.
    d->music.current = TRACK_NONE;
  }
  // One timed frame: director total, the eight section times, the plays, the live voices.
  void frame(u64 director_ns, std::initializer_list<u64> sections = {}, u32 plays = 0, u32 live = 0) {
    SoundSectionTiming* t = &d->timing;
    t->count = 8;
    // Clears all eight times first, so a short list means zero for the remaining sections and
    // nothing leaks in from the previous frame. The loop below does not check its index, so pass
    // at most eight times.
    for (u64& s : t->totals) s = 0;
    u32 i = 0;
    for (u64 s : sections) t->totals[i++] = s;
    t->plays = plays;
    // Section 7 is the mixer update, so its time doubles as the update time that is sorted into
    // the voice buckets.
    t->last_update_ns = t->totals[7];
    sound_cost_add(&game->sound, &game->director, director_ns, live);
  }
  // Switches audit mode on with a zeroed record log. The fixture owns the storage and the director
  // only holds a pointer into it, so log_buffer must not be resized afterwards without setting
  // that pointer again.
  void audit_on() {
    d->audit = 1;
    log_buffer.assign(KS_AUDIT_LOG_MAX, AudioAuditLogRecord{});
    d->audit_log = log_buffer.data();
  }
};

// Feeds one frame per case and compares running totals after each, so a wrong limit shows at the
// case that crosses it. A spike adds to the spike count only, not to the over-budget count.
TEST_F(Cost, SpikesAndSteadyFramesAroundFiftyMilliseconds) {
  s->audio_cost = 1;
  struct Case {
    u64 ns;
    u32 spike, over_budget;
  };
  // Exactly 2 ms is within budget; exactly 50 ms is a slow steady frame; 50.001 ms is a spike.
  const Case cases[] = {{1000000, 0, 0},  {2000000, 0, 0},  {2000001, 0, 1},
                        {50000000, 0, 1}, {50001000, 1, 0}, {90000000, 1, 0}};
  u64 steady = 0, total = 0;
  u32 spikes = 0, over = 0, steady_frames = 0;
  for (const Case& k : cases) {
    frame(k.ns);
    total += k.ns;
    spikes += k.spike;
    over += k.over_budget;
    // The comma keeps both updates under the if. The four frames that are not spikes sum to
    // 55,000,001 ns, while the total over all six is 195,001,001 ns.
    if (!k.spike) steady += k.ns, steady_frames++;
    EXPECT_EQ(c->spikes, spikes) << k.ns;
    EXPECT_EQ(c->over_budget, over) << k.ns;
  }
  EXPECT_EQ(c->frames, 6u);
  EXPECT_EQ(c->total_ns, total);
  EXPECT_EQ(c->steady_ns, steady);
  EXPECT_EQ(c->steady_frames, steady_frames);
  EXPECT_EQ(c->longest_ns, 90000000u);
  EXPECT_EQ(d->trace.count, 0u) << "outside audit mode no spike record is kept";
}

TEST_F(Cost, SpikeRecordsGoToTheAuditTraceUntilItIsFull) {
  // Cost mode stays off in this test: audit mode alone is enough for frames to be counted.
  audit_on();
  d->music.current = TRACK_CLASH;
  d->stream_frames_pending = 2;
  s->clock = 12.5f;
  frame(75000000, {0, 0, 0, 0, 0, 0, 0, 60000000});
  ASSERT_EQ(d->trace.count, 1u);
  const AudioAuditRecord& r = d->trace.records[0];
  EXPECT_EQ(r.kind, AUDIT_SPIKE);
  EXPECT_EQ(r.values[0], (u32)TRACK_CLASH);
  EXPECT_EQ(r.values[1], 2u) << "the stream counter before this frame";
  EXPECT_EQ(r.values[2], 0u);
  // Times are recorded in milliseconds: 75,000,000 ns becomes 75.0. The values in this test are
  // exact in a float, so comparing bit patterns is sound.
  EXPECT_EQ(r.values[3], bits(75.0f));
  EXPECT_EQ(r.values[4], bits(60.0f));
  EXPECT_EQ(r.values[5], bits(12.5f));
  EXPECT_EQ(r.values[6], 0u);

  // Pretends the trace is full. The next spike must be counted as dropped instead of written past
  // the end, yet it still raises the spike statistic to 2.
  d->trace.count = KS_AUDIT_TRACE_MAX;
  frame(60000000);
  EXPECT_EQ(d->trace.count, KS_AUDIT_TRACE_MAX);
  EXPECT_EQ(d->trace.dropped, 1u);
  EXPECT_EQ(c->spikes, 2u);
}

TEST_F(Cost, SlowFramesCountTheirLargestSectionAndPlays) {
  s->audio_cost = 1;
  // A fast frame: nothing is dominant, its plays are not slow plays.
  frame(1500000, {0, 0, 0, 0, 0, 900000}, 4);
  // Slow frames: the largest section is dominant; a tie goes to the earlier section.
  frame(3000000, {100000, 0, 0, 1500000, 0, 0, 0, 1200000}, 6);
  frame(2500000, {0, 800000, 0, 0, 0, 0, 800000, 0}, 3);
  // A spike is also a slow frame.
  frame(60000000, {0, 0, 0, 0, 0, 0, 0, 59000000}, 1);
  // Section 3 wins the first slow frame with 1.5 ms against 1.2 ms, section 1 wins the tie at 0.8
  // ms with section 6, and section 7 wins the spike.
  const u32 expect_dominant[8] = {0, 1, 0, 1, 0, 0, 0, 1};
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(c->section_dominant.items[i], expect_dominant[i]) << i;
  EXPECT_EQ(c->section_dominant.count, 8u);
  // 6 + 3 + 1 from the three slow frames; the 4 plays of the fast frame are left out.
  EXPECT_EQ(c->plays_slow, 10u);
  EXPECT_EQ(c->plays_max, 6u);
  EXPECT_EQ(c->plays_frame, 1u);
  // The longest frame keeps its section times and plays.
  EXPECT_EQ(c->plays_worst, 1u);
  EXPECT_EQ(c->section_worst.items[7], 59000000u);
  EXPECT_EQ(c->section_worst.items[3], 0u);
  // This comes from the section times of the longest frame, 59 ms, and not from its director time
  // of 60 ms.
  EXPECT_EQ(c->worst_total_ns, 59000000u);
  // The 0.9 ms comes from the fast frame, so section totals cover every frame while the dominant
  // counts cover slow ones.
  EXPECT_EQ(c->section_total.items[5], 900000u);
  EXPECT_EQ(c->section_longest.items[3], 1500000u);
  EXPECT_EQ(c->section_frame.items[7], 59000000u);
}

TEST_F(Cost, UpdateTimesGoToTheBucketOfTheLiveVoiceCount) {
  s->audio_cost = 1;
  struct Case {
    u32 voices, bucket;
  };
  // Buckets are eight voices wide and the last one is open-ended: 55 / 8 gives 6, 56 / 8 gives 7,
  // and 200 / 8 = 25 is held at 7.
  const Case cases[] = {{0, 0}, {7, 0}, {8, 1}, {55, 6}, {56, 7}, {200, 7}};
  for (const Case& k : cases) EXPECT_EQ(audio_cost_bucket(k.voices), k.bucket) << k.voices;

  s->clock = 3.0f;
  frame(1000000, {0, 0, 0, 0, 0, 0, 0, 400000}, 0, 7);
  s->clock = 4.0f;
  frame(1000000, {0, 0, 0, 0, 0, 0, 0, 700000}, 0, 200);
  s->clock = 5.0f;
  frame(1000000, {0, 0, 0, 0, 0, 0, 0, 100000}, 0, 56);
  frame(1000000, {0, 0, 0, 0, 0, 0, 0, 300000}, 0, 8);
  EXPECT_EQ(c->bucket_frames.items[0], 1u);
  EXPECT_EQ(c->bucket_frames.items[1], 1u);
  EXPECT_EQ(c->bucket_frames.items[7], 2u);
  // Bucket 7 collects the updates at 200 and 56 voices: 700,000 + 100,000 ns.
  EXPECT_EQ(c->bucket_total.items[7], 800000u);
  EXPECT_EQ(c->bucket_longest.items[7], 700000u);
  EXPECT_EQ(c->last_update_ns, 300000u);
  // The longest update keeps its clock and voice count.
  EXPECT_EQ(c->update_longest_ns, 700000u);
  EXPECT_EQ(c->update_worst_clock, 4.0f);
  EXPECT_EQ(c->update_worst_voices, 200u);
}

TEST_F(Cost, StreamFramesAndVoicePeak) {
  s->audio_cost = 1;
  s->budget.pressure_rejects = 5;
  d->stream_frames_pending = 2;
  frame(1000000, {}, 0, 30);
  frame(4000000, {}, 0, 12);
  frame(9000000, {}, 0, 3);
  EXPECT_EQ(c->stream_frames, 2u) << "the two frames after a track voice changed";
  // The 9 ms frame came after the pending count had run out, so the longest stream frame is the 4
  // ms one.
  EXPECT_EQ(c->stream_longest_ns, 4000000u);
  EXPECT_EQ(d->stream_frames_pending, 0u);
  EXPECT_EQ(c->voices_peak, 30u);
  EXPECT_EQ(c->dropped, 5u);

  // In audit mode the sampler keeps the peak: the cost statistics leave theirs alone.
  audit_on();
  s->budget.pressure_rejects = 9;
  frame(1000000, {}, 0, 90);
  EXPECT_EQ(c->voices_peak, 30u);
  EXPECT_EQ(c->dropped, 5u);
  // ... and the report takes the sampler's peak and the budget's current rejects.
  d->max_voices = 41;
  CaptureLog log;
  sound_cost_report(&game->sound, &game->director);
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // logged.
  ASSERT_FALSE(cost_log().empty());
  const std::string& cost = cost_log().back().text;
  EXPECT_NE(cost.find("voices peak 41, dropped 9"), std::string::npos) << cost;
}

TEST_F(Cost, TimedDirectorFramesReachTheStatistics) {
  game->assets_ready = 1;
  game->director.music.disabled = 1;
  director_frame(0.02f);
  EXPECT_EQ(c->frames, 0u) << "no mode, no statistics";
  s->audio_cost = 1;
  for (int f = 0; f < 3; f++) director_frame(0.02f);
  // The untimed frame above stays uncounted, so this is 3 and not 4. The times come from a real
  // clock, which is why the checks below use bounds instead of exact values.
  EXPECT_EQ(c->frames, 3u);
  EXPECT_GT(c->total_ns, 0u);
  EXPECT_EQ(c->section_total.count, 8u);
  EXPECT_GT(c->section_total.items[7], 0u) << "the mixer update was timed";
  EXPECT_LE(c->section_total.items[7], c->total_ns);
  EXPECT_EQ(c->bucket_frames.items[0], 3u);
}

TEST_F(Cost, TheDirectorWritesTheBacklashRecordOnReadyFrames) {
  audit_on();
  game->director.music.disabled = 1;
  game->run.tick = 40;
  game->run.cues.backlash_word = 2;
  director(0.02f);
  EXPECT_EQ(d->audit_log_count, 0u) << "not ready yet";
  EXPECT_EQ(game->run.cues.backlash_word, 0u) << "the word is consumed anyway";
  game->assets_ready = 1;
  // The call before readiness cleared the word without recording it, so it has to be raised again
  // for the second call to have something to write.
  game->run.cues.backlash_word = 2;
  director(0.02f);
  ASSERT_EQ(d->audit_log_count, 1u);
  EXPECT_EQ(log_buffer[0].w[7], 2u);
  EXPECT_EQ(log_buffer[0].w[3], 40u);
  EXPECT_EQ(game->run.cues.backlash_word, 0u);
}

TEST_F(Cost, RunGradeOfABacklashRun) {
  struct Case {
    u32 finish, returns;
    f32 hull;
    const char* grade;
  };
  // The cases sit on each side of a limit. S needs a finish by 1020, 4 returns and a full hull
  // together; missing one of them gives A. A finish of 1621 gives B even with a full hull.
  const Case cases[] = {{1020, 4, 100, "S"}, {1020, 3, 100, "A"}, {1020, 4, 99, "A"},
                        {1021, 4, 100, "A"}, {1620, 4, 50, "A"},  {1621, 4, 100, "B"}};
  for (const Case& k : cases) {
    EXPECT_STREQ(run_grade(k.finish, k.hull, 100, k.returns), k.grade) << k.finish << " " << k.returns << " " << k.hull;
  }
}

// ---- reports ---------------------------------------------------------------------------

TEST_F(Cost, ReportIsSilentWithoutEitherMode) {
  frame(3000000, {0, 0, 0, 2000000}, 4, 10);
  s->budget.budget_off = 1;
  CaptureLog log;
  sound_cost_report(&game->sound, &game->director);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(cost_log().empty()) << cost_log().front().text;
}

TEST_F(Cost, ReportLinesInCostMode) {
  s->audio_cost = 1;
  s->budget.budget_off = 1;
  s->budget.pressure_rejects = 3;
  s->budget.stolen_by_type.items[3] = 2;
  s->budget.rejected_by_type.items[24] = 1;
  s->budget.culled_by_tier.items[0] = 7;
  s->clock = 1.0f;
  frame(3000000, {100000, 200000, 0, 1500000, 0, 0, 0, 1200000}, 5, 10);
  s->clock = 2.0f;
  frame(1000000, {400000, 0, 0, 0, 0, 0, 0, 500000}, 2, 60);
  d->stream_frames_pending = 1;
  frame(2500000, {0, 0, 900000, 0, 0, 0, 0, 0}, 0, 60);
  MasterBusState* m = &d->master;
  // 4000 ns over 2 blocks is the mean of 2 us. 960 frames at 48 kHz last 20 ms, and 4000 ns of
  // that is 0.02 percent.
  m->time_total_ns = 4000;
  m->blocks = 2;
  m->longest_block_ns = 2500;
  m->frames_48k = 960;

  CaptureLog log;
  sound_cost_report(&game->sound, &game->director);
  // The whole list is compared, so order and absence count too. Sound types and voice buckets with
  // nothing to show get no line, while all four tiers print even at zero. The steady mean is (3000
  // + 1000 + 2500) / 3 = 2166.67 us.
  const std::vector<std::string> expect = {
      "KS audio section music mean 166.67 us max 400 us worst-frame 100 us dominant in 0 slow frames",
      "KS audio section wounds mean 66.67 us max 200 us worst-frame 200 us dominant in 0 slow frames",
      "KS audio section cue modules mean 300 us max 900 us worst-frame 0 us dominant in 1 slow frames",
      "KS audio section lift/hive mean 500 us max 1500 us worst-frame 1500 us dominant in 1 slow frames",
      "KS audio section wings/claws mean 0 us max 0 us worst-frame 0 us dominant in 0 slow frames",
      "KS audio section loops mean 0 us max 0 us worst-frame 0 us dominant in 0 slow frames",
      "KS audio section events mean 0 us max 0 us worst-frame 0 us dominant in 0 slow frames",
      "KS audio section audio_system_update mean 566.67 us max 1200 us worst-frame 1200 us dominant in 0 slow "
      "frames",
      "KS audio plays per frame max 5, in worst frame 5, total in slow frames 5",
      "KS audio update at 8-15 voices mean 1200 us max 1200 us over 1 frames",
      "KS audio update at 56-63 voices mean 250 us max 500 us over 2 frames",
      "KS audio budget 22 voices, stolen 0, culled 0, rejected 0 (off)",
      "KS audio update worst at clock 1 s with 10 voices",
      "KS audio budget high turn stolen 2 culled 0 rejected 0",
      "KS audio budget high champion_arrive stolen 0 culled 0 rejected 1",
      "KS audio budget tier low stolen 0 culled 7 rejected 0",
      "KS audio budget tier mid stolen 0 culled 0 rejected 0",
      "KS audio budget tier high stolen 0 culled 0 rejected 0",
      "KS audio budget tier top stolen 0 culled 0 rejected 0",
      "KS audio cost ks_sound steady mean 2166.67 us, 2 frames over 2 ms, 0 spikes over 50 ms, max 3000 us, stream "
      "frames 1 max 2500 us, master chain mean 2 us max 2.5 us per call, 0.02 pct of realtime, voices peak 60, "
      "dropped 3",
  };
  EXPECT_EQ(log.texts(), expect);
  for (const LogLine& l : cost_log()) {
    EXPECT_EQ(l.level, LOG_INFO);
    EXPECT_EQ(l.category, "dunmorvale");
    EXPECT_EQ(l.file, "music");
  }

  // With the budget on the line ends without the marker.
  s->budget.budget_off = 0;
  cost_log().clear();
  sound_cost_report(&game->sound, &game->director);
  // Index 11 follows the eight section lines, the plays line and two bucket lines. A change to the
  // number of lines before the budget line moves it.
  EXPECT_EQ(cost_log()[11].text, "KS audio budget 22 voices, stolen 0, culled 0, rejected 0");
}

TEST_F(Cost, AuditTraceLinesPrintFirst) {
  audit_on();
  s->clock = 3.0f;
  audio_audit_trace_add(&game->director, AUDIT_TRACK_START, TRACK_HANGAR, 0, 0, 0, 0, 0, 0);
  audio_audit_trace_add(&game->director, AUDIT_TRACK_CHANGE, TRACK_HANGAR, TRACK_CLASH, bits(20.5f), bits(-2.6f), bits(31.25f), 0, 0);
  audio_audit_trace_add(&game->director, AUDIT_METER, 14, TRACK_NONE, 3, bits(-1.5f), bits(-2.25f), bits(-0.75f), bits(12.5f));
  // A first value of 0xFFFFFFFF turns a meter record into the bus peaks line, which prints the
  // fourth and fifth values and leaves out the 0.8.
  audio_audit_trace_add(&game->director, AUDIT_METER, 0xFFFFFFFFu, 0, 0, bits(-6.0f), bits(-9.5f), bits(0.8f), 0);
  audio_audit_trace_add(&game->director, AUDIT_STINGER, 21, bits(40.0f), bits(41.5f), 0, 0, 0, 0);
  audio_audit_trace_add(&game->director, AUDIT_STINGER, 17, bits(1.0f), bits(2.0f), 0, 0, 0, 0);
  // Track number 9 prints as "none" in the expected line.
  audio_audit_trace_add(&game->director, AUDIT_SPIKE, 9, 1, 0, bits(51.25f), bits(48.5f), bits(7.0f), 0);
  d->trace.dropped = 4;

  CaptureLog log;
  sound_cost_report(&game->sound, &game->director);
  const std::vector<std::string> expect = {
      "KS track hangar start",
      "KS track hangar -> clash at 20.5 s align -3 ms (clock 31.25 s)",
      "KS meter in -1.5 dB out -2.25 dB gr -0.75 dB limited 12.5 pct voices 14 track none dropped 3",
      "KS bus peaks sfx -6 dB music -9.5 dB",
      "KS stinger rank_a at 40 s (clock 41.5 s)",
      "KS stinger clear at 1 s (clock 2 s)",
      "KS audio spike 51.25 ms (audio_system_update 48.5 ms) at clock 7 s track none stream 1",
      "KS audio audit dropped 4 lines",
  };
  EXPECT_EQ(log.texts(), expect) << "no frame was counted: only the trace";
  for (const LogLine& l : cost_log()) EXPECT_EQ(l.file, "soundtrack");
  EXPECT_EQ(cost_log().back().level, LOG_WARN);
}

TEST_F(Cost, AuditLogRecordsPrintLast) {
  audit_on();
  KsRun* run = &game->run;
  // A Backlash record from the director's writer: wave and cleared result in one frame.
  run->screen = SCREEN_RESULT;
  run->tick = 900;
  run->wave = 3;
  // The report cuts the hull to a whole number, 88. A clear at 880 is early enough for S, but the
  // damaged hull makes the grade A.
  run->hull = 88.9f;
  run->max_hull = 100.0f;
  run->bile.bolt_hits = 4;
  run->results.backlash_clear_tick = 880;
  // The bits select the lines of one record: 1 the mode, 2 the wave, 4 the result. All three
  // together give the first three expected lines.
  run->cues.backlash_word = 1 | 2 | 4;
  backlash_audit_record(&game->director, game->run.cues, reads());
  // Nothing is written for a zero word.
  run->cues.backlash_word = 0;
  backlash_audit_record(&game->director, game->run.cues, reads());
  ASSERT_EQ(d->audit_log_count, 1u);
  // A lost run.
  run->cues.backlash_word = 4;
  // With a clear tick of zero, the result bit reports the loss instead of a clear.
  run->results.backlash_clear_tick = 0;
  run->cues.backlash_lost = 2;
  backlash_audit_record(&game->director, game->run.cues, reads());
  // A mire record and a soundtrack record as their writers leave them.
  AudioAuditLogRecord* mire = audio_audit_log_append(&game->director);
  ASSERT_NE(mire, nullptr);
  // This single record yields three lines, each carrying the tick 77 from w[3].
  mire->w[3] = 77;
  mire->w[4] = 0xC;
  mire->w[5] = 31;
  mire->w[6] = 12;
  AudioAuditLogRecord* track = audio_audit_log_append(&game->director);
  track->w[0] = 96000;
  track->w[1] = 6;
  track->w[2] = 36;

  CaptureLog log;
  sound_cost_report(&game->sound, &game->director);
  const std::vector<std::string> expect = {
      "KS Backlash mode 5",
      "KS Backlash wave 3 tick 900",
      "KS Backlash clear 880 hull 88 grade A",
      "KS Backlash lost 2",
      "KS venom parry 31 tick 77",
      "KS venom return 12 tick 77",
      "KS mire cue 12 tick 77",
      "KS soundtrack frame 96000 mode 6 gain 36",
  };
  EXPECT_EQ(log.texts(), expect);
}

TEST_F(Cost, AuditLogStopsAtCapacityAndSaysSoOnce) {
  audit_on();
  game->run.cues.backlash_word = 2;
  // Leaves one free slot: the first of the two writes fills it and the second is refused without
  // moving the count.
  d->audit_log_count = KS_AUDIT_LOG_MAX - 1;
  backlash_audit_record(&game->director, game->run.cues, reads());
  backlash_audit_record(&game->director, game->run.cues, reads());
  EXPECT_EQ(d->audit_log_count, KS_AUDIT_LOG_MAX);
  EXPECT_EQ(audio_audit_log_append(&game->director), nullptr);
  // Outside audit mode nothing is appended at all.
  d->audit = 0;
  d->audit_log_count = 0;
  backlash_audit_record(&game->director, game->run.cues, reads());
  EXPECT_EQ(d->audit_log_count, 0u);

  d->audit = 1;
  // Restores the full count. The slots still hold their contents, because the call made with audit
  // off wrote nothing.
  d->audit_log_count = KS_AUDIT_LOG_MAX;
  CaptureLog log;
  sound_cost_report(&game->sound, &game->director);
  ASSERT_EQ(cost_log().size(), 1u + KS_AUDIT_LOG_MAX);
  EXPECT_EQ(cost_log()[0].text, "KS audio audit reached capacity");
  EXPECT_EQ(cost_log()[0].level, LOG_WARN);
  // The capacity warning takes index 0, so the record in the last slot, the one written above,
  // lands at index KS_AUDIT_LOG_MAX.
  EXPECT_EQ(cost_log()[KS_AUDIT_LOG_MAX].text, "KS Backlash wave 0 tick 0");
}

}  // namespace
