// The atmosphere: its CPU transmittance, sun visibility and ray maths against a double-precision
// reference of the same sums, the block it hands the GPU, and whole frames on lavapipe at
// 128 x 72 with the atmosphere alone (QN_SAVE_FRAMES=1 writes sky_*.png to look at).
#include <math.h>
#include <stddef.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/height_fog.h"
#include "engine/rendering/features/sky_atmosphere.h"
#include "engine/rendering/state_probe_internal.h"
#include "sky_frames.h"

namespace sky_atmosphere_tests {

using namespace rtest;

SkyAtmosphere default_module() {
  SkyAtmosphere s = {};
  sky_atmosphere_default_params(&s.params);
  return s;
}

// Reference values: the same quadratic-step sum evaluated in double precision.
struct TransmittanceCase {
  f32 r, mu;
  u32 steps;
  f32 expect[3];
};
const TransmittanceCase kTransmittance[] = {
    {6360.001f, 1.00f, 40, {9.4049261e-01f, 8.6785834e-01f, 7.6263868e-01f}},
    {6360.001f, 1.00f, 256, {9.4037087e-01f, 8.6763524e-01f, 7.6234587e-01f}},
    {6360.001f, 0.50f, 40, {8.8505777e-01f, 7.5433872e-01f, 5.8277670e-01f}},
    {6360.001f, 0.10f, 256, {5.7913247e-01f, 2.8722839e-01f, 8.5413305e-02f}},
    {6360.001f, 0.00f, 1, {3.6346191e-01f, 6.2602122e-02f, 1.8053311e-01f}},
    {6360.001f, 0.00f, 40, {1.0663696e-01f, 9.6122144e-03f, 5.2385226e-05f}},
    {6360.001f, -0.05f, 40, {9.9979522e-01f, 9.9964015e-01f, 9.9924954e-01f}},
    {6360.500f, -0.05f, 40, {9.1018705e-01f, 8.4322478e-01f, 6.9554419e-01f}},
    {6360.500f, 0.00f, 256, {1.3855238e-01f, 1.4208567e-02f, 1.0831677e-04f}},
    {6365.000f, 1.00f, 1, {9.9922183e-01f, 9.9818253e-01f, 9.9556871e-01f}},
    {6365.000f, 0.10f, 40, {7.3885435e-01f, 4.7281893e-01f, 2.7425060e-01f}},
    {6365.000f, -0.05f, 256, {4.9718646e-01f, 2.3853133e-01f, 3.7485179e-02f}},
    {6365.000f, -0.50f, 40, {9.4772274e-01f, 8.9454556e-01f, 7.7341733e-01f}},
    {6400.000f, 0.00f, 40, {9.8897414e-01f, 9.7442463e-01f, 9.3870774e-01f}},
    {6400.000f, -0.05f, 256, {8.1583468e-01f, 5.7230938e-01f, 7.1441357e-01f}},
    {6400.000f, -0.50f, 1, {9.2904690e-01f, 8.2589550e-01f, 7.9720261e-01f}},
    {6400.000f, -0.50f, 256, {8.8328299e-01f, 7.5090016e-01f, 5.7832440e-01f}},
};

TEST(SkyAtmosphereMath, TransmittanceMatchesTheReferenceSum) {
  SkyAtmosphere s = default_module();
  for (const TransmittanceCase& c : kTransmittance) {
    f32 t[3];
    sky_atmosphere_transmittance(&s, c.r, c.mu, c.steps, t);
    for (u32 k = 0; k < 3; k++)
      EXPECT_NEAR(t[k], c.expect[k], 1e-4f) << "r " << c.r << " mu " << c.mu << " steps " << c.steps << " ch " << k;
  }
  f32 t[3];
  sky_atmosphere_transmittance(&s, 6360.5f, 0.3f, 0, t);
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[2], 1.0f);
  // Straight up from the ground the optical depth is each medium's density integral: the scale
  // heights for air and aerosols, half the tent's width times its peak for ozone.
  sky_atmosphere_transmittance(&s, sky_atmosphere_camera_radius(&s, 0.0f), 1.0f, 256, t);
  const SkyAtmosphereParams& p = s.params;
  for (u32 k = 0; k < 3; k++) {
    f32 depth = p.rayleigh_scattering[k] * 8.0f + (p.mie_scattering[k] + p.mie_absorption[k]) * 1.2f +
                p.ozone_absorption[k] * 15.0f;
    EXPECT_NEAR(t[k], expf(-depth), 1e-3f);
  }
}

