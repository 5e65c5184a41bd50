/*
 * Turns a compressed submesh blob into vertex and index data, and packs vertices into the
 * interleaved 32-bit words described by GeometrySubmesh. Packing a blob first derives the layout
 * from its flags, then decodes indices, then attributes (whose prediction walks the triangles, so
 * good indices must come first), and last quantizes and interleaves them. Damaged data does not
 * stop the path: it is logged and replaced with zeros. Memory comes from the caller's allocator
 * and is not freed here. The stride is computed once from blob flags and once from the packing
 * description, and the two must agree.
 */
#include "engine/rendering/mesh_blob.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/mesh_codec.h"
#include "lib/log.h"
#include "lib/rans.h"

// A count of zero still asks for one element. Callers write through the result without testing it,
// so the allocator has to deliver, and they rely on the memory being zeroed.
template <typename T>
static T* mesh_alloc(const Allocator* a, u64 count) {
  return (T*)a->alloc(a->context, (count ? count : 1) * sizeof(T), 16, 1);
}

static f32 at_least(f32 v, f32 floor) { return v >= floor ? v : floor; }  // NaN takes the floor

// ---- layout ------------------------------------------------------------------------------------

GeometrySubmesh geometry_layout_from_blob(const SubMeshBlobAsset* blob) {
  GeometrySubmesh g = {};
  const u32 f = blob->flags;
  const bool skinned = f & SUBMESH_FLAG_SKINNED;
  g.joint_index_bits = skinned ? ((f & SUBMESH_FLAG_JOINTS16) ? 16 : 8) : 0;
  g.has_uv1 = (f & SUBMESH_FLAG_UV1) ? 1 : 0;
  g.has_colors = (f & SUBMESH_FLAG_COLORS) ? 1 : 0;
  // Counted in 32-bit words, not bytes. A skinned submesh with UV1, no colors and 16-bit joints
  // takes 4 + 1 + 0 + 3 = 8 words: two for joints and one for weights. mesh_pack_stride must give
  // the same number for the same streams.
  g.vertex_stride = 4 + g.has_uv1 + g.has_colors + (skinned ? 2 + (g.joint_index_bits == 16 ? 1 : 0) : 0);
  g.index_count = blob->index_count;
  g.vertex_count = blob->vertex_count;
  memcpy(g.bounds_min, blob->aabb_min, sizeof g.bounds_min);
  memcpy(g.bounds_max, blob->aabb_max, sizeof g.bounds_max);
  memcpy(g.uv_min, blob->uv_min, sizeof g.uv_min);
  // Packing divides by this extent, so a submesh whose UVs are all equal must not leave it at
  // zero.
  for (u32 i = 0; i < 2; ++i) g.uv_extent[i] = at_least(blob->uv_extent[i], 0.000001f);
  return g;
}

u32 geometry_layout_flags(const GeometrySubmesh* s) {
  // The float color flag counts only when colors exist, so a stray colors_f16 does not change the
  // flags. 8-bit joints have no flag here.
  return (s->has_uv1 ? GEOMETRY_LAYOUT_UV1 : 0) | (s->joint_index_bits == 16 ? GEOMETRY_LAYOUT_JOINTS16 : 0) |
         (s->has_colors ? GEOMETRY_LAYOUT_COLORS : 0) |
         (s->has_colors && s->colors_f16 ? GEOMETRY_LAYOUT_COLORS_F16 : 0) | (s->has_aux ? GEOMETRY_LAYOUT_AUX : 0) |
         (s->has_outline_normals ? GEOMETRY_LAYOUT_OUTLINE : 0);
}

// ---- decode ------------------------------------------------------------------------------------

