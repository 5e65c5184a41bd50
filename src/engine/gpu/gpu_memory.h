// GPU memory: descriptor pools and texture slots, the memory tracker, the upload ring. Main thread
// unless a function says otherwise.
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/memory.h"

struct GpuDevice;

// ---- the memory tracker ----------------------------------------------------------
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

// ---- descriptor pools and texture slots ------------------------------------------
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
void gpu_memory_shutdown(GpuDevice* g);
void gpu_memory_frame_begin(u32 slot);
void gpu_memory_retire_uploads();
u64 gpu_upload_ring_safe_position(u32 consumer);
void gpu_upload_ring_retire_to(u64 position);
void gpu_staging_region_free(void* region);

// ---- buffers and their growth -------------------------------------------------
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
// Staging regions of a persistent buffer with a reserve (0 when it grows by re-creation).
u32 gpu_buffer_region_count(GpuBuffer buffer);
u32 gpu_buffer_count();
u32 gpu_tile_slab_count();

static inline u64 gpu_buffer_handle(GpuBuffer b) { return (u64)b.gen << 32 | b.idx; }
static inline GpuBuffer gpu_buffer_from(u64 h) { return GpuBuffer{(u32)h, (u32)(h >> 32)}; }

// ---- the uniform chain and frame uniform blocks -------------------------------------
#define GPU_UNIFORM_ALIGN 256u
#define GPU_UNIFORM_BLOCKS 16u
#define GPU_UNIFORM_SLOTS 32u
#define GPU_FRAME_BLOCKS 64u

struct GpuUniformRange {
  u32 offset;
  u32 size;  // 0 = no range
  u64 frame_index;
  u32 block;
};

GpuUniformRange gpu_alloc_uniforms(u32 size, void** out_cpu);
void* gpu_upload_uniforms(u32 size, u32* out_block, u32* out_offset);
void gpu_register_frame_uniform_block(u32 name_hash, u32 size);
u32 gpu_frame_uniform_block_count();
u32 gpu_frame_uniform_block_hash(u32 index);
b32 gpu_frame_uniform_block_reuse(u32 index, const void* data, u32 size, GpuUniformRange* out);
void gpu_frame_uniform_block_remember(u32 index, const void* data, u32 size, GpuUniformRange range);
// The chain of a frame slot: block count and sizes.
u32 gpu_uniform_block_count(u32 slot);
u32 gpu_uniform_block_size(u32 slot, u32 block);
// Uniform slots the device binds (32, or fewer on a device with fewer dynamic uniform buffers);
// a higher slot is refused with "% : slot % out of range (max %)".
u32 gpu_uniform_slot_limit();
b32 gpu_uniform_slot_check(const char* caller, u32 slot);

// Test-only: copies [offset, offset + size) of a buffer to out on the graphics queue and waits (a
// CPU-written buffer gives the bytes of its last write).
b32 gpu_debug_read_buffer(GpuBuffer buffer, u32 offset, u32 size, void* out);
// The persistent CPU-cached creation path (upload twins of staged buffers).
GpuBuffer gpu_make_buffer_cached(const GpuBufferDesc* desc);

// ---- staged buffers ------------------------------------------------------------------
struct OffsetAllocator;

struct GpuStagedBufferDesc {
  u32 kind;
  u32 element_size;
  u32 initial_count;
  u32 ceiling_count;
  u32 range_capacity;  // 0 means 131,072
  u32 gpu_writable;
  const char* label;
  const Allocator* range_allocator;  // null: append-only
  const char* config_key;
};

struct GpuStagedDirty {
  u32 begin;
  u32 end;
};

struct GpuStagedBuffer {
  GpuBuffer upload;
  GpuBuffer gpu;
  u32 in_use;
  u32 high_water;
  u32 ceiling;
  u32 capacity;
  u32 element_size;
  GpuStagedDirty dirty[17];
  u32 dirty_count;
  u32 gpu_writable;
  OffsetAllocator* ranges;
  Allocator allocator;
  u32 live_ranges;
  u32 warned;
  const char* label;
  const char* config_key;
  u32 tracked;
  u64 tracked_count;  // the high-water in elements, as the memory tracker reads it
};

struct GpuStagedRange {
  u32 first;
  u32 count;
  u32 token;
};

GpuStagedBuffer* gpu_staged_buffer_create(GpuStagedBuffer* out, const GpuStagedBufferDesc* desc);
void gpu_staged_buffer_destroy(GpuStagedBuffer* sb);
u32 gpu_staged_buffer_alloc(GpuStagedBuffer* sb, u32 count, u32* out_token);
GpuStagedRange gpu_staged_buffer_add(GpuStagedBuffer* sb, const void* data, u32 count);
void gpu_staged_buffer_free(GpuStagedBuffer* sb, u32 token);
b32 gpu_staged_buffer_reserve(GpuStagedBuffer* sb, u32 count);
void* gpu_staged_buffer_ptr(GpuStagedBuffer* sb);
void gpu_staged_buffer_mark_dirty(GpuStagedBuffer* sb, u32 first, u32 count);
void gpu_staged_buffer_flush(GpuStagedBuffer* sb);
// Flushes every buffer of the list as gpu_staged_buffer_flush would; inside a frame their copies
// share one barrier before and one after.
void gpu_staged_buffers_flush(GpuStagedBuffer* const* sbs, u32 count);

// ---- stream buffers ------------------------------------------------------------------
#define GPU_STREAM_PAGE 4096u

struct GpuStreamBufferDesc {
  u32 kind;
  u32 stride;
  u32 count;
  u32 reserve;
  const Allocator* allocator;
  const char* label;
  u8 copies;  // 0 means 3
};

struct GpuStreamBuffer {
  GpuBuffer upload[3];
  u8* mapped[3];
  GpuBuffer gpu;
  u8* page_dirty;
  u32* page_first;
  u32* page_end;
  u32 stride;
  u32 count;
  u32 reserve;
  u32 page_count;
  u32 high_water;
  u8 copies;
  const char* label;
  u32 tracked;
  u64 tracked_count;
  u32 lane_growth_warned;  // a lane's write past the count was reported
  u32 last_flush_runs;     // copies recorded by the last flush
  u32 last_flush_elements; // elements they covered
};

GpuStreamBuffer* gpu_stream_buffer_create(GpuStreamBuffer* out, const GpuStreamBufferDesc* desc);
void gpu_stream_buffer_destroy(GpuStreamBuffer* sb);
b32 gpu_stream_buffer_ensure_count(GpuStreamBuffer* sb, u32 n);
void gpu_stream_buffer_write(GpuStreamBuffer* sb, u32 first, const void* data, u32 n);
void gpu_stream_buffer_mark_dirty(GpuStreamBuffer* sb, u32 first, u32 n);
void* gpu_stream_buffer_ptr(GpuStreamBuffer* sb);
GpuBuffer gpu_stream_buffer_buffer(GpuStreamBuffer* sb);
void gpu_stream_buffer_flush(GpuStreamBuffer* sb);
