// Artefact correction: texels whose interpolation with a neighbour would make the median cross
// 0.5 where the shape has no edge get their three channels replaced by their median. Texels at
// real corners and edges are protected first.
#include <math.h>

#include "engine/font/font_internal.h"

// Works on a finished three-channel distance bitmap in four passes that share one stencil byte per
// texel. Two passes set the protected bit, first around the shape's corners and then along edges
// found in the pixels; the third reads that bit and sets the error bit, and the last flattens the
// texels in error. The order matters, because protection narrows what counts as an error, and
// because pixels stay untouched until the last pass, so each decision is made on the original
// values. Protection is not an exemption: a protected texel is still flattened when interpolation
// flips inside and outside.
#define STENCIL_PROTECTED 1u
#define STENCIL_ERROR 2u
#define ARTIFACT_CANDIDATE 1u
#define ARTIFACT_FOUND 2u

// The larger of min(a, b) and min(max(a, b), c): for 0.2, 0.9, 0.6 that is max(0.2, 0.6) = 0.6.
// The result is one of the inputs unchanged, which lets callers compare it with a channel for
// equality.
f32 msdf_median(f32 a, f32 b, f32 c) {
  f32 lo = a < b ? a : b, hi = a < b ? b : a;
  f32 m = hi < c ? hi : c;
  return lo > m ? lo : m;
}

struct MsdfCorrector {
  MsdfBitmap* bm;
  u8* stencil;
  f64 h_step, v_step, d_step;
};

static inline f32* texel(const MsdfBitmap* bm, i32 x, i32 y) {
  return bm->pixels + ((i64)y * bm->width + x) * bm->channels;
}
static inline f32 texel_median(const f32* t) { return msdf_median(t[0], t[1], t[2]); }

static void mark_corner_texels(MsdfCorrector* c, const MsdfShape* shape, const MsdfProjection* proj) {
  const i32 w = c->bm->width, h = c->bm->height;
  for (u32 ci = 0; ci < shape->contour_count; ++ci) {
    const MsdfContour* contour = &shape->contours[ci];
    if (contour->count == 0) continue;
    const MsdfEdge* prev = &contour->edges[contour->count - 1];
    for (u32 i = 0; i < contour->count; ++i) {
      const MsdfEdge* e = &contour->edges[i];
      MsdfEdgeColor common = prev->color & e->color;
      prev = e;
      // Clearing the lowest set bit leaves 0 when the edges share one channel or none, which marks
      // a colour change at their common point.
      if (common & (common - 1)) continue;  // two or more shared channels: no colour change
      MsdfVec2 p = msdf_edge_point(e, 0);
      // Texel centres lie at half units, hence the 0.5: a corner projected to 10.7 becomes 10.2
      // and falls between texels 10 and 11.
      f64 px = (p.x + proj->translate_x) * proj->scale_x - 0.5;
      f64 py = (p.y + proj->translate_y) * proj->scale_y - 0.5;
      f64 fl = floor(px), fb = floor(py);
      // Tested as f64 before the casts, since converting a NaN or a huge value to i32 is
      // undefined. A corner just off the border passes with l or b at -1, so the four writes check
      // their own bounds.
      if (!(fl < w && fb < h && fl + 1 >= 0 && fb + 1 >= 0)) continue;
      i32 l = (i32)fl, b = (i32)fb, r = l + 1, t = b + 1;
      if (l >= 0 && b >= 0) c->stencil[b * w + l] |= STENCIL_PROTECTED;
      if (r < w && b >= 0) c->stencil[b * w + r] |= STENCIL_PROTECTED;
      if (l >= 0 && t < h) c->stencil[t * w + l] |= STENCIL_PROTECTED;
      if (r < w && t < h) c->stencil[t * w + r] |= STENCIL_PROTECTED;
    }
  }
}

// Channels in which the pair holds an edge: where the channel crosses 0.5 between them and is
// the median at the crossing.
static u32 edge_between(const f32* a, const f32* b) {
  u32 mask = 0;
  for (u32 k = 0; k < 3; ++k) {
    // From 0.3 to 0.8 the crossing is at -0.2 / -0.5 = 0.4. Equal channels divide by zero, and the
    // infinity or NaN fails the range test below.
    f32 t = (a[k] - 0.5f) / (a[k] - b[k]);
    if (t > 0 && t < 1) {
      f32 m[3];
      for (u32 j = 0; j < 3; ++j) m[j] = a[j] + (b[j] - a[j]) * t;
      if (msdf_median(m[0], m[1], m[2]) == m[k]) mask |= 1u << k;
    }
  }
  return mask;
}

// Flattening would only move an edge channel that differs from the median, so a texel whose edge
// channels all equal it needs no protection.
static void protect_end(MsdfCorrector* c, i32 x, i32 y, u32 mask) {
  const f32* t = texel(c->bm, x, y);
  f32 m = texel_median(t);
  for (u32 k = 0; k < 3; ++k)
    if ((mask & (1u << k)) && t[k] != m) {
      c->stencil[y * c->bm->width + x] |= STENCIL_PROTECTED;
      return;
    }
}

