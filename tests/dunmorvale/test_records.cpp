// Gauntlet records and the Survival best: reading, limits, ties, writes and what happens to
// files that cannot be read.
#include <random>
#include <gtest/gtest.h>

#include "dunmorvale/saves/records_files.h"

#include "dunmorvale/data/ks_types.h"
#include "dunmorvale/game/ks_run.h"
#include "lib/qntext.h"
#include "test_records_fixture.h"
#include "support/qn_test_support.h"
#include "game_views.h"

namespace {

// Finds a type description by its exact name, or returns null when the table has none. The tests
// use it to write and read record files with the game's own text format, so expected bytes come
// from the same writer. They then load such files, whole or damaged, finish runs by setting
// fields, and compare the flags, the log, the records in memory and the bytes on disk.
const TypeDesc* type_named(const char* name) {
  u32 count = 0;
  const TypeDesc* const* table = ks_type_table(&count);
  for (u32 i = 0; i < count; i++)
    if (std::strcmp(table[i]->name, name) == 0) return table[i];
  return nullptr;
}

// The builder works inside the local buffer, so the text is copied into a string before the buffer
// goes away. Version 2 makes a file that the game must refuse to read.
std::string document(const char* type, const void* data, u32 version = 1) {
  std::vector<char> buffer(4096);
  StringBuilder sb;
  sb_init(&sb, buffer.data(), buffer.size());
  EXPECT_EQ(qntext_write(&sb, type_named(type), data, version), 1);
  return std::string(sb_cstr(&sb), sb_len(&sb));
}

// The text with the first place of from replaced by to.
std::string replaced(std::string text, const char* from, const char* to) {
  // The text has to contain from: if find fails, replace throws out_of_range and the test fails,
  // so no case runs on unchanged text by mistake.
  text.replace(text.find(from), std::strlen(from), to);
  return text;
}

// A record left as {} stands for a kit without a best.
std::string gauntlet_text(KsRecord bastion, KsRecord arc = {}, KsRecord brood = {}, u32 version = 1) {
  KsRecords r{bastion, arc, brood};
  return document("KsRecords", &r, version);
}


// A Gauntlet run on its result screen with all three legs cleared.
void finish_gauntlet(KsGame* g, u32 kit, u32 a, u32 b, u32 c, u32 path) {
  // Sets the fields directly instead of playing the legs. Nothing is saved until the test calls
  // game_gauntlet_record_save.
  KsRun* run = &g->run;
  run->mode = RUN_GAUNTLET;
  run->screen = SCREEN_RESULT;
  run->results.gauntlet_state = 3;
  run->overlays.gauntlet.kit = kit;
  run->overlays.gauntlet.path = path;
  run->results.gauntlet_leg_ticks[0] = a;
  run->results.gauntlet_leg_ticks[1] = b;
  run->results.gauntlet_leg_ticks[2] = c;
  // Keeps the run's clock equal to the sum of its three splits.
  run->tick = a + b + c;
}

}  // namespace

