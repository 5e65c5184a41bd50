/*
 * Turns plain per-vertex arrays into the bytes of a cooked model blob. For each submesh,
 * submesh_bounds settles the box and UV rectangle, the attributes are quantised against them, and
 * the resulting integers become residuals that are entropy coded. Welding uses the same
 * quantisation helpers, so it compares the numbers that would be stored rather than the source
 * floats, and it has to run before the blob is built. Records are reserved as contiguous runs and
 * addressed by byte offset, and the texts and coded arrays they refer to are linked in afterwards.
 */
#include "cook/model_writer.h"

#include <math.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "cook/mesh_encoder.h"
#include "cook/rans_encoder.h"
#include "engine/assets/asset_blobs.h"
#include "lib/checksum.h"
#include "lib/memory.h"

namespace cook {

namespace {

// Picks the nearest of 2^bits levels. Values outside 0..1 are clamped and a NaN fails the >= test
// and becomes 0, so the cast gets a number in range. With 8 bits top is 255, so 0.5 gives 127.5 +
// 0.5 = 128.
u32 quantise(f32 t, u32 bits) {
  const f32 top = (f32)((1u << bits) - 1);
  t = t >= 0.0f ? (t > 1.0f ? 1.0f : t) : 0.0f;
  return (u32)(t * top + 0.5f);
}

// The stored values of one float attribute: d per vertex, each quantised to `bits` after
// `to_unit`; components past the end of a short array store 0.
template <typename F>
std::vector<u32> quantised(const std::vector<f32>& src, u32 vc, u32 d, u32 bits, F to_unit) {
  // There are vc * d entries even when the source is empty, because the residual coder and the
  // weld key both index by vertex and component.
  std::vector<u32> q((u64)vc * d, 0);
  for (u32 v = 0; v < vc; ++v)
    for (u32 c = 0; c < d; ++c)
      q[(u64)v * d + c] = (u64)v * d + c < src.size() ? quantise(to_unit(src[(u64)v * d + c], c), bits) : 0;
  return q;
}

// The quantisation box and UV rectangle a submesh is stored with: the given ones, else the data's.
struct Bounds {
  f32 lo[3], hi[3], uv_lo[2], uv_ext[2];
};

// A given box or rectangle is taken as it stands and the data is not consulted for it; the two are
// decided independently. Both the welder and write_submesh call this, so they quantise over the
// same ranges.
Bounds submesh_bounds(const CookSubmesh& s) {
  Bounds r;
  f32* lo = r.lo;
  f32* hi = r.hi;
  f32* uv_lo = r.uv_lo;
  f32* uv_ext = r.uv_ext;
  for (u32 c = 0; c < 3; ++c) {
    // Starting inverted lets the first value replace both ends, and leaves a recognisable state
    // when there is no value at all.
    lo[c] = s.box_given ? s.aabb_min[c] : INFINITY;
    hi[c] = s.box_given ? s.aabb_max[c] : -INFINITY;
  }
  for (u32 c = 0; c < 2; ++c) {
    uv_lo[c] = s.uv_given ? s.uv_min[c] : INFINITY;
    uv_ext[c] = s.uv_given ? s.uv_extent[c] : -INFINITY;
  }
  for (u32 v = 0; v < s.vertex_count; ++v) {
    // The size test is per component, so a short array contributes what it has and the zeros
    // stored past its end do not widen the box.
    for (u32 c = 0; c < 3 && !s.box_given && 3ull * v + c < s.positions.size(); ++c) {
      lo[c] = fminf(lo[c], s.positions[3 * v + c]);
      hi[c] = fmaxf(hi[c], s.positions[3 * v + c]);
    }
    for (u32 c = 0; c < 2 && !s.uv_given && 2ull * v + c < s.uvs.size(); ++c) {
      uv_lo[c] = fminf(uv_lo[c], s.uvs[2 * v + c]);
      uv_ext[c] = fmaxf(uv_ext[c], s.uvs[2 * v + c]);  // the maximum for now
    }
  }
  // An axis that saw no values is still inverted here and collapses to 0..0, which keeps
  // infinities out of the record. The test also applies to a given box whose minimum exceeds its
  // maximum.
  for (u32 c = 0; c < 3; ++c)
    if (!(lo[c] <= hi[c])) lo[c] = hi[c] = 0;
  // Turns the maximum into an extent: u running from 0.25 to 1.75 ends as minimum 0.25, extent
  // 1.5. A given rectangle is skipped because it already holds an extent.
  for (u32 c = 0; c < 2 && !s.uv_given; ++c) {
    if (!(uv_lo[c] <= uv_ext[c])) uv_lo[c] = uv_ext[c] = 0;
    uv_ext[c] -= uv_lo[c];
  }
  return r;
}

// The floor on the divisor covers an axis with no thickness: p equals lo there, so the result is 0
// instead of 0 / 0.
f32 position_unit(f32 p, f32 lo, f32 hi) { return (p - lo) / fmaxf(hi - lo, 0.0000001f); }
f32 uv_unit(f32 u, f32 lo, f32 extent) { return (u - lo) / fmaxf(extent, 0.0000001f); }
// Maps -1..1 to 0..1, so at 8 bits a component of 0 is stored as 128. The unused argument is the
// component number that quantised passes to each mapping.
f32 signed_unit(f32 n, u32) { return n * 0.5f + 0.5f; }
f32 plain_unit(f32 u, u32) { return u; }


}  // namespace

// The result is a u32 stream count, one u32 byte size per stream, then the streams back to back.
// With four streams the first one starts at byte 20. The streams carry no names, so their order
// and the submesh flags are what identify them.
std::vector<u8> mesh_encode_vertices(const CookSubmesh& s, const f32 aabb_min[3], const f32 aabb_max[3],
                                     const f32 uv_min[2], const f32 uv_extent[2]) {
  const u32 vc = s.vertex_count;
  // Holds the corner table and the traversal's working memory. The table is used until the last
  // stream is coded, so the arena is destroyed only after that.
  Arena* arena = ARENA_CREATE(QN_MB(512), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  CornerTable table;
  std::vector<u32> order(vc), corner_of(vc);
  std::vector<std::vector<u8>> streams;
  // If the corner table cannot be built, no stream is coded and the result is just the four bytes
  // of a zero count.
  if (corner_table_build(&table, s.indices.data(), (u32)s.indices.size(), vc, &a)) {
    // Fills order and corner_of, which each residual pass below reads, so it must come before the
    // first stream.
    mesh_traversal_order(&table, vc, order.data(), corner_of.data(), &a);
    auto coded = [&](const std::vector<u32>& q, u32 d, u32 bits) {
      std::vector<i16> r = mesh_attribute_residuals(q.data(), vc, d, bits, &table, order.data(), corner_of.data());
      streams.push_back(rans_encode_i16(r.data(), (u32)r.size()));
    };
    auto stream = [&](const std::vector<f32>& src, u32 d, u32 bits, auto to_unit) {
      coded(quantised(src, vc, d, bits, to_unit), d, bits);
    };
    // The sequence of these calls is part of the format: positions, normals, tangents, UVs, then
    // the optional attributes the flags ask for, with joints ahead of weights. The bit counts must
    // match those in cook_weld_vertices, or vertices would be compared at a different precision
    // from the one stored.
    stream(s.positions, 3, 11, [&](f32 p, u32 c) { return position_unit(p, aabb_min[c], aabb_max[c]); });
    stream(s.normals, 3, 8, signed_unit);
    stream(s.tangents, 4, 8, signed_unit);
    stream(s.uvs, 2, 12, [&](f32 u, u32 c) { return uv_unit(u, uv_min[c], uv_extent[c]); });
    if (s.flags & SUBMESH_FLAG_UV1) stream(s.uvs1, 2, 12, plain_unit);
    if (s.flags & SUBMESH_FLAG_COLORS) stream(s.colors, 4, 8, plain_unit);
    if (s.flags & SUBMESH_FLAG_SKINNED) {
      // Wide joint numbers are split into a low and a high byte plane and coded as they are, in
      // vertex order and without prediction. Joint 300 gives 44 in the low plane and 1 in the high
      // one.
      if (s.flags & SUBMESH_FLAG_JOINTS16) {
        std::vector<i16> lo(4ull * vc), hi(4ull * vc);
        for (u64 i = 0; i < 4ull * vc; ++i) {
          const u16 j = i < s.joints.size() ? s.joints[i] : 0;
          lo[i] = (i16)(j & 0xFF);
          hi[i] = (i16)(j >> 8);
        }
        std::vector<u8> a_lo = rans_encode_i16(lo.data(), (u32)lo.size());
        std::vector<u8> a_hi = rans_encode_i16(hi.data(), (u32)hi.size());
        // Both planes travel as one stream: two u32 sizes, then the low plane's bytes, then the
        // high plane's. That keeps the joints at one entry in the stream count in either form.
        std::vector<u8> planes(8);
        const u32 sizes[2] = {(u32)a_lo.size(), (u32)a_hi.size()};
        memcpy(planes.data(), sizes, 8);
        planes.insert(planes.end(), a_lo.begin(), a_lo.end());
        planes.insert(planes.end(), a_hi.begin(), a_hi.end());
        streams.push_back(planes);
      } else {
        std::vector<u32> q(4ull * vc, 0);
        // Without the 16-bit flag only the low byte of a joint number is stored, so this form
        // suits joints 0 to 255. They then go through the same prediction as the other attributes.
        for (u64 i = 0; i < q.size() && i < s.joints.size(); ++i) q[i] = s.joints[i] & 0xFF;
        coded(q, 4, 8);
      }
      stream(s.weights, 4, 8, plain_unit);
    }
  }
  arena_destroy(arena);
  std::vector<u8> out(4 + 4 * streams.size());
  const u32 n = (u32)streams.size();
  memcpy(out.data(), &n, 4);
  for (u32 i = 0; i < n; ++i) {
    const u32 size = (u32)streams[i].size();
    memcpy(out.data() + 4 + 4 * i, &size, 4);
  }
  for (const auto& st : streams) out.insert(out.end(), st.begin(), st.end());
  return out;
}

// ---- records -------------------------------------------------------------------------------------

void cook_weld_vertices(CookSubmesh& s) {
  const u32 vc = s.vertex_count;
  const bool skinned = (s.flags & SUBMESH_FLAG_SKINNED) != 0;
  struct Array {
    std::vector<f32>* values;
    u32 d;
  };
  // Pairs each array the blob will store with its width, so checking and compacting can treat them
  // alike. Joints are handled separately because they are u16.
  std::vector<Array> arrays = {{&s.positions, 3}, {&s.normals, 3}, {&s.tangents, 4}, {&s.uvs, 2}};
  if (s.flags & SUBMESH_FLAG_UV1) arrays.push_back({&s.uvs1, 2});
  if (s.flags & SUBMESH_FLAG_COLORS) arrays.push_back({&s.colors, 4});
  if (skinned) arrays.push_back({&s.weights, 4});
  // A short array stores zeros for the vertices past its end, which no copied value reproduces; an
  // empty one stores zeros for all of them alike.
  for (const Array& a : arrays)
    if (!a.values->empty() && a.values->size() != (u64)vc * a.d) return;
  if (skinned && !s.joints.empty() && s.joints.size() != 4ull * vc) return;
  for (u16 i : s.indices)
    if (i >= vc) return;

  // The box and rectangle stay those of every vertex, kept or not, so no stored value moves.
  const Bounds b = submesh_bounds(s);
  // Recorded before any vertex is dropped and marked as given, so write_submesh later reuses these
  // numbers instead of measuring the survivors. They remain set even when no duplicates turn up.
  memcpy(s.aabb_min, b.lo, 12);
  memcpy(s.aabb_max, b.hi, 12);
  memcpy(s.uv_min, b.uv_lo, 8);
  memcpy(s.uv_extent, b.uv_ext, 8);
  s.box_given = s.uv_given = true;

  std::vector<std::vector<u32>> stored;
  stored.push_back(quantised(s.positions, vc, 3, 11, [&](f32 p, u32 c) { return position_unit(p, b.lo[c], b.hi[c]); }));
  stored.push_back(quantised(s.normals, vc, 3, 8, signed_unit));
  stored.push_back(quantised(s.tangents, vc, 4, 8, signed_unit));
  stored.push_back(quantised(s.uvs, vc, 2, 12, [&](f32 u, u32 c) { return uv_unit(u, b.uv_lo[c], b.uv_ext[c]); }));
  if (s.flags & SUBMESH_FLAG_UV1) stored.push_back(quantised(s.uvs1, vc, 2, 12, plain_unit));
  if (s.flags & SUBMESH_FLAG_COLORS) stored.push_back(quantised(s.colors, vc, 4, 8, plain_unit));
  if (skinned) {
    stored.push_back(quantised(s.weights, vc, 4, 8, plain_unit));
    stored.emplace_back(4ull * vc, 0);
    // Joints are compared at their full 16 bits, whichever form the flags select for storing them.
    for (u64 i = 0; i < s.joints.size(); ++i) stored.back()[i] = s.joints[i];
  }

  // Vertices keep the order in which they first appear; a repeat takes its first twin's number.
  std::unordered_map<std::string, u32> seen;
  std::vector<u32> kept, number(vc);
  std::string key;
  for (u32 v = 0; v < vc; ++v) {
    key.clear();
    for (const std::vector<u32>& q : stored) {
      // Recovers the attribute's width from its length. vc cannot be zero inside this loop. Each
      // vertex adds the same number of bytes per attribute, so equal keys mean equal values
      // throughout.
      const u32 d = (u32)(q.size() / vc);
      key.append((const char*)&q[(u64)v * d], 4ull * d);
    }
    // The candidate number is the count kept so far. If the key is already present, emplace leaves
    // the old entry alone and at->second is the first twin's number. Stored values A, B, A give
    // kept {0, 1} and number {0, 1, 0}.
    const auto [at, fresh] = seen.emplace(key, (u32)kept.size());
    if (fresh) kept.push_back(v);
    number[v] = at->second;
  }
  // With no repeats the arrays and indices are already right.
  if (kept.size() == vc) return;
  for (const Array& a : arrays) {
    if (a.values->empty()) continue;
    std::vector<f32> out;
    out.reserve(kept.size() * a.d);
    // The first twin's source floats are copied, not the quantised ones. They quantise to the same
    // numbers again because the box and rectangle are now fixed.
    for (u32 v : kept) out.insert(out.end(), a.values->begin() + (u64)v * a.d, a.values->begin() + (u64)(v + 1) * a.d);
    *a.values = std::move(out);
  }
  if (skinned && !s.joints.empty()) {
    std::vector<u16> out;
    for (u32 v : kept) out.insert(out.end(), s.joints.begin() + 4ull * v, s.joints.begin() + 4ull * (v + 1));
    s.joints = std::move(out);
  }
  // A new number is never larger than the old one, so it still fits in u16. The range check near
  // the top is what makes this lookup valid.
  for (u16& i : s.indices) i = (u16)number[i];
  s.vertex_count = (u32)kept.size();
}

// Fills a record that the caller has already reserved at offset rec. The same bounds go to the
// vertex encoder and into the record, since stored positions and UVs only have meaning relative to
// them.
static void write_submesh(BlobBytes& b, u32 rec, const CookSubmesh& s) {
  const Bounds bounds = submesh_bounds(s);
  const f32* lo = bounds.lo;
  const f32* hi = bounds.hi;
  const f32* uv_lo = bounds.uv_lo;
  const f32* uv_ext = bounds.uv_ext;
  std::vector<u8> idx = mesh_encode_indices(s.indices.data(), (u32)s.indices.size());
  std::vector<u8> vtx = mesh_encode_vertices(s, lo, hi, uv_lo, uv_ext);
  {
    // The pointer is confined to this block, ahead of the calls that add texts and arrays to the
    // blob; after it the record is reached by offset.
    SubMeshBlobAsset* r = b.at<SubMeshBlobAsset>(rec);
    r->index_format = 0;
    r->index_count = (u32)s.indices.size();
    r->vertex_count = s.vertex_count;
    memcpy(r->aabb_min, lo, 12);
    memcpy(r->aabb_max, hi, 12);
    memcpy(r->uv_min, uv_lo, 8);
    memcpy(r->uv_extent, uv_ext, 8);
    // These are the flags that chose the optional streams in mesh_encode_vertices, so the two must
    // not diverge.
    r->flags = s.flags;
    r->material.type_size = sizeof(BlobAssetRef);
    r->material.typehash = fnv1a32("MaterialBlobAsset");
  }
  b.link_string(rec + offsetof(SubMeshBlobAsset, name), s.name);
  b.link_string(rec + offsetof(SubMeshBlobAsset, material), s.material);
  const u32 i_at = b.put(idx.data(), (u32)idx.size(), 4);
  b.link_array(rec + offsetof(SubMeshBlobAsset, compressed_indices), i_at, (u32)idx.size(), 1, "u8");
  const u32 v_at = b.put(vtx.data(), (u32)vtx.size(), 4);
  b.link_array(rec + offsetof(SubMeshBlobAsset, compressed_vertices), v_at, (u32)vtx.size(), 1, "u8");
}

// Spreads the range over 4096 steps and shifts them to -2048..2047, clamping anything outside.
// With lo 0 and extent 1, a delta of 0.25 gives round(1023.75) - 2048 = -1024. The extent must not
// be zero.
i16 cook_quantise_delta(f32 d, f32 lo, f32 extent) {
  const f32 q = roundf((d - lo) / extent * 4095.0f) - 2048.0f;
  return (i16)(q < -2048.0f ? -2048.0f : q > 2047.0f ? 2047.0f : q);
}

// Undoes the shift and scale: -1024 over the same range returns 1024 / 4095, about 0.25006. The
// error for an input inside the range is about half a step.
f32 cook_dequantise_delta(i16 v, f32 lo, f32 extent) {
  return ((f32)v * (1.0f / 4095.0f) + 2048.0f / 4095.0f) * extent + lo;
}

// Codes one target's moved vertices as two streams, index steps and deltas. It reads three deltas
// for each listed vertex without a check, so the caller must supply them all.
static void write_target_submesh(BlobBytes& b, u32 rec, const CookTargetSubmesh& t) {
  const u32 n = (u32)t.vertices.size();
  f32 lo[3] = {0, 0, 0}, extent[3] = {0, 0, 0};
  for (u32 c = 0; c < 3; ++c) {
    f32 hi = -INFINITY;
    lo[c] = INFINITY;
    for (u32 i = 0; i < n; ++i) {
      lo[c] = fminf(lo[c], t.deltas[3 * i + c]);
      hi = fmaxf(hi, t.deltas[3 * i + c]);
    }
    // An empty list leaves the ends inverted and gets a zero box; both streams are then empty too.
    if (!(lo[c] <= hi)) lo[c] = hi = 0;
    // The minimum extent keeps the division in cook_quantise_delta defined when every delta on an
    // axis is equal. They all become -2048, which decodes to lo.
    extent[c] = fmaxf(hi - lo[c], 0.000001f);
  }
  std::vector<i16> steps(n), values(3ull * n);
  u16 previous = 0;
  for (u32 i = 0; i < n; ++i) {
    // Each step is the difference from the previous vertex number modulo 65536, so lists in any
    // order survive a u16 running sum. Vertices 5, 3 give steps 5, -2.
    steps[i] = (i16)(u16)(t.vertices[i] - previous);
    previous = t.vertices[i];
    for (u32 c = 0; c < 3; ++c) values[3 * i + c] = cook_quantise_delta(t.deltas[3 * i + c], lo[c], extent[c]);
  }
  const std::vector<u8> idx = rans_encode_i16(steps.data(), n);
  const std::vector<u8> dlt = rans_encode_i16(values.data(), 3 * n);
  BlendshapeTargetSubmesh* r = b.at<BlendshapeTargetSubmesh>(rec);
  r->submesh_index = t.submesh_index;
  r->affected_vertex_count = n;
  memcpy(r->delta_min, lo, 12);
  memcpy(r->delta_extent, extent, 12);
  const u32 i_at = b.put(idx.data(), (u32)idx.size(), 4);
  b.link_array(rec + offsetof(BlendshapeTargetSubmesh, compressed_indices), i_at, (u32)idx.size(), 1, "u8");
  const u32 d_at = b.put(dlt.data(), (u32)dlt.size(), 4);
  b.link_array(rec + offsetof(BlendshapeTargetSubmesh, compressed_deltas), d_at, (u32)dlt.size(), 1, "u8");
}

static void write_targets(BlobBytes& b, u32 field, const std::vector<CookTarget>& targets) {
  const u32 n = (u32)targets.size();
  // The target records are reserved together so that they form one array; names, submesh records
  // and streams follow as each target is written.
  const u32 at = b.reserve(n * (u32)sizeof(BlendshapeTarget), 4);
  b.link_array(field, at, n * (u32)sizeof(BlendshapeTarget), sizeof(BlendshapeTarget), "BlendshapeTarget");
  for (u32 t = 0; t < n; ++t) {
    const u32 rec = at + t * (u32)sizeof(BlendshapeTarget);
    b.link_string(rec + offsetof(BlendshapeTarget, name), targets[t].name);
    const u32 k = (u32)targets[t].submeshes.size();
    // Likewise reserved as one run before any of these submeshes adds its streams.
    const u32 subs = b.reserve(k * (u32)sizeof(BlendshapeTargetSubmesh), 4);
    b.link_array(rec + offsetof(BlendshapeTarget, submeshes), subs, k * (u32)sizeof(BlendshapeTargetSubmesh),
                 sizeof(BlendshapeTargetSubmesh), "BlendshapeTargetSubmesh");
    for (u32 i = 0; i < k; ++i)
      write_target_submesh(b, subs + i * (u32)sizeof(BlendshapeTargetSubmesh), targets[t].submeshes[i]);
  }
}

// The record comes out without a stamped header, unlike a model from cook_model_blob.
std::vector<u8> cook_submesh_blob(const CookSubmesh& s) {
  BlobBytes b;
  const u32 rec = b.reserve(sizeof(SubMeshBlobAsset), 16);
  write_submesh(b, rec, s);
  return b.data;
}

// Reserves the root and the mesh, joint and bind arrays before writing any mesh, so the
// variable-sized data cannot fall between records of one array.
std::vector<u8> cook_model_blob(const std::vector<CookMesh>& meshes, u32 joint_count, u32 skin_bind_count) {
  BlobBytes b;
  const u32 root = b.reserve(sizeof(ModelBlobAsset), 16);
  const u32 mesh_at = b.reserve((u32)(meshes.size() * sizeof(MeshBlobAsset)), 4);
  b.link_array(root + offsetof(ModelBlobAsset, meshes), mesh_at, (u32)(meshes.size() * sizeof(MeshBlobAsset)),
               sizeof(MeshBlobAsset), "MeshBlobAsset");
  const u32 joints_at = b.reserve(joint_count * (u32)sizeof(JointBlobAsset), 4);
  b.link_array(root + offsetof(ModelBlobAsset, joints), joints_at, joint_count * (u32)sizeof(JointBlobAsset),
               sizeof(JointBlobAsset), "JointBlobAsset");
  const u32 binds_at = b.reserve(skin_bind_count * (u32)sizeof(SkinBindBlobAsset), 4);
  b.link_array(root + offsetof(ModelBlobAsset, skin_binds), binds_at, skin_bind_count * (u32)sizeof(SkinBindBlobAsset),
               sizeof(SkinBindBlobAsset), "SkinBindBlobAsset");
  for (size_t m = 0; m < meshes.size(); ++m) {
    const CookMesh& mesh = meshes[m];
    const u32 rec = mesh_at + (u32)(m * sizeof(MeshBlobAsset));
    // The record is looked up afresh for each write instead of keeping a pointer across calls that
    // grow the blob.
    b.at<MeshBlobAsset>(rec)->attach_joint_plus_one = mesh.attach_joint_plus_one;
    memcpy(b.at<MeshBlobAsset>(rec)->attach_local, mesh.attach_local, 64);
    b.link_string(rec + offsetof(MeshBlobAsset, name), mesh.name);
    const u32 n = (u32)mesh.submeshes.size();
    const u32 subs = b.reserve(n * (u32)sizeof(SubMeshBlobAsset), 4);
    b.link_array(rec + offsetof(MeshBlobAsset, submeshes), subs, n * (u32)sizeof(SubMeshBlobAsset),
                 sizeof(SubMeshBlobAsset), "SubMeshBlobAsset");
    for (u32 i = 0; i < n; ++i) write_submesh(b, subs + i * (u32)sizeof(SubMeshBlobAsset), mesh.submeshes[i]);
    write_targets(b, rec + offsetof(MeshBlobAsset, blendshape_targets), mesh.targets);
  }
  // These arrays are linked with a length of zero, so their fields still carry an element size and
  // type name.
  b.link_array(root + offsetof(ModelBlobAsset, joint_names), 0, 0, sizeof(StringBlob), "StringBlob");
  b.link_array(root + offsetof(ModelBlobAsset, joint_order), 0, 0, 4, "u32");
  b.link_array(root + offsetof(ModelBlobAsset, nodes), 0, 0, sizeof(ModelNodeBlobAsset), "ModelNodeBlobAsset");
  b.reserve(0, 16);
  // Stamped last because it takes the byte count of the finished blob.
  blob_header_stamp(b.at<void>(root), &kModelBlobAssetType, b.data.size());
  return b.data;
}

}  // namespace cook
