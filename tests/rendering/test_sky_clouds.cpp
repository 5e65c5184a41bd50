// The volumetric clouds: the layer gaps, the block they hand the GPU, the sub-pixel pattern and
// the modes on the CPU; on lavapipe at 128 x 72 the noise volumes, and whole frames of the
// atmosphere with the clouds over it (QN_SAVE_FRAMES=1 writes clouds_*.png to look at).
#include <math.h>

#include <algorithm>

#include <set>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/clouds.h"
#include "engine/rendering/features/sky_atmosphere.h"
#include "sky_frames.h"

namespace sky_clouds_tests {

using namespace rtest;

CloudsParams defaults() {
  CloudsParams p;
  return *clouds_default_params(&p);
}

TEST(CloudsMath, LayerGaps) {
  struct Case {
    const char* what;
    f32 bands[4][2];  // altitude, height (height 0: off)
    u32 gaps;
    f32 starts[3], ends[3];
  };
  const Case cases[] = {
      {"defaults: the two low layers overlap, the thin one above opens one gap",
       {{750, 650}, {1000, 1200}, {7500, 500}, {0, 0}}, 1, {2200, 0, 0}, {7500, 0, 0}},
      {"all off", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, {0, 0, 0}, {0, 0, 0}},
      {"out of order, a layer inside another", {{5000, 100}, {100, 200}, {1000, 3000}, {1500, 100}}, 2,
       {300, 4000, 0}, {1000, 5000, 0}},
      {"four apart", {{100, 100}, {400, 100}, {700, 100}, {1000, 100}}, 3, {200, 500, 800}, {400, 700, 1000}},
      {"touching layers leave no gap", {{100, 100}, {200, 100}, {0, 0}, {0, 0}}, 0, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    CloudsParams p = defaults();
    for (u32 i = 0; i < 4; i++) {
      p.layers[i].altitude = c.bands[i][0];
      p.layers[i].height = c.bands[i][1];
    }
    f32 starts[3], ends[3];
    EXPECT_EQ(clouds_layer_gaps(&p, starts, ends), c.gaps) << c.what;
    for (u32 i = 0; i < 3; i++) {
      EXPECT_EQ(starts[i], c.starts[i]) << c.what << " gap " << i;
      EXPECT_EQ(ends[i], c.ends[i]) << c.what << " gap " << i;
    }
  }
}

TEST(CloudsMath, BlockFromParamsAndCamera) {
  CloudsParams p = defaults();
  p.ground_height = 10.0f;
  p.wind[0] = 20.0f;
  RendererView view = {};
  view.origin[0] = 100;
  view.position[0] = 0.5f;
  view.origin[1] = 0;
  view.position[1] = 5.0f;  // below the ground height
  view.origin[2] = -3;
  view.height = 72;
  view.proj[5] = 1.7320508f;
  CloudsFrameInput in = {};
  in.view = &view;
  in.sun_direction[1] = 1.0f;
  in.sun_color[0] = 2.0f;
  in.time = 50.0f;
  in.planet_radius = 6360000.0f;
  CloudsModule m = {};
  m.shadow_size = 512;
  clouds_build_block(&m, &p, nullptr, &in);
  const QnCloudsBlock& b = m.block;
  // Offsets the GPU programs read.
  EXPECT_EQ(offsetof(QnCloudsBlock, shadow_layer_mask), 192u);
  EXPECT_EQ(offsetof(QnCloudsBlock, camera_position), 272u);
  EXPECT_EQ(offsetof(QnCloudsBlock, clouds_mode), 396u);
  EXPECT_EQ(offsetof(QnCloudsBlock, clouds_idx), 432u);
  EXPECT_EQ(b.layer_bottoms[1], 1000.0f);
  EXPECT_EQ(b.layer_tops[1], 2200.0f);
  EXPECT_EQ(b.density_scales[3], 0.0f);  // layer 3 is off
  const f32 mask[4] = {1, 1, 0, 0};
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(b.shadow_layer_mask[i], mask[i]) << i;
  EXPECT_EQ(b.min_interval_heights[0], 2200.0f);
  EXPECT_EQ(b.max_interval_heights[0], 7500.0f);
  EXPECT_EQ(b.min_height, 750.0f);
  EXPECT_EQ(b.max_height, 8000.0f);
  // A camera below the ground height sits 1 m above the surface.
  EXPECT_FLOAT_EQ(b.camera_position[0], 100.5f);
  EXPECT_FLOAT_EQ(b.camera_position[1], 6360001.0f);
  EXPECT_FLOAT_EQ(b.camera_position[2], -3.0f);
  EXPECT_FLOAT_EQ(b.shape_repeat[0], 1.0f / 3333.3333f);
  EXPECT_FLOAT_EQ(b.weather_offset[0], 20.0f * -50.0f / 100000.0f);
  EXPECT_EQ(b.clouds_mode, 1u);  // no march
  EXPECT_FLOAT_EQ(b.pixel_angle, 2.0f / (72.0f * 1.7320508f));
  EXPECT_EQ(b.multi_scattering_octaves, 8u);
  // The 16,384 m shadow square snaps to its 32 m texels.
  EXPECT_EQ(m.shadow_origin_x, 96.0f);
  EXPECT_EQ(m.shadow_origin_z, -32.0f);
  QnCloudShadowBlock s = clouds_shadow_uniforms(&m);
  EXPECT_EQ(s.enabled, 1u);
  EXPECT_FLOAT_EQ(s.inverse_half_extent, 1.0f / 8192.0f);
  EXPECT_EQ(s.max_height, 8000.0f);

  // Every layer off: no gaps, no mask, no band.
  for (CloudLayerParams& l : p.layers) l.height = 0.0f;
  clouds_build_block(&m, &p, nullptr, &in);
  for (u32 i = 0; i < 4; i++) {
    EXPECT_EQ(m.block.shadow_layer_mask[i], 0.0f);
    EXPECT_EQ(m.block.min_interval_heights[i], 0.0f);
  }
  EXPECT_EQ(m.block.min_height, 0.0f);
  EXPECT_EQ(m.block.max_height, 0.0f);
}

TEST(CloudsMath, SixteenDistinctSubPixelPositions) {
  std::set<u32> seen;
  for (u32 f = 0; f < 16; f++) {
    u32 sx, sy;
    clouds_subpixel(f, &sx, &sy);
    ASSERT_LT(sx, 4u);
    ASSERT_LT(sy, 4u);
    seen.insert(sy * 4 + sx);
  }
  EXPECT_EQ(seen.size(), 16u);
  u32 a, b, c, d;
  clouds_subpixel(3, &a, &b);
  clouds_subpixel(19, &c, &d);
  EXPECT_EQ(a, c);
  EXPECT_EQ(b, d);
}

TEST(CloudsMath, ModesPresetsAndTileSizes) {
  struct Case {
    u32 override_mode, quality, mode, shadow, preset;
  };
  const Case cases[] = {
      {0, RENDERER_QUALITY_LOW, 1, 512, 2},    {0, RENDERER_QUALITY_MEDIUM, 1, 512, 2},
      {0, RENDERER_QUALITY_HIGH, 4, 512, 2},   {0, RENDERER_QUALITY_ULTRA, 5, 512, 3},
      {2, RENDERER_QUALITY_ULTRA, 2, 256, 0},  {3, RENDERER_QUALITY_LOW, 3, 256, 1},
      {5, RENDERER_QUALITY_LOW, 5, 512, 3},
  };
  for (const Case& c : cases) {
    u32 mode = clouds_mode_for(c.override_mode, c.quality);
    EXPECT_EQ(mode, c.mode) << c.override_mode << "/" << c.quality;
    EXPECT_EQ(clouds_shadow_size_for_mode(mode), c.shadow) << mode;
    EXPECT_EQ(clouds_preset_for_mode(mode), c.preset) << mode;
  }
  EXPECT_EQ(clouds_march_settings(0).bsm_cascades, 2u);
  EXPECT_EQ(clouds_march_settings(3).bsm_resolution, 1024u);
  EXPECT_EQ(clouds_march_settings(3).min_step, 10.0f);
  // Tile sizes not above 0 would repeat the noise without end: they take the defaults.
  CloudsParams p = defaults();
  p.weather_tile_size = 0.0f;
  p.shape_tile_size = -5.0f;
  p.shape_detail_tile_size = 12.0f;
  clouds_sanitize_params(&p);
  EXPECT_EQ(p.weather_tile_size, 100000.0f);
  EXPECT_EQ(p.shape_tile_size, defaults().shape_tile_size);
  EXPECT_EQ(p.shape_detail_tile_size, 12.0f);
}

TEST(CloudsMath, BeerShadowMapCascades) {
  // The light's basis: y as the reference axis until the sun stands within |y| > 0.99.
  struct Basis {
    f32 sun[3];
    f32 right[3];
  };
  const Basis bases[] = {{{0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
                         {{0.0998749f, 0.995f, 0.0f}, {-0.995f, 0.0998749f, 0.0f}},
                         {{0.0f, 0.5f, -0.8660254f}, {-1.0f, 0.0f, 0.0f}},
                         {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}}};
  for (const Basis& b : bases) {
    f32 right[3], up[3];
    clouds_bsm_basis(b.sun, right, up);
    for (u32 c = 0; c < 3; c++) EXPECT_NEAR(right[c], b.right[c], 1e-5f) << b.sun[1] << " axis " << c;
    // An orthonormal frame across the light.
    EXPECT_NEAR(right[0] * up[0] + right[1] * up[1] + right[2] * up[2], 0.0f, 1e-6f);
    EXPECT_NEAR(up[0] * b.sun[0] + up[1] * b.sun[1] + up[2] * b.sun[2], 0.0f, 1e-5f);
    EXPECT_NEAR(up[0] * up[0] + up[1] * up[1] + up[2] * up[2], 1.0f, 1e-5f);
  }
  RendererView v = {};
  v.forward[2] = -1.0f;
  v.right[0] = 1.0f;
  v.up[1] = 1.0f;
  v.tan_left = v.tan_bottom = -0.5f;
  v.tan_right = v.tan_top = 0.5f;
  v.near_plane = 0.1f;
  const f32 sun[3] = {0.0f, 0.8f, -0.6f};
  f32 camera[3] = {10.0f, 6360100.0f, 20.0f};
  f32 m[4][16], far[4];
  clouds_bsm_cascades(&v, camera, sun, 50000.0f, 3, 256, m, far);
  for (u32 i = 0; i < 3; i++) {
    f64 k = (i + 1) / 3.0;
    EXPECT_NEAR(far[i], 0.6 * 0.1 * pow(500000.0, k) + 0.4 * (0.1 + 49999.9 * k), far[i] * 1e-5) << i;
  }
  EXPECT_EQ(far[3], 0.0f);
  // The last slice's far corners land inside cascade 2's square, and depth runs along the light.
  auto apply = [&](u32 i, const f64 p[3], f64 out[3]) {
    for (u32 r = 0; r < 3; r++) out[r] = m[i][r] * p[0] + m[i][4 + r] * p[1] + m[i][8 + r] * p[2] + m[i][12 + r];
  };
  for (u32 c = 0; c < 4; c++) {
    f64 d = far[2];
    const f64 p[3] = {camera[0] + d * (c & 1 ? 0.5 : -0.5), camera[1] + d * (c & 2 ? 0.5 : -0.5), camera[2] - d};
    f64 l[3];
    apply(2, p, l);
    EXPECT_LE(fabs(l[0]), 1.0 + 1e-3) << c;
    EXPECT_LE(fabs(l[1]), 1.0 + 1e-3) << c;
  }
  const f64 a[3] = {camera[0], camera[1], camera[2]}, b[3] = {camera[0] - sun[0] * 1000.0, camera[1] - sun[1] * 1000.0,
                                                            camera[2] - sun[2] * 1000.0};
  f64 la[3], lb[3];
  apply(0, a, la);
  apply(0, b, lb);
  EXPECT_NEAR(lb[2] - la[2], 1.0, 2e-3) << "a kilometre along the light";
  EXPECT_NEAR(lb[0], la[0], 1e-3);
  // A move of a fraction of a texel keeps the map where it was; a move of several moves it by
  // whole texels.
  f32 moved[4][16], far2[4];
  f32 nudged[3] = {camera[0] + 0.01f, camera[1], camera[2]};
  clouds_bsm_cascades(&v, nudged, sun, 50000.0f, 3, 256, moved, far2);
  EXPECT_EQ(memcmp(moved[2], m[2], sizeof m[2]), 0) << "cascade 2's texels are many metres wide";
  // No cascades: nothing but zeros.
  clouds_bsm_cascades(&v, camera, sun, 50000.0f, 0, 256, moved, far2);
  for (u32 i = 0; i < 16; i++) EXPECT_EQ(moved[0][i], 0.0f);
}

// ---- on lavapipe --------------------------------------------------------------------------------

using sky_frames::H;
using sky_frames::W;

using sky_frames::Rgb;

struct CloudFrames : sky_frames::SkyRendererTest {
  void start(b32 clouds, f32 pitch_deg) {
    open(clouds, pitch_deg);
    if (r) sun(40.0f, 0.3f);
  }
  CloudsFeature* feature() {
    u32 id = renderer_find_feature(r, "qn_clouds");
    return id ? (CloudsFeature*)renderer_feature_data(r, id) : nullptr;
  }
  void coverage(f32 c) {
    CloudsParams p;
    renderer_clouds_get_params(&p, r);
    p.coverage = c;
    renderer_clouds_set_params(r, &p);
  }
  std::vector<Rgb> frame(const char* save_as, u32 extra = 20) {
    return sky_frames::draw_and_read(r, &cam, W, H, extra, save_as);
  }
  // The resolved clouds' opacity per pixel.
  std::vector<f32> opacity() {
    CloudsFeature* f = feature();
    std::vector<u16> px(W * H * 4);
    EXPECT_TRUE(gpu_debug_read_back_texture(f->march.resolved, 0, 0, px.data(), px.size() * 2));
    std::vector<f32> a(W * H);
    for (u32 i = 0; i < W * H; i++) a[i] = 1.0f - half_to_float(px[i * 4 + 3]);
    return a;
  }
};

TEST_F(CloudFrames, NoiseVolumesStayInRangeAndTile) {
  start(1, 0.0f);
  frame("clouds_noise.png", 1);
  CloudsFeature* f = feature();
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->module.generated);
  constexpr u32 N = CLOUDS_WEATHER_SIZE;
  std::vector<u8> w(N * N * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->module.weather, 0, 0, w.data(), w.size()));
  // Across the wrap the step between opposite edges is no larger than between neighbours inside.
  f32 inside = 0.0f, across = 0.0f;
  u32 lo = 255, hi = 0;
  for (u32 i = 0; i < N; i++) {
    inside = fmaxf(inside, fabsf((f32)w[(i * N + 1) * 4] - (f32)w[(i * N + 2) * 4]));
    across = fmaxf(across, fabsf((f32)w[(i * N + N - 1) * 4] - (f32)w[(i * N) * 4]));
    across = fmaxf(across, fabsf((f32)w[((N - 1) * N + i) * 4] - (f32)w[i * 4]));
    for (u32 k = 0; k < N; k++) {
      lo = std::min<u32>(lo, w[(i * N + k) * 4]);
      hi = std::max<u32>(hi, w[(i * N + k) * 4]);
    }
  }
  EXPECT_LE(across, fmaxf(inside, 1.0f) * 2.0f + 2.0f);
  EXPECT_GT(hi - lo, 100u) << "the coverage map varies";
  // The last weather level averages the first.
  std::vector<u8> top(4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->module.weather, 9, 0, top.data(), top.size()));
  f64 mean = 0;
  for (u32 i = 0; i < N * N; i++) mean += w[i * 4];
  EXPECT_NEAR((f64)top[0], mean / (N * N), 3.0);
  // The shape volume: a lattice of opposite faces matches within the step between neighbours.
  constexpr u32 S = CLOUDS_SHAPE_SIZE;
  std::vector<u8> shape(S * S * S * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->module.shape, 0, 0, shape.data(), shape.size()));
  f32 worst = 0.0f;
  for (u32 z = 0; z < S; z += 7)
    for (u32 y = 0; y < S; y += 5)
      for (u32 c = 0; c < 4; c++)
        worst = fmaxf(worst, fabsf((f32)shape[((z * S + y) * S + S - 1) * 4 + c] - (f32)shape[((z * S + y) * S) * 4 + c]));
  EXPECT_LE(worst, 40.0f);
}

