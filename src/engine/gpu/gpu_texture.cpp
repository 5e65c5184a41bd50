// Sampled textures on Vulkan: the format tables, the texture record array, the makers (pixels,
// floats, encoded files, KTX, mip chains), texture uploads, region updates, storage textures and
// cubemaps. Texels travel through upload staging on the copy list; a texture's image stays in
// TRANSFER_DST after its copy and becomes shader-readable on the next frame's list.
#include <string.h>

#include "engine/gpu/gpu_texture_internal.h"
#include "codecs/image_decode.h"
#include "codecs/ktx.h"
#include "lib/thread_context.h"

struct GpuTextureState {
  HandleArray<GpuTextureRecord> textures;
  u32 ready;
  u64* landing;  // handles whose copies were ended: made shader-readable at the next frame begin
  u32 landing_count;
  u32 landing_capacity;
  u64 open_positions[64];  // ring positions of open ring-staged uploads
  u32 open_count;
  u32 open_uploads;
  u64 uploaded_bytes;
};
static GpuTextureState g_tex;

static Allocator* heap() { return &g_gpu->heap_allocator; }

HandleArray<GpuTextureRecord>* gpu_textures() {
  if (!g_tex.ready && g_gpu) {
    handle_array_init(&g_tex.textures, heap(), 8, g_gpu->max_textures + 16u * g_gpu->max_render_targets + 1024u);
    g_tex.ready = 1;
  }
  return &g_tex.textures;
}

u64 gpu_texture_handle(GpuTexture t) { return (u64)t.gen << 32 | t.idx; }
GpuTexture gpu_texture_from(u64 h) { return GpuTexture{(u32)h, (u32)(h >> 32)}; }

GpuTextureRecord* gpu_texture_get(GpuTexture t) {
  if (!g_gpu || !g_tex.ready) return nullptr;
  return handle_array_get(&g_tex.textures, gpu_texture_handle(t));
}

u32 gpu_texture_count() { return g_tex.ready ? g_tex.textures.count : 0; }
u64 gpu_frame_uploaded_bytes() { return g_tex.uploaded_bytes; }

// ---- format tables --------------------------------------------------------------------------------

static const VkFormat k_format_vk[GPU_TEXTURE_FORMAT_COUNT] = {
    VK_FORMAT_R8G8B8A8_UNORM,      VK_FORMAT_R8G8B8A8_SRGB,       VK_FORMAT_R16G16B16A16_SFLOAT,     VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16_SFLOAT,          VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_R32_SFLOAT,     VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32G32_SFLOAT,       VK_FORMAT_R8_UNORM,            VK_FORMAT_R16_UINT,                VK_FORMAT_R16_UNORM,
    VK_FORMAT_R16G16B16A16_UNORM,  VK_FORMAT_R32_UINT,            VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_B8G8R8A8_SRGB};
static const u32 k_format_bytes[GPU_TEXTURE_FORMAT_COUNT] = {4, 4, 8, 4, 2, 4, 4, 16, 8, 1, 2, 2, 8, 4, 4, 2, 4};

VkFormat gpu_texture_format_vk(u32 format) {
  return format < GPU_TEXTURE_FORMAT_COUNT ? k_format_vk[format] : VK_FORMAT_R8G8B8A8_UNORM;
}
u32 gpu_texture_format_bytes(u32 format) { return format < GPU_TEXTURE_FORMAT_COUNT ? k_format_bytes[format] : 0; }

u32 gpu_format_texel_bytes(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R16G16B16A16_SFLOAT: case VK_FORMAT_R32G32_SFLOAT: case VK_FORMAT_R16G16B16A16_UNORM: return 8;
    case VK_FORMAT_R16_SFLOAT: case VK_FORMAT_R16_UINT: case VK_FORMAT_R16_UNORM: case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_D16_UNORM: return 2;
    case VK_FORMAT_R32G32B32A32_SFLOAT: return 16;
    case VK_FORMAT_R8_UNORM: case VK_FORMAT_R8_UINT: return 1;
    case VK_FORMAT_R8G8B8A8_UNORM: case VK_FORMAT_R8G8B8A8_SRGB: case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: case VK_FORMAT_R32_SFLOAT: case VK_FORMAT_R32_UINT:
    case VK_FORMAT_B10G11R11_UFLOAT_PACK32: case VK_FORMAT_D32_SFLOAT: case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB: case VK_FORMAT_E5B9G9R9_UFLOAT_PACK32: case VK_FORMAT_D24_UNORM_S8_UINT: return 4;
    default: return 0;
  }
}

u32 gpu_format_bc_block_bytes(VkFormat f) {
  switch (f) {
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK: case VK_FORMAT_BC1_RGBA_SRGB_BLOCK: return 8;
    case VK_FORMAT_BC2_UNORM_BLOCK: case VK_FORMAT_BC2_SRGB_BLOCK: case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK: case VK_FORMAT_BC5_UNORM_BLOCK: case VK_FORMAT_BC5_SNORM_BLOCK:
    case VK_FORMAT_BC6H_UFLOAT_BLOCK: case VK_FORMAT_BC7_UNORM_BLOCK: case VK_FORMAT_BC7_SRGB_BLOCK: return 16;
    default: return 0;
  }
}

VkFormat gpu_ktx_format_vk(u32 gl) {
  switch (gl) {
    case 0x8058: return VK_FORMAT_R8G8B8A8_UNORM;
    case 0x8C43: return VK_FORMAT_R8G8B8A8_SRGB;
    case 0x822F: return VK_FORMAT_R16G16_SFLOAT;
    case 0x881A: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 0x8C3D: return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    case 0x83F0: case 0x83F1: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case 0x8C4C: case 0x8C4D: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case 0x83F2: return VK_FORMAT_BC2_UNORM_BLOCK;
    case 0x8C4E: return VK_FORMAT_BC2_SRGB_BLOCK;
    case 0x83F3: return VK_FORMAT_BC3_UNORM_BLOCK;
    case 0x8C4F: return VK_FORMAT_BC3_SRGB_BLOCK;
    case 0x8DBD: case 0x8DBE: return VK_FORMAT_BC5_UNORM_BLOCK;
    case 0x8E8F: return VK_FORMAT_BC6H_UFLOAT_BLOCK;
    case 0x8E8C: return VK_FORMAT_BC7_UNORM_BLOCK;
    case 0x8E8D: return VK_FORMAT_BC7_SRGB_BLOCK;
    default: return VK_FORMAT_UNDEFINED;
  }
}

VkFormat gpu_depth_format_vk(u32 f) {
  switch (f) {
    case GPU_DEPTH_FORMAT_D16_UNORM: return VK_FORMAT_D16_UNORM;
    case GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT: return VK_FORMAT_D24_UNORM_S8_UINT;
    case GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    default: return VK_FORMAT_D32_SFLOAT;
  }
}

