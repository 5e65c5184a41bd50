// The asset step: lane loads, zstd, header and layout checks with their messages, dependencies,
// the ready step's failure rules, cycles and releases during loading.
#include <random>

#include "asset_test_support.h"

namespace {

using AssetLoadTest = AssetFixture;

std::vector<u8> scene_with(const std::vector<std::string>& chunks) {
  BlobWriter w(sizeof(SceneBlobAsset));
  u32 items = w.array(offsetof(SceneBlobAsset, chunks), "SceneChunkRef", 52, (u32)chunks.size(), 4);
  for (u32 i = 0; i < chunks.size(); i++) w.ref(items + i * 52 + 4, chunks[i].c_str());
  return w.finish("SceneBlobAsset");
}

TEST_F(AssetLoadTest, OneStepOnEightLanesReadiesFiveHundredBlobsWithDependencies) {
  AssetSystem* s = create(8);
  std::mt19937 rng(7);
  for (int i = 0; i < 200; i++) write_file("cooked/dep/" + std::to_string(i) + ".qna", plain_blob("DepBlob", 8 + i % 64));
  std::vector<std::vector<std::string>> deps(500);
  for (int i = 0; i < 500; i++) {
    int n = (int)(rng() % 4);
    for (int d = 0; d < n; d++) deps[i].push_back("dep/" + std::to_string(rng() % 200) + ".qna");
    std::vector<u8> blob = plain_blob("EntityChunkBlobAsset", 32 + i % 100, deps[i]);
    // Entity chunks are stored compressed.
    write_file("cooked/chunk/" + std::to_string(i) + ".qna.zst", zstd_compress(blob));
  }
  std::vector<AssetHandle> handles;
  for (int i = 0; i < 500; i++)
    handles.push_back(request(s, ("chunk/" + std::to_string(i) + ".qna").c_str(), "EntityChunkBlobAsset"));
  step(s);
  for (int i = 0; i < 500; i++) {
    ASSERT_EQ(asset_get_state(s, handles[i]), ASSET_STATE_READY) << i;
    AssetEntry* e = asset_get_entry(s, handles[i]);
    ASSERT_EQ(e->dependency_count, deps[i].size());
    for (u32 d = 0; d < e->dependency_count; d++) {
      EXPECT_TRUE(asset_is_ready(s, e->dependencies[d]));
      EXPECT_EQ("cooked/" + deps[i][d], asset_get_path(s, e->dependencies[d]));
    }
  }
  EXPECT_EQ(asset_pending_work(s), 0u);
  EXPECT_EQ(s->loads_in_flight, 0);
  for (u32 l = 0; l < s->lane_count; l++) EXPECT_EQ(s->lanes[l].slots_used, 0u);
}

TEST_F(AssetLoadTest, DamagedBlobsFailWithTheirErrorLine) {
  u64 magic;
  memcpy(&magic, BLOB_ASSET_MAGIC, 8);
  std::vector<u8> good = plain_blob("SomeBlob", 8);
  std::vector<u8> bad_magic = good;
  bad_magic[1] = 'X';
  u64 bad_magic_value;
  memcpy(&bad_magic_value, bad_magic.data(), 8);
  std::vector<u8> v22 = good;
  v22[24] = 22;
  std::vector<u8> sized = good;
  sized[8] = 200;
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    const char* type;
    std::string line;
  } cases[] = {
      {"short", std::vector<u8>(10, 1), nullptr,
       "invalid asset: cooked/e/short.qna. buffer len (10)< sizeof(BlobAssetHeader) (56)"},
      {"magic", bad_magic, nullptr,
       "invalid asset: cooked/e/magic.qna. magic mismatch. got " + std::to_string(bad_magic_value) + " expected " +
           std::to_string(magic)},
      {"v22", v22, nullptr, "invalid asset: cooked/e/v22.qna. version mismatch. got 22 expected 23"},
      {"sized", sized, nullptr, "invalid asset: cooked/e/sized.qna. size mismatch. got 200 expected 64"},
      {"nosize", zstd_compress(good, false), "PrefabBlobAsset", "asset cooked/e/nosize.qna: zstd frame without a content size"},
      {"junkzst", std::vector<u8>{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x40, 1, 2, 3}, "PrefabBlobAsset",
       "zstd decode failed for asset: cooked/e/junkzst.qna"},
  };
  AssetSystem* s = create(2);
  for (const Case& c : cases) {
    std::string path = std::string("cooked/e/") + c.name + ".qna";
    write_file(c.type ? path + ".zst" : path, c.bytes);
  }
  std::vector<AssetHandle> handles;
  for (const Case& c : cases) handles.push_back(request(s, (std::string("e/") + c.name + ".qna").c_str(), c.type));
  std::string log = logged([&] { step(s); });
  for (size_t i = 0; i < handles.size(); i++) {
    EXPECT_EQ(asset_get_state(s, handles[i]), ASSET_STATE_FAILED) << cases[i].name;
    EXPECT_EQ(count_lines(log, cases[i].line), 1) << cases[i].line << "\n" << log;
  }
  EXPECT_EQ(count_lines(log, "ERROR"), (int)handles.size()) << log;
  EXPECT_EQ(s->bytes_resident, 0u);
}

