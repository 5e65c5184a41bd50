// The sun's shadow in a whole frame: a 2 m cube standing on a 16 × 16 floor, drawn by the
// renderer's instance lists with the standard material, the cube cast into the cascades by the
// shadow pass. The floor's pixels are checked against per-pixel ray casting toward the light, also
// for a posed skinned cube, a cube moved by its morph targets and a cube whose material casts
// through a shadow program of its own; features draw casters of their own into the caster passes.
// Set QN_SAVE_FRAMES=1 to write shadow_scene.png, shadow_skinned.png, shadow_blendshape.png,
// morph_default.png, morph_default_skinned.png and
// shadow_cutout.png (the output) for a person to look at.
#include <math.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/blendshape.h"
#include "engine/rendering/commands_internal.h"
#include "engine/rendering/embedded_programs_internal.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "material/material_writer.h"
#include "material/variant_writer.h"
#include "renderer_test_util.h"
#include "test_shapes.h"

namespace test_shadow_scene {

using namespace rtest;
using namespace frame_check;

constexpr u32 W = 256, H = 144;

// Where a ray first enters the box, or a negative value when it misses it; `exit` gets where it
// leaves it.
f32 ray_box(const f32 o[3], const f32 d[3], const f32 lo[3], const f32 hi[3], f32* exit = nullptr) {
  f32 t0 = 0.0f, t1 = 1e30f;
  for (u32 k = 0; k < 3; k++) {
    if (fabsf(d[k]) < 1e-12f) {
      if (o[k] < lo[k] || o[k] > hi[k]) return -1.0f;
      continue;
    }
    f32 a = (lo[k] - o[k]) / d[k], b = (hi[k] - o[k]) / d[k];
    if (a > b) std::swap(a, b);
    t0 = a > t0 ? a : t0;
    t1 = b < t1 ? b : t1;
    if (t0 > t1) return -1.0f;
  }
  if (exit) *exit = t1;
  return t0;
}

// Whether the box's surface is opaque at p for the cut-out caster: each face of the cube carries
// its texture's u along the next axis (x faces: y, y faces: z, z faces: x), and the texture is
// opaque where u is above three quarters, so a face is solid in the quarter of it furthest along
// that axis.
bool cutout_solid(const f32 p[3], const f32 lo[3], const f32 hi[3]) {
  u32 face = 0;
  f32 q[3], best = -1.0f;
  for (u32 k = 0; k < 3; k++) {
    q[k] = (p[k] - (lo[k] + hi[k]) * 0.5f) / ((hi[k] - lo[k]) * 0.5f);
    if (fabsf(q[k]) > best) best = fabsf(q[k]), face = k;
  }
  return q[(face + 1) % 3] > 0.5f;
}

// Whether the ray from o along d is stopped by the caster: the solid box, or the cut-out cube's
// shell, which stops it where it enters or leaves through a solid part of a face.
bool caster_blocks(const f32 o[3], const f32 d[3], const f32 lo[3], const f32 hi[3], bool cutout) {
  f32 t1 = 0.0f;
  const f32 t0 = ray_box(o, d, lo, hi, &t1);
  if (t0 < 0.0f) return false;
  if (!cutout) return true;
  for (f32 t : {t0, t1}) {
    const f32 p[3] = {o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t};
    if (cutout_solid(p, lo, hi)) return true;
  }
  return false;
}

struct ShadowScene : CookedFrameTest {
  // A renderer with shadows drawing into its own output, with the shadow settings given or the
  // defaults.
  void make_renderer(u32 submeshes, u32 models, const RendererShadowSettings* shadows) {
    GpuTest::SetUp();
    start(W, H);
    if (HasFatalFailure()) return;
    RendererInitDesc d = {};
    output = own_output(&d, W, H);
    d.max_submesh_instances = submeshes;
    d.max_model_instances = models;
    d.shadows_enabled = 1;
    if (shadows) memcpy(d.shadow_settings, shadows, sizeof *shadows);
    r = renderer_init(&d);
    ASSERT_TRUE(r);
  }
  void SetUp() override {
    make_renderer(256, 64, nullptr);
    if (r) renderer_set_quality(r, RENDERER_QUALITY_ULTRA, 0);
  }
};

// 0: neither the floor nor the cube's top or front, 1: lit floor, 2: floor in the cube's shadow, 3:
// the cube's top (lit: a caster must not shadow itself), 4: the cube's front face (z = 1), which
// faces away from the light and is dark. The box spans x and z in [-1, 1] and y in
// [0, top].
u32 analytic_class(const Camera& cam, const f32 light[3], u32 x, u32 y, f32 top, bool cutout) {
  f32 d[3];
  pixel_ray(cam, W, H, x, y, d);
  if (d[1] >= 0.0f) return 0;
  const f32 lo[3] = {-1, 0, -1}, hi[3] = {1, top, 1};
  f32 t = -cam.pos[1] / d[1];
  f32 hit[3] = {cam.pos[0] + d[0] * t, 0.0f, cam.pos[2] + d[2] * t};
  if (fabsf(hit[0]) > 8.0f || fabsf(hit[2]) > 8.0f) return 0;
  f32 tc = ray_box(cam.pos, d, lo, hi);
  if (tc >= 0.0f && tc < t) {
    if (cam.pos[1] + d[1] * tc > top - 0.001f) return 3;
    return fabsf(cam.pos[2] + d[2] * tc - 1.0f) < 0.001f ? 4 : 0;
  }
  const f32 to_light[3] = {-light[0], -light[1], -light[2]};
  return caster_blocks(hit, to_light, lo, hi, cutout) ? 2 : 1;
}

const f32 k_n = sqrtf(2.36f);
const f32 k_light[3] = {1 / k_n, -1 / k_n, 0.6f / k_n};

struct CubeScene : ShadowScene {
  Camera cam{};
  u64 cube = 0;
  InstanceTransform cube_at = at(0, 1, 0);
  f32 cube_top = 2.0f;  // the height the frame should show
  bool cutout = false;  // the cube casts through the cut-out shadow program

