/*
 * Tests the mesh codec from the bottom up: the index stream, the corner table, the traversal
 * order, the parallelogram predictor and the byte planes. Hand-made streams pin down single codes
 * and failures, then generated meshes go through the encoder and back. The stages depend on one
 * another: decoded indices build the corner table, the table gives the traversal, and the
 * predictor needs table and traversal together to undo the residuals. Truncated and mutated
 * streams check that a failed index decode leaves nothing but zeros in the output.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "cook/mesh_encoder.h"
#include "cook/rans_encoder.h"
#include "lib/rans.h"
#include "mesh_fixtures.h"
#include "engine/rendering/mesh_codec.h"
#include "support/qn_test_support.h"
#include "mesh_mutations.h"

namespace {

using namespace mesh_fixtures;

// Holds one arena scope open for the whole test, so what a test takes from scratch stays valid
// until TearDown. Tests that loop over meshes nest a scope of their own inside it. The scope
// closes before the base class tears down, the reverse of the order in SetUp.
struct MeshCodecTest : OneLaneTest {
  Allocator scratch;
  TempScope scope;
  void SetUp() override {
    OneLaneTest::SetUp();
    arena_allocator(&scratch, ctx.temp_arenas[0]);
    scope = temp_begin(ctx.temp_arenas[0]);
  }
  void TearDown() override {
    temp_end(scope);
    OneLaneTest::TearDown();
  }
};

// An index stream is a header byte, one code byte per triangle, the data bytes those codes call
// for, and a 16-byte code table at the very end. Callers write the first three parts by hand and
// the table is appended.
std::vector<u8> stream_of(std::vector<u8> head_codes_data, std::vector<u8> table = std::vector<u8>(16, 0)) {
  head_codes_data.insert(head_codes_data.end(), table.begin(), table.end());
  return head_codes_data;
}

// fill presets the output, so a caller can tell an entry that was never written from one that was
// set to zero.
std::vector<u16> decode(const std::vector<u8>& s, u32 index_count, bool* ok, u16 fill = 0) {
  std::vector<u16> out(index_count, fill);
  // An exact-size copy, so that the sanitizer sees any read past the stream.
  std::vector<u8> exact(s);
  *ok = mesh_decode_indices(exact.data(), (u32)exact.size(), index_count, out.data());
  return out;
}

TEST_F(MeshCodecTest, IndexStreamHandCases) {
  struct Case {
    const char* what;
    std::vector<u8> stream;
    u32 index_count;
    std::vector<u16> want;
  };
  // Free indices are signed steps in zigzag form: 20 means +10, 0x0A means +5 and 0x01 means -1.
  // Three bytes of 20 thus give 10, 20, 30. Codes 13 and 14 then step the last free index by -1
  // and +1, which yields 29 and 30 without any data bytes.
  const Case cases[] = {
      // 0xFE with aux 0 resets the counter: both triangles start at vertex 0.
      {"0xFE aux 0 twice", stream_of({0xE1, 0xFE, 0xFE, 0x00, 0x00}), 6, {0, 1, 2, 0, 1, 2}},
      // Three free indices 10, 20, 30; then codes 13 and 14 on the newest edge (10, 30) and (10, 29).
      {"codes 13 and 14",
       stream_of({0xE1, 0xFF, 0x0D, 0x0E, 0xFF, 20, 20, 20}),
       9,
       {10, 20, 30, 10, 30, 29, 10, 29, 30}},
      // A table code: entry 1 is 0x02 here (a and b new, c two back in the vertex FIFO).
      {"table code",
       stream_of({0xE1, 0xFE, 0xF1, 0x00}, {0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       6,
       {0, 1, 2, 3, 4, 1}},
      // f = 1 takes the vertex FIFO entry two back: the edge (0, 2) and vertex 1.
      {"vertex FIFO hit", stream_of({0xE1, 0xFE, 0x01, 0x00}), 6, {0, 1, 2, 0, 2, 1}},
      // Free indices step from the last one: +5, then -1 twice.
      {"free index deltas", stream_of({0xE1, 0xFF, 0xFF, 0x0A, 0x01, 0x01}), 3, {5, 4, 3}},
  };
  for (const Case& c : cases) {
    bool ok = false;
    std::vector<u16> got = decode(c.stream, c.index_count, &ok);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(MeshCodecTest, TrailingIndicesOfAPartialTriangleAreNotWritten) {
  // Both counts hold one whole triangle, so the stream carries a single code and the one or two
  // indices left over keep their preset value.
  for (u32 count : {4u, 5u}) {
    bool ok = false;
    std::vector<u16> got = decode(stream_of({0xE1, 0xFE, 0x00}), count, &ok, 0x7777);
    ASSERT_TRUE(ok);
    EXPECT_EQ(got[3], 0x7777);
    EXPECT_EQ(got[count - 1], 0x7777);
    EXPECT_EQ(got[2], 2);
  }
}

TEST_F(MeshCodecTest, DamagedIndexStreamsFailWithZeros) {
  struct Case {
    const char* what;
    std::vector<u8> stream;
    u32 index_count;
  };
  // With 6 indices the least size is 1 + 2 + 16 = 19 bytes, and the first case has 18. The bytes
  // 0xE0, 0xA2, 0x08 join, seven bits at a time, to 135520, a step of +67760 and so too large for
  // a u16. In the code 13 case the free indices are 2, 1, 0, and one step further down would be
  // -1.
  const Case cases[] = {
      {"shorter than header, codes and table", std::vector<u8>(1 + 2 + 15, 0), 6},
      {"empty", {}, 3},
      {"aux byte inside the table", stream_of({0xE1, 0xFE}), 3},
      {"free index running into the table", stream_of({0xE1, 0xFF, 0xFF, 0x80}), 3},
      {"free index above 65,535", stream_of({0xE1, 0xFF, 0xFF, 0xE0, 0xA2, 0x08, 0x02, 0x02}), 3},
      {"code 13 stepping below index 0", stream_of({0xE1, 0xFF, 0x0D, 0xFF, 0x04, 0x01, 0x01}), 6},
      {"edge FIFO read before any edge", stream_of({0xE1, 0x50, 0x00}), 3},
  };
  for (const Case& c : cases) {
    bool ok = true;
    // The output starts as 0x7777, so zeros afterwards prove that the decoder cleared it, even for
    // an empty stream.
    std::vector<u16> got = decode(c.stream, c.index_count, &ok, 0x7777);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(got, std::vector<u16>(c.index_count, 0)) << c.what;
  }
}

TEST_F(MeshCodecTest, CornerOppositesOnAQuadALoneTriangleAndTheBucketQuirk) {
  CornerTable t;
  const u16 quad[] = {0, 1, 2, 0, 2, 3};
  ASSERT_TRUE(corner_table_build(&t, quad, 6, 4, &scratch));
  const u32 N = MESH_CORNER_NONE;
  // Corner 1 (vertex 1) and corner 5 (vertex 3) face the shared edge 0-2 from either side, so they
  // name each other. The remaining corners face border edges.
  EXPECT_EQ(std::vector<u32>(t.opposite, t.opposite + 6), (std::vector<u32>{N, 5, N, N, N, 1}));
  // Holds the last corner that names each vertex: vertex 0 appears at corners 0 and 3, and 3 wins.
  EXPECT_EQ(std::vector<u32>(t.vertex_corner, t.vertex_corner + 4), (std::vector<u32>{3, 1, 4, 5}));

  const u16 lone[] = {0, 1, 2};
  ASSERT_TRUE(corner_table_build(&t, lone, 3, 3, &scratch));
  EXPECT_EQ(std::vector<u32>(t.opposite, t.opposite + 3), (std::vector<u32>{N, N, N}));

  // Vertex 0's bucket loses an entry in the second triangle; the edge 0-4 that the third and fourth
  // triangles share is appended behind the emptied entry and never matched.
  const u16 quirk[] = {0, 1, 2, 1, 0, 3, 0, 4, 5, 4, 0, 6};
  ASSERT_TRUE(corner_table_build(&t, quirk, 12, 7, &scratch));
  EXPECT_EQ(t.opposite[2], 5u);
  EXPECT_EQ(t.opposite[5], 2u);
  // These corners must stay unmatched. Opposites steer the prediction, so a table that paired them
  // would decode other values from streams encoded with this one.
  EXPECT_EQ(t.opposite[8], N);
  EXPECT_EQ(t.opposite[11], N);

  // With four vertices the highest valid index is 3.
  const u16 outside[] = {0, 1, 4};
  EXPECT_FALSE(corner_table_build(&t, outside, 3, 4, &scratch));
}

TEST_F(MeshCodecTest, TraversalAndParallelogramPrediction) {
  const u16 quad[] = {0, 1, 2, 0, 2, 3, 1, 1, 2};  // the degenerate third triangle is skipped
  CornerTable t;
  ASSERT_TRUE(corner_table_build(&t, quad, 9, 5, &scratch));
  u32 order[5], corner_of[5];
  ASSERT_EQ(mesh_traversal_order(&t, 5, order, corner_of, &scratch), 5u);
  // order maps a vertex to its place in the stream, while corner_of is indexed by that place and
  // gives the corner it was reached through. Vertex 0 comes third here, and place 0 belongs to
  // corner 1. The unreferenced vertex 4 is put at the end, so the count still covers all five.
  EXPECT_EQ(std::vector<u32>(order, order + 5), (std::vector<u32>{2, 0, 1, 3, 4}));
  EXPECT_EQ(std::vector<u32>(corner_of, corner_of + 5), (std::vector<u32>{1, 2, 0, 5, 0}));

  // Vertex 3 (position 3) is predicted as v0 + v2 - v1 = 10 + 40 - 20; the unreferenced vertex 4
  // comes through corner 0, which has no opposite, so from the previous position.
  const i16 residuals[] = {20, 20, -30, 0, 5};
  u32 values[5];
  EXPECT_TRUE(quant_predict_decode(residuals, 5, 1, 8, &t, order, corner_of, values));
  EXPECT_EQ(std::vector<u32>(values, values + 5), (std::vector<u32>{20, 40, 10, 30, 35}));
}

TEST_F(MeshCodecTest, PredictorWrapsOnce) {
  const u16 lone[] = {0, 1, 2};
  CornerTable t;
  ASSERT_TRUE(corner_table_build(&t, lone, 3, 3, &scratch));
  u32 order[3], corner_of[3];
  mesh_traversal_order(&t, 3, order, corner_of, &scratch);
  struct Case {
    i16 first, second;
    u32 want;
    bool ok;
  };
  // Values have 8 bits, and one wrap by 256 is allowed: 300 becomes 44, and 2 - 5 = -3 becomes
  // 253. 600 - 256 = 344 is still too large, so the call reports failure and stores the low bits,
  // 344 & 255 = 88.
  const Case cases[] = {{0, 300, 44, true}, {2, -5, 253, true}, {0, 600, 600 - 256, false}};
  for (const Case& c : cases) {
    const i16 residuals[3] = {c.first, c.second, 0};
    u32 values[3];
    EXPECT_EQ(quant_predict_decode(residuals, 3, 1, 8, &t, order, corner_of, values), c.ok) << c.second;
    EXPECT_EQ(values[1], c.want & 255) << c.second;
  }
}

TEST_F(MeshCodecTest, DequantTableAndBytePlanes) {
  float* t = dequant_table(8, &scratch);
  EXPECT_EQ(t[0], 0.0f);
  // The table multiplies by the reciprocal, and the expected value is written the same way because
  // a plain division can differ in the last bit.
  EXPECT_EQ(t[255], 255.0f * (1.0f / 255.0f));
  EXPECT_EQ(t[51], 51.0f * (1.0f / 255.0f));

  // Values on both sides of the byte boundary, such as 0x00FF and 0x0100, show up swapped or
  // shifted planes.
  const std::vector<u16> values = {0, 1, 0x1234, 0xFFFF, 0x8000, 0x00FF, 0x0100};
  std::vector<i16> lo, hi;
  for (u16 v : values) {
    lo.push_back((i16)(v & 0xFF));
    hi.push_back((i16)(v >> 8));
  }
  std::vector<u8> a = cook::rans_encode_i16(lo.data(), (u32)lo.size());
  std::vector<u8> b = cook::rans_encode_i16(hi.data(), (u32)hi.size());
  // Two u32 sizes come first, then the coded low bytes, then the coded high bytes.
  std::vector<u8> s(8);
  const u32 sizes[2] = {(u32)a.size(), (u32)b.size()};
  memcpy(s.data(), sizes, 8);
  s.insert(s.end(), a.begin(), a.end());
  s.insert(s.end(), b.begin(), b.end());
  std::vector<u16> out(values.size());
  ASSERT_TRUE(byte_planes_decode(s.data(), (u32)s.size(), (u32)values.size(), out.data(), &scratch));
  EXPECT_EQ(out, values);
  // Sizes reaching past the stream.
  std::vector<u8> cut(s.begin(), s.end() - 1);
  EXPECT_FALSE(byte_planes_decode(cut.data(), (u32)cut.size(), (u32)values.size(), out.data(), &scratch));
  // out still held the values of the successful decode, so this shows that a failure clears it.
  EXPECT_EQ(out, std::vector<u16>(values.size(), 0));
}

std::vector<IndexMesh> round_trip_meshes() {
  return {grid(2, 2),
          grid(17, 9),
          sphere(12, 20),
          shuffled(sphere(9, 13), 7),
          shuffled(grid(30, 30), 3),
          with_oddities(grid(12, 12)),
          with_oddities(shuffled(sphere(6, 8), 11)),
          grid(256, 256)};
}

TEST_F(MeshCodecTest, EncoderRoundTripsIndicesAndAttributes) {
  for (const IndexMesh& m : round_trip_meshes()) {
    SCOPED_TRACE(m.name);
    // Nested in the fixture's scope, so the tables of one mesh are released before the next.
    TempScope inner = temp_begin(ctx.temp_arenas[0]);
    const u32 n = (u32)m.indices.size();
    std::vector<u8> stream = cook::mesh_encode_indices(m.indices.data(), n);
    bool ok = false;
    std::vector<u16> got = decode(stream, n, &ok);
    ASSERT_TRUE(ok);
    // Exact equality: the order of triangles and the rotation of corners within them must survive,
    // since the corner table and traversal depend on both.
    ASSERT_EQ(got, m.indices);

    CornerTable t;
    ASSERT_TRUE(corner_table_build(&t, got.data(), n, m.vertex_count, &scratch));
    std::vector<u32> order(m.vertex_count), corner_of(m.vertex_count);
    ASSERT_EQ(mesh_traversal_order(&t, m.vertex_count, order.data(), corner_of.data(), &scratch), m.vertex_count);
    std::vector<u32> seen(m.vertex_count, 0);
    // at() throws on a place outside the array instead of writing there; a count of one per slot
    // then proves that no place is used twice.
    for (u32 v = 0; v < m.vertex_count; ++v) seen.at(order[v])++;
    ASSERT_EQ(seen, std::vector<u32>(m.vertex_count, 1)) << "order is a permutation";

    // 11-bit positions through the residual coder and back.
    std::vector<u32> q(m.vertex_count * 3);
    // Maps [-1, 1] to 0..2047 with rounding: 0.5 becomes 0.75 * 2047 + 0.5 = 1535.75, stored as
    // 1535.
    for (u32 i = 0; i < q.size(); ++i) q[i] = (u32)((m.positions[i] * 0.5f + 0.5f) * 2047.0f + 0.5f);
    std::vector<i16> res = cook::mesh_attribute_residuals(q.data(), m.vertex_count, 3, 11, &t, order.data(),
                                                          corner_of.data());
    std::vector<u8> coded = cook::rans_encode_i16(res.data(), (u32)res.size());
    std::vector<i16> back(res.size());
    ASSERT_TRUE(rans_decode_i16(coded.data(), (u32)coded.size(), back.data(), (u32)back.size(), &scratch));
    std::vector<u32> values(q.size());
    EXPECT_TRUE(quant_predict_decode(back.data(), m.vertex_count, 3, 11, &t, order.data(), corner_of.data(),
                                     values.data()));
    // The predictor writes values in stream order, so a vertex is looked up through order before
    // it is compared.
    for (u32 v = 0; v < m.vertex_count; ++v)
      for (u32 d = 0; d < 3; ++d) ASSERT_EQ(values[order[v] * 3 + d], q[v * 3 + d]) << "vertex " << v;
    temp_end(inner);
  }
}

// Every truncation of an encoded stream fails: the data bytes the codes call for no longer fit
// in front of the table.
TEST_F(MeshCodecTest, EveryTruncationFails) {
  for (const IndexMesh& m : {grid(5, 4), shuffled(sphere(4, 6), 5)}) {
    std::vector<u8> stream = cook::mesh_encode_indices(m.indices.data(), (u32)m.indices.size());
    // Starts from an empty stream and stops one byte short of the full one.
    for (size_t len = 0; len < stream.size(); ++len) {
      bool ok = true;
      std::vector<u16> got = decode(std::vector<u8>(stream.begin(), stream.begin() + len), (u32)m.indices.size(), &ok);
      ASSERT_FALSE(ok) << m.name << " cut to " << len;
      ASSERT_EQ(got, std::vector<u16>(m.indices.size(), 0));
    }
  }
}


// Seeded byte mutations: a stream either fails with zeros or decodes to indices that the corner
// table, traversal and predictor then walk without reading outside their arrays.
TEST_F(MeshCodecTest, MutatedIndexStreamsStayInBounds) {
  const IndexMesh m = with_oddities(shuffled(sphere(5, 7), 9));
  const u32 n = (u32)m.indices.size();
  const std::vector<u8> stream = cook::mesh_encode_indices(m.indices.data(), n);
  Rng r{12345};
  u32 failures = 0;
  for (u32 i = 0, count = mutation_count(); i < count; ++i) {
    std::vector<u8> s = stream;
    const u32 flips = 1 + (u32)(r.next() % 4);
    for (u32 f = 0; f < flips; ++f) s[r.next() % s.size()] ^= (u8)(1u << (r.next() % 8));
    // About a quarter of the streams are also cut, to anything from empty to one byte short.
    if (r.next() % 4 == 0) s.resize(r.next() % s.size());
    bool ok = false;
    std::vector<u16> got = decode(s, n, &ok);
    if (!ok) {
      ++failures;
      ASSERT_EQ(got, std::vector<u16>(n, 0)) << "mutation " << i;
      // Leaves before the inner scope is opened, so there is nothing to close on this path.
      continue;
    }
    TempScope inner = temp_begin(ctx.temp_arenas[0]);
    CornerTable t;
    // A mutated stream can decode to indices at or above the vertex count. The table refuses
    // those, and they do not count as failures here.
    if (corner_table_build(&t, got.data(), n, m.vertex_count, &scratch)) {
      std::vector<u32> order(m.vertex_count), corner_of(m.vertex_count);
      ASSERT_EQ(mesh_traversal_order(&t, m.vertex_count, order.data(), corner_of.data(), &scratch), m.vertex_count);
      std::vector<i16> res(m.vertex_count * 2, 3);
      std::vector<u32> values(res.size());
      // The result is not checked, because the prediction can overshoot: 255 + 255 - 0 + 3 = 513,
      // and one wrap leaves 257. The stored values must fit 8 bits even then.
      quant_predict_decode(res.data(), m.vertex_count, 2, 8, &t, order.data(), corner_of.data(), values.data());
      for (u32 v : values) ASSERT_LE(v, 255u);
    }
    temp_end(inner);
  }
  // Small runs may by chance produce no failing stream, so one is demanded only from 100 mutations
  // up.
  if (mutation_count() >= 100) {
    EXPECT_GT(failures, 0u);
  }
}

}  // namespace
