// Edge geometry: points, directions, bounds, thirds, signed distances, scanline crossings,
// polynomial roots and contour winding. Everything in f64, shape units.
#include <math.h>

#include "engine/font/font_internal.h"
#include "engine/font/msdf_vector_internal.h"
#include "lib/scalar.h"

// Zero counts as negative, so a distance multiplied by this keeps its size.
static inline f64 sign_plus(f64 v) { return v > 0 ? 1.0 : -1.0; }

MsdfVec2 msdf_edge_point(const MsdfEdge* e, f64 t) {
  switch (e->kind) {
    case MSDF_EDGE_LINEAR:
      return mix(e->p0, e->p1, t);
    case MSDF_EDGE_QUADRATIC:
      return mix(mix(e->p0, e->p1, t), mix(e->p1, e->p2, t), t);
    case MSDF_EDGE_CUBIC: {
      MsdfVec2 p12 = mix(e->p1, e->p2, t);
      return mix(mix(mix(e->p0, e->p1, t), p12, t), mix(p12, mix(e->p2, e->p3, t), t), t);
    }
    default:
      return v2(0, 0);
  }
}

// Gives a direction, not the true derivative: the constant factor 2 or 3 of a curve is left out,
// so callers normalise it or divide by its squared length.
MsdfVec2 msdf_edge_direction(const MsdfEdge* e, f64 t) {
  switch (e->kind) {
    case MSDF_EDGE_LINEAR:
      return sub(e->p1, e->p0);
    case MSDF_EDGE_QUADRATIC: {
      // A control point lying on an end makes the derivative vanish there; the chord gives the
      // tangent instead.
      MsdfVec2 d = mix(sub(e->p1, e->p0), sub(e->p2, e->p1), t);
      return is_zero(d) ? sub(e->p2, e->p0) : d;
    }
    case MSDF_EDGE_CUBIC: {
      MsdfVec2 d = mix(mix(sub(e->p1, e->p0), sub(e->p2, e->p1), t), mix(sub(e->p2, e->p1), sub(e->p3, e->p2), t), t);
      if (is_zero(d)) {
        if (t == 0) return sub(e->p2, e->p0);
        if (t == 1) return sub(e->p3, e->p1);
      }
      return d;
    }
    default:
      return v2(0, 0);
  }
}

static void include_point(MsdfVec2 p, f64* l, f64* b, f64* r, f64* t) {
  if (p.x < *l) *l = p.x;
  if (p.y < *b) *b = p.y;
  if (p.x > *r) *r = p.x;
  if (p.y > *t) *t = p.y;
}

void msdf_edge_bounds(const MsdfEdge* e, f64* l, f64* b, f64* r, f64* t) {
  switch (e->kind) {
    case MSDF_EDGE_LINEAR:
      include_point(e->p0, l, b, r, t);
      include_point(e->p1, l, b, r, t);
      break;
    case MSDF_EDGE_QUADRATIC: {
      include_point(e->p0, l, b, r, t);
      include_point(e->p2, l, b, r, t);
      MsdfVec2 d0 = sub(e->p1, e->p0), d1 = sub(e->p2, e->p1);
      f64 bx = d0.x - d1.x, by = d0.y - d1.y;
      if (bx != 0) {
        // The x slope runs linearly from d0.x to d1.x and is zero at d0.x / (d0.x - d1.x): x
        // values 0, 3, 0 give 3 / 6 = 0.5, where the curve turns at 1.5. Equal slopes have no such
        // turn and would divide by zero.
        f64 p = d0.x / bx;
        if (p > 0 && p < 1) include_point(msdf_edge_point(e, p), l, b, r, t);
      }
      if (by != 0) {
        f64 p = d0.y / by;
        if (p > 0 && p < 1) include_point(msdf_edge_point(e, p), l, b, r, t);
      }
      break;
    }
    case MSDF_EDGE_CUBIC: {
      include_point(e->p0, l, b, r, t);
      include_point(e->p3, l, b, r, t);
      f64 params[2];
      // Coefficients of the derivative divided by 3. A return of -1, for a coordinate that does
      // not vary, runs the loop zero times.
      i32 n = msdf_solve_quadratic(params, e->p3.x - 3 * e->p2.x + 3 * e->p1.x - e->p0.x,
                                   2 * (e->p2.x - 2 * e->p1.x + e->p0.x), e->p1.x - e->p0.x);
      for (i32 i = 0; i < n; ++i)
        if (params[i] > 0 && params[i] < 1) include_point(msdf_edge_point(e, params[i]), l, b, r, t);
      n = msdf_solve_quadratic(params, e->p3.y - 3 * e->p2.y + 3 * e->p1.y - e->p0.y,
                               2 * (e->p2.y - 2 * e->p1.y + e->p0.y), e->p1.y - e->p0.y);
      for (i32 i = 0; i < n; ++i)
        if (params[i] > 0 && params[i] < 1) include_point(msdf_edge_point(e, params[i]), l, b, r, t);
      break;
    }
    default:
      break;
  }
}

