// Small helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/thread_context.h"
#include "os/os.h"
#include "support/test_files.h"

// A fresh private folder under /tmp, removed with everything in it when the object goes.
// path is empty when the folder could not be made; a moved-from folder removes nothing.
struct TempDir {
  std::string path;
  explicit TempDir(const char* prefix = "qn_test") {
    std::string pattern("/tmp/");
    pattern.append(prefix).append("_XXXXXX");
    if (mkdtemp(pattern.data())) path = pattern;
  }
  TempDir(TempDir&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
  TempDir& operator=(TempDir&& other) noexcept {
    std::swap(path, other.path);
    return *this;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    namespace fs = std::filesystem;
    if (path.empty()) return;
    // Folders a test made read-only are opened up first, so that everything goes.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  // A path inside the folder.
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  const char* c_str() const { return path.c_str(); }
};

// The bound of a wait for something that must happen: it only stops a hung run, so it lies far
// beyond what the slowest loaded machine takes, and short of the runner's per-test timeout.
// One lavapipe frame can take a minute and more at a load of 140 on this machine.
constexpr u64 kHangGuardMs = 400000;

// Polls cond every pause_us until it holds or limit_ms pass; true when it held. For waits on
// another thread or process that has no event to wait on; a cond that starts a program or reads
// a growing file wants a longer pause. A wait for what must happen keeps the default hang guard;
// a shorter limit only suits a check that something does not happen within it.
template <typename F>
bool wait_until(F cond, u64 limit_ms = kHangGuardMs, u64 pause_us = 200) {
  u64 start = os_now_ns();
  while (!cond()) {
    if (os_now_ns() - start > limit_ms * 1000000ull) return cond();
    os_sleep_us(pause_us);
  }
  return true;
}

// Calls step (one frame, one update of a queue) until cond holds, however many steps another
// thread's work takes to land: a pipeline compile, a texture upload, an asset load, a save. Only
// the hang guard's wall time stops it; then the test fails naming what never came and after how
// many steps. True when cond held.
template <typename C, typename S>
bool step_until(C cond, S step, const char* what, u64 limit_ms = kHangGuardMs) {
  u64 start = os_now_ns();
  u64 steps = 0;
  while (!cond()) {
    if (os_now_ns() - start > limit_ms * 1000000ull) {
      if (cond()) return true;
      ADD_FAILURE() << what << " never came after " << steps << " steps (" << limit_ms / 1000 << " s)";
      return false;
    }
    step();
    steps++;
  }
  return true;
}

// Text logged since the mark was taken, read back from the logger's tail ring.
struct LogMark {
  u32 start = __atomic_load_n(&log_tail_ring()->write_position, __ATOMIC_ACQUIRE);
  std::string since() const {
    u32 now = __atomic_load_n(&log_tail_ring()->write_position, __ATOMIC_ACQUIRE);
    std::string all(LOG_TAIL_RING_SIZE, '\0');
    all.resize(log_tail_read(all.data(), LOG_TAIL_RING_SIZE));
    u32 n = now - start;
    return n < all.size() ? all.substr(all.size() - n) : all;
  }
};

// Log text written while f runs.
template <typename F>
std::string logged(F f) {
  LogMark mark;
  f();
  return mark.since();
}

// Sets (or with null removes) an environment variable for the guard's lifetime.
struct EnvGuard {
  std::string name;
  bool had = false;
  std::string old;
  EnvGuard(const char* n, const char* value) : name(n) {
    if (const char* was = getenv(n)) had = true, old = was;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  // Puts back what the variable held before.
  ~EnvGuard() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// Lanes as plain threads, each bound to its own context and sharing one barrier.
struct TestLanes {
  u32 count;
  alignas(64) LaneBarrier barrier{};
  std::vector<ThreadContext> ctx;
  TestLanes(u32 n, u64 temp_reserve) : count(n), ctx(n) {
    for (u32 i = 0; i < n; i++) tctx_create(&ctx[i], (u8)i, (u8)n, &barrier, nullptr, temp_reserve, QN_KB(64));
  }
  ~TestLanes() {
    tctx_bind_lane(nullptr);
    for (auto& c : ctx) {
      arena_destroy(c.temp_arenas[0]);
      arena_destroy(c.temp_arenas[1]);
    }
  }
  // Runs fn(lane) on every lane at once; lane 0 on the calling thread.
  template <class F>
  void run(F fn) {
    std::vector<std::thread> threads;
    for (u32 i = 1; i < count; i++)
      threads.emplace_back([this, i, &fn] {
        tctx_bind_lane(&ctx[i]);
        fn(i);
        tctx_bind_lane(nullptr);
      });
    tctx_bind_lane(&ctx[0]);
    fn(0);
    for (auto& t : threads) t.join();
  }
};

// A seeded xorshift stream for tests that draw many cases.
struct TestRng {
  u64 s;
  u64 next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// A test that runs on lane 0 of a one-lane context, so scratch comes from the lane's temp arenas.
struct OneLaneTest : ::testing::Test {
  ThreadContext ctx{};
  ThreadContext* saved = nullptr;
  void SetUp() override {
    saved = tctx_lane();
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(64), 0);
    tctx_bind_lane(&ctx);
  }
  void TearDown() override {
    tctx_bind_lane(saved);
    arena_destroy(ctx.temp_arenas[0]);
    arena_destroy(ctx.temp_arenas[1]);
  }
};

// How many times `what` occurs in `text` (overlapping occurrences count).
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}
