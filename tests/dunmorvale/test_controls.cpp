// The controls record: check word, binding rules, the loader over every version with its
// migration and render-scale rules, and the writer that saves only changed records.
#include <gtest/gtest.h>

#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/saves/profile.h"

#include "dunmorvale/sound/sound_director.h"

#include "test_records_fixture.h"
#include "game_views.h"

namespace {

// First word of a record file, and also part of the start value of the check word.
constexpr u32 kMagic = 0x3150534Bu;

// An older (or current) record file as the settings screen of that version wrote it.
struct OldRecord {
  u32 version;
  std::vector<i32> settings;
  std::vector<u32> keys, pads;
  // XORed onto the finished check word: 0 leaves it correct, any other value spoils it while the
  // rest of the file stays well formed.
  u32 bad_check = 0;

  // Builds the file image: magic, version, then settings, keys and pads, each block led by its
  // count, and the check word last. A version 7 record has 3 + 20 + 1 + 17 + 1 + 17 + 1 = 60
  // words. `pads` must be at least as long as `keys`, since one index walks both.
  std::vector<u32> words() const {
    u32 h = kMagic ^ version;
    for (i32 s : settings) h = (h ^ (u32)s) * 16777619u;
    // The hash takes key and pad of each action in turn, although the file stores them as two
    // separate blocks. The counts stay out of it. The multiplier is odd, so changing any single
    // word always changes the result.
    for (size_t i = 0; i < keys.size(); i++) {
      h = (h ^ keys[i]) * 16777619u;
      h = (h ^ pads[i]) * 16777619u;
    }
    std::vector<u32> w = {kMagic, version, (u32)settings.size()};
    w.insert(w.end(), settings.begin(), settings.end());
    w.push_back((u32)keys.size());
    w.insert(w.end(), keys.begin(), keys.end());
    w.push_back((u32)pads.size());
    w.insert(w.end(), pads.begin(), pads.end());
    w.push_back(h ^ bad_check);
    return w;
  }
};

// Indices the tests below rely on: 6 is the field of view, 13 the quality, 14 the render scale and
// 18 the scale marker.
const std::vector<i32> kDefaults = {15, 15, 0, 0, 7, 20, 15, 20, 20, 20, 0, 1, 0, 2, 50, 0, 0, 4, 0, 0};
const std::vector<u32> kKeys = {22, 18, 0, 3, 69, 70, 52, 63, 5, 17, 16, 4, 19, 2, 6, 21, 23};
const std::vector<u32> kPads = {17, 17, 17, 17, 7, 6, 0, 1, 2, 3, 4, 5, 12, 13, 15, 14, 11};

// An older record is a prefix of the current defaults, cut to the number of settings and actions
// that version knew. At most 20 settings and 17 actions may be asked for, or the copy runs past
// the tables.
OldRecord old_record(u32 version, u32 settings, u32 actions) {
  OldRecord r{version, {}, {}, {}};
  r.settings.assign(kDefaults.begin(), kDefaults.begin() + settings);
  r.keys.assign(kKeys.begin(), kKeys.begin() + actions);
  r.pads.assign(kPads.begin(), kPads.begin() + actions);
  return r;
}

// Places the words where the loader looks for the profile's controls, loads them and returns what
// was logged meanwhile, so callers can check for the warning.
std::string load_from(RecordsGame& g, const std::vector<u32>& words, u32 hi_res = 0) {
  write_bytes(g.profile + ".controls", words.data(), words.size() * 4);
  return logged([&] { game_controls_load(g.get(), hi_res); });
}

bool defaults_loaded(const ControlsRecord& c) {
  ControlsRecord d;
  controls_default_record(&d);
  // Only the first 14 settings are compared, because the loader may set the render scale at index
  // 14 by resolution.
  return std::memcmp(c.settings, d.settings, 14 * 4) == 0 && std::memcmp(c.keys, d.keys, sizeof d.keys) == 0 &&
         std::memcmp(c.pads, d.pads, sizeof d.pads) == 0;
}

}  // namespace

