// H.264 encoders of the GPU layer: the encoder records with their surface ring, the NV12 capture
// pass (video_capture_nv12.comp into R8 and RG8 intermediates, copied into each slot's host-visible
// buffer), the frame-end hand-over to the backend and packet reading in capture order.
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_pipeline_internal.h"
#include "engine/gpu/gpu_texture_internal.h"
#include "engine/gpu/gpu_upload_internal.h"
#include "engine/gpu/gpu_video.h"
#include "engine/gpu/vk_layer_internal.h"
#include "lib/log.h"
#include "lib/thread_context.h"

#define VIDEO_MAX_ENCODERS 8u
#define VIDEO_VIEW_CACHE 8u

void gpu_report_leak(const char* kind, const char* label, u64 handle);

namespace {

// One surface of the ring. The state moves 0 to 1 when a capture is recorded, 1 to 2 at the frame
// end and 2 to 0 when the picture's packet is ended, and a capture takes only slots in state 0.
struct VideoEncodeSlot {
  u32 state;  // 0 free, 1 captured, 2 submitted
  u64 frame_index;
  u32 keyframe;
  // Stays set after the slot is freed, so closing can still find the newest GPU value that touched
  // the surfaces.
  u64 fence;
  VkBuffer readback;
  VkDeviceMemory memory;
  // Mapped for the slot's whole life; the backend session is given pointers into it, so it must
  // not be unmapped before the session is closed.
  u8* mapped;
  VkDescriptorSet set;
};

// One encoder. Destroying or remaking it clears the whole record except gen, which has to survive
// so that older handles stop matching.
struct VideoEncoderRecord {
  u32 live;
  u32 gen;
  GpuVideoEncoderDesc settings;
  const GpuVideoEncoderBackend* backend;
  GpuVideoSession* session;
  VideoEncodeSlot slots[GPU_VIDEO_MAX_SURFACES];
  u32 created;
  // Slot numbers in capture order, a ring from head over count entries. Slots are reused lowest
  // first, so the order differs from the slot index: with 3 surfaces, captures take 0, 1, 2, and
  // once 0 is ended the next capture takes 0 again and queues behind 1 and 2.
  u32 queue[GPU_VIDEO_MAX_SURFACES];
  u32 head;
  u32 count;
  // Set between packet_begin and packet_end; the slot at head then belongs to the reader and must
  // not be reused.
  u32 packet_open;
  // Set once the backend fails to take or return a picture, and not cleared while the encoder
  // lives. Captures, waits and packets are refused from then on.
  u32 stopped;
  // One pair per encoder, shared by its slots; each capture overwrites it and copies it out, so
  // captures must be ordered by barriers.
  VkImage planes[2];  // R8 luma, RG8 chroma
  VkDeviceMemory plane_memory[2];
  VkImageView plane_views[2];
  VkDescriptorPool pool;
  VkQueryPool stamps;          // a start and an end stamp per slot; none without timestamps
  GpuHostBuffer stamp_readback;  // 16 bytes per slot: the two stamps
  f64 stamp_period_ns;
};

struct SourceView {
  VkImage image;
  VkFormat format;
  VkImageView view;
};

struct VideoEncodeState {
  u32 tried;
  u32 ready;
  VkSampler sampler;
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
  VkPipeline pipeline;
  VideoEncoderRecord encoders[VIDEO_MAX_ENCODERS];
  SourceView views[VIDEO_VIEW_CACHE];
  u32 view_count;
};

// Push constant block in three rows of 16 bytes: origin and step, the sizes, then the flag with
// its padding. A change here has to be matched in the shader.
struct VideoCaptureParams {
  f32 src_origin[2];
  f32 src_step[2];
  u32 dst_w, dst_h, vis_w, vis_h;
  u32 srgb_encode, pad0, pad1, pad2;
};
static_assert(sizeof(VideoCaptureParams) == 48, "the capture block is 48 bytes");

VideoEncodeState g_video;
// Indexed by GpuVideoBackend. Holds the installer's pointer and not a copy, so the table must stay
// valid while encoders use it. Entry 0 stays null because AUTO is a choice and not a backend.
const GpuVideoEncoderBackend* g_backends[7];

const char* const k_backend_names[7] = {"auto",         "NVENC",        "Media Foundation (hardware)", "OpenH264 (software)",
                                        "VideoToolbox", "Vulkan Video", "VA-API"};

// Turns a handle into its record, or null. Generations start at 1, so the zero handle is refused,
// and a handle to a destroyed encoder fails on live or, after the place is reused, on gen.
VideoEncoderRecord* encoder_get(GpuVideoEncoder e) {
  u32 idx = (u32)e.value, gen = (u32)(e.value >> 32);
  if (!gen || idx >= VIDEO_MAX_ENCODERS) return nullptr;
  VideoEncoderRecord* r = &g_video.encoders[idx];
  return r->live && r->gen == gen ? r : nullptr;
}

// The wait given to backend sessions. Milliseconds become nanoseconds in 64 bits, as 5000 ms would
// not fit in 32. A timeout, an error and a lost device all return 0, so the caller can't tell them
// apart.
b32 wait_frame_fence(void*, u64 value, u32 timeout_ms) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return 0;
  return vkl_wait_timeline(g->device, g->frame_fence, value, (u64)timeout_ms * 1000000ull) == VK_SUCCESS;
}

}  // namespace

