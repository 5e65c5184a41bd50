// The texture cache map and the queued texture uploads of the frame's upload stage.
#include <algorithm>
#include <vector>
#include <gtest/gtest.h>

#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/rendering/state_probe_internal.h"
#include "engine/rendering/texture_cache_internal.h"
#include "lib/blob_asset.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;

// A KTX 1 file of RGBA8 texels counting up from `fill`, one mip of one face.
std::vector<u8> rgba_ktx(u32 w, u32 h, u8 fill) {
  std::vector<u8> texels(w * h * 4);
  for (u32 i = 0; i < w * h * 4; i++) texels[i] = (u8)(fill + i);
  return ktx_rgba8(w, h, 1, texels);
}

struct Uploads : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererState* r = nullptr;
  Camera cam{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
    GpuRenderTargetDesc od = {};
    od.width = od.height = 16;
    od.color_count = 1;
    od.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    od.name = "test: output";
    GpuRenderTarget out = gpu_make_render_target(&od);
    RendererInitDesc d = {};
    d.output_target = (u64)out.gen << 32 | out.idx;
    d.output_width = d.output_height = 16;
    d.max_submesh_instances = 64;
    d.max_model_instances = 16;
    r = renderer_init(&d);
    CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
    cam = camera_init(&cd);
    camera_update_matrices(&cam, 16, 16);
  }
  void frame() {
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    gpu_begin_frame();
    renderer_draw_frame(r, &f);
    gpu_end_frame();
  }
};

TEST_F(Uploads, MapKeepsEveryKeyThroughGrowthAndRemoval) {
  u64 key = 0x0102030411223344ull;
  u32 h = 0x11223344u;
  for (u32 b : {0x04u, 0x03u, 0x02u, 0x01u}) h = (h ^ b) * 16777619u;
  EXPECT_EQ(texture_key_hash(key), h);
  // Keys that collide in the low bits exercise probing and backward shifts.
  std::vector<u64> keys;
  for (u32 i = 0; i < 300; i++) keys.push_back((u64)(i % 7 + 1) << 32 | (i * 256u));
  std::vector<GpuTexture> textures;
  u16 texel = 7;
  for (u32 i = 0; i < keys.size(); i++) textures.push_back(gpu_make_texture_r16(1, 1, &texel));
  for (u32 i = 0; i < keys.size(); i++) renderer_texture_map_insert(r, keys[i], textures[i]);
  EXPECT_GE(renderer_texture_slot_count(r), 1024u);
  for (u32 i = 0; i < keys.size(); i++) ASSERT_EQ(renderer_texture_map_find(r, keys[i]).idx, textures[i].idx) << i;
  renderer_texture_map_insert(r, keys[5], textures[6]);  // a mapped key keeps its texture
  EXPECT_EQ(renderer_texture_map_find(r, keys[5]).idx, textures[5].idx);
  for (u32 i = 0; i < keys.size(); i += 3) renderer_unload_texture_asset(r, keys[i]);
  for (u32 i = 0; i < keys.size(); i++) {
    GpuTexture t = renderer_texture_map_find(r, keys[i]);
    if (i % 3 == 0)
      EXPECT_EQ(t.gen, 0u) << i;
    else
      EXPECT_EQ(t.idx, textures[i].idx) << i;
  }
  EXPECT_EQ(renderer_texture_entry_count(r), 200u);
}

TEST_F(Uploads, QueuedTexturesArriveWithinTheBudget) {
  frame();  // an empty queue: the stage runs once and clears the next frame's flag
  EXPECT_EQ(renderer_uploads_pending(r, (renderer_frame_counter(r)) & 1), 0u);
  std::vector<u8> a = rgba_ktx(4, 4, 10), b = rgba_ktx(4, 2, 90);
  ASSERT_TRUE(renderer_queue_texture_upload(r, 1, a.data(), (u32)a.size()));
  ASSERT_TRUE(renderer_queue_texture_upload(r, 2, b.data(), (u32)b.size()));
  renderer_set_upload_budget(r, 16);  // below the first file: it still begins, the second waits
  frame();
  EXPECT_NE(renderer_texture_map_find(r, 1).gen, 0u);
  EXPECT_EQ(renderer_texture_map_find(r, 2).gen, 0u);
  EXPECT_EQ(renderer_pending_upload_count(r), 1u);
  frame();
  EXPECT_NE(renderer_texture_map_find(r, 2).gen, 0u);
  EXPECT_EQ(renderer_pending_upload_count(r), 0u);
  frame();
  gpu_wait_idle();
  std::vector<u8> texels(4 * 4 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(renderer_texture_map_find(r, 1), 0, 0, texels.data(), texels.size()));
  for (u32 i = 0; i < texels.size(); i++) ASSERT_EQ(texels[i], (u8)(10 + i)) << i;
}

