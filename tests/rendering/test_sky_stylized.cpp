// The stylized sky: its block rows, the cloud field's placement, the wind and the re-bake test on
// the CPU; on lavapipe at 128 x 72 whole frames against the look's formulas (gradient, glow, sun
// disk, closed cloud layer), the cloud field, and the environment handed to the sky feature
// (QN_SAVE_FRAMES=1 writes sky_stylized*.png to look at).
#include <math.h>
#include <string.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/stylized_sky.h"
#include "engine/rendering/features/stylized_sky_params.h"
#include "engine/rendering/state_probe_internal.h"
#include "sky_frames.h"

namespace stylized_sky_tests {

using namespace rtest;
using sky_frames::H;
using sky_frames::Rgb;
using sky_frames::W;

u32 row_u32(const QnStylizedSkyBlock& b, u32 row, u32 col) {
  u32 v;
  memcpy(&v, &b.row[row][col], 4);
  return v;
}

StylizedSky module(const StylizedSkyParams* p = nullptr) {
  StylizedSky s = {};
  if (p)
    s.params = *p;
  else
    stylized_sky_default_params(&s.params);
  s.detail_level = 4;
  s.force_bake = 1;
  s.cloud_field_index = 77;
  return s;
}

TEST(StylizedSkyBlock, RowsFromTheParams) {
  StylizedSkyParams p;
  stylized_sky_default_params(&p);
  p.sun_direction[0] = 0, p.sun_direction[1] = 3, p.sun_direction[2] = 4;
  p.wind_direction[0] = 3, p.wind_direction[1] = -4;
  p.stars = 0.25f;
  p.intensity = 9400.0f;
  StylizedSky s = module(&p);
  const f32 cam[3] = {1, 2, 3};
  stylized_sky_update_block(&s, cam, 0.0f);
  const QnStylizedSkyBlock& b = s.block;
  EXPECT_FLOAT_EQ(b.row[0][1], 0.6f);
  EXPECT_FLOAT_EQ(b.row[0][2], 0.8f);
  EXPECT_EQ(b.row[0][3], 14.0f);
  EXPECT_EQ(b.row[1][0], 3.0f);
  EXPECT_EQ(b.row[1][3], 1.8f);
  EXPECT_EQ(b.row[2][2], 0.55f);  // zenith blue
  EXPECT_EQ(b.row[5][0], 0.35f);  // ground
  EXPECT_EQ(b.row[5][3], 0.0f);
  EXPECT_EQ(b.row[6][3], 0.25f);
  EXPECT_EQ(b.row[7][3], 0.99935f);
  EXPECT_EQ(b.row[8][3], 0.99915f);
  EXPECT_EQ(b.row[9][3], 0.9f);
  const f32 low[4] = {0.45f, 0.0004f, 1800.0f, 0.3f}, high[4] = {0.45f, 7000.0f, 0.00018f, 0.4f};
  for (u32 i = 0; i < 4; i++) {
    EXPECT_EQ(b.row[10][i], low[i]);
    EXPECT_EQ(b.row[11][i], high[i]);
  }
  EXPECT_EQ(row_u32(b, 12, 2), 4u);
  EXPECT_FLOAT_EQ(b.row[13][0], 0.6f);
  EXPECT_FLOAT_EQ(b.row[13][1], -0.8f);
  EXPECT_EQ(b.row[15][0], 1.0f);
  EXPECT_EQ(b.row[15][2], 3.0f);
  EXPECT_EQ(b.row[15][3], 9400.0f);
  EXPECT_EQ(b.row[18][3], 0.0f);  // no field generated yet
  EXPECT_EQ(row_u32(b, 19, 0), 77u);

  // A sun of no length writes zeros.
  s.params.sun_direction[0] = s.params.sun_direction[1] = s.params.sun_direction[2] = 0.0f;
  stylized_sky_update_block(&s, cam, 0.0f);
  EXPECT_EQ(s.block.row[0][0], 0.0f);
  EXPECT_EQ(s.block.row[0][1], 0.0f);
}

TEST(StylizedSkyBlock, FieldCentredOnTheSunRayAtCloudAltitude) {
  struct Case {
    f32 sun[3];
    f32 camera[3];
    f32 sun_y_used;  // the height the ray climbs per unit along it
  } cases[] = {
      {{0.5f, 0.7071f, 0.5f}, {100, 2, -50}, 0.0f},
      {{0.6f, 0.0f, 0.8f}, {0, 0, 0}, 0.1f},     // on the horizon
      {{0.0f, -0.6f, 0.8f}, {10, 30, 5}, 0.1f},  // below it
  };
  for (const Case& c : cases) {
    StylizedSkyParams p;
    stylized_sky_default_params(&p);
    memcpy(p.sun_direction, c.sun, 12);
    StylizedSky s = module(&p);
    stylized_sky_update_block(&s, c.camera, 0.0f);
    f32 len = sqrtf(c.sun[0] * c.sun[0] + c.sun[1] * c.sun[1] + c.sun[2] * c.sun[2]);
    f32 sy = c.sun_y_used > 0.0f ? c.sun_y_used : c.sun[1] / len;
    f32 t = (1800.0f - c.camera[1]) / sy;
    f32 hit_x = c.camera[0] + c.sun[0] / len * t, hit_z = c.camera[2] + c.sun[2] / len * t;
    // 0.0004 per metre: the outer texel 156.25 m, the inner 39.0625 m.
    EXPECT_FLOAT_EQ(s.outer_texel, 156.25f);
    EXPECT_FLOAT_EQ(s.inner_texel, 39.0625f);
    const f32 texel[2] = {39.0625f, 156.25f};
    for (u32 level = 0; level < 2; level++) {
      const f32* row = s.block.row[17 + level];
      EXPECT_NEAR(row[0], floorf(hit_x / texel[level] - 128.0f) * texel[level], 1e-2f) << "sun y " << c.sun[1];
      EXPECT_NEAR(row[1], floorf(hit_z / texel[level] - 128.0f) * texel[level], 1e-2f) << "sun y " << c.sun[1];
      EXPECT_FLOAT_EQ(row[2], 1.0f / (256.0f * texel[level]));
      // The field covers the hit point, a little past its middle.
      EXPECT_GE(hit_x, row[0] + 127.0f * texel[level]);
      EXPECT_LE(hit_x, row[0] + 129.0f * texel[level]);
    }
    EXPECT_FLOAT_EQ(s.block.row[17][3], 1.0f / 512.0f);
    EXPECT_EQ(s.block.row[18][3], 0.0f);
  }
}

TEST(StylizedSkyBlock, WindAdvancesWithTimeOnly) {
  StylizedSkyParams p;
  stylized_sky_default_params(&p);
  p.wind_direction[0] = 0.0f, p.wind_direction[1] = 2.0f;
  p.wind_speed = 5.0f;
  StylizedSky s = module(&p);
  const f32 cam[3] = {};
  stylized_sky_update_block(&s, cam, 10.0f);  // from 0: 10 s of wind
  EXPECT_FLOAT_EQ(s.block.row[12][1], 50.0f);
  stylized_sky_update_block(&s, cam, 12.0f);
  EXPECT_FLOAT_EQ(s.block.row[12][1], 60.0f);
  EXPECT_EQ(s.block.row[12][0], 0.0f);
  EXPECT_EQ(s.block.row[12][3], 12.0f);
  stylized_sky_update_block(&s, cam, 1.0f);  // a reset: no wind this frame
  EXPECT_FLOAT_EQ(s.block.row[12][1], 60.0f);
  stylized_sky_update_block(&s, cam, 2.0f);
  EXPECT_FLOAT_EQ(s.block.row[12][1], 65.0f);
  // No direction: no wind.
  s.params.wind_direction[1] = 0.0f;
  stylized_sky_update_block(&s, cam, 9.0f);
  EXPECT_FLOAT_EQ(s.block.row[12][1], 65.0f);
}

// One frame of the re-bake test with the bake's bookkeeping; 1 when it baked.
b32 frame(StylizedSky* s, const f32 camera[3], f32 time) {
  stylized_sky_update_block(s, camera, time);
  QnStylizedSkyBlock key;
  stylized_sky_key(&s->block, &key);
  if (!stylized_sky_bake_due(s, &key)) return 0;
  s->last_baked_key = key;
  s->force_bake = 0;
  s->baked_once = 1;
  return 1;
}

void set_sun_elevation(StylizedSky* s, f32 deg) {
  f32 e = deg * (f32)M_PI / 180.0f;
  s->params.sun_direction[0] = 0.0f;
  s->params.sun_direction[1] = sinf(e);
  s->params.sun_direction[2] = cosf(e);
}

TEST(StylizedSkyBake, ChangeTest) {
  StylizedSky s = module();
  f32 cam[3] = {0, 2, 0};
  set_sun_elevation(&s, 10.0f);
  EXPECT_TRUE(frame(&s, cam, 0.0f));  // the first frame always bakes
  // Camera, time, wind and intensity are not part of the look's key.
  cam[0] = 500.0f;
  s.params.intensity = 3.0f;
  s.params.wind_speed = 40.0f;
  EXPECT_FALSE(frame(&s, cam, 5.0f));
  EXPECT_FALSE(frame(&s, cam, 6.0f));

  // A sun moving 0.4 degrees a frame bakes once it is more than 0.5 degrees from the bake, and
  // once more when it stops.
  std::vector<int> baked;
  for (u32 i = 1; i <= 5; i++) {
    set_sun_elevation(&s, 10.0f + 0.4f * (f32)i);
    baked.push_back(frame(&s, cam, 6.0f));
  }
  for (u32 i = 0; i < 3; i++) baked.push_back(frame(&s, cam, 6.0f));
  EXPECT_EQ(baked, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 0}));

  // Other inputs: 1 % while changing is within the 2 % tolerance, then settling bakes it; a
  // 5 % step bakes at once.
  s.params.gradient_colors[0][2] *= 1.01f;
  EXPECT_FALSE(frame(&s, cam, 6.0f));
  EXPECT_TRUE(frame(&s, cam, 6.0f));
  EXPECT_FALSE(frame(&s, cam, 6.0f));
  s.params.cloud_coverage *= 1.05f;
  EXPECT_TRUE(frame(&s, cam, 6.0f));
  // Tolerance 0: any change while changing bakes. Angle threshold 0: a turning sun waits until
  // it settles.
  s.params.bake_tolerance = 0.0f;
  s.params.bake_angle_threshold_deg = 0.0f;
  s.params.haze_amount = 0.001f;
  EXPECT_TRUE(frame(&s, cam, 6.0f));
  set_sun_elevation(&s, 20.0f);
  EXPECT_FALSE(frame(&s, cam, 6.0f));
  EXPECT_TRUE(frame(&s, cam, 6.0f));
  // A quality change forces one bake of the same look.
  s.force_bake = 1;
  EXPECT_TRUE(frame(&s, cam, 6.0f));
  EXPECT_FALSE(frame(&s, cam, 6.0f));
}

