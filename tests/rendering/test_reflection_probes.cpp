// Reflection probes: the atlas layout and its refusals, the roughness per level, `_QnProbes`
// from the probe table, and on lavapipe a cooked capture of one colour turned into that colour
// in the atlas tile and the harmonics' constant term, a captured scene: a lit box beside a probe
// seen in the face it lies in, and a lit cube inside a probe taking the probe's light.
#include <math.h>

#include <array>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/height_fog.h"
#include "engine/rendering/features/reflection_probes.h"
#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "renderer_test_util.h"
#include "surface_oracle.h"
#include "test_shapes.h"

namespace test_reflection_probes {

using namespace rtest;

std::vector<std::string>& lines() {
  static std::vector<std::string> l;
  return l;
}
void capture(i32, const char*, const char* fmt, FormatArgs args, const char*, i32) {
  char text[256];
  format_buffer(text, sizeof text, fmt, &args);
  lines().push_back(text);
}
struct Logged {
  LogSinkFn saved = log_sink();
  Logged() {
    lines().clear();
    log_set_sink(capture);
  }
  ~Logged() { log_set_sink(saved); }
};

TEST(ReflectionProbes, AtlasLayoutAndRefusals) {
  struct Case {
    u32 size, mips, asked;
    b32 ok;
    u32 tile, max_probes, grid, atlas;
    const char* line;
  } cases[] = {
      {256, 8, 0, 1, 768, 64, 8, 6144, nullptr},
      {0, 0, 0, 1, 768, 64, 8, 6144, nullptr},  // every default
      {1024, 8, 64, 1, 2304, 9, 3, 6912,
       "renderer_reflection_probes_add: 9 probes of 64 fit an 8192 atlas at reflection_size 1024"},
      {1024, 8, 0, 1, 2304, 9, 3, 6912, nullptr},  // not asked: reduced without a word
      {4096, 8, 0, 0, 0, 0, 0, 0, "renderer_reflection_probes_add: one 8448 px tile exceeds the 8192 atlas"},
      {100, 8, 0, 0, 0, 0, 0, 0, "renderer_reflection_probes_add: reflection_size 100 must be a power of two >= 4"},
      {2, 8, 0, 0, 0, 0, 0, 0, "renderer_reflection_probes_add: reflection_size 2 must be a power of two >= 4"},
      {16, 8, 3, 1, 2 * (16 + 16), 3, 2, 128, nullptr},  // 8 levels cut to the cube's 5
  };
  for (const Case& c : cases) {
    Logged log;
    RendererReflectionProbesDesc d = {c.size, c.asked, c.mips, 0, 0};
    ReflectionProbeLayout l = reflection_probe_layout(&d);
    SCOPED_TRACE(c.size);
    EXPECT_EQ(l.ok, c.ok);
    if (c.line) {
      ASSERT_EQ(lines().size(), 1u);
      EXPECT_EQ(lines()[0], c.line);
    } else {
      EXPECT_TRUE(lines().empty());
    }
    if (!c.ok) continue;
    EXPECT_EQ(l.tile_size, c.tile);
    EXPECT_EQ(l.max_probes, c.max_probes);
    EXPECT_EQ(l.grid, c.grid);
    EXPECT_EQ(l.atlas_size, c.atlas);
  }
}

TEST(ReflectionProbes, RoughnessAndSamplesPerLevel) {
  EXPECT_EQ(probe_roughness_for_mip(0, 8), 0.0f);
  EXPECT_NEAR(probe_roughness_for_mip(7, 8), 0.9999998f, 1e-7f);
  EXPECT_EQ(probe_roughness_for_mip(3, 1), 0.0f);
  EXPECT_NEAR(probe_roughness_for_mip(2, 5), 0.3424f, 1e-4f);
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(probe_prefilter_samples(32, probe_roughness_for_mip(i, 8)), 64u) << i;
  EXPECT_EQ(probe_prefilter_samples(48, 1.0f), 192u);  // truncated to a multiple of 64
  EXPECT_EQ(probe_prefilter_samples(100, 1.0f), 256u);
}

TEST(ReflectionProbes, BlockListsVisibleProbesSmallestFirst) {
  ReflectionProbesFeature f = {};
  RendererReflectionProbesDesc d = {16, 4, 3, 0, 0};
  f.layout = reflection_probe_layout(&d);
  auto put = [&](u32 k, f32 edge, f32 fade) {
    RendererReflectionProbe& p = f.probes[k];
    p.in_use = 1;
    p.size[0] = p.size[1] = p.size[2] = edge;
    p.position[0] = (f32)k;
    p.fade = fade;
  };
  put(0, 10, 0.0f);
  put(1, 2, 0.25f);
  put(2, 5, 1.0f);  // hidden
  put(3, -2, 0.0f);  // the same volume as slot 1: kept after it
  f.probes[3].box_projection = 1;
  f.probes[3].captured = 1;
  f.probes[3].ambient_mode = RENDERER_REFLECTION_PROBE_AMBIENT_COLOR;
  f.probes[3].ambient_color[0] = 1.0f;
  f.probes[3].ambient_color[1] = 0.5f;
  f.probes[3].ambient_color_energy = 2.0f;
  f.probes[3].origin_offset[1] = 3.0f;
  f.probes[0].projection_size[0] = 4.0f;
  f.probes[0].ambient_mode = RENDERER_REFLECTION_PROBE_AMBIENT_DISABLED;
  QnProbesBlock b;
  reflection_probes_pack(&f, 42, &b);
  EXPECT_EQ(b.count, 3u);
  EXPECT_EQ(b.atlas_index, 42u);
  EXPECT_EQ(b.grid, 2u);
  EXPECT_EQ(b.max_mip, 2.0f);
  EXPECT_FLOAT_EQ(b.tile_scale[0], 0.5f);
  EXPECT_FLOAT_EQ(b.border_fraction, 4.0f / 40.0f);
  EXPECT_FLOAT_EQ(b.inner_fraction, 1.0f - 8.0f / 40.0f);
  EXPECT_EQ(b.probes[0].slot, 1u);
  EXPECT_EQ(b.probes[1].slot, 3u);
  EXPECT_EQ(b.probes[2].slot, 0u);
  EXPECT_EQ(b.probes[0].visibility, 0.75f);
  EXPECT_EQ(b.probes[1].flags, 1u | 2u | 4u);
  EXPECT_EQ(b.probes[2].flags, 8u);
  EXPECT_FLOAT_EQ(b.probes[1].capture_centre[1], 3.0f);
  EXPECT_FLOAT_EQ(b.probes[1].ambient[0], 2.0f);
  EXPECT_NEAR(b.probes[1].ambient[1], 0.2140411f * 2.0f, 1e-5f);  // sRGB 0.5 made linear
  EXPECT_EQ(b.probes[1].half_size[0], -1.0f);
  EXPECT_EQ(b.probes[2].projection_half[0], 2.0f);  // the projection box where given, even in part
  EXPECT_EQ(b.probes[2].projection_half[1], 0.0f);
  EXPECT_EQ(b.probes[0].projection_half[1], 1.0f);  // else the influence box
  EXPECT_EQ(b.probes[3].slot, 0u);  // nothing beyond the count
}

// A direction through (s, t) of a face, s right and t down across it (the cube texture's order).
void face_direction(u32 face, f32 s, f32 t, f32 d[3]) {
  const f32 u = s * 2 - 1, v = t * 2 - 1;
  const f32 table[6][3] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v}, {u, -1, -v}, {u, -v, 1}, {-u, -v, -1}};
  memcpy(d, table[face], sizeof table[face]);
}