TEST_F(CloudFrames, CoverageZeroLeavesTheSkyAlone) {
  start(1, 10.0f);
  renderer_clouds_set_mode(r, 5);
  coverage(0.0f);
  std::vector<Rgb> with = frame("clouds_none.png");
  CloudsFeature* f = feature();
  ASSERT_TRUE(f);
  EXPECT_GE(f->marches, 1u);
  renderer_clouds_set_enabled(r, 0);
  std::vector<Rgb> without = frame("clouds_off.png", 2);
  for (u32 i = 0; i < W * H; i++) {
    f32 scale = fmaxf(fmaxf(without[i].r, fmaxf(without[i].g, without[i].b)), 1e-3f);
    ASSERT_NEAR(with[i].r, without[i].r, scale * 2.0f / 255.0f) << i;
    ASSERT_NEAR(with[i].b, without[i].b, scale * 2.0f / 255.0f) << i;
  }
}

TEST_F(CloudFrames, FullCoverageHidesTheSkyAndModesRemakeTheMarch) {
  start(1, 35.0f);
  CloudsFeature* f = feature();
  ASSERT_TRUE(f);
  // Medium quality: no march; "qn_clouds" is the weather map.
  EXPECT_EQ(f->mode, 1u);
  EXPECT_FALSE(f->march.resolved.gen);
  renderer_clouds_set_mode(r, 4);
  EXPECT_EQ(f->march.width, W);
  EXPECT_EQ(f->march.height, H);
  EXPECT_TRUE(f->march.resolved.gen);
  coverage(1.0f);
  std::vector<Rgb> img = frame("clouds_overcast.png");
  EXPECT_EQ(f->module.block.clouds_mode, 2u);
  std::vector<f32> a = opacity();
  u32 opaque = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) opaque += a[y * W + x] > 0.98f;

  EXPECT_GT(opaque, W * H * 9 / 10) << "the view up into an overcast sky";
  // What the sky shows there is the clouds' light, not the blue sky's.
  const Rgb& c = img[(H / 2) * W + W / 2];
  EXPECT_GT(c.r + c.g + c.b, 0.0f);
  EXPECT_LT(fabsf(c.b - c.r) / (c.b + c.r), 0.35f) << c.r << " " << c.g << " " << c.b;
  // A camera cut drops the history; switching the march off releases its targets.
  renderer_notify_camera_cut(r, 0);
  EXPECT_FALSE(f->march.history_valid);
  renderer_clouds_set_mode(r, 1);
  EXPECT_FALSE(f->march.resolved.gen);
  EXPECT_EQ(f->march.width, 0u);
}

