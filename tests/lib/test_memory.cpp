// Arenas, temp scopes, the arena allocator and the memory statistics registry.
#include <gtest/gtest.h>

#include <vector>

#include "lib/allocator_tlsf.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os.h"

namespace {

struct ArenaFixture : ::testing::Test {
  Arena* a = nullptr;
  void TearDown() override { arena_destroy(a); }
};

TEST_F(ArenaFixture, CreateCommitsFirstStepAndHeaderArea) {
  const u64 page = os_page_size();
  struct Case {
    u64 reserve, commit, step;
  } cases[] = {
      {QN_MB(1), 0, 65536},       // zero commit means 64 KiB steps
      {QN_MB(1), 1, page},        // raised to one page
      {QN_MB(1), 5000, 8192},     // rounded up to the page size
      {1000, 0, 65536},           // a reserve below the step is committed whole
  };
  for (const Case& c : cases) {
    Arena* x = arena_create(c.reserve, c.commit);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->growth_step, c.step);
    EXPECT_EQ(x->reserved, c.reserve);
    EXPECT_EQ((u64)(x->base - (u8*)x), page);  // the 96-byte header rounded to a page
    EXPECT_EQ(x->committed, c.reserve < c.step ? c.reserve : c.step);
    EXPECT_EQ(x->position, 0u);
    EXPECT_EQ(x->owns_reservation, 1);
    arena_destroy(x);
  }
}

TEST_F(ArenaFixture, PushAlignsAbsoluteAddressesAndZeroesTheGap) {
  a = arena_create(QN_MB(1), 0);
  u8* p1 = (u8*)arena_push(a, 3, 1, 0);
  memset(p1, 0xAB, 3);
  // Dirty the bytes that will form the alignment gap, then rewind.
  TempScope s = temp_begin(a);
  u8* dirty = (u8*)arena_push(a, 64, 1, 0);
  memset(dirty, 0xCD, 64);
  temp_end(s);
  u8* p2 = (u8*)arena_push(a, 8, 64, 1);
  EXPECT_EQ((uintptr_t)p2 % 64, 0u);
  // The sanitizer build keeps the gap poisoned, as a red zone, and hands out only the push.
  for (u8* q = QN_POISONING ? p2 : p1 + 3; q < p2 + 8; q++) EXPECT_EQ(*q, 0) << "byte " << (q - p1);
  EXPECT_EQ(a->last, (u64)(p2 - a->base));
}

TEST_F(ArenaFixture, ZeroSizePushReturnsAlignedAddressAndBecomesNewest) {
  a = arena_create(QN_MB(1), 0);
  arena_push(a, 5, 1, 0);
  u8* p = (u8*)arena_push(a, 0, 16, 0);
  EXPECT_EQ((uintptr_t)p % 16, 0u);
  EXPECT_EQ(a->position, (u64)(p - a->base));
  EXPECT_EQ(a->last, a->position);
}

TEST_F(ArenaFixture, PushGrowsCommitInWholeSteps) {
  a = arena_create(QN_MB(4), 0);
  arena_push(a, 65536 + 1, 1, 1);
  EXPECT_EQ(a->committed, 2u * 65536);
  u8* big = (u8*)arena_push(a, QN_MB(1), 16, 1);
  for (u64 i = 0; i < QN_MB(1); i += 4096) EXPECT_EQ(big[i], 0);
  EXPECT_EQ(a->committed % a->growth_step, 0u);
  EXPECT_LE(a->position, a->committed);
}