TEST(ReflectionProbes, FaceViewsLookAlongTheCubeFaces) {
  RendererReflectionProbe p = {};
  p.size[0] = 10.0f;
  p.max_distance = 3.0f;
  for (u32 face = 0; face < 6; face++) {
    f32 m[16];
    reflection_probe_face_view_proj(&p, face, m);
    const f32 st[3][2] = {{0.5f, 0.5f}, {0.75f, 0.25f}, {0.1f, 0.8f}};
    for (const auto& q : st) {
      f32 d[3], clip[4] = {};
      face_direction(face, q[0], q[1], d);
      for (u32 row = 0; row < 4; row++)
        for (u32 c = 0; c < 3; c++) clip[row] += m[c * 4 + row] * d[c];
      EXPECT_NEAR((clip[0] / clip[3]) * 0.5f + 0.5f, q[0], 1e-6f) << face;
      EXPECT_NEAR((clip[1] / clip[3]) * 0.5f + 0.5f, q[1], 1e-6f) << face;
    }
    // Reversed depth: a point at the near plane (0.01) is at 1, one at the far plane (5: half
    // the 10 m box beats the 3 m distance) at 0.
    f32 axis[3];
    face_direction(face, 0.5f, 0.5f, axis);
    for (f32 depth : {0.01f, 5.0f}) {
      f32 z = m[14], w = 0.0f;
      for (u32 c = 0; c < 3; c++) z += m[c * 4 + 2] * axis[c] * depth, w += m[c * 4 + 3] * axis[c] * depth;
      EXPECT_NEAR(z / w, depth < 1.0f ? 1.0f : 0.0f, 1e-5f) << face;
    }
  }
}

