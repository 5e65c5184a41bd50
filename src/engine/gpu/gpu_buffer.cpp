// Buffers, growable buffers and the tile pool on Vulkan.
// STATIC and GPU_WRITE buffers are device-local; CPU_WRITE buffers live in the frame slots'
// dynamic arenas; PERSISTENT buffers are host-coherent (host-cached for staged-buffer twins) and
// mapped for life. A buffer with a reserve grows in place as a sparse-residency buffer bound to
// 64 KiB tiles of 32 MiB slabs, else (the fallback) by re-creation with a copy.
#include <string.h>
#include <sys/mman.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_texture_internal.h"
#include "engine/gpu/gpu_upload_internal.h"
#include "lib/handle.h"
#include "lib/offset_allocator.h"

// One contiguous piece of a sparse buffer's backing: `count` tiles starting at `first_tile` in
// slab `slab` hold the buffer's tiles from `buffer_tile` on. The slab is kept as an index because
// slab_add may move the slab table when it grows. `allocation` is the full value oa_alloc
// returned, which oa_free needs to give the tiles back.
struct GpuTileRun {
  u16 slab;
  u32 first_tile;
  u32 buffer_tile;
  u32 count;
  u64 allocation;
};

// A staging region: a piece of the placeholder range opened for the device by
// VK_EXT_external_memory_host, with a transfer-source buffer over it.
struct GpuStagingRegion {
  VkBuffer buffer;
  VkDeviceMemory memory;
  u32 offset;
  u32 bytes;
};
#define GPU_STAGING_REGIONS 32u

// What a buffer created with a reserve needs in order to grow. Tile runs serve sparse device-local
// buffers and the placeholder with its regions serves persistent ones; with `fallback` set neither
// is in use, and gpu_buffer_grow makes a new buffer and copies. The record owns this block until
// gpu_destroy_buffer hands it to a deferred release.
struct GpuReserve {
  // The upper bound for growth, rounded to whole tiles and at least the starting size;
  // gpu_buffer_grow refuses to go past it.
  u32 reserve_bytes;
  u32 fallback;
  GpuTileRun* runs;
  u32 run_count;
  u32 run_capacity;
  u32 tracker_id;
  u8* placeholder;  // persistent buffers on staging regions: the reserved address range
  u32 placeholder_bytes;
  // Regions follow each other without gaps from offset 0. Creation takes one entry and a growth
  // that needs more bytes takes another, so 32 entries leave room for 31 such growths.
  GpuStagingRegion regions[GPU_STAGING_REGIONS];
  u32 region_count;
};

// One buffer of any usage. Which fields are filled depends on `usage`: a CPU_WRITE buffer has no
// `buffer` of its own, and a persistent buffer on staging regions leaves `buffer` and `memory`
// null because its device buffers sit in the reserve's regions.
struct GpuBufferRecord {
  VkBuffer buffer;
  VkDeviceMemory memory;
  u32 kind;
  u32 usage;
  u32 size;
  u32 stride;
  // Set for persistent buffers and null for the other usages; gpu_debug_read_buffer takes its
  // direct path on this.
  u8* mapped;
  VkBuffer dynamic_buffer;  // CPU_WRITE: the dynamic arena and the newest copy's offset
  u64 dynamic_offset;
  // The host copy for read-backs, present if a GPU_WRITE buffer was created with allow_readback.
  GpuHostBuffer readback;
  // The timeline value that must be reached before the read-back copy may be read; 0 means no read
  // has been queued since creation or since a growth replaced the copy.
  u64 readback_fence;
  // The byte offset of the next append. It moves in steps of 4 unless the buffer's end cuts the
  // step short, and goes back to 0 at frame begin.
  u32 cursor;
  u32 cpu_cached;
  GpuReserve* reserve;
  // The caller's pointer, stored without copying the text, so the string must live as long as the
  // buffer.
  const char* label;
  u32 state;  // tracked state (barrier code): storage for GPU_WRITE, generic read otherwise
  u32 use;
};

// One block of device memory shared by many sparse buffers, with the allocator that hands out its
// tiles. Slabs are not returned when their tiles become free; they stay until
// gpu_buffers_shutdown.
struct GpuTileSlab {
  VkDeviceMemory memory;
  OffsetAllocator tiles;
};

struct GpuBufferState {
  HandleArray<GpuBufferRecord> buffers;
  u32 ready;
  GpuTileSlab* slabs;
  u32 slab_count;
  u32 slab_capacity;
  u32 sparse_type;  // memory type of the slabs
};
static GpuBufferState g_buf;

static Allocator* heap() { return &g_gpu->heap_allocator; }

// Sets up the handle array on the first creation, so functions that may run before any buffer
// exists test `ready` first.
static void buffers_ready() {
  if (g_buf.ready) return;
  handle_array_init(&g_buf.buffers, heap(), 8, g_gpu->max_buffers);
  g_buf.ready = 1;
}

// Turns a handle into its record, or null if there is no device, nothing was ever created, or the
// array does not find the handle. Callers test the result before using it.
static GpuBufferRecord* get(GpuBuffer b) {
  if (!g_gpu || !g_buf.ready) return nullptr;
  return handle_array_get(&g_buf.buffers, gpu_buffer_handle(b));
}

u32 gpu_buffer_count() { return g_buf.ready ? g_buf.buffers.count : 0; }
u32 gpu_tile_slab_count() { return g_buf.slab_count; }

// ---- barriers and copies ----------------------------------------------------------------------------

static void barrier(VkCommandBuffer list, VkPipelineStageFlags2 src, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst,
                    VkAccessFlags2 dst_access) {
  VkMemoryBarrier2 mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = src;
  mb.srcAccessMask = src_access;
  mb.dstStageMask = dst;
  mb.dstAccessMask = dst_access;
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &mb;
  vkCmdPipelineBarrier2(list, &dep);
  gpu_record_note_barrier_command();
}

static const VkAccessFlags2 k_any = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;

