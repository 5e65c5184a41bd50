// Helpers of the distance-field tests: shapes from path commands, and FreeType's outline of a
// glyph flattened into polylines for exact fill and distance checks.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <cmath>

#include "engine/font/font_internal.h"
#include "font_test_util.h"

inline MsdfPathCommand mv(f64 x, f64 y) { return {MSDF_PATH_MOVE, 0, 0, 0, 0, x, y}; }
inline MsdfPathCommand ln(f64 x, f64 y) { return {MSDF_PATH_LINE, 0, 0, 0, 0, x, y}; }
inline MsdfPathCommand qd(f64 cx, f64 cy, f64 x, f64 y) { return {MSDF_PATH_QUAD, cx, cy, 0, 0, x, y}; }
inline MsdfPathCommand cb(f64 ax, f64 ay, f64 bx, f64 by, f64 x, f64 y) { return {MSDF_PATH_CUBIC, ax, ay, bx, by, x, y}; }

inline MsdfShape shape_of(const std::vector<MsdfPathCommand>& cmds, Allocator* a) {
  MsdfShape s = {};
  // The shape starts zeroed and only the shape is returned; the builder's status is not passed on.
  msdf_shape_build(&s, cmds.data(), (u32)cmds.size(), a);
  return s;
}

// A circle of four cubics (counter-clockwise), centred at (cx, cy).
inline std::vector<MsdfPathCommand> circle4(f64 cx, f64 cy, f64 r) {
  // This handle length makes a cubic quarter arc meet the circle at both ends and at its middle.
  // For r = 100 the handles are 55.23 long.
  const f64 k = 0.5522847498 * r;
  // The fourth cubic ends on the starting point, so the contour is closed without an extra line.
  return {mv(cx + r, cy),
          cb(cx + r, cy + k, cx + k, cy + r, cx, cy + r),
          cb(cx - k, cy + r, cx - r, cy + k, cx - r, cy),
          cb(cx - r, cy - k, cx - k, cy - r, cx, cy - r),
          cb(cx + k, cy - r, cx + r, cy - k, cx + r, cy)};
}

// A FontGlyphSource over a fixed set of shapes: glyph i is cmds[i] (empty: no outline).
struct ShapeSource {
  std::vector<std::vector<MsdfPathCommand>> glyphs;
  std::vector<i32> advances;
  FontGlyphSource source() {
    // The source holds a bare pointer to this object, so the ShapeSource must stay alive and in
    // place while the source is used. The lambdas capture nothing and reach the shapes through
    // that pointer.
    FontGlyphSource s;
    s.user = this;
    s.outline = [](void* u, i32 g, MsdfShape* shape, Allocator* a) -> i32 {
      auto* self = (ShapeSource*)u;
      if (g < 0 || (size_t)g >= self->glyphs.size() || self->glyphs[g].empty()) return 0;
      return msdf_shape_build(shape, self->glyphs[g].data(), (u32)self->glyphs[g].size(), a);
    };
    s.glyph_index = [](void* u, u32 cp) -> u32 {
      auto* self = (ShapeSource*)u;
      // Code points are glyph numbers here: with three glyphs, 2 gives glyph 2 and 3 falls back to
      // glyph 0.
      return cp < self->glyphs.size() ? cp : 0;
    };
    s.advance = [](void* u, i32 g) -> i32 {
      auto* self = (ShapeSource*)u;
      // The advances may be fewer than the glyphs; a glyph without one gets 0.
      return g >= 0 && (size_t)g < self->advances.size() ? self->advances[g] : 0;
    };
    return s;
  }
};

// ---- FreeType outlines as polylines -------------------------------------------------------

struct Pt {
  f64 x, y;
};
using Polyline = std::vector<Pt>;

// State for the ftf_ callbacks, which have the signatures FT_Outline_Decompose expects and return
// 0 to go on. A move must come first, because the others append to the last contour.
struct FtFlatten {
  std::vector<Polyline> contours;
  Pt cur{0, 0};
  f64 shift_x = 0;
  static constexpr int kSteps = 48;
  Pt at(const FT_Vector* v) const { return {v->x + shift_x, (f64)v->y}; }
};
inline int ftf_move(const FT_Vector* to, void* u) {
  auto* f = (FtFlatten*)u;
  f->cur = f->at(to);
  // No closing point is stored; poly_filled and poly_distance join the last point to the first.
  f->contours.push_back({f->cur});
  return 0;
}
inline int ftf_line(const FT_Vector* to, void* u) {
  auto* f = (FtFlatten*)u;
  f->cur = f->at(to);
  f->contours.back().push_back(f->cur);
  return 0;
}
inline int ftf_conic(const FT_Vector* c, const FT_Vector* to, void* u) {
  auto* f = (FtFlatten*)u;
  Pt p0 = f->cur, p1 = f->at(c), p2 = f->at(to);
  // Step 0 is skipped because the start point is already in the contour. The last step has t = 1
  // and lands exactly on the end point.
  for (int i = 1; i <= FtFlatten::kSteps; ++i) {
    f64 t = (f64)i / FtFlatten::kSteps, s = 1 - t;
    f->contours.back().push_back({s * s * p0.x + 2 * s * t * p1.x + t * t * p2.x, s * s * p0.y + 2 * s * t * p1.y + t * t * p2.y});
  }
  f->cur = p2;
  return 0;
}
inline int ftf_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
  auto* f = (FtFlatten*)u;
  Pt p0 = f->cur, p1 = f->at(c1), p2 = f->at(c2), p3 = f->at(to);
  for (int i = 1; i <= FtFlatten::kSteps; ++i) {
    f64 t = (f64)i / FtFlatten::kSteps, s = 1 - t;
    f64 a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    f->contours.back().push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
  }
  f->cur = p3;
  return 0;
}

// Nonzero fill of the closed polylines at p.
inline bool poly_filled(const std::vector<Polyline>& cs, Pt p) {
  // Winding number from the edges to the right of p. The half-open height test counts a vertex
  // level with p once and skips horizontal edges. For a counter-clockwise square from 0 to 10 and
  // p = (5, 5), only the right edge counts, so w is 1.
  int w = 0;
  for (auto& c : cs) {
    size_t n = c.size();
    for (size_t i = 0; i < n; ++i) {
      Pt a = c[i], b = c[(i + 1) % n];
      if (a.y <= p.y) {
        if (b.y > p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) > 0) ++w;
      } else if (b.y <= p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) < 0) {
        --w;
      }
    }
  }
  return w != 0;
}

inline f64 poly_distance(const std::vector<Polyline>& cs, Pt p) {
  f64 best = 1e300;
  for (auto& c : cs) {
    size_t n = c.size();
    for (size_t i = 0; i < n; ++i) {
      Pt a = c[i], b = c[(i + 1) % n];
      f64 dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
      // A zero-length edge would divide by zero, so it is measured from its first point. Clamping
      // t keeps the nearest point on the edge: from (0, 0)-(10, 0) to (13, 4), t = 1.3 becomes 1
      // and the distance is 5.
      f64 t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
      t = t < 0 ? 0 : t > 1 ? 1 : t;
      f64 ex = a.x + dx * t - p.x, ey = a.y + dy * t - p.y;
      best = std::min(best, ex * ex + ey * ey);
    }
  }
  return std::sqrt(best);
}