const char* gpu_video_backend_name(u32 backend) { return backend < 7 ? k_backend_names[backend] : "unknown"; }

void gpu_video_set_backend(u32 kind, const GpuVideoEncoderBackend* backend) {
  if (kind > 0 && kind < 7) g_backends[kind] = backend;
}

b32 gpu_video_backend_installed(u32 kind) { return kind < 7 && g_backends[kind] != nullptr; }

// ---- the capture pipeline -------------------------------------------------------------------------

static b32 video_encode_capture_pipeline() {
  // Built on the first encoder and shared by all. A failed attempt leaves tried set, so later
  // encoders fail at once without another try until the shutdown clears the state; handles made
  // before the failure stay in g_video and are destroyed there.
  if (g_video.ready) return 1;
  if (g_video.tried) return 0;
  g_video.tried = 1;
  GpuDevice* g = g_gpu;
  const GpuShaderBlob* cs = gpu_shader_blob("video_capture_nv12.comp");
  if (!cs) {
    QN_LOG_ERROR("gpu", "video encode: the capture shader is missing from this build");
    return 0;
  }
  VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  // Clamping keeps linear filtering at the picture's border from wrapping round to the opposite
  // edge.
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.maxAnisotropy = 1.0f;
  si.compareOp = VK_COMPARE_OP_NEVER;
  si.maxLod = VK_LOD_CLAMP_NONE;
  si.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  VkResult r = vkCreateSampler(g->device, &si, nullptr, &g_video.sampler);
  VkDescriptorSetLayoutBinding b[3] = {};
  // The sampler is immutable, part of the set layout itself, which is why the slot's descriptor
  // writes later pass a null sampler. It must therefore outlive the layout's use.
  b[0] = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, &g_video.sampler};
  b[1] = {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  b[2] = {2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = 3;
  li.pBindings = b;
  if (r == VK_SUCCESS) r = vkCreateDescriptorSetLayout(g->device, &li, nullptr, &g_video.set_layout);
  VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(VideoCaptureParams)};
  VkPipelineLayoutCreateInfo pi = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pi.setLayoutCount = 1;
  pi.pSetLayouts = &g_video.set_layout;
  pi.pushConstantRangeCount = 1;
  pi.pPushConstantRanges = &push;
  if (r == VK_SUCCESS) r = vkCreatePipelineLayout(g->device, &pi, nullptr, &g_video.layout);
  if (r != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "video encode: capture pipeline layout creation failed (%)", gpu_result_name(r));
    return 0;
  }
  VkShaderModuleCreateInfo mi = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = cs->size;
  mi.pCode = (const u32*)cs->code;
  VkShaderModule module = VK_NULL_HANDLE;
  r = vkCreateShaderModule(g->device, &mi, nullptr, &module);
  VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = module;
  ci.stage.pName = "main";
  ci.layout = g_video.layout;
  // Skipped when the module could not be made; r then still holds the module's error for the log
  // below.
  if (r == VK_SUCCESS) r = vkCreateComputePipelines(g->device, VK_NULL_HANDLE, 1, &ci, nullptr, &g_video.pipeline);
  // The pipeline no longer needs the module once it is created, so it is dropped here on success
  // and on failure alike.
  if (module) vkDestroyShaderModule(g->device, module, nullptr);
  if (r != VK_SUCCESS) {
    QN_LOG_ERROR("gpu", "video encode: capture pipeline creation failed (%)", gpu_result_name(r));
    return 0;
  }
  g_video.ready = 1;
  return 1;
}

// ---- surfaces ------------------------------------------------------------------------------------

static void release_surfaces(VideoEncoderRecord* e) {
  // Undoes make_surfaces and make_stamps, also after they stopped halfway, which is why each
  // handle is tested first. The GPU must be done with the surfaces and the session closed. Handles
  // are nulled, so a second call does nothing.
  VkDevice d = g_gpu->device;
  for (u32 i = 0; i < e->created; i++) {
    VideoEncodeSlot* s = &e->slots[i];
    if (s->mapped) vkUnmapMemory(d, s->memory);
    if (s->readback) vkDestroyBuffer(d, s->readback, nullptr);
    if (s->memory) vkFreeMemory(d, s->memory, nullptr);
    *s = VideoEncodeSlot{};
  }
  e->created = 0;
  for (u32 p = 0; p < 2; p++) {
    if (e->plane_views[p]) vkDestroyImageView(d, e->plane_views[p], nullptr);
    if (e->planes[p]) vkDestroyImage(d, e->planes[p], nullptr);
    if (e->plane_memory[p]) vkFreeMemory(d, e->plane_memory[p], nullptr);
    e->plane_views[p] = VK_NULL_HANDLE;
    e->planes[p] = VK_NULL_HANDLE;
    e->plane_memory[p] = VK_NULL_HANDLE;
  }
  // Destroying the pool also frees the slots' descriptor sets, so they are not freed one by one.
  if (e->pool) vkDestroyDescriptorPool(d, e->pool, nullptr);
  e->pool = VK_NULL_HANDLE;
  if (e->stamps) vkDestroyQueryPool(d, e->stamps, nullptr);
  e->stamps = VK_NULL_HANDLE;
  if (e->stamp_readback.buffer) gpu_host_buffer_destroy(&e->stamp_readback);
  e->stamp_readback = GpuHostBuffer{};
}

