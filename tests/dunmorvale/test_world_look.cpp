// The world look worked out from the command line and the display settings.
#include "dunmorvale/world/world_look.h"

#include <memory>

#include "shell_fixture.h"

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
  world_look_plan(g.get(), look.get());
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
  for (i32 q = 0; q < 4; q++) EXPECT_EQ(plan({}, q)->shadow_map_size, maps[q]) << q;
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
  EXPECT_FLOAT_EQ(lamp.position.x, -19.5f);
  EXPECT_FLOAT_EQ(lamp.position.z, -235.0f);
  const f32 n = std::sqrt(0.97f * 0.97f + 1.0f + 0.39f * 0.39f);
  EXPECT_NEAR(lamp.direction.x, 0.97f / n, 1e-6f);
  EXPECT_NEAR(lamp.direction.y, -1.0f / n, 1e-6f);
  // The last lamp: right side, the second of the pair at z = 9.25 - 115.
  const WorldLight& last = look->lights[127];
  EXPECT_FLOAT_EQ(last.position.x, 26.0f);
  EXPECT_FLOAT_EQ(last.position.z, -105.75f);
  EXPECT_FLOAT_EQ(last.cone_outer, 1.11f);
}