TEST_F(AssetLoadTest, CompressedTypesReadTheZstName) {
  AssetSystem* s = create(1);
  std::vector<u8> blob = plain_blob("PrefabBlobAsset", 24);
  write_file("cooked/p.qna.zst", zstd_compress(blob));
  write_file("cooked/p.qna", plain_blob("OtherBlob", 8));
  AssetHandle typed = request(s, "p.qna", "PrefabBlobAsset");
  EXPECT_EQ(asset_get_entry(s, typed)->compressed, 1u);
  step(s);
  ASSERT_TRUE(asset_is_ready(s, typed));
  EXPECT_EQ(memcmp(asset_get_data(s, typed), blob.data(), blob.size()), 0);
  // Under assets/ the compressed file still lives under cooked/.
  write_file("cooked/q.qna.zst", zstd_compress(blob));
  write_text("assets/q.qna", "source");
  AssetHandle from_assets = request(s, "assets/q.qna", "PrefabBlobAsset");
  step(s);
  EXPECT_TRUE(asset_is_ready(s, from_assets));
}

TEST_F(AssetLoadTest, UnregisteredTypesAreReadyWithTheirBytes) {
  AssetSystem* s = create(1);
  write_file("cooked/u.qna", plain_blob("NobodyKnowsMe", 16));
  AssetHandle h = request(s, "u.qna");
  step(s);
  ASSERT_TRUE(asset_is_ready(s, h));
  EXPECT_EQ(asset_get_data(s, h), asset_get_entry(s, h)->bytes);
  EXPECT_EQ(asset_get_entry(s, h)->owner, 1u);
}

TEST_F(AssetLoadTest, AMissingDependencyFailsItsParentOnceLoadingIsIdle) {
  AssetSystem* s = create(2);
  write_file("cooked/s.qna", scene_with({"ch/a.qna", "ch/b.qna", "ch/c.qna"}));
  for (const char* c : {"cooked/ch/a.qna.zst", "cooked/ch/c.qna.zst"})
    write_file(c, zstd_compress(plain_blob("EntityChunkBlobAsset", 8)));
  AssetHandle h = request(s, "s.qna", "SceneBlobAsset");
  std::string log = logged([&] { settle(s); });
  EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_FAILED);
  EXPECT_EQ(count_lines(log, "dependency failed for asset 'cooked/s.qna' (type='SceneBlobAsset', 2/3 deps ready): "
                             "dep[1]='cooked/ch/b.qna' (type='<unknown>')"),
            1)
      << log;
  EXPECT_EQ(count_lines(log, "dependency failed"), 1);
  EXPECT_EQ(asset_pending_work(s), 0u);
}

