// The real executable on the engine with a GPU device (lavapipe, validation on): offscreen for a
// number of frames, and in its window under a private X server until the window is closed. The
// waits count the frames the game reports having finished; a wall-clock limit of minutes only
// stops a run that hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>

// The X server helpers start whatever program they are given; here it is the game.
#define QN_TEST_APP_PATH DUNMORVALE_EXE
#include "dunmorvale/game/harness.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/model_table.h"
#include "scene_fixture.h"
#include "shell/shell_test_util.h"
#include "shell_fixture.h"

namespace {

const std::vector<std::pair<std::string, std::string>> kLavapipe = {
    {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json"},
    {"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.json"},
    {"QN_GPU_VALIDATION", "1"},
    // Rasterised on the submitting thread: the runs go side by side with other tests on every
    // processor, where rasteriser threads of their own cost more processor time than they save.
    {"LP_NUM_THREADS", "0"},
    // A frame on a busy machine can keep a lane from its barrier for longer than the game's
    // ten-second watchdog, which would end the run; a hung lane is still caught after ten minutes.
    {"QN_WATCHDOG_S", "600"},
};

// The limit for any one wait without progress: a wait gives up only when the game has logged
// nothing new (no frame, no line) for this long, so a slow machine only makes it longer; only a
// hung game reaches it.
constexpr u64 kHangMs = 10 * 60 * 1000;

// One run of the game with a fresh LOCALAPPDATA: what it printed and its session log.
struct GameRun {
  TempDir appdata{"ks_gpu"};
  pid_t pid = 0;
  int exit_code = -1;  // -1: killed or ended by a signal
  std::string console, log;
  // Off: the run has no frame trace (and so no frame lines to count).
  bool traced = true;

  // The game runs with its frame trace and detail, which log every frame it finishes after the
  // first ready frame with its number (a slow one, over 40 ms, with its times), verbose so that a
  // window run keeps its info lines too. Each run gets its own trace number, since an existing
  // trace file turns tracing off.
  void start(std::vector<std::string> flags, const std::vector<std::pair<std::string, std::string>>& env) {
    static u32 trace_number = 0;
    if (traced) flags.insert(flags.end(), {"--ks-verbose", "--ks-frame-trace", std::to_string(++trace_number), "--ks-frame-detail"});
    const std::string console_path = appdata.path + "/console.txt";
    pid = fork();
    if (pid == 0) {
      int fd = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("LOCALAPPDATA", appdata.path.c_str(), 1);
      unsetenv("QN_LANES");
      for (auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
      std::vector<char*> argv = {(char*)DUNMORVALE_EXE};
      for (auto& f : flags) argv.push_back((char*)f.c_str());
      argv.push_back(nullptr);
      execv(DUNMORVALE_EXE, argv.data());
      _exit(127);
    }
  }
  bool reaped = false;

  bool exited(int wait_ms) {
    if (reaped) return true;
    int status = 0;
    bool done = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, (u64)wait_ms);
    if (done) exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    reaped = done;
    return done;
  }
  // Lets the game finish `frames` more frames, then interrupts it (as Ctrl+C does) unless it
  // ended already; the game ends after its frame.
  void finish(u32 frames) {
    wait_for_frames(frames);
    end(SIGINT);
  }
  // Sends the signal unless the game ended already and waits for the end; kills a hung game.
  void end(int sig) {
    if (!exited(0)) {
      kill(pid, sig);
      if (!exited((int)kHangMs)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        reaped = true;
      }
    }
    read_output();
  }
  // The newest frame number the game logged as finished; 0 before any.
  u32 last_frame() {
    read_output();
    static const std::regex finished("KS (?:slow )?frame (\\d+) ");
    u32 newest = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), finished); it != std::sregex_iterator(); ++it)
      newest = std::max(newest, (u32)std::stoul((*it)[1]));
    return newest;
  }
  // Waits until the game has finished `frames` more frames, or ended; the hang guard stops a game
  // that stopped drawing. A traced run first waits for the frame after the first ready frame to
  // start: the ready frame can take many seconds while a cold driver compiles its programs, and
  // it logs no frame line.
  void wait_for_frames(u32 frames) {
    if (traced) wait_for_log("KS loading submission to first update us");
    const u32 from = last_frame();
    u64 start = os_now_ns();
    for (u32 seen = from; !exited(0) && seen < from + frames && os_now_ns() - start < kHangMs * 1000000ull;) {
      usleep(20 * 1000);
      const u32 newest = last_frame();
      if (newest != seen) start = os_now_ns();
      seen = newest;
    }
  }
  // Waits until the session log holds text (or the game ended); false when it never came, or
  // when the game logged nothing new for wait_ms.
  bool wait_for_log(const std::string& text, u64 wait_ms = kHangMs) {
    return wait_for_log_match([&] { return logged(text); }, wait_ms);
  }
  template <typename Seen>
  bool wait_for_log_match(Seen seen_in_log, u64 wait_ms) {
    bool seen = false;
    u64 start = os_now_ns();
    size_t logged_bytes = 0;
    for (;;) {
      read_output();
      seen = seen_in_log();
      if (log.size() + console.size() != logged_bytes) start = os_now_ns();
      logged_bytes = log.size() + console.size();
      if (seen || exited(0) || os_now_ns() - start > wait_ms * 1000000ull) break;
      usleep(20 * 1000);
    }
    return seen;
  }
  void read_output() {
    std::ifstream c(appdata.path + "/console.txt");
    std::stringstream cs;
    cs << c.rdbuf();
    console = cs.str();
    log.clear();
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(appdata.path + "/dunmorvale/logs", ec)) {
      std::ifstream f(e.path());
      std::stringstream text;
      text << f.rdbuf();
      log += text.str();
    }
  }
  bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
};

bool lavapipe_present() { return access("/usr/share/vulkan/icd.d/lvp_icd.json", R_OK) == 0; }

// What a recorded run needs and this machine lacks (lavapipe, ffmpeg to decode it), or null.
const char* recording_tool_missing() {
  if (!lavapipe_present()) return "lavapipe";
  if (system("ffmpeg -version > /dev/null 2>&1") != 0) return "ffmpeg";
  return nullptr;
}

// A window test needs lavapipe, xdotool and a display: starts Xvfb into `display` and `xvfb`, or
// skips the test.
#define SKIP_WITHOUT_XVFB_WINDOW(display, xvfb)                                                 \
  if (!lavapipe_present()) GTEST_SKIP() << "lavapipe is not installed";                        \
  if (find_on_path("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";             \
  std::string display;                                                                        \
  pid_t xvfb = xvfb_start(&display);                                                          \
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed or did not start"

// The drawn-frames summary: frames after the first ready frame and how many were drawn.
bool drawn_frames(const std::string& log, long* after_ready, long* drawn) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex("KS renderer: (\\d+) frames after the first ready frame, (\\d+) of them drawn")))
    return false;
  *after_ready = std::stol(m[1]);
  *drawn = std::stol(m[2]);
  return true;
}