TEST_F(ArenaFixture, PrefaultCommitsAheadWithoutMovingAndStopsAtTheReservation) {
  a = arena_create(QN_MB(8), 0);
  arena_push(a, 100, 1, 0);
  ASSERT_TRUE(arena_prefault(a, QN_MB(3)));
  EXPECT_EQ(a->position, 100u);
  EXPECT_GE(a->committed, 100u + QN_MB(3));
  EXPECT_EQ(a->committed % a->growth_step, 0u);
  // What comes next is zero and writable.
  u8* p = (u8*)arena_push(a, QN_MB(3), 1, 0);
  for (u64 i = 0; i < QN_MB(3); i += 4096) EXPECT_EQ(p[i], 0);
  memset(p, 0x5A, QN_MB(3));
  const u64 committed = a->committed;
  EXPECT_FALSE(arena_prefault(a, QN_MB(8)));  // past the reservation: nothing changes
  EXPECT_EQ(a->committed, committed);
  EXPECT_TRUE(arena_prefault(a, 0));

  u8 buffer[4096];
  Arena* fixed = arena_from_buffer(buffer, sizeof buffer, __FILE__, __LINE__);
  EXPECT_TRUE(arena_prefault(fixed, 1000));  // already all there
  EXPECT_FALSE(arena_prefault(fixed, sizeof buffer));
}

TEST_F(ArenaFixture, ReallocNewestInPlaceOlderCopiesForeignNull) {
  a = arena_create(QN_MB(4), 0);
  u8* older = (u8*)arena_push(a, 16, 16, 0);
  memcpy(older, "0123456789abcdef", 16);
  u8* newest = (u8*)arena_push(a, 16, 16, 0);
  memcpy(newest, "ABCDEFGHIJKLMNOP", 16);

  // Grow in place, past the committed range too.
  EXPECT_EQ(arena_realloc(a, newest, 200000, 1), newest);
  EXPECT_EQ(memcmp(newest, "ABCDEFGHIJKLMNOP", 16), 0);
  EXPECT_EQ(newest[199999], 0);
  // Shrink in place moves the position back.
  EXPECT_EQ(arena_realloc(a, newest, 8, 0), newest);
  EXPECT_EQ(a->position, (u64)(newest - a->base) + 8);

  u8* moved = (u8*)arena_realloc(a, older, 64, 1);
  EXPECT_NE(moved, older);
  EXPECT_EQ((uintptr_t)moved % 16, 0u);
  // Copies up to the old position; the sanitizer build stops at the red zone after the block.
  if (QN_POISONING) EXPECT_EQ(memcmp(moved, "0123456789abcdef", 16), 0);
  else EXPECT_EQ(memcmp(moved, "0123456789abcdefABCDEFGH", 24), 0);

  u8* fresh = (u8*)arena_realloc(a, nullptr, 10, 0);
  EXPECT_EQ((uintptr_t)fresh % 16, 0u);
  EXPECT_EQ(arena_realloc(a, a->base + a->position, 10, 0), nullptr);
  int local = 0;
  EXPECT_EQ(arena_realloc(a, &local, 10, 0), nullptr);
}

TEST_F(ArenaFixture, TempEndRestoresPositionAndNewest) {
  a = arena_create(QN_MB(1), 0);
  u8* keep = (u8*)arena_push(a, 32, 16, 0);
  TempScope outer = temp_begin(a);
  arena_push(a, 100, 16, 0);
  TempScope inner = temp_begin(a);
  arena_push(a, 100, 16, 0);
  temp_end(inner);
  temp_end(outer);
  EXPECT_EQ(a->position, 32u);
  EXPECT_EQ(arena_realloc(a, keep, 64, 0), keep);  // the newest before the scope grows in place
}

TEST_F(ArenaFixture, TrimKeepsOneStepAndWhatIsUsed) {
  a = arena_create(QN_MB(8), 0);
  arena_push(a, QN_MB(2), 16, 0);
  arena_trim(a);
  EXPECT_EQ(a->committed, QN_MB(2));
  arena_reset(a);
  arena_trim(a);
  EXPECT_EQ(a->committed, 65536u);
  // Trimmed pages come back when needed.
  u8* p = (u8*)arena_push(a, QN_MB(1), 16, 1);
  p[QN_MB(1) - 1] = 1;
}

