// Pipeline layouts from the binding tables: set 0 the bindless textures, set 1 the uniform blocks,
// set 2 the per-draw descriptors (with the static samplers as immutable ones), one push-constant
// range; and the release of a record's Vulkan objects.
#include "engine/gpu/gpu_pipeline_state_internal.h"
#include "lib/checksum.h"

// ---- static samplers ---------------------------------------------------------------------------------

static VkSampler static_sampler(u32 type) {
  // Unknown types share the plain linear sampler; the check also keeps the table index in range.
  if (type >= GPU_PSAMPLER_TYPE_COUNT) type = GPU_PSAMPLER_LINEAR;
  // Each type is created once and then reused by every layout that names it, so releasing a
  // pipeline must not destroy its samplers.
  if (g_pipe.static_samplers[type]) return g_pipe.static_samplers[type];
  GpuDevice* g = g_gpu;
  VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  b32 point = type == GPU_PSAMPLER_NEAREST || type == GPU_PSAMPLER_NEAREST_CLAMP;
  b32 clamp = type == GPU_PSAMPLER_LINEAR_CLAMP || type == GPU_PSAMPLER_NEAREST_CLAMP;
  si.magFilter = si.minFilter = point ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
  // The depth sampler filters linearly within a level but never blends between levels.
  si.mipmapMode = point || type == GPU_PSAMPLER_DEPTH ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
  si.addressModeU = si.addressModeV = si.addressModeW =
      clamp ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
  si.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  si.maxLod = VK_LOD_CLAMP_NONE;
  if (type == GPU_PSAMPLER_DEPTH) {
    si.compareEnable = 1;
    // A lookup passes where the reference depth is greater than the stored one, the same direction
    // as the pipelines' default depth comparison.
    si.compareOp = VK_COMPARE_OP_GREATER;
  }
  if (type == GPU_PSAMPLER_ANISO) {
    VkPhysicalDeviceFeatures f;
    vkGetPhysicalDeviceFeatures(g->physical, &f);
    si.anisotropyEnable = f.samplerAnisotropy;
    f32 limit = g->props.limits.maxSamplerAnisotropy;
    // Takes the smaller of the engine's setting and the device's limit: 16 against a limit of 8
    // gives 8.
    si.maxAnisotropy = (f32)g->max_anisotropy < limit ? (f32)g->max_anisotropy : limit;
  }
  vkCreateSampler(g->device, &si, nullptr, &g_pipe.static_samplers[type]);
  return g_pipe.static_samplers[type];
}

// ---- layouts ---------------------------------------------------------------------------------------------

static VkShaderStageFlags stages_of(u32 stage, b32 compute) {
  if (compute) return VK_SHADER_STAGE_COMPUTE_BIT;
  switch (stage) {
    case GPU_STAGE_VERTEX: return VK_SHADER_STAGE_VERTEX_BIT;
    case GPU_STAGE_FRAGMENT: return VK_SHADER_STAGE_FRAGMENT_BIT;
    // Any other stage value makes the binding visible to all graphics stages.
    default: return VK_SHADER_STAGE_ALL_GRAPHICS;
  }
}

// Collects set 2 in the order the tables are walked, each binding number at most once.
// gpu_pipeline_build_layout sorts it afterwards.
struct GpuLayoutBuilder {
  GpuSet2Binding items[GPU_SET2_MAX_BINDINGS];
  u32 count;
};

// A repeated binding number only widens the stages; type, count and sampler stay those of the
// first declaration. Numbers from 160 up are dropped without a report, and a count of 0 is stored
// as 1.
static void add_binding(GpuLayoutBuilder* b, u32 binding, VkDescriptorType type, u32 count, VkShaderStageFlags stages,
                        u32 sampler_type) {
  for (u32 i = 0; i < b->count; i++)
    if (b->items[i].binding == binding) {
      b->items[i].stages |= stages;  // a register declared twice: one binding serves both
      return;
    }
  if (b->count == GPU_SET2_MAX_BINDINGS || binding >= GPU_SET2_SAMPLER + 24) return;
  b->items[b->count++] = GpuSet2Binding{binding, (u32)type, count ? count : 1, stages, sampler_type};
}

