// The sun's shadow in a whole frame: a 2 m cube standing on a 16 × 16 floor, drawn by the
// renderer's instance lists with the standard material, the cube cast into the cascades by the
// shadow pass. The floor's pixels are checked against per-pixel ray casting toward the light.
// Set QN_SAVE_FRAMES=1 to write shadow_scene.png (the output) for a person to look at.
#include <math.h>

#include <string>
#include <vector>

#include "engine/rendering/features/shadows.h"
#include "frame_check.h"
#include "renderer_test_util.h"
#include "test_shapes.h"

namespace {

using namespace rtest;
using namespace frame_check;

constexpr u32 W = 256, H = 144;

// Where a ray first enters the box, or a negative value when it misses it.
f32 ray_box(const f32 o[3], const f32 d[3], const f32 lo[3], const f32 hi[3]) {
  f32 t0 = 0.0f, t1 = 1e30f;
  for (u32 k = 0; k < 3; k++) {
    if (fabsf(d[k]) < 1e-12f) {
      if (o[k] < lo[k] || o[k] > hi[k]) return -1.0f;
      continue;
    }
    f32 a = (lo[k] - o[k]) / d[k], b = (hi[k] - o[k]) / d[k];
    if (a > b) std::swap(a, b);
    t0 = a > t0 ? a : t0;
    t1 = b < t1 ? b : t1;
    if (t0 > t1) return -1.0f;
  }
  return t0;
}

struct ShadowScene : CookedFrameTest {
  void SetUp() override {
    GpuTest::SetUp();
    start(W, H);
    if (HasFatalFailure()) return;
    RendererInitDesc d = {};
    output = own_output(&d, W, H);
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    d.shadows_enabled = 1;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    renderer_set_quality(r, RENDERER_QUALITY_ULTRA, 0);
  }
};

// 0: neither the floor nor the cube's top, 1: lit floor, 2: floor in the cube's shadow, 3: the
// cube's top (lit: a caster must not shadow itself).
u32 analytic_class(const Camera& cam, const f32 light[3], u32 x, u32 y) {
  f32 d[3];
  pixel_ray(cam, W, H, x, y, d);
  if (d[1] >= 0.0f) return 0;
  const f32 lo[3] = {-1, 0, -1}, hi[3] = {1, 2, 1};
  f32 t = -cam.pos[1] / d[1];
  f32 hit[3] = {cam.pos[0] + d[0] * t, 0.0f, cam.pos[2] + d[2] * t};
  if (fabsf(hit[0]) > 8.0f || fabsf(hit[2]) > 8.0f) return 0;
  f32 tc = ray_box(cam.pos, d, lo, hi);
  if (tc >= 0.0f && tc < t) return cam.pos[1] + d[1] * tc > 1.999f ? 3 : 0;
  const f32 to_light[3] = {-light[0], -light[1], -light[2]};
  return ray_box(hit, to_light, lo, hi) >= 0.0f ? 2 : 1;
}

const f32 k_n = sqrtf(2.36f);
const f32 k_light[3] = {1 / k_n, -1 / k_n, 0.6f / k_n};

struct CubeScene : ShadowScene {
  Camera cam{};
  u64 cube = 0;
  InstanceTransform cube_at = at(0, 1, 0);

  // The floor and the 2 m cube under one shadow-casting light; a static cube goes through the
  // static shadow cache.
  void build(b32 static_cube) {
    RendererDirectionalLight l = {};
    memcpy(l.direction, k_light, 12);
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 1.0f;
    l.cast_shadows = 1;
    renderer_set_directional_lights(r, &l, 1);
    RendererSceneSettings scene = {};
    renderer_set_scene_settings(r, &scene);
    renderer_set_exposure_ev100(r, 0.0f);
    instance(floor_submesh(16.0f), "floor", at(0, 0, 0), 0);
    cube_at.scale[0] = cube_at.scale[1] = cube_at.scale[2] = 2.0f;
    cube = instance(cube_submesh(), "cube", cube_at, 1, static_cube);
    cam = camera_at(0, 0);
  }
  static Camera camera_at(f32 dx, f32 dz) {
    CameraDesc cd = {{dx, 4, 6 + dz}, {0.5f + dx, 0, 0.5f + dz}};
    cd.fov = 60;
    Camera c = camera_init(&cd);
    camera_update_matrices(&c, W, H);
    return c;
  }
  void frame(const Camera& c) {
    RendererBeginFrameDesc f = {};
    f.camera = &c;
    gpu_begin_frame();
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }

  // The floor's pixels against per-pixel ray casting toward the light, and the lit floor's level.
  void check_picture(const char* png) {
    ASSERT_GT(renderer_shadows_feature(r)->input.cascade_count, 0u);
    std::vector<u32> px(W * H);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(r->main_pipeline->handles[0], 0), 0, 0,
                                            px.data(), px.size() * 4));
    std::vector<u32> cls(W * H);
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) cls[y * W + x] = analytic_class(cam, k_light, x, y);
    // The lit floor: N·L × intensity × exposure ÷ π, exposure 1 ÷ 1.2 at EV100 0.
    const f64 lit = (1.0 / k_n) * (1.0 / 1.2) / M_PI;
    u32 counted = 0, wrong = 0, shadowed = 0, lit_count = 0, top = 0, top_dark = 0;
    f64 lit_sum = 0;
    for (u32 y = 2; y + 2 < H; y++)
      for (u32 x = 2; x + 2 < W; x++) {
        u32 c = cls[y * W + x];
        if (!c) continue;
        bool band = false;  // two pixels from a shadow edge or the cube's outline
        for (u32 j = y - 2; j <= y + 2 && !band; j++)
          for (u32 i = x - 2; i <= x + 2; i++)
            if (cls[j * W + i] != c) band = true;
        if (band) continue;
        f32 rgb[3];
        decode_r11g11b10(px[y * W + x], rgb);
        bool dark = rgb[0] < 0.5 * lit;
        if (c == 3) {
          top++;
          top_dark += dark;
          continue;
        }
        counted++;
        if (c == 2) shadowed++;
        if (dark != (c == 2)) wrong++;
        if (c == 1) lit_sum += rgb[0], lit_count++;
      }
    ASSERT_GT(counted, 10000u);
    ASSERT_GT(shadowed, 500u);
    EXPECT_LE(wrong, counted / 100) << wrong << " of " << counted << " floor pixels";
    ASSERT_GT(top, 100u);
    EXPECT_LE(top_dark, top / 100) << top_dark << " of " << top << " pixels of the cube's top";
    ASSERT_GT(lit_count, 0u);
    EXPECT_NEAR(lit_sum / lit_count, lit, 0.02 * lit);

    if (getenv("QN_SAVE_FRAMES")) {
      std::vector<u32> out(W * H);
      ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, 0, out.data(), out.size() * 4));
      save_png(png, W, H, (const u8*)out.data());
    }
  }
};

TEST_F(CubeScene, TheCubesShadowFallsWhereTheLightIsBlocked) {
  build(0);
  draw_settled_frame(r, &cam);
  check_picture("shadow_scene.png");
}

// At ULTRA every cascade but the first is kept in the static cache: a still view draws the static
// cube into the cache once and then only restores it; a moved view or a moved cube redraws it.
TEST_F(CubeScene, TheStaticCacheDrawsStaticCastersOnceAndAgainWhenTheyOrTheViewMove) {
  build(1);
  draw_settled_frame(r, &cam);
  const RendererFrameStats& st = r->stats;
  frame(cam);
  EXPECT_EQ(st.shadow_triangles_cached, 0u) << "a still view redraws no cached cascade";
  check_picture("shadow_scene_cached.png");
  ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_EQ(s->cache.mask, 0xEu);
  // Moving the view past a quarter of cascade 1's split re-centres it: one refresh.
  const f32 step = 0.3f * s->cascades.splits[1];
  cam = camera_at(0, step);
  frame(cam);
  EXPECT_GT(st.shadow_triangles_cached, 0u);
  EXPECT_EQ(st.shadow_triangles_cached % 12, 0u);
  frame(cam);
  frame(cam);
  EXPECT_EQ(st.shadow_triangles_cached, 0u);
  // A static caster moved: the cascades holding it are redrawn, one a frame.
  cube_at.position[0] = 0.5f;
  model_instance_set_transform(r, cube, &cube_at);
  frame(cam);
  EXPECT_GT(st.shadow_triangles_cached, 0u);
  for (u32 i = 0; i < 4; i++) frame(cam);
  EXPECT_EQ(st.shadow_triangles_cached, 0u);
}

}  // namespace