// ---- on lavapipe ----------------------------------------------------------------------------------

// The look's formulas on the CPU (the backdrop without clouds, stars or haze), for one direction.
Rgb backdrop(const StylizedSkyParams& p, const f32 d[3]) {
  f32 sun[3];
  f32 len = sqrtf(p.sun_direction[0] * p.sun_direction[0] + p.sun_direction[1] * p.sun_direction[1] +
                  p.sun_direction[2] * p.sun_direction[2]);
  for (u32 k = 0; k < 3; k++) sun[k] = p.sun_direction[k] / len;
  f32 out[3];
  const f32(*c)[3] = p.gradient_colors;
  for (u32 k = 0; k < 3; k++) {
    if (d[1] < 0.0f) {
      f32 g = 1.0f - powf(1.0f - fminf(-10.0f * d[1], 1.0f), p.horizon_exponent);
      out[k] = c[2][k] + (c[3][k] - c[2][k]) * g;
    } else {
      f32 a = 1.0f - powf(1.0f - fminf(d[1], 1.0f), p.gradient_exponents[k]);
      out[k] = a < 0.5f ? c[2][k] + (c[1][k] - c[2][k]) * 2.0f * a : c[1][k] + (c[0][k] - c[1][k]) * (2.0f * a - 1.0f);
    }
  }
  f32 cosine = d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2];
  f32 e0 = p.sun_glow_cos, e1 = p.sun_disk_cos;
  f32 t = fminf(fmaxf((cosine - e0) / (e1 - e0), 0.0f), 1.0f);
  f32 disk = t * t * (3.0f - 2.0f * t);
  for (u32 k = 0; k < 3; k++)
    out[k] += p.glow_color[k] * powf(fmaxf(cosine, 0.0f), p.sun_exponent) + 16.0f * p.sun_color[k] * disk;
  return {out[0], out[1], out[2]};
}

