// Trails: the system and trail records, points, cuts, clears, the tick, the lane-wide update and
// the tessellator that turns runs of samples into ribbon vertices.
#include "engine/rendering/features/trails.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/renderer_feature.h"
#include "lib/log.h"
#include "lib/scalar.h"
#include "lib/thread_context.h"

// ---- small vector helpers ---------------------------------------------------------------------

namespace {

// Turns stored trail points into ribbon geometry on the CPU. Points come in on the main thread,
// the tick ages and drops them, and the update has the lanes split the trails between them and
// write vertices, which the main thread then uploads. For each run of samples the tessellator
// builds a dense spline, resamples it evenly by length, carries a normal along it and widens it
// into sides. Each trail owns a fixed slice of one shared vertex array, so lanes write without
// locks. In a frame, points and tick come first, then the update, then drawing.
struct V3 {
  f32 x, y, z;
};
inline V3 v3(const f32* p) { return {p[0], p[1], p[2]}; }
inline void put(f32* out, V3 v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline f32 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline f32 len(V3 a) { return sqrtf(dot(a, a)); }
// A zero vector stays zero instead of dividing by zero, so callers test the length or supply their
// own fallback direction.
inline V3 normalized(V3 a) {
  f32 l = len(a);
  return l > 0.0f ? a * (1.0f / l) : V3{0, 0, 0};
}

// Reflects v in the plane normal to n (n not normalised; |n|² = nn).
inline V3 reflect(V3 v, V3 n, f32 nn) { return v - n * (2.0f * dot(n, v) / nn); }

// Crosses t with the x axis, or with the y axis once t lies within about 26 degrees of x, where
// the first product would shrink towards zero. A unit t thus gets a unit perpendicular.
V3 fallback_normal(V3 t) {
  return fabsf(t.x) >= 0.9f ? normalized(cross(t, V3{0, 1, 0})) : normalized(cross(t, V3{1, 0, 0}));
}

// Rotates v about the unit axis a by angle (Rodrigues).
V3 rotate_about(V3 v, V3 a, f32 angle) {
  f32 c = cosf(angle), s = sinf(angle);
  return v * c + cross(a, v) * s + a * (dot(a, v) * (1.0f - c));
}

}  // namespace

// ---- the tessellator --------------------------------------------------------------------------

f32 catmull_rom(f32 a, f32 b, f32 c, f32 d, f32 u) {
  // Uniform Catmull-Rom: u = 0 gives b and u = 1 gives c, while a and d only shape the slopes.
  // With 0, 1, 2, 3 and u = 0.5 the square and cube terms cancel and the result is 1.5.
  return 0.5f * ((2.0f * b) + (c - a) * u + (2.0f * a - 5.0f * b + 4.0f * c - d) * u * u +
                 (3.0f * b - a - 3.0f * c + d) * u * u * u);
}

void trail_spline_point(const f32 p0[3], const f32 p1[3], const f32 p2[3], const f32 p3[3], f32 t, f32 out[3]) {
  V3 P0 = v3(p0), P1 = v3(p1), P2 = v3(p2), P3 = v3(p3);
  f32 d0 = len(P1 - P0), d1 = len(P2 - P1), d2 = len(P3 - P2);
  // The weights below divide by the chord lengths, so a repeated point would divide by zero.
  // Returning P1 for every t collapses the interval's points onto its start, and the dense spline
  // then crosses that interval in one straight step.
  if (d0 < 1e-9f || d1 < 1e-9f || d2 < 1e-9f) {
    put(out, P1);
    return;
  }
  // Knots are spaced by chord length, which keeps the curve from looping where spacing is uneven.
  // Chords of 1, 2 and 1 give knots 0, 1, 3, 4, and t = 0.5 lands at x = 2. The blends below
  // narrow from three lines to two curves to one point.
  f32 t0 = 0.0f, t1 = d0, t2 = t1 + d1, t3 = t2 + d2;
  f32 x = t1 + t * (t2 - t1);
  V3 a1 = P0 * ((t1 - x) / (t1 - t0)) + P1 * ((x - t0) / (t1 - t0));
  V3 a2 = P1 * ((t2 - x) / (t2 - t1)) + P2 * ((x - t1) / (t2 - t1));
  V3 a3 = P2 * ((t3 - x) / (t3 - t2)) + P3 * ((x - t2) / (t3 - t2));
  V3 b1 = a1 * ((t2 - x) / (t2 - t0)) + a2 * ((x - t0) / (t2 - t0));
  V3 b2 = a2 * ((t3 - x) / (t3 - t1)) + a3 * ((x - t1) / (t3 - t1));
  put(out, b1 * ((t2 - x) / (t2 - t1)) + b2 * ((x - t1) / (t2 - t1)));
}

namespace {

// A run whose samples all sit within a hair of each other has no ribbon.
b32 run_is_degenerate(const TrailSample* P, u32 m) {
  // Measures the diagonal of the samples' bounding box, so the order of the points and their path
  // length do not matter.
  V3 lo = v3(P[0].position), hi = lo;
  for (u32 i = 1; i < m; i++) {
    V3 p = v3(P[i].position);
    lo = {fminf(lo.x, p.x), fminf(lo.y, p.y), fminf(lo.z, p.z)};
    hi = {fmaxf(hi.x, p.x), fmaxf(hi.y, p.y), fmaxf(hi.z, p.z)};
  }
  return len(hi - lo) < 1e-5f;
}

// The dense spline: 16 points per interval, then the last sample; arc[j] is the length along it
// up to dense[j]. Returns the whole length.
f32 build_dense_spline(const TrailSample* P, u32 m, V3* dense, f32* arc) {
  // Three samples give 16 * 2 + 1 = 33 points, and sample i sits at dense[16 * i]. write_ribbon
  // relies on that index to find a sample's arc length, so the 16 must change in both places
  // together, and in trail_tessellate_run's count too.
  u32 dense_count = 16 * (m - 1) + 1;
  for (u32 i = 0; i + 1 < m; i++) {
    // Past either end the end sample stands in for its missing neighbour. That makes the outer
    // chord zero, so the first and last intervals come out straight.
    const f32* a = P[i == 0 ? 0 : i - 1].position;
    const f32* d = P[i + 2 < m ? i + 2 : m - 1].position;
    for (u32 k = 0; k < 16; k++) {
      f32 q[3];
      trail_spline_point(a, P[i].position, P[i + 1].position, d, (f32)k / 16.0f, q);
      dense[16 * i + k] = v3(q);
    }
  }
  // The inner loop stops at 15/16 of an interval, so the final sample has to be placed by hand.
  dense[dense_count - 1] = v3(P[m - 1].position);
  arc[0] = 0.0f;
  for (u32 j = 1; j < dense_count; j++) arc[j] = arc[j - 1] + len(dense[j] - dense[j - 1]);
  return arc[dense_count - 1];
}

// Turning between consecutive dense segments; a zero-length segment has no direction and adds
// nothing.
f32 dense_turning(const V3* dense, u32 dense_count) {
  f32 theta = 0.0f;
  V3 prev = {0, 0, 0};
  b32 have_prev = 0;
  for (u32 j = 0; j + 1 < dense_count; j++) {
    V3 d = dense[j + 1] - dense[j];
    f32 l = len(d);
    // Skipping leaves prev as it was, so the turn is measured across the gap. Collapsed intervals
    // produce many such segments.
    if (l <= 0.0f) continue;
    d = d * (1.0f / l);
    // Rounding can push the dot product of two unit vectors just past 1, where acosf returns NaN;
    // the clamp prevents that.
    if (have_prev) theta += acosf(clampf(dot(prev, d), -1.0f, 1.0f));
    prev = d;
    have_prev = 1;
  }
  return theta;
}

// The mean camera distance over nine points spread along the dense spline.
f32 dense_camera_distance(const V3* dense, u32 dense_count, V3 cam) {
  // With 16 * (m - 1) + 1 points the step is 2 * (m - 1), which visits exactly nine points
  // including both ends. For 33 points that is every fourth one, from 0 to 32.
  u32 step = dense_count > 8 ? dense_count / 8 : 1;
  f32 sum = 0.0f;
  for (u32 j = 0; j < dense_count; j += step) sum += len(dense[j] - cam);
  return dense_count >= 9 ? sum / 9.0f : sum / (f32)(dense_count + 1);
}

// The run's vertex count before the room bounds it: fixed subdivisions, or enough vertices for
// both the turning and the on-screen length, at most 32 per interval.
u32 run_vertex_count(const TrailTessParams* prm, u32 m, const V3* dense, u32 dense_count, f32 S) {
  // The fixed count skips the cap of 32 per interval; only the caller's room limits it. Four
  // subdivisions over three samples give 9 vertices.
  if (prm->subdivisions > 0) return prm->subdivisions * (m - 1) + 1;
  // One vertex for about every 0.21 radians of turning, so a quarter turn asks for 7.
  u32 c1 = (u32)floorf(dense_turning(dense, dense_count) * 4.7619047f);
  f32 D = dense_camera_distance(dense, dense_count, v3(prm->camera));
  // The target spacing grows with distance: 0.02 units up to a distance of 1, 0.2 at 10, and never
  // more than 1. A ribbon 5.1 long seen from 10 away gets c2 = 25, so want is 27 when turning asks
  // for less, and two samples allow up to 33.
  f32 h = clampf(0.02f * fmaxf(D, 0.5f), 0.02f, 1.0f);
  u32 c2 = (u32)floorf(S / h);
  u32 want = (c1 > c2 ? c1 : c2) + 2;
  u32 cap = 32 * (m - 1) + 1;
  return want < cap ? want : cap;
}

// Resamples the dense spline evenly by arc length into a positions; y[v] is each one's length.
void resample_by_arc(const V3* dense, const f32* arc, u32 dense_count, f32 S, u32 a, V3* pos, f32* y) {
  // The lengths only grow with v, so seg never steps back and the whole pass stays linear. The
  // caller guarantees a >= 2, which keeps a - 1 from being zero.
  u32 seg = 0;
  for (u32 v = 0; v < a; v++) {
    // The last vertex takes S itself, so rounding cannot leave the ribbon short of its newest
    // sample.
    f32 yv = v == a - 1 ? S : (f32)v * S / (f32)(a - 1);
    y[v] = yv;
    while (seg + 2 < dense_count && arc[seg + 1] < yv) seg++;
    f32 sl = arc[seg + 1] - arc[seg];
    f32 f = sl > 0.0f ? clampf((yv - arc[seg]) / sl, 0.0f, 1.0f) : 0.0f;
    pos[v] = dense[seg] + (dense[seg + 1] - dense[seg]) * f;
  }
}

// Uses the difference across both neighbours, then the forward one, then the backward one, since a
// sharp reversal can make the first vanish. If all are tiny the previous tangent is repeated, or
// +z at the first vertex, so every tangent has unit length.
void run_tangents(const V3* pos, u32 a, V3* tan) {
  for (u32 v = 0; v < a; v++) {
    V3 next = pos[v + 1 < a ? v + 1 : v], prev = pos[v > 0 ? v - 1 : v];
    V3 t = next - prev;
    if (dot(t, t) < 1e-12f) t = next - pos[v];
    if (dot(t, t) < 1e-12f) t = pos[v] - prev;
    if (dot(t, t) < 1e-12f) t = v > 0 ? tan[v - 1] : V3{0, 0, 1};
    tan[v] = normalized(t);
  }
}

// Normals carried along the run by double reflection, starting from the previous run's end
// normal when there is one.
void transport_normals(const TrailEndState& start, const V3* pos, const V3* tan, u32 a, V3* nrm) {
  // The carried normal is projected square to the first tangent before use. When it is nearly
  // parallel to that tangent the projection vanishes and the fallback normal stays.
  V3 n0 = fallback_normal(tan[0]);
  if (start.valid) {
    V3 c = v3(start.normal);
    if (dot(c, c) > 1e-8f) {
      V3 proj = c - tan[0] * dot(c, tan[0]);
      if (len(proj) > 1e-6f) n0 = normalized(proj);
    }
  }
  nrm[0] = n0;
  for (u32 v = 1; v < a; v++) {
    V3 n = nrm[v - 1], t = tan[v - 1];
    V3 step_v = pos[v] - pos[v - 1];
    f32 s2 = dot(step_v, step_v);
    // The first reflection moves the frame across the step between vertices, and the second turns
    // the moved tangent onto the new one. Together they carry the normal with very little twist.
    // Either is skipped when its vector is too short to divide by.
    if (s2 >= 1e-12f) {
      n = reflect(n, step_v, s2);
      t = reflect(t, step_v, s2);
    }
    V3 w = tan[v] - t;
    f32 w2 = dot(w, w);
    if (w2 >= 1e-12f) n = reflect(n, w, w2);
    // Removes the small part along the tangent that rounding leaves, so errors do not build up
    // over a long run.
    n = n - tan[v] * dot(n, tan[v]);
    nrm[v] = len(n) < 1e-8f ? fallback_normal(tan[v]) : normalized(n);
  }
}

// The unit side at a vertex for the orientation: 0 turns the transported side towards the
// camera, 2 follows the samples' normals, otherwise the transported side. b is the vertex's share
// of the run's length.
V3 oriented_side(const TrailTessParams* prm, const TrailSample* P, u32 m, V3 p, V3 T, V3 N, f32 b) {
  V3 Sd = normalized(cross(T, N));
  if (prm->orientation == 0) {
    V3 V = v3(prm->camera) - p;
    V3 X = cross(T, V);
    f32 lv = len(V), lx = len(X);
    // T is a unit vector, so lx / lv is the sine of the angle between ribbon and view. At 0.05 or
    // below k is 0 and the transported side is kept, at 0.15 the two are mixed half and half, and
    // from 0.25 up the side fully faces the camera. Seen end-on the camera-facing side has no
    // stable direction, which is why it fades out.
    f32 k = lv > 1e-8f ? clampf(5.0f * lx / lv - 0.25f, 0.0f, 1.0f) : 0.0f;
    if (k > 0.0f) {
      V3 xh = X * (1.0f / (lx > 1e-8f ? lx : 1.0f));
      // Both signs of X face the camera equally well; taking the one nearer Sd keeps the mix from
      // cancelling out.
      if (dot(xh, Sd) < 0.0f) xh = -xh;
      V3 mixv = Sd * (1.0f - k) + xh * k;
      mixv = mixv - T * dot(mixv, T);
      return len(mixv) > 1e-6f ? normalized(mixv) : Sd;
    }
  } else if (prm->orientation == 2) {
    // Spreads the samples evenly over the run's length. With five samples, b = 0.5 reads sample 2;
    // b = 1 gives i0 = 3 and f = 1, so i0 + 1 stays in range.
    f32 sp = b * (f32)(m - 1);
    u32 i0 = (u32)sp < m - 1 ? (u32)sp : m - 2;
    f32 f = clampf(sp - (f32)i0, 0.0f, 1.0f);
    V3 n = v3(P[i0].normal) * (1.0f - f) + v3(P[i0 + 1].normal) * f;
    // Points added without a normal hold zeros here and fall through to the transported side.
    if (dot(n, n) > 1e-8f) {
      V3 c = cross(T, normalized(n));
      return dot(c, c) > 1e-8f ? normalized(c) : Sd;
    }
  }
  return Sd;
}

// Width and colour at fraction u of sample interval i, splined over its neighbours; each colour
// channel stays between the interval's two samples and alpha within [0, 1].
void interval_width_color(const TrailSample* P, u32 m, u32 i, f32 u, f32* width, f32 col[4]) {
  const TrailSample& A = P[i > 0 ? i - 1 : 0];
  const TrailSample& B = P[i];
  const TrailSample& C = P[i + 1];
  const TrailSample& Dd = P[i + 2 < m ? i + 2 : m - 1];
  *width = catmull_rom(A.width, B.width, C.width, Dd.width, u);
  const f32* ca = &A.color.r;
  const f32* cb = &B.color.r;
  const f32* cc = &C.color.r;
  const f32* cd = &Dd.color.r;
  for (u32 ch = 0; ch < 4; ch++) {
    f32 c = catmull_rom(ca[ch], cb[ch], cc[ch], cd[ch], u);
    // The spline may overshoot between samples; the clamp stops a channel from leaving the range
    // of its two ends and flashing a colour neither sample has.
    col[ch] = clampf(c, fminf(cb[ch], cc[ch]), fmaxf(cb[ch], cc[ch]));
  }
  col[3] = clampf(col[3], 0.0f, 1.0f);
}

// The ribbon vertices from the resampled frames: sides, widths, colours and texture coordinates.
// Returns the last vertex's unit side.
V3 write_ribbon(const TrailTessParams* prm, const TrailSample* P, u32 m, const f32* arc, f32 S, u32 a,
                const V3* pos, const V3* tan, const V3* nrm, const f32* y, TrailVertex* out) {
  // Zero or less counts as unset and becomes 1, so a trail that should narrow almost to a point
  // needs a small positive scale.
  f32 uv_length = prm->uv_length > 0.0f ? prm->uv_length : 1.0f;
  f32 head = prm->width_scale_head > 0.0f ? prm->width_scale_head : 1.0f;
  f32 tail = prm->width_scale_tail > 0.0f ? prm->width_scale_tail : 1.0f;
  V3 prev_side = {0, 0, 0};
  u32 interval = 0;
  for (u32 v = 0; v < a; v++) {
    V3 T = tan[v];
    // Share of the length, 0 at the oldest sample and 1 at the newest. The caller has already
    // turned away runs with S under 1e-6.
    f32 b = y[v] / S;
    V3 side = oriented_side(prm, P, m, pos[v], T, nrm[v], b);
    // Neighbouring sides must agree in sign or the quad between them crosses itself. The twist
    // comes after prev_side is stored, so a deliberate rotation is not mistaken for a flip.
    if (v > 0 && dot(side, prev_side) < 0.0f) side = -side;
    prev_side = side;
    if (prm->twist != 0.0f) side = rotate_about(side, T, prm->twist * 6.28318530718f * b);

    // The sample interval holding this vertex by dense arc length at 16 l.
    while (interval + 2 < m && arc[16 * (interval + 1)] <= y[v]) interval++;
    f32 il = arc[16 * (interval + 1)] - arc[16 * interval];
    // An interval of no length would divide by zero, so it reads its first sample.
    f32 u = il >= 1e-9f ? clampf((y[v] - arc[16 * interval]) / il, 0.0f, 1.0f) : 0.0f;
    f32 w, col[4];
    interval_width_color(P, m, interval, u, &w, col);

    TrailVertex& o = out[v];
    put(o.position, pos[v]);
    // With S = 10, uv_length = 2 and y = 4, mode 1 gives 2, measured from the tail; mode 2 gives
    // -3, measured back from the head, where it is always 0; other modes give 0.4.
    o.u = prm->uv_mode == 1 ? y[v] / uv_length : prm->uv_mode == 2 ? (y[v] - S) / uv_length : b;
    // Half the width goes to each side of the centre line. With w = 2, tail 0.5 and head 1, the
    // middle vertex gets 0.75.
    put(o.side, side * (0.5f * w * (tail + (head - tail) * b)));
    o.zero = 0.0f;
    o.color = ColorF32{col[0], col[1], col[2], col[3]};
    if (v == a - 1) return normalized(side);
  }
  return V3{0, 0, 0};
}

// The run's end state for the next run; the whole ribbon flips when its last side would face
// away from the previous run's.
void finish_run_end(const TrailEndState& start, V3 last_side, V3 N, V3 T, TrailVertex* out, u32 a,
                    TrailEndState* end) {
  // Compares with the state that came in, from the previous run or frame, so the ribbon's two
  // edges do not swap from one to the next. Every vertex is negated together, which keeps the run
  // consistent within itself.
  if (start.valid && dot(last_side, v3(start.side)) < 0.0f) {
    for (u32 k = 0; k < a; k++) put(out[k].side, -v3(out[k].side));
    last_side = -last_side;
  }
  put(end->normal, N);
  put(end->tangent, T);
  put(end->side, last_side);
  end->valid = 1;
}

}  // namespace

// Returns 0 or at least 2 vertices, and writes end only in the second case. The passes depend on
// each other in order: spline, count, positions, tangents, normals, then sides.
u32 trail_tessellate_run(const TrailSample* P, u32 m, const TrailTessParams* prm, TrailVertex* out, u32 room,
                         TrailEndState* end) {
  if (m < 2 || run_is_degenerate(P, m)) return 0;

  u32 dense_count = 16 * (m - 1) + 1;
  ScratchScope sc;
  u64 need = (u64)dense_count * (sizeof(V3) + 4) + 64 + (u64)(room + 1) * (sizeof(V3) * 3 + 8);
  scratch_begin(&sc, nullptr, need, need);
  V3* dense = arena_push_array<V3>(sc.arena, dense_count);
  f32* arc = arena_push_array<f32>(sc.arena, dense_count);
  f32 S = build_dense_spline(P, m, dense, arc);
  u32 a = S < 1e-6f ? 0 : run_vertex_count(prm, m, dense, dense_count, S);
  // Too little room lowers the vertex density, not the length: the resampling still spreads a
  // vertices over all of S.
  if (a > room) a = room;
  if (a < 2) {
    scratch_end(&sc);
    return 0;
  }

  V3* pos = arena_push_array<V3>(sc.arena, a);
  V3* tan = arena_push_array<V3>(sc.arena, a);
  V3* nrm = arena_push_array<V3>(sc.arena, a);
  f32* y = arena_push_array<f32>(sc.arena, a);
  resample_by_arc(dense, arc, dense_count, S, a, pos, y);
  run_tangents(pos, a, tan);
  transport_normals(prm->end, pos, tan, a, nrm);
  V3 last_side = write_ribbon(prm, P, m, arc, S, a, pos, tan, nrm, y, out);
  finish_run_end(prm->end, last_side, nrm[a - 1], tan[a - 1], out, a, end);
  scratch_end(&sc);
  return a;
}

// A run ends just before the next sample marked segment_start. The first sample always opens a
// run, so dropping the oldest samples of a trail never needs its flags repaired.
u32 trail_tessellate_runs(const TrailSample* samples, u32 count, const TrailTessParams* params, TrailVertex* out,
                          u32 room, TrailEndState* end) {
  TrailTessParams prm = *params;
  u32 total = 0;
  b32 produced = 0;
  u32 start = 0;
  *end = TrailEndState{};
  while (start < count) {
    u32 stop = start + 1;
    while (stop < count && !samples[stop].segment_start) stop++;
    u32 m = stop - start;
    const TrailSample* run = samples + start;
    start = stop;
    if (m < 2 || room - total < 2) continue;
    TrailSample closed[512];
    // A loop is closed by repeating its first sample, but only when the gap is at most 1.75 times
    // the mean spacing: five samples over a length of 4 close a gap of up to 1.75. A wider gap
    // means the shape is still open. Runs of 512 samples or more do not fit the copy and stay
    // open.
    if (run[0].loop && m > 2 && m + 1 <= 512) {
      f32 L = 0.0f;
      for (u32 i = 1; i < m; i++) L += len(v3(run[i].position) - v3(run[i - 1].position));
      if (len(v3(run[m - 1].position) - v3(run[0].position)) <= 1.75f * L / (f32)(m - 1)) {
        memcpy(closed, run, sizeof(TrailSample) * m);
        closed[m] = run[0];
        closed[m].segment_start = 0;
        run = closed;
        m++;
      }
    }
    TrailEndState e = {};
    u32 n = trail_tessellate_run(run, m, &prm, out + total, room - total, &e);
    if (n > 1) {
      if (produced) {
        // The vertices are drawn as one continuous strip, so a quad also joins the end of one run
        // to the start of the next. Zero sides at both ends give it no area.
        memset(out[total - 1].side, 0, sizeof out[total - 1].side);
        memset(out[total].side, 0, sizeof out[total].side);
      }
      // The next run starts from this one's frame, so orientation carries over a cut.
      prm.end = e;
      *end = e;
      produced = 1;
      total += n;
    }
  }
  return total;
}

// ---- the system ---------------------------------------------------------------------------------

static void* alloc_bytes(TrailSystem* s, u64 size) { return s->allocator.alloc(s->allocator.context, size, 16, 1); }

// max_samples_total sizes the vertex array, which is divided evenly: by default 8192 / 32 = 256
// vertices per trail. Without a GPU device the system still tessellates, but has nothing to upload
// to.
TrailSystem* trail_system_create(const TrailSystemDesc* desc) {
  TrailSystemDesc d = desc ? *desc : TrailSystemDesc{};
  u32 max_trails = d.max_trails ? d.max_trails : 32;
  u32 total = d.max_samples_total ? d.max_samples_total : 8192;
  QN_ASSERT_MSG(total / max_trails >= 8, "trail_system_create: max_samples_total too small for max_trails");
  Allocator a = d.allocator;
  Arena* own = nullptr;
  if (!a.alloc) {
    own = ARENA_CREATE(QN_MB(64), 0);
    arena_set_name(own, "trails");
    arena_allocator(&a, own);
  }
  TrailSystem* s = (TrailSystem*)a.alloc(a.context, sizeof(TrailSystem), 16, 1);
  // Must be set before handle_array_init, which is given this field's address.
  s->allocator = a;
  s->own_arena = own;
  handle_array_init(&s->trails, &s->allocator, max_trails, max_trails);
  s->max_samples_total = total;
  s->vertices = (TrailVertex*)alloc_bytes(s, (u64)total * sizeof(TrailVertex));
  s->renderer = d.renderer;
  s->render_lists = d.render_lists;
  string64_from_cstr(&s->name, d.name ? d.name : "trails");
  s->points_per_trail = d.points_per_trail ? d.points_per_trail : 64;
  s->vertices_per_trail = total / max_trails;
  s->max_trails = max_trails;
  if (gpu_has_device()) {
    GpuBufferDesc bd = {};
    bd.kind = GPU_BUFFER_STORAGE;
    bd.usage = GPU_BUFFER_USAGE_CPU_WRITE;
    bd.size = total * (u32)sizeof(TrailVertex);
    bd.stride = sizeof(TrailVertex);
    bd.label = "trail samples";
    s->sample_buffer = gpu_make_buffer(&bd);
  }
  return s;
}

void trail_system_destroy(TrailSystem* s) {
  if (!s) return;
  if (s->sample_buffer.gen && gpu_has_device()) gpu_destroy_buffer(s->sample_buffer);
  // The trails' materials stay with the renderer.
  Allocator a = s->allocator;
  // The allocator was copied out of s because s itself is freed with it below. With an own arena
  // everything, s included, goes when the arena is destroyed.
  if (a.free) {
    for (u32 i = 0; i < s->trails.count; i++) {
      a.free(a.context, s->trails.dense[i].samples);
      a.free(a.context, s->trails.dense[i].ages);
    }
    a.free(a.context, s->vertices);
  }
  if (s->own_arena) {
    arena_destroy(s->own_arena);
  } else if (a.free) {
    a.free(a.context, s->trails.block);
    a.free(a.context, s);
  }
}

// A zero scale in both axes counts as unset and gives the identity, dropping any offset supplied
// with it: 0, 0, 0.5, 0 becomes 1, 1, 0, 0.
static void default_tex(f32 out[4], const f32 given[4]) {
  if (given[0] == 0.0f && given[1] == 0.0f) {
    out[0] = out[1] = 1.0f;
    out[2] = out[3] = 0.0f;
  } else {
    memcpy(out, given, 16);
  }
}

u64 trail_create(TrailSystem* s, const TrailDesc* desc) {
  QN_ASSERT_MSG(is_main_thread(), "trail_create: main thread only");
  Trail t = {};
  t.desc = *desc;
  if (t.desc.max_points == 0) t.desc.max_points = s->points_per_trail;
  if (t.desc.min_distance <= 0.0f) t.desc.min_distance = 0.01f;
  t.capacity = t.desc.max_points;
  t.samples = (TrailSample*)alloc_bytes(s, (u64)t.capacity * sizeof(TrailSample));
  t.ages = (f32*)alloc_bytes(s, (u64)t.capacity * sizeof(f32));
  // The trail's slice is fixed here by its place in the array: with 256 vertices each, the third
  // trail starts at 512. This and the texture transforms must be set before trail_material_create,
  // which copies them into the material.
  t.first_vertex = s->trails.count * s->vertices_per_trail;
  t.vertices_per_trail = s->vertices_per_trail;
  default_tex(t.tex_mul_add, desc->tex_mul_add);
  default_tex(t.tex_mul_add2, desc->tex_mul_add2);
  // Without a renderer (or when its material cannot be made) a trail is tessellated but not drawn.
  t.material = trail_material_create(s, &t);
  t.visible = t.material != 0;
  return handle_array_add(&s->trails, t);
}

// Keeps samples oldest first. When full, the oldest is shifted out, so each further point moves
// the whole array.
static void store(Trail* t, const TrailSample& p) {
  if (t->count == t->capacity) {
    memmove(t->samples, t->samples + 1, sizeof(TrailSample) * (t->count - 1));
    memmove(t->ages, t->ages + 1, sizeof(f32) * (t->count - 1));
    t->count--;
  }
  t->samples[t->count] = p;
  t->ages[t->count] = 0.0f;
  t->count++;
}

static void add_point(TrailSystem* s, u64 trail, const f32 position[3], const f32* normal, f32 width,
                      const ColorF32* color) {
  Trail* t = handle_array_get(&s->trails, trail);
  if (!t || t->capacity == 0) return;
  TrailSample p = {};
  memcpy(p.position, position, 12);
  if (normal) memcpy(p.normal, normal, 12);
  p.width = width;
  p.color = color ? *color : ColorF32{1, 1, 1, 1};
  // The head follows every point, even one too close to be stored, so the ribbon reaches the
  // newest position without filling the samples.
  t->head = p;
  t->head_valid = 1;
  // The first point after a cut is stored whatever its distance, since the segment_start flag
  // would otherwise be lost.
  if (t->cut_pending) {
    t->cut_pending = 0;
    p.segment_start = 1;
    store(t, p);
    return;
  }
  if (t->count > 0 && len(v3(position) - v3(t->samples[t->count - 1].position)) < t->desc.min_distance) return;
  store(t, p);
}

void trail_add_point(TrailSystem* s, u64 trail, const f32 position[3], f32 width, const ColorF32* color) {
  QN_ASSERT_MSG(is_main_thread(), "trail_add_point: main thread only");
  add_point(s, trail, position, nullptr, width, color);
}

void trail_add_point_with_normal(TrailSystem* s, u64 trail, const f32 position[3], const f32 normal[3], f32 width,
                                 const ColorF32* color) {
  QN_ASSERT_MSG(is_main_thread(), "trail_add_point: main thread only");
  add_point(s, trail, position, normal, width, color);
}

void trail_cut(TrailSystem* s, u64 trail) {
  QN_ASSERT_MSG(is_main_thread(), "trail_cut: main thread only");
  Trail* t = handle_array_get(&s->trails, trail);
  if (!t) return;
  t->cut_pending = 1;
  // Without this the ribbon would keep reaching to the last point given before the cut.
  t->head_valid = 0;
}

void trail_clear(TrailSystem* s, u64 trail) {
  QN_ASSERT_MSG(is_main_thread(), "trail_clear: main thread only");
  Trail* t = handle_array_get(&s->trails, trail);
  if (!t) return;
  t->count = 0;
  t->head_valid = 0;
  // The next ribbon then starts from a fresh normal instead of the one of the cleared shape.
  t->end.valid = 0;
}

void trail_system_tick(TrailSystem* s, f32 dt) {
  if (!is_main_thread()) return;
  for (u32 i = 0; i < s->trails.count; i++) {
    Trail* t = &s->trails.dense[i];
    if (t->visible) {
      t->tex_mul_add[2] += t->desc.uv_scroll[0] * dt;
      t->tex_mul_add[3] += t->desc.uv_scroll[1] * dt;
      t->tex_mul_add2[2] += t->desc.uv_scroll2[0] * dt;
      t->tex_mul_add2[3] += t->desc.uv_scroll2[1] * dt;
      trail_material_write_tex(s, t);
    }
    // Nothing is drawn for this trail until the next trail_system_update tessellates it again.
    t->vertex_count = 0;
    if (t->desc.life > 0.0f) {
      // Samples are stored oldest first and age equally, so the expired ones always form a prefix
      // and one shift removes them. The head has no age and does not expire here.
      for (u32 k = 0; k < t->count; k++) t->ages[k] += dt;
      u32 drop = 0;
      while (drop < t->count && t->ages[drop] > t->desc.life) drop++;
      if (drop) {
        memmove(t->samples, t->samples + drop, sizeof(TrailSample) * (t->count - drop));
        memmove(t->ages, t->ages + drop, sizeof(f32) * (t->count - drop));
        t->count -= drop;
      }
    }
  }
}

static void update_trail(Trail* t, const Camera* camera, TrailVertex* vertices) {
  t->vertex_count = 0;
  // The head counts as one more sample. If fewer than two remain, end is left as it was for the
  // next ribbon.
  u32 k = t->count + (t->head_valid ? 1 : 0);
  if (k < 2) return;
  ScratchScope sc;
  u64 need = (u64)k * sizeof(TrailSample) + 64;
  scratch_begin(&sc, nullptr, need, need);
  TrailSample* tmp = arena_push_array<TrailSample>(sc.arena, k);
  memcpy(tmp, t->samples, sizeof(TrailSample) * t->count);
  if (t->head_valid) tmp[t->count] = t->head;
  // Flags and fading go on the copy, so the stored samples keep their original alpha from frame to
  // frame.
  if (t->desc.closed) tmp[0].loop = 1;
  if (t->desc.fade_over_age && t->desc.life > 0.0f) {
    // Capped at 0.99 so that 1 - f never reaches zero. With life 2, fade_start 0.5 and age 1.5, x
    // is (0.75 - 0.5) / 0.5 = 0.5, which halves the alpha. The head is not faded.
    f32 f = clampf(t->desc.fade_start, 0.0f, 0.99f);
    for (u32 i = 0; i < t->count; i++) {
      f32 x = clampf((t->ages[i] / t->desc.life - f) / (1.0f - f), 0.0f, 1.0f);
      tmp[i].color.a *= 1.0f - x;
    }
  }
  TrailTessParams prm = {};
  memcpy(prm.camera, camera->lod_origin, 12);
  prm.end = t->end;
  prm.orientation = t->desc.orientation;
  prm.uv_mode = t->desc.uv_mode;
  prm.uv_length = t->desc.uv_length;
  prm.twist = t->desc.twist;
  prm.subdivisions = t->desc.subdivisions;
  prm.width_scale_head = t->desc.width_scale_head;
  prm.width_scale_tail = t->desc.width_scale_tail;
  TrailEndState end = {};
  u32 n = trail_tessellate_runs(tmp, k, &prm, vertices + t->first_vertex, t->vertices_per_trail, &end);
  if (n > 0) {
    t->vertex_count = n;
    t->end = end;
    t->end.valid = 1;
  }
  scratch_end(&sc);
}

// Without a lane context the caller handles every trail itself. The range packs the first index in
// the low 32 bits and the end in the high 32.
void trail_system_update(TrailSystem* s, const Camera* camera) {
  if (!s || !camera) return;
  ThreadContext* ctx = tctx_lane();
  u32 lane = ctx ? ctx->lane : 0, lanes = ctx && ctx->lanes ? ctx->lanes : 1;
  u64 range = lane_range(lane, lanes, s->trails.count);
  for (u32 i = (u32)range; i < (u32)(range >> 32); i++) update_trail(&s->trails.dense[i], camera, s->vertices);
  // The main thread reads every trail's vertex_count below, so all lanes must have finished
  // writing first.
  if (ctx && lanes > 1) lane_wait_all(ctx);
  if (!is_main_thread()) return;
  u32 n = 0;
  b32 fades = 0;
  for (u32 i = 0; i < s->trails.count; i++) {
    const Trail* t = &s->trails.dense[i];
    // The upload is one block from 0 to the highest used vertex, gaps included. Trails 0 and 2
    // with 10 and 20 vertices in slices of 256 give 512 + 20 = 532.
    if (t->vertex_count && t->first_vertex + t->vertex_count > n) n = t->first_vertex + t->vertex_count;
    fades |= t->visible && t->vertex_count > 1 && t->desc.depth_falloff > 0.0f;
  }
  // A ribbon fading against the scene ("depth_falloff") reads the frame's opaque depth copy.
  if (fades && s->renderer) renderer_request_scene_depth(s->renderer);
  s->uploaded_vertices = n;
  if (n > 0 && s->sample_buffer.gen) gpu_update_buffer(s->sample_buffer, s->vertices, n * (u32)sizeof(TrailVertex));
}
