// Render targets: colour attachments (1 to 8) and an optional depth buffer of one size, mip count,
// sample count and view count (layers for multiview). Multisampled targets carry single-sampled
// resolve images that the targets' texture handles name. Resizes and sample-count changes remake
// the images in place; the handles stay.
#include <string.h>

#include "engine/gpu/gpu_texture_internal.h"

// Zero-initialised, so `ready` and `sample_mask` both start at 0. The pool and the mask are each
// filled in on first use, and gpu_render_targets_shutdown() puts the whole struct back to this
// state.
struct GpuRenderTargetState {
  HandleArray<GpuRenderTargetRecord> targets;
  u32 ready;
  u32 sample_mask;  // 0 until asked
};
static GpuRenderTargetState g_rt;

static Allocator* heap() { return &g_gpu->heap_allocator; }

// Builds the pool on first use, because both its allocator and its upper limit come from the
// device. While there is no device, `ready` stays 0 and a later call tries again.
static HandleArray<GpuRenderTargetRecord>* targets() {
  if (!g_rt.ready && g_gpu) {
    handle_array_init(&g_rt.targets, heap(), 8, g_gpu->max_render_targets);
    g_rt.ready = 1;
  }
  return &g_rt.targets;
}

// Generation in the high 32 bits, index in the low 32: gen 2, idx 5 gives 0x0000000200000005. The
// cast has to come before the shift, since shifting a 32-bit value by 32 is undefined. The
// creating functions split the value the same way.
u64 gpu_render_target_handle(GpuRenderTarget t) { return (u64)t.gen << 32 | t.idx; }

// The `ready` test lets a lookup made before any target exists return null without building the
// pool.
GpuRenderTargetRecord* gpu_render_target_get(GpuRenderTarget t) {
  if (!g_gpu || !g_rt.ready) return nullptr;
  return handle_array_get(&g_rt.targets, gpu_render_target_handle(t));
}

u32 gpu_render_target_count() { return g_rt.ready ? g_rt.targets.count : 0; }

// 0 and 1 both mean a plain single-view target and pass whatever the limit is. With a limit of 2,
// a request for 2 passes, while 3 is logged and returns 0.
b32 gpu_check_view_count(u32 views, const char* caller, const char* name) {
  u32 max = gpu_max_view_count();
  if (views <= 1 || views <= max) return 1;
  QN_LOG_ERROR("gpu", "%: '%' asks for % views, gpu_max_view_count() is %; refused", caller, name ? name : "", views, max);
  return 0;
}

// Returns a bit mask in which each bit's value is the sample count itself, as in
// VkSampleCountFlagBits. Only counts that both the colour and the depth format support are kept,
// since a target may use both together. Without a device the answer is 1 and is not cached, so the
// real query still happens later.
u32 gpu_supported_sample_counts() {
  GpuDevice* g = g_gpu;
  if (!g) return 1;
  if (g_rt.sample_mask) return g_rt.sample_mask;
  VkImageFormatProperties colour = {}, depth = {};
  vkGetPhysicalDeviceImageFormatProperties(g->physical, VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_IMAGE_TYPE_2D,
                                           VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &colour);
  vkGetPhysicalDeviceImageFormatProperties(g->physical, VK_FORMAT_D32_SFLOAT, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                           VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, &depth);
  // Bit 1 is set from the start, so a computed mask is never 0 and 0 can go on meaning "not asked
  // yet". With colour counts 1, 2, 4 and 8 (15) and depth counts 1 and 4 (5), the mask becomes 5.
  u32 mask = 1;
  for (u32 c = 2; c <= 32; c *= 2)
    if ((colour.sampleCounts & c) && (depth.sampleCounts & c)) mask |= c;
  g_rt.sample_mask = mask;
  return mask;
}

// Rounds down to a supported count. With mask 5, a request for 8 gives 4 and a request for 3 gives
// 1, because 2 is not in the mask. A request for 0 also gives 1. Callers compare the result with
// the request to find out whether a count is supported exactly.
u32 gpu_clamp_sample_count(u32 count) {
  u32 mask = gpu_supported_sample_counts();
  for (u32 c = 32; c >= 2; c /= 2)
    if (c <= count && (mask & c)) return c;
  return 1;
}

// The cast is enough because Vulkan's flag values equal the counts they stand for. It holds for
// single powers of two only.
static VkSampleCountFlagBits samples_of(u32 n) { return (VkSampleCountFlagBits)n; }