// The validation layer is there and says nothing.
void expect_gpu_quiet(const GameRun& run) {
  for (const char* noise : {"VUID", "Validation", "validation error", "validation layer is missing"})
    EXPECT_EQ(run.log.find(noise), std::string::npos) << noise << "\n" << run.log;
}

}  // namespace

TEST(GameOnGpu, OffscreenRunCreatesTheServicesAndDrawsEveryReadyFrame) {
  if (!lavapipe_present()) GTEST_SKIP() << "lavapipe is not installed";
  GameRun run;
  run.start({"--offscreen", "--window-size", "320x180"}, kLavapipe);
  // Frames after the first ready frame, however long start-up took.
  EXPECT_TRUE(run.wait_for_log("KS models: ")) << "no first ready frame";
  run.finish(30);
  ASSERT_EQ(run.exit_code, 0) << run.console << run.log;
  EXPECT_TRUE(run.logged("KS asset system created")) << run.log;
  EXPECT_TRUE(std::regex_search(run.log, std::regex("KS renderer_init: 1 sample\\(s\\), 129 lights, shadows 1 \\((768|1024|2048) "
                                                     "texels\\), bloom 1, depth of field 1, god rays 1, screen-space "
                                                     "reflections 1, G-buffer 1, ambient occlusion 1, render scale")))
      << run.log;
  // A fresh start (no saved settings) on the software device finds its tier and starts at LOW.
  EXPECT_TRUE(run.logged("renderer quality: the device's level low (adapter '")) << run.log;
  EXPECT_TRUE(run.logged("', tier 1, type 3,")) << run.log;
  EXPECT_TRUE(run.logged("KS video LOW shadow 768")) << run.log;
  // The temporal resolve reprojects along the motion the renderer draws for the game's models.
  EXPECT_TRUE(run.logged(", motion vectors 1")) << run.log;
  EXPECT_TRUE(run.logged("renderer: motion vectors drawn into its own ")) << run.log;
  EXPECT_TRUE(run.logged("KS UI created (4096 glyphs), font family ashwick/fonts/rajdhani/rajdhani.qnt requested"))
      << run.log;
  // Every local light of the look reaches the renderer's light grid.
  EXPECT_TRUE(run.logged("KS world look: 128 local lights made of 128 (32 street lamps)")) << run.log;
  EXPECT_EQ(run.log.find("the light is dropped"), std::string::npos) << run.log;
  // With the models uploaded the renderer is found to hold every scene slot live at once.
  EXPECT_TRUE(run.logged("transparent draws: room for every scene slot live at once")) << run.log;
  // The build cooked the content beside the executable: every model, sheet and the font family
  // load; no read of them fails.
  auto read_failures = [&](const std::string& cooked) {
    const std::string line = "file read error for asset: cooked/" + cooked + " ";
    size_t n = 0;
    for (size_t at = run.log.find(line); at != std::string::npos; at = run.log.find(line, at + 1)) n++;
    return n;
  };
  for (u32 i = 0; i < KS_MODEL_COUNT; i++) {
    const std::string name = model_table_name(i);
    EXPECT_EQ(read_failures("dunmorvale/" + name + "/" + name + ".qna"), 0u) << name;
  }
  for (const char* texture : {"dunmorvale/directives/cards", "dunmorvale/crew", "dunmorvale/gauntlet/bosses",
                              "dunmorvale/blueprints/modules"})
    EXPECT_EQ(read_failures(std::string(texture) + ".qna"), 0u) << texture;
  EXPECT_TRUE(run.logged("KS models: 201 of 201 loaded, 0 failed; 201 uploaded")) << run.log;
  EXPECT_TRUE(run.logged("KS start-up assets: 4 of 4 interface sheets made; font family ready, occlusion material ready"))
      << run.log;
  // The models draw with the game's cooked materials: the 29 palette materials the models name
  // (of the 30 opaque sources) are made once each.
  EXPECT_TRUE(run.logged(" uploaded, 29 materials made from their cooked blobs")) << run.log;
  EXPECT_EQ(run.log.find("dependency failed"), std::string::npos) << run.log;
  long after_ready = 0, drawn = 0;
  ASSERT_TRUE(drawn_frames(run.log, &after_ready, &drawn)) << run.log;
  EXPECT_GT(after_ready, 0);
  EXPECT_EQ(drawn, after_ready);
  expect_gpu_quiet(run);
  // What the game and its renderer made is destroyed before the device goes: the device's leak
  // report at exit names nothing.
  EXPECT_EQ(run.log.find("leaked"), std::string::npos) << run.log;
}

// Started below full scale, the G-buffer look resolves at the output size in its temporal
// upscaler, and the game asks the renderer for no spatial upscaler it would refuse.
TEST(GameOnGpu, ARunStartedBelowFullScaleUpscalesInItsTemporalResolveAlone) {
  if (!lavapipe_present()) GTEST_SKIP() << "lavapipe is not installed";
  GameRun run;
  run.start({"--offscreen", "--window-size", "320x180", "--ks-test-profile", "1", "--ks-low", "--ks-fixed75"}, kLavapipe);
  EXPECT_TRUE(run.wait_for_log("KS models: ", kHangMs)) << "no first ready frame";
  run.finish(5);
  ASSERT_EQ(run.exit_code, 0) << run.console << run.log;
  EXPECT_TRUE(run.logged("render scale 0.75")) << run.log;
  EXPECT_TRUE(run.logged("taau: software desktop upscaler 240x135 -> 320x180")) << run.log;
  EXPECT_EQ(run.log.find("renderer_set_spatial_upscaler"), std::string::npos) << run.log;
}

// A traced run logs, on the frame after the first ready frame, the time from the ready frame's
// submission to that frame's start, and on no later frame (five are run).
TEST(GameOnGpu, TracedOffscreenRunLogsTheLoadingSubmissionTime) {
  if (!lavapipe_present()) GTEST_SKIP() << "lavapipe is not installed";
  GameRun run;
  run.start({"--offscreen", "--window-size", "320x180"}, kLavapipe);
  EXPECT_TRUE(run.wait_for_log("KS models: ", kHangMs)) << "no first ready frame";
  run.finish(5);
  ASSERT_EQ(run.exit_code, 0) << run.console << run.log;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.log, m, std::regex("KS loading submission to first update us (\\d+)\n"))) << run.log;
  EXPECT_GT(std::stol(m[1]), 0);
  size_t n = 0;
  for (size_t at = run.log.find("KS loading submission"); at != std::string::npos; at = run.log.find("KS loading submission", at + 1)) n++;
  EXPECT_EQ(n, 1u);

  // Untraced, the loading line is not written.
  GameRun plain;
  plain.traced = false;
  plain.start({"--offscreen", "--window-size", "320x180", "--ks-verbose"}, kLavapipe);
  EXPECT_TRUE(plain.wait_for_log("KS models: ", kHangMs)) << "no first ready frame";
  plain.end(SIGINT);
  ASSERT_EQ(plain.exit_code, 0) << plain.console << plain.log;
  EXPECT_FALSE(plain.logged("KS loading submission to first update us")) << plain.log;
}