// Builds the record's layout; false logs nothing (the caller names its failure).
b32 gpu_pipeline_build_layout(GpuPipelineRecord* r, b32 compute, u32 tile_input) {
  GpuDevice* g = g_gpu;
  GpuLayoutBuilder b = {};
  for (u32 i = 0; i < r->srv_count; i++) {
    const GpuStructuredBufferDesc* s = &r->srv_buffers[i];
    // Read-only buffers take bindings 0 to 31 and writable ones 32 to 63, so register 5 becomes 5
    // or 37. In compute this table always uses the low range. The mask wraps registers past 31,
    // keeping each kind inside its range.
    add_binding(&b, (s->readonly || compute ? 0 : GPU_SET2_RW_BUFFER) + (s->binding & 31), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                stages_of(s->stage, compute), 0);
  }
  for (u32 i = 0; i < r->uav_count; i++) {
    const GpuStructuredBufferDesc* s = &r->uav_buffers[i];
    // Here the read-only flag alone decides the range, for compute as well.
    add_binding(&b, (s->readonly ? 0 : GPU_SET2_RW_BUFFER) + (s->binding & 31), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                stages_of(s->stage, compute), 0);
  }
  for (u32 i = 0; i < r->storage_image_count; i++)
    add_binding(&b, GPU_SET2_STORAGE_IMAGE + (r->storage_images[i].binding & 31), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1,
                VK_SHADER_STAGE_COMPUTE_BIT, 0);
  b32 any_bindless = 0;
  for (u32 i = 0; i < r->texture_count; i++) {
    const GpuTextureBindingDesc* t = &r->textures[i];
    b32 bindless = t->bind_mode == GPU_TEX_BIND_BINDLESS || t->bind_mode == GPU_TEX_BIND_BINDLESS_ARRAY ||
                   t->bind_mode == GPU_TEX_BIND_BINDLESS_3D || t->register_space == 3;
    if (bindless) any_bindless = 1;
    // With a heap, bindless textures are reached through set 0, and only singly bound ones outside
    // space 3 get a set-2 binding. Without a heap every texture gets one.
    if (r->has_srv_heap && (bindless || t->bind_mode != GPU_TEX_BIND_SINGLE)) continue;
    add_binding(&b, GPU_SET2_TEXTURE + (t->texture_binding & 31), VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                t->array_size ? t->array_size : 1, stages_of(t->stage, compute), 0);
    if (t->register_space == 3) r->uses_space3_table = 1;
  }
  // Compute binds set 0 whenever it has the heap; graphics also needs at least one bindless
  // texture. A material sampler below can still turn it on.
  r->bindless_table = compute ? r->has_srv_heap : (r->has_srv_heap && any_bindless);
  if (tile_input) add_binding(&b, GPU_SET2_TILE_INPUT, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0);
  // Bit value 4 asks for the coverage surface as well, so a tile_input of 1 adds one binding and 5
  // adds two.
  if (tile_input & 4) add_binding(&b, GPU_SET2_COVERAGE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0);
  for (u32 i = 0; i < r->sampler_count; i++) {
    const GpuSamplerBindingDesc* s = &r->samplers[i];
    if (s->is_material) {
      r->bindless_table = 1;  // the material samplers live beside the bindless textures (set 0)
      continue;
    }
    add_binding(&b, GPU_SET2_SAMPLER + (s->binding & 15), VK_DESCRIPTOR_TYPE_SAMPLER, 1, stages_of(s->stage, compute),
                s->sampler_type);
  }
  // Canonical bytes of the layout: the set-2 bindings in binding order, then the push range.
  for (u32 i = 1; i < b.count; i++)
    for (u32 j = i; j > 0 && b.items[j - 1].binding > b.items[j].binding; j--) {
      // An insertion sort, so tables that declare the same bindings in a different order give the
      // same seed. Binding numbers are unique by now, which leaves no ties.
      GpuSet2Binding t = b.items[j];
      b.items[j] = b.items[j - 1];
      b.items[j - 1] = t;
    }
  u64 seed = FNV1A64_OFFSET_BASIS;
  u32 header[4] = {(u32)compute, r->push_size, r->push_stages, r->bindless_table};
  seed = gpu_fnv1a64(seed, header, sizeof header);
  // The raw bytes can be hashed because the entry is five u32 fields with no padding. The sampler
  // type is among them, so layouts that differ only in an immutable sampler get different seeds.
  seed = gpu_fnv1a64(seed, b.items, sizeof(GpuSet2Binding) * b.count);
  r->layout_seed = seed;
  r->set2_count = b.count;

  VkDescriptorSetLayoutBinding bindings[GPU_SET2_MAX_BINDINGS];
  // Runs parallel to bindings, which point into it, so it has to live until the set layout is
  // created. One handle per entry is enough, as samplers are always added with a count of 1.
  VkSampler immutable[GPU_SET2_MAX_BINDINGS];
  for (u32 i = 0; i < b.count; i++) {
    VkDescriptorSetLayoutBinding* o = &bindings[i];
    *o = VkDescriptorSetLayoutBinding{b.items[i].binding, (VkDescriptorType)b.items[i].type, b.items[i].count,
                                      (VkShaderStageFlags)b.items[i].stages, nullptr};
    if (b.items[i].type == VK_DESCRIPTOR_TYPE_SAMPLER) {
      immutable[i] = static_sampler(b.items[i].sampler_type);
      o->pImmutableSamplers = &immutable[i];
    }
  }
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = b.count;
  li.pBindings = bindings;
  if (vkCreateDescriptorSetLayout(g->device, &li, nullptr, &r->set2) != VK_SUCCESS) return 0;
  // The position in this array is the set number the shaders use. Set 2 is created even with no
  // bindings, so the array always has three entries.
  VkDescriptorSetLayout sets[3] = {gpu_bindless_layout(), gpu_uniform_set_layout(), r->set2};
  // Vulkan wants the size in multiples of four: 13 bytes become 16, while 16 stays.
  VkPushConstantRange push = {(VkShaderStageFlags)r->push_stages, 0, (r->push_size + 3) & ~3u};
  VkPipelineLayoutCreateInfo pi = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pi.setLayoutCount = 3;
  pi.pSetLayouts = sets;
  pi.pushConstantRangeCount = r->push_size ? 1 : 0;
  pi.pPushConstantRanges = &push;
  if (r->push_size > g->props.limits.maxPushConstantsSize ||
      vkCreatePipelineLayout(g->device, &pi, nullptr, &r->layout) != VK_SUCCESS) {
    // Undoes the half-built state and clears the handle, so gpu_pipeline_release_objects won't
    // destroy it a second time.
    vkDestroyDescriptorSetLayout(g->device, r->set2, nullptr);
    r->set2 = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

// With now set, the pipelines are destroyed immediately, so the GPU must have finished with them.
// Otherwise they go through vk_release_object. The record itself stays with the caller.
void gpu_pipeline_release_objects(GpuPipelineRecord* r, b32 now) {
  GpuDevice* g = g_gpu;
  // A state object another pipeline still holds stays.
  VkPipeline p[2] = {r->pso, r->pso_no_coverage};
  // Both variants are shared as a pair under the first one's handle, so this one answer decides
  // for the two of them.
  if (!gpu_shared_pso_release(r->pso)) p[0] = p[1] = VK_NULL_HANDLE;
  for (VkPipeline x : p)
    if (x) {
      if (now) vkDestroyPipeline(g->device, x, nullptr);
      else vk_release_object(GpuObject{VK_OBJECT_TYPE_PIPELINE, (u64)x, VK_NULL_HANDLE});
    }
  // Layouts and caches are never read by the GPU: destroyed at once.
  if (r->layout) vkDestroyPipelineLayout(g->device, r->layout, nullptr);
  if (r->set2) {
    // Has to come before the destroy, while the layout that kept sets may refer to still exists.
    gpu_set2_layout_destroyed();
    vkDestroyDescriptorSetLayout(g->device, r->set2, nullptr);
  }
  if (r->cache) vkDestroyPipelineCache(g->device, r->cache, nullptr);
  // Cleared handles let the record be released again or refilled without destroying anything
  // twice.
  r->pso = r->pso_no_coverage = VK_NULL_HANDLE;
  r->layout = VK_NULL_HANDLE;
  r->set2 = VK_NULL_HANDLE;
  r->cache = VK_NULL_HANDLE;
}
