// The environment lighting: the prefilter's roughness per level, a constant cube that stays
// constant and a one-face cube that spreads wider per level on lavapipe, and the sky feature's
// ambient block as sources come and go.
#include <math.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/assets/asset_blobs.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/sky_params.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"
#include "sky_frames.h"

namespace {

using namespace rtest;

TEST(SkyEnvironment, PrefilterRoughnessPerLevel) {
  EXPECT_EQ(env_prefilter_roughness(0, 5), 0.0f);
  EXPECT_NEAR(env_prefilter_roughness(1, 5), 0.1572f, 1e-4f);
  EXPECT_NEAR(env_prefilter_roughness(2, 5), 0.3424f, 1e-4f);
  EXPECT_NEAR(env_prefilter_roughness(3, 5), 0.5794f, 1e-4f);
  EXPECT_NEAR(env_prefilter_roughness(4, 5), 1.0f, 1e-6f);
  EXPECT_EQ(env_prefilter_roughness(0, 1), 0.0f);
}

TEST(SkyEnvironment, AmbientBlockFollowsTheSource) {
  SkyFeature s = {};
  s.env_index = SKY_NO_ENV;
  s.diffuse_intensity = 2.0f;
  s.specular_intensity = 3.0f;
  QnAmbientInputBlock b;
  sky_ambient_fill(&s, 0.5f, &b);
  EXPECT_EQ(b.env_index, SKY_NO_ENV);
  EXPECT_EQ(b.diffuse_intensity, 1.0f);
  EXPECT_EQ(b.specular_intensity, 1.5f);
  EXPECT_EQ(b.sun_scaled, 0u);
  EXPECT_EQ(b.sun_illuminance[0], 0.0f);
  // A captured sky lights with the light's intensity; the atmosphere's sun is handed on.
  s.captured = GpuTexture{1, 1};
  s.captured_intensity = 8.0f;
  s.sun_scaled = 1;
  s.sun_illuminance[1] = 4.0f;
  sky_ambient_fill(&s, 0.5f, &b);
  EXPECT_EQ(b.specular_intensity, 4.0f);
  EXPECT_EQ(b.sun_scaled, 1u);
  EXPECT_EQ(b.sun_illuminance[1], 2.0f);
}

struct EnvFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  static GpuTexture cube(u32 size, const u8 colors[6][4]) { return face_cube(size, colors); }
  static void run(EnvPrefilter* p, GpuTexture source) {
    EnvPrefilterSource s = {source, 0};
    auto holds = [&] { return p->prefiltered_valid && p->prefiltered_source.idx == source.idx; };
    step_until(holds,
               [&] {
                 gpu_begin_frame();
                 env_prefilter_run(p, &s);
                 gpu_end_frame();
                 gpu_wait_idle();
                 gpu_poll_pending_pipelines();
               },
               "the prefiltered environment");
  }
  // Mean colour of one face of one level.
  static void face_mean(GpuTexture t, u32 mip, u32 face, u32 size, f32 out[3]) {
    std::vector<u16> px(size * size * 4);
    out[0] = out[1] = out[2] = 0.0f;
    ASSERT_TRUE(gpu_debug_read_back_texture(t, mip, face, px.data(), px.size() * 2));
    for (u32 i = 0; i < size * size; i++)
      for (u32 c = 0; c < 3; c++) out[c] += half_to_float(px[i * 4 + c]) / (f32)(size * size);
  }
};