// The numpy oracle (sky_oracle.py): one case a line, "name inputs | expected".
struct OracleCase {
  std::string name;
  std::vector<f64> in, expect;
};
std::vector<OracleCase> oracle_cases() {
  std::vector<OracleCase> cases;
  const std::string cmd = std::string(QN_RENDERING_PYTHON) + " " + QN_TESTS_DIR "/rendering/sky_oracle.py";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return cases;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream words(line);
    OracleCase c;
    words >> c.name;
    bool results = false;
    for (std::string w; words >> w;) {
      if (w == "|") results = true;
      else (results ? c.expect : c.in).push_back(std::stod(w));
    }
    cases.push_back(c);
  }
  pclose(pipe);
  return cases;
}

// Single precision against numpy's double sums: the transmittance over a grid of radius,
// direction and step count within 1e-4; the sun's visibility around the horizon for suns of no
// size, the default size and a large one; the nearer ray-sphere hit; the fog's optical depth
// against a 200,000-step integration of its density.
TEST(SkyAtmosphereMath, CpuMathsAgreeWithTheNumpyOracle) {
  const std::vector<OracleCase> cases = oracle_cases();
  ASSERT_GT(cases.size(), 300u) << "the oracle did not run: " << QN_RENDERING_PYTHON;
  SkyAtmosphere s = default_module();
  HeightFogParams fog;
  height_fog_params_default(&fog);
  for (const OracleCase& c : cases) {
    const std::vector<f64>& a = c.in;
    SCOPED_TRACE(testing::Message() << c.name << " " << testing::PrintToString(a));
    if (c.name == "transmittance") {
      f32 t[3];
      sky_atmosphere_transmittance(&s, (f32)a[0], (f32)a[1], (u32)a[2], t);
      for (u32 k = 0; k < 3; k++) EXPECT_NEAR(t[k], c.expect[k], 1e-4) << "channel " << k;
    } else if (c.name == "sun_visibility") {
      s.params.sun_angular_diameter = (f32)a[2];
      EXPECT_NEAR(sky_atmosphere_sun_visibility(&s, (f32)a[0], (f32)a[1]), c.expect[0], 1e-3);
    } else if (c.name == "ray_sphere_nearest") {
      const f32 o[3] = {(f32)a[0], (f32)a[1], (f32)a[2]}, d[3] = {(f32)a[3], (f32)a[4], (f32)a[5]}, centre[3] = {};
      EXPECT_NEAR(ray_sphere_nearest(o, d, centre, (f32)a[6]), c.expect[0], 1e-5 * (1.0 + fabs(c.expect[0])));
    } else if (c.name == "fog_optical_depth") {
      fog.base_height = (f32)a[3];
      EXPECT_NEAR(height_fog_optical_depth(&fog, (f32)a[0], (f32)a[1], (f32)a[2]), c.expect[0], 1e-4);
    } else {
      ADD_FAILURE() << "unknown oracle case";
    }
  }
}

TEST(SkyAtmosphereMath, OzoneOfZeroWidthStaysFinite) {
  SkyAtmosphere s = default_module();
  s.params.ozone_width_km = 0.0f;
  f32 t[3];
  sky_atmosphere_transmittance(&s, 6360.001f, 1.0f, 64, t);
  for (f32 v : t) EXPECT_TRUE(isfinite(v) && v > 0.0f && v <= 1.0f);
  SkyAtmosphereFrameInput in = {};
  sky_atmosphere_build_block(&s, &in);
  EXPECT_FLOAT_EQ(s.block.absorption_linear0, 1000.0f);
  EXPECT_FLOAT_EQ(s.block.absorption_constant1, 1.0f + 25.0f / 0.001f);
}

