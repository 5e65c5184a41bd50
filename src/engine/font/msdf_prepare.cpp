// Glyph shape preparation (fetch, normalise, measure, orient) and framing into a bitmap.
#include <math.h>
#include <string.h>

#include "engine/font/font_internal.h"
#include "engine/font/msdf_vector_internal.h"

// Takes a glyph from a font source, turns its outline into a shape whose contours all suit
// distance measuring, and works out the bitmap that will hold it. msdf_glyph_load_shape comes
// first: it fetches the outline, normalises it, measures its bounds and settles its direction.
// msdf_glyph_frame then reads those bounds and the shape to set size, scale and translation. Both
// work on one MsdfGlyphGeometry, whose shape stays in font units, while the pixel scale is kept
// beside it.
static inline i32 sgn(f64 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// How far a cusp's control points move, as a share of their handle length: small enough to
// leave the drawn curve alone, large enough that the two curves no longer overlap exactly.
#define MSDF_CUSP_FACTOR 0.0015713495811804866

// Flips the direction of every contour by reversing the edge order and then swapping the ends of
// each edge; both halves are needed for the edges to go on joining end to start. An empty contour
// starts with j at 0, so the unsigned count is not taken below zero.
void msdf_shape_reverse(MsdfShape* shape) {
  for (u32 c = 0; c < shape->contour_count; ++c) {
    MsdfContour* contour = &shape->contours[c];
    for (u32 i = 0, j = contour->count ? contour->count - 1 : 0; i < j; ++i, --j) {
      MsdfEdge tmp = contour->edges[i];
      contour->edges[i] = contour->edges[j];
      contour->edges[j] = tmp;
    }
    for (u32 i = 0; i < contour->count; ++i) {
      MsdfEdge* e = &contour->edges[i];
      MsdfVec2 t;
      switch (e->kind) {
        case MSDF_EDGE_LINEAR: t = e->p0; e->p0 = e->p1; e->p1 = t; break;
        case MSDF_EDGE_QUADRATIC: t = e->p0; e->p0 = e->p2; e->p2 = t; break;
        case MSDF_EDGE_CUBIC:
          // A cubic's two handles trade places along with its ends; a quadratic's single control
          // point serves both directions and stays.
          t = e->p0; e->p0 = e->p3; e->p3 = t;
          t = e->p1; e->p1 = e->p2; e->p2 = t;
          break;
        default: break;
      }
    }
  }
}

// Returns 0 with g untouched when no shape can be had. MSDF_MISSING_GLYPH asks for glyph 0 and may
// fall back to a drawn box; an ordinary code point without an outline fails at once.
i32 msdf_glyph_load_shape(MsdfGlyphGeometry* g, const FontGlyphSource* source, u32 code_point, f64 font_scale,
                          Allocator* allocator) {
  i32 glyph = code_point == MSDF_MISSING_GLYPH ? 0 : (i32)source->glyph_index(source->user, code_point);
  i32 advance = source->advance(source->user, glyph);
  MsdfShape shape = {};
  if (!source->outline(source->user, glyph, &shape, allocator)) {
    if (code_point != MSDF_MISSING_GLYPH) return 0;
    shape = MsdfShape{};
    if (!msdf_shape_missing_glyph_box(&shape, advance, font_scale, allocator)) return 0;
  }
  g->shape = shape;
  g->code_point = code_point;
  g->font_scale = font_scale;
  g->advance = advance * font_scale;
  // Normalising replaces and bends edges, so it has to come before the bounds and the direction
  // test, which read the final edges.
  msdf_shape_normalize(&g->shape, allocator);

  // The box starts inside out, so a shape without edges keeps left above right, which
  // msdf_glyph_frame takes as nothing to draw.
  g->left = g->bottom = 1e240;
  g->right = g->top = -1e240;
  for (u32 c = 0; c < g->shape.contour_count; ++c)
    for (u32 i = 0; i < g->shape.contours[c].count; ++i)
      msdf_edge_bounds(&g->shape.contours[c].edges[i], &g->left, &g->bottom, &g->right, &g->top);

  if (g->shape.contour_count > 0) {
    // A point certain to lie outside: one box width and height, plus one unit, beyond the lower
    // left corner. For a box from 0,0 to 10,20 it is -11,-21.
    MsdfVec2 outside = v2(g->left - (g->right - g->left) - 1, g->bottom - (g->top - g->bottom) - 1);
    MsdfSignedDistance best = {MSDF_EMPTY_DISTANCE, 1};
    for (u32 c = 0; c < g->shape.contour_count; ++c)
      for (u32 i = 0; i < g->shape.contours[c].count; ++i) {
        MsdfSignedDistance d = msdf_edge_signed_distance(&g->shape.contours[c].edges[i], outside, nullptr);
        if (msdf_distance_nearer(d, best)) best = d;
      }
    // The nearest edge decides the sign for the outside point. A positive distance there means the
    // contours run the wrong way round, so the whole shape is reversed.
    if (best.distance > 0) msdf_shape_reverse(&g->shape);
  }
  g->valid = 1;
  return 1;
}

// Lowers the order of a curve whose handles sit exactly on its ends, moving the end point down to
// p[1] so that p[0] to p[order] remains the full point list. Order 0 means that all of it has
// shrunk to one point.
void msdf_curve_reduce_order(MsdfVec2* p, i32* order) {
  switch (*order) {
    case 3:
      if ((equal(p[1], p[0]) || equal(p[1], p[3])) && (equal(p[2], p[0]) || equal(p[2], p[3]))) {
        p[1] = p[3];
        *order = 1;
      }
      break;
    case 2:
      if (equal(p[1], p[0]) || equal(p[1], p[2])) {
        p[1] = p[2];
        *order = 1;
      }
      break;
    default:
      break;
  }
  // Runs after the switch so that a curve just reduced to a line of no length also ends up at
  // order 0.
  if (*order == 1 && equal(p[0], p[1])) *order = 0;
}

// Tells on which side of each other two curves leave a shared corner when their tangents coincide.
// pts[a] is the corner, with a points before it and b after; the sign of the result gives the
// side, and 0 means undecided or a curve of order 0.
i32 msdf_cusp_curve_order(const MsdfVec2* pts, i32 a, i32 b) {
  if (a <= 0 || b <= 0) return 0;
  const MsdfVec2 k = pts[a];
  MsdfVec2 a1 = sub(pts[a - 1], k), b1 = sub(pts[a + 1], k);
  MsdfVec2 a2 = v2(0, 0), b2 = v2(0, 0), a3 = v2(0, 0), b3 = v2(0, 0);
  if (a >= 2) a2 = sub(sub(pts[a - 2], pts[a - 1]), a1);
  if (b >= 2) b2 = sub(sub(pts[a + 2], pts[a + 1]), b1);
  if (a == 3) {
    // The third difference needs the plain second difference, so a2 is multiplied by 3 only
    // afterwards.
    a3 = sub(sub(sub(pts[a - 3], pts[a - 2]), sub(pts[a - 2], pts[a - 1])), a2);
    a2 = mul(a2, 3);
  }
  if (b == 3) {
    b3 = sub(sub(sub(pts[a + 3], pts[a + 2]), sub(pts[a + 2], pts[a + 1])), b2);
    b2 = mul(b2, 3);
  }
  // With these factors a1, a2 and a3 are the coefficients of t, t squared and t cubed for the
  // curve walked away from the corner, and b1 to b3 likewise for the other one.
  a1 = mul(a1, a);
  b1 = mul(b1, b);
  const b32 has_a = !is_zero(a1), has_b = !is_zero(b1);
  if (has_a && has_b) {
    f64 as = len(a1), bs = len(b1);
    // Lower-order terms dominate near the corner, so the first nonzero one decides. For a line
    // from 10,0 to the corner 0,0 and a quadratic on through 5,0 to 10,4, a1 and b1 are both 10,0
    // and b2 is 0,4, so d is 10 * 40 = 400 and the answer is 1.
    f64 d = as * cross(a1, b2) + bs * cross(a2, b1);
    if (d != 0) return sgn(d);
    d = as * bs * cross(a2, b2) + as * as * cross(a1, b3) + bs * bs * cross(a3, b1);
    if (d != 0) return sgn(d);
    d = bs * cross(a3, b2) + as * cross(a2, b3);
    if (d != 0) return sgn(d);
    return sgn(cross(a3, b3));
  }
  i32 polarity = 1;
  if (has_a) {
    // Only the curve before the corner has a first-order term: mirror the roles.
    b1 = a1;
    MsdfVec2 t = a2; a2 = b2; b2 = t;
    t = a3; a3 = b3; b3 = t;
    // Exchanging the curves turns the sign of each cross product, and the polarity turns it back.
    polarity = -1;
  }
  if (has_a || has_b) {
    f64 d = cross(a3, b1);
    if (d == 0) d = cross(a2, b2);
    if (d == 0) d = cross(a3, b2);
    if (d == 0) d = cross(a2, b3);
    if (d != 0) return polarity * sgn(d);
    return polarity * sgn(cross(a3, b3));
  }
  // Neither curve has a first-order term here, so the second-order terms give the directions and
  // the third-order ones separate the curves.
  f64 d = sqrt(len(a2)) * cross(a2, b3) + sqrt(len(b2)) * cross(a3, b2);
  if (d != 0) return sgn(d);
  return sgn(cross(a3, b3));
}

// Writes the same curve as a cubic. Ends at 0 and 6 with a control point at 3 give handles at 2
// and 4. The points are copied first because p1 and p2 are overwritten.
static void raise_to_cubic(MsdfEdge* e) {
  MsdfVec2 p0 = e->p0, p1 = e->p1, p2 = e->p2;
  e->kind = MSDF_EDGE_CUBIC;
  e->p1 = add(mul(p0, 1.0 / 3.0), mul(p1, 2.0 / 3.0));
  e->p2 = add(mul(p1, 2.0 / 3.0), mul(p2, 1.0 / 3.0));
  e->p3 = p2;
}

// Control points of an edge from p0 on, and its order.
static i32 edge_points(const MsdfEdge* e, MsdfVec2 out[4]) {
  out[0] = e->p0;
  out[1] = e->p1;
  out[2] = e->p2;
  out[3] = e->p3;
  // The kind doubles as the order, so the edge kinds have to equal the curve degrees 1, 2 and 3.
  return e->kind;
}

static MsdfVec2 edge_last_point(const MsdfEdge* e) {
  return e->kind == MSDF_EDGE_LINEAR ? e->p1 : e->kind == MSDF_EDGE_QUADRATIC ? e->p2 : e->p3;
}

// Parts two curves that double back on each other at a corner by nudging the handle next to the
// corner on each, in opposite directions. The corner itself and straight edges stay where they
// are.
static void deconverge_cusp(MsdfEdge* prev, MsdfEdge* edge, MsdfVec2 prev_dir, MsdfVec2 cur_dir) {
  // The directions are nearly opposite, so this comes out along prev_dir: 1,0 and -1,0 give 1,0,
  // which sends the previous handle towards 0,1 and the next one towards 0,-1.
  MsdfVec2 axis = mul(unit(sub(cur_dir, prev_dir)), -1.0);
  b32 curves = prev->kind >= MSDF_EDGE_LINEAR && prev->kind <= MSDF_EDGE_CUBIC && edge->kind >= MSDF_EDGE_LINEAR &&
               edge->kind <= MSDF_EDGE_CUBIC;
  if (curves && equal(edge_last_point(prev), edge->p0)) {
    MsdfVec2 pp[4], np[4];
    i32 pa = edge_points(prev, pp), nb = edge_points(edge, np);
    msdf_curve_reduce_order(pp, &pa);
    msdf_curve_reduce_order(np, &nb);
    // Corner at index pa: the points before it come from the previous curve, those after it from
    // this one.
    MsdfVec2 around[7];
    for (i32 i = 0; i <= pa; ++i) around[i] = pp[i];
    for (i32 i = 1; i <= nb; ++i) around[pa + i] = np[i];
    // Flipping the axis swaps the sides of both pushes, so that the handles move apart instead of
    // across each other.
    if (msdf_cusp_curve_order(around, pa, nb) < 0) axis = mul(axis, -1.0);
  }
  // A quadratic's one control point shapes both ends; as a cubic it has a handle of its own at the
  // corner.
  if (prev->kind == MSDF_EDGE_QUADRATIC) raise_to_cubic(prev);
  if (prev->kind == MSDF_EDGE_CUBIC) {
    MsdfVec2 perp = unit(v2(-axis.y, axis.x));
    if (is_zero(perp)) perp = v2(0, 1);
    // The shift grows with the handle: one 100 units long moves by about 0.157, one of zero length
    // not at all.
    prev->p2 = add(prev->p2, mul(perp, len(sub(prev->p2, prev->p3)) * MSDF_CUSP_FACTOR));
  }
  if (edge->kind == MSDF_EDGE_QUADRATIC) raise_to_cubic(edge);
  if (edge->kind == MSDF_EDGE_CUBIC) {
    MsdfVec2 perp = unit(v2(axis.y, -axis.x));
    if (is_zero(perp)) perp = v2(0, -1);
    edge->p1 = add(edge->p1, mul(perp, len(sub(edge->p1, edge->p0)) * MSDF_CUSP_FACTOR));
  }
}

// Leaves each non-empty contour with at least two edges, and pulls apart the corners where the
// outline turns straight back.
void msdf_shape_normalize(MsdfShape* shape, Allocator* allocator) {
  for (u32 c = 0; c < shape->contour_count; ++c) {
    MsdfContour* contour = &shape->contours[c];
    if (contour->count == 1) {
      MsdfEdge parts[3];
      msdf_edge_split_thirds(&contour->edges[0], parts);
      // The thirds were built in a local array, so the source edge can be overwritten. A small
      // array is replaced by a new one from the allocator; the old one is not released here.
      if (contour->cap < 3) {
        contour->edges = (MsdfEdge*)allocator->alloc(allocator->context, 3 * sizeof(MsdfEdge), 16, 1);
        contour->cap = 3;
      }
      memcpy(contour->edges, parts, sizeof parts);
      contour->count = 3;
    } else if (contour->count >= 2) {
      // Starting from the last edge includes the corner where the contour closes.
      MsdfEdge* prev = &contour->edges[contour->count - 1];
      for (u32 i = 0; i < contour->count; ++i) {
        MsdfEdge* edge = &contour->edges[i];
        MsdfVec2 prev_dir = unit(msdf_edge_direction(prev, 1));
        MsdfVec2 cur_dir = unit(msdf_edge_direction(edge, 0));
        // Unit vectors with this dot product lie within about 0.08 degrees of exact reversal. An
        // edge without a direction gives 0 and is passed over.
        if (dot(prev_dir, cur_dir) < -0.999999) deconverge_cusp(prev, edge, prev_dir, cur_dir);
        prev = edge;
      }
    }
  }
}

// Widens the caller's box in place to take in the tips that sharp corners gain when the outline is
// pushed out by border.
void msdf_shape_miter_box(const MsdfShape* shape, f64* l, f64* b, f64* r, f64* t, f64 border, f64 miter_limit,
                          i32 polarity) {
  for (u32 c = 0; c < shape->contour_count; ++c) {
    const MsdfContour* contour = &shape->contours[c];
    if (contour->count == 0) continue;
    MsdfVec2 prev_dir = unit(msdf_edge_direction(&contour->edges[contour->count - 1], 1));
    for (u32 i = 0; i < contour->count; ++i) {
      const MsdfEdge* e = &contour->edges[i];
      MsdfVec2 dir = unit(msdf_edge_direction(e, 0));
      // Picks the corners turning one way, set by polarity. A straight join passes too, but adds
      // just its own point, since the direction difference is zero.
      if (polarity * (dir.x * prev_dir.y - dir.y * prev_dir.x) >= 0) {
        // q is the squared cosine of half the turn, so the tip lies border / sqrt(q) away. Going
        // from 1,0 to 0,-1 with border 2 gives q 0.5 and a tip at +2,+2. A full reversal has q 0
        // and uses the limit.
        f64 q = (1 + dot(prev_dir, dir)) / 2;
        f64 miter = miter_limit;
        if (q > 0 && 1 / sqrt(q) < miter_limit) miter = 1 / sqrt(q);
        MsdfVec2 p = add(e->p0, mul(unit(sub(prev_dir, dir)), border * miter));
        if (p.x < *l) *l = p.x;
        if (p.y < *b) *b = p.y;
        if (p.x > *r) *r = p.x;
        if (p.y > *t) *t = p.y;
      }
      prev_dir = unit(msdf_edge_direction(e, 1));
    }
  }
}

// Needs the bounds left by msdf_glyph_load_shape. range and border come in pixels and are divided
// by s to work in shape units.
void msdf_glyph_frame(MsdfGlyphGeometry* g, f64 em_size, f64 range, f64 miter_limit, f64 border) {
  f64 s = em_size * g->font_scale;
  g->pixel_scale = s;
  g->range_lower = -range / 2 / s;
  g->range_upper = range / 2 / s;
  g->border = border;
  // An inverted or flat box gets a bitmap of size zero, though the scale and range are already
  // set.
  if (g->left >= g->right || g->bottom >= g->top) {
    g->width = g->height = 0;
    g->translate_x = g->translate_y = 0;
    return;
  }
  f64 half = range / 2 / s;
  f64 l = g->left - half, b = g->bottom - half, r = g->right + half, t = g->top + half;
  if (miter_limit > 0) msdf_shape_miter_box(&g->shape, &l, &b, &r, &t, half, miter_limit, 1);
  f64 ob = border / s;
  f64 w = (r - l + 2 * ob) * s;
  // The width has room to spare and the translation centres the glyph in it: w 10.4 gives 12
  // pixels, with 0.8 left on each side.
  g->width = (i32)ceil(w) + 1;
  g->translate_x = (g->width - w) * 0.5 / s - (l - ob);
  // Vertically the shift is a whole number of pixels, so y = 0 falls on a pixel edge. With the
  // bottom at -2.3 and the top at 7.6 pixels, b0 is -3, the height 9 + 3 = 12 and the shift 3
  // pixels.
  f64 b0 = floor((b - ob) * s - 0.5);
  g->height = (i32)(ceil((t + ob) * s + 0.5) - b0);
  g->translate_y = -b0 / s;
}