// Two texels can have a real edge between them only if their medians' distances from 0.5 add up to
// about one step, so pairs farther off are skipped.
static void protect_pair(MsdfCorrector* c, i32 ax, i32 ay, i32 bx, i32 by, f32 radius) {
  const f32* a = texel(c->bm, ax, ay);
  const f32* b = texel(c->bm, bx, by);
  if (fabsf(texel_median(a) - 0.5f) + fabsf(texel_median(b) - 0.5f) < radius) {
    u32 mask = edge_between(a, b);
    protect_end(c, ax, ay, mask);
    protect_end(c, bx, by, mask);
  }
}

static void mark_edge_texels(MsdfCorrector* c) {
  const i32 w = c->bm->width, h = c->bm->height;
  // The small margin lets a pair whose distances add up to exactly one step pass the strict
  // comparison in protect_pair.
  const f32 hr = (f32)(1.001 * c->h_step), vr = (f32)(1.001 * c->v_step), dr = (f32)(1.001 * c->d_step);
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w - 1; ++x) protect_pair(c, x, y, x + 1, y, hr);
  for (i32 y = 0; y < h - 1; ++y)
    for (i32 x = 0; x < w; ++x) protect_pair(c, x, y, x, y + 1, vr);
  for (i32 y = 0; y < h - 1; ++y)
    for (i32 x = 0; x < w - 1; ++x) {
      protect_pair(c, x, y, x + 1, y + 1, dr);
      protect_pair(c, x + 1, y, x, y + 1, dr);
    }
}

// Judges the median xm at t, between ends at ta and tb. It is suspect if it flips to the other
// side of 0.5 or, for unprotected texels only, leaves the range between am and bm. It is an error
// if it also strays farther than span allows: with span 0.09, ends 0.6 and 0.58 and t = 0.5, the
// lower limit from a is 0.555, so 0.45 is an error.
static u32 classify(f64 span, b32 is_protected, f64 ta, f64 tb, f64 t, f32 am, f32 bm, f32 xm) {
  b32 candidate = (am > 0.5f && bm > 0.5f && xm <= 0.5f) || (am < 0.5f && bm < 0.5f && xm >= 0.5f) ||
                  (!is_protected && msdf_median(am, bm, xm) != xm);
  if (!candidate) return 0;
  f64 a_lo = am - (t - ta) * span, a_hi = am + (t - ta) * span;
  f64 b_lo = bm - (tb - t) * span, b_hi = bm + (tb - t) * span;
  if (xm < a_lo || xm > a_hi || xm < b_lo || xm > b_hi) return ARTIFACT_CANDIDATE | ARTIFACT_FOUND;
  return ARTIFACT_CANDIDATE;
}

static b32 linear_artifact(b32 is_protected, f64 span, const f32* a, const f32* b) {
  f32 am = texel_median(a), bm = texel_median(b);
  // Blames the texel whose median is farther from 0.5, leaving the one nearer the edge alone; on a
  // tie both are tested.
  if (!(fabsf(am - 0.5f) >= fabsf(bm - 0.5f))) return 0;
  static const u32 pairs[3][2] = {{1, 0}, {2, 1}, {0, 2}};
  for (auto& pr : pairs) {
    f32 da = a[pr[0]] - a[pr[1]], db = b[pr[0]] - b[pr[1]];
    // Between two texels the median can only bend where two channels are equal, so those points
    // suffice. Differences of 0.2 and -0.3 meet at 0.2 / 0.5 = 0.4.
    f32 t = da / (da - db);
    if (t > 0.01f && t < 0.99f) {
      f32 m[3];
      for (u32 j = 0; j < 3; ++j) m[j] = a[j] + (b[j] - a[j]) * t;
      f32 xm = msdf_median(m[0], m[1], m[2]);
      if (classify(span, is_protected, 0, 1, t, am, bm, xm) & ARTIFACT_FOUND) return 1;
    }
  }
  return 0;
}

static f32 interp(const f32 q[3], const f32 l[3], const f32* c, u32 k, f64 t) {
  return (f32)((q[k] * t + l[k]) * t + c[k]);
}

