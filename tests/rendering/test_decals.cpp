// Decals: the packed GPU records, the priority order, the tile buffers across a resize, and on
// lavapipe the tile binning over a floor whose depth is known analytically (every pixel inside a
// decal's box has the decal's bit in its tile; a box floating before the floor only in the
// any-depth set); through the renderer, the empty table's block and the feature's buffers.
#include <math.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/decals.h"
#include "frame_check.h"
#include "renderer_test_util.h"

namespace decal_tests {

using namespace rtest;

constexpr u32 W = 256, H = 144, TILE = 32, TX = 8, TY = 5;

Decal box(f32 x, f32 y, f32 z, f32 sx, f32 sy, f32 sz) {
  Decal d = {};
  d.position[0] = x, d.position[1] = y, d.position[2] = z;
  d.rotation[3] = 1.0f;
  d.size[0] = sx, d.size[1] = sy, d.size[2] = sz;
  d.color[0] = d.color[1] = d.color[2] = 1.0f;
  d.alpha = 1.0f;
  d.enabled = 1;
  return d;
}

TEST(DecalPack, RecordFieldsAsLaidOut) {
  Decal d = box(1, 2, 3, 0, 2, 4);
  // A quarter turn about y: the box's x axis points along world -z.
  d.rotation[1] = sinf((f32)M_PI / 4), d.rotation[3] = cosf((f32)M_PI / 4);
  d.color[0] = 0.5f, d.color[1] = 0.04f, d.color[2] = 2.0f;
  d.alpha = 0.25f;
  d.fade_upper = 4.0f, d.fade_lower = 16.0f, d.normal_fade = 0.5f, d.normal_strength = -1.0f;
  d.emission_intensity = 2048.0f;
  d.images[0] = 0x1234, d.images[1] = 0x0105, d.images[2] = 0x3FFF;
  d.layers = 0xA5;
  d.flag = 1;
  DecalGpuRecord g = decal_pack(&d);
  // Size 0 on x: the half extent 0.000001 keeps the row finite.
  EXPECT_NEAR(g.rows[0][2], -1.0f / 0.000001f, 1.0f);
  EXPECT_NEAR(g.rows[0][0], 0.0f, 1.0f);  // cos 90° rounding, times 1e6
  EXPECT_NEAR(g.rows[0][3], 3.0f / 0.000001f, 4.0f);
  EXPECT_NEAR(g.rows[1][1], 1.0f, 1e-6f);
  EXPECT_NEAR(g.rows[1][3], -2.0f, 1e-6f);
  EXPECT_NEAR(g.rows[2][0], 0.5f, 1e-6f);
  EXPECT_NEAR(g.rows[2][3], -0.5f, 1e-6f);
  // A world point inside the box maps into [-1, 1].
  const f32 p[3] = {1.9f, 2.5f, 3.0f};
  for (u32 k = 1; k < 3; k++) {
    f32 v = g.rows[k][0] * p[0] + g.rows[k][1] * p[1] + g.rows[k][2] * p[2] + g.rows[k][3];
    EXPECT_LE(fabsf(v), 1.0f) << k;
  }
  EXPECT_EQ(g.images_layers, 0x34u | 0x05u << 8 | 0xFFu << 16 | 0xA5u << 24);
  // sRGB 0.5 is linear 0.214 (55), 0.04 is linear 0.0031 (1), 2 clamps to 255; alpha stays linear.
  EXPECT_EQ(g.color, 55u | 1u << 8 | 255u << 16 | 64u << 24);
  EXPECT_EQ(g.fades, 128u | 255u << 8 | 128u << 16 | 0u << 24);
  EXPECT_EQ(g.emission_high_images & 0xFFFFu, 0x4000u) << "2048 / 1024 = 2.0 as a half";
  u32 high = g.emission_high_images >> 16;
  EXPECT_EQ(high & 0x1Fu, 0x12u);
  EXPECT_EQ((high >> 5) & 0x1Fu, 0x01u);
  EXPECT_EQ(high & 0x8000u, 0x8000u) << "the flag";
  EXPECT_EQ((high >> 10) & 0x1Fu, 0x1Fu);

  // A zero quaternion gives zero rows; tiny emission truncates to 0, huge to infinity.
  Decal z = box(0, 0, 0, 1, 1, 1);
  z.rotation[3] = 0.0f;
  z.emission_intensity = 1e-6f;
  g = decal_pack(&z);
  for (u32 k = 0; k < 3; k++)
    for (u32 c = 0; c < 4; c++) EXPECT_EQ(g.rows[k][c], 0.0f);
  EXPECT_EQ(g.emission_high_images & 0x7FFFu, 0u);
  z.emission_intensity = 1024.0f * 70000.0f;
  EXPECT_EQ(decal_pack(&z).emission_high_images & 0xFFFFu, 0x7C00u);
}

struct DecalGpu : GpuTest {
  Arena* arena = nullptr;
  Allocator alloc{};
  DecalSystem sys{};
  Camera cam{};
  bool made = false;
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init()) << error_text;
    arena = ARENA_CREATE(QN_MB(8), 0);
    arena_allocator(&alloc, arena);
    DecalSystemDesc d = {};
    d.allocator = &alloc;
    d.width = W;
    d.height = H;
    decal_system_create(&sys, &d);
    made = true;
    CameraDesc cd = {{0, 4, 6}, {0, 0, 0}};
    cam = camera_init(&cd);
    camera_rebuild(&cam, W, H);
  }
  void TearDown() override {
    if (made) decal_system_destroy(&sys);
    if (arena) arena_destroy(arena);
    GpuTest::TearDown();
  }
  // Bins until both programs have compiled (the binning skips the passes until then).
  void bin(GpuTexture depth) {
    step_until(
        [&] {
          gpu_poll_pending_pipelines();
          return gpu_compute_pipeline_status(sys.tiles_pass) == 1 && gpu_compute_pipeline_status(sys.scatter_pass) == 1;
        },
        [] {
          gpu_begin_frame();
          gpu_end_frame();
          gpu_wait_idle();
        },
        "the binning programs");
    gpu_begin_frame();
    decal_system_bin(&sys, &cam, &cam, 1, depth);
    gpu_end_frame();
    gpu_wait_idle();
  }
  // The floor y = 0 (and the sky above its horizon) as the reversed depth of each pixel.
  GpuTexture floor_depth(std::vector<f32>* world_y0_hits) {
    std::vector<f32> px(W * H * 4, 0.0f);
    world_y0_hits->assign(W * H * 3, NAN);
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        f32 d[3];
        frame_check::pixel_ray(cam, W, H, x, y, d);
        if (d[1] >= 0.0f) continue;
        f32 t = -cam.pos[1] / d[1];
        f32 p[3] = {cam.pos[0] + d[0] * t, 0.0f, cam.pos[2] + d[2] * t};
        f32 c[4];
        for (u32 i = 0; i < 4; i++)
          c[i] = cam.view_proj[i] * p[0] + cam.view_proj[4 + i] * p[1] + cam.view_proj[8 + i] * p[2] +
                 cam.view_proj[12 + i];
        px[(y * W + x) * 4] = c[2] / c[3];
        for (u32 k = 0; k < 3; k++) (*world_y0_hits)[(y * W + x) * 3 + k] = p[k];
      }
    return gpu_make_texture_rgba_float(W, H, px.data(), 1);
  }
  std::vector<u32> bits() {
    std::vector<u32> b(TX * TY * sys.words_per_tile * 2);
    EXPECT_TRUE(gpu_debug_read_buffer(sys.tile_bitmask, 0, (u32)b.size() * 4, b.data()));
    return b;
  }
  bool has(const std::vector<u32>& b, u32 tile, u32 set, u32 index) {
    return (b[tile * sys.words_per_tile * 2 + set * sys.words_per_tile + index / 32] >> (index % 32)) & 1u;
  }
};

