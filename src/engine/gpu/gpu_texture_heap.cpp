// Texture heaps: 64 MiB device-memory blocks that sampled textures are bound into, page-exact.
// Pool 1 has 4 KiB pages for small textures (the most detailed mip fits in 16 tiles of 4 KiB and
// the device's alignment is at most 4 KiB), pool 2 has 64 KiB pages. When the newest heap of a
// pool is half used, a "gpu-tex-heap" thread allocates the next one ahead of need.
#include "engine/gpu/gpu_texture_internal.h"
#include "lib/offset_allocator.h"
#include "os/os.h"

// Handover between the main thread and the allocating thread: the worker writes made, and the main
// thread takes it only after joining.
struct GpuHeapAhead {
  OsThread* thread;
  VkDeviceMemory made;
  u32 pool;
  i32 running;
};

// heaps and pages run in parallel and are valid below count. Heaps are only appended until
// shutdown, so a heap index stored in a GpuPlacement stays valid. memory_type is fixed by the
// first image that tries the pool.
struct GpuHeapPool {
  VkDeviceMemory heaps[GPU_HEAP_MAX];
  OffsetAllocator pages[GPU_HEAP_MAX];
  u32 count;
  u32 page_bytes;
  i32 memory_type;  // -1 until the first heap
  GpuHeapAhead ahead;
};

// Entry 0 is pool 1 and entry 1 is pool 2. Placements store the index plus one, which leaves pool
// 0 of a zeroed GpuPlacement to mean "not placed".
static GpuHeapPool g_pools[2] = {{{}, {}, 0, 4096, -1, {}}, {{}, {}, 0, 65536, -1, {}}};

static Allocator* heap() { return &g_gpu->heap_allocator; }
static u32 pages_per_heap(const GpuHeapPool* p) { return (u32)(GPU_HEAP_BYTES / p->page_bytes); }

// Estimates how many 4 KiB tiles the top mip covers. Block-compressed images are measured in
// blocks, so a 256x256 BC7 texture counts as 64x64 elements of 16 bytes.
b32 gpu_small_placement_eligible(VkFormat format, u32 width, u32 height, u32 depth, b32 is_3d, u32 samples) {
  if (samples > 1) return 0;
  u32 block = gpu_format_bc_block_bytes(format);
  u32 element = block ? block : gpu_format_texel_bytes(format);
  u32 w = block ? (width + 3) / 4 : width;
  u32 h = block ? (height + 3) / 4 : height;
  u32 d = is_3d ? depth : 1;
  u32 tw, th, td;
  switch (element) {
    // Each shape multiplies out to 4096 bytes: 64x64x1 in 2D and 16x16x16 in 3D for one-byte
    // elements.
    case 1: tw = is_3d ? 16 : 64; th = is_3d ? 16 : 64; td = is_3d ? 16 : 1; break;
    case 2: tw = is_3d ? 16 : 64; th = is_3d ? 16 : 32; td = is_3d ? 8 : 1; break;
    case 4: tw = is_3d ? 16 : 32; th = is_3d ? 8 : 32; td = is_3d ? 8 : 1; break;
    case 8: tw = is_3d ? 8 : 32; th = is_3d ? 8 : 16; td = is_3d ? 8 : 1; break;
    case 16: tw = is_3d ? 8 : 16; th = is_3d ? 8 : 16; td = is_3d ? 4 : 1; break;
    default: return 0;
  }
  // Each axis rounds up to whole tiles. A 128x128 RGBA8 texture takes 4 * 4 = 16 and qualifies; at
  // 129 wide it takes 5 * 4 = 20 and doesn't.
  u64 tiles = (u64)((h + th - 1) / th) * ((w + tw - 1) / tw) * ((d + td - 1) / td);
  return tiles <= 16;
}

