// Damaged content through the whole load road (seeded, bounded), and requests, releases and
// accessors from several threads while the lanes run asset steps.
#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <thread>

#include "asset_test_support.h"

namespace {

using AssetFuzzTest = AssetFixture;

std::vector<std::pair<const char*, std::vector<u8>>> seeds() {
  std::vector<std::pair<const char*, std::vector<u8>>> out;
  {
    BlobWriter w(sizeof(SceneBlobAsset));
    u32 items = w.array(offsetof(SceneBlobAsset, chunks), "SceneChunkRef", 52, 3, 4);
    for (u32 i = 0; i < 3; i++) w.ref(items + i * 52 + 4, ("c/" + std::to_string(i) + ".qna").c_str());
    out.push_back({"SceneBlobAsset", w.finish("SceneBlobAsset")});
  }
  {
    BlobWriter w(sizeof(TerrainBlobAsset));
    w.ref(offsetof(TerrainBlobAsset, heightmap), "/h");
    u32 layers = w.array(offsetof(TerrainBlobAsset, layers), "TerrainLayerBlob", 76, 2, 4);
    w.ref(layers, "/a");
    w.ref(layers + 76 + 24, "/n");
    u32 grass = w.array(offsetof(TerrainBlobAsset, grass_types), "TerrainGrassTypeBlob", 116, 1, 4);
    u32 lods = w.array(grass + offsetof(TerrainGrassTypeBlob, lods), "TerrainGrassLodBlob", 72, 2, 4);
    w.ref(lods, "m.glb");
    out.push_back({"TerrainBlobAsset", w.finish("TerrainBlobAsset")});
  }
  {
    BlobWriter w(sizeof(TextureBlobAsset));
    w.ref(offsetof(TextureBlobAsset, image), "/img");
    w.at<TextureBlobAsset>(0)->format = TEX_FORMAT_RGBA8;
    out.push_back({"TextureBlobAsset", w.finish("TextureBlobAsset")});
  }
  {
    BlobWriter w(sizeof(UIFontFamilyBlobAsset));
    u32 styles = w.array(offsetof(UIFontFamilyBlobAsset, styles), "FontStyleEntry", 28, 2, 4);
    w.ref(styles + 4, "f/a.ttf");
    w.ref(styles + 32, "f/b.ttf");
    out.push_back({"UIFontFamilyBlobAsset", w.finish("UIFontFamilyBlobAsset")});
  }
  out.push_back({"EntityChunkBlobAsset", plain_blob("EntityChunkBlobAsset", 16, {"x/1.qna", "x/2.qna"})});
  out.push_back({"AssetCatalogBlob", catalog_blob({{"cooked/a.qna", "SomeBlob"}, {"cooked/b.qna", "SceneBlobAsset"}})});
  return out;
}

void mutate(std::vector<u8>& b, std::mt19937& rng) {
  u32 edits = 1 + rng() % 4;
  for (u32 e = 0; e < edits; e++) {
    u32 kind = rng() % 4;
    u32 at = rng() % b.size();
    if (kind == 0) {
      b[at] ^= (u8)(1u << (rng() % 8));
    } else if (kind == 1) {
      b[at] = (u8)rng();
    } else if (kind == 2 && at + 4 <= b.size()) {
      i32 v = (i32)(rng() % 4096) - 2048;  // an offset or size nearby
      memcpy(&b[at & ~3u], &v, 4);
    } else if (b.size() > 64) {
      b.resize(b.size() - 1 - rng() % 8);
    }
  }
  if (rng() % 3) {
    u64 size = b.size();  // keep most headers consistent so the layout check is reached
    if (b.size() >= 16) memcpy(&b[8], &size, 8);
  }
}

TEST_F(AssetFuzzTest, DamagedBlobsAndCatalogsNeverCrashTheLoadRoad) {
  std::mt19937 rng(20261217);
  auto kinds = seeds();
  for (int batch = 0; batch < 8; batch++) {
    // A damaged catalog is refused or read; either way the run goes on.
    std::vector<u8> cat = kinds.back().second;
    mutate(cat, rng);
    write_file("cooked/catalog.qna", cat);
    AssetSystem* s = create(2);
    std::vector<AssetHandle> handles;
    for (int i = 0; i < 40; i++) {
      auto& k = kinds[rng() % kinds.size()];
      std::vector<u8> b = k.second;
      mutate(b, rng);
      std::string name = "fz/" + std::to_string(batch) + "_" + std::to_string(i) + ".qna";
      bool compressed = strcmp(k.first, "EntityChunkBlobAsset") == 0;
      write_file("cooked/" + name + (compressed ? ".zst" : ""), compressed ? zstd_compress(b, rng() % 2) : b);
      handles.push_back(request(s, name.c_str(), k.first));
    }
    settle(s);
    EXPECT_EQ(asset_pending_work(s), 0u);
    for (AssetHandle h : handles) {
      AssetState st = asset_get_state(s, h);
      EXPECT_TRUE(st == ASSET_STATE_READY || st == ASSET_STATE_FAILED) << st;
    }
    if (s->catalog_ready) {
      EXPECT_EQ(asset_catalog_find(s, "cooked/zzz.qna"), -1);
    }
    for (AssetHandle h : handles) asset_release(s, h);
    asset_release(s, s->catalog_handle);  // the system is not used after this
    u64 used = 0;
    for (u32 l = 0; l < s->lane_count; l++) used += s->lanes[l].file_heap->used;
    EXPECT_EQ(used, 0u);
  }
}

// The game's own cooked blobs as seeds: the two smallest files of every blob type in the build's
// cooked tree (compressed ones unpacked), each damaged and loaded through the whole road with
// the type registry filled, so every type's layout check, dependency routine and fixup meets
// real content gone wrong.
std::vector<std::pair<u64, std::vector<u8>>> cooked_seeds() {
  std::map<u64, std::vector<std::vector<u8>>> by_type;
  for (const auto& e : std::filesystem::recursive_directory_iterator(QN_TEST_COOKED_DIR)) {
    const std::string name = e.path().filename().string();
    const bool zst = name.size() > 8 && name.compare(name.size() - 8, 8, ".qna.zst") == 0;
    if (!e.is_regular_file() || !(zst || (name.size() > 4 && name.compare(name.size() - 4, 4, ".qna") == 0))) continue;
    std::vector<u8> b = read_whole_file<std::vector<u8>>(e.path().string());
    if (zst) {
      std::vector<u8> plain(ZSTD_getFrameContentSize(b.data(), b.size()) & 0xFFFFFFF);
      plain.resize(ZSTD_decompress(plain.data(), plain.size(), b.data(), b.size()));
      b.swap(plain);
    }
    if (b.size() < sizeof(BlobAssetHeader)) continue;
    u64 type_hash;
    memcpy(&type_hash, b.data() + 16, 8);
    by_type[type_hash].push_back(std::move(b));
  }
  std::vector<std::pair<u64, std::vector<u8>>> out;
  for (auto& [type_hash, files] : by_type) {
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    for (size_t i = 0; i < files.size() && i < 2; i++) out.push_back({type_hash, files[i]});
  }
  return out;
}

TEST_F(AssetFuzzTest, DamagedCookedFilesOfEveryTypeNeverCrashTheLoadRoad) {
  const auto kinds = cooked_seeds();
  std::set<u64> types;
  for (const auto& k : kinds) types.insert(k.first);
  ASSERT_GE(types.size(), 8u) << "the cooked tree at " << QN_TEST_COOKED_DIR << " holds too few blob types";
  std::mt19937 rng(20261231);
  u32 ready = 0, failed = 0;
  for (int batch = 0; batch < 10; batch++) {
    AssetSystem* s = create(2);
    std::vector<AssetHandle> handles;
    for (size_t i = 0; i < kinds.size() * 3; i++) {
      std::vector<u8> b = kinds[i % kinds.size()].second;
      mutate(b, rng);
      std::string name = "fc/" + std::to_string(batch) + "_" + std::to_string(i) + ".qna";
      write_file("cooked/" + name, b);
      handles.push_back(request(s, name.c_str()));
    }
    logged([&] { settle(s); });
    EXPECT_EQ(asset_pending_work(s), 0u);
    for (AssetHandle h : handles) {
      AssetState st = asset_get_state(s, h);
      EXPECT_TRUE(st == ASSET_STATE_READY || st == ASSET_STATE_FAILED) << st;
      (st == ASSET_STATE_READY ? ready : failed)++;
    }
    for (AssetHandle h : handles) asset_release(s, h);
    asset_release(s, s->catalog_handle);
    settle(s);
    u64 used = 0;
    for (u32 l = 0; l < s->lane_count; l++) used += s->lanes[l].file_heap->used;
    EXPECT_EQ(used, 0u);
  }
  // Both ends are reached: some damage is refused, some leaves a loadable blob.
  EXPECT_GT(ready, 0u);
  EXPECT_GT(failed, 0u);
  printf("%zu seeds of %zu types: %u damaged files loaded, %u refused\n", kinds.size(), types.size(), ready, failed);
}

std::atomic<int> g_callbacks{0};
void count_callback(const AssetReadyEvent*) { g_callbacks++; }

// Both with processors to spare and with the lanes filling every processor (the lanes run the
// reads of their slots themselves either way; with fewer processors their threads, and the
// reader beside them, are descheduled mid-read more often).
TEST_F(AssetFuzzTest, RequestsReleasesAndAccessorsFromManyThreads) {
  for (int i = 0; i < 60; i++)
    write_file("cooked/t/" + std::to_string(i) + ".qna",
               plain_blob("EntityChunkBlobAsset", 8, {"t/" + std::to_string((i + 1) % 60 + 60) + ".qna"}));
  for (int i = 60; i < 120; i++) write_file("cooked/t/" + std::to_string(i) + ".qna", plain_blob("SomeBlob", 8));
  for (u32 processors : {0u, 2u}) {
    SCOPED_TRACE(processors ? "lanes fill the processors" : "processors to spare");
    if (processors) limit_processors(processors);
    AssetSystem* s = create(4);
    std::atomic<int> running{3};
    std::vector<std::thread> users;
    for (int t = 0; t < 3; t++)
      users.emplace_back([&, t] {
        std::mt19937 rng(100 + t);
        std::vector<AssetHandle> held;
        for (int op = 0; op < 400; op++) {
          int i = (int)(rng() % 60);
          AssetRequestDesc r{};
          std::string path = "t/" + std::to_string(i) + ".qna";
          r.path = path.c_str();
          r.on_ready = (rng() % 2) ? count_callback : nullptr;
          held.push_back(asset_request(s, &r));
          AssetHandle h = held[rng() % held.size()];
          asset_get_state(s, h);
          asset_get_data(s, h);
          asset_get_path(s, h);
          asset_is_ready(s, h);
          if (held.size() > 8) {
            size_t k = rng() % held.size();
            asset_release(s, held[k]);
            held.erase(held.begin() + (long)k);
          }
        }
        for (AssetHandle h : held) asset_release(s, h);
        running--;
      });
    for (int frame = 0; frame < 5; frame++) step(s);
    step_until([&] { return running == 0; }, [&] { step(s); }, "the end of the requesting threads");
    for (auto& u : users) u.join();
    settle(s);
    EXPECT_EQ(asset_pending_work(s), 0u);
    EXPECT_EQ(s->entries.count, 1u);  // only the failed catalog is still held
    EXPECT_EQ(s->bytes_resident, 0u);
  }
}

// Releases while the step runs: reads are in flight in the lanes' slots before their load tasks
// begin, and another lane may be finishing one when its own lane's task finds the entry gone.
// Every read is taken or closed exactly once and every byte goes back.
TEST_F(AssetFuzzTest, ReleasesDuringTheStepLeaveEveryReadToOneLane) {
  constexpr int kFiles = 192;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; i++) {
    paths.push_back("r/" + std::to_string(i) + ".qna");
    write_file("cooked/" + paths.back(), plain_blob("SomeBlob", 64 + (u32)i));
  }
  for (u32 processors : {0u, 2u}) {
    SCOPED_TRACE(processors ? "lanes fill the processors" : "processors to spare");
    if (processors) limit_processors(processors);
    AssetSystem* s = create(4);
    std::mt19937 rng(7);
    for (int frame = 0; frame < 60; frame++) {
      std::vector<AssetHandle> held;
      for (const std::string& p : paths) held.push_back(request(s, p.c_str()));
      std::shuffle(held.begin(), held.end(), rng);
      std::atomic<bool> go{false};
      std::thread releaser([&] {
        while (!go.load()) std::this_thread::yield();
        for (AssetHandle h : held) asset_release(s, h);
      });
      go = true;
      step(s);
      releaser.join();
    }
    settle(s);
    EXPECT_EQ(asset_pending_work(s), 0u);
    EXPECT_EQ(s->entries.count, 1u);  // only the failed catalog is still held
    EXPECT_EQ(s->bytes_resident, 0u);
  }
}

}  // namespace
