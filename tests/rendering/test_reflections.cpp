// Screen-space reflections: sizes, steps and the trace block without a device; on lavapipe the
// refusal outside the G-buffer mode, the history's life, and a scene whose oracle is a ray traced
// here: a red box on a floor, seen from above, whose mirror image the smooth floor must show at
// the pixels where the floor's mirrored view ray meets the box, and that a rough floor must not
// show at all; with coarse steps too, and beside a bar hovering nearer the camera that the rays
// passing behind it must not show. Set QN_SAVE_FRAMES=1 to write ssr.png (the smooth floor's
// frame).
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"
#include "test_shapes.h"

namespace test_reflections {

using namespace rtest;

// ---- sizes and settings -------------------------------------------------------------------------

TEST(SsrSizes, HalfSizeAndMipCountsByMode) {
  struct Case {
    u32 w, h, mode;
    u32 half_w, half_h, depth_mips, chain_mips;
    u32 read_levels;  // the chain levels the composite reads, so the filter makes
  } cases[] = {
      {1920, 1080, 1, 960, 540, 10, 11, 6},
      {1920, 1080, 0, 960, 540, 1, 1, 1},
      {3, 3, 1, 1, 1, 1, 2, 2},
      {256, 144, 1, 128, 72, 7, 8, 6},
      {8, 200, 1, 4, 100, 3, 4, 4},  // the width runs out first
      {6, 6, 1, 3, 3, 1, 3, 3},      // below 4 the pyramid stays one level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " mode " << c.mode);
    Ssr s = {};
    ssr_compute_sizes(&s, c.w, c.h, c.mode);
    EXPECT_EQ(s.half_width, c.half_w);
    EXPECT_EQ(s.half_height, c.half_h);
    EXPECT_EQ(s.depth_mips, c.depth_mips);
    EXPECT_EQ(s.chain_mips, c.chain_mips);
    EXPECT_EQ(ssr_read_chain_levels(&s), c.read_levels);
  }
}

TEST(SsrSettings, DefaultsAndStepsByMode) {
  SsrParams p = ssr_default_params();
  EXPECT_EQ(p.max_steps, 64u);
  EXPECT_FLOAT_EQ(p.fade_in, 0.15f);
  EXPECT_FLOAT_EQ(p.fade_out, 2.0f);
  EXPECT_FLOAT_EQ(p.depth_tolerance, 0.5f);
  EXPECT_FLOAT_EQ(p.roughness_cutoff, 0.7f);
  EXPECT_FLOAT_EQ(p.max_distance, 100.0f);
  const u32 table[][3] = {{64, 0, 32}, {64, 1, 64}, {1, 0, 1}, {1, 1, 1}, {0, 0, 1}, {7, 0, 3}};
  for (const auto& t : table) {
    p.max_steps = t[0];
    EXPECT_EQ(ssr_step_count(&p, t[1]), t[2]) << t[0] << " steps, mode " << t[1];
  }
}

// The reprojection block takes a point of this frame to the previous frame's clip space, across a
// change of the integer origin.
TEST(SsrSettings, TraceBlockReprojectsAcrossAnOriginShift) {
  CameraDesc cd = {{0, 1, 4}, {0, 0.5f, 0}};
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 256, 144);
  RendererView now = {}, before = {};
  memcpy(now.view, cam.view, sizeof now.view);
  memcpy(now.proj, cam.proj, sizeof now.proj);
  memcpy(now.view_proj, cam.view_proj, sizeof now.view_proj);
  // The previous frame saw the same world point (2, 0, -1) from an origin one unit further along
  // x: in its terms that point is (1, 0, -1), which it projected with the same matrices.
  before = now;
  before.origin[0] = 1;
  Ssr s = {};
  s.params = ssr_default_params();
  ssr_compute_sizes(&s, 256, 144, 1);
  s.mode = 1;
  memcpy(s.prev_view_proj, before.view_proj, sizeof s.prev_view_proj);
  memcpy(s.prev_origin, before.origin, sizeof s.prev_origin);
  s.prev_exposure = 0.5f;
  s.history_valid = 1;
  SsrTraceParams tp;
  ssr_fill_trace_params(&s, &now, 2.0f, &tp);
  EXPECT_EQ(tp.steps, 64u);
  EXPECT_EQ(tp.high_quality, 1u);
  EXPECT_EQ(tp.depth_mips, 7u);
  EXPECT_EQ(tp.history_valid, 1u);
  EXPECT_EQ(tp.refine_steps, 4u);
  EXPECT_FLOAT_EQ(tp.exposure_ratio, 4.0f);
  auto row_times = [](const f32 v[4], const f32 m[16], f32 out[4]) {
    for (u32 j = 0; j < 4; j++) out[j] = v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j] + v[3] * m[12 + j];
  };
  const f32 here[4] = {2, 0, -1, 1}, there[4] = {1, 0, -1, 1};
  f32 clip_now[4], clip_before[4], moved[4];
  row_times(here, now.view_proj, clip_now);
  row_times(there, before.view_proj, clip_before);
  row_times(clip_now, tp.reprojection, moved);
  for (u32 i = 0; i < 3; i++) EXPECT_NEAR(moved[i] / moved[3], clip_before[i] / clip_before[3], 1e-4f) << i;
  // No previous exposure: the ratio is 1.
  s.prev_exposure = 0;
  ssr_fill_trace_params(&s, &now, 2.0f, &tp);
  EXPECT_FLOAT_EQ(tp.exposure_ratio, 1.0f);
}

