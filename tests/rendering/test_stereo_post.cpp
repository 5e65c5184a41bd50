// The layered (stereo) forms of bloom, depth of field and ambient occlusion on lavapipe: each gets
// a two-layer input with different content per layer, and every slice it writes must equal what
// the plain form makes of that layer's content alone (the oracle), while the two slices differ as
// their inputs do. Set QN_SAVE_FRAMES=1 to write stereo_bloom.png, stereo_dof.png and
// stereo_gtao.png (view 0 left, view 1 right).
#include <math.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/post_effects.h"
#include "frame_check.h"
#include "renderer_test_util.h"

namespace test_stereo_post {

constexpr u32 W = 64, H = 36;

// One layer's texels: RGBA floats, or single floats for R32F.
using Texels = std::vector<f32>;

// A texture from per-layer texels: a 2D array of their count with two or more, else 2D. RGBA16F
// from 4 floats a texel, R32F from 1, RGBA8 from 4 floats in [0, 1].
GpuTexture upload(u32 format, const std::vector<Texels>& layers) {
  std::vector<u8> bytes;
  for (const Texels& t : layers)
    for (f32 v : t) {
      if (format == GPU_TEXTURE_FORMAT_RGBA16F) {
        u16 h = gpu_float_to_half(v);
        bytes.insert(bytes.end(), (const u8*)&h, (const u8*)&h + 2);
      } else if (format == GPU_TEXTURE_FORMAT_R32F) {
        bytes.insert(bytes.end(), (const u8*)&v, (const u8*)&v + 4);
      } else {
        bytes.push_back((u8)lroundf(std::clamp(v, 0.0f, 1.0f) * 255.0f));
      }
    }
  GpuTextureMipsDesc d = {};
  d.kind = layers.size() > 1 ? 1 : 0;
  d.format = format;
  d.width = W;
  d.height = H;
  d.depth_or_layers = (u32)layers.size();
  d.mip_count = 1;
  d.data = bytes.data();
  d.data_size = bytes.size();
  d.label = "test: stereo input";
  return gpu_make_texture_mips(&d);
}

// The plain textures of each layer alone and the two-layer texture of both.
struct Input {
  GpuTexture layered;
  GpuTexture plain[2];
  Input(u32 format, const Texels& a, const Texels& b) {
    layered = upload(format, {a, b});
    plain[0] = upload(format, {a});
    plain[1] = upload(format, {b});
  }
  ~Input() {
    gpu_destroy_texture(layered);
    for (GpuTexture t : plain) gpu_destroy_texture(t);
  }
};

// Texels of a w x h slice of 32-bit words.
std::vector<u32> slice_words(GpuTexture t, u32 w, u32 h, u32 layer) {
  std::vector<u32> px(w * h);
  EXPECT_TRUE(gpu_debug_read_back_texture(t, 0, layer, px.data(), px.size() * 4));
  return px;
}

// The first channel of every texel of an RGBA16F slice.
std::vector<f32> slice_red_half(GpuTexture t, u32 w, u32 h, u32 layer) {
  std::vector<u16> px(w * h * 4);
  EXPECT_TRUE(gpu_debug_read_back_texture(t, 0, layer, px.data(), px.size() * 2));
  std::vector<f32> red(w * h);
  for (u32 i = 0; i < w * h; i++) red[i] = frame_check::half_to_float(px[i * 4]);
  return red;
}

f32 largest_difference(const std::vector<f32>& a, const std::vector<f32>& b) {
  f32 d = 0;
  for (size_t i = 0; i < a.size(); i++) d = std::max(d, fabsf(a[i] - b[i]));
  return d;
}

// With QN_SAVE_FRAMES set: the two views side by side, as grey levels of values in [0, 1].
void save_views(const char* name, const std::vector<f32> views[2], u32 w, u32 h) {
  if (!getenv("QN_SAVE_FRAMES")) return;
  std::vector<u32> rgba(2 * w * h);
  for (u32 v = 0; v < 2; v++)
    for (u32 y = 0; y < h; y++)
      for (u32 x = 0; x < w; x++) {
        u32 g = (u32)lroundf(std::clamp(views[v][y * w + x], 0.0f, 1.0f) * 255.0f);
        rgba[y * 2 * w + v * w + x] = g | g << 8 | g << 16 | 0xFF000000u;
      }
  save_png(name, 2 * w, h, (const u8*)rgba.data());
}

// Runs `record` in frames until it reports that its programs were ready and it ran (background
// compiles take as long as the machine needs; the hang guard only stops one that never ends).
template <typename F>
b32 record_when_ready(F record) {
  return wait_until([&] {
    gpu_begin_frame();
    b32 ran = record();
    gpu_end_frame();
    gpu_wait_idle();
    if (!ran) gpu_poll_pending_pipelines();
    return ran;
  }, kHangGuardMs, 10000);
}

struct StereoPost : GpuTest {
  alignas(64) LaneBarrier barrier{};
  Camera cam{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(W, H)) << error_text;
    CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
    cam = camera_init(&cd);
    camera_update_matrices(&cam, W, H);
  }
  // The depth the structure pass stores for a point `dist` in front of the camera (reversed Z).
  f32 depth_at(f32 dist) const { return cam.proj[14] / dist - cam.proj[10]; }
};