// Returns a bound device-local image, or null. `*bytes` is written on success only, so callers
// must test the image before using the size.
static VkImage make_image(VkFormat format, u32 w, u32 h, u32 mips, u32 layers, u32 samples, VkImageUsageFlags usage,
                          VkDeviceMemory* memory, u64* bytes) {
  GpuDevice* g = g_gpu;
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, 1};
  ii.mipLevels = mips;
  ii.arrayLayers = layers;
  ii.samples = samples_of(samples);
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageFormatProperties fp;
  // Breaking these limits is invalid API use in Vulkan, which vkCreateImage need not report as an
  // error, so they are checked first. The limits depend on format and usage together, which is why
  // the query takes the same `usage` as the image. A zero width or height ends here too.
  if (w == 0 || h == 0 ||
      vkGetPhysicalDeviceImageFormatProperties(g->physical, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0, &fp) !=
          VK_SUCCESS ||
      w > fp.maxExtent.width || h > fp.maxExtent.height || mips > fp.maxMipLevels || layers > fp.maxArrayLayers ||
      !(fp.sampleCounts & samples))
    return VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  if (vkl_note(vkCreateImage(g->device, &ii, nullptr, &image)) != VK_SUCCESS) return VK_NULL_HANDLE;
  // The image has not been used by any GPU work yet, so it can be destroyed at once and need not
  // wait for the frame fence.
  if (vk_alloc_bind(image, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, memory) != VK_SUCCESS) {
    vkDestroyImage(g->device, image, nullptr);
    return VK_NULL_HANDLE;
  }
  VkMemoryRequirements req;
  // The driver's size is what gets reported for memory tracking. It can be larger than width times
  // height times texel size because of alignment and padding.
  vkGetImageMemoryRequirements(g->device, image, &req);
  *bytes = req.size;
  return image;
}

// Returns a format the device can use as a depth attachment, so the result may differ from the one
// asked for. Code that creates views or images must use this result and not map the engine's
// format again.
static VkFormat depth_vk(u32 depth_format) {
  VkFormat f = gpu_depth_format_vk(depth_format);
  VkFormatProperties p;
  vkGetPhysicalDeviceFormatProperties(g_gpu->physical, f, &p);
  // D24S8 falls back to the 32-bit format that still has stencil; other formats fall back to plain
  // D32. Vulkan guarantees attachment support for at least one of D24S8 and D32S8, so the first
  // fallback needs no second query.
  if (!(p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
    f = f == VK_FORMAT_D24_UNORM_S8_UINT ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT;
  return f;
}

// Queues every image, view and slot of the target for release at the frame fence.
static void release_resources(GpuRenderTargetRecord* r) {
  // Walks every possible attachment and not just `color_count`, testing each handle. That lets it
  // clean up a record that make_resources() left half built, and since the fields are cleared
  // afterwards, a second call on the same record releases nothing twice.
  for (u32 i = 0; i < GPU_RT_MAX_COLORS; i++) {
    for (u32 m = 0; m < GPU_TEX_MAX_MIPS; m++)
      if (r->color_views[i][m]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->color_views[i][m], VK_NULL_HANDLE});
    if (r->resolve_views[i]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->resolve_views[i], VK_NULL_HANDLE});
    if (r->sample_views[i]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->sample_views[i], VK_NULL_HANDLE});
    if (r->color[i]) {
      // Tracking is dropped by handle value before the image goes. A driver may give a later image
      // the same value, which would then inherit the old image's state.
      gpu_barriers_forget((u64)r->color[i]);
      vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->color[i], r->color_memory[i]});
    }
    if (r->resolve[i]) {
      gpu_barriers_forget((u64)r->resolve[i]);
      vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->resolve[i], r->resolve_memory[i]});
    }
    // Slot 0 stands for "no slot" throughout the record.
    if (r->color_slots[i]) gpu_release_srv_slot(r->color_slots[i]);
    memset(r->color_views[i], 0, sizeof r->color_views[i]);
    r->resolve_views[i] = r->sample_views[i] = VK_NULL_HANDLE;
    r->color[i] = r->resolve[i] = VK_NULL_HANDLE;
    r->color_memory[i] = r->resolve_memory[i] = VK_NULL_HANDLE;
    r->color_slots[i] = 0;
  }
  VkImageView views[3] = {r->depth_view, r->depth_resolve_view, r->depth_sample_view};
  for (VkImageView v : views)
    if (v) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)v, VK_NULL_HANDLE});
  if (r->depth) {
    gpu_barriers_forget((u64)r->depth);
    vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->depth, r->depth_memory});
  }
  if (r->depth_resolve) {
    gpu_barriers_forget((u64)r->depth_resolve);
    vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->depth_resolve, r->depth_resolve_memory});
  }
  if (r->depth_slot) gpu_release_srv_slot(r->depth_slot);
  // Tile surfaces come from gpu_make_tile_surface(), not from make_resources(), but they share the
  // target's size and sample count. A remake therefore drops them here, and they must be requested
  // again afterwards.
  for (u32 i = 0; i < 2; i++) {
    if (r->tile_view[i]) vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->tile_view[i], VK_NULL_HANDLE});
    if (r->tile_image[i]) {
      gpu_barriers_forget((u64)r->tile_image[i]);
      vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->tile_image[i], r->tile_memory[i]});
    }
    r->tile_image[i] = VK_NULL_HANDLE;
    r->tile_memory[i] = VK_NULL_HANDLE;
    r->tile_view[i] = VK_NULL_HANDLE;
  }
  r->depth_view = r->depth_resolve_view = r->depth_sample_view = VK_NULL_HANDLE;
  r->depth = r->depth_resolve = VK_NULL_HANDLE;
  r->depth_memory = r->depth_resolve_memory = VK_NULL_HANDLE;
  r->depth_slot = 0;
}

