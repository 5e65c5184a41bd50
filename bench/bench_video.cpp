// Video capture: the OpenH264 backend's encode rate beside ffmpeg's libx264 (ultrafast) on the same
// raw NV12 pictures (run as a separate program: a peer figure, never linked), the recorder's
// main-thread cost per frame at 1280x720@60 and the capture pass's GPU time, both on lavapipe.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench_lavapipe.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_video.h"
#include "engine/video/video_encode_sw.h"
#include "engine/video/video_record.h"
#include "os/os.h"

namespace {

// A moving pattern as NV12 (tight rows).
void pattern(std::vector<u8>* nv12, u32 w, u32 h, u32 f) {
  // Luma takes w * h bytes and chroma half as many, so 1280 x 720 gives 1,382,400. Later calls
  // with the same size do not reallocate, so plane pointers taken into the vector stay valid.
  nv12->resize((size_t)w * h * 3 / 2);
  u8* y = nv12->data();
  // The remainder is at most 219, which keeps luma within 16 to 235. The frame number shifts x by
  // three and y by one per picture, so successive pictures differ.
  for (u32 j = 0; j < h; j++)
    for (u32 i = 0; i < w; i++) y[(size_t)j * w + i] = (u8)(16 + ((i + 3 * f) ^ (j + f)) % 220);
  u8* c = y + (size_t)w * h;
  // NV12 has half as many chroma rows, each still w bytes because the two chroma samples
  // alternate. Values run from 64 to 191.
  for (u32 j = 0; j < h / 2; j++)
    for (u32 i = 0; i < w; i++) c[(size_t)j * w + i] = (u8)(64 + (i + j + 2 * f) % 128);
}

// The pictures here are written by the CPU, so there is no GPU work to wait for and the answer is
// yes at once.
b32 gpu_done(void*, u64, u32) { return 1; }

void BM_OpenH264Encode(benchmark::State& state) {
  const u32 w = (u32)state.range(0), h = (u32)state.range(1);
  std::vector<u8> slot;
  pattern(&slot, w, h, 0);
  GpuVideoSessionDesc d{};
  // The fourth setting grows with the pixel rate: 60 * 1280 * 720 / 10000 gives 5529, and 1920 x
  // 1080 gives 12441.
  d.settings = {w, h, 60, (u32)((u64)60 * w * h / 10000), 2, 0, GPU_VIDEO_BACKEND_SOFTWARE};
  // Both planes lie in the one vector with a stride of w, chroma straight after luma. The session
  // keeps reading this memory, so the vector must outlive it and keep its size.
  d.slots[0] = {slot.data(), w, slot.data() + (size_t)w * h, w};
  d.wait_gpu = gpu_done;
  const GpuVideoEncoderBackend* b = video_encode_sw_backend();
  GpuVideoSession* s = nullptr;
  if (!b->open(&d, &s)) {
    state.SkipWithError("the encoder did not open");
    return;
  }
  u64 f = 0, bytes = 0;
  for (auto _ : state) {
    // Drawing the next picture stays outside the measured time; only submit, wait and the packet's
    // reading and release count.
    state.PauseTiming();
    pattern(&slot, w, h, (u32)f);
    state.ResumeTiming();
    b->submit(s, 0, f + 1, f, f == 0);
    // Waiting here keeps a single picture in flight, so slot 0 can be redrawn and submitted again
    // in the next iteration.
    b->wait(s, 0, 60000);
    GpuVideoPacket p{};
    b->read_packet(s, 0, &p);
    bytes += p.size;
    b->release_packet(s, 0);
    f++;
  }
  b->close(s);
  state.SetItemsProcessed((i64)f);
  state.counters["fps"] = benchmark::Counter((f64)f, benchmark::Counter::kIsRate);
  // The mean packet size over all pictures, with zero iterations guarded against.
  state.counters["kB_per_frame"] = f ? (f64)bytes / f / 1000 : 0;
}
BENCHMARK(BM_OpenH264Encode)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: libx264 at its fastest preset in ffmpeg, on 60 pictures of the same pattern.
void BM_FfmpegX264Ultrafast(benchmark::State& state) {
  const u32 w = (u32)state.range(0), h = (u32)state.range(1), frames = 60;
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  // The width in the name keeps the two registered sizes in separate files. At 1280 x 720 the 60
  // pictures take about 83 MB.
  const std::string raw = "/tmp/qn_bench_video_" + std::to_string(w) + ".nv12";
  FILE* out = fopen(raw.c_str(), "wb");
  std::vector<u8> pic;
  for (u32 f = 0; f < frames && out; f++) {
    pattern(&pic, w, h, f);
    fwrite(pic.data(), 1, pic.size(), out);
  }
  if (out) fclose(out);
  // The null muxer discards the encoded stream, so no output file is written. Starting the process
  // and reading the raw file are still part of each measured run.
  const std::string cmd = "ffmpeg -v error -f rawvideo -pix_fmt nv12 -s " + std::to_string(w) + "x" + std::to_string(h) +
                          " -r 60 -i " + raw + " -c:v libx264 -preset ultrafast -f null - 2>/dev/null";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg has no libx264");
      break;
    }
  }
  remove(raw.c_str());
  // One iteration encodes the whole file, so three iterations count as 180 pictures in both the
  // item count and the fps rate.
  state.SetItemsProcessed((i64)state.iterations() * frames);
  state.counters["fps"] = benchmark::Counter((f64)state.iterations() * frames, benchmark::Counter::kIsRate);
}
// Wall time is needed because the encoding happens in a child process, whose work does not show in
// this thread's CPU time.
BENCHMARK(BM_FfmpegX264Ultrafast)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

