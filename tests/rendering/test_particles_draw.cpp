// Particles on screen: one untextured particle drawn by the renderer's transparent phase at
// 256 × 144 lands on its projection as a round puff of the width of its size; a soft particle fades by its distance to the
// opaque scene behind it, and the height fog dims it by the transmittance along its ray; the
// sprite and ribbon pipelines follow a sample-count switch. Set QN_SAVE_FRAMES=1 to write
// particles.png and particles_soft.png.
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/height_fog.h"
#include "engine/rendering/features/particle_material_blobs.h"
#include "engine/rendering/features/particles.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/state_probe_internal.h"
#include "material/material_writer.h"
#include "engine/rendering/features/trails.h"
#include "effects_draw_util.h"

namespace {

using namespace effects_draw;
// A black renderer with a particle system drawing in its transparent phase, both released after
// the test.
struct ParticlesDraw : EffectsDraw {
  GpuRenderTarget output{};
  RendererState* r = nullptr;
  ParticleSystem* s = nullptr;
  void make(u32 samples = 1, u32 quality = RENDERER_QUALITY_NONE) {
    r = black_renderer(&output, samples);
    ASSERT_TRUE(r);
    if (quality != RENDERER_QUALITY_NONE) renderer_set_quality(r, quality, 0);
    ParticleSystemInitDesc sd = {};
    sd.renderer = r;
    s = particle_system_create(&sd);
    ASSERT_NE(particle_system_add_feature(s, r), 0u);
  }
  void TearDown() override {
    if (s) particle_system_destroy(s);
    if (r) renderer_shutdown(r);
    if (output.gen) gpu_destroy_render_target(output);
    EffectsDraw::TearDown();
  }
};

void frame(RendererState* r, ParticleSystem* s, const Camera* cam, f32 dt, TrailSystem* trails = nullptr) {
  RendererBeginFrameDesc f = {};
  f.camera = cam;
  gpu_begin_frame();
  ParticleUpdateDesc u = {dt, cam};
  particle_system_update(s, &u);
  if (trails) trail_system_update(trails, cam);
  renderer_draw_frame(r, &f);
  gpu_end_frame();
  gpu_wait_idle();
}

// Frames until the material's programs are ready, then one burst of one particle at `at`, drawn.
b32 burst_one_when_ready(RendererState* r, ParticleSystem* s, u64 emitter, const Camera* cam, const f32 at[3]) {
  ParticleMaterial* m = particle_material_get(s, handle_array_get(&s->emitters, emitter)->material);
  // The programs compile in the background: frames go on until they are ready.
  b32 spawned = wait_until([&] {
    b32 ready = particle_material_ready(s, m);
    if (ready) particle_emitter_burst_at(s, emitter, 1, at, 0.0f);
    frame(r, s, cam, 0.0f);
    return ready;
  }, kHangGuardMs, 10000);
  if (spawned) frame(r, s, cam, 0.0f);
  return spawned;
}

// A system added to a renderer already at LOW (where a software device starts) scales its bursts
// by LOW's 0.3 from the start, before the renderer's first frame tells its features the level.
TEST_F(ParticlesDraw, TheSpawnScaleFollowsTheLevelFromTheStart) {
  ASSERT_NO_FATAL_FAILURE(make(1, RENDERER_QUALITY_LOW));
  EXPECT_EQ(particle_system_quality_scale(s), 0.3f);
}

// A particle without an albedo texture is a round puff on its projection, not a square: each pixel
// matches (1 - r²)² of its distance r from the centre over the half width, the corners stay black.
TEST_F(ParticlesDraw, AnUntexturedParticleIsASoftPuffOnItsProjection) {
  ASSERT_NO_FATAL_FAILURE(make());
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
  EXPECT_EQ(s->render_cache_count, 3u);  // the plain and the two fog variants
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
  f32 centre[2], right[2];
  camera_world_to_screen(cam.view_proj, at, (f32)W, (f32)H, centre);
  const f32 pr[3] = {at[0] + 0.25f, at[1], at[2]};
  camera_world_to_screen(cam.view_proj, pr, (f32)W, (f32)H, right);
  const f32 half_width = right[0] - centre[0];
  ASSERT_GT(half_width, 8.0f);
  u32 compared = 0, corner_lit = 0, wrong = 0;
  f32 peak = 0.0f;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      f32 c[3];
      frame_check::decode_r11g11b10(px[y * W + x], c);
      const f32 dx = ((f32)x + 0.5f - centre[0]) / half_width, dy = ((f32)y + 0.5f - centre[1]) / half_width;
      if (fabsf(dx) > 1.0f || fabsf(dy) > 1.0f) {
        if (fabsf(dx) > 1.1f || fabsf(dy) > 1.1f) wrong += c[0] > 0.01f;  // off the sprite
        continue;
      }
      const f32 k = fmaxf(1.0f - (dx * dx + dy * dy), 0.0f);
      // Inside the square but outside the circle (the corners) nothing is drawn.
      if (dx * dx + dy * dy > 1.1f) corner_lit += c[0] > 0.01f;
      if (fabsf(fabsf(dx) - 1.0f) < 0.1f || fabsf(fabsf(dy) - 1.0f) < 0.1f) continue;  // the edge texels
      compared++;
      if (fabsf(c[0] - k * k) > 0.08f) wrong++;
      peak = fmaxf(peak, c[0]);
    }
  EXPECT_GT(compared, 200u);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(corner_lit, 0u);
  EXPECT_GT(peak, 0.9f);

