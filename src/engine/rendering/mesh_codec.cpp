/*
 * Decodes cooked triangle indices, derives mesh connectivity from them and uses it to rebuild
 * quantised vertex attributes. Indices come first: corner_table_build pairs corners across shared
 * edges, mesh_traversal_order turns those pairs into a coding order, and quant_predict_decode
 * needs both the table and the order. Values therefore come out by coding position, and the order
 * array maps a vertex to its position. Working memory comes from the caller's scratch allocator
 * and is not freed here.
 */
#include "engine/rendering/mesh_codec.h"

#include <string.h>

#include "lib/rans.h"

// A count of zero still requests one element, and the alignment is at least 8.
template <typename T>
static T* mesh_scratch(const Allocator* a, u64 count, bool zero) {
  return (T*)a->alloc(a->context, count * sizeof(T) + (count == 0 ? sizeof(T) : 0), alignof(T) < 8 ? 8 : alignof(T),
                      zero ? 1 : 0);
}

// ---- index stream -------------------------------------------------------------------------

namespace {

// Running out of data only clears ok and yields 0, which also ends a multi-byte index. The
// decoding loop therefore carries on, and the flag is tested once after it.
struct IndexReader {
  const u8* data;  // next data byte
  const u8* end;   // the code table: data may not reach it
  u32 last;
  bool ok;

  u8 byte() {
    if (data >= end) {
      ok = false;
      return 0;
    }
    return *data++;
  }

  // Up to five bytes of seven bits, low bits first; the fifth byte's low four bits are bits 28..31.
  u32 free_index() {
    u32 v = 0;
    for (u32 i = 0; i < 5; ++i) {
      u32 b = byte();
      v |= (b & 0x7f) << (7 * i);
      if (!(b & 0x80)) break;
    }
    // Undoes the zigzag coding of a signed delta from the last free index: v = 5 gives 2 ^
    // 0xFFFFFFFF = -3, so last goes from 10 to 7.
    last += (v >> 1) ^ (0u - (v & 1));
    return last;
  }
};

}  // namespace

bool mesh_decode_indices(const u8* data, u32 size, u32 index_count, u16* out) {
  const u32 triangles = index_count / 3;
  if (triangles == 0) return true;
  // Two triangles need at least 1 + 2 + 16 = 19 bytes. The sum is 64-bit, so a huge triangle count
  // cannot wrap past the test.
  if ((u64)size < 1ull + triangles + 16) {
    memset(out, 0, (u64)index_count * sizeof(u16));
    return false;
  }
  const u8* codes = data + 1;
  const u8* table = data + size - 16;
  IndexReader in = {codes + triangles, table, 0, true};

  u32 edges[16][2];
  u32 verts[16];
  // Slots not yet written hold 0xFFFFFFFF, so a code that refers to one puts high bits into seen
  // and fails the stream at the end.
  memset(edges, 0xff, sizeof(edges));
  memset(verts, 0xff, sizeof(verts));
  u32 edge_offset = 0, vertex_offset = 0, next = 0;
  u32 seen = 0;  // OR of every index written: anything past 16 bits fails the stream

  for (u32 t = 0; t < triangles; ++t) {
    const u32 code = codes[t];
    u32 a, b, c;
    if (code < 0xF0) {
      // The high nibble counts back from the newest edge, 0 being the newest. Unsigned wrap and
      // the mask keep the slot within 0..15 even while edge_offset is still small.
      const u32* e = edges[(edge_offset - 1 - (code >> 4)) & 15];
      a = e[0];
      b = e[1];
      const u32 f = code & 15;
      if (f == 0) {
        c = next++;
      } else if (f < 13) {
        // Counts back from the vertex before the newest: with vertex_offset 5, the newest is in
        // slot 4 and f = 1 reads slot 3.
        c = verts[(vertex_offset - 1 - f) & 15];
      } else if (f < 15) {
        c = f == 13 ? in.last - 1 : in.last + 1;
        in.last = c;
      } else {
        c = in.free_index();
      }
      // The slot is written every time, but the offset moves on only for a vertex that did not
      // come from the ring. A repeated vertex is thus overwritten by the next write and takes up
      // no history.
      verts[vertex_offset & 15] = c;
      vertex_offset += (f == 0 || f >= 13) ? 1 : 0;
    } else {
      u32 aux, fb, fc;
      if (code < 0xFE) {
        aux = table[code & 15];
        a = next++;
        fb = aux >> 4;
        fc = aux & 15;
        b = fb == 0 ? next++ : verts[(vertex_offset - fb) & 15];
        c = fc == 0 ? next++ : verts[(vertex_offset - fc) & 15];
      } else {
        aux = in.byte();
        // A zero byte restarts the new-vertex counter, and must do so before a is assigned: code
        // 0xFE then gives the triangle 0, 1, 2.
        if (aux == 0) next = 0;
        fb = aux >> 4;
        fc = aux & 15;
        // The a, b, c order matters, because next++ and free_index both change state that the
        // following index depends on.
        a = code == 0xFE ? next++ : in.free_index();
        b = fb == 0 ? next++ : fb == 15 ? in.free_index() : verts[(vertex_offset - fb) & 15];
        c = fc == 0 ? next++ : fc == 15 ? in.free_index() : verts[(vertex_offset - fc) & 15];
      }
      verts[vertex_offset & 15] = a;
      vertex_offset += 1;
      verts[vertex_offset & 15] = b;
      vertex_offset += (fb == 0 || fb == 15) ? 1 : 0;
      verts[vertex_offset & 15] = c;
      vertex_offset += (fc == 0 || fc == 15) ? 1 : 0;
      // Edges are stored reversed, as the neighbouring triangle walks them. Triangle 0, 1, 2
      // stores (1,0), (2,1), (0,2); code 0x00 then takes (0,2), and with new vertex 3 makes
      // triangle 0, 2, 3.
      edges[edge_offset & 15][0] = b;
      edges[edge_offset & 15][1] = a;
      edge_offset += 1;
    }
    edges[edge_offset & 15][0] = c;
    edges[edge_offset & 15][1] = b;
    edge_offset += 1;
    edges[edge_offset & 15][0] = a;
    edges[edge_offset & 15][1] = c;
    edge_offset += 1;
    seen |= a | b | c;
    out[3 * t + 0] = (u16)a;
    out[3 * t + 1] = (u16)b;
    out[3 * t + 2] = (u16)c;
  }
  if (!in.ok || seen > 0xFFFF) {
    memset(out, 0, (u64)index_count * sizeof(u16));
    return false;
  }
  return true;
}

