// Sampled textures on Vulkan: the texture record array, the records' images, views and bindless
// slots, destruction and queries, and the frame begin that makes landed copies shader-readable.
// Formats, the makers, uploads, storage textures and the read-back live in the gpu_texture_*.cpp
// files beside.
#include <string.h>

#include "engine/gpu/gpu_texture_state_internal.h"

// Keeps the state the texture functions share: the record array, the list of textures whose copies
// are to land, and the frame's uploaded bytes. A record gets its image and memory first, then a
// view with a bindless slot, and gpu_texture_register turns it into a handle. Handles pushed on
// the landing list are drained by gpu_textures_frame_begin, which makes the images shader-readable
// and clears their copy_fence. At teardown gpu_textures_release_all has to run before
// gpu_textures_shutdown, which frees records but no images.
GpuTextureState g_tex;

// Dereferences g_gpu, so each path that allocates or frees here needs a live device, shutdown
// included.
static Allocator* heap() { return &g_gpu->heap_allocator; }

// The array is set up on the first call that finds a device; before that the caller gets the
// address of an array that is not initialised. The last argument exceeds max_textures: with 16384
// textures and 64 render targets it is 16384 + 1024 + 1024 = 18432.
HandleArray<GpuTextureRecord>* gpu_textures() {
  if (!g_tex.ready && g_gpu) {
    handle_array_init(&g_tex.textures, heap(), 8, g_gpu->max_textures + 16u * g_gpu->max_render_targets + 1024u);
    g_tex.ready = 1;
  }
  return &g_tex.textures;
}

// The generation fills the upper 32 bits and the index the lower: gen 3, idx 5 gives
// 0x0000000300000005. gpu_texture_from must mirror this split.
u64 gpu_texture_handle(GpuTexture t) { return (u64)t.gen << 32 | t.idx; }
GpuTexture gpu_texture_from(u64 h) { return GpuTexture{(u32)h, (u32)(h >> 32)}; }

// Unlike gpu_textures this never sets the array up, so a lookup before the first registration
// gives null.
GpuTextureRecord* gpu_texture_get(GpuTexture t) {
  if (!g_gpu || !g_tex.ready) return nullptr;
  return handle_array_get(&g_tex.textures, gpu_texture_handle(t));
}

u32 gpu_texture_count() { return g_tex.ready ? g_tex.textures.count : 0; }
u64 gpu_frame_uploaded_bytes() { return g_tex.uploaded_bytes; }

// ---- records ------------------------------------------------------------------------------------------

b32 gpu_texture_budget_check(const char* name, u32 count) {
  // Only checks and logs; gpu_texture_register does not call it, so a maker has to ask first.
  // Reaching the limit exactly passes: with a max of 16384, 16380 live plus 4 is accepted, plus 5
  // is refused.
  u32 max = g_gpu ? g_gpu->max_textures : 16384u;
  u32 live = gpu_texture_count();
  if (live + count <= max) return 1;
  QN_LOG_ERROR("gpu", "%: % textures live of %; raise QnAppConfig.max_textures", name, live, max);
  return 0;
}

// Depth slices of a 3D texture are not counted: Vulkan tracks layouts per mip and layer.
static u32 subresources(const GpuTextureRecord* t) { return t->mip_count * t->layer_count; }

// Writes the per-subresource arrays and the whole-texture values together so that they agree. Both
// arrays must already hold mip_count * layer_count entries.
void gpu_texture_set_state_all(GpuTextureRecord* t, u32 state, u32 use) {
  for (u32 i = 0; i < subresources(t); i++) {
    t->states[i] = state;
    t->uses[i] = use;
  }
  t->state = state;
  t->use = use;
}

static void release_objects(GpuTextureRecord* r);

