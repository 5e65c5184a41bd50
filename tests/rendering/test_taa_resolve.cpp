// The anti-aliasing resolve on lavapipe against a CPU resolve of the same formula: a frame with
// motion, nearest-depth ties, reactive pixels, colours past the luminance limit and an exposure
// change, resolved against the history the GPU wrote the frame before. Each output texel must be
// the CPU's value to within one step of the target's format. Odd and even sizes (quads cut by the
// edge) and a layered stereo pair, each also as drawn at the lowest quality level (one view reads
// the history bilinearly there).
#include <math.h>
#include <unistd.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/temporal.h"
#include "frame_check.h"
#include "renderer_test_util.h"

namespace taa_resolve_tests {

struct V3 {
  f32 x, y, z;
};
static V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
static V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
static V3 mul(V3 a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
static V3 vmin(V3 a, V3 b) { return {fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z)}; }
static V3 vmax(V3 a, V3 b) { return {fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z)}; }

// One layer's inputs, RGBA per texel.
struct Frame {
  u32 w, h;
  std::vector<f32> color, velocity, depth, reactive;
  V3 at(const std::vector<f32>& t, i32 x, i32 y) const {
    const f32* p = &t[((size_t)y * w + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

struct Params {
  f32 motion_weight, base_weight, gamma, reactive_scale, max_luma, box_floor, exposure_ratio;
};

static V3 to_ycocg(V3 c) {
  return {0.25f * c.x + 0.5f * c.y + 0.25f * c.z, 0.5f * c.x - 0.5f * c.z, -0.25f * c.x + 0.5f * c.y - 0.25f * c.z};
}
static V3 from_ycocg(V3 c) { return {c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z}; }
static V3 limit(V3 c, const Params& p) {
  c = vmax(c, {0, 0, 0});
  f32 l = c.x * 0.2126f + c.y * 0.7152f + c.z * 0.0722f;
  return l > p.max_luma ? mul(c, p.max_luma / l) : c;
}
static i32 clampi(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// The resolve of pixel (x, y): the 3 x 3 neighbourhood's moments in YCoCg, the motion of its
// nearest (largest) depth, first in reading order among equals; the history by Catmull-Rom over
// 4 x 4 texels but the corners (the twelve weights scaled to sum to one), kept within the four
// nearest, blended towards the mean into mean +- gamma sigma; the current frame's weight from the
// motion, the reactive mask and leaving the screen.
// The lowest level's form reads the history bilinearly (clamped to the edge) instead.
static V3 resolve(const Frame& f, const std::vector<V3>& history, const Params& p, i32 x, i32 y, bool bilinear) {
  const i32 W = (i32)f.w, H = (i32)f.h;
  V3 center = limit(f.at(f.color, x, y), p);
  V3 m1 = {0, 0, 0}, m2 = {0, 0, 0};
  f32 nearest = -1.0f;
  i32 nx = x, ny = y;
  for (i32 j = -1; j <= 1; j++)
    for (i32 i = -1; i <= 1; i++) {
      i32 qx = clampi(x + i, 0, W - 1), qy = clampi(y + j, 0, H - 1);
      V3 c = to_ycocg(limit(f.at(f.color, qx, qy), p));
      m1 = add(m1, c);
      m2 = add(m2, {c.x * c.x, c.y * c.y, c.z * c.z});
      f32 d = f.depth[((size_t)qy * W + qx) * 4];
      if (d > nearest) nearest = d, nx = qx, ny = qy;
    }
  m1 = mul(m1, 1.0f / 9.0f);
  V3 m2n = mul(m2, 1.0f / 9.0f);
  V3 sigma = {sqrtf(fmaxf(m2n.x - m1.x * m1.x, 0.0f)), sqrtf(fmaxf(m2n.y - m1.y * m1.y, 0.0f)),
              sqrtf(fmaxf(m2n.z - m1.z * m1.z, 0.0f))};
  V3 extent = vmax(mul(sigma, p.gamma), {p.box_floor, p.box_floor, p.box_floor});
  const f32* mv = &f.velocity[((size_t)ny * W + nx) * 4];
  f32 u = (x + 0.5f) / W, v = (y + 0.5f) / H;
  f32 pu = u - mv[0], pv = v - mv[1];
  f32 offscreen = pu < 0 || pv < 0 || pu > 1 || pv > 1 ? 1.0f : 0.0f;

  f32 px = pu * W - 0.5f, py = pv * H - 0.5f;
  f32 bx = floorf(px), by = floorf(py), fx = px - bx, fy = py - by;
  auto weights = [](f32 t, f32 w[4]) {
    w[0] = t * (-0.5f + t * (1.0f - 0.5f * t));
    w[1] = 1.0f + t * t * (-2.5f + 1.5f * t);
    w[2] = t * (0.5f + t * (2.0f - 1.5f * t));
    w[3] = t * t * (-0.5f + 0.5f * t);
  };
  f32 wx[4], wy[4];
  weights(fx, wx);
  weights(fy, wy);
  V3 sum = {0, 0, 0}, lo = {1e30f, 1e30f, 1e30f}, hi = {-1e30f, -1e30f, -1e30f};
  const f32 corners = (wx[0] + wx[3]) * (wy[0] + wy[3]);
  for (i32 j = 0; j < 4; j++)
    for (i32 i = 0; i < 4; i++) {
      if ((i == 0 || i == 3) && (j == 0 || j == 3)) continue;
      V3 c = history[(size_t)clampi((i32)by + j - 1, 0, H - 1) * W + clampi((i32)bx + i - 1, 0, W - 1)];
      sum = add(sum, mul(c, wx[i] * wy[j]));
      if ((i == 1 || i == 2) && (j == 1 || j == 2)) lo = vmin(lo, c), hi = vmax(hi, c);
    }
  V3 h = limit(mul(vmin(vmax(mul(sum, 1.0f / (1.0f - corners)), lo), hi), p.exposure_ratio), p);
  if (bilinear) {
    auto at = [&](i32 i, i32 j) {
      return history[(size_t)clampi((i32)by + j, 0, H - 1) * W + clampi((i32)bx + i, 0, W - 1)];
    };
    V3 top = add(at(0, 0), mul(sub(at(1, 0), at(0, 0)), fx));
    V3 bottom = add(at(0, 1), mul(sub(at(1, 1), at(0, 1)), fx));
    h = limit(mul(add(top, mul(sub(bottom, top), fy)), p.exposure_ratio), p);
  }

  V3 hy = to_ycocg(h), d = sub(hy, m1);
  f32 most = fmaxf(fabsf(d.x / extent.x), fmaxf(fabsf(d.y / extent.y), fabsf(d.z / extent.z)));
  if (most > 1.0f) hy = add(m1, mul(d, 1.0f / most));
  h = vmax(from_ycocg(hy), {0, 0, 0});

  f32 moved = sqrtf(mv[0] * W * mv[0] * W + mv[1] * H * mv[1] * H);
  f32 r = f.reactive[((size_t)y * W + x) * 4];
  f32 w = fminf(fmaxf(p.base_weight + moved * p.motion_weight, p.base_weight), 1.0f);
  w = fmaxf(w, fminf(fmaxf(r * p.reactive_scale, 0.0f), 1.0f));
  w = fmaxf(w, offscreen);
  return add(h, mul(sub(center, h), w));
}

// One step of an R11G11B10F channel (m mantissa bits) at v: how far apart a value and its
// rounding from two slightly different computations can land.
static f32 format_step(f32 v, u32 m) {
  int e;
  frexpf(fmaxf(v, ldexpf(1.0f, -14)), &e);
  return ldexpf(1.0f, e - 1 - (int)m);
}

struct Lcg {
  u32 s;
  f32 next() {
    s = s * 1664525u + 1013904223u;
    return (f32)(s >> 8) / 16777216.0f;
  }
};

// A frame of pseudo-random inputs: colours mostly below 2 with a few far past the luminance limit,
// depths from three values (ties), motion of up to 3 pixels, now and then 12 (off the screen near
// the edges) or 40 (the current frame alone), a reactive mask on about a fifth of the pixels.
static Frame make_frame(u32 w, u32 h, u32 seed) {
  Frame f{w, h, {}, {}, {}, {}};
  Lcg g{seed};
  const size_t n = (size_t)w * h * 4;
  f.color.resize(n), f.velocity.resize(n), f.depth.resize(n), f.reactive.resize(n);
  for (size_t i = 0; i < n; i += 4) {
    f32 scale = g.next() < 0.05f ? 200.0f : 2.0f;
    for (u32 c = 0; c < 3; c++) f.color[i + c] = g.next() * scale;
    f32 u = g.next(), reach = u < 0.05f ? 40.0f : u < 0.15f ? 12.0f : 3.0f;
    f.velocity[i] = (g.next() * 2.0f - 1.0f) * reach / (f32)w;
    f.velocity[i + 1] = (g.next() * 2.0f - 1.0f) * reach / (f32)h;
    f.depth[i] = 0.1f * (f32)(1 + (u32)(g.next() * 3.0f));
    f32 k = g.next();
    f.reactive[i] = k < 0.05f ? 1.0f : k < 0.2f ? 0.5f + 0.5f * g.next() : 0.0f;
    f.color[i + 3] = f.velocity[i + 3] = f.depth[i + 3] = f.reactive[i + 3] = 1.0f;
  }
  return f;
}

struct TaaResolve : GpuTest {
  alignas(64) LaneBarrier barrier{};
  std::vector<GpuTexture> made;

  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(32, 32)) << error_text;
  }
  void TearDown() override {
    gpu_wait_idle();
    for (GpuTexture t : made) gpu_destroy_texture(t);
    GpuTest::TearDown();
  }
  // An RGBA32F texture of `layers` layers (an array from two) holding each layer's texels.
  GpuTexture texture(const char* label, u32 w, u32 h, const std::vector<const std::vector<f32>*>& layers) {
    std::vector<f32> texels;
    for (const auto* l : layers) texels.insert(texels.end(), l->begin(), l->end());
    GpuTextureMipsDesc d = {};
    d.kind = layers.size() > 1 ? 1 : 0;
    d.format = GPU_TEXTURE_FORMAT_RGBA32F;
    d.width = w, d.height = h;
    d.depth_or_layers = (u32)layers.size();
    d.mip_count = 1;
    d.data = texels.data();
    d.data_size = texels.size() * sizeof(f32);
    d.label = label;
    GpuTexture t = gpu_make_texture_mips(&d);
    made.push_back(t);
    return t;
  }
};

static std::vector<V3> read_rgb(GpuTexture t, u32 w, u32 h, u32 layer) {
  std::vector<u32> px(w * h);
  if (!gpu_debug_read_back_texture(t, 0, layer, px.data(), px.size() * 4)) return {};
  std::vector<V3> out(px.size());
  for (size_t i = 0; i < px.size(); i++) {
    f32 c[3];
    frame_check::decode_r11g11b10(px[i], c);
    out[i] = {c[0], c[1], c[2]};
  }
  return out;
}

TEST_F(TaaResolve, MatchesTheCpuResolveWithMotionDepthTiesAndReactivePixels) {
  // `low`: the frames are drawn at the lowest quality level, whose form reads the history
  // bilinearly; a stereo pair keeps the full form.
  struct Case {
    u32 w, h, views;
    bool low;
  } cases[] = {{21, 13, 1, false}, {20, 12, 1, false}, {18, 10, 2, false},
               {21, 13, 1, true},  {20, 12, 1, true},  {18, 10, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.views << " view(s)" << (c.low ? ", low" : ""));
    Taa t;
    TaaDesc d = {};
    d.width = c.w, d.height = c.h;
    d.view_count = c.views;
    d.software_only = 1;
    taa_init(&t, &d);
    ASSERT_NE(t.pipeline.gen, 0u);
    ASSERT_EQ(gpu_test_wait_pipeline(t.pipeline), 1u);
    t.low = c.low;

    // Frame 0 (reset) writes the history; frame 1 resolves against it at another exposure.
    std::vector<Frame> first, second;
    for (u32 l = 0; l < c.views; l++) {
      first.push_back(make_frame(c.w, c.h, 11 + l));
      second.push_back(make_frame(c.w, c.h, 101 + l));
    }
    auto layers = [&](const std::vector<Frame>& fs, std::vector<f32> Frame::* m) {
      std::vector<const std::vector<f32>*> out;
      for (const Frame& f : fs) out.push_back(&(f.*m));
      return out;
    };
    const f32 exposures[2] = {1.0f, 1.25f};
    std::vector<V3> history[2], resolved[2];
    for (u32 k = 0; k < 2; k++) {
      const std::vector<Frame>& fs = k == 0 ? first : second;
      TaaInputs in = {};
      in.color = texture("test: colour", c.w, c.h, layers(fs, &Frame::color));
      in.velocity = texture("test: motion", c.w, c.h, layers(fs, &Frame::velocity));
      in.depth = texture("test: depth", c.w, c.h, layers(fs, &Frame::depth));
      in.reactive = texture("test: reactive", c.w, c.h, layers(fs, &Frame::reactive));
      in.exposure = exposures[k];
      gpu_begin_frame();
      f32 proj[16] = {}, j[2];
      taa_jitter(&t, proj, j);
      GpuTexture out = taa_record(&t, &in);
      gpu_end_frame();
      gpu_wait_idle();
      for (u32 l = 0; l < c.views; l++) {
        (k == 0 ? history : resolved)[l] = read_rgb(out, c.w, c.h, l);
        ASSERT_EQ((k == 0 ? history : resolved)[l].size(), (size_t)c.w * c.h);
      }
      // The low form is made on its first use and draws once it has compiled.
      if (k == 0 && c.low && c.views == 1) {
        ASSERT_NE(t.low_pipeline.gen, 0u);
        ASSERT_EQ(gpu_test_wait_pipeline(t.low_pipeline), 1u);
      }
      if (c.views > 1) {
        EXPECT_EQ(t.low_pipeline.gen, 0u);
      }
    }
    TaaParams block;
    t.history_valid = 1, t.last_exposure = exposures[0];
    taa_fill_params(&t, exposures[1], &block);
    const Params p = {block.constants[0], block.constants[1], block.constants[2], block.constants[3],
                      block.constants[4], block.constants[5], block.exposure_ratio};
    ASSERT_FLOAT_EQ(p.exposure_ratio, 1.25f);
    u32 wrong = 0, reset_wrong = 0, blended = 0;
    for (u32 l = 0; l < c.views; l++)
      for (u32 y = 0; y < c.h; y++)
        for (u32 x = 0; x < c.w; x++) {
          const size_t i = (size_t)y * c.w + x;
          // The reset frame is the limited colour itself.
          V3 e0 = limit(first[l].at(first[l].color, x, y), p), g0 = history[l][i];
          if (fabsf(g0.x - e0.x) > format_step(e0.x, 6) || fabsf(g0.y - e0.y) > format_step(e0.y, 6) ||
              fabsf(g0.z - e0.z) > format_step(e0.z, 5))
            reset_wrong++;
          V3 e = resolve(second[l], history[l], p, (i32)x, (i32)y, c.low && c.views == 1), g = resolved[l][i];
          bool off = fabsf(g.x - e.x) > format_step(e.x, 6) || fabsf(g.y - e.y) > format_step(e.y, 6) ||
                     fabsf(g.z - e.z) > format_step(e.z, 5);
          if (off && wrong++ < 8)
            ADD_FAILURE() << "layer " << l << " pixel " << x << "," << y << ": (" << g.x << ", " << g.y << ", " << g.z
                          << ") where the CPU resolve gives (" << e.x << ", " << e.y << ", " << e.z << ")";
          // How many pixels show their history: the inputs must exercise the blend, not only the
          // pixels that take the current frame alone.
          V3 c0 = limit(second[l].at(second[l].color, x, y), p);
          blended += fabsf(e.y - c0.y) > 0.01f;
        }
    EXPECT_EQ(reset_wrong, 0u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(blended, c.w * c.h * c.views / 2);
    taa_destroy(&t);
  }
}

}  // namespace taa_resolve_tests
