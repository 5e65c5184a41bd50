// The memory side of gpu_init and of the frame: descriptor slots, upload memory, buffers.
#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_upload.h"

VkResult gpu_descriptors_init(GpuDevice* g, const char** step);
void gpu_descriptors_shutdown(GpuDevice* g);
void gpu_buffers_shutdown(GpuDevice* g);
void gpu_buffers_frame_begin();
VkResult gpu_uniforms_init(GpuDevice* g, const char** step);
void gpu_uniforms_shutdown(GpuDevice* g);
void gpu_uniforms_frame_begin();

VkResult gpu_memory_init(GpuDevice* g, const char** step) {
  VkResult r = gpu_descriptors_init(g, step);
  if (r != VK_SUCCESS) return r;
  r = gpu_uniforms_init(g, step);
  if (r != VK_SUCCESS) return r;
  r = gpu_upload_init(g, step);
  if (r != VK_SUCCESS) return r;
  return VK_SUCCESS;
}

void gpu_memory_shutdown(GpuDevice* g) {
  gpu_buffers_shutdown(g);
  gpu_uniforms_shutdown(g);
  gpu_upload_shutdown(g);
  gpu_descriptors_shutdown(g);
}

void gpu_memory_frame_begin(u32 slot) {
  gpu_upload_frame_begin(slot);
  gpu_buffers_frame_begin();
  gpu_uniforms_frame_begin();
}
