// A test server run as a child program: it prints its port on the first line of its output and
// ends when its standard input closes (or at SIGTERM).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

struct ScriptServer {
  pid_t pid = -1;
  int stdin_fd = -1;
  int port = 0;

  // args[0] is the program; false when it cannot start or prints no port.
  bool spawn(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) pid = -1;
    close(in[0]);
    close(out[1]);
    stdin_fd = in[1];
    std::string line;
    char c;
    while (r == 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port = atoi(line.c_str());
    return r == 0 && port > 0;
  }

  void stop() {
    if (stdin_fd >= 0) close(stdin_fd);
    stdin_fd = -1;
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};
