// The sun's cascaded shadows: splits, the light view and the cascade fit on the CPU, the caster
// tests against a cascade frame, and the feature inside a renderer (its blocks and setters).
#include <math.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/core/perf_stats.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace shadow_tests {

using namespace rtest;

ShadowCascadeState configured(u32 count = 0, f32 max_distance = 0) {
  ShadowCascadeState s = {};
  RendererShadowSettings st = {};
  st.cascade_count = count;
  st.max_distance = max_distance;
  shadow_cascades_configure(&s, &st);
  return s;
}

TEST(ShadowSplits, CountsFractionsAndTheLogFallback) {
  struct Case {
    u32 settings_count;
    u32 scene_count;
    f32 fractions[3];
    u32 used;
    f32 splits[4];
    bool warns;
  } cases[] = {
      {0, 0, {0, 0, 0}, 4, {3.7606f, 14.1421f, 53.1829f, 200}, false},
      {7, 0, {0, 0, 0}, 4, {3.7606f, 14.1421f, 53.1829f, 200}, false},
      {4, 3, {0.1f, 0.3f, 0}, 3, {20, 60, 200, 0}, false},
      {4, 0, {0.1f, 0.1f, 0.5f}, 4, {3.7606f, 14.1421f, 53.1829f, 200}, true},
      {4, 0, {0.2f, 0.5f, 1.0f}, 4, {3.7606f, 14.1421f, 53.1829f, 200}, true},
      {2, 0, {0.25f, 0, 0}, 2, {50, 200, 0, 0}, false},
  };
  for (const Case& c : cases) {
    ShadowCascadeState s = configured(c.settings_count);
    std::string log = logged([&] { shadow_cascades_set_cascades(&s, c.scene_count, c.fractions); });
    EXPECT_EQ(shadow_cascades_effective_count(&s), c.used) << c.settings_count << " " << c.scene_count;
    for (u32 i = 0; i < 4; i++) EXPECT_NEAR(s.splits[i], c.splits[i], 1e-3f) << "split " << i;
    EXPECT_EQ(log.find("shadows: cascade splits must increase strictly inside (0,1); using log split") !=
                  std::string::npos,
              c.warns)
        << log;
  }
  // Explicit distances from the settings stand when no fractions are given.
  ShadowCascadeState s = {};
  RendererShadowSettings st = {};
  st.cascade_count = 2;
  st.split_distances[0] = 10, st.split_distances[1] = 80;
  shadow_cascades_configure(&s, &st);
  EXPECT_EQ(s.splits[0], 10.0f);
  EXPECT_EQ(s.splits[1], 80.0f);
}

TEST(ShadowSplits, FadeTermsAndFilterKernels) {
  f32 t[2];
  shadow_fade_terms(200, 0.2f, t);
  EXPECT_NEAR(160.0f * 160.0f * t[0] - t[1], 0.0f, 1e-4f);  // the fade starts at 160
  EXPECT_NEAR(200.0f * 200.0f * t[0] - t[1], 1.0f, 1e-4f);  // and is complete at 200
  EXPECT_FLOAT_EQ(t[0], 1.0f / (40000.0f - 25600.0f));
  EXPECT_FLOAT_EQ(t[1], 25600.0f / (40000.0f - 25600.0f));
  EXPECT_EQ(shadow_filter_kernel(SHADOW_FILTER_HARD), 0u);
  EXPECT_EQ(shadow_filter_kernel(SHADOW_FILTER_DEFAULT), 1u);
  EXPECT_EQ(shadow_filter_kernel(SHADOW_FILTER_LOW), 1u);
  EXPECT_EQ(shadow_filter_kernel(SHADOW_FILTER_HIGH), 2u);
}

TEST(ShadowAtlas, LayoutAndDepthFormatFallbacks) {
  u32 x, y;
  shadow_atlas_layout(1, &x, &y);
  EXPECT_EQ(x * 10 + y, 11u);
  shadow_atlas_layout(2, &x, &y);
  EXPECT_EQ(x * 10 + y, 21u);
  shadow_atlas_layout(3, &x, &y);
  EXPECT_EQ(x * 10 + y, 22u);
  const u32 d32 = 1u << GPU_DEPTH_FORMAT_D32_FLOAT, d16 = 1u << GPU_DEPTH_FORMAT_D16_UNORM,
            d24 = 1u << GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT;
  EXPECT_EQ(shadow_choose_depth_format(GPU_DEPTH_FORMAT_D32_FLOAT, d32 | d16), (u32)GPU_DEPTH_FORMAT_D32_FLOAT);
  std::string log = logged([&] {
    EXPECT_EQ(shadow_choose_depth_format(GPU_DEPTH_FORMAT_D32_FLOAT, d24), (u32)GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT);
  });
  EXPECT_NE(log.find("shadows: depth format 0 is not filterable here; the atlas uses 2"), std::string::npos) << log;
  log = logged([&] { EXPECT_EQ(shadow_choose_depth_format(GPU_DEPTH_FORMAT_D16_UNORM, 0), (u32)GPU_DEPTH_FORMAT_D16_UNORM); });
  EXPECT_NE(log.find("shadows: no depth format this device can filter; the atlas keeps 1 and its compares are invalid"),
            std::string::npos)
      << log;
}

void expect_orthonormal(const f32 m[16]) {
  for (u32 a = 0; a < 3; a++)
    for (u32 b = 0; b < 3; b++) {
      f32 d = 0;
      for (u32 c = 0; c < 3; c++) d += m[c * 4 + a] * m[c * 4 + b];
      EXPECT_NEAR(d, a == b ? 1.0f : 0.0f, 1e-5f) << a << " " << b;
    }
}