TEST_F(CloudFrames, PartialCoverageBreaksTheSkyIntoCloudsAndGaps) {
  start(1, 25.0f);
  renderer_clouds_set_mode(r, 5);
  {
    // The finest march with a Beer shadow map of 256 in place of 1024: the map shades the clouds
    // but leaves their opacity (what is checked here) as it was, and its three cascades of 1024
    // cost lavapipe some 25 s over these frames.
    CloudsFeature* f = feature();
    ASSERT_TRUE(f);
    CloudsMarchSettings s = f->march.settings;
    s.bsm_resolution = 256;
    clouds_march_configure(&f->march, f->march.width, f->march.height, &s);
    // The sky binds the marched clouds as published.
    renderer_feature_publish(r, f->feature_id, "qn_clouds", f->march.resolved);
  }
  RendererDirectionalLight l = {};
  const f32 toward[3] = {-0.0409674f, 0.216542f, -0.975413f};
  for (u32 c = 0; c < 3; c++) l.direction[c] = -toward[c];
  l.color[0] = 1.0f, l.color[1] = 0.765f, l.color[2] = 0.52f;
  l.intensity = 143000.0f;
  renderer_set_directional_lights(r, &l, 1);
  renderer_set_exposure_ev100(r, 13.9f);
  coverage(0.335f);
  frame("clouds_partial.png", 32);
  std::vector<f32> a = opacity();
  u32 clear = 0, cloudy = 0;
  for (f32 v : a) {
    clear += v < 0.1f;
    cloudy += v > 0.6f;
  }
  EXPECT_GT(clear, W * H / 40) << "gaps between the clouds";
  EXPECT_GT(cloudy, W * H / 40) << "clouds";

  // Every resolved pixel lies within the range of the marched quarter texels around its own: the
  // history is held inside it before the blend.
  CloudsFeature* f = feature();
  const u32 qw = (W + 3) / 4, qh = (H + 3) / 4;
  std::vector<u16> marched(qw * qh * 4), resolved(W * H * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->march.march_a, 0, 0, marched.data(), marched.size() * 2));
  ASSERT_TRUE(gpu_debug_read_back_texture(f->march.resolved, 0, 0, resolved.data(), resolved.size() * 2));
  u32 outside = 0, spread = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      for (u32 c = 0; c < 4; c++) {
        const i32 qx = (i32)(x / 4), qy = (i32)(y / 4);
        f32 lo = 1e30f, hi = -1e30f;
        for (i32 dy = -1; dy <= 1; dy++)
          for (i32 dx = -1; dx <= 1; dx++) {
            const i32 sx = std::clamp(qx + dx, 0, (i32)qw - 1), sy = std::clamp(qy + dy, 0, (i32)qh - 1);
            const f32 v = half_to_float(marched[((u32)sy * qw + (u32)sx) * 4 + c]);
            lo = fminf(lo, v);
            hi = fmaxf(hi, v);
          }
        const f32 v = half_to_float(resolved[(y * W + x) * 4 + c]), eps = 1e-3f * fmaxf(fabsf(hi), 1.0f);
        outside += v < lo - eps || v > hi + eps;
        spread += hi - lo > 0.05f;
      }
  EXPECT_EQ(outside, 0u);
  EXPECT_GT(spread, W * H / 20) << "the march varies enough for the range to matter";
}

