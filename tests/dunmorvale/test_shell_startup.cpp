// Start-up: the reflected types, the host schema, the state block, the run record and the
// scenario flags applied by the start-up hook.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/data/ks_types.h"
#include "engine/ecs/ecs.h"
#include "engine/core/host.h"
#include "lib/reflect.h"
#include "shell_fixture.h"
#include "support/qn_test_support.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/ks_run.h"

// The engine shell reads the app's configuration; the tests run the game's hooks with none.
extern const QnAppConfig qn_app_config = {};

namespace {

// The shape one reflected type must have; align and size are in bytes, and fields is the number of
// reflected members.
struct TypeRow {
  const char* name;
  u32 size, align, fields;
};

// Row order matters: row i is compared with entry i of the registered table, so a new or moved
// type must change in both places, along with the count of 29 used here and in the test.
const TypeRow kTypes[29] = {
    {"KsOverrunBest", 4, 4, 1},        {"KsRecord", 16, 4, 4},           {"KsRecords", 48, 4, 3},
    {"KsUpdateManifest", 920, 8, 6},   {"CameraFirstPerson", 240, 8, 51}, {"CameraFollow", 256, 8, 47},
    {"CameraOrbit", 208, 4, 30},       {"CameraShake", 12, 4, 3},        {"CameraShakeTuning", 28, 4, 7},
    {"CharacterNet", 100, 4, 14},      {"CharacterOneWay", 1, 1, 1},     {"CharacterPassThrough", 1, 1, 1},
    {"CharacterSurface", 12, 4, 1},    {"CharacterTuning", 160, 4, 40},  {"DayNightCycle", 88, 4, 17},
    {"DayNightMood", 148, 4, 13},      {"DayNightPalette", 72, 8, 2},    {"MultiplayerName", 72, 4, 3},
    {"SimRunBeatStat", 56, 4, 7},      {"SimRunReportBlobAsset", 104, 8, 6}, {"SimRunSeedStat", 56, 8, 9},
    {"StalkerSenses", 36, 4, 9},       {"StaminaTuning", 20, 4, 5},      {"SurfaceGui", 36, 4, 6},
    {"SurfaceGuiText", 88, 4, 3},      {"TestClock", 4, 4, 1},           {"WorldUi", 72, 4, 13},
    {"WorldUiLabel", 172, 4, 8},       {"WorldUiPrompt", 16, 4, 4},
};

// Looks the component up by name and reads the slot stored on hunter i's entity. It relies on a
// repeated registration giving the id the entities were built with. A missing component yields
// 0xFFFFFFFF, which equals no hunter index, so the caller's comparison fails instead of crashing.
u32 enemy_slot(KsGame* g, u32 i) {
  u64 id = ecs_component_register(g->world, sizeof(KsEnemy), 4, "KsEnemy");
  auto* e = (KsEnemy*)ecs_get_component(g->world, g->hunter_entities[i], id);
  return e ? e->slot : 0xFFFFFFFFu;
}

}  // namespace

TEST(ShellStartup, TypesAreRegisteredInTableOrderWithTheirShapes) {
  app_register_types();
  type_table_finalize();
  u32 count = 0;
  const TypeDesc* const* table = ks_type_table(&count);
  // Fatal on a mismatch, because the loop below indexes table[i] up to 28.
  ASSERT_EQ(count, 29u);
  for (u32 i = 0; i < 29; i++) {
    SCOPED_TRACE(kTypes[i].name);
    const TypeDesc* t = type_table_get(kTypes[i].name);
    ASSERT_NE(t, nullptr);
    // Compares pointers, not contents: the lookup by name and the ordered table must lead to the
    // same descriptor.
    EXPECT_EQ(t, table[i]);
    EXPECT_EQ(t->size, kTypes[i].size);
    EXPECT_EQ(t->align, kTypes[i].align);
    EXPECT_EQ(t->field_count, kTypes[i].fields);
    // Every field lies inside the record, in order, without overlap.
    u32 end = 0;
    // end is where the previous field stopped. A gap before the next field passes, since alignment
    // may need padding; a field starting before end fails.
    for (u32 f = 0; f < t->field_count; f++) {
      EXPECT_GE(t->fields[f].offset, end);
      end = t->fields[f].offset + t->fields[f].size;
    }
    // Not an equality, because a record may end in padding.
    EXPECT_LE(end, t->size);
  }
  // The sixth field starts at 912 of 920 bytes, which leaves it at most 8.
  EXPECT_EQ(type_table_get("KsUpdateManifest")->fields[5].offset, 912u);
}

