// The standard material's texture and emission properties drawn on lavapipe: the unit cube's front
// face (uv = (x + 0.5, y + 0.5)) seen head-on, lit by one white directional light. An "albedo"
// texture multiplies the lit colour texel by texel, a "normal_map" bends the Lambert term as its
// decoded normal says, and "emission_color" times "emission_intensity" adds to the lit colour.
// Decals projected onto the face lay their colour, ORM and normal images over it (the surface
// oracle's answer for the mixed roughness, metallic and normal).
// Set QN_SAVE_FRAMES=1 to write standard_textures_*.png for a person to look at.
#include <math.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/decals.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/sky_atmosphere.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "renderer_test_util.h"
#include "surface_oracle.h"
#include "test_shapes.h"

namespace standard_textures_tests {

using namespace rtest;
using namespace frame_check;

constexpr u32 W = 160, H = 96;

struct StandardTextures : CookedFrameTest {
  u64 material = 0, model = 0;
  std::vector<GpuTexture> textures;
  Camera cam = {};

  void SetUp() override {
    GpuTest::SetUp();
    start_renderer(W, H);
    if (!r) return;
    // A handle of its own on the standard static material, drawn on the cube.
    material = renderer_clone_material(r, renderer_default_material(r, 0));
    ASSERT_NE(material, 0u);
    cook::CookMesh mesh;
    mesh.name = "cube";
    mesh.submeshes.push_back(cube_submesh());
    model = renderer_upload_model(r, assets, ready_entry(assets, ctx.temp_arenas[0], "cube.glb", "ModelBlobAsset",
                                                         &blobs, cook::cook_model_blob({mesh})));
    ASSERT_NE(model, 0u);
    cube_at(0, material);
    cam = front_camera(W, H);
  }
  // The cube placed with its centre at (x, 0, 0), drawn with `m`.
  void cube_at(f32 x, u64 m) {
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform = at(x, 0, 0);
    u64 i = model_instantiate(r, &md);
    ASSERT_NE(i, 0u);
    model_instance_set_material(r, i, m);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    r = nullptr;
    for (GpuTexture t : textures) gpu_destroy_texture(t);
    gpu_destroy_render_target(output);
    CookedFrameTest::TearDown();
  }
  GpuTexture texture(u32 w, u32 h, const std::vector<u32>& texels) {
    GpuTexture t = gpu_make_texture_from_pixels(w, h, texels.data(), GPU_TEXTURE_FORMAT_RGBA8);
    EXPECT_NE(t.gen, 0u);
    textures.push_back(t);
    return t;
  }
  // The HDR colour at the face point (x, y) (the face spans -0.5 to 0.5 on both).
  std::array<f32, 3> at_face(const std::vector<u32>& px, f32 x, f32 y, f32 cube_x = 0) {
    const f32 p[3] = {cube_x + x, y, 0.5f};
    f32 screen[2];
    camera_world_to_screen(cam.view_proj, p, (f32)W, (f32)H, screen);
    const u32 sx = (u32)screen[0], sy = (u32)screen[1];
    std::array<f32, 3> c;
    decode_r11g11b10(px[sy * W + sx], c.data());
    return c;
  }
  // One white light from in front and a little above, the undecorated face's colour at its centre
  // in `white`, and the renderer's decal system (null when the face is unlit).
  DecalSystem* decal_scene(const char* save_as, std::array<f32, 3>* white) {
    const f32 to_light[3] = {0.0f, 0.3f, 1.0f};
    light_from(r, to_light);
    *white = at_face(frame(save_as), 0, 0);
    EXPECT_GT((*white)[0], 0.05f);
    return (*white)[0] > 0.05f ? renderer_decal_system(r) : nullptr;
  }
  // The red of the face's centre in a frame drawn with the decal `d` added to `decals`.
  f32 centre_with_decal(DecalSystem* decals, const Decal& d, const char* save_as) {
    const u64 h = decal_system_add(decals, &d);
    EXPECT_NE(h, 0u);
    const f32 red = at_face(frame(save_as), 0, 0)[0];
    if (h) handle_array_remove(&decals->table, h);
    return red;
  }
  // Turns on a flat white ambient light and returns what it adds to the face's centre, whose red
  // was `direct` without it.
  f32 ambient_term(f32 direct, const char* save_as) {
    RendererSceneSettings scene = {};
    scene.ambient = ColorF32{1, 1, 1, 1};
    scene.ambient_intensity = 1.0f;
    renderer_set_scene_settings(r, &scene);
    return at_face(frame(save_as), 0, 0)[0] - direct;
  }
  std::vector<u32> frame(const char* save_as) {
    draw_settled_frame(r, &cam);
    std::vector<u32> px(W * H);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(renderer_main_target(r, 0), 0), 0, 0,
                                            px.data(), px.size() * 4));
    if (getenv("QN_SAVE_FRAMES")) {
      std::vector<u8> hdr8 = hdr_preview(px);
      save_png((std::string("standard_textures_") + save_as + ".png").c_str(), W, H, hdr8.data());
    }
    return px;
  }
};

u32 rgba(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16 | 0xFF000000u; }

