// The skies drawn through their materials on lavapipe: the depth-tested form shades only the
// pixels the opaque geometry left at the far plane (counted in the HDR target, where nothing else
// draws), the untested form shades all of them, every render mode finds its own variant, and a
// stereo renderer shows each eye the sky of its own orientation (checked against a mono renderer
// drawing that eye's camera). Set QN_SAVE_FRAMES=1 to write the frames as PNGs.
#include <math.h>

#include <fstream>
#include <iterator>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/sky_atmosphere.h"
#include "engine/rendering/features/stylized_sky.h"
#include "engine/rendering/state_probe_internal.h"
#include "sky_frames.h"

namespace test_sky_materials {

using sky_frames::Rgb;
constexpr u32 W = 64, H = 36;

enum SkyKind : u32 { ATMOSPHERE, STYLIZED };

struct SkySetup {
  SkyKind sky;
  b32 prepass;
  b32 gbuffer;
  f32 render_scale;  // below 1 with the G-buffer: the TAAU mode
  u32 views;
};

std::vector<u8> occluder_code() {
  std::ifstream file(QN_TEST_PROBE_DIR "/sky_occluder.vert.spv", std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(file), {});
}

// The city's depth over the lower half of the view: in the depth pre-pass when there is one,
// otherwise among the opaque draws ahead of the sky; it writes no colour, so the HDR target shows
// what the sky shaded there and nothing else.
struct Occluder {
  GpuPipeline pipeline{};
  u32 draws = 0;
  static void record(RendererState*, const RendererPhaseContext*, void* user) {
    Occluder* o = (Occluder*)user;
    if (!o->pipeline.gen) return;
    gpu_apply_pipeline(o->pipeline);
    gpu_draw(6, 1);
    o->draws++;
  }
};

struct SkyMaterials : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererState* r = nullptr;
  GpuRenderTarget output{};
  Occluder occluder;
  std::vector<u8> vs;

  void TearDown() override {
    close();
    GpuTest::TearDown();
  }
  void close() {
    if (occluder.pipeline.gen) gpu_destroy_pipeline(occluder.pipeline), occluder.pipeline = {};
    if (r) renderer_shutdown(r), r = nullptr;
    if (output.gen) gpu_destroy_render_target(output), output = {};
  }

  void open(const SkySetup& s, b32 with_occluder) {
    close();
    if (!ctx.barrier) {
      ctx.barrier = &barrier;
      ASSERT_TRUE(init(W, H)) << error_text;
    }
    RendererInitDesc d = {};
    output = rtest::own_output(&d, W, H, s.views);
    d.atmosphere_enabled = s.sky == ATMOSPHERE;
    d.depth_prepass = s.prepass;
    d.gbuffer_enabled = s.gbuffer;
    d.render_scale = s.render_scale;
    d.quality_fixed = 1;
    d.quality = RENDERER_QUALITY_MEDIUM;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    renderer_set_exposure_ev100(r, 0.0f);
    if (s.sky == STYLIZED) {
      ASSERT_NE(renderer_stylized_sky_add(r, nullptr, nullptr), 0u);
    }
    RendererDirectionalLight l = {};
    l.direction[1] = -0.5f, l.direction[2] = 0.866f;  // the sun 30 degrees up towards -Z
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 1.0f;
    renderer_set_directional_lights(r, &l, 1);
    if (with_occluder) add_occluder(s.prepass);
  }