TEST(ShadowLightView, AxesForASlantAndAStraightDownLight) {
  f32 m[16];
  f32 down[3] = {0, -3, 0};
  shadow_light_view(down, m);
  expect_orthonormal(m);
  // +X is the reference up: right = d × X = +Z, and the third row faces the light.
  EXPECT_NEAR(m[8], 1.0f, 1e-6f);
  EXPECT_NEAR(m[6], 1.0f, 1e-6f);
  f32 slant[3] = {1, -1, 0.6f};
  shadow_light_view(slant, m);
  expect_orthonormal(m);
  f32 n = sqrtf(2.36f);
  EXPECT_NEAR(m[2], -1 / n, 1e-6f);
  EXPECT_NEAR(m[6], 1 / n, 1e-6f);
  EXPECT_NEAR(m[10], -0.6f / n, 1e-6f);
  EXPECT_NEAR(m[4], 0.0f, 1e-6f);  // right is horizontal with +Y up
}

Camera scene_camera(f32 dx = 0, f32 dy = 0, f32 dz = 0) {
  CameraDesc cd = {{dx, 4 + dy, 6 + dz}, {0.5f + dx, dy, 0.5f + dz}};
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 256, 144);
  return cam;
}

void clip_of(const f32 m[16], const f32 p[3], f32 out[3]) {
  for (u32 r = 0; r < 3; r++) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
}

// The point lies inside the caster matrix's window and depth range; `clip` is where.
void expect_in_caster_window(const f32 m[16], const f32 p[3], f32 clip[3]) {
  clip_of(m, p, clip);
  EXPECT_LE(fabsf(clip[0]), 1.0f);
  EXPECT_LE(fabsf(clip[1]), 1.0f);
  EXPECT_GT(clip[2], 0.0f);
  EXPECT_LT(clip[2], 1.0f);
}

TEST(ShadowFit, CascadesCoverTheirSlicesAndStayOnTheTexelGrid) {
  ShadowCascadeState s = configured();
  Camera cam = scene_camera();
  f32 dir[3] = {1, -1, 0.6f};
  ShadowCascadeFrame f;
  shadow_cascades_fit(&s, dir, &cam, 4, &f);
  ASSERT_EQ(f.count, 4u);
  f32 fwd[3] = {-cam.view[2], -cam.view[6], -cam.view[10]};
  for (u32 i = 0; i < 4; i++) {
    const ShadowCascade& c = f.cascades[i];
    EXPECT_NEAR(c.texel_size, 2 * c.radius / 1024, 1e-6f);
    EXPECT_EQ(c.split, s.splits[i]);
    // The slice's far centre lies inside the caster window and the culling volume.
    f32 p[3];
    for (u32 k = 0; k < 3; k++) p[k] = cam.pos[k] + fwd[k] * s.splits[i];
    f32 clip[3];
    expect_in_caster_window(c.caster, p, clip);
    for (u32 k = 0; k < 6; k++)
      EXPECT_GE(c.planes[k][0] * p[0] + c.planes[k][1] * p[1] + c.planes[k][2] * p[2] + c.planes[k][3], 0.0f);
    // The window's corner sits on whole texels.
    EXPECT_NEAR(c.snap.texel[0], round(c.snap.texel[0]), 1e-6);
    EXPECT_NEAR(c.snap.texel[1], round(c.snap.texel[1]), 1e-6);
  }
  EXPECT_FLOAT_EQ(f.cascades[3].atlas_transform[2], 0.5f);
  EXPECT_FLOAT_EQ(f.cascades[3].atlas_transform[3], 0.5f);
}

TEST(ShadowFit, AStableWindowMovesOnlyWhenTheViewCrossesATexel) {
  ShadowCascadeState s = configured();
  s.stable_mask = 0xF;
  f32 dir[3] = {1, -1, 0.6f};
  ShadowCascadeFrame a, b;
  Camera cam = scene_camera();
  shadow_cascades_fit(&s, dir, &cam, 4, &a);
  const f32 right[3] = {a.light_view[0], a.light_view[4], a.light_view[8]};
  for (u32 i = 0; i < 4; i++) {
    const ShadowCascade& c = a.cascades[i];
    f64 x = (f64)right[0] * c.centre[0] + (f64)right[1] * c.centre[1] + (f64)right[2] * c.centre[2];
    f64 u = (x - c.radius) / c.texel_size - c.snap.texel[0];  // where the corner lies inside its texel
    ASSERT_GE(u, -1e-3);
    ASSERT_LT(u, 1.001);
    struct {
      f64 step;  // in texels
      f64 shift;
    } moves[] = {{(1.0 - u) * 0.5, 0.0}, {(1.0 - u) + 0.05, 1.0}};
    for (auto& m : moves) {
      f32 d = (f32)(m.step * c.texel_size);
      Camera moved = scene_camera(d * right[0], d * right[1], d * right[2]);
      shadow_cascades_fit(&s, dir, &moved, 4, &b);
      EXPECT_EQ(b.cascades[i].snap.texel[0] - c.snap.texel[0], m.shift) << "cascade " << i;
      if (m.shift == 0.0) {
        EXPECT_EQ(memcmp(&b.cascades[i].snap, &c.snap, sizeof c.snap), 0) << "cascade " << i;
      }
    }
  }
}

TEST(ShadowFit, AZeroOrNonFiniteLightFitsNoCascade) {
  ShadowCascadeState s = configured();
  Camera cam = scene_camera();
  ShadowCascadeFrame f;
  const f32 dirs[3][3] = {{0, 0, 0}, {NAN, -1, 0}, {INFINITY, 0, 0}};
  for (auto& d : dirs) {
    shadow_cascades_fit(&s, d, &cam, 4, &f);
    EXPECT_EQ(f.count, 0u);
    for (f32 v : f.light_view) EXPECT_TRUE(isfinite(v));
  }
}

