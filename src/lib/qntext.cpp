// .qnt reader and text-to-blob conversion.
#include "lib/qntext.h"
#include "lib/qntext_internal.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>

#include "lib/blob_asset.h"
#include "lib/format.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "lib/log.h"

// Fills a struct from line-based text by walking its type description. qntext_read skips to the
// separator line, then read_fields matches the first word of each line against the struct's fields
// and read_value stores the rest, recursing for nested structs and arrays. Indentation carries no
// meaning: a level ends at a line whose name it cannot take, and that line stays unread for the
// level above. All levels share one QntReader, which holds the position, the error flags and the
// optional blob builder. qntext_to_blob runs the same reader over builder memory and copies the
// finished blob out.
const f64 qnt_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

static inline b32 is_blank(char c) { return c == ' ' || c == '\t'; }

// ---- lines and tokens ---------------------------------------------------------------------

struct QntLine {
  const char* p;
  u32 len;
  u32 number;
  u32 next;  // text position after the line's '\n'
};

// Walks the values of one line; it starts after the field name and moves on with each token taken.
struct QntCursor {
  const char* p;
  u32 len;
  u32 i;
};

struct QntReader {
  const char* text;
  u32 len;
  u32 pos;
  u32 line;  // number of the line that starts at pos
  BlobBuilder* builder;
  // Makes qntext_read report failure at the end, while reading goes on unless stop is set too.
  i32 error;
  i32 stop;  // a hard failure: every level ends at once
  u32 depth;
};

// The structs enclosing the one being read, innermost first. The links live on the stack of
// read_value, so a chain is valid only during the call that built it.
struct QntChain {
  const TypeDesc* type;
  const QntChain* parent;
};

// Finds the line at pos without copying it and drops a '\r' before the '\n'. A last line with no
// '\n' gets next == len, so the following call returns 0. The line number is left to the caller.
static b32 line_at(const char* text, u32 len, u32 pos, QntLine* out) {
  if (pos >= len) return 0;
  u32 end = pos;
  while (end < len && text[end] != '\n') end++;
  u32 next = end < len ? end + 1 : end;
  u32 n = end - pos;
  if (n && text[pos + n - 1] == '\r') n--;
  out->p = text + pos;
  out->len = n;
  out->next = next;
  return 1;
}

static b32 line_blank(const QntLine* l) {
  for (u32 i = 0; i < l->len; i++)
    if (!is_blank(l->p[i])) return 0;
  return 1;
}

// The next non-blank line, left unread; blank lines before it are consumed.
static b32 peek_line(QntReader* r, QntLine* out) {
  if (r->stop) return 0;
  while (line_at(r->text, r->len, r->pos, out)) {
    out->number = r->line;
    if (!line_blank(out)) return 1;
    r->pos = out->next;
    r->line++;
  }
  return 0;
}

static void consume_line(QntReader* r, const QntLine* l) {
  // Reading only moves on here and over blank lines. A level that returns without consuming its
  // peeked line hands that line to its caller.
  r->pos = l->next;
  r->line = l->number + 1;
}

// The name ends at the first blank; rest keeps the whole line and continues just behind the name.
static void split_line(const QntLine* l, QntToken* name, QntCursor* rest) {
  u32 i = 0;
  while (i < l->len && is_blank(l->p[i])) i++;
  u32 s = i;
  while (i < l->len && !is_blank(l->p[i])) i++;
  name->p = l->p + s;
  name->len = i - s;
  rest->p = l->p;
  rest->len = l->len;
  rest->i = i;
}

static b32 next_token(QntCursor* c, QntToken* out) {
  while (c->i < c->len && is_blank(c->p[c->i])) c->i++;
  if (c->i >= c->len) return 0;
  char q = c->p[c->i];
  if (q == '"' || q == '`') {
    // A quoted token ends only at the quote that opened it, so backticks can enclose text with
    // double quotes. There are no escapes. A missing closing quote takes the rest of the line, and
    // an empty pair gives a token of length 0, which still counts as a token.
    u32 s = ++c->i;
    while (c->i < c->len && c->p[c->i] != q) c->i++;
    out->p = c->p + s;
    out->len = c->i - s;
    if (c->i < c->len) c->i++;  // the closing quote
    return 1;
  }
  u32 s = c->i;
  while (c->i < c->len && !is_blank(c->p[c->i])) c->i++;
  out->p = c->p + s;
  out->len = c->i - s;
  return 1;
}