  // The floor and the 2 m cube under one shadow-casting light; a static cube goes through the
  // static shadow cache.
  void build(b32 static_cube) {
    build_floor();
    cube_at.scale[0] = cube_at.scale[1] = cube_at.scale[2] = 2.0f;
    cube = instance(cube_submesh(), "cube", cube_at, 1, static_cube);
  }
  void build_floor() {
    RendererDirectionalLight l = {};
    memcpy(l.direction, k_light, 12);
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 1.0f;
    l.cast_shadows = 1;
    renderer_set_directional_lights(r, &l, 1);
    RendererSceneSettings scene = {};
    renderer_set_scene_settings(r, &scene);
    renderer_set_exposure_ev100(r, 0.0f);
    instance(floor_submesh(16.0f), "floor", at(0, 0, 0), 0);
    cam = camera_at(0, 0);
  }
  static Camera camera_at(f32 dx, f32 dz) {
    CameraDesc cd = {{dx, 4, 6 + dz}, {0.5f + dx, 0, 0.5f + dz}};
    cd.fov = 60;
    Camera c = camera_init(&cd);
    camera_update_matrices(&c, W, H);
    return c;
  }
  // The 2 m cube standing on the floor (x, z in [-1, 1], y in [0, 2]) as a submesh of its own.
  static cook::CookSubmesh standing_cube() {
    cook::CookSubmesh sub = cube_submesh();
    for (u32 i = 0; i < sub.vertex_count; i++) {
      f32* p = &sub.positions[i * 3];
      p[0] *= 2.0f, p[1] = p[1] * 2.0f + 1.0f, p[2] *= 2.0f;
    }
    return sub;
  }
  // The cube's one joint posed by `m` (three rows), in each palette copy the renderer keeps.
  void pose(const f32 m[12]) {
    const i32 palette = renderer_get_model_instance(r, cube)->palette;
    ASSERT_GE(palette, 0);
    for (u32 c = 0; c < (renderer_needs_velocity(r) ? 2u : 1u); c++)
      gpu_stream_buffer_write(renderer_bone_palette(r), (u32)palette + c * renderer_palette_copy_stride(r), m, 1);
  }
  // The mesh cooked into a model (with `joints` joints) and placed at the origin casting shadows,
  // drawn with `material`; it becomes the scene's cube.
  void place_cube(cook::CookMesh mesh, u32 joints, u64 material) {
    const std::string path = mesh.name + ".glb";
    u64 asset = rtest::ready_entry(assets, ctx.temp_arenas[0], path.c_str(), "ModelBlobAsset", &blobs,
                                   cook::cook_model_blob({mesh}, joints));
    u64 model = renderer_upload_model(r, assets, asset);
    ASSERT_NE(model, 0u);
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform = at(0, 0, 0);
    md.casts_shadow = 1;
    cube = model_instantiate(r, &md);
    ASSERT_NE(cube, 0u);
    if (material) model_instance_set_material(r, cube, material);
  }
  // The standing cube with one morph target that lowers its top by 1 m, skinned to one joint when
  // asked; placed with `material` (0: the mesh's default) and weight 1 in both copies the renderer
  // keeps.
  void place_lowering_cube(b32 skinned, u64 material) {
    cook::CookSubmesh sub = standing_cube();  // the rest shape
    if (skinned) skin_to_one_joint(&sub);
    const f32 down[3] = {0.0f, -1.0f, 0.0f};
    place_cube(one_target_mesh(skinned ? "skinned_morphing_cube" : "morphing_cube", std::move(sub), down,
                               [](const f32* p) { return p[1] >= 1.0f; }),
               skinned ? 1 : 0, material);
    if (HasFatalFailure()) return;
    const InstanceMeshTable* table = &renderer_get_model_instance(r, cube)->lods[0].meshes[0];
    ASSERT_NE(table->morph_weights >> 32, 0u);
    ASSERT_EQ(table->morph_target_count, 1u);
    const f32 one = 1.0f;
    for (u32 c = 0; c < 2; c++)
      gpu_stream_buffer_write(&renderer_blendshapes(r)->weights, table->weights_offset + c * renderer_blendshapes(r)->weights_total, &one, 1);
    if (skinned) {
      const f32 identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
      pose(identity);
    }
    cube_top = 1.0f;
  }
  // That cube on the floor, drawn and checked (the lowered box's shadow and outline).
  void lowering_cube_frame(b32 skinned, u64 material, const char* png) {
    build_floor();
    place_lowering_cube(skinned, material);
    if (HasFatalFailure()) return;
    draw_settled_frame(r, &cam);
    check_picture(png, 200);
  }
  void frame(const Camera& c) {
    RendererBeginFrameDesc f = {};
    f.camera = &c;
    gpu_begin_frame();
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }

  // The floor's pixels against per-pixel ray casting toward the light, and the lit floor's level.
  void check_picture(const char* png, u32 min_shadowed = 500) {
    ASSERT_GT(renderer_shadows_feature(r)->input.cascade_count, 0u);
    std::vector<u32> px(W * H);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            px.data(), px.size() * 4));
    std::vector<u32> cls(W * H);
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) cls[y * W + x] = analytic_class(cam, k_light, x, y, cube_top, cutout);
    // The lit floor: N·L × intensity × exposure ÷ π, exposure 1 ÷ 1.2 at EV100 0.
    const f64 lit = (1.0 / k_n) * (1.0 / 1.2) / M_PI;
    u32 counted = 0, wrong = 0, shadowed = 0, lit_count = 0, top = 0, top_dark = 0, front = 0, front_lit = 0;
    f64 lit_sum = 0;
    for (u32 y = 2; y + 2 < H; y++)
      for (u32 x = 2; x + 2 < W; x++) {
        u32 c = cls[y * W + x];
        if (!c) continue;
        bool band = false;  // two pixels from a shadow edge or the cube's outline
        for (u32 j = y - 2; j <= y + 2 && !band; j++)
          for (u32 i = x - 2; i <= x + 2; i++)
            if (cls[j * W + i] != c) band = true;
        if (band) continue;
        f32 rgb[3];
        decode_r11g11b10(px[y * W + x], rgb);
        bool dark = rgb[0] < 0.5 * lit;
        if (c == 3) {
          top++;
          top_dark += dark;
          continue;
        }
        if (c == 4) {  // the lit pass drew the box the frame should show
          front++;
          front_lit += !dark;
          continue;
        }
        counted++;
        if (c == 2) shadowed++;
        if (dark != (c == 2)) wrong++;
        if (c == 1) lit_sum += rgb[0], lit_count++;
      }
    ASSERT_GT(counted, 10000u);
    ASSERT_GT(shadowed, min_shadowed);
    EXPECT_LE(wrong, counted / 100) << wrong << " of " << counted << " floor pixels";
    ASSERT_GT(top, 100u);
    EXPECT_LE(top_dark, top / 100) << top_dark << " of " << top << " pixels of the cube's top";
    ASSERT_GT(front, 100u);
    EXPECT_LE(front_lit, front / 100) << front_lit << " of " << front << " pixels of the cube's front";
    ASSERT_GT(lit_count, 0u);
    EXPECT_NEAR(lit_sum / lit_count, lit, 0.02 * lit);

    if (getenv("QN_SAVE_FRAMES")) {
      std::vector<u32> out(W * H);
      ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, 0, out.data(), out.size() * 4));
      save_png(png, W, H, (const u8*)out.data());
    }
  }
};

TEST_F(CubeScene, TheCubesShadowFallsWhereTheLightIsBlocked) {
  build(0);
  draw_settled_frame(r, &cam);
  check_picture("shadow_scene.png");
}

// At LOW (two cascades of the game's 768 texels, the hard filter, no soft shadows) the cube's
// shadow falls where it does at ULTRA.
TEST_F(CubeScene, AtLowTheCubesShadowFallsWhereTheLightIsBlocked) {
  renderer_set_quality(r, RENDERER_QUALITY_LOW, 0);
  renderer_shadows_set_atlas_size(r, 768);
  build(0);
  draw_settled_frame(r, &cam);
  const ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_EQ(s->renderer_frame.cascade_count, 2u);
  ASSERT_EQ(s->cascades.tile_size, 768u);
  check_picture("shadow_scene_low.png");
}

