// The effects on the engine's particle and trail systems (lavapipe): the game's start-up makes
// every emitter, trail and texture there, and a fight's hit bursts become live particles that
// the transparent phase draws.
#include <gtest/gtest.h>

#include "dunmorvale/game/fx_flow.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"
#include "engine/rendering/features/trails.h"
// The device helpers fill Vulkan records with designated first members only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "rendering/renderer_test_util.h"
#pragma GCC diagnostic pop
#include "shell_fixture.h"
#include "scene_fixture.h"

namespace {

using namespace rtest;

struct EffectsOnEngine : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererPipelineDesc pipe = host_pipeline();
  RendererState* r = nullptr;
  GamePtr g = blank_game();
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(32, 18)) << error_text;
    RendererInitDesc d = {};
    d.main_pipeline = &pipe;
    d.max_submesh_instances = 16;
    d.max_model_instances = 16;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    g->renderer = r;
    g->scene_view.camera = front_camera(32, 18);
    effects_engine_install(&g->effects, g->renderer);
    particles_setup(&g->effects);
  }
  void TearDown() override {
    gpu_wait_idle();
    effects_engine_release(&g->effects, g->renderer);
    if (r) renderer_shutdown(r);
    GpuTest::TearDown();
  }
  ParticleSystem* system() { return (ParticleSystem*)g->effects.particles; }
  ParticleMaterial* material_of(u64 emitter) {
    return particle_material_get(system(), handle_array_get(&system()->emitters, emitter)->material);
  }
  // One game frame's effects and draw, finished on the GPU.
  void frame() {
    RendererBeginFrameDesc f = {};
    f.camera = &g->scene_view.camera;
    gpu_begin_frame();
    fx_frame(g.get());
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }
  u32 counter(u64 emitter, u32 word) {
    u32 v = 0;
    EXPECT_TRUE(gpu_debug_read_buffer(material_of(emitter)->counters, word * 4, 4, &v));
    return v;
  }
};

TEST_F(EffectsOnEngine, StartUpMakesEveryEmitterTrailAndTexture) {
  ASSERT_TRUE(system());
  const KsEffects& fx = g->effects;
  EXPECT_EQ(fx.texture_count, 9u);
  for (u32 i = 0; i < 9; i++) EXPECT_NE(fx.textures[i], 0u) << i;
  // The 23 effect emitters and the duel's 9, each on a material of its own.
  const u64* first = &fx.fx_flash_small;
  std::vector<u64> emitters(first, first + 23);
  emitters.insert(emitters.end(), {fx.spatter_emitter[0], fx.spatter_emitter[1], fx.ground_emitter, fx.event_emitter,
                                   fx.strike_emitter, fx.side_emitter, fx.parry_side_emitter, fx.impact_emitter,
                                   fx.nova_emitter});
  for (u64 e : emitters) ASSERT_NE(e, 0u);
  EXPECT_EQ(system()->emitters.count, 32u);
  EXPECT_EQ(system()->materials.count, 32u);
  // A burst without a colour of its own takes the look's colour over life, not transparent black.
  const ParticleEmitter* sparks = handle_array_get(&system()->emitters, fx.fx_sparks);
  EXPECT_EQ(particle_pack_color(sparks->desc.color), 0xFFFFFFFFu);
  EXPECT_EQ(sparks->desc.color_over_life_count, 3u);
  EXPECT_EQ(sparks->capacity, 2048u);
  // The trails draw: each has the pipeline of its blend and its texture layer.
  TrailSystem* trails = (TrailSystem*)fx.trails;
  ASSERT_TRUE(trails);
  for (u64 t : {fx.trail_streak, fx.trail_flame, fx.trail_scorch}) {
    const Trail* trail = handle_array_get(&trails->trails, t);
    ASSERT_TRUE(trail);
    EXPECT_TRUE(trail->visible);
    EXPECT_NE(trail->desc.albedo.gen, 0u);
  }
  EXPECT_TRUE(handle_array_get(&trails->trails, fx.trail_scorch)->desc.multiply);
  EXPECT_TRUE(handle_array_get(&trails->trails, fx.trail_flame)->desc.additive);
}

TEST_F(EffectsOnEngine, AHitsBurstsBecomeLiveDrawnParticles) {
  g->frame_steps = 1;
  // Frames without events until the particle programs are compiled.
  step_until([&] { return particle_material_ready(system(), material_of(g->effects.fx_sparks)); }, [&] { frame(); },
             "the sparks' particle programs");
  ASSERT_TRUE(particle_material_ready(system(), material_of(g->effects.fx_sparks)));
  ASSERT_TRUE(particle_material_ready(system(), material_of(g->effects.fx_dust_ring)));
  EXPECT_EQ(counter(g->effects.fx_sparks, 0), 0u);

  // A hard hit in front of the camera: 86 sparks and a dust ring of 34.
  g->run.run_events = KS_EVENT_BOSS_KNOCKED;
  g->run.damage.last_hit_point = vec3{0.0f, 0.0f, 0.0f};
  frame();
  EXPECT_EQ(counter(g->effects.fx_sparks, 0), 86u);
  EXPECT_EQ(counter(g->effects.fx_dust_ring, 0), 34u);
  u32 draw[5] = {};
  ASSERT_TRUE(gpu_debug_read_buffer(material_of(g->effects.fx_sparks)->draw_indirect, 0, 20, draw));
  EXPECT_GT(draw[0], 0u) << "the sparks are drawn";
  EXPECT_EQ(draw[0] % 6u, 0u);

  // The event word is the sound director's to clear; once cleared no new sparks come.
  g->run.run_events = 0;
  frame();
  EXPECT_LE(counter(g->effects.fx_sparks, 0), 86u);
}

}  // namespace
