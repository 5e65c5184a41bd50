// The per-glyph driver: prepare and frame the shape (shrinking it into the cell), colour the
// edges, fill the float field, correct signs and artefacts, and quantise to RGBA8.
#include <math.h>
#include <string.h>

#include "engine/font/font_internal.h"
#include "lib/log.h"

#define MSDF_EM_SIZE 32.0
#define MSDF_RANGE 12.0
#define MSDF_MITER_LIMIT 1.0
#define MSDF_BORDER 0.0
#define MSDF_CELL 64
// Below MSDF_CELL, so a shrink aims under the limit instead of at it.
#define MSDF_SHRINK_TARGET 62.0
#define MSDF_MAX_SHRINKS 4
#define MSDF_CORNER_ANGLE 3.0
#define MSDF_COLOR_SEED 0u

// Truncates after scaling by 256, so 0.5 gives 128. 1.0 would give 256 and is clamped to 255, as
// casting a float outside the range of u8 is undefined.
u8 msdf_quantize(f32 v) {
  f32 s = v * 256.0f;
  if (!(s > 0.0f)) return 0;  // NaN lands here too
  if (s > 255.0f) s = 255.0f;
  return (u8)s;
}

// Leaves the crossings sorted by x, with winding turned from a direction into the running sum to
// the right of each crossing: 1, 1, -1, -1 becomes 1, 2, 1, 0.
void msdf_scanline_build(MsdfScanline* sl, const MsdfShape* shape, const MsdfProjection* proj, i32 y) {
  sl->count = 0;
  // Centre of the row in shape units: row 3 with scale 2 and translation 1 gives 3.5 / 2 - 1 =
  // 0.75.
  f64 sy = (y + 0.5) / proj->scale_y - proj->translate_y;
  for (u32 c = 0; c < shape->contour_count; ++c)
    for (u32 i = 0; i < shape->contours[c].count; ++i) {
      f64 xs[3];
      i32 dy[3];
      i32 n = msdf_edge_scanline_intersections(&shape->contours[c].edges[i], sy, xs, dy);
      for (i32 k = 0; k < n; ++k) {
        QN_ASSERT(sl->count < sl->cap);
        sl->crossings[sl->count].x = xs[k];
        sl->crossings[sl->count].winding = dy[k];
        ++sl->count;
      }
    }
  for (u32 i = 1; i < sl->count; ++i)
    for (u32 j = i; j > 0 && sl->crossings[j].x < sl->crossings[j - 1].x; --j) {
      MsdfScanlineCrossing t = sl->crossings[j];
      sl->crossings[j] = sl->crossings[j - 1];
      sl->crossings[j - 1] = t;
    }
  i32 sum = 0;
  for (u32 i = 0; i < sl->count; ++i) {
    sum += sl->crossings[i].winding;
    sl->crossings[i].winding = sum;
  }
}