static MsdfEdge make_edge(i32 kind, MsdfEdgeColor color, MsdfVec2 a, MsdfVec2 b, MsdfVec2 c, MsdfVec2 d) {
  MsdfEdge e;
  e.kind = kind;
  e.color = color;
  e.p0 = a;
  e.p1 = b;
  e.p2 = c;
  e.p3 = d;
  return e;
}

// Neighbouring pieces share the points a and b exactly, so the contour stays closed, and each
// piece keeps the colour.
void msdf_edge_split_thirds(const MsdfEdge* e, MsdfEdge out[3]) {
  const MsdfVec2 z = v2(0, 0);
  MsdfVec2 a = msdf_edge_point(e, 1.0 / 3.0), b = msdf_edge_point(e, 2.0 / 3.0);
  const MsdfVec2 p0 = e->p0, p1 = e->p1, p2 = e->p2, p3 = e->p3;
  switch (e->kind) {
    case MSDF_EDGE_LINEAR:
      out[0] = make_edge(MSDF_EDGE_LINEAR, e->color, p0, a, z, z);
      out[1] = make_edge(MSDF_EDGE_LINEAR, e->color, a, b, z, z);
      out[2] = make_edge(MSDF_EDGE_LINEAR, e->color, b, p1, z, z);
      break;
    case MSDF_EDGE_QUADRATIC:
      out[0] = make_edge(MSDF_EDGE_QUADRATIC, e->color, p0, mix(p0, p1, 1.0 / 3.0), a, z);
      out[1] = make_edge(MSDF_EDGE_QUADRATIC, e->color, a,
                         mul(add(add(mul(p0, 2), mul(p1, 5)), mul(p2, 2)), 1.0 / 9.0), b, z);
      out[2] = make_edge(MSDF_EDGE_QUADRATIC, e->color, b, mix(p1, p2, 2.0 / 3.0), p2, z);
      break;
    case MSDF_EDGE_CUBIC:
      // A control point equal to its end is copied, not interpolated, since rounding could part
      // the two and msdf_edge_direction would then miss its zero case.
      out[0] = make_edge(MSDF_EDGE_CUBIC, e->color, p0, equal(p0, p1) ? p0 : mix(p0, p1, 1.0 / 3.0),
                         mul(add(add(mul(p0, 4), mul(p1, 4)), p2), 1.0 / 9.0), a);
      out[1] = make_edge(MSDF_EDGE_CUBIC, e->color, a,
                         mul(add(add(add(mul(p0, 4), mul(p1, 12)), mul(p2, 9)), mul(p3, 2)), 1.0 / 27.0),
                         mul(add(add(add(mul(p0, 2), mul(p1, 9)), mul(p2, 12)), mul(p3, 4)), 1.0 / 27.0), b);
      out[2] = make_edge(MSDF_EDGE_CUBIC, e->color, b, mul(add(add(p1, mul(p2, 4)), mul(p3, 4)), 1.0 / 9.0),
                         equal(p2, p3) ? p3 : mix(p2, p3, 2.0 / 3.0), p3);
      break;
    default:
      out[0] = out[1] = out[2] = *e;
      break;
  }
}