  if (getenv("QN_SAVE_FRAMES")) {
    std::vector<u8> hdr8 = frame_check::hdr_preview(px);
    save_png("particles.png", W, H, hdr8.data());
  }
}

// An albedo texture shapes the sprite: a texture clear on its left half and opaque on its right
// leaves the left half of the square unlit.
TEST_F(ParticlesDraw, AlbedoAlphaShapesTheSprite) {
  ASSERT_NO_FATAL_FAILURE(make());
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
  gpu_destroy_texture(half);
}

// A stereo renderer draws the built-in sprites through their multiview twins, each eye placing
// the sprite on its own projection; a program without a twin is refused with one ERROR and that
// material is never drawn.
TEST_F(ParticlesDraw, AStereoRendererDrawsEachEyesSpriteAndRefusesAProgramWithoutItsTwin) {
  constexpr u32 SW = 64, SH = 36;
  RendererInitDesc d = {};
  GpuRenderTarget eyes_out = rtest::own_output(&d, SW, SH, 2);
  ASSERT_NE(eyes_out.gen, 0u);
  d.clear_color = ColorF32{0, 0, 0, 1};
  d.max_submesh_instances = 16;
  d.max_model_instances = 16;
  r = renderer_init(&d);
  output = eyes_out;
  ASSERT_TRUE(r);
  ASSERT_EQ(renderer_view_count(r), 2u);
  ParticleSystemInitDesc psd = {};
  psd.renderer = r;
  s = particle_system_create(&psd);
  ASSERT_NE(particle_system_add_feature(s, r), 0u);

  // A program without its twin.
  GpuPipelineDesc mono = *particle_default_render_desc();
  mono.name = "mono_only";
  mono.multiview_vs_code = mono.multiview_fs_code = nullptr;
  mono.multiview_vs_code_len = mono.multiview_fs_code_len = 0;
  ParticleMaterialDesc md = *particle_material_default_desc();
  md.render = &mono;
  md.render_fog = md.render_fog_clouds = nullptr;
  u64 refused = 0;
  std::string log = logged([&] { refused = particle_material_create(s, &md); });
  EXPECT_EQ(count_of(log, "ERROR"), 1u) << log;
  EXPECT_EQ(count_of(log, "particle_material_create: mono_only has no multiview twin (declare @stereo); not drawn in stereo"),
            1u)
      << log;
  ParticleMaterial* m = particle_material_get(s, refused);
  EXPECT_EQ(m->variants[0].pipeline.gen, 0u);
  EXPECT_FALSE(particle_material_ready(s, m));

  // The built-in programs have their twins.
  ParticleEmitterDesc ed = {};
  ed.max_particles = 8;
  ed.life = 100.0f;
  ed.size[0] = ed.size[1] = 0.5f;
  ed.color = ColorF32{1, 1, 1, 1};
  ed.soft_fade = 0.5f;  // the fade reads each eye's layer of the scene depth
  u64 emitter = 0;
  log = logged([&] { emitter = particle_emitter_create(s, &ed); });
  EXPECT_EQ(count_of(log, "ERROR"), 0u) << log;
  ParticleMaterial* pm = particle_material_get(s, handle_array_get(&s->emitters, emitter)->material);
  for (const ParticleRenderVariant& v : pm->variants) EXPECT_NE(v.pipeline.gen, 0u);

  Camera eye[2], centre;
  for (u32 e = 0; e < 3; e++) {
    const f32 x = e == 0 ? -0.3f : e == 1 ? 0.3f : 0.0f;
    CameraDesc cd = {{x, 0, 3}, {x, 0, 0}};
    cd.fov = 60;
    (e < 2 ? eye[e] : centre) = camera_init(&cd);
    camera_update_matrices(e < 2 ? &eye[e] : &centre, SW, SH);
  }
  RendererBeginFrameDesc f = {};
  f.camera = &centre;
  f.views[0] = &eye[0], f.views[1] = &eye[1];
  auto stereo_frame = [&] {
    gpu_begin_frame();
    ParticleUpdateDesc u = {0.0f, &centre};
    particle_system_update(s, &u);
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  };
  const f32 at[3] = {0.0f, 0.0f, 0.0f};
  b32 spawned = wait_until([&] {
    b32 ready = particle_material_ready(s, pm) && gpu_pipeline_status(pm->variants[0].pipeline) == 1;
    if (ready) particle_emitter_burst_at(s, emitter, 1, at, 0.0f);
    stereo_frame();
    return ready;
  }, kHangGuardMs, 10000);
  ASSERT_TRUE(spawned) << "the particle pipelines never compiled";
  stereo_frame();

  GpuTexture hdr = gpu_get_render_target_texture(renderer_main_target(r, 0), 0);
  for (u32 e = 0; e < 2; e++) {
    SCOPED_TRACE(testing::Message() << "eye " << e);
    std::vector<u32> px(SW * SH);
    ASSERT_TRUE(gpu_debug_read_back_texture(hdr, 0, e, px.data(), px.size() * 4));
    u32 x0 = SW, x1 = 0, lit = 0;
    for (u32 y = 0; y < SH; y++)
      for (u32 x = 0; x < SW; x++) {
        f32 c[3];
        frame_check::decode_r11g11b10(px[y * SW + x], c);
        if (c[0] < 0.5f) continue;
        lit++;
        x0 = x < x0 ? x : x0, x1 = x > x1 ? x : x1;
      }
    ASSERT_GT(lit, 0u);
    f32 want[2];
    camera_world_to_screen(eye[e].view_proj, at, (f32)SW, (f32)SH, want);
    EXPECT_NEAR(0.5f * (x0 + x1 + 1), want[0], 1.0f);
  }
}