TEST_F(CloudFrames, TheBeerShadowMapHoldsTheLayersAlongTheLightAndDarkensTheirUndersides) {
  start(1, 35.0f);
  renderer_clouds_set_mode(r, 2);  // two cascades of 256: quick on lavapipe
  CloudsFeature* f = feature();
  ASSERT_TRUE(f);
  sun(70.0f);
  coverage(1.0f);
  ASSERT_EQ(f->march.settings.bsm_cascades, 2u);
  frame("clouds_bsm.png", 4);
  ASSERT_GE(f->march.bsm_drawn, 1u);
  const u32 R = 256, N = 2;
  std::vector<u16> px(N * R * R * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->march.bsm, 0, 0, px.data(), px.size() * 2));
  // Overcast: every texel's ray meets the layers, with the optical depth its extinction and
  // extent give.
  u32 rays = 0, consistent = 0;
  for (u32 i = 0; i < N * R * R; i++) {
    f32 front = half_to_float(px[i * 4]), ext = half_to_float(px[i * 4 + 1]), od = half_to_float(px[i * 4 + 2]),
        back = half_to_float(px[i * 4 + 3]);
    if (od <= 0.0f) continue;
    rays++;
    // Within the halves' rounding of the two distances (2^-11 of each, doubled).
    f32 slack = ext * (fabsf(front) + fabsf(back)) / 1024.0f;
    consistent += back >= front && fabsf(ext * (back - front) - od) <= 0.02f * od + slack + 0.05f;
  }
  EXPECT_GT(rays, N * R * R * 9 / 10);
  EXPECT_EQ(consistent, rays);
  std::vector<u16> with(W * H * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->march.resolved, 0, 0, with.data(), with.size() * 2));
  // The same view without the map: the undersides see the sun through the short march alone,
  // so the clouds come out brighter.
  f->march.settings.bsm_enabled = 0;
  frame("clouds_no_bsm.png", 20);
  std::vector<u16> without(W * H * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->march.resolved, 0, 0, without.data(), without.size() * 2));
  f64 sum_with = 0, sum_without = 0;
  for (u32 i = 0; i < W * H; i++) {
    sum_with += half_to_float(with[i * 4]) + half_to_float(with[i * 4 + 1]) + half_to_float(with[i * 4 + 2]);
    sum_without +=
        half_to_float(without[i * 4]) + half_to_float(without[i * 4 + 1]) + half_to_float(without[i * 4 + 2]);
  }
  EXPECT_GT(sum_without, 0.0);
  EXPECT_LT(sum_with, sum_without * 0.9) << sum_with << " against " << sum_without;

  // No coverage: nothing along any ray.
  f->march.settings.bsm_enabled = 1;
  coverage(0.0f);
  frame("clouds_bsm_clear.png", 2);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->march.bsm, 0, 0, px.data(), px.size() * 2));
  f32 most = 0.0f;
  for (u32 i = 0; i < N * R * R; i++) most = fmaxf(most, half_to_float(px[i * 4 + 2]));
  EXPECT_EQ(most, 0.0f);
}

