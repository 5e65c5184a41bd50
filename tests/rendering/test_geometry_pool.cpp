// The geometry pool on lavapipe: reserve limits, immediate and deferred adds, the all-lane
// drain, frees that cancel queued decodes, and the reversed-index and position-only copies with
// their map.
#include <array>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "cook/model_writer.h"
#include "engine/rendering/geometry_pool.h"
#include "gpu/gpu_test_util.h"
#include "lib/thread_context.h"
#include "rendering/geometry/mesh_fixtures.h"

namespace {

struct GeometryPoolTest : GpuTest {
  Arena* arena = nullptr;
  Allocator allocator;
  std::vector<std::vector<u8>> blobs;
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init()) << error_text;
    arena = ARENA_CREATE(QN_MB(64), QN_KB(64));
    arena_allocator(&allocator, arena);
  }
  void TearDown() override {
    arena_destroy(arena);
    GpuTest::TearDown();
  }
  GeometryPool* make(GeometryPoolDesc d = {}) {
    if (!d.vertex_initial_bytes) d.vertex_initial_bytes = QN_KB(256);
    if (!d.index_initial_bytes) d.index_initial_bytes = QN_KB(64);
    return geometry_pool_create(&d, &allocator);
  }
  const SubMeshBlobAsset* blob(u32 n, u32 flags = 0) {
    cook::CookSubmesh s = mesh_fixtures::flat_submesh(mesh_fixtures::grid(n, n + 1), flags);
    s.name = "grid " + std::to_string(n);
    blobs.push_back(cook::cook_submesh_blob(s));
    return (const SubMeshBlobAsset*)blobs.back().data();
  }
  // Writes indices into a fresh range of the index buffer.
  static u32 put_indices(GeometryPool* p, const std::vector<u16>& v) {
    return gpu_staged_buffer_add(&p->indices, v.data(), (u32)v.size()).first;
  }
  static std::vector<u16> read_indices(GeometryPool* p, u32 first, u32 count) {
    const u16* at = (const u16*)gpu_staged_buffer_ptr(&p->indices) + first;
    return std::vector<u16>(at, at + count);
  }
  static std::vector<u32> read_words(GeometryPool* p, const GeometrySubmesh& s) {
    const u32* at = (const u32*)gpu_staged_buffer_ptr(&p->vertices) + s.vertex_first;
    return std::vector<u32>(at, at + s.vertex_word_count);
  }
};

TEST_F(GeometryPoolTest, ReservesPastTheDeviceLimitAreLowered) {
  const u64 limit = gpu_max_storage_buffer_bytes() < gpu_max_buffer_bytes() ? gpu_max_storage_buffer_bytes()
                                                                            : gpu_max_buffer_bytes();
  ASSERT_LT(limit, QN_GB(1)) << "the check needs a device whose storage range is below 1 GiB (lavapipe: 128 MiB)";
  // The default reserve is lowered without a word.
  GeometryPool* p = nullptr;
  std::string log = logged([&] { p = make(); });
  EXPECT_EQ(log.find("geometry pool"), std::string::npos) << log;
  EXPECT_EQ((u64)p->vertices.ceiling * 4, limit);
  EXPECT_EQ((u64)p->indices.ceiling * 2, QN_MB(512) < gpu_max_buffer_bytes() ? QN_MB(512) : gpu_max_buffer_bytes());
  EXPECT_EQ(p->vertices.element_size, 4u);
  EXPECT_EQ(p->indices.element_size, 2u);
  geometry_pool_destroy(p);

  // An explicit one warns once, naming the key; an initial size above the reserve is cut to it.
  GeometryPoolDesc d = {};
  d.vertex_reserve_bytes = QN_GB(1);
  d.vertex_key = "RendererInitDesc.vertex_buffer_reserve";
  d.index_reserve_bytes = QN_KB(128);
  d.index_initial_bytes = QN_MB(1);
  log = logged([&] { p = make(d); });
  const std::string line = "geometry pool: RendererInitDesc.vertex_buffer_reserve = 1073741824 is past the device's "
                           "buffer limit; using " + std::to_string(limit);
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("geometry pool", at + 1), std::string::npos) << log;
  EXPECT_EQ(p->indices.ceiling, QN_KB(64));
  EXPECT_EQ(p->indices.capacity, QN_KB(64));
  geometry_pool_destroy(p);
}

