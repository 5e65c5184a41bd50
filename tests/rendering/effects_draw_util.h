// Shared by the particle and trail draw tests: a 256 × 144 device, a renderer drawing into an
// output of its own cleared to black, the main pipeline's HDR colour read back, and an opaque
// wall to fade against.
#pragma once

#include <fstream>
#include <iterator>
#include <vector>

#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"

namespace effects_draw {

constexpr u32 W = 256, H = 144;

struct EffectsDraw : GpuTest {
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(W, H)) << error_text;
  }
};

inline RendererState* black_renderer(GpuRenderTarget* output, u32 sample_count = 1) {
  RendererInitDesc d = {};
  d.sample_count = sample_count;
  *output = rtest::own_output(&d, W, H);
  if (!output->gen) return nullptr;
  d.clear_color = ColorF32{0, 0, 0, 1};
  d.max_submesh_instances = 16;
  d.max_model_instances = 16;
  return renderer_init(&d);
}

// R11G11B10 words.
inline std::vector<u32> hdr_pixels(RendererState* r) {
  std::vector<u32> px(W * H);
  GpuRenderTarget hdr = renderer_main_target(r, 0);
  EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(hdr, 0), 0, 0, px.data(), px.size() * 4));
  return px;
}

// Writes the R11G11B10 frame `px` as a PNG whose white is the level `white` (brighter clipped).
inline void save_scaled_png(const char* name, const std::vector<u32>& px, f32 white) {
  std::vector<u8> rgba(px.size() * 4);
  for (size_t i = 0; i < px.size(); i++) {
    f32 c[3];
    frame_check::decode_r11g11b10(px[i], c);
    for (u32 k = 0; k < 3; k++) rgba[i * 4 + k] = (u8)(c[k] >= white ? 255.0f : c[k] / white * 255.0f);
    rgba[i * 4 + 3] = 255;
  }
  save_png(name, W, H, rgba.data());
}

// A full-screen opaque draw: black, with the left half at one depth and the right half at the
// far plane (the probe program writes the depth it is given).
struct Wall {
  GpuPipeline pipeline;
  f32 left_depth;
};

inline void wall_record(RendererState*, const RendererPhaseContext*, void* user) {
  Wall* w = (Wall*)user;
  f32 block[16] = {};
  block[3] = block[7] = 1.0f;  // inside and outside: opaque black
  block[10] = (f32)W / 2;      // the rectangle: the left half
  block[11] = (f32)H;
  block[12] = w->left_depth;
  block[13] = 0.0f;
  gpu_apply_pipeline(w->pipeline);
  GpuBindings b = {};
  gpu_apply_bindings(&b);
  gpu_apply_uniforms_data(0, block, sizeof block);
  gpu_draw(3, 1);
}

// The depth-buffer value of a point on the camera's axis `distance` in front of it.
inline f32 device_depth(const Camera* cam, f32 distance) {
  const f32 p[4] = {cam->pos[0], cam->pos[1], cam->pos[2] - distance, 1.0f};
  f32 clip[4] = {};
  for (u32 r = 0; r < 4; r++)
    for (u32 c = 0; c < 4; c++) clip[r] += cam->view_proj[c * 4 + r] * p[c];
  return clip[2] / clip[3];
}

// Registers a wall drawn in r's opaque phase whose left half lies `distance` in front of the
// camera (along its axis); the caller keeps `wall` alive and destroys its pipeline.
inline bool add_wall(RendererState* r, const Camera* cam, f32 distance, Wall* wall) {
  std::ifstream file(QN_TEST_PROBE_DIR "/post_probe.frag.spv", std::ios::binary);
  const std::vector<u8> code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (code.empty()) return false;
  wall->pipeline = rtest::hdr_probe_pipeline(r, "test: wall", code, 64);
  wall->left_depth = device_depth(cam, distance);
  if (!wall->pipeline.gen) return false;
  RendererFeatureDesc fd = {};
  fd.name = "test_wall";
  fd.user_data = wall;
  fd.record[RENDERER_PHASE_HDR_OPAQUE] = wall_record;
  return renderer_add_feature(r, &fd) != 0;
}

}  // namespace effects_draw
