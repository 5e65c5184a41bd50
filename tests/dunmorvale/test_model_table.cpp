// The model table and the start-up requests, through a recording asset request.
#include <gtest/gtest.h>

#include "dunmorvale/scene/model_table.h"

#include <set>

#include "engine/assets/asset.h"
#include "shell_fixture.h"

namespace {

struct Request {
  std::string path, type;
  bool callback;
  u64 user_value;
};

struct Recorder {
  std::vector<Request> requests;
  static u64 record(void* context, const char* path, const char* type, KsAssetReadyFn on_ready, u64 user_value,
                    u32 priority) {
    auto* r = (Recorder*)context;
    EXPECT_EQ(priority, 0u);
    r->requests.push_back({path, type, on_ready != nullptr, user_value});
    return 1000 + r->requests.size();  // the handle tells which request it was
  }
};

}  // namespace

TEST(ModelTable, TwoHundredOneModelsInTheirFixedPlaces) {
  EXPECT_STREQ(model_table_name(0), "frame");
  EXPECT_STREQ(model_table_name(13), "autocannon");
  EXPECT_STREQ(model_table_name(59), "yard_plinth");
  EXPECT_STREQ(model_table_name(139), "hive_spire");
  EXPECT_STREQ(model_table_name(177), "jet");
  EXPECT_STREQ(model_table_name(195), "regent_ichor");
  EXPECT_STREQ(model_table_name(196), "regent_bile");
  EXPECT_STREQ(model_table_name(200), "warden_b_head");
  EXPECT_EQ(model_table_name(201), nullptr);
  std::set<std::string> names;
  for (u32 i = 0; i < KS_MODEL_COUNT; i++) names.insert(model_table_name(i));
  EXPECT_EQ(names.size(), 201u);
}

TEST(ModelTable, StartUpRequestsFillEachEntryOfItsIndex) {
  GamePtr g = blank_game();
  Recorder rec;
  g->asset_request = Recorder::record;
  g->asset_request_context = &rec;
  SceneAssets assets = scene_assets(g.get());
  model_table_request(&assets);
  ASSERT_EQ(rec.requests.size(), 201u + 4u + 1u + 3u);
  // Every model is requested once, as "dunmorvale/<name>.glb", and its handle lands in its own
  // entry, whatever the request order.
  std::set<u64> handles;
  for (u32 i = 0; i < KS_MODEL_COUNT; i++) {
    const u64 h = g->models[i].asset;
    ASSERT_GE(h, 1001u);
    const Request& r = rec.requests[h - 1001];
    EXPECT_EQ(r.path, "dunmorvale/" + std::string(model_table_name(i)) + ".glb") << i;
    EXPECT_EQ(r.type, "ModelBlobAsset");
    EXPECT_FALSE(r.callback);
    handles.insert(h);
  }
  EXPECT_EQ(handles.size(), 201u);
  // The fixed start order: near hunter bodies before the far ones, 113 after 110, 134 before
  // 133, the Regent's bile before its ichor.
  const std::pair<u32, u32> position_index[] = {{0, 0},   {17, 17},  {18, 22},  {23, 27},  {24, 30},  {31, 37},
                                                 {32, 18},  {35, 21},  {36, 28},  {37, 29},  {38, 38},  {59, 59},
                                                 {60, 102}, {61, 103}, {62, 165}, {63, 166}, {64, 104}, {177, 177}};
  for (const auto& [position, index] : position_index)
    EXPECT_EQ(rec.requests[position].path, "dunmorvale/" + std::string(model_table_name(index)) + ".glb") << position;
  EXPECT_LT(g->models[110].asset, g->models[113].asset);
  EXPECT_LT(g->models[113].asset, g->models[111].asset);
  EXPECT_LT(g->models[134].asset, g->models[133].asset);
  EXPECT_LT(g->models[196].asset, g->models[195].asset);
  EXPECT_EQ(g->models[178].asset, 1000u + 179u);  // the Regent models follow the first 178

  // Textures with their callback and slot, then the occlusion material and the city models.
  const char* textures[] = {"dunmorvale/directives/cards.png", "dunmorvale/crew.png", "dunmorvale/gauntlet/bosses.png",
                            "dunmorvale/blueprints/modules.png"};
  const u32 slots[] = {3, 0, 2, 1};
  for (u32 t = 0; t < 4; t++) {
    const Request& r = rec.requests[201 + t];
    EXPECT_EQ(r.path, textures[t]);
    EXPECT_EQ(r.type, "TextureBlobAsset");
    EXPECT_TRUE(r.callback);
    EXPECT_EQ(r.user_value, (u64)(uintptr_t)&g->texture_slots[slots[t]]);
  }
  EXPECT_EQ(rec.requests[205].path, "dunmorvale/occlusion.qnt");
  EXPECT_EQ(rec.requests[205].type, "MaterialBlobAsset");
  EXPECT_EQ(g->occlusion_asset, 1206u);
  EXPECT_EQ(g->city_model, 1207u);
  EXPECT_EQ(rec.requests[206].path, "dunmorvale/last_city.glb");
  EXPECT_EQ(g->scene_view.wreck_model[0], 1208u);
  EXPECT_EQ(g->scene_view.span_model[0], 1209u);
  EXPECT_EQ(rec.requests[208].path, "dunmorvale/utility_span.glb");
}

// Start-up issues the model and texture requests through the game's asset system when there is
// a GPU, and none without one; the asset system itself is made in every mode.
TEST(ModelTable, StartUpRequestsWithAnAssetSystemAndAGpuOnly) {
  struct Case {
    const char* name;
    u32 no_gpu, services;
    bool assets, requests;
  };
  const Case cases[] = {
      {"GPU and asset system", 0, KS_SERVICE_ASSETS, true, true},
      {"--no-gpu", 1, KS_SERVICE_ASSETS, true, false},
      {"no asset system", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFlags f(c.no_gpu ? std::initializer_list<const char*>{"--no-gpu"} : std::initializer_list<const char*>{});
    GamePtr g = blank_game();
    ks_game_setup(g.get(), 720, c.no_gpu, c.services);
    ASSERT_EQ(g->assets != nullptr, c.assets);
    EXPECT_EQ(g->sound.assets, g->assets);
    for (u32 i = 0; i < KS_MODEL_COUNT; i++) {
      ASSERT_EQ(g->models[i].asset != 0, c.requests) << i;
      if (c.requests) {
        EXPECT_STREQ(asset_get_path(g->assets, g->models[i].asset),
                     ("cooked/dunmorvale/" + std::string(model_table_name(i)) + "/" + model_table_name(i) + ".qna").c_str());
        EXPECT_NE(asset_get_state(g->assets, g->models[i].asset), ASSET_STATE_NONE) << i;
      }
    }
    for (const TextureSlot& slot : g->texture_slots)
      EXPECT_EQ(slot.asset_system, c.requests ? (u64)(uintptr_t)g->assets : 0u);
    EXPECT_EQ(g->occlusion_asset != 0, c.requests);
    EXPECT_EQ(g->city_model != 0, c.requests);
    if (c.requests) {
      EXPECT_GT(asset_pending_work(g->assets), 0u);
    }
    // The mixer allocates from the game heap, so what it frees at run time is reused.
    EXPECT_EQ(g->sound.mixer.allocator, &g->heap);
  }
}