// Equal distances occur where two edges share an end point; there the smaller dot, meaning the
// edge seen more squarely, wins. -5 with dot 0.2 beats 5 with dot 0.9.
b32 msdf_distance_nearer(MsdfSignedDistance a, MsdfSignedDistance b) {
  f64 da = fabs(a.distance), db = fabs(b.distance);
  return da < db || (da == db && a.dot < b.dot);
}

// t is stored unclamped, as msdf_channel_distance reads values below 0 or above 1 as beyond an
// end. For an edge from (0, 0) to (10, 0), point (3, 4) has t 0.3 and gives -4 with dot 0; point
// (-3, 4) has t -0.3, length 5 and dot 0.6.
static MsdfSignedDistance linear_distance(const MsdfEdge* e, MsdfVec2 p, f64* out_t) {
  MsdfVec2 aq = sub(p, e->p0), ab = sub(e->p1, e->p0);
  f64 t = dot(aq, ab) / dot(ab, ab);
  *out_t = t;
  MsdfVec2 eq = sub(t > 0.5 ? e->p1 : e->p0, p);
  f64 end_distance = len(eq);
  if (t > 0 && t < 1) {
    MsdfVec2 n = unit(v2(ab.y, -ab.x));
    if (is_zero(n)) n = v2(0, -1);
    f64 perp = dot(n, aq);
    if (fabs(perp) < end_distance) return MsdfSignedDistance{perp, 0};
  }
  return MsdfSignedDistance{sign_plus(cross(aq, ab)) * end_distance, fabs(dot(unit(ab), unit(eq)))};
}

static MsdfSignedDistance curve_finish(const MsdfEdge* e, MsdfVec2 p, f64 best, f64 t, MsdfVec2 end, f64* out_t) {
  *out_t = t;
  if (t >= 0 && t <= 1) return MsdfSignedDistance{best, 0};
  if (t < 0.5) return MsdfSignedDistance{best, fabs(dot(unit(msdf_edge_direction(e, 0)), unit(sub(e->p0, p))))};
  return MsdfSignedDistance{best, fabs(dot(unit(msdf_edge_direction(e, 1)), unit(sub(end, p))))};
}

static MsdfSignedDistance quadratic_distance(const MsdfEdge* e, MsdfVec2 p, f64* out_t) {
  MsdfVec2 qa = sub(e->p0, p), ab = sub(e->p1, e->p0), br = sub(sub(e->p2, e->p1), ab);
  f64 roots[3];
  // At a nearest inner point the vector from p to the curve, qa + 2t ab + t^2 br, is at right
  // angles to the tangent ab + t br; their dot product is this cubic in t.
  i32 n = msdf_solve_cubic(roots, dot(br, br), 3 * dot(ab, br), 2 * dot(ab, ab) + dot(qa, br), dot(qa, ab));
  MsdfVec2 d0 = msdf_edge_direction(e, 0);
  f64 best = sign_plus(cross(d0, qa)) * len(qa);
  f64 t = -dot(qa, d0) / dot(d0, d0);
  MsdfVec2 d1 = msdf_edge_direction(e, 1);
  MsdfVec2 ep = sub(e->p2, p);
  f64 ed = len(ep);
  if (ed < fabs(best)) {
    best = sign_plus(cross(d1, ep)) * ed;
    // Measured from p1, and d1 is normally p2 - p1, so t is 1 at the end and larger beyond it.
    t = dot(sub(p, e->p1), d1) / dot(d1, d1);
  }
  for (i32 i = 0; i < n; ++i) {
    f64 r = roots[i];
    if (r > 0 && r < 1) {
      MsdfVec2 qe = add(add(qa, mul(ab, 2 * r)), mul(br, r * r));
      f64 d = len(qe);
      if (d <= fabs(best)) {
        best = sign_plus(cross(add(ab, mul(br, r)), qe)) * d;
        t = r;
      }
    }
  }
  return curve_finish(e, p, best, t, e->p2, out_t);
}