// One cascade around a fixed box: wide enough for the box, the penumbra and a 4-texel border,
// deep enough for the box, on the texel grid, and weighted at the box's top.
TEST(ShadowFit, FitToBoundsCoversTheBoxAndItsPenumbra) {
  ShadowCascadeState s = configured();
  const f32 down[3] = {0, -1, 0};
  const f32 box[6] = {-4, 0, -2, 4, 3, 2};
  struct {
    f32 tan;
    f32 radius;  // ⌈1024 ÷ 1016 × (4 + tan × 3) × 16⌉ ÷ 16
  } cases[] = {{0.0f, 65.0f / 16}, {0.1f, 70.0f / 16}};
  for (auto& k : cases) {
    ShadowCascadeFrame f;
    shadow_cascades_fit_bounds(&s, down, box, k.tan, &f);
    ASSERT_EQ(f.count, 1u);
    const ShadowCascade& c = f.cascades[0];
    EXPECT_FLOAT_EQ(c.radius, k.radius) << k.tan;
    EXPECT_FLOAT_EQ(c.depth_range, 8 * k.radius);
    EXPECT_FLOAT_EQ(c.window[2] - c.window[0], 2 * k.radius);
    EXPECT_NEAR(c.snap.texel[0], round(c.snap.texel[0]), 1e-6);
    EXPECT_NEAR(c.snap.texel[2], round(c.snap.texel[2]), 1e-6);
    EXPECT_GT(c.split, 1e6f) << "every view depth reads the one cascade";
    // The penumbra ring beyond the box's corners is inside the window; every corner is in the
    // depth range, and the top of the box gives the weight.
    for (u32 corner = 0; corner < 8; corner++) {
      const f32 x = 4 + k.tan * 3, z = 2 + k.tan * 3;
      f32 p[3] = {corner & 1 ? x : -x, corner & 2 ? 3.0f : 0.0f, corner & 4 ? z : -z};
      f32 clip[3];
      expect_in_caster_window(c.caster, p, clip);
      if (corner & 2) {
        EXPECT_NEAR(c.weight, clip[2], 1e-5f);
      }
    }
    EXPECT_GT(c.weight, 0.5f);
    f32 soft[4][4];
    shadow_soft_vectors(&f, 1, soft);
    EXPECT_EQ(soft[0][0], 2 * k.radius);
    EXPECT_EQ(soft[0][1], 8 * k.radius);
    EXPECT_EQ(soft[0][2], c.weight);
    EXPECT_EQ(soft[0][3], 8 * k.radius);
    EXPECT_EQ(soft[1][0], 1.0f);
    EXPECT_EQ(soft[1][3], 0.0f);
  }
  // A flat box still gets a depth; a zero light gets no cascade.
  const f32 flat[6] = {-1, 0, -1, 1, 0, 1};
  ShadowCascadeFrame f;
  shadow_cascades_fit_bounds(&s, down, flat, 0, &f);
  ASSERT_EQ(f.count, 1u);
  EXPECT_GT(f.cascades[0].depth_range, 0.0f);
  const f32 zero[3] = {0, 0, 0};
  shadow_cascades_fit_bounds(&s, zero, box, 0, &f);
  EXPECT_EQ(f.count, 0u);
}

TEST(ShadowCasters, CascadeMaskAndSkippingCoarserCascades) {
  RendererShadowFrame f = {};
  f.cascade_count = 2;
  // Cascade 0 holds x, y, z in [-5, 5]; cascade 1 in [-20, 20]. Planes face inward.
  for (u32 i = 0; i < 2; i++) {
    f32 e = i ? 20.0f : 5.0f;
    f32 planes[6][4] = {{1, 0, 0, e}, {-1, 0, 0, e}, {0, 1, 0, e}, {0, -1, 0, e}, {0, 0, 1, e}, {0, 0, -1, e}};
    memcpy(f.planes[i], planes, sizeof planes);
  }
  for (u32 k = 0; k < 3; k++) f.light_view[k * 5] = 1.0f;  // light space = world
  f.light_view[15] = 1.0f;
  f.skip_mask = 2;
  f32 rect[4] = {-3, -3, 3, 3};
  memcpy(f.skip_rects[1], rect, 16);
  struct {
    f32 box[6];
    u32 mask, kept;
  } cases[] = {
      {{-1, -1, -1, 1, 1, 1}, 3, 1},         // inside cascade 0's inner rectangle
      {{2, -1, -1, 4, 1, 1}, 3, 3},          // straddles the rectangle's edge
      {{10, 10, 10, 12, 12, 12}, 2, 2},      // only in the coarse cascade
      {{30, 30, 30, 31, 31, 31}, 0, 0},      // in neither
      {{4.5f, -1, -1, 5.5f, 1, 1}, 3, 3},    // crosses cascade 0's side
  };
  for (auto& c : cases) {
    u32 mask = renderer_shadow_cascade_mask(&f, c.box);
    EXPECT_EQ(mask, c.mask) << c.box[0];
    EXPECT_EQ(renderer_shadow_skip_cascades(&f, mask, c.box), c.kept) << c.box[0];
  }
  f.skip_mask = 0;
  EXPECT_EQ(renderer_shadow_skip_cascades(&f, 3, cases[0].box), 3u);
}

// ---- the feature in a renderer ---------------------------------------------------------------

