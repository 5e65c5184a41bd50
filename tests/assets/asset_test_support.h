// Shared pieces of the asset tests: an install folder the tests run in, a small writer of typed
// blobs, lanes that run asset steps under a hard time limit, and helpers for files.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cook/catalog_writer.h"
#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "lib/allocator_tlsf.h"
#include "lib/blob_asset.h"
#include "lib/checksum.h"
#include "lib/reflect.h"
#include "support/qn_test_support.h"

// ---- files ----------------------------------------------------------------------------------------

inline void write_file(const std::string& path, const void* data, size_t size) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write((const char*)data, (std::streamsize)size);
}
inline void write_file(const std::string& path, const std::vector<u8>& bytes) {
  write_file(path, bytes.data(), bytes.size());
}
inline void write_text(const std::string& path, const std::string& text) { write_file(path, text.data(), text.size()); }

inline std::vector<u8> zstd_compress(const std::vector<u8>& in, bool content_size = true) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  std::vector<u8> out(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
  ZSTD_freeCCtx(c);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// ---- typed blobs -------------------------------------------------------------------------------
// Lays out a blob as the cook would: header, root record, then arrays and texts, every link an
// offset from the field that holds it.

struct BlobWriter {
  std::vector<u8> bytes;
  explicit BlobWriter(u32 root_size) : bytes(root_size < 56 ? 56 : root_size, 0) {}
  template <typename T>
  T* at(u32 offset) { return (T*)(bytes.data() + offset); }
  u32 append(const void* data, u32 size, u32 align) {
    while (bytes.size() % align) bytes.push_back(0);
    u32 off = (u32)bytes.size();
    bytes.insert(bytes.end(), (const u8*)data, (const u8*)data + size);
    return off;
  }
  u32 reserve(u32 size, u32 align) {
    std::vector<u8> z(size, 0);
    return append(z.data(), size, align);
  }
  // A StringBlob at field offset pointing to text + NUL.
  void string(u32 field, const char* text) {
    u32 len = (u32)strlen(text);
    if (!len) {
      *at<StringBlob>(field) = StringBlob{0, 0};
      return;
    }
    u32 off = append(text, len + 1, 4);
    *at<StringBlob>(field) = StringBlob{(i32)(off - field), len};
  }
  // A BlobPtr at field offset to count zeroed elements; returns the first element's offset.
  u32 array(u32 field, const char* type_name, u32 element_size, u32 count, u32 align = 8) {
    if (!count) {
      *at<BlobPtr>(field) = BlobPtr{0, 0, element_size, fnv1a32(type_name)};
      return 0;
    }
    u32 off = reserve(element_size * count, align);
    *at<BlobPtr>(field) = BlobPtr{(i32)(off - field), element_size * count, element_size, fnv1a32(type_name)};
    return off;
  }
  void ref(u32 field, const char* path) {
    string(field, path);
    memset(bytes.data() + field + 8, 0, 16);  // type size, type hash and handle: 0 in files
  }
  // Paths in the header's dependency list.
  void dependencies(const std::vector<std::string>& paths) {
    u32 items = array(offsetof(BlobAssetHeader, dependencies), "StringBlob", 8, (u32)paths.size(), 4);
    for (u32 i = 0; i < paths.size(); i++) string(items + i * 8, paths[i].c_str());
  }
  std::vector<u8> finish(const char* type_name) {
    while (bytes.size() % 8) bytes.push_back(0);
    TypeDesc t{};
    t.name = type_name;
    blob_header_stamp(bytes.data(), &t, bytes.size());
    return bytes;
  }
};

// A blob of the given type with only a header and a padding payload.
inline std::vector<u8> plain_blob(const char* type_name, u32 payload = 8, const std::vector<std::string>& deps = {}) {
  BlobWriter w(56 + payload);
  if (!deps.empty()) w.dependencies(deps);
  return w.finish(type_name);
}

// The cooker's catalog of the given (cooked path, type) rows; every path starts with "cooked/".
inline std::vector<u8> catalog_blob(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<CookEntry> entries;
  for (const auto& [path, type] : rows) entries.push_back({path.substr(strlen("cooked/")), type, ""});
  return cook_catalog_blob(entries);
}

// ---- the install folder and lanes ---------------------------------------------------------------

// Stops the whole program when a step runs past its limit: a hung load must fail the run, not
// stall it.
struct StepDeadline {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t;
  explicit StepDeadline(const char* what, int seconds = (int)(kHangGuardMs / 1000)) {
    t = std::thread([this, what, seconds] {
      std::unique_lock<std::mutex> lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
        fprintf(stderr, "asset test: %s did not finish within %d s\n", what, seconds);
        fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~StepDeadline() {
    {
      std::lock_guard<std::mutex> lock(m);
      done = true;
    }
    cv.notify_all();
    t.join();
  }
};

struct AssetFixture : ::testing::Test {
  TempDir dir{"qn_assets"};
  std::string saved_cwd;
  std::unique_ptr<TestLanes> lanes;
  // Every system a test makes goes at its end: each one holds lane heap locks from the platform's
  // fixed pool of OS objects, and a long run of tests in one process would use the pool up.
  std::vector<AssetSystem*> systems;

  void SetUp() override {
    char buf[4096];
    saved_cwd = getcwd(buf, sizeof buf) ? buf : ".";
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    if (pinned) pthread_setaffinity_np(pthread_self(), sizeof saved_cpus, &saved_cpus);
    lanes.reset();
    for (AssetSystem* s : systems) asset_system_destroy(s);
    systems.clear();
    asset_set_http_client(nullptr);
    EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
  }
  // Keeps the calling thread, and the lane threads it starts from now on, to n of the processors
  // it may use (all of them when it has fewer), until the test ends. Returns the count it has.
  bool pinned = false;
  cpu_set_t saved_cpus;
  u32 limit_processors(u32 n) {
    if (!pinned) {
      if (pthread_getaffinity_np(pthread_self(), sizeof saved_cpus, &saved_cpus) != 0) return os_thread_processor_count();
      pinned = true;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (u32 cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < n; cpu++)
      if (CPU_ISSET(cpu, &saved_cpus)) {
        CPU_SET(cpu, &set);
        kept++;
      }
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    return os_thread_processor_count();
  }
  // Small heaps: every test makes its own systems.
  static AssetSystemCreateDesc small_desc() {
    AssetSystemCreateDesc d{};
    d.reserve_size = QN_MB(16);
    d.lane_reserve_size = QN_MB(32);
    d.commit_size = QN_KB(256);
    return d;
  }
  AssetSystem* create(u32 lane_count, AssetSystemCreateDesc d) {
    lanes = std::make_unique<TestLanes>(lane_count, QN_MB(64));
    tctx_bind_lane(&lanes->ctx[0]);
    AssetSystem* s = asset_system_create(&d);
    tctx_bind_lane(nullptr);
    systems.push_back(s);
    return s;
  }
  AssetSystem* create(u32 lane_count = 1) { return create(lane_count, small_desc()); }
  // Runs one frame's asset step on every lane.
  void step(AssetSystem* s, int limit_seconds = (int)(kHangGuardMs / 1000)) {
    StepDeadline deadline("an asset step", limit_seconds);
    lanes->run([&](u32) { asset_update(s); });
  }
  // Requests from lane 0's context (scratch from its temp arenas).
  AssetHandle request(AssetSystem* s, const char* path, const char* type = nullptr, AssetReadyFn fn = nullptr,
                      void* user = nullptr, i32 priority = 0, u32 raw = 0) {
    tctx_bind_lane(&lanes->ctx[0]);
    AssetRequestDesc r{};
    r.path = path;
    r.type_name = type;
    r.on_ready = fn;
    r.user = user;
    r.priority = priority;
    AssetHandle h = asset_request_ex(s, &r, raw);
    tctx_bind_lane(nullptr);
    return h;
  }
  // Steps until nothing is pending, however many steps the reads take.
  void settle(AssetSystem* s) {
    step_until([&] { return asset_pending_work(s) == 0; }, [&] { step(s); }, "the end of the pending asset work");
  }
};

// The fixture with an arena allocator for routines that take scratch memory.
struct ScratchAssetFixture : AssetFixture {
  Arena* arena = nullptr;
  Allocator a{};
  void SetUp() override {
    AssetFixture::SetUp();
    arena = ARENA_CREATE(QN_MB(4), QN_KB(64));
    arena_allocator(&a, arena);
  }
  void TearDown() override {
    arena_destroy(arena);
    AssetFixture::TearDown();
  }
};

// Counts the lines of a log text that contain a part.
inline int count_lines(const std::string& log, const std::string& part) {
  int n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) n++;
  return n;
}
