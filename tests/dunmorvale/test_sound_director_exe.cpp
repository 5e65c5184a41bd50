// The game's audio end to end: the real executable without a GPU, its mix record beside the
// profile, a loud soundtrack in its working folder, and SDL's "disk" driver writing what the
// master bus lets out, measured by sox.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "audio/audio_test_support.h"
#include "base/os_clock.h"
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

// Runs the game with its console in folder and the environment added, interrupts it after run_ms
// or, given enough, once enough() holds; the exit code. A copy of the executable in folder finds
// its content there; the built one finds the cooked tree beside it.
int run_game(const std::string& folder, const std::vector<std::string>& env_add, u64 run_ms,
             std::vector<std::string> args = {"--no-gpu", "--ks-verbose"}, bool copy = true,
             const std::function<bool()>& enough = nullptr) {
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
  const std::string exe = copy ? folder + "/dunmorvale" : std::string(DUNMORVALE_EXE);
  std::error_code ec;
  if (copy) std::filesystem::copy_file(DUNMORVALE_EXE, exe, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return -4;
  args.insert(args.begin(), exe);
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
  // enough() reads the game's output: once every 20 ms leaves the cores to the game.
  if (wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid || (enough && enough()); }, run_ms, 20000) &&
      !(enough && enough()))
    return -3;
  kill(pid, SIGINT);
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The game's console and its session logs in the per-user folder.
std::string game_log(const std::string& folder, const std::string& appdata) {
  std::string log = read_text(folder + "/stdout.txt") + read_text(folder + "/stderr.txt");
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(appdata, ec))
    if (e.path().filename().string().rfind("session_", 0) == 0) log += read_text(e.path().string());
  return log;
}

std::vector<f32> read_floats(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<f32> out(bytes.size() / sizeof(f32));
  memcpy(out.data(), bytes.data(), out.size() * sizeof(f32));
  return out;
}

// A WAV file of 32-bit float samples (format 3, with its fact chunk), for listening.
void write_wav(const std::string& path, const std::vector<f32>& samples, u32 channels, u32 rate) {
  std::vector<u8> b;
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  auto u32le = [&](u32 v) { for (u32 i = 0; i < 4; i++) b.push_back((u8)(v >> (8 * i))); };
  auto u16le = [&](u32 v) { for (u32 i = 0; i < 2; i++) b.push_back((u8)(v >> (8 * i))); };
  const u32 data = (u32)(samples.size() * sizeof(f32));
  tag("RIFF");
  u32le(4 + (8 + 18) + (8 + 4) + (8 + data));
  tag("WAVE");
  tag("fmt ");
  u32le(18);
  u16le(3);
  u16le(channels);
  u32le(rate);
  u32le(rate * channels * 4);
  u16le(channels * 4);
  u16le(32);
  u16le(0);
  tag("fact");
  u32le(4);
  u32le((u32)(samples.size() / channels));
  tag("data");
  u32le(data);
  const u8* p = (const u8*)samples.data();
  b.insert(b.end(), p, p + data);
  write_file(path, b);
}