// The right-angle condition is of fifth degree here, so instead of solving it, Newton's method
// runs from t = 0, 0.25, 0.5, 0.75 and 1, and its results compete with both ends.
static MsdfSignedDistance cubic_distance(const MsdfEdge* e, MsdfVec2 p, f64* out_t) {
  MsdfVec2 qa = sub(e->p0, p), ab = sub(e->p1, e->p0), br = sub(sub(e->p2, e->p1), ab);
  MsdfVec2 as = sub(sub(sub(e->p3, e->p2), sub(e->p2, e->p1)), br);
  MsdfVec2 d0 = msdf_edge_direction(e, 0);
  f64 best = sign_plus(cross(d0, qa)) * len(qa);
  f64 t = -dot(qa, d0) / dot(d0, d0);
  MsdfVec2 d1 = msdf_edge_direction(e, 1);
  MsdfVec2 ep = sub(e->p3, p);
  f64 ed = len(ep);
  if (ed < fabs(best)) {
    best = sign_plus(cross(d1, ep)) * ed;
    t = dot(sub(d1, ep), d1) / dot(d1, d1);
  }
  for (i32 i = 0; i <= 4; ++i) {
    f64 s = 0.25 * i;
    MsdfVec2 qe = add(add(add(qa, mul(ab, 3 * s)), mul(br, 3 * s * s)), mul(as, s * s * s));
    MsdfVec2 q1 = add(add(mul(ab, 3), mul(br, 6 * s)), mul(as, 3 * s * s));
    MsdfVec2 q2 = add(mul(br, 6), mul(as, 6 * s));
    f64 cur = s - dot(qe, q1) / (dot(q1, q1) + dot(qe, q2));
    // Written as a negation so that NaN from a zero denominator is dropped too.
    if (!(cur > 0 && cur < 1)) continue;
    for (i32 step = 1;; ++step) {
      qe = add(add(add(qa, mul(ab, 3 * cur)), mul(br, 3 * cur * cur)), mul(as, cur * cur * cur));
      q1 = add(add(mul(ab, 3), mul(br, 6 * cur)), mul(as, 3 * cur * cur));
      // Leaves before another update, so that qe and q1 belong to the final cur when the distance
      // and sign are taken.
      if (step == 4) break;
      q2 = add(mul(br, 6), mul(as, 6 * cur));
      f64 next = cur - dot(qe, q1) / (dot(q1, q1) + dot(qe, q2));
      if (!(next > 0 && next < 1)) break;
      cur = next;
    }
    f64 d = len(qe);
    if (d < fabs(best)) {
      best = sign_plus(cross(q1, qe)) * d;
      t = cur;
    }
  }
  return curve_finish(e, p, best, t, e->p3, out_t);
}

MsdfSignedDistance msdf_edge_signed_distance(const MsdfEdge* e, MsdfVec2 point, f64* out_t) {
  f64 t = 0;
  MsdfSignedDistance d;
  switch (e->kind) {
    case MSDF_EDGE_LINEAR: d = linear_distance(e, point, &t); break;
    case MSDF_EDGE_QUADRATIC: d = quadratic_distance(e, point, &t); break;
    case MSDF_EDGE_CUBIC: d = cubic_distance(e, point, &t); break;
    default: d = MsdfSignedDistance{MSDF_EMPTY_DISTANCE, 1}; break;
  }
  if (out_t) *out_t = t;
  return d;
}

static void sort_ascending(f64* v, i32 n) {
  for (i32 i = 1; i < n; ++i)
    for (i32 j = i; j > 0 && v[j] < v[j - 1]; --j) {
      f64 tmp = v[j];
      v[j] = v[j - 1];
      v[j - 1] = tmp;
    }
}