static b32 token_is(const QntToken* t, const char* s) {
  u32 n = (u32)strlen(s);
  return t->len == n && memcmp(t->p, s, n) == 0;
}

// ---- numbers ------------------------------------------------------------------------------

// Leading digits, wrapping (only the low bits of the field's width are kept).
static u64 parse_leading_digits(const char* p, u32 len) {
  u64 v = 0;
  for (u32 i = 0; i < len && is_digit(p[i]); i++) v = v * 10 + (u64)(p[i] - '0');
  return v;
}

// Skips whatever is not a digit, so 1,000 reads as 1000 where parse_leading_digits stops at 1.
static u64 parse_all_digits(const char* p, u32 len) {
  u64 v = 0;
  for (u32 i = 0; i < len; i++)
    if (is_digit(p[i])) v = v * 10 + (u64)(p[i] - '0');
  return v;
}

static u64 parse_signed_small(const QntToken* t) {
  u32 i = 0;
  b32 neg = 0;
  if (i < t->len && (t->p[i] == '+' || t->p[i] == '-')) neg = t->p[i++] == '-';
  u64 v = parse_leading_digits(t->p + i, t->len - i);
  // Negation wraps in 64 bits, so the low bytes are the two's complement value at any width: -5
  // ends in 0xFB, which is -5 in an i8.
  return neg ? (u64)0 - v : v;
}

static u64 parse_signed_all(const QntToken* t) {
  u32 i = 0;
  b32 neg = 0;
  if (i < t->len && (t->p[i] == '+' || t->p[i] == '-')) neg = t->p[i++] == '-';
  u64 v = parse_all_digits(t->p + i, t->len - i);
  return neg ? (u64)0 - v : v;
}

// The general number parser rounds once per power-of-ten step, which leaves some f64 values
// with no text that reads back exactly; stored documents must give back what was saved, so
// float fields take the longest prefix that parser accepts and convert it correctly rounded.
f64 qntext_parse_float(const char* p, u32 len) {
  u32 i = 0;
  while (i < len && (p[i] == ' ' || (p[i] >= 9 && p[i] <= 13))) i++;
  u32 start = i;
  if (i < len && (p[i] == '+' || p[i] == '-')) i++;
  u32 digits = 0;
  while (i < len && is_digit(p[i])) i++, digits++;
  if (i < len && p[i] == '.') {
    i++;
    while (i < len && is_digit(p[i])) i++, digits++;
  }
  // With no digits the whole input goes to the general parser, which decides what it means.
  if (digits == 0) return parse_f64(p, len);
  if (i < len && (p[i] == 'e' || p[i] == 'E')) {
    u32 j = i + 1;
    if (j < len && (p[j] == '+' || p[j] == '-')) j++;
    // An exponent counts only if a digit follows, so 2em is read as 2.
    if (j < len && is_digit(p[j])) {
      while (j < len && is_digit(p[j])) j++;
      i = j;
    }
  }
  // An integer below 2^53 times or over a power of ten up to 10^22 (both exact doubles) is one
  // correctly rounded operation: the value the correctly rounded conversion below gives.
  {
    // The digits become one integer m and the point becomes a power of ten: 1.25 gives m = 125 and
    // scale = -2, so 125 / 100. With an exponent, 1.5e3 gives m = 15 and scale = -1 + 3 = 2, so 15
    // * 100.
    u32 j = start;
    b32 neg = 0;
    if (p[j] == '+' || p[j] == '-') neg = p[j++] == '-';
    u64 m = 0;
    u32 significant = 0;
    i32 scale = 0;
    b32 exact = 1, point = 0;
    for (; j < i && exact; j++) {
      if (p[j] == '.') {
        point = 1;
        continue;
      }
      if (!is_digit(p[j])) break;
      // Leading zeros do not count as significant. The 20th significant digit could overflow m, so
      // it ends the short path.
      if ((m || p[j] != '0') && ++significant > 19) exact = 0;  // m stays below 10^19
      m = m * 10 + (u64)(p[j] - '0');
      scale -= point;
    }
    if (exact && j < i) {  // the exponent: e or E, a sign, digits
      j++;
      b32 minus = 0;
      if (p[j] == '+' || p[j] == '-') minus = p[j++] == '-';
      i32 e = 0;
      // The cap keeps e from overflowing. If digits remain after it, j stops short of i and the
      // short path is given up.
      for (; j < i && e < 1000; j++) e = e * 10 + (p[j] - '0');
      exact = j == i;
      scale += minus ? -e : e;
    }
    if (exact && m <= (1ull << 53) && scale >= -22 && scale <= 22) {
      f64 v = scale < 0 ? (f64)m / qnt_pow10[-scale] : (f64)m * qnt_pow10[scale];
      // The sign is applied last, so -0 keeps its negative zero.
      return neg ? -v : v;
    }
  }
  char buf[128];
  u32 n = i - start;
  // strtod_l needs a terminated copy, so the number and its terminator must fit in buf.
  if (n >= sizeof buf) return parse_f64(p, len);
  memcpy(buf, p + start, n);
  buf[n] = 0;
  // The C locale fixes the decimal separator to a point, whatever locale the process has set. It
  // is made once and kept for the life of the process.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  if (!c_locale) return parse_f64(p, len);
  return strtod_l(buf, nullptr, c_locale);
}

