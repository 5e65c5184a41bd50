// The standard material's specular lobe drawn on lavapipe: a unit sphere at the origin under one
// white sun, each pixel checked against the analytic surface (surface_oracle.h) at the point where
// its ray meets the true sphere. The highlight sits where the normal is the half vector between
// the sun and the eye, so it moves with the eye; it grows brighter with smoothness, has no peak of
// its own at smoothness 0, and a metal tints it with its base colour while a dielectric's is white.
// Set QN_SAVE_FRAMES=1 to write standard_lit_*.png for a person to look at.
#include <math.h>

#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/temporal.h"
#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "renderer_test_util.h"
#include "surface_oracle.h"
#include "test_shapes.h"

namespace standard_lit_tests {

using namespace rtest;
using namespace frame_check;
using surface_oracle::v3;

constexpr u32 W = 128, H = 128;

// A UV sphere of radius 1: `rings` bands of latitude, `segments` of longitude, normals radial.
cook::CookSubmesh sphere_submesh(u32 rings, u32 segments) {
  cook::CookSubmesh s;
  s.name = "sphere";
  for (u32 i = 0; i <= rings; i++) {
    const f32 theta = (f32)M_PI * (f32)i / (f32)rings;
    for (u32 j = 0; j <= segments; j++) {
      const f32 phi = 2.0f * (f32)M_PI * (f32)j / (f32)segments;
      const f32 p[3] = {sinf(theta) * cosf(phi), cosf(theta), -sinf(theta) * sinf(phi)};
      s.positions.insert(s.positions.end(), p, p + 3);
      s.normals.insert(s.normals.end(), p, p + 3);
      s.uvs.insert(s.uvs.end(), {(f32)j / (f32)segments, (f32)i / (f32)rings});
      s.vertex_count++;
    }
  }
  for (u32 i = 0; i < rings; i++)
    for (u32 j = 0; j < segments; j++) {
      const u16 a = (u16)(i * (segments + 1) + j), b = (u16)(a + segments + 1);
      for (u16 k : {a, b, (u16)(a + 1), (u16)(a + 1), b, (u16)(b + 1)}) s.indices.push_back(k);
    }
  return s;
}

struct Pixel {
  u32 x, y;
  v3 n, v;     // the true sphere's normal and the direction to the eye there
  f32 rgb[3];  // as drawn
};

v3 linear(ColorF32 c) { return {renderer_srgb_to_linear(c.r), renderer_srgb_to_linear(c.g), renderer_srgb_to_linear(c.b)}; }

struct StandardLit : CookedFrameTest {
  u64 material = 0;
  v3 to_sun = surface_oracle::unit({0.5, 0.6, 1.0});

