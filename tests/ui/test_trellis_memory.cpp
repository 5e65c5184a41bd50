// Layout context memory: capacities, the minimum block size, arena exhaustion, hash map compaction.
#include "ui_test_support.h"

TEST(TrellisMemory, CountsWithoutCurrentContext) {
  struct Case {
    i32 elements, words;  // words 0: not set
    // With no word count set, the expected value is twice the element count. The second case also
    // shows that the 65536 of the first does not carry over.
    i32 want_elements, want_words;
  } cases[] = {{3000, 65536, 3000, 65536}, {3000, 0, 3000, 6000}};
  for (auto& k : cases) {
    // With no current context, the limits apply to the next context to be made. They must be set
    // before the minimum size is asked for, since the size depends on them.
    trellis_set_current_context(nullptr);
    Trellis_SetMaxElementCount(k.elements);
    if (k.words) Trellis_SetMaxMeasureTextCacheWordCount(k.words);
    u32 size = trellis_min_memory_size();
    // aligned_alloc wants a size that is a multiple of the alignment, so this rounds up: 130
    // becomes 192.
    void* block = aligned_alloc(64, (size + 63) / 64 * 64);
    memset(block, 0, size);
    TrellisContext* c = Trellis_Initialize(trellis_arena_init(size, block), {100, 100, 0}, {nullptr, nullptr});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->max_element_count, k.want_elements);
    EXPECT_EQ(c->max_measured_word_count, k.want_words);
    EXPECT_EQ(c->measured_words.capacity, k.want_words);
    EXPECT_EQ(c->elements.capacity, k.want_elements);
    // The context lives inside the block, so it must stop being current before the block is freed.
    trellis_set_current_context(nullptr);
    free(block);
  }
}

TEST(TrellisMemory, ClipNodeCapacityAndBuckets) {
  struct Case {
    i32 elements, words, clip_nodes, buckets;
  } cases[] = {
      {64, 16, 64, 1},          // W / 32 below 1 is raised to one bucket
      {1039, 65536, 64, 1039},  // W / 32 above E stays within E
      {1040, 2048, 65, 64},
      {2048, 65536, 128, 2048},
  };
  for (auto& k : cases) {
    TestContext t(k.elements, k.words);
    ASSERT_NE(t.context, nullptr);
    // One clip node for 16 elements, but never fewer than 64: 1039 / 16 is 64 and 1040 / 16 is 65,
    // while 64 elements would give only 4.
    EXPECT_EQ(t.context->clip_path_nodes.capacity, k.clip_nodes) << k.elements;
    EXPECT_EQ(t.context->measure_cache_buckets.length, k.buckets) << k.elements;
  }
}

TEST(TrellisMemory, MinimumSizeSurvivesManyLayouts) {
  TestContext t(2048, 4096);
  ASSERT_NE(t.context, nullptr);
  TrellisTextConfig cfg = text_config();
  // The block has just the minimum size, so arena memory that a frame took and did not give back
  // would add up over 1000 frames and end in a capacity report.
  for (i32 frame = 0; frame < 1000; frame++) {
    trellis_begin_layout();
    i32 box = open(fixed(100, 20));
    text("hello world", cfg);
    trellis_element_close();
    (void)box;
    trellis_end_layout();
  }
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_ARENA_CAPACITY_EXCEEDED), 0u);
  EXPECT_EQ(t.errors.reports.size(), 0u);
  // Every array sits 64-byte aligned inside the block.
  TrellisContext* c = t.context;
  // Compares remainders instead of expecting 0, so it holds wherever the block itself starts.
  EXPECT_EQ((uintptr_t)c->render_commands.records % 64, ((uintptr_t)t.block) % 64);
  EXPECT_LE((u8*)c->dynamic_string_bytes.records + c->dynamic_string_bytes.capacity, (u8*)t.block + t.size);
}

TEST(TrellisMemory, SmallBlockReportsAndKeepsWorking) {
  capture_logs();
  // One block is barely too small and the other is short by much more. Both still hold the context
  // itself, so initialization succeeds and only arrays go without storage.
  for (u32 shrink : {200u, 60000u}) {
    trellis_set_current_context(nullptr);
    Trellis_SetMaxElementCount(2048);
    Trellis_SetMaxMeasureTextCacheWordCount(4096);
    u32 size = trellis_min_memory_size() - shrink;
    std::vector<u8> storage(size + 64);
    // Moves up to the next multiple of 64: a remainder of 16 adds 48, and a remainder of 0 adds
    // nothing. The shift is at most 63, which the 64 spare bytes cover.
    u8* block = storage.data() + (64 - (uintptr_t)storage.data() % 64) % 64;
    TrellisContext* c =
        Trellis_Initialize(trellis_arena_init(size, block), {800, 600, 0}, {ui_layout_error, nullptr});
    ASSERT_NE(c, nullptr);
    Trellis_SetMeasureTextFunction(test_measure_hook, nullptr);
    // A layout with elements and text over arrays that got no storage must not touch memory.
    for (i32 frame = 0; frame < 3; frame++) {
      trellis_begin_layout();
      trellis_element_open();
      trellis_element_configure(fixed(50, 50));
      TrellisTextConfig cfg = text_config();
      trellis_text_element_open(trellis_string("a b"), trellis_store_text_config(cfg));
      trellis_element_close();
      trellis_end_layout();
    }
    trellis_set_current_context(nullptr);
  }
  std::string want =
      "trellis: type=1 text=Trellis attempted to allocate memory in its arena, but ran out of capacity. Try increasing "
      "the capacity of the arena passed to Trellis_Initialize()";
  size_t found = 0;
  for (auto& l : captured_lines())
    if (l.text == want) {
      found++;
      EXPECT_EQ(l.level, LOG_ERROR);
      EXPECT_EQ(l.category, "ui");
    }
  // At least one report for each of the two block sizes.
  EXPECT_GE(found, 2u);
}