b32 gpu_format_is_depth(VkFormat f) {
  return f == VK_FORMAT_D32_SFLOAT || f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_D24_UNORM_S8_UINT ||
         f == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

VkImageAspectFlags gpu_aspect_of(VkFormat f) {
  switch (f) {
    case VK_FORMAT_D32_SFLOAT: case VK_FORMAT_D16_UNORM: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_D24_UNORM_S8_UINT: case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

u16 gpu_float_to_half(f32 value) {
  u32 bits;
  memcpy(&bits, &value, 4);
  u32 sign = (bits >> 16) & 0x8000u;
  u32 exponent = (bits >> 23) & 0xFFu;
  if (exponent <= 112) return (u16)sign;
  if (exponent >= 143) return (u16)(sign | 0x7C00u);
  return (u16)(sign | (exponent - 112) << 10 | ((bits >> 13) & 0x3FFu));
}

// ---- records ------------------------------------------------------------------------------------------

b32 gpu_texture_budget_check(const char* name, u32 count) {
  u32 max = g_gpu ? g_gpu->max_textures : 16384u;
  u32 live = gpu_texture_count();
  if (live + count <= max) return 1;
  QN_LOG_ERROR("gpu", "%: % textures live of %; raise QnAppConfig.max_textures", name, live, max);
  return 0;
}

static u32 subresources(const GpuTextureRecord* t) { return t->mip_count * t->layer_count; }

void gpu_texture_set_state_all(GpuTextureRecord* t, u32 state, u32 use) {
  for (u32 i = 0; i < subresources(t); i++) {
    t->states[i] = state;
    t->uses[i] = use;
  }
  t->state = state;
  t->use = use;
}

GpuTexture gpu_texture_register(GpuTextureRecord* r, u32 state, u32 use) {
  if (r->mip_count == 0) r->mip_count = 1;
  if (r->layer_count == 0) r->layer_count = 1;
  u32 n = subresources(r);
  r->states = (u32*)heap()->alloc(heap()->context, sizeof(u32) * n * 2, 8, 1);
  r->uses = r->states + n;
  gpu_texture_set_state_all(r, state, use);
  return gpu_texture_from(handle_array_add(gpu_textures(), *r));
}

void gpu_texture_record_free(GpuTextureRecord* r) {
  if (r->states) heap()->free(heap()->context, r->states);
  r->states = r->uses = nullptr;
  for (u32 i = 0; i < r->attached_count; i++) vk_release_object(r->attached[i]);
  r->attached_count = 0;
}

void gpu_texture_unregister(GpuTexture t) {
  GpuTextureRecord* r = gpu_texture_get(t);
  if (!r) return;
  gpu_texture_record_free(r);
  handle_array_remove(gpu_textures(), gpu_texture_handle(t));
}

static void copy_label(char* out, const char* label) {
  qn_format(out, 48, "%", label ? label : "");
}

VkImageView gpu_make_view(VkImage image, VkFormat format, VkImageViewType type, u32 first_mip, u32 mips, u32 first_layer,
                          u32 layers) {
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = image;
  vi.viewType = type;
  vi.format = format;
  VkImageAspectFlags aspect = gpu_aspect_of(format);
  if (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  vi.subresourceRange = {aspect, first_mip, mips, first_layer, layers};
  VkImageView view = VK_NULL_HANDLE;
  if (vkCreateImageView(g_gpu->device, &vi, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
  return view;
}

VkDescriptorSet gpu_bindless_set();

void gpu_write_srv_slot(u32 slot, VkImageView view) {
  VkDescriptorImageInfo ii = {};
  ii.imageView = view;
  ii.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = gpu_bindless_set();
  w.dstBinding = 0;
  w.dstArrayElement = slot;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  w.pImageInfo = &ii;
  vkUpdateDescriptorSets(g_gpu->device, 1, &w, 0, nullptr);
}

static VkImageViewType view_type_of(const GpuTextureRecord* r) {
  if (r->is_3d) return VK_IMAGE_VIEW_TYPE_3D;
  if (r->is_cube) return VK_IMAGE_VIEW_TYPE_CUBE;
  if (r->is_array || r->layer_count > 1) return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  return VK_IMAGE_VIEW_TYPE_2D;
}

// A 2D (or 3D) image for sampling, copying and, with storage, shader writes.
static VkImage create_image(VkFormat format, u32 w, u32 h, u32 d, b32 is3d, u32 mips, u32 layers, b32 cube, b32 storage) {
  GpuDevice* g = g_gpu;
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = is3d ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, is3d ? d : 1};
  ii.mipLevels = mips;
  ii.arrayLayers = is3d ? 1 : layers;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (storage) ii.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (cube) ii.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  u32 families[2] = {g->queue_family, g->copy_family};
  if (g->copy_family != g->queue_family) {
    ii.sharingMode = VK_SHARING_MODE_CONCURRENT;
    ii.queueFamilyIndexCount = 2;
    ii.pQueueFamilyIndices = families;
  }
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (ii.format == VK_FORMAT_UNDEFINED || w == 0 || h == 0) return VK_NULL_HANDLE;
  VkImageFormatProperties fp;
  if (vkGetPhysicalDeviceImageFormatProperties(g->physical, ii.format, ii.imageType, ii.tiling, ii.usage, ii.flags, &fp) !=
          VK_SUCCESS ||
      w > fp.maxExtent.width || h > fp.maxExtent.height || ii.extent.depth > fp.maxExtent.depth ||
      mips > fp.maxMipLevels || ii.arrayLayers > fp.maxArrayLayers)
    return VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  if (vkl_note(vkCreateImage(g->device, &ii, nullptr, &image)) != VK_SUCCESS) return VK_NULL_HANDLE;
  return image;
}

// Creates the image and binds its memory (a heap page run or its own); false leaves nothing.
static b32 create_texture_resource(GpuTextureRecord* r, b32 cube, b32 storage) {
  r->image = create_image(r->format, r->width, r->height, r->depth, r->is_3d, r->mip_count, r->layer_count, cube, storage);
  if (!r->image) return 0;
  b32 ok = storage ? gpu_texture_bind_memory(r->image, r->format, r->width, r->height, r->depth, r->is_3d, 2, &r->placed,
                                             &r->memory, &r->bytes)  // sample count 2 keeps storage out of heaps
                   : gpu_texture_bind_memory(r->image, r->format, r->width, r->height, r->depth, r->is_3d, 1, &r->placed,
                                             &r->memory, &r->bytes);
  if (!ok) {
    vkDestroyImage(g_gpu->device, r->image, nullptr);
    r->image = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

// Releases what create_texture_resource and the view made, now (nothing used it yet).
static void discard_texture_resource(GpuTextureRecord* r) {
  GpuDevice* g = g_gpu;
  if (r->view) vkDestroyImageView(g->device, r->view, nullptr);
  for (u32 i = 0; i < r->uav_count; i++)
    if (r->mip_views[i]) vkDestroyImageView(g->device, r->mip_views[i], nullptr);
  if (r->image) vkDestroyImage(g->device, r->image, nullptr);
  if (r->memory) {
    gpu_memory_tracker_remove((u64)r->image);
    vkFreeMemory(g->device, r->memory, nullptr);
  }
  if (r->placed.pool) gpu_texture_heap_free(r->placed.pool, r->placed.heap, r->placed.allocation);
  r->view = VK_NULL_HANDLE;
  r->image = VK_NULL_HANDLE;
  r->memory = VK_NULL_HANDLE;
  r->placed = GpuPlacement{};
}

// Takes a bindless slot with a view over all mips and layers.
static b32 make_srv(GpuTextureRecord* r) {
  r->view = gpu_make_view(r->image, r->format, view_type_of(r), 0, r->mip_count, 0, r->is_3d ? 1 : r->layer_count);
  if (!r->view) return 0;
  r->srv_slot = gpu_alloc_srv_slot();
  gpu_write_srv_slot(r->srv_slot, r->view);
  return 1;
}

static void landing_push(GpuTexture t) {
  if (g_tex.landing_count == g_tex.landing_capacity) {
    u32 cap = g_tex.landing_capacity ? g_tex.landing_capacity * 2 : 64;
    g_tex.landing = (u64*)heap()->realloc(heap()->context, g_tex.landing, sizeof(u64) * cap, 0);
    g_tex.landing_capacity = cap;
  }
  g_tex.landing[g_tex.landing_count++] = gpu_texture_handle(t);
}

// ---- footprints -----------------------------------------------------------------------------------------

struct GpuFootprint {
  u64 offset;
  u32 row_pitch;
  u32 row_bytes;
  u32 rows;
  u32 depth;
  u32 width;
  u32 height;
};

static u32 max1(u32 v) { return v ? v : 1; }

// Placements of every subresource (index mip + mips * layer) at 512 bytes, rows at 256 bytes.
static u64 footprints(VkFormat format, u32 w, u32 h, u32 d, b32 is3d, u32 mips, u32 layers, GpuFootprint* out) {
  u32 block = gpu_format_bc_block_bytes(format);
  u32 texel = gpu_format_texel_bytes(format);
  u64 total = 0;
  for (u32 layer = 0; layer < layers; layer++)
    for (u32 m = 0; m < mips; m++) {
      GpuFootprint* f = &out[m + mips * layer];
      u32 mw = max1(w >> m), mh = max1(h >> m);
      f->width = mw;
      f->height = mh;
      f->depth = is3d ? max1(d >> m) : 1;
      f->row_bytes = block ? (mw + 3) / 4 * block : mw * texel;
      f->rows = block ? (mh + 3) / 4 : mh;
      f->row_pitch = (f->row_bytes + 255u) & ~255u;
      f->offset = (total + 511) & ~511ull;
      total = f->offset + (u64)f->row_pitch * f->rows * f->depth;
    }
  return total;
}

static void record_copies(VkCommandBuffer list, const GpuTextureRecord* r, VkBuffer buffer, u64 base, const GpuFootprint* fp) {
  GpuStateInfo to = gpu_state_info(GPU_TS_COPY_DEST, 0);
  VkImageMemoryBarrier2 b = vk_image_barrier(r->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, to.layout);
  b.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
  b.srcAccessMask = 0;
  b.dstStageMask = to.stages;
  b.dstAccessMask = to.access;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, r->mip_count, 0, r->is_3d ? 1 : r->layer_count};
  vk_record_image_barriers(list, &b, 1);
  u32 block = gpu_format_bc_block_bytes(r->format);
  u32 unit = block ? block : gpu_format_texel_bytes(r->format);
  u32 layers = r->is_3d ? 1 : r->layer_count;
  for (u32 layer = 0; layer < layers; layer++)
    for (u32 m = 0; m < r->mip_count; m++) {
      const GpuFootprint* f = &fp[m + r->mip_count * layer];
      VkBufferImageCopy c = {};
      c.bufferOffset = base + f->offset;
      c.bufferRowLength = f->row_pitch / unit * (block ? 4 : 1);
      c.bufferImageHeight = f->rows * (block ? 4 : 1);
      c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, m, layer, 1};
      c.imageExtent = {f->width, f->height, f->depth};
      vkCmdCopyBufferToImage(list, buffer, r->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    }
}

// ---- pixels ------------------------------------------------------------------------------------------------

static GpuTexture make_from_pixels(const char* caller, u32 w, u32 h, const void* pixels, VkFormat format, u32 pixel_bytes) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return GpuTexture{};
  GpuTextureRecord r = {};
  r.format = format;
  r.width = w;
  r.height = h;
  r.depth = 1;
  r.mip_count = r.layer_count = 1;
  r.samples = 1;
  if (!create_texture_resource(&r, 0, 0)) {
    QN_LOG_ERROR("gpu", "%: CreateCommittedResource failed", caller);
    return GpuTexture{};
  }
  u32 state = GPU_TS_UNDEFINED;
  GpuUploadStaging staging = {};
  if (pixels) {
    GpuFootprint fp;
    u64 total = footprints(format, w, h, 1, 0, 1, 1, &fp);
    VkCommandBuffer list = VK_NULL_HANDLE;
    if (gpu_upload_staging(total, 0, &staging)) list = vk_copy_list();
    if (!list) {
      if (staging.dedicated.buffer) gpu_host_buffer_destroy(&staging.dedicated);
      discard_texture_resource(&r);
      QN_LOG_ERROR("gpu", "%: staging buffer creation failed", caller);
      return GpuTexture{};
    }
    u32 row = w * pixel_bytes;
    for (u32 y = 0; y < h; y++) memcpy(staging.cpu + fp.offset + (u64)y * fp.row_pitch, (const u8*)pixels + (u64)y * row, row);
    record_copies(list, &r, staging.buffer, staging.offset, &fp);
    r.copy_fence = g->copy_fence_value + 1;
    state = GPU_TS_COPY_DEST;
  }
  if (!make_srv(&r)) {
    if (staging.dedicated.buffer) {
      // The copy is recorded: the staging goes with the copy list.
      gpu_upload_track(0, &staging);
    }
    discard_texture_resource(&r);
    QN_LOG_ERROR("gpu", "%: CreateCommittedResource failed", caller);
    return GpuTexture{};
  }
  if (r.memory) gpu_memory_tracker_add((u64)r.image, "texture", GPU_MEMORY_TEXTURE, r.bytes, nullptr, 0);
  GpuTexture t = gpu_texture_register(&r, state, 0);
  if (pixels) {
    gpu_upload_track(gpu_texture_handle(t), &staging);
    landing_push(t);
  }
  return t;
}

GpuTexture gpu_make_texture_vk(u32 width, u32 height, const void* pixels, VkFormat format) {
  return make_from_pixels("gpu_make_texture_from_pixels", width, height, pixels, format, format == VK_FORMAT_R8_UINT ? 1 : 4);
}

GpuTexture gpu_make_texture_from_pixels(u32 width, u32 height, const void* pixels, u32 format) {
  return gpu_make_texture_vk(width, height, pixels, gpu_texture_format_vk(format));
}

GpuTexture gpu_make_texture_r16(u32 width, u32 height, const u16* pixels) {
  return make_from_pixels("gpu_make_texture_r16", width, height, pixels, VK_FORMAT_R16_UNORM, 2);
}

GpuTexture gpu_make_texture_rgba_float(u32 width, u32 height, const f32* pixels, b32 store_32bit) {
  if (!g_gpu) return GpuTexture{};
  if (store_32bit || !pixels)
    return make_from_pixels("gpu_make_texture_rgba_float", width, height, pixels,
                            store_32bit ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R16G16B16A16_SFLOAT, store_32bit ? 16 : 8);
  ScratchScope s;
  u64 n = (u64)width * height * 4;
  scratch_begin(&s, nullptr, n * 2 + 64, n * 2 + QN_KB(64));
  u16* halves = (u16*)arena_push(s.arena, n * 2, 16, 0);
  for (u64 i = 0; i < n; i++) halves[i] = gpu_float_to_half(pixels[i]);
  GpuTexture t = make_from_pixels("gpu_make_texture_rgba_float", width, height, halves, VK_FORMAT_R16G16B16A16_SFLOAT, 8);
  scratch_end(&s);
  return t;
}

// ---- uploads ---------------------------------------------------------------------------------------------

u64 gpu_texture_open_upload_floor() {
  u64 floor = ~0ull;
  for (u32 i = 0; i < g_tex.open_count; i++)
    if (g_tex.open_positions[i] < floor) floor = g_tex.open_positions[i];
  return floor;
}

static GpuTextureUpload* upload_begin(VkFormat format, u32 w, u32 h, u32 d, u32 mips, u32 layers, b32 is_array, b32 is3d,
                                      const char* label, const Allocator* allocator, b32* retry) {
  GpuDevice* g = g_gpu;
  u32 subs = mips * (is3d ? 1 : layers);
  ScratchScope s;
  scratch_begin(&s, allocator, sizeof(GpuFootprint) * subs + 64, sizeof(GpuFootprint) * subs + QN_KB(64));
  GpuFootprint* fp = arena_push_array<GpuFootprint>(s.arena, subs);
  u64 total = footprints(format, w, h, d, is3d, mips, is3d ? 1 : layers, fp);
  GpuTextureUpload* up = nullptr;
  u64 position = 0;
  if (retry) {
    *retry = 0;
    if (!gpu_upload_ring_alloc(total, &position) || g_tex.open_count == 64) {
      *retry = 1;
      scratch_end(&s);
      return nullptr;
    }
  }
  GpuTextureRecord r = {};
  r.format = format;
  r.width = w;
  r.height = h;
  r.depth = is3d ? d : 1;
  r.mip_count = mips;
  r.layer_count = is3d ? 1 : layers;
  r.is_array = is_array;
  r.is_3d = is3d;
  r.samples = 1;
  copy_label(r.label, label);
  if (!create_texture_resource(&r, 0, 0)) {
    QN_LOG_ERROR("gpu", "gpu_texture_upload_begin: '%' texture creation failed", label);
    scratch_end(&s);
    return nullptr;
  }
  up = (GpuTextureUpload*)allocator->alloc(allocator->context, sizeof(GpuTextureUpload), 8, 1);
  GpuTextureUploadSubresource* table =
      (GpuTextureUploadSubresource*)allocator->alloc(allocator->context, sizeof(GpuTextureUploadSubresource) * subs, 8, 1);
  if (!up || !table) {
    discard_texture_resource(&r);
    scratch_end(&s);
    return nullptr;
  }
  for (u32 i = 0; i < subs; i++) {
    table[i].offset = fp[i].offset;
    table[i].slice_bytes = (u64)fp[i].rows * fp[i].row_pitch;
    table[i].row_pitch = fp[i].row_pitch;
    table[i].row_bytes = fp[i].row_bytes;
    table[i].rows = fp[i].rows;
    table[i].depth = fp[i].depth;
  }
  scratch_end(&s);
  if (!gpu_upload_staging(total, 0, &r.staging)) {
    discard_texture_resource(&r);
    return nullptr;
  }
  if (!make_srv(&r)) {
    if (r.staging.dedicated.buffer) gpu_host_buffer_destroy(&r.staging.dedicated);
    discard_texture_resource(&r);
    QN_LOG_ERROR("gpu", "gpu_texture_upload_begin: '%' texture creation failed", label);
    return nullptr;
  }
  r.upload_open = 1;
  r.copy_fence = GPU_OPEN_UPLOAD;
  if (r.memory) gpu_memory_tracker_add((u64)r.image, "texture", GPU_MEMORY_TEXTURE, r.bytes, nullptr, 0);
  if (!r.staging.dedicated.buffer && g_tex.open_count < 64) g_tex.open_positions[g_tex.open_count++] = r.staging.position;
  g_tex.open_uploads++;
  up->texture = gpu_texture_register(&r, GPU_TS_UNDEFINED, 0);
  up->data = r.staging.cpu;
  up->subresource_count = subs;
  up->subresources = table;
  (void)g;
  return up;
}

void gpu_texture_upload_fill(GpuTextureUpload* up, const void* source) {
  const u8* src = (const u8*)source;
  for (u32 i = 0; i < up->subresource_count; i++) {
    const GpuTextureUploadSubresource* s = &up->subresources[i];
    for (u32 z = 0; z < s->depth; z++)
      for (u32 y = 0; y < s->rows; y++)
        memcpy(up->data + s->offset + z * s->slice_bytes + (u64)y * s->row_pitch,
               src + s->src_offset + z * s->src_slice_pitch + (u64)y * s->src_row_pitch, s->row_bytes);
  }
}

static void open_list_drop(u64 position) {
  for (u32 i = 0; i < g_tex.open_count; i++)
    if (g_tex.open_positions[i] == position) {
      g_tex.open_positions[i] = g_tex.open_positions[--g_tex.open_count];
      return;
    }
}

void gpu_texture_upload_end(GpuTextureUpload* up) {
  GpuDevice* g = g_gpu;
  if (!g || !up) return;
  GpuTextureRecord* r = gpu_texture_get(up->texture);
  QN_ASSERT_MSG(r && r->upload_open, "gpu_texture_upload_end: no open upload for this texture");
  u64 bytes = 0;
  for (u32 i = 0; i < up->subresource_count; i++)
    bytes += (u64)up->subresources[i].rows * up->subresources[i].depth * up->subresources[i].row_bytes;
  g_tex.uploaded_bytes += bytes;
  r->upload_open = 0;
  g_tex.open_uploads--;
  if (!r->staging.dedicated.buffer) open_list_drop(r->staging.position);
  VkCommandBuffer list = g->device_lost ? VK_NULL_HANDLE : vk_copy_list();
  if (!list) {
    if (r->staging.dedicated.buffer) gpu_host_buffer_destroy(&r->staging.dedicated);
    r->copy_fence = 0;
    QN_LOG_ERROR("gpu", "gpu_texture_upload_end: no copy list; the texture keeps undefined contents");
    return;
  }
  u32 subs = up->subresource_count;
  ScratchScope s;
  scratch_begin(&s, nullptr, sizeof(GpuFootprint) * subs + 64, sizeof(GpuFootprint) * subs + QN_KB(64));
  GpuFootprint* fp = arena_push_array<GpuFootprint>(s.arena, subs);
  footprints(r->format, r->width, r->height, r->depth, r->is_3d, r->mip_count, r->is_3d ? 1 : r->layer_count, fp);
  record_copies(list, r, r->staging.buffer, r->staging.offset, fp);
  scratch_end(&s);
  r->copy_fence = g->copy_fence_value + 1;
  gpu_texture_set_state_all(r, GPU_TS_COPY_DEST, 0);
  GpuUploadStaging staging = r->staging;
  r->staging = GpuUploadStaging{};
  landing_push(up->texture);
  gpu_upload_track(gpu_texture_handle(up->texture), &staging);
}

// Checks each mip's bytes against the format: a face image needs rows x row bytes.
static b32 ktx_levels_fit(const KtxInfo* k, VkFormat format, u32 faces, const char* caller) {
  u32 block = gpu_format_bc_block_bytes(format);
  u32 texel = gpu_format_texel_bytes(format);
  for (u32 m = 0; m < k->mip_count; m++) {
    const KtxMipLevel* l = &k->mips[m];
    u64 row = block ? (u64)(l->width + 3) / 4 * block : (u64)l->width * texel;
    u64 rows = block ? (l->height + 3) / 4 : l->height;
    u64 need = row * rows;
    u64 padded = ((u64)l->image_size + 3) & ~3ull;
    if (l->image_size < need || l->faces < faces || (u64)padded * faces > l->byte_size) {
      QN_LOG_ERROR("gpu", "%: mip % has % bytes, its % x % texels need %", caller, m, l->image_size, l->width, l->height,
                   need);
      return 0;
    }
  }
  return 1;
}

static b32 ktx_shape_ok(const KtxInfo* k, const char* caller) {
  u32 largest = k->width > k->height ? k->width : k->height;
  u32 levels = 1;
  while (levels < 32 && (largest >> levels)) levels++;
  if (k->width == 0 || k->height == 0 || k->mip_count > levels || k->mip_count > GPU_TEX_MAX_MIPS) {
    QN_LOG_ERROR("gpu", "%: % x % with % mips is not a texture shape", caller, k->width, k->height, k->mip_count);
    return 0;
  }
  return 1;
}

static GpuTextureUpload* upload_begin_ktx(const void* bytes, u32 size, const Allocator* allocator, b32* retry) {
  if (retry) *retry = 0;
  if (!g_gpu) return nullptr;
  ScratchScope s;
  scratch_begin(&s, allocator, QN_KB(4), QN_KB(64));
  Allocator scratch;
  arena_allocator(&scratch, s.arena);
  KtxInfo k = {};
  GpuTextureUpload* up = nullptr;
  if (!ktx_parse((const u8*)bytes, size, &k, &scratch)) {
    QN_LOG_ERROR("gpu", "Failed to parse KTX file");
  } else {
    VkFormat format = gpu_ktx_format_vk(k.gl_internal_format);
    if (format == VK_FORMAT_UNDEFINED) {
      QN_LOG_ERROR("gpu", "Unsupported KTX format: 0x%", fa_hex(k.gl_internal_format));
    } else if (ktx_shape_ok(&k, "gpu_texture_upload_begin") && ktx_levels_fit(&k, format, 1, "gpu_texture_upload_begin")) {
      up = upload_begin(format, k.width, k.height, 1, k.mip_count, 1, 0, 0, "ktx", allocator, retry);
      if (up) {
        u32 block = gpu_format_bc_block_bytes(format);
        u32 texel = gpu_format_texel_bytes(format);
        for (u32 m = 0; m < k.mip_count; m++) {
          GpuTextureUploadSubresource* sr = &up->subresources[m];
          sr->src_offset = (u64)(k.mips[m].data - (const u8*)bytes);
          sr->src_row_pitch = block ? block * max1((k.mips[m].width + 3) / 4) : texel * k.mips[m].width;
          sr->src_slice_pitch = (u64)sr->src_row_pitch * sr->rows;
        }
      }
    }
  }
  scratch_end(&s);
  return up;
}

GpuTextureUpload* gpu_texture_upload_begin(const void* ktx, u32 size, const Allocator* allocator) {
  return upload_begin_ktx(ktx, size, allocator, nullptr);
}

GpuTextureUpload* gpu_texture_upload_begin_try(const void* ktx, u32 size, const Allocator* allocator, b32* retry) {
  b32 flag = 0;
  GpuTextureUpload* up = upload_begin_ktx(ktx, size, allocator, &flag);
  if (retry) *retry = flag;
  return up;
}

GpuTextureUpload* gpu_texture_upload_from_mips(const GpuTextureMipsDesc* d, const Allocator* allocator) {
  const char* label = d->label ? d->label : "(unnamed)";
  if (d->kind == 3) {
    QN_LOG_ERROR("gpu", "gpu_texture_upload_begin: '%' asks for a cube, which only storage textures are", label);
    return nullptr;
  }
  u32 mips = max1(d->mip_count);
  u32 layers = max1(d->depth_or_layers);
  b32 is3d = d->kind == 2;
  u32 texel = gpu_texture_format_bytes(d->format);
  GpuTextureUpload* up = upload_begin(gpu_texture_format_vk(d->format), d->width, d->height, is3d ? layers : 1, mips,
                                      d->kind == 1 ? layers : 1, d->kind == 1, is3d, label, allocator, nullptr);
  if (!up) return nullptr;
  u64 total = 0;
  u32 layer_count = is3d ? 1 : (d->kind == 1 ? layers : 1);
  for (u32 m = 0; m < mips; m++)
    for (u32 j = 0; j < layer_count; j++) {
      GpuTextureUploadSubresource* sr = &up->subresources[m + mips * j];
      sr->src_offset = total;
      sr->src_row_pitch = max1(d->width >> m) * texel;
      sr->src_slice_pitch = (u64)max1(d->height >> m) * sr->src_row_pitch;
      total += sr->src_slice_pitch * (is3d ? max1(layers >> m) : 1);
    }
  return up;
}

GpuTexture gpu_make_texture_mips(const GpuTextureMipsDesc* d) {
  if (!gpu_texture_budget_check("gpu_make_texture_mips", 1)) return GpuTexture{};
  u32 mips = max1(d->mip_count);
  u32 layers = max1(d->depth_or_layers);
  u32 texel = gpu_texture_format_bytes(d->format);
  u64 expected = 0;
  for (u32 i = 0; i < mips; i++) {
    u64 plane = (u64)max1(d->width >> i) * texel * max1(d->height >> i);
    if (d->kind == 2) expected += max1(layers >> i) * plane;
    else if (d->kind == 1 || d->kind == 3) expected += layers * plane;
    else expected += plane;
  }
  g_tex.uploaded_bytes += d->data_size ? d->data_size : expected;
  if (!g_gpu) return GpuTexture{};
  if (!d->data || d->data_size != expected) {
    QN_LOG_ERROR("gpu", "gpu_make_texture_mips: '%' has % bytes, expected %", d->label ? d->label : "(unnamed)",
                 d->data_size, expected);
    return GpuTexture{};
  }
  ScratchScope s;
  scratch_begin(&s, nullptr, QN_KB(16), QN_KB(64));
  Allocator a;
  arena_allocator(&a, s.arena);
  GpuTextureUpload* up = gpu_texture_upload_from_mips(d, &a);
  GpuTexture t = {};
  if (up) {
    gpu_texture_upload_fill(up, d->data);
    t = up->texture;
    gpu_texture_upload_end(up);
  }
  scratch_end(&s);
  return t;
}

// ---- the texture maker ------------------------------------------------------------------------------

GpuTexture gpu_make_texture(const GpuTextureDesc* d) {
  if (!gpu_texture_budget_check("gpu_make_texture", 1)) return GpuTexture{};
  u32 type = d->data_type <= 5 ? d->data_type : 0;
  if (d->data) {
    u64 per = type == 1 || type == 5 ? 4 : type == 2 || type == 3 ? 16 : type == 4 ? 2 : 0;
    g_tex.uploaded_bytes += d->data_size ? d->data_size : (u64)d->width * d->height * per;
  }
  if (!g_gpu) return GpuTexture{};
  switch (type) {
    case 1:
      return gpu_make_texture_vk(d->width, d->height, d->data,
                                          d->srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM);
    case 5: return gpu_make_texture_vk(d->width, d->height, d->data, VK_FORMAT_R8G8B8A8_UNORM);
    case 2:
    case 3: return gpu_make_texture_rgba_float(d->width, d->height, (const f32*)d->data, type == 3);
    case 4: return gpu_make_texture_r16(d->width, d->height, (const u16*)d->data);
    default: break;
  }
  const u8* bytes = (const u8*)d->data;
  if (bytes && d->data_size > 11 && bytes[0] == 0xAB && bytes[1] == 'K' && bytes[2] == 'T' && bytes[3] == 'X') {
    ScratchScope s;
    scratch_begin(&s, nullptr, QN_KB(16), QN_KB(64));
    Allocator a;
    arena_allocator(&a, s.arena);
    GpuTextureUpload* up = gpu_texture_upload_begin(bytes, d->data_size, &a);
    GpuTexture t = {};
    if (up) {
      gpu_texture_upload_fill(up, bytes);
      t = up->texture;
      gpu_texture_upload_end(up);
    }
    scratch_end(&s);
    return t;
  }
  ImageDecodeOptions o = {};
  o.apply_orientation = 0;
  o.flip_vertically = d->flip_y;
  ImageDecodeInfo info = {};
  u8* pixels = bytes ? image_decode_rgba8(bytes, d->data_size, &o, &info) : nullptr;
  if (!pixels) {
    QN_LOG_ERROR("gpu", "Failed to decode texture: %", info.error ? info.error : "no data");
    return GpuTexture{};
  }
  GpuTexture t = gpu_make_texture_vk(info.width, info.height, pixels,
                                              d->srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM);
  image_free(pixels, &info);
  return t;
}

// ---- destruction, queries ----------------------------------------------------------------------------

void gpu_destroy_texture(GpuTexture t) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  GpuTextureRecord* r = gpu_texture_get(t);
  if (!r) {
    QN_LOG_WARN("gpu", "gpu_destroy_texture: invalid texture handle");
    return;
  }
  QN_ASSERT_MSG(!r->upload_open, "gpu_destroy_texture: the texture's upload was begun and never ended");
  if (!r->not_owned) {
    // Every later frame-fence value waits for the copies submitted before it, so a texture whose
    // copy is in flight is released after the copy has landed as well.
    if (r->copy_fence && r->copy_fence != GPU_OPEN_UPLOAD) vk_flush_copy_list();
    gpu_barriers_forget((u64)r->image);
    if (r->view) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->view, VK_NULL_HANDLE});
    for (u32 i = 0; i < r->uav_count; i++)
      if (r->mip_views[i]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->mip_views[i], VK_NULL_HANDLE});
    vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->image, r->memory});
    if (r->placed.pool) gpu_texture_heap_release(&r->placed);
    gpu_release_srv_slot(r->srv_slot);
  }
  gpu_texture_record_free(r);
  handle_array_remove(gpu_textures(), gpu_texture_handle(t));
}

