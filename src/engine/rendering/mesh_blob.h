// Cooked submeshes: decoding their compressed streams into float attribute arrays, and packing
// those into the fixed-point vertex words the vertex programs read from the geometry pool.
#pragma once

#include "base/base.h"
#include "engine/assets/asset_blobs.h"
#include "engine/gpu/gpu_pipeline.h"
#include "lib/memory.h"

// The placement and layout of one submesh in the geometry pool (25 four-byte fields).
struct GeometrySubmesh {
  u32 vertex_first;
  u32 vertex_word_count;
  u32 vertex_token;
  u32 index_first;
  u32 index_range_count;
  u32 index_token;
  u32 index_count;
  u32 vertex_count;
  u32 vertex_stride;  // 32-bit words per vertex
  u32 joint_index_bits;
  u32 has_uv1;
  u32 has_colors;
  u32 colors_f16;
  u32 has_aux;
  u32 has_outline_normals;
  f32 bounds_min[3];
  f32 bounds_max[3];
  f32 uv_min[2];
  f32 uv_extent[2];
};
static_assert(sizeof(GeometrySubmesh) == 100, "a geometry submesh is 25 words");

#define GEOMETRY_LAYOUT_UV1 1u
#define GEOMETRY_LAYOUT_JOINTS16 2u
#define GEOMETRY_LAYOUT_COLORS 4u
#define GEOMETRY_LAYOUT_COLORS_F16 8u
#define GEOMETRY_LAYOUT_AUX 16u
#define GEOMETRY_LAYOUT_OUTLINE 32u

// The layout fields from the blob's flags and counts; the six range fields are zero.
GeometrySubmesh geometry_layout_from_blob(const SubMeshBlobAsset* blob);
u32 geometry_layout_flags(const GeometrySubmesh* submesh);

// A decoded submesh. Optional arrays are null when absent.
struct SubMeshDesc {
  u32 vertex_count;
  u32 index_count;
  GpuIndexFormat index_format;
  const u16* indices;
  f32* positions;  // 3 per vertex
  f32* normals;    // 3
  f32* tangents;   // 4
  f32* uvs;        // 2
  f32* uvs1;       // 2
  f32* colors;     // 4
  b32 colors_f16;
  u32* aux;
  f32* outline_normals;  // 3
  u16* joint_indices;    // 4
  f32* joint_weights;    // 4
  f32 bounds_min[3];
  f32 bounds_max[3];
  const void* material;
};

struct MeshPackVerticesDesc {
  u32 vertex_count;
  const f32* positions;
  const f32* normals;
  const f32* tangents;  // null: (1, 0, 0, 1)
  const f32* uvs;
  const f32* uvs1;
  const f32* colors;
  b32 colors_f16;
  const u32* aux;
  const f32* outline_normals;
  const u16* joint_indices;
  const f32* joint_weights;
  u32 joint_index_bits;  // 0, 8 or 16
  f32 pos_min[3];
  f32 pos_extent[3];
  f32 uv_min[2];
  f32 uv_extent[2];
};

// Packer output: the vertex words, the 16-bit indices and the layout (range fields zero), which the
// geometry pool copies into its own record.
struct PackedSubmesh {
  u32* words;
  const u16* indices;
  GeometrySubmesh layout;
};

// Decodes indices and attributes into memory from the allocator. A damaged index stream, indices
// not below vertex_count, or a damaged attribute table or stream log one ERROR naming the submesh:
// the first two give all-zero indices (the submesh draws nothing), and every one of them gives
// all-zero attributes.
SubMeshDesc submesh_blob_decode(const SubMeshBlobAsset* blob, const Allocator* allocator);

// Decodes and packs; with dst null the words come from the allocator.
PackedSubmesh submesh_blob_pack(const SubMeshBlobAsset* blob, u32* dst, const Allocator* allocator);

u32 mesh_pack_stride(const MeshPackVerticesDesc* desc);
void mesh_pack_vertices(u32* dst, const MeshPackVerticesDesc* desc);
// Four weights as bytes summing to 255 (0 when their sum is not positive).
u32 mesh_pack_weights(f32 w0, f32 w1, f32 w2, f32 w3);
// Single-precision value to half float by truncation (tiny values to zero, large ones to infinity).
u16 mesh_half_from_float(f32 v);
// Octahedral mapping of a direction (not normalised first).
void mesh_octahedral(const f32* n, f32* ox, f32* oy);