TEST_F(GeometryPoolTest, ImmediateAddsHoldThePackedSubmesh) {
  GeometryPool* p = make();
  const SubMeshBlobAsset* b = blob(5, SUBMESH_FLAG_UV1);
  const GeometrySubmesh s = geometry_pool_add_blob(p, b, 0);
  EXPECT_EQ(s.vertex_stride, 5u);
  EXPECT_EQ(s.vertex_word_count, 5u * 30);
  EXPECT_EQ(s.index_range_count, s.index_count);
  Allocator a;
  arena_allocator(&a, ctx.temp_arenas[0]);
  const PackedSubmesh ref = submesh_blob_pack(b, nullptr, &a);
  EXPECT_EQ(read_words(p, s), std::vector<u32>(ref.words, ref.words + s.vertex_word_count));
  EXPECT_EQ(read_indices(p, s.index_first, s.index_count), std::vector<u16>(ref.indices, ref.indices + s.index_count));
  geometry_pool_destroy(p);
}

TEST_F(GeometryPoolTest, ReversedCopiesSwapEachTriangleOnce) {
  GeometryPool* p = make();
  const u32 first = put_indices(p, {10, 11, 12, 13, 14, 15});
  const u32 ranges = p->indices.live_ranges;
  const u32 rev = geometry_pool_reverse_indices(p, first, 6);
  EXPECT_EQ(read_indices(p, rev, 6), (std::vector<u16>{10, 12, 11, 13, 15, 14}));
  EXPECT_EQ(geometry_pool_reverse_indices(p, first, 6), rev);
  EXPECT_EQ(geometry_pool_find_reversed(p, first), rev);
  EXPECT_EQ(p->indices.live_ranges, ranges + 1);
  EXPECT_EQ(geometry_pool_find_reversed(p, first + 1), GEOMETRY_NOT_REVERSED);
  // A count that is not a multiple of 3 keeps its trailing indices as they were.
  const u32 odd = put_indices(p, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(read_indices(p, geometry_pool_reverse_indices(p, odd, 8), 8), (std::vector<u16>{1, 3, 2, 4, 6, 5, 7, 8}));
  geometry_pool_destroy(p);
}

TEST_F(GeometryPoolTest, TheThirtyThirdReversalGrowsTheMap) {
  GeometryPool* p = make();
  std::vector<u32> firsts, copies;
  for (u32 i = 0; i < 33; ++i) {
    firsts.push_back(put_indices(p, {(u16)i, (u16)(i + 1), (u16)(i + 2)}));
    copies.push_back(geometry_pool_reverse_indices(p, firsts.back(), 3));
    EXPECT_EQ(p->slot_count, i < 32 ? 64u : 128u) << "after reversal " << i + 1;
  }
  EXPECT_EQ(p->reversed.count, 33u);
  EXPECT_GT(p->reversed.capacity, 32u);
  for (u32 i = 0; i < 33; ++i) {
    EXPECT_EQ(geometry_pool_find_reversed(p, firsts[i]), copies[i]) << i;
    EXPECT_EQ(read_indices(p, copies[i], 3), (std::vector<u16>{(u16)i, (u16)(i + 2), (u16)(i + 1)}));
  }
  geometry_pool_destroy(p);
}

// Frees in a seeded order out of a crowded map: every copy left is still found, every freed one
// is gone and its copy's range is released with its own three frames later.
TEST_F(GeometryPoolTest, FreesRemoveReversedCopiesAndKeepTheRestFound) {
  GeometryPool* p = make();
  const SubMeshBlobAsset* b = blob(3);
  std::vector<GeometrySubmesh> subs;
  std::map<u32, u32> copies;  // source first -> copy first
  for (u32 i = 0; i < 40; ++i) {
    subs.push_back(geometry_pool_add_blob(p, b, 0));
    copies[subs.back().index_first] = geometry_pool_reverse_indices(p, subs.back().index_first, subs.back().index_count);
  }
  const u32 index_ranges = p->indices.live_ranges, vertex_ranges = p->vertices.live_ranges;
  TestRng rng{7};
  for (u32 i = (u32)subs.size(); i > 1; --i) std::swap(subs[i - 1], subs[rng.next() % i]);
  const u64 frame = gpu_frame_index();
  for (u32 k = 0; k < 25; ++k) {
    geometry_pool_free(p, &subs[k]);
    copies.erase(subs[k].index_first);
    EXPECT_EQ(geometry_pool_find_reversed(p, subs[k].index_first), GEOMETRY_NOT_REVERSED);
    for (const auto& [src, copy] : copies) ASSERT_EQ(geometry_pool_find_reversed(p, src), copy) << "after free " << k;
  }
  EXPECT_EQ(p->reversed.count, 15u);
  EXPECT_EQ(geometry_pool_deferred_free_count(p), 50u);
  geometry_pool_release_deferred(p, frame + GEOMETRY_RELEASE_FRAMES - 1);
  EXPECT_EQ(p->indices.live_ranges, index_ranges);
  geometry_pool_release_deferred(p, frame + GEOMETRY_RELEASE_FRAMES);
  EXPECT_EQ(p->indices.live_ranges, index_ranges - 50);
  EXPECT_EQ(p->vertices.live_ranges, vertex_ranges - 25);
  EXPECT_EQ(geometry_pool_deferred_free_count(p), 0u);
  // A new range at a freed first gets a fresh copy of its own indices.
  const GeometrySubmesh again = geometry_pool_add_blob(p, blob(2), 0);
  const u32 copy = geometry_pool_reverse_indices(p, again.index_first, again.index_count);
  const std::vector<u16> src = read_indices(p, again.index_first, 6);
  EXPECT_EQ(read_indices(p, copy, 3), (std::vector<u16>{src[0], src[2], src[1]}));
  geometry_pool_destroy(p);
}

// Packed vertices of four words: the position in word 0 and the low half of word 1, the rest
// (normal, tangent, uv) whatever the face gives its corner.
static u32 put_vertices(GeometryPool* p, const std::vector<std::array<u32, 4>>& v) {
  std::vector<u32> words;
  for (const auto& w : v) words.insert(words.end(), w.begin(), w.end());
  return gpu_staged_buffer_add(&p->vertices, words.data(), (u32)words.size()).first;
}

TEST_F(GeometryPoolTest, PositionCopiesNameTheLowestVertexOfEachPosition) {
  GeometryPool* p = make();
  const u32 base = put_vertices(p, {
                                       {0x00010002u, 0x11110003u, 7, 8},  // 0: A
                                       {0x00040005u, 0x22220006u, 7, 8},  // 1: B
                                       {0x00070008u, 0x33330009u, 7, 8},  // 2: C
                                       {0x00010002u, 0x44440003u, 9, 9},  // 3: A with another normal
                                       {0x00070008u, 0x55550009u, 9, 9},  // 4: C with another normal
                                       {0x00010002u, 0x66660004u, 9, 9},  // 5: A's x and y, another z
                                   });
  // Vertex 4 comes before 2, its twin; 7 is past the vertex count and is kept as it is.
  const u32 first = put_indices(p, {4, 3, 1, 0, 1, 2, 5, 3, 4, 7});
  const u32 ranges = p->indices.live_ranges;
  const u32 copy = geometry_pool_position_indices(p, first, 10, base, 6, 4);
  EXPECT_EQ(read_indices(p, copy, 10), (std::vector<u16>{2, 0, 1, 0, 1, 2, 5, 0, 2, 7}));
  EXPECT_EQ(read_indices(p, first, 10), (std::vector<u16>{4, 3, 1, 0, 1, 2, 5, 3, 4, 7})) << "the source is kept";
  EXPECT_EQ(geometry_pool_position_indices(p, first, 10, base, 6, 4), copy);
  EXPECT_EQ(geometry_pool_find_position_indices(p, first), copy);
  EXPECT_EQ(p->indices.live_ranges, ranges + 1);
  EXPECT_EQ(geometry_pool_find_faceted_indices(p, first, 10), GEOMETRY_NOT_REVERSED)
      << "corners of one triangle differ in normal";
  // The reversed copy of the same range is another entry, and neither lookup finds the other.
  EXPECT_EQ(geometry_pool_find_reversed(p, first), GEOMETRY_NOT_REVERSED);
  const u32 rev = geometry_pool_reverse_indices(p, first, 10);
  EXPECT_NE(rev, copy);
  EXPECT_EQ(geometry_pool_find_position_indices(p, first), copy);
  EXPECT_EQ(geometry_pool_find_position_indices(p, first + 1), GEOMETRY_NOT_REVERSED);
  geometry_pool_destroy(p);
}

// A cooked flat-shaded mesh: every corner of the copy sits where the source's corner sits, each
// position is named by one vertex, and a free releases the copy with the submesh's ranges.
TEST_F(GeometryPoolTest, PositionCopiesOfACookedMeshKeepEveryCornerAndFreeWithIt) {
  GeometryPool* p = make();
  // A flat-shaded cube: four corners a face, each with the face's normal.
  cook::CookSubmesh cube;
  cube.name = "flat cube";
  for (u32 axis = 0; axis < 3; ++axis)
    for (f32 side : {-1.0f, 1.0f}) {
      const u32 u = (axis + 1) % 3, v = (axis + 2) % 3, at = cube.vertex_count;
      for (u32 c = 0; c < 4; ++c) {
        f32 pos[3], n[3] = {0, 0, 0};
        pos[axis] = side;
        pos[u] = (c & 1) ? 1.0f : -1.0f;
        pos[v] = (c & 2) ? 1.0f : -1.0f;
        n[axis] = side;
        cube.positions.insert(cube.positions.end(), pos, pos + 3);
        cube.normals.insert(cube.normals.end(), n, n + 3);
        cube.tangents.insert(cube.tangents.end(), {1, 0, 0, 1});
        cube.uvs.insert(cube.uvs.end(), {0, 0});
      }
      cube.vertex_count += 4;
      for (u32 k : {0u, 1u, 3u, 0u, 3u, 2u}) cube.indices.push_back((u16)(at + k));
    }
  blobs.push_back(cook::cook_submesh_blob(cube));
  const GeometrySubmesh s = geometry_pool_add_blob(p, (const SubMeshBlobAsset*)blobs.back().data(), 0);
  const u32 copy = geometry_pool_position_indices(p, s.index_first, s.index_count, s.vertex_first, s.vertex_count,
                                                  s.vertex_stride);
  const std::vector<u16> src = read_indices(p, s.index_first, s.index_count);
  const std::vector<u16> got = read_indices(p, copy, s.index_count);
  const std::vector<u32> words = read_words(p, s);
  auto position = [&](u16 v) { return (u64)words[v * s.vertex_stride] << 16 | (words[v * s.vertex_stride + 1] & 0xFFFF); };
  std::map<u64, u16> lowest;
  for (u16 v : src) {
    auto [at, fresh] = lowest.emplace(position(v), v);
    if (!fresh && v < at->second) at->second = v;
  }
  ASSERT_EQ(std::set<u16>(src.begin(), src.end()).size(), 24u);
  ASSERT_EQ(lowest.size(), 8u) << "the cube's eight corners";
  EXPECT_EQ(std::set<u16>(got.begin(), got.end()).size(), 8u);
  for (u32 i = 0; i < s.index_count; ++i) ASSERT_EQ(got[i], lowest[position(src[i])]) << "index " << i;
  // The faceted copy, in the same range: each triangle's first corner as it is (it carries the
  // face's normal), the others at their own positions.
  const u32 faceted = geometry_pool_find_faceted_indices(p, s.index_first, s.index_count);
  ASSERT_NE(faceted, GEOMETRY_NOT_REVERSED);
  EXPECT_EQ(geometry_pool_find_faceted_indices(p, s.index_first, s.index_count - 3), GEOMETRY_NOT_REVERSED);
  const std::vector<u16> facets = read_indices(p, faceted, s.index_count);
  auto normal = [&](u16 v) { return words[v * s.vertex_stride + 1] >> 16 | (words[v * s.vertex_stride + 2] & 0x3FF) << 16; };
  std::set<u16> starts;
  std::set<u64> start_positions;
  for (u32 i = 0; i < s.index_count; ++i) {
    ASSERT_EQ(position(facets[i]), position(src[i])) << "index " << i;
    if (i % 3 == 0) {
      ASSERT_EQ(facets[i], src[i]) << "index " << i;
      starts.insert(src[i]);
      start_positions.insert(position(src[i]));
    }
    EXPECT_EQ(normal(src[i]), normal(src[i - i % 3])) << "the cooked cube is faceted, index " << i;
  }
  // The other corners reuse a first corner at their position where there is one.
  const std::set<u16> named(facets.begin(), facets.end());
  EXPECT_EQ(named.size(), starts.size() + (8 - start_positions.size()));
  EXPECT_LT(named.size(), 24u);
  const u64 frame = gpu_frame_index();
  const u32 index_ranges = p->indices.live_ranges;
  geometry_pool_free(p, &s);
  EXPECT_EQ(geometry_pool_find_position_indices(p, s.index_first), GEOMETRY_NOT_REVERSED);
  EXPECT_EQ(geometry_pool_find_faceted_indices(p, s.index_first, s.index_count), GEOMETRY_NOT_REVERSED);
  EXPECT_EQ(geometry_pool_deferred_free_count(p), 2u);
  geometry_pool_release_deferred(p, frame + GEOMETRY_RELEASE_FRAMES);
  EXPECT_EQ(p->indices.live_ranges, index_ranges - 2);
  geometry_pool_destroy(p);
}

// Runs the drain on n lanes, each a thread with its own context and scratch.
void drain_on_lanes(GeometryPool* p, u32 n) {
  alignas(64) static LaneBarrier barrier;
  barrier = LaneBarrier{};
  std::vector<ThreadContext> contexts(n);
  std::vector<std::thread> threads;
  for (u32 i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      tctx_create(&contexts[i], (u8)i, (u8)n, &barrier, nullptr, QN_MB(16), 0);
      tctx_bind_lane(&contexts[i]);
      geometry_pool_drain_lane(p);
      tctx_bind_lane(nullptr);
    });
  for (auto& t : threads) t.join();
  for (auto& c : contexts) {
    arena_destroy(c.temp_arenas[0]);
    arena_destroy(c.temp_arenas[1]);
  }
  geometry_pool_drain_end(p);
}

