/*
 * Checks how vertices are packed into 32-bit words and how a cooked submesh survives the trip
 * through its blob. cook_from turns a generated mesh into a CookSubmesh, the cook library encodes
 * it to bytes, and submesh_blob_decode and submesh_blob_pack read those bytes back for comparison
 * with the source floats, within the error that quantisation allows. The damage tests alter an
 * encoded blob, then rebuild it in a fresh heap buffer through decode_damaged and look at both the
 * log and the decoded arrays. Decoded data lives in temp arena 0 through the fixture's scratch
 * allocator, so results must be compared before the enclosing temp_end.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cook/model_writer.h"
#include "engine/rendering/mesh_blob.h"
#include "mesh_fixtures.h"
#include "support/qn_test_support.h"
#include "mesh_mutations.h"

namespace {

using namespace mesh_fixtures;
using cook::CookSubmesh;

// Binds scratch to temp arena 0 but opens no scope itself. Tests that decode repeatedly bracket
// their work with temp_begin and temp_end on the same arena, which keeps the memory from piling
// up.
struct MeshBlobTest : OneLaneTest {
  Allocator scratch;
  void SetUp() override {
    OneLaneTest::SetUp();
    arena_allocator(&scratch, ctx.temp_arenas[0]);
  }
};

// Steps on by one character after a hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MeshPack, WeightsFoldedNormalsHalvesAndStrides) {
  struct W {
    f32 w[4];
    u32 want;
  };
  // The expected words fit this scheme: divide by the sum, round to 8 bits, then let the first
  // largest weight absorb the difference from 255. Four equal weights give 63.75 and round to 64
  // each, 256 in total, so the first drops to 63. For 0.1 and three times 0.3 the rounded sum is
  // 26 + 3 * 77 = 257, so the first 77 becomes 75.
  const W weights[] = {
      {{0.5f, 0.25f, 0.25f, 0}, 127u | 64u << 8 | 64u << 16},
      {{1, 1, 1, 1}, 63u | 64u << 8 | 64u << 16 | 64u << 24},
      {{0, 0, 0, 0}, 0},
      {{-1, 0.5f, 0, 0}, 0},
      {{0.2f, 0.2f, 0.6f, 0}, 51u | 51u << 8 | 153u << 16},
      {{0.1f, 0.3f, 0.3f, 0.3f}, 26u | 75u << 8 | 77u << 16 | 77u << 24},  // ties keep the lower index
  };
  for (const W& c : weights) {
    const u32 got = mesh_pack_weights(c.w[0], c.w[1], c.w[2], c.w[3]);
    EXPECT_EQ(got, c.want) << c.w[0] << " " << c.w[1] << " " << c.w[2] << " " << c.w[3];
    // Weights that sum to zero or less pack to 0, so the sum of 255 holds just for the other rows.
    if (c.want) {
      EXPECT_EQ((got & 255) + (got >> 8 & 255) + (got >> 16 & 255) + (got >> 24), 255u);
    }
  }

  f32 ox, oy;
  // For negative z the fold replaces x by 1 - |y| with the sign of x, and y likewise. A zero
  // counts as positive, which sends the pole (0, 0, -1) to the corner (1, 1).
  const f32 down[3] = {0, 0, -1};
  mesh_octahedral(down, &ox, &oy);
  EXPECT_EQ(ox, 1.0f);
  EXPECT_EQ(oy, 1.0f);
  const f32 slant[3] = {0.5f, -0.25f, -0.25f};  // s = 1: folds to (0.75, -0.5)
  mesh_octahedral(slant, &ox, &oy);
  EXPECT_FLOAT_EQ(ox, 0.75f);
  EXPECT_FLOAT_EQ(oy, -0.5f);

  EXPECT_EQ(mesh_half_from_float(1.0f), 0x3C00);
  EXPECT_EQ(mesh_half_from_float(-2.0f), 0xC000);
  // The largest finite half is 65504, so 65536 becomes infinity.
  EXPECT_EQ(mesh_half_from_float(65536.0f), 0x7C00);
  // A NaN keeps its sign but turns into infinity: the mantissa bits of the result are zero.
  EXPECT_EQ(mesh_half_from_float(-NAN), 0xFC00);
  // A half could hold this value as a subnormal, but the converter flushes it to zero.
  EXPECT_EQ(mesh_half_from_float(0.00003f), 0x0000);      // below 2^-14
  EXPECT_EQ(mesh_half_from_float(1.0009765625f), 0x3C01);  // one half-float step
  EXPECT_EQ(mesh_half_from_float(1.00048828125f), 0x3C00);  // truncated, not rounded

  SubMeshBlobAsset blob = {};
  struct S {
    u32 flags, stride, joint_bits;
  };
  // Four words are the base. A second UV set and colours add one word each, 8-bit joints with
  // weights add two, and 16-bit joints with weights add three. The 16-bit flag without the skinned
  // flag adds nothing. Flags 15 therefore give 4 + 1 + 1 + 3 = 9, and 11, which lacks the 16-bit
  // flag, gives 8.
  const S strides[] = {{0, 4, 0},
                       {SUBMESH_FLAG_UV1, 5, 0},
                       {SUBMESH_FLAG_SKINNED, 6, 8},
                       {SUBMESH_FLAG_SKINNED | SUBMESH_FLAG_JOINTS16, 7, 16},
                       {SUBMESH_FLAG_JOINTS16, 4, 0},
                       {15, 9, 16},
                       {11, 8, 8}};
  for (const S& c : strides) {
    blob.flags = c.flags;
    // Both a zero and a NaN extent must come back as the small floor value, because the extent is
    // later used as a divisor.
    blob.uv_extent[0] = 0;
    blob.uv_extent[1] = NAN;
    GeometrySubmesh g = geometry_layout_from_blob(&blob);
    EXPECT_EQ(g.vertex_stride, c.stride) << c.flags;
    EXPECT_EQ(g.joint_index_bits, c.joint_bits) << c.flags;
    EXPECT_EQ(g.uv_extent[0], 0.000001f);
    EXPECT_EQ(g.uv_extent[1], 0.000001f);
  }
  // c and aux stay uninitialised because the stride depends on whether the pointers are set, not
  // on what they point to. The sum is the base, half-float colours, aux, outline normals, then
  // 16-bit joints with weights.
  MeshPackVerticesDesc d = {};
  f32 c[4];
  u32 aux;
  d.colors = c;
  d.colors_f16 = 1;
  d.aux = &aux;
  d.outline_normals = c;
  d.joint_index_bits = 16;
  EXPECT_EQ(mesh_pack_stride(&d), 4u + 2 + 1 + 1 + 3);
}

TEST(MeshPack, OneVertexWordByWord) {
  const f32 pos[3] = {1.5f, -1.0f, 2.0f};
  const f32 nrm[3] = {0, 0, -1};
  const f32 uv[2] = {0.25f, 0.75f};
  const f32 uv1[2] = {1.5f, -0.5f};
  const f32 col[4] = {1.0f, 0.5f, 0.0f, 2.0f};
  const u16 joints[4] = {0x1234, 7, 0xFFFF, 300};
  const f32 w[4] = {1, 0, 0, 0};
  MeshPackVerticesDesc d = {};
  d.vertex_count = 1;
  d.positions = pos;
  d.normals = nrm;
  d.uvs = uv;
  d.uvs1 = uv1;
  d.colors = col;
  d.joint_indices = joints;
  d.joint_weights = w;
  d.joint_index_bits = 8;
  // The box puts x at (1.5 - 1) / 2 = 0.25, y at the lower edge and z at the upper edge, so both
  // ends of the unorm16 range are covered.
  const f32 pmin[3] = {1, -1, 0}, pext[3] = {2, 4, 2};
  memcpy(d.pos_min, pmin, 12);
  memcpy(d.pos_extent, pext, 12);
  d.uv_extent[0] = d.uv_extent[1] = 1;
  u32 words[8];
  // Must stay fatal: mesh_pack_vertices writes a full stride into words, which has room for eight.
  ASSERT_EQ(mesh_pack_stride(&d), 8u);
  mesh_pack_vertices(words, &d);
  EXPECT_EQ(words[0], 16384u | 0u << 16);                 // x 0.25 -> 16384 (16383.75 + 0.5), y 0
  EXPECT_EQ(words[1] & 0xFFFF, 65535u);                    // z 1.0
  EXPECT_EQ(words[1] >> 16, 32767u);                       // folded normal: octahedral x = 1
  EXPECT_EQ(words[2] & 0x3FF, 1023u);                      // octahedral y = 1
  EXPECT_EQ(words[2] >> 10 & 0x3FF, 1023u);                // no tangents: (1, 0, 0, 1)
  // A signed zero point sits at the middle of the 10-bit range: 0.5 * 1023 + 0.5 = 512.
  EXPECT_EQ(words[2] >> 20 & 0x3FF, 512u);
  EXPECT_EQ(words[2] >> 30, 3u);
  // v is 0.75 * 65535 + 0.5 = 49151.75, cut to 49151.
  EXPECT_EQ(words[3], 16384u | 49151u << 16);
  EXPECT_EQ(words[4], 65535u | 0u << 16);                  // second UV set clamped to [0, 1]
  // 0.5 rounds up to 128, and the colour value 2.0 saturates at 255.
  EXPECT_EQ(words[5], 255u | 128u << 8 | 0u << 16 | 255u << 24);
  EXPECT_EQ(words[6], 0x34u | 7u << 8 | 0xFFu << 16 | 0x2Cu << 24);  // low bytes of the joints
  EXPECT_EQ(words[7], 255u);
}

// Fills all the attribute arrays whatever the flags say, so the tests can tell that the flags, not
// the presence of data, decide what reaches the blob. The generator is seeded from vertex count
// and flags, which makes the same mesh and flags give the same submesh on each run.
CookSubmesh cook_from(const IndexMesh& m, u32 flags) {
  CookSubmesh s;
  s.name = m.name;
  s.flags = flags;
  s.vertex_count = m.vertex_count;
  s.indices = m.indices;
  s.positions = m.positions;
  Rng r{m.vertex_count * 31ull + flags};
  // The shift leaves 24 random bits, which an f32 holds exactly, so the result lies in [0, 1) and
  // can't round up to 1.
  auto unit = [&] { return (f32)(r.next() >> 40) / (f32)(1u << 24); };
  for (u32 v = 0; v < m.vertex_count; ++v) {
    const f32* p = &m.positions[3 * v];
    // The small addend keeps a vertex at the origin from dividing by zero; it leaves normals
    // slightly shorter than unit length.
    const f32 len = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) + 1e-3f;
    s.normals.insert(s.normals.end(), {p[0] / len, p[1] / len, p[2] / len});
    // Braced lists are evaluated left to right, so the order of the random draws is fixed even
    // though several sit in one statement.
    s.tangents.insert(s.tangents.end(), {unit() * 2 - 1, unit() * 2 - 1, unit() * 2 - 1, v % 2 ? 1.0f : -1.0f});
    // The scale and the sign flip let UVs fall outside [0, 1], so they depend on the blob's UV
    // rectangle to be restored.
    s.uvs.insert(s.uvs.end(), {p[0] * 3.0f + 0.5f, p[1] * -2.0f});
    s.uvs1.insert(s.uvs1.end(), {unit(), unit()});
    s.colors.insert(s.colors.end(), {unit(), unit(), unit(), 1.0f});
    // 200 keeps joint numbers within a byte, while 4000 needs the 16-bit form.
    const u16 top = (flags & SUBMESH_FLAG_JOINTS16) ? 4000 : 200;
    s.joints.insert(s.joints.end(), {(u16)(v % top), (u16)((v * 7) % top), (u16)((v * 13 + 5) % top), 0});
    s.weights.insert(s.weights.end(), {unit(), unit() * 0.5f, unit() * 0.25f, 0.0f});
  }
  return s;
}

// Returns a view, not a copy. The array pointers in the record are offsets from their own address,
// so the view is good while the vector lives and the record can't be copied out alone.
const SubMeshBlobAsset* as_blob(const std::vector<u8>& bytes) { return (const SubMeshBlobAsset*)bytes.data(); }

TEST_F(MeshBlobTest, RoundTripThroughTheEncoder) {
  struct Case {
    IndexMesh mesh;
    u32 flags;
  };
  // Flags 15 turn on each optional part at once. The 256 by 256 grid has 65536 vertices, so its
  // highest index is 65535, the last value a u16 can hold.
  const Case cases[] = {
      {grid(17, 9), 0},
      {sphere(10, 16), SUBMESH_FLAG_UV1 | SUBMESH_FLAG_COLORS},
      {shuffled(sphere(7, 11), 4), SUBMESH_FLAG_SKINNED},
      {with_oddities(grid(12, 10)), 15},
      {grid(256, 256), SUBMESH_FLAG_SKINNED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh.name + " flags " + std::to_string(c.flags));
    TempScope scope = temp_begin(ctx.temp_arenas[0]);
    const CookSubmesh s = cook_from(c.mesh, c.flags);
    const std::vector<u8> bytes = cook::cook_submesh_blob(s);
    const SubMeshBlobAsset* blob = as_blob(bytes);
    // A failed ASSERT inside the lambda returns from the lambda alone, so the log check and
    // temp_end below still run.
    std::string log = logged([&] {
      SubMeshDesc d = submesh_blob_decode(blob, &scratch);
      ASSERT_EQ(std::vector<u16>(d.indices, d.indices + d.index_count), s.indices);
      const u32 vc = s.vertex_count;
      for (u32 v = 0; v < vc; ++v)
        for (u32 k = 0; k < 3; ++k) {
          const f32 ext = blob->aabb_max[k] - blob->aabb_min[k];
          // Positions are stored in 11 bits, so the error is at most half of extent / 2047. An
          // extent of 2 allows about 0.00049, plus a little for float rounding.
          ASSERT_NEAR(d.positions[3 * v + k], s.positions[3 * v + k], ext / 2047 * 0.5f + 1e-6f) << v;
          // Eight bits over [-1, 1] make a step of 2 / 255, and half a step is 1 / 255.
          ASSERT_NEAR(d.normals[3 * v + k], s.normals[3 * v + k], 1.0f / 255 + 1e-6f) << v;
        }
      for (u32 v = 0; v < vc; ++v)
        for (u32 k = 0; k < 2; ++k)
          ASSERT_NEAR(d.uvs[2 * v + k], s.uvs[2 * v + k], blob->uv_extent[k] / 4095 * 0.5f + 1e-6f) << v;
      // Absent optional attributes must come back as null although cook_from supplied the data.
      // The loops below use the same pointers as their condition and so skip what is absent.
      ASSERT_EQ(d.uvs1 != nullptr, (c.flags & SUBMESH_FLAG_UV1) != 0);
      ASSERT_EQ(d.colors != nullptr, (c.flags & SUBMESH_FLAG_COLORS) != 0);
      for (u32 i = 0; d.uvs1 && i < 2 * vc; ++i) ASSERT_NEAR(d.uvs1[i], s.uvs1[i], 0.5f / 4095 + 1e-6f);
      for (u32 i = 0; d.colors && i < 4 * vc; ++i) ASSERT_NEAR(d.colors[i], s.colors[i], 0.5f / 255 + 1e-6f);
      for (u32 i = 0; d.joint_indices && i < 4 * vc; ++i) ASSERT_EQ(d.joint_indices[i], s.joints[i]) << i;

      // Packed: positions within the cooked half step plus the unorm16 step; weights sum to 255.
      PackedSubmesh p = submesh_blob_pack(blob, nullptr, &scratch);
      ASSERT_EQ(p.layout.vertex_stride, geometry_layout_from_blob(blob).vertex_stride);
      for (u32 v = 0; v < vc; ++v) {
        const u32* w = p.words + (u64)v * p.layout.vertex_stride;
        // x and y share word 0, and z takes the low half of word 1; the high half belongs to the
        // normal.
        const u32 q[3] = {w[0] & 0xFFFF, w[0] >> 16, w[1] & 0xFFFF};
        for (u32 k = 0; k < 3; ++k) {
          // Uses the same floor as the packed layout, so a flat axis is restored with the divisor
          // it was packed with.
          const f32 ext = fmaxf(blob->aabb_max[k] - blob->aabb_min[k], 0.000001f);
          const f32 back = blob->aabb_min[k] + (f32)q[k] / 65535.0f * ext;
          ASSERT_NEAR(back, s.positions[3 * v + k], ext * (0.5f / 2047 + 1.0f / 65535) + 1e-6f) << v;
        }
        const f32 u = blob->uv_min[0] + (f32)(w[3] & 0xFFFF) / 65535.0f * p.layout.uv_extent[0];
        ASSERT_NEAR(u, s.uvs[2 * v], p.layout.uv_extent[0] * (0.5f / 4095 + 1.0f / 65535) + 1e-6f) << v;
        if (c.flags & SUBMESH_FLAG_SKINNED) {
          // The weights occupy the last word of a skinned vertex, wherever the optional words
          // before them end.
          const u32 wb = w[p.layout.vertex_stride - 1];
          const f32* sw = &s.weights[4 * v];
          // Weights close to zero may be stored as zeros, and those pack to 0 instead of summing
          // to 255.
          if (sw[0] + sw[1] + sw[2] + sw[3] > 0.01f) {
            ASSERT_EQ((wb & 255) + (wb >> 8 & 255) + (wb >> 16 & 255) + (wb >> 24), 255u) << v;
          }
        }
      }
    });
    EXPECT_EQ(count_of(log, "mesh: submesh"), 0u) << log;
    temp_end(scope);
  }
}

// Every corner apart: corner k becomes vertex k with the attributes of the vertex it named.
CookSubmesh corners_apart(const CookSubmesh& s) {
  // Copying first keeps the name, the flags and the index count; the arrays are then rebuilt from
  // s. The mesh may have at most 65536 corners, because corner numbers become u16 indices.
  CookSubmesh o = s;
  o.vertex_count = (u32)s.indices.size();
  o.positions.clear();
  o.normals.clear();
  o.tangents.clear();
  o.uvs.clear();
  o.uvs1.clear();
  o.colors.clear();
  o.weights.clear();
  o.joints.clear();
  // An attribute missing from the source stays missing instead of being read out of range.
  auto take = [](std::vector<f32>& to, const std::vector<f32>& from, u32 v, u32 d) {
    if (!from.empty()) to.insert(to.end(), from.begin() + (u64)v * d, from.begin() + (u64)(v + 1) * d);
  };
  for (u32 k = 0; k < o.vertex_count; ++k) {
    const u32 v = s.indices[k];
    take(o.positions, s.positions, v, 3);
    take(o.normals, s.normals, v, 3);
    take(o.tangents, s.tangents, v, 4);
    take(o.uvs, s.uvs, v, 2);
    take(o.uvs1, s.uvs1, v, 2);
    take(o.colors, s.colors, v, 4);
    take(o.weights, s.weights, v, 4);
    if (!s.joints.empty()) o.joints.insert(o.joints.end(), s.joints.begin() + 4ull * v, s.joints.begin() + 4ull * v + 4);
    o.indices[k] = (u16)k;
  }
  return o;
}

// Welding renumbers vertices but leaves what every corner packs to, the box and the UV rectangle
// as they were; corners whose floats differ below the stored precision weld too, and a dropped
// twin that held the box's edge still counts for the box.
TEST_F(MeshBlobTest, WeldedCornersPackToTheWordsTheyHadApart) {
  CookSubmesh quad;
  quad.vertex_count = 6;
  quad.flags = SUBMESH_FLAG_COLORS;
  quad.indices = {0, 1, 2, 3, 4, 5};
  quad.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
  // Element 12 is the x of vertex 4, the twin of vertex 2. It alone reaches past 1, so the box
  // keeps its upper edge after the weld only if the dropped vertex was counted.
  quad.positions[12] = nextafterf(1.0f, 2.0f);  // the far corner again, an ulp out
  // The smallest positive float: the normals of the second triangle differ in their bits but not
  // once they are quantised.
  const f32 tilt = nextafterf(0.0f, 1.0f);
  quad.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, tilt, 0, 1, tilt, 0, 1, tilt, 0, 1};
  quad.tangents.assign(24, 0.0f);
  quad.uvs.assign(12, 0.0f);
  quad.colors.assign(24, 0.5f);
  CookSubmesh two_colours = quad;
  // Vertices 3 to 5 get another colour. 0.5 and 0.75 remain distinct in 8 bits, so no vertex may
  // merge and the count stays at 6.
  for (u32 i = 12; i < 24; ++i) two_colours.colors[i] = 0.75f;
  struct Case {
    const char* name;
    CookSubmesh apart;
    u32 welded;
  };
  // The expected counts are those of the meshes before they were split: 6 * 5 = 30 for the grids,
  // and two poles plus six rings of nine, 56, for the sphere.
  const Case cases[] = {
      {"grid", corners_apart(cook_from(grid(6, 5), 0)), 30},
      {"grid with colours, second UVs and 16-bit joints",
       corners_apart(cook_from(grid(6, 5), SUBMESH_FLAG_UV1 | SUBMESH_FLAG_COLORS | SUBMESH_FLAG_SKINNED |
                                              SUBMESH_FLAG_JOINTS16)),
       30},
      {"sphere, skinned", corners_apart(cook_from(sphere(6, 9), SUBMESH_FLAG_SKINNED)), 2 + 6 * 9},
      {"a quad whose halves differ below the stored precision", quad, 4},
      {"a quad whose halves differ in colour", two_colours, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempScope scope = temp_begin(ctx.temp_arenas[0]);
    CookSubmesh welded = c.apart;
    cook::cook_weld_vertices(welded);
    EXPECT_EQ(welded.vertex_count, c.welded);
    ASSERT_EQ(welded.indices.size(), c.apart.indices.size());
    const std::vector<u8> a_bytes = cook::cook_submesh_blob(c.apart), w_bytes = cook::cook_submesh_blob(welded);
    const SubMeshBlobAsset *a = as_blob(a_bytes), *w = as_blob(w_bytes);
    // Compared bit by bit, since an ulp of change in the box or UV rectangle would alter what the
    // quantised values mean.
    EXPECT_EQ(memcmp(a->aabb_min, w->aabb_min, 12), 0);
    EXPECT_EQ(memcmp(a->aabb_max, w->aabb_max, 12), 0);
    EXPECT_EQ(memcmp(a->uv_min, w->uv_min, 8), 0);
    EXPECT_EQ(memcmp(a->uv_extent, w->uv_extent, 8), 0);
    const std::string log = logged([&] {
      const PackedSubmesh pa = submesh_blob_pack(a, nullptr, &scratch), pw = submesh_blob_pack(w, nullptr, &scratch);
      ASSERT_EQ(pa.layout.vertex_stride, pw.layout.vertex_stride);
      const u32 stride = pa.layout.vertex_stride;
      // The split mesh has identity indices, so corner k is its vertex k. The welded mesh reaches
      // the matching vertex through its own index, and the full stride of words must agree.
      for (u32 k = 0; k < (u32)c.apart.indices.size(); ++k) {
        ASSERT_EQ(pa.indices[k], k);
        ASSERT_LT(pw.indices[k], c.welded);
        const std::vector<u32> want(pa.words + (u64)k * stride, pa.words + (u64)(k + 1) * stride);
        const std::vector<u32> got(pw.words + (u64)pw.indices[k] * stride, pw.words + (u64)(pw.indices[k] + 1) * stride);
        ASSERT_EQ(got, want) << "corner " << k;
      }
    });
    EXPECT_EQ(count_of(log, "mesh: submesh"), 0u) << log;
    temp_end(scope);
  }
}

TEST_F(MeshBlobTest, ZeroExtentsNeitherDivideByZeroNorMove) {
  IndexMesh m = grid(3, 3);
  CookSubmesh s = cook_from(m, 0);
  for (u32 v = 0; v < s.vertex_count; ++v) s.positions[3 * v + 2] = 4.0f;  // a flat box in z
  for (f32& u : s.uvs) u = 0.5f;
  // Supplies the UV rectangle explicitly with a zero extent, next to a position box that is flat
  // in z.
  s.uv_given = true;
  s.uv_min[0] = s.uv_min[1] = 0.5f;
  s.uv_extent[0] = s.uv_extent[1] = 0.0f;
  const std::vector<u8> bytes = cook::cook_submesh_blob(s);
  const SubMeshBlobAsset* blob = as_blob(bytes);
  ASSERT_EQ(blob->aabb_min[2], blob->aabb_max[2]);
  SubMeshDesc d = submesh_blob_decode(blob, &scratch);
  PackedSubmesh p = submesh_blob_pack(blob, nullptr, &scratch);
  for (u32 v = 0; v < s.vertex_count; ++v) {
    EXPECT_EQ(d.positions[3 * v + 2], 4.0f);
    EXPECT_EQ(d.uvs[2 * v], 0.5f);
    // With flags 0 the stride is 4, so word 1 holds z and word 3 both UVs. The distance from the
    // minimum is 0, and over the floored extent it remains 0.
    EXPECT_EQ(p.words[v * 4 + 1] & 0xFFFF, 0u);
    EXPECT_EQ(p.words[v * 4 + 3], 0u);
  }
}

// Damage: the submesh logs one ERROR naming it and is drawn with zeros, never reading outside
// its arrays (the arrays are copied to exactly sized buffers for the sanitizer).
struct Damaged {
  // Owns its copy of the blob. The accessors work out their pointers anew on each call, so they
  // follow the vector if a Damaged is copied or moved.
  std::vector<u8> bytes;
  SubMeshBlobAsset* blob() { return (SubMeshBlobAsset*)bytes.data(); }
  BlobPtr* indices() { return &blob()->compressed_indices; }
  BlobPtr* vertices() { return &blob()->compressed_vertices; }
  // The offset counts from the address of the BlobPtr itself, not from the start of the blob.
  u8* array(BlobPtr* p) { return (u8*)p + p->offset; }
};

// What one decode produced. zero_attributes looks at positions and UVs, and indices_equal compares
// with the undamaged source, so a test can tell which of the arrays was given up.
struct Outcome {
  bool error;
  bool zero_indices, zero_attributes, indices_equal;
};

// Copies the record, its name and both arrays into one exactly sized buffer with the damaged
// array last, so that the sanitizer sees any read past it.
Outcome decode_damaged(const std::vector<u8>& bytes, const CookSubmesh& s, const Allocator* scratch,
                       bool vertices_last = true) {
  const SubMeshBlobAsset* src = as_blob(bytes);
  auto bytes_of = [](const BlobPtr* p) { return (const u8*)p + p->offset; };
  const u32 rec = (u32)sizeof(SubMeshBlobAsset);
  // Room for the terminator, rounded up to four bytes: a name of five letters takes (5 + 1 + 3) &
  // ~3 = 8.
  const u32 name = ((u32)s.name.size() + 1 + 3) & ~3u;
  const BlobPtr* first = vertices_last ? &src->compressed_indices : &src->compressed_vertices;
  const BlobPtr* last = vertices_last ? &src->compressed_vertices : &src->compressed_indices;
  const u32 first_size = (first->size + 3) & ~3u;
  u8* buf = (u8*)malloc(rec + name + first_size + last->size + 1);
  memcpy(buf, src, rec);
  memcpy(buf + rec, s.name.c_str(), s.name.size() + 1);
  memcpy(buf + rec + name, bytes_of(first), first->size);
  // Copies just the claimed size, so shortening size in the record really cuts off the tail of the
  // array.
  memcpy(buf + rec + name + first_size, bytes_of(last), last->size);
  SubMeshBlobAsset* r = (SubMeshBlobAsset*)buf;
  r->name.offset = (i32)rec;
  BlobPtr* rf = vertices_last ? &r->compressed_indices : &r->compressed_vertices;
  BlobPtr* rl = vertices_last ? &r->compressed_vertices : &r->compressed_indices;
  // The arrays have moved relative to their pointers, so both offsets are worked out again from
  // the address of the field that holds them.
  rf->offset = first->size ? (i32)(buf + rec + name - (u8*)rf) : 0;
  rl->offset = last->size ? (i32)(buf + rec + name + first_size - (u8*)rl) : 0;
  Outcome o = {};
  std::string log = logged([&] {
    SubMeshDesc d = submesh_blob_decode(r, scratch);
    o.zero_indices = std::all_of(d.indices, d.indices + d.index_count, [](u16 v) { return v == 0; });
    // Reads index_count entries from s.indices. The tests change sizes, array bytes and
    // vertex_count, but leave the index count alone, which keeps this in range.
    o.indices_equal = std::equal(d.indices, d.indices + d.index_count, s.indices.begin());
    o.zero_attributes = std::all_of(d.positions, d.positions + 3 * d.vertex_count, [](f32 v) { return v == 0; }) &&
                        std::all_of(d.uvs, d.uvs + 2 * d.vertex_count, [](f32 v) { return v == 0; });
  });
  free(buf);
  const size_t errors = count_of(log, "mesh: submesh '" + s.name + "'");
  EXPECT_LE(errors, 1u) << log;
  o.error = errors == 1;
  return o;
}


TEST_F(MeshBlobTest, DamagedSubmeshesLogOneErrorAndDrawZeros) {
  const CookSubmesh s = cook_from(with_oddities(shuffled(grid(6, 5), 2)), 15);
  const std::vector<u8> good = cook::cook_submesh_blob(s);
  TempScope scope = temp_begin(ctx.temp_arenas[0]);

  // Every truncation of either array.
  for (int which = 0; which < 2; ++which) {
    const BlobPtr* p = which ? &as_blob(good)->compressed_vertices : &as_blob(good)->compressed_indices;
    for (u32 len = 1; len < p->size; ++len) {
      std::vector<u8> bytes = good;
      // Alters the size field and leaves the bytes in place; decode_damaged does the actual
      // cutting.
      Damaged dmg{bytes};
      (which ? dmg.vertices() : dmg.indices())->size = len;
      Outcome o = decode_damaged(dmg.bytes, s, &scratch, which == 1);
      ASSERT_TRUE(o.error) << (which ? "vertices" : "indices") << " cut to " << len;
      ASSERT_TRUE(o.zero_attributes);
      // Damaged vertices leave the index array intact, whereas damaged indices cost the attributes
      // as well.
      ASSERT_TRUE(which == 0 ? o.zero_indices : o.indices_equal);
      // Rewinds to the mark taken before the loops, so one scope serves each pass without the
      // arena growing.
      temp_end(scope);
    }
  }

  // A size table that claims more than the array holds; an index past the vertex count.
  {
    Damaged dmg{good};
    u32 n;
    // The vertex array opens with its size table, so this raises the first entry beyond the bytes
    // that follow.
    memcpy(&n, dmg.array(dmg.vertices()), 4);
    n += 1000;
    memcpy(dmg.array(dmg.vertices()), &n, 4);
    Outcome o = decode_damaged(dmg.bytes, s, &scratch);
    EXPECT_TRUE(o.error && o.zero_attributes && o.indices_equal);
  }
  {
    Damaged dmg{good};
    dmg.blob()->vertex_count -= 1;  // the unreferenced last vertex
    Outcome o = decode_damaged(dmg.bytes, s, &scratch);
    EXPECT_FALSE(o.error) << "an unreferenced vertex may go";
    // Now two below the original count, so an index that is in use falls out of range and the
    // whole submesh is zeroed.
    dmg.blob()->vertex_count -= 1;
    o = decode_damaged(dmg.bytes, s, &scratch);
    EXPECT_TRUE(o.error && o.zero_indices && o.zero_attributes);
  }
  temp_end(scope);

  // Seeded mutations of the index stream, the size table and the residual streams.
  Rng r{777};
  u32 errors = 0;
  for (u32 i = 0, count = mutation_count(); i < count; ++i) {
    Damaged dmg{good};
    const bool vertices = r.next() % 3 != 0;
    BlobPtr* p = vertices ? dmg.vertices() : dmg.indices();
    u8* a = dmg.array(p);
    const u32 flips = 1 + (u32)(r.next() % 3);
    for (u32 f = 0; f < flips; ++f) {
      // Size table words are hit a quarter of the time.
      const u32 span = vertices && r.next() % 4 == 0 ? 36u : p->size;
      a[r.next() % span] ^= (u8)(1u << (r.next() % 8));
    }
    Outcome o = decode_damaged(dmg.bytes, s, &scratch, vertices);
    // A mutation need not cause an error: two flips can cancel out, or the result can still
    // decode. What is fixed is that an error comes with zeroed attributes.
    if (o.error) {
      ++errors;
      ASSERT_TRUE(o.zero_attributes) << "mutation " << i;
    }
    temp_end(scope);
  }
  // A short run may happen to hit nothing that matters, so at least one error is demanded from 100
  // mutations up.
  if (mutation_count() >= 100) {
    EXPECT_GT(errors, 0u);
  }
}

}  // namespace