// Shared walk of quadratic (limit 2) and cubic (limit 3) crossings.
static i32 curve_crossings(const MsdfEdge* e, f64 y, f64 x[3], i32 dy[3]) {
  const b32 cubic = e->kind == MSDF_EDGE_CUBIC;
  const i32 limit = cubic ? 3 : 2;
  const MsdfVec2 p0 = e->p0, p1 = e->p1, p2 = e->p2;
  const MsdfVec2 pe = cubic ? e->p3 : e->p2;
  MsdfVec2 ab = sub(p1, p0), br = sub(sub(p2, p1), ab);
  MsdfVec2 as = cubic ? sub(sub(sub(e->p3, p2), sub(p2, p1)), br) : v2(0, 0);
  // n is the direction the next crossing must have; a curve that starts below y can first cross it
  // only upwards.
  i32 n = y > p0.y ? 1 : -1;
  i32 k = 0;
  x[0] = p0.x;
  if (y == p0.y) {
    b32 rising = p0.y < p1.y || (p0.y == p1.y && p0.y < p2.y);
    if (cubic) rising = p0.y < p1.y || (p0.y == p1.y && (p0.y < p2.y || (p0.y == p2.y && p0.y < e->p3.y)));
    if (rising) {
      // A curve that leaves the line upwards crosses at its start, matching the half-open rule for
      // straight edges; n stays -1 for the next crossing.
      dy[k++] = 1;
    } else {
      n = 1;
    }
  }
  f64 ts[3];
  i32 count = cubic ? msdf_solve_cubic(ts, as.y, 3 * br.y, 3 * ab.y, p0.y - y)
                    : msdf_solve_quadratic(ts, br.y, 2 * ab.y, p0.y - y);
  if (count < 0) count = 0;
  // Travel order is needed, because the directions accepted below must alternate.
  sort_ascending(ts, count);
  for (i32 i = 0; i < count && k < limit; ++i) {
    f64 t = ts[i];
    if (t >= 0 && t <= 1) {
      f64 slope;
      if (cubic) {
        x[k] = p0.x + 3 * t * ab.x + 3 * t * t * br.x + t * t * t * as.x;
        slope = ab.y + 2 * t * br.y + t * t * as.y;
      } else {
        x[k] = p0.x + 2 * t * ab.x + t * t * br.x;
        slope = ab.y + t * br.y;
      }
      if (n * slope >= 0) {
        dy[k++] = n;
        n = -n;
      }
    }
  }
  if (y == pe.y) {
    // A downward crossing just found may be the end point itself; it is undone, and put back at
    // the exact pe.x only if the curve arrives from above.
    if (n > 0 && k > 0) {
      --k;
      n = -1;
    }
    b32 falling = cubic ? pe.y < p2.y || (pe.y == p2.y && (pe.y < p1.y || (pe.y == p1.y && pe.y < p0.y)))
                        : pe.y < p1.y || (pe.y == p1.y && pe.y < p0.y);
    if (falling && k < limit) {
      x[k] = pe.x;
      if (n < 0) {
        dy[k++] = -1;
        n = 1;
      }
    }
  }
  // The end's side of the line fixes what n must be. If they disagree, as after a root lost to
  // rounding, one crossing is removed, or added when there is none, so the winding sums stay
  // balanced.
  if (n != (y >= pe.y ? 1 : -1)) {
    if (k > 0) {
      --k;
    } else {
      if (fabs(pe.y - y) < fabs(p0.y - y)) x[k] = pe.x;
      dy[k] = n;
      k = 1;
    }
  }
  return k;
}

i32 msdf_edge_scanline_intersections(const MsdfEdge* e, f64 y, f64 x[3], i32 dy[3]) {
  switch (e->kind) {
    case MSDF_EDGE_LINEAR:
      // Half-open: an edge from y 0 to 10 counts at 0 but not at 10, so a vertex shared by two
      // rising edges is counted once. A horizontal edge fails both tests, so the divisor below is
      // not zero.
      if ((y >= e->p0.y && y < e->p1.y) || (y >= e->p1.y && y < e->p0.y)) {
        f64 t = (y - e->p0.y) / (e->p1.y - e->p0.y);
        x[0] = e->p0.x + (e->p1.x - e->p0.x) * t;
        dy[0] = e->p1.y - e->p0.y > 0 ? 1 : -1;
        return 1;
      }
      return 0;
    case MSDF_EDGE_QUADRATIC:
    case MSDF_EDGE_CUBIC:
      return curve_crossings(e, y, x, dy);
    default:
      return 0;
  }
}

