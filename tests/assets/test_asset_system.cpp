// Creation of the asset system, its lanes and heaps, the registry entry, handle and accessor rules.
#include "asset_test_support.h"

namespace {

// Fills the type table once, before the first test. Registration has to come before finalizing,
// and tests that look types up by hash depend on both.
struct TypesEnvironment : ::testing::Environment {
  void SetUp() override {
    engine_register_types();
    type_table_finalize();
  }
};
// The variable exists so that the call runs during static initialization, before the tests start.
// GoogleTest takes ownership of the environment and deletes it.
const auto* g_types_env = ::testing::AddGlobalTestEnvironment(new TypesEnvironment);

struct Registered {
  std::string name;
  void* record = nullptr;
};
Registered g_registered;
// Stands in for a real registrar and keeps the latest name and record in a global, since the
// callback has no user pointer.
void remember(const char* name, void* record) { g_registered = {name, record}; }

using AssetSystemTest = AssetFixture;

TEST_F(AssetSystemTest, DefaultsGiveTheDocumentedHeapsRequestTheCatalogAndRegister) {
  // The registrar has to be set before creation, which is when it is called. It is cleared right
  // after so that systems made by later tests do not overwrite the record.
  asset_set_system_registrar(remember);
  AssetSystem* s = create(4, AssetSystemCreateDesc{});
  asset_set_system_registrar(nullptr);
  EXPECT_EQ(s->reserve_size, QN_MB(64));
  EXPECT_EQ(s->lane_reserve_size, QN_MB(256));
  EXPECT_EQ(s->commit_size, QN_MB(4));
  EXPECT_EQ(s->lane_count, 4u);
  EXPECT_EQ(s->loads_per_lane, 64u);
  // The system is created from an empty description, so these values come from its defaults.
  EXPECT_EQ(s->types.count, 30u);  // the 29 blob roots and the shader variants
  EXPECT_EQ(s->types.capacity, 32u);  // grew from 16 at the 17th
  for (u32 i = 0; i < s->types.count; i++)
    EXPECT_EQ(asset_find_type(s, s->types.items[i].type_hash), &s->types.items[i]) << i;
  // An unknown hash and the hash 0 both give null, so 0 can stand for "no type".
  EXPECT_EQ(asset_find_type(s, fnv1a32("NoSuchBlob")), nullptr);
  EXPECT_EQ(asset_find_type(s, 0), nullptr);
  EXPECT_EQ(s->source_handlers.count, 16u);
  EXPECT_STREQ(asset_get_path(s, s->catalog_handle), "cooked/catalog.qna");
  // Creation only queues the catalog. No file is read until a lane takes a step.
  EXPECT_EQ(asset_get_state(s, s->catalog_handle), ASSET_STATE_QUEUED);
  EXPECT_EQ(g_registered.name, "AssetSystem");
  EXPECT_EQ(g_registered.record, s);
  // The catalog is missing here: it fails and leaves the run without one.
  step(s);
  EXPECT_EQ(asset_get_state(s, s->catalog_handle), ASSET_STATE_FAILED);
  EXPECT_EQ(s->catalog_ready, 0u);
  EXPECT_EQ(asset_pending_work(s), 0u);
}

// The expected values equal 640 divided by the lane count, rounded down and capped at 64. 10 lanes
// reach the cap exactly, 12 give 53 and 16 give 40.
TEST_F(AssetSystemTest, LoadsPerLaneFollowTheIoLimit) {
  struct Case {
    u32 lanes, expected;
  } cases[] = {{1, 64}, {8, 64}, {10, 64}, {12, 53}, {16, 40}};
  for (const Case& c : cases) {
    // Lane counts above what test threads can have are read from a context made by hand.
    ThreadContext ctx{};
    ctx.lanes = (u8)c.lanes;
    // Creation reads the lane count from the context bound to the calling thread, so the bind must
    // come first. The context is a local, so it is unbound again before it goes out of scope.
    tctx_bind_lane(&ctx);
    AssetSystemCreateDesc d{};
    d.bare = 1;
    // Each lane reserves its own heap, so the sizes are kept small for the cases with many lanes.
    d.reserve_size = QN_MB(4);
    d.lane_reserve_size = QN_MB(1);
    d.commit_size = QN_KB(64);
    AssetSystem* s = asset_system_create(&d);
    tctx_bind_lane(nullptr);
    EXPECT_EQ(s->loads_per_lane, c.expected) << c.lanes << " lanes";
    EXPECT_EQ(s->lane_count, c.lanes);
    asset_system_destroy(s);
  }
}

// The child reports through its exit code: 0 only if both values match. By the same rule as above,
// 640 / 254 rounds down to 2. _Exit leaves without running destructors or exit handlers.
TEST_F(AssetSystemTest, TwoHundredFiftyFourLanesAreTheMostAndGetTwoLoadsEach) {
  // In a child process: 254 lanes take 254 of the platform's pooled mutexes for good.
  EXPECT_EXIT(
      {
        ThreadContext ctx{};
        ctx.lanes = 254;
        tctx_bind_lane(&ctx);
        AssetSystemCreateDesc d{};
        d.bare = 1;
        d.reserve_size = QN_MB(4);
        d.lane_reserve_size = QN_MB(1);
        d.commit_size = QN_KB(64);
        AssetSystem* s = asset_system_create(&d);
        std::_Exit(s->lane_count == 254 && s->loads_per_lane == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// 255 still fits the context's 8-bit lane field, so the trap comes from the system's own limit and
// not from a value that wrapped. The death test runs in a child process, which lets the remaining
// tests go on.
TEST_F(AssetSystemTest, TwoHundredFiftyFiveLanesTrap) {
  EXPECT_DEATH(
      {
        ThreadContext ctx{};
        ctx.lanes = 255;
        tctx_bind_lane(&ctx);
        AssetSystemCreateDesc d{};
        d.bare = 1;
        asset_system_create(&d);
      },
      "assert triggered: asset system: 255 lanes, at most 254");
}

// Its locks come from the platform's fixed pool of OS objects. A system made without them would
// race its own heaps on every thread, so creation stops with the reason instead.
TEST_F(AssetSystemTest, CreationStopsWhenTheOsObjectPoolIsFull) {
  // The loop takes mutexes until none are left, which empties the pool in the child process only.
  // The expected text is a regular expression, so its parentheses are escaped.
  EXPECT_DEATH(
      {
        while (os_mutex_create()) {
        }
        ThreadContext ctx{};
        ctx.lanes = 2;
        tctx_bind_lane(&ctx);
        AssetSystemCreateDesc d = small_desc();
        d.bare = 1;
        asset_system_create(&d);
      },
      "assert triggered: asset system: a lane heap lock could not be made \\(the OS object pool is full\\)");
}

// Destroy gives the pool back: more systems than the pool could hold at once come and go, and
// the one made after them still loads.
TEST_F(AssetSystemTest, SystemsMadeAndDestroyedInTurnNeverRunOutOfLocks) {
  ThreadContext ctx{};
  ctx.lanes = 4;
  // Each round makes the locks for four lanes, so a destroy that kept even one per system would
  // use up another pool object every time.
  for (int i = 0; i < 300; i++) {
    tctx_bind_lane(&ctx);
    AssetSystemCreateDesc d = small_desc();
    d.bare = 1;
    d.lane_reserve_size = QN_MB(1);
    AssetSystem* s = asset_system_create(&d);
    tctx_bind_lane(nullptr);
    ASSERT_NE(s, nullptr);
    asset_system_destroy(s);
  }
  write_file("cooked/after.qna", plain_blob("SomeBlob"));
  AssetSystem* s = create(4);
  AssetHandle h = request(s, "after.qna");
  settle(s);
  EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_READY);
}

TEST_F(AssetSystemTest, HttpBaseMustBeHttpsOrLoopback) {
  struct Case {
    const char* base;
    bool accepted;
  } cases[] = {
      {"https://cdn.example.com/game/", true}, {"http://127.0.0.1:8080/", true}, {"http://localhost/", true},
      {"http://[::1]:9000/", true},           {"http://example.com/", false},   {"http://127.0.0.1.evil.com/", false},
      {"ftp://127.0.0.1/", false},            {"http://10.0.0.1/", false},
  };
  for (const Case& c : cases) {
    AssetSystemCreateDesc d = small_desc();
    d.bare = 1;
    d.http_base = c.base;
    d.http_only = 1;
    AssetSystem* s = nullptr;
    std::string log = logged([&] { s = create(1, d); });
    // A refused base does not stop creation. The system comes up without a base, http_only is
    // switched off with it, and one message is logged.
    EXPECT_EQ(s->http_base != nullptr, c.accepted) << c.base;
    EXPECT_EQ(s->http_only, c.accepted ? 1u : 0u) << c.base;
    EXPECT_EQ(count_lines(log, "refused: it must be https"), c.accepted ? 0 : 1) << c.base;
  }
  // http_only without a base stays off.
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  d.http_only = 1;
  EXPECT_EQ(create(1, d)->http_only, 0u);
}

TEST_F(AssetSystemTest, AccessorsOnStaleHandlesAnswerNothing) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  AssetSystem* s = create(1, d);
  write_file("cooked/x.qna", plain_blob("SomeBlob"));
  AssetHandle h = request(s, "x.qna");
  step(s);
  ASSERT_TRUE(asset_is_ready(s, h));
  // The low 32 bits of a handle pick the slot and the high 32 bits must match what the slot holds
  // now. The four cases are the null handle, the right slot with an empty high half, the right
  // slot with a high half one too large, and a slot number far past the single entry made here.
  AssetHandle stale[] = {0, (u32)h, h + (1ull << 32), (h & 0xFFFFFFFF00000000ull) | 5000u};
  for (AssetHandle x : stale) {
    EXPECT_EQ(asset_get_state(s, x), ASSET_STATE_NONE);
    EXPECT_EQ(asset_get_data(s, x), nullptr);
    EXPECT_EQ(asset_get_entry(s, x), nullptr);
    EXPECT_EQ(asset_get_path(s, x), nullptr);
    EXPECT_EQ(asset_get_revision(s, x), 0u);
  }
  // A live entry that has loaded once also has revision 0, the same answer a stale handle gets, so
  // the revision cannot be used to tell whether a handle is valid.
  EXPECT_EQ(asset_get_revision(s, h), 0u);
  asset_release(s, h);
  EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_NONE);
  EXPECT_EQ(asset_get_data(s, h), nullptr);
  asset_release(s, h);  // harmless
}

// 1100 requests end with a capacity of 2048, the next power of two. The checks run after the last
// request, so the early handles have lived through the growth.
TEST_F(AssetSystemTest, HandleArrayGrowsAndEarlierHandlesStayValid) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  AssetSystem* s = create(1, d);
  std::vector<AssetHandle> handles;
  for (int i = 0; i < 1100; i++) handles.push_back(request(s, ("n/" + std::to_string(i) + ".bin").c_str()));
  EXPECT_EQ(s->entries.capacity, 2048u);
  for (int i = 0; i < 1100; i++) {
    EXPECT_EQ(asset_get_state(s, handles[i]), ASSET_STATE_QUEUED);
    EXPECT_EQ(std::string(asset_get_path(s, handles[i])), "cooked/n/" + std::to_string(i) + ".bin");
  }
}

TEST_F(AssetSystemTest, PathIndexFindsCollidingKeysAfterBackwardShiftDeletion) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  AssetSystem* s = create(1, d);
  // Several entries share one home slot by construction: insert keys directly with equal low bits.
  std::vector<AssetHandle> hs;
  for (int i = 0; i < 6; i++) hs.push_back(request(s, ("c/" + std::to_string(i) + ".bin").c_str()));
  // Move them all into the same probe run.
  memset(s->path_index, 0, (s->path_index_mask + 1) * sizeof(AssetPathSlot));
  // The count is reset along with the slots, because the inserts below count up again from zero.
  s->path_index_count = 0;
  for (int i = 0; i < 6; i++) {
    AssetEntry* e = asset_get_entry(s, hs[i]);
    // The keys are 0x1007, 0x2007 and so on up to 0x6007, and each gives 7 when masked with 0xFFF.
    // The hash is also stored in the entry so that its later release looks for the key that is
    // really in the index.
    e->path_hash = 0x1000u * (u32)(i + 1) + 7u;  // same home slot 7 under the 4095 mask
    asset_path_index_insert(s, e->path_hash, hs[i]);
  }
  // These releases open gaps in the middle of the run. A probe stops at the first empty slot, so
  // unless later keys move back to fill the gaps, the entries behind them could no longer be
  // found.
  asset_release(s, hs[1]);
  asset_release(s, hs[3]);
  for (int i : {0, 2, 4, 5}) {
    AssetEntry* e = asset_get_entry(s, hs[i]);
    EXPECT_EQ(asset_path_index_find(s, e->path, e->path_hash, 0), hs[i]) << i;
  }
  // Six inserts less two releases leave four.
  EXPECT_EQ(s->path_index_count, 4u);
}

}  // namespace

