/*
 * Packs a triangle list into a byte stream and turns vertex values into differences from a
 * prediction. mesh_encode_indices hands each triangle to IndexEncoder, which first tries to attach
 * it to a recently seen edge and otherwise writes it as a new triangle. Both paths update the same
 * FIFOs and counters, which a decoder has to rebuild from the stream, so each push and its order
 * belong to the format. mesh_attribute_residuals works separately, under the same rule of using
 * only what the decoder already knows.
 */
#include "cook/mesh_encoder.h"

#include <string.h>

namespace cook {

namespace {

// The table behind codes 0xF0..0xFD: nibbles for b and c of a triangle that starts a new vertex a
// (0: the next new vertex, n: the vertex FIFO entry n back).
const u8 kCodeTable[16] = {0x00, 0x01, 0x02, 0x03, 0x10, 0x20, 0x30, 0x12, 0x21, 0x13, 0x31, 0x23, 0x32, 0x14, 0, 0};

struct IndexEncoder {
  u32 edges[16][2];
  u32 verts[16];
  u32 edge_offset = 0, vertex_offset = 0, next = 0, last = 0;
  std::vector<u8> codes, data;

  IndexEncoder() {
    // All bits set cannot equal a 16-bit index, so empty slots never match.
    memset(edges, 0xff, sizeof(edges));
    memset(verts, 0xff, sizeof(verts));
  }

  // Writes v as a zigzag difference from last, 7 bits a byte, low bits first. With last = 10, v =
  // 7 gives -3 and the byte 5; a difference of 100 gives 200, written as 0xC8 0x01.
  void free_index(u32 v) {
    const i32 d = (i32)(v - last);
    u32 z = ((u32)d << 1) ^ (u32)(d >> 31);
    last = v;
    for (u32 i = 0; i < 5; ++i) {
      if (i == 4 || z < 0x80) {
        data.push_back((u8)z);
        return;
      }
      data.push_back((u8)(z | 0x80));
      z >>= 7;
    }
  }

  // Without advance the value lands in the slot the next push overwrites, which find_vertex cannot
  // reach, so a vertex already in the FIFO is not entered twice.
  void push_vertex(u32 v, bool advance) {
    verts[vertex_offset & 15] = v;
    vertex_offset += advance ? 1 : 0;
  }
  void push_edge(u32 a, u32 b) {
    edges[edge_offset & 15][0] = a;
    edges[edge_offset & 15][1] = b;
    ++edge_offset;
  }

  // FIFO entry (offset - back) for back in [lo, hi]; 0 when not there.
  u32 find_vertex(u32 v, u32 lo, u32 hi, u32 bias) const {
    // 0 means a new vertex, so numbering starts at 1. With bias 0 that is the newest entry, with
    // bias 1 the one before it.
    for (u32 n = lo; n <= hi; ++n)
      if (verts[(vertex_offset - bias - n) & 15] == v) return n;
    return 0;
  }

  // Triangles keep their rotation, so the decoded array equals the cooked one index for index.
  bool edge_triangle(const u32 tri[3]) {
    {
      const u32 a = tri[0], b = tri[1], c = tri[2];
      // Only 15 edges are tried, because a high nibble of 15 marks the codes of new_triangle.
      for (u32 fe = 0; fe < 15; ++fe) {
        const u32* e = edges[(edge_offset - 1 - fe) & 15];
        if (e[0] != a || e[1] != b) continue;
        u32 f;
        if (c == next) {
          f = 0;
          ++next;
        } else if (u32 n = find_vertex(c, 1, 12, 1)) {
          f = n;
        } else if (c == last - 1) {
          f = 13;
          last = c;
        } else if (c == last + 1) {
          f = 14;
          last = c;
        } else {
          f = 15;
          free_index(c);
        }
        codes.push_back((u8)((fe << 4) | f));
        push_vertex(c, f == 0 || f >= 13);
        // Edges are stored reversed, since a neighbour with the same winding runs along them the
        // other way.
        push_edge(c, b);
        push_edge(a, c);
        return true;
      }
    }
    return false;
  }

