// The tests' read-back of one texture subresource through a host buffer.
#include <string.h>

#include "engine/gpu/gpu_texture_state_internal.h"

// ---- test-only read-back ----------------------------------------------------------------------------

b32 gpu_debug_read_back_texture(GpuTexture texture, u32 mip, u32 layer, void* out, u64 out_size) {
  GpuDevice* g = g_gpu;
  GpuTextureRecord* r = gpu_texture_get(texture);
  // Multisampled textures are refused, as are subresources outside the record's mips and layers.
  if (!g || !r || g->device_lost || mip >= r->mip_count || layer >= r->layer_count || r->samples > 1) return 0;
  u32 texel = gpu_format_texel_bytes(r->format);
  u32 w = max1(r->width >> mip), h = max1(r->height >> mip), d = r->is_3d ? max1(r->depth >> mip) : 1;
  // The output is tightly packed, and only a 3D texture has more than one slice. A mip of 8 x 4
  // RGBA8 texels needs 128 bytes.
  u64 bytes = (u64)w * h * d * texel;
  if (!texel || out_size < bytes) return 0;
  // Work recorded earlier is flushed first, so that the read finds an upload whose copy was still
  // waiting on the copy list.
  vk_flush_copy_list();
  vk_flush_out_of_frame(GpuObject{});
  GpuHostBuffer hb;
  if (gpu_host_buffer_create(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 1, &hb) != VK_SUCCESS) return 0;
  u32 sub = mip + r->mip_count * layer;
  u32 state = r->states[sub];
  b32 depth = r->depth_aspect;
  VkImageAspectFlags aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  b32 submitted = 0;
  // The tracked state gives the layout the image is in now. A 3D image has one array layer, so its
  // slices are read through the extent's depth.
  b32 ok = vk_read_image_to_host(r->image, gpu_state_info(state, depth).layout, {aspect, mip, r->is_3d ? 0 : layer, 1},
                                 {w, h, d}, hb.buffer, &submitted);
  // An undefined subresource was moved to GENERAL by the read.
  if (submitted && state == GPU_TS_UNDEFINED) r->states[sub] = GPU_TS_STORAGE;
  if (ok) {
    // Memory that isn't host-coherent must be invalidated before the CPU reads what the GPU wrote,
    // or stale bytes could be copied out.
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
