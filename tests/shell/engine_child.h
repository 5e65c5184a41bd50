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

// Starts the engine (--no-gpu, one lane, uncapped) in this process, runs body and ends the
// process with body's result (0 = all checks held; a failing check prints why first), or 90 when
// start-up failed.
[[noreturn]] inline void engine_child(const std::function<int()>& body) {
  int code;
  {
    TempDir dir{"qn_services"};
    setenv("LOCALAPPDATA", dir.path.c_str(), 1);
    static std::vector<std::string> args = {"qn_shell_tests", "--no-gpu", "--lanes", "1", "--uncapped"};
    static std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    qn_set_command_line((i32)argv.size(), argv.data());
    QnInitDesc desc = {};
    desc.width = 320;
    desc.height = 200;
    desc.pixel_ratio = 1.0f;
    desc.graphics_mode = QN_GRAPHICS_NONE;
    desc.lane_temp_reserve = 1u << 24;
    code = !qn_validate_flags() || !qn_init(&desc) ? 90 : body();
    qn_shutdown();
  }
  fflush(stderr);
  _exit(code);
}
