// One asset step over about 700 cooked files (a seventh of them zstd-compressed) on 1 to 8 lanes,
// with and without the cooked catalog, against a plain thread pool that reads the same files whole
// and decompresses with libzstd, keeping the bytes as the asset step does or dropping them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cook/catalog_writer.h"
#include "engine/assets/asset.h"
#include "lib/blob_asset.h"
#include "lib/checksum.h"
#include "lib/thread_context.h"
#include "os/os.h"

namespace {

constexpr int kPlain = 600;
constexpr int kCompressed = 100;

// Processor time of the whole process (every lane, reader and pool thread), in nanoseconds.
u64 process_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (u64)t.tv_sec * 1000000000ull + (u64)t.tv_nsec;
}

// Times any thread of the process has given up its processor to wait (a sleep at a barrier, on a
// lock or for work): each costs a wake later, in processor time and in latency.
u64 process_sleeps() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u64)u.ru_nvcsw;
}

// The latest time any thread of a run came to its work: how long after the run began the last
// lane or pool thread was woken and scheduled.
void note_arrival(std::atomic<u64>* last) {
  u64 now = os_now_ns(), seen = last->load(std::memory_order_relaxed);
  while (now > seen && !last->compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

struct BenchFile {
  std::string request;  // what a request names
  std::string disk;     // what is on disk
  bool compressed;
};

std::vector<u8> make_blob(const char* type, u32 payload, u32 seed) {
  std::vector<u8> b(56 + payload, 0);
  for (u32 i = 0; i < payload; i++) b[56 + i] = (u8)((i * 7 + seed) % 23);  // compressible
  BlobAssetHeader h{};
  memcpy(h.magic, BLOB_ASSET_MAGIC, 8);
  h.asset_size = b.size();
  h.asset_type_hash = fnv1a32(type);
  h.version = BLOB_ASSET_VERSION;
  memcpy(b.data(), &h, sizeof h);
  return b;
}

// The install folder, made once per run: with catalog, as a shipped build is (every cooked file
// listed in "catalog.qna", so requests resolve without probing the disk); without, as a tree
// under development is. The call makes it the working directory.
const std::vector<BenchFile>& install(bool catalog) {
  static std::vector<BenchFile> files[2];
  static std::string dirs[2];
  std::vector<BenchFile>& out = files[catalog];
  if (!out.empty()) {
    if (chdir(dirs[catalog].c_str()) != 0) abort();
    return out;
  }
  char pattern[] = "/tmp/qn_bench_assets_XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir || chdir(dir) != 0) abort();
  dirs[catalog] = dir;
  if (dirs[!catalog].empty())
    std::atexit([] {
      std::error_code ec;
      for (const std::string& d : dirs)
        if (!d.empty()) std::filesystem::remove_all(d, ec);
    });
  std::filesystem::create_directories("cooked/b");
  std::vector<CookEntry> rows;
  for (int i = 0; i < kPlain + kCompressed; i++) {
    bool z = i >= kPlain;
    std::string name = "b/" + std::to_string(i) + ".qna";
    const char* type = z ? "PrefabBlobAsset" : "BenchBlob";
    std::vector<u8> blob = make_blob(type, z ? 8192 + (i % 8) * 7000 : 1024 + (i % 16) * 960, (u32)i);
    std::string disk = "cooked/" + name;
    if (z) {
      std::vector<u8> packed(ZSTD_compressBound(blob.size()));
      size_t n = ZSTD_compress(packed.data(), packed.size(), blob.data(), blob.size(), 3);
      packed.resize(n);
      blob = packed;
      disk += ".zst";
    }
    std::ofstream(disk, std::ios::binary).write((const char*)blob.data(), (std::streamsize)blob.size());
    out.push_back({name, disk, z});
    rows.push_back({disk.substr(strlen("cooked/")), type, ""});
  }
  if (catalog) {
    std::vector<u8> bytes = cook_catalog_blob(rows);
    std::ofstream("cooked/catalog.qna", std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
  }
  return out;
}

// Threads kept across iterations, as the game's lanes and a real thread pool are: the calling
// thread is worker 0; workers 1.. sleep on a generation word until run() releases them, so each
// iteration measures the work and one wake, not thread start-up.
struct Workers {
  u32 count;
  alignas(64) LaneBarrier barrier{};
  std::vector<ThreadContext> ctx;
  std::vector<std::thread> threads;
  std::function<void()> job;
  std::atomic<u32> generation{0}, done{0};
  std::atomic<bool> stop{false};
  Workers(u32 n, bool lanes) : count(n), ctx(lanes ? n : 0) {
    for (u32 i = 0; i < ctx.size(); i++) tctx_create(&ctx[i], (u8)i, (u8)n, &barrier, nullptr, QN_MB(256), QN_KB(64));
    for (u32 i = 1; i < n; i++)
      threads.emplace_back([this, i] {
        if (!ctx.empty()) tctx_bind_lane(&ctx[i]);
        for (u32 seen = 0;;) {
          generation.wait(seen);
          if (stop) break;
          seen = generation.load();
          job();
          if (done.fetch_add(1) + 2 == count) done.notify_one();
        }
        tctx_bind_lane(nullptr);
      });
  }
  ~Workers() {
    stop = true;
    generation.fetch_add(1);
    generation.notify_all();
    for (auto& t : threads) t.join();
  }
  template <class F>
  void run(F fn) {
    job = fn;
    done = 0;
    generation.fetch_add(1);
    generation.notify_all();
    if (!ctx.empty()) tctx_bind_lane(&ctx[0]);
    fn();
    for (u32 d; (d = done.load()) != count - 1;) done.wait(d);
  }
};

void BM_AssetStep(benchmark::State& state) {
  const auto& files = install(state.range(1) != 0);
  u32 lanes = (u32)state.range(0);
  Workers ln(lanes, true);
  tctx_bind_lane(&ln.ctx[0]);
  AssetSystemCreateDesc d{};
  d.lane_reserve_size = QN_MB(256);
  AssetSystem* s = asset_system_create(&d);
  // Each row's system goes at its end: its locks and reads come from the platform's fixed pool of
  // OS objects, which the systems of a few dozen repetitions in one process would otherwise use
  // up (then reads fail to start and the row stops with an error).
  struct Destroy {
    AssetSystem* s;
    ~Destroy() { asset_system_destroy(s); }
  } destroy{s};
  std::vector<AssetHandle> handles(files.size());
  u64 bytes = 0;
  u64 request_ns = 0, step_ns = 0, release_ns = 0, step_cpu_ns = 0, last_lane_ns = 0;
  f64 ready_ms = 0;
  u64 cpu0 = process_cpu_ns(), sleeps0 = process_sleeps();
  for (auto _ : state) {
    tctx_bind_lane(&ln.ctx[0]);
    u64 t0 = os_now_ns();
    for (size_t i = 0; i < files.size(); i++) {
      AssetRequestDesc r{};
      r.path = files[i].request.c_str();
      r.type_name = files[i].compressed ? "PrefabBlobAsset" : nullptr;
      handles[i] = asset_request(s, &r);
    }
    u64 t1 = os_now_ns();
    u64 step_cpu0 = process_cpu_ns();
    std::atomic<u64> last_arrival{t1};
    ln.run([&] {
      note_arrival(&last_arrival);
      asset_update(s);
    });
    last_lane_ns += last_arrival.load() - t1;
    step_cpu_ns += process_cpu_ns() - step_cpu0;
    u64 t2 = os_now_ns();
    ready_ms += s->ready_last_ms;
    tctx_bind_lane(&ln.ctx[0]);
    for (AssetHandle h : handles) {
      AssetEntry* e = asset_get_entry(s, h);
      if (!e || e->state != ASSET_STATE_READY) {
        state.SkipWithError("an asset did not load");
        return;
      }
      bytes += e->size;
      asset_release(s, h);
    }
    request_ns += t1 - t0;
    step_ns += t2 - t1;
    release_ns += os_now_ns() - t2;
  }
  tctx_bind_lane(nullptr);
  state.SetBytesProcessed((i64)bytes);
  state.counters["files"] = (double)files.size();
  // Where the time goes, per iteration: requests, the asset step, and releases.
  f64 n = state.iterations() ? (f64)state.iterations() : 1.0;
  state.counters["request_ms"] = os_ns_to_ms(request_ns) / n;
  state.counters["step_ms"] = os_ns_to_ms(step_ns) / n;
  state.counters["release_ms"] = os_ns_to_ms(release_ns) / n;
  state.counters["ready_ms"] = ready_ms / n;  // the ready step, on one lane after every load task
  state.counters["cpu_ms"] = os_ns_to_ms(process_cpu_ns() - cpu0) / n;
  // The asset step's share of it: the process's processor time while the lanes run it.
  state.counters["step_cpu_ms"] = os_ns_to_ms(step_cpu_ns) / n;
  state.counters["sleeps"] = (f64)(process_sleeps() - sleeps0) / n;
  state.counters["free_ms"] = 0;  // the releases free the bytes: release_ms
  // How long after the step began its last lane came to it, woken and scheduled.
  state.counters["last_lane_us"] = os_ns_to_ms(last_lane_ns) * 1000.0 / n;
}
BENCHMARK(BM_AssetStep)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"lanes", "catalog"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same files read whole by a pool of threads, zstd frames decompressed with libzstd. With
// keep, as a loader must, each file's bytes (the decompressed ones for a frame) stay until the
// iteration has read them all and are then freed on the calling thread, as the asset step's
// releases free its bytes; without, each buffer goes as soon as its file is done, so the next file
// reuses memory still in the cache.
void BM_ThreadPoolReadZstd(benchmark::State& state) {
  const auto& files = install(false);
  // The asset step's heaps keep their memory from one step to the next; so does malloc here,
  // instead of handing a freed iteration's megabytes back to the system and faulting them in again.
  mallopt(M_TRIM_THRESHOLD, (int)QN_MB(512));
  mallopt(M_MMAP_THRESHOLD, (int)QN_MB(32));
  u32 threads = (u32)state.range(0);
  b32 keep = state.range(1) != 0;
  Workers pool(threads, false);
  std::vector<ZSTD_DCtx*> contexts(threads);
  for (auto& c : contexts) c = ZSTD_createDCtx();
  std::vector<u8*> kept(files.size(), nullptr);
  std::atomic<u32> worker_ids{0};
  u64 bytes = 0, free_ns = 0, run_ns = 0, run_cpu_ns = 0, last_lane_ns = 0;
  u64 cpu0 = process_cpu_ns(), sleeps0 = process_sleeps();
  for (auto _ : state) {
    u64 run0 = os_now_ns(), run_cpu0 = process_cpu_ns();
    std::atomic<u64> last_arrival{run0};
    std::atomic<u32> next{0};
    std::atomic<u64> total{0};
    std::atomic<bool> failed{false};
    worker_ids = 0;
    pool.run([&] {
      note_arrival(&last_arrival);
      ZSTD_DCtx* dctx = contexts[worker_ids.fetch_add(1)];
      for (u32 i; (i = next.fetch_add(1)) < files.size();) {
        int fd = open(files[i].disk.c_str(), O_RDONLY);
        off_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
        if (size <= 0) {
          failed = true;
          if (fd >= 0) close(fd);
          continue;
        }
        std::unique_ptr<u8[]> buf(new u8[size]);
        ssize_t got = pread(fd, buf.get(), (size_t)size, 0);
        close(fd);
        if (got != size) failed = true;
        if (files[i].compressed) {
          unsigned long long n = ZSTD_getFrameContentSize(buf.get(), (size_t)size);
          std::unique_ptr<u8[]> out(new u8[n]);
          size_t r = ZSTD_decompressDCtx(dctx, out.get(), n, buf.get(), (size_t)size);
          if (ZSTD_isError(r) || r != n) failed = true;
          total += n;
          if (keep) kept[i] = out.release();
        } else {
          total += (u64)size;
          if (keep) kept[i] = buf.release();
        }
      }
    });
    run_cpu_ns += process_cpu_ns() - run_cpu0;
    u64 t0 = os_now_ns();
    run_ns += t0 - run0;
    last_lane_ns += last_arrival.load() - run0;
    for (u8*& p : kept) {
      delete[] p;
      p = nullptr;
    }
    free_ns += os_now_ns() - t0;
    if (failed) {
      state.SkipWithError("a file did not read");
      break;
    }
    bytes += total;
  }
  for (auto& c : contexts) ZSTD_freeDCtx(c);
  state.SetBytesProcessed((i64)bytes);
  f64 n = state.iterations() ? (f64)state.iterations() : 1.0;
  // The same counters as the asset step's rows, so that every output format can list them side by
  // side: the pool's reading is its step, and it has no requests, releases or ready step.
  state.counters["files"] = (double)files.size();
  state.counters["request_ms"] = 0;
  state.counters["step_ms"] = os_ns_to_ms(run_ns) / n;
  state.counters["release_ms"] = 0;
  state.counters["ready_ms"] = 0;
  state.counters["cpu_ms"] = os_ns_to_ms(process_cpu_ns() - cpu0) / n;
  state.counters["step_cpu_ms"] = os_ns_to_ms(run_cpu_ns) / n;
  state.counters["sleeps"] = (f64)(process_sleeps() - sleeps0) / n;
  state.counters["free_ms"] = os_ns_to_ms(free_ns) / n;
  state.counters["last_lane_us"] = os_ns_to_ms(last_lane_ns) * 1000.0 / n;
}
// The asset step at N lanes runs N lanes and one reader thread beside them (woken with its
// reads, it reads while the lanes finish what has come): the pool rows of N + 1 threads with keep
// are the ones that give the pool as many threads as the step has. The rows of N threads give it
// as many as the step has lanes.
void pool_rows(benchmark::internal::Benchmark* b) {
  for (i64 threads : {1, 2, 4, 8}) b->Args({threads, 0});
  for (i64 threads : {1, 2, 3, 4, 5, 8, 9}) b->Args({threads, 1});
}
BENCHMARK(BM_ThreadPoolReadZstd)
    ->Apply(pool_rows)
    ->ArgNames({"threads", "keep"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