b32 gpu_texture_is_ready(GpuTexture t) {
  GpuTextureRecord* r = gpu_texture_get(t);
  return r && r->copy_fence == 0;
}

u32 gpu_get_texture_srv_index(GpuTexture t) {
  GpuTextureRecord* r = gpu_texture_get(t);
  return r ? r->srv_slot : 0;
}

u32 gpu_get_texture_3d_srv_index(GpuTexture t) {
  GpuTextureRecord* r = gpu_texture_get(t);
  if (r && r->is_3d) return r->srv_slot;
  QN_LOG_ERROR("gpu", "gpu_get_texture_3d_srv_index: not a 3D texture");
  return 0;
}

u32 gpu_get_texture_array_srv_index(GpuTexture t) {
  GpuTextureRecord* r = gpu_texture_get(t);
  if (r && r->is_array && !r->is_3d) return r->srv_slot;
  QN_LOG_ERROR("gpu", "gpu_get_texture_array_srv_index: not a 2D-array texture");
  return 0;
}

b32 gpu_get_texture_info(GpuTexture t, GpuTextureInfo* out) {
  GpuTextureRecord* r = gpu_texture_get(t);
  if (!r || !r->image || !out) return 0;
  out->width = r->width;
  out->height = r->height;
  out->mip_count = r->mip_count;
  out->layer_count = r->layer_count;
  return 1;
}