TEST_F(EnvFrames, ConstantCubeStaysConstantAndOneFaceSpreads) {
  const u8 grey[6][4] = {{64, 128, 192, 255}, {64, 128, 192, 255}, {64, 128, 192, 255},
                         {64, 128, 192, 255}, {64, 128, 192, 255}, {64, 128, 192, 255}};
  EnvPrefilter p;
  EnvPrefilterDesc d = {32, 5, 64};
  env_prefilter_init(&p, &d);
  GpuTexture flat = cube(32, grey);
  run(&p, flat);
  ASSERT_TRUE(p.prefiltered_valid);
  for (u32 mip = 0; mip < 5; mip++)
    for (u32 face = 0; face < 6; face++) {
      f32 m[3];
      face_mean(p.ibl_cube, mip, face, 32 >> mip, m);
      EXPECT_NEAR(m[0], 64 / 255.0f, 1e-2f) << mip << "/" << face;
      EXPECT_NEAR(m[1], 128 / 255.0f, 1e-2f) << mip << "/" << face;
      EXPECT_NEAR(m[2], 192 / 255.0f, 1e-2f) << mip << "/" << face;
    }
  // The same source again is not prefiltered twice.
  u32 runs = p.runs;
  EnvPrefilterSource again = {flat, 0};
  gpu_begin_frame();
  EXPECT_TRUE(env_prefilter_run(&p, &again));
  gpu_end_frame();
  EXPECT_EQ(p.runs, runs);

  // White on +X alone: the light reaching the neighbouring +Z face grows level by level.
  const u8 one[6][4] = {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255},
                        {0, 0, 0, 255},       {0, 0, 0, 255}, {0, 0, 0, 255}};
  GpuTexture lit = cube(32, one);
  run(&p, lit);
  ASSERT_TRUE(p.prefilter.gen && p.prefiltered_valid);
  f32 previous = -1.0f, previous_own = 2.0f;
  for (u32 mip = 0; mip < 5; mip++) {
    f32 side[3], own[3];
    face_mean(p.ibl_cube, mip, 4, 32 >> mip, side);
    face_mean(p.ibl_cube, mip, 0, 32 >> mip, own);
    if (mip == 0) {
      EXPECT_LT(side[0], 0.02f);
    }
    EXPECT_GT(side[0], previous) << mip;
    EXPECT_LT(own[0], previous_own + 1e-3f) << mip;
    previous = side[0];
    previous_own = own[0];
  }
  EXPECT_GT(previous, 0.05f);
  gpu_destroy_texture(flat);
  gpu_destroy_texture(lit);
  env_prefilter_destroy(&p);
}

TEST_F(EnvFrames, SceneSettingsCubeBecomesTheEnvironment) {
  RendererInitDesc d = {};
  own_output(&d);
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  u32 id = renderer_find_feature(r, "qn_sky");
  ASSERT_NE(id, 0u);
  SkyFeature* s = (SkyFeature*)renderer_feature_data(r, id);
  CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  draw_until_compiled(r, &f);
  QnAmbientInputBlock block;
  memcpy(&block, renderer_named_block_data(r, "_QnAmbientInput", nullptr), sizeof block);
  EXPECT_EQ(block.env_index, SKY_NO_ENV);

  const u8 grey[6][4] = {{90, 90, 90, 255}, {90, 90, 90, 255}, {90, 90, 90, 255},
                         {90, 90, 90, 255}, {90, 90, 90, 255}, {90, 90, 90, 255}};
  GpuTexture env = cube(16, grey);
  RendererSceneSettings scene = {};
  scene.env_cubemap = env;
  scene.env_intensity = 2.0f;
  scene.env_specular_override = 1;
  scene.env_specular_intensity = 5.0f;
  renderer_set_scene_settings(r, &scene);
  step_until([&] { return s->env_index != SKY_NO_ENV; }, [&] { draw_until_compiled(r, &f); }, "the sky's environment");
  ASSERT_NE(s->env_index, SKY_NO_ENV);
  EXPECT_EQ(s->env_index, gpu_get_texture_srv_index(s->prefilter.ibl_cube));
  draw_until_compiled(r, &f);
  memcpy(&block, renderer_named_block_data(r, "_QnAmbientInput", nullptr), sizeof block);
  EXPECT_EQ(block.env_index, s->env_index);
  f32 exposure = renderer_get_exposure(r);
  EXPECT_FLOAT_EQ(block.diffuse_intensity, 2.0f * exposure);
  EXPECT_FLOAT_EQ(block.specular_intensity, 5.0f * exposure);

  // Settings without a cube leave the environment and its intensities alone.
  RendererSceneSettings plain = {};
  renderer_set_scene_settings(r, &plain);
  EXPECT_EQ(s->diffuse_intensity, 2.0f);
  EXPECT_FALSE(s->pending_source.gen);
  // A cube about to go is forgotten, and with it the environment.
  sky_release_environment_texture(r, env);
  EXPECT_EQ(s->env_index, SKY_NO_ENV);
  gpu_destroy_texture(env);
  renderer_shutdown(r);
}