b32 qnt_float_token(const QntToken* t, f64* out) {
  u32 i = 0;
  if (i < t->len && (t->p[i] == '+' || t->p[i] == '-')) i++;
  // Only a digit or a point may follow the sign. Words such as nan or inf are refused, and the
  // field then keeps the value it had.
  if (i >= t->len || !(is_digit(t->p[i]) || t->p[i] == '.')) return 0;
  *out = qntext_parse_float(t->p, t->len);
  return 1;
}

f32 qnt_to_f32(f64 v) {
  // Out-of-range magnitudes become infinities as IEEE conversion makes them.
  if (v > 3.4028234663852886e38) return __builtin_inff();
  if (v < -3.4028234663852886e38) return -__builtin_inff();
  // NaN fails both comparisons above and is converted here as NaN.
  return (f32)v;
}

// Keeps the low bytes of v, so 300 stored in one byte becomes 44. memcpy makes any alignment of p
// acceptable; other sizes store nothing.
static void store_uint(void* p, u32 size, u64 v) {
  switch (size) {
    case 1: { u8 x = (u8)v; memcpy(p, &x, 1); break; }
    case 2: { u16 x = (u16)v; memcpy(p, &x, 2); break; }
    case 4: { u32 x = (u32)v; memcpy(p, &x, 4); break; }
    case 8: memcpy(p, &v, 8); break;
    default: break;
  }
}

// Gives 0 for kinds with no fixed width here, which lets them pass the size test in parse_value;
// strings and asset references have tests of their own there.
static u32 kind_width(u32 kind) {
  switch (kind) {
    case FIELD_U8: case FIELD_I8: return 1;
    case FIELD_U16: case FIELD_I16: return 2;
    case FIELD_U32: case FIELD_I32: case FIELD_F32: case FIELD_B32: case FIELD_ENUM: return 4;
    case FIELD_U64: case FIELD_I64: case FIELD_F64: case FIELD_ENTITY: return 8;
    case FIELD_VEC2: return 8;
    case FIELD_VEC3: return 12;
    case FIELD_VEC4: return 16;
    default: return 0;
  }
}

// ---- blob allocations ---------------------------------------------------------------------

// Refuses (and stops the read) before an allocation could exhaust the scratch arena: text
// from outside may ask for any array size.
static b32 reader_room(QntReader* r, u64 size, const char* field) {
  if (r->stop) return 0;
  u64 need = blob_builder_worst_case(r->builder, size);
  if (size > 0x7FFFFFFFull || need > arena_remaining(r->builder->arena)) {
    QN_LOG_ERROR("lib", "qntext: line %: '%' needs % bytes, more than the blob's scratch arena holds", r->line - 1,
                 field, size);
    r->error = 1;
    // peek_line returns nothing from now on, so every open level runs out of lines and unwinds.
    r->stop = 1;
    return 0;
  }
  return 1;
}

// A null result means that the read has been stopped, so callers just return.
static void* reader_alloc(QntReader* r, u64 size, u32 align, u32* at, const char* field) {
  if (!reader_room(r, size, field)) return nullptr;
  if (align > BLOB_BLOCK_ALIGN) align = BLOB_BLOCK_ALIGN;
  if (align == 0) align = 1;
  return blob_builder_alloc(r->builder, (u32)size, align, at);
}

static void reader_string(QntReader* r, StringBlob* field, const QntToken* t, const char* name) {
  if (reader_room(r, (u64)t->len + 4, name)) blob_builder_string(r->builder, field, t->p, t->len);
}

// ---- reading ------------------------------------------------------------------------------

