// .qnt writer: shortest round-tripping float text and whole documents.
#include <stdlib.h>

#include <cstring>

#include "lib/blob_asset.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/qntext.h"
#include "lib/qntext_internal.h"

// ---- writing ------------------------------------------------------------------------------

// Fixed form with n decimals; 0 when the scaled value leaves the u64 range.
static u32 fixed_form(long double x, u32 n, char* out) {
  b32 neg = __builtin_signbit(x) != 0;
  long double ax = neg ? -x : x;
  // Adding one half and truncating to an integer rounds to the nearest last decimal: 2.71828 with
  // n = 2 gives 272.328, so q = 272 and the text is 2.72.
  long double scaled = ax * (long double)qnt_pow10[n] + 0.5L;
  // The bound is 2^64. The negated comparison also turns away a NaN, and it has to come before the
  // cast, since converting an out-of-range value to u64 is undefined.
  if (!(scaled < 18446744073709551616.0L)) return 0;
  u64 q = (u64)scaled;
  u64 unit = 1;
  for (u32 i = 0; i < n; i++) unit *= 10;
  u32 w = 0;
  if (neg) out[w++] = '-';
  w += (u32)u64_to_decimal(q / unit, out + w);
  out[w++] = '.';
  u64 frac = q % unit;
  // Digits are filled from the right so that leading zeros of the fraction survive: q = 1050 with
  // n = 3 gives frac = 50 and writes 050 after the point.
  for (u32 i = n; i > 0; i--) {
    out[w + i - 1] = (char)('0' + frac % 10);
    frac /= 10;
  }
  w += n;
  out[w] = 0;
  return w;
}

// Exponent form: the magnitude brought into [1, 10) by steps of ten, and its power of ten.
struct Scientific {
  b32 neg;
  long double ax;
  i32 e;
};
static Scientific scientific(f64 x) {
  Scientific s = {__builtin_signbit(x) != 0, 0, 0};
  s.ax = s.neg ? -(long double)x : (long double)x;
  // Zero keeps ax = 0 and e = 0; the second loop would never bring it up to 1.
  if (s.ax != 0) {
    while (s.ax >= 10) {
      s.ax *= 0.1L;
      s.e++;
    }
    while (s.ax < 1) {
      s.ax *= 10;
      s.e--;
    }
  }
  return s;
}

// Exponent form with d significant digits.
static u32 exponent_form(const Scientific& s, u32 d, char* out) {
  // d must be at least 1, as d - 1 is unsigned. With ax below 10 and d at most 17 the scaled value
  // stays near 10^17 or less, so fixed_form does not give up here.
  u32 w = 0;
  if (s.neg) out[w++] = '-';
  w += fixed_form(s.ax, d - 1, out + w);
  out[w++] = 'e';
  if (s.e < 0) out[w++] = '-';
  w += (u32)u64_to_decimal((u64)(s.e < 0 ? -s.e : s.e), out + w);
  out[w] = 0;
  return w;
}

// For values that are not finite. NaN is tested first, through its being unequal to itself;
// otherwise it would fail x > 0 and come out as -inf.
static u32 special_form(f64 x, char* out) {
  const char* s = x != x ? "nan" : (x > 0 ? "inf" : "-inf");
  u32 n = (u32)strlen(s);
  memcpy(out, s, n + 1);
  return n;
}

// Compares bits rather than values, so that -0 and 0 count as different and a lost sign is
// noticed.
static b32 reads_back_f32(const char* t, u32 n, f32 x) {
  QntToken tok{t, n};
  f64 v;
  if (!qnt_float_token(&tok, &v)) return 0;
  f32 y = qnt_to_f32(v);
  return memcmp(&x, &y, 4) == 0;
}

static b32 reads_back_f64(const char* t, u32 n, f64 x) {
  QntToken tok{t, n};
  f64 v;
  if (!qnt_float_token(&tok, &v)) return 0;
  return memcmp(&x, &v, 8) == 0;
}