// A copy with the barriers around it: earlier work on the queue is done with the range before the
// copy writes it, and later work sees what it wrote.
void gpu_copy_fence(VkCommandBuffer list, b32 after) {
  if (!after)
    barrier(list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, k_any, VK_PIPELINE_STAGE_2_COPY_BIT,
            VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
  else
    barrier(list, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT, k_any | VK_ACCESS_2_HOST_READ_BIT);
}

static void copy_with_barriers(VkCommandBuffer list, VkBuffer src, u64 src_offset, VkBuffer dst, u64 dst_offset, u64 size) {
  gpu_copy_fence(list, 0);
  VkBufferCopy c = {src_offset, dst_offset, size};
  vkCmdCopyBuffer(list, src, dst, 1, &c);
  gpu_copy_fence(list, 1);
}

// Records on the out-of-frame list (inside or outside a frame, it is submitted before the frame's
// own list) and submits it with the staging buffer as the object to free at its fence.
static b32 upload_now(GpuHostBuffer* staging, VkBuffer dst, u64 size) {
  VkCommandBuffer list = vk_direct_list();
  if (!list) {
    QN_LOG_ERROR("gpu", "gpu_update_buffer: no direct allocator");
    gpu_host_buffer_destroy(staging);
    return 0;
  }
  copy_with_barriers(list, staging->buffer, 0, dst, 0, size);
  // From here the staging buffer belongs to the flush, which frees it at the fence. Clearing the
  // caller's struct next keeps the same handles from being freed a second time.
  vk_flush_out_of_frame(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)staging->buffer, staging->memory});
  *staging = GpuHostBuffer{};
  return 1;
}

static VkBufferUsageFlags usage_flags(u32 kind) {
  // Every kind can be copied from and to, since growth by re-creation, uploads and read-backs all
  // need it, and can be bound as storage or as indirect arguments. The kind adds just its own
  // binding point.
  VkBufferUsageFlags f = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  if (kind == GPU_BUFFER_VERTEX) f |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (kind == GPU_BUFFER_INDEX) f |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (kind == GPU_BUFFER_UNIFORM) f |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  return f;
}

// A committed device-local buffer.
static VkResult device_buffer(u64 size, u32 kind, VkBuffer* out, VkDeviceMemory* memory) {
  GpuDevice* g = g_gpu;
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  vk_buffer_sharing(&bi);
  bi.size = size;
  bi.usage = usage_flags(kind);
  VkResult r = vkCreateBuffer(g->device, &bi, nullptr, out);
  if (r != VK_SUCCESS) return r;
  r = vk_alloc_bind(*out, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, memory);
  if (r != VK_SUCCESS) {
    vkDestroyBuffer(g->device, *out, nullptr);
    *out = VK_NULL_HANDLE;
  }
  return r;
}

// ---- the tile pool ---------------------------------------------------------------------------------

static b32 slab_add() {
  GpuDevice* g = g_gpu;
  if (g_buf.slab_count >= g->tile_slab_limit) {
    QN_LOG_ERROR("gpu", "vulkan: tile pool at the adapter's memory (% slabs of %)", g->tile_slab_limit, GPU_SLAB_BYTES);
    return 0;
  }
  if (g_buf.slab_count == g_buf.slab_capacity) {
    // Capacity goes 16, 32, 64 and so on. The table may move here, so a pointer to a slab or to
    // its allocator must be fetched again after slab_add.
    u32 cap = g_buf.slab_capacity ? g_buf.slab_capacity * 2 : 16;
    void* p = heap()->realloc(heap()->context, g_buf.slabs, sizeof(GpuTileSlab) * cap, 1);
    if (!p) {
      QN_LOG_ERROR("gpu", "vulkan: tile slab table could not grow past %", g_buf.slab_capacity);
      return 0;
    }
    g_buf.slabs = (GpuTileSlab*)p;
    g_buf.slab_capacity = cap;
  }
  GpuTileSlab* s = &g_buf.slabs[g_buf.slab_count];
  *s = GpuTileSlab{};
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = GPU_SLAB_BYTES;
  ai.memoryTypeIndex = g_buf.sparse_type;
  VkResult r = vkAllocateMemory(g->device, &ai, nullptr, &s->memory);
  if (r != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "vulkan: tile slab vkAllocateMemory failed (% (%), % slabs live)", gpu_result_name(r), (i32)r,
                 g_buf.slab_count);
    return 0;
  }
  if (!oa_try_init(&s->tiles, GPU_SLAB_TILES, GPU_SLAB_TILES, heap())) {
    QN_LOG_ERROR("gpu", "vulkan: the GPU heap has no room for the tile ranges of a new slab");
    vkFreeMemory(g->device, s->memory, nullptr);
    *s = GpuTileSlab{};
    return 0;
  }
  g_buf.slab_count++;
  gpu_memory_tracker_add((u64)s->memory, "gpu tile pool slab", GPU_MEMORY_OTHER, GPU_SLAB_BYTES, nullptr, 0);
  return 1;
}

// Gives the runs from index `from` on back to their slabs and cuts the list there; 0 drops them
// all. The tiles can be handed to another buffer straight away, so the GPU must be done with them.
static void runs_free(GpuReserve* rv, u32 from) {
  for (u32 i = from; i < rv->run_count; i++) oa_free(&g_buf.slabs[rv->runs[i].slab].tiles, rv->runs[i].allocation);
  rv->run_count = from;
}

// Algorithms 2: tiles for `count` buffer tiles from buffer tile `first`; the number of runs added.
static u32 tile_runs_alloc(GpuReserve* rv, u32 count, u32 first) {
  u32 start = rv->run_count;
  u32 remaining = count;
  u32 slab = 0;
  while (remaining) {
    // Past the last slab the pool must grow. The allocator pointer is taken after this line
    // because slab_add may move the table.
    if (slab == g_buf.slab_count && !slab_add()) {
      runs_free(rv, start);
      return 0;
    }
    OffsetAllocator* oa = &g_buf.slabs[slab].tiles;
    // A run cannot cross slabs, so one request is capped at a slab's tiles. With 512 tiles to a
    // slab and an empty pool, 600 tiles become a run of 512 in slab 0 at buffer tile 0 and a run
    // of 88 in slab 1 at buffer tile 512.
    u32 want = remaining < GPU_SLAB_TILES ? remaining : GPU_SLAB_TILES;
    OAAllocation a = oa_alloc(oa, want);
    // The low half of the result is the tile offset, and all ones there means there was no room.
    if ((u32)a == 0xFFFFFFFFu) {
      // The upper half of the report is the largest free stretch. Taking that much uses up
      // fragmented slabs before a new one is added; the loop then tries the same slab again with
      // what remains.
      u32 largest = (u32)(oa_storage_report(oa) >> 32);
      if (largest) {
        want = remaining < largest ? remaining : largest;
        a = oa_alloc(oa, want);
      }
      if ((u32)a == 0xFFFFFFFFu) {
        slab++;
        continue;
      }
    }
    if (rv->run_count == rv->run_capacity) {
      u32 cap = rv->run_capacity ? rv->run_capacity * 2 : 8;
      void* p = heap()->realloc(heap()->context, rv->runs, sizeof(GpuTileRun) * cap, 0);
      if (!p) {
        // This allocation is not in the run list yet, so runs_free would miss it; it has to be
        // given back by hand first.
        oa_free(oa, a);
        QN_LOG_ERROR("gpu", "vulkan: buffer tile run list could not grow past %", rv->run_capacity);
        runs_free(rv, start);
        return 0;
      }
      rv->runs = (GpuTileRun*)p;
      rv->run_capacity = cap;
    }
    rv->runs[rv->run_count++] = GpuTileRun{(u16)slab, (u32)a, first, want, a};
    first += want;
    remaining -= want;
  }
  return rv->run_count - start;
}