// Untextured, every quarter of the face shows the same lit white; with a 16 x 16 texture of four
// 8 x 8 blocks each quarter's centre is its block's texel times that light, channel by channel.
TEST_F(StandardTextures, AlbedoMultipliesTheLitColour) {
  const f32 to_light[3] = {0.0f, 0.3f, 1.0f};
  light_from(r, to_light);
  std::vector<u32> plain = frame("plain");
  const std::array<f32, 3> white = at_face(plain, 0, 0);
  ASSERT_GT(white[0], 0.05f);

  // Blocks by (u, v) quarter: texel rows run with v, which grows with the face's y.
  const u32 blocks[2][2] = {{rgba(255, 128, 64), rgba(64, 255, 128)}, {rgba(128, 64, 255), rgba(255, 255, 255)}};
  std::vector<u32> texels(16 * 16);
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) texels[y * 16 + x] = blocks[y / 8][x / 8];
  material_set_texture(r, material, "albedo", texture(16, 16, texels));
  std::vector<u32> px = frame("albedo");
  for (u32 v = 0; v < 2; v++)
    for (u32 u = 0; u < 2; u++) {
      const f32 x = u ? 0.25f : -0.25f, y = v ? 0.25f : -0.25f;
      EXPECT_NEAR(at_face(plain, x, y)[0], white[0], white[0] / 32) << u << v;
      const std::array<f32, 3> c = at_face(px, x, y);
      for (u32 k = 0; k < 3; k++) {
        const f32 want = white[k] * (f32)((blocks[v][u] >> (8 * k)) & 0xFF) / 255.0f;
        EXPECT_NEAR(c[k], want, white[k] / 24 + 1e-4f) << "quarter " << u << v << " channel " << k;
      }
    }
}

// A uniform normal map texel (r, g) decodes to x = (r - 128) / 127 along growing u (the face's
// +x), y = (g - 128) / 127 along falling v (the face's -y), z rebuilt; the lit face then carries
// N.L of that normal. Each case is checked against the flat default's N.L from the same light.
TEST_F(StandardTextures, NormalMapBendsTheLambertTerm) {
  const f32 d = 76.0f / 127.0f, z = sqrtf(1.0f - d * d);
  const struct {
    u32 red, green;
    f32 to_light[3];
    f32 n_dot_l, flat_n_dot_l;  // of the unit light direction
  } cases[] = {
      {204, 128, {1, 0, 1}, (d + z) / sqrtf(2.0f), 1 / sqrtf(2.0f)},
      {204, 128, {-1, 0, 1}, (z - d) / sqrtf(2.0f), 1 / sqrtf(2.0f)},
      {52, 128, {1, 0, 1}, (z - d) / sqrtf(2.0f), 1 / sqrtf(2.0f)},
      {128, 204, {0, -1, 1}, (d + z) / sqrtf(2.0f), 1 / sqrtf(2.0f)},
      {128, 204, {0, 1, 1}, (z - d) / sqrtf(2.0f), 1 / sqrtf(2.0f)},
      {128, 128, {0.4f, 0.2f, 1}, 0, 0},  // 128 is exactly flat: nothing changes
  };
  for (const auto& c : cases) {
    light_from(r, c.to_light);
    material_set_texture(r, material, "normal_map", renderer_default_texture(r, 0, TEXTURE_DEFAULT_NORMAL));
    const f32 flat = at_face(frame("normal_flat"), 0, 0)[0];
    ASSERT_GT(flat, 0.02f);
    material_set_texture(r, material, "normal_map", texture(4, 4, std::vector<u32>(16, rgba(c.red, c.green, 0))));
    const f32 mapped = at_face(frame("normal_mapped"), 0, 0)[0];
    const f32 want = c.flat_n_dot_l > 0 ? c.n_dot_l / c.flat_n_dot_l : 1.0f;
    EXPECT_NEAR(mapped / flat, want, 0.03f * want) << "texel " << c.red << "," << c.green;
  }
}

// Emission adds emission_color (made linear) times emission_intensity, pre-exposed, to the lit
// colour; a black emission map takes it away again.
TEST_F(StandardTextures, EmissionAddsToTheLitColour) {
  const f32 to_light[3] = {0.2f, 0.0f, 1.0f};
  light_from(r, to_light);
  const std::array<f32, 3> lit = at_face(frame("lit"), 0, 0);
  material_set_color3(r, material, "emission_color", ColorF32{1.0f, 0.5f, 0.0f, 1.0f});
  material_set_float(r, material, "emission_intensity", 0.75f);
  const std::array<f32, 3> glowing = at_face(frame("emission"), 0, 0);
  const f32 pre = renderer_scene_pre_exposure(r);
  const f32 emitted[3] = {1.0f, renderer_srgb_to_linear(0.5f), 0.0f};
  for (u32 k = 0; k < 3; k++) {
    const f32 want = lit[k] + emitted[k] * 0.75f * pre;
    EXPECT_NEAR(glowing[k], want, want / 24 + 1e-4f) << k;
  }
  material_set_texture(r, material, "emission_map", renderer_default_texture(r, 0, TEXTURE_DEFAULT_BLACK));
  const std::array<f32, 3> dark = at_face(frame("emission_black_map"), 0, 0);
  for (u32 k = 0; k < 3; k++) EXPECT_NEAR(dark[k], lit[k], lit[k] / 32 + 1e-4f) << k;
}