u32 gpu_get_texture_kind(GpuTexture t) {
  GpuTextureRecord* r = gpu_texture_get(t);
  if (!r) return 0;
  if (r->is_3d) return 2;
  if (r->is_array) return 1;
  if (r->layer_count == 6) return 3;
  return 0;
}

// ---- the frame ------------------------------------------------------------------------------------------

void gpu_textures_frame_begin(VkCommandBuffer list) {
  g_tex.uploaded_bytes = 0;
  u32 taken = 0;
  GpuBarrier batch[16];
  u32 n = 0;
  while (g_tex.landing_count && taken < 512) {
    u64 h = g_tex.landing[0];
    g_tex.landing[0] = g_tex.landing[--g_tex.landing_count];
    taken++;
    GpuTextureRecord* r = gpu_texture_get(gpu_texture_from(h));
    if (!r || r->copy_fence == 0 || r->copy_fence == GPU_OPEN_UPLOAD || r->upload_open) continue;
    GpuBarrier b = {};
    b.type = GPU_BARRIER_TRANSITION;
    b.subresource = GPU_ALL_SUBRESOURCES;
    b.before = r->state;
    b.after = GPU_TS_SHADER_READ;
    b.resource = (u64)r->image;
    b.mips = r->mip_count;
    b.layers = r->layer_count;
    batch[n++] = b;
    gpu_texture_set_state_all(r, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
    r->copy_fence = 0;
    if (n == 16) {
      gpu_record_barriers(list, n, batch);
      n = 0;
    }
  }
  if (n) gpu_record_barriers(list, n, batch);
}

u32 gpu_texture_live_handles(u64* out, u32 capacity) {
  if (!g_tex.ready) return 0;
  u32 n = g_tex.textures.count < capacity ? g_tex.textures.count : capacity;
  for (u32 i = 0; i < n; i++) out[i] = handle_array_handle_at(&g_tex.textures, i);
  return n;
}

void gpu_textures_release_all() {
  if (!g_tex.ready) return;
  HandleArray<GpuTextureRecord>* a = &g_tex.textures;
  for (u32 i = 0; i < a->count; i++) {
    GpuTextureRecord* r = &a->dense[i];
    if (r->not_owned || !r->image) continue;
    if (r->upload_open && r->staging.dedicated.buffer) gpu_host_buffer_destroy(&r->staging.dedicated);
    if (r->view) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->view, VK_NULL_HANDLE});
    for (u32 m = 0; m < r->uav_count; m++)
      if (r->mip_views[m]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->mip_views[m], VK_NULL_HANDLE});
    vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->image, r->memory});
    r->image = VK_NULL_HANDLE;
  }
}