TEST_F(DecalGpu, PriorityThenSequenceOrderTheRecords) {
  // Told apart by their x position.
  Decal a = box(0, 0, 0, 1, 1, 1), b = box(1, 0, 0, 1, 1, 1), c = box(2, 0, 0, 1, 1, 1), hidden = box(0, 0, 50, 1, 1, 1);
  a.priority = 3, a.sequence = 9;
  b.priority = 7, b.sequence = 1;
  c.priority = 7, c.sequence = 5;
  Decal off = box(3, 0, 0, 1, 1, 1);
  off.enabled = 0;
  Decal listed = box(4, 0, 0, 1, 1, 1);
  listed.render_lists = 2;
  for (const Decal* d : {&a, &b, &c, &hidden, &off, &listed}) ASSERT_NE(decal_system_add(&sys, d), 0u);
  sys.render_lists = 1;  // the list the last decal asks for is not drawn
  gpu_begin_frame();
  decal_system_bin(&sys, &cam, &cam, 1, GpuTexture{});
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_EQ(sys.visible_count, 3u) << "behind the camera, disabled and other-list decals are culled";
  EXPECT_EQ(sys.visible_words, 1u);
  const f32 expected_x[3] = {2, 1, 0};
  for (u32 i = 0; i < 3; i++) {
    const DecalGpuRecord* g = decal_system_record(&sys, i);
    ASSERT_TRUE(g);
    EXPECT_NEAR(-g->rows[0][3] * 0.5f, expected_x[i], 1e-5f) << "record " << i;
  }
  QnDecalsBlock block = decal_system_block(&sys);
  EXPECT_EQ(block.visible_count, 3u);
  EXPECT_EQ(block.bitmask_words_per_view, TX * TY * 8 * 2);
}

