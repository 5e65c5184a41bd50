// A small software canvas for the interface sheets: filled shapes drawn at four samples a
// pixel, read out as 8-bit RGBA.
#pragma once

#include <vector>

#include "base/base.h"

namespace cook {

struct Rgba {
  f32 r, g, b, a;
};

struct Pt {
  f32 x, y;
};

class Canvas {
 public:
  Canvas(u32 width, u32 height);
  u32 width() const { return w_; }
  u32 height() const { return h_; }

  // Coordinates are in pixels of the finished picture, y down; colours blend over what is there.
  void fill(Rgba c);
  void vertical_gradient(f32 x0, f32 y0, f32 x1, f32 y1, Rgba top, Rgba bottom);
  void rect(f32 x0, f32 y0, f32 x1, f32 y1, Rgba c);
  void ellipse(f32 cx, f32 cy, f32 rx, f32 ry, Rgba c);
  void ring(f32 cx, f32 cy, f32 radius, f32 thickness, Rgba c);
  void polygon(const std::vector<Pt>& points, Rgba c);  // even-odd fill
  void line(Pt a, Pt b, f32 thickness, Rgba c);
  // A soft round glow: alpha falls from the centre to the radius.
  void glow(f32 cx, f32 cy, f32 radius, Rgba c);

  // 8-bit RGBA, rows top first.
  std::vector<u8> rgba8() const;

 private:
  void blend(i32 sx, i32 sy, Rgba c);
  template <typename Inside>
  void cover(f32 x0, f32 y0, f32 x1, f32 y1, Rgba c, Inside inside);
  u32 w_, h_;
  std::vector<f32> px_;  // samples: 2w x 2h, 4 floats each
};

// A KTX 1.1 container with one RGBA8 level (rows top first).
std::vector<u8> ktx_rgba8(const std::vector<u8>& pixels, u32 width, u32 height);

}  // namespace cook
