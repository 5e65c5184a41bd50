// The environment presets reaching a real renderer (lavapipe): with the physical sky a change of
// key hands the preset's cloud coverage to the clouds, keeping the rest of their record, and the
// storm fight switches the clouds off and back on; the night switch lights and darkens the
// atmosphere's night sky.
#include <gtest/gtest.h>

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/modes/directives.h"
#include "dunmorvale/scene/world_look.h"
#include "engine/rendering/features/clouds.h"
#include "engine/rendering/features/sky_atmosphere.h"
#include "rendering/renderer_test_util.h"
#include "shell_fixture.h"
#include "scene_fixture.h"

namespace test_world_env_renderer {

using namespace rtest;

struct EnvOnRenderer : GpuTest {
  RendererPipelineDesc pipe = host_pipeline();
  RendererState* r = nullptr;
  GamePtr g = blank_game();
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init(8, 8)) << error_text;
    RendererInitDesc d = {};
    d.main_pipeline = &pipe;
    d.clouds_enabled = 1;
    d.atmosphere_enabled = 1;
    clouds_default_params(&d.clouds_params);
    d.clouds_params.wind[0] = 18.0f;  // a field the presets leave alone
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    g->renderer = r;
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    GpuTest::TearDown();
  }
  AtmosphereFeature* atmosphere() {
    return (AtmosphereFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_atmosphere"));
  }
  CloudsFeature* clouds() { return (CloudsFeature*)renderer_feature_data(r, renderer_find_feature(r, "qn_clouds")); }
};

TEST_F(EnvOnRenderer, PresetCoverageAndStormClouds) {
  ASSERT_TRUE(clouds());
  KsRun& run = g->run;
  run.mode = RUN_CAMPAIGN;
  run.screen = SCREEN_LIVE;
  struct Step {
    u32 boss_kind;
    f32 coverage;
    b32 enabled;
  } steps[] = {{1, 0.47f, 1}, {3, 0.26f, 1}, {2, 0.47f, 0}, {0, 0.335f, 1}};
  for (const Step& s : steps) {
    run.boss_kind = s.boss_kind;
    world_render_setup(SceneView(g.get()));
    SCOPED_TRACE(s.boss_kind);
    EXPECT_FLOAT_EQ(clouds()->params.coverage, s.coverage);
    EXPECT_EQ(clouds()->params.wind[0], 18.0f);
    EXPECT_EQ(clouds()->enabled, s.enabled);
  }
}

// The night light follows the night state only: a change of key within the night (storm 4 -> 5)
// leaves it where the night switch put it.
TEST_F(EnvOnRenderer, NightSwitchSetsTheAtmosphereNightLight) {
  ASSERT_TRUE(atmosphere());
  KsRun& run = g->run;
  run.mode = RUN_CAMPAIGN;
  run.screen = SCREEN_LIVE;
  struct Step {
    u32 boss_kind;
    u32 nightfall;
    f32 night_light;
  } steps[] = {{0, 0, 0.0f}, {0, 1, 15300.0f}, {1, 1, 15300.0f}, {1, 0, 0.0f}, {3, 1, 15300.0f}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "boss " << s.boss_kind << " nightfall " << s.nightfall);
    run.boss_kind = s.boss_kind;
    run.profile.directive_set = s.nightfall ? KS_DIRECTIVE_NIGHTFALL : 0u;
    world_render_setup(SceneView(g.get()));
    const SkyAtmosphere& m = atmosphere()->module;
    EXPECT_EQ(m.stars, s.night_light);
    if (s.nightfall) {
      EXPECT_EQ(m.stars_rotation[0], 0.0f);
      EXPECT_EQ(m.stars_rotation[3], 1.0f);
    }
  }
}

}  // namespace test_world_env_renderer