TEST_F(DecalGpu, EmptyTableRecordsNoPassAndResizeToTheSameSizeKeepsTheTiles) {
  bin(GpuTexture{});
  EXPECT_EQ(sys.passes_recorded, 0u);
  EXPECT_EQ(decal_system_block(&sys).visible_count, 0u);
  EXPECT_EQ(decal_system_block(&sys).tiles_x, TX);
  EXPECT_EQ(decal_system_block(&sys).tiles_y, TY);
  GpuBuffer meta = sys.tile_meta, mask = sys.tile_bitmask;
  EXPECT_FALSE(decal_system_resize(&sys, W, H));
  EXPECT_EQ(sys.tile_meta.idx, meta.idx);
  EXPECT_EQ(sys.tile_meta.gen, meta.gen);
  EXPECT_EQ(sys.tile_bitmask.gen, mask.gen);
  EXPECT_TRUE(decal_system_resize(&sys, 100, 40));
  EXPECT_EQ(sys.tiles_x, 4u);
  EXPECT_EQ(sys.tiles_y, 2u);
  EXPECT_NE(sys.tile_bitmask.gen == mask.gen && sys.tile_bitmask.idx == mask.idx, true);
}

TEST_F(DecalGpu, TilesHoldTheDecalsTheirPixelsFallIn) {
  std::vector<f32> hits;
  GpuTexture depth = floor_depth(&hits);
  // 0: a 2 m square lying on the floor low on the right of the view, turned 30 degrees; 1: a box floating 3 m up, 1.5 m in
  // front of the camera's target, which no floor pixel reaches; 2: a box far off to the side.
  Decal flat = box(2.5f, 0.0f, 2.5f, 2.0f, 0.4f, 2.0f);
  flat.rotation[1] = sinf(0.2618f), flat.rotation[3] = cosf(0.2618f);
  Decal floating = box(0.0f, 3.0f, 4.0f, 0.4f, 0.4f, 0.4f);
  Decal aside = box(40.0f, 0.0f, -5.0f, 1.0f, 1.0f, 1.0f);
  for (const Decal* d : {&flat, &floating, &aside}) {
    ASSERT_NE(decal_system_add(&sys, d), 0u);
  }
  bin(depth);
  ASSERT_EQ(sys.visible_count, 2u) << "the box far aside is culled";
  EXPECT_EQ(sys.passes_recorded, 1u);
  std::vector<u32> b = bits();
  const DecalGpuRecord* g = decal_system_record(&sys, 0);
  ASSERT_TRUE(g);
  u32 flat_index = fabsf(g->rows[1][3]) < 1e-4f ? 0u : 1u;  // the floating box's row 1 ends in -15
  u32 float_index = 1u - flat_index;
  // Every floor pixel inside the flat decal's box has its bit in both sets of its tile.
  DecalGpuRecord rec = decal_pack(&flat);
  u32 inside = 0, missing = 0;
  std::vector<bool> tile_hit(TX * TY, false);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      const f32* p = &hits[(y * W + x) * 3];
      if (p[0] != p[0]) continue;
      bool in = true;
      for (u32 k = 0; k < 3; k++)
        in = in && fabsf(rec.rows[k][0] * p[0] + rec.rows[k][1] * p[1] + rec.rows[k][2] * p[2] + rec.rows[k][3]) <= 1.0f;
      if (!in) continue;
      inside++;
      u32 tile = (y / TILE) * TX + x / TILE;
      tile_hit[tile] = true;
      missing += !has(b, tile, 0, flat_index) || !has(b, tile, 1, flat_index);
    }
  EXPECT_GT(inside, 500u);
  EXPECT_EQ(missing, 0u);
  // The box is small on screen: far tiles (two tiles from any hit) do not list it.
  for (u32 t = 0; t < TX * TY; t++) {
    bool near_hit = false;
    for (u32 u = 0; u < TX * TY; u++)
      near_hit = near_hit || (tile_hit[u] && abs((i32)(u % TX) - (i32)(t % TX)) <= 1 && abs((i32)(u / TX) - (i32)(t / TX)) <= 1);
    if (!near_hit) {
      EXPECT_FALSE(has(b, t, 0, flat_index) || has(b, t, 1, flat_index)) << "tile " << t;
    }
  }
  // The floating box: on screen (the any-depth set names it) but before every floor depth.
  u32 screen_tiles = 0;
  for (u32 t = 0; t < TX * TY; t++) {
    screen_tiles += has(b, t, 1, float_index);
    EXPECT_FALSE(has(b, t, 0, float_index)) << "tile " << t;
  }
  EXPECT_GE(screen_tiles, 1u);
  // The debug counts hold the depth-set bits per tile.
  std::vector<u32> counts(TX * TY);
  ASSERT_TRUE(gpu_debug_read_buffer(sys.tile_debug, 0, (u32)counts.size() * 4, counts.data()));
  for (u32 t = 0; t < TX * TY; t++) EXPECT_EQ(counts[t], has(b, t, 0, 0) + has(b, t, 0, 1)) << "tile " << t;

  // Without the scene depth every tile spans near to far: the floating box is in the depth set.
  bin(GpuTexture{});
  b = bits();
  u32 now = 0;
  for (u32 t = 0; t < TX * TY; t++) now += has(b, t, 0, float_index);
  EXPECT_EQ(now, screen_tiles);
  gpu_destroy_texture(depth);
}