static b32 field_matches(const FieldDesc* f, const QntToken* name) {
  if (f->kind == FIELD_BLOB_HEADER || f->kind == FIELD_HANDLE || f->kind == FIELD_OPAQUE) return 0;
  // A union is addressed by the name of one of its variants, never by its own field name.
  if (f->kind == FIELD_UNION && f->union_desc) {
    for (u32 v = 0; v < f->union_desc->count; v++)
      if (token_is(name, f->union_desc->variants[v].name)) return 1;
    return 0;
  }
  return f->name && token_is(name, f->name);
}

static i32 find_field(const TypeDesc* type, const QntToken* name, u32 from, u32 to) {
  for (u32 k = from; k < to && k < type->field_count; k++)
    if (field_matches(&type->fields[k], name)) return (i32)k;
  return -1;
}

// Only warns; the stored value stays as it was read.
static void check_range(const QntReader* r, const TypeDesc* type, const FieldDesc* f, const u8* p, u32 line) {
  const FieldRange* range = f->range;
  if (!range || !(range->flags & (FIELD_RANGE_MIN | FIELD_RANGE_MAX))) return;
  (void)r;
  f64 values[64];
  u32 n = 0;
  // This relies on the enum order, with the plain number kinds up to FIELD_F64.
  if (f->kind <= FIELD_F64) {
    if (!reflect_read_number(f->kind, p, &values[0])) return;
    n = 1;
  } else if ((f->kind == FIELD_STRUCT && !f->is_pointer) || (f->kind >= FIELD_VEC2 && f->kind <= FIELD_VEC4)) {
    // A struct with a range is taken as a row of f32 components, one per field. The count is cut
    // to what the field holds and to the size of values.
    n = (f->sub && f->sub->field_count) ? f->sub->field_count : f->size / 4;
    if (n * 4 > f->size) n = f->size / 4;
    if (n > 64) n = 64;
    for (u32 i = 0; i < n; i++) {
      f32 c;
      memcpy(&c, p + 4 * i, 4);
      values[i] = c;
    }
  }
  for (u32 i = 0; i < n; i++) {
    f64 v = values[i];
    // v != v catches NaN, which would pass both limit tests. The first value found outside ends
    // the check, so a field gives at most one warning.
    b32 out = v != v || ((range->flags & FIELD_RANGE_MIN) && v < range->min) ||
              ((range->flags & FIELD_RANGE_MAX) && v > range->max);
    if (!out) continue;
    char num[64];
    u64 len = format_f64(v, num, 6, 0);
    num[len] = 0;
    char text[128];
    field_range_text(range, text, sizeof text);
    QN_LOG_WARN("lib", "qntext: line %: %.% = % is outside %: kept as written, consumers clamp it", line, type->name,
                f->name, (const char*)num, (const char*)text);
    return;
  }
}