// ---- the feature on lavapipe --------------------------------------------------------------------

constexpr u32 W = 256, H = 144;
// The box: the unit cube lifted onto the floor, so it spans [-0.5, 0.5] x [0, 1] x [-0.5, 0.5].
constexpr f32 kBoxColor[3] = {1.0f, 0.15f, 0.1f};
// A green bar hovering between the camera and the floor off to the box's side: the floor seen
// below it reflects rays that pass behind it on the screen and never meet it.
struct Aabb {
  f32 lo[3], hi[3];
};
constexpr Aabb kBox = {{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}};
constexpr Aabb kBar = {{0.8f, 1.15f, 1.95f}, {2.4f, 1.25f, 2.05f}};
constexpr f32 kBarColor[3] = {0.1f, 1.0f, 0.2f};

struct MirrorScene : CookedFrameTest {
  Camera cam{};
  u64 floor_material = 0;
  void SetUp() override {
    GpuTest::SetUp();
    start(W, H);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output);
    CookedFrameTest::TearDown();
  }
  Ssr* ssr() { return (Ssr*)renderer_feature_data(r, renderer_find_feature(r, "qn_ssr")); }
  void make(u32 quality, const SsrParams* params = nullptr) {
    RendererInitDesc d = {};
    if (params) d.ssr_params = *params;
    output = own_output(&d, W, H);
    d.max_submesh_instances = 64;
    d.max_model_instances = 16;
    d.gbuffer_enabled = 1;
    d.ssr_enabled = 1;
    d.prepass_normals = 1;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    renderer_set_quality(r, quality, 0);
    // The oracle is the unjittered image.
    renderer_temporal_set_enabled(r, 0);
  }
  u64 coloured(const f32 rgb[3], f32 smoothness, f32 metallic = 0.0f) {
    u64 m = renderer_clone_material(r, renderer_default_material(r, 0));
    material_set_color4(r, m, "color", ColorF32{rgb[0], rgb[1], rgb[2], 1.0f});
    material_set_float(r, m, "smoothness", smoothness);
    material_set_float(r, m, "metallic", metallic);
    return m;
  }
  // White ambient light only: every face shows its albedo, and the floor, a white metal, mirrors
  // all the light it reflects (as smooth as it is) and scatters none.
  void build(f32 floor_smoothness, b32 with_bar = 0, CameraDesc cd = {{0, 1.6f, 3.5f}, {0, 0.3f, 0}}, f32 fov = 60) {
    RendererSceneSettings scene = {};
    scene.ambient = {1, 1, 1, 1};
    scene.ambient_intensity = 1.0f;
    renderer_set_scene_settings(r, &scene);
    renderer_set_directional_lights(r, nullptr, 0);
    renderer_set_exposure_ev100(r, 0.0f);
    const f32 white[3] = {1, 1, 1};
    floor_material = coloured(white, floor_smoothness, 1.0f);
    u64 floor = instance(floor_submesh(16.0f), "floor", at(0, 0, 0));
    model_instance_set_material(r, floor, floor_material);
    u64 box = instance(cube_submesh(), "box", at(0, 0.5f, 0));
    model_instance_set_material(r, box, coloured(kBoxColor, 0.0f));
    if (with_bar) {
      InstanceTransform t = at(0, 0, 0);
      for (u32 i = 0; i < 3; i++) {
        t.position[i] = 0.5f * (kBar.lo[i] + kBar.hi[i]);
        t.scale[i] = kBar.hi[i] - kBar.lo[i];
      }
      u64 bar = instance(cube_submesh(), "bar", t);
      model_instance_set_material(r, bar, coloured(kBarColor, 0.0f));
    }
    cd.fov = fov;
    cam = camera_init(&cd);
    camera_update_matrices(&cam, W, H);
  }
  // Frames until the reflection programs (compiled in the background) are ready too, then one
  // more, finished on the GPU.
  void settle() {
    draw_settled_frame(r, &cam);
    Ssr* s = ssr();
    auto ready = [&] {
      for (u32 i = 0; s && i < s->required_count; i++)
        if (!post_compute_ready(s->required[i])) return false;
      return true;
    };
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    step_until(ready, [&] { draw_finished_frame(r, &f); }, "the reflection passes' programs");
    draw_settled_frame(r, &cam);
  }
  std::vector<f32> lit_frame() {
    settle();
    std::vector<u32> px(W * H);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            px.data(), px.size() * 4));
    std::vector<f32> rgb(W * H * 3);
    for (u32 i = 0; i < W * H; i++) frame_check::decode_r11g11b10(px[i], &rgb[i * 3]);
    return rgb;
  }
  rtest::NamedBlock reflection_block() { return rtest::named_block(r, "_QnReflectionInput"); }
  u32 available() {
    u32 v = 0;
    memcpy(&v, reflection_block().data, 4);
    return v;
  }
};

