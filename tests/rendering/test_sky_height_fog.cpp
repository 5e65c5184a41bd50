// Height fog: the optical depth along rays above, below, across and along the base height against
// numeric integration of the density, the `_QnFogInput` section the feature writes, the froxel
// volume, a lit wall seen through it and the sun's light it scatters only outside the shadow, also
// the shadow of a moving caster left out of the coarser cascade and the shadow's fade.
#include <math.h>
#include <stddef.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/height_fog.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"
#include "sky_frames.h"
#include "test_shapes.h"

namespace {

using namespace rtest;

// Midpoint sums of 200,000 steps of the density along each ray (default density and falloff).
struct DepthCase {
  f32 y0, v, distance, base;
  f64 expect;
  const char* what;
};
const DepthCase kDepth[] = {
    {10, 0.3f, 100, 0, 1.491127528e-02, "above, rising"},
    {-20, 0.1f, 50, 0, 1.250000000e-01, "below throughout"},
    {-5, 0.2f, 200, 0, 1.522594280e-01, "crossing upwards"},
    {0, 0, 300, 0, 7.500000000e-01, "along the base"},
    {30, -0.5f, 100, 0, 1.356176547e-01, "crossing downwards"},
    {5, 0, 100, 0, 1.252969121e-01, "horizontal above"},
    {50, -1, 80, 10, 1.180235846e-01, "straight down across a raised base"},
    {12, 0.0005f, 400, 10, 7.481935612e-01, "almost horizontal, the series branch"},
};

TEST(HeightFog, OpticalDepthMatchesNumericIntegration) {
  HeightFogParams p;
  height_fog_params_default(&p);
  for (const DepthCase& c : kDepth) {
    p.base_height = c.base;
    EXPECT_NEAR(height_fog_optical_depth(&p, c.y0, c.v, c.distance), c.expect, 1e-4) << c.what;
  }
}

TEST(HeightFog, DefaultsAndInputSection) {
  HeightFogParams p;
  height_fog_params_default(&p);
  EXPECT_FLOAT_EQ(p.height_falloff, 0.13815494f);
  EXPECT_EQ(p.max_distance, 5000.0f);
  EXPECT_EQ(p.slice_uniformity, 0.75f);
  EXPECT_EQ(offsetof(QnFogInputBlock, base_height), 32u);
  EXPECT_EQ(offsetof(QnFogInputBlock, slice_a), 64u);
  EXPECT_EQ(offsetof(QnFogInputBlock, volume_index), 84u);
  p.albedo = ColorF32{0.5f, 0.04f, 1.0f, 0.0f};
  p.base_height = 12.0f;
  QnFogInputBlock b;
  height_fog_fill_input(&p, 100, &b);
  EXPECT_NEAR(b.albedo[0], 0.21404f, 1e-5f);
  EXPECT_NEAR(b.albedo[1], 0.04f / 12.92f, 1e-6f);
  EXPECT_EQ(b.albedo[2], 1.0f);
  EXPECT_EQ(b.kind, 4u);
  EXPECT_EQ(b.base_height, -88.0f);
  EXPECT_EQ(b.volume_used, 0u);
  EXPECT_EQ(b.slice_count, 0.0f);
}

struct HeightFogFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
};

