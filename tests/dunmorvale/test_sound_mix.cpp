// The mix record file beside the profile and the bus volumes the player's levels set.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "dunmorvale/saves/controls_record.h"
#include "sound_fixture.h"
#include "dunmorvale/sound/sound_director.h"
#include "game_views.h"

namespace {

// Checks the mix record's way from bytes on disk to bus volumes. The helpers build files word by
// word, low byte first, so that valid, damaged and shortened records can be written without the
// code under test. The SoundMix fixture points the director at a file in a temporary folder; its
// tests load that file, look at the levels and the changed state, save, and compare the bytes. The
// last tests apply levels to the mixer and listen to its output, and start the sound with nothing
// but defaults.
std::vector<u8> words(std::initializer_list<u32> ws) {
  std::vector<u8> out;
  for (u32 w : ws)
    for (u32 b = 0; b < 4; b++) out.push_back((u8)(w >> (8 * b)));
  return out;
}

// Builds a version 2 file with a matching check word; a check_delta other than 0 spoils the check
// word and leaves the levels as given.
std::vector<u8> v2(u32 music, u32 effects, u32 voices, u32 night, i32 check_delta = 0) {
  MixRecord r{KS_MIX_MAGIC_V2, music, effects, voices, night, 0};
  return words({r.magic, music, effects, voices, night, mix_record_check_v2(&r) + (u32)check_delta});
}

// Cuts a record short, to imitate a file that was not written to its end.
std::vector<u8> head(std::vector<u8> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

// A file that cannot be opened gives an empty vector, which fails the comparison with any record.
std::vector<u8> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The members are initialised in this order, and stem and file are each built from the one before.
struct SoundMix : SoundGame {
  TempDir dir{"qn_mix"};
  std::string stem = dir / "pilot.sav";
  std::string file = stem + ".mix";
  // The director keeps a pointer into this buffer, so it has to live as long as the fixture.
  char path[KS_MIX_PATH_CAP];
  void SetUp() override {
    SoundGame::SetUp();
    // Has to give the same name as file, since write() uses file and the director uses path: the
    // ending is added to the whole stem, as in pilot.sav.mix.
    ASSERT_EQ(mix_record_path(stem.c_str(), path, sizeof path), 1u);
    game->director.mix_path = path;
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before any
  // load. Opening it also empties the earlier file.
  void write(const std::vector<u8>& bytes) { std::ofstream(file, std::ios::binary).write((const char*)bytes.data(), bytes.size()); }
  std::string load() {
    return logged([&] { mix_record_load(&game->director); });
  }
};

TEST_F(SoundMix, FileIsCheckedBeforeItsLevelsAreTaken) {
  const MixRecord& m = game->director.mix;
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    u32 music, effects, voices, night;
    // The defaults are 16, 20, 18 and 0. One bad field or check word discards the whole record,
    // while a sound version 1 file keeps its two levels and takes voices and night from the
    // defaults without a warning.
    bool warns;
  } cases[] = {
      {"version 2", v2(3, 20, 0, 1), 3, 20, 0, 1, false},
      {"version 1", words({KS_MIX_MAGIC_V1, 7, 12, mix_record_check_v1(7, 12)}), 7, 12, 18, 0, false},
      {"music 21", v2(21, 20, 18, 0), 16, 20, 18, 0, true},
      {"night 2", v2(16, 20, 18, 2), 16, 20, 18, 0, true},
      {"check word", v2(5, 5, 5, 0, 1), 16, 20, 18, 0, true},
      {"version 1 check word", words({KS_MIX_MAGIC_V1, 7, 12, mix_record_check_v1(7, 12) ^ 1}), 16, 20, 18, 0, true},
      {"20 bytes", head(v2(5, 5, 5, 0), 20), 16, 20, 18, 0, true},
      {"16-byte version 2", head(v2(5, 5, 5, 0), 16), 16, 20, 18, 0, true},
      {"24-byte version 1 magic", words({KS_MIX_MAGIC_V1, 5, 5, 5, 0, 0}), 16, 20, 18, 0, true},
  };
  for (const Case& c : cases) {
    write(c.bytes);
    std::string log = load();
    EXPECT_EQ(log.find("WARN") != std::string::npos && log.find("KS invalid mix, using defaults") != std::string::npos,
              c.warns)
        << c.name << ": " << log;
    // A loaded record is version 2 in memory whatever the file held, with a check word that fits
    // its levels.
    EXPECT_EQ(m.magic, KS_MIX_MAGIC_V2) << c.name;
    EXPECT_EQ(m.music, c.music) << c.name;
    EXPECT_EQ(m.effects, c.effects) << c.name;
    EXPECT_EQ(m.voices, c.voices) << c.name;
    EXPECT_EQ(m.night, c.night) << c.name;
    EXPECT_EQ(m.check, mix_record_check_v2(&m)) << c.name;
  }
  // A missing file is silent and leaves the defaults.
  std::filesystem::remove(file);
  EXPECT_EQ(load(), "");
  // Music 16 and effects 20 in one number: 16 · 100 + 20.
  EXPECT_EQ(m.music * 100 + m.effects, 1620u);
}

TEST_F(SoundMix, VersionOneIsWrittenBackAsVersionTwo) {
  write(words({KS_MIX_MAGIC_V1, 7, 12, mix_record_check_v1(7, 12)}));
  load();
  // The levels are as loaded, but the file still has the old layout, so a save is due.
  EXPECT_EQ(mix_record_changed(&game->director), 1u);
  ASSERT_EQ(mix_record_write(&game->director), 1u);
  EXPECT_EQ(game->director.mix_save_failed, 0u);
  const std::vector<u8> bytes = read_all(file);
  EXPECT_EQ(bytes, v2(7, 12, 18, 0));
  EXPECT_EQ(mix_record_changed(&game->director), 0u);
  // What was written reads back unchanged, and an unchanged record is not due for saving.
  load();
  EXPECT_EQ(mix_record_changed(&game->director), 0u);
  game->director.mix.voices = 4;
  EXPECT_EQ(mix_record_changed(&game->director), 1u);
}

// A damaged file is left as it is until the player changes a level, as the controls are.
TEST_F(SoundMix, DamagedFileKeepsItsBytesUntilALevelChanges) {
  for (const std::vector<u8>& damaged : {v2(5, 5, 5, 0, 1), head(v2(5, 5, 5, 0), 20), words({KS_MIX_MAGIC_V1, 5, 5, 5, 0, 0})}) {
    write(damaged);
    load();
    // The levels in memory are now the defaults and differ from the file, yet that alone must not
    // make a save due, or the damaged bytes would be overwritten.
    EXPECT_EQ(mix_record_changed(&game->director), 0u);
    game_controls_save(game.get());
    EXPECT_EQ(read_all(file), damaged);
    game->director.mix.music = 3;
    game_controls_save(game.get());
    // Only the music was changed; the other levels written are the defaults, not the damaged
    // file's 5s.
    EXPECT_EQ(read_all(file), v2(3, 20, 18, 0));
  }
}

TEST_F(SoundMix, WriteFailureAndNoPathAreReported) {
  game->director.mix_path = nullptr;
  EXPECT_EQ(mix_record_write(&game->director), 0u);
  // Having no path means there is nowhere to save, which returns 0 but is not counted as a failed
  // save.
  EXPECT_EQ(game->director.mix_save_failed, 0u);
  // A folder stands where the file should go: the write fails and is reported.
  std::string blocked = dir / "taken.mix";
  // The inner folder keeps the outer one from being empty, so a plain remove cannot clear it out
  // of the way.
  std::filesystem::create_directories(blocked + "/inside");
  game->director.mix_path = blocked.data();
  logged([&] { EXPECT_EQ(mix_record_write(&game->director), 0u); });
  EXPECT_EQ(game->director.mix_save_failed, 1u);
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_EQ(mix_record_path(nullptr, path, sizeof path), 0u);
  EXPECT_EQ(mix_record_path("", path, sizeof path), 0u);
}

TEST_F(SoundMix, LevelsSetTheBusesAndLevelZeroSilencesThem) {
  MixRecord& m = game->director.mix;
  // The check word is left at 0: applying the levels does not look at it, only loading does.
  m = MixRecord{KS_MIX_MAGIC_V2, 10, 20, 5, 0, 0};
  // Set beforehand to show that applying the levels clears it.
  game->director.effects_ducked = 1;
  std::string log = logged([&] { mix_apply(&game->sound, &game->director); });
  EXPECT_NE(log.find("KS levels music 50 effects 100 voices 25 night 0"), std::string::npos) << log;
  EXPECT_EQ(game->director.effects_ducked, 0u);
  // A level is a share of 20: music 10 gives 0.5 and voices 5 gives 0.25. Effects are scaled by
  // 0.0315 a step instead, so 20 gives 0.63.
  EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_MUSIC], 0.5f);
  EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_SFX], 0.63f);
  EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_UI], 1.0f);
  EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_VOICE], 0.25f);
  EXPECT_FLOAT_EQ(mixer->bus_target[AUDIO_BUS_MASTER], 1.0f);
  EXPECT_EQ(mixer->bus_effect_users[AUDIO_BUS_MASTER], &game->director.master);

  // Through a tap: one voice on each bus whose level is 0 gives silence.
  m.music = 0;
  m.effects = 0;
  mix_apply(&game->sound, &game->director);
  AudioSource src = pcm(4096, 16000);
  // The UI bus has no level of its own here; it falls silent with the effects level.
  for (u32 bus : {AUDIO_BUS_MUSIC, AUDIO_BUS_SFX, AUDIO_BUS_UI}) {
    AudioPlayDesc d{};
    d.bus = bus;
    d.loop = 1;
    ASSERT_NE(audio_play(mixer, src, &d), 0u);
  }
  AudioMixOutput* out = audio_mix_output_get(mixer);
  u32 tap = audio_capture_begin(out);
  audio_mix_block(mixer, 0.01f, 441);
  u32 frames = 0;
  const f32* s = audio_capture_take(out, tap, &frames);
  ASSERT_EQ(frames, 441u);
  f32 peak = 0;
  for (u32 i = 0; i < frames * 2; i++) peak = fmaxf(peak, fabsf(s[i]));
  // Exactly 0 from the first block on, so not even a short ramp down from the earlier levels may
  // be heard.
  EXPECT_EQ(peak, 0.0f);
  // The voices level alone still speaks.
  AudioPlayDesc d{};
  d.bus = AUDIO_BUS_VOICE;
  d.loop = 1;
  audio_play(mixer, src, &d);
  // The voices from the loop above go on playing at level 0, so whatever is heard now comes from
  // the voice bus.
  for (int i = 0; i < 3; i++) audio_mix_block(mixer, 0.01f, 441);
  s = audio_capture_take(out, tap, &frames);
  peak = 0;
  for (u32 i = 0; i < frames * 2; i++) peak = fmaxf(peak, fabsf(s[i]));
  EXPECT_GT(peak, 0.05f);
  audio_capture_end(out, tap);
}

TEST(SoundMixStartup, DefaultLevelsAreLoggedWithoutAWarning) {
  // The flag has to be in place before music_start(), which reports the soundtrack as disabled.
  ShellFlags flags({"--ks-no-soundtrack"});
  SoundRig rig;
  rig.start();
  std::string log = logged([&] { rig.music_start(); });
  // The defaults as percentages of 20: 16 is 80, 20 is 100 and 18 is 90.
  EXPECT_NE(log.find("KS levels music 80 effects 100 voices 90 night 0"), std::string::npos) << log;
  EXPECT_NE(log.find("KS soundtrack disabled"), std::string::npos) << log;
  EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
  EXPECT_EQ(rig.game->director.music.disabled, 1u);
  rig.stop();
}

}  // namespace
