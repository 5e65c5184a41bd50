// XR render targets over runtime swapchain images: each image is named by a texture record of
// its own (the runtime owns the image), the frame's acquired image becomes attachment 0, and at
// frame end the images go back to the attachment layouts the runtime hands them over in.
#include <string.h>

#include "engine/gpu/gpu_texture_internal.h"
#include "engine/xr/xr.h"
#include "lib/thread_context.h"

// Wraps XR swapchain images into one render target and gives the XR module a table of GPU calls.
// gpu_xr_make_render_target checks the images, gives each a texture record and an attachment view,
// and inserts a target bound to image 0. Within a frame, gpu_xr_image_acquired rebinds the target
// to the acquired image and lists it in g_xr_frame; gpu_xr_release_transitions must follow,
// returning the listed images to their attachment states and emptying the list.
// gpu_xr_release_render_target undoes the wrapping and drops the target from that list.
VkImage gpu_render_target_make_depth(VkFormat format, u32 w, u32 h, u32 layers, VkDeviceMemory* memory, u64* bytes);
VkFormat gpu_render_target_depth_vk(u32 depth_format);

#define GPU_XR_TARGETS 8u

// Targets whose images were acquired in the current frame, packed in the first g_xr_frame_count
// entries. Handles are kept rather than record pointers, so an entry that no longer resolves can
// be skipped.
static GpuRenderTarget g_xr_frame[GPU_XR_TARGETS];
static u32 g_xr_frame_count;

GpuXrGraphicsBinding gpu_xr_graphics_binding() {
  GpuDevice* g = g_gpu;
  // Only a device the runtime made has a binding a session may use.
  if (!g || !g->xr_binding) return GpuXrGraphicsBinding{};
  GpuXrGraphicsBinding b = {};
  b.type = 3;
  b.queue_family = g->queue_family;
  b.queue_index = 0;
  b.instance = (u64)g->instance;
  b.physical = (u64)g->physical;
  b.device = (u64)g->device;
  return b;
}

u32 gpu_xr_swapchain_vk_format(u32 texture_format) { return (u32)gpu_texture_format_vk(texture_format); }

void gpu_assert_main_thread(u32) { QN_ASSERT(is_main_thread()); }

b32 gpu_xr_set_density_maps(GpuRenderTarget, const void*) {
  QN_LOG_ERROR("gpu", "gpu_xr_set_density_maps: fragment density maps are not supported here");
  return 0;
}

b32 gpu_xr_images_pending() { return g_xr_frame_count != 0; }

// Makes the sampling view, shader slot and texture record for one image. The size and view_count
// come from r and must be set first. An error sets *failed and nothing clears it, so the caller
// can wrap every image and test once at the end.
static GpuTexture wrap(GpuRenderTargetRecord* r, VkImage image, VkFormat format, b32 depth, u32 state, b32* failed) {
  GpuTextureRecord t = {};
  t.image = image;
  t.format = format;
  t.depth_aspect = depth ? (gpu_aspect_of(format) & VK_IMAGE_ASPECT_STENCIL_BIT ? 2 : 1) : 0;
  t.width = r->width;
  t.height = r->height;
  t.depth = 1;
  t.mip_count = 1;
  t.layer_count = r->view_count;
  t.is_array = r->view_count > 1;
  t.samples = 1;
  // Set for the target's own depth image too; gpu_xr_release_render_target destroys that image
  // itself.
  t.not_owned = 1;
  t.attachment = depth ? GPU_RT_DEPTH_ATTACHMENT : 0;
  qn_format(t.label, sizeof t.label, "xr_view");
  VkImageViewType type = r->view_count > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
  t.view = gpu_make_view(image, format, type, 0, 1, 0, r->view_count);
  if (!t.view) {
    *failed = 1;
  } else {
    t.srv_slot = gpu_alloc_srv_slot();
    gpu_write_srv_slot(t.srv_slot, t.view);
  }
  GpuTexture out = gpu_texture_register(&t, state, 0);
  if (!out.gen) {
    *failed = 1;
    // No record exists to lead unwrap to the view and slot, so they are given back here. A slot
    // was taken only if the view was made.
    if (t.view) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)t.view, VK_NULL_HANDLE});
    if (t.view) gpu_release_srv_slot(t.srv_slot);
  }
  return out;
}

