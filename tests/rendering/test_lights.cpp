// Local lights: the grid's GPU records, the conversions of the game's descriptions, the cluster
// bitmask against a CPU sphere test, and whole frames lit by a point and a spot light checked
// against the falloff formula. Set QN_SAVE_FRAMES=1 to write point_light.png and lights.png.
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <gtest/gtest.h>

#include "engine/rendering/features/clustered_lights.h"
#include "engine/rendering/features/clustered_lights_params.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "renderer_test_util.h"
#include "surface_oracle.h"
#include "test_shapes.h"

namespace light_tests {

using namespace rtest;
using namespace frame_check;

// ---- the grid's records ---------------------------------------------------------------------

struct GridTest : GpuTest {
  Arena* arena = nullptr;
  Allocator alloc{};
  ClusterLights grid{};
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init()) << error_text;
    arena = ARENA_CREATE(QN_MB(4), 0);
    arena_allocator(&alloc, arena);
  }
  void TearDown() override {
    cluster_lights_gpu_destroy(&grid);
    arena_destroy(arena);
    GpuTest::TearDown();
  }
  void make(u32 max_lights, u32 w = 256, u32 h = 144) {
    ClusterLightsDesc d = {};
    d.allocator = &alloc;
    d.width = w;
    d.height = h;
    d.scale = 1.0f;
    d.max_lights = max_lights;
    cluster_lights_gpu_init(&grid, &d);
  }
  ClusterGpuLight record(u32 index) {
    ClusterGpuLight g;
    memcpy(&g, grid.lights.mapped[0] + index * 48, 48);
    return g;
  }
  bool zero(u32 index) {
    static const u8 k_zero[48] = {};
    return !memcmp(grid.lights.mapped[0] + index * 48, k_zero, 48);
  }
  bool any_dirty() {
    for (u32 p = 0; p < grid.lights.page_count; p++)
      if (grid.lights.page_dirty[p]) return true;
    return false;
  }
  void clean() {
    for (u32 p = 0; p < grid.lights.page_count; p++) {
      grid.lights.page_dirty[p] = 0;
      grid.lights.page_first[p] = 0xFFFFFFFFu;
      grid.lights.page_end[p] = 0;
    }
  }
};

ClusterGpuLight point(f32 x, f32 radius, f32 intensity = 1.0f) {
  ClusterGpuLight g = {};
  g.position[0] = x;
  g.radius = radius;
  g.color[0] = g.color[1] = g.color[2] = 1.0f;
  g.intensity = intensity;
  return g;
}

TEST_F(GridTest, TheClusterBlockSizesTheGridForTheRenderSize) {
  make(64);
  QnClustersBlock b = cluster_lights_fill_params(&grid);
  EXPECT_EQ(b.tiles_x, 8u);
  EXPECT_EQ(b.tiles_y, 5u);
  EXPECT_EQ(b.z_slices, 16u);
  EXPECT_EQ(b.bitmask_stride, 2562u);
  EXPECT_EQ(gpu_buffer_size(grid.bitmask), 2562u * 4);
  // The same tile counts keep the buffers; others remake the bitmask.
  GpuBuffer before = grid.bitmask;
  cluster_lights_gpu_resize(&grid, 250, 130, 1.0f);
  EXPECT_EQ(grid.bitmask.idx, before.idx);
  EXPECT_EQ(grid.bitmask.gen, before.gen);
  std::string log = logged([&] { cluster_lights_gpu_resize(&grid, 640, 360, 1.0f); });
  EXPECT_NE(log.find("cluster lights resized: 20x12x16 grid (3840 clusters)"), std::string::npos) << log;
  EXPECT_EQ(gpu_buffer_size(grid.bitmask), cluster_bitmask_stride(64, 3840) * 4);
}

TEST_F(GridTest, RectSpotAndMaskedLightsReachTheBufferAsTabled) {
  make(64);
  for (u32 i = 0; i < 3; i++) {
    ClusterGpuLight g = point((f32)i, 2.0f);
    cluster_lights_add(&grid, &g);
  }
  ClusterGpuLight rect = point(3.0f, 5.0f);
  rect.axis[1] = -1.0f;
  ClusterGpuRectArea area = {{1, 0, 0}, 0.5f, {0, 0, 1}, 0.25f, 0, 0, {}};
  u64 h = cluster_lights_add_rect(&grid, &rect, &area);
  ASSERT_EQ((u32)h, 3u);
  ClusterGpuLight g = record(3);
  EXPECT_EQ(g.cone, -68.0f);
  EXPECT_EQ(g.radius, -5.0f);
  EXPECT_FALSE(memcmp(grid.lights.mapped[0] + 67 * 48, &area, 48));

  // Masks: changing the current mask from 1 to 2 rewrites only lights with their own lists.
  cluster_lights_set_render_lists(&grid, 1);
  cluster_lights_set_light_render_lists(&grid, (1ull << 32) | 1, 1);
  EXPECT_FALSE(zero(1));
  clean();
  cluster_lights_set_render_lists(&grid, 2);
  EXPECT_TRUE(zero(1)) << "a light drawn only in list 1";
  EXPECT_FALSE(zero(0));
  EXPECT_EQ(grid.lights.page_first[0], 1u) << "only the masked light was rewritten";
  EXPECT_EQ(grid.lights.page_end[0], 2u);

  // The intensity scale reaches every visible record; an unchanged one writes nothing.
  clean();
  cluster_lights_set_intensity_scale(&grid, 0.5f);
  EXPECT_EQ(record(0).intensity, 0.5f);
  EXPECT_TRUE(any_dirty());
  clean();
  cluster_lights_set_intensity_scale(&grid, 0.5f);
  cluster_lights_set_intensity_scale(&grid, NAN);
  ClusterGpuLight same = point(0.0f, 2.0f);
  cluster_lights_update(&grid, (1ull << 32) | 0, &same);
  EXPECT_FALSE(any_dirty()) << "a byte-identical update writes nothing";
  // Switching off writes zeros; a stale or null handle is ignored.
  cluster_lights_set_light_enabled(&grid, (1ull << 32) | 2, 0);
  EXPECT_TRUE(zero(2));
  cluster_lights_set_light_enabled(&grid, (3ull << 32) | 0, 0);
  cluster_lights_set_light_enabled(&grid, 0, 0);
  EXPECT_FALSE(zero(0));
  // An update without an area turns the rect into a point light.
  cluster_lights_update(&grid, h, &rect);
  EXPECT_EQ(record(3).radius, 5.0f);
}