// The capture pass's timestamps; without them (or when they cannot be made) gpu ms reads 0.
static void make_stamps(VideoEncoderRecord* e) {
  // Timing is optional: no failure here stops the encoder. e->stamps stays null then, and the
  // capture and capture_ms both test it.
  const f64 period = gpu_timestamp_period_ns();
  if (period <= 0) return;
  VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
  // Slot n owns queries 2n and 2n + 1, start and end; slot 3 uses 6 and 7, and its results land at
  // byte 48 of the read-back.
  qi.queryCount = 2 * e->settings.surfaces;
  VkResult r = vkCreateQueryPool(g_gpu->device, &qi, nullptr, &e->stamps);
  if (r == VK_SUCCESS)
    r = gpu_host_buffer_create(16ull * e->settings.surfaces, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 1, &e->stamp_readback);
  if (r != VK_SUCCESS) {
    QN_LOG_WARN("gpu", "video encode: no capture timestamps (query heap or readback failed); gpu ms reads 0");
    if (e->stamps) vkDestroyQueryPool(g_gpu->device, e->stamps, nullptr);
    e->stamps = VK_NULL_HANDLE;
    if (e->stamp_readback.buffer) gpu_host_buffer_destroy(&e->stamp_readback);
    e->stamp_readback = GpuHostBuffer{};
    return;
  }
  // Zeroed stamps compare as equal, so a slot that was never stamped reads as 0 ms.
  memset(e->stamp_readback.mapped, 0, 16ull * e->settings.surfaces);
  e->stamp_period_ns = period;
}

// The slot's capture pass time in milliseconds, once the GPU has passed it; 0 when the stamps are
// missing or out of order.
static f32 capture_ms(VideoEncoderRecord* e, u32 slot) {
  if (!e->stamps || !e->stamp_readback.mapped) return 0;
  // Memory that is not coherent must be invalidated before the CPU reads it, or it may see old
  // stamps.
  if (!e->stamp_readback.coherent) {
    VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = e->stamp_readback.memory;
    range.size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(g_gpu->device, 1, &range);
  }
  u64 stamp[2];
  memcpy(stamp, e->stamp_readback.mapped + 16ull * slot, sizeof stamp);
  if (stamp[0] >= stamp[1]) return 0;
  // Ticks times the period give nanoseconds, and 1e6 of those make a millisecond: 500000 ticks at
  // 1 ns are 0.5 ms.
  return (f32)((f64)(stamp[1] - stamp[0]) * e->stamp_period_ns / 1e6);
}

// Makes the two planes, the descriptor pool, then a buffer, mapping and set per slot. It returns 0
// at the first failure and leaves what was made in the record, for open_backend to release.
static b32 make_surfaces(VideoEncoderRecord* e) {
  GpuDevice* g = g_gpu;
  const u32 w = e->settings.width, h = e->settings.height;
  const VkFormat formats[2] = {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM};
  for (u32 p = 0; p < 2; p++) {
    VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = formats[p];
    // NV12 keeps one Cb, Cr pair for each 2x2 block of pixels, so the chroma plane is half as wide
    // and half as high. The size is even by now, so nothing is cut off.
    ii.extent = {p ? w / 2 : w, p ? h / 2 : h, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    VkResult r = vkCreateImage(g->device, &ii, nullptr, &e->planes[p]);
    if (r == VK_SUCCESS) r = vk_alloc_bind(e->planes[p], VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, &e->plane_memory[p]);
    if (r == VK_SUCCESS) {
      e->plane_views[p] = gpu_make_view(e->planes[p], formats[p], VK_IMAGE_VIEW_TYPE_2D, 0, 1, 0, 1);
      if (!e->plane_views[p]) r = VK_ERROR_INITIALIZATION_FAILED;
    }
    if (r != VK_SUCCESS) {
      QN_LOG_ERROR("gpu", "video encode: % texture %x% creation failed (%)", (u32)formats[p], ii.extent.width,
                   ii.extent.height, gpu_result_name(r));
      return 0;
    }
  }
  // Sized exactly for one sampled source and two storage planes per slot; another binding in the
  // set layout needs more room here.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, e->settings.surfaces},
                                   {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2 * e->settings.surfaces}};
  VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = e->settings.surfaces;
  pi.poolSizeCount = 2;
  pi.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(g->device, &pi, nullptr, &e->pool) != VK_SUCCESS) return 0;
  // Full-size luma plus half as many bytes of chroma: 1920x1080 needs 2073600 + 1036800 = 3110400
  // bytes. The product is taken in 64 bits.
  const u64 bytes = (u64)w * h * 3 / 2;
  for (u32 i = 0; i < e->settings.surfaces; i++) {
    VideoEncodeSlot* s = &e->slots[i];
    // Counted before anything is made, so that release_surfaces also reaches a slot that fails
    // partway.
    e->created = i + 1;
    VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = bytes;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    vk_buffer_sharing(&bi);
    VkResult r = vkCreateBuffer(g->device, &bi, nullptr, &s->readback);
    if (r == VK_SUCCESS)
      r = vk_alloc_bind(s->readback, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0,
                        &s->memory);
    if (r == VK_SUCCESS) r = vkMapMemory(g->device, s->memory, 0, VK_WHOLE_SIZE, 0, (void**)&s->mapped);
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = e->pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &g_video.set_layout;
    if (r == VK_SUCCESS) r = vkAllocateDescriptorSets(g->device, &ai, &s->set);
    if (r != VK_SUCCESS) {
      QN_LOG_ERROR("gpu", "video encode: the readback of % bytes for slot % failed (%)", bytes, i, gpu_result_name(r));
      return 0;
    }
  }
  return 1;
}

