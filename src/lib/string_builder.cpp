// Text helpers: NUL-terminated and counted strings, paths, inline strings, the
// StringBuilder and UTF-8 / UTF-16 conversions.
#include "lib/string_builder.h"

#include <cstring>

#include "lib/format.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os.h"

static inline b32 is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
static inline b32 is_digit(char c) { return c >= '0' && c <= '9'; }
static inline b32 is_separator(char c) { return c == '/' || c == '\\'; }

static char* alloc_text(Allocator* allocator, u64 size, i32 zero) {
  return (char*)allocator->alloc(allocator->context, size, 16, zero);
}

// ---- NUL-terminated strings ---------------------------------------------------------------

i32 cstr_contains(const char* text, const char* part) {
  if (!text || !part || !text[0]) return 0;
  if (!part[0]) return 1;
  return strstr(text, part) != nullptr;
}

void cstr_copy(char* dst, const char* src, u32 cap) {
  if (cap == 0) return;
  u32 i = 0;
  for (; i + 1 < cap && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

void cstr_copy_n(char* dst, u32 cap, const char* src, u32 len) {
  if (cap == 0) return;  // nowhere to put even the NUL
  u32 n = len < cap - 1 ? len : cap - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

char* cstr_dup(Allocator* allocator, const char* bytes, u32 len) {
  char* out = alloc_text(allocator, (u64)len + 1, 1);
  if (len) memcpy(out, bytes, len);
  out[len] = 0;
  return out;
}

i32 cstr_equals(const char* a, const char* b) { return strcmp(a, b) == 0; }

i32 cstr_equals_nocase(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return 0;
    if (!x) return 1;
  }
}

i32 span_equals(const char* a, u32 a_len, const char* b, u32 b_len) {
  if (a_len != b_len) return 0;
  return a_len == 0 || memcmp(a, b, a_len) == 0;
}

const char* cstr_find_last(const char* text, char ch) {
  if (!text) return nullptr;
  const char* found = nullptr;
  for (; *text; text++)
    if (*text == ch) found = text;
  return found;
}

i32 cstr_parse_u32(const char* text, u32* out) {
  if (!text || !text[0]) return 0;
  while (is_space(*text)) text++;
  if (!is_digit(*text)) return 0;
  u32 v = 0;
  for (; is_digit(*text); text++) v = v * 10u + (u32)(*text - '0');  // wraps by design
  *out = v;
  return 1;
}

i32 cstr_parse_f32(const char* text, f32* out) {
  if (!text) return 0;
  const char* p = text;
  while (is_space(*p)) p++;
  if (*p == '+' || *p == '-') p++;
  if (!is_digit(*p) && *p != '.') return 0;
  *out = (f32)parse_f64(text, (u32)strlen(text));
  return 1;
}

static const f64 POW10_EXACT[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Largest accumulator for which m * 10 + 9 still fits in a u64.
#define PARSE_MANTISSA_LIMIT 1844674407370955160ull

f64 parse_f64(const char* text, u32 len) {
  if (!text) return 0.0;
  u32 i = 0;
  while (i < len && is_space(text[i])) i++;
  if (i >= len) return 0.0;
  f64 sign = 1.0;
  if (text[i] == '-') {
    sign = -1.0;
    i++;
  } else if (text[i] == '+') {
    i++;
  }
  u64 m = 0;
  i64 e = 0;
  for (; i < len && is_digit(text[i]); i++) {
    if (m <= PARSE_MANTISSA_LIMIT)
      m = m * 10 + (u64)(text[i] - '0');
    else
      e++;
  }
  if (i < len && text[i] == '.') {
    for (i++; i < len && is_digit(text[i]); i++) {
      if (m < PARSE_MANTISSA_LIMIT) {
        m = m * 10 + (u64)(text[i] - '0');
        e--;
      }
    }
  }
  if (i < len && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    i64 esign = 1;
    if (i < len && (text[i] == '-' || text[i] == '+')) {
      if (text[i] == '-') esign = -1;
      i++;
    }
    i64 x = 0;
    for (; i < len && is_digit(text[i]); i++)
      if (x < 100000) x = x * 10 + (text[i] - '0');
    e += x * esign;
  }
  if (m == 0) return 0.0 * sign;
  f64 d = (f64)m;
  if (e == 0) return d * sign;
  if (e >= 1 && e <= 22) return d * POW10_EXACT[e] * sign;
  if (e >= -22 && e <= -1) return d / POW10_EXACT[-e] * sign;
  if (e > 22) {
    // Stop early once the value saturated at infinity; further steps change nothing.
    while (e > 0 && d != __builtin_inf()) {
      i64 step = e > 22 ? 22 : e;
      d *= POW10_EXACT[step];
      e -= step;
    }
  } else {
    while (e < 0 && d != 0.0) {
      i64 step = -e > 22 ? 22 : -e;
      d /= POW10_EXACT[step];
      e += step;
    }
  }
  return d * sign;
}

// ---- counted strings and paths ------------------------------------------------------------

i32 string_equals(const String* a, const String* b) { return span_equals(a->value, a->len, b->value, b->len); }

i32 string_starts_with(const String* s, const String* prefix) {
  if (prefix->len == 0) return 1;
  if (prefix->len > s->len) return 0;
  return memcmp(s->value, prefix->value, prefix->len) == 0;
}

i32 string_ends_with(const String* s, const String* suffix) {
  if (suffix->len == 0) return 1;
  if (suffix->len > s->len) return 0;
  return memcmp(s->value + (s->len - suffix->len), suffix->value, suffix->len) == 0;
}

String string_from_cstr(const char* text, Allocator* allocator) {
  if (!text) return String{nullptr, 0};
  u32 len = (u32)strlen(text);
  return String{cstr_dup(allocator, text, len), len};
}

char* string_to_cstr(const String* s, Allocator* allocator) {
  u32 len = s->value ? s->len : 0;
  char* out = alloc_text(allocator, (u64)len + 1, 0);
  if (len) memcpy(out, s->value, len);
  out[len] = 0;
  return out;
}

String string_trim(const String* s, Allocator* allocator) {
  if (!s->value || s->len == 0) return String{nullptr, 0};
  u32 begin = 0, end = s->len;
  while (begin < end && is_space(s->value[begin])) begin++;
  while (end > begin && is_space(s->value[end - 1])) end--;
  if (begin == end) return String{nullptr, 0};
  return String{cstr_dup(allocator, s->value + begin, end - begin), end - begin};
}

String string_replace_all(const String* s, const String* pattern, const String* replacement,
                          Allocator* allocator) {
  const char* src = s->value;
  u32 len = src ? s->len : 0;
  u32 plen = pattern->value ? pattern->len : 0;
  if (plen == 0 || len < plen) return String{cstr_dup(allocator, src, len), len};
  u32 rlen = replacement->value ? replacement->len : 0;

  u64 count = 0;
  for (u32 i = 0; i + plen <= len;) {
    if (memcmp(src + i, pattern->value, plen) == 0) {
      count++;
      i += plen;
    } else {
      i++;
    }
  }
  u32 out_len = (u32)((i64)len + (i64)count * ((i64)rlen - (i64)plen));
  char* out = alloc_text(allocator, (u64)out_len + 1, 1);
  u32 w = 0;
  u32 i = 0;
  while (i < len) {
    if (i + plen <= len && memcmp(src + i, pattern->value, plen) == 0) {
      if (rlen) memcpy(out + w, replacement->value, rlen);
      w += rlen;
      i += plen;
    } else {
      out[w++] = src[i++];
    }
  }
  out[w] = 0;
  return String{out, out_len};
}

static inline b32 is_delimiter(const char* delimiters, char c) {
  if (!delimiters) return 0;
  for (; *delimiters; delimiters++)
    if (*delimiters == c) return 1;
  return 0;
}

i32 string_next_token(TextCursor* cursor, String* out) {
  u32 pos = cursor->position;
  while (pos < cursor->length && is_delimiter(cursor->delimiters, cursor->text[pos])) pos++;
  if (pos >= cursor->length) {
    cursor->position = pos;
    *out = String{nullptr, 0};
    return 0;
  }
  u32 start = pos;
  while (pos < cursor->length && !is_delimiter(cursor->delimiters, cursor->text[pos])) pos++;
  *out = String{cursor->text + start, pos - start};
  cursor->position = pos;
  return 1;
}

// Index one past the last separator, 0 when there is none.
static u32 basename_start(const String* path) {
  u32 i = path->value ? path->len : 0;
  while (i > 0 && !is_separator(path->value[i - 1])) i--;
  return i;
}

String path_basename(const String* path) {
  u32 start = basename_start(path);
  if (!path->value) return String{nullptr, 0};
  return String{path->value + start, path->len - start};
}

String path_dirname(const String* path, Allocator* allocator) {
  u32 start = basename_start(path);
  if (start == 0) return String{nullptr, 0};
  return String{cstr_dup(allocator, path->value, start - 1), start - 1};
}

// Index of the basename's last '.', or the path length when the basename has none.
static u32 extension_start(const String* path, u32 base) {
  for (u32 i = path->len; i > base; i--)
    if (path->value[i - 1] == '.') return i - 1;
  return path->len;
}

String path_extension(const String* path) {
  if (!path->value) return String{nullptr, 0};
  u32 dot = extension_start(path, basename_start(path));
  if (dot == path->len) return String{nullptr, 0};
  return String{path->value + dot, path->len - dot};
}

String path_stem(const String* path, Allocator* allocator) {
  if (!path->value) return String{nullptr, 0};
  u32 base = basename_start(path);
  u32 dot = extension_start(path, base);
  if (dot == path->len) return String{path->value + base, path->len - base};
  return String{cstr_dup(allocator, path->value + base, dot - base), dot - base};
}

String path_join(const String* a, const String* b, Allocator* allocator) {
  if (!a->value || a->len == 0) return *b;
  if (!b->value || b->len == 0) return *a;
  b32 sa = is_separator(a->value[a->len - 1]);
  b32 sb = is_separator(b->value[0]);
  const char* tail = b->value;
  u32 tail_len = b->len;
  u32 insert = 0;
  if (sa && sb) {
    tail++;
    tail_len--;
  } else if (!sa && !sb) {
    insert = 1;
  }
  u32 len = a->len + insert + tail_len;
  char* out = alloc_text(allocator, (u64)len + 1, 1);
  memcpy(out, a->value, a->len);
  if (insert) out[a->len] = '/';
  if (tail_len) memcpy(out + a->len + insert, tail, tail_len);
  out[len] = 0;
  return String{out, len};
}

// ---- inline strings -----------------------------------------------------------------------

template <typename T>
static void inline_from_cstr(T* out, const char* text) {
  constexpr u32 cap = (u32)sizeof(out->value);
  u32 n = 0;
  if (text)
    for (; n + 1 < cap && text[n]; n++) out->value[n] = text[n];
  out->value[n] = 0;
  out->len = n;
}

template <typename T>
static void inline_from_bytes(T* out, const char* bytes, u32 len) {
  constexpr u32 cap = (u32)sizeof(out->value);
  memset(out->value, 0, cap);
  u32 n = bytes ? (len < cap - 1 ? len : cap - 1) : 0;
  if (n) memcpy(out->value, bytes, n);
  out->len = n;
}

void string32_from_cstr(String32Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string64_from_cstr(String64Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string128_from_cstr(String128Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string256_from_cstr(String256Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string512_from_cstr(String512Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string32_from_bytes(String32Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }
void string64_from_bytes(String64Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }
void string128_from_bytes(String128Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }
void string256_from_bytes(String256Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }
void string512_from_bytes(String512Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }

// ---- string builder -----------------------------------------------------------------------

void sb_create(StringBuilder* out, u64 capacity, Allocator* allocator) {
  QN_ASSERT_MSG(allocator,
                "sb_create needs an allocator; for a fixed caller-owned buffer use sb_init(&sb, buf, cap) instead");
  out->buffer = nullptr;
  out->capacity = capacity;
  out->length = 0;
  out->allocator = allocator;
  if (capacity > 0) {
    out->buffer = alloc_text(allocator, capacity, 1);
    out->buffer[0] = 0;
  }
}

void sb_init(StringBuilder* out, char* buffer, u64 capacity) {
  out->buffer = buffer;
  out->capacity = capacity;
  out->length = 0;
  out->allocator = nullptr;
  if (capacity > 0) buffer[0] = 0;
}

void sb_reserve(StringBuilder* sb, u64 needed) {
  QN_ASSERT(sb->allocator);
  if (sb->capacity >= needed) return;
  u64 cap = sb->capacity == 0 ? 64 : sb->capacity * 2;
  while (cap < needed) cap *= 2;
  Allocator* a = sb->allocator;
  sb->buffer = (char*)a->realloc(a->context, sb->buffer, cap, 1);
  sb->capacity = cap;
}

i32 sb_append(StringBuilder* sb, const char* bytes, u32 len) {
  if (!bytes) return 0;
  if (sb->length + len + 1 > sb->capacity) {
    if (sb->allocator) {
      sb_reserve(sb, sb->length + len + 1);
    } else {
      if (sb->capacity == 0) return -1;
      u64 room = sb->capacity - sb->length - 1;
      if (room > 0) memmove(sb->buffer + sb->length, bytes, room);
      sb->length = sb->capacity - 1;
      sb->buffer[sb->length] = 0;
      return -1;
    }
  }
  // The source may point into the builder's own text.
  memmove(sb->buffer + sb->length, bytes, len);
  sb->length += len;
  sb->buffer[sb->length] = 0;
  return 0;
}

i32 sb_append_cstr(StringBuilder* sb, const char* text) { return sb_append(sb, text, (u32)strlen(text)); }

i32 sb_append_char(StringBuilder* sb, char ch) {
  if (ch == 0) return 0;
  if (sb->length + 2 > sb->capacity) {
    if (!sb->allocator) return -1;
    sb_reserve(sb, sb->length + 2);
  }
  sb->buffer[sb->length++] = ch;
  sb->buffer[sb->length] = 0;
  return 0;
}

i32 sb_append_u64(StringBuilder* sb, u64 value) {
  // 20 digits at most plus the NUL.
  if (sb->allocator || sb->capacity - sb->length >= 21) {
    if (sb->allocator) sb_reserve(sb, sb->length + 21);
    sb->length += u64_to_decimal(value, sb->buffer + sb->length);
    return 0;
  }
  char digits[24];
  u64 n = u64_to_decimal(value, digits);
  return sb_append(sb, digits, (u32)n);
}

i32 sb_append_f64(StringBuilder* sb, f64 value, u32 decimals) {
  // 10^19 is the largest power of ten a u64 holds.
  if (decimals > 19) decimals = 19;
  u64 s = 1;
  for (u32 i = 0; i < decimals; i++) s *= 10;
  // NaN, infinities and values whose scaled form leaves the u64 range print as the
  // formatter prints them.
  if (value != value || value * (f64)s >= 18446744073709551616.0 || value * (f64)s <= -18446744073709551616.0) {
    char text[48];
    u64 n = format_f64(value, text, decimals, 0);
    return sb_append(sb, text, (u32)n);
  }
  i32 result = 0;
  if (!(value >= 0)) {
    if (sb_append_char(sb, '-') < 0) result = -1;
    value = -value;
  }
  u64 n = (u64)(value * (f64)s + 0.5);
  u64 whole = n / s, frac = n % s;
  char digits[24];
  u64 count = u64_to_decimal(whole, digits);
  if (sb_append(sb, digits, (u32)count) < 0) result = -1;
  if (decimals > 0 && frac != 0) {
    char fd[24];
    for (u32 i = decimals; i > 0; i--) {
      fd[i - 1] = (char)('0' + frac % 10);
      frac /= 10;
    }
    u32 keep = decimals;
    while (keep > 0 && fd[keep - 1] == '0') keep--;
    if (sb_append_char(sb, '.') < 0) result = -1;
    for (u32 i = 0; i < keep; i++)
      if (sb_append_char(sb, fd[i]) < 0) result = -1;
  }
  return result;
}

i32 sb_appendf(StringBuilder* sb, const char* format, const FormatArgs* args) {
  u64 estimate = strlen(format) + 64;
  u32 count = args ? args->count : 0;
  for (u32 i = 0; i < count; i++) {
    const FormatArg* a = &args->items[i];
    switch (a->kind) {
      case FMT_CSTR: estimate += a->value.text ? strlen(a->value.text) : 32; break;
      case FMT_STR: estimate += (u32)a->value.u; break;
      case FMT_STRUCT: estimate += 1024; break;
      default: estimate += 32; break;
    }
  }

  if (sb->allocator) {
    // The estimate can fall short (wide numbers, long date patterns): grow and format
    // again until nothing is cut, so success always means the whole text.
    sb_reserve(sb, estimate + sb->length + 1);
    for (;;) {
      i32 truncated = 0;
      u64 written =
          format_buffer_ex(sb->buffer + sb->length, sb->capacity - sb->length, format, args, &truncated);
      if (!truncated) {
        sb->length += written;
        return 0;
      }
      sb_reserve(sb, sb->capacity * 2);
    }
  }

  // Fixed builder: format in scratch memory and append with the cut rule. Only the room
  // left in the builder plus one byte (to see a cut) can matter, so the scratch block is
  // capped there; the appended text and the result are the same as with the full estimate.
  u64 room_and_nul = sb->capacity > sb->length ? sb->capacity - sb->length : 0;
  u64 size = room_and_nul + 1 < estimate ? room_and_nul + 1 : estimate;
  Arena* arena = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(arena);
  char* text = (char*)arena_push(arena, size, 16, 1);
  u64 written = format_buffer(text, size, format, args);
  i32 result = sb_append(sb, text, (u32)written);
  temp_end(scope);
  return result;
}

// ---- UTF conversions ----------------------------------------------------------------------

u32 utf8_decode(const u8* bytes, u32 len, u32 position, u32* out_cp) {
  if (position >= len) {
    *out_cp = UTF_INVALID;
    return 1;
  }
  u8 b = bytes[position];
  if (b < 0x80) {
    *out_cp = b;
    return 1;
  }
  u32 need, cp, min;
  if ((b & 0xE0) == 0xC0) {
    need = 2;
    cp = b & 0x1F;
    min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 3;
    cp = b & 0x0F;
    min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 4;
    cp = b & 0x07;
    min = 0x10000;
  } else {
    *out_cp = UTF_INVALID;
    return 1;
  }
  if (need > len - position) {
    *out_cp = UTF_INVALID;
    return 1;
  }
  for (u32 i = 1; i < need; i++) {
    u8 c = bytes[position + i];
    if ((c & 0xC0) != 0x80) {
      *out_cp = UTF_INVALID;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    *out_cp = UTF_INVALID;
    return 1;
  }
  *out_cp = cp;
  return need;
}

u32 utf8_encode(u32 cp, u8 out[4]) {
  if (cp < 0x80) {
    out[0] = (u8)cp;
    return 1;
  }
  if (cp <= 0x7FF) {
    out[0] = (u8)(0xC0 | (cp >> 6));
    out[1] = (u8)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp <= 0xFFFF) {
    out[0] = (u8)(0xE0 | (cp >> 12));
    out[1] = (u8)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (u8)(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp <= 0x10FFFF) {
    out[0] = (u8)(0xF0 | (cp >> 18));
    out[1] = (u8)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (u8)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (u8)(0x80 | (cp & 0x3F));
    return 4;
  }
  return 0;
}

u32 utf8_to_utf16(const u8* bytes, u32 len, u16* out, u32 cap) {
  if (!bytes || len == 0) return 0;
  u32 units = 0;
  for (u32 pos = 0; pos < len;) {
    u32 cp;
    pos += utf8_decode(bytes, len, pos, &cp);
    if (cp == UTF_INVALID) cp = UTF_REPLACEMENT;
    if (cp < 0x10000) {
      if (units < cap) out[units] = (u16)cp;
      units++;
    } else {
      // Each half is stored on its own so that a pair may be split at the end of out.
      if (units < cap) out[units] = (u16)(0xD800 + ((cp - 0x10000) >> 10));
      units++;
      if (units < cap) out[units] = (u16)(0xDC00 + (cp & 0x3FF));
      units++;
    }
  }
  return units;
}

u32 utf16_to_utf8(const u16* units, u32 count, u8* out, u32 cap) {
  u32 needed = 0;
  b32 full = 0;
  for (u32 i = 0; i < count;) {
    u32 u = units[i];
    u32 cp;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
        i += 2;
      } else {
        cp = UTF_REPLACEMENT;
        i++;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = UTF_REPLACEMENT;
      i++;
    } else {
      cp = u;
      i++;
    }
    u8 seq[4];
    u32 n = utf8_encode(cp, seq);
    if (!full && needed + n <= cap) {
      memcpy(out + needed, seq, n);
    } else {
      full = 1;
    }
    needed += n;
  }
  return needed;
}

i32 utf16_surrogate_step(u16* pending, u16 unit, u32* out_cp) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    *pending = unit;
    return 0;
  }
  u16 high = *pending;
  *pending = 0;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high < 0xD800 || high > 0xDBFF) return 0;
    *out_cp = 0x10000 + ((u32)(high - 0xD800) << 10) + (u32)(unit - 0xDC00);
    return 1;
  }
  *out_cp = unit;
  return 1;
}

i32 utf8_is_valid(const u8* bytes, u32 len) {
  for (u32 i = 0; i < len;) {
    u32 cp;
    u32 n = utf8_decode(bytes, len, i, &cp);
    if (cp == UTF_INVALID) return 0;
    i += n;
  }
  return 1;
}