TEST_F(GridTest, AnAddPastMaxLightsIsRefusedWithOneLine) {
  make(2);
  ClusterGpuLight g = point(0, 1);
  EXPECT_NE(cluster_lights_add(&grid, &g), 0u);
  EXPECT_NE(cluster_lights_add(&grid, &g), 0u);
  u64 h = 1;
  std::string log = logged([&] { h = cluster_lights_add(&grid, &g); });
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(count_in(log, "cluster_lights_add: 2 lights already; refused"), 1u) << log;
  EXPECT_EQ(cluster_lights_count(&grid), 2u);
}

TEST_F(GridTest, AGridWithoutLightsRecordsNoPass) {
  make(64);
  CameraDesc cd = {{0, 4, 6}, {0, 0, 0}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 256, 144);
  GpuTexture depth = gpu_make_texture_rgba_float(4, 4, nullptr, 1);
  gpu_begin_frame();
  cluster_lights_gpu_depth_range(&grid, &cam, depth);
  cluster_lights_gpu_dispatch_view(&grid, &cam, 0);
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_EQ(grid.write_half, 0u) << "no depth-range pass";
  EXPECT_EQ(grid.lights.last_flush_runs, 0u) << "no light upload";
  gpu_destroy_texture(depth);
}

// A stereo grid measures its depth array with the layered twin, one layer per z: the range
// spans the nearer eye's depth and the farther one's, and sky pixels stay out of it; only the
// first eye's assign pass reads it.
TEST_F(GridTest, TheLayeredTwinMeasuresBothEyes) {
  ClusterLightsDesc d = {};
  d.allocator = &alloc;
  d.width = 8;
  d.height = 8;
  d.scale = 1.0f;
  d.max_lights = 4;
  d.view_count = 2;
  std::string log = logged([&] { cluster_lights_gpu_init(&grid, &d); });
  EXPECT_EQ(log.find("has no layered twin"), std::string::npos) << log;
  ASSERT_NE(grid.depth_range_layered.gen, 0u);
  ASSERT_EQ(gpu_test_wait_pipeline(grid.depth_range_layered), 1u);
  ClusterGpuLight g = point(0, 1);
  ASSERT_NE(cluster_lights_add(&grid, &g), 0u);
  CameraDesc cd = {{0, 0, 0}, {0, 0, -1}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 8, 8);
  // The reversed depth the program turns back into view depth z: d = P14 / z - P10.
  const f32 n = cam.near_plane, f = cam.far_plane, p10 = n / (n - f), p14 = n * f / (f - n);
  std::vector<f32> depth(8 * 8 * 2);
  for (u32 i = 0; i < 64; i++) {
    depth[i] = p14 / 5.0f - p10;
    depth[64 + i] = i == 9 ? 0.0f : p14 / 9.0f - p10;  // one sky pixel in the far eye
  }
  GpuTextureMipsDesc td = {1, GPU_TEXTURE_FORMAT_R32F, 8, 8, 2, 1, depth.data(), depth.size() * 4, 0, "eyes"};
  GpuTexture eyes = gpu_make_texture_mips(&td);
  ASSERT_NE(eyes.gen, 0u);
  gpu_begin_frame();
  cluster_lights_gpu_depth_range(&grid, &cam, eyes);
  gpu_end_frame();
  gpu_wait_idle();
  ASSERT_EQ(grid.last_range_half, 0);
  f32 range[2] = {};
  ASSERT_TRUE(gpu_debug_read_buffer(grid.depth_range, 0, sizeof range, range));
  EXPECT_NEAR(range[0], 5.0f, 5e-3f);
  EXPECT_NEAR(range[1], 9.0f, 9e-3f);
  // The first eye's assign pass takes the measured range; the second gets none.
  gpu_begin_frame();
  cluster_lights_gpu_dispatch_view(&grid, &cam, 0);
  EXPECT_EQ(grid.given_range_half, 0);
  cluster_lights_gpu_dispatch_view(&grid, &cam, 1);
  EXPECT_EQ(grid.given_range_half, -1);
  gpu_end_frame();
  gpu_wait_idle();
  gpu_destroy_texture(eyes);
}

// ---- the game's descriptions --------------------------------------------------------------------

RendererLocalLightDesc desc_at(f32 radius) {
  RendererLocalLightDesc d = {};
  d.position[1] = 1.0f;
  d.radius = radius;
  d.color[0] = d.color[1] = d.color[2] = 1.0f;
  d.intensity = 1.0f;
  return d;
}

