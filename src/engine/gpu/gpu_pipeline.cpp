// Graphics and compute pipelines on Vulkan: layouts from the binding tables (set 0 the bindless
// textures, set 1 the uniform blocks, set 2 the per-draw descriptors, one push-constant range),
// SPIR-V container checks, creation with a VkPipelineCache per pipeline seeded from the
// pipeline cache, background compiles on two "gpu-compile" threads, and the cache file.
#include <string.h>

#include "engine/gpu/gpu_pipeline_internal.h"
#include "lib/blob_asset.h"
#include "lib/checksum.h"
#include "os/os.h"

#define GPU_COMPILE_SLOTS 256u
#define GPU_COMPILE_RING 258u
#define GPU_COMPILE_STOP 0xFFFFFFFFu

struct GpuCompileJob {
  u32 kind;  // 0 graphics, 1 compute
  GpuPipelineDesc desc;  // graphics: normalised copy; shader pointers redirected to code
  GpuComputePipelineDesc cdesc;
  u8* code;  // owned copy of the shaders
  VkPipelineLayout layout;
  VkPipelineCache cache;
  u32 view_count;
  u64 handle;
  u64 key;
  char name[64];
  VkPipeline pso;
  VkResult result;
  u32 cache_save;  // a cache-save job
  VkPipelineLayout owned_layout;  // the layout of a pipeline destroyed while compiling
  VkDescriptorSetLayout owned_set2;
};

struct GpuCompileSlot {
  GpuCompileJob* job;
  i32 status;  // 0 pending, 1 succeeded, 2 failed (written by a worker)
  i32 in_use;
  i32 abandoned;
};

struct GpuCacheEntry {
  u64 key;
  u8* blob;
  u32 size;
};

struct GpuPipelineState {
  HandleArray<GpuPipelineRecord> graphics;
  HandleArray<GpuPipelineRecord> compute;
  u32 ready;
  VkSampler static_samplers[GPU_PSAMPLER_TYPE_COUNT];
  // compile jobs
  GpuCompileSlot slots[GPU_COMPILE_SLOTS];
  u32 ring[GPU_COMPILE_RING];
  u32 ring_read, ring_write;
  OsMutex* ring_lock;
  OsSemaphore* ring_sem;
  OsThread* workers[2];
  u32 started;
  u32 in_use;
  u32 sync_fallbacks;
  // pending list: handles whose status was 0 when made (kind in the top bit of the index word)
  u64* pending;
  u32 pending_kind[512];
  u32 pending_count;
  // the cache
  char* cache_path;
  u8* loaded;  // the loaded data block
  u64 loaded_size;
  u64 loaded_count;
  GpuCacheEntry* entries;
  u32 entry_count, entry_capacity;
  OsMutex* cache_lock;
  u32 saved_count;
  i32 save_in_progress;
  u8 uuid[16];
  u32 vendor_id, device_id;
  u64 driver_version;
};
static GpuPipelineState g_pipe;

static Allocator* heap() { return &g_gpu->heap_allocator; }

u64 gpu_fnv1a64(u64 hash, const void* data, u64 size) { return fnv1a64_bytes(data, size, hash); }

static void ready() {
  if (g_pipe.ready || !g_gpu) return;
  handle_array_init(&g_pipe.graphics, heap(), 8, g_gpu->max_pipelines);
  handle_array_init(&g_pipe.compute, heap(), 8, g_gpu->max_compute_pipelines);
  g_pipe.pending = (u64*)heap()->alloc(heap()->context, sizeof(u64) * 512, 8, 1);
  g_pipe.ready = 1;
}

static u64 handle_of(u32 idx, u32 gen) { return (u64)gen << 32 | idx; }

GpuPipelineRecord* gpu_pipeline_get(GpuPipeline p) {
  if (!g_gpu || !g_pipe.ready) return nullptr;
  return handle_array_get(&g_pipe.graphics, handle_of(p.idx, p.gen));
}
GpuPipelineRecord* gpu_compute_pipeline_get(GpuComputePipeline p) {
  if (!g_gpu || !g_pipe.ready) return nullptr;
  return handle_array_get(&g_pipe.compute, handle_of(p.idx, p.gen));
}
u32 gpu_pipeline_count() { return g_pipe.ready ? g_pipe.graphics.count + g_pipe.compute.count : 0; }
u32 gpu_compile_jobs_in_use() { return g_pipe.in_use; }
u32 gpu_compile_sync_fallbacks() { return g_pipe.sync_fallbacks; }

b32 gpu_spirv_container_ok(const void* code, u32 size) {
  if (!code || size < 20 || size % 4) return 0;
  u32 magic;
  memcpy(&magic, code, 4);
  return magic == 0x07230203u;
}

// ---- static samplers ---------------------------------------------------------------------------------

static VkSampler static_sampler(u32 type) {
  if (type >= GPU_PSAMPLER_TYPE_COUNT) type = GPU_PSAMPLER_LINEAR;
  if (g_pipe.static_samplers[type]) return g_pipe.static_samplers[type];
  GpuDevice* g = g_gpu;
  VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  b32 point = type == GPU_PSAMPLER_NEAREST || type == GPU_PSAMPLER_NEAREST_CLAMP;
  b32 clamp = type == GPU_PSAMPLER_LINEAR_CLAMP || type == GPU_PSAMPLER_NEAREST_CLAMP;
  si.magFilter = si.minFilter = point ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
  si.mipmapMode = point || type == GPU_PSAMPLER_DEPTH ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
  si.addressModeU = si.addressModeV = si.addressModeW =
      clamp ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
  si.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  si.maxLod = VK_LOD_CLAMP_NONE;
  if (type == GPU_PSAMPLER_DEPTH) {
    si.compareEnable = 1;
    si.compareOp = VK_COMPARE_OP_GREATER;
  }
  if (type == GPU_PSAMPLER_ANISO) {
    VkPhysicalDeviceFeatures f;
    vkGetPhysicalDeviceFeatures(g->physical, &f);
    si.anisotropyEnable = f.samplerAnisotropy;
    f32 limit = g->props.limits.maxSamplerAnisotropy;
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
    default: return VK_SHADER_STAGE_ALL_GRAPHICS;
  }
}