TEST(ArenaBuffer, FromBufferRulesAndFullBufferDies) {
  alignas(16) static u8 small[96];
  EXPECT_EQ(arena_from_buffer(small, sizeof small, __FILE__, __LINE__), nullptr);
  alignas(16) static u8 buf[96 + 256];
  Arena* a = arena_from_buffer(buf, sizeof buf, "here.cpp", 7);
  ASSERT_EQ((void*)a, (void*)buf);
  EXPECT_EQ(a->base, buf + 96);
  EXPECT_EQ(a->reserved, 256u);
  EXPECT_EQ(a->growth_step, 0u);
  arena_set_name(a, "tiny");
  arena_push(a, 200, 1, 0);
  // The refusing push gives null for what does not fit and leaves the arena as it was.
  EXPECT_EQ(arena_try_push(a, 100, 1, 0), nullptr);
  EXPECT_EQ(arena_try_push(a, ~0ull - 8, 16, 0), nullptr);
  EXPECT_EQ(a->position, 200u);
  Allocator refusing;
  arena_refusing_allocator(&refusing, a);
  EXPECT_EQ(allocator_get_arena(&refusing), a);
  EXPECT_EQ(refusing.alloc(refusing.context, 100, 1, 0), nullptr);
  EXPECT_NE(refusing.alloc(refusing.context, 8, 1, 0), nullptr);
  EXPECT_DEATH(arena_push(a, 100, 1, 0),
               "assert triggered: arena 'tiny' \\(created at here.cpp:7\\) out of memory. request 100 B, "
               "remaining 48 B, reserved 256 B");
}

TEST(ArenaDeath, AssertionsNameTheirRule) {
  EXPECT_DEATH(
      {
        Arena* a = arena_create(QN_MB(1), 0);
        arena_push(a, 8, 3, 0);
      },
      "assert triggered is_power_of_two\\(align\\)");
  EXPECT_DEATH(
      {
        Arena* a = arena_create(65536, 0);
        arena_push(a, 65537, 1, 0);
      },
      "arena '\\?' \\(created at \\?:0\\) out of memory. request 64 KB, remaining 64 KB, reserved 64 KB");
}

TEST(AllocatorInterface, ArenaVariantForwardsAndIsRecognised) {
  Arena* a = arena_create(QN_MB(1), 0);
  Allocator al;
  arena_allocator(&al, a);
  EXPECT_EQ(allocator_get_arena(&al), a);
  EXPECT_EQ(allocator_get_arena(nullptr), nullptr);
  void* p = al.alloc(al.context, 100, 32, 1);
  EXPECT_EQ((uintptr_t)p % 32, 0u);
  EXPECT_EQ(al.used(al.context), 100u + ((uintptr_t)p - (uintptr_t)a->base));
  EXPECT_EQ(al.realloc(al.context, p, 200, 0), p);
  al.free(al.context, p);  // does nothing
  EXPECT_EQ(al.reserved(al.context), QN_MB(1));
  EXPECT_EQ(al.remaining(al.context), QN_MB(1) - a->position);
  EXPECT_EQ(al.reset(al.context), 0);
  EXPECT_EQ(a->position, 0u);

  Allocator other = al;
  other.alloc = [](void*, u64, u64, i32) -> void* { return nullptr; };
  EXPECT_EQ(allocator_get_arena(&other), nullptr);
  al.destroy(al.context);
}

TEST(MemStats, LazyRegistrationNamesSnapshotsAndSlotReuse) {
  Arena* a = ARENA_CREATE(QN_MB(1), 0);
  EXPECT_FALSE(a->registered);
  arena_push(a, 1000, 1, 0);
  ASSERT_TRUE(a->registered);
  ASSERT_GE(a->stats_slot, 0);
  arena_set_name(a, "stats test");
  const MemStatsSnapshot* s = mem_stats_snapshot();
  bool found = false;
  for (u32 i = 0; i < s->count; i++) {
    if (s->rows[i].name && strcmp(s->rows[i].name, "stats test") == 0) {
      found = true;
      EXPECT_STREQ(s->rows[i].kind, "arena");
      EXPECT_EQ(s->rows[i].used, 1000u);
      EXPECT_EQ(s->rows[i].reserved, QN_MB(1));
      EXPECT_EQ(s->rows[i].committed, 65536u);
    }
  }
  EXPECT_TRUE(found);
  i32 slot = a->stats_slot;
  arena_destroy(a);
  // A cleared slot is reused before the count grows.
  Arena* b = ARENA_CREATE(QN_MB(1), 0);
  arena_reset(b);
  EXPECT_EQ(b->stats_slot, slot);
  arena_destroy(b);

  // Arenas without a creation site never register.
  Arena* c = arena_create(QN_MB(1), 0);
  arena_push(c, 1, 1, 0);
  EXPECT_FALSE(c->registered);
  arena_destroy(c);
}