TEST(LocalLightDesc, BadDescriptionsDegradeWithTheirLines) {
  struct Case {
    const char* name;
    f32 radius, outer, inner, dir_y;
    u32 kind;
    const char* line;  // null: no line
    f32 want_radius, want_cone;  // want_cone < 0: 1 + cos(outer) × s, as computed below
  };
  const f32 s_half_pi = 1.0f / (1.0f - cosf(1.5707964f));
  const Case cases[] = {
      {"wide spot", 5, 2.0f, 0.0f, -1, 0, "renderer local light: cone_outer 2 past pi/2, clamped", 5,
       1.0f + cosf(1.5707964f) * s_half_pi},
      {"spot without direction", 5, 0.5f, 0.2f, 0, 0, "renderer local light: a spot needs a non-zero direction; drawn as a point", 5, 0},
      {"negative cone", 5, -0.5f, 0.0f, -1, 0, "renderer local light: cone_outer -0.5 must be > 0 (0 = a point light); drawn as a point", 5, 0},
      {"kind 2, cone 0", 5, 0.0f, 0.0f, -1, 2, nullptr, 5, 0},
      {"negative radius", -3, 0.5f, 0.2f, -1, 0, "renderer local light: radius -3 must be > 0; the light is not drawn", 0, -1},
      {"equal cones", 5, 0.5f, 0.5f, -1, 0, nullptr, 5, 1.0f + cosf(0.5f) * 10000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RendererLocalLightDesc d = desc_at(c.radius);
    d.cone_outer = c.outer;
    d.cone_inner = c.inner;
    d.direction[1] = c.dir_y;
    d.kind = c.kind;
    ClusterGpuLight g;
    std::string log = logged([&] { lights_convert_point_spot(&d, &g); });
    if (c.line) {
      EXPECT_EQ(count_in(log, c.line), 1u) << log;
    } else {
      EXPECT_EQ(log.find("renderer local light"), std::string::npos) << log;
    }
    EXPECT_EQ(g.radius, c.want_radius);
    if (c.want_cone >= 0) {
      EXPECT_FLOAT_EQ(g.cone, c.want_cone);
    }
  }
  // Equal cones: s = 10,000 along the unit direction.
  RendererLocalLightDesc d = desc_at(5);
  d.cone_outer = d.cone_inner = 0.5f;
  d.direction[1] = -2.0f;
  ClusterGpuLight g;
  lights_convert_point_spot(&d, &g);
  EXPECT_FLOAT_EQ(g.axis[1], -10000.0f);
  // sRGB colour becomes linear.
  d.color[0] = 0.5f;
  lights_convert_point_spot(&d, &g);
  EXPECT_NEAR(g.color[0], 0.21404f, 1e-5f);
}

TEST(LocalLightDesc, RectsNeedADirectionASizeAndAnUpAcrossIt) {
  RendererLocalLightDesc d = desc_at(5);
  d.kind = 1;
  d.direction[1] = -2.0f;
  d.up[2] = 3.0f;
  d.size[0] = 2.0f, d.size[1] = 1.0f;
  d.barn_door_angle = 3.0f;
  d.barn_door_length = 0.5f;
  ClusterGpuLight g;
  ClusterGpuRectArea a;
  EXPECT_TRUE(lights_convert_rect(&d, &g, &a));
  EXPECT_EQ(g.axis[1], -1.0f);
  EXPECT_EQ(a.up[2], 1.0f);
  // right = direction × up = (0, -1, 0) × (0, 0, 1) = (-1, 0, 0)
  EXPECT_EQ(a.right[0], -1.0f);
  EXPECT_EQ(a.half_width, 1.0f);
  EXPECT_EQ(a.half_height, 0.5f);
  EXPECT_NEAR(a.barn_door_cos, 0.0f, 1e-6f) << "the angle is clamped to pi/2";
  EXPECT_EQ(a.barn_door_length, 0.5f);

  struct Case {
    const char* name;
    f32 up_y, size_x, dir_y;
    const char* line;
  } cases[] = {
      {"up along the direction", 1, 2, -2, "renderer local light: a rect's up must not be parallel to its direction; the light is not drawn"},
      {"no size", 0, 0, -2, "renderer local light: a rect needs size > 0 (got 0, 1); the light is not drawn"},
      {"no direction", 0, 2, 0, "renderer local light: a rect needs a non-zero direction; the light is not drawn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RendererLocalLightDesc e = d;
    e.up[1] = c.up_y;
    if (c.up_y) e.up[2] = 0;
    e.size[0] = c.size_x;
    e.direction[1] = c.dir_y;
    b32 ok = 1;
    std::string log = logged([&] { ok = lights_convert_rect(&e, &g, &a); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(g.radius, 0.0f);
    EXPECT_EQ(count_in(log, c.line), 1u) << log;
  }
}

TEST(LocalLightDesc, HalvesExpandWithSubnormalsInfinitiesAndNans) {
  struct Case {
    u16 h;
    f32 want;
  } cases[] = {{0x3C00, 1.0f},          {0xC000, -2.0f},         {0x0001, 5.9604645e-8f}, {0x03FF, 6.097555e-5f},
               {0x8200, -3.0517578e-5f}, {0x7BFF, 65504.0f},      {0x7C00, INFINITY},      {0xFC00, -INFINITY},
               {0x0000, 0.0f}};
  for (const Case& c : cases) EXPECT_EQ(lights_half_to_float(c.h), c.want) << std::hex << c.h;
  EXPECT_TRUE(signbit(lights_half_to_float(0x8000)));
  f32 nan = lights_half_to_float(0x7E01);
  u32 bits;
  memcpy(&bits, &nan, 4);
  EXPECT_TRUE(nan != nan);
  EXPECT_EQ(bits & 0x7FFFFFu, 0x201u << 13) << "the payload is kept";
}

// A rect whose up runs along its direction is kept with radius 0 (not drawn); an update with an up
// across it makes it a rect light with its area record.
TEST_F(GridTest, ARectWithAParallelUpStaysDarkUntilAnUpdateMendsIt) {
  RendererInitDesc d = {};
  d.max_lights = 4;
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  RendererLocalLightDesc l = desc_at(5);
  l.kind = 1;
  l.direction[1] = -1.0f;
  l.up[1] = 2.0f;
  l.size[0] = l.size[1] = 1.0f;
  u64 h = 0;
  std::string log = logged([&] { h = renderer_create_local_light(r, &l); });
  ASSERT_NE(h, 0u);
  EXPECT_EQ(count_in(log, "a rect's up must not be parallel to its direction"), 1u) << log;
  const ClusterLights* grid = renderer_lights_grid(r);
  ClusterGpuLight g;
  memcpy(&g, grid->lights.mapped[0], sizeof g);
  EXPECT_EQ(g.radius, 0.0f);
  l.up[1] = 0.0f, l.up[2] = 1.0f;
  log = logged([&] { renderer_update_local_light(r, h, &l); });
  EXPECT_EQ(log, "");
  memcpy(&g, grid->lights.mapped[0], sizeof g);
  EXPECT_EQ(g.radius, -5.0f) << "a rect's record carries its radius negated";
  ClusterGpuRectArea a;
  memcpy(&a, grid->lights.mapped[0] + 4 * 48, sizeof a);
  EXPECT_EQ(a.half_width, 0.5f);
  EXPECT_EQ(a.up[2], 1.0f);
  renderer_shutdown(r);
}

// ---- whole frames -------------------------------------------------------------------------------

constexpr u32 W = 256, H = 144;

struct LightScene : CookedFrameTest {
  Camera cam{};
  u64 floor = 0;
  virtual u32 light_capacity() const { return 64; }
  void SetUp() override {
    GpuTest::SetUp();
    start(W, H);
    if (HasFatalFailure()) return;
    RendererInitDesc d = {};
    output = own_output(&d, W, H);
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    d.max_lights = light_capacity();
    d.depth_prepass = 1;  // the depth-range pass measures the pre-pass's depth
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    renderer_set_quality(r, RENDERER_QUALITY_ULTRA, 0);
    renderer_temporal_set_enabled(r, 0);  // the oracle samples pixel centres: no jitter
    renderer_set_directional_lights(r, nullptr, 0);
    RendererSceneSettings scene = {};
    renderer_set_scene_settings(r, &scene);
    renderer_set_exposure_ev100(r, 0.0f);
    floor = instance(floor_submesh(16.0f), "floor", at(0, 0, 0), 0);
    CameraDesc cd = {{0, 4, 6}, {0.5f, 0, 0.5f}};
    cd.fov = 60;
    cam = camera_init(&cd);
    camera_update_matrices(&cam, W, H);
  }
  void frame() {
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    gpu_begin_frame();
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }
  std::vector<u32> hdr() {
    std::vector<u32> px(W * H);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            px.data(), px.size() * 4));
    return px;
  }
  void save(const char* png) {
    if (!getenv("QN_SAVE_FRAMES")) return;
    std::vector<u32> out(W * H);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, 0, out.data(), out.size() * 4));
    save_png(png, W, H, (const u8*)out.data());
  }
  // Where the pixel's ray meets the floor; false off the floor.
  bool floor_hit(u32 x, u32 y, f32 p[3]) {
    f32 d[3];
    pixel_ray(cam, W, H, x, y, d);
    if (d[1] >= 0.0f) return false;
    f32 t = -cam.pos[1] / d[1];
    for (u32 k = 0; k < 3; k++) p[k] = cam.pos[k] + d[k] * t;
    p[1] = 0.0f;
    return fabsf(p[0]) < 7.9f && fabsf(p[2]) < 7.9f;
  }
};

