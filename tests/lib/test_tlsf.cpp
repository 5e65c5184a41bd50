// The TLSF heap through its Allocator slots: block sizes, list search, alignment gaps,
// growth, reallocation, exhaustion and a random run checked against an interval model.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "lib/allocator_tlsf.h"
#include "os/os.h"

namespace {

struct TlsfFixture : ::testing::Test {
  TlsfHeap* heap = nullptr;
  Allocator al = {};

  void make(u64 reserve, u64 commit) {
    heap = tlsf_create(reserve, commit);
    ASSERT_NE(heap, nullptr);
    tlsf_allocator(&al, heap);
  }
  void* alloc(u64 size, u64 align = 8, i32 zero = 0) { return al.alloc(al.context, size, align, zero); }
  void* resize(void* p, u64 size, i32 zero = 0) { return al.realloc(al.context, p, size, zero); }
  void release(void* p) { al.free(al.context, p); }
  u8* pool_begin() const { return (u8*)heap->control; }
  u8* pool_end() const { return (u8*)heap->control + heap->committed; }
  void TearDown() override { tlsf_destroy(heap); }
};

TEST_F(TlsfFixture, CreateCommitsAPoolThatBlocksFillWithoutTouchingTheHeap) {
  make(QN_MB(1), QN_KB(64));
  const u64 page = os_page_size();
  EXPECT_EQ(heap->reserved, QN_MB(1));
  EXPECT_EQ(heap->committed, QN_KB(64));
  EXPECT_EQ(heap->growth_step, QN_KB(64));
  EXPECT_EQ(heap->used, 0u);
  EXPECT_EQ(heap->fatal, 0u);
  // Blocks taken until the first commit is used up lie in the pool, off the heap record's page,
  // and writing every byte of them leaves the record as it was.
  std::vector<u8*> blocks;
  for (;;) {
    u8* p = (u8*)alloc(1000);
    ASSERT_NE(p, nullptr);
    if (heap->committed != QN_KB(64)) break;  // this one needed the pool to grow
    blocks.push_back(p);
  }
  ASSERT_GT(blocks.size(), 50u);  // the first commit serves nearly all of its 64 KiB
  for (u8* p : blocks) {
    EXPECT_GE(p, (u8*)heap + page);
    EXPECT_LE(p + 1000, (u8*)heap + page + QN_KB(64));
    memset(p, 0xA5, 1000);
  }
  EXPECT_EQ(heap->reserved, QN_MB(1));
  EXPECT_EQ(heap->used, (blocks.size() + 1) * 1000u);
  EXPECT_EQ(heap->fatal, 0u);

  // The first commit is rounded up to pages but never past the reservation.
  TlsfHeap* odd = tlsf_create(QN_KB(64), 5000);
  EXPECT_EQ(odd->committed, (5000 + page - 1) / page * page);
  tlsf_destroy(odd);
  TlsfHeap* small = tlsf_create(QN_KB(12), QN_KB(64));
  EXPECT_EQ(small->committed, QN_KB(12));
  tlsf_destroy(small);
}

TEST_F(TlsfFixture, RequestsTakeRoundedBlocksWithAMinimumOf24) {
  make(QN_MB(1), QN_KB(64));
  struct Case {
    u64 request, block;
  } cases[] = {{1, 24}, {24, 24}, {25, 32}, {100, 104}, {1000, 1000}, {4097, 4104}};
  for (const Case& c : cases) {
    u64 before = heap->used;
    void* p = alloc(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 8, 0u);
    EXPECT_EQ(heap->used - before, c.block) << "request " << c.request;
    release(p);
    EXPECT_EQ(heap->used, before);
  }
  // Nothing to hand out for 0 bytes or 4 GiB and more.
  EXPECT_EQ(alloc(0), nullptr);
  EXPECT_EQ(alloc(QN_GB(4)), nullptr);
  EXPECT_EQ(heap->used, 0u);
}

TEST_F(TlsfFixture, SearchStartsAtTheNextListSoAnExactFitInTheSameListIsSkipped) {
  // A free block of exactly 1,000 bytes sits in the list of 992..1,007; a 1,000-byte request
  // searches from 1,008 on, while 992 bytes is served from that list.
  struct Case {
    u64 request;
    bool reuses;
  } cases[] = {{1000, false}, {992, true}};
  for (const Case& c : cases) {
    make(QN_MB(1), QN_KB(64));
    void* a = alloc(1000);
    void* b = alloc(8);  // keeps the freed block from merging with the rest of the pool
    ASSERT_TRUE(a && b);
    release(a);
    void* p = alloc(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p == a, c.reuses) << "request " << c.request;
    tlsf_destroy(heap);
    heap = nullptr;
  }
}

TEST_F(TlsfFixture, AlignedAllocationsSplitTheLeadingGapIntoAFreeBlock) {
  // Filler sizes put the next block's user pointer 0, 16 or 48 bytes short of a 64-byte
  // boundary; a gap under 32 bytes is widened by one alignment step.
  make(QN_MB(1), QN_KB(64));
  void* first = alloc(24);
  release(first);
  for (u64 want_gap : {0u, 16u, 48u}) {
    u8* start = (u8*)first;
    // A filler of f bytes (f >= 24, multiple of 8) puts the next user pointer at start + f + 8.
    u64 f = 24;
    while ((64 - ((uintptr_t)(start + f + 8) % 64)) % 64 != want_gap) f += 8;
    void* filler = alloc(f);
    ASSERT_EQ(filler, first);
    u8* next = start + f + 8;
    u64 used_before = heap->used;
    u8* q = (u8*)alloc(1, 64);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ((uintptr_t)q % 64, 0u);
    EXPECT_EQ(heap->used - used_before, 24u);
    u64 expect_gap = want_gap == 0 ? 0 : want_gap < 32 ? want_gap + 64 : want_gap;
    EXPECT_EQ((u64)(q - next), expect_gap) << "gap " << want_gap;
    if (expect_gap) {
      // The gap is a free block of its own: the next small request lands in it.
      void* in_gap = alloc(24);
      EXPECT_EQ(in_gap, next);
      release(in_gap);
    }
    release(q);
    release(filler);
    EXPECT_EQ(heap->used, 0u);
  }
}

TEST_F(TlsfFixture, SixteenByteRequestsFollowEachOtherWithoutGaps) {
  make(QN_MB(1), QN_KB(64));
  // After an 8-byte aligned filler that leaves the next user pointer misaligned (the first
  // request then cuts a gap) and after one that leaves it aligned, a run of 16-byte aligned
  // requests of sizes that round to a multiple of 16 lies block after block, all aligned.
  for (u64 filler_size : {24u, 32u}) {
    SCOPED_TRACE(filler_size);
    void* filler = alloc(filler_size);
    std::vector<u8*> run;
    std::vector<u64> blocks;
    for (u64 size : {1u, 32u, 100u, 64u, 1000u, 4096u, 48u}) {
      u64 before = heap->used;
      u8* p = (u8*)alloc(size, 16);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % 16, 0u) << size;
      memset(p, 0x5A, size);
      if (!run.empty()) {
        EXPECT_EQ(p, run.back() + blocks.back() + 8) << "request " << size;
      }
      run.push_back(p);
      blocks.push_back(heap->used - before);
      EXPECT_GE(blocks.back(), size);
      EXPECT_LT(blocks.back(), size + 32);
    }
    for (u8* p : run) release(p);
    release(filler);
    EXPECT_EQ(heap->used, 0u);
  }
}

