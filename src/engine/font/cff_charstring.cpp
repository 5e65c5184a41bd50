// Type 2 charstrings, in the CFF dialect (widths, endchar and its accented form, return, a
// FontMatrix transform) and the CFF2 one (vsindex, blend). Hints are only counted, to skip masks.
#include <math.h>

#include "engine/font/otf_outline.h"

// ---- pen ----------------------------------------------------------------------------------

static void pen_point(OtfCffPen* pen, f32* x, f32* y) {
  if (pen->transform) {
    const f32* m = pen->matrix;
    // Both inputs are saved first, because x is overwritten before y is computed from it.
    f32 px = *x, py = *y;
    *x = pen->scale * (m[0] * px + m[2] * py + m[4]);
    *y = pen->scale * (m[1] * px + m[3] * py + m[5]);
  }
  if (!isfinite(*x) || !isfinite(*y)) {
    // Every later comparison with NaN is false, so no further point can replace it.
    pen->x_min = NAN;  // poisons the box, so the glyph is refused
    return;
  }
  if (*x < pen->x_min) pen->x_min = *x;
  if (*y < pen->y_min) pen->y_min = *y;
  if (*x > pen->x_max) pen->x_max = *x;
  if (*y > pen->y_max) pen->y_max = *y;
}

// Without a sink the point only widens the box, so the same run can measure a glyph without
// drawing it.
static void pen_move(OtfCffPen* pen, f32 x, f32 y) {
  pen_point(pen, &x, &y);
  if (pen->sink) pen->sink->move_to(pen->sink->user, x, y);
}
static void pen_line(OtfCffPen* pen, f32 x, f32 y) {
  pen_point(pen, &x, &y);
  if (pen->sink) pen->sink->line_to(pen->sink->user, x, y);
}
static void pen_cubic(OtfCffPen* pen, f32 x1, f32 y1, f32 x2, f32 y2, f32 x3, f32 y3) {
  // Control points widen the box too, so it encloses the curve but may be larger than the curve
  // itself.
  pen_point(pen, &x1, &y1);
  pen_point(pen, &x2, &y2);
  pen_point(pen, &x3, &y3);
  if (pen->sink) pen->sink->cubic_to(pen->sink->user, x1, y1, x2, y2, x3, y3);
}
static void pen_close(OtfCffPen* pen) {
  if (pen->sink) pen->sink->close(pen->sink->user);
}

// ---- path operators -----------------------------------------------------------------------

static void move_by(OtfCharstringStack* s, f32 dx, f32 dy) {
  // A move starts a new contour, so one still open is closed first. Setting moved is what allows
  // the drawing operators, which fail before the first move.
  if (!s->no_open_contour) pen_close(s->pen);
  s->no_open_contour = 0;
  s->moved = 1;
  s->x += dx;
  s->y += dy;
  pen_move(s->pen, s->x, s->y);
}

static void line_by(OtfCharstringStack* s, f32 dx, f32 dy) {
  s->x += dx;
  s->y += dy;
  pen_line(s->pen, s->x, s->y);
}

static void curve_by(OtfCharstringStack* s, f32 dx1, f32 dy1, f32 dx2, f32 dy2, f32 dx3, f32 dy3) {
  f32 x1 = s->x + dx1, y1 = s->y + dy1;
  f32 x2 = x1 + dx2, y2 = y1 + dy2;
  s->x = x2 + dx3;
  s->y = y2 + dy3;
  pen_cubic(s->pen, x1, y1, x2, y2, s->x, s->y);
}

