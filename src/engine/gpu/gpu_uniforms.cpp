// The uniform chain on Vulkan: per-slot chains of host-coherent uniform blocks (a descriptor set of
// dynamic uniform buffers per block, set 1) and the frame uniform block table.
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_upload_internal.h"

// Sub-allocates uniform data from persistently mapped blocks, with one chain of blocks per frame
// slot. Start-up gives each slot one 8 MB block. gpu_upload_uniforms then moves a cursor through
// the current slot's chain and adds a block when nothing left fits. The block and offset it
// returns lead, through the getters at the end, to the descriptor set and dynamic offset to bind.
// gpu_uniforms_frame_begin must rewind the cursor whenever the slot changes, because current and
// cursor are shared by the slots. Separately, a table of registered frame blocks keeps a copy of
// the last bytes, so an unchanged block can reuse its range within a frame.
struct GpuUniformBlock {
  GpuHostBuffer memory;
  VkDescriptorSet set;
};

// size is fixed at the first registration and is also the room reserved at offset in copies. last
// describes the newest remembered upload, and its zero size before the first one keeps it from
// matching a non-empty request.
struct GpuFrameBlock {
  u32 hash;
  u32 size;
  u32 offset;
  GpuUniformRange last;
};

// Shutdown and block_create read the counts and handles before anything here has set them, so the
// state has to start out zeroed.
struct GpuUniformState {
  GpuUniformBlock blocks[GPU_FRAME_SLOTS][GPU_UNIFORM_BLOCKS];
  u32 block_count[GPU_FRAME_SLOTS];
  u32 current;
  u32 cursor;
  u32 slot_limit;
  u32 binding_range;
  VkDescriptorSetLayout layout;
  VkDescriptorPool pool;
  // frame uniform blocks
  i32 lock;
  u32 frame_count;
  GpuFrameBlock frame[GPU_FRAME_BLOCKS];
  u32 next_copy;
  u8 copies[65536];
};
static GpuUniformState* g_uni;

// Appends one block to a slot's chain. The count is raised only at the very end, so a failure
// leaves the chain as it was and the same entry is used by the next attempt.
static b32 block_create(u32 slot, u32 size) {
  GpuDevice* g = g_gpu;
  GpuUniformBlock* b = &g_uni->blocks[slot][g_uni->block_count[slot]];
  VkResult r = gpu_host_buffer_create(size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 0, &b->memory);
  if (r != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "Vulkan: % (% %)", "vkAllocateMemory uniform block", gpu_result_name(r), (i32)r);
    return 0;
  }
  VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = g_uni->pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &g_uni->layout;
  r = vkAllocateDescriptorSets(g->device, &ai, &b->set);
  if (r != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "Vulkan: % (% %)", "vkAllocateDescriptorSets uniform block", gpu_result_name(r), (i32)r);
    gpu_host_buffer_destroy(&b->memory);
    return 0;
  }
  // Both arrays must outlive the loop, since each write points into infos until
  // vkUpdateDescriptorSets has run.
  VkDescriptorBufferInfo infos[GPU_UNIFORM_SLOTS];
  VkWriteDescriptorSet writes[GPU_UNIFORM_SLOTS];
  // A descriptor may not cover more than the device's limit, so a big block is seen through a
  // window that the dynamic offset moves. With a limit of 65536, an 8 MB block gets a range of
  // 65536.
  u32 range = size < g_uni->binding_range ? size : g_uni->binding_range;
  // All bindings point at the same buffer, so one set serves any mix of uniform slots whose data
  // lies in this block.
  for (u32 i = 0; i < g_uni->slot_limit; i++) {
    infos[i] = VkDescriptorBufferInfo{b->memory.buffer, 0, range};
    writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = b->set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    writes[i].pBufferInfo = &infos[i];
  }
  vkUpdateDescriptorSets(g->device, g_uni->slot_limit, writes, 0, nullptr);
  gpu_memory_tracker_add((u64)b->memory.buffer, "uniform_block", GPU_MEMORY_OTHER, size, b->memory.mapped, size);
  g_uni->block_count[slot]++;
  return 1;
}