// ---- bloom --------------------------------------------------------------------------------------

// A black image with a 2 x 2 block of `level` whose top-left texel is (x, y).
Texels bright_block(u32 x, u32 y, f32 level) {
  Texels t(W * H * 4, 0.0f);
  for (u32 i = 0; i < W * H; i++) t[i * 4 + 3] = 1.0f;
  for (u32 j = 0; j < 2; j++)
    for (u32 i = 0; i < 2; i++)
      for (u32 c = 0; c < 3; c++) t[((y + j) * W + x + i) * 4 + c] = level;
  return t;
}

TEST_F(StereoPost, BloomFiltersEachLayerAsThePlainChainFiltersItAlone) {
  Input source(GPU_TEXTURE_FORMAT_RGBA16F, bright_block(14, 16, 40.0f), bright_block(46, 16, 40.0f));
  ASSERT_NE(source.layered.gen, 0u);
  BloomDesc desc = {};
  desc.width = W, desc.height = H;
  Bloom plain = {}, layered = {};
  bloom_init(&plain, &desc);
  desc.layers = 2;
  bloom_init(&layered, &desc);
  ASSERT_EQ(layered.layers, 2u);
  ASSERT_EQ(layered.mip_count, 4u);
  for (GpuPipeline p : {layered.prefilter, layered.blur_h, layered.blur_v, layered.upsample}) ASSERT_NE(p.gen, 0u);

  const f32 t = bloom_linear_threshold(1.0f), w = bloom_blend_weight(0.7f);
  const u32 rw = layered.mip0_width, rh = layered.mip0_height;
  std::vector<u32> out[2], oracle[2];
  ASSERT_TRUE(record_when_ready([&] { return bloom_record(&layered, source.layered, t, 0.0f, w).gen != 0; }));
  for (u32 v = 0; v < 2; v++) out[v] = slice_words(bloom_result_texture(&layered), rw, rh, v);
  for (u32 v = 0; v < 2; v++) {
    ASSERT_TRUE(record_when_ready([&] { return bloom_record(&plain, source.plain[v], t, 0.0f, w).gen != 0; }));
    oracle[v] = slice_words(bloom_result_texture(&plain), rw, rh, 0);
  }

  f32 worst = 0;
  f64 centre_x[2];
  std::vector<f32> shown[2];
  for (u32 v = 0; v < 2; v++) {
    f64 sum = 0, moment = 0;
    for (u32 i = 0; i < rw * rh; i++) {
      f32 a[3], b[3];
      frame_check::decode_r11g11b10(out[v][i], a);
      frame_check::decode_r11g11b10(oracle[v][i], b);
      worst = std::max(worst, fabsf(a[1] - b[1]) / std::max(b[1], 1e-2f));
      shown[v].push_back(1.0f - expf(-4.0f * a[1]));
      sum += a[1];
      moment += a[1] * ((f64)(i % rw) + 0.5);
    }
    ASSERT_GT(sum, 0.0) << "view " << v;
    centre_x[v] = moment / sum;
  }
  EXPECT_LT(worst, 1e-2f);
  save_views("stereo_bloom.png", shown, rw, rh);
  // Each view's halo sits on its own block (texel 15 and 47 of 64, at half size 7.5 and 23.5).
  EXPECT_NEAR(centre_x[0], 7.5, 1.5);
  EXPECT_NEAR(centre_x[1], 23.5, 1.5);
  bloom_destroy(&plain);
  bloom_destroy(&layered);
}