// Operators shared by both dialects that draw; 1 handled, 0 failed, -1 not a drawing operator.
static i32 path_operator(OtfCharstringStack* s, u32 op) {
  const f32* a = s->operands;
  const u32 n = s->count;
  switch (op) {
    case 5:  // rlineto
      if (!s->moved || n % 2) return 0;
      for (u32 i = 0; i < n; i += 2) line_by(s, a[i], a[i + 1]);
      return 1;
    case 6:  // hlineto
    case 7:  // vlineto
      if (!s->moved || n < 1) return 0;
      for (u32 i = 0; i < n; ++i) {
        // Directions alternate from operand to operand. For hlineto i = 0 gives 1, horizontal; for
        // vlineto it gives 0, vertical.
        b32 horizontal = ((op == 6) + i) % 2 == 1;
        if (horizontal)
          line_by(s, a[i], 0);
        else
          line_by(s, 0, a[i]);
      }
      return 1;
    case 8:  // rrcurveto
      if (!s->moved || n % 6) return 0;
      for (u32 i = 0; i < n; i += 6) curve_by(s, a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
      return 1;
    case 24:  // rcurveline
      if (!s->moved || n < 8 || (n - 2) % 6) return 0;
      // The last two operands are kept for the line: with 14 operands the curves start at 0 and 6,
      // and the line takes 12 and 13.
      for (u32 i = 0; i + 2 < n; i += 6) curve_by(s, a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
      line_by(s, a[n - 2], a[n - 1]);
      return 1;
    case 25: {  // rlinecurve
      if (!s->moved || n < 8 || n % 2) return 0;
      u32 i = 0;
      // The last six operands are kept for the curve: with 10 operands the lines start at 0 and 2,
      // and the curve at 4.
      for (; i + 6 < n; i += 2) line_by(s, a[i], a[i + 1]);
      curve_by(s, a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
      return 1;
    }
    case 26:    // vvcurveto
    case 27: {  // hhcurveto
      if (!s->moved) return 0;
      u32 i = 0;
      f32 first = 0;
      // An odd count carries one extra cross-axis delta in front, used by the first curve only.
      // With 9 operands the curves start at 1 and 5.
      if (n % 2) first = a[i++];
      if ((n - i) % 4) return 0;
      for (; i < n; i += 4) {
        if (op == 26)
          curve_by(s, first, a[i], a[i + 1], a[i + 2], 0, a[i + 3]);
        else
          curve_by(s, a[i], first, a[i + 1], a[i + 2], a[i + 3], 0);
        first = 0;
      }
      return 1;
    }
    case 30:    // vhcurveto
    case 31: {  // hvcurveto
      if (!s->moved || n < 4) return 0;
      b32 horizontal = op == 31;
      u32 i = 0;
      while (i < n) {
        u32 left = n - i;
        if (left < 4) return 0;
        // Only the final curve can have a fifth operand, which lets it end off axis. With 9
        // operands the first curve takes 4 and the last one 5.
        f32 last = left == 5 ? a[i + 4] : 0;
        if (horizontal)
          curve_by(s, a[i], 0, a[i + 1], a[i + 2], last, a[i + 3]);
        else
          curve_by(s, 0, a[i], a[i + 1], a[i + 2], a[i + 3], last);
        i += left == 5 ? 5 : 4;
        horizontal = !horizontal;
      }
      return 1;
    }
    case 1234:  // hflex
      if (!s->moved || n != 7) return 0;
      curve_by(s, a[0], 0, a[1], a[2], a[3], 0);
      // The second curve undoes a[2], so the flex ends at the height where it began.
      curve_by(s, a[4], 0, a[5], -a[2], a[6], 0);
      return 1;
    case 1235:  // flex
      // The thirteenth operand, the flex depth, must be present but is not used, as the flex is
      // always drawn as two curves.
      if (!s->moved || n != 13) return 0;
      curve_by(s, a[0], a[1], a[2], a[3], a[4], a[5]);
      curve_by(s, a[6], a[7], a[8], a[9], a[10], a[11]);
      return 1;
    case 1236:  // hflex1
      if (!s->moved || n != 9) return 0;
      curve_by(s, a[0], a[1], a[2], a[3], a[4], 0);
      // The last delta cancels all earlier vertical ones, so the end point returns to the starting
      // height.
      curve_by(s, a[5], 0, a[6], a[7], a[8], -(a[1] + a[3] + a[7]));
      return 1;
    case 1237: {  // flex1
      if (!s->moved || n != 11) return 0;
      f32 dx = a[0] + a[2] + a[4] + a[6] + a[8];
      f32 dy = a[1] + a[3] + a[5] + a[7] + a[9];
      curve_by(s, a[0], a[1], a[2], a[3], a[4], a[5]);
      // The single last operand belongs to the axis with the larger travel, and the other axis
      // returns to its start. With dx = 50 and dy = 3 the last delta is (a[10], -3).
      if (fabsf(dx) > fabsf(dy))
        curve_by(s, a[6], a[7], a[8], a[9], a[10], -dy);
      else
        curve_by(s, a[6], a[7], a[8], a[9], -dx, a[10]);
      return 1;
    }
    default:
      return -1;
  }
}

// ---- operands -----------------------------------------------------------------------------

// Reads one operand starting at byte b; 0 when it does not fit or the stack is full.
static b32 push_operand(OtfCharstringStack* s, const u8* p, u64 size, u64* at, u32 b) {
  f32 v;
  if (b == 28) {
    if (!otf_fits(size, *at, 2)) return 0;
    v = (f32)(i16)otf_u16(p, size, *at);
    *at += 2;
  } else if (b <= 246) {
    // One byte covers -107 to 107: 32 gives -107, 139 gives 0 and 246 gives 107.
    v = (f32)((i32)b - 139);
  } else if (b <= 254) {
    if (*at >= size) return 0;
    u32 w = p[(*at)++];
    // Two bytes continue where one byte ends: 247 followed by 0 is 108, 250 followed by 255 is
    // 1131, and 251 to 254 mirror this for negative values.
    v = b <= 250 ? (f32)((i32)(b - 247) * 256 + (i32)w + 108) : (f32)(-(i32)(b - 251) * 256 - (i32)w - 108);
  } else {
    if (!otf_fits(size, *at, 4)) return 0;
    // The four bytes are a signed 16.16 number, so 0x00018000 is 1.5. The f64 holds it exactly,
    // which leaves a single rounding in the cast to f32.
    v = (f32)((f64)(i32)otf_u32(p, size, *at) / 65536.0);
    *at += 4;
  }
  if (s->count >= s->capacity) return 0;
  s->operands[s->count++] = v;
  return 1;
}

// Stored numbers are offset so that short operands reach more subroutines. With fewer than 1240 of
// them, operand -107 means subroutine 0.
static u32 subr_bias(u32 count) { return count < 1240 ? 107u : count < 33900 ? 1131u : 32768u; }

// Pops a subroutine number and finds it in the INDEX.
static b32 pop_subr(OtfCharstringStack* s, const OtfCffIndex* index, OtfTable* out) {
  // The stack must not be empty here; the caller checks that first.
  f32 v = s->operands[--s->count];
  // Written as a negated range test so that NaN fails as well, before the value is cast to an
  // integer.
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return 0;
  i64 number = (i64)v + subr_bias(otf_cff_index_count(index));
  if (number < 0 || number > 2147483647) return 0;
  return otf_cff_index_get(index, (u32)number, out);
}

// hint_count grows by the stem pairs; with drop_width, an odd count gives up its first operand.
static void count_stems(OtfCharstringRun* run, OtfCharstringStack* s, b32 drop_width) {
  u32 n = s->count;
  // With 5 operands this gives a width and 2 stem pairs. The pair count would be 2 either way;
  // what matters is that width_seen stops later operators from expecting a width.
  if (drop_width && n % 2) {
    run->width_seen = 1;
    --n;
  }
  run->hint_count += n / 2;
}

// ---- the charstring loop --------------------------------------------------------------------

// CFF2 blending: m values each followed by one delta per region collapse to m blended values.
static b32 blend(OtfCharstringRun* run, OtfCharstringStack* s) {
  // Set before anything can fail, because vsindex is refused once a blend has been seen.
  run->blend_seen = 1;
  if (s->count < 1) return 0;
  // Without an earlier vsindex, the region scalars for index 0 are worked out at the first blend.
  if (!run->scalars_ready && !otf_cff2_region_scalars(run, 0)) return 0;
  f32 mv = s->operands[--s->count];
  if (!(mv > -1.0f && mv < 65536.0f)) return 0;
  u32 m = (u32)mv;
  u32 k = run->scalar_count;
  // Computed in 64 bits so that a large m cannot wrap around and pass the check.
  if ((u64)(k + 1) * m > s->count) return 0;
  u32 base = s->count - (k + 1) * m;
  // Works from the last value down, so its deltas are always the top k operands. With scalars 0.5
  // and 0.25, value 100 and deltas 20 and -8 become 100 + 10 - 2 = 108.
  for (u32 v = m; v-- > 0;) {
    f32* deltas = &s->operands[s->count - k];
    f32 value = s->operands[base + v];
    for (u32 j = 0; j < k; ++j) value += run->scalars[j] * deltas[j];
    s->operands[base + v] = value;
    s->count -= k;
  }
  return 1;
}

// Runs one charstring of either dialect. CFF2 has no width, no endchar, return or dotsection, and
// adds vsindex and blend; an operator of the other dialect fails the glyph.
// Kept whole: the interpreter: one switch over the charstring operators.
static i32 run_charstring(OtfCharstringRun* run, OtfTable cs, u32 depth, OtfCharstringStack* s, b32 cff2) {
  const u8* p = cs.data;
  const u64 size = cs.size;
  u64 at = 0;
  while (at < size) {
    u32 b = p[at++];
    if (b == 28 || b >= 32) {
      if (!push_operand(s, p, size, &at, b)) return 0;
      continue;
    }
    u32 op = b;
    if (b == 12) {
      if (at >= size) return 0;
      // Two-byte operators are numbered from 1200, above any single byte, so 12 followed by 34
      // becomes 1234.
      op = 1200 + p[at++];
    }
    const u32 n = s->count;
    const b32 cff_only = op == 11 || op == 14 || op == 1200;
    const b32 cff2_only = op == 15 || op == 16;
    if (cff2 ? cff_only : cff2_only) return 0;
    // Cases that break have their operands cleared after the switch. Those that continue leave the
    // stack alone, as subroutine calls and blend need their results kept for the next operator.
    switch (op) {
      case 1:
      case 3:
      case 18:
      case 23:
        count_stems(run, s, !cff2 && !run->width_seen);
        break;
      case 19:
      case 20: {
        // Operands still on the stack at a mask are stems without an operator of their own, so
        // they are counted before the mask size is known.
        count_stems(run, s, !cff2);
        // One bit per hint, rounded up to whole bytes: 9 hints take 2 bytes.
        u64 mask = (run->hint_count + 7) / 8;
        if (mask > size - at) return 1;  // a mask running past the end ends the charstring
        at += mask;
        break;
      }
      case 21:
        if (n == 3 && !cff2) {
          run->width_seen = 1;
          move_by(s, s->operands[1], s->operands[2]);
        } else if (n == 2) {
          move_by(s, s->operands[0], s->operands[1]);
        } else {
          return 0;
        }
        break;
      case 22:
      case 4: {
        // CFF allows a width in front of the single delta, CFF2 does not. The delta is the last
        // operand in either case.
        if (n != 1 && (n != 2 || cff2)) return 0;
        if (n == 2) run->width_seen = 1;
        f32 d = s->operands[n - 1];
        if (op == 22)
          move_by(s, d, 0);
        else
          move_by(s, 0, d);
        break;
      }
      case 1200:  // dotsection
        continue;
      case 10:
      case 29: {
        if (n < 1 || depth >= OTF_CHARSTRING_MAX_DEPTH) return 0;
        // The depth limit alone does not bound the work, since each level can call many
        // subroutines. This counter covers the whole run.
        if (++run->subr_calls > OTF_CHARSTRING_MAX_CALLS) return 0;
        const OtfCffIndex* index = cff2 ? &run->font2->global_subrs : &run->font->global_subrs;
        if (op == 10) {
          // CFF local subroutines are looked up at the first call that needs them. For CFF2 they
          // are used as they stand, so they must be set before the run.
          if (!cff2 && !run->local_subrs_ready) {
            if (!otf_cff_local_subrs_for_glyph(run->font, run->glyph, &run->local_subrs, run->allocator)) return 0;
            run->local_subrs_ready = 1;
          }
          index = &run->local_subrs;
        }
        OtfTable sub;
        if (!pop_subr(s, index, &sub)) return 0;
        if (!run_charstring(run, sub, depth + 1, s, cff2)) return 0;
        // An endchar inside a subroutine ends the whole glyph, so the caller may have no bytes
        // left. Accented glyphs are exempt, because the base glyph's endchar has already set the
        // flag when the accent runs.
        if (run->endchar_seen && !run->seac_seen) return at == size;
        continue;
      }
      case 11:
        return 1;
      case 14: {
        // Four operands, or five with a width in front, build an accented glyph from two others:
        // accent offset, base code and accent code.
        if (n == 4 || (n == 5 && !run->width_seen)) {
          const f32* a = s->operands + (n - 4);
          f32 adx = a[0], ady = a[1], bchar = a[2], achar = a[3];
          i32 base = otf_cff_seac_glyph(run->font, bchar), accent = otf_cff_seac_glyph(run->font, achar);
          if (base < 0 || accent < 0) return 0;
          run->seac_seen = 1;
          if (n == 5) run->width_seen = 1;
          if (depth >= OTF_CHARSTRING_MAX_DEPTH) return 0;
          OtfTable base_cs, accent_cs;
          if (!otf_cff_index_get(&run->font->charstrings, (u32)base, &base_cs) ||
              !otf_cff_index_get(&run->font->charstrings, (u32)accent, &accent_cs))
            return 0;
          s->count = 0;
          if (!run_charstring(run, base_cs, depth + 1, s, 0)) return 0;
          s->count = 0;
          // The accent starts from its offset instead of from where the base glyph's drawing
          // ended.
          s->x = adx;
          s->y = ady;
          if (!run_charstring(run, accent_cs, depth + 1, s, 0)) return 0;
        } else if (n == 1 && !run->width_seen) {
          run->width_seen = 1;
        }
        // The contour may already be closed by the endchar of an accent, so the flag prevents
        // closing it twice.
        if (!s->no_open_contour) {
          pen_close(s->pen);
          s->no_open_contour = 1;
        }
        s->count = 0;
        if (at != size) return 0;
        run->endchar_seen = 1;
        return 1;
      }
      case 15: {
        // vsindex may appear once and only before the first blend, since it selects the scalars
        // that all blends use.
        if (run->blend_seen || run->vsindex_seen || n != 1) return 0;
        run->vsindex_seen = 1;
        f32 v = s->operands[0];
        if (!(v > -1.0f && v < 65536.0f)) return 0;
        if (!otf_cff2_region_scalars(run, (u32)v)) return 0;
        break;
      }
      case 16:
        if (!blend(run, s)) return 0;
        continue;
      default: {
        i32 r = path_operator(s, op);
        // Both a malformed drawing operator (0) and an unknown operator (-1) fail the glyph.
        if (r <= 0) return 0;
        break;
      }
    }
    s->count = 0;
  }
  // Running off the end counts as success but closes nothing, so the last contour can still be
  // open, as s->no_open_contour tells.
  return 1;
}

i32 otf_cff_run_charstring(OtfCharstringRun* run, OtfTable cs, u32 depth, OtfCharstringStack* s) {
  return run_charstring(run, cs, depth, s, 0);
}

// Global subroutines come from run->font2 here, and run->font is not touched. The CFF entry above
// is the reverse.
i32 otf_cff2_run_charstring(OtfCharstringRun* run, OtfTable cs, u32 depth, OtfCharstringStack* s) {
  return run_charstring(run, cs, depth, s, 1);
}