TEST(SkyAtmosphereMath, SunVisibilityAroundTheHorizon) {
  SkyAtmosphere s = default_module();
  const f32 R = s.params.bottom_radius_km;
  // At the ground the horizon lies at mu = 0.
  EXPECT_EQ(sky_atmosphere_sun_visibility(&s, R, 0.5f), 1.0f);
  EXPECT_EQ(sky_atmosphere_sun_visibility(&s, R, -0.5f), 0.0f);
  EXPECT_NEAR(sky_atmosphere_sun_visibility(&s, R, 0.0f), 0.5f, 1e-4f);
  // A quarter diameter above the horizon: three quarters of the disk.
  f32 d = s.params.sun_angular_diameter;
  EXPECT_NEAR(sky_atmosphere_sun_visibility(&s, R, cosf((f32)M_PI_2 - 0.25f * d)), 0.75f, 2e-2f);
  // A sun of no size exactly on the horizon is not seen; just above it is.
  s.params.sun_angular_diameter = 0.0f;
  EXPECT_EQ(sky_atmosphere_sun_visibility(&s, R, 0.0f), 0.0f);
  EXPECT_EQ(sky_atmosphere_sun_visibility(&s, R, 0.001f), 1.0f);
  // From 100 km up the horizon dips below mu = 0: a sun at mu = -0.1 is still seen.
  s.params.sun_angular_diameter = 0.00930842f;
  EXPECT_EQ(sky_atmosphere_sun_visibility(&s, R + 100.0f, -0.1f), 1.0f);
}

TEST(SkyAtmosphereMath, RaySphereAndCameraRadius) {
  const f32 c[3] = {0, 0, 0};
  struct Case {
    f32 o[3], d[3], radius, expect;
  } cases[] = {
      {{0, 0, -5}, {0, 0, 1}, 1, 4},     // from outside: the near hit
      {{0, 0, 0}, {0, 0, 1}, 1, 1},      // from inside: the exit
      {{0, 0, 5}, {0, 0, 1}, 1, -1},     // sphere behind
      {{0, 2, -5}, {0, 0, 1}, 1, -1},    // miss
      {{0, 1, -5}, {0, 0, 1}, 1, 5},     // grazing
      {{0, 0, -5}, {0, 0, 2}, 1, 2},     // unnormalised direction: in its own units
      {{0, 0, -5}, {0, 0, 0}, 1, -1},    // no direction
  };
  for (const Case& k : cases) EXPECT_NEAR(ray_sphere_nearest(k.o, k.d, c, k.radius), k.expect, 1e-5f);

  SkyAtmosphere s = default_module();
  EXPECT_FLOAT_EQ(sky_atmosphere_camera_radius(&s, -5.0f), 6360.001f);  // clamped to 1 m up
  EXPECT_FLOAT_EQ(sky_atmosphere_camera_radius(&s, 0.0f), 6360.001f);
  EXPECT_FLOAT_EQ(sky_atmosphere_camera_radius(&s, 2000.0f), 6362.0f);
}

