// GPU memory on Vulkan (piece-04 Parts 11.101-11.107, 11.129): descriptor pools and texture
// slots, the memory tracker, the upload ring. Main thread unless a function says otherwise.
#pragma once

#include <vulkan/vulkan.h>

#include "engine/gpu/gpu.h"

struct GpuDevice;

// ---- Part 11.107: the memory tracker ----------------------------------------------------------
enum GpuMemoryKind : u32 {
  GPU_MEMORY_BUFFER = 0,
  GPU_MEMORY_TEXTURE = 1,
  GPU_MEMORY_RENDER_TARGET = 2,
  GPU_MEMORY_OTHER = 4,
};

struct GpuMemoryTrackerEntry {
  const char* label;  // null marks a free entry
  u32 kind;
  u64 bytes;
  u64 resident_bytes;
  u64 counter_bytes;
  const void* cpu_range;
  u64 cpu_range_size;
  u64 object;  // the Vulkan handle, 0 for none
};

struct GpuMemoryCounter {
  const char* label;
  const u64* count;
  u32 element_size;
};

struct GpuMemoryTracker {
  u64 total_bytes;
  u64 resident_bytes;
  u64 counter_bytes;
  u64 process_working_set;
  u32 entry_count;
  u32 counter_count;
  GpuMemoryTrackerEntry* entries;
  GpuMemoryCounter* counters;
  struct TlsfHeap* heap;
  u32 entry_capacity;
  u32 counter_capacity;
  u32* free_list;
  u32 free_count;
};

u32 gpu_memory_tracker_add(u64 object, const char* label, u32 kind, u64 bytes, const void* cpu_range, u64 cpu_range_size);
// Removes the first entry of the object (0 is ignored).
void gpu_memory_tracker_remove(u64 object);
void gpu_memory_tracker_register_counter(const char* label, const u64* count, u32 element_size);
u32 gpu_memory_tracker_unregister_counter(const u64* count);
// Resident bytes of a CPU range by mincore; 0 for null, empty or more than 4,096 pages.
u64 gpu_memory_tracker_resident_bytes(const void* pointer, u64 size);
const GpuMemoryTracker* gpu_memory_tracker_snapshot();
u64 gpu_memory_tracker_total();
const char* gpu_memory_tracker_label(u32 index, u64 object);

// ---- Part 11.106: descriptor pools and texture slots ------------------------------------------
#define GPU_DESCRIPTOR_PAGE 256u
#define GPU_DESCRIPTOR_PAGES 1024u
#define GPU_DESCRIPTOR_NONE 0xFFFFFFFFu

// An index pool growing by pages of 256 (the render-target, depth and storage-view pools; on
// Vulkan a view is an object of its own, so a page holds only the free-list entries).
struct GpuDescriptorPool {
  i32 lock;
  const char* name;
  u32 next;
  u32 free_count;
  u32 page_count;
  u32 page_limit;  // 1,024 (tests may lower it)
  u32* free_pages[GPU_DESCRIPTOR_PAGES];
};

// Any thread.
u32 gpu_descriptor_pool_alloc_index(GpuDescriptorPool* pool);
void gpu_descriptor_free(GpuDescriptorPool* pool, u32 index);
void gpu_descriptor_pool_release(GpuDescriptorPool* pool);
// The pool of a release kind (3 storage view, 4 render target, 5 depth).
GpuDescriptorPool* gpu_descriptor_pool_of(u32 release_kind);
void gpu_descriptor_release(u32 release_kind, u32 index);

// Texture slots: elements of the bindless set (set 0). Main thread.
u32 gpu_alloc_srv_slot();
void gpu_srv_slot_free(u32 slot);
u32 gpu_srv_slot_count();
// Queues the slot's release (kind 2) for when the frame fence passes.
void gpu_release_srv_slot(u32 slot);

// ---- core hooks ----------------------------------------------------------------------------------
VkResult gpu_memory_init(GpuDevice* g, const char** step);
void gpu_memory_shutdown(GpuDevice* g);
void gpu_memory_frame_begin(u32 slot);
void gpu_memory_retire_uploads();
u64 gpu_upload_ring_safe_position(u32 consumer);
void gpu_upload_ring_retire_to(u64 position);
void gpu_staging_region_free(void* region);

// ---- Part 11.101: buffers; Part 11.129: growth -------------------------------------------------
enum GpuBufferUsage : u32 {
  GPU_BUFFER_USAGE_STATIC = 0,
  GPU_BUFFER_USAGE_CPU_WRITE = 1,
  GPU_BUFFER_USAGE_PERSISTENT = 2,
  GPU_BUFFER_USAGE_GPU_WRITE = 3,
};

enum GpuBufferKind : u32 {
  GPU_BUFFER_VERTEX = 0,
  GPU_BUFFER_INDEX = 1,
  GPU_BUFFER_UNIFORM = 2,
  GPU_BUFFER_STORAGE = 3,
};

struct GpuBufferDesc {
  u32 kind;
  u32 usage;
  u32 size;
  u32 stride;
  const void* data;
  u32 allow_readback;  // GPU_WRITE only
  u32 unused0;
  const char* label;
  u32 unused1;
  u32 reserve_size;  // 0 = fixed size; else the most the buffer may grow to
};

#define GPU_TILE_BYTES 65536u
#define GPU_SLAB_BYTES (32u << 20)
#define GPU_SLAB_TILES 512u

GpuBuffer gpu_make_buffer(const GpuBufferDesc* desc);
b32 gpu_buffer_grow(GpuBuffer buffer, u32 new_size);
void gpu_update_buffer(GpuBuffer buffer, const void* data, u32 size);
// Writes at the cursor and advances it by size rounded up to 4; refuses (logged) a write past
// the buffer's end. Returns 0.
u32 gpu_append_buffer(GpuBuffer buffer, const void* data, u32 size);
b32 gpu_buffer_will_overflow(GpuBuffer buffer, u32 n);
u32 gpu_buffer_size(GpuBuffer buffer);
u32 gpu_buffer_cursor(GpuBuffer buffer);
void* gpu_buffer_mapped_ptr(GpuBuffer buffer);
void gpu_queue_buffer_read(GpuBuffer buffer);
b32 gpu_get_buffer_read(GpuBuffer buffer, u32 offset, void* out, u32 size);
void gpu_destroy_buffer(GpuBuffer buffer);
b32 gpu_buffer_is_tiled(GpuBuffer buffer);
u32 gpu_buffer_count();
u32 gpu_tile_slab_count();
// Where a draw binds the buffer now: the Vulkan buffer and the offset in it (CPU_WRITE buffers
// move with every write).
b32 gpu_buffer_binding(GpuBuffer buffer, VkBuffer* out_buffer, u64* out_offset);
// Records a copy into the buffer on the given list (staged-buffer flushes, Part 11.103).
b32 gpu_copy_into_buffer(VkCommandBuffer list, GpuBuffer buffer, u32 dst_offset, VkBuffer src, u64 src_offset, u32 size);

static inline u64 gpu_buffer_handle(GpuBuffer b) { return (u64)b.gen << 32 | b.idx; }
static inline GpuBuffer gpu_buffer_from(u64 h) { return GpuBuffer{(u32)h, (u32)(h >> 32)}; }