// Cascade 0 reaching 5.5 m of a 20 m shadow range holds the moving cube in its inner part, so the
// cube is left out of cascade 1; its shadow on the floor lies mostly beyond 5.5 m, where the view
// depth alone would look it up in cascade 1.
TEST_F(CubeScene, ACasterLeftOutOfTheCoarserCascadeStillShadowsThePointsPastTheFinerOnesSplit) {
  build(0);
  RendererSceneSettings scene = {};
  scene.shadow_cascade_count = 2;
  scene.shadow_cascade_splits[0] = 0.275f;
  scene.max_shadow_distance = 20.0f;
  renderer_set_scene_settings(r, &scene);
  draw_settled_frame(r, &cam);
  const RendererShadowFrame& f = renderer_shadows_feature(r)->renderer_frame;
  ASSERT_EQ(f.cascade_count, 2u);
  const f32 box[6] = {-1, 0, -1, 1, 2, 1};
  const u32 mask = renderer_shadow_cascade_mask(&f, box);
  ASSERT_EQ(mask, 3u);
  ASSERT_EQ(renderer_shadow_skip_cascades(&f, mask, box), 1u) << "the cube is drawn into cascade 0 only";
  u32 past = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      if (analytic_class(cam, k_light, x, y, cube_top, false) != 2) continue;
      f32 d[3];
      pixel_ray(cam, W, H, x, y, d);
      const f32 t = -cam.pos[1] / d[1];
      const f32 depth = -(cam.view[2] * (cam.pos[0] + d[0] * t) + cam.view[6] * 0.0f +
                          cam.view[10] * (cam.pos[2] + d[2] * t) + cam.view[14]);
      past += depth > 5.5f;
    }
  ASSERT_GT(past, 500u) << "floor pixels in the shadow past cascade 0's split";
  check_picture("shadow_skipped.png");
}

// A caster nearer the light than a cascade's depth range still shadows what lies under it: the
// standard casters are pressed onto the range's near end rather than clipped. The cube hangs 60 m
// up the light from the floor's middle; cascade 0 reaches 8 m and its depth range 4 radii (about
// 41 m) up the light, so only its culling volume (which reaches past the maximum distance) holds it.
// Floor pixels away from a class edge (2 pixels on every side): classify(x, y) gives 0 off the
// floor, 1 lit, 2 in the shadow; a pixel is wrong when its red is under half of `lit` and it is
// not in the shadow, or the other way round.
template <typename Classify>
void count_floor_shadow(const std::vector<u32>& px, f64 lit, Classify classify, u32* counted, u32* shadowed, u32* wrong) {
  for (u32 y = 2; y + 2 < H; y++)
    for (u32 x = 2; x + 2 < W; x++) {
      const u32 c = classify(x, y);
      bool band = !c;
      for (u32 j = y - 2; j <= y + 2 && !band; j++)
        for (u32 i = x - 2; i <= x + 2 && !band; i++) band = classify(i, j) != c;
      if (band) continue;
      f32 rgb[3];
      decode_r11g11b10(px[y * W + x], rgb);
      (*counted)++;
      *shadowed += c == 2;
      *wrong += (rgb[0] < 0.5 * lit) != (c == 2);
    }
}

TEST_F(CubeScene, ACasterUpTheLightPastTheCascadesDepthRangeStillCastsItsShadow) {
  build_floor();
  RendererSceneSettings scene = {};
  scene.shadow_cascade_count = 2;
  scene.shadow_cascade_splits[0] = 0.04f;
  scene.max_shadow_distance = 200.0f;
  renderer_set_scene_settings(r, &scene);
  const f32 up = 60.0f;
  const f32 lift[3] = {-k_light[0] * up, -k_light[1] * up, -k_light[2] * up};
  InstanceTransform t = at(lift[0], 1 + lift[1], lift[2]);
  t.scale[0] = t.scale[1] = t.scale[2] = 2.0f;
  cube = instance(cube_submesh(), "cube", t, 1, 0);
  draw_settled_frame(r, &cam);
  const ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_EQ(s->renderer_frame.cascade_count, 2u);
  ASSERT_LT(s->frame.cascades[0].radius * 4.0f, up - 3.0f) << "the cube lies past cascade 0's depth range";
  std::vector<u32> px(W * H);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                          px.data(), px.size() * 4));
  const f32 lo[3] = {lift[0] - 1, lift[1], lift[2] - 1}, hi[3] = {lift[0] + 1, lift[1] + 2, lift[2] + 1};
  const f32 to_light[3] = {-k_light[0], -k_light[1], -k_light[2]};
  // Each floor pixel: whether the ray toward the light meets the hanging cube (2) or not (1).
  std::vector<u32> cls(W * H, 0);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      f32 d[3];
      pixel_ray(cam, W, H, x, y, d);
      if (d[1] >= 0.0f) continue;
      const f32 t0 = -cam.pos[1] / d[1];
      const f32 hit[3] = {cam.pos[0] + d[0] * t0, 0.0f, cam.pos[2] + d[2] * t0};
      if (fabsf(hit[0]) > 8.0f || fabsf(hit[2]) > 8.0f) continue;
      cls[y * W + x] = caster_blocks(hit, to_light, lo, hi, false) ? 2 : 1;
    }
  const f64 lit = (1.0 / k_n) * (1.0 / 1.2) / M_PI;
  u32 shadowed = 0, counted = 0, wrong = 0;
  count_floor_shadow(px, lit, [&](u32 x, u32 y) { return cls[y * W + x]; }, &counted, &shadowed, &wrong);
  ASSERT_GT(shadowed, 500u);
  EXPECT_LE(wrong, counted / 100) << wrong << " of " << counted << " floor pixels (" << shadowed << " in the shadow)";
}

// The developer switch "shadows=0" lights the whole floor (the lit program sees no cascades, not
// the atlas of the last frame drawn) and "shadows=1" brings the cube's shadow back.
TEST_F(CubeScene, TheShadowsSwitchTakesTheShadowAwayAndBack) {
  build(0);
  draw_settled_frame(r, &cam);
  check_picture("shadow_scene.png");
  renderer_rperf(r, "shadows=0");
  frame(cam);
  frame(cam);
  EXPECT_EQ(renderer_shadows_feature(r)->input.cascade_count, 0u);
  const rtest::NamedBlock b = rtest::named_block(r, "_QnShadowInput");
  ASSERT_TRUE(b && b.size >= sizeof(QnShadowInputBlock));
  EXPECT_EQ(((const QnShadowInputBlock*)b.data)->cascade_count, 0u);
  std::vector<u32> px(W * H);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                          px.data(), px.size() * 4));
  const f64 lit = (1.0 / k_n) * (1.0 / 1.2) / M_PI;
  u32 under = 0, dark = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      if (analytic_class(cam, k_light, x, y, cube_top, false) != 2) continue;
      f32 rgb[3];
      decode_r11g11b10(px[y * W + x], rgb);
      under++;
      dark += fabs(rgb[0] - lit) > 0.05 * lit;
    }
  ASSERT_GT(under, 500u);
  EXPECT_EQ(dark, 0u) << dark << " of " << under << " floor pixels under the cube are not lit with shadows off";
  renderer_rperf(r, "shadows=1");
  frame(cam);
  frame(cam);
  check_picture("shadow_scene.png");
}