// Undoes wrap for a registered texture and leaves the image alone. A handle that no longer
// resolves is ignored, and the view and slot are read from the record before it is unregistered.
static void unwrap(GpuTexture t) {
  GpuTextureRecord* r = gpu_texture_get(t);
  if (!r) return;
  if (r->view) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->view, VK_NULL_HANDLE});
  if (r->view) gpu_release_srv_slot(r->srv_slot);
  gpu_texture_unregister(t);
}

// Also cleans up a half-built record after a failed gpu_xr_make_render_target, which is why each
// view is tested before release. For runtime images only the views and records made over them go,
// never the images.
void gpu_xr_release_render_target(GpuRenderTargetRecord* r) {
  for (u32 i = 0; i < r->xr_color_count; i++) {
    unwrap(r->xr_color_textures[i]);
    if (r->xr_color_views[i]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->xr_color_views[i], VK_NULL_HANDLE});
  }
  for (u32 i = 0; i < r->xr_depth_count; i++) {
    unwrap(r->xr_depth_textures[i]);
    if (r->xr_depth_views[i]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->xr_depth_views[i], VK_NULL_HANDLE});
  }
  // With runtime depth images, depth, depth_view and depth_texture merely alias one entry of the
  // xr_depth arrays, already released above. Only without them does the target own its depth.
  if (!r->xr_depth_count) {
    // The target's own depth surface: its texture record, views, slot and image.
    GpuTextureRecord* t = gpu_texture_get(r->depth_texture);
    if (t) {
      if (t->view) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)t->view, VK_NULL_HANDLE});
      if (t->view) gpu_release_srv_slot(t->srv_slot);
      gpu_texture_unregister(r->depth_texture);
    }
    if (r->depth_view) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->depth_view, VK_NULL_HANDLE});
    if (r->depth) {
      gpu_barriers_forget((u64)r->depth);
      vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->depth, r->depth_memory});
    }
  }
  r->xr_color_count = r->xr_depth_count = 0;
  r->depth = VK_NULL_HANDLE;
  r->depth_view = VK_NULL_HANDLE;
  r->color[0] = VK_NULL_HANDLE;
  // Swap-removes the target: with A, B, C listed, removing A leaves C, B. One match is enough
  // because gpu_xr_image_acquired asserts that a target is listed once. The handle must still
  // resolve to r here for the match to work.
  for (u32 i = 0; i < g_xr_frame_count; i++)
    if (gpu_render_target_get(g_xr_frame[i]) == r) g_xr_frame[i] = g_xr_frame[--g_xr_frame_count];
}

// Makes images (colour, depth) the target's attachment 0 and depth.
static void bind_images(GpuRenderTargetRecord* r, u32 c, u32 d) {
  GpuTextureRecord* t = gpu_texture_get(r->xr_color_textures[c]);
  r->color[0] = t ? t->image : VK_NULL_HANDLE;
  r->color_views[0][0] = r->xr_color_views[c];
  r->color_textures[0] = r->xr_color_textures[c];
  r->color_state[0] = GPU_TS_RENDER_TARGET;
  r->color_slots[0] = t ? t->srv_slot : 0;
  // The tracked state is set and no transition is requested, because the runtime hands its images
  // over already in the attachment layout.
  if (t) gpu_texture_set_state_all(t, GPU_TS_RENDER_TARGET, 0);
  if (r->xr_depth_count) {
    GpuTextureRecord* z = gpu_texture_get(r->xr_depth_textures[d]);
    r->depth = z ? z->image : VK_NULL_HANDLE;
    r->depth_view = r->xr_depth_views[d];
    r->depth_texture = r->xr_depth_textures[d];
    r->depth_state = GPU_TS_DEPTH_WRITE;
    if (z) gpu_texture_set_state_all(z, GPU_TS_DEPTH_WRITE, 0);
  }
}