// The documented falloff: colour × intensity × exposure / π × the floor's answer to the light
// (the default white dielectric of smoothness 0: N·L and its specular lobe towards the eye) ×
// clamp(1 − (d/r)⁴, 0, 1)² / d², times a spot's cone factor
// clamp((cos θ − cos outer) / (cos inner − cos outer), 0, 1).
// A rect parallel to the floor facing down, with one corner straight above the point and sides a
// and b (signed) at height h: its form factor from the point (the closed form for parallel rects).
f64 corner_form_factor(f64 a, f64 b, f64 h) {
  f64 A = a / h, B = b / h, ra = sqrt(1 + A * A), rb = sqrt(1 + B * B);
  return (A / ra * atan(B / ra) + B / rb * atan(A / rb)) / (2 * M_PI);
}

// The documented rect light: colour × intensity × exposure / π × 1/π ∫ over the solid angle the
// rect covers of the floor's answer (its diffuse colour × N·L plus π × its specular lobe × N·L):
// the diffuse colour × the form factor plus the lobe, faded by the radius window at the rect's
// centre. The lobe is integrated numerically over the rect by a 12 × 12 Gauss-Legendre rule, which
// over this rect's lobes agrees with a 160 × 160 composite rule within 3e-6 (a 48 × 48 midpoint
// grid is off by 1.6e-4). Only level rects facing down, width along x.
struct GaussLegendre {
  static constexpr int n = 12;
  f64 x[n], w[n];  // nodes on [0, 1] and their weights (summing to 1)
  GaussLegendre() {
    for (int i = 0; i < n; i++) {
      // Newton's method on the Legendre polynomial P_n from the Chebyshev estimate of root i.
      f64 z = cos(M_PI * (i + 0.75) / (n + 0.5)), dp = 1.0;
      for (int it = 0; it < 100; it++) {
        f64 p1 = 1.0, p0 = 0.0;
        for (int j = 0; j < n; j++) {
          const f64 pm = p0;
          p0 = p1;
          p1 = ((2 * j + 1) * z * p0 - j * pm) / (j + 1);
        }
        dp = n * (z * p1 - p0) / (z * z - 1);
        const f64 step = p1 / dp;
        z -= step;
        if (fabs(step) < 1e-15) break;
      }
      x[i] = 0.5 * (1.0 - z);
      w[i] = 1.0 / ((1.0 - z * z) * dp * dp);
    }
  }
};