// With QN_SAVE_FRAMES, the atlas level's half-float texels as a PNG for a person to look at.
void save_atlas(const char* name, const std::vector<u16>& px, u32 size, f32 scale) {
  if (!getenv("QN_SAVE_FRAMES")) return;
  std::vector<u8> rgba(size * size * 4);
  for (u32 i = 0; i < size * size; i++) {
    for (u32 c = 0; c < 3; c++) rgba[i * 4 + c] = (u8)(255.0f * fminf(half_to_float(px[i * 4 + c]) / scale, 1.0f));
    rgba[i * 4 + 3] = 255;
  }
  save_png(name, size, size, rgba.data());
}

// The texel index, in an atlas level `size` wide, that direction d lands on in the octahedral
// tile (column, row) of m texels with its border.
u32 tile_texel(const f32 d[3], u32 m, u32 border, u32 column, u32 row, u32 size) {
  const f32 l1 = fabsf(d[0]) + fabsf(d[1]) + fabsf(d[2]);
  f32 o[2] = {d[0] / l1, d[1] / l1};
  if (d[2] < 0) {
    const f32 x = o[0], y = o[1];
    o[0] = (1 - fabsf(y)) * (x >= 0 ? 1 : -1);
    o[1] = (1 - fabsf(x)) * (y >= 0 ? 1 : -1);
  }
  const f32 inner = 1.0f - 2.0f * border / (f32)m;
  const u32 x = column * m + (u32)(((o[0] + 1) * 0.5f * inner + (f32)border / m) * m);
  const u32 y = row * m + (u32)(((o[1] + 1) * 0.5f * inner + (f32)border / m) * m);
  return y * size + x;
}

struct ProbeFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
};