TEST(ControlsRecord, CheckWordFollowsSettingsKeysAndPadsButNotCounts) {
  ControlsRecord base;
  controls_default_record(&base);
  const u32 h = controls_hash(&base);
  for (u32 i = 0; i < 20; i++) {
    ControlsRecord r = base;
    // Flipping the lowest bit gives a different value whatever the default is.
    r.settings[i] ^= 1;
    EXPECT_NE(controls_hash(&r), h) << "setting " << i;
  }
  for (u32 i = 0; i < 17; i++) {
    ControlsRecord k = base, p = base;
    // Neither key 84 nor pad 9 occurs among the defaults, so each write is a real change.
    k.keys[i] = 84;
    p.pads[i] = 9;
    EXPECT_NE(controls_hash(&k), h) << "key " << i;
    EXPECT_NE(controls_hash(&p), h) << "pad " << i;
  }
  ControlsRecord counts = base;
  counts.setting_count = 3;
  counts.key_count = 4;
  counts.pad_count = 5;
  EXPECT_EQ(controls_hash(&counts), h);
}

TEST(ControlsRecord, BindingRules) {
  struct Case {
    const char* what;
    u32 index;  // word of the binding block
    u32 value;
    u32 valid;
  };
  // Block words: 0 key count, 1..17 keys, 18 pad count, 19..35 pads.
  const Case cases[] = {
      {"defaults", 0, 17, 1},
      {"two actions on one key", 1 + 5, 22, 0},
      {"a key without a name (F1)", 1 + 8, 36, 0},
      {"movement on a pad button", 19 + 2, 0, 0},
      {"movement shares pad 17", 19 + 3, 17, 1},
      {"two actions share a pad button", 19 + 9, 7, 0},
      {"fire with no pad button", 19 + 4, 17, 0},
      {"pad Start has no name", 19 + 6, 9, 0},
      {"a free named key", 1 + 16, 84, 1},
      {"key count 16", 0, 16, 0},
      {"pad count 18", 18, 18, 0},
  };
  for (const Case& c : cases) {
    u32 block[CONTROLS_BINDING_WORDS];
    controls_default_bindings(block);
    // Each case changes one word of an otherwise valid block, so the verdict rests on that word.
    // For example, word 1 + 5 gives action 5 the key 22, which action 0 already holds.
    block[c.index] = c.value;
    EXPECT_EQ(controls_bindings_valid(block), c.valid) << c.what;
  }
  EXPECT_STREQ(controls_input_name(82, 0), "\\");
  EXPECT_STREQ(controls_input_name(63, 0), "LSHIFT");
  // An input without a name yields null, whereas an unknown action yields the text "--". Callers
  // have to handle the two differently.
  EXPECT_EQ(controls_input_name(85, 0), nullptr);
  EXPECT_STREQ(controls_input_name(13, 1), "DOWN");
  EXPECT_EQ(controls_input_name(16, 1), nullptr);
  EXPECT_STREQ(controls_action_name(16), "KICK / STOMP");
  EXPECT_STREQ(controls_action_name(17), "--");
  EXPECT_EQ(setting_max(6), 40);
  // Index 20 is one past the last setting and still gets an answer, default 0 and maximum 1.
  EXPECT_EQ(setting_default(20), 0);
  EXPECT_EQ(setting_max(20), 1);
}

TEST(ControlsRecord, CurrentVersionRoundTripsAndOnlyChangesAreWritten) {
  RecordsGame g;
  OldRecord r = old_record(7, 20, 17);
  r.settings[0] = 35;
  // 40 is the highest value allowed here and is logged as FOV 95. The stick setting keeps its
  // default 15, logged as 100.
  r.settings[6] = 40;
  r.keys[8] = 84;  // SLASH on M5
  const std::vector<u32> words = r.words();
  ASSERT_EQ(words.size() * 4, 240u);
  const std::string log = load_from(g, words);
  EXPECT_EQ(log.find("KS invalid controls"), std::string::npos);
  EXPECT_NE(log.find("KS pilot FOV 95 mouse 200 stick 100 slash M5 pad X"), std::string::npos) << log;
  // The record in memory has the same layout as the file, check word included, so a current file
  // loads byte for byte.
  EXPECT_EQ(std::memcmp(&g->controls, words.data(), 240), 0);

  // Nothing changed: the file is not touched.
  const std::string path = g.profile + ".controls";
  // With the file removed, any write would bring it back, so its absence proves that the save
  // wrote nothing.
  std::remove(path.c_str());
  game_controls_save(g.get());
  EXPECT_FALSE(file_exists(path));

  g->controls.settings[2] = 1;
  g->save_request = 1;
  game_controls_save(g.get());
  // A save uses up the request, so it does not fire again on a later tick.
  EXPECT_EQ(g->save_request, 0u);
  EXPECT_EQ(g->controls_save_failed, 0u);
  const std::vector<u8> saved = read_bytes(path);
  ASSERT_EQ(saved.size(), 240u);
  ControlsRecord back;
  std::memcpy(&back, saved.data(), 240);
  EXPECT_TRUE(controls_record_valid(&back));
  EXPECT_EQ(back.settings[2], 1);
}