// Algorithms 4: binds the runs [from, run_count) and waits for the binding (growth is rare; the
// wait keeps every later submission ordered after it).
static b32 tiles_bind(VkBuffer buffer, GpuReserve* rv, u32 from) {
  GpuDevice* g = g_gpu;
  u32 n = rv->run_count - from;
  if (!n) return 1;
  VkSparseMemoryBind* binds = (VkSparseMemoryBind*)heap()->alloc(heap()->context, sizeof(VkSparseMemoryBind) * n, 8, 1);
  if (!binds) {
    QN_LOG_ERROR("gpu", "vulkan: the GPU heap has no room to bind % tile runs", n);
    return 0;
  }
  for (u32 i = 0; i < n; i++) {
    const GpuTileRun* run = &rv->runs[from + i];
    binds[i].resourceOffset = (u64)run->buffer_tile * GPU_TILE_BYTES;
    binds[i].size = (u64)run->count * GPU_TILE_BYTES;
    binds[i].memory = g_buf.slabs[run->slab].memory;
    binds[i].memoryOffset = (u64)run->first_tile * GPU_TILE_BYTES;
  }
  VkSparseBufferMemoryBindInfo bb = {buffer, n, binds};
  // The binding takes the next value of the same timeline that frames use, so waiting for it works
  // like waiting for a frame.
  u64 value = ++g->last_frame_fence;
  VkTimelineSemaphoreSubmitInfo ts = {VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  ts.signalSemaphoreValueCount = 1;
  ts.pSignalSemaphoreValues = &value;
  VkBindSparseInfo bi = {VK_STRUCTURE_TYPE_BIND_SPARSE_INFO};
  bi.pNext = &ts;
  bi.bufferBindCount = 1;
  bi.pBufferBinds = &bb;
  bi.signalSemaphoreCount = 1;
  bi.pSignalSemaphores = &g->frame_fence;
  VkResult r = vkl_note(vkQueueBindSparse(g->queue, 1, &bi, VK_NULL_HANDLE));
  heap()->free(heap()->context, binds);
  if (r != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "vulkan: vkQueueBindSparse failed: % (%)", gpu_result_name(r), (i32)r);
    vk_check_device_lost();
    return 0;
  }
  // The CPU stops here until the tiles are in place, so work submitted afterwards can use the new
  // range without a semaphore of its own. A device lost during the wait counts as failure.
  gpu_wait_fence(value);
  return !g->device_lost;
}

// Creates a buffer as large as the whole reserve but binds tiles for the first `size` bytes only.
// The VkBuffer handle therefore stays the same while the buffer grows. `size` must be a whole
// number of tiles.
static VkResult sparse_buffer(GpuReserve* rv, u32 size, u32 kind, VkBuffer* out) {
  GpuDevice* g = g_gpu;
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  vk_buffer_sharing(&bi);
  bi.flags = VK_BUFFER_CREATE_SPARSE_BINDING_BIT | VK_BUFFER_CREATE_SPARSE_RESIDENCY_BIT;
  bi.size = rv->reserve_bytes;
  bi.usage = usage_flags(kind);
  VkResult r = vkCreateBuffer(g->device, &bi, nullptr, out);
  if (r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(g->device, *out, &req);
  i32 type = vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
  // Runs start at arbitrary tile boundaries, so a tile must be a multiple of the alignment the
  // driver asks for. The error returned here is the one make_buffer answers by switching to the
  // fallback; other errors make the creation fail.
  if (type < 0 || GPU_TILE_BYTES % req.alignment != 0) {
    vkDestroyBuffer(g->device, *out, nullptr);
    *out = VK_NULL_HANDLE;
    return VK_ERROR_FEATURE_NOT_PRESENT;
  }
  // Must be set before tiles are requested, because tile_runs_alloc may call slab_add, which
  // allocates from this memory type.
  g_buf.sparse_type = (u32)type;
  if (!tile_runs_alloc(rv, size / GPU_TILE_BYTES, 0) || !tiles_bind(*out, rv, 0)) {
    runs_free(rv, 0);
    vkDestroyBuffer(g->device, *out, nullptr);
    *out = VK_NULL_HANDLE;
    return VK_ERROR_UNKNOWN;
  }
  return VK_SUCCESS;
}

// Commits [end of the last region, total) of the placeholder and opens
// it for the device.
static b32 staging_region_add(GpuReserve* rv, u32 total) {
  GpuDevice* g = g_gpu;
  if (rv->region_count == GPU_STAGING_REGIONS) {
    QN_LOG_ERROR("gpu", "vulkan: staging region list full (%)", GPU_STAGING_REGIONS);
    return 0;
  }
  // The new region starts where the last one ends. With one region of 65536 bytes and a total of
  // 131072, it covers offset 65536 and 65536 bytes.
  u32 a = rv->region_count ? rv->regions[rv->region_count - 1].offset + rv->regions[rv->region_count - 1].bytes : 0;
  if (total <= a) return 1;
  u32 bytes = total - a;
  u8* p = rv->placeholder + a;
  // The range was mapped without access rights, so the pages must be opened before the driver can
  // import them or the CPU can write to them.
  if (mprotect(p, bytes, PROT_READ | PROT_WRITE) != 0) {
    QN_LOG_ERROR("gpu", "vulkan: staging placeholder split failed (%)", bytes);
    return 0;
  }
  PFN_vkGetMemoryHostPointerPropertiesEXT host_props = g->host_pointer_properties;
  VkMemoryHostPointerPropertiesEXT hp = {VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
  VkResult r = host_props ? host_props(g->device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, p, &hp)
                          : VK_ERROR_FEATURE_NOT_PRESENT;
  GpuStagingRegion reg = {};
  reg.offset = a;
  reg.bytes = bytes;
  VkExternalMemoryBufferCreateInfo ext = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
  ext.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  vk_buffer_sharing(&bi);
  bi.pNext = &ext;
  bi.size = bytes;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (r == VK_SUCCESS) r = vkCreateBuffer(g->device, &bi, nullptr, &reg.buffer);
  i32 type = -1;
  if (r == VK_SUCCESS) {
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g->device, reg.buffer, &req);
    // The memory type has to suit both the buffer and the host pointer, hence the intersection of
    // the two masks. It must be host-visible because the memory is the process's own pages.
    type = vk_memory_type(req.memoryTypeBits & hp.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0);
    if (type < 0) r = VK_ERROR_FEATURE_NOT_PRESENT;
  }
  if (r == VK_SUCCESS) {
    VkImportMemoryHostPointerInfoEXT imp = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
    imp.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    imp.pHostPointer = p;
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.pNext = &imp;
    ai.allocationSize = bytes;
    ai.memoryTypeIndex = (u32)type;
    r = vkAllocateMemory(g->device, &ai, nullptr, &reg.memory);
  }
  if (r == VK_SUCCESS) r = vkBindBufferMemory(g->device, reg.buffer, reg.memory, 0);
  if (r != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "vulkan: staging region import failed (% (%), % bytes)", gpu_result_name(r), (i32)r, bytes);
    // `reg` started out zeroed, so a null handle shows a step that was not reached.
    if (reg.buffer) vkDestroyBuffer(g->device, reg.buffer, nullptr);
    if (reg.memory) vkFreeMemory(g->device, reg.memory, nullptr);
    mprotect(p, bytes, PROT_NONE);
    return 0;
  }
  rv->regions[rv->region_count++] = reg;
  return 1;
}