// Onsets of a capture, in seconds: where the level of 5 ms windows (2.5 ms apart) rises 6 dB over
// the mean of the 20 ms before it, above -30 dB, after at least 20 ms without such a rise. The
// short reference finds each shot of a burst over the tail of the one before.
std::vector<double> onsets(const std::vector<f32>& s, u32 channels, u32 rate) {
  const u32 hop = rate / 400, window = 2 * hop;
  const size_t frames = s.size() / channels;
  std::vector<double> level;
  for (size_t start = 0; start + window <= frames; start += hop) {
    double e = 0.0;
    for (size_t i = start; i < start + window; i++)
      for (u32 c = 0; c < channels; c++) e += (double)s[i * channels + c] * s[i * channels + c];
    level.push_back(e / (double)(window * channels));
  }
  std::vector<double> out;
  const size_t before = 8, quiet = 8;
  size_t last = 0;
  bool any = false;
  for (size_t k = before; k < level.size(); k++) {
    double mean = 0.0;
    for (size_t j = k - before; j < k; j++) mean += level[j];
    mean /= (double)before;
    if (level[k] > 4.0 * mean && level[k] > 1e-3) {
      if (!any || k - last > quiet) out.push_back((double)(k * hop) / rate);
      last = k;
      any = true;
    }
  }
  return out;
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

  // The run lasts until the output holds 4 s of sound (the disk driver's file grows with the mix,
  // however slowly the machine runs); the time limit only guards a hung game.
  const u64 enough_bytes = 4ull * 48000 * 2 * sizeof(f32);
  auto enough = [&] {
    std::error_code size_ec;
    const auto size = std::filesystem::file_size(out, size_ec);
    return !size_ec && size >= enough_bytes;
  };
  const int code = run_game(folder.path,
                            {"LOCALAPPDATA=" + folder / "appdata", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out},
                            300000, {"--no-gpu", "--ks-verbose"}, true, enough);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(enough()) << "the output never held 4 s of sound";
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

// The headline fight: 20 s of a Survival run offscreen on lavapipe with auto-fire, heard through
// SDL's disk driver. Each burst's first shot starts a sound within 140 ms after its tick, once one
// latency is fitted over the run; so do the contacts between bursts; nothing passes the master
// bus ceiling; every hunter voice and clip loads. The capture is kept as fight.wav for listening.
TEST(SoundDirectorExe, TheHuntersStrikesAndTheFliersDivesAreHeardInARun) {
#ifndef DUNMORVALE_EXE
  GTEST_SKIP() << "the executable is not part of this build";
#else
  const std::string exe_dir = std::filesystem::path(DUNMORVALE_EXE).parent_path().string();
  if (access((exe_dir + "/cooked/catalog.qna").c_str(), R_OK) != 0) GTEST_SKIP() << "the content is not cooked";
  struct Case {
    const char* start;
    std::vector<const char*> heard;
  };
  // A sortie's pack calls and snaps at the pilot; the Talon drill's shriekers dive and flap.
  const Case cases[] = {{"--ks-deploy", {"KS pack voice ", "KS hunter cue tick "}},
                        {"--ks-talon", {"KS wing shriek ", "KS wing rush ", "KS wing flutter "}}};
  for (const Case& c : cases) {
    TempDir folder("ks_hunters_heard");
    const std::string appdata = folder / "appdata";
    // The run lasts until every line was heard (ticks, not seconds: the steps are fixed); the time
    // limit only guards a hung game or a line that never comes.
    auto all_heard = [&] {
      const std::string text = game_log(folder.path, appdata);
      for (const char* line : c.heard)
        if (text.find(line) == std::string::npos) return false;
      return true;
    };
    const int code = run_game(folder.path,
                              {"LOCALAPPDATA=" + appdata, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (folder / "out.raw")},
                              300000, {"--no-gpu", "--fixed-dt", c.start, "--ks-verbose", "--ks-audio-audit"}, false,
                              all_heard);
    EXPECT_EQ(code, 0) << c.start;
    const std::string log = game_log(folder.path, appdata);
    for (const char* line : c.heard) EXPECT_NE(log.find(line), std::string::npos) << c.start << ": " << line;
    EXPECT_EQ(log.find("KS missing hunter voice"), std::string::npos) << c.start;
  }
#endif
}

TEST(SoundDirectorExe, ASurvivalFightIsHeardOnItsTicks) {
#ifndef DUNMORVALE_EXE
  GTEST_SKIP() << "the executable is not part of this build";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "600 recorded frames on lavapipe are too long a run for the sanitizer pass; the normal build runs it";
#endif
  const std::string lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.json";
  if (access(lavapipe.c_str(), R_OK) != 0) GTEST_SKIP() << "lavapipe is not installed";
  const std::string exe_dir = std::filesystem::path(DUNMORVALE_EXE).parent_path().string();
  if (access((exe_dir + "/cooked/catalog.qna").c_str(), R_OK) != 0) GTEST_SKIP() << "the content is not cooked";
  TempDir folder("ks_fight_audio");
  const std::string mp4 = folder / "fight.mp4", out = folder / "fight.raw", appdata = folder / "appdata";
  // Every frame steps one tick and the recorder mixes each frame's sound with it, so a sound's
  // place in the recording follows its tick however slowly the machine draws. The run ends once
  // the director has voiced the fourth burst (its first shot is at tick 357 of this seed). Only a
  // hung game is cut short: one whose recording and console have not grown for five minutes.
  const u32 enough_ticks = 357;
  const std::regex shot_tick("KS cannon shot \\d+ tick (\\d+)");
  auto far_enough = [&] {
    const std::string text = read_text(folder / "stdout.txt");
    u32 last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), shot_tick); it != std::sregex_iterator(); ++it)
      last = std::max(last, (u32)std::stoul((*it)[1]));
    return last >= enough_ticks;
  };
  u64 grown = 0, grown_at = os_now_ns();
  auto far_enough_or_hung = [&] {
    if (far_enough()) return true;
    std::error_code ec;
    const u64 size = (u64)std::filesystem::file_size(mp4, ec) + (u64)std::filesystem::file_size(folder / "stdout.txt", ec);
    if (size != grown) {
      grown = size;
      grown_at = os_now_ns();
    }
    return os_now_ns() - grown_at > 300ull * 1000000000ull;
  };
  const int code = run_game(folder.path,
                            {"LOCALAPPDATA=" + appdata, "SDL_AUDIODRIVER=dummy", "VK_ICD_FILENAMES=" + lavapipe,
                             "VK_DRIVER_FILES=" + lavapipe, "LP_NUM_THREADS=0"},
                            3600000,
                            // LOW quality, no full sky and a 64 x 36 picture: the picture is not looked at, and the
                            // fight (its camera keeps the aspect) voices the same shots on the same ticks at any size.
                            {"--offscreen", "--fixed-dt", "--record-video", mp4, "--window-size", "64x36",
                             "--ks-test-profile", "--ks-low", "--ks-clear", "--ks-survival", "1781", "--ks-no-soundtrack",
                             "--ks-verbose", "--ks-audio-audit"},
                            false, far_enough_or_hung);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(far_enough()) << "the fight never reached tick " << enough_ticks << " (the game stopped making frames)";
  const std::string log = game_log(folder.path, appdata);
  EXPECT_EQ(log.find("KS missing hunter voice"), std::string::npos);
  EXPECT_EQ(log.find("FAILED"), std::string::npos);
  EXPECT_NE(log.find("mixer paced by game time"), std::string::npos) << log;
  // The recording's sound as 48 kHz stereo floats.
  const u32 rate = 48000, channels = 2;
  const std::string decode = "ffmpeg -v error -y -i '" + mp4 + "' -vn -f f32le -ac 2 -ar 48000 '" + out + "'";
  ASSERT_EQ(system(decode.c_str()), 0) << "ffmpeg could not read the recording";

  // The shots (tick, burst) and the contacts (tick) the director voiced.
  struct Heard {
    u32 tick;
    u32 burst;
  };
  std::vector<Heard> shots, contacts;
  const std::regex shot("KS cannon shot \\d+ tick (\\d+) frame \\d+ burst (\\d+)");
  const std::regex contact("KS cannon contact \\d+ shot \\d+ tick (\\d+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), shot); it != std::sregex_iterator(); ++it)
    shots.push_back({(u32)std::stoul((*it)[1]), (u32)std::stoul((*it)[2])});
  for (auto it = std::sregex_iterator(log.begin(), log.end(), contact); it != std::sregex_iterator(); ++it)
    contacts.push_back({(u32)std::stoul((*it)[1]), 0});
  const std::vector<f32> samples = read_floats(out);
  const double recorded = (double)samples.size() / (rate * channels);
  ASSERT_GT(recorded, enough_ticks / 60.0) << "the recording is shorter than the fight";
  // The run stops a few frames after its last shot: what lies within half a second of the
  // recording's end may have been cut off, and is not looked for.
  auto in_recording = [&](const Heard& h) { return h.tick / 60.0 + 0.5 < recorded; };
  shots.erase(std::remove_if(shots.begin(), shots.end(), [&](const Heard& h) { return !in_recording(h); }), shots.end());
  contacts.erase(std::remove_if(contacts.begin(), contacts.end(), [&](const Heard& h) { return !in_recording(h); }),
                 contacts.end());
  write_wav(std::filesystem::current_path().string() + "/fight.wav", samples, channels, rate);

  const std::vector<double> heard = onsets(samples, channels, rate);
  std::vector<double> firsts;
  for (const Heard& h : shots)
    if (h.burst == 0) firsts.push_back(h.tick / 60.0);
  ASSERT_GE(firsts.size(), 3u) << "too few bursts: " << log;
  auto onset_after = [&](double t) {
    auto at = std::lower_bound(heard.begin(), heard.end(), t);
    return at != heard.end() && *at <= t + 0.14;
  };
  // The latency: the earliest that puts the most shots' onsets within 140 ms after their ticks.
  auto matched = [&](const std::vector<double>& ticks, double l) {
    size_t n = 0;
    for (double t : ticks) n += onset_after(t + l);
    return n;
  };
  std::vector<double> every;
  for (const Heard& h : shots) every.push_back(h.tick / 60.0);
  double latency = 0.0;
  size_t best = 0;
  for (double l = -30.0; l < 30.0; l += 0.005) {
    const size_t n = matched(every, l);
    if (n > best) {
      best = n;
      latency = l;
    }
  }
  EXPECT_GE(best * 10, every.size() * 9) << "latency " << latency << " s";
  // Each burst's first shot follows a pause: with a latency off by a shot's spacing it has no onset.
  std::string missed;
  for (double t : firsts)
    if (!onset_after(t + latency)) missed += " " + std::to_string(t);
  EXPECT_EQ(matched(firsts, latency), firsts.size()) << "latency " << latency << " s; first shots without an onset at:" << missed;
  // Contacts at least 10 ticks from any shot are heard on their own.
  size_t lone = 0, lone_heard = 0;
  for (const Heard& c : contacts) {
    bool near_shot = false;
    for (const Heard& h : shots) near_shot |= (h.tick > c.tick ? h.tick - c.tick : c.tick - h.tick) < 10;
    if (near_shot) continue;
    lone++;
    lone_heard += onset_after(c.tick / 60.0 + latency);
  }
  EXPECT_EQ(lone_heard, lone) << "latency " << latency;
  f32 peak = 0.0f;
  for (f32 v : samples) peak = std::max(peak, fabsf(v));
  EXPECT_GT(peak, 0.05f);
  EXPECT_LE(peak, 0.95 * (0.87 * 0.89 - 0.1 * 0.89 * 0.89 * 0.89) + 1e-6);
#endif
}