// The first run on a fresh machine: the driver's shader cache off and the game's pipeline cache
// empty, so the first ready frame's pipelines are compiled by the driver while the GPU runs that
// frame. An interrupt then (once the frame's assets are made: the compiles are under way) is seen by
// the next frame, which waits for the GPU and gives up instead of drawing; the game writes its
// closing lines and its session log, does not wait for the driver's compiles, and ends with 0.
TEST(GameOnGpu, AnInterruptWhileTheColdFirstFrameCompilesEndsTheRunWithItsClosingLines) {
  if (!lavapipe_present()) GTEST_SKIP() << "lavapipe is not installed";
  GameRun run;
  auto env = kLavapipe;
  env.push_back({"MESA_SHADER_CACHE_DISABLE", "true"});
  run.start({"--offscreen"}, env);
  ASSERT_TRUE(run.wait_for_log("KS start-up assets: ")) << run.console << run.log;
  run.end(SIGINT);
  EXPECT_EQ(run.exit_code, 0) << run.console << run.log;
  EXPECT_TRUE(run.logged("quit while the frame waited for the GPU: the run ends before drawing it")) << run.log;
  EXPECT_TRUE(run.logged("KS summary: stayed on the hangar for ")) << run.log;
  long after_ready = 0, drawn = 0;
  EXPECT_TRUE(drawn_frames(run.log, &after_ready, &drawn)) << run.log;
  // The frame that gave up is not one of them.
  EXPECT_EQ(after_ready, 0) << run.log;
  // The shutdown did not wait for the driver: the GPU still ran the first frame's compiles.
  EXPECT_TRUE(run.logged("the GPU queue is still busy")) << run.log;
  EXPECT_TRUE(run.logged("left to the end of the process")) << run.log;
  EXPECT_EQ(run.log.find("gpu wait deadline"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("device lost"), std::string::npos) << run.log;
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(run.appdata.path + "/qn/crashes/pending", ec) || ec) << "a crash record was written";
  expect_gpu_quiet(run);
}