// Where a ray from p along d meets the box b, or a negative distance.
f32 box_hit(const Aabb& b, const f32 p[3], const f32 d[3]) {
  f32 t0 = 0.0f, t1 = 1e30f;
  for (u32 i = 0; i < 3; i++) {
    if (fabsf(d[i]) < 1e-9f) {
      if (p[i] < b.lo[i] || p[i] > b.hi[i]) return -1;
      continue;
    }
    f32 a = (b.lo[i] - p[i]) / d[i], c = (b.hi[i] - p[i]) / d[i];
    t0 = std::max(t0, std::min(a, c));
    t1 = std::min(t1, std::max(a, c));
  }
  return t0 <= t1 ? t0 : -1;
}

// What the oracle says a floor pixel reflects: 1 the box (well inside its faces), 0 nothing (the
// reflected ray leaves the scene, well clear of the box and the bar when there is one), -1 the
// pixel is not floor or too near an edge to say.
i32 mirrored(const Camera& cam, u32 x, u32 y, b32 with_bar = 0) {
  f32 d[3];
  frame_check::pixel_ray(cam, W, H, x, y, d);
  if (d[1] >= 0 || box_hit(kBox, cam.pos, d) >= 0 || (with_bar && box_hit(kBar, cam.pos, d) >= 0)) return -1;
  const f32 t = -cam.pos[1] / d[1];
  const f32 f[3] = {cam.pos[0] + d[0] * t, 0.0f, cam.pos[2] + d[2] * t};
  if (fabsf(f[0]) > 6 || fabsf(f[2]) > 6) return -1;
  // Not within a margin of the box's foot, where contact and the half-size depth blur.
  if (fabsf(f[0]) < 0.7f && fabsf(f[2]) < 0.7f) return -1;
  const f32 rd[3] = {d[0], -d[1], d[2]};
  // Clear of a box by a margin: the ray moved by 0.15 in x and z either way still misses it.
  auto clear_of = [&](const Aabb& b) {
    for (f32 dx : {-0.15f, 0.0f, 0.15f})
      for (f32 dz : {-0.15f, 0.0f, 0.15f}) {
        const f32 g[3] = {f[0] + dx, 0.0f, f[2] + dz};
        if (box_hit(b, g, rd) >= 0) return false;
      }
    return true;
  };
  if (with_bar && !clear_of(kBar)) return -1;
  const f32 tb = box_hit(kBox, f, rd);
  if (tb < 0) return clear_of(kBox) ? 0 : -1;
  const f32 b[3] = {f[0] + rd[0] * tb, f[1] + rd[1] * tb, f[2] + rd[2] * tb};
  // The front face, away from its edges (the camera looks at it, so the last frame holds it).
  if (fabsf(b[2] - 0.5f) > 1e-3f || fabsf(b[0]) > 0.35f || b[1] < 0.15f || b[1] > 0.85f) return -1;
  return 1;
}

