// Texture uploads: copy layouts (footprints) in upload staging, the open upload (begin, fill,
// end) for KTX files and mip chains, and region updates inside a frame.
#include <string.h>

#include "engine/gpu/gpu_texture_state_internal.h"
#include "codecs/ktx.h"
#include "lib/thread_context.h"

// ---- gpu_texture_footprints -----------------------------------------------------------------------------------------

// Placements of every subresource (index mip + mips * layer) at 512 bytes, rows at 256 bytes.
u64 gpu_texture_footprints(VkFormat format, u32 w, u32 h, u32 d, b32 is3d, u32 mips, u32 layers, GpuFootprint* out) {
  // A non-zero block size selects the block-compressed arithmetic; otherwise sizes come from the
  // texel size.
  u32 block = gpu_format_bc_block_bytes(format);
  u32 texel = gpu_format_texel_bytes(format);
  u64 total = 0;
  for (u32 layer = 0; layer < layers; layer++)
    for (u32 m = 0; m < mips; m++) {
      GpuFootprint* f = &out[m + mips * layer];
      // Mip sizes halve and round down but never go below 1, so a 5 x 1 image has a 2 x 1 second
      // mip.
      u32 mw = max1(w >> m), mh = max1(h >> m);
      f->width = mw;
      f->height = mh;
      f->depth = is3d ? max1(d >> m) : 1;
      // Partial blocks count as whole ones. With 8-byte blocks a 10 x 10 mip has 3 blocks a row,
      // so 24 row bytes, 3 rows and a row pitch of 256.
      f->row_bytes = block ? (mw + 3) / 4 * block : mw * texel;
      f->rows = block ? (mh + 3) / 4 : mh;
      f->row_pitch = (f->row_bytes + 255u) & ~255u;
      // The offset is rounded up but the returned total is not. A mip of 3 rows at pitch 256 ends
      // at 768, so the next one starts at 1024.
      f->offset = (total + 511) & ~511ull;
      total = f->offset + (u64)f->row_pitch * f->rows * f->depth;
    }
  return total;
}

void gpu_texture_record_copies(VkCommandBuffer list, const GpuTextureRecord* r, VkBuffer buffer, u64 base,
                               const GpuFootprint* fp) {
  GpuStateInfo to = gpu_state_info(GPU_TS_COPY_DEST, 0);
  // Starting from UNDEFINED discards the old contents, which is fine because the copies below
  // write every mip and layer. With nothing earlier to wait for, the source stage and access are
  // empty.
  VkImageMemoryBarrier2 b = vk_image_barrier(r->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, to.layout);
  b.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
  b.srcAccessMask = 0;
  b.dstStageMask = to.stages;
  b.dstAccessMask = to.access;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, r->mip_count, 0, r->is_3d ? 1 : r->layer_count};
  vk_record_image_barriers(list, &b, 1);
  u32 block = gpu_format_bc_block_bytes(r->format);
  // Bytes per block or per texel, used to turn the byte pitch into the texel counts Vulkan
  // expects.
  u32 unit = block ? block : gpu_format_texel_bytes(r->format);
  u32 layers = r->is_3d ? 1 : r->layer_count;
  for (u32 layer = 0; layer < layers; layer++)
    for (u32 m = 0; m < r->mip_count; m++) {
      const GpuFootprint* f = &fp[m + r->mip_count * layer];
      VkBufferImageCopy c = {};
      c.bufferOffset = base + f->offset;
      // Vulkan takes the row length in texels. A pitch of 256 bytes is 64 texels of RGBA8, or 32
      // blocks of 8 bytes and so 128 texels.
      c.bufferRowLength = f->row_pitch / unit * (block ? 4 : 1);
      // Also in texels, so block rows are multiplied by four. The extent below keeps the mip's
      // real size, which may end inside a block.
      c.bufferImageHeight = f->rows * (block ? 4 : 1);
      c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, m, layer, 1};
      c.imageExtent = {f->width, f->height, f->depth};
      vkCmdCopyBufferToImage(list, buffer, r->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    }
}