// The direction through a pixel's centre of the sky camera (2 m up, towards -Z, fov 60, level).
void pixel_direction(u32 x, u32 y, f32 d[3]) {
  f32 t = tanf(30.0f * (f32)M_PI / 180.0f);
  f32 sx = (2.0f * ((f32)x + 0.5f) / (f32)W - 1.0f) * t * (f32)W / (f32)H;
  f32 sy = (1.0f - 2.0f * ((f32)y + 0.5f) / (f32)H) * t;
  f32 len = sqrtf(sx * sx + sy * sy + 1.0f);
  d[0] = sx / len, d[1] = sy / len, d[2] = -1.0f / len;
}

struct StylizedFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererState* r = nullptr;
  Camera cam = {};
  StylizedSkyParams params = {};
  GpuRenderTarget output = {};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(W, H)) << error_text;
    RendererInitDesc d = {};
    output = own_output(&d, W, H);
    d.quality_fixed = 1;
    d.quality = RENDERER_QUALITY_MEDIUM;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    renderer_set_exposure_ev100(r, 0.0f);
    cam = sky_frames::sky_camera(W, H, 0.0f);
    stylized_sky_default_params(&params);
    // The sun behind the camera and up: no glow in view, clouds off.
    params.sun_direction[0] = 0.0f, params.sun_direction[1] = 0.34f, params.sun_direction[2] = 0.94f;
    params.cloud_coverage = params.high_cloud_coverage = 0.0f;
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    if (output.gen) gpu_destroy_render_target(output);
    GpuTest::TearDown();
  }
  StylizedSky* feature() {
    u32 id = renderer_find_feature(r, "qn_stylized_sky");
    return id ? (StylizedSky*)renderer_feature_data(r, id) : nullptr;
  }
  SkyFeature* sky() { return (SkyFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_sky")); }
  std::vector<Rgb> draw(u32 frames, const char* save_as) {
    return sky_frames::draw_and_read(r, &cam, W, H, frames, save_as);
  }
  void frames(u32 n) {
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    for (u32 i = 0; i < n; i++) {
      gpu_begin_frame();
      renderer_draw_frame(r, &f);
      gpu_end_frame();
    }
    gpu_wait_idle();
  }
};

void expect_near_rel(const Rgb& got, const Rgb& want, f32 scale, u32 x, u32 y) {
  const f32 g[3] = {got.r, got.g, got.b}, w[3] = {want.r * scale, want.g * scale, want.b * scale};
  for (u32 k = 0; k < 3; k++) EXPECT_NEAR(g[k], w[k], 0.035f * w[k] + 2e-3f) << "pixel " << x << "," << y << " ch " << k;
}

// The MSAA switch with the stylized sky on: 1 -> 4 -> 1 samples, the sky's material ready
// before each commit, the same sky afterwards.
TEST_F(StylizedFrames, SampleCountRoundTripKeepsTheSky) {
  ASSERT_NE(renderer_stylized_sky_add(r, nullptr, &params), 0u);
  std::vector<Rgb> before = draw(2, "stylized_msaa_before.png");
  StylizedSky* s = feature();
  sky_frames::switch_samples(r, &cam, 4, &s->material, &s->materials);
  sky_frames::switch_samples(r, &cam, 1, &s->material, &s->materials);
  sky_frames::expect_same_image(draw(2, "stylized_msaa_after.png"), before, 1e-3f);
}

TEST_F(StylizedFrames, ClearSkyFollowsTheGradientAndTheSunDisk) {
  ASSERT_NE(renderer_stylized_sky_add(r, nullptr, &params), 0u);
  f32 exposure = renderer_get_exposure(r);
  std::vector<Rgb> px = draw(3, "sky_stylized_clear.png");
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x += 9) {
      f32 d[3];
      pixel_direction(x, y, d);
      expect_near_rel(px[y * W + x], backdrop(params, d), exposure, x, y);
    }
  // Zenith-ward blue above, ground grey below.
  const Rgb& top = px[W / 2], &bottom = px[(H - 1) * W + W / 2];
  EXPECT_GT(top.b, top.g);
  EXPECT_GT(top.g, top.r);
  EXPECT_NEAR(bottom.r, 0.35f * exposure, 0.01f);

  // The sun ahead, 10 degrees up, with its glow and its disk 16 times its colour.
  params.sun_direction[0] = 0.0f, params.sun_direction[1] = sinf(0.17453f), params.sun_direction[2] = -cosf(0.17453f);
  params.intensity = 2.0f;
  renderer_stylized_sky_set_params(r, &params);
  px = draw(2, "sky_stylized.png");
  u32 checked = 0;
  f32 brightest = 0.0f;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      f32 d[3];
      pixel_direction(x, y, d);
      f32 c = d[1] * params.sun_direction[1] + d[2] * params.sun_direction[2];
      brightest = fmaxf(brightest, px[y * W + x].r);
      // The disk's soft edge is too steep to hold a pixel's direction to.
      if (c > 0.9990f && c < 0.99945f) continue;
      expect_near_rel(px[y * W + x], backdrop(params, d), exposure * 2.0f, x, y);
      checked++;
    }
  EXPECT_GT(checked, W * H - 40);
  EXPECT_GT(brightest, 16.0f * exposure * 2.0f);
}

