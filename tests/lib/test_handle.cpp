// Handle arrays: generations, slot reuse, packed removal, growth and the capacity limits.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "lib/handle.h"
#include "lib/memory.h"
#include "support/qn_test_support.h"

namespace {

struct Thing {
  u64 id;
  u32 payload[3];
};

struct HandleArrayTest : ::testing::Test {
  Arena* arena = nullptr;
  Allocator allocator{};
  void SetUp() override {
    arena = ARENA_CREATE(QN_MB(64), QN_KB(64));
    arena_allocator(&allocator, arena);
  }
  void TearDown() override { arena_destroy(arena); }
  static Thing thing(u64 id) { return Thing{id, {(u32)id, (u32)id * 2, (u32)id * 3}}; }
};

u32 slot_of(u64 h) { return (u32)h; }
u32 gen_of(u64 h) { return (u32)(h >> 32); }

}  // namespace

TEST_F(HandleArrayTest, FirstAddGrowsToEightAndReuseBumpsGeneration) {
  HandleArray<Thing> a;
  handle_array_init(&a, &allocator, 0, 0);
  EXPECT_EQ(a.capacity, 0u);
  EXPECT_EQ(a.free_head, HANDLE_ARRAY_NO_FREE_SLOT);

  u64 h1 = handle_array_add(&a, thing(1));
  EXPECT_EQ(a.capacity, 8u);
  EXPECT_EQ(slot_of(h1), 0u);
  EXPECT_EQ(gen_of(h1), 1u);
  ASSERT_NE(handle_array_get(&a, h1), nullptr);
  EXPECT_EQ(handle_array_get(&a, h1)->id, 1u);

  // Removing the only record: count 0, the free head at its slot.
  handle_array_remove(&a, h1);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.free_head, 0u);
  EXPECT_EQ(handle_array_get(&a, h1), nullptr);
  handle_array_remove(&a, h1);  // a stale handle changes nothing
  EXPECT_EQ(a.free_head, 0u);
  EXPECT_EQ(a.slots[0].generation, 2u);

  u64 h3 = handle_array_add(&a, thing(3));
  EXPECT_EQ(slot_of(h3), 0u);
  EXPECT_EQ(gen_of(h3), 3u);
  EXPECT_EQ(a.free_head, HANDLE_ARRAY_NO_FREE_SLOT);
  EXPECT_EQ(a.high_water, 1u);
  EXPECT_EQ(handle_array_get(&a, h1), nullptr);
  EXPECT_EQ(handle_array_get(&a, h3)->id, 3u);
}

TEST_F(HandleArrayTest, RemovingAMiddleRecordKeepsTheArrayPacked) {
  HandleArray<Thing> a;
  handle_array_init(&a, &allocator, 8, 0);
  u64 h[5];
  for (u64 i = 0; i < 5; ++i) h[i] = handle_array_add(&a, thing(100 + i));
  handle_array_remove(&a, h[1]);
  EXPECT_EQ(a.count, 4u);
  EXPECT_EQ(a.dense[1].id, 104u);  // the last record moved into the hole
  EXPECT_EQ(handle_array_get(&a, h[4]), &a.dense[1]);
  EXPECT_EQ(handle_array_get(&a, h[4])->payload[2], 312u);
  EXPECT_EQ(handle_array_get(&a, h[1]), nullptr);
  for (u32 i = 0; i < a.count; ++i) EXPECT_EQ(handle_array_get(&a, handle_array_handle_at(&a, i)), &a.dense[i]);
  // Removing the last dense record moves nothing.
  handle_array_remove(&a, handle_array_handle_at(&a, a.count - 1));
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(a.dense[0].id, 100u);
  EXPECT_EQ(a.dense[1].id, 104u);
  EXPECT_EQ(a.dense[2].id, 102u);
}