TEST(ControlsRecord, InvalidFilesLoadTheDefaultsWithOneWarning) {
  struct Case {
    const char* what;
    std::vector<u32> words;
  };
  OldRecord fov = old_record(7, 20, 17);
  // One above the maximum of 40. The check word is computed after the edit and is correct, so only
  // the range rule can reject the file. The same holds for the negative setting, the shared key
  // and the version 4 level.
  fov.settings[6] = 41;
  OldRecord negative = old_record(7, 20, 17);
  negative.settings[4] = -1;
  OldRecord bad_check = old_record(7, 20, 17);
  bad_check.bad_check = 1;
  OldRecord same_key = old_record(7, 20, 17);
  same_key.keys[16] = same_key.keys[15];
  OldRecord v4_level = old_record(4, 18, 16);
  v4_level.settings[14] = 5;
  std::vector<u32> long_file = old_record(7, 20, 17).words();
  // One surplus word after a complete record makes 244 bytes, so a valid beginning is not enough.
  long_file.push_back(0);
  std::vector<u32> wrong_version = old_record(2, 13, 15).words();
  // The file keeps the size of version 2, with 15 actions, while version 3 files have 16. The
  // check word was also computed with version 2 and no longer matches.
  wrong_version[1] = 3;
  const Case cases[] = {
      {"field of view 41", fov.words()},       {"a negative setting", negative.words()},
      {"a wrong check word", bad_check.words()}, {"two actions on one key", same_key.words()},
      {"version 4 level 5", v4_level.words()},  {"244 bytes", long_file},
      {"a version word for another size", wrong_version},
  };
  for (const Case& c : cases) {
    RecordsGame g;
    const std::string log = load_from(g, c.words);
    EXPECT_NE(log.find("KS invalid controls, using defaults"), std::string::npos) << c.what;
    EXPECT_TRUE(defaults_loaded(g->controls)) << c.what;
    // Nothing is written back while the player changes nothing.
    const std::vector<u8> before = read_bytes(g.profile + ".controls");
    // Falling back to defaults does not count as a change, so the rejected file stays on disk as
    // it was.
    game_controls_save(g.get());
    EXPECT_EQ(read_bytes(g.profile + ".controls"), before) << c.what;
  }
}