TEST_F(AssetLoadTest, ADependencyCycleFailsInsteadOfHanging) {
  AssetSystem* s = create(2);
  write_file("cooked/a.qna", plain_blob("EntityChunkBlobAsset", 8, {"b.qna"}));
  write_file("cooked/b.qna", plain_blob("EntityChunkBlobAsset", 8, {"a.qna"}));
  write_file("cooked/c.qna", plain_blob("EntityChunkBlobAsset", 8, {"a.qna"}));
  AssetHandle a = request(s, "a.qna");
  AssetHandle c = request(s, "c.qna");
  std::string log = logged([&] { settle(s); });
  EXPECT_EQ(asset_get_state(s, a), ASSET_STATE_FAILED);
  EXPECT_EQ(asset_get_state(s, c), ASSET_STATE_FAILED);
  EXPECT_EQ(asset_pending_work(s), 0u);
  EXPECT_EQ(count_lines(log, "dependency cycle for asset 'cooked/a.qna'"), 1) << log;
  EXPECT_EQ(count_lines(log, "dependency cycle for asset 'cooked/b.qna'"), 1) << log;
  EXPECT_EQ(count_lines(log, "dependency cycle for asset 'cooked/c.qna'"), 1) << log;
}

TEST_F(AssetLoadTest, PathsLeavingTheInstallFolderAreNeverRead) {
  AssetSystem* s = create(1);
  // A file outside the install folder that a traversal would reach.
  std::string outside = dir.path + "_outside.qna";
  write_file(outside, plain_blob("SomeBlob"));
  std::string rel = "../" + std::filesystem::path(outside).filename().string();
  write_file("cooked/parent.qna", plain_blob("EntityChunkBlobAsset", 8, {"cooked/" + rel}));
  AssetHandle direct = request(s, ("cooked/" + rel).c_str());
  AssetHandle parent = request(s, "parent.qna");
  std::string log = logged([&] { settle(s); });
  EXPECT_EQ(asset_get_state(s, direct), ASSET_STATE_FAILED);
  EXPECT_EQ(asset_get_state(s, parent), ASSET_STATE_FAILED);
  EXPECT_EQ(count_lines(log, "refused, the path leaves the install folder"), 1) << log;  // one entry, shared
  EXPECT_EQ(count_lines(log, "file read error"), 1) << log;                              // only the catalog
  std::filesystem::remove(outside);
}

TEST_F(AssetLoadTest, BadOffsetsInARegisteredTypeAreRefusedBeforeAnyRoutine) {
  AssetSystem* s = create(1);
  std::vector<u8> scene = scene_with({"ch/a.qna"});
  ((SceneBlobAsset*)scene.data())->chunks.offset = -100000;
  write_file("cooked/bad.qna", scene);
  std::vector<u8> sizes = scene_with({"ch/a.qna"});
  ((SceneBlobAsset*)sizes.data())->chunks.type_size = 40;  // would trip the array assertion
  write_file("cooked/bad2.qna", sizes);
  AssetHandle h = request(s, "bad.qna"), h2 = request(s, "bad2.qna");
  std::string log = logged([&] { step(s); });
  EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_FAILED);
  EXPECT_EQ(asset_get_state(s, h2), ASSET_STATE_FAILED);
  EXPECT_EQ(count_lines(log, "ERROR"), 2) << log;
}

// A routine that writes over a link its layout checked (here the chunk array's offset) makes
// the blob fail with one line, whether the fixup or the dependency routine wrote it.
void* fixup_moving_a_link(const AssetFixupArgs* args) {
  ((SceneBlobAsset*)args->bytes)->chunks.offset = 1 << 30;
  return args->bytes;
}
AssetDependencyList* deps_moving_a_link(AssetDependencyList* out, const void* bytes, u32, u32, Allocator*) {
  ((SceneBlobAsset*)bytes)->chunks.offset = -(1 << 30);
  return out;
}