// One value of a plain kind from the line's remaining tokens.
// Kept whole: one switch over the plain field kinds.
static void parse_value(QntReader* r, const FieldDesc* f, u8* p, QntCursor* c) {
  // A missing or unusable token mostly leaves the destination alone, and read_fields has zeroed it
  // beforehand.
  QntToken t{};
  // A descriptor whose size cannot hold its kind is left alone.
  if (kind_width(f->kind) > f->size) return;
  if (f->kind == FIELD_ASSET_REF && f->size < sizeof(BlobAssetRef)) return;
  if (f->kind == FIELD_STRING && f->size < sizeof(StringBlob)) return;
  switch (f->kind) {
    case FIELD_U8:
    case FIELD_U16:
    case FIELD_U32:
      if (next_token(c, &t)) store_uint(p, kind_width(f->kind), parse_leading_digits(t.p, t.len));
      break;
    case FIELD_U64:
    case FIELD_ENTITY:
      if (next_token(c, &t)) store_uint(p, 8, parse_all_digits(t.p, t.len));
      break;
    case FIELD_I8:
    case FIELD_I16:
    case FIELD_I32:
      if (next_token(c, &t)) store_uint(p, kind_width(f->kind), parse_signed_small(&t));
      break;
    case FIELD_I64:
      if (next_token(c, &t)) store_uint(p, 8, parse_signed_all(&t));
      break;
    case FIELD_F32: {
      f64 v;
      if (next_token(c, &t) && qnt_float_token(&t, &v)) {
        f32 x = qnt_to_f32(v);
        memcpy(p, &x, 4);
      }
      break;
    }
    case FIELD_F64: {
      f64 v;
      if (next_token(c, &t) && qnt_float_token(&t, &v)) memcpy(p, &v, 8);
      break;
    }
    case FIELD_B32: {
      if (next_token(c, &t)) {
        // Only the word true gives 1; any other token, 1 included, gives 0.
        b32 v = token_is(&t, "true") ? 1 : 0;
        memcpy(p, &v, 4);
      }
      break;
    }
    case FIELD_VEC2:
    case FIELD_VEC3:
    case FIELD_VEC4: {
      // Relies on the three vector kinds being consecutive. A component with a bad token is
      // skipped but uses up that token, and components missing at the end of the line stay as they
      // were.
      u32 n = f->kind - FIELD_VEC2 + 2;
      for (u32 i = 0; i < n; i++) {
        f64 v;
        if (!next_token(c, &t)) break;
        if (qnt_float_token(&t, &v)) {
          f32 x = qnt_to_f32(v);
          memcpy(p + 4 * i, &x, 4);
        }
      }
      break;
    }
    case FIELD_STRING:
      if (next_token(c, &t) && r->builder && f->blob_string) reader_string(r, (StringBlob*)p, &t, f->name);
      break;
    case FIELD_INLINE_STRING: {
      if (f->size < 5 || !next_token(c, &t)) break;
      // The layout is a 4-byte length, the characters and a terminator, hence the 5 bytes of
      // overhead. A 16-byte field takes up to 11 characters and longer text is cut.
      u32 n = t.len < f->size - 5 ? t.len : f->size - 5;
      memcpy(p, &n, 4);
      memcpy(p + 4, t.p, n);
      p[4 + n] = 0;
      break;
    }
    case FIELD_ENUM: {
      if (!next_token(c, &t)) break;
      if (f->enum_desc) {
        for (u32 i = 0; i < f->enum_desc->count; i++) {
          if (token_is(&t, f->enum_desc->values[i].name)) {
            i32 v = (i32)f->enum_desc->values[i].value;
            memcpy(p, &v, 4);
            return;
          }
        }
      }
      // Names are tried first, then a number, so a value without a name can still be written. An
      // unknown word stores nothing.
      u32 i = (t.len && (t.p[0] == '+' || t.p[0] == '-')) ? 1 : 0;
      if (i < t.len && is_digit(t.p[i])) store_uint(p, 4, parse_signed_small(&t));
      break;
    }
    case FIELD_ASSET_REF: {
      BlobAssetRef ref;
      memcpy(&ref, p, sizeof ref);
      if (!next_token(c, &t)) break;
      if (r->builder) reader_string(r, (StringBlob*)p, &t, f->name);
      memcpy(&ref.path, p, sizeof ref.path);
      // The path may be followed by a type, either as a word or as a numeric size and hash. With a
      // word, the field's own type description takes precedence over what the word says.
      if (next_token(c, &t) && t.len) {
        char ch = t.p[0];
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_') {
          if (f->sub) {
            ref.type_size = f->sub->size;
            ref.typehash = fnv1a32(f->sub->name);
          } else if (token_is(&t, "u8")) {
            ref.type_size = 1;
            ref.typehash = fnv1a32("u8");
          } else {
            ref.type_size = 0;
            ref.typehash = 0;
          }
        } else {
          ref.type_size = (u32)parse_leading_digits(t.p, t.len);
          QntToken h{};
          if (next_token(c, &h)) ref.typehash = (u32)parse_leading_digits(h.p, h.len);
        }
      }
      // Only the size and the hash are written back; the path stays as the builder stored it in
      // place.
      memcpy(p + offsetof(BlobAssetRef, type_size), &ref.type_size, 4);
      memcpy(p + offsetof(BlobAssetRef, typehash), &ref.typehash, 4);
      break;
    }
    default: break;  // mat4 and anything else: the line is accepted, the value ignored
  }
}

static void read_fields(QntReader* r, const TypeDesc* type, u8* data, const QntChain* chain, b32 element_mode);

// Tells whether any enclosing struct has a field of this name, wherever it stands in that struct.
static b32 chain_has(const QntChain* chain, const QntToken* name) {
  for (const QntChain* c = chain; c; c = c->parent)
    if (find_field(c->type, name, 0, c->type->field_count) >= 0) return 1;
  return 0;
}

u32 qnt_element_kind_of(const FieldDesc* f) {
  // FIELD_OPAQUE here means that the descriptor names no element kind, so the kind is derived from
  // the element type.
  return f->element_kind == FIELD_OPAQUE ? field_kind_of_primitive(f->sub) : f->element_kind;
}