// At ULTRA every cascade but the first is kept in the static cache: a still view draws the static
// cube into the cache once and then only restores it; a moved view or a moved cube redraws it.
TEST_F(CubeScene, TheStaticCacheDrawsStaticCastersOnceAndAgainWhenTheyOrTheViewMove) {
  build(1);
  draw_settled_frame(r, &cam);
  const RendererFrameStats& st = *renderer_get_stats(r);
  frame(cam);
  EXPECT_EQ(st.shadow_triangles_cached, 0u) << "a still view redraws no cached cascade";
  check_picture("shadow_scene_cached.png");
  ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_EQ(s->cache.mask, 0xEu);
  // Moving the view past a quarter of cascade 1's split re-centres it: one refresh.
  const f32 step = 0.3f * s->cascades.splits[1];
  cam = camera_at(0, step);
  frame(cam);
  EXPECT_GT(st.shadow_triangles_cached, 0u);
  EXPECT_EQ(st.shadow_triangles_cached % 12, 0u);
  frame(cam);
  frame(cam);
  EXPECT_EQ(st.shadow_triangles_cached, 0u);
  // A static caster moved: the cascades holding it are redrawn, one a frame.
  cube_at.position[0] = 0.5f;
  model_instance_set_transform(r, cube, &cube_at);
  frame(cam);
  EXPECT_GT(st.shadow_triangles_cached, 0u);
  for (u32 i = 0; i < 4; i++) frame(cam);
  EXPECT_EQ(st.shadow_triangles_cached, 0u);
}

// The game keeps every cascade in the static cache (a mask past four bits keeps the four): the
// first cascade too is restored from the cache, and a dynamic or a static cube's shadow still
// falls where the light is blocked, also after the view has moved.
void every_cascade_cached(CubeScene* t, b32 static_cube) {
  t->build(static_cube);
  renderer_shadows_set_cached_cascades(t->r, 0x1F);
  ShadowsFeature* s = renderer_shadows_feature(t->r);
  ASSERT_EQ(s->cache.mask, 0xFu);
  ASSERT_EQ(s->cascades.cached_mask, 0xFu);
  draw_settled_frame(t->r, &t->cam);
  t->check_picture("shadow_all_cached.png");
  t->cam = CubeScene::camera_at(0.4f, 0.3f);
  for (u32 i = 0; i < 3; i++) t->frame(t->cam);
  t->check_picture("shadow_all_cached_moved.png");
}

TEST_F(CubeScene, WithEveryCascadeCachedADynamicCastersShadowStillFalls) { every_cascade_cached(this, 0); }
TEST_F(CubeScene, WithEveryCascadeCachedAStaticCastersShadowStillFalls) { every_cascade_cached(this, 1); }

// The live atlas read back as depths (D16 or D32), row by row; empty when it cannot be read.
std::vector<f32> atlas_depths(const ShadowsFeature* s) {
  const u32 side = s->cascades.tile_size * s->cascades.tiles_x;
  const b32 wide = s->cascades.depth_format == GPU_DEPTH_FORMAT_D32_FLOAT;
  EXPECT_TRUE(wide || s->cascades.depth_format == GPU_DEPTH_FORMAT_D16_UNORM);
  std::vector<u8> raw((size_t)side * side * (wide ? 4 : 2));
  if (!gpu_debug_read_back_texture(gpu_get_render_target_depth(s->cascades.atlas), 0, 0, raw.data(), raw.size()))
    return {};
  std::vector<f32> out((size_t)side * side);
  for (size_t i = 0; i < out.size(); i++) {
    if (wide) {
      memcpy(&out[i], &raw[i * 4], 4);
    } else {
      u16 v;
      memcpy(&v, &raw[i * 2], 2);
      out[i] = v / 65535.0f;
    }
  }
  return out;
}

// A skinned caster is cast as posed: the 2 m cube, skinned to one joint whose palette matrix
// halves its height, casts the shadow of the 1 m box the frame shows (the skinned caster program
// reads the skinned vertex layout and the palette; the static one would read neither).
TEST_F(CubeScene, ASkinnedCastersShadowFollowsItsPose) {
  build_floor();
  cook::CookSubmesh sub = standing_cube();  // the rest pose
  skin_to_one_joint(&sub);
  cook::CookMesh mesh;
  mesh.name = "skinned_cube";
  mesh.submeshes.push_back(std::move(sub));
  place_cube(mesh, 1, renderer_default_material(r, 1));
  if (HasFatalFailure()) return;
  // The pose: y halved about the floor.
  const f32 squash[12] = {1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0};
  pose(squash);
  if (HasFatalFailure()) return;
  cube_top = 1.0f;
  draw_settled_frame(r, &cam);
  check_picture("shadow_skinned.png", 200);
}

// A mesh with morph targets casts the shape its weights make: the 2 m cube whose target lowers
// its top by 1 m, at weight 1, casts the shadow of the 1 m box the lit pass draws (the caster
// programs move the vertex by the draw's targets as the lit blendshape program does); drawn by the
// default blendshape material.
TEST_F(CubeScene, ABlendshapeCastersShadowFollowsItsWeights) {
  lowering_cube_frame(0, renderer_default_material(r, 2), "shadow_blendshape.png");
}

// A morph mesh without a material of its own draws through a default that applies its targets, so
// the lit pass shows the deformed 1 m box that casts the shadow, not the 2 m rest shape; also when
// the mesh is skinned (the skinned default applies the targets before its bones).
TEST_F(CubeScene, AMorphMeshWithoutItsOwnMaterialDrawsDeformed) { lowering_cube_frame(0, 0, "morph_default.png"); }

TEST_F(CubeScene, ASkinnedMorphMeshWithoutItsOwnMaterialDrawsDeformed) {
  lowering_cube_frame(1, 0, "morph_default_skinned.png");
}

// A skinned mesh with targets is deformed by its targets first, then posed by its bones: the 2 m
// cube lowered to 1 m by its target at weight 1, with its joint halving y about the floor, stands
// 0.5 m high in the lit pass and in its shadow (bones first would flatten it to nothing, the
// targets alone leave 1 m, the pose alone 1 m). Drawn by the mesh's default and by the skinned
// material set on it.
void posed_morph_frame(CubeScene* t, u64 material, const char* png) {
  t->build_floor();
  t->place_lowering_cube(1, material);
  if (t->HasFatalFailure()) return;
  const f32 squash[12] = {1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0};
  t->pose(squash);
  if (t->HasFatalFailure()) return;
  t->cube_top = 0.5f;
  draw_settled_frame(t->r, &t->cam);
  t->check_picture(png, 20);  // a 0.5 m box casts a short shadow
}

TEST_F(CubeScene, ASkinnedMorphMeshFollowsItsTargetsThenItsBones) { posed_morph_frame(this, 0, "morph_posed.png"); }

TEST_F(CubeScene, ASkinnedMorphMeshFollowsItsTargetsThenItsBonesWithTheSkinnedMaterial) {
  posed_morph_frame(this, renderer_default_material(r, 1), "morph_posed_skinned.png");
}