// Frees a reserve and everything it holds, and accepts null. It does not wait for the GPU, so for
// a buffer that has been in use it has to run after the GPU is finished, which is why
// gpu_destroy_buffer defers it.
static void reserve_free(GpuReserve* rv) {
  if (!rv) return;
  // The regions go before the munmap below, since their device memory is imported from those very
  // pages.
  for (u32 i = 0; i < rv->region_count; i++) {
    vkDestroyBuffer(g_gpu->device, rv->regions[i].buffer, nullptr);
    vkFreeMemory(g_gpu->device, rv->regions[i].memory, nullptr);
  }
  if (rv->placeholder) {
    gpu_memory_tracker_remove((u64)rv->placeholder);
    munmap(rv->placeholder, rv->placeholder_bytes);
  }
  if (rv->run_count) runs_free(rv, 0);
  if (rv->runs) heap()->free(heap()->context, rv->runs);
  heap()->free(heap()->context, rv);
}

// ---- creation ----------------------------------------------------------------------------------

static u32 round_tiles(u32 n) { return n == 0 ? GPU_TILE_BYTES : (u32)(((u64)n + GPU_TILE_BYTES - 1) / GPU_TILE_BYTES * GPU_TILE_BYTES); }

// The shared body of both creation functions. It fills a local record, creates what the usage
// calls for, uploads the initial data, and adds the record to the array last, so a failure on the
// way returns an empty handle and leaves no entry behind.
static GpuBuffer make_buffer(const GpuBufferDesc* d, u32 cpu_cached) {
  GpuDevice* g = g_gpu;
  if (!g || !d) return GpuBuffer{};
  buffers_ready();
  GpuBufferRecord rec = {};
  rec.kind = d->kind;
  rec.usage = d->usage;
  rec.size = d->size;
  rec.stride = d->stride;
  rec.label = d->label;
  rec.cpu_cached = d->usage == GPU_BUFFER_USAGE_PERSISTENT ? cpu_cached : 0;
  rec.state = d->usage == GPU_BUFFER_USAGE_GPU_WRITE ? 2u : 10u;
  const char* label = d->label ? d->label : "buffer";
  // The buffer is still created, but without a reserve, so a later gpu_buffer_grow on it fails.
  if (d->reserve_size && d->usage == GPU_BUFFER_USAGE_CPU_WRITE) {
    QN_LOG_WARN("gpu", "gpu_make_buffer: reserve_size unsupported for CPU_WRITE ('%')", d->label ? d->label : "unlabeled");
  } else if (d->reserve_size) {
    rec.reserve = (GpuReserve*)heap()->alloc(heap()->context, sizeof(GpuReserve), 8, 1);
    if (!rec.reserve) {
      QN_LOG_ERROR("gpu", "gpu_make_buffer: '%': the GPU heap has no room for the reserve record", label);
      return GpuBuffer{};
    }
    // With a reserve the starting size is rounded up as well, so gpu_buffer_size can report more
    // than was asked for: 100 bytes become one full tile.
    rec.size = round_tiles(d->size);
    u32 rb = round_tiles(d->reserve_size);
    rec.reserve->reserve_bytes = rb > rec.size ? rb : rec.size;
    rec.reserve->tracker_id = 0xFFFFFFFFu;
    // Growing in place needs import of host memory for persistent buffers and sparse binding for
    // the others; without it the reserve just sets the limit for re-creation.
    rec.reserve->fallback = d->usage == GPU_BUFFER_USAGE_PERSISTENT ? !g->external_host : !g->sparse;
  }
  // The caller's data has d->size bytes even if the buffer was rounded up, so the copy must not
  // run to the rounded size.
  u32 copy_bytes = d->data ? (d->size < rec.size ? d->size : rec.size) : 0;
  VkResult r = VK_SUCCESS;
  switch (d->usage) {
    case GPU_BUFFER_USAGE_STATIC:
    case GPU_BUFFER_USAGE_GPU_WRITE: {
      b32 uav = d->usage == GPU_BUFFER_USAGE_GPU_WRITE;
      if (rec.reserve && !rec.reserve->fallback) {
        r = sparse_buffer(rec.reserve, rec.size, d->kind, &rec.buffer);
        if (r == VK_ERROR_FEATURE_NOT_PRESENT) rec.reserve->fallback = 1;
      }
      // Reached without a reserve, with a fallback known from the start, or after sparse_buffer
      // has just reported that the feature is missing. In that last case the new result replaces
      // the error in `r`.
      if (!rec.buffer && (!rec.reserve || rec.reserve->fallback)) r = device_buffer(rec.size, d->kind, &rec.buffer, &rec.memory);
      if (r != VK_SUCCESS) {
        QN_LOG_ERROR("gpu", "gpu_make_buffer: % failed for '%': wanted %, % (%)",
                     uav ? "vkCreateBuffer (uav)" : "vkCreateBuffer (static)", d->label ? d->label : "<unlabelled>",
                     rec.size, gpu_result_name(r), (i32)r);
        reserve_free(rec.reserve);
        return GpuBuffer{};
      }
      if (copy_bytes) {
        GpuHostBuffer staging;
        if (gpu_host_buffer_create(copy_bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, &staging) != VK_SUCCESS) {
          QN_LOG_ERROR("gpu", uav ? "gpu_make_buffer: uav staging buffer creation failed"
                                  : "gpu_make_buffer: staging buffer creation failed");
          // No copy to the buffer has been recorded yet, so it can be destroyed at once instead of
          // through a deferred release.
          vkDestroyBuffer(g->device, rec.buffer, nullptr);
          if (rec.memory) vkFreeMemory(g->device, rec.memory, nullptr);
          reserve_free(rec.reserve);
          return GpuBuffer{};
        }
        memcpy(staging.mapped, d->data, copy_bytes);
        upload_now(&staging, rec.buffer, copy_bytes);
      }
      if (uav && d->allow_readback) {
        if (gpu_host_buffer_create(rec.size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 1, &rec.readback) != VK_SUCCESS) {
          QN_LOG_ERROR("gpu", "gpu_make_buffer: readback buffer creation failed");
          vk_release_object(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)rec.buffer, rec.memory});
          reserve_free(rec.reserve);
          return GpuBuffer{};
        }
      }
      break;
    }
    case GPU_BUFFER_USAGE_CPU_WRITE: {
      if (d->data) {
        // The initial data goes into the arena of every frame slot, while the record points at the
        // current slot's copy. Without initial data `dynamic_buffer` stays null and
        // gpu_buffer_binding returns 0 until the first write.
        for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
          GpuSlotAllocation a;
          if (!gpu_dynamic_alloc_in_slot(s, d->size, &a)) {
            QN_LOG_ERROR("gpu", "gpu_make_buffer: the dynamic arena of frame slot % is full", s);
            return GpuBuffer{};
          }
          memcpy(a.cpu, d->data, d->size);
          if (s == g->slot) {
            rec.dynamic_buffer = a.buffer;
            rec.dynamic_offset = a.offset;
          }
        }
      }
      break;
    }
    case GPU_BUFFER_USAGE_PERSISTENT: {
      if (rec.reserve && !rec.reserve->fallback) {
        // Staging regions: the reserve as one address range, committed region by region.
        GpuReserve* rv = rec.reserve;
        // Reserves addresses without access or backing for the largest size. Growth then opens
        // more of the same range, so the mapped pointer stays valid.
        void* p = mmap(nullptr, rv->reserve_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
          QN_LOG_ERROR("gpu", "gpu_make_buffer: staging reserve mmap failed (%)", rv->reserve_bytes);
          reserve_free(rv);
          return GpuBuffer{};
        }
        rv->placeholder = (u8*)p;
        rv->placeholder_bytes = rv->reserve_bytes;
        if (!staging_region_add(rv, rec.size)) {
          reserve_free(rv);
          return GpuBuffer{};
        }
        // `buffer` stays null on this path; the device reaches the bytes through the region
        // buffers.
        rec.mapped = rv->placeholder;
        if (copy_bytes) memcpy(rec.mapped, d->data, copy_bytes);
        break;
      }
      GpuHostBuffer hb;
      if (gpu_host_buffer_create(rec.size, usage_flags(d->kind), cpu_cached, &hb) != VK_SUCCESS) {
        QN_LOG_ERROR("gpu", "gpu_make_buffer: persistent upload buffer creation failed");
        reserve_free(rec.reserve);
        return GpuBuffer{};
      }
      rec.buffer = hb.buffer;
      rec.memory = hb.memory;
      rec.mapped = hb.mapped;
      if (copy_bytes) memcpy(rec.mapped, d->data, copy_bytes);
      break;
    }
    default:
      QN_LOG_ERROR("gpu", "gpu_make_buffer: unknown usage %", d->usage);
      reserve_free(rec.reserve);
      return GpuBuffer{};
  }
  if (g->fault_reports && rec.buffer) {
    char name[64];
    qn_format(name, sizeof name, "buffer % bytes", d->size);
    vk_set_name(VK_OBJECT_TYPE_BUFFER, (u64)rec.buffer, name);
  }
  if (rec.reserve) {
    // The tracker entry is keyed by the placeholder if there is one, since there is no single
    // VkBuffer then. Growth and reserve_free remove the entry under the same key.
    u64 object = rec.reserve->placeholder ? (u64)rec.reserve->placeholder : (u64)rec.buffer;
    rec.reserve->tracker_id = gpu_memory_tracker_add(object, label, GPU_MEMORY_BUFFER, rec.size, rec.mapped,
                                                     rec.reserve->placeholder ? rec.reserve->reserve_bytes
                                                     : rec.mapped                ? rec.size
                                                                                 : 0);
  } else if (rec.buffer) {
    gpu_memory_tracker_add((u64)rec.buffer, label, GPU_MEMORY_BUFFER, rec.size, rec.mapped, rec.mapped ? rec.size : 0);
  }
  return gpu_buffer_from(handle_array_add(&g_buf.buffers, rec));
}

