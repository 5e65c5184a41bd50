// Requests, references, the priority queue, callbacks and release.
#include "asset_test_support.h"

namespace {

using AssetRequestTest = AssetFixture;

// The test passes a pointer to one of these as the request's user value, so it must stay alive
// until the callback has run or the entry is gone. thread holds the caller of the latest callback
// only.
struct Calls {
  std::vector<std::string> order;
  std::thread::id thread;
  int count = 0;
};
void on_ready_record(const AssetReadyEvent* ev) {
  Calls* c = (Calls*)ev->user;
  c->count++;
  c->thread = std::this_thread::get_id();
  c->order.push_back(std::to_string(ev->size));
}

TEST_F(AssetRequestTest, TheSamePathGivesOneEntryLoadedOnce) {
  AssetSystem* s = create(2);
  std::vector<u8> blob = plain_blob("SomeBlob", 40);
  write_file("cooked/m/a.qna", blob);
  AssetHandle h1 = request(s, "m/a.qna", "SomeBlob");
  AssetHandle h2 = request(s, "m/a.qna", "OtherBlob");  // the type name is not part of the identity
  // The final argument asks for the raw file, and unlike the type name it is part of the identity.
  // The same path therefore gives a second entry with its own reference count and its own load.
  AssetHandle raw = request(s, "m/a.qna", nullptr, nullptr, nullptr, 0, 1);
  EXPECT_EQ(h1, h2);
  EXPECT_NE(h1, raw);
  EXPECT_EQ(asset_get_entry(s, h1)->ref_count, 2u);
  // The first request's type name stays on the entry; the later OtherBlob request adds a reference
  // but does not overwrite it.
  EXPECT_EQ(asset_get_entry(s, h1)->type_hash, fnv1a32("SomeBlob"));
  step(s);
  EXPECT_TRUE(asset_is_ready(s, h1));
  EXPECT_TRUE(asset_is_ready(s, raw));
  EXPECT_EQ(s->bytes_loaded_total, 2 * blob.size());  // once typed, once raw
  EXPECT_EQ(asset_get_entry(s, h1)->type_hash, (u64)fnv1a32("SomeBlob"));
  EXPECT_EQ(memcmp(asset_get_data(s, h1), blob.data(), blob.size()), 0);
  // Two ready entries now share this path, and lookup by path answers with the typed one, not the
  // raw one.
  EXPECT_EQ(asset_get_handle_by_path(s, "m/a.qna"), h1);
  EXPECT_EQ(asset_get_data_by_path(s, "m/a.qna"), asset_get_data(s, h1));
}

// No step runs here, so every entry stays queued until the test pops it. The system is bare, which
// keeps the catalog out of the queue; the expected order holds just these four handles.
TEST_F(AssetRequestTest, QueueOrderFollowsPriorityThenRequestOrder) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  AssetSystem* s = create(1, d);
  AssetHandle y = request(s, "y.bin");
  AssetHandle z = request(s, "z.bin");
  AssetHandle x = request(s, "x.bin");
  AssetHandle w = request(s, "w.bin", nullptr, nullptr, nullptr, 5);
  // Give x a queued dependency y; raising x raises y with it.
  AssetEntry* ex = asset_get_entry(s, x);
  ex->dependencies = (AssetHandle*)s->allocator.alloc(s->allocator.context, sizeof(AssetHandle), 16, 1);
  ex->dependencies[0] = y;
  ex->dependency_count = 1;
  // The repeated request returns the same handle and lifts x from 0 to 10, taking y along. Both
  // then pass w at 5, and z at 0 comes last. x is popped before y although y was requested
  // earlier.
  EXPECT_EQ(request(s, "x.bin", nullptr, nullptr, nullptr, 10), x);
  std::vector<AssetHandle> order;
  // The test plays the part of a loading lane: it pops under the system lock and marks each handle
  // as loading before the next pop, so a taken entry no longer counts as queued. A handle of 0
  // means the queue is empty.
  asset_system_lock(s);
  for (AssetHandle h; (h = asset_queue_pop(s, nullptr));) {
    order.push_back(h);
    asset_get_entry(s, h)->state = ASSET_STATE_LOADING;
  }
  asset_system_unlock(s);
  EXPECT_EQ(order, (std::vector<AssetHandle>{x, y, w, z}));
}