TEST_F(GeometryPoolTest, DeferredDecodesGiveTheSameBytesOnAnyLaneCount) {
  std::vector<const SubMeshBlobAsset*> inputs;
  for (u32 i = 0; i < 24; ++i) inputs.push_back(blob(2 + i % 7, i % 3 == 0 ? SUBMESH_FLAG_UV1 : 0));
  GeometryPool* reference = make();
  for (const SubMeshBlobAsset* b : inputs) geometry_pool_add_blob(reference, b, 0);
  const u32 vwords = reference->vertices.in_use, icount = reference->indices.in_use;
  const std::vector<u32> words((u32*)gpu_staged_buffer_ptr(&reference->vertices),
                               (u32*)gpu_staged_buffer_ptr(&reference->vertices) + vwords);
  const std::vector<u16> indices = read_indices(reference, 0, icount);
  geometry_pool_destroy(reference);
  for (u32 lanes : {1u, 2u, 8u}) {
    GeometryPool* p = make();
    // A stale word in the reserved ranges would show if a decode were skipped.
    memset(gpu_staged_buffer_ptr(&p->vertices), 0xAB, 4ull * vwords);
    memset(gpu_staged_buffer_ptr(&p->indices), 0xAB, 2ull * icount);
    for (const SubMeshBlobAsset* b : inputs) geometry_pool_add_blob(p, b, 1);
    EXPECT_EQ(geometry_pool_pending_count(p), 24u);
    drain_on_lanes(p, lanes);
    EXPECT_EQ(geometry_pool_pending_count(p), 0u);
    EXPECT_EQ(p->claim, 0u);
    EXPECT_EQ(std::vector<u32>((u32*)gpu_staged_buffer_ptr(&p->vertices), (u32*)gpu_staged_buffer_ptr(&p->vertices) + vwords),
              words)
        << lanes << " lanes";
    EXPECT_EQ(read_indices(p, 0, icount), indices) << lanes << " lanes";
    geometry_pool_destroy(p);
  }
}