TEST(SkyAtmosphereMath, BlockRowsAndAerialBelowHigh) {
  EXPECT_EQ(offsetof(QnAtmosphereBlock, absorption_linear0), 96u);
  EXPECT_EQ(offsetof(QnAtmosphereBlock, sun_direction), 112u);
  EXPECT_EQ(offsetof(QnAtmosphereBlock, camera_position), 144u);
  EXPECT_EQ(offsetof(QnAtmosphereBlock, transmittance_size), 160u);
  EXPECT_EQ(offsetof(QnAtmosphereBlock, sky_view_size), 176u);
  EXPECT_EQ(offsetof(QnAtmosphereBlock, stars_rotation), 192u);
  EXPECT_EQ(offsetof(QnAtmosphereBlock, stars), 208u);

  SkyAtmosphere s = default_module();
  sky_atmosphere_create(&s, nullptr);  // no device: sizes and counts only
  SkyAtmosphereFrameInput in = {{0, 1, 0}, {2, 3, 4}, 2.0f, nullptr, 1, 7.5f};
  f32 rot[4] = {0, 0, 0, 1};
  sky_atmosphere_set_stars(&s, -3.0f, rot);
  sky_atmosphere_build_block(&s, &in);
  const QnAtmosphereBlock& b = s.block;
  EXPECT_FLOAT_EQ(b.camera_position[1], 6360.002f);
  EXPECT_FLOAT_EQ(b.mie_extinction[0], 0.00444f);
  EXPECT_FLOAT_EQ(b.rayleigh_density_exp_scale, -0.125f);
  EXPECT_FLOAT_EQ(b.absorption_linear0, 1.0f / 15.0f);
  EXPECT_FLOAT_EQ(b.absorption_constant0, 1.0f - 25.0f / 15.0f);
  EXPECT_FLOAT_EQ(b.sun_illuminance[2], 4.0f);
  EXPECT_FLOAT_EQ(b.sun_angular_radius, 0.00465421f);
  EXPECT_NEAR(b.sun_disk_inv_solid_angle, 1.0f / (2.0f * (f32)M_PI * (1.0f - cosf(0.00465421f))), 200.0f);
  EXPECT_EQ(b.transmittance_size[0], 256.0f);
  EXPECT_EQ(b.multi_scattering_size[1], 32.0f);
  EXPECT_EQ(b.sky_view_size[0], 192.0f);
  EXPECT_EQ(b.sky_view_size[1], 108.0f);
  EXPECT_EQ(b.sky_view_max_spp, 14.0f);
  EXPECT_EQ(b.stars, 0.0f);  // negative stars are none
  EXPECT_EQ(b.stars_rotation[3], 1.0f);
  EXPECT_EQ(b.time, 7.5f);
  sky_atmosphere_set_sky_view(&s, 96, 50, 4.0f, 8.0f);
  sky_atmosphere_build_block(&s, &in);
  EXPECT_EQ(s.block.sky_view_size[0], 96.0f);
  EXPECT_EQ(s.block.sky_view_size[1], 50.0f);
  QnAerialPerspectiveBlock a = sky_atmosphere_aerial_uniforms(&s, 2.0f);
  const u8 zero[32] = {};
  EXPECT_EQ(memcmp(&a, zero, 32), 0);
}

// ---- on lavapipe --------------------------------------------------------------------------------

using sky_frames::H;
using sky_frames::W;

using sky_frames::Rgb;

struct SkyFrames : sky_frames::SkyRendererTest {
  void SetUp() override {
    GpuTest::SetUp();
    open(0, 0.0f);
  }
  AtmosphereFeature* feature() {
    u32 id = renderer_find_feature(r, "qn_atmosphere");
    return id ? (AtmosphereFeature*)renderer_feature_data(r, id) : nullptr;
  }
  std::vector<Rgb> frame(const char* save_as) { return sky_frames::draw_and_read(r, &cam, W, H, 2, save_as); }
  // Elevation in degrees of the centre of a row (row 0 at the top of the picture).
  f32 row_elevation(u32 row) {
    f32 ndc = 1.0f - 2.0f * ((f32)row + 0.5f) / (f32)H;
    return atanf(ndc * tanf(30.0f * (f32)M_PI / 180.0f)) * 180.0f / (f32)M_PI;
  }
};

