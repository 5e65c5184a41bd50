// The adaptive soundtrack: beat tables, track choice, beat-aligned switches on streamed tracks made
// with the QOA test encoder, the impact duck and the stinger queue.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "audio/audio_test_support.h"
#include "sound_fixture.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/modes/survival.h"
#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Checks the music from the bottom up: first the beat lookups on their own, then track choice,
// event stingers and the duck on prepared state, and last whole director frames over streamed
// files. The tests reach into one game object, so a test writes run or music fields, calls one
// step and reads the same fields back. Fights, spawns and style hits come from the real simulation
// code; where they run on a separate run, it is copied into the game before the music looks at it.
// Event tests take one step before the change, so that the next step has an earlier state to
// compare with.
TEST(SoundtrackBeats, TablesFollowTheirTempoMaps) {
  struct Case {
    u32 track, count, first[4], last, spacing_min, spacing_max;
  } cases[] = {
      {TRACK_HANGAR, 410, {85, 575, 1070, 1565}, 205030, 490, 510},
      {TRACK_BREAKTHROUGH, 366, {80, 490, 910, 1315}, 149055, 400, 415},
      {TRACK_CLASH, 487, {30, 425, 835, 1240}, 195895, 395, 410},
      {TRACK_RESOLVE, 433, {0, 425, 865, 1300}, 181935, 410, 430},
  };
  for (const Case& c : cases) {
    const u32* b = soundtrack_beats(c.track);
    // The count is asserted before the last beat is read, because a wrong count would index past
    // the table.
    ASSERT_EQ(soundtrack_beat_count(c.track), c.count);
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(b[i], c.first[i]) << c.track;
    EXPECT_EQ(b[c.count - 1], c.last) << c.track;
    // Beats are whole milliseconds on a 5 ms grid: the hangar's first entry, 85, is the 0.085 s
    // that next_beat_time returns.
    for (u32 i = 0; i < c.count; i++) ASSERT_EQ(b[i] % 5, 0u) << c.track << " beat " << i;
    // Spacing is checked from the fifth beat on because the opening gaps may lie outside the
    // range: resolve goes from 425 to 865, a gap of 440 against a maximum of 430. The subtraction
    // is unsigned, so a beat earlier than the one before it would wrap to a huge gap and fail the
    // upper bound.
    for (u32 i = 4; i < c.count; i++) {
      ASSERT_GE(b[i] - b[i - 1], c.spacing_min) << c.track << " beat " << i;
      ASSERT_LE(b[i] - b[i - 1], c.spacing_max) << c.track << " beat " << i;
    }
  }
  EXPECT_EQ(soundtrack_beat_count(TRACK_NONE), 0u);
}