// Gives the record its surfaces and a session of the chosen backend. On failure it takes
// everything back, leaving session and backend null, so the caller only has to reset the record.
static b32 open_backend(VideoEncoderRecord* e, u32 kind) {
  const GpuVideoEncoderBackend* b = kind < 7 ? g_backends[kind] : nullptr;
  if (!b) {
    QN_LOG_WARN("gpu", "video encode: % is not available in this build", gpu_video_backend_name(kind));
    return 0;
  }
  e->backend = b;
  b32 ok = make_surfaces(e);
  if (ok) make_stamps(e);
  if (ok) {
    GpuVideoSessionDesc d{};
    d.settings = e->settings;
    // The session sees the backend really opened, while e->settings keeps the requested value,
    // which may be 0 for automatic.
    d.settings.backend = kind;
    const u32 w = e->settings.width, h = e->settings.height;
    // Chroma follows the w * h luma bytes in the same buffer. Both pitches are w, since a chroma
    // row holds w / 2 pairs of 2 bytes. This must match the offsets and tight packing of the
    // copies in record_capture.
    for (u32 i = 0; i < e->created; i++)
      d.slots[i] = {e->slots[i].mapped, w, e->slots[i].mapped + (u64)w * h, w};
    d.wait_gpu = wait_frame_fence;
    ok = b->open(&d, &e->session);
  }
  if (!ok) {
    // A backend may have set the session before its open failed, so it is closed before the memory
    // it was given goes away.
    if (e->session) b->close(e->session);
    e->session = nullptr;
    release_surfaces(e);
    e->backend = nullptr;
  }
  return ok;
}

// ---- making and destroying --------------------------------------------------------------------------

GpuVideoEncoder gpu_make_video_encoder(const GpuVideoEncoderDesc* desc) {
  GpuVideoEncoder none = {0};
  if (!is_main_thread()) {
    QN_LOG_WARN("gpu", "% can only be called from the main thread", "gpu_make_video_encoder");
    return none;
  }
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) {
    QN_LOG_ERROR("gpu", "gpu_make_video_encoder: no gpu device");
    return none;
  }
  // At least two surfaces are required, so one can be captured while another is being encoded. The
  // backend bound also guards the lookups by kind.
  if (!desc || !desc->fps || desc->surfaces < 2 || desc->surfaces > GPU_VIDEO_MAX_SURFACES || desc->backend >= 7) {
    QN_LOG_ERROR("gpu", "gpu_make_video_encoder: invalid desc (fps set, 2..% surfaces)", GPU_VIDEO_MAX_SURFACES);
    return none;
  }
  u32 sw = 0, sh = 0;
  gpu_swapchain_size(&sw, &sh);
  const u32 w0 = desc->width ? desc->width : sw, h0 = desc->height ? desc->height : sh;
  // Rounded down to even, as 4:2:0 chroma needs: 1367x769 becomes 1366x768. The size test below
  // looks at the values before rounding, and since 16 is even the result can't fall under it.
  const u32 w = w0 & ~1u, h = h0 & ~1u;
  if (w0 < 16 || h0 < 16) {
    QN_LOG_ERROR("gpu", "gpu_make_video_encoder: %x% is too small to encode", w, h);
    return none;
  }
  u32 kbps = desc->kbps;
  if (!kbps) {
    // One bit per ten pixels, in kilobits: 1920x1080 at 60 fps gives 12441 kbps. Small pictures
    // are raised to 1000, as 320x240 at 30 fps would get only 230. The 64-bit product avoids
    // overflow.
    u64 k = (u64)desc->fps * w * h / 10000;
    kbps = k < 1000 ? 1000 : (u32)k;
  }
  if (!video_encode_capture_pipeline()) return none;
  u32 idx = 0;
  while (idx < VIDEO_MAX_ENCODERS && g_video.encoders[idx].live) idx++;
  QN_ASSERT_MSG(idx < VIDEO_MAX_ENCODERS, "gpu_make_video_encoder: handle array full (%)", VIDEO_MAX_ENCODERS);
  VideoEncoderRecord* e = &g_video.encoders[idx];
  // A new generation is taken even if opening fails below, so no handle from an earlier use of
  // this place can match again.
  const u32 gen = e->gen + 1;
  *e = VideoEncoderRecord{};
  e->gen = gen;
  e->settings = {w, h, desc->fps, kbps, desc->surfaces, desc->offline ? 1u : 0u, desc->backend};
  b32 opened = 0;
  if (desc->backend) {
    opened = open_backend(e, desc->backend);
  } else {
    // NVENC and the Media Foundation transforms have no counterpart here: the choice is software.
    opened = open_backend(e, GPU_VIDEO_BACKEND_SOFTWARE);
  }
  if (!opened) {
    QN_LOG_ERROR("gpu", "gpu_make_video_encoder: no H.264 encoder opened on % (%x% at % fps)", g->info.adapter_name, w,
                 h, desc->fps);
    *e = VideoEncoderRecord{};
    e->gen = gen;
    return none;
  }
  // Set last: until then encoder_get and the frame end pass over the record, so neither sees a
  // half-built encoder.
  e->live = 1;
  QN_LOG_INFO("gpu", "video encode: % on %, %x% @ % fps, % kbps, % surfaces, %", gpu_video_backend_name(e->backend->kind),
              g->info.adapter_name, w, h, desc->fps, kbps, desc->surfaces, "NV12 planes copied from R8/RG8");
  return GpuVideoEncoder{(u64)gen << 32 | idx};
}

