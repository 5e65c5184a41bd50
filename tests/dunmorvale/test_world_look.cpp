// The world look worked out from the command line and the display settings.
#include <gtest/gtest.h>

#include "dunmorvale/scene/world_look.h"

#include <memory>

#include "shell_fixture.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/game/ks_run.h"
#include "scene_fixture.h"

namespace {

std::unique_ptr<WorldLook> plan(std::initializer_list<const char*> flags, i32 quality = 2, i32 scale = 50,
                                i32 bloom = 20) {
  ShellFlags f(flags);
  GamePtr g = blank_game();
  controls_defaults(&g->controls);
  g->controls.settings[13] = quality;
  g->controls.settings[14] = scale;
  g->controls.settings[9] = bloom;
  auto look = std::make_unique<WorldLook>();
  world_look_plan(&g->controls, look.get());
  return look;
}

}  // namespace

TEST(WorldLook, SkyModesAndRendererFeatures) {
  struct Case {
    const char* flag;
    u32 samples, ssr, god_rays, full_sky;
    f32 sun, render_scale;
  };
  const Case cases[] = {
      {"--ks-other", 1, 1, 1, 1, 143000.0f, 0.75f},
      {"--ks-msaa", 4, 0, 0, 0, 105000.0f, 1.0f},
      {"--ks-clear", 1, 1, 1, 0, 105000.0f, 0.75f},
  };
  for (const Case& c : cases) {
    auto look = plan({c.flag}, 2, 25);
    EXPECT_EQ(look->sample_count, c.samples) << c.flag;
    EXPECT_EQ(look->ssr_enabled, c.ssr) << c.flag;
    EXPECT_EQ(look->gbuffer_enabled, c.ssr) << c.flag;
    EXPECT_EQ(look->god_rays_enabled, c.god_rays) << c.flag;
    EXPECT_EQ(look->full_sky, c.full_sky) << c.flag;
    EXPECT_EQ(look->sun.intensity, c.sun) << c.flag;
    // Soft sun shadows as wide as the disk the physical sky draws; the other skies draw none.
    EXPECT_NEAR(look->sun.source_angle_deg, c.full_sky ? 0.016f * 57.29578f : 0.0f, 1e-5f) << c.flag;
    EXPECT_FLOAT_EQ(look->render_scale, c.render_scale) << c.flag;
    EXPECT_EQ(look->quality_level, std::string(c.flag) == "--ks-msaa" ? -1 : 2) << c.flag;
    // The sun shines along the negated sky direction, in either sky mode.
    EXPECT_FLOAT_EQ(look->sun.direction[2], -0.975413f);
    EXPECT_FLOAT_EQ(look->sun_toward.y, 0.216542f);
  }
  EXPECT_FLOAT_EQ(plan({"--ks-msaa"})->sun.color[1], 0.67f);
  EXPECT_FLOAT_EQ(plan({})->sun.color[1], 0.765f);
  EXPECT_FLOAT_EQ(plan({})->cloud_coverage, 0.335f);
  EXPECT_EQ(plan({"--ks-clear"})->cloud_quality, 0u);
}

TEST(WorldLook, DisplaySettingsShapeTheLook) {
  EXPECT_FLOAT_EQ(plan({}, 2, 0)->render_scale, 0.5f);
  EXPECT_FLOAT_EQ(plan({}, 2, 50)->render_scale, 1.0f);
  const u32 maps[4] = {768, 1024, 2048, 2048};
  // Marched clouds at every level, the finest at ULTRA.
  const u32 clouds[4] = {2, 3, 4, 5};
  for (i32 q = 0; q < 4; q++) {
    EXPECT_EQ(plan({}, q)->shadow_map_size, maps[q]) << q;
    EXPECT_EQ(plan({}, q)->cloud_quality, clouds[q]) << q;
  }
  PostProcessingParams post{};
  world_look_post(&post, 0);
  EXPECT_EQ(post.bloom_intensity, 0.0f);
  EXPECT_EQ(plan({}, 2, 50, 0)->bloom_enabled, 1u);
  world_look_post(&post, 20);
  EXPECT_FLOAT_EQ(post.bloom_intensity, 0.12f);
  EXPECT_EQ(post.tonemap_mode, 4u);
  EXPECT_FLOAT_EQ(post.display_highlight_tint[2], -0.045f);
}

