// Runs a function in a forked child whose LOCALAPPDATA and working folder are a
// fresh temporary folder, and reads back what the child left there.
#pragma once

#include <dirent.h>
#include <elf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash/crash_record.h"
#include "crash/crash_store.h"
#include "support/fork_guard.h"
#include "support/qn_test_support.h"

struct ChildRun {
  int status = 0;
  std::string dir;
  std::string pending() const { return dir + "/qn/crashes/pending"; }
  std::string last() const { return dir + "/qn/crashes/last.qncrash"; }
};

// Temporary folders of the children, removed when the test program ends
// (children leave with _exit and remove nothing).
inline std::vector<TempDir> g_crash_temp_dirs;

inline std::string crash_temp_dir() {
  g_crash_temp_dirs.emplace_back("qn_crash");
  return g_crash_temp_dirs.back().path;
}

inline ChildRun
run_child(const std::function<void(const std::string &dir)> &fn) {
  ChildRun run;
  run.dir = crash_temp_dir();
  // The child runs library code without exec: it must be forked while this
  // process has one thread.
  const size_t threads = process_thread_count();
  if (threads != 1) {
    ADD_FAILURE() << "a crash child forked while the test process runs "
                  << threads
                  << " threads (start the test with FORK_TEST_START())";
    run.status = -1;
    return run;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("LOCALAPPDATA", run.dir.c_str(), 1);
    if (chdir(run.dir.c_str()) != 0)
      _exit(90);
    // Quiet children: the crash report on standard error would clutter the test
    // output.
    FILE *err = freopen((run.dir + "/stderr.txt").c_str(), "w", stderr);
    (void)err;
    fn(run.dir);
    _exit(0);
  }
  waitpid(pid, &run.status, 0);
  return run;
}

inline std::vector<std::string> list_dir(const std::string &dir,
                                         const std::string &suffix) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d)
    return out;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(dir + "/" + name);
  }
  closedir(d);
  return out;
}

inline std::string run_command(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

// Arms capture under the store root of the child's LOCALAPPDATA.
inline bool arm_default_store() {
  char root[1024];
  if (!crash_store_root(root, sizeof root))
    return false;
  return crash_capture_arm((std::string(root) + "/crashes/pending").c_str());
}

// A parsed record: key/value lines in order, and the raw log tail.
struct ParsedRecord {
  std::vector<std::pair<std::string, std::string>> lines;
  std::string log_tail;
  bool complete = false; // ended with "end\n" right after the tail
  std::string value(const std::string &key) const {
    for (auto &l : lines)
      if (l.first == key)
        return l.second;
    return "";
  }
  std::vector<std::string> values(const std::string &key) const {
    std::vector<std::string> out;
    for (auto &l : lines)
      if (l.first == key)
        out.push_back(l.second);
    return out;
  }
  bool has(const std::string &key) const {
    for (auto &l : lines)
      if (l.first == key)
        return true;
    return false;
  }
};

inline ParsedRecord parse_record(const std::string &text) {
  ParsedRecord r;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos)
      break;
    std::string line = text.substr(at, lf - at);
    at = lf + 1;
    size_t sp = line.find(' ');
    std::string key = sp == std::string::npos ? line : line.substr(0, sp);
    std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "reg" || key == "code") {
      size_t sp2 = value.find(' ');
      if (key == "reg" && sp2 != std::string::npos) {
        key = "reg " + value.substr(0, sp2);
        value = value.substr(sp2 + 1);
      }
    }
    r.lines.push_back({key, value});
    if (key == "log_tail") {
      size_t n = strtoull(value.c_str(), nullptr, 10);
      if (at + n > text.size())
        break;
      r.log_tail = text.substr(at, n);
      at += n;
      r.complete = text.compare(at, std::string::npos, "\nend\n") == 0;
      if (r.complete)
        r.lines.push_back({"end", ""});
      break;
    }
  }
  return r;
}