struct ShadowFeature : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererState* r = nullptr;
  const RendererShadowSettings* settings = nullptr;  // the renderer's defaults when null
  GpuRenderTarget output{};
  Camera cam{};

  u32 quality = RENDERER_QUALITY_NONE;  // none: the renderer picks its own start

  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(256, 144)) << error_text;
    RendererInitDesc d = {};
    output = own_output(&d, 256, 144);
    d.max_submesh_instances = 64;
    d.max_model_instances = 16;
    d.shadows_enabled = 1;
    if (settings) memcpy(d.shadow_settings, settings, sizeof *settings);
    if (quality != RENDERER_QUALITY_NONE) {
      d.quality_set = 1;
      d.quality = quality;
    }
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    cam = scene_camera();
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    if (output.gen) gpu_destroy_render_target(output);
    GpuTest::TearDown();
  }
  void sun(f32 strength = 0, f32 bias = 0, f32 normal_bias = 0, f32 angle = 0) {
    RendererDirectionalLight l = {};
    l.shadow_bias = bias;
    l.shadow_normal_bias = normal_bias;
    l.source_angle_deg = angle;
    f32 n = sqrtf(2.36f);
    l.direction[0] = 1 / n, l.direction[1] = -1 / n, l.direction[2] = 0.6f / n;
    l.color[0] = l.color[1] = l.color[2] = 1;
    l.intensity = 1;
    l.cast_shadows = 1;
    l.shadow_strength = strength;
    renderer_set_directional_lights(r, &l, 1);
  }
  QnShadowInputBlock input() {
    draw_settled_frame(r, &cam);
    const rtest::NamedBlock b = rtest::named_block(r, "_QnShadowInput");
    QnShadowInputBlock in = {};
    if (b && b.data && b.size >= sizeof in) memcpy(&in, b.data, sizeof in);
    return in;
  }
};

TEST_F(ShadowFeature, InputBlockAtUltraAndLow) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->cascades.atlas.gen);
  renderer_set_quality(r, RENDERER_QUALITY_ULTRA, 0);
  sun(0.5f);
  QnShadowInputBlock in = input();
  ASSERT_EQ(in.cascade_count, 4u);
  const f32 splits[4] = {3.7606f, 14.1421f, 53.1829f, 200};
  for (u32 i = 0; i < 4; i++) {
    EXPECT_NEAR(in.splits[i], splits[i], 1e-3f);
    EXPECT_FLOAT_EQ(in.atlas_transform[i][0], 0.5f);
    EXPECT_FLOAT_EQ(in.atlas_transform[i][1], 0.5f);
    EXPECT_FLOAT_EQ(in.atlas_transform[i][2], (i % 2) * 0.5f);
    EXPECT_FLOAT_EQ(in.atlas_transform[i][3], (i / 2) * 0.5f);
  }
  EXPECT_FLOAT_EQ(in.inv_atlas_size[0], 1.0f / 2048);
  EXPECT_FLOAT_EQ(in.inv_atlas_size[1], 1.0f / 2048);
  EXPECT_EQ(in.kernel, 2u);
  f32 strength;
  memcpy(&strength, (const u8*)&in + 364, 4);
  EXPECT_EQ(strength, 0.5f);
  EXPECT_NE(in.atlas_index, 0u);
  f32 t[2];
  shadow_fade_terms(200, 0.2f, t);
  EXPECT_FLOAT_EQ(in.fade[0], t[0]);
  EXPECT_FLOAT_EQ(in.fade[1], t[1]);

  // The light's biases reach each cascade in texels of that cascade, its size the soft shadows.
  sun(0.5f, 0.2f, 1.5f, 2.0f);
  in = input();
  const RendererShadowFrame* f = renderer_shadow_frame(r);
  ASSERT_TRUE(f);
  for (u32 i = 0; i < 4; i++) {
    const f32 texel = s->frame.cascades[i].texel_size;
    EXPECT_FLOAT_EQ(f->biases[i][0], 0.2f * texel * f->bias_scale) << i;
    EXPECT_FLOAT_EQ(f->biases[i][1], 1.5f * texel * f->bias_scale) << i;
  }
  const rtest::NamedBlock pcss = rtest::named_block(r, "_QnShadowPcss");
  ASSERT_TRUE(pcss && pcss.size == 80);
  f32 light_tan;  // after the four cascade vectors
  memcpy(&light_tan, pcss.data + 64, 4);
  EXPECT_FLOAT_EQ(light_tan, tanf(1.0f * (f32)M_PI / 180.0f));

  renderer_set_quality(r, RENDERER_QUALITY_LOW, 0);
  in = input();
  EXPECT_EQ(in.cascade_count, 2u);
  EXPECT_NEAR(in.splits[0], 14.1421f, 1e-3f);
  EXPECT_NEAR(in.splits[1], 200.0f, 1e-3f);
  EXPECT_EQ(in.kernel, 0u);
  EXPECT_EQ(s->requested_cached, 2u);  // only the last cascade at LOW
  EXPECT_EQ(in.atlas_transform[2][0], 0.0f);

  // Scene settings: three cascades at fractions 0.1 and 0.3.
  renderer_set_quality(r, RENDERER_QUALITY_HIGH, 0);
  RendererSceneSettings ss = {};
  ss.shadow_cascade_count = 3;
  ss.shadow_cascade_splits[0] = 0.1f, ss.shadow_cascade_splits[1] = 0.3f;
  renderer_set_scene_settings(r, &ss);
  in = input();
  ASSERT_EQ(in.cascade_count, 3u);
  EXPECT_NEAR(in.splits[0], 20.0f, 1e-3f);
  EXPECT_NEAR(in.splits[1], 60.0f, 1e-3f);
  EXPECT_NEAR(in.splits[2], 200.0f, 1e-3f);
  // The scene's shadow colour (sRGB), distance, filter and fade reach the block.
  ss.shadow_color = ColorF32{0.5f, 0.0f, 1.0f, 1.0f};
  ss.max_shadow_distance = 100.0f;
  ss.shadow_filter = SHADOW_FILTER_LOW;
  ss.shadow_fade_fraction = 0.5f;
  renderer_set_scene_settings(r, &ss);
  in = input();
  EXPECT_NEAR(in.shadow_color[0], 0.21404f, 1e-5f);
  EXPECT_EQ(in.shadow_color[2], 1.0f);
  EXPECT_NEAR(in.splits[0], 10.0f, 1e-3f);
  EXPECT_NEAR(in.splits[2], 100.0f, 1e-3f);
  EXPECT_EQ(in.kernel, 1u);
  shadow_fade_terms(100, 0.5f, t);
  EXPECT_FLOAT_EQ(in.fade[0], t[0]);
  EXPECT_FLOAT_EQ(in.fade[1], t[1]);
}