VkResult gpu_uniforms_init(GpuDevice* g, const char** step) {
  g_uni = (GpuUniformState*)g->heap_allocator.alloc(g->heap_allocator.context, sizeof(GpuUniformState), 16, 1);
  u32 limit = g->props.limits.maxDescriptorSetUniformBuffersDynamic;
  // The layout makes each binding visible to all stages, so the per-stage limit applies to the
  // whole set as well as the per-set one.
  if (g->props.limits.maxPerStageDescriptorUniformBuffers < limit) limit = g->props.limits.maxPerStageDescriptorUniformBuffers;
  g_uni->slot_limit = limit < GPU_UNIFORM_SLOTS ? limit : GPU_UNIFORM_SLOTS;
  g_uni->binding_range = g->props.limits.maxUniformBufferRange;
  VkDescriptorSetLayoutBinding bindings[GPU_UNIFORM_SLOTS];
  for (u32 i = 0; i < g_uni->slot_limit; i++)
    bindings[i] = VkDescriptorSetLayoutBinding{i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_ALL, nullptr};
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = g_uni->slot_limit;
  li.pBindings = bindings;
  VkResult r = vkCreateDescriptorSetLayout(g->device, &li, nullptr, &g_uni->layout);
  if (r != VK_SUCCESS) {
    *step = "vkCreateDescriptorSetLayout (uniform blocks)";
    // What was created so far stays in g_uni, and gpu_uniforms_shutdown checks each handle before
    // destroying it.
    return r;
  }
  // Sized for completely full chains, so growing during a frame does not run the pool dry. With 8
  // bindings, 16 blocks and 3 slots this would be 384 descriptors in 48 sets.
  VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, g_uni->slot_limit * GPU_UNIFORM_BLOCKS * GPU_FRAME_SLOTS};
  VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = GPU_UNIFORM_BLOCKS * GPU_FRAME_SLOTS;
  pi.poolSizeCount = 1;
  pi.pPoolSizes = &size;
  r = vkCreateDescriptorPool(g->device, &pi, nullptr, &g_uni->pool);
  if (r != VK_SUCCESS) {
    *step = "vkCreateDescriptorPool (uniform blocks)";
    return r;
  }
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++)
    if (!block_create(s, (u32)QN_MB(8))) {
      *step = "the uniform buffer (see the vkAllocateMemory error above)";
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
  QN_LOG_INFO("gpu", "Vulkan: uniform chain % per frame to start", fa_bytes(QN_MB(8)));
  return VK_SUCCESS;
}

void gpu_uniforms_shutdown(GpuDevice* g) {
  if (!g_uni) return;
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++)
    for (u32 i = 0; i < g_uni->block_count[s]; i++) {
      // The tracker is keyed by the buffer handle, which the destroy call on the next line clears.
      gpu_memory_tracker_remove((u64)g_uni->blocks[s][i].memory.buffer);
      gpu_host_buffer_destroy(&g_uni->blocks[s][i].memory);
    }
  // Destroying the pool also frees the descriptor sets allocated from it, so they are not released
  // one by one.
  if (g_uni->pool) vkDestroyDescriptorPool(g->device, g_uni->pool, nullptr);
  if (g_uni->layout) vkDestroyDescriptorSetLayout(g->device, g_uni->layout, nullptr);
  g->heap_allocator.free(g->heap_allocator.context, g_uni);
  g_uni = nullptr;
}

// Only the position is rewound. Blocks added by an earlier, heavier frame stay in the chain and
// are filled again, so the GPU must have finished with this slot's previous frame.
void gpu_uniforms_frame_begin() {
  if (!g_uni) return;
  g_uni->current = 0;
  g_uni->cursor = 0;
}