// Whether a form reads back as value without writing it: the fixed form of ax with n decimals is
// the integer q = ax 10^n rounded as fixed_form rounds, over 10^n, times 10^e in the exponent
// form. With q below 2^53 and the power's exponent within 22, both are exact doubles and the
// parser's correctly rounded value of the text is that one division or product. known is 0 when
// the form is outside that range (the caller writes it and reads it back).
static b32 form_reads_back_f32(b32 neg, long double ax, u32 n, i32 e, f32 value, b32* known) {
  // Must stay the same expression as in fixed_form, or the q judged here would differ from the
  // digits written later. For 0.1f with n = 6, scaled is about 100000.5, q is 100000 and scale is
  // -6; 100000 / 10^6 narrows back to 0.1f, so six decimals are enough.
  long double scaled = ax * (long double)qnt_pow10[n] + 0.5L;
  const i32 scale = e - (i32)n;
  *known = scaled < 9007199254740992.0L && scale >= -22 && scale <= 22;
  if (!*known) return 0;
  const f64 q = (f64)(u64)scaled;
  // A negative scale divides by the positive power, because 10^-n has no exact double and
  // multiplying by it would round twice.
  const f64 v = scale < 0 ? q / qnt_pow10[-scale] : q * qnt_pow10[scale];
  // The sign goes on last, so a q of 0 from a negative value still gives -0.
  const f32 y = qnt_to_f32(neg ? -v : v);
  return memcmp(&y, &value, 4) == 0;
}

// Tries 6 to 9 decimals first, then 1 to 17 significant digits with an exponent, and returns the
// first text that reads back. 1e20f leaves the u64 range even at 6 decimals, so it takes the
// exponent form, where one digit suffices.
u32 qntext_write_f32(f32 value, char* out) {
  f64 x = value;
  // x - x is 0 for each finite value and NaN for an infinity, so this one line sends both NaN and
  // infinities away before the scaling loops.
  if (x != x || x - x != 0) return special_form(x, out);
  u32 n = 0;
  const b32 neg = __builtin_signbit(x) != 0;
  for (u32 dec = 6; dec <= 9; dec++) {
    b32 known = 0;
    if (form_reads_back_f32(neg, neg ? -(long double)x : (long double)x, dec, 0, value, &known))
      return fixed_form(x, dec, out);
    // A known mismatch is final, so the form is neither written nor parsed. Only the unknown cases
    // pay for the round trip through out.
    if (known) continue;
    n = fixed_form(x, dec, out);
    if (n && reads_back_f32(out, n, value)) return n;
  }
  const Scientific sci = scientific(x);
  for (u32 d = 1; d <= 17; d++) {
    b32 known = 0;
    if (form_reads_back_f32(sci.neg, sci.ax, d - 1, sci.e, value, &known)) return exponent_form(sci, d, out);
    if (known) continue;
    n = exponent_form(sci, d, out);
    if (reads_back_f32(out, n, value)) return n;
  }
  return n;
}

// Same search as for f32, but each candidate is written and parsed back. Six decimals come first,
// so 0.1 ends at once as 0.100000.
u32 qntext_write_f64(f64 value, char* out) {
  f64 x = value;
  if (x != x || x - x != 0) return special_form(x, out);
  u32 n = fixed_form(x, 6, out);
  if (n && reads_back_f64(out, n, value)) return n;
  f64 ax = x < 0 ? -x : x;
  // 1.8e19 lies just below 2^64, so the loop stops before fixed_form would run out of range. For
  // 1e300 it does not run at all and the exponent form takes over.
  for (u32 dec = 7; dec <= 17 && qnt_pow10[dec] * ax < 1.8e19; dec++) {
    n = fixed_form(x, dec, out);
    if (n && reads_back_f64(out, n, value)) return n;
  }
  // Seventeen significant digits always identify a double under correct rounding.
  const Scientific sci = scientific(x);
  for (u32 d = 1; d <= 17; d++) {
    n = exponent_form(sci, d, out);
    if (reads_back_f64(out, n, value)) return n;
  }
  return n;
}

struct QntWriter {
  StringBuilder* sb;
  i32 ok;
  const TypeDesc* type;  // the struct being written, for messages
};

static void indent(QntWriter* w, u32 depth) {
  for (u32 i = 0; i < depth; i++) sb_append(w->sb, "  ", 2);
}