// The two creation functions differ for persistent buffers only: the cached one asks for
// host-cached memory, which suits CPU reads.
GpuBuffer gpu_make_buffer(const GpuBufferDesc* desc) { return make_buffer(desc, 0); }
GpuBuffer gpu_make_buffer_cached(const GpuBufferDesc* desc) { return make_buffer(desc, 1); }

// ---- queries -----------------------------------------------------------------------------------------

u32 gpu_buffer_size(GpuBuffer b) {
  GpuBufferRecord* r = get(b);
  return r ? r->size : 0;
}

u32 gpu_buffer_cursor(GpuBuffer b) {
  GpuBufferRecord* r = get(b);
  return r ? r->cursor : 0;
}

u32 gpu_buffer_region_count(GpuBuffer b) {
  GpuBufferRecord* r = get(b);
  return r && r->reserve ? r->reserve->region_count : 0;
}

// True if the buffer grows by binding tiles. Persistent buffers are left out because their
// in-place growth uses staging regions.
b32 gpu_buffer_is_tiled(GpuBuffer b) {
  GpuBufferRecord* r = get(b);
  return r && r->reserve && !r->reserve->fallback && r->usage != GPU_BUFFER_USAGE_PERSISTENT;
}

b32 gpu_buffer_will_overflow(GpuBuffer b, u32 n) {
  GpuBufferRecord* r = get(b);
  if (!r) return 0;
  // The size is padded to 4 bytes as the cursor will be. With a size of 100 and the cursor at 96,
  // 3 more bytes count as 4 and fit, while 5 count as 8 and do not. The sum is 64-bit so that it
  // cannot wrap.
  return (u64)r->size < (u64)r->cursor + (((u64)n + 3) & ~3ull);
}

void* gpu_buffer_mapped_ptr(GpuBuffer b) {
  GpuBufferRecord* r = get(b);
  if (!r) return nullptr;
  QN_ASSERT_MSG(r->mapped, "gpu_buffer_mapped_ptr: buffer is not mapped (GPU_WRITE buffers are not cpu-accessible on vulkan)");
  return r->mapped;
}