// The cloud shadow and the Beer shadow map come from the shadow-casting layers alone: with none
// of them the ground under an overcast sky is lit and the Beer map, empty whatever the view or
// the sun, is drawn once and then kept until a layer casts again.
TEST_F(CloudFrames, LayersThatCastNoShadowLeaveBothShadowMapsClear) {
  start(1, 35.0f);
  renderer_clouds_set_mode(r, 2);
  CloudsFeature* f = feature();
  ASSERT_TRUE(f);
  sun(70.0f);
  coverage(1.0f);
  const u32 S = f->module.shadow_size;
  std::vector<u16> shadow(S * S * 4);
  auto mean_light = [&] {
    EXPECT_TRUE(gpu_debug_read_back_texture(f->module.shadow, 0, 0, shadow.data(), shadow.size() * 2));
    f64 sum = 0;
    for (u32 i = 0; i < S * S; i++) sum += half_to_float(shadow[i * 4]);
    return sum / (S * S);
  };
  auto casting = [&](b32 on) {
    CloudsParams p;
    renderer_clouds_get_params(&p, r);
    for (CloudLayerParams& l : p.layers) l.shadow = on && l.height > 0.0f && l.altitude < 5000.0f;
    renderer_clouds_set_params(r, &p);
  };
  frame("clouds_shadow_cast.png", 4);
  EXPECT_LT(mean_light(), 0.5) << "the overcast layers shade the ground";
  EXPECT_EQ(f->march.bsm_drawn, f->marches) << "a Beer map every march while layers cast";

  casting(0);
  const u32 drawn = f->march.bsm_drawn, marched = f->marches;
  frame("clouds_shadow_none.png", 4);
  EXPECT_GE(f->marches, marched + 3);
  EXPECT_EQ(f->march.bsm_drawn, drawn + 1) << "drawn empty once, then kept";
  EXPECT_EQ(mean_light(), 1.0);
  const u32 N = f->march.settings.bsm_cascades, R = f->march.settings.bsm_resolution;
  std::vector<u16> bsm(N * R * R * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->march.bsm, 0, 0, bsm.data(), bsm.size() * 2));
  u32 set = 0;
  for (u16 v : bsm) set += v != 0;
  EXPECT_EQ(set, 0u);

  // A layer that casts again brings both maps back, the Beer map at every march.
  casting(1);
  const u32 drawn2 = f->march.bsm_drawn, marched2 = f->marches;
  frame("clouds_shadow_again.png", 4);
  EXPECT_EQ(f->march.bsm_drawn - drawn2, f->marches - marched2);
  EXPECT_LT(mean_light(), 0.5);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->march.bsm, 0, 0, bsm.data(), bsm.size() * 2));
  set = 0;
  for (u32 i = 0; i < N * R * R; i++) set += half_to_float(bsm[i * 4 + 2]) > 0.0f;
  EXPECT_GT(set, N * R * R / 2) << "rays through the casting layers";
}

