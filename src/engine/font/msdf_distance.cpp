// Per-pixel distance selection: one selector per contour fed edge by edge (with a per-edge
// cache that skips edges which cannot win at a neighbouring pixel), combined by winding so that
// overlapping contours give the distance of their union.
#include <math.h>

#include "engine/font/font_internal.h"
#include "engine/font/msdf_vector_internal.h"

// Clamps c between the smaller and the larger of a and b: for 5, 1, 3, lo is 1, hi is 5, m is 3,
// and 3 comes back.
f64 msdf_median64(f64 a, f64 b, f64 c) {
  f64 lo = a < b ? a : b, hi = a < b ? b : a;
  f64 m = hi < c ? hi : c;
  return lo > m ? lo : m;
}

static void channel_init(MsdfChannelState* ch) {
  ch->nearest = MsdfSignedDistance{MSDF_EMPTY_DISTANCE, 1};
  ch->perp_below = -1e240;
  ch->perp_above = 1e240;
  ch->nearest_edge = nullptr;
  ch->nearest_t = 0;
}

void msdf_selector_init(MsdfContourSelector* s) {
  s->point = v2(0, 0);
  for (auto& ch : s->channel) channel_init(&ch);
}

// Keeps the last pixel's distance as a bound for the new one: moving by a step changes a distance
// by at most that step, and 1.001 leaves room for rounding. A distance of -2 and a step of 1 give
// -3.001, with perpendicular bounds of -3.001 and 3.001. The loosened bound lets the old winner
// win again, which is needed because nearest_edge is cleared.
void msdf_selector_reset(MsdfContourSelector* s, MsdfVec2 p) {
  f64 delta = 1.001 * len(sub(p, s->point));
  for (auto& ch : s->channel) {
    ch.nearest.distance += ch.nearest.distance > 0 ? delta : -delta;
    ch.perp_below = -fabs(ch.nearest.distance);
    ch.perp_above = fabs(ch.nearest.distance);
    ch.nearest_edge = nullptr;
    ch.nearest_t = 0;
  }
  s->point = p;
}

// The test for one channel, with the step from the cached point already known.
static b32 can_improve(const MsdfChannelState* ch, const MsdfEdgeCache* cache, f64 delta) {
  // The cached distance less the step is the least the edge can have now: cached 10 with a delta
  // of 2 leaves 8, which cannot beat a channel already at 5.
  if (cache->abs_distance - delta <= fabs(ch->nearest.distance)) return 1;
  // Within delta of zero, a side value may have changed sign since it was cached, so the cached
  // perpendiculars prove nothing.
  if (fabs(cache->start_side) < delta || fabs(cache->end_side) < delta) return 1;
  if (cache->start_side > 0) {
    f64 sp = cache->start_perpendicular;
    if ((sp >= 0 && sp - delta <= ch->perp_above) || (sp < 0 && sp + delta >= ch->perp_below)) return 1;
  }
  if (cache->end_side > 0) {
    f64 ep = cache->end_perpendicular;
    if ((ep >= 0 && ep - delta <= ch->perp_above) || (ep < 0 && ep + delta >= ch->perp_below)) return 1;
  }
  return 0;
}

b32 msdf_edge_can_improve(const MsdfChannelState* ch, const MsdfEdgeCache* cache, MsdfVec2 p) {
  return can_improve(ch, cache, 1.001 * len(sub(p, cache->point)));
}

static void offer_perpendicular(MsdfChannelState* ch, f64 v) {
  if (v <= 0 && v > ch->perp_below) ch->perp_below = v;
  if (v >= 0 && v < ch->perp_above) ch->perp_above = v;
}

