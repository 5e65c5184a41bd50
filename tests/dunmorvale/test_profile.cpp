// The pilot profile: versions and their migration, validation, the loader with its test
// profile, the saver's retries and the checkpoint packing.
#include <gtest/gtest.h>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/saves/profile.h"

#include <unistd.h>

#include "lib/checksum.h"
#include "test_records_fixture.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/ks_run.h"
#include "game_views.h"
#include "hud_fixture.h"

namespace {

// Every test of this program finds its per-user folder in a private place, never in the
// account's real data folder.
struct PrivateAppData {
  TempDir dir{"ks_appdata"};
  // The constructor of this global runs before main, so the variable is set before the first test
  // looks for its folder. The final 1 replaces a value already in the environment.
  PrivateAppData() { setenv("LOCALAPPDATA", dir.c_str(), 1); }
} g_private_appdata;

// The smallest useful record that parses. Its fields depend on each other: owned_kits 3 has the
// bits of kits 0 and 1, so kit 1 is allowed and kit 2 is not.
ProfileRecord valid_profile() {
  ProfileRecord p;
  // The check word is taken over raw bytes, so every byte that isn't set below must have a known
  // value.
  std::memset(&p, 0, sizeof p);
  p.magic = PROFILE_MAGIC;
  p.version = 5;
  p.completed = 3;
  p.research = 120;
  p.owned_kits = 3;
  p.kit = 1;
  p.owned_systems = 1;
  // Covers the 92 bytes before the check word itself and has to come last; a field changed
  // afterwards makes the record invalid until the word is computed again.
  p.check = fnv1a32_bytes(&p, 92);
  return p;
}

// Works on a copy and seals it again. The 11100 ticks are the lowest count accepted for this
// checkpoint, so a test can take off one tick to cross the limit.
ProfileRecord with_checkpoint(ProfileRecord p) {
  p.pending_stage = 2;
  p.run_ticks = 11100;
  p.run_kills = 16;
  p.run_rank = 3;
  p.run_hull = 700;
  p.run_max_hull = 1000;
  p.check = fnv1a32_bytes(&p, 92);
  return p;
}

// The first bytes of a record as an older version stored them, with its own check word.
std::vector<u8> older(ProfileRecord p, u32 version, u32 bytes) {
  p.version = version;
  std::vector<u8> out(bytes);
  // Takes the leading bytes - 4 of the current layout and leaves the last four for the check word:
  // version 2 with 80 bytes keeps 76 bytes of fields. The size must be at least 4 and must not
  // reach past the record.
  std::memcpy(out.data(), &p, bytes - 4);
  const u32 check = fnv1a32_bytes(out.data(), bytes - 4);
  std::memcpy(out.data() + bytes - 4, &check, 4);
  return out;
}

// Returns only the verdict; whatever the parser does to the record is dropped with the local copy.
u32 parse_bytes(const std::vector<u8>& bytes) {
  ProfileRecord r;
  std::memset(&r, 0, sizeof r);
  // At most 96 bytes fit in the record, while the parser is told the real length. A short file
  // leaves zeros at the end, so the length is what tells it from a full one.
  std::memcpy(&r, bytes.data(), bytes.size() < 96 ? bytes.size() : 96);
  return profile_parse(&r, (u32)bytes.size());
}

std::string user_profile_path() {
  char folder[1024];
  // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a function
  // that returns a string.
  EXPECT_NE(os_user_dir("DUNMORVALE", folder, sizeof folder), 0u);
  return std::string(folder) + "/pilot.sav";
}

// A test profile file ks-test-N.sav beside the per-user profile, removed afterwards.
struct TestProfileFile {
  std::string number, path;
  explicit TestProfileFile(u32 n) : number(std::to_string(n)) {
    path = user_profile_path();
    // Everything from the last slash on is cut off, so ".../pilot.sav" becomes
    // ".../ks-test-97531.sav" for number 97531.
    path = path.substr(0, path.rfind('/')) + "/ks-test-" + number + ".sav";
    // A file left by an earlier, interrupted run would otherwise be loaded as this test's profile.
    std::remove(path.c_str());
  }
  ~TestProfileFile() { std::remove(path.c_str()); }
};

}  // namespace