// A time before the first beat gives the first beat, and a time exactly on a beat gives itself.
// One millisecond past 0.575 moves on to 1.07. Beyond the last beat, as with clash at 195.9 after
// 195.895, and for a track with no beats, the time comes back unchanged, so callers still get a
// usable switch time.
TEST(SoundtrackBeats, NextBeatIsTheFirstAtOrAfterTheTime) {
  struct Case {
    u32 track;
    f32 t, want;
  } cases[] = {
      {TRACK_HANGAR, 0.0f, 0.085f},       {TRACK_HANGAR, 0.575f, 0.575f}, {TRACK_HANGAR, 300.0f, 300.0f},
      {TRACK_HANGAR, -4.0f, 0.085f},      {TRACK_HANGAR, 0.576f, 1.07f},  {TRACK_RESOLVE, 0.0f, 0.0f},
      {TRACK_CLASH, 195.895f, 195.895f},  {TRACK_CLASH, 195.9f, 195.9f},   {TRACK_NONE, 3.0f, 3.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(next_beat_time(c.track, c.t), c.want) << c.track << " at " << c.t;
}

// Both pointers aim into the game object itself, so they stay valid when a test assigns a whole
// new run to game->run; such a copy does replace every field set here, the hull included.
struct Music : SoundGame {
  SoundtrackState* m = nullptr;
  KsRun* run = nullptr;
  void SetUp() override {
    SoundGame::SetUp();
    m = &game->director.music;
    run = &game->run;
    // With no track current, a queued stinger has no beat to wait for, which the queue and style
    // tests rely on.
    m->current = m->incoming = m->outgoing = TRACK_NONE;
    m->global_gain = 1.0f;
    run->hull = 1.0f;
    cue_bank_load(&game->sound);
  }
  // Stingers of one cue type the audit trace has seen played.
  u32 stinger_plays(u32 cue) const {
    // The trace is a plain list of records, with a stinger's cue number in its first value. Tests
    // that count with this switch director.audit on first.
    u32 n = 0;
    for (u32 i = 0; i < game->director.trace.count; i++)
      n += game->director.trace.records[i].kind == AUDIT_STINGER && game->director.trace.records[i].values[0] == cue;
    return n;
  }
  // Puts the music in a given situation and returns the choice without carrying it out: current
  // stays what the caller passed. The call can still write music state, such as the calm timer.
  SoundtrackChoice choose(u32 screen, u32 current, f32 time_in_track = 0.0f) {
    run->screen = screen;
    m->current = current;
    m->time_in_track = time_in_track;
    return soundtrack_choose(&game->director.music, game->run.cues, reads(), 0.0f);
  }
};

// Overlay screens keep the current track and lower its gain, falling back to the hangar when
// nothing plays; a falling boss falls back to resolve instead. Defeat and result change the track
// outright. A start of -1 sets no position: the hangar screen's choice then plays from the track's
// resume time, as the switch test below uses.
TEST_F(Music, ScreensChooseTheirTracks) {
  struct Case {
    u32 screen, current, track;
    f32 gain, start;
  } cases[] = {
      {SCREEN_PAUSED, TRACK_CLASH, TRACK_CLASH, 0.3f, -1},
      {SCREEN_PAUSED, TRACK_NONE, TRACK_HANGAR, 0.3f, -1},
      {SCREEN_RANK_UP, TRACK_BREAKTHROUGH, TRACK_BREAKTHROUGH, 0.5f, -1},
      {SCREEN_BOSS_DOWN, TRACK_RESOLVE, TRACK_RESOLVE, 0.6f, -1},
      {SCREEN_BOSS_DOWN, TRACK_NONE, TRACK_HANGAR, 0.6f, -1},
      {SCREEN_DEFEAT, TRACK_CLASH, TRACK_HANGAR, 0.6f, -1},
      {SCREEN_RESULT, TRACK_CLASH, TRACK_RESOLVE, 0.9f, 120},
      {SCREEN_HANGAR, TRACK_CLASH, TRACK_HANGAR, 1.0f, -1},
      {SCREEN_BOSS_FALLING, TRACK_NONE, TRACK_RESOLVE, 0.52f, -1},
      {SCREEN_BOSS_FALLING, TRACK_CLASH, TRACK_CLASH, 0.52f, -1},
  };
  for (const Case& c : cases) {
    SoundtrackChoice got = choose(c.screen, c.current);
    EXPECT_EQ(got.track, c.track) << c.screen << "/" << c.current;
    EXPECT_FLOAT_EQ(got.gain, c.gain) << c.screen << "/" << c.current;
    EXPECT_FLOAT_EQ(got.start, c.start) << c.screen << "/" << c.current;
  }
}

// Times sit just either side of each limit. Breakthrough holds for 8 s whether the fight has ended
// or grown. Clash holds for 16 s against a step down to breakthrough, but a calm can end it soon
// after 8 s. From the hangar, threat 4 brings the fight track at 3.0 s, while threat 1 is still
// refused there and accepted at 4.5 s.
TEST_F(Music, FightTracksKeepTheirMinimumTime) {
  struct Case {
    u32 current;
    f32 time;
    u32 lock, threat, track;
  } cases[] = {
      {TRACK_BREAKTHROUGH, 7.9f, 0, 0, TRACK_BREAKTHROUGH}, {TRACK_BREAKTHROUGH, 8.1f, 0, 0, TRACK_HANGAR},
      {TRACK_BREAKTHROUGH, 7.9f, 4, 4, TRACK_BREAKTHROUGH}, {TRACK_BREAKTHROUGH, 8.1f, 4, 4, TRACK_CLASH},
      {TRACK_CLASH, 15.9f, 0, 4, TRACK_CLASH},              {TRACK_CLASH, 16.1f, 0, 4, TRACK_BREAKTHROUGH},
      {TRACK_CLASH, 8.1f, 0, 0, TRACK_HANGAR},              {TRACK_HANGAR, 3.0f, 0, 1, TRACK_HANGAR},
      {TRACK_HANGAR, 3.0f, 0, 4, TRACK_BREAKTHROUGH},       {TRACK_HANGAR, 4.5f, 0, 1, TRACK_BREAKTHROUGH},
  };
  for (const Case& c : cases) {
    run->cues.lock_state = c.lock;
    run->cues.threat_level = c.threat;
    // The meter and the calm timer follow the threat, so a quiet row has 30 s of calm behind it
    // and only the time in the track can still hold the fight music.
    run->encounter.threat_meter = c.threat ? 0.5f : 0.0f;
    m->calm = c.threat ? 0.0f : 30.0f;
    SoundtrackChoice got = choose(SCREEN_LIVE, c.current, c.time);
    EXPECT_EQ(got.track, c.track) << c.current << " at " << c.time << " threat " << c.threat;
  }
  // A boss arriving brings resolve from its start; then the fight track of its kind.
  run->boss_phase = 1;
  // Lock, threat and meter still hold the values of the table's last row; the boss fields decide
  // the results from here on.
  run->boss_kind = BOSS_EMPRESS;
  SoundtrackChoice got = choose(SCREEN_LIVE, TRACK_HANGAR);
  EXPECT_EQ(got.track, TRACK_RESOLVE);
  EXPECT_EQ(got.start, 0.0f);
  EXPECT_EQ(choose(SCREEN_LIVE, TRACK_RESOLVE, 151.0f).track, TRACK_BREAKTHROUGH);
  run->boss_phase = 3;
  // Phase 3 moves to clash after 1 s of breakthrough, so this change does not wait for the 8 s
  // hold.
  EXPECT_EQ(choose(SCREEN_LIVE, TRACK_BREAKTHROUGH, 1.0f).track, TRACK_CLASH);
}

// Hunters closing in and attacking, through the real combat tick, bring the fight track; once
// they are dead and the calm has run its time the hangar comes back.
TEST_F(Music, HuntersAttackingBringTheFightTrack) {
  // The fight runs on its own run and is copied into the game after each tick, so the choice sees
  // exactly what combat produced. The copy also overwrites the screen, which choose sets again
  // before asking.
  Fight f;
  f.run->pilot_position = vec3{0, 0, 0};
  f.run->director_clock = 1e9f;
  f.run->ecology.ecology_tick = ~0u;
  f.spawn(0, 0, vec3{0, 0, 6});
  f.spawn(1, 0, vec3{5, 0, 9});
  auto tick = [&] {
    f.next_tick();
    combat_tick(f.run.get(), f.city.get(), &f.list);
    game->run = *f.run;
  };
  tick();
  EXPECT_EQ(choose(SCREEN_LIVE, TRACK_HANGAR, 5.0f).track, TRACK_HANGAR) << "the meter has not risen yet";
  for (int i = 0; i < 20; i++) tick();
  ASSERT_GT(run->cues.threat_level, 0u);
  ASSERT_GT(run->encounter.threat_meter, 0.12f);
  // A calm above 0 is set first so that its reset by the choice can be seen.
  m->calm = 3.0f;
  EXPECT_EQ(choose(SCREEN_LIVE, TRACK_HANGAR, 5.0f).track, TRACK_BREAKTHROUGH);
  EXPECT_FLOAT_EQ(m->calm, 0.0f) << "a hot fight keeps the calm timer at 0";

  for (KsEnemy& h : f.hunters) h.hit_points = 0.0f;
  for (int i = 0; i < 3; i++) tick();
  EXPECT_EQ(run->cues.threat_level, 0u);
  // The combat ticks do not run the music, so the calm that would have built up is set by hand.
  // The 9 s in the track are past breakthrough's 8 s hold.
  m->calm = 4.1f;
  EXPECT_EQ(choose(SCREEN_LIVE, TRACK_BREAKTHROUGH, 9.0f).track, TRACK_HANGAR);
}

// A champion's arrival as the Survival pack spawner marks it plays "champion_arrive" once.
TEST_F(Music, ChampionArrivalPlaysItsStingerOnce) {
  game->director.audit = 1;
  auto arrivals = [&] { return stinger_plays(24); };
  Fight f;
  f.run->mode = RUN_SURVIVAL;
  f.run->pilot_position = vec3{0, 0, 0};
  f.run->scoring.survival.pack_role = HUNTER_CHAMPION;
  f.run->scoring.survival.pack_anchor = vec3{0, 0, 50};
  WaveBudget tally{};
  game->run = *f.run;
  // This step shows the music a run without a champion, so the next one can tell that the arrival
  // is new.
  music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.02f);
  EXPECT_EQ(arrivals(), 0u);
  PackHive pack = pack_hive(f.run->hive);
  HunterSpawns spawns{};
  // The spawner works on a copy of the hive's pack state and on a spawn list. Both must be applied
  // back, the hunters to the list and the pack to the run, before the run is copied to the game,
  // or the music would not see the arrival.
  ASSERT_EQ(survival_pack_spawn(&f.run->scoring, &pack, &f.list, &spawns, f.city.get(), &tally, 1, 0,
                                survival_director_reads(*f.run).pilot),
            1u);
  hunter_spawns_apply(&f.list, spawns);
  ASSERT_EQ(pack.champion.arrived, 1u);
  pack_hive_apply(f.run->hive, pack);
  game->run = *f.run;
  run->hull = 1.0f;
  music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.02f);
  EXPECT_EQ(arrivals(), 1u);
  // Ten seconds pass so that the silence comes from the arrival being used up and not from a short
  // limit on repeats.
  s->clock += 10.0f;
  music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.02f);
  EXPECT_EQ(arrivals(), 1u) << "the same arrival plays no second stinger";
}