TEST(GauntletRecords, LoadAcceptsOnlyValidDocuments) {
  const KsRecord good{3000, 4000, 5000, 2};
  std::string padded = gauntlet_text(good);
  // Trailing newlines are harmless, so only the length decides: 4,095 bytes are read, and one more
  // makes the file unreadable.
  padded.resize(4095, '\n');
  std::string too_long = padded + "\n";
  struct Case {
    const char* what;
    std::string text;
    u32 state;  // 0 read, 1 unreadable (never written over), 2 damaged
  };
  // Too long or of another version means unreadable; wrong content in a file of legal size, even
  // an empty one, means damaged. A split may be at most one day, 24 × 3600 × 60 = 5184000 ticks,
  // and a record whose first split is 0 must not have others.
  const Case cases[] = {
      {"three records", gauntlet_text(good, {}, {1, 1, 1, 0}), 0},
      {"one day of ticks per split", gauntlet_text({5184000, 5184000, 5184000, 3}), 0},
      {"4,095 bytes", padded, 0},
      {"siege 0 with storm 5", gauntlet_text(good, {0, 5, 0, 0}), 2},
      {"path 4", gauntlet_text({1, 2, 3, 4}), 2},
      {"a split above one day", gauntlet_text({5184001, 1, 1, 0}), 2},
      {"an empty file", "", 2},
      {"no header", "siege 5\n", 2},
      {"4,096 bytes", too_long, 1},
      {"version 2", gauntlet_text(good, {}, {}, 2), 1},
  };
  for (const Case& c : cases) {
    RecordsGame g;
    const std::string path = g.profile + ".gauntlet";
    write_text(path, c.text);
    const std::string log = logged([&] { game_gauntlet_records_load(g.get()); });
    EXPECT_EQ(g->gauntlet_unavailable, c.state == 1 ? 1u : 0u) << c.what;
    EXPECT_EQ(g->gauntlet_damaged, c.state == 2 ? 1u : 0u) << c.what;
    EXPECT_EQ(count_of(log, "KS Gauntlet records unreadable, leaving file intact"), c.state == 1 ? 1u : 0u) << c.what;
    EXPECT_EQ(count_of(log, "KS Gauntlet records damaged, keeping the file until a new record"), c.state == 2 ? 1u : 0u)
        << c.what;
    if (c.state == 0) {
      EXPECT_EQ(g->gauntlet_records.bastion.siege, c.text == cases[1].text ? 5184000u : 3000u) << c.what;
    }
    // Loading leaves the file at its old size in all three states.
    EXPECT_EQ(read_bytes(path).size(), c.text.size()) << c.what;
  }
  RecordsGame g;
  write_text(g.profile + ".gauntlet", gauntlet_text(good, {}, {1, 1, 1, 0}));
  // The log gives the total per kit: 3000 + 4000 + 5000, none, and 1 + 1 + 1.
  EXPECT_NE(logged([&] { game_gauntlet_records_load(g.get()); }).find("KS Gauntlet records 12000 0 3"), std::string::npos);
}

// A file cut short or with one byte changed reads leniently with bests lost or changed. It
// counts as damaged: its bytes stay until a new record, and that new record is saved with every
// best the file still held legibly (its kit's block exactly as the game writes it).
TEST(GauntletRecords, DamagedFileKeepsItsBytesAndItsLegibleBests) {
  // The numbers all differ, so each edit below hits the one record it is meant for.
  const KsRecord bastion{3000, 4000, 5000, 2}, arc{1000, 2000, 3000, 1}, brood{700, 800, 900, 3};
  const std::string text = gauntlet_text(bastion, arc, brood);
  auto changed = [&](const char* from, const char* to) { return replaced(text, from, to); };
  // A record counts only as a whole: a block with one bad or lost line is dropped, and the other
  // blocks survive. Losing just the final byte also costs brood, because a number that ends with
  // the file cannot be told from one cut short.
  struct Case {
    const char* what;
    std::string damaged;
    KsRecords legible;
  } cases[] = {
      {"cut inside brood", text.substr(0, text.find("  empress 900")), {bastion, arc, {}}},
      {"cut after a digit", text.substr(0, text.size() - 1), {bastion, arc, {}}},
      {"a digit turned into a letter", changed("storm 4000", "storm 4x00"), {{}, arc, brood}},
      {"a record's name changed", changed("arc\n", "arx\n"), {bastion, {}, brood}},
      {"a field's name changed", changed("  siege 700", "  siegx 700"), {bastion, arc, {}}},
      {"a line lost", changed("  path 1\n", ""), {bastion, {}, brood}},
  };
  for (const Case& c : cases) {
    RecordsGame g;
    const std::string path = g.profile + ".gauntlet";
    write_text(path, c.damaged);
    const std::string log = logged([&] { game_gauntlet_records_load(g.get()); });
    EXPECT_EQ(g->gauntlet_damaged, 1u) << c.what << "\n" << log;
    EXPECT_EQ(std::memcmp(&g->gauntlet_records, &c.legible, sizeof c.legible), 0) << c.what << "\n" << log;
    // A run that sets no record changes nothing on disk.
    finish_gauntlet(g.get(), 0, 9000, 9000, 9000, 0);
    // Where bastion itself was lost, even this slow run of 27000 ticks would be a new record, so
    // the check runs only when a best is left to beat.
    if (c.legible.bastion.siege) {
      game_gauntlet_record_save(g.get());
      EXPECT_EQ(g->gauntlet_new_record, 0u) << c.what;
      EXPECT_EQ(read_bytes(path).size(), c.damaged.size()) << c.what;
      // A save call away from the result screen clears the handled mark. Without it the next
      // finished run would be passed over.
      g->run.screen = SCREEN_HANGAR;
      game_gauntlet_record_save(g.get());
    }
    // A new record writes a clean file: the new best and the legible ones.
    finish_gauntlet(g.get(), 0, 100, 200, 300, 1);
    game_gauntlet_record_save(g.get());
    EXPECT_EQ(g->gauntlet_new_record, 1u) << c.what;
    // The file on disk is whole again, so the damaged flag goes with the write.
    EXPECT_EQ(g->gauntlet_damaged, 0u) << c.what;
    KsRecords want = c.legible;
    want.bastion = {100, 200, 300, 1};
    const std::vector<u8> written = read_bytes(path);
    // Compares the full text, so leftovers of the damage would show as well.
    EXPECT_EQ(std::string(written.begin(), written.end()), gauntlet_text(want.bastion, want.arc, want.brood)) << c.what;
  }
}

