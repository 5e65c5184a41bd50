// Edge colouring: edges meeting at a corner share exactly one channel, smooth joins keep one
// colour, and a short run between two long ones does not force a colour change of its own.
#include <math.h>
#include <string.h>

#include "engine/font/font_internal.h"
#include "engine/font/msdf_vector_internal.h"

// Finds the corners of each contour and paints its edges in place. A contour without corners gets
// one colour, one with a single corner gets three along its length, and any other gets one colour
// for each run between corners. The current colour and what is left of the seed carry over from
// contour to contour, so the result depends on contour order as well as on the seed. A contour of
// one or two edges may get a new, longer edge array, so pointers into the old one must not be kept
// across the call.
struct MsdfCorner {
  i32 index;
  MsdfEdgeColor color;
  // Length of the run that ends at this corner, not of the one that starts here.
  f64 run;
  b32 minor;
};

static inline f64 chord(MsdfVec2 a, MsdfVec2 b) { return sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }

// Rotates the three channel bits by one place or two, using up one seed bit. 6 (110) shifted by
// one is 12, and its top bit wraps round to give 5 (101). A two-channel colour always turns into
// another that shares one channel with it, even once the seed is 0.
static void switch_color(MsdfEdgeColor* c, u64* seed) {
  u32 shift = 1 + (u32)(*seed & 1);
  *seed >>= 1;
  u32 s = *c << shift;
  *c = (s | (s >> 3)) & 7;
}

// If the two colours share one channel, the only pair unlike both is the other two channels: 6 and
// 3 share 2, which gives 5. Otherwise a plain switch will do.
static void switch_color_banned(MsdfEdgeColor* c, u64* seed, MsdfEdgeColor banned) {
  MsdfEdgeColor common = *c & banned;
  if (common == MSDF_EDGE_RED || common == MSDF_EDGE_GREEN || common == MSDF_EDGE_BLUE) {
    *c = common ^ MSDF_EDGE_WHITE;
    return;
  }
  switch_color(c, seed);
}

// Sums four chords, which is exact for lines and a little short for curves; the result is only
// used to compare runs.
static f64 estimate_length(const MsdfEdge* e) {
  f64 total = 0;
  MsdfVec2 prev = msdf_edge_point(e, 0);
  for (i32 i = 1; i <= 4; ++i) {
    MsdfVec2 cur = msdf_edge_point(e, i * 0.25);
    total += chord(prev, cur);
    prev = cur;
  }
  return total;
}

// A teardrop of one or two edges: split into thirds and coloured from the corner.
static void color_short_teardrop(MsdfContour* contour, u32 corner, const MsdfEdgeColor colors[3],
                                 Allocator* allocator) {
  MsdfEdge slots[7];
  memset(slots, 0, sizeof slots);
  u32 m = contour->count;
  // The edge starting at the corner must land in slot 0: with corner 1, edge 0 fills slots 3 to 5
  // and edge 1 slots 0 to 2.
  msdf_edge_split_thirds(&contour->edges[0], &slots[3 * corner]);
  u32 filled = 3;
  if (m == 2) {
    msdf_edge_split_thirds(&contour->edges[1], &slots[3 - 3 * corner]);
    filled = 6;
    slots[0].color = slots[1].color = colors[0];
    slots[2].color = slots[3].color = colors[1];
    slots[4].color = slots[5].color = colors[2];
  } else {
    slots[0].color = colors[0];
    slots[1].color = colors[1];
    slots[2].color = colors[2];
  }
  if (contour->cap < filled) {
    contour->edges = (MsdfEdge*)allocator->alloc(allocator->context, filled * sizeof(MsdfEdge), 16, 1);
    contour->cap = filled;
  }
  memcpy(contour->edges, slots, filled * sizeof(MsdfEdge));
  contour->count = filled;
}

