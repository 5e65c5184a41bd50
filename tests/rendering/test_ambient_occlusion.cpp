// Ground-truth ambient occlusion: its sizes, settings and the game-facing setter, and a corner
// scene on lavapipe (a floor meeting a wall) whose open surfaces must stay unoccluded while the
// crease darkens, in the AO texture and in the lit image. Set QN_SAVE_FRAMES=1 to write gtao.png
// (the corner scene's "qn_ao" as grey).
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/feature_registry_internal.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"
#include "test_shapes.h"

namespace test_ambient_occlusion {

using namespace rtest;

// ---- sizes and settings -------------------------------------------------------------------------

TEST(GtaoSizes, RateGivesTheAoSplitAndPaddedSizes) {
  // The AO size is the render size over the rate, rounded up; the half size is that halved again,
  // rounded up; the padded size rounds the half size up to a multiple of 8. So 255 x 143 at rate 2
  // gives 128 x 72, then 64 x 36, then 64 x 40. Rate 1 has no half or padded size and leaves them
  // at 0, and an empty render size still gives 1 x 1.
  struct Case {
    u32 w, h, rate;
    u32 ao_w, ao_h, half_w, half_h, pad_w, pad_h;
  } cases[] = {
      {1920, 1080, 2, 960, 540, 480, 270, 480, 272},
      {1920, 1080, 1, 1920, 1080, 0, 0, 0, 0},
      {1920, 1080, 4, 480, 270, 240, 135, 240, 136},
      {255, 143, 2, 128, 72, 64, 36, 64, 40},
      {0, 0, 2, 1, 1, 1, 1, 8, 8},
  };
  for (const Case& c : cases) {
    Gtao g = {};
    g.render_width = c.w, g.render_height = c.h, g.rate = c.rate;
    gtao_compute_sizes(&g);
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " rate " << c.rate);
    EXPECT_EQ(g.ao_width, c.ao_w);
    EXPECT_EQ(g.ao_height, c.ao_h);
    EXPECT_EQ(g.half_width, c.half_w);
    EXPECT_EQ(g.half_height, c.half_h);
    EXPECT_EQ(g.padded_width, c.pad_w);
    EXPECT_EQ(g.padded_height, c.pad_h);
  }
}

// Covers the three ways a setting gets its value: a null desc takes the defaults, a value past its
// limit is brought back into range, and the quality level picks the slice and step counts.
TEST(GtaoSettings, DefaultsQualityCountsAndLimits) {
  GtaoDesc d = gtao_desc_defaults(nullptr);
  EXPECT_FLOAT_EQ(d.radius, 0.5f);
  EXPECT_FLOAT_EQ(d.thickness, 0.25f);
  EXPECT_FLOAT_EQ(d.final_power, 1.0f);
  EXPECT_EQ(d.filter_passes, 1u);
  EXPECT_EQ(d.deint_filter_passes, 2u);
  EXPECT_EQ(d.resolution, 2u);
  EXPECT_EQ(d.upsample, (u32)GTAO_UPSAMPLE_PASS);
  EXPECT_EQ(d.slices, 2u);  // quality 0 counts as medium
  EXPECT_EQ(d.steps, 2u);

  // The pass counts 9 and 20 are cut to their limits 3 and 8, while the unknown upsample mode 7
  // falls back to the default mode instead of to the nearest one.
  GtaoDesc big = {};
  big.filter_passes = 9, big.deint_filter_passes = 20, big.upsample = 7, big.quality = GTAO_QUALITY_ULTRA;
  d = gtao_desc_defaults(&big);
  EXPECT_EQ(d.filter_passes, 3u);
  EXPECT_EQ(d.deint_filter_passes, 8u);
  EXPECT_EQ(d.upsample, (u32)GTAO_UPSAMPLE_PASS);
  EXPECT_EQ(d.slices, 9u);
  EXPECT_EQ(d.steps, 3u);

  // Each row is quality, slices, steps. The last two rows hold the fallback: 0 and the
  // out-of-range 7 both give the counts of quality 2.
  const u32 table[][3] = {{1, 1, 2}, {2, 2, 2}, {3, 3, 3}, {4, 9, 3}, {0, 2, 2}, {7, 2, 2}};
  for (const auto& t : table) {
    u32 slices = 0, steps = 0;
    gtao_quality_counts(t[0], &slices, &steps);
    EXPECT_EQ(slices, t[1]) << "quality " << t[0];
    EXPECT_EQ(steps, t[2]) << "quality " << t[0];
  }
}

