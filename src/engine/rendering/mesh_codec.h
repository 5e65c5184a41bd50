// The cooked mesh codec: the triangle index stream, the corner table built from decoded
// indices, the traversal that fixes the order in which vertex attributes were coded, the
// parallelogram predictor over quantised attributes, the dequantisation table and the
// byte-plane decoder for 16-bit values. Every order and tie-break here is part of the cooked
// format: the cooker's encoder mirrors them.
#pragma once

#include "base/base.h"
#include "lib/memory.h"

#define MESH_CORNER_NONE 0xFFFFFFFFu

struct CornerTable {
  const u16* indices;  // corner c is index position c; its triangle is c / 3
  u32* opposite;       // per corner; MESH_CORNER_NONE when the corner has no opposite
  u32* vertex_corner;  // per vertex: the last corner that refers to it; MESH_CORNER_NONE when none
  u32 index_count;
  u32 vertex_count;
};

static inline u32 corner_next(u32 c) { return (c % 3 == 2) ? c - 2 : c + 1; }
static inline u32 corner_prev(u32 c) { return (c % 3 == 0) ? c + 2 : c - 1; }

// Decodes floor(index_count / 3) triangles of the index stream (size bytes) into out. The
// stream must hold the header byte, one code per triangle and the 16-byte code table; data bytes
// may not run into the table, and no index may exceed 65,535. On any of those the whole of
// out[0..index_count) is zeroed and false is returned. Indices past the last whole triangle are
// never written.
bool mesh_decode_indices(const u8* data, u32 size, u32 index_count, u16* out);

// Builds opposites and per-vertex corners; false (nothing built) when an index is not below
// vertex_count. The arrays come from scratch and live as long as the caller keeps it.
bool corner_table_build(CornerTable* table, const u16* indices, u32 index_count, u32 vertex_count,
                        const Allocator* scratch);

// The position of every vertex in coding order and the corner through which each position was
// reached. Returns the number of positions (always vertex_count).
u32 mesh_traversal_order(const CornerTable* table, u32 vertex_count, u32* order, u32* corner_of,
                         const Allocator* scratch);

// Rebuilds D-component values of B bits (position order, component-interleaved) from residuals.
// False when a value could not be wrapped into range (the values are still written).
bool quant_predict_decode(const i16* residuals, u32 vertex_count, u32 components, u32 bits,
                          const CornerTable* table, const u32* order, const u32* corner_of, u32* values);

// 2^bits floats i / (2^bits - 1), computed in single precision.
float* dequant_table(u32 bits, const Allocator* scratch);

// A byte-plane stream: u32 low_size, u32 high_size, then two residual-coder streams of that
// many bytes; value i = low byte i | high byte i << 8. A stream too short for its sizes, or one
// the residual decoder refuses, gives zeros and false.
bool byte_planes_decode(const u8* stream, u32 size, u32 count, u16* out, const Allocator* scratch);