TEST(Profile, ParseVersionsAndRules) {
  const ProfileRecord base = valid_profile();
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    u32 ok;
  };
  auto current = [](ProfileRecord p) {
    // Each altered record is sealed again, so a refusal comes from the rule under test and not
    // from a stale check word.
    p.check = fnv1a32_bytes(&p, 92);
    std::vector<u8> b(96);
    std::memcpy(b.data(), &p, 96);
    return b;
  };
  ProfileRecord stage2 = base;
  stage2.pending_stage = 2;
  ProfileRecord stage1 = with_checkpoint(base);
  stage1.pending_stage = 1;
  ProfileRecord marks = base;
  marks.directive_marks = 1;
  ProfileRecord marks_regent = marks;
  // Differs from the refused record only in the 8 bit of owned_systems, which is what makes the
  // marks acceptable.
  marks_regent.owned_systems = 1 | 8;
  ProfileRecord short_run = with_checkpoint(base);
  short_run.run_ticks = 11099;
  ProfileRecord bit24 = base;
  // Bit 24 is how level 4 of module 7 is stored, since a module has only two bits. Those bits, at
  // 2 * 7 = 14, must then be 0; a level in both places contradicts itself.
  bit24.modules_high = 1u << 24;
  bit24.modules_low = 1u << 14;  // module 7 at level 1
  ProfileRecord bit24_ok = bit24;
  bit24_ok.modules_low = 0;
  ProfileRecord learned = base;
  // Bit 26 is set while bit 27 is clear; the pair is only valid when both agree.
  learned.modules_high = 1u << 26;
  ProfileRecord carry = base;
  // The top four bits could hold up to 15, but the carry counts tenths, so 9 is the largest valid
  // value.
  carry.modules_high = 10u << 28;
  ProfileRecord level9 = base;
  // Two bits at 2 * 9 = 18 can hold a 3, yet module 9 doesn't go that high, so fitting the field
  // is not enough.
  level9.modules_low = 3u << 18;
  ProfileRecord light_frame = with_checkpoint(base);
  light_frame.frame_class = 1;
  light_frame.run_max_hull = 750;
  ProfileRecord unowned_kit = base;
  unowned_kit.kit = 2;
  // The check word is right for these 80 bytes, so only the disagreement between version and
  // length can cause the refusal.
  std::vector<u8> bad_version = older(base, 3, 80);
  std::vector<u8> bad_check = current(base);
  // Byte 95 belongs to the check word, so the fields stay valid and only the word is wrong.
  bad_check[95] ^= 1;
  std::vector<u8> short_file = current(base);
  short_file.pop_back();
  const Case cases[] = {
      {"version 5", current(base), 1},
      {"version 4 (88 bytes)", older(base, 4, 88), 1},
      {"version 3 (84 bytes)", older(base, 3, 84), 1},
      {"version 2 (80 bytes)", older(base, 2, 80), 1},
      {"version 1 (64 bytes)", older(base, 1, 64), 1},
      {"version 1 with stage 2", older(stage2, 1, 64), 0},
      {"version 1 with a stage 1 checkpoint", older(stage1, 1, 64), 1},
      {"80 bytes saying version 3", bad_version, 0},
      {"a wrong check word", bad_check, 0},
      {"95 bytes", short_file, 0},
      {"directive marks without a Regent system", current(marks), 0},
      {"directive marks with a Regent system", current(marks_regent), 1},
      {"checkpoint at 11,099 ticks", current(short_run), 0},
      {"checkpoint at 11,100 ticks", current(with_checkpoint(base)), 1},
      {"bit 24 with module 7 levelled", current(bit24), 0},
      {"bit 24 with module 7 at 0", current(bit24_ok), 1},
      {"Stillwater bits disagree", current(learned), 0},
      {"carry of 10 tenths", current(carry), 0},
      {"module 9 at level 3", current(level9), 0},
      {"light frame checkpoint at 750 hull", current(light_frame), 1},
      {"a kit not owned", current(unowned_kit), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_bytes(c.bytes), c.ok) << c.what;
}