static void track(VkImage image, const char* name, u64 bytes) {
  if (image) gpu_memory_tracker_add((u64)image, name, GPU_MEMORY_RENDER_TARGET, bytes, nullptr, 0);
}

// Creates the images, views and slots of the record; on failure releases what it made.
static b32 make_resources(GpuRenderTargetRecord* r, const char* caller) {
  const char* name = r->name[0] ? r->name : "render_target";
  const VkImageUsageFlags colour_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // A depth-only target can be copied into (a shadow atlas restored from its cache).
  const VkImageUsageFlags depth_usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                        (r->depth_only ? VK_IMAGE_USAGE_TRANSFER_DST_BIT : 0);
  b32 msaa = r->sample_count > 1;
  u32 layers = r->view_count;
  // The view type follows the view count, so a shader must declare an array texture for a
  // multiview target and a plain 2D one otherwise.
  VkImageViewType type = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
  u64 bytes = 0;
  if (!r->depth_only) {
    for (u32 i = 0; i < r->color_count; i++) {
      // With `external_resolve` the multisampled image is only rendered to, so it loses the
      // sampled usage, and the steps below give it no resolve image, sample view or slot.
      r->color[i] = make_image(r->vk_formats[i], r->width, r->height, r->mip_count, layers, r->sample_count,
                               r->external_resolve ? colour_usage & ~VK_IMAGE_USAGE_SAMPLED_BIT : colour_usage,
                               &r->color_memory[i], &bytes);
      if (!r->color[i]) {
        QN_LOG_ERROR("gpu", "%: color texture % creation failed", caller, i);
        goto fail;
      }
      track(r->color[i], name, bytes);
      // An attachment view may cover one mip level only, so each level gets its own view, spanning
      // all layers.
      for (u32 m = 0; m < r->mip_count; m++)
        r->color_views[i][m] = gpu_make_view(r->color[i], r->vk_formats[i], type, m, 1, 0, layers);
      if (msaa && !r->external_resolve) {
        r->resolve[i] = make_image(r->vk_formats[i], r->width, r->height, 1, layers, 1, colour_usage, &r->resolve_memory[i],
                                   &bytes);
        if (!r->resolve[i]) {
          QN_LOG_ERROR("gpu", "%: resolve texture % creation failed", caller, i);
          goto fail;
        }
        track(r->resolve[i], name, bytes);
        r->resolve_views[i] = gpu_make_view(r->resolve[i], r->vk_formats[i], type, 0, 1, 0, layers);
      }
      if (!r->external_resolve) {
        // Shaders read the resolve image when multisampled and the colour image itself otherwise.
        // A 4-mip single-sampled target ends up with four attachment views and one 4-level sample
        // view; a 4-sample target has one attachment view, one resolve view and a sample view of
        // the resolve.
        VkImage sampled = msaa ? r->resolve[i] : r->color[i];
        r->sample_views[i] = gpu_make_view(sampled, r->vk_formats[i], type, 0, msaa ? 1 : r->mip_count, 0, layers);
        r->color_slots[i] = gpu_alloc_srv_slot();
        gpu_write_srv_slot(r->color_slots[i], r->sample_views[i]);
      }
      r->color_state[i] = GPU_TS_UNDEFINED;
      r->resolve_state[i] = GPU_TS_UNDEFINED;
    }
  }
  if (r->has_depth) {
    r->depth = make_image(r->vk_depth, r->width, r->height, 1, layers, r->sample_count,
                          r->external_resolve ? depth_usage & ~VK_IMAGE_USAGE_SAMPLED_BIT : depth_usage, &r->depth_memory,
                          &bytes);
    if (!r->depth) {
      QN_LOG_ERROR("gpu", "%: depth texture creation failed", caller);
      goto fail;
    }
    track(r->depth, name, bytes);
    r->depth_view = gpu_make_view(r->depth, r->vk_depth, type, 0, 1, 0, layers);
    // A depth-only target gets no resolve image even when multisampled, so the sample view made
    // below then names the depth image itself.
    if (msaa && !r->depth_only && !r->external_resolve) {
      r->depth_resolve = make_image(r->vk_depth, r->width, r->height, 1, layers, 1, depth_usage, &r->depth_resolve_memory, &bytes);
      if (!r->depth_resolve) {
        QN_LOG_ERROR("gpu", "%: depth resolve texture creation failed", caller);
        goto fail;
      }
      track(r->depth_resolve, name, bytes);
      r->depth_resolve_view = gpu_make_view(r->depth_resolve, r->vk_depth, type, 0, 1, 0, layers);
    }
    if (!r->external_resolve) {
      VkImage sampled = r->depth_resolve ? r->depth_resolve : r->depth;
      r->depth_sample_view = gpu_make_view(sampled, r->vk_depth, type, 0, 1, 0, layers);
      r->depth_slot = gpu_alloc_srv_slot();
      gpu_write_srv_slot(r->depth_slot, r->depth_sample_view);
    }
    r->depth_state = GPU_TS_UNDEFINED;
    r->depth_resolve_state = GPU_TS_UNDEFINED;
  }
  if (r->not_zeroed) {
    // One bit per colour attachment, with depth at bit 8, just above the eight possible colours.
    // Three colours give 0x7, and depth makes it 0x107. An `external_resolve` target has one
    // colour plus depth, so 0x101. It is set again on each remake because the new images have
    // undefined contents.
    r->never_initialised = r->depth_only ? 0 : (1u << r->color_count) - 1;
    if (r->has_depth) r->never_initialised |= 1u << 8;
    if (r->external_resolve) r->never_initialised = 1u | 1u << 8;
  }
  return 1;
fail:
  release_resources(r);
  return 0;
}

