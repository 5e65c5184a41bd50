// Helpers shared by the Linux files of the platform layer.
#pragma once

#include "base/base.h"

// Reads a small file whole (at most cap - 1 bytes) and NUL-terminates it; the length, or -1
// when it cannot be opened (errno tells why). Only open, read and close: safe in a signal handler.
i64 os_read_small_file(const char* path, char* out, u32 cap);

// The same, with 0 for an unreadable file.
static inline u32 small_file(const char* path, char* out, u32 cap) {
  i64 n = os_read_small_file(path, out, cap);
  return n > 0 ? (u32)n : 0;
}