f32 red_at(const std::vector<u32>& px, u32 x, u32 y) {
  f32 c[3];
  frame_check::decode_r11g11b10(px[y * W + x], c);
  return c[0];
}

// A square sprite of full coverage (the system's white texture as its albedo), so that what a test
// measures is its own fade alone.
u64 white_emitter(ParticleSystem* s, f32 size, f32 soft_fade) {
  ParticleEmitterDesc ed = {};
  ed.texture = s->white;
  ed.max_particles = 8;
  ed.life = 100.0f;
  ed.size[0] = ed.size[1] = size;
  ed.color = ColorF32{1, 1, 1, 1};
  ed.soft_fade = soft_fade;
  return particle_emitter_create(s, &ed);
}

// A soft particle 3 m from the camera, its left half in front of a wall 3.4 m away and its right
// half in front of nothing: with a fade distance of 1 m the left half keeps 0.4 of its colour,
// the right half all of it.
TEST_F(ParticlesDraw, ASoftParticleFadesNearTheOpaqueScene) {
  ASSERT_NO_FATAL_FAILURE(make());
  Camera cam = rtest::front_camera(W, H);
  Wall wall = {};
  ASSERT_TRUE(add_wall(r, &cam, 3.4f, &wall));
  u64 emitter = white_emitter(s, 1.0f, 1.0f);
  const f32 at[3] = {0.0f, 0.0f, 0.0f};
  ASSERT_TRUE(burst_one_when_ready(r, s, emitter, &cam, at)) << "the particle pipelines never compiled";
  EXPECT_NE(renderer_transparent_scene_depth(r).gen, 0u) << "no scene depth for the soft particle";

  const std::vector<u32> px = hdr_pixels(r);
  f32 centre[2], edge[2];
  camera_world_to_screen(cam.view_proj, at, (f32)W, (f32)H, centre);
  const f32 right_edge[3] = {0.5f, 0.0f, 0.0f};
  camera_world_to_screen(cam.view_proj, right_edge, (f32)W, (f32)H, edge);
  const u32 y = (u32)centre[1], quarter = (u32)((edge[0] - centre[0]) / 2);
  const f32 left = red_at(px, W / 2 - quarter, y), right = red_at(px, W / 2 + quarter, y);
  ASSERT_GT(right, 0.1f);
  EXPECT_NEAR(left / right, 0.4f, 0.03f) << left << " " << right;

  if (getenv("QN_SAVE_FRAMES")) save_scaled_png("particles_soft.png", px, right);  // the unfaded half white
  gpu_destroy_pipeline(wall.pipeline);
}

