// One cook of the whole tree, shared by every test of the program and every process of a run, and
// small file helpers.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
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

// The tree cooked once on one thread for the whole test run. Under ctest every test runs in a
// process of its own, so the first one to ask cooks it into a folder named for that ctest run and
// this build of the test program, and writes the entry list last; every later process, and any that
// waited on the lock meanwhile, reads the same tree. A failed cook leaves no list, so the next
// process cooks again and reports the same error. Folders of ctest runs that have ended are
// removed. Run by hand, the program cooks into its own scratch folder, once for all its tests.
inline std::string parent_command() {
  std::ifstream comm("/proc/" + std::to_string(getppid()) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

inline const CookedTree& cooked_tree() {
  static CookedTree tree = [] {
    CookedTree t;
    struct stat exe {};
    if (parent_command() != "ctest" || stat("/proc/self/exe", &exe) != 0) {
      t.root = cook_scratch_folder("cooked");
      if (!cook_all(CookContext{t.root, 1}, t.entries, t.error)) t.entries.clear();
      return t;
    }
    const std::string name = "cook_shared_" + std::to_string(getppid()) + "_" + std::to_string(exe.st_ino) + "_" +
                             std::to_string(exe.st_mtim.tv_sec) + "_" + std::to_string(exe.st_mtim.tv_nsec) + "_" +
                             std::to_string(exe.st_size);
    const std::string shared = g_cook_start_folder + "/" + name, list = shared + "/entries.txt";
    t.root = shared + "/cooked";
    const int lock = open((shared + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
      t.error = "cannot lock " + shared + ".lock";
      if (lock >= 0) close(lock);
      return t;
    }
    std::ifstream in(list);
    std::string line;
    if (in) {
      // path, type and source, tab-separated, one entry a line
      while (std::getline(in, line)) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        t.entries.push_back(CookEntry{line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
      }
    } else {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(g_cook_start_folder, ec)) {
        const std::string other = e.path().filename().string();
        const std::string run = other.rfind("cook_shared_", 0) == 0 ? other.substr(12, other.find('_', 12) - 12) : "";
        if (!run.empty() && run != std::to_string(getppid()) && access(("/proc/" + run).c_str(), F_OK) != 0)
          std::filesystem::remove_all(e.path(), ec);
      }
      std::filesystem::remove_all(shared, ec);
      std::filesystem::create_directories(t.root, ec);
      if (cook_all(CookContext{t.root, 1}, t.entries, t.error)) {
        {
          std::ofstream out(list + ".part", std::ios::trunc);
          for (const CookEntry& e : t.entries) out << e.path << '\t' << e.type_name << '\t' << e.source << '\n';
        }
        std::filesystem::rename(list + ".part", list, ec);
      } else {
        t.entries.clear();
      }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return t;
  }();
  return tree;
}