// Text is copied byte for byte with no escaping, so the quote must be a character the text does
// not hold: double quotes by default, a backquote when the text has a double quote.
static void write_quoted(QntWriter* w, const char* text, u32 len, const char* field) {
  b32 dq = 0, bq = 0, nl = 0;
  for (u32 i = 0; i < len; i++) {
    dq |= text[i] == '"';
    bq |= text[i] == '`';
    nl |= text[i] == '\n' || text[i] == '\r';
  }
  if ((dq && bq) || nl) {
    // No quote could hold this text and read it back unchanged.
    QN_LOG_ERROR("lib", "qntext: text of %.% holds % and cannot be written so that it reads back; written empty",
                 w->type ? w->type->name : "?", field ? field : "?",
                 nl ? "a line break" : "both a double quote and a backquote");
    // Stays 0 for the rest of the document, while writing carries on; the empty quotes keep a
    // value in this place.
    w->ok = 0;
    sb_append(w->sb, "\"\"", 2);
    return;
  }
  char q = dq ? '`' : '"';
  sb_append_char(w->sb, q);
  sb_append(w->sb, text, len);
  sb_append_char(w->sb, q);
}

static void write_signed(StringBuilder* sb, i64 v) {
  char buf[32];
  u64 n = qn_format(buf, sizeof buf, "%", v);
  sb_append(sb, buf, (u32)n);
}

static void write_float32(StringBuilder* sb, f32 v) {
  char buf[QNTEXT_FLOAT_TEXT_MAX];
  u32 n = qntext_write_f32(v, buf);
  sb_append(sb, buf, n);
}

// Writes one bare value, with no name, indent or line end, so fields, union variants and array
// elements can share it. Numbers are copied out with memcpy, so p need not be aligned. A kind
// without a case writes nothing.
static void write_value(QntWriter* w, const FieldDesc* f, const u8* p) {
  StringBuilder* sb = w->sb;
  switch (f->kind) {
    case FIELD_U8: sb_append_u64(sb, *p); break;
    case FIELD_U16: { u16 v; memcpy(&v, p, 2); sb_append_u64(sb, v); break; }
    case FIELD_U32: { u32 v; memcpy(&v, p, 4); sb_append_u64(sb, v); break; }
    case FIELD_U64:
    case FIELD_ENTITY: { u64 v; memcpy(&v, p, 8); sb_append_u64(sb, v); break; }
    case FIELD_I8: { i8 v; memcpy(&v, p, 1); write_signed(sb, v); break; }
    case FIELD_I16: { i16 v; memcpy(&v, p, 2); write_signed(sb, v); break; }
    case FIELD_I32: { i32 v; memcpy(&v, p, 4); write_signed(sb, v); break; }
    case FIELD_I64: { i64 v; memcpy(&v, p, 8); write_signed(sb, v); break; }
    case FIELD_F32: { f32 v; memcpy(&v, p, 4); write_float32(sb, v); break; }
    case FIELD_F64: {
      f64 v;
      memcpy(&v, p, 8);
      char buf[QNTEXT_FLOAT_TEXT_MAX];
      u32 n = qntext_write_f64(v, buf);
      sb_append(sb, buf, n);
      break;
    }
    case FIELD_B32: { b32 v; memcpy(&v, p, 4); sb_append_cstr(sb, v ? "true" : "false"); break; }
    case FIELD_VEC2:
    case FIELD_VEC3:
    case FIELD_VEC4: {
      // Relies on the three vector kinds being consecutive in the enum: FIELD_VEC4 gives 2 + 2 = 4
      // components.
      u32 n = f->kind - FIELD_VEC2 + 2;
      for (u32 i = 0; i < n; i++) {
        if (i) sb_append_char(sb, ' ');
        f32 v;
        memcpy(&v, p + 4 * i, 4);
        write_float32(sb, v);
      }
      break;
    }
    case FIELD_STRING: {
      if (f->blob_string) {
        u32 len;
        const char* s = blob_string_get((const StringBlob*)p, &len);
        write_quoted(w, s, len, f->name);
      } else {
        const char* s;
        memcpy(&s, p, sizeof s);
        write_quoted(w, s ? s : "", s ? (u32)strlen(s) : 0, f->name);
      }
      break;
    }
    case FIELD_INLINE_STRING: {
      // The layout is a 4-byte length followed by the text, with one more byte held back. A
      // 32-byte field thus yields at most 27 characters, and a larger stored length is cut to
      // that.
      if (f->size < 5) break;
      u32 len;
      memcpy(&len, p, 4);
      if (len > f->size - 5) len = f->size - 5;
      write_quoted(w, (const char*)p + 4, len, f->name);
      break;
    }
    case FIELD_ENUM: {
      i32 v;
      memcpy(&v, p, 4);
      reflect_append_enum(sb, f->enum_desc, v);
      break;
    }
    case FIELD_ASSET_REF: {
      const BlobAssetRef* ref = (const BlobAssetRef*)p;
      u32 len;
      const char* s = blob_string_get(&ref->path, &len);
      write_quoted(w, s, len, f->name);
      sb_append_char(sb, ' ');
      // The path is followed by what it refers to: the described type's name, u8 for single bytes,
      // or else the raw element size and type hash.
      if (f->sub) {
        sb_append_cstr(sb, f->sub->name);
      } else if (ref->type_size == 1) {
        sb_append(sb, "u8", 2);
      } else {
        sb_append_u64(sb, ref->type_size);
        sb_append_char(sb, ' ');
        sb_append_u64(sb, ref->typehash);
      }
      break;
    }
    default: break;
  }
}