// Split distances given for four cascades, the last one the maximum distance, as the game gives them.
struct GivenSplitsFeature : ShadowFeature {
  RendererShadowSettings given = {};
  GivenSplitsFeature() {
    const f32 splits[4] = {3, 8, 20, 48};
    memcpy(given.split_distances, splits, sizeof splits);
    given.max_distance = 48;
    settings = &given;
  }
};

// The shadow fades out over the last fifth of what the cascades in use reach: at LOW the two
// cascades end at the second split, the other tiers use all four and reach the maximum distance,
// and a scene-settings count of three ends at the third split.
TEST_F(GivenSplitsFeature, TheFadeEndsWhereTheCascadesInUseEnd) {
  sun();
  struct Case {
    u32 quality, scene_count, cascades;
    f32 reach;
  } cases[] = {
      {RENDERER_QUALITY_LOW, 0, 2, 8},    {RENDERER_QUALITY_MEDIUM, 0, 4, 48}, {RENDERER_QUALITY_HIGH, 0, 4, 48},
      {RENDERER_QUALITY_ULTRA, 0, 4, 48}, {RENDERER_QUALITY_HIGH, 3, 3, 20},
  };
  for (const Case& c : cases) {
    renderer_set_quality(r, c.quality, 0);
    RendererSceneSettings ss = {};
    ss.shadow_cascade_count = c.scene_count;
    renderer_set_scene_settings(r, &ss);
    const QnShadowInputBlock in = input();
    ASSERT_EQ(in.cascade_count, c.cascades) << "quality " << c.quality;
    EXPECT_EQ(in.splits[c.cascades - 1], c.reach);
    f32 t[2];
    shadow_fade_terms(c.reach, 0.2f, t);
    EXPECT_FLOAT_EQ(in.fade[0], t[0]) << "quality " << c.quality << ", " << c.scene_count << " scene cascades";
    EXPECT_FLOAT_EQ(in.fade[1], t[1]) << "quality " << c.quality << ", " << c.scene_count << " scene cascades";
  }
  // A last split past the maximum distance leaves the fade at the maximum.
  ShadowCascadeState st = {};
  RendererShadowSettings far = {};
  far.split_distances[0] = 10, far.split_distances[1] = 400;
  far.max_distance = 200;
  shadow_cascades_configure(&st, &far);
  EXPECT_EQ(shadow_cascades_reach(&st, 2), 200.0f);
  EXPECT_EQ(shadow_cascades_reach(&st, 1), 10.0f);
}

// The frame's shadow-map work is timed as one GPU scope, or at the detailed level as its three
// steps: the cache rebuild, the restore and the casters.
TEST_F(ShadowFeature, ShadowMapWorkIsTimedByStep) {
  auto has_scope = [](const char* name) {
    for (u32 i = 0; i < perf_gpu_scope_count(); i++)
      if (!strcmp(perf_gpu_scope_name(i), name)) return true;
    return false;
  };
  sun();
  // A change of level starts the scope table afresh.
  perf_gpu_profile_set(1);
  EXPECT_GT(input().cascade_count, 0u);
  EXPECT_TRUE(has_scope("g.shadows"));
  EXPECT_FALSE(has_scope("g.shadows.casters"));
  perf_gpu_profile_set(2);
  EXPECT_GT(input().cascade_count, 0u);
  for (const char* name : {"g.shadows.rebuild", "g.shadows.restore", "g.shadows.casters"})
    EXPECT_TRUE(has_scope(name)) << name;
  EXPECT_FALSE(has_scope("g.shadows"));
  perf_gpu_profile_set(0);
  // Outside a frame no shadow map is wanted.
  RendererPhaseContext ctx = {};
  EXPECT_FALSE(renderer_draw_shadow_maps(r, &ctx));
}

TEST_F(ShadowFeature, NoShadowLightNoCascades) {
  renderer_set_directional_lights(r, nullptr, 0);
  EXPECT_EQ(input().cascade_count, 0u);
  sun();
  EXPECT_GT(input().cascade_count, 0u);
  RendererDirectionalLight l = {};
  l.cast_shadows = 1;  // a zero direction
  renderer_set_directional_lights(r, &l, 1);
  EXPECT_EQ(input().cascade_count, 0u);
}

// The provider as the other features see it: active with its atlas while its feature lives; once
// the feature is removed the renderer reports shadows inactive.
TEST_F(ShadowFeature, ActivityAndAtlasOfTheProvider) {
  sun();
  draw_settled_frame(r, &cam);
  EXPECT_TRUE(renderer_shadows_active(r));
  const GpuTexture atlas = renderer_shadow_atlas_depth(r);
  ASSERT_TRUE(atlas.gen);
  EXPECT_EQ(atlas.gen, renderer_find_published_texture(r, fnv1a32("qn_shadow")).gen);
  renderer_set_shadows_enabled(r, 0);
  EXPECT_FALSE(renderer_shadows_active(r));
  EXPECT_FALSE(renderer_shadow_atlas_depth(r).gen);
  renderer_set_shadows_enabled(r, 1);
  renderer_remove_feature(r, renderer_find_feature(r, "qn_shadows"));
  EXPECT_FALSE(renderer_shadows_active(r));
}

TEST_F(ShadowFeature, NoProviderNoAtlas) {
  RendererInitDesc d = {};
  d.max_submesh_instances = 16;
  d.max_model_instances = 4;
  RendererState* plain = renderer_init(&d);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(renderer_shadows_active(plain));
  EXPECT_FALSE(renderer_shadow_atlas_depth(plain).gen);
  renderer_shutdown(plain);
}

