// Storage textures (2D, arrays, 3D, cubes) with one writable view per mip, and shading-rate
// images.
#include "engine/gpu/gpu_texture_state_internal.h"
#include "lib/thread_context.h"

// ---- shading-rate images ----------------------------------------------------------------------------

GpuTexture gpu_make_shading_rate_image(const GpuShadingRateImageDesc* d) {
  QN_ASSERT(is_main_thread());
  if (!gpu_shading_rate_caps().supported) {
    QN_LOG_ERROR("gpu", "gpu_make_shading_rate_image: no variable-rate shading tier 2 on this device (gpu_shading_rate_caps)");
    return GpuTexture{};
  }
  if (!d || !d->width || !d->height || !d->pixels) {
    QN_LOG_ERROR("gpu", "gpu_make_shading_rate_image: needs width, height and data; refused");
    return GpuTexture{};
  }
  // The R8_UINT format makes the maker read one byte per texel, with tight rows.
  GpuTexture t = gpu_make_texture_vk(d->width, d->height, d->pixels, VK_FORMAT_R8_UINT);
  GpuTextureRecord* r = gpu_texture_get(t);
  // The flag is set on the registered record, since the maker builds its own and returns only a
  // handle. It is skipped when creation failed.
  if (r) r->is_shading_rate = 1;
  return t;
}

// ---- storage textures -------------------------------------------------------------------------------

static GpuTexture make_storage(const GpuStorageTextureDesc* d, u32 kind) {
  const char* fail = kind == 3 ? "gpu_make_storage_texture: cube CreateCommittedResource failed"
                               : "gpu_make_storage_texture: CreateCommittedResource failed";
  u32 mips = max1(d->mip_count);
  // The record's mip_views array has GPU_TEX_MAX_MIPS entries, and the loop below fills one per
  // mip.
  if (mips > GPU_TEX_MAX_MIPS) {
    QN_LOG_ERROR("gpu", "gpu_make_storage_texture: % mips exceeds the % cap", mips, GPU_TEX_MAX_MIPS);
    return GpuTexture{};
  }
  GpuTextureRecord r = {};
  r.format = gpu_texture_format_vk(d->format);
  r.width = d->width;
  // A cube's faces are square, so the descriptor's height is ignored for kind 3.
  r.height = kind == 3 ? d->width : d->height;
  r.depth = kind == 2 ? max1(d->depth) : 1;
  r.mip_count = mips;
  r.layer_count = kind == 3 ? 6 : kind == 1 ? max1(d->layers) : 1;
  r.is_3d = kind == 2;
  // An array of one layer is not marked as an array, and its writable views below are plain 2D
  // views to match.
  r.is_array = (kind == 1 || kind == 0) && r.layer_count > 1;
  r.is_cube = kind == 3;
  r.samples = 1;
  r.has_uav = 1;
  if (!gpu_texture_create_resource(&r, kind == 3, 1)) {
    QN_LOG_ERROR("gpu", "%", fail);
    return GpuTexture{};
  }
  if (!gpu_texture_make_srv(&r)) {
    gpu_texture_discard_resource(&r);
    QN_LOG_ERROR("gpu", "%", fail);
    return GpuTexture{};
  }
  // A cube has six layers, so its writable views are 2D arrays with one layer per face. Only the
  // sampled view treats it as a cube.
  VkImageViewType uav_type = r.is_3d ? VK_IMAGE_VIEW_TYPE_3D : r.layer_count > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
  for (u32 m = 0; m < mips; m++) {
    r.mip_views[m] = gpu_make_view(r.image, r.format, uav_type, m, 1, 0, r.layer_count);
    // Counted before the null test, so on failure the count includes the entry that failed.
    r.uav_count = m + 1;
    if (!r.mip_views[m]) {
      // The sampled view's bindless slot was taken earlier, and is given back here as well as the
      // image.
      gpu_srv_slot_free(r.srv_slot);
      gpu_texture_discard_resource(&r);
      QN_LOG_ERROR("gpu", "%", fail);
      return GpuTexture{};
    }
  }
  if (r.memory) gpu_memory_tracker_add((u64)r.image, "texture", GPU_MEMORY_TEXTURE, r.bytes, nullptr, 0);
  GpuTexture t = gpu_texture_register(&r, GPU_TS_UNDEFINED, 0);
  // Storage textures start writable: the first use moves them from undefined to GENERAL.
  GpuTextureRecord* rec = gpu_texture_get(t);
  // The record is fetched again because the transition must update the registered copy, not the
  // local one.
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
      // Depth matters only for kind 2; the other kinds get a depth of 1 whatever the descriptor
      // holds.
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
