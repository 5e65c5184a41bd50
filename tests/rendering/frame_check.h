// Reading rendered frames back in the renderer tests: the HDR target's packed floats and the
// analytic silhouette of a convex body (the hull of its projected corners).
#pragma once

#include <math.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/base.h"
#include "engine/gpu/gpu.h"
#include "engine/rendering/camera.h"

namespace frame_check {

inline f32 half_bits(u32 bits, u32 mantissa_bits) {
  u32 e = bits >> mantissa_bits, m = bits & ((1u << mantissa_bits) - 1);
  f32 frac = (f32)m / (f32)(1u << mantissa_bits);
  if (e == 0) return ldexpf(frac, -14);
  return ldexpf(1.0f + frac, (int)e - 15);
}

// An IEEE half float.
inline f32 half_to_float(u16 h) {
  u32 e = (h >> 10) & 0x1F, m = h & 0x3FF;
  f32 v = e == 0 ? ldexpf((f32)m, -24) : ldexpf(1.0f + (f32)m / 1024.0f, (int)e - 15);
  return (h & 0x8000) ? -v : v;
}

// A texel of GPU_TEXTURE_FORMAT_R11G11B10F.
inline void decode_r11g11b10(u32 p, f32 out[3]) {
  out[0] = half_bits(p & 0x7FF, 6);
  out[1] = half_bits((p >> 11) & 0x7FF, 6);
  out[2] = half_bits(p >> 22, 5);
}

// Whether a filtered copy's R11G11B10F texel stands for the source's: a draw may stray from it by
// a rounding step.
inline bool copies_r11g11b10(u32 source, u32 copy) {
  f32 a[3], b[3];
  decode_r11g11b10(source, a);
  decode_r11g11b10(copy, b);
  for (u32 c = 0; c < 3; c++)
    if (fabsf(a[c] - b[c]) > 0.01f + 0.02f * fabsf(a[c])) return false;
  return true;
}

// The texels of a w x h R11G11B10F image unlike the one mirrored across its middle row: an image
// with many shows whether a copy of it came out upside down.
inline u32 unlike_its_mirror(const std::vector<u32>& px, u32 w, u32 h) {
  u32 n = 0;
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) n += !copies_r11g11b10(px[y * w + x], px[(h - 1 - y) * w + x]);
  return n;
}

// The green channel of one layer of an R11G11B10F texture of w x h, read back from the GPU (empty
// when the read fails).
inline std::vector<f32> read_green(GpuTexture t, u32 w, u32 h, u32 layer = 0) {
  std::vector<u32> px(w * h);
  if (!gpu_debug_read_back_texture(t, 0, layer, px.data(), px.size() * 4)) return {};
  std::vector<f32> out(px.size());
  for (size_t i = 0; i < px.size(); i++) {
    f32 c[3];
    decode_r11g11b10(px[i], c);
    out[i] = c[1];
  }
  return out;
}

// The direction (not normalised) from the camera through the centre of pixel (x, y) of a
// w x h image.
inline void pixel_ray(const Camera& cam, u32 w, u32 h, u32 x, u32 y, f32 d[3]) {
  f32 clip[4] = {((f32)x + 0.5f) / w * 2.0f - 1.0f, 1.0f - ((f32)y + 0.5f) / h * 2.0f, 0.5f, 1.0f};
  f32 p[4];
  for (u32 i = 0; i < 4; i++)
    p[i] = cam.inv_view_proj[i] * clip[0] + cam.inv_view_proj[4 + i] * clip[1] + cam.inv_view_proj[8 + i] * clip[2] +
           cam.inv_view_proj[12 + i] * clip[3];
  for (u32 i = 0; i < 3; i++) d[i] = p[i] / p[3] - cam.pos[i];
}

inline f64 cross(const f32 o[2], const f32 a[2], const f32 b[2]) {
  return (f64)(a[0] - o[0]) * (b[1] - o[1]) - (f64)(a[1] - o[1]) * (b[0] - o[0]);
}

// Convex hull of the projected corners (monotone chain), counter-clockwise in
// pixel space.
inline std::vector<std::array<f32, 2>> hull(std::vector<std::array<f32, 2>> pts) {
  std::sort(pts.begin(), pts.end());
  std::vector<std::array<f32, 2>> h(2 * pts.size());
  size_t k = 0;
  for (size_t i = 0; i < pts.size(); i++) {
    while (k >= 2 && cross(h[k - 2].data(), h[k - 1].data(), pts[i].data()) <= 0) k--;
    h[k++] = pts[i];
  }
  for (size_t i = pts.size() - 1, t = k + 1; i > 0; i--) {
    while (k >= t && cross(h[k - 2].data(), h[k - 1].data(), pts[i - 1].data()) <= 0) k--;
    h[k++] = pts[i - 1];
  }
  h.resize(k - 1);
  return h;
}