// A full duck lasts 0.11 s. With 0.08 s left, a shallower request changes nothing, while a deeper
// one takes over and restarts the time. With 0.03 s left, any request restarts the time but the
// deeper of the two depths stays. Once the timer is at 0 the old depth no longer counts, so asking
// for 0.4 after 0.6 gives 0.4.
TEST_F(Music, ImpactDuckRefreshesOnlyWhenDeeperOrFading) {
  struct Case {
    f32 timer, depth, ask, want_timer, want_depth;
  } cases[] = {
      {0.08f, 0.6f, 0.4f, 0.08f, 0.6f}, {0.08f, 0.4f, 0.6f, 0.11f, 0.6f}, {0.03f, 0.6f, 0.4f, 0.11f, 0.6f},
      {0.03f, 0.4f, 0.6f, 0.11f, 0.6f}, {0.0f, 0.6f, 0.4f, 0.11f, 0.4f},
  };
  for (const Case& c : cases) {
    m->duck_timer = c.timer;
    m->duck_depth = c.depth;
    music_impact_duck(&game->sound, &game->director.music, c.ask, 0);
    EXPECT_FLOAT_EQ(m->duck_timer, c.want_timer) << c.timer << " " << c.depth << " " << c.ask;
    EXPECT_FLOAT_EQ(m->duck_depth, c.want_depth) << c.timer << " " << c.depth << " " << c.ask;
  }
}