// Gives the buffer and offset to bind. For CPU_WRITE buffers both change with each write that
// takes a new arena piece, so they must be asked for again after a write. It returns 0 if there is
// nothing to bind.
b32 gpu_buffer_binding(GpuBuffer b, VkBuffer* out_buffer, u64* out_offset) {
  GpuBufferRecord* r = get(b);
  if (!r) return 0;
  if (r->usage == GPU_BUFFER_USAGE_CPU_WRITE) {
    *out_buffer = r->dynamic_buffer;
    *out_offset = r->dynamic_offset;
  } else {
    *out_buffer = r->buffer;
    *out_offset = 0;
  }
  return *out_buffer != VK_NULL_HANDLE;
}

b32 gpu_buffer_access(GpuBuffer b, GpuBufferAccess* out) {
  GpuBufferRecord* r = get(b);
  if (!r) return 0;
  u64 offset = 0;
  if (!gpu_buffer_binding(b, &out->buffer, &offset)) return 0;
  out->offset = offset;
  out->size = r->size;
  out->storage = r->usage == GPU_BUFFER_USAGE_GPU_WRITE;
  // `state` and `use` point into the record itself, so what the barrier code writes through them
  // is still there at the next access.
  out->state = &r->state;
  out->use = &r->use;
  return 1;
}

// Writes at most `capacity` handles and returns how many; gpu_buffer_count tells how many there
// are in total.
u32 gpu_buffer_live_handles(u64* out, u32 capacity) {
  if (!g_buf.ready) return 0;
  u32 n = g_buf.buffers.count < capacity ? g_buf.buffers.count : capacity;
  for (u32 i = 0; i < n; i++) out[i] = handle_array_handle_at(&g_buf.buffers, i);
  return n;
}

const char* gpu_buffer_label(GpuBuffer b) {
  GpuBufferRecord* r = get(b);
  return r && r->label ? r->label : "unlabeled";
}

// ---- writes ----------------------------------------------------------------------------------------

static void buffer_write(GpuBufferRecord* r, u32 offset, const void* data, u32 size) {
  GpuDevice* g = g_gpu;
  if (size == 0) return;
  switch (r->usage) {
    case GPU_BUFFER_USAGE_PERSISTENT: memcpy(r->mapped + offset, data, size); break;
    case GPU_BUFFER_USAGE_CPU_WRITE: {
      // Every write takes a fresh piece of the frame slot's dynamic arena; an append keeps the
      // bytes before the cursor by carrying them into the new piece.
      GpuSlotAllocation a;
      // The piece has to hold the carried bytes as well as the new ones: appending 32 bytes at
      // cursor 96 takes 128 bytes and copies 96 of them. Many small appends therefore use far more
      // arena than their sum.
      if (!gpu_dynamic_alloc((u64)offset + size, &a)) {
        QN_LOG_ERROR("gpu", "gpu_update_buffer: the dynamic arena of frame slot % is full", g->slot);
        break;
      }
      // Before the first write there is no earlier piece, so there is nothing to carry over.
      if (offset && r->dynamic_buffer) memcpy(a.cpu, gpu_dynamic_cpu(r->dynamic_offset), offset);
      memcpy(a.cpu + offset, data, size);
      r->dynamic_buffer = a.buffer;
      r->dynamic_offset = a.offset;
      break;
    }
    case GPU_BUFFER_USAGE_GPU_WRITE: {
      // Inside a frame the copy goes into the frame's own list, which keeps it in order with the
      // draws and dispatches recorded around it. Outside a frame it goes into the out-of-frame
      // list.
      if (g->in_frame) {
        GpuSlotAllocation a;
        if (!gpu_staging_alloc(size, &a)) {
          QN_LOG_ERROR("gpu", "gpu_update_buffer: the staging arena of frame slot % is full", g->slot);
          break;
        }
        memcpy(a.cpu, data, size);
        copy_with_barriers(g->frame_list, a.buffer, a.offset, r->buffer, offset, size);
      } else {
        GpuUploadStaging st;
        if (!gpu_upload_staging(size, 1, &st)) {
          QN_LOG_ERROR("gpu", "gpu_update_buffer: staging of % bytes failed", size);
          break;
        }
        memcpy(st.cpu, data, size);
        VkCommandBuffer list = vk_direct_list();
        if (!list) {
          QN_LOG_ERROR("gpu", "gpu_update_buffer: no direct allocator");
          gpu_host_buffer_destroy(&st.dedicated);
          break;
        }
        copy_with_barriers(list, st.buffer, st.offset, r->buffer, offset, size);
        // A dedicated staging buffer has to be tied to a submission to be freed, so the list is
        // flushed at once. Otherwise the list stays open and can collect more copies.
        if (st.dedicated.buffer) {
          vk_flush_out_of_frame(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)st.dedicated.buffer, st.dedicated.memory});
        }
      }
      break;
    }
    default: QN_LOG_ERROR("gpu", "gpu_update_buffer: cannot update static buffer"); break;
  }
}

// Replaces the contents from offset 0 and places the cursor behind them, so a following append
// continues after this data. Data larger than the buffer is refused as a whole.
void gpu_update_buffer(GpuBuffer b, const void* data, u32 size) {
  GpuBufferRecord* r = get(b);
  if (!r) return;
  if (size > r->size) {
    QN_LOG_ERROR("gpu", "gpu_update_buffer: % bytes do not fit the buffer's %", size, r->size);
    return;
  }
  if (r->usage == GPU_BUFFER_USAGE_STATIC) {
    QN_LOG_ERROR("gpu", "gpu_update_buffer: cannot update static buffer");
    return;
  }
  buffer_write(r, 0, data, size);
  // Rounds up to the next multiple of 4, so 10 bytes leave the cursor at 12.
  r->cursor = (size + 3) & ~3u;
}

// Writes at the cursor and moves it on. If the data would pass the end, nothing is written and the
// cursor stays put.
u32 gpu_append_buffer(GpuBuffer b, const void* data, u32 size) {
  GpuBufferRecord* r = get(b);
  if (!r) return 0;
  u64 end = (u64)r->cursor + size;
  if (end > r->size) {
    QN_LOG_ERROR("gpu", "gpu_append_buffer: % bytes at % pass the buffer's end (%); nothing written", size, r->cursor, r->size);
    return 0;
  }
  if (r->usage == GPU_BUFFER_USAGE_STATIC) {
    QN_LOG_ERROR("gpu", "gpu_update_buffer: cannot update static buffer");
    return 0;
  }
  u32 at = r->cursor;
  buffer_write(r, at, data, size);
  u64 next = (end + 3) & ~3ull;
  // The padding may reach past the end of a buffer whose size is not a multiple of 4: with a size
  // of 98 and 2 bytes at 96, the next step would be 100, and the cursor stops at 98.
  r->cursor = next > r->size ? r->size : (u32)next;
  return 0;
}