TEST(GtaoSettings, ConstantsCarryTheProjectionAndTheSplit) {
  Gtao g = {};
  g.render_width = 1920, g.render_height = 1080, g.rate = 2;
  gtao_compute_sizes(&g);
  // The struct is zeroed and not made from a desc, so each setting the constants read has to be
  // given here, after the sizes.
  g.radius = 0.5f, g.final_power = 1.0f, g.thickness = 0.25f, g.slices = 3, g.steps = 3;
  CameraDesc cd = {{0, 1, 4}, {0, 1, 0}};
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  // The constants are derived from the projection, so the matrices have to be up to date before
  // gtao_fill_constants runs.
  camera_update_matrices(&cam, 1920, 1080);
  GtaoConstants c;
  gtao_fill_constants(&g, &cam, nullptr, 130, 0, &c);
  // The noise index wraps every 64 frames: 130 & 63 is 2.
  EXPECT_EQ(c.noise_index, 130u & 63u);
  // The radius is widened by a fixed factor, 0.5 x 1.457 = 0.7285. The corner scene relies on this
  // reach when it decides which pixels count as open.
  EXPECT_FLOAT_EQ(c.effect_radius, 0.5f * 1.457f);
  EXPECT_FLOAT_EQ(c.proj14, cam.proj[14]);
  // Negative because rows run downwards while view-space y runs upwards.
  EXPECT_FLOAT_EQ(c.ndc_to_view_mul[1], -2.0f / cam.proj[5]);
  // The step from one pixel to the next is taken over the AO width, 1920 / 2 = 960, and not over
  // the render width.
  EXPECT_FLOAT_EQ(c.ndc_to_view_mul_pixel[0], 2.0f / (cam.proj[0] * 960.0f));
  // The deinterleaved image is twice the padded size: the half height 270 is padded to 272, and 2
  // x 272 = 544.
  EXPECT_FLOAT_EQ(c.inv_deint_size[1], 1.0f / 544.0f);
  EXPECT_FLOAT_EQ(c.depth_params[0], 2.0f);  // no depth parameters yet
  // At full rate the half sizes are 0, and their inverses must come out as 0 too, where a plain
  // division would give infinity.
  g.rate = 1;
  gtao_compute_sizes(&g);
  gtao_fill_constants(&g, &cam, nullptr, 0, 0, &c);
  EXPECT_EQ(c.half_size[0], 0.0f);
  EXPECT_EQ(c.inv_half_size[0], 0.0f);
  EXPECT_EQ(c.inv_deint_size[0], 0.0f);
}

// ---- the feature on lavapipe --------------------------------------------------------------------

constexpr u32 W = 256, H = 144;

// The corner: floor y = 0, wall z = 0 (facing +z), seen from (0, 1, 4) along -z.
struct CornerScene : CookedFrameTest {
  // Kept after the draw because crease_distance rebuilds the pixel rays from it; it must be the
  // camera the image was drawn with.
  Camera cam{};

