// TrueType outlines: simple and composite glyphs of glyf, emitted as moves, lines and
// quadratics with the implied on-curve midpoints made explicit.
#include <immintrin.h>
#include <string.h>

#include "engine/font/otf_outline.h"

#define OTF_GLYF_ON_CURVE 0x01u
#define OTF_GLYF_X_SHORT 0x02u
#define OTF_GLYF_Y_SHORT 0x04u
#define OTF_GLYF_REPEAT 0x08u
#define OTF_GLYF_X_SAME 0x10u
#define OTF_GLYF_Y_SAME 0x20u

// Simple glyphs of at most this many points decode into arrays on the stack first.
#define OTF_GLYF_FAST_POINTS 1024u

#define OTF_COMPONENT_ARGS_ARE_WORDS 0x0001u
#define OTF_COMPONENT_ARGS_ARE_XY 0x0002u
#define OTF_COMPONENT_SCALE 0x0008u
#define OTF_COMPONENT_MORE 0x0020u
#define OTF_COMPONENT_XY_SCALE 0x0040u
#define OTF_COMPONENT_TWO_BY_TWO 0x0080u

i32 otf_glyf_glyph_data(const OtfFace* face, u32 glyph, OtfTable* out) {
  u64 entry = face->loca_long ? 4 : 2;
  u64 entries = face->loca.size / entry;
  if ((u64)glyph + 1 >= entries) return 0;
  u64 start, end;
  if (face->loca_long) {
    start = otf_tu32(face->loca, 4 * (u64)glyph);
    end = otf_tu32(face->loca, 4 * (u64)glyph + 4);
  } else {
    start = 2 * (u64)otf_tu16(face->loca, 2 * (u64)glyph);
    end = 2 * (u64)otf_tu16(face->loca, 2 * (u64)glyph + 2);
  }
  if (start >= end || end > face->glyf.size) return 0;
  *out = OtfTable{face->glyf.data + start, end - start};
  return 1;
}

static inline void otf_glyf_transform(const OtfGlyfState* st, f32* x, f32* y) {
  const f32 px = *x, py = *y;
  *x = st->m0 * px + st->m2 * py + st->tx;
  *y = st->m1 * px + st->m3 * py + st->ty;
}

static inline void otf_glyf_emit_prepare(OtfGlyfState* st, f32* x, f32* y) {
  if (!st->identity) otf_glyf_transform(st, x, y);
  f32 px = *x, py = *y;
  // Written as selects so that they become min and max, not branches.
  st->x_min = px < st->x_min ? px : st->x_min;
  st->y_min = py < st->y_min ? py : st->y_min;
  st->x_max = px > st->x_max ? px : st->x_max;
  st->y_max = py > st->y_max ? py : st->y_max;
}

// A sink whose operation is the recording one gets its command appended here, without the call
// through the table; any other sink is called.
static void otf_glyf_move(OtfGlyfState* st, f32 x, f32 y) {
  otf_glyf_emit_prepare(st, &x, &y);
  FontOutlineSink* s = st->sink;
  if (!s) return;
  if (s->move_to == font_outline_sink_move_to)
    font_outline_sink_record(s->user, MSDF_PATH_MOVE, 0, 0, 0, 0, x, y);
  else
    s->move_to(s->user, x, y);
}
static void otf_glyf_line(OtfGlyfState* st, f32 x, f32 y) {
  otf_glyf_emit_prepare(st, &x, &y);
  FontOutlineSink* s = st->sink;
  if (!s) return;
  if (s->line_to == font_outline_sink_line_to)
    font_outline_sink_record(s->user, MSDF_PATH_LINE, 0, 0, 0, 0, x, y);
  else
    s->line_to(s->user, x, y);
}
static void otf_glyf_quad(OtfGlyfState* st, f32 cx, f32 cy, f32 x, f32 y) {
  otf_glyf_emit_prepare(st, &cx, &cy);
  otf_glyf_emit_prepare(st, &x, &y);
  FontOutlineSink* s = st->sink;
  if (!s) return;
  if (s->quad_to == font_outline_sink_quad_to)
    font_outline_sink_record(s->user, MSDF_PATH_QUAD, cx, cy, 0, 0, x, y);
  else
    s->quad_to(s->user, cx, cy, x, y);
}

static f32 otf_mid(f32 a, f32 b) { return (b - a) * 0.5f + a; }

