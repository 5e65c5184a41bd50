// One cook of the whole tree, shared by every test of the program, and small file helpers.
#pragma once

#include <stdlib.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cook/cook_steps.h"
#include "support/test_files.h"

inline std::vector<u8> unzstd(const std::vector<u8>& frame) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return {};
  std::vector<u8> out(size);
  const size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

// The working directory the test program started in (tests that load change theirs).
inline const std::string g_cook_start_folder = std::filesystem::current_path().string();

// This process's folders go when it ends.
inline struct CookScratchCleanup {
  ~CookScratchCleanup() {
    std::error_code ec;
    std::filesystem::remove_all(g_cook_start_folder + "/cook_" + std::to_string(getpid()), ec);
  }
} g_cook_scratch_cleanup;

// A fresh folder under the starting directory, named for this process.
inline std::string cook_scratch_folder(const char* name) {
  const std::string folder = g_cook_start_folder + "/cook_" + std::to_string(getpid()) + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

struct CookedTree {
  std::string root;
  std::vector<CookEntry> entries;
  std::string error;
};

// The tree cooked once on one thread.
inline const CookedTree& cooked_tree() {
  static CookedTree tree = [] {
    CookedTree t;
    t.root = cook_scratch_folder("cooked");
    if (!cook_all(CookContext{t.root, 1}, t.entries, t.error)) t.entries.clear();
    return t;
  }();
  return tree;
}