void msdf_color_edges(MsdfShape* shape, f64 angle_threshold, u64 seed, Allocator* allocator) {
  static const MsdfEdgeColor starts[3] = {MSDF_EDGE_CYAN, MSDF_EDGE_MAGENTA, MSDF_EDGE_YELLOW};
  const f64 k = msdf_sin(angle_threshold);
  MsdfEdgeColor c = starts[seed % 3];
  seed /= 3;

  u32 largest = 0;
  for (u32 i = 0; i < shape->contour_count; ++i)
    if (shape->contours[i].count > largest) largest = shape->contours[i].count;
  MsdfCorner* corners =
      (MsdfCorner*)allocator->alloc(allocator->context, (u64)(largest + 1) * sizeof(MsdfCorner), 16, 1);

  for (u32 ci = 0; ci < shape->contour_count; ++ci) {
    MsdfContour* contour = &shape->contours[ci];
    const u32 m = contour->count;
    if (m == 0) continue;

    u32 n = 0;
    f64 run = 0;
    // Starting from the last edge lets edge 0 be tested for a corner across the wrap.
    MsdfVec2 prev_dir = msdf_edge_direction(&contour->edges[m - 1], 1);
    for (u32 i = 0; i < m; ++i) {
      const MsdfEdge* e = &contour->edges[i];
      MsdfVec2 d = unit(msdf_edge_direction(e, 0)), p = unit(prev_dir);
      f64 dt = p.x * d.x + p.y * d.y, cr = p.x * d.y - p.y * d.x;
      // The cross product is 0 for a full reversal, so the dot product is needed to catch turns of
      // 90 degrees and more. With k = 0.141, gentler turns count from about 8.1 degrees.
      if (dt <= 0 || fabs(cr) > k) {
        corners[n].index = (i32)i;
        corners[n].color = MSDF_EDGE_BLACK;
        corners[n].run = run;
        corners[n].minor = 0;
        ++n;
        run = 0;
      }
      run += estimate_length(e);
      prev_dir = msdf_edge_direction(e, 1);
    }
    const f64 tail = run;

    if (n == 0) {
      switch_color(&c, &seed);
      for (u32 i = 0; i < m; ++i) contour->edges[i].color = c;
    } else if (n == 1) {
      MsdfEdgeColor colors[3];
      switch_color(&c, &seed);
      colors[0] = c;
      colors[1] = MSDF_EDGE_WHITE;
      switch_color(&c, &seed);
      colors[2] = c;
      u32 corner = (u32)corners[0].index;
      if (m >= 3) {
        for (u32 i = 0; i < m; ++i) {
          // The first edge always gets slot 0 and the last slot 2; four edges get 0, 1, 1, 2.
          i32 slot = (i32)floor(2.0625 + 2.875 * i / (m - 1)) - 2;
          contour->edges[(corner + i) % m].color = colors[slot];
        }
      } else {
        color_short_teardrop(contour, corner, colors, allocator);
      }
    } else {
      i32 majors = (i32)n;
      if (n > 3) {
        // The first corner's run was cut at edge 0, and the tail is its missing part.
        corners[0].run += tail;
        for (u32 i = 0; i < n; ++i) {
          f64 r0 = corners[i].run, r1 = corners[(i + 1) % n].run, r2 = corners[(i + 2) % n].run;
          // r1 is the run starting at corner i. The strict comparisons keep two neighbouring
          // corners from both being minor, so four or more corners leave at least two majors.
          if (r1 < r0 && r1 < r2) {
            corners[i].minor = 1;
            --majors;
          }
        }
      }
      MsdfEdgeColor initial = MSDF_EDGE_BLACK;
      for (u32 i = 0; i < n; ++i) {
        if (corners[i].minor) continue;
        --majors;
        if (majors == 0)
          switch_color_banned(&c, &seed, initial);
        else
          switch_color(&c, &seed);
        corners[i].color = c;
        if (initial == MSDF_EDGE_BLACK) initial = c;
      }
      // Begins as the last major's colour, which is what lies before corner 0 when that corner is
      // minor.
      MsdfEdgeColor latest = c;
      for (u32 i = 0; i < n; ++i) {
        if (corners[i].minor)
          corners[i].color = (latest & corners[(i + 1) % n].color) ^ MSDF_EDGE_WHITE;
        else
          latest = corners[i].color;
      }
      u32 kc = 0;
      // Edges before the first corner are reached last, after the wrap, and so take the last
      // corner's colour.
      const u32 start = (u32)corners[0].index;
      MsdfEdgeColor current = corners[0].color;
      for (u32 e = 0; e < m; ++e) {
        u32 idx = (start + e) % m;
        if (kc + 1 < n && (u32)corners[kc + 1].index == idx) {
          ++kc;
          current = corners[kc].color;
        }
        contour->edges[idx].color = current;
      }
    }
  }
}