// Returns a zero handle on refusal or failure. The record is built on the stack and inserted last,
// so a failed build never appears in the target table.
GpuRenderTarget gpu_xr_make_render_target(const GpuXrImage* colors, u32 color_count, u32 color_format, const GpuXrImage* depths,
                                          u32 depth_count, u32 depth_format) {
  QN_ASSERT(is_main_thread());
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost || !colors || color_count == 0) return GpuRenderTarget{};
  if (color_count > GPU_XR_TARGETS || depth_count > GPU_XR_TARGETS || (depth_count && !depths)) {
    QN_LOG_ERROR("gpu", "gpu_xr_make_render_target: % colour / % depth images (supported 1..%); refused", color_count,
                 depth_count, GPU_XR_TARGETS);
    return GpuRenderTarget{};
  }
  u32 views = colors[0].layers < 2 ? 1 : colors[0].layers;
  if (views > gpu_max_view_count()) {
    QN_LOG_ERROR("gpu", "gpu_xr_make_render_target: % layers, the device renders % views; refused", views,
                 gpu_max_view_count());
    return GpuRenderTarget{};
  }
  // One index runs through both arrays: with 3 colour and 3 depth images, i = 4 is depths[1]. All
  // shapes must match because any colour image may be paired with any depth image under the one
  // width, height and view_count in the record.
  for (u32 i = 0; i < color_count + depth_count; i++) {
    const GpuXrImage* im = i < color_count ? &colors[i] : &depths[i - color_count];
    if (!im->image || im->width != colors[0].width || im->height != colors[0].height || im->layers != colors[0].layers) {
      QN_LOG_ERROR("gpu", "gpu_xr_make_render_target: image % differs from the first colour image's shape; refused", i);
      return GpuRenderTarget{};
    }
  }
  GpuRenderTargetRecord r = {};
  qn_format(r.name, sizeof r.name, "xr_view");
  r.width = colors[0].width;
  r.height = colors[0].height;
  r.color_count = 1;
  r.mip_count = 1;
  r.sample_count = 1;
  r.view_count = views;
  r.formats[0] = color_format;
  r.vk_formats[0] = gpu_texture_format_vk(color_format);
  r.depth_format = depth_format;
  r.vk_depth = gpu_render_target_depth_vk(depth_format);
  r.has_depth = 1;
  r.not_zeroed = 1;
  r.xr_external = 1;
  r.xr_color_count = color_count;
  r.xr_depth_count = depth_count;
  b32 failed = 0;
  VkImageViewType type = views > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
  if (!depth_count) {
    u64 bytes = 0;
    r.depth = gpu_render_target_make_depth(r.vk_depth, r.width, r.height, views, &r.depth_memory, &bytes);
    if (!r.depth) {
      QN_LOG_ERROR("gpu", "gpu_xr_make_render_target: the depth surface could not be made");
      return GpuRenderTarget{};
    }
    gpu_memory_tracker_add((u64)r.depth, "xr_view", GPU_MEMORY_RENDER_TARGET, bytes, nullptr, 0);
    r.depth_view = gpu_make_view(r.depth, r.vk_depth, type, 0, 1, 0, views);
    if (!r.depth_view) failed = 1;
    // A new Vulkan image starts with undefined contents and layout, unlike the runtime images
    // below, which are registered in their attachment states.
    r.depth_texture = wrap(&r, r.depth, r.vk_depth, 1, GPU_TS_UNDEFINED, &failed);
    r.depth_state = GPU_TS_UNDEFINED;
  }
  // Each image gets two views: the one inside wrap is for the shader slot, the one made here for
  // the attachment. A failure doesn't stop the loop; the cleanup below copes with null views.
  for (u32 i = 0; i < color_count; i++) {
    VkImage image = (VkImage)colors[i].image;
    r.xr_color_textures[i] = wrap(&r, image, r.vk_formats[0], 0, GPU_TS_RENDER_TARGET, &failed);
    r.xr_color_views[i] = gpu_make_view(image, r.vk_formats[0], type, 0, 1, 0, views);
    if (!r.xr_color_views[i]) failed = 1;
  }
  for (u32 i = 0; i < depth_count; i++) {
    VkImage image = (VkImage)depths[i].image;
    r.xr_depth_textures[i] = wrap(&r, image, r.vk_depth, 1, GPU_TS_DEPTH_WRITE, &failed);
    r.xr_depth_views[i] = gpu_make_view(image, r.vk_depth, type, 0, 1, 0, views);
    if (!r.xr_depth_views[i]) failed = 1;
  }
  if (failed) {
    gpu_xr_release_render_target(&r);
    return GpuRenderTarget{};
  }
  // Image 0 is bound so the record has its attachments filled in before the first acquire; it
  // isn't listed in g_xr_frame.
  bind_images(&r, 0, 0);
  r.never_initialised = depth_count ? 0 : 1u << 8;
  GpuRenderTarget h = gpu_render_target_insert(&r);
  GpuRenderTargetRecord* rec = gpu_render_target_get(h);
  // The owner handle exists only after the insert, so the textures registered by wrap get it now.
  // From here the stored record is used, not the local r.
  u64 owner = gpu_render_target_handle(h);
  for (u32 i = 0; i < color_count; i++) gpu_texture_get(rec->xr_color_textures[i])->render_target = owner;
  for (u32 i = 0; i < depth_count; i++) gpu_texture_get(rec->xr_depth_textures[i])->render_target = owner;
  if (!depth_count) gpu_texture_get(rec->depth_texture)->render_target = owner;
  return h;
}