// ---- corner table -------------------------------------------------------------------------

namespace {

struct BucketEntry {
  u32 other;
  u32 corner;
};

// Bucket v spans start[v] to start[v + 1] and holds directed edges leaving v that still wait for
// their partner.
struct Buckets {
  BucketEntry* entries;
  u32* start;  // vertex_count + 1 entries
  u32* cursor;

  // Finds other in v's bucket (stopping at the first empty entry), removes it and returns its corner.
  u32 take(u32 v, u32 other) {
    const u32 end = start[v + 1];
    for (u32 i = start[v]; i < end; ++i) {
      if (entries[i].other == MESH_CORNER_NONE) return MESH_CORNER_NONE;
      if (entries[i].other != other) continue;
      const u32 corner = entries[i].corner;
      for (u32 j = i; j + 1 < end; ++j) {
        entries[j] = entries[j + 1];
        if (entries[j + 1].other == MESH_CORNER_NONE) break;
      }
      entries[end - 1] = {MESH_CORNER_NONE, MESH_CORNER_NONE};
      return corner;
    }
    return MESH_CORNER_NONE;
  }

  // A bucket has one place per index naming v, and a triangle adds at most one edge leaving v.
  void append(u32 v, u32 other, u32 corner) {
    if (cursor[v] < start[v + 1]) entries[cursor[v]++] = {other, corner};
  }
};

}  // namespace

bool corner_table_build(CornerTable* table, const u16* indices, u32 index_count, u32 vertex_count,
                        const Allocator* scratch) {
  for (u32 i = 0; i < index_count; ++i)
    if (indices[i] >= vertex_count) return false;

  table->indices = indices;
  table->index_count = index_count;
  table->vertex_count = vertex_count;
  table->opposite = mesh_scratch<u32>(scratch, index_count, false);
  table->vertex_corner = mesh_scratch<u32>(scratch, vertex_count, false);
  memset(table->opposite, 0xff, (u64)index_count * 4);
  memset(table->vertex_corner, 0xff, (u64)vertex_count * 4);
  // Only whole triangles have corners: the indices of a partial last triangle name no corner, so
  // every walk from a vertex's corner stays inside the table.
  const u32 corner_count = index_count / 3 * 3;
  for (u32 c = 0; c < corner_count; ++c) table->vertex_corner[indices[c]] = c;

  Buckets buckets;
  // Counts are gathered one place up, so the running sum below turns them into bucket starts.
  // Indices 0,1,2, 2,1,3 give 0, 1, 3, 5, 6.
  buckets.start = mesh_scratch<u32>(scratch, (u64)vertex_count + 1, true);
  buckets.cursor = mesh_scratch<u32>(scratch, vertex_count, false);
  buckets.entries = mesh_scratch<BucketEntry>(scratch, index_count, false);
  memset(buckets.entries, 0xff, (u64)index_count * sizeof(BucketEntry));
  for (u32 c = 0; c < index_count; ++c) buckets.start[indices[c] + 1]++;
  for (u32 v = 0; v < vertex_count; ++v) {
    buckets.start[v + 1] += buckets.start[v];
    buckets.cursor[v] = buckets.start[v];
  }

  u32* opposite = table->opposite;
  const u32 triangles = index_count / 3;
  for (u32 t = 0; t < triangles; ++t) {
    const u32 a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
    // A degenerate triangle gets no opposites, though vertex_corner may still name one of its
    // corners.
    if (a == b || b == c || a == c) continue;
    const u32 corners[3] = {3 * t, 3 * t + 1, 3 * t + 2};
    const u32 from[3] = {b, c, a};  // edge of each corner: from -> to
    const u32 to[3] = {c, a, b};
    for (u32 k = 0; k < 3; ++k) {
      // A neighbour with the same winding walks the shared edge the other way, hence the swapped
      // arguments. With triangles 0,1,2 and 2,1,3, corner 0 stores edge 1 to 2; corner 5, on edge
      // 2 to 1, takes it, and the two become opposites. Taking removes the edge, so a third
      // triangle there cannot pair with it again.
      const u32 m = buckets.take(to[k], from[k]);
      if (m != MESH_CORNER_NONE) {
        opposite[corners[k]] = m;
        opposite[m] = corners[k];
      } else {
        buckets.append(from[k], to[k], corners[k]);
      }
    }
  }
  return true;
}

