// The game's HDR environment: requested as the game names it, it loads READY with its cube as the
// dependency, a half-float cube with every level whose sky is blue overhead and bright about the
// low sun; on lavapipe the cube is made from those bytes and reads back the same texels.
#include <math.h>

#include "assets/asset_test_support.h"
#include "codecs/ktx.h"
#include "cook_fixture.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_texture.h"
#include "lib/memory.h"
#include "rendering/renderer_test_util.h"

namespace test_cook_environment {

struct CookEnvironment : AssetFixture {};

f32 half(const u8* p) {
  u16 h;
  memcpy(&h, p, 2);
  return rtest::half_to_float(h);
}

TEST_F(CookEnvironment, LoadsWithItsCubeAsDependency) {
  ASSERT_TRUE(cooked_tree().error.empty()) << cooked_tree().error;
  ASSERT_EQ(symlink(cooked_tree().root.c_str(), "cooked"), 0);
  AssetSystemCreateDesc d = small_desc();
  d.lane_reserve_size = QN_MB(64);
  AssetSystem* s = create(2, d);
  ASSERT_NE(s, nullptr);
  settle(s);
  const AssetHandle h = request(s, "dunmorvale/sky/city_dusk.hdr", "HdrEnvironmentBlobAsset");
  settle(s);
  ASSERT_EQ(asset_get_state(s, h), ASSET_STATE_READY);
  const HdrEnvironmentBlobAsset* env = (const HdrEnvironmentBlobAsset*)asset_get_data(s, h);
  ASSERT_NE(env, nullptr);
  EXPECT_GT(env->intensity, 0.0f);
  EXPECT_EQ(env->source_width, 256u);
  u32 size = 0;
  const u8* bytes = (const u8*)asset_ref_bytes(s, &env->cubemap, &size);
  ASSERT_NE(bytes, nullptr);
  Arena* arena = ARENA_CREATE(QN_MB(8), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  KtxInfo k{};
  ASSERT_TRUE(ktx_parse(bytes, size, &k, &a));
  EXPECT_EQ(k.gl_internal_format, 0x881Au);
  EXPECT_EQ(k.faces, 6u);
  EXPECT_EQ(k.width, 64u);
  EXPECT_EQ(k.mip_count, 7u);
  // Level 0: the middle of +Y (straight up) is deep blue; the middle of +Z (the horizon below the
  // sun, which stands 12.5 degrees up ahead) is warm and brighter; -Y is dark ground.
  const u32 face = 64 * 64 * 8, middle = (32 * 64 + 32) * 8;
  const u8* up = k.mips[0].data + 2 * face + middle;
  const u8* ahead = k.mips[0].data + 4 * face + middle;
  const u8* down = k.mips[0].data + 3 * face + middle;
  EXPECT_GT(half(up + 4), half(up + 0));  // B > R overhead
  EXPECT_GT(half(ahead + 0), half(ahead + 4));  // R > B toward the sun
  EXPECT_GT(half(ahead + 0), 3.0f * half(up + 0));
  EXPECT_LT(half(down + 2), half(up + 2));
  arena_destroy(arena);
}

struct CookEnvironmentGpu : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
};

TEST_F(CookEnvironmentGpu, CubeIsMadeFromTheCookedBytes) {
  ASSERT_TRUE(cooked_tree().error.empty()) << cooked_tree().error;
  const auto ktx = read_whole_file<std::vector<u8>>(cooked_tree().root + "/dunmorvale/sky/city_dusk_bc6h.ktx");
  ASSERT_FALSE(ktx.empty());
  GpuCubemapDesc cd = {};
  cd.data = ktx.data();
  cd.data_size = (u32)ktx.size();
  GpuTexture cube = gpu_make_cubemap(&cd);
  ASSERT_TRUE(cube.gen);
  step_until([&] { return gpu_texture_is_ready(cube); },
             [] {
               gpu_begin_frame();
               gpu_end_frame();
               gpu_wait_idle();
             },
             "the cubemap's upload");
  ASSERT_TRUE(gpu_texture_is_ready(cube));
  GpuTextureInfo info = {};
  gpu_get_texture_info(cube, &info);
  EXPECT_EQ(info.width, 64u);
  EXPECT_EQ(info.mip_count, 7u);
  // Level 2 of +Z read back equals the file's texels.
  std::vector<u8> px(16 * 16 * 8);
  ASSERT_TRUE(gpu_debug_read_back_texture(cube, 2, 4, px.data(), px.size()));
  // The identifier and header (64 bytes), levels 0 and 1 (a size word and six faces each), then
  // level 2's size word and its first four faces.
  const u32 offset = 64 + (4 + 6 * 64 * 64 * 8) + (4 + 6 * 32 * 32 * 8) + 4 + 4 * 16 * 16 * 8;
  ASSERT_LE(offset + px.size(), ktx.size());
  EXPECT_EQ(memcmp(px.data(), ktx.data() + offset, px.size()), 0);
  gpu_destroy_texture(cube);
}

}  // namespace test_cook_environment