// A particle seen through a height fog of black albedo (no light scattered in): the fog variant
// keeps the fraction of its colour that the transmittance along its ray gives, integrated here
// step by step. The camera sits at the fog's base height, above it and below it, away from the
// world's origin, and the view's integer origin is raised (the fog block then gives its heights
// relative to it): the fog's heights are the world's in every case.
void raise_view_origin(RendererState* r, const RendererPhaseContext*, void* user) {
  renderer_main_view(r)->origin[1] = *(const i32*)user;
}

TEST_F(ParticlesDraw, TheFogVariantDimsAParticleByTheTransmittance) {
  struct Case {
    f32 eye[3], at[3];
    i32 origin_y;
    u32 samples;  // a renderer made with 4 samples: every variant is built for them from the start
  };
  const Case cases[] = {
      {{0, 0, 3}, {0, -1, 0}, 0, 1},
      {{0.5f, 2.5f, 4}, {0.3f, 0.5f, 0}, 0, 1},
      {{1, -1.5f, 3}, {0, -1, -0.5f}, 0, 1},
      {{0, 0, 3}, {0, -1, 0}, 7, 1},
      {{0.5f, 2.5f, 4}, {0.3f, 0.5f, 0}, 0, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.eye[1] + 100.0f * (f32)k.origin_y + 1000.0f * (f32)k.samples);
    ASSERT_NO_FATAL_FAILURE(make(k.samples));
    if (k.origin_y) {
      RendererFeatureDesc fd = {};
      fd.name = "raised origin";
      fd.user_data = (void*)&k.origin_y;
      fd.record[RENDERER_PHASE_AFTER_SHADOWS] = raise_view_origin;
      ASSERT_NE(renderer_add_feature(r, &fd), 0u);
    }
    u64 emitter = white_emitter(s, 0.3f, 0.0f);
    CameraDesc cd = {{k.eye[0], k.eye[1], k.eye[2]}, {k.at[0], k.at[1], k.at[2]}};
    cd.fov = 60;
    Camera cam = camera_init(&cd);
    camera_update_matrices(&cam, W, H);
    ASSERT_TRUE(burst_one_when_ready(r, s, emitter, &cam, k.at)) << "the particle pipelines never compiled";
    EXPECT_EQ(renderer_fog_mode(r), 0u);
    const u32 cx = W / 2, cy = H / 2;  // the camera looks at the particle
    const f32 clear = red_at(hdr_pixels(r), cx, cy);
    ASSERT_GT(clear, 0.1f);

    HeightFogParams fog;
    height_fog_params_default(&fog);
    fog.density = 0.4f;
    fog.base_height = -0.5f;
    fog.height_falloff = 1.0f;
    fog.albedo = ColorF32{0, 0, 0, 1};
    fog.start_distance = 0.5f;
    fog.max_opacity = 1.0f;
    ASSERT_NE(renderer_height_fog_add(r, renderer_allocator(r), &fog), 0u);
    EXPECT_EQ(renderer_fog_mode(r), 1u);
    step_until([] { return gpu_poll_pending_pipelines() == 0; }, [&] { frame(r, s, &cam, 0.0f); }, "the fogged programs");
    frame(r, s, &cam, 0.0f);
    const f32 fogged = red_at(hdr_pixels(r), cx, cy);
    QnFogInputBlock published;
    memcpy(&published, renderer_named_block_data(r, "_QnFogInput", nullptr), sizeof published);
    EXPECT_EQ(published.base_height, fog.base_height - (f32)k.origin_y);

    const f32 ray[3] = {k.at[0] - cam.pos[0], k.at[1] - cam.pos[1], k.at[2] - cam.pos[2]};
    const f64 len = sqrt((f64)ray[0] * ray[0] + (f64)ray[1] * ray[1] + (f64)ray[2] * ray[2]);
    f64 depth = 0;
    const u32 steps = 100000;
    const f64 ds = (len - fog.start_distance) / steps;
    for (u32 i = 0; i < steps; i++) {
      const f64 y = cam.pos[1] + ray[1] / len * (fog.start_distance + (i + 0.5) * ds);
      depth += fog.density * (y <= fog.base_height ? 1.0 : exp(-fog.height_falloff * (y - fog.base_height))) * ds;
    }
    const f32 expected = (f32)exp(-depth);
    EXPECT_LT(expected, 0.9f);  // the case is foggy enough to tell
    EXPECT_NEAR(fogged / clear, expected, 0.03f) << fogged << " " << clear;
    for (u32 i = 0; i < s->render_cache_count; i++) EXPECT_EQ(s->render_cache[i].desc->sample_count, k.samples);

    particle_system_destroy(s);
    renderer_shutdown(r);
    gpu_destroy_render_target(output);
    s = nullptr, r = nullptr, output = GpuRenderTarget{};
  }
}