// Shuts a live encoder down in a fixed order: finish the queued encodes, give back an open packet,
// wait for the GPU, close the session, then free the surfaces it reads from. The caller resets the
// record.
static void video_encode_close(VideoEncoderRecord* e) {
  for (u32 i = 0; i < e->count; i++) {
    u32 slot = e->queue[(e->head + i) % GPU_VIDEO_MAX_SURFACES];
    // Only pictures the backend was handed can be waited for. After a stop, slots are in state 2
    // without having been submitted, so the wait is skipped. The limit applies to each slot, not
    // to the whole queue.
    if (e->slots[slot].state == 2 && !e->stopped && !e->backend->wait(e->session, slot, 5000))
      QN_LOG_ERROR("gpu", "video encode: an encode did not finish within % ms at destroy", 5000);
  }
  if (e->packet_open) {
    e->backend->release_packet(e->session, e->queue[e->head]);
    e->packet_open = 0;
  }
  // The encodes being done does not cover a stopped encoder, whose captures may still run on the
  // GPU. Waiting for the highest value of any slot covers the older ones too, since the timeline
  // only rises.
  u64 newest = 0;
  for (u32 i = 0; i < e->created; i++)
    if (e->slots[i].fence > newest) newest = e->slots[i].fence;
  if (newest && !g_gpu->device_lost) gpu_wait_fence(newest);
  e->backend->close(e->session);
  e->session = nullptr;
  release_surfaces(e);
}

void gpu_destroy_video_encoder(GpuVideoEncoder encoder) {
  if (!is_main_thread()) {
    QN_LOG_WARN("gpu", "gpu_destroy_video_encoder can only be called from the main thread");
    return;
  }
  VideoEncoderRecord* e = encoder_get(encoder);
  if (!e) return;
  // An open frame's command list may still refer to the surfaces freed here.
  QN_ASSERT_MSG(!g_gpu->in_frame, "gpu_destroy_video_encoder: called inside a frame");
  video_encode_close(e);
  const u32 gen = e->gen;
  *e = VideoEncoderRecord{};
  e->gen = gen;
}

void gpu_video_encode_shutdown() {
  for (u32 i = 0; i < VIDEO_MAX_ENCODERS; i++) {
    VideoEncoderRecord* e = &g_video.encoders[i];
    if (!e->live) continue;
    // An encoder still live at this point was not destroyed by its owner; it is reported with its
    // handle value and then closed like any other.
    gpu_report_leak("video encoder", nullptr, (u64)e->gen << 32 | i);
    video_encode_close(e);
    const u32 gen = e->gen;
    *e = VideoEncoderRecord{};
    e->gen = gen;
  }
  VkDevice d = g_gpu ? g_gpu->device : VK_NULL_HANDLE;
  if (d) {
    // Comes after the encoders are closed, because their wait for the GPU also covers their use of
    // the pipeline and views.
    for (u32 i = 0; i < g_video.view_count; i++) vkDestroyImageView(d, g_video.views[i].view, nullptr);
    if (g_video.pipeline) vkDestroyPipeline(d, g_video.pipeline, nullptr);
    if (g_video.layout) vkDestroyPipelineLayout(d, g_video.layout, nullptr);
    if (g_video.set_layout) vkDestroyDescriptorSetLayout(d, g_video.set_layout, nullptr);
    if (g_video.sampler) vkDestroySampler(d, g_video.sampler, nullptr);
  }
  // Clearing g_video also resets tried and ready, so the pipeline can be built again on a new
  // device. The records are carried across because a restarted generation would let a handle from
  // before the shutdown match a new encoder.
  VideoEncoderRecord encoders[VIDEO_MAX_ENCODERS];
  memcpy(encoders, g_video.encoders, sizeof encoders);  // generations outlive the device
  g_video = VideoEncodeState{};
  memcpy(g_video.encoders, encoders, sizeof encoders);
}

// ---- queries ---------------------------------------------------------------------------------------

u32 gpu_video_encoder_free_surfaces(GpuVideoEncoder encoder) {
  VideoEncoderRecord* e = encoder_get(encoder);
  // A slot counts as used from its capture until packet_end, including while its packet is being
  // read.
  return e ? e->created - e->count : 0;
}

u32 gpu_video_encoder_pending(GpuVideoEncoder encoder) {
  VideoEncoderRecord* e = encoder_get(encoder);
  return e ? e->count : 0;
}

b32 gpu_video_encoder_failed(GpuVideoEncoder encoder) {
  VideoEncoderRecord* e = encoder_get(encoder);
  // A handle that names no live encoder also counts as failed.
  return !e || e->stopped || !g_gpu || g_gpu->device_lost;
}

