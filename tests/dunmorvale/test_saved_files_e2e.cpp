// The real executable without a GPU over per-user files prepared by an outside writer: damaged
// or empty files give their one warning and are left byte for byte as they were; good files
// load.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/qn_test_support.h"

// Runs the real executable as a child process against save files that a Python script has just
// written, then judges it by exit code, log text and file contents. Building a Prepared does the
// work in a fixed order: write the files, snapshot their bytes, run the game, collect its log.
// Both child processes go through run_command, with LOCALAPPDATA pointed at a temporary folder so
// the player's own saves are not involved. Each test picks which file is damaged and then only
// inspects the finished Prepared.
extern char** environ;

namespace {

#if defined(DUNMORVALE_EXE) && defined(DUNMORVALE_PYTHON)

// Writes the prepared files into the game's per-user folder: a version-5 profile (optionally
// with a wrong check word), a controls record (optionally with a field of view above its
// maximum, under a correct check word) and an empty Gauntlet file.
const char* kWriter = R"PY(
import struct, sys, os
folder, bad_profile, bad_controls = sys.argv[1], sys.argv[2] == "1", sys.argv[3] == "1"
os.makedirs(folder, exist_ok=True)
def fnv(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h
words = [0x3156534B, 5, 5, 77, 1, 0, 0] + [0] * 8 + [1, 0, 0, 0, 0, 0, 0, 0]
body = struct.pack("<23I", *words)
check = fnv(body) ^ (1 if bad_profile else 0)
open(os.path.join(folder, "pilot.sav"), "wb").write(body + struct.pack("<I", check))
settings = [15, 20, 0, 0, 7, 20, 41 if bad_controls else 25, 20, 20, 20, 0, 1, 0, 2, 50, 0, 0, 4, 0, 0]
keys = [22, 18, 0, 3, 69, 70, 52, 63, 5, 17, 16, 4, 19, 2, 6, 21, 23]
pads = [17, 17, 17, 17, 7, 6, 0, 1, 2, 3, 4, 5, 12, 13, 15, 14, 11]
magic, version = 0x3150534B, 7
h = magic ^ version
for s in settings:
    h = ((h ^ (s & 0xFFFFFFFF)) * 16777619) & 0xFFFFFFFF
for k, p in zip(keys, pads):
    h = ((h ^ k) * 16777619) & 0xFFFFFFFF
    h = ((h ^ p) * 16777619) & 0xFFFFFFFF
record = struct.pack("<3I20i", magic, version, 20, *settings) + struct.pack("<I17I", 17, *keys)
record += struct.pack("<I17I", 17, *pads) + struct.pack("<I", h)
assert len(record) == 240
open(os.path.join(folder, "pilot.sav.controls"), "wb").write(record)
open(os.path.join(folder, "pilot.sav.gauntlet"), "wb").close()
)PY";

// Returns the child's exit status, 128 plus the signal number if a signal ended it (an unhandled
// SIGINT gives 130), -1 if it had to be killed, or -2 if it could not be started. With interrupt
// set, outliving run_ms is not a failure: the child gets SIGINT and a second wait in which to
// exit.
int run_command(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& err,
                u64 run_ms, bool interrupt) {
  // posix_spawn takes null-terminated arrays of mutable char pointers, so the strings are copied
  // first. The pointers refer into those copies, which must stay alive and unresized until the
  // spawn call returns.
  std::vector<char*> envp, argv;
  std::vector<std::string> env_text = env, arg_text = args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -2;
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child still runs and its pid once it is reaped, so
  // status is filled exactly when the condition becomes true.
  bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, run_ms);
  if (!ended && interrupt) {
    kill(pid, SIGINT);
    ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  }
  if (!ended) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends and reaps the child, leaving no zombie.
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Drops an inherited LOCALAPPDATA before adding the new one, because with two entries of the same
// name the child might read the wrong one.
std::vector<std::string> environment_with(const std::string& appdata) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++)
    if (std::string(*e).rfind("LOCALAPPDATA=", 0) != 0) env.push_back(*e);
  env.push_back("LOCALAPPDATA=" + appdata);
  return env;
}