TEST(GauntletRecords, ResultScreenKeepsTheBestTimePerKit) {
  RecordsGame g;
  const std::string path = g.profile + ".gauntlet";
  // Only kit 1 has a best, 12000 ticks in total.
  write_text(path, gauntlet_text({}, {3000, 4000, 5000, 1}));
  game_gauntlet_records_load(g.get());
  const std::vector<u8> before = read_bytes(path);

  // A tie keeps the stored record and writes nothing.
  finish_gauntlet(g.get(), 1, 5000, 4000, 3000, 0);
  game_gauntlet_record_save(g.get());
  EXPECT_EQ(g->gauntlet_new_record, 0u);
  // The result counts as handled even when it sets no record.
  EXPECT_EQ(g->gauntlet_handled, 1u);
  // The tied run has the same splits in reverse order, so 3000 here shows that the stored record
  // stayed.
  EXPECT_EQ(g->gauntlet_records.arc.siege, 3000u);
  EXPECT_EQ(read_bytes(path), before);

  // Leaving the screen clears the flags; a shorter run replaces the record, once.
  g->run.screen = SCREEN_HANGAR;
  game_gauntlet_record_save(g.get());
  EXPECT_EQ(g->gauntlet_handled, 0u);
  // 2000 + 4000 + 5000 = 11000, which beats 12000.
  finish_gauntlet(g.get(), 1, 2000, 4000, 5000, 3);
  const std::string log = logged([&] { game_gauntlet_record_save(g.get()); });
  EXPECT_NE(log.find("KS Gauntlet record saved kit 1 ticks 11000"), std::string::npos) << log;
  EXPECT_EQ(g->gauntlet_new_record, 1u);
  const KsRecord expected{2000, 4000, 5000, 3};
  EXPECT_EQ(std::memcmp(&g->gauntlet_records.arc, &expected, sizeof expected), 0);
  const std::vector<u8> written = read_bytes(path);
  // Changes the record in memory, so a second write would show up as different bytes in the file.
  g->gauntlet_records.arc.siege = 1;
  game_gauntlet_record_save(g.get());  // handled already
  EXPECT_EQ(read_bytes(path), written);

  // A second game loads a copy of the file, which shows that the record is on disk and not only in
  // the first game's memory.
  RecordsGame reread;
  std::filesystem::copy_file(path, reread.profile + ".gauntlet");
  game_gauntlet_records_load(reread.get());
  EXPECT_EQ(std::memcmp(&reread->gauntlet_records.arc, &expected, sizeof expected), 0);

  // Kits 2 and above share the brood record; an unfinished Gauntlet records nothing.
  g->run.screen = SCREEN_HANGAR;
  game_gauntlet_record_save(g.get());
  // Kit 3 writes to brood, and its last split becomes empress.
  finish_gauntlet(g.get(), 3, 10, 20, 30, 0);
  game_gauntlet_record_save(g.get());
  EXPECT_EQ(g->gauntlet_records.brood.empress, 30u);
  g->run.screen = SCREEN_HANGAR;
  game_gauntlet_record_save(g.get());
  finish_gauntlet(g.get(), 0, 10, 20, 30, 0);
  // Has to come after finish_gauntlet, which sets the state to 3.
  g->run.results.gauntlet_state = 2;
  game_gauntlet_record_save(g.get());
  EXPECT_EQ(g->gauntlet_records.bastion.siege, 0u);
}