// The emission map tints the glow texel by texel, each quarter of the face by its own block, and
// without a glow even a bright map leaves the lit colour alone.
TEST_F(StandardTextures, EmissionMapTintsTheGlowAndShowsNothingWithoutOne) {
  const f32 to_light[3] = {0.2f, 0.0f, 1.0f};
  light_from(r, to_light);
  const std::vector<u32> plain = frame("emission_map_lit");
  const u32 blocks[2][2] = {{rgba(255, 128, 0), rgba(0, 255, 64)}, {rgba(64, 0, 255), rgba(255, 255, 255)}};
  std::vector<u32> texels(16 * 16);
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) texels[y * 16 + x] = blocks[y / 8][x / 8];
  material_set_texture(r, material, "emission_map", texture(16, 16, texels));
  const std::vector<u32> unlit_glow = frame("emission_map_no_glow");
  material_set_color3(r, material, "emission_color", ColorF32{1.0f, 1.0f, 1.0f, 1.0f});
  material_set_float(r, material, "emission_intensity", 0.5f);
  const std::vector<u32> glowing = frame("emission_map_glow");
  const f32 pre = renderer_scene_pre_exposure(r);
  for (u32 v = 0; v < 2; v++)
    for (u32 u = 0; u < 2; u++) {
      const f32 x = u ? 0.25f : -0.25f, y = v ? 0.25f : -0.25f;
      const std::array<f32, 3> lit = at_face(plain, x, y), none = at_face(unlit_glow, x, y), glow = at_face(glowing, x, y);
      for (u32 k = 0; k < 3; k++) {
        EXPECT_NEAR(none[k], lit[k], lit[k] / 32 + 1e-4f) << "quarter " << u << v << " channel " << k;
        const f32 want = lit[k] + 0.5f * pre * (f32)((blocks[v][u] >> (8 * k)) & 0xFF) / 255.0f;
        EXPECT_NEAR(glow[k], want, want / 24 + 1e-4f) << "quarter " << u << v << " channel " << k;
      }
    }
}

// The ORM map's red channel darkens the ambient term alone, by "occlusion_strength" (1 unless set):
// occlusion = mix(1, red, strength); the direct light is left as it was.
TEST_F(StandardTextures, OcclusionMapDarkensTheAmbientTerm) {
  const f32 to_light[3] = {0.3f, 0.2f, 1.0f};
  light_from(r, to_light);
  const f32 direct = at_face(frame("direct"), 0, 0)[0];
  const f32 ambient = ambient_term(direct, "ambient");
  ASSERT_GT(ambient, 0.1f * direct);
  material_set_texture(r, material, "orm_map", texture(4, 4, std::vector<u32>(16, rgba(64, 0, 255))));
  const f32 red = 64.0f / 255.0f;
  for (f32 strength : {1.0f, 0.5f, 0.0f}) {
    if (strength != 1.0f) material_set_float(r, material, "occlusion_strength", strength);
    const f32 want = direct + ambient * (1.0f + strength * (red - 1.0f));
    EXPECT_NEAR(at_face(frame("occlusion"), 0, 0)[0], want, want / 24) << "strength " << strength;
  }
}