TEST_F(HandleArrayTest, InvalidHandlesResolveToNullWithoutTouchingSlots) {
  HandleArray<Thing> a;
  handle_array_init(&a, &allocator, 8, 0);
  u64 h = handle_array_add(&a, thing(7));
  const u64 bad[] = {
      0,
      h & 0xFFFFFFFFull,                  // generation 0
      (1ull << 32) | 8,                   // slot == capacity
      (1ull << 32) | 0x7FFFFFFFull,
      (1ull << 32) | 0x80000000ull,       // negative as a signed slot
      (1ull << 32) | 0xFFFFFFFFull,
      (2ull << 32) | slot_of(h),          // wrong generation
  };
  for (u64 b : bad) {
    EXPECT_EQ(handle_array_get(&a, b), nullptr) << std::hex << b;
    handle_array_remove(&a, b);
  }
  EXPECT_EQ(a.count, 1u);
  EXPECT_EQ(handle_array_get(&a, h)->id, 7u);

  // An empty array that never allocated: every handle is null.
  HandleArray<Thing> empty;
  handle_array_init(&empty, &allocator, 0, 0);
  EXPECT_EQ(handle_array_get(&empty, (1ull << 32) | 0), nullptr);
}

TEST_F(HandleArrayTest, GrowthKeepsEveryHandleAndModelAgrees) {
  // A seeded random model: adds and removes against a std::map of live handles.
  HandleArray<Thing> a;
  handle_array_init(&a, &allocator, 0, 0);
  std::map<u64, u64> live;  // handle -> id
  std::vector<u64> dead;
  std::mt19937 rng(1234);
  u64 next_id = 1;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      u64 h = handle_array_add(&a, thing(next_id));
      ASSERT_EQ(live.count(h), 0u);
      live[h] = next_id++;
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      handle_array_remove(&a, it->first);
      dead.push_back(it->first);
      live.erase(it);
    }
  }
  EXPECT_EQ(a.count, live.size());
  EXPECT_GE(a.capacity, a.high_water);
  EXPECT_TRUE(is_power_of_two(a.capacity));
  for (auto& [h, id] : live) {
    Thing* t = handle_array_get(&a, h);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, id);
    EXPECT_EQ(t->payload[1], (u32)id * 2);
  }
  for (u64 h : dead) EXPECT_EQ(handle_array_get(&a, h), nullptr);
  // Slots never handed out stay zero after every growth.
  for (u32 s = a.high_water; s < a.capacity; ++s) {
    EXPECT_EQ(a.slots[s].generation, 0u);
    EXPECT_EQ(a.slots[s].index, 0u);
  }
}

// An array with no room left refuses the record: the null handle, one line, and the records it
// holds stay as they were; a freed slot is taken again.
TEST_F(HandleArrayTest, AFullArrayRefusesWithANullHandle) {
  static Allocator no_memory;
  no_memory = allocator;
  no_memory.alloc = [](void*, u64, u64, i32) -> void* { return nullptr; };
  no_memory.realloc = [](void*, void*, u64, i32) -> void* { return nullptr; };
  struct Case {
    const char* what;
    u32 initial, max;
    Allocator* grow_with;  // null: a fixed array
    const char* line;
  } cases[] = {
      {"at its max", 8, 16, &allocator, "handle array: all 16 records are in use, its most; no more can be added"},
      {"fixed", 4, 0, nullptr, "handle array: all 4 records are in use, its most; no more can be added"},
      {"no memory", 4, 0, &no_memory, "handle array: no memory to grow from 4 to 8 records"},
  };
  for (const Case& c : cases) {
    HandleArray<Thing> a;
    handle_array_init(&a, &allocator, c.initial, c.max);
    a.allocator = c.grow_with;
    const u32 fits = c.max ? c.max : c.initial;
    std::vector<u64> held;
    for (u64 i = 0; i < fits; ++i) held.push_back(handle_array_add(&a, thing(i)));
    for (u64 h : held) ASSERT_NE(h, 0u) << c.what;
    u64 refused = 1;
    std::string log = logged([&] { refused = handle_array_add(&a, thing(fits)); });
    EXPECT_EQ(refused, 0u) << c.what;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
    EXPECT_EQ(a.count, fits) << c.what;
    for (u64 i = 0; i < fits; ++i) EXPECT_EQ(handle_array_get(&a, held[i])->id, i) << c.what;
    handle_array_remove(&a, held[3]);
    u64 again = handle_array_add(&a, thing(99));
    EXPECT_NE(again, 0u) << c.what;
    EXPECT_EQ(handle_array_get(&a, again)->id, 99u) << c.what;
  }
}