TEST(GauntletRecords, UnreadableOrUnwritableFileKeepsRecordsInMemory) {
  RecordsGame g;
  const std::string path = g.profile + ".gauntlet";
  const KsRecords other_version{{1, 1, 1, 0}, {}, {}};
  // A version 2 file makes the records unavailable, so a new best stays in memory and the file is
  // left alone.
  const std::string text = document("KsRecords", &other_version, 2);
  write_text(path, text);
  game_gauntlet_records_load(g.get());
  finish_gauntlet(g.get(), 0, 100, 200, 300, 0);
  game_gauntlet_record_save(g.get());
  EXPECT_EQ(g->gauntlet_new_record, 1u);
  EXPECT_EQ(g->gauntlet_records.bastion.storm, 200u);
  EXPECT_EQ(read_bytes(path).size(), text.size());

  RecordsGame w;
  game_gauntlet_records_load(w.get());  // no file: quiet
  EXPECT_EQ(w->gauntlet_unavailable, 0u);
  // A directory in the file's place makes the write fail. It is created after the load, so the
  // load still finds no file and stays quiet.
  std::filesystem::create_directory(w.profile + ".gauntlet");
  finish_gauntlet(w.get(), 2, 100, 200, 300, 0);
  std::string log = logged([&] { game_gauntlet_record_save(w.get()); });
  EXPECT_EQ(count_of(log, "KS Gauntlet personal record write failed"), 1u);
  EXPECT_EQ(w->gauntlet_unavailable, 1u);
  w->run.screen = SCREEN_HANGAR;
  game_gauntlet_record_save(w.get());
  // A faster run after the failed write, 150 ticks against 600. It is kept in memory, and the
  // failure is not logged a second time.
  finish_gauntlet(w.get(), 2, 50, 50, 50, 0);
  log = logged([&] { game_gauntlet_record_save(w.get()); });
  EXPECT_EQ(log.find("KS Gauntlet personal record write failed"), std::string::npos);
  EXPECT_EQ(w->gauntlet_records.brood.siege, 50u);
}

TEST(SurvivalBest, LoadsOnTheFirstFrameAndWritesOnlyABetterScore) {
  RecordsGame g;
  const std::string path = g.profile + ".survival";
  const KsOverrunBest stored{500};
  write_text(path, document("KsOverrunBest", &stored));
  KsRun* run = &g->run;
  // Outside Survival the update returns without marking the best as loaded, so the file is read on
  // the first Survival frame.
  game_survival_best_update(g.get());  // not Survival: nothing is read
  EXPECT_EQ(run->best.survival_best_loaded, 0u);
  run->mode = RUN_SURVIVAL;
  game_survival_best_update(g.get());
  EXPECT_EQ(run->best.survival_best_loaded, 1u);
  EXPECT_EQ(run->best.survival_best, 500u);
  const std::vector<u8> before = read_bytes(path);
  run->screen = SCREEN_RESULT;
  // A score equal to the best is no new best and writes nothing.
  run->scoring.score = 500;
  game_survival_best_update(g.get());
  EXPECT_EQ(run->best.survival_new_best, 0u);
  EXPECT_EQ(read_bytes(path), before);
  // The run is still on the same result screen. Unlike a Gauntlet result, an earlier check does
  // not block a later, higher score.
  run->scoring.score = 640;
  game_survival_best_update(g.get());
  EXPECT_EQ(run->best.survival_new_best, 1u);
  EXPECT_EQ(run->best.survival_best, 640u);
  const std::vector<u8> text = read_bytes(path);
  // Starts at 0, so the 640 below can only come from the file.
  KsOverrunBest back{0};
  u32 version = 0;
  ASSERT_EQ(qntext_read(String{(const char*)text.data(), (u32)text.size()}, type_named("KsOverrunBest"), &back,
                        &version, nullptr),
            1);
  EXPECT_EQ(back.points, 640u);
  EXPECT_EQ(version, 1u);
}

