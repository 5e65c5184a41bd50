// Path recording and the contour builder.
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

i32 msdf_shape_build(MsdfShape* shape, const MsdfPathCommand* commands, u32 command_count, Allocator* allocator) {
  MsdfShape* s = shape;
  u32 moves = 0;
  for (u32 i = 0; i < command_count; ++i) moves += commands[i].kind == MSDF_PATH_MOVE;
  s->contour_cap = moves;
  s->contour_count = 0;
  s->contours = moves ? (MsdfContour*)allocator->alloc(allocator->context, (u64)moves * sizeof(MsdfContour), 16, 1)
                      : nullptr;

  MsdfContour* current = nullptr;
  MsdfVec2 point = {0, 0}, start = {0, 0};
  const MsdfVec2 zero = {0, 0};
  for (u32 i = 0; i < command_count; ++i) {
    const MsdfPathCommand* cmd = &commands[i];
    MsdfVec2 end = {cmd->x, cmd->y};
    switch (cmd->kind) {
      case MSDF_PATH_MOVE: {
        msdf_contour_close(current, point, start);
        QN_ASSERT(s->contour_count < s->contour_cap);
        u32 following = 0;
        for (u32 j = i + 1; j < command_count && commands[j].kind != MSDF_PATH_MOVE; ++j) ++following;
        current = &s->contours[s->contour_count++];
        current->cap = following + 1;
        current->count = 0;
        current->edges =
            (MsdfEdge*)allocator->alloc(allocator->context, (u64)current->cap * sizeof(MsdfEdge), 16, 0);
        start = point = end;
        continue;
      }
      case MSDF_PATH_LINE:
        if (current && msdf_differs(end, point)) msdf_contour_append(current, MSDF_EDGE_LINEAR, point, end, zero, zero);
        break;
      case MSDF_PATH_QUAD:
        if (current && msdf_differs(end, point))
          msdf_contour_append(current, MSDF_EDGE_QUADRATIC, point, MsdfVec2{cmd->c1x, cmd->c1y}, end, zero);
        break;
      case MSDF_PATH_CUBIC: {
        f64 ax = cmd->c1x - end.x, ay = cmd->c1y - end.y, bx = cmd->c2x - end.x, by = cmd->c2y - end.y;
        if (current && (msdf_differs(end, point) || ax * by - ay * bx != 0))
          msdf_contour_append(current, MSDF_EDGE_CUBIC, point, MsdfVec2{cmd->c1x, cmd->c1y},
                              MsdfVec2{cmd->c2x, cmd->c2y}, end);
        break;
      }
      default:
        continue;
    }
    point = end;
  }
  msdf_contour_close(current, point, start);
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