// The last point of contour `contour` (counted from 0) of a simple glyph, after the previous
// contour ended at point `end`: the difference of their end points, or one point when an end point
// is not above the one before; past the last contour each point is a contour of its own.
static u32 otf_glyf_next_contour_end(OtfTable g, u32 contour_count, u32 contour, u32 end) {
  if (contour >= contour_count) return end + 1;
  const u32 prev = otf_tu16(g, 2 * (u64)contour - 2), next = otf_tu16(g, 2 * (u64)contour);
  return end + (next > prev ? next - prev : 1);
}

static void otf_truetype_point(OtfGlyfState* st, f32 x, f32 y, b32 on_curve) {
  if (!st->contour_open) {
    if (on_curve) {
      st->start_x = x;
      st->start_y = y;
      otf_glyf_move(st, x, y);
      st->contour_open = 1;
    } else if (!st->first_off_curve) {
      st->first_off_curve = 1;
      st->first_off_x = x;
      st->first_off_y = y;
    } else {
      st->control_x = x;
      st->control_y = y;
      st->control_pending = 1;
      st->start_x = otf_mid(st->first_off_x, x);
      st->start_y = otf_mid(st->first_off_y, y);
      otf_glyf_move(st, st->start_x, st->start_y);
      st->contour_open = 1;
    }
    return;
  }
  if (!st->control_pending) {
    if (on_curve) {
      otf_glyf_line(st, x, y);
    } else {
      st->control_x = x;
      st->control_y = y;
      st->control_pending = 1;
    }
    return;
  }
  if (on_curve) {
    otf_glyf_quad(st, st->control_x, st->control_y, x, y);
    st->control_pending = 0;
  } else {
    otf_glyf_quad(st, st->control_x, st->control_y, otf_mid(st->control_x, x), otf_mid(st->control_y, y));
    st->control_x = x;
    st->control_y = y;
  }
}

static void otf_truetype_close_contour(OtfGlyfState* st) {
  if (st->first_off_curve && st->control_pending) {
    otf_glyf_quad(st, st->control_x, st->control_y, otf_mid(st->control_x, st->first_off_x),
                  otf_mid(st->control_y, st->first_off_y));
    st->control_pending = 0;
  }
  if (st->contour_open) {
    if (st->first_off_curve)
      otf_glyf_quad(st, st->first_off_x, st->first_off_y, st->start_x, st->start_y);
    else if (st->control_pending)
      otf_glyf_quad(st, st->control_x, st->control_y, st->start_x, st->start_y);
    else
      otf_glyf_line(st, st->start_x, st->start_y);
  }
  st->contour_open = 0;
  st->first_off_curve = 0;
  st->control_pending = 0;
  FontOutlineSink* s = st->sink;
  if (s && s->close != font_outline_sink_close) s->close(s->user);
}

// One axis of a simple glyph's coordinates: shift 1 takes x's flag bits (short 0x02, same 0x10),
// shift 2 y's (0x04, 0x20). While a second byte lies before `end`, a point reads two bytes and
// keeps what its flags say, without branches; the points after that read only their own bytes.
static void otf_glyf_deltas(const u8* at, const u8* end, const u8* flags, u32 points, u32 shift, i16* out) {
  static const i32 kWord[4] = {1, 0, 0, 0};   // neither short nor same: a signed word
  static const i32 kByte[4] = {0, -1, 0, 1};  // short: a byte, negative unless same
  static const u8 kStep[4] = {2, 1, 0, 1};
  u16 v = 0;
  u32 p = 0;
  for (; p < points && at + 1 < end; ++p) {
    u32 f = flags[p];
    u32 mode = ((f >> shift) & 1u) | ((f >> (shift + 2)) & 2u);
    i32 word = (i16)(u16)((u32)at[0] << 8 | at[1]);
    v = (u16)(v + word * kWord[mode] + (i32)at[0] * kByte[mode]);
    at += kStep[mode];
    out[p] = (i16)v;
  }
  for (; p < points; ++p) {
    u32 f = flags[p];
    u32 mode = ((f >> shift) & 1u) | ((f >> (shift + 2)) & 2u);
    if (mode == 0) {
      v = (u16)(v + read_be16(at));
      at += 2;
    } else if (mode != 2) {
      v = (u16)(mode == 3 ? v + at[0] : v - at[0]);
      at += 1;
    }
    out[p] = (i16)v;
  }
}

