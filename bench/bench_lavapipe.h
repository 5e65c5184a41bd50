// The benchmarks' GPU device: lavapipe with headless back buffers of the given size, validation
// off, errors only in the log, and the calling thread bound as the single lane main. Made once
// per process; later calls answer whether the first one succeeded.
#pragma once

#include <stdlib.h>

#include "engine/gpu/gpu.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// Raise the pool limits for benches that make a renderer per row.
inline bool bench_lavapipe_device(ThreadContext* main, u32 width, u32 height, bool many_renderers) {
  static bool ready = [&] {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    unsetenv("QN_GPU_VALIDATION");
    log_set_min_level(LOG_ERROR);
    // The renderer's prepare runs as a lane scope, which waits on the lanes' barrier even alone.
    static LaneBarrier barrier{};
    tctx_create(main, 0, 1, &barrier, nullptr, QN_MB(64), 0);
    tctx_bind_lane(main);
    static char error[512];
    GpuInitDesc d = {};
    d.headless_back_buffers = 1;
    d.width = width;
    d.height = height;
    d.error_text = error;
    d.error_text_capacity = sizeof error;
    if (many_renderers) {
      d.max_pipelines = 2048;
      d.max_render_targets = 1024;
      d.max_textures = 32768;
    }
    return gpu_init(&d) != nullptr;
  }();
  return ready;
}