inline bool inside(const std::vector<std::array<f32, 2>>& h, f32 x, f32 y) {
  f32 p[2] = {x, y};
  for (size_t i = 0; i < h.size(); i++)
    if (cross(h[i].data(), h[(i + 1) % h.size()].data(), p) < 0) return false;
  return true;
}

// An HDR frame as RGBA8 for a person to look at: linear values times 3, clipped.
inline std::vector<u8> hdr_preview(const std::vector<u32>& px) {
  std::vector<u8> out(px.size() * 4);
  for (size_t i = 0; i < px.size(); i++) {
    f32 rgb[3];
    decode_r11g11b10(px[i], rgb);
    for (u32 k = 0; k < 3; k++) out[i * 4 + k] = (u8)std::min(255.0f, rgb[k] * 255.0f * 3.0f);
    out[i * 4 + 3] = 255;
  }
  return out;
}

// The hull of the eight corners of the cube of half size `half`, moved by the column-major
// `model`, in pixels of a W x H view.
inline std::vector<std::array<f32, 2>> cube_silhouette(const Camera& cam, const f32 model[16], f32 half, u32 W, u32 H) {
  std::vector<std::array<f32, 2>> corners;
  for (int k = 0; k < 8; k++) {
    f32 p[3] = {(k & 1) ? half : -half, (k & 2) ? half : -half, (k & 4) ? half : -half};
    f32 w[3];
    for (int i = 0; i < 3; i++) w[i] = model[i] * p[0] + model[4 + i] * p[1] + model[8 + i] * p[2] + model[12 + i];
    f32 sp[2];
    camera_world_to_screen(cam.view_proj, w, (f32)W, (f32)H, sp);
    corners.push_back({sp[0], sp[1]});
  }
  return hull(corners);
}

// An HDR frame (R11G11B10) of a body turned so that one face shows on each side of the middle:
// pixels inside the silhouette, pixels whose coverage disagrees with it (drawn: differs from
// the first pixel), and the mean linear colour of each face away from the edges and the middle.
struct FaceSplit {
  u32 area = 0, wrong = 0;
  u32 n_left = 0, n_right = 0;
  f64 left[3] = {0, 0, 0}, right[3] = {0, 0, 0};
};

inline bool well_inside(const std::vector<std::array<f32, 2>>& sil, u32 x, u32 y) {
  return inside(sil, x - 3.0f, y - 3.0f) && inside(sil, x + 4.0f, y + 4.0f);
}

inline FaceSplit split_faces(const std::vector<u32>& px, u32 W, u32 H, const std::vector<std::array<f32, 2>>& sil) {
  FaceSplit s;
  f32 mid = 0.5f * W;
  for (u32 y = 0; y < H; y++) {
    for (u32 x = 0; x < W; x++) {
      bool in = inside(sil, x + 0.5f, y + 0.5f);
      s.area += in;
      s.wrong += in != (px[y * W + x] != px[0]);
      if (!in || !well_inside(sil, x, y)) continue;
      f32 rgb[3];
      decode_r11g11b10(px[y * W + x], rgb);
      if (x + 4 < mid) {
        for (int k = 0; k < 3; k++) s.left[k] += rgb[k];
        s.n_left++;
      }
      if (x > mid + 4) {
        for (int k = 0; k < 3; k++) s.right[k] += rgb[k];
        s.n_right++;
      }
    }
  }
  for (int k = 0; k < 3; k++) {
    if (s.n_left) s.left[k] /= s.n_left;
    if (s.n_right) s.right[k] /= s.n_right;
  }
  return s;
}

// The output (RGBA8) after the final pass: pixels off the background colour away from the body,
// and the mean green of each face.
struct OutputSplit {
  u32 background_off = 0;
  f64 left_green = 0, right_green = 0;
};

inline OutputSplit split_output(const std::vector<u32>& out, u32 W, u32 H, const std::vector<std::array<f32, 2>>& sil) {
  OutputSplit s;
  u32 nl = 0, nr = 0;
  f32 mid = 0.5f * W;
  for (u32 y = 0; y < H; y++) {
    for (u32 x = 0; x < W; x++) {
      bool near_body = inside(sil, x - 2.0f, y - 2.0f) || inside(sil, x + 3.0f, y + 3.0f) ||
                       inside(sil, x - 2.0f, y + 3.0f) || inside(sil, x + 3.0f, y - 2.0f);
      if (!near_body) s.background_off += out[y * W + x] != out[0];
      if (!well_inside(sil, x, y)) continue;
      u32 g = (out[y * W + x] >> 8) & 0xFF;
      if (x + 4 < mid) s.left_green += g, nl++;
      if (x > mid + 4) s.right_green += g, nr++;
    }
  }
  if (nl) s.left_green /= nl;
  if (nr) s.right_green /= nr;
  return s;
}

}  // namespace frame_check