  void add_occluder(b32 prepass) {
    vs = occluder_code();
    ASSERT_FALSE(vs.empty());
    const u32 phase = prepass ? RENDERER_PHASE_DEPTH_PREPASS : RENDERER_PHASE_HDR_OPAQUE;
    GpuPipelineDesc pd = {};
    pd.name = "test: city depth";
    pd.vs_code = vs.data();
    pd.vs_code_len = (u32)vs.size();
    pd.cull_mode = GPU_CULL_NONE;
    pd.depth_test = 1;
    pd.depth_write = 1;
    pd.depth_compare = GPU_COMPARE_GREATER;
    renderer_phase_pipeline_desc(r, phase, &pd, 1);
    pd.color_write_mask[0] = 0x10;  // no colour channel written
    occluder.pipeline = gpu_make_pipeline(&pd);
    ASSERT_NE(occluder.pipeline.gen, 0u);
    RendererFeatureDesc fd = {};
    fd.name = "test: city";
    fd.user_data = &occluder;
    fd.record[phase] = Occluder::record;
    fd.order = -2000000;  // ahead of the skies
    ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  }

  u64 sky_material() {
    u32 id = renderer_find_feature(r, "qn_atmosphere");
    if (id) return ((AtmosphereFeature*)renderer_feature_data(r, id))->sky_material;
    id = renderer_find_feature(r, "qn_stylized_sky");
    return id ? ((StylizedSky*)renderer_feature_data(r, id))->material : 0;
  }

  // The HDR target of layer `layer` after the frames settled.
  std::vector<Rgb> hdr_layer(u32 layer) {
    std::vector<u32> px(W * H);
    GpuRenderTarget hdr = renderer_main_target(r, 0);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(hdr, 0), 0, layer, px.data(), px.size() * 4));
    std::vector<Rgb> out(W * H);
    for (u32 i = 0; i < W * H; i++) {
      f32 c[3];
      frame_check::decode_r11g11b10(px[i], c);
      out[i] = {c[0], c[1], c[2]};
    }
    return out;
  }

  void draw(RendererBeginFrameDesc* f) {
    rtest::draw_until_compiled(r, f);
    for (u32 i = 0; i < 4; i++) {
      gpu_begin_frame();
      renderer_draw_frame(r, f);
      gpu_end_frame();
    }
    gpu_wait_idle();
  }
};

// Looking 45 degrees up: with a 60 degree field of view every pixel sees the sky above the horizon.
Camera up_camera(f32 yaw_deg, f32 pitch_deg = 45.0f) {
  const f32 y = yaw_deg * (f32)M_PI / 180.0f, p = pitch_deg * (f32)M_PI / 180.0f;
  CameraDesc cd = {{0, 2, 0}, {10 * cosf(p) * sinf(y), 2 + 10 * sinf(p), -10 * cosf(p) * cosf(y)}};
  cd.fov = 60;
  Camera c = camera_init(&cd);
  camera_update_matrices(&c, W, H);
  return c;
}

u32 lit_pixels(const std::vector<Rgb>& img, u32 row0, u32 row1) {
  u32 n = 0;
  for (u32 y = row0; y < row1; y++)
    for (u32 x = 0; x < W; x++) {
      const Rgb& c = img[y * W + x];
      n += c.r + c.g + c.b > 0.0f;
    }
  return n;
}

// The city covers the lower half. A depth-tested sky (the atmosphere over a pre-pass depth, the
// stylized sky with or without one) shades exactly the upper half; the atmosphere without a
// pre-pass depth is the untested form, drawn under everything, and shades every pixel.
TEST_F(SkyMaterials, TheTestedSkyShadesOnlyWhatTheCityLeaves) {
  struct Case {
    const char* name;
    SkySetup setup;
    b32 tested;
  } cases[] = {
      {"atmosphere over the pre-pass depth", {ATMOSPHERE, 1, 0, 1.0f, 1}, 1},
      {"atmosphere without a pre-pass", {ATMOSPHERE, 0, 0, 1.0f, 1}, 0},
      {"stylized over the pre-pass depth", {STYLIZED, 1, 0, 1.0f, 1}, 1},
      {"stylized after the opaque draws", {STYLIZED, 0, 0, 1.0f, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.setup, 1);
    if (HasFatalFailure()) return;
    Camera cam = up_camera(0.0f);
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    draw(&f);
    EXPECT_GT(occluder.draws, 0u);
    const MaterialPipelineInfo info = renderer_material_pipeline_info(r, sky_material());
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.depth_test, c.tested);
    EXPECT_FALSE(info.depth_write);
    if (c.tested) {
      EXPECT_EQ(info.depth_compare, (u32)GPU_COMPARE_GREATER_EQUAL);
    }
    std::vector<Rgb> img = hdr_layer(0);
    EXPECT_EQ(lit_pixels(img, 0, H / 2), W * H / 2) << "the open sky is shaded";
    EXPECT_EQ(lit_pixels(img, H / 2, H), c.tested ? 0u : W * H / 2) << "behind the city";
  }
}