TEST(MemStats, FullRegistryGivesMinusOneAndLeavesOthersAlone) {
  static u64 dummy;
  MemStatsEntry e{};
  e.file = "f";
  e.name = "filler";
  e.kind = "arena";
  e.reserved = [](const void*) -> u64 { return 1; };
  e.object = &dummy;
  std::vector<i32> slots;
  for (;;) {
    i32 s = mem_stats_register(&e);
    if (s < 0) break;
    slots.push_back(s);
    ASSERT_LT(slots.size(), 5000u);
  }
  EXPECT_EQ(mem_stats_register(&e), -1);
  alignas(16) static u8 buf[512];
  Arena* a = arena_from_buffer(buf, sizeof buf, "full.cpp", 1);
  arena_push(a, 1, 1, 0);
  EXPECT_TRUE(a->registered);
  EXPECT_EQ(a->stats_slot, -1);
  u32 before = mem_stats_snapshot()->count;
  mem_stats_unregister(a->stats_slot);  // -1 is ignored
  EXPECT_EQ(mem_stats_snapshot()->count, before);
  for (i32 s : slots) mem_stats_unregister(s);
}

// The live totals count every reservation, with or without a creation site, from its creation to
// its destroy, header area included; an arena in a caller's buffer reserves nothing.
TEST(MemLive, EveryReservationCountsFromCreateToDestroy) {
  const u64 page = os_page_size();
  const MemLiveTotals before = mem_live_totals();
  Arena* unnamed = arena_create(QN_MB(1), 0);
  Arena* named = ARENA_CREATE(QN_MB(2), 0);
  alignas(16) static u8 buffer[4096];
  Arena* in_buffer = arena_from_buffer(buffer, sizeof buffer, __FILE__, __LINE__);
  TlsfHeap* heap = tlsf_create(QN_MB(4), 0);
  const MemLiveTotals during = mem_live_totals();
  EXPECT_EQ(during.arenas - before.arenas, 2u);
  EXPECT_EQ(during.arena_reserved - before.arena_reserved, 2 * page + QN_MB(3));
  EXPECT_EQ(during.heaps - before.heaps, 1u);
  EXPECT_EQ(during.heap_reserved - before.heap_reserved, page + QN_MB(4));
  arena_destroy(in_buffer);
  arena_destroy(named);
  arena_destroy(unnamed);
  tlsf_destroy(heap);
  const MemLiveTotals after = mem_live_totals();
  EXPECT_EQ(after.arenas, before.arenas);
  EXPECT_EQ(after.arena_reserved, before.arena_reserved);
  EXPECT_EQ(after.heaps, before.heaps);
  EXPECT_EQ(after.heap_reserved, before.heap_reserved);
}

TEST(ThreadScratch, FallbackArenaOffLanesAndTheAvoidRule) {
  Arena* f = tctx_scratch(nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reserved, 8096u);
  EXPECT_EQ(f->growth_step, 0u);
  EXPECT_EQ(tctx_scratch_for(nullptr), f);

  ThreadContext ctx;
  tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(1), 65536);
  tctx_bind_lane(&ctx);
  Allocator over0;
  arena_allocator(&over0, ctx.temp_arenas[0]);
  EXPECT_EQ(tctx_scratch_for(&over0), ctx.temp_arenas[1]);
  EXPECT_EQ(tctx_scratch_for(nullptr), ctx.temp_arenas[0]);
  EXPECT_TRUE(is_main_thread());
  tctx_bind_lane(nullptr);
  EXPECT_FALSE(is_main_thread());
  EXPECT_EQ(lane_count_all(), 1u);
  arena_destroy(ctx.temp_arenas[0]);
  arena_destroy(ctx.temp_arenas[1]);
}

}  // namespace

