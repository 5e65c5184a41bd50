// Blendshapes (morph targets): per uploaded mesh a sparse table of per-vertex deltas in one GPU
// buffer, per model instance a set of target weights in a second one that holds two copies (the
// frame being drawn and the previous frame, chosen by the parity).
#pragma once

#include "base/base.h"
#include "engine/assets/asset_blobs.h"
#include "engine/gpu/gpu_memory.h"
#include "lib/handle.h"
#include "lib/memory.h"
#include "lib/offset_allocator.h"

#define BLENDSHAPE_NO_TABLE 0xFFFFFFFFu
// Records of one vertex the vertex programs apply; more are kept but not applied.
#define BLENDSHAPE_MAX_VERTEX_TARGETS 1024u

// The `blendshape` settings of RendererInitDesc; zero fields take their defaults.
struct BlendshapeDesc {
  u32 max_meshes;              // 64
  u32 max_weight_sets;         // 256
  u32 max_targets;             // 4,096 CPU-written weight slots
  u32 initial_vertex_entries;  // 65,536
  u32 initial_delta_records;   // 262,144
  u32 data_reserve_u32;        // 16 x the initial size
};
static_assert(sizeof(BlendshapeDesc) == 24, "the blendshape settings are 24 bytes");

struct BlendshapeMesh {
  const MeshBlobAsset* mesh;  // with asset, the key: a later blob at the same address is another mesh
  u64 asset;
  u32 submesh_count;
  u32 target_count;
  u32* submesh_tables;  // per submesh: word index of its vertex table, BLENDSHAPE_NO_TABLE when unmoved
  u32 data_token;       // GEOMETRY-style allocation token; 0xFFFFFFFF when the mesh moves nothing
  u32 data_first;
};

struct BlendshapeWeightSet {
  u64 mesh;  // BlendshapeMesh handle
  u32 weight_index;
  u32 target_count;
  u64 allocation;
  u32 reserved;
  u32 gpu_written;
};

struct BlendshapeDeferredFree {
  u32 token;
  u64 frame;
};

struct BlendshapeSystem {
  Allocator allocator;
  HandleArray<BlendshapeMesh> meshes;
  HandleArray<BlendshapeWeightSet> weight_sets;
  GpuStagedBuffer data;     // "_BSData"
  GpuStreamBuffer weights;  // "_BSWeights"
  OffsetAllocator cpu_weights;
  b32 cpu_weights_refused;  // the full pool has logged its refusal since it last had room
  OffsetAllocator gpu_weights;
  b32 has_gpu_weights;
  u32 gpu_weights_base;
  u32 weights_total;  // slots in one copy
  u32 parity;
  b32 buffers_created;
  GpuBuffer placeholder;
  u32 data_initial;
  u32 data_ceiling;
  u32 data_range_capacity;
  BlendshapeDeferredFree* frees;  // data ranges of released meshes, waiting for the GPU
  u32 free_count, free_capacity;
};

// desc may be null (every default).
BlendshapeSystem* blendshapes_create(const Allocator* allocator, const BlendshapeDesc* desc, u32 max_gpu_morph_weights,
                                     GpuBuffer placeholder);
void blendshapes_destroy(BlendshapeSystem* bs);
// The mesh's targets into the data buffer: its handle, or 0 when it has none. out_tables gets one
// entry per submesh. The same mesh blob of the same asset gives the first record back.
u64 blendshapes_upload_mesh(BlendshapeSystem* bs, const MeshBlobAsset* mesh, u64 asset, u32* out_tables);
// Removes the record; its data range is released GEOMETRY_RELEASE_FRAMES GPU frames later.
void blendshapes_release_mesh(BlendshapeSystem* bs, u64 mesh);
u64 blendshapes_create_weights(BlendshapeSystem* bs, u64 mesh, b32 gpu_written);
void blendshapes_release_weights(BlendshapeSystem* bs, u64 weight_set);
BlendshapeWeightSet* blendshapes_weight_set(BlendshapeSystem* bs, u64 weight_set);
BlendshapeMesh* blendshapes_mesh(BlendshapeSystem* bs, u64 mesh);
// Frame begin: releases data ranges old enough and flushes both buffers.
void blendshapes_frame_begin(BlendshapeSystem* bs, u64 gpu_frame);
// After every frame: the lowest bit of the renderer's frame counter.
void blendshapes_set_parity(BlendshapeSystem* bs, u32 parity);
// The buffers draws bind for "_BSData" and "_BSWeights" (the placeholder until a mesh has targets).
GpuBuffer blendshapes_data_buffer(BlendshapeSystem* bs);
GpuBuffer blendshapes_weights_buffer(BlendshapeSystem* bs);
// First slot of the current and of the previous frame's copy.
u32 blendshapes_current_base(const BlendshapeSystem* bs);
u32 blendshapes_previous_base(const BlendshapeSystem* bs);