TEST_F(ShadowFeature, FadeSetterAcceptsTheUnitRangeOnly) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_TRUE(s);
  struct {
    f32 value, stored;
    bool error;
  } cases[] = {{0.5f, 0.5f, false}, {0.0f, 0.2f, false}, {0.000001f, 0.00001f, false}, {1.0f, 1.0f, false},
               {1.5f, 1.0f, true},  {-0.1f, 1.0f, true}, {NAN, 1.0f, true}};
  for (auto& c : cases) {
    std::string log = logged([&] { renderer_shadows_set_fade(r, c.value); });
    EXPECT_FLOAT_EQ(s->cascades.fade_fraction, c.stored) << c.value;
    EXPECT_EQ(log.find("renderer_shadows_set_fade: fraction ") != std::string::npos &&
                  log.find(" is outside [0, 1]; keeping 1") != std::string::npos,
              c.error)
        << log;
  }
}

TEST_F(ShadowFeature, AtlasSizeChangesScaleTheCascadesAndAnOversizeIsRefused) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_TRUE(s);
  GpuRenderTarget before = s->cascades.atlas;
  renderer_shadows_set_atlas_size(r, 1024);  // the current size: nothing made
  EXPECT_EQ(s->cascades.atlas.gen, before.gen);
  EXPECT_EQ(s->cascades.atlas.idx, before.idx);
  renderer_shadows_set_atlas_size(r, 2048);
  EXPECT_EQ(renderer_shadows_get_atlas_size(r), 2048u);
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(s->cascades.resolution[i], 2048u);
  GpuRenderTarget grown = s->cascades.atlas;
  EXPECT_TRUE(grown.gen != before.gen || grown.idx != before.idx);
  u32 largest = gpu_max_texture_2d_size();
  ASSERT_GT(largest, 0u);
  std::string log = logged([&] { renderer_shadows_set_atlas_size(r, largest); });
  EXPECT_NE(log.find("renderer_shadows_set_atlas_size: an atlas of"), std::string::npos) << log;
  EXPECT_EQ(renderer_shadows_get_atlas_size(r), 2048u);
  EXPECT_EQ(s->cascades.atlas.idx, grown.idx);
}

// Fit-bounds mode through the scene settings: one cascade kept in the static cache, the view's
// cascades back when the box is cleared; the same box again rebuilds nothing. The provider's
// frame record carries the values the feature uploads.
TEST_F(ShadowFeature, FitBoundsUsesOneCachedCascadeAndTheRecordCarriesIt) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(renderer_shadow_extra_size(r), 3008u);
  renderer_set_quality(r, RENDERER_QUALITY_ULTRA, 0);
  sun();
  RendererSceneSettings ss = {};
  const f32 box[6] = {-8, 0, -8, 8, 4, 8};
  memcpy(ss.shadow_fit_bounds, box, sizeof box);
  renderer_set_scene_settings(r, &ss);
  EXPECT_EQ(s->cascades.tiles_x, 1u);
  EXPECT_EQ(s->cascades.tiles_y, 1u);
  EXPECT_EQ(s->cache.mask, 1u);
  EXPECT_EQ(s->cascades.cached_mask, 0u) << "the box, not a pinned centre, places it";
  QnShadowInputBlock in = input();
  ASSERT_EQ(in.cascade_count, 1u);
  EXPECT_FLOAT_EQ(in.inv_atlas_size[0], 1.0f / 1024);
  EXPECT_EQ(in.fade[0], 0.0f) << "a box-fitted shadow does not fade with distance";
  const ShadowCascadeFrame& f = s->frame;
  EXPECT_EQ(memcmp(&f.input.caster, &in.caster, sizeof in.caster), 0);
  EXPECT_EQ(f.soft[0][3], f.cascades[0].depth_range);
  EXPECT_EQ(f.soft[1][0], 1.0f);
  for (u8 b : f.reserved) ASSERT_EQ(b, 0);
  const rtest::NamedBlock pcss = rtest::named_block(r, "_QnShadowPcss");
  ASSERT_TRUE(pcss && pcss.size == 80);
  EXPECT_EQ(memcmp(pcss.data, f.soft, 64), 0);

  GpuRenderTarget atlas = s->cascades.atlas;
  renderer_set_scene_settings(r, &ss);
  EXPECT_EQ(s->cascades.atlas.idx, atlas.idx);
  EXPECT_EQ(s->cascades.atlas.gen, atlas.gen);

  memset(ss.shadow_fit_bounds, 0, sizeof ss.shadow_fit_bounds);
  renderer_set_scene_settings(r, &ss);
  EXPECT_EQ(s->cascades.tiles_x, 2u);
  EXPECT_EQ(s->cache.mask, 0xEu);
  EXPECT_EQ(input().cascade_count, 4u);
  EXPECT_EQ(s->frame.soft[3][0], 2 * s->frame.cascades[3].radius);
  EXPECT_EQ(s->frame.soft[3][3], s->frame.cascades[3].radius);
}

// A renderer made at HIGH, as the game makes it: the feature takes the level when it is added and
// is told it again at the first frame.
struct HighQualityFeature : ShadowFeature {
  HighQualityFeature() { quality = RENDERER_QUALITY_HIGH; }
};

TEST_F(HighQualityFeature, TheGamesCachedCascadesOutlastTheFirstFramesQualityNotice) {
  ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->requested_cached, 0xEu) << "HIGH caches every cascade but the first";
  renderer_shadows_set_cached_cascades(r, 15);
  sun();
  ASSERT_EQ(input().cascade_count, 4u);
  EXPECT_EQ(s->requested_cached, 15u);
  EXPECT_EQ(s->cache.mask, 15u);
  input();  // the first frame redrew every cascade into the cache; now all four are served from it
  EXPECT_EQ(renderer_shadow_frame(r)->cached_mask, 15u);
  EXPECT_EQ(renderer_shadow_frame(r)->redrawn_mask, 0u);

  // Another level still sets its own; coming back sets HIGH's again.
  renderer_set_quality(r, RENDERER_QUALITY_LOW, 0);
  EXPECT_EQ(s->requested_cached, 2u);
  renderer_set_quality(r, RENDERER_QUALITY_HIGH, 0);
  EXPECT_EQ(s->requested_cached, 0xEu);
}

