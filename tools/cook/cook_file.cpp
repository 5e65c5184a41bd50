/*
 * Compares the wanted bytes with what the path holds and, when they differ, writes them to a
 * uniquely named sibling that is renamed into place once it is complete and closed.
 */
#include "cook/cook_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace cook {

namespace {

bool holds(const std::string& path, const std::vector<u8>& bytes) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (u64)st.st_size != bytes.size()) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<u8> old(bytes.size());
  const bool same = fread(old.data(), 1, old.size(), f) == old.size() && memcmp(old.data(), bytes.data(), old.size()) == 0;
  fclose(f);
  return same;
}

std::atomic<u32> g_part_serial{0};

}  // namespace

bool replace_file(const std::string& path, const std::vector<u8>& bytes, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (holds(path, bytes)) return true;
  // The process id keeps two cookers apart and the shared serial keeps two threads apart, so no
  // two writers share a part file. It sits in the target's own folder because rename does not
  // cross file systems.
  const std::string part = path + ".part" + std::to_string(getpid()) + "_" + std::to_string(g_part_serial++);
  FILE* f = fopen(part.c_str(), "wb");
  bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && fclose(f) != 0) ok = false;
  if (ok && rename(part.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(part.c_str());
    error = "cannot write " + path;
  }
  return ok;
}

}  // namespace cook