// Runs on the main thread and on the make-ahead thread, so it touches no pool state. Failure is
// returned without a log; add_heap reports it.
static VkDeviceMemory allocate_heap(i32 type) {
  if (type < 0) return VK_NULL_HANDLE;
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = GPU_HEAP_BYTES;
  ai.memoryTypeIndex = (u32)type;
  VkDeviceMemory m = VK_NULL_HANDLE;
  if (vkAllocateMemory(g_gpu->device, &ai, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

// memory_type can be read without a lock because the thread starts only once the pool has a heap,
// and by then the type is settled.
static void ahead_thread(void* arg) {
  GpuHeapAhead* a = (GpuHeapAhead*)arg;
  a->made = allocate_heap(g_pools[a->pool].memory_type);
  __atomic_store_n(&a->running, 0, __ATOMIC_RELEASE);
}

// Blocks until the worker is done and leaves its result in made for the caller to take or free.
static void ahead_join(GpuHeapPool* p) {
  if (!p->ahead.thread) return;
  os_thread_join(p->ahead.thread, 0);
  p->ahead.thread = nullptr;
}

static void make_ahead_check(u32 pool_index) {
  GpuHeapPool* p = &g_pools[pool_index];
  // A finished thread stays non-null until add_heap joins it, so at most one spare block is
  // pending per pool.
  if (p->ahead.thread || p->ahead.made || p->count < 1 || p->count >= GPU_HEAP_MAX) return;
  u32 free_pages = (u32)oa_storage_report(&p->pages[p->count - 1]);
  // Only the newest heap counts. With 4 KiB pages a 64 MiB heap has 16384, so the next one is
  // requested once 8192 or fewer are free.
  if (free_pages > pages_per_heap(p) / 2) return;
  p->ahead.pool = pool_index;
  p->ahead.running = 1;
  p->ahead.thread = os_thread_create(ahead_thread, &p->ahead);
  if (p->ahead.thread) os_thread_set_name(p->ahead.thread, "gpu-tex-heap");
  else p->ahead.running = 0;
}

static b32 add_heap(u32 pool_index) {
  GpuHeapPool* p = &g_pools[pool_index];
  VkDeviceMemory m = VK_NULL_HANDLE;
  // Waits even if the worker is still allocating, instead of making a second block beside it. If
  // the worker failed, m stays null and the allocation is tried again here.
  if (p->ahead.thread) {
    ahead_join(p);
    m = p->ahead.made;
    p->ahead.made = VK_NULL_HANDLE;
  }
  if (!m) m = allocate_heap(p->memory_type);
  if (!m) {
    QN_LOG_ERROR("gpu", "vulkan: texture heap % of % failed", p->count, GPU_HEAP_BYTES);
    return 0;
  }
  u32 n = pages_per_heap(p);
  if (!oa_try_init(&p->pages[p->count], n, n, heap())) {
    QN_LOG_ERROR("gpu", "vulkan: the GPU heap has no room for the pages of texture heap %", p->count);
    p->ahead.made = m;  // kept for the next try
    return 0;
  }
  // count rises only when both the memory and its page allocator are ready, so loops over the pool
  // never meet a half-built heap.
  p->heaps[p->count++] = m;
  gpu_memory_tracker_add((u64)m, "texture heap", GPU_MEMORY_TEXTURE, GPU_HEAP_BYTES, nullptr, 0);
  return 1;
}

// First fit, oldest heap first, which keeps newer heaps emptier. A heap is added only when none
// has a long enough run of free pages, and after that only the new one is tried.
static b32 heap_alloc(u32 pool_index, u32 page_count, GpuPlacement* out) {
  GpuHeapPool* p = &g_pools[pool_index];
  for (u32 i = 0; i < p->count; i++) {
    OAAllocation a = oa_alloc(&p->pages[i], page_count);
    if (a != OA_NO_SPACE) {
      *out = GpuPlacement{pool_index + 1, i, a};
      make_ahead_check(pool_index);
      return 1;
    }
  }
  if (p->count == GPU_HEAP_MAX || !add_heap(pool_index)) return 0;
  OAAllocation a = oa_alloc(&p->pages[p->count - 1], page_count);
  if (a == OA_NO_SPACE) return 0;
  *out = GpuPlacement{pool_index + 1, p->count - 1, a};
  make_ahead_check(pool_index);
  return 1;
}

// On success the image is bound either to pages (placed->pool nonzero) or to its own allocation
// (*own non-null), never both, and the caller must later give back whichever it got. On failure
// both are empty. *bytes is the driver's size, not rounded up to pages.
b32 gpu_texture_bind_memory(VkImage image, VkFormat format, u32 width, u32 height, u32 depth, b32 is_3d, u32 samples,
                            GpuPlacement* placed, VkDeviceMemory* own, u64* bytes) {
  GpuDevice* g = g_gpu;
  *placed = GpuPlacement{};
  *own = VK_NULL_HANDLE;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(g->device, image, &req);
  *bytes = req.size;
  if (req.size <= GPU_HEAP_PLACED_LIMIT && samples <= 1) {
    b32 small = gpu_small_placement_eligible(format, width, height, depth, is_3d, samples) && req.alignment <= 4096;
    u32 pool = small ? 0 : 1;
    GpuHeapPool* p = &g_pools[pool];
    if (p->memory_type < 0)
      p->memory_type = vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    // Offsets are multiples of page_bytes, and both it and the alignment are powers of two, so a
    // page at least as large as the alignment is enough. An image that can't use the pool's memory
    // type gets its own allocation.
    b32 fits = p->memory_type >= 0 && (req.memoryTypeBits >> p->memory_type & 1) && p->page_bytes >= req.alignment;
    if (fits) {
      // Rounds up: 70000 bytes take two 64 KiB pages.
      u32 pages = (u32)((req.size + p->page_bytes - 1) / p->page_bytes);
      if (heap_alloc(pool, pages, placed)) {
        // The low 32 bits of the allocation are its first page; page 3 of a 64 KiB pool starts at
        // byte 196608.
        u64 offset = (u64)(u32)placed->allocation * p->page_bytes;
        VkResult r = vkBindImageMemory(g->device, image, p->heaps[placed->heap], offset);
        if (r == VK_SUCCESS) return 1;
        // Freed at once, not deferred, because the bind failed and no GPU work can have used these
        // pages.
        oa_free(&p->pages[placed->heap], placed->allocation);
        *placed = GpuPlacement{};
        QN_LOG_WARN("gpu", "vulkan: placed texture failed (% %), falling back to committed", gpu_result_name(r), (i32)r);
      }
    }
  }
  i32 type = vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
  // Without a device-local type the image accepts, any type it allows will do.
  if (type < 0) type = vk_memory_type(req.memoryTypeBits, 0, 0);
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = (u32)type;
  if (type < 0 || vkl_note(vkAllocateMemory(g->device, &ai, nullptr, own)) != VK_SUCCESS) {
    *own = VK_NULL_HANDLE;
    return 0;
  }
  if (vkBindImageMemory(g->device, image, *own, 0) != VK_SUCCESS) {
    vkFreeMemory(g->device, *own, nullptr);
    *own = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

// Makes the pages reusable immediately, so the GPU must be done with them. Pool 0, an image that
// was never placed, is ignored. An emptied heap keeps its memory until shutdown.
void gpu_texture_heap_free(u32 pool, u32 heap_index, u64 allocation) {
  if (pool < 1 || pool > 2) return;
  GpuHeapPool* p = &g_pools[pool - 1];
  if (heap_index < p->count) oa_free(&p->pages[heap_index], allocation);
}

// Passes the range to vk_defer_release instead of freeing it here, since submitted commands may
// still read the texture and a new one in the same pages would overwrite it.
void gpu_texture_heap_release(const GpuPlacement* placed) {
  GpuRelease r = {};
  r.kind = GPU_RELEASE_HEAP_RANGE;
  r.heap = placed->pool;
  r.heap_index = placed->heap;
  r.allocation = placed->allocation;
  vk_defer_release(r);
}

u32 gpu_texture_heap_count(u32 pool) { return pool >= 1 && pool <= 2 ? g_pools[pool - 1].count : 0; }

// 0 can mean a full heap or an invalid pool or index.
u32 gpu_texture_heap_free_pages(u32 pool, u32 heap_index) {
  if (pool < 1 || pool > 2 || heap_index >= g_pools[pool - 1].count) return 0;
  return (u32)oa_storage_report(&g_pools[pool - 1].pages[heap_index]);
}

void gpu_texture_heaps_shutdown() {
  GpuDevice* g = g_gpu;
  for (u32 i = 0; i < 2; i++) {
    GpuHeapPool* p = &g_pools[i];
    // The make-ahead thread is joined before its heap and the others are released.
    ahead_join(p);
    // This block never joined the pool or the memory tracker, so it is freed without a tracker
    // removal.
    if (p->ahead.made) vkFreeMemory(g->device, p->ahead.made, nullptr);
    for (u32 h = 0; h < p->count; h++) {
      gpu_memory_tracker_remove((u64)p->heaps[h]);
      vkFreeMemory(g->device, p->heaps[h], nullptr);
      heap()->free(heap()->context, p->pages[h].nodes);
      heap()->free(heap()->context, p->pages[h].free_nodes);
    }
    // page_bytes is set only by the static initializer, so it must survive the reset; left at 0,
    // pages_per_heap would divide by zero on the next use. The memory type goes back to -1 so that
    // it is chosen afresh.
    u32 page = p->page_bytes;
    *p = GpuHeapPool{};
    p->page_bytes = page;
    p->memory_type = -1;
  }
}