void gpu_textures_shutdown() {
  if (g_tex.ready) {
    HandleArray<GpuTextureRecord>* a = &g_tex.textures;
    for (u32 i = 0; i < a->count; i++) gpu_texture_record_free(&a->dense[i]);
    if (a->block) heap()->free(heap()->context, a->block);
  }
  if (g_tex.landing) heap()->free(heap()->context, g_tex.landing);
  g_tex = GpuTextureState{};
}

// ---- region updates ------------------------------------------------------------------------------------

void gpu_update_texture_region(GpuTexture texture, u32 x, u32 y, u32 width, u32 height, const void* rgba8) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  if (!is_main_thread()) {
    QN_LOG_WARN("gpu", "% can only be called from the main thread", "gpu_update_texture_region");
    return;
  }
  if (rgba8) g_tex.uploaded_bytes += (u64)width * height * 4;
  GpuTextureRecord* r = gpu_texture_get(texture);
  if (!r) {
    QN_LOG_WARN("gpu", "gpu_update_texture_region: invalid texture");
    return;
  }
  if (width == 0 || height == 0) return;
  if ((u64)x + width > r->width || (u64)y + height > r->height) {
    QN_LOG_ERROR("gpu", "gpu_update_texture_region: region %,% %x% out of bounds %x%", x, y, width, height, r->width,
                 r->height);
    return;
  }
  if (!g->in_frame || g->in_pass) {
    QN_LOG_ERROR("gpu", "gpu_update_texture_region: must be called inside a frame, outside a render pass");
    return;
  }
  if (!rgba8 || gpu_format_texel_bytes(r->format) != 4) return;
  u32 pitch = (width * 4 + 255u) & ~255u;
  GpuHostBuffer staging;
  if (gpu_host_buffer_create((u64)pitch * height, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, &staging) != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "gpu_update_texture_region: staging creation failed");
    return;
  }
  for (u32 row = 0; row < height; row++)
    memcpy(staging.mapped + (u64)row * pitch, (const u8*)rgba8 + (u64)row * width * 4, (u64)width * 4);
  gpu_texture_transition(r, GPU_TS_COPY_DEST, GPU_STATE_COPY_DEST);
  VkBufferImageCopy c = {};
  c.bufferRowLength = pitch / 4;
  c.bufferImageHeight = height;
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {(i32)x, (i32)y, 0};
  c.imageExtent = {width, height, 1};
  vkCmdCopyBufferToImage(g->frame_list, staging.buffer, r->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  gpu_texture_transition(r, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
  r->copy_fence = 0;
  vk_release_object(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)staging.buffer, staging.memory});
}

