// Whole-file reads of 64 MiB from the page cache: both asynchronous mechanisms against a
// plain read loop on the calling thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "lib/memory.h"
#include "os/os.h"

namespace {

// Each benchmark reads the file from bench_file once per iteration; they differ in who reads and
// where the bytes land. The two asynchronous ones start a request, spin on os_read_poll until it
// is no longer pending, take the result and release its memory before the next round. The loop on
// the caller fills one malloc buffer again and again.
const u64 kSize = QN_MB(64);

const char* bench_file() {
  static std::string path;
  if (path.empty()) {
    path = "/tmp/qn_bench_async_" + std::to_string(getpid()) + ".bin";
    std::string bytes(kSize, '\0');
    for (u64 i = 0; i < kSize; i++) bytes[i] = (char)(i * 2654435761u >> 24);
    os_write_file(path.c_str(), bytes.data(), bytes.size());
    // The handler is registered after path is constructed, so at exit it runs before path is
    // destroyed and can still read the name.
    atexit([] { unlink(path.c_str()); });
  }
  return path.c_str();
}

// Page memory, as large engine buffers are.
void* heap_alloc(void*, u64 size, u64, i32) { return os_alloc(size); }
// Does nothing, since it is given no size and os_release takes one; BM_PoolRead releases the
// buffer itself.
void heap_free(void*, void*) {}

void BM_PortRead(benchmark::State& state) {
  const char* path = bench_file();
  for (auto _ : state) {
    OsFileRead* read = os_start_read_file(path);
    while (os_read_poll(read) == OS_REQUEST_PENDING) {}
    OsFileData data = {};
    os_read_take(read, &data);
    benchmark::DoNotOptimize(data.data);
    os_release(data.data, data.size);
  }
  state.SetBytesProcessed((i64)(state.iterations() * kSize));
}

void BM_PoolRead(benchmark::State& state) {
  const char* path = bench_file();
  Allocator heap = {};
  heap.alloc = heap_alloc;
  heap.free = heap_free;
  for (auto _ : state) {
    OsFileRead* read = os_start_read_file_v2(path, &heap);
    while (os_read_poll(read) == OS_REQUEST_PENDING) {}
    OsFileData data = {};
    os_read_take(read, &data);
    benchmark::DoNotOptimize(data.data);
    os_release(data.data, data.size);
  }
  state.SetBytesProcessed((i64)(state.iterations() * kSize));
}

void BM_ReadLoopOnCaller(benchmark::State& state) {
  const char* path = bench_file();
  void* buffer = malloc(kSize);
  for (auto _ : state) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    u64 done = 0;
    while (done < kSize) {
      // read may return fewer bytes than asked, so go on from done; 0 (end of file) or -1 (error)
      // ends the loop.
      ssize_t n = read(fd, (u8*)buffer + done, kSize - done);
      if (n <= 0) break;
      done += (u64)n;
    }
    close(fd);
    benchmark::DoNotOptimize(buffer);
  }
  free(buffer);
  state.SetBytesProcessed((i64)(state.iterations() * kSize));
}

}  // namespace

// Wall time is what counts here, as the calling thread's processor time would miss work done
// elsewhere.
BENCHMARK(BM_PortRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLoopOnCaller)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
