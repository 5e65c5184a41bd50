// Particles on screen: one particle drawn by the renderer's transparent phase at 256 × 144 lands
// on its projection with the width of its size. Set QN_SAVE_FRAMES=1 to write particles.png.
#include <math.h>
#include <string.h>

#include <vector>

#include "engine/rendering/features/particles.h"
#include "effects_draw_util.h"

namespace {

using namespace effects_draw;
using ParticlesDraw = EffectsDraw;

void frame(RendererState* r, ParticleSystem* s, const Camera* cam, f32 dt) {
  RendererBeginFrameDesc f = {};
  f.camera = cam;
  gpu_begin_frame();
  ParticleUpdateDesc u = {dt, cam};
  particle_system_update(s, &u);
  renderer_draw_frame(r, &f);
  gpu_end_frame();
  gpu_wait_idle();
}

// Frames until the material's programs are ready, then one burst of one particle at `at`, drawn.
b32 burst_one_when_ready(RendererState* r, ParticleSystem* s, u64 emitter, const Camera* cam, const f32 at[3]) {
  ParticleMaterial* m = particle_material_get(s, handle_array_get(&s->emitters, emitter)->material);
  b32 spawned = 0;
  for (u32 i = 0; i < 200 && !spawned; i++) {
    if (particle_material_ready(s, m)) {
      particle_emitter_burst_at(s, emitter, 1, at, 0.0f);
      spawned = 1;
    }
    frame(r, s, cam, 0.0f);
  }
  if (spawned) frame(r, s, cam, 0.0f);
  return spawned;
}

TEST_F(ParticlesDraw, OneParticleIsASquareOnItsProjection) {
  GpuRenderTarget output = {};
  RendererState* r = black_renderer(&output);
  ASSERT_TRUE(r);

  ParticleSystemInitDesc sd = {};
  sd.renderer = r;
  ParticleSystem* s = particle_system_create(&sd);
  ASSERT_NE(particle_system_add_feature(s, r), 0u);
  ParticleEmitterDesc ed = {};
  ed.max_particles = 8;
  ed.life = 100.0f;
  ed.size[0] = ed.size[1] = 0.5f;
  ed.color = ColorF32{1, 1, 1, 1};
  u64 emitter = particle_emitter_create(s, &ed);
  ParticleMaterial* m = particle_material_get(s, handle_array_get(&s->emitters, emitter)->material);
  ASSERT_NE(m->variants[0].pipeline.gen, 0u);
  // A second emitter of its own material shares the cached pipelines.
  u64 second = particle_emitter_create(s, &ed);
  ParticleMaterial* m2 = particle_material_get(s, handle_array_get(&s->emitters, second)->material);
  EXPECT_NE(m2, m);
  EXPECT_EQ(m2->variants[0].pipeline.idx, m->variants[0].pipeline.idx);
  EXPECT_EQ(m2->sim.idx, m->sim.idx);
  EXPECT_EQ(s->render_cache_count, 1u);
  EXPECT_EQ(s->sim_cache_count, 1u);
  // The renderer's quality sets the spawn scale.
  renderer_set_quality(r, RENDERER_QUALITY_LOW, 0);
  EXPECT_EQ(particle_system_quality_scale(s), 0.3f);
  renderer_set_quality(r, RENDERER_QUALITY_HIGH, 0);
  EXPECT_EQ(particle_system_quality_scale(s), 1.0f);

  Camera cam = rtest::front_camera(W, H);
  const f32 at[3] = {0.4f, -0.3f, 0.0f};
  ASSERT_TRUE(burst_one_when_ready(r, s, emitter, &cam, at)) << "the particle pipelines never compiled";
  u32 words[5];
  ASSERT_TRUE(gpu_debug_read_buffer(m->draw_indirect, 0, 20, words));
  EXPECT_EQ(words[0], 6u);
  u32 second_draw[5];
  ASSERT_TRUE(gpu_debug_read_buffer(m2->draw_indirect, 0, 20, second_draw));
  EXPECT_EQ(second_draw[0], 0u);  // no burst: nothing drawn

  const std::vector<u32> px = hdr_pixels(r);
  u32 x0 = W, x1 = 0, y0 = H, y1 = 0, lit = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      f32 c[3];
      frame_check::decode_r11g11b10(px[y * W + x], c);
      if (c[0] < 0.5f) continue;
      lit++;
      x0 = x < x0 ? x : x0, x1 = x > x1 ? x : x1;
      y0 = y < y0 ? y : y0, y1 = y > y1 ? y : y1;
    }
  ASSERT_GT(lit, 0u);
  f32 centre[2], left[2], right[2];
  camera_world_to_screen(cam.view_proj, at, (f32)W, (f32)H, centre);
  const f32 pl[3] = {at[0] - 0.25f, at[1], at[2]}, pr[3] = {at[0] + 0.25f, at[1], at[2]};
  camera_world_to_screen(cam.view_proj, pl, (f32)W, (f32)H, left);
  camera_world_to_screen(cam.view_proj, pr, (f32)W, (f32)H, right);
  f32 width = right[0] - left[0];
  EXPECT_NEAR(0.5f * (x0 + x1 + 1), centre[0], 1.0f);
  EXPECT_NEAR(0.5f * (y0 + y1 + 1), centre[1], 1.0f);
  EXPECT_NEAR((f32)(x1 + 1 - x0), width, 1.0f);
  EXPECT_NEAR((f32)(y1 + 1 - y0), width, 1.0f);  // a square
  EXPECT_NEAR((f32)lit, width * width, 2.0f * width + 2.0f);