TEST_F(Music, StingerQueueKeepsTheStrongerCue) {
  const u32 stagger = 16, clear = 17, rank_a = 21, rank_s = 22;
  stinger_queue(&game->sound, &game->director.music, rank_s);
  stinger_queue(&game->sound, &game->director.music, rank_a);
  // The queue stores the cue number plus one, leaving 0 for an empty queue: rank_s, 22, is held as
  // 23.
  EXPECT_EQ(m->queued, rank_s + 1) << "rank_a is dropped while rank_s waits";
  stinger_queue(&game->sound, &game->director.music, stagger);
  // Strength does not follow the cue number: stagger, 16, replaces rank_s, 22, and then holds its
  // place against clear, 17.
  EXPECT_EQ(m->queued, stagger + 1);
  stinger_queue(&game->sound, &game->director.music, clear);
  EXPECT_EQ(m->queued, stagger + 1);
  // The all-clear after a fight does not replace a waiting stagger, but spends its cooldown.
  m->queued_time = s->clock + 10.0f;
  // A remembered threat of 3 with the level now at 0 is the fall that counts as the end of a
  // fight.
  m->fight_threat = 3;
  run->cues.threat_level = 0;
  music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.02f);
  EXPECT_EQ(m->queued, stagger + 1);
  EXPECT_FLOAT_EQ(m->clear_cooldown, 20.0f);
  // Without one it queues "clear", which plays at once with no track to wait for.
  m->queued = 0;
  m->fight_threat = 3;
  // The dropped clear above left a 20 s cooldown, which has to be removed before a second one can
  // sound.
  m->clear_cooldown = 0.0f;
  music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.02f);
  EXPECT_EQ(m->queued, 0u);
  EXPECT_FLOAT_EQ(s->cues.last_time.items[clear], s->clock);
}