// ---- traversal ----------------------------------------------------------------------------

// A fan visits each corner at most once; a walk longer than the table (a damaged table that
// does not close on its first corner) counts as open.
static bool mesh_fan_open(const CornerTable* t, u32 v) {
  const u32 first = t->vertex_corner[v];
  const u32 corners = t->index_count / 3 * 3;
  if (first >= corners) return true;
  u32 g = first;
  for (u32 steps = 0; steps < corners; ++steps) {
    // Crosses the edge between g and its previous corner; the corner after l lies on the same
    // vertex v again. A missing neighbour means v is on a border.
    const u32 l = t->opposite[corner_next(g)];
    if (l == MESH_CORNER_NONE || l >= corners) return true;
    g = corner_next(l);
    if (g == first) return false;
  }
  return true;
}

u32 mesh_traversal_order(const CornerTable* table, u32 vertex_count, u32* order, u32* corner_of,
                         const Allocator* scratch) {
  const u16* idx = table->indices;
  const u32* opposite = table->opposite;
  const u32 triangles = table->index_count / 3;
  memset(order, 0xff, (u64)vertex_count * 4);
  u8* visited = mesh_scratch<u8>(scratch, triangles, true);
  const u64 capacity = (u64)triangles + vertex_count + 1;
  u32* stack = mesh_scratch<u32>(scratch, capacity, false);
  u64 top = 0;  // number of entries on the stack
  u32 k = 0;

  auto place = [&](u32 v, u32 corner) {
    order[v] = k;
    corner_of[k] = corner;
    ++k;
  };
  auto usable = [&](u32 corner) { return corner != MESH_CORNER_NONE && !visited[corner / 3]; };

  for (u32 t = 0; t < triangles; ++t) {
    if (visited[t]) continue;
    const u32 a = idx[3 * t], b = idx[3 * t + 1], c = idx[3 * t + 2];
    if (a == b || b == c || a == c) {
      visited[t] = 1;
      continue;
    }
    // The first triangle places b and c up front, and the walk then places a. A lone triangle 0,
    // 1, 2 is thus coded in the order 1, 2, 0.
    if (order[b] == MESH_CORNER_NONE) place(b, 3 * t + 1);
    if (order[c] == MESH_CORNER_NONE) place(c, 3 * t + 2);
    stack[top++] = 3 * t;
    while (top > 0) {
      u32 e = stack[top - 1];
      // The entry may have been reached by another path since it was pushed.
      if (visited[e / 3]) {
        --top;
        continue;
      }
      for (;;) {
        visited[e / 3] = 1;
        const u32 v = idx[e];
        if (order[v] == MESH_CORNER_NONE) {
          // Around a closed fan the walk goes straight on across the next corner without stacking
          // the left side, which circling the vertex can still reach. On a border it must consider
          // both sides.
          if (table->vertex_corner[v] == MESH_CORNER_NONE || mesh_fan_open(table, v)) {
            place(v, e);
          } else {
            place(v, e);
            const u32 across = opposite[corner_next(e)];
            if (across != MESH_CORNER_NONE) {
              e = across;
              continue;
            }
          }
        }
        const u32 right = opposite[corner_next(e)];
        const u32 left = opposite[corner_prev(e)];
        const bool use_right = usable(right), use_left = usable(left);
        // Left replaces the current entry and right goes on top, so the right side is finished
        // first. Swapping them would change the coding order.
        if (use_right && use_left) {
          stack[top - 1] = left;
          if (top < capacity) stack[top++] = right;
          break;
        }
        if (use_right) {
          e = right;
          continue;
        }
        if (use_left) {
          e = left;
          continue;
        }
        --top;
        break;
      }
    }
  }
  // Vertices the walk never reached, such as unreferenced ones, take the remaining positions in
  // index order, with corner 0 as their placeholder.
  for (u32 v = 0; v < vertex_count; ++v)
    if (order[v] == MESH_CORNER_NONE) place(v, 0);
  return k;
}

