// Frames on Vulkan: the frame and copy fences (timeline semaphores), command
// allocators (command pools) and their pools, the retire ring and the deferred releases.
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_video.h"
#include "engine/gpu/gpu_pipeline_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "os/os.h"

// ---- allocators ---------------------------------------------------------------------------------

static u32 pool_of(u32 queue_type) { return queue_type == GPU_QUEUE_COPY ? 1 : 0; }

GpuCmdAllocator* vk_acquire_allocator(u32 queue_type) {
  GpuDevice* g = g_gpu;
  GpuAllocatorPool* pool = &g->pools[pool_of(queue_type)];
  if (pool->count) {
    GpuCmdAllocator* a = pool->idle[--pool->count];
    vkResetCommandPool(g->device, a->pool, 0);
    return a;
  }
  GpuCmdAllocator* a = (GpuCmdAllocator*)g->heap_allocator.alloc(g->heap_allocator.context, sizeof(GpuCmdAllocator), 8, 1);
  if (!a) {
    QN_LOG_ERROR("gpu", "vk_acquire_allocator: the GPU heap has no room for a command allocator");
    return nullptr;
  }
  a->queue_type = queue_type;
  VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pi.queueFamilyIndex = queue_type == GPU_QUEUE_COPY ? g->copy_family : g->queue_family;
  VkResult r = vkCreateCommandPool(g->device, &pi, nullptr, &a->pool);
  if (r == VK_SUCCESS) {
    VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = a->pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    r = vkAllocateCommandBuffers(g->device, &ai, &a->list);
    if (r != VK_SUCCESS) vkDestroyCommandPool(g->device, a->pool, nullptr);
  }
  if (r != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "vk_acquire_allocator: vkCreateCommandPool failed");
    g->heap_allocator.free(g->heap_allocator.context, a);
    return nullptr;
  }
  return a;
}

// Back to the pool of its queue type; destroyed when that pool already holds 64.
void vk_release_allocator(GpuCmdAllocator* a) {
  GpuDevice* g = g_gpu;
  GpuAllocatorPool* pool = &g->pools[pool_of(a->queue_type)];
  if (pool->count < GPU_ALLOCATOR_POOL) {
    pool->idle[pool->count++] = a;
    return;
  }
  vkDestroyCommandPool(g->device, a->pool, nullptr);
  g->heap_allocator.free(g->heap_allocator.context, a);
}

// ---- submissions ----------------------------------------------------------------------------------

u64 vk_submit_direct(VkCommandBuffer list) {
  GpuDevice* g = g_gpu;
  // Copies recorded before go first, and the list waits for them: every frame-fence value then
  // stands for the copies submitted before it as well.
  if (g->copy_open) vk_flush_copy_list();
  u64 value = ++g->last_frame_fence;
  VkSemaphoreSubmitInfo wait = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  wait.semaphore = g->copy_fence;
  wait.value = g->copy_fence_value;
  wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkCommandBufferSubmitInfo cb = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
  cb.commandBuffer = list;
  VkSemaphoreSubmitInfo signal = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  signal.semaphore = g->frame_fence;
  signal.value = value;
  signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 si = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  si.waitSemaphoreInfoCount = g->copy_fence_used ? 1 : 0;
  si.pWaitSemaphoreInfos = &wait;
  si.commandBufferInfoCount = list ? 1 : 0;
  si.pCommandBufferInfos = &cb;
  si.signalSemaphoreInfoCount = 1;
  si.pSignalSemaphoreInfos = &signal;
  vkl_note(vkQueueSubmit2(g->queue, 1, &si, VK_NULL_HANDLE));
  return value;
}

static void begin_list(VkCommandBuffer list) {
  VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(list, &bi);
}

VkCommandBuffer vk_direct_list() {
  GpuDevice* g = g_gpu;
  if (!g->direct_open) {
    GpuCmdAllocator* a = vk_acquire_allocator(GPU_QUEUE_DIRECT);
    if (!a) return VK_NULL_HANDLE;
    g->direct_alloc = a;
    begin_list(a->list);
    g->direct_open = 1;
  }
  return g->direct_alloc->list;
}