// A KTX cube of RGBA8 texels, face f in colours[f] (all in colours[0] when there is one colour).
std::vector<u8> cube_ktx(u32 size, const u8 (*colours)[4], u32 count = 1) {
  std::vector<u8> texels;
  for (u32 f = 0; f < 6; f++)
    for (u32 i = 0; i < size * size; i++) texels.insert(texels.end(), colours[count > f ? f : 0], colours[count > f ? f : 0] + 4);
  return ktx_rgba8(size, size, 6, texels);
}

struct EnvAssets : EnvFrames {
  AssetSystem* assets = nullptr;
  std::vector<std::vector<u8>> blobs;
  void SetUp() override {
    EnvFrames::SetUp();
    AssetSystemCreateDesc d = {};
    d.reserve_size = QN_MB(16);
    d.lane_reserve_size = QN_MB(16);
    d.commit_size = QN_KB(256);
    assets = asset_system_create(&d);
  }
  // An environment asset whose cube is a loaded KTX entry of one colour.
  u64 environment(const char* name, const u8 (*colours)[4], f32 intensity, u32 count = 1) {
    std::string ktx = std::string(name) + ".ktx";
    u64 cube =
        ready_entry(assets, ctx.temp_arenas[0], ktx.c_str(), "TextureData", &blobs, cube_ktx(8, colours, count));
    std::vector<u8> blob(sizeof(HdrEnvironmentBlobAsset), 0);
    HdrEnvironmentBlobAsset* env = (HdrEnvironmentBlobAsset*)blob.data();
    env->cubemap.handle = cube;
    env->intensity = intensity;
    env->source_width = env->source_height = 8;
    return ready_entry(assets, ctx.temp_arenas[0], name, "HdrEnvironmentBlobAsset", &blobs, std::move(blob));
  }
};