// ---- depth of field -----------------------------------------------------------------------------

// One-pixel black and white stripes, vertical or horizontal: all high frequency.
Texels stripes(b32 vertical) {
  Texels t(W * H * 4, 1.0f);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      for (u32 c = 0; c < 3; c++) t[(y * W + x) * 4 + c] = ((vertical ? x : y) & 1) ? 0.9f : 0.1f;
  return t;
}

Texels constant(f32 v, u32 channels) { return Texels(W * H * channels, v); }

// The neighbour differences along x and y of a single-channel image.
void gradient_energy(const std::vector<f32>& px, f64* along_x, f64* along_y) {
  *along_x = *along_y = 0;
  for (u32 y = 0; y + 1 < H; y++)
    for (u32 x = 0; x + 1 < W; x++) {
      f64 v = px[y * W + x];
      *along_x += (v - px[y * W + x + 1]) * (v - px[y * W + x + 1]);
      *along_y += (v - px[(y + 1) * W + x]) * (v - px[(y + 1) * W + x]);
    }
}

TEST_F(StereoPost, DepthOfFieldBlursEachViewByItsOwnDepth) {
  // View 0: vertical stripes on the focus plane (3 m); view 1: horizontal stripes 100 m away.
  Input color(GPU_TEXTURE_FORMAT_RGBA16F, stripes(1), stripes(0));
  Input depth(GPU_TEXTURE_FORMAT_R32F, constant(depth_at(3.0f), 1), constant(depth_at(100.0f), 1));
  PostProcessingParams p = renderer_default_post_processing();
  p.dof_mode = DOF_MODE_PHYSICAL;
  p.dof_focus_distance = 3.0f;
  p.dof_focal_length = 1.0f;
  p.dof_aperture = 0.5f;
  p.dof_max_coc_pixels = 360.0f;  // 6 pixels at 36 lines

  std::vector<f32> out[2], oracle[2];
  for (u32 layers : {2u, 0u}) {
    DepthOfField d = {};
    post_dof_init(&d, W, H, layers);
    post_dof_make_pipelines(&d);
    ASSERT_NE(d.dof_combine.gen, 0u);
    DofConstants c[2];
    for (u32 v = 0; v < 2; v++) {
      post_dof_fill_constants(&d, &p, DOF_QUALITY_MEDIUM, cam.proj, nullptr, W, H, &c[v]);
      c[v].view_index = layers ? (f32)v : 0.0f;
    }
    if (layers) {
      // Both eyes in one frame, view 1 after view 0 over the shared intermediates, as the feature
      // records them; each slice of the output holds its own view.
      ASSERT_TRUE(record_when_ready([&] {
        return post_dof_record(&d, &c[0], color.layered, depth.layered, 1) &&
               post_dof_record(&d, &c[1], color.layered, depth.layered, 1);
      }));
      for (u32 v = 0; v < 2; v++) out[v] = slice_red_half(d.output, W, H, v);
    } else {
      for (u32 v = 0; v < 2; v++) {
        ASSERT_TRUE(record_when_ready([&] { return post_dof_record(&d, &c[v], color.plain[v], depth.plain[v], 1); }));
        oracle[v] = slice_red_half(d.output, W, H, 0);
      }
    }
    post_dof_destroy(&d);
  }
  for (u32 v = 0; v < 2; v++) EXPECT_LT(largest_difference(out[v], oracle[v]), 2e-3f) << "view " << v;
  save_views("stereo_dof.png", out, W, H);
  f64 x0, y0, x1, y1;
  gradient_energy(out[0], &x0, &y0);
  gradient_energy(out[1], &x1, &y1);
  // In focus: the vertical stripes stay sharp; out of focus: the horizontal ones lose most of it.
  const f64 sharp = 0.64 * (W - 1) * (H - 1);  // (0.9 - 0.1)^2 per neighbour pair across the stripes
  EXPECT_GT(x0, 0.95 * sharp);
  EXPECT_LT(y1, 0.5 * sharp);
}