void vk_flush_out_of_frame(GpuObject object) {
  GpuDevice* g = g_gpu;
  if (!g->direct_open) {
    if (object.handle) vk_release_object(object);
    return;
  }
  g->direct_open = 0;
  VkResult r = vkEndCommandBuffer(g->direct_alloc->list);
  // A list whose close failed is not submitted; its value is still signalled.
  u64 value = vk_submit_direct(r == VK_SUCCESS ? g->direct_alloc->list : VK_NULL_HANDLE);
  GpuRetireEntry e = {};
  e.fence = g->frame_fence;
  e.value = value;
  e.ring_safe = gpu_upload_ring_safe_position(1);
  e.allocator = g->direct_alloc;
  e.queue_type = GPU_QUEUE_DIRECT;
  e.object = object;
  g->direct_alloc = nullptr;
  vk_retire_push(&e);
}

VkCommandBuffer vk_copy_list() {
  GpuDevice* g = g_gpu;
  if (!g->copy_open) {
    GpuCmdAllocator* a = vk_acquire_allocator(GPU_QUEUE_COPY);
    if (!a) return VK_NULL_HANDLE;
    g->copy_alloc = a;
    begin_list(a->list);
    g->copy_open = 1;
  }
  return g->copy_alloc->list;
}

void vk_flush_copy_list() {
  GpuDevice* g = g_gpu;
  if (!g->copy_open) return;
  g->copy_open = 0;
  VkResult r = vkEndCommandBuffer(g->copy_alloc->list);
  u64 value = ++g->copy_fence_value;
  VkCommandBufferSubmitInfo cb = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
  cb.commandBuffer = g->copy_alloc->list;
  VkSemaphoreSubmitInfo signal = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  signal.semaphore = g->copy_fence;
  signal.value = value;
  signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 si = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  si.commandBufferInfoCount = r == VK_SUCCESS ? 1 : 0;
  si.pCommandBufferInfos = &cb;
  si.signalSemaphoreInfoCount = 1;
  si.pSignalSemaphoreInfos = &signal;
  vkl_note(vkQueueSubmit2(g->copy_queue, 1, &si, VK_NULL_HANDLE));
  g->copy_fence_used = 1;
  GpuRetireEntry e = {};
  e.fence = g->copy_fence;
  e.value = value;
  e.ring_safe = gpu_upload_ring_safe_position(0);
  e.allocator = g->copy_alloc;
  e.queue_type = GPU_QUEUE_COPY;
  g->copy_alloc = nullptr;
  vk_retire_push(&e);
}

// ---- retire ring ------------------------------------------------------------------------------------

u32 vk_retire_push(const GpuRetireEntry* entry) {
  GpuDevice* g = g_gpu;
  if (g->retire_count == GPU_RETIRE_RING) {
    // The oldest entry's fence, waited with the deadline: a miss declares the loss.
    GpuRetireEntry* old = &g->retire[g->retire_head];
    if (!g->device_lost && vkl_timeline_value(g->device, old->fence) < old->value) {
      VkResult r = vkl_wait_timeline(g->device, old->fence, old->value, (u64)vk_wait_deadline_ms() * 1000000ull);
      if (r == VK_TIMEOUT) {
        QN_LOG_ERROR("gpu", "vulkan: gpu wait deadline (% ms): retire fence % never signaled (last %)",
                     vk_wait_deadline_ms(), old->value, vkl_timeline_value(g->device, old->fence));
        vk_declare_device_lost("frame fence wait deadline exceeded");
      }
    }
    vk_retire_poll();
    if (g->retire_count == GPU_RETIRE_RING) {
      // Lost device: the entry is dropped after its allocator and object are given back.
      if (old->allocator) vk_release_allocator(old->allocator);
      if (old->object.handle) vk_destroy_object(old->object);
      g->retire_head = (g->retire_head + 1) % GPU_RETIRE_RING;
      g->retire_count--;
    }
  }
  u32 index = (g->retire_head + g->retire_count) % GPU_RETIRE_RING;
  g->retire[index] = *entry;
  g->retire_count++;
  return index;
}