TEST_F(TlsfFixture, GrowthCommitsWholeStepsAndMaxAllocFollows) {
  make(QN_MB(1), QN_KB(64));
  // r = 960 KiB uncommitted: r - r/16 - 4096.
  EXPECT_EQ(tlsf_max_alloc(heap), 917504u);
  void* first = alloc(24);
  release(first);
  void* big = alloc(QN_KB(200));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big, first);  // the new pages merged with the free block before them
  EXPECT_EQ(heap->committed, QN_KB(320));  // 200 KiB + 8 rounded up to 64 KiB steps
  EXPECT_GE((u8*)big, pool_begin());
  EXPECT_LE((u8*)big + QN_KB(200), pool_end());
  EXPECT_EQ(tlsf_max_alloc(heap), 671744u);  // r = 704 KiB
  memset(big, 0x5A, QN_KB(200));             // every byte is committed
  release(big);
  EXPECT_EQ(heap->used, 0u);

  // A step that is no page multiple still grows by whole steps, and every byte is usable.
  TlsfHeap* odd = tlsf_create(QN_MB(1), 5000);
  Allocator oa;
  tlsf_allocator(&oa, odd);
  u64 committed = odd->committed;
  for (int i = 0; i < 3; i++) {
    void* p = oa.alloc(oa.context, 20000, 8, 0);
    ASSERT_NE(p, nullptr);
    memset(p, 0x33, 20000);
    EXPECT_EQ((odd->committed - committed) % 5000, 0u);
    EXPECT_LE((u8*)p + 20000, (u8*)odd->control + odd->committed);
  }
  EXPECT_GT(odd->committed, committed);
  tlsf_destroy(odd);

  // Nothing reserved is left: the figure comes from the largest free list, and it fits.
  TlsfHeap* full = tlsf_create(QN_KB(64), QN_KB(64));
  Allocator fa;
  tlsf_allocator(&fa, full);
  // One free block of 64 KiB less the control block and overheads (58,984 bytes) sits in the
  // list starting at 58,368: 58,368 - 58,368/32 - 256.
  u64 m = tlsf_max_alloc(full);
  EXPECT_EQ(m, 56288u);
  EXPECT_NE(fa.alloc(fa.context, m, 8, 0), nullptr);
  EXPECT_EQ(full->committed, QN_KB(64));
  tlsf_destroy(full);
}