// Expects msdf_selector_reset to have set the point for this pixel. The colour is a bit mask of
// channels: 5 feeds channels 0 and 2.
void msdf_selector_add_edge(MsdfContourSelector* s, MsdfEdgeCache* cache, const MsdfEdge* previous,
                            const MsdfEdge* edge, const MsdfEdge* next) {
  const MsdfVec2 p = s->point;
  const MsdfEdgeColor c = edge->color;
  const f64 delta = 1.001 * len(sub(p, cache->point));
  b32 any = 0;
  for (u32 k = 0; k < 3 && !any; ++k)
    if ((c & (1u << k)) && can_improve(&s->channel[k], cache, delta)) any = 1;
  // A skipped edge keeps its old cache whole, point included, so a later delta is measured from
  // where the values were taken.
  if (!any) return;

  f64 t = 0;
  MsdfSignedDistance d = msdf_edge_signed_distance(edge, p, &t);
  for (u32 k = 0; k < 3; ++k) {
    if (!(c & (1u << k))) continue;
    MsdfChannelState* ch = &s->channel[k];
    if (msdf_distance_nearer(d, ch->nearest)) {
      ch->nearest = d;
      ch->nearest_edge = edge;
      ch->nearest_t = t;
    }
  }
  cache->point = p;
  cache->abs_distance = fabs(d.distance);

  MsdfVec2 ap = sub(p, msdf_edge_point(edge, 0)), bp = sub(p, msdf_edge_point(edge, 1));
  MsdfVec2 a_dir = unit(msdf_edge_direction(edge, 0)), b_dir = unit(msdf_edge_direction(edge, 1));
  MsdfVec2 prev_dir = unit(msdf_edge_direction(previous, 1)), next_dir = unit(msdf_edge_direction(next, 0));
  // Projects onto the bisector of the two directions at the corner; a positive value puts the
  // pixel on this edge's side of it.
  f64 sa = dot(ap, unit(v2(prev_dir.x + a_dir.x, prev_dir.y + a_dir.y)));
  f64 sb = -dot(bp, unit(v2(b_dir.x + next_dir.x, b_dir.y + next_dir.y)));
  if (sa > 0) {
    f64 pd = d.distance;
    f64 x = ap.x * -a_dir.y - ap.y * -a_dir.x;
    // The tangent line extended backwards counts only for a pixel before the start, and only where
    // it is nearer than the edge itself.
    if (dot(ap, a_dir) < 0 && fabs(x) < fabs(pd)) {
      pd = -x;
      for (u32 k = 0; k < 3; ++k)
        if (c & (1u << k)) offer_perpendicular(&s->channel[k], pd);
    }
    cache->start_perpendicular = pd;
  }
  if (sb > 0) {
    f64 pd = d.distance;
    f64 x = bp.x * b_dir.y - bp.y * b_dir.x;
    if (dot(bp, b_dir) > 0 && fabs(x) < fabs(pd)) {
      pd = x;
      for (u32 k = 0; k < 3; ++k)
        if (c & (1u << k)) offer_perpendicular(&s->channel[k], pd);
    }
    cache->end_perpendicular = pd;
  }
  // Stored even when not positive: can_improve reads a perpendicular only if its side is positive,
  // so one left from an earlier pixel is not used.
  cache->start_side = sa;
  cache->end_side = sb;
}

// The target's point stays as it was, so the caller must set it. The nearest distance, edge and t
// move together, while the two bounds tighten independently.
void msdf_selector_merge(MsdfContourSelector* into, const MsdfContourSelector* from) {
  for (u32 k = 0; k < 3; ++k) {
    MsdfChannelState* a = &into->channel[k];
    const MsdfChannelState* b = &from->channel[k];
    if (msdf_distance_nearer(b->nearest, a->nearest)) {
      a->nearest = b->nearest;
      a->nearest_edge = b->nearest_edge;
      a->nearest_t = b->nearest_t;
    }
    if (b->perp_below > a->perp_below) a->perp_below = b->perp_below;
    if (b->perp_above < a->perp_above) a->perp_above = b->perp_above;
  }
}

f64 msdf_channel_distance(const MsdfChannelState* ch, MsdfVec2 p) {
  // The sign of the nearest distance picks the bound. The nearest edge then replaces it if its own
  // distance, measured to the end tangent when t lies outside 0 to 1, is smaller.
  f64 m = ch->nearest.distance < 0 ? ch->perp_below : ch->perp_above;
  if (ch->nearest_edge) {
    f64 x = ch->nearest.distance;
    if (ch->nearest_t < 0) {
      MsdfVec2 dir = unit(msdf_edge_direction(ch->nearest_edge, 0));
      MsdfVec2 q = sub(p, msdf_edge_point(ch->nearest_edge, 0));
      f64 cr = q.x * dir.y - q.y * dir.x;
      if (dot(q, dir) < 0 && fabs(cr) <= fabs(x)) x = cr;
    } else if (ch->nearest_t > 1) {
      MsdfVec2 dir = unit(msdf_edge_direction(ch->nearest_edge, 1));
      MsdfVec2 q = sub(p, msdf_edge_point(ch->nearest_edge, 1));
      f64 cr = q.x * dir.y - q.y * dir.x;
      if (dot(q, dir) > 0 && fabs(cr) <= fabs(x)) x = cr;
    }
    if (fabs(x) < fabs(m)) m = x;
  }
  return m;
}