ThreadContext g_main;

// The pass draws nothing; its clear is the whole frame. Red steps through 60 values, so n = 90
// gives 30 / 60 = 0.5 and consecutive frames differ.
void clear_back_buffer(u32 n) {
  GpuPassDesc p = {};
  p.clear_color[0] = (f32)(n % 60) / 60.0f;
  p.clear_color[1] = 0.4f;
  p.clear_color[2] = 0.8f;
  p.clear_color[3] = 1;
  gpu_begin_pass(&p);
  gpu_end_pass();
}

// What video_record_frame costs the main thread each frame of a realtime 1280x720@60 recording.
void BM_RecorderFrame(benchmark::State& state) {
  if (!bench_lavapipe_device(&g_main, 1280, 720, false)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  VideoRecordDesc d = {};
  d.path = "/tmp/qn_bench_recorder.mp4";
  d.fps = 60;
  VideoRecorder* r = video_record_begin(&d, nullptr, 0);
  if (!r) {
    state.SkipWithError("the recorder did not begin");
    return;
  }
  u32 n = 0;
  for (auto _ : state) {
    gpu_begin_frame();
    clear_back_buffer(n++);
    // The clock brackets the recorder's call alone, leaving out the clear and the frame's begin
    // and end. The nanoseconds are divided by 1e9 because SetIterationTime takes seconds.
    const u64 t0 = os_now_ns();
    video_record_frame(r, 1.0f / 60);
    const u64 t1 = os_now_ns();
    gpu_end_frame();
    state.SetIterationTime((f64)(t1 - t0) / 1e9);
  }
  video_record_end(r);
  remove(d.path);
}
BENCHMARK(BM_RecorderFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// The GPU time of a frame that clears the back buffer, with and without the 1280x720 capture.
void BM_CapturePassGpu(benchmark::State& state) {
  if (!bench_lavapipe_device(&g_main, 1280, 720, false)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  const b32 capture = state.range(0) != 0;
  // A software backend that is already installed is left in place; otherwise one is set before the
  // encoder is made.
  if (!gpu_video_backend_installed(GPU_VIDEO_BACKEND_SOFTWARE))
    gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, video_encode_sw_backend());
  GpuVideoEncoderDesc ed = {1280, 720, 60, 0, 4, 0, 0};
  GpuVideoEncoder e = capture ? gpu_make_video_encoder(&ed) : GpuVideoEncoder{0};
  u64 index = 0, packets = 0;
  f64 gpu_ms = 0, capture_ms = 0;
  for (auto _ : state) {
    gpu_begin_frame();
    clear_back_buffer((u32)index);
    if (capture) {
      GpuVideoPacket p;
      // Finished packets are drained before the next capture, and each must be ended before
      // another is begun. They belong to earlier frames, so their GPU time is summed apart from
      // the frame's.
      for (; gpu_video_encoder_packet_begin(e, &p); packets++) {
        capture_ms += p.gpu_ms;
        gpu_video_encoder_packet_end(e);
      }
      if (!gpu_video_encoder_free_surfaces(e)) gpu_video_encoder_wait(e, 60000);
      GpuVideoCaptureDesc c = {0, 0, 0, index, index == 0};
      gpu_video_encoder_capture(e, &c);
    }
    gpu_end_frame();
    // Each frame finishes before the next begins, so no earlier frame's work overlaps the one
    // being measured.
    gpu_wait_fence(gpu_last_frame_fence());
    gpu_ms += gpu_frame_gpu_ms();
    index++;
  }
  if (capture) {
    gpu_wait_idle();
    GpuVideoPacket p;
    // Packets still pending are read out before the encoder is destroyed. A failed wait ends the
    // loop. These packets are not added to the sums, so the capture average covers only those read
    // during the run.
    while (gpu_video_encoder_pending(e) && gpu_video_encoder_wait(e, 60000))
      while (gpu_video_encoder_packet_begin(e, &p)) gpu_video_encoder_packet_end(e);
    gpu_destroy_video_encoder(e);
  }
  state.counters["frame_gpu_ms"] = index ? gpu_ms / (f64)index : 0;
  if (capture) state.counters["capture_pass_gpu_ms"] = packets ? capture_ms / (f64)packets : 0;
}
// Argument 0 is the clear alone and 1 adds the capture; the difference in frame_gpu_ms is what
// capturing costs the frame.
BENCHMARK(BM_CapturePassGpu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