// Call inside an open frame, once per target. Bad indices are logged and leave the target bound as
// it was; depth_index is not used if the target has its own depth.
void gpu_xr_image_acquired(GpuRenderTarget target, u32 color_index, u32 depth_index) {
  QN_ASSERT(is_main_thread());
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return;
  GpuRenderTargetRecord* r = gpu_render_target_get(target);
  if (!r || !r->xr_external) {
    QN_LOG_ERROR("gpu", "gpu_xr_image_acquired: not an XR render target");
    return;
  }
  if (color_index >= r->xr_color_count || (r->xr_depth_count && depth_index >= r->xr_depth_count)) {
    QN_LOG_ERROR("gpu", "gpu_xr_image_acquired: image % / % out of % / %; refused", color_index, depth_index,
                 r->xr_color_count, r->xr_depth_count);
    return;
  }
  QN_ASSERT_MSG(g->in_frame, "gpu_xr_image_acquired: the release transition is recorded in this frame");
  for (u32 i = 0; i < g_xr_frame_count; i++)
    QN_ASSERT_MSG(gpu_render_target_handle(g_xr_frame[i]) != gpu_render_target_handle(target),
                  "gpu_xr_image_acquired: the target already holds this frame's images");
  QN_ASSERT_MSG(g_xr_frame_count < GPU_XR_TARGETS, "gpu_xr_image_acquired: more than % XR targets in one frame",
                GPU_XR_TARGETS);
  g_xr_frame[g_xr_frame_count++] = target;
  bind_images(r, color_index, depth_index);
}

// Requests the transitions in one barrier batch. The target's own depth is left out, since it is
// not a runtime image. A second call in the same frame finds an empty list and does nothing.
void gpu_xr_release_transitions() {
  if (!g_xr_frame_count) return;
  gpu_barrier_batch_open();
  for (u32 i = 0; i < g_xr_frame_count; i++) {
    GpuRenderTargetRecord* r = gpu_render_target_get(g_xr_frame[i]);
    if (!r) continue;
    GpuTextureRecord* c = gpu_texture_get(r->color_textures[0]);
    if (c) gpu_texture_transition(c, GPU_TS_RENDER_TARGET, GPU_STATE_RENDER_TARGET);
    r->color_state[0] = GPU_TS_RENDER_TARGET;
    if (r->xr_depth_count) {
      GpuTextureRecord* z = gpu_texture_get(r->depth_texture);
      if (z) gpu_texture_transition(z, GPU_TS_DEPTH_WRITE, GPU_STATE_DEPTH_WRITE);
      r->depth_state = GPU_TS_DEPTH_WRITE;
    }
  }
  gpu_barrier_batch_flush();
  g_xr_frame_count = 0;
}

