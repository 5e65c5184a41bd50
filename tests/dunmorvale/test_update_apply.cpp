// Applying a staged build: the helper program started by the game waits for the game to go,
// copies the staged tree over the install folder and relaunches on request; and the whole road
// with the real executable against the local update service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/update/update_state.h"
#include "shell/qn_engine.h"
#include "shell_fixture.h"
#include "test_update_support.h"

using namespace updtest;

#ifdef DUNMORVALE_EXE

namespace {

// An install at build 42 with build 43 staged and the helper beside the (stand-in) game.
// The folder's name holds what a shell would act on: the helper gets its paths as arguments.
struct StagedInstall {
  TempDir dir{"ks upd $(touch pwned) `id` \"q\" 'a'&;"};
  std::string at(const std::string& rel) const { return dir / rel; }
  std::string exe() const { return at("fakegame"); }
  explicit StagedInstall(std::initializer_list<std::pair<const char*, const char*>> staged) {
    std::filesystem::copy_file(helper_exe(), at(UPDATE_HELPER_NAME));
    write_file(at("version.txt"), "42\n1.0\n");
    write_file(at("game.bin"), "old");
    chmod(at("game.bin").c_str(), 0755);
    write_file(at("keep.txt"), "mine");
    // Relaunching it records its folder and arguments.
    write_file(exe(), "#!/bin/sh\necho \"$(pwd -P) $*\" > relaunched.txt\n");
    chmod(exe().c_str(), 0755);
    for (auto& [rel, text] : staged) write_file(at(std::string("update/43/") + rel), text);
    write_file(at("update/ready.txt"), "43\n1.1\n");
  }
};

// The game's side: an update state that took over the staged build at start-up.
struct GameSide {
  KsUpdateState s{};
  explicit GameSide(const StagedInstall& install) {
    const char* argv[] = {"dunmorvale", "--update-url", "https://localhost:1/x"};
    qn_set_command_line(3, (char**)argv);
    update_init_with_exe(&s, install.exe().c_str());
    qn_set_command_line(0, nullptr);
  }
  // The game ends: its end of the pipe closes.
  void exit() {
    if (s.helper_pipe_open) close(s.helper_pipe);
    s.helper_pipe_open = 0;
  }
  ~GameSide() {
    exit();
    if (s.arena) arena_destroy(s.arena);
  }
};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST(UpdateApply, StartsOnceWaitsForTheGameThenCopies) {
  MainLane lane;
  StagedInstall install({{"version.txt", "43\n1.1\n"}, {"game.bin", "new"}, {"sub/new.txt", "fresh"}});
  GameSide game(install);
  ASSERT_EQ(game.s.phase, (u32)UPDATE_STAGED);
  std::string log = logged([&] {
    EXPECT_EQ(update_apply_helper(&game.s, 0), 1u);
    EXPECT_EQ(update_apply_helper(&game.s, 0), 1u);
  });
  EXPECT_EQ(count(log, "update: apply helper started (relaunch 0)"), 1u) << log;
  ASSERT_TRUE(wait_until([&] { return read_file(install.at("update/helper.log")).size() > 0; }));
  // While the game runs nothing is touched.
  os_sleep_us(300000);
  EXPECT_EQ(read_file(install.at("game.bin")), "old");
  EXPECT_EQ(read_file(install.at("update/helper.log")), "waiting for the game to exit\n");

  game.exit();
  auto applied = [&] { return read_file(install.at("update/helper.log")).find("build 43 applied") != std::string::npos; };
  ASSERT_TRUE(wait_until(applied)) << read_file(install.at("update/helper.log"));
  EXPECT_FALSE(exists(install.at("update/ready.txt")));
  EXPECT_FALSE(exists(install.at("update/43")));
  EXPECT_EQ(read_file(install.at("game.bin")), "new");
  EXPECT_EQ(mode_of(install.at("game.bin")), 0755u);  // a replaced file keeps its mode
  EXPECT_EQ(read_file(install.at("sub/new.txt")), "fresh");
  EXPECT_EQ(mode_of(install.at("sub/new.txt")), 0644u);  // a new one is not executable
  EXPECT_EQ(read_file(install.at("keep.txt")), "mine");  // files the build lacks stay
  EXPECT_EQ(read_file(install.at("version.txt")), "43\n1.1\n");
  EXPECT_FALSE(exists(install.at("relaunched.txt")));
  EXPECT_FALSE(exists(install.at("update/failed.txt")));
  std::string steps = read_file(install.at("update/helper.log"));
  // version.txt is the last file copied.
  EXPECT_GT(steps.find("copied version.txt"), steps.find("copied sub/new.txt")) << steps;
}

TEST(UpdateApply, AFailedCopyKeepsTheOldVersionAndTheStagedBuild) {
  MainLane lane;
  // "data/x" is a folder in the install and a file in the build: it cannot be replaced.
  StagedInstall install({{"version.txt", "43\n1.1\n"}, {"a.txt", "a"}, {"data/x", "file"}, {"z.txt", "z"}});
  write_file(install.at("data/x/inner"), "in the way");
  {
    GameSide game(install);
    ASSERT_EQ(update_apply_helper(&game.s, 1), 1u);
    game.exit();
    ASSERT_TRUE(wait_until([&] { return read_file(install.at("relaunched.txt")).find('\n') != std::string::npos; }));
  }
  EXPECT_TRUE(exists(install.at("update/failed.txt")));
  EXPECT_NE(read_file(install.at("update/failed.txt")).find("data/x"), std::string::npos);
  EXPECT_EQ(read_file(install.at("version.txt")), "42\n1.0\n");
  EXPECT_TRUE(exists(install.at("update/ready.txt")));
  EXPECT_EQ(read_file(install.at("update/43/z.txt")), "z");
  // The relaunch runs after a failure too, in the install folder with --updated.
  EXPECT_EQ(read_file(install.at("relaunched.txt")), install.dir.path + " --updated\n");

  // The next start reports it and stages the same build again.
  std::string log;
  {
    log = logged([&] {
      GameSide next(install);
      EXPECT_EQ(next.s.phase, (u32)UPDATE_STAGED);
      EXPECT_EQ(next.s.target_build, 43u);
    });
  }
  EXPECT_NE(log.find("update: the last update could not be applied; it will retry"), std::string::npos) << log;
  EXPECT_FALSE(exists(install.at("update/failed.txt")));
}

TEST(UpdateApply, RelaunchAfterSuccess) {
  MainLane lane;
  StagedInstall install({{"version.txt", "43\n1.1\n"}});
  GameSide game(install);
  ASSERT_EQ(update_apply_helper(&game.s, 1), 1u);
  game.exit();
  ASSERT_TRUE(wait_until([&] { return read_file(install.at("relaunched.txt")).find('\n') != std::string::npos; }));
  EXPECT_EQ(read_file(install.at("relaunched.txt")), install.dir.path + " --updated\n");
  EXPECT_EQ(read_file(install.at("version.txt")), "43\n1.1\n");
  EXPECT_FALSE(exists(install.at("pwned")));
  EXPECT_FALSE(exists("pwned"));
}

TEST(UpdateApply, NoHelperBesideTheGame) {
  MainLane lane;
  StagedInstall install({{"version.txt", "43\n1.1\n"}});
  std::filesystem::remove(install.at(UPDATE_HELPER_NAME));
  GameSide game(install);
  std::string log = logged([&] { EXPECT_EQ(update_apply_helper(&game.s, 0), 0u); });
  EXPECT_EQ(game.s.apply_started, 0u);
  EXPECT_NE(log.find("update: could not start"), std::string::npos) << log;
  EXPECT_NE(log.find("update: apply helper failed (relaunch 0)"), std::string::npos) << log;
}

TEST(UpdateApply, ShutdownHandsAStagedBuildOver) {
  MainLane lane;
  StagedInstall install({{"version.txt", "43\n1.1\n"}});
  GamePtr g = blank_game();
  GameSide side(install);
  g->update = side.s;
  side.s.arena = nullptr;  // the game's copy owns it now
  g->startup_log_level = log_min_level();
  auto ctx = frame_context(g.get(), 0.016f);
  app_shutdown(ctx.get());
  EXPECT_EQ(g->update.apply_started, 1u);
  close(g->update.helper_pipe);
  EXPECT_TRUE(wait_until(
      [&] { return read_file(install.at("update/helper.log")).find("build 43 applied") != std::string::npos; }, 5000));
  EXPECT_EQ(read_file(install.at("version.txt")), "43\n1.1\n");
  arena_destroy(g->update.arena);
}

// The hangar prompt's input: U, or a left click over the box, asks for a restart into the staged
// build; only a started helper may end the game (the quit request is sticky, so no helper sits
// beside this install and none starts).
TEST(UpdatePrompt, KeyOrClickOverTheBoxAsksForTheRestart) {
  MainLane lane;
  StagedInstall install({{"version.txt", "43\n1.1\n"}});
  std::filesystem::remove(install.at(UPDATE_HELPER_NAME));
  GamePtr g = blank_game();
  GameSide side(install);
  g->update = side.s;
  side.s.arena = nullptr;
  g->viewport_width = 2560;  // reference space scaled by 2
  g->viewport_height = 1440;
  struct Case {
    const char* what;
    u32 phase;
    bool key_u, click;
    f32 px, py;  // pointer in window units
    bool asks;
  } cases[] = {
      {"U in phase 6", UPDATE_STAGED, true, false, 0, 0, true},
      {"click over the box", UPDATE_STAGED, false, true, 2 * 110.0f, 2 * 250.0f, true},
      {"click beside the box", UPDATE_STAGED, false, true, 2 * 450.0f, 2 * 250.0f, false},
      {"U while downloading", UPDATE_DOWNLOADING, true, false, 0, 0, false},
      {"nothing pressed", UPDATE_STAGED, false, false, 2 * 110.0f, 2 * 250.0f, false},
  };
  for (const Case& c : cases) {
    g->update.phase = c.phase;
    memset(g->input.keys, 0, sizeof g->input.keys);
    g->input.keys[QN_KEY_U].pressed = c.key_u;
    g->input.keys[69].pressed = c.click;
    g->input.pointer_x = c.px;
    g->input.pointer_y = c.py;
    const u32 over = input_pointer_in_rect(g.get(), 100.0f, 220.0f, 330.0f, 62.0f);
    std::string log = logged([&] { update_prompt(&g->update, &g->input, over); });
    EXPECT_EQ(log.find("update: apply helper failed (relaunch 1)") != std::string::npos, c.asks) << c.what << log;
  }
  EXPECT_FALSE(qn_quit_requested());
  arena_destroy(g->update.arena);
}

// The real game in a temporary install folder against the local https service: it finds the
// newer build, downloads and stages it, and after an interrupt the helper puts it in place.
TEST(UpdateEndToEnd, DownloadStageAndApplyAfterInterrupt) {
  Service service;
  ASSERT_TRUE(service.start());
  TempDir install("ks_upd_e2e");
  TempDir appdata("ks_upd_e2e_appdata");
  std::string game = install / "dunmorvale";
  std::filesystem::copy_file(DUNMORVALE_EXE, game);
  std::filesystem::copy_file(helper_exe(), install / UPDATE_HELPER_NAME);
  write_file(install / "version.txt", "42\n1.0\n");
  std::string package = appdata / "package.zip";
  make_package(package, {{"version.txt", "43\n1.1\n"}, {"data/new.txt", "fresh"}});
  service.publish_package(package, 43, "1.1");

  std::vector<std::string> env_text;
  for (char** e = environ; *e; e++) {
    std::string v = *e;
    if (v.rfind("LOCALAPPDATA=", 0) != 0 && v.rfind("SSL_CERT_FILE=", 0) != 0) env_text.push_back(v);
  }
  env_text.push_back("LOCALAPPDATA=" + appdata.path);
  env_text.push_back("SSL_CERT_FILE=" + service.ca());  // the test CA stands in for the system's
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string url = service.base();
  // Fixed steps: the 4 s wait before the catalog check passes in game time, not in real time.
  std::vector<std::string> args = {game, "--no-gpu", "--fixed-dt", "--update-url", url, "--update-key", service.key};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (appdata / "stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, game.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  bool staged = wait_until([&] { return exists(install / "update/ready.txt"); });
  kill(pid, SIGINT);
  int status = -1;
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(staged) << read_file(appdata / "stderr.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(exists(install / "update/linux-43.zip"));
  EXPECT_TRUE(wait_until([&] { return read_file(install / "version.txt") == "43\n1.1\n"; }))
      << read_file(install / "update/helper.log");
  EXPECT_EQ(read_file(install / "data/new.txt"), "fresh");
  EXPECT_TRUE(wait_until([&] { return !exists(install / "update/43"); }));
  EXPECT_TRUE(exists(game));
  service.stop();
}

}  // namespace

#endif
