// A private X server for tests that open windows, and the PATH lookup that finds it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The full path of an executable found on PATH, empty when there is none.
inline std::string find_on_path(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Starts Xvfb with one screen (1024x768 unless given) on a free display and waits until it
// takes clients. Returns its pid and fills display (":N"); 0 when Xvfb is missing or never
// came up. DISPLAY is left alone: the caller decides who talks to the server. The server never
// resets: by default it resets each time its last client leaves, and a client that connects
// while it does (the next run of a test, started right after the last one closed) is refused.
inline pid_t xvfb_start(std::string* display, const char* screen = "1024x768x24") {
  std::string xvfb = find_on_path("Xvfb");
  if (xvfb.empty()) return 0;
  // The server picks a free display itself and writes its number to the pipe once it is ready,
  // so tests running side by side never share a display.
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    std::string fd_text = std::to_string(fds[1]);
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
          "-noreset", (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return 0;
  }
  std::string number;
  char c;
  for (int waited = 0; waited < 10000;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r == 0) {
      waited += 100;
      continue;
    }
    if (r < 0 || read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  *display = ":" + number;
  return pid;
}

inline void xvfb_stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}