// Returns the number of roots, or -1 if every x is a solution. Roots are not sorted: x^2 - 3x + 2
// gives 2, then 1.
i32 msdf_solve_quadratic(f64 x[2], f64 a, f64 b, f64 c) {
  if (a == 0 || fabs(b) > 1e12 * fabs(a)) {
    if (b == 0) return c == 0 ? -1 : 0;
    x[0] = -c / b;
    return 1;
  }
  f64 d = b * b - 4 * a * c;
  if (d > 0) {
    d = sqrt(d);
    x[0] = (-b + d) / (2 * a);
    x[1] = (-b - d) / (2 * a);
    return 2;
  }
  if (d == 0) {
    x[0] = -b / (2 * a);
    return 1;
  }
  return 0;
}

// ---- CPU-independent transcendental functions ---------------------------------------------
// The C library picks its cos, acos and cbrt by CPU features, and those variants may round
// differently. Cells must be the same bytes everywhere, so the root solver uses these, built
// from +, -, *, / and sqrt only (all exactly rounded).

static const f64 kHalfPiHi = 1.57079632673412561417;  // pi/2 split for an exact reduction
static const f64 kHalfPiLo = 6.07710050650619224932e-11;

// cos and sin of r for |r| <= pi/4, by their Taylor series.
static f64 cos_kernel(f64 r) {
  f64 r2 = r * r, term = 1, sum = 1;
  for (i32 n = 2; n <= 22; n += 2) {
    term = -term * r2 / (f64)(n * (n - 1));
    sum += term;
  }
  return sum;
}
static f64 sin_kernel(f64 r) {
  f64 r2 = r * r, term = r, sum = r;
  for (i32 n = 3; n <= 23; n += 2) {
    term = -term * r2 / (f64)(n * (n - 1));
    sum += term;
  }
  return sum;
}

f64 msdf_cos(f64 x) {
  // k counts the nearest multiple of pi/2, which leaves r within pi/4. For x = 3, k is 2 and r
  // about -0.1416, so the result is -cos(r), about -0.98999. The mask below also handles negative
  // k: -1 gives 3.
  f64 k = floor(x / (QN_PI_F64 / 2) + 0.5);
  f64 r = (x - k * kHalfPiHi) - k * kHalfPiLo;
  switch (((i64)k) & 3) {
    case 0: return cos_kernel(r);
    case 1: return -sin_kernel(r);
    case 2: return -cos_kernel(r);
    default: return sin_kernel(r);
  }
}

f64 msdf_sin(f64 x) { return msdf_cos(x - QN_PI_F64 / 2); }

// asin(z) for |z| <= 0.5: one half-angle step, then the series.
static f64 asin_small(f64 z) {
  // With z the sine of an angle, h is the sine of half of it; z = 0.5 becomes about 0.2588, where
  // the series converges quickly.
  f64 h = z / sqrt(2 + 2 * sqrt(1 - z * z));
  f64 h2 = h * h, term = h, sum = h;
  for (i32 n = 1; n <= 14; ++n) {
    term = term * h2 * (f64)((2 * n - 1) * (2 * n - 1)) / (f64)((2 * n) * (2 * n + 1));
    sum += term;
  }
  return 2 * sum;
}

f64 msdf_acos(f64 x) {
  // The half-angle form keeps the argument of asin_small at 0.5 or less: x = 0.5 gives sqrt(0.25),
  // x = 1 gives 0. x must lie within -1 to 1.
  if (x > 0.5) return 2 * asin_small(sqrt((1 - x) / 2));
  if (x < -0.5) return QN_PI_F64 - 2 * asin_small(sqrt((1 + x) / 2));
  return QN_PI_F64 / 2 - asin_small(x);
}

f64 msdf_cbrt(f64 x) {
  if (x == 0 || !(x == x)) return x;
  f64 a = fabs(x);
  // A first guess from the exponent, then Newton steps, which converge quadratically.
  i32 e;
  f64 m = frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
  // Rounds e / 3 down, which plain division would not do for negative e: -1 gives -1 and -4 gives
  // -2.
  i32 q = e >= 0 ? e / 3 : -((-e + 2) / 3);
  f64 y = ldexp(0.7 + 0.3 * m, q);
  for (i32 i = 0; i < 8; ++i) y = y - (y * y * y - a) / (3 * y * y);
  y = y + (a / (y * y) - y) / 3;
  return x < 0 ? -y : y;
}