TEST_F(StylizedFrames, ClosedLowLayerCoversTheSkyAndFillsTheField) {
  params.cloud_coverage = 1.0f;
  params.cloud_density = 10.0f;
  params.cloud_shade_mix = 0.5f;
  ASSERT_NE(renderer_stylized_sky_add(r, nullptr, &params), 0u);
  f32 exposure = renderer_get_exposure(r);
  std::vector<Rgb> px = draw(3, "sky_stylized_overcast.png");
  // Density 1 everywhere, towards the sun too: the shade mixed in by half, opaque above the
  // horizon fade; the ground stays as it was.
  Rgb cloud = {};
  f32* cc = &cloud.r;
  for (u32 k = 0; k < 3; k++) cc[k] = params.cloud_lit[k] + (params.cloud_shade[k] - params.cloud_lit[k]) * 0.5f;
  u32 covered = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x += 7) {
      f32 d[3];
      pixel_direction(x, y, d);
      if (d[1] > 0.1f) {
        expect_near_rel(px[y * W + x], cloud, exposure, x, y);
        covered++;
      } else if (d[1] < 0.0f) {
        expect_near_rel(px[y * W + x], backdrop(params, d), exposure, x, y);
      }
    }
  EXPECT_GT(covered, 100u);

  StylizedSky* s = feature();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->block.row[18][3], params.high_cloud_density);  // generated this frame
  std::vector<u16> field(STYLIZED_SKY_FIELD_SIZE * 2 * STYLIZED_SKY_FIELD_SIZE * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(s->cloud_field, 0, 0, field.data(), field.size() * 2));
  u32 wrong = 0;
  for (size_t i = 0; i < field.size(); i += 4)
    if (frame_check::half_to_float(field[i]) != 1.0f || frame_check::half_to_float(field[i + 1]) != 0.0f ||
        frame_check::half_to_float(field[i + 2]) != 1.0f)
      wrong++;
  EXPECT_EQ(wrong, 0u);

  // Coverage 0: the layer and the field are empty, the sky is the backdrop again.
  params.cloud_coverage = 0.0f;
  renderer_stylized_sky_set_params(r, &params);
  px = draw(2, "sky_stylized_clear2.png");
  for (u32 y = 0; y < H; y += 5)
    for (u32 x = 0; x < W; x += 11) {
      f32 d[3];
      pixel_direction(x, y, d);
      expect_near_rel(px[y * W + x], backdrop(params, d), exposure, x, y);
    }
}