TEST_F(ProbeFrames, UniformCaptureFillsTileAndHarmonics) {
  RendererInitDesc d = {};
  GpuRenderTarget out = own_output(&d);
  d.reflection_probes_enabled = 1;
  const RendererReflectionProbesDesc pd = {16, 4, 3, 0, 0};
  memcpy(d.reflection_probe_settings, &pd, sizeof pd);
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  const u32 id = renderer_find_feature(r, "qn_reflection_probes");
  ASSERT_NE(id, 0u);
  ReflectionProbesFeature* f = (ReflectionProbesFeature*)renderer_feature_data(r, id);
  Camera cam = front_camera(16, 16);
  // No probe in use: no GPU object, an empty table.
  draw_settled_frame(r, &cam);
  EXPECT_FALSE(f->atlas.gen);
  EXPECT_FALSE(f->sh.gen);
  QnProbesBlock block;
  memcpy(&block, renderer_named_block_data(r, "_QnProbes", nullptr), sizeof block);
  EXPECT_EQ(block.count, 0u);

  // A cooked capture of one colour in slot 3 (column 1, row 1 of the 2 x 2 grid).
  const u8 colour[4] = {51, 102, 204, 255};
  RendererReflectionProbe p = {};
  p.size[0] = p.size[1] = p.size[2] = 10.0f;
  p.intensity = 1.0f;
  p.loaded_capture = uniform_cube(8, colour);
  p.capture_pre_exposure = 0.5f;
  ASSERT_TRUE(reflection_probes_test_fill(r, 3, &p));
  step_until([&] { return f->probes[3].captured; }, [&] { draw_settled_frame(r, &cam); }, "the loaded capture");
  ASSERT_TRUE(f->probes[3].captured);
  EXPECT_FALSE(f->probes[3].loaded_capture.gen);
  EXPECT_EQ(f->probes[3].exposure_at_capture, 0.5f);
  memcpy(&block, renderer_named_block_data(r, "_QnProbes", nullptr), sizeof block);
  EXPECT_EQ(block.count, 1u);
  EXPECT_EQ(block.probes[0].slot, 3u);
  EXPECT_EQ(block.probes[0].flags & 1u, 1u);
  EXPECT_EQ(block.atlas_index, gpu_get_texture_srv_index(f->atlas));

  // Every level of the tile, border included, holds the colour; the other tiles stay untouched.
  const f32 want[3] = {0.2f, 0.4f, 0.8f};
  for (u32 mip = 0; mip < 3; mip++) {
    const u32 size = 80 >> mip, m = 40 >> mip;
    std::vector<u16> px(size * size * 4);
    ASSERT_TRUE(gpu_debug_read_back_texture(f->atlas, mip, 0, px.data(), px.size() * 2));
    for (u32 y = m; y < 2 * m; y++)
      for (u32 x = m; x < 2 * m; x++)
        for (u32 c = 0; c < 3; c++)
          ASSERT_NEAR(half_to_float(px[(y * size + x) * 4 + c]), want[c], 0.01f) << mip << " " << x << "," << y;
  }
  // The constant term of a uniform radiance L is L times sqrt(4 pi); the others vanish.
  draw_settled_frame(r, &cam);
  f32 sh[4 * 9 * 4] = {};
  ASSERT_TRUE(read_back_buffer(f->sh, sh, sizeof sh));
  const f32* probe3 = &sh[3 * 9 * 4];
  for (u32 c = 0; c < 3; c++) EXPECT_NEAR(probe3[c], want[c] * 3.5449077f, 0.02f) << c;
  for (u32 k = 1; k < 9; k++)
    for (u32 c = 0; c < 3; c++) EXPECT_NEAR(probe3[k * 4 + c], 0.0f, 0.01f) << k;
  for (u32 c = 0; c < 3; c++) EXPECT_EQ(sh[c], 0.0f);  // slot 0 untouched
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

// A probe updated once, with a source cube of six colours (each face's lower half at half the
// colour), two faces a frame: captured over three frames, each face's colour lands where its
// directions lie in the octahedral tile, the upper half's above the lower half's.
TEST_F(ProbeFrames, SourceProbeIsCapturedTwoFacesAFrame) {
  RendererInitDesc d = {};
  GpuRenderTarget out = own_output(&d);
  d.reflection_probes_enabled = 1;
  const RendererReflectionProbesDesc pd = {16, 4, 3, 0, 2};
  memcpy(d.reflection_probe_settings, &pd, sizeof pd);
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  renderer_set_exposure_ev100(r, 0.0f);
  ReflectionProbesFeature* f =
      (ReflectionProbesFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_reflection_probes"));
  const u8 colours[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                            {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
  std::vector<u8> faces;
  for (u32 face = 0; face < 6; face++)
    for (u32 i = 0; i < 8 * 8; i++) {
      const u32 lower = i >= 4 * 8;  // rows 4 to 7 of the face, its t > 0.5
      for (u32 c = 0; c < 4; c++) faces.push_back(c < 3 && lower ? colours[face][c] / 2 : colours[face][c]);
    }
  GpuCubemapDesc cd = {};
  cd.data = faces.data();
  cd.data_size = (u32)faces.size();
  cd.data_type = 1;
  cd.size = 8;
  GpuTexture source = gpu_make_cubemap(&cd);
  Camera cam = front_camera(16, 16);
  draw_settled_frame(r, &cam);  // every program compiled before the probe arrives
  RendererReflectionProbe p = {};
  p.size[0] = p.size[1] = p.size[2] = 4.0f;
  p.source = source;
  p.source_intensity = 2.0f;
  ASSERT_TRUE(reflection_probes_test_fill(r, 1, &p));
  EXPECT_EQ(f->probes[1].pending, 1u);
  // capture_all lets the first capture take every face at once; cleared, the budget holds.
  f->capture_all = 0;
  RendererBeginFrameDesc frame = {};
  frame.camera = &cam;
  u32 seen[3] = {};
  for (u32 i = 0; i < 3; i++) {
    draw_finished_frame(r, &frame);
    seen[i] = f->probes[1].captured ? 6 : f->probes[1].next_face;
  }
  EXPECT_EQ(seen[0], 2u);
  EXPECT_EQ(seen[1], 4u);
  EXPECT_EQ(seen[2], 6u);
  EXPECT_EQ(f->probes[1].pending, 0u);

  const f32 scale = 2.0f * renderer_get_exposure(r);
  const u32 size = 80, m = 40, border = 4;
  std::vector<u16> px(size * size * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->atlas, 0, 0, px.data(), px.size() * 2));
  save_atlas("probe_source_atlas.png", px, size, scale);
  for (u32 face = 0; face < 6; face++)
    for (const f32 t : {0.25f, 0.75f}) {
      f32 dir[3];
      face_direction(face, 0.4f, t, dir);
      const u32 at = tile_texel(dir, m, border, 1, 0, size);
      for (u32 c = 0; c < 3; c++) {
        const u32 want = t > 0.5f ? colours[face][c] / 2 : colours[face][c];
        EXPECT_NEAR(half_to_float(px[at * 4 + c]), want / 255.0f * scale, 0.03f * scale)
            << "face " << face << " t " << t << " channel " << c;
      }
    }
  renderer_shutdown(r);
  gpu_destroy_texture(source);
  gpu_destroy_render_target(out);
}

struct ProbeScene : CookedFrameTest {
  ReflectionProbesFeature* f = nullptr;
  void SetUp() override {
    GpuTest::SetUp();
    start(16, 16);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    r = nullptr;
    if (output.gen) gpu_destroy_render_target(output);
    CookedFrameTest::TearDown();
  }
  // A renderer with probes of `face` texels and one level, and the box of edge 2 with its near
  // face 2 m from the origin along +x, in the given colour.
  // A renderer with room for 64 submesh instances and probes of these settings, its other options
  // from `d`.
  void start_probes(RendererInitDesc* d, const RendererReflectionProbesDesc& pd) {
    output = own_output(d);
    d->max_submesh_instances = 64;
    d->max_model_instances = 16;
    d->reflection_probes_enabled = 1;
    memcpy(d->reflection_probe_settings, &pd, sizeof pd);
    r = renderer_init(d);
    ASSERT_TRUE(r);
    f = (ReflectionProbesFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_reflection_probes"));
    ASSERT_TRUE(f);
  }
  // No light but the flat ambient term of grey `level`, at EV100 0.
  void ambient_only(f32 level) {
    renderer_set_directional_lights(r, nullptr, 0);
    renderer_set_exposure_ev100(r, 0.0f);
    RendererSceneSettings scene = {};
    scene.ambient = ColorF32{level, level, level, 1.0f};
    scene.ambient_intensity = 1.0f;
    renderer_set_scene_settings(r, &scene);
  }
  void make(u32 face, b32 shadows, ColorF32 colour) {
    RendererInitDesc d = {};
    d.shadows_enabled = shadows;
    start_probes(&d, RendererReflectionProbesDesc{face, 4, 1, 0, 0});
    if (HasFatalFailure()) return;
    InstanceTransform t = at(3.0f, 0.0f, 0.0f);
    t.scale[0] = t.scale[1] = t.scale[2] = 2.0f;
    const u64 box = instance(cube_submesh(), "probe_box", t, shadows);
    model_instance_set_material(r, box, standard_material(colour));
  }
};

// The box lit head-on along +x, in an otherwise empty interior probe at the origin: the box covers
// the +x directions within tan 0.5 of the axis and nothing else, in the material's colour, its lit
// face (not the unlit far one) towards the probe.
TEST_F(ProbeScene, CaptureSeesTheBoxInItsFace) {
  make(64, 0, ColorF32{1.0f, 0.5f, 0.25f, 1.0f});
  if (HasFatalFailure()) return;
  const f32 to_light[3] = {-1.0f, 0.0f, 0.0f};
  light_from(r, to_light);
  Camera cam = front_camera(16, 16);
  draw_settled_frame(r, &cam);
  RendererReflectionProbe p = {};
  p.size[0] = p.size[1] = p.size[2] = 20.0f;
  p.intensity = 1.0f;
  p.interior = 1;
  ASSERT_TRUE(reflection_probes_test_fill(r, 0, &p));
  RendererBeginFrameDesc frame = {};
  frame.camera = &cam;
  step_until([&] { return f->probes[0].captured; }, [&] { draw_finished_frame(r, &frame); }, "the probe's capture");
  ASSERT_TRUE(f->probes[0].captured);

  // One level: the tile is 2 (64 + 1) texels, the atlas holds 2 x 2 tiles.
  const u32 m = f->layout.tile_size, size = f->layout.atlas_size, border = f->layout.border;
  std::vector<u16> px(size * size * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(f->atlas, 0, 0, px.data(), px.size() * 2));
  save_atlas("probe_scene_atlas.png", px, size, 0.5f * renderer_get_exposure(r));
  auto texel = [&](f32 x, f32 y, f32 z) {
    const f32 dir[3] = {x, y, z};
    const u32 at = tile_texel(dir, m, border, 0, 0, size);
    return std::array<f32, 3>{half_to_float(px[at * 4]), half_to_float(px[at * 4 + 1]),
                              half_to_float(px[at * 4 + 2])};
  };
  // Inside the box's outline (|y|, |z| < 0.5 x): lit, in the colour's proportions (sRGB made linear).
  const f32 inside[][3] = {{1, 0, 0}, {1, 0.35f, 0}, {1, -0.2f, 0.35f}, {1, 0.3f, -0.3f}};
  for (const auto& dir : inside) {
    auto c = texel(dir[0], dir[1], dir[2]);
    SCOPED_TRACE(testing::Message() << dir[0] << " " << dir[1] << " " << dir[2]);
    ASSERT_GT(c[0], 0.0f);
    EXPECT_NEAR(c[1] / c[0], renderer_srgb_to_linear(0.5f), 0.02f);
    EXPECT_NEAR(c[2] / c[0], renderer_srgb_to_linear(0.25f), 0.02f);
  }
  const f32 lit = texel(1, 0, 0)[0];
  // Outside it, and in every other face: nothing (an interior probe has no background).
  const f32 outside[][3] = {{1, 0.7f, 0}, {1, 0, -0.7f}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0.2f, 0, -1}};
  for (const auto& dir : outside)
    EXPECT_LT(texel(dir[0], dir[1], dir[2])[0], lit * 0.01f) << dir[0] << " " << dir[1] << " " << dir[2];
}

// A plate high over the probe shadows the lit face of the box from the sun (light from -x and
// above): a probe captures the face in the sun's shadow only when it asks for shadows.
TEST_F(ProbeScene, FacesTakeTheSunShadowOnlyWhenAsked) {
  make(32, 1, ColorF32{1.0f, 1.0f, 1.0f, 1.0f});
  if (HasFatalFailure()) return;
  const f32 to_light[3] = {-1.0f, 1.0f, 0.0f};
  light_from(r, to_light, 1);
  // Over x in [-2.5, 0.5] at y 3: every ray from the box's -x face toward the light meets it.
  InstanceTransform plate_at = at(-1.0f, 3.0f, 0.0f);
  plate_at.scale[0] = plate_at.scale[2] = 3.0f;
  plate_at.scale[1] = 0.2f;
  instance(cube_submesh(), "probe_plate", plate_at, 1);
  CameraDesc cd = {{2, 1, 10}, {1, 1, 0}};
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 16, 16);
  draw_settled_frame(r, &cam);
  RendererBeginFrameDesc frame = {};
  frame.camera = &cam;
  f32 seen[2] = {};
  for (u32 shadows = 0; shadows < 2; shadows++) {
    RendererReflectionProbe p = {};
    p.size[0] = p.size[1] = p.size[2] = 20.0f;
    p.intensity = 1.0f;
    p.interior = 1;
    p.enable_shadows = shadows;
    ASSERT_TRUE(reflection_probes_test_fill(r, 0, &p));
    step_until([&] { return f->probes[0].captured; }, [&] { draw_finished_frame(r, &frame); }, "the probe's capture");
    ASSERT_TRUE(f->probes[0].captured);
    const u32 size = f->layout.atlas_size;
    std::vector<u16> px(size * size * 4);
    ASSERT_TRUE(gpu_debug_read_back_texture(f->atlas, 0, 0, px.data(), px.size() * 2));
    const f32 axis[3] = {1, 0, 0};
    seen[shadows] = half_to_float(px[tile_texel(axis, f->layout.tile_size, f->layout.border, 0, 0, size) * 4]);
  }
  EXPECT_GT(seen[0], 0.0f);
  EXPECT_LT(seen[1], seen[0] * 0.1f) << seen[1] << " against " << seen[0];
}

// A probe face is fogged as the view is: two white boxes lit by the flat ambient term alone, their
// near faces 2 m along +x and 6 m along -x from a probe at the origin (its influence a 1 m box, so
// the boxes take none of its light), in height fog below its base (constant density). With the fog
// thickened, each face's texel in the atlas over its texel without fog is the transmittance along
// the probe's ray, exp(-optical depth), as the main view's pixel over the same face from the same
// point is through its froxel volume (HIGH quality): darker with distance.
TEST_F(ProbeScene, AFaceInFogIsDimmedWithDistanceAsTheViewIs) {
  RendererInitDesc d = {};
  d.height_fog_enabled = 1;
  height_fog_params_default(&d.fog_params);
  d.fog_params.density = 1e-9f;
  d.fog_params.base_height = 20.0f;
  d.fog_params.volume_distance = 40.0f;
  d.quality_fixed = 1;
  d.quality_set = 1;
  d.quality = RENDERER_QUALITY_HIGH;
  start_probes(&d, RendererReflectionProbesDesc{32, 4, 1, 0, 0});
  if (HasFatalFailure()) return;
  HeightFogFeature* fog = (HeightFogFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_height_fog"));
  ASSERT_TRUE(fog);
  const f32 near_x[2] = {2.0f, -6.0f};
  for (f32 x : near_x) {
    InstanceTransform t = at(x + (x > 0 ? 1.0f : -1.0f), 0.0f, 0.0f);
    t.scale[0] = t.scale[1] = t.scale[2] = 2.0f;
    model_instance_set_material(r, instance(cube_submesh(), x > 0 ? "near_box" : "far_box", t),
                                standard_material(ColorF32{1, 1, 1, 1}));
  }
  ambient_only(1.0f);
  // The main view from the probe's centre along +x or -x: its centre pixel.
  auto view_centre = [&](f32 along) {
    CameraDesc cd = {{0, 0, 0}, {along, 0, 0}};
    cd.fov = 60;
    Camera cam = camera_init(&cd);
    camera_update_matrices(&cam, 16, 16);
    RendererBeginFrameDesc frame = {};
    frame.camera = &cam;
    for (u32 i = 0; i < 30; i++) draw_finished_frame(r, &frame);  // the volume's history settles
    std::vector<u32> px(16 * 16);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            px.data(), px.size() * 4));
    f32 c[3];
    frame_check::decode_r11g11b10(px[8 * 16 + 8], c);
    return c[1];
  };
  // The probe captured afresh: the atlas texels along +x and -x. The capture runs before the fog
  // feature writes its block in a frame, so one frame first hands the faces the fog as it is.
  auto probe_texels = [&](std::array<f32, 2>* out) {
    {
      Camera cam = front_camera(16, 16);
      RendererBeginFrameDesc frame = {};
      frame.camera = &cam;
      draw_finished_frame(r, &frame);
    }
    RendererReflectionProbe p = {};
    p.size[0] = p.size[1] = p.size[2] = 1.0f;
    p.max_distance = 50.0f;
    p.intensity = 1.0f;
    p.interior = 1;
    ASSERT_TRUE(reflection_probes_test_fill(r, 0, &p));
    Camera cam = front_camera(16, 16);
    RendererBeginFrameDesc frame = {};
    frame.camera = &cam;
    step_until([&] { return f->probes[0].captured; }, [&] { draw_finished_frame(r, &frame); }, "the probe's capture");
    ASSERT_TRUE(f->probes[0].captured);
    const u32 size = f->layout.atlas_size;
    std::vector<u16> px(size * size * 4);
    ASSERT_TRUE(gpu_debug_read_back_texture(f->atlas, 0, 0, px.data(), px.size() * 2));
    for (u32 k = 0; k < 2; k++) {
      const f32 dir[3] = {k ? -1.0f : 1.0f, 0, 0};
      (*out)[k] = half_to_float(px[tile_texel(dir, f->layout.tile_size, f->layout.border, 0, 0, size) * 4 + 1]);
    }
  };
  {
    Camera cam = front_camera(16, 16);
    draw_settled_frame(r, &cam);
  }
  std::array<f32, 2> clear_probe{}, foggy_probe{};
  probe_texels(&clear_probe);
  if (HasFatalFailure()) return;
  const f32 clear_view[2] = {view_centre(1.0f), view_centre(-1.0f)};
  HeightFogParams thick = fog->params;
  thick.density = 0.1f;
  renderer_set_height_fog_params(r, &thick);
  probe_texels(&foggy_probe);
  if (HasFatalFailure()) return;
  const f32 foggy_view[2] = {view_centre(1.0f), view_centre(-1.0f)};
  f32 seen[2];
  for (u32 k = 0; k < 2; k++) {
    SCOPED_TRACE(k ? "the far face, 6 m along -x" : "the near face, 2 m along +x");
    ASSERT_GT(clear_probe[k], 0.01f);
    ASSERT_GT(clear_view[k], 0.01f);
    const f32 want = expf(-height_fog_optical_depth(&thick, 0.0f, 0.0f, fabsf(near_x[k])));
    seen[k] = foggy_probe[k] / clear_probe[k];
    EXPECT_NEAR(seen[k], want, 0.03f) << "the probe's face";
    EXPECT_NEAR(foggy_view[k] / clear_view[k], want, 0.03f) << "the main view";
  }
  EXPECT_LT(seen[1], seen[0] - 0.2f) << "the farther face is the darker";
}

// The unit cube at the origin seen head-on (its +z face), white, inside a probe of edge 10 filled
// from a capture of one colour P made at twice the current exposure: with no light but the flat
// ambient term, the face shows the probe's harmonics on its albedo (P) plus the 4 % it mirrors
// head-on, times the probe's intensity and the exposure ratio (1/2). An ambient colour replaces
// the harmonics' part (at the current exposure), ambient off hands that part back to the flat
// ambient term, and a hidden probe (fade 1) hands back everything.
TEST_F(ProbeScene, ALitCubeInsideAProbeTakesItsLight) {
  RendererInitDesc d = {};
  start_probes(&d, RendererReflectionProbesDesc{16, 4, 3, 0, 0});
  if (HasFatalFailure()) return;
  const u64 cube = instance(cube_submesh(), "lit_cube", at(0.0f, 0.0f, 0.0f));
  model_instance_set_material(r, cube, standard_material(ColorF32{1, 1, 1, 1}));
  ambient_only(0.5f);
  Camera cam = front_camera(16, 16);
  auto centre = [&] {
    draw_settled_frame(r, &cam);
    std::vector<u32> px(16 * 16);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            px.data(), px.size() * 4));
    std::array<f32, 3> c;
    frame_check::decode_r11g11b10(px[8 * 16 + 8], c.data());
    return c;
  };
  const std::array<f32, 3> flat = centre();
  ASSERT_GT(flat[0], 0.05f);

  const u8 colour[4] = {51, 102, 204, 255};
  const f32 exposure = renderer_get_exposure(r);
  // The mirrored share of the white dielectric of smoothness 0, head-on.
  const f64 share = surface_oracle::mirrored_share(surface_oracle::surface({1, 1, 1}, 0, 1), 1.0)[0];
  struct Case {
    const char* what;
    f32 intensity;
    u32 ambient_mode;
    f32 fade;
  } cases[] = {{"harmonics", 1.0f, RENDERER_REFLECTION_PROBE_AMBIENT_ENVIRONMENT, 0.0f},
               {"brighter", 3.0f, RENDERER_REFLECTION_PROBE_AMBIENT_ENVIRONMENT, 0.0f},
               {"ambient colour", 1.0f, RENDERER_REFLECTION_PROBE_AMBIENT_COLOR, 0.0f},
               {"ambient off", 1.0f, RENDERER_REFLECTION_PROBE_AMBIENT_DISABLED, 0.0f},
               {"hidden", 1.0f, RENDERER_REFLECTION_PROBE_AMBIENT_ENVIRONMENT, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RendererReflectionProbe p = {};
    p.size[0] = p.size[1] = p.size[2] = 10.0f;
    p.intensity = c.intensity;
    p.fade = c.fade;
    p.ambient_mode = c.ambient_mode;
    p.ambient_color[0] = 1.0f;  // sRGB (1, 0.5, 0)
    p.ambient_color[1] = 0.5f;
    p.ambient_color_energy = 1.0f;
    p.loaded_capture = uniform_cube(8, colour);
    p.capture_pre_exposure = 2.0f * exposure;
    ASSERT_TRUE(reflection_probes_test_fill(r, 0, &p));
    RendererBeginFrameDesc frame = {};
    frame.camera = &cam;
    step_until([&] { return f->probes[0].captured; }, [&] { draw_finished_frame(r, &frame); }, "the loaded capture");
    ASSERT_TRUE(f->probes[0].captured);
    const std::array<f32, 3> got = centre();
    const f32 linear_ambient[3] = {1.0f, renderer_srgb_to_linear(0.5f), 0.0f};
    for (u32 k = 0; k < 3; k++) {
      const f32 probe = colour[k] / 255.0f * c.intensity * 0.5f;
      f32 want = flat[k];
      if (c.fade < 1.0f) {
        want = (f32)share * probe;
        if (c.ambient_mode == RENDERER_REFLECTION_PROBE_AMBIENT_ENVIRONMENT) want += probe;
        if (c.ambient_mode == RENDERER_REFLECTION_PROBE_AMBIENT_COLOR) want += linear_ambient[k] * exposure;
        if (c.ambient_mode == RENDERER_REFLECTION_PROBE_AMBIENT_DISABLED) want += flat[k];
      }
      EXPECT_NEAR(got[k], want, want / 32 + 2e-3f) << "channel " << k;
    }
  }
}

}  // namespace test_reflection_probes
