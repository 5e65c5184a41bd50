// Window mode when no GPU device can be created, end to end under a private X server: the game
// window opens at the requested size (or its screen tile), the error box then waits for the
// user, and once it is dismissed, or Ctrl+C or a termination signal comes while it waits, the
// process ends with exit code 1 without starting the app.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <iostream>
#include <string>
#include <vector>

#include "shell/linux_window.h"
#include "shell_test_util.h"
#include "support/test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kFailureLine[] = ": qn_init: no GPU device could be created; exiting\n";
// The test app's configuration names no title, so the engine's default one is used.
const char kWindowName[] = "QN";
const char kBoxName[] = "QN cannot start";

// Runs an X client with DISPLAY set and returns its standard output, or nothing when it failed
// or outlived timeout_ms (it is then killed).
bool run_x_tool(const std::string& display, const std::vector<std::string>& args, u64 timeout_ms,
                std::string* out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return false;
  }
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  std::string text;
  int status = 0;
  bool exited = false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exited && Clock::now() < deadline) {
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    exited = waitpid(pid, &status, WNOHANG) == pid;
    if (!exited) usleep(5000);
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(pipe_fds[0]);
    return false;
  }
  char buf[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  close(pipe_fds[0]);
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The mapped top-level windows whose name is exactly name. Names are compared here rather than
// by the tool's own name search, which misses windows that carry only UTF-8 names.
std::vector<std::string> windows_named(const std::string& display, const std::string& name) {
  std::vector<std::string> found;
  std::string ids;
  if (!run_x_tool(display, {"xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--class", ".*"}, kHangGuardMs, &ids))
    return found;
  std::istringstream lines(ids);
  for (std::string id; std::getline(lines, id);) {
    if (id.empty()) continue;
    std::string got;
    if (run_x_tool(display, {"xdotool", "getwindowname", id}, kHangGuardMs, &got) && got == name + "\n") found.push_back(id);
  }
  return found;
}

struct Geometry {
  long x = -1, y = -1, w = -1, h = -1;
};

long shell_value(const std::string& text, const std::string& key) {
  size_t at = text.find(key + "=");
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return -1;
  return strtol(text.c_str() + at + key.size() + 1, nullptr, 10);
}

bool window_geometry(const std::string& display, const std::string& id, Geometry* g) {
  std::string text;
  if (!run_x_tool(display, {"xdotool", "getwindowgeometry", "--shell", id}, kHangGuardMs, &text)) return false;
  g->x = shell_value(text, "X");
  g->y = shell_value(text, "Y");
  g->w = shell_value(text, "WIDTH");
  g->h = shell_value(text, "HEIGHT");
  return true;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  bool tiled;  // right half of the screen (tile 1,0,2,1) in place of the requested size
  int answer;  // the signal that answers the box, or 0 for its Return key
  bool saved;  // a window.dat of a 640 x 480 window is in place: the requested size wins over it
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WindowGpuFailure : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (find_on_path("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    if (find_on_path("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_ = xvfb_start(&display_);
    ASSERT_NE(xvfb_, 0) << "Xvfb did not start";
    ASSERT_FALSE(tmp_.path.empty());
  }

  void TearDown() override {
    if (app_ > 0) {
      kill(app_, SIGKILL);
      waitpid(app_, nullptr, 0);
    }
    // The error box may live in a process of its own; the server going away ends it.
    xvfb_stop(xvfb_);
  }

  // The placement an earlier run saved: a 640 x 480 window at 100, 80.
  void save_placement() {
    std::error_code ec;
    std::filesystem::create_directories(dir_ + "/local/qn_test_app", ec);
    WindowPlacement p = {};
    p.length = WINDOW_PLACEMENT_LENGTH;
    p.show = WINDOW_SHOW_NORMAL;
    p.normal = {100, 80, 740, 560};
    u8 bytes[WINDOW_DAT_BYTES];
    window_placement_encode(&p, bytes);
    FILE* f = fopen((dir_ + "/local/qn_test_app/window.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite(bytes, 1, sizeof bytes, f), sizeof bytes);
    fclose(f);
  }

  void start_app(const std::vector<std::string>& args) {
    std::string console = dir_ + "/console.txt";
    std::string local = dir_ + "/local";
    std::string hooks = dir_ + "/hooks.txt";
    app_ = fork();
    if (app_ == 0) {
      int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("LOCALAPPDATA", local.c_str(), 1);
      setenv("QN_TEST_APP_LOG", hooks.c_str(), 1);
      unsetenv("QN_LANES");
      for (auto& kv : kNoGpuDriverEnv) setenv(kv.first.c_str(), kv.second.c_str(), 1);
#ifdef QN_TSAN
      setenv("TSAN_OPTIONS", "report_thread_leaks=0", 0);
#endif
      std::vector<char*> argv;
      argv.push_back((char*)QN_TEST_APP_PATH);
      for (auto& a : args) argv.push_back((char*)a.c_str());
      argv.push_back(nullptr);
      execv(QN_TEST_APP_PATH, argv.data());
      _exit(127);
    }
  }

  // True while the app has not exited; on exit its status is kept.
  bool app_alive() {
    if (app_ <= 0) return false;
    if (waitpid(app_, &status_, WNOHANG) != app_) return true;
    app_ = 0;
    return false;
  }

  // Polls for a mapped window named name until the deadline; empty when none showed.
  std::string wait_for_window(const std::string& name, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      std::vector<std::string> ids = windows_named(display_, name);
      if (!ids.empty()) return ids[0];
      if (!app_alive()) return "";
      usleep(50000);
    }
    return "";
  }

  std::string session_log() {
    std::string text;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir_ + "/local/qn_test_app/logs", ec))
      text += read_whole_file(e.path());
    return text;
  }

  std::string console() { return read_whole_file(dir_ + "/console.txt"); }
  std::string hooks() { return read_whole_file(dir_ + "/hooks.txt"); }

  pid_t xvfb_ = 0;
  pid_t app_ = 0;
  int status_ = 0;
  std::string display_;
  TempDir tmp_{"qn_shell"};
  const std::string& dir_ = tmp_.path;
};

TEST_P(WindowGpuFailure, WindowPlacedThenBoxWaitsThenExitsWithOne) {
  const Case& c = GetParam();
  // Every wait below is bounded by this one limit; TearDown kills whatever is still running.
  auto deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
  std::string window, box;
  // SDL shows the box from a forked child, which on rare occasions crashes in the library before
  // the box appears; the app then logs that the box could not be shown and exits. Such a run
  // says nothing about ours, so it is started once more.
  for (int attempt = 0; attempt < 2; attempt++) {
    if (c.saved) {
      ASSERT_NO_FATAL_FAILURE(save_placement());
    }
    start_app(c.args);
    ASSERT_GT(app_, 0);
    window = wait_for_window(kWindowName, deadline);
    if (!window.empty()) box = wait_for_window(kBoxName, deadline);
    if (!box.empty() || console().find("the message box could not be shown") == std::string::npos) break;
    while (app_alive() && Clock::now() < deadline) usleep(50000);
    std::error_code ec;
    std::filesystem::remove_all(dir_ + "/local", ec);
    std::filesystem::remove(dir_ + "/hooks.txt", ec);
  }
  ASSERT_FALSE(window.empty()) << "the game window never showed\n" << console();
  ASSERT_FALSE(box.empty()) << "the error box never showed\n" << console();

  // The window stays up behind the box with the size start-up gave it.
  Geometry g;
  ASSERT_TRUE(window_geometry(display_, window, &g));
  if (c.tiled) {
    std::string screen;
    ASSERT_TRUE(run_x_tool(display_, {"xdotool", "getdisplaygeometry"}, kHangGuardMs, &screen));
    long sw = 0, sh = 0;
    ASSERT_EQ(sscanf(screen.c_str(), "%ld %ld", &sw, &sh), 2) << screen;
    EXPECT_EQ(g.x, sw / 2);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.w, sw - sw / 2);
    EXPECT_EQ(g.h, sh);
  } else {
    EXPECT_EQ(g.w, 800);
    EXPECT_EQ(g.h, 600);
  }

  // The box is modal: the process waits on it, having already logged why. The log line comes
  // before the box; once it is there, the app must still be running with its box on screen.
  std::string before;
  while (Clock::now() < deadline) {
    before = session_log();
    if (before.find(std::string(": ") + kBoxName + ": ") != std::string::npos) break;
    usleep(10000);
  }
  EXPECT_TRUE(app_alive()) << "exited before the box was answered\n" << console();
  EXPECT_EQ(windows_named(display_, kBoxName), std::vector<std::string>{box}) << "the box went away unanswered";
  size_t failure_at = before.find(kFailureLine);
  EXPECT_NE(failure_at, std::string::npos) << before;
  // The box's own line follows it: its title, then the GPU layer's reason (never empty).
  size_t box_at = before.find(std::string(": ") + kBoxName + ": ");
  ASSERT_NE(box_at, std::string::npos) << before;
  EXPECT_LT(failure_at, box_at);
  size_t reason_at = box_at + 2 + sizeof kBoxName - 1 + 2;
  EXPECT_NE(before[reason_at], '\n') << "the box has no text";
  // It tells the player what to install, not only which call failed.
  EXPECT_NE(before.find("Install the Vulkan driver for this GPU (on Debian:\nthe mesa-vulkan-drivers package;", box_at),
            std::string::npos)
      << before;

  if (c.answer)
    ASSERT_EQ(kill(app_, c.answer), 0);
  else
    ASSERT_TRUE(run_x_tool(display_, {"xdotool", "key", "--window", box, "Return"}, kHangGuardMs, nullptr));
  while (app_alive() && Clock::now() < deadline) usleep(10000);
  ASSERT_FALSE(app_alive()) << "still running after the box was answered\n" << console();
  // Nothing of the box outlives the process: a box drawn by a child goes with it.
  auto box_gone = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (!windows_named(display_, kBoxName).empty() && Clock::now() < box_gone) usleep(50000);
  EXPECT_TRUE(windows_named(display_, kBoxName).empty()) << "the box stayed after the process ended";
  ASSERT_TRUE(WIFEXITED(status_)) << "ended by signal " << WTERMSIG(status_) << "\n" << console();
  EXPECT_EQ(WEXITSTATUS(status_), 1) << console();

  // Start-up stopped before the lanes: types were registered, but no app_init and no frame ran.
  std::string hook_text = hooks();
  EXPECT_NE(hook_text.find("app: registered its reflected types\n"), std::string::npos) << hook_text;
  EXPECT_EQ(hook_text.find("init "), std::string::npos) << hook_text;
  EXPECT_EQ(hook_text.find("frame "), std::string::npos) << hook_text;
  // The failure line is on the console too, exactly once.
  std::string out = console();
  size_t first = out.find(kFailureLine);
  EXPECT_NE(first, std::string::npos) << out;
  if (first != std::string::npos) {
    EXPECT_EQ(out.find(kFailureLine, first + 1), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowGpuFailure,
                         ::testing::Values(Case{"Size", {"--window-size", "800x600"}, false, 0, false},
                                           Case{"SizeOverSavedPlacement", {"--window-size", "800x600"}, false, 0, true},
                                           Case{"Tile", {"--window-size", "800x600", "--window-tile", "1,0,2,1"}, true, 0, false},
                                           Case{"Interrupt", {"--window-size", "800x600"}, false, SIGINT, false},
                                           Case{"Terminate", {"--window-size", "800x600"}, false, SIGTERM, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
