// Upload staging on Vulkan: the frame-slot arenas (dynamic and staging), the upload ring with its
// three consumers, dedicated staging buffers and the pending-upload list. Upload memory is
// host-visible and coherent.
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_upload_internal.h"

// Hands out host-visible memory for uploads and tracks when it can be used again. Short-lived data
// comes from per-slot arenas that are reset when their frame slot begins again. Larger copies go
// through gpu_upload_staging, which takes ring space or falls back to a dedicated buffer. After
// recording the copy, the caller passes the staging to gpu_upload_track, which ties it to a copy
// fence value. Ring space returns when a consumer closes its range with
// gpu_upload_ring_safe_position and that position is later given to gpu_upload_ring_retire_to.
u64 gpu_texture_open_upload_floor();

// head and tail are running byte positions that do not wrap, and the place in the buffer is the
// position modulo the ring size. open, first and staged are indexed by consumer: whether it holds
// ring space, where that space starts, and how many bytes it took.
struct GpuUploadState {
  GpuHostBuffer dynamic;
  GpuHostBuffer staging;
  GpuHostBuffer ring;
  Arena* dynamic_slot[GPU_FRAME_SLOTS];
  Arena* staging_slot[GPU_FRAME_SLOTS];
  u64 head;
  u64 tail;
  u32 open[3];
  u64 first[3];
  u64 staged[3];
  GpuPendingUpload* pending;
  u32 pending_count;
  u32 pending_capacity;
  Arena* pending_arena;  // "gpu: pending_uploads"
};
static GpuUploadState g_up;