// ---- uploads ---------------------------------------------------------------------------------------------

u64 gpu_texture_open_upload_floor() {
  // All ones when no ring-staged upload is open, so the result then sets no lower limit.
  u64 floor = ~0ull;
  for (u32 i = 0; i < g_tex.open_count; i++)
    if (g_tex.open_positions[i] < floor) floor = g_tex.open_positions[i];
  return floor;
}

static GpuTextureUpload* upload_begin(VkFormat format, u32 w, u32 h, u32 d, u32 mips, u32 layers, b32 is_array, b32 is3d,
                                      const char* label, const Allocator* allocator, b32* retry) {
  GpuDevice* g = g_gpu;
  // A 3D texture has a single layer, and its slices are counted in each footprint's depth instead.
  u32 subs = mips * (is3d ? 1 : layers);
  ScratchScope s;
  scratch_begin(&s, allocator, sizeof(GpuFootprint) * subs + 64, sizeof(GpuFootprint) * subs + QN_KB(64));
  GpuFootprint* fp = arena_push_array<GpuFootprint>(s.arena, subs);
  u64 total = gpu_texture_footprints(format, w, h, d, is3d, mips, is3d ? 1 : layers, fp);
  GpuTextureUpload* up = nullptr;
  u64 position = 0;
  if (retry) {
    *retry = 0;
    // Tested before the image is made, so a caller that can wait gets null with the flag set and
    // nothing to undo. Callers without a flag skip this test.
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
  gpu_texture_copy_label(r.label, label);
  if (!gpu_texture_create_resource(&r, 0, 0)) {
    QN_LOG_ERROR("gpu", "gpu_texture_upload_begin: '%' texture creation failed", label);
    scratch_end(&s);
    return nullptr;
  }
  // The upload and its table come from the caller's allocator, since they must outlive this call
  // and its scratch memory.
  up = (GpuTextureUpload*)allocator->alloc(allocator->context, sizeof(GpuTextureUpload), 8, 1);
  GpuTextureUploadSubresource* table =
      (GpuTextureUploadSubresource*)allocator->alloc(allocator->context, sizeof(GpuTextureUploadSubresource) * subs, 8, 1);
  if (!up || !table) {
    gpu_texture_discard_resource(&r);
    scratch_end(&s);
    return nullptr;
  }
  for (u32 i = 0; i < subs; i++) {
    table[i].offset = fp[i].offset;
    // The distance between slices of a 3D mip in staging, including the row padding.
    table[i].slice_bytes = (u64)fp[i].rows * fp[i].row_pitch;
    table[i].row_pitch = fp[i].row_pitch;
    table[i].row_bytes = fp[i].row_bytes;
    table[i].rows = fp[i].rows;
    table[i].depth = fp[i].depth;
  }
  scratch_end(&s);
  if (!gpu_upload_staging(total, 0, &r.staging)) {
    gpu_texture_discard_resource(&r);
    return nullptr;
  }
  if (!gpu_texture_make_srv(&r)) {
    // No copy has been recorded at this point, so a dedicated staging buffer can be destroyed
    // straight away.
    if (r.staging.dedicated.buffer) gpu_host_buffer_destroy(&r.staging.dedicated);
    gpu_texture_discard_resource(&r);
    QN_LOG_ERROR("gpu", "gpu_texture_upload_begin: '%' texture creation failed", label);
    return nullptr;
  }
  r.upload_open = 1;
  // The all-ones value keeps the texture from counting as ready until gpu_texture_upload_end
  // stores a real fence value.
  r.copy_fence = GPU_OPEN_UPLOAD;
  if (r.memory) gpu_memory_tracker_add((u64)r.image, "texture", GPU_MEMORY_TEXTURE, r.bytes, nullptr, 0);
  up->texture = gpu_texture_register(&r, GPU_TS_UNDEFINED, 0);
  // A failed registration has already released the image and its view, which leaves only the
  // staging to give back.
  if (!up->texture.gen) {
    if (r.staging.dedicated.buffer) gpu_host_buffer_destroy(&r.staging.dedicated);
    return nullptr;
  }
  // Ring space must not be reused while the caller may still write to it, so its position is kept
  // for gpu_texture_open_upload_floor. A dedicated buffer has no ring position.
  if (!r.staging.dedicated.buffer && g_tex.open_count < 64) g_tex.open_positions[g_tex.open_count++] = r.staging.position;
  g_tex.open_uploads++;
  // The caller writes texels here at the table's offsets, then calls gpu_texture_upload_end once.
  up->data = r.staging.cpu;
  up->subresource_count = subs;
  up->subresources = table;
  (void)g;
  return up;
}

void gpu_texture_upload_fill(GpuTextureUpload* up, const void* source) {
  const u8* src = (const u8*)source;
  // The source layout must have been set in the table, as upload_begin_ktx and
  // gpu_texture_upload_from_mips do. Only row_bytes are copied per row, so the padding up to the
  // 256-byte pitch is left as it was.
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
      // The last entry fills the gap, which changes the order but not the minimum the floor looks
      // for. Dropping 100 from 100, 300, 200 leaves 200, 300. Only the first match goes, so two
      // equal positions need two drops.
      g_tex.open_positions[i] = g_tex.open_positions[--g_tex.open_count];
      return;
    }
}

