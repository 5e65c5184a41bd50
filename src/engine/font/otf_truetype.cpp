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

// The deltas of one axis for eight points, summed in order from 0: f holds the points' flags in
// 16-bit lanes, `at` the axis's next byte (16 bytes readable), and *used gets the bytes the eight
// take. By its short and same bits a point takes a word (neither), a byte (short: positive with
// same, else negative) or nothing (same alone).
static inline __m128i otf_glyf_axis8(__m128i f, const u8* at, __m128i short_bit, __m128i same_bit, u32* used) {
  const __m128i zero = _mm_setzero_si128(), none = _mm_set1_epi16(0x80);
  const __m128i shorts = _mm_cmpeq_epi16(_mm_and_si128(f, short_bit), short_bit);
  const __m128i same = _mm_cmpeq_epi16(_mm_and_si128(f, same_bit), same_bit);
  const __m128i words = _mm_cmpeq_epi16(_mm_or_si128(shorts, same), zero);
  const __m128i size = _mm_sub_epi16(zero, _mm_add_epi16(shorts, _mm_add_epi16(words, words)));
  __m128i sum = _mm_add_epi16(size, _mm_slli_si128(size, 2));
  sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
  sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
  *used = (u32)_mm_extract_epi16(sum, 7);
  // Each lane gathers its bytes: a word (first + 1, first), being big-endian, a byte (first, none),
  // nothing (none, none).
  const __m128i first = _mm_sub_epi16(sum, size);
  const __m128i low = _mm_or_si128(_mm_sub_epi16(first, words), _mm_andnot_si128(_mm_or_si128(shorts, words), none));
  const __m128i high = _mm_or_si128(first, _mm_andnot_si128(words, none));
  __m128i d = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)at), _mm_or_si128(low, _mm_slli_epi16(high, 8)));
  const __m128i negative = _mm_andnot_si128(same, shorts);
  d = _mm_sub_epi16(_mm_xor_si128(d, negative), negative);
  d = _mm_add_epi16(d, _mm_slli_si128(d, 2));
  d = _mm_add_epi16(d, _mm_slli_si128(d, 4));
  return _mm_add_epi16(d, _mm_slli_si128(d, 8));
}

// Every point of a simple glyph as an (x, y) pair of f32, eight at a time: flags holds one flag
// per point and flags that take no bytes after them up to a multiple of 8; coords holds the x
// array, then the y array (x_bytes on), then 16 readable bytes. Coordinates accumulate as wrapping
// 16-bit values.
static void otf_glyf_decode_points(const u8* flags, u32 points, const u8* coords, u64 x_bytes, f32* xy) {
  const __m128i x_short = _mm_set1_epi16(0x02), x_same = _mm_set1_epi16(0x10);
  const __m128i y_short = _mm_set1_epi16(0x04), y_same = _mm_set1_epi16(0x20);
  const __m128i last = _mm_set1_epi16(0x0F0E);  // gathers lane 7 into every lane
  const u8* x_at = coords;
  const u8* y_at = coords + x_bytes;
  __m128i x = _mm_setzero_si128(), y = _mm_setzero_si128();
  for (u32 p = 0; p < points; p += 8) {
    const __m128i f = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(flags + p)), _mm_setzero_si128());
    u32 x_used, y_used;
    x = _mm_add_epi16(_mm_shuffle_epi8(x, last), otf_glyf_axis8(f, x_at, x_short, x_same, &x_used));
    y = _mm_add_epi16(_mm_shuffle_epi8(y, last), otf_glyf_axis8(f, y_at, y_short, y_same, &y_used));
    x_at += x_used;
    y_at += y_used;
    const __m128i lo = _mm_unpacklo_epi16(x, y), hi = _mm_unpackhi_epi16(x, y);
    f32* out = xy + 2 * (u64)p;
    _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_cvtepi16_epi32(lo)));
    _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(lo, 8))));
    _mm_storeu_ps(out + 8, _mm_cvtepi32_ps(_mm_cvtepi16_epi32(hi)));
    _mm_storeu_ps(out + 12, _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(hi, 8))));
  }
}

// A command into a sink's array: c1 and the end point are (x, y) in their first two lanes.
static inline void otf_glyf_command(MsdfPathCommand* c, u32 kind, __m128 c1, __m128 end) {
  c->kind = kind;
  _mm_storeu_pd(&c->c1x, _mm_cvtps_pd(c1));
  _mm_storeu_pd(&c->c2x, _mm_setzero_pd());
  _mm_storeu_pd(&c->x, _mm_cvtps_pd(end));
}

static inline __m128 otf_lane_mask(u32 bit) { return _mm_castsi128_ps(_mm_set1_epi32(-(i32)bit)); }