// ---- read-back -------------------------------------------------------------------------------------

void gpu_queue_buffer_read(GpuBuffer b) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  if (!g->in_frame) {
    QN_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_queue_buffer_read");
    return;
  }
  GpuBufferRecord* r = get(b);
  if (!r) {
    QN_LOG_ERROR("gpu", "gpu_queue_buffer_read: invalid buffer handle");
    return;
  }
  if (!r->readback.buffer) {
    QN_LOG_ERROR("gpu", "gpu_queue_buffer_read: buffer not created with allow_readback");
    return;
  }
  copy_with_barriers(g->frame_list, r->buffer, 0, r->readback.buffer, 0, r->size);
  // One past the last value handed out so far. The copy has not been submitted yet, so an already
  // signalled value must not count as done.
  r->readback_fence = g->last_frame_fence + 1;
}

// Does not block: it returns 0 while the copy is still pending, so callers ask again in a later
// frame. After success the same bytes can be read again, at other offsets too.
b32 gpu_get_buffer_read(GpuBuffer b, u32 offset, void* out, u32 size) {
  GpuDevice* g = g_gpu;
  GpuBufferRecord* r = get(b);
  if (!r || !r->readback.buffer || !r->readback_fence) return 0;
  if ((u64)offset + size > r->size) {
    QN_LOG_ERROR("gpu", "gpu_get_buffer_read: overflow");
    return 0;
  }
  if (vkl_timeline_value(g->device, g->frame_fence) < r->readback_fence) return 0;
  // Memory that is not coherent needs an invalidate before the CPU sees the GPU's writes. The
  // whole size is used because a partial range would have to follow the device's atom size.
  if (!r->readback.coherent) {
    VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = r->readback.memory;
    range.size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(g->device, 1, &range);
  }
  memcpy(out, r->readback.mapped + offset, size);
  return 1;
}

// ---- destruction -------------------------------------------------------------------------------------

void gpu_destroy_buffer(GpuBuffer b) {
  if (!g_gpu) return;
  GpuBufferRecord* r = get(b);
  if (!r) {
    QN_LOG_WARN("gpu", "gpu_destroy_buffer: invalid buffer handle");
    return;
  }
  if (r->buffer) vk_release_object(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)r->buffer, r->memory});
  if (r->readback.buffer)
    vk_release_object(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)r->readback.buffer, r->readback.memory});
  if (r->reserve) {
    // The tiles go back when the buffer's release has passed: a release of its own.
    GpuRelease rel = {};
    rel.kind = GPU_RELEASE_STAGING_REGION;
    // The reserve now belongs to the release; the record that pointed to it is removed below.
    rel.region = r->reserve;
    vk_defer_release(rel);
  }
  handle_array_remove(&g_buf.buffers, gpu_buffer_handle(b));
}

// Expects a GpuReserve, such as the one gpu_destroy_buffer puts into its release. Despite the name
// it frees the whole reserve, tile runs included.
void gpu_staging_region_free(void* region) { reserve_free((GpuReserve*)region); }

// ---- growth ---------------------------------------------------------------------------

b32 gpu_buffer_grow(GpuBuffer b, u32 new_size) {
  GpuDevice* g = g_gpu;
  GpuBufferRecord* r = get(b);
  if (!r || !r->reserve) {
    QN_LOG_ERROR("gpu", "gpu_buffer_grow: buffer not created with reserve_size");
    return 0;
  }
  GpuReserve* rv = r->reserve;
  // Worked out in 64 bits and checked against the reserve before it is narrowed to u32.
  u64 rounded = ((u64)new_size + GPU_TILE_BYTES - 1) / GPU_TILE_BYTES * GPU_TILE_BYTES;
  if (r->size >= rounded) return 1;
  if (rounded > rv->reserve_bytes) {
    QN_LOG_ERROR("gpu", "gpu_buffer_grow: % bytes exceeds reserve % bytes", new_size, rv->reserve_bytes);
    return 0;
  }
  u32 size = (u32)rounded;
  VkBuffer old = r->buffer;
  // The range is only extended, so the mapped pointer, the contents and the earlier regions stay
  // as they are.
  if (r->usage == GPU_BUFFER_USAGE_PERSISTENT && !rv->fallback) {
    if (!staging_region_add(rv, size)) return 0;
    gpu_memory_tracker_remove((u64)rv->placeholder);
    rv->tracker_id = gpu_memory_tracker_add((u64)rv->placeholder, r->label ? r->label : "buffer", GPU_MEMORY_BUFFER, size,
                                            rv->placeholder, rv->reserve_bytes);
  } else if (r->usage == GPU_BUFFER_USAGE_PERSISTENT) {
    GpuHostBuffer hb;
    if (gpu_host_buffer_create(size, usage_flags(r->kind), r->cpu_cached, &hb) != VK_SUCCESS) {
      QN_LOG_ERROR("gpu", "vulkan: fallback staging grow creation failed");
      return 0;
    }
    // The bytes move to a new mapping, so pointers from gpu_buffer_mapped_ptr must be fetched
    // again after this kind of growth.
    memcpy(hb.mapped, r->mapped, r->size);
    gpu_memory_tracker_remove((u64)old);
    vk_release_object(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)old, r->memory});
    r->buffer = hb.buffer;
    r->memory = hb.memory;
    r->mapped = hb.mapped;
    rv->tracker_id = gpu_memory_tracker_add((u64)r->buffer, r->label ? r->label : "buffer", GPU_MEMORY_BUFFER, rv->reserve_bytes,
                                            r->mapped, size);
  } else if (rv->fallback) {
    VkBuffer nb = VK_NULL_HANDLE;
    VkDeviceMemory nm = VK_NULL_HANDLE;
    if (device_buffer(size, r->kind, &nb, &nm) != VK_SUCCESS) {
      QN_LOG_ERROR("gpu", "vulkan: fallback grow resource creation failed");
      return 0;
    }
    // Inside a frame the copy must follow the writes already recorded in the frame's list, or it
    // would miss them.
    VkCommandBuffer list = g->in_frame ? g->frame_list : vk_direct_list();
    if (!list) {
      vkDestroyBuffer(g->device, nb, nullptr);
      vkFreeMemory(g->device, nm, nullptr);
      return 0;
    }
    copy_with_barriers(list, old, 0, nb, 0, r->size);
    gpu_memory_tracker_remove((u64)old);
    GpuObject old_object = {VK_OBJECT_TYPE_BUFFER, (u64)old, r->memory};
    // The copy still reads the old buffer, so it is freed later: with the frame's releases inside
    // a frame, else at the fence of the submission that holds the copy.
    if (g->in_frame)
      vk_release_object(old_object);
    else
      vk_flush_out_of_frame(old_object);
    r->buffer = nb;
    r->memory = nm;
    rv->tracker_id = gpu_memory_tracker_add((u64)nb, r->label ? r->label : "buffer", GPU_MEMORY_BUFFER, size, nullptr, 0);
  } else {
    u32 from = rv->run_count;
    // Only the added part gets tiles. With tiles of 65536 bytes, growing from 65536 to 262144 asks
    // for 3 tiles starting at buffer tile 1.
    if (!tile_runs_alloc(rv, (size - r->size) / GPU_TILE_BYTES, r->size / GPU_TILE_BYTES)) return 0;
    // Work recorded so far (the open out-of-frame list) goes before the binding.
    vk_flush_out_of_frame(GpuObject{});
    if (!tiles_bind(r->buffer, rv, from)) {
      // Gives back just this growth's runs; the earlier ones still back the buffer, whose size has
      // not changed yet.
      runs_free(rv, from);
      return 0;
    }
    gpu_memory_tracker_remove((u64)r->buffer);
    rv->tracker_id = gpu_memory_tracker_add((u64)r->buffer, r->label ? r->label : "buffer", GPU_MEMORY_BUFFER, size, nullptr, 0);
  }
  r->size = size;
  if (r->readback.buffer) {
    GpuHostBuffer twin;
    if (gpu_host_buffer_create(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 1, &twin) != VK_SUCCESS) {
      QN_LOG_ERROR("gpu", "gpu_buffer_grow: readback buffer recreation failed");
    } else {
      vk_release_object(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)r->readback.buffer, r->readback.memory});
      r->readback = twin;
      // The old twin takes any queued read with it, so gpu_get_buffer_read returns 0 until a new
      // read is queued.
      r->readback_fence = 0;
    }
  }
  return 1;
}