namespace {

enum StreamKind : u32 { STREAM_POSITIONS, STREAM_NORMALS, STREAM_TANGENTS, STREAM_UV0, STREAM_UV1, STREAM_COLORS,
                        STREAM_JOINTS, STREAM_WEIGHTS };

// Values per vertex and the bit width of each quantized value, which also selects the
// dequantization table.
struct StreamSpec {
  StreamKind kind;
  u32 components, bits;
};

// The attribute streams a submesh's flags call for, in stream order.
u32 submesh_streams(u32 flags, StreamSpec* out) {
  // This order is the index into the blob's stream size table, so a new stream has to go where the
  // blob writer puts it. At most eight entries come out, which is the size of the callers' arrays.
  u32 n = 0;
  out[n++] = {STREAM_POSITIONS, 3, 11};
  out[n++] = {STREAM_NORMALS, 3, 8};
  out[n++] = {STREAM_TANGENTS, 4, 8};
  out[n++] = {STREAM_UV0, 2, 12};
  if (flags & SUBMESH_FLAG_UV1) out[n++] = {STREAM_UV1, 2, 12};
  if (flags & SUBMESH_FLAG_COLORS) out[n++] = {STREAM_COLORS, 4, 8};
  if (flags & SUBMESH_FLAG_SKINNED) {
    out[n++] = {STREAM_JOINTS, 4, (flags & SUBMESH_FLAG_JOINTS16) ? 16u : 8u};
    out[n++] = {STREAM_WEIGHTS, 4, 8};
  }
  return n;
}

const char* submesh_name(const SubMeshBlobAsset* blob) {
  return blob->name.len ? blob_string_get(&blob->name, nullptr) : "<unnamed>";
}

// Decodes the attribute streams into d; false (with the reason) when the table or a stream is damaged.
bool decode_attributes(const SubMeshBlobAsset* blob, const u8* bytes, u32 size, const u16* indices, SubMeshDesc* d,
                       const Allocator* a, const char** why) {
  const u32 vc = blob->vertex_count;
  StreamSpec specs[8];
  const u32 needed = submesh_streams(blob->flags, specs);
  u32 declared = 0;
  // The array starts with a stream count, then one 32-bit size per stream, then the streams back
  // to back. With four streams the table takes 4 + 4 * 4 = 20 bytes and the first stream starts at
  // byte 20. The check is done in 64 bits so that a huge count cannot wrap.
  if (size >= 4) memcpy(&declared, bytes, 4);
  if (size < 4 || declared < needed || 4ull + 4ull * declared > size) {
    *why = "its stream size table does not fit its attribute array";
    return false;
  }
  u64 offsets[8];
  u32 sizes[8];
  u64 at = 4ull + 4ull * declared;
  for (u32 i = 0; i < declared; ++i) {
    u32 s;
    memcpy(&s, bytes + 4 + 4ull * i, 4);
    // A blob may declare more streams than its flags call for. The extra ones are not decoded, but
    // their sizes still count towards the bounds check below.
    if (i < needed) {
      offsets[i] = at;
      sizes[i] = s;
    }
    at += s;
  }
  if (at > size) {
    *why = "its stream sizes run past its attribute array";
    return false;
  }

  CornerTable table;
  if (!corner_table_build(&table, indices, blob->index_count, vc, a)) {
    *why = "an index is not below its vertex count";
    return false;
  }
  // order maps a vertex to its place in the traversal; corner_of goes with it into the predictor.
  u32* order = mesh_alloc<u32>(a, vc);
  u32* corner_of = mesh_alloc<u32>(a, vc);
  mesh_traversal_order(&table, vc, order, corner_of, a);
  // Sized for four components, the widest stream, so that one pair of buffers serves each stream
  // in turn.
  i16* residuals = mesh_alloc<i16>(a, 4ull * vc);
  u32* values = mesh_alloc<u32>(a, 4ull * vc);
  u16* planes = (blob->flags & SUBMESH_FLAG_JOINTS16) ? mesh_alloc<u16>(a, 4ull * vc) : nullptr;

  for (u32 s = 0; s < needed; ++s) {
    const StreamSpec& sp = specs[s];
    const u8* stream = bytes + offsets[s];
    // 16-bit joint indices skip prediction and dequantization: they are stored as byte planes in
    // vertex order and copied out exactly.
    if (sp.kind == STREAM_JOINTS && sp.bits == 16) {
      if (!byte_planes_decode(stream, sizes[s], 4 * vc, planes, a)) {
        *why = "its joint index planes are damaged";
        return false;
      }
      memcpy(d->joint_indices, planes, 8ull * vc);
      continue;
    }
    const u32 count = sp.components * vc;
    // A failure here leaves earlier streams already written to d; the caller clears all attributes
    // when this returns false.
    if (!rans_decode_i16(stream, sizes[s], residuals, count, a)) {
      *why = "an attribute stream is damaged";
      return false;
    }
    quant_predict_decode(residuals, vc, sp.components, sp.bits, &table, order, corner_of, values);
    const float* t = dequant_table(sp.bits, a);
    for (u32 v = 0; v < vc; ++v) {
      // Decoded values lie in traversal order while d is in vertex order. If order[7] is 2, vertex
      // 7 of a three-component stream reads values 6 to 8.
      const u32* q = values + (u64)order[v] * sp.components;
      switch (sp.kind) {
        case STREAM_POSITIONS:
          for (u32 c = 0; c < 3; ++c) {
            const f32 extent = fmaxf(blob->aabb_max[c] - blob->aabb_min[c], 0.0000001f);
            d->positions[3 * v + c] = t[q[c]] * extent + blob->aabb_min[c];
          }
          break;
        case STREAM_NORMALS:
          // Maps the table's 0..1 range to -1..1, so 0.75 becomes 0.5. The result is not
          // normalized again.
          for (u32 c = 0; c < 3; ++c) d->normals[3 * v + c] = 2.0f * t[q[c]] - 1.0f;
          break;
        case STREAM_TANGENTS:
          for (u32 c = 0; c < 4; ++c) d->tangents[4 * v + c] = 2.0f * t[q[c]] - 1.0f;
          break;
        case STREAM_UV0:
          for (u32 c = 0; c < 2; ++c)
            d->uvs[2 * v + c] = t[q[c]] * fmaxf(blob->uv_extent[c], 0.0000001f) + blob->uv_min[c];
          break;
        case STREAM_UV1:
          for (u32 c = 0; c < 2; ++c) d->uvs1[2 * v + c] = t[q[c]];
          break;
        case STREAM_COLORS:
          for (u32 c = 0; c < 4; ++c) d->colors[4 * v + c] = t[q[c]];
          break;
        case STREAM_JOINTS:
          // Undoes the table's scaling to get the integer index back. The added half guards
          // against a product just under a whole number: 36.99999 would otherwise truncate to
          // joint 36 instead of 37.
          for (u32 c = 0; c < 4; ++c) d->joint_indices[4 * v + c] = (u16)(u32)(t[q[c]] * 255.0f + 0.5f);
          break;
        case STREAM_WEIGHTS:
          for (u32 c = 0; c < 4; ++c) d->joint_weights[4 * v + c] = t[q[c]];
          break;
      }
    }
  }
  return true;
}

// Sizes are in bytes per vertex, so 12 is three floats and the 8 for joints is four 16-bit
// indices. The optional arrays are null when the flags leave them out.
void zero_attributes(SubMeshDesc* d) {
  const u64 vc = d->vertex_count;
  memset(d->positions, 0, 12 * vc);
  memset(d->normals, 0, 12 * vc);
  memset(d->tangents, 0, 16 * vc);
  memset(d->uvs, 0, 8 * vc);
  if (d->uvs1) memset(d->uvs1, 0, 8 * vc);
  if (d->colors) memset(d->colors, 0, 16 * vc);
  if (d->joint_indices) memset(d->joint_indices, 0, 8 * vc);
  if (d->joint_weights) memset(d->joint_weights, 0, 16 * vc);
}

}  // namespace