// An environment cube lights the standard material in place of the flat ambient term: the cube's
// light times the diffuse intensity on the albedo, plus what the surface mirrors (its lobe
// integrated over the hemisphere, a few percent head-on for a dielectric of smoothness 0.7; the
// lit program's fit of it is within 10 %) times the specular intensity, both through the exposure. A cube of one colour is that colour in
// every direction and at every level of its prefilter, so each part is known exactly. Without the
// cube the flat ambient term is back.
TEST_F(StandardTextures, EnvironmentCubeLightsInPlaceOfTheAmbientTerm) {
  const f32 to_light[3] = {0.0f, 0.0f, 1.0f};
  light_from(r, to_light);
  renderer_set_directional_lights(r, nullptr, 0);
  RendererSceneSettings scene = {};
  scene.ambient = ColorF32{1, 1, 1, 1};
  scene.ambient_intensity = 1.0f;
  renderer_set_scene_settings(r, &scene);
  const std::array<f32, 3> flat = at_face(frame("ambient_flat"), 0, 0);
  ASSERT_GT(flat[0], 0.1f);

  SkyFeature* sky = (SkyFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_sky"));
  ASSERT_TRUE(sky);
  const u8 colour[4] = {64, 128, 192, 255};
  const GpuTexture env = uniform_cube(16, colour);
  textures.push_back(env);
  const f32 exposure = renderer_get_exposure(r);
  material_set_float(r, material, "smoothness", 0.7f);
  const f64 share = surface_oracle::mirrored_share(surface_oracle::surface({1, 1, 1}, 0, 0.3), 1.0)[0];
  struct Case {
    f32 diffuse, specular;
  } cases[] = {{2.0f, 0.0f}, {0.0f, 50.0f}, {1.0f, 25.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "diffuse " << c.diffuse << " specular " << c.specular);
    scene.env_cubemap = env;
    scene.env_intensity = c.diffuse;
    scene.env_specular_override = 1;
    scene.env_specular_intensity = c.specular;
    renderer_set_scene_settings(r, &scene);
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    step_until([&] { return !sky->pending_source.gen && sky->env_index != SKY_NO_ENV; }, [&] { draw_finished_frame(r, &f); },
               "the sky's environment");
    ASSERT_NE(sky->env_index, SKY_NO_ENV);
    const std::array<f32, 3> px = at_face(frame("ambient_environment"), 0, 0);
    for (u32 k = 0; k < 3; k++) {
      const f32 light = colour[k] / 255.0f * exposure;
      const f32 mirrored = light * (f32)share * c.specular;
      const f32 want = light * c.diffuse + mirrored;
      EXPECT_NEAR(px[k], want, want / 32 + mirrored / 10 + 1e-3f) << "channel " << k;
    }
  }
  sky_release_environment_texture(r, env);
  const std::array<f32, 3> back = at_face(frame("ambient_flat_again"), 0, 0);
  for (u32 k = 0; k < 3; k++) EXPECT_NEAR(back[k], flat[k], flat[k] / 64) << "channel " << k;
}

// Under the physical sky the ambient term is the sky's light: its harmonics (made for a sun of unit
// illuminance) turned into the light over the face's hemisphere, times the sun's illuminance and
// the exposure. The sun stands 45 degrees up beside the face, so it adds no direct light, and at
// medium quality the sky is not captured into an environment cube, so nothing is mirrored.
TEST_F(StandardTextures, ThePhysicalSkyLightsTheAmbientTerm) {
  renderer_set_quality(r, RENDERER_QUALITY_MEDIUM, 0);
  renderer_set_exposure_ev100(r, 0.0f);
  RendererDirectionalLight sun = {};
  sun.direction[0] = 0.70710678f;
  sun.direction[1] = -0.70710678f;
  sun.color[0] = sun.color[1] = sun.color[2] = 1.0f;
  sun.intensity = 3.0f;
  renderer_set_directional_lights(r, &sun, 1);
  RendererSceneSettings scene = {};
  scene.ambient = ColorF32{1, 1, 1, 1};
  scene.ambient_intensity = 1.0f;
  renderer_set_scene_settings(r, &scene);
  ASSERT_NE(renderer_atmosphere_add(r, renderer_allocator(r), nullptr), 0u);
  AtmosphereFeature* atmosphere = (AtmosphereFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_atmosphere"));
  ASSERT_TRUE(atmosphere);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  step_until([&] { return atmosphere->module.sh_passes != 0; }, [&] { draw_finished_frame(r, &f); },
             "the atmosphere's first ambient pass");
  ASSERT_GE(atmosphere->module.sh_passes, 1u);
  const std::array<f32, 3> px = at_face(frame("ambient_physical_sky"), 0, 0);
  f32 sh[9 * 4] = {};
  ASSERT_TRUE(read_back_buffer(atmosphere->module.sky_sh, sh, sizeof sh));
  // Towards +z only the constant term, the z term and the z-squared term count.
  const f32 w0 = 0.282095f, w2 = 0.488603f * 2.0f / 3.0f, w6 = 0.315392f * 0.25f * 2.0f;
  const f32 exposure = renderer_get_exposure(r);
  for (u32 k = 0; k < 3; k++) {
    const f32 want = (sh[k] * w0 + sh[2 * 4 + k] * w2 + sh[6 * 4 + k] * w6) * 3.0f * exposure;
    ASSERT_GT(want, 1e-3f) << "channel " << k;
    EXPECT_NEAR(px[k], want, want / 32 + 1e-3f) << "channel " << k;
  }
  EXPECT_GT(px[2], px[0]) << "the sky's light is blue";
}

// A decal box over the middle of the lit face (half size 0.25 on the face, reaching 0.25 in front
// of it and behind it) lays its linear colour over the face's white by its alpha, the light staying
// as it was; outside the box the face is untouched. Of two overlapping decals the one of higher
// priority lies on top, whichever was added first; a decal's emission adds its colour times the
// emission and the exposure.
TEST_F(StandardTextures, DecalsLayTheirColourOverTheSurface) {
  std::array<f32, 3> white;
  DecalSystem* decals = decal_scene("decal_none", &white);
  ASSERT_TRUE(decals);
  auto decal = [](f32 red, f32 green, f32 blue, f32 alpha, u8 priority, u8 layers = 0) {
    Decal d = {};
    d.layers = layers;
    d.position[2] = 0.5f;
    d.rotation[3] = 1.0f;
    d.size[0] = d.size[1] = d.size[2] = 0.5f;
    d.color[0] = red, d.color[1] = green, d.color[2] = blue;  // sRGB: 0, 0.5 or 1
    d.alpha = alpha;
    d.priority = priority;
    d.enabled = 1;
    return d;
  };
  const f32 half = renderer_srgb_to_linear(0.5f);
  struct Case {
    const char* what;
    std::vector<Decal> added;
    f32 want[3];  // times the undecorated face
  } cases[] = {
      {"red", {decal(1, 0, 0, 1, 0)}, {1, 0, 0}},
      {"half-covering green", {decal(0, 1, 0, 0.5f, 0)}, {0.5f, 1, 0.5f}},
      {"blue over red by priority", {decal(0, 0, 1, 1, 7), decal(1, 0, 0, 1, 3)}, {0, 0, 1}},
      {"half grey", {decal(0.5f, 0.5f, 0.5f, 1, 0)}, {half, half, half}},
      // The standard surfaces lie on the first layer; a decal of no layers touches every one.
      {"red on the surface's layer", {decal(1, 0, 0, 1, 0, 1)}, {1, 0, 0}},
      {"red on it and another", {decal(1, 0, 0, 1, 0, 3)}, {1, 0, 0}},
      {"red on another layer leaves it alone", {decal(1, 0, 0, 1, 0, 2)}, {1, 1, 1}},
      {"red on every layer but the surface's leaves it alone", {decal(1, 0, 0, 1, 0, 0xFE)}, {1, 1, 1}},
      {"only the decal of the surface's layer lies over it",
       {decal(0, 0, 1, 1, 7, 0x80), decal(1, 0, 0, 1, 3, 1)}, {1, 0, 0}},
  };
  std::vector<u64> placed;
  auto clear = [&] {
    for (u64 h : placed) handle_array_remove(&decals->table, h);
    placed.clear();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    for (const Decal& d : c.added) {
      placed.push_back(decal_system_add(decals, &d));
      ASSERT_NE(placed.back(), 0u);
    }
    const std::vector<u32> px = frame("decal");
    const std::array<f32, 3> in = at_face(px, 0, 0), corner = at_face(px, 0.4f, 0.4f);
    for (u32 k = 0; k < 3; k++) {
      // The face's own white lobe (about 1 % of its lit white) stays under the decal's colour.
      EXPECT_NEAR(in[k], white[k] * c.want[k], white[k] / 32 + 1e-4f) << "channel " << k;
      EXPECT_NEAR(corner[k], white[k], white[k] / 32) << "outside, channel " << k;
    }
  }
  clear();
  Decal glowing = decal(1, 0.5f, 0, 1, 0);
  glowing.emission_intensity = 2.0f;
  ASSERT_NE(decal_system_add(decals, &glowing), 0u);
  const std::array<f32, 3> glow = at_face(frame("decal_emission"), 0, 0);
  const f32 colour[3] = {1.0f, half, 0.0f};
  for (u32 k = 0; k < 3; k++) {
    const f32 want = white[k] * colour[k] + colour[k] * 2.0f * renderer_get_exposure(r);
    // The face's own white lobe (about 1 % of its lit white) stays under the decal's colour.
    EXPECT_NEAR(glow[k], want, want / 32 + white[k] / 50) << "channel " << k;
  }
}

// A decal's image multiplies its colour texel by texel (its x along growing u, its y up the image),
// an sRGB image reads as linear, and the fades weaken the decal's alpha: toward the box's top face
// (its +z) by (1 - z) raised to the upper fade, toward its bottom by the lower, and on a surface
// turned from the box's axis by the normal fade. Each pixel is checked against the face's own white
// times mix(1, colour x texel, alpha x fade); outside the box the face is untouched.
TEST_F(StandardTextures, DecalImagesAndFadesWeighTheDecal) {
  std::array<f32, 3> white;
  DecalSystem* decals = decal_scene("decal_image_none", &white);
  ASSERT_TRUE(decals);
  // Two linear 8 x 8 images: four 4 x 4 blocks, and one flat colour; one sRGB image of grey 128.
  const u32 blocks[2][2] = {{rgba(255, 64, 0), rgba(0, 255, 64)}, {rgba(64, 0, 255), rgba(255, 255, 128)}};
  std::vector<u32> linear(2 * 64), srgb(64, rgba(128, 128, 128));
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++) linear[y * 8 + x] = blocks[y / 4][x / 4], linear[64 + y * 8 + x] = rgba(64, 128, 255);
  DecalImagesDesc images = {8, 8, 2, linear.data(), 0};
  const u32 first = decal_system_set_images(decals, &images);
  ASSERT_EQ(first, 1u);
  DecalImagesDesc srgb_images = {8, 8, 1, srgb.data(), 1};
  const u32 grey = decal_system_set_images(decals, &srgb_images);
  ASSERT_EQ(grey, (u32)DECAL_SRGB_IMAGE_BASE);
  DecalImagesDesc too_many = {1, 1, DECAL_SRGB_IMAGE_BASE, linear.data(), 0};
  EXPECT_EQ(decal_system_set_images(decals, &too_many), 0u) << "more images than the encoding has indices";

  auto texel = [](u32 c, u32 k) { return (f32)((c >> (8 * k)) & 0xFF) / 255.0f; };
  const f32 grey_linear = renderer_srgb_to_linear(128.0f / 255.0f);
  struct Case {
    const char* what;
    u32 image;
    f32 box_z;  // the box's centre: the face (z = 0.5) lies at box z (0.5 - box_z) / 0.25
    f32 tilt;   // about the box's x axis, radians
    f32 fade_upper, fade_lower, normal_fade;
    f32 fade;   // the oracle's weight of the decal at the face
  } cases[] = {
      {"the four-block image", first, 0.5f, 0, 0, 0, 0, 1},
      {"the flat image, upper fade 1 at half height", first + 1, 0.375f, 0, 1, 0, 0, 0.5f},
      {"the flat image, upper fade 2 at half height", first + 1, 0.375f, 0, 2, 0, 0, 0.25f},
      {"the flat image, only a lower fade, above the middle", first + 1, 0.375f, 0, 0, 2, 0, 1},
      {"the flat image, lower fade 1 at half depth", first + 1, 0.625f, 0, 0, 1, 0, 0.5f},
      {"the sRGB grey", grey, 0.5f, 0, 0, 0, 0, 1},
      {"the flat image tilted 60 degrees, normal fade 0.25", first + 1, 0.5f, (f32)M_PI / 3, 0, 0, 0.25f, 1.0f / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decal d = {};
    d.position[2] = c.box_z;
    d.rotation[0] = sinf(c.tilt * 0.5f), d.rotation[3] = cosf(c.tilt * 0.5f);
    d.size[0] = d.size[1] = d.size[2] = 0.5f;
    d.color[0] = d.color[1] = d.color[2] = 1.0f;
    d.alpha = 1.0f;
    d.fade_upper = c.fade_upper, d.fade_lower = c.fade_lower, d.normal_fade = c.normal_fade;
    d.images[0] = (u16)c.image;
    d.enabled = 1;
    const u64 h = decal_system_add(decals, &d);
    ASSERT_NE(h, 0u);
    const std::vector<u32> px = frame("decal_image");
    handle_array_remove(&decals->table, h);
    // The four-block image at its quarters' centres (0.125 m from the box's centre on the face);
    // the others anywhere inside, so at the centre.
    const u32 spots = c.image == first ? 4 : 1;
    for (u32 q = 0; q < spots; q++) {
      const u32 u = q & 1, v = q >> 1;
      const f32 x = spots == 1 ? 0 : (u ? 0.125f : -0.125f), y = spots == 1 ? 0 : (v ? -0.125f : 0.125f);
      const std::array<f32, 3> got = at_face(px, x, y);
      for (u32 k = 0; k < 3; k++) {
        const f32 t = c.image == first ? texel(blocks[v][u], k) : c.image == grey ? grey_linear : texel(rgba(64, 128, 255), k);
        const f32 want = white[k] * (1.0f + (t - 1.0f) * c.fade);
        EXPECT_NEAR(got[k], want, white[k] / 32 + 1e-4f) << "spot " << q << " channel " << k;
      }
    }
    const std::array<f32, 3> corner = at_face(px, 0.4f, 0.4f);
    EXPECT_NEAR(corner[0], white[0], white[0] / 32) << "outside the box";
  }
}

// The lit colour of the face's centre (n = +z, seen along -z) for a white base, as the surface
// oracle gives it, under a light from `to_light` with the shading normal `n`.
f64 face_response(f64 metallic, f64 roughness, const surface_oracle::v3& n, const f32 to_light[3], const Camera& cam) {
  using namespace surface_oracle;
  const v3 v = unit({cam.pos[0], cam.pos[1], cam.pos[2] - 0.5});
  return response(surface({1, 1, 1}, metallic, roughness), unit(n), v, unit({to_light[0], to_light[1], to_light[2]}))[0];
}

// What a byte of the decal record holds of a value in 0..1.
f32 packed_unit(f32 x) { return (f32)(u32)(std::clamp(x, 0.0f, 1.0f) * 255.0f + 0.5f) / 255.0f; }

// A white decal over the face's middle (its box 0.5 m on each side, centred at z `box_z`).
Decal white_decal(f32 alpha, f32 box_z = 0.5f) {
  Decal d = {};
  d.position[2] = box_z;
  d.rotation[3] = 1.0f;
  d.size[0] = d.size[1] = d.size[2] = 0.5f;
  d.color[0] = d.color[1] = d.color[2] = 1.0f;
  d.alpha = alpha;
  d.enabled = 1;
  return d;
}

// A decal's normal image bends the face's normal towards the image's normal (its red along the
// box's x axis, its green up the image, 128 meaning 0) by the decal's normal strength times its
// fades, whatever its alpha: the lit colour follows N·L and the lobe of the bent normal,
// normalize(mix(n, image normal, strength x fade)). Strength 0, no normal image, or a flat one
// leave the face as it was.
TEST_F(StandardTextures, DecalNormalImagesBendTheLitNormal) {
  std::array<f32, 3> white;
  DecalSystem* decals = decal_scene("decal_normal_none", &white);
  ASSERT_TRUE(decals);
  material_set_float(r, material, "metallic", 0.0f);
  material_set_float(r, material, "smoothness", 0.3f);
  const u32 texels[3] = {rgba(204, 128, 0), rgba(128, 204, 0), rgba(128, 128, 0)};
  std::vector<u32> pixels;
  for (u32 t : texels) pixels.insert(pixels.end(), 64, t);
  DecalImagesDesc images = {8, 8, 3, pixels.data(), 0};
  const u32 first = decal_system_set_images(decals, &images);
  ASSERT_EQ(first, 1u);
  const f32 lean = 76.0f / 127.0f, up = sqrtf(1.0f - lean * lean);
  const struct {
    const char* what;
    u32 image;
    f32 strength, alpha, box_z, fade_upper;
    f32 to_light[3];
    surface_oracle::v3 image_normal;  // in the world: the box's axes are the world's
    f32 weight;                       // strength x fade as the record holds them
  } cases[] = {
      {"leaning to +x, light from +x", first, 1, 1, 0.5f, 0, {1, 0, 1}, {lean, 0, up}, 1},
      {"leaning to +x, light from -x", first, 1, 1, 0.5f, 0, {-1, 0, 1}, {lean, 0, up}, 1},
      {"leaning up the image, light from above", first + 1, 1, 1, 0.5f, 0, {0, 1, 1}, {0, lean, up}, 1},
      {"leaning up the image, light from below", first + 1, 1, 1, 0.5f, 0, {0, -1, 1}, {0, lean, up}, 1},
      {"half strength", first, 0.5f, 1, 0.5f, 0, {1, 0, 1}, {lean, 0, up}, packed_unit(0.5f)},
      {"full strength, upper fade 1 at half height", first, 1, 1, 0.375f, 1, {1, 0, 1}, {lean, 0, up},
       powf(0.5f, packed_unit(1.0f / 8) * 8)},
      {"alpha 0 still bends", first, 1, 0, 0.5f, 0, {1, 0, 1}, {lean, 0, up}, 1},
      {"strength 0", first, 0, 1, 0.5f, 0, {1, 0, 1}, {lean, 0, up}, 0},
      {"no normal image", 0, 1, 1, 0.5f, 0, {1, 0, 1}, {lean, 0, up}, 0},
      {"a flat normal image", first + 2, 1, 1, 0.5f, 0, {1, 0, 1}, {0, 0, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    light_from(r, c.to_light);
    const f32 plain = at_face(frame("decal_normal_plain"), 0, 0)[0];
    ASSERT_GT(plain, 0.02f);
    Decal d = white_decal(c.alpha, c.box_z);
    d.fade_upper = c.fade_upper;
    d.normal_strength = c.strength;
    d.images[1] = (u16)c.image;
    const f32 bent = centre_with_decal(decals, d, "decal_normal");
    const surface_oracle::v3 n = {c.image_normal[0] * c.weight, c.image_normal[1] * c.weight,
                                  1 - c.weight + c.image_normal[2] * c.weight};
    const f64 want = plain * face_response(0, 0.7, n, c.to_light, cam) / face_response(0, 0.7, {0, 0, 1}, c.to_light, cam);
    EXPECT_NEAR(bent, want, want * 0.03 + 1e-4);
  }
}

// A decal's ORM image lays its red, green and blue over the surface's occlusion, roughness and
// metallic by the decal's weight (its alpha times its fades): the lit colour of a white face turns
// to the surface oracle's for the mixed roughness and metallic, and under a flat ambient light the
// ambient term darkens by the mixed occlusion. The decal's flag does not disturb the image index.
TEST_F(StandardTextures, DecalOrmImagesMixTheSurfaceTheirWay) {
  std::array<f32, 3> white;
  DecalSystem* decals = decal_scene("decal_orm_none", &white);
  ASSERT_TRUE(decals);
  // The face's own roughness is what the second image's green holds, so that image moves only the
  // occlusion.
  const f32 rough = 178.0f / 255.0f;
  material_set_float(r, material, "metallic", 0.0f);
  material_set_float(r, material, "smoothness", 1.0f - rough);
  std::vector<u32> pixels(64, rgba(255, 64, 255));
  pixels.insert(pixels.end(), 64, rgba(64, 178, 0));
  DecalImagesDesc images = {8, 8, 2, pixels.data(), 0};
  const u32 first = decal_system_set_images(decals, &images);
  ASSERT_EQ(first, 1u);
  const f32 to_light[3] = {0.0f, 0.3f, 1.0f};
  const f32 plain = at_face(frame("decal_orm_plain"), 0, 0)[0];
  ASSERT_GT(plain, 0.02f);
  const f64 plain_response = face_response(0, rough, {0, 0, 1}, to_light, cam);
  const struct {
    const char* what;
    u32 image;
    f32 alpha, box_z, fade_upper;
    u8 flag;
    f32 weight;  // alpha x fade as the record holds them
  } cases[] = {
      {"a smooth metal image", first, 1, 0.5f, 0, 0, 1},
      {"at half alpha", first, 0.5f, 0.5f, 0, 0, packed_unit(0.5f)},
      {"at half the upper fade", first, 1, 0.375f, 1, 0, powf(0.5f, packed_unit(1.0f / 8) * 8)},
      {"on a flagged decal", first, 1, 0.5f, 0, 1, 1},
      {"no ORM image", 0, 1, 0.5f, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decal d = white_decal(c.alpha, c.box_z);
    d.fade_upper = c.fade_upper;
    d.flag = c.flag;
    d.images[2] = (u16)c.image;
    const f32 got = centre_with_decal(decals, d, "decal_orm");
    const f64 metallic = c.weight, roughness = rough + (64.0 / 255.0 - rough) * c.weight;
    const f64 want = plain * face_response(metallic, roughness, {0, 0, 1}, to_light, cam) / plain_response;
    EXPECT_NEAR(got, want, want / 32 + 1e-4);
  }

  const f32 ambient = ambient_term(plain, "decal_orm_ambient");
  ASSERT_GT(ambient, 0.1f * plain);
  for (f32 alpha : {1.0f, 0.5f}) {
    Decal d = white_decal(alpha);
    d.images[2] = (u16)(first + 1);
    const f32 got = centre_with_decal(decals, d, "decal_occlusion");
    const f32 want = plain + ambient * (1.0f + packed_unit(alpha) * (64.0f / 255.0f - 1.0f));
    EXPECT_NEAR(got, want, want / 32) << "alpha " << alpha;
  }
}

// Two handles whose records bind alike draw the same cube model in one batch; a texture set on one
// of them splits it, so the other keeps drawing untextured.
TEST_F(StandardTextures, ATextureSetOnOneOfTwoLikeMaterialsLeavesTheOtherPlain) {
  const f32 to_light[3] = {0.0f, 0.0f, 1.0f};
  light_from(r, to_light);
  const u64 other = renderer_clone_material(r, renderer_default_material(r, 0));
  ASSERT_NE(other, 0u);
  cube_at(-1.2f, other);
  frame("two_plain");
  material_set_texture(r, material, "albedo", texture(4, 4, std::vector<u32>(16, rgba(255, 0, 0))));
  std::vector<u32> px = frame("one_textured");
  const std::array<f32, 3> red = at_face(px, 0, 0), plain = at_face(px, 0, 0, -1.2f);
  ASSERT_GT(red[0], 0.02f);
  EXPECT_LT(red[1], red[0] / 50);
  EXPECT_NEAR(plain[1], plain[0], plain[0] / 24);
  EXPECT_NEAR(plain[0], red[0], red[0] / 12);  // the same light on both fronts
}


// The blend state of the game's occlusion-fade material as its source file gives it (the lines
// after "blend"), so the draw below blends as the game's fades do.
GpuBlendState fade_material_blend() {
  GpuBlendState b = {};
  std::ifstream in(QN_TESTS_DIR "/../tools/cook/materials/dunmorvale/occlusion.qnt");
  EXPECT_TRUE(in.good());
  const std::pair<const char*, u32*> fields[] = {{"enabled", &b.enabled},
                                                 {"src_factor", &b.src_factor},
                                                 {"dst_factor", &b.dst_factor},
                                                 {"op", &b.op},
                                                 {"src_factor_alpha", &b.src_factor_alpha},
                                                 {"dst_factor_alpha", &b.dst_factor_alpha},
                                                 {"op_alpha", &b.op_alpha}};
  std::string key;
  u32 value = 0;
  bool in_blend = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    words >> key;
    if (key == "blend") in_blend = true;
    if (!in_blend || !(words >> value)) continue;
    bool known = false;
    for (const auto& f : fields)
      if (key == f.first) *f.second = value, known = true;
    if (!known) break;
  }
  EXPECT_EQ(b.enabled, 1u);
  return b;
}

// A bright saturated glow seen through a translucent fade surface (the game's occlusion-fade
// material on a second cube in front of the glowing one) keeps its hue: the HDR colour is the glow
// times (1 - alpha) plus what the surface gives over black, channel by channel, however far above
// 1 the glow lies. The glows are the Behemoth's amber weak node and a sunset sky's orange at the
// brightness the game draws them, under the fade levels' alphas.
TEST_F(StandardTextures, BrightGlowKeepsItsHueBehindAFadeSurface) {
  const f32 to_light[3] = {0.2f, 0.3f, 1.0f};
  light_from(r, to_light);
  frame("settle");  // the exposure is known from the first frame on
  const f32 pre = renderer_scene_pre_exposure(r);
  ASSERT_GT(pre, 0.0f);
  cook::CookMaterial fade;
  fade.shader_source = "/shaders/standard_static.glsl";
  fade.depth_write = 0;
  fade.is_transparent = 1;
  fade.blend = fade_material_blend();
  const u64 fade_material = cooked_material(fade);
  ASSERT_NE(fade_material, 0u);
  ModelInstanceDesc md = {};
  md.model = model;
  md.transform = at(0, 0, 1.4f);  // covers the middle of the glowing face (z = 0.5)
  const u64 front = model_instantiate(r, &md);
  ASSERT_NE(front, 0u);
  model_instance_set_material(r, front, fade_material);
  const struct {
    const char* name;
    ColorF32 glow;  // sRGB, as the material sources give "emission_color"
    f32 red;        // the glow's pre-exposed red
    f32 alpha;      // the fade level's alpha
  } cases[] = {
      {"amber node", {1.0f, 0.62f, 0.12f, 1}, 2.18f, 0.035f},
      {"amber node, half faded", {1.0f, 0.62f, 0.12f, 1}, 2.18f, 0.477f},
      {"amber node, brighter", {1.0f, 0.62f, 0.12f, 1}, 6.0f, 0.182f},
      {"sunset sky", {1.0f, 0.55f, 0.25f, 1}, 1.4f, 0.035f},
      {"dim amber, nearly opaque fade", {1.0f, 0.62f, 0.12f, 1}, 0.3f, 0.845f},
  };
  for (const auto& c : cases) {
    material_set_color3(r, material, "emission_color", c.glow);
    material_set_color4(r, fade_material, "color", ColorF32{0.15f, 0.23f, 0.32f, c.alpha});
    const auto draw = [&](ColorF32 base, f32 red, b32 faded, const char* save_as) {
      material_set_color4(r, material, "color", base);
      material_set_float(r, material, "emission_intensity", red / pre);
      model_instance_set_visible(r, front, faded);
      return at_face(frame(save_as), 0, 0);
    };
    const std::array<f32, 3> behind = draw({1, 1, 1, 1}, c.red, 0, "glow");
    ASSERT_GT(behind[0], c.red * 0.9f) << c.name;
    const std::array<f32, 3> over_black = draw({0, 0, 0, 1}, 0.0f, 1, "fade_over_black");
    const std::array<f32, 3> seen = draw({1, 1, 1, 1}, c.red, 1, "glow_behind_fade");
    std::array<f32, 3> want;
    for (u32 k = 0; k < 3; k++) {
      want[k] = behind[k] * (1.0f - c.alpha) + over_black[k];
      EXPECT_NEAR(seen[k], want[k], want[k] / 16 + 2e-3f) << c.name << " channel " << k;
    }
    // The hue: red stays the largest channel and green keeps its share of it.
    EXPECT_GT(seen[0], seen[1]) << c.name;
    EXPECT_NEAR(seen[1] / std::max(seen[0], 1e-6f), want[1] / want[0], 0.05f) << c.name;
  }
}

}  // namespace standard_textures_tests