// ---- the static cache ---------------------------------------------------------------------------

// A state with cascades 1-3 cached and pinned at the scene camera, fitted once and recorded as
// the cache's content.
struct CachedCascades {
  ShadowCascadeState s = configured();
  ShadowStaticCache cache = {};
  ShadowCascadeFrame f = {};
  const f32 dir[3] = {1, -1, 0.6f};

  CachedCascades() {
    s.cached_mask = s.stable_mask = 0xE;
    const Camera cam = scene_camera();
    for (u32 i = 0; i < 4; i++) memcpy(s.cached_centres[i], cam.pos, 12);
    shadow_cache_set_mask(&cache, 0xE, 1);
    fit(scene_camera());
    EXPECT_EQ(shadow_cache_redraw(&cache, &f), 0xEu);  // nothing valid yet: all, whatever the budget
    shadow_cache_record(&cache, &f, 0xE);
  }
  // One frame's fit and redraw decision; the moved centres stay in the state, as the feature keeps them.
  u32 frame(const Camera& cam) {
    fit(cam);
    u32 redraw = shadow_cache_redraw(&cache, &f);
    shadow_cache_record(&cache, &f, redraw);
    return redraw;
  }
  void fit(const Camera& cam) {
    shadow_cache_recentre(&s, shadow_cache_moved(&s, cam.pos), cam.pos);
    shadow_cascades_fit(&s, dir, &cam, 4, &f);
  }
};

TEST(ShadowCache, ACachedCascadeStaysPutUntilTheViewWandersAQuarterSplit) {
  CachedCascades c;
  const ShadowCascade kept = c.f.cascades[2];
  EXPECT_NEAR(kept.radius, 1.25f * c.s.splits[2], 1e-4f);
  Camera still = scene_camera();
  EXPECT_EQ(c.frame(still), 0u);
  // Cascade 2's split is 53.18: 0.24 of it keeps cascades 2 and 3 and moves cascade 1 (14.14).
  const f32 split = c.s.splits[2];
  EXPECT_EQ(shadow_cache_moved(&c.s, scene_camera(0.24f * split).pos), 0x2u);
  EXPECT_EQ(shadow_cache_moved(&c.s, scene_camera(0.26f * split).pos), 0x6u);
  // Two stale cascades in one frame: one is redrawn, the other keeps its old data until the next.
  u32 first = c.frame(scene_camera(0.26f * split));
  EXPECT_EQ(first, 0x2u);
  EXPECT_EQ(memcmp(&c.f.cascades[2], &kept, sizeof kept), 0) << "the stale cascade samples what was drawn";
  EXPECT_EQ(c.frame(scene_camera(0.26f * split)), 0x4u);
  EXPECT_NE(memcmp(&c.f.cascades[2].snap, &kept.snap, sizeof kept.snap), 0);
  EXPECT_EQ(c.frame(scene_camera(0.26f * split)), 0u);
}

TEST(ShadowCache, StaticCasterChangesMarkOnlyTheCascadesHoldingThem) {
  CachedCascades c;
  // A box beyond cascade 1's window but inside cascade 2's: only cascade 2 (and 3, which holds
  // everything of 2) would hold it; pick a point past cascade 2's split so only 3 holds it, too.
  struct {
    f32 at;  // along the view direction from the camera
    u32 dirty;
  } cases[] = {{30.0f, 0xC}, {120.0f, 0x8}};
  const Camera cam = scene_camera();
  const f32 fwd[3] = {-cam.view[2], -cam.view[6], -cam.view[10]};
  for (auto& k : cases) {
    CachedCascades fresh;
    f32 p[3];
    for (u32 i = 0; i < 3; i++) p[i] = cam.pos[i] + fwd[i] * k.at;
    const f32 box[6] = {p[0] - 0.5f, p[1] - 0.5f, p[2] - 0.5f, p[0] + 0.5f, p[1] + 0.5f, p[2] + 0.5f};
    shadow_cache_invalidate_region(&fresh.cache, box);
    EXPECT_EQ(fresh.cache.dirty, k.dirty) << k.at;
    EXPECT_EQ(fresh.frame(cam), k.dirty & (0u - k.dirty)) << "one refresh a frame";
  }
  // A changed cascade count or mask leaves nothing valid.
  c.f.count = 3;
  EXPECT_EQ(shadow_cache_redraw(&c.cache, &c.f), 0x6u);
  shadow_cache_set_mask(&c.cache, 0xC, 1);
  EXPECT_EQ(c.cache.valid, 0u);
}

// The scene camera's cascades under the test light, and the renderer's record of them.
struct SceneFit {
  ShadowCascadeState s = configured();
  Camera cam = scene_camera();
  const f32 dir[3] = {1, -1, 0.6f};
  ShadowCascadeFrame f;
  RendererShadowFrame rf;
  SceneFit() { refit(); }
  void refit() {
    shadow_cascades_fit(&s, dir, &cam, 4, &f);
    shadow_fill_renderer_frame(&s, &f, &rf);
  }
};