// Runs of equal priorities, rising and falling priorities and pops between pushes, past the
// queue's first capacity: every pop gives the highest priority, the earliest request among equals.
TEST_F(AssetRequestTest, QueueOrderHoldsForMixedPushesAndPops) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  AssetSystem* s = create(1, d);
  // One row of the reference model. order is a running number that breaks ties between equal
  // priorities.
  struct Item {
    i32 priority;
    u32 order;
    AssetHandle handle;
  };
  std::vector<Item> model;
  std::vector<AssetHandle> got, expected;
  u32 made = 0;
  // Each push uses a fresh path built from the counter. A repeated path would return an existing
  // entry and raise it instead of adding one, and the model would drift from the queue.
  auto push = [&](i32 priority) {
    std::string path = "q/" + std::to_string(made) + ".bin";
    AssetHandle h = request(s, path.c_str(), nullptr, nullptr, nullptr, priority);
    model.push_back({priority, made++, h});
  };
  // Pops up to n from the real queue, then the same number from the model, where a plain linear
  // scan finds the best item. Asking for more than is left is fine: the queue side stops at handle
  // 0 and the model side when it is empty.
  auto pop = [&](u32 n) {
    asset_system_lock(s);
    for (u32 i = 0; i < n; i++) {
      AssetHandle h = asset_queue_pop(s, nullptr);
      if (!h) break;
      got.push_back(h);
      asset_get_entry(s, h)->state = ASSET_STATE_LOADING;
    }
    asset_system_unlock(s);
    for (u32 i = 0; i < n && !model.empty(); i++) {
      auto best = model.begin();
      for (auto it = model.begin(); it != model.end(); ++it)
        if (it->priority > best->priority || (it->priority == best->priority && it->order < best->order)) best = it;
      expected.push_back(best->handle);
      model.erase(best);
    }
  };
  const i32 pattern[] = {0, 0, 0, 2, 2, 1, 1, 1, 3, 0, 0, 2};
  // 240 pushes in runs of 20 go through the 12 priorities exactly once. That gives 20 items at
  // priority 3 and 60 at priority 2, so the following pop of 70 takes all the 3s and the first 50
  // of the 2s.
  for (u32 i = 0; i < 240; i++) push(pattern[(i / 20) % 12]);
  pop(70);
  // Runs of 7 and the minus one shift the priorities to -1 through 2, so negative values are
  // covered. The next pop of 30 must take the 10 older 2s still waiting before 20 of the 21 new
  // ones.
  for (u32 i = 0; i < 300; i++) push(pattern[(i / 7) % 12] - 1);
  pop(30);
  for (u32 i = 0; i < 100; i++) push(0);
  // 640 pushes less the 100 already popped leave 540, so this drains the queue.
  pop(1000);
  EXPECT_EQ(got.size(), 640u);
  EXPECT_EQ(got, expected);
}