// ---- the resolve on lavapipe against a CPU resolve ----------------------------------------------

// The resolve of pixel (x, y) from the quarter image q (qw x qh, RGBA) and the history (w x h): the
// pixel marched this frame takes its texel, the others the bilinear upsample at ((p - s) / 4) in
// quarter texels (clamped to the edge); with a history, that history clamped into the range of the
// 3 x 3 quarter texels around the pixel's own (and the current value) and blended in.
static void cpu_resolve(const std::vector<f32>& q, u32 qw, u32 qh, const std::vector<f32>& history, u32 w, i32 x,
                        i32 y, i32 sx, i32 sy, bool use_history, f32 out[4]) {
  auto at = [&](i32 i, i32 j, u32 c) {
    i = std::clamp(i, 0, (i32)qw - 1), j = std::clamp(j, 0, (i32)qh - 1);
    return q[((size_t)j * qw + (size_t)i) * 4 + c];
  };
  const i32 qx = std::min(x / 4, (i32)qw - 1), qy = std::min(y / 4, (i32)qh - 1);
  const bool fresh = x - qx * 4 == sx && y - qy * 4 == sy;
  const f32 px = (f32)(x - sx) / 4.0f, py = (f32)(y - sy) / 4.0f;
  const i32 bx = (i32)floorf(px), by = (i32)floorf(py);
  const f32 fx = px - (f32)bx, fy = py - (f32)by;
  for (u32 c = 0; c < 4; c++) {
    f32 cur = fresh ? at(qx, qy, c)
                    : (at(bx, by, c) * (1 - fx) + at(bx + 1, by, c) * fx) * (1 - fy) +
                          (at(bx, by + 1, c) * (1 - fx) + at(bx + 1, by + 1, c) * fx) * fy;
    out[c] = cur;
    if (!use_history) continue;
    f32 lo = cur, hi = cur;
    for (i32 j = -1; j <= 1; j++)
      for (i32 i = -1; i <= 1; i++) lo = fminf(lo, at(qx + i, qy + j, c)), hi = fmaxf(hi, at(qx + i, qy + j, c));
    const f32 h = std::clamp(history[((size_t)y * w + (size_t)x) * 4 + c], lo, hi);
    out[c] = h + (cur - h) * (fresh ? 0.5f : 0.125f);
  }
}