void vk_retire_poll() {
  GpuDevice* g = g_gpu;
  u64 frame_done = vkl_timeline_value(g->device, g->frame_fence);
  u64 copy_done = vkl_timeline_value(g->device, g->copy_fence);
  while (g->retire_count) {
    GpuRetireEntry* e = &g->retire[g->retire_head];
    u64 done = e->fence == g->copy_fence ? copy_done : frame_done;
    if (done < e->value) break;
    gpu_upload_ring_retire_to(e->ring_safe);
    if (e->allocator) vk_release_allocator(e->allocator);
    if (e->object.handle) vk_destroy_object(e->object);
    g->retire_head = (g->retire_head + 1) % GPU_RETIRE_RING;
    g->retire_count--;
  }
}

// ---- deferred releases ---------------------------------------------------------------------------------

void vk_destroy_object(GpuObject o) {
  GpuDevice* g = g_gpu;
  gpu_memory_tracker_remove(o.handle);
  switch (o.type) {
    case VK_OBJECT_TYPE_BUFFER: vkDestroyBuffer(g->device, (VkBuffer)o.handle, nullptr); break;
    case VK_OBJECT_TYPE_IMAGE: vkDestroyImage(g->device, (VkImage)o.handle, nullptr); break;
    case VK_OBJECT_TYPE_IMAGE_VIEW: vkDestroyImageView(g->device, (VkImageView)o.handle, nullptr); break;
    case VK_OBJECT_TYPE_DEVICE_MEMORY: break;
    case VK_OBJECT_TYPE_SAMPLER: vkDestroySampler(g->device, (VkSampler)o.handle, nullptr); break;
    case VK_OBJECT_TYPE_PIPELINE: vkDestroyPipeline(g->device, (VkPipeline)o.handle, nullptr); break;
    default: break;
  }
  if (o.type == VK_OBJECT_TYPE_DEVICE_MEMORY) vkFreeMemory(g->device, (VkDeviceMemory)o.handle, nullptr);
  if (o.memory) vkFreeMemory(g->device, o.memory, nullptr);
}

void vk_defer_release(GpuRelease record) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  if (!g->in_frame) {
    // Outside a frame the out-of-frame list goes first; the record waits for that submission.
    if (g->direct_open) vk_flush_out_of_frame(GpuObject{});
  }
  record.fence = g->last_frame_fence + 1;
  GpuReleaseList* rl = &g->releases[g->slot];
  if (rl->count == rl->capacity) {
    u32 cap = rl->capacity * 2;
    GpuRelease* items = arena_push_array<GpuRelease>(rl->arena, cap);
    memcpy(items, rl->items, sizeof(GpuRelease) * rl->count);
    rl->items = items;
    rl->capacity = cap;
  }
  rl->items[rl->count++] = record;
}

void vk_release_object(GpuObject object) {
  GpuRelease r = {};
  r.kind = GPU_RELEASE_OBJECT;
  r.object = object;
  vk_defer_release(r);
}

void vk_retire_releases(u32 slot, u64 completed) {
  GpuDevice* g = g_gpu;
  GpuReleaseList* rl = &g->releases[slot];
  u32 kept = 0;
  for (u32 i = 0; i < rl->count; i++) {
    GpuRelease* r = &rl->items[i];
    if (r->fence > completed) {
      rl->items[kept++] = *r;
      continue;
    }
    switch (r->kind) {
      case GPU_RELEASE_OBJECT: vk_destroy_object(r->object); break;
      case GPU_RELEASE_STAGING_REGION: gpu_staging_region_free(r->region); break;
      case GPU_RELEASE_SRV_SLOT: gpu_srv_slot_free(r->index); break;
      case GPU_RELEASE_HEAP_RANGE: gpu_texture_heap_free(r->heap, r->heap_index, r->allocation); break;
      default: gpu_descriptor_release(r->kind, r->index); break;
    }
  }
  rl->count = kept;
}

// ---- fences -------------------------------------------------------------------------------------

u64 gpu_completed_frame_fence() { return g_gpu ? vkl_timeline_value(g_gpu->device, g_gpu->frame_fence) : 0; }
u64 gpu_last_frame_fence() { return g_gpu ? g_gpu->last_frame_fence : 0; }
u32 gpu_frame_slot() { return g_gpu ? g_gpu->slot : 0; }
b32 gpu_in_frame() { return g_gpu ? g_gpu->in_frame : 0; }

// ---- the wait interrupt -------------------------------------------------------------------------------