// c is the tested texel, b and e its two side neighbours and d the opposite corner. Bilinear
// interpolation along the diagonal is a quadratic in t for each channel, with q, l and c as
// coefficients and tex as the place of its extremum.
static b32 diagonal_artifact(b32 is_protected, f64 span, const f32* c, const f32* b, const f32* e, const f32* d) {
  f32 cm = texel_median(c), dm = texel_median(d);
  if (!(fabsf(cm - 0.5f) >= fabsf(dm - 0.5f))) return 0;
  f32 l[3], q[3], tex[3];
  for (u32 k = 0; k < 3; ++k) {
    f32 abc = c[k] - b[k] - e[k];
    l[k] = -c[k] - abc;
    q[k] = d[k] + abc;
    tex[k] = -0.5f * l[k] / q[k];
  }
  static const u32 pairs[3][2] = {{1, 0}, {2, 1}, {0, 2}};
  for (auto& pr : pairs) {
    u32 i = pr[0], j = pr[1];
    f64 da = (f64)c[i] - c[j];
    f64 dbc = ((f64)b[i] - b[j]) + ((f64)e[i] - e[j]);
    f64 dd = (f64)d[i] - d[j];
    f64 roots[2];
    // Two channels can be equal at up to two points on the diagonal, the roots of the difference
    // of their quadratics.
    i32 n = msdf_solve_quadratic(roots, dd - dbc + da, dbc - da - da, da);
    f32 extremes[2] = {tex[j], tex[i]};
    for (i32 r = 0; r < n; ++r) {
      f64 t = roots[r];
      if (!(t > 0.01 && t < 0.99)) continue;
      f32 xm = msdf_median(interp(q, l, c, 0, t), interp(q, l, c, 1, t), interp(q, l, c, 2, t));
      u32 flags = classify(span, is_protected, 0, 1, t, cm, dm, xm);
      for (f32 te : extremes) {
        if (!(te > 0 && te < 1)) continue;
        f32 em = msdf_median(interp(q, l, c, 0, te), interp(q, l, c, 1, te), interp(q, l, c, 2, te));
        // A channel may peak between the crossing and a texel, so the test is repeated with that
        // extremum as the end on its side of t. An extremum outside 0 to 1, or from a zero q, was
        // skipped above.
        if (te > t)
          flags |= classify(span, is_protected, 0, te, t, cm, em, xm);
        else
          flags |= classify(span, is_protected, te, 1, t, em, dm, xm);
      }
      if (flags & ARTIFACT_FOUND) return 1;
    }
  }
  return 0;
}

static void mark_artifact_texels(MsdfCorrector* c) {
  const i32 w = c->bm->width, h = c->bm->height;
  const f64 h_span = 1.1111111111111112 * c->h_step, v_span = 1.1111111111111112 * c->v_step,
            d_span = 1.1111111111111112 * c->d_step;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const f32* t = texel(c->bm, x, y);
      u8* s = &c->stencil[y * w + x];
      b32 prot = (*s & STENCIL_PROTECTED) != 0;
      const f32* left = x > 0 ? texel(c->bm, x - 1, y) : nullptr;
      const f32* below = y > 0 ? texel(c->bm, x, y - 1) : nullptr;
      const f32* right = x < w - 1 ? texel(c->bm, x + 1, y) : nullptr;
      const f32* above = y < h - 1 ? texel(c->bm, x, y + 1) : nullptr;
      // Neighbours outside the bitmap are null and skip their tests. A diagonal needs both side
      // neighbours, which also proves that the corner texel exists.
      b32 err = (left && linear_artifact(prot, h_span, t, left)) ||
                (below && linear_artifact(prot, v_span, t, below)) ||
                (right && linear_artifact(prot, h_span, t, right)) ||
                (above && linear_artifact(prot, v_span, t, above)) ||
                (left && below && diagonal_artifact(prot, d_span, t, left, below, texel(c->bm, x - 1, y - 1))) ||
                (right && below && diagonal_artifact(prot, d_span, t, right, below, texel(c->bm, x + 1, y - 1))) ||
                (left && above && diagonal_artifact(prot, d_span, t, left, above, texel(c->bm, x - 1, y + 1))) ||
                (right && above && diagonal_artifact(prot, d_span, t, right, above, texel(c->bm, x + 1, y + 1)));
      if (err) *s |= STENCIL_ERROR;
    }
}

// Setting all three channels to the median keeps the texel's own median, so only interpolation
// around it changes. A fourth channel is left as it is.
static void flatten_marked_texels(MsdfCorrector* c) {
  const i32 n = c->bm->width * c->bm->height;
  for (i32 i = 0; i < n; ++i)
    if (c->stencil[i] & STENCIL_ERROR) {
      f32* t = c->bm->pixels + (i64)i * c->bm->channels;
      f32 m = texel_median(t);
      t[0] = t[1] = t[2] = m;
    }
}

void msdf_correct_artifacts(MsdfBitmap* bitmap, const MsdfShape* shape, const MsdfProjection* projection,
                            f64 mapping_scale, f64 mapping_offset, Allocator* allocator) {
  (void)mapping_offset;
  if (bitmap->width <= 0 || bitmap->height <= 0 || bitmap->channels < 3) return;
  MsdfCorrector c;
  c.bm = bitmap;
  // Must start zeroed, as the passes only OR bits in.
  c.stencil = (u8*)allocator->alloc(allocator->context, (u64)bitmap->width * bitmap->height, 16, 1);
  // The change in stored value across one texel: if the field climbs by 1 over 12 texels, the step
  // is 0.083 and the diagonal one 0.118.
  c.h_step = fabs(mapping_scale / projection->scale_x);
  c.v_step = fabs(mapping_scale / projection->scale_y);
  c.d_step = sqrt(c.h_step * c.h_step + c.v_step * c.v_step);
  mark_corner_texels(&c, shape, projection);
  mark_edge_texels(&c);
  mark_artifact_texels(&c);
  flatten_marked_texels(&c);
}