// There is no failure result: the counts and bounds are kept even when the contents had to be
// zeroed, so the caller can still draw the submesh. Optional arrays stay null without their flag,
// and mesh_pack_vertices uses that to decide which words to write.
SubMeshDesc submesh_blob_decode(const SubMeshBlobAsset* blob, const Allocator* a) {
  SubMeshDesc d = {};
  const u32 vc = blob->vertex_count;
  d.vertex_count = vc;
  d.index_count = blob->index_count;
  d.index_format = GPU_INDEX_FORMAT_U16;
  memcpy(d.bounds_min, blob->aabb_min, sizeof d.bounds_min);
  memcpy(d.bounds_max, blob->aabb_max, sizeof d.bounds_max);
  d.positions = mesh_alloc<f32>(a, 3ull * vc);
  d.normals = mesh_alloc<f32>(a, 3ull * vc);
  d.tangents = mesh_alloc<f32>(a, 4ull * vc);
  d.uvs = mesh_alloc<f32>(a, 2ull * vc);
  if (blob->flags & SUBMESH_FLAG_UV1) d.uvs1 = mesh_alloc<f32>(a, 2ull * vc);
  if (blob->flags & SUBMESH_FLAG_COLORS) d.colors = mesh_alloc<f32>(a, 4ull * vc);
  if (blob->flags & SUBMESH_FLAG_SKINNED) {
    d.joint_indices = mesh_alloc<u16>(a, 4ull * vc);
    d.joint_weights = mesh_alloc<f32>(a, 4ull * vc);
  }

  u16* indices = mesh_alloc<u16>(a, blob->index_count);  // zeroed: a partial last triangle stays 0
  d.indices = indices;
  u32 index_bytes;
  const u8* index_stream = blob_array<u8>(&blob->compressed_indices, "u8", &index_bytes);
  const char* why = nullptr;
  bool indices_ok = true;
  // An empty index stream is not an error; the indices then stay zero and nothing is logged.
  if (index_bytes && !mesh_decode_indices(index_stream, index_bytes, blob->index_count, indices)) {
    why = "its index stream is damaged";
    indices_ok = false;
  }
  // Indices that reach past the vertex count would fetch other meshes' vertices.
  for (u32 i = 0; i < blob->index_count && indices_ok; ++i) {
    if (indices[i] >= vc) {
      why = "an index is not below its vertex count";
      indices_ok = false;
    }
  }
  u32 vertex_bytes;
  const u8* vertex_data = blob_array<u8>(&blob->compressed_vertices, "u8", &vertex_bytes);
  // Attributes are skipped when the indices are bad, because the traversal is built from them; the
  // arrays then keep their zeroed memory. An empty attribute array likewise gives zeros without a
  // log line.
  if (indices_ok && vertex_bytes && !decode_attributes(blob, vertex_data, vertex_bytes, indices, &d, a, &why))
    zero_attributes(&d);
  // With each index at 0 the triangles collapse to a point, and none reads beyond the first
  // vertex.
  if (!indices_ok) memset(indices, 0, 2ull * blob->index_count);
  if (why)
    QN_LOG_ERROR("rendering", "mesh: submesh '%' (% vertices, % indices): %; it is drawn with zeroed %",
                 submesh_name(blob), vc, blob->index_count, why,
                 indices_ok ? "attributes" : "indices and attributes");
  return d;
}