// The texture record of an attachment, pointing at the image shaders read.
static void fill_texture(GpuRenderTargetRecord* r, GpuTextureRecord* t, u32 attachment) {
  b32 depth = attachment == GPU_RT_DEPTH_ATTACHMENT;
  b32 msaa = r->sample_count > 1;
  // Must pick the same images as the sample views in make_resources(); the texture's image and
  // view would disagree otherwise.
  t->image = depth ? (r->depth_resolve ? r->depth_resolve : r->depth) : (msaa ? r->resolve[attachment] : r->color[attachment]);
  t->view = depth ? r->depth_sample_view : r->sample_views[attachment];
  t->srv_slot = depth ? r->depth_slot : r->color_slots[attachment];
  t->format = depth ? r->vk_depth : r->vk_formats[attachment];
  // 0 for colour, 1 for depth without stencil, 2 for depth with stencil. It is taken from the
  // Vulkan format actually in use, after any fallback.
  t->depth_aspect = depth ? (gpu_aspect_of(r->vk_depth) & VK_IMAGE_ASPECT_STENCIL_BIT ? 2 : 1) : 0;
  t->width = r->width;
  t->height = r->height;
  t->depth = 1;
  // Resolve and depth images are always made with one mip, whatever the colour image has.
  t->mip_count = depth || msaa ? 1 : r->mip_count;
  t->layer_count = r->view_count;
  t->is_array = r->view_count > 1;
  t->samples = 1;
  // The target owns the image, view and slot and releases them through release_resources(); this
  // record only refers to them.
  t->not_owned = 1;
  t->copy_fence = 0;
  t->attachment = attachment;
  qn_format(t->label, sizeof t->label, "%", r->name);
}