static void write_fields(QntWriter* w, const TypeDesc* type, const u8* data, u32 depth);

// Finds the bytes of a struct field: in place, through a 4-byte offset counted from the field
// itself, or through a native pointer. An offset of 0 means null.
static const u8* struct_target(const FieldDesc* f, const u8* p) {
  if (!f->is_pointer) return p;
  if (f->size == 4) {
    i32 rel;
    memcpy(&rel, p, 4);
    return rel ? p + rel : nullptr;
  }
  const u8* ptr;
  memcpy(&ptr, p, sizeof ptr);
  return ptr;
}

// Kept whole: one switch over the field kinds.
static void write_field(QntWriter* w, const TypeDesc* type, const FieldDesc* f, const u8* data, u32 depth,
                        i64 selected) {
  StringBuilder* sb = w->sb;
  const u8* p = data + f->offset;
  if (f->kind == FIELD_BLOB_HEADER || f->kind == FIELD_HANDLE || f->kind == FIELD_OPAQUE) return;
  if (f->kind == FIELD_UNION) {
    const UnionDesc* u = f->union_desc;
    if (!u || !u->count) return;
    const UnionVariant* v = nullptr;
    // The value of the closest enum field before the union in the same struct picks the variant by
    // index.
    if (selected >= 0 && selected < (i64)u->count) {
      v = &u->variants[selected];
    } else {
      // With no usable enum value, the first variant that is not opaque and fills the whole union
      // is taken, so that no bytes are left out; failing that, the first one.
      for (u32 i = 0; i < u->count && !v; i++)
        if (u->variants[i].size == f->size && u->variants[i].kind != FIELD_OPAQUE) v = &u->variants[i];
      if (!v) v = &u->variants[0];
    }
    indent(w, depth);
    sb_append_cstr(sb, v->name);
    if (v->kind == FIELD_STRUCT && v->sub) {
      sb_append_char(sb, '\n');
      write_fields(w, v->sub, p, depth + 1);
    } else {
      // A copy of the field's descriptor takes on the variant's kind, size and sub, so write_value
      // treats the union's bytes as an ordinary field of that type.
      FieldDesc vf = *f;
      vf.kind = v->kind;
      vf.size = v->size;
      vf.sub = v->sub;
      sb_append_char(sb, ' ');
      write_value(w, &vf, p);
      sb_append_char(sb, '\n');
    }
    return;
  }
  // Empty references and null struct pointers leave no line at all. This must be settled before
  // the name is written, and it also keeps a null from reaching write_fields.
  if (f->kind == FIELD_ASSET_REF && ((const BlobAssetRef*)p)->path.len == 0) return;
  if (f->kind == FIELD_STRUCT && f->is_pointer && !struct_target(f, p)) return;
  indent(w, depth);
  sb_append_cstr(sb, f->name);
  switch (f->kind) {
    case FIELD_STRUCT:
      sb_append_char(sb, '\n');
      if (f->sub) write_fields(w, f->sub, struct_target(f, p), depth + 1);
      return;
    case FIELD_ARRAY: {
      if (!f->sub) break;
      BlobPtr bp;
      memcpy(&bp, p, sizeof bp);
      u32 remainder = bp.type_size ? bp.size % bp.type_size : bp.size;
      QN_ASSERT_MSG(remainder == 0, "BlobPtr size not aligned to type_size. Total %, Type Size %, Remained %",
                    bp.size, bp.type_size, remainder);
      u32 count = bp.size ? bp.size / bp.type_size : 0;
      sb_append_char(sb, ' ');
      sb_append_u64(sb, count);
      if (count == 0) {
        sb_append_char(sb, '\n');
        return;
      }
      // The offset counts from the field's place in the data, so it is added to p and not to the
      // local copy bp.
      const u8* items = p + bp.offset;
      u32 kind = qnt_element_kind_of(f);
      FieldDesc ef = qnt_element_field(f, kind, bp.type_size);
      // Structs and asset references get lines of their own below the count; other elements follow
      // the count on the same line. Empty references are still written here, so the number of
      // elements matches the count.
      if (kind == FIELD_ASSET_REF || kind == FIELD_STRUCT) {
        sb_append_char(sb, '\n');
        for (u32 e = 0; e < count; e++) {
          if (e) sb_append_char(sb, '\n');
          const u8* item = items + (u64)e * bp.type_size;
          if (kind == FIELD_STRUCT) {
            write_fields(w, f->sub, item, depth + 1);
          } else {
            indent(w, depth + 1);
            write_value(w, &ef, item);
            sb_append_char(sb, '\n');
          }
        }
        return;
      }
      for (u32 e = 0; e < count; e++) {
        sb_append_char(sb, ' ');
        write_value(w, &ef, items + (u64)e * bp.type_size);
      }
      sb_append_char(sb, '\n');
      return;
    }
    case FIELD_FIXED_ARRAY: {
      if (!f->sub) break;
      u32 count = f->count;
      // A nonzero items_offset means the field starts with a 4-byte count of used elements, which
      // can lower the declared capacity but not raise it.
      if (f->items_offset) {
        u32 used;
        memcpy(&used, p, 4);
        if (used < count) count = used;
      }
      u32 kind = qnt_element_kind_of(f);
      u32 size = qnt_element_size_of(f, kind);
      // Keeps the elements inside the field: with size 36, items_offset 4, 4-byte elements and a
      // count of 10, 44 exceeds 36 and the count becomes 8. The u64 cast stops the product from
      // wrapping.
      if (size && f->items_offset + (u64)count * size > f->size) count = (f->size - f->items_offset) / size;
      const u8* items = p + f->items_offset;
      sb_append_char(sb, ' ');
      sb_append_u64(sb, count);
      if (kind == FIELD_STRUCT) {
        sb_append_char(sb, '\n');
        for (u32 e = 0; e < count; e++) {
          if (e) sb_append_char(sb, '\n');
          write_fields(w, f->sub, items + (u64)e * size, depth + 1);
        }
        return;
      }
      FieldDesc ef = qnt_element_field(f, kind, size);
      for (u32 e = 0; e < count; e++) {
        sb_append_char(sb, ' ');
        write_value(w, &ef, items + (u64)e * size);
      }
      sb_append_char(sb, '\n');
      return;
    }
    default: break;
  }
  sb_append_char(sb, ' ');
  // write_quoted names this struct in its error message; the old value is put back for the caller.
  const TypeDesc* saved = w->type;
  w->type = type;
  write_value(w, f, p);
  w->type = saved;
  sb_append_char(sb, '\n');
}