TEST(Profile, OlderFileMigratesAndTheNextSaveWritesTheCurrentVersion) {
  ProfileRecord p = valid_profile();
  p.modules_high = 0x12345;  // beyond version 2's bytes: must not survive
  p.frame_class = 2;
  const std::string path = user_profile_path();
  const std::vector<u8> v2 = older(p, 2, 80);
  write_bytes(path, v2.data(), v2.size());
  GamePtr g = setup_game();
  ASSERT_NE(g->profile_path, nullptr);
  EXPECT_EQ(std::string(g->profile_path), path);
  EXPECT_EQ(g->profile_unavailable, 0u);
  const ProfileRecord& got = g->run.profile;
  EXPECT_EQ(got.version, 5u);
  EXPECT_EQ(got.modules_high, 0u);
  EXPECT_EQ(got.frame_class, 0u);
  EXPECT_EQ(got.research, 120u);
  // The seed is the base 1781 plus the profile's completed count of 3.
  EXPECT_EQ(g->run.seed, 3u + 1781u);
  EXPECT_EQ(g->run.kit, 1u);
  EXPECT_EQ(g->run.screen, SCREEN_HANGAR);
  EXPECT_EQ(read_bytes(path), v2);  // loading writes nothing

  g->run.profile_dirty = 1;
  const std::string log = logged([&] { game_profile_save(g.get(), 1.0f / 60.0f); });
  EXPECT_NE(log.find("KS profile saved research 120, kit 1, pending 0"), std::string::npos) << log;
  const std::vector<u8> saved = read_bytes(path);
  ASSERT_EQ(saved.size(), 96u);
  // The file written must pass the same parser that reads it, now at the full 96 bytes.
  EXPECT_EQ(parse_bytes(saved), 1u);
  EXPECT_EQ(g->run.profile_dirty, 0u);
  // The other tests of this program look in the same folder, so a leftover file would become their
  // profile.
  std::remove(path.c_str());
}

TEST(Profile, UnreadableFileIsLeftIntactAndNeverSaved) {
  const std::string path = user_profile_path();
  ProfileRecord stage2 = valid_profile();
  // Version 1 refuses stage 2, so this file fails on its content although its check word is
  // correct.
  stage2.pending_stage = 2;
  const std::vector<u8> bad = older(stage2, 1, 64);
  write_bytes(path, bad.data(), bad.size());
  GamePtr g;
  const std::string log = logged([&] { g = setup_game(); });
  EXPECT_NE(log.find("KS profile unreadable or incompatible, leaving file intact"), std::string::npos);
  EXPECT_EQ(g->profile_unavailable, 1u);
  EXPECT_EQ(g->run.profile.research, 0u);  // the default profile plays
  g->run.profile_dirty = 1;
  // Five seconds is longer than the two-second retry interval, so a save that was merely waiting
  // would have happened by now.
  game_profile_save(g.get(), 5.0f);
  EXPECT_EQ(read_bytes(path), bad);
  std::remove(path.c_str());
}

