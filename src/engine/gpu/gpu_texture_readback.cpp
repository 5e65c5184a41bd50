// The tests' read-back of one texture subresource through a host buffer.
#include <string.h>

#include "engine/gpu/gpu_texture_state_internal.h"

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
    vk_record_host_readback_barrier(a->list, &b, hb.buffer);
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