// Returns the mapped address to write to, or null when the data is dropped, in which case the two
// out values are left untouched.
void* gpu_upload_uniforms(u32 size, u32* out_block, u32* out_offset) {
  GpuDevice* g = g_gpu;
  if (!g || !g_uni) return nullptr;
  u32 slot = g->slot;
  u32 count = g_uni->block_count[slot];
  // Rounds up with a mask, which needs GPU_UNIFORM_ALIGN to be a power of two. If it were 256, a
  // cursor of 300 would give offset 512.
  u64 offset = ((u64)g_uni->cursor + GPU_UNIFORM_ALIGN - 1) & ~(u64)(GPU_UNIFORM_ALIGN - 1);
  u32 block = g_uni->current;
  // Later blocks are tried from their start. With the cursor at 7 MB in an 8 MB block, a 2 MB
  // request moves to the next block at offset 0, and the last 1 MB stays unused until the next
  // rewind.
  while (block < count && g_uni->blocks[slot][block].memory.size < offset + size) {
    block++;
    offset = 0;
  }
  if (block >= count) {
    if (count == GPU_UNIFORM_BLOCKS) {
      QN_LOG_ERROR("gpu", "gpu_upload_uniforms: uniform chain full (% blocks), % bytes dropped", GPU_UNIFORM_BLOCKS, size);
      return nullptr;
    }
    u64 want = ((u64)size + GPU_UNIFORM_ALIGN - 1) & ~(u64)(GPU_UNIFORM_ALIGN - 1);
    // Doubling keeps the number of blocks small: 8 MB is followed by 16 MB, then 32 MB. A 20 MB
    // request after an 8 MB block gets a 20 MB block, as that exceeds the doubled size.
    u64 twice = g_uni->blocks[slot][count - 1].memory.size * 2;
    u64 block_size = want > twice ? want : twice;
    if (block_size > (1ull << 30) - 1) block_size = 1ull << 30;
    if (!block_create(slot, (u32)block_size)) {
      QN_LOG_ERROR("gpu", "gpu_upload_uniforms: uniform block of % failed, % bytes dropped", fa_bytes(block_size), size);
      return nullptr;
    }
    QN_LOG_INFO("gpu", "Vulkan: uniform chain of frame slot % grows by %", slot, fa_bytes(block_size));
    block = count;
    offset = 0;
  }
  g_uni->current = block;
  // The cursor is stored unrounded, and the next call aligns it.
  g_uni->cursor = (u32)(offset + size);
  *out_block = block;
  *out_offset = (u32)offset;
  return g_uni->blocks[slot][block].memory.mapped + offset;
}

// Wraps the upload in a range stamped with the frame index, which is how a stale range is
// recognised later. On failure the range is all zero and the CPU pointer is null.
GpuUniformRange gpu_alloc_uniforms(u32 size, void** out_cpu) {
  GpuUniformRange range = {};
  *out_cpu = nullptr;
  if (!g_gpu) return range;
  u32 block = 0, offset = 0;
  void* p = gpu_upload_uniforms(size, &block, &offset);
  if (!p) return range;
  range.offset = offset;
  range.size = size;
  range.frame_index = g_gpu->frame_index;
  range.block = block;
  *out_cpu = p;
  return range;
}