// A material with a shadow program of its own casts with it: the cube's material lights it with
// the standard program but casts through an alpha test of its "albedo" (opaque on a quarter of
// each face), so the floor shows the shadow of the opaque strips while the frame shows the whole
// cube; the standard caster would cast the whole cube's shadow.
// A single-sided 2 m square floating 1.5 m over the floor, facing up into the light: the standard
// caster draws only faces turned toward the light for a material that culls back faces, so the
// square must still cast; mirrored (its winding turned over, the caster keeps the template's), it
// casts from both faces. The floor's pixels are checked against ray casting toward the light.
TEST_F(CubeScene, ASingleSidedSquareCastsFacingTheLightAndMirrored) {
  constexpr f32 k_height = 1.5f;
  build_floor();
  InstanceTransform t = at(0, k_height, 0);
  const u64 square = instance(floor_submesh(2.0f), "square", t, 1);
  for (b32 mirrored : {0, 1}) {
    t.scale[0] = mirrored ? -1.0f : 1.0f;
    model_instance_set_transform(r, square, &t);
    draw_settled_frame(r, &cam);
    std::vector<u32> px(W * H);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            px.data(), px.size() * 4));
    // 0: not the open floor, 1: lit floor, 2: floor under the square's shadow.
    auto classify = [&](u32 x, u32 y) -> u32 {
      f32 d[3];
      pixel_ray(cam, W, H, x, y, d);
      if (d[1] >= 0.0f) return 0;
      const f32 ts = (k_height - cam.pos[1]) / d[1];  // where the view ray crosses the square's plane
      if (fabsf(cam.pos[0] + d[0] * ts) <= 1.0f && fabsf(cam.pos[2] + d[2] * ts) <= 1.0f) return 0;
      const f32 tf = -cam.pos[1] / d[1];
      const f32 p[3] = {cam.pos[0] + d[0] * tf, 0.0f, cam.pos[2] + d[2] * tf};
      if (fabsf(p[0]) > 8.0f || fabsf(p[2]) > 8.0f) return 0;
      const f32 tl = k_height / -k_light[1];  // toward the light up to the square's plane
      const f32 q[2] = {p[0] - k_light[0] * tl, p[2] - k_light[2] * tl};
      return fabsf(q[0]) <= 1.0f && fabsf(q[1]) <= 1.0f ? 2u : 1u;
    };
    const f64 lit = (1.0 / k_n) * (1.0 / 1.2) / M_PI;
    u32 counted = 0, shadowed = 0, wrong = 0;
    count_floor_shadow(px, lit, classify, &counted, &shadowed, &wrong);
    ASSERT_GT(counted, 10000u) << mirrored;
    ASSERT_GT(shadowed, 300u) << mirrored;
    EXPECT_LE(wrong, counted / 100) << wrong << " of " << counted << " floor pixels, mirrored " << mirrored;
  }
}