// ---- frame begin and shutdown ---------------------------------------------------------------------

void gpu_buffers_frame_begin() {
  if (!g_buf.ready) return;
  // Sends appends back to the start of each buffer for the new frame; the contents are not
  // cleared.
  for (u32 i = 0; i < g_buf.buffers.count; i++) g_buf.buffers.dense[i].cursor = 0;
}

// Destroys everything directly, without deferred releases, so the GPU must be idle. The records go
// first, because reserve_free returns tiles to slab allocators that must still exist, and sparse
// buffers must be gone before the memory behind them.
void gpu_buffers_shutdown(GpuDevice* g) {
  if (g_buf.ready) {
    for (u32 i = 0; i < g_buf.buffers.count; i++) {
      GpuBufferRecord* r = &g_buf.buffers.dense[i];
      if (r->buffer) {
        gpu_memory_tracker_remove((u64)r->buffer);
        vkDestroyBuffer(g->device, r->buffer, nullptr);
      }
      if (r->memory) vkFreeMemory(g->device, r->memory, nullptr);
      gpu_host_buffer_destroy(&r->readback);
      reserve_free(r->reserve);
    }
    heap()->free(heap()->context, g_buf.buffers.block);
  }
  for (u32 s = 0; s < g_buf.slab_count; s++) {
    gpu_memory_tracker_remove((u64)g_buf.slabs[s].memory);
    vkFreeMemory(g->device, g_buf.slabs[s].memory, nullptr);
  }
  if (g_buf.slabs) heap()->free(heap()->context, g_buf.slabs);
  // Clears `ready` along with the rest, so a later creation sets the array up anew.
  g_buf = GpuBufferState{};
}

// ---- test-only read ------------------------------------------------------------------------------

b32 gpu_debug_read_buffer(GpuBuffer b, u32 offset, u32 size, void* out) {
  GpuDevice* g = g_gpu;
  GpuBufferRecord* r = get(b);
  if (!r || (!r->buffer && r->usage != GPU_BUFFER_USAGE_CPU_WRITE) || (u64)offset + size > r->size || size == 0 ||
      g->device_lost)
    return 0;
  if (r->mapped) {
    memcpy(out, r->mapped + offset, size);
    return 1;
  }
  if (r->usage == GPU_BUFFER_USAGE_CPU_WRITE) {
    // The bytes of the last write sit in the frame slot's dynamic arena.
    if (!r->dynamic_buffer) return 0;
    memcpy(out, gpu_dynamic_cpu(r->dynamic_offset + offset), size);
    return 1;
  }
  GpuHostBuffer host;
  if (gpu_host_buffer_create(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 1, &host) != VK_SUCCESS) return 0;
  VkCommandBuffer list = vk_direct_list();
  if (!list) {
    gpu_host_buffer_destroy(&host);
    return 0;
  }
  copy_with_barriers(list, r->buffer, offset, host.buffer, 0, size);
  // An empty object, as nothing is to be freed at the fence: the host buffer is still read below
  // and destroyed by hand.
  vk_flush_out_of_frame(GpuObject{});
  gpu_wait_fence(g->last_frame_fence);
  if (!host.coherent) {
    VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = host.memory;
    range.size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(g->device, 1, &range);
  }
  memcpy(out, host.mapped, size);
  gpu_host_buffer_destroy(&host);
  return !g->device_lost;
}

// Records a fenced copy into the buffer on the caller's list. The range is not checked against the
// buffer's size; the caller must do that.
b32 gpu_copy_into_buffer(VkCommandBuffer list, GpuBuffer b, u32 dst_offset, VkBuffer src, u64 src_offset, u32 size) {
  GpuBufferRecord* r = get(b);
  if (!r || !r->buffer) {
    QN_LOG_ERROR("gpu", "gpu_staged_buffer_flush: invalid buffer handle");
    return 0;
  }
  copy_with_barriers(list, src, src_offset, r->buffer, dst_offset, size);
  return 1;
}

// The same copy without barriers, for batches: the caller puts gpu_copy_fence(list, 0) before the
// first and gpu_copy_fence(list, 1) after the last. Nothing orders the copies among themselves, so
// the ranges they write must not overlap.
b32 gpu_copy_into_buffer_unfenced(VkCommandBuffer list, GpuBuffer b, u32 dst_offset, VkBuffer src, u64 src_offset,
                                  u32 size) {
  GpuBufferRecord* r = get(b);
  if (!r || !r->buffer) {
    QN_LOG_ERROR("gpu", "gpu_staged_buffer_flush: invalid buffer handle");
    return 0;
  }
  VkBufferCopy c = {src_offset, dst_offset, size};
  vkCmdCopyBuffer(list, src, r->buffer, 1, &c);
  return 1;
}