// Registering a known hash again changes nothing, even with a larger size, because the room in
// copies was reserved for the first size.
void gpu_register_frame_uniform_block(u32 hash, u32 size) {
  if (!g_uni) return;
  i32 expected = 0;
  while (!__atomic_compare_exchange_n(&g_uni->lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    // A failed exchange overwrites expected with the value it saw, so it must go back to 0 or the
    // next try would succeed against a held lock.
    expected = 0;
    __builtin_ia32_pause();
  }
  u32 count = g_uni->frame_count;
  for (u32 i = 0; i < count; i++) {
    GpuFrameBlock* e = &g_uni->frame[i];
    if (e->hash != hash) continue;
    if (e->size < size)
      QN_LOG_WARN("gpu", "gpu_register_frame_uniform_block: block % grew from % to % bytes; larger values bind per draw", hash,
                  e->size, size);
    __atomic_exchange_n(&g_uni->lock, 0, __ATOMIC_RELEASE);
    return;
  }
  // Keeps the copies 16-byte aligned: a 20-byte block takes 32 bytes of the 65536.
  u32 rounded = (size + 15) & ~15u;
  if (count < GPU_FRAME_BLOCKS && (u64)g_uni->next_copy + rounded <= sizeof g_uni->copies) {
    g_uni->frame[count] = GpuFrameBlock{hash, size, g_uni->next_copy, GpuUniformRange{}};
    g_uni->next_copy += rounded;
    // The entry is filled in before the count is published with release order. Readers load the
    // count with acquire and take no lock, so an index below the count refers to a complete entry.
    __atomic_exchange_n(&g_uni->frame_count, count + 1, __ATOMIC_RELEASE);
  } else {
    QN_LOG_WARN("gpu", "gpu_register_frame_uniform_block: table full, block % binds per draw", hash);
  }
  __atomic_exchange_n(&g_uni->lock, 0, __ATOMIC_RELEASE);
}

u32 gpu_frame_uniform_block_hash(u32 index) {
  return g_uni && index < gpu_frame_uniform_block_count() ? g_uni->frame[index].hash : 0;
}

// The range of a frame block's last upload when it was made this frame with the same bytes.
b32 gpu_frame_uniform_block_reuse(u32 index, const void* data, u32 size, GpuUniformRange* out) {
  if (!g_uni || index >= gpu_frame_uniform_block_count()) return 0;
  GpuFrameBlock* e = &g_uni->frame[index];
  // The frame index must match because the ranges of earlier frames point into memory that is
  // rewound and written again.
  if (e->size < size || e->last.size != size || e->last.frame_index != g_gpu->frame_index) return 0;
  if (memcmp(g_uni->copies + e->offset, data, size) != 0) return 0;
  *out = e->last;
  return 1;
}

void gpu_frame_uniform_block_remember(u32 index, const void* data, u32 size, GpuUniformRange range) {
  if (!g_uni || index >= gpu_frame_uniform_block_count()) return;
  GpuFrameBlock* e = &g_uni->frame[index];
  // A value larger than the registered size would run into the next block's copy, so it is not
  // remembered and the reuse check rejects it too.
  if (e->size < size) return;
  memcpy(g_uni->copies + e->offset, data, size);
  e->last = range;
}

u32 gpu_frame_uniform_block_count() { return g_uni ? __atomic_load_n(&g_uni->frame_count, __ATOMIC_ACQUIRE) : 0; }
u32 gpu_uniform_block_count(u32 slot) { return g_uni && slot < GPU_FRAME_SLOTS ? g_uni->block_count[slot] : 0; }
u32 gpu_uniform_block_size(u32 slot, u32 block) {
  return g_uni && slot < GPU_FRAME_SLOTS && block < g_uni->block_count[slot] ? (u32)g_uni->blocks[slot][block].memory.size : 0;
}
VkDescriptorSetLayout gpu_uniform_set_layout() { return g_uni ? g_uni->layout : VK_NULL_HANDLE; }
VkDescriptorSet gpu_uniform_set(u32 slot, u32 block) {
  return g_uni && slot < GPU_FRAME_SLOTS && block < g_uni->block_count[slot] ? g_uni->blocks[slot][block].set : VK_NULL_HANDLE;
}
VkBuffer gpu_uniform_buffer(u32 slot, u32 block) {
  return g_uni && slot < GPU_FRAME_SLOTS && block < g_uni->block_count[slot] ? g_uni->blocks[slot][block].memory.buffer
                                                                            : VK_NULL_HANDLE;
}
u32 gpu_uniform_slot_limit() { return g_uni ? g_uni->slot_limit : 0; }
// Before initialisation the compile-time maximum stands in for the device's limit. With a limit of
// 8, slot 7 passes and slot 8 is logged and refused.
b32 gpu_uniform_slot_check(const char* caller, u32 slot) {
  u32 limit = g_uni ? g_uni->slot_limit : GPU_UNIFORM_SLOTS;
  if (slot < limit) return 1;
  QN_LOG_ERROR("gpu", "%: slot % out of range (max %)", caller, slot, limit);
  return 0;
}

// Test hook: sets a slot's block count (blocks past the real ones are empty, size 0), so the
// chain-full path can be reached without making sixteen real blocks.
void gpu_uniform_test_set_block_count(u32 slot, u32 count) {
  // Shutdown releases only the blocks below this count, so a test that lowers it has to put the
  // real count back.
  if (g_uni && slot < GPU_FRAME_SLOTS && count <= GPU_UNIFORM_BLOCKS) g_uni->block_count[slot] = count;
}