// Creates, binds and maps a buffer in one go. On failure nothing is left allocated and out is all
// zero, so destroying it again does no harm.
VkResult gpu_host_buffer_create(u64 size, VkBufferUsageFlags usage, b32 readback, GpuHostBuffer* out) {
  GpuDevice* g = g_gpu;
  *out = GpuHostBuffer{};
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  vk_buffer_sharing(&bi);
  bi.size = size;
  bi.usage = usage;
  VkResult r = vkCreateBuffer(g->device, &bi, nullptr, &out->buffer);
  if (r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(g->device, out->buffer, &req);
  VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                               (readback ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  i32 type = vk_memory_type(req.memoryTypeBits, want, 0);
  // Host-cached memory is optional on a device, so a readback request falls back to coherent
  // memory, which Vulkan guarantees for buffers like these.
  if (type < 0) type = vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0);
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = type < 0 ? 0 : (u32)type;
  r = type < 0 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : vkAllocateMemory(g->device, &ai, nullptr, &out->memory);
  if (r == VK_SUCCESS) r = vkBindBufferMemory(g->device, out->buffer, out->memory, 0);
  if (r == VK_SUCCESS) r = vkMapMemory(g->device, out->memory, 0, VK_WHOLE_SIZE, 0, (void**)&out->mapped);
  if (r != VK_SUCCESS) {
    gpu_host_buffer_destroy(out);
    return r;
  }
  // This is the requested size, not the possibly larger allocation, so range checks against it
  // stay inside the buffer.
  out->size = size;
  // Read from the memory type actually chosen. Cached memory need not be coherent, and then the
  // mapped range has to be invalidated before the CPU reads it.
  out->coherent = (g->memory_props.memoryTypes[ai.memoryTypeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  return VK_SUCCESS;
}

void gpu_host_buffer_destroy(GpuHostBuffer* b) {
  GpuDevice* g = g_gpu;
  if (b->buffer) vkDestroyBuffer(g->device, b->buffer, nullptr);
  // Freeing the memory also unmaps it, so no separate unmap call is needed.
  if (b->memory) vkFreeMemory(g->device, b->memory, nullptr);
  *b = GpuHostBuffer{};
}

// Splits one mapped buffer into equal parts, one arena per slot. A slot left without an arena
// makes slot_alloc refuse its requests.
static VkResult make_slot_arenas(GpuHostBuffer* b, u64 total, Arena** slots) {
  u64 third = total / 3;
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
    slots[s] = arena_from_buffer(b->mapped + third * s, third, __FILE__, __LINE__);
    if (!slots[s]) return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  return VK_SUCCESS;
}

VkResult gpu_upload_init(GpuDevice* g, const char** step) {
  const VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                                   VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  VkResult r = gpu_host_buffer_create(QN_MB(48), usage, 0, &g_up.dynamic);
  if (r != VK_SUCCESS) {
    *step = "vkAllocateMemory (dynamic arena)";
    return r;
  }
  make_slot_arenas(&g_up.dynamic, QN_MB(48), g_up.dynamic_slot);
  QN_LOG_INFO("gpu", "Vulkan: Dynamic buffer arena % bytes (% per frame)", QN_MB(48), QN_MB(16));
  gpu_memory_tracker_add((u64)g_up.dynamic.buffer, "dynamic_arena", GPU_MEMORY_OTHER, QN_MB(48), nullptr, 0);
  r = gpu_host_buffer_create(QN_MB(12), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, &g_up.staging);
  if (r != VK_SUCCESS) {
    *step = "vkAllocateMemory (staging arena)";
    return r;
  }
  make_slot_arenas(&g_up.staging, QN_MB(12), g_up.staging_slot);
  QN_LOG_INFO("gpu", "Vulkan: Staging arena % bytes (% per frame)", QN_MB(12), QN_MB(4));
  gpu_memory_tracker_add((u64)g_up.staging.buffer, "staging_arena", GPU_MEMORY_OTHER, QN_MB(12), nullptr, 0);
  r = gpu_host_buffer_create(g->upload_ring_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, &g_up.ring);
  if (r != VK_SUCCESS) {
    *step = "vkAllocateMemory (upload ring)";
    return r;
  }
  gpu_memory_tracker_add((u64)g_up.ring.buffer, "upload_ring", GPU_MEMORY_OTHER, g->upload_ring_size, nullptr, 0);
  g_up.head = g_up.tail = 0;
  g_up.pending_arena = arena_create_at(sizeof(GpuPendingUpload) * (u64)g->max_pending_uploads * 4 + QN_KB(4), QN_KB(16),
                                       __FILE__, __LINE__);
  arena_set_name(g_up.pending_arena, "gpu: pending_uploads");
  g_up.pending_capacity = 8;
  g_up.pending = arena_push_array<GpuPendingUpload>(g_up.pending_arena, g_up.pending_capacity);
  return VK_SUCCESS;
}

void gpu_upload_shutdown(GpuDevice*) {
  // Entries that came from the ring have empty staging here, and the destroy call skips null
  // handles.
  for (u32 i = 0; i < g_up.pending_count; i++) gpu_host_buffer_destroy(&g_up.pending[i].staging);
  GpuHostBuffer* list[3] = {&g_up.ring, &g_up.staging, &g_up.dynamic};
  for (GpuHostBuffer* b : list) {
    if (b->buffer) gpu_memory_tracker_remove((u64)b->buffer);
    gpu_host_buffer_destroy(b);
  }
  arena_destroy(g_up.pending_arena);
  g_up = GpuUploadState{};
}

// Everything handed out from this slot earlier becomes invalid, so the GPU must be done with the
// slot's last frame.
void gpu_upload_frame_begin(u32 slot) {
  if (g_up.dynamic_slot[slot]) arena_reset(g_up.dynamic_slot[slot]);
  if (g_up.staging_slot[slot]) arena_reset(g_up.staging_slot[slot]);
}

// ---- frame-slot arenas ----------------------------------------------------------------------------

static b32 slot_alloc(GpuHostBuffer* b, Arena* a, u64 size, GpuSlotAllocation* out) {
  if (gpu_fault_seam()->upload_staging_fails) return 0;
  if (!a || size > arena_remaining(a)) return 0;
  u8* p = (u8*)arena_push(a, size, 16, 1);
  out->cpu = p;
  out->buffer = b->buffer;
  // The offset counts from the start of the shared buffer, not of the slot's part. In the 48 MB
  // dynamic buffer, slot 1's offsets lie at 16 MB or above.
  out->offset = (u64)(p - b->mapped);
  return 1;
}

b32 gpu_dynamic_alloc(u64 size, GpuSlotAllocation* out) {
  return slot_alloc(&g_up.dynamic, g_up.dynamic_slot[g_gpu->slot], size, out);
}
u8* gpu_dynamic_cpu(u64 offset) { return g_up.dynamic.mapped + offset; }

b32 gpu_dynamic_alloc_in_slot(u32 slot, u64 size, GpuSlotAllocation* out) {
  return slot < GPU_FRAME_SLOTS && slot_alloc(&g_up.dynamic, g_up.dynamic_slot[slot], size, out);
}
b32 gpu_staging_alloc(u64 size, GpuSlotAllocation* out) {
  return slot_alloc(&g_up.staging, g_up.staging_slot[g_gpu->slot], size, out);
}

// ---- the ring -------------------------------------------------------------------------------------

b32 gpu_upload_ring_alloc(u64 size, u64* position) {
  u64 ring = g_up.ring.size;
  if (!ring || size > ring) return 0;
  // Polled first so that finished work can advance the tail before the fit is judged.
  vk_retire_poll();
  u64 c = (g_up.head + 511) & ~511ull;
  // An upload must be contiguous, so one that would cross the end starts at the next lap. With a
  // ring of 4096, head 3500 and size 1000, the position 3584 would end at 4584, so it becomes
  // 4096, which is offset 0.
  if (c % ring + size > ring) c = (c / ring + 1) * ring;
  *position = c;
  // The span from tail to the new end may not exceed the ring, or unread data would be
  // overwritten. In the same example the end is 5096, so it fits once the tail has reached 1000.
  return c + size - g_up.tail <= ring;
}

// Finds how far the ring may be released once this consumer's work completes, and closes the
// consumer's range. With the head at 9000 and another consumer open from 4096, the answer is 4096.
// A consumer number of 3 or more closes nothing and takes all three into account.
u64 gpu_upload_ring_safe_position(u32 consumer) {
  u64 safe = g_up.head;
  u64 open = gpu_texture_open_upload_floor();  // staging of texture uploads not yet ended
  if (open < safe) safe = open;
  for (u32 k = 0; k < 3; k++)
    if (k != consumer && g_up.open[k] && g_up.first[k] < safe) safe = g_up.first[k];
  if (consumer < 3) {
    g_up.open[consumer] = 0;
    g_up.staged[consumer] = 0;
  }
  return safe;
}

void gpu_upload_ring_retire_to(u64 position) {
  // Completions may report positions out of order, so a lower one must not pull the tail back.
  if (position > g_up.tail) g_up.tail = position;
}

u64 gpu_upload_ring_head() { return g_up.head; }
u64 gpu_upload_ring_tail() { return g_up.tail; }
void gpu_upload_ring_set_head(u64 head) {
  g_up.head = head;
  // A tail above the head would make the unsigned subtraction in the fit test wrap around.
  if (g_up.tail > head) g_up.tail = head;
}

b32 gpu_upload_staging(u64 size, u32 consumer, GpuUploadStaging* out) {
  GpuDevice* g = g_gpu;
  *out = GpuUploadStaging{};
  if (gpu_fault_seam()->upload_staging_fails) {
    QN_LOG_ERROR("gpu", "vulkan: upload staging of % bytes failed", size);
    return 0;
  }
  u64 c = 0;
  u64 ring = g_up.ring.size;
  if (ring && size <= ring) {
    if (gpu_upload_ring_alloc(size, &c)) {
      g_up.head = c + size;
      // Only the first allocation since the range was closed sets its start, as that is the lowest
      // position the consumer still needs.
      if (!g_up.open[consumer]) {
        g_up.open[consumer] = 1;
        g_up.first[consumer] = c;
      }
      g_up.staged[consumer] += size;
      if (consumer == 2) g->ring_bytes_this_frame = 1;
      out->buffer = g_up.ring.buffer;
      out->offset = c % ring;
      out->cpu = g_up.ring.mapped + c % ring;
      out->position = c;
      return 1;
    }
    // Submitting the work that holds ring space lets it complete and free room for later uploads.
    // This request does not try the ring again and goes on to a dedicated buffer.
    vk_flush_copy_list();
    vk_flush_out_of_frame(GpuObject{});
  }
  GpuHostBuffer dedicated;
  if (gpu_host_buffer_create(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, &dedicated) != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "vulkan: upload staging of % bytes failed", size);
    return 0;
  }
  out->buffer = dedicated.buffer;
  out->offset = 0;
  out->cpu = dedicated.mapped;
  out->position = 0;
  // The caller now owns the buffer, until gpu_upload_track takes it over and clears this field.
  out->dedicated = dedicated;
  return 1;
}

// ---- pending uploads ----------------------------------------------------------------------------------

static void retire_pending(u64 completed) {
  for (u32 i = 0; i < g_up.pending_count;) {
    GpuPendingUpload* e = &g_up.pending[i];
    if (e->fence > completed) {
      i++;
      continue;
    }
    gpu_host_buffer_destroy(&e->staging);
    *e = g_up.pending[--g_up.pending_count];
  }
}

// Keeps the list bounded: below 512 entries it returns at once, otherwise it waits on entry 0
// until enough have been retired.
void gpu_pending_uploads_drain() {
  GpuDevice* g = g_gpu;
  while (g_up.pending_count >= 512) {
    u64 v = g_up.pending[0].fence;
    // The fence value may belong to a copy list that has not been submitted, and waiting for it
    // without this flush would run into the deadline.
    if (g->copy_fence_value < v) vk_flush_copy_list();
    if (vkl_timeline_value(g->device, g->copy_fence) < v && !g->device_lost) {
      // The wait takes nanoseconds, so a deadline of 2000 ms becomes 2,000,000,000.
      VkResult r = vkl_wait_timeline(g->device, g->copy_fence, v, (u64)vk_wait_deadline_ms() * 1000000ull);
      if (r == VK_TIMEOUT) {
        QN_LOG_ERROR("gpu", "vulkan: gpu wait deadline (% ms): copy fence % never signaled (last %)", vk_wait_deadline_ms(), v,
                     vkl_timeline_value(g->device, g->copy_fence));
        vk_declare_device_lost("frame fence wait deadline exceeded");
      }
    }
    if (g->device_lost) {
      retire_pending(~0ull);  // nothing will ever complete: the staging memory is given back
      return;
    }
    retire_pending(vkl_timeline_value(g->device, g->copy_fence));
  }
}

void gpu_upload_track(u64 texture, GpuUploadStaging* staging) {
  GpuDevice* g = g_gpu;
  b32 dedicated = staging->dedicated.buffer != VK_NULL_HANDLE;
  // Ring staging without a texture needs no entry, as the tail already governs its reuse.
  if (dedicated || texture) {
    gpu_pending_uploads_drain();
    if (g_up.pending_count == g_up.pending_capacity) {
      // Doubles from 8 to 16, 32 and so on. The old array stays in the arena until shutdown, and
      // pointers into it must not be kept across this call.
      u32 cap = g_up.pending_capacity * 2;
      GpuPendingUpload* items = arena_push_array<GpuPendingUpload>(g_up.pending_arena, cap);
      memcpy(items, g_up.pending, sizeof(GpuPendingUpload) * g_up.pending_count);
      g_up.pending = items;
      g_up.pending_capacity = cap;
    }
    GpuPendingUpload* e = &g_up.pending[g_up.pending_count++];
    *e = GpuPendingUpload{};
    e->staging = staging->dedicated;
    // The copy sits in the list still being recorded, which signals the value after the last
    // submitted one. This must be read before the flush at the end of the function.
    e->fence = g->copy_fence_value + 1;
    e->texture = texture;
    staging->dedicated = GpuHostBuffer{};
  }
  // A dedicated buffer is submitted at once so it can be freed soon. Ring copies gather until they
  // reach a quarter of the ring, for example 16 MB of a 64 MB ring.
  if (dedicated || g_up.staged[0] >= g_up.ring.size / 4) vk_flush_copy_list();
}

u32 gpu_pending_upload_count() { return g_up.pending_count; }

// Retires whatever the GPU has already finished, without waiting or submitting anything.
void gpu_memory_retire_uploads() {
  GpuDevice* g = g_gpu;
  retire_pending(vkl_timeline_value(g->device, g->copy_fence));
}