TEST_F(AssetLoadTest, ARoutineThatMovesACheckedLinkFailsItsBlob) {
  struct Case {
    AssetFixupFn fixup;
    AssetDependenciesFn deps;
    const char* routine;
  };
  for (const Case& c : {Case{fixup_moving_a_link, nullptr, "(after its fixup, which wrote over a link)"},
                        Case{asset_fixup_plain, deps_moving_a_link,
                             "(after its dependency routine, which wrote over a link)"}}) {
    AssetSystem* s = create(1);
    ASSERT_TRUE(asset_set_type_routines(s, fnv1a32("SceneBlobAsset"), c.fixup, c.deps));
    write_file("cooked/moved.qna", scene_with({"ch/a.qna"}));
    AssetHandle h = request(s, "moved.qna");
    std::string log = logged([&] { settle(s); });
    EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_FAILED);
    EXPECT_EQ(count_lines(log, "blob: cooked/moved.qna " + std::string(c.routine) + ": array 'chunks'"), 1) << log;
    EXPECT_EQ(count_lines(log, "ERROR"), 1) << log;
    asset_release(s, h);
  }
}

TEST_F(AssetLoadTest, ReleasesDuringLoadingLeakNothing) {
  AssetSystem* s = create(4);
  std::vector<u8> big(QN_MB(4), 7);
  write_file("cooked/big.bin", big);
  for (int i = 0; i < 40; i++) write_file("cooked/f/" + std::to_string(i) + ".qna", plain_blob("SomeBlob", 4096));
  for (int round = 0; round < 3; round++) {
    AssetHandle h = request(s, "big.bin", nullptr, nullptr, nullptr, 0, 1);
    std::vector<AssetHandle> others;
    for (int i = 0; i < 40; i++) others.push_back(request(s, ("f/" + std::to_string(i) + ".qna").c_str()));
    std::atomic<bool> stop{false};
    std::thread releaser([&] {
      while (!stop && asset_get_state(s, h) == ASSET_STATE_QUEUED) std::this_thread::yield();
      asset_release(s, h);
    });
    step(s);
    stop = true;
    releaser.join();
    EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_NONE);
    for (AssetHandle o : others) asset_release(s, o);
  }
  u64 used = 0;
  for (u32 l = 0; l < s->lane_count; l++) used += s->lanes[l].file_heap->used;
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(s->bytes_resident, 0u);
  EXPECT_EQ(asset_pending_work(s), 0u);
}

// A slot keeps short paths in itself and longer ones in its lane's heap; either kind loads on
// every lane count (another lane may finish the read) and gives all its memory back.
TEST_F(AssetLoadTest, LongAndShortPathsLoadAndLeaveTheLaneHeapsEmpty) {
  const std::string deep = "cooked/" + std::string(ASSET_SLOT_INLINE_PATH, 'd') + "/";
  const int n = 120;
  auto name = [&](int i) { return (i % 2 ? deep.substr(strlen("cooked/")) : std::string("s/")) + std::to_string(i) + ".qna"; };
  for (int i = 0; i < n; i++) {
    std::string file = "cooked/" + name(i);
    if (i % 3 == 0) write_file(file + ".zst", zstd_compress(plain_blob("EntityChunkBlobAsset", 64 + i * 31 % 3000)));
    else write_file(file, plain_blob("SomeBlob", 16 + i * 53 % 5000));
  }
  for (u32 lanes : {1u, 4u, 8u}) {
    AssetSystem* s = create(lanes);
    std::vector<AssetHandle> handles;
    for (int i = 0; i < n; i++)
      handles.push_back(request(s, name(i).c_str(), i % 3 == 0 ? "EntityChunkBlobAsset" : nullptr));
    step(s);
    for (int i = 0; i < n; i++) {
      ASSERT_TRUE(asset_is_ready(s, handles[i])) << lanes << " lanes, " << name(i);
      EXPECT_EQ("cooked/" + name(i), asset_get_path(s, handles[i]));
      // A read's bytes are in the heap of whichever lane ran it: the entry names that heap.
      AssetEntry* e = asset_get_entry(s, handles[i]);
      EXPECT_EQ(asset_lane_of(s, e->bytes) + 1, (u32)e->owner) << lanes << " lanes, " << name(i);
    }
    for (AssetHandle h : handles) asset_release(s, h);
    for (u32 l = 0; l < s->lane_count; l++) EXPECT_EQ(s->lanes[l].file_heap->used, 0u) << lanes << " lanes";
  }
}

