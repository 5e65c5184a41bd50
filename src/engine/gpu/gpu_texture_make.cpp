// The texture makers: from pixels (8-bit, 16-bit, float), from encoded files and KTX, and the
// cubemaps. Texels travel through upload staging on the copy list; a texture's image stays in
// TRANSFER_DST after its copy and becomes shader-readable on the next frame's list.
#include <string.h>

#include "engine/gpu/gpu_texture_state_internal.h"
#include "codecs/image_decode.h"
#include "codecs/ktx.h"
#include "lib/thread_context.h"

// ---- pixels ------------------------------------------------------------------------------------------------

static GpuTexture make_from_pixels(const char* caller, u32 w, u32 h, const void* pixels, VkFormat format, u32 pixel_bytes) {
  // Shared by the 8-bit, 16-bit and float makers. Each step that can fail undoes the ones before
  // it, and the invalid handle is returned. Null pixels skip staging and copy, and the texture is
  // registered as undefined.
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return GpuTexture{};
  GpuTextureRecord r = {};
  r.format = format;
  r.width = w;
  r.height = h;
  r.depth = 1;
  r.mip_count = r.layer_count = 1;
  r.samples = 1;
  if (!gpu_texture_create_resource(&r, 0, 0)) {
    QN_LOG_ERROR("gpu", "%: CreateCommittedResource failed", caller);
    return GpuTexture{};
  }
  u32 state = GPU_TS_UNDEFINED;
  GpuUploadStaging staging = {};
  if (pixels) {
    GpuFootprint fp;
    // A single subresource sits at offset 0, so the total is the padded row pitch times the
    // height.
    u64 total = gpu_texture_footprints(format, w, h, 1, 0, 1, 1, &fp);
    VkCommandBuffer list = VK_NULL_HANDLE;
    // The list stays null when staging fails, so the one test below covers both a failed staging
    // and a missing copy list.
    if (gpu_upload_staging(total, 0, &staging)) list = vk_copy_list();
    if (!list) {
      // Nothing has been recorded yet, so a dedicated buffer can be destroyed at once.
      if (staging.dedicated.buffer) gpu_host_buffer_destroy(&staging.dedicated);
      gpu_texture_discard_resource(&r);
      QN_LOG_ERROR("gpu", "%: staging buffer creation failed", caller);
      return GpuTexture{};
    }
    // Source rows are tightly packed while staging rows are padded to 256 bytes. An RGBA8 image
    // 100 wide has 400-byte rows, placed 512 bytes apart.
    u32 row = w * pixel_bytes;
    for (u32 y = 0; y < h; y++) memcpy(staging.cpu + fp.offset + (u64)y * fp.row_pitch, (const u8*)pixels + (u64)y * row, row);
    gpu_texture_record_copies(list, &r, staging.buffer, staging.offset, &fp);
    // The copy sits on a list that is still being recorded, so the texture waits for the value
    // after the current one.
    r.copy_fence = g->copy_fence_value + 1;
    // Matches the layout the recorded barrier leaves the image in. Any other tracked state would
    // make the next transition start from the wrong layout.
    state = GPU_TS_COPY_DEST;
  }
  if (!gpu_texture_make_srv(&r)) {
    if (staging.dedicated.buffer) {
      // The copy is recorded: the staging goes with the copy list.
      gpu_upload_track(0, &staging);
    }
    gpu_texture_discard_resource(&r);
    QN_LOG_ERROR("gpu", "%: CreateCommittedResource failed", caller);
    return GpuTexture{};
  }
  // Only an image with its own memory is tracked here; one placed in a heap has a null memory
  // field.
  if (r.memory) gpu_memory_tracker_add((u64)r.image, "texture", GPU_MEMORY_TEXTURE, r.bytes, nullptr, 0);
  GpuTexture t = gpu_texture_register(&r, state, 0);
  if (pixels) {
    // The staging is tracked even when registration gave no handle, because the recorded copy
    // still reads from it.
    gpu_upload_track(gpu_texture_handle(t), &staging);
    // The landing list is what makes the texture shader-readable at the next frame begin. A
    // texture that can't be listed would stay in the copy state, so it is destroyed.
    if (t.gen && !gpu_texture_landing_push(t)) {
      gpu_destroy_texture(t);
      return GpuTexture{};
    }
  }
  return t;
}