// ---- ambient occlusion --------------------------------------------------------------------------

// A structure pass's normal layer, every pixel facing the camera (world +z).
Texels facing_normals() {
  Texels t(W * H * 4, 0.5f);
  for (u32 i = 0; i < W * H; i++) t[i * 4 + 2] = 1.0f, t[i * 4 + 3] = 1.0f;
  return t;
}

TEST_F(StereoPost, AmbientOcclusionOfEachViewComesFromItsOwnLayer) {
  // View 0: a flat wall 3 m away; view 1: its left half 1 m nearer, which shades the far side
  // of the step.
  Texels step = constant(depth_at(3.0f), 1);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W / 2; x++) step[y * W + x] = depth_at(2.0f);
  Input depth(GPU_TEXTURE_FORMAT_R32F, constant(depth_at(3.0f), 1), step);
  Input normals(GPU_TEXTURE_FORMAT_RGBA8, facing_normals(), facing_normals());

  struct Case {
    u32 rate, upsample;
  };
  for (Case k : {Case{1, GTAO_UPSAMPLE_PASS}, Case{2, GTAO_UPSAMPLE_INLINE}, Case{2, GTAO_UPSAMPLE_PASS}}) {
    SCOPED_TRACE(testing::Message() << "rate " << k.rate << ", upsample " << k.upsample);
    GtaoDesc desc = {};
    desc.resolution = k.rate;
    desc.quality = GTAO_QUALITY_HIGH;
    desc.upsample = k.upsample;
    desc.radius = 1.5f;
    std::vector<f32> out[2], oracle[2];
    u32 ow = 0, oh = 0;
    for (u32 layers : {2u, 0u}) {
      Gtao* g = new Gtao{};
      g->layers = layers;
      gtao_init(g, &desc, W, H);
      ASSERT_EQ(g->rate, k.rate);
      GpuTexture result = gtao_result_texture(g);
      GpuTextureInfo info = {};
      ASSERT_TRUE(gpu_get_texture_info(result, &info));
      ow = info.width, oh = info.height;
      EXPECT_EQ(info.layer_count, layers ? 2u : 1u);
      // The visibility of a slice: the first channel of RGBA8 (full-rate AO and the upscaled pass)
      // or of RGBA16F (the half-rate AO left for the materials).
      auto visibility = [&](u32 layer) {
        GpuTexture t = gtao_result_texture(g);
        if (k.rate >= 2 && k.upsample == GTAO_UPSAMPLE_INLINE) return slice_red_half(t, ow, oh, layer);
        std::vector<f32> vis;
        for (u32 word : slice_words(t, ow, oh, layer)) vis.push_back((f32)(word & 0xFF) / 255.0f);
        return vis;
      };
      GtaoConstants c[2];
      for (u32 v = 0; v < 2; v++) gtao_fill_constants(g, &cam, nullptr, 5, layers ? v : 0, &c[v]);
      if (layers) {
        // Both eyes in one frame, as the feature records them.
        ASSERT_TRUE(record_when_ready([&] {
          return gtao_record_view(g, &c[0], depth.layered, normals.layered) &&
                 gtao_record_view(g, &c[1], depth.layered, normals.layered);
        }));
        for (u32 v = 0; v < 2; v++) out[v] = visibility(v);
      } else {
        for (u32 v = 0; v < 2; v++) {
          ASSERT_TRUE(record_when_ready([&] { return gtao_record_view(g, &c[v], depth.plain[v], normals.plain[v]); }));
          oracle[v] = visibility(0);
        }
      }
      gtao_destroy(g);
      delete g;
    }
    for (u32 v = 0; v < 2; v++) EXPECT_LT(largest_difference(out[v], oracle[v]), 1.5f / 255.0f) << "view " << v;
    if (k.rate == 1) save_views("stereo_gtao.png", out, ow, oh);
    const f32 flat_least = *std::min_element(out[0].begin(), out[0].end());
    const f32 step_least = *std::min_element(out[1].begin(), out[1].end());
    EXPECT_GT(flat_least, 0.9f);
    EXPECT_LT(step_least, flat_least - 0.1f);
  }
}

}  // namespace test_stereo_post
