// The memory side of gpu_init and of the frame: descriptor slots, upload memory, buffers.
#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline_internal.h"
#include "engine/gpu/gpu_upload_internal.h"

VkResult gpu_descriptors_init(GpuDevice* g, const char** step);
void gpu_descriptors_shutdown(GpuDevice* g);
void gpu_upscaler_reset();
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
  gpu_pipelines_init();
  gpu_record_init();
  gpu_timers_init();
  return VK_SUCCESS;
}

void gpu_memory_shutdown(GpuDevice* g) {
  // Pipelines (their compile threads joined first) and the recording state.
  gpu_pipelines_shutdown();
  gpu_timers_shutdown();
  gpu_upscaler_reset();
  gpu_record_shutdown();
  gpu_passes_shutdown();
  // Live textures and render targets go first: their releases are queued and retired at once
  // (the device is idle), then the heaps they were placed in.
  gpu_render_targets_release_all();
  gpu_textures_release_all();
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) vk_retire_releases(s, ~0ull);
  gpu_render_targets_shutdown();
  gpu_textures_shutdown();
  gpu_texture_heaps_shutdown();
  gpu_barriers_shutdown();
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
