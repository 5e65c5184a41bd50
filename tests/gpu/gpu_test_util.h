// Shared pieces of the GPU tests: a lavapipe device with validation on, the validation check,
// and a one-lane thread context for scratch memory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <png.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/vk_layer_internal.h"
#include "support/qn_test_support.h"

// Waits for a pipeline's background compile to end and returns its status (1 ready, 2 failed).
// There is no budget: the hang guard only stops a compile that never ends, and says so.
inline u32 gpu_test_wait_pipeline(GpuPipeline p) {
  if (!wait_until([&] { return gpu_pipeline_status(p) != 0; }, kHangGuardMs, 1000))
    ADD_FAILURE() << "a pipeline compile did not end within the hang guard";
  return gpu_pipeline_status(p);
}
inline u32 gpu_test_wait_pipeline(GpuComputePipeline p) {
  if (!wait_until([&] { return gpu_compute_pipeline_status(p) != 0; }, kHangGuardMs, 1000))
    ADD_FAILURE() << "a compute pipeline compile did not end within the hang guard";
  return gpu_compute_pipeline_status(p);
}
// Waits until no background compile is left pending.
inline void gpu_test_wait_pending_pipelines() {
  if (!wait_until([] { return gpu_poll_pending_pipelines() == 0; }, kHangGuardMs, 1000))
    ADD_FAILURE() << gpu_poll_pending_pipelines() << " pipeline compiles did not end within the hang guard";
}

// Draws frames until at least `at_least` are drawn and no pipeline is left compiling. While the
// compile threads are still busy (past the first frame) it sleeps instead of drawing: a frame then
// would only take their processors, and the next one collects what they made.
template <typename F>
void gpu_test_frames_until_compiled(F frame, u32 at_least = 2) {
  u32 drawn = 0;
  step_until([&] { return drawn >= at_least && gpu_poll_pending_pipelines() == 0; },
             [&] {
               if (drawn && gpu_compile_jobs_running()) {
                 os_sleep_us(500);
                 return;
               }
               frame();
               drawn++;
             },
             "the end of the pipeline compiles");
}

// Every GPU test runs on lavapipe with the validation layer; the fixture fails the test on any
// validation message and tears the device down.
struct GpuTest : OneLaneTest {
  char error_text[512] = {};
  u32 validation_at_start = 0;
  TempDir app_data{"qn_gpu_appdata"};  // the per-user folder (pipeline cache) of the test
  void SetUp() override {
    // The device keeps worker threads (lavapipe's, pipeline compiles): a death test starts a fresh
    // process instead of forking this one. Set here rather than at static initialisation, which may
    // run before the test library sets its own default.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("LOCALAPPDATA", app_data.c_str(), 1);
    validation_at_start = vkl_validation_message_count();
    OneLaneTest::SetUp();
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 1);
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.json", 1);
    setenv("QN_GPU_VALIDATION", "1", 1);
    // lavapipe rasterises on the submitting thread: the tests run side by side, one per processor, and
    // handing a frame's tiles to rasteriser threads of its own costs a test more processor time than
    // it saves (a value set in the environment is kept).
    setenv("LP_NUM_THREADS", "0", 0);
    unsetenv("QN_GPU_DRED");
    unsetenv("QN_GPU_MIN_SHADER_MODEL");
    *gpu_fault_seam() = GpuFaultSeam{};
    *gpu_upscaler_seam() = GpuUpscalerSeam{};
  }
  void TearDown() override {
    tctx_bind_lane(&ctx);  // the shutdown runs on the main thread (lane tests unbind it)
    gpu_set_wait_interrupt(nullptr);  // a test that set one does not shorten the next one's waits
    gpu_shutdown();
    EXPECT_EQ(vkl_validation_message_count() - validation_at_start, 0u) << "validation messages were logged";
    *gpu_fault_seam() = GpuFaultSeam{};
    *gpu_upscaler_seam() = GpuUpscalerSeam{};
    OneLaneTest::TearDown();
  }
  GpuInitDesc headless(u32 w = 8, u32 h = 8) {
    GpuInitDesc d = {};
    d.headless_back_buffers = 1;
    d.width = w;
    d.height = h;
    d.error_text = error_text;
    d.error_text_capacity = sizeof error_text;
    d.max_anisotropy = 8;
    d.upload_ring_size = QN_MB(4);
    return d;
  }
  GpuDevice* init(u32 w = 8, u32 h = 8) {
    GpuInitDesc d = headless(w, h);
    return gpu_init(&d);
  }
};