// The sanitizer build sees inside arenas and page allocations: the bytes an arena has not
// handed out (or took back) and the rest of an allocation's last page are poisoned.
TEST(SanitizerDeathTest, AccessPastWhatWasHandedOutIsReported) {
#if !QN_POISONING
  GTEST_SKIP() << "only the sanitizer build poisons";
#else
  Arena* a = arena_create(QN_MB(4), 0);
  volatile u8* p = (volatile u8*)arena_push(a, 100, 8, 0);
  p[99] = 1;  // inside: fine
  EXPECT_DEATH(p[100] = 1, "use-after-poison");
  EXPECT_DEATH(p[-1] = 1, "use-after-poison");  // the header page's rest, before the first push
  // Adjacent pushes, of any alignment, have a red zone between them.
  for (u64 align : {1u, 8u, 16u}) {
    volatile u8* left = (volatile u8*)arena_push(a, 13, align, 0);
    volatile u8* right = (volatile u8*)arena_push(a, 24, align, 0);
    left[12] = 1;
    right[0] = 1;
    EXPECT_GE(right - (left + 13), 16) << align;
    EXPECT_DEATH(left[13] = 1, "use-after-poison") << align;
    EXPECT_DEATH(right[-1] = 1, "use-after-poison") << align;
  }
  // Growing past the first commit step: the new pages' unused part is poisoned as well.
  volatile u8* big = (volatile u8*)arena_push(a, 70000, 16, 0);
  big[69999] = 1;
  EXPECT_DEATH(big[70000] = 1, "use-after-poison");
  // A temp scope's bytes are poisoned again at its end, and handed out again by the next push.
  TempScope scope = temp_begin(a);
  volatile u8* t = (volatile u8*)arena_push(a, 64, 8, 0);
  t[0] = 1;
  temp_end(scope);
  EXPECT_DEATH(t[0] = 2, "use-after-poison");
  volatile u8* again = (volatile u8*)arena_push(a, 64, 8, 1);
  EXPECT_EQ(again[0], 0);
  arena_reset(a);
  EXPECT_DEATH(p[0] = 1, "use-after-poison");
  arena_destroy(a);

  volatile u8* pages = (volatile u8*)os_alloc(100);
  pages[99] = 1;
  EXPECT_DEATH(pages[100] = 1, "use-after-poison");
  os_release((void*)pages, 100);
#endif
}

// An arena that guards a caller's buffer (the image decoders' working sets) poisons it as an
// arena over its own reservation does, and gives all of it back at its destroy.
TEST(SanitizerDeathTest, AGuardedBufferArenaReportsARunPastAPush) {
#if !QN_POISONING
  GTEST_SKIP() << "only the sanitizer build poisons";
#else
  const u64 size = 4096;
  u8* buffer = (u8*)os_alloc(size);
  Arena* a = arena_guard_buffer(buffer, size, __FILE__, __LINE__);
  ASSERT_NE(a, nullptr);
  volatile u8* first = (volatile u8*)arena_push(a, 100, 8, 0);
  volatile u8* second = (volatile u8*)arena_push(a, 40, 1, 0);
  first[99] = 1;
  second[39] = 1;
  EXPECT_GE(second - (first + 100), 16);
  EXPECT_DEATH(first[100] = 1, "use-after-poison");
  EXPECT_DEATH(second[40] = 1, "use-after-poison");
  EXPECT_DEATH(buffer[size - 1] = 1, "use-after-poison");  // never handed out
  TempScope scope = temp_begin(a);
  volatile u8* t = (volatile u8*)arena_push(a, 64, 8, 0);
  t[0] = 1;
  temp_end(scope);
  EXPECT_DEATH(t[0] = 2, "use-after-poison");
  arena_destroy(a);
  // The buffer is the caller's again, every byte of it.
  memset(buffer, 0x5A, size);
  EXPECT_EQ(buffer[size - 1], 0x5A);
  os_release(buffer, size);

  // A plain arena over a caller's buffer leaves it alone.
  alignas(16) static u8 plain[512];
  Arena* p = arena_from_buffer(plain, sizeof plain, __FILE__, __LINE__);
  volatile u8* q = (volatile u8*)arena_push(p, 10, 1, 0);
  q[20] = 1;
  EXPECT_EQ(plain[sizeof plain - 1], 0);
#endif
}