namespace {

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool request_close(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(d, window, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return ok != 0;
}

// The id of the visible window titled DUNMORVALE, as xdotool finds it; empty when none.
std::string find_game_window(const std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    setenv("DISPLAY", display.c_str(), 1);
    execlp("xdotool", "xdotool", "search", "--onlyvisible", "--name", "^DUNMORVALE$", (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out.substr(0, out.find('\n'));
}

// Starts the game in a 320 x 180 window on the display, without sound; its window id, or empty
// when no window came.
std::string open_small_window(GameRun* run, const std::string& display) {
  auto env = kLavapipe;
  env.push_back({"DISPLAY", display});
  env.push_back({"SDL_AUDIODRIVER", "dummy"});
  run->start({"--window-size", "320x180"}, env);
  std::string window;
  // Each look starts xdotool: one every 20 ms leaves the cores to the starting game.
  wait_until([&] { return !(window = find_game_window(display)).empty() || run->exited(0); }, kHangMs, 20000);
  return window;
}

}  // namespace

TEST(GameOnGpu, WindowUnderXvfbPresentsUntilItIsClosed) {
  SKIP_WITHOUT_XVFB_WINDOW(display, xvfb);
  GameRun run;
  const std::string window = open_small_window(&run, display);
  if (window.empty()) {
    run.end(SIGKILL);
    xvfb_stop(xvfb);
    FAIL() << "no window titled DUNMORVALE (game exit code " << run.exit_code << ")\n" << run.console << run.log;
  }
  // Frames go on being drawn and presented while the window is open.
  EXPECT_TRUE(run.wait_for_log("KS models: ")) << "no first ready frame";
  run.wait_for_frames(30);
  EXPECT_TRUE(request_close(display, std::stoul(window)));
  bool ended = run.exited((int)kHangMs);
  if (!ended) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, nullptr, 0);
  }
  run.read_output();
  xvfb_stop(xvfb);
  ASSERT_TRUE(ended) << "closing the window did not end the game\n" << run.log;
  EXPECT_EQ(run.exit_code, 0) << run.console << run.log;
  long after_ready = 0, drawn = 0;
  ASSERT_TRUE(drawn_frames(run.log, &after_ready, &drawn)) << run.log;
  EXPECT_GT(after_ready, 0);
  EXPECT_EQ(drawn, after_ready);
}

// A player's window run (no developer flag): the console shows no start-up INFO lines, the
// session log keeps them, and shutdown's summary reaches the console.
TEST(GameOnGpu, APlayersConsoleShowsWarningsAndErrorsUntilShutdown) {
  SKIP_WITHOUT_XVFB_WINDOW(display, xvfb);
  GameRun run;
  run.traced = false;
  const std::string window = open_small_window(&run, display);
  const bool ready = !window.empty() && run.wait_for_log("KS models: ");
  if (!window.empty()) request_close(display, std::stoul(window));
  run.end(SIGINT);
  xvfb_stop(xvfb);
  ASSERT_TRUE(ready) << "no first ready frame\n" << run.console << run.log;
  EXPECT_EQ(run.exit_code, 0) << run.console;
  for (const char* line : {"Starting with ", "Vulkan: device ready", "KS models: "}) {
    EXPECT_EQ(run.console.find(line), std::string::npos) << line << "\n" << run.console;
    EXPECT_NE(run.log.find(line), std::string::npos) << line;
  }
  EXPECT_NE(run.console.find("frames after the first ready frame"), std::string::npos) << run.console;
}

namespace {

// ffmpeg's decoding of one frame, chosen by the input arguments, as rgb24 pixels; empty when it
// cannot be decoded at the expected size.
std::vector<u8> decoded_rgb(const std::string& input, const std::string& raw, u32 bytes) {
  const std::string cmd = "ffmpeg -v error " + input + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -y '" + raw + "'";
  if (system(cmd.c_str()) != 0) return {};
  std::ifstream f(raw, std::ios::binary);
  std::vector<u8> px((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (px.size() != bytes) px.clear();
  return px;
}

// The last frame of a recording.
std::vector<u8> last_frame_rgb(const std::string& mp4, const std::string& raw, u32 bytes) {
  return decoded_rgb("-sseof -0.5 -i '" + mp4 + "' -update 1", raw, bytes);
}

// Frame n of a recording, as ffmpeg's input arguments.
std::string frame_input(const std::string& mp4, u32 n) {
  return "-i '" + mp4 + "' -vf 'select=eq(n\\," + std::to_string(n) + ")' -vsync 0";
}

}  // namespace

// A fresh start (an empty font cache) on the hangar: each of the first ten recorded frames, and a
// later one, shows the whole menu text. The oracle is the layout's place of each text at 1280 x
// 720 (the reference size): the title's cyan second line, its light first line, the highlighted
// row's dark label on its cyan box and the light labels of the other four rows each cover a good
// share of their band, in font 0 or in the family; the panel right of the short labels stays
// dark, so the bright pixels are text and not the scene behind.
TEST(GameOnGpu, AFreshStartShowsTheWholeMenuTextFromItsFirstFrame) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the menu's pixels are checked in the normal build";
#endif
  if (const char* missing = recording_tool_missing()) GTEST_SKIP() << missing << " is not installed";
  GameRun run;
  const std::string mp4 = run.appdata.path + "/hangar.mp4";
  run.start({"--offscreen", "--window-size", "1280x720", "--record-video", mp4, "--record-video-no-audio"}, kLavapipe);
  EXPECT_TRUE(run.wait_for_log("KS models: ")) << "no first ready frame";
  // The recording is written in fragments: the run goes on, ten frames at a time, until its
  // twenty-first frame can be decoded.
  const u32 W = 1280, H = 720, kLater = 20;
  const std::string probe = run.appdata.path + "/probe.rgb";
  bool decoded = false;
  step_until([&] { return decoded || run.exited(0); },
             [&] {
               run.wait_for_frames(10);
               decoded = !decoded_rgb(frame_input(mp4, kLater), probe, W * H * 3).empty();
             },
             "the recording's twenty-first frame", kHangMs);
  run.finish(1);
  ASSERT_EQ(run.exit_code, 0) << run.console << run.log;
  expect_gpu_quiet(run);
  EXPECT_FALSE(run.logged("font runtime: loaded cache")) << "the font cache was not empty";
  struct Band {
    const char* what;
    u32 x0, x1, y0, y1;
    int kind;  // 0 light text, 1 cyan text, 2 dark text
    bool text;  // false: a band that text never covers
  };
  // The menu (type 1, five rows) at x = 0.071 W, y = H/2 + 18, pitch 51, labels at (x + 18,
  // y + 10) at size 21; the title's lines at (x - 7, b - 7) and (x - 7, b + 92) at size 112 with
  // b = H/2 - 248.
  const Band bands[] = {{"DUNMO", 84, 400, 125, 215, 0, true},        {"RVALE", 84, 400, 224, 314, 1, true},
                        {"CAMPAIGN", 109, 199, 390, 410, 2, true},     {"RAIDS & CHALLENGES", 109, 199, 441, 461, 0, true},
                        {"HANGAR", 109, 199, 492, 512, 0, true},       {"SETTINGS", 109, 199, 543, 563, 0, true},
                        {"QUIT", 109, 199, 594, 614, 0, true},         {"HANGAR's panel", 240, 330, 492, 512, 0, false},
                        {"SETTINGS's panel", 240, 330, 543, 563, 0, false}, {"QUIT's panel", 240, 330, 594, 614, 0, false}};
  auto covered = [&](const std::vector<u8>& px, const Band& b) {
    u32 n = 0;
    for (u32 y = b.y0; y < b.y1; y++)
      for (u32 x = b.x0; x < b.x1; x++) {
        const u8* p = &px[(y * W + x) * 3];
        const bool light = p[0] > 170 && p[1] > 170 && p[2] > 170;
        const bool cyan = p[1] > 170 && p[2] > 170 && p[0] < 130;
        const bool dark = p[0] < 90 && p[1] < 90 && p[2] < 90;
        n += b.kind == 0 ? light : b.kind == 1 ? cyan : dark;
      }
    return (f64)n / (f64)((b.x1 - b.x0) * (b.y1 - b.y0));
  };
  for (u32 n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, kLater}) {
    const std::vector<u8> px = decoded_rgb(frame_input(mp4, n), run.appdata.path + "/frame.rgb", W * H * 3);
    ASSERT_FALSE(px.empty()) << "frame " << n << " of the recording";
    if (getenv("QN_SAVE_FRAMES"))
      (void)!system(("ffmpeg -v error " + frame_input(mp4, n) + " -frames:v 1 -y hangar_" + std::to_string(n) + ".png").c_str());
    for (const Band& b : bands) {
      const f64 share = covered(px, b);
      if (b.text)
        EXPECT_GT(share, 0.05) << b.what << " in frame " << n;
      else
        EXPECT_LT(share, 0.01) << b.what << " in frame " << n;
    }
  }
}

TEST(GameOnGpu, RecordedSortieShowsTheMissionHud) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build makes the HUD font's first glyphs too slowly for the recorded seconds; the "
                  "picture is checked in the normal build";
#endif
  if (const char* missing = recording_tool_missing()) GTEST_SKIP() << missing << " is not installed";
  GameRun run;
  const std::string mp4 = run.appdata.path + "/sortie.mp4";
  run.start({"--offscreen", "--fixed-dt", "--ks-deploy", "--window-size", "1280x720", "--record-video", mp4}, kLavapipe);
  EXPECT_TRUE(run.wait_for_log("KS models: ")) << "no first ready frame";
  const u32 W = 1280, H = 720;
  // "HULL" in cyan at (38, H − 91): pixels of it that are cyan.
  auto hull_label = [&](const std::vector<u8>& px) {
    u32 cyan = 0;
    for (u32 y = H - 90; y < H - 76; y++)
      for (u32 x = 38; x < 80; x++) {
        const u8* p = &px[(y * W + x) * 3];
        if (p[1] > 170 && p[2] > 170 && p[0] < 130) cyan++;
      }
    return cyan;
  };
  // The HUD's glyph cells are generated on the lanes while the frames go on, so the first text
  // shows some frames into the sortie. The recording is written in fragments: its newest frame is
  // looked at every 20 frames until the label shows, then the sortie runs ten frames more and its
  // last frame is looked at.
  const std::string probe = run.appdata.path + "/probe.rgb";
  bool shown = false;
  step_until([&] { return shown || run.exited(0); },
             [&] {
               run.wait_for_frames(20);
               const std::vector<u8> seen = last_frame_rgb(mp4, probe, W * H * 3);
               shown = !seen.empty() && hull_label(seen) > 10;
             },
             "the hull label in the recording", kHangMs);
  run.finish(10);
  ASSERT_EQ(run.exit_code, 0) << run.console << run.log;
  expect_gpu_quiet(run);
  const std::vector<u8> px = last_frame_rgb(mp4, run.appdata.path + "/last.rgb", W * H * 3);
  ASSERT_FALSE(px.empty()) << run.log;
  if (getenv("QN_SAVE_FRAMES"))
    (void)!system(("ffmpeg -v error -sseof -0.5 -i '" + mp4 + "' -update 1 -frames:v 1 -y hud_sortie.png").c_str());
  auto at = [&](u32 x, u32 y) { return &px[(y * W + x) * 3]; };
  auto near = [](const u8* p, int r, int g, int b) { return abs(p[0] - r) < 28 && abs(p[1] - g) < 28 && abs(p[2] - b) < 28; };
  // The hull bar (38..268 at H − 68..H − 64) starts in the text colour; its dividers are darker.
  EXPECT_TRUE(near(at(50, H - 66), 222, 236, 244)) << (int)at(50, H - 66)[0] << " " << (int)at(50, H - 66)[1];
  EXPECT_LT(at(85, H - 66)[0], 150);
  EXPECT_GT(hull_label(px), 10u);
  // The objective banner's panel at the top centre is drawn over the dark scene, its heading light.
  u32 light = 0;
  for (u32 y = 31; y < 47; y++)
    for (u32 x = 640 - 180; x < 640 - 60; x++)
      if (at(x, y)[0] > 180 && at(x, y)[1] > 180) light++;
  EXPECT_GT(light, 10u);
}