  // Starts the device only. Each test makes its own renderer, since the settings under test are
  // given at init.
  void SetUp() override {
    GpuTest::SetUp();
    start(W, H);
  }
  // The renderer goes before the target it draws into, and the base class comes last. The guards
  // let a test end early, before either of the two exists.
  void TearDown() override {
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output);
    CookedFrameTest::TearDown();
  }

  // Overwrites r and output without freeing them, so a test that calls it again has to release
  // both first.
  void make(u32 quality, b32 gtao = 1, u32 upsample = 0) {
    RendererInitDesc d = {};
    output = own_output(&d, W, H);
    d.max_submesh_instances = 64;
    d.max_model_instances = 16;
    d.gbuffer_enabled = 1;
    d.gtao_enabled = gtao;
    d.gtao_settings.upsample = upsample;
    // Set even when gtao is 0, so the structure pass is asked for alike with and without the
    // feature.
    d.prepass_normals = 1;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    renderer_set_quality(r, quality, 0);
    // The oracle is the unjittered corner: the temporal resolve stays off, and its jitter at (0, 0).
    renderer_temporal_set_enabled(r, 0);
  }


  // Ambient light only, so the lit image is ambient x visibility.
  void draw_corner() {
    RendererSceneSettings scene = {};
    scene.ambient = {1, 1, 1, 1};
    scene.ambient_intensity = 1.0f;
    renderer_set_scene_settings(r, &scene);
    renderer_set_directional_lights(r, nullptr, 0);
    // The value itself does not matter to the tests: they compare lit pixels with each other, so a
    // common factor cancels.
    renderer_set_exposure_ev100(r, 0.0f);
    instance(floor_submesh(16.0f), "floor", at(0, 0, 0));
    // The cube is centred at y = 4 and scaled to 8 high, so it spans y 0 to 8, and with z = -0.5
    // and a depth of 1 its front face lies on z = 0, meeting the floor in the crease.
    InstanceTransform wall = at(0, 4, -0.5f);
    wall.scale[0] = 16, wall.scale[1] = 8, wall.scale[2] = 1;
    instance(cube_submesh(), "wall", wall);
    CameraDesc cd = {{0, 1, 4}, {0, 1, 0}};
    cd.fov = 60;
    cam = camera_init(&cd);
    camera_update_matrices(&cam, W, H);
    draw_settled_frame(r, &cam);
  }

  // Null when the feature was not added: the lookup then gives id 0, which has no data. The tests
  // use this to tell whether the feature is there.
  Gtao* gtao() { return (Gtao*)renderer_feature_data(r, renderer_find_feature(r, "qn_gtao")); }

  // How far the surface seen at a pixel lies from the crease (y = 0, z = 0); negative for none.
  f32 crease_distance(u32 x, u32 y) const {
    f32 d[3];
    frame_check::pixel_ray(cam, W, H, x, y, d);
    // Solves pos.z + t x d.z = 0 for the ray from the camera; t is positive when the ray heads
    // towards the wall.
    f32 t_wall = -cam.pos[2] / d[2];                          // z = 0
    f32 t_floor = d[1] < 0 ? -cam.pos[1] / d[1] : 1e30f;      // y = 0
    if (t_wall <= 0) return -1;
    // The nearer hit is the visible one. On the floor the distance to the crease is the hit's z,
    // on the wall its y. From (0, 1, 4), the direction (0, -0.5, -1) meets the floor at t = 2,
    // before the wall at t = 4, and gives 4 - 2 = 2; the direction (0, 0, -1) meets the wall at y
    // = 1.
    return t_floor < t_wall ? cam.pos[2] + d[2] * t_floor : cam.pos[1] + d[1] * t_wall;
  }
};

// The minimum starts at 1 and the maximum at 0, the opposite ends of the range, so the first
// sample replaces them. With no samples they would pass the limits, which is why the counts are
// asserted first.
struct AoStats {
  f64 flat_min = 1, flat_max = 0, crease_sum = 0;
  u32 flat = 0, crease = 0;
};