TEST(SurvivalBest, UnreadableFileOrNoProfileMakesTheBestUnavailable) {
  std::string too_long = std::string(4096, '\n');
  // One file is a byte over the size limit and the other has a version the game does not read.
  for (const std::string& text : {too_long, std::string("type KsOverrunBest\nversion 2\n---\npoints 9\n")}) {
    RecordsGame g;
    const std::string path = g.profile + ".survival";
    write_text(path, text);
    g->run.mode = RUN_SURVIVAL;
    std::string log = logged([&] { game_survival_best_update(g.get()); });
    EXPECT_EQ(count_of(log, "KS Survival record unavailable"), 1u);
    g->run.screen = SCREEN_RESULT;
    g->run.scoring.score = 10000;
    // The second call has a high score to save, yet it neither logs again nor touches the file.
    log = logged([&] { game_survival_best_update(g.get()); });
    EXPECT_EQ(log.find("KS Survival record unavailable"), std::string::npos);
    EXPECT_EQ(read_bytes(path).size(), text.size());
  }
  // Without a profile there is nowhere to keep a best, so it is marked unavailable.
  RecordsGame none(false);
  none->run.mode = RUN_SURVIVAL;
  game_survival_best_update(none.get());
  EXPECT_EQ(none->run.best.survival_best_unavailable, 1u);
}

// A Survival file that does not read cleanly to its end is damaged: logged, its bytes kept until a
// score above the best it still holds legibly, which a new best never loses.
TEST(SurvivalBest, DamagedFileKeepsItsBytesAndItsLegibleBest) {
  const KsOverrunBest stored{123456};
  const std::string text = document("KsOverrunBest", &stored);
  auto changed = [&](const char* from, const char* to) { return replaced(text, from, to); };
  // The best is the value that can still be read in full. A number broken by a space, a letter or
  // the end of the file counts as 0, never as its first digits. Unknown or repeated lines mark the
  // file as damaged but do not cost the best: with a second line of 99 it stays 123456.
  struct Case {
    const char* what;
    std::string file;
    u32 best;
    bool damaged;
  } cases[] = {
      {"clean", text, 123456, false},
      {"blank lines after it", text + "\n\n", 123456, false},
      {"a digit turned into a space", changed("123456", "12 456"), 0, true},
      {"a digit turned into a letter", changed("123456", "123x56"), 0, true},
      {"an unknown field after it", text + "bonus 7\n", 123456, true},
      {"an unknown field before it", changed("points", "bonus 7\npoints"), 123456, true},
      {"the field's name changed", changed("points", "pointz"), 0, true},
      {"cut after a digit", text.substr(0, text.size() - 2), 0, true},
      {"a second, lower line", text + "points 99\n", 123456, true},
      {"an empty file", "", 0, true},
  };
  for (const Case& c : cases) {
    RecordsGame g;
    const std::string path = g.profile + ".survival";
    write_text(path, c.file);
    KsRun* run = &g->run;
    run->mode = RUN_SURVIVAL;
    const std::string log = logged([&] { game_survival_best_update(g.get()); });
    EXPECT_EQ(run->best.survival_best, c.best) << c.what << "\n" << log;
    // Damaged is not the same as unavailable: a later new best may still be written.
    EXPECT_EQ(run->best.survival_best_unavailable, 0u) << c.what;
    EXPECT_EQ(count_of(log, "KS Survival best damaged, keeping the file until a new best"), c.damaged ? 1u : 0u)
        << c.what << "\n" << log;
    EXPECT_EQ(log.find("KS Survival record unavailable"), std::string::npos) << c.what;
    // A score that is no new best leaves the file as it was.
    run->screen = SCREEN_RESULT;
    // A tie with the best. Where nothing was legible this is a score of 0, which is no new best
    // either.
    run->scoring.score = c.best;
    game_survival_best_update(g.get());
    EXPECT_EQ(run->best.survival_new_best, 0u) << c.what;
    const std::vector<u8> kept = read_bytes(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), c.file) << c.what;
    // A new best writes a clean file with it.
    run->scoring.score = c.best + 1;
    // One point more is enough, even over a best of 0.
    game_survival_best_update(g.get());
    EXPECT_EQ(run->best.survival_new_best, 1u) << c.what;
    const KsOverrunBest next{c.best + 1};
    const std::vector<u8> written = read_bytes(path);
    // The file holds just the new best afterwards, without the unknown or repeated lines.
    EXPECT_EQ(std::string(written.begin(), written.end()), document("KsOverrunBest", &next)) << c.what;
  }
}