void gpu_texture_upload_end(GpuTextureUpload* up) {
  GpuDevice* g = g_gpu;
  if (!g || !up) return;
  GpuTextureRecord* r = gpu_texture_get(up->texture);
  // Ending an upload twice stops here, because the first end clears upload_open.
  QN_ASSERT_MSG(r && r->upload_open, "gpu_texture_upload_end: no open upload for this texture");
  u64 bytes = 0;
  // Counts the texel bytes alone, without the row and offset padding of the staging.
  for (u32 i = 0; i < up->subresource_count; i++)
    bytes += (u64)up->subresources[i].rows * up->subresources[i].depth * up->subresources[i].row_bytes;
  g_tex.uploaded_bytes += bytes;
  r->upload_open = 0;
  g_tex.open_uploads--;
  // From here on this upload no longer holds back the ring.
  if (!r->staging.dedicated.buffer) open_list_drop(r->staging.position);
  // Listed for landing before the copy is recorded, so that a full heap leaves no copy behind.
  b32 listed = gpu_texture_landing_push(up->texture);
  VkCommandBuffer list = !listed || g->device_lost ? VK_NULL_HANDLE : vk_copy_list();
  if (!list) {
    if (r->staging.dedicated.buffer) gpu_host_buffer_destroy(&r->staging.dedicated);
    // No copy will signal a fence, so the all-ones value is replaced; otherwise the texture would
    // seem to be uploading for ever.
    r->copy_fence = 0;
    if (listed) QN_LOG_ERROR("gpu", "gpu_texture_upload_end: no copy list; the texture keeps undefined contents");
    return;
  }
  u32 subs = up->subresource_count;
  ScratchScope s;
  scratch_begin(&s, nullptr, sizeof(GpuFootprint) * subs + 64, sizeof(GpuFootprint) * subs + QN_KB(64));
  GpuFootprint* fp = arena_push_array<GpuFootprint>(s.arena, subs);
  // Worked out again from the record with the same inputs as at the start, so the offsets are
  // those the caller filled.
  gpu_texture_footprints(r->format, r->width, r->height, r->depth, r->is_3d, r->mip_count, r->is_3d ? 1 : r->layer_count, fp);
  gpu_texture_record_copies(list, r, r->staging.buffer, r->staging.offset, fp);
  scratch_end(&s);
  r->copy_fence = g->copy_fence_value + 1;
  // Set only after the copies are recorded, so the tracked state agrees with the layout their
  // barrier leaves.
  gpu_texture_set_state_all(r, GPU_TS_COPY_DEST, 0);
  // The staging is moved out of the record, so that only the upload tracking holds it from now on.
  GpuUploadStaging staging = r->staging;
  r->staging = GpuUploadStaging{};
  gpu_upload_track(gpu_texture_handle(up->texture), &staging);
}