TEST_F(HeightFogFrames, FeatureWritesItsSectionAndReplacesTheSimpleFog) {
  ASSERT_TRUE(init(16, 16)) << error_text;
  RendererInitDesc d = {};
  ctx.barrier = &barrier;
  own_output(&d);
  d.height_fog_enabled = 1;
  d.fog_params.density = 0.01f;
  d.fog_params.base_height = 3.0f;
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  u32 id = renderer_find_feature(r, "qn_height_fog");
  ASSERT_NE(id, 0u);
  HeightFogFeature* f = (HeightFogFeature*)renderer_feature_data(r, id);
  EXPECT_EQ(f->params.density, 0.01f);
  EXPECT_EQ(f->params.base_height, 3.0f);
  draw_one_frame(r);
  gpu_wait_idle();
  const rtest::NamedBlock b = rtest::named_block(r, "_QnFogInput");
  ASSERT_TRUE(b);
  QnFogInputBlock block;
  memcpy(&block, b.data, sizeof block);
  EXPECT_EQ(block.kind, 4u);
  EXPECT_EQ(block.density, 0.01f);
  HeightFogParams changed = f->params;
  changed.density = 0.5f;
  renderer_set_height_fog_params(r, &changed);
  renderer_set_height_fog_params(r, nullptr);
  EXPECT_EQ(f->params.density, 0.5f);

  // A simple fog feature gives way to the height fog.
  renderer_remove_feature(r, id);
  ASSERT_EQ(renderer_find_feature(r, "qn_height_fog"), 0u);
  RendererFeatureDesc simple = {};
  simple.name = "qn_fog";
  ASSERT_NE(renderer_add_feature(r, &simple), 0u);
  Allocator* a = renderer_allocator(r);
  ASSERT_NE(renderer_height_fog_add(r, a, nullptr), 0u);
  EXPECT_EQ(renderer_find_feature(r, "qn_fog"), 0u);
  HeightFogFeature* g = (HeightFogFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_height_fog"));
  EXPECT_EQ(g->params.density, 0.0025f);

  // Transparent draws apply the fog, and the clouds with it once they are there; without a fog
  // feature, nothing.
  EXPECT_EQ(renderer_fog_mode(r), 1u);
  ASSERT_NE(renderer_clouds_add(r, a, nullptr), 0u);
  EXPECT_EQ(renderer_fog_mode(r), 2u);
  renderer_remove_feature(r, renderer_find_feature(r, "qn_height_fog"));
  EXPECT_EQ(renderer_fog_mode(r), 0u);
  renderer_shutdown(r);
}

TEST(HeightFog, SliceMapping) {
  HeightFogParams p;
  height_fog_params_default(&p);
  struct Case {
    f32 uniformity, distance, n, far, expect_h, expect_far;
  } cases[] = {
      {0.75f, 64, 0.1f, 1000, 0.5f, 64.1f},
      {1.0f, 64, 0.1f, 1000, 0.001f, 64.1f},  // the floor: practically linear slices
      {0.75f, 64, 0.1f, 50, 0.5f, 50.0f},     // the view's far plane ends the volume first
  };
  for (const Case& c : cases) {
    p.slice_uniformity = c.uniformity;
    p.volume_distance = c.distance;
    FogSliceMapping m = height_fog_slice_mapping(&p, c.n, c.far);
    EXPECT_FLOAT_EQ(m.far, c.expect_far);
    EXPECT_NEAR(1.0f / m.inv_h, c.expect_h, 1e-6f);
    // The two directions of the mapping agree at both ends and in between.
    for (f32 t : {0.0f, 0.3f, 1.0f}) {
      f32 z = exp2f(t * m.L) * m.inv_h + m.c;
      EXPECT_NEAR(log2f(z - m.c) * m.b + m.a, t, 1e-4f);
    }
    EXPECT_NEAR(exp2f(m.L) * m.inv_h + m.c, c.expect_far, 1e-3f * c.expect_far);
    EXPECT_NEAR(m.inv_h + m.c, c.n, 1e-4f);
  }
  // Uniformity 1: the middle slice sits within a metre of halfway; the default crowds it below 10 m.
  p.slice_uniformity = 1.0f;
  FogSliceMapping m = height_fog_slice_mapping(&p, 0.1f, 1000.0f);
  EXPECT_NEAR(exp2f(0.5f * m.L) * m.inv_h + m.c, 32.1f, 1.0f);
  p.slice_uniformity = 0.75f;
  m = height_fog_slice_mapping(&p, 0.1f, 1000.0f);
  EXPECT_LT(exp2f(0.5f * m.L) * m.inv_h + m.c, 10.0f);
}

// The froxel volume at HIGH quality on lavapipe: its transmittance per slice against the analytic
// optical depth along each froxel's ray, settled over the history, and the section's volume fields.
// Height fog over a 1 m base falling off by 0.1 per metre, its volume 60 m deep at HIGH quality
// (64 slices); the other parameters at their defaults.
void fog_at_high(RendererInitDesc* d, f32 density) {
  d->height_fog_enabled = 1;
  height_fog_params_default(&d->fog_params);
  d->fog_params.density = density;
  d->fog_params.base_height = 1.0f;
  d->fog_params.height_falloff = 0.1f;
  d->fog_params.volume_distance = 60.0f;
  d->quality_fixed = 1;
  d->quality_set = 1;
  d->quality = RENDERER_QUALITY_HIGH;
}

TEST_F(HeightFogFrames, FroxelVolumeSettlesOnTheAnalyticFog) {
  ASSERT_TRUE(init(64, 48)) << error_text;
  RendererInitDesc d = {};
  ctx.barrier = &barrier;
  GpuRenderTarget out = own_output(&d, 64, 48);
  fog_at_high(&d, 0.02f);
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  HeightFogFeature* f = (HeightFogFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_height_fog"));
  ASSERT_TRUE(f);
  // A camera 4 m up looking level along -Z.
  CameraDesc cd = {{0, 4, 0}, {0, 4, -10}};
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 64, 48);
  RendererBeginFrameDesc fr = {};
  fr.camera = &cam;
  draw_until_compiled(r, &fr);
  for (u32 i = 0; i < 20; i++) {
    gpu_begin_frame();
    renderer_draw_frame(r, &fr);
    gpu_end_frame();
  }
  gpu_wait_idle();
  const FogVolume& v = f->volume;
  ASSERT_EQ(v.width, 8u);
  ASSERT_EQ(v.height, 6u);
  ASSERT_EQ(v.depth, 64u);
  ASSERT_TRUE(v.volume_ready);
  QnFogInputBlock block;
  memcpy(&block, renderer_named_block_data(r, "_QnFogInput", nullptr), sizeof block);
  EXPECT_EQ(block.volume_used, 1u);
  EXPECT_EQ(block.slice_count, 64.0f);
  EXPECT_EQ(block.volume_index, gpu_get_texture_srv_index(v.volume));
  EXPECT_FLOAT_EQ(block.inv_volume_width, 0.125f);
  EXPECT_FLOAT_EQ(block.slice_a, v.slice.a);

  std::vector<u16> texels(8 * 6 * 64 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(v.volume, 0, 0, texels.data(), texels.size() * 2));
  // Each pass marches rays jittered across the froxel in a cycle of seven, blended 6/7 with the
  // history: the settled value weighs the cycle's last seven rays by (1/7) (6/7)^j.
  const f32 jitter[7][2] = {{0.0f, 0.0f},          {-0.3294593f, -0.0882784f}, {0.3294593f, 0.0882784f},
                            {-0.0882784f, -0.3294593f}, {0.0882784f, 0.3294593f}, {0.2411809f, -0.2411809f},
                            {-0.2411809f, 0.2411809f}};
  f32 t = tanf(30.0f * (f32)M_PI / 180.0f), aspect = 64.0f / 48.0f;
  u32 checked = 0;
  for (u32 y = 0; y < 6; y++)
    for (u32 x = 0; x < 8; x += 3)
      for (u32 i : {0u, 10u, 31u, 63u}) {
        f32 z = exp2f((f32)(i + 1) / 64.0f * v.slice.L) * v.slice.inv_h + v.slice.c;
        f64 want = 0.0, weights = 0.0, w = 1.0 / 7.0;
        for (u32 j = 0; j < 7; j++, w *= 6.0 / 7.0) {
          const f32* jt = jitter[(v.frame_counter - 1 - j) % 7];
          // The ray through the jittered point, rows from the top, in view space looking along -Z.
          f32 sx = (2.0f * ((f32)x + 0.5f + jt[0]) / 8.0f - 1.0f) * t * aspect;
          f32 sy = (1.0f - 2.0f * ((f32)y + 0.5f + jt[1]) / 6.0f) * t;
          f32 len = sqrtf(sx * sx + sy * sy + 1.0f);
          want += w * expf(-height_fog_optical_depth(&f->params, 4.0f, sy / len, z * len));
          weights += w;
        }
        f32 got = frame_check::half_to_float(texels[((i * 6 + y) * 8 + x) * 4 + 3]);
        EXPECT_NEAR(got, want / weights, 0.01f) << "column " << x << "," << y << " slice " << i;
        checked++;
      }
  EXPECT_EQ(checked, 6u * 3u * 4u);

  // MEDIUM drops the volume and its fields in the section.
  renderer_set_quality(r, RENDERER_QUALITY_MEDIUM, renderer_upscale_mode(r));
  EXPECT_EQ(f->volume.width, 0u);
  EXPECT_FALSE(f->volume.volume.gen);
  draw_one_frame(r);
  memcpy(&block, renderer_named_block_data(r, "_QnFogInput", nullptr), sizeof block);
  EXPECT_EQ(block.volume_used, 0u);
  EXPECT_EQ(block.volume_index, 0u);
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

// ---- the volume in a lit scene ------------------------------------------------------------------

// Whether the ray from o along d meets the box [lo, hi].
bool ray_hits_box(const f32 o[3], const f32 d[3], const f32 lo[3], const f32 hi[3]) {
  f32 t0 = 0.0f, t1 = 1e30f;
  for (u32 k = 0; k < 3; k++) {
    if (fabsf(d[k]) < 1e-12f) {
      if (o[k] < lo[k] || o[k] > hi[k]) return false;
      continue;
    }
    f32 a = (lo[k] - o[k]) / d[k], b = (hi[k] - o[k]) / d[k];
    t0 = fmaxf(t0, fminf(a, b));
    t1 = fminf(t1, fmaxf(a, b));
  }
  return t0 <= t1;
}

// Whether p lies in the box [lo, hi].
bool in_box(const f32 p[3], const f32 lo[3], const f32 hi[3]) {
  for (u32 k = 0; k < 3; k++)
    if (p[k] < lo[k] || p[k] > hi[k]) return false;
  return true;
}

// How far the sun's shadow has faded at view depth z when it fades over squared depth between
// 0.8 and 1 times `reach` (the default fade fraction).
f32 shadow_fade(f32 z, f32 reach) {
  const f32 h = 0.8f * reach;
  return fminf(fmaxf((z * z - h * h) / (reach * reach - h * h), 0.0f), 1.0f);
}

constexpr u32 kW = 128, kH = 72;

// A camera 2 m up looking level along -Z at HIGH quality (64 slices over 60 m), EV100 0.
struct FogScene : CookedFrameTest {
  Camera cam{};
  HeightFogFeature* fog = nullptr;

  void SetUp() override {
    GpuTest::SetUp();
    start(kW, kH);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output);
    CookedFrameTest::TearDown();
  }
  void make(b32 shadows, f32 density) {
    RendererInitDesc d = {};
    output = own_output(&d, kW, kH);
    d.max_submesh_instances = 64;
    d.max_model_instances = 16;
    d.shadows_enabled = shadows;
    fog_at_high(&d, density);
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    renderer_set_exposure_ev100(r, 0.0f);
    fog = (HeightFogFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_height_fog"));
    ASSERT_TRUE(fog);
    CameraDesc cd = {{0, 2, 0}, {0, 2, -10}};
    cd.fov = 60;
    cam = camera_init(&cd);
    camera_update_matrices(&cam, kW, kH);
  }
  std::vector<sky_frames::Rgb> frame(u32 frames, const char* png) {
    return sky_frames::draw_and_read(r, &cam, kW, kH, frames, png);
  }

  // The settled volume's sun light scattered in each froxel against the march's own sums: each
  // of the seven jittered rays (and slice points) of the last passes weighed as the history blends
  // them, the sun (intensity 1, the isotropic phase) reaching a sample point by
  // `sun(point, view depth)`, negative inside a caster (a froxel with such a point is not checked).
  // Counts the froxels whose scattering is off by more than a tenth of what an unshadowed froxel
  // would scatter, and the checked ones the shadow darkens to under a fifth of that past view depth
  // `deep` (`shadowed`).
  template <class Sun>
  u32 froxels_off(Sun sun, f32 deep, u32* checked, u32* shadowed) {
    const FogVolume& v = fog->volume;
    std::vector<u16> texels(v.width * v.height * v.depth * 4);
    EXPECT_TRUE(gpu_debug_read_back_texture(v.volume, 0, 0, texels.data(), texels.size() * 2));
    const f32 jitter[7][3] = {{0.0f, 0.0f, 3.5f / 7},          {-0.3294593f, -0.0882784f, 1.5f / 7},
                              {0.3294593f, 0.0882784f, 5.5f / 7},  {-0.0882784f, -0.3294593f, 2.5f / 7},
                              {0.0882784f, 0.3294593f, 4.5f / 7},  {0.2411809f, -0.2411809f, 0.5f / 7},
                              {-0.2411809f, 0.2411809f, 6.5f / 7}};
    auto depth_at = [&](f32 t) { return exp2f(t * v.slice.L) * v.slice.inv_h + v.slice.c; };
    const f32 t = tanf(30.0f * (f32)M_PI / 180.0f), aspect = (f32)kW / (f32)kH;
    const f64 ph = 1.0 / (4.0 * M_PI);
    u32 off = 0;
    *checked = *shadowed = 0;
    for (u32 y = 0; y < v.height; y++)
      for (u32 x = 0; x < v.width; x++) {
        f64 want = 0.0, lit = 0.0, weights = 0.0, w = 1.0 / 7.0;
        std::vector<f64> want_at(v.depth, 0.0), lit_at(v.depth, 0.0);
        std::vector<u8> inside(v.depth, 0);
        for (u32 j = 0; j < 7; j++, w *= 6.0 / 7.0) {
          const f32* jt = jitter[(v.frame_counter - 1 - j) % 7];
          f32 d[3] = {(2.0f * ((f32)x + 0.5f + jt[0]) / (f32)v.width - 1.0f) * t * aspect,
                      (1.0f - 2.0f * ((f32)y + 0.5f + jt[1]) / (f32)v.height) * t, -1.0f};
          const f32 len = sqrtf(d[0] * d[0] + d[1] * d[1] + 1.0f);
          f64 before = 1.0;
          for (u32 i = 0; i < v.depth; i++) {
            const f32 z_far = depth_at((f32)(i + 1) / (f32)v.depth), z_in = depth_at(((f32)i + jt[2]) / (f32)v.depth);
            const f64 after = exp(-height_fog_optical_depth(&fog->params, cam.pos[1], d[1] / len, z_far * len));
            const f32 p[3] = {cam.pos[0] + d[0] * z_in, cam.pos[1] + d[1] * z_in, cam.pos[2] - z_in};
            const f32 s = sun(p, z_in);
            inside[i] |= s < 0.0f;
            lit_at[i] += w * ph * (before - after);
            want_at[i] += w * ph * (before - after) * s;
            before = after;
          }
          weights += w;
        }
        f32 prev = 0.0f;
        for (u32 i = 0; i < v.depth; i++) {
          const f32 now = frame_check::half_to_float(texels[((i * v.height + y) * v.width + x) * 4 + 1]);
          want = want_at[i] / weights, lit = lit_at[i] / weights;
          const f32 got = now - prev;
          const f32 last = prev;
          prev = now;
          if (inside[i] || lit < 1e-4) continue;
          (*checked)++;
          // A tenth of the froxel's unshadowed light, and two steps of the half floats' precision.
          if (fabs(got - want) > 0.1 * lit + ldexp(fmax(now, last), -9)) off++;
          if (want < 0.2 * lit && depth_at(((f32)i + 0.5f) / (f32)v.depth) > deep) (*shadowed)++;
        }
      }
    return off;
  }
};

// No sun, ambient light alone: the fog only dims, so the wall through the fog over the wall
// without it is the transmittance along the pixel's ray, exp(-optical depth).
TEST_F(FogScene, LitWallIsDimmedByTheVolumesTransmittance) {
  make(0, 1e-9f);
  RendererSceneSettings scene = {};
  scene.ambient = {1, 1, 1, 1};
  scene.ambient_intensity = 1.0f;
  renderer_set_scene_settings(r, &scene);
  renderer_set_directional_lights(r, nullptr, 0);
  InstanceTransform wall = at(0, 2, -20.5f);  // its front face at z = -20
  wall.scale[0] = 60, wall.scale[1] = 40, wall.scale[2] = 1;
  instance(cube_submesh(), "wall", wall);
  std::vector<sky_frames::Rgb> clear = frame(2, "fog_wall_clear.png");

  HeightFogParams thick = fog->params;
  thick.density = 0.05f;
  renderer_set_height_fog_params(r, &thick);
  std::vector<sky_frames::Rgb> foggy = frame(40, "fog_wall.png");
  ASSERT_TRUE(fog->volume.volume_ready);
  const u32 pixels[3][2] = {{kW / 2, kH / 2}, {20, 20}, {100, 60}};
  for (const auto& p : pixels) {
    f32 d[3];
    frame_check::pixel_ray(cam, kW, kH, p[0], p[1], d);
    f32 len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (f32& c : d) c /= len;
    f32 want = expf(-height_fog_optical_depth(&thick, 2.0f, d[1], 20.0f / -d[2]));
    const sky_frames::Rgb& a = foggy[p[1] * kW + p[0]];
    const sky_frames::Rgb& b = clear[p[1] * kW + p[0]];
    ASSERT_GT(b.g, 0.01f);
    EXPECT_NEAR(a.g / b.g, want, 0.03f) << p[0] << "," << p[1];
    EXPECT_LT(want, 0.7f);  // the fog is thick enough to tell
  }
}

// The sun straight above a roof over the left half (x < 0, 8 m up): froxels left of the middle lie
// in its shadow and scatter none of its light, those to the right scatter it.
TEST_F(FogScene, VolumeScattersTheSunOnlyOutsideTheShadow) {
  make(1, 0.05f);
  const f32 up[3] = {0, 1, 0};
  light_from(r, up, 1);
  InstanceTransform roof = at(-50, 8, -30);
  roof.scale[0] = 100, roof.scale[1] = 1, roof.scale[2] = 100;
  instance(cube_submesh(), "roof", roof, 1);
  // The casters' pipelines are asked for once the roof is resident: a second round waits for them.
  frame(20, "fog_roof.png");
  frame(20, "fog_roof.png");
  const FogVolume& v = fog->volume;
  ASSERT_TRUE(v.volume_ready);
  ASSERT_EQ(v.width, 16u);
  ASSERT_EQ(v.height, 9u);
  std::vector<u16> texels(v.width * v.height * v.depth * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(v.volume, 0, 0, texels.data(), texels.size() * 2));
  auto scattered = [&](u32 x, u32 y, u32 slice) {
    return frame_check::half_to_float(texels[((slice * v.height + y) * v.width + x) * 4 + 1]);
  };
  for (u32 slice : {20u, 40u, 63u}) {
    f32 left = scattered(2, 4, slice), right = scattered(13, 4, slice);
    EXPECT_GT(right, 0.0f) << slice;
    EXPECT_LT(left, 0.1f * right) << slice;
  }
}

// A moving 4 m box hanging ahead of the camera lies inside cascade 0's inner part, so it is left
// out of cascade 1; the sun, low behind the camera, throws its shadow through the fog far past
// cascade 0's 5.5 m split, where the view depth alone would look the fog up in cascade 1. The
// shadow fades out where the two cascades end (20 m).
TEST_F(FogScene, AMovingCastersShadowDarkensTheFogPastTheFinerCascadesSplit) {
  make(1, 0.05f);
  const f32 to_light[3] = {0.0f, 0.5f, 1.0f};
  light_from(r, to_light, 1);
  RendererSceneSettings scene = {};
  scene.shadow_cascade_count = 2;
  scene.shadow_cascade_splits[0] = 0.275f;
  scene.max_shadow_distance = 20.0f;
  renderer_set_scene_settings(r, &scene);
  const f32 lo[3] = {-2.0f, 2.5f, -4.0f}, hi[3] = {2.0f, 4.5f, -2.0f};
  InstanceTransform box = at(0.0f, 3.5f, -3.0f);
  box.scale[0] = 4, box.scale[1] = 2, box.scale[2] = 2;
  instance(cube_submesh(), "box", box, 1);
  frame(20, "fog_moving_caster.png");
  frame(40, "fog_moving_caster.png");
  ASSERT_TRUE(fog->volume.volume_ready);
  const RendererShadowFrame& f = renderer_shadows_feature(r)->renderer_frame;
  ASSERT_EQ(f.cascade_count, 2u);
  const f32 bounds[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  ASSERT_EQ(renderer_shadow_skip_cascades(&f, renderer_shadow_cascade_mask(&f, bounds), bounds), 1u)
      << "the box is drawn into cascade 0 only";
  auto sun = [&](const f32 p[3], f32 z) {
    if (in_box(p, lo, hi)) return -1.0f;
    return ray_hits_box(p, to_light, lo, hi) ? shadow_fade(z, 20.0f) : 1.0f;
  };
  u32 checked = 0, shadowed = 0;
  const u32 off = froxels_off(sun, 6.0f, &checked, &shadowed);
  EXPECT_GT(shadowed, 30u) << "froxels in the box's shadow past cascade 0's split";
  EXPECT_LE(off, checked / 100) << off << " of " << checked << " froxels";
}

// Under the roof of the test above, with the shadows reaching 30 m, the fog's shadow fades out
// between 24 and 30 m as the lit programs' does, rather than ending at the last split.
TEST_F(FogScene, TheFogsShadowFadesOutWhereTheCascadesEnd) {
  make(1, 0.05f);
  const f32 up[3] = {0, 1, 0};
  light_from(r, up, 1);
  RendererSceneSettings scene = {};
  scene.max_shadow_distance = 30.0f;
  renderer_set_scene_settings(r, &scene);
  InstanceTransform roof = at(-50, 8, -30);
  roof.scale[0] = 100, roof.scale[1] = 1, roof.scale[2] = 100;
  instance(cube_submesh(), "roof", roof, 1);
  frame(20, "fog_roof_fade.png");
  frame(40, "fog_roof_fade.png");
  ASSERT_TRUE(fog->volume.volume_ready);
  const f32 lo[3] = {-100, 7.5f, -80}, hi[3] = {0, 8.5f, 20};
  auto sun = [&](const f32 p[3], f32 z) {
    if (in_box(p, lo, hi)) return -1.0f;
    return ray_hits_box(p, up, lo, hi) ? shadow_fade(z, 30.0f) : 1.0f;
  };
  u32 checked = 0, shadowed = 0;
  const u32 off = froxels_off(sun, 20.0f, &checked, &shadowed);
  EXPECT_GT(shadowed, 30u) << "froxels in the roof's shadow past 20 m";
  EXPECT_LE(off, checked / 100) << off << " of " << checked << " froxels";
}

}  // namespace