TEST_F(CubeScene, AMaterialsOwnShadowProgramCastsTheShadow) {
  build(0);
  Allocator a;
  arena_allocator(&a, ctx.temp_arenas[0]);
  auto entry = [&](const char* path, const char* type, std::vector<u8> blob) {
    return ready_entry(assets, ctx.temp_arenas[0], path, type, &blobs, std::move(blob));
  };
  const u8* lit = (const u8*)renderer_standard_variant(0);
  u32 shader_size = 0;
  const u8* shader_bytes = (const u8*)renderer_standard_material_shader(&shader_size);
  const u64 lit_variant = entry(renderer_shader_variant_path("standard_static", 0, &a), "ShaderVariantBlobAsset",
                                std::vector<u8>(lit, lit + renderer_standard_variant_size(0)));
  const u64 shader = entry("cooked/shaders/standard_material.qna", "MaterialShaderBlobAsset",
                           std::vector<u8>(shader_bytes, shader_bytes + shader_size));
  // The shadow program: the standard caster's vertex stage with the alpha-tested fragment stage.
  u32 n = 0;
  const u8* vs = blob_array<u8>(&renderer_shadow_caster_variant(0)->vs_bytecode, "u8", &n);
  std::vector<u32> vs_words(n / 4);
  memcpy(vs_words.data(), vs, n);
  std::ifstream file(QN_TEST_PROBE_DIR "/cutout_caster.frag.spv", std::ios::binary);
  const std::vector<u8> fs((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(fs.empty());
  std::vector<u32> fs_words(fs.size() / 4);
  memcpy(fs_words.data(), fs.data(), fs.size());
  std::vector<u8> caster;
  std::string error;
  ASSERT_TRUE(cook::cook_shader_variant_blob(vs_words, fs_words, &caster, &error)) << error;
  const u64 caster_variant = entry("cooked/shaders/cutout_caster_vulkan.qna", "ShaderVariantBlobAsset", caster);

  cook::CookMaterial cm;
  cm.shader_source = "/shaders/standard_static.glsl";
  cm.passes.resize(1);
  cm.passes[0].source = "/shaders/cutout_caster.glsl";
  cm.passes[0].phase = RENDERER_PHASE_SHADOW;
  blobs.push_back(cook::cook_material_blob(cm));
  MaterialBlobAsset* b = (MaterialBlobAsset*)blobs.back().data();
  b->variant_handle = lit_variant;
  b->material_shader_handle = shader;
  MaterialPassBlob* pass = (MaterialPassBlob*)blob_array<MaterialPassBlob>(&b->passes, "MaterialPassBlob", &n);
  ASSERT_EQ(n, 1u);
  pass->variant_handle = caster_variant;
  pass->material_shader_handle = shader;
  const u64 material = renderer_create_material_from_asset(r, assets, b);
  ASSERT_NE(material, 0u);
  ASSERT_GE(material_record_of(r, material)->shadow_pipeline, 0);
  // Texture u below three quarters is transparent (the alpha filtered between texel centres
  // crosses one half at u = 0.75, and at u = 1 where it wraps).
  const u32 texels[4] = {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0xFFFFFFFFu};
  const GpuTexture albedo = gpu_make_texture_from_pixels(4, 1, texels, GPU_TEXTURE_FORMAT_RGBA8);
  ASSERT_NE(albedo.gen, 0u);
  material_set_texture(r, material, "albedo", albedo);
  material_set_color4(r, material, "color", ColorF32{1.0f, 1.0f, 1.0f, 1.0f});
  model_instance_set_material(r, cube, material);
  cutout = true;
  draw_settled_frame(r, &cam);
  check_picture("shadow_cutout.png", 200);
  renderer_shutdown(r);
  r = nullptr;
  gpu_destroy_texture(albedo);
}

// The atlas read back after a frame: each cascade the cube's box reaches holds the cube's
// footprint, found by casting each texel's ray along the light against the cube, within two
// texels of its analytic edge; the other tiles hold nothing.
TEST_F(CubeScene, TheAtlasHoldsEachCasterInItsCascadesTilesOnly) {
  build(0);
  draw_settled_frame(r, &cam);
  ShadowsFeature* s = renderer_shadows_feature(r);
  const RendererShadowFrame* f = renderer_shadow_frame(r);
  ASSERT_TRUE(s && f);
  ASSERT_EQ(f->cascade_count, 4u);
  const u32 side = s->cascades.tile_size * s->cascades.tiles_x;
  const std::vector<f32> depth = atlas_depths(s);
  ASSERT_EQ(depth.size(), (size_t)side * side);
  auto written = [&](u32 x, u32 y) { return depth[(size_t)y * side + x] > 0.0f; };
  const f32 box[6] = {-1, 0, -1, 1, 2, 1};
  u32 mask = renderer_shadow_skip_cascades(f, renderer_shadow_cascade_mask(f, box), box);
  ASSERT_TRUE(mask & 1) << "the cube stands inside the first cascade's reach";
  const f32* lv = f->light_view;
  for (u32 c = 0; c < 4; c++) {
    const f32* vp = f->viewports[c];
    const f32* m = f->caster[c];
    // Light space of a texel centre: invert the caster matrix's x and y (an orthographic window).
    const f32 right[3] = {lv[0], lv[4], lv[8]}, up[3] = {lv[1], lv[5], lv[9]};
    const f32 sx = m[0] * right[0] + m[4] * right[1] + m[8] * right[2];  // clip x per light-space x
    const f32 sy = m[1] * up[0] + m[5] * up[1] + m[9] * up[2];
    const f32 ox = m[12], oy = m[13];
    f32 along[3] = {-lv[2], -lv[6], -lv[10]};  // the light's direction
    auto covered = [&](f32 tx, f32 ty) {
      f32 cx = (tx - vp[0]) / vp[2] * 2 - 1, cy = 1 - (ty - vp[1]) / vp[3] * 2;
      f32 lx = (cx - ox) / sx, ly = (cy - oy) / sy;
      f32 o[3];
      for (u32 k = 0; k < 3; k++) o[k] = right[k] * lx + up[k] * ly - along[k] * 1000.0f;
      return ray_box(o, along, box, box + 3) >= 0.0f;
    };
    u32 inside = 0, wrong = 0;
    for (u32 y = (u32)vp[1]; y < (u32)(vp[1] + vp[3]); y++)
      for (u32 x = (u32)vp[0]; x < (u32)(vp[0] + vp[2]); x++) {
        b32 got = written(x, y);
        if (!((mask >> c) & 1)) {
          wrong += got;
          continue;
        }
        b32 want = covered(x + 0.5f, y + 0.5f);
        inside += want;
        if (got == want) continue;
        // Two texels from the analytic edge either way are not judged.
        b32 near_edge = 0;
        for (i32 dy = -2; dy <= 2 && !near_edge; dy++)
          for (i32 dx = -2; dx <= 2; dx++)
            if (covered(x + 0.5f + dx, y + 0.5f + dy) != want) near_edge = 1;
        wrong += !near_edge;
      }
    EXPECT_EQ(wrong, 0u) << "cascade " << c << " (mask " << mask << ")";
    if ((mask >> c) & 1) {
      EXPECT_GT(inside, 100u) << "cascade " << c;
    }
  }
}

// A feature that draws casters of its own: it fills the tiles of its cascades with one depth
// where its recording's mask has them, and notes what each recording was told.
struct TileCaster {
  GpuPipeline pipeline;
  u32 cascades;
  f32 depth;
  b32 on;
  std::vector<std::vector<i32>> calls;  // cascade, selector, mask, tile size (-1 without a frame)
};

void tile_caster_record(RendererState*, const RendererPhaseContext* ctx, void* user) {
  TileCaster* t = (TileCaster*)user;
  const RendererShadowFrame* f = ctx->shadow_frame;
  t->calls.push_back({ctx->cascade, (i32)ctx->selector, (i32)ctx->mask, f ? (i32)ctx->tile_size : -1});
  if (!t->on || !f) return;
  for (u32 c = 0; c < f->cascade_count; c++) {
    if (!((t->cascades & ctx->mask) >> c & 1)) continue;
    const f32* v = f->viewports[c];
    const GpuViewport vp = {v[0], v[1], v[2], v[3], 0.0f, 1.0f};
    gpu_apply_pipeline(t->pipeline);
    gpu_set_viewports(&vp, 1);
    GpuBindings b = {};
    gpu_apply_bindings(&b);
    const f32 block[4] = {t->depth, 0, 0, 0};
    gpu_apply_uniforms_data(0, block, sizeof block);
    gpu_draw(3, 1);
  }
}

// Features record inside the caster passes: a dynamic one (selector 0) once a frame for every
// cascade, a static one (selector 1) into the cache for the cascades redrawn there and into the
// atlas for the cascade that is not cached; a tile a dynamic feature drew over in a cached cascade
// is brought back whole from the cache the next frame.
TEST_F(CubeScene, FeaturesDrawTheirOwnCastersIntoTheCascadesTheyAreGiven) {
  build_floor();
  ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_TRUE(s);
  std::ifstream file(QN_TEST_PROBE_DIR "/shadow_probe.frag.spv", std::ios::binary);
  const std::vector<u8> code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(code.empty());
  GpuPipelineDesc pd;
  ASSERT_TRUE(probe_pipeline_desc(&pd, "test: tile caster", code, 16));
  pd.color_attachment_count = 0;
  pd.color_write_disabled = 1;
  pd.depth_format = s->cascades.depth_format;
  pd.sample_count = 1;
  const GpuPipeline pipeline = gpu_make_pipeline(&pd);
  ASSERT_EQ(gpu_pipeline_status(pipeline), 1u);
  TileCaster dynamic{pipeline, 0b0100, 0.5f, 1, {}}, stat{pipeline, 0b0011, 0.25f, 1, {}};
  for (TileCaster* t : {&dynamic, &stat}) {
    RendererFeatureDesc fd = {};
    fd.name = t == &stat ? "test_static_caster" : "test_dynamic_caster";
    fd.user_data = t;
    fd.record[RENDERER_PHASE_SHADOW] = tile_caster_record;
    fd.shadow_selector = t == &stat ? 1 : 0;
    ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  }
  draw_settled_frame(r, &cam);
  ASSERT_EQ(s->cache.mask, 0xEu);
  ASSERT_EQ(renderer_shadow_frame(r)->cascade_count, 4u);
  // The static feature filled the cache's cascade 1 while it was redrawn there.
  bool cached_draw = false;
  for (const auto& c : stat.calls) cached_draw |= c[1] == 1 && (c[2] & 0b0010);
  EXPECT_TRUE(cached_draw);

  dynamic.calls.clear(), stat.calls.clear();
  frame(cam);
  const i32 tile = (i32)s->cascades.tile_size;
  EXPECT_EQ(dynamic.calls, (std::vector<std::vector<i32>>{{-1, 0, 0xF, tile}}));
  EXPECT_EQ(stat.calls, (std::vector<std::vector<i32>>{{-1, 1, 0b0001, tile}}));
  const u32 side = s->cascades.tile_size * s->cascades.tiles_x;
  auto centre = [&](const std::vector<f32>& d, u32 c) {
    const f32* v = renderer_shadow_frame(r)->viewports[c];
    return d[(size_t)(v[1] + v[3] / 2) * side + (size_t)(v[0] + v[2] / 2)];
  };
  std::vector<f32> d = atlas_depths(s);
  ASSERT_EQ(d.size(), (size_t)side * side);
  EXPECT_NEAR(centre(d, 0), 0.25f, 1e-4f) << "drawn by the static feature into the atlas";
  EXPECT_NEAR(centre(d, 1), 0.25f, 1e-4f) << "restored from the cache";
  EXPECT_NEAR(centre(d, 2), 0.5f, 1e-4f) << "drawn by the dynamic feature over the restored tile";
  EXPECT_EQ(centre(d, 3), 0.0f);

  dynamic.on = 0;
  frame(cam);
  d = atlas_depths(s);
  ASSERT_EQ(d.size(), (size_t)side * side);
  EXPECT_EQ(centre(d, 2), 0.0f) << "the dynamic feature's tile was not restored from the cache";
  EXPECT_NEAR(centre(d, 1), 0.25f, 1e-4f);
  gpu_destroy_pipeline(pipeline);
}

// A sun with an angular size: the penumbra of a plate's edge on the floor widens with the plate's
// height as the light's size says: on the floor it spans 2 × tan(half angle) × height ÷ (N·L)²,
// and for a round light the 10 %–90 % part of it is 0.687 of that.
struct PenumbraScene : ShadowScene {};

TEST_F(PenumbraScene, SoftShadowsWidenWithTheBlockersDistance) {
  const f32 n = sqrtf(2.0f);
  const f32 light[3] = {1 / n, -1 / n, 0};
  const f32 degrees = 10.0f, tan_half = tanf(degrees * (f32)M_PI / 360.0f);
  RendererDirectionalLight l = {};
  memcpy(l.direction, light, 12);
  l.color[0] = l.color[1] = l.color[2] = 1.0f;
  l.intensity = 1.0f;
  l.cast_shadows = 1;
  l.source_angle_deg = degrees;
  renderer_set_directional_lights(r, &l, 1);
  RendererSceneSettings scene = {};
  const f32 bounds[6] = {-5, 0, -4, 5, 3.2f, 4};
  memcpy(scene.shadow_fit_bounds, bounds, sizeof bounds);
  renderer_set_scene_settings(r, &scene);
  renderer_set_exposure_ev100(r, 0.0f);
  instance(floor_submesh(16.0f), "floor", at(0, 0, 0), 0);
  // A thin plate over x in [-4, 0], z in [-3, 3]: its shadow's edge falls at x = height.
  InstanceTransform plate_at = at(-2, 1, 0);
  plate_at.scale[0] = 4, plate_at.scale[1] = 0.02f, plate_at.scale[2] = 6;
  u64 plate = instance(cube_submesh(), "plate", plate_at, 1);
  const f64 lit = (1.0 / n) * (1.0 / 1.2) / M_PI;
  f64 measured[2] = {};
  const f32 heights[2] = {1.0f, 3.0f};
  for (u32 k = 0; k < 2; k++) {
    const f32 h = heights[k];
    plate_at.position[1] = h;
    model_instance_set_transform(r, plate, &plate_at);
    // Above the edge, a little to the lit side, so the plate hides none of the penumbra.
    CameraDesc cd = {{h + 1.0f, 4.5f, 0.5f}, {h, 0, 0}};
    cd.fov = 60;
    Camera cam = camera_init(&cd);
    camera_update_matrices(&cam, W, H);
    draw_settled_frame(r, &cam);
    ASSERT_EQ(renderer_shadows_feature(r)->input.cascade_count, 1u);
    // The sample pattern turns every frame, so the floor's red is averaged over eight frames: the
    // width measured then does not depend on the frame the compiles happened to end on.
    const u32 frames = 8;
    std::vector<f32> red(W * H, 0.0f);
    std::vector<u32> px(W * H);
    for (u32 f = 0; f < frames; f++) {
      if (f) {
        RendererBeginFrameDesc fd = {};
        fd.camera = &cam;
        draw_finished_frame(r, &fd);
      }
      ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                              px.data(), px.size() * 4));
      for (u32 i = 0; i < W * H; i++) {
        f32 rgb[3];
        decode_r11g11b10(px[i], rgb);
        red[i] += rgb[0] / (f32)frames;
      }
    }
    // The floor's visibility against x across the edge, from the rows near z = 0.
    std::vector<std::pair<f32, f32>> samples;
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        f32 d[3];
        pixel_ray(cam, W, H, x, y, d);
        if (d[1] >= 0.0f) continue;
        f32 t = -cam.pos[1] / d[1];
        f32 hx = cam.pos[0] + d[0] * t, hz = cam.pos[2] + d[2] * t;
        if (fabsf(hz) > 1.0f || fabsf(hx - h) > 1.5f) continue;
        samples.push_back({hx - h, (f32)(red[y * W + x] / lit)});
      }
    ASSERT_GT(samples.size(), 500u);
    std::sort(samples.begin(), samples.end());
    // A running mean over a few samples, scanned from the shadowed side.
    const u32 run = 9;
    f32 x10 = NAN, x90 = NAN;
    for (size_t i = 0; i + run <= samples.size(); i++) {
      f32 sum = 0, at_x = 0;
      for (u32 j = 0; j < run; j++) sum += samples[i + j].second, at_x += samples[i + j].first;
      f32 mean = sum / run;
      if (isnan(x10) && mean >= 0.1f) x10 = at_x / run;
      if (isnan(x90) && mean >= 0.9f) x90 = at_x / run;
    }
    ASSERT_FALSE(isnan(x10) || isnan(x90)) << "height " << h;
    EXPECT_LT(samples.front().second, 0.05f) << "the umbra is dark";
    EXPECT_GT(samples.back().second, 0.95f) << "the lit floor is lit";
    measured[k] = x90 - x10;
    const f64 cos_i = 1.0 / n;  // N·L of the floor
    const f64 expected = 0.687 * 2.0 * tan_half * h / (cos_i * cos_i);
    // The shadow map's texels and the filter add a fixed width of their own, which weighs most at the
    // lower plate: 25 % covers it there (the mean over the turning pattern sits about 22 % above the
    // formula at height 1 and 7 % at height 3).
    EXPECT_NEAR(measured[k], expected, 0.25 * expected) << "height " << h;
    if (getenv("QN_SAVE_FRAMES")) {
      std::vector<u32> out(W * H);
      ASSERT_TRUE(
          gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, 0, out.data(), out.size() * 4));
      save_png(k ? "penumbra_far.png" : "penumbra_near.png", W, H, (const u8*)out.data());
    }
  }
  EXPECT_NEAR(measured[1] / measured[0], 3.0, 0.6);
}