// The lanes that come to the step first start the loads of every asset lane, the late lane's
// too, while they wait for it: the late one here is the main thread (which adds the step's tasks)
// or another lane. More files than slots, so the tasks take the rest after the lanes meet; every
// file loads in that step, and nothing stays in a slot, in flight or in a heap.
TEST_F(AssetLoadTest, LanesThatComeEarlyStartEveryLanesLoadsWhileTheyWaitForALateOne) {
  const u32 lane_count = 4;
  const int n = 300;
  auto name = [](int i) { return "e/" + std::to_string(i) + ".qna"; };
  for (int i = 0; i < n; i++) {
    std::string file = "cooked/" + name(i);
    if (i % 4 == 0) write_file(file + ".zst", zstd_compress(plain_blob("EntityChunkBlobAsset", 64 + i * 37 % 4000)));
    else write_file(file, plain_blob("SomeBlob", 16 + i * 53 % 3000));
  }
  for (u32 late : {0u, 2u}) {
    SCOPED_TRACE("late lane " + std::to_string(late));
    AssetSystem* s = create(lane_count);
    std::vector<AssetHandle> handles;
    for (int i = 0; i < n; i++)
      handles.push_back(request(s, name(i).c_str(), i % 4 == 0 ? "EntityChunkBlobAsset" : nullptr));
    auto queued = [&] {
      asset_system_lock(s);
      u32 q = asset_queue_count(s);
      asset_system_unlock(s);
      return q;
    };
    // The requests, and the catalog the system asked for when it was made.
    const u32 all_slots = lane_count * s->loads_per_lane, before = queued();
    ASSERT_GT(before, all_slots);
    u32 left_when_late_came = 0;
    {
      StepDeadline deadline("an asset step with a late lane");
      lanes->run([&](u32 lane) {
        if (lane == late) {
          // Until the others have filled every lane's slots. A step that does not start them
          // before the late lane comes never gets there: the step's deadline reports it.
          while (queued() > before - all_slots) std::this_thread::yield();
          left_when_late_came = queued();
        }
        asset_update(s);
      });
    }
    EXPECT_EQ(left_when_late_came, before - all_slots);
    for (int i = 0; i < n; i++) {
      ASSERT_TRUE(asset_is_ready(s, handles[i])) << name(i);
      AssetEntry* e = asset_get_entry(s, handles[i]);
      EXPECT_EQ(asset_lane_of(s, e->bytes) + 1, (u32)e->owner) << name(i);
    }
    EXPECT_EQ(s->loads_in_flight, 0);
    EXPECT_EQ(asset_pending_work(s), 0u);
    for (u32 l = 0; l < s->lane_count; l++) EXPECT_EQ(s->lanes[l].slots_used, 0u);
    for (AssetHandle h : handles) asset_release(s, h);
    for (u32 l = 0; l < s->lane_count; l++) EXPECT_EQ(s->lanes[l].file_heap->used, 0u);
  }
}

