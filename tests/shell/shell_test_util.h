// Starting the test app as a real process: arguments, extra environment, an optional SIGINT
// after a delay, and what it wrote (console and hook lines).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/qn_test_support.h"
#include "support/xvfb.h"

// Environment in which the Vulkan loader finds no driver, so that no GPU device can be created
// even on a machine that has a software one.
inline const std::vector<std::pair<std::string, std::string>> kNoGpuDriverEnv = {
    {"VK_DRIVER_FILES", "/nonexistent/qn_no_driver.json"},
    {"VK_ICD_FILENAMES", "/nonexistent/qn_no_driver.json"},
};

struct AppRun {
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  std::string console;  // standard output and standard error
  std::vector<std::string> hook_lines;
  std::string local_dir;  // LOCALAPPDATA of the run (removed once read)
  std::string session_log;  // the session log files' text
  std::vector<std::string> files;  // every file the run left under its LOCALAPPDATA
  std::string files_text;          // their bytes, one after the other
};

// The integer after "key=" in a hook line, -1 when absent.
inline long field(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return -1;
  return strtol(line.c_str() + at + key.size() + 2, nullptr, 10);
}

// The highest frame index among the hook log's "frame " lines, -1 before the first.
inline long highest_frame_index(const std::string& hooks) {
  long highest = -1;
  for (size_t at = hooks.rfind("frame ", 0) == 0 ? 0 : hooks.find("\nframe "); at != std::string::npos;
       at = hooks.find("\nframe ", at + 1)) {
    size_t line_start = hooks[at] == '\n' ? at + 1 : at;
    size_t end = hooks.find('\n', line_start);
    if (end == std::string::npos) break;  // a line still being written
    long index = field(hooks.substr(line_start, end - line_start), "index");
    if (index > highest) highest = index;
  }
  return highest;
}

// Runs the test app; with interrupt_after_ms > 0 sends SIGINT that long after its first frame
// began, with interrupt_after_frames > 0 once that many frames have begun (a count that does not
// depend on the machine's speed), with interrupt_when once it holds (it is asked with the console
// so far). A run that has not ended within the hang guard after the interrupt (or, with none, after its
// start) is killed and reported with exit code -1.
inline AppRun run_test_app(const std::vector<std::string>& args, int interrupt_after_ms,
                           const std::vector<std::pair<std::string, std::string>>& env = {},
                           int interrupt_after_frames = 0,
                           const std::function<bool(const std::string& console)>& interrupt_when = {}) {
  AppRun run;
  TempDir tmp{"qn_shell"};
  const std::string& dir = tmp.path;
  run.local_dir = dir + "/local";
  std::string hook_log = dir + "/hooks.txt";
  std::string console_path = dir + "/console.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("LOCALAPPDATA", run.local_dir.c_str(), 1);
    setenv("QN_TEST_APP_LOG", hook_log.c_str(), 1);
    unsetenv("QN_LANES");
#ifdef QN_TSAN
    // The process ends itself without joining its lane threads, by design.
    setenv("TSAN_OPTIONS", "report_thread_leaks=0", 0);
#endif
    for (auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back((char*)QN_TEST_APP_PATH);
    for (auto& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execv(QN_TEST_APP_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  bool done = false;
  if (interrupt_after_ms > 0) {
    // The time counts from the first frame, so a slow start on a busy machine cannot turn the
    // interrupt into a kill before the handler exists.
    for (u64 waited = 0; waited < kHangGuardMs && !done; waited += 10) {
      if (read_whole_file(hook_log).find("frame ") != std::string::npos) break;
      usleep(10000);
      done = waitpid(pid, &status, WNOHANG) == pid;
    }
    for (int waited = 0; waited < interrupt_after_ms && !done; waited += 10) {
      usleep(10000);
      done = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!done) kill(pid, SIGINT);
  } else if (interrupt_after_frames > 0) {
    // Only a hang limit: a healthy machine reaches the count long before it.
    for (int waited = 0; waited < 600000 && !done; waited += 10) {
      if (highest_frame_index(read_whole_file(hook_log)) + 1 >= interrupt_after_frames) break;
      usleep(10000);
      done = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!done) kill(pid, SIGINT);
  }
  bool interrupted = false;
  for (u64 waited = 0; !done && waited < kHangGuardMs; waited += 10) {
    done = waitpid(pid, &status, WNOHANG) == pid;
    if (!done && interrupt_when && !interrupted && interrupt_when(read_whole_file(console_path))) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (!done) usleep(10000);
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  run.console = read_whole_file(console_path);
  std::ifstream hooks(hook_log);
  for (std::string line; std::getline(hooks, line);) run.hook_lines.push_back(line);
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(run.local_dir + "/qn_test_app/logs", ec)) {
    run.session_log += read_whole_file(e.path());
  }
  for (auto& e : std::filesystem::recursive_directory_iterator(run.local_dir, ec)) {
    if (!e.is_regular_file()) continue;
    run.files.push_back(e.path().string());
    run.files_text += read_whole_file(e.path());
  }
  return run;
}

inline std::vector<std::string> lines_starting(const AppRun& run, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& l : run.hook_lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

inline double field_f(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return -1;
  return strtod(line.c_str() + at + key.size() + 2, nullptr);
}

inline bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