TEST_F(TlsfFixture, FullNonFatalHeapReturnsNullWithUsedUnchanged) {
  make(QN_KB(64), QN_KB(64));
  void* a = alloc(QN_KB(40));
  ASSERT_NE(a, nullptr);
  u64 used = heap->used;
  EXPECT_EQ(alloc(QN_KB(30)), nullptr);
  EXPECT_EQ(alloc(QN_KB(30), 256), nullptr);
  EXPECT_EQ(resize(a, QN_KB(63)), nullptr);
  EXPECT_EQ(heap->used, used);
  EXPECT_EQ(heap->committed, QN_KB(64));
  // The failed realloc left the block alone.
  EXPECT_NE(alloc(QN_KB(10)), nullptr);
}

TEST_F(TlsfFixture, FatalHeapAssertsOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  make(QN_KB(64), QN_KB(64));
  heap->fatal = 1;
  EXPECT_DEATH(alloc(QN_KB(100)),
               "assert triggered: tlsf: out of memory: request 102400, reserved 65536, committed 65536, used 0");
}

TEST_F(TlsfFixture, ReallocFreesAllocatesGrowsInPlaceAndMoves) {
  make(QN_MB(1), QN_KB(64));
  // Null allocates, zero-filled on request.
  u8* a = (u8*)resize(nullptr, 100, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(heap->used, 104u);
  for (int i = 0; i < 100; i++) ASSERT_EQ(a[i], 0);
  memset(a, 0x11, 100);
  u8* b = (u8*)alloc(240);
  u8* c = (u8*)alloc(100);
  ASSERT_TRUE(b && c);
  memset(b, 0xEE, 240);
  release(b);

  // a's next block is free and large enough: grow in place, zeroing past the old block.
  u8* g = (u8*)resize(a, 300, 1);
  EXPECT_EQ(g, a);
  EXPECT_EQ(heap->used, 304u + 104u);
  for (int i = 0; i < 100; i++) ASSERT_EQ(g[i], 0x11);
  for (int i = 104; i < 300; i++) ASSERT_EQ(g[i], 0) << i;

  // Too large for the space before c: the block moves and keeps its bytes.
  u8* m = (u8*)resize(g, 2000);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m, g);
  for (int i = 0; i < 100; i++) ASSERT_EQ(m[i], 0x11);
  EXPECT_EQ(heap->used, 2000u + 104u);

  // Shrinking keeps the pointer and gives the tail back.
  EXPECT_EQ(resize(m, 500), m);
  EXPECT_EQ(heap->used, 504u + 104u);

  // Size 0 frees.
  EXPECT_EQ(resize(m, 0), nullptr);
  EXPECT_EQ(heap->used, 104u);
  release(c);
  release(nullptr);
  EXPECT_EQ(heap->used, 0u);
}

