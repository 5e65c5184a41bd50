// Shared pieces of the geometry pool and blendshape tests on lavapipe.
#pragma once

#include "engine/gpu/gpu_memory.h"

namespace gtest_geometry {

// A small zeroed storage buffer, what the renderer binds while a system has no buffers of its own.
inline GpuBuffer storage_placeholder() {
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_STORAGE;
  bd.usage = GPU_BUFFER_USAGE_STATIC;
  bd.size = 256;
  bd.stride = 4;
  bd.label = "test: storage placeholder";
  return gpu_make_buffer(&bd);
}

}  // namespace gtest_geometry