TEST(WorldLook, OneHundredTwentyEightLightsInCreationOrder) {
  auto look = plan({});
  ASSERT_EQ(look->light_count, 128u);
  u32 per_group[9] = {};
  for (u32 i = 0; i < look->light_count; i++) per_group[look->lights[i].group]++;
  const u32 expected[9] = {1, 9, 3, 4, 33, 32, 4, 10, 32};
  for (u32 grp = 0; grp < 9; grp++) EXPECT_EQ(per_group[grp], expected[grp]) << grp;
  EXPECT_LE(look->light_count, look->max_lights);
  // Groups follow each other: the prop light, scene, world, afterimage, tell, hunter, extra,
  // search lights, then the lamps.
  for (u32 i = 1; i < look->light_count; i++) EXPECT_LE(look->lights[i - 1].group, look->lights[i].group) << i;
  for (u32 i = 0; i < look->light_count; i++)
    EXPECT_EQ(look->lights[i].enabled, look->lights[i].group == WORLD_LIGHT_SEARCH ? 0u : 1u) << i;
  // The first lamp: left side, z -235, aimed down and across the street.
  const WorldLight& lamp = look->lights[96];
  EXPECT_EQ(lamp.group, (u32)WORLD_LIGHT_LAMP);
  EXPECT_FLOAT_EQ(lamp.light.position.x, -19.5f);
  EXPECT_FLOAT_EQ(lamp.light.position.z, -235.0f);
  const f32 n = std::sqrt(0.97f * 0.97f + 1.0f + 0.39f * 0.39f);
  EXPECT_NEAR(lamp.light.direction.x, 0.97f / n, 1e-6f);
  EXPECT_NEAR(lamp.light.direction.y, -1.0f / n, 1e-6f);
  // The last lamp: right side, the second of the pair at z = 9.25 - 115.
  const WorldLight& last = look->lights[127];
  EXPECT_FLOAT_EQ(last.light.position.x, 26.0f);
  EXPECT_FLOAT_EQ(last.light.position.z, -105.75f);
  EXPECT_FLOAT_EQ(last.light.cone_outer, 1.11f);
}

// The sun and fog of the seven environment keys, with the physical sky and with the stylized
// sky, and the key chosen from the stage, Nightfall and the homecoming debrief.
TEST(WorldLook, EnvironmentKeysInBothSkyModes) {
  struct Row {
    vec3 dir, color;
    f32 sun, density, falloff;
    vec3 albedo;
    f32 start, clouds;
  };
  const vec3 day0{0.0409674f, -0.216542f, -0.975413f}, night{-0.0077824f, -0.2315258f, -0.9727976f};
  const Row physical[7] = {
      {day0, {1, 0.765f, 0.52f}, 143000, 0.00385f, 0.046f, {0.59f, 0.74f, 0.91f}, 24, 0.335f},
      {{-0.223442f, -0.288613f, -0.931008f}, {0.85f, 0.85f, 0.92f}, 98700, 0.00315f, 0.022f, {0.55f, 0.59f, 0.72f}, 32, 0.47f},
      {{0.178361f, -0.220554f, -0.958928f}, {1, 0.57f, 0.43f}, 193000, 0.0043f, 0.022f, {0.55f, 0.37f, 0.56f}, 40, 0.26f},
      {{0.246592f, -0.199171f, -0.948432f}, {1, 0.76f, 0.48f}, 172000, 0.0037f, 0.046f, {0.81f, 0.62f, 0.52f}, 34, 0.22f},
      {night, {0.56f, 0.72f, 1}, 31000, 0.0045f, 0.039f, {0.69f, 0.82f, 0.96f}, 20, 0.24f},
      {night, {0.56f, 0.72f, 1}, 36200, 0.0058f, 0.039f, {0.69f, 0.82f, 0.96f}, 20, 0.51f},
      {night, {0.86f, 0.58f, 1}, 31000, 0.0045f, 0.039f, {0.76f, 0.51f, 0.81f}, 20, 0.24f},
  };
  const Row stylized[7] = {
      {day0, {1, 0.67f, 0.38f}, 105000, 0.00385f, 0.046f, {0.59f, 0.74f, 0.91f}, 24, 0},
      {day0, {1, 0.52f, 0.26f}, 68500, 0.0043f, 0.022f, {0.36f, 0.56f, 0.91f}, 32, 0},
      {day0, {1, 0.58f, 0.3f}, 153000, 0.0032f, 0.022f, {0.39f, 0.47f, 0.71f}, 54, 0},
      {{0.246592f, -0.199171f, -0.948432f}, {1, 0.76f, 0.48f}, 172000, 0.0037f, 0.046f, {0.59f, 0.74f, 0.91f}, 34, 0},
      {night, {0.51f, 0.69f, 1}, 31000, 0.0045f, 0.039f, {0.69f, 0.82f, 0.96f}, 20, 0},
      {night, {0.51f, 0.69f, 1}, 36200, 0.0058f, 0.039f, {0.69f, 0.82f, 0.96f}, 20, 0},
      {night, {0.81f, 0.59f, 0.93f}, 31000, 0.0045f, 0.039f, {0.76f, 0.51f, 0.81f}, 20, 0},
  };
  // The boss kind of each key: 0, storm, hive, 0 (debrief), 0 at night, storm at night, hive at night.
  const u32 boss[7] = {0, 1, 3, 0, 0, 2, 4};
  for (u32 mode = 0; mode < 2; mode++) {
    for (u32 key = 0; key < 7; key++) {
      WorldEnv e;
      world_env_preset(key, boss[key], mode == 0, &e);
      const Row& r = mode == 0 ? physical[key] : stylized[key];
      SCOPED_TRACE(testing::Message() << (mode == 0 ? "physical" : "stylized") << " key " << key);
      EXPECT_NEAR(e.sun_direction.x, r.dir.x, 1e-6f);
      EXPECT_NEAR(e.sun_direction.y, r.dir.y, 1e-6f);
      EXPECT_NEAR(e.sun_direction.z, r.dir.z, 1e-6f);
      EXPECT_FLOAT_EQ(e.sun_color.x, r.color.x);
      EXPECT_FLOAT_EQ(e.sun_color.y, r.color.y);
      EXPECT_FLOAT_EQ(e.sun_color.z, r.color.z);
      EXPECT_FLOAT_EQ(e.sun_intensity, r.sun);
      EXPECT_FLOAT_EQ(e.fog_density, r.density);
      EXPECT_FLOAT_EQ(e.fog_falloff, r.falloff);
      EXPECT_FLOAT_EQ(e.fog_albedo[0], r.albedo.x);
      EXPECT_FLOAT_EQ(e.fog_albedo[1], r.albedo.y);
      EXPECT_FLOAT_EQ(e.fog_albedo[2], r.albedo.z);
      EXPECT_FLOAT_EQ(e.fog_start, r.start);
      EXPECT_FLOAT_EQ(e.fog_anisotropy, key >= 4 ? 0.27f : 0.29f);
      EXPECT_FLOAT_EQ(e.fog_max_distance, 620.0f);
      if (mode == 0) {
        EXPECT_FLOAT_EQ(e.cloud_coverage, r.clouds);
      }
    }
  }
  // Keys: Nightfall adds 4 in the campaign's live screens, never to the homecoming debrief.
  KsRun run{};
  run.mode = RUN_CAMPAIGN;
  run.boss_kind = BOSS_STORM_FRONT;
  run.profile.directive_set = 1;
  u32 n = 0;
  const auto key = [&run](u32* night) {
    return world_env_key(WorldEnvReads{.mode = run.mode,
                                       .boss_kind = run.boss_kind,
                                       .screen = run.screen,
                                       .homecoming_result = run.modes.homecoming_result,
                                       .directive_set = run.profile.directive_set},
                         night);
  };
  EXPECT_EQ(key(&n), 5u);
  EXPECT_EQ(n, 1u);
  run.screen = SCREEN_RESULT;
  run.modes.homecoming_result = 1;
  EXPECT_EQ(key(&n), 3u);
  EXPECT_EQ(n, 0u);
  run.screen = SCREEN_HANGAR;
  run.modes.homecoming_result = 0;
  EXPECT_EQ(key(&n), 1u);  // no night in the hangar
  run.screen = SCREEN_LIVE;
  run.mode = RUN_TALON;
  run.boss_kind = BOSS_REGENT;
  EXPECT_EQ(key(&n), 2u);  // Nightfall is the campaign's
}