void msdf_correct_signs(MsdfBitmap* bm, const MsdfShape* shape, const MsdfProjection* proj, f64 lower, f64 upper,
                          u32 edge_count, Allocator* allocator) {
  const i32 w = bm->width, h = bm->height, ch = bm->channels;
  // The field value that stands for distance zero: bounds of -6 and 6 give -6 / -12 = 0.5.
  const f32 z = lower != upper ? (f32)(lower / (lower - upper)) : 0.5f;
  MsdfScanline sl;
  // An edge yields at most 3 crossings, so the assert in msdf_scanline_build holds for edge_count
  // edges.
  sl.cap = 3 * edge_count + 16;
  sl.count = 0;
  sl.crossings =
      (MsdfScanlineCrossing*)allocator->alloc(allocator->context, (u64)sl.cap * sizeof(MsdfScanlineCrossing), 16, 0);
  i8* map = (i8*)allocator->alloc(allocator->context, (u64)w * h, 16, 1);
  b32 ambiguous = 0;
  for (i32 y = 0; y < h; ++y) {
    msdf_scanline_build(&sl, shape, proj, y);
    // Crossings are sorted and x grows, so one index walks the row once.
    u32 at = 0;
    i32 winding = 0;
    for (i32 x = 0; x < w; ++x) {
      f64 sx = (x + 0.5) / proj->scale_x - proj->translate_x;
      while (at < sl.count && sl.crossings[at].x <= sx) winding = sl.crossings[at++].winding;
      b32 filled = winding != 0;
      f32* px = bm->pixels + ((i64)y * w + x) * ch;
      f32 m = msdf_median(px[0], px[1], px[2]);
      // A median exactly on the edge value has no side; its map entry stays 0 for the second pass.
      if (m == z) {
        ambiguous = 1;
      } else if ((m > z) == (filled != 0)) {
        map[y * w + x] = 1;
      } else {
        // Mirroring all three channels about z mirrors their median too: with z at 0.5, 0.7
        // becomes 0.3.
        px[0] = 2 * z - px[0];
        px[1] = 2 * z - px[1];
        px[2] = 2 * z - px[2];
        map[y * w + x] = -1;
      }
      // Alpha is tested alone because its sign can differ from that of the median.
      if (ch >= 4 && (px[3] > z) != (filled != 0)) px[3] = 2 * z - px[3];
    }
  }
  if (!ambiguous) return;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      if (map[y * w + x] != 0) continue;
      i32 sum = 0;
      if (x > 0) sum += map[y * w + x - 1];
      if (x < w - 1) sum += map[y * w + x + 1];
      if (y > 0) sum += map[(y - 1) * w + x];
      if (y < h - 1) sum += map[(y + 1) * w + x];
      // More flipped than kept neighbours means flip. The map is not changed here, so the visiting
      // order has no effect.
      if (sum < 0) {
        f32* px = bm->pixels + ((i64)y * w + x) * ch;
        px[0] = 2 * z - px[0];
        px[1] = 2 * z - px[1];
        px[2] = 2 * z - px[2];
      }
    }
}

void msdf_fill_distance_field(MsdfBitmap* bm, const MsdfShape* shape, const MsdfProjection* proj, f64 lower,
                              f64 upper, Allocator* allocator) {
  const u32 contours = shape->contour_count;
  u32 n = 0;
  for (u32 c = 0; c < contours; ++c) n += shape->contours[c].count;
  // One spare element keeps the request above zero bytes for a shape with no edges.
  MsdfEdgeCache* caches = (MsdfEdgeCache*)allocator->alloc(allocator->context, (u64)(n + 1) * sizeof(MsdfEdgeCache), 16, 1);
  u32* first = (u32*)allocator->alloc(allocator->context, (u64)(contours + 1) * sizeof(u32), 16, 1);
  MsdfContourSelector* selectors =
      (MsdfContourSelector*)allocator->alloc(allocator->context, (u64)(contours + 1) * sizeof(MsdfContourSelector), 16, 0);
  i32* windings = (i32*)allocator->alloc(allocator->context, (u64)(contours + 1) * sizeof(i32), 16, 1);
  for (u32 c = 0, at = 0; c < contours; ++c) {
    // Contours of 4 and 3 edges start at cache slots 0 and 4.
    first[c] = at;
    at += shape->contours[c].count;
    msdf_selector_init(&selectors[c]);
    windings[c] = msdf_contour_winding(&shape->contours[c]);
  }
  const f64 inv_range = 1.0 / (upper - lower);
  const i32 w = bm->width, h = bm->height;
  for (i32 y = 0; y < h; ++y) {
    // Odd rows run backwards so that successive pixels stay neighbours; a jump back across the row
    // would make delta large and defeat the edge caches.
    const b32 leftward = y & 1;
    for (i32 i = 0; i < w; ++i) {
      const i32 x = leftward ? w - 1 - i : i;
      MsdfVec2 p = {(x + 0.5) / proj->scale_x - proj->translate_x, (y + 0.5) / proj->scale_y - proj->translate_y};
      for (u32 c = 0; c < contours; ++c) msdf_selector_reset(&selectors[c], p);
      for (u32 c = 0; c < contours; ++c) {
        const MsdfContour* contour = &shape->contours[c];
        const u32 m = contour->count;
        if (m == 0) continue;
        MsdfEdgeCache* cache = &caches[first[c]];
        const MsdfEdge* e = contour->edges;
        // The walk starts at the last edge: with 4 edges, the first call gets edges 2, 3 and 0.
        // Cache slot k thus belongs to the edge before k, which works because the pairing is the
        // same at every pixel. A single edge is its own neighbour on both sides.
        const MsdfEdge* prev = m >= 2 ? &e[m - 2] : &e[0];
        const MsdfEdge* cur = &e[m - 1];
        for (u32 k = 0; k < m; ++k) {
          const MsdfEdge* next = &e[k];
          msdf_selector_add_edge(&selectors[c], &cache[k], prev, cur, next);
          prev = cur;
          cur = next;
        }
      }
      MsdfDistances d = msdf_combine_contours(selectors, windings, contours, p);
      f32* px = bm->pixels + ((i64)y * w + x) * bm->channels;
      // Maps lower to 0 and upper to 1: with bounds of -6 and 6, a distance of 3 gives 0.75.
      px[0] = (f32)((d.r - lower) * inv_range);
      px[1] = (f32)((d.g - lower) * inv_range);
      px[2] = (f32)((d.b - lower) * inv_range);
      if (bm->channels >= 4) px[3] = (f32)((d.a - lower) * inv_range);
    }
  }
  msdf_correct_signs(bm, shape, proj, lower, upper, n, allocator);
  msdf_correct_artifacts(bm, shape, proj, inv_range, -lower, allocator);
}