GpuTexture gpu_make_texture_vk(u32 width, u32 height, const void* pixels, VkFormat format) {
  // R8_UINT is the one format read at a byte per texel, as gpu_make_shading_rate_image needs. Any
  // other format passed here must have four-byte texels, or the row copies would step through the
  // source wrongly.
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
  // 32-bit storage takes the floats as they are, and null pixels leave nothing to convert, so both
  // go straight to the maker.
  if (store_32bit || !pixels)
    return make_from_pixels("gpu_make_texture_rgba_float", width, height, pixels,
                            store_32bit ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R16G16B16A16_SFLOAT, store_32bit ? 16 : 8);
  ScratchScope s;
  // Counts floats, not texels: a 2 x 2 image has 16 floats and needs 32 bytes of halves. The cast
  // comes first so that the product is formed in 64 bits.
  u64 n = (u64)width * height * 4;
  scratch_begin(&s, nullptr, n * 2 + 64, n * 2 + QN_KB(64));
  u16* halves = (u16*)arena_push(s.arena, n * 2, 16, 0);
  for (u64 i = 0; i < n; i++) halves[i] = gpu_float_to_half(pixels[i]);
  GpuTexture t = make_from_pixels("gpu_make_texture_rgba_float", width, height, halves, VK_FORMAT_R16G16B16A16_SFLOAT, 8);
  // The halves can go now because the maker has already copied them into staging.
  scratch_end(&s);
  return t;
}

// ---- the texture maker ------------------------------------------------------------------------------