// The style meter's level-ups through the real meter: rank 2 plays the rank-B cue, ranks 3 and 4
// queue their stingers, rank 1 is silent.
TEST_F(Music, StyleLevelUpsPlayTheirStingers) {
  game->director.audit = 1;
  auto count = [&] { return stinger_plays(20); };
  run->mode = RUN_CAMPAIGN;
  run->hull = 500.0f;
  run->tick = 100;
  music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.0f);
  // Each hit uses a different action bit, and each new kind raises the rank by one, which the
  // assertion in the loop confirms.
  const u32 actions[4] = {1u, 2u, 4u, 8u};
  for (u32 i = 0; i < 4; i++) {
    run->tick += 5;
    s->clock += 0.1f;
    style_meter(run_hit_groups(*run), run_hit_reads(*run), actions[i]);
    ASSERT_EQ(run->scoring.style_rank, i + 1);
    music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.1f);
    // The count is a running total: it reaches 1 at rank 2 and must stay there, since the later
    // ranks play other cues.
    EXPECT_EQ(count(), i >= 1 ? 1u : 0u) << "rank " << i + 1;
    if (i >= 2) {
      // For i of 2 and 3 this reads cues 21 and 22. Their last play time equals the clock because
      // the stinger is queued and played within the same step.
      EXPECT_FLOAT_EQ(s->cues.last_time.items[19 + i], s->clock);
    }
  }
}