// Returns 0 only if the glyph still exceeds the cell after the permitted shrinks. A glyph without
// a shape or area returns 1 with zero size and leaves *bitmap null.
i32 msdf_generate_glyph(const FontGlyphSource* source, u32 code_point, f64 font_scale, MsdfGlyphGeometry* g,
                        u8** bitmap, Allocator* allocator) {
  if (bitmap) *bitmap = nullptr;
  g->valid = msdf_glyph_load_shape(g, source, code_point, font_scale, allocator);
  if (!g->valid) {
    i32 glyph = code_point == MSDF_MISSING_GLYPH ? 0 : (i32)source->glyph_index(source->user, code_point);
    g->code_point = code_point;
    g->width = g->height = 0;
    g->advance = source->advance(source->user, glyph) * font_scale;
    return 1;
  }
  if (g->right <= g->left || g->top <= g->bottom) {
    g->width = g->height = 0;
    return 1;
  }
  f64 em = MSDF_EM_SIZE;
  msdf_glyph_frame(g, em, MSDF_RANGE, MSDF_MITER_LIMIT, MSDF_BORDER);
  for (i32 shrink = 0; g->width > MSDF_CELL || g->height > MSDF_CELL; ++shrink) {
    if (shrink == MSDF_MAX_SHRINKS) return 0;
    // A width of 80 takes an em of 32 to 32 * 62 / 80 = 24.8; the loop then checks the size the
    // new frame really has.
    em = em * MSDF_SHRINK_TARGET / (g->width > g->height ? g->width : g->height);
    msdf_glyph_frame(g, em, MSDF_RANGE, MSDF_MITER_LIMIT, MSDF_BORDER);
  }
  if (g->width > 0 && g->height > 0) {
    msdf_color_edges(&g->shape, MSDF_CORNER_ANGLE, MSDF_COLOR_SEED, allocator);
    const u64 count = (u64)g->width * g->height * 4;
    MsdfBitmap bm = {(f32*)allocator->alloc(allocator->context, count * sizeof(f32), 16, 1), g->width, g->height, 4};
    MsdfProjection proj = {g->pixel_scale, g->pixel_scale, g->translate_x, g->translate_y};
    msdf_fill_distance_field(&bm, &g->shape, &proj, g->range_lower, g->range_upper, allocator);
    u8* out = (u8*)allocator->alloc(allocator->context, count, 16, 0);
    for (u64 i = 0; i < count; ++i) out[i] = msdf_quantize(bm.pixels[i]);
    if (bitmap) *bitmap = out;
  }
  return 1;
}