// ---- shading-rate images ----------------------------------------------------------------------------

u32 gpu_shading_rate_caps() { return 0; }

GpuTexture gpu_make_shading_rate_image(const GpuShadingRateImageDesc* d) {
  QN_ASSERT(is_main_thread());
  if (gpu_shading_rate_caps() < 2) {
    QN_LOG_ERROR("gpu", "gpu_make_shading_rate_image: no variable-rate shading tier 2 on this device (gpu_shading_rate_caps)");
    return GpuTexture{};
  }
  if (!d || !d->width || !d->height || !d->pixels) {
    QN_LOG_ERROR("gpu", "gpu_make_shading_rate_image: needs width, height and data; refused");
    return GpuTexture{};
  }
  GpuTexture t = gpu_make_texture_vk(d->width, d->height, d->pixels, VK_FORMAT_R8_UINT);
  GpuTextureRecord* r = gpu_texture_get(t);
  if (r) r->is_shading_rate = 1;
  return t;
}

// ---- storage textures -------------------------------------------------------------------------------

static GpuTexture make_storage(const GpuStorageTextureDesc* d, u32 kind) {
  const char* fail = kind == 3 ? "gpu_make_storage_texture: cube CreateCommittedResource failed"
                               : "gpu_make_storage_texture: CreateCommittedResource failed";
  u32 mips = max1(d->mip_count);
  if (mips > GPU_TEX_MAX_MIPS) {
    QN_LOG_ERROR("gpu", "gpu_make_storage_texture: % mips exceeds the % cap", mips, GPU_TEX_MAX_MIPS);
    return GpuTexture{};
  }
  GpuTextureRecord r = {};
  r.format = gpu_texture_format_vk(d->format);
  r.width = d->width;
  r.height = kind == 3 ? d->width : d->height;
  r.depth = kind == 2 ? max1(d->depth) : 1;
  r.mip_count = mips;
  r.layer_count = kind == 3 ? 6 : kind == 1 ? max1(d->layers) : 1;
  r.is_3d = kind == 2;
  r.is_array = (kind == 1 || kind == 0) && r.layer_count > 1;
  r.is_cube = kind == 3;
  r.samples = 1;
  r.has_uav = 1;
  if (!create_texture_resource(&r, kind == 3, 1)) {
    QN_LOG_ERROR("gpu", "%", fail);
    return GpuTexture{};
  }
  if (!make_srv(&r)) {
    discard_texture_resource(&r);
    QN_LOG_ERROR("gpu", "%", fail);
    return GpuTexture{};
  }
  VkImageViewType uav_type = r.is_3d ? VK_IMAGE_VIEW_TYPE_3D : r.layer_count > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
  for (u32 m = 0; m < mips; m++) {
    r.mip_views[m] = gpu_make_view(r.image, r.format, uav_type, m, 1, 0, r.layer_count);
    r.uav_count = m + 1;
    if (!r.mip_views[m]) {
      gpu_srv_slot_free(r.srv_slot);
      discard_texture_resource(&r);
      QN_LOG_ERROR("gpu", "%", fail);
      return GpuTexture{};
    }
  }
  if (r.memory) gpu_memory_tracker_add((u64)r.image, "texture", GPU_MEMORY_TEXTURE, r.bytes, nullptr, 0);
  GpuTexture t = gpu_texture_register(&r, GPU_TS_UNDEFINED, 0);
  // Storage textures start writable: the first use moves them from undefined to GENERAL.
  GpuTextureRecord* rec = gpu_texture_get(t);
  if (rec) gpu_texture_transition(rec, GPU_TS_STORAGE, 0);
  return t;
}