GpuVideoEncoderDesc gpu_video_encoder_info(GpuVideoEncoder encoder) {
  VideoEncoderRecord* e = encoder_get(encoder);
  if (!e) return GpuVideoEncoderDesc{};
  GpuVideoEncoderDesc d = e->settings;
  // Reports the backend in use, where the settings may still say automatic.
  d.backend = e->backend->kind;
  return d;
}

b32 gpu_video_encoder_wait(GpuVideoEncoder encoder, u32 timeout_ms) {
  VideoEncoderRecord* e = encoder_get(encoder);
  if (!e || e->stopped || !e->count) return 0;
  u32 slot = e->queue[e->head];
  // A picture captured in the frame still being recorded has no fence value yet, so waiting for it
  // could not end before the frame does.
  if (e->slots[slot].state != 2) return 0;
  return e->backend->wait(e->session, slot, timeout_ms);
}

// ---- the frame end and packets ------------------------------------------------------------------------

void gpu_video_encoders_submit(u64 fence_value) {
  // Walks each live encoder's queue from the oldest entry, so the backend receives pictures in
  // capture order. Those handed over at earlier frame ends are already in state 2 and are passed
  // over.
  for (u32 i = 0; i < VIDEO_MAX_ENCODERS; i++) {
    VideoEncoderRecord* e = &g_video.encoders[i];
    if (!e->live) continue;
    for (u32 k = 0; k < e->count; k++) {
      const u32 slot = e->queue[(e->head + k) % GPU_VIDEO_MAX_SURFACES];
      VideoEncodeSlot* s = &e->slots[slot];
      if (s->state != 1) continue;
      // Recorded even for a stopped encoder: its capture is in the frame's command list all the
      // same, and closing must wait for it before freeing the buffers.
      s->fence = fence_value;
      s->state = 2;
      if (e->stopped) continue;
      if (!e->backend->submit(e->session, slot, fence_value, s->frame_index, s->keyframe)) {
        QN_LOG_ERROR("gpu", "video encode: % failed to submit frame %; the encoder stops",
                     gpu_video_backend_name(e->backend->kind), s->frame_index);
        e->stopped = 1;
      }
    }
  }
}

b32 gpu_video_encoder_packet_begin(GpuVideoEncoder encoder, GpuVideoPacket* packet) {
  VideoEncoderRecord* e = encoder_get(encoder);
  // After a stop no further packets come out, even for pictures encoded earlier; what is queued
  // stays there until the encoder is destroyed.
  if (!e || !packet || e->stopped || !e->count) return 0;
  QN_ASSERT_MSG(!e->packet_open, "gpu_video_encoder_packet_begin: the previous packet was not ended");
  const u32 slot = e->queue[e->head];
  // Only the head is polled. A later picture that finishes first waits its turn, which keeps
  // packets in capture order.
  if (e->slots[slot].state != 2 || !e->backend->poll(e->session, slot)) return 0;
  *packet = GpuVideoPacket{};
  if (!e->backend->read_packet(e->session, slot, packet)) {
    QN_LOG_ERROR("gpu", "video encode: % could not read frame %'s bitstream; the encoder stops",
                 gpu_video_backend_name(e->backend->kind), e->slots[slot].frame_index);
    e->stopped = 1;
    return 0;
  }
  // Set after the backend filled the packet, so the index is the one given at capture whatever the
  // backend wrote there.
  packet->frame_index = e->slots[slot].frame_index;
  // The backend encodes only after the GPU reached the slot's value, so a finished encode means
  // both stamps are written.
  packet->gpu_ms = capture_ms(e, slot);
  e->packet_open = 1;
  return 1;
}

void gpu_video_encoder_packet_end(GpuVideoEncoder encoder) {
  VideoEncoderRecord* e = encoder_get(encoder);
  if (!e || !e->packet_open) return;
  const u32 slot = e->queue[e->head];
  // The backend gets its packet back before the slot is freed, since the next capture may take
  // this slot at once. The packet's data pointer ends here.
  e->backend->release_packet(e->session, slot);
  e->slots[slot].state = 0;
  e->packet_open = 0;
  e->head = (e->head + 1) % GPU_VIDEO_MAX_SURFACES;
  e->count--;
}

// ---- capture ---------------------------------------------------------------------------------------

// A view of the image as format, made once and kept until shutdown.
static VkImageView source_view(VkImage image, VkFormat format) {
  for (u32 i = 0; i < g_video.view_count; i++)
    if (g_video.views[i].image == image && g_video.views[i].format == format) return g_video.views[i].view;
  if (g_video.view_count == VIDEO_VIEW_CACHE) {
    // A swapchain was made again: the old views' images are gone once the device is idle.
    vkDeviceWaitIdle(g_gpu->device);
    for (u32 i = 0; i < g_video.view_count; i++) vkDestroyImageView(g_gpu->device, g_video.views[i].view, nullptr);
    g_video.view_count = 0;
  }
  VkImageView v = gpu_make_view(image, format, VK_IMAGE_VIEW_TYPE_2D, 0, 1, 0, 1);
  // A view that could not be made is not cached, so the next capture tries again.
  if (v) g_video.views[g_video.view_count++] = {image, format, v};
  return v;
}

