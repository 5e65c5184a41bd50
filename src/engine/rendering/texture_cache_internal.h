// The renderer's texture cache (renderer_draw_uploads.cpp): textures by asset key in open-addressed
// slots, and the KTX files queued for the upload stage of the coming frames.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_texture.h"
#include "base/base.h"

struct RendererState;

struct RendererTextureSlot {
  u32 hash;
  u32 entry;  // 0xFFFFFFFF empty
};
struct RendererTextureEntry {
  u64 key;
  GpuTexture texture;
};
struct PendingTextureUpload {
  u64 key;
  const void* ktx;
  u32 size;
  GpuTextureUpload* upload;
};
u32 texture_key_hash(u64 key);
// False (and nothing stored) when the key is already mapped.
b32 renderer_texture_map_insert(RendererState* r, u64 key, GpuTexture texture);
GpuTexture renderer_texture_map_find(const RendererState* r, u64 key);
// Queues a KTX texture for the upload stage of the coming frames; the bytes must stay alive
// until the texture is mapped.
b32 renderer_queue_texture_upload(RendererState* r, u64 key, const void* ktx, u32 size);
void renderer_unload_texture_asset(RendererState* r, u64 key);
// The cache's fill and the upload stage's queue: slots and mapped entries, the files waiting to
// begin, the uploads under way in the frame of parity `parity`, and the bytes a frame may begin.
u32 renderer_texture_slot_count(const RendererState* r);
u32 renderer_texture_entry_count(const RendererState* r);
u32 renderer_pending_upload_count(const RendererState* r);
u32 renderer_uploads_pending(const RendererState* r, u32 parity);
void renderer_set_upload_budget(RendererState* r, u64 bytes);
