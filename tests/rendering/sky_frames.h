// The sky tests' frames: the HDR target read back as linear colour after a few settled frames,
// and a tone-mapped PNG of it for a person to look at (written when QN_SAVE_FRAMES is set).
#pragma once

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "engine/rendering/features/sky.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"

namespace sky_frames {

// The size the sky and cloud frames are drawn at.
constexpr u32 W = 128, H = 72;

struct Rgb {
  f32 r, g, b;
};

// The atmosphere (and the clouds when asked) alone at medium quality, EV100 0.
// The output target is handed back for the caller to destroy.
inline RendererState* sky_renderer(u32 w, u32 h, b32 clouds, GpuRenderTarget* output) {
  RendererInitDesc d = {};
  *output = rtest::own_output(&d, w, h);
  d.atmosphere_enabled = 1;
  d.clouds_enabled = clouds;
  d.quality_fixed = 1;
  d.quality = RENDERER_QUALITY_MEDIUM;
  RendererState* r = renderer_init(&d);
  if (r) renderer_set_exposure_ev100(r, 0.0f);
  return r;
}

// A camera 2 m up looking towards -Z, raised by `pitch_deg`, fov 60.
inline Camera sky_camera(u32 w, u32 h, f32 pitch_deg) {
  f32 p = pitch_deg * (f32)M_PI / 180.0f;
  CameraDesc cd = {{0, 2, 0}, {0, 2 + 10 * sinf(p), -10 * cosf(p)}};
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, w, h);
  return cam;
}

// A tone-mapped PNG of a linear frame, written only when QN_SAVE_FRAMES is set.
inline void save_frame(const char* name, u32 w, u32 h, const std::vector<Rgb>& img) {
  if (!getenv("QN_SAVE_FRAMES")) return;
  std::vector<u8> rgba(w * h * 4);
  for (u32 i = 0; i < w * h; i++) {
    const f32 c[3] = {img[i].r, img[i].g, img[i].b};
    for (u32 k = 0; k < 3; k++) rgba[i * 4 + k] = (u8)(255.0f * fminf(c[k] / (1.0f + c[k]) * 2.0f, 1.0f));
    rgba[i * 4 + 3] = 255;
  }
  ::save_png(name, w, h, rgba.data());
}

inline std::vector<Rgb> draw_and_read(RendererState* r, const Camera* cam, u32 w, u32 h, u32 frames,
                                      const char* save_as) {
  RendererBeginFrameDesc f = {};
  f.camera = cam;
  rtest::draw_until_compiled(r, &f);
  for (u32 i = 0; i < frames; i++) {
    gpu_begin_frame();
    renderer_draw_frame(r, &f);
    gpu_end_frame();
  }
  gpu_wait_idle();
  std::vector<u32> px(w * h);
  std::vector<Rgb> out(w * h);
  GpuRenderTarget hdr = renderer_main_target(r, 0);
  EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(hdr, 0), 0, 0, px.data(), px.size() * 4));
  for (u32 i = 0; i < w * h; i++) {
    f32 c[3];
    frame_check::decode_r11g11b10(px[i], c);
    out[i] = {c[0], c[1], c[2]};
  }
  save_frame(save_as, w, h, out);
  return out;
}

// Asks for `samples` and draws until the switch has committed (at most 300 frames). The sky makes
// the material of the new configuration while the switch prepares and takes it at the commit, so
// its material is the prepared one, its pipeline ready at the new count.
inline void switch_samples(RendererState* r, const Camera* cam, u32 samples, const u64* sky,
                           const SkyMaterialCache* cache) {
  renderer_hold_sample_poll(r, 1);  // the request's own poll step could commit before we look
  ASSERT_TRUE(renderer_set_sample_count(r, samples));
  renderer_hold_sample_poll(r, 0);
  ASSERT_NE(cache->pending, 0u);
  const u64 made = cache->pending;
  RendererBeginFrameDesc f = {};
  f.camera = cam;
  step_until([&] { return renderer_active_sample_count(r) == samples; }, [&] { rtest::draw_finished_frame(r, &f); },
             "the switch of sample count");
  ASSERT_EQ(renderer_active_sample_count(r), samples);
  EXPECT_EQ(*sky, made);
  rtest::draw_until_compiled(r, &f);
  EXPECT_EQ(renderer_material_pipeline_info(r, *sky).status, 1u) << samples << " samples";
  EXPECT_EQ(cache->pending, 0u);
}

// Two images equal within `rel` of each pixel's value (plus a floor of 1e-4).
inline void expect_same_image(const std::vector<Rgb>& a, const std::vector<Rgb>& b, f32 rel) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_NEAR(a[i].r, b[i].r, rel * b[i].r + 1e-4f) << "pixel " << i;
    EXPECT_NEAR(a[i].g, b[i].g, rel * b[i].g + 1e-4f) << "pixel " << i;
    EXPECT_NEAR(a[i].b, b[i].b, rel * b[i].b + 1e-4f) << "pixel " << i;
  }
}

// A fixture holding one sky renderer and its camera; the tests open it with or without clouds.
struct SkyRendererTest : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererState* r = nullptr;
  GpuRenderTarget output = {};
  Camera cam = {};
  void open(b32 clouds, f32 pitch_deg) {
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(W, H)) << error_text;
    r = sky_renderer(W, H, clouds, &output);
    ASSERT_TRUE(r);
    cam = sky_camera(W, H, pitch_deg);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    if (output.gen) gpu_destroy_render_target(output);
    GpuTest::TearDown();
  }
  // The sun ahead (towards -Z, `side` along +X) at an elevation, the light travelling away from it.
  void sun(f32 elevation_deg, f32 side = 0.0f) {
    RendererDirectionalLight l = {};
    f32 e = elevation_deg * (f32)M_PI / 180.0f;
    l.direction[0] = side;
    l.direction[1] = -sinf(e);
    l.direction[2] = cosf(e);
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 1.0f;
    renderer_set_directional_lights(r, &l, 1);
  }
};

}  // namespace sky_frames