// Keys in the order the record lays them out; the context block may hold any
// keys between "log_file" and "thread".
inline bool record_order_ok(const ParsedRecord &r, std::string *why) {
  static const char *head[] = {"qncrash",  "id",      "time_ms",   "uptime_ms",
                               "platform", "arch",    "cpu_level", "pid",
                               "exe",      "log_file"};
  size_t i = 0;
  for (const char *k : head) {
    if (i >= r.lines.size() || r.lines[i].first != k) {
      *why = std::string("expected ") + k + " at line " + std::to_string(i);
      return false;
    }
    i++;
  }
  while (i < r.lines.size() && r.lines[i].first != "thread")
    i++;
  static const char *mid[] = {"thread",      "lane", "signal",
                              "signal_name", "code", "fault_addr"};
  for (const char *k : mid) {
    if (i >= r.lines.size() || r.lines[i].first != k) {
      *why = std::string("expected ") + k + " at line " + std::to_string(i);
      return false;
    }
    i++;
  }
  static const char *regs[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi",
                               "rbp", "rsp", "r8",  "r9",  "r10", "r11",
                               "r12", "r13", "r14", "r15", "rip", "rflags"};
  if (i < r.lines.size() && r.lines[i].first.rfind("reg ", 0) == 0) {
    for (const char *k : regs) {
      if (i >= r.lines.size() || r.lines[i].first != std::string("reg ") + k) {
        *why = std::string("expected reg ") + k;
        return false;
      }
      i++;
    }
  }
  while (i < r.lines.size() && r.lines[i].first == "frame")
    i++;
  while (i < r.lines.size() && r.lines[i].first == "module")
    i++;
  if (i + 2 != r.lines.size() || r.lines[i].first != "log_tail" ||
      r.lines[i + 1].first != "end") {
    *why = "expected log_tail and end after the modules, got " +
           (i < r.lines.size() ? r.lines[i].first : "eof");
    return false;
  }
  return true;
}

inline u64 hex_value(const std::string &s) {
  return strtoull(s.c_str(), nullptr, 16);
}

inline std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Module line fields: base, size, build id, path.
struct ModuleLine {
  u64 base = 0, size = 0;
  std::string build_id, path;
};

inline std::vector<ModuleLine> record_modules(const ParsedRecord &r) {
  std::vector<ModuleLine> out;
  for (auto &v : r.values("module")) {
    ModuleLine m;
    char id[128] = {};
    int consumed = 0;
    unsigned long long base = 0, size = 0;
    if (sscanf(v.c_str(), "0x%llx 0x%llx %127s %n", &base, &size, id,
               &consumed) >= 3) {
      m.base = base;
      m.size = size;
      m.build_id = id;
      m.path = v.substr((size_t)consumed);
      out.push_back(m);
    }
  }
  return out;
}

// Function names (demangled) that addr2line gives for the record's frames;
// return addresses are looked up one byte back so that a call at a function's
// end maps to that function.
inline std::string frames_to_functions(const ParsedRecord &r) {
  std::string exe = self_exe();
  u64 base = 0;
  for (auto &m : record_modules(r))
    if (m.path == exe)
      base = m.base;
  std::string ehdr = read_whole_file(exe).substr(0, sizeof(Elf64_Ehdr));
  bool pie = ehdr.size() == sizeof(Elf64_Ehdr) &&
             ((const Elf64_Ehdr *)ehdr.data())->e_type == ET_DYN;
  std::string args;
  auto frames = r.values("frame");
  for (size_t i = 0; i < frames.size(); i++) {
    u64 a = hex_value(frames[i]);
    if (a < base || (base && a - base > (1ull << 32)))
      continue;
    if (i > 0)
      a -= 1;
    char hex[32];
    snprintf(hex, sizeof hex, " 0x%llx",
             (unsigned long long)(pie ? a - base : a));
    args += hex;
  }
  if (args.empty())
    return "";
  return run_command("addr2line -C -f -e '" + exe + "'" + args);
}
