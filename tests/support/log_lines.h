// The lines a test's code logs, captured for the test to read: installs its sink for its life
// and puts the one before it back. Only the lines at `min_level` or above are kept.
#pragma once

#include <string>
#include <vector>

#include "lib/log.h"

namespace qn_test {

struct LogLines {
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static i32& min_level() {
    static i32 level = LOG_ERROR;
    return level;
  }
  static void capture(i32 level, const char*, const char* fmt, FormatArgs args, const char*, i32) {
    if (level < min_level()) return;
    char text[512];
    format_buffer(text, sizeof text, fmt, &args);
    lines().push_back(text);
  }
  LogSinkFn saved = log_sink();
  explicit LogLines(i32 level = LOG_ERROR) {
    lines().clear();
    min_level() = level;
    log_set_sink(capture);
  }
  ~LogLines() { log_set_sink(saved); }
  // The lines that hold `text`.
  u32 count(const char* text) const {
    u32 n = 0;
    for (const std::string& l : lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  u32 size() const { return (u32)lines().size(); }
};

}  // namespace qn_test