TEST_F(SkyFrames, NoonSkyIsBlueAboveAndTheLightIsTinted) {
  sun(90.0f);
  std::vector<Rgb> img = frame("sky_noon.png");
  AtmosphereFeature* f = feature();
  ASSERT_TRUE(f);
  EXPECT_GE(f->sky_draws, 1u);
  u32 checked = 0;
  for (u32 y = 0; y < H; y++) {
    if (row_elevation(y) <= 20.0f) continue;
    for (u32 x = 0; x < W; x += 9) {
      const Rgb& p = img[y * W + x];
      EXPECT_GT(p.b, p.g) << x << "," << y;
      EXPECT_GT(p.g, p.r) << x << "," << y;
      EXPECT_GT(p.r, 0.0f);
      checked++;
    }
  }
  EXPECT_GT(checked, 50u);
  // The main light: white times the transmittance at the camera's height times the visibility.
  f32 t[3];
  f32 radius = sky_atmosphere_camera_radius(&f->module, 2.0f);
  sky_atmosphere_transmittance(&f->module, radius, 1.0f, 40, t);
  f32 v = sky_atmosphere_sun_visibility(&f->module, radius, 1.0f);
  for (u32 c = 0; c < 3; c++) EXPECT_NEAR(renderer_scene_block(r)->lights.directional[0].color[c], t[c] * v, 1e-5f);
  // The transmittance table against the CPU sum, at texels spread over the table (the same
  // mapping of texel to height and direction as the program's).
  const SkyAtmosphereParams& p = f->module.params;
  std::vector<u16> lut(256 * 64 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->module.transmittance_lut, 0, 0, lut.data(), lut.size() * 2));
  f32 Hk = sqrtf(p.top_radius_km * p.top_radius_km - p.bottom_radius_km * p.bottom_radius_km);
  for (u32 ty : {0u, 5u, 31u, 63u}) {
    for (u32 tx : {0u, 40u, 128u, 250u, 255u}) {
      f32 ux = ((f32)tx + 0.5f) / 256.0f, uy = ((f32)ty + 0.5f) / 64.0f;
      f32 rho = Hk * uy, rr = sqrtf(rho * rho + p.bottom_radius_km * p.bottom_radius_km);
      f32 dmin = p.top_radius_km - rr, dmax = rho + Hk, d = dmin + ux * (dmax - dmin);
      f32 mu = fminf(fmaxf((Hk * Hk - rho * rho - d * d) / (2.0f * rr * d), -1.0f), 1.0f);
      f32 cpu[3];
      sky_atmosphere_transmittance(&f->module, rr, mu, 40, cpu);
      for (u32 c = 0; c < 3; c++)
        EXPECT_NEAR(half_to_float(lut[(ty * 256 + tx) * 4 + c]), cpu[c], 1e-2f) << tx << "," << ty << " ch " << c;
    }
  }
  // Steady light and camera: the tables are not computed again.
  u32 views = f->module.sky_view_passes, tables = f->module.lut_passes;
  RendererBeginFrameDesc again = {};
  again.camera = &cam;
  gpu_begin_frame();
  renderer_draw_frame(r, &again);
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_EQ(f->module.sky_view_passes, views);
  EXPECT_EQ(f->module.lut_passes, tables);
  EXPECT_EQ(tables, 1u);
}

// The MSAA switch with the sky on: 1 -> 4 -> 1 samples commits both ways with the sky's material
// for the new count ready after each commit, and the sky at 1 sample again is the sky it was.
TEST_F(SkyFrames, SampleCountRoundTripKeepsTheSky) {
  sun(30.0f);
  std::vector<Rgb> before = frame("sky_msaa_before.png");
  AtmosphereFeature* f = feature();
  ASSERT_TRUE(f);
  sky_frames::switch_samples(r, &cam, 4, &f->sky_material, &f->materials);
  sky_frames::switch_samples(r, &cam, 1, &f->sky_material, &f->materials);
  sky_frames::expect_same_image(frame("sky_msaa_after.png"), before, 1e-3f);
}

TEST_F(SkyFrames, LowSunReddensTheHorizonBesideIt) {
  sun(2.0f);
  std::vector<Rgb> img = frame("sky_sunset.png");
  // The horizon band beside the sun (a quarter of the picture to each side of it).
  u32 row = 0;
  for (u32 y = 0; y < H; y++)
    if (row_elevation(y) > 0.5f) row = y;
  u32 redder = 0, total = 0;
  for (u32 x : {8u, 16u, 24u, 104u, 112u, 120u}) {
    const Rgb& p = img[row * W + x];
    total++;
    if (p.r > p.b) redder++;
  }
  EXPECT_EQ(redder, total) << "row " << row;
}

TEST_F(SkyFrames, WithoutALightTheSunIsBelowAndDark) {
  std::vector<Rgb> img = frame("sky_none.png");
  AtmosphereFeature* f = feature();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->module.block.sun_direction[1], -1.0f);
  EXPECT_EQ(f->module.block.sun_illuminance[0], 0.0f);
  f32 most = 0.0f;
  for (const Rgb& p : img) most = fmaxf(most, fmaxf(p.r, fmaxf(p.g, p.b)));
  EXPECT_EQ(most, 0.0f);
}

