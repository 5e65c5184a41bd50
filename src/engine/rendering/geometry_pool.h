// The geometry pool: the packed vertex words and 16-bit indices of every mesh the renderer draws,
// in one vertex buffer and one index buffer that all meshes share. Submeshes are placed at once or
// reserved and decoded by the next frame's drain on all lanes; freed ranges are released once no
// frame in flight can read them; mirrored draws get a winding-reversed copy of an index range.
#pragma once

#include "base/base.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/mesh_blob.h"
#include "lib/memory.h"

#define GEOMETRY_NOT_REVERSED 0xFFFFFFFFu
#define GEOMETRY_NO_TOKEN 0xFFFFFFFFu
// Frames a freed range stays readable: no frame in flight still uses it after that.
#define GEOMETRY_RELEASE_FRAMES 3u

struct GeometryPoolDesc {
  u64 vertex_initial_bytes;  // 0: 8 MiB
  u64 vertex_reserve_bytes;  // 0: 1 GiB
  u64 index_initial_bytes;   // 0: 4 MiB
  u64 index_reserve_bytes;   // 0: 512 MiB
  u32 range_capacity;        // 0: 131,072
  const char* vertex_label;
  const char* index_label;
  const char* vertex_key;  // the configuration key messages about a buffer name
  const char* index_key;
};

struct GeometryPendingDecode {
  GeometrySubmesh submesh;
  const SubMeshBlobAsset* blob;  // stays loaded until the drain has run
};

struct GeometryDeferredFree {
  u32 vertex_token;
  u32 index_token;
  u32 free_vertex;
  u32 free_index;
  u64 frame;  // GPU frame of the request
};

struct ReversedIndexRange {
  u32 source_first;
  u32 reversed_first;
  u32 reversed_count;
  u32 reversed_token;
};

struct GeometryMapSlot {
  u32 hash;
  u32 value_index;  // GEOMETRY_NOT_REVERSED: empty
};

// A growable array in its own arena: doubles (8 when empty) until the new count fits.
struct GeometryArray {
  Arena* arena;
  void* items;
  u32 count;
  u32 capacity;
  u32 stride;
};

struct GeometryPool {
  Allocator allocator;
  GpuStagedBuffer vertices;  // 4-byte words
  GpuStagedBuffer indices;   // 2-byte indices
  Arena* vertex_range_arena;
  Arena* index_range_arena;
  Allocator vertex_range_allocator;
  Allocator index_range_allocator;
  GeometryArray pending;  // GeometryPendingDecode
  u32 claim;              // atomic; 0 except while a drain runs
  GeometryArray frees;    // GeometryDeferredFree
  // Reversed copies by source first index: open addressing over dense values.
  Arena* map_arena;
  GeometryMapSlot* slots;
  u32 slot_count;
  u32 slot_mask;
  GeometryArray reversed;  // ReversedIndexRange
  u32 value_stride;
  u32 (*hash)(const void* key);
  b32 (*equal)(const void* a, const void* b);
};

u32 hash_u32_golden(const void* key);
b32 hash_eq_u32(const void* a, const void* b);

GeometryPool* geometry_pool_create(const GeometryPoolDesc* desc, const Allocator* allocator);
// Releases the two GPU buffers and the arenas (the pool itself stays in the creator's memory).
void geometry_pool_destroy(GeometryPool* pool);
// Places one cooked submesh: decoded, packed and copied now, or (deferred) its ranges reserved
// and the decode queued for the next drain.
GeometrySubmesh geometry_pool_add_blob(GeometryPool* pool, const SubMeshBlobAsset* blob, b32 deferred);
// Cancels a queued decode and schedules the ranges, and a reversed copy of the indices, for release.
void geometry_pool_free(GeometryPool* pool, const GeometrySubmesh* submesh);
// The first index of a copy of [first, first + count) with every triangle's 2nd and 3rd index
// swapped; one copy per source range. Main thread only.
u32 geometry_pool_reverse_indices(GeometryPool* pool, u32 first, u32 count);
// The copy's first index, or GEOMETRY_NOT_REVERSED.
u32 geometry_pool_find_reversed(const GeometryPool* pool, u32 first);
// The first index of a copy of [first, first + count) in which every index names the first vertex
// of the range [0, vertex_count) at vertex word vertex_first (stride words a vertex) whose packed
// position is the same: for the programs that read nothing but the position, so that a flat-shaded
// mesh's corners are transformed once however many faces meet there. An index past vertex_count
// is kept as it is. One copy per source range, freed with it. Main thread only.
u32 geometry_pool_position_indices(GeometryPool* pool, u32 first, u32 count, u32 vertex_first, u32 vertex_count,
                                   u32 stride);
// The position copy's first index, or GEOMETRY_NOT_REVERSED. Any lane.
u32 geometry_pool_find_position_indices(const GeometryPool* pool, u32 first);
// The first index of the faceted copy that geometry_pool_position_indices makes beside the
// position copy of [first, first + count) when every triangle's three corners carry the same
// packed normal: each triangle's first corner is kept and the other two name a vertex with the
// same packed position, so that a program reading the position of every corner and the normal of
// the first (flat) draws what the source draws with fewer vertices. GEOMETRY_NOT_REVERSED when
// there is none. Any lane.
u32 geometry_pool_find_faceted_indices(const GeometryPool* pool, u32 first, u32 count);

// The drain: every lane calls geometry_pool_drain_lane between two all-lane barriers; after the
// second, the main lane calls geometry_pool_drain_end.
void geometry_pool_drain_lane(GeometryPool* pool);
void geometry_pool_drain_end(GeometryPool* pool);
u32 geometry_pool_pending_count(const GeometryPool* pool);

// Frame begin: releases the ranges freed GEOMETRY_RELEASE_FRAMES or more GPU frames ago, then
// flushes both buffers.
void geometry_pool_release_deferred(GeometryPool* pool, u64 gpu_frame);
void geometry_pool_flush(GeometryPool* pool);
u32 geometry_pool_deferred_free_count(const GeometryPool* pool);