u32 qnt_element_size_of(const FieldDesc* f, u32 kind) {
  if (kind == FIELD_ASSET_REF) return (u32)sizeof(BlobAssetRef);
  if (kind == FIELD_STRING) return (u32)sizeof(StringBlob);
  return f->sub->size;
}

// A field descriptor standing for one array element.
FieldDesc qnt_element_field(const FieldDesc* f, u32 kind, u32 size) {
  FieldDesc e = *f;
  e.kind = kind;
  e.offset = 0;
  e.size = size;
  e.range = nullptr;
  e.blob_string = 1;  // string elements inside blobs are StringBlobs
  // BlobAssetRef is the type of the element and not of the asset it refers to. Kept as sub, it
  // would make parse_value store the size and hash of BlobAssetRef itself.
  if (kind == FIELD_ASSET_REF && f->sub && strcmp(f->sub->name, "BlobAssetRef") == 0) e.sub = nullptr;
  return e;
}

static void read_elements(QntReader* r, const FieldDesc* f, u8* items, u32 count, u32 kind, u32 size,
                          const QntChain* chain, QntCursor* rest, b32 refs_on_lines) {
  if (kind == FIELD_STRUCT) {
    // Every element but the last is read in element mode, where a repeated first field starts the
    // next one. The last is read as an ordinary struct, so an element beyond the count fails as a
    // field out of order, unless an enclosing struct has a field of that name.
    for (u32 e = 0; e < count && !r->stop; e++) read_fields(r, f->sub, items + (u64)e * size, chain, e + 1 < count);
    return;
  }
  FieldDesc ef = qnt_element_field(f, kind, size);
  if (refs_on_lines) {
    for (u32 e = 0; e < count; e++) {
      QntLine l;
      if (!peek_line(r, &l)) break;
      // Each reference has a line of its own with no field name, so the cursor starts at 0. Other
      // plain elements all come from the rest of the array's line.
      consume_line(r, &l);
      QntCursor c{l.p, l.len, 0};
      parse_value(r, &ef, items + (u64)e * size, &c);
    }
    return;
  }
  for (u32 e = 0; e < count && !r->stop; e++) parse_value(r, &ef, items + (u64)e * size, rest);
}

static u32 count_token(QntCursor* rest) {
  QntToken t{};
  if (!next_token(rest, &t)) return 0;
  return (u32)parse_leading_digits(t.p, t.len);
}

