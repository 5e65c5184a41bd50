// The asset system reading the cooked tree as the game does: every model, texture and font
// request of the game's start-up ends READY, through the catalog, with the texture images and
// the family's fonts loaded as their dependencies.
#include "assets/asset_test_support.h"
#include "codecs/ktx.h"
#include "cook_fixture.h"
#include "dunmorvale/scene/model_table.h"
#include "lib/memory.h"

namespace {

struct CookLoad : AssetFixture {};

}  // namespace

TEST_F(CookLoad, StartUpRequestsOfModelsSheetsAndTheFontFamilyBecomeReady) {
  ASSERT_TRUE(cooked_tree().error.empty()) << cooked_tree().error;
  ASSERT_EQ(symlink(cooked_tree().root.c_str(), "cooked"), 0);
  AssetSystemCreateDesc d = small_desc();
  d.lane_reserve_size = QN_MB(128);
  AssetSystem* s = create(2, d);
  ASSERT_NE(s, nullptr);
  settle(s);

  struct Wanted {
    std::string path, type;
    AssetHandle handle;
  };
  std::vector<Wanted> wanted;
  for (u32 i = 0; i < KS_MODEL_COUNT; ++i)
    wanted.push_back({std::string("dunmorvale/") + model_table_name(i) + ".glb", "ModelBlobAsset", 0});
  for (const char* city : {"last_city", "street_wreck", "utility_span"})
    wanted.push_back({std::string("dunmorvale/") + city + ".glb", "ModelBlobAsset", 0});
  for (const char* sheet : {"dunmorvale/directives/cards.png", "dunmorvale/crew.png", "dunmorvale/gauntlet/bosses.png",
                            "dunmorvale/blueprints/modules.png"})
    wanted.push_back({sheet, "TextureBlobAsset", 0});
  wanted.push_back({"ashwick/fonts/rajdhani/rajdhani.qnt", "UIFontFamilyBlobAsset", 0});
  wanted.push_back({"cooked/ashwick/fonts/rajdhani/rajdhani_400_page0.qna", "UIFontPageBlobAsset", 0});
  for (Wanted& w : wanted) w.handle = request(s, w.path.c_str(), w.type.c_str());
  settle(s);
  EXPECT_EQ(asset_pending_work(s), 0u);

  for (const Wanted& w : wanted) {
    EXPECT_EQ(asset_get_state(s, w.handle), ASSET_STATE_READY) << w.path;
    EXPECT_NE(asset_get_data(s, w.handle), nullptr) << w.path;
  }
  // A texture's image arrived as its dependency: a KTX of the sheet's size.
  const Wanted& cards = wanted[KS_MODEL_COUNT + 3];
  const TextureBlobAsset* tex = (const TextureBlobAsset*)asset_get_data(s, cards.handle);
  ASSERT_NE(tex, nullptr);
  u32 size = 0;
  void* image = asset_ref_bytes(s, &tex->image, &size);
  ASSERT_NE(image, nullptr);
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  KtxInfo info{};
  ASSERT_TRUE(ktx_parse((const u8*)image, size, &info, &a));
  EXPECT_EQ(info.width, 990u);
  EXPECT_EQ(info.height, 200u);
  arena_destroy(arena);
  // The family's style fonts were loaded with it: their handles are in the family's rows.
  const UIFontFamilyBlobAsset* family = (const UIFontFamilyBlobAsset*)asset_get_data(s, wanted[KS_MODEL_COUNT + 7].handle);
  ASSERT_NE(family, nullptr);
  u32 n = 0;
  const FontStyleEntry* styles = blob_array<FontStyleEntry>(&family->styles, "FontStyleEntry", &n);
  ASSERT_EQ(n, 2u);
  for (u32 i = 0; i < n; ++i) {
    AssetHandle h = 0;
    memcpy(&h, asset_ref_handle_at(&styles[i].font), sizeof h);
    EXPECT_EQ(asset_get_state(s, h), ASSET_STATE_READY) << "style " << i;
  }
}
