// Path recording and the contour builder.
#include <immintrin.h>
#include <string.h>

#include "engine/font/font.h"
#include "lib/log.h"

void font_outline_sink_init(FontOutlineSink* sink, Allocator* allocator) {
  memset(sink, 0, sizeof(*sink));
  sink->allocator = allocator;
  sink->move_to = font_outline_sink_move_to;
  sink->line_to = font_outline_sink_line_to;
  sink->quad_to = font_outline_sink_quad_to;
  sink->cubic_to = font_outline_sink_cubic_to;
  sink->close = font_outline_sink_close;
  sink->user = sink;
}

b32 font_outline_sink_grow(FontOutlineSink* sink) {
  if (sink->capacity >= FONT_OUTLINE_MAX_COMMANDS) {
    sink->overflowed = 1;
    return 0;
  }
  u32 cap = sink->capacity == 0 ? 64u : sink->capacity * 2;
  MsdfPathCommand* grown =
      (MsdfPathCommand*)sink->allocator->alloc(sink->allocator->context, (u64)cap * sizeof(MsdfPathCommand), 16, 0);
  if (sink->count) memcpy(grown, sink->commands, (u64)sink->count * sizeof(MsdfPathCommand));
  sink->commands = grown;
  sink->capacity = cap;
  return 1;
}

void font_outline_sink_move_to(void* user, f32 x, f32 y) { font_outline_sink_record(user, MSDF_PATH_MOVE, 0, 0, 0, 0, x, y); }
void font_outline_sink_line_to(void* user, f32 x, f32 y) { font_outline_sink_record(user, MSDF_PATH_LINE, 0, 0, 0, 0, x, y); }
void font_outline_sink_quad_to(void* user, f32 cx, f32 cy, f32 x, f32 y) {
  font_outline_sink_record(user, MSDF_PATH_QUAD, cx, cy, 0, 0, x, y);
}
void font_outline_sink_cubic_to(void* user, f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y) {
  font_outline_sink_record(user, MSDF_PATH_CUBIC, c1x, c1y, c2x, c2y, x, y);
}
// A contour ends at the next move or at the end of the list.
void font_outline_sink_close(void* user) { (void)user; }

__attribute__((always_inline)) static inline void msdf_contour_append(MsdfContour* c, i32 kind, MsdfVec2 p0,
                                                                      MsdfVec2 p1, MsdfVec2 p2, MsdfVec2 p3) {
  QN_ASSERT(c->count < c->cap);
  MsdfEdge* e = &c->edges[c->count++];
  e->kind = kind;
  e->color = MSDF_EDGE_WHITE;
  e->p0 = p0;
  e->p1 = p1;
  e->p2 = p2;
  e->p3 = p3;
}

static b32 msdf_differs(MsdfVec2 a, MsdfVec2 b) { return a.x != b.x || a.y != b.y; }

// Adds the closing line, then zeroes the edges left unused: the array is taken without zero
// fill and every used edge is written whole, so the contour ends as a zero-filled array would.
static void msdf_contour_close(MsdfContour* c, MsdfVec2 current, MsdfVec2 start) {
  if (!c) return;
  if (c->count > 0 && msdf_differs(current, start))
    msdf_contour_append(c, MSDF_EDGE_LINEAR, current, start, MsdfVec2{0, 0}, MsdfVec2{0, 0});
  memset(c->edges + c->count, 0, (u64)(c->cap - c->count) * sizeof(MsdfEdge));
}

static MsdfVec2 msdf_vec(__m128d v) { return MsdfVec2{_mm_cvtsd_f64(v), _mm_cvtsd_f64(_mm_unpackhi_pd(v, v))}; }

static_assert((i32)MSDF_PATH_LINE == MSDF_EDGE_LINEAR && (i32)MSDF_PATH_QUAD == MSDF_EDGE_QUADRATIC,
              "a line or quadratic command's kind is its edge's");

// Opens contour k, whose move is command `at` and whose commands run to `next` (the next move or
// the end of the list): room for those commands and the closing line.
static MsdfContour* msdf_contour_open(MsdfShape* s, u32 at, u32 next, Allocator* allocator) {
  QN_ASSERT(s->contour_count < s->contour_cap);
  MsdfContour* c = &s->contours[s->contour_count++];
  c->cap = next - at;
  c->count = 0;
  c->edges = (MsdfEdge*)allocator->alloc(allocator->context, (u64)c->cap * sizeof(MsdfEdge), 16, 0);
  return c;
}