TEST_F(SkyFrames, HighQualityCapturesTheSkyForTheEnvironment) {
  renderer_set_quality(r, RENDERER_QUALITY_HIGH, 0);
  sun(30.0f);
  frame("sky_high.png");
  AtmosphereFeature* f = feature();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->module.capture_enabled);
  EXPECT_TRUE(f->module.capture_valid);
  SkyFeature* sky = (SkyFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_sky"));
  ASSERT_TRUE(sky);
  EXPECT_TRUE(sky->captured.gen == f->module.capture_cube.gen && sky->captured.idx == f->module.capture_cube.idx);
  EXPECT_EQ(sky->env_index, gpu_get_texture_srv_index(sky->prefilter.ibl_cube));
  EXPECT_EQ(sky->sun_scaled, 1u);
  // The cube's upward face is sky-blue; looking down there are only the two metres of air above
  // the black ground.
  std::vector<u16> px(256 * 256 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->module.capture_cube, 0, 2, px.data(), px.size() * 2));
  u32 centre = (128 * 256 + 128) * 4;
  f32 up_blue = half_to_float(px[centre + 2]);
  EXPECT_GT(up_blue, half_to_float(px[centre]));
  ASSERT_TRUE(gpu_debug_read_back_texture(f->module.capture_cube, 0, 3, px.data(), px.size() * 2));
  EXPECT_LT(half_to_float(px[centre + 2]), up_blue * 1e-3f);

  // The sky's harmonics (for a sun of unit illuminance, as the white light of intensity 1 here)
  // against the same sky projected from the capture cube texel by texel, each texel weighted by
  // its solid angle: the constant term and the one along y (the sky above, the dark ground below).
  EXPECT_GE(f->module.sh_passes, 1u);
  f32 sh[9 * 4] = {};
  ASSERT_TRUE(read_back_buffer(f->module.sky_sh, sh, sizeof sh));
  f64 dc[3] = {}, along_y[3] = {};
  for (u32 face = 0; face < 6; face++) {
    ASSERT_TRUE(gpu_debug_read_back_texture(f->module.capture_cube, 0, face, px.data(), px.size() * 2));
    for (u32 y = 0; y < 256; y++)
      for (u32 x = 0; x < 256; x++) {
        const f64 u = (x + 0.5) / 128.0 - 1.0, v = (y + 0.5) / 128.0 - 1.0;
        const f64 w = 4.0 / (256.0 * 256.0 * pow(1.0 + u * u + v * v, 1.5));
        // The texel's direction's y: +Y and -Y faces are straight up and down, the side faces
        // fall with the texel row.
        const f64 dy = face == 2 ? 1.0 : face == 3 ? -1.0 : -v;
        const f64 len = sqrt(1.0 + u * u + v * v);
        for (u32 c = 0; c < 3; c++) {
          const f64 l = half_to_float(px[(y * 256 + x) * 4 + c]) * w;
          dc[c] += l * 0.282095;
          along_y[c] += l * 0.488603 * dy / len;
        }
      }
  }
  for (u32 c = 0; c < 3; c++) {
    EXPECT_NEAR(sh[c], dc[c], 0.05 * dc[c]) << "constant term, channel " << c;
    EXPECT_NEAR(sh[4 + c], along_y[c], 0.05 * along_y[c]) << "y term, channel " << c;
    EXPECT_GT(sh[4 + c], 0.0f);
  }
  EXPECT_GT(sh[2], sh[0]) << "the sky's light is blue";

  // Aerial perspective: towards the horizon each slice 4 km further holds more scattered light
  // and lets less through.
  EXPECT_GE(f->module.aerial_passes, 1u);
  std::vector<u16> air(1024 * 32 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->module.aerial_lut, 0, 0, air.data(), air.size() * 2));
  // Row 8 of the cells looks about 15 degrees up, clear of the ground.
  auto texel = [&](u32 slice, u32 c) { return half_to_float(air[(8 * 1024 + slice * 32 + 16) * 4 + c]); };
  EXPECT_GT(texel(0, 3), 0.9f);  // 2 km of air near the ground
  for (u32 slice = 1; slice < 32; slice++) {
    EXPECT_GE(texel(slice, 2), texel(slice - 1, 2)) << slice;
    EXPECT_LE(texel(slice, 3), texel(slice - 1, 3)) << slice;
  }
  EXPECT_GT(texel(8, 2), texel(0, 2) * 2.0f);
  EXPECT_LT(texel(31, 3), texel(0, 3) - 0.05f);
  EXPECT_GT(texel(31, 2), texel(31, 0)) << "the air's light is blue";
  QnAerialPerspectiveBlock aerial = sky_atmosphere_aerial_uniforms(&f->module, 1.0f);
  EXPECT_EQ(aerial.enabled, 1u);
  EXPECT_EQ(aerial.lut_index, gpu_get_texture_srv_index(f->module.aerial_lut));

  // The volume follows the camera: a frame with the same view (the clock moves on) keeps it, a
  // turn of the camera remakes it once.
  auto one_frame = [&] {
    RendererBeginFrameDesc next = {};
    next.camera = &cam;
    next.time = 1.5f + (f32)f->module.aerial_passes;
    gpu_begin_frame();
    renderer_draw_frame(r, &next);
    gpu_end_frame();
    gpu_wait_idle();
  };
  const u32 aerial_before = f->module.aerial_passes;
  one_frame();
  one_frame();
  EXPECT_EQ(f->module.aerial_passes, aerial_before);
  const Camera kept = cam;
  cam = sky_frames::sky_camera(W, H, 12.0f);
  one_frame();
  one_frame();
  EXPECT_EQ(f->module.aerial_passes, aerial_before + 1);
  cam = kept;
  one_frame();

  // A sun moving 0.4 degrees a frame: captured when 0.5 degrees have gathered since the last
  // capture, and once more on the first frame it stands still.
  SkyAtmosphere* s = &f->module;
  const f32 white[3] = {1, 1, 1};
  f32 deg = (f32)M_PI / 180.0f;
  const struct {
    f32 angle;
    b32 captured;
  } steps[] = {{10.0f, 1}, {10.4f, 0}, {10.8f, 1}, {11.2f, 0}, {11.2f, 1}, {11.2f, 0}};
  gpu_begin_frame();
  for (const auto& k : steps) {
    s->sky_view_mu = cosf(k.angle * deg);
    EXPECT_EQ(sky_atmosphere_capture(s, white), k.captured) << k.angle;
  }
  gpu_end_frame();
  gpu_wait_idle();

  // Down to LOW: the captured sky still lights the scene (it is remade only on change).
  renderer_set_quality(r, RENDERER_QUALITY_LOW, 0);
  frame("sky_low.png");
  EXPECT_TRUE(f->module.capture_enabled);
  EXPECT_FALSE(f->module.aerial_enabled);
  EXPECT_TRUE(sky->captured.gen == f->module.capture_cube.gen && sky->captured.idx == f->module.capture_cube.idx);
  EXPECT_NE(sky->env_index, SKY_NO_ENV);

  // Below HIGH the capture follows the sun, not the camera: a 5 m climb that comes to rest keeps
  // it there, while HIGH captures the settled climb; a climb past the tolerance or a turn of the
  // sun is captured at both.
  EXPECT_FALSE(s->capture_follows_height);
  const f32 r0 = s->sky_view_radius, mu0 = cosf(20.0f * deg), mu1 = cosf(21.0f * deg);
  const struct {
    f32 radius, mu;
    b32 captured[2];  // below HIGH, at HIGH
  } moves[] = {{r0, mu0, {1, 1}},          {r0 + 0.005f, mu0, {0, 0}}, {r0 + 0.005f, mu0, {0, 1}},
               {r0 + 0.005f, mu0, {0, 0}}, {r0 + 0.06f, mu0, {1, 1}},  {r0 + 0.06f, mu1, {1, 1}}};
  for (u32 high : {0u, 1u}) {
    s->capture_follows_height = high;
    s->capture_valid = 0;
    gpu_begin_frame();
    for (const auto& m : moves) {
      s->sky_view_radius = m.radius;
      s->sky_view_mu = m.mu;
      EXPECT_EQ(sky_atmosphere_capture(s, white), m.captured[high]) << "high " << high << " radius " << m.radius;
    }
    gpu_end_frame();
    gpu_wait_idle();
  }
}

}  // namespace sky_atmosphere_tests
