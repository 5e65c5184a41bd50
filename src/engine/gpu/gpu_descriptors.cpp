// Descriptor pools on Vulkan: index pools growing by pages of 256 (render-target, depth and storage
// views), and the texture slots, which are the elements of the bindless set (set 0).
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_memory.h"
#include "os/os.h"

static void spin_lock(i32* lock) {
  i32 expected = 0;
  // A failed exchange writes the value it found into expected, so the loop puts 0 back before
  // retrying; otherwise the next attempt would match a held lock and take it too.
  while (!__atomic_compare_exchange_n(lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    expected = 0;
    __builtin_ia32_pause();
  }
}
static void spin_unlock(i32* lock) { __atomic_exchange_n(lock, 0, __ATOMIC_RELEASE); }

// Takes the most recently freed index first, then the next unused one on an existing page, and
// only then allocates a page. A full pool or a refused page yields GPU_DESCRIPTOR_NONE; the error
// is logged after the unlock, so no logging happens under the spin lock.
u32 gpu_descriptor_pool_alloc_index(GpuDescriptorPool* pool) {
  u32 index = GPU_DESCRIPTOR_NONE;
  spin_lock(&pool->lock);
  u32 limit = pool->page_limit ? pool->page_limit : GPU_DESCRIPTOR_PAGES;
  if (pool->free_count) {
    u32 k = --pool->free_count;
    // The pages form one long stack of freed indices: with pages of 256, entry k = 300 sits in
    // page 1 at position 44.
    index = pool->free_pages[k / GPU_DESCRIPTOR_PAGE][k % GPU_DESCRIPTOR_PAGE];
  } else if (pool->next / GPU_DESCRIPTOR_PAGE < pool->page_count) {
    index = pool->next++;
  } else if (pool->page_count < limit) {
    u32* page = (u32*)os_alloc(GPU_DESCRIPTOR_PAGE * sizeof(u32));
    if (page) {
      // A page stores no descriptors, only freed indices. Each one raises the index range by 256
      // and the room on the free stack by the same number.
      pool->free_pages[pool->page_count++] = page;
      index = pool->next++;
    }
  }
  u32 pages = pool->page_count;
  spin_unlock(&pool->lock);
  if (index == GPU_DESCRIPTOR_NONE)
    QN_LOG_ERROR("gpu", "vulkan: no % descriptor free in % pages: views are leaking, or the device refused a new page",
                 pool->name ? pool->name : "", pages);
  return index;
}

// Pushes the index for reuse. It must come from this pool and be freed once per allocation: that
// keeps free_count at or below next, and so inside the pages already allocated.
// GPU_DESCRIPTOR_NONE is ignored.
void gpu_descriptor_free(GpuDescriptorPool* pool, u32 index) {
  if (index == GPU_DESCRIPTOR_NONE) return;
  spin_lock(&pool->lock);
  u32 k = pool->free_count++;
  pool->free_pages[k / GPU_DESCRIPTOR_PAGE][k % GPU_DESCRIPTOR_PAGE] = index;
  spin_unlock(&pool->lock);
}

void gpu_descriptor_pool_release(GpuDescriptorPool* pool) {
  for (u32 i = 0; i < pool->page_count; i++) os_release(pool->free_pages[i], GPU_DESCRIPTOR_PAGE * sizeof(u32));
  // The name and the limit are configuration, so they survive the clear and the pool can be used
  // again from index 0.
  const char* name = pool->name;
  u32 limit = pool->page_limit;
  memset(pool, 0, sizeof *pool);
  pool->name = name;
  pool->page_limit = limit;
}

// ---- the pools and slots of the device -----------------------------------------------------------

struct GpuDescriptorState {
  GpuDescriptorPool pools[3];  // storage views, render targets, depth
  // Stack of returned slots with room for slot_count entries, enough as long as each slot is
  // returned once per allocation.
  u32* free_slots;
  u32 free_slot_count;
  // First slot not handed out so far; slots below it are in use, awaiting release or on the free
  // stack.
  u32 next_slot;
  u32 slot_count;
  Arena* slot_arena;  // "gpu: srv free slots"
  VkDescriptorSetLayout bindless_layout;
  VkDescriptorPool bindless_pool;
  VkDescriptorSet bindless_set;
  VkSampler samplers[5];
};
static GpuDescriptorState g_desc = {{{0, "uav"}, {0, "rtv"}, {0, "dsv"}}};

GpuDescriptorPool* gpu_descriptor_pool_of(u32 kind) {
  switch (kind) {
    case GPU_RELEASE_UAV: return &g_desc.pools[0];
    case GPU_RELEASE_RTV: return &g_desc.pools[1];
    case GPU_RELEASE_DSV: return &g_desc.pools[2];
    default: return nullptr;
  }
}

void gpu_descriptor_release(u32 kind, u32 index) {
  GpuDescriptorPool* pool = gpu_descriptor_pool_of(kind);
  if (pool) gpu_descriptor_free(pool, index);
}

u32 gpu_srv_slot_count() { return g_desc.slot_count; }

void gpu_srv_slot_free(u32 slot) {
  if (slot >= g_desc.slot_count) return;
  g_desc.free_slots[g_desc.free_slot_count++] = slot;
}

// Goes through vk_defer_release instead of freeing at once, because submitted frames may still
// read the descriptor in this slot.
void gpu_release_srv_slot(u32 slot) {
  GpuRelease r = {};
  r.kind = GPU_RELEASE_SRV_SLOT;
  r.index = slot;
  vk_defer_release(r);
}

u32 gpu_alloc_srv_slot() {
  GpuDevice* g = g_gpu;
  QN_ASSERT(g);
  // Only when both sources are empty does it wait for the last frame fence and retire finished
  // releases, which can put slots back on the free stack. While a frame is being recorded its own
  // frame slot is skipped, as that work has not finished.
  if (g_desc.free_slot_count == 0 && g_desc.next_slot >= g_desc.slot_count) {
    gpu_wait_fence(g->last_frame_fence);
    u64 done = vkl_timeline_value(g->device, g->frame_fence);
    for (u32 s = 0; s < GPU_FRAME_SLOTS; s++)
      if (!(g->in_frame && s == g->slot)) vk_retire_releases(s, done);
  }
  if (g_desc.free_slot_count) return g_desc.free_slots[--g_desc.free_slot_count];
  if (g_desc.next_slot < g_desc.slot_count) return g_desc.next_slot++;
  QN_FAIL("vulkan: all % shader-visible texture slots are in use; raise QnAppConfig.max_textures or max_render_targets",
          g_desc.slot_count);
  return 0;
}

VkDescriptorSet gpu_bindless_set() { return g_desc.bindless_set; }
VkDescriptorSetLayout gpu_bindless_layout() { return g_desc.bindless_layout; }
VkSampler gpu_sampler(u32 type) { return type < 5 ? g_desc.samplers[type] : VK_NULL_HANDLE; }

// At gpu_init: slots, the bindless set and the samplers.
VkResult gpu_descriptors_init(GpuDevice* g, const char** step) {
  // The default limits give 12 * 256 + 16384 = 19456, so the floor of 65536 applies; with 100000
  // textures the count would be 103072.
  u64 n = 12ull * g->max_render_targets + g->max_textures;
  g_desc.slot_count = n > 65536 ? (u32)n : 65536u;
  g_desc.slot_arena = arena_create_at((u64)g_desc.slot_count * 4 + 4096, QN_KB(64), __FILE__, __LINE__);
  arena_set_name(g_desc.slot_arena, "gpu: srv free slots");
  g_desc.free_slots = arena_push_array<u32>(g_desc.slot_arena, g_desc.slot_count);
  g_desc.free_slot_count = 0;
  g_desc.next_slot = 0;

  VkDescriptorSetLayoutBinding binding = {};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  binding.descriptorCount = g_desc.slot_count;
  binding.stageFlags = VK_SHADER_STAGE_ALL;
  // Partially bound lets slots stay unwritten while no shader reads them; the other two flags
  // allow writing a slot after the set is bound, or while pending work uses other slots.
  VkDescriptorBindingFlags flags = VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT | VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                                   VK_DESCRIPTOR_BINDING_UPDATE_UNUSED_WHILE_PENDING_BIT;
  VkDescriptorSetLayoutBindingFlagsCreateInfo bf = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
  bf.bindingCount = 1;
  bf.pBindingFlags = &flags;
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.pNext = &bf;
  li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
  li.bindingCount = 1;
  li.pBindings = &binding;
  VkResult r = vkCreateDescriptorSetLayout(g->device, &li, nullptr, &g_desc.bindless_layout);
  if (r != VK_SUCCESS) {
    *step = "vkCreateDescriptorSetLayout (bindless textures)";
    return r;
  }
  VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, g_desc.slot_count};
  VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Has to match the update-after-bind flag on the layout, or the set could not be allocated from
  // this pool.
  pi.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
  pi.maxSets = 1;
  pi.poolSizeCount = 1;
  pi.pPoolSizes = &size;
  r = vkCreateDescriptorPool(g->device, &pi, nullptr, &g_desc.bindless_pool);
  if (r != VK_SUCCESS) {
    *step = "vkCreateDescriptorPool (bindless textures)";
    return r;
  }
  VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = g_desc.bindless_pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &g_desc.bindless_layout;
  r = vkAllocateDescriptorSets(g->device, &ai, &g_desc.bindless_set);
  if (r != VK_SUCCESS) {
    *step = "vkAllocateDescriptorSets (bindless textures)";
    return r;
  }
  // Linear wrap, linear clamp, point wrap, point clamp, and the anisotropic sampler.
  for (u32 i = 0; i < 5; i++) {
    VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    b32 linear = i == 0 || i == 1 || i == 4;
    b32 clamp = i == 1 || i == 3;
    si.magFilter = si.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    si.mipmapMode = linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW =
        clamp ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    si.compareOp = VK_COMPARE_OP_NEVER;
    si.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    si.minLod = 0;
    si.maxLod = VK_LOD_CLAMP_NONE;
    if (i == 4) {
      VkPhysicalDeviceFeatures f;
      vkGetPhysicalDeviceFeatures(g->physical, &f);
      si.anisotropyEnable = f.samplerAnisotropy;
      f32 limit = g->props.limits.maxSamplerAnisotropy;
      // The requested degree is capped by the device: 16 on a device limited to 4 becomes 4.
      si.maxAnisotropy = (f32)g->max_anisotropy < limit ? (f32)g->max_anisotropy : limit;
    }
    r = vkCreateSampler(g->device, &si, nullptr, &g_desc.samplers[i]);
    if (r != VK_SUCCESS) {
      *step = "vkCreateSampler";
      return r;
    }
  }
  return VK_SUCCESS;
}

void gpu_descriptors_shutdown(GpuDevice* g) {
  for (u32 i = 0; i < 5; i++)
    if (g_desc.samplers[i]) vkDestroySampler(g->device, g_desc.samplers[i], nullptr);
  // Destroying the pool also frees bindless_set, so the set needs no call of its own.
  if (g_desc.bindless_pool) vkDestroyDescriptorPool(g->device, g_desc.bindless_pool, nullptr);
  if (g_desc.bindless_layout) vkDestroyDescriptorSetLayout(g->device, g_desc.bindless_layout, nullptr);
  for (u32 i = 0; i < 3; i++) gpu_descriptor_pool_release(&g_desc.pools[i]);
  arena_destroy(g_desc.slot_arena);
  // The released pools still hold their names and limits; the copy carries them across the reset
  // of everything else.
  GpuDescriptorPool pools[3];
  memcpy(pools, g_desc.pools, sizeof pools);
  g_desc = GpuDescriptorState{};
  memcpy(g_desc.pools, pools, sizeof pools);
}