  if (getenv("QN_SAVE_FRAMES")) {
    std::vector<u8> hdr8 = frame_check::hdr_preview(px);
    save_png("particles.png", W, H, hdr8.data());
  }
  particle_system_destroy(s);
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}

// An albedo texture shapes the sprite: a texture clear on its left half and opaque on its right
// leaves the left half of the square unlit.
TEST_F(ParticlesDraw, AlbedoAlphaShapesTheSprite) {
  GpuRenderTarget output = {};
  RendererState* r = black_renderer(&output);
  ASSERT_TRUE(r);
  ParticleSystemInitDesc sd = {};
  sd.renderer = r;
  ParticleSystem* s = particle_system_create(&sd);
  ASSERT_NE(particle_system_add_feature(s, r), 0u);
  const u32 texels[8] = {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu,
                         0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  GpuTexture half = gpu_make_texture_from_pixels(8, 1, texels, GPU_TEXTURE_FORMAT_RGBA8);
  ParticleEmitterDesc ed = {};
  ed.max_particles = 8;
  ed.life = 100.0f;
  ed.size[0] = ed.size[1] = 1.0f;
  ed.color = ColorF32{1, 1, 1, 1};
  ed.texture = half;
  u64 emitter = particle_emitter_create(s, &ed);
  Camera cam = rtest::front_camera(W, H);
  const f32 at[3] = {0.0f, 0.0f, 0.0f};
  ASSERT_TRUE(burst_one_when_ready(r, s, emitter, &cam, at)) << "the particle pipelines never compiled";
  const std::vector<u32> px = hdr_pixels(r);
  f32 centre[2], right[2];
  camera_world_to_screen(cam.view_proj, at, (f32)W, (f32)H, centre);
  const f32 pr[3] = {0.5f, 0.0f, 0.0f};
  camera_world_to_screen(cam.view_proj, pr, (f32)W, (f32)H, right);
  u32 left_lit = 0, right_lit = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      f32 c[3];
      frame_check::decode_r11g11b10(px[y * W + x], c);
      if (c[0] < 0.5f) continue;
      ((f32)x + 0.5f < centre[0] - 2.0f ? left_lit : right_lit)++;
    }
  const f32 half_width = right[0] - centre[0];
  EXPECT_EQ(left_lit, 0u);
  EXPECT_NEAR((f32)right_lit, half_width * 2.0f * half_width, 0.2f * half_width * half_width);
  particle_system_destroy(s);
  gpu_destroy_texture(half);
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}

TEST_F(ParticlesDraw, AStereoRendererRefusesAProgramWithoutItsTwin) {
  GpuRenderTargetDesc sd = {};
  sd.name = "test: stereo output";
  sd.width = sd.height = 8;
  sd.color_count = 1;
  sd.view_count = 2;
  GpuRenderTarget eyes = gpu_make_render_target(&sd);
  RendererInitDesc d = {};
  d.view_count = 2;
  d.output_target = (u64)eyes.gen << 32 | eyes.idx;
  d.output_width = d.output_height = 8;
  d.max_submesh_instances = 16;
  d.max_model_instances = 16;
  RendererState* r = renderer_init(&d);
  ASSERT_TRUE(r);
  ASSERT_EQ(renderer_view_count(r), 2u);
  ParticleSystemInitDesc psd = {};
  psd.renderer = r;
  ParticleSystem* s = particle_system_create(&psd);
  ParticleEmitterDesc ed = {};
  ed.max_particles = 4;
  u64 e = 0;
  std::string log = logged([&] { e = particle_emitter_create(s, &ed); });
  EXPECT_EQ(count_of(log, "particle_material_create: default has no multiview twin (declare @stereo); not drawn in stereo"),
            1u)
      << log;
  ParticleMaterial* m = particle_material_get(s, handle_array_get(&s->emitters, e)->material);
  EXPECT_EQ(m->variants[0].pipeline.gen, 0u);
  EXPECT_FALSE(particle_material_ready(s, m));
  particle_system_destroy(s);
  renderer_shutdown(r);
  gpu_destroy_render_target(eyes);
}

}  // namespace