f64 expected_rect(const RendererLocalLightDesc& l, const surface_oracle::Surface& floor, const f32 p[3],
                  const f32 eye[3], f64 window) {
  // Beyond the radius the window is zero, whatever the rect sends.
  if (window == 0.0) return 0.0;
  f64 h = l.position[1] - p[1];
  f64 x0 = l.position[0] - 0.5 * l.size[0] - p[0], x1 = x0 + l.size[0];
  f64 z0 = l.position[2] - 0.5 * l.size[1] - p[2], z1 = z0 + l.size[1];
  f64 f = corner_form_factor(x1, z1, h) - corner_form_factor(x0, z1, h) - corner_form_factor(x1, z0, h) +
          corner_form_factor(x0, z0, h);
  using namespace surface_oracle;
  const v3 v = unit({eye[0] - p[0], eye[1] - (f64)p[1], eye[2] - p[2]});
  static const GaussLegendre rule;
  f64 lobe = 0.0;
  for (int i = 0; i < rule.n; i++)
    for (int j = 0; j < rule.n; j++) {
      const f64 x = x0 + rule.x[i] * (x1 - x0), z = z0 + rule.x[j] * (z1 - z0), r2 = x * x + h * h + z * z,
                r = sqrt(r2);
      // The solid angle of the node's share: its area × the cosine at the (downward facing) rect / r².
      const f64 solid = rule.w[i] * (x1 - x0) * rule.w[j] * (z1 - z0) * (h / r) / r2;
      // π × the lobe × N·L, over π: the lobe × N·L.
      lobe += specular(floor, {0, 1, 0}, v, {x / r, h / r, z / r})[0] * (h / r) * solid;
    }
  return l.intensity * (1.0 / 1.2) / M_PI * (floor.diffuse[0] * f + lobe) * window;
}

f64 expected(const RendererLocalLightDesc& l, const surface_oracle::Surface& floor, const f32 p[3],
             const f32 eye[3]) {
  f64 v[3] = {l.position[0] - p[0], l.position[1] - p[1], l.position[2] - p[2]};
  f64 d2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2], d = sqrt(d2);
  using namespace surface_oracle;
  const f64 n_dot_l = response(floor, {0, 1, 0}, unit({eye[0] - p[0], eye[1] - (f64)p[1], eye[2] - p[2]}),
                               {v[0] / d, v[1] / d, v[2] / d})[0];
  f64 q = d2 * d2 / ((f64)l.radius * l.radius * l.radius * l.radius);
  f64 window = fmin(fmax(1.0 - q, 0.0), 1.0);
  if (l.kind == 1) return expected_rect(l, floor, p, eye, window * window);
  f64 cone = 1.0;
  if (l.cone_outer > 0) {
    f64 dl = sqrt((f64)l.direction[0] * l.direction[0] + (f64)l.direction[1] * l.direction[1] +
                  (f64)l.direction[2] * l.direction[2]);
    f64 c = -(v[0] * l.direction[0] + v[1] * l.direction[1] + v[2] * l.direction[2]) / (d * dl);
    f64 co = cos(l.cone_outer), ci = cos(l.cone_inner);
    cone = fmin(fmax((c - co) / (ci - co), 0.0), 1.0);
  }
  return l.intensity * (1.0 / 1.2) / M_PI * n_dot_l * window * window * cone / fmax(d2, 1e-4);
}