// Floor pixels the oracle says mirror the box, and those whose added light (smooth minus rough)
// is the box's red; open floor, and the pixels of it that gain nothing.
struct MirrorCounts {
  u32 box_pixels, box_good, open_pixels, open_good;
};
MirrorCounts count_mirrored(const Camera& cam, const std::vector<f32>& smooth, const std::vector<f32>& rough,
                            b32 with_bar = 0) {
  MirrorCounts n = {};
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      const u32 i = (y * W + x) * 3;
      const i32 m = mirrored(cam, x, y, with_bar);
      if (m < 0) continue;
      const f32 add[3] = {smooth[i] - rough[i], smooth[i + 1] - rough[i + 1], smooth[i + 2] - rough[i + 2]};
      if (m == 1) {
        n.box_pixels++;
        // The box's red, within the fades' and the half size's losses; green and blue stay low.
        if (add[0] > 0.6f * kBoxColor[0] && add[0] < 1.1f * kBoxColor[0] && add[1] < 0.3f && add[2] < 0.3f)
          n.box_good++;
      } else {
        n.open_pixels++;
        if (fabsf(add[0]) < 0.05f && fabsf(add[1]) < 0.05f && fabsf(add[2]) < 0.05f) n.open_good++;
      }
    }
  return n;
}

TEST_F(MirrorScene, ASmoothFloorMirrorsTheBoxAndARoughOneShowsNothing) {
  for (u32 quality : {RENDERER_QUALITY_HIGH, RENDERER_QUALITY_MEDIUM}) {
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output), output = {};
    make(quality);
    ASSERT_NE(ssr(), nullptr);
    EXPECT_EQ(ssr()->mode, quality >= RENDERER_QUALITY_HIGH ? 1u : 0u);
    build(0.0f);
    const std::vector<f32> rough = lit_frame();
    EXPECT_EQ(available(), 1u);
    // Above the cutoff the floor is as rough as a matte one.
    material_set_float(r, floor_material, "smoothness", 0.25f);
    const std::vector<f32> past_cutoff = lit_frame();
    material_set_float(r, floor_material, "smoothness", 1.0f);
    const std::vector<f32> smooth = lit_frame();

    f64 largest_rough_change = 0;
    for (u32 i = 0; i < W * H * 3; i++)
      largest_rough_change = std::max(largest_rough_change, (f64)fabsf(past_cutoff[i] - rough[i]));
    const MirrorCounts n = count_mirrored(cam, smooth, rough);
    ASSERT_GT(n.box_pixels, 100u);
    ASSERT_GT(n.open_pixels, 1000u);
    EXPECT_GE(n.box_good, n.box_pixels * 85 / 100) << n.box_good << " of " << n.box_pixels;
    EXPECT_GE(n.open_good, n.open_pixels * 98 / 100) << n.open_good << " of " << n.open_pixels;
    EXPECT_LT(largest_rough_change, 1e-3);

    if (quality == RENDERER_QUALITY_HIGH && getenv("QN_SAVE_FRAMES")) {
      std::vector<u8> rgba(W * H * 4);
      for (u32 p = 0; p < W * H; p++) {
        for (u32 c = 0; c < 3; c++) rgba[p * 4 + c] = (u8)lroundf(std::clamp(smooth[p * 3 + c], 0.0f, 1.0f) * 255.0f);
        rgba[p * 4 + 3] = 255;
      }
      save_png("ssr.png", W, H, rgba.data());
    }
  }
}