static VkImageMemoryBarrier2 barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags2 src_stage,
                                     VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
  VkImageMemoryBarrier2 b = vk_image_barrier(image, VK_IMAGE_ASPECT_COLOR_BIT, from, to);
  b.srcStageMask = src_stage;
  b.srcAccessMask = src_access;
  b.dstStageMask = dst_stage;
  b.dstAccessMask = dst_access;
  return b;
}

// What a capture reads: the back buffer (with its layout) or a texture, and its size.
struct CaptureSource {
  VkImage image;
  VkImageView view;
  VkImageLayout back_layout;
  GpuBackBuffer* back;  // null for a texture
  u32 width, height;
  u32 srgb_encode;
};

// The source a capture names: texture 0 is this frame's back buffer. False when it has none.
static b32 capture_source(GpuDevice* g, u64 texture, CaptureSource* src) {
  *src = CaptureSource{};
  if ((texture >> 32) == 0) {
    // With a swapchain, there is a picture to read only once this frame's image is acquired;
    // headless buffers need no acquiring.
    if (!g->back_count || (g->swapchain && !g->back_acquired)) return 0;
    src->back = &g->back[g->back_index];
    src->image = src->back->image;
    gpu_swapchain_size(&src->width, &src->height);
    // Headless back buffers have a UNORM view of the stored bytes; a window's sRGB images are
    // read through their sRGB view and encoded again, which gives the same bytes.
    const b32 srgb_only = g->swapchain != VK_NULL_HANDLE;
    src->view = source_view(src->image, srgb_only ? g->swap_format : VK_FORMAT_R8G8B8A8_UNORM);
    src->srgb_encode =
        srgb_only && (g->swap_format == VK_FORMAT_R8G8B8A8_SRGB || g->swap_format == VK_FORMAT_B8G8R8A8_SRGB);
    // Kept as it was before the capture, so that record_capture can put the image back into it.
    src->back_layout = src->back->layout;
  } else {
    GpuTextureRecord* t = gpu_texture_get(gpu_texture_from(texture));
    if (!t || !t->view) {
      QN_LOG_ERROR("gpu", "gpu_video_encoder_capture: invalid source texture");
      return 0;
    }
    // A texture's change to a readable state goes through its own tracking here, so record_capture
    // adds barriers of its own only for a back buffer.
    gpu_texture_barrier(gpu_texture_from(texture), GPU_STATE_SHADER_READ);
    src->view = t->view;
    src->width = t->width;
    src->height = t->height;
  }
  return src->view != VK_NULL_HANDLE;
}