// With soft particles and a trail on screen the renderer switches to 4 samples and back: the
// sprite and ribbon pipelines are rebuilt for each count through the switch, both keep drawing,
// and the validation layer stays silent.
TEST_F(ParticlesDraw, SpritesAndRibbonsFollowASampleCountSwitch) {
  ASSERT_NO_FATAL_FAILURE(make());
  TrailSystemDesc td = {};
  td.renderer = r;
  TrailSystem* trails = trail_system_create(&td);
  ASSERT_NE(trail_system_add_feature(trails, r), 0u);
  TrailDesc tr = {};
  tr.additive = 1;
  u64 trail = trail_create(trails, &tr);
  const ColorF32 green = {0, 1, 0, 1};
  for (u32 i = 0; i < 8; i++) {
    const f32 p[3] = {-1.0f + 0.25f * (f32)i, 0.6f, 0.0f};
    trail_add_point(trails, trail, p, 0.2f, &green);
  }
  ASSERT_NE(trail, 0u);
  u64 emitter = white_emitter(s, 0.5f, 0.5f);  // soft: the scene depth is read at each count
  Camera cam = rtest::front_camera(W, H);
  const f32 at[3] = {0.0f, -0.3f, 0.0f};
  ASSERT_TRUE(burst_one_when_ready(r, s, emitter, &cam, at)) << "the particle pipelines never compiled";
  ParticleMaterial* m = particle_material_get(s, handle_array_get(&s->emitters, emitter)->material);

  auto run = [&](u32 samples) {
    ASSERT_TRUE(renderer_set_sample_count(r, samples));
    step_until([&] { return renderer_active_sample_count(r) == samples; }, [&] { frame(r, s, &cam, 0.0f, trails); },
               "the switch of sample count");
    ASSERT_EQ(renderer_active_sample_count(r), samples);
    EXPECT_EQ(s->sample_count, samples);
    for (u32 i = 0; i < s->render_cache_count; i++) EXPECT_EQ(s->render_cache[i].pending.gen, 0u);
    step_until([] { return gpu_poll_pending_pipelines() == 0; }, [&] { frame(r, s, &cam, 0.0f, trails); },
               "the programs at the new sample count");
    frame(r, s, &cam, 0.0f, trails);
    const std::vector<u32> px = hdr_pixels(r);
    u32 white = 0, green = 0;
    for (u32 p : px) {
      f32 c[3];
      frame_check::decode_r11g11b10(p, c);
      white += c[0] > 0.5f && c[2] > 0.5f;
      green += c[1] > 0.3f && c[0] < 0.1f;
    }
    EXPECT_GT(white, 50u) << samples << " samples: no sprite";
    EXPECT_GT(green, 50u) << samples << " samples: no ribbon";
  };
  const GpuPipeline one = m->variants[0].pipeline;
  run(4);
  EXPECT_FALSE(m->variants[0].pipeline.idx == one.idx && m->variants[0].pipeline.gen == one.gen);
  EXPECT_EQ(m->variants[0].pipeline.gen, s->render_cache[0].pipeline.gen);
  run(1);
  trail_system_remove_feature(trails, r);
  trail_system_destroy(trails);
}