TEST_F(CornerScene, OpenSurfacesStayOpenAndTheCreaseDarkensAtBothRates) {
  // HIGH runs at half rate (brought to the render size by its own pass, or upsampled by the lit
  // program itself), ULTRA at full rate.
  struct Case {
    u32 quality;
    u32 upsample;
    u32 rate;
    const char* png;
  } cases[] = {{RENDERER_QUALITY_HIGH, GTAO_UPSAMPLE_PASS, 2, "gtao.png"},
               {RENDERER_QUALITY_HIGH, GTAO_UPSAMPLE_INLINE, 2, nullptr},
               {RENDERER_QUALITY_HIGH, GTAO_UPSAMPLE_BILINEAR, 2, nullptr},
               {RENDERER_QUALITY_ULTRA, GTAO_UPSAMPLE_PASS, 1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " upsample " << c.upsample);
    // Frees the previous case in the same order as TearDown, and clears output so that it cannot
    // be destroyed a second time.
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output), output = {};
    make(c.quality, 1, c.upsample);
    ASSERT_NE(gtao(), nullptr);
    draw_corner();
    Gtao* g = gtao();
    ASSERT_EQ(g->rate, c.rate);
    ASSERT_EQ(g->upsample, c.upsample);
    // The AO at render size: the result itself, or the half-rate image's nearest texel.
    GpuTexture ao = gtao_result_texture(g);
    std::vector<u32> px(W * H);
    // The pass writes four bytes per texel with the visibility in the low byte, so it is read
    // straight into px. The other two modes leave a smaller image of four half floats per texel,
    // with the visibility in the first.
    if (c.upsample == GTAO_UPSAMPLE_PASS) {
      ASSERT_TRUE(gpu_debug_read_back_texture(ao, 0, 0, px.data(), px.size() * 4));
    } else {
      std::vector<u16> half(g->ao_width * g->ao_height * 4);
      ASSERT_TRUE(gpu_debug_read_back_texture(ao, 0, 0, half.data(), half.size() * 2));
      for (u32 y = 0; y < H; y++)
        for (u32 x = 0; x < W; x++) {
          // Pixel 255 reads column 127 of the 128 wide image; the limit keeps the index inside it.
          u32 ax = std::min(x / 2, g->ao_width - 1), ay = std::min(y / 2, g->ao_height - 1);
          f32 v = frame_check::half_to_float(half[(ay * g->ao_width + ax) * 4]);
          // Stored as 0 to 255 in the low byte, so that the statistics below read both formats
          // alike.
          px[y * W + x] = (u32)lroundf(std::clamp(v, 0.0f, 1.0f) * 255.0f);
        }
    }
    std::vector<u32> lit(W * H);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            lit.data(), lit.size() * 4));
    AoStats s;
    f64 lit_flat = 0, lit_crease = 0;
    for (u32 y = 2; y + 2 < H; y++)
      for (u32 x = 2; x + 2 < W; x++) {
        f32 dist = crease_distance(x, y);
        f64 v = (px[y * W + x] & 0xFF) / 255.0;
        f32 rgb[3];
        frame_check::decode_r11g11b10(lit[y * W + x], rgb);
        // Pixels between 0.06 and 1.0 from the crease count for neither group, since the
        // visibility changes gradually there.
        if (dist > 1.0f) {  // beyond the effect radius (0.73)
          s.flat++;
          s.flat_min = fmin(s.flat_min, v);
          s.flat_max = fmax(s.flat_max, v);
          lit_flat += rgb[1];
        } else if (dist >= 0 && dist < 0.06f) {
          s.crease++;
          s.crease_sum += v;
          lit_crease += rgb[1];
        }
      }
    // Both groups need enough pixels: the averages divide by these counts, and an empty flat group
    // would meet its limits without testing anything.
    ASSERT_GT(s.flat, 1000u);
    ASSERT_GT(s.crease, 20u);
    EXPECT_GE(s.flat_min, 0.95);
    EXPECT_LE(s.flat_max, 1.0);
    const f64 crease = s.crease_sum / s.crease;
    EXPECT_LT(crease, 0.8);
    EXPECT_GT(crease, 0.3);  // a right-angled crease hides half the sky at most
    // The lit program darkens the ambient light by the same visibility.
    const f64 ratio = (lit_crease / s.crease) / (lit_flat / s.flat);
    // Ambient colour and exposure cancel in the ratio, and open surfaces sit near 1. A crease
    // visibility of 0.60 therefore has to show as a lit ratio between 0.52 and 0.68.
    EXPECT_NEAR(ratio, crease, 0.08);
    if (c.png && getenv("QN_SAVE_FRAMES")) {
      std::vector<u32> grey(W * H);
      for (u32 i = 0; i < W * H; i++) {
        u32 v = px[i] & 0xFF;
        // The visibility is repeated in the three colour bytes under full alpha: 0x80 becomes
        // 0xFF808080.
        grey[i] = 0xFF000000u | v << 16 | v << 8 | v;
      }
      save_png(c.png, W, H, (const u8*)grey.data());
    }
  }
}

TEST_F(CornerScene, WithoutTheFeatureTheLitImageIsUnoccluded) {
  make(RENDERER_QUALITY_HIGH, 0);
  ASSERT_EQ(gtao(), nullptr);
  draw_corner();
  std::vector<u32> lit(W * H);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                          lit.data(), lit.size() * 4));
  f32 lo = 1e9f, hi = 0;
  for (u32 y = 2; y + 2 < H; y++)
    for (u32 x = 2; x + 2 < W; x++) {
      // Pixels whose ray misses both surfaces would bring the background into the range.
      if (crease_distance(x, y) < 0) continue;
      f32 rgb[3];
      frame_check::decode_r11g11b10(lit[y * W + x], rgb);
      lo = fminf(lo, rgb[1]), hi = fmaxf(hi, rgb[1]);
    }
  // Also rules out a black image, which would have no spread at all.
  EXPECT_GT(lo, 0.0f);
  // The spread is relative to the brightest pixel: with 0.80 as the highest value the lowest must
  // stay above 0.784, crease included.
  EXPECT_LT((hi - lo) / hi, 0.02f);
}