// Rank B again within three seconds is not played again; past them it is. The meter is set back
// to rank 1 between level-ups, as its expiry does.
TEST_F(Music, RankUpsWithinThreeSecondsPlayRankBOnce) {
  game->director.audit = 1;
  auto count = [&] { return stinger_plays(20); };
  run->mode = RUN_CAMPAIGN;
  run->hull = 500.0f;
  // Putting rank 1 back with action 1 already used makes action 2 a new kind, so each call is a
  // fresh rise from 1 to 2.
  auto rank_two_at = [&](u32 tick) {
    run->scoring.style_rank = 1;
    run->style.style_actions = 1;
    run->tick = tick;
    style_meter(run_hit_groups(*run), run_hit_reads(*run), 2);
  };
  // The rank-ups come 0, 1 and 2 s after the first, as each round steps the clock 50 times by 0.02
  // s.
  for (u32 up : {1u, 2u, 3u}) {
    rank_two_at(up * 60);
    music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.0f);
    for (int i = 0; i < 50; i++) {
      s->clock += 0.02f;
      music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.02f);
    }
    EXPECT_EQ(count(), 1u) << "rank-up " << up;
  }
  for (int i = 0; i < 10; i++) {
    s->clock += 0.02f;
    music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.02f);
  }
  // The clock is now 3.2 s past the first rank-up but only 1.2 s past the third. The cue playing
  // again shows that the limit counts from the last time it sounded and that refused rank-ups do
  // not extend it.
  rank_two_at(500);
  music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.0f);
  EXPECT_EQ(count(), 2u) << "past 3 s it plays again";
  // Level 4 queues its stinger instead.
  run->tick = 600;
  // Two hits land before the music looks, so it sees one jump from rank 2 to 4 and the stinger of
  // the final rank plays.
  style_meter(run_hit_groups(*run), run_hit_reads(*run), 4);
  style_meter(run_hit_groups(*run), run_hit_reads(*run), 8);
  ASSERT_EQ(run->scoring.style_rank, 4u);
  music_events_step(&game->sound, &game->director, game->run.cues, reads(), 0.0f);
  EXPECT_FLOAT_EQ(s->cues.last_time.items[22], s->clock);
}

// Four streamed tracks in a working folder, as the game's assets would hold them.
struct Tracks : Music {
  TempDir dir{"qn_tracks"};
  std::string saved_cwd;
  AudioMixOutput* out = nullptr;
  u32 tap = 0;
  void SetUp() override {
    Music::SetUp();
    char buf[4096];
    saved_cwd = getcwd(buf, sizeof buf) ? buf : ".";
    // The soundtrack is opened by relative paths, so the test has to run from inside the temporary
    // folder.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    out = audio_mix_output_get(mixer);
    tap = audio_capture_begin(out);
  }
  void TearDown() override {
    // The working folder belongs to the whole process, so it is put back before the fixture's
    // members, the temporary folder among them, are destroyed.
    EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    Music::TearDown();
  }
  void write_track(const char* name, f32 seconds) {
    std::filesystem::create_directories("assets/dunmorvale/soundtrack");
    // The clips are mono at 8000 frames a second, so 12 s of hangar is 96000 frames.
    const u32 frames = (u32)(seconds * 8000.0f);
    std::vector<u8> bytes = audio_test::qoa_encode(audio_test::test_tone(frames, 1), 1, 8000);
    std::ofstream(std::string("assets/dunmorvale/soundtrack/") + name + ".qoa", std::ios::binary)
        .write((const char*)bytes.data(), (std::streamsize)bytes.size());
  }
  void frame() {
    director(1.0f / 60.0f);
    u32 frames = 0;
    audio_capture_take(out, tap, &frames);
  }
};

TEST_F(Tracks, MissingTrackDisablesTheSoundtrack) {
  write_track("hangar", 1.0f);
  std::string log = logged([&] { EXPECT_EQ(soundtrack_open(&game->sound, &game->director), 0u); });
  EXPECT_NE(log.find("KS soundtrack missing cooked/dunmorvale/soundtrack/breakthrough.qoa"), std::string::npos) << log;
  EXPECT_EQ(log.find("clash"), std::string::npos) << "later tracks are not tried";
  EXPECT_EQ(m->disabled, 1u);
  // The hangar's 20 s resume time is set even though opening failed.
  EXPECT_FLOAT_EQ(m->resume[TRACK_HANGAR], 20.0f);
  log = logged([&] { music_start(); });
  EXPECT_NE(log.find("KS soundtrack unavailable, playing without music"), std::string::npos) << log;
}