// Compressed bytes wait for their decode in a buffer each lane reuses; a file too large for it
// goes through the lane heaps instead. Either way the decoded bytes are exact, nothing stays
// out of the buffer after the step, and the heaps are empty once the assets are released.
TEST_F(AssetLoadTest, CompressedBytesOfEverySizeDecodeExactlyAndLeaveNothingBehind) {
  std::mt19937 rng(11);
  std::vector<std::vector<u8>> blobs;
  for (u32 i = 0; i < 24; i++) {
    // Random payloads do not compress: the largest frame is bigger than a lane's buffer.
    u32 payload = i == 5 ? ASSET_LANE_STAGING_SIZE + 4096 : 200 + i * 1500;
    std::vector<u8> b = plain_blob("PrefabBlobAsset", payload);
    for (size_t k = 56; k < b.size(); k++) b[k] = (u8)rng();
    write_file("cooked/z/" + std::to_string(i) + ".qna.zst", zstd_compress(b));
    blobs.push_back(b);
  }
  ASSERT_GT(zstd_compress(blobs[5]).size(), (size_t)ASSET_LANE_STAGING_SIZE);
  for (u32 lanes : {1u, 4u}) {
    AssetSystem* s = create(lanes);
    for (int frame = 0; frame < 2; frame++) {
      std::vector<AssetHandle> handles;
      for (size_t i = 0; i < blobs.size(); i++)
        handles.push_back(request(s, ("z/" + std::to_string(i) + ".qna").c_str(), "PrefabBlobAsset"));
      step(s);
      for (size_t i = 0; i < blobs.size(); i++) {
        ASSERT_TRUE(asset_is_ready(s, handles[i])) << lanes << " lanes, blob " << i;
        AssetEntry* e = asset_get_entry(s, handles[i]);
        ASSERT_EQ(e->size, blobs[i].size());
        EXPECT_EQ(memcmp(e->bytes, blobs[i].data(), e->size), 0) << lanes << " lanes, blob " << i;
      }
      for (u32 l = 0; l < s->lane_count; l++) EXPECT_EQ(s->lanes[l].staging_word >> 32, 0u) << lanes << " lanes";
      for (AssetHandle h : handles) asset_release(s, h);
      for (u32 l = 0; l < s->lane_count; l++) EXPECT_EQ(s->lanes[l].file_heap->used, 0u) << lanes << " lanes";
    }
  }
}

std::vector<int>* g_readied;
void note_readied(const AssetReadyEvent* ev) { g_readied->push_back((int)(intptr_t)ev->user); }

// The order in which one frame's requests become ready depends on what was requested, never on
// how many lanes loaded it or which read came back first: plain and compressed blobs, two
// priorities, parents waiting for requested and unrequested dependencies.
TEST_F(AssetLoadTest, ReadinessOrderIsTheSameOnEveryLaneCount) {
  const int n = 240;
  for (int i = 0; i < 40; i++) write_file("cooked/leaf/" + std::to_string(i) + ".qna", plain_blob("LeafBlob", 8 + i));
  for (int i = 0; i < n; i++) {
    std::string name = "cooked/r/" + std::to_string(i) + ".qna";
    if (i % 5 == 0) {
      std::vector<std::string> deps = {"leaf/" + std::to_string(i % 40) + ".qna", "r/" + std::to_string((i + 7) % n) + ".qna"};
      write_file(name + ".zst", zstd_compress(plain_blob("EntityChunkBlobAsset", 64 + i * 37 % 4000, deps)));
    } else {
      write_file(name, plain_blob("SomeBlob", 16 + i * 53 % 9000));
    }
  }
  std::vector<int> first;
  // The lanes run the reads themselves on every count, with a reader beside them; last, lanes
  // that fill every processor the step may use.
  struct Run {
    u32 lanes, processors;  // processors 0: all the process has
  };
  for (Run run : {Run{1, 0}, Run{2, 0}, Run{4, 0}, Run{8, 0}, Run{4, 2}, Run{8, 2}}) {
    u32 lanes = run.lanes;
    u32 have = run.processors ? limit_processors(run.processors) : os_thread_processor_count();
    AssetSystem* s = create(lanes);
    std::vector<int> readied;
    g_readied = &readied;
    std::vector<AssetHandle> handles;
    for (int i = 0; i < n; i++)
      handles.push_back(request(s, ("r/" + std::to_string(i) + ".qna").c_str(),
                                i % 5 == 0 ? "EntityChunkBlobAsset" : nullptr, note_readied, (void*)(intptr_t)i,
                                i % 3 == 0 ? 5 : 0));
    step(s);
    EXPECT_EQ(s->lanes_run_reads, 1u) << lanes << " lanes";
    for (AssetHandle h : handles) ASSERT_TRUE(asset_is_ready(s, h)) << lanes << " lanes";
    ASSERT_EQ(readied.size(), (size_t)n);
    if (first.empty()) first = readied;
    else EXPECT_EQ(readied, first) << lanes << " lanes on " << have << " processors";
  }
}

}  // namespace