TEST_F(EnvAssets, EnvironmentAssetLightsTheSceneUntilItIsUnloaded) {
  RendererInitDesc d = {};
  GpuRenderTarget out = own_output(&d);
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  renderer_register_asset_unloaders(r, assets);
  SkyFeature* s = (SkyFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_sky"));
  CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  EXPECT_EQ(renderer_sky_environment(r), 0u);

  const u8 orange[1][4] = {{204, 102, 51, 255}};
  u64 env = environment("sunset.hdr", orange, 5.0f);
  RendererEnvironmentDesc desc = {env, 0.0f, 0};
  renderer_set_environment(r, assets, &desc);
  EXPECT_EQ(renderer_sky_environment(r), env);
  EXPECT_EQ(s->diffuse_intensity, 5.0f);  // the asset's own
  EXPECT_TRUE(s->pending_has_mips);
  step_until([&] { return s->env_index != SKY_NO_ENV; }, [&] { draw_until_compiled(r, &f); }, "the sky's environment");
  ASSERT_NE(s->env_index, SKY_NO_ENV);
  gpu_wait_idle();
  f32 mean[3];
  face_mean(s->prefilter.ibl_cube, 0, 1, 256, mean);
  EXPECT_NEAR(mean[0], 0.8f, 0.01f);
  EXPECT_NEAR(mean[1], 0.4f, 0.01f);
  EXPECT_NEAR(mean[2], 0.2f, 0.01f);

  // The same asset again: a new intensity is taken, none keeps the current one.
  desc.intensity = 7.0f;
  renderer_set_environment(r, assets, &desc);
  EXPECT_EQ(s->specular_intensity, 7.0f);
  desc.intensity = 0.0f;
  renderer_set_environment(r, assets, &desc);
  EXPECT_EQ(s->specular_intensity, 7.0f);
  EXPECT_FALSE(s->pending_source.gen);

  // Unloading another environment changes nothing; unloading this one clears it.
  u64 other = environment("noon.hdr", orange, 1.0f);
  renderer_on_environment_released(assets, other, r);
  EXPECT_EQ(renderer_sky_environment(r), env);
  renderer_on_environment_released(assets, env, r);
  EXPECT_EQ(renderer_sky_environment(r), 0u);
  EXPECT_EQ(s->env_index, SKY_NO_ENV);
  EXPECT_FALSE(s->owned_cube.gen);
  EXPECT_FALSE(s->current_source.gen);
  draw_until_compiled(r, &f);
  QnAmbientInputBlock block;
  memcpy(&block, renderer_named_block_data(r, "_QnAmbientInput", nullptr), sizeof block);
  EXPECT_EQ(block.env_index, SKY_NO_ENV);
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

// The skybox of a shown environment asset: every face of the cube seen straight on fills the
// screen's middle with that face's texel times the intensity and the exposure; lighting-only and
// cleared environments draw none.
TEST_F(EnvAssets, ShownEnvironmentDrawsItsSkybox) {
  constexpr u32 W = 128, H = 72;
  RendererInitDesc d = {};
  GpuRenderTarget out = own_output(&d, W, H);
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  renderer_set_exposure_ev100(r, 0.0f);
  SkyFeature* s = (SkyFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_sky"));
  ASSERT_TRUE(s->builtin_skybox);
  EXPECT_EQ(s->active_skybox, 0u);  // nothing shown before an environment is

  // +X, -X, +Y, -Y, +Z, -Z in six distinct colours.
  const u8 faces[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                          {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
  const f32 intensity = 0.5f;
  u64 env = environment("faces.hdr", faces, intensity, 6);
  RendererEnvironmentDesc desc = {env, intensity, 0};
  renderer_set_environment(r, assets, &desc);
  const f32 looks[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0.001f}, {0, -1, 0.001f}, {0, 0, 1}, {0, 0, -1}};
  auto middle = [&](u32 face, const char* png) {
    CameraDesc cd = {{0, 0, 0}, {looks[face][0], looks[face][1], looks[face][2]}};
    cd.fov = 60;
    Camera cam = camera_init(&cd);
    camera_update_matrices(&cam, W, H);
    std::vector<sky_frames::Rgb> px = sky_frames::draw_and_read(r, &cam, W, H, 2, png);
    return px[(H / 2) * W + W / 2];
  };
  step_until([&] { return s->env_index != SKY_NO_ENV; }, [&] { middle(5, "skybox_wait.png"); }, "the sky's environment");
  ASSERT_NE(s->env_index, SKY_NO_ENV);
  EXPECT_EQ(s->active_skybox, s->builtin_skybox);
  // A forward frame without a pre-pass depth: the skybox follows the opaque geometry and fills
  // only the far plane.
  EXPECT_TRUE(s->draw_after_opaque);
  const f32 scale = intensity * renderer_get_exposure(r);
  for (u32 f = 0; f < 6; f++) {
    char png[32];
    snprintf(png, sizeof png, "skybox_face%u.png", f);
    sky_frames::Rgb c = middle(f, png);
    EXPECT_NEAR(c.r, faces[f][0] / 255.0f * scale, 0.02f * scale) << "face " << f;
    EXPECT_NEAR(c.g, faces[f][1] / 255.0f * scale, 0.02f * scale) << "face " << f;
    EXPECT_NEAR(c.b, faces[f][2] / 255.0f * scale, 0.02f * scale) << "face " << f;
  }

  // Lighting only: the cube still lights the scene, nothing is drawn behind it; shown again, the
  // same cube comes back without another prefilter.
  desc.lighting_only = 1;
  renderer_set_environment(r, assets, &desc);
  EXPECT_EQ(s->active_skybox, 0u);
  sky_frames::Rgb dark = middle(0, "skybox_lighting_only.png");
  EXPECT_LT(dark.r + dark.g + dark.b, 0.01f * scale);
  desc.lighting_only = 0;
  renderer_set_environment(r, assets, &desc);
  EXPECT_EQ(s->active_skybox, s->builtin_skybox);
  EXPECT_NEAR(middle(0, "skybox_shown_again.png").r, scale, 0.02f * scale);

  // Cleared: no environment, no skybox.
  renderer_set_environment(r, assets, nullptr);
  EXPECT_EQ(s->active_skybox, 0u);
  dark = middle(0, "skybox_cleared.png");
  EXPECT_LT(dark.r + dark.g + dark.b, 0.01f * scale);
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

// A skybox material that writes depth would hide the scene behind the sky: the sky refuses it.
TEST_F(EnvAssets, SkyboxMaterialThatWritesDepthStops) {
  RendererInitDesc d = {};
  GpuRenderTarget out = own_output(&d);
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  EXPECT_DEATH(sky_set_skybox_material(r, renderer_default_material(r, 0)),
               "skybox material has depth write, cull or a depth test other than the far plane's");
  renderer_shutdown(r);
  gpu_destroy_render_target(out);
}

}  // namespace
