// Shared by the particle and trail draw tests: a 256 × 144 device, a renderer drawing into an
// output of its own cleared to black, and the main pipeline's HDR colour read back.
#pragma once

#include <vector>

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
  GpuRenderTarget hdr = r->main_pipeline->handles[0];
  EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(hdr, 0), 0, 0, px.data(), px.size() * 4));
  return px;
}

}  // namespace effects_draw