// The renderer is made with a depth prepass but without normals, and the feature is added by hand,
// because gtao_enabled would bring the normals in by itself.
TEST_F(CornerScene, WithoutAStructurePassTheFeatureIsRefused) {
  RendererInitDesc d = {};
  output = own_output(&d, W, H);
  d.depth_prepass = 1;
  r = renderer_init(&d);
  ASSERT_TRUE(r);
  // Starts at 1 so that the 0 checked below can only come from the refused call.
  u32 id = 1;
  std::string log = logged([&] { id = renderer_gtao_add(r, renderer_allocator(r), nullptr); });
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(count_in(log, "renderer_gtao_add: GTAO reads the structure pass's depth and normal: init the renderer "
                          "with prepass_normals (gtao_enabled implies it), plus depth_prepass at 1 sample"),
            1u)
      << log;
  EXPECT_EQ(renderer_find_feature(r, "qn_gtao"), 0u);
  // Without the feature the getter returns zeroed parameters; a running one reports a resolution
  // of 1, 2 or 4.
  RendererGtaoParams none = renderer_get_gtao_params(r);
  EXPECT_EQ(none.resolution, 0u);
}

// Drives one live renderer through a chain of settings. The order matters, as each step checks
// what was kept or remade from the step before.
TEST_F(CornerScene, SetParamsAppliesRatesUpsampleQualityAndTheDisabledIndex) {
  make(RENDERER_QUALITY_HIGH);
  draw_corner();
  Gtao* g = gtao();
  ASSERT_NE(g, nullptr);
  RendererGtaoParams p = renderer_get_gtao_params(r);
  EXPECT_EQ(p.resolution, 2u);
  EXPECT_EQ(p.quality, (u32)GTAO_QUALITY_HIGH);
  EXPECT_EQ(g->slices, 3u);
  const f32 radius = p.radius;

  // Resolution 3 means half; radius 0 keeps the radius; quality 0 keeps the counts.
  p.resolution = 3, p.radius = 0, p.quality = 0, p.upsample = GTAO_UPSAMPLE_INLINE;
  renderer_set_gtao_params(r, &p);
  EXPECT_EQ(g->rate, 2u);
  EXPECT_EQ(g->radius, radius);
  // The stored quality follows the request while the slice count stays at that of the earlier
  // level, so after such a call the two no longer match.
  EXPECT_EQ(g->quality, 0u);
  EXPECT_EQ(g->slices, 3u);
  // A half-rate result read directly by the lit program needs only the small texture; the
  // full-size one exists for the upsampling pass alone.
  ASSERT_NE(g->ao_half.gen, 0u);
  EXPECT_EQ(g->ao_full.gen, 0u);

  // INLINE to BILINEAR remakes nothing; BILINEAR to PASS makes the full-size texture.
  const GpuTexture half = g->ao_half, deint = g->depth_deint;
  p.resolution = 0, p.upsample = GTAO_UPSAMPLE_BILINEAR;
  renderer_set_gtao_params(r, &p);
  // Both index and generation are compared, since a remade texture could take the same slot under
  // a new generation.
  EXPECT_EQ(g->ao_half.idx, half.idx);
  EXPECT_EQ(g->ao_half.gen, half.gen);
  EXPECT_EQ(g->depth_deint.gen, deint.gen);
  p.upsample = GTAO_UPSAMPLE_PASS;
  renderer_set_gtao_params(r, &p);
  EXPECT_EQ(g->ao_half.gen, 0u);
  ASSERT_NE(g->ao_full.gen, 0u);
  // The feature's published output has to follow the switch to the new texture; otherwise its
  // readers would still hold the handle of the one just released.
  RendererFeature* f = renderer_feature_resolve(r, g->feature_id, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->outputs[0].texture.gen, g->ao_full.gen);
  EXPECT_EQ(f->outputs[0].texture.idx, g->ao_full.idx);

  // Materials see index -1 while the feature is off, the result's index while it is on.
  const rtest::NamedBlock block = rtest::named_block(r, "_QnAoInput");
  ASSERT_TRUE(block);
  draw_settled_frame(r, &cam);
  i32 index = 0;
  memcpy(&index, block.data, 4);
  EXPECT_GE(index, 0);
  p.enabled = 0;
  renderer_set_gtao_params(r, &p);
  // The index is read again only after another frame, since the setter alone is not expected to
  // rewrite the block.
  draw_settled_frame(r, &cam);
  memcpy(&index, rtest::named_block(r, "_QnAoInput").data, 4);
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(renderer_get_gtao_params(r).enabled);
}

}  // namespace test_ambient_occlusion