// Takes over an owned record's objects even on failure: if the state arrays cannot be allocated,
// they are released here and the caller must not release them again. An image marked not_owned
// stays with its caller.
GpuTexture gpu_texture_register(GpuTextureRecord* r, u32 state, u32 use) {
  // A zero count would make the state block empty and the view ranges invalid, so it is raised to
  // 1 first.
  if (r->mip_count == 0) r->mip_count = 1;
  if (r->layer_count == 0) r->layer_count = 1;
  u32 n = subresources(r);
  // One block serves both arrays: 10 mips by 6 layers make 60 subresources, so 120 u32 or 480
  // bytes, and uses starts at entry 60.
  r->states = (u32*)heap()->alloc(heap()->context, sizeof(u32) * n * 2, 8, 1);
  if (!r->states) {
    QN_LOG_ERROR("gpu", "gpu_texture_register: '%': the GPU heap has no room for the states of % subresources",
                 r->label[0] ? (const char*)r->label : "unnamed", n);
    if (!r->not_owned) release_objects(r);
    return GpuTexture{};
  }
  r->uses = r->states + n;
  gpu_texture_set_state_all(r, state, use);
  return gpu_texture_from(handle_array_add(gpu_textures(), *r));
}

// Frees only states, because uses points into the same block. Image, view and slot are untouched;
// attached objects go through vk_release_object, since frames may still use them.
void gpu_texture_record_free(GpuTextureRecord* r) {
  if (r->states) heap()->free(heap()->context, r->states);
  r->states = r->uses = nullptr;
  for (u32 i = 0; i < r->attached_count; i++) vk_release_object(r->attached[i]);
  r->attached_count = 0;
}

// Drops the record but leaves image, view and bindless slot alone; gpu_destroy_texture is the call
// that releases those as well.
void gpu_texture_unregister(GpuTexture t) {
  GpuTextureRecord* r = gpu_texture_get(t);
  if (!r) return;
  gpu_texture_record_free(r);
  handle_array_remove(gpu_textures(), gpu_texture_handle(t));
}

// The destination must have room for 48 bytes; a null label becomes empty text, which the log in
// gpu_texture_register shows as "unnamed".
void gpu_texture_copy_label(char* out, const char* label) {
  qn_format(out, 48, "%", label ? label : "");
}