namespace {

f64 mean_luminance(const std::vector<u8>& px) {
  f64 sum = 0;
  for (size_t i = 0; i + 2 < px.size(); i += 3) sum += 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2];
  return px.empty() ? 0.0 : sum / (f64)(px.size() / 3);
}

}  // namespace

namespace {

// Runs xdotool with the arguments on the display; true when it succeeded.
bool xdo(const std::string& display, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv = {(char*)"xdotool"};
    for (auto& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execvp("xdotool", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A key held briefly and let go. The window's frames wait on the X server's presents and are
// too short to be logged, so the hold cannot count them; it stays under the server's auto-repeat
// delay, and a tap that changed nothing is sent again.
void tap(const std::string& display, const char* key) {
  xdo(display, {"keydown", key});
  usleep(200 * 1000);
  xdo(display, {"keyup", key});
}

// A pixel of the X server's screen as (r, g, b), read back from the server by ffmpeg's screen
// grabber; (-1, -1, -1) when it cannot.
struct Rgb {
  int r, g, b;
};
Rgb screen_pixel(const std::string& display, int x, int y) {
  const std::string cmd = "ffmpeg -v error -f x11grab -video_size 1x1 -i " + display + "+" + std::to_string(x) + "," +
                          std::to_string(y) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return {-1, -1, -1};
  unsigned char px[3];
  const size_t n = fread(px, 1, 3, f);
  pclose(f);
  if (n != 3) return {-1, -1, -1};
  return Rgb{px[0], px[1], px[2]};
}
std::ostream& operator<<(std::ostream& o, Rgb p) { return o << "(" << p.r << ", " << p.g << ", " << p.b << ")"; }
bool cyan(Rgb p) { return abs(p.r - 60) < 30 && abs(p.g - 226) < 30 && abs(p.b - 241) < 30; }
bool dark(Rgb p) { return p.r >= 0 && p.g < 120 && p.b < 120; }
// Waits for the pixel to pass the test while the game finishes 30 frames (or, should the game
// stop logging frames, until the hang guard). The pixel is grabbed every 20 ms: what is looked for
// stays on screen once drawn, and a grab without a pause would take a core from the game.
bool pixel_becomes(GameRun& run, const std::string& display, int x, int y, bool (*test)(Rgb)) {
  const u32 until = run.last_frame() + 30;
  u32 seen = until - 30;
  u64 last_change = os_now_ns();
  while (!test(screen_pixel(display, x, y))) {
    const u32 newest = run.last_frame();
    if (newest != seen) last_change = os_now_ns();
    seen = newest;
    if (run.exited(0) || seen >= until || os_now_ns() - last_change > kHangMs * 1000000ull) return test(screen_pixel(display, x, y));
    usleep(20 * 1000);
  }
  return true;
}
// A key tap whose effect shows at a pixel. A tap the loaded server never delivered changes
// nothing on screen for 30 frames: only then is it sent again (three tries).
bool tap_until(GameRun& run, const std::string& display, const char* key, int x, int y, bool (*test)(Rgb)) {
  for (u32 i = 0; i < 3; i++) {
    tap(display, key);
    if (pixel_becomes(run, display, x, y, test)) return true;
  }
  return false;
}

// The one file of the run's data folder whose name ends in the suffix; empty when none.
std::string data_file(const std::string& folder, const std::string& suffix) {
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
    const std::string p = e.path().string();
    if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) return p;
  }
  return "";
}

std::vector<char> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One window run under the display: started, its window found and the hangar drawn.
struct WindowRun {
  GameRun run;
  std::string window;
  bool ready = false;
  WindowRun(const std::string& display, const std::string& appdata) {
    // The runs share one data folder, which the test keeps.
    std::filesystem::remove(run.appdata.path);
    run.appdata.path = appdata;
    auto env = kLavapipe;
    env.push_back({"DISPLAY", display});
    env.push_back({"SDL_AUDIODRIVER", "dummy"});
    run.start({"--window-size", "1280x720"}, env);
    wait_until([&] { return !(window = find_game_window(display)).empty() || run.exited(0); }, kHangMs, 20000);
    if (window.empty()) {
      // The failure then shows why the game made no window.
      run.read_output();
      return;
    }
    xdo(display, {"mousemove", "1270", "10"});
    // The first ready frame, then frames for the HUD font's first glyphs.
    ready = run.wait_for_log("KS models: ");
    run.wait_for_frames(30);
    xdo(display, {"windowfocus", window});
  }
  ~WindowRun() {
    if (!run.reaped) close("");
    run.appdata.path.clear();
  }
  void close(const std::string& display) {
    // A closed window ends the game; only a game that was not asked, or did not end, is interrupted.
    if (!window.empty() && !display.empty() && request_close(display, std::stoul(window))) run.exited((int)kHangMs);
    run.end(SIGINT);
  }
};

}  // namespace

TEST(GameOnGpu, HangarMenuAndSettingsUnderXvfb) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer build draws too slowly for the key timing of this test";
#endif
  if (!lavapipe_present()) GTEST_SKIP() << "lavapipe is not installed";
  if (find_on_path("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  if (system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  std::string display;
  pid_t xvfb = xvfb_start(&display, "1280x720x24");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed or did not start";
  TempDir folder{"ks_hangar"};
  {
    WindowRun w(display, folder.path);
    ASSERT_TRUE(w.ready) << w.run.console << w.run.log;
    // The first menu row (0.071 W, H/2 + 18, 419, 47) is highlighted, the second dark.
    const int x = (int)(0.071f * 1280) + 300, row0 = 378 + 5, row1 = 378 + 51 + 5, bar = (int)(0.055f * 1280) + 2;
    EXPECT_TRUE(pixel_becomes(w.run, display, x, row0, cyan)) << screen_pixel(display, x, row0);
    EXPECT_TRUE(dark(screen_pixel(display, x, row1))) << screen_pixel(display, x, row1);
    if (getenv("QN_SAVE_FRAMES"))
      (void)!system(("ffmpeg -v error -f x11grab -video_size 1280x720 -i " + display + " -frames:v 1 -y hangar_menu.png").c_str());
    // Down moves the highlight.
    EXPECT_TRUE(tap_until(w.run, display, "Down", x, row1, cyan));
    EXPECT_TRUE(dark(screen_pixel(display, x, row0)));
    // M opens the settings: the cyan bar down the panel's left edge at 0.055 W.
    EXPECT_FALSE(cyan(screen_pixel(display, bar, 600)));
    EXPECT_TRUE(tap_until(w.run, display, "m", bar, 600, cyan));
    if (getenv("QN_SAVE_FRAMES"))
      (void)!system(("ffmpeg -v error -f x11grab -video_size 1280x720 -i " + display + " -frames:v 1 -y settings_screen.png").c_str());
    // Tab to PILOT (its tab box turns cyan); Right raises Mouse sensitivity from 15 to 16, which
    // fills its bar and moves its knob past X + 395 (row top + 23); Escape closes.
    EXPECT_TRUE(tap_until(w.run, display, "Tab", bar - 2 + 22 + 128 + 80, 360 - 231 + 20, cyan));
    EXPECT_TRUE(tap_until(w.run, display, "Right", bar - 2 + 395, 360 - 169 + 23, cyan));
    EXPECT_TRUE(tap_until(w.run, display, "Escape", bar, 600, [](Rgb p) { return p.r >= 0 && !cyan(p); }));
    w.close(display);
  }
  const std::string controls = data_file(folder.path, ".controls");
  ASSERT_FALSE(controls.empty());
  std::vector<char> bytes = file_bytes(controls);
  ASSERT_EQ(bytes.size(), 240u);
  ControlsRecord saved;
  memcpy(&saved, bytes.data(), sizeof saved);
  // One Right from 15: 16, or 17 when a frame on the loaded server outlasted the key's hold past
  // the 0.36 s repeat delay.
  EXPECT_TRUE(saved.settings[0] == 16 || saved.settings[0] == 17) << saved.settings[0];
  EXPECT_EQ(controls_record_valid(&saved), 1u);
  {
    // The next start reads it back. The pilot's records are read at start-up, before anything is
    // drawn: this start is one without a GPU (and so without a window), ended once it has read them.
    GameRun run;
    std::filesystem::remove(run.appdata.path);
    run.appdata.path = folder.path;
    run.traced = false;
    run.start({"--no-gpu", "--ks-verbose"}, {{"SDL_AUDIODRIVER", "dummy"}});
    // The logs folder holds the first start's session log too: this start's line is the second.
    auto pilot_lines = [&] {
      size_t n = 0;
      for (size_t at = run.log.find("KS pilot FOV "); at != std::string::npos; at = run.log.find("KS pilot FOV ", at + 1)) n++;
      return n;
    };
    EXPECT_TRUE(run.wait_for_log_match([&] { return pilot_lines() >= 2; }, kHangMs)) << run.console << run.log;
    run.end(SIGINT);
    run.appdata.path.clear();
    const std::string line = "KS pilot FOV 70 mouse " + std::to_string((saved.settings[0] + 5) * 5) + " ";
    EXPECT_TRUE(run.logged(line)) << run.log;
  }
  // A record with a wrong check word: one warning, and the same bytes after opening and closing
  // the settings.
  saved.check ^= 0x01010101u;
  {
    std::ofstream f(controls, std::ios::binary | std::ios::trunc);
    f.write((const char*)&saved, sizeof saved);
  }
  bytes = file_bytes(controls);
  for (auto& e : std::filesystem::directory_iterator(folder.path + "/dunmorvale/logs")) std::filesystem::remove(e.path());
  {
    WindowRun w(display, folder.path);
    ASSERT_TRUE(w.ready) << w.run.console << w.run.log;
    const int bar = (int)(0.055f * 1280) + 2;
    EXPECT_TRUE(tap_until(w.run, display, "m", bar, 600, cyan));
    EXPECT_TRUE(tap_until(w.run, display, "Escape", bar, 600, [](Rgb p) { return p.r >= 0 && !cyan(p); }));
    w.close(display);
    size_t warns = 0;
    for (size_t at = w.run.log.find("KS invalid controls, using defaults"); at != std::string::npos;
         at = w.run.log.find("KS invalid controls, using defaults", at + 1))
      warns++;
    EXPECT_EQ(warns, 1u) << w.run.log;
  }
  EXPECT_EQ(file_bytes(controls), bytes);
  xvfb_stop(xvfb);
}

namespace {

// Frame n of a recording as rgb24 pixels; empty when it cannot be decoded.
std::vector<u8> frame_rgb(const std::string& mp4, u32 n, const std::string& raw, u32 bytes) {
  return decoded_rgb(frame_input(mp4, n), raw, bytes);
}

// The frames a recording holds so far (its fragments are readable while it grows).
u32 recorded_frames(const std::string& mp4) {
  const std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
                          mp4 + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  unsigned n = 0;
  if (fscanf(p, "%u", &n) != 1) n = 0;
  pclose(p);
  return n;
}

// A flame's colour: bright red-orange to yellow-orange (not the sun's white-yellow haze).
bool flame_pixel(const u8* p) { return p[0] >= 170 && p[1] >= 0.25f * p[0] && p[1] <= 0.8f * p[0] && p[2] <= 0.55f * p[1]; }

// Where a city fire shows in a frame of a sortie: its projected point and the pixels of a few
// metres at its distance.
struct FireOnScreen {
  u32 fire;
  f32 x, y, metre;
};

// The city fires a deployed sortie with no input shows at each given tick, near enough to the
// camera (100 m) to be resolved in a W × H frame: the simulation and the scene's camera are run
// here as the game runs them, and the fires in front of the camera are projected.
std::vector<std::vector<FireOnScreen>> near_city_fires(const std::vector<u32>& ticks, u32 W, u32 H) {
  static const f32 kFires[8][3] = {{-36, 12, -154}, {63, 19, -75}, {-63, 26, 55},   {36, 22, 132},
                                   {-145, 21, -84}, {-40, 48, 185}, {51, 47, 132}, {-156, 45, -86}};
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  const KsControls none{};
  std::vector<std::vector<FireOnScreen>> out;
  for (u32 t : ticks) {
    while (g->run.tick < t) {
      replay_tick(g.get(), none, nullptr);
      g->frame_steps = 1;
      g->step_alpha = 1.0f;
      scene_build(SceneView(g.get()));
    }
    camera_rebuild(&g->scene_view.camera, W, H);
    const vec3 eye = g->run.camera.camera_eye, aim = g->run.gun.aim_dir;
    std::vector<FireOnScreen> shown;
    for (u32 k = 0; k < 8; k++) {
      const vec3 P{kFires[k][0], kFires[k][1], kFires[k][2]};
      const f32 d = length(P - eye);
      if (dot(P - eye, aim) < 0.0f || d > 100.0f) continue;
      f32 at[2];
      camera_world_to_screen(g->scene_view.camera.view_proj, kFires[k], (f32)W, (f32)H, at);
      if (at[0] < 0.0f || at[0] >= (f32)W || at[1] < 0.0f || at[1] >= (f32)H) continue;
      const f32 metre = (f32)H / (2.0f * tanf(0.5f * g->scene_view.camera.fov * KS_PI / 180.0f) * d);
      shown.push_back(FireOnScreen{k, at[0], at[1], metre});
    }
    out.push_back(shown);
  }
  return out;
}

// Every frame of a recording as rgb24 pixels, one frame after another (ffmpeg decodes them);
// empty when it cannot.
std::vector<u8> all_frames_rgb(const std::string& mp4, const std::string& raw) {
  const std::string cmd = "ffmpeg -v error -i '" + mp4 + "' -f rawvideo -pix_fmt rgb24 -y '" + raw + "'";
  if (system(cmd.c_str()) != 0) return {};
  std::ifstream f(raw, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// Three fixed-step sorties at 320 × 180 recorded side by side, each looked at for what it shows:
// the player's start on this device (its level, LOW on lavapipe) on four lanes and on one, and a
// test profile at HIGH. With fixed steps, frame n of every clip shows the same moment.
// - The street burns: the frames at 2 s and 4 s show flame-coloured particles where the city
//   fires near the camera project (the camera worked out from the same simulation).
// - One lane and four draw the same picture: the encoder turns the same pictures into the same
//   stream, and what it is left to smooth are single levels on a few pixels, so a frame may differ
//   by little on average and by more than 16 levels on at most 1% of its values. A picture that
//   followed lane or compile timing (a feature starting a frame later on one run) differs by tens
//   of levels on whole regions.
// - LOW lights the city as HIGH does, more cheaply: the same frame is as bright within a factor
//   of two. Half a second in, both have settled to within a few per cent of their brightness at
//   one and a half (HIGH's picture darkens over its first frames). The runs are traced with
//   details, which time every pass on the GPU.
TEST(GameOnGpu, FixedStepSortiesShowFiresTheSamePictureOnAnyLanesAndLightAtLow) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "three recorded sorties are too slow under a sanitizer; the normal build runs them";
#endif
  if (const char* missing = recording_tool_missing()) GTEST_SKIP() << missing << " is not installed";
  constexpr u32 W = 320, H = 180, kSameFrames = 120, kLitFrame = 30;
  const std::vector<u32> fire_frames = {120, 240};
  enum { FOUR, ONE, HIGH_RUN };
  GameRun runs[3];
  const char* names[3] = {"four lanes", "one lane", "HIGH"};
  const std::vector<std::string> extra[3] = {{"--lanes", "4"}, {"--lanes", "1"}, {"--ks-test-profile"}};
  // Each run goes on until its clip holds the frames looked at in it.
  const u32 needed[3] = {fire_frames.back() + 10, kSameFrames + 10, kLitFrame + 10};
  std::string mp4[3];
  for (u32 i = 0; i < 3; i++) {
    mp4[i] = runs[i].appdata.path + "/sortie.mp4";
    std::vector<std::string> flags = {"--offscreen", "--fixed-dt", "--ks-deploy", "--window-size", "320x180",
                                      "--record-video", mp4[i], "--record-video-size", "320x180",
                                      "--record-video-no-audio"};
    flags.insert(flags.end(), extra[i].begin(), extra[i].end());
    runs[i].start(flags, kLavapipe);
  }
  for (GameRun& run : runs) EXPECT_TRUE(run.wait_for_log("KS models: ")) << "no first ready frame";
  // The recordings are written in fragments, readable while they grow; the shortest ends first.
  for (u32 i : {HIGH_RUN, ONE, FOUR}) {
    step_until([&] { return runs[i].exited(0) || recorded_frames(mp4[i]) >= needed[i]; },
               [&] { runs[i].wait_for_frames(10); }, "the recording's frames", kHangMs);
    runs[i].end(SIGINT);
  }
  for (u32 i = 0; i < 3; i++) {
    ASSERT_EQ(runs[i].exit_code, 0) << names[i] << "\n" << runs[i].console << runs[i].log;
    expect_gpu_quiet(runs[i]);
  }
  ASSERT_TRUE(runs[FOUR].logged("lanes: 4 (--lanes)")) << runs[FOUR].log;
  ASSERT_TRUE(runs[ONE].logged("lanes: 1 (--lanes)")) << runs[ONE].log;
  EXPECT_TRUE(runs[FOUR].logged("KS video LOW")) << runs[FOUR].log;
  EXPECT_TRUE(runs[HIGH_RUN].logged("KS video HIGH")) << runs[HIGH_RUN].log;

  {
    SCOPED_TRACE("the street fires");
    const auto fires = near_city_fires(fire_frames, W, H);
    for (size_t f = 0; f < fire_frames.size(); f++) {
      SCOPED_TRACE(testing::Message() << "frame " << fire_frames[f]);
      const std::vector<u8> px = frame_rgb(mp4[FOUR], fire_frames[f], runs[FOUR].appdata.path + "/frame.rgb", W * H * 3);
      ASSERT_FALSE(px.empty()) << recorded_frames(mp4[FOUR]) << " frames recorded";
      if (getenv("QN_SAVE_FRAMES"))
        (void)!system(("ffmpeg -v error " + frame_input(mp4[FOUR], fire_frames[f]) + " -frames:v 1 -y street_" +
                       std::to_string(fire_frames[f]) + ".png")
                          .c_str());
      ASSERT_FALSE(fires[f].empty()) << "a city fire is near the camera";
      for (const FireOnScreen& fire : fires[f]) {
        // The flames rise from the point: a box 6 m wide, from 1.5 m below to 6 m above it.
        const f32 m = std::max(fire.metre, 0.7f);
        u32 lit = 0;
        for (i32 y = (i32)(fire.y - 6.0f * m); y <= (i32)(fire.y + 1.5f * m); y++)
          for (i32 x = (i32)(fire.x - 3.0f * m); x <= (i32)(fire.x + 3.0f * m); x++)
            if (x >= 0 && y >= 0 && x < (i32)W && y < (i32)H && flame_pixel(&px[((u32)y * W + (u32)x) * 3])) lit++;
        EXPECT_GE(lit, 5u) << "city fire " << fire.fire << " at " << fire.x << ", " << fire.y;
      }
    }
  }

  {
    SCOPED_TRACE("one lane and four");
    std::vector<u8> px[2];
    for (u32 i : {FOUR, ONE}) {
      px[i] = all_frames_rgb(mp4[i], runs[i].appdata.path + "/sortie.rgb");
      ASSERT_GE(px[i].size(), (size_t)W * H * 3 * kSameFrames) << names[i] << "\n" << runs[i].log;
    }
    const size_t frame = (size_t)W * H * 3;
    for (u32 f = 0; f < kSameFrames; f++) {
      u64 sum = 0;
      u32 far = 0;
      for (size_t k = f * frame; k < (f + 1) * frame; k++) {
        const int d = abs((int)px[FOUR][k] - (int)px[ONE][k]);
        sum += (u64)d;
        far += d > 16;
      }
      EXPECT_LT((double)sum / (double)frame, 4.0) << "frame " << f;
      EXPECT_LE(far, frame / 100) << "frame " << f << ": " << far << " values differ by more than 16 levels";
    }
  }

  {
    SCOPED_TRACE("LOW lit like HIGH");
    const std::vector<u8> low = frame_rgb(mp4[FOUR], kLitFrame, runs[FOUR].appdata.path + "/low.rgb", W * H * 3);
    const std::vector<u8> high = frame_rgb(mp4[HIGH_RUN], kLitFrame, runs[HIGH_RUN].appdata.path + "/high.rgb", W * H * 3);
    ASSERT_FALSE(low.empty() || high.empty()) << runs[FOUR].log << runs[HIGH_RUN].log;
    if (getenv("QN_SAVE_FRAMES"))
      for (u32 i : {FOUR, HIGH_RUN})
        (void)!system(("ffmpeg -v error " + frame_input(mp4[i], kLitFrame) + " -frames:v 1 -y " +
                       (i == FOUR ? "low_city.png" : "high_city.png"))
                          .c_str());
    // The detail trace timed each pass and feature on the GPU and wrote the table beside it (the
    // frame's first ones: past the GPU layer's timers a frame's last scopes go untimed).
    for (const char* pass : {"g.prepass", "g.opaque", "f.qn_shadows", "f.qn_clouds"})
      EXPECT_TRUE(std::regex_search(runs[HIGH_RUN].log,
                                    std::regex(std::string("KS GPU pass ") + pass + " mean [0-9.]+ ms max")))
          << pass << "\n" << runs[HIGH_RUN].log;
    const f64 l = mean_luminance(low), h = mean_luminance(high);
    EXPECT_GT(h, 8.0) << "the HIGH frame is black";
    EXPECT_GT(l, 0.5 * h) << "LOW " << l << " HIGH " << h;
    EXPECT_LT(l, 2.0 * h) << "LOW " << l << " HIGH " << h;
  }
}

// The long play's short form: the scripted pilot picks the campaign sortie on the hangar and flies
// the first three minutes of stage time through the game's input, six ticks a frame (the most the
// frame driver runs in one frame; every tick still runs) at LOW quality, drawing one frame in four
// (every frame still steps the game), on 1 and on 4 lanes. Both end their play with the same tick
// and position to the bit, with no assert, no refusal of the renderer and no validation message.
TEST(GameOnGpu, LongPlayFliesTheCampaignsFirstMinutesAlikeOnOneAndFourLanes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "three minutes of play are too slow under a sanitizer; the normal build runs them";
#endif
  if (!lavapipe_present()) GTEST_SKIP() << "lavapipe is not installed";
  GameRun runs[2];
  const char* lanes[2] = {"1", "4"};
  for (u32 i = 0; i < 2; i++) {
    runs[i].traced = false;
    runs[i].start({"--offscreen", "--window-size", "320x180", "--fixed-dt", "--ks-test-profile", "1", "--lanes", lanes[i],
                   "--ks-low", "--ks-long-play", "180", "--ks-long-play-ticks", "6", "--draw-every", "4"},
                  kLavapipe);
  }
  const std::regex end("KS long play end: ([^;]*); ([0-9.]+) s of stage time in ([0-9]+) sorties.*final tick ([0-9]+) position .*"
                       "\\(bits ([0-9a-fx]+) ([0-9a-fx]+) ([0-9a-fx]+)\\)");
  std::string finals[2];
  for (u32 i = 0; i < 2; i++) {
    SCOPED_TRACE(testing::Message() << lanes[i] << " lanes");
    GameRun& run = runs[i];
    EXPECT_TRUE(run.wait_for_log("KS long play end")) << run.console << run.log;
    // The game quits on its own after the play's last line.
    EXPECT_TRUE(run.exited((int)kHangMs));
    run.end(SIGKILL);
    ASSERT_EQ(run.exit_code, 0) << run.console << run.log;
    expect_gpu_quiet(run);
    EXPECT_EQ(run.log.find("assert triggered"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("refused"), std::string::npos) << run.log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.log, m, end)) << run.log;
    EXPECT_EQ(m[1].str(), "stage time played") << run.log;
    EXPECT_GE(std::stod(m[2]), 180.0);
    finals[i] = m[4].str() + " " + m[5].str() + " " + m[6].str() + " " + m[7].str();
    // The pilot fought: the siege's stage line counts its kills.
    std::smatch s;
    ASSERT_TRUE(std::regex_search(run.log, s, std::regex("KS long play stage siege sortie 1: .* kills ([0-9]+),"))) << run.log;
    EXPECT_GT(std::stoul(s[1]), 0ul) << run.log;
    // It took a field refit through the offer screen's menu input.
    EXPECT_TRUE(run.logged("KS rank 2 module ")) << run.log;
    // One frame in four was drawn: frames 0, 4, 8... (the first ready frame falls anywhere).
    long after_ready = 0, drawn = 0;
    ASSERT_TRUE(drawn_frames(run.log, &after_ready, &drawn)) << run.log;
    EXPECT_GE(drawn, after_ready / 4) << run.log;
    EXPECT_LE(drawn, after_ready / 4 + 1) << run.log;
  }
  EXPECT_EQ(finals[0], finals[1]) << "the final tick and position differ between 1 and 4 lanes";
}