  void SetUp() override {
    GpuTest::SetUp();
    start_renderer(W, H);
    if (!r) return;
    renderer_temporal_set_enabled(r, 0);  // pixel centres, no jitter
    material = renderer_clone_material(r, renderer_default_material(r, 0));
    ASSERT_NE(material, 0u);
    const u64 sphere = instance(sphere_submesh(96, 192), "sphere", at(0, 0, 0));
    model_instance_set_material(r, sphere, material);
    const f32 sun[3] = {(f32)to_sun[0], (f32)to_sun[1], (f32)to_sun[2]};
    light_from(r, sun);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    r = nullptr;
    gpu_destroy_render_target(output);
    CookedFrameTest::TearDown();
  }
  void look(ColorF32 base, f32 metallic, f32 smoothness) {
    material_set_color4(r, material, "color", base);
    material_set_float(r, material, "metallic", metallic);
    material_set_float(r, material, "smoothness", smoothness);
  }
  // The sphere's pixels seen from `eye` (looking at the origin), each with its analytic point.
  std::vector<Pixel> frame(const f32 eye[3], const char* save_as) {
    CameraDesc cd = {{eye[0], eye[1], eye[2]}, {0, 0, 0}};
    cd.fov = 60;
    Camera cam = camera_init(&cd);
    camera_update_matrices(&cam, W, H);
    draw_settled_frame(r, &cam);
    std::vector<u32> px(W * H);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            px.data(), px.size() * 4));
    if (getenv("QN_SAVE_FRAMES")) {
      std::vector<u8> hdr8 = hdr_preview(px);
      save_png((std::string("standard_lit_") + save_as + ".png").c_str(), W, H, hdr8.data());
    }
    std::vector<Pixel> out;
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        f32 d[3];
        pixel_ray(cam, W, H, x, y, d);
        const v3 o = {cam.pos[0], cam.pos[1], cam.pos[2]}, dir = surface_oracle::unit({d[0], d[1], d[2]});
        const f64 b = surface_oracle::dot(o, dir), c = surface_oracle::dot(o, o) - 1.0, disc = b * b - c;
        // Pixels near the silhouette see the tessellated edge: keep to the inner part.
        if (disc < 0.04) continue;
        const f64 t = -b - sqrt(disc);
        Pixel p = {x, y, {o[0] + dir[0] * t, o[1] + dir[1] * t, o[2] + dir[2] * t}, {-dir[0], -dir[1], -dir[2]}, {}};
        decode_r11g11b10(px[y * W + x], p.rgb);
        out.push_back(p);
      }
    return out;
  }
  // What the oracle surface gives at a pixel: the sun's answer in the frame's units. "color" is
  // sRGB; the surface works in linear light.
  v3 expected(const Pixel& p, ColorF32 base, f32 metallic, f32 smoothness) {
    const v3 k = surface_oracle::response(surface_oracle::surface(linear(base), metallic, 1.0 - smoothness), p.n, p.v,
                                          to_sun);
    const f64 scale = renderer_get_exposure(r) / M_PI;
    return {k[0] * scale, k[1] * scale, k[2] * scale};
  }
};

f64 angle_between(const v3& a, const v3& b) {
  return acos(std::clamp(surface_oracle::dot(surface_oracle::unit(a), surface_oracle::unit(b)), -1.0, 1.0));
}

const Pixel& brightest(const std::vector<Pixel>& px, u32 channel = 1) {
  size_t best = 0;
  for (size_t i = 1; i < px.size(); i++)
    if (px[i].rgb[channel] > px[best].rgb[channel]) best = i;
  return px[best];
}

// From two eyes the brightest pixel is where the sphere's normal is the half vector between the
// sun and that eye (the sun lies along the reflection of the view ray there), and the pixels
// around it match the analytic surface.
TEST_F(StandardLit, TheHighlightFollowsTheReflectionOfTheView) {
  const ColorF32 grey = {0.5f, 0.5f, 0.5f, 1.0f};
  look(grey, 0.0f, 0.6f);
  const f32 eyes[2][3] = {{0, 0, 3}, {-1.5f, 0.3f, 2.6f}};
  v3 peaks[2];
  for (u32 e = 0; e < 2; e++) {
    SCOPED_TRACE(testing::Message() << "eye " << e);
    const std::vector<Pixel> px = frame(eyes[e], e ? "eye_left" : "eye_front");
    ASSERT_GT(px.size(), 3000u);
    const Pixel& peak = brightest(px);
    const v3 half = surface_oracle::unit({to_sun[0] + peak.v[0], to_sun[1] + peak.v[1], to_sun[2] + peak.v[2]});
    EXPECT_LT(angle_between(peak.n, half), 3.0 * M_PI / 180) << "peak at " << peak.x << "," << peak.y;
    peaks[e] = peak.n;
    // The peak and pixels at a few distances from it, against the oracle.
    for (const Pixel& p : px) {
      const i32 dx = (i32)p.x - (i32)peak.x, dy = (i32)p.y - (i32)peak.y;
      if (!((dx == 0 || dx == 4 || dx == -8) && (dy == 0 || dy == 6))) continue;
      const v3 want = expected(p, grey, 0.0f, 0.6f);
      for (u32 k = 0; k < 3; k++)
        EXPECT_NEAR(p.rgb[k], want[k], want[k] * 0.06 + 2e-3) << "pixel " << p.x << "," << p.y << " channel " << k;
    }
  }
  EXPECT_GT(angle_between(peaks[0], peaks[1]), 10.0 * M_PI / 180) << "the highlight moved with the eye";
}