TEST(ShadowCasters, DirtyRectanglesStayInsideTheirTiles) {
  SceneFit fit;
  const ShadowCascadeFrame& f = fit.f;
  const RendererShadowFrame& rf = fit.rf;
  f32 rects[4][4] = {};
  const f32 small[6] = {-0.5f, 0, -0.5f, 0.5f, 1, 0.5f};
  renderer_shadow_dirty_rects(&rf, small, 0x3, rects);
  for (u32 i = 0; i < 2; i++) {
    const f32* vp = rf.viewports[i];
    EXPECT_GE(rects[i][0], vp[0]);
    EXPECT_GE(rects[i][1], vp[1]);
    EXPECT_LE(rects[i][2], vp[0] + vp[2]);
    EXPECT_LE(rects[i][3], vp[1] + vp[3]);
    // About the box's footprint: a metre and a half across at most, in texels, plus the border.
    f32 most = 1.8f / f.cascades[i].texel_size + 4;
    EXPECT_GT(rects[i][2] - rects[i][0], 2.0f);
    EXPECT_LT(rects[i][2] - rects[i][0], most);
    EXPECT_LT(rects[i][3] - rects[i][1], most);
  }
  EXPECT_EQ(rects[2][2], 0.0f) << "cascades outside the mask are left alone";
  const f32 huge[6] = {-1000, -1000, -1000, 1000, 1000, 1000};
  renderer_shadow_dirty_rects(&rf, huge, 0x8, rects);
  const f32* vp = rf.viewports[3];
  const f32 tile[4] = {vp[0], vp[1], vp[0] + vp[2], vp[1] + vp[3]};
  EXPECT_EQ(memcmp(rects[3], tile, 16), 0);
}

TEST(ShadowFit, SkipRectanglesLetCastersNearTheViewLeaveTheCoarserCascades) {
  SceneFit fit;
  const ShadowCascadeFrame& f = fit.f;
  const RendererShadowFrame& rf = fit.rf;
  const Camera& cam = fit.cam;
  ASSERT_TRUE(f.skip_mask & 2) << f.skip_mask;
  EXPECT_EQ(f.skip_mask & 1, 0u);
  for (u32 j = 1; j < 4; j++) {
    if (!((f.skip_mask >> j) & 1)) continue;
    const f32* q = f.skip_rects[j];
    const f32* w = f.cascades[j - 1].window;
    EXPECT_GT(q[0], w[0]);
    EXPECT_GT(q[1], w[1]);
    EXPECT_LT(q[2], w[2]);
    EXPECT_LT(q[3], w[3]);
  }
  // A small box where cascade 0 looks (the slice's middle) is left out of cascade 1; one in
  // cascade 1's slice is not in cascade 0 and keeps cascade 1.
  const f32 fwd[3] = {-cam.view[2], -cam.view[6], -cam.view[10]};
  auto box_at = [&](f32 d, f32 out[6]) {
    for (u32 k = 0; k < 3; k++) out[k] = cam.pos[k] + fwd[k] * d - 0.1f, out[3 + k] = cam.pos[k] + fwd[k] * d + 0.1f;
  };
  f32 near_box[6], far_box[6];
  box_at(2.0f, near_box);
  box_at(12.0f, far_box);
  u32 near_mask = renderer_shadow_cascade_mask(&rf, near_box);
  ASSERT_EQ(near_mask & 3, 3u);
  EXPECT_EQ(renderer_shadow_skip_cascades(&rf, near_mask, near_box) & 3, 1u);
  // The finest cascade holding a box is never skipped.
  u32 far_mask = renderer_shadow_cascade_mask(&rf, far_box);
  ASSERT_EQ(far_mask & 3, 2u);
  EXPECT_EQ(renderer_shadow_skip_cascades(&rf, far_mask, far_box) & 2, 2u);
  // A filter margin wider than the inner rectangle leaves nothing to skip.
  fit.s.normal_bias = 1e4f;
  fit.refit();
  EXPECT_EQ(f.skip_mask, 0u);
}

}  // namespace shadow_tests

namespace shadow_tests {

// A street under a sun 12.5 degrees high, looked at along the light from 11 m up, with the view's
// far plane at 1,200 m and the game's cascades (19, 52, 132 and 310 m; two of them at LOW): whether
// cascade 1 may leave out what cascade 0's inner part holds depends on how far the cascades in use
// reach, not on how far the view sees or the maximum distance.
TEST(ShadowFit, ALowSunSeenAlongItsLightStillSkipsWhereTheShadowsEndNear) {
  const f32 sun[3] = {0.041f, -0.2165f, -0.975f};
  struct Case {
    u32 quality_cap;
    f32 target_z;  // the view looks toward (+) or away from (-) the sun
    b32 skip1;
  };
  const Case cases[] = {
      {2, 1, 1},  // shadows end at 52 m: both ways
      {2, -1, 1},
      {0, 1, 0},  // they reach 310 m: the view far toward the sun is not in cascade 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.quality_cap << ", looking " << (c.target_z > 0 ? "toward" : "away"));
    ShadowCascadeState s = {};
    RendererShadowSettings st = {};
    st.tile_size = 768;
    const f32 splits[4] = {19, 52, 132, 310};
    memcpy(st.split_distances, splits, sizeof splits);
    st.max_distance = 310;
    shadow_cascades_configure(&s, &st);
    s.quality_cap = c.quality_cap;
    shadow_cascades_update_splits(&s);
    const u32 count = shadow_cascades_effective_count(&s);
    CameraDesc cd = {{0, 11, 0}, {0, 5, 40 * c.target_z}};
    cd.fov = 60;
    Camera cam = camera_init(&cd);
    cam.far_plane = 1200.0f;
    camera_update_matrices(&cam, 1280, 720);
    ShadowCascadeFrame f;
    shadow_cascades_fit(&s, sun, &cam, count, &f);
    ASSERT_EQ(f.count, c.quality_cap ? 2u : 4u);
    EXPECT_EQ((f.skip_mask >> 1) & 1, c.skip1) << f.skip_mask;
    if (!c.skip1) continue;
    // A hunter-sized box 8 m ahead stays in cascade 0 only.
    RendererShadowFrame rf;
    shadow_fill_renderer_frame(&s, &f, &rf);
    const f32 box[6] = {-1, 0, 8 * c.target_z - 1, 1, 3, 8 * c.target_z + 1};
    const u32 mask = renderer_shadow_cascade_mask(&rf, box);
    ASSERT_EQ(mask & 3, 3u);
    EXPECT_EQ(renderer_shadow_skip_cascades(&rf, mask, box), 1u);
  }
}

}  // namespace shadow_tests