TEST_F(StylizedFrames, EnvironmentHandedToTheSky) {
  params.environment_intensity = 0.5f;
  params.intensity = 4.0f;
  ASSERT_NE(renderer_stylized_sky_add(r, nullptr, &params), 0u);
  draw(4, "sky_stylized_env.png");
  StylizedSky* s = feature();
  SkyFeature* k = sky();
  ASSERT_TRUE(s && k);
  EXPECT_EQ(s->bakes, 1u);
  EXPECT_NE(k->env_index, SKY_NO_ENV);
  EXPECT_EQ(k->diffuse_intensity, 2.0f);
  EXPECT_EQ(k->specular_intensity, 2.0f);
  EXPECT_EQ(k->current_source.idx, s->baked_cube.idx);

  // The baked cube holds the sky without its intensity: the zenith face's middle is the
  // gradient straight up.
  std::vector<u16> texels(128 * 128 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(s->baked_cube, 0, 2, texels.data(), texels.size() * 2));
  const f32 up[3] = {0, 1, 0};
  Rgb want = backdrop(params, up);
  const u16* mid = &texels[(64 * 128 + 64) * 4];
  EXPECT_NEAR(frame_check::half_to_float(mid[0]), want.r, 0.01f);
  EXPECT_NEAR(frame_check::half_to_float(mid[2]), want.b, 0.01f);

  // Intensity alone: the same cube again with the new product, no bake.
  params.intensity = 6.0f;
  renderer_stylized_sky_set_params(r, &params);
  frames(2);
  EXPECT_EQ(s->bakes, 1u);
  EXPECT_EQ(k->diffuse_intensity, 3.0f);
  EXPECT_NE(k->env_index, SKY_NO_ENV);

  // Environment intensity 0 takes the cube away; raising it hands the same bake back.
  params.environment_intensity = 0.0f;
  renderer_stylized_sky_set_params(r, &params);
  frames(1);
  EXPECT_EQ(k->env_index, SKY_NO_ENV);
  EXPECT_FALSE(s->handed_cube.gen);
  params.environment_intensity = 1.0f;
  renderer_stylized_sky_set_params(r, &params);
  frames(3);
  EXPECT_EQ(s->bakes, 1u);
  EXPECT_NE(k->env_index, SKY_NO_ENV);
  EXPECT_EQ(k->diffuse_intensity, 6.0f);

  // A quality change re-bakes into new cubes of its size and retires the old ones.
  renderer_set_quality(r, RENDERER_QUALITY_LOW, renderer_upscale_mode(r));
  frames(5);
  EXPECT_EQ(s->env_cube_size, 64u);
  EXPECT_EQ(s->detail_level, 3u);
  EXPECT_EQ(s->bakes, 2u);
  EXPECT_FALSE(s->retired_cube[0].gen);
  EXPECT_EQ(k->current_source.idx, s->baked_cube.idx);
}

}  // namespace stylized_sky_tests