// ---- prediction ---------------------------------------------------------------------------

bool quant_predict_decode(const i16* residuals, u32 vertex_count, u32 components, u32 bits,
                          const CornerTable* table, const u32* order, const u32* corner_of, u32* values) {
  const i32 mask = (i32)((1u << bits) - 1);
  const i32 span = (i32)(1u << bits);
  const u32 d_count = components;
  bool ok = true;
  // Wraps once, as residuals are coded modulo 2^bits. With 8 bits, 250 + 10 becomes 4 and 3 - 10
  // becomes 249; a sum of 850 is still 594 after the wrap and clears ok.
  auto store = [&](i32 x, u32* dst, bool check) {
    if (x > mask)
      x -= span;
    else if (x < 0)
      x += span;
    if (check && (u32)x > (u32)mask) ok = false;
    *dst = (u32)x & (u32)mask;
  };
  if (vertex_count == 0) return true;
  for (u32 d = 0; d < d_count; ++d) store(residuals[d], &values[d], false);
  const u16* idx = table->indices;
  for (u32 k = 1; k < vertex_count; ++k) {
    const i16* r = residuals + (u64)k * d_count;
    u32* out = values + (u64)k * d_count;
    const u32 via = corner_of[k];
    const u32 o = via < table->index_count ? table->opposite[via] : MESH_CORNER_NONE;
    u32 m = MESH_CORNER_NONE, h = MESH_CORNER_NONE, g = MESH_CORNER_NONE;
    if (o != MESH_CORNER_NONE) {
      m = order[idx[o]];
      h = order[idx[corner_next(o)]];
      g = order[idx[corner_prev(o)]];
    }
    // The three neighbours must already be decoded. MESH_CORNER_NONE exceeds any k, so this test
    // also rejects a missing opposite and falls back to the previous position.
    if (m < k && h < k && g < k) {
      const u32* vg = values + (u64)g * d_count;
      const u32* vh = values + (u64)h * d_count;
      const u32* vm = values + (u64)m * d_count;
      for (u32 d = 0; d < d_count; ++d) {
        // Completes the parallelogram over the shared edge g, h away from m: 10 + 14 - 8 predicts
        // 16, and a residual of -2 gives 14. The clamp comes before the residual is added, so
        // decoding depends on it.
        i32 p = (i32)vg[d] + (i32)vh[d] - (i32)vm[d];
        p = p < 0 ? 0 : p > mask ? mask : p;
        store(r[d] + p, &out[d], true);
      }
    } else {
      const u32* prev = out - d_count;
      for (u32 d = 0; d < d_count; ++d) store(r[d] + (i32)prev[d], &out[d], true);
    }
  }
  return ok;
}

// bits must be at least 1, since the scale divides by 2^bits - 1. Multiplying by the rounded
// reciprocal can differ in the last bit from a direct division.
float* dequant_table(u32 bits, const Allocator* scratch) {
  const u32 n = 1u << bits;
  float* t = mesh_scratch<float>(scratch, n, false);
  const float r = 1.0f / (float)(n - 1);
  for (u32 i = 0; i < n; ++i) t[i] = (float)i * r;
  return t;
}

bool byte_planes_decode(const u8* stream, u32 size, u32 count, u16* out, const Allocator* scratch) {
  u32 low_size = 0, high_size = 0;
  if (size >= 8) {
    memcpy(&low_size, stream, 4);
    memcpy(&high_size, stream + 4, 4);
  }
  // The 64-bit sum keeps two large sizes from wrapping to a small total.
  if (size < 8 || 8ull + low_size + high_size > size) {
    memset(out, 0, (u64)count * 2);
    return false;
  }
  i16* low = mesh_scratch<i16>(scratch, count, false);
  i16* high = mesh_scratch<i16>(scratch, count, false);
  const bool ok = rans_decode_i16(stream + 8, low_size, low, count, scratch) &&
                  rans_decode_i16(stream + 8 + low_size, high_size, high, count, scratch);
  if (!ok) {
    memset(out, 0, (u64)count * 2);
    return false;
  }
  // Going through u16 stops a negative value's sign bits from spreading, and the mask keeps the
  // low byte: low 0x34 and high 0x12 give 0x1234.
  for (u32 i = 0; i < count; ++i) out[i] = (u16)(((u32)(u16)low[i] & 0xFF) | ((u32)(u16)high[i] << 8));
  return true;
}