struct CloudsResolve : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(32, 32)) << error_text;
  }
  GpuTexture texture(const char* label, u32 w, u32 h, const std::vector<f32>& texels) {
    GpuTextureMipsDesc d = {};
    d.format = GPU_TEXTURE_FORMAT_RGBA32F;
    d.width = w, d.height = h;
    d.depth_or_layers = 1;
    d.mip_count = 1;
    d.data = texels.data();
    d.data_size = texels.size() * sizeof(f32);
    d.label = label;
    return gpu_make_texture_mips(&d);
  }
};

// Sizes that are and are not whole groups and whole quarter texels, sub-pixel positions at both
// ends of the 4 x 4 block, with and without a history: every pixel within a step of RGBA16F.
TEST_F(CloudsResolve, MatchesTheCpuResolveAtEveryEdge) {
  struct Case {
    u32 w, h, sx, sy;
    bool history;
  } cases[] = {{21, 13, 3, 1, true}, {16, 8, 0, 0, true}, {16, 8, 0, 0, false}, {5, 3, 2, 3, true},
               {37, 19, 1, 2, true}, {37, 19, 3, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at (" << c.sx << ", " << c.sy << ")"
                                    << (c.history ? " with history" : ""));
    CloudsMarch march = {};
    CloudsMarchSettings settings = clouds_march_settings(0);
    clouds_march_configure(&march, c.w, c.h, &settings);
    ASSERT_NE(march.resolved.gen, 0u);
    ASSERT_EQ(gpu_test_wait_pipeline(march.resolve), 1u);
    const u32 qw = (c.w + 3) / 4, qh = (c.h + 3) / 4;
    std::vector<f32> quarter(qw * qh * 4), history(c.w * c.h * 4);
    u32 seed = c.w * 131u + c.h;
    auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return (f32)(seed >> 8) / 16777216.0f;
    };
    for (f32& v : quarter) v = next() * 4.0f;
    for (f32& v : history) v = next() * 4.0f;
    GpuTexture q = texture("test: quarter", qw, qh, quarter), h = texture("test: history", c.w, c.h, history);
    gpu_begin_frame();
    gpu_texture_barrier(march.resolved, GPU_STATE_STORAGE);
    gpu_texture_barrier(q, GPU_STATE_SHADER_READ);
    gpu_texture_barrier(h, GPU_STATE_SHADER_READ);
    gpu_apply_compute_pipeline(march.resolve);
    GpuComputeBindings b = {};
    b.storage_image_count = 1;
    b.storage_images[0] = {march.resolved, 0};
    b.texture_count = 3;
    b.textures[0] = q, b.textures[1] = q, b.textures[2] = h;
    gpu_apply_compute_bindings(&b);
    struct {
      u32 w, h, sx, sy;
      f32 two;
      u32 history, zero[2];
    } u = {c.w, c.h, c.sx, c.sy, 2.0f, c.history ? 1u : 0u, {0, 0}};
    gpu_apply_compute_uniforms(0, &u, sizeof u);
    gpu_dispatch((c.w + 7) / 8, (c.h + 7) / 8, 1);
    gpu_texture_barrier(march.resolved, GPU_STATE_SHADER_READ);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u16> px(c.w * c.h * 4);
    ASSERT_TRUE(gpu_debug_read_back_texture(march.resolved, 0, 0, px.data(), px.size() * 2));
    u32 wrong = 0;
    for (u32 y = 0; y < c.h; y++)
      for (u32 x = 0; x < c.w; x++) {
        f32 e[4];
        cpu_resolve(quarter, qw, qh, history, c.w, (i32)x, (i32)y, (i32)c.sx, (i32)c.sy, c.history, e);
        for (u32 k = 0; k < 4; k++) {
          const f32 g = half_to_float(px[((size_t)y * c.w + x) * 4 + k]);
          if (fabsf(g - e[k]) > fmaxf(fabsf(e[k]), 1.0f) * (1.0f / 1024.0f) && wrong++ < 8)
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << g << " where the CPU gives " << e[k];
        }
      }
    EXPECT_EQ(wrong, 0u);
    gpu_destroy_texture(q);
    gpu_destroy_texture(h);
    clouds_march_release(&march);
  }
}

}  // namespace sky_clouds_tests
