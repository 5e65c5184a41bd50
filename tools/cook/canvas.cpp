/*
 * Draws antialiased shapes into a float picture with 2 x 2 samples per pixel. The shape methods
 * reach the samples through cover, which tests each sample centre, and blend, which paints over
 * what is there, so later calls lie on top. rgba8 averages each group of four samples into bytes,
 * and ktx_rgba8 wraps such bytes in a texture file.
 */
#include "cook/canvas.h"

#include <math.h>
#include <string.h>

namespace cook {

// Four samples of four floats make 16 per pixel, and all start transparent.
Canvas::Canvas(u32 width, u32 height) : w_(width), h_(height), px_((size_t)width * height * 16, 0.0f) {}

void Canvas::blend(i32 sx, i32 sy, Rgba c) {
  // Clips to the picture, so callers may pass samples outside it.
  if (sx < 0 || sy < 0 || sx >= (i32)(2 * w_) || sy >= (i32)(2 * h_) || c.a <= 0.0f) return;
  f32* p = &px_[((size_t)sy * 2 * w_ + (size_t)sx) * 4];
  const f32 a = c.a > 1.0f ? 1.0f : c.a;
  // Colour is stored multiplied by its coverage, and rgba8 writes it out that way: half-opaque
  // white on an empty canvas gives 0.5 in all four channels.
  p[0] = p[0] * (1 - a) + c.r * a;
  p[1] = p[1] * (1 - a) + c.g * a;
  p[2] = p[2] * (1 - a) + c.b * a;
  p[3] = p[3] * (1 - a) + a;
}

// Calls inside(x, y) at every sample centre of the box (picture pixels) and blends where it holds.
template <typename Inside>
void Canvas::cover(f32 x0, f32 y0, f32 x1, f32 y1, Rgba c, Inside inside) {
  const i32 sx0 = (i32)floorf(x0 * 2), sy0 = (i32)floorf(y0 * 2), sx1 = (i32)ceilf(x1 * 2), sy1 = (i32)ceilf(y1 * 2);
  for (i32 sy = sy0 < 0 ? 0 : sy0; sy < sy1 && sy < (i32)(2 * h_); ++sy)
    for (i32 sx = sx0 < 0 ? 0 : sx0; sx < sx1 && sx < (i32)(2 * w_); ++sx) {
      // Samples 0 and 1 lie at 0.25 and 0.75 within the first pixel.
      const f32 x = ((f32)sx + 0.5f) * 0.5f, y = ((f32)sy + 0.5f) * 0.5f;
      f32 alpha = 1.0f;
      if (inside(x, y, &alpha)) blend(sx, sy, {c.r, c.g, c.b, c.a * alpha});
    }
}

void Canvas::fill(Rgba c) { rect(0, 0, (f32)w_, (f32)h_, c); }

void Canvas::vertical_gradient(f32 x0, f32 y0, f32 x1, f32 y1, Rgba top, Rgba bottom) {
  const i32 sy0 = (i32)floorf(y0 * 2), sy1 = (i32)ceilf(y1 * 2);
  for (i32 sy = sy0 < 0 ? 0 : sy0; sy < sy1 && sy < (i32)(2 * h_); ++sy) {
    // The lower bound avoids dividing by zero when the band has no height.
    const f32 t = ((f32)sy * 0.5f - y0) / fmaxf(y1 - y0, 1e-3f);
    const Rgba c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
                 top.a + (bottom.a - top.a) * t};
    for (i32 sx = (i32)floorf(x0 * 2); sx < (i32)ceilf(x1 * 2); ++sx) blend(sx, sy, c);
  }
}

void Canvas::rect(f32 x0, f32 y0, f32 x1, f32 y1, Rgba c) {
  // The far edges are left out, so two rectangles that share an edge never blend the same sample
  // twice.
  cover(x0, y0, x1, y1, c, [&](f32 x, f32 y, f32*) { return x >= x0 && x < x1 && y >= y0 && y < y1; });
}