TEST_F(AssetRequestTest, CallbacksRunOnceReadyAndNeverForFailures) {
  AssetSystem* s = create(2);
  write_file("cooked/a.qna", plain_blob("SomeBlob", 8));
  // One record per request, so a callback delivered to the wrong request, or twice, shows up in
  // its count.
  Calls first, late, failed, failed_late;
  AssetHandle h = request(s, "a.qna", nullptr, on_ready_record, &first);
  AssetHandle bad = request(s, "missing.qna", nullptr, on_ready_record, &failed);
  EXPECT_EQ(first.count, 0);
  step(s);
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(asset_get_state(s, bad), ASSET_STATE_FAILED);
  // Already ready: the callback runs before the request returns, on the requesting thread.
  request(s, "a.qna", nullptr, on_ready_record, &late);
  EXPECT_EQ(late.count, 1);
  EXPECT_EQ(late.thread, std::this_thread::get_id());
  EXPECT_EQ(late.order[0], "64");
  // Requesting a path that has already failed calls nothing back, neither at once nor after
  // another step. Code that waits on the callback alone would not learn of the failure and has to
  // look at the state.
  request(s, "missing.qna", nullptr, on_ready_record, &failed_late);
  step(s);
  EXPECT_EQ(failed.count, 0);
  EXPECT_EQ(failed_late.count, 0);
  EXPECT_EQ(asset_get_entry(s, h)->ref_count, 2u);
}

struct Unloads {
  std::vector<AssetHandle> handles;
  std::vector<u64> resident_at_call;
  AssetSystem* s;
};
// Looks the entry up from inside the unloader, which shows whether it can still be reached at that
// moment.
void record_unload(AssetSystem* s, AssetHandle h, void* user) {
  Unloads* u = (Unloads*)user;
  u->handles.push_back(h);
  u->resident_at_call.push_back(asset_get_entry(s, h) ? 1 : 0);
}

// Builds a scene whose chunk records are 52 bytes apart, with the flags at the start of each and
// the chunk reference 4 bytes in. The second record's reference is therefore at items + 56. The
// string of each pair is the path the scene depends on.
std::vector<u8> scene_blob(const std::vector<std::pair<u32, std::string>>& chunks) {
  BlobWriter w(sizeof(SceneBlobAsset));
  u32 items = w.array(offsetof(SceneBlobAsset, chunks), "SceneChunkRef", 52, (u32)chunks.size(), 4);
  for (u32 i = 0; i < chunks.size(); i++) {
    w.at<SceneChunkRef>(items + i * 52)->flags = chunks[i].first;
    w.ref(items + i * 52 + 4, chunks[i].second.c_str());
  }
  return w.finish("SceneBlobAsset");
}

TEST_F(AssetRequestTest, TheLastReleaseUnloadsAndReleasesDependencies) {
  AssetSystem* s = create(2);
  Unloads scenes, chunks;
  asset_register_unloader(s, fnv1a32("SceneBlobAsset"), record_unload, &scenes);
  asset_register_unloader(s, fnv1a32("EntityChunkBlobAsset"), record_unload, &chunks);
  write_file("cooked/s.qna", scene_blob({{0, "c/one.qna"}, {0, "c/two.qna"}}));
  // Only the .zst files exist, while the scene names the chunks without that suffix, so loading
  // them also covers the fallback to the compressed name.
  for (const char* c : {"cooked/c/one.qna.zst", "cooked/c/two.qna.zst"})
    write_file(c, zstd_compress(plain_blob("EntityChunkBlobAsset", 16)));
  AssetHandle scene = request(s, "s.qna", "SceneBlobAsset");
  request(s, "s.qna");
  step(s);
  ASSERT_TRUE(asset_is_ready(s, scene));
  AssetEntry* e = asset_get_entry(s, scene);
  ASSERT_EQ(e->dependency_count, 2u);
  // The dependency handles are copied out now because the entry that holds them is gone after the
  // last release.
  AssetHandle c1 = e->dependencies[0], c2 = e->dependencies[1];
  EXPECT_TRUE(asset_is_ready(s, c1));
  EXPECT_GT(s->bytes_resident, 0u);
  // Two requests hold the scene, so the first release only lowers the count and no unloader runs.
  asset_release(s, scene);
  EXPECT_TRUE(asset_is_ready(s, scene));
  EXPECT_TRUE(scenes.handles.empty());
  asset_release(s, scene);
  EXPECT_EQ(scenes.handles, std::vector<AssetHandle>{scene});
  EXPECT_EQ(scenes.resident_at_call, std::vector<u64>{1});  // still there during the call
  // The scene's release also gives up its references on the chunks. Nothing else holds them, so
  // they unload in the order of the dependency list.
  EXPECT_EQ(chunks.handles, (std::vector<AssetHandle>{c1, c2}));
  for (AssetHandle h : {scene, c1, c2}) EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_NONE);
  EXPECT_EQ(s->bytes_resident, 0u);
  // Either lane may have loaded a given file, so the heaps of both are summed; a buffer left
  // behind on one of them would show here.
  EXPECT_EQ(s->lanes[0].file_heap->used + s->lanes[1].file_heap->used, 0u);
  // The path can be requested again at once.
  AssetHandle again = request(s, "s.qna", "SceneBlobAsset");
  // The old handle must stay stale, so the same path comes back under a new one.
  EXPECT_NE(again, scene);
  step(s);
  EXPECT_TRUE(asset_is_ready(s, again));
}

