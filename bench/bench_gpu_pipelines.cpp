// Pipelines and textures on lavapipe: graphics pipeline creation with a cold cache (a new state
// every time) against creation from a cached blob (the same state again) and beside a live
// pipeline of the same description, and PNG bytes to a
// ready texture in MB/s against libpng's decode plus a memcpy of the pixels.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "gpu_test_shaders.h"
#include "lib/thread_context.h"

namespace {

bool device() {
  static bool ready = [] {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    unsetenv("QN_GPU_VALIDATION");
    static ThreadContext ctx{};
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(256), 0);
    tctx_bind_lane(&ctx);
    static char error[512];
    GpuInitDesc d = {};
    d.headless_back_buffers = 1;
    d.width = 8;
    d.height = 8;
    d.max_pipelines = 4096;
    d.error_text = error;
    d.error_text_capacity = sizeof error;
    return gpu_init(&d) != nullptr;
  }();
  return ready;
}

GpuPipelineDesc desc(f32 bias) {
  gpu_test_shaders_add();
  const GpuShaderBlob* vs = gpu_shader_blob("triangle.vert");
  const GpuShaderBlob* fs = gpu_shader_blob("color.frag");
  GpuPipelineDesc d = {};
  d.name = "bench";
  d.vs_code = vs->code;
  d.vs_code_len = vs->size;
  d.fs_code = fs->code;
  d.fs_code_len = fs->size;
  d.vertex_layout.stride = 28;
  d.vertex_layout.attrs.count = 2;
  d.vertex_layout.attrs.items[0] = {GPU_VERTEX_FORMAT_FLOAT3, 0, 0};
  d.vertex_layout.attrs.items[1] = {GPU_VERTEX_FORMAT_FLOAT4, 12, 1};
  d.color_attachment_count = 1;
  d.no_depth = 1;
  d.depth_bias = bias;
  return d;
}

void make_and_destroy(f32 bias, u32* counter) {
  GpuPipelineDesc d = desc(bias);
  GpuPipeline p = gpu_make_pipeline(&d);
  benchmark::DoNotOptimize(p);
  gpu_destroy_pipeline(p);
  if (++*counter % 64 == 0) {
    gpu_begin_frame();
    gpu_end_frame();
  }
}

void BM_PipelineCold(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no device");
  static f32 bias = 1000;
  u32 n = 0;
  for (auto _ : state) make_and_destroy(bias++, &n);  // a state never seen: nothing cached
}
BENCHMARK(BM_PipelineCold);

void BM_PipelineCacheHit(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no device");
  u32 n = 0;
  make_and_destroy(-1, &n);  // the blob of this state is in the cache from here on
  for (auto _ : state) make_and_destroy(-1, &n);
}
BENCHMARK(BM_PipelineCacheHit);

// A second pipeline of a description a live pipeline already has: it takes that pipeline's state
// object.
void BM_PipelineShared(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no device");
  GpuPipelineDesc d = desc(-2);
  GpuPipeline held = gpu_make_pipeline(&d);
  u32 n = 0;
  for (auto _ : state) make_and_destroy(-2, &n);
  gpu_destroy_pipeline(held);
}
BENCHMARK(BM_PipelineShared);

std::vector<u8> png_file(u32 w, u32 h) {
  std::vector<u8> px((size_t)w * h * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = (u8)((i * 2654435761u) >> 13);
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<u8> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

void BM_PngToTexture(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no device");
  u32 edge = (u32)state.range(0);
  std::vector<u8> file = png_file(edge, edge);
  for (auto _ : state) {
    GpuTextureDesc d = {file.data(), (u32)file.size(), 0, 0, 0, 0, 0};
    GpuTexture t = gpu_make_texture(&d);
    gpu_begin_frame();  // the copy is submitted and the texture made ready
    gpu_end_frame();
    gpu_destroy_texture(t);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * edge * edge * 4);
}
BENCHMARK(BM_PngToTexture)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_LibpngDecodePlusMemcpy(benchmark::State& state) {
  u32 edge = (u32)state.range(0);
  std::vector<u8> file = png_file(edge, edge);
  std::vector<u8> pixels((size_t)edge * edge * 4), copy(pixels.size());
  for (auto _ : state) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    memcpy(copy.data(), pixels.data(), pixels.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * edge * edge * 4);
}
BENCHMARK(BM_LibpngDecodePlusMemcpy)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