// The slot's set: the source sampled at binding 0, the two planes written at 1 and 2.
static void bind_capture_set(GpuDevice* g, const VideoEncoderRecord* e, const VideoEncodeSlot* s, VkImageView view) {
  VkDescriptorImageInfo src_info = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo plane_info[2] = {{VK_NULL_HANDLE, e->plane_views[0], VK_IMAGE_LAYOUT_GENERAL},
                                         {VK_NULL_HANDLE, e->plane_views[1], VK_IMAGE_LAYOUT_GENERAL}};
  VkWriteDescriptorSet writes[3] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                    {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  for (u32 i = 0; i < 3; i++) {
    writes[i].dstSet = s->set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = i ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = i ? &plane_info[i - 1] : &src_info;
  }
  // A set must not be rewritten while the GPU uses it. Each slot has its own, and a slot is free
  // only when new or after its packet was ended, by which time its earlier capture has finished.
  vkUpdateDescriptorSets(g->device, 3, writes, 0, nullptr);
}

// On the frame list: the conversion into the two planes, their copy into the slot's read-back
// buffer (with the slot's time stamps), and the barrier that lets the host read them.
static void record_capture(GpuDevice* g, VideoEncoderRecord* e, u32 slot, const CaptureSource* src,
                           const VideoCaptureParams* p) {
  VideoEncodeSlot* s = &e->slots[slot];
  const u32 w = e->settings.width, h = e->settings.height;
  VkCommandBuffer list = g->frame_list;
  const VkPipelineStageFlags2 all = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  if (e->stamps) {
    // Queries must be reset before they are written again, and the reset is not allowed inside a
    // render pass.
    vkCmdResetQueryPool(list, e->stamps, 2 * slot, 2);
    vkCmdWriteTimestamp2(list, all, e->stamps, 2 * slot);
  }
  const VkPipelineStageFlags2 cs = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
  const VkPipelineStageFlags2 xfer = VK_PIPELINE_STAGE_2_COPY_BIT;
  VkImageMemoryBarrier2 before[3];
  u32 n = 0;
  for (u32 i = 0; i < 2; i++)
    before[n++] = barrier(e->planes[i], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, xfer,
                          VK_ACCESS_2_TRANSFER_READ_BIT, cs, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
  if (src->back)
    before[n++] = barrier(src->image, src->back_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, all,
                          VK_ACCESS_2_MEMORY_WRITE_BIT, cs, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
  vk_record_image_barriers(list, before, n);
  vkCmdBindPipeline(list, VK_PIPELINE_BIND_POINT_COMPUTE, g_video.pipeline);
  vkCmdBindDescriptorSets(list, VK_PIPELINE_BIND_POINT_COMPUTE, g_video.layout, 0, 1, &s->set, 0, nullptr);
  vkCmdPushConstants(list, g_video.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof *p, p);
  // Half the picture size in groups of 8, rounded up so a remainder gets its own group: 1920x1080
  // gives 960 / 8 = 120 by (540 + 7) / 8 = 68.
  vkCmdDispatch(list, (w / 2 + 7) / 8, (h / 2 + 7) / 8, 1);
  gpu_record_forget_compute();
  VkImageMemoryBarrier2 after[3];
  n = 0;
  for (u32 i = 0; i < 2; i++)
    after[n++] = barrier(e->planes[i], VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, cs,
                         VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, xfer, VK_ACCESS_2_TRANSFER_READ_BIT);
  if (src->back) {
    // A back buffer nobody drew this frame stays readable; the next user moves it on.
    VkImageLayout to =
        src->back_layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : src->back_layout;
    after[n++] = barrier(src->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, to, cs, 0, all,
                         VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    // The tracked layout has to follow the barrier, or the next barrier on this image would start
    // from a wrong one. A second capture in the same frame reads it too.
    src->back->layout = to;
  }
  vk_record_image_barriers(list, after, n);
  VkBufferImageCopy copies[2] = {};
  for (u32 i = 0; i < 2; i++) {
    // Row length and image height stay 0, which means tightly packed rows, as the pitches given to
    // the backend expect.
    copies[i].bufferOffset = i ? (u64)w * h : 0;
    copies[i].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copies[i].imageExtent = {i ? w / 2 : w, i ? h / 2 : h, 1};
    vkCmdCopyImageToBuffer(list, e->planes[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s->readback, 1, &copies[i]);
  }
  if (e->stamps) {
    vkCmdWriteTimestamp2(list, all, e->stamps, 2 * slot + 1);
    // 16 bytes per slot with a stride of 8. The wait flag holds the copy until both stamps are
    // available, so it never stores half a pair.
    vkCmdCopyQueryPoolResults(list, e->stamps, 2 * slot, 2, e->stamp_readback.buffer, 16ull * slot, 8,
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  }
  // Coherent memory still needs this barrier: a fence wait alone does not make the copy's writes
  // visible to the host.
  VkBufferMemoryBarrier2 host = vk_host_read_barrier(s->readback, xfer);
  VkBufferMemoryBarrier2 hosts[2] = {host, host};
  hosts[1].buffer = e->stamp_readback.buffer;
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  // The stamp buffer's barrier is left out when there are no stamps, as its handle is null then.
  dep.bufferMemoryBarrierCount = e->stamps ? 2 : 1;
  dep.pBufferMemoryBarriers = hosts;
  vkCmdPipelineBarrier2(list, &dep);
}

u32 gpu_video_encoder_capture(GpuVideoEncoder encoder, const GpuVideoCaptureDesc* desc) {
  if (!is_main_thread()) {
    QN_LOG_WARN("gpu", "% can only be called from the main thread", "gpu_video_encoder_capture");
    return 0;
  }
  GpuDevice* g = g_gpu;
  VideoEncoderRecord* e = encoder_get(encoder);
  if (!e || !desc || e->stopped || !g || g->device_lost) return 0;
  if (!g->in_frame || g->in_pass) {
    QN_LOG_ERROR("gpu", "gpu_video_encoder_capture: must be called inside a frame, outside any pass");
    return 0;
  }
  u32 slot = 0;
  while (slot < e->created && e->slots[slot].state != 0) slot++;
  // Ring full: returns 0 without a log, as this is normal when the encoder falls behind. The
  // caller can drop the picture or end a packet first.
  if (slot == e->created) return 0;

  // The source and the region taken from its top-left corner.
  CaptureSource src;
  if (!capture_source(g, desc->texture, &src)) return 0;
  // A region larger than the source is cut to it, and 0 takes the whole width or height.
  const u32 region_w = desc->width && desc->width < src.width ? desc->width : src.width;
  const u32 region_h = desc->height && desc->height < src.height ? desc->height : src.height;
  if (!region_w || !region_h) return 0;

  const u32 w = e->settings.width, h = e->settings.height;
  VideoCaptureParams p = {};
  // The distance between output pixels in the source's 0..1 coordinates. Taking 960 of 1920 source
  // pixels to 1280 output pixels gives 960 / (1280 * 1920), so 1280 steps cover 0.5, the left
  // half. The region is stretched to the output size, with no bars added.
  p.src_step[0] = (f32)((f64)region_w / ((f64)w * src.width));
  p.src_step[1] = (f32)((f64)region_h / ((f64)h * src.height));
  // Half a step puts the first sample at the centre of the first output pixel instead of on its
  // edge.
  p.src_origin[0] = 0.5f * p.src_step[0];
  p.src_origin[1] = 0.5f * p.src_step[1];
  p.dst_w = w;
  p.dst_h = h;
  p.srgb_encode = src.srgb_encode;

  VideoEncodeSlot* s = &e->slots[slot];
  bind_capture_set(g, e, s, src.view);
  record_capture(g, e, slot, &src, &p);
  // The slot is taken only after recording; the early returns above leave it free and the queue
  // unchanged. The frame end looks for state 1 to hand it over.
  s->state = 1;
  s->frame_index = desc->frame_index;
  s->keyframe = desc->keyframe ? 1 : 0;
  // Can't overwrite a waiting entry: a free slot was found, so count is below created, which is at
  // most the ring's 16 places.
  e->queue[(e->head + e->count) % GPU_VIDEO_MAX_SURFACES] = slot;
  e->count++;
  return 1;
}
