// The renderer's cooked records: the GPU tier table the quality controller starts from and the
// shader variant a pipeline description is built from.
#pragma once

#include "base/base.h"
#include "lib/blob_asset.h"

// One known adapter: its normalised lower-case name, model, expected frame rate at 1080p and
// whether it is a mobile part.
struct GpuTierEntryBlob {
  StringBlob name;
  StringBlob model;
  f32 fps_1080p;
  b32 mobile;
};
static_assert(sizeof(GpuTierEntryBlob) == 24, "a tier entry is 24 bytes");
struct GpuTierTableBlob {
  BlobAssetHeader header;
  BlobPtr entries;
};

// A cooked shader for one keyword combination (280 bytes).
struct ShaderVariantBlobAsset {
  BlobAssetHeader header;
  BlobPtr vs_bytecode;
  BlobPtr fs_bytecode;
  BlobPtr cs_bytecode;
  BlobPtr uniform_blocks;
  BlobPtr srv_buffers;
  BlobPtr uav_buffers;
  BlobPtr texture_bindings;
  BlobPtr sampler_bindings;
  u32 vertex_stride;
  BlobPtr vertex_attrs;
  u32 push_constants_size;
  u8 push_constants_stage;
  u32 push_constants_binding;
  b32 push_constants_base_instance;
  u32 thread_group_x, thread_group_y, thread_group_z;
  b32 has_srv_heap;
  b32 has_vs;
  b32 has_fs;
  b32 has_cs;
  u32 fs_output_mask;
  b32 uses_view_index;
  u32 tile_input;
  BlobPtr srv_names;
  u8 _pad[4];
};
static_assert(sizeof(ShaderVariantBlobAsset) == 280, "a shader variant record is 280 bytes");