void Canvas::ellipse(f32 cx, f32 cy, f32 rx, f32 ry, Rgba c) {
  cover(cx - rx, cy - ry, cx + rx, cy + ry, c, [&](f32 x, f32 y, f32*) {
    const f32 u = (x - cx) / rx, v = (y - cy) / ry;
    return u * u + v * v <= 1.0f;
  });
}

void Canvas::ring(f32 cx, f32 cy, f32 radius, f32 thickness, Rgba c) {
  const f32 r = radius + thickness * 0.5f;
  cover(cx - r, cy - r, cx + r, cy + r, c, [&](f32 x, f32 y, f32*) {
    const f32 d = sqrtf((x - cx) * (x - cx) + (y - cy) * (y - cy));
    return fabsf(d - radius) <= thickness * 0.5f;
  });
}

void Canvas::polygon(const std::vector<Pt>& pts, Rgba c) {
  if (pts.size() < 3) return;
  f32 x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
  for (const Pt& p : pts) {
    x0 = fminf(x0, p.x);
    x1 = fmaxf(x1, p.x);
    y0 = fminf(y0, p.y);
    y1 = fmaxf(y1, p.y);
  }
  cover(x0, y0, x1, y1, c, [&](f32 x, f32 y, f32*) {
    bool in = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      const Pt& a = pts[i];
      const Pt& b = pts[j];
      // Even-odd rule: each edge crossed to the right of the sample flips the result, so areas
      // overlapped twice become holes. The first test also skips level edges, which would divide
      // by zero.
      if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
  });
}

void Canvas::line(Pt a, Pt b, f32 thickness, Rgba c) {
  const f32 dx = b.x - a.x, dy = b.y - a.y, len = sqrtf(dx * dx + dy * dy);
  if (len <= 0.0f) return;
  // Half the thickness to each side, at right angles to the line; the ends are cut square at a and
  // b.
  const f32 nx = -dy / len * thickness * 0.5f, ny = dx / len * thickness * 0.5f;
  polygon({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}}, c);
}

void Canvas::glow(f32 cx, f32 cy, f32 radius, Rgba c) {
  cover(cx - radius, cy - radius, cx + radius, cy + radius, c, [&](f32 x, f32 y, f32* alpha) {
    const f32 d = sqrtf((x - cx) * (x - cx) + (y - cy) * (y - cy)) / radius;
    if (d >= 1.0f) return false;
    *alpha = (1.0f - d) * (1.0f - d);
    return true;
  });
}

std::vector<u8> Canvas::rgba8() const {
  std::vector<u8> out((size_t)w_ * h_ * 4);
  for (u32 y = 0; y < h_; ++y)
    for (u32 x = 0; x < w_; ++x)
      for (u32 k = 0; k < 4; ++k) {
        f32 sum = 0;
        // s / 2 picks the row and s % 2 the column. One opaque white sample out of four gives 0.25
        // * 255 + 0.5, stored as 64.
        for (u32 s = 0; s < 4; ++s) sum += px_[(((size_t)(2 * y + s / 2)) * 2 * w_ + 2 * x + s % 2) * 4 + k];
        const f32 v = sum * 0.25f;
        out[((size_t)y * w_ + x) * 4 + k] = (u8)(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f + 0.5f);
      }
  return out;
}

std::vector<u8> ktx_rgba8(const std::vector<u8>& pixels, u32 width, u32 height) {
  static const u8 kIdentifier[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
  const u32 header[13] = {0x04030201, 0x1401 /* UNSIGNED_BYTE */, 1, 0x1908 /* RGBA */, 0x8058 /* RGBA8 */,
                          0x1908, width, height, 0, 0, 1, 1, 0};
  const u32 image_size = width * height * 4;
  // Identifier 12, header 52 and size field 4 put the pixels at byte 68. pixels must hold at least
  // width * height * 4 bytes.
  std::vector<u8> out(12 + sizeof header + 4 + image_size);
  memcpy(out.data(), kIdentifier, 12);
  memcpy(out.data() + 12, header, sizeof header);
  memcpy(out.data() + 12 + sizeof header, &image_size, 4);
  memcpy(out.data() + 16 + sizeof header, pixels.data(), image_size);
  return out;
}

}  // namespace cook