// One contour of decoded points (first to last) into a recording sink with room for all it can
// emit: one command per point and two for the close. The states are those of otf_truetype_point
// and otf_truetype_close_contour, kept in registers with each point's x and y side by side;
// between its first points and its close the contour takes no branch per point: each point writes
// the command it would emit and keeps it only when it emits one.
template <bool kIdentity>
static void otf_glyf_record_contour(OtfGlyfState* st, const f32* xy, const u8* flags, u32 first, u32 last) {
  FontOutlineSink* s = st->sink;
  MsdfPathCommand* o = s->commands + s->count;
  __m128 lo = _mm_setr_ps(st->x_min, st->y_min, 0, 0), hi = _mm_setr_ps(st->x_max, st->y_max, 0, 0);
  const __m128 mx = _mm_setr_ps(st->m0, st->m1, 0, 0), my = _mm_setr_ps(st->m2, st->m3, 0, 0);
  const __m128 t = _mm_setr_ps(st->tx, st->ty, 0, 0), half = _mm_set1_ps(0.5f);
  auto point = [&](u32 i) { return _mm_castpd_ps(_mm_load_sd((const f64*)(xy + 2 * (u64)i))); };
  auto mid = [&](__m128 a, __m128 b) { return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), half), a); };
  // The transform (x' = m0·x + m2·y + tx, y' = m1·x + m3·y + ty), when there is one.
  auto transform = [&](__m128 p) {
    if (kIdentity) return p;
    const __m128 px = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0)), py = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(mx, px), _mm_mul_ps(my, py)), t);
  };
  auto grow = [&](__m128 p) {
    lo = _mm_min_ps(p, lo);
    hi = _mm_max_ps(p, hi);
  };
  auto place = [&](__m128 p) {
    p = transform(p);
    grow(p);
    return p;
  };
  auto quad = [&](__m128 c, __m128 e) {
    c = place(c);
    e = place(e);
    otf_glyf_command(o++, MSDF_PATH_QUAD, c, e);
  };

  u32 i = first;
  __m128 start = point(i);
  __m128 held = _mm_setzero_ps();     // the held first off-curve point
  __m128 control = _mm_setzero_ps();  // the pending control point
  u32 pending = 0;
  const b32 first_off = !(flags[i] & OTF_GLYF_ON_CURVE);
  if (first_off) {
    if (first == last) return;  // a lone off-curve point draws nothing
    held = start;
    start = point(++i);
    if (!(flags[i] & OTF_GLYF_ON_CURVE)) {
      control = start;
      pending = 1;
      start = mid(held, control);
    }
  }
  __m128 current = place(start);  // the last end point emitted, placed
  otf_glyf_command(o++, MSDF_PATH_MOVE, _mm_setzero_ps(), current);

  for (++i; i <= last; ++i) {
    const __m128 p = point(i);
    const u32 on = flags[i] & OTF_GLYF_ON_CURVE;
    const __m128 on_mask = otf_lane_mask(on), pending_mask = otf_lane_mask(pending);
    // On-curve: a line, or the quadratic of the pending control. Off-curve: the quadratic to the
    // midpoint when a control is pending, else nothing (the point becomes the control).
    const __m128 end = transform(_mm_blendv_ps(mid(control, p), p, on_mask));
    const __m128 c = transform(control);
    otf_glyf_command(o, MSDF_PATH_LINE + pending, _mm_and_ps(c, pending_mask), end);
    current = _mm_blendv_ps(current, end, _mm_or_ps(on_mask, pending_mask));
    grow(current);
    grow(_mm_blendv_ps(current, c, pending_mask));
    o += on | pending;
    control = _mm_blendv_ps(p, control, on_mask);
    pending = on ^ 1u;
  }

  if (first_off && pending) {
    quad(control, mid(control, held));
    pending = 0;
  }
  if (first_off)
    quad(held, start);
  else if (pending)
    quad(control, start);
  else
    otf_glyf_command(o++, MSDF_PATH_LINE, _mm_setzero_ps(), place(start));
  s->count = (u32)(o - s->commands);
  st->x_min = _mm_cvtss_f32(lo);
  st->y_min = _mm_cvtss_f32(_mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 1, 1, 1)));
  st->x_max = _mm_cvtss_f32(hi);
  st->y_max = _mm_cvtss_f32(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 1, 1, 1)));
}

// One contour of decoded points, first to last, then its close.
static void otf_glyf_contour(OtfGlyfState* st, const f32* xy, const u8* flags, u32 first, u32 last) {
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
      otf_glyf_record_contour<true>(st, xy, flags, first, last);
    else
      otf_glyf_record_contour<false>(st, xy, flags, first, last);
    return;
  }
  // Any other sink, or one that may grow on the way: point by point.
  for (u32 p = first; p <= last; ++p) otf_truetype_point(st, xy[2 * p], xy[2 * p + 1], flags[p] & OTF_GLYF_ON_CURVE);
  otf_truetype_close_contour(st);
}

// One axis's next coordinate after v, read at *at: a byte (positive with the same bit), the same
// value, or a signed word.
static u16 otf_glyf_coordinate(const u8* data, u64* at, u32 flag, u32 short_bit, u32 same_bit, u16 v) {
  if (flag & short_bit) {
    const u32 d = data[(*at)++];
    return (u16)((flag & same_bit) ? v + d : v - d);
  }
  if (flag & same_bit) return v;
  v = (u16)(v + read_be16(data + *at));
  *at += 2;
  return v;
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
    x = otf_glyf_coordinate(g.data, &x_at, flag, OTF_GLYF_X_SHORT, OTF_GLYF_X_SAME, x);
    y = otf_glyf_coordinate(g.data, &y_at, flag, OTF_GLYF_Y_SHORT, OTF_GLYF_Y_SAME, y);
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
  // OTF_GLYF_FAST_POINTS points (nearly all) keeps its flags, one per point, from this pass and
  // sums the arrays' bytes from them; its second pass decodes the points eight at a time.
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
  // Second pass: decode every point, then walk the contours. Once the end points are used up,
  // each remaining point is a contour of its own; a first end point beyond the last makes the
  // final contour end at the last point.
  alignas(16) u8 coords[4 * OTF_GLYF_FAST_POINTS + 16];
  alignas(16) f32 xy[2 * (OTF_GLYF_FAST_POINTS + 8)];
  memcpy(coords, g.data + x_at, x_bytes + y_bytes);
  memset(coords + x_bytes + y_bytes, 0, 16);
  otf_glyf_decode_points(flags, points, coords, x_bytes, xy);
  u32 contour_end = otf_tu16(g, 0);
  for (u32 first = 0, contour = 0; first < points;) {
    const u32 last = contour_end < points - 1 ? contour_end : points - 1;
    otf_glyf_contour(st, xy, flags, first, last);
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