i32 msdf_shape_build(MsdfShape* shape, const MsdfPathCommand* commands, u32 command_count, Allocator* allocator) {
  MsdfShape* s = shape;
  // The first pass counts the moves and keeps where the first kMoves of them are, which gives
  // their contours' sizes; a contour past them counts its commands when it opens.
  constexpr u32 kMoves = 256;
  u32 move_at[kMoves + 1];
  u32 moves = 0;
  for (u32 i = 0; i < command_count; ++i) {
    move_at[moves < kMoves ? moves : kMoves] = i;
    moves += commands[i].kind == MSDF_PATH_MOVE;
  }
  s->contour_cap = moves;
  s->contour_count = 0;
  s->contours = moves ? (MsdfContour*)allocator->alloc(allocator->context, (u64)moves * sizeof(MsdfContour), 16, 1)
                      : nullptr;

  MsdfContour* current = nullptr;
  __m128d point = _mm_setzero_pd(), start = _mm_setzero_pd();
  const __m128d zero = _mm_setzero_pd();
  for (u32 i = 0; i < command_count; ++i) {
    const MsdfPathCommand* cmd = &commands[i];
    const __m128d end = _mm_loadu_pd(&cmd->x);
    const u32 kind = cmd->kind;
    // Lines and quadratics, nearly every command, take no branch on their kind: each writes its
    // edge and keeps it when it does not end where it starts.
    if (QN_LIKELY(current && (kind == MSDF_PATH_LINE || kind == MSDF_PATH_QUAD))) {
      QN_ASSERT(current->count < current->cap);
      MsdfEdge* e = &current->edges[current->count];
      const __m128d quad = _mm_castsi128_pd(_mm_set1_epi64x(-(i64)(kind == MSDF_PATH_QUAD)));
      const __m128d c1 = _mm_loadu_pd(&cmd->c1x);
      e->kind = (i32)kind;  // the line and quadratic commands share their edges' numbers
      e->color = MSDF_EDGE_WHITE;
      _mm_storeu_pd(&e->p0.x, point);
      _mm_storeu_pd(&e->p1.x, _mm_blendv_pd(end, c1, quad));
      _mm_storeu_pd(&e->p2.x, _mm_and_pd(end, quad));
      _mm_storeu_pd(&e->p3.x, zero);
      current->count += _mm_movemask_pd(_mm_cmpneq_pd(end, point)) != 0;
      point = end;
      continue;
    }
    switch (kind) {
      case MSDF_PATH_MOVE: {
        msdf_contour_close(current, msdf_vec(point), msdf_vec(start));
        const u32 k = s->contour_count;
        u32 next = command_count;
        if (k + 1 < kMoves) {
          if (k + 1 < moves) next = move_at[k + 1];
        } else {
          for (next = i + 1; next < command_count && commands[next].kind != MSDF_PATH_MOVE; ++next) {
          }
        }
        current = msdf_contour_open(s, i, next, allocator);
        start = point = end;
        continue;
      }
      case MSDF_PATH_LINE:
      case MSDF_PATH_QUAD:  // before the first move: the point moves, nothing is drawn
        break;
      case MSDF_PATH_CUBIC: {
        const MsdfVec2 e = {cmd->x, cmd->y}, p = msdf_vec(point);
        f64 ax = cmd->c1x - e.x, ay = cmd->c1y - e.y, bx = cmd->c2x - e.x, by = cmd->c2y - e.y;
        if (current && (msdf_differs(e, p) || ax * by - ay * bx != 0))
          msdf_contour_append(current, MSDF_EDGE_CUBIC, p, MsdfVec2{cmd->c1x, cmd->c1y}, MsdfVec2{cmd->c2x, cmd->c2y},
                              e);
        break;
      }
      default:
        continue;
    }
    point = end;
  }
  msdf_contour_close(current, msdf_vec(point), msdf_vec(start));
  return s->contour_count > 0;
}

i32 msdf_shape_missing_glyph_box(MsdfShape* shape, i32 advance_width, f64 font_scale, Allocator* allocator) {
  f64 s = font_scale;
  f64 advance = advance_width;
  f64 width;
  if (advance_width <= 0) {
    advance = 0.6 / s;
    width = 0.5 / s;
  } else if (advance >= 0.6 / s) {
    width = 0.5 / s;
  } else {
    width = 0.8 * advance;
  }
  f64 left = (advance - width) * 0.5, right = left + width;
  f64 h = 0.7 / s, g = 0.07 / s, inner_top = 0.63 / s;
  const MsdfPathCommand box[10] = {
      {MSDF_PATH_MOVE, 0, 0, 0, 0, left, 0},
      {MSDF_PATH_LINE, 0, 0, 0, 0, left, h},
      {MSDF_PATH_LINE, 0, 0, 0, 0, right, h},
      {MSDF_PATH_LINE, 0, 0, 0, 0, right, 0},
      {MSDF_PATH_LINE, 0, 0, 0, 0, left, 0},
      {MSDF_PATH_MOVE, 0, 0, 0, 0, left + g, g},
      {MSDF_PATH_LINE, 0, 0, 0, 0, right - g, g},
      {MSDF_PATH_LINE, 0, 0, 0, 0, right - g, inner_top},
      {MSDF_PATH_LINE, 0, 0, 0, 0, left + g, inner_top},
      {MSDF_PATH_LINE, 0, 0, 0, 0, left + g, g},
  };
  return msdf_shape_build(shape, box, 10, allocator);
}