// Seeded damage to a records file: loading never changes the file, keeps only valid records,
// and a new record afterwards writes a file that reads back cleanly with those records.
TEST(GauntletRecords, DamagedFilesFuzz) {
  const std::string text = gauntlet_text({3000, 4000, 5000, 2}, {1000, 2000, 3000, 1}, {700, 800, 900, 3});
  // The fixed seed gives the same 200 damaged files on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(43);
  for (u32 round = 0; round < 200; round++) {
    std::string t = text;
    // One to three edits per file. The empty check is needed because a cut can leave no text, and
    // rng() % t.size() would then divide by zero.
    for (u32 n = 1 + rng() % 3; n > 0 && !t.empty(); n--) {
      const size_t at = rng() % t.size();
      // Overwrites a byte with any value, removes one, inserts one of 16 characters that suit the
      // format, or cuts the text off at that point.
      switch (rng() % 4) {
        case 0: t[at] = (char)(rng() % 256); break;
        case 1: t.erase(at, 1); break;
        case 2: t.insert(at, 1, "0123456789 \nasx-"[rng() % 16]); break;
        default: t.resize(at); break;
      }
    }
    SCOPED_TRACE(round);
    RecordsGame g;
    const std::string path = g.profile + ".gauntlet";
    write_text(path, t);
    logged([&] { game_gauntlet_records_load(g.get()); });
    const std::vector<u8> after = read_bytes(path);
    ASSERT_EQ(std::string(after.begin(), after.end()), t);
    // Copied before the save below changes the records, because the final comparison needs what
    // the load kept.
    const KsRecords held = g->gauntlet_records;
    for (const KsRecord* r : {&held.bastion, &held.arc, &held.brood}) ASSERT_TRUE(ks_record_valid(r));
    // An edit can also make the file unreadable, for example through its version. Such a file is
    // not written over, so there is nothing to read back.
    if (g->gauntlet_unavailable) continue;
    // Kit 2 with three ticks in total, far below the 2400 of the undamaged brood record.
    finish_gauntlet(g.get(), 2, 1, 1, 1, 0);
    logged([&] { game_gauntlet_record_save(g.get()); });
    RecordsGame again;
    std::filesystem::copy_file(path, again.profile + ".gauntlet");
    logged([&] { game_gauntlet_records_load(again.get()); });
    EXPECT_EQ(again->gauntlet_damaged, 0u);
    // Bastion and arc must come back exactly as the first load kept them; only brood is replaced.
    KsRecords want = held;
    want.brood = {1, 1, 1, 0};
    EXPECT_EQ(std::memcmp(&again->gauntlet_records, &want, sizeof want), 0);
  }
}