VkImageView gpu_make_view(VkImage image, VkFormat format, VkImageViewType type, u32 first_mip, u32 mips, u32 first_layer,
                          u32 layers) {
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = image;
  vi.viewType = type;
  vi.format = format;
  VkImageAspectFlags aspect = gpu_aspect_of(format);
  // A view that shaders sample may name only one aspect, so a combined depth-stencil format is
  // reduced to depth.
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
  // The layout the image must have when a shader samples it, not necessarily the one it has now;
  // for copied textures gpu_textures_frame_begin records that transition.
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

// The order matters: a cube has six layers and would become a 2D array if the layer test came
// first. is_array keeps an array of one layer an array view.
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
  // Vulkan allows a 3D image only one array layer; its slices are in extent.depth instead.
  ii.arrayLayers = is3d ? 1 : layers;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (storage) ii.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (cube) ii.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  u32 families[2] = {g->queue_family, g->copy_family};
  // With a separate copy family, concurrent sharing lets both queues use the image without
  // ownership transfers. Otherwise the zeroed struct leaves it exclusive.
  if (g->copy_family != g->queue_family) {
    ii.sharingMode = VK_SHARING_MODE_CONCURRENT;
    ii.queueFamilyIndexCount = 2;
    ii.pQueueFamilyIndices = families;
  }
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (ii.format == VK_FORMAT_UNDEFINED || w == 0 || h == 0) return VK_NULL_HANDLE;
  VkImageFormatProperties fp;
  // Creating an image beyond the driver's limits is invalid use, not an error the call must
  // report, so the format, usage and sizes are checked beforehand.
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
b32 gpu_texture_create_resource(GpuTextureRecord* r, b32 cube, b32 storage) {
  // Format, size, mip and layer counts must be set in the record before this call.
  r->image = create_image(r->format, r->width, r->height, r->depth, r->is_3d, r->mip_count, r->layer_count, cube, storage);
  if (!r->image) return 0;
  b32 ok = storage ? gpu_texture_bind_memory(r->image, r->format, r->width, r->height, r->depth, r->is_3d, 2, &r->placed,
                                             &r->memory, &r->bytes)  // sample count 2 keeps storage out of heaps
                   : gpu_texture_bind_memory(r->image, r->format, r->width, r->height, r->depth, r->is_3d, 1, &r->placed,
                                             &r->memory, &r->bytes);
  if (!ok) {
    // Destroyed at once rather than deferred: no command can have used the image yet.
    vkDestroyImage(g_gpu->device, r->image, nullptr);
    r->image = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

// Releases what gpu_texture_create_resource and the view made, now (nothing used it yet).
void gpu_texture_discard_resource(GpuTextureRecord* r) {
  GpuDevice* g = g_gpu;
  // Views go before the image and the image before its memory. The bindless slot is not given back
  // here, which suits a record whose gpu_texture_make_srv failed, as that takes no slot.
  if (r->view) vkDestroyImageView(g->device, r->view, nullptr);
  for (u32 i = 0; i < r->uav_count; i++)
    if (r->mip_views[i]) vkDestroyImageView(g->device, r->mip_views[i], nullptr);
  if (r->image) vkDestroyImage(g->device, r->image, nullptr);
  if (r->memory) {
    // The tracker entry is keyed by the image handle, so it is removed while r->image still holds
    // it.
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
b32 gpu_texture_make_srv(GpuTextureRecord* r) {
  // The slot is taken only once the view exists, so a failure leaves no slot to return.
  r->view = gpu_make_view(r->image, r->format, view_type_of(r), 0, r->mip_count, 0, r->is_3d ? 1 : r->layer_count);
  if (!r->view) return 0;
  r->srv_slot = gpu_alloc_srv_slot();
  gpu_write_srv_slot(r->srv_slot, r->view);
  return 1;
}

// Stores handles rather than record pointers, so a texture destroyed while it waits is simply
// passed over later.
b32 gpu_texture_landing_push(GpuTexture t) {
  if (g_tex.landing_count == g_tex.landing_capacity) {
    // Capacity goes 64, 128, 256 and so on. The list pointer is replaced only after the realloc
    // succeeded, so a failure keeps the entries already queued.
    u32 cap = g_tex.landing_capacity ? g_tex.landing_capacity * 2 : 64;
    u64* grown = (u64*)heap()->realloc(heap()->context, g_tex.landing, sizeof(u64) * cap, 0);
    if (!grown) {
      QN_LOG_ERROR("gpu", "textures: the GPU heap has no room for a landing list of % copies", cap);
      return 0;
    }
    g_tex.landing = grown;
    g_tex.landing_capacity = cap;
  }
  g_tex.landing[g_tex.landing_count++] = gpu_texture_handle(t);
  return 1;
}

// ---- destruction, queries ----------------------------------------------------------------------------

// Releases an owned record's image, views, heap range and bindless slot after the frames that use them.
static void release_objects(GpuTextureRecord* r) {
  // Every later frame-fence value waits for the copies submitted before it, so a texture whose
  // copy is in flight is released after the copy has landed as well.
  if (r->copy_fence && r->copy_fence != GPU_OPEN_UPLOAD) vk_flush_copy_list();
  gpu_barriers_forget((u64)r->image);
  if (r->view) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->view, VK_NULL_HANDLE});
  for (u32 i = 0; i < r->uav_count; i++)
    if (r->mip_views[i]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->mip_views[i], VK_NULL_HANDLE});
  // The memory travels with the image so both are freed together; the views above pass a null
  // handle because they own none.
  vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->image, r->memory});
  if (r->placed.pool) gpu_texture_heap_release(&r->placed);
  gpu_release_srv_slot(r->srv_slot);
}