// ---- packing -----------------------------------------------------------------------------------

static u32 unorm16(f32 v) {
  // Written so that NaN fails the first comparison and becomes 0. Rounds to nearest: 0.5 gives
  // 32768.
  v = v >= 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f;
  return (u32)(v * 65535.0f + 0.5f);
}

// Zero counts as positive, unlike a usual sign function. The octahedral fold needs this: a normal
// of (0, 0, -1) has to land on the corner (1, 1), not on (0, 0), which is (0, 0, 1).
static f32 sgn(f32 v) { return v >= 0.0f ? 1.0f : -1.0f; }

void mesh_octahedral(const f32* n, f32* ox, f32* oy) {
  // The floor keeps a zero normal, as left by damaged data, from dividing by zero; it encodes as
  // (0, 0).
  const f32 s = fmaxf(fabsf(n[0]) + fabsf(n[1]) + fabsf(n[2]), 0.0000001f);
  const f32 x = n[0] / s, y = n[1] / s;
  if (n[2] >= 0.0f) {
    *ox = x;
    *oy = y;
  } else {
    *ox = (1.0f - fabsf(y)) * sgn(x);
    *oy = (1.0f - fabsf(x)) * sgn(y);
  }
}

u16 mesh_half_from_float(f32 v) {
  u32 bits;
  memcpy(&bits, &v, 4);
  const u32 sign = (bits >> 16) & 0x8000u;
  const u32 exponent = (bits >> 23) & 0xFF;
  const u32 mantissa = bits & 0x7FFFFF;
  // Rebiases the exponent from 127 to 15, a difference of 112. Values too small for a normal half
  // become signed zero, and from 65536 up, as well as infinity and NaN, they become signed
  // infinity. The mantissa is truncated, not rounded. 1.0 has exponent 127 and gives 15 << 10 =
  // 0x3C00.
  if (exponent <= 112) return (u16)sign;
  if (exponent >= 143) return (u16)(sign | 0x7C00u);
  return (u16)(sign | ((exponent - 112) << 10) | (mantissa >> 13));
}