// The built-in particle material's layout as a cooked shader blob.
std::vector<u8> default_shader_blob() {
  const ParticleMaterialDesc* d = particle_material_default_desc();
  cook::CookParticleMaterialShader sh;
  sh.material_data_size = d->data_size_words;
  for (u32 i = 0; i < d->property_count; i++) {
    cook::CookShaderProperty p;
    p.name = d->properties[i].name;
    p.type = (u8)d->properties[i].type;
    p.offset = d->properties[i].offset;
    p.array_count = (u16)d->properties[i].array_count;
    sh.properties.push_back(p);
  }
  sh.textures.push_back({"albedo", 0, 0, 0});
  return cook::cook_particle_material_shader_blob(sh);
}

cook::CookMaterialProperty value(const char* name, u32 type, std::initializer_list<f32> v) {
  cook::CookMaterialProperty p;
  p.name = name;
  p.type = type;
  u32 i = 0;
  for (f32 x : v) p.values[i++] = x;
  return p;
}

// A cooked particle material drawn by an emitter: its values land in the material's slice, its
// render state in its pipelines (additive here, so they are not the built-in material's), and
// its tint colours the sprite.
TEST_F(ParticlesDraw, ACookedMaterialIsLoadedAndDrawnByAnEmitter) {
  ASSERT_NO_FATAL_FAILURE(make());

  const std::vector<u8> shader = default_shader_blob();
  cook::CookParticleMaterial cm;
  cm.source = "fx/ember";
  cm.blend = GpuBlendState{1, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ONE, GPU_BLEND_ONE,
                           GPU_BLEND_OP_ADD};
  cm.properties = {value("tint", MAT_PROP_VEC4, {1.0f, 0.0f, 0.0f, 1.0f}), value("size_range", MAT_PROP_VEC2, {0.5f, 0.5f}),
                   value("soft_fade", MAT_PROP_FLOAT, {0.25f}), value("missing", MAT_PROP_FLOAT, {7.0f})};
  cook::CookMaterialProperty collide;
  collide.name = "collide";
  collide.type = MAT_PROP_UINT;
  collide.uint_value = 1;
  cm.properties.push_back(collide);
  const std::vector<u8> material = cook::cook_particle_material_blob(cm);
  ParticleMaterialBlobs blobs = {};
  blobs.shader = (const ParticleMaterialShaderBlobAsset*)shader.data();
  blobs.shader_size = shader.size();
  blobs.material = (const ParticleMaterialBlobAsset*)material.data();
  blobs.material_size = material.size();
  const u64 mh = particle_material_create_from_blobs(s, &blobs);
  ASSERT_NE(mh, 0u);

  struct Word {
    const char* name;
    u32 count;
    f32 first, last;
  };
  const Word words[] = {{"tint", 4, 1.0f, 1.0f}, {"size_range", 2, 0.5f, 0.5f}, {"soft_fade", 1, 0.25f, 0.25f},
                        {"emissive", 1, 0.0f, 0.0f}, {"color_over_life", 32, 0.0f, 0.0f}};
  for (const Word& w : words) {
    u32 n = 0;
    const u32* at = particle_material_property_words(s, mh, w.name, &n);
    ASSERT_TRUE(at) << w.name;
    EXPECT_EQ(n, w.count) << w.name;
    f32 first, last;
    memcpy(&first, at, 4);
    memcpy(&last, at + n - 1, 4);
    EXPECT_EQ(first, w.first) << w.name;
    EXPECT_EQ(last, w.last) << w.name;
  }
  EXPECT_EQ(*particle_material_property_words(s, mh, "collide", nullptr), 1u);
  EXPECT_EQ(*particle_material_property_words(s, mh, "albedo", nullptr), 0xFFFFFFFFu);
  // Its own pipelines: the plain and two fog variants, built with the blob's blending.
  ASSERT_EQ(s->render_cache_count, 3u);
  for (u32 i = 0; i < 3; i++) {
    EXPECT_EQ(strncmp(s->render_cache[i].desc->name, "fx/ember", 8), 0) << s->render_cache[i].desc->name;
    EXPECT_EQ(s->render_cache[i].desc->blend.dst_factor, (u32)GPU_BLEND_ONE);
  }

  ParticleEmitterDesc ed = {};
  ed.max_particles = 8;
  ed.life = 100.0f;
  ed.color = ColorF32{1, 1, 1, 1};
  ed.material = mh;
  const u64 emitter = particle_emitter_create(s, &ed);
  EXPECT_EQ(s->materials.count, 1u);  // the emitter takes the cooked material, no other
  Camera cam = rtest::front_camera(W, H);
  const f32 at[3] = {0.0f, 0.0f, 0.0f};
  ASSERT_TRUE(burst_one_when_ready(r, s, emitter, &cam, at)) << "the particle pipelines never compiled";
  const std::vector<u32> px = hdr_pixels(r);
  f32 c[3];
  frame_check::decode_r11g11b10(px[(H / 2) * W + W / 2], c);
  EXPECT_GT(c[0], 0.5f);
  EXPECT_LT(c[1], 0.05f);
  EXPECT_LT(c[2], 0.05f);
}