TEST(TrellisMemory, TooSmallForTheContextFails) {
  alignas(64) static u8 tiny[256];
  trellis_set_current_context(nullptr);
  // Unlike a block that is merely short of array space, one that cannot hold the context gives no
  // context at all.
  EXPECT_EQ(Trellis_Initialize(trellis_arena_init(sizeof tiny, tiny), {1, 1, 0}, {nullptr, nullptr}), nullptr);
}

TEST(TrellisMemory, CompactionDropsOnlyEntriesAbsentTwoLayouts) {
  TestContext t(2048, 4096);
  std::vector<std::string> names;
  for (i32 i = 0; i < 1600; i++) names.push_back("n" + std::to_string(i));
  // Each call is one whole layout, and the names are declared from the front: after declare(100),
  // the names from 100 on are absent. The ids must be hashed exactly as in `find`.
  auto declare = [&](i32 count) {
    trellis_begin_layout();
    for (i32 i = 0; i < count; i++) {
      TrellisElementDeclaration d = fixed(1, 1);
      d.id = trellis_hash_id(TrellisString{0, (i32)names[i].size(), names[i].c_str()}, 0, 0);
      leaf(d);
    }
    trellis_end_layout();
  };
  auto find = [&](i32 i) {
    return trellis_hash_map_get(trellis_hash_id(TrellisString{0, (i32)names[i].size(), names[i].c_str()}, 0, 0).id);
  };
  declare(1600);
  declare(100);
  declare(100);  // the 1500 absent ones were declared two layouts ago: still kept
  // markers set after the last walk, which writes boxes and transforms itself
  find(5)->box = {1, 2, 3, 4};
  find(5)->world_transform.m00 = 7;
  EXPECT_TRUE(trellis_hash_map_found(find(700)));
  trellis_begin_layout();  // now absent for two layouts: dropped
  EXPECT_FALSE(trellis_hash_map_found(find(700)));
  EXPECT_FALSE(trellis_hash_map_found(find(1599)));
  ASSERT_TRUE(trellis_hash_map_found(find(5)));
  // The surviving entry keeps the markers set above, so compaction has to carry an entry's
  // contents along and not just its id.
  EXPECT_EQ(find(5)->box.width, 3);
  EXPECT_EQ(find(5)->world_transform.m00, 7);
  EXPECT_TRUE(trellis_hash_map_found(find(99)));
  EXPECT_EQ(t.context->hash_map.length, 101);  // 100 names and the root
  trellis_end_layout();
}

// Whichever arrays a short block leaves without storage, a full layout reports and carries on.
TEST(TrellisMemory, EveryShortBlockLaysOutWithoutTouchingMissingArrays) {
  trellis_set_current_context(nullptr);
  Trellis_SetMaxElementCount(256);
  Trellis_SetMaxMeasureTextCacheWordCount(512);
  u32 full = trellis_min_memory_size();
  // Starts just above the context's own size, so initialization succeeds, and stays below the full
  // size, so something is always missing. The steps of 1999 bytes move the point where storage
  // runs out through the arrays.
  for (u32 size = (u32)sizeof(TrellisContext) + 64; size < full; size += 1999) {
    std::vector<u8> storage(size + 64);
    u8* block = storage.data() + (64 - (uintptr_t)storage.data() % 64) % 64;
    trellis_set_current_context(nullptr);
    Trellis_SetMaxElementCount(256);
    Trellis_SetMaxMeasureTextCacheWordCount(512);
    // The context keeps a pointer to this log and lives in `storage`. Both go at the end of the
    // pass, so the current context is cleared before that.
    ErrorLog errors;
    TrellisContext* c = Trellis_Initialize(trellis_arena_init(size, block), {300, 200, 0}, {record_error, &errors});
    ASSERT_NE(c, nullptr);
    Trellis_SetMeasureTextFunction(test_measure_hook, nullptr);
    for (i32 frame = 0; frame < 2; frame++) {
      trellis_begin_layout();
      TrellisElementDeclaration wrap = decl();
      wrap.direction = TRELLIS_WRAP_LEFT_TO_RIGHT;
      wrap.width = {100, 100, TRELLIS_SIZING_FIXED};
      wrap.clip.vertical = 1;
      wrap.id = named("wrap");
      open(wrap);
      leaf(fixed(60, 10));
      // The first frame uses wrap mode 0 and the second mode 5, so two ways of breaking text run
      // over the missing arrays.
      text("some words to wrap\nand more", text_config(frame ? 5 : 0));
      TrellisElementDeclaration fl = fixed(20, 20);
      fl.floating.attach_mode = TRELLIS_ATTACH_PARENT;
      // Alpha 0 would emit no command; 1 is enough for the floating leaf to reach the command
      // array.
      fl.background.a = 1;
      leaf(fl);
      trellis_element_close();
      trellis_end_layout();
    }
    EXPECT_GT(errors.reports.size(), 0u) << size;
    trellis_set_current_context(nullptr);
  }
}