TEST(ControlsRecord, OlderVersionsMigrate) {
  {
    // Version 2 knows 15 actions: DRAW SWORD and KICK / STOMP get V and X.
    RecordsGame g;
    const std::string log = load_from(g, old_record(2, 13, 15).words());
    EXPECT_EQ(log.find("KS invalid controls"), std::string::npos) << log;
    EXPECT_EQ(g->controls.keys[15], 21u);
    EXPECT_EQ(g->controls.keys[16], 23u);
    EXPECT_EQ(g->controls.pads[15], 14u);
    EXPECT_EQ(g->controls.pads[16], 11u);
    // The migrated record has to pass as a current one, so its version, counts and check word must
    // be renewed along with the added bindings.
    EXPECT_TRUE(controls_record_valid(&g->controls));
  }
  {
    // SWAP GUN already sits on V: DRAW SWORD takes the first free default key in action
    // order, G (SWAP GUN's own default); KICK keeps X.
    RecordsGame g;
    OldRecord r = old_record(2, 13, 15);
    // Key 21 is the default of action 15. Actions 0 to 13 still hold their own defaults, so the
    // search for a free one first succeeds at action 14, whose default 6 is no longer in use.
    r.keys[14] = 21;
    load_from(g, r.words());
    EXPECT_EQ(g->controls.keys[14], 21u);
    EXPECT_EQ(g->controls.keys[15], 6u);
    EXPECT_EQ(g->controls.keys[16], 23u);
  }
  struct Scale {
    u32 version, settings, level;
    u32 hi_res;
    i32 expected;
  };
  // Version 4 kept a render level; 1-3 map to 0/17/33 and stay, level 0 takes the resolution
  // default; the versions before it always take the resolution default.
  const Scale scales[] = {{4, 18, 2, 0, 17}, {4, 18, 1, 1, 0}, {4, 18, 3, 0, 33}, {4, 18, 4, 1, 50},
                          {4, 18, 0, 1, 25}, {1, 13, 0, 0, 50}, {3, 13, 0, 1, 25}};
  // The resolution default is 50, or 25 with `hi_res`. Level 1 gives 0 and level 4 gives 50 even
  // with `hi_res` set, so a level the player chose outranks the resolution.
  for (const Scale& s : scales) {
    RecordsGame g;
    OldRecord r = old_record(s.version, s.settings, s.version == 1 ? 14 : 16);
    // Records with 13 settings have no index 14, and writing it would run past the vector.
    if (s.settings > 14) r.settings[14] = (i32)s.level;
    const std::string log = load_from(g, r.words(), s.hi_res);
    EXPECT_EQ(log.find("KS invalid controls"), std::string::npos) << s.version << "/" << s.level;
    EXPECT_EQ(g->controls.settings[14], s.expected) << "version " << s.version << " level " << s.level;
    // These versions have at most 18 settings, so index 18 is not in their files and the migration
    // must fill it with 0.
    EXPECT_EQ(g->controls.settings[18], 0);
  }
}

TEST(ControlsRecord, RenderScaleMarkerAndResolutionDefaults) {
  struct Case {
    const char* what;
    i32 marker;  // -1: no file
    u32 hi_res;
    i32 quality;
    i32 expected;
  };
  const Case cases[] = {
      {"no file, 2160 lines at HIGH", -1, 1, 2, 17}, {"no file", -1, 0, 2, 50},
      {"marker set, 2160 lines", 1, 1, 2, 25},
      {"marker set", 1, 0, 2, 50},                   {"no marker keeps the scale", 0, 1, 2, 40},
  };
  for (const Case& c : cases) {
    RecordsGame g;
    if (c.marker >= 0) {
      OldRecord r = old_record(7, 20, 17);
      r.settings[13] = c.quality;
      // 40 is none of the resolution defaults, so finding it after the load proves that the stored
      // scale was kept.
      r.settings[14] = 40;
      r.settings[18] = c.marker;
      load_from(g, r.words(), c.hi_res);
    } else {
      game_controls_load(g.get(), c.hi_res);
    }
    EXPECT_EQ(g->controls.settings[14], c.expected) << c.what;
    // The marker is cleared on load, so it resets the scale once and a scale chosen later survives
    // the next start.
    EXPECT_EQ(g->controls.settings[18], 0) << c.what;
    // The pending video value has to follow the scale finally settled on, not the one read from
    // the file.
    EXPECT_EQ(g->pending_video[1], c.expected) << c.what;
  }
}

TEST(ControlsRecord, NoProfilePathReadsAndWritesNothing) {
  RecordsGame g(false);
  game_controls_load(g.get(), 0);
  EXPECT_EQ(g->controls_path, nullptr);
  g->controls.settings[0] = 3;
  // The flag is set beforehand to show that a save without a path clears it, even though a setting
  // has changed and nothing can be written.
  g->controls_save_failed = 1;
  game_controls_save(g.get());
  EXPECT_EQ(g->controls_save_failed, 0u);
}

