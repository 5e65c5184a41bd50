// Helpers shared by the container and audio reader tests: log capture through the logger's
// tail ring, fixture files, little builders for byte buffers.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "lib/memory.h"
#include "os/os.h"
#include "support/qn_test_support.h"

namespace misc_codec_test {

// Everything the logger wrote since construction.
struct LogCapture {
  u32 start;
  LogCapture() { start = __atomic_load_n(&log_tail_ring()->write_position, __ATOMIC_ACQUIRE); }
  std::string text() const {
    u32 now = __atomic_load_n(&log_tail_ring()->write_position, __ATOMIC_ACQUIRE);
    u32 n = now - start;
    if (n > LOG_TAIL_RING_SIZE) n = LOG_TAIL_RING_SIZE;
    std::string out(n, '\0');
    out.resize(log_tail_read(out.data(), n));
    return out;
  }
  // One logged line holding the level and the exact message after the source position.
  bool has(const char* level, const std::string& message) const {
    std::string t = text();
    size_t pos = 0;
    while (pos < t.size()) {
      size_t eol = t.find('\n', pos);
      if (eol == std::string::npos) eol = t.size();
      std::string line = t.substr(pos, eol - pos);
      pos = eol + 1;
      if (line.find(std::string(" ") + level + " ") == std::string::npos) continue;
      size_t m = line.find(": ", line.find("] "));
      if (m != std::string::npos && line.substr(m + 2) == message) return true;
    }
    return false;
  }
};

inline std::string fixture_path(const char* name) {
  return std::string(QN_TESTS_DIR "/codecs/fixtures/") + name;
}

inline std::vector<u8> read_fixture(const char* name) { return read_whole_file<std::vector<u8>>(fixture_path(name)); }

inline void put_le16(std::vector<u8>& v, u32 x) {
  v.push_back((u8)x);
  v.push_back((u8)(x >> 8));
}
inline void put_le32(std::vector<u8>& v, u32 x) {
  for (int i = 0; i < 4; i++) v.push_back((u8)(x >> (8 * i)));
}
inline void put_be16(std::vector<u8>& v, u32 x) {
  v.push_back((u8)(x >> 8));
  v.push_back((u8)x);
}
inline void put_be32(std::vector<u8>& v, u32 x) {
  for (int i = 3; i >= 0; i--) v.push_back((u8)(x >> (8 * i)));
}
inline void put_be64(std::vector<u8>& v, u64 x) {
  for (int i = 7; i >= 0; i--) v.push_back((u8)(x >> (8 * i)));
}
inline void put_text(std::vector<u8>& v, const char* s) {
  while (*s) v.push_back((u8)*s++);
}

// An arena with its allocator, destroyed with the object.
struct TestArena {
  Arena* arena;
  Allocator alloc;
  explicit TestArena(u64 reserve = QN_MB(64)) {
    arena = ARENA_CREATE(reserve, 0);
    arena_allocator(&alloc, arena);
  }
  ~TestArena() { arena_destroy(arena); }
};

// Runs a shell command; true when it exited with 0.
inline bool run_command(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

inline bool have_tool(const char* tool) { return run_command(std::string("command -v ") + tool); }

}  // namespace misc_codec_test