// Fills the GPU layer's fixed heap so that the next allocation from it fails.
struct GpuHeapFiller {
  std::vector<void*> filler;
  std::vector<u64> filler_size;
  Allocator* heap() { return &g_gpu->heap_allocator; }
  // Takes every block the heap can still give, largest first, down to the smallest it hands out
  // (at the heap's own alignment, so that no gap below a stricter one is left over).
  void fill() {
    for (u64 size = QN_KB(256); size >= 1; size /= 2)
      while (void* p = heap()->alloc(heap()->context, size, 8, 0)) {
        filler.push_back(p);
        filler_size.push_back(size);
      }
  }
  // Gives back one filler block of at least `size` bytes (the smallest such).
  void room_for(u64 size) {
    size_t best = filler.size();
    for (size_t i = 0; i < filler.size(); i++)
      if (filler[i] && filler_size[i] >= size && (best == filler.size() || filler_size[i] < filler_size[best])) best = i;
    ASSERT_LT(best, filler.size()) << "no filler block of " << size << " bytes";
    heap()->free(heap()->context, filler[best]);
    filler[best] = nullptr;
  }
  void release() {
    for (void* p : filler)
      if (p) heap()->free(heap()->context, p);
    filler.clear();
    filler_size.clear();
  }
};

// A KTX 1 file: the header, no key-value data, then per mip the image size and the faces.
inline std::vector<u8> make_ktx(u32 gl_internal, u32 w, u32 h, u32 mips, u32 faces, u32 bytes_per_face_mip0, u8 fill = 0x40,
                                u32 texel_bytes = 4) {
  std::vector<u8> f = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  auto put = [&](u32 v) {
    for (int i = 0; i < 4; i++) f.push_back((u8)(v >> (8 * i)));
  };
  put(0x04030201);
  u32 fields[12] = {0x1401, 1, 0x1908, gl_internal, 0x1908, w, h, 0, 0, faces, mips, 0};
  for (u32 v : fields) put(v);
  for (u32 m = 0; m < mips; m++) {
    u32 mw = std::max(1u, w >> m), mh = std::max(1u, h >> m);
    u32 size = m == 0 && bytes_per_face_mip0 ? bytes_per_face_mip0 : mw * mh * texel_bytes;
    put(size);
    for (u32 face = 0; face < faces; face++) {
      for (u32 i = 0; i < size; i++) f.push_back((u8)(fill + m * 16 + face + i % 7));
      while (f.size() % 4) f.push_back(0);
    }
  }
  return f;
}

// A small device buffer with its own memory, for release tests.
struct GpuHostBufferProbe {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkBuffer make() {
    VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = 64;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer b = VK_NULL_HANDLE;
    vkCreateBuffer(g_gpu->device, &bi, nullptr, &b);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g_gpu->device, b, &req);
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = (u32)vk_memory_type(req.memoryTypeBits, 0, 0);
    vkAllocateMemory(g_gpu->device, &ai, nullptr, &memory);
    vkBindBufferMemory(g_gpu->device, b, memory, 0);
    return b;
  }
};

// Saves R8G8B8A8 (or B8G8R8A8 when bgra) pixels as a PNG in the test's working directory, for a
// person to look at; tests check the bytes, never the file.
inline void save_png(const char* name, u32 w, u32 h, const u8* px, bool bgra = false) {
  FILE* f = fopen(name, "wb");
  if (!f) return;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    fclose(f);
    return;
  }
  png_init_io(p, f);
  png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  if (bgra) png_set_bgr(p);
  for (u32 y = 0; y < h; y++) png_write_row(p, (png_const_bytep)(px + (size_t)y * w * 4));
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  fclose(f);
}