// The field starts load no profile but read the pilot's saved settings; the test harnesses
// and a plain start without a profile read nothing.
TEST(ControlsRecord, DeveloperStartsReadThePilotsSavedSettings) {
  RecordsGame g(false);
  // This has to come before the path is asked for, so that the pilot's profile resolves inside the
  // test's own folder.
  setenv("LOCALAPPDATA", g.dir.path.c_str(), 1);
  char pilot[1088];
  ASSERT_TRUE(profile_pilot_path(pilot, sizeof pilot));
  OldRecord r = old_record(7, 20, 17);
  // 0 and 30 both differ from the defaults 2 and 50, so the pair tells a file that was read from
  // plain defaults.
  r.settings[13] = 0;  // LOW
  r.settings[14] = 30;
  const std::vector<u32> words = r.words();
  write_bytes(std::string(pilot) + ".controls", words.data(), words.size() * 4);
  struct Case {
    std::vector<const char*> flags;
    bool reads;
  } cases[] = {
      {{"--ks-deploy"}, true},
      {{"--ks-forge"}, true},
      {{}, false},
      {{"--ks-deploy", "--offscreen"}, false},
      {{"--ks-forge", "--ks-test-profile"}, false},
  };
  // One game serves all cases, and those that read come first. The later ones therefore also prove
  // that a load drops the path and settings left by the one before.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"dunmorvale"};
    for (const char* f : c.flags) args.push_back(f);
    std::vector<char*> argv;
    // The pointers are taken only once `args` is complete, because a growing vector moves its
    // strings and would leave them dangling.
    for (auto& a : args) argv.push_back(a.data());
    qn_set_command_line((i32)argv.size(), argv.data());
    game_controls_load(g.get(), 0);
    // `argv` and its strings live for this pass only, so the command line is reset before they go.
    qn_set_command_line(0, nullptr);
    EXPECT_EQ(g->controls_path != nullptr, c.reads) << args.size();
    EXPECT_EQ(g->controls.settings[13] == 0 && g->controls.settings[14] == 30, c.reads) << args.size();
  }
  unsetenv("LOCALAPPDATA");
}

TEST(ControlsRecord, FailedWriteIsFlaggedAndRetriedOnTheNextSave) {
  RecordsGame g;
  game_controls_load(g.get(), 0);
  // The record's path is a folder: the atomic replace fails.
  std::filesystem::create_directory(g.profile + ".controls");
  // Without a change the save would not try to write, and there would be no failure to flag.
  g->controls.settings[3] = 1;
  game_controls_save(g.get());
  EXPECT_EQ(g->controls_save_failed, 1u);
  std::filesystem::remove(g.profile + ".controls");
  // Nothing has changed since the failed attempt, so this write happens only if the failure left
  // the record counted as unsaved.
  game_controls_save(g.get());
  EXPECT_EQ(g->controls_save_failed, 0u);
  EXPECT_EQ(read_bytes(g.profile + ".controls").size(), 240u);
}

TEST(ControlsRecord, ShutdownSaveWritesEveryChangedRecordWhateverTheOpenTab) {
  RecordsGame g;
  game_controls_load(g.get(), 0);
  const std::string mix_path = g.profile + ".mix";
  // The path buffer comes from the game's arena, so nothing here frees it. The copy below needs
  // the path and its terminator to fit in 1100 bytes.
  g->director.mix_path = (char*)g->game_arena.alloc(g->game_arena.context, 1100, 16, 1);
  std::strcpy(g->director.mix_path, mix_path.c_str());
  mix_record_load(&g->director);
  // Writing once gives the save a known state on disk to compare with, so that only the music
  // change below makes the mix record differ.
  ASSERT_EQ(mix_record_write(&g->director), 1u);  // the record as it stands on disk
  const std::vector<u8> mix_before = read_bytes(mix_path);

  // A controls change on the controls tab and a mix change on the sound tab, one save.
  g->settings.tab = 1;
  g->controls.settings[7] = 5;
  g->director.mix.music = 3;
  g->save_request = 1;
  game_controls_save(g.get());
  std::vector<u8> controls_bytes = read_bytes(g.profile + ".controls");
  ASSERT_EQ(controls_bytes.size(), 240u);
  // Three header words, 12 bytes, come before the settings, so setting 7 starts at byte 40.
  EXPECT_EQ(((const i32*)(controls_bytes.data() + 12))[7], 5);
  const std::vector<u8> mix_after = read_bytes(mix_path);
  ASSERT_EQ(mix_after.size(), 24u);
  EXPECT_NE(mix_after, mix_before);
  EXPECT_EQ(mix_after[4], 3u);

  // Nothing changed since: the next save leaves both files alone.
  std::remove(mix_path.c_str());
  std::remove((g.profile + ".controls").c_str());
  // Another tab is open this time, so the skipped writes do not depend on the tab either.
  g->settings.tab = 0;
  game_controls_save(g.get());
  EXPECT_FALSE(file_exists(mix_path));
  EXPECT_FALSE(file_exists(g.profile + ".controls"));
}