struct GpuLayoutBuilder {
  GpuSet2Binding items[GPU_SET2_MAX_BINDINGS];
  u32 count;
};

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
static b32 build_layout(GpuPipelineRecord* r, b32 compute, u32 tile_input) {
  GpuDevice* g = g_gpu;
  GpuLayoutBuilder b = {};
  for (u32 i = 0; i < r->srv_count; i++) {
    const GpuStructuredBufferDesc* s = &r->srv_buffers[i];
    add_binding(&b, (s->readonly || compute ? 0 : GPU_SET2_RW_BUFFER) + (s->binding & 31), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                stages_of(s->stage, compute), 0);
  }
  for (u32 i = 0; i < r->uav_count; i++) {
    const GpuStructuredBufferDesc* s = &r->uav_buffers[i];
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
    if (r->has_srv_heap && (bindless || t->bind_mode != GPU_TEX_BIND_SINGLE)) continue;
    add_binding(&b, GPU_SET2_TEXTURE + (t->texture_binding & 31), VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                t->array_size ? t->array_size : 1, stages_of(t->stage, compute), 0);
    if (t->register_space == 3) r->uses_space3_table = 1;
  }
  r->bindless_table = compute ? r->has_srv_heap : (r->has_srv_heap && any_bindless);
  if (tile_input) add_binding(&b, GPU_SET2_TILE_INPUT, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0);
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
      GpuSet2Binding t = b.items[j];
      b.items[j] = b.items[j - 1];
      b.items[j - 1] = t;
    }
  u64 seed = FNV1A64_OFFSET_BASIS;
  u32 header[4] = {(u32)compute, r->push_size, r->push_stages, r->bindless_table};
  seed = gpu_fnv1a64(seed, header, sizeof header);
  seed = gpu_fnv1a64(seed, b.items, sizeof(GpuSet2Binding) * b.count);
  r->layout_seed = seed;
  r->set2_count = b.count;

  VkDescriptorSetLayoutBinding bindings[GPU_SET2_MAX_BINDINGS];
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
  VkDescriptorSetLayout sets[3] = {gpu_bindless_layout(), gpu_uniform_set_layout(), r->set2};
  VkPushConstantRange push = {(VkShaderStageFlags)r->push_stages, 0, (r->push_size + 3) & ~3u};
  VkPipelineLayoutCreateInfo pi = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pi.setLayoutCount = 3;
  pi.pSetLayouts = sets;
  pi.pushConstantRangeCount = r->push_size ? 1 : 0;
  pi.pPushConstantRanges = &push;
  if (r->push_size > g->props.limits.maxPushConstantsSize ||
      vkCreatePipelineLayout(g->device, &pi, nullptr, &r->layout) != VK_SUCCESS) {
    vkDestroyDescriptorSetLayout(g->device, r->set2, nullptr);
    r->set2 = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

static void release_record_objects(GpuPipelineRecord* r, b32 now) {
  GpuDevice* g = g_gpu;
  VkPipeline p[2] = {r->pso, r->pso_no_coverage};
  for (VkPipeline x : p)
    if (x) {
      if (now) vkDestroyPipeline(g->device, x, nullptr);
      else vk_release_object(GpuObject{VK_OBJECT_TYPE_PIPELINE, (u64)x, VK_NULL_HANDLE});
    }
  // Layouts and caches are never read by the GPU: destroyed at once.
  if (r->layout) vkDestroyPipelineLayout(g->device, r->layout, nullptr);
  if (r->set2) vkDestroyDescriptorSetLayout(g->device, r->set2, nullptr);
  if (r->cache) vkDestroyPipelineCache(g->device, r->cache, nullptr);
  r->pso = r->pso_no_coverage = VK_NULL_HANDLE;
  r->layout = VK_NULL_HANDLE;
  r->set2 = VK_NULL_HANDLE;
  r->cache = VK_NULL_HANDLE;
}

// ---- the pipeline cache -------------------------------------------------------------------------------------

static const u8* cache_lookup(u64 key, u32* size) {
  if (!g_pipe.cache_lock) return nullptr;
  os_mutex_lock(g_pipe.cache_lock);
  u32 lo = 0, hi = g_pipe.entry_count;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    if (g_pipe.entries[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  if (lo < g_pipe.entry_count && g_pipe.entries[lo].key == key) {
    const u8* blob = g_pipe.entries[lo].blob;
    *size = g_pipe.entries[lo].size;
    os_mutex_unlock(g_pipe.cache_lock);
    return blob;
  }
  os_mutex_unlock(g_pipe.cache_lock);
  u64 l = 0, h = g_pipe.loaded_count;
  while (l < h) {
    u64 mid = (l + h) / 2;
    u64 k;
    memcpy(&k, g_pipe.loaded + 8 + 16 * mid, 8);
    if (k < key) l = mid + 1;
    else h = mid;
  }
  if (l < g_pipe.loaded_count) {
    u64 k;
    u32 off, sz;
    memcpy(&k, g_pipe.loaded + 8 + 16 * l, 8);
    memcpy(&off, g_pipe.loaded + 16 + 16 * l, 4);
    memcpy(&sz, g_pipe.loaded + 20 + 16 * l, 4);
    if (k == key) {
      *size = sz;
      return g_pipe.loaded + off;
    }
  }
  return nullptr;
}

static void cache_store(u64 key, VkPipelineCache cache) {
  if (!g_pipe.cache_lock || !cache) return;
  size_t size = 0;
  if (vkGetPipelineCacheData(g_gpu->device, cache, &size, nullptr) != VK_SUCCESS || size == 0 || size > (1u << 30)) return;
  u8* blob = (u8*)heap()->alloc(heap()->context, size, 16, 0);
  if (!blob) return;
  if (vkGetPipelineCacheData(g_gpu->device, cache, &size, blob) != VK_SUCCESS) {
    heap()->free(heap()->context, blob);
    return;
  }
  os_mutex_lock(g_pipe.cache_lock);
  u32 lo = 0, hi = g_pipe.entry_count;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    if (g_pipe.entries[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  if (lo < g_pipe.entry_count && g_pipe.entries[lo].key == key) {
    os_mutex_unlock(g_pipe.cache_lock);
    heap()->free(heap()->context, blob);  // the run's first blob for the key stays
    return;
  }
  if (g_pipe.entry_count == g_pipe.entry_capacity) {
    u32 cap = g_pipe.entry_capacity ? g_pipe.entry_capacity * 2 : 256;
    g_pipe.entries = (GpuCacheEntry*)heap()->realloc(heap()->context, g_pipe.entries, sizeof(GpuCacheEntry) * cap, 0);
    g_pipe.entry_capacity = cap;
  }
  memmove(&g_pipe.entries[lo + 1], &g_pipe.entries[lo], sizeof(GpuCacheEntry) * (g_pipe.entry_count - lo));
  g_pipe.entries[lo] = GpuCacheEntry{key, blob, (u32)size};
  g_pipe.entry_count++;
  os_mutex_unlock(g_pipe.cache_lock);
}

static u64 type_hash(const char* text) { return fnv1a32_bytes(text, strlen(text)); }

// The file image of the loaded index merged with the run's entries (the run's blob wins).
static u8* cache_build(u64* out_size) {
  if (!g_pipe.cache_path) return nullptr;
  os_mutex_lock(g_pipe.cache_lock);
  u64 n = 0, bytes = 0;
  u64 i = 0, j = 0;
  auto loaded_key = [](u64 k) {
    u64 v;
    memcpy(&v, g_pipe.loaded + 8 + 16 * k, 8);
    return v;
  };
  auto loaded_size = [](u64 k) {
    u32 v;
    memcpy(&v, g_pipe.loaded + 20 + 16 * k, 4);
    return v;
  };
  while (i < g_pipe.loaded_count || j < g_pipe.entry_count) {
    b32 take_run = i >= g_pipe.loaded_count || (j < g_pipe.entry_count && g_pipe.entries[j].key <= loaded_key(i));
    if (take_run) {
      if (i < g_pipe.loaded_count && g_pipe.entries[j].key == loaded_key(i)) i++;
      bytes += g_pipe.entries[j++].size;
    } else {
      bytes += loaded_size(i++);
    }
    n++;
  }
  if (n == 0) {
    os_mutex_unlock(g_pipe.cache_lock);
    return nullptr;
  }
  u64 block = 8 + 16 * n + bytes;
  u64 total = 112 + block;
  u8* out = (u8*)heap()->alloc(heap()->context, total, 16, 1);
  u8* d = out + 112;
  memcpy(d, &n, 8);
  u64 at = 8 + 16 * n, e = 0;
  i = j = 0;
  while (i < g_pipe.loaded_count || j < g_pipe.entry_count) {
    b32 take_run = i >= g_pipe.loaded_count || (j < g_pipe.entry_count && g_pipe.entries[j].key <= loaded_key(i));
    u64 key;
    const u8* blob;
    u32 size;
    if (take_run) {
      if (i < g_pipe.loaded_count && g_pipe.entries[j].key == loaded_key(i)) i++;
      key = g_pipe.entries[j].key;
      blob = g_pipe.entries[j].blob;
      size = g_pipe.entries[j++].size;
    } else {
      u32 off;
      key = loaded_key(i);
      memcpy(&off, g_pipe.loaded + 16 + 16 * i, 4);
      blob = g_pipe.loaded + off;
      size = loaded_size(i++);
    }
    u32 off32 = (u32)at;
    memcpy(d + 8 + 16 * e, &key, 8);
    memcpy(d + 16 + 16 * e, &off32, 4);
    memcpy(d + 20 + 16 * e, &size, 4);
    memcpy(d + at, blob, size);
    at += size;
    e++;
  }
  g_pipe.saved_count = g_pipe.entry_count;
  os_mutex_unlock(g_pipe.cache_lock);
  BlobAssetHeader h = {};
  const u8 magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
  memcpy(h.magic, magic, 8);
  h.asset_size = total;
  h.asset_type_hash = type_hash("GpuPipelineCacheBlob");
  h.version = 23;
  memcpy(out, &h, sizeof h);
  u32 words[3] = {2, 2, g_pipe.vendor_id};
  memcpy(out + 56, words, 12);
  memcpy(out + 68, &g_pipe.device_id, 4);
  memcpy(out + 72, &g_pipe.driver_version, 8);
  memcpy(out + 80, g_pipe.uuid, 16);
  BlobPtr data = {16, (u32)block, 1, (u32)type_hash("u8")};
  memcpy(out + 96, &data, sizeof data);
  *out_size = total;
  return out;
}

static void cache_write(const char* path, u8* blob, u64 size) {
  char tmp[1100];
  qn_format(tmp, sizeof tmp, "%.%.tmp", path, os_process_id());
  if (!os_write_file(tmp, blob, size) || !os_file_move(tmp, path)) {
    os_file_delete(tmp);
    QN_LOG_WARN("gpu", "pipeline cache: could not replace %; the next launch compiles what it misses", path);
  }
  heap()->free(heap()->context, blob);
}

static b32 cache_accept(const u8* f, u64 size) {
  if (size <= 111) return 0;
  BlobAssetHeader h;
  memcpy(&h, f, sizeof h);
  const u8 magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
  u32 w[3];
  memcpy(w, f + 56, 12);
  u32 device_id;
  u64 driver;
  memcpy(&device_id, f + 68, 4);
  memcpy(&driver, f + 72, 8);
  BlobPtr data;
  memcpy(&data, f + 96, sizeof data);
  if (memcmp(h.magic, magic, 8) || h.version != 23 || h.asset_type_hash != type_hash("GpuPipelineCacheBlob") ||
      h.asset_size != size || w[0] != 2 || w[1] != 2 || w[2] != g_pipe.vendor_id || device_id != g_pipe.device_id ||
      driver != g_pipe.driver_version || memcmp(f + 80, g_pipe.uuid, 16) || data.type_size != 1 ||
      data.typehash != (u32)type_hash("u8") || data.offset < 16 || 96 + (u64)data.offset + data.size > size || data.size < 8)
    return 0;
  const u8* block = f + 96 + data.offset;
  u64 n;
  memcpy(&n, block, 8);
  if (n > (data.size - 8) / 16) return 0;
  u64 prev = 0;
  for (u64 i = 0; i < n; i++) {
    u64 key;
    u32 off, sz;
    memcpy(&key, block + 8 + 16 * i, 8);
    memcpy(&off, block + 16 + 16 * i, 4);
    memcpy(&sz, block + 20 + 16 * i, 4);
    if (off < 8 + 16 * n || (u64)off + sz > data.size || (i && key <= prev)) return 0;
    prev = key;
  }
  g_pipe.loaded = (u8*)heap()->alloc(heap()->context, data.size, 16, 0);
  memcpy(g_pipe.loaded, block, data.size);
  g_pipe.loaded_size = data.size;
  g_pipe.loaded_count = n;
  return 1;
}

static void cache_load() {
  GpuDevice* g = g_gpu;
  g_pipe.vendor_id = g->props.vendorID;
  g_pipe.device_id = g->props.deviceID;
  g_pipe.driver_version = g->props.driverVersion;
  memcpy(g_pipe.uuid, g->props.pipelineCacheUUID, 16);
  g_pipe.cache_lock = os_mutex_create();
  b32 loaded = 0;
  if (g_pipe.vendor_id != 0x10DE) {
    char dir[1024];
    u32 n = os_user_dir("pipeline_cache", dir, sizeof dir);
    if (n && n + 12 < sizeof dir) {
      g_pipe.cache_path = (char*)heap()->alloc(heap()->context, n + 16, 8, 1);
      qn_format(g_pipe.cache_path, n + 16, "%/vulkan.qna", (const char*)dir);
      u64 size = os_file_size(g_pipe.cache_path);
      if (size > 111 && size < (1ull << 31)) {
        Arena* a = ARENA_CREATE(size + QN_KB(64), size + QN_KB(64));
        Allocator al;
        arena_allocator(&al, a);
        OsFileData fd = os_read_file(g_pipe.cache_path, &al);
        if (fd.data && fd.size == size) loaded = cache_accept((const u8*)fd.data, fd.size);
        arena_destroy(a);
      }
    }
  }
  QN_LOG_INFO("gpu", "Vulkan: pipeline cache % (% entries)", loaded ? "loaded from disk" : "empty", g_pipe.loaded_count);
}

void gpu_pipeline_cache_save() {
  if (!g_gpu || !g_pipe.cache_path) return;
  u64 size = 0;
  u8* blob = cache_build(&size);
  if (blob) cache_write(g_pipe.cache_path, blob, size);
}

// ---- creation ------------------------------------------------------------------------------------------------

static VkCompareOp compare_of(u32 c) {
  static const VkCompareOp t[8] = {VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NEVER,     VK_COMPARE_OP_EQUAL,
                                   VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_LESS, VK_COMPARE_OP_NOT_EQUAL,
                                   VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_ALWAYS};
  return c < 8 ? t[c] : VK_COMPARE_OP_GREATER;
}
static VkBlendFactor factor_of(u32 f) {
  static const VkBlendFactor t[10] = {VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
                                      VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
                                      VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                      VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                                      VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  return f < 10 ? t[f] : VK_BLEND_FACTOR_ONE;
}
static VkBlendOp op_of(u32 o) {
  return o == GPU_BLEND_OP_SUBTRACT ? VK_BLEND_OP_SUBTRACT : o == GPU_BLEND_OP_REVERSE_SUBTRACT ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
}
static VkFormat vertex_format_of(u32 f) {
  switch (f) {
    case GPU_VERTEX_FORMAT_FLOAT2: return VK_FORMAT_R32G32_SFLOAT;
    case GPU_VERTEX_FORMAT_FLOAT4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case GPU_VERTEX_FORMAT_UINT: return VK_FORMAT_R32_UINT;
    case GPU_VERTEX_FORMAT_UBYTE4: return VK_FORMAT_R8G8B8A8_UINT;
    default: return VK_FORMAT_R32G32B32_SFLOAT;
  }
}

// The state of a graphics pipeline in a form whose bytes are hashed for the key.
struct GpuGraphicsState {
  u32 color_count;
  VkFormat formats[8];
  VkFormat depth;
  u32 samples, alpha_to_coverage, view_count, topology, viewports;
  u32 cull, front, wireframe, depth_clamp;
  i32 depth_bias;
  f32 slope_bias;
  u32 depth_test, depth_write, compare;
  VkPipelineColorBlendAttachmentState blend[8];
  u32 attr_count, stride;
  VkVertexInputAttributeDescription attrs[8];
};

static void graphics_state(const GpuPipelineDesc* d, u32 tile_mode, b32 second, GpuGraphicsState* s) {
  memset(s, 0, sizeof *s);
  u32 n = d->color_write_disabled ? 0 : d->color_attachment_count ? d->color_attachment_count : 1;
  if (n > 8) n = 8;
  for (u32 i = 0; i < n; i++)
    s->formats[i] = d->color_attachment_count ? gpu_texture_format_vk(d->color_formats[i])
                                              : g_gpu->swap_format ? g_gpu->swap_format : VK_FORMAT_R8G8B8A8_SRGB;
  if (tile_mode == 1) {
    s->formats[0] = gpu_texture_format_vk(d->tile_format);
    if (d->tile_coverage && !second) {
      n = 2;
      s->formats[1] = VK_FORMAT_R8_UNORM;
    } else {
      n = 1;
    }
  }
  s->color_count = n;
  // The depth format follows the target (dynamic rendering matches them), the test the flag.
  b32 depth = d->depth_test && !d->no_depth && tile_mode != 2;
  b32 has_depth = !d->no_depth && tile_mode != 2;
  s->depth = has_depth ? gpu_depth_format_vk(d->depth_format) : VK_FORMAT_UNDEFINED;
  if (has_depth) {
    VkFormatProperties p;
    vkGetPhysicalDeviceFormatProperties(g_gpu->physical, s->depth, &p);
    if (!(p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
      s->depth = s->depth == VK_FORMAT_D24_UNORM_S8_UINT ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT;
  }
  s->samples = d->sample_count ? d->sample_count : 1;
  s->alpha_to_coverage = d->alpha_to_coverage && s->samples > 1 && n > 0;
  s->view_count = d->view_count > 1 ? d->view_count : 1;
  s->viewports = d->viewport_count > 1 && d->viewport_count <= g_gpu->max_viewports ? d->viewport_count : 1;
  s->topology = d->primitive == GPU_PRIMITIVE_LINES ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                : d->primitive == GPU_PRIMITIVE_POINTS ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                                                       : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  s->cull = d->cull_mode == GPU_CULL_NONE ? VK_CULL_MODE_NONE : d->cull_mode == GPU_CULL_FRONT ? VK_CULL_MODE_FRONT_BIT : VK_CULL_MODE_BACK_BIT;
  // The viewport's negative height keeps clip y up; windings keep their on-screen sense.
  s->front = d->face_winding == GPU_FACE_CCW ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  s->wireframe = d->wireframe;
  s->depth_clamp = d->depth_clip_disable;
  s->depth_bias = (i32)d->depth_bias;
  s->slope_bias = d->slope_scaled_depth_bias;
  s->depth_test = depth;
  s->depth_write = depth && d->depth_write;
  s->compare = compare_of(d->depth_compare);
  for (u32 i = 0; i < 8; i++) {
    u32 src = d->independent_blend ? i : 0;
    if (second && i == 1) src = 2;
    const GpuBlendState* b = d->independent_blend ? &d->blend_attachments[src] : &d->blend;
    VkPipelineColorBlendAttachmentState* o = &s->blend[i];
    if (!d->independent_blend && i > 0) {
      *o = s->blend[0];
      continue;
    }
    o->blendEnable = b->enabled != 0;
    o->srcColorBlendFactor = factor_of(b->src_factor);
    o->dstColorBlendFactor = factor_of(b->dst_factor);
    o->colorBlendOp = op_of(b->op);
    o->srcAlphaBlendFactor = factor_of(b->src_factor_alpha);
    o->dstAlphaBlendFactor = factor_of(b->dst_factor_alpha);
    o->alphaBlendOp = op_of(b->op_alpha);
    u8 mask = d->color_write_mask[d->independent_blend ? src : 0];
    o->colorWriteMask = d->color_write_disabled || (mask & 0x10) ? 0 : mask == 0 ? 0xF : (mask & 0xF);
  }
  s->attr_count = d->vertex_layout.attrs.count > 8 ? 8 : d->vertex_layout.attrs.count;
  s->stride = d->vertex_layout.stride;
  for (u32 i = 0; i < s->attr_count; i++) {
    const GpuVertexAttr* a = &d->vertex_layout.attrs.items[i];
    s->attrs[i] = VkVertexInputAttributeDescription{a->shader_location, 0, vertex_format_of(a->format), a->offset};
  }
}

static VkShaderModule make_module(const void* code, u32 size) {
  if (!size) return VK_NULL_HANDLE;
  VkShaderModuleCreateInfo mi = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = size;
  mi.pCode = (const u32*)code;
  VkShaderModule m = VK_NULL_HANDLE;
  if (vkCreateShaderModule(g_gpu->device, &mi, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

// Creates the graphics pipeline; any thread (its cache and layout are its own).
static VkResult create_graphics(const GpuPipelineDesc* d, VkPipelineLayout layout, VkPipelineCache cache, u32 tile_mode,
                                b32 second, VkPipeline* out) {
  GpuDevice* g = g_gpu;
  *out = VK_NULL_HANDLE;
  if (d->view_count > 4 || (d->view_count > 1 && g->max_view_count < d->view_count)) return VK_ERROR_FEATURE_NOT_PRESENT;
  GpuGraphicsState s;
  graphics_state(d, tile_mode, second, &s);
  VkShaderModule vs = make_module(d->vs_code, d->vs_code_len);
  VkShaderModule fs = make_module(d->fs_code, d->fs_code_len);
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  u32 stage_count = 0;
  if (vs) {
    stages[stage_count].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[stage_count].module = vs;
    stages[stage_count++].pName = "main";
  }
  if (fs) {
    stages[stage_count].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[stage_count].module = fs;
    stages[stage_count++].pName = "main";
  }
  VkVertexInputBindingDescription vb = {0, s.stride, VK_VERTEX_INPUT_RATE_VERTEX};
  VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = s.attr_count ? 1 : 0;
  vi.pVertexBindingDescriptions = &vb;
  vi.vertexAttributeDescriptionCount = s.attr_count;
  vi.pVertexAttributeDescriptions = s.attrs;
  VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = (VkPrimitiveTopology)s.topology;
  VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = s.viewports ? s.viewports : 1;
  vp.scissorCount = vp.viewportCount;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPhysicalDeviceFeatures features;
  vkGetPhysicalDeviceFeatures(g->physical, &features);
  rs.polygonMode = s.wireframe && features.fillModeNonSolid ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  rs.cullMode = s.cull;
  rs.frontFace = (VkFrontFace)s.front;
  rs.depthClampEnable = s.depth_clamp && features.depthClamp;
  rs.depthBiasEnable = s.depth_bias != 0 || s.slope_bias != 0;
  rs.depthBiasConstantFactor = (f32)s.depth_bias;
  rs.depthBiasSlopeFactor = s.slope_bias;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = (VkSampleCountFlagBits)s.samples;
  ms.alphaToCoverageEnable = s.alpha_to_coverage;
  VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.depthTestEnable = s.depth_test;
  ds.depthWriteEnable = s.depth_write;
  ds.depthCompareOp = (VkCompareOp)s.compare;
  VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = s.color_count;
  cb.pAttachments = s.blend;
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dyn;
  VkPipelineRenderingCreateInfo ri = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.viewMask = s.view_count > 1 ? (1u << s.view_count) - 1 : 0;
  ri.colorAttachmentCount = s.color_count;
  ri.pColorAttachmentFormats = s.formats;
  ri.depthAttachmentFormat = s.depth;
  if (gpu_aspect_of(s.depth) & VK_IMAGE_ASPECT_STENCIL_BIT) ri.stencilAttachmentFormat = s.depth;
  VkGraphicsPipelineCreateInfo pi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pi.pNext = &ri;
  pi.stageCount = stage_count;
  pi.pStages = stages;
  pi.pVertexInputState = &vi;
  pi.pInputAssemblyState = &ia;
  pi.pViewportState = &vp;
  pi.pRasterizationState = &rs;
  pi.pMultisampleState = &ms;
  pi.pDepthStencilState = &ds;
  pi.pColorBlendState = &cb;
  pi.pDynamicState = &dy;
  pi.layout = layout;
  VkResult r = vs ? vkCreateGraphicsPipelines(g->device, cache, 1, &pi, nullptr, out) : VK_ERROR_INITIALIZATION_FAILED;
  if (vs) vkDestroyShaderModule(g->device, vs, nullptr);
  if (fs) vkDestroyShaderModule(g->device, fs, nullptr);
  return r;
}

static VkResult create_compute(const GpuComputePipelineDesc* d, VkPipelineLayout layout, VkPipelineCache cache, VkPipeline* out) {
  *out = VK_NULL_HANDLE;
  VkShaderModule cs = make_module(d->cs_code, d->cs_code_len);
  if (!cs) return VK_ERROR_INITIALIZATION_FAILED;
  VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = cs;
  ci.stage.pName = "main";
  ci.layout = layout;
  VkResult r = vkCreateComputePipelines(g_gpu->device, cache, 1, &ci, nullptr, out);
  vkDestroyShaderModule(g_gpu->device, cs, nullptr);
  return r;
}

// A VkPipelineCache seeded with the cache's blob for the key (empty without one).
static VkPipelineCache make_cache(u64 key, b32* hit) {
  u32 size = 0;
  const u8* blob = cache_lookup(key, &size);
  VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  ci.initialDataSize = blob ? size : 0;
  ci.pInitialData = blob;
  VkPipelineCache c = VK_NULL_HANDLE;
  if (vkCreatePipelineCache(g_gpu->device, &ci, nullptr, &c) != VK_SUCCESS && blob) {
    ci.initialDataSize = 0;  // a blob the driver refuses: plain creation
    ci.pInitialData = nullptr;
    vkCreatePipelineCache(g_gpu->device, &ci, nullptr, &c);
    blob = nullptr;
  }
  *hit = blob != nullptr;
  return c;
}

// ---- compile jobs -----------------------------------------------------------------------------------------------

static i32 run_job(GpuCompileJob* j) {
  if (j->cache_save) {
    u64 size = 0;
    u8* blob = cache_build(&size);
    if (blob) cache_write(g_pipe.cache_path, blob, size);
    return 1;
  }
  b32 hit = 0;
  if (!j->cache) j->cache = make_cache(j->key, &hit);
  j->result = j->kind == 0 ? create_graphics(&j->desc, j->layout, j->cache, 0, 0, &j->pso)
                           : create_compute(&j->cdesc, j->layout, j->cache, &j->pso);
  if (j->result == VK_SUCCESS && !hit) cache_store(j->key, j->cache);
  return j->result == VK_SUCCESS ? 1 : 2;
}

static void worker(void*) {
  os_thread_set_priority(0);
  for (;;) {
    os_semaphore_wait(g_pipe.ring_sem);
    os_mutex_lock(g_pipe.ring_lock);
    u32 slot = g_pipe.ring[g_pipe.ring_read % GPU_COMPILE_RING];
    g_pipe.ring_read++;
    os_mutex_unlock(g_pipe.ring_lock);
    if (slot == GPU_COMPILE_STOP) return;
    i32 status = run_job(g_pipe.slots[slot].job);
    __atomic_exchange_n(&g_pipe.slots[slot].status, status, __ATOMIC_ACQ_REL);
  }
}

static i32 job_claim() {
  for (u32 i = 0; i < GPU_COMPILE_SLOTS; i++) {
    GpuCompileSlot* s = &g_pipe.slots[i];
    if (s->in_use) continue;
    if (!s->job) s->job = (GpuCompileJob*)heap()->alloc(heap()->context, sizeof(GpuCompileJob), 16, 1);
    memset(s->job, 0, sizeof(GpuCompileJob));
    s->status = 0;
    s->abandoned = 0;
    s->in_use = 1;
    g_pipe.in_use++;
    return (i32)i;
  }
  return -1;
}

static void job_post(u32 slot) {
  if (!g_pipe.started) {
    g_pipe.ring_lock = os_mutex_create();
    g_pipe.ring_sem = os_semaphore_create(0);
    for (u32 i = 0; i < 2; i++) {
      g_pipe.workers[i] = os_thread_create(worker, nullptr);
      os_thread_set_name(g_pipe.workers[i], "gpu-compile");
    }
    g_pipe.started = 1;
  }
  os_mutex_lock(g_pipe.ring_lock);
  g_pipe.ring[g_pipe.ring_write % GPU_COMPILE_RING] = slot;
  g_pipe.ring_write++;
  os_mutex_unlock(g_pipe.ring_lock);
  os_semaphore_signal(g_pipe.ring_sem);
}

static void job_release(u32 slot) {
  GpuCompileSlot* s = &g_pipe.slots[slot];
  GpuCompileJob* j = s->job;
  if (j->code) heap()->free(heap()->context, j->code);
  j->code = nullptr;
  if (j->cache) vkDestroyPipelineCache(g_gpu->device, j->cache, nullptr);
  j->cache = VK_NULL_HANDLE;
  if (j->owned_layout) vkDestroyPipelineLayout(g_gpu->device, j->owned_layout, nullptr);
  if (j->owned_set2) vkDestroyDescriptorSetLayout(g_gpu->device, j->owned_set2, nullptr);
  j->owned_layout = VK_NULL_HANDLE;
  j->owned_set2 = VK_NULL_HANDLE;
  s->in_use = 0;
  g_pipe.in_use--;
}

void gpu_pipeline_collect(GpuPipelineRecord* r) {
  if (!r->compile_slot) return;
  u32 slot = r->compile_slot - 1;
  GpuCompileSlot* s = &g_pipe.slots[slot];
  i32 status = __atomic_load_n(&s->status, __ATOMIC_ACQUIRE);
  if (status == 0) return;
  GpuCompileJob* j = s->job;
  if (status == 1) {
    r->pso = j->pso;
  } else {
    r->compile_failed = 1;
    QN_LOG_ERROR("gpu", "gpu_make_%pipeline: '%' failed to compile (% %)", r->is_compute ? "compute_" : "",
                 r->name[0] ? (const char*)r->name : "unnamed", gpu_result_name(j->result), (i32)j->result);
  }
  job_release(slot);
  r->compile_slot = 0;
}

void gpu_compile_jobs_poll() {
  if (!g_pipe.ready) return;
  for (u32 i = 0; i < GPU_COMPILE_SLOTS && g_pipe.in_use; i++) {
    GpuCompileSlot* s = &g_pipe.slots[i];
    if (!s->in_use || __atomic_load_n(&s->status, __ATOMIC_ACQUIRE) == 0) continue;
    GpuCompileJob* j = s->job;
    if (j->cache_save) {
      __atomic_store_n(&g_pipe.save_in_progress, 0, __ATOMIC_RELEASE);
      job_release(i);
    } else if (s->abandoned) {
      if (j->pso) vkDestroyPipeline(g_gpu->device, j->pso, nullptr);
      job_release(i);
    } else {
      GpuPipelineRecord* r = j->kind == 0 ? handle_array_get(&g_pipe.graphics, j->handle) : handle_array_get(&g_pipe.compute, j->handle);
      if (r && r->compile_slot == i + 1) gpu_pipeline_collect(r);
      else {
        if (j->pso) vkDestroyPipeline(g_gpu->device, j->pso, nullptr);
        job_release(i);
      }
    }
  }
  // The cache's background save once 16 new blobs gathered.
  if (g_pipe.cache_path && !g_pipe.save_in_progress) {
    os_mutex_lock(g_pipe.cache_lock);
    u32 added = g_pipe.entry_count - g_pipe.saved_count;
    os_mutex_unlock(g_pipe.cache_lock);
    if (added >= 16) {
      i32 slot = job_claim();
      if (slot >= 0) {
        g_pipe.slots[slot].job->cache_save = 1;
        g_pipe.save_in_progress = 1;
        job_post((u32)slot);
      }
    }
  }
}

static void jobs_stop() {
  if (!g_pipe.started) return;
  os_mutex_lock(g_pipe.ring_lock);
  for (u32 i = 0; i < 2; i++) {
    g_pipe.ring[g_pipe.ring_write % GPU_COMPILE_RING] = GPU_COMPILE_STOP;
    g_pipe.ring_write++;
  }
  os_mutex_unlock(g_pipe.ring_lock);
  os_semaphore_signal(g_pipe.ring_sem);
  os_semaphore_signal(g_pipe.ring_sem);
  for (u32 i = 0; i < 2; i++) os_thread_join(g_pipe.workers[i], 0);
  os_mutex_destroy(g_pipe.ring_lock);
  os_entity_release((OsEntity*)g_pipe.ring_sem);  // semaphores are records of the OS object pool
  g_pipe.ring_lock = nullptr;
  g_pipe.ring_sem = nullptr;
  g_pipe.started = 0;
}

// ---- pending list ----------------------------------------------------------------------------------------------

static void pending_add(u64 handle, u32 kind) {
  if (g_pipe.pending_count == 512) return;
  g_pipe.pending[g_pipe.pending_count] = handle;
  g_pipe.pending_kind[g_pipe.pending_count++] = kind;
}

static void pending_remove(u64 handle, u32 kind) {
  for (u32 i = 0; i < g_pipe.pending_count; i++)
    if (g_pipe.pending[i] == handle && g_pipe.pending_kind[i] == kind) {
      g_pipe.pending_count--;
      g_pipe.pending[i] = g_pipe.pending[g_pipe.pending_count];
      g_pipe.pending_kind[i] = g_pipe.pending_kind[g_pipe.pending_count];
      return;
    }
}

u32 gpu_pipeline_status(GpuPipeline p) {
  GpuPipelineRecord* r = gpu_pipeline_get(p);
  if (!r) return 2;
  gpu_pipeline_collect(r);
  return r->pso ? 1 : r->compile_failed ? 2 : 0;
}

u32 gpu_compute_pipeline_status(GpuComputePipeline p) {
  GpuPipelineRecord* r = gpu_compute_pipeline_get(p);
  if (!r) return 2;
  gpu_pipeline_collect(r);
  return r->pso ? 1 : r->compile_failed ? 2 : 0;
}

u32 gpu_poll_pending_pipelines() {
  if (!g_gpu || !g_pipe.ready) return 0;
  for (u32 i = 0; i < g_pipe.pending_count;) {
    u64 h = g_pipe.pending[i];
    u32 status = g_pipe.pending_kind[i] == 0 ? gpu_pipeline_status(GpuPipeline{(u32)h, (u32)(h >> 32)})
                                             : gpu_compute_pipeline_status(GpuComputePipeline{(u32)h, (u32)(h >> 32)});
    if (status != 0) {
      g_pipe.pending_count--;
      g_pipe.pending[i] = g_pipe.pending[g_pipe.pending_count];
      g_pipe.pending_kind[i] = g_pipe.pending_kind[g_pipe.pending_count];
    } else {
      i++;
    }
  }
  return g_pipe.pending_count;
}

// ---- the makers ---------------------------------------------------------------------------------------------------

b32 gpu_pipeline_desc_set_view_count(GpuPipelineDesc* d, u32 views) {
  if (views < 2) {
    d->view_count = 0;
    return 1;
  }
  if (!d->uses_view_index) {
    if (!d->multiview_vs_code && !d->multiview_fs_code) return 0;
    if (d->multiview_vs_code) {
      d->vs_code = d->multiview_vs_code;
      d->vs_code_len = d->multiview_vs_code_len;
    }
    if (d->multiview_fs_code) {
      d->fs_code = d->multiview_fs_code;
      d->fs_code_len = d->multiview_fs_code_len;
      if (d->multiview_fs_output_mask) d->fs_output_mask = d->multiview_fs_output_mask;
    }
    d->uses_view_index = 1;
  }
  d->view_count = views;
  return 1;
}

b32 gpu_compute_pipeline_desc_use_alternate(GpuComputePipelineDesc* d, b32 use) {
  if (!use || d->alternate_cs_code == d->cs_code) return 1;
  if (!d->alternate_cs_code) return 0;
  d->cs_code = d->alternate_cs_code;
  d->cs_code_len = d->alternate_cs_code_len;
  return 1;
}

static void normalise(GpuPipelineDesc* d) {
  if (d->color_write_disabled) return;
  u32 n = d->color_attachment_count ? d->color_attachment_count : 1;
  if (n > 8) n = 8;
  u32 flagged = 0;
  for (u32 i = 0; i < n; i++) {
    const GpuBlendState* b = d->independent_blend ? &d->blend_attachments[i] : &d->blend;
    b32 unwritten = d->fs_output_mask && !(d->fs_output_mask >> i & 1);
    b32 keeps = b->enabled && b->src_factor == GPU_BLEND_ZERO && b->dst_factor == GPU_BLEND_ONE && b->op == GPU_BLEND_OP_ADD &&
                b->src_factor_alpha == GPU_BLEND_ZERO && b->dst_factor_alpha == GPU_BLEND_ONE && b->op_alpha == GPU_BLEND_OP_ADD;
    if (unwritten || keeps) flagged |= 1u << i;
  }
  if (!flagged) return;
  if (!d->independent_blend) {
    for (u32 i = 0; i < n; i++) {
      d->blend_attachments[i] = d->blend;
      d->color_write_mask[i] = d->color_write_mask[0];
    }
    d->independent_blend = 1;
  }
  for (u32 i = 0; i < n; i++)
    if (flagged >> i & 1) d->color_write_mask[i] = 0x10;
}

static b32 shader_ok(const void* code, u32 len) {
  if (!code) return 1;
  if (len == 0 || !gpu_spirv_container_ok(code, len)) {
    QN_LOG_ERROR("gpu", "vulkan: pipeline shader bytecode is not a SPIR-V module");
    return 0;
  }
  return 1;
}

static void copy_name(char* out, const char* name) { qn_format(out, 64, "%", name ? name : ""); }

// Hands a filled compile job to the workers: the record goes into its handle array marked as
// compiling, and the handle joins the pending list. Returns the handle.
static u64 compile_job_post(GpuCompileJob* j, u32 slot, GpuPipelineRecord* r, HandleArray<GpuPipelineRecord>* array,
                            const char* name, u32 compute) {
  j->layout = r->layout;
  j->key = r->key;
  copy_name(j->name, name);
  r->compile_slot = slot + 1;
  u64 h = handle_array_add(array, *r);
  j->handle = h;
  pending_add(h, compute);
  job_post(slot);
  return h;
}

// Copies a description's list into a record's array, at most cap entries; the count kept.
template <typename T, typename List>
static u32 copy_bindings(T* out, const List& list, u32 cap) {
  u32 n = list.count > cap ? cap : list.count;
  memcpy(out, list.items, sizeof(T) * n);
  return n;
}

GpuPipeline gpu_make_pipeline(GpuPipelineDesc* d) {
  GpuDevice* g = g_gpu;
  if (!g || !d || g->device_lost) return GpuPipeline{};
  if (!gpu_check_view_count(d->view_count, "gpu_make_pipeline", d->name)) return GpuPipeline{};
  ready();
  normalise(d);
  GpuPipelineRecord r = {};
  copy_name(r.name, d->name);
  if (!shader_ok(d->vs_code, d->vs_code_len) || !shader_ok(d->fs_code, d->fs_code_len) || !d->vs_code) {
    if (!d->vs_code) QN_LOG_ERROR("gpu", "gpu_make_pipeline: '%' has no vertex shader", (const char*)r.name);
    return GpuPipeline{};
  }
  r.uniform_count = copy_bindings(r.uniform_blocks, d->uniform_blocks, 32);
  r.srv_count = copy_bindings(r.srv_buffers, d->srv_buffers, 32);
  r.texture_count = copy_bindings(r.textures, d->texture_bindings, 32);
  r.sampler_count = copy_bindings(r.samplers, d->sampler_bindings, 16);
  for (u32 i = 0; i < r.uniform_count; i++) {
    u32 reg = r.uniform_blocks[i].binding;
    if (reg < 32) {
      r.uniform_mask |= 1u << reg;
      r.name_hash[reg] = r.uniform_blocks[i].name_hash;
    }
  }
  r.frame_blocks_built = -1;
  r.has_textures = r.texture_count > 0;
  r.has_srv_heap = d->has_srv_heap;
  r.push_size = d->push_constants_size;
  r.push_stages = d->push_constants_size ? VK_SHADER_STAGE_ALL_GRAPHICS : 0;
  r.push_binding = d->push_constants_binding;
  r.push_base_instance = d->push_constants_base_instance;
  r.tile_mode = d->tile_pass ? (d->tile_input || d->tile_stage ? 2 : 1) : (d->tile_input ? 2 : 0);
  r.coverage_output = d->tile_coverage && r.tile_mode != 0;
  r.tile_input = d->tile_input;
  r.view_count = d->view_count > 1 ? d->view_count : 1;
  r.sample_count = d->sample_count ? d->sample_count : 1;
  r.topology = d->primitive;
  if (!build_layout(&r, 0, d->tile_input)) {
    QN_LOG_ERROR("gpu", "gpu_make_pipeline: vkCreatePipelineLayout failed");
    return GpuPipeline{};
  }
  GpuGraphicsState s;
  graphics_state(d, r.tile_mode, 0, &s);
  u64 key = r.layout_seed;
  key = gpu_fnv1a64(key, d->vs_code, d->vs_code_len);
  if (d->fs_code) key = gpu_fnv1a64(key, d->fs_code, d->fs_code_len);
  key = gpu_fnv1a64(key, &s, sizeof s);
  if (r.view_count > 1) key = gpu_fnv1a64(key, &r.view_count, 4);
  r.key = key;
  if (d->compile_async) {
    i32 slot = job_claim();
    if (slot >= 0) {
      GpuCompileJob* j = g_pipe.slots[slot].job;
      j->kind = 0;
      j->desc = *d;
      j->code = (u8*)heap()->alloc(heap()->context, (u64)d->vs_code_len + d->fs_code_len, 16, 0);
      memcpy(j->code, d->vs_code, d->vs_code_len);
      if (d->fs_code) memcpy(j->code + d->vs_code_len, d->fs_code, d->fs_code_len);
      j->desc.vs_code = j->code;
      j->desc.fs_code = d->fs_code ? j->code + d->vs_code_len : nullptr;
      j->desc.name = nullptr;
      j->desc.debug_label = nullptr;
      j->view_count = r.view_count;
      u64 h = compile_job_post(j, (u32)slot, &r, &g_pipe.graphics, d->name, 0);
      return GpuPipeline{(u32)h, (u32)(h >> 32)};
    }
    g_pipe.sync_fallbacks++;
  }
  b32 hit = 0;
  r.cache = make_cache(key, &hit);
  VkResult res = create_graphics(d, r.layout, r.cache, r.tile_mode, 0, &r.pso);
  if (res == VK_SUCCESS && r.coverage_output && r.tile_mode == 1) {
    res = create_graphics(d, r.layout, r.cache, r.tile_mode, 1, &r.pso_no_coverage);
  }
  if (res != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "gpu_make_pipeline: vkCreateGraphicsPipelines failed for '%', % views (% %)",
                 r.name[0] ? (const char*)r.name : "?", r.view_count, gpu_result_name(res), (i32)res);
    release_record_objects(&r, 1);
    return GpuPipeline{};
  }
  if (!hit) cache_store(key, r.cache);
  vk_set_name(VK_OBJECT_TYPE_PIPELINE, (u64)r.pso, r.name);
  u64 h = handle_array_add(&g_pipe.graphics, r);
  return GpuPipeline{(u32)h, (u32)(h >> 32)};
}

GpuComputePipeline gpu_make_compute_pipeline(const GpuComputePipelineDesc* d) {
  GpuDevice* g = g_gpu;
  if (!g || !d || g->device_lost) return GpuComputePipeline{};
  ready();
  GpuPipelineRecord r = {};
  r.is_compute = 1;
  copy_name(r.name, d->name);
  if (!d->cs_code || !shader_ok(d->cs_code, d->cs_code_len)) {
    if (!d->cs_code) QN_LOG_ERROR("gpu", "gpu_make_compute_pipeline: '%' has no compute shader", (const char*)r.name);
    return GpuComputePipeline{};
  }
  r.uniform_count = copy_bindings(r.uniform_blocks, d->uniform_blocks, 32);
  r.srv_count = copy_bindings(r.srv_buffers, d->srv_buffers, 32);
  r.uav_count = copy_bindings(r.uav_buffers, d->uav_buffers, 32);
  r.storage_image_count = copy_bindings(r.storage_images, d->storage_images, 32);
  r.texture_count = copy_bindings(r.textures, d->texture_bindings, 32);
  r.sampler_count = copy_bindings(r.samplers, d->sampler_bindings, 16);
  for (u32 i = 0; i < r.uniform_count; i++)
    if (r.uniform_blocks[i].binding < 32) r.uniform_mask |= 1u << r.uniform_blocks[i].binding;
  r.has_textures = r.texture_count > 0;
  r.has_srv_heap = d->has_srv_heap;
  r.push_size = d->push_constants_size;
  r.push_stages = d->push_constants_size ? VK_SHADER_STAGE_COMPUTE_BIT : 0;
  r.view_count = r.sample_count = 1;
  r.frame_blocks_built = -1;
  if (!build_layout(&r, 1, 0)) {
    QN_LOG_ERROR("gpu", "gpu_make_compute_pipeline: vkCreatePipelineLayout failed");
    return GpuComputePipeline{};
  }
  r.key = gpu_fnv1a64(r.layout_seed, d->cs_code, d->cs_code_len);
  if (d->compile_async) {
    i32 slot = job_claim();
    if (slot >= 0) {
      GpuCompileJob* j = g_pipe.slots[slot].job;
      j->kind = 1;
      j->cdesc = *d;
      j->code = (u8*)heap()->alloc(heap()->context, d->cs_code_len, 16, 0);
      memcpy(j->code, d->cs_code, d->cs_code_len);
      j->cdesc.cs_code = j->code;
      j->cdesc.name = nullptr;
      u64 h = compile_job_post(j, (u32)slot, &r, &g_pipe.compute, d->name, 1);
      return GpuComputePipeline{(u32)h, (u32)(h >> 32)};
    }
    g_pipe.sync_fallbacks++;
  }
  b32 hit = 0;
  r.cache = make_cache(r.key, &hit);
  VkResult res = create_compute(d, r.layout, r.cache, &r.pso);
  if (res != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "gpu_make_compute_pipeline: vkCreateComputePipelines failed (% %)", gpu_result_name(res), (i32)res);
    release_record_objects(&r, 1);
    return GpuComputePipeline{};
  }
  if (!hit) cache_store(r.key, r.cache);
  u64 h = handle_array_add(&g_pipe.compute, r);
  return GpuComputePipeline{(u32)h, (u32)(h >> 32)};
}

static void destroy(HandleArray<GpuPipelineRecord>* a, u64 h) {
  GpuPipelineRecord* r = handle_array_get(a, h);
  if (r->compile_slot) {
    // The job runs to its end with the layout, which it now owns; the poll releases both.
    GpuCompileSlot* s = &g_pipe.slots[r->compile_slot - 1];
    s->abandoned = 1;
    s->job->owned_layout = r->layout;
    s->job->owned_set2 = r->set2;
    r->layout = VK_NULL_HANDLE;
    r->set2 = VK_NULL_HANDLE;
    r->compile_slot = 0;
  }
  release_record_objects(r, 0);
  handle_array_remove(a, h);
}

void gpu_destroy_pipeline(GpuPipeline p) {
  if (!g_gpu || !g_pipe.ready) return;
  u64 h = handle_of(p.idx, p.gen);
  if (p.gen) pending_remove(h, 0);
  if (handle_array_get(&g_pipe.graphics, h)) {
    destroy(&g_pipe.graphics, h);
    return;
  }
  QN_ASSERT_MSG(!handle_array_get(&g_pipe.compute, h),
                "gpu_destroy_pipeline called with compute pipeline - use gpu_destroy_compute_pipeline instead");
  QN_LOG_WARN("gpu", "gpu_destroy_pipeline: invalid pipeline handle");
}

void gpu_destroy_compute_pipeline(GpuComputePipeline p) {
  if (!g_gpu || !g_pipe.ready) return;
  u64 h = handle_of(p.idx, p.gen);
  if (p.gen) pending_remove(h, 1);
  if (handle_array_get(&g_pipe.compute, h)) {
    destroy(&g_pipe.compute, h);
    return;
  }
  QN_ASSERT_MSG(!handle_array_get(&g_pipe.graphics, h),
                "gpu_destroy_compute_pipeline called with graphics pipeline - use gpu_destroy_pipeline instead");
  QN_LOG_WARN("gpu", "gpu_destroy_compute_pipeline: invalid pipeline handle");
}

void gpu_compile_jobs_stop() { jobs_stop(); }

b32 gpu_pipeline_cache_unsaved() {
  if (!g_pipe.cache_path || !g_pipe.cache_lock) return 0;
  os_mutex_lock(g_pipe.cache_lock);
  b32 unsaved = g_pipe.entry_count != g_pipe.saved_count;
  os_mutex_unlock(g_pipe.cache_lock);
  return unsaved;
}

u32 gpu_pipeline_live_handles(u32 compute, u64* out, u32 capacity) {
  if (!g_pipe.ready) return 0;
  HandleArray<GpuPipelineRecord>* a = compute ? &g_pipe.compute : &g_pipe.graphics;
  u32 n = a->count < capacity ? a->count : capacity;
  for (u32 i = 0; i < n; i++) out[i] = handle_array_handle_at(a, i);
  return n;
}

// ---- embedded shaders ------------------------------------------------------------------------------------------

#include "engine/gpu/gpu_shaders_embedded.h"

u32 gpu_shader_blob_count() { return g_gpu_embedded_shader_count; }

const GpuShaderBlob* gpu_shader_blob_at(u32 index) {
  static_assert(sizeof(GpuShaderBlob) == sizeof(GpuEmbeddedShader), "the blob records match");
  return index < g_gpu_embedded_shader_count ? (const GpuShaderBlob*)&g_gpu_embedded_shaders[index] : nullptr;
}

const GpuShaderBlob* gpu_shader_blob(const char* name) {
  for (u32 i = 0; i < g_gpu_embedded_shader_count; i++)
    if (strcmp(g_gpu_embedded_shaders[i].name, name) == 0) return gpu_shader_blob_at(i);
  return nullptr;
}

// ---- init and shutdown -----------------------------------------------------------------------------------------

void gpu_pipelines_init() {
  ready();
  cache_load();
}

void gpu_pipelines_shutdown() {
  GpuDevice* g = g_gpu;
  jobs_stop();
  gpu_compile_jobs_poll();
  // Abandoned or uncollected jobs: what they made goes now.
  for (u32 i = 0; i < GPU_COMPILE_SLOTS; i++) {
    GpuCompileSlot* s = &g_pipe.slots[i];
    if (s->in_use && s->job) {
      if (s->job->pso) vkDestroyPipeline(g->device, s->job->pso, nullptr);
      job_release(i);
    }
    if (s->job) heap()->free(heap()->context, s->job);
  }
  if (g_pipe.ready) {
    HandleArray<GpuPipelineRecord>* arrays[2] = {&g_pipe.graphics, &g_pipe.compute};
    for (HandleArray<GpuPipelineRecord>* a : arrays) {
      for (u32 i = 0; i < a->count; i++) release_record_objects(&a->dense[i], 1);
      if (a->block) heap()->free(heap()->context, a->block);
    }
    heap()->free(heap()->context, g_pipe.pending);
  }
  for (u32 i = 0; i < GPU_PSAMPLER_TYPE_COUNT; i++)
    if (g_pipe.static_samplers[i]) vkDestroySampler(g->device, g_pipe.static_samplers[i], nullptr);
  for (u32 i = 0; i < g_pipe.entry_count; i++) heap()->free(heap()->context, g_pipe.entries[i].blob);
  if (g_pipe.entries) heap()->free(heap()->context, g_pipe.entries);
  if (g_pipe.loaded) heap()->free(heap()->context, g_pipe.loaded);
  if (g_pipe.cache_path) heap()->free(heap()->context, g_pipe.cache_path);
  if (g_pipe.cache_lock) os_mutex_destroy(g_pipe.cache_lock);
  g_pipe = GpuPipelineState{};
}