MsdfDistances msdf_selector_distance(const MsdfContourSelector* s) {
  MsdfDistances out;
  out.r = msdf_channel_distance(&s->channel[0], s->point);
  out.g = msdf_channel_distance(&s->channel[1], s->point);
  out.b = msdf_channel_distance(&s->channel[2], s->point);
  // Alpha takes the nearest plain distance of the three channels, without the perpendicular
  // extension.
  MsdfSignedDistance best = s->channel[0].nearest;
  if (msdf_distance_nearer(s->channel[1].nearest, best)) best = s->channel[1].nearest;
  if (msdf_distance_nearer(s->channel[2].nearest, best)) best = s->channel[2].nearest;
  out.a = best.distance;
  return out;
}

static inline f64 med(const MsdfDistances& d) { return msdf_median64(d.r, d.g, d.b); }

// Contours whose own distances are kept during one combination; a glyph with more recomputes
// them when needed.
#define MSDF_COMBINE_KEPT 64u

MsdfDistances msdf_combine_contours(const MsdfContourSelector* selectors, const i32* windings, u32 count,
                                    MsdfVec2 p) {
  MsdfDistances kept[MSDF_COMBINE_KEPT];
  auto own = [&](u32 i) { return i < MSDF_COMBINE_KEPT ? kept[i] : msdf_selector_distance(&selectors[i]); };
  MsdfContourSelector shape, inner, outer;
  msdf_selector_init(&shape);
  msdf_selector_init(&inner);
  msdf_selector_init(&outer);
  // Merging does not copy the point, yet msdf_selector_distance measures from it.
  shape.point = inner.point = outer.point = p;
  for (u32 i = 0; i < count; ++i) {
    MsdfDistances d = msdf_selector_distance(&selectors[i]);
    if (i < MSDF_COMBINE_KEPT) kept[i] = d;
    msdf_selector_merge(&shape, &selectors[i]);
    if (windings[i] > 0 && med(d) >= 0) msdf_selector_merge(&inner, &selectors[i]);
    if (windings[i] < 0 && med(d) <= 0) msdf_selector_merge(&outer, &selectors[i]);
  }
  MsdfDistances S = msdf_selector_distance(&shape), I = msdf_selector_distance(&inner),
                O = msdf_selector_distance(&outer);
  f64 si = med(I), so = med(O);
  MsdfDistances result;
  i32 winding;
  if (si >= 0 && fabs(si) <= fabs(so)) {
    result = I;
    winding = 1;
    for (u32 i = 0; i < count; ++i)
      if (windings[i] > 0) {
        MsdfDistances d = own(i);
        // Within reach of so, the deepest contour wins: for two overlapping contours with medians
        // 1 and 3, the merged 1 gives way to 3, so an edge buried inside the other contour leaves
        // no seam.
        if (fabs(med(d)) < fabs(so) && med(d) > med(result)) result = d;
      }
  } else if (so <= 0 && fabs(so) < fabs(si)) {
    result = O;
    winding = -1;
    for (u32 i = 0; i < count; ++i)
      if (windings[i] < 0) {
        MsdfDistances d = own(i);
        if (fabs(med(d)) < fabs(si) && med(d) < med(result)) result = d;
      }
  } else {
    return S;
  }
  // Contours of another winding, zero included, replace the result only when nearer and not of
  // opposite sign.
  for (u32 i = 0; i < count; ++i)
    if (windings[i] != winding) {
      MsdfDistances d = own(i);
      if (med(d) * med(result) >= 0 && fabs(med(d)) < fabs(med(result))) result = d;
    }
  // An equal median leaves the pixel's median as it is but takes the channels from all contours
  // together.
  if (med(result) == med(S)) result = S;
  return result;
}
