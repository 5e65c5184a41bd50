// GPU memory on lavapipe: upload-ring and staged-buffer flush throughput against memcpy of the
// same bytes, and the cost of a stream-buffer flush against the bytes that changed.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_upload_internal.h"
#include "engine/gpu/vk_layer_internal.h"
#include "lib/allocator_tlsf.h"
#include "os/os.h"
#include "lib/thread_context.h"

namespace {

// One headless device for the whole program (validation off: it would dominate the timings).
bool device() {
  static bool ready = [] {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    unsetenv("QN_GPU_VALIDATION");
    static ThreadContext ctx{};
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(64), 0);
    tctx_bind_lane(&ctx);
    static char error[512];
    GpuInitDesc d = {};
    d.headless_back_buffers = 1;
    d.width = 8;
    d.height = 8;
    d.error_text = error;
    d.error_text_capacity = sizeof error;
    return gpu_init(&d) != nullptr;
  }();
  return ready;
}

Allocator* heap_allocator() {
  static Allocator a;
  static TlsfHeap* h = [] {
    TlsfHeap* t = tlsf_create_at(QN_MB(64), QN_KB(256), __FILE__, __LINE__);
    tlsf_allocator(&a, t);
    return t;
  }();
  (void)h;
  return &a;
}

void BM_Memcpy(benchmark::State& state) {
  const size_t size = (size_t)state.range(0);
  std::vector<u8> src(size, 1), dst(size);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// Staging in the upload ring, the CPU copy into it, a copy into a GPU buffer on the copy list;
// the copy list is submitted at each frame (every 64 uploads).
void BM_UploadRing(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no GPU device");
  const u32 size = (u32)state.range(0);
  std::vector<u8> src(size, 3);
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_STORAGE;
  bd.usage = GPU_BUFFER_USAGE_GPU_WRITE;
  bd.size = size;
  GpuBuffer dst = gpu_make_buffer(&bd);
  u32 n = 0;
  for (auto _ : state) {
    GpuUploadStaging st;
    if (!gpu_upload_staging(size, 0, &st)) return state.SkipWithError("staging failed");
    memcpy(st.cpu, src.data(), size);
    gpu_copy_into_buffer(vk_copy_list(), dst, 0, st.buffer, st.offset, size);
    gpu_upload_track(0, &st);
    if (++n % 64 == 0) {
      gpu_begin_frame();
      gpu_end_frame();
    }
  }
  gpu_wait_idle();
  gpu_destroy_buffer(dst);
  state.SetBytesProcessed((int64_t)state.iterations() * size);
}
BENCHMARK(BM_UploadRing)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// A whole staged buffer marked dirty and flushed inside a frame (staging arena, one copy).
void BM_StagedFlush(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no GPU device");
  const u32 bytes = (u32)state.range(0);
  GpuStagedBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.element_size = 16;
  d.initial_count = bytes / 16;
  d.ceiling_count = bytes / 16;
  d.gpu_writable = 1;
  GpuStagedBuffer sb;
  gpu_staged_buffer_create(&sb, &d);
  gpu_staged_buffer_alloc(&sb, bytes / 16, nullptr);
  memset(gpu_staged_buffer_ptr(&sb), 5, bytes);
  for (auto _ : state) {
    gpu_begin_frame();
    gpu_staged_buffer_mark_dirty(&sb, 0, bytes / 16);
    gpu_staged_buffer_flush(&sb);
    gpu_end_frame();
  }
  gpu_wait_idle();
  gpu_staged_buffer_destroy(&sb);
  state.SetBytesProcessed((int64_t)state.iterations() * bytes);
}
BENCHMARK(BM_StagedFlush)->Arg(65536)->Arg(1 << 20);

// A stream buffer of 1M 16-byte elements; each frame rewrites `changed` elements spread over the
// buffer (one per page up to 256 pages, then runs) and flushes. The counter is the flush's cost
// per changed byte. Only the flush is timed (by hand: pausing the clock around a frame costs
// more than a small flush), over a fixed number of frames so the row ends in bounded time.
void BM_StreamFlush(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no GPU device");
  const u32 changed = (u32)state.range(0);
  const u32 count = 1u << 20;
  GpuStreamBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.stride = 16;
  d.count = count;
  d.allocator = heap_allocator();
  GpuStreamBuffer sb;
  gpu_stream_buffer_create(&sb, &d);
  std::vector<u8> data((size_t)changed * 16, 9);
  for (int i = 0; i < 3; i++) {  // the initial whole-buffer copies
    gpu_begin_frame();
    gpu_stream_buffer_flush(&sb);
    gpu_end_frame();
  }
  u32 pages = count / GPU_STREAM_PAGE;
  u32 per_page = (changed + pages - 1) / pages;
  for (auto _ : state) {
    for (u32 done = 0, p = 0; done < changed; p = (p + 1) % pages) {
      u32 n = changed - done < per_page ? changed - done : per_page;
      gpu_stream_buffer_write(&sb, p * GPU_STREAM_PAGE, data.data(), n);
      done += n;
    }
    gpu_begin_frame();
    u64 t0 = os_now_ns();
    gpu_stream_buffer_flush(&sb);
    state.SetIterationTime((f64)(os_now_ns() - t0) * 1e-9);
    gpu_end_frame();
  }
  gpu_wait_idle();
  gpu_stream_buffer_destroy(&sb);
  state.SetBytesProcessed((int64_t)state.iterations() * changed * 16);
  state.counters["changed_bytes"] = (double)changed * 16;
}
BENCHMARK(BM_StreamFlush)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536)->UseManualTime()->Iterations(200);

}  // namespace
BENCHMARK_MAIN();