// Maps -1 to 0, 0 to 512 and 1 to 1023. There is no clamp, and the mask wraps anything further
// out, so the input must stay within -1..1.
static u32 unit10(f32 v) { return (u32)(i32)(v * 511.5f + 512.0f) & 0x3FFu; }
static u32 byte_of(f32 c) { return (u32)((c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c) * 255.0f + 0.5f) & 0xFF; }
// Clamps, then truncates toward zero, so -1 gives -32767 and -32768 is not produced.
static u32 snorm16(f32 o) { return (u32)(u16)(i16)(i32)((o < -1.0f ? -1.0f : o > 1.0f ? 1.0f : o) * 32767.0f); }

u32 mesh_pack_weights(f32 w0, f32 w1, f32 w2, f32 w3) {
  const f32 w[4] = {w0, w1, w2, w3};
  const f32 s = (w0 + w1) + (w2 + w3);
  // Negated so that a NaN sum is caught along with zero; such a vertex gets no weights.
  if (!(s > 0.0f)) return 0;
  u32 q[4];
  for (u32 i = 0; i < 4; ++i) q[i] = (u32)(i32)(w[i] / s * 255.0f + 0.5f);
  u32 big = w1 > w0 ? 1 : 0;
  if (w2 > w[big]) big = 2;
  if (w3 > w[big]) big = 3;
  // Rounding can leave the bytes off 255, so the largest weight absorbs the difference. Weights
  // 0.5, 0.25, 0.25, 0 round to 128, 64, 64, 0, which is 256, and the first becomes 127. On a tie
  // the lower index is corrected.
  q[big] = (q[big] + 255u - (q[0] + q[1] + q[2] + q[3])) & 0xFF;
  return q[0] | q[1] << 8 | q[2] << 16 | q[3] << 24;
}

// Must count exactly the words mesh_pack_vertices writes for the same description; one too few and
// each vertex would overwrite the start of the next.
u32 mesh_pack_stride(const MeshPackVerticesDesc* d) {
  return 4 + (d->uvs1 ? 1 : 0) + (d->colors ? (d->colors_f16 ? 2 : 1) : 0) + (d->aux ? 1 : 0) +
         (d->outline_normals ? 1 : 0) + (d->joint_index_bits == 16 ? 3 : d->joint_index_bits == 8 ? 2 : 0);
}

