// The renderer benches' shared pieces: the output target a row draws into, and the timing of a
// renderer's frames (frames drawn until the pipelines compiling in the background are ready, then
// each timed frame's renderer_draw_frame wall time and the GPU time the device reports, as the
// row's cpu_ms and gpu_ms counters, and the processor time the whole process spent a frame, the
// software device's threads included, as proc_ms: on a machine that other work shares, the
// GPU timers of a software device stretch with the load, its processor time much less).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer.h"
#include "os/os.h"

// An RGBA8 output target of the given size, named in the renderer desc that will draw into it.
inline GpuRenderTarget bench_renderer_output(RendererInitDesc* d, u32 width, u32 height) {
  GpuRenderTargetDesc od = {};
  od.name = "bench: output";
  od.width = width;
  od.height = height;
  od.color_count = 1;
  od.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  GpuRenderTarget output = gpu_make_render_target(&od);
  d->output_target = (u64)output.gen << 32 | output.idx;
  d->output_width = width;
  d->output_height = height;
  return output;
}

// The row's timed frames, after at most warm_up_frames frames of warm-up; before_draw (when
// given) runs in each GPU frame before the renderer draws, outside the timing.
inline void bench_time_renderer_frames(benchmark::State& state, RendererState* r, RendererBeginFrameDesc* f,
                                       u32 warm_up_frames, void (*before_draw)(void*) = nullptr, void* user = nullptr) {
  for (u32 i = 0; i < warm_up_frames; i++) {
    gpu_begin_frame();
    if (before_draw) before_draw(user);
    renderer_draw_frame(r, f);
    gpu_end_frame();
    if (i >= 4 && gpu_poll_pending_pipelines() == 0) break;
  }
  auto process_ms = [] {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (f64)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (f64)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  gpu_wait_idle();
  const f64 process_start = process_ms();
  f64 cpu_ms = 0, gpu_ms = 0;
  u64 frames = 0;
  for (auto _ : state) {
    gpu_begin_frame();
    if (before_draw) before_draw(user);
    u64 t0 = os_now_ns();
    renderer_draw_frame(r, f);
    cpu_ms += (f64)(os_now_ns() - t0) / 1e6;
    gpu_end_frame();
    gpu_ms += gpu_frame_gpu_ms();
    f->time += 1.0f / 60.0f;
    frames++;
  }
  gpu_wait_idle();
  state.counters["proc_ms"] = frames ? (process_ms() - process_start) / (f64)frames : 0.0;
  state.counters["cpu_ms"] = frames ? cpu_ms / (f64)frames : 0.0;
  state.counters["gpu_ms"] = frames ? gpu_ms / (f64)frames : 0.0;
}

// Times the renderer's frames seen from the camera `cd` at width x height, then shuts the renderer
// down and destroys its output target.
inline void bench_time_view_and_finish(benchmark::State& state, RendererState* r, GpuRenderTarget output,
                                       const CameraDesc& cd, u32 width, u32 height, u32 warm_up_frames) {
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, width, height);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  bench_time_renderer_frames(state, r, &f, warm_up_frames);
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}
