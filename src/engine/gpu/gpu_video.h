// H.264 video encoders: a ring of NV12 surfaces filled by a capture pass, handed to an encoder
// backend when the frame ends, and read back as Annex-B access units in capture order.
// Main thread only.
#pragma once

#include "base/base.h"

struct GpuVideoEncoder {
  u64 value;  // generation << 32 | index; 0 names no encoder
};

enum GpuVideoBackend : u32 {
  GPU_VIDEO_BACKEND_AUTO = 0,
  GPU_VIDEO_BACKEND_NVENC = 1,
  GPU_VIDEO_BACKEND_MF_HARDWARE = 2,
  GPU_VIDEO_BACKEND_SOFTWARE = 3,  // OpenH264 on a worker thread
  GPU_VIDEO_BACKEND_VIDEOTOOLBOX = 4,
  GPU_VIDEO_BACKEND_VULKAN_VIDEO = 5,
  GPU_VIDEO_BACKEND_VAAPI = 6,
};

#define GPU_VIDEO_MAX_SURFACES 16u

struct GpuVideoEncoderDesc {
  u32 width;     // 0: the swapchain width
  u32 height;    // 0: the swapchain height
  u32 fps;       // required
  u32 kbps;      // 0: derived from the size
  u32 surfaces;  // 2..16
  u32 offline;   // 1: offline recording (rate control and tuning follow it)
  u32 backend;   // GpuVideoBackend below 7; 0 chooses
};

struct GpuVideoCaptureDesc {
  u64 texture;  // GpuTexture as gen << 32 | idx; no generation: the frame's back buffer
  u32 width;    // region from the top-left corner; 0: the whole source
  u32 height;
  u64 frame_index;
  u32 keyframe;  // nonzero asks for an IDR picture
};

struct GpuVideoPacket {
  const u8* data;  // Annex-B access unit, valid until gpu_video_encoder_packet_end
  u32 size;
  u64 frame_index;
  u32 keyframe;
  f32 gpu_ms;  // capture pass time; 0 without timestamps
};

// ---- encoder backends ---------------------------------------------------------------------------

// One slot's NV12 picture in host memory once the GPU reached the slot's value.
struct GpuVideoSlotMemory {
  const u8* luma;
  u32 luma_pitch;
  const u8* chroma;  // interleaved Cb, Cr
  u32 chroma_pitch;
};

// Blocks until the GPU reached value or timeout_ms passed; 1 when reached.
typedef b32 (*GpuVideoWaitFn)(void* user, u64 value, u32 timeout_ms);

struct GpuVideoSessionDesc {
  GpuVideoEncoderDesc settings;  // resolved: even size, kbps set
  GpuVideoSlotMemory slots[GPU_VIDEO_MAX_SURFACES];
  GpuVideoWaitFn wait_gpu;
  void* wait_user;
};

struct GpuVideoSession;

// The operations of one backend.
struct GpuVideoEncoderBackend {
  u32 kind;  // GpuVideoBackend
  b32 (*open)(const GpuVideoSessionDesc* desc, GpuVideoSession** out);
  void (*close)(GpuVideoSession* session);
  // Encode the slot's picture once the GPU reached value.
  b32 (*submit)(GpuVideoSession* session, u32 slot, u64 value, u64 frame_index, u32 keyframe);
  b32 (*poll)(GpuVideoSession* session, u32 slot);
  b32 (*wait)(GpuVideoSession* session, u32 slot, u32 timeout_ms);
  b32 (*read_packet)(GpuVideoSession* session, u32 slot, GpuVideoPacket* packet);
  void (*release_packet)(GpuVideoSession* session, u32 slot);
};

const char* gpu_video_backend_name(u32 backend);
// A higher library installs the backends it builds (the software encoder) before making encoders.
void gpu_video_set_backend(u32 kind, const GpuVideoEncoderBackend* backend);
b32 gpu_video_backend_installed(u32 kind);

// ---- encoders ------------------------------------------------------------------------------------

// 0 with the reason logged.
GpuVideoEncoder gpu_make_video_encoder(const GpuVideoEncoderDesc* desc);
// Records the NV12 conversion of the picture into the lowest free slot; 1 when recorded. Inside a
// frame, outside any pass.
u32 gpu_video_encoder_capture(GpuVideoEncoder encoder, const GpuVideoCaptureDesc* desc);
u32 gpu_video_encoder_free_surfaces(GpuVideoEncoder encoder);
u32 gpu_video_encoder_pending(GpuVideoEncoder encoder);
// Waits for the oldest queued picture; 0 at once when it was not handed to the backend yet.
b32 gpu_video_encoder_wait(GpuVideoEncoder encoder, u32 timeout_ms);
b32 gpu_video_encoder_failed(GpuVideoEncoder encoder);
GpuVideoEncoderDesc gpu_video_encoder_info(GpuVideoEncoder encoder);
// The oldest picture's access unit once it is encoded; strictly in capture order.
b32 gpu_video_encoder_packet_begin(GpuVideoEncoder encoder, GpuVideoPacket* packet);
void gpu_video_encoder_packet_end(GpuVideoEncoder encoder);
void gpu_destroy_video_encoder(GpuVideoEncoder encoder);
// The frame end hands the frame's captures to their backends (gpu_end_frame calls it).
void gpu_video_encoders_submit(u64 fence_value);
// Closes every encoder left and the capture pipeline (gpu_shutdown calls it).
void gpu_video_encode_shutdown();