GpuRenderTarget gpu_make_render_target(const GpuRenderTargetDesc* d) {
  const char* name = d->name ? d->name : "";
  if (d->depth_output && (d->depth_only || d->transient || !d->needs_depth)) {
    QN_LOG_ERROR("gpu",
                 "gpu_make_render_target '%': depth_output needs a stored depth (needs_depth, not transient or depth_only); refused",
                 name);
    return GpuRenderTarget{};
  }
  u32 views = d->view_count < 2 ? 1 : d->view_count;
  // A count of 0 means one colour, for a depth-only target too. `color_count` in the record is set
  // to 0 for those later.
  u32 colours = d->color_count ? d->color_count : 1;
  if (!gpu_check_view_count(views, "gpu_make_render_target", name)) return GpuRenderTarget{};
  // One texture record per colour plus one for depth is checked before anything is created. The
  // depth record is counted even if the target turns out to have none.
  if (!gpu_texture_budget_check("gpu_make_render_target", colours + 1)) return GpuRenderTarget{};
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return GpuRenderTarget{};
  // The format loop below writes `colours` entries into fixed-size arrays, so this check has to
  // stay ahead of it.
  if (colours > GPU_RT_MAX_COLORS) {
    QN_LOG_ERROR("gpu", "gpu_make_render_target '%': % colour attachments, at most %; refused", name, colours, GPU_RT_MAX_COLORS);
    return GpuRenderTarget{};
  }
  GpuRenderTargetRecord r = {};
  qn_format(r.name, sizeof r.name, "%", d->name ? d->name : "unnamed");
  r.width = d->width;
  r.height = d->height;
  r.color_count = d->depth_only ? 0 : colours;
  r.sample_count = d->sample_count ? d->sample_count : 1;
  r.mip_count = d->mip_levels ? d->mip_levels : 1;
  // Vulkan allows only one mip level in a multisampled image, so the mips give way and the sample
  // count stays.
  if (r.sample_count > 1 && r.mip_count > 1) {
    QN_LOG_WARN("gpu", "gpu_make_render_target: mip_levels > 1 not supported with MSAA, forcing mip_levels = 1");
    r.mip_count = 1;
  }
  if (r.mip_count > GPU_TEX_MAX_MIPS) r.mip_count = GPU_TEX_MAX_MIPS;
  r.view_count = views;
  r.depth_only = d->depth_only;
  r.transient = d->transient;
  r.depth_output = d->depth_output;
  r.not_zeroed = d->not_zeroed;
  r.has_depth = d->depth_only || d->needs_depth || d->external_resolve;
  r.depth_format = d->depth_format;
  r.vk_depth = depth_vk(d->depth_format);
  memcpy(r.clear_color, d->clear_color, sizeof r.clear_color);
  r.per_attachment_clear = d->per_attachment_clear;
  memcpy(r.clear_colors, d->clear_colors, sizeof r.clear_colors);
  for (u32 i = 0; i < colours; i++) {
    r.formats[i] = d->color_formats[i];
    r.vk_formats[i] = gpu_texture_format_vk(d->color_formats[i]);
  }
  if (d->external_resolve) {
    if (!d->transient || r.sample_count < 2 || colours != 1 || r.mip_count != 1 || d->depth_only) {
      QN_LOG_ERROR("gpu", "gpu_make_render_target: external_resolve needs transient, sample_count > 1, one colour and one mip; refused");
      return GpuRenderTarget{};
    }
    // These flags must be set before make_resources(), which reads `external_resolve` and
    // `not_zeroed` to choose usages, skip the sampled objects and fill `never_initialised`.
    r.external_resolve = r.transient = r.not_zeroed = 1;
  }
  // An unsupported count is refused, not rounded. A request for 3 clamps to 2 or 1, differs from
  // the request and fails.
  if (r.sample_count > 1 && gpu_clamp_sample_count(r.sample_count) != r.sample_count) {
    QN_LOG_ERROR("gpu", "gpu_make_render_target '%': % samples are not supported; refused", name, r.sample_count);
    return GpuRenderTarget{};
  }
  // The images are built into a local record first, so a failure here leaves the pool untouched
  // and has already released what it made.
  if (!make_resources(&r, r.external_resolve ? "gpu_make_render_target" : r.name)) return GpuRenderTarget{};
  u64 h = handle_array_add(targets(), r);
  GpuRenderTarget handle = {(u32)h, (u32)(h >> 32)};
  // From here on the pool's record is the one to change. The texture handles written below must
  // land there, not in the local `r`.
  GpuRenderTargetRecord* rec = gpu_render_target_get(handle);
  b32 registered = 1;
  if (!rec->external_resolve) {
    for (u32 i = 0; i < rec->color_count; i++) {
      GpuTextureRecord t = {};
      fill_texture(rec, &t, i);
      t.render_target = h;
      rec->color_textures[i] = gpu_texture_register(&t, GPU_TS_UNDEFINED, 0);
      // A generation of 0 marks a failed registration. The loop carries on after one, and the
      // check after it undoes everything through gpu_destroy_render_target(), which skips handles
      // whose generation is 0.
      registered &= rec->color_textures[i].gen != 0;
    }
    if (rec->has_depth) {
      GpuTextureRecord t = {};
      fill_texture(rec, &t, GPU_RT_DEPTH_ATTACHMENT);
      t.render_target = h;
      rec->depth_texture = gpu_texture_register(&t, GPU_TS_UNDEFINED, 0);
      registered &= rec->depth_texture.gen != 0;
    }
  }
  if (!registered) {
    gpu_destroy_render_target(handle);
    return GpuRenderTarget{};
  }
  return handle;
}