TEST(ShellStartup, HostSchemaIsEmptyAndStateSizeIsTheBlock) {
  // Starts at a value other than the expected 0, so the check proves that the call wrote the
  // count. The returned pointer must be non-null even for an empty schema.
  u32 count = 99;
  EXPECT_NE(app_host_schema(&count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(app_state_size(), (u64)sizeof(KsGame));
}

TEST(ShellStartup, NoFlagsStartsInTheHangar) {
  MainLane lane;
  GamePtr g = setup_game();
  const KsRun& r = g->run;
  EXPECT_EQ(r.seed, 1781u);
  EXPECT_EQ(r.rng_a, 1781u);
  // This is the seed mixed with the constant the run-start test uses: 1781 ^ 0x91C3 = 0x06F5 ^
  // 0x91C3 = 0x9736 = 38710.
  EXPECT_EQ(r.rng_b, 38710u);
  EXPECT_EQ(r.pilot_position.x, 0.0f);
  EXPECT_EQ(r.pilot_position.y, 0.0f);
  EXPECT_EQ(r.pilot_position.z, -190.0f);
  EXPECT_EQ(r.screen, SCREEN_HANGAR);
  EXPECT_EQ(r.hull, 1000.0f);
  EXPECT_EQ(r.boost, 100.0f);
  EXPECT_EQ(r.pilot_pitch, -0.125f);
  EXPECT_EQ(r.camera_clear, 1.0f);
  EXPECT_EQ(r.camera_dist, 1.0f);
  EXPECT_EQ(r.camera_side, 1.0f);
  EXPECT_EQ(r.camera_fov, 65.0f);
  EXPECT_EQ(r.profile.magic, 0x3156534Bu);
  EXPECT_EQ(r.profile.version, 5u);
  ASSERT_EQ(g->hunter_count, 32u);
  // Slots follow spawn order, so hunter i carries slot i.
  for (u32 i = 0; i < 32; i++) EXPECT_EQ(enemy_slot(g.get(), i), i);
  EXPECT_EQ(g->scene_slot_count, 1397u);
  // The run and city resources are bound to the records in the block.
  EXPECT_EQ(ecs_resource_get(g->world, ecs_resource_find(g->world, "KsRun"))->ptr, &g->run);
  EXPECT_EQ(ecs_resource_get(g->world, ecs_resource_find(g->world, "KsCity"))->ptr, &g->city);
  // The default bindings came from the controls start-up.
  EXPECT_EQ(g->controls.keys[ACTION_FIRE], (u32)QN_KEY_MOUSE_LEFT);
  EXPECT_EQ(g->controls.settings[SETTING_DEAD_ZONE], 7);
  // The start camera looks from behind the hangar toward it.
  EXPECT_EQ(g->scene_view.camera.pos[2], -208.0f);
  EXPECT_EQ(g->scene_view.camera.fov, 63.0f);
  EXPECT_EQ(g->scene_view.camera.far_plane, 1200.0f);
}

TEST(ShellStartup, ScenarioFlags) {
  MainLane lane;
  {
    GamePtr g = setup_game({"--ks-stress"});
    EXPECT_EQ(g->hunter_count, 400u);
    // The stress run has 400 - 32 = 368 more hunters than the plain start and 1765 - 1397 = 368
    // more scene slots, one for each extra hunter.
    EXPECT_EQ(g->scene_slot_count, 1765u);
    EXPECT_EQ(g->run.pilot_position.z, -90.0f);
    EXPECT_EQ(g->run.screen, SCREEN_LIVE);
    EXPECT_EQ(enemy_slot(g.get(), 399), 399u);
  }
  {
    // The two flags combine: with --ks-hive the front starts at tick 36000, while --ks-front alone
    // starts at 18000, as the next block shows.
    GamePtr g = setup_game({"--ks-front", "--ks-hive"});
    EXPECT_EQ(g->run.boss_kind, BOSS_HIVE_FRONT);
    EXPECT_EQ(g->run.tick, 36000u);
    EXPECT_EQ(g->run.kills, 170u);
    EXPECT_EQ(g->run.stage_tick, 36000u);
    EXPECT_FLOAT_EQ(g->run.mission_time, 600.00006f);
    // Exact equality holds only if the start multiplies by the same f32 step. That constant is
    // slightly above 1/60, so 36000 ticks come to 600.00006 s and not 600.
    EXPECT_EQ(g->run.mission_time, 36000.0f * 0.016666668f);
    // The director's clock is set 5 s past the mission time.
    EXPECT_EQ(g->run.director_clock, 36000.0f * 0.016666668f + 5.0f);
    EXPECT_EQ(g->run.screen, SCREEN_LIVE);
  }
  {
    GamePtr g = setup_game({"--ks-front"});
    EXPECT_EQ(g->run.mission_time, 18000.0f * 0.016666668f);
    EXPECT_NEAR(g->run.mission_time, 300.00003f, 1e-4f);
  }
  {
    GamePtr g = setup_game({"--ks-deploy"});
    EXPECT_EQ(g->run.screen, SCREEN_LIVE);
    EXPECT_EQ(g->run.pilot_position.z, -170.0f);
  }
  {
    GamePtr g = setup_game({"--ks-yard"});
    EXPECT_EQ(g->run.screen, SCREEN_LIVE);
    EXPECT_EQ(g->run.pilot_position.x, -136.0f);
    EXPECT_EQ(g->run.pilot_yaw, KS_PI);
  }
  {
    GamePtr g = setup_game({"--ks-storm"});
    EXPECT_EQ(g->run.boss_kind, BOSS_STORM);
    EXPECT_EQ(g->run.tick, 32400u);
    EXPECT_EQ(g->run.pilot_pitch, 0.19f);
  }
  {
    // Without the offscreen guards the champion start is ignored.
    GamePtr g = setup_game({"--ks-champion"});
    EXPECT_EQ(g->run.tick, 0u);
    EXPECT_EQ(g->run.screen, SCREEN_HANGAR);
  }
  {
    GamePtr g = setup_game({"--ks-forge"});
    EXPECT_EQ(g->run.screen, SCREEN_LIVE);
    EXPECT_EQ(g->run.xp, 35u);
  }
}

TEST(ShellStartup, HarnessFlagsNeedTheirGuardsAndRanges) {
  MainLane lane;
  {
    // A review needs both guard flags as well as a number in range. An accepted one also picks the
    // study kind and goes straight to a live sortie.
    GamePtr g = setup_game({"--offscreen", "--ks-test-profile", "--ks-review", "14"});
    EXPECT_EQ(g->review_index, 14u);
    EXPECT_EQ(g->study_kind, STUDY_BOSS_HIGH);
    EXPECT_EQ(g->run.screen, SCREEN_LIVE);
  }
  // One number too high, the 0 that also stands for no review, and text that must not be read as
  // 14. Each leaves the game in the hangar as if no review had been asked for.
  for (const char* bad : {"23", "0", "x14"}) {
    GamePtr g = setup_game({"--offscreen", "--ks-test-profile", "--ks-review", bad});
    EXPECT_EQ(g->review_index, 0u) << bad;
    EXPECT_EQ(g->run.screen, SCREEN_HANGAR) << bad;
  }
  {
    GamePtr g = setup_game({"--ks-review", "3"});
    EXPECT_EQ(g->review_index, 0u);
  }
  {
    // A study is accepted with --offscreen alone, without the test profile. 13 is the highest
    // number taken; 14 below gives STUDY_NONE.
    GamePtr g = setup_game({"--offscreen", "--ks-study", "13"});
    EXPECT_EQ(g->study_kind, STUDY_SWORD);
  }
  {
    GamePtr g = setup_game({"--offscreen", "--ks-study", "14"});
    EXPECT_EQ(g->study_kind, STUDY_NONE);
  }
  {
    GamePtr g = setup_game({"--offscreen", "--ks-lens-audit", "--ks-lens-base"});
    EXPECT_EQ(g->lens_audit, 1u);
    EXPECT_EQ(g->lens_base, 1u);
  }
  {
    GamePtr g = setup_game({"--ks-lens-audit"});
    EXPECT_EQ(g->lens_audit, 0u);
  }
}

// The traces go to the per-user state folder (LOCALAPPDATA here), never into the current
// folder, which at run time is the executable's.
TEST(ShellStartup, AnExistingTimingFileTurnsTracingOff) {
  MainLane lane;
  // dir becomes the current folder and appdata the state folder. Keeping them apart lets the
  // emptiness check at the end catch a trace written to a relative path.
  TempDir dir("ks_trace"), appdata("ks_trace_state");
  ASSERT_FALSE(dir.path.empty());
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const char* saved = getenv("LOCALAPPDATA");
  // Copies the text before setenv, which may invalidate what getenv returned. After that, saved is
  // only tested for null.
  std::string saved_appdata = saved ? saved : "";
  setenv("LOCALAPPDATA", appdata.c_str(), 1);
  char exe[256];
  ASSERT_NE(os_exe_name(exe, sizeof exe), 0u);
  // The folder is named after the running executable, here the test binary, so the expected path
  // is built from os_exe_name and not from a fixed name.
  const std::string traces = appdata.path + "/" + exe + "/traces";
  {
    GamePtr g = setup_game({"--ks-frame-trace", "7", "--ks-frame-detail"});
    ASSERT_NE(g->trace_path, nullptr);
    EXPECT_EQ(std::string(g->trace_path), traces + "/ks-timing-7.bin");
    EXPECT_NE(g->trace_samples, nullptr);
    ASSERT_NE(g->trace_detail_path, nullptr);
    EXPECT_EQ(std::string(g->trace_detail_path), traces + "/ks-detail-7.bin");
    EXPECT_NE(g->trace_details, nullptr);
  }
  // An ofstream creates no folders, so this relies on the set-up above having made the traces
  // folder. The temporary closes at the end of the statement, so the file is there before the next
  // set-up.
  std::ofstream(traces + "/ks-timing-7.bin") << "x";
  {
    GamePtr g = setup_game({"--ks-frame-trace", "7"});
    ASSERT_NE(g->trace_path, nullptr);
    EXPECT_EQ(std::string(g->trace_path), traces + "/ks-timing-7.bin");
    // The path is still filled in when the file exists; the null sample buffer is what shows that
    // tracing is off.
    EXPECT_EQ(g->trace_samples, nullptr);
  }
  {
    // Trace number 0 means no trace, so not even a path is made.
    GamePtr g = setup_game({"--ks-frame-trace", "0"});
    EXPECT_EQ(g->trace_path, nullptr);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  setenv("LOCALAPPDATA", saved_appdata.c_str(), 1);
  // A variable that was absent at the start is removed again, not left set to an empty string.
  if (!saved) unsetenv("LOCALAPPDATA");
  ASSERT_EQ(chdir(old), 0);
}

TEST(ShellStartup, RunStartFillsTheProfileMembers) {
  struct Row {
    u32 frame_class;
    f32 hull, boost;
  };
  // Class 7 is unknown and gets the same hull and boost as class 0.
  const Row rows[] = {{0, 1000.0f, 100.0f}, {1, 750.0f, 130.0f}, {2, 900.0f, 110.0f}, {7, 1000.0f, 100.0f}};
  for (const Row& row : rows) {
    KsRun run;
    run_reset(&run, 5);
    // These two are set on the run, not on the profile copy, and must survive run_start.
    run.profile_dirty = 1;
    run.difficulty = 2;
    ProfileRecord p = run.profile;
    p.frame_class = row.frame_class;
    p.completed = 4;
    run_start(&run, &p, SCREEN_LIVE);
    SCOPED_TRACE(row.frame_class);
    EXPECT_EQ(run.hull, row.hull);
    EXPECT_EQ(run.max_hull, row.hull);
    EXPECT_EQ(run.boost, row.boost);
    // The seed is 4 above the 1781 of the no-flags start, the same as the completed count set
    // above. The second generator then starts at 0x06F9 ^ 0x91C3 = 38714.
    EXPECT_EQ(run.seed, 1785u);
    EXPECT_EQ(run.rng_b, 1785u ^ 0x91C3u);
    EXPECT_EQ(run.profile_dirty, 1u);
    EXPECT_EQ(run.difficulty, 2u);
    EXPECT_EQ(run.pilot_position.z, -170.0f);
  }
  KsRun run;
  run_reset(&run, 1);
  ProfileRecord p = run.profile;
  p.system = 3;
  // A bit mask, not a count: 3 has bits 0 and 1 set, so kits 0 and 1 are owned and kit 2 is not.
  p.owned_kits = 3;
  p.kit = 1;
  run_start(&run, &p, SCREEN_HANGAR);
  EXPECT_EQ(run.pilot_position.z, -190.0f);
  EXPECT_EQ(run.screen, SCREEN_HANGAR);
  EXPECT_EQ(run.swarm_core, 1u);
  EXPECT_EQ(run.storm_core, 0u);
  EXPECT_EQ(run.module_levels[7], 1u);
  EXPECT_EQ(run.module_levels[8], 0u);
  // Kit 1 carries a quarter more hull.
  EXPECT_EQ(run.kit, 1u);
  EXPECT_EQ(run.max_hull, 1250.0f);
  EXPECT_EQ(run.hull, 1250.0f);
  // A kit that is not owned is refused.
  p.kit = 2;
  // Reuses the run that just had kit 1. The refused kit falls back to kit 0, and the maximum hull
  // is worked out afresh as 1000, with nothing left of the 1250.
  run_start(&run, &p, SCREEN_LIVE);
  EXPECT_EQ(run.kit, 0u);
  EXPECT_EQ(run.max_hull, 1000.0f);
}