// ---- the services XR calls -------------------------------------------------------------------

static u64 target_bits(GpuRenderTarget t) { return (u64)t.gen << 32 | t.idx; }
// Inverse of target_bits: the generation sits in the high 32 bits and the index in the low ones,
// so generation 3, index 5 travels as 0x300000005. A zero handle becomes 0.
static GpuRenderTarget target_of(u64 bits) { return GpuRenderTarget{(u32)bits, (u32)(bits >> 32)}; }

static u64 xr_make_target(const char* name, u32 width, u32 height, u32 views, b32 depth) {
  GpuRenderTargetDesc d = {};
  d.name = name;
  d.width = width;
  d.height = height;
  d.color_count = 1;
  d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
  d.sample_count = 1;
  d.view_count = views;
  if (depth) {
    d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    d.needs_depth = 1;
    d.depth_output = 1;
  }
  return target_bits(gpu_make_render_target(&d));
}

static u64 xr_make_xr_target(const XrGpuImage* colors, u32 color_count, const XrGpuImage* depths, u32 depth_count) {
  // The casts below read one struct as the other, so the fields must also agree in order and type,
  // not just in total size.
  static_assert(sizeof(XrGpuImage) == sizeof(GpuXrImage), "the XR image record");
  return target_bits(gpu_xr_make_render_target((const GpuXrImage*)colors, color_count, GPU_TEXTURE_FORMAT_RGBA8_SRGB,
                                               (const GpuXrImage*)depths, depth_count, GPU_DEPTH_FORMAT_D32_FLOAT));
}

static void xr_destroy_target(u64 target) { gpu_destroy_render_target(target_of(target)); }
static void xr_image_acquired(u64 target, u32 color, u32 depth) { gpu_xr_image_acquired(target_of(target), color, depth); }

static b32 xr_graphics_binding(u64* instance, u64* physical, u64* device, u32* family, u32* index) {
  GpuXrGraphicsBinding b = gpu_xr_graphics_binding();
  if (b.type != 3) return 0;
  *instance = b.instance;
  *physical = b.physical;
  *device = b.device;
  *family = b.queue_family;
  *index = b.queue_index;
  return 1;
}

// Must name the same format that xr_make_xr_target passes, since the views over the swapchain's
// images are made in that one.
static u32 xr_color_format() { return gpu_xr_swapchain_vk_format(GPU_TEXTURE_FORMAT_RGBA8_SRGB); }
static u32 xr_depth_format() { return (u32)VK_FORMAT_D32_SFLOAT; }

// The runtime may name the adapter it requires by another handle later: the UUIDs compare.
static b32 xr_device_uuid(u64 physical, u8 out[16]) {
  if (!physical) return 0;
  VkPhysicalDeviceIDProperties id = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
  VkPhysicalDeviceProperties2 p = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id};
  vkGetPhysicalDeviceProperties2((VkPhysicalDevice)physical, &p);
  memcpy(out, id.deviceUUID, 16);
  return 1;
}

void gpu_xr_services_install() {
  // Static because XR is given a pointer to the table. The entries are positional and must follow
  // the member order of XrGpuServices.
  static const XrGpuServices k_services = {xr_make_target,     xr_make_xr_target,   xr_destroy_target,
                                           gpu_wait_idle,      gpu_max_view_count,  xr_image_acquired,
                                           gpu_xr_images_pending, gpu_assert_main_thread, xr_graphics_binding,
                                           xr_color_format,    xr_depth_format,     xr_device_uuid};
  xr_gpu_services_set(&k_services);
}