static GpuWaitInterrupt g_wait_interrupt;
void gpu_set_wait_interrupt(GpuWaitInterrupt interrupted) { g_wait_interrupt = interrupted; }
b32 gpu_wait_interrupted() { return g_wait_interrupt && g_wait_interrupt(); }

// Waits until the frame fence reaches value, within the device's deadline (whose passing loses the
// device). An interruptible wait looks at the wait interrupt between slices of GPU_WAIT_SLICE_MS
// and gives up when it answers true. 1 when the fence was reached.
static b32 wait_frame_fence(u64 value, b32 interruptible) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return 0;
  if (value == 0 || vkl_timeline_value(g->device, g->frame_fence) >= value) return 1;
  const u32 deadline = vk_wait_deadline_ms();
  const u64 start = os_now_ns();
  for (;;) {
    if (interruptible && gpu_wait_interrupted()) return 0;
    const u64 waited_ms = os_elapsed_ns(os_now_ns(), start) / 1000000ull;
    const u64 left_ms = waited_ms < deadline ? deadline - waited_ms : 0;
    const u64 slice_ms = interruptible && g_wait_interrupt && left_ms > GPU_WAIT_SLICE_MS ? GPU_WAIT_SLICE_MS : left_ms;
    VkResult r = vkl_wait_timeline(g->device, g->frame_fence, value, slice_ms * 1000000ull);
    if (r == VK_SUCCESS) return 1;
    if (r != VK_TIMEOUT) {
      vk_check_device_lost();
      return 0;
    }
    if (slice_ms == left_ms) break;
  }
  QN_LOG_ERROR("gpu", "vulkan: gpu wait deadline (% ms): fence % never signaled (last %)", deadline, value,
               vkl_timeline_value(g->device, g->frame_fence));
  vk_declare_device_lost("frame fence wait deadline exceeded");
  return 0;
}

void gpu_wait_fence(u64 value) { wait_frame_fence(value, 0); }

void gpu_wait_idle() {
  GpuDevice* g = g_gpu;
  if (!g) return;
  vk_flush_out_of_frame(GpuObject{});
  gpu_wait_fence(g->last_frame_fence);
}

// ---- the frame ----------------------------------------------------------------------------------------

b32 gpu_begin_frame() {
  GpuDevice* g = g_gpu;
  if (!g) return 0;
  // Device-loss check.
  if (vk_check_device_lost()) return 0;
  // The copy list, then the out-of-frame list.
  vk_flush_copy_list();
  vk_flush_out_of_frame(GpuObject{});
  // The slot's fence, then the value signalled frames_in_flight frame ends ago. A wait interrupted
  // (the work before it may be a driver's long first compiles) leaves the frame unbegun.
  if (!wait_frame_fence(g->slot_fence[g->slot], 1)) return 0;
  if (!wait_frame_fence(g->present_ring[(g->present_counter + 3 - g->frames_in_flight) % 3], 1)) return 0;
  vk_swapchain_refresh();
  if (g->device_lost) return 0;
  // Releases of this slot.
  vk_retire_releases(g->slot, vkl_timeline_value(g->device, g->frame_fence));
  // Per-frame memory state.
  gpu_memory_frame_begin(g->slot);
  g->swapchain_drawn = 0;
  g->back_acquired = 0;
  // The retire ring.
  vk_retire_poll();
  gpu_memory_retire_uploads();
  // The slot's allocator and the frame list.
  vkResetCommandPool(g->device, g->frame_alloc[g->slot].pool, 0);
  g->frame_list = g->frame_alloc[g->slot].list;
  begin_list(g->frame_list);
  // Barriers asked for outside the frame, then the textures whose copies were ended.
  gpu_flush_pending_barriers(g->frame_list);
  gpu_timers_frame_begin();
  gpu_textures_frame_begin(g->frame_list);
  // Finished background compiles, the pipeline cache's save when due, the recording state.
  gpu_compile_jobs_poll();
  gpu_record_frame_begin();
  // The slot's fault markers.
  if (g->fault_reports) {
    g->fault_marker_slots[g->slot].count = 0;
    g->fault_marker_slots[g->slot].bytes = 0;
    g->fault_marker_newest = nullptr;
  }
  g->in_frame = 1;
  return 1;
}