void mesh_pack_vertices(u32* dst, const MeshPackVerticesDesc* d) {
  const u32 stride = mesh_pack_stride(d);
  f32 inv[3];
  // The extents must not be zero, here or for the UVs below; submesh_blob_pack raises them to a
  // small minimum first.
  for (u32 c = 0; c < 3; ++c) inv[c] = 1.0f / d->pos_extent[c];
  static const f32 kNoTangent[4] = {1, 0, 0, 1};
  for (u32 v = 0; v < d->vertex_count; ++v) {
    u32* w = dst + (u64)v * stride;
    const f32* p = d->positions + 3ull * v;
    f32 ox, oy;
    mesh_octahedral(d->normals + 3ull * v, &ox, &oy);
    const f32* t = d->tangents ? d->tangents + 4ull * v : kNoTangent;
    w[0] = unorm16((p[0] - d->pos_min[0]) * inv[0]) | unorm16((p[1] - d->pos_min[1]) * inv[1]) << 16;
    w[1] = unorm16((p[2] - d->pos_min[2]) * inv[2]) | snorm16(ox) << 16;
    // Holds the normal's second octahedral value, tangent x and y in ten bits each, then the signs
    // of tangent z and w in bits 30 and 31. The size of z is not stored, so a reader has to derive
    // it from x and y.
    w[2] = unit10(oy) | unit10(t[0]) << 10 | unit10(t[1]) << 20 | (t[2] >= 0.0f ? 1u : 0u) << 30 |
           (t[3] >= 0.0f ? 1u : 0u) << 31;
    const f32* uv = d->uvs + 2ull * v;
    w[3] = unorm16((uv[0] - d->uv_min[0]) / d->uv_extent[0]) | unorm16((uv[1] - d->uv_min[1]) / d->uv_extent[1]) << 16;
    // Optional words follow in a fixed order, and an absent one leaves no gap, so a reader needs
    // the layout to find them.
    u32 k = 4;
    if (d->uvs1) w[k++] = unorm16(d->uvs1[2 * v]) | unorm16(d->uvs1[2 * v + 1]) << 16;
    if (d->colors) {
      const f32* c = d->colors + 4ull * v;
      if (d->colors_f16) {
        w[k++] = (u32)mesh_half_from_float(c[0]) | (u32)mesh_half_from_float(c[1]) << 16;
        w[k++] = (u32)mesh_half_from_float(c[2]) | (u32)mesh_half_from_float(c[3]) << 16;
      } else {
        w[k++] = byte_of(c[0]) | byte_of(c[1]) << 8 | byte_of(c[2]) << 16 | byte_of(c[3]) << 24;
      }
    }
    if (d->aux) w[k++] = d->aux[v];
    if (d->outline_normals) {
      f32 o[2];
      mesh_octahedral(d->outline_normals + 3ull * v, &o[0], &o[1]);
      u32 word = 0;
      for (u32 c = 0; c < 2; ++c) {
        // Rounds to nearest, away from zero on a half, where snorm16 truncates: 0.5 gives 16384
        // here and 16383 there.
        const f32 s = (o[c] < -1.0f ? -1.0f : o[c] > 1.0f ? 1.0f : o[c]) * 32767.0f;
        word |= (u32)(u16)(i16)(i32)(s >= 0.0f ? s + 0.5f : s - 0.5f) << (16 * c);
      }
      w[k++] = word;
    }
    if (d->joint_index_bits) {
      const u16* j = d->joint_indices + 4ull * v;
      if (d->joint_index_bits == 16) {
        w[k++] = (u32)j[0] | (u32)j[1] << 16;
        w[k++] = (u32)j[2] | (u32)j[3] << 16;
      } else {
        w[k++] = (u32)(j[0] & 0xFF) | (u32)(j[1] & 0xFF) << 8 | (u32)(j[2] & 0xFF) << 16 | (u32)(j[3] & 0xFF) << 24;
      }
      const f32* jw = d->joint_weights + 4ull * v;
      w[k++] = mesh_pack_weights(jw[0], jw[1], jw[2], jw[3]);
    }
  }
}

// A null dst gets a buffer from the allocator; otherwise dst must hold vertex_stride *
// vertex_count words. The returned words and indices point at those buffers, so they stay valid
// only as long as the memory behind them.
PackedSubmesh submesh_blob_pack(const SubMeshBlobAsset* blob, u32* dst, const Allocator* a) {
  const GeometrySubmesh layout = geometry_layout_from_blob(blob);
  SubMeshDesc d = submesh_blob_decode(blob, a);
  MeshPackVerticesDesc p = {};
  p.vertex_count = d.vertex_count;
  p.positions = d.positions;
  p.normals = d.normals;
  p.tangents = d.tangents;
  p.uvs = d.uvs;
  p.uvs1 = d.uvs1;
  p.colors = d.colors;
  p.joint_indices = d.joint_indices;
  p.joint_weights = d.joint_weights;
  p.joint_index_bits = layout.joint_index_bits;
  for (u32 c = 0; c < 3; ++c) {
    p.pos_min[c] = blob->aabb_min[c];
    p.pos_extent[c] = fmaxf(blob->aabb_max[c] - blob->aabb_min[c], 0.000001f);
  }
  memcpy(p.uv_min, blob->uv_min, sizeof p.uv_min);
  // Takes the raised extent from the layout, not the raw one from the blob, so the packed UVs
  // match the scale the returned layout reports.
  memcpy(p.uv_extent, layout.uv_extent, sizeof p.uv_extent);
  if (!dst) dst = mesh_alloc<u32>(a, (u64)layout.vertex_stride * d.vertex_count);
  mesh_pack_vertices(dst, &p);

  PackedSubmesh out = {};
  out.words = dst;
  out.indices = d.indices;
  out.layout = layout;
  return out;
}