struct DecalFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
};

TEST_F(DecalFrames, TheRendererAddsItAndAnEmptyTableReportsNothingVisible) {
  ctx.barrier = &barrier;
  ASSERT_TRUE(init(W, H)) << error_text;
  RendererInitDesc d = {};
  own_output(&d, W, H);
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  DecalSystem* s = renderer_decal_system(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->max_decals, 256u);
  EXPECT_EQ(s->tiles_x, TX);
  Camera cam = front_camera(W, H);
  draw_settled_frame(r, &cam);
  const rtest::NamedBlock blk = rtest::named_block(r, "_QnDecals");
  ASSERT_TRUE(blk);
  QnDecalsBlock got;
  memcpy(&got, blk.data, sizeof got);
  EXPECT_EQ(got.visible_count, 0u);
  EXPECT_EQ(got.tiles_x, TX);
  EXPECT_EQ(got.bitmask_words_per_view, TX * TY * 8 * 2);
  EXPECT_EQ(s->passes_recorded, 0u);
  // A decal in front of the camera is binned in the frame's pass.
  Decal one = box(0, 0, 0, 1, 1, 1);
  ASSERT_NE(decal_system_add(s, &one), 0u);
  draw_settled_frame(r, &cam);
  memcpy(&got, rtest::named_block(r, "_QnDecals").data, sizeof got);
  EXPECT_EQ(got.visible_count, 1u);
  EXPECT_GE(s->passes_recorded, 1u);
  renderer_shutdown(r);
}

}  // namespace decal_tests
