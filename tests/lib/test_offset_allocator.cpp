// The offset allocator: size bins, splits and merges, node exhaustion, node growth and a
// random run against a model of live ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "lib/allocator_tlsf.h"
#include "lib/offset_allocator.h"

namespace {

struct OffsetAllocatorFixture : ::testing::Test {
  TlsfHeap* heap = nullptr;
  Allocator al = {};
  OffsetAllocator oa = {};

  void SetUp() override {
    heap = tlsf_create(QN_MB(16), QN_KB(64));
    tlsf_allocator(&al, heap);
  }
  void init(u32 size, u32 max_allocs) {
    if (oa.nodes) release_arrays();
    oa_init(&oa, size, max_allocs, &al);
  }
  void release_arrays() {
    al.free(al.context, oa.nodes);
    al.free(al.context, oa.free_nodes);
    oa = {};
  }
  u32 free_storage() const { return (u32)oa_storage_report(&oa); }
  u32 largest_bin() const { return (u32)(oa_storage_report(&oa) >> 32); }
  void TearDown() override {
    if (oa.nodes) release_arrays();
    tlsf_destroy(heap);
  }
};

static u32 offset_of(OAAllocation a) { return (u32)a; }
static u32 node_of(OAAllocation a) { return (u32)(a >> 32); }

TEST_F(OffsetAllocatorFixture, InitFilesOneRangeAndAnExactAllocationTakesItWhole) {
  init(1024, 16);
  EXPECT_EQ(oa.node_capacity, 18u);
  EXPECT_EQ(oa.free_node_count, 16u);  // node 0 went to the initial range
  EXPECT_EQ(free_storage(), 1024u);
  EXPECT_EQ(largest_bin(), 1024u);

  OAAllocation a = oa_alloc(&oa, 1024);
  ASSERT_NE(a, OA_NO_SPACE);
  EXPECT_EQ(node_of(a), 0u);
  EXPECT_EQ(offset_of(a), 0u);
  EXPECT_EQ(oa_allocation_size(&oa, a), 1024u);
  EXPECT_EQ(oa.free_node_count, 16u);  // no remainder node
  EXPECT_EQ(oa_storage_report(&oa), 0u);  // no free storage and no used bin
  EXPECT_EQ(oa_alloc(&oa, 1), OA_NO_SPACE);
  EXPECT_EQ(oa_allocation_size(&oa, OA_NO_SPACE), 0u);

  oa_free(&oa, a);
  EXPECT_EQ(free_storage(), 1024u);
  EXPECT_EQ(offset_of(oa_alloc(&oa, 1024)), 0u);

  // A space that is no bin size of its own is filed one bin lower, so a request for all of
  // it searches above its range and fails; rounded requests fit.
  init(1000, 16);
  EXPECT_EQ(largest_bin(), 960u);
  EXPECT_EQ(oa_alloc(&oa, 1000), OA_NO_SPACE);
  OAAllocation b = oa_alloc(&oa, 960);
  EXPECT_EQ(offset_of(b), 0u);
  EXPECT_EQ(free_storage(), 40u);
}

TEST_F(OffsetAllocatorFixture, SizesFileUnderRoundedDownBinsAndSearchFromRoundedUpOnes) {
  struct Case {
    u32 size, filed, searched;
  } cases[] = {
      {5, 5, 5}, {9, 9, 9}, {15, 15, 15}, {16, 16, 16}, {17, 16, 18}, {1000, 960, 1024}, {1024, 1024, 1024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oa_round_size(c.size), c.searched) << c.size;
    // A space of exactly this size is one free range in the rounded-down bin...
    init(c.size, 4);
    EXPECT_EQ(largest_bin(), c.filed) << c.size;
    // ...which serves a request of the same size only when the bin is exact.
    OAAllocation a = oa_alloc(&oa, c.size);
    EXPECT_EQ(a != OA_NO_SPACE, c.filed == c.searched) << c.size;
  }
}

TEST_F(OffsetAllocatorFixture, AdjacentFreesMergeInAnyOrder) {
  std::vector<int> order = {0, 1, 2};
  do {
    init(1024, 16);
    OAAllocation a[3] = {oa_alloc(&oa, 100), oa_alloc(&oa, 200), oa_alloc(&oa, 300)};
    EXPECT_EQ(offset_of(a[0]), 0u);
    EXPECT_EQ(offset_of(a[1]), 100u);
    EXPECT_EQ(offset_of(a[2]), 300u);
    EXPECT_EQ(free_storage(), 424u);
    for (int i : order) oa_free(&oa, a[i]);
    EXPECT_EQ(free_storage(), 1024u);
    EXPECT_EQ(largest_bin(), 1024u);
    EXPECT_EQ(oa.free_node_count, 16u);  // one node holds the single range
    OAAllocation all = oa_alloc(&oa, 1024);
    EXPECT_EQ(offset_of(all), 0u) << order[0] << order[1] << order[2];
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(OffsetAllocatorFixture, RequestFittingTotalFreeStorageButNoRangeFails) {
  init(100, 16);
  OAAllocation a = oa_alloc(&oa, 10);
  OAAllocation b = oa_alloc(&oa, 10);
  OAAllocation c = oa_alloc(&oa, 10);
  oa_free(&oa, a);
  oa_free(&oa, c);  // merges with the 70 after it
  EXPECT_EQ(free_storage(), 90u);
  EXPECT_EQ(oa_alloc(&oa, 85), OA_NO_SPACE);
  EXPECT_EQ(free_storage(), 90u);
  OAAllocation d = oa_alloc(&oa, 80);
  EXPECT_EQ(offset_of(d), 20u);
  oa_free(&oa, b);
  oa_free(&oa, d);
  EXPECT_EQ(free_storage(), 100u);
}

TEST_F(OffsetAllocatorFixture, LastNodeStaysInReserveUntilNodesGrow) {
  init(100, 2);
  EXPECT_EQ(oa.node_capacity, 4u);
  EXPECT_EQ(oa.free_node_count, 2u);
  OAAllocation a = oa_alloc(&oa, 10);
  OAAllocation b = oa_alloc(&oa, 10);
  ASSERT_NE(a, OA_NO_SPACE);
  ASSERT_NE(b, OA_NO_SPACE);
  EXPECT_EQ(oa.free_node_count, 0u);
  EXPECT_EQ(oa_alloc(&oa, 10), OA_NO_SPACE);  // one node is still on the stack
  EXPECT_EQ(oa_alloc(&oa, 80), OA_NO_SPACE);  // even without a remainder
  EXPECT_EQ(oa_storage_report(&oa), 0u);

  ASSERT_TRUE(oa_grow_nodes(&oa, 1, &al));  // already large enough
  EXPECT_EQ(oa.node_capacity, 4u);
  ASSERT_TRUE(oa_grow_nodes(&oa, 6, &al));
  EXPECT_EQ(oa.node_capacity, 8u);
  EXPECT_EQ(oa.free_node_count, 4u);
  // The remainder of the next split takes the lowest new node.
  OAAllocation c = oa_alloc(&oa, 20);
  EXPECT_EQ(offset_of(c), 20u);
  OAAllocation d = oa_alloc(&oa, 60);  // the remainder, exactly one bin size
  EXPECT_EQ(node_of(d), 4u);
  EXPECT_EQ(offset_of(d), 40u);
  for (OAAllocation x : {a, b, c, d}) oa_free(&oa, x);
  EXPECT_EQ(free_storage(), 100u);
  EXPECT_EQ(largest_bin(), 96u);
}

// A parent allocator that refuses to grow anything.
static void* refuse_realloc(void*, void*, u64, i32) { return nullptr; }

TEST_F(OffsetAllocatorFixture, NodeGrowthFailureKeepsTheAllocatorUsable) {
  init(100, 2);
  Allocator refusing = al;
  refusing.realloc = refuse_realloc;
  EXPECT_FALSE(oa_grow_nodes(&oa, 10, &refusing));
  EXPECT_EQ(oa.node_capacity, 4u);
  OAAllocation a = oa_alloc(&oa, 10);
  EXPECT_EQ(offset_of(a), 0u);
}

TEST_F(OffsetAllocatorFixture, InvalidAndDoubleFreesAssert) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  init(100, 4);
  OAAllocation a = oa_alloc(&oa, 10);
  OAAllocation keep = oa_alloc(&oa, 10);
  (void)keep;
  EXPECT_DEATH(oa_free(&oa, OA_NO_SPACE), "assert triggered: oa_free: invalid allocation");
  EXPECT_DEATH(oa_free(&oa, (OAAllocation)1000 << 32), "assert triggered: oa_free: invalid allocation");
  oa_free(&oa, a);
  EXPECT_DEATH(oa_free(&oa, a), "assert triggered: oa_free: double free");
}

// Random allocations and frees against a model of live ranges.
TEST_F(OffsetAllocatorFixture, RandomOperationsMatchARangeModel) {
  const u32 space = 1u << 20;
  init(space, 4096);
  std::map<u32, OAAllocation> live;  // offset -> allocation
  std::mt19937 rng(99);
  u64 live_units = 0;
  for (int op = 0; op < 50000; op++) {
    if (live.empty() || rng() % 100 < 55) {
      u32 size = 1 + rng() % (rng() % 4 == 0 ? 8192 : 256);
      OAAllocation a = oa_alloc(&oa, size);
      if (a == OA_NO_SPACE) continue;
      u32 off = offset_of(a);
      ASSERT_LE((u64)off + size, space);
      ASSERT_EQ(oa_allocation_size(&oa, a), size);
      auto it = live.lower_bound(off);
      if (it != live.end()) {
        ASSERT_LE(off + size, it->first) << "overlaps the next range at op " << op;
      }
      if (it != live.begin()) {
        --it;
        ASSERT_LE(it->first + oa_allocation_size(&oa, it->second), off) << "overlaps the previous range at op " << op;
      }
      live[off] = a;
      live_units += size;
    } else {
      auto it = live.begin();
      std::advance(it, (long)(rng() % live.size()));
      live_units -= oa_allocation_size(&oa, it->second);
      oa_free(&oa, it->second);
      live.erase(it);
    }
    ASSERT_EQ((u64)free_storage(), space - live_units) << "op " << op;
  }
  std::vector<OAAllocation> rest;
  for (auto& [off, a] : live) rest.push_back(a);
  std::shuffle(rest.begin(), rest.end(), rng);
  for (OAAllocation a : rest) oa_free(&oa, a);
  EXPECT_EQ(free_storage(), space);
  EXPECT_EQ(oa.free_node_count, oa.node_capacity - 2);  // a single range is left
  EXPECT_EQ(offset_of(oa_alloc(&oa, space)), 0u);
}

}  // namespace