// Two uploads under one key: the first mapped keeps the key, the second texture is destroyed.
TEST_F(Uploads, AnUploadUnderAMappedKeyIsDestroyed) {
  frame();
  const u32 before = gpu_texture_count();
  std::vector<u8> a = rgba_ktx(2, 2, 1), b = rgba_ktx(2, 2, 50);
  ASSERT_TRUE(renderer_queue_texture_upload(r, 7, a.data(), (u32)a.size()));
  ASSERT_TRUE(renderer_queue_texture_upload(r, 7, b.data(), (u32)b.size()));
  for (int i = 0; i < 5; i++) frame();
  gpu_wait_idle();
  frame();
  EXPECT_EQ(renderer_pending_upload_count(r), 0u);
  EXPECT_EQ(gpu_texture_count(), before + 1);
  std::vector<u8> texels(2 * 2 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(renderer_texture_map_find(r, 7), 0, 0, texels.data(), texels.size()));
  EXPECT_EQ(texels[0], 1u);
}

// Texture assets become textures on first use; an R16 image of the wrong size gives none.
TEST_F(Uploads, TexturesFromAssets) {
  AssetSystemCreateDesc d = {};
  d.reserve_size = QN_MB(16);
  d.lane_reserve_size = QN_MB(16);
  d.commit_size = QN_KB(256);
  AssetSystem* assets = asset_system_create(&d);
  std::vector<std::vector<u8>> store;
  store.reserve(8);
  auto texture = [&](const char* path, u32 format, u32 w, u32 h, std::vector<u8> image) {
    const std::string image_path = std::string(path) + ".img";
    u64 file = ready_entry(assets, ctx.temp_arenas[0], image_path.c_str(), nullptr, &store, std::move(image));
    std::vector<u8> blob(sizeof(TextureBlobAsset) + 32);
    TextureBlobAsset* t = (TextureBlobAsset*)blob.data();
    t->format = format;
    t->width = w;
    t->height = h;
    // The image path lies after the record; the handle is the image's entry.
    t->image.path = {(i32)(sizeof(TextureBlobAsset) - offsetof(TextureBlobAsset, image)), (u32)image_path.size()};
    memcpy(blob.data() + sizeof(TextureBlobAsset), image_path.c_str(), image_path.size() + 1);
    t->image.handle = file;
    return ready_entry(assets, ctx.temp_arenas[0], path, "TextureBlobAsset", &store, std::move(blob));
  };
  u64 r16 = texture("bad.qnt", TEX_FORMAT_RAW_R16, 100, 50, std::vector<u8>(9999));
  std::string log = logged([&] { EXPECT_EQ(renderer_texture_from_asset(r, assets, r16).gen, 0u); });
  EXPECT_EQ(count_in(log, "renderer: R16 texture is 9999 bytes, expected 100x50"), 1u) << log;
  EXPECT_EQ(renderer_texture_map_find(r, r16).gen, 0u);  // nothing cached: the next use tries again
  u64 good = texture("good.qnt", TEX_FORMAT_RAW_R16, 4, 2, std::vector<u8>(16, 3));
  GpuTexture t = renderer_texture_from_asset(r, assets, good);
  ASSERT_NE(t.gen, 0u);
  EXPECT_EQ(renderer_texture_from_asset(r, assets, good).idx, t.idx);  // made once
  GpuTextureInfo info = {};
  ASSERT_TRUE(gpu_get_texture_info(t, &info));
  EXPECT_EQ(info.width, 4u);
  EXPECT_EQ(info.height, 2u);
  u64 ktx = texture("ktx.qnt", TEX_FORMAT_RGBA8, 4, 4, rgba_ktx(4, 4, 0));
  EXPECT_NE(renderer_texture_from_asset(r, assets, ktx).gen, 0u);
  EXPECT_EQ(renderer_texture_from_asset(r, assets, 0).gen, 0u);
}

}  // namespace