TEST_F(LightScene, PointSpotAndRectLightTheFloorByTheirFormulas) {
  // The floor: the default white dielectric of smoothness 0, or a clone of it with the case's
  // colour, metallic and smoothness.
  struct Case {
    const char* name;
    const char* png;
    RendererLocalLightDesc light;
    f32 base = 1.0f, metallic = 0.0f, smoothness = 0.0f;
  };
  RendererLocalLightDesc pt = desc_at(4.0f);
  pt.intensity = 2.0f;
  RendererLocalLightDesc spot = desc_at(8.0f);
  spot.position[0] = 1.0f, spot.position[1] = 3.0f;
  spot.intensity = 20.0f;
  spot.direction[1] = -1.0f, spot.direction[2] = 0.3f;
  spot.cone_outer = 0.5f, spot.cone_inner = 0.3f;
  // A 2 × 1 m panel 1.5 m up, facing the floor, its width along x.
  RendererLocalLightDesc rect = desc_at(6.0f);
  rect.position[1] = 1.5f, rect.position[2] = 0.5f;
  rect.intensity = 10.0f;
  rect.kind = 1;
  rect.direction[1] = -1.0f;
  rect.up[2] = 1.0f;
  rect.size[0] = 2.0f, rect.size[1] = 1.0f;
  // The rect's highlight alone on a black dielectric (f0 0.04, where the Fresnel part leans the
  // lobe towards grazing light) and on a white metal.
  const Case cases[] = {{"point", "point_light.png", pt},
                        {"spot", "lights.png", spot},
                        {"rect", "rect_light.png", rect},
                        {"rect on a glossy black dielectric", "rect_dielectric.png", rect, 0.0f, 0.0f, 0.5f},
                        {"rect on a glossy metal", "rect_metal.png", rect, 1.0f, 1.0f, 0.5f}};
  u64 light = renderer_create_local_light(r, &pt);
  ASSERT_NE(light, 0u);
  u64 material = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.base != 1.0f || c.metallic != 0.0f || c.smoothness != 0.0f) {
      if (!material) {
        material = renderer_clone_material(r, renderer_default_material(r, 0));
        ASSERT_NE(material, 0u);
        model_instance_set_material(r, floor, material);
      }
      material_set_color4(r, material, "color", {c.base, c.base, c.base, 1.0f});
      material_set_float(r, material, "metallic", c.metallic);
      material_set_float(r, material, "smoothness", c.smoothness);
    }
    const surface_oracle::Surface surface =
        surface_oracle::surface({c.base, c.base, c.base}, c.metallic, 1.0 - c.smoothness);
    renderer_update_local_light(r, light, &c.light);
    draw_settled_frame(r, &cam);
    // The record carries intensity × exposure / π (exposure 1 / 1.2 at EV100 0).
    ClusterGpuLight rec;
    memcpy(&rec, renderer_lights_grid(r)->lights.mapped[0], 48);
    EXPECT_FLOAT_EQ(rec.intensity, c.light.intensity / 1.2f * 0.31830987f);
    std::vector<u32> px = hdr();
    // The formula at each floor pixel (-1 off the floor) and its peak.
    std::vector<f64> wants(W * H, -1.0);
    f64 peak = 0;
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        f32 p[3];
        if (!floor_hit(x, y, p)) continue;
        wants[y * W + x] = expected(c.light, surface, p, cam.pos);
        peak = fmax(peak, wants[y * W + x]);
      }
    // A glossy floor's rect highlight is checked where it is at least half its peak: in the
    // lobe's faint tail the fitted shading's error grows to tens of per cent.
    const f64 lit = c.smoothness > 0.0f ? 0.5 * peak : 1e-3;
    u32 checked = 0, bad = 0, dark = 0, dark_bad = 0, edge = 0;
    f64 worst = 0, bias = 0;
    for (u32 i = 0; i < W * H; i++) {
      const f64 want = wants[i];
      if (want < 0.0) continue;
      f32 rgb[3];
      decode_r11g11b10(px[i], rgb);
      if (want == 0.0) {
        dark++;
        dark_bad += rgb[0] != 0.0f || rgb[1] != 0.0f || rgb[2] != 0.0f;
      } else if (want > lit) {
        checked++;
        f64 rel = fabs(rgb[0] - want) / want;
        if (c.smoothness > 0.0f) {
          // The highlight's core changes by several per cent across a pixel: the pixel is held to
          // the span of the formula within half a pixel of its centre.
          f64 lo = want, hi = want;
          const i32 x = (i32)(i % W), y = (i32)(i / W), step[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
          for (const auto& s : step) {
            const i32 nx = x + s[0], ny = y + s[1];
            if (nx < 0 || ny < 0 || nx >= (i32)W || ny >= (i32)H || wants[ny * W + nx] < 0.0) continue;
            const f64 half = 0.5 * (want + wants[ny * W + nx]);
            lo = fmin(lo, half), hi = fmax(hi, half);
          }
          rel = fmax(fmax(lo - rgb[0], rgb[0] - hi), 0.0) / want;
        }
        bad += rel > 0.03;
        worst = fmax(worst, rel);
        bias += (rgb[0] - want) / want;
        if (c.light.cone_outer > 0 && want < 0.5 * peak) edge++;
      }
    }
    // The HDR target keeps six mantissa bits (truncated) and the falloff's tail is steep across a
    // pixel, so a few pixels stray just past 3 %; the level as a whole carries no bias.
    EXPECT_GT(checked, c.smoothness > 0.0f ? 100u : 500u);
    EXPECT_LE(bad, checked / 50) << bad << " of " << checked << " lit floor pixels off the formula by more than 3 %";
    EXPECT_LT(worst, 0.05);
    EXPECT_LT(fabs(bias / checked), 0.015);
    EXPECT_GT(dark, 1000u);
    EXPECT_EQ(dark_bad, 0u) << "pixels beyond the light's reach equal the unlit floor";
    if (c.light.cone_outer > 0) {
      EXPECT_GT(edge, 50u) << "the cone's edge is sampled";
    }
    save(c.png);
  }
}