// The shadow's far end: split distances given for four cascades (3, 8, 20 and 48 m, the last the
// maximum distance) with a 120 m roof over the camera, so the floor is in its shadow as far as
// the cascades reach. At LOW two cascades reach 8 m, and the shadow must fade out over the last
// fifth of that (linear in squared depth) instead of ending in a line; at ULTRA the four reach
// 48 m and the floor stays dark well past 8 m.
struct FadeScene : ShadowScene {
  void SetUp() override {
    RendererShadowSettings st = {};
    const f32 splits[4] = {3, 8, 20, 48};
    memcpy(st.split_distances, splits, sizeof splits);
    st.max_distance = 48;
    make_renderer(64, 16, &st);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    r = nullptr;
    if (output.gen) gpu_destroy_render_target(output);
    CookedFrameTest::TearDown();
  }
  // Each floor pixel's view depth and its red as a fraction of the lit floor's, row by row (-1
  // where the pixel shows no floor), and whether the last cascade's window holds it (the kept
  // cascade's window, pinned at the view's position, misses the far corners of a wide view's slice).
  void floor_profile(u32 quality, std::vector<f32>* depth, std::vector<f32>* frac, std::vector<u8>* held) {
    renderer_set_quality(r, quality, 0);
    const f32 to_light[3] = {-0.3f, 1.0f, -0.2f};
    light_from(r, to_light, 1);
    instance(floor_submesh(120.0f), "floor", at(0, 0, 0), 0);
    InstanceTransform roof = at(0, 9.1f, 0);
    roof.scale[0] = roof.scale[2] = 120.0f, roof.scale[1] = 0.2f;
    instance(cube_submesh(), "roof", roof, 1);
    // 4 m up, 35° down: the floor from about 4 m of view depth (the bottom row) to 40 m (the top).
    CameraDesc cd = {{0, 4, 0}, {0, 0, -4.0f / tanf(35.0f * (f32)M_PI / 180.0f)}};
    cd.fov = 60;
    Camera cam = camera_init(&cd);
    camera_update_matrices(&cam, W, H);
    draw_settled_frame(r, &cam);
    std::vector<u32> px(W * H);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            px.data(), px.size() * 4));
    const f64 lit = (1.0 / sqrtf(1.13f)) * (1.0 / 1.2) / M_PI;  // N·L × exposure ÷ π
    const QnShadowInputBlock& in = renderer_shadows_feature(r)->input;
    ASSERT_GT(in.cascade_count, 0u);
    const f32* last = in.caster[in.cascade_count - 1];
    depth->assign(W * H, -1.0f);
    frac->assign(W * H, -1.0f);
    held->assign(W * H, 0);
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        f32 d[3];
        pixel_ray(cam, W, H, x, y, d);
        if (d[1] >= 0.0f) continue;
        const f32 t = -cam.pos[1] / d[1];
        const f32 hit[3] = {cam.pos[0] + d[0] * t, 0.0f, cam.pos[2] + d[2] * t};
        const f32 cx = last[0] * hit[0] + last[4] * hit[1] + last[8] * hit[2] + last[12];
        const f32 cy = last[1] * hit[0] + last[5] * hit[1] + last[9] * hit[2] + last[13];
        (*held)[y * W + x] = fabsf(cx) < 0.98f && fabsf(cy) < 0.98f;
        f32 rgb[3];
        decode_r11g11b10(px[y * W + x], rgb);
        (*depth)[y * W + x] = -(cam.view[2] * hit[0] + cam.view[6] * hit[1] + cam.view[10] * hit[2] + cam.view[14]);
        (*frac)[y * W + x] = (f32)(rgb[0] / lit);
      }
    if (getenv("QN_SAVE_FRAMES")) {
      std::vector<u32> out(W * H);
      ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, 0, out.data(), out.size() * 4));
      save_png(quality == RENDERER_QUALITY_LOW ? "shadow_fade_low.png" : "shadow_fade_ultra.png", W, H,
               (const u8*)out.data());
    }
  }
};