std::vector<char> bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What the run logged: its session log under the data folder (standard error carries only the
// warnings).
std::string run_log(const std::string& appdata) {
  // Text from every matching file is joined, so the counts in the tests cover the whole folder. If
  // the folder cannot be opened, ec takes the error and the result is empty.
  std::string all;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(appdata, ec))
    if (e.path().filename().string().rfind("session_", 0) == 0) {
      const std::vector<char> text = bytes_of(e.path().string());
      all.append(text.begin(), text.end());
    }
  return all;
}

// Member order matters: folder is built from appdata, so appdata must be declared first. The
// entries of before match names by index, which makes before[0] the profile.
struct Prepared {
  TempDir appdata{"ks_saved"};
  std::string folder = appdata / "dunmorvale/DUNMORVALE";
  std::vector<std::string> names = {"pilot.sav", "pilot.sav.controls", "pilot.sav.gauntlet"};
  std::vector<std::vector<char>> before;
  std::string log;
  int code = -9;
  Prepared(bool bad_profile, bool bad_controls) {
    const int wrote = run_command({DUNMORVALE_PYTHON, "-c", kWriter, folder, bad_profile ? "1" : "0",
                                   bad_controls ? "1" : "0"},
                                  environment_with(appdata.path), appdata / "writer.txt", 20000, false);
    EXPECT_EQ(wrote, 0) << std::string(bytes_of(appdata / "writer.txt").data(), bytes_of(appdata / "writer.txt").size());
    // The snapshot has to come after the writer and before the game, or expect_unchanged would
    // compare the game's own output with itself.
    for (const std::string& n : names) before.push_back(bytes_of(folder + "/" + n));
    // The game is given 1.5 seconds and then SIGINT, so a code of 0 means it ended normally, not
    // by the signal.
    code = run_command({DUNMORVALE_EXE, "--no-gpu", "--ks-verbose"}, environment_with(appdata.path),
                       appdata / "stderr.txt", 1500, true);
    log = run_log(appdata.path);
  }
  void expect_unchanged() const {
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(bytes_of(folder + "/" + names[i]), before[i]) << names[i];
  }
};


#endif

}  // namespace

TEST(SavedFilesEndToEnd, DamagedControlsAndEmptyGauntletAreLeftIntact) {
#if !defined(DUNMORVALE_EXE) || !defined(DUNMORVALE_PYTHON)
  GTEST_SKIP() << "the executable or the interpreter is not part of this build";
#else
  Prepared run(false, true);
  EXPECT_EQ(run.code, 0);
  // 23 words of 4 bytes make 92, and the check word brings it to 96.
  ASSERT_EQ(run.before[0].size(), 96u);
  EXPECT_EQ(count_of(run.log, "KS invalid controls, using defaults"), 1u) << run.log;
  // An empty records file reads as damaged: kept until the player sets a new record.
  EXPECT_EQ(count_of(run.log, "KS Gauntlet records damaged, keeping the file until a new record"), 1u) << run.log;
  EXPECT_EQ(count_of(run.log, "KS profile unreadable"), 0u);
  // The outside writer's profile loaded: seed 5 + 1781, research 77.
  EXPECT_NE(run.log.find("KS profile loaded seed 1786, research 77, kit 0, pending 0"), std::string::npos) << run.log;
  // These are the defaults; the same record with a valid field of view logs FOV 80 and stick 125
  // in the other test, so the line shows which source was used.
  EXPECT_NE(run.log.find("KS pilot FOV 70 mouse 100 stick 100 slash F pad X"), std::string::npos);
  run.expect_unchanged();
#endif
}

TEST(SavedFilesEndToEnd, DamagedProfileIsLeftIntactAndGoodControlsLoad) {
#if !defined(DUNMORVALE_EXE) || !defined(DUNMORVALE_PYTHON)
  GTEST_SKIP() << "the executable or the interpreter is not part of this build";
#else
  Prepared run(true, false);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(count_of(run.log, "KS profile unreadable or incompatible, leaving file intact"), 1u) << run.log;
  // Matching only the start of the message catches any ending it might have.
  EXPECT_EQ(count_of(run.log, "KS invalid controls"), 0u) << run.log;
  // The outside writer's controls record (its own check word) loaded.
  EXPECT_NE(run.log.find("KS pilot FOV 80 mouse 100 stick 125 slash F pad X"), std::string::npos) << run.log;
  run.expect_unchanged();
#endif
}
