// The graphics bindings record a custom-drawn element carries. The GPU layer owns this record;
// until its header declares it, the UI keeps the same layout here.
#pragma once

#include "engine/gpu/gpu.h"

enum GpuIndexFormat : u32 {
  GPU_INDEX_U16 = 0,
  GPU_INDEX_U32 = 1,
};

#define GPU_BINDINGS_MAX_SLOTS 32u

struct GpuBindings {
  GpuBuffer vertex_buffer;
  GpuBuffer index_buffer;
  GpuIndexFormat index_format;
  u32 storage_buffer_count;
  GpuBuffer storage_buffers[GPU_BINDINGS_MAX_SLOTS];
  u32 texture_count;
  GpuTexture textures[GPU_BINDINGS_MAX_SLOTS];
};