void gpu_end_frame() {
  GpuDevice* g = g_gpu;
  if (!g) return;
  if (g->device_lost || !g->in_frame) {
    g->in_frame = 0;
    g->in_pass = 0;
    return;
  }
  QN_ASSERT_MSG(!g->in_pass, "gpu_end_frame: a pass is still open; call gpu_end_pass first");
  // Acquired XR images go back to the layouts the runtime expects.
  gpu_xr_release_transitions();
  g->in_frame = 0;
  // Timestamps of the frame into their readback memory.
  gpu_timers_frame_end();
  // Close the frame list; the copy list goes first; the frame waits for the copy fence.
  VkResult close = vkEndCommandBuffer(g->frame_list);
  if (gpu_fault_seam()->close_fails) close = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (close != VK_SUCCESS)
    QN_LOG_ERROR("gpu", "Vulkan: % (% %)", "gpu_end_frame: vkEndCommandBuffer failed", gpu_result_name(close), (i32)close);
  vk_flush_copy_list();
  b32 present = g->swapchain && g->swapchain_drawn && g->back_acquired;
  u64 value = g->last_frame_fence + 1;
  VkSemaphoreSubmitInfo waits[2] = {{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO}, {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO}};
  u32 wait_count = 0;
  if (g->copy_fence_used) {
    waits[wait_count].semaphore = g->copy_fence;
    waits[wait_count].value = g->copy_fence_value;
    waits[wait_count].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    wait_count++;
  }
  if (g->swapchain && g->back_acquired) {
    waits[wait_count].semaphore = g->acquire_sem[g->slot];
    waits[wait_count].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    wait_count++;
  }
  VkSemaphoreSubmitInfo signals[2] = {{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO}, {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO}};
  signals[0].semaphore = g->frame_fence;
  signals[0].value = value;
  signals[0].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  u32 signal_count = 1;
  if (g->swapchain && g->back_acquired) {
    signals[1].semaphore = g->back[g->back_index].present_ready;
    signals[1].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    signal_count = 2;
  }
  VkCommandBufferSubmitInfo cb = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
  cb.commandBuffer = g->frame_list;
  VkSubmitInfo2 si = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  si.waitSemaphoreInfoCount = wait_count;
  si.pWaitSemaphoreInfos = waits;
  // A frame list whose close failed is not executed; its value is still signalled.
  si.commandBufferInfoCount = close == VK_SUCCESS ? 1 : 0;
  si.pCommandBufferInfos = &cb;
  si.signalSemaphoreInfoCount = signal_count;
  si.pSignalSemaphoreInfos = signals;
  VkResult r = vkl_note(vkQueueSubmit2(g->queue, 1, &si, VK_NULL_HANDLE));
  if (r != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "Vulkan: % (% %)", "gpu_end_frame: vkQueueSubmit2 failed", gpu_result_name(r), (i32)r);
    if (vk_check_device_lost()) return;
  }
  // Present (a deferred one goes out at the next frame's acquire or end).
  if (present) {
    if (!vk_present_pending(g)) return;
    if (g->present_deferred) {
      g->present_pending = 1;
      g->present_pending_index = g->back_index;
    } else if (!vk_present_image(g, g->back_index)) {
      return;
    }
  } else if (!vk_present_pending(g)) {
    return;
  }
  // Signal bookkeeping (the submit above signalled the value).
  g->last_frame_fence = value;
  g->slot_fence[g->slot] = value;
  g->present_ring[g->present_counter] = value;
  g->present_counter = (g->present_counter + 1) % 3;
  gpu_video_encoders_submit(value);
  // Upload-ring bytes staged by the frame list.
  if (g->ring_bytes_this_frame) {
    GpuRetireEntry e = {};
    e.fence = g->frame_fence;
    e.value = value;
    e.ring_safe = gpu_upload_ring_safe_position(2);
    vk_retire_push(&e);
    g->ring_bytes_this_frame = 0;
  }
  // Next slot; headless back buffers advance when drawn into.
  g->slot = (g->slot + 1) % GPU_FRAME_SLOTS;
  if (g->headless && g->headless_back_buffers && g->swapchain_drawn) g->back_index = (g->back_index + 1) % 3;
  g->frame_index++;
}