// The lobe's peak above the diffuse light grows with smoothness; at smoothness 0 there is none:
// the brightest pixel is where the sun falls most directly, not at the half vector, and every
// pixel is within the analytic surface's few percent of white lobe.
TEST_F(StandardLit, SmootherSurfacesHaveBrighterHighlightsAndAMatteOneNone) {
  const ColorF32 grey = {0.5f, 0.5f, 0.5f, 1.0f};
  const f32 eye[3] = {0, 0, 3};
  f64 last_excess = 0;
  for (f32 smoothness : {0.0f, 0.4f, 0.6f, 0.8f}) {
    SCOPED_TRACE(testing::Message() << "smoothness " << smoothness);
    look(grey, 0.0f, smoothness);
    const std::vector<Pixel> px = frame(eye, "smoothness");
    f64 excess = 0;  // the largest light above the diffuse part, and where
    size_t at = 0;
    for (size_t i = 0; i < px.size(); i++) {
      const f64 diffuse =
          linear(grey)[1] * std::max(surface_oracle::dot(px[i].n, to_sun), 0.0) * renderer_get_exposure(r) / M_PI;
      if (px[i].rgb[1] - diffuse > excess) excess = px[i].rgb[1] - diffuse, at = i;
    }
    const Pixel& peak = brightest(px);
    if (smoothness == 0.0f) {
      const v3 half = surface_oracle::unit({to_sun[0] + peak.v[0], to_sun[1] + peak.v[1], to_sun[2] + peak.v[2]});
      EXPECT_LT(angle_between(peak.n, to_sun), angle_between(peak.n, half));
      EXPECT_LT(excess, 0.05 * renderer_get_exposure(r) / M_PI) << "no highlight";
      for (size_t i = 0; i < px.size(); i += 97) {
        const v3 want = expected(px[i], grey, 0.0f, 0.0f);
        EXPECT_NEAR(px[i].rgb[1], want[1], want[1] * 0.05 + 2e-3) << "pixel " << px[i].x << "," << px[i].y;
      }
    } else {
      const Pixel& lobe = px[at];
      const v3 half = surface_oracle::unit({to_sun[0] + lobe.v[0], to_sun[1] + lobe.v[1], to_sun[2] + lobe.v[2]});
      EXPECT_LT(angle_between(lobe.n, half), 3.0 * M_PI / 180);
      EXPECT_GT(excess, 1.5 * last_excess) << "brighter than the rougher surface";
    }
    last_excess = excess;
  }
}

// A metal's highlight carries its base colour (its head-on reflectance), a dielectric's is white:
// at the peak, the light above the diffuse part keeps the base colour's channel ratios for the
// metal and equal channels for the dielectric, both as the oracle says.
TEST_F(StandardLit, AMetalTintsItsHighlightWithItsBaseColour) {
  const ColorF32 copper = {0.9f, 0.45f, 0.2f, 1.0f};
  const f32 eye[3] = {0, 0, 3};
  for (f32 metallic : {1.0f, 0.0f}) {
    SCOPED_TRACE(testing::Message() << "metallic " << metallic);
    look(copper, metallic, 0.7f);
    const std::vector<Pixel> px = frame(eye, metallic > 0 ? "metal" : "dielectric");
    const Pixel& peak = brightest(px, 0);
    const v3 want = expected(peak, copper, metallic, 0.7f);
    const f64 nl = std::max(surface_oracle::dot(peak.n, to_sun), 0.0) * renderer_get_exposure(r) / M_PI;
    const v3 base = linear(copper);
    f64 lobe[3];
    for (u32 k = 0; k < 3; k++) {
      EXPECT_NEAR(peak.rgb[k], want[k], want[k] * 0.06 + 2e-3) << "channel " << k;
      lobe[k] = peak.rgb[k] - base[k] * (1.0 - metallic) * nl;
    }
    ASSERT_GT(lobe[0], 0.05);
    if (metallic > 0) {
      EXPECT_NEAR(lobe[1] / lobe[0], base[1] / base[0], 0.05);
      EXPECT_NEAR(lobe[2] / lobe[0], base[2] / base[0], 0.05);
    } else {
      EXPECT_NEAR(lobe[1] / lobe[0], 1.0, 0.1);
      EXPECT_NEAR(lobe[2] / lobe[0], 1.0, 0.1);
    }
  }
}

}  // namespace standard_lit_tests