// Checks each mip's bytes against the format: a face image needs rows x row bytes.
b32 gpu_texture_ktx_levels_fit(const KtxInfo* k, VkFormat format, u32 faces, const char* caller) {
  u32 block = gpu_format_bc_block_bytes(format);
  u32 texel = gpu_format_texel_bytes(format);
  for (u32 m = 0; m < k->mip_count; m++) {
    const KtxMipLevel* l = &k->mips[m];
    u64 row = block ? (u64)(l->width + 3) / 4 * block : (u64)l->width * texel;
    u64 rows = block ? (l->height + 3) / 4 : l->height;
    u64 need = row * rows;
    // Face images are padded to 4 bytes in the file, so the space for several faces is counted in
    // padded sizes.
    u64 padded = ((u64)l->image_size + 3) & ~3ull;
    // A mip needs enough bytes for one face, enough faces, and a level that holds them all. A 4 x
    // 4 RGBA8 mip needs 64 bytes a face, so 384 for a cube.
    if (l->image_size < need || l->faces < faces || (u64)padded * faces > l->byte_size) {
      QN_LOG_ERROR("gpu", "%: mip % has % bytes, its % x % texels need %", caller, m, l->image_size, l->width, l->height,
                   need);
      return 0;
    }
  }
  return 1;
}

b32 gpu_texture_ktx_shape_ok(const KtxInfo* k, const char* caller) {
  // Counts the levels of a full mip chain down to 1 from the larger side: 256 x 64 gives 9. The
  // loop stops at 32 because shifting a 32-bit value that far is undefined.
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
  // Cleared first, so that a bad file gives null without asking for another try.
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
    } else if (gpu_texture_ktx_shape_ok(&k, "gpu_texture_upload_begin") &&
               gpu_texture_ktx_levels_fit(&k, format, 1, "gpu_texture_upload_begin")) {
      // Asks for one layer and no array, so only the first face image of each mip is uploaded.
      up = upload_begin(format, k.width, k.height, 1, k.mip_count, 1, 0, 0, "ktx", allocator, retry);
      if (up) {
        u32 block = gpu_format_bc_block_bytes(format);
        u32 texel = gpu_format_texel_bytes(format);
        for (u32 m = 0; m < k.mip_count; m++) {
          GpuTextureUploadSubresource* sr = &up->subresources[m];
          // Offsets are relative to the start of the file, so gpu_texture_upload_fill must be
          // given the same file bytes.
          sr->src_offset = (u64)(k.mips[m].data - (const u8*)bytes);
          sr->src_row_pitch = block ? block * max1((k.mips[m].width + 3) / 4) : texel * k.mips[m].width;
          // The row count comes from the footprint, which for compressed formats is already in
          // blocks, like the pitch.
          sr->src_slice_pitch = (u64)sr->src_row_pitch * sr->rows;
        }
      }
    }
  }
  scratch_end(&s);
  return up;
}

GpuTextureUpload* gpu_texture_upload_begin(const void* ktx, u32 size, const Allocator* allocator) {
  // Without a retry flag a full ring is not reported as a reason to try again.
  return upload_begin_ktx(ktx, size, allocator, nullptr);
}