  void new_triangle(const u32 tri[3]) {
    // A restart at vertex 0 with 0xFE and aux 0.
    if (tri[0] == 0 && tri[1] == 1 && tri[2] == 2 && next != 0) {
      next = 3;
      codes.push_back(0xFE);
      data.push_back(0);
      finish_new(0, 1, 2, 0, 0);
      return;
    }
    const u32 a = tri[0], b = tri[1], c = tri[2];
    const bool a_new = a == next;
    if (a_new) {
      // Table codes: nibbles 0 (new) or FIFO 1..15.
      u32 n = next + 1;
      u32 fb = b == n ? 0 : find_vertex(b, 1, 15, 0);
      bool ok = b == n || fb != 0;
      if (fb == 0 && b == n) ++n;
      u32 fc = c == n ? 0 : find_vertex(c, 1, 15, 0);
      ok = ok && (c == n || fc != 0);
      // With next = 10 and 5 the newest FIFO entry, triangle (10, 5, 11) gives fb = 1 and fc = 0,
      // table value 0x10 at index 4, so code 0xF4, and next becomes 12.
      if (ok)
        for (u32 i = 0; i < 14; ++i)
          if (kCodeTable[i] == ((fb << 4) | fc)) {
            codes.push_back((u8)(0xF0 + i));
            next = n + (fc == 0 ? 1 : 0);
            finish_new(a, b, c, fb, fc);
            return;
          }
    }
    // 0xFE / 0xFF with an aux byte: nibble 0 new, 1..14 FIFO, 15 free.
    u32 n = next + (a_new ? 1 : 0);
    u32 fb = b == n ? 0 : find_vertex(b, 1, 14, 0);
    if (b != n && fb == 0) fb = 15;
    if (fb == 0) ++n;
    u32 fc = c == n ? 0 : find_vertex(c, 1, 14, 0);
    if (c != n && fc == 0) fc = 15;
    // With next = 10, triangle (3, 10, 11) would give aux 0; instead it gets aux 0x0F, 3 and 11
    // are written out, and next becomes 11.
    if (fb == 0 && fc == 0 && next != 0) fc = 15;  // aux 0 would restart the counter
    if (fc == 0) ++n;
    codes.push_back(a_new ? 0xFE : 0xFF);
    data.push_back((u8)((fb << 4) | fc));
    next = n;
    if (!a_new) free_index(a);
    if (fb == 15) free_index(b);
    if (fc == 15) free_index(c);
    finish_new(a, b, c, fb, fc);
  }

  void finish_new(u32 a, u32 b, u32 c, u32 fb, u32 fc) {
    push_vertex(a, true);
    push_vertex(b, fb == 0 || fb == 15);
    push_vertex(c, fc == 0 || fc == 15);
    push_edge(b, a);
    push_edge(c, b);
    push_edge(a, c);
  }
};

}  // namespace

// Indices past the last full triangle are dropped. An empty list still gives 17 bytes, the header
// and the table.
std::vector<u8> mesh_encode_indices(const u16* indices, u32 index_count) {
  IndexEncoder enc;
  const u32 triangles = index_count / 3;
  for (u32 t = 0; t < triangles; ++t) {
    const u32 tri[3] = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
    if (!enc.edge_triangle(tri)) enc.new_triangle(tri);
  }
  std::vector<u8> out;
  out.push_back(0xE1);
  out.insert(out.end(), enc.codes.begin(), enc.codes.end());
  out.insert(out.end(), enc.data.begin(), enc.data.end());
  out.insert(out.end(), kCodeTable, kCodeTable + 16);
  return out;
}

// order has to be a permutation that maps each vertex to its position. Values must fit in bits; up
// to 15 bits, each residual fits an i16.
std::vector<i16> mesh_attribute_residuals(const u32* values_by_vertex, u32 vertex_count, u32 components, u32 bits,
                                          const CornerTable* table, const u32* order, const u32* corner_of) {
  const i32 mask = (i32)((1u << bits) - 1);
  const u32 d_count = components;
  // Values in position order: the decoder's view.
  std::vector<u32> pos(vertex_count * d_count);
  for (u32 v = 0; v < vertex_count; ++v)
    for (u32 d = 0; d < d_count; ++d) pos[(u64)order[v] * d_count + d] = values_by_vertex[(u64)v * d_count + d];
  std::vector<i16> residuals(pos.size());
  for (u32 k = 0; k < vertex_count; ++k) {
    const u32 via = corner_of[k];
    const u32 o = k > 0 && via < table->index_count ? table->opposite[via] : MESH_CORNER_NONE;
    u32 m = MESH_CORNER_NONE, h = MESH_CORNER_NONE, g = MESH_CORNER_NONE;
    if (o != MESH_CORNER_NONE) {
      m = order[table->indices[o]];
      h = order[table->indices[corner_next(o)]];
      g = order[table->indices[corner_prev(o)]];
    }
    for (u32 d = 0; d < d_count; ++d) {
      i32 p = 0;
      if (k == 0) {
        p = 0;
      } else if (m < k && h < k && g < k) {
        // Completes the parallelogram across the shared edge, using only earlier positions. With
        // 10 bits, g = 900, h = 800 and m = 500 give 1200, clamped to 1023; a value of 1000 then
        // leaves -23.
        p = (i32)pos[g * d_count + d] + (i32)pos[h * d_count + d] - (i32)pos[m * d_count + d];
        p = p < 0 ? 0 : p > mask ? mask : p;
      } else {
        // Without a usable neighbour triangle, the previous position is the prediction. This
        // relies on MESH_CORNER_NONE not being less than k.
        p = (i32)pos[(k - 1) * d_count + d];
      }
      residuals[(u64)k * d_count + d] = (i16)((i32)pos[(u64)k * d_count + d] - p);
    }
  }
  return residuals;
}

}  // namespace cook