// Re-points a registered texture at the remade images (same handle).
static void refresh_texture(GpuRenderTargetRecord* r, GpuTexture t, u32 attachment) {
  GpuTextureRecord* rec = gpu_texture_get(t);
  if (!rec) return;
  // The state and use arrays and the owning target belong to the registered texture, not to its
  // images, so they are carried across the refill. The states are then reset to undefined, because
  // the new images have no contents or layout yet.
  u32* states = rec->states;
  u32* uses = rec->uses;
  u64 owner = rec->render_target;
  fill_texture(r, rec, attachment);
  rec->render_target = owner;
  rec->states = states;
  rec->uses = uses;
  gpu_texture_set_state_all(rec, GPU_TS_UNDEFINED, 0);
  // After a failed remake the handle still resolves, but it names no image, view or slot, so
  // nothing keeps pointing at the released ones.
  if (r->broken) {
    rec->image = VK_NULL_HANDLE;
    rec->view = VK_NULL_HANDLE;
    rec->srv_slot = 0;
  }
}

// Releases before it creates, yet the release is only queued, so old and new images can take up
// memory together until the frame fence. On failure the target keeps its handle and new settings
// and is marked broken.
static void remake(GpuRenderTargetRecord* r, const char* caller) {
  release_resources(r);
  r->broken = !make_resources(r, caller);
  for (u32 i = 0; i < r->color_count && !r->external_resolve; i++) refresh_texture(r, r->color_textures[i], i);
  if (r->has_depth && !r->external_resolve) refresh_texture(r, r->depth_texture, GPU_RT_DEPTH_ATTACHMENT);
}

void gpu_resize_render_target(GpuRenderTarget t, u32 width, u32 height) {
  if (!g_gpu) return;
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  if (!r) {
    QN_LOG_WARN("gpu", "gpu_resize_render_target: invalid render target handle");
    return;
  }
  if (r->xr_external) {
    QN_LOG_ERROR("gpu", "gpu_resize_render_target: '%' wraps runtime swapchain images; remake it with the swapchain; refused",
                 (const char*)r->name);
    return;
  }
  if (r->external_resolve) {
    QN_LOG_ERROR("gpu", "gpu_resize_render_target: '%' is external_resolve: remade at the new size, not resized; refused",
                 (const char*)r->name);
    return;
  }
  // A broken target is let through even at its current size, so calling again with the same size
  // retries a failed remake.
  if (r->width == width && r->height == height && !r->broken) return;
  // A zero size is stored as given; make_image() then refuses it and the target is broken until a
  // later resize succeeds.
  r->width = width;
  r->height = height;
  remake(r, "gpu_resize_render_target");
}