GpuTexture gpu_make_storage_texture(const GpuStorageTextureDesc* d) {
  if (!g_gpu || !d) return GpuTexture{};
  switch (d->kind) {
    case 0:
    case 1:
    case 3: return make_storage(d, d->kind);
    case 2:
      if (d->depth > 2048) {
        QN_LOG_ERROR("gpu", "gpu_make_storage_texture: depth % exceeds the % limit", d->depth, 2048);
        return GpuTexture{};
      }
      return make_storage(d, 2);
    default:
      QN_LOG_ERROR("gpu", "gpu_make_storage_texture: kind % is not a storage kind", d->kind);
      return GpuTexture{};
  }
}

// ---- cubemaps ----------------------------------------------------------------------------------------

// Six faces (layers) of mips, copied from the given face images.
static GpuTexture make_cube(const char* caller, VkFormat format, u32 edge, u32 mips, const u8* const* face_data,
                            const u32* face_pitch) {
  GpuDevice* g = g_gpu;
  GpuTextureRecord r = {};
  r.format = format;
  r.width = r.height = edge;
  r.depth = 1;
  r.mip_count = mips;
  r.layer_count = 6;
  r.is_cube = 1;
  r.samples = 1;
  char msg[96];
  if (!create_texture_resource(&r, 1, 0)) {
    qn_format(msg, sizeof msg, "%: CreateCommittedResource failed", caller);
    QN_LOG_ERROR("gpu", "%", (const char*)msg);
    return GpuTexture{};
  }
  GpuFootprint fp[6 * GPU_TEX_MAX_MIPS];
  u64 total = footprints(format, edge, edge, 1, 0, mips, 6, fp);
  GpuUploadStaging staging = {};
  VkCommandBuffer list = VK_NULL_HANDLE;
  if (gpu_upload_staging(total, 0, &staging)) list = vk_copy_list();
  if (!list) {
    if (staging.dedicated.buffer) gpu_host_buffer_destroy(&staging.dedicated);
    discard_texture_resource(&r);
    qn_format(msg, sizeof msg, "%: staging buffer creation failed", caller);
    QN_LOG_ERROR("gpu", "%", (const char*)msg);
    return GpuTexture{};
  }
  for (u32 f = 0; f < 6; f++)
    for (u32 m = 0; m < mips; m++) {
      const GpuFootprint* p = &fp[m + mips * f];
      const u8* src = face_data[m * 6 + f];
      for (u32 y = 0; y < p->rows; y++)
        memcpy(staging.cpu + p->offset + (u64)y * p->row_pitch, src + (u64)y * face_pitch[m], p->row_bytes);
    }
  record_copies(list, &r, staging.buffer, staging.offset, fp);
  r.copy_fence = g->copy_fence_value + 1;
  if (!make_srv(&r)) {
    gpu_upload_track(0, &staging);
    discard_texture_resource(&r);
    qn_format(msg, sizeof msg, "%: CreateCommittedResource failed", caller);
    QN_LOG_ERROR("gpu", "%", (const char*)msg);
    return GpuTexture{};
  }
  if (r.memory) gpu_memory_tracker_add((u64)r.image, "texture", GPU_MEMORY_TEXTURE, r.bytes, nullptr, 0);
  GpuTexture t = gpu_texture_register(&r, GPU_TS_COPY_DEST, 0);
  gpu_upload_track(gpu_texture_handle(t), &staging);
  landing_push(t);
  return t;
}