namespace {

// The comparison is strict, so it rules out duplicate names as well as wrong order.
TEST(AssetEngineTypes, TheTableIsSortedAndRegistered) {
  for (u32 i = 1; i < kEngineTypeCount; i++)
    EXPECT_LT(strcmp(kEngineTypeTable[i - 1]->name, kEngineTypeTable[i]->name), 0) << kEngineTypeTable[i]->name;
  for (const char* name : {"AssetCatalogBlob", "SceneBlobAsset", "TerrainGrassLodBlob", "FontStyleEntry",
                           "AnimationBlobAsset", "ClothAuthoringBlobAsset", "ExpressionSetBlobAsset",
                           "IkRigBlobAsset", "RagdollBlobAsset", "LipSyncProfileBlobAsset", "PrefabBlobAsset",
                           "NnGraphBlobAsset", "SgGraph", "SgNodeLib", "GpuPipelineCacheBlob",
                           "SplashImageBlobAsset"}) {
    // Looks up by hash, then compares the name, so a different type that landed on the same hash
    // would not pass.
    const TypeDesc* t = type_table_get_by_typehash(fnv1a32(name));
    ASSERT_NE(t, nullptr) << name;
    EXPECT_STREQ(t->name, name);
  }
  // The loaders' shared state starts once and ends once; a second start-up starts it again.
  asset_loaders_init();
  asset_loaders_init();
  asset_loaders_shutdown();
  asset_loaders_shutdown();
  asset_loaders_init();
  asset_loaders_shutdown();
}

TEST_F(AssetSystemTest, LookupByPathFindsOnlyReadyEntries) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  AssetSystem* s = create(1, d);
  write_file("cooked/ui/icon.qna", plain_blob("SomeBlob"));
  AssetHandle h = request(s, "ui/icon.png");
  // The entry exists but is still queued, and lookup by path treats that as not found: it returns
  // 0 and logs the path as the caller wrote it, not the cooked name.
  std::string log = logged([&] { EXPECT_EQ(asset_get_handle_by_path(s, "ui/icon.png"), 0u); });
  EXPECT_EQ(count_lines(log, "asset_get_handle_by_path: not found: ui/icon.png"), 1);
  EXPECT_EQ(asset_get_data_by_path(s, "ui/icon.png"), nullptr);
  step(s);
  EXPECT_EQ(asset_get_handle_by_path(s, "ui/icon.png"), h);
  // Lookup maps its argument the way a request does. The leading slash is dropped and .png becomes
  // .qna, so both spellings reach the same entry.
  EXPECT_EQ(asset_get_handle_by_path(s, "/ui/icon.png"), h);
  EXPECT_EQ(asset_get_data_by_path(s, "ui/icon.png"), asset_get_data(s, h));
}

}  // namespace