b32 gpu_set_render_target_sample_count(GpuRenderTarget t, u32 count) {
  if (!g_gpu) return 0;
  if (count == 0) count = 1;
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  if (!r) {
    QN_LOG_ERROR("gpu", "gpu_set_render_target_sample_count: invalid render target handle");
    return 0;
  }
  u32 clamped = gpu_clamp_sample_count(count);
  // Unlike gpu_clamp_sample_count(), this never settles for a lower count. If 8 is asked for and
  // the device clamps it to 4, the call returns 0 and the target is unchanged.
  if (r->xr_external || r->external_resolve || (count > 1 && r->mip_count > 1) || clamped != count) {
    QN_LOG_ERROR("gpu", "gpu_set_render_target_sample_count: '%' can't take % samples (xr_external %, external_resolve %, mips %, device supports %); refused",
                 (const char*)r->name, count, r->xr_external, r->external_resolve, r->mip_count, clamped);
    return 0;
  }
  // The remake swaps out images that the open pass may be rendering to. This comes before the
  // equal-count test, so even a call that would change nothing is refused inside a pass.
  if (g_gpu->in_pass) {
    QN_LOG_ERROR("gpu", "gpu_set_render_target_sample_count: '%' inside a pass; refused", (const char*)r->name);
    return 0;
  }
  if (count == r->sample_count) return 1;
  r->sample_count = count;
  remake(r, "gpu_set_render_target_sample_count");
  return 1;
}

void gpu_destroy_render_target(GpuRenderTarget t) {
  if (!g_gpu) return;
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  if (!r) {
    QN_LOG_WARN("gpu", "gpu_destroy_render_target: invalid render target handle");
    return;
  }
  // Images of an `xr_external` target belong to the runtime's swapchain, so the XR code releases
  // the record in place of release_resources().
  if (r->xr_external) {
    gpu_xr_release_render_target(r);
    handle_array_remove(targets(), gpu_render_target_handle(t));
    return;
  }
  // `r` points into the pool, so the record is removed last, once its images and texture handles
  // have been dealt with.
  release_resources(r);
  for (u32 i = 0; i < GPU_RT_MAX_COLORS; i++)
    if (r->color_textures[i].gen) gpu_texture_unregister(r->color_textures[i]);
  if (r->depth_texture.gen) gpu_texture_unregister(r->depth_texture);
  handle_array_remove(targets(), gpu_render_target_handle(t));
}

GpuTexture gpu_get_render_target_texture(GpuRenderTarget t, u32 attachment) {
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  // Depth-only targets have a `color_count` of 0, so every attachment index gives an empty handle
  // for them.
  if (!r || r->broken || attachment >= r->color_count) return GpuTexture{};
  return r->color_textures[attachment];
}

GpuTexture gpu_get_render_target_depth(GpuRenderTarget t) {
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  if (!r || r->broken) return GpuTexture{};
  if (r->transient) {
    QN_LOG_ERROR("gpu", "gpu_get_render_target_depth: the target is transient, its depth exists only inside passes; refused");
    return GpuTexture{};
  }
  return r->depth_texture;
}

void gpu_get_render_target_size(GpuRenderTarget t, u32 attachment, f32* width, f32* height) {
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  // A depth-only target has no colours but still answers for attachment 0. Anything else out of
  // range, or a dead handle, writes 0. Either output pointer may be null.
  b32 ok = r && (attachment < r->color_count || (r->depth_only && attachment == 0));
  if (width) *width = ok ? (f32)r->width : 0.0f;
  if (height) *height = ok ? (f32)r->height : 0.0f;
}

u32 gpu_get_render_target_format(GpuRenderTarget t, u32 attachment) {
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  return r && attachment < r->color_count ? r->formats[attachment] : 0;
}

GpuRenderTargetInfo gpu_get_render_target_info(GpuRenderTarget t) {
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  if (!r) return GpuRenderTargetInfo{};
  // The last value follows the registered depth texture and not `has_depth`. An `external_resolve`
  // target made here has a depth attachment but no depth texture, so it reports 0.
  return GpuRenderTargetInfo{r->sample_count ? r->sample_count : 1, r->view_count ? r->view_count : 1, r->depth_texture.gen != 0};
}

u32 gpu_get_render_target_srv_index(GpuRenderTarget t) {
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  if (!r || r->broken) return 0;
  // Only the first colour's slot is given. The result is 0 for a dead or broken target and for an
  // `external_resolve` one, which never gets a slot.
  return r->depth_only ? r->depth_slot : r->color_slots[0];
}