static void write_fields(QntWriter* w, const TypeDesc* type, const u8* data, u32 depth) {
  // Local to this call, so a nested struct neither sees nor changes the choice of its parent; -1
  // means no enum has come yet.
  i64 selected = -1;
  for (u32 i = 0; i < type->field_count; i++) {
    const FieldDesc* f = &type->fields[i];
    // Read before the not_serialized test, so an enum that is itself left out of the text still
    // selects the variant of a later union.
    if (f->kind == FIELD_ENUM) {
      i32 v;
      memcpy(&v, data + f->offset, 4);
      selected = v;
    }
    if (f->not_serialized) continue;
    write_field(w, type, f, data, depth, selected);
  }
}

i32 qntext_write(StringBuilder* sb, const TypeDesc* type, const void* data, u32 version) {
  QntWriter w{sb, 1, type};
  sb_append(sb, "type ", 5);
  sb_append_cstr(sb, type->name);
  sb_append_char(sb, '\n');
  sb_append(sb, "version ", 8);
  sb_append_u64(sb, version);
  sb_append_char(sb, '\n');
  sb_append(sb, "---\n", 4);
  write_fields(&w, type, (const u8*)data, 0);
  // The document is complete even when this is 0; only the texts that could not be quoted are
  // empty.
  return w.ok;
}

