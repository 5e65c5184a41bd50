// The crew's radio lines: choice, timing, pauses, cuts and the once-per-run rule. Clips are PCM
// sources of a given length; a clip that never loads stands for the missing ones.
#include "sound_fixture.h"
#include "test_boss_fixture.h"
#include "dunmorvale/modes/raid.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/game/raid_pass.h"
#include "dunmorvale/game/ks_run.h"

namespace {

struct Radio : SoundGame {
  KsRun* run = nullptr;
  RadioState* r = nullptr;
  void SetUp() override {
    SoundGame::SetUp();
    run = &game->run;
    r = &game->director.radio;
    run->hull = 1.0f;
    game->radio_source_count = KS_RADIO_LINES + 1;
    for (u32 id = 1; id <= KS_RADIO_LINES; id++) game->radio_sources[id] = pcm(22050);  // 0.5 s each
  }
  // One frame of 1/60 s: the run tick advances with it.
  void frame(u32 ticks = 1) {
    run->tick += ticks;
    radio(1.0f / 60.0f);
  }
  AudioVoiceRecord* voice() { return audio_voice_get(mixer, r->voice); }
};

TEST_F(Radio, ShortClipKeepsTheRadioBusyThenLeavesAGap) {
  run->cues.convoys_launched = 1;
  run->tick = 14;
  frame();
  ASSERT_EQ(r->current, 1u);
  EXPECT_FLOAT_EQ(r->duration, 0.5f);
  ASSERT_NE(voice(), nullptr);
  EXPECT_EQ(voice()->bus, (u32)AUDIO_BUS_VOICE);
  EXPECT_FLOAT_EQ(voice()->volume, 1.19f);
  EXPECT_EQ(voice()->is_protected, 1u);
  EXPECT_EQ(voice()->loop, 0u);
  // The first convoy clears: line 2 is due but waits for the radio.
  run->cues.convoys_cleared = 1;
  run->cues.convoy_clear_tick = 0;
  int frames = 0;
  while (r->current != 2 && frames < 400) {
    frame();
    frames++;
  }
  EXPECT_EQ(r->current, 2u);
  EXPECT_NEAR(frames / 60.0f, 2.98f, 1.5f / 60.0f);
  // Both have played; nothing repeats in this run.
  EXPECT_EQ(r->played, (1u << 1) | (1u << 2));
  for (int i = 0; i < 600; i++) frame();
  EXPECT_EQ(r->current, 0u);
  EXPECT_EQ(r->played, (1u << 1) | (1u << 2));
  // A new run (its tick starts over) may say them all again.
  run->tick = 14;
  frame();
  EXPECT_EQ(r->played, 0u);
  frame();
  EXPECT_EQ(r->current, 1u);
}

TEST_F(Radio, ClipThatNeverLoadedSpeaksItsSubtitleForThreeSeconds) {
  game->radio_sources[1] = audio_source_from_clip(mixer, nullptr, "dunmorvale/radio/crossing.qnt");
  run->cues.convoys_launched = 1;
  run->tick = 14;
  std::string log = logged([&] { frame(); });
  EXPECT_NE(log.find("KS radio missing dunmorvale/radio/crossing.qnt"), std::string::npos) << log;
  EXPECT_EQ(r->current, 1u);
  EXPECT_EQ(r->voice, 0u);
  EXPECT_FLOAT_EQ(r->duration, 3.0f);
  int frames = 0;
  while (r->current == 1 && frames < 1000) {
    frame();
    frames++;
  }
  EXPECT_NEAR(frames / 60.0f, 3.32f, 1.5f / 60.0f) << "the line ends on time";
}

TEST_F(Radio, OverlayPausesTheVoiceAndFreezesTheLine) {
  run->cues.convoys_launched = 1;
  run->tick = 14;
  frame();
  frame();
  const f32 elapsed = r->elapsed;
  run->screen = SCREEN_PAUSED;
  frame();
  EXPECT_EQ(r->paused, 1u);
  EXPECT_EQ(voice()->state, (u32)AUDIO_VOICE_PAUSING);
  for (int i = 0; i < 300; i++) frame();
  EXPECT_EQ(r->current, 1u);
  EXPECT_FLOAT_EQ(r->elapsed, elapsed);
  run->screen = SCREEN_LIVE;
  frame();
  EXPECT_EQ(r->paused, 0u);
  EXPECT_NE(voice()->state, (u32)AUDIO_VOICE_PAUSING);
  EXPECT_GT(r->elapsed, elapsed);
}

TEST_F(Radio, LineCutBehindAnOverlayLeavesTheRadioFree) {
  run->cues.convoys_launched = 1;
  run->tick = 14;
  frame();
  run->screen = SCREEN_PAUSED;
  frame();
  ASSERT_EQ(r->paused, 1u);
  run->screen = SCREEN_BOSS_DOWN;
  frame();
  EXPECT_EQ(r->current, 0u);
  EXPECT_EQ(r->paused, 0u);
  // Back on the live screen the next line may start.
  run->screen = SCREEN_LIVE;
  run->cues.convoys_cleared = 1;
  run->cues.convoy_clear_tick = run->tick - 50;
  frame();
  EXPECT_EQ(r->current, 2u);
}

TEST_F(Radio, ResultScreenCutsEveryLineButTheHomecoming) {
  run->cues.convoys_launched = 1;
  run->tick = 14;
  frame();
  ASSERT_EQ(r->current, 1u);
  AudioVoice cut = r->voice;
  run->screen = SCREEN_RESULT;
  frame();
  EXPECT_EQ(r->current, 0u);
  ASSERT_NE(audio_voice_get(mixer, cut), nullptr);
  const AudioVoiceRecord* v = audio_voice_get(mixer, cut);
  EXPECT_EQ(v->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_NEAR(v->state_fade.end_time - v->state_fade.start_time, 0.07, 1e-6);
  // A won Regent campaign fight goes home through the mode flow: its result line is chosen
  // there and survives it.
  run->mode = RUN_CAMPAIGN;
  run->modes.regent_campaign = 1;
  run->profile.run_ticks = 5000;
  run->profile.run_hull = 700;
  run->controls.confirm_pressed = 1;
  mode_flow(run);
  ASSERT_EQ(run->modes.homecoming_result, 1u);
  run->controls = KsControls{};
  for (int i = 0; i < 60; i++) {
    mode_flow(run);
    frame();
  }
  EXPECT_EQ(r->current, 19u);
  frame();
  EXPECT_EQ(r->current, 19u);
}

TEST_F(Radio, BroodEmpressStagesSpeakOnceEach) {
  run->boss_kind = BOSS_EMPRESS;
  run->boss_phase = 2;
  run->tick = 1000;
  frame();
  EXPECT_EQ(r->current, 16u);
  for (int i = 0; i < 400; i++) frame();
  EXPECT_EQ(r->current, 0u);
  EXPECT_EQ(r->played, 1u << 16) << "16 once";
  run->boss_phase = 3;
  frame();
  EXPECT_EQ(r->current, 17u);
}

// The lines that wait on the simulation's own steps: a boss knocked down with its core open, the
// Brood Empress's fall and the raid's pass and miss.
TEST_F(Radio, TheSimulationsStepsCallTheirLines) {
  struct Boss {
    u32 kind, nodes, line;
  } bosses[] = {{BOSS_BEHEMOTH, 2, 8}, {BOSS_STORM, 3, 12}};
  for (const Boss& b : bosses) {
    *r = RadioState{};
    *run = *behemoth_ready(vec3{0.0f, 0.0f, -60.0f});
    run->boss_kind = b.kind;
    r->last_tick = run->tick;
    // One node short of the knock-down the fight has no line.
    for (u32 n = 0; n + 1 < b.nodes; n++) boss_take_damage(run_hit_groups(*run), run_boss_hit_groups(*run),
                                                           run_hit_reads(*run), run_boss_hit_reads(*run), n, 400.0f);
    frame();
    EXPECT_EQ(r->current, 0u) << b.kind;
    boss_take_damage(run_hit_groups(*run), run_boss_hit_groups(*run), run_hit_reads(*run), run_boss_hit_reads(*run),
                     b.nodes - 1, 400.0f);
    ASSERT_GT(run->boss_stagger, 2.0f) << b.kind;
    frame();
    EXPECT_EQ(r->current, b.line) << b.kind;
  }

  // The Empress's fall: "just the wind" once the fall has run 24 ticks.
  *r = RadioState{};
  *run = *boss_run();
  run->boss_kind = BOSS_EMPRESS;
  run->screen = SCREEN_BOSS_FALLING;
  r->last_tick = run->tick;
  for (u32 i = 0; i < 23; i++) boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
  frame();
  EXPECT_EQ(r->current, 0u);
  boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
  frame();
  EXPECT_EQ(r->current, 18u);

  // The raid: the pass opens (lifter inbound), then runs out with the pilot away from the point.
  *r = RadioState{};
  *run = KsRun{};
  raid_start(run, 0);
  run->hull = 1000.0f;
  run->tick = 959;
  run->kills = 16;
  r->last_tick = run->tick;
  run->tick++;
  raid_pass_step(run);
  ASSERT_EQ(run->modes.raid.pass_tick, run->tick);
  radio(1.0f / 60.0f);
  EXPECT_EQ(r->current, 21u);
  u32 miss = 0;
  for (u32 i = 0; i < 1100 && !miss; i++) {
    run->tick++;
    raid_pass_step(run);
    radio(1.0f / 60.0f);
    if (run->modes.raid.missed_tick) miss = run->tick;
  }
  ASSERT_NE(miss, 0u);
  EXPECT_EQ(r->current, 22u);
  EXPECT_EQ(r->played, (1u << 21) | (1u << 22));
}

TEST_F(Radio, LinesFollowTheSortie) {
  struct Case {
    const char* name;
    void (*set)(KsRun*);
    u32 line;
  } cases[] = {
      {"raid lock", [](KsRun* run) { run->mode = RUN_RAID, run->tick = 500, run->modes.raid.pass_tick = 450; }, 21},
      {"raid miss", [](KsRun* run) { run->mode = RUN_RAID, run->tick = 500, run->modes.raid.missed_tick = 400; }, 22},
      {"raid answer", [](KsRun* run) { run->mode = RUN_RAID, run->tick = 800, run->cues.raid_answer = 1, run->modes.raid.missed_tick = 400; }, 23},
      {"raid signal", [](KsRun* run) { run->mode = RUN_RAID, run->tick = 100; }, 20},
      {"raid, frame down", [](KsRun* run) { run->mode = RUN_RAID, run->tick = 100, run->hull = 0.0f; }, 0},
      {"Gauntlet", [](KsRun* run) { run->mode = RUN_GAUNTLET, run->tick = 100, run->cues.convoys_launched = 1; }, 0},
      {"Behemoth core", [](KsRun* run) { run->tick = 900, run->boss_phase = 1, run->boss_stagger = 2.5f; }, 8},
      {"Behemoth entrance", [](KsRun* run) { run->tick = 900, run->boss_phase = 1, run->entrance_time = 1.0f; }, 7},
      {"storm front", [](KsRun* run) { run->tick = 900, run->boss_kind = BOSS_STORM_FRONT, run->stage_tick = 800; }, 9},
      {"repair beacon", [](KsRun* run) { run->tick = 5900, run->boss_kind = BOSS_HIVE_FRONT, run->stage_tick = 1000; }, 10},
      {"road blocked", [](KsRun* run) { run->tick = 2300, run->cues.convoys_launched = 1, run->cues.convoys_cleared = 1, run->cues.convoy_clear_tick = 1000; }, 3},
      {"Regent duel", [](KsRun* run) { run->tick = 100, run->boss_kind = BOSS_REGENT, run->cues.convoys_launched = 1; }, 0},
      {"hold", [](KsRun* run) { run->tick = 100, run->cues.radio_hold = 1, run->cues.convoys_launched = 1; }, 0},
  };
  for (const Case& c : cases) {
    *r = RadioState{};
    *run = KsRun{};
    run->hull = 1.0f;
    c.set(run);
    run->tick -= 1;
    r->last_tick = run->tick;
    logged([&] { frame(); });
    EXPECT_EQ(r->current, c.line) << c.name;
  }
}

}  // namespace