static void read_value(QntReader* r, const TypeDesc* type, u8* data, const FieldDesc* f, const QntToken* name,
                       QntCursor* rest, const QntChain* chain, u32 line) {
  u8* p = data + f->offset;
  // Adds this struct to the chain, so that nested levels recognise the names of its fields as the
  // end of their own.
  QntChain inner{type, chain};
  switch (f->kind) {
    case FIELD_STRUCT: {
      if (!f->sub) return;
      if (r->depth >= QNTEXT_MAX_DEPTH) {
        QN_LOG_ERROR("lib", "qntext: line %: '%' nests deeper than % levels", line, f->name, QNTEXT_MAX_DEPTH);
        r->error = 1;
        r->stop = 1;
        return;
      }
      r->depth++;
      if (f->is_pointer) {
        if (r->builder) {
          u32 at = 0;
          u8* mem = (u8*)reader_alloc(r, f->sub->size ? f->sub->size : 1, f->sub->align, &at, f->name);
          if (mem) {
            blob_builder_link(r->builder, p, at);
            read_fields(r, f->sub, mem, &inner, 0);
            // Stamped after the fields are read, since the size spans everything the builder has
            // added from at onwards. mem is still used here after nested allocations, so builder
            // blocks must not move.
            if (f->sub->size >= sizeof(BlobAssetHeader) && f->sub->field_count &&
                f->sub->fields[0].kind == FIELD_BLOB_HEADER)
              blob_header_stamp(mem, f->sub, r->builder->logical_size - at);
          }
        } else {
          // A machine pointer cannot be filled from text; its lines are read and dropped so
          // that they do not end the enclosing level.
          Arena* scratch = tctx_scratch_for(nullptr);
          TempScope scope = temp_begin(scratch);
          if (arena_remaining(scratch) >= (u64)f->sub->size + 64) {
            u8* tmp = (u8*)arena_push(scratch, f->sub->size ? f->sub->size : 1, 16, 1);
            read_fields(r, f->sub, tmp, &inner, 0);
          }
          temp_end(scope);
        }
      } else {
        read_fields(r, f->sub, p, &inner, 0);
        check_range(r, type, f, p, line);
      }
      r->depth--;
      return;
    }
    case FIELD_FIXED_ARRAY: {
      if (!f->sub) return;
      u32 count = count_token(rest);
      // A count above the capacity is cut and the surplus values are ignored. With a smaller count
      // the remaining elements stay zero.
      if (count > f->count) count = f->count;
      u32 kind = qnt_element_kind_of(f);
      u32 size = qnt_element_size_of(f, kind);
      // Never past the field, whatever the descriptor says.
      if (size && f->items_offset + (u64)count * size > f->size) count = (f->size - f->items_offset) / size;
      // A nonzero items_offset means that the array keeps its element count in front of the items.
      if (f->items_offset) memcpy(p, &count, 4);
      read_elements(r, f, p + f->items_offset, count, kind, size, &inner, rest, 0);
      return;
    }
    case FIELD_ARRAY: {
      if (!f->sub || !f->blob_array) return;
      u32 count = count_token(rest);
      if (count == 0 || !r->builder) return;
      u32 kind = qnt_element_kind_of(f);
      u32 size = qnt_element_size_of(f, kind);
      // The product is taken in 64 bits: 2^30 elements of 8 bytes would wrap to 0 in 32.
      // reader_room refuses totals above 0x7FFFFFFF, so the later cast to u32 loses nothing.
      u64 total = (u64)count * size;
      u32 at = 0;
      u8* items = (u8*)reader_alloc(r, total, kind == FIELD_ASSET_REF ? 8 : f->sub->align, &at, f->name);
      if (!items) return;
      BlobPtr bp{0, (u32)total, size, fnv1a32(kind == FIELD_ASSET_REF ? "BlobAssetRef" : f->sub->name)};
      // This copy covers the whole descriptor, so it comes before the link and cannot overwrite
      // it.
      memcpy(p, &bp, sizeof bp);
      blob_builder_link(r->builder, p, at);
      read_elements(r, f, items, count, kind, size, &inner, rest, kind == FIELD_ASSET_REF);
      return;
    }
    case FIELD_UNION: {
      if (!f->union_desc) return;
      for (u32 v = 0; v < f->union_desc->count; v++) {
        const UnionVariant* var = &f->union_desc->variants[v];
        if (!token_is(name, var->name)) continue;
        if (var->kind == FIELD_STRUCT) {
          // A variant larger than the union's storage is not read, as it would write past the
          // field.
          if (var->sub && var->sub->size <= f->size) {
            r->depth++;
            if (r->depth <= QNTEXT_MAX_DEPTH) read_fields(r, var->sub, p, &inner, 0);
            r->depth--;
          }
        } else {
          // A copy of the union's descriptor, narrowed to the chosen variant, lets parse_value
          // handle it like an ordinary field.
          FieldDesc vf = *f;
          vf.kind = var->kind;
          vf.size = var->size <= f->size ? var->size : f->size;
          vf.offset = 0;
          vf.sub = var->sub;
          if (kind_width(vf.kind) <= vf.size) parse_value(r, &vf, p, rest);
        }
        return;
      }
      return;
    }
    default:
      parse_value(r, f, p, rest);
      check_range(r, type, f, p, line);
      return;
  }
}

static void read_fields(QntReader* r, const TypeDesc* type, u8* data, const QntChain* chain, b32 element_mode) {
  // Omitted fields read as zero because of this.
  memset(data, 0, type->size);
  u32 i = 0;
  QntLine line;
  while (peek_line(r, &line)) {
    QntToken name;
    QntCursor rest;
    split_line(&line, &name, &rest);
    i32 k = find_field(type, &name, i, type->field_count);
    if (k >= 0) {
      consume_line(r, &line);
      read_value(r, type, data, &type->fields[k], &name, &rest, chain, line.number);
      // The search for the next name starts behind this field, which enforces declaration order
      // and lets each field appear only once per struct.
      i = (u32)k + 1;
      // Ending right after the last field lets the next element leave out its leading fields: with
      // fields a and b, the lines b 2 and b 4 make two elements.
      if (element_mode && i == type->field_count) return;
      continue;
    }
    if (element_mode) {
      i32 first = find_field(type, &name, 0, type->field_count);
      // The first readable field of the struct starts the next element.
      if (first >= 0) {
        i32 first_readable = -1;
        for (u32 j = 0; j < type->field_count && first_readable < 0; j++) {
          const FieldDesc* f = &type->fields[j];
          if (f->kind != FIELD_BLOB_HEADER && f->kind != FIELD_HANDLE && f->kind != FIELD_OPAQUE)
            first_readable = (i32)j;
        }
        if (first == first_readable) return;
      }
    }
    // Tested before the order error, so a name found both here and in an enclosing struct ends
    // this level quietly.
    if (chain_has(chain, &name)) return;
    if (find_field(type, &name, 0, i) >= 0) {
      char n[128];
      u32 len = name.len < sizeof n - 1 ? name.len : (u32)sizeof n - 1;
      memcpy(n, name.p, len);
      n[len] = 0;
      QN_LOG_ERROR("lib",
                   "qntext: field '%' in struct '%' is out of declaration order — .qnt field order must match the "
                   "struct definition (fields may be omitted, but present fields must stay in declared order).",
                   (const char*)n, type->name);
      r->error = 1;
    }
    // A name unknown to all open structs ends them one after the other up to the root. The rest of
    // the text is then not read, and this alone is no error.
    return;
  }
}

