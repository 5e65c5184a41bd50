// The engine started inside a child of a test (a death test's process).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/qn_engine.h"
#include "support/qn_test_support.h"

// Starts the engine without a GPU, uncapped, on the given number of lanes, with LOCALAPPDATA in
// dir. False when the flags or start-up fail.
inline bool engine_start_no_gpu(const char* lanes, const std::string& dir) {
  setenv("LOCALAPPDATA", dir.c_str(), 1);
  static std::vector<std::string> args;
  static std::vector<char*> argv;
  args = {"qn_shell_tests", "--no-gpu", "--lanes", lanes, "--uncapped"};
  argv.clear();
  for (auto& a : args) argv.push_back(a.data());
  qn_set_command_line((i32)argv.size(), argv.data());
  if (!qn_validate_flags()) return false;
  QnInitDesc desc = {};
  desc.width = 320;
  desc.height = 200;
  desc.pixel_ratio = 1.0f;
  desc.graphics_mode = QN_GRAPHICS_NONE;
  desc.lane_temp_reserve = 1u << 24;
  return qn_init(&desc);
}

// Starts the engine on one lane in this process, runs body and ends the process with body's
// result (0 = all checks held; a failing check prints why first), or 90 when start-up failed.
[[noreturn]] inline void engine_child(const std::function<int()>& body) {
  int code;
  {
    TempDir dir{"qn_services"};
    code = engine_start_no_gpu("1", dir.path) ? body() : 90;
    qn_shutdown();
  }
  fflush(stderr);
  _exit(code);
}