// Every kept light follows its scene light: the breach light on the prop light, the newest
// wrecks on the afterimage lights, the convoy craft (the bay's lights in the reward bay) on the
// extra lights; the search lights burn at night only.
TEST(WorldLook, EachKeptLightFollowsItsSceneLight) {
  GamePtr g = blank_game();
  KsLightHandles* h = &g->local_lights;
  u64 next = 1;
  h->prop = next++;
  for (u64& s : h->scene) s = next++;
  h->world_count = 3, h->afterimage_count = 4, h->hunter_count = 32, h->extra_count = 4, h->search_count = 10;
  for (u64& s : h->world) s = next++;
  for (u64& s : h->afterimage) s = next++;
  for (u64& s : h->hunter) s = next++;
  for (u64& s : h->extra) s = next++;
  for (u64& s : h->search) s = next++;
  KsScene* sc = &g->scene;
  auto plan_of = [&](u64 handle) {
    WorldLightUpdate u[WORLD_LIGHT_UPDATES];
    const u32 n = world_lights_plan(g->scene, g->local_lights, g->run.mode == RUN_CAMPAIGN && g->run.screen == SCREEN_BOSS_DOWN, u);
    EXPECT_EQ(n, 63u);
    for (u32 i = 0; i < n; i++)
      if (u[i].handle == handle) return u[i];
    return WorldLightUpdate{};
  };
  struct Case {
    const char* name;
    u64 handle;
    const SceneLight* light;
  } cases[] = {
      {"prop", h->prop, &sc->breach_light},           {"scene 8", h->scene[8], &sc->lights[8]},
      {"world 2", h->world[2], &sc->boss_lights[2]},  {"afterimage 3", h->afterimage[3], &sc->wreck_lights[3]},
      {"hunter 31", h->hunter[31], &sc->enemy_lights[31]}, {"extra 1", h->extra[1], &sc->convoy_lights[1]},
      {"search 9", h->search[9], &sc->night_lights[9]},
  };
  for (const Case& c : cases) {
    const WorldLightUpdate u = plan_of(c.handle);
    EXPECT_EQ(u.light, c.light) << c.name;
    EXPECT_EQ(u.on, c.handle != h->search[9] ? 1u : 0u) << c.name;
  }
  g->run.mode = RUN_CAMPAIGN, g->run.screen = SCREEN_BOSS_DOWN;
  EXPECT_EQ(plan_of(h->extra[1]).light, &sc->bay_lights[1]);
  sc->env_key = 4;
  EXPECT_EQ(plan_of(h->search[9]).on, 1u);
}