TEST_F(FadeScene, AtLowTheShadowFadesOutWhereItsTwoCascadesEnd) {
  std::vector<f32> depth, frac;
  std::vector<u8> held;
  floor_profile(RENDERER_QUALITY_LOW, &depth, &frac, &held);
  if (HasFatalFailure()) return;
  const ShadowsFeature* s = renderer_shadows_feature(r);
  ASSERT_EQ(s->input.cascade_count, 2u);
  ASSERT_EQ(s->input.splits[1], 8.0f);
  const f32 f = 8.0f, h = 0.8f * f;
  u32 dark = 0, dark_wrong = 0, lit = 0, lit_wrong = 0, ramp = 0, ramp_wrong = 0, midway = 0;
  for (u32 i = 0; i < W * H; i++) {
    const f32 z = depth[i], v = frac[i];
    if (z < 0.0f || (z < f && !held[i])) continue;
    if (z < h - 0.3f) {
      dark++, dark_wrong += v > 0.05f;
    } else if (z > f + 0.3f) {
      lit++, lit_wrong += fabsf(v - 1.0f) > 0.03f;
    } else if (z > h + 0.1f && z < f - 0.1f) {
      const f32 expected = (z * z - h * h) / (f * f - h * h);
      ramp++, ramp_wrong += fabsf(v - expected) > 0.1f;
      midway += v > 0.2f && v < 0.8f;
    }
  }
  ASSERT_GT(dark, 2000u);
  ASSERT_GT(lit, 10000u);
  ASSERT_GT(ramp, 2000u);
  EXPECT_LE(dark_wrong, dark / 100) << dark_wrong << " of " << dark << " floor pixels short of the fade are not dark";
  EXPECT_LE(lit_wrong, lit / 100) << lit_wrong << " of " << lit << " floor pixels past the cascades are not lit";
  EXPECT_LE(ramp_wrong, ramp / 50) << ramp_wrong << " of " << ramp << " floor pixels in the fade miss its ramp";
  EXPECT_GT(midway, ramp / 3) << "floor pixels half faded";
  // Down each column, from the far floor to the near, the floor darkens by small steps only.
  auto near_fade = [&](u32 i) { return depth[i] > h - 1.0f && depth[i] < f + 1.0f && (held[i] || depth[i] > f); };
  f32 worst = 0.0f;
  u32 pairs = 0;
  for (u32 x = 0; x < W; x++)
    for (u32 y = 1; y < H; y++) {
      const u32 a = (y - 1) * W + x, b = y * W + x;
      if (!near_fade(a) || !near_fade(b)) continue;
      pairs++;
      worst = fmaxf(worst, fabsf(frac[a] - frac[b]));
    }
  ASSERT_GT(pairs, 2000u);
  EXPECT_LT(worst, 0.25f) << "the largest step between neighbouring rows";
}

TEST_F(FadeScene, AtUltraTheFourCascadesShadowTheFloorPastTheSecondsSplit) {
  std::vector<f32> depth, frac;
  std::vector<u8> held;
  floor_profile(RENDERER_QUALITY_ULTRA, &depth, &frac, &held);
  if (HasFatalFailure()) return;
  ASSERT_EQ(renderer_shadows_feature(r)->input.cascade_count, 4u);
  u32 counted = 0, wrong = 0;
  for (u32 i = 0; i < W * H; i++) {
    if (depth[i] < 4.0f || depth[i] > 30.0f) continue;
    counted++, wrong += frac[i] > 0.05f;
  }
  ASSERT_GT(counted, 10000u);
  EXPECT_LE(wrong, counted / 100) << wrong << " of " << counted << " floor pixels between 4 and 30 m are not dark";
}

}  // namespace test_shadow_scene