TEST_F(Tracks, SwitchLandsOnABeatOfBothTracks) {
  write_track("hangar", 12.0f);
  // The hangar needs 12 s because it is played from 9 s, past 10 s and on through the switch; the
  // other tracks are heard from near their start.
  for (const char* name : {"breakthrough", "clash", "resolve"}) write_track(name, 4.0f);
  ASSERT_EQ(soundtrack_open(&game->sound, &game->director), 1u);
  game->director.audit = 1;
  game->assets_ready = 1;
  mix_record_defaults(&game->director.mix);
  mix_apply(&game->sound, &game->director);
  // Starting at 9 s leaves about one second to reach 10 s, well inside the guard's 120 frames.
  m->resume[TRACK_HANGAR] = 9.0f;
  run->screen = SCREEN_HANGAR;
  int guard = 0;
  while ((m->current != TRACK_HANGAR || m->position < 10.0f) && guard++ < 120) frame();
  ASSERT_EQ(m->current, TRACK_HANGAR);
  ASSERT_LT(m->position, 10.1f);
  EXPECT_EQ(game->director.trace.records[0].kind, AUDIT_TRACK_START);
  EXPECT_GT(audio_voice_get(mixer, m->current_voice)->volume, 0.0001f) << "the hangar fades in";

  // A fight is asked for at hangar 10.0 s.
  run->screen = SCREEN_LIVE;
  run->cues.threat_level = 4;
  frame();
  ASSERT_EQ(m->incoming, TRACK_BREAKTHROUGH);
  const f32 asked = m->position;
  // The switch waits for the first hangar beat at least 0.3 s after the request. With gaps of at
  // most 0.51 s, a request at 10.0 s switches somewhere from 10.3 s to about 10.81 s.
  EXPECT_FLOAT_EQ(m->switch_time, next_beat_time(TRACK_HANGAR, asked + 0.3f));
  EXPECT_GE(m->switch_time, asked + 0.3f - 0.001f);
  const f32 lead = m->switch_time - asked;
  // The incoming beat must lie at least the lead into its track, or the voice would have to start
  // before 0. With a lead of 0.45 s the beat is 0.49 s, so the voice starts at 0.04 s and reaches
  // its beat just as the hangar reaches its own.
  EXPECT_FLOAT_EQ(m->incoming_start, next_beat_time(TRACK_BREAKTHROUGH, lead));
  // Started early by the distance to the switch: its beat sounds with the hangar's.
  const f32 started = soundtrack_position(&game->sound, &game->director.music, m->incoming_voice, TRACK_BREAKTHROUGH);
  // The extra 1/60 s is the frame that has already played since the voice started.
  EXPECT_NEAR(started, m->incoming_start - lead + 1.0f / 60.0f, 0.0005f);
  const f32 switch_time = m->switch_time;
  guard = 0;
  while (m->current != TRACK_BREAKTHROUGH && guard++ < 120) frame();
  ASSERT_EQ(m->current, TRACK_BREAKTHROUGH);
  // The hangar's resume time is taken on the frame that notices the switch, so it may lie up to
  // one frame after the beat.
  EXPECT_GE(m->resume[TRACK_HANGAR], switch_time);
  EXPECT_LT(m->resume[TRACK_HANGAR], switch_time + 1.0f / 60.0f + 0.001f);
  const AudioAuditRecord& change = game->director.trace.records[game->director.trace.count - 1];
  ASSERT_EQ(change.kind, AUDIT_TRACK_CHANGE);
  EXPECT_EQ(change.values[0], TRACK_HANGAR);
  EXPECT_EQ(change.values[1], TRACK_BREAKTHROUGH);
  f32 error_ms;
  // The record keeps the float's bits in an integer slot, so they are copied out and not
  // converted.
  memcpy(&error_ms, &change.values[3], 4);
  EXPECT_LT(fabsf(error_ms), 1.0f);
  EXPECT_EQ(m->outgoing, TRACK_HANGAR);
  EXPECT_FLOAT_EQ(m->fade_in_rate, 14.0f);
  EXPECT_FLOAT_EQ(m->outgoing_rate, 2.2f);
}

}  // namespace