static GpuTexture make_cubemap_ktx(const u8* bytes, u32 size) {
  ScratchScope s;
  scratch_begin(&s, nullptr, QN_KB(4), QN_KB(64));
  Allocator scratch;
  arena_allocator(&scratch, s.arena);
  KtxInfo k = {};
  GpuTexture t = {};
  if (!ktx_parse(bytes, size, &k, &scratch)) {
    QN_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: failed to parse KTX");
  } else if (k.faces != 6) {
    QN_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: num_faces=%, expected 6", k.faces);
  } else {
    VkFormat format = gpu_ktx_format_vk(k.gl_internal_format);
    if (format == VK_FORMAT_UNDEFINED) {
      QN_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: unsupported format 0x%", fa_hex(k.gl_internal_format));
    } else if (k.width != k.height) {
      QN_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: faces of % x % are not square", k.width, k.height);
    } else if (ktx_shape_ok(&k, "gpu_make_cubemap_ktx") && ktx_levels_fit(&k, format, 6, "gpu_make_cubemap_ktx")) {
      const u8* faces[6 * GPU_TEX_MAX_MIPS];
      u32 pitch[GPU_TEX_MAX_MIPS];
      u32 block = gpu_format_bc_block_bytes(format);
      u32 texel = gpu_format_texel_bytes(format);
      for (u32 m = 0; m < k.mip_count; m++) {
        const KtxMipLevel* l = &k.mips[m];
        pitch[m] = block ? block * max1((l->width + 3) / 4) : texel * l->width;
        u32 stride = (l->image_size + 3) & ~3u;
        for (u32 f = 0; f < 6; f++) faces[m * 6 + f] = l->data + (u64)f * stride;
      }
      t = make_cube("gpu_make_cubemap_ktx", format, k.width, k.mip_count, faces, pitch);
    }
  }
  scratch_end(&s);
  return t;
}

GpuTexture gpu_make_cubemap(const GpuCubemapDesc* d) {
  if (!gpu_texture_budget_check("gpu_make_cubemap", 1)) return GpuTexture{};
  if (d->data) {
    u64 per = d->data_type == 1 ? 4 : d->data_type == 2 || d->data_type == 3 ? 16 : d->data_type == 4 ? 2 : 0;
    g_tex.uploaded_bytes += d->data_size ? d->data_size : 6ull * d->size * d->size * per;
  }
  if (!g_gpu) return GpuTexture{};
  if (d->data_type == 0) return d->data ? make_cubemap_ktx((const u8*)d->data, d->data_size) : GpuTexture{};
  if (d->data_type != 1) {
    QN_LOG_ERROR("gpu", "gpu_make_cubemap: unsupported data_type %", d->data_type);
    return GpuTexture{};
  }
  u64 face = (u64)d->size * d->size * 4;
  if (!d->data || d->size == 0 || (d->data_size && d->data_size < face * 6)) {
    QN_LOG_ERROR("gpu", "gpu_make_cubemap_rgba8: % bytes for six faces of edge %", d->data_size, d->size);
    return GpuTexture{};
  }
  const u8* faces[6];
  for (u32 f = 0; f < 6; f++) faces[f] = (const u8*)d->data + f * face;
  u32 pitch = d->size * 4;
  return make_cube("gpu_make_cubemap_rgba8", d->srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM, d->size, 1,
                   faces, &pitch);
}

// ---- test-only read-back ----------------------------------------------------------------------------

b32 gpu_debug_read_back_texture(GpuTexture texture, u32 mip, u32 layer, void* out, u64 out_size) {
  GpuDevice* g = g_gpu;
  GpuTextureRecord* r = gpu_texture_get(texture);
  if (!g || !r || g->device_lost || mip >= r->mip_count || layer >= r->layer_count || r->samples > 1) return 0;
  u32 texel = gpu_format_texel_bytes(r->format);
  u32 w = max1(r->width >> mip), h = max1(r->height >> mip), d = r->is_3d ? max1(r->depth >> mip) : 1;
  u64 bytes = (u64)w * h * d * texel;
  if (!texel || out_size < bytes) return 0;
  vk_flush_copy_list();
  vk_flush_out_of_frame(GpuObject{});
  GpuHostBuffer hb;
  if (gpu_host_buffer_create(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 1, &hb) != VK_SUCCESS) return 0;
  GpuCmdAllocator* a = vk_acquire_allocator(GPU_QUEUE_DIRECT);
  b32 ok = 0;
  if (a) {
    VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(a->list, &begin);
    u32 sub = mip + r->mip_count * layer;
    u32 state = r->states[sub];
    b32 depth = r->depth_aspect;
    GpuStateInfo from = gpu_state_info(state, depth);
    VkImageAspectFlags aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    VkImageMemoryBarrier2 b = vk_image_barrier(r->image, aspect, from.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    b.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    b.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
    b.subresourceRange = {aspect, mip, 1, r->is_3d ? 0 : layer, 1};
    vk_record_image_barriers(a->list, &b, 1);
    VkBufferImageCopy c = {};
    c.imageSubresource = {aspect, mip, r->is_3d ? 0 : layer, 1};
    c.imageExtent = {w, h, d};
    vkCmdCopyImageToBuffer(a->list, r->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, hb.buffer, 1, &c);
    b.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    b.srcAccessMask = 0;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    b.newLayout = from.layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_GENERAL : from.layout;
    VkBufferMemoryBarrier2 hbb = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
    hbb.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    hbb.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    hbb.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    hbb.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    hbb.srcQueueFamilyIndex = hbb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    hbb.buffer = hb.buffer;
    hbb.size = VK_WHOLE_SIZE;
    VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &b;
    dep.bufferMemoryBarrierCount = 1;
    dep.pBufferMemoryBarriers = &hbb;
    vkCmdPipelineBarrier2(a->list, &dep);
    vkEndCommandBuffer(a->list);
    u64 value = vk_submit_direct(a->list);
    ok = vkl_wait_timeline(g->device, g->frame_fence, value, (u64)vk_wait_deadline_ms() * 1000000ull) == VK_SUCCESS;
    vk_release_allocator(a);
    // An undefined subresource was moved to GENERAL by the read.
    if (state == GPU_TS_UNDEFINED) r->states[sub] = GPU_TS_STORAGE;
  }
  if (ok) {
    if (!hb.coherent) {
      VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = hb.memory;
      range.size = VK_WHOLE_SIZE;
      vkInvalidateMappedMemoryRanges(g->device, 1, &range);
    }
    memcpy(out, hb.mapped, bytes);
  }
  gpu_host_buffer_destroy(&hb);
  return ok;
}