TEST_F(AssetRequestTest, ReleasingAQueuedEntryDropsItsCallbackUncalled) {
  AssetSystem* s = create(1);
  write_file("cooked/a.qna", plain_blob("SomeBlob"));
  Calls c;
  AssetHandle h = request(s, "a.qna", nullptr, on_ready_record, &c);
  asset_release(s, h);
  step(s);
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(asset_pending_work(s), 0u);
  EXPECT_EQ(s->bytes_resident, 0u);
}

}  // namespace

namespace {

// The event's user pointer already carries the name to record, so the list is reached through this
// global. It points at a local of the running test and must be set before any callback can run.
std::vector<std::string>* g_ready_order;
void note_ready(const AssetReadyEvent* ev) { g_ready_order->push_back((const char*)ev->user); }

TEST_F(AssetRequestTest, DependenciesAreReadyAndCalledBackBeforeTheirDependent) {
  AssetSystem* s = create(4);
  write_file("cooked/s.qna", scene_blob({{0, "c/one.qna"}, {0, "c/two.qna"}}));
  for (const char* c : {"cooked/c/one.qna.zst", "cooked/c/two.qna.zst"})
    write_file(c, zstd_compress(plain_blob("EntityChunkBlobAsset", 16)));
  std::vector<std::string> order;
  g_ready_order = &order;
  // The scene first; its chunks are the same entries the scene's dependencies resolve to.
  AssetHandle scene = request(s, "s.qna", "SceneBlobAsset", note_ready, (void*)"scene");
  AssetHandle one = request(s, "c/one.qna", "EntityChunkBlobAsset", note_ready, (void*)"one");
  AssetHandle two = request(s, "c/two.qna", "EntityChunkBlobAsset", note_ready, (void*)"two");
  step(s);
  ASSERT_TRUE(asset_is_ready(s, scene));
  ASSERT_EQ(order.size(), 3u);
  // Only the scene's place is checked. The two chunks may finish in either order.
  EXPECT_EQ(order.back(), "scene");
  AssetEntry* e = asset_get_entry(s, scene);
  EXPECT_EQ(e->dependencies[0], one);
  EXPECT_EQ(e->dependencies[1], two);
  EXPECT_EQ(asset_get_entry(s, one)->ref_count, 2u);  // the request and the scene
  // The array's offset counts from the chunks field itself, not from the start of the blob, hence
  // the offsetof in the sum.
  const SceneChunkRef* chunks =
      (const SceneChunkRef*)((const u8*)asset_get_data(s, scene) + offsetof(SceneBlobAsset, chunks) +
                             ((const SceneBlobAsset*)asset_get_data(s, scene))->chunks.offset);
  AssetHandle bound;
  // Loading writes the dependency's handle into the scene's own data, where users of the scene can
  // read it. The 8 bytes are copied out because a record with a 52-byte stride need not place them
  // on an 8-byte boundary.
  memcpy(&bound, chunks[1].chunk.handle, 8);
  EXPECT_EQ(bound, two);
}

}  // namespace