GpuTexture gpu_make_target_copy_texture(GpuRenderTarget t, u32 width, u32 height) {
  if (!g_gpu) return GpuTexture{};
  // An empty handle is a valid request here and gives an RGBA8 sRGB texture. Otherwise the format
  // is that of the target's first colour, while the size is always the caller's.
  if (t.gen == 0) return gpu_make_texture_vk(width, height, nullptr, VK_FORMAT_R8G8B8A8_SRGB);
  GpuRenderTargetRecord* r = gpu_render_target_get(t);
  if (!r || r->depth_only) {
    QN_LOG_ERROR("gpu", "gpu_make_target_copy_texture: invalid or depth-only render target");
    return GpuTexture{};
  }
  return gpu_make_texture_vk(width, height, nullptr, r->vk_formats[0]);
}

u32 gpu_render_target_live_handles(u64* out, u32 capacity) {
  if (!g_rt.ready) return 0;
  // Writes at most `capacity` handles. A result equal to `capacity` can mean there are more;
  // gpu_render_target_count() gives the full number.
  u32 n = g_rt.targets.count < capacity ? g_rt.targets.count : capacity;
  for (u32 i = 0; i < n; i++) out[i] = handle_array_handle_at(&g_rt.targets, i);
  return n;
}

// Releases GPU objects only: the records stay in the pool and their textures stay registered.
// Since nothing is removed, the dense array can be walked by index.
void gpu_render_targets_release_all() {
  if (!g_rt.ready) return;
  for (u32 i = 0; i < g_rt.targets.count; i++) {
    GpuRenderTargetRecord* r = &g_rt.targets.dense[i];
    if (r->xr_external) gpu_xr_release_render_target(r);
    else release_resources(r);
  }
}

// Adds a record that the caller has already filled in. No images are made and no textures
// registered here, unlike in gpu_make_render_target().
GpuRenderTarget gpu_render_target_insert(const GpuRenderTargetRecord* record) {
  u64 h = handle_array_add(targets(), *record);
  return GpuRenderTarget{(u32)h, (u32)(h >> 32)};
}

// The image has one mip and one sample and is not added to the memory tracker here, so the caller
// gets its memory and size and takes over both.
VkImage gpu_render_target_make_depth(VkFormat format, u32 w, u32 h, u32 layers, VkDeviceMemory* memory, u64* bytes) {
  return make_image(format, w, h, 1, layers, 1,
                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                    memory, bytes);
}
VkFormat gpu_render_target_depth_vk(u32 depth_format) { return depth_vk(depth_format); }

// A tile-pass surface of the target's size (views as layers, the target's samples): 0 the in-tile
// surface in the format, 1 the coverage surface (R8). An existing surface of another format is
// released first. False when it cannot be made.
b32 gpu_make_tile_surface(GpuRenderTargetRecord* r, u32 which, VkFormat format) {
  if (r->tile_image[which]) {
    // Only surface 0 has its format recorded, so an existing surface 1 is reused without comparing
    // formats.
    if (which == 1 || r->tile_format_vk == format) return 1;
    vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE_VIEW, (u64)r->tile_view[which], VK_NULL_HANDLE});
    gpu_barriers_forget((u64)r->tile_image[which]);
    vk_release_object(GpuObject{VK_OBJECT_TYPE_IMAGE, (u64)r->tile_image[which], r->tile_memory[which]});
    // Cleared before the new attempt, so if make_image() fails, the record holds no released
    // handles and the next call tries again.
    r->tile_image[which] = VK_NULL_HANDLE;
    r->tile_memory[which] = VK_NULL_HANDLE;
    r->tile_view[which] = VK_NULL_HANDLE;
  }
  u64 bytes = 0;
  r->tile_image[which] = make_image(format, r->width, r->height, 1, r->view_count, r->sample_count,
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, &r->tile_memory[which], &bytes);
  if (!r->tile_image[which]) return 0;
  r->tile_view[which] = gpu_make_view(r->tile_image[which], format,
                                      r->view_count > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D, 0, 1, 0,
                                      r->view_count);
  r->tile_state[which] = GPU_TS_UNDEFINED;
  if (which == 0) r->tile_format_vk = format;
  return r->tile_view[which] != VK_NULL_HANDLE;
}

// Frees the pool's own memory and nothing on the GPU. Images must be released beforehand through
// gpu_render_targets_release_all(), as the records naming them are lost here. The device struct
// must still exist, because its allocator frees the block.
void gpu_render_targets_shutdown() {
  if (g_rt.ready && g_rt.targets.block) heap()->free(heap()->context, g_rt.targets.block);
  // Clearing `sample_mask` along with the pool means the next device is asked for its own sample
  // counts.
  g_rt = GpuRenderTargetState{};
}
