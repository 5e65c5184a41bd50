// Shared pieces of the XR tests: a log capture and fake GPU services.
#pragma once

#include <string>
#include <vector>

#include "engine/xr/xr_internal.h"
#include "lib/format.h"
#include "lib/log.h"

namespace xrtest {

inline std::vector<std::string>& lines() {
  static std::vector<std::string> l;
  return l;
}

inline void sink(i32, const char*, const char* fmt, FormatArgs args, const char*, i32) {
  char text[1024];
  format_buffer(text, sizeof text, fmt, &args);
  lines().push_back(text);
}

struct CaptureLog {
  i32 saved_level = log_min_level();
  LogSinkFn saved_sink = log_sink();
  CaptureLog() {
    lines().clear();
    log_set_min_level(LOG_INFO);
    log_set_sink(sink);
  }
  ~CaptureLog() {
    log_set_sink(saved_sink);
    log_set_min_level(saved_level);
  }
  // Lines that contain the text.
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  b32 has(const std::string& text) const { return count(text) > 0; }
};

}  // namespace xrtest