// For 48 random point lights and 16 random spots the bitmask holds at least every light that
// reaches a point of a cluster (for a spot, a point inside its outer cone too), and none that lies
// wholly outside a side of its tile; spots whose sphere but not whose cone reaches a cluster are
// left out of some; after a camera cut the assign pass gets no fitted range, otherwise the
// previous frame's.
TEST_F(LightScene, TheBitmaskHoldsEveryLightThatReachesACluster) {
  std::mt19937 rng(52);
  std::uniform_real_distribution<f32> u(0.0f, 1.0f);
  std::vector<RendererLocalLightDesc> lights;
  for (u32 i = 0; i < 64; i++) {
    RendererLocalLightDesc d = desc_at(0.3f + 2.5f * u(rng));
    d.position[0] = -8 + 16 * u(rng), d.position[1] = -1 + 4 * u(rng), d.position[2] = -12 + 18 * u(rng);
    d.intensity = 0.1f;
    if (i >= 48) {
      d.radius += 2.0f;
      d.direction[0] = u(rng) - 0.5f, d.direction[1] = u(rng) - 0.5f, d.direction[2] = u(rng) - 0.5f;
      d.cone_outer = 0.2f + 0.6f * u(rng);
      d.cone_inner = 0.5f * d.cone_outer;
    }
    lights.push_back(d);
    ASSERT_NE(renderer_create_local_light(r, &d), 0u);
  }
  draw_settled_frame(r, &cam);
  ClusterLights* grid = renderer_lights_grid(r);
  ASSERT_TRUE(grid);
  // The block the lit programs read: 8 x 5 tiles by 16 slices, two words of light bits each.
  const rtest::NamedBlock block = rtest::named_block(r, "_QnClusters");
  ASSERT_TRUE(block && block.size == sizeof(QnClustersBlock));
  const QnClustersBlock* cb = (const QnClustersBlock*)block.data;
  EXPECT_EQ(cb->tiles_x, 8u);
  EXPECT_EQ(cb->tiles_y, 5u);
  EXPECT_EQ(cb->z_slices, 16u);
  EXPECT_EQ(cb->words, 2u);
  EXPECT_EQ(cb->bitmask_stride, 2562u);
  EXPECT_NE(cb->ltc_matrix_index, 0u);
  EXPECT_GE(grid->given_range_half, 0) << "a settled view uses the range measured in the frame before";
  renderer_camera_cut(r);
  frame();
  EXPECT_EQ(grid->given_range_half, -1);

  const u32 words = 2, tiles_x = 8, tiles_y = 5, slices = 16, clusters = tiles_x * tiles_y * slices;
  std::vector<u32> bits(clusters * words);
  ASSERT_TRUE(gpu_debug_read_buffer(grid->bitmask, 0, (u32)bits.size() * 4, bits.data()));
  f32 t[4];
  camera_frustum_tangents(&cam, cam.aspect, t);
  const f64 n = cam.near_plane, far = fmin(cam.far_plane, 1000.0);
  u32 pairs = 0, missing = 0, outside = 0, spot_pairs = 0, spot_cut = 0;
  for (u32 k = 0; k < slices; k++)
    for (u32 ty = 0; ty < tiles_y; ty++)
      for (u32 tx = 0; tx < tiles_x; tx++) {
        u32 cluster = (k * tiles_y + ty) * tiles_x + tx;
        f64 z0 = n * pow(far / n, (f64)k / slices), z1 = n * pow(far / n, (f64)(k + 1) / slices);
        f64 x0 = fmin(tx * 32.0, W), x1 = fmin((tx + 1) * 32.0, W), y0 = fmin(ty * 32.0, H), y1 = fmin((ty + 1) * 32.0, H);
        for (u32 i = 0; i < 64; i++) {
          // Points of the cluster's cell on a 5 × 5 × 5 lattice against the light's sphere.
          f32 c[3];
          for (u32 j = 0; j < 3; j++)
            c[j] = cam.view[j] * lights[i].position[0] + cam.view[4 + j] * lights[i].position[1] +
                   cam.view[8 + j] * lights[i].position[2] + cam.view[12 + j];
          // A spot's axis in view space and its outer cone's cosine.
          const RendererLocalLightDesc& l = lights[i];
          const bool spot = l.cone_outer > 0.0f;
          f64 axis[3] = {}, cos_outer = cos((f64)l.cone_outer);
          if (spot) {
            f64 len = sqrt((f64)l.direction[0] * l.direction[0] + (f64)l.direction[1] * l.direction[1] +
                           (f64)l.direction[2] * l.direction[2]);
            for (u32 j = 0; j < 3; j++)
              axis[j] = (cam.view[j] * l.direction[0] + cam.view[4 + j] * l.direction[1] + cam.view[8 + j] * l.direction[2]) / len;
          }
          bool reaches = false, sphere_reaches = false;
          for (u32 a = 0; a <= 4 && !reaches; a++)
            for (u32 b = 0; b <= 4 && !reaches; b++)
              for (u32 e = 0; e <= 4 && !reaches; e++) {
                f64 px = x0 + (x1 - x0) * a / 4, py = y0 + (y1 - y0) * b / 4, z = z0 + (z1 - z0) * e / 4;
                f64 vx = (t[0] + (t[1] - t[0]) * px / W) * z, vy = (t[3] + (t[2] - t[3]) * py / H) * z;
                f64 dx = vx - c[0], dy = vy - c[1], dz = -z - c[2];
                f64 d2 = dx * dx + dy * dy + dz * dz;
                if (d2 > (f64)l.radius * l.radius) continue;
                sphere_reaches = true;
                reaches = !spot || (dx * axis[0] + dy * axis[1] + dz * axis[2]) > cos_outer * sqrt(d2);
              }
          const bool listed = (bits[cluster * words + i / 32] >> (i % 32)) & 1;
          if (spot && sphere_reaches) {
            spot_pairs++;
            spot_cut += !listed;
          }
          if (!reaches) {
            // A listed light wholly outside one of the tile's side planes (through the eye along
            // the tile's edges) cannot reach the cell.
            if (listed) {
              const f64 lx = t[0] + (t[1] - t[0]) * tx * 32.0 / W, hx = t[0] + (t[1] - t[0]) * (tx + 1) * 32.0 / W;
              const f64 ya = t[3] + (t[2] - t[3]) * ty * 32.0 / H, yb = t[3] + (t[2] - t[3]) * (ty + 1) * 32.0 / H;
              const f64 ly = fmin(ya, yb), hy = fmax(ya, yb), r = lights[i].radius;
              const f64 side[4] = {(c[0] + lx * c[2]) / sqrt(1 + lx * lx), (-c[0] - hx * c[2]) / sqrt(1 + hx * hx),
                                   (c[1] + ly * c[2]) / sqrt(1 + ly * ly), (-c[1] - hy * c[2]) / sqrt(1 + hy * hy)};
              for (f64 s : side)
                if (s < -r * 1.001 - 1e-3) {
                  outside++;
                  break;
                }
            }
            continue;
          }
          pairs++;
          missing += !listed;
        }
      }
  EXPECT_GT(pairs, 100u);
  EXPECT_EQ(missing, 0u) << missing << " of " << pairs << " light-cluster pairs missing from the bitmask";
  EXPECT_EQ(outside, 0u) << outside << " listed lights lie wholly outside a side of their tile";
  EXPECT_GT(spot_cut, spot_pairs / 10) << "of " << spot_pairs << " clusters a spot's sphere reaches, its cone leaves out "
                                       << spot_cut;
}