// Few steps and a thin tolerance: one step of the march covers more depth than the tolerance
// accepts, and the box's face comes nearer along the step as the ray goes deeper. The box's
// reflection must still show whole, not dithered where a step ends too far behind its face; more
// steps must not lose more of it.
TEST_F(MirrorScene, TheBoxStillMirrorsWhenAStepOutrunsTheTolerance) {
  for (u32 steps : {12u, 24u})
    for (u32 quality : {RENDERER_QUALITY_HIGH, RENDERER_QUALITY_MEDIUM}) {
      SCOPED_TRACE(testing::Message() << steps << " steps, quality " << quality);
      if (r) renderer_shutdown(r), r = nullptr;
      if (output.gen) gpu_destroy_render_target(output), output = {};
      SsrParams coarse = ssr_default_params();
      // Basic mode marches half the steps.
      coarse.max_steps = quality >= RENDERER_QUALITY_HIGH ? steps : steps * 2;
      coarse.depth_tolerance = 0.05f;
      make(quality, &coarse);
      ASSERT_NE(ssr(), nullptr);
      build(0.0f);
      const std::vector<f32> rough = lit_frame();
      material_set_float(r, floor_material, "smoothness", 1.0f);
      const std::vector<f32> smooth = lit_frame();
      const MirrorCounts n = count_mirrored(cam, smooth, rough);
      ASSERT_GT(n.box_pixels, 100u);
      // Judging a crossing by the depth at the step's end leaves half of the face or less.
      EXPECT_GE(n.box_good, n.box_pixels * 95 / 100) << n.box_good << " of " << n.box_pixels;
      EXPECT_GE(n.open_good, n.open_pixels * 98 / 100) << n.open_good << " of " << n.open_pixels;
    }
}

// The floor seen below the hovering bar reflects rays that cross the bar's image far behind it:
// however long the steps, they must not take its colour.
TEST_F(MirrorScene, ARayPassingBehindANearerObjectDoesNotMirrorIt) {
  SsrParams coarse = ssr_default_params();
  coarse.max_steps = 12;
  coarse.depth_tolerance = 0.05f;
  make(RENDERER_QUALITY_HIGH, &coarse);
  ASSERT_NE(ssr(), nullptr);
  build(0.0f, 1);
  const std::vector<f32> rough = lit_frame();
  material_set_float(r, floor_material, "smoothness", 1.0f);
  const std::vector<f32> smooth = lit_frame();
  // Open floor pixels below the bar's image in their column: their rays climb the screen across it.
  auto bar_pixel = [&](u32 x, u32 y) {
    const f32* c = &rough[(y * W + x) * 3];
    return c[1] > 0.5f && c[0] < 0.4f && c[2] < 0.4f;
  };
  u32 below = 0, below_good = 0;
  for (u32 x = 0; x < W; x++) {
    b32 bar_above = 0;
    for (u32 y = 0; y < H; y++) {
      bar_above |= bar_pixel(x, y);
      if (!bar_above || mirrored(cam, x, y, 1) != 0) continue;
      const u32 i = (y * W + x) * 3;
      below++;
      if (fabsf(smooth[i] - rough[i]) < 0.05f && fabsf(smooth[i + 1] - rough[i + 1]) < 0.05f &&
          fabsf(smooth[i + 2] - rough[i + 2]) < 0.05f)
        below_good++;
    }
  }
  ASSERT_GT(below, 500u);
  EXPECT_GE(below_good, below * 98 / 100) << below_good << " of " << below;
  const MirrorCounts n = count_mirrored(cam, smooth, rough, 1);
  EXPECT_GE(n.box_good, n.box_pixels * 95 / 100) << n.box_good << " of " << n.box_pixels;
}

