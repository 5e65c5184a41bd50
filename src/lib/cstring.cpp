// NUL-terminated string helpers.
#include "lib/string_builder.h"

#include <cstring>

#include "lib/format.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "lib/log.h"

// Copies, compares, searches and parses text that is either NUL-terminated or given with a length.
// The number parsers skip leading blanks and ignore whatever follows the number. cstr_parse_f32
// checks only how the text starts, then hands all of it to parse_f64, which gathers the digits
// into one integer and scales it by a power of ten.
static inline b32 is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
static inline b32 is_digit(char c) { return c >= '0' && c <= '9'; }

static char* alloc_text(Allocator* allocator, u64 size, i32 zero) {
  return (char*)allocator->alloc(allocator->context, size, 16, zero);
}

// ---- NUL-terminated strings ---------------------------------------------------------------

i32 cstr_contains(const char* text, const char* part) {
  if (!text || !part || !text[0]) return 0;
  if (!part[0]) return 1;
  return strstr(text, part) != nullptr;
}

// Cuts silently when src is too long: with cap 4, "hello" becomes "hel".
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

// The length is widened before the addition, so the largest u32 length does not wrap to a
// zero-byte request.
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

// Two empty spans are equal without memcmp being called, so their pointers may be null.
i32 span_equals(const char* a, u32 a_len, const char* b, u32 b_len) {
  if (a_len != b_len) return 0;
  return a_len == 0 || memcmp(a, b, a_len) == 0;
}

// A ch of 0 gives null, because the loop ends before it compares the terminator.
const char* cstr_find_last(const char* text, char ch) {
  if (!text) return nullptr;
  const char* found = nullptr;
  for (; *text; text++)
    if (*text == ch) found = text;
  return found;
}

// Returns 0 and leaves *out untouched unless a digit follows the blanks; a sign is refused. "12ab"
// gives 12.
i32 cstr_parse_u32(const char* text, u32* out) {
  if (!text || !text[0]) return 0;
  while (is_space(*text)) text++;
  if (!is_digit(*text)) return 0;
  u32 v = 0;
  for (; is_digit(*text); text++) v = v * 10u + (u32)(*text - '0');  // wraps by design
  *out = v;
  return 1;
}

// A lone "." passes the check and yields 0.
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
    // Digits past the limit are dropped and counted in e instead, which keeps the magnitude.
    if (m <= PARSE_MANTISSA_LIMIT)
      m = m * 10 + (u64)(text[i] - '0');
    else
      e++;
  }
  if (i < len && text[i] == '.') {
    for (i++; i < len && is_digit(text[i]); i++) {
      // Dropped fraction digits need no exponent change. "1.25" gives m = 125 and e = -2, so the
      // result is 125 / 100.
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
    // The guard holds x to at most 999,999, so a long exponent cannot overflow.
    for (; i < len && is_digit(text[i]); i++)
      if (x < 100000) x = x * 10 + (text[i] - '0');
    e += x * esign;
  }
  if (m == 0) return 0.0 * sign;
  f64 d = (f64)m;
  if (e == 0) return d * sign;
  if (e >= 1 && e <= 22) return d * POW10_EXACT[e] * sign;
  // Divides by an exact power, since negative powers of ten have no exact f64 form.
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