// Every render mode draws each sky with a variant of its own: the forward, G-buffer and TAAU
// frames all show the same sky, mono and stereo.
TEST_F(SkyMaterials, EveryRenderModeDrawsTheSky) {
  struct Case {
    const char* name;
    SkySetup setup;
  } cases[] = {
      {"atmosphere, G-buffer", {ATMOSPHERE, 1, 1, 1.0f, 1}},  {"atmosphere, TAAU", {ATMOSPHERE, 1, 1, 0.5f, 1}},
      {"stylized, G-buffer", {STYLIZED, 1, 1, 1.0f, 1}},      {"stylized, TAAU", {STYLIZED, 1, 1, 0.5f, 1}},
      {"atmosphere, G-buffer stereo", {ATMOSPHERE, 1, 1, 1.0f, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.setup, 0);
    if (HasFatalFailure()) return;
    Camera cam = up_camera(0.0f);
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    if (c.setup.views == 2) f.views[0] = f.views[1] = &cam;
    draw(&f);
    const MaterialPipelineInfo info = renderer_material_pipeline_info(r, sky_material());
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.status, 1u);
    u32 w = 0, h = 0;
    renderer_get_render_size(r, &w, &h);
    const Rgb centre = hdr_layer(0)[(h / 2) * w + w / 2];
    EXPECT_GT(centre.b, 0.0f) << "a sky at the centre";
    EXPECT_GT(centre.b, centre.r) << "blue above";
  }
}

// A two-layer target with the eyes turned 90 degrees apart: each layer holds the sky a mono
// renderer draws for that eye's camera, and the two differ (the sun is ahead of eye 0 only).
TEST_F(SkyMaterials, EachEyeSeesItsOwnSky) {
  for (SkyKind sky : {ATMOSPHERE, STYLIZED}) {
    SCOPED_TRACE(sky == ATMOSPHERE ? "atmosphere" : "stylized");
    Camera eyes[2] = {up_camera(0.0f, 20.0f), up_camera(90.0f, 60.0f)};
    std::vector<Rgb> mono[2];
    for (u32 e = 0; e < 2; e++) {
      open({sky, 0, 0, 1.0f, 1}, 0);
      if (HasFatalFailure()) return;
      RendererBeginFrameDesc f = {};
      f.camera = &eyes[e];
      draw(&f);
      mono[e] = hdr_layer(0);
    }
    open({sky, 0, 0, 1.0f, 2}, 0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(renderer_view_count(r), 2u);
    RendererBeginFrameDesc f = {};
    f.camera = &eyes[0];
    f.views[0] = &eyes[0], f.views[1] = &eyes[1];
    draw(&f);
    for (u32 e = 0; e < 2; e++) {
      std::vector<Rgb> layer = hdr_layer(e);
      sky_frames::save_frame(e ? "sky_eye1.png" : "sky_eye0.png", W, H, layer);
      sky_frames::expect_same_image(layer, mono[e], 0.02f);
    }
    f32 diff = 0.0f, sum = 0.0f;
    for (u32 i = 0; i < W * H; i++) {
      diff += fabsf(mono[0][i].r - mono[1][i].r) + fabsf(mono[0][i].b - mono[1][i].b);
      sum += mono[0][i].r + mono[0][i].b;
    }
    EXPECT_GT(diff, 0.1f * sum) << "the eyes see different skies";
  }
}

}  // namespace test_sky_materials