// Returns 1 on success. The builder may be null; strings, blob arrays and pointed-to structs are
// then not stored.
i32 qntext_read(String text, const TypeDesc* type, void* data, u32* version, BlobBuilder* builder) {
  if (version) *version = 0;
  if (!type || !data) return 0;
  // read_fields clears the struct as well, but a text without a separator returns before reaching
  // it.
  memset(data, 0, type->size);
  QntReader r{};
  r.text = text.value;
  r.len = text.value ? text.len : 0;
  r.line = 1;
  r.builder = builder;
  b32 separated = 0;
  QntLine l;
  while (line_at(r.text, r.len, r.pos, &l)) {
    l.number = r.line;
    consume_line(&r, &l);
    // Only the first three characters count, and they must start the line. Lines above it other
    // than version are ignored, and the last version line wins.
    if (l.len >= 3 && memcmp(l.p, "---", 3) == 0) {
      separated = 1;
      break;
    }
    QntToken key;
    QntCursor rest;
    split_line(&l, &key, &rest);
    if (key.len == 0 || !token_is(&key, "version")) continue;
    while (rest.i < rest.len && is_blank(rest.p[rest.i])) rest.i++;
    if (version) *version = (u32)parse_leading_digits(rest.p + rest.i, rest.len - rest.i);
  }
  if (!separated) {
    // Drops a version that was already picked up, so a failed read without a separator reports 0.
    if (version) *version = 0;
    return 0;
  }
  read_fields(&r, type, (u8*)data, nullptr, 0);
  return r.error ? 0 : 1;
}

// ---- text to blob -------------------------------------------------------------------------

void* qntext_to_blob(const String* text, const TypeDesc* root, u32* out_size, Allocator* allocator) {
  if (out_size) *out_size = 0;
  if (!text || !root || !allocator) return nullptr;
  Arena* scratch = tctx_scratch_for(allocator);
  TempScope scope = temp_begin(scratch);
  BlobBuilder b;
  blob_builder_begin(&b, scratch, 0);
  QN_ASSERT_MSG(root->align <= BLOB_BLOCK_ALIGN, "blob builder: alignment % exceeds the block alignment %",
                root->align, BLOB_BLOCK_ALIGN);
  // A throwaway reader, so that the root goes through the same room check as every other block.
  // Its flags are not looked at, since a refusal shows as null data.
  QntReader probe{};
  probe.builder = &b;
  u32 at = 0;
  void* data = reader_alloc(&probe, root->size ? root->size : 1, root->align, &at, root->name);
  if (!data || !qntext_read(*text, root, data, nullptr, &b)) {
    temp_end(scope);
    return nullptr;
  }
  if (root->size >= sizeof(BlobAssetHeader) && root->field_count && root->fields[0].kind == FIELD_BLOB_HEADER &&
      root->fields[0].offset == 0)
    blob_header_stamp(data, root, b.logical_size);
  // Taken after the read, when strings, arrays and pointed-to structs have been added behind the
  // root.
  u32 size = b.logical_size;
  void* out = allocator->alloc(allocator->context, size, 16, 1);
  if (!out) {
    temp_end(scope);
    return nullptr;
  }
  // The builder is finished before the copy, and the scratch scope ends only after it, since the
  // blocks live there until then.
  blob_builder_finish(&b);
  blob_builder_copy(&b, out);
  if (out_size) *out_size = size;
  temp_end(scope);
  return out;
}
