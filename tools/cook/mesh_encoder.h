// The cooker's side of the mesh codec: the index stream, and attribute residuals predicted over
// the corner table and traversal order exactly as the decoder rebuilds them. Used by the tests
// and the cooker; the game never links it.
#pragma once

#include <vector>

#include "base/base.h"
#include "engine/rendering/mesh_codec.h"

namespace cook {

// The index stream for floor(index_count / 3) triangles: header byte, one code per triangle, the
// data bytes and the 16-byte code table.
std::vector<u8> mesh_encode_indices(const u16* indices, u32 index_count);

// Residuals (position order, component-interleaved) for quantised values given per vertex
// (vertex order, D per vertex, each below 2^bits): the decoder's prediction rules in reverse.
std::vector<i16> mesh_attribute_residuals(const u32* values_by_vertex, u32 vertex_count, u32 components, u32 bits,
                                          const CornerTable* table, const u32* order, const u32* corner_of);

}  // namespace cook
