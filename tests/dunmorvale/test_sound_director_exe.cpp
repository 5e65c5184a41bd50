// The game's audio end to end: the real executable without a GPU, its mix record beside the
// profile, a loud soundtrack in its working folder, and SDL's "disk" driver writing what the
// master bus lets out, measured by sox.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_test_support.h"
#include "dunmorvale/sound/sound_director.h"
#include "support/qn_test_support.h"

extern char** environ;

namespace {

#ifdef DUNMORVALE_EXE
void write_file(const std::string& path, const std::vector<u8>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs the game in folder with the environment added, interrupts it after run_ms; the exit code.
int run_game(const std::string& folder, const std::vector<std::string>& env_add, u64 run_ms) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; e++) {
    const std::string text = *e;
    if (text.rfind("LOCALAPPDATA=", 0) != 0 && text.rfind("SDL_", 0) != 0) env_text.push_back(text);
  }
  for (const auto& e : env_add) env_text.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The game enters its own folder at start: a copy of it runs from the test's folder.
  const std::string exe = folder + "/dunmorvale";
  std::error_code ec;
  std::filesystem::copy_file(DUNMORVALE_EXE, exe, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return -4;
  std::vector<std::string> args = {exe, "--no-gpu", "--ks-verbose"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (folder + "/stdout.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (folder + "/stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -2;
  int status = 0;
  if (wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, run_ms)) return -3;
  kill(pid, SIGINT);
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 15000)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// sox's "Max level" row (overall, left, right) of raw stereo f32 at 44,100 Hz.
std::vector<double> sox_max(const std::string& file) {
  std::string cmd = "sox -t raw -e floating-point -b 32 -c 2 -r 48000 '" + file + "' -n stats 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<double> out;
  char line[512];
  const char* row = "Max level";
  while (p && fgets(line, sizeof line, p)) {
    if (strncmp(line, row, strlen(row))) continue;
    double a, b, c;
    if (sscanf(line + strlen(row), "%lf %lf %lf", &a, &b, &c) == 3) out = {a, b, c};
  }
  if (p) pclose(p);
  return out;
}
#endif

}  // namespace

TEST(SoundDirectorExe, SoundtrackPlaysThroughTheMasterBusWithinItsCeiling) {
#ifndef DUNMORVALE_EXE
  GTEST_SKIP() << "the executable is not part of this build";
#else
  TempDir folder("ks_audio_exe");
  ASSERT_FALSE(folder.path.empty());
  // Full-scale square tracks: as loud as a track can be.
  std::vector<i16> square(8000 * 6);
  for (size_t i = 0; i < square.size(); i++) square[i] = (i / 40) % 2 ? -32767 : 32767;
  const std::vector<u8> qoa = audio_test::qoa_encode(square, 1, 8000);
  for (const char* name : {"hangar", "breakthrough", "clash", "resolve"})
    write_file(folder / (std::string("assets/dunmorvale/soundtrack/") + name + ".qoa"), qoa);
  // Music at full level, night listening on, in the mix record beside the profile.
  MixRecord record{KS_MIX_MAGIC_V2, 20, 20, 18, 1, 0};
  record.check = mix_record_check_v2(&record);
  std::vector<u8> mix((const u8*)&record, (const u8*)&record + sizeof record);
  const std::string mix_path = folder / "appdata/dunmorvale/DUNMORVALE/pilot.sav.mix";
  const std::string out = folder / "mix.raw";
  write_file(mix_path, mix);

  const int code = run_game(folder.path,
                            {"LOCALAPPDATA=" + folder / "appdata", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out}, 4000);
  EXPECT_EQ(code, 0);
  // The game's lines go to the console and to its session log in the per-user folder.
  std::string log = read_text(folder / "stdout.txt") + read_text(folder / "stderr.txt");
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder / "appdata", ec))
    if (e.path().filename().string().rfind("session_", 0) == 0) log += read_text(e.path().string());
  EXPECT_NE(log.find("KS levels music 100 effects 100 voices 90 night 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("KS invalid mix"), std::string::npos) << log;
  EXPECT_EQ(log.find("KS soundtrack missing"), std::string::npos) << log;

  const std::vector<double> max = sox_max(out);
  ASSERT_EQ(max.size(), 3u) << "sox stats gave no levels";
  // The hangar fades in and is heard; nothing passes the limiter's ceiling through the output.
  EXPECT_LE(max[0], 0.95 * (0.87 * 0.89 - 0.1 * 0.89 * 0.89 * 0.89) + 1e-6);
  // The square reaches the master at cos(pi/4); night listening presses it by
  // 1.4 / (1 + 2.6 (c - 0.1)) before the output's clipper. Without the compressor it would be 0.55.
  const double c = cos(M_PI / 4);
  const double pressed = c * 1.4 / (1 + 2.6 * (c - 0.1));
  EXPECT_GT(max[0], 0.2);
  EXPECT_LE(max[0], 0.95 * (0.87 * pressed - 0.1 * pressed * pressed * pressed) + 0.005);
#endif
}