// Roots of x^3 + ax^2 + bx + c, unsorted. For x^3 - 6x^2 + 11x - 6, q is 1/3 and r is 0, so the
// cosine branch returns 1, 3 and 2.
i32 msdf_solve_monic_cubic(f64 x[3], f64 a, f64 b, f64 c) {
  f64 a2 = a * a;
  f64 q = (a2 - 3 * b) / 9;
  f64 r = (a * (2 * a2 - 9 * b) + 27 * c) / 54;
  f64 r2 = r * r, q3 = q * q * q;
  a *= 1.0 / 3.0;
  if (r2 < q3) {
    f64 t = r / sqrt(q3);
    if (t < -1) t = -1;
    if (t > 1) t = 1;
    t = msdf_acos(t);
    q = -2 * sqrt(q);
    x[0] = q * msdf_cos(t / 3) - a;
    x[1] = q * msdf_cos((t + 2 * QN_PI_F64) / 3) - a;
    x[2] = q * msdf_cos((t - 2 * QN_PI_F64) / 3) - a;
    return 3;
  }
  f64 u = (r < 0 ? 1 : -1) * msdf_cbrt(fabs(r) + sqrt(r2 - q3));
  // u is 0 for a triple root, where q / u would be 0 / 0.
  f64 v = u == 0 ? 0 : q / u;
  x[0] = (u + v) - a;
  // Equal u and v mean a double root, reported once, as the second value.
  if (u == v || fabs(u - v) < 1e-12 * fabs(u + v)) {
    x[1] = -0.5 * (u + v) - a;
    return 2;
  }
  return 1;
}

i32 msdf_solve_cubic(f64 x[3], f64 a, f64 b, f64 c, f64 d) {
  if (a != 0) {
    f64 bn = b / a;
    if (fabs(bn) < 1e6) return msdf_solve_monic_cubic(x, bn, c / a, d / a);
  }
  return msdf_solve_quadratic(x, b, c, d);
}

i32 msdf_contour_winding(const MsdfContour* c) {
  if (c->count == 0) return 0;
  MsdfVec2 pts[6];
  u32 n = 0;
  // Start points of one or two edges enclose no area, so points inside the edges are added.
  if (c->count == 1) {
    pts[n++] = msdf_edge_point(&c->edges[0], 0);
    pts[n++] = msdf_edge_point(&c->edges[0], 1.0 / 3.0);
    pts[n++] = msdf_edge_point(&c->edges[0], 2.0 / 3.0);
  } else if (c->count == 2) {
    pts[n++] = msdf_edge_point(&c->edges[0], 0);
    pts[n++] = msdf_edge_point(&c->edges[0], 0.5);
    pts[n++] = msdf_edge_point(&c->edges[1], 0);
    pts[n++] = msdf_edge_point(&c->edges[1], 0.5);
  }
  f64 total = 0;
  if (n) {
    MsdfVec2 prev = pts[n - 1];
    for (u32 i = 0; i < n; ++i) {
      // Sums twice the signed area under the path: the square (0, 0), (0, 1), (1, 1), (1, 0)
      // totals 2 and gives 1.
      total += (pts[i].x - prev.x) * (prev.y + pts[i].y);
      prev = pts[i];
    }
  } else {
    MsdfVec2 prev = msdf_edge_point(&c->edges[c->count - 1], 0);
    for (u32 i = 0; i < c->count; ++i) {
      MsdfVec2 cur = msdf_edge_point(&c->edges[i], 0);
      total += (cur.x - prev.x) * (prev.y + cur.y);
      prev = cur;
    }
  }
  // A zero area gives 0, and msdf_combine_contours then puts the contour in neither inner nor
  // outer.
  return total > 0 ? 1 : total < 0 ? -1 : 0;
}
