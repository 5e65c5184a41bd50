// Helpers of the run-time face tests: installed fonts wrapped as platform fonts, and the odd
// fixture fonts made by fontTools.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "engine/font/font_runtime.h"
#include "font_test_util.h"
#include "os/os_font.h"

// A platform font over the given bytes, laid out as the platform makes one (header, then bytes).
inline OsFont* os_font_from_bytes(const std::vector<u8>& bytes, u32 face_index = 0) {
  u64 total = OS_FONT_HEADER_SIZE + bytes.size();
  OsFont* f = (OsFont*)os_reserve(total);
  os_commit(f, total);
  memset(f, 0, OS_FONT_HEADER_SIZE);
  f->source_kind = OS_FONT_SOURCE_BYTES;
  f->data = (const u8*)f + OS_FONT_HEADER_SIZE;
  memcpy((u8*)f->data, bytes.data(), bytes.size());
  f->size = (u32)bytes.size();
  f->face_index = face_index;
  f->hash = 1234;
  f->reservation_size = total;
  return f;
}

inline const std::string& runtime_fixture_dir() {
  static TempDir dir("qn_font_runtime_fixtures");
  static bool made = false;
  if (!made) {
    int status = -1;
    std::string log = run_command("/usr/bin/python3 " QN_FONT_FIXTURES "/make_runtime_fixtures.py " + dir.path + " 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << log;
    made = true;
  }
  return dir.path;
}

inline FontRuntime* runtime_from_file(const std::string& path, const char* cache = nullptr, u64 key = 42) {
  std::vector<u8> bytes = read_whole_file<std::vector<u8>>(path);
  if (bytes.empty()) return nullptr;
  return font_runtime_create(os_font_from_bytes(bytes), nullptr, cache, key);
}

inline FontRuntime* dejavu_runtime(const char* cache = nullptr, u64 key = 42) {
  return runtime_from_file(DEJAVU_SANS, cache, key);
}

// Generates and commits until the queue is empty (one lane: the calling thread).
inline u32 drain(FontRuntime* f) {
  u32 total = 0;
  while (f->queue_count || f->jobs_ready) {
    font_runtime_generate(f);
    total += font_runtime_commit(f);
  }
  return total;
}

inline u32 row_of(FontRuntime* f, u32 cp) { return (u32)font_index_find_glyph(f->index, cp); }