GpuTexture gpu_make_texture(const GpuTextureDesc* d) {
  if (!gpu_texture_budget_check("gpu_make_texture", 1)) return GpuTexture{};
  // Types above 5 are handled as type 0, an encoded file.
  u32 type = d->data_type <= 5 ? d->data_type : 0;
  if (d->data) {
    // This is the size of a source texel, not of the stored one: type 2 is stored as halves but
    // arrives as 16-byte floats. Type 0 without a data size adds nothing.
    u64 per = type == 1 || type == 5 ? 4 : type == 2 || type == 3 ? 16 : type == 4 ? 2 : 0;
    g_tex.uploaded_bytes += d->data_size ? d->data_size : (u64)d->width * d->height * per;
  }
  // Tested after the count, so the frame's uploaded bytes grow even when there is no device.
  if (!g_gpu) return GpuTexture{};
  switch (type) {
    case 1:
      return gpu_make_texture_vk(d->width, d->height, d->data,
                                          d->srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM);
    case 5: return gpu_make_texture_vk(d->width, d->height, d->data, VK_FORMAT_R8G8B8A8_UNORM);
    case 2:
    // Type 3 keeps 32-bit floats and type 2 is converted to halves.
    case 3: return gpu_make_texture_rgba_float(d->width, d->height, (const f32*)d->data, type == 3);
    case 4: return gpu_make_texture_r16(d->width, d->height, (const u16*)d->data);
    default: break;
  }
  const u8* bytes = (const u8*)d->data;
  // A KTX identifier is 12 bytes long, hence the size test before its first bytes are read. On
  // this path the format comes from the file, and the srgb and flip_y fields are not used.
  if (bytes && d->data_size > 11 && bytes[0] == 0xAB && bytes[1] == 'K' && bytes[2] == 'T' && bytes[3] == 'X') {
    ScratchScope s;
    scratch_begin(&s, nullptr, QN_KB(16), QN_KB(64));
    Allocator a;
    arena_allocator(&a, s.arena);
    GpuTextureUpload* up = gpu_texture_upload_begin(bytes, d->data_size, &a);
    GpuTexture t = {};
    if (up) {
      gpu_texture_upload_fill(up, bytes);
      // The upload object lives in the scratch arena, so the handle is copied out before the scope
      // ends.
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
  // Missing data takes the same error path as a failed decode, with "no data" as the reason.
  u8* pixels = bytes ? image_decode_rgba8(bytes, d->data_size, &o, &info) : nullptr;
  if (!pixels) {
    QN_LOG_ERROR("gpu", "Failed to decode texture: %", info.error ? info.error : "no data");
    return GpuTexture{};
  }
  GpuTexture t = gpu_make_texture_vk(info.width, info.height, pixels,
                                              d->srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM);
  // The decoded pixels are already in staging, or the maker has failed; either way they are no
  // longer needed.
  image_free(pixels, &info);
  return t;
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
  if (!gpu_texture_create_resource(&r, 1, 0)) {
    qn_format(msg, sizeof msg, "%: CreateCommittedResource failed", caller);
    QN_LOG_ERROR("gpu", "%", (const char*)msg);
    return GpuTexture{};
  }
  // Sized for the mip cap, so callers must keep mips within GPU_TEX_MAX_MIPS. The KTX path checks
  // this with gpu_texture_ktx_shape_ok, and the RGBA8 path passes 1.
  GpuFootprint fp[6 * GPU_TEX_MAX_MIPS];
  u64 total = gpu_texture_footprints(format, edge, edge, 1, 0, mips, 6, fp);
  GpuUploadStaging staging = {};
  VkCommandBuffer list = VK_NULL_HANDLE;
  if (gpu_upload_staging(total, 0, &staging)) list = vk_copy_list();
  if (!list) {
    if (staging.dedicated.buffer) gpu_host_buffer_destroy(&staging.dedicated);
    gpu_texture_discard_resource(&r);
    qn_format(msg, sizeof msg, "%: staging buffer creation failed", caller);
    QN_LOG_ERROR("gpu", "%", (const char*)msg);
    return GpuTexture{};
  }
  for (u32 f = 0; f < 6; f++)
    for (u32 m = 0; m < mips; m++) {
      const GpuFootprint* p = &fp[m + mips * f];
      // The two tables are ordered differently: footprints run face by face, source pointers mip
      // by mip. With 3 mips, mip 1 of face 2 is footprint 7 (1 + 3 * 2) but source entry 8 (1 * 6
      // + 2).
      const u8* src = face_data[m * 6 + f];
      // For block-compressed formats a row here is a row of 4x4 blocks, so a mip has a quarter as
      // many rows as texel lines, rounded up.
      for (u32 y = 0; y < p->rows; y++)
        memcpy(staging.cpu + p->offset + (u64)y * p->row_pitch, src + (u64)y * face_pitch[m], p->row_bytes);
    }
  gpu_texture_record_copies(list, &r, staging.buffer, staging.offset, fp);
  r.copy_fence = g->copy_fence_value + 1;
  if (!gpu_texture_make_srv(&r)) {
    // The recorded copy still reads the staging, so it is tracked under no texture instead of
    // being destroyed here.
    gpu_upload_track(0, &staging);
    gpu_texture_discard_resource(&r);
    qn_format(msg, sizeof msg, "%: CreateCommittedResource failed", caller);
    QN_LOG_ERROR("gpu", "%", (const char*)msg);
    return GpuTexture{};
  }
  if (r.memory) gpu_memory_tracker_add((u64)r.image, "texture", GPU_MEMORY_TEXTURE, r.bytes, nullptr, 0);
  GpuTexture t = gpu_texture_register(&r, GPU_TS_COPY_DEST, 0);
  gpu_upload_track(gpu_texture_handle(t), &staging);
  if (t.gen && !gpu_texture_landing_push(t)) {
    gpu_destroy_texture(t);
    return GpuTexture{};
  }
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
    } else if (gpu_texture_ktx_shape_ok(&k, "gpu_make_cubemap_ktx") &&
               gpu_texture_ktx_levels_fit(&k, format, 6, "gpu_make_cubemap_ktx")) {
      const u8* faces[6 * GPU_TEX_MAX_MIPS];
      u32 pitch[GPU_TEX_MAX_MIPS];
      u32 block = gpu_format_bc_block_bytes(format);
      u32 texel = gpu_format_texel_bytes(format);
      for (u32 m = 0; m < k.mip_count; m++) {
        const KtxMipLevel* l = &k.mips[m];
        // Bytes in one tight source row. With 8-byte blocks a mip 10 texels wide has 3 blocks, so
        // 24 bytes.
        pitch[m] = block ? block * max1((l->width + 3) / 4) : texel * l->width;
        // Faces start on 4-byte boundaries in the file: a 9-byte face image is followed by the
        // next one 12 bytes on. gpu_texture_ktx_levels_fit has checked that six such strides fit
        // in the level.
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
  // Type 0 must be a KTX file here; there is no fall back to the image decoder as in
  // gpu_make_texture.
  if (d->data_type == 0) return d->data ? make_cubemap_ktx((const u8*)d->data, d->data_size) : GpuTexture{};
  if (d->data_type != 1) {
    QN_LOG_ERROR("gpu", "gpu_make_cubemap: unsupported data_type %", d->data_type);
    return GpuTexture{};
  }
  u64 face = (u64)d->size * d->size * 4;
  // A data size of 0 means the caller gave none, and the six faces are then taken to be there. For
  // edge 256 a face is 262144 bytes, so a given size must be at least 1572864.
  if (!d->data || d->size == 0 || (d->data_size && d->data_size < face * 6)) {
    QN_LOG_ERROR("gpu", "gpu_make_cubemap_rgba8: % bytes for six faces of edge %", d->data_size, d->size);
    return GpuTexture{};
  }
  const u8* faces[6];
  // The faces follow one another without padding. With a single mip, make_cube's source index is
  // just the face number.
  for (u32 f = 0; f < 6; f++) faces[f] = (const u8*)d->data + f * face;
  u32 pitch = d->size * 4;
  return make_cube("gpu_make_cubemap_rgba8", d->srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM, d->size, 1,
                   faces, &pitch);
}