// The assign pass sorts a tile's lights against its side planes 2,048 at a time: with 2,112 lights
// the last two words of light bits come from a second round, and their summary bits share the
// summary words' layout with the first round's. Every light of the first round lies behind the
// camera and is listed nowhere; two lights of the second round light the floor in view.
struct ManyLightScene : LightScene {
  u32 light_capacity() const override { return 2112; }
};

TEST_F(ManyLightScene, LightsPastTheFirstRoundOfTheTileTestAreListed) {
  for (u32 i = 0; i < 2112; i++) {
    RendererLocalLightDesc d = desc_at(i == 2050 || i == 2111 ? 3.0f : 0.3f);
    d.intensity = 0.1f;
    d.position[0] = 0.0f, d.position[1] = 30.0f, d.position[2] = 40.0f;
    if (i == 2050) d.position[0] = -1.0f, d.position[1] = 0.5f, d.position[2] = 0.0f;
    if (i == 2111) d.position[0] = 2.0f, d.position[1] = 0.5f, d.position[2] = 1.0f;
    ASSERT_NE(renderer_create_local_light(r, &d), 0u);
  }
  draw_settled_frame(r, &cam);
  ClusterLights* grid = renderer_lights_grid(r);
  ASSERT_TRUE(grid);
  const rtest::NamedBlock block = rtest::named_block(r, "_QnClusters");
  ASSERT_TRUE(block && block.size == sizeof(QnClustersBlock));
  const QnClustersBlock* cb = (const QnClustersBlock*)block.data;
  ASSERT_EQ(cb->words, 66u);
  const u32 words = 66, summary_words = 3, clusters = cb->tiles_x * cb->tiles_y * cb->z_slices;
  std::vector<u32> bits(clusters * (words + summary_words + 1));
  ASSERT_TRUE(gpu_debug_read_buffer(grid->bitmask, 0, (u32)bits.size() * 4, bits.data()));
  u32 listed_2050 = 0, listed_2111 = 0, stray = 0, bad_summary = 0, bad_count = 0;
  for (u32 c = 0; c < clusters; c++) {
    const u32* light_bits = &bits[c * words];
    const u32* summary = &bits[clusters * words + c * summary_words];
    u32 count = 0;
    for (u32 w = 0; w < words; w++) {
      const u32 b = light_bits[w];
      count += (u32)__builtin_popcount(b);
      if (((summary[w / 32] >> (w % 32)) & 1) != (b != 0)) bad_summary++;
      if (w < 64 && b) stray++;
    }
    if (bits[clusters * (words + summary_words) + c] != count) bad_count++;
    listed_2050 += (light_bits[2050 / 32] >> (2050 % 32)) & 1;
    listed_2111 += (light_bits[2111 / 32] >> (2111 % 32)) & 1;
    if (light_bits[64] & ~(1u << (2050 % 32))) stray++;
    if (light_bits[65] & ~(1u << (2111 % 32))) stray++;
  }
  EXPECT_GT(listed_2050, 0u) << "the light in word 64 is listed in the clusters it reaches";
  EXPECT_GT(listed_2111, 0u) << "the light in word 65 is listed in the clusters it reaches";
  EXPECT_EQ(stray, 0u) << "lights behind the camera are listed in " << stray << " words";
  EXPECT_EQ(bad_summary, 0u) << bad_summary << " summary bits disagree with their light words";
  EXPECT_EQ(bad_count, 0u) << bad_count << " clusters count other than their bits";
}

TEST_F(GridTest, WithoutTheFeatureCreateIsDroppedWithItsLine) {
  RendererInitDesc d = {};
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  RendererLocalLightDesc l = desc_at(1);
  u64 h = 1;
  std::string log = logged([&] { h = renderer_create_local_light(r, &l); });
  EXPECT_EQ(h, 0u);
  EXPECT_NE(log.find("renderer_create_local_light: no qn_lights feature (RendererInitDesc.max_lights is 0 and "
                     "renderer_lights_add was not called); the light is dropped"),
            std::string::npos)
      << log;
  renderer_update_local_light(r, (1ull << 32), &l);
  renderer_set_local_light_enabled(r, (1ull << 32), 0);
  renderer_shutdown(r);
}

}  // namespace light_tests