TEST(Profile, FailedSaveRetriesEveryTwoSecondsAndKeepsTheOldFile) {
  RecordsGame g;
  const ProfileRecord good = valid_profile();
  write_bytes(g.profile, &good, sizeof good);
  g->run.profile = good;
  g->run.profile.kit = 2;  // not owned: the record is refused
  g->run.profile_dirty = 1;
  std::string log;
  // Nine frames of 0.5 s make 4.5 s: the first frame tries at once, and the fifth and ninth are
  // the retries two seconds apart.
  for (u32 frame = 0; frame < 9; frame++) log += logged([&] { game_profile_save(g.get(), 0.5f); });
  size_t warnings = 0;
  for (size_t at = log.find("KS save failed, retrying"); at != std::string::npos;
       at = log.find("KS save failed, retrying", at + 1))
    warnings++;
  EXPECT_EQ(warnings, 3u);  // at 0.5 s, 2.5 s and 4.5 s
  EXPECT_EQ(read_bytes(g.profile).size(), 96u);
  EXPECT_EQ(std::memcmp(read_bytes(g.profile).data(), &good, 96), 0);
  // The flag stays up after a failure, and that is what makes the saver try again.
  EXPECT_EQ(g->run.profile_dirty, 1u);

  // A folder in the file's place: the write itself fails, then succeeds once it is gone.
  g->run.profile.kit = 1;
  std::remove(g.profile.c_str());
  std::filesystem::create_directory(g.profile);
  // Four frames add the two seconds up to the next retry, at 6.5 s; with fewer frames no write
  // would be tried and the check would prove nothing. The four frames after the folder is removed
  // reach the retry at 8.5 s.
  for (u32 frame = 0; frame < 4; frame++) game_profile_save(g.get(), 0.5f);
  EXPECT_EQ(g->run.profile_dirty, 1u);
  std::filesystem::remove(g.profile);
  for (u32 frame = 0; frame < 4; frame++) game_profile_save(g.get(), 0.5f);
  EXPECT_EQ(g->run.profile_dirty, 0u);
  EXPECT_EQ(parse_bytes(read_bytes(g.profile)), 1u);
}

// A per-user folder that cannot be made (the data home is a file): one line names the folder
// and the error and says saving is off, no save is tried, and the hangar shows the banner.
TEST(Profile, AFolderThatCannotBeMadeSaysWhyOnceAndTheHangarShowsIt) {
  TempDir dir("ks_nofolder");
  const std::string file = dir / "not-a-folder";
  // A plain file where a folder is expected: creating anything below it fails with error 20, "not
  // a directory", which the log line must show.
  write_bytes(file, "x", 1);
  // Both the normal profile and a numbered test profile live in the per-user folder, so both must
  // report the same failure.
  for (std::initializer_list<const char*> flags :
       {std::initializer_list<const char*>{}, std::initializer_list<const char*>{"--ks-test-profile", "3"}}) {
    GamePtr g;
    std::string log;
    {
      EnvGuard data_home("LOCALAPPDATA", file.c_str());
      log = logged([&] { g = setup_game(flags); });
      g->run.profile_dirty = 1;
      log += logged([&] {
        for (u32 frame = 0; frame < 4; frame++) game_profile_save(g.get(), 1.0f);
      });
    }
    const std::string line = "KS profile unavailable: can't make the folder " + file + "/";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("(os error 20); saving is disabled", at), std::string::npos) << log;
    EXPECT_EQ(log.find("KS profile unavailable", at + 1), std::string::npos) << log;  // once
    EXPECT_EQ(log.find("KS save failed"), std::string::npos) << log;
    EXPECT_EQ(g->profile_unavailable, 1u);
    EXPECT_EQ(g->profile_path, nullptr);
    // Still dirty after four seconds of frames: the change is kept in memory and no save has
    // claimed to store it.
    EXPECT_EQ(g->run.profile_dirty, 1u);

    HudView v;
    hud_view_gather(hud_gather_reads(g.get()), &v);
    ASSERT_EQ(v.screen, (u32)SCREEN_HANGAR);
    EXPECT_NE(text(frame([&](HudContext* c) { game_hud_draw(g.get(), c, &v); }), "PROFILE UNAVAILABLE    /    SAVING DISABLED"),
              nullptr);
  }
}

TEST(Profile, TestProfileFlagWithoutAUsableNumberLoadsAndSavesNothing) {
  for (std::initializer_list<const char*> flags : {std::initializer_list<const char*>{"--ks-test-profile", "0"},
                                                   {"--ks-test-profile", "pilot"},
                                                   {"--ks-test-profile"},
                                                   {"--offscreen"}}) {
    GamePtr g = setup_game(flags);
    EXPECT_EQ(g->profile_path, nullptr);
    EXPECT_EQ(g->controls_path, nullptr);
    // Having no path is the wanted state here and not an error, so the flag that brings up the
    // hangar's banner stays 0.
    EXPECT_EQ(g->profile_unavailable, 0u);
    g->run.profile_dirty = 1;
    game_profile_save(g.get(), 5.0f);
    EXPECT_EQ(g->run.profile_dirty, 1u);
  }
}