// The bytes of the x and y arrays, from the flags of every point padded to a multiple of 16 with
// flags whose points take none (0x30). By an axis's (same, short) bits a point takes a word (0, 0),
// a byte (0, 1 and 1, 1) or nothing (1, 0).
static void otf_glyf_axis_bytes(const u8* flags, u32 padded, u64* x_bytes, u64* y_bytes) {
  const __m128i table = _mm_setr_epi8(2, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
  const __m128i bits = _mm_set1_epi8(0x09);
  const __m128i zero = _mm_setzero_si128();
  __m128i xs = zero, ys = zero;
  for (u32 i = 0; i < padded; i += 16) {
    const __m128i f = _mm_load_si128((const __m128i*)(flags + i));
    const __m128i xi = _mm_and_si128(_mm_srli_epi16(f, 1), bits);
    const __m128i yi = _mm_and_si128(_mm_srli_epi16(f, 2), bits);
    xs = _mm_add_epi64(xs, _mm_sad_epu8(_mm_shuffle_epi8(table, xi), zero));
    ys = _mm_add_epi64(ys, _mm_sad_epu8(_mm_shuffle_epi8(table, yi), zero));
  }
  *x_bytes = (u64)_mm_cvtsi128_si64(xs) + (u64)_mm_extract_epi64(xs, 1);
  *y_bytes = (u64)_mm_cvtsi128_si64(ys) + (u64)_mm_extract_epi64(ys, 1);
}

static inline void otf_glyf_command(MsdfPathCommand* c, u32 kind, f32 cx, f32 cy, f32 x, f32 y) {
  c->kind = kind;
  c->c1x = cx;
  c->c1y = cy;
  c->c2x = 0;
  c->c2y = 0;
  c->x = x;
  c->y = y;
}

// One contour of decoded points (first to last) into a recording sink with room for all it can
// emit: one command per point and two for the close. The states are those of otf_truetype_point
// and otf_truetype_close_contour, kept in registers; between its first points and its close the
// contour takes no branch per point: each point writes the command it would emit and keeps it only
// when it emits one.
template <bool kIdentity>
static void otf_glyf_record_contour(OtfGlyfState* st, const i16* xs, const i16* ys, const u8* flags, u32 first,
                                    u32 last) {
  FontOutlineSink* s = st->sink;
  MsdfPathCommand* o = s->commands + s->count;
  f32 x_min = st->x_min, y_min = st->y_min, x_max = st->x_max, y_max = st->y_max;
  auto grow = [&](f32 x, f32 y) {
    x_min = x < x_min ? x : x_min;
    y_min = y < y_min ? y : y_min;
    x_max = x > x_max ? x : x_max;
    y_max = y > y_max ? y : y_max;
  };
  auto place = [&](f32* x, f32* y) {
    if (!kIdentity) otf_glyf_transform(st, x, y);
    grow(*x, *y);
  };
  auto quad = [&](f32 cx, f32 cy, f32 x, f32 y) {
    place(&cx, &cy);
    place(&x, &y);
    otf_glyf_command(o++, MSDF_PATH_QUAD, cx, cy, x, y);
  };

  u32 i = first;
  f32 start_x = xs[i], start_y = ys[i];
  f32 first_x = 0, first_y = 0;  // the held first off-curve point
  f32 cx = 0, cy = 0;            // the pending control point
  u32 pending = 0;
  const b32 first_off = !(flags[i] & OTF_GLYF_ON_CURVE);
  if (first_off) {
    if (first == last) return;  // a lone off-curve point draws nothing
    first_x = start_x;
    first_y = start_y;
    ++i;
    start_x = xs[i];
    start_y = ys[i];
    if (!(flags[i] & OTF_GLYF_ON_CURVE)) {
      cx = start_x;
      cy = start_y;
      pending = 1;
      start_x = otf_mid(first_x, cx);
      start_y = otf_mid(first_y, cy);
    }
  }
  f32 cur_x = start_x, cur_y = start_y;  // the last end point emitted, placed
  place(&cur_x, &cur_y);
  otf_glyf_command(o++, MSDF_PATH_MOVE, 0, 0, cur_x, cur_y);

  for (++i; i <= last; ++i) {
    const f32 x = xs[i], y = ys[i];
    const u32 on = flags[i] & OTF_GLYF_ON_CURVE;
    f32 ex = on ? x : otf_mid(cx, x), ey = on ? y : otf_mid(cy, y);
    f32 kx = cx, ky = cy;
    if (!kIdentity) {
      otf_glyf_transform(st, &ex, &ey);
      otf_glyf_transform(st, &kx, &ky);
    }
    // On-curve: a line, or the quadratic of the pending control. Off-curve: the quadratic to the
    // midpoint when a control is pending, else nothing (the point becomes the control).
    const u32 emit = on | pending;
    otf_glyf_command(o, MSDF_PATH_LINE + pending, pending ? kx : 0, pending ? ky : 0, ex, ey);
    cur_x = emit ? ex : cur_x;
    cur_y = emit ? ey : cur_y;
    grow(cur_x, cur_y);
    grow(pending ? kx : cur_x, pending ? ky : cur_y);
    o += emit;
    cx = on ? cx : x;
    cy = on ? cy : y;
    pending = on ^ 1u;
  }

  if (first_off && pending) {
    quad(cx, cy, otf_mid(cx, first_x), otf_mid(cy, first_y));
    pending = 0;
  }
  if (first_off) {
    quad(first_x, first_y, start_x, start_y);
  } else if (pending) {
    quad(cx, cy, start_x, start_y);
  } else {
    place(&start_x, &start_y);
    otf_glyf_command(o++, MSDF_PATH_LINE, 0, 0, start_x, start_y);
  }
  s->count = (u32)(o - s->commands);
  st->x_min = x_min;
  st->y_min = y_min;
  st->x_max = x_max;
  st->y_max = y_max;
}

// One contour of decoded points, first to last, then its close.
static void otf_glyf_contour(OtfGlyfState* st, const i16* xs, const i16* ys, const u8* flags, u32 first, u32 last) {
  FontOutlineSink* s = st->sink;
  const b32 records = s && s->user == s && s->move_to == font_outline_sink_move_to &&
                      s->line_to == font_outline_sink_line_to && s->quad_to == font_outline_sink_quad_to &&
                      s->close == font_outline_sink_close;
  // A full sink grows at the contour's first command; it grows here instead, unless the contour
  // draws nothing (a lone off-curve point). A refusal leaves the contour to the walk below.
  const b32 draws = first != last || (flags[first] & OTF_GLYF_ON_CURVE);
  const b32 room = records && (s->count < s->capacity || !draws || font_outline_sink_grow(s));
  if (room && s->capacity - s->count >= last - first + 3) {
    if (st->identity)
      otf_glyf_record_contour<true>(st, xs, ys, flags, first, last);
    else
      otf_glyf_record_contour<false>(st, xs, ys, flags, first, last);
    return;
  }
  // Any other sink, or one that may grow on the way: point by point.
  for (u32 p = first; p <= last; ++p) otf_truetype_point(st, (f32)xs[p], (f32)ys[p], flags[p] & OTF_GLYF_ON_CURVE);
  otf_truetype_close_contour(st);
}

// A glyph of more than OTF_GLYF_FAST_POINTS points, decoded and walked point by point.
static void otf_truetype_large_glyph(OtfTable g, u32 contour_count, u32 points, u64 flag_at, u64 x_at, u64 y_at,
                                     OtfGlyfState* st) {
  u32 contour = 0;
  u32 contour_end = otf_tu16(g, 0);
  u32 flag = 0, repeat = 0;
  u16 x = 0, y = 0;
  for (u32 p = 0; p < points; ++p) {
    if (repeat) {
      --repeat;
    } else {
      flag = g.data[flag_at++];
      if (flag & OTF_GLYF_REPEAT) repeat = g.data[flag_at++];
    }
    if (flag & OTF_GLYF_X_SHORT) {
      u32 d = g.data[x_at++];
      x = (u16)((flag & OTF_GLYF_X_SAME) ? x + d : x - d);
    } else if (!(flag & OTF_GLYF_X_SAME)) {
      x = (u16)(x + read_be16(g.data + x_at));
      x_at += 2;
    }
    if (flag & OTF_GLYF_Y_SHORT) {
      u32 d = g.data[y_at++];
      y = (u16)((flag & OTF_GLYF_Y_SAME) ? y + d : y - d);
    } else if (!(flag & OTF_GLYF_Y_SAME)) {
      y = (u16)(y + read_be16(g.data + y_at));
      y_at += 2;
    }
    otf_truetype_point(st, (f32)(i16)x, (f32)(i16)y, flag & OTF_GLYF_ON_CURVE);
    if (p == contour_end) {
      otf_truetype_close_contour(st);
      contour_end = otf_glyf_next_contour_end(g, contour_count, ++contour, p);
    }
  }
  // A first end point beyond the last leaves the final contour unclosed.
  if (st->contour_open || st->first_off_curve) otf_truetype_close_contour(st);
}

// The bytes after the 10-byte header of a glyph with contour_count > 0 contours.
static i32 otf_truetype_simple_glyph(OtfTable g, u32 contour_count, OtfGlyfState* st) {
  u64 ends_size = 2 * (u64)contour_count;
  if (!otf_fits(g.size, 0, ends_size)) return 0;
  u32 last_end = otf_tu16(g, ends_size - 2);
  if (last_end == 0xFFFF) return 0;
  if (last_end == 0) return 1;
  u32 points = last_end + 1;
  if (!otf_fits(g.size, ends_size, 2)) return 0;
  u64 flags_at = ends_size + 2 + otf_tu16(g, ends_size);

  // First pass: where the flags end and how long the coordinate arrays are. A glyph of up to
  // OTF_GLYF_FAST_POINTS points (nearly all) keeps its flags, one per point, from this pass; its
  // second pass decodes all x and then all y in tight loops before the walk.
  static const u8 kAxisBytes[4] = {2, 1, 0, 1};  // by the axis's (short, same) bits: word, byte, none, byte
  const b32 fast = points <= OTF_GLYF_FAST_POINTS;
  alignas(16) u8 flags[OTF_GLYF_FAST_POINTS + 16];  // room for a repeat's last 16-byte store
  u64 at = flags_at, x_bytes = 0, y_bytes = 0;
  for (u32 p = 0; p < points;) {
    if (at >= g.size) return 0;
    u32 flag = g.data[at++];
    u32 n = 1;
    if (flag & OTF_GLYF_REPEAT) {
      if (at >= g.size) return 0;
      n += g.data[at++];
      if (n > points - p) return 0;
      if (fast) {
        const __m128i run = _mm_set1_epi8((char)flag);
        for (u32 i = 0; i < n; i += 16) _mm_storeu_si128((__m128i*)(flags + p + i), run);
      }
    } else if (fast) {
      flags[p] = (u8)flag;
    }
    if (!fast) {
      x_bytes += (u64)n * kAxisBytes[((flag >> 1) & 1u) | ((flag >> 3) & 2u)];
      y_bytes += (u64)n * kAxisBytes[((flag >> 2) & 1u) | ((flag >> 4) & 2u)];
    }
    p += n;
  }
  if (fast) {
    _mm_storeu_si128((__m128i*)(flags + points), _mm_set1_epi8(0x30));
    otf_glyf_axis_bytes(flags, (points + 15) & ~15u, &x_bytes, &y_bytes);
  }
  u64 x_at = at, y_at = at + x_bytes;
  if (!otf_fits(g.size, x_at, x_bytes + y_bytes)) return 0;

  if (!fast) {
    otf_truetype_large_glyph(g, contour_count, points, flags_at, x_at, y_at, st);
    return 1;
  }
  // Second pass: decode every x, then every y, then walk the contours. Once the end points are
  // used up, each remaining point is a contour of its own; a first end point beyond the last
  // makes the final contour end at the last point.
  i16 xs[OTF_GLYF_FAST_POINTS], ys[OTF_GLYF_FAST_POINTS];
  const u8* end = g.data + g.size;
  otf_glyf_deltas(g.data + x_at, end, flags, points, 1, xs);
  otf_glyf_deltas(g.data + y_at, end, flags, points, 2, ys);
  u32 contour_end = otf_tu16(g, 0);
  for (u32 first = 0, contour = 0; first < points;) {
    const u32 last = contour_end < points - 1 ? contour_end : points - 1;
    otf_glyf_contour(st, xs, ys, flags, first, last);
    contour_end = otf_glyf_next_contour_end(g, contour_count, ++contour, contour_end);
    first = last + 1;
  }
  return 1;
}

static f32 otf_f2dot14(OtfTable t, u64 at) { return (f32)otf_ti16(t, at) * (1.0f / 16384.0f); }

static i32 otf_truetype_composite(const OtfFace* face, OtfTable g, i32 depth, u32* budget, OtfGlyfState* st) {
  u64 at = 10;
  for (;;) {
    if (!otf_fits(g.size, at, 4)) return 1;
    u32 flags = otf_tu16(g, at), component = otf_tu16(g, at + 2);
    at += 4;
    f32 dx = 0, dy = 0;
    u64 arg_bytes = (flags & OTF_COMPONENT_ARGS_ARE_WORDS) ? 4 : 2;
    if (!otf_fits(g.size, at, arg_bytes)) return 1;
    if (flags & OTF_COMPONENT_ARGS_ARE_XY) {
      if (flags & OTF_COMPONENT_ARGS_ARE_WORDS) {
        dx = (f32)otf_ti16(g, at);
        dy = (f32)otf_ti16(g, at + 2);
      } else {
        dx = (f32)(i8)g.data[at];
        dy = (f32)(i8)g.data[at + 1];
      }
    }
    // Point-matching arguments are not supported: the component sits at offset (0, 0).
    at += arg_bytes;
    f32 a = 1, b = 0, c = 0, d = 1;
    if (flags & OTF_COMPONENT_TWO_BY_TWO) {
      if (!otf_fits(g.size, at, 8)) return 1;
      a = otf_f2dot14(g, at);
      b = otf_f2dot14(g, at + 2);
      c = otf_f2dot14(g, at + 4);
      d = otf_f2dot14(g, at + 6);
      at += 8;
    } else if (flags & OTF_COMPONENT_XY_SCALE) {
      if (!otf_fits(g.size, at, 4)) return 1;
      a = otf_f2dot14(g, at);
      d = otf_f2dot14(g, at + 2);
      at += 4;
    } else if (flags & OTF_COMPONENT_SCALE) {
      if (!otf_fits(g.size, at, 2)) return 1;
      a = d = otf_f2dot14(g, at);
      at += 2;
    }

    OtfTable child;
    if (otf_glyf_glyph_data(face, component, &child)) {
      OtfGlyfState cs;
      memset(&cs, 0, sizeof(cs));
      cs.sink = st->sink;
      cs.m0 = a * st->m0 + b * st->m2;
      cs.m1 = a * st->m1 + b * st->m3;
      cs.m2 = c * st->m0 + d * st->m2;
      cs.m3 = c * st->m1 + d * st->m3;
      cs.tx = dx * st->m0 + dy * st->m2 + st->tx;
      cs.ty = dx * st->m1 + dy * st->m3 + st->ty;
      cs.identity = cs.m0 == 1 && cs.m1 == 0 && cs.m2 == 0 && cs.m3 == 1 && cs.tx == 0 && cs.ty == 0;
      cs.x_min = st->x_min;
      cs.y_min = st->y_min;
      cs.x_max = st->x_max;
      cs.y_max = st->y_max;
      if (!otf_truetype_glyph(face, child, depth + 1, budget, &cs)) return 0;
      st->x_min = cs.x_min;
      st->y_min = cs.y_min;
      st->x_max = cs.x_max;
      st->y_max = cs.y_max;
      // Past the command limit the glyph has no outline anyway; stop walking it.
      if (st->sink && st->sink->overflowed) return 0;
    }
    if (!(flags & OTF_COMPONENT_MORE)) return 1;
  }
}

i32 otf_truetype_glyph(const OtfFace* face, OtfTable g, i32 depth, u32* budget, OtfGlyfState* st) {
  if (depth >= OTF_GLYF_MAX_DEPTH || *budget == 0) return 0;
  --*budget;
  if (g.size < 2) return 0;
  i32 contours = otf_ti16(g, 0);
  if (contours == 0) return 1;
  if (g.size < 10) return 0;
  if (contours > 0) return otf_truetype_simple_glyph(OtfTable{g.data + 10, g.size - 10}, (u32)contours, st);
  return otf_truetype_composite(face, g, depth, budget, st);
}

// Truncated toward zero it fits an i16; NaN fails.
static b32 otf_box_fits(f32 v) { return v > -32769.0f && v < 32768.0f; }

i32 otf_truetype_outline(const OtfFace* face, u32 glyph, FontOutlineSink* sink, i16 out_box[4]) {
  OtfTable g;
  if (!otf_glyf_glyph_data(face, glyph, &g)) return 0;
  OtfGlyfState st;
  memset(&st, 0, sizeof(st));
  st.sink = sink;
  st.m0 = st.m3 = 1;
  st.identity = 1;
  st.x_min = st.y_min = 3.4028235e38f;
  st.x_max = st.y_max = -3.4028235e38f;
  u32 budget = OTF_GLYF_BUDGET;
  if (!otf_truetype_glyph(face, g, 0, &budget, &st)) return 0;
  if (!(st.x_min <= st.x_max && st.y_min <= st.y_max)) return 0;
  if (!otf_box_fits(st.x_min) || !otf_box_fits(st.y_min) || !otf_box_fits(st.x_max) || !otf_box_fits(st.y_max))
    return 0;
  out_box[0] = (i16)(i32)st.x_min;
  out_box[1] = (i16)(i32)st.y_min;
  out_box[2] = (i16)(i32)st.x_max;
  out_box[3] = (i16)(i32)st.y_max;
  return 1;
}