TEST_F(GeometryPoolTest, AFreeCancelsAQueuedDecode) {
  GeometryPool* p = make();
  const GeometrySubmesh a = geometry_pool_add_blob(p, blob(4), 1);
  const GeometrySubmesh b = geometry_pool_add_blob(p, blob(5), 1);
  const GeometrySubmesh c = geometry_pool_add_blob(p, blob(6), 1);
  memset((u32*)gpu_staged_buffer_ptr(&p->vertices) + a.vertex_first, 0xCD, 4ull * a.vertex_word_count);
  geometry_pool_free(p, &a);
  ASSERT_EQ(geometry_pool_pending_count(p), 2u);
  // The last entry moved into the freed one's place.
  const GeometryPendingDecode* q = (const GeometryPendingDecode*)p->pending.items;
  EXPECT_EQ(q[0].submesh.vertex_first, c.vertex_first);
  EXPECT_EQ(q[1].submesh.vertex_first, b.vertex_first);
  drain_on_lanes(p, 2);
  const std::vector<u32> freed = read_words(p, a);
  EXPECT_EQ(freed, std::vector<u32>(a.vertex_word_count, 0xCDCDCDCDu)) << "the drain wrote into a freed range";
  geometry_pool_destroy(p);
}

TEST_F(GeometryPoolTest, DeferredWorkDuringADrainStops) {
  const SubMeshBlobAsset* b = blob(3);
  EXPECT_DEATH(
      {
        GeometryPool* p = make();
        geometry_pool_drain_lane(p);  // the claim counter stays up until the drain ends
        geometry_pool_add_blob(p, b, 1);
      },
      "geometry_pool_add_blob: called while a drain claims the queue");
  EXPECT_DEATH(
      {
        GeometryPool* p = make();
        const GeometrySubmesh s = geometry_pool_add_blob(p, b, 0);
        geometry_pool_drain_lane(p);
        geometry_pool_free(p, &s);
      },
      "geometry_pool_free: called while a drain claims the queue");
}

}  // namespace