GpuTextureUpload* gpu_texture_upload_begin_try(const void* ktx, u32 size, const Allocator* allocator, b32* retry) {
  // A local flag is always passed down, so the ring test runs even when the caller gives no retry
  // pointer.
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
  // One field serves two meanings: slices for kind 2, layers for kind 1. For kind 0 it is ignored.
  u32 layers = max1(d->depth_or_layers);
  b32 is3d = d->kind == 2;
  u32 texel = gpu_texture_format_bytes(d->format);
  GpuTextureUpload* up = upload_begin(gpu_texture_format_vk(d->format), d->width, d->height, is3d ? layers : 1, mips,
                                      d->kind == 1 ? layers : 1, d->kind == 1, is3d, label, allocator, nullptr);
  if (!up) return nullptr;
  u64 total = 0;
  u32 layer_count = is3d ? 1 : (d->kind == 1 ? layers : 1);
  // Source data holds all layers of a mip before the next mip, while the table runs layer by
  // layer. For 2 layers of a 4 x 4 image with 2 mips and 4-byte texels, entries 0, 2, 1, 3 get
  // offsets 0, 64, 128, 144.
  for (u32 m = 0; m < mips; m++)
    for (u32 j = 0; j < layer_count; j++) {
      GpuTextureUploadSubresource* sr = &up->subresources[m + mips * j];
      sr->src_offset = total;
      sr->src_row_pitch = max1(d->width >> m) * texel;
      sr->src_slice_pitch = (u64)max1(d->height >> m) * sr->src_row_pitch;
      // Slices of a 3D texture halve with each mip, whereas array layers stay the same in number.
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
  // The sum must follow the same layout gpu_texture_upload_from_mips gives the source, since it is
  // what keeps the fill inside the caller's data.
  for (u32 i = 0; i < mips; i++) {
    u64 plane = (u64)max1(d->width >> i) * texel * max1(d->height >> i);
    if (d->kind == 2) expected += max1(layers >> i) * plane;
    else if (d->kind == 1 || d->kind == 3) expected += layers * plane;
    else expected += plane;
  }
  g_tex.uploaded_bytes += d->data_size ? d->data_size : expected;
  if (!g_gpu) return GpuTexture{};
  // The size must match exactly, and a size of 0 is refused unless that is what the shape adds up
  // to.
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
    // Copied out because the upload object goes away with the scratch arena.
    t = up->texture;
    gpu_texture_upload_end(up);
  }
  scratch_end(&s);
  return t;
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
  // Summed in 64 bits, so a large x plus width can't wrap round and pass as inside the texture.
  if ((u64)x + width > r->width || (u64)y + height > r->height) {
    QN_LOG_ERROR("gpu", "gpu_update_texture_region: region %,% %x% out of bounds %x%", x, y, width, height, r->width,
                 r->height);
    return;
  }
  // The copy goes on the frame's own list, and Vulkan does not allow buffer-to-image copies inside
  // a render pass.
  if (!g->in_frame || g->in_pass) {
    QN_LOG_ERROR("gpu", "gpu_update_texture_region: must be called inside a frame, outside a render pass");
    return;
  }
  // The source is four bytes a texel, so formats of another size are left untouched without a
  // message.
  if (!rgba8 || gpu_format_texel_bytes(r->format) != 4) return;
  // Rows are padded to 256 bytes: a region 100 wide has 400 bytes a row and a pitch of 512.
  u32 pitch = (width * 4 + 255u) & ~255u;
  GpuHostBuffer staging;
  if (gpu_host_buffer_create((u64)pitch * height, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, &staging) != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "gpu_update_texture_region: staging creation failed");
    return;
  }
  for (u32 row = 0; row < height; row++)
    memcpy(staging.mapped + (u64)row * pitch, (const u8*)rgba8 + (u64)row * width * 4, (u64)width * 4);
  // The copy stands between two transitions on the frame's list, so draws recorded later in the
  // frame sample the new texels.
  gpu_texture_transition(r, GPU_TS_COPY_DEST, GPU_STATE_COPY_DEST);
  VkBufferImageCopy c = {};
  c.bufferRowLength = pitch / 4;
  c.bufferImageHeight = height;
  // Only mip 0 of layer 0 is written; smaller mips keep their old texels.
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {(i32)x, (i32)y, 0};
  c.imageExtent = {width, height, 1};
  vkCmdCopyBufferToImage(g->frame_list, staging.buffer, r->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  gpu_texture_transition(r, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
  // The texture is left shader-readable by this frame's list, so it has no copy fence to wait for.
  r->copy_fence = 0;
  // The frame list still has to read the buffer when it runs, so it is handed over for release
  // instead of being destroyed here.
  vk_release_object(GpuObject{VK_OBJECT_TYPE_BUFFER, (u64)staging.buffer, staging.memory});
}