TEST(Profile, ScenarioFlagsSurviveAnExistingTestProfile) {
  TestProfileFile file(97531);
  const ProfileRecord saved = valid_profile();
  write_bytes(file.path, &saved, sizeof saved);
  GamePtr g = setup_game({"--ks-front", "--ks-test-profile", file.number.c_str()});
  ASSERT_NE(g->profile_path, nullptr);
  EXPECT_EQ(std::string(g->profile_path), file.path);
  // The scenario stays as the flags set it; the record is the run's profile copy.
  EXPECT_EQ(g->run.boss_kind, BOSS_STORM_FRONT);
  EXPECT_EQ(g->run.tick, 18000u);
  EXPECT_EQ(g->run.kills, 40u);
  EXPECT_EQ(g->run.screen, SCREEN_LIVE);
  // The 120 can only come from the file, which shows that the record was loaded although the
  // scenario kept its own tick, kills and screen.
  EXPECT_EQ(g->run.profile.research, 120u);
  // In the hangar the record starts the run.
  GamePtr hangar = setup_game({"--ks-test-profile", file.number.c_str()});
  EXPECT_EQ(hangar->run.screen, SCREEN_HANGAR);
  // 1781 plus the 3 completed runs of the record.
  EXPECT_EQ(hangar->run.seed, 1784u);
  EXPECT_EQ(hangar->run.kit, 1u);
}

TEST(Profile, CheckpointCapturesTheRun) {
  KsRun run;
  run_reset(&run, 1781);
  run.boss_kind = BOSS_STORM;
  run.kit = 1;
  run.module_levels[0] = 3;
  // Level 4 doesn't fit in two bits: module 7 leaves its bits in modules_low at 0 and sets bit 24
  // of modules_high instead.
  run.module_levels[7] = 4;
  run.module_levels[9] = 2;
  run.module_levels[10] = 1;
  run.module_levels[21] = 3;
  run.results.research_carry = 7;
  // Already in the profile before the capture, and must survive it while the module and carry bits
  // around it are rewritten.
  run.profile.modules_high = 3u << 26;
  run.tick = 12000;
  run.kills = 20;
  // A hull of 0.2 must be stored as 1, so that a pilot still alive isn't saved with none; 1249.6
  // is stored as 1250.
  run.hull = 0.2f;
  run.max_hull = 1249.6f;
  run.rank = 4;
  profile_capture_run(&run);
  const ProfileRecord& p = run.profile;
  EXPECT_EQ(p.pending_stage, 2u);
  EXPECT_EQ(p.run_kit, 1u);
  // Modules 0 to 9 take two bits each from bit 0 up: module 0 gives 3 and module 9 gives 2 << 18.
  EXPECT_EQ(p.modules_low, 3u | (2u << 18));
  // Module 10 starts again at bit 0 and module 21 lands at 2 * (21 - 10) = 22; the carry of 7
  // tenths sits at bit 28.
  EXPECT_EQ(p.modules_high, 1u | (3u << 22) | (7u << 28) | (3u << 26) | (1u << 24));
  EXPECT_EQ(p.run_hull, 1u);
  EXPECT_EQ(p.run_max_hull, 1250u);
  EXPECT_EQ(p.run_rank, 4u);
  EXPECT_EQ(run.profile_dirty, 1u);
  // Indexed by boss kind, whose order is not the stage order: kind 1 gives stage 3, kind 2 gives
  // stage 2. The loop needs the kinds to be consecutive and no higher than 5.
  const u32 stage_of[] = {1, 3, 2, 4, 5, 1};
  for (u32 kind = BOSS_BEHEMOTH; kind <= BOSS_REGENT; kind++) {
    run.boss_kind = kind;
    profile_capture_run(&run);
    EXPECT_EQ(run.profile.pending_stage, stage_of[kind]) << kind;
  }
}