TEST_F(TlsfFixture, ZeroFlagClearsReusedMemory) {
  make(QN_MB(1), QN_KB(64));
  void* a = alloc(512);
  memset(a, 0xAB, 512);
  release(a);
  for (u64 align : {8u, 64u}) {
    u8* p = (u8*)alloc(512, align, 1);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 512; i++) ASSERT_EQ(p[i], 0) << i;
    memset(p, 0xAB, 512);
    release(p);
  }
}

TEST_F(TlsfFixture, AllocatorSlotsAndMemoryStatistics) {
  heap = tlsf_create_at(QN_MB(2), QN_KB(64), __FILE__, 4242);
  heap->name = "tlsf stats test";
  tlsf_allocator(&al, heap);
  EXPECT_EQ(al.context, heap);
  EXPECT_EQ(al.reserved(al.context), QN_MB(2));
  EXPECT_EQ(al.used(al.context), QN_KB(64));  // the committed bytes
  EXPECT_EQ(al.remaining(al.context), QN_MB(2) - QN_KB(64));
  EXPECT_EQ(allocator_get_arena(&al), nullptr);

  EXPECT_EQ(heap->registered, 0u);  // registration waits for the first allocation
  void* p = alloc(1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(al.reset(al.context), 0);
  EXPECT_EQ(heap->used, 1000u);  // reset frees nothing
  ASSERT_EQ(heap->registered, 1u);
  ASSERT_GE(heap->stats_slot, 0);

  auto find_row = [](u32* count) {
    const MemStatsSnapshot* s = mem_stats_snapshot();
    const MemStatsRow* found = nullptr;
    *count = 0;
    for (u32 i = 0; i < s->count; i++) {
      if (s->rows[i].name && strcmp(s->rows[i].name, "tlsf stats test") == 0) {
        found = &s->rows[i];
        (*count)++;
      }
    }
    return found;
  };
  u32 n = 0;
  const MemStatsRow* row = find_row(&n);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(row->kind, "tlsf");
  EXPECT_EQ(row->line, 4242u);
  EXPECT_EQ(row->reserved, QN_MB(2));
  EXPECT_EQ(row->committed, QN_KB(64));
  EXPECT_EQ(row->used, 1000u);

  // The destroy slot unregisters and releases.
  EXPECT_EQ(al.destroy(al.context), 0);
  heap = nullptr;
  EXPECT_EQ(find_row(&n), nullptr);

  // Fully committed: nothing remains.
  make(QN_KB(64), QN_KB(64));
  EXPECT_EQ(al.remaining(al.context), 0u);
  tlsf_destroy(nullptr);
}

// Random allocate/free/realloc against a model of live intervals: blocks stay inside the
// committed pool, never overlap, keep their bytes and alignment, and used matches the model.
// Kept whole: one seeded run whose model of live blocks carries through every step.
TEST_F(TlsfFixture, RandomOperationsMatchAnIntervalModel) {
  make(QN_MB(64), QN_KB(64));
  struct Live {
    u64 size;
    u64 block;  // what used grew by
    u8 fill;
  };
  std::map<uintptr_t, Live> live;
  std::mt19937_64 rng(1234);
  u64 model_used = 0;
  u8 next_fill = 1;

  auto check_placement = [&](u8* p, u64 size, u64 align) {
    ASSERT_GE(p, pool_begin());
    ASSERT_LE(p + size, pool_end());
    ASSERT_EQ((uintptr_t)p % (align < 8 ? 8 : align), 0u);
    auto it = live.lower_bound((uintptr_t)p);
    if (it != live.end()) {
      ASSERT_LE((uintptr_t)p + size, it->first) << "overlaps the next live block";
    }
    if (it != live.begin()) {
      --it;
      ASSERT_LE(it->first + it->second.size, (uintptr_t)p) << "overlaps the previous live block";
    }
  };
  auto check_bytes = [](const u8* p, u64 n, u8 fill) {
    for (u64 i = 0; i < n; i++) {
      if (p[i] != fill) return false;
    }
    return true;
  };
  auto pick_size = [&]() -> u64 {
    u32 r = (u32)(rng() % 100);
    if (r < 60) return 1 + rng() % 256;
    if (r < 90) return 1 + rng() % 4096;
    return 1 + rng() % QN_KB(96);
  };
  const u64 aligns[] = {1, 8, 16, 64, 256, 4096};

  for (int op = 0; op < 20000; op++) {
    u32 kind = (u32)(rng() % 10);
    if (live.empty() || kind < 5) {
      u64 size = pick_size();
      u64 align = aligns[rng() % QN_ARRAY_COUNT(aligns)];
      u64 before = heap->used;
      u8* p = (u8*)alloc(size, align);
      if (!p) continue;  // the reservation may run out; nothing changes then
      check_placement(p, size, align);
      if (HasFatalFailure()) return;
      Live l{size, heap->used - before, next_fill++};
      ASSERT_GE(l.block, size);
      memset(p, l.fill, size);
      live[(uintptr_t)p] = l;
      model_used += l.block;
    } else {
      auto it = live.begin();
      std::advance(it, (long)(rng() % live.size()));
      u8* p = (u8*)it->first;
      Live l = it->second;
      ASSERT_TRUE(check_bytes(p, l.size, l.fill)) << "block at op " << op << " was overwritten";
      if (kind < 8) {
        live.erase(it);
        model_used -= l.block;
        release(p);
      } else {
        u64 size = pick_size();
        u64 before = heap->used;
        u8* q = (u8*)resize(p, size);
        if (!q) {
          ASSERT_EQ(heap->used, before);
          continue;
        }
        live.erase(it);
        check_placement(q, size, 8);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(check_bytes(q, size < l.size ? size : l.size, l.fill)) << "realloc lost bytes at op " << op;
        u64 block = l.block + (heap->used - before);
        memset(q, l.fill, size);
        live[(uintptr_t)q] = Live{size, block, l.fill};
        model_used = model_used - l.block + block;
      }
    }
    ASSERT_EQ(heap->used, model_used) << "op " << op;
  }
  EXPECT_GT(heap->committed, QN_KB(64));  // the run made the heap grow

  // Free in random order so that merging with both neighbours is exercised.
  std::vector<std::pair<uintptr_t, Live>> rest(live.begin(), live.end());
  std::shuffle(rest.begin(), rest.end(), rng);
  for (auto& [addr, l] : rest) {
    ASSERT_TRUE(check_bytes((u8*)addr, l.size, l.fill));
    release((void*)addr);
  }
  EXPECT_EQ(heap->used, 0u);
  // Every block merged back: one allocation of nearly the whole pool fits without growing.
  u64 committed = heap->committed;
  u64 whole = committed - committed / 16;
  void* p = alloc(whole);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(heap->committed, committed);
}

}  // namespace
