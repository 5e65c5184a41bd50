// Reading a whole file in a test.
#pragma once

#include <stdio.h>

#include <string>

// The whole of a file, read to its end (so /proc files, whose size shows 0, come whole too); empty
// when it cannot be opened. Bytes is a std::string or any vector of one-byte elements.
template <class Bytes = std::string>
Bytes read_whole_file(const std::string& path) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}
