// The real executable without a GPU: it starts, runs frames, and ends cleanly on an interrupt.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/qn_test_support.h"

extern char** environ;

namespace {

#ifdef DUNMORVALE_EXE
// Starts the game with the flags, lets it run, interrupts it; the exit status, -1 on a hang.
int run_and_interrupt(const std::vector<std::string>& flags, const std::string& appdata, u64 run_ms,
                      const std::string& exe = DUNMORVALE_EXE) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; e++)
    if (std::string(*e).rfind("LOCALAPPDATA=", 0) != 0) env_text.push_back(*e);
  env_text.push_back("LOCALAPPDATA=" + appdata);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {exe};
  args.insert(args.end(), flags.begin(), flags.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (appdata + "/stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -2;
  int status = 0;
  // Still running after the wait: it started and did not fail.
  if (wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, run_ms)) return -3;
  kill(pid, SIGINT);
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace

TEST(ShellExe, NoGpuRunEndsCleanlyOnInterrupt) {
#ifndef DUNMORVALE_EXE
  GTEST_SKIP() << "the executable is not part of this build";
#else
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"--no-gpu"}, std::vector<std::string>{"--no-gpu", "--ks-stress", "--ks-verbose"}}) {
    TempDir appdata("ks_exe");
    ASSERT_FALSE(appdata.path.empty());
    int code = run_and_interrupt(flags, appdata.path, 1500);
    EXPECT_EQ(code, 0) << flags.back();
    // The session log went to the per-user folder under LOCALAPPDATA.
    bool session_log = false;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(appdata.path, ec))
      if (e.path().filename().string().rfind("session_", 0) == 0) session_log = true;
    EXPECT_TRUE(session_log) << flags.back();
  }
#endif
}

// --help lists the modes, the engine's flags and the game's, and starts nothing.
TEST(ShellExe, HelpListsTheGamesFlagsToo) {
#ifndef DUNMORVALE_EXE
  GTEST_SKIP() << "the executable is not part of this build";
#else
  TempDir appdata("ks_exe");
  ASSERT_FALSE(appdata.path.empty());
  std::string cmd = "LOCALAPPDATA='" + appdata.path + "' '" DUNMORVALE_EXE "' --help --no-gpu";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string help;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) help.append(buf, n);
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* flag : {"  --offscreen ", "  --no-gpu ", "  --lanes N ", "  --fixed-dt ", "  --record-video FILE ",
                           "Game flags:\n", "  --ks-frame-trace N ", "  --ks-verbose ", "  --update-url URL "})
    EXPECT_NE(help.find(flag), std::string::npos) << flag << "\n" << help;
  // Nothing started: no session log, no folder under LOCALAPPDATA.
  EXPECT_FALSE(std::filesystem::exists(appdata.path + "/dunmorvale"));
#endif
}

// A run writes its files under the per-user folders, here LOCALAPPDATA, and nothing beside the
// executable, even though the executable's folder is the current one while it runs.
TEST(ShellExe, NothingIsWrittenBesideTheExecutable) {
#ifndef DUNMORVALE_EXE
  GTEST_SKIP() << "the executable is not part of this build";
#else
  TempDir install("ks_exe_bin"), appdata("ks_exe");
  ASSERT_FALSE(install.path.empty());
  const std::string exe = install.path + "/dunmorvale";
  std::filesystem::copy_file(DUNMORVALE_EXE, exe);
  EXPECT_EQ(run_and_interrupt({"--no-gpu", "--ks-verbose", "--ks-frame-trace", "1"}, appdata.path, 3000, exe), 0);
  std::vector<std::string> beside;
  for (auto& e : std::filesystem::recursive_directory_iterator(install.path)) beside.push_back(e.path().string());
  EXPECT_EQ(beside, std::vector<std::string>{exe});
  EXPECT_TRUE(std::filesystem::is_directory(appdata.path + "/dunmorvale/logs"));
  EXPECT_TRUE(std::filesystem::is_directory(appdata.path + "/dunmorvale/traces"));
#endif
}