void gpu_destroy_texture(GpuTexture t) {
  GpuDevice* g = g_gpu;
  if (!g) return;
  GpuTextureRecord* r = gpu_texture_get(t);
  if (!r) {
    QN_LOG_WARN("gpu", "gpu_destroy_texture: invalid texture handle");
    return;
  }
  QN_ASSERT_MSG(!r->upload_open, "gpu_destroy_texture: the texture's upload was begun and never ended");
  // The record is removed last, since r points into the array and the two calls before the removal
  // still read it.
  if (!r->not_owned) release_objects(r);
  gpu_texture_record_free(r);
  handle_array_remove(gpu_textures(), gpu_texture_handle(t));
}

// Turns true when gpu_textures_frame_begin clears copy_fence, not at the moment the GPU finishes
// the copy. A texture with no copy pending is ready at once.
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
  // Tests is_array, not the layer count: a texture with several layers but no is_array is refused,
  // although its view is a 2D array.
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

// 0 stands for plain 2D and also for an invalid handle, 1 for an array, 2 for 3D, 3 for six
// layers. An array of six layers gives 1, because is_array is tested first.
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
  // Takes at most 512 entries a frame: of 600 queued, 88 wait for the next one.
  while (g_tex.landing_count && taken < 512) {
    u64 h = g_tex.landing[0];
    // The last entry fills the gap, so order is not kept: A, B, C, D are taken as A, D, C, B.
    g_tex.landing[0] = g_tex.landing[--g_tex.landing_count];
    taken++;
    GpuTextureRecord* r = gpu_texture_get(gpu_texture_from(h));
    // Skipped entries leave the list for good. A handle queued twice is transitioned once, as its
    // second entry finds copy_fence at 0.
    if (!r || r->copy_fence == 0 || r->copy_fence == GPU_OPEN_UPLOAD || r->upload_open) continue;
    GpuBarrier b = {};
    b.type = GPU_BARRIER_TRANSITION;
    b.subresource = GPU_ALL_SUBRESOURCES;
    // Has to be read before gpu_texture_set_state_all overwrites it. One state stands for the
    // whole image, since the barrier covers all subresources.
    b.before = r->state;
    b.after = GPU_TS_SHADER_READ;
    b.resource = (u64)r->image;
    b.mips = r->mip_count;
    b.layers = r->layer_count;
    batch[n++] = b;
    gpu_texture_set_state_all(r, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
    r->copy_fence = 0;
    // Flushes when the batch array is full: 40 textures go out as 16, 16 and, after the loop, 8.
    if (n == 16) {
      gpu_record_barriers(list, n, batch);
      n = 0;
    }
  }
  if (n) gpu_record_barriers(list, n, batch);
}

// Returns how many handles were written; those beyond capacity are left out, and gpu_texture_count
// tells the full number.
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
    // An upload that was begun and never ended still holds its own staging buffer, a case
    // gpu_destroy_texture asserts against.
    if (r->upload_open && r->staging.dedicated.buffer) gpu_host_buffer_destroy(&r->staging.dedicated);
    if (r->view) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->view, VK_NULL_HANDLE});
    for (u32 m = 0; m < r->uav_count; m++)
      if (r->mip_views[m]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->mip_views[m], VK_NULL_HANDLE});
    vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->image, r->memory});
    // Marks the record as done, so a second call passes over it. The record itself stays in the
    // array for gpu_textures_shutdown.
    r->image = VK_NULL_HANDLE;
  }
}

void gpu_textures_shutdown() {
  if (g_tex.ready) {
    HandleArray<GpuTextureRecord>* a = &g_tex.textures;
    // Still hands attached objects to vk_release_object, so this must run before the device's
    // deferred releases are finally drained.
    for (u32 i = 0; i < a->count; i++) gpu_texture_record_free(&a->dense[i]);
    if (a->block) heap()->free(heap()->context, a->block);
  }
  if (g_tex.landing) heap()->free(heap()->context, g_tex.landing);
  // Clears ready and the freed pointers, so gpu_textures can set the array up afresh for a later
  // device.
  g_tex = GpuTextureState{};
}
