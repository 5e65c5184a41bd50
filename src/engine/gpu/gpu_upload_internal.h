// Upload memory on Vulkan. Main thread.
#pragma once

#include <vulkan/vulkan.h>

#include "engine/gpu/gpu_memory.h"

// A host-visible buffer mapped for good.
struct GpuHostBuffer {
  VkBuffer buffer;
  VkDeviceMemory memory;
  u8* mapped;
  u64 size;
  u32 coherent;
};

// An allocation in the current frame slot's dynamic or staging arena (16-byte aligned, zeroed).
struct GpuSlotAllocation {
  u8* cpu;
  VkBuffer buffer;
  u64 offset;
};

// Where to write an upload: the ring, or a dedicated buffer (position 0, dedicated set).
struct GpuUploadStaging {
  VkBuffer buffer;
  u64 offset;
  u8* cpu;
  u64 position;
  GpuHostBuffer dedicated;
};

struct GpuPendingUpload {
  GpuHostBuffer staging;  // dedicated staging to release (none for ring staging)
  u64 fence;              // copy-fence value after which the copy has landed
  u64 texture;            // GpuTexture handle, 0 for none
};

// usage: VkBufferUsageFlags; readback: host-cached memory (else host-coherent).
VkResult gpu_host_buffer_create(u64 size, VkBufferUsageFlags usage, b32 readback, GpuHostBuffer* out);
void gpu_host_buffer_destroy(GpuHostBuffer* buffer);

b32 gpu_dynamic_alloc(u64 size, GpuSlotAllocation* out);
b32 gpu_staging_alloc(u64 size, GpuSlotAllocation* out);
// The CPU address of an offset in the dynamic arena.
u8* gpu_dynamic_cpu(u64 offset);
b32 gpu_dynamic_alloc_in_slot(u32 slot, u64 size, GpuSlotAllocation* out);

// Algorithm 1: the candidate position (512-aligned, never wrapping); true when it fits.
b32 gpu_upload_ring_alloc(u64 size, u64* position);
// Algorithm 2; consumer 0 copy list, 1 out-of-frame list, 2 the frame's list.
b32 gpu_upload_staging(u64 size, u32 consumer, GpuUploadStaging* out);
// Algorithm 3: after the copy from the staging was recorded on the copy list.
void gpu_upload_track(u64 texture, GpuUploadStaging* staging);
void gpu_pending_uploads_drain();
u32 gpu_pending_upload_count();
u64 gpu_upload_ring_head();
u64 gpu_upload_ring_tail();
// Test hook: places the running head (and lowers the tail to it when above).
void gpu_upload_ring_set_head(u64 head);

VkResult gpu_upload_init(GpuDevice* g, const char** step);
void gpu_upload_shutdown(GpuDevice* g);
void gpu_upload_frame_begin(u32 slot);
