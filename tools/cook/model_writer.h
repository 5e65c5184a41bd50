// Lays out cooked model blobs (ModelBlobAsset with its meshes and submeshes) from plain arrays:
// quantises and codes the attributes, codes the indices, and links every array and text.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "cook/blob_bytes.h"

namespace cook {

struct CookSubmesh {
  std::string name;
  std::string material;  // path of a MaterialBlobAsset, or empty
  u32 flags = 0;         // SUBMESH_FLAG_*
  u32 vertex_count = 0;
  std::vector<u16> indices;
  std::vector<f32> positions, normals, tangents, uvs, uvs1, colors, weights;  // per vertex: 3, 3, 4, 2, 2, 4, 4
  std::vector<u16> joints;                                                    // 4 per vertex
  // The quantisation box and UV rectangle: taken from the data when left at zero extent.
  f32 aabb_min[3] = {0, 0, 0}, aabb_max[3] = {0, 0, 0};
  f32 uv_min[2] = {0, 0}, uv_extent[2] = {0, 0};
  bool box_given = false, uv_given = false;
};

// One morph target's moved vertices in one submesh: vertex numbers (any order, repeats allowed)
// and their deltas, 3 per vertex, quantised to 12 bits over the record's own box.
struct CookTargetSubmesh {
  u32 submesh_index = 0;
  std::vector<u16> vertices;
  std::vector<f32> deltas;
};

struct CookTarget {
  std::string name;
  std::vector<CookTargetSubmesh> submeshes;
};

struct CookMesh {
  std::string name;
  std::vector<CookSubmesh> submeshes;
  std::vector<CookTarget> targets;
  u32 attach_joint_plus_one = 0;
  f32 attach_local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The attribute streams of one submesh (its compressed_vertices array).
std::vector<u8> mesh_encode_vertices(const CookSubmesh& s, const f32 aabb_min[3], const f32 aabb_max[3],
                                     const f32 uv_min[2], const f32 uv_extent[2]);

// The 12-bit value a delta is stored as, and the delta it decodes to, over [lo, lo + extent].
i16 cook_quantise_delta(f32 d, f32 lo, f32 extent);
f32 cook_dequantise_delta(i16 v, f32 lo, f32 extent);

// Merges the vertices whose stored values (every attribute as quantised into the blob) are equal,
// keeping the first of each in order and renumbering the indices, so a triangle that repeats a
// corner of an earlier one reuses it; the submesh takes the box and UV rectangle of all its
// vertices, so what every corner decodes to stays the same. Left as it is when an attribute array
// is short or an index is out of range. Morph targets name vertex numbers: only for submeshes no
// target moves.
void cook_weld_vertices(CookSubmesh& s);

// A whole ModelBlobAsset, header stamped; joints and skin binds are zeroed records of the given counts.
std::vector<u8> cook_model_blob(const std::vector<CookMesh>& meshes, u32 joint_count = 0, u32 skin_bind_count = 0);

// One SubMeshBlobAsset record at offset 0 of its own bytes, its arrays after it.
std::vector<u8> cook_submesh_blob(const CookSubmesh& s);

}  // namespace cook