TEST_F(MirrorScene, HistoryStartsEmptyAndIsForgottenOnACutAndARestart) {
  make(RENDERER_QUALITY_HIGH);
  build(1.0f);
  Ssr* s = ssr();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->history_valid, 0u);
  settle();
  EXPECT_EQ(available(), 1u);
  // A cut: the next frame traces without history, publishes "unavailable", and saves a new one.
  renderer_camera_cut(r);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  gpu_begin_frame();
  renderer_draw_frame(r, &f);
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_EQ(available(), 0u);
  EXPECT_EQ(s->history_valid, 1u);
  gpu_begin_frame();
  renderer_draw_frame(r, &f);
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_EQ(available(), 1u);
  // Switching off forgets it and the block reads all zero; switching the same way again does
  // nothing.
  EXPECT_EQ(renderer_ssr_set_enabled(r, 0), s);
  EXPECT_EQ(s->history_valid, 0u);
  settle();
  std::vector<u8> zero(32, 0);
  EXPECT_EQ(memcmp(reflection_block().data, zero.data(), 32), 0);
  EXPECT_EQ(renderer_ssr_set_enabled(r, 1), s);
  settle();
  EXPECT_EQ(available(), 1u);
}

TEST_F(MirrorScene, QualityDownKeepsTheHighQualityProgramsAndDropsTheChain) {
  make(RENDERER_QUALITY_HIGH);
  build(1.0f);
  Ssr* s = ssr();
  ASSERT_NE(s, nullptr);
  settle();
  ASSERT_NE(s->chain.gen, 0u);
  EXPECT_EQ(s->chain_mips, 8u);
  const GpuComputePipeline composite = s->composite;
  renderer_set_quality(r, RENDERER_QUALITY_MEDIUM, 0);
  EXPECT_EQ(s->mode, 0u);
  EXPECT_EQ(s->chain.gen, 0u);
  EXPECT_EQ(s->history_valid, 0u);
  EXPECT_EQ(s->composite.gen, composite.gen);
  SsrTraceParams tp;
  ssr_fill_trace_params(s, renderer_main_view(r), 1.0f, &tp);
  EXPECT_EQ(tp.steps, 32u);
  // Still drawing in basic mode.
  settle();
  EXPECT_EQ(available(), 1u);
}

TEST_F(MirrorScene, OutsideTheGbufferModeTheFeatureIsRefused) {
  struct Case {
    u32 gbuffer, normals;
  } cases[] = {{0, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gbuffer " << c.gbuffer << " normals " << c.normals);
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output), output = {};
    RendererInitDesc d = {};
    output = own_output(&d, W, H);
    d.gbuffer_enabled = c.gbuffer;
    d.prepass_normals = c.normals;
    d.depth_prepass = 1;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    u32 id = 1;
    std::string log = logged([&] { id = renderer_ssr_add(r, renderer_allocator(r), nullptr); });
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(count_in(log, "renderer_ssr_add: SSR reads the structure pass's depth and normal in the gbuffer mode: "
                            "init the renderer with gbuffer_enabled, depth_prepass and prepass_normals"),
              1u)
        << log;
    EXPECT_EQ(renderer_find_feature(r, "qn_ssr"), 0u);
    EXPECT_EQ(renderer_ssr_set_enabled(r, 1), nullptr);
  }
}

}  // namespace test_reflections