// A blob whose array or text reaches past its end is refused before anything reads it.
TEST(ParticleMaterialBlobRules, ArraysAndTextsPastTheEndAreRefused) {
  const std::vector<u8> shader = default_shader_blob();
  cook::CookParticleMaterial cm;
  cm.source = "fx/ember";
  cm.properties = {value("tint", MAT_PROP_VEC4, {1.0f, 0.0f, 0.0f, 1.0f})};
  const std::vector<u8> material = cook::cook_particle_material_blob(cm);
  EXPECT_TRUE(particle_material_shader_blob_check((const ParticleMaterialShaderBlobAsset*)shader.data(), shader.size()));
  EXPECT_TRUE(particle_material_blob_check((const ParticleMaterialBlobAsset*)material.data(), material.size()));

  struct Case {
    const char* what;
    b32 shader_blob;
    u32 field;  // offset of the BlobPtr or StringBlob changed
    u32 words;  // 0: move the offset past the end; 1: grow the size past the end
    const char* logged;
  };
  const u32 first_name = (u32)(offsetof(ParticleMaterialBlobAsset, properties));
  const Case cases[] = {
      {"material properties", 0, first_name, 1, "ParticleMaterialBlobAsset field properties lies outside"},
      {"material source", 0, (u32)offsetof(ParticleMaterialBlobAsset, source), 0,
       "ParticleMaterialBlobAsset field source lies outside"},
      {"shader textures", 1, (u32)offsetof(ParticleMaterialShaderBlobAsset, textures), 1,
       "ParticleMaterialShaderBlobAsset field textures lies outside"},
      {"shader properties", 1, (u32)offsetof(ParticleMaterialShaderBlobAsset, properties), 0,
       "ParticleMaterialShaderBlobAsset field properties lies outside"},
  };
  for (const Case& c : cases) {
    std::vector<u8> bytes = c.shader_blob ? shader : material;
    i32 offset;
    memcpy(&offset, bytes.data() + c.field, 4);
    if (c.words) {
      u32 size;
      memcpy(&size, bytes.data() + c.field + 4, 4);
      size += 20 * 36;
      memcpy(bytes.data() + c.field + 4, &size, 4);
    } else {
      offset = (i32)bytes.size();
      memcpy(bytes.data() + c.field, &offset, 4);
    }
    b32 ok = 1;
    std::string log = logged([&] {
      ok = c.shader_blob ? particle_material_shader_blob_check((const ParticleMaterialShaderBlobAsset*)bytes.data(),
                                                                bytes.size())
                         : particle_material_blob_check((const ParticleMaterialBlobAsset*)bytes.data(), bytes.size());
    });
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(count_of(log, c.logged), 1u) << c.what << ": " << log;
  }
}

}  // namespace
